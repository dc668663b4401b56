"""Our server's opening handshake against an independent client: Debian's
python3-websockets, through its sans-I/O ClientConnection (no sockets).

vrx_server_handshake_tool runs our server connection over an in-memory link: the
client's bytes in on stdin, the server's answer out on stdout. websockets builds the
request and judges the answer: a 101 it accepts (accept key, sub-protocol, extension
parameters), or a refusal with the expected status.
"""
import os
import subprocess
import unittest

from websockets.client import ClientConnection
from websockets.connection import State
from websockets.exceptions import InvalidStatus
from websockets.extensions.permessage_deflate import ClientPerMessageDeflateFactory
from websockets.frames import OP_TEXT, Frame
from websockets.http11 import Response
from websockets.uri import parse_uri

TOOL = os.path.join(os.environ.get("VRX_BUILD_DIR", "build/asan"), "tests", "vrx_server_handshake_tool")


def handshake(client, server_args=(), after_request=b""):
    """Sends the client's request (and after_request) through our server; returns
    the tool's exit code and stderr after feeding the server's answer to the client."""
    client.send_request(client.connect())
    data = b"".join(client.data_to_send()) + after_request
    result = subprocess.run([TOOL, *server_args], input=data, capture_output=True, timeout=60)
    client.receive_data(result.stdout)
    return result.returncode, result.stderr.decode()


def client_for(uri="ws://localhost:8080/chat", **options):
    return ClientConnection(parse_uri(uri), **options)


class ServerHandshakeAgainstWebsockets(unittest.TestCase):
    def assert_open(self, client, code, error):
        self.assertEqual(code, 0, error)
        self.assertIsNone(client.handshake_exc)
        self.assertIs(client.state, State.OPEN)
        events = client.events_received()
        self.assertIsInstance(events[0], Response)
        self.assertEqual(events[0].status_code, 101)
        return events[1:]

    def assert_refused(self, client, code, error, status):
        self.assertEqual(code, 2, error)
        self.assertIsInstance(client.handshake_exc, InvalidStatus)
        self.assertEqual(client.events_received()[0].status_code, status)

    def test_plain_request_opens(self):
        client = client_for()
        self.assert_open(client, *handshake(client))
        self.assertIsNone(client.subprotocol)

    def test_the_clients_first_served_sub_protocol_is_chosen(self):
        client = client_for(subprotocols=["chat", "superchat"])
        self.assert_open(client, *handshake(client, ["protocols=superchat,chat"]))
        self.assertEqual(client.subprotocol, "chat")

    def test_an_unserved_sub_protocol_is_refused_with_an_answer(self):
        client = client_for(subprotocols=["json"])
        self.assert_refused(client, *handshake(client, ["protocols=chat"]), 400)

    def test_permessage_deflate_parameters_are_answered_as_the_client_expects(self):
        offers = [
            {},
            {"client_max_window_bits": True},
            {"server_no_context_takeover": True},
            {"client_no_context_takeover": True},
            {"server_max_window_bits": 10},
            {"client_max_window_bits": 9},
            {"server_max_window_bits": 12, "client_max_window_bits": 11, "client_no_context_takeover": True},
        ]
        for params in offers:
            with self.subTest(params=params):
                client = client_for(extensions=[ClientPerMessageDeflateFactory(**params)])
                self.assert_open(client, *handshake(client, ["deflate=1"]))
                self.assertEqual([e.name for e in client.extensions], ["permessage-deflate"])

    def test_without_deflate_on_the_server_no_extension_is_answered(self):
        client = client_for(extensions=[ClientPerMessageDeflateFactory()])
        self.assert_open(client, *handshake(client, ["deflate=0"]))
        self.assertEqual(client.extensions, [])

    def test_origins(self):
        cases = [
            ("ws://localhost:8080/chat", "http://localhost:8080", [], 101),
            ("ws://localhost:8080/chat", "http://127.0.0.1:8080", [], 101),
            ("ws://localhost:8080/chat", "http://evil.example", [], 403),
            ("ws://localhost:8080/chat", "http://evil.example", ["origins=*"], 101),
            ("wss://localhost/chat", "https://localhost", ["tls=1"], 101),
            ("wss://localhost/chat", "http://localhost", ["tls=1"], 403),
        ]
        for uri, origin, args, status in cases:
            with self.subTest(origin=origin, args=args):
                client = client_for(uri, origin=origin)
                result = handshake(client, args)
                if status == 101:
                    self.assert_open(client, *result)
                else:
                    self.assert_refused(client, *result, status)

    def test_a_message_sent_with_the_request_is_not_lost(self):
        client = client_for()
        first = Frame(OP_TEXT, "hello, server".encode()).serialize(mask=True)
        frames = self.assert_open(client, *handshake(client, after_request=first))
        self.assertEqual([(f.opcode, f.data) for f in frames], [(OP_TEXT, b"hello, server")])


if __name__ == "__main__":
    unittest.main()
