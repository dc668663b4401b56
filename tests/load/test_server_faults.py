"""Faults against our server (vrx_ws_server_tool as an echo server, with heart-beat
and permessage-deflate) while a probe client keeps timing echo round trips:

- slowhttptest sending heads, then bodies, a few bytes at a time;
- a client that never reads while broadcasts are sent to its channel;
- 10 MB of junk on a fresh connection, and 10 MB of junk after the handshake;
- requests that never open: an upgrade that declares a body, one with two Origin
  lines, one from a page whose site's name was pointed at this machine;
- a decompression bomb (a compressed message that inflates far past the limit);
- a peer process killed in the middle of handshakes and in the middle of frames;
- half-open peers: some end their sending side, some fall silent (no pong ever);
- a client that floods pings and never reads their pongs.

For each fault the probe must be served throughout (its round trips are reported,
never asserted), the server must drop the faulty connections in time, and each
connection it announced gets exactly one disconnect event.
"""
import os
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from peer_check import running_in_ci  # noqa: E402
from load_support import (FULL, SOCKET_TIMEOUT, Events, Probe, Server, answer_ping, close_code,  # noqa: E402
                          figures, load_average, masked, raise_file_limit, read_frame, server_stats, upgrade)

SCALE = 10 if FULL else 1
# The server's time-outs: short enough that its faults end within the test, long enough
# that a healthy connection (the probe, the reader beside a stalled client) is not
# taken for a fault when a busy machine leaves its process waiting for a second or two.
HEAD_TIMEOUT_MS = 5000
WRITE_TIMEOUT_MS = 5000
# A ping every second; a peer that leaves one unanswered for 20 s is gone. The pong is
# read by the connection's own thread, which may spend seconds inflating a bomb on a
# busy machine: a shorter time-out took that connection for a silent one.
HEARTBEAT = "1,20"
JUNK = 10 * 1024 * 1024


def junk(head=b""):
    """JUNK bytes that begin with head and go on with the same pseudo-random bytes on
    every run: a run must not depend on what the bytes happen to form."""
    return head + random.Random(JUNK).randbytes(JUNK - len(head))


def send_until_answered(sock, data, seconds=10):
    """Sends until all is sent, the server answers (or closes) or the time is up: a
    server that refused the bytes stops reading them. The server's heart-beat pings
    are no answer; they are read and answered."""
    end = time.time() + seconds
    sent = 0
    sock.setblocking(False)
    try:
        while sent < len(data) and time.time() < end:
            readable, writable, _ = select.select([sock], [sock], [], 0.1)
            if readable:
                head = sock.recv(2, socket.MSG_PEEK)
                if len(head) < 2 or head[0] != 0x89:
                    break
                sock.setblocking(True)
                ping = read_frame(sock)
                if ping is not None:
                    answer_ping(sock, ping[1])
                sock.setblocking(False)
                continue
            if writable:
                sent += sock.send(data[sent:sent + 65536])
    except OSError:
        pass
    finally:
        sock.setblocking(True)
    return sent


