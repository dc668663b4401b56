// Coinbase against coinbase-pro, the official connector, and ccxt's coinbaseexchange
// for the calls coinbase-pro does not make.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
// Named, not anonymous: the unity build joins every case file into one unit.
namespace coinbase {

// Order id shared by several cases: the cancel, query and fills-by-order calls take it as an order
// id, and the single-withdrawal read takes the same text as its id.
const std::string kOrder = "d0c5340b-6d6c-49d9-b567-48c4bfca13d2";
// Client order id given to the funded market buy, and the one the client-id cancel and client-id
// query then look up.
const std::string kClient = "c0ffee00-1111-4222-8333-444455556666";
// Account id passed to the account, ledger and holds reads.
const std::string kAccount = "71452118-efc7-4cc4-8780-a5e22d4baa53";

// Each row pairs an oracle case name with the one call our Coinbase client makes for it. The two
// trailing sets are empty in every row of this test, so no parameter name is set aside on either
// side.
TEST_F(ConnectorOracle, CoinbaseSendsWhatTheOfficialConnectorSends) {
  // Without the npm packages the oracle side cannot run, so the test is skipped rather than
  // failed.
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  // The case lambdas capture coinbase by reference. It stays alive until this test body ends,
  // which is after Check returns.
  auto coinbase = TComponent::Create<TvrxHTTP_API_Coinbase_Rest>();
  // Aim readies the client for the recorder fixture before any option is set. The endpoint below
  // then sends every request there.
  Aim(*coinbase);
  // Key and passphrase are fixed texts, so no real account is involved and every run is configured
  // the same way.
  coinbase->CoinbaseOptions().ApiKey = "oracle-key";
  coinbase->CoinbaseOptions().ApiSecret = kSecret;
  coinbase->CoinbaseOptions().Passphrase = "oracle-pass";
  // URL("") gives the fixture's base address, so every path the client appends lands on the
  // recorder.
  coinbase->CoinbaseOptions().Endpoint = Fixture->URL("");
  // Rows cover a limit price with many digits (12345678.9), a post-only GTC limit, market orders
  // by size and by funds, a stop, three kinds of cancel, order and fill reads, account reads,
  // withdrawals, deposits, a conversion and a profile transfer.
  Check({
      {"coinbase.limit", [&] { coinbase->PlaceLimitOrder(coisBuy, "BTC-USD", 0.01, 12345678.9, cbtfNone, false, ""); },
       {}, {}},
      {"coinbase.limit.postonly",
       [&] { coinbase->PlaceLimitOrder(coisBuy, "BTC-USD", 0.01, 30000, cbtfGTC, true, ""); }, {}, {}},
      {"coinbase.market", [&] { coinbase->PlaceMarketOrder(coisSell, "BTC-USD", 0.01, false, ""); }, {}, {}},
      {"coinbase.market.funds", [&] { coinbase->PlaceMarketOrder(coisBuy, "BTC-USD", 100, true, kClient); }, {}, {}},
      {"coinbase.stop", [&] { coinbase->PlaceStopOrder(coisSell, "BTC-USD", 0.01, 29000, 28900, costLoss, ""); }, {},
       {}},
      {"coinbase.cancel", [&] { coinbase->CancelOrder(kOrder); }, {}, {}},
      {"coinbase.cancel.client", [&] { coinbase->CancelOrdersClient(kClient); }, {}, {}},
      {"coinbase.cancel.all", [&] { coinbase->CancelAllOrders(); }, {}, {}},
      {"coinbase.query", [&] { coinbase->GetOrder(kOrder); }, {}, {}},
      {"coinbase.query.client", [&] { coinbase->GetOrdersClient(kClient); }, {}, {}},
      {"coinbase.orders", [&] { coinbase->ListOrders("BTC-USD", {cbosOpen}); }, {}, {}},
      {"coinbase.fills.order", [&] { coinbase->GetFillsByOrderId(kOrder); }, {}, {}},
      {"coinbase.fills.product", [&] { coinbase->GetFillsByProductId("BTC-USD"); }, {}, {}},
      {"coinbase.accounts", [&] { coinbase->ListAccounts(); }, {}, {}},
      {"coinbase.account", [&] { coinbase->GetAccount(kAccount); }, {}, {}},
      {"coinbase.ledger", [&] { coinbase->GetAccountHistory(kAccount); }, {}, {}},
      {"coinbase.holds", [&] { coinbase->GetHolds(kAccount); }, {}, {}},
      {"coinbase.withdraw",
       [&] { coinbase->WithdrawalCrypto(0.5, "XRP", "raddr", "", "", true, "", 0, "", ""); }, {}, {}},
      {"coinbase.withdraw.payment", [&] { coinbase->WithdrawalPaymentMethod(10, "USD", "pm-1"); }, {}, {}},
      {"coinbase.withdraw.coinbase", [&] { coinbase->WithdrawalCoinbase(0.5, "BTC", "cb-1", ""); }, {}, {}},
      {"coinbase.deposit.payment", [&] { coinbase->DepositPaymentMethod(10, "USD", "pm-1"); }, {}, {}},
      {"coinbase.deposit.coinbase", [&] { coinbase->DepositCoinbase(0.5, "BTC", "cb-1"); }, {}, {}},
      {"coinbase.withdrawals", [&] { coinbase->ListWithdrawals("prof-1", 0, 0, 50); }, {}, {}},
      {"coinbase.withdrawal", [&] { coinbase->GetWithdrawal(kOrder); }, {}, {}},
      {"coinbase.withdraw.fee", [&] { coinbase->GetWithdrawalFeeEstimate("BTC", "bc1qaddress", ""); }, {}, {}},
      {"coinbase.deposits", [&] { coinbase->ListDeposits("", 0, 0, 100); }, {}, {}},
      {"coinbase.deposit.address", [&] { coinbase->DepositGenerateAddress("cb-1"); }, {}, {}},
      {"coinbase.convert", [&] { coinbase->CreateConversion("USD", "USDC", 100); }, {}, {}},
      {"coinbase.transfer", [&] { coinbase->CreateProfileTransfer("p1", "p2", "BTC", 0.5); }, {}, {}},
  });
}

}  // namespace coinbase
}  // namespace connector_oracle
}  // namespace vrx::test
