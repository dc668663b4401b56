"""The console's server mode end to end: vrx-console -server on 127.0.0.1 with a free
port, driven by real clients (python3-websockets, Node's ws, a plain TCP socket,
curl-like HTTP requests, headless Chromium), while its own client talks to the
python3-websockets echo servers of tests/connections/ws_peers.py.

Every event line on standard output reaches every client; the banner, the help
texts and the server's notices do not. Client messages run as commands, one at a
time with the console's own.
"""
import asyncio
import base64
import json
import os
import queue
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
INTEROP = os.path.join(HERE, "..", "interop")
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, INTEROP)
from net_peers import free_port  # noqa: E402
from peer_check import needs_peer  # noqa: E402
from test_console import HELP  # noqa: E402
from test_console_client import (CONNECTED, CONSOLE, MARK, MARK_LINE, WAIT, Console, EchoPeers,  # noqa: E402
                                 dropping_listener, open_line)
from test_ws_server_browser import CHROMIUM, open_in_browser, page_server  # noqa: E402

NODE = shutil.which("node")
NOTICE = re.compile(r"^Client [0-9A-F]{32} (connected|disconnected) from 127\.0\.0\.1$")
BOM = b"\xef\xbb\xbf"
# A command whose JSON text the console refuses (cut short, or not JSON).
COMMAND_CUT = ('{"event": "error", "description": "Command refused: its JSON text is malformed, cut short or nested '
               'more than 512 levels deep"}')

# A Node ws client: prints one JSON line per event, sends what it reads on standard
# input ({"text": ...} or {"binary": base64}), closes when its input ends.
NODE_CLIENT = """
import WebSocket from 'ws';
import readline from 'readline';
const ws = new WebSocket(process.argv[1]);
const say = (o) => console.log(JSON.stringify(o));
ws.on('open', () => say({open: true}));
ws.on('message', (data, isBinary) => say({message: data.toString(), binary: isBinary}));
ws.on('close', (code) => { say({close: code}); process.exit(0); });
ws.on('error', (e) => { say({error: String(e)}); process.exit(1); });
readline.createInterface({input: process.stdin})
  .on('line', (l) => { const m = JSON.parse(l); ws.send(m.binary ? Buffer.from(m.binary, 'base64') : m.text); })
  .on('close', () => ws.close());
"""


NOT_CONNECTED = '{"event": "error", "description": "Not connected: open a connection before writing"}'


def run_console(stdin_text, *args):
    """The lines after the banner and the exit status."""
    proc = subprocess.run([CONSOLE, *args], input=stdin_text.encode(), capture_output=True, timeout=30)
    return proc.stdout.decode().split("\n")[5:-1], proc.returncode


def write(text):
    return json.dumps({"message": "write", "params": {"text": text}})


def message(text):
    return json.dumps({"event": "message", "text": text}, ensure_ascii=False)


class PythonClient:
    """A python3-websockets client on a loop of its own: send, and a queue of what came."""

    def __init__(self, url):
        self.received = queue.Queue()
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()
        self.ws = self.call(self._connect(url))
        asyncio.run_coroutine_threadsafe(self._read(), self.loop)

    async def _connect(self, url):
        return await websockets.connect(url)

    def call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(WAIT)

    async def _read(self):
        try:
            async for m in self.ws:
                self.received.put(m)
        except websockets.ConnectionClosed:
            pass
        self.received.put(None)

    def send(self, data):
        self.call(self.ws.send(data))

    def close(self):
        try:
            self.call(self.ws.close())
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)


