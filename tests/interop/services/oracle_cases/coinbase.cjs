// The oracle's coinbase cases: each the connector's call for a case of
// tests/apis/rest/common/ConnectorOracle*Test.cpp.
'use strict';
const {
  ccxtExchange,
  coinbase,
} = require('../oracle_kit.cjs');

const ORDER = 'd0c5340b-6d6c-49d9-b567-48c4bfca13d2';
const CLIENT = 'c0ffee00-1111-4222-8333-444455556666';
const ACCOUNT = '71452118-efc7-4cc4-8780-a5e22d4baa53';
// ccxt's coinbaseexchange, for the calls coinbase-pro 0.9.0 does not make (by client
// order id, profile transfers).
const exchange = () => ccxtExchange('coinbaseexchange', []);

module.exports = {
  'coinbase.limit': () => coinbase().placeOrder({ type: 'limit', side: 'buy', product_id: 'BTC-USD',
    price: '12345678.9', size: '0.01' }),
  'coinbase.limit.postonly': () => coinbase().placeOrder({ type: 'limit', side: 'buy', product_id: 'BTC-USD',
    price: '30000', size: '0.01', time_in_force: 'GTC', post_only: true }),
  'coinbase.market': () => coinbase().placeOrder({ type: 'market', side: 'sell', product_id: 'BTC-USD',
    size: '0.01' }),
  'coinbase.market.funds': () => coinbase().placeOrder({ type: 'market', side: 'buy', product_id: 'BTC-USD',
    funds: '100', client_oid: CLIENT }),
  'coinbase.stop': () => coinbase().placeOrder({ type: 'limit', side: 'sell', product_id: 'BTC-USD',
    price: '28900', size: '0.01', stop: 'loss', stop_price: '29000' }),
  'coinbase.cancel': () => coinbase().cancelOrder(ORDER),
  'coinbase.cancel.client': () => exchange().privateDeleteOrdersClientClientOid({ client_oid: CLIENT }),
  'coinbase.cancel.all': () => coinbase().cancelOrders(),
  'coinbase.query': () => coinbase().getOrder(ORDER),
  'coinbase.query.client': () => exchange().privateGetOrdersClientClientOid({ client_oid: CLIENT }),
  'coinbase.orders': () => coinbase().getOrders({ product_id: 'BTC-USD', status: 'open' }),
  'coinbase.fills.order': () => coinbase().getFills({ order_id: ORDER }),
  'coinbase.fills.product': () => coinbase().getFills({ product_id: 'BTC-USD' }),
  'coinbase.accounts': () => coinbase().getAccounts(),
  'coinbase.account': () => coinbase().getAccount(ACCOUNT),
  'coinbase.ledger': () => coinbase().getAccountHistory(ACCOUNT),
  'coinbase.holds': () => coinbase().getAccountHolds(ACCOUNT),
  'coinbase.withdraw': () => coinbase().withdrawCrypto({ amount: '0.5', currency: 'XRP', crypto_address: 'raddr',
    no_destination_tag: true }),
  'coinbase.withdraw.payment': () => coinbase().withdrawPayment({ amount: '10', currency: 'USD',
    payment_method_id: 'pm-1' }),
  'coinbase.withdraw.coinbase': () => coinbase().withdraw({ amount: '0.5', currency: 'BTC',
    coinbase_account_id: 'cb-1' }),
  'coinbase.deposit.payment': () => coinbase().depositPayment({ amount: '10', currency: 'USD',
    payment_method_id: 'pm-1' }),
  'coinbase.deposit.coinbase': () => coinbase().deposit({ amount: '0.5', currency: 'BTC',
    coinbase_account_id: 'cb-1' }),
  'coinbase.withdrawals': () => exchange().privateGetTransfers({ type: 'withdraw', profile_id: 'prof-1', limit: 50 }),
  'coinbase.withdrawal': () => exchange().privateGetTransfersTransferId({ transfer_id: ORDER }),
  'coinbase.withdraw.fee': () => exchange().privateGetWithdrawalsFeeEstimate({ currency: 'BTC',
    crypto_address: 'bc1qaddress' }),
  'coinbase.deposits': () => exchange().privateGetTransfers({ type: 'deposit' }),
  'coinbase.deposit.address': () => exchange().privatePostCoinbaseAccountsIdAddresses({ id: 'cb-1' }),
  'coinbase.convert': () => coinbase().convert({ from: 'USD', to: 'USDC', amount: '100' }),
  'coinbase.transfer': () => exchange().privatePostProfilesTransfer({ from: 'p1', to: 'p2', currency: 'BTC',
    amount: '0.5' }),
};
