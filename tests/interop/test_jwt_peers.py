"""Our JSON Web Tokens against two independent libraries: Debian's python3-jwt
(PyJWT) and the npm "jose" package (pinned in package.json).

vrx_jwt_tool signs and checks with our auth layer over stdin/stdout, directly and
through the JWT client and server components; jose runs in jwt_jose_peer.mjs. For
all nine algorithms, tokens each library makes must pass our check and ours must
pass theirs; for HS256 and RS256 (deterministic signatures) the three tokens of the
same header and claims must be the same bytes.
"""
import itertools
import json
import os
import shutil
import struct
import subprocess
import time
import unittest

import jwt

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "auth", "jwt", "keys")
TOOL = os.path.join(os.environ.get("VRX_BUILD_DIR", "build/asan"), "tests", "vrx_jwt_tool")
SECRET = "interop-shared-secret"

ALGORITHMS = {
    "HS256": (SECRET, SECRET), "HS384": (SECRET, SECRET), "HS512": (SECRET, SECRET),
    "RS256": ("rsa2048.pem", "rsa2048.pub.pem"), "RS384": ("rsa2048.pem", "rsa2048.pub.pem"),
    "RS512": ("rsa2048.pem", "rsa2048.pub.pem"),
    "ES256": ("p256.pem", "p256.pub.pem"), "ES384": ("p384.pem", "p384.pub.pem"),
    "ES512": ("p521.pem", "p521.pub.pem"),
}


def key_text(name):
    if not name.endswith(".pem"):
        return name
    with open(os.path.join(KEYS, name), encoding="ascii") as f:
        return f.read()


def keys(alg):
    private, public = ALGORITHMS[alg]
    return key_text(private), key_text(public)


