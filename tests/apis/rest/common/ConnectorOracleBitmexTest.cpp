// BitMEX against ccxt's bitmex (the service has no official connector).
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
namespace {

TEST_F(ConnectorOracle, BitmexSendsWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto bitmex = TComponent::Create<TvrxHTTP_API_Bitmex_Rest>();
  Aim(*bitmex);
  bitmex->BitmexOptions().Endpoint = Fixture->URL("");
  bitmex->BitmexOptions().ApiKey = "oracle-key";
  bitmex->BitmexOptions().ApiSecret = kSecret;
  // ccxt adds its own order text.
  Check({
      {"bitmex.cancel", [&] { bitmex->CancelOrder("", "my-1", ""); }, {}, {}},
      // Our defaults the service documents: the time in force of the order type and, on
      // a visible limit order, its whole quantity displayed.
      {"bitmex.market", [&] { bitmex->PlaceMarketOrder(bmosSell, "XBTUSD", 3); }, {"timeInForce"}, {"text"}},
      {"bitmex.limit", [&] { bitmex->PlaceLimitOrder(bmosBuy, "XBTUSD", 100, 9000.5, false); },
       {"timeInForce", "displayQty"}, {"text"}},
      {"bitmex.position", [&] { bitmex->GetPosition("", 0); }, {}, {}},
      {"bitmex.leverage", [&] { bitmex->SetPositionLeverage("XBTUSD", 10); }, {}, {}},
  });
}

}  // namespace
}  // namespace connector_oracle
}  // namespace vrx::test
