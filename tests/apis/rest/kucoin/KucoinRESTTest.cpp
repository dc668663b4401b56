// The KuCoin REST clients: the signature's parts as tables, the order records'
// bodies, every operation against the KuCoin fixture (which checks keys, pass
// phrases of both key versions and signatures as the service documents them),
// refusals with the service's code, the log switch and what the logs hide.
#include "KucoinRESTTestSupport.h"
#include "../common/RESTEndpointTable.h"

#include "apis/rest/kucoin/vrxHTTP_API_Kucoin_Signing.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace vrx {
namespace kucoin_rest_test {
namespace {

using test::kKucoinClock;
using test::TRestFixture;

// ---- Signing, apart from any connection ----

TEST(KucoinSigning, ThePrehashIsTimestampVerbAndTheUnencodedTargetAndBody) {
  struct Case {
    const char* Verb;
    const char* Target;
    const char* Body;
    const char* Expected;
  } cases[] = {
      {"GET", "/api/v1/accounts", "", "1700000000000GET/api/v1/accounts"},
      {"get", "/api/v1/orders?status=active", "", "1700000000000GET/api/v1/orders?status=active"},
      {"post", "/api/v1/orders", R"({"a":1})", R"(1700000000000POST/api/v1/orders{"a":1})"},
      // the service signs the query as it reads it: the escapes of the wire decoded
      {"DELETE", "/api/v1/stop-order/cancel?orderIds=a%2Cb&symbol=X%2FY", "",
       "1700000000000DELETE/api/v1/stop-order/cancel?orderIds=a,b&symbol=X/Y"},
  };
  for (const Case& c : cases) EXPECT_EQ(vrxKucoinPrehash("1700000000000", c.Verb, c.Target, c.Body), c.Expected);
}

TEST(KucoinSigning, TheTimestampIsWholeSecondsInMillisecondsAndSignedAsSent) {
  EXPECT_EQ(vrxKucoinTimestamp(1700000000999), "1700000000000");
  EXPECT_EQ(vrxKucoinTimestamp(1700000001000), "1700000001000");
  TvrxStringList lines{"content-type: application/json"};
  vrxKucoinSignLines(lines, "get", "/api/v1/accounts", "", vrxKucoinTimestamp(1700000000123),
                     {"key", "secret", "pass", "2"});
  ASSERT_EQ(lines.size(), 6u);
  const char* names[] = {"content-type: ", "KC-API-SIGN: ", "KC-API-TIMESTAMP: ", "KC-API-KEY: ",
                         "KC-API-PASSPHRASE: ", "KC-API-KEY-VERSION: "};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i].rfind(names[i], 0), 0u) << lines[i];
  EXPECT_EQ(lines[2], "KC-API-TIMESTAMP: 1700000000000");
  EXPECT_EQ(lines[1], "KC-API-SIGN: " + vrxHMACSHA256Text("1700000000000GET/api/v1/accounts", "secret", true));
  EXPECT_EQ(lines[5], "KC-API-KEY-VERSION: 2");
}

TEST(KucoinSigning, OnlyKeysOfTheFirstVersionSendThePassPhraseAsItIs) {
  const std::string hmac = vrxHMACSHA256Text("pass", "secret", true);
  EXPECT_EQ(vrxKucoinPassphrase("pass", "secret", "1"), "pass");
  EXPECT_EQ(vrxKucoinPassphrase("pass", "secret", "2"), hmac);
  EXPECT_EQ(vrxKucoinPassphrase("pass", "secret", "3"), hmac);
  EXPECT_EQ(vrxKucoinPassphrase("", "secret", "2"), vrxHMACSHA256Text("", "secret", true));
}

// ---- Order records ----

