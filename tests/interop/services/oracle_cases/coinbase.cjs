// The oracle's coinbase cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  coinbase,
} = require('../oracle_kit.cjs');

module.exports = {
  'coinbase.limit': () => coinbase().placeOrder({ type: 'limit', side: 'buy', product_id: 'BTC-USD',
    price: '12345678.9', size: '0.01' }),
  'coinbase.cancel': () => coinbase().cancelOrder('d0c5340b-6d6c-49d9-b567-48c4bfca13d2'),
  'coinbase.query': () => coinbase().getOrder('d0c5340b-6d6c-49d9-b567-48c4bfca13d2'),
  'coinbase.accounts': () => coinbase().getAccounts(),
  'coinbase.withdraw': () => coinbase().withdrawCrypto({ amount: '0.5', currency: 'XRP', crypto_address: 'raddr',
    no_destination_tag: true }),
};
