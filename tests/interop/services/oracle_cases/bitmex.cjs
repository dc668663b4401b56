// The oracle's bitmex cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  ccxtExchange,
  market,
  bitmexMarkets,
} = require('../oracle_kit.cjs');

module.exports = {
  'bitmex.limit': () => ccxtExchange('bitmex', bitmexMarkets).createOrder('BTC/USD:BTC', 'limit', 'buy', 100,
    9000.5),
  'bitmex.cancel': () => ccxtExchange('bitmex', bitmexMarkets).cancelOrder(undefined, 'BTC/USD:BTC',
    { clOrdID: 'my-1' }),
  'bitmex.market': () => ccxtExchange('bitmex', bitmexMarkets).createOrder('BTC/USD:BTC', 'market', 'sell', 3),
  'bitmex.position': () => ccxtExchange('bitmex', bitmexMarkets).fetchPositions(),
  'bitmex.leverage': () => ccxtExchange('bitmex', bitmexMarkets).setLeverage(10, 'BTC/USD:BTC'),
};
