// BitMEX against ccxt's bitmex (the service has no official connector).
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
// Named, not anonymous: the unity build joins every case file into one unit.
namespace bitmex {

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
      {"bitmex.stop", [&] { bitmex->PlaceStopOrder(bmosSell, "XBTUSD", 3, 8000.5); }, {"timeInForce"}, {"text"}},
      {"bitmex.stoplimit", [&] { bitmex->PlaceStopLimitOrder(bmosSell, "XBTUSD", 3, 8000.5, 7990.5); },
       {"timeInForce"}, {"text"}},
      // A trailing stop: the offset below the market, no trigger price of its own.
      {"bitmex.trailing",
       [&] {
         TvrxHTTPBitmexOrder o;
         o.Symbol = "XBTUSD";
         o.Side = bmosSell;
         o.OrderQty = 3;
         o.OrdType = bmotStop;
         o.PegPriceType = bmpptTrailingStopPeg;
         o.PegOffsetValue = -50;
         bitmex->PlaceOrder(o);
       },
       {"timeInForce"},
       {"text"}},
      {"bitmex.amend",
       [&] {
         TvrxHTTPBitmexAmendOrder a;
         a.OrderId = "61e3a4b1";
         a.OrderQty = 200;
         a.Price = 9100.5;
         bitmex->AmendOrder(a);
       },
       {},
       {"text"}},
      {"bitmex.amendclient",
       [&] {
         TvrxHTTPBitmexAmendOrder a;
         a.OrigClOrdID = "my-1";
         a.ClOrdId = "my-2";
         a.StopPx = 8900.5;
         a.PegOffsetValue = -50;
         bitmex->AmendOrder(a);
       },
       {},
       {"text"}},
      {"bitmex.cancelall", [&] { bitmex->CancelAllOrders("XBTUSD", "", ""); }, {}, {}},
      {"bitmex.cancelafter", [&] { bitmex->CancelAllOrdersAfter(60000); }, {}, {}},
      // The service marks this endpoint deprecated (a Close order does the same) and
      // still documents it.
      {"bitmex.close", [&] { bitmex->ClosePosition("XBTUSD", 9500.5); }, {}, {}},
      {"bitmex.isolate", [&] { bitmex->SetPositionIsolate("XBTUSD", true); }, {}, {}},
      {"bitmex.risklimit", [&] { bitmex->SetPositionRiskLimit("XBTUSD", 20000000000); }, {}, {}},
      {"bitmex.transfermargin", [&] { bitmex->SetPositionTransferMargin("XBTUSD", -150000); }, {}, {}},
      {"bitmex.openorders", [&] { bitmex->GetOrders("XBTUSD", R"({"open":true})", "", 100, 0, false, 0, 0); }, {}, {}},
      {"bitmex.tradehistory",
       [&] { bitmex->GetExecutionsTradeHistory("XBTUSD", "", "", 50, 0, false, 0, 0); }, {}, {}},
      {"bitmex.tradehistory.since",
       [&] { bitmex->GetExecutionsTradeHistory("XBTUSD", "", "", 50, 0, false, 1700000000123, 0); }, {}, {}},
      {"bitmex.position", [&] { bitmex->GetPosition("", 0); }, {}, {}},
      {"bitmex.leverage", [&] { bitmex->SetPositionLeverage("XBTUSD", 10); }, {}, {}},
  });
}

}  // namespace bitmex
}  // namespace connector_oracle
}  // namespace vrx::test
