#!/usr/bin/python3
"""A SignalR Core hub behind a bearer token on 127.0.0.1, plain or TLS, written from
the public descriptions of the transport protocol (negotiation, WebSockets transport)
and of the JSON hub protocol, version 1, with the token endpoint an application puts
in front of its hub. One port serves every request:

  POST /account/token     form username=U&password=P (the program's --user and
                          --password) -> {"token": <a new random token>}; other
                          credentials 401 {"error":"invalid_grant"}
  POST /<hub>/negotiate?negotiateVersion=1
                          "Authorization: Bearer <token>" of an issued token, else 401;
                          -> {"connectionId", "negotiateVersion": 1, "connectionToken",
                          "availableTransports"} (version 0 without negotiateVersion:
                          the connection id alone), and the session cookie of the
                          configuration (Set-Cookie) when one is set; not a POST: 405
  WS   /<hub>?id=<connection token>&access_token=<token>
                          an issued token (the query, or an Authorization line), else
                          401; an id the hub did not negotiate, or one used already,
                          404
Hubs: "/chat"; other paths 404.

On the WebSocket: the first record must be the handshake {"protocol":"json",
"version":1} (records end with 0x1E), answered "{}"; another protocol or version is
answered with {"error": ...} and the connection closes. Then: ping (type 6) is taken
silently, close (type 7) ends the connection, invocation (type 1) of Echo(x) completes
with x (a result only when it has an invocation id), of another method with the
hub's "Method does not exist" error; a record without "type" or of an unknown type
ends the connection with a close record carrying the error, as a hub does.

Recorded: the WebSocket connections and messages, as ws_fixture.py records them.

Commands beside ws_fixture.py's:
  {"cmd": "hub_config", "set_cookie": text|""}     the negotiation's Set-Cookie value
  {"cmd": "tokens"}          -> {"tokens": [issued tokens, oldest first]}
"""
import base64
import http
import json
import os
import secrets
import sys
import threading
import urllib.parse

from websockets.datastructures import Headers

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signalr_fixture import _Protocol  # noqa: E402  (reads POST requests with their bodies)
from ws_fixture import SignInFixture  # noqa: E402

RS = "\x1e"
HUBS = ("/chat",)
TRANSPORTS = [{"transport": "WebSockets", "transferFormats": ["Text", "Binary"]},
              {"transport": "ServerSentEvents", "transferFormats": ["Text"]},
              {"transport": "LongPolling", "transferFormats": ["Text", "Binary"]}]


def _new_id():
    # URL-safe, as a hub makes them.
    return base64.urlsafe_b64encode(secrets.token_bytes(16)).decode().rstrip("=")


