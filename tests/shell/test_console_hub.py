"""The console's hub commands end to end: vrx-console drives a session with the hub
fixture of tests/interop (signalr_hub_fixture.mjs); each step is a typed line, the
event lines it must print (all of them JSON) and, where it matters, what the hub
received."""
import json
import os
import queue
import re
import signal
import socket
import subprocess
import sys
import threading
import unittest
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
from test_console import COMMAND_CUT  # noqa: E402
from test_console_client import WAIT, Console  # noqa: E402
from test_signalr_hub import start_fixture, stop_fixture  # noqa: E402

ID = "<id>"  # a connection id the hub made up


def cmd(message, **params):
    line = {"message": message, "protocol": "signalrcore"}
    if params:
        line["params"] = params
    return json.dumps(line, ensure_ascii=False)


def hub(event, params):
    return '{"event":"%s", "protocol": "signalrcore", "params":{%s}}' % (event, params)


def pattern(expected):
    return re.compile(re.escape(expected).replace(re.escape(ID), "[A-Za-z0-9_-]+") + "$")


CONNECTED = [hub("beforeconnect", '"connectionid": "%s"' % ID), hub("connect", '"connectionid": "%s"' % ID)]


def completion(id, result):
    return hub("completion", '"result": "%s", "id": "%s"' % (result, id))


