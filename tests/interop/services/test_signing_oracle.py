"""The signing oracle (signing_oracle.mjs, npm ccxt pinned in tests/interop) checked
on itself: with a fixed clock it gives the same bytes on every run, it records the
request instead of sending it, and each exchange's signature in its answer is the one
the exchange's published scheme gives, computed here with Python's hmac from the
request it printed.
"""
import base64
import hashlib
import hmac
import json
import os
import subprocess
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
NODE = "/usr/bin/node"
ORACLE = os.path.join(HERE, "signing_oracle.mjs")
CLOCK = 1700000000000
KEY = "vrx-key"
SECRET = "vrx-secret"
B64_SECRET = base64.b64encode(b"vrx-binary-secret").decode()
PASSWORD = "vrx-pass"


def run_oracle(requests):
    """The oracle's answer lines, raw and parsed, for the request lines."""
    text = "".join(json.dumps(r) + "\n" for r in requests)
    out = subprocess.run([NODE, ORACLE], input=text.encode(), capture_output=True, timeout=120, cwd=HERE)
    if out.returncode != 0:
        raise AssertionError(out.stderr.decode())
    lines = out.stdout.decode().splitlines()
    return lines, [json.loads(line) for line in lines]


def hmac_digest(key, text, algorithm=hashlib.sha256):
    key = key if isinstance(key, bytes) else key.encode()
    text = text if isinstance(text, bytes) else text.encode()
    return hmac.new(key, text, algorithm).digest()


def b64(data):
    return base64.b64encode(data).decode()


def split(url):
    s = urllib.parse.urlsplit(url)
    return s.path, s.query


# Each exchange's documented signing scheme, recomputed from the request the oracle
# printed: check(answer) -> (signature sent, signature expected).
def binance(a):
    # HMAC-SHA256 of the total parameter string (query, or form body), hex.
    signed = a["body"] if a["method"] == "POST" else split(a["url"])[1]
    payload, _, signature = signed.rpartition("&signature=")
    return signature, hmac_digest(SECRET, payload).hex()


def bybit(a):
    # v5: timestamp + key + recv window + (query or body), HMAC-SHA256 hex.
    h = a["headers"]
    payload = a["body"] if a["method"] == "POST" else split(a["url"])[1]
    expected = hmac_digest(SECRET, h["X-BAPI-TIMESTAMP"] + KEY + h["X-BAPI-RECV-WINDOW"] + payload).hex()
    return h["X-BAPI-SIGN"], expected


def kucoin(a):
    # timestamp + method + path with query + body, HMAC-SHA256 Base64; key version 2
    # signs the pass phrase too.
    h = a["headers"]
    path, query = split(a["url"])
    endpoint = path + ("?" + query if query else "")
    expected = b64(hmac_digest(SECRET, h["KC-API-TIMESTAMP"] + a["method"] + endpoint + (a["body"] or "")))
    assert h["KC-API-PASSPHRASE"] == b64(hmac_digest(SECRET, PASSWORD)), h
    return h["KC-API-SIGN"], expected


def kraken(a):
    # HMAC-SHA512 keyed by the decoded secret over path + SHA256(nonce + body), Base64.
    nonce = urllib.parse.parse_qs(a["body"])["nonce"][0]
    message = split(a["url"])[0].encode() + hashlib.sha256((nonce + a["body"]).encode()).digest()
    expected = b64(hmac_digest(base64.b64decode(B64_SECRET), message, hashlib.sha512))
    return a["headers"]["API-Sign"], expected


def bitmex(a):
    # verb + path with query + expires + body, HMAC-SHA256 hex.
    h = a["headers"]
    path, query = split(a["url"])
    payload = a["method"] + path + ("?" + query if query else "") + h["api-expires"] + (a["body"] or "")
    return h["api-signature"], hmac_digest(SECRET, payload).hex()


def coinbaseexchange(a):
    # timestamp + method + path with query + body, HMAC-SHA256 keyed by the decoded
    # secret, Base64.
    h = a["headers"]
    path, query = split(a["url"])
    payload = h["CB-ACCESS-TIMESTAMP"] + a["method"] + path + ("?" + query if query else "") + (a["body"] or "")
    return h["CB-ACCESS-SIGN"], b64(hmac_digest(base64.b64decode(B64_SECRET), payload))


def okx(a):
    # ISO timestamp + method + path with query + body, HMAC-SHA256 Base64.
    h = a["headers"]
    path, query = split(a["url"])
    payload = h["OK-ACCESS-TIMESTAMP"] + a["method"] + path + ("?" + query if query else "") + (a["body"] or "")
    return h["OK-ACCESS-SIGN"], b64(hmac_digest(SECRET, payload))


# The time each exchange's request carries for the fixed clock.
STAMPS = {"binance": "timestamp=1700000000000", "bybit": '"X-BAPI-TIMESTAMP": "1700000000000"',
          "kucoin": '"KC-API-TIMESTAMP": "1700000000000"', "kraken": "nonce=1700000000000",
          "bitmex": '"api-expires": "1700000005"', "coinbaseexchange": '"CB-ACCESS-TIMESTAMP": "1700000000"',
          "okx": '"OK-ACCESS-TIMESTAMP": "2023-11-14T22:13:20.000Z"'}


