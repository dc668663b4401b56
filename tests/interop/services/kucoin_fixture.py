#!/usr/bin/python3
"""The KuCoin REST service on 127.0.0.1, written from the service's public API
documentation (spot, margin and futures; one host serves both here), for one API key.

Signed endpoints (the documentation's "Authentication" section) must carry:
  KC-API-KEY          the fixture's key (else 400003 "KC-API-KEY not exists")
  KC-API-TIMESTAMP    Unix milliseconds within 5 s of the fixture's clock (400002)
  KC-API-KEY-VERSION  "1", "2" or "3"
  KC-API-PASSPHRASE   version 1: the pass phrase as it is; 2 and 3: Base64 of
                      HMAC-SHA256(secret, pass phrase) (else 400004)
  KC-API-SIGN         Base64 of HMAC-SHA256(secret, timestamp + METHOD + the request
                      target with its query un-encoded + body) (else 400005)
a missing one answers 400001; every refusal is HTTP 401 with {"code", "msg"}. A POST
body must be a JSON object sent as application/json ({"code": "415000"} otherwise),
and the documented required members of the order and margin endpoints must be there
(400100 "... is required"). Order members must have their documented JSON types
(400100 "... must be a ..."): a futures order (the one that carries "leverage") has
its "leverage" and its contract counts "size" and "visibleSize" as numbers, its
prices as texts; a spot, margin or stop order has its prices, sizes and funds as
texts and "cancelAfter" (seconds) as a number. Public endpoints take any headers.

Answers: {"code": "200000", "data": {...}}; the connection tokens
  POST /api/v1/bullet-public    {"token": "pub<n>+/=", "instanceServers": [...]}
  POST /api/v1/bullet-private   (signed) {"token": "priv<n>+/=", ...}
each with one instance server {"endpoint", "encrypt": true, "protocol": "websocket",
"pingInterval", "pingTimeout"} ("bullet" command). Unknown paths: 404. One-shot
answers set with the "answer" command come first.

As a program: kucoin_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
[--passphrase P]; commands: the RestFixture's, and
    {"cmd": "clock", "ms": M}        the server time the timestamps are held against
                                     (null: the real time)
    {"cmd": "bullet", "endpoint": U, "ping_interval": N, "servers": true}
                                     the instance server of the token answers
                                     (servers false: an empty list)
    {"cmd": "tokens"}                -> {"tokens": [{"token", "private"}]} issued so far
"""
import base64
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

TIMESTAMP_WINDOW_MS = 5000

PUBLIC, SIGNED = "public", "signed"

# The documented JSON types of order members, for the endpoints that place orders.
ORDER_PATHS = ("/api/v1/orders", "/api/v1/margin/order", "/api/v1/stop-order")
NUMBER, INTEGER, TEXT = "number", "integer", "text"
FUTURES_ORDER_TYPES = {"leverage": NUMBER, "size": INTEGER, "visibleSize": INTEGER, "price": TEXT,
                       "stopPrice": TEXT}
SPOT_ORDER_TYPES = {"size": TEXT, "price": TEXT, "funds": TEXT, "stopPrice": TEXT, "visibleSize": TEXT,
                    "cancelAfter": INTEGER}


def json_type_is(value, kind):
    if kind == TEXT:
        return isinstance(value, str)
    if isinstance(value, bool):
        return False
    return isinstance(value, int) if kind == INTEGER else isinstance(value, (int, float))


