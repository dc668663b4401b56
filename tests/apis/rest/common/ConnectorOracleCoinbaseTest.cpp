// Coinbase against coinbase-pro, the official connector.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
namespace {

TEST_F(ConnectorOracle, CoinbaseSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto coinbase = TComponent::Create<TvrxHTTP_API_Coinbase_Rest>();
  Aim(*coinbase);
  coinbase->CoinbaseOptions().ApiKey = "oracle-key";
  coinbase->CoinbaseOptions().ApiSecret = kSecret;
  coinbase->CoinbaseOptions().Passphrase = "oracle-pass";
  coinbase->CoinbaseOptions().Endpoint = Fixture->URL("");
  Check({
      {"coinbase.limit", [&] { coinbase->PlaceLimitOrder(coisBuy, "BTC-USD", 0.01, 12345678.9, cbtfNone, false, ""); },
       {}, {}},
      {"coinbase.cancel", [&] { coinbase->CancelOrder("d0c5340b-6d6c-49d9-b567-48c4bfca13d2"); }, {}, {}},
      {"coinbase.query", [&] { coinbase->GetOrder("d0c5340b-6d6c-49d9-b567-48c4bfca13d2"); }, {}, {}},
      {"coinbase.accounts", [&] { coinbase->ListAccounts(); }, {}, {}},
      {"coinbase.withdraw",
       [&] { coinbase->WithdrawalCrypto(0.5, "XRP", "raddr", "", "", true, "", 0, "", ""); }, {}, {}},
  });
}

}  // namespace
}  // namespace connector_oracle
}  // namespace vrx::test
