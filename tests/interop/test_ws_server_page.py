"""Headless Chromium on pages served by our own server, driven over the browser's
debugging protocol (python3-websockets as its client):

- the built-in test page loads the script library from the server, connects back
  over WebSocket when its Connect button is pressed and shows the echo of a sent
  message;
- an EventSource on the server's origin receives its GUID, and XHR posts naming
  that GUID come back on the stream (the server echoes every message);
- the server's own script on its Server-Sent Events fallback, with authentication on:
  the page's posts carry the stream's post token and are taken, a post that names
  the stream without it (from the same host) is refused; the page's messages arrive
  in the order it sent them, and a refused one is reported while the rest go; both
  of its stream readers (EventSource, and XMLHttpRequest where there is none) hand
  the page only message events, never the server's pings.

Skipped when Debian's chromium is not installed. Every wait is bounded.
"""
import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_ws_server import Server, raw_exchange, status_line  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from peer_check import needs_peer  # noqa: E402

CHROMIUM = shutil.which("chromium")
TIMEOUT = 30
# Chromium's own start on a loaded machine (two cores running sanitizer builds) can
# take longer than a page's step.
BROWSER_START_TIMEOUT = 120

EVENT_SOURCE = """new Promise((resolve) => {
  const seen = [];
  const source = new EventSource("/events");
  const timer = setTimeout(() => { source.close(); resolve("timeout: " + seen.join("|")); }, 15000);
  source.onmessage = (e) => {
    seen.push(e.data);
    if (/^[0-9A-F]{32}$/.test(e.data) && seen.filter((d) => d === e.data).length === 1) {
      fetch("/vrx/xhr/" + e.data, {method: "POST", body: "from xhr 1"})
        .then(() => fetch("/vrx/xhr/" + e.data, {method: "POST", body: "from xhr 2"}));
    }
    if (e.data === "from xhr 2") { clearTimeout(timer); source.close(); resolve(seen.join("|")); }
  };
})"""

# The server's script on its event-stream fallback: sends TEXTS once open ("{id}"
# stands for the stream's id), and resolves with what the page saw once LAST came
# (or after 20 s). XHR_READER hides EventSource, so that the script reads the stream
# with XMLHttpRequest.
FALLBACK = """((url, texts, last, xhrReader) => new Promise((resolve) => {
  const seen = [], errors = [];
  const saved = window.EventSource;
  if (xhrReader) window.EventSource = undefined;
  const ws = new VrxWebSocket(url, {forceFallback: true});
  let timer = null, reader = "";
  const done = (why) => {
    clearTimeout(timer);
    ws.close();
    resolve(JSON.stringify({seen, errors, why, reader, transport: ws.transportName}));
  };
  ws.on("message", (e) => { seen.push(e.data); if (e.data === last) done(""); });
  ws.on("error", (e) => errors.push(e.message));
  ws.on("open", () => {
    reader = saved && ws._socket._source instanceof saved ? "EventSource" : "XMLHttpRequest";
    for (const t of texts) ws.send(t.split("{id}").join(ws._socket.id));
  });
  ws.connect();
  window.EventSource = saved;
  timer = setTimeout(() => done("timeout"), 20000);
}))"""


