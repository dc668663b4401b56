"""Our OAuth 2 authorization server (vrx_oauth2_server_tool: our HTTP server over TLS)
against independent clients, with curl as the user's browser:

- python3-oauthlib's WebApplicationClient (code grant with PKCE, client_secret_basic
  and client_secret_post, refresh) and BackendApplicationClient (client credentials),
  and each refusal: an unregistered redirect URI, a wrong secret, a replayed code, an
  expired code (the tool's clock is moved), a missing PKCE verifier, a state that is
  not the authorization's, a public client without PKCE;
- npm oauth4webapi (tests/interop/oauth4webapi_client.mjs) through the same flows and
  refusals, for a confidential and a public client;
- headless Chromium on the sign-in page: a scope holding a script shows as text, and
  the page refuses to be framed (a page of the same origin frames it; the same page
  framing a frameable one is the control);
- our OAuth 2 provider server (a second tool) signing a user in through the first,
  curl keeping the cookies: the private endpoint is refused without the cookie.

Every wait is bounded; the tools end when their standard input closes.
"""
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

from oauthlib.oauth2 import BackendApplicationClient, WebApplicationClient
from oauthlib.oauth2.rfc6749 import errors

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "services"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import net_peers  # noqa: E402
import tls_material  # noqa: E402
from test_ws_server import Server  # noqa: E402
from peer_check import needs_peer  # noqa: E402

TOOL = os.environ.get("VRX_OAUTH2_SERVER_TOOL") or os.path.join(
    os.environ.get("VRX_BUILD_DIR", "build/asan"), "tests", "vrx_oauth2_server_tool")
CHROMIUM = shutil.which("chromium")
HAS_OAUTH4WEBAPI = os.path.isdir(os.path.join(HERE, "node_modules", "oauth4webapi"))
TIMEOUT = 30

REDIRECT = "https://app.example/callback"
SECRET = "s3cret +/=:%"
USER, PASSWORD = "alice", "correct horse"
CLIENT, PUBLIC, PROVIDER_CLIENT = "app-client", "spa-client", "provider-client"
SCOPE = ["read", "write"]


class Browser:
    """curl as the user's browser: one request each, redirects not followed, cookies
    kept in a jar of its own (or none)."""

    def __init__(self, ca, jar=None):
        self.ca = ca
        self.jar = jar

    def request(self, url, form=None, headers=()):
        cmd = ["curl", "-s", "--max-time", str(TIMEOUT), "--cacert", self.ca, "-D", "-", "-o", "-"]
        if self.jar:
            cmd += ["-b", self.jar, "-c", self.jar]
        for name, value in (form or {}).items():
            cmd += ["--data-urlencode", f"{name}={value}"]
        for h in headers:
            cmd += ["-H", h]
        out = subprocess.run(cmd + [url], capture_output=True, timeout=TIMEOUT + 5).stdout
        head, _, body = out.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields.setdefault(name.strip().lower(), []).append(value.strip())
        return int(lines[0].split()[1]), fields, body.decode("utf-8", "replace")

    def sign_in(self, authorization_url, user=USER, password=PASSWORD):
        """The sign-in page, then its form; the answer to the form."""
        status, _, page = self.request(authorization_url)
        if status != 200:
            return status, {}, page
        request_id = re.search(r'name="id" value="([0-9a-f]{64})"', page).group(1)
        action = authorization_url.split("?")[0]
        return self.request(action, {"request_type": "sign-in", "id": request_id, "username": user,
                                     "password": password})


class AuthorizationServerPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.material = tls_material.ensure()
        cls.provider_port = net_peers.free_port()
        cls.server = Server("--tls-cert", cls.material["cert"], "--tls-key", cls.material["key"],
                            "--app", f"app,{REDIRECT},{CLIENT},{SECRET}",
                            "--app", f"spa,{REDIRECT},{PUBLIC},",
                            "--app", f"provider,https://127.0.0.1:{cls.provider_port}/callback,{PROVIDER_CLIENT},{SECRET}",
                            "--user", f"{USER}={PASSWORD}", tool=TOOL)
        assert not cls.server.error, cls.server.error
        cls.base = f"https://127.0.0.1:{cls.server.port}"
        cls.context = ssl.create_default_context(cafile=cls.material["ca"])
        cls.browser = Browser(cls.material["ca"])

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0

    # ---- helpers ----

    def url(self, path):
        return self.base + path

    def post(self, path, body, headers=None):
        request = urllib.request.Request(self.url(path), data=body.encode(), method="POST",
                                         headers={"Content-Type": "application/x-www-form-urlencoded",
                                                  **(headers or {})})
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=TIMEOUT) as r:
                return r.status, r.headers, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read().decode()

    def resource(self, token):
        request = urllib.request.Request(self.url("/resource"), headers={"Authorization": f"Bearer {token}"})
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=TIMEOUT) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, ""

    @staticmethod
    def basic(client_id, secret):
        # RFC 6749 2.3.1: both form-encoded before they are joined.
        pair = f"{urllib.parse.quote_plus(client_id)}:{urllib.parse.quote_plus(secret)}"
        import base64
        return {"Authorization": "Basic " + base64.b64encode(pair.encode()).decode()}

    def authorize(self, client, client_id=CLIENT, pkce=True, state="st-1"):
        """The authorization URL oauthlib makes, the sign-in; the verifier, the state
        and the browser's redirect."""
        verifier = client.create_code_verifier(64)
        extra = {}
        if pkce:
            extra = {"code_challenge": client.create_code_challenge(verifier, "S256"),
                     "code_challenge_method": "S256"}
        url = client.prepare_request_uri(self.url("/vrx/oauth2/auth"), redirect_uri=REDIRECT, scope=SCOPE,
                                         state=state, **extra)
        status, fields, body = self.browser.sign_in(url)
        self.assertEqual(status, 302, body)
        return verifier, fields["location"][0]

    def exchange(self, client, location, verifier, headers=None, **kwargs):
        code = client.parse_request_uri_response(location, state="st-1")["code"]
        body = client.prepare_request_body(code=code, redirect_uri=REDIRECT, code_verifier=verifier, **kwargs)
        return self.post("/vrx/oauth2/token", body, headers)

    # ---- oauthlib ----

    def test_oauthlib_code_grant_with_pkce_basic_credentials_and_refresh(self):
        client = WebApplicationClient(CLIENT)
        verifier, location = self.authorize(client)
        self.assertTrue(location.startswith(REDIRECT + "?code="), location)
        status, headers, text = self.exchange(client, location, verifier, self.basic(CLIENT, SECRET),
                                              include_client_id=False)
        self.assertEqual(status, 200, text)
        self.assertEqual(headers["Cache-Control"], "no-store")
        self.assertEqual(headers["Pragma"], "no-cache")
        token = client.parse_request_body_response(text, scope=SCOPE)
        self.assertEqual(token["token_type"], "Bearer")
        self.assertEqual(token["expires_in"], 3600)
        self.assertEqual(token["scope"], SCOPE)
        self.assertEqual(self.resource(token["access_token"]), (200, "hello /resource"))
        self.assertEqual(self.resource("x" * 64)[0], 401)

        status, _, text = self.post("/vrx/oauth2/token", client.prepare_refresh_body(
            refresh_token=token["refresh_token"]), self.basic(CLIENT, SECRET))
        self.assertEqual(status, 200, text)
        refreshed = client.parse_request_body_response(text, scope=SCOPE)
        self.assertNotEqual(refreshed["access_token"], token["access_token"])
        self.assertEqual(self.resource(refreshed["access_token"])[0], 200)
        self.assertEqual(self.resource(token["access_token"])[0], 401)
        self.server.wait_event(lambda e: e.get("event") == "refresh-token" and e["client"] == CLIENT)

    def test_oauthlib_client_secret_post_and_client_credentials(self):
        client = WebApplicationClient(CLIENT)
        verifier, location = self.authorize(client)
        status, _, text = self.exchange(client, location, verifier, include_client_id=True, client_secret=SECRET)
        self.assertEqual(status, 200, text)
        self.assertEqual(self.resource(client.parse_request_body_response(text, scope=SCOPE)["access_token"])[0], 200)

        backend = BackendApplicationClient(CLIENT)
        status, _, text = self.post("/vrx/oauth2/token", backend.prepare_request_body(
            scope=["read"], include_client_id=True, client_secret=SECRET))
        self.assertEqual(status, 200, text)
        token = backend.parse_request_body_response(text, scope=["read"])
        self.assertNotIn("refresh_token", token)
        self.assertEqual(self.resource(token["access_token"])[0], 200)

    def test_oauthlib_public_client_signs_in_with_pkce_only(self):
        client = WebApplicationClient(PUBLIC)
        verifier, location = self.authorize(client)
        status, _, text = self.exchange(client, location, verifier, include_client_id=True)
        self.assertEqual(status, 200, text)
        self.assertEqual(self.resource(client.parse_request_body_response(text, scope=SCOPE)["access_token"])[0], 200)
        # Without PKCE the authorization goes back to the client as an error.
        url = client.prepare_request_uri(self.url("/vrx/oauth2/auth"), redirect_uri=REDIRECT, scope=SCOPE,
                                         state="st-1")
        status, fields, _ = self.browser.request(url)
        self.assertEqual(status, 302)
        with self.assertRaises(errors.OAuth2Error) as refused:
            client.parse_request_uri_response(fields["location"][0], state="st-1")
        self.assertEqual(refused.exception.error, "invalid_request")

    def test_oauthlib_sees_every_refusal(self):
        client = WebApplicationClient(CLIENT)
        basic = self.basic(CLIENT, SECRET)

        with self.subTest("unregistered redirect URI"):
            url = client.prepare_request_uri(self.url("/vrx/oauth2/auth"), redirect_uri=REDIRECT + "/../evil",
                                             scope=SCOPE, state="st-1")
            status, fields, body = self.browser.request(url)
            self.assertEqual(status, 400)
            self.assertNotIn("location", fields)
            self.assertIn("not the one registered", body)

        with self.subTest("wrong secret"):
            verifier, location = self.authorize(client)
            status, headers, text = self.exchange(client, location, verifier, self.basic(CLIENT, "guess"),
                                                  include_client_id=False)
            self.assertEqual(status, 401)
            self.assertTrue(headers["WWW-Authenticate"].startswith("Basic realm="))
            self.assertNotIn(SECRET, text)
            with self.assertRaises(errors.InvalidClientError):
                client.parse_request_body_response(text)

        with self.subTest("replayed code"):
            verifier, location = self.authorize(client)
            status, _, text = self.exchange(client, location, verifier, basic, include_client_id=False)
            token = client.parse_request_body_response(text, scope=SCOPE)
            status, _, text = self.exchange(client, location, verifier, basic, include_client_id=False)
            self.assertEqual(status, 400)
            with self.assertRaises(errors.InvalidGrantError):
                client.parse_request_body_response(text)
            self.assertEqual(self.resource(token["access_token"])[0], 401, "the replay revoked the token")

        with self.subTest("missing PKCE verifier"):
            verifier, location = self.authorize(client)
            status, _, text = self.exchange(client, location, None, basic, include_client_id=False)
            with self.assertRaises(errors.InvalidGrantError):
                client.parse_request_body_response(text)
            # The right verifier still redeems it.
            status, _, text = self.exchange(client, location, verifier, basic, include_client_id=False)
            self.assertEqual(status, 200, text)

        with self.subTest("bad state"):
            _, location = self.authorize(client, state="the-state")
            with self.assertRaises(errors.MismatchingStateError):
                client.parse_request_uri_response(location, state="another-state")

        with self.subTest("expired code"):
            verifier, location = self.authorize(client)
            self.server.proc.stdin.write("advance 601\n")
            self.server.proc.stdin.flush()
            self.server.wait_event(lambda e: e.get("advanced") == 601)
            status, _, text = self.exchange(client, location, verifier, basic, include_client_id=False)
            self.assertEqual(status, 400)
            with self.assertRaises(errors.InvalidGrantError):
                client.parse_request_body_response(text)

    # ---- oauth4webapi ----

    def oauth4webapi(self, scenario, client_id=CLIENT, auth="basic"):
        config = {"server": self.base, "ca": self.material["ca"], "client_id": client_id, "secret": SECRET,
                  "auth": auth, "redirect_uri": REDIRECT, "user": USER, "password": PASSWORD, "scenario": scenario}
        env = dict(os.environ, NODE_EXTRA_CA_CERTS=self.material["ca"])
        out = subprocess.run(["node", os.path.join(HERE, "oauth4webapi_client.mjs"), json.dumps(config)],
                             capture_output=True, text=True, timeout=TIMEOUT * 2, env=env, cwd=HERE)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return json.loads(out.stdout.strip().splitlines()[-1])

    @needs_peer(HAS_OAUTH4WEBAPI, "npm oauth4webapi (npm ci in tests/interop)")
    def test_oauth4webapi_flows(self):
        for client_id, auth in ((CLIENT, "basic"), (PUBLIC, "none")):
            with self.subTest(auth=auth):
                result = self.oauth4webapi("code", client_id, auth)
                self.assertEqual(result["token_type"], "bearer")
                self.assertEqual(result["expires_in"], 3600)
                self.assertEqual(result["scope"], "read write")
                self.assertTrue(result["has_refresh_token"])
                self.assertEqual(result["resource"], {"status": 200, "body": "hello /resource"})
                self.assertTrue(result["refreshed_differs"])
                self.assertEqual(result["old_token"], 401)
                self.assertEqual(result["new_token"]["status"], 200)
        result = self.oauth4webapi("credentials", CLIENT, "post")
        self.assertEqual(result, {"scope": "read", "has_refresh_token": False,
                                  "resource": {"status": 200, "body": "hello /resource"}})

    @needs_peer(HAS_OAUTH4WEBAPI, "npm oauth4webapi (npm ci in tests/interop)")
    def test_oauth4webapi_refusals(self):
        for auth in ("basic", "post"):
            wrong = self.oauth4webapi("wrong_secret", CLIENT, auth)
            self.assertEqual((wrong["error"], wrong["status"]), ("invalid_client", 401), wrong)
        replay = self.oauth4webapi("replay")
        self.assertEqual((replay["before"], replay["after"]), (200, 401))
        self.assertEqual(replay["again"]["error"], "invalid_grant")
        self.assertEqual(self.oauth4webapi("missing_verifier")["error"], "invalid_grant")
        bad_state = self.oauth4webapi("bad_state")
        self.assertEqual(bad_state["failed"], "OperationProcessingError", bad_state)
        self.assertEqual(self.oauth4webapi("unregistered_redirect"), {"status": 400, "location": None})

    # ---- Chromium ----

    def dump_dom(self, url):
        profile = tempfile.mkdtemp(prefix="vrxchromium")
        try:
            return subprocess.run([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                   "--disable-extensions", "--ignore-certificate-errors",
                                   f"--user-data-dir={profile}", "--dump-dom", url],
                                  capture_output=True, text=True, timeout=90).stdout
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    @needs_peer(CHROMIUM, "chromium")
    def test_chromium_shows_a_script_in_the_scope_as_text_and_frames_no_sign_in_page(self):
        script = "<script>document.title='pwned'</script>"
        query = urllib.parse.urlencode({"response_type": "code", "client_id": CLIENT, "redirect_uri": REDIRECT,
                                        "scope": script, "state": "s"})
        dom = self.dump_dom(self.url("/vrx/oauth2/auth?" + query))
        self.assertIn("<title>Sign in</title>", dom)
        self.assertIn('id="app-scope">&lt;script&gt;document.title=\'pwned\'&lt;/script&gt;</code>', dom)

        framed = self.dump_dom(self.url("/frame?" + urllib.parse.quote("/vrx/oauth2/auth?" + query, safe="")))
        self.assertIn("<title>blocked</title>", framed)
        control = self.dump_dom(self.url("/frame?" + urllib.parse.quote("/framable", safe="")))
        self.assertIn("<title>framed</title>", control)

    # ---- the provider server ----

    def test_provider_server_signs_in_through_this_server_and_keeps_its_cookie(self):
        provider = f"https://127.0.0.1:{self.provider_port}"
        spec = ",".join(["ours", PROVIDER_CLIENT, SECRET, self.url("/vrx/oauth2/auth"), self.url("/vrx/oauth2/token"),
                         "read", "/login/ours", provider + "/callback"])
        second = Server("--tls-cert", self.material["cert"], "--tls-key", self.material["key"], "--port",
                        str(self.provider_port), "--provider", spec, "--ca", self.material["ca"], "--private",
                        "/private", tool=TOOL)
        jar_dir = tempfile.mkdtemp(prefix="vrxcookies")
        try:
            self.assertFalse(second.error, second.error)
            browser = Browser(self.material["ca"], os.path.join(jar_dir, "jar"))
            self.assertEqual(browser.request(provider + "/private")[0], 401)
            # Two sign-ins of one browser at once (two tabs): curl's jar keeps both
            # pre-authentication cookies, and each callback signs the user in.
            logins = [browser.request(provider + "/login/ours") for _ in range(2)]
            callbacks = []
            for status, fields, _ in logins:
                self.assertEqual(status, 302)
                self.assertTrue(fields["location"][0].startswith(self.url("/vrx/oauth2/auth?")))
                self.assertRegex(fields["set-cookie"][0],
                                 r"^vrxOAuth2State-[0-9a-f]{16}=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Lax; "
                                 r"Max-Age=600; Secure$")
                status, fields, body = browser.sign_in(fields["location"][0])
                self.assertEqual(status, 302, body)
                callbacks.append(fields["location"][0])
            for callback in callbacks:
                status, fields, body = browser.request(callback)
                self.assertEqual((status, fields["location"]), (302, ["/private"]), body)
                self.assertTrue(any(c.startswith("vrxOAuth2Token=")
                                    and c.endswith("; Secure; HttpOnly; SameSite=Lax; Path=/")
                                    for c in fields["set-cookie"]), fields["set-cookie"])
            self.assertEqual(browser.request(provider + "/private")[:3:2], (200, "hello /private"))
            self.assertEqual(Browser(self.material["ca"]).request(provider + "/private")[0], 401)
            second.wait_event(lambda e: e.get("event") == "provider-token" and e["scope"] == "read")
        finally:
            shutil.rmtree(jar_dir, ignore_errors=True)
            self.assertEqual(second.stop(), 0)


if __name__ == "__main__":
    unittest.main()
