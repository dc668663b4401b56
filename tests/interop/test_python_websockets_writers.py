"""Concurrent writers on our connection, read by an independent implementation:
Debian's python3-websockets, through its sans-I/O connection classes.

vrx_ws_connection_tool runs our stream-bound connection with several writer threads
at once (texts cut by a fragment size, messages sent in parts, binaries compressed
once and cut) and a thread sending pings, and hands back every byte it wrote.
websockets must read them without a protocol error (RFC 6455 5.4: no frame of one
message between the fragments of another), every message whole, each writer's
messages in its order, and every ping.
"""
import os
import struct
import subprocess
import unittest

from websockets.client import ClientConnection
from websockets.connection import State
from websockets.extensions.permessage_deflate import (
    ClientPerMessageDeflateFactory,
    ServerPerMessageDeflateFactory,
)
from websockets.frames import OP_BINARY, OP_CONT, OP_PING, OP_TEXT
from websockets.headers import build_extension, parse_extension
from websockets.server import ServerConnection
from websockets.uri import parse_uri

TOOL = os.environ.get("VRX_WS_CONNECTION_TOOL", "build/dev/tests/vrx_ws_connection_tool")


class ConnectionTool:
    """The tool process: one request, one reply."""

    def __init__(self, role):
        self.proc = subprocess.Popen([TOOL, role], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.proc.stdout.close()

    def call(self, command, payload=b""):
        self.proc.stdin.write(command.encode() + struct.pack("!I", len(payload)) + payload)
        self.proc.stdin.flush()
        head = self.proc.stdout.read(4)
        if len(head) != 4:
            raise RuntimeError(f"tool ended (exit {self.proc.poll()})")
        (length,) = struct.unpack("!I", head)
        body = self.proc.stdout.read(length)
        assert len(body) == length
        return body

    def configure(self, **settings):
        self.call("c", "".join(f"{k}={int(v)}\n" for k, v in settings.items()).encode())

    def write(self, writers, pings):
        """writers: [(way, piece, [message, ...])]; a message is str or bytes."""
        out = struct.pack("!II", pings, len(writers))
        for way, piece, messages in writers:
            out += way.encode() + struct.pack("!II", piece, len(messages))
            for m in messages:
                raw = m.encode() if isinstance(m, str) else m
                out += (b"t" if isinstance(m, str) else b"b") + struct.pack("!I", len(raw)) + raw
        wire = self.call("w", out)
        assert not wire.startswith(b"error: "), wire.decode(errors="replace")
        return wire


def theirs_for(role, tool, deflate):
    """websockets in the other role, with permessage-deflate agreed through our tool."""
    if role == "server":
        theirs = ClientConnection(parse_uri("ws://localhost/"), state=State.OPEN, max_size=None)
        if deflate:
            factory = ClientPerMessageDeflateFactory()
            offer = build_extension([(factory.name, factory.get_request_params())])
            [(name, params)] = parse_extension(tool.call("n", offer.encode()).decode())
            assert name == "permessage-deflate"
            theirs.extensions = [factory.process_response_params(params, [])]
    else:
        theirs = ServerConnection(state=State.OPEN, max_size=None)
        if deflate:
            [(name, params)] = parse_extension(tool.call("o").decode())
            answer_params, extension = ServerPerMessageDeflateFactory().process_request_params(params, [])
            assert tool.call("n", build_extension([(name, answer_params)]).encode()) == b""
            theirs.extensions = [extension]
    return theirs


def messages_of(frames):
    """Data frames joined into messages, and the ping payloads."""
    out, pings, parts, op = [], [], None, None
    for f in frames:
        if f.opcode is OP_PING:
            pings.append(bytes(f.data))
            continue
        if f.opcode in (OP_TEXT, OP_BINARY):
            assert parts is None, "a new message began inside a fragmented one"
            op, parts = f.opcode, [f.data]
        elif f.opcode is OP_CONT:
            assert parts is not None, "a continuation without a message"
            parts.append(f.data)
        else:
            continue
        if f.fin:
            data = b"".join(parts)
            out.append(data.decode("utf-8") if op is OP_TEXT else data)
            parts = None
    assert parts is None, "a message was left open"
    return out, pings


def first_bytes(wire):
    """The first byte of every frame in bytes we wrote."""
    heads, pos = [], 0
    while pos < len(wire):
        second = wire[pos + 1]
        length, at = second & 0x7F, pos + 2
        if length == 126:
            (length,), at = struct.unpack_from("!H", wire, at), at + 2
        elif length == 127:
            (length,), at = struct.unpack_from("!Q", wire, at), at + 8
        heads.append(wire[pos])
        pos = at + (4 if second & 0x80 else 0) + length
    return heads


def text_message(writer, i):
    return f"w{writer} {i} " + ("é€😀" + chr(ord("a") + writer) * 9) * (3 + i % 23)


def binary_message(writer, i):
    return f"w{writer} {i} ".encode() + bytes((j * 7 + writer + i) & 0xFF for j in range(30 + (i * 41) % 700))


def key_of(message):
    """(writer, index) from the 'w<writer> <index> ' prefix."""
    head = message[:16] if isinstance(message, bytes) else message[:16].encode()
    writer, index = head.split(b" ")[:2]
    return int(writer[1:]), int(index)


class ConcurrentWriters(unittest.TestCase):
    MESSAGES = 80
    PINGS = 60

    def run_writers(self, role, deflate, ways):
        tool = ConnectionTool(role)
        self.addCleanup(tool.close)
        if deflate:
            tool.configure(deflate=1)
        theirs = theirs_for(role, tool, deflate)
        writers, expected = [], {}
        for w, (way, kind) in enumerate(ways):
            make = text_message if kind == "text" else binary_message
            messages = [make(w, i) for i in range(self.MESSAGES)]
            expected[w] = messages
            writers.append((way, 5 + w * 4, messages))
        wire = tool.write(writers, self.PINGS)

        theirs.receive_data(wire)
        frames = theirs.events_received()
        self.assertIsNone(theirs.parser_exc, f"websockets refused our bytes: {theirs.parser_exc!r}")
        heads = first_bytes(wire)
        self.assertTrue(any(not head & 0x80 for head in heads), "messages went out in fragments")
        # websockets clears RSV1 when it inflates, so look at our bytes.
        self.assertEqual(any(head & 0x40 for head in heads), deflate, "compressed messages went out")
        got, pings = messages_of(frames)
        self.assertEqual(pings, [f"p{i}".encode() for i in range(self.PINGS)])
        seen = {w: [] for w in expected}
        for message in got:
            w, i = key_of(message)
            seen[w].append(message)
        for w, messages in expected.items():
            self.assertEqual(seen[w], messages, f"writer {w} ({ways[w]})")
        return wire

    def test_two_writers_of_fragmented_texts_each_way(self):
        for role in ("client", "server"):
            with self.subTest(role=role, way="fragment size"):
                self.run_writers(role, False, [("f", "text"), ("f", "text")])
            with self.subTest(role=role, way="parts"):
                self.run_writers(role, False, [("p", "text"), ("p", "text")])

    def test_fragmented_binaries_with_deflate_beside_texts_each_way(self):
        for role in ("client", "server"):
            with self.subTest(role=role):
                self.run_writers(role, True, [("f", "binary"), ("p", "text"), ("f", "text"), ("p", "binary")])


if __name__ == "__main__":
    unittest.main()
