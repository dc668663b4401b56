"""Our client's opening handshake against an independent server implementation:
Debian's python3-websockets, through its sans-I/O server connection (no sockets).

vrx_ws_client_handshake_tool writes our upgrade request; websockets parses it,
negotiates sub-protocol and permessage-deflate and answers; its answer goes back to
our connection in one block together with the server's first text message, which
must arrive as well (nothing after the empty line may be lost).
"""
import os
import struct
import subprocess
import unittest

from websockets.datastructures import Headers
from websockets.extensions.permessage_deflate import ServerPerMessageDeflateFactory
from websockets.http11 import Request
from websockets.server import ServerConnection

TOOL = os.path.join(os.environ.get("VRX_BUILD_DIR", "build/dev"), "tests", "vrx_ws_client_handshake_tool")
FIRST = "first message é"


def run_handshake(server, protocols="", deflate=False, host="localhost", port=8765, tls=False):
    proc = subprocess.Popen(
        [TOOL, host, str(port), "1" if tls else "0", protocols, "1" if deflate else "0"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
    )
    try:
        request = read_block(proc)
        server.receive_data(request)
        events = server.events_received()
        assert len(events) == 1 and isinstance(events[0], Request), events
        response = server.accept(events[0])
        server.send_response(response)
        if response.status_code == 101:
            server.send_text(FIRST.encode())
        answer = b"".join(server.data_to_send())
        proc.stdin.write(struct.pack("!I", len(answer)) + answer)
        proc.stdin.flush()
        lines = read_block(proc).decode().splitlines()
    finally:
        proc.stdin.close()
        proc.wait(timeout=30)
        proc.stdout.close()
    result = {}
    messages = []
    for line in lines:
        key, _, value = line.partition("=")
        if key == "message":
            messages.append(value)
        else:
            result[key] = value
    return request, response, result, messages


def read_block(proc):
    head = proc.stdout.read(4)
    if len(head) != 4:
        raise RuntimeError(f"tool ended (exit {proc.poll()})")
    (length,) = struct.unpack("!I", head)
    body = proc.stdout.read(length)
    assert len(body) == length
    return body


class ClientHandshakeAgainstWebsockets(unittest.TestCase):
    def test_handshake_completes_with_and_without_sub_protocol_and_deflate(self):
        cases = [
            ("plain", "", False, None, "", "0"),
            ("sub-protocol", "chat, superchat", False, ["superchat"], "superchat", "0"),
            ("permessage-deflate", "", True, None, "", "1"),
            ("both", "chat", True, ["chat"], "chat", "1"),
        ]
        for name, offered, deflate, supported, agreed, active in cases:
            with self.subTest(name):
                extensions = [ServerPerMessageDeflateFactory()] if deflate else None
                server = ServerConnection(subprotocols=supported, extensions=extensions)
                _, response, result, messages = run_handshake(server, offered, deflate)
                self.assertEqual(response.status_code, 101, response.body)
                self.assertEqual(result["result"], "enabled")
                self.assertEqual(result["protocol"], agreed)
                self.assertEqual(result["deflate"], active)
                self.assertEqual(messages, [FIRST])

    def test_our_default_origin_is_a_valid_origin(self):
        for host, port, tls, origin in [
            ("localhost", 8765, False, "http://localhost:8765"),
            ("::1", 443, True, "https://[::1]"),
        ]:
            with self.subTest(origin):
                server = ServerConnection(origins=[origin])
                request, response, result, _ = run_handshake(server, host=host, port=port, tls=tls)
                self.assertEqual(response.status_code, 101, response.body)
                self.assertEqual(result["result"], "enabled")
                self.assertIn(f"\r\nOrigin: {origin}\r\n".encode(), request)

    def test_an_offer_the_server_leaves_unanswered_fails(self):
        server = ServerConnection(subprotocols=["other"])
        _, response, result, messages = run_handshake(server, "chat")
        self.assertEqual(response.status_code, 101)
        self.assertNotIn("Sec-WebSocket-Protocol", response.headers)
        self.assertEqual(result["result"], "TvrxWSException: Protocol not supported .")
        self.assertEqual(messages, [])

    def test_a_refused_upgrade_reports_the_status_line(self):
        server = ServerConnection(origins=["https://elsewhere.example"])
        _, response, result, _ = run_handshake(server)
        self.assertEqual(response.status_code, 403)
        self.assertEqual(
            result["result"], "Exception: Error Decoding Header: Switching Protocols [HTTP/1.1 403 Forbidden]"
        )


if __name__ == "__main__":
    unittest.main()
