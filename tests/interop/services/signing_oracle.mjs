// The signing oracle: the request that the npm "ccxt" library (pinned in
// tests/interop/package.json) would send for one operation of an exchange, with a
// fixed clock, so an exchange client's signed request can be compared byte for byte.
// Nothing leaves the machine: the instance's fetch is replaced by a recorder and the
// global fetch refuses every call.
//
//   node signing_oracle.mjs '<request JSON>'      one request, one JSON line out
//   node signing_oracle.mjs < requests.jsonl      one JSON line out per line in
//
// A request:
//   {"exchange": "binance",                  a ccxt id (bitmex, coinbaseexchange, okx, ...)
//    "credentials": {"apiKey": "...", "secret": "...", "password": "...", "uid": "..."},
//    "clock": 1700000000000,                 what milliseconds() returns (seconds() and
//                                            microseconds() follow it); default 1700000000000
//    "nonce": 1700000000000,                 optional: what nonce() returns; without it the
//                                            exchange derives its nonce from the clock
//    "options": {...},                       optional: merged into the instance's options
//    "sandbox": true,                        optional: the exchange's sandbox URLs
//    and one operation:
//    "call": "privateGetAccount", "params": {...}     an implicit API method with its params
//    "call": "createOrder", "args": [...]             any method with positional arguments
//    "sign": {"path": "account", "api": "private", "method": "GET", "params": {}}
//                                                     the exchange's sign() itself
//    "responses": [...]}                     optional: what the recorded fetches answer, in
//                                            order (parsed JSON, as ccxt's fetch returns it);
//                                            {} once they run out
//
// The answer: {"exchange", "url", "method", "headers", "body"} of the last request the
// operation made (the signed one), "requests" with every request made (a method that
// loads markets first makes several), and "error" when the operation failed after its
// request was recorded (the canned answer did not satisfy it: the request is still
// what ccxt sends). An operation that made no request answers {"error": ...}.
// uuid(), uuid16() and uuid22() give fixed values, so client order ids are stable too.
import { createRequire } from 'node:module';
import * as readline from 'node:readline';

// The CommonJS bundle loads in about half the time of the ES module tree.
const ccxt = createRequire(import.meta.url)('ccxt');

const DEFAULT_CLOCK = 1700000000000;

globalThis.fetch = async () => {
  throw new Error('network access refused by the signing oracle');
};

function fixedIds(exchange) {
  let n = 0;
  const next = () => (++n).toString(16);
  exchange.uuid = () => '00000000-0000-4000-8000-' + next().padStart(12, '0');
  exchange.uuid16 = () => next().padStart(16, '0');
  exchange.uuid22 = () => next().padStart(22, '0');
}

function makeExchange(request) {
  const Exchange = ccxt[request.exchange];
  if (typeof Exchange !== 'function') throw new Error('ccxt ' + ccxt.version + ' has no exchange "' + request.exchange + '"');
  const exchange = new Exchange({ ...(request.credentials || {}), enableRateLimit: false });
  if (request.sandbox) exchange.setSandboxMode(true);
  if (request.options) Object.assign(exchange.options, request.options);
  const clock = Number(request.clock ?? DEFAULT_CLOCK);
  exchange.milliseconds = () => clock;
  exchange.seconds = () => Math.floor(clock / 1000);
  exchange.microseconds = () => clock * 1000;
  if (request.nonce !== undefined) exchange.nonce = () => request.nonce;
  fixedIds(exchange);
  return exchange;
}

async function handle(request) {
  const exchange = makeExchange(request);
  const requests = [];
  const responses = [...(request.responses || [])];
  exchange.fetch = async (url, method = 'GET', headers = undefined, body = undefined) => {
    requests.push({ url, method, headers: headers ?? {}, body: body ?? null });
    return responses.length ? responses.shift() : {};
  };
  let error;
  if (request.sign) {
    const s = request.sign;
    const r = exchange.sign(s.path, s.api ?? 'public', s.method ?? 'GET', s.params ?? {}, s.headers, s.body);
    requests.push({ url: r.url, method: r.method, headers: r.headers ?? {}, body: r.body ?? null });
  } else if (request.call) {
    if (typeof exchange[request.call] !== 'function') throw new Error(request.exchange + ' has no method ' + request.call);
    const args = request.args ?? [request.params ?? {}];
    try {
      await exchange[request.call](...args);
    } catch (e) {
      error = String(e && e.message ? e.message : e);
    }
  } else {
    throw new Error('a request needs "call" or "sign"');
  }
  if (!requests.length) throw new Error(error ?? 'the operation made no request');
  const last = requests[requests.length - 1];
  const reply = { exchange: request.exchange, ...last, requests };
  if (error !== undefined) reply.error = error;
  return reply;
}

async function answer(text) {
  try {
    return JSON.stringify(await handle(JSON.parse(text)));
  } catch (e) {
    return JSON.stringify({ error: String(e && e.message ? e.message : e) });
  }
}

if (process.argv.length > 2) {
  const line = await answer(process.argv[2]);
  process.stdout.write(line + '\n');
  process.exitCode = JSON.parse(line).url ? 0 : 1;
} else {
  for await (const text of readline.createInterface({ input: process.stdin })) {
    if (text.trim()) process.stdout.write((await answer(text)) + '\n');
  }
}
