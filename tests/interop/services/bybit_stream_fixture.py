#!/usr/bin/python3
"""The Bybit WebSocket streams on 127.0.0.1, written from the service's public
documentation of its version 3 spot stream ("/spot/public/v3", "/spot/private/v3")
and its version 2 contract streams ("/realtime", "/realtime_public",
"/realtime_private"). The live service has retired both; the fixture keeps them.

- authentication: {"op": "auth", "args": [api_key, expires, signature]}, where
  expires is a Unix time in milliseconds still ahead of the fixture's clock and the
  signature the hex HMAC-SHA256 of "GET/realtime" + expires under the secret; an
  expired or wrong one is refused ("success": false) and the connection stays
  unauthenticated;
- subscriptions: {"req_id": id, "op": "subscribe"|"unsubscribe", "args": [topics]};
  private topics (order, stopOrder, outboundAccountInfo, ticketInfo, position,
  execution, stop_order, wallet) are refused before authentication and on a public
  path; the private paths "/spot/private/v3" and "/realtime_private" serve nothing
  else; public topics are only the documented ones of the path's market (spot:
  orderbook.40.S, trade.S, kline.<1m..1M>.S, tickers.S, bookticker.S; contracts:
  orderBookL2_25.S (25 levels), orderBook_200.100ms.S (200 levels, every 100 ms),
  trade.S, instrument_info.100ms.S, on "/realtime" also trade, insurance,
  klineV2.<1..M>.S and liquidation, on the USDT paths candle.<1..M>.S and
  liquidation.S); any other is refused ("success": false, "ret_msg":
  "error:handler not found,topic:<t>");
- ping: {"op": "ping"} answered with the service's pong;
- replies in each stream's form: the spot stream names the operation at the top
  ({"success":..., "ret_msg":..., "conn_id":..., "req_id":..., "op":...}), the
  contract streams echo the request ({"success":..., "ret_msg":..., "conn_id":...,
  "request": {"op":..., "args":...}});
- a subscribed public topic gets one push right away ({"topic": ..., "data": ...}).

As a program (see ws_fixture.py for the kit's commands):
    bybit_stream_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
and its own command:
    {"cmd": "push", "topic": t, "data": json text}  -> {"sent": connections subscribed to t}
"""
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

PATHS = {"/spot/public/v3": ("spot", False), "/spot/private/v3": ("spot", True), "/realtime": ("contract", True),
         "/realtime_public": ("contract", False), "/realtime_private": ("contract", True)}
_S = r"\.[A-Z0-9]+"
_FUTURES_INTERVAL = r"\.(1|3|5|15|30|60|120|240|360|720|D|W|M)"
_BOOKS = rf"orderBookL2_25{_S}|orderBook_200\.100ms{_S}|instrument_info\.100ms{_S}|trade{_S}"
PUBLIC_TOPICS = {
    "/spot/public/v3": rf"orderbook\.40{_S}|trade{_S}|kline\.(1m|3m|5m|15m|30m|1h|2h|4h|6h|12h|1d|1w|1M){_S}"
                       rf"|tickers{_S}|bookticker{_S}",
    "/realtime": rf"{_BOOKS}|trade|insurance|klineV2{_FUTURES_INTERVAL}{_S}|liquidation",
    "/realtime_public": rf"{_BOOKS}|candle{_FUTURES_INTERVAL}{_S}|liquidation{_S}",
}
# The private paths serve the account's topics only.
PUBLIC_TOPICS["/spot/private/v3"] = r"(?!)"
PUBLIC_TOPICS["/realtime_private"] = r"(?!)"
PRIVATE_TOPICS = {"order", "stopOrder", "outboundAccountInfo", "ticketInfo", "position", "execution", "stop_order",
                  "wallet"}


