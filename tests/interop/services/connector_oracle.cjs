// The parameter oracle of the REST clients: the same call made through the
// service's official connector (npm @binance/connector, bybit-api, kucoin-node-sdk,
// coinbase-pro, 3commas-api-node) or, for a service without one, through ccxt's
// order code, against the recorder on loopback that the client under test used.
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
// parameters of each as one flat JSON object of texts, for the test to compare.
'use strict';
const path = require('node:path');
const https = require('node:https');
const { createRequire } = require('node:module');

const interop = path.join(__dirname, '..');
const load = createRequire(path.join(interop, 'package.json'));

const origin = process.argv[2];
const cases = process.argv.slice(3);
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
  { linear: true, inverse: false, info: { orderTypes: ['LIMIT', 'MARKET', 'STOP', 'STOP_MARKET'] } })];
const ftxMarkets = [market('BTC-PERP', 'BTC/USD:USD', 'BTC', 'USD', 'swap', { linear: true, inverse: false })];
const ftx = () => ccxtExchange('ftx', ftxMarkets, {}, loadCcxt2('ccxt'),
  [{ id: 'USDT', code: 'USDT', precision: 0.00000001 }]);
const binanceFutures = () => ccxtExchange('binanceusdm', binanceFuturesMarkets);
const kucoinFuturesMarkets = [market('XBTUSDM', 'BTC/USD:BTC', 'BTC', 'USD', 'swap', { settle: 'BTC' })];

