#!/usr/bin/python3
"""The Coinbase exchange market-data feed on 127.0.0.1, written from its public
documentation (docs.cdp.coinbase.com, Exchange WebSocket: "Overview",
"Authentication", "Channels").

- {"type": "subscribe"|"unsubscribe", "channels": [...], "product_ids": [...]}; a
  channel is a name or {"name": ..., "product_ids": [...]}. The answer is the
  connection's subscriptions {"type": "subscriptions", "channels": [{"name": ...,
  "product_ids": [...]}, ...]}; a new heartbeat, ticker or status subscription gets
  one message of its channel right away.
- A signed subscription carries "signature", "key", "passphrase" and "timestamp":
  signature = Base64(HMAC-SHA256(key: the Base64-decoded secret, message: timestamp
  + "GET/users/self/verify")), the timestamp Unix seconds within 30 s of the
  fixture's clock. The user channel needs one; a missing or wrong signature is
  refused with {"type": "error", "message": "Authentication Failed", "reason": ...}.
- A request that is not JSON, or of another type: {"type": "error", "message":
  "Failed to subscribe", "reason": ...}.

As a program (see ws_fixture.py for the kit's commands):
    coinbase_stream_fixture.py [--tls] [--ca-dir D] [--api-key K] [--api-secret S] [--passphrase P]
"""
import base64
import hashlib
import hmac
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import WsFixture  # noqa: E402

CHANNELS = {"heartbeat", "status", "ticker", "level2", "matches", "full", "user"}
TIME = "2024-01-01T00:00:00.000000Z"


def dumps(value):
    return json.dumps(value, separators=(",", ":"))


def first_message(name, product):
    if name == "heartbeat":
        return {"type": "heartbeat", "sequence": 90, "last_trade_id": 20, "product_id": product, "time": TIME}
    if name == "ticker":
        return {"type": "ticker", "sequence": 37475248783, "product_id": product, "price": "1285.22",
                "best_bid": "1285.04", "best_ask": "1285.27", "side": "buy", "time": TIME, "trade_id": 1,
                "last_size": "0.00063"}
    if name == "status":
        return {"type": "status", "products": [{"id": "BTC-USD", "status": "online"}], "currencies": []}
    return None


class CoinbaseStreamFixture(WsFixture):
    options = WsFixture.options + (("--api-key", {"default": "fixture-api-key"}),
                                   ("--api-secret", {"default": base64.b64encode(b"fixture-secret").decode()}),
                                   ("--passphrase", {"default": "fixture-passphrase"}))

    def __init__(self, api_key="fixture-api-key", api_secret=base64.b64encode(b"fixture-secret").decode(),
                 passphrase="fixture-passphrase", **kwargs):
        super().__init__(**kwargs)
        self.api_key = api_key
        self.api_secret = api_secret
        self.passphrase = passphrase
        self._subs = {}  # conn id -> {channel: [products]}; loop thread only

    async def on_open(self, ws, conn):
        self._subs[conn["id"]] = {}

    def check_auth(self, request):
        if "signature" not in request:
            return "user channel requires authentication"
        if request.get("key") != self.api_key:
            return "invalid key"
        if request.get("passphrase") != self.passphrase:
            return "invalid passphrase"
        timestamp = request.get("timestamp")
        try:
            when = float(timestamp)
        except (TypeError, ValueError):
            return "invalid timestamp"
        if abs(time.time() - when) > 30:
            return "request timestamp expired"
        expected = base64.b64encode(hmac.new(base64.b64decode(self.api_secret),
                                             (str(timestamp) + "GET/users/self/verify").encode(),
                                             hashlib.sha256).digest()).decode()
        if not hmac.compare_digest(str(request.get("signature")), expected):
            return "invalid signature"
        return ""

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        if not isinstance(request, dict) or request.get("type") not in ("subscribe", "unsubscribe"):
            await ws.send(dumps({"type": "error", "message": "Failed to subscribe",
                                 "reason": "Type has to be either subscribe or unsubscribe"}))
            return
        wanted = []
        for channel in request.get("channels") or []:
            if isinstance(channel, str):
                wanted.append((channel, list(request.get("product_ids") or [])))
            elif isinstance(channel, dict):
                wanted.append((channel.get("name"), list(channel.get("product_ids") or [])))
        unknown = [name for name, _ in wanted if name not in CHANNELS]
        if unknown:
            await ws.send(dumps({"type": "error", "message": "Failed to subscribe",
                                 "reason": f"{unknown[0]} is not a valid channel"}))
            return
        subs = self._subs[conn["id"]]
        if request["type"] == "subscribe":
            if any(name == "user" for name, _ in wanted):
                refused = self.check_auth(request)
                if refused:
                    await ws.send(dumps({"type": "error", "message": "Authentication Failed", "reason": refused}))
                    return
            fresh = []
            for name, products in wanted:
                known = subs.setdefault(name, [])
                if not known and name not in fresh:
                    fresh.append((name, products[0] if products else ""))
                known += [p for p in products if p not in known]
        else:
            fresh = []
            for name, products in wanted:
                left = [p for p in subs.get(name, []) if p not in products]
                if left and products:
                    subs[name] = left
                else:
                    subs.pop(name, None)
        await ws.send(dumps({"type": "subscriptions",
                             "channels": [{"name": n, "product_ids": p} for n, p in subs.items()]}))
        for name, product in fresh:
            first = first_message(name, product)
            if first:
                await ws.send(dumps(first))


if __name__ == "__main__":
    CoinbaseStreamFixture.main()
