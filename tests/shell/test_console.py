"""End-to-end tests of vrx-console: type lines on standard input, compare standard
output and the exit status."""
import os
import re
import socket
import subprocess
import sys
import unittest

CONSOLE = os.environ.get("VRX_CONSOLE", "build/dev/vrx-console")
BANNER_LINES = 5
SERVER_HELP = [
    "***TCP Server***",
    "***Start application using the following parameters***",
    "[enable server on port 8080] -server",
    "[enable server on port 4000] -server -server.port 4000",
    "[enable server on ip 192.168.1.1 and port 5000] -server -server.ip 192.168.1.1 -server.port 5000",
    "[accept at most 100 connections at once] -server -server.connections 100",
    "[security] every client of the server runs commands on this console, without authentication or encryption: "
    "without -server.ip only this machine reaches it; give another address only when every machine that reaches "
    "it is trusted",
    "",
    "",
]
CLIENT_HELP = [
    "***vrxWebSocketClient usage***",
    "***BASICS***",
    '[open a new websocket connection] {"message":"open", "params":{"url": "ws://127.0.0.1:8765/"}}',
    '[open a new tcp connection] {"message":"open", "params":{"url": "tcp://127.0.0.1:5000"}}',
    '[send a message to server] {"message":"write", "params":{"text": "My First Message"}}',
    '[broadcast a message to all clients] {"message":"broadcast", "params":{"text": "My First Message"}}',
    '[close connection] {"message":"close"}',
    '[close connection with code] {"message":"close", "params":{"code": 1000}}',
    "",
    "***OPTIONS***",
    '[enable heartbeat every 30 seconds] {"message":"heartbeat", "params":{"heartbeat":{"enabled": true, "interval": 30}}}',
]
HUB_HELP = [
    "",
    "",
    "***SignalRCoreClient usage***",
    "***BASICS***",
    '[invoke "SendMessage" method with 2 parameters] {"message": "invoke", "protocol": "signalrcore", "params":{"target": "SendMessage", "arguments":["First","Second"]}}',
    '[invoke stream "Counter" method with 2 parameters] {"message": "invokestream", "protocol": "signalrcore", "params":{"target": "Counter", "arguments":[10, 50], "id": 2}}',
    '[Cancel Invocation "2"] {"message": "cancelinvocation", "protocol": "signalrcore", "params":{"id": 2}}',
    '[Stream Item "Test" Invocation "10"] {"message": "streamitem", "protocol": "signalrcore", "params":{"item": "Test", "id": 10}}',
    '[Completion Result "OK" Invocation "20"] {"message": "completionresult", "protocol": "signalrcore", "params":{"result": "OK", "id": 20}}',
    '[Close with error "Closed By Server"] {"message": "close", "protocol": "signalrcore", "params":{"reason": "Closed By Server"}}',
    '[Reconnect with ConnectionId "100"] {"message": "reconnect", "protocol": "signalrcore", "params":{"connectionid": 100}}',
    "",
    "***OPTIONS***",
    '[set hub to /ChatHub] {"message": "options", "protocol": "signalrcore", "params":{"hub": "/ChatHub"}}',
]
HELP = SERVER_HELP + CLIENT_HELP + HUB_HELP
# A command the JSON reader could not read to its end.
COMMAND_CUT = ('{"event": "error", "description": "Command refused: its JSON text is malformed, cut short or nested '
               'more than 512 levels deep"}')


def run(stdin_text, *args):
    proc = subprocess.run([CONSOLE, *args], input=stdin_text.encode(), capture_output=True, timeout=30)
    lines = proc.stdout.decode().split("\n")
    assert lines[-1] == "", "output must end with a line feed"
    return lines[:-1], proc.returncode


class Banner(unittest.TestCase):
    def test_banner_has_name_version_and_three_indented_notices(self):
        lines, code = run("exit\n")
        self.assertEqual(code, 0)
        self.assertEqual(len(lines), BANNER_LINES)
        self.assertTrue(lines[0].startswith("vrx-console"))
        self.assertEqual(lines[1], "version 2023.1.0")
        for notice in lines[2:5]:
            self.assertTrue(notice.startswith("   ") and notice.strip(), notice)


