"""Headless Chromium against our listening server: a page opens a WebSocket to the
server, sends a text and a binary message and reports what came back to the HTTP
server that served it. The page's origin is on the server's OriginsAllowed list, so
echo works; the same page served from another origin is refused (a web page on
another site cannot drive the server).

Skipped when Debian's chromium is not installed.
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_ws_server import Server  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from peer_check import needs_peer  # noqa: E402

CHROMIUM = shutil.which("chromium")
TIMEOUT = 60

PAGE = """<!doctype html><html><body><script>
const report = (text) => fetch("/result?" + encodeURIComponent(text));
const ws = new WebSocket("ws://127.0.0.1:%(port)d/browser");
ws.binaryType = "arraybuffer";
const seen = [];
ws.onopen = () => ws.send("hello from the page");
ws.onmessage = (e) => {
  if (typeof e.data === "string") {
    seen.push(e.data);
    ws.send(new Uint8Array([0, 1, 2, 250]).buffer);
  } else {
    seen.push(Array.from(new Uint8Array(e.data)).join(","));
    report("echo:" + seen.join("|"));
    ws.close(1000);
  }
};
ws.onerror = () => report("error");
</script></body></html>"""


def page_server(config, results):
    """Serves the page (with the WebSocket server's port from config) and takes the
    page's report."""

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
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def open_in_browser(url, profile, results, *switches):
    """Opens url in headless Chromium (profile: a fresh folder; switches: more of
    Chromium's) and returns the first report the page sends to its page server's
    results queue."""
    browser = subprocess.Popen([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--disable-extensions", f"--user-data-dir={profile}", *switches, url],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return results.get(timeout=TIMEOUT)
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()


@needs_peer(CHROMIUM, "chromium")
class BrowserPage(unittest.TestCase):
    def setUp(self):
        self.results = queue.Queue()
        self.ws = None
        self.pages = []
        self.profile = tempfile.mkdtemp(prefix="vrxchromium")

    def tearDown(self):
        for p in self.pages:
            p.shutdown()
            p.server_close()
        if self.ws:
            self.assertEqual(self.ws.stop(), 0)
        shutil.rmtree(self.profile, ignore_errors=True)

    def open_in_browser(self, url):
        return open_in_browser(url, self.profile, self.results)

    def test_a_page_of_an_allowed_origin_echoes_and_another_origin_is_refused(self):
        config = {"port": 0}
        allowed = page_server(config, self.results)
        other = page_server(config, self.results)
        self.pages = [allowed, other]
        allowed_origin = f"http://127.0.0.1:{allowed.server_address[1]}"
        self.ws = Server("--origins", allowed_origin)
        config["port"] = self.ws.port

        self.assertEqual(self.open_in_browser(f"{allowed_origin}/page.html"),
                         "echo:hello from the page|0,1,2,250")
        self.ws.wait_event(lambda e: e.get("event") == "connect" and e["path"] == "/browser")

        self.assertEqual(self.open_in_browser(f"http://127.0.0.1:{other.server_address[1]}/page.html"), "error")
        self.ws.wait_event(lambda e: e.get("event") == "exception" and "not allowed" in e["text"])


if __name__ == "__main__":
    unittest.main()
