// 3Commas against 3commas-api-node, the official connector.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
namespace {

TEST_F(ConnectorOracle, ThreeCommasSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = TComponent::Create<TvrxHTTP_API_3Commas_Rest>();
  Aim(*rest);
  rest->ThreeCommas().ApiKey = "oracle-key";
  rest->ThreeCommas().ApiSecret = kSecret;
  rest->ThreeCommas().Endpoint = Fixture->URL("");
  // The connector sends the smart trade in the query of its POST, we in the body, as
  // the service's documentation shows it: the members are compared, not where they go.
  Check({
      {"threecommas.limit", [&] { rest->PlaceLimitOrder(1, os3cBuy, "USDT_BTC", 12345678.9, 30000.25); }, {}, {}},
      {"threecommas.accounts", [&] { rest->GetAccounts(); }, {}, {}},
  });
}

}  // namespace
}  // namespace connector_oracle
}  // namespace vrx::test
