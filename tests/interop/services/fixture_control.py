"""What the REST and WebSocket fixtures share: the journal of what a client sent, the
control channel over standard input and output, the command dispatch and the program
entry (ControlledFixture).

Control channel: the fixture prints one JSON line with its port (and CA path) and
then reads commands, one JSON object per line, from standard input; it answers each
with exactly one JSON line: {"ok": true, ...} or {"ok": false, "error": "..."}. End
of standard input stops it. Every command may carry "b64": true; then every string
of the answer (names, values, texts, bodies) is the Base64 of its UTF-8 bytes (of the
raw bytes for bodies and binary messages), so a reader needs no JSON unescaping (the
C++ helpers use this).
"""
import argparse
import base64
import json
import sys
import threading


class Journal:
    """Records in arrival order, shared between the serving threads and the control
    channel; wait() blocks until enough have come."""

    def __init__(self):
        self._items = []
        self._changed = threading.Condition()

    def add(self, item):
        with self._changed:
            self._items.append(item)
            self._changed.notify_all()

    def touch(self):
        """Wakes the waiters after a recorded item changed in place."""
        with self._changed:
            self._changed.notify_all()

    def wait(self, done=lambda items: True, timeout=5.0):
        """A copy of the items once done(items) holds, or when timeout seconds passed."""
        with self._changed:
            self._changed.wait_for(lambda: done(self._items), timeout)
            return list(self._items)

    def items(self):
        with self._changed:
            return list(self._items)

    def clear(self):
        with self._changed:
            self._items.clear()


def b64(value):
    if isinstance(value, str):
        value = value.encode("utf-8")
    return base64.b64encode(value).decode("ascii")


def for_json(value, as_b64=False):
    """value with bytes made JSON-able: Base64 when as_b64 (strings too), else UTF-8
    text with U+FFFD for bytes that are not UTF-8."""
    if isinstance(value, dict):
        return {k: for_json(v, as_b64) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [for_json(v, as_b64) for v in value]
    if isinstance(value, (bytes, bytearray)):
        return b64(bytes(value)) if as_b64 else bytes(value).decode("utf-8", "replace")
    if isinstance(value, str) and as_b64:
        return b64(value)
    return value


def payload(command, text_key="body", b64_key="body_b64"):
    """The bytes a command gives under text_key (UTF-8 text) or b64_key (Base64)."""
    if command.get(b64_key) is not None:
        return base64.b64decode(command[b64_key])
    return str(command.get(text_key, "")).encode("utf-8")


def control_loop(fixture, info, stdin=None, stdout=None):
    """Prints info as the first line, then answers commands from stdin until it ends."""
    stdin = stdin or sys.stdin
    stdout = stdout or sys.stdout
    stdout.write(json.dumps(info) + "\n")
    stdout.flush()
    for line in stdin:
        if not line.strip():
            continue
        try:
            command = json.loads(line)
            reply = fixture.control(command)
            reply = {"ok": True, **for_json(reply or {}, bool(command.get("b64")))}
        except Exception as e:  # every command gets its one answer line
            reply = {"ok": False, "error": f"{type(e).__name__}: {e}"}
        stdout.write(json.dumps(reply) + "\n")
        stdout.flush()


class ControlledFixture:
    """The control side of a fixture. A command {"cmd": "name", ...} runs the method
    cmd_name(command), whose dict becomes the answer; a service fixture adds commands
    by adding such methods. A subclass provides start(), stop(), info(), reset() and
    cmd_clear(); `options` lists its own program options as (flag, argparse keywords)
    pairs, whose values go to its constructor beside tls and ca_dir."""

    options = ()

    def control(self, command):
        handler = getattr(self, "cmd_" + str(command.get("cmd")), None)
        if handler is None:
            raise ValueError(f"unknown command {command.get('cmd')!r}")
        return handler(command)

    def cmd_reset(self, command):
        self.reset()
        return {}

    def cmd_info(self, command):
        return self.info()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @classmethod
    def main(cls, argv=None):
        """The program entry of a fixture class: starts it with the options given,
        prints its info line and answers commands until standard input ends."""
        parser = argparse.ArgumentParser(description=(cls.__doc__ or "").split("\n\n")[0])
        parser.add_argument("--tls", action="store_true", help="serve TLS with the test CA's localhost certificate")
        parser.add_argument("--ca-dir", help="the test CA's folder (default: tls_material.folder())")
        for flag, keywords in cls.options:
            parser.add_argument(flag, **keywords)
        fixture = cls(**vars(parser.parse_args(argv)))
        fixture.start()
        try:
            control_loop(fixture, fixture.info())
        finally:
            fixture.stop()


class RecordingReader:
    """Wraps a request's input file and keeps every byte read through it."""

    def __init__(self, f):
        self.f = f
        self.data = bytearray()

    def readline(self, *args):
        line = self.f.readline(*args)
        self.data += line
        return line

    def read(self, *args):
        data = self.f.read(*args)
        self.data += data
        return data

    def __getattr__(self, name):
        return getattr(self.f, name)
