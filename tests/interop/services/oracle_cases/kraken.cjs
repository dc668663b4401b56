// The oracle's kraken cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  ccxtExchange,
  market,
  krakenMarkets,
  krakenFuturesMarkets,
} = require('../oracle_kit.cjs');

module.exports = {
  'kraken.stoploss': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'market', 'sell', 0.5,
    undefined, { stopLossPrice: 29000 }),
  'kraken.takeprofitlimit': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'limit', 'sell', 0.5,
    30990, { takeProfitPrice: 31000 }),
  'kraken.trailing': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'market', 'sell', 0.5,
    undefined, { trailingAmount: 500 }),
  'kraken.trailingpercent': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'limit', 'sell', 0.5,
    undefined, { trailingPercent: 1.5, trailingLimitPercent: 0.5, offset: '+' }),
  'kraken.cancel': () => ccxtExchange('kraken', krakenMarkets).cancelOrder('OU22CG-KLAF2-FWUDD7'),
  // ccxt's unified fetchBalance asks BalanceEx; our call is Balance, which ccxt names
  // privatePostBalance (both are the service's).
  'kraken.balance': () => ccxtExchange('kraken', krakenMarkets).privatePostBalance(),
  'kraken.tradebalance': () => ccxtExchange('kraken', krakenMarkets).privatePostTradeBalance({ asset: 'ZUSD' }),
  'kraken.openorders': () => ccxtExchange('kraken', krakenMarkets).fetchOpenOrders(undefined, undefined, undefined,
    { userref: 12, trades: true }),
  'kraken.closedorders': () => ccxtExchange('kraken', krakenMarkets).fetchClosedOrders(undefined, 1700000000000,
    undefined, { ofs: 20, closetime: 'both' }),
  'kraken.positions': () => ccxtExchange('kraken', krakenMarkets).fetchPositions(),
  'kraken.tradeshistory': () => ccxtExchange('kraken', krakenMarkets).fetchMyTrades(undefined, 1700000000000,
    undefined, { ofs: 50 }),
  'kraken.querytrades': () => ccxtExchange('kraken', krakenMarkets).privatePostQueryTrades({ txid: 'THVRQM-33VKH-UCI7BS',
    trades: true }),
  'kraken.ledgers': () => ccxtExchange('kraken', krakenMarkets).fetchLedger(undefined, 1700000000000, undefined,
    { asset: 'XXBT' }),
  'kraken.queryledgers': () => ccxtExchange('kraken', krakenMarkets).privatePostQueryLedgers({ id: 'LGBRJU-SQZ4L-5HLS3C' }),
  'kraken.tradevolume': () => ccxtExchange('kraken', krakenMarkets).fetchTradingFee('BTC/USD'),
  'kraken.market': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'market', 'buy', 0.5),
  'kraken.limit': () => ccxtExchange('kraken', krakenMarkets).createOrder('BTC/USD', 'limit', 'sell', 0.5, 30000.5),
  'kraken.wstoken': () => ccxtExchange('kraken', krakenMarkets).privatePostGetWebSocketsToken(),
  'krakenfutures.market': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'market', 'buy', 1),
  'krakenfutures.stop': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'market', 'sell', 2, undefined, { triggerPrice: 29000.5 }),
  'krakenfutures.limit': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'limit', 'buy', 1, 30000.5, { clientOrderId: 'my-2' }),
  'krakenfutures.limitshortcut': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'limit', 'sell', 4, 30500.5),
  'krakenfutures.takeprofit': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'limit', 'sell', 2, 31000.5, { takeProfitPrice: 31500.5 }),
  // ccxt's editOrder and cancelOrder name the order by its id; by the client's id they
  // are the endpoint methods with cliOrdId.
  'krakenfutures.editcli': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).privatePostEditorder({
    cliOrdId: 'my-2', size: 3, limitPrice: 30100.5 }),
  'krakenfutures.cancelcli': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).privatePostCancelorder({
    cliOrdId: 'my-2' }),
  'krakenfutures.cancelall': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).cancelAllOrders('BTC/USD:USD'),
  // ccxt's unified timeout is in milliseconds; it sends seconds, as the service reads it.
  'krakenfutures.cancelafter': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).cancelAllOrdersAfter(60000),
  'krakenfutures.openorders': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).fetchOpenOrders(),
  'krakenfutures.history.orders': () => ccxtExchange('krakenfutures', krakenFuturesMarkets)
    .fetchClosedOrders(undefined, 1700000000000),
  'krakenfutures.history.triggers': () => ccxtExchange('krakenfutures', krakenFuturesMarkets)
    .fetchClosedOrders(undefined, 1700000000000, undefined, { trigger: true }),
  'krakenfutures.fills': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).fetchMyTrades(),
  'krakenfutures.cancel': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).cancelOrder('179f9af8'),
  'krakenfutures.edit': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).editOrder('179f9af8', 'BTC/USD:USD',
    'limit', 'buy', 3, 30100.5),
  'krakenfutures.transfer': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).transfer('BTC', 0.25,
    'flex', 'cash'),
  'krakenfutures.withdraw': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).transfer('BTC', 0.25,
    'futures', 'spot'),
  'krakenfutures.accounts': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).fetchBalance(),
  'krakenfutures.positions': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).fetchPositions(),
  'kraken.query': () => ccxtExchange('kraken', krakenMarkets).fetchOrder('OU22CG-KLAF2-FWUDD7'),
};
