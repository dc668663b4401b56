#!/usr/bin/python3
"""The Kraken streams on 127.0.0.1, written from Kraken's public documentation
(docs.kraken.com: the spot WebSockets API version 1 and the Derivatives WebSocket
API): a connection to "/ws/v1" speaks the futures feed protocol, any other path the
spot protocol.

Spot: a systemStatus on connect; ping -> pong (reqid echoed); subscribe and
unsubscribe for the public channels (ticker, ohlc, trade, book, spread, "*") per pair,
answered by subscriptionStatus (reqid echoed; "error" with errorMessage for an
unknown pair, name, depth or interval), followed by a data array for a new
subscription; the private channels (ownTrades, openOrders) and addOrder / cancelOrder
need the token of the REST GetWebSocketsToken example (kraken_fixture.WS_TOKEN);
addOrder wants price and volume as decimal texts and reqid, when given, as a
number. A text that is not JSON gets {"event": "error", "errorMessage": "Malformed
request"}.

Futures: {"event": "info", "version": 1} on connect; challenge (a known api_key) ->
{"event": "challenge", "message": <uuid>}; subscribe and unsubscribe for the public
feeds (ticker, ticker_lite, trade, book with product_ids; heartbeat) -> subscribed /
unsubscribed; the private feeds need api_key, the challenge this connection was given
as original_challenge, and signed_challenge = Base64(HMAC-SHA512(key: decoded
secret, message: SHA-256(challenge))), else {"event": "alert", "message": "Failed to
subscribe to authenticated feed"}. At start the fixture signs the documentation's
challenge example and refuses to run when its result differs.

Commands besides the base's:
    {"cmd": "keys", "keys": {"<api key>": "<Base64 secret>"}}   futures keys
"""
import json
import os
import sys
import threading
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kraken_fixture import WS_TOKEN, order_error, sign_challenge  # noqa: E402
from ws_fixture import WsFixture, matches  # noqa: E402

# The published example (docs.kraken.com, Derivatives WebSocket, Sign challenge).
DOC_CHALLENGE = "c100b894-1729-464d-ace1-52dbce11db42"
DOC_CHALLENGE_SECRET = "7zxMEF5p/Z8l2p2U7Ghv6x14Af+Fx+92tPgUdVQ748FOIrEoT9bgT+bTRfXc5pz8na+hL/QdrCVG7bh9KpT0eMTm"
DOC_SIGNED_CHALLENGE = "4JEpF3ix66GA2B+ooK128Ift4XQVtc137N9yeg4Kqsn9PI0Kpzbysl9M1IeCEdjg0zl00wkVqcsnG4bmnlMb3A=="

if sign_challenge(DOC_CHALLENGE, DOC_CHALLENGE_SECRET) != DOC_SIGNED_CHALLENGE:
    raise SystemExit("the challenge signature does not reproduce the documentation's example")

SPOT_PAIRS = ("XBT/USD", "XBT/EUR", "ETH/USD")
SPOT_PUBLIC = ("ticker", "ohlc", "trade", "book", "spread", "*")
SPOT_PRIVATE = ("ownTrades", "openOrders")
BOOK_DEPTHS = (10, 25, 100, 500, 1000)
OHLC_INTERVALS = (1, 5, 15, 30, 60, 240, 1440, 10080, 21600)

FUTURES_PUBLIC = ("ticker", "ticker_lite", "trade", "book")
FUTURES_PRIVATE = ("open_orders_verbose", "open_positions", "account_log", "fills", "open_orders",
                   "account_balances_and_margins", "notifications_auth")

SYSTEM_STATUS = {"connectionID": 8628615390848610000, "event": "systemStatus", "status": "online",
                 "version": "1.9.0"}


def is_decimal(value):
    if not isinstance(value, str) or not value:
        return False
    try:
        float(value)
    except ValueError:
        return False
    return all(c in "0123456789.-" for c in value)


