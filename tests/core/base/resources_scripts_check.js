// Runs the built-in browser scripts in a sandbox with stand-ins for the browser's
// WebSocket, EventSource and XMLHttpRequest, and checks what a page would see.
// Usage: node resources_scripts_check.js RESOURCES_DIR
"use strict";
const assert = require("assert");
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const dir = process.argv[2];
const source = (name) => fs.readFileSync(path.join(dir, name), "utf8");

function sandbox(globals) {
  const ctx = Object.assign({ setTimeout, clearTimeout, JSON, ArrayBuffer, String, Error }, globals);
  ctx.window = ctx;
  vm.createContext(ctx);
  return ctx;
}

function load(ctx, ...files) {
  for (const f of files) vm.runInContext(source(f), ctx, { filename: f });
}

function recorder(ws) {
  const seen = [];
  for (const ev of ["open", "message", "error", "close"]) ws.on(ev, (e) => seen.push([ev, e]));
  return seen;
}

const tick = () => new Promise((r) => setTimeout(r, 5));

async function nativeWebSocket() {
  const sockets = [];
  class FakeWebSocket {
    constructor(url, protocols) { this.url = url; this.protocols = protocols; this.sent = []; sockets.push(this); }
    send(d) { this.sent.push(d); }
    close(code, reason) { this.onclose({ code, reason }); }
  }
  const ctx = sandbox({ WebSocket: FakeWebSocket });
  load(ctx, "vrx_js_vrxwebsockets.js");
  const ws = new ctx.VrxWebSocket("ws://127.0.0.1:8080/", { protocols: ["chat"] });
  const seen = recorder(ws);
  assert.strictEqual(ws.send("early"), false, "send before open is refused");
  ws.connect();
  assert.strictEqual(sockets.length, 1);
  assert.deepStrictEqual(sockets[0].protocols, ["chat"]);
  sockets[0].onopen({});
  assert.strictEqual(ws.readyState, 1);
  assert.ok(ws.send({ a: 1 }));
  assert.ok(ws.send("text"));
  assert.deepStrictEqual(sockets[0].sent, ['{"a":1}', "text"]);
  sockets[0].onmessage({ data: '{"b":2}' });
  sockets[0].onmessage({ data: "plain" });
  ws.close(1000, "bye");
  assert.strictEqual(ws.readyState, 3);
  const kinds = seen.map((s) => s[0]);
  assert.deepStrictEqual(kinds, ["error", "open", "message", "message", "close"]);
  assert.strictEqual(seen[2][1].json.b, 2);
  assert.strictEqual(seen[3][1].json, undefined);
  assert.deepStrictEqual([seen[4][1].code, seen[4][1].reason], [1000, "bye"]);
}

async function flashFallbackReportsUnavailable() {
  const ctx = sandbox({});
  load(ctx, "vrx_js_vrxwebsocketsflash.js", "vrx_js_vrxwebsockets.js");
  assert.strictEqual(ctx.vrxFlashAvailable, false);
  const ws = new ctx.VrxWebSocket("ws://127.0.0.1:8080/");
  const seen = recorder(ws);
  ws.connect();
  assert.strictEqual(ws.transportName, "flash");
  await tick();
  assert.deepStrictEqual(seen.map((s) => s[0]), ["error", "close"]);
  assert.match(seen[0][1].message, /Flash is not available/);
}

