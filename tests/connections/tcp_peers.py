#!/usr/bin/python3
"""A line server for the raw TCP client tests, on sockets only, plain ("plain") and,
with --certdir (a folder holding server.pem and server.key), TLS: "tls" (TLS 1.2 and
1.3), "tls12" (TLS 1.2 only) and "tls_late" (TLS 1.2 and 1.3, the server's handshake
starting 300 ms after the connect, as a busy server's may).

Every line the client sends ends with CR LF; the server answers by line:
- "split": three messages, each ending with CR LF, written in pieces that cut the
  markers and the multibyte characters (TCP_NODELAY and pauses, so each piece leaves
  as its own segment);
- "sni": "sni:<server name the client sent, or none>";
- "version": "version:<the TLS version agreed, or none>";
- "secret": a JSON line whose member "password" is cut between two pieces, after
  "pass" (a pause between them, so each piece is a read of its own);
- "drop": closes the connection at once (over TLS after close_notify);
- "cut": shuts the socket down at once, over TLS without close_notify, as a link cut
  on the way does;
- anything else is echoed back with its CR LF.
The server counts its connections; "count" answers "count:<n>".

Prints one JSON line with the ports, then serves until standard input closes.
"""
import argparse
import asyncio
import json
import socket
import ssl
import sys
import threading
import time

LIFETIME = 10
LATE_HANDSHAKE = 0.3
SPLIT = [b"h\xc3", b"\xa9llo\r", b"\n\xe2\x82", b"\xac \xf0\x9f\x98", b"\x80\r", b"\nlast\r\n"]
SECRET = [b'{"user":"alice","pass', b'word":"RELAYSECRET77"}\r\n']
CONNECTIONS = [0]


async def handle(reader, writer):
    CONNECTIONS[0] += 1
    sock = writer.get_extra_info("socket")
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ssl_object = writer.get_extra_info("ssl_object")
    try:
        while True:
            line = await asyncio.wait_for(reader.readuntil(b"\r\n"), LIFETIME)
            command = line[:-2]
            if command == b"split":
                for piece in SPLIT:
                    writer.write(piece)
                    await writer.drain()
                    await asyncio.sleep(0.05)
            elif command == b"secret":
                for piece in SECRET:
                    writer.write(piece)
                    await writer.drain()
                    await asyncio.sleep(0.1)
            elif command == b"sni":
                name = getattr(ssl_object, "vrx_sni", None) if ssl_object else None
                writer.write(b"sni:" + (name or "none").encode() + b"\r\n")
            elif command == b"version":
                version = ssl_object.version() if ssl_object else None
                writer.write(b"version:" + (version or "none").encode() + b"\r\n")
            elif command == b"drop":
                break
            elif command == b"cut":
                sock.shutdown(socket.SHUT_RDWR)
                break
            elif command == b"count":
                writer.write(b"count:%d\r\n" % CONNECTIONS[0])
            else:
                writer.write(line)
            await writer.drain()
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ConnectionError,
            ssl.SSLError):
        pass
    finally:
        writer.close()


def late_client(raw, context):
    """Starts the TLS handshake late; then answers "version" and echoes other lines."""
    try:
        time.sleep(LATE_HANDSHAKE)
        raw.settimeout(LIFETIME)
        with context.wrap_socket(raw, server_side=True) as conn:
            for line in conn.makefile("rb"):
                if line.rstrip(b"\r\n") == b"version":
                    line = b"version:" + conn.version().encode() + b"\r\n"
                conn.sendall(line)
    except (OSError, ssl.SSLError):
        raw.close()


def serve_late(listener, context):
    # Threads and blocking sockets: an asyncio stream would read the client's first
    # handshake bytes before the handshake starts.
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=late_client, args=(raw, context), daemon=True).start()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certdir")
    args = parser.parse_args()
    limit = 4 * 1024 * 1024
    server = await asyncio.start_server(handle, "127.0.0.1", 0, limit=limit)
    info = {"plain": server.sockets[0].getsockname()[1]}
    if args.certdir:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{args.certdir}/server.pem", f"{args.certdir}/server.key")

        def sni(sock, name, _ctx):
            sock.vrx_sni = name

        context.sni_callback = sni
        tls = await asyncio.start_server(handle, "127.0.0.1", 0, ssl=context, limit=limit)
        info["tls"] = tls.sockets[0].getsockname()[1]
        tls12 = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls12.load_cert_chain(f"{args.certdir}/server.pem", f"{args.certdir}/server.key")
        tls12.maximum_version = ssl.TLSVersion.TLSv1_2
        old = await asyncio.start_server(handle, "127.0.0.1", 0, ssl=tls12, limit=limit)
        info["tls12"] = old.sockets[0].getsockname()[1]

        late = socket.create_server(("127.0.0.1", 0))
        info["tls_late"] = late.getsockname()[1]
        threading.Thread(target=serve_late, args=(late, context), daemon=True).start()
    print(json.dumps(info), flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
