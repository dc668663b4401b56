// Holds the hub fixture (signalr_hub_fixture.mjs) against the official JavaScript
// client, and against raw WebSocket clients for what the official client never
// sends (the refusals). The fixture must run with --keepalive-ms 500
// --client-timeout-ms 2000 --handshake-timeout-ms 1000.
//
// Usage: node signalr_official_checks.mjs http://127.0.0.1:PORT
// Prints one JSON object: check name -> {"ok": bool, "detail": text}.
import signalR from "@microsoft/signalr";
import WebSocket from "ws";

const base = process.argv[2];
const RS = "\x1e";
const results = {};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function withTimeout(promise, ms, what) {
  return Promise.race([promise, sleep(ms).then(() => { throw new Error(`${what}: no answer within ${ms} ms`); })]);
}

async function check(name, body) {
  try {
    const detail = await withTimeout(body(), 20000, name);
    results[name] = { ok: true, detail: detail === undefined ? "" : String(detail) };
  } catch (e) {
    results[name] = { ok: false, detail: String(e && e.stack ? e.stack : e) };
  }
}

function expect(condition, text) {
  if (!condition) throw new Error(text);
}

async function fixtureLog() {
  const res = await fetch(`${base}/_fixture/log`);
  return res.json();
}

// Client keep-alive below the fixture's 2 s client time-out, server time-out above its
// 0.5 s pings.
function build(path, options = {}, configure = (b) => b) {
  const connection = configure(
    new signalR.HubConnectionBuilder().withUrl(`${base}${path}`, options).configureLogging(signalR.LogLevel.None),
  ).build();
  connection.keepAliveIntervalInMilliseconds = 500;
  connection.serverTimeoutInMilliseconds = 3000;
  return connection;
}

async function started(path, options, configure) {
  const connection = build(path, options, configure);
  await connection.start();
  return connection;
}

function closed(connection) {
  return new Promise((resolve) => connection.onclose((error) => resolve(error)));
}

await check("invoke", async () => {
  const c = await started("/chat");
  try {
    const echoed = await c.invoke("Echo", { a: [1, "x\"y"], b: null });
    expect(JSON.stringify(echoed) === JSON.stringify({ a: [1, "x\"y"], b: null }), `Echo gave ${JSON.stringify(echoed)}`);
    expect((await c.invoke("Add", 2, 3)) === 5, "Add(2, 3) is not 5");
    let error = "";
    await c.invoke("Fail", "boom").catch((e) => { error = e.message; });
    expect(error.endsWith("HubException: boom"), `Fail gave "${error}"`);
    let unknown = "";
    await c.invoke("NoSuchMethod").catch((e) => { unknown = e.message; });
    expect(unknown.includes("Method does not exist"), `an unknown method gave "${unknown}"`);
    return echoed && c.connectionId;
  } finally {
    await c.stop();
  }
});

await check("stream", async () => {
  const c = await started("/chat");
  try {
    const items = [];
    await new Promise((resolve, reject) => {
      c.stream("Counter", 5, 0).subscribe({ next: (i) => items.push(i), complete: resolve, error: reject });
    });
    expect(JSON.stringify(items) === "[0,1,2,3,4]", `items ${JSON.stringify(items)}`);
    let error = "";
    await new Promise((resolve) => {
      c.stream("FailStream", "broken").subscribe({ next: () => {}, complete: resolve, error: (e) => { error = e.message; resolve(); } });
    });
    expect(error.endsWith("HubException: broken"), `FailStream gave "${error}"`);
  } finally {
    await c.stop();
  }
});

await check("streamCancel", async () => {
  const c = await started("/chat");
  try {
    const items = [];
    let subscription;
    await new Promise((resolve) => {
      subscription = c.stream("Counter", 1000, 20).subscribe({
        next: (i) => { items.push(i); if (items.length === 3) resolve(); },
        complete: () => {}, error: () => {},
      });
    });
    subscription.dispose();
    await sleep(300);
    const log = await fixtureLog();
    const mine = log.connections.filter((x) => x.received.some((r) => r.type === 4 && r.target === "Counter"));
    const conn = mine[mine.length - 1];
    const start = conn.received.find((r) => r.type === 4);
    const cancel = conn.received.find((r) => r.type === 5);
    expect(cancel && cancel.invocationId === start.invocationId, `no cancel for ${start.invocationId}`);
    expect(items.length < 10, `the stream went on: ${items.length} items`);
    // The connection still works after the cancel.
    expect((await c.invoke("Echo", 7)) === 7, "no echo after the cancel");
  } finally {
    await c.stop();
  }
});

