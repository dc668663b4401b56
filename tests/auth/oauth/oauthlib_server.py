#!/usr/bin/python3
"""An OAuth 2 authorization server for the client tests: python3-oauthlib's
pre-configured Server (authorization code with PKCE, client credentials, refresh
tokens, introspection, the bearer resource check) behind a small http.server with
TLS, on 127.0.0.1 with a free port. The certificate comes from a test CA made now by
tests/common/net_peers.py (SANs localhost and 127.0.0.1).

Routes:
  GET  /authorize   the authorization endpoint, played without a login: the user
                    "alice" grants what the client asks. It answers 302 to the
                    client's redirect URI with the code (or with error=access_denied
                    for the client "denied-app"). The test's scripted browser follows.
  POST /token       the token endpoint
  POST /introspect  RFC 7662, for the resource server "resource" (Basic credentials)
  POST /revoke      RFC 7009, for the client that holds the token: the server refuses
                    the token from then on
  GET  /resource    a protected resource: 200 "hello <client>" with a valid bearer
                    token, else 401
  GET  /bot-resource  the same for the tokens of bot-app, sent as "Authorization:
                    Bot <token>"

Clients (secrets in the RFC 6749 2.3.1 form in Basic credentials, or in the body):
  app         confidential, secret "s3cret +/=:%", code, refresh, client credentials
  short-app   as app, but its access tokens are announced to live 2 s (expires_in),
              so that its client refreshes them every second and drops one that
              was not refreshed after 2 s. The server itself takes them for an
              hour, until the test revokes them: a test on a busy machine that
              uses a token a moment late must not see it refused by chance, and the
              test, not the clock, says when the server refuses it.
  short-first-app  as short-app, but only the first token of a grant is announced at
              2 s; the refreshed ones at an hour, so that the client holds them
              to the end of a test however late its steps run
  denied-app  the user refuses it
  bot-app     as app, but its tokens are of the type "Bot" and hold a "!" (as some
              services issue them: no RFC 6750 b64token)
Every client must use PKCE (S256) for the code grant; redirect URIs must be on
127.0.0.1 (http or https).

Prints one JSON line (port, ca, log), then serves until standard input closes. Each
token request adds one JSON line to the log: grant type, how the client
authenticated, whether a PKCE verifier came, and the answer's status.

Other fixtures that play a service's authorization server import this module and
answer its endpoints with authorize_response() and token_response(); bearer_client()
tells which client a token was issued to.
"""
import base64
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common"))
import net_peers  # noqa: E402

from oauthlib import common  # noqa: E402
from oauthlib.oauth2 import RequestValidator, Server  # noqa: E402
from oauthlib.oauth2.rfc6749 import errors  # noqa: E402

SECRET = "s3cret +/=:%"
CLIENTS = {
    "app": {"secret": SECRET, "lifetime": 3600},
    "short-app": {"secret": SECRET, "lifetime": 2, "kept": 3600},
    "short-first-app": {"secret": SECRET, "lifetime": 2, "refreshed": 3600, "kept": 3600},
    "denied-app": {"secret": SECRET, "lifetime": 3600},
    "bot-app": {"secret": SECRET, "lifetime": 3600},
}
BOT_PREFIX = "bot!"
RESOURCE_SERVER = ("resource", "resource-secret")
SCOPES = ["read", "write"]


class Client:
    def __init__(self, client_id):
        self.client_id = client_id


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.codes = {}    # code -> {client_id, redirect_uri, scopes, challenge, method, used}
        self.tokens = {}   # access token -> {client_id, scopes, expires}
        self.refresh = {}  # refresh token -> {client_id, scopes}


STORE = Store()


