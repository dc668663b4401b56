// The oracle's kucoin cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  ccxtExchange,
  market,
  kucoin,
  kucoinFuturesMarkets,
} = require('../oracle_kit.cjs');

const kucoinSpotMarkets = [market('BTC-USDT', 'BTC/USDT', 'BTC', 'USDT', 'spot')];
// ccxt's kucoin, for the calls kucoin-node-sdk 1.1.1 makes under another path or
// not at all (its client-id cancel and stop-order id calls).
const kucoinCcxt = () => ccxtExchange('kucoin', kucoinSpotMarkets);
const futures = () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets);
const ORDER = '5bd6e9286d99522a52e458de';
const FUTURES_ORDER = '5cdfc138b21023a909e5ad55';

module.exports = {
  'kucoin.limit': () => kucoin().Trade.Orders.postOrder({ clientOid: 'oid-1', side: 'buy', symbol: 'BTC-USDT',
    type: 'limit' }, { price: '12345678.9', size: '0.5' }),
  'kucoin.limit.gtt': () => kucoin().Trade.Orders.postOrder({ clientOid: 'oid-3', side: 'buy', symbol: 'BTC-USDT',
    type: 'limit' }, { price: '30000', size: '0.5', timeInForce: 'GTT', cancelAfter: 60, hidden: true }),
  'kucoin.market': () => kucoin().Trade.Orders.postOrder({ clientOid: 'oid-2', side: 'sell', symbol: 'BTC-USDT',
    type: 'market' }, { size: '0.5' }),
  'kucoin.market.funds': () => kucoin().Trade.Orders.postOrder({ clientOid: 'oid-4', side: 'buy',
    symbol: 'BTC-USDT', type: 'market' }, { funds: '25' }),
  'kucoin.margin': () => {
    const ex = kucoinCcxt();
    return ex.privatePostMarginOrder(ex.createSpotOrderRequest('BTC/USDT', 'market', 'buy', 1, undefined,
      { clientOid: 'm1', marginMode: 'isolated', tradeType: 'MARGIN_TRADE' }));
  },
  'kucoin.cancel': () => kucoin().Trade.Orders.cancelOrder(ORDER),
  'kucoin.cancel.client': () => kucoinCcxt().privateDeleteOrderClientOrderClientOid({ clientOid: 'oid-1' }),
  'kucoin.cancel.all': () => kucoin().Trade.Orders.cancelAllOrders({ symbol: 'BTC-USDT', tradeType: 'TRADE' }),
  'kucoin.query': () => kucoin().Trade.Orders.getOrderByID(ORDER),
  'kucoin.query.client': () => kucoin().Trade.Orders.getSingleActiveOrderByClientOid('oid-1'),
  'kucoin.orders': () => kucoin().Trade.Orders.getOrdersList('TRADE', { status: 'active', symbol: 'BTC-USDT',
    side: 'buy', type: 'limit', startAt: 1600000000000, endAt: 1600000060000 }),
  'kucoin.orders.recent': () => kucoin().Trade.Orders.getRecentOrders(),
  'kucoin.fills': () => kucoin().Trade.Fills.getFillsList('TRADE', { orderId: ORDER, symbol: 'BTC-USDT' }),
  'kucoin.fills.recent': () => kucoin().Trade.Fills.getRecentFills(),
  'kucoin.stop.market': () => kucoin().Trade.StopOrder.postStopOrder({ clientOid: 's1', side: 'sell',
    symbol: 'BTC-USDT', type: 'market', stop: 'loss', stopPrice: '29000' }, { size: '0.5' }),
  'kucoin.stop.limit': () => kucoin().Trade.StopOrder.postStopOrder({ clientOid: 's2', side: 'buy',
    symbol: 'BTC-USDT', type: 'limit', stop: 'entry', stopPrice: '31000' }, { price: '31500', size: '0.5' }),
  'kucoin.stop.cancel': () => kucoinCcxt().privateDeleteStopOrderOrderId({ orderId: ORDER }),
  'kucoin.stop.cancel.client': () => kucoin().Trade.StopOrder.cancelSingleOrderByClientOid('s1', 'BTC-USDT'),
  'kucoin.stop.cancel.all': () => kucoin().Trade.StopOrder.cancelMultiOrders('BTC-USDT', 'TRADE', `${ORDER},x2`),
  'kucoin.stop.query': () => kucoinCcxt().privateGetStopOrderOrderId({ orderId: ORDER }),
  'kucoin.stop.query.client': () => kucoin().Trade.StopOrder.getOrderByClientOid('s1'),
  'kucoin.stop.list': () => kucoin().Trade.StopOrder.getStopOrderList({ symbol: 'BTC-USDT', side: 'buy',
    type: 'limit', tradeType: 'TRADE', currentPage: 2, pageSize: 50 }),
  'kucoin.accounts': () => kucoin().User.Account.getAccountsList({}),
  'kucoin.account': () => kucoin().User.Account.getAccountInformation('5bd6e9286d99522a52e458de'),
  'kucoin.subaccount': () => kucoin().User.Account.getBalanceOfSubAccount('5caefba7d9575a0688f83c45'),
  'kucoin.subusers': () => kucoin().User.UserInfo.getSubUsers(),
  'kucoinfutures.limit': () => futures().createOrder('BTC/USD:BTC', 'limit', 'buy', 3, 30000.5, { clientOid: 'f2' }),
  'kucoinfutures.cancel': () => futures().cancelOrder(FUTURES_ORDER),
  'kucoinfutures.market': () => futures().createOrder('BTC/USD:BTC', 'market', 'buy', 1, undefined,
    { clientOid: 'f1' }),
  'kucoinfutures.leverage': () => futures().createOrder('BTC/USD:BTC', 'market', 'sell', 2, undefined,
    { clientOid: 'f5', leverage: 5 }),
  'kucoinfutures.stop': () => futures().createOrder('BTC/USD:BTC', 'limit', 'buy', 3, 30000.5,
    { clientOid: 'f3', triggerPrice: 31000 }),
  'kucoinfutures.reduce': () => futures().createOrder('BTC/USD:BTC', 'market', 'sell', 1, undefined,
    { clientOid: 'f4', reduceOnly: true }),
  'kucoinfutures.cancel.all': () => futures().futuresPrivateDeleteOrders({ symbol: 'XBTUSDM' }),
  'kucoinfutures.cancel.stops': () => futures().futuresPrivateDeleteStopOrders({ symbol: 'XBTUSDM' }),
  'kucoinfutures.orders': () => futures().futuresPrivateGetOrders({ status: 'active' }),
  'kucoinfutures.stops': () => futures().futuresPrivateGetStopOrders({ symbol: 'XBTUSDM' }),
  'kucoinfutures.done': () => futures().futuresPrivateGetRecentDoneOrders(),
  'kucoinfutures.query': () => futures().fetchOrder(FUTURES_ORDER),
  'kucoinfutures.query.client': () => futures().futuresPrivateGetOrdersByClientOid({ clientOid: 'f1' }),
  'kucoinfutures.position': () => futures().fetchPosition('BTC/USD:BTC'),
  'kucoinfutures.positions': () => futures().futuresPrivateGetPositions(),
  'kucoinfutures.margin': () => futures().addMargin('BTC/USD:BTC', 0.5, { bizNo: 'b1' }),
  'kucoinfutures.autodeposit': () => futures().futuresPrivatePostPositionMarginAutoDepositStatus({
    symbol: 'XBTUSDM', status: true }),
  'kucoinfutures.risklimit': () => futures().futuresPrivatePostPositionRiskLimitLevelChange({
    symbol: 'XBTUSDM', level: 2 }),
  'kucoinfutures.balance': () => futures().futuresPrivateGetAccountOverview({ currency: 'XBT' }),
  'kucoinfutures.transactions': () => futures().futuresPrivateGetTransactionHistory({ startAt: 1, endAt: 2,
    type: 'RealisedPNL', currency: 'XBT' }),
  'kucoinfutures.fills.recent': () => futures().futuresPrivateGetRecentFills(),
  'kucoinfutures.openvalue': () => futures().futuresPrivateGetOpenOrderStatistics({ symbol: 'XBTUSDM' }),
  'kucoinfutures.risklimits': () => futures().futuresPrivateGetContractsRiskLimitSymbol({ symbol: 'XBTUSDM' }),
  'kucoinfutures.funding': () => futures().futuresPrivateGetFundingHistory({ symbol: 'XBTUSDM' }),
  'kucoinfutures.fills': () => futures().futuresPrivateGetFills({ orderId: FUTURES_ORDER, symbol: 'XBTUSDM' }),
};
