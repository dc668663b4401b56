// The oracle's binance cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  market,
  binance,
  binanceFutures,
} = require('../oracle_kit.cjs');

module.exports = {
  'binance.limit': () => binance().newOrder('BTCUSDT', 'BUY', 'LIMIT',
    { price: '123456789.1', quantity: '0.01', timeInForce: 'GTC' }),
  'binance.stoplimit': () => binance().newOrder('BTCUSDT', 'SELL', 'STOP_LOSS_LIMIT',
    { price: '29000', quantity: '0.01', stopPrice: '29100', timeInForce: 'GTC' }),
  'binance.cancel': () => binance().cancelOrder('BTCUSDT', { orderId: 12345 }),
  'binance.query': () => binance().getOrder('BTCUSDT', { orderId: 12345 }),
  'binance.account': () => binance().account(),
  'binance.withdraw': () => binance().withdraw('BTC', 'bc1qaddress', 0.5),
  'binanceusdm.limit': () => binanceFutures().createOrder('BTC/USDT:USDT', 'limit', 'buy', 0.01, 123456789.1),
  'binanceusdm.market': () => binanceFutures().createOrder('BTC/USDT:USDT', 'market', 'sell', 0.02),
  'binanceusdm.cancel': () => binanceFutures().cancelOrder('12345', 'BTC/USDT:USDT'),
  'binanceusdm.query': () => binanceFutures().fetchOrder('12345', 'BTC/USDT:USDT'),
  'binanceusdm.balance': () => binanceFutures().fapiPrivateV2GetBalance(),
  'binanceusdm.account': () => binanceFutures().fapiPrivateV2GetAccount(),
  'binanceusdm.position': () => binanceFutures().fapiPrivateV2GetPositionRisk({ symbol: 'BTCUSDT' }),
  'binanceusdm.leverage': () => binanceFutures().setLeverage(20, 'BTC/USDT:USDT'),
};
