#!/usr/bin/python3
"""The OKX WebSocket service, fifth API generation, on 127.0.0.1, written from the
service's public API documentation ("WebSocket": connect, login, subscribe,
unsubscribe, "Place order", "Cancel order", "Amend order", the public and private
channels, and the keep-alive).

- paths "/ws/v5/public", "/ws/v5/private" and "/ws/v5/business" (a query such as
  "?brokerId=9999" is accepted); others are refused with 404;
- the candle channels (every channel name holding "candle") and "orders-algo" are
  served only on the business path (the service's note on its URL change, and ccxt
  pro's OKX URL choice), and the business path serves nothing else; asked on the
  wrong path: {"event": "error", "code": "60018", "msg": "Wrong URL or channel:...",
  ...};
- the text "ping" is answered "pong";
- login: {"op": "login", "args": [{"apiKey", "passphrase", "timestamp", "sign"}]}:
  the key and pass phrase must be the fixture's, the timestamp Unix seconds within
  30 s of the fixture's clock, the sign the Base64 HMAC-SHA256 under the secret of
  timestamp + "GET" + "/users/self/verify"; answered
  {"event": "login", "code": "0", "msg": "", "connId": ...}, or
  {"event": "error", "code": "60009", "msg": "Login failed.", "connId": ...}
  ("60024" for a wrong pass phrase, "60004" for a stale timestamp);
- subscribe and unsubscribe: {"op", "args": [{"channel", ...}]}: each argument
  answered {"event": "subscribe"|"unsubscribe", "arg": {...}, "connId": ...} as the
  service does; private channels (account, positions, balance_and_position, orders,
  orders-algo, algo-advance, liquidation-warning, account-greeks, rfqs, quotes,
  struc-block-trades, grid-*) only on the private path after a login
  ({"event": "error", "code": "60011", "msg": "Please log in", ...}); a
  subscription is followed by one push {"arg": {...}, "data": [...]};
- orders: {"id", "op": "order"|"cancel-order"|"amend-order", "args": [{...}]} on the
  private path after a login, with "instId" and, for an order, "tdMode", "side",
  "ordType" and a decimal "sz" (and "px" for a limit order), for a cancel or amend
  "ordId" or "clOrdId": answered {"id", "op", "code": "0", "msg": "", "data":
  [{"ordId": "312269865356374016", "clOrdId", "tag": "", "sCode": "0", "sMsg": ""}]},
  or with "code": "1" and the reason in "sMsg";
- anything else: {"event": "error", "code": "60012", "msg": "Invalid request: ..."}.

As a program (see ws_fixture.py for the kit's commands):
    okx_stream_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S] [--passphrase P]
"""
import base64
import hashlib
import hmac
import http
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import WsFixture  # noqa: E402

PATHS = {"/ws/v5/public": "public", "/ws/v5/private": "private", "/ws/v5/business": "business"}
PRIVATE = {"account", "positions", "balance_and_position", "orders", "orders-algo", "algo-advance",
           "liquidation-warning", "account-greeks", "rfqs", "quotes", "struc-block-trades", "grid-orders-spot",
           "grid-orders-contract", "grid-positions", "grid-sub-orders"}
def business_channel(channel):
    return "candle" in channel or channel == "orders-algo"


DECIMAL = re.compile(r"^-?\d+(\.\d+)?$")


def sign(secret, text):
    return base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()


