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
  'kraken.balance': () => ccxtExchange('kraken', krakenMarkets).fetchBalance(),
  'krakenfutures.market': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'market', 'buy', 1),
  'krakenfutures.stop': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'market', 'sell', 2, undefined, { triggerPrice: 29000.5 }),
  'krakenfutures.limit': () => ccxtExchange('krakenfutures', krakenFuturesMarkets).createOrder('BTC/USD:USD',
    'limit', 'buy', 1, 30000.5, { clientOrderId: 'my-2' }),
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
