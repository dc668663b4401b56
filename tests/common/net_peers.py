#!/usr/bin/python3
"""Real peers for the network tests, all on 127.0.0.1 with free ports:

- two plain HTTP servers (two origins) and, with --tls, an HTTPS server whose
  certificate comes from the test CA of the service fixture kit (SANs DNS:localhost
  and IP:127.0.0.1; made once per build tree, --ca-dir names its folder), plus a
  client certificate with an encrypted key;
- with --proxies: tinyproxy without and with Basic credentials (HTTP CONNECT, to the
  servers above and the ports of --connect-ports), microsocks without and with
  user/password (SOCKS 5), and a small SOCKS 4/4A/5 fixture that logs what each
  client asked for.

Prints one JSON line with the ports and paths, then serves until standard input
closes (the test ends), and removes everything it made. Every peer is bounded:
endless answers stop after a few seconds, silent ones as well.
"""
import argparse
import json
import os
import select
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop", "services"))
import fixture_control  # noqa: E402  (the request recorder)
import tls_material  # noqa: E402  (the test CA, made once per build tree)

ENDLESS_SECONDS = 8
PROXY_USER, PROXY_PASSWORD = "proxyuser", "pr0xy-pa55"
SOCKS_USER, SOCKS_PASSWORD = "sockuser", "sockpass"
KEY_PASSWORD = tls_material.KEY_PASSWORD


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.rfile = fixture_control.RecordingReader(self.rfile)

    # ---- helpers ----
    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)

    def arg(self, name, default=""):
        return self.query().get(name, [default])[0]

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def reply(self, code, body=b"", ctype="text/plain", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        for k, v in headers:
            self.send_header(k, v)
        if code not in (204, 304) and not (100 <= code < 200):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD" and code not in (204, 304):
            self.wfile.write(body)
        self.close_connection = True

    def raw_write(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    # ---- routes ----
    def route(self):
        body = self.read_body()
        path = urllib.parse.urlsplit(self.path).path
        name = "r_" + path.strip("/").replace("-", "_")
        handler = getattr(self, name, None)
        if handler is None:
            self.reply(404, b"not found")
        else:
            handler(body)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_TRACE = route

    def r_echo(self, body):
        # The request exactly as it came: head and body.
        self.reply(200, bytes(self.rfile.data), "application/octet-stream")

    def r_status(self, body):
        code = int(self.arg("code", "200"))
        self.reply(code, self.arg("body").encode(), self.arg("ctype", "text/plain"))

    def r_error(self, body):
        self.reply(400, b'{"code":-1121,"msg":"Invalid symbol."}', "application/json")

    def r_limited(self, body):
        self.reply(429, b'{"code":-1003,"msg":"Too many requests.","signature":"s3cr3t"}', "application/json",
                   headers=(("Retry-After", "7"),))

    def r_big_error(self, body):
        self.reply(500, b"e" * (100 * 1024))

    def r_chunked(self, body):
        self.raw_write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                       b"5\r\nHello\r\n2;ext=1\r\n, \r\n7\r\nchunked\r\n0\r\nX-Trailer: t\r\n\r\n")
        self.close_connection = True

    def r_close(self, body):
        self.raw_write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
                       b"body until close")
        self.close_connection = True

    def r_length(self, body):
        # HEAD gets the length of the GET body and no body.
        self.reply(200, b"x" * 1234)

    def r_not_modified(self, body):
        self.raw_write(b"HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\nConnection: close\r\n\r\n")
        self.close_connection = True

    def r_no_content(self, body):
        self.raw_write(b"HTTP/1.1 204 No Content\r\nContent-Length: 50\r\nConnection: close\r\n\r\n")
        self.close_connection = True

    def r_interim(self, body):
        self.raw_write(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                       b"Connection: close\r\n\r\nfinal")
        self.close_connection = True

    def r_redirect(self, body):
        n = int(self.arg("n", "0"))
        code = int(self.arg("code", "302"))
        if n > 0:
            self.reply(code, b"moved", headers=[("Location", f"redirect?n={n - 1}&code={code}")])
        else:
            self.reply(200, f"done {self.command} {body.decode()}".encode())

    def r_redirect_to(self, body):
        self.reply(int(self.arg("code", "302")), b"moved", headers=[("Location", self.arg("url"))])

    def r_auth(self, body):
        seen = [self.headers.get("Authorization", "none"), self.headers.get("Cookie", "none"),
                self.headers.get("Proxy-Authorization", "none")]
        self.reply(200, "|".join(seen).encode())

    def r_form(self, body):
        fields = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True, strict_parsing=True)
        self.reply(200, json.dumps(fields, sort_keys=True, ensure_ascii=False).encode("utf-8"),
                   "application/json")

    def r_utf8(self, body):
        self.reply(200, '{"name":"é€"}'.encode("utf-8"), "application/json")

    def r_latin1(self, body):
        self.reply(200, "café".encode("latin-1"), "text/plain; charset=ISO-8859-1")

    def r_bytes(self, body):
        self.reply(200, b"b" * int(self.arg("n", "0")), "application/octet-stream")

    def r_huge_length(self, body):
        self.raw_write(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\nConnection: close\r\n\r\nxx")
        self.close_connection = True

    def r_endless_header(self, body):
        self.endless(b"HTTP/1.1 200 OK\r\n", b"X-Filler: " + b"f" * 1000 + b"\r\n")

    def r_endless_body(self, body):
        self.endless(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                     b"1000\r\n" + b"z" * 4096 + b"\r\n")

    def endless(self, first, piece):
        end = time.time() + ENDLESS_SECONDS
        try:
            self.raw_write(first)
            while time.time() < end:
                self.raw_write(piece * 16)
        except OSError:
            pass
        self.close_connection = True

    def r_silent(self, body):
        # Nothing, until the client gives up (or a few seconds pass).
        end = time.time() + ENDLESS_SECONDS
        while time.time() < end:
            r, _, _ = select.select([self.connection], [], [], 0.1)
            if r and not self.connection.recv(1, socket.MSG_PEEK):
                break
        self.close_connection = True

    def r_tls(self, body):
        conn = self.connection
        version = conn.version() if isinstance(conn, ssl.SSLSocket) else "plain"
        cert = conn.getpeercert() if isinstance(conn, ssl.SSLSocket) else None
        client = "none"
        if cert:
            client = dict(x[0] for x in cert["subject"]).get("commonName", "?")
        sni = getattr(conn, "vrx_sni", None) or "none"
        self.reply(200, f"{version}|{client}|{sni}".encode())


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class TLSServer(Server):
    """The TLS handshake runs in the request's own thread, so a stuck or refused client
    holds nobody else up."""

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        request.settimeout(10)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        tls.vrx_sni = getattr(tls, "_vrx_sni", None)
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.unwrap()
            except (ssl.SSLError, OSError, ValueError):
                pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=5.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"port {port} never opened")