class HubSession(unittest.TestCase):
    def setUp(self):
        self.fixture, self.port = start_fixture("--keepalive-ms", "200")
        self.addCleanup(stop_fixture, self.fixture)
        self.console = Console()
        self.addCleanup(self.console.stop)

    def received(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/_fixture/log", timeout=10) as answer:
            return json.load(answer)

    def run_steps(self, steps):
        for typed, expected in steps:
            with self.subTest(typed=typed):
                self.console.type(typed)
                for want in expected:
                    got = self.console.next()
                    self.assertRegex(got, pattern(want))
                    json.loads(got)
                self.assertEqual(self.console.quiet(0.4), [])

    def open_steps(self, hub_path="/chat"):
        return [
            (cmd("options", hub=hub_path), ['{"event": "options", "protocol": "signalrcore", "params":{"hub": "%s"}}'
                                            % hub_path]),
            ('{"message":"open", "params":{"url": "http://127.0.0.1:%d"}}' % self.port, CONNECTED),
        ]

    def test_session(self):
        raw_records = ('{"type":"x\\"y"}\x1e{"type":3,"invocationId":"r1","result":"q\\"\\u00e9[2J\x9b"}\x1e'
                       '{"type":3,"invocationId":"r2","result":"\x1b[2J"}\x1e')
        steps = [(cmd("options", hub=""), [])] + self.open_steps() + [
            # Arguments go out as typed; the hub's answers keep their JSON kind.
            (cmd("invoke", target="Echo", arguments=['say "hi" \\ é'], id=1), [completion(1, 'say \\"hi\\" \\\\ é')]),
            (cmd("invoke", target="Add", arguments=[2, 3], id="2"), [completion(2, "5")]),
            (cmd("invoke", target="Echo", arguments=[{"a": [1, "x"]}], id="3"),
             [completion(3, '{\\"a\\":[1,\\"x\\"]}')]),
            (cmd("invoke", target="Echo", id="4"), [completion(4, "null")]),  # "arguments": [] went out
            (cmd("invoke", target="Fail", arguments=["boom"], id="5"),
             [hub("completion", '"error": "An unexpected error occurred invoking \'Fail\' on the server. '
                                'HubException: boom", "id": "5"')]),
            # Without an id the hub answers nothing; Notify calls us back at once.
            (cmd("invoke", target="Notify", arguments=["Hello", "w"]),
             [hub("invocation", '"target": "Hello", "arguments": "[\\"w\\"]", "id": ""')]),
            # Refused here, nothing sent.
            (cmd("invoke", target="Echo", arguments="[1]", id="6"),
             [hub("error", '"description": "\\"arguments\\" must be a JSON array"')]),
            (cmd("invokestream", target="Counter", arguments=[3, 10]),
             [hub("error", '"description": "The invocation id must not be empty."')]),
            (cmd("streamitem", item="x"), [hub("error", '"description": "The invocation id must not be empty."')]),
            (cmd("completionresult", result="x"),
             [hub("error", '"description": "The invocation id must not be empty."')]),
            (cmd("invokestream", target="Counter", arguments=[3, 10], id=7),
             [hub("streamitem", '"id": "7", "item": "%d"' % i) for i in range(3)] + [completion(7, "")]),
            # A call from the hub answered with a result (kept an object) and an error.
            (cmd("invoke", target="CallClient", arguments=["Ask", 1], id="8"),
             [hub("invocation", '"target": "Ask", "arguments": "[1]", "id": "s1"')]),
            (cmd("completionresult", id="s1", result={"ok": 5}), [completion(8, '{\\"ok\\":5}')]),
            (cmd("invoke", target="CallClient", arguments=["Ask"], id="9"),
             [hub("invocation", '"target": "Ask", "arguments": "[]", "id": "s2"')]),
            (cmd("completionerror", id="s2", error='no "way"'),
             [hub("completion", '"error": "An unexpected error occurred invoking \'CallClient\' on the server. '
                                'HubException: no \\"way\\"", "id": "9"')]),
            (cmd("invoke", target="SendCancel", arguments=["abc"], id="10"),
             [hub("cancelinvocation", '"invocationid": "abc"'), completion(10, "")]),
            (cmd("invoke", target="Batch", arguments=[2], id="11"),
             [hub("invocation", '"target": "Batched", "arguments": "[%d]", "id": ""' % i) for i in range(2)]
             + [completion(11, "2")]),
            # A record whose type is no number is reported; the next record of the frame
            # still counts, and a hub string reaches the line as the hub wrote it, except
            # for the characters it holds raw that a line must not (the C1 CSI), which are
            # escaped. A record with a control character raw in a string (ESC) is no JSON:
            # reported, not dispatched.
            (cmd("invoke", target="SendRaw", arguments=[raw_records], id="12"),
             [hub("error", '"description": "The hub message type is not a number: x\\"y"'),
              completion("r1", 'q\\"\\u00e9[2J\\u009B'),
              hub("error", '"description": "A hub message is not one complete JSON object."'),
              completion(12, "")]),
        ]
        self.run_steps(steps)
        sent = [r for r in self.received()["connections"][0]["received"] if r.get("type") in (1, 4)]
        self.assertEqual([r.get("arguments") for r in sent][:5],
                         [['say "hi" \\ é'], [2, 3], [{"a": [1, "x"]}], [], ["boom"]])
        self.assertNotIn("invocationId", sent[5])
        completions = [r for r in self.received()["connections"][0]["received"] if r.get("type") == 3]
        self.assertEqual(completions, [{"type": 3, "invocationId": "s1", "result": {"ok": 5}},
                                       {"type": 3, "invocationId": "s2", "error": 'no "way"'}])

    def test_nesting_deeper_than_the_reader_takes_is_refused_both_ways(self):
        # Read as far as the reader goes, the command would go out with its arguments
        # cut short and without its id, and the hub's result would come back cut: each
        # is refused with an error line, and nothing is sent or printed as a completion.
        deep = "[" * 600 + "]" * 600
        deep_record = '{"type":3,"invocationId":"r2","result":%s}\x1e' % deep
        steps = self.open_steps() + [
            ('{"message": "invoke", "protocol": "signalrcore", "params":{"target": "Echo", "arguments":[%s], '
             '"id": "1"}}' % deep, [COMMAND_CUT]),
            (cmd("invoke", target="SendRaw", arguments=[deep_record], id="2"),
             [hub("error", '"description": "A hub message is not one complete JSON object."'), completion(2, "")]),
        ]
        self.run_steps(steps)
        sent = [r for r in self.received()["connections"][0]["received"] if r.get("type") == 1]
        self.assertEqual([r.get("target") for r in sent], ["SendRaw"])

    def test_stream_cancel(self):
        self.run_steps(self.open_steps())
        self.console.type(cmd("invokestream", target="Counter", arguments=[100, 300], id="c1"))
        self.assertEqual(self.console.next(), hub("streamitem", '"id": "c1", "item": "0"'))
        self.console.type(cmd("cancelinvocation", id="c1"))
        self.assertLessEqual(len(self.console.quiet(1.5)), 1)  # one item may have been on its way
        received = self.received()["connections"][0]["received"]
        self.assertIn({"type": 5, "invocationId": "c1"}, received)

    def test_closes_and_reconnects(self):
        watchdog = '{"message":"watchdog", "params":{"watchdog":{"enabled": true, "interval": 1}}}'
        steps = [(watchdog, ['{"event": "options", "params":{"watchdog": {"enabled": true, "interval": 1}}}'])]
        steps += self.open_steps() + [
            # Our own close: the hub ends the connection and the watchdog leaves it.
            (cmd("close", reason="bye"), [hub("disconnect", '"closecode": 1000, "closereason": ""')]),
        ]
        self.run_steps(steps)
        self.assertEqual(self.console.quiet(2), [])
        self.run_steps([
            ('{"message":"open"}', CONNECTED),
            (cmd("invoke", target="CloseMe", arguments=["no more"], id="1"),
             [hub("close", '"reason": "no more"'), hub("disconnect", '"closecode": 1000, "closereason": ""')]),
        ])
        self.assertEqual(self.console.quiet(2), [])  # no allowReconnect: no reconnect
        self.run_steps([
            ('{"message":"open"}', CONNECTED),
            (cmd("invoke", target="CloseMe", arguments=["later", True], id="1"),
             [hub("close", '"reason": "later"'), hub("disconnect", '"closecode": 1000, "closereason": ""')]
             + CONNECTED),
        ])
        connections = self.received()["connections"]
        self.assertEqual(len(connections), 4)
        self.assertIn({"type": 7, "error": "bye"}, connections[0]["received"])
        rest, code, seconds = self.console.finish()
        self.assertEqual(code, 0)
        self.assertLess(seconds, 10)
        self.assertEqual([pattern(hub("disconnect", '"closecode": 1000, "closereason": ""')).match(l) is not None
                          for l in rest], [True])


    def test_a_hub_command_that_cannot_be_carried_out_prints_an_error_line(self):
        # Before the session, and after the hub ended it; an invocation without a
        # target at any time. None of them reaches the hub.
        no_session = hub("error", '"description": "Not connected to the hub: give its path with \\"options\\", '
                                  'then \\"open\\", and wait for the \\"connect\\" line"')
        writes = [cmd("invoke", target="Echo", arguments=["x"], id="w1"),
                  cmd("invokestream", target="Counter", arguments=[1, 1], id="w2"),
                  cmd("cancelinvocation", id="w2"), cmd("streamitem", id="w3", item="x"),
                  cmd("completionresult", id="w4", result="x"), cmd("completionerror", id="w5", error="x"),
                  cmd("close", reason="x")]
        no_target = [(cmd(word, arguments=[], id="t"),
                      [hub("error", '"description": "\\"target\\" is missing: name the hub method to invoke"')])
                     for word in ("invoke", "invokestream")]
        steps = [(typed, [no_session]) for typed in writes] + self.open_steps() + no_target + [
            (cmd("close", reason="bye"), [hub("disconnect", '"closecode": 1000, "closereason": ""')]),
        ] + [(typed, [no_session]) for typed in writes]
        self.run_steps(steps)
        sent = [record for connection in self.received()["connections"] for record in connection["received"]]
        self.assertEqual([record for record in sent if record.get("type") in (1, 2, 4, 5, 7) and
                          record.get("error") != "bye"], [])

    def test_reconnect_with_an_id_connects_with_it_without_negotiating(self):
        self.run_steps(self.open_steps() + [
            # Another letter case of the protocol makes it a client command.
            ('{"message":"close", "protocol": "SignalRCore"}', [hub("disconnect", '"closecode": 0, "closereason": ""')]),
            (cmd("reconnect", connectionid="gone"),
             [hub("beforeconnect", '"connectionid": "gone"'),
              hub("error", '"description": "Error Decoding Header: Switching Protocols '
                           '[HTTP\\/1.1 404 No Connection with that ID]"'),
              hub("disconnect", '"closecode": 0, "closereason": ""')]),
        ])
        log = self.received()
        self.assertEqual(len(log["negotiations"]), 1)
        self.assertEqual([c["query"] for c in log["connections"]][:1], ["?id=" + log["connections"][0]["id"]])

    def test_a_failed_negotiation_prints_what_went_wrong_and_does_not_upgrade(self):
        # The hub's own refusal, and a path with no hub behind it: a bare status line
        # would not say which request failed or what to change.
        cases = [("/negerror", "Negotiation refused by the hub."),
                 ("/chatt", "Hub negotiation failed: POST http://127.0.0.1:%d/chatt/negotiate was answered "
                            "HTTP/1.1 404 Not Found. No hub at this path: check the hub path." % self.port)]
        for path, description in cases:
            with self.subTest(path=path):
                self.console.type(cmd("options", hub=path))
                self.console.next()
                self.console.type('{"message":"open", "params":{"url": "http://127.0.0.1:%d"}}' % self.port)
                line = json.loads(self.console.next())
                self.assertEqual(line["event"], "error")
                self.assertEqual(line["description"], description)
                self.assertEqual(self.console.quiet(), [])
        self.assertEqual(self.received()["connections"], [])


class HangingHub:
    """A hub on 127.0.0.1 that takes each negotiation request and never answers it;
    reports the request line, and the end of the connection when the client lets go."""

    def __init__(self, test):
        self.server = socket.create_server(("127.0.0.1", 0))
        test.addCleanup(self.server.close)
        self.port = self.server.getsockname()[1]
        self.events = queue.Queue()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            data = b""
            try:
                while b"\r\n\r\n" not in data and (chunk := conn.recv(4096)):
                    data += chunk
                self.events.put(data.split(b"\r\n")[0].decode())
                while conn.recv(4096):
                    pass
            except OSError:
                pass
            self.events.put("closed")

    def next(self):
        try:
            return self.events.get(timeout=WAIT)
        except queue.Empty:
            return "<nothing>"


class HangingNegotiation(unittest.TestCase):
    """An open whose negotiation the hub never answers holds no command: the next one
    is answered first, and a close or a stop signal ends the negotiation at once."""

    CANCELLED = '{"event": "error", "description": "The connection was cancelled during the negotiation."}'
    OPTIONS = '{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 5}}}'

    def start(self):
        hub_server = HangingHub(self)
        console = Console()
        self.addCleanup(console.stop)
        console.type(cmd("options", hub="/chat"))
        console.next()
        console.type('{"message":"open", "params":{"url": "http://127.0.0.1:%d"}}' % hub_server.port)
        self.assertEqual(hub_server.next(), "POST /chat/negotiate?negotiateVersion=1 HTTP/1.1")
        console.type('{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 5}}}')
        self.assertEqual(console.next(), self.OPTIONS)
        return hub_server, console

    def test_a_close_ends_the_negotiation(self):
        hub_server, console = self.start()
        # A second open while the first is under way is refused as with a live link.
        console.type('{"message":"open", "params":{"url": "http://127.0.0.1:%d"}}' % hub_server.port)
        self.assertIn("Already connected", console.next())
        console.type('{"message":"close"}')
        self.assertEqual(hub_server.next(), "closed")
        self.assertEqual(console.next(), self.CANCELLED)
        self.assertEqual(console.quiet(), [])
        self.assertEqual(console.finish()[:2], ([], 0))

    def test_an_open_closed_at_once_ends_with_the_cancellation_line_only(self):
        # The close is typed with the open: it lands before the negotiation began or
        # while it waits for the hub, and either way the open ends with one line.
        hub_server = HangingHub(self)
        console = Console()
        self.addCleanup(console.stop)
        console.type(cmd("options", hub="/chat"))
        console.next()
        opened = '{"message":"open", "params":{"url": "http://127.0.0.1:%d"}}' % hub_server.port
        for round in range(20):
            console.type(opened + "\n" + '{"message":"close"}')
            self.assertEqual(console.next(), self.CANCELLED, round)
            console.type('{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 5}}}')
            self.assertEqual(console.next(), self.OPTIONS, round)
        self.assertEqual(console.quiet(), [])
        self.assertEqual(console.finish()[:2], ([], 0))

    def test_a_stop_signal_ends_the_negotiation_and_the_program(self):
        for stop in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=stop.name):
                hub_server, console = self.start()
                console.proc.send_signal(stop)
                self.assertEqual(hub_server.next(), "closed")
                self.assertEqual(console.proc.wait(timeout=60), 0)
                rest = []
                while (line := console.next()) is not None:
                    rest.append(line)
                self.assertEqual(rest, [self.CANCELLED])


