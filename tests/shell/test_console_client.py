"""The console's client commands end to end: vrx-console drives a connection to the
python3-websockets echo servers of tests/connections/ws_peers.py (and to a raw TCP
server of its own), and every event line is checked as text and as JSON."""
import asyncio
import fcntl
import json
import os
import queue
import select
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "connections", "ws_peers.py")
CONSOLE = os.environ.get("VRX_CONSOLE", "build/dev/vrx-console")
BANNER_LINES = 5
WAIT = 10  # seconds an expected line may take
SCHEMES = " (the schemes are ws, wss, http, https, tcp and tcps, followed by a host)"


class Console:
    """A running vrx-console: type lines, read the lines it prints."""

    def __init__(self, *args, stdin=subprocess.PIPE, preexec_fn=None):
        self.proc = subprocess.Popen([CONSOLE, *args], stdin=stdin, stdout=subprocess.PIPE, preexec_fn=preexec_fn)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.banner = [self.lines.get(timeout=WAIT) for _ in range(BANNER_LINES)]

    def _read(self):
        with self.proc.stdout:
            for raw in self.proc.stdout:
                self.lines.put(raw.decode().rstrip("\n"))
        self.lines.put(None)

    def type(self, line):
        """A line of text, or of bytes as they are."""
        self.proc.stdin.write((line if isinstance(line, bytes) else line.encode()) + b"\n")
        self.proc.stdin.flush()

    def next(self, timeout=WAIT):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return "<no line>"

    def quiet(self, seconds=0.5):
        """The lines printed within the given time (normally none)."""
        time.sleep(seconds)
        out = []
        while not self.lines.empty():
            out.append(self.lines.get())
        return out

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=30)
        if self.proc.stdin:
            self.proc.stdin.close()

    def finish(self):
        """Types EXIT; returns the lines printed after it and the exit status."""
        started = time.monotonic()
        self.type("EXIT")
        self.proc.stdin.close()
        code = self.proc.wait(timeout=30)
        self.proc.stdin = None
        rest = []
        while (line := self.lines.get(timeout=WAIT)) is not None:
            rest.append(line)
        return rest, code, time.monotonic() - started


class EchoPeers:
    def __enter__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", PEERS], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.info = json.loads(self.proc.stdout.readline())
        return self

    def url(self, name="plain"):
        return f"ws://127.0.0.1:{self.info[name]}"

    def closes(self):
        with open(self.info["log"]) as f:
            return f.read().split()[1::2]

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def open_line(url):
    return '{"message":"open", "params":{"url": "%s"}}' % url


CONNECTED = '{"event": "connected"}'