class ReadLoop(unittest.TestCase):
    # (typed lines, lines expected after the banner); each script ends with a line that
    # proves whether the loop went on ("help" prints the usage text).
    CASES = [
        ("exit\nhelp\n", []),
        ("Exit\nhelp\n", []),
        ("EXIT\nhelp\n", []),
        (" exit\nhelp\nexit\n", HELP),  # not an exit: a command that does nothing
        ("exit \nhelp\nexit\n", HELP),
        ("help\nexit\n", HELP),
        ("HeLp\nexit\n", HELP),
        ("\nhelp\nexit\n", HELP),  # empty line prints nothing
        ("just some text\nhelp\nexit\n", HELP),
        # What the reader keeps of a text it could not read to its end is another
        # command than the one typed: refused.
        ('{"message":"nothing", "params":{"a":1}\nhelp\nexit\n', [COMMAND_CUT] + HELP),  # missing brace
        ('[1,2\nhelp\nexit\n', [COMMAND_CUT] + HELP),
        # Nor is a text that is not JSON run as the reader took it (the write would
        # go out without its missing comma otherwise).
        ('{"message":"nothing"} text after the object\nhelp\nexit\n', [COMMAND_CUT] + HELP),
        ('{"message":"write" "params":{"text":"x"}}\nhelp\nexit\n', [COMMAND_CUT] + HELP),
        ('{"message":"nothing", "params":{"a":01}}\nhelp\nexit\n', [COMMAND_CUT] + HELP),
        ('{"message":"nothing", "params":{"a":1,}}\nhelp\nexit\n', [COMMAND_CUT] + HELP),
        ('{"message":"nothing"}  \t\nhelp\nexit\n', HELP),  # blanks after the object
        ('{"message":"write", "params":{"a":' + "[" * 600 + "]" * 600 + ', "text": "x"}}\nhelp\nexit\n',
         [COMMAND_CUT] + HELP),
        ("help\r\nexit\r\n", HELP),  # CR LF line ends
        # A byte-order mark before a command (a UTF-8 file piped in) is no part of it.
        ('\ufeff{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 5}}}\n\ufeffexit\n',
         ['{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 5}}}']),
        ("help\n", HELP),  # end of input ends the program as EXIT does
        ("", []),
    ]

    def test_lines(self):
        for typed, expected in self.CASES:
            with self.subTest(typed=typed):
                lines, code = run(typed)
                self.assertEqual(code, 0)
                self.assertEqual(lines[BANNER_LINES:], expected)


class NotUTF8(unittest.TestCase):
    """RFC 8259 8.1: a JSON text is UTF-8. A command whose bytes are not (anywhere: a
    value, a name) gets one error line and is not run; the lines after it are read as
    usual."""

    NOT_UTF8 = '{"event": "error", "description": "Command refused: its text is not valid UTF-8"}'
    OPTIONS = b'{"message":"heartbeat", "params":{"heartbeat":{"enabled": false, "interval": 5}}%s}'
    OPTIONS_LINE = '{"event": "options", "params":{"heartbeat": {"enabled": false, "interval": 5}}}'

    def test_a_command_that_is_not_utf8_is_refused_with_one_line(self):
        cases = [
            b', "note": "\xff"',  # a byte no UTF-8 text holds
            b', "note": "\xc3"',  # a sequence cut short
            b', "note": "\xc0\xaf"',  # an overlong form
            b', "note": "\xed\xa0\x80"',  # a surrogate
            b', "note": "\xf4\x90\x80\x80"',  # beyond U+10FFFF
            b', "n\xe9": 1',  # Latin-1 in a name
        ]
        for extra in cases:
            with self.subTest(extra=extra):
                proc = subprocess.run([CONSOLE], input=self.OPTIONS % extra + b"\n" + self.OPTIONS % b"" + b"\n",
                                      capture_output=True, timeout=30)
                self.assertEqual(proc.returncode, 0)
                lines = proc.stdout.decode().split("\n")[BANNER_LINES:-1]
                self.assertEqual(lines, [self.NOT_UTF8, self.OPTIONS_LINE])
        # The same characters as UTF-8 run the command.
        proc = subprocess.run([CONSOLE], input=self.OPTIONS % ', "note": "é \U0010ffff"'.encode() + b"\n",
                              capture_output=True, timeout=30)
        self.assertEqual(proc.stdout.decode().split("\n")[BANNER_LINES:-1], [self.OPTIONS_LINE])


