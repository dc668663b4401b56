#!/usr/bin/python3
"""A Socket.IO 0.9 server (the generation before Engine.IO), written from the public
description of its protocol (LearnBoost/socket.io-spec, protocol revision 1), on the
WebSocket fixture of the kit.

Handshake: "GET /socket.io/1/" (query allowed) answers 200 with
"<sid>:<heartbeat timeout>:<close timeout>:websocket,xhr-polling" (seconds); an
unknown path under /socket.io answers 404.
Transport: the WebSocket at "/socket.io/1/websocket/<sid>" with a sid the handshake
gave; another sid is refused with "7:::1+0" (error, reconnect) and a close. Once open,
the server writes "1::" (connected). Packets "type:id:endpoint:data":
- "2::" (heartbeat) from the client: "Heartbeats must be sent within the interval
  negotiated with the server"; a connection that sent none for the heartbeat timeout
  is ended with "0::" and a close (reason "heartbeat timeout").
- "0::" from the client ends the connection.
- "5:<id>[+]::{"name":"echo","args":[...]}" is answered with the same event, and with
  "6:::<id>+[...]" when it asked for an acknowledgement (a "+" after its id).

Options: --heartbeat S (default 60), --close-timeout S (default 60).
Commands (besides the WebSocket fixture's): {"cmd": "handshakes"} -> {"handshakes":
[request targets]}; {"cmd": "disconnect"} writes "0::" to every open connection.
"""
import asyncio
import http
import json
import os
import re
import secrets
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_control  # noqa: E402
from ws_fixture import WsFixture  # noqa: E402

_EVENT = re.compile(r"^5:(\d*)(\+?):([^:]*):(.*)$", re.S)


class SocketIO09Fixture(WsFixture):
    options = WsFixture.options + (
        ("--heartbeat", {"type": int, "default": 60, "help": "heartbeat timeout, seconds"}),
        ("--close-timeout", {"type": int, "default": 60, "help": "close timeout, seconds"}),
    )

    def __init__(self, heartbeat=60, close_timeout=60, **kwargs):
        super().__init__(**kwargs)
        self.heartbeat = heartbeat
        self.close_timeout = close_timeout
        self.sids = set()
        self.handshakes = fixture_control.Journal()
        self._watchers = set()  # on the loop only

    def serve_options(self):
        return {"process_request": self._process_request}

    async def _process_request(self, path, headers):
        if path.startswith("/socket.io/1/websocket/"):
            return None  # the WebSocket upgrade
        if path == "/socket.io/1/" or path.startswith("/socket.io/1/?"):
            sid = secrets.token_hex(8)
            self.sids.add(sid)
            self.handshakes.add(path)
            body = f"{sid}:{self.heartbeat}:{self.close_timeout}:websocket,xhr-polling"
            return http.HTTPStatus.OK, [("Content-Type", "text/plain")], body.encode()
        return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found"

    async def on_open(self, ws, conn):
        if ws.path.rsplit("/", 1)[-1] not in self.sids:
            await ws.send("7:::1+0")
            await ws.close(1000, "unknown session")
            return
        await ws.send("1::")
        conn["beat"] = asyncio.get_running_loop().time()
        watcher = asyncio.ensure_future(self._watch(ws, conn))
        self._watchers.add(watcher)
        watcher.add_done_callback(self._watchers.discard)

    async def _watch(self, ws, conn):
        while ws.open:
            await asyncio.sleep(0.1)
            if asyncio.get_running_loop().time() - conn["beat"] > self.heartbeat:
                await ws.send("0::")
                await ws.close(1000, "heartbeat timeout")

    async def on_message(self, ws, conn, message):
        if message == "2::":
            conn["beat"] = asyncio.get_running_loop().time()
        elif message == "0::" or message == "0":
            await ws.close(1000, "client disconnect")
        else:
            event = _EVENT.match(message)
            if event and json.loads(event.group(4)).get("name") == "echo":
                await ws.send(f"5:::{event.group(4)}")
                if event.group(2):
                    args = json.dumps(json.loads(event.group(4)).get("args", []))
                    await ws.send(f"6:::{event.group(1)}+{args}")

    def stop(self):
        if self._loop:
            async def cancel():
                for watcher in list(self._watchers):
                    watcher.cancel()

            self._run(cancel())
        super().stop()

    def cmd_handshakes(self, command):
        return {"handshakes": self.handshakes.items()}

    def cmd_disconnect(self, command):
        self.send(["0::"])
        return {}


if __name__ == "__main__":
    SocketIO09Fixture.main()
