"""DNS rebinding against our servers. A page of a site whose name was made to point at
127.0.0.1 is on "the same origin" as a server on this machine by name and port, so
its requests carry that name in Host and in Origin. Each server refuses a request
with an Origin whose Host does not name it (403), on every path; a name the server
allows (HostNamesAllowed), and its own address, are served.

- headless Chromium, told by --host-resolver-rules that rebind.test is 127.0.0.1,
  loads a page from our HTTP server under that name; the page's WebSocket and its
  POST are refused, and served once the server allows the name;
- raw requests to the console's server (vrx-console -server), the plain server
  (vrx_ws_server_tool), the proxy server (vrx_ws_proxy_tool) and the HTTP server
  (vrx_http_server_tool): upgrade, hixie-76 upgrade, event stream, XHR post and the
  HTTP server's own POST, each under the rebound name and under 127.0.0.1.

Every wait is bounded; Chromium runs only where Debian's chromium is installed.
"""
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from net_peers import free_port  # noqa: E402
from peer_check import needs_peer  # noqa: E402
from test_ws_server import Server, TIMEOUT  # noqa: E402
from test_ws_server_browser import CHROMIUM, open_in_browser, page_server  # noqa: E402

BUILD = os.environ.get("VRX_BUILD_DIR", "build/asan")
CONSOLE = os.environ.get("VRX_CONSOLE") or os.path.join(BUILD, "vrx-console")
PROXY_TOOL = os.environ.get("VRX_WS_PROXY_TOOL") or os.path.join(BUILD, "tests", "vrx_ws_proxy_tool")
HTTP_TOOL = os.environ.get("VRX_HTTP_SERVER_TOOL") or os.path.join(BUILD, "tests", "vrx_http_server_tool")
REBOUND = "rebind.test"

PAGE = """<!doctype html><html><body><script>
const report = (text) => fetch("http://127.0.0.1:%(results)d/result?" + encodeURIComponent(text), {mode: "no-cors"});
let ws_result = null;
const post = () => fetch("/hello", {method: "POST", body: "from the page"})
  .then((r) => r.status, () => "failed")
  .then((status) => report("ws:" + ws_result + "|post:" + status));
const ws = new WebSocket("ws://" + location.host + "/page");
ws.onopen = () => ws.send("hello");
ws.onmessage = (e) => { ws_result = e.data; ws.close(1000); post(); };
ws.onerror = () => { if (ws_result === null) { ws_result = "error"; post(); } };
</script></body></html>"""


