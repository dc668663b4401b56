// A real Socket.IO server on 127.0.0.1 for the Socket.IO and FXCM API tests: npm
// socket.io 4.8.4 (tests/interop, with allowEIO3 so that Socket.IO 1/2 clients are
// served too) or npm socket.io 2.5.1 (tests/interop/socketio2, which cannot share a
// tree with 4.x), over TLS with the service kit's test CA or plain.
//
//   node socketio_server_fixture.mjs --version 4|2 [--tls] [--ca-dir D]
//        [--ping-interval MS] [--ping-timeout MS] [--fxcm TOKEN]
//
// Prints {"port": N, "tls": bool, "ca": path} and then answers one JSON command per
// line on standard input with one JSON line ({"ok": true, ...}); end of input stops
// it. What the server sees goes to a log of text lines, which "log" returns in Base64:
//   connect <ns> <transport>             a socket joined namespace <ns>
//   disconnect <ns> <reason>
//   upgrade                              an engine connection moved to WebSocket
//   ping <ns> | pong <ns>                an Engine.IO heartbeat packet from the client
//   event <ns> <name> <args as JSON>     "echo" and "hello" (the server answers "echo"
//                                        with "echo" and, when asked, acknowledges it
//                                        with ["echoed", ...args])
//   binary <ns> <hex>                    a "bin" event's attachment (sent back as "binback")
//   ack <ns> <args as JSON>              the client's acknowledgement of an "ask"
//   rest <METHOD> <target> <body> <auth> <user agent>|<accept>|<content type>
//                                        (--fxcm) a REST request; auth is "bearer" when it
//                                        carried a connected socket's id and the token
// Commands:
//   {"cmd": "log", "wait": N, "timeout": S}   the log once it has N lines
//   {"cmd": "clear"}
//   {"cmd": "ask", "ns": NS}                  emits "ask" with an acknowledgement
//   {"cmd": "emit", "ns": NS, "event": E, "args": [...]}
//   {"cmd": "disconnect", "ns": NS}           the server leaves the namespace ("41")
//   {"cmd": "close"}                          the server ends every engine connection
//
// --fxcm TOKEN plays the FXCM service from its public REST API document: the socket
// needs ?access_token=TOKEN, and REST requests on the same host need
// "Authorization: Bearer <socket id><TOKEN>"; /subscribe pushes a price update
// ("EUR/USD" event with a JSON text) and /trading/subscribe a table update ("Order").
import { createRequire } from 'module';
import { execFileSync } from 'child_process';
import fs from 'fs';
import http from 'http';
import https from 'https';
import path from 'path';
import readline from 'readline';
import { fileURLToPath } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const version = option('--version', '4');
const useTLS = args.includes('--tls');
const pingInterval = Number(option('--ping-interval', '25000'));
const pingTimeout = Number(option('--ping-timeout', '20000'));
const fxcmToken = option('--fxcm', null);

const require = createRequire(import.meta.url);
const socketio = version === '2' ? require(path.join(here, 'socketio2/node_modules/socket.io'))
                                 : require(path.join(here, 'node_modules/socket.io'));

// ---- The log ----

const log = [];
let waiters = [];
function record(line) {
  log.push(line);
  const ready = waiters.filter((w) => log.length >= w.count);
  waiters = waiters.filter((w) => log.length < w.count);
  for (const w of ready) w.resolve();
}
function waitLog(count, timeoutMs) {
  if (log.length >= count) return Promise.resolve();
  return new Promise((resolve) => {
    const w = { count, resolve };
    waiters.push(w);
    setTimeout(() => {
      waiters = waiters.filter((x) => x !== w);
      resolve();
    }, timeoutMs);
  });
}

// ---- REST of the FXCM play ----

const sockets = new Map();  // socket id -> socket, of every connected socket

function bearerSocket(req) {
  const auth = req.headers['authorization'] || '';
  const prefix = 'Bearer ';
  if (!auth.startsWith(prefix) || !auth.endsWith(fxcmToken)) return null;
  return sockets.get(auth.slice(prefix.length, auth.length - fxcmToken.length)) || null;
}

function restAnswer(method, target, form, socket) {
  const executed = { response: { executed: true } };
  const p = target.split('?')[0];
  if (method === 'GET' && p === '/trading/get_instruments/')
    return { ...executed, data: { instrument: [{ symbol: 'EUR/USD', visible: true, order: 1 }] } };
  if (method === 'POST' && p === '/subscribe') {
    const pair = form.get('pairs');
    const update = JSON.stringify({ Updated: 1503314642, Rates: [1.17614, 1.17637, 1.1771, 1.17298], Symbol: pair });
    setTimeout(() => socket.emit(pair, update), 10);
    return { response: { executed: true, error: '' }, pairs: JSON.stringify({ Updated: 1501275479, Symbol: pair }) };
  }
  if (method === 'POST' && p === '/unsubscribe') return { response: { executed: true, error: '' }, pairs: form.get('pairs') };
  if (method === 'POST' && p === '/trading/subscribe') {
    const model = form.get('models');
    setTimeout(() => socket.emit(model, JSON.stringify({ t: 3, orderId: '390285837', action: 'I' })), 10);
    return executed;
  }
  if (method === 'POST' && p === '/trading/unsubscribe') return executed;
  if (method === 'GET' && p === '/trading/get_model/') {
    const models = new URLSearchParams(target.split('?')[1] || '').getAll('models');
    return { ...executed, [models[0] === 'Offer' ? 'offers' : models[0]]: [] };
  }
  if (method === 'POST' && p === '/trading/update_subscriptions') return executed;
  if (method === 'POST' && p.startsWith('/trading/')) return { ...executed, data: { type: 0, orderId: 81712802 } };
  const candles = p.match(/^\/candles\/(\d+)\/(\w+)\/$/);
  if (method === 'GET' && candles)
    return { response: { executed: true, error: '' }, instrument_id: candles[1], period_id: candles[2],
             candles: [[1498125600, 1.11641, 1.11643, 1.11664, 1.11592, 1.11664, 1.11667, 1.11688, 1.11616, 10423]] };
  return null;
}

