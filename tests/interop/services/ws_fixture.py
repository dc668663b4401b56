#!/usr/bin/python3
"""The base of the streaming service fixtures: a WebSocket server of Debian's
python3-websockets (10.4) on 127.0.0.1, plain (ws://) or TLS (wss://, the test CA's
localhost certificate), that plays a service from a script and records what each
client sent.

Recorded: every connection ("id" from 1, "path" with its query as requested,
"headers" as name/value pairs, "open", and once closed "close_code" and
"close_reason" as the client sent them, 1006 when the link went without a close
frame) and every message received ("conn", "type" "text" or "binary", "data").

Script:
  on_connect  messages sent to every new connection, in order
  rules       for each text message received, the first rule that matches answers:
              {"equals": text} | {"match": substring} | {"regex": pattern} |
              {"json": {member: value, ...}} (the message is a JSON object holding
              these members with these values; nested objects compare as subsets),
              with "reply": [messages], and optionally "close": code with "reason",
              "drop": true (the TCP link goes without a close frame), "once": true
              (the rule is used once)
A message is a text, {"text": ...}, {"binary_b64": ...} or {"binary": text} (its
UTF-8 bytes). In reply texts "{{name}}" becomes the JSON text of the member `name`
of the received JSON object (so {"id":{{id}}} echoes a request id); in pushed texts
"{{n}}" becomes the message's index (0, 1, ...) and "{{conn}}" the connection id.

A service fixture subclasses WsFixture and sets `on_connect` and `rules`, or
overrides on_open(ws, conn) and on_message(ws, conn, message) for service logic (both
coroutines; ws.send sends), or serve_options() for sub-protocols or compression.

In a Python test:
    with WsFixture(tls=True) as f:
        f.set_script(on_connect=['{"event":"hello"}'], rules=[{"json": {"op": "ping"}, "reply": ['{"op":"pong"}']}])
        ... connect to f.url("/ws") trusting tls_material.client_context()
        f.received(wait=1)      # what the client sent
        f.send(['{"seq":{{n}}}'], count=100)
        f.close(4001, "bye")

As a program (the C++ tests start it this way, see tests/common/ServiceFixtures.h):
    ws_fixture.py [--tls] [--ca-dir D] [--deflate] [--ping-interval S]
prints {"port": ..., "tls": ..., "ca": ...} and then answers control commands, one
JSON line each (see fixture_control.py):
    {"cmd": "script", "on_connect": [...], "rules": [...]}   replaces what is given
    {"cmd": "send", "messages": [...], "count": 1, "conn": id}  to one or every open
        connection; answers once written: {"sent": messages written}
    {"cmd": "close", "code": 1000, "reason": "", "conn": id}   waits for the close
        handshake (at most 5 s)
    {"cmd": "drop", "conn": id}                               no close frame
    {"cmd": "received", "wait": N, "timeout": 5, "clear": false}  -> {"messages": [...]}
    {"cmd": "connections", "wait": N, "closed": M, "timeout": 5}  -> {"connections": [...]}
        wait until N connections were made and M of them are closed
    {"cmd": "clear"}    forgets the messages received
    {"cmd": "reset"}    the class's script again; forgets messages and closed connections
"""
import asyncio
import base64
import json
import os
import re
import sys
import threading

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_control  # noqa: E402
import tls_material  # noqa: E402

MAX_MESSAGE_BYTES = 64 * 1024 * 1024
CLOSE_SECONDS = 5
_PLACEHOLDER = re.compile(r"\{\{(\w+)\}\}")


def fill(text, values):
    """text with each {{name}} whose name is in values replaced by that value."""
    return _PLACEHOLDER.sub(lambda m: str(values[m.group(1)]) if m.group(1) in values else m.group(0), text)


def _subset(expected, actual):
    if isinstance(expected, dict):
        return isinstance(actual, dict) and all(k in actual and _subset(v, actual[k]) for k, v in expected.items())
    return expected == actual


