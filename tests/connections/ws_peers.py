#!/usr/bin/python3
"""WebSocket servers of Debian's python3-websockets on 127.0.0.1, for the client tests.

Servers (their ports in the JSON line): "plain" (no compression), "deflate"
(permessage-deflate with context take-over), "deflate_nct" (no context take-over
either way), "proto" (sub-protocols "chat" and "superchat"), "dropper" (closes every
connection at once without a close frame) and, with --certdir (a folder of
net_peers.py's certificates), "tls" (as "plain", over TLS with a certificate for
localhost and 127.0.0.1) and "tls_other" (the same with a certificate for another
name).

Every server echoes text and binary messages, except these commands:
  "info"              answers {"subprotocol": ..., "extensions": [...]} as JSON
  "close <code>"      closes with that code
  "fragments <n>"     sends one text message in n fragments "f0".."f<n-1>"
  "ping"              pings us and answers "pong received" when our pong came
  "mute"              stops reading: nothing is answered any more, pings included
  "drop"              drops the TCP connection without a close frame
The close code each connection ended with is appended to the log file ("log").
Prints one JSON line, then serves until standard input closes.
"""
import argparse
import asyncio
import json
import os
import shutil
import ssl
import sys
import tempfile

import websockets
from websockets.extensions.permessage_deflate import ServerPerMessageDeflateFactory

MAX_SIZE = 4 * 1024 * 1024


def make_handler(log_path):
    async def handler(ws, path=None):
        try:
            async for message in ws:
                if isinstance(message, str) and await command(ws, message):
                    continue
                await ws.send(message)
        except websockets.ConnectionClosed:
            pass
        finally:
            try:
                with open(log_path, "a") as f:
                    f.write(f"close {ws.close_code}\n")
            except OSError:
                pass  # the peers are being stopped

    return handler


async def command(ws, text):
    word, _, arg = text.partition(" ")
    if word == "info":
        extensions = [type(e).__name__ + ":" + repr(vars(e)) for e in ws.extensions]
        await ws.send(json.dumps({"subprotocol": ws.subprotocol, "extensions": extensions}))
    elif word == "close":
        await ws.close(code=int(arg), reason="bye")
    elif word == "fragments":
        await ws.send([f"f{i}" for i in range(int(arg))])
    elif word == "ping":
        waiter = await ws.ping(b"server ping")
        await asyncio.wait_for(waiter, 5)
        await ws.send("pong received")
    elif word == "mute":
        ws.transport.pause_reading()
    elif word == "drop":
        ws.transport.abort()
    else:
        return False
    return True


async def dropper(ws, path=None):
    ws.transport.abort()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certdir")
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="vrxws")
    log_path = os.path.join(workdir, "closes.log")
    open(log_path, "w").close()
    handler = make_handler(log_path)
    common = dict(max_size=MAX_SIZE, ping_interval=None)
    nct = ServerPerMessageDeflateFactory(server_no_context_takeover=True, client_no_context_takeover=True)
    servers = {
        "plain": await websockets.serve(handler, "127.0.0.1", 0, compression=None, **common),
        "deflate": await websockets.serve(handler, "127.0.0.1", 0, **common),
        "deflate_nct": await websockets.serve(handler, "127.0.0.1", 0, extensions=[nct], **common),
        "proto": await websockets.serve(handler, "127.0.0.1", 0, subprotocols=["chat", "superchat"],
                                        compression=None, **common),
        "dropper": await websockets.serve(dropper, "127.0.0.1", 0, **common),
    }
    if args.certdir:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{args.certdir}/server.pem", f"{args.certdir}/server.key")
        servers["tls"] = await websockets.serve(handler, "127.0.0.1", 0, ssl=context, compression=None, **common)
        other = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        other.load_cert_chain(f"{args.certdir}/other.pem", f"{args.certdir}/other.key")
        servers["tls_other"] = await websockets.serve(handler, "127.0.0.1", 0, ssl=other, compression=None,
                                                      **common)
    info = {name: s.sockets[0].getsockname()[1] for name, s in servers.items()}
    info["log"] = log_path
    print(json.dumps(info), flush=True)
    try:
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
        # Connections a test left muted would hold a graceful shutdown for seconds.
        os._exit(0)


if __name__ == "__main__":
    asyncio.run(main())