TEST(KucoinOrders, SpotOrdersWriteTheMembersTheirKindTakes) {
  struct Case {
    const char* Name;
    std::function<void(TvrxHTTPKucoinSpotOrder&)> Fill;
    const char* Expected;
  } cases[] = {
      {"market with size and funds: size only",
       [](TvrxHTTPKucoinSpotOrder& o) {
         o.OrderType = kotMarket;
         o.Size = 1;
         o.Funds = 10;
       },
       R"({"clientOid":"o1","side":"buy","symbol":"BTC-USDT","type":"market","size":"1.00000000"})"},
      {"market without size: funds", [](TvrxHTTPKucoinSpotOrder& o) { o.OrderType = kotMarket, o.Funds = 10; },
       R"({"clientOid":"o1","side":"buy","symbol":"BTC-USDT","type":"market","funds":"10.00000000"})"},
      {"limit, post-only dropped for IOC",
       [](TvrxHTTPKucoinSpotOrder& o) {
         o.OrderType = kotLimit;
         o.Price = 0.1;
         o.Size = 12345.6789;
         o.TimeInForce = ktifIOC;
         o.PostOnly = true;
       },
       R"({"clientOid":"o1","side":"buy","symbol":"BTC-USDT","type":"limit","price":"0.10000000",)"
       R"("size":"12345.67890000","timeInForce":"IOC"})"},
      {"limit with every flag",
       [](TvrxHTTPKucoinSpotOrder& o) {
         o.OrderType = kotLimit;
         o.Price = 30000;
         o.Size = 0.5;
         o.TimeInForce = ktifGTT;
         o.CancelAfter = 10;
         o.PostOnly = o.Hidden = o.Iceberg = true;
         o.VisibleSize = 5;
       },
       R"({"clientOid":"o1","side":"buy","symbol":"BTC-USDT","type":"limit","price":"30000.00000000",)"
       R"("size":"0.50000000","timeInForce":"GTT","cancelAfter":10,"postOnly":true,"hidden":true,"iceberg":true,)"
       R"("visibleSize":"5"})"},
      {"margin members only for margin trades",
       [](TvrxHTTPKucoinSpotOrder& o) {
         o.Side = kosNone;
         o.Remark = "r";
         o.Stp = kstpCO;
         o.TradeType = kttMarginTrade;
         o.MarginMode = kmmIsolated;
         o.AutoBorrow = true;
         o.Price = 123456789.1;  // the caller's digits, never the double's noise
         o.Size = 1;
       },
       R"({"clientOid":"o1","side":"","symbol":"BTC-USDT","remark":"r","stp":"CO","tradeType":"MARGIN_TRADE",)"
       R"("marginModel":"isolated","autoBorrow":true,"price":"123456789.10000000","size":"1.00000000"})"},
      {"spot trade ignores the margin mode",
       [](TvrxHTTPKucoinSpotOrder& o) {
         o.OrderType = kotMarket;
         o.Funds = 5;
         o.TradeType = kttTrade;
         o.MarginMode = kmmCross;
         o.AutoBorrow = true;
       },
       R"({"clientOid":"o1","side":"buy","symbol":"BTC-USDT","type":"market","tradeType":"TRADE",)"
       R"("funds":"5.00000000"})"},
      {"stop",
       [](TvrxHTTPKucoinSpotOrder& o) {
         o.OrderType = kotMarket;
         o.Size = 2;
         o.Stop = kstEntry;
         o.StopPrice = 2.5;
       },
       R"({"clientOid":"o1","side":"buy","symbol":"BTC-USDT","type":"market","size":"2.00000000","stop":"entry",)"
       R"("stopPrice":"2.50000000"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxHTTPKucoinSpotOrder order;
    order.ClientOid = "o1";
    order.Side = kosBuy;
    order.Symbol = "BTC-USDT";
    c.Fill(order);
    EXPECT_EQ(order.GetJSON(), c.Expected);
  }
}

TEST(KucoinOrders, FuturesOrdersWriteTheMembersTheirKindTakes) {
  struct Case {
    const char* Name;
    std::function<void(TvrxHTTPKucoinFuturesOrder&)> Fill;
    const char* Expected;
  } cases[] = {
      {"post-only wins over hidden and iceberg",
       [](TvrxHTTPKucoinFuturesOrder& o) {
         o.OrderType = kotLimit;
         o.Price = 30000.5;
         o.Size = 3;
         o.PostOnly = o.Hidden = o.Iceberg = true;
       },
       R"({"clientOid":"f1","side":"buy","symbol":"XBTUSDM","type":"limit","leverage":1,)"
       R"("price":"30000.50000000","size":3,"postOnly":true})"},
      {"IOC is never post-only",
       [](TvrxHTTPKucoinFuturesOrder& o) {
         o.OrderType = kotLimit;
         o.Price = 1;
         o.Size = 1;
         o.TimeInForce = ktiffIOC;
         o.PostOnly = true;
         o.VisibleSize = 2;
       },
       R"({"clientOid":"f1","side":"buy","symbol":"XBTUSDM","type":"limit","leverage":1,"price":"1.00000000",)"
       R"("size":1,"timeInForce":"IOC","visibleSize":2})"},
      {"market without size", [](TvrxHTTPKucoinFuturesOrder& o) { o.OrderType = kotMarket, o.Leverage = "5"; },
       R"({"clientOid":"f1","side":"buy","symbol":"XBTUSDM","type":"market","leverage":5})"},
      {"the leverage keeps its digits, not its leading zeros",
       [](TvrxHTTPKucoinFuturesOrder& o) { o.OrderType = kotMarket, o.Leverage = "007.50"; },
       R"({"clientOid":"f1","side":"buy","symbol":"XBTUSDM","type":"market","leverage":7.50})"},
      {"a leverage below 1", [](TvrxHTTPKucoinFuturesOrder& o) { o.OrderType = kotMarket, o.Leverage = "00.5"; },
       R"({"clientOid":"f1","side":"buy","symbol":"XBTUSDM","type":"market","leverage":0.5})"},
      {"flags and a stop",
       [](TvrxHTTPKucoinFuturesOrder& o) {
         o.OrderType = kotMarket;
         o.Size = 1;
         o.Remark = "r";
         o.ReduceOnly = o.CloseOrder = o.ForceHold = true;
         o.Stop = ksftDown;
         o.StopPrice = 1;
       },
       R"({"clientOid":"f1","side":"buy","symbol":"XBTUSDM","type":"market","leverage":1,"remark":"r","reduceOnly":true,)"
       R"("closeOrder":true,"forceHold":true,"size":1,"stop":"down","stopPriceType":"","stopPrice":"1.00000000"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxHTTPKucoinFuturesOrder order;
    order.ClientOid = "f1";
    order.Side = kosBuy;
    order.Symbol = "XBTUSDM";
    c.Fill(order);
    EXPECT_EQ(order.GetJSON(), c.Expected);
  }
}

// Quantities, prices and leverages the service cannot take never reach a body: zero
// where one is required, below zero, NaN.
TEST(KucoinOrders, AmountsTheServiceCannotTakeAreRefused) {
  const std::vector<std::function<void(TvrxHTTPKucoinSpotOrder&)>> spot = {
      [](auto& o) { o.OrderType = kotMarket; },                                 // neither size nor funds
      [](auto& o) { o.OrderType = kotMarket, o.Size = -1; },
      [](auto& o) { o.OrderType = kotMarket, o.Funds = NAN; },
      [](auto& o) { o.OrderType = kotLimit, o.Price = 30000, o.Size = 0; },
      [](auto& o) { o.OrderType = kotLimit, o.Price = -30000, o.Size = 1; },
      [](auto& o) { o.OrderType = kotLimit, o.Price = NAN, o.Size = 1; },
      [](auto& o) { o.OrderType = kotMarket, o.Size = 1, o.Stop = kstLoss, o.StopPrice = 0; },
  };
  for (size_t i = 0; i < spot.size(); ++i) {
    TvrxHTTPKucoinSpotOrder order;
    order.Side = kosBuy;
    order.Symbol = "BTC-USDT";
    spot[i](order);
    EXPECT_THROW(order.GetJSON(), EvrxRESTValue) << "spot case " << i;
  }
  const std::vector<std::function<void(TvrxHTTPKucoinFuturesOrder&)>> futures = {
      [](auto& o) { o.OrderType = kotMarket, o.Size = -3; },
      [](auto& o) { o.OrderType = kotLimit, o.Price = 30000, o.Size = 0; },
      [](auto& o) { o.OrderType = kotLimit, o.Price = NAN, o.Size = 1; },
      [](auto& o) { o.OrderType = kotMarket, o.Size = 1, o.Leverage = "-5"; },
      [](auto& o) { o.OrderType = kotMarket, o.Size = 1, o.Leverage = "0"; },
      [](auto& o) { o.OrderType = kotMarket, o.Size = 1, o.Leverage = "5x"; },
  };
  for (size_t i = 0; i < futures.size(); ++i) {
    TvrxHTTPKucoinFuturesOrder order;
    order.Side = kosBuy;
    order.Symbol = "XBTUSDM";
    futures[i](order);
    EXPECT_THROW(order.GetJSON(), EvrxRESTValue) << "futures case " << i;
  }
}

TEST(KucoinOrders, AGeneratedOrderIdIsKeptAndARefusedValueChangesNothing) {
  TvrxHTTPKucoinSpotOrder order;
  order.OrderType = kotLimit;
  order.Size = 1;
  order.Price = 0.123456789;  // a ninth decimal would be lost
  EXPECT_THROW(order.GetJSON(), EvrxRESTValue);
  EXPECT_EQ(order.ClientOid, "") << "a refused order keeps the record as it was";
  order.Price = 0.12345678;
  const std::string first = order.GetJSON();
  ASSERT_EQ(order.ClientOid.size(), 32u);
  EXPECT_EQ(order.ClientOid.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  EXPECT_EQ(order.GetJSON(), first) << "writing it again sends the same order id";
  TvrxHTTPKucoinFuturesOrder futures;
  futures.StopPrice = 1e-9;
  futures.Stop = ksftUp;
  EXPECT_THROW(futures.GetJSON(), EvrxRESTValue);
}

TEST(KucoinOrders, CallersTextsStayStrings) {
  for (const std::string remark : {R"({"type":"market"})", "[1]", "say \"hi\"\n", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(remark);
    TvrxHTTPKucoinSpotOrder order;
    order.ClientOid = remark;
    order.Remark = remark;
    order.OrderType = kotMarket;
    order.Size = 1;
    TvrxJSON read;
    read.Read(order.GetJSON());
    for (const char* name : {"clientOid", "remark"}) {
      std::string_view value;
      TvrxJSONtype type;
      ASSERT_TRUE(read.FindText(name, value, &type));
      EXPECT_EQ(type, vrxJSONString);
      EXPECT_EQ(vrxJSONUnescape(value), remark);
    }
    std::string_view type;
    ASSERT_TRUE(read.FindText("type", type));
    EXPECT_EQ(type, "market");
  }
}

TEST(KucoinOptions, EndpointsFollowTheSandBoxSwitchAndAssignCopiesEverything) {
  TvrxHTTP_API_Kucoin_Rest spot(nullptr);
  TvrxHTTP_API_Kucoin_Futures_Rest futures(nullptr);
  EXPECT_EQ(spot.GetBaseURL(), "https://api.kucoin.com");
  EXPECT_EQ(futures.GetBaseURL(), "https://api-futures.kucoin.com");
  TvrxHTTPKucoin_Options options;
  options.SandBox = true;
  options.ApiKey = "k";
  options.ApiVersion = "1";
  options.LogOptions.FileName = "x.log";
  options.Endpoints.FuturesSandBox = "https://sandbox.example";
  spot.SetKucoinOptions(options);
  futures.SetKucoinOptions(options);
  EXPECT_EQ(spot.GetBaseURL(), "https://openapi-sandbox.kucoin.com");
  EXPECT_EQ(futures.GetBaseURL(), "https://sandbox.example");
  EXPECT_EQ(futures.KucoinOptions().ApiKey, "k");
  EXPECT_EQ(futures.KucoinOptions().ApiVersion, "1");
  EXPECT_EQ(futures.KucoinOptions().LogOptions.FileName, "x.log");
  EXPECT_THROW(options.Assign(TvrxHTTPKucoinLog_Options()), EConvertError);
}

// ---- Against the fixture ----

class KucoinREST : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = test::NewKucoinFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override {
    Fixture->Reset();
    test::PrepareKucoinClient(*Fixture, Spot);
    test::PrepareKucoinClient(*Fixture, Futures);
  }
  static TRestFixture* Fixture;
  TvrxHTTP_API_Kucoin_Rest Spot{nullptr};
  TvrxHTTP_API_Kucoin_Futures_Rest Futures{nullptr};
};
TRestFixture* KucoinREST::Fixture = nullptr;

struct TOperation {
  const char* Name;
  std::function<std::string(TvrxHTTP_API_Kucoin_Rest&, TvrxHTTP_API_Kucoin_Futures_Rest&)> Call;
  const char* Method;
  const char* Target;
  const char* Body;  // nullptr: checked by the case's own test
  bool Signed;
};

using S = TvrxHTTP_API_Kucoin_Rest;
using F = TvrxHTTP_API_Kucoin_Futures_Rest;

const TOperation kSpotOperations[] = {
    {"server time", [](S& s, F&) { return s.GetServerTime(); }, "GET", "/api/v1/timestamp", "", false},
    {"status", [](S& s, F&) { return s.GetServiceStatus(); }, "GET", "/api/v1/status", "", false},
    {"sub-accounts", [](S& s, F&) { return s.GetAllSubAccounts(); }, "GET", "/api/v1/sub/user", "", true},
    {"accounts", [](S& s, F&) { return s.GetListAccounts(); }, "GET", "/api/v1/accounts", "", true},
    {"an account whose id would change the path", [](S& s, F&) { return s.GetAccount("a/b?c=d"); }, "GET",
     "/api/v1/accounts/a%2Fb%3Fc%3Dd", "", true},
    {"sub-account balance", [](S& s, F&) { return s.GetAccountBalanceSubAccount("u1"); }, "GET",
     "/api/v1/sub-accounts/u1", "", true},
    {"limit order", [](S& s, F&) { return s.PlaceLimitOrder(kosSell, "BTC-USDT", 0.5, 30000, "c1"); }, "POST",
     "/api/v1/orders",
     R"({"clientOid":"c1","side":"sell","symbol":"BTC-USDT","type":"limit","price":"30000.00000000","size":"0.50000000"})",
     true},
    {"market order by funds", [](S& s, F&) { return s.PlaceMarketOrder(kosBuy, "BTC-USDT", 1, "c2", 10); }, "POST",
     "/api/v1/orders", R"({"clientOid":"c2","side":"buy","symbol":"BTC-USDT","type":"market","funds":"10.00000000"})",
     true},
    {"market order by size", [](S& s, F&) { return s.PlaceMarketOrder(kosBuy, "BTC-USDT", 1, "c3", 0); }, "POST",
     "/api/v1/orders", R"({"clientOid":"c3","side":"buy","symbol":"BTC-USDT","type":"market","size":"1.00000000"})",
     true},
    {"order record",
     [](S& s, F&) {
       TvrxHTTPKucoinSpotOrder o;
       o.ClientOid = "r1";
       o.Side = kosSell;
       o.Symbol = "BTC-USDT";
       o.OrderType = kotLimit;
       o.Price = 30000;
       o.Size = 0.5;
       return s.PlaceOrder(o);
     },
     "POST", "/api/v1/orders", nullptr, true},
    {"margin order",
     [](S& s, F&) {
       TvrxHTTPKucoinSpotOrder o;
       o.ClientOid = "m1";
       o.Side = kosBuy;
       o.Symbol = "BTC-USDT";
       o.OrderType = kotMarket;
       o.Size = 1;
       o.TradeType = kttMarginTrade;
       o.MarginMode = kmmCross;
       return s.PlaceMarginOrder(o);
     },
     "POST", "/api/v1/margin/order",
     R"({"clientOid":"m1","side":"buy","symbol":"BTC-USDT","type":"market","tradeType":"MARGIN_TRADE",)"
     R"("marginModel":"cross","size":"1.00000000"})",
     true},
    {"cancel", [](S& s, F&) { return s.CancelOrder("5bd6e9286d99522a52e458de"); }, "DELETE",
     "/api/v1/orders/5bd6e9286d99522a52e458de", "", true},
    {"cancel by client id", [](S& s, F&) { return s.CancelOrderByClientOid("c1"); }, "DELETE",
     "/api/v1/order/client-order/c1", "", true},
    {"cancel all", [](S& s, F&) { return s.CancelAllOrders("BTC-USDT", kttTrade); }, "DELETE",
     "/api/v1/orders?symbol=BTC-USDT&tradeType=TRADE", "", true},
    {"active orders", [](S& s, F&) { return s.ListOrders("active"); }, "GET", "/api/v1/orders?status=active", "",
     true},
    {"orders without filters", [](S& s, F&) { return s.ListOrders(); }, "GET", "/api/v1/orders", "", true},
    {"orders with every filter",
     [](S& s, F&) { return s.ListOrders("done", "BTC-USDT", kosSell, kotMarket, kttMarginTrade, 1, 2); }, "GET",
     "/api/v1/orders?status=done&symbol=BTC-USDT&side=sell&type=market&tradeType=MARGIN_TRADE&startAt=1&endAt=2", "",
     true},
    {"recent orders", [](S& s, F&) { return s.GetRecentOrders(); }, "GET", "/api/v1/limit/orders", "", true},
    {"order", [](S& s, F&) { return s.GetOrder("o1"); }, "GET", "/api/v1/orders/o1", "", true},
    {"order by client id", [](S& s, F&) { return s.GetOrderByClientOid("c1"); }, "GET",
     "/api/v1/order/client-order/c1", "", true},
    {"fills", [](S& s, F&) { return s.ListFills("", "BTC-USDT", kosBuy, kotLimit, 0, 0, kttTrade); }, "GET",
     "/api/v1/fills?symbol=BTC-USDT&side=buy&type=limit&tradeType=TRADE", "", true},
    {"recent fills", [](S& s, F&) { return s.GetRecentFills(); }, "GET", "/api/v1/limit/fills", "", true},
    {"stop order left without a kind is a loss",
     [](S& s, F&) {
       TvrxHTTPKucoinSpotOrder o;
       o.ClientOid = "s1";
       o.Side = kosSell;
       o.Symbol = "BTC-USDT";
       o.OrderType = kotMarket;
       o.Size = 1;
       o.StopPrice = 25000;
       s.PlaceStopOrder(o);
       return o.Stop == kstLoss ? std::string("kept loss") : std::string();
     },
     "POST", "/api/v1/stop-order",
     R"({"clientOid":"s1","side":"sell","symbol":"BTC-USDT","type":"market","size":"1.00000000","stop":"loss",)"
     R"("stopPrice":"25000.00000000"})",
     true},
    {"stop limit order",
     [](S& s, F&) { return s.PlaceStopLimitOrder(kosBuy, "BTC-USDT", 1, 2, 3, kstEntry, "s2"); }, "POST",
     "/api/v1/stop-order",
     R"({"clientOid":"s2","side":"buy","symbol":"BTC-USDT","type":"limit","price":"2.00000000","size":"1.00000000",)"
     R"("stop":"entry","stopPrice":"3.00000000"})",
     true},
    {"stop market order by funds",
     [](S& s, F&) { return s.PlaceStopMarketOrder(kosBuy, "BTC-USDT", 1, 3, kstLoss, 5, "s3"); }, "POST",
     "/api/v1/stop-order",
     R"({"clientOid":"s3","side":"buy","symbol":"BTC-USDT","type":"market","funds":"5.00000000","stop":"loss",)"
     R"("stopPrice":"3.00000000"})",
     true},
    {"cancel stop", [](S& s, F&) { return s.CancelStopOrder("x1"); }, "DELETE", "/api/v1/stop-order/x1", "", true},
    {"cancel stop by client id", [](S& s, F&) { return s.CancelStopOrderByClientOid("abc", ""); }, "DELETE",
     "/api/v1/stop-order/cancelOrderByClientOid?clientOid=abc", "", true},
    {"cancel stops by a list of ids", [](S& s, F&) { return s.CancelAllStopOrders("BTC-USDT", kttNone, "a,b"); },
     "DELETE", "/api/v1/stop-order/cancel?symbol=BTC-USDT&orderIds=a%2Cb", "", true},
    {"stop order", [](S& s, F&) { return s.GetStopOrder("x1"); }, "GET", "/api/v1/stop-order/x1", "", true},
    {"stop order by client id", [](S& s, F&) { return s.GetStopOrderByClientOid("abc"); }, "GET",
     "/api/v1/stop-order/queryOrderByClientOid?clientOid=abc", "", true},
    {"stop orders",
     [](S& s, F&) { return s.ListStopOrders("BTC-USDT", kosBuy, kotNone, kttTrade, 0, 0, 2, "a", 50); }, "GET",
     "/api/v1/stop-order?symbol=BTC-USDT&side=buy&tradeType=TRADE&currentPage=2&orderIds=a&pageSize=50", "", true},
    {"symbols of no market", [](S& s, F&) { return s.GetSymbolList(); }, "GET", "/api/v2/symbols?market=", "", false},
    {"ticker", [](S& s, F&) { return s.GetTicker("BTC-USDT"); }, "GET",
     "/api/v1/market/orderbook/level1?symbol=BTC-USDT", "", false},
    {"all tickers", [](S& s, F&) { return s.GetAllTickers(); }, "GET", "/api/v1/market/allTickers", "", false},
    {"24 h stats", [](S& s, F&) { return s.Get24hrStats("BTC-USDT"); }, "GET", "/api/v1/market/stats?symbol=BTC-USDT",
     "", false},
    {"markets", [](S& s, F&) { return s.GetMarketList(); }, "GET", "/api/v1/markets", "", false},
    {"book 20", [](S& s, F&) { return s.GetPartOrderBook20("BTC-USDT"); }, "GET",
     "/api/v1/market/orderbook/level2_20?symbol=BTC-USDT", "", false},
    {"book 100", [](S& s, F&) { return s.GetPartOrderBook100("BTC-USDT"); }, "GET",
     "/api/v1/market/orderbook/level2_100?symbol=BTC-USDT", "", false},
    {"the full book is signed", [](S& s, F&) { return s.GetFullOrderBook("BTC-USDT"); }, "GET",
     "/api/v3/market/orderbook/level2?symbol=BTC-USDT", "", true},
    {"histories", [](S& s, F&) { return s.GetHistories("BTC-USDT"); }, "GET",
     "/api/v1/market/histories?symbol=BTC-USDT", "", false},
    {"candles", [](S& s, F&) { return s.GetKLines("BTC-USDT", kcih1m); }, "GET",
     "/api/v1/market/candles?symbol=BTC-USDT&type=1min", "", false},
    {"candles of a week with times", [](S& s, F&) { return s.GetKLines("BTC-USDT", kcih1w, 1, 2); }, "GET",
     "/api/v1/market/candles?symbol=BTC-USDT&type=1week&startAt=1&endAt=2", "", false},
    {"currencies", [](S& s, F&) { return s.GetCurrencies(); }, "GET", "/api/v1/currencies", "", false},
    {"currency", [](S& s, F&) { return s.GetCurrencyDetail("BTC"); }, "GET", "/api/v2/currencies/BTC", "", false},
    {"currency on a chain", [](S& s, F&) { return s.GetCurrencyDetail("BTC", "ERC20"); }, "GET",
     "/api/v2/currencies/BTC?chain=ERC20", "", false},
    {"fiat prices", [](S& s, F&) { return s.GetFiatPrice("USD", "BTC,ETH"); }, "GET",
     "/api/v1/prices?base=USD&currencies=BTC%2CETH", "", false},
};

const TOperation kFuturesOperations[] = {
    {"account overview", [](S&, F& f) { return f.GetAccountOverview("XBT"); }, "GET",
     "/api/v1/account-overview?currency=XBT", "", true},
    {"transactions without filters", [](S&, F& f) { return f.GetTransactionHistory(); }, "GET",
     "/api/v1/transaction-history", "", true},
    {"transactions, a max count of 0 and backwards",
     [](S&, F& f) { return f.GetTransactionHistory(0, 0, "", 0, 0, "", false); }, "GET",
     "/api/v1/transaction-history?maxCount=0&forward=false", "", true},
    {"transactions with every filter",
     [](S&, F& f) { return f.GetTransactionHistory(1, 2, "RealisedPNL", 3, 10, "XBT", true); }, "GET",
     "/api/v1/transaction-history?startAt=1&endAt=2&type=RealisedPNL&offset=3&maxCount=10&currency=XBT", "", true},
    {"limit order", [](S&, F& f) { return f.PlaceLimitOrder(kosBuy, "XBTUSDM", 3, 30000.5, "5", "f1"); }, "POST",
     "/api/v1/orders",
     R"({"clientOid":"f1","side":"buy","symbol":"XBTUSDM","type":"limit","leverage":5,"price":"30000.50000000",)"
     R"("size":3})",
     true},
    {"order record",
     [](S&, F& f) {
       TvrxHTTPKucoinFuturesOrder o;
       o.ClientOid = "r2";
       o.Side = kosBuy;
       o.Symbol = "XBTUSDM";
       o.OrderType = kotLimit;
       o.Leverage = "5";
       o.Price = 30000;
       o.Size = 1;
       return f.PlaceOrder(o);
     },
     "POST", "/api/v1/orders", nullptr, true},
    {"cancel", [](S&, F& f) { return f.CancelOrder("o1"); }, "DELETE", "/api/v1/orders/o1", "", true},
    {"cancel the limit orders", [](S&, F& f) { return f.LimitOrderMassCancellation("XBTUSDM"); }, "DELETE",
     "/api/v1/orders?symbol=XBTUSDM", "", true},
    {"cancel the stop orders", [](S&, F& f) { return f.StopOrderMassCancellation("XBTUSDM"); }, "DELETE",
     "/api/v1/stopOrders?symbol=XBTUSDM", "", true},
    {"active orders", [](S&, F& f) { return f.GetOrderList(); }, "GET", "/api/v1/orders?status=active", "", true},
    {"untriggered stops", [](S&, F& f) { return f.GetUntriggeredStopOrderList("XBTUSDM"); }, "GET",
     "/api/v1/stopOrders?symbol=XBTUSDM", "", true},
    {"done in 24 h", [](S&, F& f) { return f.GetListOrdersCompleted24hr(); }, "GET", "/api/v1/recentDoneOrders", "",
     true},
    {"order", [](S&, F& f) { return f.GetOrder("o1"); }, "GET", "/api/v1/orders/o1", "", true},
    {"order by client id", [](S&, F& f) { return f.GetOrderByClientOid("c 1"); }, "GET",
     "/api/v1/orders/byClientOid?clientOid=c%201", "", true},
    {"fills", [](S&, F& f) { return f.GetFills("", "XBTUSDM", kosSell, kotNone, 5, 0); }, "GET",
     "/api/v1/fills?symbol=XBTUSDM&side=sell&startAt=5", "", true},
    {"recent fills", [](S&, F& f) { return f.GetRecentFills(); }, "GET", "/api/v1/recentFills", "", true},
    {"open order value", [](S&, F& f) { return f.ActiveOrderValueCalculation("XBTUSDM"); }, "GET",
     "/api/v1/openOrderStatistics?symbol=XBTUSDM", "", true},
    {"position", [](S&, F& f) { return f.GetPositionDetails("XBTUSDM"); }, "GET", "/api/v1/position?symbol=XBTUSDM",
     "", true},
    {"positions", [](S&, F& f) { return f.GetPositionList(); }, "GET", "/api/v1/positions", "", true},
    {"auto-deposit in the body", [](S&, F& f) { return f.AutoDepositMargin("XBTUSDM", true); }, "POST",
     "/api/v1/position/margin/auto-deposit-status", R"({"symbol":"XBTUSDM","status":true})", true},
    {"margin in the body, every digit kept",
     [](S&, F& f) { return f.AddMarginManually("XBTUSDM", 12345678.12345678, "id1"); }, "POST",
     "/api/v1/position/margin/deposit-margin", R"({"symbol":"XBTUSDM","margin":12345678.12345678,"bizNo":"id1"})",
     true},
    {"risk limit", [](S&, F& f) { return f.ObtainFuturesRiskLimitLevel("XBTUSDM"); }, "GET",
     "/api/v1/contracts/risk-limit/XBTUSDM", "", true},
    {"risk level in the body", [](S&, F& f) { return f.AdjustRiskLimitLevel("XBTUSDM", 2); }, "POST",
     "/api/v1/position/risk-limit-level/change", R"({"symbol":"XBTUSDM","level":2})", true},
    {"funding history", [](S&, F& f) { return f.GetFundingHistory("XBTUSDM"); }, "GET",
     "/api/v1/funding-history?symbol=XBTUSDM", "", true},
    {"open contracts", [](S&, F& f) { return f.GetOpenContractList(); }, "GET", "/api/v1/contracts/active", "", false},
    {"contract", [](S&, F& f) { return f.GetOrderInfoContract("XBTUSDM"); }, "GET", "/api/v1/contracts/XBTUSDM", "",
     false},
    {"ticker of no symbol", [](S&, F& f) { return f.GetTicker(""); }, "GET", "/api/v1/ticker", "", false},
    {"ticker", [](S&, F& f) { return f.GetTicker("XBTUSDM"); }, "GET", "/api/v1/ticker?symbol=XBTUSDM", "", false},
    {"book 20", [](S&, F& f) { return f.GetPartOrderBook20("XBTUSDM"); }, "GET",
     "/api/v1/level2/depth20?symbol=XBTUSDM", "", false},
    {"book 100", [](S&, F& f) { return f.GetPartOrderBook100("XBTUSDM"); }, "GET",
     "/api/v1/level2/depth100?symbol=XBTUSDM", "", false},
    {"full book", [](S&, F& f) { return f.GetFullOrderBook("XBTUSDM"); }, "GET",
     "/api/v1/level2/snapshot?symbol=XBTUSDM", "", false},
    {"level 2 messages", [](S&, F& f) { return f.GetLevel2PullingMessages("XBTUSDM", 0, 0); }, "GET",
     "/api/v1/level2/message/query?symbol=XBTUSDM&start=0&end=0", "", false},
    {"trades", [](S&, F& f) { return f.GetTradeHistory("XBTUSDM"); }, "GET", "/api/v1/trade/history?symbol=XBTUSDM",
     "", false},
    {"interest rates, reversed off",
     [](S&, F& f) { return f.GetInterestRateList("XBTUSDM", 0, 0, false, 0, true, 50); }, "GET",
     "/api/v1/interest/query?symbol=XBTUSDM&reverse=false", "", false},
    {"index with every filter", [](S&, F& f) { return f.GetIndexList(".KXBT", 1, 2, false, 3, false, 10); }, "GET",
     "/api/v1/index/query?symbol=.KXBT&startAt=1&endAt=2&reverse=false&offset=3&forward=false&maxCount=10", "", false},
    {"mark price", [](S&, F& f) { return f.GetCurrentMarkPrice("XBTUSDM"); }, "GET",
     "/api/v1/mark-price/XBTUSDM/current", "", false},
    {"premium index", [](S&, F& f) { return f.GetPremiumIndex(".XBTUSDMPI"); }, "GET",
     "/api/v1/premium/query?symbol=.XBTUSDMPI", "", false},
    {"funding rate", [](S&, F& f) { return f.GetCurrentFundingRate(".XBTUSDMFPI8H"); }, "GET",
     "/api/v1/funding-rate/.XBTUSDMFPI8H/current", "", false},
    {"candles", [](S&, F& f) { return f.GetKLine("XBTUSDM", 60, 1, 0); }, "GET",
     "/api/v1/kline/query?symbol=XBTUSDM&granularity=60&from=1", "", false},
};

// ccxt's endpoint lists of KuCoin: the pinned release's, and three endpoints in the
// versions this client reads (their successors answer in another shape) from the older
// release that still lists them.
const test::TEndpointTable& CcxtTable() {
  static const test::TEndpointTable table = [] {
    test::TEndpointTable t;
    if (!test::CcxtInstalled() || !test::CcxtInstalled("ccxt2")) return t;
    t.AddCcxt("", "kucoin");
    t.AddCcxt("ccxt2", "kucoin", {"GET /api/v1/sub/user", "GET /api/v1/currencies", "GET /api/v2/currencies/{currency}"});
    return t;
  }();
  return table;
}

void RunOperations(TRestFixture& aFixture, S& aSpot, F& aFutures, const TOperation* aFirst, const TOperation* aLast) {
  const bool ccxt = test::CcxtInstalled() && test::CcxtInstalled("ccxt2");
  for (const TOperation* op = aFirst; op != aLast; ++op) {
    SCOPED_TRACE(op->Name);
    // Each row's verb and path must be one ccxt lists for KuCoin.
    const std::string path = std::string(op->Target).substr(0, std::string(op->Target).find('?'));
    if (ccxt) {
      EXPECT_NE(CcxtTable().Find(op->Method, path), nullptr) << op->Method << " " << path;
    }
    aFixture.Clear();
    std::string answer;
    try {
      answer = op->Call(aSpot, aFutures);
    } catch (const Exception& e) {
      ADD_FAILURE() << "refused: " << e.Message();
    }
    EXPECT_FALSE(answer.empty());
    const test::TRecordedRequest r = aFixture.LastRequest();
    EXPECT_EQ(r.Method, op->Method);
    EXPECT_EQ(r.Target, op->Target);
    if (op->Body) {
      EXPECT_EQ(r.Body, op->Body);
    }
    EXPECT_EQ(!r.Header("KC-API-SIGN").empty(), op->Signed);
  }
  if (!ccxt) GTEST_SKIP() << "npm ccxt is not installed (tests/interop and tests/interop/ccxt2: npm ci)";
}

TEST_F(KucoinREST, EverySpotOperationReachesItsEndpointSignedWhereTheServiceWantsIt) {
  RunOperations(*Fixture, Spot, Futures, std::begin(kSpotOperations), std::end(kSpotOperations));
}

TEST_F(KucoinREST, EveryFuturesOperationReachesItsEndpointSignedWhereTheServiceWantsIt) {
  RunOperations(*Fixture, Spot, Futures, std::begin(kFuturesOperations), std::end(kFuturesOperations));
}

// "DELETE /api/v1/orders/" would cancel every order: an empty identifier, "." and ".."
// are refused before anything is sent.
TEST_F(KucoinREST, IdentifiersThatAreNoPathSegmentAreRefused) {
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE("'" + id + "'");
    EXPECT_THROW(Spot.CancelOrder(id), EvrxRESTValue);
    EXPECT_THROW(Spot.GetAccount(id), EvrxRESTValue);
    EXPECT_THROW(Futures.CancelOrder(id), EvrxRESTValue);
    EXPECT_THROW(Futures.GetOrderInfoContract(id), EvrxRESTValue);
  }
  EXPECT_TRUE(Fixture->Requests(0, 200).empty());
}

TEST_F(KucoinREST, AMarketOrderWithoutSizeSendsAGeneratedOrderIdOnly) {
  EXPECT_NE(Futures.PlaceMarketOrder(kosBuy, "XBTUSDM", 0, "5", ""), "");
  TvrxJSON body;
  body.Read(Fixture->LastRequest().Body);
  std::string_view id;
  ASSERT_TRUE(body.FindText("clientOid", id));
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(body.GetNode("size"), nullptr);
  EXPECT_EQ(body.GetNode("price"), nullptr);
}

TEST_F(KucoinREST, SignedRequestsCarryTheirLinesInOrder) {
  ASSERT_NE(Spot.GetListAccounts(), "");
  const test::TRecordedRequest r = Fixture->LastRequest();
  std::vector<std::string> names;
  for (const auto& [name, value] : r.Headers)
    if (name.rfind("KC-", 0) == 0 || SameText(name, "content-type")) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "KC-API-SIGN", "KC-API-TIMESTAMP", "KC-API-KEY",
                                             "KC-API-PASSPHRASE", "KC-API-KEY-VERSION"}));
  EXPECT_EQ(r.Header("KC-API-TIMESTAMP"), std::to_string(kKucoinClock));
  EXPECT_EQ(r.Header("KC-API-PASSPHRASE"), vrxHMACSHA256Text(test::kKucoinPassphrase, test::kKucoinSecret, true));
}

