// The official Pusher libraries as a peer steered over standard input: the client
// pusher-js 8.6.0 (as many named connections as a test wants) and the server library
// pusher 5.3.4 (channel signatures, REST triggers). Prints {"ready": true}, then
// answers one JSON command per line with one JSON line ({"ok": true, ...} or
// {"ok": false, "error": ...}); end of input ends it. TLS peers are trusted through
// NODE_EXTRA_CA_CERTS (the kit's test CA).
//
// Client commands ("name" picks the connection):
//   {"cmd":"connect","name","port","key","activity_timeout_ms"?}  -> {"state","socket_id"}
//       waits for "connected", "failed", "unavailable" or "disconnected" (10 s)
//   {"cmd":"subscribe","name","channel","user_id"?,"user_info"?,"secret"?}   -> {"result","data"}
//       private and presence channels are signed by the server library with the
//       "secret" given at connect, or here; "result" is "succeeded" or "error"
//   {"cmd":"unsubscribe","name","channel"}
//   {"cmd":"trigger","name","channel","event","data"}             -> {"triggered"}
//   {"cmd":"events","name","wait","timeout"}                       -> {"events":[{channel,event,data}]}
//   {"cmd":"states","name"}                                        -> {"states":[{state,at_ms}]}
//   {"cmd":"disconnect","name"}
// Server library commands:
//   {"cmd":"authorize","key","secret","app_id","socket_id","channel","data"?}
//       -> authorizeChannel's answer ({"auth", "channel_data"?})
//   {"cmd":"rest_trigger","key","secret","app_id","port","channel","event","data","clock_s"}
//       the library's trigger sent to https://localhost:<port> with Date.now fixed
//       at clock_s -> {"status"} or {"status", "body"} for a refusal
import readline from "node:readline";
import Pusher from "pusher-js";
import PusherServer from "pusher";

const clients = new Map();

function waitFor(test, timeoutMs) {
  return new Promise((resolve) => {
    const start = Date.now();
    const tick = () => {
      const value = test();
      if (value !== undefined || Date.now() - start > timeoutMs) return resolve(value);
      setTimeout(tick, 10);
    };
    tick();
  });
}

function server(c) {
  return new PusherServer({ appId: c.app_id || "4711", key: c.key, secret: c.secret, host: "localhost",
                            port: c.port ? String(c.port) : undefined, useTLS: true });
}

async function connect(c) {
  const record = { events: [], states: [], subscriptions: new Map(), secret: c.secret, key: c.key,
                   started: Date.now() };
  const options = {
    cluster: "mt1", wsHost: "localhost", wsPort: c.port, wssPort: c.port, forceTLS: true,
    enabledTransports: ["ws"], disableStats: true,
    channelAuthorization: {
      customHandler: ({ socketId, channelName }, callback) => {
        const user = record.subscriptions.get(channelName);
        const data = channelName.startsWith("presence-") ? user : undefined;
        try {
          callback(null, server({ key: c.key, secret: record.secret }).authorizeChannel(socketId, channelName, data));
        } catch (e) {
          callback(e, null);
        }
      },
    },
  };
  if (c.activity_timeout_ms) options.activityTimeout = c.activity_timeout_ms;
  const client = new Pusher(c.key, options);
  record.client = client;
  client.connection.bind("state_change", (s) => record.states.push({ state: s.current, at_ms: Date.now() - record.started }));
  client.bind_global((event, data) => record.events.push({ channel: "", event, data }));
  clients.set(c.name, record);
  const state = await waitFor(() => {
    const s = client.connection.state;
    return ["connected", "failed", "unavailable", "disconnected"].includes(s) ? s : undefined;
  }, 10000);
  return { state: state || client.connection.state, socket_id: client.connection.socket_id || "" };
}

async function subscribe(c) {
  const record = clients.get(c.name);
  if (c.secret) record.secret = c.secret;
  record.subscriptions.set(c.channel, c.user_id ? { user_id: c.user_id, user_info: c.user_info } : undefined);
  const channel = record.client.subscribe(c.channel);
  let result;
  channel.bind("pusher:subscription_succeeded", (data) => { result = { result: "succeeded", data }; });
  channel.bind("pusher:subscription_error", (data) => { result = { result: "error", data }; });
  channel.bind_global((event, data) => record.events.push({ channel: c.channel, event, data }));
  record.client.connection.bind("error", (e) => { if (!result) result = { result: "error", data: e }; });
  return (await waitFor(() => result, 10000)) || { result: "timeout" };
}

// A call of the server library with its clock fixed at clock_s: the answer's status
// and body, or the refusal's.
async function withClock(c, call) {
  const realNow = Date.now;
  Date.now = () => c.clock_s * 1000;
  try {
    const response = await call(server(c));
    return { status: response.status, body: await response.text() };
  } catch (e) {
    return { status: e.status || 0, body: e.body || String(e) };
  } finally {
    Date.now = realNow;
  }
}

async function run(c) {
  switch (c.cmd) {
    case "connect": return connect(c);
    case "subscribe": return subscribe(c);
    case "unsubscribe": clients.get(c.name).client.unsubscribe(c.channel); return {};
    case "trigger": {
      const channel = clients.get(c.name).client.channel(c.channel);
      return { triggered: channel.trigger(c.event, c.data) };
    }
    case "events": {
      const record = clients.get(c.name);
      await waitFor(() => (record.events.length >= (c.wait || 0) ? true : undefined), (c.timeout || 5) * 1000);
      return { events: record.events };
    }
    case "states": return { states: clients.get(c.name).states };
    case "disconnect": clients.get(c.name).client.disconnect(); return {};
    case "authorize": return server(c).authorizeChannel(c.socket_id, c.channel, c.data || undefined);
    case "rest_trigger": return withClock(c, (p) => p.trigger(c.channel, c.event, c.data));
    case "rest_get": return withClock(c, (p) => p.get({ path: c.path, params: c.params || {} }));
    default: throw new Error(`unknown command ${c.cmd}`);
  }
}

console.log(JSON.stringify({ ready: true }));
const lines = readline.createInterface({ input: process.stdin });
let queue = Promise.resolve();
lines.on("line", (line) => {
  if (!line.trim()) return;
  queue = queue.then(async () => {
    let answer;
    try {
      answer = { ok: true, ...(await run(JSON.parse(line))) };
    } catch (e) {
      answer = { ok: false, error: String(e && e.stack ? e.stack : e) };
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
  });
});
lines.on("close", () => {
  for (const record of clients.values()) record.client.disconnect();
  setTimeout(() => process.exit(0), 200);
});