await check("clientResults", async () => {
  const c = build("/chat");
  c.on("GetAnswer", (x) => x * 2);
  c.on("Refuse", () => { throw new Error("no answer from me"); });
  await c.start();
  try {
    expect((await c.invoke("CallClient", "GetAnswer", 21)) === 42, "the client's result did not come back");
    let error = "";
    await c.invoke("CallClient", "Refuse").catch((e) => { error = e.message; });
    expect(error.includes("no answer from me"), `a failing client gave "${error}"`);
  } finally {
    await c.stop();
  }
});

await check("notifyAndBatch", async () => {
  const c = build("/chat");
  const notes = [];
  const batched = [];
  c.on("Note", (x) => notes.push(x));
  c.on("Batched", (i) => batched.push(i));
  await c.start();
  try {
    await c.invoke("Notify", "Note", "hi \u00e9");
    expect(notes.length === 1 && notes[0] === "hi \u00e9", `notes ${JSON.stringify(notes)}`);
    expect((await c.invoke("Batch", 3)) === 3, "Batch did not complete with 3");
    expect(JSON.stringify(batched) === "[0,1,2]", `batched ${JSON.stringify(batched)}`);
  } finally {
    await c.stop();
  }
});

await check("uploadStream", async () => {
  const c = await started("/chat");
  try {
    const subject = new signalR.Subject();
    const sum = c.invoke("Sum", subject);
    for (const x of [1, 2, 3]) subject.next(x);
    subject.complete();
    expect((await sum) === 6, "Sum of the upload stream is not 6");
  } finally {
    await c.stop();
  }
});

await check("skipNegotiation", async () => {
  const before = (await fixtureLog()).negotiations.length;
  const c = await started("/chat", { skipNegotiation: true, transport: signalR.HttpTransportType.WebSockets });
  try {
    expect((await c.invoke("Echo", "direct")) === "direct", "no echo without negotiation");
    expect((await fixtureLog()).negotiations.length === before, "a negotiation was made");
  } finally {
    await c.stop();
  }
});

await check("negotiateV1Token", async () => {
  const c = await started("/chat");
  try {
    const log = await fixtureLog();
    const last = log.negotiations[log.negotiations.length - 1];
    expect(last.query.includes("negotiateVersion=1"), `negotiation query ${last.query}`);
    const conn = log.connections[log.connections.length - 1];
    expect(conn.id && conn.id !== c.connectionId, "the WebSocket did not use the connection token");
  } finally {
    await c.stop();
  }
});

await check("bearerAndRedirect", async () => {
  const c = await started("/secure", { accessTokenFactory: () => "secret-token" });
  await c.stop();
  let refused = "";
  await build("/secure", { accessTokenFactory: () => "wrong" }).start().catch((e) => { refused = e.message; });
  expect(refused.includes("401"), `a wrong token gave "${refused}"`);
  const r = await started("/redirect");
  try {
    expect((await r.invoke("Echo", "redirected")) === "redirected", "no echo after the redirect");
    const log = await fixtureLog();
    const conn = log.connections[log.connections.length - 1];
    expect(conn.hub === "/secure", `redirected to ${conn.hub}`);
  } finally {
    await r.stop();
  }
});

await check("negotiationFailures", async () => {
  let error = "";
  await build("/negerror").start().catch((e) => { error = e.message; });
  expect(error.includes("Negotiation refused by the hub."), `negerror gave "${error}"`);
  let nows = "";
  await build("/nows").start().catch((e) => { nows = e.message; });
  expect(nows !== "", "a hub without WebSockets was accepted");
  let loop = "";
  await build("/redirectloop").start().catch((e) => { loop = e.message; });
  expect(loop.includes("redirect"), `a redirect loop gave "${loop}"`);
  return [error, nows, loop].join(" | ");
});

