#!/usr/bin/python3
"""The Bybit REST service on 127.0.0.1, written from the service's public API
documentation of its version 3 spot interface ("/spot/v3", "/contract/v3") and its
version 2 contract interface (inverse perpetual "/v2", USDT perpetual "/public/linear"
and "/private/linear", inverse futures "/futures/private"). The live service has
retired both versions; this fixture keeps them for the clients built on them.

What it checks, as the service did (a refusal answers with the service's error object
and a success status, as the service does for authentication errors):
- every endpoint has a method; another method or an unknown path answers 404;
- the members of a POST body have the JSON types the documentation gives them
  (MEMBER_TYPES, PATH_TYPES, SPOT_TYPES; "ret_code"/"retCode" 10001 otherwise), and
  a query has the members the documentation requires (REQUIRED_QUERY);
- version 3 private endpoints want X-BAPI-API-KEY (the user's key), X-BAPI-TIMESTAMP,
  X-BAPI-RECV-WINDOW and X-BAPI-SIGN, the hex HMAC-SHA256 under the secret of
  timestamp + key + receive window + the query string (GET) or the body (POST), and a
  POST body in JSON ("retCode" 10003 for a wrong key, 10004 for a wrong signature);
- version 2 private endpoints want "api_key", "timestamp" and "sign" among the
  parameters (the query of a GET, the JSON body of a POST) and the hex HMAC-SHA256 of
  every other parameter, sorted by name, as "name=value&..." ("ret_code" 10003 for a
  wrong key, 10004 for a wrong signature). A GET's items must arrive sorted, as they
  are signed; its signed text is the decoded items, "name=value" joined by "&".
At start it reproduces the version 2 documentation's published signing example and
refuses to run when its signing gives another signature.

Answers: {"ret_code": 0, ...} (version 2) or {"retCode": 0, ...} (version 3) with the
path in "result"; a test's own answers (the kit's "answer" command) go before them,
after the checks above.

As a program (see rest_fixture.py for the kit's commands):
    bybit_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
"""
import hashlib
import hmac
import json
import os
import sys
from urllib.parse import unquote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rest_fixture import Answer, RestFixture  # noqa: E402

# The version 2 documentation's example ("Authentication": the parameters of a
# leverage change, sorted and concatenated, signed with the secret).
DOC_EXAMPLE = {
    "secret": "t7T0YlFnYXk0Fx3JswQsDrViLg1Gh3DUU5Mr",
    "params": "api_key=B2Rou0PLPpGqcU0Vu2&leverage=100&symbol=BTCUSD&timestamp=1542434791000",
    "signature": "670e3e4aa32b243f2dedf1dafcec2fd17a440e71b05681550416507de591d908",
}

NONE, V2, V3 = "NONE", "V2", "V3"

_PUBLIC_GET = [
    "/spot/v3/public/server-time", "/spot/v3/public/symbols", "/spot/v3/public/quote/depth",
    "/spot/v3/public/quote/depth/merged", "/spot/v3/public/quote/trades", "/spot/v3/public/quote/kline",
    "/spot/v3/public/quote/ticker/24hr", "/spot/v3/public/quote/ticker/price",
    "/spot/v3/public/quote/ticker/bookTicker",
    "/v2/public/time", "/v2/public/orderBook/L2", "/v2/public/kline/list", "/v2/public/tickers",
    "/v2/public/trading-records", "/v2/public/symbols", "/v2/public/mark-price-kline",
    "/v2/public/index-price-kline", "/v2/public/premium-index-kline", "/v2/public/open-interest",
    "/v2/public/big-deal", "/v2/public/account-ratio", "/v2/public/risk-limit/list", "/v2/public/announcement",
    "/v2/public/liq-records",
    "/public/linear/kline", "/public/linear/recent-trading-records", "/public/linear/mark-price-kline",
    "/public/linear/index-price-kline", "/public/linear/premium-index-kline", "/public/linear/risk-limit",
    "/public/linear/funding/prev-funding-rate",
]
_V3 = [
    ("POST", "/spot/v3/private/order"), ("GET", "/spot/v3/private/order"),
    ("POST", "/spot/v3/private/cancel-order"), ("POST", "/spot/v3/private/cancel-orders"),
    ("POST", "/spot/v3/private/cancel-orders-by-ids"), ("GET", "/spot/v3/private/open-orders"),
    ("GET", "/spot/v3/private/history-orders"), ("GET", "/spot/v3/private/my-trades"),
    ("GET", "/spot/v3/private/account"), ("GET", "/contract/v3/private/position/limit-info"),
]
_V2_SHARED_GET = ["/v2/private/account/api-key", "/v2/private/account/lcp", "/v2/private/wallet/balance",
                  "/v2/private/wallet/fund/records", "/v2/private/wallet/withdraw/list",
                  "/v2/private/exchange-order/list"]
