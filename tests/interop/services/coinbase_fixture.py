#!/usr/bin/python3
"""The Coinbase exchange REST API (the pass-phrase API) on 127.0.0.1, written from its
public documentation (docs.cdp.coinbase.com, Exchange REST API: "Authentication",
"Accounts", "Orders", "Transfers", "Products").

- Each endpoint of the reference answers its own verb only; another verb or an unknown
  path answers 404 {"message": "NotFound"}.
- Public market data (/products..., /currencies..., /time) needs no authentication.
- Every other call carries CB-ACCESS-KEY, CB-ACCESS-SIGN, CB-ACCESS-TIMESTAMP and
  CB-ACCESS-PASSPHRASE. CB-ACCESS-SIGN = Base64(HMAC-SHA256(key: the Base64-decoded
  secret, message: timestamp + method + request path with query + body)). The
  timestamp is Unix seconds and must be within 30 s of the fixture's clock.
- Refusals come as the service sends them: status 401 {"message": "invalid
  signature"} (or "invalid passphrase", "Invalid API Key", "request timestamp
  expired"), status 400 {"message": ...} for a bad order.

Commands besides the base's:
    {"cmd": "keys", "keys": {"<api key>": ["<Base64 secret>", "<passphrase>"], ...}}
"""
import base64
import hashlib
import hmac
import json
import os
import sys
import re
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rest_fixture import Answer, RestFixture  # noqa: E402

PUBLIC_PREFIXES = ("/products", "/currencies", "/time")

# The endpoints of the Exchange REST reference with their verbs ("ID" is one path
# segment); another verb or path answers 404 {"message": "NotFound"}, as the service does.
_ID = "[^/]+"
ENDPOINTS = [(method, re.compile(pattern.replace("ID", _ID))) for method, pattern in (
    ("GET", "/accounts"), ("GET", "/accounts/ID"), ("GET", "/accounts/ID/ledger"), ("GET", "/accounts/ID/holds"),
    ("GET", "/accounts/ID/transfers"),
    ("POST", "/orders"), ("GET", "/orders"), ("DELETE", "/orders"), ("GET", "/orders/ID"), ("DELETE", "/orders/ID"),
    ("GET", "/fills"), ("GET", "/users/self/exchange-limits"),
    ("GET", "/transfers"), ("GET", "/transfers/ID"),
    ("POST", "/deposits/payment-method"), ("POST", "/deposits/coinbase-account"),
    ("POST", "/coinbase-accounts/ID/addresses"),
    ("POST", "/withdrawals/payment-method"), ("POST", "/withdrawals/coinbase-account"),
    ("POST", "/withdrawals/crypto"), ("GET", "/withdrawals/fee-estimate"),
    ("POST", "/conversions"), ("GET", "/conversions/ID"),
    ("GET", "/payment-methods"), ("GET", "/coinbase-accounts"), ("GET", "/fees"),
    ("POST", "/reports"), ("GET", "/reports"), ("GET", "/reports/ID"),
    ("GET", "/profiles"), ("POST", "/profiles"), ("POST", "/profiles/transfer"), ("GET", "/profiles/ID"),
    ("PUT", "/profiles/ID"),
    ("GET", "/margin/profile_information"), ("GET", "/margin/buying_power"), ("GET", "/margin/withdrawal_power"),
    ("GET", "/margin/withdrawal_power_all"), ("GET", "/margin/exit_plan"), ("GET", "/margin/liquidation_history"),
    ("GET", "/margin/position_refresh_amounts"), ("GET", "/margin/status"), ("GET", "/oracle"),
    ("GET", "/products"), ("GET", "/products/ID"), ("GET", "/products/ID/book"), ("GET", "/products/ID/ticker"),
    ("GET", "/products/ID/trades"), ("GET", "/products/ID/candles"), ("GET", "/products/ID/stats"),
    ("GET", "/currencies"), ("GET", "/currencies/ID"), ("GET", "/time"),
)]


def is_endpoint(method, path):
    return any(m == method and p.fullmatch(path) for m, p in ENDPOINTS)
ORDER_ID = "d0c5340b-6d6c-49d9-b567-48c4bfca13d2"
CREATED = "2024-01-01T00:00:00.000000Z"


def signature(timestamp, method, path, body, secret):
    return base64.b64encode(hmac.new(base64.b64decode(secret), (timestamp + method + path).encode() + body,
                                     hashlib.sha256).digest()).decode()


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def message(status, text):
    return Answer(status, json.dumps({"message": text}))


