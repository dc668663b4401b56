#!/usr/bin/python3
"""The FTX WebSocket stream on 127.0.0.1 ("/ws"), written from the service's archived
public documentation ("Websocket API"). The service closed in November 2022; this
stand-in keeps its documented behaviour for the client.

- login: {"op": "login", "args": {"key": k, "sign": s, "time": t[, "subaccount": n]}},
  t a number of milliseconds, s the hex HMAC-SHA256 of str(t) + "websocket_login"
  under the secret; a wrong key or signature answers
  {"type": "error", "code": 400, "msg": "Invalid login credentials"}; a good one
  answers nothing (as the service did) and opens the private channels;
- subscriptions: {"op": "subscribe"|"unsubscribe", "channel": c[, "market": m]
  [, "grouping": g]}; the market channels (ticker, trades, orderbook,
  orderbookGrouped) want a market, orderbookGrouped a number "grouping"; fills and
  orders want a login ({"type": "error", "code": 400, "msg": "Not logged in"});
  answered {"type": "subscribed"|"unsubscribed", "channel": c, "market": m}, a
  subscription followed by one {"channel": c, "market": m, "type": "partial",
  "data": {...}};
- {"op": "ping"} answered {"type": "pong"}; anything else
  {"type": "error", "code": 400, "msg": "Invalid op"}.

As a program (see ws_fixture.py for the kit's commands):
    ftx_stream_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
"""
import hashlib
import hmac
import http
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import WsFixture  # noqa: E402

MARKET_CHANNELS = {"ticker", "trades", "orderbook", "orderbookGrouped"}
PRIVATE_CHANNELS = {"fills", "orders"}
CHANNELS = MARKET_CHANNELS | PRIVATE_CHANNELS | {"markets"}


def error(msg):
    return json.dumps({"type": "error", "code": 400, "msg": msg})


class FtxStreamFixture(WsFixture):
    """The FTX stream, checking the login's signature."""

    options = WsFixture.options + (("--api-key", {"default": "fixture-api-key"}),
                                   ("--api-secret", {"default": "fixture-api-secret"}))

    def __init__(self, api_key="fixture-api-key", api_secret="fixture-api-secret", **kwargs):
        super().__init__(**kwargs)
        self.api_key = api_key
        self.api_secret = api_secret
        self._logged_in = set()  # conn ids; loop thread only

    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if path.split("?")[0] != "/ws":
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    def login_ok(self, args):
        if not isinstance(args, dict) or args.get("key") != self.api_key:
            return False
        t = args.get("time")
        if not isinstance(t, int) or isinstance(t, bool):
            return False
        expected = hmac.new(self.api_secret.encode(), f"{t}websocket_login".encode(), hashlib.sha256).hexdigest()
        return args.get("sign") == expected

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            await ws.send(error("Invalid JSON"))
            return
        op = request.get("op")
        if op == "ping":
            await ws.send(json.dumps({"type": "pong"}))
        elif op == "login":
            if self.login_ok(request.get("args")):
                self._logged_in.add(conn["id"])
            else:
                await ws.send(error("Invalid login credentials"))
        elif op in ("subscribe", "unsubscribe"):
            channel, market = request.get("channel"), request.get("market")
            if channel not in CHANNELS:
                await ws.send(error("Invalid channel"))
            elif channel in MARKET_CHANNELS and not isinstance(market, str):
                await ws.send(error("Missing market"))
            elif channel == "orderbookGrouped" and op == "subscribe" and not isinstance(request.get("grouping"), int):
                await ws.send(error("Missing grouping"))
            elif channel in PRIVATE_CHANNELS and conn["id"] not in self._logged_in:
                await ws.send(error("Not logged in"))
            else:
                answer = {"type": op + "d", "channel": channel}
                if market is not None:
                    answer["market"] = market
                await ws.send(json.dumps(answer))
                if op == "subscribe":
                    await ws.send(json.dumps({"channel": channel, "market": market, "type": "partial",
                                              "data": {"time": 1700000000.0}}))
        else:
            await ws.send(error("Invalid op"))


if __name__ == "__main__":
    FtxStreamFixture.main()
