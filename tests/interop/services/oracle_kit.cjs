// What every case file of the parameter oracle shares: the recorder's origin, the
// oracle's key, and each connector (or ccxt exchange) aimed at the recorder.
'use strict';
const path = require('node:path');
const https = require('node:https');
const { createRequire } = require('node:module');

const interop = path.join(__dirname, '..');
const load = createRequire(path.join(interop, 'package.json'));

const origin = process.argv[2];
const KEY = 'oracle-key';
const SECRET = 'c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0';
const PASSPHRASE = 'oracle-pass';
const CASE_MS = 8000;

function get(url) {
  return new Promise((resolve) => {
    const request = https.get(url, { timeout: CASE_MS }, (response) => {
      response.resume();
      response.on('end', resolve);
    });
    request.on('error', resolve);
    request.on('timeout', () => request.destroy());
  });
}

// Every URL of a ccxt exchange's "urls.api" moved to the recorder's origin.
function aimCcxt(exchange) {
  const move = (node) => {
    if (typeof node === 'string') return node.replace(/^https?:\/\/[^/]+/, origin);
    if (node && typeof node === 'object') for (const key of Object.keys(node)) node[key] = move(node[key]);
    return node;
  };
  exchange.urls.api = move(exchange.urls.api);
  exchange.timeout = CASE_MS;
  return exchange;
}

// tests/interop/ccxt2 holds ccxt 2.1.48, the last release with FTX.
const loadCcxt2 = createRequire(path.join(interop, 'ccxt2', 'package.json'));

function ccxtExchange(id, markets, extra = {}, ccxt = load('ccxt'), currencies = undefined) {
  const exchange = aimCcxt(new ccxt[id]({ apiKey: KEY, secret: SECRET, password: PASSPHRASE, ...extra }));
  exchange.setMarkets(markets, currencies);
  return exchange;
}

function market(id, symbol, base, quote, kind, extra = {}) {
  return {
    id, symbol, base, quote, baseId: base, quoteId: quote, settle: kind === 'spot' ? undefined : quote,
    settleId: kind === 'spot' ? undefined : quote, type: kind, spot: kind === 'spot', swap: kind === 'swap',
    future: kind === 'future', contract: kind !== 'spot', linear: false, inverse: kind !== 'spot', active: true,
    contractSize: 1, precision: { amount: 0.00000001, price: 0.1 }, limits: { amount: {}, price: {}, cost: {} },
    info: {}, ...extra,
  };
}

const binance = () => {
  const { Spot } = load('@binance/connector');
  return new Spot(KEY, SECRET, { baseURL: origin, timeout: CASE_MS });
};
const bybit = (client) => {
  const api = load('bybit-api');
  return new api[client]({ key: KEY, secret: SECRET, baseUrl: origin, enable_time_sync: false }, { timeout: CASE_MS });
};
const kucoin = () => {
  const api = load('kucoin-node-sdk');
  api.init({ baseUrl: origin, apiAuth: { key: KEY, secret: SECRET, passphrase: PASSPHRASE }, authVersion: 2 });
  return api.rest;
};
const coinbase = () => {
  const CoinbasePro = load('coinbase-pro');
  return new CoinbasePro.AuthenticatedClient(KEY, SECRET, PASSPHRASE, origin, { timeout: CASE_MS });
};
const threeCommas = () => {
  const ThreeCommas = load('3commas-api-node');
  return new ThreeCommas({ url: origin, apiKey: KEY, apiSecret: SECRET });
};
const krakenMarkets = [market('XXBTZUSD', 'BTC/USD', 'BTC', 'USD', 'spot', { altname: 'XBTUSD' })];
const krakenFuturesMarkets = [market('PI_XBTUSD', 'BTC/USD:USD', 'BTC', 'USD', 'swap')];
const bitmexMarkets = [market('XBTUSD', 'BTC/USD:BTC', 'BTC', 'USD', 'swap', { settle: 'BTC', settleId: 'XBT' })];
const binanceFuturesMarkets = [market('BTCUSDT', 'BTC/USDT:USDT', 'BTC', 'USDT', 'swap',
  { linear: true, inverse: false, info: { orderTypes: ['LIMIT', 'MARKET', 'STOP', 'STOP_MARKET', 'TAKE_PROFIT',
    'TAKE_PROFIT_MARKET', 'TRAILING_STOP_MARKET'] } })];
const ftxMarkets = [market('BTC-PERP', 'BTC/USD:USD', 'BTC', 'USD', 'swap', { linear: true, inverse: false })];
const ftx = () => ccxtExchange('ftx', ftxMarkets, {}, loadCcxt2('ccxt'),
  [{ id: 'USDT', code: 'USDT', precision: 0.00000001 }]);
const binanceFutures = () => ccxtExchange('binanceusdm', binanceFuturesMarkets);
const kucoinFuturesMarkets = [market('XBTUSDM', 'BTC/USD:BTC', 'BTC', 'USD', 'swap', { settle: 'BTC' })];


module.exports = {
  origin,
  KEY,
  SECRET,
  PASSPHRASE,
  CASE_MS,
  load,
  loadCcxt2,
  get,
  aimCcxt,
  ccxtExchange,
  market,
  binance,
  bybit,
  kucoin,
  coinbase,
  threeCommas,
  krakenMarkets,
  krakenFuturesMarkets,
  bitmexMarkets,
  binanceFuturesMarkets,
  ftxMarkets,
  ftx,
  binanceFutures,
  kucoinFuturesMarkets,
};
