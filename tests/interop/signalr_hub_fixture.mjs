// A SignalR Core hub for the tests, written from the public hub protocol (HTTP
// negotiation, the JSON hub protocol version 1 over WebSockets). No hub server can be
// installed here, so this fixture plays one; its behaviour is checked against the
// official JavaScript client (signalr_official_checks.mjs), so our client is never
// tested only against our own reading of the protocol.
//
// Usage: node signalr_hub_fixture.mjs [--port N] [--keepalive-ms 15000]
//          [--client-timeout-ms 30000] [--handshake-timeout-ms 15000] [--lifetime-s 600]
// Prints one JSON line {"port": N} once it listens on 127.0.0.1, then serves until its
// standard input closes or the lifetime passes.
//
// Hubs (paths):
//   /chat          the hub; negotiation v0 and v1, skipNegotiation (no id) allowed
//   /secure        the same hub behind a bearer token ("Authorization: Bearer" on the
//                  negotiation, access_token in the WebSocket query); 401 without it
//   /redirect      negotiation answers {"url": <this server>/secure, "accessToken"}
//   /redirectloop  negotiation answers a url that points back at itself
//   /negerror      negotiation answers {"error": ...}
//   /nows          negotiation offers no WebSockets transport
// Token endpoint: POST /account/token, form username=user&password=pass ->
//   {"token": "secret-token"}; user "nofield" gets an answer without the token
//   member; other credentials 401.
// Test endpoints: GET /_fixture/log (negotiations and connections with every record
//   they received), POST /_fixture/reset.
//
// Hub methods (invocation, type 1): Echo(x), Add(a, b), Fail(text), Delay(ms, x),
//   CallClient(target, ...args) (a client result), Notify(target, ...args),
//   Batch(n) (n invocations and the completion in one frame), CloseMe(error,
//   allowReconnect), SendRaw(text), SendCancel(id), GoSilent(), Sum (an upload
//   stream through "streamIds").
// Streaming methods (stream invocation, type 4): Counter(count, delayMs),
//   FailStream(text).
import http from "node:http";
import crypto from "node:crypto";
import { WebSocketServer } from "ws";

const RS = "\x1e";

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}

const settings = {
  port: option("--port", 0),
  keepAliveMs: option("--keepalive-ms", 15000),
  clientTimeoutMs: option("--client-timeout-ms", 30000),
  handshakeTimeoutMs: option("--handshake-timeout-ms", 15000),
  lifetimeS: option("--lifetime-s", 600),
};

const HUBS = new Set(["/chat", "/secure"]);
const SECRET_TOKEN = "secret-token";
const TRANSPORTS = [
  { transport: "WebSockets", transferFormats: ["Text", "Binary"] },
  { transport: "ServerSentEvents", transferFormats: ["Text"] },
  { transport: "LongPolling", transferFormats: ["Text", "Binary"] },
];

// Ids are URL-safe, as a real hub makes them: the official client puts them into the
// query unencoded.
function newId() {
  return crypto.randomBytes(16).toString("base64url");
}

const log = { negotiations: [], connections: [] };
// Negotiated ids (v0: the connection id, v1: the connection token) -> log entry.
const pending = new Map();

function baseUrl(req) {
  return `http://${req.headers.host}`;
}

function bearer(req, url) {
  const auth = req.headers["authorization"] || "";
  if (auth.startsWith("Bearer ")) return auth.slice(7);
  return url.searchParams.get("access_token") || "";
}

function sendJsonAnswer(res, code, body) {
  const text = JSON.stringify(body);
  res.writeHead(code, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
  res.end(text);
}

function sendText(res, code, text) {
  res.writeHead(code, { "Content-Type": "text/plain", "Content-Length": Buffer.byteLength(text) });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
  });
}

