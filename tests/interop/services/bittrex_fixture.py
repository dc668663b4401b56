#!/usr/bin/python3
"""The exchange's stream hub ("c3", version 3 of its socket API) on the classic
SignalR hub fixture, written from the service's public documentation. The service
itself has closed; this fixture is the only peer its client can meet.

Hub methods (names in any letter case, as SignalR hubs take them):
  Subscribe([channels]) / Unsubscribe([channels]) -> one {"Success": bool,
      "ErrorCode": text|null} per channel, in order. Channels: heartbeat, tickers,
      market_summaries, ticker_<m>, trade_<m>, market_summary_<m>,
      candle_<m>_<MINUTE_1|MINUTE_5|HOUR_1|DAY_1>, orderbook_<m>_<1|25|500>, and the
      private balance, order, deposit, execution and conditional_order (those only
      once authenticated). Others: "INVALID_CHANNEL"; private ones before
      authenticating: "UNAUTHORIZED" (the fixture's own codes).
  Authenticate(apiKey, timestamp, randomContent, signedContent) -> {"Success": bool,
      "ErrorCode": ...}: signedContent must be the hexadecimal HMAC-SHA512 (either
      case) of str(timestamp) + randomContent with the key's secret, the time stamp
      (Unix milliseconds) within --max-skew seconds of the fixture's clock.
      Codes: "APIKEY_INVALID", "INVALID_TIMESTAMP", "INVALID_SIGNATURE".
  IsAuthenticated() -> bool.
Pushes, as hub messages of "C3": a method ("trade", "orderBook", ...) with one
argument, the payload: JSON compressed as raw deflate (no zlib header) and Base64
encoded; "heartbeat" and "authenticationExpiring" without arguments.

Recorded ("bittrex_auth"): every Authenticate with its arguments and the verdict.

Commands beside signalr_fixture.py's:
  {"cmd": "bittrex_config", "api_key": k, "api_secret": s, "max_skew": S}
  {"cmd": "bittrex_push", "invocations": [{"method": "trade", "payload": {...}} |
      {"method": "trade", "payload_text": "..."} | {"method": "trade",
      "argument": "<A[0] as is>"} | {"method": "trade", "inflated_bytes": N}
      (a payload of N bytes) | {"method": "heartbeat"} | {"method": "x",
      "arguments": [...]}], "channel": c (only connections subscribed to c)}
      -> {"connections": n}; all invocations go in one frame
  {"cmd": "bittrex_auth", "wait": N, "timeout": 5} -> {"attempts": [...]}
"""
import base64
import hashlib
import hmac
import json
import os
import re
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_control  # noqa: E402
from signalr_fixture import HubError, SignalRFixture  # noqa: E402

HUB = "c3"
PRIVATE = {"balance", "order", "deposit", "execution", "conditional_order"}
_MARKET = r"[A-Za-z0-9]+-[A-Za-z0-9]+"
_PUBLIC = re.compile(r"^(heartbeat|tickers|market_summaries|ticker_{m}|trade_{m}|market_summary_{m}|"
                     r"candle_{m}_(MINUTE_1|MINUTE_5|HOUR_1|DAY_1)|orderbook_{m}_(1|25|500))$".format(m=_MARKET))


def compress(data):
    """Raw deflate (no header) of the bytes, Base64 encoded: the service's payload."""
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    return base64.b64encode(deflater.compress(data) + deflater.flush()).decode()


def signature(secret, timestamp, random_content):
    return hmac.new(secret.encode(), (str(timestamp) + random_content).encode(), hashlib.sha512).hexdigest()