class ClientCommands(unittest.TestCase):
    def setUp(self):
        self.peers = EchoPeers().__enter__()
        self.addCleanup(self.peers.__exit__)
        self.console = Console()
        self.addCleanup(self.console.stop)

    def expect(self, typed, expected):
        self.console.type(typed)
        for line in expected:
            got = self.console.next()
            self.assertEqual(got, line, typed)
            json.loads(got)  # every event line is JSON
        self.assertEqual(self.console.quiet(), [], typed)

    def connect(self):
        self.expect(open_line(self.peers.url()), [CONNECTED])

    def test_session(self):
        # (typed line, lines expected); the echo server answers every text message.
        cases = [
            ('{"message":"write", "params":{"text": "My First Message"}}',
             ['{"event": "message", "text": "My First Message"}']),
            # Escapes in the command are the text itself; the event line escapes again.
            (r'{"message":"write", "params":{"text": "say \"hi\" a\\b \u00e9 é \ud83d\ude00 tab\t"}}',
             [r'{"event": "message", "text": "say \"hi\" a\\b \u00E9 \u00E9 \uD83D\uDE00 tab\t"}']),
            ('{"message":"broadcast", "params":{"text": "to \\"all\\""}}',
             [r'{"event": "message", "text": "#vrx_broadcast:to \"all\""}']),
            ('{"message":"Write", "params":{"text": "letter case matters"}}', []),
            ('{"message":"write"}', ['{"event": "message", "text": ""}']),
            # A second "open" with a URL leaves the live connection as it is.
            (open_line("ws://127.0.0.1:1"),
             ['{"event": "error", "description": "Already connected; close the connection before opening '
              'ws:\\/\\/127.0.0.1:1"}']),
            ('{"message":"write", "params":{"text": "still here"}}',
             ['{"event": "message", "text": "still here"}']),
            ('{"message":"open"}', []),  # already active: nothing new
            # Codes that RFC 6455 keeps off the wire are refused before anything is sent.
            *[('{"message":"close", "params":{"code": %s}}' % code,
               ['{"event": "error", "description": "Close code %d cannot be sent (1000-1003, 1007-1014 or '
                '3000-4999)"}' % value])
              for code, value in [(1004, 1004), (1005, 1005), (1006, 1006), (1015, 1015), (1999, 1999),
                                  (5000, 5000), (0.5e4, 5000),
                                  # Numbers outside 16 bits are no code: named as typed, not wrapped.
                                  (-1, -1), (65536, 65536), (4294968296, 4294968296), (-4294966296, -4294966296),
                                  (65537000, 65537000)]],
            # A code of another kind than a whole number does nothing.
            ('{"message":"close", "params":{"code": "2999x"}}', []),
            ('{"message":"write", "params":{"text": "after refused closes"}}',
             ['{"event": "message", "text": "after refused closes"}']),
            ('{"message":"close", "params":{"code": 4001}}', ['{"event": "disconnected", "code": 4001}']),
            ('{"message":"write", "params":{"text": "nobody hears"}}',
             ['{"event": "error", "description": "Not connected: open a connection before writing"}']),
            ('{"message":"close"}', []),  # not active any more
            ('{"message":"open"}', [CONNECTED]),  # the URL it had
            ('{"message":"close", "params":{"code": 1000}}', ['{"event": "disconnected", "code": 1000}']),
            ('{"message":"open"}', [CONNECTED]),
            # Without a code (or with 0) the client deactivates: no close frame by default.
            ('{"message":"close"}', ['{"event": "disconnected", "code": 0}']),
        ]
        self.connect()
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.expect(typed, expected)
        rest, code, _ = self.console.finish()
        self.assertEqual((rest, code), ([], 0))
        self.assertEqual(self.peers.closes()[:3], ["4001", "1000", "1006"])

    def test_a_write_without_a_connection_prints_an_error_line(self):
        # Before any open, and after the link closed.
        error = '{"event": "error", "description": "Not connected: open a connection before writing"}'
        writes = ['{"message":"write", "params":{"text": "x"}}', '{"message":"broadcast", "params":{"text": "x"}}']
        for typed in writes:
            self.expect(typed, [error])
        self.connect()
        self.console.type('{"message":"close"}')
        self.assertTrue(self.console.next().startswith('{"event": "disconnected"'))
        for typed in writes:
            self.expect(typed, [error])
        # Before the opening handshake has completed: a server that takes the TCP
        # connection and never answers the upgrade.
        silent = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(silent.close)
        silent.settimeout(WAIT)
        self.console.type(open_line(f"ws://127.0.0.1:{silent.getsockname()[1]}/"))
        taken, _ = silent.accept()
        self.addCleanup(taken.close)
        not_ready = ('{"event": "error", "description": "Connection not ready: the opening handshake has not '
                     'completed; write once the connection is reported connected."}')
        for typed in writes:
            self.expect(typed, [not_ready])
        self.expect('{"message":"close"}', ['{"event": "disconnected", "code": 0}'])

    def test_a_server_certificate_nobody_vouches_for_says_how_to_trust_its_authority(self):
        # A TLS server with a self-signed certificate: the refusal names SSL_CERT_FILE.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        cert, key = os.path.join(folder.name, "cert.pem"), os.path.join(folder.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True, timeout=60)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(server.close)

        def serve_one():
            taken, _ = server.accept()
            with taken:
                try:
                    context.wrap_socket(taken, server_side=True)
                except (ssl.SSLError, OSError):
                    pass  # the console refuses the certificate
        threading.Thread(target=serve_one, daemon=True).start()
        self.console.type(open_line(f"wss://127.0.0.1:{server.getsockname()[1]}/"))
        line = json.loads(self.console.next())
        self.assertEqual(line["event"], "error")
        self.assertTrue(line["description"].startswith("Error connecting with SSL. self-signed certificate."), line)
        self.assertTrue(line["description"].endswith(" To trust a private certificate authority, set SSL_CERT_FILE "
                                                     "to a file that holds it."), line)

    def test_a_url_the_client_refuses_prints_an_error_and_the_program_goes_on(self):
        # An open without a URL, and none given before, says what to type.
        self.expect('{"message":"open"}', [json.dumps({"event": "error", "description": 'No URL to open: give one '
                                                       'in "url", e.g. {"message":"open", "params":{"url": '
                                                       '"ws://127.0.0.1:8765/"}}'}).replace("/", "\\/")])
        cases = [
            ("127.0.0.1:47310", "Invalid URL: 127.0.0.1:47310" + SCHEMES),
            ("ftp://127.0.0.1/", "Invalid URL: ftp:\\/\\/127.0.0.1\\/" + SCHEMES),
            ("ws://127.0.0.1:abc/", "'abc' is not a valid integer value"),
            ("ws://127.0.0.1:70000/", "Invalid port: 70000"),
        ]
        for url, error in cases:
            with self.subTest(url=url):
                self.expect(open_line(url), ['{"event": "error", "description": "%s"}' % error])
        # The client kept the URL it had (none): a valid one connects.
        self.connect()
        self.expect('{"message":"write", "params":{"text": "after"}}', ['{"event": "message", "text": "after"}'])

    def test_a_text_that_is_not_utf8_is_refused_and_the_connection_stays(self):
        # The command's text itself is not UTF-8 (RFC 8259 8.1): refused whole.
        not_utf8 = '{"event": "error", "description": "Command refused: its text is not valid UTF-8"}'
        self.connect()
        for typed in [b'{"message":"write", "params":{"text": "a\xff\xfe"}}',
                      b'{"message":"broadcast", "params":{"text": "\xc3"}}']:
            with self.subTest(typed=typed):
                self.expect(typed, [not_utf8])
        self.expect('{"message":"write", "params":{"text": "still open"}}',
                    ['{"event": "message", "text": "still open"}'])
        rest, code, _ = self.console.finish()
        self.assertEqual((rest, code), (['{"event": "disconnected", "code": 1000}'], 0))
        for _ in range(50):
            if self.peers.closes():
                break
            time.sleep(0.1)
        self.assertEqual(self.peers.closes(), ["1000"])

    def test_every_close_code_an_endpoint_may_send_closes_with_it(self):
        # (the "code" value typed, the code the connection ends with); any form of a
        # whole JSON number.
        cases = [(1000, 1000), (1001, 1001), ("1.001e3", 1001), (1002, 1002), (1003, 1003), (1007, 1007),
                 (1011, 1011), (1014, 1014), (3000, 3000), (4999, 4999)]
        for typed, code in cases:
            with self.subTest(code=typed):
                self.connect()
                self.expect('{"message":"close", "params":{"code": %s}}' % typed,
                            ['{"event": "disconnected", "code": %d}' % code])
        for _ in range(50):
            if len(self.peers.closes()) == len(cases):
                break
            time.sleep(0.1)
        self.assertEqual(self.peers.closes(), [str(code) for _, code in cases])

    def test_a_close_code_of_another_kind_does_nothing(self):
        self.connect()
        for typed in ['"1000"', '"1001x"', "1000.7", "true", "[1000]"]:
            with self.subTest(code=typed):
                self.console.type('{"message":"close", "params":{"code": %s}}' % typed)
                self.expect('{"message":"write", "params":{"text": "still open"}}',
                            ['{"event": "message", "text": "still open"}'])

    def test_names_and_words_are_read_as_the_text_their_escapes_stand_for(self):
        # As Python's json module reads them; of two members of one name the last counts.
        self.connect()
        for typed, text in [(r'{"mess\u0061ge":"write", "params":{"text": "a"}}', "a"),
                            (r'{"message":"wr\u0069te", "par\u0061ms":{"te\u0078t": "b"}}', "b"),
                            ('{"message":"close", "message":"write", "params":{"text": "c"}}', "c"),
                            ('{"message":"write", "params":{"text": "d", "text": "e"}}', "e"),
                            ('{"message":"write", "params":{"text": "f"}, "params":{"text": "g"}}', "g")]:
            with self.subTest(typed=typed):
                self.expect(typed, ['{"event": "message", "text": "%s"}' % text])

    def test_a_lone_surrogate_escape_is_refused_as_text_that_is_not_utf8(self):
        not_utf8 = '{"event": "error", "description": "Error writing message The text is not valid UTF-8."}'
        self.connect()
        for escaped in [r"bad \ud800 x", r"\udc00", r"\ud83d\u0041", r"end \ud83d"]:
            with self.subTest(text=escaped):
                self.expect('{"message":"write", "params":{"text": "%s"}}' % escaped, [not_utf8])
        # A pair is one character; an escaped backslash before "u" is no escape.
        self.expect(r'{"message":"write", "params":{"text": "\ud83d\ude00 \\ud800"}}',
                    [r'{"event": "message", "text": "\uD83D\uDE00 \\ud800"}'])

    def test_a_peer_message_with_quotes_and_line_breaks_is_one_json_line(self):
        # The server's own text comes back in the answer to "info".
        self.connect()
        self.console.type('{"message":"write", "params":{"text": "line one\\nline \\"two\\"\\u0000"}}')
        line = self.console.next()
        self.assertEqual(json.loads(line), {"event": "message", "text": 'line one\nline "two"\x00'})
        self.console.type('{"message":"write", "params":{"text": "info"}}')
        info = json.loads(json.loads(self.console.next())["text"])
        self.assertEqual(info["subprotocol"], None)

    def test_heartbeat_and_watchdog_option_lines(self):
        cases = [
            ('{"message":"heartbeat", "params":{"heartbeat":{"enabled": true, "interval": 30}}}',
             ['{"event": "options", "params":{"heartbeat": {"enabled": true, "interval": 30}}}']),
            # 0 or no interval keeps the last one.
            ('{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 0}}}',
             ['{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 30}}}']),
            ('{"message":"heartbeat", "params":{"heartbeat":{"interval": 7}}}', []),
            # A member of another kind makes the command do nothing: an "enabled" that is
            # no JSON true or false (a string "true" included) sets neither it nor the
            # interval, and an interval that is neither a number nor a text changes nothing.
            *[('{"message":"heartbeat", "params":{"heartbeat":{"enabled": %s, "interval": 9}}}' % enabled, [])
              for enabled in ['"true"', '"false"', "1", "null", "[true]", "{}"]],
            *[('{"message":"heartbeat", "params":{"heartbeat":{"enabled": true, "interval": %s}}}' % interval, [])
              for interval in ["null", "false", "true", "[5]", "{}"]],
            ('{"message":"heartbeat", "params":{"heartbeat":{"enabled": true}}}',
             ['{"event": "options", "params":{"heartbeat": {"enabled": true, "interval": 7}}}']),
            ('{"message":"heartbeat", "params":{"heartbeat":{"enabled": false}}}',
             ['{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 7}}}']),
            # An interval whose milliseconds would not fit the timers is refused whole.
            ('{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 2147484}}}',
             ['{"event": "error", "description": "heartbeat interval 2147484 is over the limit of 2147483 seconds"}']),
            ('{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 2147483}}}',
             ['{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 2147483}}}']),
            ('{"message":"heartbeat"}', []),
            ('{"message":"watchdog", "params":{"watchdog":{"enabled": false, "interval": 10}}}',
             ['{"event": "options", "params":{"watchdog": {"enabled": false, "interval": 10}}}']),
            ('{"message":"watchdog", "params":{"watchdog":{"enabled": true}}}',
             ['{"event": "options", "params":{"watchdog": {"enabled": true, "interval": 10}}}']),
            ('{"message":"watchdog", "params":{"watchdog":{"enabled": true, "interval": 99999999999}}}',
             ['{"event": "error", "description": "watchdog interval 99999999999 is over the limit of 2147483 seconds"}']),
            *[('{"message":"watchdog", "params":{"watchdog":{"enabled": false, "interval": %s}}}' % interval, [])
              for interval in ["null", "false", "true", "[5]", "{}"]],
            ('{"message":"watchdog", "params":{"watchdog":{"enabled": "false"}}}', []),
            ('{"message":"watchdog", "params":{"watchdog":{"enabled": false}}}',
             ['{"event": "options", "params":{"watchdog": {"enabled": false, "interval": 10}}}']),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.expect(typed, expected)

    def test_an_interval_is_read_as_the_json_number_it_is(self):
        # Any form of a JSON number; a value that is no whole count of seconds within
        # the timers' range is the command's error, and the program goes on.
        command = '{"message":"%s", "params":{"%s":{"enabled": false, "interval": %s}}}'
        option = '{"event": "options", "params":{"%s": {"enabled": false, "interval": %s}}}'
        error = '{"event": "error", "description": "%s interval %s %s"}'
        cases = [("3e1", option, "30"), ("30.0", option, "30"), ("1E1", option, "10"), ("2e0", option, "2"),
                 ("0.5", error, "is not a whole number of seconds from 0 to 2147483"),
                 ("-5", error, "is not a whole number of seconds from 0 to 2147483"),
                 ("99999999999999999999999", error, "is over the limit of 2147483 seconds"),
                 ("2.1e6", option, "2100000"), ("3e6", error, "is over the limit of 2147483 seconds")]
        for name in ["heartbeat", "watchdog"]:
            for typed, line, value in cases:
                with self.subTest(name=name, interval=typed):
                    self.expect(command % (name, name, typed),
                                [option % (name, value) if line is option else error % (name, typed, value)])
        self.assertEqual(self.console.quiet(), [])

    def test_a_heartbeat_keeps_pinging_a_live_connection(self):
        self.expect('{"message":"heartbeat", "params":{"heartbeat":{"enabled": true, "interval": 1}}}',
                    ['{"event": "options", "params":{"heartbeat": {"enabled": true, "interval": 1}}}'])
        self.connect()
        self.assertEqual(self.console.quiet(2.5), [])
        self.expect('{"message":"write", "params":{"text": "alive"}}', ['{"event": "message", "text": "alive"}'])

    def test_exit_while_connected_closes_with_1000_in_bounded_time(self):
        self.connect()
        rest, code, seconds = self.console.finish()
        self.assertEqual((rest, code), (['{"event": "disconnected", "code": 1000}'], 0))
        self.assertLess(seconds, 10)
        for _ in range(50):
            if self.peers.closes():
                break
            time.sleep(0.1)
        self.assertEqual(self.peers.closes(), ["1000"])

    def test_exit_while_the_peer_does_not_answer_still_ends(self):
        # A server that stopped reading never answers the close: the wait is bounded.
        self.connect()
        self.console.type('{"message":"write", "params":{"text": "mute"}}')
        time.sleep(0.3)
        rest, code, seconds = self.console.finish()
        self.assertEqual(code, 0)
        self.assertLess(seconds, 10)


class WatchdogAfterAClose(unittest.TestCase):
    """A close the user asked for is no drop: with the watchdog on (every second), no
    reconnect follows it, with or without a code, until the next "open"."""

    WATCHDOG = '{"message":"watchdog", "params":{"watchdog":{"enabled": true, "interval": 1}}}'
    MARK = '{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 5}}}'
    MARK_LINE = '{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 5}}}'

    def setUp(self):
        self.peers = EchoPeers().__enter__()
        self.addCleanup(self.peers.__exit__)
        self.console = Console()
        self.addCleanup(self.console.stop)
        self.console.type(self.WATCHDOG)
        self.assertEqual(json.loads(self.console.next())["event"], "options")

    def test_a_close_with_or_without_a_code_is_not_undone_and_the_next_open_arms_it_again(self):
        for close, code in [('{"message":"close", "params":{"code": 1000}}', 1000),
                            ('{"message":"close", "params":{"code": 4001}}', 4001),
                            ('{"message":"close"}', 0)]:
            with self.subTest(close=close):
                self.console.type(open_line(self.peers.url()))
                self.assertEqual(self.console.next(), CONNECTED)
                self.console.type(close)
                self.assertEqual(self.console.next(), '{"event": "disconnected", "code": %d}' % code)
                # Three watchdog intervals: a reconnect would print "connected".
                self.assertEqual(self.console.quiet(3), [])
        # The next open arms it again: a link the server drops is reconnected.
        self.console.type(open_line(self.peers.url()))
        self.assertEqual(self.console.next(), CONNECTED)
        self.console.type('{"message":"write", "params":{"text": "drop"}}')
        lines = []
        while (line := self.console.next()) != CONNECTED:
            self.assertNotEqual(line, "<no line>", lines)
            lines.append(line)
        self.assertTrue([line for line in lines if line.startswith('{"event": "disconnected"')], lines)

    def test_an_open_starts_the_watchdog_afresh_after_links_that_dropped_at_once(self):
        # A server that drops each link as soon as it opens: from the second drop in a
        # row the watchdog waits 1 s, then 2 s, 4 s, ... A close and an open start it
        # afresh: the first drop after them is reconnected at the next tick, not after
        # the wait the earlier links had built up (16 s by then, past the wait here).
        def one_link():
            # Each link: connected, the drop's error line, disconnected.
            lines = [self.console.next()]
            while json.loads(lines[-1])["event"] != "disconnected" and len(lines) < 4:
                lines.append(self.console.next(timeout=30))
            self.assertEqual([json.loads(line)["event"] for line in lines], ["connected", "error", "disconnected"])

        self.console.type(open_line(self.peers.url("dropper")))
        for _ in range(5):
            one_link()
        self.console.type('{"message":"close"}')
        self.console.type(open_line(self.peers.url("dropper")))
        one_link()
        self.assertEqual(self.console.next(), CONNECTED)

    def test_a_close_while_the_watchdog_retries_an_unreachable_server_stops_it(self):
        closed = socket.create_server(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        self.console.type(open_line("ws://127.0.0.1:%d/" % port))
        # The open's failure and its end, then the watchdog's first retry.
        events = [json.loads(self.console.next())["event"] for _ in range(3)]
        self.assertEqual(events, ["error", "disconnected", "error"])
        self.console.type('{"message":"close"}')
        self.console.type(self.MARK)
        lines = []
        while (line := self.console.next()) != self.MARK_LINE:
            self.assertNotEqual(line, "<no line>", lines)
            lines.append(line)
        # A retry already under way when the close came may still report; no other.
        self.assertLessEqual(len(self.console.quiet(2)), 1)
        self.assertEqual(self.console.quiet(3), [])


def aiohttp_redirecting_server(target_url, body):
    """aiohttp on 127.0.0.1 in a thread of its own, answering every GET with 302 to
    target_url and the given body on a connection it keeps open; returns its port and
    a function that stops it."""
    from aiohttp import web

    async def redirect(request):
        raise web.HTTPFound(target_url, text=body)

    loop = asyncio.new_event_loop()
    started = queue.Queue()

    async def serve():
        app = web.Application()
        app.router.add_get("/{tail:.*}", redirect)
        runner = web.AppRunner(app)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", 0)
        await site.start()
        started.put((runner, site._server.sockets[0].getsockname()[1]))

    threading.Thread(target=loop.run_forever, daemon=True).start()
    asyncio.run_coroutine_threadsafe(serve(), loop)
    runner, port = started.get(timeout=WAIT)

    def stop():
        asyncio.run_coroutine_threadsafe(runner.cleanup(), loop).result(WAIT)
        loop.call_soon_threadsafe(loop.stop)

    return port, stop


def closing_redirecting_server(target_url):
    """http.server on 127.0.0.1: every GET gets 302 to target_url with no body, and the
    connection closes after the answer (HTTP/1.0)."""

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(302)
            self.send_header("Location", target_url)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1], lambda: (server.shutdown(), server.server_close())


def keeping_redirecting_server(target_url):
    """A socket server on 127.0.0.1: every request gets 302 to target_url with a short
    body, and the connection stays open until the client goes."""
    server = socket.create_server(("127.0.0.1", 0))
    answer = ("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 1\r\n\r\nx" % target_url).encode()

    def serve_one(conn):
        with conn:
            conn.settimeout(WAIT)
            data = b""
            try:
                while b"\r\n\r\n" not in data and (chunk := conn.recv(4096)):
                    data += chunk
                conn.sendall(answer)
                while conn.recv(4096):
                    pass
            except OSError:
                pass

    def accept():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=serve_one, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return server.getsockname()[1], lambda: (server.shutdown(socket.SHUT_RDWR), server.close())


class Redirects(unittest.TestCase):
    """A redirect answer is followed at once, whether a body comes with it (aiohttp keeps
    the connection open after a page of text) or not (the server closes): the console
    shows one "connected" line for the link it opens, and nothing of the link it left."""

    def test_a_redirect_is_followed_at_once_without_lines_of_the_link_left(self):
        peers = EchoPeers().__enter__()
        self.addCleanup(peers.__exit__)
        servers = [("aiohttp, a page of text", lambda: aiohttp_redirecting_server(peers.url(), "moved\n" * 200)),
                   ("aiohttp, a short text", lambda: aiohttp_redirecting_server(peers.url(), "x")),
                   ("http.server, no body, closed", lambda: closing_redirecting_server(peers.url()))]
        for label, make in servers:
            with self.subTest(label):
                port, stop = make()
                self.addCleanup(stop)
                console = Console()
                self.addCleanup(console.stop)
                # A few rounds: how the end of the link left meets the read of its
                # answer differs from one to the next.
                for _ in range(4):
                    console.type(open_line("ws://127.0.0.1:%d/start" % port))
                    # Not after the handshake's time-out (10 s), whose error line would
                    # come first, nor after lines of the link that was left.
                    self.assertEqual(console.next(), CONNECTED)
                    console.type('{"message":"write", "params":{"text": "after the redirect"}}')
                    self.assertEqual(console.next(), '{"event": "message", "text": "after the redirect"}')
                    console.type('{"message":"close", "params":{"code": 1000}}')
                    self.assertEqual(console.next(), '{"event": "disconnected", "code": 1000}')
                    self.assertEqual(console.quiet(), [])
                self.assertEqual(console.finish()[:2], ([], 0))


class RedirectRaces(unittest.TestCase):
    """A close typed while a redirect is being followed, at every point of it: the open
    ends as an open of a direct URL does (only "disconnected", or "connected" and then
    "disconnected"), and the link the redirect left prints nothing, whatever comes
    meanwhile. The rounds spread the close over the follow; no outcome depends on when
    it lands, so a round that shows another outcome is a fault, never chance."""

    ROUNDS = 160
    NOT_CONNECTED = '{"event": "error", "description": "Not connected: open a connection before writing"}'

    def run_rounds(self, port):
        console = Console()
        self.addCleanup(console.stop)
        for round in range(self.ROUNDS):
            console.type(open_line("ws://127.0.0.1:%d/r/%d" % (port, round)))
            time.sleep((round % 16) / 1000)
            console.type('{"message":"close"}')
            lines = []
            while not lines or json.loads(lines[-1])["event"] != "disconnected":
                lines.append(console.next())
                self.assertNotEqual(lines[-1], "<no line>", (round, lines))
            # A close that was lost leaves the link open: the write would be echoed. A
            # line of the link left that comes late shows in the next round.
            console.type('{"message":"write", "params":{"text": "after the close"}}')
            while (line := console.next()) != self.NOT_CONNECTED:
                self.assertNotEqual(line, "<no line>", (round, lines))
                lines.append(line)
            kinds = [json.loads(line)["event"] for line in lines]
            self.assertIn(kinds, [["disconnected"], ["connected", "disconnected"]], (round, lines))
        self.assertEqual(console.quiet(1), [])
        self.assertEqual(console.finish()[:2], ([], 0))

    def test_a_close_at_any_point_of_a_redirect_ends_the_open_with_its_lines_only(self):
        peers = EchoPeers().__enter__()
        self.addCleanup(peers.__exit__)
        servers = [("http.server, no body, closed", lambda: closing_redirecting_server(peers.url())),
                   ("a short text, kept open", lambda: keeping_redirecting_server(peers.url()))]
        for label, make in servers:
            with self.subTest(label):
                port, stop = make()
                self.addCleanup(stop)
                self.run_rounds(port)


class StopSignals(unittest.TestCase):
    """SIGTERM, SIGINT and SIGHUP end the program as EXIT does, while standard input is
    still open: the link is closed with 1000 and its line printed, status 0."""

    def test_a_stop_signal_closes_the_link_with_1000_and_ends_with_status_0(self):
        for stop in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
            with self.subTest(signal=stop.name):
                peers = EchoPeers().__enter__()
                self.addCleanup(peers.__exit__)
                console = Console()
                self.addCleanup(console.stop)
                console.type(open_line(peers.url()))
                self.assertEqual(console.next(), CONNECTED)
                console.proc.send_signal(stop)
                self.assertEqual(console.proc.wait(timeout=60), 0)
                rest = []
                while (line := console.next()) is not None:
                    rest.append(line)
                self.assertEqual(rest, ['{"event": "disconnected", "code": 1000}'])
                for _ in range(50):
                    if peers.closes():
                        break
                    time.sleep(0.1)
                self.assertEqual(peers.closes(), ["1000"])

    def stalled_console(self):
        """A console whose standard output nobody reads, once its main thread waits in
        a write to it (seen in /proc: the system call and its descriptor)."""
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ: fills after a few lines
        proc = subprocess.Popen([CONSOLE], stdin=subprocess.PIPE, stdout=write_end)
        os.close(write_end)
        self.addCleanup(os.close, read_end)
        self.addCleanup(proc.stdin.close)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        feeder = threading.Thread(target=lambda: [proc.stdin.write(b"help\n") for _ in range(20)] and
                                  proc.stdin.flush(), daemon=True)
        feeder.start()
        for _ in range(600):
            try:
                with open("/proc/%d/syscall" % proc.pid) as f:
                    call = f.read().split()
            except OSError:
                call = []
            if call[:2] == ["1", "0x1"]:  # write(1, ...)
                return proc
            time.sleep(0.1)
        self.fail("the console never waited for its output")

    def test_a_stop_signal_ends_the_program_while_its_output_is_stalled(self):
        proc = self.stalled_console()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=60), 1)

    def test_a_second_stop_signal_ends_the_program_at_once_by_that_signal(self):
        proc = self.stalled_console()
        # Two kinds: two of one kind may reach the process as one.
        proc.send_signal(signal.SIGTERM)
        proc.send_signal(signal.SIGINT)
        self.assertIn(proc.wait(timeout=60), [-signal.SIGTERM, -signal.SIGINT])