await check("closeWithError", async () => {
  const c = await started("/chat", {}, (b) => b.withAutomaticReconnect([0]));
  let reconnecting = false;
  c.onreconnecting(() => { reconnecting = true; });
  const done = closed(c);
  c.invoke("CloseMe", "bye", false).catch(() => {});
  const error = await done;
  expect(error && error.message === "Server returned an error on close: bye", `close gave "${error && error.message}"`);
  expect(!reconnecting, "reconnected although allowReconnect was absent");
});

await check("closeAllowReconnect", async () => {
  const c = await started("/chat", {}, (b) => b.withAutomaticReconnect([0]));
  const reconnected = new Promise((resolve) => c.onreconnected(resolve));
  const reconnecting = new Promise((resolve) => c.onreconnecting(resolve));
  c.invoke("CloseMe", "later", true).catch(() => {});
  const error = await reconnecting;
  expect(error && error.message === "Server returned an error on close: later", `reconnecting with "${error && error.message}"`);
  await reconnected;
  try {
    expect((await c.invoke("Echo", 1)) === 1, "no echo after the reconnect");
  } finally {
    await c.stop();
  }
});

await check("serverPingsKeepAlive", async () => {
  // Nothing is invoked for 3.5 s: the fixture's pings every 0.5 s keep the client's
  // 3 s server time-out from firing, the client's pings its 2 s client time-out.
  const c = await started("/chat");
  let closedError = null;
  c.onclose((e) => { closedError = e || new Error("closed"); });
  await sleep(3500);
  expect(closedError === null, `closed while idle: ${closedError}`);
  expect(c.state === signalR.HubConnectionState.Connected, `state ${c.state}`);
  await c.stop();
});

await check("serverTimeout", async () => {
  const c = await started("/chat");
  c.serverTimeoutInMilliseconds = 1000;
  const done = closed(c);
  await c.invoke("GoSilent");
  const error = await done;
  expect(error && error.message.includes("Server timeout elapsed without receiving a message from the server."),
    `closed with "${error && error.message}"`);
});

await check("clientTimeout", async () => {
  // A client that stays silent longer than the fixture's 2 s is dropped with a close
  // message that lets it reconnect.
  const c = build("/chat", {}, (b) => b.withAutomaticReconnect([0]));
  c.keepAliveIntervalInMilliseconds = 10000;
  c.serverTimeoutInMilliseconds = 10000;
  const reconnecting = new Promise((resolve) => c.onreconnecting(resolve));
  await c.start();
  const t0 = Date.now();
  await reconnecting;
  const waited = Date.now() - t0;
  await c.stop();
  expect(waited >= 1500 && waited < 6000, `dropped after ${waited} ms`);
  return waited;
});

// ---- Raw clients: what the official client never sends ----

