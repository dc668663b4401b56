"""Our listening WebSocket server (vrx_ws_server_tool, an echo server on loopback)
against independent clients over real sockets:

- python3-websockets and Node's `ws`: handshakes with and without sub-protocol and permessage-deflate
  (context take-over on and off, window bits), text and binary echo from 0 B to
  16 MiB, messages that end their deflate stream with a final stored block,
  fragmented messages, pings, close codes both ways;
- raw sockets: malformed requests each get their HTTP answer while the server keeps
  serving others, and the hixie-76 worked example of the draft gets its exact answer;
- TLS: Python's ssl client and `openssl s_client` (versions narrowed and refused,
  client certificates asked for only when the server is told to, and checked then),
  and a certificate that does not load fails the activation.

Every wait is bounded; the server ends when its standard input closes.
"""
import asyncio
import dataclasses
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import websockets
from websockets.extensions.permessage_deflate import ClientPerMessageDeflateFactory, PerMessageDeflate

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import net_peers  # noqa: E402  (the test CA)

TOOL = os.environ.get("VRX_WS_SERVER_TOOL") or os.path.join(
    os.environ.get("VRX_BUILD_DIR", "build/asan"), "tests", "vrx_ws_server_tool")
TIMEOUT = 20


class Server:
    """One run of the server tool (or another tool that speaks the same lines); its
    event lines are collected in the background."""

    def __init__(self, *args, tool=TOOL, env=None):
        self.proc = subprocess.Popen([tool, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=env)
        first = json.loads(self.proc.stdout.readline())
        self.error = first.get("error")
        self.ports = first.get("ports", [])
        self.events = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    @property
    def port(self):
        return self.ports[0]

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.events.append(json.loads(line))

    def wait_event(self, predicate, timeout=TIMEOUT):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                for e in self.events:
                    if predicate(e):
                        return e
            time.sleep(0.02)
        raise AssertionError(f"no such event; seen {self.events}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("the server did not stop")
        self.reader.join(5)
        self.proc.stdout.close()
        return self.proc.returncode


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, TIMEOUT * 3))