// The fixture checks each key version's pass phrase as the service does: plain for
// the first version, signed for the later ones; a mismatch is the service's 400004.
TEST_F(KucoinREST, EachKeyVersionSendsThePassPhraseTheServiceChecks) {
  struct Case {
    const char* Version;
    bool Accepted;
  } cases[] = {{"1", true}, {"2", true}, {"3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    Spot.KucoinOptions().ApiVersion = c.Version;
    EXPECT_NE(Spot.GetListAccounts(), "");
    const test::TRecordedRequest r = Fixture->LastRequest();
    EXPECT_EQ(r.Header("KC-API-KEY-VERSION"), c.Version);
    EXPECT_EQ(r.Header("KC-API-PASSPHRASE") == test::kKucoinPassphrase, std::string(c.Version) == "1");
  }
  std::vector<TvrxHTTPAPIError> errors;
  Spot.OnHTTPAPIException = [&](TComponent*, const Exception&) { errors.push_back(Spot.LastError()); };
  struct Refusal {
    std::function<void()> Change;
    const char* Code;
  } refusals[] = {
      {[&] { Spot.KucoinOptions().ApiPassphrase = "wrong"; }, "400004"},
      {[&] { Spot.KucoinOptions().ApiSecret = "wrong"; }, "400004"},  // the pass phrase is signed with it
      {[&] { Spot.KucoinOptions().ApiKey = "other"; }, "400003"},
      {[&] { Spot.Clock = [] { return kKucoinClock + 6000; }; }, "400002"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.Code);
    test::PrepareKucoinClient(*Fixture, Spot);
    Spot.KucoinOptions().ApiVersion = "2";
    r.Change();
    EXPECT_EQ(Spot.GetListAccounts(), "");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().Status, 401);
    EXPECT_NE(errors.back().Body.find(std::string("\"code\": \"") + r.Code + "\""), std::string::npos)
        << errors.back().Body;
  }
}

