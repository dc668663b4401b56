#!/usr/bin/python3
"""The Binance WebSocket streams on 127.0.0.1, written from the service's public
documentation ("Web Socket Streams", "User Data Streams"):

- raw streams at /ws and /ws/<name>, combined streams at /stream and
  /stream?streams=<name>/<name>; any other path is refused with 404;
- live requests: {"method": "SUBSCRIBE"|"UNSUBSCRIBE", "params": [names], "id": id}
  answered {"result":null,"id":id}, {"method": "LIST_SUBSCRIPTIONS", "id": id}
  answered with the connection's streams, SET_PROPERTY/GET_PROPERTY "combined"; a
  request that is not JSON, has no known method or an id of another type gets the
  documented error object ({"code": 3, ...} or {"code": 2, ...});
- events go to the connections subscribed to their stream: as sent on a raw
  connection, wrapped as {"stream":"<name>","data":<event>} on a combined one. A
  listen key is a stream like any other (the user-data stream).

Stream names are taken exactly as sent: the service's names are lower case, so a
client that subscribes "BTCUSDT@trade" is subscribed to a stream that never
carries anything.

As a program (see ws_fixture.py for the kit's commands: received, connections,
close, drop, send ...):
    binance_stream_fixture.py [--tls] [--ca-dir D]
and its own commands:
    {"cmd": "push", "stream": name, "data": text}   -> {"sent": connections reached}
    {"cmd": "expire", "key": listenKey}             the service's listenKeyExpired event
                                                      to the key's subscribers -> {"sent": n}
    {"cmd": "subscriptions"}                        -> {"subscriptions": {conn id: [names]}}
"""
import http
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import WsFixture  # noqa: E402

METHODS = ("SUBSCRIBE", "UNSUBSCRIBE", "LIST_SUBSCRIPTIONS", "SET_PROPERTY", "GET_PROPERTY")


def parse_path(path):
    """(combined, [streams]) for a path the service serves, or None."""
    split = urllib.parse.urlsplit(path)
    if split.path == "/ws":
        return False, []
    if split.path.startswith("/ws/") and len(split.path) > 4:
        return False, split.path[4:].split("/")
    if split.path in ("/stream", "/stream/"):
        names = urllib.parse.parse_qs(split.query).get("streams", [""])[0]
        return True, [n for n in names.split("/") if n]
    return None


def error(code, msg, request_id=None):
    answer = {"code": code, "msg": msg}
    if request_id is not None:
        answer["id"] = request_id
    return json.dumps(answer)


class BinanceStreamFixture(WsFixture):
    """The Binance market and user-data streams."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self._state = {}  # conn id -> {"combined": bool, "streams": [names]}; loop thread only

    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if parse_path(path) is None:
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    async def on_open(self, ws, conn):
        combined, streams = parse_path(conn["path"])
        self._state[conn["id"]] = {"combined": combined, "streams": streams}

    def _answer(self, state, request):
        if not isinstance(request, dict):
            return error(3, "Invalid JSON: expected value at line 1 column 1")
        method, request_id = request.get("method"), request.get("id")
        if method is None:
            return error(2, "Invalid request: missing field `method` at line 1 column 1")
        if method not in METHODS:
            return error(2, f"Invalid request: unknown variant {method}, expected one of "
                            "`SUBSCRIBE`, `UNSUBSCRIBE`, `LIST_SUBSCRIPTIONS`, `SET_PROPERTY`, `GET_PROPERTY`")
        if not (request_id is None or isinstance(request_id, (int, str))) or isinstance(request_id, bool):
            return error(2, "Invalid request: request ID must be an unsigned integer")
        params = request.get("params", [])
        if method == "SUBSCRIBE":
            state["streams"] += [p for p in params if p not in state["streams"]]
            result = None
        elif method == "UNSUBSCRIBE":
            state["streams"] = [s for s in state["streams"] if s not in params]
            result = None
        elif method == "LIST_SUBSCRIPTIONS":
            result = list(state["streams"])
        elif params[:1] != ["combined"]:
            return error(0, "Unknown property", request_id)
        elif method == "SET_PROPERTY":
            state["combined"] = bool(params[1])
            result = None
        else:
            result = state["combined"]
        return json.dumps({"result": result, "id": request_id}, separators=(",", ":"))

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message)
        except ValueError:
            request = None
        await ws.send(self._answer(self._state[conn["id"]], request))

    # ---- acting (control thread) ----
    def push(self, stream, data):
        async def go():
            sent = 0
            for conn_id, ws in list(self._sockets.items()):
                state = self._state.get(conn_id)
                if state is None or stream not in state["streams"]:
                    continue
                await ws.send('{"stream":"%s","data":%s}' % (stream, data) if state["combined"] else data)
                sent += 1
            return sent

        return self._run(go())

    def cmd_push(self, command):
        return {"sent": self.push(command["stream"], command["data"])}

    def cmd_expire(self, command):
        key = command["key"]
        # As the service writes it, with a blank after each colon.
        event = '{"e": "listenKeyExpired","E": "1576653824250","listenKey": "%s"}' % key
        return {"sent": self.push(key, event)}

    def cmd_subscriptions(self, command):
        async def go():
            return {str(i): list(self._state[i]["streams"]) for i in self._sockets if i in self._state}

        return {"subscriptions": self._run(go())}


if __name__ == "__main__":
    BinanceStreamFixture.main()