function rawOpen(path) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${base.replace("http", "ws")}${path}`);
    const frames = [];
    ws.on("message", (d) => frames.push(d.toString()));
    ws.on("open", () => resolve({ ws, frames }));
    ws.on("unexpected-response", (_req, res) => reject(new Error(`HTTP ${res.statusCode}`)));
    ws.on("error", reject);
  });
}

function rawClosed(ws) {
  return new Promise((resolve) => {
    if (ws.readyState === WebSocket.CLOSED) resolve();
    else ws.on("close", resolve);
  });
}

async function rawHandshaken(path = "/chat") {
  const raw = await rawOpen(path);
  raw.ws.send(JSON.stringify({ protocol: "json", version: 1 }) + RS);
  for (let i = 0; i < 100 && raw.frames.length === 0; i++) await sleep(10);
  expect(raw.frames[0] === "{}" + RS, `handshake answer ${JSON.stringify(raw.frames[0])}`);
  return raw;
}

async function refusal(name, record, text) {
  await check(name, async () => {
    const { ws, frames } = await rawHandshaken();
    ws.send(JSON.stringify(record) + RS);
    await rawClosed(ws);
    const close = JSON.parse(frames[frames.length - 1].split(RS)[0]);
    expect(close.type === 7 && close.error.includes(text) && !("allowReconnect" in close), `closed with ${JSON.stringify(close)}`);
  });
}

await refusal("refuseMissingArguments", { type: 1, target: "Echo", invocationId: "1" }, "'arguments'");
await refusal("refuseEmptyStreamInvocationId", { type: 4, target: "Counter", arguments: [1, 0], invocationId: "" }, "'invocationId'");
await refusal("refuseEmptyCompletionId", { type: 3, invocationId: "", result: 1 }, "'invocationId'");
await refusal("refuseEmptyStreamItemId", { type: 2, invocationId: "", item: 1 }, "'invocationId'");

await check("unknownIdIs404", async () => {
  let error = "";
  await rawOpen("/chat?id=bogus").catch((e) => { error = e.message; });
  expect(error === "HTTP 404", `an unknown id gave "${error}"`);
});

await check("negotiateV0AndV1", async () => {
  const v0 = await (await fetch(`${base}/chat/negotiate`, { method: "POST" })).json();
  expect(v0.connectionId && !("connectionToken" in v0) && !("negotiateVersion" in v0), `v0 ${JSON.stringify(v0)}`);
  const raw0 = await rawOpen(`/chat?id=${encodeURIComponent(v0.connectionId)}`);
  raw0.ws.close();
  const v1 = await (await fetch(`${base}/chat/negotiate?negotiateVersion=1`, { method: "POST" })).json();
  expect(v1.negotiateVersion === 1 && v1.connectionToken, `v1 ${JSON.stringify(v1)}`);
  expect(v1.availableTransports.some((t) => t.transport === "WebSockets"), "no WebSockets transport");
  let byId = "";
  await rawOpen(`/chat?id=${encodeURIComponent(v1.connectionId)}`).catch((e) => { byId = e.message; });
  expect(byId === "HTTP 404", `v1 connection id instead of the token gave "${byId}"`);
  const raw1 = await rawOpen(`/chat?id=${encodeURIComponent(v1.connectionToken)}`);
  raw1.ws.close();
  const get = await fetch(`${base}/chat/negotiate`);
  expect(get.status === 405, `GET negotiate gave ${get.status}`);
  const unknown = await fetch(`${base}/nohub/negotiate`, { method: "POST" });
  expect(unknown.status === 404, `unknown hub gave ${unknown.status}`);
});

await check("handshakeRefusals", async () => {
  const a = await rawOpen("/chat");
  a.ws.send(JSON.stringify({ protocol: "messagepack", version: 1 }) + RS);
  await rawClosed(a.ws);
  expect(JSON.parse(a.frames[0].split(RS)[0]).error.includes("'messagepack' is not supported"), `answer ${a.frames[0]}`);
  const b = await rawOpen("/chat");
  b.ws.send(JSON.stringify({ protocol: "json", version: 2 }) + RS);
  await rawClosed(b.ws);
  expect(JSON.parse(b.frames[0].split(RS)[0]).error.includes("version 2"), `answer ${b.frames[0]}`);
});

await check("handshakeTimeout", async () => {
  const { ws, frames } = await rawOpen("/chat");
  const t0 = Date.now();
  await rawClosed(ws);
  const waited = Date.now() - t0;
  expect(frames.length === 0 && waited >= 800 && waited < 5000, `closed after ${waited} ms, frames ${frames}`);
  return waited;
});

await check("serverPingsAndSplitRecords", async () => {
  const { ws, frames } = await rawHandshaken();
  // One record cut in two frames, then two records in one frame.
  const record = JSON.stringify({ type: 1, target: "Echo", arguments: ["cut"], invocationId: "a" }) + RS;
  ws.send(record.slice(0, 10));
  ws.send(record.slice(10) + JSON.stringify({ type: 1, target: "Echo", arguments: [2], invocationId: "b" }) + RS);
  await sleep(1200);
  ws.close();
  const records = frames.slice(1).join("").split(RS).filter((x) => x).map((x) => JSON.parse(x));
  expect(records.some((r) => r.type === 3 && r.invocationId === "a" && r.result === "cut"), `records ${JSON.stringify(records)}`);
  expect(records.some((r) => r.type === 3 && r.invocationId === "b" && r.result === 2), "no completion b");
  expect(records.some((r) => r.type === 6), "no ping from the hub within 1.2 s");
});

process.stdout.write(JSON.stringify(results) + "\n");
process.exit(0);