class KrakenWsFixture(WsFixture):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self._keys = {}
        self._keys_lock = threading.Lock()
        self._channels = 0

    def cmd_keys(self, command):
        with self._keys_lock:
            self._keys.update(command.get("keys", {}))
        return {}

    def reset(self):
        super().reset()
        self._channels = 0

    def secret_of(self, key):
        with self._keys_lock:
            return self._keys.get(key)

    @staticmethod
    def futures(conn):
        return conn["path"].split("?")[0] == "/ws/v1"

    async def on_open(self, ws, conn):
        if self.futures(conn):
            await ws.send(json.dumps({"event": "info", "version": 1}))
        else:
            await ws.send(json.dumps(SYSTEM_STATUS))
        await super().on_open(ws, conn)

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        # The script's rules (set by a test) answer first.
        with self._script_lock:
            ruled = any(matches(r, message, request) for r in self._rules)
        if ruled:
            return await super().on_message(ws, conn, message)
        replies = (self.futures_replies(conn, request) if self.futures(conn) else self.spot_replies(request))
        for reply in replies:
            await ws.send(reply if isinstance(reply, str) else json.dumps(reply))

    # ---- spot ----
    def spot_replies(self, request):
        if not isinstance(request, dict):
            return [{"event": "error", "errorMessage": "Malformed request"}]
        event = request.get("event")
        reqid = {"reqid": request["reqid"]} if "reqid" in request else {}
        if "reqid" in request and not isinstance(request["reqid"], int):
            return [{"event": "error", "errorMessage": "Malformed request", **reqid}]
        if event == "ping":
            return [{"event": "pong", **reqid}]
        if event in ("subscribe", "unsubscribe"):
            return self.spot_subscription(request, event, reqid)
        if event == "addOrder":
            return [self.spot_add_order(request, reqid)]
        if event == "cancelOrder":
            if request.get("token") != WS_TOKEN:
                return [{"event": "cancelOrderStatus", "status": "error", "errorMessage": "EAPI:Invalid key",
                         **reqid}]
            if not isinstance(request.get("txid"), list) or not request["txid"]:
                return [{"event": "cancelOrderStatus", "status": "error",
                         "errorMessage": "EGeneral:Invalid arguments", **reqid}]
            return [{"event": "cancelOrderStatus", "status": "ok", **reqid}]
        return [{"event": "error", "errorMessage": "Unsupported event", **reqid}]

    def spot_subscription(self, request, event, reqid):
        done = "subscribed" if event == "subscribe" else "unsubscribed"
        if "channelID" in request and event == "unsubscribe":
            return [{"channelID": request["channelID"], "event": "subscriptionStatus", "status": done, **reqid}]
        subscription = request.get("subscription")
        if not isinstance(subscription, dict):
            return [{"event": "subscriptionStatus", "status": "error", "errorMessage": "Subscription field must be "
                     "an object", **reqid}]
        name = subscription.get("name")
        status = {"event": "subscriptionStatus", "subscription": subscription, **reqid}
        if name in SPOT_PRIVATE:
            if subscription.get("token") != WS_TOKEN:
                return [dict(status, status="error", errorMessage="EGeneral:Invalid arguments:token")]
            shown = {k: v for k, v in subscription.items() if k != "token"}
            replies = [dict(status, subscription=shown, channelName=name, status=done)]
            if event == "subscribe":
                replies.append([[{"TDLH43-DVQXD-2KHVYY": {"ordertxid": "OQCLML-BW3P3-BUCMWZ", "pair": "XBT/USD",
                                                          "price": "9000.5", "vol": "0.5", "type": "buy"}}],
                                name, {"sequence": 1}])
            return replies
        if name not in SPOT_PUBLIC:
            return [dict(status, status="error", errorMessage="Subscription name invalid")]
        if name == "book" and subscription.get("depth", 10) not in BOOK_DEPTHS:
            return [dict(status, status="error", errorMessage="Subscription depth not supported")]
        if name == "ohlc" and subscription.get("interval", 1) not in OHLC_INTERVALS:
            return [dict(status, status="error", errorMessage="Subscription ohlc interval not supported")]
        pairs = request.get("pair")
        if not isinstance(pairs, list) or not pairs:
            return [dict(status, status="error", errorMessage="Pair field must be an array")]
        replies = []
        for pair in pairs:
            if pair not in SPOT_PAIRS:
                replies.append(dict(status, pair=pair, status="error",
                                    errorMessage=f"Currency pair not supported {pair}"))
                continue
            self._channels += 1
            channel = name
            if name == "book":
                channel = f"book-{subscription.get('depth', 10)}"
            elif name == "ohlc":
                channel = f"ohlc-{subscription.get('interval', 1)}"
            replies.append(dict(status, channelID=self._channels, channelName=channel, pair=pair, status=done))
            if event == "subscribe" and name == "ticker":
                replies.append([self._channels, {"a": ["5525.40000", 1, "1.000"], "b": ["5525.10000", 1, "1.000"],
                                                 "c": ["5525.10000", "0.00398963"]}, "ticker", pair])
        return replies

    @staticmethod
    def spot_add_order(request, reqid):
        answer = {"event": "addOrderStatus", **reqid}
        if request.get("token") != WS_TOKEN:
            return dict(answer, status="error", errorMessage="EAPI:Invalid key")
        for name in ("ordertype", "type", "pair", "volume"):
            if not isinstance(request.get(name), str) or not request[name]:
                return dict(answer, status="error", errorMessage="EGeneral:Invalid arguments:" + name)
        texts = {k: v for k, v in request.items() if isinstance(v, str)}
        close = {k[6:-1]: v for k, v in texts.items() if k.startswith("close[") and k.endswith("]")}
        wrong = order_error(texts) or (close and order_error(close) and "close[" + order_error(close) + "]")
        if not wrong and not is_decimal(request["volume"]):
            wrong = "volume"
        if wrong:
            return dict(answer, status="error", errorMessage="EGeneral:Invalid arguments:" + wrong)
        descr = f"{request['type']} {request['volume']} {request['pair'].replace('/', '')} @ {request['ordertype']}"
        if "price" in request:
            descr += " " + request["price"]
        return dict(answer, status="ok", txid="OGTT3Y-C6I3P-XRI6HX", descr=descr)

    # ---- futures ----
    def futures_replies(self, conn, request):
        if not isinstance(request, dict) or not isinstance(request.get("event"), str):
            return [{"event": "error", "message": "Json Error"}]
        event = request["event"]
        if event == "challenge":
            if self.secret_of(request.get("api_key")) is None:
                return [{"event": "error", "message": "Json Error"}]
            conn["challenge"] = str(uuid.uuid4())
            return [{"event": "challenge", "message": conn["challenge"]}]
        if event not in ("subscribe", "unsubscribe"):
            return [{"event": "error", "message": "Json Error"}]
        feed = request.get("feed")
        done = "subscribed" if event == "subscribe" else "unsubscribed"
        if feed == "heartbeat":
            return [{"event": done, "feed": feed}] + ([{"feed": "heartbeat", "time": 1534262350627}]
                                                      if event == "subscribe" else [])
        if feed in FUTURES_PUBLIC:
            ids = request.get("product_ids")
            if not isinstance(ids, list) or not ids or not all(isinstance(i, str) for i in ids):
                return [{"event": "error", "message": "Json Error"}]
            replies = [{"event": done, "feed": feed, "product_ids": ids}]
            if event == "subscribe" and feed == "ticker":
                replies += [{"feed": "ticker", "product_id": i, "bid": 30300.0, "ask": 30300.5} for i in ids]
            return replies
        if feed in FUTURES_PRIVATE:
            key = request.get("api_key")
            secret = self.secret_of(key)
            challenge = conn.get("challenge")
            if (secret is None or not challenge or request.get("original_challenge") != challenge
                    or request.get("signed_challenge") != sign_challenge(challenge, secret)):
                return [{"event": "alert", "message": "Failed to subscribe to authenticated feed"}]
            replies = [{"event": done, "feed": feed}]
            if event == "subscribe":
                replies.append({"feed": feed + "_snapshot", "account": key, feed: []})
            return replies
        return [{"event": "error", "message": "Invalid feed"}]


if __name__ == "__main__":
    KrakenWsFixture.main()
