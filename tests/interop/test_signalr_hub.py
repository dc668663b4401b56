"""The SignalR Core hub fixture (signalr_hub_fixture.mjs) held against the official
JavaScript client @microsoft/signalr (pinned in package.json) and raw WebSocket
clients: invocations, streams and their cancel, client results, upload streams,
skipNegotiation, bearer tokens and the negotiation redirect, close messages with and
without allowReconnect, pings both ways, the server and client time-outs, and the
refusals (missing "arguments", empty ids, unknown connection id, handshake errors and
time-out).

The fixture runs with short time-outs here (pings every 0.5 s, client time-out 2 s,
handshake time-out 1 s); its defaults are the real hub's 15 s, 30 s and 15 s.
"""
import json
import os
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
NODE = "/usr/bin/node"


def start_fixture(*args):
    """Starts the fixture; returns the process and its port. Closing its standard input
    ends it."""
    proc = subprocess.Popen([NODE, os.path.join(HERE, "signalr_hub_fixture.mjs"), *args],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=HERE)
    line = proc.stdout.readline()
    if not line:
        proc.wait(timeout=10)
        raise RuntimeError("the hub fixture did not start (run npm ci in tests/interop)")
    return proc, json.loads(line)["port"]


def stop_fixture(proc):
    proc.stdin.close()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdout.close()


EXPECTED_CHECKS = [
    "invoke", "stream", "streamCancel", "clientResults", "notifyAndBatch", "uploadStream",
    "skipNegotiation", "negotiateV1Token", "bearerAndRedirect", "negotiationFailures",
    "closeWithError", "closeAllowReconnect", "serverPingsKeepAlive", "serverTimeout",
    "clientTimeout", "refuseMissingArguments", "refuseEmptyStreamInvocationId",
    "refuseEmptyCompletionId", "refuseEmptyStreamItemId", "unknownIdIs404",
    "negotiateV0AndV1", "handshakeRefusals", "handshakeTimeout", "serverPingsAndSplitRecords",
]


class HubFixtureAgainstOfficialClient(unittest.TestCase):
    def test_every_check_of_the_official_and_raw_clients_passes(self):
        if not os.path.isdir(os.path.join(HERE, "node_modules", "@microsoft", "signalr")):
            self.fail("npm packages missing: run `npm ci` in tests/interop")
        proc, port = start_fixture("--keepalive-ms", "500", "--client-timeout-ms", "2000",
                                   "--handshake-timeout-ms", "1000", "--lifetime-s", "240")
        try:
            out = subprocess.run([NODE, os.path.join(HERE, "signalr_official_checks.mjs"),
                                  f"http://127.0.0.1:{port}"],
                                 cwd=HERE, capture_output=True, timeout=200, check=False)
        finally:
            stop_fixture(proc)
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace"))
        results = json.loads(out.stdout.decode().strip().splitlines()[-1])
        self.assertEqual(sorted(results), sorted(EXPECTED_CHECKS))
        for name in EXPECTED_CHECKS:
            with self.subTest(check=name):
                self.assertTrue(results[name]["ok"], results[name]["detail"])

    def test_the_default_time_outs_are_the_real_hubs(self):
        # With the defaults a client that stays silent for 3 s is neither pinged nor
        # dropped: pings come after 15 s, the client time-out is 30 s.
        proc, port = start_fixture()
        try:
            script = (
                "import WebSocket from 'ws';"
                f"const ws = new WebSocket('ws://127.0.0.1:{port}/chat');"
                "const frames = [];"
                "ws.on('message', (d) => frames.push(d.toString()));"
                "ws.on('open', () => ws.send(JSON.stringify({protocol: 'json', version: 1}) + '\\x1e'));"
                "setTimeout(() => { console.log(JSON.stringify({frames, open: ws.readyState === 1}));"
                " process.exit(0); }, 3000);"
            )
            out = subprocess.run([NODE, "--input-type=module", "-e", script], cwd=HERE,
                                 capture_output=True, timeout=30, check=True)
        finally:
            stop_fixture(proc)
        result = json.loads(out.stdout)
        self.assertEqual(result, {"frames": ["{}\x1e"], "open": True})


if __name__ == "__main__":
    unittest.main()
