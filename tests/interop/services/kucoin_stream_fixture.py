#!/usr/bin/python3
"""The KuCoin streaming service on 127.0.0.1, written from the service's public
WebSocket documentation: its REST side hands out connection tokens (the KuCoin REST
fixture, kucoin_fixture.py, whose token answers name this fixture's WebSocket
endpoint), and the WebSocket side serves the connections made with them.

WebSocket (wss://localhost:<port>/endpoint?token=<token>[&connectId=<id>]):
  a token the REST side never issued, or one used before, gets
  {"id", "type": "error", "code": 401, "data": "token is invalid"} and close 4001;
  otherwise {"id": <connectId or a generated id>, "type": "welcome"} (held back while
  the "hold_welcome" command says so; "welcome" sends it).
  Client messages (JSON objects) before the welcome are refused with
  {"type": "error", "code": 400, "data": "the connection is not ready"}; after it:
    {"id", "type": "ping"}        -> {"id", "type": "pong", "timestamp"}
    {"id", "type": "subscribe" | "unsubscribe", "topic", "privateChannel",
     "response"}                  -> {"id", "type": "ack"} when "response" is true;
        a private topic or privateChannel true on a public token, or a topic of no
        documented channel, -> {"id", "type": "error", "code": 401 | 404, "data"}.
        A subscription to a public topic is followed by one
        {"type": "message", "topic", "subject": "trade.ticker", "data": {...}}.
  A message that is not such an object gets {"type": "error", "code": 400}.

As a program: kucoin_stream_fixture.py [--tls] [--ca-dir D] [--api-key K]
[--api-secret S] [--passphrase P]; the info line adds "rest_port". Commands: the
WsFixture's, and
    {"cmd": "rest_requests", ...} / {"cmd": "rest_answer", ...} / {"cmd": "rest_clock", "ms": M}
        the REST side's "requests", "answer" and "clock"
    {"cmd": "bullet", "ping_interval": N, "servers": false, "endpoint": U}
        the token answers' instance server (endpoint: this side's by default)
    {"cmd": "tokens"}                -> {"tokens": [{"token", "private"}]}
    {"cmd": "hold_welcome", "hold": true}   new connections wait for "welcome"
    {"cmd": "welcome"}               welcomes every open connection still waiting
    {"cmd": "sessions"}              -> {"sessions": [{"conn", "token", "welcomed", "topics"}]}
"""
import json
import os
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kucoin_fixture import KucoinFixture  # noqa: E402
from ws_fixture import WsFixture  # noqa: E402

# The documented topics, by the path before ":" (private ones may have no ":").
PUBLIC_TOPICS = {"/market/ticker", "/market/snapshot", "/market/level2", "/spotMarket/level2Depth5",
                 "/spotMarket/level2Depth50", "/market/candles", "/market/match", "/indicator/index",
                 "/indicator/markPrice", "/margin/fundingBook", "/contractMarket/tickerV2",
                 "/contractMarket/ticker", "/contractMarket/level2", "/contractMarket/execution",
                 "/contractMarket/level2Depth5", "/contractMarket/level2Depth50", "/contract/instrument",
                 "/contract/announcement", "/contractMarket/snapshot"}
PRIVATE_TOPICS = {"/spotMarket/tradeOrders", "/account/balance", "/margin/position", "/margin/loan",
                  "/spotMarket/advancedOrders", "/contractMarket/tradeOrders", "/contractMarket/advancedOrders",
                  "/contractAccount/wallet", "/contract/position"}


