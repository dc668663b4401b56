"""The console whose standard output goes away: vrx-console piped into a reader that
closes after a line (as `vrx-console | head -n 1` does), in each state the program can
be in when its next line fails: idle, with a link open, with a hub session, at EXIT, at
the end of its input, and in server mode with a client's notice. Whichever thread writes
that line, the program closes its connections and ends with status 1 by itself, without
an abort and without waiting for more input."""
import os
import select
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
from net_peers import free_port  # noqa: E402
from test_console_client import CONSOLE, CONNECTED, EchoPeers, open_line  # noqa: E402
from test_signalr_hub import start_fixture, stop_fixture  # noqa: E402

WAIT = 30  # seconds the program may take to end; a healthy run takes well under one
HUB = '{"message": "options", "protocol": "signalrcore", "params":{"hub": "/chat"}}'
INVOKE = '{"message": "invoke", "protocol": "signalrcore", "params":{"target": "Echo", "arguments":["x"], "id": "1"}}'
WRITE = '{"message":"write", "params":{"text": "x"}}'


class ClosingReader:
    """vrx-console with its standard output read line by line until the test closes it."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([CONSOLE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.buffer = b""

    def read_until(self, prefix):
        deadline = time.monotonic() + WAIT
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if line.decode(errors="replace").startswith(prefix):
                    return
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(left, 0))
            chunk = os.read(self.proc.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                raise AssertionError(f"no line starting with {prefix!r}")
            self.buffer += chunk

    def close_output(self):
        self.proc.stdout.close()

    def type(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def end_input(self):
        self.proc.stdin.close()

    def status(self):
        """The exit status, and what went to standard error."""
        try:
            code = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = "still running"
        stderr = self.proc.stderr.read().decode(errors="replace")
        self.proc.stderr.close()
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        return code, stderr


def logged_closes(peers, want):
    """The close codes the echo peers logged, once want is among them (or after a while)."""
    deadline = time.monotonic() + WAIT
    while want not in (closes := peers.closes()) and time.monotonic() < deadline:
        time.sleep(0.05)
    return closes


class ClosedOutputClient(unittest.TestCase):
    # (state, what is typed once the output is closed; None: the input ends)
    CASES = [
        ("a write's echo comes back on the read thread; the input stays open", [WRITE]),
        ("EXIT: the disconnected line is written as the link closes", ["EXIT"]),
        ("end of input: the same as EXIT", None),
    ]

    def test_a_failed_line_ends_the_program_with_status_1_after_closing_the_link(self):
        for state, typed in self.CASES:
            with self.subTest(state=state), EchoPeers() as peers:
                console = ClosingReader()
                console.type(open_line(peers.url()))
                console.read_until(CONNECTED)
                console.close_output()
                for line in typed or []:
                    console.type(line)
                if typed is None:
                    console.end_input()
                code, stderr = console.status()
                self.assertEqual(code, 1, stderr)
                self.assertNotIn("terminate", stderr)
                # The echo server saw a normal closure, not a dropped link.
                self.assertIn("1000", logged_closes(peers, "1000"))

    def test_idle_a_failed_help_text_ends_the_program_with_status_1(self):
        console = ClosingReader()
        console.read_until("version")
        console.close_output()
        console.type("help")
        code, stderr = console.status()
        self.assertEqual(code, 1, stderr)


class ClosedOutputHub(unittest.TestCase):
    def test_a_failed_hub_line_ends_the_program_with_status_1(self):
        # The completion line comes from the read thread while the input stays open;
        # at the end of input the hub's disconnect line is written as the program ends.
        for typed in ([INVOKE], None):
            with self.subTest(typed=typed):
                fixture, port = start_fixture()
                self.addCleanup(stop_fixture, fixture)
                console = ClosingReader()
                console.type(HUB)
                console.type(open_line(f"http://127.0.0.1:{port}"))
                console.read_until('{"event":"connect"')
                console.close_output()
                for line in typed or []:
                    console.type(line)
                if typed is None:
                    console.end_input()
                code, stderr = console.status()
                self.assertEqual(code, 1, stderr)
                self.assertNotIn("terminate", stderr)


class ClosedOutputServer(unittest.TestCase):
    def test_a_failed_notice_ends_the_server_with_status_1(self):
        # A client's "connected" notice is the first line that fails, written by the
        # client's connection thread: while the input is open, and after it ended
        # (the server then serves on until stopped).
        for end_input in (False, True):
            with self.subTest(end_input=end_input):
                port = free_port()
                console = ClosingReader("-server", "-server.port", str(port))
                console.read_until("Server Listening")
                console.close_output()
                if end_input:
                    console.end_input()
                with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as client:
                    client.sendall(b"\n")
                    code, stderr = console.status()
                self.assertEqual(code, 1, stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
