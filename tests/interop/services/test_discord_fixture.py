"""The Discord fixture (discord_fixture.py) held against the official gateway client,
npm @discordjs/ws 2.0.4 with @discordjs/rest (pinned in tests/interop/package.json),
driven through discord_ws_peer.mjs: the look-up and the identify with intents, the
client's heart-beats with the sequence, a dispatch, the gateway's heart-beat
requests, a missed acknowledgement and a reconnect request (both resumed on the resume
URL), invalid sessions both ways, and the close codes after which the official
client does not come back. Then the fixture's refusals, with a plain
python3-websockets client.
"""
import asyncio
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
INTEROP = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import tls_material  # noqa: E402
from discord_fixture import DiscordFixture  # noqa: E402

NODE = "/usr/bin/node"
TOKEN = "djs-token"
FATAL = [4004, 4010, 4011, 4012, 4013, 4014]


class Peer:
    """discord_ws_peer.mjs: commands in, events out."""

    def __init__(self, fixture):
        env = dict(os.environ, NODE_EXTRA_CA_CERTS=fixture.material["ca"])
        self.proc = subprocess.Popen([NODE, os.path.join(HERE, "discord_ws_peer.mjs")], cwd=INTEROP, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.api = fixture.api.url("/api")

    def _read(self):
        for line in self.proc.stdout:
            if line.strip():
                self.events.put(json.loads(line))

    def command(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def connect(self, intents=513):
        self.command(cmd="connect", api=self.api, token=TOKEN, intents=intents)

    def wait(self, kind, timeout=10.0, **members):
        """The next event of that kind (with those members), skipping others."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                event = self.events.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            self.seen.append(event)
            if event["event"] == "failed":
                raise AssertionError(f"the official client failed: {event['message']}")
            if event["event"] == kind and all(event.get(k) == v for k, v in members.items()):
                return event
        raise AssertionError(f"no {kind} {members} within {timeout} s; seen {self.seen[-10:]}")

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class DiscordFixtureAgainstTheOfficialClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isdir(os.path.join(INTEROP, "node_modules", "@discordjs", "ws")):
            raise AssertionError("npm packages missing: run `npm ci` in tests/interop")
        cls.fixture = DiscordFixture(tls=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.fixture.stop()

    def setUp(self):
        self.fixture.reset()
        self.fixture.cmd_gateway({"bot_tokens": [TOKEN]})
        self.peer = Peer(self.fixture)

    def tearDown(self):
        self.peer.close()

    def log(self, kind, wait=0, timeout=5.0):
        return self.fixture.cmd_log({"kind": kind, "wait": wait, "timeout": timeout})["log"]

    def heartbeat_with(self, d, timeout=5.0):
        end = time.monotonic() + timeout
        seen = 0
        while time.monotonic() < end:
            beats = self.log("heartbeat", seen + 1, max(0.05, end - time.monotonic()))
            for beat in beats:
                if beat["d"] == d:
                    return beat
            seen = len(beats)
        self.fail(f"no heart-beat with d={d}: {self.log('heartbeat')}")

    def ready(self, heartbeat_interval=41250):
        self.fixture.cmd_gateway({"heartbeat_interval": heartbeat_interval})
        self.peer.connect()
        return self.peer.wait("ready")

    def test_look_up_identify_heartbeats_dispatch_and_heartbeat_requests(self):
        ready = self.ready(1000)
        request = self.fixture.api.requests(1)[0]
        self.assertEqual(request["path"], "/api/v10/gateway/bot")
        self.assertIn(["Authorization", f"Bot {TOKEN}"], request["headers"])
        identify = self.log("identify", 1)[0]
        self.assertEqual(identify["token_kind"], "bot")
        self.assertEqual(identify["intents"], 513, "intents inside d")
        self.assertEqual(set(identify["properties"]), {"os", "browser", "device"})
        self.assertEqual(identify["path"], "/?v=10&encoding=json")
        self.assertIn(ready["session_id"], [s["id"] for s in self.fixture.cmd_sessions({})["sessions"]])
        # Its beats carry the last sequence: the READY's, then a dispatch's.
        self.assertEqual(self.heartbeat_with(1)["last_seq"], 1)
        sent = self.fixture.cmd_dispatch({"t": "MESSAGE_CREATE", "d": {"content": "hi"}})["sent"]
        self.assertEqual([s["s"] for s in sent], [2])
        self.peer.wait("dispatch", t="MESSAGE_CREATE", s=2)
        self.assertEqual(self.heartbeat_with(2)["last_seq"], 2)

    def test_the_gateways_heartbeat_request_is_answered_at_once(self):
        self.ready()  # beats every 41 s, the first after a random part of that
        for _ in range(3):
            before = len(self.log("heartbeat"))
            start = time.monotonic()
            self.fixture.send(['{"op": 1, "d": null}'])
            self.log("heartbeat", before + 1, 2.0)
            self.assertLess(time.monotonic() - start, 1.0)
        beats = self.log("heartbeat")
        self.assertGreaterEqual(len(beats), 3)
        self.assertTrue(all(b["d"] == 1 for b in beats))

    def test_a_missed_acknowledgement_and_a_reconnect_request_resume_on_the_resume_url(self):
        session = self.ready(1000)["session_id"]
        self.heartbeat_with(1)
        self.fixture.cmd_gateway({"ack": False})
        first = self.fixture.connections_seen(1, 1, timeout=8)[0]
        self.assertNotIn(first["close_code"], (1000, 1001), "a zombie is closed without ending the session")
        self.fixture.cmd_gateway({"ack": True})
        self.peer.wait("resumed")
        resume = self.log("resume", 1)[0]
        self.assertEqual((resume["outcome"], resume["session_id"], resume["seq"]), ("resumed", session, 1))
        self.assertEqual(resume["host"], f"127.0.0.1:{self.fixture.port}")

        self.fixture.send(['{"op": 7, "d": null}'])
        second = self.fixture.connections_seen(2, 2, timeout=8)[1]
        self.assertNotIn(second["close_code"], (1000, 1001))
        self.peer.wait("resumed")
        resume = self.log("resume", 2)[1]
        self.assertEqual((resume["outcome"], resume["session_id"]), ("resumed", session))
        self.assertEqual(len(self.fixture.api.requests()), 1, "a resume needs no look-up")

    def test_invalid_sessions_both_ways(self):
        session = self.ready()["session_id"]
        conn = self.log("identify", 1)[0]["conn"]
        self.fixture.cmd_invalid_session({"resumable": True})
        self.peer.wait("resumed")
        resume = self.log("resume", 1)[0]
        self.assertEqual((resume["conn"], resume["session_id"], resume["outcome"]), (conn, session, "resumed"))
        self.fixture.cmd_invalid_session({"resumable": False})
        again = self.peer.wait("ready", timeout=15)
        self.assertNotEqual(again["session_id"], session)
        self.assertEqual(len(self.log("identify", 2)), 2)

    def test_close_codes_after_which_the_official_client_does_not_come_back(self):
        for code in FATAL + [4000]:
            with self.subTest(code=code):
                self.fixture.reset()
                self.fixture.cmd_gateway({"bot_tokens": [TOKEN]})
                self.ready()
                self.fixture.close(code, "fixture")
                self.peer.wait("closed", code=code)
                if code in FATAL:
                    self.peer.wait("error")
                    # Its reconnects start after half a second: none comes.
                    self.assertEqual(len(self.fixture.connections_seen(2, timeout=1.5)), 1)
                else:
                    self.peer.wait("resumed")
                    self.assertEqual(len(self.fixture.connections_seen(2)), 2)
                self.peer.command(cmd="destroy")


class DiscordFixtureRefusals(unittest.TestCase):
    """What the gateway answers to payloads the official client never sends."""

    @classmethod
    def setUpClass(cls):
        cls.fixture = DiscordFixture(tls=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.fixture.stop()

    def exchange(self, query, messages, replies=0, close=None):
        """Connects with query, takes the hello and sends messages; then reads `replies`
        texts (0: until the gateway closes) and closes with `close` when given. The
        texts and the close code."""
        async def go():
            url = self.fixture.gateway_url() + "/" + query
            async with websockets.connect(url, ssl=tls_material.client_context()) as ws:
                received = []
                try:
                    await asyncio.wait_for(ws.recv(), 5)
                    for m in messages:
                        await ws.send(m)
                    while replies == 0 or len(received) < replies:
                        received.append(await asyncio.wait_for(ws.recv(), 5))
                except websockets.ConnectionClosed:
                    pass
                if close:
                    await ws.close(close)
                return received, ws.close_code

        return asyncio.run(go())

    def identify(self, token="bot-token", intents=0, **extra):
        d = {"token": token, "properties": {"os": "linux", "browser": "b", "device": "d"}, "intents": intents}
        d.update(extra)
        return json.dumps({"op": 2, "d": d})

    def test_refusals(self):
        self.fixture.reset()
        no_intents = json.dumps({"op": 2, "d": {"token": "bot-token", "properties": {}}})
        cases = [
            ("an unknown version", "?v=5&encoding=json", [], 4012),
            ("etf", "?v=10&encoding=etf", [], 4002),
            ("not JSON", "?v=10&encoding=json", ["{"], 4002),
            ("an unknown op", "?v=10&encoding=json", ['{"op": 5}'], 4001),
            ("a payload before the identify", "?v=10&encoding=json", ['{"op": 3, "d": {}}'], 4003),
            ("no intents from version 8 on", "?v=10&encoding=json", [no_intents], 4013),
            ("intents outside d", "?v=10&encoding=json",
             [json.dumps({"op": 2, "d": {"token": "bot-token", "properties": {}}, "intents": 1})], 4013),
            ("an unknown token", "?v=10&encoding=json", [self.identify("nobody")], 4004),
            ("a second identify", "?v=10&encoding=json", [self.identify(), self.identify()], 4005),
            ("a payload over 4096 bytes", "?v=10&encoding=json", [self.identify(pad="x" * 4096)], 4002),
        ]
        for name, query, messages, code in cases:
            with self.subTest(name):
                _, close_code = self.exchange(query, messages)
                self.assertEqual(close_code, code)
        # Version 6 takes an identify without intents.
        received, _ = self.exchange("?v=6&encoding=json", [no_intents], 1, 4000)
        self.assertEqual(json.loads(received[0])["t"], "READY")

    def test_resume_outcomes(self):
        self.fixture.reset()
        # Closed with 4000: the session waits for a resume.
        received, _ = self.exchange("?v=10&encoding=json", [self.identify()], 1, 4000)
        session = json.loads(received[0])["d"]["session_id"]
        self.fixture.cmd_dispatch({"session": session, "t": "MESSAGE_CREATE", "d": {}})

        def resume(session_id, seq, token="bot-token"):
            return json.dumps({"op": 6, "d": {"token": token, "session_id": session_id, "seq": seq}})

        # Too far: 4007; another token or an unknown session: op 9 false.
        self.assertEqual(self.exchange("?v=10&encoding=json", [resume(session, 9)])[1], 4007)
        for message in (resume(session, 1, "other"), resume("unknown", 1)):
            received, _ = self.exchange("?v=10&encoding=json", [message], 1, 4000)
            self.assertEqual(json.loads(received[0]), {"op": 9, "d": False, "s": None, "t": None})
        # The events after "seq" again, then RESUMED with the next sequence.
        received, _ = self.exchange("?v=10&encoding=json", [resume(session, 1)], 2, 4000)
        self.assertEqual([(json.loads(r)["t"], json.loads(r)["s"]) for r in received[:2]],
                         [("MESSAGE_CREATE", 2), ("RESUMED", 3)])


if __name__ == "__main__":
    unittest.main()
