#!/usr/bin/python3
"""The Bitfinex version 2 WebSocket stream on 127.0.0.1 ("/ws/2"), written from the
service's public documentation (docs.bitfinex.com: "General", "Public Channels",
"Authenticated Channels", "Ping/Pong", "Configuration", "Info Messages").

- On connect: {"event": "info", "version": 2, "serverId": ..., "platform": {"status": 1}}.
- {"event": "ping", "cid": n} answered {"event": "pong", "ts": <ms>, "cid": n}.
- {"event": "conf", "flags": f} answered {"event": "conf", "status": "OK", "flags": f}.
- {"event": "subscribe", "channel": c, ...}: ticker and trades want "symbol"
  ("tBTCUSD", "fUSD"); book wants "symbol", "prec" (P0-P4, R0) and, when given,
  "freq" (F0, F1) and "len" (the strings "1", "25", "100", "250"); candles want
  "key" ("trade:1m:tBTCUSD"). Answered {"event": "subscribed", "channel": c,
  "chanId": id, "symbol": ..., "pair": ...} (funding symbols "currency"; book also
  "prec", "freq", "len"; candles "key"), then one snapshot [id, [...]]. A missing or
  invalid member: {"event": "error", "msg": ..., "code": 10300}; a second subscription
  to the same thing: code 10301; an unknown channel: code 10302.
- {"event": "unsubscribe", "chanId": id}: {"event": "unsubscribed", "status": "OK",
  "chanId": id}, or {"event": "error", "msg": "Not subscribed", "code": 10401}.
- {"event": "auth", "apiKey", "authSig", "authNonce", "authPayload"}: authSig the hex
  HMAC-SHA384 of authPayload under the secret, authPayload "AUTH" + authNonce. Good:
  {"event": "auth", "status": "OK", "chanId": 0, "userId": 1, ...}; bad: {"event":
  "auth", "status": "FAILED", "chanId": 0, "code": 10100, "msg": "apikey: invalid"}.
  {"event": "unauth"}: {"event": "unauth", "status": "OK", "chanId": 0}.
- {"event": "pong", ...} (a client's answer to a ping the test pushed): no answer.
- Any other event: {"event": "error", "msg": "Unknown event", "code": 10000}.
- Info codes (20051 restart, 20060/20061 maintenance) and channel updates
  ([id, [...]], [id, "hb"]) are pushed by the test (the kit's "send", or its
  "script" on_connect, sent after the welcome).

As a program (see ws_fixture.py for the kit's commands):
    bitfinex_stream_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S]
"""
import hashlib
import hmac
import http
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import WsFixture  # noqa: E402

PRECISIONS = {"P0", "P1", "P2", "P3", "P4", "R0"}
FREQUENCIES = {"F0", "F1"}
LENGTHS = {"1", "25", "100", "250"}
SNAPSHOTS = {
    "ticker": [7616.5, 31.89055171, 7617.5, 43.358958, -550.8, -0.0674, 7617.1, 8314.71200815, 8257.8, 7500],
    "trades": [[17598, 1518796800000, 0.1, 7500.1]],
    "book": [[7616.5, 1, 0.5], [7617.5, 1, -0.25]],
    "candles": [[1518796800000, 7500, 7510, 7520, 7490, 12.5]],
}


def dumps(value):
    return json.dumps(value, separators=(",", ":"))


def error(msg, code, **extra):
    return dumps(dict({"event": "error", "msg": msg, "code": code}, **extra))