TEST_F(KucoinREST, RefusalsKeepTheServicesCodeAndRetryAfterAndRaiseWithoutAHandler) {
  Fixture->Answer("GET", "/api/v1/accounts", 429, R"({"code":"429000","msg":"Too Many Requests"})",
                  {{"Retry-After", "3"}}, true);
  try {
    Spot.GetListAccounts();
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 429);
    EXPECT_NE(e.ErrorMessage().find("429000"), std::string::npos);
  }
  EXPECT_EQ(Spot.LastError().RetryAfter, "3");
  // A refused signature, reported to the handler: the call answers "".
  int reported = 0;
  Spot.OnHTTPAPIException = [&](TComponent*, const Exception& E) {
    ++reported;
    EXPECT_EQ(E.Message().find(test::kKucoinSecret), std::string::npos);
  };
  Spot.KucoinOptions().ApiSecret = "wrong";
  Spot.KucoinOptions().ApiVersion = "1";
  EXPECT_EQ(Spot.PlaceLimitOrder(kosBuy, "BTC-USDT", 1, 1, "x"), "");
  EXPECT_EQ(reported, 1);
  EXPECT_NE(Spot.LastError().Body.find("400005"), std::string::npos);
  EXPECT_EQ(Fixture->Requests(2).size(), 2u) << "nothing is sent again by itself";
  // A value the service would not receive as given is refused before anything is sent.
  EXPECT_THROW(Spot.PlaceLimitOrder(kosBuy, "BTC-USDT", 0.123456789, 1, "x"), EvrxRESTValue);
  EXPECT_EQ(Fixture->Requests(0).size(), 2u);
}

