#!/usr/bin/python3
"""Raw peers for the transport tests, written on sockets only (asyncio and ssl), so
that every byte they send is chosen by the test.

- "raw": one port, three kinds of client, told apart by their first line:
  - "echo\n": the server sends back every byte that follows, as it comes, and when
    the client closes appends "echoed <count>" to the log file ("echo_log");
  - "script <name>\\n": the server sends the named script, a list of writes with
    pauses between them (TCP_NODELAY, so each write leaves as its own segment), then
    waits until the client closes or a few seconds pass;
  - an HTTP upgrade request: the server answers 101 and echoes every text or binary
    frame the client sends as an unmasked frame; for "/first" it puts the first text
    frame ("first message") into the same write as the answer, for a path below
    "/vrx/auth/" the text "path:" and the path. "/silent" is never answered;
    "/redirect?to=<location>" answers 302 with that Location ("/first" when none is
    given); "/chatter" sends the text "chatter" every 200 ms and, like every path,
    never answers a ping; "/replay?file=<path>[&deflate=1|frame]" sends the bytes of that file
    after the answer (agreeing on permessage-deflate, or on x-webkit-deflate-frame) and
    keeps what the client sends in <path>.out;
  - plain HTTP requests of the client's helpers: "/vrx@lb@client@get@binding"
    answers a balancer binding that names this server, and
    "/vrx/req/auth/session/<user>/<password>" a session ("S3ss10n", or an id with a
    blank for the user "bad").
- "tls" (with --certdir, a folder holding server.pem and server.key): the client
  sends "<count>\\n" and count bytes; the server answers "received <count>\\n" and
  then notes in the log file whether the client's close came with close_notify.

Prints one JSON line with the ports, then serves until standard input closes.
"""
import argparse
import asyncio
import base64
import hashlib
import json
import os
import shutil
import socket
import ssl
import struct
import sys
import tempfile
import threading
import urllib.parse

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
LIFETIME = 10
RAW_PORT = [0]
ECHO_LOG = [""]

SCRIPTS = {
    # Pauses are in milliseconds, before the write.
    "marker-pieces": [(0, b"one\r\ntw"), (60, b"o\r\nthr"), (60, b"ee\r\n")],
    "reads": [(0, b"x"), (80, b"y"), (80, b"z")],
    "no-marker-3000": [(0, b"q" * 1000), (40, b"q" * 1000), (40, b"q" * 1000)],
    "then-close": [(0, b"bye\r\n")],
}


def frame(opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


async def read_frame(reader):
    b0, b1 = await reader.readexactly(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", await reader.readexactly(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", await reader.readexactly(8))[0]
    mask = await reader.readexactly(4) if b1 & 0x80 else b"\0\0\0\0"
    data = bytearray(await reader.readexactly(n))
    for i in range(n):
        data[i] ^= mask[i % 4]
    return b0 & 0x0F, bytes(data)


async def websocket(first, reader, writer):
    head = first + await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    path = lines[0].split(" ")[1]
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
    if path == "/vrx@lb@client@get@binding":
        body = json.dumps({"method": "vrx@lb@server@binding", "host": "127.0.0.1", "port": RAW_PORT[0],
                           "ssl": False})
        await http_answer(writer, body)
        return
    if path.startswith("/vrx/req/auth/session/"):
        user = path.split("/")[5]
        session = "a b" if user == "bad" else "S3ss10n"
        await http_answer(writer, f"{session}\r\npermessage-deflate\r\nchat\r\n")
        return
    if path.startswith("/replay?"):
        await replay(urllib.parse.parse_qs(path.partition("?")[2]), accept_of(fields), reader, writer)
        return
    if path == "/silent":
        # Accepts the connection and never answers.
        await reader.read()
        return
    if path.startswith("/redirect"):
        target = path.partition("?to=")[2] or "/first"
        writer.write(b"HTTP/1.1 302 Found\r\nLocation: " + target.encode() + b"\r\nContent-Length: 0\r\n\r\n")
        await writer.drain()
        await reader.read()
        return
    accept = accept_of(fields)
    answer = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    if path == "/first":
        answer += frame(1, b"first message")
    elif path.startswith("/vrx/auth/"):
        answer += frame(1, b"path:" + path.encode())
    writer.write(answer)
    await writer.drain()
    chatter = asyncio.ensure_future(chat(writer)) if path == "/chatter" else None
    try:
        while True:
            opcode, data = await read_frame(reader)
            if opcode == 8:
                writer.write(frame(8, data[:2]))
                await writer.drain()
                return
            if opcode in (1, 2):
                writer.write(frame(opcode, data))
                await writer.drain()
    finally:
        if chatter:
            chatter.cancel()


async def chat(writer):
    while True:
        await asyncio.sleep(0.2)
        writer.write(frame(1, b"chatter"))
        await writer.drain()


def accept_of(fields):
    return base64.b64encode(hashlib.sha1(fields["sec-websocket-key"].encode() + GUID).digest())


async def replay(query, accept, reader, writer):
    """Answers 101 (agreeing on permessage-deflate without context take-over when asked),
    sends the bytes of the file named, then appends everything the client sends to
    that file's name + ".out" as it comes."""
    name = query["file"][0]
    answer = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Accept: " + accept + b"\r\n")
    if query.get("deflate") == ["frame"]:
        answer += b"Sec-WebSocket-Extensions: x-webkit-deflate-frame\r\n"
    elif "deflate" in query:
        answer += (b"Sec-WebSocket-Extensions: permessage-deflate; client_no_context_takeover; "
                   b"server_no_context_takeover\r\n")
    with open(name, "rb") as f:
        writer.write(answer + b"\r\n" + f.read())
    await writer.drain()
    with open(name + ".out", "ab") as out:
        while True:
            data = await asyncio.wait_for(reader.read(65536), LIFETIME)
            if not data:
                return
            out.write(data)
            out.flush()


async def http_answer(writer, body):
    data = body.encode()
    writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                 + str(len(data)).encode() + b"\r\n\r\n" + data)
    await writer.drain()


