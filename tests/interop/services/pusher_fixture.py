#!/usr/bin/python3
"""A Pusher channels service on 127.0.0.1 for one application, written from the
service's public protocol description (protocol version 7) and its HTTP API
reference: the WebSocket side and the signed REST side in one process, sharing the
channels, so that an event triggered over REST reaches the subscribed sockets.

WebSocket (the WsFixture base: wss://localhost:<port>, recorded as there):
  /app/<key>?protocol=7...   an unknown key gets pusher:error 4001 and close 4001, a
                             protocol other than 5-7 pusher:error 4007 and close 4007;
                             otherwise pusher:connection_established with a socket id
                             "<conn>.<n>" and the activity timeout.
  pusher:ping                answered with pusher:pong
  pusher:subscribe           public and cache channels at once; private and presence
                             channels only with auth = key ":" HMAC-SHA256(secret,
                             socket_id ":" channel [":" channel_data]) in hex, else
                             pusher:error (code null); presence channel_data must be
                             JSON with "user_id". Success:
                             pusher_internal:subscription_succeeded (presence: the
                             members as {"presence": {"ids", "hash", "count"}}), and
                             pusher_internal:member_added to the other members; a cache
                             channel then sends its last event or pusher:cache_miss.
  pusher:unsubscribe         leaves; presence: pusher_internal:member_removed to the rest
  client-<name>              on a private or presence channel the sender joined: to
                             the other subscribers (with "user_id" on presence
                             channels); elsewhere pusher:error (code null)
  anything else              the base's script rules
Leaving members (a closed socket) are announced like an unsubscribe.

REST (https://localhost:<rest_port>, recorded as the RestFixture does):
  every /apps/<app_id>/... request must carry auth_key, auth_timestamp (within 600 s
  of the fixture's clock), auth_version 1.0, body_md5 for a body, and auth_signature =
  hex HMAC-SHA256(secret, METHOD "\\n" path "\\n" the other parameters sorted by name);
  else 401 with the text the service sends.
  POST /apps/<id>/events           {"name", "data" (a string), "channels" | "channel",
                                    "socket_id"?} -> {} and the event on each channel
  GET  /apps/<id>/channels         {"channels": {name: {}}} (filter_by_prefix)
  GET  /apps/<id>/channels/<name>  {"occupied": bool, "subscription_count"?}
  GET  /apps/<id>/channels/<presence-name>/users   {"users": [{"id": ...}]}
One-shot answers set with the "answer" command ("rest_answer" here) come first.

As a program: pusher_fixture.py [--tls] [--ca-dir D] [--app-id I] [--key K]
[--secret S] [--activity-timeout N]; the info line adds "rest_port". Commands: the
WsFixture's, and
    {"cmd": "rest_requests", "wait": N, "timeout": 5, "clear": false} -> {"requests": [...]}
    {"cmd": "rest_answer", ...}     the RestFixture's "answer"
    {"cmd": "clock", "seconds": S}  the REST clock (null: the real time)
    {"cmd": "greeting", "activity_timeout": N}  the greeting's timeout (null: none)
    {"cmd": "channels"}             -> {"channels": {name: [socket ids]}}
    {"cmd": "close_after_greeting", "code": C}  every new connection is closed with C
                                    right after its greeting (null: none), as a cluster
                                    that keeps asking for a reconnect does
"""
import asyncio
import hashlib
import hmac
import json
import os
import re
import sys
import threading
import time
import urllib.parse

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rest_fixture import Answer, RestFixture  # noqa: E402
from ws_fixture import WsFixture  # noqa: E402

CHANNEL_NAME = re.compile(r"^[A-Za-z0-9_\-=@,.;]{1,200}$")
TIMESTAMP_WINDOW_S = 600


def sign(secret, text):
    return hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def message(event, data, channel=None, **extra):
    m = {"event": event}
    if channel is not None:
        m["channel"] = channel
    m["data"] = data
    m.update(extra)
    return json.dumps(m)


def error(text, code=None):
    return message("pusher:error", {"message": text, "code": code})


class PusherRestFixture(RestFixture):
    """The HTTP API of the service; the channels belong to the WebSocket side."""

    def __init__(self, service, tls=False, ca_dir=None):
        super().__init__(tls=tls, ca_dir=ca_dir)
        self.service = service

    def answer_for(self, request):
        with self._lock:
            for key in ((request["method"], request["path"]), ("*", request["path"])):
                if self._once.get(key):
                    return self._once[key].popleft()
        return self.service.rest(request)