class NegotiationRedirect(unittest.TestCase):
    def test_a_refusal_after_a_redirect_names_the_request_that_was_refused(self):
        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path.startswith("/moved/"):
                    self.send_response(307)
                    self.send_header("Location", "/guarded/negotiate?negotiateVersion=1")
                else:
                    self.send_response(401)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(lambda: (server.shutdown(), server.server_close()))
        port = server.server_address[1]
        console = Console()
        self.addCleanup(console.stop)
        console.type(cmd("options", hub="/moved"))
        console.next()
        console.type('{"message":"open", "params":{"url": "http://127.0.0.1:%d"}}' % port)
        self.assertEqual(json.loads(console.next())["description"],
                         "Hub negotiation failed: POST http://127.0.0.1:%d/guarded/negotiate was answered "
                         "HTTP/1.0 401 Unauthorized. Check the hub's authentication settings." % port)


class IdleSession(unittest.TestCase):
    def test_an_idle_session_outlives_the_hubs_client_timeout(self):
        # The hub drops a client it has not heard from for 17 s; our keep-alive ping goes
        # out after 15 s without sending, whatever the client's heart-beat says.
        fixture, port = start_fixture("--client-timeout-ms", "17000")
        self.addCleanup(stop_fixture, fixture)
        console = Console()
        self.addCleanup(console.stop)
        console.type(cmd("options", hub="/chat"))
        console.next()
        console.type('{"message":"open", "params":{"url": "http://127.0.0.1:%d"}}' % port)
        for want in CONNECTED:
            self.assertRegex(console.next(), pattern(want))
        self.assertEqual(console.quiet(19), [])
        console.type(cmd("invoke", target="Add", arguments=[1, 1], id="1"))
        self.assertEqual(console.next(), completion(1, "2"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
