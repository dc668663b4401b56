#!/usr/bin/python3
"""The base of the REST service fixtures: an HTTP/1.1 server on 127.0.0.1 (plain, or
TLS with the test CA's localhost certificate) that records every request and answers
from a table.

Each request is recorded, before it is answered, with its method, request target
("target": path and query as sent), "path", raw "query" (the text after "?", not
decoded), "headers" (name/value pairs in the order and spelling sent), "head" (the
raw request line and header lines) and "body" (bytes, framed by Content-Length as
every client here sends it; a chunked body is not read).

Answers: the table maps (method, path) to an Answer (status, headers, body, or an
action: "stall" answers nothing until the client gives up, "drop" closes the
connection without an answer); the method "*" matches any. One-shot answers set with
once=True are used first, in order, then the standing answer. A service fixture
subclasses RestFixture and fills `answers` (a body may be a function of the request)
or overrides respond(request) for answers that depend on the request. Without an
answer: 404 {"error": "no answer for GET /path"}.

In a Python test:
    with RestFixture(tls=True) as f:
        f.set_answer("GET", "/api/v3/time", Answer(200, '{"serverTime":1}'))
        ... urlopen(f.url("/api/v3/time"), context=tls_material.client_context())
        f.requests()        # what the client sent

As a program (the C++ tests start it this way, see tests/common/ServiceFixtures.h):
    rest_fixture.py [--tls] [--ca-dir D]
prints {"port": ..., "tls": ..., "ca": ...} and then answers control commands, one
JSON line each (see fixture_control.py):
    {"cmd": "answer", "method": "GET", "path": "/p", "status": 429,
     "headers": [["Retry-After", "7"]], "body": "...", "body_b64": "...",
     "action": "stall" | "drop", "once": false, "reason": "..."}
    {"cmd": "requests", "wait": N, "timeout": 5, "clear": false}  -> {"requests": [...]}
        waits until at least N requests are recorded (or the time-out passes)
    {"cmd": "clear"}    forgets the recorded requests
    {"cmd": "reset"}    forgets them and every answer set since the start
"""
import collections
import json
import os
import select
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_control  # noqa: E402
import tls_material  # noqa: E402

# A stall ends by itself after this many seconds at the latest, so a client that
# never gives up cannot hold the test run.
STALL_SECONDS = 30
MAX_BODY_BYTES = 16 * 1024 * 1024


class Answer:
    """status and reason; headers as (name, value) pairs or a dict; body as text,
    bytes or a function of the recorded request giving either; action "stall" or
    "drop" instead of an answer. The content type defaults to application/json."""

    def __init__(self, status=200, body=b"", headers=(), action=None, reason=None,
                 content_type="application/json"):
        self.status = int(status)
        self.body = body
        self.headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        self.action = action
        self.reason = reason
        self.content_type = content_type

    def body_bytes(self, request):
        body = self.body(request) if callable(self.body) else self.body
        return body.encode("utf-8") if isinstance(body, str) else bytes(body)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An idle kept-alive connection ends after this many seconds.
    timeout = 60
    # Head and body go out as separate writes: without this, Nagle's rule holds the
    # body until the client's delayed acknowledgement, 40 ms per answer.
    disable_nagle_algorithm = True
    fixture = None  # set on the per-fixture subclass

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.rfile = fixture_control.RecordingReader(self.rfile)

    def handle_one_request(self):
        self.rfile.data.clear()
        super().handle_one_request()

    def _serve(self):
        head = bytes(self.rfile.data).decode("latin-1")
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY_BYTES:
            self.send_error(413)
            return
        body = self.rfile.read(length) if length else b""
        split = urllib.parse.urlsplit(self.path)
        request = {"method": self.command, "target": self.path, "path": split.path, "query": split.query,
                   "headers": [[k, v] for k, v in self.headers.items()], "head": head, "body": body,
                   "tls": isinstance(self.connection, ssl.SSLSocket)}
        self.fixture.journal.add(request)
        answer = self.fixture.answer_for(request)
        if answer.action == "stall":
            self._stall()
        elif answer.action == "drop":
            self._drop()
        else:
            self._answer(answer, request)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _serve

    def _answer(self, answer, request):
        body = answer.body_bytes(request)
        self.send_response(answer.status, answer.reason)
        names = {k.lower() for k, _ in answer.headers}
        if answer.content_type and "content-type" not in names:
            self.send_header("Content-Type", answer.content_type)
        for k, v in answer.headers:
            self.send_header(k, v)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _stall(self):
        # Nothing is written; the client's own time-out ends the wait (any byte or the
        # close from its side counts), or the fixture stopping, or STALL_SECONDS.
        stopping = self.fixture.stopping
        for _ in range(STALL_SECONDS * 10):
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable or stopping.is_set():
                break
        self.close_connection = True

    def _drop(self):
        self.close_connection = True
        self.wfile.flush()
        try:
            self.connection.shutdown(2)
        except OSError:
            pass


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, handler, context):
        super().__init__(("127.0.0.1", 0), handler)
        self.context = context

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the request's own thread: a client that stops in
        # the middle holds nobody else up.
        if self.context is None:
            return super().finish_request(request, client_address)
        request.settimeout(10)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        tls.settimeout(None)
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()


