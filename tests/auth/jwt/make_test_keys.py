#!/usr/bin/env python3
"""Writes the PEM key files of the JWT tests into keys/.

The published keys of RFC 7515 appendix A and RFC 7520 section 3 are rebuilt from
their JWK members below (the RSA primes are recovered from n, e and d); every
signature made or checked with them is checked against the RFC texts in the tests.
The other keys are fresh ones, made only when their file is missing, so that running
this again changes nothing that is checked in.

Run with Debian's /usr/bin/python3 (python3-cryptography).
"""
import base64
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keys")


def b64int(text):
    return int.from_bytes(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)), "big")


def rsa_key(n, e, d):
    n, e, d = b64int(n), b64int(e), b64int(d)
    p, q = rsa.rsa_recover_prime_factors(n, e, d)
    numbers = rsa.RSAPrivateNumbers(
        p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q), rsa.rsa_crt_iqmp(p, q),
        rsa.RSAPublicNumbers(e, n))
    return numbers.private_key()


def ec_public(curve, x, y):
    return ec.EllipticCurvePublicNumbers(b64int(x), b64int(y), curve).public_key()


def ec_key(curve, x, y, d):
    public = ec.EllipticCurvePublicNumbers(b64int(x), b64int(y), curve)
    return ec.EllipticCurvePrivateNumbers(b64int(d), public).private_key()


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def write_private(name, key):
    write(name, key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def write_public(name, key):
    write(name, key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))


def published_keys():
    # RFC 7515 A.2 (RS256).
    a2 = rsa_key(
        "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS"
        "-pCgNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-UTo7WTBEMa2R2"
        "CapHg665xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9"
        "gb54h4FRWyuXpoQ",
        "AQAB",
        "Eq5xpGnNCivDflJsRQBXHx1hdR1k6Ulwe2JZD50LpXyWPEAeP88vLNO97IjlA7_GQ5sLKMgvfTeXZx9SE-7YwVol2NXOoAJe46sui395IW_GO"
        "-pWJ1O0BkTGoVEn2bKVRUCgu-GjBVaYLU6f3l9kJfFNS3E0QbVdxzubSu3Mkqzjkn439X0M_V51gfpRLI9JYanrC4D4qAdGcopV_0ZHHzQlBju"
        "dU2QvXt4ehNYTCBr6XCLQUShb1juUO1ZdiYoFaFQT5Tw8bGUl_x_jTj3ccPDVZFD9pIuhLhBOneufuBiB4cS98l2SR_RQyGWSeWjnczT0QU91p"
        "1DhOVRuOopznQ")
    write_private("rfc7515-a2-rsa.pem", a2)
    write_public("rfc7515-a2-rsa.pub.pem", a2.public_key())
    write("rfc7515-a2-rsa.pkcs1.pub.pem", a2.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.PKCS1))
    # RFC 7515 A.3 (ES256): the public key only.
    write_public("rfc7515-a3-p256.pub.pem", ec_public(
        ec.SECP256R1(), "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"))
    # RFC 7515 A.4 (ES512).
    a4 = ec_key(
        ec.SECP521R1(),
        "AekpBQ8ST8a8VcfVOTNl353vSrDCLLJXmPk06wTjxrrjcBpXp5EOnYG_NjFZ6OvLFV1jSfS9tsz4qUxcWceqwQGk",
        "ADSmRA43Z1DSNx_RvcLI87cdL07l6jQyyBXMoxVg_l2Th-x3S1WDhjDly79ajL4Kkd0AZMaZmh9ubmf63e3kyMj2",
        "AY5pb7A0UFiB3RELSD64fTLOSV_jazdF7fLYyuTw8lOfRhWg6Y6rUrPAxerEzgdRhajnu0ferB0d53vM9mE15j2C")
    write_private("rfc7515-a4-p521.pem", a4)
    write_public("rfc7515-a4-p521.pub.pem", a4.public_key())
    # RFC 7520 3.3 and 3.4 (RSA, bilbo.baggins@hobbiton.example).
    r = rsa_key(
        "n4EPtAOCc9AlkeQHPzHStgAbgs7bTZLwUBZdR8_KuKPEHLd4rHVTeT-O-XV2jRojdNhxJWTDvNd7nqQ0VEiZQHz_AJmSCpMaJMRBSFKrKb2wq"
        "VwGU_NsYOYL-QtiWN2lbzcEe6XC0dApr5ydQLrHqkHHig3RBordaZ6Aj-oBHqFEHYpPe7Tpe-OfVfHd1E6cS6M1FZcD1NNLYD5lFHpPI9bTw"
        "Jlsde3uhGqC0ZCuEHg8lhzwOHrtIQbS0FVbb9k3-tVTU4fg_3L_vniUFAKwuCLqKnS2BYwdq_mzSnbLY7h_qixoR7jig3__kRhuaxwUkRz5ia"
        "iQkqgc5gHdrNP5zw",
        "AQAB",
        "bWUC9B-EFRIo8kpGfh0ZuyGPvMNKvYWNtB_ikiH9k20eT-O1q_I78eiZkpXxXQ0UTEs2LsNRS-8uJbvQ-A1irkwMSMkK1J3XTGgdrhCku9gRl"
        "dY7sNA_AKZGh-Q661_42rINLRCe8W-nZ34ui_qOfkLnK9QWDDqpaIsA-bMwWWSDFu2MUBYwkHTMEzLYGqOe04noqeq1hExBTHBOBdkMXiuFhUq"
        "1BU6l-DqEiWxqg82sXt2h-LMnT3046AOYJoRioz75tSUQfGCshWTBnP5uDjd18kKhyv07lhfSJdrPdM5Plyl21hsFf4L_mHCuoFau7gdsPfHPx"
        "xjVOcOpBrQzwQ")
    write_private("rfc7520-rsa.pem", r)
    write_public("rfc7520-rsa.pub.pem", r.public_key())
    # RFC 7520 3.1 and 3.2 (EC P-521, bilbo.baggins@hobbiton.example).
    e = ec_key(
        ec.SECP521R1(),
        "AHKZLLOsCOzz5cY97ewNUajB957y-C-U88c3v13nmGZx6sYl_oJXu9A5RkTKqjqvjyekWF-7ytDyRXYgCF5cj0Kt",
        "AdymlHvOiLxXkEhayXQnNCvDX4h9htZaCJN34kfmC6pV5OhQHiraVySsUdaQkAgDPrwQrJmbnX9cwlGfP-HqHZR1",
        "AAhRON2r9cqXX1hg-RoI6R1tX5p2rUAYdmpHZoC1XNM56KtscrX6zbKipQrCW9CGZH3T4ubpnoTKLDYJ_fF3_rJt")
    write_private("rfc7520-p521.pem", e)
    write_public("rfc7520-p521.pub.pem", e.public_key())