async function eventSourceFallback() {
  const sources = [], posts = [];
  class FakeEventSource {
    constructor(url) { this.url = url; this.listeners = {}; sources.push(this); }
    addEventListener(type, f) { (this.listeners[type] = this.listeners[type] || []).push(f); }
    emit(type, data) { for (const f of this.listeners[type] || []) f({ type, data }); }
    close() { this.closed = true; }
  }
  class FakeXHR {
    constructor() { this.headers = {}; }
    open(method, url) { this.method = method; this.url = url; }
    setRequestHeader(name, value) { this.headers[name] = value; }
    send(body) { posts.push([this.method, this.url, body]); xhrs.push(this); }
  }
  const xhrs = [];
  const ctx = sandbox({ EventSource: FakeEventSource, XMLHttpRequest: FakeXHR });
  load(ctx, "vrx_js_vrxwebsocketseventsource.js", "vrx_js_vrxwebsocketsflash.js", "vrx_js_vrxwebsockets.js");
  const ws = new ctx.VrxWebSocket("wss://example.test:8443/chat");
  const seen = recorder(ws);
  ws.connect();
  assert.strictEqual(ws.transportName, "eventsource", "SSE is preferred over Flash");
  assert.strictEqual(sources[0].url, "https://example.test:8443/chat");
  sources[0].onmessage({ data: "0123ABCD" });
  sources[0].onmessage({ data: "0123ABCD" });
  assert.strictEqual(ws.readyState, 0, "open only once the post token came");
  sources[0].emit("vrx-post-token", "5EC12E7");
  sources[0].onmessage({ data: "hello" });
  // Once open, a message is the page's even when its text is the stream's id.
  sources[0].onmessage({ data: "0123ABCD" });
  assert.ok(ws.send("up"));
  assert.ok(ws.send("refused"));
  assert.ok(ws.send("after"));
  // One post at a time: the next goes once the one before was answered.
  assert.deepStrictEqual(posts, [["POST", "https://example.test:8443/vrx/xhr/0123ABCD", "up"]]);
  // The token goes in a field of the post, never in its URL.
  assert.strictEqual(xhrs[0].headers.Authorization, "VrxPost 5EC12E7");
  // An accepted post is quiet; a refused one (the server's answer, no network error)
  // is the page's to hear of, and the posts behind it still go.
  xhrs[0].status = 200;
  xhrs[0].onload();
  assert.deepStrictEqual(posts.map((p) => p[2]), ["up", "refused"]);
  xhrs[1].status = 401;
  xhrs[1].onload();
  assert.deepStrictEqual(posts.map((p) => p[2]), ["up", "refused", "after"]);
  xhrs[2].onerror();
  assert.ok(ws.send("last"));
  assert.deepStrictEqual(posts.map((p) => p[2]), ["up", "refused", "after", "last"]);
  sources[0].onerror({});
  assert.ok(sources[0].closed);
  assert.deepStrictEqual(seen.map((s) => s[0]), ["open", "message", "message", "error", "error", "error", "close"]);
  assert.deepStrictEqual([seen[1][1].data, seen[2][1].data], ["hello", "0123ABCD"]);
  assert.strictEqual(seen[3][1].message, "Send refused: 401");
  assert.strictEqual(seen[4][1].message, "Send failed");
}

// An XMLHttpRequest whose answer a test feeds in pieces: status 200 with the event
// stream's media type unless the test sets another answer before the first piece.
function fakeXHR(streams, posts) {
  return class FakeXHR {
    constructor() {
      this.headers = {}; this.readyState = 0; this.responseText = "";
      this.status = 200; this.contentType = "text/event-stream; charset=utf-8";
    }
    open(method, url) { this.method = method; this.url = url; }
    setRequestHeader(name, value) { this.headers[name] = value; }
    getResponseHeader(name) { return name.toLowerCase() === "content-type" ? this.contentType : null; }
    send(body) { if (this.method === "GET") streams.push(this); else posts.push([body, this.headers]); }
    abort() { this.aborted = true; }
    feed(text) { this.readyState = 3; this.responseText += text; this.onreadystatechange(); }
  };
}

