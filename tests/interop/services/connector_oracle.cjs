// The parameter oracle of the REST clients: the same call made through the
// service's official connector (npm @binance/connector, bybit-api, kucoin-node-sdk,
// coinbase-pro, 3commas-api-node) or, for a service without one, through ccxt's
// order code, against the recorder on loopback that the client under test used.
// The cases are in oracle_cases/<service>.cjs, what they share in oracle_kit.cjs.
//
//   NODE_EXTRA_CA_CERTS=<test CA> node connector_oracle.cjs https://localhost:<port> <case>...
//
// Before each case the script asks GET /__case/<case> of the recorder, so that the
// test can tell which requests a case made. One JSON line per case:
//   {"case": "binance.limit", "error": null}
// Every request goes to the origin given; each case ends within a few seconds
// whatever the connector does (no DNS, no retries left running).
//
//   node connector_oracle.cjs --params < requests.jsonl
//
// reads recorded requests ({"query": ..., "body": ...}, one a line) and writes the
// parameters of each as {"values": {name: text}, "types": {name: JSON type}}, for the
// test to compare; only members of a JSON body have a type.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const mode = process.argv[2];
const cases = process.argv.slice(3);

function loadCases() {
  const { get, origin, CASE_MS } = require('./oracle_kit.cjs');
  const all = {};
  const folder = path.join(__dirname, 'oracle_cases');
  for (const file of fs.readdirSync(folder).filter((f) => f.endsWith('.cjs')).sort()) {
    for (const [name, call] of Object.entries(require(path.join(folder, file)))) {
      if (all[name]) throw new Error('case ' + name + ' is defined twice');
      all[name] = call;
    }
  }
  return { CASES: all, get, origin, CASE_MS };
}

// The parameters of one recorded request as one flat object of texts: the query's and
// the body's (a form, or JSON whose objects are flattened to "a[b]" names), percent
// escapes decoded, JSON numbers and booleans as their text; beside it the JSON type of
// each body member.
function params(recorded) {
  const out = {};
  const types = {};
  const form = (text) => {
    for (const [name, value] of new URLSearchParams(text)) out[name] = value;
  };
  const flat = (node, prefix) => {
    if (node !== null && typeof node === 'object' && !Array.isArray(node)) {
      for (const [name, value] of Object.entries(node)) flat(value, prefix ? prefix + '[' + name + ']' : name);
    } else {
      out[prefix] = Array.isArray(node) ? JSON.stringify(node) : String(node);
      types[prefix] = node === null ? 'null' : Array.isArray(node) ? 'array' : typeof node;
    }
  };
  form(recorded.query || '');
  const body = recorded.body || '';
  if (body.trimStart().startsWith('{')) flat(JSON.parse(body), '');
  else form(body);
  return { values: out, types };
}

async function run() {
  if (mode === '--params') {
    // One recorded request a line in, its parameters a line out.
    const lines = fs.readFileSync(0, 'utf8').split('\n').filter((l) => l.trim());
    for (const line of lines) process.stdout.write(JSON.stringify(params(JSON.parse(line))) + '\n');
    return;
  }
  const { CASES, get, origin, CASE_MS } = loadCases();
  for (const name of cases) {
    await get(origin + '/__case/' + encodeURIComponent(name));
    let error = null;
    let timer;
    try {
      if (!CASES[name]) throw new Error('no case ' + name);
      await Promise.race([
        Promise.resolve().then(CASES[name]),
        new Promise((resolve) => { timer = setTimeout(resolve, CASE_MS); }),
      ]);
    } catch (e) {
      // The answer of the recorder is no real one: a connector may refuse to read it.
      error = String(e && e.message ? e.message : e).slice(0, 200);
    } finally {
      clearTimeout(timer);
    }
    process.stdout.write(JSON.stringify({ case: name, error }) + '\n');
  }
}

run().then(() => process.exit(0), (e) => {
  process.stderr.write(String(e) + '\n');
  process.exit(1);
});