# (method, path pattern, access, required body members) from the documentation.
ENDPOINTS = [
    # service
    ("GET", r"/api/v1/timestamp", PUBLIC, ()),
    ("GET", r"/api/v1/status", PUBLIC, ()),
    # connection tokens
    ("POST", r"/api/v1/bullet-public", PUBLIC, ()),
    ("POST", r"/api/v1/bullet-private", SIGNED, ()),
    # spot accounts
    ("GET", r"/api/v1/sub/user", SIGNED, ()),
    ("GET", r"/api/v1/accounts", SIGNED, ()),
    ("GET", r"/api/v1/accounts/[^/]+", SIGNED, ()),
    ("GET", r"/api/v1/sub-accounts/[^/]+", SIGNED, ()),
    # spot and margin orders
    ("POST", r"/api/v1/orders", SIGNED, ("clientOid", "side", "symbol")),
    ("POST", r"/api/v1/margin/order", SIGNED, ("clientOid", "side", "symbol")),
    ("DELETE", r"/api/v1/orders/[^/]+", SIGNED, ()),
    ("DELETE", r"/api/v1/order/client-order/[^/]+", SIGNED, ()),
    ("DELETE", r"/api/v1/orders", SIGNED, ()),
    ("GET", r"/api/v1/orders", SIGNED, ()),
    ("GET", r"/api/v1/limit/orders", SIGNED, ()),
    ("GET", r"/api/v1/orders/[^/]+", SIGNED, ()),
    ("GET", r"/api/v1/order/client-order/[^/]+", SIGNED, ()),
    ("GET", r"/api/v1/fills", SIGNED, ()),
    ("GET", r"/api/v1/limit/fills", SIGNED, ()),
    # spot stop orders
    ("POST", r"/api/v1/stop-order", SIGNED, ("clientOid", "side", "symbol", "stopPrice")),
    ("DELETE", r"/api/v1/stop-order/cancelOrderByClientOid", SIGNED, ()),
    ("DELETE", r"/api/v1/stop-order/cancel", SIGNED, ()),
    ("DELETE", r"/api/v1/stop-order/[^/]+", SIGNED, ()),
    ("GET", r"/api/v1/stop-order/queryOrderByClientOid", SIGNED, ()),
    ("GET", r"/api/v1/stop-order/[^/]+", SIGNED, ()),
    ("GET", r"/api/v1/stop-order", SIGNED, ()),
    # spot market data; the whole order book only for a signed request
    ("GET", r"/api/v2/symbols", PUBLIC, ()),
    ("GET", r"/api/v1/market/orderbook/level1", PUBLIC, ()),
    ("GET", r"/api/v1/market/allTickers", PUBLIC, ()),
    ("GET", r"/api/v1/market/stats", PUBLIC, ()),
    ("GET", r"/api/v1/markets", PUBLIC, ()),
    ("GET", r"/api/v1/market/orderbook/level2_20", PUBLIC, ()),
    ("GET", r"/api/v1/market/orderbook/level2_100", PUBLIC, ()),
    ("GET", r"/api/v3/market/orderbook/level2", SIGNED, ()),
    ("GET", r"/api/v1/market/histories", PUBLIC, ()),
    ("GET", r"/api/v1/market/candles", PUBLIC, ()),
    ("GET", r"/api/v1/currencies", PUBLIC, ()),
    ("GET", r"/api/v2/currencies/[^/]+", PUBLIC, ()),
    ("GET", r"/api/v1/prices", PUBLIC, ()),
    # futures account, orders and fills
    ("GET", r"/api/v1/account-overview", SIGNED, ()),
    ("GET", r"/api/v1/transaction-history", SIGNED, ()),
    ("DELETE", r"/api/v1/stopOrders", SIGNED, ()),
    ("GET", r"/api/v1/stopOrders", SIGNED, ()),
    ("GET", r"/api/v1/recentDoneOrders", SIGNED, ()),
    ("GET", r"/api/v1/orders/byClientOid", SIGNED, ()),
    ("GET", r"/api/v1/recentFills", SIGNED, ()),
    # futures positions, margin, risk limits, funding
    ("GET", r"/api/v1/openOrderStatistics", SIGNED, ()),
    ("GET", r"/api/v1/position", SIGNED, ()),
    ("GET", r"/api/v1/positions", SIGNED, ()),
    ("POST", r"/api/v1/position/margin/auto-deposit-status", SIGNED, ("symbol", "status")),
    ("POST", r"/api/v1/position/margin/deposit-margin", SIGNED, ("symbol", "margin", "bizNo")),
    ("GET", r"/api/v1/contracts/risk-limit/[^/]+", SIGNED, ()),
    ("POST", r"/api/v1/position/risk-limit-level/change", SIGNED, ("symbol", "level")),
    ("GET", r"/api/v1/funding-history", SIGNED, ()),
    # futures market data
    ("GET", r"/api/v1/contracts/active", PUBLIC, ()),
    ("GET", r"/api/v1/contracts/[^/]+", PUBLIC, ()),
    ("GET", r"/api/v1/ticker", PUBLIC, ()),
    ("GET", r"/api/v1/level2/snapshot", PUBLIC, ()),
    ("GET", r"/api/v1/level2/depth20", PUBLIC, ()),
    ("GET", r"/api/v1/level2/depth100", PUBLIC, ()),
    ("GET", r"/api/v1/level2/message/query", PUBLIC, ()),
    ("GET", r"/api/v1/trade/history", PUBLIC, ()),
    ("GET", r"/api/v1/interest/query", PUBLIC, ()),
    ("GET", r"/api/v1/index/query", PUBLIC, ()),
    ("GET", r"/api/v1/mark-price/[^/]+/current", PUBLIC, ()),
    ("GET", r"/api/v1/premium/query", PUBLIC, ()),
    ("GET", r"/api/v1/funding-rate/[^/]+/current", PUBLIC, ()),
    ("GET", r"/api/v1/kline/query", PUBLIC, ()),
]
_COMPILED = [(m, re.compile("^" + p + "$"), a, r) for m, p, a, r in ENDPOINTS]


def hmac_b64(secret, text):
    return base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()


def refusal(code, msg, status=401):
    return Answer(status, json.dumps({"code": code, "msg": msg}))


