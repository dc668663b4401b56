#!/usr/bin/python3
"""Misbehaving WebSocket servers for the client fault tests, on raw asyncio sockets so
that every byte (and every missing byte) is chosen here.

One port ("faults" in the JSON line); the request path picks the fault, every
connection gets it again (a reconnecting client meets it each time):
  /drop      answers 101, sends the text "hello", then drops the TCP connection
             without a close frame
  /stall     answers 101, then neither reads nor writes (pings go unanswered)
  /garbage   answers 101, then sends bytes that are no valid frame
  /midframe  answers 101, sends the head and half the payload of a text frame, then
             closes the TCP connection
  /headstall sends half of the 101 answer, then nothing
Each accepted upgrade appends its path to the log file ("log"), one line each.
Prints one JSON line, then serves until standard input closes.
"""
import asyncio
import base64
import hashlib
import json
import os
import sys
import tempfile

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
LOG = [""]


def accept_of(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest())


def answer(key):
    return (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Accept: " + accept_of(key) + b"\r\n\r\n")


async def serve(reader, writer):
    try:
        head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1")
        path = head.split(" ", 2)[1]
        key = ""
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "sec-websocket-key":
                key = value.strip()
        with open(LOG[0], "a") as log:
            log.write(path + "\n")
        if path == "/headstall":
            writer.write(answer(key)[:20])
            await writer.drain()
            await asyncio.sleep(30)
            return
        writer.write(answer(key))
        await writer.drain()
        if path == "/drop":
            writer.write(b"\x81\x05hello")
            await writer.drain()
            await asyncio.sleep(0.05)
            writer.transport.abort()
        elif path == "/stall":
            await asyncio.sleep(30)
        elif path == "/garbage":
            # Reserved bits, a reserved opcode and a length past any limit.
            writer.write(b"\x7b\xff\xff\xff\xff\xff\xff\xff\xff\xff" + os.urandom(4096))
            await writer.drain()
            await reader.read()
        elif path == "/midframe":
            writer.write(b"\x81\x7e\x01\x00" + b"h" * 128)
            await writer.drain()
            await asyncio.sleep(0.05)
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
        pass
    finally:
        writer.transport.abort()


async def main():
    folder = tempfile.mkdtemp(prefix="vrx-faults-")
    LOG[0] = os.path.join(folder, "log")
    open(LOG[0], "w").close()
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    print(json.dumps({"faults": port, "log": LOG[0]}), flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
