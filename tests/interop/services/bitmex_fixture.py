#!/usr/bin/python3
"""The BitMEX REST service on 127.0.0.1, written from BitMEX's public API documentation
(www.bitmex.com/app/apiKeysUsage "API Key Usage", and the REST reference under
/api/explorer).

- Every /api/v1 call here is private: it carries the lines api-expires, api-key and
  api-signature. api-expires is a Unix time in seconds; a request whose api-expires
  has passed is refused. api-signature = hex(HMAC-SHA256(secret, verb + path with
  query as sent + expires + body as sent)).
- A body (POST, PUT) is JSON and must come with Content-Type application/json.
- Each endpoint of the reference answers its own verb only; another verb or an unknown
  path under /api/v1 answers 404.
- Refusals come as the service sends them: status 401 and {"error": {"message":
  ..., "name": "HTTPError"}}; a bad argument 400 with "ValidationError".
- Members the reference types as numbers (an order's prices, quantities and offsets)
  must be JSON numbers, not texts; risk limits and margin transfers are whole
  satoshis (int64); the time filters startTime and endTime are date-times.
- At start the fixture signs the documentation's two published examples (a GET with a
  filter, an order POST) and refuses to run when its results are not the published
  signatures.

Commands besides the base's:
    {"cmd": "keys", "keys": {"<api key>": "<secret>", ...}}   the known keys
"""
import hashlib
import hmac
import json
import os
import re
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rest_fixture import Answer, RestFixture  # noqa: E402

# The published examples ("API Key Usage", "Full sample calculation").
DOC_SECRET = "chNOOS4KvNXR_Xq4k4c9qsfoKWvnDecLATCRlcBwyKDYnWgO"
DOC_EXAMPLES = [
    ("GET", "/api/v1/instrument?filter=%7B%22symbol%22%3A+%22XBTM15%22%7D", "1518064237", "",
     "e2f422547eecb5b3cb29ade2127e21b858b235b386bfa45e1c1756eb3383919f"),
    ("POST", "/api/v1/order", "1518064238",
     '{"symbol":"XBTM15","price":219.0,"clOrdID":"mm_bitmex_1a/oemUeQ4CAJZgP3fjHsA","orderQty":98}',
     "1749cd2ccae4aa49048ae09f0b95110cee706e0944e6a14ad0b3a8cb45bd336b"),
]


def signature(verb, path, expires, body, secret):
    return hmac.new(secret.encode(), (verb + path + expires).encode() + body, hashlib.sha256).hexdigest()


for _verb, _path, _expires, _body, _expected in DOC_EXAMPLES:
    if signature(_verb, _path, _expires, _body.encode(), DOC_SECRET) != _expected:
        raise SystemExit("the signature does not reproduce the documentation's example")


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def error(status, message, name="HTTPError"):
    return Answer(status, json.dumps({"error": {"message": message, "name": name}}))


ORDER_ID = "a6f7ac06-2a3c-c7a4-3b3e-4b4d0a2a9a52"
TIMESTAMP = "2024-01-01T00:00:00.000Z"


def order_answer(params, status="New"):
    order = {"orderID": ORDER_ID, "clOrdID": params.get("clOrdID", ""), "account": 2,
             "symbol": params.get("symbol", "XBTUSD"), "side": params.get("side", ""),
             "orderQty": params.get("orderQty"), "price": params.get("price"),
             "ordType": params.get("ordType", "Limit"), "timeInForce": params.get("timeInForce", ""),
             "ordStatus": status, "text": params.get("text", "Submitted via API."),
             "transactTime": TIMESTAMP, "timestamp": TIMESTAMP}
    return order


POSITION = [{"account": 2, "symbol": "XBTUSD", "currency": "XBt", "leverage": 10, "crossMargin": False,
             "currentQty": 100, "avgEntryPrice": 9000, "liquidationPrice": 8200, "isOpen": True}]


# The endpoints of the API explorer (www.bitmex.com/api/explorer) with their verbs;
# another verb or path answers 404, as the service does.
ENDPOINTS = {
    ("GET", "/api/v1/execution"), ("GET", "/api/v1/execution/tradeHistory"), ("GET", "/api/v1/instrument"),
    ("GET", "/api/v1/instrument/active"), ("GET", "/api/v1/quote"), ("GET", "/api/v1/trade"),
    ("GET", "/api/v1/trade/bucketed"), ("GET", "/api/v1/orderBook/L2"),
    ("GET", "/api/v1/order"), ("POST", "/api/v1/order"), ("PUT", "/api/v1/order"), ("DELETE", "/api/v1/order"),
    ("DELETE", "/api/v1/order/all"), ("POST", "/api/v1/order/cancelAllAfter"), ("POST", "/api/v1/order/closePosition"),
    ("GET", "/api/v1/position"), ("POST", "/api/v1/position/isolate"), ("POST", "/api/v1/position/leverage"),
    ("POST", "/api/v1/position/riskLimit"), ("POST", "/api/v1/position/transferMargin"),
    ("GET", "/api/v1/user"), ("GET", "/api/v1/user/margin"), ("GET", "/api/v1/user/wallet"),
}


