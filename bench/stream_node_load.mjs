// Both Node ends of the market-data stream benchmark (stream_bench.cpp).
//
//   node stream_node_load.mjs <node_modules folder> serve
//     A WebSocket server on 127.0.0.1 that pushes depth updates. It answers the
//     opening handshake itself and writes frames that were built once, so that pushing
//     costs it little more than the socket writes: the clients, not the server, set
//     the pace. A client's text "push <count>" is answered with <count> depth updates
//     (a block of distinct messages sent over and over) and then the end message
//     {"e":"benchEnd","n":<count>,"check":<check>}, whose check is the sum, over the
//     updates sent, of (u - U) + the number of price levels + the length of every
//     price and quantity text. Prints {"port": N} and serves until standard input
//     closes; its CPU time is read from /proc by the benchmark.
//
//   node stream_node_load.mjs <node_modules folder> client <port>
//     A "ws" client on one connection, driven over standard input, one command per
//     line and one answer line:
//       run <count>   asks for <count> updates and handles each as an application
//                     would (JSON.parse, a switch on the event type, reading the
//                     fields) -> "<elapsed ns> <CPU us of this process> <check>"
//       close         closes the connection -> "ok"
//     Any failure answers "error <text>".
import crypto from 'node:crypto';
import http from 'node:http';
import { createRequire } from 'node:module';
import readline from 'node:readline';

const [modules, mode, arg] = process.argv.slice(2);

// ---- the pushing server ----

// A depth update of about 300 bytes, as an exchange's diff-depth stream sends it.
function depthUpdate(i) {
  const level = (base, step, k) => [(base + step * k).toFixed(2), ((i * 7 + k * 13) % 997 / 100 + 0.001).toFixed(8)];
  const bids = [], asks = [];
  const mid = 27000 + (i % 500) / 4;
  for (let k = 0; k < 3 + (i % 3); ++k) bids.push(level(mid, -0.01, k + 1));
  for (let k = 0; k < 3 + ((i + 1) % 3); ++k) asks.push(level(mid, 0.01, k + 1));
  const first = 160000000000 + i * 5;
  return JSON.stringify({ e: 'depthUpdate', E: 1700000000000 + i * 100, s: 'BTCUSDT', U: first,
                          u: first + 4 + (i % 3), b: bids, a: asks });
}

function checkOf(text) {
  const m = JSON.parse(text);
  let check = m.u - m.U + m.b.length + m.a.length;
  for (const side of [m.b, m.a]) for (const [p, q] of side) check += p.length + q.length;
  return check;
}

// An unmasked frame of one text message.
function textFrame(text) {
  const payload = Buffer.from(text);
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x81, n])
    : n < 65536 ? Buffer.from([0x81, 126, n >> 8, n & 0xff])
      : (() => { const h = Buffer.alloc(10); h[0] = 0x81; h[1] = 127; h.writeBigUInt64BE(BigInt(n), 2); return h; })();
  return Buffer.concat([head, payload]);
}

