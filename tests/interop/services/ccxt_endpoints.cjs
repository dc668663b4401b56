// The endpoint lists of npm ccxt (its describe().api), each entry with the path that
// ccxt's own sign() puts in the URL: the independent table the REST clients' verb and
// path tests hold every operation against. Nothing is fetched.
//
//   node ccxt_endpoints.cjs <tree> <exchange>...
//
// <tree>: the folder whose node_modules holds the ccxt to read (tests/interop for the
// pinned one, tests/interop/ccxt2 for the older release that still lists FTX and
// Bybit's version 2). One JSON line per endpoint:
//   {"exchange": "bybit", "api": "private", "method": "GET",
//    "path": "v2/private/position/fee-rate", "url": "/v2/private/position/fee-rate"}
// "api" joins nested section names with "."; "url" keeps ccxt's placeholders ({id}).
// An entry whose sign() fails is written with "url": null and an "error".
'use strict';
const path = require('node:path');
const { createRequire } = require('node:module');

const tree = path.resolve(process.argv[2] || path.join(__dirname, '..'));
const ccxt = createRequire(path.join(tree, 'package.json'))('ccxt');

const VERBS = ['get', 'post', 'put', 'delete', 'patch'];
// Credentials in the forms the signers decode (a base64 secret for Kraken and Coinbase).
const CREDENTIALS = {
  apiKey: 'key',
  secret: 'c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0',
  password: 'pass',
  uid: '1',
};

function entries(node, sections, out) {
  for (const [key, value] of Object.entries(node)) {
    if (value === null || typeof value !== 'object') continue;
    if (VERBS.includes(key.toLowerCase())) {
      for (const p of Array.isArray(value) ? value : Object.keys(value))
        out.push({ sections, method: key.toUpperCase(), path: p });
    } else {
      entries(value, sections.concat(key), out);
    }
  }
  return out;
}

function urlPath(url) {
  const withoutHost = url.replace(/^[a-z]+:\/\/[^/]*/i, '');
  const query = withoutHost.indexOf('?');
  return query < 0 ? withoutHost : withoutHost.slice(0, query);
}

for (const id of process.argv.slice(3)) {
  const Exchange = ccxt[id];
  if (typeof Exchange !== 'function') throw new Error('ccxt ' + ccxt.version + ' has no exchange "' + id + '"');
  const exchange = new Exchange({ ...CREDENTIALS, enableRateLimit: false });
  for (const e of entries(exchange.describe().api, [], [])) {
    const api = e.sections.length === 1 ? e.sections[0] : e.sections;
    const line = { exchange: id, version: ccxt.version, api: e.sections.join('.'), method: e.method, path: e.path };
    try {
      line.url = urlPath(exchange.sign(e.path, api, e.method, {}, undefined, undefined).url);
    } catch (error) {
      line.url = null;
      line.error = String(error && error.message ? error.message : error);
    }
    process.stdout.write(JSON.stringify(line) + '\n');
  }
}