def raw_exchange(port, request, read_until_close=True, host="127.0.0.1", timeout=10):
    """Sends the bytes and returns all the server sends back until it closes."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while read_until_close:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return data


def status_line(answer):
    return answer.split(b"\r\n", 1)[0].decode("latin-1")


GOOD_REQUEST = (b"GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


class StreamEndingDeflate(PerMessageDeflate):
    """python-websockets' permessage-deflate, except that each message ends its deflate
    stream (RFC 7692 7.2.3.4): zlib at level 0 flushes, then finishes with a final empty
    stored block, whose 00 00 FF FF is removed as the tail."""

    def encode(self, frame):
        if frame.opcode in websockets.frames.CTRL_OPCODES:
            return frame
        encoder = zlib.compressobj(0, zlib.DEFLATED, -self.local_max_window_bits)
        data = encoder.compress(frame.data) + encoder.flush(zlib.Z_SYNC_FLUSH) + encoder.flush(zlib.Z_FINISH)
        assert data.endswith(b"\x01\x00\x00\xff\xff"), data[-8:].hex()
        return dataclasses.replace(frame, rsv1=True, data=data[:-4])


class StreamEndingDeflateFactory(ClientPerMessageDeflateFactory):
    def process_response_params(self, params, accepted_extensions):
        agreed = super().process_response_params(params, accepted_extensions)
        return StreamEndingDeflate(agreed.remote_no_context_takeover, agreed.local_no_context_takeover,
                                   agreed.remote_max_window_bits, agreed.local_max_window_bits)


class EchoOverWebsockets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--protocols", "chat,superchat", "--deflate")

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0

    def uri(self, path="/echo"):
        return f"ws://127.0.0.1:{self.server.port}{path}"

    def test_handshakes_with_and_without_sub_protocol_and_deflate_parameters(self):
        cases = [
            ("plain", {"compression": None}, None, None),
            ("sub-protocol", {"compression": None, "subprotocols": ["nothere", "superchat"]}, "superchat", None),
            ("deflate default", {}, None, "permessage-deflate"),
            ("no take-over both ways", {"extensions": [ClientPerMessageDeflateFactory(
                server_no_context_takeover=True, client_no_context_takeover=True)], "compression": None},
             None, "server_no_context_takeover"),
            ("window bits", {"extensions": [ClientPerMessageDeflateFactory(
                server_max_window_bits=10, client_max_window_bits=True)], "compression": None},
             None, "server_max_window_bits=10"),
        ]

        async def one(options):
            async with websockets.connect(self.uri(), max_size=None, open_timeout=TIMEOUT, **options) as ws:
                extensions = ws.response_headers.get("Sec-WebSocket-Extensions")
                text = "päyload " * 2000
                await ws.send(text)
                echoed = await ws.recv()
                return ws.subprotocol, extensions, echoed == text

        for name, options, protocol, extension in cases:
            with self.subTest(name):
                chosen, extensions, same = run(one(options))
                self.assertEqual(chosen, protocol)
                if extension is None:
                    self.assertIsNone(extensions)
                else:
                    self.assertIn(extension, extensions or "")
                self.assertTrue(same)

    def test_messages_that_end_their_deflate_stream_are_read(self):
        async def echo():
            async with websockets.connect(self.uri(), max_size=None, compression=None, open_timeout=TIMEOUT,
                                          extensions=[StreamEndingDeflateFactory()]) as ws:
                self.assertIsInstance(ws.extensions[0], StreamEndingDeflate)
                for n in (1, 125, 70000, 1 << 20):
                    text = ("aé€" * (n // 6 + 1))[: max(n // 3, 1)]
                    await ws.send(text)
                    self.assertEqual(await ws.recv(), text, f"text {n}")
                    binary = bytes(range(256)) * (n // 256) + b"tail"
                    await ws.send(binary)
                    self.assertEqual(await ws.recv(), binary, f"binary {n}")

        run(echo())

    def test_text_and_binary_echo_from_empty_to_16_mib(self):
        sizes = [0, 1, 125, 126, 65535, 65536, 1 << 20, 16 << 20]

        async def echo(compression):
            async with websockets.connect(self.uri(), max_size=None, compression=compression,
                                          open_timeout=TIMEOUT) as ws:
                for n in sizes:
                    binary = os.urandom(n) if n <= 65536 else bytes(range(256)) * (n // 256)
                    await ws.send(binary)
                    self.assertEqual(await ws.recv(), binary, f"binary {n}")
                    text = ("aé€" * (n // 6 + 1))[: max(n // 3, 0)]
                    await ws.send(text)
                    self.assertEqual(await ws.recv(), text, f"text {n}")

        for compression in (None, "deflate"):
            with self.subTest(compression=compression):
                run(echo(compression))

    def test_fragmented_messages_pings_and_interleaved_control_frames(self):
        async def scenario():
            async with websockets.connect(self.uri(), compression=None, open_timeout=TIMEOUT) as ws:
                await ws.send(["frag", "mented", " text"])
                self.assertEqual(await ws.recv(), "fragmented text")
                await ws.send([b"\x00\x01", b"", b"\x02" * 70000])
                self.assertEqual(await ws.recv(), b"\x00\x01" + b"\x02" * 70000)
                for payload in (b"", b"hb", b"p" * 125):
                    waiter = await ws.ping(payload)
                    await asyncio.wait_for(waiter, TIMEOUT)

        run(scenario())

    def test_close_codes_both_ways(self):
        # A received close is answered with 1000; the server reports the peer's code.
        async def client_closes(code, reason):
            ws = await websockets.connect(self.uri(), open_timeout=TIMEOUT)
            await ws.close(code, reason)
            return ws.close_code

        for code, reason in ((1000, ""), (1001, "going"), (4000, "bye")):
            with self.subTest(side="client", code=code):
                self.assertEqual(run(client_closes(code, reason)), 1000)
                self.server.wait_event(lambda e, c=code: e.get("event") == "disconnect" and e["code"] == c)

        async def server_closes(code):
            async with websockets.connect(self.uri(), open_timeout=TIMEOUT) as ws:
                await ws.send(f"!close {code}")
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await ws.recv()
                return closed.exception.rcvd.code

        for code in (1000, 1008, 4001):
            with self.subTest(side="server", code=code):
                self.assertEqual(run(server_closes(code)), code)

        # A close code no endpoint may send is a violation: reported, and the link
        # dropped (without a close frame unless CleanDisconnect is set).
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(GOOD_REQUEST)
            head = b""
            while b"\r\n\r\n" not in head:
                head += s.recv(4096)
            s.sendall(bytes([0x88, 0x82, 0, 0, 0, 0]) + (1005).to_bytes(2, "big"))
            self.assertEqual(s.recv(4096), b"")
        self.server.wait_event(lambda e: e.get("event") == "exception" and "close code" in e["text"])


class EchoOverNodeWs(unittest.TestCase):
    def test_node_ws_client_echoes_negotiates_and_closes(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ws_node_client.mjs")
        if not os.path.isdir(os.path.join(os.path.dirname(script), "node_modules", "ws")):
            raise RuntimeError("npm peers missing: run npm ci in tests/interop (test.sh does)")
        server = Server("--protocols", "chat", "--deflate")
        try:
            result = subprocess.run(["node", script, str(server.port)], capture_output=True, text=True,
                                    timeout=TIMEOUT * 6)
            outcome = json.loads(result.stdout.strip().splitlines()[-1])
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertNotIn("error", outcome)
        for name, extension in (("plain", None), ("deflate", "permessage-deflate"),
                                ("noTakeOver", "server_no_context_takeover"), ("windowBits", "server_max_window_bits")):
            with self.subTest(name):
                self.assertEqual(outcome[name]["failed"], [])
                extensions = outcome[name]["extensions"]
                if extension is None:
                    self.assertEqual(extensions, "")
                else:
                    self.assertIn(extension, extensions)
        self.assertEqual(outcome["protocol"], "chat")
        self.assertEqual(outcome["fragmented"], "fragmented")
        self.assertEqual(outcome["pong"], "are you there")
        self.assertEqual(outcome["clientClose"]["code"], 1000)
        self.assertEqual(outcome["serverClose"]["code"], 4001)


class MalformedRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The hixie-76 example's Host, example.com, is a name of this server here.
        cls.server = Server("--head-timeout", "700", "--protocols", "sample", "--host-names", "example.com")

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0

    def assert_still_serving(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(GOOD_REQUEST)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = s.recv(4096)
                self.assertTrue(chunk, "closed before the answer")
                head += chunk
        self.assertEqual(status_line(head), "HTTP/1.1 101 Switching Protocols")
        self.assertIn(b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n", head)

    def test_each_bad_request_gets_its_answer_and_the_server_serves_on(self):
        good = GOOD_REQUEST.decode()

        def without(name):
            return "".join(line + "\r\n" for line in good.split("\r\n")[:-2] if not line.startswith(name)) + "\r\n"

        cases = [
            ("missing Host", without("Host:"), "400"),
            ("missing Upgrade: no upgrade, no document", without("Upgrade:"), "404"),
            ("missing Connection", without("Connection:"), "400"),
            ("missing key", without("Sec-WebSocket-Key:"), "400"),
            ("bad key", good.replace("dGhlIHNhbXBsZSBub25jZQ==", "c2hvcnQ="), "400"),
            ("version 12", good.replace("Version: 13", "Version: 12"), "426"),
            ("HTTP/1.0", good.replace("HTTP/1.1", "HTTP/1.0"), "400"),
            ("plain GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404"),
            ("request line of another protocol version", good.replace("HTTP/1.1", "HTTP/2.0"), "400"),
            ("origin of another site", good.replace("\r\n\r\n", "\r\nOrigin: http://evil.example\r\n\r\n"),
             "403"),
            ("sub-protocol not served", good.replace("\r\n\r\n", "\r\nSec-WebSocket-Protocol: other\r\n\r\n"),
             "400"),
            ("line break in a field", good.replace("Host: 127.0.0.1", "Host: 127.0.0.1\rX: y"), "400"),
            ("an upgrade that declares a body", good.replace("\r\n\r\n", "\r\nContent-Length: 5\r\n\r\nhello"),
             "400"),
            ("two Origin lines", good.replace("\r\n\r\n", "\r\nOrigin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n"),
             "400"),
        ]
        for name, request, code in cases:
            with self.subTest(name):
                answer = raw_exchange(self.server.port, request.encode())
                self.assertTrue(status_line(answer).startswith("HTTP/1.1 " + code), answer[:200])
                if code == "426":
                    self.assertIn(b"Sec-WebSocket-Version: 13\r\n", answer)
                self.assert_still_serving()

    def test_a_huge_header_is_answered_431_although_the_client_sends_it_all(self):
        request = b"GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + b"f" * (1 << 20) + b"\r\n\r\n"
        answer = raw_exchange(self.server.port, request)
        self.assertEqual(status_line(answer), "HTTP/1.1 431 Request Header Fields Too Large")
        self.assert_still_serving()

    def test_a_head_without_its_empty_line_times_out_with_408(self):
        start = time.time()
        answer = raw_exchange(self.server.port, b"GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        self.assertEqual(status_line(answer), "HTTP/1.1 408 Request Timeout")
        # At the 0.7 s deadline, not at the end of the client's own 10 s wait.
        self.assertLess(time.time() - start, 8)
        # Silence from the first byte on is the same.
        answer = raw_exchange(self.server.port, b"")
        self.assertEqual(status_line(answer), "HTTP/1.1 408 Request Timeout")
        self.assert_still_serving()

    def test_garbage_gets_400(self):
        for garbage in (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", b"\x00\xff hello\r\n\r\n", b"<xml/>\n"):
            with self.subTest(garbage=garbage):
                answer = raw_exchange(self.server.port, garbage)
                self.assertEqual(status_line(answer), "HTTP/1.1 400 Bad Request")
        self.assert_still_serving()

    def test_hixie_76_worked_example_gets_its_exact_answer(self):
        # draft-hixie-thewebsocketprotocol-76, the example of its introduction.
        request = (b"GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\n"
                   b"Upgrade: WebSocket\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                   b"Origin: http://example.com\r\n\r\n^n:ds[4U")
        expected = (b"HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                    b"Sec-WebSocket-Origin: http://example.com\r\n"
                    b"Sec-WebSocket-Location: ws://example.com/demo\r\n"
                    b"Sec-WebSocket-Protocol: sample\r\nServer: vrxWebSockets 2023.2.0\r\n\r\n8jKS'y:G*Co,Wxa-")
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(request)
            answer = b""
            while len(answer) < len(expected):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
            self.assertEqual(answer, expected)
            # A hixie-76 text frame comes back as it went.
            s.sendall(b"\x00hixie\xff")
            self.assertEqual(s.recv(4096), b"\x00hixie\xff")


class Origins(unittest.TestCase):
    """A page of another site may not drive the server unless the server names it."""

    def status_for(self, server, origin):
        request = GOOD_REQUEST.replace(b"\r\n\r\n", f"\r\nOrigin: {origin}\r\n\r\n".encode())
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
            s.sendall(request)
            return status_line(s.recv(4096))

    def test_origin_rules(self):
        cases = [
            ((), "http://127.0.0.1:{port}", "101"),
            ((), "http://localhost:{port}", "101"),
            ((), "http://127.0.0.1:1", "403"),
            ((), "https://evil.example", "403"),
            (("--origins", "*"), "https://evil.example", "101"),
            (("--origins", "https://good.example,https://*.trusted.example"), "https://a.trusted.example", "101"),
            (("--origins", "https://good.example"), "http://127.0.0.1:{port}", "403"),
        ]
        for args, origin, code in cases:
            with self.subTest(args=args, origin=origin):
                server = Server(*args)
                try:
                    status = self.status_for(server, origin.format(port=server.port))
                    self.assertTrue(status.startswith("HTTP/1.1 " + code), status)
                finally:
                    self.assertEqual(server.stop(), 0)


class HixieSwitchedOff(unittest.TestCase):
    def test_a_hixie_76_request_is_refused_before_any_101(self):
        server = Server("--no-hixie")
        try:
            request = (b"GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nUpgrade: WebSocket\r\n"
                       b"Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n\r\n^n:ds[4U")
            answer = raw_exchange(server.port, request)
            self.assertEqual(status_line(answer), "HTTP/1.1 426 Upgrade Required")
            with server.lock:
                self.assertFalse([e for e in server.events if e.get("event") == "connect"])
        finally:
            self.assertEqual(server.stop(), 0)


class TLS(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vrxtls")
        net_peers.make_certificates(cls.dir)
        cls.ca = f"{cls.dir}/ca.pem"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def server(self, *extra):
        server = Server("--tls-cert", f"{self.dir}/server.pem", "--tls-key", f"{self.dir}/server.key",
                        "--tls-ca", self.ca, *extra)
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0))
        self.assertIsNone(server.error)
        return server

    def s_client(self, port, *args, request=b""):
        """Runs s_client until the server ends the connection: an upgrade request is
        followed by a close frame, which the server answers before it drops the link."""
        if request:
            request += bytes([0x88, 0x80, 1, 2, 3, 4])
        result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-CAfile", self.ca,
                                 "-servername", "localhost", "-verify_return_error", "-ign_eof", *args],
                                input=request, capture_output=True, timeout=TIMEOUT)
        return result.returncode, result.stdout.decode("latin-1")

    def test_python_ssl_client_echoes_over_wss(self):
        server = self.server()
        context = ssl.create_default_context(cafile=self.ca)

        async def echo():
            async with websockets.connect(f"wss://localhost:{server.port}/tls", ssl=context, max_size=None,
                                          open_timeout=TIMEOUT) as ws:
                payload = os.urandom(1 << 20)
                await ws.send(payload)
                self.assertEqual(await ws.recv(), payload)
                return ws.transport.get_extra_info("ssl_object").version()

        self.assertEqual(run(echo()), "TLSv1.3")

    def test_a_hixie_76_answer_over_tls_names_a_wss_location(self):
        server = self.server("--protocols", "sample")
        context = ssl.create_default_context(cafile=self.ca)
        request = (f"GET /demo HTTP/1.1\r\nHost: localhost:{server.port}\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nUpgrade: WebSocket\r\n"
                   "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n\r\n").encode() + b"^n:ds[4U"
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as s:
                s.sendall(request)
                answer = b""
                while not answer.endswith(b"8jKS'y:G*Co,Wxa-") and len(answer) < 4096:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
        self.assertIn(f"Sec-WebSocket-Location: wss://localhost:{server.port}/demo\r\n".encode(), answer)

    def test_s_client_versions_narrowed_and_refused(self):
        server = self.server("--tls-version", "1.2")
        code, out = self.s_client(server.port, "-tls1_2", request=GOOD_REQUEST)
        self.assertEqual(code, 0, out)
        self.assertIn("Protocol  : TLSv1.2", out)
        self.assertIn("HTTP/1.1 101 Switching Protocols", out)
        code, out = self.s_client(server.port, "-tls1_3")
        self.assertNotEqual(code, 0, out)
        code, out = self.s_client(server.port, "-tls1_1")
        self.assertNotEqual(code, 0, out)

    def stranger_certificate(self):
        """A self-signed client certificate of an issuer no server here knows."""
        cert, key = f"{self.dir}/stranger.pem", f"{self.dir}/stranger.key"
        if not os.path.exists(cert):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=stranger"],
                           check=True, capture_output=True, timeout=TIMEOUT)
        return cert, key

    def test_a_server_asks_for_client_certificates_only_when_told(self):
        """s_client's message trace shows whether a CertificateRequest came. A server
        that does not ask must not refuse the certificate a client shows anyway; one
        told to verify clients still checks it."""
        cert, key = self.stranger_certificate()
        stranger = ("-cert", cert, "-key", key)
        ours = ("-cert", f"{self.dir}/client.pem", "-key", f"{self.dir}/client.key",
                "-pass", f"pass:{net_peers.KEY_PASSWORD}")
        cases = [
            # (server options, whether it asks, client certificate, whether the upgrade succeeds)
            ((), False, (), True),
            ((), False, stranger, True),
            (("--tls-version", "1.2"), False, stranger, True),
            (("--tls-verify-clients",), True, (), True),
            (("--tls-verify-clients",), True, stranger, False),
            (("--tls-verify-clients",), True, ours, True),
            (("--tls-verify-clients", "--tls-version", "1.2"), True, stranger, False),
        ]
        for options, asks, certificate, accepted in cases:
            with self.subTest(options=options, certificate=certificate[1:2]):
                server = self.server(*options)
                code, out = self.s_client(server.port, "-msg", *certificate, request=GOOD_REQUEST)
                self.assertEqual("CertificateRequest" in out, asks, out)
                self.assertEqual("HTTP/1.1 101 Switching Protocols" in out, accepted, out)

    def test_client_certificates_required(self):
        server = self.server("--tls-require-client-cert")
        code, out = self.s_client(server.port, request=GOOD_REQUEST)
        self.assertNotIn("HTTP/1.1 101", out)
        code, out = self.s_client(server.port, "-cert", f"{self.dir}/client.pem", "-key", f"{self.dir}/client.key",
                                  "-pass", f"pass:{net_peers.KEY_PASSWORD}", request=GOOD_REQUEST)
        self.assertIn("HTTP/1.1 101 Switching Protocols", out)

    def test_a_certificate_that_does_not_load_fails_the_activation(self):
        broken = f"{self.dir}/broken.pem"
        with open(broken, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n")
        cases = [(broken, f"{self.dir}/server.key", "Could not load certificate"),
                 (f"{self.dir}/missing.pem", f"{self.dir}/server.key", "Could not load certificate"),
                 (f"{self.dir}/server.pem", f"{self.dir}/other.key", "Could not load key")]
        for cert, key, text in cases:
            with self.subTest(cert=cert, key=key):
                server = Server("--tls-cert", cert, "--tls-key", key)
                self.assertEqual(server.stop(), 1)
                self.assertIn(text, server.error)


if __name__ == "__main__":
    unittest.main()
