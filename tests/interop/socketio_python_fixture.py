#!/usr/bin/python3
"""A real Socket.IO server on 127.0.0.1 for the Socket.IO API tests: Debian's
python3-socketio (5.7.2, on python3-engineio 4.3.4, Engine.IO revision 4 only) on
aiohttp, over TLS with the service kit's test CA or plain.

    socketio_python_fixture.py [--tls] [--ca-dir D] [--ping-interval MS] [--ping-timeout MS]

It plays the same part as socketio_server_fixture.mjs, with the same first line, log
lines and commands (see there): namespaces "/" and "/chat", "echo" answered with
"echo" and acknowledged with ["echoed", ...], "bin" sent back as "binback", and the
commands log, clear, ask, emit, disconnect and close.
"""
import argparse
import asyncio
import base64
import json
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "services"))

import engineio.asyncio_socket  # noqa: E402
import socketio  # noqa: E402
import tls_material  # noqa: E402
from aiohttp import web  # noqa: E402


class Log:
    def __init__(self):
        self._lines = []
        self._changed = threading.Condition()

    def add(self, line):
        with self._changed:
            self._lines.append(line)
            self._changed.notify_all()

    def wait(self, count, timeout):
        with self._changed:
            self._changed.wait_for(lambda: len(self._lines) >= count, timeout)
            return list(self._lines)

    def clear(self):
        with self._changed:
            self._lines.clear()


LOG = Log()
SPACES = ("/", "/chat")


def log_heartbeats():
    """The engine socket reports no pongs of its own: its receive is wrapped to log them."""
    receive = engineio.asyncio_socket.AsyncSocket.receive

    async def logged(self, pkt):
        if pkt.packet_type in (engineio.packet.PING, engineio.packet.PONG):
            for ns in SPACES:
                if self.server.sio.manager.sid_from_eio_sid(self.sid, ns):
                    LOG.add(f"{engineio.packet.packet_names[pkt.packet_type].lower()} {ns}")
        return await receive(self, pkt)

    engineio.asyncio_socket.AsyncSocket.receive = logged


def make_server(ping_interval_ms, ping_timeout_ms):
    sio = socketio.AsyncServer(async_mode="aiohttp", ping_interval=ping_interval_ms / 1000,
                               ping_timeout=ping_timeout_ms / 1000, cors_allowed_origins="*")
    sio.eio.sio = sio
    for ns in SPACES:
        def bind(ns):
            @sio.on("connect", namespace=ns)
            async def connect(sid, environ, auth=None):
                transport = "websocket" if environ.get("HTTP_UPGRADE", "").lower() == "websocket" else "polling"
                LOG.add(f"connect {ns} {transport}")

            @sio.on("disconnect", namespace=ns)
            async def disconnect(sid):
                LOG.add(f"disconnect {ns} -")

            @sio.on("hello", namespace=ns)
            async def hello(sid, *args):
                LOG.add(f"event {ns} hello {json.dumps(list(args), separators=(',', ':'))}")

            @sio.on("echo", namespace=ns)
            async def echo(sid, *args):
                LOG.add(f"event {ns} echo {json.dumps(list(args), separators=(',', ':'))}")
                await sio.emit("echo", list(args) if len(args) != 1 else args[0], to=sid, namespace=ns)
                return ("echoed", *args)

            @sio.on("bin", namespace=ns)
            async def binary(sid, data):
                LOG.add(f"binary {ns} {bytes(data).hex()}")
                await sio.emit("binback", bytes(data), to=sid, namespace=ns)
        bind(ns)
    return sio


async def command(sio, c):
    cmd = c.get("cmd")
    ns = c.get("ns", "/")

    def rooms():
        return [sid for sid, _ in sio.manager.get_participants(ns, None)] if ns in sio.manager.rooms else []
    if cmd == "ask":
        for sid in rooms():
            def ack(*args, ns=ns):
                LOG.add(f"ack {ns} {json.dumps(list(args), separators=(',', ':'))}")
            await sio.emit("ask", "question", to=sid, namespace=ns, callback=ack)
    elif cmd == "emit":
        for sid in rooms():
            await sio.emit(c["event"], c.get("args", []), to=sid, namespace=ns)
    elif cmd == "disconnect":
        for sid in rooms():
            await sio.disconnect(sid, namespace=ns)
    elif cmd == "close":
        for eio_sid in list(sio.eio.sockets):
            await sio.eio.disconnect(eio_sid)
    else:
        raise ValueError(f"unknown command {cmd}")
    return {}


def control(sio, loop):
    for line in sys.stdin:
        try:
            c = json.loads(line)
            if c.get("cmd") == "log":
                lines = LOG.wait(c.get("wait", 0), c.get("timeout", 5))
                answer = {"ok": True, "log": [base64.b64encode(l.encode()).decode("ascii") for l in lines]}
            elif c.get("cmd") == "clear":
                LOG.clear()
                answer = {"ok": True}
            else:
                answer = {"ok": True, **asyncio.run_coroutine_threadsafe(command(sio, c), loop).result(10)}
        except Exception as e:  # the test reads the error
            answer = {"ok": False, "error": repr(e)}
        print(json.dumps(answer), flush=True)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--ca-dir")
    parser.add_argument("--ping-interval", type=int, default=25000)
    parser.add_argument("--ping-timeout", type=int, default=20000)
    options = parser.parse_args()
    log_heartbeats()
    sio = make_server(options.ping_interval, options.ping_timeout)
    app = web.Application()
    sio.attach(app)

    async def run():
        runner = web.AppRunner(app)
        await runner.setup()
        material = tls_material.ensure(options.ca_dir) if options.tls else None
        ssl = tls_material.server_context(material) if material else None
        site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=ssl)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        print(json.dumps({"port": port, "tls": options.tls, "ca": material["ca"] if material else ""}), flush=True)
        threading.Thread(target=control, args=(sio, asyncio.get_running_loop()), daemon=True).start()
        await asyncio.Event().wait()

    asyncio.run(run())


if __name__ == "__main__":
    main()