def slowhttptest(mode):
    def fault(port, path, events):
        count, seconds = 100 * SCALE, 4
        subprocess.run(["slowhttptest", mode, "-c", str(count), "-r", str(count), "-i", "1", "-l", str(seconds),
                        "-s", "8192", "-u", f"http://127.0.0.1:{port}{path}", "-p", "3"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds + 60)
        return 0, []
    return fault


def never_reads_during_broadcasts(port, path, events):
    stalled, _ = upgrade(port, path, rcvbuf=4096)
    stalled.sendall(masked(1, b"!subscribe flood"))
    assert read_text(stalled) == b"subscribed"  # and from now on it reads nothing
    reader, _ = upgrade(port, path)
    reader.sendall(masked(1, b"!subscribe flood"))
    assert read_text(reader) == b"subscribed"
    control, _ = upgrade(port, "/control")
    size, count = 1 << 20, 8 * SCALE
    for i in range(count):
        control.sendall(masked(1, f"!broadcast flood||||{size}|x{i}".encode()))
    # The reader gets every broadcast while the other one's writes time out.
    for _ in range(count):
        assert len(read_text(reader)) == size
    for s in (reader, control):
        s.sendall(masked(8, struct.pack("!H", 1000)))
        close_code(s)
        s.close()
    return 2, [stalled]


def read_text(s):
    while True:
        opcode, payload = read_frame(s)
        if opcode == 9:
            answer_ping(s, payload)
        if opcode == 1:
            return payload


def junk_on_a_fresh_connection(port, path, events):
    with socket.create_connection(("127.0.0.1", port)) as s:
        send_until_answered(s, junk())
        s.settimeout(SOCKET_TIMEOUT)
        try:
            answer = s.recv(64)
        except OSError:
            answer = b""
    assert answer == b"" or answer.startswith(b"HTTP/1.1 4"), answer
    return 0, []


def upgrade_request(path, host="127.0.0.1", extra=b""):
    return (f"GET {path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n").encode() + extra + b"\r\n"


def refused(make_request, status):
    """A request (made from the port and the fault's path) that gets its HTTP answer
    with this status and never opens."""
    def fault(port, path, events):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.settimeout(SOCKET_TIMEOUT)
            s.sendall(make_request(port, path))
            answer = b""
            while (chunk := s.recv(4096)):
                answer += chunk
        assert answer.startswith(b"HTTP/1.1 %d " % status), answer[:200]
        return 0, []
    return fault


def with_a_body(port, path):
    # The body is a frame: read as one, it would be the client's first message.
    frame = masked(1, b"!drop")
    return upgrade_request(path, extra=b"Content-Length: %d\r\n" % len(frame)) + frame


def junk_after_the_handshake(port, path, events):
    s, _ = upgrade(port, path)
    # The first frame header breaks every rule that gives 1002 whichever the server
    # looks at first (reserved bits set without an extension, a reserved opcode, no
    # mask) and none that gives another code (its length is short). Junk that begins
    # with frames the server takes may rightly end on other codes (1007 for a text
    # frame that is not UTF-8, 1009 for a long one), which would make the run's code
    # depend on the bytes.
    send_until_answered(s, junk(b"\xff\x10"))
    s.settimeout(SOCKET_TIMEOUT)
    code = close_code(s)
    s.close()
    assert code == 1002, code
    return 1, []


def decompression_bomb(port, path, events):
    # 256 MiB of zeros deflate to about 256 KB; the server's limit is 64 MiB.
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    payload = b"".join(deflater.compress(chunk) for _ in range(256)) + deflater.flush(zlib.Z_SYNC_FLUSH)
    payload = payload[:-4]  # the empty block's 00 00 ff ff is left off on the wire
    bombs = []
    for _ in range(SCALE):
        s, head = upgrade(port, path, extra=b"Sec-WebSocket-Extensions: permessage-deflate\r\n")
        assert b"permessage-deflate" in head, head
        send_until_answered(s, masked(2, payload, first=0xC0))  # FIN + RSV1: a compressed message
        bombs.append(s)
    codes = []
    for s in bombs:
        s.settimeout(SOCKET_TIMEOUT * 2)
        codes.append(close_code(s))
        s.close()
    assert codes == [1009] * SCALE, codes
    return SCALE, []


KILLED_PEER = r"""
import socket, sys, time
port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
keep = []
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    request = (b"GET " + path.encode() + b" HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    if i % 2:
        s.sendall(request[:len(request) // 2])  # killed in the middle of its handshake
    else:
        s.sendall(request)
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(4096)
        s.sendall(b"\x81\xfe\x10\x00\x00\x00\x00\x00" + b"x" * 100)  # killed in the middle of a frame
    keep.append(s)
print("ready", flush=True)
time.sleep(60)
"""


def killed_mid_handshake_and_mid_frame(port, path, events):
    count = 10 * SCALE
    peer = subprocess.Popen([sys.executable, "-c", KILLED_PEER, str(port), path, str(count)],
                            stdout=subprocess.PIPE, text=True)
    try:
        assert peer.stdout.readline().strip() == "ready"
        end = time.time() + 60
        while len(events.connected(path)) < count // 2 and time.time() < end:
            time.sleep(0.02)
    finally:
        peer.send_signal(signal.SIGKILL)
        peer.wait()
        peer.stdout.close()
    return count // 2, []


def half_open(port, path, events):
    count = 10 * SCALE
    closed_sending, silent = [], []
    for i in range(count):
        s, _ = upgrade(port, path)
        if i % 2:
            s.shutdown(socket.SHUT_WR)  # FIN: no more from us, still reading
            closed_sending.append(s)
        else:
            silent.append(s)  # neither reads nor writes: pings go unanswered
    return count, closed_sending + silent


# The server's MaxSendBufferBytes (its default): what may wait to be written for one
# connection.
MAX_SEND_BUFFER_BYTES = 16 * 1024 * 1024


def ping_flood_never_reading(port, path, events):
    """Pings of 125 bytes as fast as the server takes them, and not a byte read: the
    pongs cannot leave, and must not pile up. The server's heap, sampled throughout,
    stays under twice MaxSendBufferBytes (it grew by hundreds of MB when every pong
    waited to be written); the connection goes once its bytes have not moved for the
    write time-out."""
    before = server_stats(port)["heap"]
    peak = [before]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], server_stats(port)["heap"])
            time.sleep(0.05)

    s, _ = upgrade(port, path, rcvbuf=4096)
    burst = masked(9, b"p" * 125) * 1000
    sampler = threading.Thread(target=sample)
    sampler.start()
    pings = 0
    try:
        s.settimeout(SOCKET_TIMEOUT)
        while pings < 600000 * SCALE:
            s.sendall(burst)
            pings += 1000
    except OSError:
        pass  # dropped after the write time-out
    finally:
        stop.set()
        sampler.join()
        s.close()
    peak[0] = max(peak[0], server_stats(port)["heap"])
    figures("ping flood", pings_sent=pings, heap_before=before, heap_peak=peak[0],
            heap_growth_mib=round((peak[0] - before) / 2**20, 2))
    assert peak[0] - before < 2 * MAX_SEND_BUFFER_BYTES, (before, peak[0])
    return 1, []