class BybitStreamFixture(WsFixture):
    """The Bybit spot and contract streams."""

    options = WsFixture.options + (("--api-key", {"default": "fixture-api-key"}),
                                   ("--api-secret", {"default": "fixture-api-secret"}))

    def __init__(self, api_key="fixture-api-key", api_secret="fixture-api-secret", **kwargs):
        super().__init__(**kwargs)
        self.api_key = api_key
        self.api_secret = api_secret
        self._state = {}  # conn id -> {"kind", "private", "auth", "topics"}; loop thread only

    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if path.split("?")[0] not in PATHS:
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    async def on_open(self, ws, conn):
        kind, private = PATHS[conn["path"].split("?")[0]]
        self._state[conn["id"]] = {"kind": kind, "private": private, "auth": False, "topics": [],
                                   "public": re.compile(f"^({PUBLIC_TOPICS[conn['path'].split('?')[0]]})$")}

    @staticmethod
    def reply(state, conn, request, success, msg):
        answer = {"success": success, "ret_msg": msg, "conn_id": f"conn-{conn['id']}"}
        if state["kind"] == "spot":
            if "req_id" in request:
                answer["req_id"] = request["req_id"]
            answer["op"] = request.get("op")
        else:
            answer["request"] = {"op": request.get("op"), "args": request.get("args")}
        return json.dumps(answer, separators=(",", ":"))

    def check_auth(self, args):
        if not isinstance(args, list) or len(args) != 3:
            return "error:params invalid"
        key, expires, signature = args
        if key != self.api_key:
            return "error:api_key invalid"
        if not isinstance(expires, int) or isinstance(expires, bool):
            return "error:expires invalid"
        if expires <= int(time.time() * 1000):
            return "error:auth expired"
        expected = hmac.new(self.api_secret.encode(), f"GET/realtime{expires}".encode(), hashlib.sha256).hexdigest()
        if signature != expected:
            return "error:signature verification failed"
        return ""

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        state = self._state[conn["id"]]
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            await ws.send(json.dumps({"success": False, "ret_msg": "error:request invalid"}))
            return
        op, args = request.get("op"), request.get("args")
        if op == "ping":
            if state["kind"] == "spot":
                await ws.send(json.dumps({"op": "pong", "args": [str(int(time.time() * 1000))]}))
            else:
                await ws.send(self.reply(state, conn, request, True, "pong"))
        elif op == "auth":
            refused = self.check_auth(args)
            state["auth"] = not refused
            await ws.send(self.reply(state, conn, request, not refused, refused))
        elif op in ("subscribe", "unsubscribe") and isinstance(args, list):
            unknown = [t for t in args if t not in PRIVATE_TOPICS and not (isinstance(t, str) and state["public"].match(t))]
            if unknown:
                await ws.send(self.reply(state, conn, request, False, f"error:handler not found,topic:{unknown[0]}"))
                return
            private = [t for t in args if t in PRIVATE_TOPICS]
            if private and not (state["private"] and state["auth"]):
                await ws.send(self.reply(state, conn, request, False, "error:not authorized"))
                return
            if op == "subscribe":
                state["topics"] += [t for t in args if t not in state["topics"]]
            else:
                state["topics"] = [t for t in state["topics"] if t not in args]
            await ws.send(self.reply(state, conn, request, True, op if state["kind"] == "spot" else ""))
            if op == "subscribe":
                for topic in args:
                    if topic not in PRIVATE_TOPICS:
                        await ws.send(json.dumps({"topic": topic, "ts": 1700000000000, "data": {"t": topic}},
                                                 separators=(",", ":")))
        else:
            await ws.send(json.dumps({"success": False, "ret_msg": f"error:unknown op {op}",
                                      "conn_id": f"conn-{conn['id']}"}))

    # ---- acting (control thread) ----
    def cmd_push(self, command):
        async def go():
            sent = 0
            for conn_id, ws in list(self._sockets.items()):
                state = self._state.get(conn_id)
                if state and command["topic"] in state["topics"]:
                    await ws.send('{"topic":"%s","data":%s}' % (command["topic"], command["data"]))
                    sent += 1
            return sent

        return {"sent": self._run(go())}


if __name__ == "__main__":
    BybitStreamFixture.main()
