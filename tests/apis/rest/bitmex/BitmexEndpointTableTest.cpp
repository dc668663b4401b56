// Every operation of the BitMEX REST client, called once against the BitMEX fixture
// (which refuses another verb and an unknown path): the verb and path each sends, held
// against ccxt's endpoint list of "bitmex".
#include "apis/rest/bitmex/vrxHTTP_API_Bitmex.h"

#include "../common/RESTEndpointTable.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace bitmex_endpoint_table_test {
namespace {

const std::string kKey = "vrx-bitmex-key";
const std::string kSecret = "vrx-bitmex-secret-chNOOS4KvNXR_Xq4k4c9";

// Skipped rather than failed when ccxt is absent, because the table of allowed verbs and paths is
// read from ccxt's endpoint list for "bitmex".
TEST(BitmexEndpointTable, EveryOperationSendsAVerbAndPathCcxtLists) {
  if (!CcxtInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  TRestFixture fixture(true, "interop/services/bitmex_fixture.py");
  // The keys command registers kKey with kSecret in the fixture before any call, so a signed
  // request made with that pair can pass the fixture's check; an unregistered key would be
  // refused.
  fixture.Command(R"({"cmd": "keys", "keys": {")" + kKey + R"(": ")" + kSecret + R"("}})");
  TEndpointTable table;
  // The first argument is empty here, where the Bybit table passes "ccxt2" to read an older
  // release's list.
  table.AddCcxt("", "bitmex");
  auto rest = TComponent::Create<TvrxHTTP_API_Bitmex_Rest>();
  // Endpoint and RootCertFile point the client at the fixture's origin and its certificate
  // authority, so every request goes over verified TLS to the fixture and nowhere else.
  rest->BitmexOptions().Endpoint = fixture.URL("");
  rest->BitmexOptions().ApiKey = kKey;
  rest->BitmexOptions().ApiSecret = kSecret;
  rest->TLSOptions().RootCertFile = fixture.CAFile();
  auto& r = *rest;
  // A limit order with quantity and price for PlaceOrder; the lambda below reads it by reference,
  // so it has to outlive CheckOperations.
  TvrxHTTPBitmexOrder order;
  order.Symbol = "XBTUSD";
  order.Side = bmosBuy;
  order.OrderQty = 100;
  order.Price = 30000;
  order.OrdType = bmotLimit;
  // An amend by order id with a new price, which AmendOrder sends as a PUT on the same path that
  // orders are placed and cancelled on.
  TvrxHTTPBitmexAmendOrder amend;
  amend.OrderId = "61e3a4b1";
  amend.Price = 30100;
  // Each entry holds a name, the call, and the verb and path it must send, with no query. Four
  // place variants all map to POST /api/v1/order, while AmendOrder and CancelOrder reach that path
  // only through PUT and DELETE.
  const std::vector<TRestOperation> operations = {
      {"GetExecutions", [&] { return r.GetExecutions("XBTUSD", "", "", 100, 0, false, 0, 0); }, "GET",
       "/api/v1/execution"},
      {"GetExecutionsTradeHistory", [&] { return r.GetExecutionsTradeHistory("XBTUSD", "", "", 100, 0, false, 0, 0); },
       "GET", "/api/v1/execution/tradeHistory"},
      {"GetInstruments", [&] { return r.GetInstruments("XBTUSD", "", "", 100, 0, false, 0, 0); }, "GET",
       "/api/v1/instrument"},
      {"GetOrders", [&] { return r.GetOrders("XBTUSD", "", "", 100, 0, false, 0, 0); }, "GET", "/api/v1/order"},
      {"GetQuotes", [&] { return r.GetQuotes("XBTUSD", "", "", 100, 0, false, 0, 0); }, "GET", "/api/v1/quote"},
      {"GetTrades", [&] { return r.GetTrades("XBTUSD", "", "", 100, 0, false, 0, 0); }, "GET", "/api/v1/trade"},
      {"GetOrderBook", [&] { return r.GetOrderBook("XBTUSD", 25); }, "GET", "/api/v1/orderBook/L2"},
      {"GetPosition", [&] { return r.GetPosition("", 5); }, "GET", "/api/v1/position"},
      {"PlaceOrder", [&] { return r.PlaceOrder(order); }, "POST", "/api/v1/order"},
      {"PlaceMarketOrder", [&] { return r.PlaceMarketOrder(bmosSell, "XBTUSD", 100); }, "POST", "/api/v1/order"},
      {"PlaceLimitOrder", [&] { return r.PlaceLimitOrder(bmosBuy, "XBTUSD", 100, 30000, false); }, "POST",
       "/api/v1/order"},
      {"PlaceStopOrder", [&] { return r.PlaceStopOrder(bmosSell, "XBTUSD", 100, 29000); }, "POST", "/api/v1/order"},
      {"PlaceStopLimitOrder", [&] { return r.PlaceStopLimitOrder(bmosSell, "XBTUSD", 100, 29000, 28990); }, "POST",
       "/api/v1/order"},
      {"AmendOrder", [&] { return r.AmendOrder(amend); }, "PUT", "/api/v1/order"},
      {"CancelOrder", [&] { return r.CancelOrder("61e3a4b1", "", ""); }, "DELETE", "/api/v1/order"},
      {"CancelAllOrders", [&] { return r.CancelAllOrders("XBTUSD", "", ""); }, "DELETE", "/api/v1/order/all"},
      {"CancelAllOrdersAfter", [&] { return r.CancelAllOrdersAfter(60000); }, "POST", "/api/v1/order/cancelAllAfter"},
      {"ClosePosition", [&] { return r.ClosePosition("XBTUSD", 0); }, "POST", "/api/v1/order/closePosition"},
      {"SetPositionIsolate", [&] { return r.SetPositionIsolate("XBTUSD", true); }, "POST", "/api/v1/position/isolate"},
      {"SetPositionLeverage", [&] { return r.SetPositionLeverage("XBTUSD", 10); }, "POST",
       "/api/v1/position/leverage"},
      {"SetPositionRiskLimit", [&] { return r.SetPositionRiskLimit("XBTUSD", 20000000000); }, "POST",
       "/api/v1/position/riskLimit"},
      {"SetPositionTransferMargin", [&] { return r.SetPositionTransferMargin("XBTUSD", 1000); }, "POST",
       "/api/v1/position/transferMargin"},
  };
  // An answer counts as accepted only when it is non-empty and holds no "error" text, so a refused
  // call fails even when its verb and path appear in ccxt's table.
  CheckOperations(fixture, table, operations, [](const std::string& aAnswer) {
    return !aAnswer.empty() && aAnswer.find("\"error\"") == std::string::npos;
  });
}

}  // namespace
}  // namespace bitmex_endpoint_table_test
}  // namespace vrx::test