class CloseDuringHandshake(unittest.TestCase):
    def test_a_close_in_any_form_ends_a_link_still_being_opened_with_one_line(self):
        # The server takes the connection and never answers the upgrade. Whether the
        # close carries a code or not, the link ends at once with one disconnected line
        # (no close frame can go to a peer that still speaks HTTP), and the handshake's
        # time-out that would have come later never reports.
        silent = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(silent.close)
        silent.settimeout(WAIT)
        for close in ['{"message":"close", "params":{"code": 4000}}', '{"message":"close", "params":{"code": 1000}}',
                      '{"message":"close"}']:
            with self.subTest(close=close):
                console = Console()
                self.addCleanup(console.stop)
                console.type(open_line("ws://127.0.0.1:%d/" % silent.getsockname()[1]))
                accepted, _ = silent.accept()
                self.addCleanup(accepted.close)
                console.type(close)
                line = console.next()
                self.assertTrue(line.startswith('{"event": "disconnected"'), line)
                self.assertEqual(console.quiet(), [])
                self.assertEqual(console.finish()[:2], ([], 0))


def dropping_listener(test):
    """A loopback port that drops connection attempts, as an address behind a firewall
    that drops packets does: a listener whose accept queue (listen backlog 0) is full
    with connections it never accepts; Linux drops every further SYN. Fillers are added
    until one stays unanswered, so the queue is full whatever the system's count."""
    full = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    test.addCleanup(full.close)
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    port = full.getsockname()[1]
    for _ in range(16):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        test.addCleanup(filler.close)
        filler.setblocking(False)
        filler.connect_ex(("127.0.0.1", port))
        if not select.select([], [filler], [], 0.5)[1]:
            return port
    test.fail("the listener kept taking connections")