def basic_credentials(request):
    header = request.headers.get("Authorization", "")
    if not header.lower().startswith("basic "):
        return None
    try:
        pair = base64.b64decode(header[6:].strip(), validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return None
    name, sep, secret = pair.partition(":")
    if not sep:
        return None
    # RFC 6749 2.3.1: both are form-encoded before they go into the credentials.
    return urllib.parse.unquote_plus(name), urllib.parse.unquote_plus(secret)


class Validator(RequestValidator):
    # ---- clients ----
    def client_authentication_required(self, request, *args, **kwargs):
        return True

    def authenticate_client(self, request, *args, **kwargs):
        basic = basic_credentials(request)
        if basic:
            client_id, secret = basic
            request.vrx_auth = "basic"
        else:
            client_id, secret = request.client_id, request.client_secret
            request.vrx_auth = "body"
        client = CLIENTS.get(client_id or "")
        if not client or secret != client["secret"]:
            return False
        request.client = Client(client_id)
        request.client_id = client_id
        return True

    def authenticate_client_id(self, client_id, request, *args, **kwargs):
        return False

    def validate_client_id(self, client_id, request, *args, **kwargs):
        return client_id in CLIENTS

    def validate_grant_type(self, client_id, grant_type, client, request, *args, **kwargs):
        return grant_type in ("authorization_code", "refresh_token", "client_credentials")

    def validate_response_type(self, client_id, response_type, client, request, *args, **kwargs):
        return response_type == "code"

    # ---- redirect URIs ----
    def validate_redirect_uri(self, client_id, redirect_uri, request, *args, **kwargs):
        return redirect_uri.startswith(("http://127.0.0.1:", "https://127.0.0.1:"))

    def get_default_redirect_uri(self, client_id, request, *args, **kwargs):
        return None

    def confirm_redirect_uri(self, client_id, code, redirect_uri, client, request, *args, **kwargs):
        with STORE.lock:
            entry = STORE.codes.get(code)
        return bool(entry) and entry["redirect_uri"] == redirect_uri

    # ---- scopes ----
    def validate_scopes(self, client_id, scopes, client, request, *args, **kwargs):
        return all(s in SCOPES for s in scopes)

    def get_default_scopes(self, client_id, request, *args, **kwargs):
        return ["read"]

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        with STORE.lock:
            return STORE.refresh[refresh_token]["scopes"]

    # ---- codes (PKCE required) ----
    def is_pkce_required(self, client_id, request):
        return True

    def save_authorization_code(self, client_id, code, request, *args, **kwargs):
        with STORE.lock:
            STORE.codes[code["code"]] = {"client_id": client_id, "redirect_uri": request.redirect_uri,
                                         "scopes": request.scopes, "challenge": request.code_challenge,
                                         "method": request.code_challenge_method, "used": False}

    def validate_code(self, client_id, code, client, request, *args, **kwargs):
        with STORE.lock:
            entry = STORE.codes.get(code)
            if not entry or entry["used"] or entry["client_id"] != client_id:
                return False
            request.user = "alice"
            request.scopes = entry["scopes"]
            request.vrx_code_entry = entry
            return True

    def get_code_challenge(self, code, request):
        with STORE.lock:
            entry = STORE.codes.get(code)
        return entry["challenge"] if entry else None

    def get_code_challenge_method(self, code, request):
        with STORE.lock:
            entry = STORE.codes.get(code)
        return entry["method"] if entry else None

    def invalidate_authorization_code(self, client_id, code, request, *args, **kwargs):
        with STORE.lock:
            if code in STORE.codes:
                STORE.codes[code]["used"] = True

    # ---- tokens ----
    def save_bearer_token(self, token, request, *args, **kwargs):
        kept = CLIENTS.get(request.client_id or "", {}).get("kept", token["expires_in"])
        with STORE.lock:
            STORE.tokens[token["access_token"]] = {"client_id": request.client_id, "scopes": request.scopes,
                                                   "expires": time.time() + kept}
            if "refresh_token" in token:
                STORE.refresh[token["refresh_token"]] = {"client_id": request.client_id,
                                                         "scopes": request.scopes}
            # A rotated refresh token is used up.
            old = getattr(request, "refresh_token", None)
            if old and old != token.get("refresh_token"):
                STORE.refresh.pop(old, None)

    def validate_refresh_token(self, refresh_token, client, request, *args, **kwargs):
        with STORE.lock:
            entry = STORE.refresh.get(refresh_token)
        if not entry or entry["client_id"] != client.client_id:
            return False
        request.user = "alice"
        return True

    def rotate_refresh_token(self, request):
        return True

    def validate_bearer_token(self, token, scopes, request):
        with STORE.lock:
            entry = STORE.tokens.get(token or "")
        if not entry or entry["expires"] < time.time():
            return False
        request.client_id = entry["client_id"]
        request.scopes = entry["scopes"]
        return True

    def revoke_token(self, token, token_type_hint, request, *args, **kwargs):
        with STORE.lock:
            for store in (STORE.tokens, STORE.refresh):
                if store.get(token, {}).get("client_id") == request.client_id:
                    del store[token]

    def introspect_token(self, token, token_type_hint, request, *args, **kwargs):
        with STORE.lock:
            entry = STORE.tokens.get(token)
        if not entry or entry["expires"] < time.time():
            return None
        return {"client_id": entry["client_id"], "scope": " ".join(entry["scopes"]),
                "exp": int(entry["expires"])}


def lifetime(request):
    """The lifetime the token answer announces (expires_in)."""
    client = CLIENTS.get(request.client_id or "", {})
    if request.grant_type == "refresh_token" and "refreshed" in client:
        return client["refreshed"]
    return client.get("lifetime", 3600)


def generate_token(request):
    token = common.generate_token()
    return BOT_PREFIX + token if request.client_id == "bot-app" else token


SERVER = Server(Validator(), token_expires_in=lifetime, token_generator=generate_token,
                refresh_token_generator=generate_token)


def authorize_response(uri, headers):
    """The authorization endpoint for a GET of uri: (status, headers, body). The user
    "alice" grants what the client asks, except to "denied-app"."""
    try:
        scopes, info = SERVER.validate_authorization_request(uri, "GET", None, headers)
        if info["client_id"] == "denied-app":
            raise errors.AccessDeniedError(state=info.get("state"))
        headers, body, status = SERVER.create_authorization_response(uri, "GET", None, headers, scopes,
                                                                     {"user": "alice"})
    except errors.FatalClientError as e:
        headers, body, status = {"Content-Type": "application/json"}, e.json, e.status_code
    except errors.OAuth2Error as e:
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(uri).query)
        redirect = query.get("redirect_uri", [""])[0]
        headers, body, status = {"Location": e.in_uri(redirect)}, None, 302
    return status, headers, body


