#!/usr/bin/python3
"""The test CA of the service fixtures and its certificates, made once and shared by
every test of a build tree.

The folder (see folder()) holds, after ensure():
  ca.pem, ca.key          the test CA ("vrx test CA")
  server.pem, server.key  a server certificate for localhost (SANs DNS:localhost and
                          IP:127.0.0.1), signed by the CA
  other.pem, other.key    a server certificate of the same CA for another name only
                          (DNS:other.test), for tests of the host check
  client.pem, client.key  a client certificate of the CA; its key is encrypted with
                          KEY_PASSWORD

The first caller makes them with `openssl` (EC P-256 keys, which take milliseconds)
under an exclusive lock on "<folder>.lock", in a fresh folder that is renamed into
place when complete, so tests that start together (`ctest -j`) wait for one another
and never see half a folder; later callers find the folder and return at once. The
certificates are valid for 30 days; a folder older than 20 days is made again.

Run as a program, it makes the folder when needed and prints its paths as one JSON
line: {"dir": ..., "ca": ..., "cert": ..., "key": ...} (the C++ tests read it).
"""
import argparse
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import time

KEY_PASSWORD = "key-secret"
VALID_DAYS = 30
RENEW_AFTER_SECONDS = 20 * 24 * 3600
FILES = ("ca.pem", "ca.key", "server.pem", "server.key", "other.pem", "other.key", "client.pem", "client.key")
STAMP = "complete"


def folder():
    """Where the material lives: $VRX_TEST_CA_DIR (CTest sets it to <build>/test-ca),
    else <$VRX_BUILD_DIR>/test-ca, else a folder of this user in the temporary
    directory (a test run by hand outside CTest)."""
    if os.environ.get("VRX_TEST_CA_DIR"):
        return os.environ["VRX_TEST_CA_DIR"]
    if os.environ.get("VRX_BUILD_DIR"):
        return os.path.join(os.environ["VRX_BUILD_DIR"], "test-ca")
    return os.path.join(tempfile.gettempdir(), f"vrx-test-ca-{os.getuid()}")


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


def _issue(d, name, subject, extensions, key_args):
    with open(f"{d}/{name}.ext", "w") as f:
        f.write(extensions)
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", *key_args, "-keyout", f"{d}/{name}.key",
             "-out", f"{d}/{name}.csr", "-subj", subject)
    _openssl("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
             "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", str(VALID_DAYS), "-extfile", f"{d}/{name}.ext")
    os.remove(f"{d}/{name}.csr")
    os.remove(f"{d}/{name}.ext")


def make_certificates(d):
    """Makes the whole set in folder d (which must exist)."""
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", str(VALID_DAYS), "-subj", "/CN=vrx test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    server = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
    _issue(d, "server", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1\n" + server, ["-nodes"])
    _issue(d, "other", "/CN=other.test", "subjectAltName=DNS:other.test\n" + server, ["-nodes"])
    _issue(d, "client", "/CN=vrx test client", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n",
           ["-passout", f"pass:{KEY_PASSWORD}"])


def _fresh(d):
    try:
        return time.time() - os.path.getmtime(os.path.join(d, STAMP)) < RENEW_AFTER_SECONDS
    except OSError:
        return False


def ensure(d=None):
    """Makes the material in d (default: folder()) unless a complete, recent set is
    there; returns paths() of it."""
    d = os.path.abspath(d or folder())
    if not _fresh(d):
        os.makedirs(os.path.dirname(d), exist_ok=True)
        with open(d + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not _fresh(d):
                work = tempfile.mkdtemp(prefix=os.path.basename(d) + ".new-", dir=os.path.dirname(d))
                try:
                    make_certificates(work)
                    with open(os.path.join(work, STAMP), "w") as f:
                        f.write(time.strftime("%Y-%m-%dT%H:%M:%SZ\n", time.gmtime()))
                    os.chmod(work, 0o755)
                    if os.path.isdir(d):
                        shutil.rmtree(d)
                    os.rename(work, d)
                finally:
                    shutil.rmtree(work, ignore_errors=True)
    return paths(d)


def paths(d):
    return {"dir": d, "ca": f"{d}/ca.pem", "cert": f"{d}/server.pem", "key": f"{d}/server.key",
            "other_cert": f"{d}/other.pem", "other_key": f"{d}/other.key",
            "client_cert": f"{d}/client.pem", "client_key": f"{d}/client.key", "key_password": KEY_PASSWORD}


def copy_to(d):
    """Copies the shared material into folder d under the same file names, for a test
    that wants its own folder (made once, copied many times)."""
    p = ensure()
    for name in FILES:
        shutil.copyfile(os.path.join(p["dir"], name), os.path.join(d, name))


def server_context(material=None, cert="cert", key="key"):
    """A TLS server context with the localhost certificate (or another of the set)."""
    import ssl
    p = material or ensure()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(p[cert], p[key])
    return ctx


def client_context(material=None):
    """A TLS client context that trusts the test CA and checks host names, for Python
    clients in tests."""
    import ssl
    p = material or ensure()
    return ssl.create_default_context(cafile=p["ca"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", help="the folder (default: $VRX_TEST_CA_DIR, ...)")
    print(json.dumps(ensure(parser.parse_args().dir)), flush=True)
