// Every operation of the Kraken spot and futures REST clients, called once against the
// Kraken fixture (which refuses another verb and an unknown path): the verb and path
// each sends, held against ccxt's endpoint lists of "kraken" and "krakenfutures".
#include "KrakenTestSupport.h"
#include "../common/RESTEndpointTable.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace {

class KrakenEndpointTable : public ::testing::Test {
protected:
  // One fixture serves both tests. It is built once for the suite and reached through the static
  // pointer. TearDownTestSuite deletes it and sets the pointer back to null.
  static void SetUpTestSuite() { Fixture = new TKrakenRestFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Runs before each test. gtest builds a new test object for every test, so new Spot and Futures
  // clients exist here each time. They are aimed at the shared fixture again after Reset and Keys,
  // so nothing one test set on the fixture carries into the next.
  void SetUp() override {
    Fixture->Reset();
    Fixture->Keys();
    Fixture->Aim(*Spot);
    Fixture->Aim(*Futures);
  }

  static TKrakenRestFixture* Fixture;
  // Each test object builds its own spot and futures clients; SetUp then points them at the
  // fixture.
  TComponentPtr<TvrxHTTP_API_Kraken_Rest> Spot = TComponent::Create<TvrxHTTP_API_Kraken_Rest>();
  TComponentPtr<TvrxHTTP_API_Kraken_Futures_Rest> Futures = TComponent::Create<TvrxHTTP_API_Kraken_Futures_Rest>();
};
// Out-of-class definition of the static member. It stays null until SetUpTestSuite runs.
TKrakenRestFixture* KrakenEndpointTable::Fixture = nullptr;

TEST_F(KrakenEndpointTable, EverySpotOperationSendsAVerbAndPathCcxtLists) {
  // The expected table comes from ccxt's lists, so without ccxt the test is skipped rather than
  // failed.
  if (!CcxtInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  TEndpointTable table;
  // Fills the table from ccxt's endpoint list named "kraken". CheckOperations compares each
  // operation below with that table.
  table.AddCcxt("", "kraken");
  auto& r = *Spot;
  // A complete limit buy, so that AddOrder has a pair, a side, a price and a volume to send.
  TvrxHTTPKrakenOrder order;
  order.Pair = "XBTUSD";
  order._Type = TvrxHTTPKrakenOrderSide::koshBuy;
  order.OrderType = kothLimit;
  order.Price = 37500;
  order.Volume = 1.25;
  // Each entry holds a name, a call that captures r and order by reference, and the verb and path
  // expected. The lambdas run only inside CheckOperations, while r, order and operations are all
  // still in scope.
  const std::vector<TRestOperation> operations = {
      {"GetServerTime", [&] { return r.GetServerTime(); }, "GET", "/0/public/Time"},
      {"GetAssets", [&] { return r.GetAssets("", "currency", "XBT"); }, "GET", "/0/public/Assets"},
      {"GetAssetPairs", [&] { return r.GetAssetPairs({"XBTUSD"}, "fees", "", "", ""); }, "GET",
       "/0/public/AssetPairs"},
      {"GetTicker", [&] { return r.GetTicker({"XBTUSD"}); }, "GET", "/0/public/Ticker"},
      {"GetOHLC", [&] { return r.GetOHLC("XBTUSD", kinh5min, ""); }, "GET", "/0/public/OHLC"},
      {"GetOrderBook", [&] { return r.GetOrderBook("XBTUSD", 10); }, "GET", "/0/public/Depth"},
      {"GetTrades", [&] { return r.GetTrades("XBTUSD", ""); }, "GET", "/0/public/Trades"},
      {"GetSpread", [&] { return r.GetSpread("XBTUSD", ""); }, "GET", "/0/public/Spread"},
      {"GetWebSocketsToken", [&] { return r.GetWebSocketsToken(); }, "POST", "/0/private/GetWebSocketsToken"},
      {"GetAccountBalance", [&] { return r.GetAccountBalance(); }, "POST", "/0/private/Balance"},
      {"GetTradeBalance", [&] { return r.GetTradeBalance("", "ZUSD"); }, "POST", "/0/private/TradeBalance"},
      {"GetOpenOrders", [&] { return r.GetOpenOrders(true, ""); }, "POST", "/0/private/OpenOrders"},
      {"GetClosedOrders", [&] { return r.GetClosedOrders(false, "", "", "", "", ""); }, "POST",
       "/0/private/ClosedOrders"},
      {"QueryOrders", [&] { return r.QueryOrders("OU22CG-KLAF2-FWUDD7", false, ""); }, "POST",
       "/0/private/QueryOrders"},
      {"GetTradesHistory", [&] { return r.GetTradesHistory("all", false, "", "", ""); }, "POST",
       "/0/private/TradesHistory"},
      {"QueryTrades", [&] { return r.QueryTrades("THVRQM-33VKH-UCI7BS", false); }, "POST", "/0/private/QueryTrades"},
      {"GetOpenPositions", [&] { return r.GetOpenPositions("", false, ""); }, "POST", "/0/private/OpenPositions"},
      {"GetLedgers", [&] { return r.GetLedgers("", "", "", "", "", ""); }, "POST", "/0/private/Ledgers"},
      {"QueryLedgers", [&] { return r.QueryLedgers("L4UESK-KG3EQ-UFO4T5"); }, "POST", "/0/private/QueryLedgers"},
      {"GetTradeVolume", [&] { return r.GetTradeVolume("XBTUSD", ""); }, "POST", "/0/private/TradeVolume"},
      {"AddExport", [&] { return r.AddExport("my trades", "trades", "CSV", "", "", "", ""); }, "POST",
       "/0/private/AddExport"},
      {"ExportStatus", [&] { return r.ExportStatus("trades"); }, "POST", "/0/private/ExportStatus"},
      {"RetrieveExport", [&] { return r.RetrieveExport("TCJA"); }, "POST", "/0/private/RetrieveExport"},
      {"RemoveExport", [&] { return r.RemoveExport("TCJA", "delete"); }, "POST", "/0/private/RemoveExport"},
      {"AddOrder", [&] { return r.AddOrder(order); }, "POST", "/0/private/AddOrder"},
      {"CancelOrder", [&] { return r.CancelOrder("OU22CG-KLAF2-FWUDD7"); }, "POST", "/0/private/CancelOrder"},
  };
  // A spot answer counts as accepted when it holds the exact text "\"error\": []", with the space
  // after the colon. A compact "[]" with no space would not match.
  CheckOperations(*Fixture, table, operations,
                  [](const std::string& aAnswer) { return aAnswer.find("\"error\": []") != std::string::npos; });
}

// The futures client is held against ccxt's "krakenfutures" list in the same way.
TEST_F(KrakenEndpointTable, EveryFuturesOperationSendsAVerbAndPathCcxtLists) {
  if (!CcxtInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  TEndpointTable table;
  table.AddCcxt("", "krakenfutures");
  auto& r = *Futures;
  // The order that SendOrder posts. The other order calls build their own from their arguments.
  TvrxHTTPKrakenFuturesOrder order;
  order.Symbol = "PI_XBTUSD";
  order.Side = kosfBuy;
  order.OrderType = kotfLMT;
  order.Size = 1;
  order.LimitPrice = 30000.5;
  // A fixed start date for the three history calls. Each of them needs a "since" value.
  const TDateTime since = vrxUnixToDateTime(1700000000);
  // Several operations share one path. Five order calls all post to sendorder, and both edit calls
  // post to editorder. Each operation is still called once and checked on its own.
  const std::vector<TRestOperation> operations = {
      {"GetFeeSchedules", [&] { return r.GetFeeSchedules(); }, "GET", "/derivatives/api/v3/feeschedules"},
      {"GetOrderBook", [&] { return r.GetOrderBook("PI_XBTUSD"); }, "GET", "/derivatives/api/v3/orderbook"},
      {"GetTickers", [&] { return r.GetTickers(); }, "GET", "/derivatives/api/v3/tickers"},
      {"GetInstruments", [&] { return r.GetInstruments(); }, "GET", "/derivatives/api/v3/instruments"},
      {"GetHistory", [&] { return r.GetHistory("PI_XBTUSD", ""); }, "GET", "/derivatives/api/v3/history"},
      {"GetAccounts", [&] { return r.GetAccounts(); }, "GET", "/derivatives/api/v3/accounts"},
      {"GetOpenPositions", [&] { return r.GetOpenPositions(); }, "GET", "/derivatives/api/v3/openpositions"},
      {"GetNotifications", [&] { return r.GetNotifications(); }, "GET", "/derivatives/api/v3/notifications"},
      {"GetOpenOrders", [&] { return r.GetOpenOrders(); }, "GET", "/derivatives/api/v3/openorders"},
      {"GetFills", [&] { return r.GetFills(""); }, "GET", "/derivatives/api/v3/fills"},
      {"GetFeeScheduleVolumes", [&] { return r.GetFeeScheduleVolumes(); }, "GET",
       "/derivatives/api/v3/feeschedules/volumes"},
      {"GetHistoricalOrders", [&] { return r.GetHistoricalOrders(since, 0, "", ""); }, "GET",
       "/api/history/v2/orders"},
      {"GetHistoricalTriggers", [&] { return r.GetHistoricalTriggers(since, 0, "", ""); }, "GET",
       "/api/history/v2/triggers"},
      {"GetHistoricalExecutions", [&] { return r.GetHistoricalExecutions(since, 0, "", ""); }, "GET",
       "/api/history/v2/executions"},
      {"GetAccountLogCSV", [&] { return r.GetAccountLogCSV(); }, "GET", "/api/history/v2/accountlogcsv"},
      {"CancelAllOrders", [&] { return r.CancelAllOrders("PI_XBTUSD"); }, "POST",
       "/derivatives/api/v3/cancelallorders"},
      {"CancelAllOrdersAfter", [&] { return r.CancelAllOrdersAfter(60); }, "POST",
       "/derivatives/api/v3/cancelallordersafter"},
      {"SendOrder", [&] { return r.SendOrder(order); }, "POST", "/derivatives/api/v3/sendorder"},
      {"SendMarketOrder", [&] { return r.SendMarketOrder(kosfBuy, "PI_XBTUSD", 1); }, "POST",
       "/derivatives/api/v3/sendorder"},
      {"SendLimitOrder", [&] { return r.SendLimitOrder(kosfSell, "PI_XBTUSD", 1, 31000); }, "POST",
       "/derivatives/api/v3/sendorder"},
      {"SendStopOrder", [&] { return r.SendStopOrder(kosfSell, "PI_XBTUSD", 1, 29000, 28990); }, "POST",
       "/derivatives/api/v3/sendorder"},
      {"SendTakeProfit", [&] { return r.SendTakeProfit(kosfSell, "PI_XBTUSD", 1, 32000, 32010); }, "POST",
       "/derivatives/api/v3/sendorder"},
      {"EditOrderByOrderId", [&] { return r.EditOrderByOrderId("179f9af8", 2, 30001, 0); }, "POST",
       "/derivatives/api/v3/editorder"},
      {"EditOrderByCliOrderId", [&] { return r.EditOrderByCliOrderId("my-1", 2, 0, 0); }, "POST",
       "/derivatives/api/v3/editorder"},
      {"CancelOrderByOrderId", [&] { return r.CancelOrderByOrderId("179f9af8"); }, "POST",
       "/derivatives/api/v3/cancelorder"},
      {"CancelOrderByCliOrderId", [&] { return r.CancelOrderByCliOrderId("my-1"); }, "POST",
       "/derivatives/api/v3/cancelorder"},
      {"Transfer", [&] { return r.Transfer("fi_xbtusd", "cash", "xbt", 0.1); }, "POST",
       "/derivatives/api/v3/transfer"},
      {"WithdrawalToSpotWallet", [&] { return r.WithdrawalToSpotWallet("xbt", 0.25); }, "POST",
       "/derivatives/api/v3/withdrawal"},
  };
  // Futures answers report acceptance with "\"result\": \"success\"" rather than an error list.
  CheckOperations(*Fixture, table, operations, [](const std::string& aAnswer) {
    return aAnswer.find("\"result\": \"success\"") != std::string::npos;
  });
}

}  // namespace
}  // namespace vrx::test
