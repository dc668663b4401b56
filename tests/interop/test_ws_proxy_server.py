"""Our WebSocket-to-TCP proxy server (vrx_ws_proxy_tool on loopback) between
independent peers:

- WebSocket clients: python3-websockets, and headless Chromium running a page of an
  allowed origin (a page of another origin is refused);
- targets: Python TCP servers that cut multibyte characters between their writes,
  echo, or close, a port where nothing listens, and `openssl s_server` with a
  certificate of a test CA that the proxy trusts through SSL_CERT_FILE (and with a
  certificate for another host name, which it refuses).

Every wait is bounded; the proxy ends when its standard input closes.
"""
import asyncio
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import net_peers  # noqa: E402  (the test CA)
from peer_check import needs_peer  # noqa: E402
from test_ws_server import Server, TIMEOUT, run  # noqa: E402

TOOL = os.environ.get("VRX_WS_PROXY_TOOL") or os.path.join(
    os.environ.get("VRX_BUILD_DIR", "build/asan"), "tests", "vrx_ws_proxy_tool")
CHROMIUM = shutil.which("chromium")

# What the cutting target answers: characters of two, three and four bytes, a byte
# that starts no character, and an end marker.
REPLY = "é€😀".encode() + b"\xff" + b" end"
REPLY_TEXT = "é€😀\ufffd end"


