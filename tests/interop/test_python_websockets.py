"""Our WebSocket wire layer against an independent implementation: Debian's
python3-websockets, through its sans-I/O connection classes (no sockets).

vrx_ws_peer_tool plays our endpoint over stdin/stdout; a Link moves the bytes
between it and a websockets ClientConnection/ServerConnection until both are quiet.
Every exchange also checks that websockets found no protocol error in what we sent.
"""
import os
import random
import struct
import subprocess
import unittest
import zlib

from websockets.client import ClientConnection
from websockets.connection import State
from websockets.extensions.permessage_deflate import (
    ClientPerMessageDeflateFactory,
    ServerPerMessageDeflateFactory,
)
from websockets.frames import OP_BINARY, OP_CLOSE, OP_CONT, OP_PING, OP_PONG, OP_TEXT, Close
from websockets.headers import build_extension, parse_extension
from websockets.server import ServerConnection
from websockets.uri import parse_uri

TOOL = os.environ.get("VRX_WS_PEER_TOOL", "build/dev/tests/vrx_ws_peer_tool")

# TvrxWSEvent kinds and TwsSendResult values as the tool reports them.
MESSAGE, FRAGMENT, PING, PONG, CLOSE, VIOLATION = range(6)
SENT, CLOSED, REFUSED, COMPRESSION_FAILED = range(4)
TEXT_OP, BINARY_OP = 1, 2

UTF8_SAMPLE = "aé€𝄞😀 Grüße, 日本語 🎉"
LENGTHS = [0, 1, 125, 126, 65535, 65536, 200000]


class OurEndpoint:
    """The tool process: one request, one reply, so the pipes never fill up."""

    def __init__(self, role):
        self.proc = subprocess.Popen([TOOL, role], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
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

    def offer(self):
        return self.call("o").decode()

    def negotiate(self, value):
        return self.call("n", value.encode()).decode()

    def feed(self, data):
        return struct.unpack("!I", self.call("f", data))[0]

    def send(self, data, fragment=0):
        command = "t" if isinstance(data, str) else "b"
        raw = data.encode() if isinstance(data, str) else data
        return self.call(command, struct.pack("!I", fragment) + raw)[0]

    def ping(self, data):
        return self.call("p", data)[0]

    def send_close(self, code, reason=""):
        return self.call("x", struct.pack("!i", code) + reason.encode())[0]

    def read(self):
        body = self.call("r")
        (n,) = struct.unpack_from("!I", body)
        wire = body[4:4 + n]
        pos = 4 + n
        flags = dict(close_sent=bool(body[pos]), close_received=bool(body[pos + 1]),
                     stopped=bool(body[pos + 2]))
        (count,) = struct.unpack_from("!I", body, pos + 3)
        pos += 7
        events = []
        for _ in range(count):
            kind, op, more, code, length = struct.unpack_from("!BBBiI", body, pos)
            pos += 11
            events.append((kind, op, bool(more), code, body[pos:pos + length]))
            pos += length
        return wire, flags, events


def split_frames(wire):
    """(first byte, payload) of each frame in bytes we wrote."""
    frames, pos = [], 0
    while pos < len(wire):
        first, second = wire[pos], wire[pos + 1]
        length, pos = second & 0x7F, pos + 2
        if length == 126:
            (length,), pos = struct.unpack_from("!H", wire, pos), pos + 2
        elif length == 127:
            (length,), pos = struct.unpack_from("!Q", wire, pos), pos + 8
        key = b"\0\0\0\0"
        if second & 0x80:
            key, pos = wire[pos:pos + 4], pos + 4
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(wire[pos:pos + length])) \
            if second & 0x80 and length < 4096 else wire[pos:pos + length]
        frames.append((first, payload))
        pos += length
    return frames


