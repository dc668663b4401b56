"""Shared pieces of the load and fault suite: the size of the run, the server under
test (vrx_ws_server_tool, with its event lines), the load tool (vrx_load_tool) and
raw WebSocket helpers whose every byte is chosen here.

VRX_LOAD_SIZE=full (scripts/load.sh, Release build) runs the full size; anything
else the small size run by ./test.sh. Figures are printed as "FIGURES {json}" lines;
timings are reported, never asserted.
"""
import collections
import json
import os
import resource
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
from test_ws_server import Server  # noqa: E402,F401  (the server tool with its events)

BUILD = os.environ.get("VRX_BUILD_DIR", "build/asan")
LOAD_TOOL = os.environ.get("VRX_LOAD_TOOL") or os.path.join(BUILD, "tests", "vrx_load_tool")
FULL = os.environ.get("VRX_LOAD_SIZE") == "full"

KEY = b"dGhlIHNhbXBsZSBub25jZQ=="
MASK = b"\x5a\x17\xc3\x09"


def raise_file_limit():
    """Both sides need a descriptor per connection; the server tool inherits ours."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def figures(name, **values):
    print("FIGURES " + json.dumps({"case": name, "size": "full" if FULL else "small", **values}), flush=True)


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class PeakRSS:
    """Samples a process's resident memory every 50 ms while it runs."""

    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, 0, True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def masked(opcode, payload, first=0x80):
    n = len(payload)
    if n < 126:
        head = bytes([first | opcode, 0x80 | n])
    elif n < 65536:
        head = bytes([first | opcode, 0x80 | 126]) + struct.pack("!H", n)
    else:
        head = bytes([first | opcode, 0x80 | 127]) + struct.pack("!Q", n)
    return head + MASK + bytes(b ^ MASK[i % 4] for i, b in enumerate(payload))


# How long a raw socket waits for the server: long, since a server that is slow to answer
# on a shared, busy machine is no fault; a test's own bounds are set where it checks them.
SOCKET_TIMEOUT = 30


def upgrade(port, path, extra=b"", rcvbuf=None, timeout=SOCKET_TIMEOUT):
    """A raw socket whose opening handshake on PATH completed; returns (socket, answer head)."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Key: " + KEY + b"\r\nSec-WebSocket-Version: 13\r\n" +
              extra + b"\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1 if rcvbuf else 4096)
        if not chunk:
            raise AssertionError(f"closed during the handshake: {head!r}")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise AssertionError(head.decode("latin-1"))
    return s, head


def read_frame(s):
    """(opcode, payload) of the next unmasked frame; None at end of stream."""
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data
    head = exactly(2)
    if head is None:
        return None
    n = head[1] & 0x7F
    if n == 126:
        n = struct.unpack("!H", exactly(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", exactly(8))[0]
    payload = exactly(n)
    return (head[0] & 0x0F, payload) if payload is not None else None


def answer_ping(s, payload):
    """The pong a live peer owes the server's heart-beat ping: without it the server
    drops the connection once its heart-beat time-out passes, which on a busy machine
    can come before the answer a test waits for. A send that fails is left to the read."""
    try:
        s.sendall(masked(10, payload))
    except OSError:
        pass


def close_code(s):
    """The code of the server's close frame (answering pings, skipping other frames);
    None when the link ended without one."""
    try:
        while True:
            frame = read_frame(s)
            if frame is None:
                return None
            if frame[0] == 9:
                answer_ping(s, frame[1])
            if frame[0] == 8:
                return struct.unpack("!H", frame[1][:2])[0] if len(frame[1]) >= 2 else 1005
    except (OSError, struct.error):
        return None


def server_stats(port):
    """The server's heap bytes in use, resident memory and threads ("!stats")."""
    s, _ = upgrade(port, "/stats")
    try:
        s.sendall(masked(1, b"!stats"))
        opcode, payload = read_frame(s)
        s.sendall(masked(8, struct.pack("!H", 1000)))
        close_code(s)
        return json.loads(payload)
    finally:
        s.close()


def stats_once_settled(port, idle, heap_slack, timeout):
    """The server's figures once its heap is within heap_slack of the idle figures and
    its threads are back at their idle count, or as they are when the time is up."""
    end = time.time() + timeout
    while True:
        after = server_stats(port)
        if (after["heap"] <= idle["heap"] + heap_slack and after["threads"] <= idle["threads"]) \
                or time.time() > end:
            return after
        time.sleep(0.05)


class Probe:
    """The load tool's probe: one client timing echo round trips every 10 ms until stopped.
    A round trip counts as failed only after 20 s: a server that stops serving never
    answers, while a starved one on a machine at a load of 16 may take seconds."""

    def __init__(self, port):
        self.proc = subprocess.Popen([LOAD_TOOL, "probe", "--port", str(port), "--interval-ms", "10",
                                      "--timeout-ms", "20000"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def stop(self):
        self.proc.stdin.close()
        out = self.proc.stdout.read()
        self.proc.wait(60)
        self.proc.stdout.close()
        return json.loads(out.strip().splitlines()[-1])


def echo_load(port, clients, messages, size=64, timeout_ms=600000):
    out = subprocess.run([LOAD_TOOL, "echo", "--port", str(port), "--clients", str(clients),
                          "--messages", str(messages), "--bytes", str(size), "--timeout-ms", str(timeout_ms)],
                         capture_output=True, text=True, timeout=timeout_ms / 1000 + 60)
    return json.loads(out.stdout.strip().splitlines()[-1])


class Events:
    """Connect and disconnect events of the server tool, by GUID and path."""

    def __init__(self, server):
        self.server = server

    def _snapshot(self):
        with self.server.lock:
            return list(self.server.events)

    def connected(self, path=None):
        return [e["guid"] for e in self._snapshot()
                if e.get("event") == "connect" and (path is None or e.get("path") == path)]

    def disconnects(self):
        return collections.Counter(e["guid"] for e in self._snapshot() if e.get("event") == "disconnect")

    def codes(self, path):
        """The close codes of the disconnect events of the connections on PATH."""
        guids = set(self.connected(path))
        return [e["code"] for e in self._snapshot() if e.get("event") == "disconnect" and e["guid"] in guids]

    def not_gone(self):
        """The connect events whose disconnect event is missing."""
        gone = self.disconnects()
        return [e for e in self._snapshot() if e.get("event") == "connect" and not gone[e["guid"]]]

    def wait_all_gone(self, path=None, timeout=60):
        """Waits until every connection announced (on PATH) has its disconnect event."""
        end = time.time() + timeout
        while time.time() < end:
            gone = self.disconnects()
            if all(gone[g] for g in self.connected(path)):
                return True
            time.sleep(0.05)
        return False
