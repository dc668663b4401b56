#!/usr/bin/python3
"""The Huobi WebSocket streams on 127.0.0.1, written from the service's public API
documentation (spot "Websocket Market Data" on "/ws", "Websocket Asset and Order"
v1 on "/ws/v1"). Every message the service sends is a binary frame holding the
gzip-compressed JSON text.

Market data ("/ws"):
- {"sub": topic, "id": id} answered {"id": id, "status": "ok", "subbed": topic,
  "ts": ms}, then one update {"ch": topic, "ts": ms, "tick": {...}}; a topic that is
  none of market.<symbol>.kline.<period>, .depth.step<0-5>, .trade.detail, .detail
  or market.tickers answers {"id": id, "status": "error", "err-code":
  "bad-request", "err-msg": "invalid topic <topic>", "ts": ms};
- {"unsub": topic, "id": id} answered {"id": id, "status": "ok", "unsubbed": topic,
  "ts": ms}; {"req": topic, "id": id} answered {"rep": topic, "status": "ok",
  "id": id, "data": [...]};
- the service's heart-beat {"ping": n}, answered by the client {"pong": n} (the
  command "ping" sends one; the fixture notes every pong); a client's own
  {"ping": n} is answered {"pong": n}.

Asset and order v1 ("/ws/v1"):
- {"op": "auth", "AccessKeyId": k, "SignatureMethod": "HmacSHA256",
  "SignatureVersion": "2", "Timestamp": "yyyy-mm-ddThh:mm:ss" (UTC), "Signature": s},
  s the Base64 HMAC-SHA256, under the secret, of
  "GET\\n<host>\\n/ws/v1\\n<the four parameters sorted, values percent-encoded>"
  with <host> the lower-case host the client connected to; answered {"op": "auth",
  "ts": ms, "err-code": 0, "data": {"user-id": 12345678}}, or with "err-code" 2002
  and an "err-msg" when key, time or signature are wrong;
- {"op": "sub", "cid": c, "topic": t} answered {"op": "sub", "cid": c, "topic": t,
  "ts": ms, "err-code": 0} once authenticated, else "err-code" 2001 "unauthorized";
  t is "accounts", "orders.*" or "orders.<symbol>" (else "err-code" 2002 "invalid
  topic"); a subscription is followed by one push {"op": "notify", "topic": t,
  "ts": ms, "data": {...}}; {"op": "unsub", ...} is answered like "sub";
- {"op": "req", "cid": c, "topic": t} answered {"op": "req", "cid": c, "topic": t,
  "ts": ms, "err-code": 0, "data": [...]} for "accounts.list"; "orders.list" needs
  "symbol" and "states", "orders.detail" needs "order-id", else "err-code" 2002
  "invalid parameter"; an unknown topic is "err-code" 2002 "invalid topic";
- the service's heart-beat {"op": "ping", "ts": ms}, which the client answers with
  {"op": "pong", "ts": ms} (the same ts); a connection that does not is closed.

Any other path is refused (404). Control commands besides the kit's:
    {"cmd": "push", "messages": [texts], "conn": id}   each gzip-compressed, binary
    {"cmd": "push_raw", "data_b64": "...", "conn": id}  bytes as they are, binary
    {"cmd": "push_bomb", "bytes": N, "conn": id}        gzip of an update of N bytes
    {"cmd": "ping", "value": n, "conn": id}             {"ping": n}, gzip-compressed
    {"cmd": "op_ping", "ts": n, "conn": id, "wait": s}  the account stream's {"op": "ping",
        "ts": n}; closes the connection (1000 "heartbeat missed") when no pong with
        that ts came within s seconds (default 2) -> {"answered": bool}
    {"cmd": "auths"} -> {"auths": [{"conn", "ok", "host", "signed"}]}
    {"cmd": "pongs"} -> {"pongs": [texts]}

As a program (see ws_fixture.py for the kit's commands):
    huobi_stream_fixture.py [--tls] [--ca-dir D] [--access-key K] [--secret S]
"""
import asyncio
import base64
import gzip
import hashlib
import hmac
import http
import json
import os
import re
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import WsFixture  # noqa: E402