class BitfinexStreamFixture(WsFixture):
    options = WsFixture.options + (("--api-key", {"default": "fixture-api-key"}),
                                   ("--api-secret", {"default": "fixture-api-secret"}))

    def __init__(self, api_key="fixture-api-key", api_secret="fixture-api-secret", **kwargs):
        super().__init__(**kwargs)
        self.api_key = api_key
        self.api_secret = api_secret
        self._channels = {}  # conn id -> {chanId: subscription key}; loop thread only
        self._next_chan = 0

    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if path.split("?")[0].rstrip("/") != "/ws/2":
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    async def on_open(self, ws, conn):
        self._channels[conn["id"]] = {}
        await ws.send(dumps({"event": "info", "version": 2, "serverId": "fixture-%d" % conn["id"],
                             "platform": {"status": 1}}))
        # Then what the test scripted for every connect (a restart request, say).
        await super().on_open(ws, conn)

    def subscription(self, request):
        """(answer members, key) of a valid subscription, or an error text."""
        channel = request.get("channel")
        if channel in ("ticker", "trades", "book"):
            symbol = request.get("symbol")
            if not isinstance(symbol, str) or len(symbol) < 2 or symbol[0] not in "tf":
                return error("symbol: invalid", 10300, channel=channel)
            answer = {"symbol": symbol}
            if symbol[0] == "t":
                answer["pair"] = symbol[1:]
            else:
                answer["currency"] = symbol[1:]
            if channel == "book":
                prec = request.get("prec", "P0")
                freq = request.get("freq", "F0")
                length = request.get("len", "25")
                if prec not in PRECISIONS or freq not in FREQUENCIES or length not in LENGTHS:
                    return error("book: invalid prec, freq or len", 10300, channel=channel)
                answer.update(prec=prec, freq=freq, len=length)
            return answer, (channel, symbol, answer.get("prec"))
        if channel == "candles":
            key = request.get("key")
            if not isinstance(key, str) or key.count(":") < 2:
                return error("key: invalid", 10300, channel=channel)
            return {"key": key}, (channel, key)
        return error("channel: unknown", 10302, channel=channel)

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            await ws.send(error("Unknown event", 10000))
            return
        event = request.get("event")
        channels = self._channels[conn["id"]]
        if event == "ping":
            await ws.send(dumps({"event": "pong", "ts": int(time.time() * 1000), "cid": request.get("cid")}))
        elif event == "conf":
            await ws.send(dumps({"event": "conf", "status": "OK", "flags": request.get("flags")}))
        elif event == "subscribe":
            result = self.subscription(request)
            if isinstance(result, str):
                await ws.send(result)
                return
            answer, key = result
            if key in channels.values():
                await ws.send(error("subscribe: dup", 10301, channel=request.get("channel")))
                return
            self._next_chan += 1
            chan_id = self._next_chan
            channels[chan_id] = key
            await ws.send(dumps(dict({"event": "subscribed", "channel": request["channel"], "chanId": chan_id},
                                     **answer)))
            await ws.send(dumps([chan_id, SNAPSHOTS[request["channel"]]]))
        elif event == "unsubscribe":
            chan_id = request.get("chanId")
            if chan_id in channels:
                del channels[chan_id]
                await ws.send(dumps({"event": "unsubscribed", "status": "OK", "chanId": chan_id}))
            else:
                await ws.send(error("Not subscribed", 10401))
        elif event == "auth":
            payload = request.get("authPayload")
            good = (request.get("apiKey") == self.api_key and isinstance(payload, str)
                    and payload == "AUTH" + str(request.get("authNonce"))
                    and hmac.compare_digest(str(request.get("authSig")),
                                            hmac.new(self.api_secret.encode(), payload.encode(),
                                                     hashlib.sha384).hexdigest()))
            if good:
                await ws.send(dumps({"event": "auth", "status": "OK", "chanId": 0, "userId": 1,
                                     "auth_id": "fixture-auth", "caps": {"orders": {"read": 1, "write": 0}}}))
            else:
                await ws.send(dumps({"event": "auth", "status": "FAILED", "chanId": 0, "code": 10100,
                                     "msg": "apikey: invalid"}))
        elif event == "unauth":
            await ws.send(dumps({"event": "unauth", "status": "OK", "chanId": 0}))
        elif event == "pong":
            pass  # the answer to a ping the test pushed
        else:
            await ws.send(error("Unknown event", 10000))


if __name__ == "__main__":
    BitfinexStreamFixture.main()
