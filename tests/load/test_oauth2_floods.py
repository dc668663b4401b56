"""Unauthenticated floods against our OAuth 2 servers (vrx_oauth2_server_tool: our
HTTP server over TLS), each of which once held memory without a bound:

- authorize requests with a 15 KB state (refused: nothing is kept);
- authorize requests with a state of the largest size taken (2 KiB) for one client
  from one address: the address's pending authorizations stay at their cap (100),
  and the rest are refused with the error redirect (temporarily_unavailable);
- client-credentials requests with a 1 MB scope (refused);
- login requests at a provider server from one address (sign-ins under way, capped
  at 100 per address; the rest are refused with 503).

For each flood, what the components keep is read from the tool ("stats") and must
stay at its cap; the tool's resident memory growth is bounded too in a build without
a sanitizer (a sanitizer's quarantine keeps freed memory resident). Peak memory and
request rates are printed as figures. Every request is bounded in time, and so is
each flood.
"""
import concurrent.futures
import os
import socket
import ssl
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "interop", "services"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from load_support import BUILD, FULL, PeakRSS, Server, figures, raise_file_limit, rss_kib  # noqa: E402
import net_peers  # noqa: E402
import tls_material  # noqa: E402

TOOL = os.environ.get("VRX_OAUTH2_SERVER_TOOL") or os.path.join(BUILD, "tests", "vrx_oauth2_server_tool")
SCALE = 10 if FULL else 1
THREADS = 8
TIMEOUT = 20
REDIRECT = "https://app.example/callback"
CLIENT, SECRET = "app-client", "s3cret"
# Growth of the tool's resident memory a flood of the authorization server may cause:
# what its capped store holds (100 pending authorizations of 2 KiB values) and the
# allocator's slack. An uncapped store grows past it (16 KB per request of the 15 KB
# flood). A sign-in under way at the provider server costs about 5 KB.
MAX_GROWTH_KIB = 16 * 1024
SIGN_IN_KIB = 5


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as f:
        return any(name in f.read() for name in ("libasan", "libtsan"))


def exchange(port, context, request):
    """One request over TLS; the status of its answer (0 when the server said nothing)."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as s:
            try:
                s.sendall(request)
            except OSError:
                pass  # a server that refused the request early answered and stopped reading
            with s.makefile("rb") as answer:
                line = answer.readline()
    parts = line.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def get(path):
    return f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode()


def post(path, body):
    return (f"POST {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body


class OAuth2Floods(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise_file_limit()
        cls.material = tls_material.ensure()
        cls.context = ssl.create_default_context(cafile=cls.material["ca"])

    def start(self, *args):
        server = Server("--tls-cert", self.material["cert"], "--tls-key", self.material["key"], *args, tool=TOOL)
        self.assertFalse(server.error, server.error)
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0))
        return server

    def stats(self, server):
        server.events.clear()
        server.proc.stdin.write("stats\n")
        server.proc.stdin.flush()
        return server.wait_event(lambda e: "pending" in e, timeout=TIMEOUT)

    def flood(self, name, server, requests, statuses, max_growth_kib=MAX_GROWTH_KIB):
        """Sends the requests from THREADS threads; every answer's status must be one of
        STATUSES. Returns the tool's memory growth in KiB."""
        before = rss_kib(server.proc.pid)
        peak = PeakRSS(server.proc.pid)
        start = time.time()
        try:
            with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
                seen = list(pool.map(lambda r: exchange(server.port, self.context, r), requests))
        finally:
            peak_kib = peak.stop()
        seconds = time.time() - start
        growth = rss_kib(server.proc.pid) - before
        figures(name, requests=len(requests), per_second=round(len(requests) / seconds),
                rss_before_kib=before, peak_rss_kib=peak_kib, growth_kib=growth)
        self.assertEqual(set(seen) - set(statuses), set(), name)
        if not sanitized(server.proc.pid):
            self.assertLess(growth, max_growth_kib, name)
        return growth

    def authorize(self, state):
        query = urllib.parse.urlencode({"response_type": "code", "client_id": CLIENT, "redirect_uri": REDIRECT,
                                        "scope": "read", "state": state})
        return get("/vrx/oauth2/auth?" + query)

    def test_authorization_server_floods_keep_their_memory_bounded(self):
        server = self.start("--app", f"app,{REDIRECT},{CLIENT},{SECRET}")
        # A state over the limit is refused by the error redirect: nothing kept.
        self.flood("authorize with a 15 KB state", server, [self.authorize("s" * 15000)] * (600 * SCALE), {302})
        self.assertEqual(self.stats(server)["pending"], 0)
        # The largest state taken: the address's pending authorizations stop at their cap,
        # and the next ones are refused (the error redirect), never an older one dropped.
        self.flood("authorize with a 2 KiB state", server, [self.authorize("s" * 2048)] * (1500 * SCALE), {200, 302})
        self.assertEqual(self.stats(server)["pending"], 100)
        # A 1 MB scope never reaches a grant.
        body = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": CLIENT,
                                       "client_secret": SECRET, "scope": "r" * (1 << 20)}).encode()
        self.flood("client credentials with a 1 MB scope", server, [post("/vrx/oauth2/token", body)] * (40 * SCALE),
                   {400, 413})
        self.assertEqual(self.stats(server)["requests"], 100)

    def test_provider_login_floods_keep_their_memory_bounded(self):
        callback = f"https://127.0.0.1:{net_peers.free_port()}/callback"
        server = self.start("--provider", f"p,id,secret,https://127.0.0.1:1/auth,https://127.0.0.1:1/token,read,"
                                          f"/login,{callback}", "--ca", self.material["ca"])
        count = 12000 if FULL else 600  # past the cap of one address
        self.flood("provider logins", server, [get("/login")] * count, {302, 503}, MAX_GROWTH_KIB + SIGN_IN_KIB * 100)
        self.assertEqual(self.stats(server)["sign_ins"], 100)


if __name__ == "__main__":
    unittest.main()