async function negotiate(req, res, url, hub) {
  const entry = {
    method: req.method,
    path: url.pathname,
    query: url.search,
    authorization: req.headers["authorization"] || "",
    answer: null,
  };
  log.negotiations.push(entry);
  const sendJson = (r, code, body) => {
    entry.answer = body;
    sendJsonAnswer(r, code, body);
  };
  if (req.method !== "POST") return sendText(res, 405, "Method Not Allowed");
  if (hub === "/redirect") {
    return sendJson(res, 200, { url: `${baseUrl(req)}/secure`, accessToken: SECRET_TOKEN });
  }
  if (hub === "/redirectloop") {
    return sendJson(res, 200, { url: `${baseUrl(req)}/redirectloop`, accessToken: "again" });
  }
  if (hub === "/negerror") return sendJson(res, 200, { error: "Negotiation refused by the hub." });
  if (hub === "/nows") {
    return sendJson(res, 200, { connectionId: newId(), availableTransports: TRANSPORTS.slice(1) });
  }
  if (!HUBS.has(hub)) return sendText(res, 404, "Not Found");
  if (hub === "/secure" && bearer(req, url) !== SECRET_TOKEN) return sendText(res, 401, "Unauthorized");
  const version = Number(url.searchParams.get("negotiateVersion") || 0);
  const connectionId = newId();
  if (version >= 1) {
    const connectionToken = newId();
    pending.set(connectionToken, { hub });
    return sendJson(res, 200, { negotiateVersion: 1, connectionId, connectionToken, availableTransports: TRANSPORTS });
  }
  pending.set(connectionId, { hub });
  return sendJson(res, 200, { connectionId, availableTransports: TRANSPORTS });
}

async function token(req, res) {
  const sendJson = sendJsonAnswer;
  const form = new URLSearchParams(await readBody(req));
  log.negotiations.push({ method: req.method, path: "/account/token", query: "", authorization: "" });
  if (form.get("username") === "nofield") return sendJson(res, 200, { access: "no token member here" });
  if (form.get("username") === "user" && form.get("password") === "pass") {
    return sendJson(res, 200, { token: SECRET_TOKEN });
  }
  return sendJson(res, 401, { error: "invalid_grant" });
}

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, "http://fixture");
  const path = url.pathname;
  if (path === "/_fixture/log") return sendJsonAnswer(res, 200, log);
  if (path === "/_fixture/reset") {
    log.negotiations.length = 0;
    log.connections.length = 0;
    return sendJsonAnswer(res, 200, {});
  }
  if (path === "/account/token" && req.method === "POST") return token(req, res);
  const m = /^(\/[A-Za-z]+)\/negotiate$/.exec(path);
  if (m) return negotiate(req, res, url, m[1]);
  return sendText(res, 404, "Not Found");
});

const wss = new WebSocketServer({ noServer: true });

