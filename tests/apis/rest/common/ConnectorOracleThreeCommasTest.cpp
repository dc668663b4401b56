// 3Commas against 3commas-api-node, the official connector.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
// Named, not anonymous: the unity build joins every case file into one unit.
namespace threecommas {

TEST_F(ConnectorOracle, ThreeCommasSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = TComponent::Create<TvrxHTTP_API_3Commas_Rest>();
  Aim(*rest);
  rest->ThreeCommas().ApiKey = "oracle-key";
  rest->ThreeCommas().ApiSecret = kSecret;
  rest->ThreeCommas().Endpoint = Fixture->URL("");
  // The connector sends the smart trade in the query of its POST, we in the body, as
  // the service's documentation shows it: the members are compared, not where they go.
  // The connector also repeats an account's id, a path parameter, in the query of the
  // account calls; the service takes the id from the path.
  Check({
      {"threecommas.limit", [&] { rest->PlaceLimitOrder(1, os3cBuy, "USDT_BTC", 12345678.9, 30000.25); }, {}, {}},
      {"threecommas.market", [&] { rest->PlaceMarketOrder(1, os3cSell, "USDT_BTC", 0.5); }, {}, {}},
      {"threecommas.history", [&] { rest->GetSmartTradeHistory(); }, {}, {}},
      {"threecommas.accounts", [&] { rest->GetAccounts(); }, {}, {}},
      {"threecommas.balances", [&] { rest->GetBalances(1); }, {}, {"account_id"}},
      {"threecommas.tabledata", [&] { rest->GetAccountTableData(1); }, {}, {"account_id"}},
  });
}

}  // namespace threecommas
}  // namespace connector_oracle
}  // namespace vrx::test