function serve() {
  const kBlock = 1000;
  const texts = Array.from({ length: kBlock }, (_, i) => depthUpdate(i));
  const frames = texts.map(textFrame);
  const checks = texts.map(checkOf);
  const blockCheck = checks.reduce((a, b) => a + b, 0);
  const block = Buffer.concat(frames);

  // Writes <count> updates and the end message, waiting for the socket to drain.
  const push = (socket, count) => {
    let sent = 0;
    let check = 0;
    const more = () => {
      while (sent < count) {
        let chunk;
        if (count - sent >= kBlock) {
          chunk = block;
          check += blockCheck;
          sent += kBlock;
        } else {
          const n = count - sent;
          chunk = Buffer.concat(frames.slice(0, n));
          for (let k = 0; k < n; ++k) check += checks[k];
          sent = count;
        }
        if (!socket.write(chunk)) return socket.once('drain', more);
      }
      socket.write(textFrame(JSON.stringify({ e: 'benchEnd', n: count, check })));
    };
    more();
  };

  const server = http.createServer((req, res) => res.writeHead(426).end());
  server.on('upgrade', (req, socket) => {
    const key = req.headers['sec-websocket-key'];
    const accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.setNoDelay(true);
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
                 `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    // Client frames are small and masked: "push <count>", pings, a close.
    let pending = Buffer.alloc(0);
    socket.on('data', (data) => {
      pending = Buffer.concat([pending, data]);
      for (;;) {
        if (pending.length < 2) return;
        const op = pending[0] & 0x0f;
        let n = pending[1] & 0x7f, at = 2;
        if (n === 126) { if (pending.length < 4) return; n = pending.readUInt16BE(2); at = 4; }
        else if (n === 127) { socket.destroy(); return; }
        const masked = (pending[1] & 0x80) !== 0;
        const end = at + (masked ? 4 : 0) + n;
        if (pending.length < end) return;
        const payload = Buffer.from(pending.subarray(end - n, end));
        if (masked) for (let k = 0; k < n; ++k) payload[k] ^= pending[at + (k & 3)];
        pending = pending.subarray(end);
        if (op === 0x1) {
          const [word, count] = payload.toString().split(' ');
          if (word === 'push') push(socket, Number(count));
        } else if (op === 0x9) {
          socket.write(Buffer.concat([Buffer.from([0x8a, payload.length]), payload]));
        } else if (op === 0x8) {
          socket.end(Buffer.from([0x88, 0x02, 0x03, 0xe8]));
          return;
        }
      }
    });
    socket.on('error', () => socket.destroy());
  });
  server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
  const end = () => process.exit(0);
  process.stdin.on('end', end);
  process.stdin.on('close', end);
  process.stdin.resume();
}

// ---- the Node client ----

function client(port) {
  const require = createRequire(modules.replace(/\/?$/, '/'));
  const { WebSocket } = require('ws');
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`, { perMessageDeflate: false });
  let onMessage = null;
  ws.on('message', (data) => onMessage(data));

  const run = (count) => new Promise((resolve, reject) => {
    let updates = 0;
    let check = 0;
    const cpu = process.cpuUsage();
    const start = process.hrtime.bigint();
    onMessage = (data) => {
      const m = JSON.parse(data);
      switch (m.e) {
        case 'depthUpdate': {
          const eventTime = m.E, symbol = m.s, first = m.U, final = m.u, bids = m.b, asks = m.a;
          if (typeof eventTime !== 'number' || typeof symbol !== 'string') reject(new Error('bad update'));
          check += final - first + bids.length + asks.length;
          for (let k = 0; k < bids.length; ++k) check += bids[k][0].length + bids[k][1].length;
          for (let k = 0; k < asks.length; ++k) check += asks[k][0].length + asks[k][1].length;
          ++updates;
          break;
        }
        case 'benchEnd': {
          const elapsed = process.hrtime.bigint() - start;
          const used = process.cpuUsage(cpu);
          if (m.n !== count || updates !== count || m.check !== check)
            reject(new Error(`received ${updates} of ${m.n} updates, check ${check} of ${m.check}`));
          else resolve(`${elapsed} ${used.user + used.system} ${check}`);
          break;
        }
        default:
          reject(new Error(`unexpected message ${String(data).slice(0, 80)}`));
      }
    };
    ws.send(`push ${count}`);
  });

  const lines = readline.createInterface({ input: process.stdin });
  const commands = [];
  let busy = false;
  let ended = false;
  const next = async () => {
    if (busy) return;
    if (commands.length === 0) {
      if (ended) process.exit(0);
      return;
    }
    busy = true;
    const [word, a] = commands.shift().trim().split(/\s+/);
    try {
      if (word === 'run') console.log(await run(Number(a)));
      else if (word === 'close') {
        closing = true;
        ws.close();
        console.log('ok');
      } else console.log(`error unknown command ${word}`);
    } catch (e) {
      console.log(`error ${e.message}`);
    }
    busy = false;
    next();
  };
  ws.on('open', () => {
    console.log('ok');
    lines.on('line', (line) => { commands.push(line); next(); });
    lines.on('close', () => { ended = true; next(); });
  });
  let closing = false;
  ws.on('close', () => {
    if (closing) return;
    console.log('error the server closed the connection');
    process.exit(1);
  });
  ws.on('error', (e) => {
    console.log(`error ${e.message}`);
    process.exit(1);
  });
}

if (mode === 'serve') serve();
else if (mode === 'client') client(Number(arg));
else {
  console.error('usage: stream_node_load.mjs <node_modules> serve | client <port>');
  process.exit(2);
}