// A browser without EventSource: the script reads the stream with XMLHttpRequest, as
// EventSource would. Only message events reach the page: the server's pings and the
// post token are events of other names. The stream comes in pieces cut anywhere; a CR
// alone ends a line at once, also as the last byte of a piece.
async function xhrStreamReader() {
  const streams = [], posts = [];
  const FakeXHR = fakeXHR(streams, posts);
  const ctx = sandbox({ XMLHttpRequest: FakeXHR });
  load(ctx, "vrx_js_vrxwebsocketseventsource.js", "vrx_js_vrxwebsockets.js");
  const ws = new ctx.VrxWebSocket("ws://127.0.0.1:8080/chat");
  const seen = recorder(ws);
  ws.connect();
  assert.strictEqual(ws.transportName, "eventsource");
  assert.strictEqual(streams.length, 1);
  assert.strictEqual(streams[0].headers.Accept, "text/event-stream");
  const stream = "retry: 3000\r\n\r\ndata: ID\r\n\r\ndata: ID\r\n\r\n" +
    "event: vrx-post-token\r\ndata: TOKEN\r\n\r\n" +
    "event: Ping\r\ndata: heartbeat-ping-text\r\n\r\n" +
    ": a comment\ndata: two\ndata:lines\n\n" +
    "event: message\rdata: named message\r\r" +
    "event: Ping\r\ndata:\r\n\r\n" +
    "data: ID\r\n\r\n" +
    "data: cut\r\ndata: between CR and LF\r\n\r\n" +
    "data: after\r\n\r\n";
  const crlf = stream.indexOf("cut\r\n") + 4;
  for (const cut of [7, 30, 31, 64, 90, 123, 160, 161, 200, crlf, stream.length]) {
    streams[0].feed(stream.slice(streams[0].responseText.length, cut));
  }
  assert.deepStrictEqual(seen.map((s) => s[0]), ["open", "message", "message", "message", "message", "message"]);
  assert.deepStrictEqual(seen.slice(1).map((s) => s[1].data),
                         ["two\nlines", "named message", "ID", "cut\nbetween CR and LF", "after"]);
  // An event whose lines end in a CR alone is there once its empty line is, with no
  // more bytes to come; a LF at the start of the next piece ends no line of its own.
  streams[0].feed("data: by CR\r\r");
  assert.deepStrictEqual(seen.slice(6).map((s) => s[1].data), ["by CR"]);
  streams[0].feed("\ndata: next\r");
  streams[0].feed("\n\r");
  assert.deepStrictEqual(seen.slice(6).map((s) => s[1].data), ["by CR", "next"]);
  assert.ok(ws.send("up"));
  assert.deepStrictEqual(posts, [["up", { "Content-Type": "text/plain; charset=utf-8",
                                          Authorization: "VrxPost TOKEN" }]]);
}

// An answer that is no event stream (an error status, or 200 with another media type)
// fails the stream as EventSource fails it: nothing in its body is read as an event,
// so no id or token is taken from it and nothing is posted with them.
async function xhrStreamRefusesAnswersThatAreNoStream() {
  const body = "data: ID\r\n\r\ndata: ID\r\n\r\nevent: vrx-post-token\r\ndata: TOKEN\r\n\r\ndata: evil\r\n\r\n";
  for (const [status, type] of [[401, "text/event-stream"], [404, "text/html"], [200, "text/html"],
                                [200, "text/event-streams"], [200, null]]) {
    const streams = [], posts = [];
    const ctx = sandbox({ XMLHttpRequest: fakeXHR(streams, posts) });
    load(ctx, "vrx_js_vrxwebsocketseventsource.js", "vrx_js_vrxwebsockets.js");
    const ws = new ctx.VrxWebSocket("ws://127.0.0.1:8080/chat");
    const seen = recorder(ws);
    ws.connect();
    streams[0].status = status;
    streams[0].contentType = type;
    streams[0].feed(body);
    const what = `${status} ${type}`;
    assert.ok(streams[0].aborted, what);
    assert.deepStrictEqual(seen.map((s) => s[0]).filter((k) => k === "open" || k === "message"), [], what);
    assert.ok(seen.some((s) => s[0] === "error"), what);
    assert.strictEqual(ws.send("up"), false, what);
    assert.deepStrictEqual(posts, [], what);
  }
}

(async () => {
  for (const t of [nativeWebSocket, flashFallbackReportsUnavailable, eventSourceFallback, xhrStreamReader,
                   xhrStreamRefusesAnswersThatAreNoStream]) {
    await t();
    console.log("ok", t.name);
  }
})().catch((e) => { console.error(e); process.exit(1); });