class LongLines(unittest.TestCase):
    LIMIT = 64 * 1024 * 1024  # a console line is held to the message limit
    TOO_LONG = '{"event": "error", "description": "Line of more than 67108864 bytes skipped"}'

    def test_a_line_over_the_limit_prints_one_error_and_the_next_line_is_read(self):
        # A line of blanks is a command that prints nothing; the limit counts the line
        # without its end-of-line characters. The long line ends in "help", which must
        # not be taken for a line of its own.
        at_limit = b" " * self.LIMIT
        typed = b"".join([at_limit, b"\r\n", at_limit, b"help\nhelp\nexit\n"])
        proc = subprocess.run([CONSOLE], input=typed, capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0)
        lines = proc.stdout.decode().split("\n")[:-1]
        self.assertEqual(lines[BANNER_LINES:], [self.TOO_LONG] + HELP)

    def test_a_last_line_over_the_limit_without_a_line_feed_is_reported_too(self):
        proc = subprocess.run([CONSOLE], input=b"y" * (self.LIMIT + 1), capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout.decode().split("\n")[BANNER_LINES:], [self.TOO_LONG, ""])


class Switches(unittest.TestCase):
    def test_a_port_that_cannot_be_listened_on_ends_the_program_after_the_banner_with_one_line(self):
        busy = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(busy.close)
        busy_port = busy.getsockname()[1]
        # (switches, the one line after the banner); the exit status tells a script
        # that the server did not start.
        cases = [
            (["-server", "-server.port", "abc"], "EConvertError: 'abc' is not a valid integer value for -server.port"),
            (["-SERVER", "-server.port:abc"], "EConvertError: 'abc' is not a valid integer value for -server.port"),
            (["-server", "-server.port"], "EConvertError: '' is not a valid integer value for -server.port"),
            (["-server", "-server.port", "70000"], "ERangeError: Server port 70000 is out of range (1 to 65535)"),
            (["-server", "-server.port", "0"], "ERangeError: Server port 0 is out of range (1 to 65535)"),
            (["-server", "-server.port:-1"], "ERangeError: Server port -1 is out of range (1 to 65535)"),
            (["-server", "-server.ip", "127.0.0.1", "-server.port", str(busy_port)],
             f"EIdCouldNotBindSocket: Could not bind socket 127.0.0.1:{busy_port}. Address already in use."),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                lines, code = run("help\n", *args)
                self.assertEqual(code, 1)
                self.assertEqual(lines[BANNER_LINES:], [expected])

    def test_a_command_whose_value_does_not_convert_ends_the_program_with_status_1(self):
        # The line after the banner, and no line read after it ("help" prints nothing).
        cases = [
            ('{"message":"heartbeat", "params":{"heartbeat":{"enabled": true, "interval": "ten"}}}',
             "EConvertError: 'ten' is not a valid integer value"),
            ('{"message":"watchdog", "params":{"watchdog":{"interval": "1x"}}}',
             "EConvertError: '1x' is not a valid integer value"),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                lines, code = run(typed + "\nhelp\n")
                self.assertEqual(code, 1)
                self.assertEqual(lines[BANNER_LINES:], [expected])

    def test_port_switch_without_server_starts_nothing(self):
        lines, code = run("exit\n", "-server.port", "abc")
        self.assertEqual(code, 0)
        self.assertEqual(len(lines), BANNER_LINES)


class Readme(unittest.TestCase):
    def test_the_readme_names_every_command_that_help_prints(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md"),
                  encoding="utf-8") as f:
            readme = f.read()
        paragraph = readme[readme.index("`HELP` prints"):]
        paragraph = paragraph[:paragraph.index("\n\n")]
        words = set(re.findall(r'"message": ?"(\w+)"', "\n".join(HELP)))
        self.assertGreaterEqual(len(words), 12)
        for word in sorted(words):
            self.assertIn('"%s"' % word, paragraph)


class ClosedOutput(unittest.TestCase):
    def test_closed_standard_output_ends_the_program_with_status_1_without_hanging(self):
        # The banner cannot be written: the program ends on that error, as a failure.
        proc = subprocess.Popen([CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.close()
        proc.stdin.write(b"help\nhelp\nexit\n")
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=30), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