TS = 1700000000000
TOPIC = re.compile(r"^market\.(tickers|[a-z0-9]+\.(kline\.(1min|5min|15min|30min|60min|1day|1mon|1week|1year)"
                   r"|depth\.step[0-5]|trade\.detail|detail))$")
ACCOUNT_TOPIC = re.compile(r"^(accounts|orders\.(\*|[a-z0-9]+))$")
TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$")
PATHS = ("/ws", "/ws/v1")


def gz(document):
    text = document if isinstance(document, str) else json.dumps(document)
    return gzip.compress(text.encode("utf-8"))


def signing_text(host, key, timestamp):
    """The text the service signs: method, host, path and the parameters sorted by
    name, each value percent-encoded as the service's signing rules say."""
    params = {"AccessKeyId": key, "SignatureMethod": "HmacSHA256", "SignatureVersion": "2", "Timestamp": timestamp}
    query = "&".join(f"{k}={urllib.parse.quote(params[k], safe='')}" for k in sorted(params))
    return f"GET\n{host.lower()}\n/ws/v1\n{query}"


def sign(secret, text):
    return base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()


def host_of(conn):
    for name, value in conn["headers"]:
        if name.lower() == "host":
            return value.rsplit(":", 1)[0] if not value.endswith("]") else value
    return ""


