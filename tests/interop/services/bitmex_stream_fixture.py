#!/usr/bin/python3
"""The BitMEX realtime stream ("/realtime") on 127.0.0.1, written from the service's
public documentation (www.bitmex.com/app/wsAPI).

- on connect: the welcome {"info": "Welcome to the BitMEX Realtime API.", ...};
- the text "ping" is answered with the text "pong";
- {"op": "subscribe"|"unsubscribe", "args": ["<table>[:<symbol>]", ...]}: one answer
  per argument, {"success": true, "subscribe": arg, "request": {...}}; then, for a
  subscription, the table's "partial" push {"table": ..., "action": "partial",
  "data": [...]}. An unknown table: {"status": 400, "error": "Unknown table: t",
  "meta": {}, "request": {...}}; an account table before authentication: status 401;
- {"op": "authKeyExpires", "args": [api_key, expires, signature]}: expires a Unix time
  in seconds still ahead of the fixture's clock, the signature the hex HMAC-SHA256 of
  "GET/realtime" + expires under the secret. Accepted: {"success": true, "request":
  {...}}; refused: status 401 with "error".

As a program (see ws_fixture.py for the kit's commands):
    bitmex_stream_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
"""
import hashlib
import hmac
import http
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import WsFixture  # noqa: E402

PUBLIC = {"announcement", "chat", "connected", "funding", "instrument", "insurance", "liquidation", "orderBookL2_25",
          "orderBookL2", "orderBook10", "publicNotifications", "quote", "quoteBin1m", "quoteBin5m", "quoteBin1h",
          "quoteBin1d", "settlement", "trade", "tradeBin1m", "tradeBin5m", "tradeBin1h", "tradeBin1d"}
PRIVATE = {"affiliate", "execution", "order", "margin", "position", "privateNotifications", "transact", "wallet"}

WELCOME = {"info": "Welcome to the BitMEX Realtime API.", "version": "2.0.0",
           "timestamp": "2024-01-01T00:00:00.000Z", "docs": "https://www.bitmex.com/app/wsAPI",
           "limit": {"remaining": 39}}


def dumps(value):
    return json.dumps(value, separators=(",", ":"))


class BitmexStreamFixture(WsFixture):
    options = WsFixture.options + (("--api-key", {"default": "fixture-api-key"}),
                                   ("--api-secret", {"default": "fixture-api-secret"}))

    def __init__(self, api_key="fixture-api-key", api_secret="fixture-api-secret", **kwargs):
        super().__init__(**kwargs)
        self.api_key = api_key
        self.api_secret = api_secret
        self._auth = {}  # conn id -> authenticated; loop thread only

    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if path.split("?")[0] != "/realtime":
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    async def on_open(self, ws, conn):
        self._auth[conn["id"]] = False
        await ws.send(dumps(WELCOME))

    def check_auth(self, args):
        if not isinstance(args, list) or len(args) != 3:
            return "Invalid arguments to authKeyExpires."
        key, expires, signature = args
        if key != self.api_key:
            return "Invalid API Key."
        if not isinstance(expires, int) or isinstance(expires, bool):
            return "expires must be a number."
        if expires <= int(time.time()):
            return "This request has expired - `expires` is in the past."
        expected = hmac.new(self.api_secret.encode(), f"GET/realtime{expires}".encode(), hashlib.sha256).hexdigest()
        if not isinstance(signature, str) or not hmac.compare_digest(signature, expected):
            return "Signature not valid."
        return ""

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        if message == "ping":
            await ws.send("pong")
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            await ws.send(dumps({"status": 400, "error": "Unrecognized request.", "meta": {}, "request": message}))
            return
        op, args = request.get("op"), request.get("args")
        if op == "authKeyExpires":
            refused = self.check_auth(args)
            self._auth[conn["id"]] = not refused
            if refused:
                await ws.send(dumps({"status": 401, "error": refused, "meta": {}, "request": request}))
            else:
                await ws.send(dumps({"success": True, "request": request}))
        elif op in ("subscribe", "unsubscribe") and isinstance(args, list):
            for arg in args:
                table = str(arg).split(":")[0]
                if table not in PUBLIC and table not in PRIVATE:
                    await ws.send(dumps({"status": 400, "error": f"Unknown table: {table}", "meta": {},
                                         "request": request}))
                    continue
                if table in PRIVATE and not self._auth[conn["id"]]:
                    await ws.send(dumps({"status": 401, "error": "User requested an account-locked subscription "
                                         "but no authorization was provided.", "meta": {}, "request": request}))
                    continue
                await ws.send(dumps({"success": True, op: arg, "request": request}))
                if op == "subscribe":
                    symbol = str(arg).split(":")[1] if ":" in str(arg) else "XBTUSD"
                    await ws.send(dumps({"table": table, "action": "partial", "keys": [], "types": {},
                                         "foreignKeys": {}, "attributes": {}, "filter": {"symbol": symbol},
                                         "data": [{"symbol": symbol, "timestamp": "2024-01-01T00:00:00.000Z"}]}))
        else:
            await ws.send(dumps({"status": 400, "error": f"Unknown op: {op}", "meta": {}, "request": request}))


if __name__ == "__main__":
    BitmexStreamFixture.main()
