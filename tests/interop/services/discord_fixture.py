#!/usr/bin/python3
"""The Discord fixture: the service's gateway (a WebSocket server of WsFixture,
wss://localhost:<port>) and its HTTP API (a RestFixture, https://localhost:<rest_port>/api)
in one process, so that both know the same tokens and sessions. Written from the
public documentation: "Gateway", "Gateway Events", "Opcodes and Status Codes",
"OAuth2" and "API Reference" (versions).

HTTP API (paths under /api, optionally /api/v<N>):
  GET  /gateway        {"url": "wss://localhost:<port>"}, no authentication
  GET  /gateway/bot    the same with "shards" and "session_start_limit"; needs
                       "Authorization: Bot <token>" with a bot token of the settings,
                       else 401 {"message": "401: Unauthorized", "code": 0}
  GET  /oauth2/authorize, POST /oauth2/token
                       the authorization server of tests/auth/oauth/oauthlib_server.py
                       (python3-oauthlib; client "app", PKCE), with the scope
                       "connections" besides its own
  anything else        the REST fixture's table (answer commands), else 404

Gateway (payloads {"op", "d", "s", "t"}; "s" and "t" null unless op is 0):
  connect    the query's "v" must be 6 to 10 (the documented versions that are not
             discontinued; 4012 otherwise) and "encoding" json (this fixture speaks
             nothing else: 4002); then Hello {"op": 10, "d": {"heartbeat_interval"}}
  any text   at most 4096 bytes, a JSON object (else 4002) with a known op (else 4001);
             a binary message: 4002
  op 1       "d" null or an integer (else 4001); answered by op 11 while acks are on;
             logged with the last sequence number the session was sent
  op 2       once per connection (4005), "d" with a string "token" and an object
             "properties" (4001); from version 8 on an integer "d"."intents" (4013);
             the token must be a bot token of the settings or an unexpired access
             token of the authorization server (4004). Starts a session: READY with
             "s" 1, "session_id" and "resume_gateway_url" "wss://127.0.0.1:<port>"
  op 6       "d" with "token", "session_id" (strings) and an integer "seq" (4001);
             on an identified connection 4005. An unknown or invalidated session or
             another token: op 9 false; a "seq" above the last one sent: 4007;
             otherwise the events after "seq" again, then RESUMED
  op 3, 4, 8 before an identify or resume 4003, then logged
A close from the client with 1000 or 1001 invalidates its session ("your session will
be invalidated"); any other code, or none, keeps it resumable.

Program options: [--tls] [--ca-dir D]. Commands (besides WsFixture's script, send,
close, drop, received, connections, clear, reset, info with "rest_port"):
  {"cmd": "rest_answer", ...}, {"cmd": "rest_requests", ...}
      the HTTP API's table and records: RestFixture's answer and requests
  {"cmd": "gateway", "heartbeat_interval": ms, "ack": true, "bot_tokens": [...]}
      settings (defaults 41250, true, ["bot-token"]); answers the settings
  {"cmd": "dispatch", "t": name, "d": {...}, "conn": id | "session": id}
      a dispatch with the session's next "s" to every identified connection (or the
      one given); for a session without an open connection it is kept for its
      resume. -> {"sent": [{"conn", "session", "s"}]}
  {"cmd": "invalid_session", "resumable": bool, "conn": id}
      op 9; false invalidates the session, and the connection may identify again
  {"cmd": "log", "wait": N, "kind": k, "timeout": 5}
      the gateway's records (kind "identify", "resume", "heartbeat", "refused",
      "payload") once N of that kind are there
  {"cmd": "sessions"} -> {"sessions": [{"id", "seq", "conn", "invalid", "bot"}]}
  {"cmd": "reset"} also forgets the sessions without an open connection
"""
import asyncio
import json
import os
import secrets
import sys
import threading
import urllib.parse
import websockets.exceptions

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "auth", "oauth"))
import fixture_control  # noqa: E402
import oauthlib_server  # noqa: E402
from rest_fixture import Answer, RestFixture  # noqa: E402
from ws_fixture import WsFixture  # noqa: E402

# Discord's OAuth 2 scope of the gateway's user sessions.
if "connections" not in oauthlib_server.SCOPES:
    oauthlib_server.SCOPES.append("connections")