class CoinbaseFixture(RestFixture):
    def __init__(self, tls=False, ca_dir=None):
        super().__init__(tls, ca_dir)
        self._keys = {}
        self._key_lock = threading.Lock()

    def cmd_keys(self, command):
        with self._key_lock:
            self._keys.update({k: tuple(v) for k, v in command.get("keys", {}).items()})
        return {}

    def respond(self, request):
        # Answers set by a test (the table) go first: error statuses, stalls, drops.
        with self._lock:
            key = (request["method"], request["path"])
            if self._once.get(key) or key in self._table:
                return None
        path = request["path"]
        if not is_endpoint(request["method"], path):
            return message(404, "NotFound")
        if path.startswith(PUBLIC_PREFIXES):
            return self.public(request)
        refusal = self.check_signature(request)
        if refusal:
            return refusal
        body = {}
        if request["body"]:
            try:
                body = json.loads(request["body"])
            except ValueError:
                return message(400, "invalid json")
            if not isinstance(body, dict):
                return message(400, "invalid json")
        if request["method"] == "POST" and path == "/orders":
            return self.place_order(body)
        if request["method"] == "GET" and path.startswith("/accounts"):
            account = {"id": path.split("/")[2] if path.count("/") > 1 else "acc-1", "currency": "BTC",
                       "balance": "1.0000000000000000", "available": "1.0000000000000000",
                       "hold": "0.0000000000000000", "profile_id": "prof-1", "trading_enabled": True}
            return Answer(200, json.dumps(account if path.count("/") == 2 else [account]))
        if request["method"] == "DELETE":
            return Answer(200, json.dumps([ORDER_ID]))
        if request["method"] == "GET":
            return Answer(200, "[]")
        return Answer(200, json.dumps({"id": "a9625b04-fc66-4999-a876-543c3684d702"}))

    def check_signature(self, request):
        key = header(request, "CB-ACCESS-KEY")
        with self._key_lock:
            known = self._keys.get(key)
        if known is None:
            return message(401, "Invalid API Key")
        secret, passphrase = known
        if header(request, "CB-ACCESS-PASSPHRASE") != passphrase:
            return message(401, "invalid passphrase")
        timestamp = header(request, "CB-ACCESS-TIMESTAMP") or ""
        try:
            when = float(timestamp)
        except ValueError:
            return message(400, "invalid timestamp")
        if abs(time.time() - when) > 30:
            return message(401, "request timestamp expired")
        expected = signature(timestamp, request["method"], request["target"], request["body"], secret)
        if not hmac.compare_digest(header(request, "CB-ACCESS-SIGN") or "", expected):
            return message(401, "invalid signature")
        return None

    @staticmethod
    def public(request):
        if request["method"] != "GET":
            return message(405, "method not allowed")
        path = request["path"]
        if path == "/time":
            return Answer(200, json.dumps({"iso": "2024-01-01T00:00:00.000Z", "epoch": 1704067200.0}))
        if path.startswith("/products/") and path.endswith("/ticker"):
            return Answer(200, json.dumps({"trade_id": 86326522, "price": "6268.48", "size": "0.00698254",
                                           "time": CREATED, "bid": "6265.15", "ask": "6267.71"}))
        return Answer(200, "[]")

    @staticmethod
    def place_order(order):
        for name in ("type", "side", "product_id"):
            if not isinstance(order.get(name), str) or not order[name]:
                return message(400, name + " is required")
        if order["type"] not in ("limit", "market") or order["side"] not in ("buy", "sell"):
            return message(400, "Invalid order type or side")
        if order["type"] == "limit":
            if "price" not in order or "size" not in order:
                return message(400, "price and size are required for limit orders")
        elif ("size" in order) == ("funds" in order):
            return message(400, "market orders need one of size or funds")
        for name in ("price", "size", "funds", "stop_price"):
            if name in order:
                try:
                    float(order[name])
                except (TypeError, ValueError):
                    return message(400, "Invalid " + name)
        answer = {"id": ORDER_ID, "product_id": order["product_id"], "side": order["side"], "type": order["type"],
                  "post_only": order.get("post_only") in (True, "true"), "created_at": CREATED, "fill_fees": "0",
                  "filled_size": "0", "executed_value": "0", "status": "pending", "settled": False}
        for name in ("price", "size", "funds", "time_in_force", "stp", "stop", "stop_price"):
            if name in order:
                answer[name] = order[name]
        return Answer(200, json.dumps(answer))


if __name__ == "__main__":
    CoinbaseFixture.main()