def fresh_keys():
    made = {
        "rsa2048": lambda: rsa.generate_private_key(65537, 2048),
        "rsa1024": lambda: rsa.generate_private_key(65537, 1024),
        "p256": lambda: ec.generate_private_key(ec.SECP256R1()),
        "p384": lambda: ec.generate_private_key(ec.SECP384R1()),
        "p521": lambda: ec.generate_private_key(ec.SECP521R1()),
        "secp256k1": lambda: ec.generate_private_key(ec.SECP256K1()),
        "ed25519": lambda: ed25519.Ed25519PrivateKey.generate(),
    }
    for name, make in made.items():
        if os.path.exists(os.path.join(HERE, name + ".pem")):
            continue
        key = make()
        write_private(name + ".pem", key)
        write_public(name + ".pub.pem", key.public_key())
        if name == "rsa2048":
            write(name + ".pkcs1.pub.pem", key.public_key().public_bytes(
                serialization.Encoding.PEM, serialization.PublicFormat.PKCS1))
            # The same key under a pass phrase, in both PEM encryption forms.
            write(name + ".encrypted.pem", key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                serialization.BestAvailableEncryption(b"secret")))
            write(name + ".encrypted-legacy.pem", key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                serialization.BestAvailableEncryption(b"secret")))


def traditional_forms():
    # The older unencrypted PEM forms ("RSA PRIVATE KEY", "EC PRIVATE KEY") of two of
    # the keys above; written from them, so the same on every run.
    for name in ("rsa2048", "p256"):
        with open(os.path.join(HERE, name + ".pem"), "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        write(name + ".traditional.pem", key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
            serialization.NoEncryption()))


if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    published_keys()
    fresh_keys()
    traditional_forms()
