// The login request npm "ccxt" (its OKX streaming client, pinned in
// tests/interop/package.json) writes for the given credentials at a fixed clock.
// Nothing leaves the machine: the client's watch is replaced by a recorder.
//
//   node okx_login_oracle.cjs <apiKey> <secret> <passphrase> <milliseconds>
// prints {"url": ..., "request": {...}} as one JSON line.
'use strict';
const ccxt = require('ccxt');

const [apiKey, secret, password, clock] = process.argv.slice(2);
const exchange = new ccxt.pro.okx({ apiKey, secret, password });
exchange.milliseconds = () => Number(clock);
exchange.seconds = () => Math.floor(Number(clock) / 1000);
exchange.watch = async (url, hash, request) => {
  process.stdout.write(JSON.stringify({ url, request }) + '\n');
  process.exit(0);
};
exchange.authenticate({}).catch((e) => {
  process.stdout.write(JSON.stringify({ error: String(e && e.message ? e.message : e) }) + '\n');
  process.exit(1);
});