// The log options reach the REST base only when their switch changes; the logs
// never show the key, the signature or the pass phrase.
TEST_F(KucoinREST, TheLogFollowsItsSwitchAndHidesTheCredentials) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vrxkucoin" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string first = (dir / "first.log").string(), second = (dir / "second.log").string();
  auto read = [](const std::string& aFile) {
    std::ifstream in(aFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  TvrxHTTPKucoinLog_Options& log = Spot.KucoinOptions().LogOptions;
  log.Enabled = true;
  log.FileName = first;
  ASSERT_NE(Spot.GetListAccounts(), "");
  log.FileName = second;  // the switch stays: not applied
  ASSERT_NE(Spot.GetRecentOrders(), "");
  log.Enabled = false;
  ASSERT_NE(Spot.GetRecentFills(), "");
  log.Enabled = true;
  ASSERT_NE(Spot.GetFullOrderBook("BTC-USDT"), "");
  const std::string log1 = read(first), log2 = read(second);
  EXPECT_NE(log1.find("/api/v1/accounts"), std::string::npos);
  EXPECT_NE(log1.find("/api/v1/limit/orders"), std::string::npos);
  EXPECT_EQ(log1.find("/api/v1/limit/fills"), std::string::npos) << "nothing is logged while the switch is off";
  EXPECT_NE(log2.find("/api/v3/market/orderbook/level2"), std::string::npos);
  const std::string signature = Fixture->LastRequest().Header("KC-API-SIGN");
  const std::string passphrase = Fixture->LastRequest().Header("KC-API-PASSPHRASE");
  for (const std::string& text : {log1, log2}) {
    EXPECT_EQ(text.find(test::kKucoinKey), std::string::npos);
    EXPECT_EQ(text.find(signature), std::string::npos);
    EXPECT_EQ(text.find(passphrase), std::string::npos);
    EXPECT_NE(text.find("KC-API-SIGN: ***"), std::string::npos) << text;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kucoin_rest_test
}  // namespace vrx
