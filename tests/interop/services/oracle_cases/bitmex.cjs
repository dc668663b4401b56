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
  'bitmex.stop': () => ccxtExchange('bitmex', bitmexMarkets).createOrder('BTC/USD:BTC', 'market', 'sell', 3, undefined,
    { triggerPrice: 8000.5, triggerDirection: 'below' }),
  'bitmex.stoplimit': () => ccxtExchange('bitmex', bitmexMarkets).createOrder('BTC/USD:BTC', 'limit', 'sell', 3, 7990.5,
    { triggerPrice: 8000.5, triggerDirection: 'below' }),
  'bitmex.trailing': () => ccxtExchange('bitmex', bitmexMarkets).createOrder('BTC/USD:BTC', 'market', 'sell', 3,
    undefined, { trailingAmount: 50, triggerDirection: 'below' }),
  'bitmex.amend': () => ccxtExchange('bitmex', bitmexMarkets).editOrder('61e3a4b1', 'BTC/USD:BTC', 'limit', 'buy', 200,
    9100.5),
  'bitmex.amendclient': () => ccxtExchange('bitmex', bitmexMarkets).editOrder(undefined, 'BTC/USD:BTC', undefined,
    'sell', undefined, undefined, { origClOrdID: 'my-1', clOrdID: 'my-2', stopPx: 8900.5, pegOffsetValue: -50 }),
  'bitmex.cancelall': () => ccxtExchange('bitmex', bitmexMarkets).cancelAllOrders('BTC/USD:BTC'),
  // ccxt's unified cancelAllOrdersAfter divides its milliseconds by 1000, where the
  // service reads the timeout in milliseconds (its API explorer): the endpoint method
  // sends the service's unit.
  'bitmex.cancelafter': () => ccxtExchange('bitmex', bitmexMarkets).privatePostOrderCancelAllAfter({ timeout: 60000 }),
  'bitmex.close': () => ccxtExchange('bitmex', bitmexMarkets).privatePostOrderClosePosition({ symbol: 'XBTUSD',
    price: 9500.5 }),
  'bitmex.isolate': () => ccxtExchange('bitmex', bitmexMarkets).setMarginMode('isolated', 'BTC/USD:BTC'),
  'bitmex.risklimit': () => ccxtExchange('bitmex', bitmexMarkets).privatePostPositionRiskLimit({ symbol: 'XBTUSD',
    riskLimit: 20000000000 }),
  'bitmex.transfermargin': () => ccxtExchange('bitmex', bitmexMarkets).privatePostPositionTransferMargin({
    symbol: 'XBTUSD', amount: -150000 }),
  'bitmex.openorders': () => ccxtExchange('bitmex', bitmexMarkets).fetchOpenOrders('BTC/USD:BTC'),
  'bitmex.tradehistory': () => ccxtExchange('bitmex', bitmexMarkets).fetchMyTrades('BTC/USD:BTC', undefined, 50),
  'bitmex.tradehistory.since': () => ccxtExchange('bitmex', bitmexMarkets).fetchMyTrades('BTC/USD:BTC',
    1700000000123, 50),
  'bitmex.position': () => ccxtExchange('bitmex', bitmexMarkets).fetchPositions(),
  'bitmex.leverage': () => ccxtExchange('bitmex', bitmexMarkets).setLeverage(10, 'BTC/USD:BTC'),
};
