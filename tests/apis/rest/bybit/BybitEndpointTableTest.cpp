// Every operation of the Bybit REST clients (spot version 3, USDT perpetual, inverse
// perpetual and inverse futures of version 2), called once on the test network against
// the Bybit fixture (which refuses another verb and an unknown path): the verb and path
// each sends, held against the endpoint list of the last ccxt release that still had
// these versions (tests/interop/ccxt2), or the archived documentation where it has none.
#include "apis/rest/bybit/vrxHTTP_API_Bybit.h"

#include "../common/RESTEndpointTable.h"

#include <gtest/gtest.h>

#include <memory>

namespace vrx::test {
namespace {

// Passed on the fixture's command line when it starts, so the fixture accepts this pair. Every
// client made by Client signs with the same pair.
constexpr const char* kKey = "vrx-bybit-key";
constexpr const char* kSecret = "vrx-bybit-secret";

// Two endpoints the release does not list, both in Bybit's archived documentation.
const std::vector<TDocumentedEndpoint> kDocumented = {
    // bybit-exchange.github.io/docs/inverse/#t-query_liqrecords ("Public Trading Records: Liquidated Orders")
    {"GET", "/v2/public/liq-records", "Bybit inverse perpetual v2 documentation, query_liqrecords"},
    // bybit-exchange.github.io/docs/linear/#t-userhistorytraderecords ("User Trade Records (extended)")
    {"GET", "/private/linear/trade/execution/history-list",
     "Bybit USDT perpetual documentation, userhistorytraderecords"},
};

// One fixture process serves the whole suite. Each test object gets its own endpoint table, filled
// in SetUp.
class BybitEndpointTable : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Fixture = new TRestFixture(true, "interop/services/bybit_fixture.py",
                               std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override {
    // Skipping in SetUp also skips the test body. The ccxt2 install is checked because the table
    // is read from that older release.
    if (!CcxtInstalled("ccxt2")) GTEST_SKIP() << "npm ccxt 2 is not installed (tests/interop/ccxt2: npm ci)";
    // Reset comes before the table is filled, so requests left by an earlier test are not counted.
    Fixture->Reset();
    // Table is a member, so each test builds it again from ccxt2's bybit list and then adds the
    // two documented endpoints.
    Table.AddCcxt("ccxt2", "bybit");
    Table.AddDocumented(kDocumented);
  }

  // A client on the test network, which is the fixture; production is a closed port.
  template <class T>
  static std::unique_ptr<T> Client() {
    auto rest = std::make_unique<T>(nullptr);
    TvrxHTTPBybit_Options& o = rest->BybitOptions();
    o.ApiKey = kKey;
    o.ApiSecret = kSecret;
    // TestNet is on and points at the fixture, while Production is a closed local port. A client
    // that ignored the flag would fail to connect instead of reaching the fixture.
    o.TestNet = true;
    o.Endpoints.TestNet = Fixture->URL("");
    o.Endpoints.Production = "https://127.0.0.1:1";
    // The fixture's CA lets the client verify the TLS connection to it.
    rest->TLSOptions().RootCertFile = Fixture->CAFile();
    return rest;
  }
  // Version 2 and 3 answers of success; a refusal carries another code.
  void Check(const std::vector<TRestOperation>& aOperations) {
    // Version 2 answers carry ret_code and version 3 answers carry retCode. A zero in either,
    // written with the fixture's space after the colon, counts as success; any other code is a
    // refusal.
    CheckOperations(*Fixture, Table, aOperations, [](const std::string& aAnswer) {
      return aAnswer.find(R"("ret_code": 0)") != std::string::npos ||
             aAnswer.find(R"("retCode": 0)") != std::string::npos;
    });
  }

  static TRestFixture* Fixture;
  TEndpointTable Table;
};
TRestFixture* BybitEndpointTable::Fixture = nullptr;

TEST_F(BybitEndpointTable, EverySpotOperation) {
  // The spot client uses only the version 3 paths under /spot/v3, public and private, and shares
  // nothing with SharedOperations.
  auto rest = Client<TvrxHTTP_API_Bybit_Spot>();
  auto& r = *rest;
  // A limit GTC order filled in for PlaceActiveOrder. The lambda reads it by reference while Check
  // runs, so it stays a local of the test.
  TvrxHTTPBybitSpotOrder order;
  order.Symbol = "BTCUSDT";
  order.OrderQty = 0.01;
  order.Side = bbosBuy;
  order.OrderType = bbotLimit;
  order.TimeInForce = bbtifGTC;
  order.OrderPrice = 30000;
  Check({
      {"GetServerTime", [&] { return r.GetServerTime(); }, "GET", "/spot/v3/public/server-time"},
      {"GetAllSymbols", [&] { return r.GetAllSymbols(); }, "GET", "/spot/v3/public/symbols"},
      {"GetOrderBook", [&] { return r.GetOrderBook("BTCUSDT"); }, "GET", "/spot/v3/public/quote/depth"},
      {"GetMergedOrderBook", [&] { return r.GetMergedOrderBook("BTCUSDT"); }, "GET",
       "/spot/v3/public/quote/depth/merged"},
      {"GetPublicTradingRecords", [&] { return r.GetPublicTradingRecords("BTCUSDT"); }, "GET",
       "/spot/v3/public/quote/trades"},
      {"GetQueryKLine", [&] { return r.GetQueryKLine("BTCUSDT", bbkls1hr); }, "GET", "/spot/v3/public/quote/kline"},
      {"GetLastestInformationForSymbol", [&] { return r.GetLastestInformationForSymbol("BTCUSDT"); }, "GET",
       "/spot/v3/public/quote/ticker/24hr"},
      {"GetLastTradedPrice", [&] { return r.GetLastTradedPrice("BTCUSDT"); }, "GET",
       "/spot/v3/public/quote/ticker/price"},
      {"GetBidAskPrice", [&] { return r.GetBidAskPrice("BTCUSDT"); }, "GET", "/spot/v3/public/quote/ticker/bookTicker"},
      {"PlaceActiveOrder", [&] { return r.PlaceActiveOrder(order); }, "POST", "/spot/v3/private/order"},
      {"PlaceMarketOrder", [&] { return r.PlaceMarketOrder("BTCUSDT", bbosSell, 0.01); }, "POST",
       "/spot/v3/private/order"},
      {"PlaceLimitOrder", [&] { return r.PlaceLimitOrder("BTCUSDT", bbosBuy, 0.01, 30000); }, "POST",
       "/spot/v3/private/order"},
      {"GetActiveOrder", [&] { return r.GetActiveOrder("1", ""); }, "GET", "/spot/v3/private/order"},
      {"CancelActiveOrder", [&] { return r.CancelActiveOrder("1", ""); }, "POST", "/spot/v3/private/cancel-order"},
      {"BatchCancelActiveOrder", [&] { return r.BatchCancelActiveOrder("BTCUSDT", bbosBuy, "LIMIT"); }, "POST",
       "/spot/v3/private/cancel-orders"},
      {"BatchCancelActiveOrderByIDs", [&] { return r.BatchCancelActiveOrderByIDs("1,2"); }, "POST",
       "/spot/v3/private/cancel-orders-by-ids"},
      {"GetOpenOrders", [&] { return r.GetOpenOrders("BTCUSDT", ""); }, "GET", "/spot/v3/private/open-orders"},
      {"GetOrderHistory", [&] { return r.GetOrderHistory("BTCUSDT", ""); }, "GET", "/spot/v3/private/history-orders"},
      {"GetTradeHistory", [&] { return r.GetTradeHistory("BTCUSDT", ""); }, "GET", "/spot/v3/private/my-trades"},
      {"GetWalletBalance", [&] { return r.GetWalletBalance(); }, "GET", "/spot/v3/private/account"},
  });
}

// The public and account operations every version 2 client shares, on the paths of its
// kind (aPublic: "/v2/public" or "/public/linear" where they differ).
template <class T>
std::vector<TRestOperation> SharedOperations(T& r, const std::string& aKLine, const std::string& aTickers,
                                             const std::string& aTrades, const std::string& aSymbols,
                                             const std::string& aPriceKLine, const std::string& aRiskLimit,
                                             const std::string& aOrders) {
  // aOrders decides the spellings. With "/private/linear", QueryActiveOrder goes to
  // /private/linear/order/search and CancelAllActiveOrders to /private/linear/order/cancel-all.
  // With "/v2/private" they go to /v2/private/order and /v2/private/order/cancelAll. The paths are
  // fixed when the vector is built, but the lambdas use r by reference, so the client must outlive
  // the returned operations.
  return {
      {"GetServerTime", [&] { return r.GetServerTime(); }, "GET", "/v2/public/time"},
      {"GetOrderBook", [&] { return r.GetOrderBook("BTCUSD"); }, "GET", "/v2/public/orderBook/L2"},
      {"GetQueryKLine", [&] { return r.GetQueryKLine("BTCUSD", bbklfu1hr, 1700000000000); }, "GET", aKLine},
      {"QueryMarkPriceKLine", [&] { return r.QueryMarkPriceKLine("BTCUSD", bbklfu1hr, 1700000000000); }, "GET",
       aPriceKLine + "/mark-price-kline"},
      {"QueryIndexPriceKLine", [&] { return r.QueryIndexPriceKLine("BTCUSD", bbklfu1hr, 1700000000000); }, "GET",
       aPriceKLine + "/index-price-kline"},
      {"QueryPremiumIndexKLine", [&] { return r.QueryPremiumIndexKLine("BTCUSD", bbklfu1hr, 1700000000000); },
       "GET", aPriceKLine + "/premium-index-kline"},
      {"GetLastestInformationForSymbol", [&] { return r.GetLastestInformationForSymbol("BTCUSD"); }, "GET",
       aTickers},
      {"GetPublicTradingRecords", [&] { return r.GetPublicTradingRecords("BTCUSD"); }, "GET", aTrades},
      {"QuerySymbol", [&] { return r.QuerySymbol(); }, "GET", aSymbols},
      {"GetOpenInterest", [&] { return r.GetOpenInterest("BTCUSD", bbpf1hour); }, "GET", "/v2/public/open-interest"},
      {"GetLatestBigDeal", [&] { return r.GetLatestBigDeal("BTCUSD"); }, "GET", "/v2/public/big-deal"},
      {"GetLongShortRatio", [&] { return r.GetLongShortRatio("BTCUSD", bbpf1hour); }, "GET",
       "/v2/public/account-ratio"},
      {"GetRiskLimit", [&] { return r.GetRiskLimit("BTCUSD"); }, "GET", aRiskLimit},
      {"GetPublicAnnouncement", [&] { return r.GetPublicAnnouncement(); }, "GET", "/v2/public/announcement"},
      {"QueryActiveOrder", [&] { return r.QueryActiveOrder("BTCUSD", "1", ""); }, "GET",
       aOrders + (aOrders == "/private/linear" ? "/order/search" : "/order")},
      {"QueryConditionalOrder", [&] { return r.QueryConditionalOrder("BTCUSD", "1", ""); }, "GET",
       aOrders + (aOrders == "/private/linear" ? "/stop-order/search" : "/stop-order")},
      {"GetMyPosition", [&] { return r.GetMyPosition("BTCUSD"); }, "GET", aOrders + "/position/list"},
      {"GetApiKeyInfo", [&] { return r.GetApiKeyInfo(); }, "GET", "/v2/private/account/api-key"},
      {"GetLcpInfo", [&] { return r.GetLcpInfo(); }, "GET", "/v2/private/account/lcp"},
      {"GetWalletBalance", [&] { return r.GetWalletBalance("BTC"); }, "GET", "/v2/private/wallet/balance"},
      {"GetWalletFundRecords", [&] { return r.GetWalletFundRecords("2023-01-01", "2023-02-01", "BTC", "", "", 0, 20); },
       "GET", "/v2/private/wallet/fund/records"},
      {"GetWithdrawFundRecords",
       [&] { return r.GetWithdrawFundRecords("2023-01-01", "2023-02-01", "BTC", "", 0, 20); }, "GET",
       "/v2/private/wallet/withdraw/list"},
      {"GetAssetExchangeRecords", [&] { return r.GetAssetExchangeRecords(); }, "GET",
       "/v2/private/exchange-order/list"},
      {"CancelActiveOrder", [&] { return r.CancelActiveOrder("BTCUSD", "1", ""); }, "POST", aOrders + "/order/cancel"},
      {"CancelAllActiveOrders", [&] { return r.CancelAllActiveOrders("BTCUSD"); }, "POST",
       aOrders + (aOrders == "/private/linear" ? "/order/cancel-all" : "/order/cancelAll")},
      {"CancelConditionalOrder", [&] { return r.CancelConditionalOrder("BTCUSD", "1", ""); }, "POST",
       aOrders + "/stop-order/cancel"},
      {"CancelAllConditionalOrders", [&] { return r.CancelAllConditionalOrders("BTCUSD"); }, "POST",
       aOrders + (aOrders == "/private/linear" ? "/stop-order/cancel-all" : "/stop-order/cancelAll")},
  };
}

TEST_F(BybitEndpointTable, EveryUSDTPerpetualOperation) {
  auto rest = Client<TvrxHTTP_API_Bybit_USDT_Perpetual>();
  auto& r = *rest;
  TvrxHTTPBybitUSDPerpetualOrder order;
  order.Side = bbosBuy;
  order.Symbol = "BTCUSDT";
  order.OrderType = bbotLimit;
  order.Qty = 1;
  order.Price = 30000;
  // A copy of the limit order with base price, stop price and a last-price trigger added, for the
  // stop-order endpoint.
  TvrxHTTPBybitUSDPerpetualOrder conditional = order;
  conditional.BasePrice = 29000;
  conditional.StopPx = 29500;
  conditional.TriggerBy = bbtbLastPrice;
  // The USDT perpetual takes its kline, trades, price-kline and risk-limit paths under
  // /public/linear and its order paths under /private/linear. Tickers and symbols stay under
  // /v2/public.
  auto operations = SharedOperations(r, "/public/linear/kline", "/v2/public/tickers",
                                     "/public/linear/recent-trading-records", "/v2/public/symbols", "/public/linear",
                                     "/public/linear/risk-limit", "/private/linear");
  // Operations only this client has. One lives under /contract/v3/private, and two, liq-records
  // and the extended trade history, are on paths that only kDocumented supplies.
  const std::vector<TRestOperation> own = {
      {"GetLiquidatedOrders", [&] { return r.GetLiquidatedOrders("BTCUSDT"); }, "GET", "/v2/public/liq-records"},
      {"GetLastFundingRate", [&] { return r.GetLastFundingRate("BTCUSDT"); }, "GET",
       "/public/linear/funding/prev-funding-rate"},
      {"PlaceActiveOrder", [&] { return r.PlaceActiveOrder(order); }, "POST", "/private/linear/order/create"},
      {"PlaceMarketOrder", [&] { return r.PlaceMarketOrder("BTCUSDT", bbosSell, 1); }, "POST",
       "/private/linear/order/create"},
      {"PlaceLimitOrder", [&] { return r.PlaceLimitOrder("BTCUSDT", bbosBuy, 1, 30000); }, "POST",
       "/private/linear/order/create"},
      {"PlaceConditionalOrder", [&] { return r.PlaceConditionalOrder(conditional); }, "POST",
       "/private/linear/stop-order/create"},
      {"GetActiveOrder", [&] { return r.GetActiveOrder("BTCUSDT", "", "", ""); }, "GET", "/private/linear/order/list"},
      {"GetConditionalOrder", [&] { return r.GetConditionalOrder("BTCUSDT", "", "", ""); }, "GET",
       "/private/linear/stop-order/list"},
      {"SetAutoAddMargin", [&] { return r.SetAutoAddMargin("BTCUSDT", bbosBuy, true); }, "POST",
       "/private/linear/position/set-auto-add-margin"},
      {"CrossIsolatedMarginSwitch", [&] { return r.CrossIsolatedMarginSwitch("BTCUSDT", true, 10, 10); }, "POST",
       "/private/linear/position/switch-isolated"},
      {"PositionModeSwitch", [&] { return r.PositionModeSwitch(true, "BTCUSDT", ""); }, "POST",
       "/private/linear/position/switch-mode"},
      {"FullPartialPositionSwitch", [&] { return r.FullPartialPositionSwitch(true, "BTCUSDT"); }, "POST",
       "/private/linear/tpsl/switch-mode"},
      {"AddReduceMargin", [&] { return r.AddReduceMargin("BTCUSDT", bbosBuy, 10); }, "POST",
       "/private/linear/position/add-margin"},
      {"SetLeverage", [&] { return r.SetLeverage("BTCUSDT", 10, 10); }, "POST", "/private/linear/position/set-leverage"},
      {"SetTradingStop",
       [&] { return r.SetTradingStop("BTCUSDT", bbosBuy, 32000, 0, 0, bbtbLastPrice, bbtbNone, 0, 0); }, "POST",
       "/private/linear/position/trading-stop"},
      {"SetRiskLimit", [&] { return r.SetRiskLimit("BTCUSDT", bbosBuy, 1); }, "POST",
       "/private/linear/position/set-risk"},
      {"GetUserTradeRecords", [&] { return r.GetUserTradeRecords("BTCUSDT"); }, "GET",
       "/private/linear/trade/execution/list"},
      {"GetExtendedUserTradeRecords", [&] { return r.GetExtendedUserTradeRecords("BTCUSDT"); }, "GET",
       "/private/linear/trade/execution/history-list"},
      {"GetClosedProfitAndLoss", [&] { return r.GetClosedProfitAndLoss("BTCUSDT"); }, "GET",
       "/private/linear/trade/closed-pnl/list"},
      {"GetOpenInterestLimitInfo", [&] { return r.GetOpenInterestLimitInfo("BTCUSDT"); }, "GET",
       "/contract/v3/private/position/limit-info"},
  };
  // Appended after the shared operations; Check runs them all in this order against one table.
  operations.insert(operations.end(), own.begin(), own.end());
  Check(operations);
}

// The operations of both inverse clients, under aOrders ("/v2/private" or
// "/futures/private").
template <class T>
std::vector<TRestOperation> InverseOperations(T& r, const std::string& aOrders,
                                              TvrxHTTPBybitFuturesInverseOrder& aOrder,
                                              TvrxHTTPBybitFuturesInverseOrder& aConditional) {
  // Both inverse kinds share the /v2/public market paths and differ only in aOrders, which the
  // shared order paths and the operations below are built on.
  auto operations = SharedOperations(r, "/v2/public/kline/list", "/v2/public/tickers", "/v2/public/trading-records",
                                     "/v2/public/symbols", "/v2/public", "/v2/public/risk-limit/list", aOrders);
  // The order lambdas use aOrder and aConditional by reference, so the caller's objects must stay
  // alive until the operations have run.
  const std::vector<TRestOperation> own = {
      {"PlaceActiveOrder", [&] { return r.PlaceActiveOrder(aOrder); }, "POST", aOrders + "/order/create"},
      {"PlaceMarketOrder", [&] { return r.PlaceMarketOrder("BTCUSD", bbosSell, 100); }, "POST",
       aOrders + "/order/create"},
      {"PlaceLimitOrder", [&] { return r.PlaceLimitOrder("BTCUSD", bbosBuy, 100, 30000); }, "POST",
       aOrders + "/order/create"},
      {"PlaceConditionalOrder", [&] { return r.PlaceConditionalOrder(aConditional); }, "POST",
       aOrders + "/stop-order/create"},
      {"GetActiveOrder", [&] { return r.GetActiveOrder("BTCUSD"); }, "GET", aOrders + "/order/list"},
      {"GetConditionalOrder", [&] { return r.GetConditionalOrder("BTCUSD"); }, "GET", aOrders + "/stop-order/list"},
      {"GetUserTradeRecords", [&] { return r.GetUserTradeRecords("BTCUSD"); }, "GET", aOrders + "/execution/list"},
      {"GetClosedProfitAndLoss", [&] { return r.GetClosedProfitAndLoss("BTCUSD"); }, "GET",
       aOrders + "/trade/closed-pnl/list"},
      {"ChargeMargin", [&] { return r.ChargeMargin("BTCUSD", 0, "0.5"); }, "POST",
       aOrders + "/position/change-position-margin"},
      {"SetTradingStop",
       [&] { return r.SetTradingStop("BTCUSD", 0, 32000, 0, 0, bbtbLastPrice, bbtbNone, 0, 0, 0); }, "POST",
       aOrders + "/position/trading-stop"},
      {"SetLeverage", [&] { return r.SetLeverage("BTCUSD", 10, 10); }, "POST", aOrders + "/position/leverage/save"},
      {"FullPartialPositionSwitch", [&] { return r.FullPartialPositionSwitch(false, "BTCUSD"); }, "POST",
       aOrders + "/tpsl/switch-mode"},
      {"CrossIsolatedMarginSwitch", [&] { return r.CrossIsolatedMarginSwitch("BTCUSD", false, 10, 10); }, "POST",
       aOrders + "/position/switch-isolated"},
      // One fee-rate endpoint serves both inverse kinds.
      {"QueryTradingFeeRate", [&] { return r.QueryTradingFeeRate("BTCUSD"); }, "GET", "/v2/private/position/fee-rate"},
      {"SetRiskLimit", [&] { return r.SetRiskLimit("BTCUSD", 2); }, "POST", aOrders + "/position/risk-limit"},
  };
  operations.insert(operations.end(), own.begin(), own.end());
  return operations;
}

// The conditional variant adds only the base and stop prices, with no trigger set, unlike the USDT
// perpetual's conditional order.
TvrxHTTPBybitFuturesInverseOrder InverseOrder(bool aConditional) {
  TvrxHTTPBybitFuturesInverseOrder order;
  order.Side = bbosBuy;
  order.Symbol = "BTCUSD";
  order.OrderType = bbotLimit;
  order.Qty = 100;
  order.Price = 30000;
  if (aConditional) {
    order.BasePrice = 29000;
    order.StopPx = 29500;
  }
  return order;
}

// Inverse perpetual orders and positions live under /v2/private.
TEST_F(BybitEndpointTable, EveryInversePerpetualOperation) {
  auto rest = Client<TvrxHTTP_API_Bybit_Inverse_Perpetual>();
  // Kept as locals because the returned operations refer to them until Check returns.
  auto order = InverseOrder(false);
  auto conditional = InverseOrder(true);
  Check(InverseOperations(*rest, "/v2/private", order, conditional));
}

// Inverse futures use /futures/private and have one operation more than the perpetual,
// PositionModeSwitch.
TEST_F(BybitEndpointTable, EveryInverseFuturesOperation) {
  auto rest = Client<TvrxHTTP_API_Bybit_Inverse_Futures>();
  auto& r = *rest;
  auto order = InverseOrder(false);
  auto conditional = InverseOrder(true);
  auto operations = InverseOperations(r, "/futures/private", order, conditional);
  // Appended after the inverse set. It uses r by reference, which stays valid while rest lives
  // through Check.
  operations.push_back({"PositionModeSwitch", [&] { return r.PositionModeSwitch(3, "BTCUSD", ""); }, "POST",
                        "/futures/private/position/switch-mode"});
  Check(operations);
}

}  // namespace
}  // namespace vrx::test
