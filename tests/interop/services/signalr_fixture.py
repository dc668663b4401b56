#!/usr/bin/python3
"""A classic (pre-Core) SignalR hub on 127.0.0.1, plain or TLS, written from the
protocol's public description: its WebSockets transport with the HTTP requests
around it, hub invocations and their results, hub messages, keep-alive, groups and
reconnect. It is checked with the official jQuery client (test_signalr_fixture.py).

One port serves every request; the hub's routes sit under any prefix ending in
"/signalr/" (the clients here use "/signalr/"):
  GET  .../negotiate?clientProtocol=V        the connection: token, id, time-outs
  WS   .../connect?transport=webSockets&clientProtocol=V&connectionToken=T
       &connectionData=D&tid=N               the init frame {"C":..,"S":1,"M":[]} first
  WS   .../reconnect?...&messageId=C&groupsToken=G
                                             the frames after C again, the groups of G
  GET  .../start?transport=webSockets&...    {"Response":"started"}
  GET  .../ping                              {"Response":"pong"}
  POST .../abort?transport=webSockets&...    the connection ends and is forgotten
A request naming an unknown token is answered 400. The negotiated version is the
highest the hub knows (1.2, 1.3, 1.4, 1.5, 2.0, 2.1) not above the client's.

Frames the hub sends: "{}" every keep-alive period (10 s, KeepAliveTimeout 20 s as a
real hub's defaults); results {"I":"<id>","R":value} ({"I":"<id>"} for no value),
errors {"I":"<id>","E":text} ("H":true for a hub error), "S" with the hub state
when the invocation carried one; hub messages {"C":id,"M":[{"H":hub,"M":method,
"A":[...]}]} with "G" when the groups changed. Message ids are "d-<connection>,<n>"
with n counting the frames of the connection; a reconnect replays the frames after n.

Hub "chat": Add(a, b) -> a + b; Echo(x) -> x; Fail(text) -> hub error text;
Send(text) -> addMessage(text) to every connection of the hub; JoinGroup(g) and
LeaveGroup(g); SendToGroup(g, text) -> addMessage(text) to the group; State() -> the
invocation's state, with "n" counted up. Unknown hubs and methods answer the hub's
"could not be resolved" errors. A service fixture adds hubs by overriding
invoke_hub().

Recorded ("hub_requests"): every request of the hub's routes: "verb", "method",
"path" with query, "query" (first value of each name, decoded), "headers" as pairs,
"cookie"; the WebSocket connections and messages as ws_fixture.py records them.

Commands beside ws_fixture.py's (whose "send", "drop", "close" reach every open
WebSocket):
  {"cmd": "hub_config", "keepalive": S (for connections made afterwards),
   "keepalive_mute": true (no keep-alive frames while set), "try_websockets":
   true|false|null (left out), "start_answer": text, "set_cookie": text|"",
   "disconnect_timeout": S, "protocol_max": "2.1", "require_query": {name: value}
   (every request of the hub's routes must carry these query values, as an
   application in front of its hub checks its own parameters; else 401)}
  {"cmd": "hub_push", "hub": "chat", "method": "addMessage", "args": [...],
   "frame": {...} (extra members)}   to every connection of the hub, open or not (a
      connection that is away gets it on reconnect); -> {"connections": n}
  {"cmd": "hub_requests", "wait": N, "verb": "connect", "timeout": 5}
      -> {"requests": [...]} (of that verb when given)
"""
import asyncio
import base64
import http
import json
import os
import re
import secrets
import sys
import threading
import urllib.parse

from websockets.datastructures import Headers
from websockets.exceptions import InvalidMessage
from websockets.legacy.http import read_headers, read_line
from websockets.legacy.server import WebSocketServerProtocol

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_control  # noqa: E402
from ws_fixture import WsFixture  # noqa: E402

VERSIONS = ["1.2", "1.3", "1.4", "1.5", "2.0", "2.1"]
BACKLOG = 1000
MAX_BODY_BYTES = 1024 * 1024
_ROUTE = re.compile(r"^(?P<prefix>.*/)signalr/(?P<verb>[A-Za-z]+)$")


class HubError(Exception):
    """A hub method failed; hub=True marks a hub error the method raised on purpose."""

    def __init__(self, text, hub=False):
        super().__init__(text)
        self.text = text
        self.hub = hub


def _version_key(text):
    major, minor = text.split(".")
    return int(major), int(minor)