async def script(name, reader, writer):
    sock = writer.get_extra_info("socket")
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for pause, data in SCRIPTS[name]:
        await asyncio.sleep(pause / 1000)
        writer.write(data)
        await writer.drain()
    if name == "then-close":
        return
    try:
        await asyncio.wait_for(reader.read(), LIFETIME)
    except asyncio.TimeoutError:
        pass


async def echo(reader, writer):
    count = 0
    while True:
        data = await asyncio.wait_for(reader.read(65536), LIFETIME)
        if not data:
            break
        count += len(data)
        writer.write(data)
        await writer.drain()
    with open(ECHO_LOG[0], "a") as f:
        f.write(f"echoed {count}\n")


async def handle(reader, writer):
    try:
        first = await asyncio.wait_for(reader.readline(), LIFETIME)
        if first == b"echo\n":
            await echo(reader, writer)
        elif first.startswith(b"script "):
            await script(first[7:].strip().decode(), reader, writer)
        elif first.startswith(b"GET "):
            await asyncio.wait_for(websocket(first, reader, writer), LIFETIME)
    except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError, KeyError):
        pass
    finally:
        writer.close()


def tls_client(conn, log_path):
    conn.settimeout(LIFETIME)
    try:
        data = b""
        while b"\n" not in data:
            data += conn.recv(64)
        line, data = data.split(b"\n", 1)
        count = int(line)
        while len(data) < count:
            part = conn.recv(65536)
            if not part:
                break
            data += part
        conn.sendall(b"received %d\n" % len(data))
        try:
            rest = conn.recv(1)
            result = "close_notify" if rest == b"" else "more data"
        except ssl.SSLEOFError:
            result = "eof without close_notify"
        with open(log_path, "a") as f:
            f.write(result + "\n")
    except (OSError, ValueError):
        pass
    finally:
        conn.close()


def serve_tls(listener, context, log_path):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        try:
            conn = context.wrap_socket(raw, server_side=True, suppress_ragged_eofs=False)
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        threading.Thread(target=tls_client, args=(conn, log_path), daemon=True).start()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certdir")
    args = parser.parse_args()
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    info = {"raw": server.sockets[0].getsockname()[1]}
    RAW_PORT[0] = info["raw"]
    workdir = tempfile.mkdtemp(prefix="vrxraw")
    info["echo_log"] = ECHO_LOG[0] = os.path.join(workdir, "echo.log")
    if args.certdir:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{args.certdir}/server.pem", f"{args.certdir}/server.key")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        info["tls"] = listener.getsockname()[1]
        info["tls_log"] = os.path.join(workdir, "tls.log")
        threading.Thread(target=serve_tls, args=(listener, context, info["tls_log"]), daemon=True).start()
    print(json.dumps(info), flush=True)
    try:
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    finally:
        server.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    asyncio.run(main())
