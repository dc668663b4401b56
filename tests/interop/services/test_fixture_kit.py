"""The service fixture kit checked with standard clients (http.client and
python3-websockets, both verifying the kit's test CA): the test CA made once by
racing processes, the REST fixture's table, hooks and failure modes, and the
WebSocket fixture's rules and records, in-process and through the control channel.
"""
import asyncio
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tls_material  # noqa: E402
from rest_fixture import Answer, RestFixture  # noqa: E402
from ws_fixture import WsFixture  # noqa: E402

PYTHON = "/usr/bin/python3"


class TestCA(unittest.TestCase):
    def test_racing_processes_make_one_complete_set(self):
        with tempfile.TemporaryDirectory() as parent:
            d = os.path.join(parent, "test-ca")
            script = os.path.join(HERE, "tls_material.py")
            procs = [subprocess.Popen([PYTHON, script, "--dir", d], stdout=subprocess.PIPE) for _ in range(6)]
            outputs = [json.loads(p.communicate(timeout=60)[0]) for p in procs]
            self.assertTrue(all(o == outputs[0] for o in outputs))
            with open(outputs[0]["ca"]) as f:
                ca = f.read()
            self.assertEqual(sorted(os.listdir(parent)), ["test-ca", "test-ca.lock"], "no half-made folder left")
            # Made once: a later call finds it and leaves it alone.
            tls_material.ensure(d)
            with open(outputs[0]["ca"]) as f:
                self.assertEqual(f.read(), ca)
            out = subprocess.run(["openssl", "verify", "-CAfile", outputs[0]["ca"], outputs[0]["cert"],
                                  outputs[0]["other_cert"], outputs[0]["client_cert"]], capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)


class BinanceLike(RestFixture):
    """A service fixture as a later issue writes one: a standing table and a hook."""
    answers = {("GET", "/api/v3/time"): Answer(200, lambda r: json.dumps({"serverTime": 1700000000000}))}

    def respond(self, request):
        if request["path"] == "/api/v3/order" and b"price=0" in request["body"]:
            return Answer(400, '{"code":-1013,"msg":"Invalid price."}')
        return None