class SignalRCoreFixture(SignInFixture):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self._state_lock = threading.Lock()
        self._reset_hub()

    def _reset_hub(self):
        with self._state_lock:
            self.set_cookie = ""
            self.tokens = []
            self.pending = {}  # negotiated connection token (or id, version 0) -> hub

    def serve_options(self):
        return {"create_protocol": type("CoreHubProtocol", (_Protocol,), {"fixture": self})}

    # ---- HTTP side (on the loop) ----
    @staticmethod
    def _answer(status, body, extra=()):
        headers = Headers([("Content-Type", "application/json; charset=utf-8")] + list(extra))
        return http.HTTPStatus(status), headers, body.encode() if isinstance(body, str) else body

    def _issued(self, token):
        with self._state_lock:
            return bool(token) and token in self.tokens

    @staticmethod
    def _bearer(headers, query):
        auth = headers.get("Authorization", "")
        if auth.startswith("Bearer "):
            return auth[len("Bearer "):]
        return query.get("access_token", "")

    async def route(self, protocol, path, headers):
        method = getattr(protocol, "request_method", "GET")
        split = urllib.parse.urlsplit(path)
        query = dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True))
        body = getattr(protocol, "request_body", b"").decode("utf-8", "replace")
        if split.path == "/account/token":
            if method != "POST":
                return self._answer(405, "")
            form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
            if form.get("username") != self.user or form.get("password") != self.password:
                return self._answer(401, '{"error":"invalid_grant"}')
            token = _new_id() + _new_id()
            with self._state_lock:
                self.tokens.append(token)
            return self._answer(200, json.dumps({"token": token}))
        if split.path.endswith("/negotiate") and split.path[:-len("/negotiate")] in HUBS:
            if method != "POST":
                return self._answer(405, "")
            if not self._issued(self._bearer(headers, {})):
                return self._answer(401, "")
            return self._negotiate(split.path[:-len("/negotiate")], query)
        hub = split.path.rstrip("/")
        if hub not in HUBS:
            return self._answer(404, "")
        if method != "GET" or headers.get("Upgrade", "").lower() != "websocket":
            return self._answer(400, "")
        if not self._issued(self._bearer(headers, query)):
            return self._answer(401, "")
        with self._state_lock:
            # A negotiated id serves one connection, on the hub that gave it.
            if self.pending.get(query.get("id")) != hub:
                return self._answer(404, "No Connection with that ID")
            del self.pending[query["id"]]
        return None  # the upgrade goes on

    def _negotiate(self, hub, query):
        connection_id = _new_id()
        answer = {"connectionId": connection_id}
        with self._state_lock:
            version = query.get("negotiateVersion", "0")
            if version.isdigit() and int(version) >= 1:
                token = _new_id()
                answer.update(negotiateVersion=1, connectionToken=token)
                self.pending[token] = hub
            else:
                self.pending[connection_id] = hub
            cookie = self.set_cookie
        answer["availableTransports"] = TRANSPORTS
        return self._answer(200, json.dumps(answer), [("Set-Cookie", cookie)] if cookie else [])

    # ---- WebSocket side (on the loop) ----
    async def on_open(self, ws, conn):
        conn["buffer"] = ""
        conn["handshaken"] = False

    async def _send(self, ws, *records):
        await ws.send("".join(json.dumps(r) + RS for r in records))

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            await self._send(ws, {"type": 7, "error": "Connection closed with an error. InvalidDataException: "
                                                      "Binary frames are not part of the JSON protocol."})
            await ws.close(1000)
            return
        conn["buffer"] += message
        while RS in conn["buffer"] and ws.open:
            record, conn["buffer"] = conn["buffer"].split(RS, 1)
            if not conn["handshaken"]:
                await self._handshake(ws, conn, record)
            else:
                await self._record_of(ws, record)

    async def _handshake(self, ws, conn, text):
        try:
            request = json.loads(text)
        except ValueError:
            await ws.close(1000)
            return
        if not isinstance(request, dict) or request.get("protocol") != "json":
            error = f"The protocol '{request.get('protocol') if isinstance(request, dict) else None}' is not supported."
        elif request.get("version") != 1:
            error = f"The server does not support version {request.get('version')} of the 'json' protocol."
        else:
            conn["handshaken"] = True
            await ws.send("{}" + RS)
            return
        await ws.send(json.dumps({"error": error}) + RS)
        await ws.close(1000)

    async def _record_of(self, ws, text):
        try:
            message = json.loads(text)
        except ValueError:
            message = None
        kind = message.get("type") if isinstance(message, dict) else None
        if kind == 6:
            return
        if kind == 7:
            await ws.close(1000)
            return
        if kind == 1 and isinstance(message.get("target"), str) and isinstance(message.get("arguments"), list):
            invocation_id = message.get("invocationId")
            if message["target"] == "Echo":
                outcome = {"result": message["arguments"][0] if message["arguments"] else None}
            else:
                outcome = {"error": f"Failed to invoke '{message['target']}' due to an error on the server. "
                                    "HubException: Method does not exist."}
            if isinstance(invocation_id, str) and invocation_id:
                await self._send(ws, {"type": 3, "invocationId": invocation_id, **outcome})
            return
        why = "Missing required property 'type'." if kind is None else f"Unknown message type: {kind}"
        await self._send(ws, {"type": 7, "error": "Connection closed with an error. InvalidDataException: " + why})
        await ws.close(1000)

    # ---- control ----
    def reset(self):
        super().reset()
        self._reset_hub()

    def cmd_hub_config(self, command):
        with self._state_lock:
            if "set_cookie" in command:
                self.set_cookie = str(command["set_cookie"])
        return {}

    def cmd_tokens(self, command):
        with self._state_lock:
            return {"tokens": list(self.tokens)}


if __name__ == "__main__":
    SignalRCoreFixture.main()
