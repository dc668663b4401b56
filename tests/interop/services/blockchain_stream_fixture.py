#!/usr/bin/python3
"""The blockchain explorer's WebSocket feed on 127.0.0.1 ("/inv"), written from the
service's public documentation ("WebSocket API": ping, unconfirmed transactions,
addresses, new blocks).

- {"op": "ping"} answered {"op": "pong"}.
- {"op": "unconfirmed_sub"}: every new transaction as {"op": "utx", "x": {...}};
  the fixture sends its example transaction at once. {"op": "unconfirmed_unsub"} ends
  it.
- {"op": "addr_sub", "addr": a}: the transactions of that address; the fixture sends
  the example transaction with a as its output address. {"op": "addr_unsub", ...}.
- {"op": "blocks_sub"}: each new block as {"op": "block", "x": {...}}; the fixture
  sends its example block at once. {"op": "blocks_unsub"} ends it.
- {"op": "ping_block"} / {"op": "ping_tx"}: the latest block / transaction.
- Anything else is not answered.

As a program (see ws_fixture.py for the kit's commands):
    blockchain_stream_fixture.py [--tls] [--ca-dir D]
"""
import copy
import http
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_fixture import WsFixture  # noqa: E402

TRANSACTION = {
    "lock_time": 0, "ver": 1, "size": 192, "time": 1440086763, "tx_index": 99006637, "vin_sz": 1, "vout_sz": 1,
    "hash": "0857b9de1884eec314ecf67c040a2657b8e083e1f95e31d0b5ba3d328841fc7f", "relayed_by": "127.0.0.1",
    "inputs": [{"sequence": 4294967295,
                "prev_out": {"spent": True, "tx_index": 99005468, "type": 0,
                             "addr": "1BwGf3z7n2fHk6NoVJNkV32qwyAYsMhkWf", "value": 65574000, "n": 0,
                             "script": "76a91477f4c9ee75e449a74c21a4decfb50519cbc245b388ac"},
                "script": "483045022100e4ff962c292705f051c2c2fc519fa775a4d8955bce1a3e29884b2785277999ed"}],
    "out": [{"spent": False, "tx_index": 99006637, "type": 0, "addr": "1A828tTnkVFJfSvLCqF42ohZ51ksS3jJgX",
             "value": 65564000, "n": 0, "script": "76a914640cfdf7b79d94d1c980133e3587bd6053f091f388ac"}],
}
BLOCK = {
    "txIndexes": [3187871, 3187868], "nTx": 0, "totalBTCSent": 0, "estimatedBTCSent": 0, "reward": 0, "size": 0,
    "blockIndex": 190460, "prevBlockIndex": 190457, "height": 170359,
    "hash": "00000000000006436073c07dfa188a8fa54fefadf571fd774863cda1b884b90f",
    "mrklRoot": "94e51495e0e8a0c3b78dac1220b2f35ceda8799b0a20cfa68601ed28126cfcc2", "version": 1,
    "time": 1331301261, "bits": 436942092, "nonce": 758889471,
}


def dumps(value):
    return json.dumps(value, separators=(",", ":"))


def transaction(address=None):
    tx = copy.deepcopy(TRANSACTION)
    if address is not None:
        tx["out"][0]["addr"] = address
    return dumps({"op": "utx", "x": tx})


class BlockchainStreamFixture(WsFixture):
    def serve_options(self):
        async def refuse_unknown_paths(path, headers):
            if path.split("?")[0].rstrip("/") != "/inv":
                return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
            return None

        return {"process_request": refuse_unknown_paths}

    async def on_message(self, ws, conn, message):
        if not isinstance(message, str):
            return
        try:
            request = json.loads(message)
        except ValueError:
            return
        if not isinstance(request, dict):
            return
        op = request.get("op")
        if op == "ping":
            await ws.send(dumps({"op": "pong"}))
        elif op in ("unconfirmed_sub", "ping_tx"):
            await ws.send(transaction())
        elif op == "addr_sub" and isinstance(request.get("addr"), str):
            await ws.send(transaction(request["addr"]))
        elif op in ("blocks_sub", "ping_block"):
            await ws.send(dumps({"op": "block", "x": BLOCK}))


if __name__ == "__main__":
    BlockchainStreamFixture.main()