def make_certificates(d):
    """Puts the test CA's set into folder d: ca.pem/ca.key, server.pem/server.key
    (localhost and 127.0.0.1), other.pem/other.key (other.test only) and
    client.pem/client.key (key encrypted with KEY_PASSWORD). The set is made once for
    all tests of a build tree by the service fixture kit and copied from there."""
    tls_material.copy_to(d)


def tls_context(d, name="server"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(f"{d}/{name}.pem", f"{d}/{name}.key")
    ctx.load_verify_locations(f"{d}/ca.pem")
    ctx.verify_mode = ssl.CERT_OPTIONAL

    def sni(sock, name, _ctx):
        sock._vrx_sni = name

    ctx.sni_callback = sni
    return ctx


# ---- SOCKS 4 / 4A / 5 fixture ----

class SocksHandler(socketserver.BaseRequestHandler):
    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            part = self.request.recv(n - len(data))
            if not part:
                raise ConnectionError("closed")
            data += part
        return data

    def recv_until_nul(self):
        data = b""
        while True:
            c = self.recv_exact(1)
            if c == b"\0":
                return data
            data += c

    def log(self, text):
        with open(self.server.log_path, "a") as f:
            f.write(text + "\n")

    def handle(self):
        self.request.settimeout(10)
        try:
            version = self.recv_exact(1)[0]
            if version == 4:
                target = self.socks4()
            elif version == 5:
                target = self.socks5()
            else:
                return
            if target:
                self.relay(target)
        except (OSError, ConnectionError):
            pass

    def socks4(self):
        cmd, port = struct.unpack("!BH", self.recv_exact(3))
        ip = socket.inet_ntoa(self.recv_exact(4))
        user = self.recv_until_nul().decode()
        host = ip
        kind = "socks4"
        if ip.startswith("0.0.0.") and ip != "0.0.0.0":
            host = self.recv_until_nul().decode()
            kind = "socks4a"
        self.log(f"{kind} host={host} port={port} user={user}")
        try:
            target = socket.create_connection((host, port), 5)
        except OSError:
            self.request.sendall(b"\0\x5b" + b"\0" * 6)
            return None
        self.request.sendall(b"\0\x5a" + b"\0" * 6)
        return target

    def socks5(self):
        methods = self.recv_exact(self.recv_exact(1)[0])
        self.request.sendall(b"\x05\x00" if 0 in methods else b"\x05\xff")
        if 0 not in methods:
            return None
        _, cmd, _, atyp = self.recv_exact(4)
        if atyp == 1:
            host = socket.inet_ntoa(self.recv_exact(4))
        elif atyp == 3:
            host = self.recv_exact(self.recv_exact(1)[0]).decode()
        else:
            host = socket.inet_ntop(socket.AF_INET6, self.recv_exact(16))
        port = struct.unpack("!H", self.recv_exact(2))[0]
        self.log(f"socks5 atyp={atyp} host={host} port={port}")
        try:
            target = socket.create_connection((host, port), 5)
        except OSError:
            self.request.sendall(b"\x05\x05\x00\x01" + b"\0" * 6)
            return None
        self.request.sendall(b"\x05\x00\x00\x01" + b"\0" * 6)
        return target

    def relay(self, target):
        with target:
            socks = [self.request, target]
            end = time.time() + 30
            while time.time() < end:
                r, _, _ = select.select(socks, [], [], 1)
                for s in r:
                    data = s.recv(65536)
                    if not data:
                        return
                    (target if s is self.request else self.request).sendall(data)


class SocksServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def start_tinyproxy(d, name, ports, auth):
    port = free_port()
    lines = [f"Port {port}", "Listen 127.0.0.1", "Timeout 30", "Allow 127.0.0.1", "MaxClients 32",
             f"LogFile \"{d}/{name}.log\"", "LogLevel Error", "DisableViaHeader Yes"]
    lines += [f"ConnectPort {p}" for p in ports]
    if auth:
        lines.append(f"BasicAuth {PROXY_USER} {PROXY_PASSWORD}")
    conf = f"{d}/{name}.conf"
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return port, proc


def start_microsocks(auth):
    port = free_port()
    args = ["microsocks", "-i", "127.0.0.1", "-p", str(port)]
    if auth:
        args += ["-u", SOCKS_USER, "-P", SOCKS_PASSWORD]
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return port, proc


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--proxies", action="store_true")
    # Further ports the HTTP proxies may open tunnels to (peers of the test itself).
    parser.add_argument("--connect-ports", default="")
    parser.add_argument("--ca-dir", help="the folder of the shared test CA (tls_material.py)")
    args = parser.parse_args()
    if args.ca_dir:
        os.environ["VRX_TEST_CA_DIR"] = args.ca_dir
    d = tempfile.mkdtemp(prefix="vrxpeers")
    procs = []
    info = {"dir": d}
    try:
        info["http"] = serve(Server(("127.0.0.1", 0), Handler))
        info["http2"] = serve(Server(("127.0.0.1", 0), Handler))
        if args.tls:
            make_certificates(d)
            info["https"] = serve(TLSServer(("127.0.0.1", 0), Handler, tls_context(d)))
            info["https2"] = serve(TLSServer(("127.0.0.1", 0), Handler, tls_context(d)))
            info["https_other"] = serve(TLSServer(("127.0.0.1", 0), Handler, tls_context(d, "other")))
            info.update(ca=f"{d}/ca.pem", clientcert=f"{d}/client.pem", clientkey=f"{d}/client.key",
                        keypassword=KEY_PASSWORD)
        if args.proxies:
            targets = [info["http"], info["http2"]] + ([info["https"]] if args.tls else [])
            targets += [int(p) for p in args.connect_ports.split(",") if p]
            info["tinyproxy"], p = start_tinyproxy(d, "tp", targets, False)
            procs.append(p)
            info["tinyproxy_auth"], p = start_tinyproxy(d, "tpauth", targets, True)
            procs.append(p)
            info["microsocks"], p = start_microsocks(False)
            procs.append(p)
            info["microsocks_auth"], p = start_microsocks(True)
            procs.append(p)
            socks = SocksServer(("127.0.0.1", 0), SocksHandler)
            socks.log_path = f"{d}/socks.log"
            info["socks"] = serve(socks)
            info["socks_log"] = socks.log_path
            info.update(proxyuser=PROXY_USER, proxypassword=PROXY_PASSWORD, socksuser=SOCKS_USER,
                        sockspassword=SOCKS_PASSWORD)
        print(json.dumps(info), flush=True)
        sys.stdin.read()
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