# Name, fault (called with the port, its own path and the server's events), and the
# close codes its connections' disconnect events may carry
# (None: any, as when a time-out or a vanished peer ends them).
FAULTS = [
    ("slow headers", slowhttptest("-H"), None),
    ("slow bodies", slowhttptest("-B"), None),
    ("never reads during broadcasts", never_reads_during_broadcasts, None),
    ("10 MB junk on a fresh connection", junk_on_a_fresh_connection, None),
    ("an upgrade with a body", refused(with_a_body, 400), None),
    ("two Origin lines", refused(lambda port, path: upgrade_request(
        path, extra=b"Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n"), 400), None),
    ("a page under a name pointed at us", refused(lambda port, path: upgrade_request(
        path, f"rebind.test:{port}", f"Origin: http://rebind.test:{port}\r\n".encode()), 403), None),
    ("10 MB junk after the handshake", junk_after_the_handshake, {1002}),
    ("decompression bomb", decompression_bomb, {1009}),
    ("killed mid-handshake and mid-frame", killed_mid_handshake_and_mid_frame, None),
    ("half-open", half_open, None),
    ("ping flood never reading", ping_flood_never_reading, None),
]


class ServerFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise_file_limit()
        # With clean disconnects a violation's close code is seen on the wire too.
        cls.server = Server("--deflate", "--clean-disconnect", "--heartbeat", HEARTBEAT,
                            "--head-timeout", str(HEAD_TIMEOUT_MS), "--write-timeout", str(WRITE_TIMEOUT_MS))
        assert cls.server.error is None, cls.server.error
        cls.events = Events(cls.server)

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0

    def test_the_server_keeps_serving_and_reports_each_dropped_connection_once(self):
        port = self.server.port
        for name, fault, codes in FAULTS:
            if name.startswith("slow") and not shutil.which("slowhttptest"):
                # Left out outside CI; under CI the missing peer fails the run.
                self.assertFalse(running_in_ci(), "slowhttptest is missing: under CI=true its faults fail")
                continue
            with self.subTest(name):
                path = "/" + name.replace(" ", "-")
                probe = Probe(port)
                started = time.time()
                held = []
                try:
                    # How many WebSocket connections the fault opened on its path, and
                    # the sockets it leaves open for the server to find and drop.
                    opened, held = fault(port, path, self.events)
                    # The server drops what is left of the fault (time-outs, heart-beat)
                    # while the probe keeps going.
                    gone = self.events.wait_all_gone(path, timeout=60)
                    time.sleep(max(0.0, 1.0 - (time.time() - started)))
                finally:
                    rtt = probe.stop()
                    for s in held:
                        s.close()
                self.assertNotIn("error", rtt, "the probe could not connect")
                figures("fault", fault=name, probe_samples=rtt["samples"], probe_median_ms=rtt["median_ms"],
                        probe_p99_ms=rtt["p99_ms"], probe_max_ms=rtt["max_ms"], probe_failures=rtt["failures"],
                        seconds=round(time.time() - started, 2), load_average=load_average())
                self.assertEqual(rtt["failures"], 0, "the probe was not served")
                self.assertGreater(rtt["samples"], 0)
                self.assertEqual(len(self.events.connected(path)), opened)
                self.assertTrue(gone, f"{name}: a dropped connection was never reported")
                counts = self.events.disconnects()
                self.assertEqual([counts[g] for g in self.events.connected(path)], [1] * opened,
                                 f"{name}: each connection's end is reported once")
                if codes:
                    self.assertLessEqual(set(self.events.codes(path)), codes)
        # And all the probes' own connections too.
        self.assertTrue(self.events.wait_all_gone(timeout=60), self.events.not_gone())
        self.assertEqual(set(self.events.disconnects().values()), {1})


if __name__ == "__main__":
    unittest.main()