DROPPED = '{"event": "disconnected", "code": 0}'
MARK = '{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 5}}}'
MARK_LINE = '{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 5}}}'
# Far below the connect's own time-out (the handshake's, 10 s), far above what ending a
# connect takes.
CANCEL_BOUND = 5


class DroppingAddress(unittest.TestCase):
    """An open of an address that drops connection attempts: the command loop never
    waits for its connect, and a close, EXIT, the end of input or a stop signal ends the
    connect at once with the open's one "disconnected" line."""

    SCHEMES = ["ws", "tcp"]

    def setUp(self):
        self.port = dropping_listener(self)

    def open(self, console, scheme):
        console.type(open_line("%s://127.0.0.1:%d/" % (scheme, self.port)))

    def test_the_next_command_is_answered_while_the_connect_is_under_way(self):
        for scheme in self.SCHEMES:
            with self.subTest(scheme=scheme):
                console = Console()
                self.addCleanup(console.stop)
                self.open(console, scheme)
                console.type(MARK)
                # Before the connect's failure (its time-out's error line).
                self.assertEqual(console.next(), MARK_LINE)

    def test_a_close_ends_the_connect_at_once_with_one_disconnected_line(self):
        peers = EchoPeers().__enter__()
        self.addCleanup(peers.__exit__)
        console = Console()
        self.addCleanup(console.stop)
        for scheme in self.SCHEMES:
            with self.subTest(scheme=scheme):
                self.open(console, scheme)
                console.type(MARK)
                self.assertEqual(console.next(), MARK_LINE)
                console.type('{"message":"close"}')
                self.assertEqual(console.next(timeout=CANCEL_BOUND), DROPPED)
                # The open has ended: another one is taken and connects.
                console.type(open_line(peers.url()))
                self.assertEqual(console.next(), CONNECTED)
                console.type('{"message":"close", "params":{"code": 1000}}')
                self.assertEqual(console.next(), '{"event": "disconnected", "code": 1000}')
        # Past the time-out the cancelled connects would have had: nothing of them.
        self.assertEqual(console.quiet(11), [])
        self.assertEqual(console.finish()[:2], ([], 0))

    def test_the_program_ends_at_once_during_the_connect_with_its_disconnected_line(self):
        def exit_line(console):
            console.type("EXIT")

        def end_of_input(console):
            console.proc.stdin.close()
            console.proc.stdin = None

        def sigterm(console):
            console.proc.send_signal(signal.SIGTERM)

        for label, end in [("EXIT", exit_line), ("end of input", end_of_input), ("SIGTERM", sigterm)]:
            for scheme in self.SCHEMES:
                with self.subTest(end=label, scheme=scheme):
                    console = Console()
                    self.addCleanup(console.stop)
                    self.open(console, scheme)
                    console.type(MARK)
                    self.assertEqual(console.next(), MARK_LINE)
                    started = time.monotonic()
                    end(console)
                    self.assertEqual(console.proc.wait(timeout=60), 0)
                    took = time.monotonic() - started
                    rest = []
                    while (line := console.next()) is not None:
                        rest.append(line)
                    self.assertEqual(rest, [DROPPED])
                    self.assertLess(took, CANCEL_BOUND)