class Browser:
    """A headless Chromium with its debugging port, and one page to drive."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="vrxchromium")
        self.proc = subprocess.Popen([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                      "--disable-extensions", "--remote-debugging-port=0",
                                      f"--user-data-dir={self.profile}", "about:blank"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Chromium creates the file before it writes the port into it: wait for a
        # whole first line, not just for the file.
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        end = time.time() + BROWSER_START_TIMEOUT
        port = None
        while port is None and time.time() < end:
            try:
                with open(port_file) as f:
                    line = f.readline()
                if line.endswith("\n") and line.strip().isdigit():
                    port = int(line)
            except FileNotFoundError:
                pass
            if port is None:
                time.sleep(0.1)
        if port is None:
            raise RuntimeError("chromium did not publish its DevTools port in time")
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=TIMEOUT) as r:
            pages = [t for t in json.load(r) if t["type"] == "page"]
        self.target = pages[0]["webSocketDebuggerUrl"]
        self.next_id = 0

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    async def call(self, ws, method, **params):
        self.next_id += 1
        await ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if reply.get("id") == self.next_id:
                return reply

    async def evaluate(self, ws, expression):
        reply = await self.call(ws, "Runtime.evaluate", expression=expression, awaitPromise=True,
                                returnByValue=True)
        return reply.get("result", {}).get("result", {}).get("value")

    async def wait_for(self, ws, expression):
        end = time.time() + TIMEOUT
        while time.time() < end:
            value = await self.evaluate(ws, expression)
            if value:
                return value
            await asyncio.sleep(0.1)
        raise AssertionError(f"never true: {expression}")


@needs_peer(CHROMIUM, "chromium")
class ServerPages(unittest.TestCase):
    def setUp(self):
        self.server = Server("--documents", "--sse")
        assert self.server.error is None, self.server.error
        self.origin = f"http://127.0.0.1:{self.server.port}"
        self.browser = Browser()

    def tearDown(self):
        self.browser.close()
        self.server.stop()

    def run_page(self, work):
        async def run():
            async with websockets.connect(self.browser.target, max_size=None, open_timeout=TIMEOUT) as ws:
                return await work(ws)
        return asyncio.run(asyncio.wait_for(run(), 90))

    def test_the_test_page_loads_the_library_and_echoes_over_websocket(self):
        b = self.browser

        async def work(ws):
            await b.call(ws, "Page.navigate", url=f"{self.origin}/vrxWebSockets.html")
            await b.wait_for(ws, "typeof VrxWebSocket === 'function' && !!document.getElementById('connect')")
            await b.evaluate(ws, "document.getElementById('connect').click()")
            await b.wait_for(ws, "document.getElementById('state').textContent === 'open'")
            await b.evaluate(ws, "document.getElementById('message').value = '<b>hello</b> from the page';"
                                 "document.getElementById('send').click()")
            return await b.wait_for(ws, "(() => { const t = document.getElementById('log').textContent;"
                                        " return t.includes('message <b>hello</b> from the page') ? t : ''; })()")
        log = self.run_page(work)
        self.assertIn("open", log)
        self.server.wait_event(lambda e: e.get("event") == "connect")

    def test_an_event_source_with_xhr_posts(self):
        b = self.browser

        async def work(ws):
            await b.call(ws, "Page.navigate", url=f"{self.origin}/vrxWebSockets.html")
            await b.wait_for(ws, "document.readyState === 'complete'")
            return await b.evaluate(ws, EVENT_SOURCE)
        seen = self.run_page(work)
        self.assertFalse(seen.startswith("timeout"), seen)
        self.assertIn("from xhr 1|from xhr 2", seen)
        guid = self.server.wait_event(lambda e: e.get("event") == "connect" and e.get("path") == "/events")["guid"]
        self.assertIn(guid, seen)


@needs_peer(CHROMIUM, "chromium")
class FallbackScript(unittest.TestCase):
    """The server's script on its event-stream fallback, with authentication on (the
    stream signs in by its URL)."""

    def setUp(self):
        self.server = Server("--documents", "--sse", "--auth-users", "alice=pw1", "--max-body", "1000")
        assert self.server.error is None, self.server.error
        self.origin = f"http://127.0.0.1:{self.server.port}"
        self.url = f"ws://127.0.0.1:{self.server.port}/vrx/auth/url/alice/pw1/"
        self.browser = Browser()

    def tearDown(self):
        self.browser.close()
        self.server.stop()

    def run_fallback(self, texts, last, xhr_reader=False):
        b = self.browser

        async def work(ws):
            await b.call(ws, "Page.navigate", url=f"{self.origin}/vrxWebSockets.html")
            await b.wait_for(ws, "typeof VrxWebSocket === 'function' && typeof VrxEventSourceSocket === 'function'")
            args = ", ".join(json.dumps(a) for a in (self.url, texts, last, xhr_reader))
            return await b.evaluate(ws, f"{FALLBACK}({args})")
        async def run():
            async with websockets.connect(b.target, max_size=None, open_timeout=TIMEOUT) as ws:
                return await work(ws)
        result = json.loads(asyncio.run(asyncio.wait_for(run(), 90)))
        self.assertEqual(result["transport"], "eventsource")
        self.assertEqual(result["reader"], "XMLHttpRequest" if xhr_reader else "EventSource")
        return result

    def test_the_pages_posts_are_taken_and_the_stream_id_alone_is_refused(self):
        result = self.run_fallback(["from the page"], "from the page")
        self.assertEqual(result["why"], "", result)
        self.assertEqual(result["seen"], ["from the page"])
        self.assertEqual(result["errors"], [])
        guid = self.server.wait_event(lambda e: e.get("event") == "connect")["guid"]
        # The page is gone; a stream of another page is open while this client,
        # on the same host, names it without its token.
        b = self.browser

        async def hold_stream(ws):
            await b.call(ws, "Page.navigate", url=f"{self.origin}/vrxWebSockets.html")
            await b.wait_for(ws, "typeof VrxWebSocket === 'function'")
            await b.evaluate(ws, f"window.held = new VrxWebSocket({json.dumps(self.url)}, {{forceFallback: true}});"
                                 "window.held.connect(); true")
            await b.wait_for(ws, "window.held.readyState === 1")
            stream = self.server.wait_event(lambda e: e.get("event") == "connect" and e.get("guid") != guid)["guid"]
            answer = raw_exchange(self.server.port,
                                  f"POST /vrx/xhr/{stream} HTTP/1.1\r\nHost: 127.0.0.1:{self.server.port}\r\n"
                                  "Content-Length: 6\r\n\r\nforged".encode())
            return status_line(answer)
        async def run():
            async with websockets.connect(b.target, max_size=None, open_timeout=TIMEOUT) as ws:
                return await hold_stream(ws)
        self.assertEqual(asyncio.run(asyncio.wait_for(run(), 90)), "HTTP/1.1 401 Unauthorized")

    def test_messages_arrive_in_send_order_and_a_refused_post_does_not_stop_the_rest(self):
        # The server echoes each message when it raises it. One message is larger than
        # the server takes (413): the page hears of it, and the messages behind it go.
        texts = [f"m{i}" for i in range(100)]
        texts.insert(50, "x" * 2000)
        result = self.run_fallback(texts, "m99")
        self.assertEqual(result["why"], "", result)
        self.assertEqual(result["seen"], [f"m{i}" for i in range(100)])
        self.assertEqual(result["errors"], ["Send refused: 413"])

    def test_both_readers_hand_the_page_only_message_events(self):
        # The server answers "!ping TEXT" with a ping event on the stream.
        for xhr_reader in (False, True):
            with self.subTest(xhr_reader=xhr_reader):
                # A message whose text is the stream's id is the page's too.
                result = self.run_fallback(["!ping heartbeat-ping-text", "{id}", "after"], "after", xhr_reader)
                self.assertEqual(result["why"], "", result)
                self.assertEqual(len(result["seen"]), 2, result)
                self.assertRegex(result["seen"][0], "^[0-9A-F]{32}$")
                self.assertEqual(result["seen"][1], "after")
                self.assertEqual(result["errors"], [])


if __name__ == "__main__":
    unittest.main()
