#!/usr/bin/python3
"""The Binance REST service on 127.0.0.1, written from the service's public API
documentation: the spot REST API (/api/v3), the wallet endpoints (/sapi), USD-M
(/fapi) and COIN-M (/dapi) futures with their trading statistics at the host root
(/futures/data), and the user-data stream's listen keys.

What it checks, as the service does (a refusal answers with the service's error
object {"code": ..., "msg": ...} and nothing else happens):
- every endpoint has a method and a security type; another method on a known path,
  or an unknown path, answers 404;
- API-key endpoints (MARKET_DATA, USER_STREAM) and signed ones want the user's key in
  "X-MBX-APIKEY" (missing: -2014, wrong: -2015);
- SIGNED endpoints want "timestamp" and "signature" (-1102 when missing) and check
  the signature: HMAC-SHA256 under the secret over totalParams, the query string
  followed by the request body, without the signature parameter itself (-1022 when
  it does not match); a body counts only when it is a form
  (application/x-www-form-urlencoded), as the service reads nothing else;
- listen keys: POST gives the account's active key (or a new one), PUT keeps it
  alive, DELETE closes it; an unknown, closed or expired key answers -1125;
- USD-M conditional orders (STOP, STOP_MARKET, TAKE_PROFIT, TAKE_PROFIT_MARKET,
  TRAILING_STOP_MARKET) live in the algo order service: POST /fapi/v1/order refuses
  them (-4120), POST /fapi/v1/algoOrder takes only them, with algoType CONDITIONAL and
  a triggerPrice (a trailing stop: a callbackRate) (-1102 when missing), and the algo
  calls name an order by algoId or clientAlgoId.
At start it reproduces the documentation's published HMAC example and refuses to run
when its signing gives another signature.

Answers: the documented sample bodies; a test's own answers (the kit's "answer"
command: refusals, 429 with Retry-After, stall, drop) go before the service's, after
the checks above.

As a program (see rest_fixture.py for the kit's commands):
    binance_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
and its own commands:
    {"cmd": "listen_keys"}            -> {"active": [keys]}
    {"cmd": "expire_listen_keys"}     every active key ends (PUT answers -1125)
"""
import hashlib
import hmac
import json
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rest_fixture import Answer, RestFixture  # noqa: E402

# The documentation's example ("SIGNED Endpoint Examples for POST /api/v3/order").
DOC_EXAMPLE = {
    "secret": "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
    "params": "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000"
              "&timestamp=1499827319559",
    "signature": "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71",
}

NONE, KEYED, SIGNED = "NONE", "KEYED", "SIGNED"
FORM = "application/x-www-form-urlencoded"

ORDER = {"symbol": "BTCUSDT", "orderId": 28, "orderListId": -1, "clientOrderId": "6gCrw2kRUAF9CvJDGP16IP",
         "transactTime": 1507725176595}
OCO = {"orderListId": 0, "contingencyType": "OCO", "listStatusType": "EXEC_STARTED", "listOrderStatus": "EXECUTING",
       "listClientOrderId": "JYVpp3F0f5CAG15DhtrqLp", "transactionTime": 1563417480525, "symbol": "LTCBTC",
       "orders": [{"symbol": "LTCBTC", "orderId": 2, "clientOrderId": "Kk7sqHb9J6mJWTMDVW7Vos"},
                  {"symbol": "LTCBTC", "orderId": 3, "clientOrderId": "xTXKaGYd4bluPVp78IVRvl"}]}
TRADE = {"id": 28457, "price": "4.00000100", "qty": "12.00000000", "quoteQty": "48.000012",
         "time": 1499865549590, "isBuyerMaker": True, "isBestMatch": True}
