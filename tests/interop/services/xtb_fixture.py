#!/usr/bin/python3
"""The XTB trading API's WebSocket service on 127.0.0.1, written from the service's
public API documentation ("Connection", "login", "Available commands", "Available
streaming commands", "Error messages"): the command and the streaming connection on
one port.

- command paths "/real" and "/demo", streaming paths "/realStream" and "/demoStream";
  others are refused with 404;
- a command is {"command": name, "arguments": {...}}; every answer carries "status":
  {"status": true, "returnData": ...} or {"status": false, "errorCode", "errorDescr"};
- "login" with "arguments" {"userId", "password"}: the fixture's user and password
  answer {"status": true, "streamSessionId": "<id>"} (a new id for every login),
  anything else {"status": false, "errorCode": "BE005", "errorDescr":
  "userPasswordCheck: Invalid login or password"};
- before a login every other command is refused with "BE103" ("User is not logged");
  after it "ping" answers {"status": true}, "getVersion" {"status": true,
  "returnData": {"version": "2.5.0"}}, "getServerTime" the server's time, "logout"
  {"status": true}, and any other command {"status": true, "returnData":
  {"command": ..., "arguments": ...}} (the request's own arguments, for tests that
  check what arrived); a text that is no command gets "EX000" ("Invalid parameters");
- streaming: {"command": "get<Name>", "streamSessionId": <id of a login>, ...}
  answers with one push of the documented shape ("balance", "keepAlive", "news",
  "profit", "trade", "tradeStatus", "candle", "tickPrices"); "stop<Name>" and
  "ping" answer nothing; a wrong "streamSessionId" answers nothing either (the
  service keeps quiet), which a test sees in the record;
- hold: with the command {"cmd": "hold", "on": true} the opening handshake of every
  streaming connection waits until {"cmd": "hold", "on": false}, so a test can see
  that a client does not wait for a slow streaming connection.

As a program (see ws_fixture.py for the kit's commands):
    xtb_fixture.py [--tls] [--ca-dir D] [--user U] [--password P]
"""
import asyncio
import http
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import SignInFixture  # noqa: E402

COMMAND_PATHS = {"/real", "/demo"}
STREAM_PATHS = {"/realStream", "/demoStream"}
PUSHES = {
    "Balance": {"command": "balance", "data": {"balance": 995800269.43, "credit": 1000.00, "equity": 995985397.56,
                                               "margin": 572634.43, "marginFree": 995227635.00,
                                               "marginLevel": 173930.41}},
    "KeepAlive": {"command": "keepAlive", "data": {"timestamp": 1362944112000}},
    "News": {"command": "news", "data": {"body": "<html>...</html>", "key": "1f6da766abd29927aa854823f0105c23",
                                         "time": 1262944112000, "title": "Breaking trend"}},
    "Profits": {"command": "profit", "data": {"order": 7497776, "order2": 7497777, "position": 7497776,
                                              "profit": 7076.52}},
    "Trades": {"command": "trade", "data": {"symbol": "EURUSD", "order": 7497776, "cmd": 0, "state": "Modified",
                                            "type": 0, "volume": 0.1}},
    "TradeStatus": {"command": "tradeStatus", "data": {"customComment": "", "message": None, "order": 43,
                                                       "price": 1.392, "requestStatus": 3}},
    "Candles": {"command": "candle", "data": {"close": 4.1849, "ctm": 1378369375000, "high": 4.1854, "low": 4.1848,
                                              "open": 4.1848, "quoteId": 2, "symbol": "EURUSD", "vol": 0.0}},
    "TickPrices": {"command": "tickPrices", "data": {"ask": 4000.0, "bid": 4000.0, "level": 0, "symbol": "EURUSD",
                                                     "timestamp": 1272529161605}},
}


def refusal(code, text):
    return json.dumps({"status": False, "errorCode": code, "errorDescr": text})


class XtbFixture(SignInFixture):
    """The command and streaming connections of the XTB API."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self._logged = {}  # command conn id -> True; loop thread only
        self._sessions = set()  # every stream session id handed out; loop thread only
        self._next_session = 8469308861804289383
        self._release = None  # asyncio.Event on the loop; set: streaming handshakes go on

    def serve_options(self):
        async def route(path, headers):
            plain = path.split("?")[0]
            if plain in STREAM_PATHS:
                if self._release is None:
                    self._release = asyncio.Event()
                    self._release.set()
                await self._release.wait()
                return None
            if plain not in COMMAND_PATHS:
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": route}

    def cmd_hold(self, command):
        async def go():
            if self._release is None:
                self._release = asyncio.Event()
            if command.get("on"):
                self._release.clear()
            else:
                self._release.set()

        self._run(go())
        return {}

    def reset(self):
        super().reset()

        async def go():
            if self._release is not None:
                self._release.set()

        if getattr(self, "_loop", None) is not None:
            self._run(go())

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if conn["path"].split("?")[0] in STREAM_PATHS:
            await self.on_stream(ws, request)
        else:
            await self.on_command(ws, conn, request)

    async def on_command(self, ws, conn, request):
        if not isinstance(request, dict) or not isinstance(request.get("command"), str):
            await ws.send(refusal("EX000", "Invalid parameters"))
            return
        name, args = request["command"], request.get("arguments")
        if name == "login":
            if isinstance(args, dict) and args.get("userId") == self.user and args.get("password") == self.password:
                self._next_session += 1
                session = str(self._next_session)
                self._sessions.add(session)
                self._logged[conn["id"]] = True
                await ws.send(json.dumps({"status": True, "streamSessionId": session}))
            else:
                await ws.send(refusal("BE005", "userPasswordCheck: Invalid login or password"))
            return
        if not self._logged.get(conn["id"]):
            await ws.send(refusal("BE103", "User is not logged"))
        elif name in ("ping", "logout"):
            await ws.send(json.dumps({"status": True}))
        elif name == "getVersion":
            await ws.send(json.dumps({"status": True, "returnData": {"version": "2.5.0"}}))
        elif name == "getServerTime":
            now = int(time.time() * 1000)
            await ws.send(json.dumps({"status": True, "returnData": {
                "time": now, "timeString": time.strftime("%b %d, %Y, %I:%M:%S %p", time.gmtime(now / 1000))}}))
        else:
            await ws.send(json.dumps({"status": True, "returnData": {"command": name, "arguments": args}}))

    async def on_stream(self, ws, request):
        if not isinstance(request, dict) or request.get("streamSessionId") not in self._sessions:
            return
        name = request.get("command")
        if isinstance(name, str) and name.startswith("get") and name[3:] in PUSHES:
            push = dict(PUSHES[name[3:]])
            if "symbol" in request:
                push["data"] = dict(push["data"], symbol=request["symbol"])
            await ws.send(json.dumps(push))


if __name__ == "__main__":
    XtbFixture.main()
