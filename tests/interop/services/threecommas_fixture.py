#!/usr/bin/python3
"""The 3Commas service on 127.0.0.1 for one API key, written from the service's
public API documentation (the official API docs repository: "Signing a Request Using
HMAC SHA256", the account, market-data and smart-trade endpoints, and the websocket
stream pages): the WebSocket stream and the REST side in one process.

REST (https://localhost:<rest_port>/public/api/...):
  SIGNED endpoints must carry "APIKEY" (the fixture's key) and "Signature": hex
  HMAC-SHA256(secret, "uri?totalParams"), where uri is the path ("/public/api/...")
  and totalParams the query string followed by the body; a request with neither
  signs the uri alone. The signature is not case sensitive. A refusal is 401
  {"error": "signature_invalid" | "api_key_invalid_or_expired", "error_description"}.
  POST /public/api/v2/smart_trades needs a JSON object with "account_id", "pair" and
  "position" holding "type" and "units" ({"error": "record_invalid"} otherwise).
  Answers: {"endpoint": path} for accounts and market data, and a smart trade
  {"id": 1, ...} for the smart-trade endpoints. At start the fixture reproduces the
  documentation's published signatures (query string, raw JSON body, the deals
  stream), so its scheme is the documented one.

WebSocket (wss://localhost:<port>/websocket):
  every connection gets {"type": "welcome"} at once.
  {"identifier": <JSON text>, "command": "subscribe"}: the identifier's "channel"
  ("SmartTradesChannel" signs "/smart_trades", "DealsChannel" "/deals") and its
  "users"[0] "api_key" and "signature" (hex HMAC-SHA256(secret, path)) checked:
  {"identifier": <as sent>, "type": "confirm_subscription"} followed by one data
  message {"identifier": ..., "message": {...}}, else
  {"identifier": <as sent>, "type": "reject_subscription"}.
  "ping" command: {"type": "ping", "message": <Unix seconds>} to every connection.

As a program: threecommas_fixture.py [--tls] [--ca-dir D] [--api-key K]
[--api-secret S]; the info line adds "rest_port". Commands: the WsFixture's, and
    {"cmd": "rest_requests", ...} / {"cmd": "rest_answer", ...}   the REST side's
    {"cmd": "ping"}    the service's ping to every connection
"""
import hashlib
import hmac
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rest_fixture import Answer, RestFixture  # noqa: E402
from ws_fixture import WsFixture  # noqa: E402

API = "/public/api"
PUBLIC, SIGNED = "public", "signed"
ENDPOINTS = [
    ("GET", r"/ver1/ping", PUBLIC),
    ("GET", r"/ver1/time", PUBLIC),
    ("GET", r"/ver1/accounts", SIGNED),
    ("GET", r"/ver1/accounts/market_list", PUBLIC),
    ("GET", r"/ver1/accounts/market_pairs", PUBLIC),
    ("GET", r"/ver1/accounts/currency_rates_with_leverage_data", PUBLIC),
    ("GET", r"/ver1/accounts/currency_rates", PUBLIC),
    ("POST", r"/ver1/accounts/\d+/load_balances", SIGNED),
    ("POST", r"/ver1/accounts/\d+/account_table_data", SIGNED),
    ("GET", r"/ver1/accounts/\d+/leverage_data", SIGNED),
    ("GET", r"/ver1/accounts/\d+", SIGNED),
    ("GET", r"/v2/smart_trades", SIGNED),
    ("POST", r"/v2/smart_trades", SIGNED),
    ("GET", r"/v2/smart_trades/\d+", SIGNED),
    ("DELETE", r"/v2/smart_trades/\d+", SIGNED),
    ("POST", r"/v2/smart_trades/\d+/close_by_market", SIGNED),
]
_COMPILED = [(m, re.compile("^" + API + p + "$"), a) for m, p, a in ENDPOINTS]
CHANNELS = {"SmartTradesChannel": "/smart_trades", "DealsChannel": "/deals"}


def sign(secret, text):
    return hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def signed_text(target, body):
    """The documented "uri?totalParams" of a request."""
    uri, _, query = target.partition("?")
    params = query + body
    return uri + ("?" + params if params else "")


def check_published_examples():
    secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"
    examples = [
        (signed_text("/public/api/ver1/users/change_mode?mode=paper", ""),
         "bca8d8c10acfbe8e76c5335d3efbe0a550487170a8bb7aaea0a13efabab55316"),
        (signed_text("/public/api/ver1/users/change_mode", "mode=paper"),
         "bca8d8c10acfbe8e76c5335d3efbe0a550487170a8bb7aaea0a13efabab55316"),
        (signed_text("/public/api/ver1/users/change_mode", '{"mode": "paper"}'),
         "0475b407ba6f2388d213134e478b330f74073388a232737837f79018694ae373"),
        ("/deals", "92cbefb3a2f2a8e94479470c7b5eb7cce43037947461c665e9b7f8b05a81a936"),
    ]
    for text, expected in examples:
        if sign(secret, text) != expected:
            raise SystemExit("the documented 3Commas signature of " + text + " is not reproduced")


