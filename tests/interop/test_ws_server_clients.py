"""Our listening server (vrx_ws_server_tool on loopback) against real clients that
are not WebSocket clients, or several of them at once:

- curl: the built-in documents from any directory and in any letter case, 404 for
  the rest, the session request, 401 and Basic success on an upgrade, refused
  Content-Length values and smuggling attempts;
- an event stream read from a raw socket with posts from curl: a post reaches the
  stream it names and is echoed on it; a post naming a WebSocket connection or an
  unknown GUID is refused;
- raw sockets: the Flash policy answered once, a raw TCP stream accepted by the
  unknown-protocol handler;
- python3-websockets: broadcast filters from a table over several clients, and one
  client that never reads during a large broadcast does not stop the others;
- slowhttptest: slow headers and slow bodies while other clients keep being served.

Every wait is bounded; the server ends when its standard input closes.
"""
import asyncio
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_ws_server import Server, TIMEOUT  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from peer_check import needs_peer  # noqa: E402

KEY_HEADERS = ["-H", "Connection: Upgrade", "-H", "Upgrade: websocket",
               "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "-H", "Sec-WebSocket-Version: 13"]


def curl(port, path, *args, max_time=5):
    """Status line and body of one curl request; the status code comes from curl itself."""
    out = subprocess.run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", str(max_time),
                          *args, f"http://127.0.0.1:{port}{path}"], capture_output=True, timeout=max_time + 5)
    body, _, code = out.stdout.rpartition(b"\n")
    return int(code or 0), body