# The members of POST and PUT /api/v1/order the reference types as numbers (int32 or
# double).
ORDER_NUMBERS = ("orderQty", "leavesQty", "price", "displayQty", "stopPx", "pegOffsetValue")
# The int64 members in satoshis of the position endpoints.
SATOSHIS = {("POST", "/api/v1/position/riskLimit"): "riskLimit",
            ("POST", "/api/v1/position/transferMargin"): "amount"}


class BitmexFixture(RestFixture):
    def __init__(self, tls=False, ca_dir=None):
        super().__init__(tls, ca_dir)
        self._keys = {}
        self._key_lock = threading.Lock()

    def cmd_keys(self, command):
        with self._key_lock:
            self._keys.update(command.get("keys", {}))
        return {}

    def secret_of(self, key):
        with self._key_lock:
            return self._keys.get(key)

    def respond(self, request):
        # Answers set by a test (the table) go first: error statuses, stalls, drops.
        with self._lock:
            key = (request["method"], request["path"])
            if self._once.get(key) or key in self._table:
                return None
        if not request["path"].startswith("/api/v1/"):
            return None
        if (request["method"], request["path"]) not in ENDPOINTS:
            return error(404, "Not Found")
        refusal = self.check_signature(request)
        if refusal:
            return refusal
        params = {}
        if request["body"]:
            if (header(request, "Content-Type") or "").split(";")[0].strip().lower() != "application/json":
                return error(400, "Unsupported content type", "ValidationError")
            try:
                params = json.loads(request["body"])
            except ValueError:
                return error(400, "Body is not JSON", "ValidationError")
            if not isinstance(params, dict):
                return error(400, "Body is not an object", "ValidationError")
        query = dict(urllib.parse.parse_qsl(request["query"], keep_blank_values=True))
        if "filter" in query:
            try:
                json.loads(query["filter"])
            except ValueError:
                return error(400, "Invalid filter: not JSON", "ValidationError")
        # The time filters are date-times (the API's schema: format "date-time").
        for name in ("startTime", "endTime"):
            if name in query and not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:?\d\d)",
                                                  query[name]):
                return error(400, name + " must be a date-time", "ValidationError")
        return self.operation(request["method"], request["path"], params, query)

    def check_signature(self, request):
        key = header(request, "api-key")
        secret = self.secret_of(key) if key else None
        if secret is None:
            return error(401, "Invalid API Key.")
        expires = header(request, "api-expires") or ""
        if not expires.isdigit():
            return error(400, "api-expires must be a number", "ValidationError")
        now = int(time.time())
        if int(expires) < now:
            return error(401, "This request has expired - `expires` is in the past. Current time: %d" % now)
        expected = signature(request["method"], request["target"], expires, request["body"], secret)
        if not hmac.compare_digest(header(request, "api-signature") or "", expected):
            return error(401, "Signature not valid.")
        return None

    @staticmethod
    def operation(method, path, params, query):
        if path == "/api/v1/order" and method in ("POST", "PUT"):
            for name in ORDER_NUMBERS:
                if name in params and (isinstance(params[name], bool) or
                                       not isinstance(params[name], (int, float))):
                    return error(400, name + " must be a number", "ValidationError")
        if (method, path) in SATOSHIS:
            name = SATOSHIS[(method, path)]
            value = str({**query, **params}.get(name, ""))
            if not re.fullmatch(r"-?[0-9]+", value):
                return error(400, name + " must be an integer", "ValidationError")
        if (method, path) == ("POST", "/api/v1/order"):
            for name in ("symbol", "orderQty"):
                if name not in params:
                    return error(400, "Missing " + name, "ValidationError")
            return Answer(200, json.dumps(order_answer(params)))
        if (method, path) == ("PUT", "/api/v1/order"):
            if not params.get("orderID") and not params.get("origClOrdID"):
                return error(400, "Must specify an orderID or origClOrdID", "ValidationError")
            return Answer(200, json.dumps(order_answer(params, "New")))
        if (method, path) == ("DELETE", "/api/v1/order"):
            if not query.get("orderID") and not query.get("clOrdID"):
                return error(400, "Must specify an orderID or clOrdID", "ValidationError")
            return Answer(200, json.dumps([order_answer(query, "Canceled")]))
        if method == "GET" and path == "/api/v1/position":
            return Answer(200, json.dumps(POSITION))
        if method == "GET":
            return Answer(200, "[]")
        return Answer(200, "{}")


if __name__ == "__main__":
    BitmexFixture.main()
