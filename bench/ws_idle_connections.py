#!/usr/bin/python3
"""10,000 idle WebSocket connections to one echo server process (ws_echo_server):
the server's resident memory per connection (target: at most 24 KiB) and the time a
message to one of them takes to come back while all are open (target: 10 ms).

Usage: ws_idle_connections.py PATH/TO/ws_echo_server [CONNECTIONS]
The file limit is raised to its hard limit first (the server inherits it); both
sides need a descriptor per connection.
"""
import os
import resource
import socket
import statistics
import subprocess
import sys
import time

REQUEST = (b"GET /idle HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
MASK = b"\x11\x22\x33\x44"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def open_connection(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(REQUEST)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("closed during the handshake")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise RuntimeError(head.decode("latin-1"))
    return s


def echo_ms(s, text):
    payload = text.encode()
    frame = bytes([0x81, 0x80 | len(payload)]) + MASK + bytes(b ^ MASK[i % 4] for i, b in enumerate(payload))
    start = time.perf_counter()
    s.sendall(frame)
    answer = b""
    while len(answer) < 2 + len(payload):
        answer += s.recv(4096)
    elapsed = (time.perf_counter() - start) * 1000
    assert answer[2:] == payload, answer
    return elapsed


def main():
    server_path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < count + 100:
        sys.exit(f"the file limit ({hard}) is below {count} connections")
    server = subprocess.Popen([server_path, "0"], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        warm = open_connection(port)
        echo_ms(warm, "warm")
        time.sleep(0.5)
        base = rss_kib(server.pid)
        start = time.time()
        sockets = [open_connection(port) for _ in range(count)]
        opened = time.time() - start
        time.sleep(2)
        rss = rss_kib(server.pid)
        per = (rss - base) / count
        print(f"{count} connections opened in {opened:.1f} s; server threads {threads(server.pid)}")
        print(f"resident memory: {base} KiB before, {rss} KiB after: {per:.1f} KiB per connection "
              f"(target <= 24)")
        one = sockets[count // 2]
        times = [echo_ms(one, f"message {i}") for i in range(50)]
        print(f"echo on one of them: median {statistics.median(times):.3f} ms, max {max(times):.3f} ms "
              f"(target <= 10)")
        for s in sockets:
            s.close()
        warm.close()
        return 0 if per <= 24 and statistics.median(times) <= 10 else 1
    finally:
        server.terminate()
        server.wait(30)


if __name__ == "__main__":
    sys.exit(main())
