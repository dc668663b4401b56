"""The SignalR Core hub fixture (signalrcore_fixture.py) held against the official
JavaScript client (npm @microsoft/signalr, pinned in ../package.json): the token from
the application's endpoint, negotiation and WebSocket with it, an invocation with its
result and one of an unknown method, and a wrong token refused. Then the refusals the
official client never provokes: wrong credentials, a negotiation that is no POST, a
WebSocket with an id the hub did not give or gave once already.
"""
import http.client
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tls_material  # noqa: E402
from signalrcore_fixture import SignalRCoreFixture  # noqa: E402

NODE = "/usr/bin/node"
INTEROP = os.path.dirname(HERE)
OFFICIAL_CLIENT = r"""
import signalR from "@microsoft/signalr";
const [base, user, password] = process.argv.slice(1);
const answer = await fetch(`${base}/account/token`, {
  method: "POST", headers: {"Content-Type": "application/x-www-form-urlencoded"},
  body: new URLSearchParams({username: user, password}).toString()});
const token = (await answer.json()).token;
const hub = (t) => new signalR.HubConnectionBuilder()
  .withUrl(`${base}/chat`, {accessTokenFactory: () => t, transport: signalR.HttpTransportType.WebSockets})
  .configureLogging(signalR.LogLevel.None).build();
const out = {};
const c = hub(token);
await c.start();
out.echo = await c.invoke("Echo", "hello");
try { await c.invoke("Nope"); } catch (e) { out.unknown = String(e.message); }
await c.stop();
try { await hub("wrong").start(); out.wrong = "started"; } catch (e) { out.wrong = String(e.message); }
console.log(JSON.stringify(out));
"""


def request(fixture, method, path, body="", headers=None):
    connection = http.client.HTTPSConnection("localhost", fixture.port, context=tls_material.client_context(),
                                             timeout=10)
    connection.request(method, path, body=body, headers=headers or {})
    response = connection.getresponse()
    status, text = response.status, response.read().decode()
    connection.close()
    return status, text


class FixtureAgainstTheOfficialClient(unittest.TestCase):
    def test_the_official_client_signs_in_connects_and_invokes(self):
        if not os.path.isdir(os.path.join(INTEROP, "node_modules", "@microsoft", "signalr")):
            self.fail("npm packages missing: run `npm ci` in tests/interop")
        with SignalRCoreFixture(tls=True, user="u1", password="p/w&1") as f:
            env = dict(os.environ, NODE_EXTRA_CA_CERTS=f.material["ca"])
            run = subprocess.run([NODE, "--input-type=module", "-e", OFFICIAL_CLIENT, f.url("").replace("wss", "https"),
                                  "u1", "p/w&1"], cwd=INTEROP, env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            out = json.loads(run.stdout)
            self.assertEqual(out["echo"], "hello")
            self.assertIn("Method does not exist.", out["unknown"])
            self.assertIn("401", out["wrong"])
            self.assertEqual(len(f.cmd_tokens({})["tokens"]), 1)
            upgrades = [c for c in f.connections_seen(wait=1)]
            self.assertEqual(len(upgrades), 1)


class Refusals(unittest.TestCase):
    def test_what_a_hub_refuses(self):
        with SignalRCoreFixture(tls=True, user="u1", password="p1") as f:
            form = {"Content-Type": "application/x-www-form-urlencoded"}
            self.assertEqual(request(f, "POST", "/account/token", "username=u1&password=p2", form)[0], 401)
            status, text = request(f, "POST", "/account/token", "username=u1&password=p1", form)
            self.assertEqual(status, 200)
            bearer = {"Authorization": "Bearer " + json.loads(text)["token"]}
            self.assertEqual(request(f, "POST", "/chat/negotiate?negotiateVersion=1")[0], 401)
            self.assertEqual(request(f, "GET", "/chat/negotiate?negotiateVersion=1", headers=bearer)[0], 405)
            self.assertEqual(request(f, "POST", "/other/negotiate?negotiateVersion=1", headers=bearer)[0], 404)
            status, text = request(f, "POST", "/chat/negotiate?negotiateVersion=1", headers=bearer)
            self.assertEqual(status, 200)
            negotiated = json.loads(text)
            self.assertNotEqual(negotiated["connectionToken"], negotiated["connectionId"])
            upgrade = dict(bearer, Upgrade="websocket", Connection="Upgrade", **{
                "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"})
            # The public id is no key to the connection; the token is, once.
            self.assertEqual(request(f, "GET", "/chat?id=" + negotiated["connectionId"], headers=upgrade)[0], 404)
            self.assertEqual(request(f, "GET", "/chat?id=" + negotiated["connectionToken"],
                                     headers=dict(upgrade, Authorization="Bearer wrong"))[0], 401)
            self.assertEqual(request(f, "GET", "/chat?id=" + negotiated["connectionToken"], headers=upgrade)[0], 101)
            self.assertEqual(request(f, "GET", "/chat?id=" + negotiated["connectionToken"], headers=upgrade)[0], 404)


if __name__ == "__main__":
    unittest.main()
