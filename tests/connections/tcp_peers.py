#!/usr/bin/python3
"""A line server for the raw TCP client tests, on sockets only, plain ("plain") and,
with --certdir (a folder holding server.pem and server.key), TLS ("tls").

Every line the client sends ends with CR LF; the server answers by line:
- "split": three messages, each ending with CR LF, written in pieces that cut the
  markers and the multibyte characters (TCP_NODELAY and pauses, so each piece leaves
  as its own segment);
- "sni": "sni:<server name the client sent, or none>";
- "drop": closes the connection at once;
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

LIFETIME = 10
SPLIT = [b"h\xc3", b"\xa9llo\r", b"\n\xe2\x82", b"\xac \xf0\x9f\x98", b"\x80\r", b"\nlast\r\n"]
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
            elif command == b"sni":
                name = getattr(ssl_object, "vrx_sni", None) if ssl_object else None
                writer.write(b"sni:" + (name or "none").encode() + b"\r\n")
            elif command == b"drop":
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
    print(json.dumps(info), flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