def matches(rule, text, document):
    if "equals" in rule:
        return text == rule["equals"]
    if "match" in rule:
        return rule["match"] in text
    if "regex" in rule:
        return re.search(rule["regex"], text) is not None
    if "json" in rule:
        return isinstance(document, dict) and _subset(rule["json"], document)
    return False


def frame(message, values):
    """The str (text frame) or bytes (binary frame) for a scripted message."""
    if isinstance(message, dict):
        if "binary_b64" in message:
            return base64.b64decode(message["binary_b64"])
        if "binary" in message:
            return message["binary"].encode("utf-8")
        message = message["text"]
    if isinstance(message, (bytes, bytearray)):
        return bytes(message)
    return fill(message, values)


class WsFixture(fixture_control.ControlledFixture):
    on_connect = []
    rules = []
    options = (("--deflate", {"action": "store_true", "help": "accept permessage-deflate"}),
               ("--ping-interval", {"type": float, "default": None, "help": "seconds between pings of ours"}))

    def __init__(self, tls=False, ca_dir=None, deflate=False, ping_interval=None):
        self.tls = tls
        self.material = tls_material.ensure(ca_dir) if tls else None
        self.deflate = deflate
        self.ping_interval = ping_interval
        self.messages = fixture_control.Journal()
        self.connections = fixture_control.Journal()
        self._script_lock = threading.Lock()
        self._on_connect = list(self.on_connect)
        self._rules = [dict(r) for r in self.rules]
        self._sockets = {}  # id -> open protocol object, touched on the loop only
        self._next_id = 0
        self._loop = None
        self._server = None
        self._thread = None

    # ---- life ----
    def serve_options(self):
        """Further keyword arguments of websockets.serve (subprotocols, ...)."""
        return {}

    def start(self):
        self._loop = asyncio.new_event_loop()
        started = threading.Event()

        def run():
            asyncio.set_event_loop(self._loop)
            context = tls_material.server_context(self.material) if self.tls else None
            options = dict(ssl=context, compression="deflate" if self.deflate else None,
                           ping_interval=self.ping_interval, max_size=MAX_MESSAGE_BYTES, close_timeout=CLOSE_SECONDS)
            options.update(self.serve_options())
            self._server = self._loop.run_until_complete(websockets.serve(self._handler, "127.0.0.1", 0, **options))
            started.set()
            self._loop.run_forever()

        self._thread = threading.Thread(target=run, daemon=True, name="ws-fixture")
        self._thread.start()
        started.wait(10)
        return self

    def stop(self):
        if not self._loop:
            return

        async def shut():
            self._server.close()
            await self._server.wait_closed()

        try:
            asyncio.run_coroutine_threadsafe(shut(), self._loop).result(10)
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)
            if not self._thread.is_alive():
                self._loop.close()
            self._loop = None

    @property
    def port(self):
        return self._server.sockets[0].getsockname()[1]

    def url(self, path="/", host="localhost"):
        return f"{'wss' if self.tls else 'ws'}://{host}:{self.port}{path}"

    def info(self):
        return {"port": self.port, "tls": self.tls, "ca": self.material["ca"] if self.tls else ""}

    # ---- serving (on the loop) ----
    async def _handler(self, ws, path=None):
        self._next_id += 1
        conn = {"id": self._next_id, "path": ws.path, "headers": [[k, v] for k, v in ws.request_headers.raw_items()],
                "open": True, "close_code": None, "close_reason": None}
        self._sockets[conn["id"]] = ws
        self.connections.add(conn)
        try:
            await self.on_open(ws, conn)
            async for message in ws:
                self.messages.add({"conn": conn["id"], "type": "text" if isinstance(message, str) else "binary",
                                   "data": message})
                await self.on_message(ws, conn, message)
        except websockets.ConnectionClosed:
            pass
        finally:
            self._sockets.pop(conn["id"], None)
            conn.update(open=False, close_code=ws.close_code, close_reason=ws.close_reason)
            self.connections.touch()

    async def on_open(self, ws, conn):
        """Sends the script's on_connect messages."""
        with self._script_lock:
            messages = list(self._on_connect)
        for m in messages:
            await ws.send(frame(m, {"conn": conn["id"]}))

    async def on_message(self, ws, conn, message):
        """Answers a text message by the first matching rule."""
        if not isinstance(message, str):
            return
        try:
            document = json.loads(message)
        except ValueError:
            document = None
        with self._script_lock:
            rule = next((r for r in self._rules if matches(r, message, document)), None)
            if rule is not None and rule.get("once"):
                self._rules.remove(rule)
        if rule is None:
            return
        values = {"conn": conn["id"]}
        if isinstance(document, dict):
            values.update({k: json.dumps(v) for k, v in document.items()})
        for m in rule.get("reply", []):
            await ws.send(frame(m, values))
        if rule.get("drop"):
            ws.transport.abort()
        elif "close" in rule:
            await ws.close(int(rule["close"]), rule.get("reason", ""))

    # ---- acting (any thread but the loop's) ----
    def _run(self, coroutine, timeout=30):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout)

    def _targets(self, conn):
        return [(i, ws) for i, ws in list(self._sockets.items()) if conn is None or i == conn]

    def set_script(self, on_connect=None, rules=None):
        with self._script_lock:
            if on_connect is not None:
                self._on_connect = list(on_connect)
            if rules is not None:
                self._rules = [dict(r) for r in rules]

    def send(self, messages, count=1, conn=None):
        async def go():
            sent = 0
            for i, ws in self._targets(conn):
                for n in range(count):
                    for m in messages:
                        await ws.send(frame(m, {"n": n, "conn": i}))
                        sent += 1
            return sent

        return self._run(go())

    def close(self, code=1000, reason="", conn=None):
        async def go():
            await asyncio.gather(*(ws.close(code, reason) for _, ws in self._targets(conn)))

        self._run(go())

    def drop(self, conn=None):
        async def go():
            for _, ws in self._targets(conn):
                ws.transport.abort()

        self._run(go())

    def received(self, wait=0, timeout=5.0):
        return self.messages.wait(lambda items: len(items) >= wait, timeout)

    def connections_seen(self, wait=0, closed=0, timeout=5.0):
        def done(items):
            return len(items) >= wait and sum(1 for c in items if not c["open"]) >= closed

        return [dict(c) for c in self.connections.wait(done, timeout)]

    def reset(self):
        with self._script_lock:
            self._on_connect = list(self.on_connect)
            self._rules = [dict(r) for r in self.rules]
        self.messages.clear()
        self.connections.clear()

    # ---- control commands ----
    def cmd_script(self, command):
        self.set_script(command.get("on_connect"), command.get("rules"))
        return {}

    def cmd_send(self, command):
        return {"sent": self.send(command.get("messages", []), int(command.get("count", 1)), command.get("conn"))}

    def cmd_close(self, command):
        self.close(int(command.get("code", 1000)), command.get("reason", ""), command.get("conn"))
        return {}

    def cmd_drop(self, command):
        self.drop(command.get("conn"))
        return {}

    def cmd_received(self, command):
        items = self.received(int(command.get("wait", 0)), float(command.get("timeout", 5)))
        if command.get("clear"):
            self.messages.clear()
        return {"messages": items}

    def cmd_connections(self, command):
        return {"connections": self.connections_seen(int(command.get("wait", 0)), int(command.get("closed", 0)),
                                                     float(command.get("timeout", 5)))}

    def cmd_clear(self, command):
        self.messages.clear()
        return {}


class SignInFixture(WsFixture):
    """A fixture of a service that signs a user in with a name and a password (the
    program options --user and --password)."""

    options = WsFixture.options + (("--user", {"default": "fixture-user"}),
                                   ("--password", {"default": "fixture-password"}))

    def __init__(self, user="fixture-user", password="fixture-password", **kwargs):
        super().__init__(**kwargs)
        self.user = user
        self.password = password


if __name__ == "__main__":
    WsFixture.main()
