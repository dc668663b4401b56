// The oracle's ftx cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  market,
  ftx,
} = require('../oracle_kit.cjs');

module.exports = {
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