class RestFixture(fixture_control.ControlledFixture):
    # The standing answers of a service: {(method, path): Answer}.
    answers = {}

    def __init__(self, tls=False, ca_dir=None):
        self.tls = tls
        self.material = tls_material.ensure(ca_dir) if tls else None
        self.journal = fixture_control.Journal()
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._table = dict(self.answers)
        self._once = collections.defaultdict(collections.deque)
        self._server = None

    # ---- life ----
    def start(self):
        handler = type("Handler", (_Handler,), {"fixture": self})
        context = tls_material.server_context(self.material) if self.tls else None
        self._server = _Server(handler, context)
        # A short poll interval: stop() waits for the serving loop to notice.
        threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True, name="rest-fixture").start()
        return self

    def stop(self):
        self.stopping.set()
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    @property
    def port(self):
        return self._server.server_address[1]

    def url(self, path_and_query="/", host="localhost"):
        return f"{'https' if self.tls else 'http'}://{host}:{self.port}{path_and_query}"

    def info(self):
        return {"port": self.port, "tls": self.tls, "ca": self.material["ca"] if self.tls else ""}

    # ---- answers ----
    def set_answer(self, method, path, answer, once=False):
        with self._lock:
            if once:
                self._once[(method, path)].append(answer)
            else:
                self._table[(method, path)] = answer

    def respond(self, request):
        """A subclass's answer for a request, or None to use the table."""
        return None

    def answer_for(self, request):
        answer = self.respond(request)
        if answer is not None:
            return answer
        with self._lock:
            for key in ((request["method"], request["path"]), ("*", request["path"])):
                if self._once.get(key):
                    return self._once[key].popleft()
                if key in self._table:
                    return self._table[key]
        return Answer(404, json.dumps({"error": f"no answer for {request['method']} {request['path']}"}))

    def reset(self):
        with self._lock:
            self._table = dict(self.answers)
            self._once.clear()
        self.journal.clear()

    # ---- what was sent ----
    def requests(self, wait=0, timeout=5.0):
        return self.journal.wait(lambda items: len(items) >= wait, timeout)

    # ---- control commands ----
    def cmd_answer(self, command):
        answer = Answer(command.get("status", 200), fixture_control.payload(command), command.get("headers", ()),
                        command.get("action"), command.get("reason"), command.get("content_type", "application/json"))
        self.set_answer(command.get("method", "*"), command["path"], answer, bool(command.get("once")))
        return {}

    def cmd_requests(self, command):
        items = self.requests(int(command.get("wait", 0)), float(command.get("timeout", 5)))
        if command.get("clear"):
            self.journal.clear()
        return {"requests": items}

    def cmd_clear(self, command):
        self.journal.clear()
        return {}


if __name__ == "__main__":
    RestFixture.main()
