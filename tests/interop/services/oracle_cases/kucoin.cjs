// The oracle's kucoin cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  ccxtExchange,
  market,
  kucoin,
  kucoinFuturesMarkets,
} = require('../oracle_kit.cjs');

module.exports = {
  'kucoin.limit': () => kucoin().Trade.Orders.postOrder({ clientOid: 'oid-1', side: 'buy', symbol: 'BTC-USDT',
    type: 'limit' }, { price: '12345678.9', size: '0.5' }),
  'kucoin.market': () => kucoin().Trade.Orders.postOrder({ clientOid: 'oid-2', side: 'sell', symbol: 'BTC-USDT',
    type: 'market' }, { size: '0.5' }),
  'kucoin.cancel': () => kucoin().Trade.Orders.cancelOrder('5bd6e9286d99522a52e458de'),
  'kucoin.query': () => kucoin().Trade.Orders.getOrderByID('5bd6e9286d99522a52e458de'),
  'kucoin.accounts': () => kucoin().User.Account.getAccountsList({}),
  'kucoinfutures.limit': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).createOrder('BTC/USD:BTC',
    'limit', 'buy', 3, 30000.5, { clientOid: 'f2' }),
  'kucoinfutures.cancel': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).cancelOrder('5cdfc138b21023a909e5ad55'),
  'kucoinfutures.market': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).createOrder('BTC/USD:BTC',
    'market', 'buy', 1, undefined, { clientOid: 'f1' }),
  'kucoinfutures.position': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).fetchPosition('BTC/USD:BTC'),
  'kucoinfutures.query': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets).fetchOrder('5cdfc138b21023a909e5ad55'),
  'kucoinfutures.balance': () => ccxtExchange('kucoinfutures', kucoinFuturesMarkets)
    .futuresPrivateGetAccountOverview({ currency: 'XBT' }),
};
