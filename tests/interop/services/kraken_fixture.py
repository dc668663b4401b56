#!/usr/bin/python3
"""The Kraken REST services (spot and futures) on 127.0.0.1, written from Kraken's
public API documentation (docs.kraken.com: "Spot REST Authentication", the spot REST
reference, "Derivatives REST" and its reference).

Spot:
- GET /0/public/<Method>: the documentation's example answers; another verb answers
  405, an unknown method 404.
- POST /0/private/<Method> (another verb: 405, an unknown method: 404): the body is a form (Content-Type
  application/x-www-form-urlencoded, or JSON); it must hold "nonce". Lines API-Key
  and API-Sign, where API-Sign = Base64(HMAC-SHA512(key: Base64-decoded secret,
  message: URI path + SHA-256(nonce + POST data))). The nonce must be above the last
  one accepted for the key. Refusals come as the service sends them: status 200 and
  {"error": ["EAPI:Invalid key"]}, ["EAPI:Invalid signature"], ["EAPI:Invalid
  nonce"], ["EGeneral:Invalid arguments"].
- At start the fixture signs the documentation's published example (a limit order,
  nonce 1616492376594) and refuses to run when its result is not the published
  API-Sign.

Futures:
- /derivatives/api/v3/<endpoint> and /api/history/v2/<endpoint>, each with the verb of
  the reference (another verb answers 405, an unknown endpoint 404).
- Private calls carry APIKey, Authent and optionally Nonce, where Authent =
  Base64(HMAC-SHA512(key: Base64-decoded secret, message: SHA-256(postData + Nonce +
  endpointPath))); postData is the URL-encoded query or form body as sent and
  endpointPath the path from "/api/" on. A refusal: {"result": "error", "error":
  "authenticationError", "serverTime": ...}.

Commands besides the base's:
    {"cmd": "keys", "keys": {"<api key>": "<Base64 secret>", ...}}   the known keys
    {"cmd": "nonces"} -> {"nonces": {"<api key>": last accepted spot nonce}}
"""
import base64
import hashlib
import hmac
import json
import os
import re
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rest_fixture import Answer, RestFixture  # noqa: E402

# The published spot example (docs.kraken.com, Spot REST Authentication).
DOC_SECRET = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg=="
DOC_NONCE = "1616492376594"
DOC_PAYLOAD = "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25"
DOC_PATH = "/0/private/AddOrder"
DOC_API_SIGN = "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ=="

# The token of the documentation's GetWebSocketsToken example; the stream fixture
# (kraken_ws_fixture.py) accepts it for private channels.
WS_TOKEN = "1Dwc4lzSwNWOAwkMdqhssNNFhs1ed606d1WcF3XfEMw"

SERVER_TIME = "2019-09-05T16:33:50.734Z"


def spot_signature(path, nonce, post_data, secret):
    digest = hashlib.sha256((nonce + post_data).encode()).digest()
    mac = hmac.new(base64.b64decode(secret), path.encode() + digest, hashlib.sha512)
    return base64.b64encode(mac.digest()).decode()


def futures_authent(post_data, nonce, endpoint_path, secret):
    digest = hashlib.sha256((post_data + nonce + endpoint_path).encode()).digest()
    return base64.b64encode(hmac.new(base64.b64decode(secret), digest, hashlib.sha512).digest()).decode()


def sign_challenge(challenge, secret):
    digest = hashlib.sha256(challenge.encode()).digest()
    return base64.b64encode(hmac.new(base64.b64decode(secret), digest, hashlib.sha512).digest()).decode()


if spot_signature(DOC_PATH, DOC_NONCE, DOC_PAYLOAD, DOC_SECRET) != DOC_API_SIGN:
    raise SystemExit("the spot signature does not reproduce the documentation's example")


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def spot(result):
    return Answer(200, json.dumps({"error": [], "result": result}))


def spot_error(*errors):
    return Answer(200, json.dumps({"error": list(errors)}))


def futures(**members):
    return Answer(200, json.dumps({"result": "success", **members, "serverTime": SERVER_TIME}))


def futures_error(error, status=200):
    return Answer(status, json.dumps({"result": "error", "error": error, "serverTime": SERVER_TIME}))


