"""The Pusher fixture (pusher_fixture.py) held against the official libraries, so that
our client is never tested only against our own reading of the protocol: pusher-js
8.6.0 connects, joins public, private and presence channels (signed by the server
library pusher 5.3.4), sees members come and go, exchanges client events, answers and
sends pings, and reacts to each class of close code as its authors made it; the
server library's REST trigger passes the fixture's signature check and reaches the
subscribers, and a tampered one is refused.
"""
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tls_material  # noqa: E402
from pusher_fixture import PusherFixture  # noqa: E402

NODE = "/usr/bin/node"
KEY, SECRET, APP_ID = "app-key", "app-secret", "4711"


class Peer:
    """pusher_js_peer.mjs: one JSON command in, one JSON answer out."""

    def __init__(self, ca):
        env = dict(os.environ, NODE_EXTRA_CA_CERTS=ca)
        self.process = subprocess.Popen([NODE, os.path.join(HERE, "pusher_js_peer.mjs")], cwd=HERE, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert json.loads(self.process.stdout.readline()).get("ready")

    def __call__(self, cmd, **members):
        self.process.stdin.write(json.dumps(dict(members, cmd=cmd)) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if not answer.pop("ok"):
            raise AssertionError(answer["error"])
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)
        self.process.stdout.close()


class PusherFixtureWithOfficialLibraries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = PusherFixture(tls=True, activity_timeout=1).start()
        cls.ca = tls_material.ensure()["ca"]

    @classmethod
    def tearDownClass(cls):
        cls.fixture.stop()

    def setUp(self):
        self.fixture.reset()
        self.peer = Peer(self.ca)

    def tearDown(self):
        self.peer.close()

    def connect(self, name, **extra):
        return self.peer("connect", name=name, port=self.fixture.port, key=KEY, secret=SECRET, **extra)

    def events(self, name, channel, wait=1):
        found = self.peer("events", name=name, wait=1000, timeout=0)["events"]
        deadline = time.monotonic() + 5
        while len([e for e in found if e["channel"] == channel]) < wait and time.monotonic() < deadline:
            found = self.peer("events", name=name, wait=len(found) + 1, timeout=1)["events"]
        return [e for e in found if e["channel"] == channel]

    def test_connect_subscribe_every_kind_members_and_client_events(self):
        a = self.connect("a")
        self.assertEqual(a["state"], "connected")
        self.assertRegex(a["socket_id"], r"^\d+\.\d+$")
        path = self.fixture.connections_seen(1)[0]["path"]
        self.assertRegex(path, r"^/app/app-key\?protocol=7&client=js&version=8\.6\.0")
        for channel in ("news", "private-room", "cache-prices"):
            self.assertEqual(self.peer("subscribe", name="a", channel=channel)["result"], "succeeded", channel)
        self.assertEqual(self.events("a", "cache-prices")[-1]["event"], "pusher:cache_miss")

        joined = self.peer("subscribe", name="a", channel="presence-lobby", user_id="u1", user_info={"n": "Ann"})
        self.assertEqual(joined["result"], "succeeded")
        self.assertEqual(joined["data"]["count"], 1)
        self.connect("b")
        self.peer("subscribe", name="b", channel="private-room")
        self.assertEqual(self.peer("subscribe", name="b", channel="presence-lobby", user_id="u2")["data"]["count"], 2)
        added = [e for e in self.events("a", "presence-lobby") if e["event"] == "pusher:member_added"]
        self.assertEqual(added[0]["data"]["id"], "u2")

        # A client event goes to the other subscribers only.
        self.assertTrue(self.peer("trigger", name="a", channel="private-room", event="client-hello",
                                  data={"text": "hi \"there\""})["triggered"])
        got = [e for e in self.events("b", "private-room") if e["event"] == "client-hello"]
        self.assertEqual(got[0]["data"], {"text": "hi \"there\""})
        self.assertFalse([e for e in self.events("a", "private-room", 0) if e["event"] == "client-hello"])

        self.peer("unsubscribe", name="b", channel="presence-lobby")
        removed = [e for e in self.events("a", "presence-lobby", 3) if e["event"] == "pusher:member_removed"]
        self.assertEqual(removed[0]["data"]["id"], "u2")

    def test_a_wrong_signature_is_refused(self):
        self.assertEqual(self.connect("x")["state"], "connected")
        refused = self.peer("subscribe", name="x", channel="private-room", secret="wrong-secret")
        self.assertEqual(refused["result"], "error")
        self.assertIn("Invalid signature", json.dumps(refused["data"]))

    def test_pings_both_ways(self):
        # activity_timeout 1 s: pusher-js pings the idle connection; the fixture's own
        # ping is answered.
        self.connect("a")
        self.fixture.send(['{"event":"pusher:ping","data":{}}'])
        deadline = time.monotonic() + 10
        seen = set()
        while seen != {"pusher:ping", "pusher:pong"} and time.monotonic() < deadline:
            seen = {json.loads(m["data"]).get("event") for m in self.fixture.received(len(seen) + 1, 1)}
        self.assertEqual(seen, {"pusher:ping", "pusher:pong"})

    def test_close_code_classes(self):
        # 4000-4099: pusher-js stays away; 4100-4199: back after a pause of at least 1 s;
        # 4200-4299: back at once (sooner than after 4100).
        delays = {}
        for code in (4100, 4200):
            self.fixture.reset()
            self.connect(f"c{code}")
            self.fixture.connections_seen(1)
            closed_at = time.monotonic()
            self.fixture.close(code, "test")
            conns = self.fixture.connections_seen(2, 1, timeout=10)
            self.assertEqual(len(conns), 2, code)
            delays[code] = time.monotonic() - closed_at
            self.peer("disconnect", name=f"c{code}")
        self.assertGreaterEqual(delays[4100], 0.95)
        self.assertLess(delays[4200], delays[4100])

        self.fixture.reset()
        self.connect("refused")
        self.fixture.close(4001, "test")
        self.assertEqual(len(self.fixture.connections_seen(2, 1, timeout=3)), 1)
        states = [s["state"] for s in self.peer("states", name="refused")["states"]]
        self.assertEqual(states[-1], "disconnected")

    def test_an_unknown_key_is_refused_with_4001(self):
        answer = self.peer("connect", name="a", port=self.fixture.port, key="other-key", secret=SECRET)
        self.assertNotEqual(answer["state"], "connected")
        conn = self.fixture.connections_seen(1, 1)[0]
        self.assertEqual(self.fixture.connections_seen(2, 1, timeout=2)[0]["id"], conn["id"])


class PusherFixtureRESTWithServerLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = PusherFixture(tls=True).start()
        cls.ca = tls_material.ensure()["ca"]
        cls.peer = Peer(cls.ca)

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()
        cls.fixture.stop()

    def trigger(self, clock_s, secret=SECRET, channel="news"):
        return self.peer("rest_trigger", key=KEY, secret=secret, app_id=APP_ID, port=self.fixture.rest_fixture.port,
                         channel=channel, event="price", data="{\"p\":1}", clock_s=clock_s)

    def test_a_signed_trigger_reaches_the_subscribers(self):
        self.peer("connect", name="s", port=self.fixture.port, key=KEY, secret=SECRET)
        self.peer("subscribe", name="s", channel="news")
        self.fixture.clock = 1700000000
        self.assertEqual(self.trigger(1700000000)["status"], 200)
        events = self.peer("events", name="s", wait=3, timeout=5)["events"]
        self.assertIn({"channel": "news", "event": "price", "data": {"p": 1}}, events)
        request = self.fixture.rest_fixture.requests(1)[-1]
        self.assertEqual(request["path"], "/apps/4711/events")
        self.assertTrue(request["query"].startswith("auth_key=app-key&auth_timestamp=1700000000&auth_version=1.0&"
                                                    "body_md5="))

    def test_wrong_secret_and_old_timestamp_are_refused(self):
        self.fixture.clock = 1700000000
        refused = self.trigger(1700000000, secret="wrong")
        self.assertEqual(refused["status"], 401)
        self.assertIn("Invalid signature", refused["body"])
        self.assertEqual(self.trigger(1700000000 - 601)["status"], 401)

    def test_channel_queries(self):
        self.peer("connect", name="q", port=self.fixture.port, key=KEY, secret=SECRET)
        self.peer("subscribe", name="q", channel="presence-room", user_id="u7")
        self.fixture.clock = 1700000000

        def get(path, **params):
            answer = self.peer("rest_get", key=KEY, secret=SECRET, app_id=APP_ID, port=self.fixture.rest_fixture.port,
                               path=path, params=params, clock_s=1700000000)
            return answer["status"], json.loads(answer["body"]) if answer["status"] == 200 else answer["body"]

        self.assertIn("presence-room", get("/channels")[1]["channels"])
        self.assertEqual(get("/channels", filter_by_prefix="presence-"), (200, {"channels": {"presence-room": {}}}))
        self.assertEqual(get("/channels/presence-room", info="subscription_count"),
                         (200, {"occupied": True, "subscription_count": 1}))
        self.assertEqual(get("/channels/presence-room/users"), (200, {"users": [{"id": "u7"}]}))
        self.assertEqual(get("/channels/news/users")[0], 400)
        context = tls_material.client_context()
        # Unsigned: refused.
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(self.fixture.rest_fixture.url("/apps/4711/channels"), context=context)
        self.assertEqual(refused.exception.code, 401)


if __name__ == "__main__":
    unittest.main()