_LINEAR_POST = ["order/create", "order/cancel", "order/cancel-all", "stop-order/create", "stop-order/cancel",
                "stop-order/cancel-all", "position/set-auto-add-margin", "position/switch-isolated",
                "position/switch-mode", "tpsl/switch-mode", "position/add-margin", "position/set-leverage",
                "position/trading-stop", "position/set-risk"]
_LINEAR_GET = ["order/search", "stop-order/search", "position/list", "order/list", "stop-order/list",
               "trade/execution/list", "trade/execution/history-list", "trade/closed-pnl/list"]
_INVERSE_POST = ["order/create", "order/cancel", "order/cancelAll", "stop-order/create", "stop-order/cancel",
                 "stop-order/cancelAll", "position/change-position-margin", "position/trading-stop",
                 "position/leverage/save", "tpsl/switch-mode", "position/switch-isolated", "position/risk-limit"]
_INVERSE_GET = ["order", "stop-order", "position/list", "order/list", "stop-order/list", "execution/list",
                "trade/closed-pnl/list"]

ENDPOINTS = {("GET", p): NONE for p in _PUBLIC_GET}
ENDPOINTS.update({k: V3 for k in _V3})
ENDPOINTS.update({("GET", p): V2 for p in _V2_SHARED_GET})
ENDPOINTS.update({("POST", "/private/linear/" + p): V2 for p in _LINEAR_POST})
ENDPOINTS.update({("GET", "/private/linear/" + p): V2 for p in _LINEAR_GET})
for _root in ("/v2/private/", "/futures/private/"):
    ENDPOINTS.update({("POST", _root + p): V2 for p in _INVERSE_POST})
    ENDPOINTS.update({("GET", _root + p): V2 for p in _INVERSE_GET})
ENDPOINTS[("GET", "/v2/private/position/fee-rate")] = V2
ENDPOINTS[("POST", "/futures/private/position/switch-mode")] = V2


def sign(text, secret):
    return hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def v2_answer(code, msg, result=None):
    return Answer(200, json.dumps({"ret_code": code, "ret_msg": msg, "ext_code": "", "ext_info": "",
                                   "result": result, "time_now": "1700000000.000000"}))


def v3_answer(code, msg, result=None):
    return Answer(200, json.dumps({"retCode": code, "retMsg": msg, "result": result or {}, "retExtInfo": {},
                                   "time": 1700000000000}))


def _literal(value):
    """A JSON value of the body as the signature's item text."""
    if value is True:
        return "true"
    if value is False:
        return "false"
    return str(value)


