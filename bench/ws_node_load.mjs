// Node "ws" on both ends of the WebSocket client benchmark (ws_client_bench.cpp).
//
//   node ws_node_load.mjs <node_modules folder> serve [workers]
//     An echo server on 127.0.0.1 (no compression): every message goes back as it
//     came. With workers > 1 the listening socket is shared by that many processes,
//     so that sixteen busy connections are not held up by one event loop. Prints
//     {"port": N} and serves until standard input closes.
//
//   node ws_node_load.mjs <node_modules folder> client <port>
//     A load client driven over standard input, one command per line, one answer line:
//       open <connections>       opens them (no compression)      -> "ok"
//       run <bytes> <count>      each connection sends a binary message of <bytes>
//                                and sends the next when the echo is back, <count>
//                                times, all connections at once   -> elapsed nanoseconds
//       close                    closes them                      -> "ok"
import cluster from 'node:cluster';
import { createRequire } from 'node:module';
import readline from 'node:readline';

const [modules, mode, arg] = process.argv.slice(2);
const require = createRequire(modules.replace(/\/?$/, '/'));
const { WebSocket, WebSocketServer } = require('ws');

function endWithStdin(onEnd) {
  process.stdin.on('end', onEnd);
  process.stdin.on('close', onEnd);
  process.stdin.resume();
}

if (mode === 'serve') {
  const workers = Math.max(1, Number(arg || 1));
  if (cluster.isPrimary && workers > 1) {
    // Workers that all listen on port 0 share the primary's one socket.
    const started = [];
    let listening = 0;
    for (let i = 0; i < workers; ++i) {
      const w = cluster.fork();
      started.push(w);
      w.on('message', (m) => {
        if (++listening === workers) console.log(JSON.stringify({ port: m.port }));
      });
    }
    endWithStdin(() => {
      for (const w of started) w.kill();
      process.exit(0);
    });
  } else {
    const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false,
                                         maxPayload: 64 << 20 });
    server.on('connection', (ws) => {
      ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
    });
    server.on('listening', () => {
      const port = server.address().port;
      if (cluster.isWorker) process.send({ port });
      else console.log(JSON.stringify({ port }));
    });
    if (!cluster.isWorker) endWithStdin(() => process.exit(0));
  }
} else if (mode === 'client') {
  const url = `ws://127.0.0.1:${arg}/`;
  let sockets = [];
  const lines = readline.createInterface({ input: process.stdin });
  const commands = [];
  let busy = false;
  let ended = false;

  const open = (n) => new Promise((resolve, reject) => {
    let opened = 0;
    for (let i = 0; i < n; ++i) {
      const ws = new WebSocket(url, { perMessageDeflate: false });
      ws.binaryType = 'nodebuffer';
      ws.on('open', () => { if (++opened === n) resolve(); });
      ws.on('error', reject);
      sockets.push(ws);
    }
  });

  const run = (bytes, count) => new Promise((resolve, reject) => {
    const message = Buffer.alloc(bytes, 0x61);
    let running = sockets.length;
    const start = process.hrtime.bigint();
    for (const ws of sockets) {
      let left = count;
      ws.removeAllListeners('message');
      ws.on('message', (data) => {
        if (data.length !== bytes) reject(new Error(`echo of ${data.length} bytes, sent ${bytes}`));
        if (--left > 0) ws.send(message);
        else if (--running === 0) resolve(process.hrtime.bigint() - start);
      });
      ws.send(message);
    }
  });

  const next = async () => {
    if (busy) return;
    if (commands.length === 0) {
      if (ended) process.exit(0);
      return;
    }
    busy = true;
    const [word, a, b] = commands.shift().trim().split(/\s+/);
    try {
      if (word === 'open') {
        await open(Number(a));
        console.log('ok');
      } else if (word === 'run') {
        console.log(String(await run(Number(a), Number(b))));
      } else if (word === 'close') {
        for (const ws of sockets) ws.close();
        sockets = [];
        console.log('ok');
      }
    } catch (e) {
      console.log(`error ${e.message}`);
    }
    busy = false;
    next();
  };
  lines.on('line', (line) => { commands.push(line); next(); });
  lines.on('close', () => {
    ended = true;
    next();
  });
} else {
  console.error('usage: ws_node_load.mjs <node_modules> serve [workers] | client <port>');
  process.exit(2);
}