class BittrexFixture(SignalRFixture):
    options = SignalRFixture.options + (
        ("--api-key", {"default": "fixture-key"}),
        ("--api-secret", {"default": "fixture-secret"}),
        ("--max-skew", {"type": float, "default": 300.0, "help": "seconds a time stamp may be off"}))

    def __init__(self, tls=False, ca_dir=None, deflate=False, ping_interval=None, keepalive=10.0,
                 api_key="fixture-key", api_secret="fixture-secret", max_skew=300.0):
        self.credentials = {"api_key": api_key, "api_secret": api_secret, "max_skew": max_skew}
        self.default_credentials = dict(self.credentials)
        self.auth_attempts = fixture_control.Journal()
        super().__init__(tls=tls, ca_dir=ca_dir, deflate=deflate, ping_interval=ping_interval, keepalive=keepalive)

    async def invoke_hub(self, connection, hub, method, args, state):
        if hub != HUB:
            return await super().invoke_hub(connection, hub, method, args, state)
        if not hasattr(connection, "channels"):
            connection.channels = set()
            connection.authenticated = False
        if method in ("subscribe", "unsubscribe"):
            if len(args) != 1 or not isinstance(args[0], list):
                raise HubError("Subscribe takes one array of channel names.")
            return [self._subscription(connection, method, str(c)) for c in args[0]], state
        if method == "authenticate":
            return self._authenticate(connection, args), state
        if method == "isauthenticated":
            return connection.authenticated, state
        raise HubError(f"'{method}' method could not be resolved.")

    def _subscription(self, connection, method, channel):
        if not (_PUBLIC.match(channel) or channel in PRIVATE):
            return {"Success": False, "ErrorCode": "INVALID_CHANNEL"}
        if channel in PRIVATE and not connection.authenticated and method == "subscribe":
            return {"Success": False, "ErrorCode": "UNAUTHORIZED"}
        (connection.channels.add if method == "subscribe" else connection.channels.discard)(channel)
        return {"Success": True, "ErrorCode": None}

    def _authenticate(self, connection, args):
        with self._state_lock:
            credentials = dict(self.credentials)
        attempt = {"args": args, "connection": connection.number}
        code = None
        if len(args) != 4 or not all(isinstance(a, str) for a in (args[0], args[2], args[3])) or \
                not isinstance(args[1], int) or isinstance(args[1], bool):
            code = "INVALID_SIGNATURE"
        elif args[0] != credentials["api_key"]:
            code = "APIKEY_INVALID"
        elif abs(args[1] / 1000 - time.time()) > credentials["max_skew"]:
            code = "INVALID_TIMESTAMP"
        elif not hmac.compare_digest(args[3].lower(), signature(credentials["api_secret"], args[1], args[2])):
            code = "INVALID_SIGNATURE"
        connection.authenticated = code is None
        attempt["error_code"] = code
        self.auth_attempts.add(attempt)
        return {"Success": code is None, "ErrorCode": code}

    # ---- pushes ----
    @staticmethod
    def invocation(spec):
        method = spec.get("method", "trade")
        if method in ("heartbeat", "authenticationExpiring") and "arguments" not in spec:
            return {"H": "C3", "M": method, "A": []}
        if "arguments" in spec:
            return {"H": "C3", "M": method, "A": spec["arguments"]}
        if "argument" in spec:
            argument = spec["argument"]
        elif "inflated_bytes" in spec:
            argument = compress(b'{"pad":"' + b"0" * max(0, int(spec["inflated_bytes"]) - 10) + b'"}')
        elif "payload_text" in spec:
            argument = compress(spec["payload_text"].encode())
        else:
            argument = compress(json.dumps(spec.get("payload", {})).encode())
        return {"H": "C3", "M": method, "A": [argument]}

    def cmd_bittrex_push(self, command):
        invocations = [self.invocation(spec) for spec in command.get("invocations", [])]
        channel = command.get("channel")

        def which(c):
            return HUB in c.hubs and (channel is None or channel in getattr(c, "channels", set()))

        async def go():
            with self._state_lock:
                targets = [c for c in self.by_token.values() if which(c)]
            for c in targets:
                await self._push(c, {"M": invocations})
            return len(targets)

        return {"connections": self._run(go())}

    def cmd_bittrex_config(self, command):
        with self._state_lock:
            for key in ("api_key", "api_secret", "max_skew"):
                if key in command:
                    self.credentials[key] = command[key]
        return {}

    def cmd_bittrex_auth(self, command):
        items = self.auth_attempts.wait(lambda items: len(items) >= int(command.get("wait", 0)),
                                        float(command.get("timeout", 5)))
        return {"attempts": items}

    def reset(self):
        super().reset()
        self.auth_attempts.clear()
        with self._state_lock:
            self.credentials = dict(self.default_credentials)


if __name__ == "__main__":
    BittrexFixture.main()
