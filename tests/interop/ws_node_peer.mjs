// WebSocket servers of Node's "ws" package on 127.0.0.1, for the client tests: the
// same servers and commands as tests/connections/ws_peers.py ("plain", "deflate",
// "deflate_nct", "proto", with --certdir DIR also "tls" and "tls_other"). Prints one JSON line with
// the ports, then serves until standard input closes.
import { WebSocketServer } from 'ws';
import { createServer } from 'node:https';
import { readFileSync, mkdtempSync, appendFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const args = process.argv.slice(2);
const certdir = args[0] === '--certdir' ? args[1] : null;
const workdir = mkdtempSync(join(tmpdir(), 'vrxnode'));
const logPath = join(workdir, 'closes.log');
writeFileSync(logPath, '');

function attach(server) {
  server.on('connection', (ws) => {
    ws.on('message', (data, isBinary) => {
      const text = isBinary ? null : data.toString('utf8');
      if (text !== null && command(ws, text)) return;
      ws.send(data, { binary: isBinary });
    });
    ws.on('close', (code) => {
      try {
        appendFileSync(logPath, `close ${code}\n`);
      } catch {
        // the peers are being stopped
      }
    });
    ws.on('error', () => {});
  });
}

function command(ws, text) {
  const [word, arg] = text.split(' ');
  switch (word) {
    case 'info':
      ws.send(JSON.stringify({ subprotocol: ws.protocol, extensions: ws.extensions }));
      return true;
    case 'close':
      ws.close(Number(arg), 'bye');
      return true;
    case 'fragments': {
      const n = Number(arg);
      for (let i = 0; i < n; i++) ws.send(`f${i}`, { fin: i === n - 1 });
      return true;
    }
    case 'ping':
      ws.once('pong', () => ws.send('pong received'));
      ws.ping('server ping');
      return true;
    case 'mute':
      ws._socket.pause();
      return true;
    case 'drop':
      ws._socket.destroy();
      return true;
    default:
      return false;
  }
}

const common = { host: '127.0.0.1', port: 0, maxPayload: 4 * 1024 * 1024 };
const servers = {
  plain: new WebSocketServer({ ...common, perMessageDeflate: false }),
  deflate: new WebSocketServer({ ...common, perMessageDeflate: true }),
  deflate_nct: new WebSocketServer({
    ...common,
    perMessageDeflate: { serverNoContextTakeover: true, clientNoContextTakeover: true },
  }),
  proto: new WebSocketServer({
    ...common,
    perMessageDeflate: false,
    handleProtocols: (protocols) => (protocols.has('chat') ? 'chat' : protocols.has('superchat') ? 'superchat' : false),
  }),
};
const httpsServers = {};
if (certdir) {
  for (const [name, cert] of [['tls', 'server'], ['tls_other', 'other']]) {
    const https = createServer({
      cert: readFileSync(join(certdir, `${cert}.pem`)),
      key: readFileSync(join(certdir, `${cert}.key`)),
    });
    servers[name] = new WebSocketServer({ server: https, perMessageDeflate: false, maxPayload: common.maxPayload });
    await new Promise((resolve) => https.listen(0, '127.0.0.1', resolve));
    httpsServers[name] = https;
  }
}
for (const server of Object.values(servers)) attach(server);
await Promise.all(
  Object.entries(servers)
    .filter(([name]) => !httpsServers[name])
    .map(([, s]) => new Promise((resolve) => (s.address() ? resolve() : s.once('listening', resolve)))),
);
const info = { log: logPath };
for (const [name, s] of Object.entries(servers)) info[name] = httpsServers[name] ? httpsServers[name].address().port : s.address().port;
process.stdout.write(JSON.stringify(info) + '\n');

process.stdin.resume();
process.stdin.on('end', () => {
  for (const s of Object.values(servers)) s.close();
  for (const s of Object.values(servers)) for (const c of s.clients) c.terminate();
  for (const https of Object.values(httpsServers)) https.close();
  rmSync(workdir, { recursive: true, force: true });
  process.exit(0);
});
