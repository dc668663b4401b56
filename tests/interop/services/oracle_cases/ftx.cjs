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
  // The conditional order types as the service's own client (ftexchange/ftx
  // rest/client.py) writes them; ccxt 2.1.48 writes the camelCase forms, which the
  // service also took.
  'ftx.trailing': () => ftx().createOrder('BTC/USD:USD', 'trailingStop', 'sell', 0.5, undefined,
    { trailValue: -50.5, type: 'trailing_stop' }),
  'ftx.takeprofit': () => ftx().createOrder('BTC/USD:USD', 'takeProfit', 'sell', 0.5, 31010.5,
    { triggerPrice: 31000.5, type: 'take_profit' }),
  'ftx.modify': () => ftx().editOrder('123456', 'BTC/USD:USD', 'limit', 'buy', 0.75, 12400.5),
  'ftx.modifyclient': () => ftx().editOrder(undefined, 'BTC/USD:USD', 'limit', 'buy', 0.75, 12400.5,
    { clientOrderId: 'c-1' }),
  'ftx.modifystop': () => ftx().editOrder('123456', 'BTC/USD:USD', 'stop', 'sell', 0.75, undefined,
    { triggerPrice: 28900.5 }),
  'ftx.modifystoplimit': () => ftx().editOrder('123456', 'BTC/USD:USD', 'stop', 'sell', 0.75, undefined,
    { triggerPrice: 28900.5, orderPrice: 28890.5 }),
  'ftx.modifytrailing': () => ftx().editOrder('123456', 'BTC/USD:USD', 'trailingStop', 'sell', 0.75, undefined,
    { trailValue: -60.5 }),
  'ftx.querycli': () => ftx().fetchOrder(undefined, undefined, { clientOrderId: 'c-1' }),
  'ftx.cancelcli': () => ftx().cancelOrder(undefined, undefined, { clientOrderId: 'c-1' }),
  'ftx.canceltrigger': () => ftx().cancelOrder('123456', undefined, { stop: true }),
  'ftx.cancelall': () => ftx().cancelAllOrders('BTC/USD:USD'),
  'ftx.openorders': () => ftx().fetchOpenOrders('BTC/USD:USD'),
  'ftx.opentriggers': () => ftx().fetchOpenOrders('BTC/USD:USD', undefined, undefined, { stop: true }),
  'ftx.transfer': () => ftx().transfer('USDT', 10.5, 'main', 'sub1'),
  'ftx.orderhistory': () => ftx().fetchOrders('BTC/USD:USD'),
  'ftx.fills': () => ftx().fetchMyTrades('BTC/USD:USD'),
  'ftx.depositaddress': () => ftx().fetchDepositAddress('USDT', { method: 'trx' }),
  'ftx.deposits': () => ftx().fetchDeposits(),
  'ftx.withdrawals': () => ftx().fetchWithdrawals(),
  'ftx.cancel': () => ftx().cancelOrder('123456'),
  'ftx.query': () => ftx().fetchOrder('123456'),
  'ftx.balance': () => ftx().fetchBalance(),
  'ftx.positions': () => ftx().fetchPositions(),
  'ftx.leverage': () => ftx().setLeverage(5),
  'ftx.withdraw': () => ftx().withdraw('USDT', 10.5, '0xaddress', 'tag-1', { password: 'pw', code: '123456' }),
};