def exchange(port, request, timeout=10):
    """Sends the request and returns the server's answer head (all it sent when it
    closed before the empty line)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def status(answer):
    parts = answer.split(" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def head(request_line, host, *lines, body=b""):
    """A request with Host and an Origin of the same name (the page's own site)."""
    text = f"{request_line}\r\nHost: {host}\r\nOrigin: http://{host}\r\n" + "".join(f"{line}\r\n" for line in lines)
    if body:
        text += f"Content-Length: {len(body)}\r\n"
    return text.encode() + b"\r\n" + body


def upgrade(host):
    return head("GET /chat HTTP/1.1", host, "Upgrade: websocket", "Connection: Upgrade",
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13")


def hixie76(host):
    # The worked example of draft-hixie-thewebsocketprotocol-76 under another name.
    return head("GET /demo HTTP/1.1", host, "Connection: Upgrade", "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00",
                "Upgrade: WebSocket", "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5") + b"^n:ds[4U"


def event_stream(host):
    return head("GET /events HTTP/1.1", host, "Accept: text/event-stream")


def xhr_post(host):
    return head("POST /vrx/xhr/0123456789ABCDEF0123456789ABCDEF HTTP/1.1", host, body=b"hello")


def http_post(host):
    return head("POST /hello HTTP/1.1", host, "Content-Type: text/plain", body=b"hello")


class Console:
    """vrx-console -server on a free loopback port."""

    def __init__(self):
        self.port = free_port()
        self.proc = subprocess.Popen([CONSOLE, "-server", "-server.ip", "127.0.0.1", "-server.port", str(self.port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        end = time.time() + TIMEOUT
        for line in self.proc.stdout:
            if line.startswith("Server Listening on") or time.time() > end:
                break
        self.reader = threading.Thread(target=self.proc.stdout.read, daemon=True)
        self.reader.start()

    def stop(self):
        self.proc.kill()
        self.proc.wait(TIMEOUT)
        self.reader.join(TIMEOUT)
        self.proc.stdout.close()
        self.proc.stdin.close()


class RawRequests(unittest.TestCase):
    def check(self, port, requests):
        """Each request is refused under the rebound name and served under 127.0.0.1."""
        for name, make, served in requests:
            with self.subTest(name):
                rebound = exchange(port, make(f"{REBOUND}:{port}"))
                self.assertEqual(status(rebound), 403, rebound)
                own = exchange(port, make(f"127.0.0.1:{port}"))
                self.assertEqual(status(own), served, own)

    def test_the_console_refuses_a_rebound_name_on_every_path(self):
        console = Console()
        self.addCleanup(console.stop)
        self.check(console.port, [("upgrade", upgrade, 101), ("hixie-76 upgrade", hixie76, 101),
                                  ("its own POST", http_post, 404)])

    def test_the_plain_server_refuses_a_rebound_name_on_every_path(self):
        server = Server("--sse")
        self.addCleanup(server.stop)
        self.check(server.port, [("upgrade", upgrade, 101), ("hixie-76 upgrade", hixie76, 101),
                                 ("event stream", event_stream, 200), ("XHR post", xhr_post, 404)])

    def test_the_proxy_server_refuses_a_rebound_name(self):
        target = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(target.close)
        server = Server("--target-port", str(target.getsockname()[1]), tool=PROXY_TOOL)
        self.addCleanup(server.stop)
        self.check(server.port, [("upgrade", upgrade, 101)])

    def test_the_http_server_refuses_a_rebound_name_unless_it_allows_it(self):
        server = Server("--command-get", tool=HTTP_TOOL)
        self.addCleanup(server.stop)
        self.check(server.port, [("upgrade", upgrade, 101), ("its own POST", http_post, 200)])
        allowing = Server("--command-get", "--host-names", "other.example, *.test", tool=HTTP_TOOL)
        self.addCleanup(allowing.stop)
        for make, served in ((upgrade, 101), (http_post, 200)):
            answer = exchange(allowing.port, make(f"{REBOUND}:{allowing.port}"))
            self.assertEqual(status(answer), served, answer)


@needs_peer(CHROMIUM, "chromium")
class BrowserPage(unittest.TestCase):
    def setUp(self):
        self.results = queue.Queue()
        # Only its results path is used: the page comes from our HTTP server.
        self.reports = page_server({"port": 0}, self.results)
        self.addCleanup(self.reports.server_close)
        self.addCleanup(self.reports.shutdown)
        self.root = tempfile.mkdtemp(prefix="vrxrebind")
        self.addCleanup(shutil.rmtree, self.root, True)
        with open(os.path.join(self.root, "page.html"), "w") as f:
            f.write(PAGE % {"results": self.reports.server_address[1]})

    def open_in_browser(self, url):
        profile = tempfile.mkdtemp(prefix="vrxchromium")
        self.addCleanup(shutil.rmtree, profile, True)
        return open_in_browser(url, profile, self.results, f"--host-resolver-rules=MAP {REBOUND} 127.0.0.1")

    def test_a_page_under_a_rebound_name_is_refused_until_the_server_allows_the_name(self):
        server = Server("--docroot", self.root, "--command-get", tool=HTTP_TOOL)
        self.addCleanup(server.stop)
        self.assertEqual(self.open_in_browser(f"http://{REBOUND}:{server.port}/page.html"), "ws:error|post:403")
        server.wait_event(lambda e: e.get("event") == "exception" and "not allowed" in e["text"])

        allowing = Server("--docroot", self.root, "--command-get", "--host-names", REBOUND, tool=HTTP_TOOL)
        self.addCleanup(allowing.stop)
        self.assertEqual(self.open_in_browser(f"http://{REBOUND}:{allowing.port}/page.html"), "ws:hello|post:200")


if __name__ == "__main__":
    unittest.main()
