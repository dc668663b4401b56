"""Our WebSocket HTTP server (vrx_http_server_tool on loopback) against independent
clients:

- curl (--path-as-is) on the document root: files with their MIME types, HEAD,
  folders, and every way out of the root (dot segments plain and percent-encoded,
  a symbolic link pointing out, an absolute path, a NUL byte);
- uploads from curl -F and from headless Chromium's FormData: what our server
  stores (files and fields) must be what busboy reads from the same raw body, which
  a recording relay between client and server keeps;
- sessions by cookie, forwarding to a Python http.server target (headers, bodies,
  error answers, an unreachable target, PATCH), Basic authentication before
  forwarding, the default 404, request limits;
- python3-websockets still upgrades on the same port.

Every wait is bounded; the server ends when its standard input closes.
"""
import asyncio
import http.client
import json
import os
import queue
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import net_peers  # noqa: E402  (the test CA)
from test_ws_server import Server  # noqa: E402
from peer_check import needs_peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.environ.get("VRX_HTTP_SERVER_TOOL") or os.path.join(
    os.environ.get("VRX_BUILD_DIR", "build/asan"), "tests", "vrx_http_server_tool")
CHROMIUM = shutil.which("chromium")
HAS_BUSBOY = os.path.isdir(os.path.join(HERE, "node_modules", "busboy"))
TIMEOUT = 20


def http_server(*args):
    return Server(*args, tool=TOOL)


def curl(port, path, *args, method=None):
    """(status, content type, body, headers) of one curl request."""
    cmd = ["curl", "-s", "--path-as-is", "--max-time", str(TIMEOUT), "-D", "-", "-o", "-"]
    if method:
        cmd += ["-X", method]
    out = subprocess.run(cmd + list(args) + [f"http://127.0.0.1:{port}{path}"], capture_output=True,
                         timeout=TIMEOUT + 5).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    while head.startswith(b"HTTP/1.1 100 "):  # the interim answer to "Expect: 100-continue"
        head, _, body = body.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers.get("content-type", ""), body, headers


class Relay:
    """A recording TCP relay in front of our server: what each client connection
    sends is kept, so the raw request bodies can be given to a second parser."""

    def __init__(self, target_port):
        self.requests = []
        self.lock = threading.Lock()
        relay = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                upstream = socket.create_connection(("127.0.0.1", target_port), timeout=TIMEOUT)
                sent = bytearray()
                done = threading.Event()

                def back():
                    try:
                        while (data := upstream.recv(65536)):
                            self.request.sendall(data)
                    except OSError:
                        pass
                    finally:
                        done.set()
                        try:
                            self.request.shutdown(socket.SHUT_WR)
                        except OSError:
                            pass

                threading.Thread(target=back, daemon=True).start()
                self.request.settimeout(TIMEOUT)
                try:
                    while (data := self.request.recv(65536)):
                        sent += data
                        upstream.sendall(data)
                except OSError:
                    pass
                done.wait(TIMEOUT)
                upstream.close()
                with relay.lock:
                    relay.requests.append(bytes(sent))

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def upload(self, path="POST /upload"):
        """Content type and body of the recorded request whose line starts so, once
        its connection has ended."""
        end = time.time() + TIMEOUT
        while time.time() < end:
            with self.lock:
                for raw in self.requests:
                    if raw.startswith(path.encode()):
                        head, _, body = raw.partition(b"\r\n\r\n")
                        for line in head.decode("latin-1").split("\r\n"):
                            if line.lower().startswith("content-type:"):
                                return line.split(":", 1)[1].strip(), body
            time.sleep(0.05)
        raise AssertionError("no such request was recorded")

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def busboy(content_type, body):
    out = subprocess.run(["node", os.path.join(HERE, "multipart_busboy_peer.mjs"), content_type], input=body,
                         capture_output=True, timeout=TIMEOUT, check=True).stdout
    result = json.loads(out)
    assert "error" not in result, result
    return result


class DocumentRoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vrxhttp")
        root = os.path.join(cls.dir, "root")
        for folder in ("app", "sub", ".git", ".well-known", "app/.cache"):
            os.makedirs(os.path.join(root, folder))
        files = {"index.html": b"<p>hi</p>", "app/main.js": b"console.log(1);\n", "style.css": b"p{}",
                 "data.json": b"{}", "pic.png": b"\x89PNG\r\n\x1a\n", "notes.unknownext": b"?",
                 ".hidden": b"secret", ".git/config": b"secret", "app/.env": b"secret", "app/.cache/x.js": b"secret",
                 ".well-known/security.txt": b"Contact: x"}
        for name, data in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        cls.outside = os.path.join(cls.dir, "outside.txt")
        with open(cls.outside, "wb") as f:
            f.write(b"secret")
        os.symlink(cls.outside, os.path.join(root, "out.txt"))
        os.symlink(os.path.join(root, "index.html"), os.path.join(root, "inside.html"))
        cls.server = http_server("--docroot", root + "/", "--charset", "utf-8")
        cls.files = files

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_files_are_served_with_their_mime_types(self):
        for path, content_type, data in [
            ("/index.html", "text/html; charset=utf-8", self.files["index.html"]),
            ("/app/main.js", "text/javascript; charset=utf-8", self.files["app/main.js"]),
            ("/style.css", "text/css; charset=utf-8", self.files["style.css"]),
            ("/data.json", "application/json; charset=utf-8", self.files["data.json"]),
            ("/pic.png", "image/png; charset=utf-8", self.files["pic.png"]),
            ("/notes.unknownext", "application/octet-stream; charset=utf-8", b"?"),
            ("/app%2Fmain.js", "text/javascript; charset=utf-8", self.files["app/main.js"]),
            ("/inside.html", "text/html; charset=utf-8", self.files["index.html"]),
            ("/.well-known/security.txt", "text/plain; charset=utf-8", b"Contact: x"),
        ]:
            with self.subTest(path=path):
                self.assertEqual(curl(self.server.port, path)[:3], (200, content_type, data))

    def test_paths_out_of_the_root_folders_and_missing_files_get_404(self):
        for path in ["/../outside.txt", "/%2e%2e/outside.txt", "/app/%2E%2E/%2e%2e/outside.txt",
                     "/app/../../outside.txt", "/out.txt", "/" + self.outside, "//" + self.outside.lstrip("/"),
                     "/app/..%2f..%2foutside.txt", "/sub", "/sub/", "/", "/missing.html", "/favicon.ico",
                     # hidden files and folders
                     "/.hidden", "/%2ehidden", "/./.hidden", "/.git/config", "/app/.env", "/app/.cache/x.js",
                     "/sub/../.hidden", "/.well-known/../.hidden", "/.well-known/../.git/config"]:
            with self.subTest(path=path):
                status, _, body, _ = curl(self.server.port, path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"secret", body)

    def test_a_fifo_in_the_root_is_not_served_and_holds_no_thread(self):
        fifo = os.path.join(self.dir, "root", "pipe")
        os.mkfifo(fifo)
        try:
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
                s.sendall(b"GET /pipe HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = s.recv(4096)
            self.assertTrue(answer.startswith(b"HTTP/1.1 404 "), answer)
            self.assertEqual(curl(self.server.port, "/index.html")[0], 200)
        finally:
            # A server that waits in the FIFO's open is let go, so that it can stop.
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
            os.unlink(fifo)

    def test_a_nul_byte_in_the_path_is_a_bad_request(self):
        self.assertEqual(curl(self.server.port, "/index.html%00.png")[0], 400)

    def test_head_gives_the_length_without_the_body(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT) as s:
            s.sendall(b"HEAD /app/main.js HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = b""
            while (data := s.recv(4096)):
                answer += data
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertIn(b"\r\nContent-Length: %d\r\n" % len(self.files["app/main.js"]), head)
        self.assertEqual(body, b"")


@needs_peer(HAS_BUSBOY, "npm busboy (npm ci in tests/interop)")
class Uploads(unittest.TestCase):
    def setUp(self):
        self.setUp_with()

    def tearDown(self):
        self.relay.close()
        self.assertEqual(self.server.stop(), 0)
        shutil.rmtree(self.dir, ignore_errors=True)

    def stored(self, count):
        """The fields and files our server reported, once count of them came."""
        kinds = ("field", "file")
        self.server.wait_event(lambda e: sum(x.get("event") in kinds for x in self.server.events) >= count)
        with self.server.lock:
            events = [e for e in self.server.events if e.get("event") in kinds]
        fields = [{"name": e["name"], "value": e["value"]} for e in events if e["event"] == "field"]
        files = []
        for e in events:
            if e["event"] == "file":
                self.assertEqual(e["path"], self.store + "/")
                with open(os.path.join(self.store, e["name"]), "rb") as f:
                    files.append({"name": e["name"], "hex": f.read().hex()})
        return fields, files

    def check_against_busboy(self):
        seen = busboy(*self.relay.upload())
        fields, files = self.stored(len(seen["fields"]) + len(seen["files"]))
        self.assertEqual(fields, seen["fields"])
        self.assertEqual(files, [{"name": f["name"], "hex": f["hex"]} for f in seen["files"]])
        # The stored body itself is gone; only the uploaded files stay.
        self.assertEqual(sorted(os.listdir(self.store)), sorted(f["name"] for f in files))
        return seen

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_curl_uploads_are_stored_as_busboy_reads_them(self):
        binary = bytes(range(256)) * 40 + b"\r\n--\r\n--x\r\n"
        cases = {
            "a name with folders keeps its base name": lambda: [
                "-F", f"f=@{self.write('a.bin', binary)};filename=../x", "-F", "g=value"],
            "unicode names and values": lambda: [
                "-F", f"datei=@{self.write('u.txt', 'ä€😀'.encode())};filename=nämé ü.txt",
                "-F", "名前=värde 😀", "-F", f"b=@{self.write('b.bin', b'12')};filename=日本.bin"],
            "empty files and fields": lambda: [
                "-F", f"e=@{self.write('empty', b'')};filename=empty.dat", "-F", "blank="],
            "a large file": lambda: ["-F", f"big=@{self.write('big.bin', os.urandom(3 << 20))}"],
            "many parts": lambda: [a for i in range(40) for a in ("-F", f"field{i}=v{i}")] +
                                  [a for i in range(10) for a in ("-F", f"file{i}=@{self.write(f'p{i}', bytes([i]) * i)}")],
        }
        for title, args in cases.items():
            with self.subTest(title):
                self.tearDown()
                self.setUp()
                status = curl(self.relay.port, "/upload", *args())[0]
                self.assertEqual(status, 404)  # stored, then no handler answers the POST
                seen = self.check_against_busboy()
                if title.startswith("a name"):
                    self.assertEqual([f["name"] for f in seen["files"]], ["x"])
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "x")))

    def test_an_upload_above_the_limit_is_refused_and_nothing_is_stored(self):
        self.tearDown()
        self.setUp_with("--max-post", "100000")
        status = curl(self.server.port, "/upload", "-F", f"big=@{self.write('big.bin', b'x' * 200000)}")[0]
        self.assertEqual(status, 413)
        self.assertEqual(os.listdir(self.store), [])

    def test_a_broken_upload_gets_400_and_leaves_no_file(self):
        body = (b'--XX\r\nContent-Disposition: form-data; name="f"; filename="a.txt"\r\n\r\n'
                b"partial data without its closing delimiter")
        status = curl(self.server.port, "/upload", "-H", "Content-Type: multipart/form-data; boundary=XX",
                      "--data-binary", "@" + self.write("bad.body", body))[0]
        self.assertEqual(status, 400)
        self.server.wait_event(lambda e: e.get("event") == "exception" and "closing delimiter" in e["text"])
        self.assertEqual(os.listdir(self.store), [])

    def post_body(self, name, body):
        return curl(self.server.port, "/upload", "-H", "Content-Type: multipart/form-data; boundary=XX",
                    "--data-binary", "@" + self.write(name, body))[0]

    def test_only_a_whole_valid_body_stores_files_and_never_over_an_existing_one(self):
        def part(name, data):
            return (b'--XX\r\nContent-Disposition: form-data; name="f"; filename="' + name.encode() + b'"\r\n\r\n' +
                    data + b"\r\n")
        cases = [
            ("a complete file, then a broken part", part("complete.txt", b"whole") + b"--XX\r\nbroken",
             "closing delimiter"),
            ("2,000 files over the part limit",
             b"".join(part(f"f{i}.txt", b"x") for i in range(2000)) + b"--XX--\r\n", "more than 1000 parts"),
            ("a name that is taken", part("new.txt", b"N") + part("report.txt", b"second") + b"--XX--\r\n",
             "File exists"),
        ]
        with open(os.path.join(self.store, "report.txt"), "wb") as f:
            f.write(b"first")
        for title, body, error in cases:
            with self.subTest(title):
                self.assertEqual(self.post_body("bad.body", body), 400)
                self.server.wait_event(lambda e: e.get("event") == "exception" and error in e["text"])
                self.assertEqual(os.listdir(self.store), ["report.txt"])
                with open(os.path.join(self.store, "report.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"first")
        self.assertEqual(self.post_body("good.body", part("report2.txt", b"R") + b"--XX--\r\n"), 404)
        self.assertEqual(sorted(os.listdir(self.store)), ["report.txt", "report2.txt"])

    def setUp_with(self, *args):
        self.dir = tempfile.mkdtemp(prefix="vrxupload")
        self.store = os.path.join(self.dir, "store")
        os.makedirs(self.store)
        self.server = http_server("--upload", self.store, "--docroot", self.dir, *args)
        self.relay = Relay(self.server.port)

    @needs_peer(CHROMIUM, "chromium")
    def test_a_chromium_form_post_is_stored_as_busboy_reads_it(self):
        page = """<!doctype html><html><body><script>
const form = new FormData();
form.append("text", "line one\\r\\nline two \\u00e4\\u20ac");
form.append("quote", 'say "hi"');
form.append("doc", new File([new Uint8Array([0, 13, 10, 45, 45, 255])], "r\\u00e9sum\\u00e9 \\u65e5.bin"));
form.append("none", new File([], "empty.txt"));
fetch("/upload", {method: "POST", body: form}).then(() => fetch("/done"), () => fetch("/failed"));
</script></body></html>"""
        self.write("form.html", page.encode())
        profile = tempfile.mkdtemp(prefix="vrxchromium")
        browser = subprocess.Popen([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                    "--disable-extensions", f"--user-data-dir={profile}",
                                    f"http://127.0.0.1:{self.relay.port}/form.html"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            seen = self.check_against_busboy()
        finally:
            browser.terminate()
            try:
                browser.wait(10)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
            shutil.rmtree(profile, ignore_errors=True)
        self.assertEqual([f["name"] for f in seen["files"]], ["résumé 日.bin", "empty.txt"])


class Requests(unittest.TestCase):
    """Sessions, forwarding, authentication, limits and the WebSocket upgrade."""

    @classmethod
    def setUpClass(cls):
        cls.seen = queue.Queue()
        seen = cls.seen

        class Target(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length) if length else b""
                seen.put(self.command + " " + self.path)
                extra = {}
                if self.path.startswith("/err"):
                    out, status = b"teapot body", 418
                elif self.path.startswith("/redir"):
                    out, status = b"", 302
                    extra = {"Location": "/elsewhere", "ETag": '"v1"', "Cache-Control": "no-store"}
                else:
                    out = json.dumps({"method": self.command, "path": self.path, "body": body.decode(),
                                      "headers": {k.lower(): v for k, v in self.headers.items()},
                                      "lines": [[k.lower(), v] for k, v in self.headers.items()]}).encode()
                    status = 200
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("X-Target", "yes")
                for name, value in extra.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(out)

            do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = answer

        cls.target = ThreadingHTTPServer(("127.0.0.1", 0), Target)
        threading.Thread(target=cls.target.serve_forever, daemon=True).start()
        target_url = f"http://127.0.0.1:{cls.target.server_address[1]}"
        cls.plain = http_server("--forward", target_url, "--sessions", "--command-get")
        cls.guarded = http_server("--forward", target_url, "--basic", "user1=pw:with:colon", "--command-get")
        cls.under_api = http_server("--forward", target_url + "/api")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            closed_port = s.getsockname()[1]
        cls.unreachable = http_server("--forward", f"http://127.0.0.1:{closed_port}")

    @classmethod
    def tearDownClass(cls):
        for s in (cls.plain, cls.guarded, cls.under_api, cls.unreachable):
            assert s.stop() == 0
        cls.target.shutdown()
        cls.target.server_close()

    def request(self, server, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=TIMEOUT)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def test_a_session_cookie_brings_back_the_same_session(self):
        status, headers, body = self.request(self.plain, "GET", "/session")
        self.assertEqual(status, 200)
        cookie = headers["set-cookie"].split(";")[0]
        sid = body.decode().split()[0]
        self.assertEqual(cookie, "IDHTTPSESSIONID=" + sid)
        self.assertEqual(self.request(self.plain, "GET", "/session", headers={"Cookie": cookie})[2].decode(),
                         sid + " 2")
        # An id the server never issued starts a new session.
        other = self.request(self.plain, "GET", "/session", headers={"Cookie": "IDHTTPSESSIONID=ABC"})[2].decode()
        self.assertNotEqual(other.split()[0], sid)
        self.assertEqual(other.split()[1], "1")

    def test_forwarded_requests_carry_their_headers_and_bodies(self):
        status, headers, body = self.request(
            self.plain, "POST", "/fwd/echo?a=1", body=b"payload",
            headers={"X-Custom": "kept", "Keep-Alive": "timeout=5", "Proxy-Authorization": "Basic eDp5",
                     "Connection": "X-Private", "X-Private": "dropped", "Content-Type": "text/plain"})
        self.assertEqual((status, headers.get("x-target")), (200, "yes"))
        seen = json.loads(body)
        self.assertEqual((seen["method"], seen["path"], seen["body"]), ("POST", "/echo?a=1", "payload"))
        h = seen["headers"]
        self.assertEqual((h["x-custom"], h["x-forwarded-for"], h["content-type"]), ("kept", "127.0.0.1", "text/plain"))
        self.assertEqual(h["x-forwarded-host"], f"127.0.0.1:{self.plain.port}")
        for name in ("keep-alive", "proxy-authorization", "x-private"):
            self.assertNotIn(name, h)
        self.assertEqual(h["host"], f"127.0.0.1:{self.target.server_address[1]}")
        for method in ("GET", "PUT", "DELETE", "OPTIONS", "HEAD"):
            with self.subTest(method=method):
                status, _, body = self.request(self.plain, method, "/fwd/m", body=b"x" if method == "PUT" else None)
                self.assertEqual(status, 200)
                if method != "HEAD":
                    self.assertEqual(json.loads(body)["method"], method)

    def test_the_forwarding_lines_are_the_servers_own(self):
        # A client's X-Forwarded-Host is never passed on; the address the server saw is
        # the last X-Forwarded-For value, where a target that trusts the server reads it.
        for sent, expected in [({}, "127.0.0.1"), ({"X-Forwarded-For": "10.9.8.7"}, "10.9.8.7, 127.0.0.1")]:
            with self.subTest(sent=sent):
                status, _, body = self.request(self.plain, "GET", "/fwd/x",
                                               headers=dict(sent, **{"X-Forwarded-Host": "admin.internal"}))
                self.assertEqual(status, 200)
                lines = json.loads(body)["lines"]
                self.assertEqual([v for k, v in lines if k == "x-forwarded-for"], [expected])
                self.assertEqual([v for k, v in lines if k == "x-forwarded-host"], [f"127.0.0.1:{self.plain.port}"])

    def test_the_target_gets_the_request_target_as_received_and_nothing_out_of_its_path(self):
        # (request target, status, what the target saw; None: the target saw nothing)
        cases = [
            ("/fwd/x%3fadmin=1", 200, "/api/x%3fadmin=1"),
            ("/fwd/a%2Fb/c%20d?q=%26&r=%2e%2e", 200, "/api/a%2Fb/c%20d?q=%26&r=%2e%2e"),
            ("/fwd/a/../b", 200, "/api/a/../b"),
            ("/fwd/%2e%2e/admin", 400, None),
            ("/fwd/..%2fadmin", 400, None),
            ("/fwd/..%5Cadmin", 400, None),
            ("/fwd/../admin", 400, None),
            ("/fwd/a/%2E%2E/%2e%2e/admin?x=1", 400, None),
            ("/fwd/..;/admin", 400, None),
        ]
        for target, status, seen in cases:
            with self.subTest(target):
                while not self.seen.empty():
                    self.seen.get_nowait()
                code, _, body = self.request(self.under_api, "GET", target)
                self.assertEqual(code, status, body)
                if seen is None:
                    self.assertTrue(self.seen.empty(), self.seen.queue)
                else:
                    self.assertEqual(json.loads(body)["path"], seen)

    def test_error_answers_of_the_target_are_passed_on(self):
        status, _, body = self.request(self.plain, "GET", "/fwd/err")
        self.assertEqual((status, body), (418, b"teapot body"))
        self.plain.wait_event(lambda e: e.get("event") == "forwarded" and e["status"] == 418 and not e["error"])

    def test_redirects_and_entity_lines_of_the_target_are_passed_on(self):
        status, headers, _ = self.request(self.plain, "GET", "/fwd/redir")
        self.assertEqual(status, 302)
        self.assertEqual((headers["location"], headers["etag"], headers["cache-control"]),
                         ("/elsewhere", '"v1"', "no-store"))
        self.assertEqual(headers["server"], "vrxWebSockets 2023.2.0")

    def test_a_target_that_cannot_be_reached_gives_500(self):
        self.assertEqual(self.request(self.unreachable, "GET", "/fwd/x")[0], 500)
        self.unreachable.wait_event(lambda e: e.get("event") == "forwarded" and e["error"])

    def test_patch_is_not_forwarded_and_gets_501(self):
        while not self.seen.empty():
            self.seen.get_nowait()
        self.assertEqual(self.request(self.plain, "PATCH", "/fwd/x", body=b"{}")[0], 501)
        self.assertEqual(self.request(self.plain, "PATCH", "/other", body=b"{}")[0], 501)
        self.assertTrue(self.seen.empty())

    def test_basic_authentication_comes_before_commands_and_forwarding(self):
        import base64
        def auth(user, password):
            return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}
        while not self.seen.empty():
            self.seen.get_nowait()
        for path in ("/hello", "/fwd/echo"):
            for headers in ({}, auth("user1", "pw"), auth("user1", "PW:WITH:COLON"), auth("other", "pw:with:colon")):
                with self.subTest(path=path, headers=headers):
                    status, h, _ = self.request(self.guarded, "GET", path, headers=headers)
                    self.assertEqual(status, 401)
                    self.assertEqual(h["www-authenticate"], 'Basic realm="vrxWebSockets 2023.2.0"')
        self.assertTrue(self.seen.empty())
        self.assertEqual(self.request(self.guarded, "GET", "/hello", headers=auth("USER1", "pw:with:colon"))[:3:2],
                         (200, b"hello"))
        status, _, body = self.request(self.guarded, "GET", "/fwd/echo", headers=auth("user1", "pw:with:colon"))
        self.assertEqual(status, 200)
        self.assertNotIn("authorization", json.loads(body)["headers"])

    def test_unanswered_requests_get_404_and_bad_ones_their_4xx(self):
        self.assertEqual(self.request(self.plain, "GET", "/index.html")[0], 404)
        for raw, status in [
            (b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", 431),
            (b"POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411),
            (b"POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413),
            (b"POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400),
        ]:
            with self.subTest(status=status):
                with socket.create_connection(("127.0.0.1", self.plain.port), timeout=TIMEOUT) as s:
                    s.sendall(raw)
                    self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 %d " % status))

    def test_an_upgrade_without_credentials_opens_only_where_non_authenticated_ones_are_allowed(self):
        async def attempt(port):
            try:
                async with websockets.connect(f"ws://127.0.0.1:{port}/chat", open_timeout=TIMEOUT) as ws:
                    await ws.send("open")
                    return await asyncio.wait_for(ws.recv(), TIMEOUT)
            except websockets.exceptions.InvalidStatusCode as e:
                return e.status_code

        self.assertEqual(asyncio.run(attempt(self.guarded.port)), 401)
        lenient = http_server("--basic", "user1=pw", "--allow-non-auth")
        try:
            self.assertEqual(asyncio.run(attempt(lenient.port)), "open")
        finally:
            self.assertEqual(lenient.stop(), 0)

    def test_a_websocket_client_still_upgrades_on_the_same_port(self):
        async def echo():
            async with websockets.connect(f"ws://127.0.0.1:{self.plain.port}/chat") as ws:
                await ws.send("hi there")
                return await asyncio.wait_for(ws.recv(), TIMEOUT)

        self.assertEqual(asyncio.run(echo()), "hi there")
        self.plain.wait_event(lambda e: e.get("event") == "connect" and e["path"] == "/chat")

    def test_two_origins_or_a_control_character_in_a_value_get_400_on_every_path(self):
        upgrade = ("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")
        two = "Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n"
        cases = [
            ("an upgrade with two Origin lines", upgrade + two),
            ("a GET with two Origin lines", "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n" + two),
            ("a POST with two Origin lines", "POST /fwd/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + two),
            ("a bare CR inside a value", "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\rX-B: 2\r\n"),
            ("a NUL inside a value", "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\x002\r\n"),
        ]
        for name, head in cases:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", self.plain.port), timeout=TIMEOUT) as s:
                    s.sendall((head + "\r\n").encode())
                    answer = b""
                    while (data := s.recv(4096)):
                        answer += data
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 Bad Request\r\n"), answer)
        self.assertEqual(self.request(self.plain, "GET", "/hello")[0], 200)

    def test_an_upgrade_that_declares_a_body_is_refused_and_its_body_is_no_frame(self):
        # The body is a masked text frame (zero mask): an echo of it would show that it
        # was read as the client's first message.
        frame = b"\x81\x88\x00\x00\x00\x00smuggled"
        request = ("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                   f"Content-Length: {len(frame)}\r\n\r\n").encode() + frame
        with socket.create_connection(("127.0.0.1", self.plain.port), timeout=TIMEOUT) as s:
            s.sendall(request)
            answer = b""
            while (data := s.recv(4096)):
                answer += data
        self.assertTrue(answer.startswith(b"HTTP/1.1 400 Bad Request\r\n"), answer)
        self.assertNotIn(b"smuggled", answer)
        self.plain.wait_event(lambda e: e.get("event") == "exception" and "carries no body" in e["text"])


class Connections(unittest.TestCase):
    """How connections that are not plain HTTP requests end."""

    def test_a_silent_client_is_let_go_after_its_idle_passes(self):
        server = http_server("--read-empty", "3")
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT) as s:
                self.assertEqual(s.recv(100), b"")  # closed without an answer
        finally:
            self.assertEqual(server.stop(), 0)

    def test_requests_over_tls_are_served_and_plain_bytes_on_the_tls_port_are_not(self):
        d = tempfile.mkdtemp(prefix="vrxhttptls")
        try:
            net_peers.make_certificates(d)
            with open(os.path.join(d, "page.html"), "wb") as f:
                f.write(b"<p>tls</p>")
            server = http_server("--tls-cert", f"{d}/server.pem", "--tls-key", f"{d}/server.key", "--docroot", d)
            try:
                out = subprocess.run(["curl", "-s", "--max-time", str(TIMEOUT), "--cacert", f"{d}/ca.pem",
                                      f"https://127.0.0.1:{server.port}/page.html"], capture_output=True,
                                     timeout=TIMEOUT + 5)
                self.assertEqual(out.stdout, b"<p>tls</p>")
                with socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT) as s:
                    s.sendall(b"GET /page.html HTTP/1.1\r\nHost: x\r\n\r\n")
                    answer = b""
                    try:
                        while (data := s.recv(4096)):
                            answer += data
                    except ConnectionResetError:
                        pass
                    self.assertNotIn(b"tls</p>", answer)
                    self.assertFalse(answer.startswith(b"HTTP/1.1 200"))
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