TICKER = {"XXBTZUSD": {"a": ["30300.10000", "1", "1.000"], "b": ["30300.00000", "1", "1.000"],
                       "c": ["30303.20000", "0.00067643"], "v": ["4083.67001100", "4412.73601799"],
                       "p": ["30706.77771", "30689.13205"], "t": [34619, 38907],
                       "l": ["29868.30000", "29868.30000"], "h": ["31631.00000", "31631.00000"],
                       "o": "30502.80000"}}

SPOT_PUBLIC = {
    "Time": {"unixtime": 1688669448, "rfc1123": "Thu, 06 Jul 23 18:50:48 +0000"},
    "Assets": {"XXBT": {"aclass": "currency", "altname": "XBT", "decimals": 10, "display_decimals": 5}},
    "AssetPairs": {"XXBTZUSD": {"altname": "XBTUSD", "wsname": "XBT/USD", "base": "XXBT", "quote": "ZUSD",
                                "pair_decimals": 1, "lot_decimals": 8, "ordermin": "0.0001"}},
    "Ticker": TICKER,
    "OHLC": {"XXBTZUSD": [[1688671200, "30306.1", "30306.2", "30305.7", "30305.7", "30306.1", "3.39243896", 23]],
             "last": 1688672160},
    "Depth": {"XXBTZUSD": {"asks": [["30384.10000", "2.059", 1688671659]],
                           "bids": [["30297.00000", "0.115", 1688671659]]}},
    "Trades": {"XXBTZUSD": [["30243.40000", "0.34507674", 1688669597.8277369, "b", "m", "", 61044952]],
               "last": "1688671969993150842"},
    "Spread": {"XXBTZUSD": [[1688671834, "30292.10000", "30297.50000"]], "last": 1688672106},
}

# The order types of AddOrder (REST and the stream's addOrder), spelled as the
# reference spells them, with hyphens; the last three are the older forms of close
# orders that the service still reads.
ORDER_TYPES = {
    "market", "limit", "iceberg", "stop-loss", "take-profit", "stop-loss-limit", "take-profit-limit",
    "trailing-stop", "trailing-stop-limit", "settle-position",
    "stop-loss-profit", "stop-loss-profit-limit", "stop-loss-and-limit",
}
NUMBER = re.compile(r"[0-9]+(\.[0-9]+)?")


def order_error(params):
    """The argument of an order the service refuses ("ordertype", "price"), or None.

    A trailing order's price is an offset that carries "+" (and "%" for a share of
    the price); a trailing-stop-limit's price2 carries "+" or "-". Every other price
    is a plain decimal."""
    order_type = params.get("ordertype")
    if order_type not in ORDER_TYPES:
        return "ordertype"
    trailing = order_type.startswith("trailing-")
    for name, signs in (("price", "+" if trailing else ""),
                        ("price2", "+-" if order_type == "trailing-stop-limit" else "")):
        value = params.get(name)
        if value is None:
            continue
        if signs:
            if not value or value[0] not in signs:
                return name
            value = value[1:].removesuffix("%")
        if not NUMBER.fullmatch(value):
            return name
    return None


SPOT_PRIVATE = {
    "Balance": {"ZUSD": "171288.6158", "XXBT": "0.0011"},
    "TradeBalance": {"eb": "1101.3425", "tb": "392.2264", "m": "7.0354", "n": "-10.0232"},
    "GetWebSocketsToken": {"token": WS_TOKEN, "expires": 900},
    "CancelOrder": {"count": 1},
}


# The spot private methods of the reference (every one a POST).
SPOT_PRIVATE_METHODS = {
    "Balance", "BalanceEx", "TradeBalance", "OpenOrders", "ClosedOrders", "QueryOrders", "TradesHistory",
    "QueryTrades", "OpenPositions", "Ledgers", "QueryLedgers", "TradeVolume", "AddExport", "ExportStatus",
    "RetrieveExport", "RemoveExport", "AddOrder", "AddOrderBatch", "EditOrder", "CancelOrder", "CancelAll",
    "CancelAllOrdersAfter", "CancelOrderBatch", "GetWebSocketsToken", "DepositMethods", "DepositAddresses",
    "DepositStatus", "WithdrawInfo", "Withdraw", "WithdrawStatus", "WithdrawCancel", "WalletTransfer",
}