def resolve_version(client, highest="2.1"):
    """The highest version the hub knows that is not above the client's; None for a
    text that is no version."""
    try:
        wanted = _version_key(client)
    except (ValueError, AttributeError):
        return None
    known = [v for v in VERSIONS if _version_key(v) <= _version_key(highest)]
    fitting = [v for v in known if _version_key(v) <= wanted]
    return fitting[-1] if fitting else known[0]


class Connection:
    """One negotiated connection: it outlives its WebSockets until aborted."""

    def __init__(self, number, token):
        self.number = number
        self.id = f"{number:08x}-0000-4000-8000-{secrets.token_hex(6)}"
        self.token = token
        self.hubs = set()
        self.groups = set()
        self.groups_changed = False
        self.sent = 0          # message frames made so far
        self.backlog = []      # (n, text) of the last frames, for a reconnect
        self.ws = None
        self.keepalive_task = None

    def message_id(self, n=None):
        return f"d-{self.number:x},{self.sent if n is None else n}"


def groups_token(groups):
    return base64.b64encode(json.dumps(sorted(groups)).encode()).decode() if groups else ""


def groups_of(token):
    try:
        return set(json.loads(base64.b64decode(token)))
    except (ValueError, TypeError):
        return set()


class _Protocol(WebSocketServerProtocol):
    """websockets reads only GET requests; the hub's abort is a POST."""

    fixture = None

    async def read_http_request(self):
        try:
            line = await read_line(self.reader)
            method, raw_path, _ = line.split(b" ", 2)
            headers = await read_headers(self.reader)
            length = int(headers.get("Content-Length", "0") or "0")
            self.request_body = await self.reader.readexactly(min(length, MAX_BODY_BYTES)) if length > 0 else b""
        except Exception as exc:
            raise InvalidMessage("did not receive a valid HTTP request") from exc
        self.request_method = method.decode("ascii", "surrogateescape")
        self.path = raw_path.decode("ascii", "surrogateescape")
        self.request_headers = headers
        return self.path, headers

    async def process_request(self, path, request_headers):
        return await self.fixture.route(self, path, request_headers)