class NodeClient:
    def __init__(self, url):
        self.received = queue.Queue()
        self.proc = subprocess.Popen([NODE, "--input-type=module", "-e", NODE_CLIENT, url], cwd=INTEROP,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        first = self.received.get(timeout=WAIT)
        if first is not True:
            raise RuntimeError(f"node client did not open: {first}")

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            if "open" in event:
                self.received.put(True)
            elif "message" in event and not event["binary"]:
                self.received.put(event["message"])
            else:
                self.received.put(None if "close" in event else event)
        self.received.put(None)

    def send(self, data):
        m = {"binary": base64.b64encode(data).decode()} if isinstance(data, bytes) else {"text": data}
        self.proc.stdin.write(json.dumps(m) + "\n")
        self.proc.stdin.flush()

    def close(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def received_now(client, seconds=0.5):
    """Everything the client received until now (after a short wait for late ones)."""
    time.sleep(seconds)
    out = []
    while not client.received.empty():
        out.append(client.received.get())
    return out


def redirecting_server(port):
    """An HTTP server on 127.0.0.1 that sends every client to the console's server on
    port: an upgrade (GET) with 302, a hub's negotiation (POST) with its "url"."""

    class Handler(BaseHTTPRequestHandler):
        def answer(self, status, headers, body=b""):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.answer(302, [("Location", f"ws://127.0.0.1:{port}/")])

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            self.answer(200, [("Content-Type", "application/json")],
                        json.dumps({"url": f"http://127.0.0.1:{port}/chat"}).encode())

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class ServerMode(unittest.TestCase):
    def setUp(self):
        self.peers = EchoPeers().__enter__()
        self.addCleanup(self.peers.__exit__)

    def start(self, stdin=subprocess.PIPE):
        self.port = free_port()
        self.url = f"ws://127.0.0.1:{self.port}/"
        console = Console("-server", "-server.ip", "127.0.0.1", "-server.port", str(self.port), stdin=stdin)
        self.addCleanup(console.stop)
        self.assertEqual(console.next(), f"Server Listening on 127.0.0.1:{self.port}")
        return console

    def client(self, kind):
        c = kind(self.url)
        self.addCleanup(c.close)
        self.assertRegex(self.console.next(), NOTICE)
        return c

    def expect(self, sender, data, expected):
        """sender (a client or the console itself) sends data; standard output shows
        exactly the expected lines."""
        if sender is self.console:
            self.console.type(data)
        else:
            sender.send(data)
        for line in expected:
            self.assertEqual(self.console.next(), line, data)
        self.assertEqual(self.console.quiet(), [], data)

    def test_a_client_command_does_not_wait_for_a_connect_under_way(self):
        # The console's open goes to an address that drops connection attempts; a
        # client's command typed meanwhile is answered before that connect ends (its
        # failure would print first otherwise), and a client's close ends it.
        self.console = self.start()
        py = self.client(PythonClient)
        self.console.type(open_line("ws://127.0.0.1:%d/" % dropping_listener(self)))
        # The console's next command runs once the open has been handed over.
        self.expect(self.console, MARK, [MARK_LINE])
        other = MARK.replace("5", "6")
        other_line = MARK_LINE.replace("5", "6")
        self.expect(py, other, [other_line])
        self.assertEqual([py.received.get(timeout=WAIT) for _ in range(2)], [MARK_LINE, other_line])
        py.send('{"message":"close"}')
        self.assertEqual(self.console.next(), '{"event": "disconnected", "code": 0}')

    def test_every_event_line_reaches_every_client_and_their_messages_run_as_commands(self):
        self.console = self.start()
        py = self.client(PythonClient)
        node = self.client(NodeClient) if NODE else None
        events = []
        # (sender, what it sends, the lines standard output shows)
        steps = [
            (self.console, open_line(self.peers.url()), [CONNECTED]),
            (py, write("from python"), [message("from python")]),
            (py, write("binary, no mark").encode(), [message("binary, no mark")]),
            (py, BOM + write("binary with mark").encode(), [message("binary with mark")]),
            (py, BOM.decode() + write("text with mark"), [message("text with mark")]),
            # UTF-8 bytes are decoded as UTF-8 (event lines escape what is not ASCII).
            (py, '{"message":"write","params":{"text":"gr\u00fc\u00dfe \u20ac"}}'.encode(),
             ['{"event": "message", "text": "gr\\u00FC\\u00DFe \\u20AC"}']),
            # Words of the console's own loop mean nothing from a client.
            (py, "HELP", []),
            (py, "EXIT", []),
            (py, b"exit", []),
            (self.console, write("typed"), [message("typed")]),
        ]
        if node:
            steps += [
                (node, write("from node"), [message("from node")]),
                (node, BOM + write("node binary").encode(), [message("node binary")]),
                (node, "exit", []),
            ]
        for sender, data, expected in steps:
            with self.subTest(data=data):
                self.expect(sender, data, expected)
                events += expected
        # Help texts are printed, never sent.
        self.console.type("help")
        self.assertEqual([self.console.next() for _ in HELP], HELP)
        for c in [py, node] if node else [py]:
            self.assertEqual(received_now(c), events)

        # A command that raises: its message is printed, the sender gets an error line
        # and stays, the program goes on and the other clients still get every line.
        failing = self.client(PythonClient)
        failing.send('{"message":"heartbeat","params":{"heartbeat":{"enabled":true,"interval":"abc"}}}')
        self.assertEqual(self.console.next(), "'abc' is not a valid integer value")
        self.assertEqual(failing.received.get(timeout=WAIT),
                         '{"event": "error", "description": "\'abc\' is not a valid integer value"}')
        self.expect(failing, write("still here"), [message("still here")])
        self.assertEqual(failing.received.get(timeout=WAIT), message("still here"))
        self.expect(py, write("still running"), [message("still running")])
        # Line breaks inside a remote command neither split a line nor forge one: raw,
        # they make the command no JSON (refused); escaped, the hub path is printed as
        # the command spelled it.
        self.expect(py, '{"message":"options","protocol":"signalrcore","params":{"hub":"/h\n{\\"event\\": '
                        '\\"connected\\"}\r\nx"}}', [COMMAND_CUT])
        options = ('{"event": "options", "protocol": "signalrcore", "params":{"hub": '
                   '"/h\\n{\\"event\\": \\"connected\\"}\\r\\nx"}}')
        self.expect(py, '{"message":"options","protocol":"signalrcore","params":{"hub":"/h\\n{\\"event\\": '
                        '\\"connected\\"}\\r\\nx"}}', [options])
        self.assertEqual(received_now(py),
                         [message("still here"), message("still running"), COMMAND_CUT, options])
        rest, code, _ = self.console.finish()
        self.assertEqual(code, 0)

    def test_commands_from_the_console_and_a_client_at_once_give_whole_lines_in_one_order(self):
        self.console = self.start()
        py = self.client(PythonClient)
        self.expect(self.console, open_line(self.peers.url()), [CONNECTED])
        count = 40
        remote = threading.Thread(target=lambda: [py.send(write(f"remote {i}")) for i in range(count)])
        remote.start()
        for i in range(count):
            self.console.type(write(f"typed {i}"))
        remote.join(WAIT)
        lines = [self.console.next() for _ in range(2 * count)]
        for source in ("remote", "typed"):
            self.assertEqual([line for line in lines if source in line],
                             [message(f"{source} {i}") for i in range(count)])
        self.assertEqual(self.console.quiet(), [])
        # The client saw the lines in the order of standard output.
        self.assertEqual(received_now(py), [CONNECTED] + lines)

    def test_a_plain_tcp_client_sends_lines_and_receives_lines(self):
        self.console = self.start()
        py = self.client(PythonClient)
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
        self.addCleanup(raw.close)
        # Cut inside a command, CR LF and LF line ends, two commands in one piece.
        raw.sendall(open_line(self.peers.url()).encode() + b"\r\n" + write("over")[:10].encode())
        self.assertRegex(self.console.next(), NOTICE)
        self.assertEqual(self.console.next(), CONNECTED)
        time.sleep(0.2)
        raw.sendall(write("over")[10:].encode() + b"\n" + write("tcp").encode() + b"\n")
        expected = [CONNECTED, message("over"), message("tcp")]
        self.assertEqual([self.console.next(), self.console.next()], expected[1:])
        got = b""
        while got.count(b"\n") < len(expected):
            chunk = raw.recv(65536)
            self.assertTrue(chunk, got)
            got += chunk
        self.assertEqual(got.decode(), "".join(line + "\n" for line in expected))
        self.assertEqual(received_now(py), expected)

    def test_the_script_library_is_served_and_html_documents_are_not(self):
        self.console = self.start()
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/vrxWebSockets.js", timeout=WAIT) as answer:
            self.assertEqual(answer.status, 200)
            self.assertIn("javascript", answer.headers["Content-Type"])
            self.assertIn(b"WebSocket", answer.read())
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(f"http://127.0.0.1:{self.port}/index.html", timeout=WAIT)
        self.assertEqual(refused.exception.code, 404)

    @needs_peer(CHROMIUM, "chromium")
    def test_a_page_from_another_origin_cannot_send_commands(self):
        self.console = self.start()
        results = queue.Queue()
        page = page_server({"port": self.port}, results)
        self.addCleanup(page.server_close)
        self.addCleanup(page.shutdown)
        profile = tempfile.mkdtemp(prefix="vrxchromium")
        self.addCleanup(shutil.rmtree, profile, True)
        self.assertEqual(open_in_browser(f"http://127.0.0.1:{page.server_address[1]}/page.html", profile, results),
                         "error")
        # The refusal is a notice; no command ran, so no event line came.
        lines = []
        while not any("not allowed" in line for line in lines) and len(lines) < 10:
            lines.append(self.console.next())
        lines += self.console.quiet()
        self.assertTrue(any("not allowed" in line for line in lines), lines)
        self.assertTrue(all(NOTICE.match(line) or "not allowed" in line for line in lines), lines)

    def test_without_an_address_only_this_machine_reaches_the_server(self):
        # 127.0.0.2 is a loopback address a listener on 127.0.0.1 does not serve, while
        # one on every interface does: it stands for another machine's way in.
        def reachable(port, address):
            try:
                socket.create_connection((address, port), timeout=WAIT).close()
                return True
            except ConnectionRefusedError:
                return False

        for switches, shown, exposed in [([], "127.0.0.1", False), (["-server.ip", "127.0.0.1"], "127.0.0.1", False),
                                         (["-server.ip", "*"], "*", True), (["-server.ip", "0.0.0.0"], "0.0.0.0", True)]:
            with self.subTest(switches=switches):
                port = free_port()
                console = Console("-server", "-server.port", str(port), *switches)
                self.addCleanup(console.stop)
                self.assertEqual(console.next(), f"Server Listening on {shown}:{port}")
                if exposed:
                    self.assertEqual(console.next(), f"Warning: anyone who can reach {shown}:{port} runs commands on "
                                     "this console (no authentication, no encryption); use -server.ip 127.0.0.1 to "
                                     "accept this machine only")
                self.assertTrue(reachable(port, "127.0.0.1"))
                self.assertEqual(reachable(port, "127.0.0.2"), exposed)
                console.stop()

    def test_a_client_that_stops_reading_holds_back_nobody_and_is_dropped(self):
        self.console = self.start()
        py = self.client(PythonClient)
        # A plain TCP client with a small receive window that never reads.
        stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(stalled.close)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(("127.0.0.1", self.port))
        stalled.sendall(b'{"message":"nothing"}\n')
        self.assertRegex(self.console.next(), NOTICE)
        self.expect(self.console, open_line(self.peers.url()), [CONNECTED])
        # More output than the stalled client's socket and its 4 MiB backlog hold;
        # every line still comes at once, and the stalled client is dropped on the way.
        text = "x" * 100_000
        notices = []
        for i in range(150):
            self.console.type(write(f"{i} {text}"))
            while True:
                line = self.console.next()
                if line == message(f"{i} {text}"):
                    break
                self.assertNotEqual(line, "<no line>", f"line {i} did not come")
                notices.append(line)
        notices += self.console.quiet()
        dropped = [line for line in notices if "dropped" in line]
        self.assertEqual(len(dropped), 1, notices)
        self.assertRegex(dropped[0], r"^Client [0-9A-F]{32} dropped: more than 4 MiB of output wait for it$")
        # Besides it only the server's notices (its disconnect, the write it cut short).
        self.assertTrue(all(not line.startswith("{") for line in notices), notices)
        # The client that reads got every line.
        got = []
        while len(got) < 151:
            item = py.received.get(timeout=WAIT)
            self.assertIsNotNone(item)
            got.append(item)
        self.assertEqual(got, [CONNECTED] + [message(f"{i} {text}") for i in range(150)])

    def test_the_console_does_not_open_its_own_server(self):
        self.console = self.start()
        py = self.client(PythonClient)
        port = self.port
        for url in [f"ws://127.0.0.1:{port}/", f"ws://localhost:{port}", f"WS://LocalHost:{port}/x",
                    f"tcp://127.0.0.1:{port}", f"http://127.1:{port}", f"ws://2130706433:{port}",
                    f"ws://0.0.0.0:{port}", f"ws://[::ffff:127.0.0.1]:{port}/"]:
            with self.subTest(url=url):
                host = url.split("://")[1].rsplit(":", 1)[0]
                self.expect(self.console, open_line(url),
                            [json.dumps({"event": "error", "description": f"Refused to open {host}:{port}: it is "
                                         "this console's own server"})])
        # The refused address is not kept for a later open.
        self.console.type('{"message":"open"}')
        self.assertEqual(json.loads(self.console.next())["event"], "error")
        self.assertNotIn(CONNECTED, self.console.quiet())
        # A client cannot make it either; other addresses still open.
        py.send(open_line(f"ws://localhost:{port}"))
        self.assertEqual(self.console.next(), json.dumps({"event": "error", "description": f"Refused to open "
                                                          f"localhost:{port}: it is this console's own server"}))
        self.expect(py, open_line(self.peers.url()), [CONNECTED])

    def raw_client(self):
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
        self.addCleanup(raw.close)
        self.assertRegex(self.console.next(), NOTICE)
        return raw

    def test_a_plain_tcp_client_that_ends_its_sending_side_gets_the_lines_until_it_goes(self):
        # nc -N: the commands, then a half-close, then it reads. The "connected" of its
        # "open" comes after its commands have run, and so does every later line.
        self.console = self.start()
        for first_bytes in [True, False]:
            with self.subTest(half_close_with_the_first_bytes=first_bytes):
                raw = self.raw_client()
                commands = (write("x") + "\n" + open_line(self.peers.url()) + "\n").encode()
                if not first_bytes:
                    # Taken as a plain TCP client before the commands and the end come.
                    raw.sendall(b"\n")
                    self.assertEqual(self.console.quiet(0.3), [])
                raw.sendall(commands)
                raw.shutdown(socket.SHUT_WR)
                self.assertEqual(self.console.next(), NOT_CONNECTED)
                self.assertEqual(self.console.next(), CONNECTED)
                self.assertEqual(self.read_lines(raw, 2), [NOT_CONNECTED, CONNECTED])
                self.expect(self.console, '{"message":"close", "params":{"code": 1000}}',
                            ['{"event": "disconnected", "code": 1000}'])
                self.assertEqual(self.read_lines(raw, 1), ['{"event": "disconnected", "code": 1000}'])
                # Gone altogether: a half-close and a close look alike until a line is
                # written to it, which its end answers with a reset; then it is let go.
                raw.close()
                self.console.type(write("y"))
                lines = [self.console.next(), self.console.next()]
                self.assertIn(NOT_CONNECTED, lines)
                self.assertEqual(len([line for line in lines if NOTICE.match(line)]), 1, lines)
                self.assertEqual(self.console.quiet(0.3), [])

    def test_at_exit_or_a_stop_signal_the_last_line_of_the_link_reaches_the_clients(self):
        # The link closes first and its line goes out to every client; then the server
        # stops and the clients see the end of the stream.
        for stop in ["EXIT", signal.SIGTERM]:
            with self.subTest(stop=str(stop)):
                self.console = self.start()
                raw = self.raw_client()
                raw.sendall((open_line(self.peers.url()) + "\n").encode())
                self.assertEqual(self.console.next(), CONNECTED)
                self.assertEqual(self.read_lines(raw, 1), [CONNECTED])
                if stop == "EXIT":
                    self.assertEqual(self.console.finish()[:2], (['{"event": "disconnected", "code": 1000}'], 0))
                else:
                    self.console.proc.send_signal(stop)
                    self.assertEqual(self.console.proc.wait(timeout=60), 0)
                rest = b""
                while chunk := raw.recv(65536):
                    rest += chunk
                self.assertEqual(rest.decode(), '{"event": "disconnected", "code": 1000}\n')

    def test_an_empty_first_line_marks_a_plain_tcp_client_at_once(self):
        # Were the empty line skipped as before an HTTP request, the request line after
        # it would get an HTTP answer; a plain TCP client's line that is no command does
        # nothing, and the next line printed is the first thing it gets.
        self.console = self.start()
        options = '{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 7}}}'
        line = '{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 7}}}'
        for empty in [b"\n", b"\r\n"]:
            with self.subTest(empty=empty):
                raw = self.raw_client()
                raw.sendall(empty + b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(self.console.quiet(0.3), [])
                self.expect(self.console, options, [line])
                self.assertEqual(self.read_lines(raw, 1), [line])

    def read_lines(self, raw, count):
        got = b""
        while got.count(b"\n") < count:
            chunk = raw.recv(65536)
            self.assertTrue(chunk, got)
            got += chunk
        return got.decode().split("\n")[:-1]

    def test_a_plain_tcp_client_that_has_sent_nothing_misses_no_line(self):
        # nc that only listens: the lines printed before it is known not to be an HTTP
        # client reach it all the same, first those, then the later ones. It is known
        # by its first bytes (an empty line here), or, when it sends nothing at all, once
        # the server's wait for a first request (10 s) has ended.
        options = '{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": %d}}}'
        line = '{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": %d}}}'
        self.console = self.start()
        for first_bytes in [b"\n", None]:
            with self.subTest(first_bytes=first_bytes):
                raw = self.raw_client()
                self.expect(self.console, options % 1, [line % 1])
                self.expect(self.console, options % 2, [line % 2])
                if first_bytes is not None:
                    raw.sendall(first_bytes)
                raw.settimeout(60)
                self.assertEqual(self.read_lines(raw, 2), [line % 1, line % 2])
                self.expect(self.console, options % 3, [line % 3])
                self.assertEqual(self.read_lines(raw, 1), [line % 3])

    def test_a_client_is_not_dropped_for_the_output_of_the_commands_its_own_thread_runs(self):
        # 5,000 commands in one write, each answered with a line of 1 KB: the answers
        # wait (more than 4 MiB) while the client's connection thread runs them,
        # although the client reads all along.
        self.console = self.start()
        raw = self.raw_client()
        raw.settimeout(120)  # the first answer comes once the thread has run the commands
        count = 5_000
        hub = "/" + "h" * 1000
        command = '{"message":"options","protocol":"signalrcore","params":{"hub":"%s"}}\n' % hub
        answer = '{"event": "options", "protocol": "signalrcore", "params":{"hub": "%s"}}' % hub
        sender = threading.Thread(target=raw.sendall, args=(command.encode() * count,), daemon=True)
        sender.start()
        got = b""
        while got.count(b"\n") < count:
            chunk = raw.recv(1 << 20)
            self.assertTrue(chunk, "dropped after %d lines" % got.count(b"\n"))
            got += chunk
        self.assertEqual(got.decode(), (answer + "\n") * count)
        sender.join(WAIT)
        lines = [self.console.next() for _ in range(count)]
        self.assertEqual(lines, [answer] * count)
        self.assertEqual(self.console.quiet(), [])

    def test_connections_over_the_cap_are_closed_at_once_with_a_notice(self):
        port = free_port()
        console = Console("-server", "-server.port", str(port), "-server.connections", "3")
        self.addCleanup(console.stop)
        self.assertEqual(console.next(), f"Server Listening on 127.0.0.1:{port}")
        held = []
        for _ in range(3):
            held.append(socket.create_connection(("127.0.0.1", port), timeout=WAIT))
            self.addCleanup(held[-1].close)
            held[-1].sendall(b'{"message":"nothing"}\n')
            self.assertRegex(console.next(), NOTICE)
        over = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.addCleanup(over.close)
        self.assertEqual(console.next(), "Client from 127.0.0.1 refused: 3 connections are open, the server's limit")
        self.assertEqual(over.recv(1), b"")
        # One leaves: the next comes in (once the listener has let the one that left go,
        # which is just after its notice). A plain TCP client's end may be a half-close
        # after which it still reads: with no line written to it that would show it gone,
        # it is let go when its 10 s are up.
        held.pop().close()
        self.assertRegex(console.next(timeout=WAIT + 10), NOTICE)
        for _ in range(50):
            again = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            self.addCleanup(again.close)
            again.sendall(b'{"message":"nothing"}\n')
            line = console.next()
            if NOTICE.match(line):
                break
            self.assertIn("refused", line)
            time.sleep(0.1)
        self.assertRegex(line, NOTICE)
        # A cap that is no number ends the program after the banner, like a bad port.
        lines, code = run_console("help\n", "-server", "-server.port", str(free_port()), "-server.connections", "x")
        self.assertEqual((lines, code), (["EConvertError: 'x' is not a valid integer value for -server.connections"], 1))

    def test_idle_clients_leave_the_console_descriptors_for_its_own_work(self):
        # With 128 descriptors, 100 idle clients: those over the default cap are
        # refused, and the console's own "open" still gets its socket.
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (128, 128))

        port = free_port()
        self.port = port
        self.console = Console("-server", "-server.port", str(port), preexec_fn=few_descriptors)
        self.addCleanup(self.console.stop)
        self.assertEqual(self.console.next(), f"Server Listening on 127.0.0.1:{port}")
        idle = []
        for _ in range(100):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=WAIT))
            self.addCleanup(idle[-1].close)
        notices = []
        while len(notices) < 100 and (line := self.console.next()) != "<no line>":
            notices.append(line)
        refused = [line for line in notices if "refused" in line]
        self.assertTrue(refused, notices)
        self.assertTrue(all(NOTICE.match(line) or "refused" in line for line in notices), notices)
        self.expect(self.console, open_line(self.peers.url()), [CONNECTED])

    def test_no_target_the_client_is_sent_to_reaches_the_console_own_server(self):
        # A server elsewhere names the console's own server as the place to go: in its
        # answer to the upgrade (302), again to every watchdog reconnect after it, and
        # as a hub's negotiation answer ("url"). Each connect there is refused; had
        # one gone through, every line printed would come back as a message.
        hub = '{"message": "options", "protocol": "signalrcore", "params":{"hub": "/chat"}}'
        watchdog = '{"message":"watchdog", "params":{"watchdog":{"enabled": true, "interval": 1}}}'
        cases = [
            ("a handshake redirect", "ws", []),
            ("watchdog reconnects after the redirect", "ws", [watchdog]),
            ("a hub's negotiation answer", "http", [hub]),
        ]
        for label, scheme, before in cases:
            with self.subTest(label):
                self.console = self.start()
                sender = redirecting_server(self.port)
                self.addCleanup(sender.server_close)
                self.addCleanup(sender.shutdown)
                for line in before:
                    self.console.type(line)
                self.console.type(open_line(f"{scheme}://127.0.0.1:{sender.server_address[1]}/"))
                lines = []
                while not any("own server" in line for line in lines) and len(lines) < 10:
                    lines.append(self.console.next())
                lines += self.console.quiet(2.5)  # a watchdog reconnect or two
                refusals = [line for line in lines if f"Refused to connect to 127.0.0.1:{self.port}: it is this "
                            "console's own server" in line]
                self.assertTrue(refusals, lines)
                self.assertFalse([line for line in lines if NOTICE.match(line)], lines)
                self.console.stop()

    def test_a_client_that_breaks_the_rules_gets_the_close_code_that_says_why(self):
        # Found with python3-websockets sending 70 MiB: the link vanished (1006) and
        # the client never learned that its message was too big.
        self.console = self.start()
        cases = [
            # (what the client sends: opcode and payload, the line printed, the close code)
            ("a message over the 64 MiB limit", 0x2, bytes(70 * 1024 * 1024), "Message too big", 1009),
            ("a text that is not UTF-8", 0x1, b"\xc3\x28", "Invalid UTF8 message", 1007),
        ]
        for name, opcode, payload, printed, code in cases:
            with self.subTest(name):
                async def send():
                    async with websockets.connect(self.url, max_size=None) as ws:
                        try:
                            await ws.write_frame(True, opcode, payload)
                        except websockets.ConnectionClosed:
                            pass  # the server closed before it had taken everything
                        await asyncio.wait_for(ws.wait_closed(), WAIT)
                        return ws.close_code
                self.assertEqual(asyncio.run(asyncio.wait_for(send(), WAIT)), code)
                connected = self.console.next()
                self.assertRegex(connected, NOTICE)
                # The text names the client whose message it was.
                self.assertEqual(self.console.next(), f"{printed} (client {connected.split()[1]})")
                self.assertRegex(self.console.next(), NOTICE)

    def test_after_the_end_of_input_the_server_serves_until_it_is_stopped(self):
        self.console = self.start(stdin=subprocess.DEVNULL)
        py = self.client(PythonClient)
        self.expect(py, open_line(self.peers.url()), [CONNECTED])
        self.console.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.console.proc.wait(timeout=WAIT), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