server.on("upgrade", (req, socket, head) => {
  const url = new URL(req.url, "http://fixture");
  const hub = url.pathname.replace(/\/$/, "");
  const refuse = (code, text) => {
    socket.end(`HTTP/1.1 ${code} ${text}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  };
  if (!HUBS.has(hub)) return refuse(404, "Not Found");
  if (hub === "/secure" && bearer(req, url) !== SECRET_TOKEN) return refuse(401, "Unauthorized");
  const id = url.searchParams.get("id");
  if (id !== null) {
    // A negotiated id serves one connection, and only on the hub that gave it.
    const entry = pending.get(id);
    if (!entry || entry.hub !== hub) return refuse(404, "No Connection with that ID");
    pending.delete(id);
  }
  wss.handleUpgrade(req, socket, head, (ws) => new HubConnection(ws, hub, id, url.search));
});

class HubConnection {
  constructor(ws, hub, id, query) {
    this.ws = ws;
    this.entry = { id: id || "", hub, query, received: [], handshake: null, closed: false };
    log.connections.push(this.entry);
    this.buffer = "";
    this.handshaken = false;
    this.silent = false;
    this.streams = new Map(); // invocation id -> { cancelled }
    this.uploads = new Map(); // stream id -> { items, done }
    this.clientCalls = new Map(); // our invocation id -> resolve
    this.nextCallId = 1;
    this.lastSent = Date.now();
    this.lastReceived = Date.now();
    this.handshakeTimer = setTimeout(() => this.close(null), settings.handshakeTimeoutMs);
    const tick = Math.max(20, Math.min(1000, Math.floor(Math.min(settings.keepAliveMs, settings.clientTimeoutMs) / 4)));
    this.timer = setInterval(() => this.supervise(), tick);
    ws.on("message", (data, isBinary) => this.onFrame(data, isBinary));
    ws.on("close", () => this.cleanup());
    ws.on("error", () => this.cleanup());
  }

  cleanup() {
    this.entry.closed = true;
    clearTimeout(this.handshakeTimer);
    clearInterval(this.timer);
    for (const s of this.streams.values()) s.cancelled = true;
    for (const resolve of this.clientCalls.values()) resolve({ error: "Connection closed." });
    this.clientCalls.clear();
  }

  supervise() {
    if (!this.handshaken || this.silent) return;
    const now = Date.now();
    if (now - this.lastReceived >= settings.clientTimeoutMs) {
      // The client stopped talking: the hub drops it but lets it come back.
      this.close({ type: 7, allowReconnect: true });
      return;
    }
    if (now - this.lastSent >= settings.keepAliveMs) this.send({ type: 6 });
  }

  sendRaw(text) {
    if (this.ws.readyState !== this.ws.OPEN) return;
    this.lastSent = Date.now();
    this.ws.send(text);
  }

  send(...records) {
    if (this.silent) return;
    this.sendRaw(records.map((r) => JSON.stringify(r) + RS).join(""));
  }

  close(closeMessage) {
    if (closeMessage) this.send(closeMessage);
    this.cleanup();
    if (this.ws.readyState === this.ws.OPEN) this.ws.close(1000);
  }

  fail(text) {
    this.close({ type: 7, error: `Connection closed with an error. InvalidDataException: ${text}` });
  }

  onFrame(data, isBinary) {
    this.lastReceived = Date.now();
    if (isBinary) return this.fail("Binary frames are not part of the JSON protocol.");
    this.buffer += data.toString("utf8");
    let end;
    while (this.ws.readyState === this.ws.OPEN && (end = this.buffer.indexOf(RS)) >= 0) {
      const record = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 1);
      if (!this.handshaken) this.onHandshake(record);
      else this.onRecord(record);
    }
  }

  onHandshake(text) {
    let request;
    try {
      request = JSON.parse(text);
    } catch {
      this.entry.handshake = text;
      return this.close(null);
    }
    this.entry.handshake = request;
    clearTimeout(this.handshakeTimer);
    if (request.protocol !== "json") {
      this.sendRaw(JSON.stringify({ error: `The protocol '${request.protocol}' is not supported.` }) + RS);
      return this.close(null);
    }
    if (request.version !== 1) {
      const error = `The server does not support version ${request.version} of the 'json' protocol.`;
      this.sendRaw(JSON.stringify({ error }) + RS);
      return this.close(null);
    }
    this.handshaken = true;
    this.sendRaw("{}" + RS);
  }

  onRecord(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      this.entry.received.push({ unparsed: text });
      return this.fail("Error reading JSON.");
    }
    this.entry.received.push(message);
    if (message === null || typeof message !== "object" || !("type" in message)) {
      return this.fail("Missing required property 'type'.");
    }
    const needsId = [2, 3, 4, 5].includes(message.type);
    if (needsId && (typeof message.invocationId !== "string" || message.invocationId === "")) {
      return this.fail("Missing required property 'invocationId'.");
    }
    if ((message.type === 1 || message.type === 4) && !Array.isArray(message.arguments)) {
      return this.fail("Missing required property 'arguments'.");
    }
    switch (message.type) {
      case 1: return this.onInvocation(message, false);
      case 4: return this.onInvocation(message, true);
      case 2: return this.onStreamItem(message);
      case 3: return this.onCompletion(message);
      case 5: return this.onCancel(message);
      case 6: return undefined;
      case 7: return this.close(null);
      default: return this.fail(`Unknown message type: ${message.type}`);
    }
  }

  complete(id, outcome) {
    if (!id) return;
    const record = { type: 3, invocationId: id };
    if (outcome && "error" in outcome) record.error = outcome.error;
    else if (outcome && "result" in outcome) record.result = outcome.result;
    this.send(record);
  }

  hubError(target, text) {
    return { error: `An unexpected error occurred invoking '${target}' on the server. HubException: ${text}` };
  }

  async onInvocation(message, streaming) {
    const { target, arguments: args, invocationId: id } = message;
    const streamingMethods = { Counter: (a) => this.counter(id, a), FailStream: (a) => this.failStream(id, a) };
    if (target in streamingMethods) {
      if (!streaming) {
        return this.complete(id, { error: `The client attempted to invoke the streaming '${target}' method with a non-streaming invocation.` });
      }
      return streamingMethods[target](args);
    }
    const method = this.methods[target];
    if (!method) {
      return this.complete(id, { error: `Failed to invoke '${target}' due to an error on the server. HubException: Method does not exist.` });
    }
    if (streaming) {
      return this.complete(id, { error: `The client attempted to invoke the non-streaming '${target}' method with a streaming invocation.` });
    }
    const outcome = await method.call(this, args, message);
    if (outcome !== undefined) this.complete(id, outcome);
  }

  async counter(id, [count, delayMs]) {
    const state = { cancelled: false };
    this.streams.set(id, state);
    for (let i = 0; i < Number(count) && !state.cancelled; i++) {
      if (delayMs) await new Promise((r) => setTimeout(r, Number(delayMs)));
      if (!state.cancelled) this.send({ type: 2, invocationId: id, item: i });
    }
    this.streams.delete(id);
    // A cancelled stream still ends with a plain completion, as a real hub sends it.
    this.complete(id, {});
  }

  failStream(id, [text]) {
    this.send({ type: 2, invocationId: id, item: "before the failure" });
    this.complete(id, { error: `An error occurred on the server while streaming results. HubException: ${text}` });
  }

  onStreamItem(message) {
    const upload = this.uploads.get(message.invocationId);
    if (upload) upload.items.push(message.item);
  }

  onCompletion(message) {
    const upload = this.uploads.get(message.invocationId);
    if (upload) return upload.done();
    const resolve = this.clientCalls.get(message.invocationId);
    if (!resolve) return undefined;
    this.clientCalls.delete(message.invocationId);
    return resolve("error" in message ? { error: message.error } : { result: message.result ?? null });
  }

  onCancel(message) {
    const stream = this.streams.get(message.invocationId);
    if (stream) stream.cancelled = true;
  }
}

HubConnection.prototype.methods = {
  Echo: ([x]) => ({ result: x ?? null }),
  Add: ([a, b]) => ({ result: a + b }),
  Fail([text]) {
    return this.hubError("Fail", text);
  },
  Delay: ([ms, x]) => new Promise((r) => setTimeout(() => r({ result: x ?? null }), Number(ms))),
  Notify([target, ...args]) {
    this.send({ type: 1, target, arguments: args });
    return {};
  },
  CallClient([target, ...args]) {
    const id = `s${this.nextCallId++}`;
    return new Promise((resolve) => {
      this.clientCalls.set(id, (outcome) => resolve("error" in outcome ? this.hubError("CallClient", outcome.error) : outcome));
      this.send({ type: 1, invocationId: id, target, arguments: args });
    });
  },
  Batch([n], message) {
    const records = [];
    for (let i = 0; i < Number(n); i++) records.push({ type: 1, target: "Batched", arguments: [i] });
    records.push({ type: 3, invocationId: message.invocationId, result: Number(n) });
    this.send(...records);
    return undefined;
  },
  CloseMe([error, allowReconnect]) {
    const record = { type: 7 };
    if (error) record.error = error;
    if (allowReconnect) record.allowReconnect = true;
    this.close(record);
    return undefined;
  },
  SendRaw([text]) {
    this.sendRaw(String(text));
    return {};
  },
  SendCancel([id]) {
    this.send({ type: 5, invocationId: String(id) });
    return {};
  },
  GoSilent(_args, message) {
    this.complete(message.invocationId, {});
    this.silent = true;
    return undefined;
  },
  Sum(_args, message) {
    const [streamId] = message.streamIds || [];
    if (!streamId) return this.hubError("Sum", "An upload stream is expected.");
    return new Promise((resolve) => {
      const upload = { items: [], done: () => {
        this.uploads.delete(streamId);
        resolve({ result: upload.items.reduce((s, x) => s + Number(x), 0) });
      } };
      this.uploads.set(streamId, upload);
    });
  },
};

server.listen(settings.port, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + "\n");
});

function stop() {
  for (const client of wss.clients) client.terminate();
  server.close();
  process.exit(0);
}
process.stdin.on("end", stop);
process.stdin.on("close", stop);
process.stdin.resume();
setTimeout(stop, settings.lifetimeS * 1000).unref();