class KucoinStreamFixture(WsFixture):
    options = WsFixture.options + KucoinFixture.options

    def __init__(self, tls=False, ca_dir=None, deflate=False, ping_interval=None, api_key="kc-key",
                 api_secret="kc-secret", passphrase="kc-pass"):
        super().__init__(tls=tls, ca_dir=ca_dir, deflate=deflate, ping_interval=ping_interval)
        self.rest = KucoinFixture(tls=tls, ca_dir=ca_dir, api_key=api_key, api_secret=api_secret,
                                  passphrase=passphrase)
        self._state = threading.Lock()
        self._sessions = {}  # conn id -> {"token", "private", "welcomed", "topics", "ws", "connect_id"}
        self._used = set()
        self._hold = False

    # ---- life ----
    def start(self):
        super().start()
        self.rest.start()
        self.rest.cmd_bullet({"endpoint": self.url("/endpoint")})
        return self

    def stop(self):
        self.rest.stop()
        super().stop()

    def info(self):
        return dict(super().info(), rest_port=self.rest.port)

    def reset(self):
        super().reset()
        self.rest.reset()
        self.rest.cmd_bullet({"endpoint": self.url("/endpoint")})
        with self._state:
            self._sessions.clear()
            self._used.clear()
            self._hold = False

    # ---- serving ----
    async def on_open(self, ws, conn):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(ws.path).query)
        token = (query.get("token") or [""])[0]
        connect_id = (query.get("connectId") or ["c" + str(conn["id"])])[0]
        issued = self.rest.issued(token)
        with self._state:
            fresh = issued is not None and token not in self._used
            if fresh:
                self._used.add(token)
                self._sessions[conn["id"]] = {"token": token, "private": issued["private"], "welcomed": False,
                                              "topics": [], "ws": ws, "connect_id": connect_id}
            hold = self._hold
        if not fresh:
            await ws.send(json.dumps({"id": connect_id, "type": "error", "code": 401, "data": "token is invalid"}))
            await ws.close(4001, "token is invalid")
            return
        if not hold:
            await self._welcome(conn["id"])

    async def _welcome(self, conn_id):
        with self._state:
            session = self._sessions.get(conn_id)
            if not session or session["welcomed"]:
                return
            session["welcomed"] = True
        await session["ws"].send(json.dumps({"id": session["connect_id"], "type": "welcome"}))

    async def on_message(self, ws, conn, message):
        with self._state:
            session = self._sessions.get(conn["id"])
        if session is None:
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if not isinstance(request, dict) or not isinstance(request.get("type"), str):
            await ws.send(json.dumps({"type": "error", "code": 400, "data": "invalid message"}))
            return
        mid = request.get("id")
        if not session["welcomed"]:
            await ws.send(json.dumps({"id": mid, "type": "error", "code": 400, "data": "the connection is not ready"}))
            return
        kind = request["type"]
        if kind == "ping":
            await ws.send(json.dumps({"id": mid, "type": "pong", "timestamp": int(time.time() * 1000)}))
        elif kind in ("subscribe", "unsubscribe"):
            await self._topic(ws, session, request)
        else:
            await ws.send(json.dumps({"id": mid, "type": "error", "code": 400, "data": "unknown type"}))

    async def _topic(self, ws, session, request):
        mid, topic = request.get("id"), request.get("topic")
        if not isinstance(mid, str) or not isinstance(topic, str) \
                or not isinstance(request.get("privateChannel"), bool) or not isinstance(request.get("response"), bool):
            await ws.send(json.dumps({"id": mid, "type": "error", "code": 400, "data": "invalid request"}))
            return
        path = topic.split(":", 1)[0]
        private = path in PRIVATE_TOPICS
        if not private and (path not in PUBLIC_TOPICS or ":" not in topic):
            await ws.send(json.dumps({"id": mid, "type": "error", "code": 404, "data": "topic " + topic + " is not found"}))
            return
        if (private or request["privateChannel"]) and not session["private"]:
            await ws.send(json.dumps({"id": mid, "type": "error", "code": 401, "data": "private topics need a private token"}))
            return
        with self._state:
            if request["type"] == "subscribe":
                session["topics"].append(topic)
            elif topic in session["topics"]:
                session["topics"].remove(topic)
        if request["response"]:
            await ws.send(json.dumps({"id": mid, "type": "ack"}))
        if request["type"] == "subscribe" and not private:
            await ws.send(json.dumps({"type": "message", "topic": topic, "subject": "trade.ticker",
                                      "data": {"sequence": "1", "price": "30000.1", "size": "0.5"}}))

    # ---- control commands ----
    def cmd_rest_requests(self, command):
        return self.rest.cmd_requests(command)

    def cmd_rest_answer(self, command):
        return self.rest.cmd_answer(command)

    def cmd_rest_clock(self, command):
        return self.rest.cmd_clock(command)

    def cmd_bullet(self, command):
        return self.rest.cmd_bullet(command)

    def cmd_tokens(self, command):
        return self.rest.cmd_tokens(command)

    def cmd_hold_welcome(self, command):
        with self._state:
            self._hold = bool(command.get("hold", True))
        return {}

    def cmd_welcome(self, command):
        with self._state:
            waiting = [i for i, s in self._sessions.items() if not s["welcomed"]]

        async def go():
            for i in waiting:
                await self._welcome(i)

        self._run(go())
        return {"welcomed": len(waiting)}

    def cmd_sessions(self, command):
        with self._state:
            return {"sessions": [{"conn": i, "token": s["token"], "welcomed": s["welcomed"], "topics": list(s["topics"])}
                                 for i, s in self._sessions.items()]}


if __name__ == "__main__":
    KucoinStreamFixture.main()