SPOT = {
    ("GET", "/api/v3/ping"): (NONE, {}),
    ("GET", "/api/v3/time"): (NONE, {"serverTime": 1499827319559}),
    ("GET", "/api/v3/exchangeInfo"): (NONE, {"timezone": "UTC", "serverTime": 1565246363776, "rateLimits": [],
                                             "exchangeFilters": [], "symbols": []}),
    ("GET", "/api/v3/depth"): (NONE, {"lastUpdateId": 1027024, "bids": [["4.00000000", "431.00000000"]],
                                      "asks": [["4.00000200", "12.00000000"]]}),
    ("GET", "/api/v3/trades"): (NONE, [TRADE]),
    ("GET", "/api/v3/historicalTrades"): (KEYED, [TRADE]),
    ("GET", "/api/v3/aggTrades"): (NONE, [{"a": 26129, "p": "0.01633102", "q": "4.70443515", "f": 27781,
                                           "l": 27781, "T": 1498793709153, "m": True, "M": True}]),
    ("GET", "/api/v3/klines"): (NONE, [[1499040000000, "0.01634790", "0.80000000", "0.01575800", "0.01577100",
                                        "148976.11427815", 1499644799999, "2434.19055334", 308,
                                        "1756.87402397", "28.46694368", "17928899.62484339"]]),
    ("GET", "/api/v3/avgPrice"): (NONE, {"mins": 5, "price": "9.35751834"}),
    ("GET", "/api/v3/ticker/24hr"): (NONE, {"symbol": "BNBBTC", "priceChange": "-94.99999800"}),
    ("GET", "/api/v3/ticker/price"): (NONE, {"symbol": "LTCBTC", "price": "4.00000200"}),
    ("GET", "/api/v3/ticker/bookTicker"): (NONE, {"symbol": "LTCBTC", "bidPrice": "4.00000000",
                                                  "bidQty": "431.00000000", "askPrice": "4.00000200",
                                                  "askQty": "9.00000000"}),
    ("POST", "/api/v3/order"): (SIGNED, ORDER),
    ("POST", "/api/v3/order/test"): (SIGNED, {}),
    ("GET", "/api/v3/order"): (SIGNED, ORDER),
    ("DELETE", "/api/v3/order"): (SIGNED, ORDER),
    ("DELETE", "/api/v3/openOrders"): (SIGNED, [ORDER]),
    ("GET", "/api/v3/openOrders"): (SIGNED, [ORDER]),
    ("GET", "/api/v3/allOrders"): (SIGNED, [ORDER]),
    ("POST", "/api/v3/order/oco"): (SIGNED, OCO),
    ("DELETE", "/api/v3/orderList"): (SIGNED, OCO),
    ("GET", "/api/v3/orderList"): (SIGNED, OCO),
    ("GET", "/api/v3/allOrderList"): (SIGNED, [OCO]),
    ("GET", "/api/v3/openOrderList"): (SIGNED, [OCO]),
    ("GET", "/api/v3/account"): (SIGNED, {"makerCommission": 15, "takerCommission": 15, "canTrade": True,
                                          "balances": [{"asset": "BTC", "free": "4723846.89208129",
                                                        "locked": "0.00000000"}], "permissions": ["SPOT"]}),
    ("GET", "/api/v3/myTrades"): (SIGNED, [dict(TRADE, symbol="BNBBTC", orderId=100234)]),
    # Wallet.
    ("GET", "/sapi/v1/system/status"): (NONE, {"status": 0, "msg": "normal"}),
    ("GET", "/sapi/v1/capital/config/getall"): (SIGNED, []),
    ("GET", "/sapi/v1/accountSnapshot"): (SIGNED, {"code": 200, "msg": "", "snapshotVos": []}),
    ("POST", "/sapi/v1/account/disableFastWithdrawSwitch"): (SIGNED, {}),
    ("POST", "/sapi/v1/account/enableFastWithdrawSwitch"): (SIGNED, {}),
    ("POST", "/sapi/v1/capital/withdraw/apply"): (SIGNED, {"id": "7213fea8e94b4a5593d507237e5a555b"}),
    ("GET", "/sapi/v1/capital/deposit/hisrec"): (SIGNED, []),
    ("GET", "/sapi/v1/capital/withdraw/history"): (SIGNED, []),
    ("GET", "/sapi/v1/capital/deposit/address"): (SIGNED, {"address": "1HPn8Rx2y6nNSfagQBKy27GB99Vbzg89wv",
                                                           "coin": "BTC", "tag": "", "url": ""}),
    ("GET", "/sapi/v1/account/status"): (SIGNED, {"data": "Normal"}),
    ("GET", "/sapi/v1/account/apiTradingStatus"): (SIGNED, {"data": {"isLocked": False}}),
    ("GET", "/sapi/v1/asset/dribblet"): (SIGNED, {"total": 0, "userAssetDribblets": []}),
    ("POST", "/sapi/v1/asset/dust-btc"): (SIGNED, {"details": [], "totalTransferBtc": "0"}),
    ("POST", "/sapi/v1/asset/dust"): (SIGNED, {"totalServiceCharge": "0", "totalTransfered": "0",
                                               "transferResult": []}),
    ("GET", "/sapi/v1/asset/assetDividend"): (SIGNED, {"rows": [], "total": 0}),
    ("GET", "/sapi/v1/asset/assetDetail"): (SIGNED, {}),
    ("GET", "/sapi/v1/asset/tradeFee"): (SIGNED, []),
    ("POST", "/sapi/v1/asset/transfer"): (SIGNED, {"tranId": 13526853623}),
    ("GET", "/sapi/v1/asset/transfer"): (SIGNED, {"total": 0, "rows": []}),
    ("POST", "/sapi/v1/asset/get-funding-asset"): (SIGNED, []),
    ("POST", "/sapi/v3/asset/getUserAsset"): (SIGNED, []),
    ("GET", "/sapi/v1/account/apiRestrictions"): (SIGNED, {"ipRestrict": False, "enableReading": True}),
}