def token_response(uri, body, headers):
    """The token endpoint for a POST of body (form text) to uri: (status, headers,
    body, log record)."""
    out_headers, out_body, status = SERVER.create_token_response(uri, "POST", body, headers)
    if status == 200:
        answer = json.loads(out_body)
        if answer.get("access_token", "").startswith(BOT_PREFIX):
            answer["token_type"] = "Bot"
            out_body = json.dumps(answer)
    fields = urllib.parse.parse_qs(body)
    authorization = next((v for k, v in headers.items() if k.lower() == "authorization"), "")
    record = {"grant_type": fields.get("grant_type", [""])[0],
              "client_auth": "basic" if authorization.lower().startswith("basic ")
              else "body" if "client_secret" in fields else "none",
              "code_verifier": "code_verifier" in fields, "status": status}
    return status, out_headers, out_body, record


def bearer_client(token):
    """The client an unexpired access token was issued to, or None."""
    with STORE.lock:
        entry = STORE.tokens.get(token or "")
    if not entry or entry["expires"] < time.time():
        return None
    return entry["client_id"]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, headers, body):
        body = (body or "").encode("utf-8")
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def uri(self):
        return f"https://127.0.0.1:{self.server.server_address[1]}{self.path}"

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n).decode("utf-8") if n else ""

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/authorize":
            self.authorize()
        elif path == "/bot-resource":
            scheme, _, token = self.headers.get("Authorization", "").partition(" ")
            client = bearer_client(token) if scheme == "Bot" else None
            if client == "bot-app":
                self.reply(200, {"Content-Type": "text/plain"}, f"hello {client}")
            else:
                self.reply(401, {"WWW-Authenticate": "Bot"}, "unauthorized")
        elif path == "/resource":
            valid, request = SERVER.verify_request(self.uri(), "GET", None, dict(self.headers), ["read"])
            if valid:
                self.reply(200, {"Content-Type": "text/plain"}, f"hello {request.client_id}")
            else:
                self.reply(401, {"WWW-Authenticate": "Bearer"}, "unauthorized")
        else:
            self.reply(404, {}, "not found")

    def authorize(self):
        status, headers, body = authorize_response(self.uri(), dict(self.headers))
        self.reply(status, headers, body)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        body = self.read_body()
        headers = dict(self.headers)
        if path == "/token":
            status, out_headers, out_body, record = token_response(self.uri(), body, headers)
            self.server.log(record)
            self.reply(status, out_headers, out_body)
        elif path == "/introspect":
            basic = basic_credentials(type("R", (), {"headers": headers})())
            if basic != RESOURCE_SERVER:
                self.reply(401, {"WWW-Authenticate": "Basic"}, "unauthorized")
                return
            fields = urllib.parse.parse_qs(body)
            token = fields.get("token", [""])[0]
            claims = Validator().introspect_token(token, None, None)
            answer = dict(claims, active=True) if claims else {"active": False}
            self.reply(200, {"Content-Type": "application/json"}, json.dumps(answer))
        elif path == "/revoke":
            out_headers, out_body, status = SERVER.create_revocation_response(self.uri(), "POST", body, headers)
            self.reply(status, out_headers, out_body)
        else:
            self.reply(404, {}, "not found")


class TokenServer(net_peers.TLSServer):
    def __init__(self, context, log_path):
        super().__init__(("127.0.0.1", 0), Handler, context)
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def log(self, record):
        with self.log_lock, open(self.log_path, "a") as f:
            f.write(json.dumps(record) + "\n")


def main():
    d = tempfile.mkdtemp(prefix="vrxoauth")
    try:
        net_peers.make_certificates(d)
        server = TokenServer(net_peers.tls_context(d), f"{d}/token.log")
        open(server.log_path, "w").close()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(json.dumps({"port": server.server_address[1], "ca": f"{d}/ca.pem", "cert": f"{d}/server.pem",
                          "key": f"{d}/server.key", "log": server.log_path}), flush=True)
        sys.stdin.read()
        server.shutdown()
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