def raw_frame(first, payload, masked, declared=None):
    """A frame built by hand, for the inputs websockets refuses to produce."""
    length = len(payload) if declared is None else declared
    mask_bit = 0x80 if masked else 0
    if length < 126:
        head = bytes([first, mask_bit | length])
    elif length < 65536:
        head = bytes([first, mask_bit | 126]) + struct.pack("!H", length)
    else:
        head = bytes([first, mask_bit | 127]) + struct.pack("!Q", length)
    if not masked:
        return head + payload
    key = b"\x12\x34\x56\x78"
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Link:
    """Our endpoint in one role, websockets in the other, joined in memory."""

    def __init__(self, our_role, ours_settings=None, theirs_deflate=None):
        self.ours = OurEndpoint(our_role)
        self.our_role = our_role
        if our_role == "client":
            self.theirs = ServerConnection(state=State.OPEN, max_size=2**20)
        else:
            self.theirs = ClientConnection(parse_uri("ws://localhost/"), state=State.OPEN,
                                           max_size=2**20)
        self.our_events, self.their_frames, self.our_wire = [], [], []
        if ours_settings is not None:
            self.ours.configure(**ours_settings)
        if theirs_deflate is not None:
            self.negotiate(theirs_deflate)

    def negotiate(self, their_settings):
        if self.our_role == "client":
            offer = self.ours.offer()
            [(name, params)] = parse_extension(offer)
            factory = ServerPerMessageDeflateFactory(**their_settings)
            answer_params, extension = factory.process_request_params(params, [])
            answer = build_extension([(name, answer_params)])
            assert self.ours.negotiate(answer) == "", answer
        else:
            factory = ClientPerMessageDeflateFactory(**their_settings)
            offer = build_extension([(factory.name, factory.get_request_params())])
            answer = self.ours.negotiate(offer)
            [(name, params)] = parse_extension(answer)
            assert name == "permessage-deflate", answer
            extension = factory.process_response_params(params, [])
        self.theirs.extensions = [extension]
        self.extension = extension

    def pump(self):
        for _ in range(20):
            data = b"".join(self.theirs.data_to_send())
            if data:
                used = self.ours.feed(data)
                wire, flags, events = self.ours.read()
                assert used == len(data) or flags["stopped"], (used, len(data))
            else:
                wire, flags, events = self.ours.read()
            self.our_events += events
            self.flags = flags
            if wire:
                self.our_wire.append(wire)
                self.theirs.receive_data(wire)
                self.their_frames += self.theirs.events_received()
            assert self.theirs.parser_exc is None, f"websockets refused our bytes: {self.theirs.parser_exc!r}"
            if not data and not wire:
                return
        raise AssertionError("the endpoints kept talking")

    def take_our_events(self):
        events, self.our_events = self.our_events, []
        return events

    def take_their_messages(self):
        """websockets reports frames; join data frames into messages."""
        frames, self.their_frames = self.their_frames, []
        out, parts, op = [], [], None
        for f in frames:
            if f.opcode in (OP_TEXT, OP_BINARY):
                op, parts = f.opcode, [f.data]
            elif f.opcode is OP_CONT:
                parts.append(f.data)
            else:
                out.append((f.opcode, bytes(f.data)))
                continue
            if f.fin:
                data = b"".join(parts)
                out.append((op, data.decode("utf-8") if op is OP_TEXT else data))
        return out

    def close(self):
        self.ours.close()


def our_messages(events):
    out = []
    for kind, op, _more, code, data in events:
        assert kind != VIOLATION, f"we refused their bytes: {data!r} ({code})"
        if kind == MESSAGE:
            out.append(data.decode("utf-8") if op == TEXT_OP else data)
    return out