ALGO_ORDER = {"algoId": 2146760, "clientAlgoId": "6B2I9XVcJpCjqPAJ4YoFX7", "algoType": "CONDITIONAL",
              "orderType": "TAKE_PROFIT", "symbol": "BTCUSDT", "side": "SELL", "algoStatus": "NEW"}
CONDITIONAL_TYPES = ("STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET")
FUTURES_ORDER = {"orderId": 22542179, "symbol": "BTCUSDT", "status": "NEW", "clientOrderId": "testOrder",
                 "positionSide": "BOTH", "type": "LIMIT", "side": "BUY"}
STATISTIC = [{"symbol": "BTCUSDT", "sumOpenInterest": "20403.63700000", "timestamp": 1583127900000}]


def futures_endpoints(base):
    """The endpoints every futures base path ("/fapi", "/dapi") serves."""
    table = {
        ("GET", "/v1/ping"): (NONE, {}),
        ("GET", "/v1/time"): (NONE, {"serverTime": 1499827319559}),
        ("GET", "/v1/exchangeInfo"): (NONE, {"timezone": "UTC", "symbols": []}),
        ("GET", "/v1/depth"): (NONE, {"lastUpdateId": 1027024, "bids": [], "asks": []}),
        ("GET", "/v1/trades"): (NONE, [TRADE]),
        ("GET", "/v1/historicalTrades"): (KEYED, [TRADE]),
        ("GET", "/v1/aggTrades"): (NONE, []),
        ("GET", "/v1/klines"): (NONE, []),
        ("GET", "/v1/ticker/24hr"): (NONE, {"symbol": "BTCUSDT"}),
        ("GET", "/v1/ticker/price"): (NONE, {"symbol": "BTCUSDT", "price": "6000.01"}),
        ("GET", "/v1/ticker/bookTicker"): (NONE, {"symbol": "BTCUSDT"}),
        ("GET", "/v1/premiumIndex"): (NONE, {"symbol": "BTCUSDT", "markPrice": "11793.63104562"}),
        ("GET", "/v1/fundingRate"): (NONE, []),
        ("GET", "/v1/openInterest"): (NONE, {"openInterest": "10659.509", "symbol": "BTCUSDT"}),
        ("GET", "/v1/positionSide/dual"): (SIGNED, {"dualSidePosition": True}),
        ("POST", "/v1/positionSide/dual"): (SIGNED, {"code": 200, "msg": "success"}),
        ("POST", "/v1/order"): (SIGNED, FUTURES_ORDER),
        ("GET", "/v1/order"): (SIGNED, FUTURES_ORDER),
        ("DELETE", "/v1/order"): (SIGNED, FUTURES_ORDER),
        ("DELETE", "/v1/allOpenOrders"): (SIGNED, {"code": 200, "msg": "The operation of cancel all open order is done."}),
        ("POST", "/v1/countdownCancelAll"): (SIGNED, {"symbol": "BTCUSDT", "countdownTime": "100000"}),
        ("GET", "/v1/openOrder"): (SIGNED, FUTURES_ORDER),
        ("GET", "/v1/openOrders"): (SIGNED, [FUTURES_ORDER]),
        ("GET", "/v1/allOrders"): (SIGNED, [FUTURES_ORDER]),
        ("POST", "/v1/leverage"): (SIGNED, {"leverage": 21, "maxNotionalValue": "1000000", "symbol": "BTCUSDT"}),
        ("POST", "/v1/marginType"): (SIGNED, {"code": 200, "msg": "success"}),
        ("POST", "/v1/positionMargin"): (SIGNED, {"amount": 100.0, "code": 200, "msg": "Successfully modify position margin.", "type": 1}),
        ("GET", "/v1/positionMargin/history"): (SIGNED, []),
        ("GET", "/v1/userTrades"): (SIGNED, []),
        ("GET", "/v1/income"): (SIGNED, []),
        ("GET", "/v1/leverageBracket"): (SIGNED, []),
    }
    # The account endpoints: version 2 on USD-M, version 1 on COIN-M.
    version = "/v2" if base == "/fapi" else "/v1"
    table.update({
        ("GET", version + "/balance"): (SIGNED, [{"asset": "USDT", "balance": "122607.35137903"}]),
        ("GET", version + "/account"): (SIGNED, {"assets": [], "positions": []}),
        ("GET", version + "/positionRisk"): (SIGNED, []),
    })
    if base == "/fapi":
        table.update({
            ("POST", "/v1/algoOrder"): (SIGNED, ALGO_ORDER),
            ("GET", "/v1/algoOrder"): (SIGNED, ALGO_ORDER),
            ("DELETE", "/v1/algoOrder"): (SIGNED, {"algoId": 2146760, "clientAlgoId": "6B2I9XVcJpCjqPAJ4YoFX7",
                                                   "code": "200", "msg": "success"}),
            ("GET", "/v1/openAlgoOrders"): (SIGNED, [ALGO_ORDER]),
            ("DELETE", "/v1/algoOpenOrders"): (SIGNED, {"code": 200, "msg": "The operation of cancel all open order is done."}),
        })
    return {(m, base + p): v for (m, p), v in table.items()}