class KucoinFixture(RestFixture):
    options = (("--api-key", {"default": "kc-key"}),
               ("--api-secret", {"default": "kc-secret"}),
               ("--passphrase", {"default": "kc-pass"}))

    def __init__(self, tls=False, ca_dir=None, api_key="kc-key", api_secret="kc-secret", passphrase="kc-pass"):
        super().__init__(tls=tls, ca_dir=ca_dir)
        self.api_key, self.api_secret, self.passphrase = api_key, api_secret, passphrase
        self._state = threading.Lock()
        self.clock_ms = None
        self.bullet = {"endpoint": "wss://localhost/endpoint", "ping_interval": 18000, "servers": True}
        self.tokens = []

    def reset(self):
        super().reset()
        with self._state:
            self.clock_ms = None
            self.bullet = {"endpoint": "wss://localhost/endpoint", "ping_interval": 18000, "servers": True}
            self.tokens = []

    # ---- checks ----
    def now_ms(self):
        with self._state:
            return self.clock_ms if self.clock_ms is not None else int(time.time() * 1000)

    def check_signature(self, request):
        """None when the request is signed as the documentation says, else the refusal."""
        headers = {k.lower(): v for k, v in request["headers"]}
        names = ("kc-api-key", "kc-api-sign", "kc-api-timestamp", "kc-api-passphrase")
        if any(n not in headers for n in names):
            return refusal("400001", "Please check the header of your request for KC-API-KEY, KC-API-SIGN, "
                                     "KC-API-TIMESTAMP, KC-API-PASSPHRASE")
        timestamp = headers["kc-api-timestamp"]
        if not timestamp.isdigit() or abs(int(timestamp) - self.now_ms()) > TIMESTAMP_WINDOW_MS:
            return refusal("400002", "Invalid KC-API-TIMESTAMP")
        if headers["kc-api-key"] != self.api_key:
            return refusal("400003", "KC-API-KEY not exists")
        version = headers.get("kc-api-key-version", "1")
        expected = self.passphrase if version == "1" else hmac_b64(self.api_secret, self.passphrase)
        if version not in ("1", "2", "3") or not hmac.compare_digest(headers["kc-api-passphrase"], expected):
            return refusal("400004", "Invalid KC-API-PASSPHRASE")
        # The un-encoded target is signed (the documentation's own example: "%21%40"
        # is signed as "!@").
        target = urllib.parse.unquote(request["target"])
        text = timestamp + request["method"] + target + request["body"].decode("utf-8", "replace")
        if not hmac.compare_digest(headers["kc-api-sign"], hmac_b64(self.api_secret, text)):
            return refusal("400005", "Invalid KC-API-SIGN")
        return None

    @staticmethod
    def check_body(request, required):
        if request["method"] != "POST" or not (request["body"] or required):
            return None
        content_type = next((v for k, v in request["headers"] if k.lower() == "content-type"), "")
        if not content_type.lower().startswith("application/json"):
            return refusal("415000", "Unsupported Media Type", 415)
        try:
            body = json.loads(request["body"] or b"{}")
        except ValueError:
            return refusal("400100", "Invalid JSON body", 400)
        if not isinstance(body, dict):
            return refusal("400100", "Invalid JSON body", 400)
        for name in required:
            if name not in body:
                return refusal("400100", name + " is required", 400)
        if request["path"] in ORDER_PATHS:
            types = FUTURES_ORDER_TYPES if "leverage" in body else SPOT_ORDER_TYPES
            for name, kind in types.items():
                if name in body and not json_type_is(body[name], kind):
                    return refusal("400100", name + " must be a " + kind, 400)
        return None

    # ---- answers ----
    def answer_for(self, request):
        with self._lock:
            for key in ((request["method"], request["path"]), ("*", request["path"])):
                if self._once.get(key):
                    return self._once[key].popleft()
        answer = self.respond(request)
        return answer if answer is not None else super().answer_for(request)

    def respond(self, request):
        endpoint = next((e for e in _COMPILED if e[0] == request["method"] and e[1].match(request["path"])), None)
        if endpoint is None:
            return None
        _, _, access, required = endpoint
        refused = (self.check_signature(request) if access == SIGNED else None) or self.check_body(request, required)
        if refused:
            return refused
        if request["path"] in ("/api/v1/bullet-public", "/api/v1/bullet-private"):
            return self.token_answer(request["path"].endswith("private"))
        data = {"method": request["method"], "path": request["path"]}
        return Answer(200, json.dumps({"code": "200000", "data": data}))

    def token_answer(self, private):
        with self._state:
            token = ("priv" if private else "pub") + str(len(self.tokens) + 1) + "+/="
            self.tokens.append({"token": token, "private": private})
            bullet = dict(self.bullet)
        servers = [{"endpoint": bullet["endpoint"], "encrypt": True, "protocol": "websocket",
                    "pingInterval": bullet["ping_interval"], "pingTimeout": 10000}] if bullet["servers"] else []
        return Answer(200, json.dumps({"code": "200000", "data": {"token": token, "instanceServers": servers}}))

    def issued(self, token):
        """The record of an issued token, or None."""
        with self._state:
            return next((dict(t) for t in self.tokens if t["token"] == token), None)

    # ---- control commands ----
    def cmd_clock(self, command):
        with self._state:
            self.clock_ms = command.get("ms")
        return {}

    def cmd_bullet(self, command):
        with self._state:
            for key in ("endpoint", "ping_interval", "servers"):
                if key in command:
                    self.bullet[key] = command[key]
        return {}

    def cmd_tokens(self, command):
        with self._state:
            return {"tokens": [dict(t) for t in self.tokens]}


if __name__ == "__main__":
    KucoinFixture.main()