class Ours:
    """vrx_jwt_tool: named fields in, named fields out, one reply per request."""

    def __init__(self):
        self.proc = subprocess.Popen([TOOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()

    def call(self, **fields):
        out = struct.pack("!I", len(fields))
        for name, value in fields.items():
            for part in (name.encode(), str(value).encode()):
                out += struct.pack("!I", len(part)) + part
        self.proc.stdin.write(out)
        self.proc.stdin.flush()
        reply = {}
        (count,) = struct.unpack("!I", self.read(4))
        for _ in range(count):
            name = self.read(struct.unpack("!I", self.read(4))[0]).decode()
            reply[name] = self.read(struct.unpack("!I", self.read(4))[0]).decode()
        return reply

    def read(self, n):
        data = self.proc.stdout.read(n)
        if len(data) != n:
            raise RuntimeError(f"tool ended (exit {self.proc.poll()})")
        return data

    def sign(self, alg, key, claims):
        reply = self.call(op="sign", alg=alg, key=key, **{k: v for k, v in claims.items()})
        if "error" in reply:
            raise AssertionError(reply["error"])
        return reply["token"]

    def verify(self, token, alg, key, now, op="verify", **extra):
        family = {"HS": "hs", "RS": "rs", "ES": "es"}[alg[:2]]
        return self.call(op=op, token=token, now=now, **{family: key}, **extra)


class Jose:
    def __init__(self):
        self.proc = subprocess.Popen(["node", os.path.join(HERE, "jwt_jose_peer.mjs")], cwd=HERE,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()

    def call(self, **request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"jose peer ended (exit {self.proc.poll()})")
        return json.loads(line)


class JWTPeersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(HERE, "node_modules", "jose")):
            raise RuntimeError("npm peers missing: run npm ci in tests/interop (test.sh does)")
        if not shutil.which("node"):
            raise RuntimeError("node missing")
        cls.ours = Ours()
        cls.jose = Jose()

    @classmethod
    def tearDownClass(cls):
        cls.ours.close()
        cls.jose.close()

    def claims(self):
        # Our payload's member order, so that the texts can match byte for byte.
        now = int(time.time())
        return {"iss": "vrx-tests", "sub": "joe", "aud": "feed", "jti": "id-1", "iat": now, "exp": now + 600}

    def test_their_tokens_pass_our_check(self):
        for alg in ALGORITHMS:
            private, public = keys(alg)
            claims = self.claims()
            theirs = {
                "PyJWT": jwt.encode(claims, private, algorithm=alg),
                "jose": self.jose.call(op="sign", alg=alg, key=private, header={"alg": alg, "typ": "JWT"},
                                       payload=claims)["token"],
            }
            # Our checks directly and through the server component, as a server
            # calls it with a request head.
            for (peer, token), op in itertools.product(theirs.items(), ("verify", "component-verify")):
                with self.subTest(alg=alg, peer=peer, op=op):
                    reply = self.ours.verify(token, alg, public, claims["iat"], op=op, audience="feed",
                                             issuer="vrx-tests")
                    self.assertEqual(reply.get("exception", ""), "")
                    self.assertEqual((reply["valid"], reply["error"]), ("1", ""))
                    self.assertEqual(json.loads(reply["payload"]), claims)
                    # Their expired token is expired for us too (exp equal to now).
                    reply = self.ours.verify(token, alg, public, claims["exp"], op=op)
                    self.assertEqual((reply["valid"], reply["error"]), ("0", "Invalid exp value. "))

    def test_our_tokens_pass_their_check(self):
        for alg in ALGORITHMS:
            private, public = keys(alg)
            claims = self.claims()
            token = self.ours.sign(alg, private, claims)
            with self.subTest(alg=alg, peer="PyJWT"):
                decoded = jwt.decode(token, public, algorithms=[alg], audience="feed", issuer="vrx-tests")
                self.assertEqual(decoded, claims)
                self.assertEqual(jwt.get_unverified_header(token), {"alg": alg, "typ": "JWT"})
            with self.subTest(alg=alg, peer="jose"):
                reply = self.jose.call(op="verify", alg=alg, key=public, token=token, now=claims["iat"])
                self.assertTrue(reply["ok"], reply.get("error"))
                self.assertEqual(reply["payload"], claims)
                # A changed byte in the signature fails there too.
                last = token[-2]
                tampered = token[:-2] + ("A" if last != "A" else "B") + token[-1]
                reply = self.jose.call(op="verify", alg=alg, key=public, token=tampered, now=claims["iat"])
                self.assertFalse(reply["ok"])

    def test_our_client_component_tokens_pass_their_check(self):
        claims = {"iss": "vrx-tests", "sub": "joe", "aud": "feed"}
        for alg in ALGORITHMS:
            private, public = keys(alg)
            before = int(time.time())
            reply = self.ours.call(op="component-sign", alg=alg, key=private, refresh=600, **claims)
            self.assertNotIn("error", reply)
            token = reply["token"]
            with self.subTest(alg=alg, peer="PyJWT"):
                decoded = jwt.decode(token, public, algorithms=[alg], audience="feed", issuer="vrx-tests")
                # A fresh "iat" of our clock and "exp" the refresh period later.
                self.assertLessEqual(before, decoded["iat"])
                self.assertLessEqual(decoded["iat"], int(time.time()))
                self.assertEqual(decoded["exp"] - decoded["iat"], 600)
                self.assertEqual({k: decoded[k] for k in claims}, claims)
            with self.subTest(alg=alg, peer="jose"):
                reply = self.jose.call(op="verify", alg=alg, key=public, token=token, now=decoded["iat"])
                self.assertTrue(reply["ok"], reply.get("error"))
                reply = self.jose.call(op="verify", alg=alg, key=public, token=token, now=decoded["exp"])
                self.assertFalse(reply["ok"])

    def test_deterministic_algorithms_give_the_same_bytes(self):
        for alg in ("HS256", "RS256"):
            with self.subTest(alg=alg):
                private, _ = keys(alg)
                # ASCII without "/": each writer escapes "/" and non-ASCII its own way.
                claims = self.claims()
                claims["sub"] = "Joe Bloggs <joe@example.com>"
                ours = self.ours.sign(alg, private, claims)
                pyjwt = jwt.encode(claims, private, algorithm=alg)
                jose = self.jose.call(op="sign", alg=alg, key=private, header={"alg": alg, "typ": "JWT"},
                                      payload=claims)["token"]
                self.assertEqual(ours, pyjwt)
                self.assertEqual(ours, jose)

    def test_their_refusals_are_ours(self):
        # Tokens both peers refuse must be refused here as well, each for its reason.
        private, public = keys("HS256")
        claims = self.claims()
        unsigned = jwt.encode(claims, None, algorithm="none")
        reply = self.ours.verify(unsigned, "HS256", public, claims["iat"])
        self.assertEqual((reply["valid"], reply["exception"]), ("0", "JWT cannot be validated"))
        wrong = jwt.encode(claims, "another-secret", algorithm="HS256")
        reply = self.ours.verify(wrong, "HS256", public, claims["iat"])
        self.assertEqual((reply["valid"], reply["error"]), ("0", "Invalid signature"))
        # An RS256 token checked with its public key PEM as the HS secret (the
        # confusion PyJWT refuses as well).
        _, rsa_public = keys("RS256")
        with self.assertRaises(jwt.exceptions.InvalidKeyError):
            jwt.encode(claims, rsa_public, algorithm="HS256")
        rs = jwt.encode(claims, keys("RS256")[0], algorithm="RS256")
        forged_header = jwt.utils.base64url_encode(b'{"alg":"HS256","typ":"JWT"}').decode()
        forged = forged_header + rs[rs.index("."):]
        reply = self.ours.call(op="verify", token=forged, now=claims["iat"], hs=rsa_public, rs=rsa_public)
        self.assertEqual((reply["valid"], reply["exception"]), ("0", "HMAC secret must not be a PEM key."))


if __name__ == "__main__":
    unittest.main()