def statistics_endpoints():
    """The trading statistics at the host root (not under /fapi or /dapi)."""
    names = ["openInterestHist", "topLongShortAccountRatio", "topLongShortPositionRatio",
             "globalLongShortAccountRatio", "takerlongshortRatio", "takerBuySellVol"]
    return {("GET", "/futures/data/" + n): (NONE, STATISTIC) for n in names}


LISTEN_KEY_PATHS = ("/api/v3/userDataStream", "/fapi/v1/listenKey", "/dapi/v1/listenKey")

ENDPOINTS = dict(SPOT)
ENDPOINTS.update(futures_endpoints("/fapi"))
ENDPOINTS.update(futures_endpoints("/dapi"))
ENDPOINTS.update(statistics_endpoints())
for _path in LISTEN_KEY_PATHS:
    for _method in ("POST", "PUT", "DELETE"):
        ENDPOINTS[(_method, _path)] = (KEYED, None)


def error(status, code, msg):
    return Answer(status, json.dumps({"code": code, "msg": msg}))


def mandatory(name):
    return error(400, -1102, f"Mandatory parameter '{name}' was not sent, was empty/null, or malformed.")


def sign(text, secret):
    return hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def split_signature(params):
    """(params without their signature pair, the signature or None); the other pairs
    keep their bytes and order."""
    kept, signature = [], None
    for pair in params.split("&") if params else []:
        if pair.startswith("signature="):
            signature = pair[len("signature="):]
        else:
            kept.append(pair)
    return "&".join(kept), signature