class HuobiStreamFixture(WsFixture):
    """The market and account streams, checking the authentication's signature."""

    options = WsFixture.options + (("--access-key", {"default": "fixture-access-key"}),
                                   ("--secret", {"default": "fixture-secret"}))

    def __init__(self, access_key="fixture-access-key", secret="fixture-secret", **kwargs):
        super().__init__(**kwargs)
        self.access_key = access_key
        self.secret = secret
        self._lock = threading.Lock()
        self._auths = []
        self._pongs = []
        self._authenticated = set()  # conn ids; loop thread only
        self._awaiting_pong = {}  # conn id -> (ts, asyncio.Event); loop thread only

    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if path.split("?")[0] not in PATHS:
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    def reset(self):
        super().reset()
        with self._lock:
            self._auths.clear()
            self._pongs.clear()

    def check_auth(self, conn, request):
        host = host_of(conn)
        timestamp = request.get("Timestamp")
        text = signing_text(host, str(request.get("AccessKeyId")), str(timestamp))
        ok = (request.get("AccessKeyId") == self.access_key and request.get("SignatureMethod") == "HmacSHA256"
              and request.get("SignatureVersion") == "2" and isinstance(timestamp, str)
              and TIMESTAMP.match(timestamp) is not None
              and hmac.compare_digest(str(request.get("Signature")), sign(self.secret, text)))
        with self._lock:
            self._auths.append({"conn": conn["id"], "ok": ok, "host": host, "signed": text})
        return ok

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            return
        if "pong" in request or request.get("op") == "pong":
            with self._lock:
                self._pongs.append(message)
            awaiting = self._awaiting_pong.get(conn["id"])
            if awaiting and request.get("op") == "pong" and request.get("ts") == awaiting[0]:
                awaiting[1].set()
            return
        if conn["path"].split("?")[0] == "/ws/v1":
            await self.account(ws, conn, request)
        else:
            await self.market(ws, request)

    async def market(self, ws, request):
        rid = request.get("id")
        if "ping" in request:
            await ws.send(gz({"pong": request["ping"]}))
        elif "sub" in request:
            topic = request["sub"]
            if isinstance(topic, str) and TOPIC.match(topic):
                await ws.send(gz({"id": rid, "status": "ok", "subbed": topic, "ts": TS}))
                await ws.send(gz({"ch": topic, "ts": TS, "tick": {"id": 1, "close": 7962.62, "vol": 1.5}}))
            else:
                await ws.send(gz({"id": rid, "status": "error", "err-code": "bad-request",
                                  "err-msg": f"invalid topic {topic}", "ts": TS}))
        elif "unsub" in request:
            await ws.send(gz({"id": rid, "status": "ok", "unsubbed": request["unsub"], "ts": TS}))
        elif "req" in request:
            await ws.send(gz({"rep": request["req"], "status": "ok", "id": rid, "data": [{"id": 1}]}))
        else:
            await ws.send(gz({"status": "error", "err-code": "bad-request", "err-msg": "invalid request", "ts": TS}))

    async def account(self, ws, conn, request):
        op = request.get("op")
        if op == "auth":
            if self.check_auth(conn, request):
                self._authenticated.add(conn["id"])
                await ws.send(gz({"op": "auth", "ts": TS, "err-code": 0, "data": {"user-id": 12345678}}))
            else:
                self._authenticated.discard(conn["id"])
                await ws.send(gz({"op": "auth", "ts": TS, "err-code": 2002, "err-msg": "invalid signature"}))
        elif op in ("sub", "unsub", "req"):
            topic = request.get("topic")
            answer = {"op": op, "cid": request.get("cid"), "topic": topic, "ts": TS}
            error = self.account_error(conn, op, topic, request)
            if error:
                answer.update({"err-code": error[0], "err-msg": error[1]})
            else:
                answer["err-code"] = 0
                if op == "req":
                    answer["data"] = [{"id": 100009, "type": "spot", "state": "working", "list": []}]
            await ws.send(gz(answer))
            if not error and op == "sub":
                await ws.send(gz({"op": "notify", "topic": topic, "ts": TS,
                                  "data": {"event": "order.match", "list": [{"currency": "usdt", "balance": "1.5"}]}}))

    def account_error(self, conn, op, topic, request):
        """The service's (err-code, err-msg) for an account request, None if it is served."""
        if conn["id"] not in self._authenticated:
            return 2001, "unauthorized"
        if op == "req":
            needs = {"accounts.list": (), "orders.list": ("symbol", "states"), "orders.detail": ("order-id",)}
            if topic not in needs:
                return 2002, "invalid topic"
            if any(not request.get(name) for name in needs[topic]):
                return 2002, "invalid parameter"
            return None
        if not isinstance(topic, str) or not ACCOUNT_TOPIC.match(topic):
            return 2002, "invalid topic"
        return None

    # ---- commands ----
    def _send_bytes(self, payloads, conn):
        async def go():
            sent = 0
            for _, ws in self._targets(conn):
                for p in payloads:
                    await ws.send(p)
                    sent += 1
            return sent

        return {"sent": self._run(go())}

    def cmd_push(self, command):
        return self._send_bytes([gz(m) for m in command.get("messages", [])], command.get("conn"))

    def cmd_push_raw(self, command):
        return self._send_bytes([base64.b64decode(command["data_b64"])], command.get("conn"))

    def cmd_push_bomb(self, command):
        size = int(command["bytes"])
        head, tail = '{"ch":"market.btcusdt.detail","tick":"', '"}'
        text = head + "x" * max(0, size - len(head) - len(tail)) + tail
        return self._send_bytes([gz(text)], command.get("conn"))

    def cmd_ping(self, command):
        return self._send_bytes([gz({"ping": command.get("value", TS)})], command.get("conn"))

    def cmd_op_ping(self, command):
        ts, wait = command.get("ts", TS), float(command.get("wait", 2))

        async def go():
            answered = True
            for i, ws in self._targets(command.get("conn")):
                event = asyncio.Event()
                self._awaiting_pong[i] = (ts, event)
                try:
                    await ws.send(gz({"op": "ping", "ts": ts}))
                    await asyncio.wait_for(event.wait(), wait)
                except asyncio.TimeoutError:
                    answered = False
                    await ws.close(1000, "heartbeat missed")
                finally:
                    self._awaiting_pong.pop(i, None)
            return answered

        return {"answered": self._run(go())}

    def cmd_auths(self, command):
        with self._lock:
            return {"auths": list(self._auths)}

    def cmd_pongs(self, command):
        with self._lock:
            return {"pongs": list(self._pongs)}


if __name__ == "__main__":
    HuobiStreamFixture.main()
