"""The Kraken fixtures checked against an independent client: the requests that npm
ccxt (the signing oracle) signs for Kraken spot and futures are accepted by the REST
fixture, and the same requests with a changed byte, an unknown key or a reused nonce
are refused as the service refuses them. The stream fixture is checked against the
documentation's signed-challenge example and a python3-websockets client.
"""
import asyncio
import json
import os
import ssl
import subprocess
import sys
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tls_material  # noqa: E402
from kraken_fixture import DOC_SECRET, WS_TOKEN, KrakenFixture, sign_challenge  # noqa: E402
from kraken_ws_fixture import DOC_CHALLENGE, DOC_CHALLENGE_SECRET, DOC_SIGNED_CHALLENGE, KrakenWsFixture  # noqa: E402

NODE = "/usr/bin/node"
ORACLE = os.path.join(HERE, "signing_oracle.mjs")
KEY = "vrx-kraken-key"


def run_oracle(requests):
    text = "".join(json.dumps(r) + "\n" for r in requests)
    out = subprocess.run([NODE, ORACLE], input=text.encode(), capture_output=True, timeout=120, cwd=HERE)
    if out.returncode != 0:
        raise AssertionError(out.stderr.decode())
    return [json.loads(line) for line in out.stdout.decode().splitlines()]


def send(fixture, signed, host_base):
    """Replays a request the oracle printed against the fixture; the parsed answer."""
    url = signed["url"].replace(host_base, fixture.url(""))
    body = signed["body"].encode() if signed["body"] is not None else None
    request = urllib.request.Request(url, data=body, method=signed["method"], headers=signed["headers"])
    with urllib.request.urlopen(request, context=tls_material.client_context(), timeout=10) as answer:
        return json.loads(answer.read())


class KrakenRestFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = KrakenFixture(tls=True).start()
        cls.fixture.cmd_keys({"keys": {KEY: DOC_SECRET}})
        credentials = {"apiKey": KEY, "secret": DOC_SECRET}
        cls.spot = run_oracle([
            {"exchange": "kraken", "credentials": credentials, "clock": 1700000000000, "call": "privatePostBalance"},
            {"exchange": "kraken", "credentials": credentials, "clock": 1700000000001, "call": "privatePostAddOrder",
             "params": {"ordertype": "limit", "type": "buy", "pair": "XBT/USD", "price": "37500", "volume": "1.25"}},
            {"exchange": "kraken", "credentials": {"apiKey": "unknown", "secret": DOC_SECRET}, "clock": 1700000000002,
             "call": "privatePostBalance"},
        ])
        cls.futures = run_oracle([
            {"exchange": "krakenfutures", "credentials": credentials, "call": "privateGetAccounts"},
            {"exchange": "krakenfutures", "credentials": credentials, "call": "privatePostSendorder",
             "params": {"orderType": "lmt", "symbol": "PI_XBTUSD", "side": "buy", "size": "1",
                        "limitPrice": "30000.5"}},
        ])

    @classmethod
    def tearDownClass(cls):
        cls.fixture.stop()

    def test_spot_requests_of_the_independent_client_pass_and_altered_ones_fail(self):
        balance, order, stranger = self.spot
        base = "https://api.kraken.com"
        self.assertEqual(send(self.fixture, balance, base), {"error": [], "result": {"ZUSD": "171288.6158",
                                                                                     "XXBT": "0.0011"}})
        answer = send(self.fixture, order, base)
        self.assertEqual(answer["error"], [])
        self.assertEqual(answer["result"]["txid"], ["OU22CG-KLAF2-FWUDD7"])
        # The same nonce again, an unknown key, a body changed after signing.
        self.assertEqual(send(self.fixture, order, base), {"error": ["EAPI:Invalid nonce"]})
        self.assertEqual(send(self.fixture, stranger, base), {"error": ["EAPI:Invalid key"]})
        tampered = dict(order, body=order["body"].replace("1.25", "12.5"))
        self.assertEqual(send(self.fixture, tampered, base), {"error": ["EAPI:Invalid signature"]})
        self.assertEqual(self.fixture.cmd_nonces({})["nonces"], {KEY: 1700000000001})

    def test_futures_requests_of_the_independent_client_pass_and_altered_ones_fail(self):
        accounts, order = self.futures
        base = "https://futures.kraken.com"
        self.assertEqual(send(self.fixture, accounts, base)["result"], "success")
        self.assertEqual(send(self.fixture, order, base)["sendStatus"]["status"], "placed")
        tampered = dict(order, url=order["url"].replace("size=1", "size=9"))
        self.assertEqual(send(self.fixture, tampered, base)["error"], "authenticationError")


class KrakenStreamFixture(unittest.TestCase):
    def test_the_documented_challenge_signature(self):
        self.assertEqual(sign_challenge(DOC_CHALLENGE, DOC_CHALLENGE_SECRET), DOC_SIGNED_CHALLENGE)

    def test_spot_and_futures_sessions(self):
        import websockets

        with KrakenWsFixture(tls=True) as f:
            f.cmd_keys({"keys": {KEY: DOC_SECRET}})

            async def spot():
                async with websockets.connect(f.url("/"), ssl=tls_material.client_context()) as ws:
                    status = json.loads(await ws.recv())
                    self.assertEqual(status["event"], "systemStatus")
                    await ws.send(json.dumps({"event": "subscribe", "reqid": 3, "pair": ["XBT/USD"],
                                              "subscription": {"name": "ticker"}}))
                    subscribed = json.loads(await ws.recv())
                    self.assertEqual((subscribed["status"], subscribed["reqid"]), ("subscribed", 3))
                    self.assertIsInstance(json.loads(await ws.recv()), list)
                    await ws.send(json.dumps({"event": "subscribe", "subscription": {"name": "ownTrades",
                                                                                     "token": "wrong"}}))
                    self.assertEqual(json.loads(await ws.recv())["status"], "error")
                    await ws.send(json.dumps({"event": "addOrder", "token": WS_TOKEN, "reqid": 9,
                                              "ordertype": "limit", "type": "buy", "pair": "XBT/USD",
                                              "price": "9000.5", "volume": "0.5"}))
                    added = json.loads(await ws.recv())
                    self.assertEqual((added["event"], added["status"], added["reqid"]), ("addOrderStatus", "ok", 9))

            async def futures():
                async with websockets.connect(f.url("/ws/v1"), ssl=tls_material.client_context()) as ws:
                    self.assertEqual(json.loads(await ws.recv())["event"], "info")
                    await ws.send(json.dumps({"event": "challenge", "api_key": KEY}))
                    challenge = json.loads(await ws.recv())["message"]
                    await ws.send(json.dumps({"event": "subscribe", "feed": "fills", "api_key": KEY,
                                              "original_challenge": challenge,
                                              "signed_challenge": sign_challenge(challenge, DOC_SECRET)}))
                    self.assertEqual(json.loads(await ws.recv()), {"event": "subscribed", "feed": "fills"})
                    self.assertEqual(json.loads(await ws.recv())["feed"], "fills_snapshot")
                    await ws.send(json.dumps({"event": "subscribe", "feed": "fills", "api_key": KEY,
                                              "original_challenge": challenge, "signed_challenge": "x"}))
                    self.assertEqual(json.loads(await ws.recv())["event"], "alert")

            asyncio.run(spot())
            asyncio.run(futures())


if __name__ == "__main__":
    unittest.main()