class ThreeCommasRestFixture(RestFixture):
    """The REST side; the checks belong to the service."""

    def __init__(self, service, tls=False, ca_dir=None):
        super().__init__(tls=tls, ca_dir=ca_dir)
        self.service = service

    def answer_for(self, request):
        with self._lock:
            for key in ((request["method"], request["path"]), ("*", request["path"])):
                if self._once.get(key):
                    return self._once[key].popleft()
        return self.service.rest(request)


class ThreeCommasFixture(WsFixture):
    options = WsFixture.options + (("--api-key", {"default": "3c-key"}), ("--api-secret", {"default": "3c-secret"}))
    on_connect = ['{"type":"welcome"}']

    def __init__(self, tls=False, ca_dir=None, deflate=False, ping_interval=None, api_key="3c-key",
                 api_secret="3c-secret"):
        super().__init__(tls=tls, ca_dir=ca_dir, deflate=deflate, ping_interval=ping_interval)
        check_published_examples()
        self.api_key, self.api_secret = api_key, api_secret
        self.rest_fixture = ThreeCommasRestFixture(self, tls=tls, ca_dir=ca_dir)

    # ---- life ----
    def start(self):
        super().start()
        self.rest_fixture.start()
        return self

    def stop(self):
        self.rest_fixture.stop()
        super().stop()

    def info(self):
        return dict(super().info(), rest_port=self.rest_fixture.port)

    def reset(self):
        super().reset()
        self.rest_fixture.reset()

    # ---- REST ----
    def rest(self, request):
        endpoint = next((e for e in _COMPILED if e[0] == request["method"] and e[1].match(request["path"])), None)
        if endpoint is None:
            return Answer(404, json.dumps({"error": "not_found", "error_description": "Not found"}))
        body = request["body"].decode("utf-8", "replace")
        if endpoint[2] == SIGNED:
            headers = {k.lower(): v for k, v in request["headers"]}
            if headers.get("apikey") != self.api_key:
                return Answer(401, json.dumps({"error": "api_key_invalid_or_expired",
                                               "error_description": "Unauthorized. Invalid or expired api key."}))
            expected = sign(self.api_secret, signed_text(request["target"], body))
            if not hmac.compare_digest(headers.get("signature", "").lower(), expected):
                return Answer(401, json.dumps({"error": "signature_invalid",
                                               "error_description": "Provided signature is invalid"}))
        if request["path"] == API + "/v2/smart_trades" and request["method"] == "POST":
            return self.create_smart_trade(body)
        if "/v2/smart_trades" in request["path"]:
            return Answer(200, json.dumps({"id": 1, "status": {"type": "created"}}))
        return Answer(200, json.dumps({"endpoint": request["path"]}))

    @staticmethod
    def create_smart_trade(body):
        try:
            trade = json.loads(body)
        except ValueError:
            trade = None
        position = trade.get("position") if isinstance(trade, dict) else None
        if not isinstance(trade, dict) or not isinstance(trade.get("account_id"), int) \
                or not isinstance(trade.get("pair"), str) or not isinstance(position, dict) \
                or "type" not in position or not isinstance(position.get("units"), dict):
            return Answer(422, json.dumps({"error": "record_invalid", "error_description": "Invalid parameters"}))
        return Answer(200, json.dumps({"id": 1, "pair": trade["pair"], "position": position}))

    # ---- WebSocket ----
    async def on_message(self, ws, conn, message):
        try:
            request = json.loads(message)
        except ValueError:
            return
        if not isinstance(request, dict) or request.get("command") != "subscribe":
            return
        identifier = request.get("identifier")
        accepted = False
        try:
            named = json.loads(identifier) if isinstance(identifier, str) else None
        except ValueError:
            named = None
        if isinstance(named, dict) and named.get("channel") in CHANNELS:
            users = named.get("users")
            user = users[0] if isinstance(users, list) and users and isinstance(users[0], dict) else {}
            expected = sign(self.api_secret, CHANNELS[named["channel"]])
            accepted = user.get("api_key") == self.api_key and \
                hmac.compare_digest(str(user.get("signature", "")).lower(), expected)
        kind = "confirm_subscription" if accepted else "reject_subscription"
        await ws.send(json.dumps({"identifier": identifier, "type": kind}))
        if accepted:
            await ws.send(json.dumps({"identifier": identifier, "message": {"id": 7, "status": "active"}}))

    # ---- control commands ----
    def cmd_rest_requests(self, command):
        return self.rest_fixture.cmd_requests(command)

    def cmd_rest_answer(self, command):
        return self.rest_fixture.cmd_answer(command)

    def cmd_ping(self, command):
        return {"sent": self.send([json.dumps({"type": "ping", "message": int(time.time())})])}


if __name__ == "__main__":
    ThreeCommasFixture.main()