class Target:
    """A TCP target on 127.0.0.1. Each connection is served by behaviour(conn, target)
    in a thread of its own; what every connection sent is kept in received."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.received = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.settimeout(TIMEOUT)
            with self.lock:
                self.received.append(b"")
                index = len(self.received) - 1
            threading.Thread(target=self._serve, args=(conn, index), daemon=True).start()

    def _serve(self, conn, index):
        def record(data):
            with self.lock:
                self.received[index] += data
        try:
            self.behaviour(conn, record)
        except OSError:
            pass
        finally:
            conn.close()

    def connections(self):
        with self.lock:
            return list(self.received)

    def stop(self):
        self.stopping.set()
        self.listener.close()
        self.thread.join(5)


def cut_characters(conn, record):
    """Answers every read with REPLY, one byte per write, so that every character
    arrives cut into pieces."""
    while True:
        data = conn.recv(4096)
        if not data:
            return
        record(data)
        for i in range(len(REPLY)):
            conn.sendall(REPLY[i:i + 1])
            time.sleep(0.01)


def echo(conn, record):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        record(data)
        conn.sendall(data)


def greet_and_close(conn, record):
    conn.sendall("bye ✓".encode())


async def receive_until(ws, end):
    """Messages until the texts joined end with end; returns the list of messages."""
    messages = []
    while not "".join(m for m in messages if isinstance(m, str)).endswith(end):
        messages.append(await asyncio.wait_for(ws.recv(), TIMEOUT))
    return messages


class ProxyCase(unittest.TestCase):
    def start(self, target_port, *args, env=None):
        proxy = Server("--target-port", str(target_port), *args, tool=TOOL, env=env)
        self.addCleanup(lambda: self.assertEqual(proxy.stop(), 0))
        self.assertIsNone(proxy.error)
        return proxy

    def target(self, behaviour):
        target = Target(behaviour)
        self.addCleanup(target.stop)
        return target


class RelayWithWebsocketsClients(ProxyCase):
    def test_text_reaches_the_target_as_its_bytes_and_cut_characters_arrive_whole(self):
        target = self.target(cut_characters)
        proxy = self.start(target.port)

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{proxy.port}/", open_timeout=TIMEOUT) as ws:
                await ws.send("ping")
                first = await receive_until(ws, " end")
                await ws.send("grüße")
                second = await receive_until(ws, " end")
                return first, second

        first, second = run(scenario())
        self.assertEqual(target.connections(), [b"ping" + "grüße".encode()])
        for messages in (first, second):
            # python3-websockets fails the connection on a text frame that is not
            # UTF-8, so getting here means every message held whole characters.
            self.assertTrue(all(isinstance(m, str) for m in messages))
            self.assertEqual("".join(messages), REPLY_TEXT)
        with proxy.lock:
            self.assertEqual([e for e in proxy.events if e.get("event") == "exception"], [])

    def test_binary_mode_and_one_target_connection_per_client(self):
        target = self.target(echo)
        proxy = self.start(target.port, "--binary")

        async def client(payload):
            async with websockets.connect(f"ws://127.0.0.1:{proxy.port}/", open_timeout=TIMEOUT) as ws:
                await ws.send(payload)
                got = b""
                expected = payload.encode() if isinstance(payload, str) else payload
                while len(got) < len(expected):
                    message = await asyncio.wait_for(ws.recv(), TIMEOUT)
                    self.assertIsInstance(message, bytes)
                    got += message
                return got

        async def both():
            return await asyncio.gather(client("valid text still comes back binary"), client(bytes(range(256)) * 64))

        text, data = run(both())
        self.assertEqual(text, b"valid text still comes back binary")
        self.assertEqual(data, bytes(range(256)) * 64)
        self.assertEqual(sorted(target.connections()),
                         sorted([b"valid text still comes back binary", bytes(range(256)) * 64]))

    def test_the_target_closing_closes_the_websocket_with_1000(self):
        target = self.target(greet_and_close)
        proxy = self.start(target.port)

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{proxy.port}/", open_timeout=TIMEOUT) as ws:
                greeting = await asyncio.wait_for(ws.recv(), TIMEOUT)
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await asyncio.wait_for(ws.recv(), TIMEOUT)
                return greeting, closed.exception.rcvd.code

        self.assertEqual(run(scenario()), ("bye ✓", 1000))
        proxy.wait_event(lambda e: e.get("event") == "disconnect")

    def test_an_unreachable_target_closes_with_1014_after_the_handshake(self):
        with socket.create_server(("127.0.0.1", 0)) as s:
            port = s.getsockname()[1]
        proxy = self.start(port)

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{proxy.port}/", open_timeout=TIMEOUT) as ws:
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await asyncio.wait_for(ws.recv(), TIMEOUT)
                return closed.exception.rcvd.code

        self.assertEqual(run(scenario()), 1014)
        proxy.wait_event(lambda e: e.get("event") == "connect")
        proxy.wait_event(lambda e: e.get("event") == "exception")

    def test_a_browser_origin_that_is_not_allowed_never_reaches_the_target(self):
        target = self.target(echo)
        proxy = self.start(target.port, "--origins", "http://allowed.test")

        async def connect(origin):
            async with websockets.connect(f"ws://127.0.0.1:{proxy.port}/", origin=origin,
                                          open_timeout=TIMEOUT) as ws:
                await ws.send("hi")
                return await asyncio.wait_for(ws.recv(), TIMEOUT)

        with self.assertRaises(websockets.InvalidStatusCode) as refused:
            run(connect("http://evil.test"))
        self.assertEqual(refused.exception.status_code, 403)
        self.assertEqual(run(connect("http://allowed.test")), "hi")
        self.assertEqual(target.connections(), [b"hi"])


class SServer:
    """`openssl s_server` on a free port: prints what the client sends, sends what is
    written to its standard input."""

    def __init__(self, cert, key):
        self.port = net_peers.free_port()
        self.proc = subprocess.Popen(["openssl", "s_server", "-accept", f"127.0.0.1:{self.port}", "-cert", cert,
                                      "-key", key], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line(b"ACCEPT")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip(b"\r\n"))

    def wait_line(self, wanted):
        end = time.time() + TIMEOUT
        while time.time() < end:
            try:
                if self.lines.get(timeout=0.2) == wanted:
                    return
            except queue.Empty:
                pass
        raise AssertionError(f"s_server never printed {wanted!r}")

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class RelayToOpensslSServer(ProxyCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vrxproxy")
        net_peers.make_certificates(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def s_server(self, name):
        server = SServer(f"{self.dir}/{name}.pem", f"{self.dir}/{name}.key")
        self.addCleanup(server.stop)
        return server

    def proxy_to(self, server, host):
        env = dict(os.environ, SSL_CERT_FILE=f"{self.dir}/ca.pem")
        return self.start(server.port, "--tls", "--target-host", host, env=env)

    def test_tls_both_ways_with_a_certificate_of_the_trusted_ca(self):
        server = self.s_server("server")
        proxy = self.proxy_to(server, "localhost")

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{proxy.port}/", open_timeout=TIMEOUT) as ws:
                await ws.send("hello over tls\n")
                await asyncio.get_running_loop().run_in_executor(None, server.wait_line, b"hello over tls")
                server.send("from the target ✓\n".encode())
                return await receive_until(ws, "\n")

        self.assertEqual("".join(run(scenario())), "from the target ✓\n")

    def test_a_certificate_for_another_host_is_refused_with_1014(self):
        server = self.s_server("other")
        proxy = self.proxy_to(server, "localhost")

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{proxy.port}/", open_timeout=TIMEOUT) as ws:
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await asyncio.wait_for(ws.recv(), TIMEOUT)
                return closed.exception.rcvd.code

        self.assertEqual(run(scenario()), 1014)
        proxy.wait_event(lambda e: e.get("event") == "exception")


PAGE = """<!doctype html><html><body><script>
const report = (text) => fetch("/result?" + encodeURIComponent(text));
const ws = new WebSocket("ws://127.0.0.1:%(port)d/relay");
let got = "";
ws.onopen = () => ws.send("from the page");
ws.onmessage = (e) => {
  got += e.data;
  if (got.endsWith(" end")) { report("relayed:" + got); ws.close(1000); }
};
ws.onerror = () => report("error");
</script></body></html>"""


def page_server(config, results):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.startswith("/result?"):
                results.put(urllib.parse.unquote(self.path[len("/result?"):]))
                body = b""
            else:
                body = (PAGE % {"port": config["port"]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@needs_peer(CHROMIUM, "chromium")
class RelayForChromium(ProxyCase):
    def open_in_browser(self, url, results):
        profile = tempfile.mkdtemp(prefix="vrxchromium")
        browser = subprocess.Popen([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                    "--disable-extensions", f"--user-data-dir={profile}", url],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return results.get(timeout=60)
        finally:
            browser.terminate()
            try:
                browser.wait(10)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
            shutil.rmtree(profile, ignore_errors=True)

    def test_a_page_of_an_allowed_origin_reaches_the_target_and_another_origin_does_not(self):
        results = queue.Queue()
        config = {"port": 0}
        allowed, other = page_server(config, results), page_server(config, results)
        for p in (allowed, other):
            self.addCleanup(p.server_close)
            self.addCleanup(p.shutdown)
        target = self.target(cut_characters)
        allowed_origin = f"http://127.0.0.1:{allowed.server_address[1]}"
        proxy = self.start(target.port, "--origins", allowed_origin)
        config["port"] = proxy.port

        self.assertEqual(self.open_in_browser(f"{allowed_origin}/page.html", results), "relayed:" + REPLY_TEXT)
        self.assertEqual(target.connections(), [b"from the page"])
        self.assertEqual(self.open_in_browser(f"http://127.0.0.1:{other.server_address[1]}/page.html", results),
                         "error")
        proxy.wait_event(lambda e: e.get("event") == "exception" and "not allowed" in e["text"])
        self.assertEqual(len(target.connections()), 1)


if __name__ == "__main__":
    unittest.main()
