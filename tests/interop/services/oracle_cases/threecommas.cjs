// The oracle's threecommas cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  threeCommas,
} = require('../oracle_kit.cjs');

module.exports = {
  'threecommas.limit': () => threeCommas().createSmartTradesV2({ account_id: 1, pair: 'USDT_BTC', instant: 'true',
    position: { type: 'buy', units: { value: '12345678.9' }, price: { value: '30000.25' }, order_type: 'limit' } }),
  'threecommas.accounts': () => threeCommas().accounts(),
};