// Each case as the connector's documentation writes the call; the C++ test makes the
// same call through its client.
const CASES = {
  // @binance/connector (Spot)
  'binance.limit': () => binance().newOrder('BTCUSDT', 'BUY', 'LIMIT',
    { price: '123456789.1', quantity: '0.01', timeInForce: 'GTC' }),
  'binance.stoplimit': () => binance().newOrder('BTCUSDT', 'SELL', 'STOP_LOSS_LIMIT',
    { price: '29000', quantity: '0.01', stopPrice: '29100', timeInForce: 'GTC' }),
  'binance.cancel': () => binance().cancelOrder('BTCUSDT', { orderId: 12345 }),
  'binance.query': () => binance().getOrder('BTCUSDT', { orderId: 12345 }),
  'binance.account': () => binance().account(),
  'binance.withdraw': () => binance().withdraw('BTC', 'bc1qaddress', 0.5),
  // bybit-api
  'bybit.inverse.order': () => bybit('InverseClient').placeActiveOrder({ side: 'Sell', symbol: 'BTCUSD',
    order_type: 'Limit', qty: 100, price: 30000, time_in_force: 'GoodTillCancel' }),
  'bybit.inverse.ioc': () => bybit('InverseClient').placeActiveOrder({ side: 'Buy', symbol: 'BTCUSD',
    order_type: 'Limit', qty: 10, price: 29000, time_in_force: 'ImmediateOrCancel' }),
  'bybit.inverse.cancel': () => bybit('InverseClient').cancelActiveOrder({ symbol: 'BTCUSD', order_id: 'abc-1' }),
  'bybit.inverse.leverage': () => bybit('InverseClient').setUserLeverage({ symbol: 'BTCUSD', leverage: 5 }),
  'bybit.inverse.position': () => bybit('InverseClient').getPosition({ symbol: 'BTCUSD' }),
  'bybit.futures.order': () => bybit('InverseFuturesClient').placeActiveOrder({ side: 'Sell', symbol: 'BTCUSD',
    order_type: 'Limit', qty: 100, price: 30000, time_in_force: 'PostOnly' }),
  'bybit.futures.leverage': () => bybit('InverseFuturesClient').setUserLeverage({ symbol: 'BTCUSD',
    buy_leverage: 5, sell_leverage: 3 }),
  'bybit.linear.order': () => bybit('LinearClient').placeActiveOrder({ side: 'Buy', symbol: 'BTCUSDT',
    order_type: 'Market', qty: 10, time_in_force: 'GoodTillCancel', reduce_only: false, close_on_trigger: false }),
  'bybit.linear.leverage': () => bybit('LinearClient').setUserLeverage({ symbol: 'BTCUSDT', buy_leverage: 10,
    sell_leverage: 10 }),
  // kucoin-node-sdk
  'kucoin.limit': () => kucoin().Trade.Orders.postOrder({ clientOid: 'oid-1', side: 'buy', symbol: 'BTC-USDT',
    type: 'limit' }, { price: '12345678.9', size: '0.5' }),
  'kucoin.market': () => kucoin().Trade.Orders.postOrder({ clientOid: 'oid-2', side: 'sell', symbol: 'BTC-USDT',
    type: 'market' }, { size: '0.5' }),
  'kucoin.cancel': () => kucoin().Trade.Orders.cancelOrder('5bd6e9286d99522a52e458de'),
  'kucoin.query': () => kucoin().Trade.Orders.getOrderByID('5bd6e9286d99522a52e458de'),
  'kucoin.accounts': () => kucoin().User.Account.getAccountsList({}),
  // coinbase-pro
  'coinbase.limit': () => coinbase().placeOrder({ type: 'limit', side: 'buy', product_id: 'BTC-USD',
    price: '12345678.9', size: '0.01' }),
  'coinbase.cancel': () => coinbase().cancelOrder('d0c5340b-6d6c-49d9-b567-48c4bfca13d2'),
  'coinbase.query': () => coinbase().getOrder('d0c5340b-6d6c-49d9-b567-48c4bfca13d2'),
  'coinbase.accounts': () => coinbase().getAccounts(),
  'coinbase.withdraw': () => coinbase().withdrawCrypto({ amount: '0.5', currency: 'XRP', crypto_address: 'raddr',
    no_destination_tag: true }),
  // 3commas-api-node (it sends the smart trade's members in the query)
  'threecommas.limit': () => threeCommas().createSmartTradesV2({ account_id: 1, pair: 'USDT_BTC', instant: 'true',
    position: { type: 'buy', units: { value: '12345678.9' }, price: { value: '30000.25' }, order_type: 'limit' } }),
  'threecommas.accounts': () => threeCommas().accounts(),
  // ccxt's order code, for services without an official connector
  'kraken.stoploss': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'market', 'sell', 0.5,
    undefined, { stopLossPrice: 29000 }),
  'kraken.takeprofitlimit': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'limit', 'sell', 0.5,
    30990, { takeProfitPrice: 31000 }),
  'kraken.trailing': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'market', 'sell', 0.5,
    undefined, { trailingAmount: 500 }),
  'kraken.trailingpercent': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'limit', 'sell', 0.5,
    undefined, { trailingPercent: 1.5, trailingLimitPercent: 0.5, offset: '+' }),
  'kraken.cancel': () => ccxtExchange('kraken', krakenMarkets).cancelOrder('OU22CG-KLAF2-FWUDD7'),
  'kraken.balance': () => ccxtExchange('kraken', krakenMarkets).fetchBalance(),
  'krakenfutures.market': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'market', 'buy', 1),
  'krakenfutures.stop': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'market', 'sell', 2, undefined, { triggerPrice: 29000.5 }),
  'krakenfutures.limit': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'limit', 'buy', 1, 30000.5, { clientOrderId: 'my-2' }),
  'krakenfutures.cancel': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).cancelOrder('179f9af8'),
  'bitmex.limit': () => ccxtExchange('bitmex', bitmexMarkets).createOrder('BTC/USD:BTC', 'limit', 'buy', 100,
    9000.5),
  'kucoinfutures.limit': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).createOrder('BTC/USD:BTC',
    'limit', 'buy', 3, 30000.5, { clientOid: 'f2' }),
  'kucoinfutures.cancel': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).cancelOrder('5cdfc138b21023a909e5ad55'),
  'bitmex.cancel': () => ccxtExchange('bitmex', bitmexMarkets).cancelOrder(undefined, 'BTC/USD:BTC',
    { clOrdID: 'my-1' }),
  'bitmex.market': () => ccxtExchange('bitmex', bitmexMarkets).createOrder('BTC/USD:BTC', 'market', 'sell', 3),
  'kucoinfutures.market': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).createOrder('BTC/USD:BTC',
    'market', 'buy', 1, undefined, { clientOid: 'f1' }),
  // ccxt 4.5.82's binanceusdm (the official connector has no futures client)
  'binanceusdm.limit': () => binanceFutures().createOrder('BTC/USDT:USDT', 'limit', 'buy', 0.01, 123456789.1),
  'binanceusdm.market': () => binanceFutures().createOrder('BTC/USDT:USDT', 'market', 'sell', 0.02),
  'binanceusdm.cancel': () => binanceFutures().cancelOrder('12345', 'BTC/USDT:USDT'),
  'binanceusdm.query': () => binanceFutures().fetchOrder('12345', 'BTC/USDT:USDT'),
  'binanceusdm.balance': () => binanceFutures().fapiPrivateV2GetBalance(),
  'binanceusdm.account': () => binanceFutures().fapiPrivateV2GetAccount(),
  'binanceusdm.position': () => binanceFutures().fapiPrivateV2GetPositionRisk({ symbol: 'BTCUSDT' }),
  'binanceusdm.leverage': () => binanceFutures().setLeverage(20, 'BTC/USDT:USDT'),
  // bybit-api SpotClientV3
  'bybit.spot.limit': () => bybit('SpotClientV3').submitOrder({ symbol: 'BTCUSDT', orderQty: '0.5', side: 'Buy',
    orderType: 'LIMIT', orderPrice: '12345678.9' }),
  'bybit.spot.market': () => bybit('SpotClientV3').submitOrder({ symbol: 'BTCUSDT', orderQty: '0.5', side: 'Sell',
    orderType: 'MARKET' }),
  'bybit.spot.cancel': () => bybit('SpotClientV3').cancelOrder({ orderId: '1234567890' }),
  'bybit.spot.query': () => bybit('SpotClientV3').getOrder({ orderId: '1234567890' }),
  'bybit.spot.balance': () => bybit('SpotClientV3').getBalances(),
  'bybit.inverse.query': () => bybit('InverseClient').queryActiveOrder({ symbol: 'BTCUSD', order_id: 'abc-1' }),
  'bybit.futures.cancel': () => bybit('InverseFuturesClient').cancelActiveOrder({ symbol: 'BTCUSD',
    order_link_id: 'link-1' }),
  'bybit.futures.position': () => bybit('InverseFuturesClient').getPosition({ symbol: 'BTCUSD' }),
  'bybit.linear.cancel': () => bybit('LinearClient').cancelActiveOrder({ symbol: 'BTCUSDT', order_id: 'abc-2' }),
  'bybit.linear.query': () => bybit('LinearClient').queryActiveOrder({ symbol: 'BTCUSDT', order_id: 'abc-2' }),
  'bybit.linear.position': () => bybit('LinearClient').getPosition({ symbol: 'BTCUSDT' }),
  'bybit.linear.balance': () => bybit('LinearClient').getWalletBalance({ coin: 'USDT' }),
  'bybit.inverse.balance': () => bybit('InverseClient').getWalletBalance({ coin: 'BTC' }),
  // ccxt: Kraken futures and KuCoin futures reads and edits
  'krakenfutures.edit': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).editOrder('179f9af8', 'BTC/USD:USD',
    'limit', 'buy', 3, 30100.5),
  'krakenfutures.transfer': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).transfer('BTC', 0.25,
    'flex', 'cash'),
  'krakenfutures.withdraw': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).transfer('BTC', 0.25,
    'futures', 'spot'),
  'krakenfutures.accounts': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).fetchBalance(),
  'krakenfutures.positions': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).fetchPositions(),
  'kraken.query': () => ccxtExchange('kraken', krakenMarkets).fetchOrder('OU22CG-KLAF2-FWUDD7'),
  'kucoinfutures.position': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).fetchPosition('BTC/USD:BTC'),
  'kucoinfutures.query': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).fetchOrder('5cdfc138b21023a909e5ad55'),
  'kucoinfutures.balance': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets)
    .futuresPrivateGetAccountOverview({ currency: 'XBT' }),
  'bitmex.position': () => ccxtExchange('bitmex', bitmexMarkets).fetchPositions(),
  'bitmex.leverage': () => ccxtExchange('bitmex', bitmexMarkets).setLeverage(10, 'BTC/USD:BTC'),
  // ccxt 2.1.48's ftx
  'ftx.limit': () => ftx().createOrder('BTC/USD:USD', 'limit', 'buy', 0.5, 12345.5, { clientId: 'c-1' }),
  'ftx.market': () => ftx().createOrder('BTC/USD:USD', 'market', 'sell', 0.5),
  'ftx.stop': () => ftx().createOrder('BTC/USD:USD', 'stop', 'sell', 0.5, undefined, { triggerPrice: 29000.5 }),
  'ftx.cancel': () => ftx().cancelOrder('123456'),
  'ftx.query': () => ftx().fetchOrder('123456'),
  'ftx.balance': () => ftx().fetchBalance(),
  'ftx.positions': () => ftx().fetchPositions(),
  'ftx.leverage': () => ftx().setLeverage(5),
  'ftx.withdraw': () => ftx().withdraw('USDT', 10.5, '0xaddress', 'tag-1', { password: 'pw', code: '123456' }),
};

// The parameters of one recorded request as one flat object of texts: the query's and
// the body's (a form, or JSON whose objects are flattened to "a[b]" names), percent
// escapes decoded, JSON numbers and booleans as their text.
function params(recorded) {
  const out = {};
  const form = (text) => {
    for (const [name, value] of new URLSearchParams(text)) out[name] = value;
  };
  const flat = (node, prefix) => {
    if (node !== null && typeof node === 'object' && !Array.isArray(node)) {
      for (const [name, value] of Object.entries(node)) flat(value, prefix ? prefix + '[' + name + ']' : name);
    } else {
      out[prefix] = Array.isArray(node) ? JSON.stringify(node) : String(node);
    }
  };
  form(recorded.query || '');
  const body = recorded.body || '';
  if (body.trimStart().startsWith('{')) flat(JSON.parse(body), '');
  else form(body);
  return out;
}

async function run() {
  if (origin === '--params') {
    // One recorded request a line in, its parameters a line out.
    const lines = require('node:fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.trim());
    for (const line of lines) process.stdout.write(JSON.stringify(params(JSON.parse(line))) + '\n');
    return;
  }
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