class OneOutcomePerOpen(unittest.TestCase):
    """An open that reaches no link prints its error and one "disconnected" line, the
    same whether the URL was typed or reached through a redirect."""

    def test_an_open_that_reaches_nothing_prints_its_error_and_disconnected(self):
        closed = socket.create_server(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        target = "ws://127.0.0.1:%d/" % port
        redirect_port, stop = closing_redirecting_server(target)
        self.addCleanup(stop)
        refused = '{"event": "error", "description": "Socket Error # 111 Connection refused."}'
        console = Console()
        self.addCleanup(console.stop)
        for label, url in [("typed", target), ("through a redirect", "ws://127.0.0.1:%d/" % redirect_port)]:
            with self.subTest(label):
                console.type(open_line(url))
                self.assertEqual([console.next(), console.next()], [refused, DROPPED])
                console.type(MARK)
                self.assertEqual(console.next(), MARK_LINE)
        self.assertEqual(console.finish()[:2], ([], 0))


class OpenDuringARedirectFollow(unittest.TestCase):
    def test_a_second_open_is_refused_until_the_followed_open_has_ended(self):
        # The redirect leads to an address that drops connection attempts, so the
        # follow's connect stays under way while the second open is typed.
        peers = EchoPeers().__enter__()
        self.addCleanup(peers.__exit__)
        dropping = "ws://127.0.0.1:%d/" % dropping_listener(self)
        redirect_port, stop = closing_redirecting_server(dropping)
        self.addCleanup(stop)
        redirects = []
        console = Console()
        self.addCleanup(console.stop)
        console.type(open_line("ws://127.0.0.1:%d/first" % redirect_port))
        # The follow has begun once the redirecting server has answered; the open's
        # connect, handshake and follow print nothing until then.
        console.type(MARK)
        self.assertEqual(console.next(), MARK_LINE)
        time.sleep(0.5)  # not needed for the outcome: the refusal holds for the whole follow
        second = peers.url() + "/second"
        console.type(open_line(second))
        self.assertEqual(console.next(), '{"event": "error", "description": "Already connected; close the connection '
                         'before opening %s"}' % second.replace("/", "\\/"))
        console.type('{"message":"close"}')
        lines = []
        while not lines or json.loads(lines[-1])["event"] != "disconnected":
            lines.append(console.next(timeout=60))
            self.assertNotEqual(lines[-1], "<no line>", lines)
        self.assertEqual(lines[-1], DROPPED, lines)
        # Then an open is taken again, and goes where it was typed.
        console.type(open_line(second))
        self.assertEqual(console.next(), CONNECTED)
        console.type('{"message":"write", "params":{"text": "at the second"}}')
        self.assertEqual(console.next(), '{"event": "message", "text": "at the second"}')
        self.assertEqual(console.finish()[:2], (['{"event": "disconnected", "code": 1000}'], 0))


class Readme(unittest.TestCase):
    """The README's short session, typed as it says (each command once the lines before
    it came), gives the lines it shows; its banner is the program's."""

    def test_the_short_session_of_the_readme_runs_as_shown(self):
        with open(os.path.join(HERE, "..", "..", "README.md"), encoding="utf-8") as f:
            readme = f.read()
        block = readme[readme.index("$ ./run.sh\n") + len("$ ./run.sh\n"):]
        block = block[:block.index("```")].splitlines()
        banner, session = block[:BANNER_LINES], block[BANNER_LINES:]
        peers = EchoPeers().__enter__()
        self.addCleanup(peers.__exit__)
        console = Console()
        self.addCleanup(console.stop)
        self.assertEqual(console.banner, banner)
        url = peers.url().replace("ws://", "")
        for line in session:
            line = line.replace("127.0.0.1:8765", url)
            if line == "exit":
                self.assertEqual(console.finish()[:2], ([], 0))
            elif line.startswith('{"message"'):
                console.type(line)
            else:
                self.assertEqual(console.next(), line)


class RawTCP(unittest.TestCase):
    # Bytes from a raw link reach the client as binary messages, which print nothing.
    def test_close_with_any_code_drops_a_raw_link_without_a_close_frame(self):
        server = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(server.close)
        received = []

        def serve():
            conn, _ = server.accept()
            with conn:
                conn.settimeout(WAIT)
                while chunk := conn.recv(4096):
                    received.append(chunk)

        worker = threading.Thread(target=serve, daemon=True)
        worker.start()
        console = Console()
        self.addCleanup(console.stop)
        console.type(open_line("tcp://127.0.0.1:%d" % server.getsockname()[1]))
        self.assertEqual(console.next(), CONNECTED)
        console.type('{"message":"write", "params":{"text": "sent raw"}}')
        console.type('{"message":"close", "params":{"code": 1001}}')
        line = console.next()
        self.assertTrue(line.startswith('{"event": "disconnected"'), line)
        worker.join(WAIT)
        self.assertFalse(worker.is_alive())
        self.assertEqual(b"".join(received), b"sent raw")
        self.assertEqual(console.finish()[:2], ([], 0))


if __name__ == "__main__":
    unittest.main(verbosity=2)
