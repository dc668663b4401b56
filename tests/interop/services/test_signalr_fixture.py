"""The classic SignalR hub fixture (signalr_fixture.py) held against the official
jQuery client (npm signalr with jquery and jsdom, pinned in ../package.json):
invocations with results, hub errors, a result carrying hub state, hub messages,
groups, keep-alive, a reconnect with the message id and groups token that replays
what was pushed while the client was away, missing keep-alives, and the abort. Then
what the official client does not show: the refusals and the version choice.
"""
import http.client
import json
import os
import subprocess
import sys
import threading
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from signalr_fixture import SignalRFixture, resolve_version  # noqa: E402

NODE = "/usr/bin/node"
INTEROP = os.path.dirname(HERE)
CHECKS = ["start", "invokeWithResult", "errorResult", "unknownMethod", "resultWithState", "hubMessage", "groups",
          "keepAlive", "reconnectWithMessageId", "keepAliveMissing", "stop"]


class FixtureAgainstTheJQueryClient(unittest.TestCase):
    def test_every_check_of_the_official_client_passes(self):
        if not os.path.isdir(os.path.join(INTEROP, "node_modules", "signalr")):
            self.fail("npm packages missing: run `npm ci` in tests/interop")
        with SignalRFixture(keepalive=0.5) as f:
            f.cmd_hub_config({"require_query": {"key": "1", "tenant": "x/y"}})
            proc = subprocess.Popen([NODE, os.path.join(HERE, "signalr_jquery_check.mjs"), f"http://127.0.0.1:{f.port}"],
                                    cwd=INTEROP, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            timer = threading.Timer(120, proc.kill)
            timer.start()
            before_drop, results = None, None
            try:
                for line in proc.stdout:
                    line = line.strip()
                    if line.startswith("MESSAGEID "):
                        before_drop = json.loads(line[len("MESSAGEID "):])
                    elif line == "PHASE drop":
                        f.drop()
                        f.connections_seen(wait=1, closed=1)
                        # Pushed while the client is away: only a reconnect can bring it.
                        f.cmd_hub_push({"hub": "chat", "method": "addMessage", "args": ["while-away"]})
                        self._go(proc)
                    elif line in ("PHASE mute", "PHASE unmute"):
                        f.cmd_hub_config({"keepalive_mute": line == "PHASE mute"})
                        self._go(proc)
                    elif line.startswith("{"):
                        results = json.loads(line)
                proc.wait(30)
            finally:
                timer.cancel()
                stderr = proc.stderr.read()
                for stream in (proc.stdin, proc.stdout, proc.stderr):
                    stream.close()
            self.assertIsNotNone(results, stderr)
            self.assertEqual(sorted(results), sorted(CHECKS))
            for name in CHECKS:
                with self.subTest(check=name):
                    self.assertTrue(results[name]["ok"], results[name]["detail"])

            requests = f.cmd_hub_requests({})["requests"]
            by_verb = {}
            for r in requests:
                by_verb.setdefault(r["verb"], []).append(r)
            negotiate = by_verb["negotiate"][0]
            self.assertEqual(negotiate["query"]["clientProtocol"], "2.1")
            cookie = self._negotiated_cookie(f)
            start = by_verb["start"][0]
            self.assertIn(cookie, start["cookie"], "the client sends back what the negotiation set")
            self.assertEqual(start["query"]["transport"], "webSockets")
            reconnect = by_verb["reconnect"][0]
            self.assertIsNotNone(before_drop)
            self.assertEqual(reconnect["query"]["messageId"], before_drop["messageId"])
            self.assertEqual(reconnect["query"]["groupsToken"], before_drop["groupsToken"])
            self.assertEqual(reconnect["query"]["connectionToken"], start["query"]["connectionToken"])
            self.assertIn("abort", by_verb)
            self.assertEqual(by_verb["abort"][0]["method"], "POST")

    @staticmethod
    def _go(proc):
        proc.stdin.write("go\n")
        proc.stdin.flush()

    @staticmethod
    def _negotiated_cookie(fixture):
        return fixture.config["set_cookie"].split(";")[0]


class FixtureRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = SignalRFixture().start()

    @classmethod
    def tearDownClass(cls):
        cls.fixture.stop()

    def setUp(self):
        self.fixture.reset()

    def get(self, path, method="GET"):
        c = http.client.HTTPConnection("127.0.0.1", self.fixture.port, timeout=10)
        c.request(method, path)
        r = c.getresponse()
        body = r.read().decode()
        c.close()
        return r.status, body, r.getheader("Set-Cookie")

    def test_the_version_is_the_highest_known_not_above_the_clients(self):
        for client, chosen in [("1.2", "1.2"), ("1.4", "1.4"), ("1.6", "1.5"), ("2.1", "2.1"), ("3.0", "2.1"),
                               ("1.0", "1.2"), ("x", None)]:
            with self.subTest(client=client):
                self.assertEqual(resolve_version(client), chosen)

    def test_negotiation_answers_a_token_with_plus_and_slash_and_sets_a_cookie(self):
        status, body, cookie = self.get("/signalr/negotiate?clientProtocol=1.5")
        self.assertEqual(status, 200)
        answer = json.loads(body)
        self.assertEqual(answer["ProtocolVersion"], "1.5")
        self.assertEqual(answer["Url"], "/signalr")
        self.assertTrue(answer["TryWebSockets"])
        self.assertEqual(answer["KeepAliveTimeout"], 20.0)
        self.assertIn("+", answer["ConnectionToken"])
        self.assertIn("/", answer["ConnectionToken"])
        self.assertTrue(cookie.startswith("SRAffinity="))

    def test_requests_without_the_required_query_are_refused(self):
        self.fixture.cmd_hub_config({"require_query": {"key": "1"}})
        for query, status in [("", 401), ("&key=2", 401), ("&key=1", 200)]:
            with self.subTest(query=query):
                self.assertEqual(self.get("/signalr/negotiate?clientProtocol=1.5" + query)[0], status)

    def test_requests_with_an_unknown_token_or_another_transport_are_refused(self):
        status, body, _ = self.get("/signalr/negotiate?clientProtocol=1.5")
        token = urllib.parse.quote(json.loads(body)["ConnectionToken"], safe="")
        for path in ["/signalr/start?transport=webSockets&connectionToken=nope",
                     f"/signalr/start?transport=longPolling&connectionToken={token}",
                     "/signalr/negotiate?clientProtocol=x"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0], 400)
        self.assertEqual(self.get(f"/signalr/start?transport=webSockets&connectionToken={token}")[:2],
                         (200, '{"Response":"started"}'))

    def test_try_websockets_can_be_left_out_or_refused(self):
        for value, expected in [(None, "absent"), (False, False)]:
            with self.subTest(value=value):
                self.fixture.cmd_hub_config({"try_websockets": value})
                answer = json.loads(self.get("/signalr/negotiate?clientProtocol=1.2")[1])
                self.assertEqual(answer.get("TryWebSockets", "absent"), expected)


if __name__ == "__main__":
    unittest.main()
