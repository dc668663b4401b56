"""What the REST and WebSocket fixtures share: the journal of what a client sent, the
control channel over standard input and output, and the program entry.

Control channel: the fixture prints one JSON line with its port (and CA path) and
then reads commands, one JSON object per line, from standard input; it answers each
with exactly one JSON line: {"ok": true, ...} or {"ok": false, "error": "..."}. End
of standard input stops it. Every command may carry "b64": true; then every string
of the answer (names, values, texts, bodies) is the Base64 of its UTF-8 bytes (of the
raw bytes for bodies and binary messages), so a reader needs no JSON unescaping (the
C++ helpers use this).
"""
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