def request(exchange, call, params, secret=SECRET, password=None):
    credentials = {"apiKey": KEY, "secret": secret}
    if password:
        credentials["password"] = password
    return {"exchange": exchange, "credentials": credentials, "clock": CLOCK, "call": call, "params": params}


CASES = [
    (request("binance", "privateGetAccount", {}), binance),
    (request("binance", "privatePostOrder", {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT",
                                             "quantity": "0.5", "price": "100.25", "timeInForce": "GTC",
                                             "newClientOrderId": "my-1"}), binance),
    (request("bybit", "privateGetV5AccountWalletBalance", {"accountType": "UNIFIED"}), bybit),
    (request("bybit", "privatePostV5OrderCreate", {"category": "spot", "symbol": "BTCUSDT", "side": "Buy",
                                                   "orderType": "Limit", "qty": "0.5", "price": "100.25"}), bybit),
    (request("kucoin", "privateGetAccounts", {"currency": "BTC"}, password=PASSWORD), kucoin),
    (request("kucoin", "privatePostOrders", {"clientOid": "c-1", "side": "buy", "symbol": "BTC-USDT",
                                             "type": "limit", "price": "100.25", "size": "0.5"},
             password=PASSWORD), kucoin),
    (request("kraken", "privatePostAddOrder", {"pair": "XBTUSD", "type": "buy", "ordertype": "limit",
                                               "price": "100.25", "volume": "0.5"}, secret=B64_SECRET), kraken),
    (request("bitmex", "privatePostOrder", {"symbol": "XBTUSD", "orderQty": 1, "price": 100.5}), bitmex),
    (request("bitmex", "privateGetUserWallet", {"currency": "XBt"}), bitmex),
    (request("coinbaseexchange", "privateGetAccounts", {}, secret=B64_SECRET, password=PASSWORD), coinbaseexchange),
    (request("coinbaseexchange", "privatePostOrders", {"product_id": "BTC-USD", "side": "buy", "price": "100.25",
                                                       "size": "0.5"}, secret=B64_SECRET, password=PASSWORD),
     coinbaseexchange),
    (request("okx", "privateGetAccountBalance", {"ccy": "BTC"}, password=PASSWORD), okx),
    (request("okx", "privatePostTradeOrder", {"instId": "BTC-USDT", "tdMode": "cash", "side": "buy",
                                              "ordType": "limit", "px": "100.25", "sz": "0.5"},
             password=PASSWORD), okx),
]


EXTRA = [
    {"exchange": "binance", "credentials": {"apiKey": KEY, "secret": SECRET}, "clock": CLOCK,
     "sign": {"path": "account", "api": "private", "method": "GET", "params": {}}},
    {"exchange": "no-such-exchange", "call": "x"},
    {"exchange": "binance", "call": "noSuchMethod"},
]


class SigningOracle(unittest.TestCase):
    """One oracle process answers every request of a run: the cases, the cases one
    second later, and the raw sign() form and refusals."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isdir(os.path.join(HERE, "..", "node_modules", "ccxt")):
            raise AssertionError("npm packages missing: run `npm ci` in tests/interop")
        cls.requests = [c[0] for c in CASES] + [dict(c[0], clock=CLOCK + 1000) for c in CASES] + EXTRA
        cls.lines, answers = run_oracle(cls.requests)
        n = len(CASES)
        cls.answers, cls.moved, cls.extra = answers[:n], answers[n:2 * n], answers[2 * n:]

    def test_a_fixed_clock_gives_the_same_bytes_every_run(self):
        again, _ = run_oracle(self.requests)
        self.assertEqual(again, self.lines)
        # Another clock changes every signature.
        for (req, check), before, after in zip(CASES, self.answers, self.moved):
            self.assertNotEqual(check(before)[0], check(after)[0], req["call"])

    def test_each_signature_follows_its_exchanges_scheme(self):
        for (req, check), answer in zip(CASES, self.answers):
            with self.subTest(exchange=req["exchange"], call=req["call"]):
                self.assertNotIn("error", answer)
                self.assertEqual(len(answer["requests"]), 1, "one request, recorded instead of sent")
                sent, expected = check(answer)
                self.assertEqual(sent, expected)
                # The fixed clock is the one the request carries (BitMEX: expiry 5 s later).
                self.assertIn(STAMPS[req["exchange"]], json.dumps(answer))

    def test_the_raw_sign_form_and_refusals(self):
        signed, unknown, missing = self.extra
        self.assertEqual(signed["url"], self.answers[0]["url"], "sign() gives what the call sends")
        self.assertIn("no exchange", unknown["error"])
        self.assertIn("noSuchMethod", missing["error"])


if __name__ == "__main__":
    unittest.main()
