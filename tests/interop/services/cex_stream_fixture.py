#!/usr/bin/python3
"""The CEX.IO WebSocket API ("/ws") on 127.0.0.1, written from the service's public
documentation (cex.io/websocket-api). Every message is a JSON object whose "e" names
the event or request; requests carry an "oid" that the answer repeats.

- on connect: {"e": "connected"};
- {"e": "auth", "auth": {"key", "signature", "timestamp"}}: timestamp an integer of
  Unix seconds within 20 s of the fixture's clock, signature the hex HMAC-SHA256 of
  str(timestamp) + key under the secret. Accepted: {"e": "auth", "data": {"ok": "ok"},
  "ok": "ok", "timestamp": now}; refused: "data": {"error": text}, "ok": "error";
- {"e": "pong"}: the answer to the service's {"e": "ping", "time": ms} (the test
  pushes those); recorded only, as is a client's own ping;
- {"e": "subscribe", "rooms": [...]}: "tickers" answers with a "tick", "pair-A-B" with
  an "md" order-book snapshot; {"e": "init-ohlcv", "i", "rooms"} with "ohlcv24";
- requests with "oid": "ticker" ("data": ["A", "B"]) is public; "get-balance",
  "place-order" ("data": {"pair": ["A", "B"], "amount": <number>, "price": "<decimal
  text>", "type": "buy"|"sell"}), "order-book-subscribe" and the other account requests
  need the sign-in first ("Please Login"). Answers are {"e", "data", "oid", "ok"} with
  "ok" "ok" or "error" and "data": {"error": text}. Amounts are read as decimals, not
  floats, so an answer repeats exactly the digits the client sent.
- a text that is not a JSON object: {"e": "error", "data": {"error": "Invalid JSON"},
  "ok": "error"}.

As a program (see ws_fixture.py for the kit's commands):
    cex_stream_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
"""
import decimal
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

DECIMAL = re.compile(r"^-?[0-9]+(\.[0-9]+)?$")
PUBLIC = {"ticker"}


def dumps(value):
    return json.dumps(value, separators=(",", ":"), default=str)


def is_pair(value):
    return isinstance(value, list) and len(value) == 2 and all(isinstance(s, str) and s for s in value)


def is_number(value):
    return isinstance(value, (int, decimal.Decimal)) and not isinstance(value, bool)


class CexStreamFixture(WsFixture):
    options = WsFixture.options + (("--api-key", {"default": "fixture-api-key"}),
                                   ("--api-secret", {"default": "fixture-api-secret"}))

    def __init__(self, api_key="fixture-api-key", api_secret="fixture-api-secret", **kwargs):
        super().__init__(**kwargs)
        self.api_key = api_key
        self.api_secret = api_secret
        self._auth = {}  # conn id -> signed in; loop thread only

    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if path.split("?")[0] not in ("/ws", "/ws/"):
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    async def on_open(self, ws, conn):
        self._auth[conn["id"]] = False
        await ws.send(dumps({"e": "connected"}))

    def check_auth(self, auth):
        if not isinstance(auth, dict):
            return "Invalid request"
        key, signature, timestamp = auth.get("key"), auth.get("signature"), auth.get("timestamp")
        if key != self.api_key:
            return "Invalid API key"
        if not isinstance(timestamp, int) or isinstance(timestamp, bool):
            return "Invalid timestamp"
        if abs(timestamp - int(time.time())) > 20:
            return "Timestamp is not in 20sec range"
        expected = hmac.new(self.api_secret.encode(), f"{timestamp}{key}".encode(), hashlib.sha256).hexdigest()
        if not isinstance(signature, str) or not hmac.compare_digest(signature, expected):
            return "Invalid signature"
        return ""

    def answer(self, request, conn):
        """(ok, data) for a numbered request."""
        e, data = request["e"], request.get("data")
        if e not in PUBLIC and not self._auth[conn["id"]]:
            return False, {"error": "Please Login"}
        if e == "ticker":
            if not is_pair(data):
                return False, {"error": "Invalid pair"}
            return True, {"timestamp": str(int(time.time())), "low": "290", "high": "296.41", "last": "295.4",
                          "volume": "10.13360590", "volume30d": "1113.6", "bid": 295.4, "ask": 295.52,
                          "pair": data}
        if e == "get-balance":
            return True, {"balance": {"BTC": "0.02000000", "USD": "10.00"},
                          "obalance": {"BTC": "0.00000000", "USD": "0.00"}, "time": int(time.time() * 1000)}
        if e == "place-order":
            if not isinstance(data, dict) or not is_pair(data.get("pair")):
                return False, {"error": "Invalid pair"}
            amount, price, side = data.get("amount"), data.get("price"), data.get("type")
            if not is_number(amount) or amount <= 0:
                return False, {"error": "Invalid amount"}
            if not isinstance(price, str) or not DECIMAL.match(price):
                return False, {"error": "Invalid price"}
            if side not in ("buy", "sell"):
                return False, {"error": "Invalid order type"}
            return True, {"complete": False, "id": "2412962284", "time": int(time.time() * 1000),
                          "pending": str(amount), "amount": str(amount), "type": side, "price": price}
        if e == "order-book-subscribe":
            if not isinstance(data, dict) or not is_pair(data.get("pair")):
                return False, {"error": "Invalid pair"}
            if not isinstance(data.get("subscribe"), bool) or not is_number(data.get("depth")):
                return False, {"error": "Invalid request"}
            return True, {"timestamp": int(time.time()), "bids": [["241.947", "155.91626"]],
                          "asks": [["241.9471", "0.5"]], "pair": ":".join(data["pair"]), "id": 67809}
        return False, {"error": f"Unknown request: {e}"}

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message, parse_float=decimal.Decimal)
        except ValueError:
            request = None
        if not isinstance(request, dict) or not isinstance(request.get("e"), str):
            await ws.send(dumps({"e": "error", "data": {"error": "Invalid JSON"}, "ok": "error"}))
            return
        e = request["e"]
        now = int(time.time())
        if e == "auth":
            refused = self.check_auth(request.get("auth"))
            self._auth[conn["id"]] = not refused
            data = {"error": refused} if refused else {"ok": "ok"}
            await ws.send(dumps({"e": "auth", "data": data, "ok": "error" if refused else "ok", "timestamp": now}))
        elif e in ("pong", "ping"):
            pass
        elif e == "subscribe" and isinstance(request.get("rooms"), list):
            for room in request["rooms"]:
                if room == "tickers":
                    await ws.send(dumps({"e": "tick", "data": {"symbol1": "BTC", "symbol2": "USD",
                                                               "price": "428.0123", "open24": "427.97",
                                                               "volume": "2.20370000"}}))
                elif isinstance(room, str) and room.startswith("pair-"):
                    await ws.send(dumps({"e": "md", "data": {"id": 67809, "pair": room[5:].replace("-", ":"),
                                                             "buy": [[241947, 155916260]],
                                                             "sell": [[241948, 50000000]],
                                                             "buy_total": 63221099, "sell_total": 112430}}))
        elif e == "init-ohlcv":
            rooms = request.get("rooms")
            pair = rooms[0][5:].replace("-", ":") if isinstance(rooms, list) and rooms else ""
            await ws.send(dumps({"e": "ohlcv24", "pair": pair,
                                 "data": ["415.5804", "418.94", "413.0568", "416.8241", 239567198169]}))
        elif "oid" in request:
            ok, data = self.answer(request, conn)
            await ws.send(dumps({"e": e, "data": data, "oid": request["oid"], "ok": "ok" if ok else "error"}))


if __name__ == "__main__":
    CexStreamFixture.main()