class OkxStreamFixture(WsFixture):
    """The OKX public and private streams, checking the login's signature."""

    options = WsFixture.options + (("--api-key", {"default": "fixture-api-key"}),
                                   ("--api-secret", {"default": "fixture-api-secret"}),
                                   ("--passphrase", {"default": "fixture-passphrase"}))

    def __init__(self, api_key="fixture-api-key", api_secret="fixture-api-secret", passphrase="fixture-passphrase",
                 **kwargs):
        super().__init__(**kwargs)
        self.api_key = api_key
        self.api_secret = api_secret
        self.passphrase = passphrase
        self._state = {}  # conn id -> {"private", "login"}; loop thread only

    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if path.split("?")[0] not in PATHS:
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    async def on_open(self, ws, conn):
        kind = PATHS[conn["path"].split("?")[0]]
        self._state[conn["id"]] = {"kind": kind, "private": kind != "public", "login": False}

    def login_refusal(self, args):
        if not isinstance(args, list) or len(args) != 1 or not isinstance(args[0], dict):
            return "60012", "Invalid request"
        a = args[0]
        if a.get("apiKey") != self.api_key:
            return "60005", "Invalid OK-ACCESS-KEY"
        if a.get("passphrase") != self.passphrase:
            return "60024", "Wrong passphrase"
        ts = a.get("timestamp")
        if not isinstance(ts, str) or not ts.isdigit() or abs(int(ts) - time.time()) > 30:
            return "60004", "Invalid timestamp"
        if a.get("sign") != sign(self.api_secret, ts + "GET/users/self/verify"):
            return "60009", "Login failed."
        return None

    @staticmethod
    def order_refusal(op, a):
        if not isinstance(a, dict) or not isinstance(a.get("instId"), str) or not a["instId"]:
            return "instId is required"
        if op == "order":
            if a.get("tdMode") not in ("isolated", "cross", "cash") or a.get("side") not in ("buy", "sell"):
                return "Parameter tdMode or side error"
            if not isinstance(a.get("sz"), str) or not DECIMAL.match(a["sz"]):
                return "Parameter sz error"
            if a.get("ordType") in ("limit", "post_only", "fok", "ioc") and not DECIMAL.match(str(a.get("px", ""))):
                return "Parameter px error"
        elif "ordId" not in a and "clOrdId" not in a:
            return "Either parameter ordId or clOrdId is required"
        return None

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        if message == "ping":
            await ws.send("pong")
            return
        state = self._state[conn["id"]]
        conn_id = f"conn-{conn['id']}"
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            await ws.send(json.dumps({"event": "error", "code": "60012", "msg": "Invalid request: " + message,
                                      "connId": conn_id}))
            return
        op, args = request.get("op"), request.get("args")
        if op == "login":
            refused = self.login_refusal(args)
            state["login"] = refused is None
            if refused:
                await ws.send(json.dumps({"event": "error", "code": refused[0], "msg": refused[1],
                                          "connId": conn_id}))
            else:
                await ws.send(json.dumps({"event": "login", "code": "0", "msg": "", "connId": conn_id}))
        elif op in ("subscribe", "unsubscribe") and isinstance(args, list):
            for arg in args:
                channel = arg.get("channel") if isinstance(arg, dict) else None
                if not isinstance(channel, str):
                    await ws.send(json.dumps({"event": "error", "code": "60012",
                                              "msg": "Invalid request: " + message, "connId": conn_id}))
                elif business_channel(channel) != (state["kind"] == "business"):
                    inst = arg.get("instId", "")
                    await ws.send(json.dumps({"event": "error", "code": "60018",
                                              "msg": f"Wrong URL or channel:{channel},instId:{inst} doesn't exist. "
                                                     "Please use the correct URL, channel and parameters referring "
                                                     "to API document.", "connId": conn_id}))
                elif channel in PRIVATE and not (state["private"] and state["login"]):
                    await ws.send(json.dumps({"event": "error", "code": "60011", "msg": "Please log in",
                                              "connId": conn_id}))
                else:
                    await ws.send(json.dumps({"event": op, "arg": arg, "connId": conn_id}))
                    if op == "subscribe":
                        await ws.send(json.dumps({"arg": arg, "data": [{"ts": "1700000000000"}]}))
        elif op in ("order", "cancel-order", "amend-order") and isinstance(args, list) and args:
            rid = request.get("id", "")
            a = args[0]
            if not (state["kind"] == "private" and state["login"]):
                refused = "Please log in"
            else:
                refused = self.order_refusal(op, a)
            cl = a.get("clOrdId", "") if isinstance(a, dict) else ""
            entry = {"ordId": "" if refused else "312269865356374016", "clOrdId": cl, "tag": "",
                     "sCode": "51000" if refused else "0", "sMsg": refused or ""}
            await ws.send(json.dumps({"id": rid, "op": op, "code": "1" if refused else "0",
                                      "msg": "" if not refused else "Operation failed.", "data": [entry]}))
        else:
            await ws.send(json.dumps({"event": "error", "code": "60012", "msg": "Invalid request: " + message,
                                      "connId": conn_id}))


if __name__ == "__main__":
    OkxStreamFixture.main()
