#!/usr/bin/python3
"""The FTX REST service on 127.0.0.1, written from the service's archived public
API documentation ("Authentication", the markets, futures, account, subaccounts,
wallet, orders, conditional orders and fills endpoints). The service closed in
November 2022; this stand-in keeps its documented behaviour for the client.

What it checks, as the service did:
- every endpoint has a method; another method or an unknown path answers 404;
- private endpoints want FTX-KEY (the user's key), FTX-TS (milliseconds) and FTX-SIGN,
  the hex HMAC-SHA256 under the secret of ts + method + path (with "?" and the query,
  as sent) + body (as sent); the US service's names start with "FTXUS-" instead
  (one prefix for all lines of a request); a subaccount comes percent-encoded in
  FTX-SUBACCOUNT. A refusal is 401 {"success": false, "error": "Not logged in"}
  ("Not logged in: Invalid signature" for a wrong signature);
- a POST body, and a DELETE body when there is one, must be a JSON object
  (400 {"success": false, "error": "Invalid JSON"});
- sizes, prices and offsets of a body are JSON numbers, as the documentation types
  them (a market order's price may be null); a text is refused with 400.
At start it reproduces the documentation's two published signatures (a GET and a
POST) and refuses to run when its signing gives others.

Answers: {"success": true, "result": {"path": ..., "subaccount": ...}}; a test's own
answers (the kit's "answer" command) go before them, after the checks above.

As a program (see rest_fixture.py for the kit's commands):
    ftx_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
"""
import hashlib
import hmac
import json
import os
import re
import sys
from urllib.parse import unquote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rest_fixture import Answer, RestFixture  # noqa: E402

DOC_SECRET = "T4lPid48QtjNxjLUFOcUZghD7CUJ7sTVsfuvQZF2"
DOC_EXAMPLES = [
    ("1588591511721GET/api/markets", "dbc62ec300b2624c580611858d94f2332ac636bb86eccfa1167a7777c496ee6f"),
    ('1588591856950POST/api/orders{"market": "BTC-PERP", "side": "buy", "price": 8500, "size": 1, '
     '"type": "limit", "reduceOnly": false, "ioc": false, "postOnly": false, "clientId": null}',
     "c4fbabaf178658a59d7bbf57678d44c369382f3da29138f04cd46d3d582ba4ba"),
]

PUBLIC, SIGNED = "public", "signed"
NAME = r"[^?]+"
ENDPOINTS = [
    ("GET", r"/api/markets", PUBLIC),
    ("GET", rf"/api/markets/{NAME}/orderbook", PUBLIC),
    ("GET", rf"/api/markets/{NAME}/trades", PUBLIC),
    ("GET", rf"/api/markets/{NAME}/candles", PUBLIC),
    ("GET", rf"/api/markets/{NAME}", PUBLIC),
    ("GET", r"/api/futures", PUBLIC),
    ("GET", rf"/api/futures/{NAME}/stats", PUBLIC),
    ("GET", rf"/api/futures/{NAME}", PUBLIC),
    ("GET", r"/api/funding_rates", PUBLIC),
    ("GET", rf"/api/indexes/{NAME}/weights", PUBLIC),
    ("GET", rf"/api/indexes/{NAME}/candles", PUBLIC),
    ("GET", r"/api/expired_futures", PUBLIC),
    ("GET", r"/api/wallet/coins", PUBLIC),
    ("GET", r"/api/account", SIGNED),
    ("GET", r"/api/positions", SIGNED),
    ("POST", r"/api/account/leverage", SIGNED),
    ("GET", r"/api/subaccounts", SIGNED),
    ("POST", r"/api/subaccounts", SIGNED),
    ("DELETE", r"/api/subaccounts", SIGNED),
    ("POST", r"/api/subaccounts/update_name", SIGNED),
    ("GET", rf"/api/subaccounts/{NAME}/balances", SIGNED),
    ("POST", r"/api/subaccounts/transfer", SIGNED),
    ("GET", r"/api/wallet/balances", SIGNED),
    ("GET", r"/api/wallet/all_balances", SIGNED),
    ("GET", rf"/api/wallet/deposit_address/{NAME}", SIGNED),
    ("GET", r"/api/wallet/deposits", SIGNED),
    ("GET", r"/api/wallet/withdrawals", SIGNED),
    ("POST", r"/api/wallet/withdrawals", SIGNED),
    ("GET", r"/api/wallet/airdrops", SIGNED),
    ("GET", r"/api/wallet/withdrawal_fee", SIGNED),
    ("GET", r"/api/wallet/saved_addresses", SIGNED),
    ("POST", r"/api/wallet/saved_addresses", SIGNED),
    ("DELETE", r"/api/wallet/saved_addresses/\d+", SIGNED),
    ("GET", r"/api/orders", SIGNED),
    ("POST", r"/api/orders", SIGNED),
    ("DELETE", r"/api/orders", SIGNED),
    ("GET", r"/api/orders/history", SIGNED),
    ("GET", r"/api/orders/\d+", SIGNED),
    ("DELETE", r"/api/orders/\d+", SIGNED),
    ("POST", r"/api/orders/\d+/modify", SIGNED),
    ("GET", rf"/api/orders/by_client_id/{NAME}", SIGNED),
    ("DELETE", rf"/api/orders/by_client_id/{NAME}", SIGNED),
    ("POST", rf"/api/orders/by_client_id/{NAME}/modify", SIGNED),
    ("GET", r"/api/conditional_orders", SIGNED),
    ("POST", r"/api/conditional_orders", SIGNED),
    ("GET", r"/api/conditional_orders/history", SIGNED),
    ("GET", r"/api/conditional_orders/\d+/triggers", SIGNED),
    ("POST", r"/api/conditional_orders/\d+/modify", SIGNED),
    ("DELETE", r"/api/conditional_orders/\d+", SIGNED),
    ("GET", r"/api/fills", SIGNED),
]
# The body members the documentation types as numbers.
BODY_NUMBERS = ("size", "price", "triggerPrice", "orderPrice", "trailValue", "leverage")
_COMPILED = [(m, re.compile("^" + p + "$"), a) for m, p, a in ENDPOINTS]