VERSIONS = range(6, 11)
MAX_PAYLOAD_BYTES = 4096
KNOWN_OPS = {1, 2, 3, 4, 6, 8}
SESSION_OPS = {3, 4, 8}
DEFAULTS = {"heartbeat_interval": 41250, "ack": True, "bot_tokens": ["bot-token"]}
SESSION_START_LIMIT = {"total": 1000, "remaining": 999, "reset_after": 14400000, "max_concurrency": 1}


def payload(op, d=None, s=None, t=None):
    return json.dumps({"op": op, "d": d, "s": s, "t": t})


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class Session:
    def __init__(self, token, bot, version):
        self.id = secrets.token_hex(16)
        self.token = token
        self.bot = bot
        self.version = version
        self.seq = 0
        self.events = []  # (s, text), for replay on resume
        self.conn = None  # the open connection that carries it
        self.invalid = False

    def event(self, t, d):
        self.seq += 1
        text = payload(0, d, self.seq, t)
        self.events.append((self.seq, text))
        return text


class DiscordApi(RestFixture):
    """The HTTP API; answers what the gateway knows, the rest from the table."""

    def __init__(self, gateway, tls=False, ca_dir=None):
        super().__init__(tls, ca_dir)
        self.gateway = gateway

    def respond(self, request):
        path = request["path"]
        if not path.startswith("/api/"):
            return None
        parts = path[len("/api"):].split("/")
        if len(parts) > 1 and parts[1][:1] == "v" and parts[1][1:].isdigit():
            del parts[1]
        route = "/".join(parts)
        headers = {k: v for k, v in request["headers"]}
        uri = self.url(request["target"])
        if request["method"] == "GET" and route == "/gateway":
            return Answer(200, json.dumps({"url": self.gateway.gateway_url()}))
        if request["method"] == "GET" and route == "/gateway/bot":
            authorization = next((v for k, v in headers.items() if k.lower() == "authorization"), "")
            if not (authorization.startswith("Bot ") and self.gateway.is_bot_token(authorization[4:])):
                return Answer(401, json.dumps({"message": "401: Unauthorized", "code": 0}))
            return Answer(200, json.dumps({"url": self.gateway.gateway_url(), "shards": 1,
                                           "session_start_limit": SESSION_START_LIMIT}))
        if request["method"] == "GET" and route == "/oauth2/authorize":
            status, out_headers, body = oauthlib_server.authorize_response(uri, headers)
            return Answer(status, body or "", list((out_headers or {}).items()), content_type=None)
        if request["method"] == "POST" and route == "/oauth2/token":
            status, out_headers, body, _ = oauthlib_server.token_response(uri, request["body"].decode("utf-8"),
                                                                         headers)
            return Answer(status, body or "", list((out_headers or {}).items()), content_type=None)
        return None


