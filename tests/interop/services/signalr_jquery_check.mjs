// The official jQuery SignalR client (npm signalr, pinned with jquery and jsdom in
// ../package.json) against the classic SignalR hub fixture (signalr_fixture.py) at
// the URL given: node signalr_jquery_check.mjs http://127.0.0.1:<port>
//
// The client runs in a jsdom window whose origin is the fixture's, so its requests
// are same-origin, as on a page the hub served. The checks run in order on one
// connection; between phases the script prints "PHASE <name>" and waits for a line
// on standard input, so that the test steering the fixture can act (drop the
// connection, push while the client is away, mute the keep-alives). The last line
// is one JSON object: {check: {ok, detail}}.
import fs from 'node:fs';
import readline from 'node:readline';
import { createRequire } from 'node:module';
import { JSDOM } from 'jsdom';

const require = createRequire(import.meta.url);
const base = process.argv[2];
const results = {};
const lines = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();

function record(name, ok, detail = '') {
  results[name] = { ok: Boolean(ok), detail: String(detail) };
}

function within(ms, what, promise) {
  return Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error('timed out: ' + what)), ms)),
  ]);
}

// A jQuery promise as a native one; a rejection keeps the client's error object.
function settle(jqPromise) {
  return new Promise((resolve, reject) => jqPromise.then(resolve, reject));
}

async function phase(name) {
  process.stdout.write(`PHASE ${name}\n`);
  await lines.next();
}

async function check(name, body) {
  try {
    const detail = await body();
    record(name, true, detail || '');
  } catch (e) {
    record(name, false, e && e.stack ? e.stack : e);
  }
}

const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: base + '/', runScripts: 'outside-only' });
const { window } = dom;
window.eval(fs.readFileSync(require.resolve('jquery/dist/jquery.js'), 'utf8'));
window.eval(fs.readFileSync(require.resolve('signalr/jquery.signalR.js'), 'utf8'));
const $ = window.jQuery;

const connection = $.hubConnection(base + '/signalr', { useDefaultPath: false });
// The application's own query string, which the client puts on every request and the
// fixture (told to require it) checks on each.
connection.qs = { key: '1', tenant: 'x/y' };
const chat = connection.createHubProxy('chat');
const messages = [];
const waiters = [];
const events = [];
chat.on('addMessage', (text) => {
  messages.push(text);
  for (const w of waiters.splice(0)) w();
});
function messageArrives(text, ms = 10000) {
  return within(ms, `message ${text}`, new Promise((resolve) => {
    const look = () => (messages.includes(text) ? resolve() : waiters.push(look));
    look();
  }));
}
function eventArrives(name, ms) {
  return within(ms, `event ${name}`, new Promise((resolve) => {
    const look = () => (events.includes(name) ? resolve() : waiters.push(look));
    look();
  }));
}
for (const name of ['connectionSlow', 'reconnecting', 'reconnected', 'disconnected']) {
  connection[name](() => {
    events.push(name);
    for (const w of waiters.splice(0)) w();
  });
}

await check('start', async () => {
  await within(15000, 'start', settle(connection.start({ transport: 'webSockets' })));
  if (connection.transport.name !== 'webSockets') throw new Error('transport ' + connection.transport.name);
  return `id ${connection.id}`;
});

await check('invokeWithResult', async () => {
  const sum = await within(10000, 'Add', settle(chat.invoke('Add', 2, 3)));
  if (sum !== 5) throw new Error('Add gave ' + JSON.stringify(sum));
});

await check('errorResult', async () => {
  try {
    await within(10000, 'Fail', settle(chat.invoke('Fail', 'no "way"')));
  } catch (e) {
    if (e.message !== 'no "way"' || e.source !== 'HubException') throw new Error(`rejected with ${e.message} (${e.source})`);
    return;
  }
  throw new Error('Fail resolved');
});

await check('unknownMethod', async () => {
  try {
    await within(10000, 'Nope', settle(chat.invoke('Nope')));
  } catch (e) {
    if (!/could not be resolved/.test(e.message)) throw e;
    return;
  }
  throw new Error('Nope resolved');
});

await check('resultWithState', async () => {
  chat.state.n = 1;
  const result = await within(10000, 'State', settle(chat.invoke('State')));
  if (result.n !== 2 || chat.state.n !== 2) throw new Error(`result ${JSON.stringify(result)}, state ${chat.state.n}`);
});

await check('hubMessage', async () => {
  await within(10000, 'Send', settle(chat.invoke('Send', 'hello')));
  await messageArrives('hello');
});

await check('groups', async () => {
  await within(10000, 'JoinGroup', settle(chat.invoke('JoinGroup', 'g1')));
  await within(10000, 'SendToGroup', settle(chat.invoke('SendToGroup', 'g1', 'to-group')));
  await messageArrives('to-group');
  if (!connection.groupsToken) throw new Error('no groups token');
  return connection.groupsToken;
});

await check('keepAlive', async () => {
  // The fixture runs with a short keep-alive; three time-outs pass without a warning.
  const timeout = connection._.keepAliveData.timeout;
  if (!timeout) throw new Error('no keep-alive time-out negotiated');
  await new Promise((r) => setTimeout(r, 3 * timeout));
  if (events.includes('connectionSlow') || connection.state !== $.signalR.connectionState.connected)
    throw new Error('events ' + events.join(','));
  return `timeout ${timeout} ms`;
});

let idBeforeDrop = '';
await check('reconnectWithMessageId', async () => {
  idBeforeDrop = connection.messageId;
  process.stdout.write(`MESSAGEID ${JSON.stringify({ messageId: idBeforeDrop, groupsToken: connection.groupsToken })}\n`);
  await phase('drop');
  await eventArrives('reconnected', 15000);
  await messageArrives('while-away', 10000);
  return idBeforeDrop;
});

await check('keepAliveMissing', async () => {
  events.length = 0;
  await phase('mute');
  const timeout = connection._.keepAliveData.timeout;
  await eventArrives('connectionSlow', 4 * timeout);
  await eventArrives('reconnecting', 4 * timeout);
});

await phase('unmute');
await check('stop', async () => {
  await eventArrives('reconnected', 15000);
  // The abort request goes out after stop returns; the check waits for its answer.
  // The client's requests raise no global jQuery events; its defaults reach each one.
  const aborted = within(5000, 'abort request', new Promise((resolve) => {
    $.signalR.ajaxDefaults.complete = function () {
      if (/\/abort\?/.test(this.url)) resolve();
    };
  }));
  connection.stop();
  await eventArrives('disconnected', 5000);
  await aborted;
});

process.stdout.write(JSON.stringify(results) + '\n');
window.close();
process.exit(0);