class SignalRFixture(WsFixture):
    options = WsFixture.options + (
        ("--keepalive", {"type": float, "default": 10.0, "help": "seconds between keep-alive frames (0: none)"}),)

    def __init__(self, tls=False, ca_dir=None, deflate=False, ping_interval=None, keepalive=10.0):
        super().__init__(tls=tls, ca_dir=ca_dir, deflate=deflate, ping_interval=ping_interval)
        self.default_keepalive = keepalive
        self.hub_requests = fixture_control.Journal()
        self._state_lock = threading.Lock()
        self._reset_hub()

    def _reset_hub(self):
        with self._state_lock:
            self.config = {"keepalive": self.default_keepalive, "try_websockets": True, "start_answer": None,
                           "set_cookie": "SRAffinity=" + secrets.token_hex(8) + "; Path=/; HttpOnly",
                           "disconnect_timeout": 30.0, "protocol_max": "2.1",
                           "keepalive_mute": False, "require_query": {}}
            self.by_token = {}
            self.numbers = 0

    def serve_options(self):
        return {"create_protocol": type("HubProtocol", (_Protocol,), {"fixture": self})}

    # ---- HTTP side (on the loop) ----
    def _record(self, protocol, verb, path, headers):
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(path).query, keep_blank_values=True))
        record = {"verb": verb, "method": getattr(protocol, "request_method", "GET"), "path": path, "query": query,
                  "headers": [[k, v] for k, v in headers.raw_items()], "cookie": headers.get("Cookie", "")}
        self.hub_requests.add(record)
        return record

    @staticmethod
    def _answer(status, body, extra=()):
        headers = Headers([("Content-Type", "application/json; charset=UTF-8"), ("Cache-Control", "no-cache")])
        for name, value in extra:
            headers[name] = value
        return http.HTTPStatus(status), headers, body.encode() if isinstance(body, str) else body

    def _connection(self, query):
        with self._state_lock:
            return self.by_token.get(query.get("connectionToken", ""))

    async def route(self, protocol, path, headers):
        match = _ROUTE.match(urllib.parse.urlsplit(path).path)
        if not match:
            return self._answer(404, '{"error":"no hub route"}')
        verb = match.group("verb").lower()
        record = self._record(protocol, verb, path, headers)
        query = record["query"]
        with self._state_lock:
            required = dict(self.config["require_query"])
        if any(query.get(name) != value for name, value in required.items()):
            return self._answer(401, '{"error":"unauthorized"}')
        if verb == "negotiate":
            return self._negotiate(match.group("prefix"), query)
        if verb == "ping":
            return self._answer(200, '{"Response":"pong"}')
        connection = self._connection(query)
        if connection is None or query.get("transport") != "webSockets":
            return self._answer(400, '{"error":"The connection id is in the incorrect format."}')
        if verb in ("connect", "reconnect"):
            if headers.get("Upgrade", "").lower() != "websocket":
                return self._answer(400, '{"error":"not a WebSocket request"}')
            return None  # the upgrade goes on; on_open takes the connection
        if verb == "start":
            with self._state_lock:
                answer = self.config["start_answer"]
            return self._answer(200, answer if answer is not None else '{"Response":"started"}')
        if verb == "abort" and record["method"] == "POST":
            with self._state_lock:
                self.by_token.pop(connection.token, None)
            if connection.ws is not None:
                await connection.ws.close(1000, "")
            return self._answer(200, "")
        return self._answer(404, '{"error":"no hub route"}')

    def _negotiate(self, prefix, query):
        with self._state_lock:
            version = resolve_version(query.get("clientProtocol"), self.config["protocol_max"])
            if version is None:
                return self._answer(400, '{"error":"Protocol error: clientProtocol missing or malformed."}')
            self.numbers += 1
            # Tokens are Base64 with "+" and "/" in them, as real hubs' protected tokens are.
            token = base64.b64encode(b"\xfb\xef\xbe\xff\xff\xff" + secrets.token_bytes(30)).decode()
            connection = Connection(self.numbers, token)
            self.by_token[token] = connection
            keepalive = self.config["keepalive"]
            answer = {"Url": prefix + "signalr", "ConnectionToken": token, "ConnectionId": connection.id,
                      "KeepAliveTimeout": 2 * keepalive if keepalive else None,
                      "DisconnectTimeout": self.config["disconnect_timeout"], "ConnectionTimeout": 110.0}
            if self.config["try_websockets"] is not None:
                answer["TryWebSockets"] = self.config["try_websockets"]
            answer.update({"ProtocolVersion": version, "TransportConnectTimeout": 5.0, "LongPollDelay": 0.0})
            cookie = self.config["set_cookie"]
        return self._answer(200, json.dumps(answer), [("Set-Cookie", cookie)] if cookie else [])

    # ---- WebSocket side (on the loop) ----
    async def on_open(self, ws, conn):
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(ws.path).query, keep_blank_values=True))
        verb = _ROUTE.match(urllib.parse.urlsplit(ws.path).path).group("verb").lower()
        connection = self._connection(query)
        if connection is None:
            await ws.close(1011, "unknown connection")
            return
        if connection.ws is not None and connection.ws is not ws:
            await connection.ws.close(1000, "replaced")
        connection.ws = ws
        conn["connection"] = connection.number
        try:
            data = json.loads(query.get("connectionData") or "[]")
            connection.hubs = {str(h.get("name", h.get("Name", ""))).lower() for h in data if isinstance(h, dict)}
        except ValueError:
            connection.hubs = set()
        if verb == "connect":
            await ws.send(json.dumps({"C": connection.message_id(), "S": 1, "M": []}))
        else:
            connection.groups = groups_of(query.get("groupsToken", ""))
            after = query.get("messageId", "")
            try:
                n = int(after.rsplit(",", 1)[1])
            except (IndexError, ValueError):
                n = connection.sent
            for number, text in list(connection.backlog):
                if number > n:
                    await ws.send(text)
        with self._state_lock:
            keepalive = self.config["keepalive"]
        if keepalive:
            connection.keepalive_task = asyncio.ensure_future(self._keep_alive(ws, keepalive))

    async def _keep_alive(self, ws, seconds):
        try:
            while ws.open:
                await asyncio.sleep(seconds)
                with self._state_lock:
                    mute = self.config["keepalive_mute"]
                if not mute:
                    await ws.send("{}")
        except Exception:  # the socket went; so does its keep-alive
            pass

    async def _handler(self, ws, path=None):
        try:
            await super()._handler(ws, path)
        finally:
            for connection in list(self.by_token.values()):
                if connection.ws is ws:
                    connection.ws = None
                    if connection.keepalive_task:
                        connection.keepalive_task.cancel()

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        connection = next((c for c in list(self.by_token.values()) if c.ws is ws), None)
        try:
            invocation = json.loads(message)
        except ValueError:
            return
        if connection is None or not isinstance(invocation, dict) or "I" not in invocation:
            return
        answer = {"I": str(invocation["I"])}
        state = invocation.get("S")
        try:
            hub = str(invocation.get("H", "")).lower()
            method = str(invocation.get("M", "")).lower()
            args = invocation.get("A", [])
            if not isinstance(args, list):
                raise HubError("Hub method arguments must be an array.")
            value, state = await self.invoke_hub(connection, hub, method, args, state)
            if value is not None:
                answer["R"] = value
        except HubError as e:
            answer["E"] = e.text
            if e.hub:
                answer["H"] = True
        if state:
            answer["S"] = state
        await ws.send(json.dumps(answer))
        if connection.groups_changed:
            connection.groups_changed = False
            await self._push(connection, {"M": []}, with_groups=True)

    async def invoke_hub(self, connection, hub, method, args, state):
        """(value, state) of one invocation; raises HubError. Hubs: "chat"."""
        if hub != "chat":
            raise HubError(f"'{hub}' Hub could not be resolved.")

        def arg(i):
            if i >= len(args):
                raise HubError(f"'{method}' method could not be resolved.")
            return args[i]

        if method == "add":
            return arg(0) + arg(1), state
        if method == "echo":
            return arg(0), state
        if method == "fail":
            raise HubError(str(arg(0)), hub=True)
        if method == "send":
            await self.broadcast(lambda c: hub in c.hubs, hub, "addMessage", [arg(0)])
            return None, state
        if method in ("joingroup", "leavegroup"):
            before = set(connection.groups)
            (connection.groups.add if method == "joingroup" else connection.groups.discard)(str(arg(0)))
            connection.groups_changed = connection.groups != before
            return None, state
        if method == "sendtogroup":
            group = str(arg(0))
            await self.broadcast(lambda c: group in c.groups, hub, "addMessage", [arg(1)])
            return None, state
        if method == "state":
            state = dict(state or {})
            state["n"] = int(state.get("n", 0)) + 1
            return state, state
        raise HubError(f"'{method}' method could not be resolved.")

    async def _push(self, connection, members, with_groups=False):
        """Sends a message frame to the connection (kept for a reconnect, sent when its
        WebSocket is open); with_groups adds the groups token."""
        connection.sent += 1
        frame = {"C": connection.message_id()}
        if with_groups:
            frame["G"] = groups_token(connection.groups)
        frame.update(members)
        text = json.dumps(frame)
        connection.backlog.append((connection.sent, text))
        del connection.backlog[:-BACKLOG]
        if connection.ws is not None and connection.ws.open:
            try:
                await connection.ws.send(text)
            except Exception:  # it went meanwhile; the backlog has the frame
                pass

    async def broadcast(self, which, hub, method, args, extra=None):
        """A hub message to every connection for which which(connection) holds."""
        with self._state_lock:
            targets = [c for c in self.by_token.values() if which(c)]
        for c in targets:
            await self._push(c, {"M": [{"H": hub, "M": method, "A": args}], **(extra or {})})
        return len(targets)

    # ---- control ----
    def stop(self):
        if self._loop:
            async def quiet():
                for connection in list(self.by_token.values()):
                    if connection.keepalive_task:
                        connection.keepalive_task.cancel()

            self._run(quiet())
        super().stop()

    def reset(self):
        super().reset()
        self.hub_requests.clear()
        self._reset_hub()

    def cmd_hub_config(self, command):
        with self._state_lock:
            for key in ("keepalive", "keepalive_mute", "start_answer", "set_cookie", "disconnect_timeout",
                        "protocol_max", "require_query"):
                if key in command:
                    self.config[key] = command[key]
            if "try_websockets" in command:
                self.config["try_websockets"] = command["try_websockets"]
        return {}

    def cmd_hub_push(self, command):
        hub = str(command.get("hub", "chat")).lower()
        extra = command.get("frame") or {}
        count = self._run(self.broadcast(lambda c: hub in c.hubs, command.get("hub", "chat"),
                                         command.get("method", "addMessage"), command.get("args", []), extra))
        return {"connections": count}

    def cmd_hub_requests(self, command):
        verb = command.get("verb")

        def chosen(items):
            return [r for r in items if verb is None or r["verb"] == verb]

        items = self.hub_requests.wait(lambda items: len(chosen(items)) >= int(command.get("wait", 0)),
                                       float(command.get("timeout", 5)))
        return {"requests": chosen(items)}


if __name__ == "__main__":
    SignalRFixture.main()