class RestFixtureKit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = BinanceLike(tls=True).start()
        cls.context = tls_material.client_context()

    @classmethod
    def tearDownClass(cls):
        cls.fixture.stop()

    def setUp(self):
        self.fixture.reset()

    def call(self, method, target, body=None, headers=None, timeout=5):
        c = http.client.HTTPSConnection("localhost", self.fixture.port, context=self.context, timeout=timeout)
        try:
            c.request(method, target, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            c.close()

    def test_table_hook_and_record(self):
        status, _, body = self.call("GET", "/api/v3/time?x=%2F")
        self.assertEqual((status, json.loads(body)), (200, {"serverTime": 1700000000000}))
        self.assertEqual(self.call("POST", "/api/v3/order", b"price=0", {"X-MBX-APIKEY": "k"})[0], 400)
        status, _, body = self.call("GET", "/nothing")
        self.assertEqual((status, json.loads(body)), (404, {"error": "no answer for GET /nothing"}))
        first, second, _ = self.fixture.requests(3)
        self.assertEqual((first["target"], first["path"], first["query"]), ("/api/v3/time?x=%2F", "/api/v3/time", "x=%2F"))
        self.assertTrue(first["head"].startswith("GET /api/v3/time?x=%2F HTTP/1.1\r\nHost: localhost:"), first["head"])
        self.assertTrue(first["head"].endswith("\r\n\r\n"))
        self.assertEqual(second["body"], b"price=0")
        self.assertIn(["X-MBX-APIKEY", "k"], second["headers"])

    def test_refusals_stall_and_drop(self):
        self.fixture.set_answer("GET", "/limited", Answer(429, "{}", {"Retry-After": "7"}))
        self.fixture.set_answer("*", "/teapot", Answer(418, "", reason="I'm a teapot"), once=True)
        self.fixture.set_answer("GET", "/stall", Answer(action="stall"))
        self.fixture.set_answer("GET", "/drop", Answer(action="drop"))
        status, headers, _ = self.call("GET", "/limited")
        self.assertEqual((status, headers["Retry-After"]), (429, "7"))
        self.assertEqual(self.call("DELETE", "/teapot")[0], 418)
        self.assertEqual(self.call("DELETE", "/teapot")[0], 404, "a one-shot answer is used once")
        with self.assertRaises(socket.timeout):
            self.call("GET", "/stall", timeout=0.3)
        with self.assertRaises(http.client.RemoteDisconnected):
            self.call("GET", "/drop")
        self.assertEqual([r["path"] for r in self.fixture.requests(5)],
                         ["/limited", "/teapot", "/teapot", "/stall", "/drop"])

    def test_control_channel_of_the_program(self):
        proc = subprocess.Popen([PYTHON, os.path.join(HERE, "rest_fixture.py")], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        try:
            info = json.loads(proc.stdout.readline())
            self.assertEqual((info["tls"], info["ca"]), (False, ""))

            def command(c):
                proc.stdin.write(json.dumps(c) + "\n")
                proc.stdin.flush()
                return json.loads(proc.stdout.readline())

            self.assertTrue(command({"cmd": "answer", "method": "PUT", "path": "/p", "status": 201,
                                     "body_b64": "AP8="})["ok"])
            c = http.client.HTTPConnection("127.0.0.1", info["port"], timeout=5)
            c.request("PUT", "/p", body="é".encode())
            r = c.getresponse()
            self.assertEqual((r.status, r.read()), (201, b"\x00\xff"))
            c.close()
            answer = command({"cmd": "requests", "wait": 1, "b64": True})
            self.assertEqual(answer["requests"][0]["body"], "w6k=", "bodies and texts in Base64 on request")
            self.assertEqual(command({"cmd": "nope"})["ok"], False)
        finally:
            proc.stdin.close()
            proc.wait(10)
            proc.stdout.close()


class WsFixtureKit(unittest.TestCase):
    def test_rules_pushes_and_records(self):
        rules = [{"regex": r"^ping \d+$", "reply": ["pong {{conn}}"]},
                 {"json": {"op": "auth", "args": {"key": "k"}}, "reply": ['{"op":"auth","id":{{id}},"ok":true}'],
                  "once": True},
                 {"equals": "quit", "reply": [{"binary_b64": "AAE="}], "close": 4009, "reason": "quit"},
                 {"equals": "vanish", "drop": True}]

        async def client(f):
            context = tls_material.client_context()
            async with websockets.connect(f.url("/ws?token=t"), ssl=context, compression=None) as ws:
                self.assertEqual(await ws.recv(), "welcome 1")
                await ws.send("ping 5")
                self.assertEqual(await ws.recv(), "pong 1")
                auth = '{"op":"auth","id":"a-1","args":{"key":"k","extra":1}}'
                await ws.send(auth)
                self.assertEqual(await ws.recv(), '{"op":"auth","id":"a-1","ok":true}')
                await ws.send(auth)  # the rule was for once: no answer, the next rule answers
                await ws.send("ping 6")
                self.assertEqual(await ws.recv(), "pong 1")
                await asyncio.get_running_loop().run_in_executor(None, lambda: f.send(["n{{n}}"], count=3))
                self.assertEqual([await ws.recv() for _ in range(3)], ["n0", "n1", "n2"])
                await ws.send("quit")
                self.assertEqual(await ws.recv(), b"\x00\x01")
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await ws.recv()
                self.assertEqual((closed.exception.code, closed.exception.reason), (4009, "quit"))
            async with websockets.connect(f.url("/second"), ssl=context) as ws:
                await ws.recv()
                await ws.send("vanish")
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await ws.recv()
                self.assertEqual(closed.exception.code, 1006)

        with WsFixture(tls=True) as f:
            f.set_script(on_connect=["welcome {{conn}}"], rules=rules)
            asyncio.run(client(f))
            texts = [m["data"] for m in f.received(5)]
            self.assertEqual(texts[:4], ["ping 5", texts[1], texts[1], "ping 6"])
            first, second = f.connections_seen(2, closed=2)
            self.assertEqual((first["path"], first["close_code"], first["close_reason"]), ("/ws?token=t", 4009, "quit"))
            self.assertIn(["Sec-WebSocket-Version", "13"], first["headers"])
            self.assertEqual((second["id"], second["open"], second["close_code"]), (2, False, 1006))


if __name__ == "__main__":
    unittest.main()