class BinanceFixture(RestFixture):
    """The Binance REST service, checking keys, signatures and listen keys."""

    options = (("--api-key", {"default": "fixture-api-key"}),
               ("--api-secret", {"default": "fixture-api-secret"}))

    def __init__(self, tls=False, ca_dir=None, api_key="fixture-api-key", api_secret="fixture-api-secret"):
        super().__init__(tls, ca_dir)
        if sign(DOC_EXAMPLE["params"], DOC_EXAMPLE["secret"]) != DOC_EXAMPLE["signature"]:
            raise RuntimeError("the documentation's HMAC example does not reproduce")
        self.api_key = api_key
        self.api_secret = api_secret
        self._keys_lock = threading.Lock()
        self._next_key = 0
        self._keys = {}  # listen-key path -> {key: active}

    # ---- the service's checks ----
    @staticmethod
    def form_body(request):
        headers = {k.lower(): v for k, v in request["headers"]}
        if not headers.get("content-type", "").startswith(FORM):
            return ""
        return request["body"].decode("utf-8", "replace")

    def refusal(self, request, security):
        if security == NONE:
            return None
        key = next((v for k, v in request["headers"] if k.lower() == "x-mbx-apikey"), "")
        if not key:
            return error(401, -2014, "API-key format invalid.")
        if key != self.api_key:
            return error(401, -2015, "Invalid API-key, IP, or permissions for action.")
        if security != SIGNED:
            return None
        query, query_signature = split_signature(request["query"])
        body, body_signature = split_signature(self.form_body(request))
        params = urllib.parse.parse_qs(query + "&" + body)
        if not params.get("timestamp", [""])[0].isdigit():
            return mandatory("timestamp")
        signature = query_signature or body_signature
        if not signature:
            return mandatory("signature")
        # totalParams: the query string followed by the body, nothing between them.
        if signature.lower() != sign(query + body, self.api_secret):
            return error(400, -1022, "Signature for this request is not valid.")
        return None

    # ---- USD-M conditional orders ----
    def order_refusal(self, request):
        method, path = request["method"], request["path"]
        if not path.startswith("/fapi/"):
            return None
        params = urllib.parse.parse_qs(request["query"] + "&" + self.form_body(request))
        first = lambda name: params.get(name, [""])[0]  # noqa: E731
        if (method, path) == ("POST", "/fapi/v1/order") and first("type") in CONDITIONAL_TYPES:
            return error(400, -4120, "Order type not supported for this endpoint. Please use the Algo Order API "
                                     "endpoints instead.")
        if (method, path) == ("POST", "/fapi/v1/algoOrder"):
            if first("algoType") != "CONDITIONAL":
                return mandatory("algoType")
            if first("type") not in CONDITIONAL_TYPES:
                return error(400, -1116, "Invalid orderType.")
            needed = "callbackRate" if first("type") == "TRAILING_STOP_MARKET" else "triggerPrice"
            if not first(needed):
                return mandatory(needed)
        if path == "/fapi/v1/algoOrder" and method in ("GET", "DELETE") and not (first("algoId") or
                                                                             first("clientAlgoId")):
            return error(400, -1102, "Param 'algoId' or 'clientAlgoId' must be sent, but both were empty/null!")
        return None

    # ---- listen keys ----
    def listen_key(self, request):
        path, method = request["path"], request["method"]
        params = urllib.parse.parse_qs(request["query"] + "&" + self.form_body(request))
        with self._keys_lock:
            keys = self._keys.setdefault(path, {})
            if method == "POST":
                active = next((k for k, on in keys.items() if on), None)
                if active is None:
                    self._next_key += 1
                    # Mixed case, as the service's keys are: a client must not change them.
                    active = f"Lk{self._next_key:04d}" + "AbCdEfGh" * 7 + "zZ"
                    keys[active] = True
                return Answer(200, json.dumps({"listenKey": active}))
            key = params.get("listenKey", [""])[0]
            if not keys.get(key):
                return error(400, -1125, "This listenKey does not exist.")
            if method == "DELETE":
                keys[key] = False
            return Answer(200, "{}")

    # ---- answers ----
    def _test_answer_set(self, request):
        with self._lock:
            return any(self._once.get(k) or k in self._table
                       for k in ((request["method"], request["path"]), ("*", request["path"])))

    def answer_for(self, request):
        entry = ENDPOINTS.get((request["method"], request["path"]))
        if entry is not None:
            refused = self.refusal(request, entry[0]) or self.order_refusal(request)
            if refused is not None:
                return refused
        if self._test_answer_set(request) or entry is None:
            return super().answer_for(request)
        if request["path"] in LISTEN_KEY_PATHS:
            return self.listen_key(request)
        return Answer(200, json.dumps(entry[1]))

    def reset(self):
        super().reset()
        with self._keys_lock:
            self._keys.clear()

    # ---- commands ----
    def cmd_listen_keys(self, command):
        with self._keys_lock:
            return {"active": [k for keys in self._keys.values() for k, on in keys.items() if on]}

    def cmd_expire_listen_keys(self, command):
        with self._keys_lock:
            for keys in self._keys.values():
                for k in keys:
                    keys[k] = False
        return {}


if __name__ == "__main__":
    BinanceFixture.main()