function onRequest(req, res) {
  if (req.url.startsWith('/socket.io/')) return;  // the Socket.IO server's own
  let body = '';
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    const socket = fxcmToken ? bearerSocket(req) : null;
    const h = req.headers;
    record(`rest ${req.method} ${req.url} ${body} ${socket ? 'bearer' : 'none'} ` +
           `${h['user-agent']}|${h['accept']}|${h['content-type'] || ''}`);
    const answer = socket ? restAnswer(req.method, req.url, new URLSearchParams(body), socket) : null;
    const status = !socket ? 401 : answer ? 200 : 404;
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify(answer || { response: { executed: false, error: status === 401 ? 'Unauthorized' : 'Not found' } }));
  });
}

// ---- The server ----

let server;
let caFile = '';
if (useTLS) {
  const dirArgs = option('--ca-dir', null) ? ['--dir', option('--ca-dir', null)] : [];
  const material = JSON.parse(execFileSync('/usr/bin/python3', [path.join(here, 'services/tls_material.py'), ...dirArgs]).toString());
  caFile = material.ca;
  server = https.createServer({ cert: fs.readFileSync(material.cert), key: fs.readFileSync(material.key) }, onRequest);
} else {
  server = http.createServer(onRequest);
}

const options = { pingInterval, pingTimeout };
let io;
if (version === '2') {
  io = socketio(server, options);
} else {
  io = new socketio.Server(server, { ...options, allowEIO3: true });
}

function serve(ns) {
  const space = io.of(ns);
  if (fxcmToken && ns === '/') {
    space.use((socket, next) => {
      if (socket.handshake.query.access_token === fxcmToken) return next();
      next(new Error('Unauthorized'));
    });
  }
  space.on('connection', (socket) => {
    sockets.set(socket.id, socket);
    const conn = socket.conn;
    record(`connect ${ns} ${conn.transport.name}`);
    conn.on('packet', (packet) => {
      if (packet.type === 'ping' || packet.type === 'pong') record(`${packet.type} ${ns}`);
    });
    socket.on('disconnect', (reason) => {
      sockets.delete(socket.id);
      record(`disconnect ${ns} ${reason}`);
    });
    socket.on('hello', (...a) => record(`event ${ns} hello ${JSON.stringify(a)}`));
    socket.on('echo', (...a) => {
      const ack = typeof a[a.length - 1] === 'function' ? a.pop() : null;
      record(`event ${ns} echo ${JSON.stringify(a)}`);
      socket.emit('echo', ...a);
      if (ack) ack('echoed', ...a);
    });
    socket.on('bin', (data) => {
      record(`binary ${ns} ${Buffer.from(data).toString('hex')}`);
      socket.emit('binback', Buffer.from(data));
    });
  });
  return space;
}
const spaces = { '/': serve('/'), '/chat': serve('/chat') };
// The engine connection moves to WebSocket before any namespace is joined (Socket.IO
// 3 and 4 join after the upgrade).
const engine = io.engine || io.eio;
engine.on('connection', (conn) => conn.on('upgrade', () => record('upgrade')));

function socketsOf(ns) {
  const space = spaces[ns] || spaces['/'];
  return version === '2' ? Object.values(space.sockets) : [...space.sockets.values()];
}

// ---- Control channel ----

async function command(c) {
  switch (c.cmd) {
    case 'log':
      await waitLog(c.wait || 0, (c.timeout || 5) * 1000);
      return { log: log.map((l) => Buffer.from(l).toString('base64')) };
    case 'clear':
      log.length = 0;
      return {};
    case 'ask':
      for (const s of socketsOf(c.ns)) s.emit('ask', 'question', (...a) => record(`ack ${c.ns} ${JSON.stringify(a)}`));
      return {};
    case 'emit':
      for (const s of socketsOf(c.ns)) s.emit(c.event, ...(c.args || []));
      return {};
    case 'disconnect':
      for (const s of socketsOf(c.ns)) s.disconnect();
      return {};
    case 'close':
      // Every engine connection, also one whose namespaces were all left.
      for (const conn of Object.values(engine.clients)) conn.close();
      return {};
    default:
      throw new Error(`unknown command ${c.cmd}`);
  }
}

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port, tls: useTLS, ca: caFile }) + '\n');
  const lines = readline.createInterface({ input: process.stdin });
  let queue = Promise.resolve();
  lines.on('line', (line) => {
    queue = queue.then(async () => {
      let answer;
      try {
        answer = { ok: true, ...(await command(JSON.parse(line))) };
      } catch (e) {
        answer = { ok: false, error: String(e && e.message || e) };
      }
      process.stdout.write(JSON.stringify(answer) + '\n');
    });
  });
  lines.on('close', () => process.exit(0));
});
