// The oracle's threecommas cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  threeCommas,
} = require('../oracle_kit.cjs');

module.exports = {
  'threecommas.limit': () => threeCommas().createSmartTradesV2({ account_id: 1, pair: 'USDT_BTC', instant: 'true',
    position: { type: 'buy', units: { value: '12345678.9' }, price: { value: '30000.25' }, order_type: 'limit' } }),
  'threecommas.market': () => threeCommas().createSmartTradesV2({ account_id: 1, pair: 'USDT_BTC', instant: 'true',
    position: { type: 'sell', units: { value: '0.5' }, order_type: 'market' } }),
  'threecommas.history': () => threeCommas().smartTradesV2({}),
  'threecommas.accounts': () => threeCommas().accounts(),
  'threecommas.balances': () => threeCommas().accountLoadBalances(1),
  'threecommas.tabledata': () => threeCommas().accountTableData(1),
};