def status_line(port, path, *args):
    """The first line curl received (for answers such as 101 after which curl waits)."""
    out = subprocess.run(["curl", "-s", "-i", "--max-time", "2", *args, f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, timeout=10)
    return out.stdout.split(b"\r\n", 1)[0].decode()


def exchange(port, data, read_for=2.0):
    """Sends data on a fresh socket and returns everything read until the peer closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_for) as s:
        s.sendall(data)
        got = b""
        end = time.time() + read_for
        try:
            while time.time() < end:
                chunk = s.recv(65536)
                if not chunk:
                    return got, True
                got += chunk
        except socket.timeout:
            pass
        return got, False


class HTTPClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--documents", "--auth-users", "alice=s3cret", "--bearer", "t0ken",
                            "--flash", "a<b&\"c\",843")
        assert cls.server.error is None, cls.server.error
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_built_in_documents_from_any_directory_and_letter_case(self):
        cases = [("/vrxWebSockets.js", 200), ("/any/dir/vrxwebsockets.js", 200), ("/X/VRXWEBSOCKETS.JS", 200),
                 ("/vrxWebSockets.html", 200), ("/deep/er/VrxWebSockets.HTML", 200),
                 ("/missing.js", 404), ("/missing.html", 404), ("/", 404), ("/favicon.ico", 404)]
        for path, want in cases:
            with self.subTest(path=path):
                code, body = curl(self.port, path)
                self.assertEqual(code, want)
                if want == 200:
                    self.assertGreater(len(body), 100)

    def test_the_html_page_names_the_local_address_never_the_host_header(self):
        code, body = curl(self.port, "/vrxWebSockets.html", "-H", "Host: evil.example:1")
        self.assertEqual(code, 200)
        self.assertNotIn(b"evil.example", body)

    def test_session_request_then_one_upgrade_with_the_session(self):
        code, _ = curl(self.port, "/vrx/req/auth/session/alice/wrong")
        self.assertEqual(code, 404)
        code, body = curl(self.port, "/vrx/req/auth/session/alice/s3cret")
        self.assertEqual(code, 200)
        session = body.split(b"\r\n", 1)[0].decode()
        self.assertRegex(session, r"^[0-9A-F]{32}$")
        self.assertIn(" 101 ", status_line(self.port, f"/vrx/auth/session/{session}", *KEY_HEADERS))
        # A session id is used once.
        self.assertIn(" 401 ", status_line(self.port, f"/vrx/auth/session/{session}", *KEY_HEADERS))

    def test_upgrade_needs_credentials(self):
        # User names are looked up as in a name=value list (letter case ignored);
        # passwords compare exactly.
        cases = [([], 401), (["-u", "alice:wrong"], 401), (["-u", "alice:S3CRET"], 401), (["-u", "alice:"], 401),
                 (["-u", ":s3cret"], 401), (["-u", "alice:s3cret"], 101), (["-u", "ALICE:s3cret"], 101),
                 # Bearer tokens count over plain connections too.
                 (["-H", "Authorization: Bearer t0ken"], 101), (["-H", "Authorization: Bearer T0KEN"], 401),
                 (["-H", "Authorization: Bearer "], 401)]
        for extra, want in cases:
            with self.subTest(extra=extra):
                line = status_line(self.port, "/", *extra, *KEY_HEADERS)
                self.assertIn(f" {want} ", line)
                if want == 401:
                    code, _ = curl(self.port, "/", *extra, *KEY_HEADERS)
                    self.assertEqual(code, 401)

    def test_refused_bodies_and_smuggling_attempts(self):
        cases = [
            ("invalid Content-Length", ["-X", "POST", "-H", "Content-Length: abc"], 400),
            ("negative Content-Length", ["-X", "POST", "-H", "Content-Length: -1"], 400),
            ("oversized Content-Length", ["-X", "POST", "-H", "Content-Length: 999999999999"], 413),
            ("Content-Length with Transfer-Encoding",
             ["-X", "POST", "-H", "Transfer-Encoding: chunked", "-H", "Content-Length: 5", "--data-binary", "hello"], 411),
            # A request line and an upgrade in the body are never read as the head.
            ("body lines that look like a request",
             ["--data-binary", "GET /vrxWebSockets.js HTTP/1.1\r\nHost: x\r\n\r\n"], 404),
            ("body lines that look like upgrade headers",
             ["--data-binary", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"], 404),
        ]
        for name, extra, want in cases:
            with self.subTest(name):
                code, body = curl(self.port, "/x", *extra)
                self.assertEqual(code, want)
                self.assertNotIn(b"function", body)

    def test_a_second_request_on_the_connection_gets_no_answer(self):
        # Two pipelined requests: the connection closes after the first answer, so the
        # second (a document) is never served from it.
        got, closed = exchange(self.port, b"GET /nope HTTP/1.1\r\nHost: a\r\n\r\n"
                                          b"GET /vrxWebSockets.js HTTP/1.1\r\nHost: a\r\n\r\n")
        self.assertTrue(closed)
        self.assertEqual(got.count(b"HTTP/1.1 "), 1, got[:200])
        self.assertTrue(got.startswith(b"HTTP/1.1 404"))

    def test_flash_policy_answered_once_with_escaped_values(self):
        got, closed = exchange(self.port, b"<policy-file-request/>\0<policy-file-request/>\0")
        self.assertTrue(closed, "the connection closes after the answer")
        self.assertEqual(got.count(b"<cross-domain-policy>"), 1)
        self.assertIn(b'domain="a&lt;b&amp;&quot;c&quot;"', got)
        self.assertIn(b'to-ports="843"', got)


class EventStreamWithPosts(unittest.TestCase):
    def setUp(self):
        self.server = Server("--sse")
        assert self.server.error is None, self.server.error
        self.stream = socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT)
        self.stream.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n")
        self.buffer = b""

    def tearDown(self):
        self.stream.close()
        self.server.stop()

    def read_until(self, needle):
        end = time.time() + TIMEOUT
        while needle not in self.buffer and time.time() < end:
            chunk = self.stream.recv(65536)
            if not chunk:
                break
            self.buffer += chunk
        self.assertIn(needle, self.buffer)

    def test_posts_reach_only_the_stream_they_name(self):
        self.read_until(b"\r\n\r\n")
        head = self.buffer.split(b"\r\n\r\n", 1)[0]
        self.assertIn(b"text/event-stream", head)
        guid = self.server.wait_event(lambda e: e.get("event") == "connect" and e.get("path") == "/events")["guid"]
        self.read_until(guid.encode())

        code, _ = curl(self.server.port, f"/vrx/xhr/{guid}", "--data-binary", "posted text")
        self.assertEqual(code, 200)
        self.read_until(b"data: posted text")

        async def websocket_guid():
            async with websockets.connect(f"ws://127.0.0.1:{self.server.port}/ws", open_timeout=TIMEOUT) as ws:
                ws_guid = self.server.wait_event(
                    lambda e: e.get("event") == "connect" and e.get("path") == "/ws")["guid"]
                code, _ = curl(self.server.port, f"/vrx/xhr/{ws_guid}", "--data-binary", "injected")
                self.assertEqual(code, 404)
                # Nothing arrived on the WebSocket: the echo of a probe text comes first.
                await ws.send("probe")
                self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), "probe")
        asyncio.run(websocket_guid())
        for bad in ("0" * 32, guid.lower(), ""):
            with self.subTest(guid=bad):
                code, _ = curl(self.server.port, f"/vrx/xhr/{bad}", "--data-binary", "lost")
                self.assertEqual(code, 404)


class RawTCPClients(unittest.TestCase):
    def test_accepted_by_the_unknown_protocol_handler(self):
        server = Server("--raw-tcp")
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT) as s:
                s.sendall(b"HELO raw stream\r\n")
                server.wait_event(lambda e: e.get("event") == "raw")
                server.wait_event(lambda e: e.get("event") == "connect")
        finally:
            server.stop()

    def test_refused_without_the_handler(self):
        server = Server()
        try:
            got, closed = exchange(server.port, b"HELO raw stream\r\n")
            self.assertTrue(closed)
            self.assertNotIn(b"101", got)
        finally:
            server.stop()


async def open_clients(port, specs):
    """Opens one client per (name, sub-protocol) and returns name -> (client, guid)."""
    out = {}
    for name, protocol in specs:
        ws = await websockets.connect(f"ws://127.0.0.1:{port}/{name}", open_timeout=TIMEOUT,
                                      subprotocols=[protocol] if protocol else None, max_size=None)
        out[name] = ws
    return out


async def received(ws, wait=0.5):
    """The texts that arrive within the wait."""
    got = []
    try:
        while True:
            got.append(await asyncio.wait_for(ws.recv(), wait))
    except (asyncio.TimeoutError, websockets.ConnectionClosed):
        pass
    return got


class BroadcastClients(unittest.TestCase):
    def setUp(self):
        self.server = Server("--protocols", "chat")
        assert self.server.error is None, self.server.error

    def tearDown(self):
        self.server.stop()

    def guid(self, name):
        return self.server.wait_event(lambda e: e.get("event") == "connect" and e.get("path") == "/" + name)["guid"]

    def test_filters_from_a_table(self):
        async def run():
            clients = await open_clients(self.server.port, [("ctl", None), ("plain", None), ("chat", "chat"),
                                                            ("news", None)])
            guids = {name: self.guid(name) for name in clients}
            await clients["news"].send("!subscribe news")
            self.assertEqual(await asyncio.wait_for(clients["news"].recv(), TIMEOUT), "subscribed")
            cases = [
                ("all plain", "", "", [], [], {"ctl", "plain", "news"}),
                ("protocol other case", "", "CHAT", [], [], {"chat"}),
                ("channel", "news", "", [], [], {"news"}),
                ("include minus exclude", "", "", ["news"], ["plain", "news"], {"plain"}),
                ("exclude", "", "", ["ctl", "plain"], [], {"news"}),
            ]
            for name, channel, protocol, exclude, include, want in cases:
                with self.subTest(name):
                    ex = ",".join(guids[n] for n in exclude)
                    inc = ",".join(guids[n] for n in include)
                    done = len([e for e in self.server.events if e.get("event") == "broadcast-done"])
                    await clients["ctl"].send(f"!broadcast {channel}|{protocol}|{ex}|{inc}|0|{name}")
                    self.server.wait_event(lambda e, n=done: len(
                        [x for x in self.server.events if x.get("event") == "broadcast-done"]) > n)
                    got = {n for n, ws in clients.items() if name in await received(ws, 0.3)}
                    self.assertEqual(got, want)
            for ws in clients.values():
                await ws.close()
        asyncio.run(asyncio.wait_for(run(), 60))

    def test_a_client_that_never_reads_does_not_stop_the_others(self):
        async def run():
            # A raw socket that completes the handshake and then never reads.
            stalled = socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT)
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.sendall(b"GET /stalled HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            self.guid("stalled")
            clients = await open_clients(self.server.port, [("ctl", None), ("a", None), ("b", None)])
            for name in clients:
                self.guid(name)
            size = 8 << 20
            start = time.time()
            for i in range(4):
                await clients["ctl"].send(f"!broadcast ||||{size}|x{i}")
            for name, ws in clients.items():
                for _ in range(4):
                    msg = await asyncio.wait_for(ws.recv(), TIMEOUT)
                    self.assertEqual(len(msg), size, name)
            self.assertLess(time.time() - start, TIMEOUT)
            for ws in clients.values():
                await ws.close()
            stalled.close()
        asyncio.run(asyncio.wait_for(run(), 90))
        # Every broadcast ends, the stalled connection's write time-out included.
        self.server.wait_event(lambda e: len([x for x in self.server.events
                                              if x.get("event") == "broadcast-done"]) >= 4, 60)


@needs_peer(shutil.which("slowhttptest"), "slowhttptest")
class SlowClients(unittest.TestCase):
    """Many connections that send their head or body a few bytes at a time each hold
    a connection thread until the head deadline; meanwhile a document and a
    WebSocket echo are still served promptly."""

    def test_slow_headers_and_slow_bodies_do_not_starve_other_clients(self):
        server = Server("--documents", "--head-timeout", "2000")
        assert server.error is None, server.error
        try:
            for mode in ("-H", "-B"):
                with self.subTest(mode=mode):
                    attack = subprocess.Popen(
                        ["slowhttptest", mode, "-c", "100", "-r", "100", "-i", "1", "-l", "6", "-s", "8192",
                         "-u", f"http://127.0.0.1:{server.port}/slow", "-p", "3"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    try:
                        time.sleep(1.5)
                        # Four rounds, however long a busy machine takes for them
                        # (the attack lasts 6 s); each one is served promptly.
                        served = 0
                        for _ in range(4):
                            started = time.time()
                            code, body = curl(server.port, "/vrxWebSockets.js", max_time=3)
                            self.assertEqual(code, 200)
                            self.assertLess(time.time() - started, 3)

                            async def echo():
                                async with websockets.connect(f"ws://127.0.0.1:{server.port}/",
                                                              open_timeout=3) as ws:
                                    await ws.send("still here")
                                    return await asyncio.wait_for(ws.recv(), 3)
                            self.assertEqual(asyncio.run(echo()), "still here")
                            served += 1
                            time.sleep(0.2)
                        self.assertEqual(served, 4)
                    finally:
                        try:
                            attack.wait(20)
                        except subprocess.TimeoutExpired:
                            attack.kill()
                            attack.wait()
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