class BybitFixture(RestFixture):
    """The Bybit REST service of versions 2 and 3, checking keys and signatures."""

    options = (("--api-key", {"default": "fixture-api-key"}),
               ("--api-secret", {"default": "fixture-api-secret"}))

    def __init__(self, tls=False, ca_dir=None, api_key="fixture-api-key", api_secret="fixture-api-secret"):
        super().__init__(tls, ca_dir)
        if sign(DOC_EXAMPLE["params"], DOC_EXAMPLE["secret"]) != DOC_EXAMPLE["signature"]:
            raise RuntimeError("the documentation's HMAC example does not reproduce")
        self.api_key = api_key
        self.api_secret = api_secret

    # ---- the service's checks ----
    def refuse_v3(self, request):
        headers = {k.lower(): v for k, v in request["headers"]}
        key = headers.get("x-bapi-api-key", "")
        timestamp = headers.get("x-bapi-timestamp", "")
        window = headers.get("x-bapi-recv-window", "")
        if key != self.api_key:
            return v3_answer(10003, "API key is invalid.")
        if not timestamp.isdigit() or not window.isdigit():
            return v3_answer(10002, "invalid request, please check your timestamp and recv_window param")
        if request["method"] == "POST":
            if not headers.get("content-type", "").startswith("application/json"):
                return v3_answer(10001, "params error: content type")
            payload = request["body"].decode("utf-8", "replace")
        else:
            payload = request["query"]
        if headers.get("x-bapi-sign", "") != sign(timestamp + key + window + payload, self.api_secret):
            return v3_answer(10004, "error sign!")
        return None

    def refuse_v2(self, request):
        if request["method"] == "GET":
            items = [i for i in request["query"].split("&") if i] if request["query"] else []
            pairs = [tuple(unquote(p) for p in i.split("=", 1)) if "=" in i else (unquote(i), "") for i in items]
            signature = next((v for k, v in pairs if k == "sign"), None)
            if pairs and pairs[-1][0] != "sign":
                return v2_answer(10001, "sign must be the last parameter")
            keys = [k for k, _ in pairs if k != "sign"]
            if keys != sorted(keys):
                return v2_answer(10001, "parameters are not sorted")
            params = dict(p for p in pairs if p[0] != "sign")
            text = "&".join(f"{k}={v}" for k, v in pairs if k != "sign")
        else:
            headers = {k.lower(): v for k, v in request["headers"]}
            if not headers.get("content-type", "").startswith("application/json"):
                return v2_answer(10001, "params error: content type")
            try:
                body = json.loads(request["body"].decode("utf-8"), parse_float=str, parse_int=str)
            except ValueError:
                return v2_answer(10001, "params error: body")
            if not isinstance(body, dict):
                return v2_answer(10001, "params error: body")
            signature = body.pop("sign", None)
            params = {k: _literal(v) for k, v in body.items()}
            text = "&".join(f"{k}={params[k]}" for k in sorted(params))
        if params.get("api_key") != self.api_key:
            return v2_answer(10003, "Invalid api_key")
        if not params.get("timestamp", "").isdigit():
            return v2_answer(10002, "invalid request, please check your timestamp")
        if signature != sign(text, self.api_secret):
            return v2_answer(10004, f"error sign! origin_string[{text}]")
        return None

    # The members the version 2 contract endpoints read: the long time-in-force texts,
    # and the leverage member(s) each leverage endpoint takes.
    TIME_IN_FORCE = ("GoodTillCancel", "FillOrKill", "ImmediateOrCancel", "PostOnly")
    LEVERAGE_MEMBERS = {
        "/v2/private/position/leverage/save": ("leverage",),
        "/futures/private/position/leverage/save": ("buy_leverage", "sell_leverage"),
        "/private/linear/position/set-leverage": ("buy_leverage", "sell_leverage"),
    }

    # The JSON types the version 2 documentation gives the members of the contract
    # bodies ("number" takes an integer too), then each path's own exceptions: the
    # inverse stop orders take their quantity and prices as texts, the inverse margin
    # change its margin, the USDT position mode switch its mode name.
    MEMBER_TYPES = {
        **{k: "number" for k in ("qty", "price", "take_profit", "stop_loss", "base_price", "stop_px", "position_idx",
                                 "risk_id", "leverage", "buy_leverage", "sell_leverage", "trailing_stop",
                                 "new_trailing_active", "sl_size", "tp_size", "margin", "mode")},
        **{k: "bool" for k in ("reduce_only", "close_on_trigger", "is_isolated", "auto_add_margin", "leverage_only")},
        **{k: "string" for k in ("symbol", "side", "order_type", "time_in_force", "order_link_id", "order_id",
                                 "stop_order_id", "tp_trigger_by", "sl_trigger_by", "trigger_by", "tp_sl_mode",
                                 "coin")},
    }
    PATH_TYPES = {
        **{root + "stop-order/create": {k: "string" for k in ("qty", "price", "base_price", "stop_px")}
           for root in ("/v2/private/", "/futures/private/")},
        **{root + "position/change-position-margin": {"margin": "string"} for root in ("/v2/private/", "/futures/private/")},
        "/private/linear/position/switch-mode": {"mode": "string"},
    }
    # Spot v3 types its order category as an integer, quantities and prices as texts.
    SPOT_TYPES = {"orderCategory": "number", "orderQty": "string", "orderPrice": "string", "triggerPrice": "string",
                  "orderId": "string", "orderLinkId": "string", "orderIds": "string", "orderTypes": "string"}

    @staticmethod
    def _json_type(value):
        if isinstance(value, bool):
            return "bool"
        if isinstance(value, (int, float)):
            return "number"
        if isinstance(value, str):
            return "string"
        return type(value).__name__

    def wrong_type(self, body, types):
        """The first member whose JSON type is not the documented one, or None."""
        for name, value in body.items():
            wanted = types.get(name)
            if wanted and self._json_type(value) != wanted:
                return f"params error: {name} must be a {wanted}"
        return None

    # Queries the documentation gives a required member.
    REQUIRED_QUERY = {"/v2/private/account/lcp": ("symbol",)}

    def refuse_v2_query(self, request):
        names = {i.split("=", 1)[0] for i in request["query"].split("&") if i}
        for name in self.REQUIRED_QUERY.get(request["path"], ()):
            if name not in names:
                return v2_answer(10001, f"params error: {name} is required")
        return None

    def refuse_v2_params(self, request):
        path = request["path"]
        typed = json.loads(request["body"].decode("utf-8"))
        wrong = self.wrong_type(typed, {**self.MEMBER_TYPES, **self.PATH_TYPES.get(path, {})})
        if wrong:
            return v2_answer(10001, wrong)
        body = json.loads(request["body"].decode("utf-8"), parse_float=str, parse_int=str)
        if path.endswith("order/create") and body.get("time_in_force") not in self.TIME_IN_FORCE:
            return v2_answer(10001, "params error: time_in_force invalid")
        wanted = self.LEVERAGE_MEMBERS.get(path)
        if wanted:
            given = tuple(k for k in ("leverage", "buy_leverage", "sell_leverage") if k in body)
            if given != wanted or any(float(body[k]) <= 0 for k in given):
                return v2_answer(10001, "params error: leverage")
        return None

    # Spot v3 spells its order types in capitals.
    SPOT_ORDER_TYPES = ("LIMIT", "MARKET", "LIMIT_MAKER")

    def refuse_spot_body(self, request):
        try:
            body = json.loads(request["body"].decode("utf-8"))
        except ValueError:
            return v3_answer(10001, "params error: body")
        if not isinstance(body, dict):
            return v3_answer(10001, "params error: body")
        wrong = self.wrong_type(body, self.SPOT_TYPES)
        if wrong:
            return v3_answer(10001, wrong)
        if request["path"] == "/spot/v3/private/order" and body.get("orderType") not in self.SPOT_ORDER_TYPES:
            return v3_answer(10001, "params error: orderType invalid")
        return None

    # ---- answers ----
    def _test_answer_set(self, request):
        with self._lock:
            return any(self._once.get(k) or k in self._table
                       for k in ((request["method"], request["path"]), ("*", request["path"])))

    def answer_for(self, request):
        security = ENDPOINTS.get((request["method"], request["path"]))
        if security == V3:
            refused = self.refuse_v3(request)
        elif security == V2:
            refused = self.refuse_v2(request)
        else:
            refused = None
        if refused is None and security == V2 and request["method"] == "POST":
            refused = self.refuse_v2_params(request)
        if refused is None and security == V2 and request["method"] == "GET":
            refused = self.refuse_v2_query(request)
        if refused is None and request["method"] == "POST" and request["path"].startswith("/spot/v3/private/"):
            refused = self.refuse_spot_body(request)
        if refused is not None:
            return refused
        if self._test_answer_set(request) or security is None:
            return super().answer_for(request)
        if security == V3 or request["path"].startswith("/spot/"):
            return v3_answer(0, "OK", {"path": request["path"]})
        return v2_answer(0, "OK", {"path": request["path"]})


if __name__ == "__main__":
    BybitFixture.main()