def text_of(n):
    return ("websocket-" * (n // 10 + 1))[:n]


def binary_of(n):
    return bytes((i * 7 + i // 251) & 0xFF for i in range(n))


class Base(unittest.TestCase):
    def link(self, role, ours=None, theirs=None):
        link = Link(role, ours, theirs)
        self.addCleanup(link.close)
        return link


class Messages(Base):
    """Whole and fragmented texts and binaries, both roles, no extension."""

    def payloads(self):
        yield from (text_of(n) for n in LENGTHS)
        yield from (binary_of(n) for n in LENGTHS)
        yield UTF8_SAMPLE
        yield UTF8_SAMPLE * 3000

    def test_whole_messages_each_way(self):
        for role in ("client", "server"):
            with self.subTest(role=role):
                link = self.link(role)
                for payload in self.payloads():
                    self.assertEqual(link.ours.send(payload), SENT)
                    link.pump()
                    got = [m for op, m in link.take_their_messages()]
                    self.assertEqual(got, [payload], f"{role} -> websockets, {len(payload)}")
                    send = link.theirs.send_text if isinstance(payload, str) else link.theirs.send_binary
                    send(payload.encode() if isinstance(payload, str) else payload)
                    link.pump()
                    self.assertEqual(our_messages(link.take_our_events()), [payload])

    def test_fragmented_messages_each_way(self):
        # Texts are cut inside multi-byte characters on purpose.
        cases = [(UTF8_SAMPLE, 1), (UTF8_SAMPLE, 3), (UTF8_SAMPLE * 50, 100),
                 (binary_of(70000), 65536), (binary_of(10), 4), (text_of(126), 125)]
        for role in ("client", "server"):
            for payload, size in cases:
                with self.subTest(role=role, size=size, length=len(payload)):
                    link = self.link(role)
                    self.assertEqual(link.ours.send(payload, fragment=size), SENT)
                    link.pump()
                    frames = list(link.their_frames)
                    self.assertGreater(len(frames), 1)
                    self.assertEqual([m for _, m in link.take_their_messages()], [payload])

                    raw = payload.encode() if isinstance(payload, str) else payload
                    pieces = [raw[i:i + size] for i in range(0, len(raw), size)]
                    start = link.theirs.send_text if isinstance(payload, str) else link.theirs.send_binary
                    start(pieces[0], fin=len(pieces) == 1)
                    for i, piece in enumerate(pieces[1:], 2):
                        link.theirs.send_continuation(piece, fin=i == len(pieces))
                    link.pump()
                    self.assertEqual(our_messages(link.take_our_events()), [payload])


class Pings(Base):
    def test_pings_are_answered_each_way(self):
        for role in ("client", "server"):
            for payload in (b"", b"x", bytes(range(125))):
                with self.subTest(role=role, length=len(payload)):
                    link = self.link(role)
                    self.assertEqual(link.ours.ping(payload), SENT)
                    link.pump()
                    self.assertEqual(link.take_their_messages(), [(OP_PING, payload)])
                    events = link.take_our_events()
                    self.assertEqual([(e[0], e[4]) for e in events], [(PONG, payload)])

                    link.theirs.send_ping(payload)
                    link.pump()
                    self.assertEqual([(e[0], e[4]) for e in link.take_our_events()], [(PING, payload)])
                    self.assertEqual(link.take_their_messages(), [(OP_PONG, payload)])

    def test_ping_between_fragments_of_their_message(self):
        for role in ("client", "server"):
            with self.subTest(role=role):
                link = self.link(role)
                link.theirs.send_text("é".encode()[:1], fin=False)
                link.theirs.send_ping(b"mid")
                link.theirs.send_continuation("é".encode()[1:] + b"!", fin=True)
                link.pump()
                events = link.take_our_events()
                self.assertEqual([e[0] for e in events], [PING, MESSAGE])
                self.assertEqual(our_messages(events), ["é!"])
                self.assertEqual(link.take_their_messages(), [(OP_PONG, b"mid")])

    def test_oversized_ping_is_refused_before_the_wire(self):
        link = self.link("client")
        self.assertEqual(link.ours.ping(bytes(126)), REFUSED)
        link.pump()
        self.assertEqual(link.take_their_messages(), [])


class CloseHandshake(Base):
    REASONS = [(1000, ""), (1001, "going away"), (3000, "app"), (4999, "é€😀"),
               (1011, "r" * 123), (-1, "")]

    def test_we_close_first(self):
        for role in ("client", "server"):
            for code, reason in self.REASONS:
                with self.subTest(role=role, code=code):
                    link = self.link(role)
                    self.assertEqual(link.ours.send_close(code, reason), SENT)
                    link.pump()
                    expected = 1005 if code < 0 else code
                    self.assertEqual(link.theirs.close_rcvd, Close(expected, reason))
                    # websockets echoes the payload; we report what came back.
                    closes = [e for e in link.take_our_events() if e[0] == CLOSE]
                    self.assertEqual([(e[3], e[4].decode()) for e in closes], [(expected, reason)])
                    self.assertTrue(link.flags["close_sent"] and link.flags["close_received"])
                    self.assertIn(link.theirs.state, (State.CLOSING, State.CLOSED))
                    self.assertEqual(link.ours.send("late"), CLOSED)

    def test_they_close_first(self):
        for role in ("client", "server"):
            for code, reason in self.REASONS:
                with self.subTest(role=role, code=code):
                    link = self.link(role)
                    if code < 0:
                        link.theirs.send_close()
                    else:
                        link.theirs.send_close(code, reason)
                    link.pump()
                    expected = 1005 if code < 0 else code
                    closes = [e for e in link.take_our_events() if e[0] == CLOSE]
                    self.assertEqual([(e[3], e[4].decode()) for e in closes], [(expected, reason)])
                    # Our answer is a normal closure, which websockets must accept.
                    self.assertEqual(link.theirs.close_rcvd, Close(1000, ""))
                    self.assertTrue(link.flags["close_sent"] and link.flags["close_received"])

    def test_close_reason_over_control_limit_is_refused(self):
        link = self.link("server")
        self.assertEqual(link.ours.send_close(1000, "r" * 124), REFUSED)
        self.assertEqual(link.ours.send_close(1000, "r" * 123), SENT)
        link.pump()
        self.assertEqual(link.theirs.close_rcvd, Close(1000, "r" * 123))


# (their permessage-deflate factory settings, our settings). The side that asks
# for a restriction is the client's offer; the server may also impose one.
DEFLATE_CASES = {
    "client": [  # we are the client, websockets the server
        ("take-over", {}, {}),
        ("client_no_context_takeover offered", {"client_no_context_takeover": 1}, {}),
        ("server_no_context_takeover offered", {"server_no_context_takeover": 1}, {}),
        ("client_max_window_bits=10 offered", {"client_max_window_bits": 10}, {}),
        ("server_max_window_bits=10 offered", {"server_max_window_bits": 10}, {}),
        ("server imposes client_no_context_takeover", {}, {"client_no_context_takeover": True}),
        ("server imposes server_no_context_takeover", {}, {"server_no_context_takeover": True}),
        ("server imposes client_max_window_bits=10", {}, {"client_max_window_bits": 10}),
        ("server picks server_max_window_bits=9", {}, {"server_max_window_bits": 9}),
    ],
    "server": [  # websockets is the client, we are the server
        ("take-over", {}, {}),
        ("client_no_context_takeover", {}, {"client_no_context_takeover": True}),
        ("server_no_context_takeover", {}, {"server_no_context_takeover": True}),
        ("client_max_window_bits=10", {}, {"client_max_window_bits": 10}),
        ("server_max_window_bits=10", {}, {"server_max_window_bits": 10}),
        ("both no take-over, both windows 11", {},
         {"client_no_context_takeover": True, "server_no_context_takeover": True,
          "client_max_window_bits": 11, "server_max_window_bits": 11}),
    ],
}


def stream_messages(side):
    """50 messages that compress well only with shared history."""
    for i in range(50):
        body = f"{side} message {i % 7}: " + "the same sentence, again and again; " * (i % 5 + 1)
        yield (body + "é€😀") if i % 3 else (body * 2).encode()


class PerMessageDeflate(Base):
    def deflate_link(self, role, ours, theirs):
        settings = {"deflate": 1}
        settings.update(ours)
        return self.link(role, settings, theirs)

    @staticmethod
    def our_context_dropped(role, ours, theirs):
        flag = f"{role}_no_context_takeover"
        return bool(ours.get(flag) or theirs.get(flag))

    def test_stream_of_messages_each_way(self):
        for role, cases in DEFLATE_CASES.items():
            for name, ours, theirs in cases:
                with self.subTest(role=role, case=name):
                    link = self.deflate_link(role, ours, theirs)
                    for message in stream_messages("ours"):
                        self.assertEqual(link.ours.send(message), SENT)
                        link.pump()
                        self.assertEqual([m for _, m in link.take_their_messages()], [message])
                    frames = [f for w in link.our_wire for f in split_frames(w)]
                    self.assertTrue(all(first & 0x40 for first, _ in frames), "RSV1 on every message")
                    if not self.our_context_dropped(role, ours, theirs):
                        # Shared history: repeats cost a few bytes each.
                        plain = sum(len(m) for m in list(stream_messages("ours"))[1:])
                        self.assertLess(sum(len(p) for _, p in frames[1:]), plain // 3)
                    for message in stream_messages("theirs"):
                        send = link.theirs.send_text if isinstance(message, str) else link.theirs.send_binary
                        send(message.encode() if isinstance(message, str) else message)
                        link.pump()
                        self.assertEqual(our_messages(link.take_our_events()), [message])

    def test_no_context_takeover_messages_stand_alone(self):
        # websockets keeps one decoder when take-over is allowed, so a stream that
        # wrongly kept history would still decode there; decode each alone instead.
        for role, ours, theirs in [("client", {"client_no_context_takeover": 1}, {}),
                                   ("server", {}, {"server_no_context_takeover": True})]:
            with self.subTest(role=role):
                link = self.deflate_link(role, ours, theirs)
                for message in ["repeat " * 40] * 3:
                    link.ours.send(message)
                    link.pump()
                for _first, payload in [f for w in link.our_wire for f in split_frames(w)]:
                    d = zlib.decompressobj(-15)
                    self.assertEqual(d.decompress(payload + b"\x00\x00\xff\xff"), ("repeat " * 40).encode())

    def test_window_bits_bound_our_back_references(self):
        # A block repeated 4000 bytes later: a 15-bit window refers back to it, which
        # an inflater with the agreed 10-bit window refuses.
        noise = random.Random(7)
        block, filler = noise.randbytes(2000), noise.randbytes(2000)
        for role, ours, theirs in [("client", {"client_max_window_bits": 10}, {}),
                                   ("client", {}, {"client_max_window_bits": 10}),
                                   ("server", {}, {"server_max_window_bits": 10})]:
            with self.subTest(role=role, ours=ours, theirs=theirs):
                link = self.deflate_link(role, ours, theirs)
                self.assertEqual(link.extension.remote_max_window_bits, 10)
                for message in (block, filler, block, block + filler + block):
                    link.ours.send(message)
                    link.pump()
                    self.assertEqual([m for _, m in link.take_their_messages()], [message])

    def test_lengths_compressed_each_way(self):
        for role in ("client", "server"):
            link = self.deflate_link(role, {}, {})
            for payload in [text_of(n) for n in LENGTHS] + [binary_of(n) for n in LENGTHS] + [UTF8_SAMPLE]:
                with self.subTest(role=role, length=len(payload)):
                    link.ours.send(payload)
                    link.pump()
                    self.assertEqual([m for _, m in link.take_their_messages()], [payload])
                    send = link.theirs.send_text if isinstance(payload, str) else link.theirs.send_binary
                    send(payload.encode() if isinstance(payload, str) else payload)
                    link.pump()
                    self.assertEqual(our_messages(link.take_our_events()), [payload])

    def test_fragmented_compressed_message_from_them(self):
        # websockets compresses each fragment as a piece of one deflate stream.
        for role in ("client", "server"):
            with self.subTest(role=role):
                link = self.deflate_link(role, {}, {})
                raw = (UTF8_SAMPLE * 200).encode()
                pieces = [raw[i:i + 1000] for i in range(0, len(raw), 1000)]
                link.theirs.send_text(pieces[0], fin=False)
                link.theirs.send_ping(b"p")
                for i, piece in enumerate(pieces[1:], 2):
                    link.theirs.send_continuation(piece, fin=i == len(pieces))
                link.theirs.send_text(b"after")
                link.pump()
                self.assertEqual(our_messages(link.take_our_events()), [UTF8_SAMPLE * 200, "after"])

    def test_empty_compressed_fragments_from_them(self):
        for role in ("client", "server"):
            with self.subTest(role=role):
                link = self.deflate_link(role, {}, {})
                link.theirs.send_binary(b"", fin=False)
                link.theirs.send_continuation(b"abc", fin=False)
                link.theirs.send_continuation(b"", fin=True)
                link.theirs.send_text(b"")
                link.theirs.send_text(b"abc")
                link.pump()
                self.assertEqual(our_messages(link.take_our_events()), [b"abc", "", "abc"])

    def test_our_fragmented_message_goes_uncompressed(self):
        for role in ("client", "server"):
            with self.subTest(role=role):
                link = self.deflate_link(role, {}, {})
                link.ours.send(UTF8_SAMPLE * 10, fragment=50)
                link.ours.send(UTF8_SAMPLE * 10)
                link.pump()
                self.assertEqual([m for _, m in link.take_their_messages()], [UTF8_SAMPLE * 10] * 2)


class BadInputFromThem(Base):
    """Bytes websockets would not send on its own, fed to our endpoint; websockets
    then reads our close frame. (name, frames, expected close code)."""

    CASES = [
        ("invalid UTF-8 text", [(0x81, b"ok\xff")], 1007),
        ("invalid UTF-8 across fragments", [(0x01, "é".encode()[:1]), (0x80, b"A")], 1007),
        ("truncated 4-byte character", [(0x81, "😀".encode()[:3])], 1007),
        ("surrogate encoded in UTF-8", [(0x81, b"\xed\xa0\x80")], 1007),
        ("close code 999", [(0x88, struct.pack("!H", 999))], 1002),
        ("close code 1004", [(0x88, struct.pack("!H", 1004))], 1002),
        ("close code 1005", [(0x88, struct.pack("!H", 1005))], 1002),
        ("close code 1006", [(0x88, struct.pack("!H", 1006))], 1002),
        ("close code 5000", [(0x88, struct.pack("!H", 5000))], 1002),
        ("one-byte close payload", [(0x88, b"\x03")], 1002),
        ("close reason not UTF-8", [(0x88, struct.pack("!H", 1000) + b"\xc3")], 1007),
        ("ping of 126 bytes", [(0x89, bytes(126))], 1002),
        ("fragmented ping", [(0x09, b"x")], 1002),
        ("reserved opcode 3", [(0x83, b"")], 1002),
        ("reserved control opcode 0xB", [(0x8B, b"")], 1002),
        ("RSV2 set", [(0xA1, b"x")], 1002),
        ("RSV1 without the extension", [(0xC1, b"x")], 1002),
        ("continuation without a message", [(0x80, b"x")], 1002),
        ("text inside a fragmented message", [(0x01, b"a"), (0x81, b"b")], 1002),
    ]

    def run_case(self, role, frames, expected, settings=None, wrong_mask=False):
        link = self.link(role, settings, {} if settings and settings.get("deflate") else None)
        # wrong_mask: the peer breaks RFC 6455 5.1 (unmasked to a server, masked to a client)
        masked = (role == "server") != wrong_mask
        link.ours.feed(b"".join(raw_frame(first, payload, masked) for first, payload in frames))
        link.pump()
        violations = [e for e in link.take_our_events() if e[0] == VIOLATION]
        self.assertEqual([e[3] for e in violations], [expected])
        self.assertEqual(link.theirs.close_rcvd.code, expected)
        self.assertTrue(link.flags["stopped"])

    def test_bad_frames_are_closed_with_their_code(self):
        # Once with texts checked at the end of the message, once frame by frame.
        for role in ("client", "server"):
            for validate in (0, 1):
                for name, frames, expected in self.CASES:
                    with self.subTest(role=role, validate_utf8=validate, case=name):
                        self.run_case(role, frames, expected, {"validate_utf8": validate})

    def test_rsv1_on_a_continuation_of_a_compressed_message(self):
        for role in ("client", "server"):
            with self.subTest(role=role):
                self.run_case(role, [(0x41, b"\x00"), (0xC0, b"\x00")], 1002, {"deflate": 1})

    def test_unmasked_frame_to_our_server(self):
        self.run_case("server", [(0x81, b"hi")], 1002, wrong_mask=True)

    def test_masked_frame_to_our_client(self):
        self.run_case("client", [(0x81, b"hi")], 1002, wrong_mask=True)

    def test_message_over_our_limit(self):
        for role in ("client", "server"):
            with self.subTest(role=role):
                self.run_case(role, [(0x82, bytes(1001))], 1009, {"max_message_bytes": 1000})

    def test_invalid_deflate_data(self):
        for role in ("client", "server"):
            with self.subTest(role=role):
                link = self.link(role, {"deflate": 1}, {})
                link.ours.feed(raw_frame(0xC1, b"\xff\xff\xff\xff", role == "server"))
                link.pump()
                violations = [e for e in link.take_our_events() if e[0] == VIOLATION]
                self.assertEqual(len(violations), 1)
                self.assertIn(link.theirs.close_rcvd.code, (1002, 1007))


if __name__ == "__main__":
    unittest.main()