# The futures endpoints of the "Derivatives REST" reference with their verbs (the path
# from "/api/" on); another verb answers 405, another path 404.
FUTURES_ENDPOINTS = {
    "/api/v3/feeschedules": "GET", "/api/v3/orderbook": "GET", "/api/v3/tickers": "GET",
    "/api/v3/instruments": "GET", "/api/v3/history": "GET", "/api/v3/accounts": "GET",
    "/api/v3/openpositions": "GET", "/api/v3/notifications": "GET", "/api/v3/openorders": "GET",
    "/api/v3/fills": "GET", "/api/v3/feeschedules/volumes": "GET", "/api/v3/recentorders": "GET",
    "/api/v3/transfers": "GET",
    "/api/v3/sendorder": "POST", "/api/v3/editorder": "POST", "/api/v3/cancelorder": "POST",
    "/api/v3/batchorder": "POST", "/api/v3/cancelallorders": "POST", "/api/v3/cancelallordersafter": "POST",
    "/api/v3/transfer": "POST", "/api/v3/withdrawal": "POST",
    "/api/history/v2/orders": "GET", "/api/history/v2/triggers": "GET", "/api/history/v2/executions": "GET",
    "/api/history/v2/accountlogcsv": "GET",
}


class KrakenFixture(RestFixture):
    def __init__(self, tls=False, ca_dir=None):
        super().__init__(tls, ca_dir)
        self._keys = {}
        self._nonces = {}
        self._key_lock = threading.Lock()

    # ---- commands ----
    def cmd_keys(self, command):
        with self._key_lock:
            self._keys.update(command.get("keys", {}))
        return {}

    def cmd_nonces(self, command):
        with self._key_lock:
            return {"nonces": dict(self._nonces)}

    def reset(self):
        super().reset()
        with self._key_lock:
            self._nonces.clear()

    def secret_of(self, key):
        with self._key_lock:
            return self._keys.get(key)

    # ---- answers ----
    def respond(self, request):
        # Answers set by a test (the table) go first: error statuses, stalls, drops.
        with self._lock:
            key = (request["method"], request["path"])
            if self._once.get(key) or key in self._table:
                return None
        path = request["path"]
        if path.startswith("/0/public/"):
            return self.spot_public(request, path[len("/0/public/"):])
        if path.startswith("/0/private/"):
            return self.spot_private(request, path[len("/0/private/"):])
        if path.startswith("/derivatives/api/v3/"):
            return self.futures_call(request, path[len("/derivatives"):])
        if path.startswith("/api/history/v2/"):
            return self.futures_call(request, path)
        return Answer(404, json.dumps({"error": ["EGeneral:Unknown method"]}))

    def spot_public(self, request, method):
        if method not in SPOT_PUBLIC:
            return Answer(404, json.dumps({"error": ["EGeneral:Unknown method"]}))
        if request["method"] != "GET":
            return Answer(405, json.dumps({"error": ["EGeneral:Invalid arguments"]}))
        return spot(SPOT_PUBLIC[method])

    @staticmethod
    def form(request):
        body = request["body"].decode("utf-8", "replace")
        content_type = (header(request, "Content-Type") or "").split(";")[0].strip().lower()
        if content_type == "application/x-www-form-urlencoded":
            return dict(urllib.parse.parse_qsl(body, keep_blank_values=True)), body
        if content_type == "application/json":
            try:
                value = json.loads(body)
                return ({k: str(v) for k, v in value.items()} if isinstance(value, dict) else {}), body
            except ValueError:
                return {}, body
        return {}, body

    def spot_private(self, request, method):
        if method not in SPOT_PRIVATE_METHODS:
            return Answer(404, json.dumps({"error": ["EGeneral:Unknown method"]}))
        if request["method"] != "POST":
            return Answer(405, json.dumps({"error": ["EGeneral:Invalid arguments"]}))
        params, body = self.form(request)
        key = header(request, "API-Key")
        secret = self.secret_of(key) if key else None
        if secret is None:
            return spot_error("EAPI:Invalid key")
        nonce = params.get("nonce", "")
        if not nonce.isdigit():
            return spot_error("EAPI:Invalid nonce")
        expected = spot_signature(request["path"], nonce, body, secret)
        if not hmac.compare_digest(header(request, "API-Sign") or "", expected):
            return spot_error("EAPI:Invalid signature")
        with self._key_lock:
            if int(nonce) <= self._nonces.get(key, 0):
                return spot_error("EAPI:Invalid nonce")
            self._nonces[key] = int(nonce)
        if method == "AddOrder":
            return self.add_order(params)
        if method in SPOT_PRIVATE:
            return spot(SPOT_PRIVATE[method])
        return spot({})

    @staticmethod
    def add_order(params):
        for name in ("ordertype", "type", "pair", "volume"):
            if not params.get(name):
                return spot_error("EGeneral:Invalid arguments:" + name)
        if params["type"] not in ("buy", "sell"):
            return spot_error("EGeneral:Invalid arguments:type")
        # The service refuses inside a success answer: the error list says why.
        close = {k[6:-1]: v for k, v in params.items() if k.startswith("close[") and k.endswith("]")}
        wrong = order_error(params) or (close and order_error(close) and "close[" + order_error(close) + "]")
        if wrong:
            return spot_error("EGeneral:Invalid arguments:" + wrong)
        if not NUMBER.fullmatch(params["volume"]):
            return spot_error("EGeneral:Invalid arguments:volume")
        order = f"{params['type']} {params['volume']} {params['pair']} @ {params['ordertype']}"
        if "price" in params:
            order += " " + params["price"]
        return spot({"descr": {"order": order}, "txid": ["OU22CG-KLAF2-FWUDD7"]})

    PUBLIC_FUTURES = {
        "/api/v3/tickers": {"tickers": [{"symbol": "PI_XBTUSD", "last": 30300.5, "markPrice": 30301.2}]},
        "/api/v3/instruments": {"instruments": [{"symbol": "PI_XBTUSD", "type": "futures_inverse",
                                                 "tickSize": 0.5, "contractSize": 1}]},
        "/api/v3/orderbook": {"orderBook": {"bids": [[30300, 1200]], "asks": [[30301, 800]]}},
        "/api/v3/feeschedules": {"feeSchedules": []},
        "/api/v3/history": {"history": []},
    }

    def futures_call(self, request, endpoint_path):
        verb = FUTURES_ENDPOINTS.get(endpoint_path)
        if verb is None:
            return futures_error("notFound", 404)
        if request["method"] != verb:
            return futures_error("methodNotAllowed", 405)
        if endpoint_path in self.PUBLIC_FUTURES:
            return futures(**self.PUBLIC_FUTURES[endpoint_path])
        key = header(request, "APIKey")
        secret = self.secret_of(key) if key else None
        if secret is None:
            return futures_error("authenticationError")
        post_data = request["body"].decode("utf-8", "replace") or request["query"]
        expected = futures_authent(post_data, header(request, "Nonce") or "", endpoint_path, secret)
        if not hmac.compare_digest(header(request, "Authent") or "", expected):
            return futures_error("authenticationError")
        params = dict(urllib.parse.parse_qsl(post_data, keep_blank_values=True))
        if endpoint_path == "/api/v3/sendorder":
            return self.send_order(params)
        if endpoint_path == "/api/v3/accounts":
            return futures(accounts={"fi_xbtusd": {"type": "marginAccount", "currency": "xbt",
                                                   "balances": {"xbt": 0.0036}}})
        return futures()

    @staticmethod
    def send_order(params):
        if params.get("orderType") not in ("lmt", "post", "ioc", "mkt", "stp", "take_profit"):
            return futures_error("invalidArgument: orderType")
        if params.get("side") not in ("buy", "sell") or not params.get("symbol"):
            return futures_error("invalidArgument: side")
        try:
            size = float(params.get("size", ""))
            prices = {name: float(params[name]) for name in ("limitPrice", "stopPrice") if name in params}
        except ValueError:
            return futures_error("invalidArgument: size")
        # A limit price belongs to limit orders and is the worst price of a stop order;
        # a market order has none, and a price is never 0.
        if any(price <= 0 for price in prices.values()) or \
                ("limitPrice" in prices) == (params["orderType"] == "mkt") and params["orderType"] != "stp" and \
                params["orderType"] != "take_profit":
            return futures_error("invalidArgument: limitPrice")
        if params["orderType"] in ("stp", "take_profit") and "stopPrice" not in prices:
            return futures_error("invalidArgument: stopPrice")
        status = "placed" if size > 0 else "invalidSize"
        return futures(sendStatus={"order_id": "179f9af8-e45e-469d-b3e9-2fd4675cb7d0", "status": status,
                                   "receivedTime": SERVER_TIME, "cliOrdId": params.get("cliOrdId")})


if __name__ == "__main__":
    KrakenFixture.main()
