// The oracle's bybit cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  market,
  bybit,
} = require('../oracle_kit.cjs');

module.exports = {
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
};