class DiscordFixture(WsFixture):
    def __init__(self, tls=False, ca_dir=None, deflate=False, ping_interval=None):
        super().__init__(tls, ca_dir, deflate, ping_interval)
        self.api = DiscordApi(self, tls, ca_dir)
        self.log = fixture_control.Journal()
        self._settings_lock = threading.Lock()
        self._settings = dict(DEFAULTS)
        self._sessions = {}  # id -> Session, on the loop only
        self._states = {}  # connection id -> {"version", "session", "identified"}, on the loop only

    # ---- life ----
    def start(self):
        super().start()
        self.api.start()
        return self

    def stop(self):
        self.api.stop()
        super().stop()

    def info(self):
        return dict(super().info(), rest_port=self.api.port)

    def gateway_url(self):
        return f"{'wss' if self.tls else 'ws'}://localhost:{self.port}"

    def resume_url(self):
        return f"{'wss' if self.tls else 'ws'}://127.0.0.1:{self.port}"

    def settings(self):
        with self._settings_lock:
            return dict(self._settings)

    def is_bot_token(self, token):
        return token in self.settings()["bot_tokens"]

    # ---- the gateway (on the loop) ----
    async def refuse(self, ws, conn, code, why):
        self.log.add({"kind": "refused", "conn": conn["id"], "code": code, "why": why})
        await ws.close(code, why)

    async def on_open(self, ws, conn):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(conn["path"]).query)
        version = query.get("v", ["6"])[0]
        if not version.isdigit() or int(version) not in VERSIONS:
            return await self.refuse(ws, conn, 4012, "Invalid API version")
        if query.get("encoding", ["json"])[0] != "json":
            return await self.refuse(ws, conn, 4002, "Decode error")
        self._states[conn["id"]] = {"version": int(version), "session": None, "identified": False, "ws": ws}
        await ws.send(payload(10, {"heartbeat_interval": self.settings()["heartbeat_interval"]}))

    async def on_message(self, ws, conn, message):
        state = self._states.get(conn["id"])
        if state is None:
            return
        if not isinstance(message, str) or len(message.encode("utf-8")) > MAX_PAYLOAD_BYTES:
            return await self.refuse(ws, conn, 4002, "Decode error")
        try:
            document = json.loads(message)
        except ValueError:
            document = None
        if not isinstance(document, dict):
            return await self.refuse(ws, conn, 4002, "Decode error")
        op = document.get("op")
        if not is_int(op) or op not in KNOWN_OPS:
            return await self.refuse(ws, conn, 4001, "Unknown opcode")
        d = document.get("d")
        if op == 1:
            await self.heartbeat(ws, conn, state, d)
        elif op == 2:
            await self.identify(ws, conn, state, d)
        elif op == 6:
            await self.resume(ws, conn, state, d)
        elif not state["identified"]:
            await self.refuse(ws, conn, 4003, "Not authenticated")
        else:
            self.log.add({"kind": "payload", "conn": conn["id"], "op": op})

    async def heartbeat(self, ws, conn, state, d):
        if d is not None and not is_int(d):
            return await self.refuse(ws, conn, 4001, "Unknown opcode")
        session = state["session"]
        self.log.add({"kind": "heartbeat", "conn": conn["id"], "d": d,
                      "last_seq": session.seq if session and session.seq else None})
        if self.settings()["ack"]:
            await ws.send(payload(11))

    def token_kind(self, token):
        if self.is_bot_token(token):
            return "bot"
        if oauthlib_server.bearer_client(token):
            return "oauth"
        return None

    async def identify(self, ws, conn, state, d):
        if state["identified"]:
            return await self.refuse(ws, conn, 4005, "Already authenticated")
        if not isinstance(d, dict) or not isinstance(d.get("token"), str) or not isinstance(d.get("properties"), dict):
            return await self.refuse(ws, conn, 4001, "Unknown opcode")
        if state["version"] >= 8 and not is_int(d.get("intents")):
            return await self.refuse(ws, conn, 4013, "Invalid intent(s)")
        kind = self.token_kind(d["token"])
        self.log.add({"kind": "identify", "conn": conn["id"], "token_kind": kind, "intents": d.get("intents"),
                      "properties": d["properties"], "path": conn["path"]})
        if kind is None:
            return await self.refuse(ws, conn, 4004, "Authentication failed")
        session = Session(d["token"], kind == "bot", state["version"])
        self._sessions[session.id] = session
        self.bind(conn, state, session)
        user = {"id": "80351110224678912", "username": "fixture", "discriminator": "0", "bot": kind == "bot"}
        await ws.send(session.event("READY", {"v": state["version"], "user": user, "guilds": [],
                                              "session_id": session.id,
                                              "resume_gateway_url": self.resume_url(),
                                              "application": {"id": "80351110224678913", "flags": 0}}))

    def bind(self, conn, state, session):
        state["session"] = session
        state["identified"] = True
        session.conn = conn["id"]

    async def resume(self, ws, conn, state, d):
        if state["identified"]:
            return await self.refuse(ws, conn, 4005, "Already authenticated")
        if (not isinstance(d, dict) or not isinstance(d.get("token"), str) or
                not isinstance(d.get("session_id"), str) or not is_int(d.get("seq"))):
            return await self.refuse(ws, conn, 4001, "Unknown opcode")
        session = self._sessions.get(d["session_id"])
        record = {"kind": "resume", "conn": conn["id"], "session_id": d["session_id"], "seq": d["seq"],
                  "path": conn["path"], "host": dict(conn["headers"]).get("Host", "")}
        if session is None or session.invalid or session.token != d["token"]:
            self.log.add(dict(record, outcome="invalid"))
            state["session"] = None
            return await ws.send(payload(9, False))
        if d["seq"] > session.seq:
            self.log.add(dict(record, outcome="seq"))
            return await self.refuse(ws, conn, 4007, "Invalid seq")
        self.log.add(dict(record, outcome="resumed", replayed=session.seq - d["seq"]))
        self.bind(conn, state, session)
        for s, text in session.events:
            if s > d["seq"]:
                await ws.send(text)
        await ws.send(session.event("RESUMED", {}))

    async def _handler(self, ws, path=None):
        await super()._handler(ws, path)
        # The connection has ended: its session waits for a resume, unless the client
        # closed it with 1000 or 1001.
        conn_id = max((i for i, s in self._states.items() if s["ws"] is ws), default=None)
        state = self._states.pop(conn_id, None) if conn_id is not None else None
        session = state and state["session"]
        if session and session.conn == conn_id:
            session.conn = None
            if ws.close_code in (1000, 1001) and ws.close_rcvd is not None:
                session.invalid = True

    def open_states(self, conn=None):
        return [(i, s) for i, s in self._states.items() if conn is None or i == conn]

    # ---- commands ----
    def cmd_gateway(self, command):
        with self._settings_lock:
            for name in DEFAULTS:
                if name in command:
                    self._settings[name] = command[name]
            return dict(self._settings)

    def cmd_dispatch(self, command):
        # A connection the client has just closed may still be listed as open: the event
        # stays in the session for a resume, only its delivery there is skipped.
        async def send_unless_closed(ws, text):
            try:
                await ws.send(text)
            except websockets.exceptions.ConnectionClosed:
                pass

        async def go():
            sent = []
            if command.get("session"):
                session = self._sessions[command["session"]]
                text = session.event(command["t"], command.get("d", {}))
                targets = [(i, s) for i, s in self.open_states() if s["session"] is session and s["identified"]]
                for i, s in targets:
                    await send_unless_closed(s["ws"], text)
                sent.append({"conn": targets[0][0] if targets else None, "session": session.id, "s": session.seq})
                return sent
            for i, s in self.open_states(command.get("conn")):
                if s["identified"]:
                    session = s["session"]
                    await send_unless_closed(s["ws"], session.event(command["t"], command.get("d", {})))
                    sent.append({"conn": i, "session": session.id, "s": session.seq})
            return sent

        return {"sent": self._run(go())}

    def cmd_invalid_session(self, command):
        resumable = bool(command.get("resumable"))

        async def go():
            count = 0
            for i, s in self.open_states(command.get("conn")):
                if s["session"] is not None and not resumable:
                    s["session"].invalid = True
                    s["session"] = None
                s["identified"] = False
                await s["ws"].send(payload(9, resumable))
                count += 1
            return count

        return {"sent": self._run(go())}

    def cmd_log(self, command):
        kind = command.get("kind")
        wait = int(command.get("wait", 0))
        items = self.log.wait(lambda records: sum(1 for r in records if kind in (None, r["kind"])) >= wait,
                              float(command.get("timeout", 5)))
        return {"log": [r for r in items if kind in (None, r["kind"])]}

    def cmd_sessions(self, command):
        async def go():
            return [{"id": s.id, "seq": s.seq, "conn": s.conn, "invalid": s.invalid, "bot": s.bot}
                    for s in self._sessions.values()]

        return {"sessions": self._run(go())}

    def cmd_rest_answer(self, command):
        return self.api.cmd_answer(command)

    def cmd_rest_requests(self, command):
        return self.api.cmd_requests(command)

    def cmd_clear(self, command):
        self.api.cmd_clear(command)
        self.log.clear()
        return super().cmd_clear(command)

    def reset(self):
        super().reset()
        self.api.reset()
        self.log.clear()
        with self._settings_lock:
            self._settings = dict(DEFAULTS)

        async def forget():
            self._sessions = {i: s for i, s in self._sessions.items() if s.conn is not None}

        if self._loop:
            self._run(forget())


if __name__ == "__main__":
    DiscordFixture.main()