class PusherFixture(WsFixture):
    options = WsFixture.options + (
        ("--app-id", {"default": "4711"}),
        ("--key", {"default": "app-key"}),
        ("--secret", {"default": "app-secret"}),
        ("--activity-timeout", {"type": int, "default": 120}),
    )

    def __init__(self, tls=False, ca_dir=None, deflate=False, ping_interval=None, app_id="4711", key="app-key",
                 secret="app-secret", activity_timeout=120):
        super().__init__(tls=tls, ca_dir=ca_dir, deflate=deflate, ping_interval=ping_interval)
        self.app_id, self.key, self.secret = app_id, key, secret
        self.activity_timeout = self._activity_timeout = activity_timeout
        self.clock = None
        self.close_after_greeting = None
        self.rest_fixture = PusherRestFixture(self, tls=tls, ca_dir=ca_dir)
        self._state_lock = threading.Lock()
        self._peers = {}     # conn id -> {"ws", "socket_id", "channels": {name: member or None}}
        self._cache = {}     # cache channel -> last event text
        self._socket_ids = 0

    # ---- life ----
    def start(self):
        super().start()
        self.rest_fixture.start()
        return self

    def stop(self):
        self.rest_fixture.stop()
        super().stop()

    def info(self):
        return dict(super().info(), rest_port=self.rest_fixture.port)

    def reset(self):
        super().reset()
        self.rest_fixture.reset()
        self.clock = None
        self.activity_timeout = self._activity_timeout
        self.close_after_greeting = None

    # ---- WebSocket side (on the loop) ----
    async def _handler(self, ws, path=None):
        try:
            await super()._handler(ws, path)
        finally:
            await self._leave_all(ws)

    async def on_open(self, ws, conn):
        split = urllib.parse.urlsplit(ws.path)
        query = dict(urllib.parse.parse_qsl(split.query))
        key = split.path[len("/app/"):] if split.path.startswith("/app/") else None
        if key != self.key:
            await ws.send(error(f"App key {key} not in this cluster. Did you forget to specify the cluster?", 4001))
            await ws.close(4001, "Application does not exist")
            return
        if query.get("protocol") not in ("5", "6", "7"):
            await ws.send(error("Unsupported protocol version", 4007))
            await ws.close(4007, "Unsupported protocol version")
            return
        with self._state_lock:
            self._socket_ids += 1
            socket_id = f"{conn['id']}.{1000 + self._socket_ids}"
            self._peers[conn["id"]] = {"ws": ws, "socket_id": socket_id, "channels": {}}
            greeting = {"socket_id": socket_id}
            if self.activity_timeout is not None:
                greeting["activity_timeout"] = self.activity_timeout
        await ws.send(message("pusher:connection_established", json.dumps(greeting)))
        if self.close_after_greeting is not None:
            await ws.close(int(self.close_after_greeting), "Reconnect now")
            return
        await super().on_open(ws, conn)

    async def on_message(self, ws, conn, text):
        try:
            document = json.loads(text) if isinstance(text, str) else None
        except ValueError:
            document = None
        peer = self._peers.get(conn["id"])
        event = document.get("event") if isinstance(document, dict) else None
        if peer is None or not isinstance(event, str):
            return await super().on_message(ws, conn, text)
        if event == "pusher:ping":
            return await ws.send(message("pusher:pong", {}))
        if event == "pusher:subscribe":
            return await self._subscribe(ws, conn["id"], peer, document.get("data"))
        if event == "pusher:unsubscribe":
            data = document.get("data")
            return await self._leave(conn["id"], data.get("channel") if isinstance(data, dict) else None)
        if event.startswith("client-"):
            return await self._client_event(ws, conn["id"], peer, document)
        await super().on_message(ws, conn, text)

    async def _subscribe(self, ws, conn_id, peer, data):
        channel = data.get("channel") if isinstance(data, dict) else None
        if not isinstance(channel, str) or not CHANNEL_NAME.match(channel):
            return await ws.send(error(f"Invalid channel name {channel!r}"))
        member = None
        if channel.startswith(("private-", "presence-")):
            presence = channel.startswith("presence-")
            channel_data = data.get("channel_data") if presence else None
            if presence and not isinstance(channel_data, str):
                return await ws.send(error("Presence channel subscriptions need channel_data"))
            signed = f"{peer['socket_id']}:{channel}" + (f":{channel_data}" if channel_data else "")
            expected = f"{self.key}:{sign(self.secret, signed)}"
            if not hmac.compare_digest(str(data.get("auth", "")).encode(), expected.encode()):
                return await ws.send(error(f"Invalid signature: Expected HMAC SHA256 hex digest of {signed}, "
                                           f"but got {data.get('auth', '')}"))
            if presence:
                try:
                    member = json.loads(channel_data)
                    member = {"user_id": str(member["user_id"]), "user_info": member.get("user_info")}
                except (ValueError, KeyError, TypeError):
                    return await ws.send(error("channel_data must be JSON with a user_id"))
        with self._state_lock:
            others = self._members(channel, exclude=conn_id)
            peer["channels"][channel] = member
            members = self._members(channel)
            cached = self._cache.get(channel)
        if member is not None:
            ids = sorted({m["user_id"] for m in members.values()})
            hash_ = {m["user_id"]: m["user_info"] for m in members.values()}
            body = json.dumps({"presence": {"ids": ids, "hash": hash_, "count": len(ids)}})
        else:
            body = "{}"
        await ws.send(message("pusher_internal:subscription_succeeded", body, channel))
        if member is not None and member["user_id"] not in {m["user_id"] for m in others.values()}:
            added = message("pusher_internal:member_added", json.dumps(member), channel)
            await self._send_to(channel, added, exclude=conn_id)
        if "cache-" in channel:
            await ws.send(cached if cached else json.dumps({"event": "pusher:cache_miss", "channel": channel}))

    def _members(self, channel, exclude=None):
        """conn id -> member (None on channels without members) of the channel's subscribers."""
        return {i: p["channels"][channel] for i, p in self._peers.items() if channel in p["channels"] and i != exclude}

    async def _leave(self, conn_id, channel):
        with self._state_lock:
            peer = self._peers.get(conn_id)
            if not peer or channel not in peer["channels"]:
                return
            member = peer["channels"].pop(channel)
            still = member is not None and any(m and m["user_id"] == member["user_id"]
                                               for m in self._members(channel).values())
        if member is not None and not still:
            await self._send_to(channel, message("pusher_internal:member_removed",
                                                 json.dumps({"user_id": member["user_id"]}), channel))

    async def _leave_all(self, ws):
        with self._state_lock:
            conn_id = next((i for i, p in self._peers.items() if p["ws"] is ws), None)
            channels = list(self._peers[conn_id]["channels"]) if conn_id is not None else []
        for channel in channels:
            await self._leave(conn_id, channel)
        with self._state_lock:
            self._peers.pop(conn_id, None)

    async def _client_event(self, ws, conn_id, peer, document):
        channel = document.get("channel")
        if not isinstance(channel, str) or not channel.startswith(("private-", "presence-")):
            return await ws.send(error("Client event rejected - only supported on private and presence channels"))
        if channel not in peer["channels"]:
            return await ws.send(error(f"Client event rejected - not subscribed to {channel}"))
        member = peer["channels"][channel]
        extra = {"user_id": member["user_id"]} if member else {}
        await self._send_to(channel, message(document["event"], document.get("data"), channel, **extra),
                            exclude=conn_id)

    async def _send_to(self, channel, text, exclude=None):
        with self._state_lock:
            targets = [p["ws"] for i, p in self._peers.items() if channel in p["channels"] and i != exclude]
        for target in targets:
            try:
                await target.send(text)
            except websockets.ConnectionClosed:
                pass

    # ---- REST side (in the HTTP server's threads) ----
    def now(self):
        return self.clock if self.clock is not None else int(time.time())

    def rest(self, request):
        prefix = f"/apps/{self.app_id}/"
        if not request["path"].startswith(prefix):
            return Answer(404, "Unknown app", content_type="text/plain")
        refused = self._check_signature(request)
        if refused:
            return Answer(401, refused, content_type="text/plain")
        params = dict(urllib.parse.parse_qsl(request["query"], keep_blank_values=True))
        path = request["path"][len(prefix):]
        if request["method"] == "POST" and path == "events":
            return self._trigger(request, params)
        if request["method"] == "GET" and path == "channels":
            with self._state_lock:
                names = {c for p in self._peers.values() for c in p["channels"]}
            prefix_filter = params.get("filter_by_prefix", "")
            return Answer(200, json.dumps({"channels": {n: {} for n in sorted(names) if n.startswith(prefix_filter)}}))
        parts = path.split("/")
        if request["method"] == "GET" and len(parts) == 2 and parts[0] == "channels":
            with self._state_lock:
                count = len(self._members(parts[1]))
            answer = {"occupied": count > 0}
            if "subscription_count" in params.get("info", ""):
                answer["subscription_count"] = count
            return Answer(200, json.dumps(answer))
        if request["method"] == "GET" and len(parts) == 3 and parts[0] == "channels" and parts[2] == "users":
            if not parts[1].startswith("presence-"):
                return Answer(400, "Invalid presence channel", content_type="text/plain")
            with self._state_lock:
                ids = sorted({m["user_id"] for m in self._members(parts[1]).values() if m})
            return Answer(200, json.dumps({"users": [{"id": i} for i in ids]}))
        return Answer(404, "Not found", content_type="text/plain")

    def _check_signature(self, request):
        """The service's refusal text, or None for a well signed request."""
        pairs = urllib.parse.parse_qsl(request["query"], keep_blank_values=True)
        params = dict(pairs)
        for name in ("auth_key", "auth_timestamp", "auth_version", "auth_signature"):
            if name not in params:
                return f"Missing parameter: {name}"
        if params["auth_key"] != self.key:
            return "Unknown auth_key"
        if params["auth_version"] != "1.0":
            return "Unsupported auth_version"
        try:
            stamp = int(params["auth_timestamp"])
        except ValueError:
            return "Invalid auth_timestamp"
        if abs(stamp - self.now()) > TIMESTAMP_WINDOW_S:
            return (f"Timestamp expired: Given timestamp ({stamp}) not within {TIMESTAMP_WINDOW_S}s of server time "
                    f"({self.now()})")
        if request["body"]:
            if params.get("body_md5") != hashlib.md5(request["body"]).hexdigest():
                return "The md5 of the body does not match body_md5"
        elif "body_md5" in params:
            return "body_md5 given without a body"
        signed = "&".join(f"{k}={v}" for k, v in sorted((k.lower(), v) for k, v in pairs if k != "auth_signature"))
        text = f"{request['method']}\n{request['path']}\n{signed}"
        expected = sign(self.secret, text)
        if not hmac.compare_digest(expected.encode(), params["auth_signature"].encode()):
            return (f"Invalid signature: you should have sent HmacSHA256Hex({json.dumps(text)}, your_secret_key), "
                    f"but you sent \"{params['auth_signature']}\"")
        return None

    def _trigger(self, request, params):
        try:
            body = json.loads(request["body"])
        except ValueError:
            return Answer(400, "Invalid JSON body", content_type="text/plain")
        channels = body.get("channels") if isinstance(body, dict) else None
        if channels is None and isinstance(body, dict) and "channel" in body:
            channels = [body["channel"]]
        if (not isinstance(body, dict) or not isinstance(body.get("name"), str) or not isinstance(body.get("data"), str)
                or not isinstance(channels, list) or not channels
                or not all(isinstance(c, str) and CHANNEL_NAME.match(c) for c in channels)):
            return Answer(400, "Expected name, data (a string) and channels", content_type="text/plain")
        exclude_socket = body.get("socket_id")
        for channel in channels:
            text = message(body["name"], body["data"], channel)
            if "cache-" in channel:
                with self._state_lock:
                    self._cache[channel] = text
            with self._state_lock:
                exclude = next((i for i, p in self._peers.items() if p["socket_id"] == exclude_socket), None)
            self._run(self._send_to(channel, text, exclude=exclude))
        return Answer(200, "{}")

    # ---- control commands ----
    def cmd_rest_requests(self, command):
        return self.rest_fixture.cmd_requests(command)

    def cmd_rest_answer(self, command):
        return self.rest_fixture.cmd_answer(command)

    def cmd_clock(self, command):
        seconds = command.get("seconds")
        self.clock = None if seconds is None else int(seconds)
        return {}

    def cmd_greeting(self, command):
        self.activity_timeout = command.get("activity_timeout")
        return {}

    def cmd_close_after_greeting(self, command):
        self.close_after_greeting = command.get("code")
        return {}

    def cmd_channels(self, command):
        with self._state_lock:
            channels = {}
            for p in self._peers.values():
                for c in p["channels"]:
                    channels.setdefault(c, []).append(p["socket_id"])
        return {"channels": channels}


if __name__ == "__main__":
    PusherFixture.main()