def sign(secret, text):
    return hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def security_of(method, path):
    for m, pattern, security in _COMPILED:
        if m == method and pattern.match(path):
            return security
    return None


def refusal(status, error):
    return Answer(status, json.dumps({"success": False, "error": error}))


class FtxFixture(RestFixture):
    """The FTX REST service, checking keys and signatures."""

    options = (("--api-key", {"default": "fixture-api-key"}),
               ("--api-secret", {"default": "fixture-api-secret"}))

    def __init__(self, tls=False, ca_dir=None, api_key="fixture-api-key", api_secret="fixture-api-secret"):
        super().__init__(tls, ca_dir)
        for text, signature in DOC_EXAMPLES:
            if sign(DOC_SECRET, text) != signature:
                raise RuntimeError("the documentation's signing example does not reproduce")
        self.api_key = api_key
        self.api_secret = api_secret

    def refuse(self, request):
        headers = {k.lower(): v for k, v in request["headers"]}
        prefix = "ftxus-" if "ftxus-key" in headers else "ftx-"
        key = headers.get(prefix + "key", "")
        ts = headers.get(prefix + "ts", "")
        if key != self.api_key or not ts.isdigit():
            return refusal(401, "Not logged in")
        body = request["body"].decode("utf-8", "replace")
        if headers.get(prefix + "sign", "") != sign(self.api_secret, ts + request["method"] + request["target"] + body):
            return refusal(401, "Not logged in: Invalid signature")
        if request["method"] == "POST" or body:
            try:
                parsed = json.loads(body)
            except ValueError:
                parsed = None
            if not isinstance(parsed, dict):
                return refusal(400, "Invalid JSON")
            for name in BODY_NUMBERS:
                value = parsed.get(name)
                if name in parsed and value is not None and \
                        (isinstance(value, bool) or not isinstance(value, (int, float))):
                    return refusal(400, "Invalid parameter " + name)
        return None

    def _test_answer_set(self, request):
        with self._lock:
            return any(self._once.get(k) or k in self._table
                       for k in ((request["method"], request["path"]), ("*", request["path"])))

    def answer_for(self, request):
        security = security_of(request["method"], request["path"])
        if security == SIGNED:
            refused = self.refuse(request)
            if refused is not None:
                return refused
        if self._test_answer_set(request) or security is None:
            return super().answer_for(request)
        headers = {k.lower(): v for k, v in request["headers"]}
        sub = headers.get("ftx-subaccount", headers.get("ftxus-subaccount"))
        result = {"path": request["path"], "subaccount": unquote(sub) if sub is not None else None}
        return Answer(200, json.dumps({"success": True, "result": result}))


if __name__ == "__main__":
    FtxFixture.main()
