// The FTX REST client: signing (the archived documentation's published examples),
// value and body texts, and every operation against the FTX fixture
// (tests/interop/services/ftx_fixture.py), which checks keys and signatures with its
// own signer as the service did.
#include "apis/rest/ftx/vrxHTTP_API_FTX.h"

#include "core/log/vrxSocket_Classes_Indy.h"
#include "http/vrxHTTP_Client.h"

#include "../../../common/ServiceFixtures.h"
#include "../common/RESTEndpointTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace vrx {
namespace ftxrest_test {
namespace {

using test::TRecordedRequest;
using test::TRestFixture;

// The fixture is started with this key and secret and checks each signed request against them, so
// the client below must be given the same pair or every signed call is refused.
constexpr const char* kKey = "vrx-ftx-key";
constexpr const char* kSecret = "vrx-ftx-secret";
constexpr int64_t kClock = 1700000000123;  // the timestamp keeps the whole seconds
// Traced from kClock: 1700000000123 milliseconds keeps its whole seconds as 1700000000 and is
// written back in milliseconds, giving 1700000000000. This is the value every signed request must
// carry in its timestamp header and sign.
constexpr const char* kTS = "1700000000000";

// The signature takes the timestamp text, the verb, the path with any query, the body text and the
// secret, and returns lowercase hex. The second body has spaces after its colons and commas, so it
// only reproduces if the body bytes are signed exactly as given and never rewritten.
TEST(FTXSigning, TheDocumentationExamplesReproduce) {
  const char* secret = "T4aCqo62EsjCsdXEFNkPNemZ6FCH8tJUtlyqYWI4";
  EXPECT_EQ(vrxFTXSignature("1588591511721", "GET", "/api/markets", "", secret),
            "dbc62ec300b2624c580611858d94f2332ac636bb86eccfa1167a7777c496ee6f");
  EXPECT_EQ(vrxFTXSignature("1588591856950", "POST", "/api/orders",
                            R"({"market": "BTC-PERP", "side": "buy", "price": 8500, "size": 1, "type": "limit", )"
                            R"("reduceOnly": false, "ioc": false, "postOnly": false, "clientId": null})",
                            secret),
            "c4fbabaf178658a59d7bbf57678d44c369382f3da29138f04cd46d3d582ba4ba");
}

// Enumerations become the service's lowercase texts, and a None side becomes the empty string.
TEST(FTXValues, EnumerationTextsAndNumbers) {
  EXPECT_EQ(vrxFTXOrderSideToString(ftosNone), "");
  EXPECT_EQ(vrxFTXOrderSideToString(ftosSell), "sell");
  EXPECT_EQ(vrxFTXOrderTypeToString(ftotLimit), "limit");
  EXPECT_EQ(vrxFTXTriggerOrderTypeToString(fttotTrailing_Stop), "trailing_stop");
  EXPECT_EQ(vrxFTXTriggerOrderTypeToString(fttotTake_Profit), "take_profit");
  EXPECT_EQ(vrxFTXResolutionToString(ftxr15), "15");
  EXPECT_EQ(vrxFTXResolutionToString(ftxr86400), "86400");
  // A resolution cast from a number that is no enumerator gives the empty text rather than
  // throwing.
  EXPECT_EQ(vrxFTXResolutionToString(TvrxHTTPFTXResolution(99)), "");
  // Query values are written with ten fixed decimals, so 0.5 pads to 0.5000000000 and the binary
  // noise of 0.1 + 0.2 rounds away to 0.3000000000.
  EXPECT_EQ(vrxFTXFloatText(0.5), "0.5000000000");
  EXPECT_EQ(vrxFTXFloatText(0.1 + 0.2), "0.3000000000");
  // An order is never sent for another size than the caller's.
  EXPECT_THROW(vrxFTXFloatText(1e-11), EvrxRESTValue);
  EXPECT_THROW(vrxFTXFloatText(NAN), EvrxRESTValue);
  // Body members are JSON numbers of the caller's digits, refused alike.
  EXPECT_EQ(vrxFTXNumberText(0.5), "0.5");
  EXPECT_EQ(vrxFTXNumberText(0.1 + 0.2), "0.3");
  // A whole amount such as 30000 is written without a decimal point or an exponent.
  EXPECT_EQ(vrxFTXNumberText(30000), "30000");
  EXPECT_EQ(vrxFTXNumberText(-0.25), "-0.25");
  // 1e-11 lies below the tenth decimal and would go out as zero, so the JSON form refuses it just
  // as the query form does.
  EXPECT_THROW(vrxFTXNumberText(1e-11), EvrxRESTValue);
  EXPECT_THROW(vrxFTXNumberText(NAN), EvrxRESTValue);
}

// The members come out in a fixed order: market, side, type, size, then price, then the flags,
// then clientId. Only true flags are written. clientId is null when empty and a quoted, escaped
// string otherwise.
TEST(FTXValues, OrderRecordsWriteTheirMembersInOrder) {
  TvrxHTTPFTXOrder limit;
  limit.Market = "BTC/USD";
  limit.Side = ftosBuy;
  limit._Type = ftotLimit;
  limit.Size = 1.5;
  limit.Price = 20000;
  limit.IOC = true;
  // The JSON writer escapes "/" in the market name as "\/". The signature covers that text, so the
  // expected body must keep the escape.
  EXPECT_EQ(limit.GetJSON(), R"({"market":"BTC\/USD","side":"buy","type":"limit","size":1.5,)"
                             R"("price":20000,"ioc":true,"clientId":null})");
  TvrxHTTPFTXOrder market;
  market.Market = "BTC-PERP";
  market.Side = ftosSell;
  market._Type = ftotMarket;
  // A market order writes "price":null, but the default record below, whose type is empty, writes
  // no price member at all.
  market.Size = 2;
  market.ReduceOnly = true;
  market.PostOnly = true;
  market.ClientId = R"(my "id")";
  EXPECT_EQ(market.GetJSON(), R"({"market":"BTC-PERP","side":"sell","type":"market","size":2,)"
                              R"("price":null,"reduceOnly":true,"postOnly":true,"clientId":"my \"id\""})");
  TvrxHTTPFTXOrder none;
  EXPECT_EQ(none.GetJSON(), R"({"market":"","side":"","type":"","size":0,"clientId":null})");

  // Trigger records write market, side, type and size, then retryUntilFilled only when true, then
  // the trigger price. orderPrice follows the trigger price only once it is set.
  TvrxHTTPFTXTriggerOrder stop;  // a stop by default
  stop.Market = "ETH-PERP";
  stop.Side = ftosSell;
  stop.Size = 3;
  stop.TriggerPrice = 1500;
  stop.RetryUntilFilled = true;
  EXPECT_EQ(stop.GetJSON(), R"({"market":"ETH-PERP","side":"sell","type":"stop","size":3,)"
                            R"("retryUntilFilled":true,"triggerPrice":1500})");
  stop.OrderPrice = 1490;
  EXPECT_NE(stop.GetJSON().find(R"("orderPrice":1490})"), std::string::npos);
  // A trailing stop writes its trailValue, which may be negative, and drops the trigger price set
  // on the next lines.
  TvrxHTTPFTXTriggerOrder trailing;
  trailing._Type = fttotTrailing_Stop;
  trailing.Market = "ETH-PERP";
  trailing.Side = ftosBuy;
  trailing.Size = 1;
  trailing.TrailValue = -0.25;
  trailing.TriggerPrice = 7;  // not a member of a trailing stop
  EXPECT_EQ(trailing.GetJSON(), R"({"market":"ETH-PERP","side":"buy","type":"trailing_stop","size":1,)"
                                R"("trailValue":-0.25})");
}

// One fixture process serves the whole suite. It is started once with the key and secret and
// deleted after the last test. SetUp resets it so each test begins from the same state.
class FTXREST : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Fixture = new TRestFixture(true, "interop/services/ftx_fixture.py",
                               std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }

  static std::unique_ptr<TvrxHTTP_API_FTX_Rest> Client() {
    auto rest = std::make_unique<TvrxHTTP_API_FTX_Rest>(nullptr);
    TvrxHTTPFTX_Options& o = rest->FTXOptions();
    o.ApiKey = kKey;
    o.ApiSecret = kSecret;
    o.Endpoints.Global = Fixture->URL("");
    o.Endpoints.US = Fixture->URL("", "127.0.0.1");
    // The fixture serves TLS under its own CA, so the client must trust that file or each request
    // fails before it is sent.
    rest->TLSOptions().RootCertFile = Fixture->CAFile();
    rest->Clock = [] { return kClock; };
    return rest;
  }
  static TRecordedRequest Last() { return Fixture->LastRequest(); }

  static TRestFixture* Fixture;
};
// The suite's fixture pointer stays null outside SetUpTestSuite and TearDownTestSuite.
TRestFixture* FTXREST::Fixture = nullptr;

// Each accepted answer from the fixture contains this member, written with a space after the
// colon.
constexpr const char* kOK = R"("success": true)";

// Target is the path with its query, exactly as sent and signed. A null Body marks a public
// request, which carries no key and no content type. An empty Body marks a signed request with
// nothing in it.
struct TCase {
  std::function<std::string(TvrxHTTP_API_FTX_Rest&)> Call;
  const char* Method;
  const char* Target;
  const char* Body;
};

// Every operation: the request as sent; the fixture refuses a signed request whose
// signature does not cover exactly these bytes, and a public one carries no key. Each
// verb and path is one that ccxt listed for FTX (its last release with FTX, in
// tests/interop/ccxt2; a market name keeps its "/").
TEST_F(FTXREST, EveryOperationSendsItsDocumentedRequest) {
  // FTX is only in the older ccxt tree, ccxt2. Its market names such as BTC/USD keep their slash
  // inside a path value, so the table must allow "/" in values.
  const bool ccxtInstalled = test::CcxtInstalled("ccxt2");
  test::TEndpointTable ccxt;
  ccxt.SlashInValues = true;
  if (ccxtInstalled) ccxt.AddCcxt("ccxt2", "ftx");
  auto rest = Client();
  // The order records go out as they write themselves.
  static TvrxHTTPFTXOrder order;
  order.Market = "BTC-PERP";
  order.Side = ftosBuy;
  order._Type = ftotLimit;
  order.Size = 1;
  order.Price = 30000;
  static TvrxHTTPFTXTriggerOrder trigger;
  trigger.Market = "BTC-PERP";
  trigger.Side = ftosSell;
  trigger.Size = 1;
  trigger.TriggerPrice = 29000;
  // The bodies are taken before the calls and kept alive in these strings, because the cases hold
  // only their c_str pointers.
  const std::string orderBody = order.GetJSON(), triggerBody = trigger.GetJSON();
  // Zero numbers and empty texts drop their optional members. An id above 2^53, 9007199254740993,
  // must appear digit for digit in its path. The withdrawal fee query writes its size with ten
  // decimals, while bodies write JSON numbers.
  const TCase cases[] = {
      {[](auto& r) { return r.PlaceOrder(order); }, "POST", "/api/orders", orderBody.c_str()},
      {[](auto& r) { return r.PlaceTriggerOrder(trigger); }, "POST", "/api/conditional_orders", triggerBody.c_str()},
      // Orders and fills
      {[](auto& r) { return r.GetOpenOrders("BTC/USD"); }, "GET", "/api/orders?market=BTC%2FUSD", ""},
      {[](auto& r) { return r.GetOrderHistory("", 100, 0, 0); }, "GET", "/api/orders/history?market=", ""},
      {[](auto& r) { return r.GetOrderHistory("X", 0, 5, 6); }, "GET",
       "/api/orders/history?market=X&limit=0&start_time=5&end_time=6", ""},
      {[](auto& r) { return r.GetOpenTriggerOrders("X", fttotNone); }, "GET", "/api/conditional_orders?market=X",
       ""},
      {[](auto& r) { return r.GetOpenTriggerOrders("X", fttotTake_Profit); }, "GET",
       "/api/conditional_orders?market=X&type=take_profit", ""},
      {[](auto& r) { return r.GetTriggerOrderTriggers(9007199254740993); }, "GET",
       "/api/conditional_orders/9007199254740993/triggers", ""},
      {[](auto& r) { return r.GetTriggerOrderHistory("", 0, 0, ftosNone, fttotNone, ftotNone, 100); }, "GET",
       "/api/conditional_orders/history", ""},
      {[](auto& r) { return r.GetTriggerOrderHistory("X", 1, 2, ftosBuy, fttotStop, ftotLimit, 10); }, "GET",
       "/api/conditional_orders/history?market=X&start_time=1&end_time=2&side=buy&type=stop&orderType=limit&limit=10",
       ""},
      {[](auto& r) { return r.PlaceMarketOrder("BTC-PERP", ftosBuy, 0.01); }, "POST", "/api/orders",
       R"({"market":"BTC-PERP","side":"buy","type":"market","size":0.01,"price":null,"clientId":null})"},
      {[](auto& r) { return r.PlaceLimitOrder("BTC-PERP", ftosSell, 1, 30000.5, "c1"); }, "POST", "/api/orders",
       R"({"market":"BTC-PERP","side":"sell","type":"limit","size":1,"price":30000.5,)"
       R"("clientId":"c1"})"},
      {[](auto& r) { return r.PlaceTriggerStopOrder("X", ftosSell, 1, 10, 0); }, "POST", "/api/conditional_orders",
       R"({"market":"X","side":"sell","type":"stop","size":1,"triggerPrice":10})"},
      {[](auto& r) { return r.PlaceTriggerTakeProfitOrder("X", ftosSell, 1, 10, 9); }, "POST",
       "/api/conditional_orders",
       R"({"market":"X","side":"sell","type":"take_profit","size":1,"triggerPrice":10,"orderPrice":9})"},
      {[](auto& r) { return r.PlaceTriggerTrailingStopOrder("X", ftosBuy, 1, 2); }, "POST",
       "/api/conditional_orders",
       R"({"market":"X","side":"buy","type":"trailing_stop","size":1,"trailValue":2})"},
      {[](auto& r) { return r.ModifyOrder(42, 0, 0); }, "POST", "/api/orders/42/modify", "{}"},
      {[](auto& r) { return r.ModifyOrder(42, 1.5, 2, "n"); }, "POST", "/api/orders/42/modify",
       R"({"price":1.5,"size":2,"clientId":"n"})"},
      {[](auto& r) { return r.ModifyOrderByClientId("my id", 0, 3); }, "POST",
       "/api/orders/by_client_id/my%20id/modify", R"({"size":3})"},
      {[](auto& r) { return r.ModifyTriggerOrder_StopLoss(7, 1, 2, 3); }, "POST", "/api/conditional_orders/7/modify",
       R"({"size":1,"triggerPrice":2,"orderPrice":3})"},
      {[](auto& r) { return r.ModifyTriggerOrder_TakeProfit(7, 1, 2, 0); }, "POST",
       "/api/conditional_orders/7/modify",
       R"({"size":1,"triggerPrice":2})"},
      {[](auto& r) { return r.ModifyTriggerOrder_TrailingStop(7, 1, -2); }, "POST",
       "/api/conditional_orders/7/modify", R"({"size":1,"trailValue":-2})"},
      {[](auto& r) { return r.GetOrderStatus(5); }, "GET", "/api/orders/5", ""},
      {[](auto& r) { return r.GetOrderStatusByClientId("a?b"); }, "GET", "/api/orders/by_client_id/a%3Fb", ""},
      {[](auto& r) { return r.CancelOrder(5); }, "DELETE", "/api/orders/5", ""},
      {[](auto& r) { return r.CancelOrderByClientId("c1", "unused"); }, "DELETE", "/api/orders/by_client_id/c1", ""},
      {[](auto& r) { return r.CancelOpenTriggerOrder(6); }, "DELETE", "/api/conditional_orders/6", ""},
      {[](auto& r) { return r.CancelAllOrders("", false, false); }, "DELETE", "/api/orders", ""},
      {[](auto& r) { return r.CancelAllOrders("BTC-PERP", true, true); }, "DELETE", "/api/orders",
       R"({"market":"BTC-PERP","conditionalOrdersOnly":true,"limitOrdersOnly":true})"},
      {[](auto& r) { return r.GetFills("", 20, 0, 0, false, ""); }, "GET", "/api/fills", ""},
      {[](auto& r) { return r.GetFills("X", 0, 1, 2, true, "99"); }, "GET",
       "/api/fills?market=X&limit=0&start_time=1&end_time=2&order=asc&orderId=99", ""},
      // Markets and futures
      {[](auto& r) { return r.GetMarkets(); }, "GET", "/api/markets", nullptr},
      {[](auto& r) { return r.GetMarket("BTC/USD"); }, "GET", "/api/markets/BTC/USD", nullptr},
      {[](auto& r) { return r.GetOrderbook("BTC-PERP", 20); }, "GET", "/api/markets/BTC-PERP/orderbook?depth=20",
       nullptr},
      {[](auto& r) { return r.GetTrades("BTC-PERP", 20, 0, 0); }, "GET", "/api/markets/BTC-PERP/trades?limit=20",
       nullptr},
      {[](auto& r) { return r.GetTrades("BTC-PERP", 5, 1, 2); }, "GET",
       "/api/markets/BTC-PERP/trades?limit=5&start_time=1&end_time=2", nullptr},
      {[](auto& r) { return r.GetHistoricalPrices("BTC/USD", ftxr3600, 10); }, "GET",
       "/api/markets/BTC/USD/candles?limit=10&resolution=3600", nullptr},
      {[](auto& r) { return r.GetFutures(); }, "GET", "/api/futures", nullptr},
      {[](auto& r) { return r.GetFuture("BTC-0628"); }, "GET", "/api/futures/BTC-0628", nullptr},
      {[](auto& r) { return r.GetFutureStats("BTC-PERP"); }, "GET", "/api/futures/BTC-PERP/stats", nullptr},
      {[](auto& r) { return r.GetFundingRates("", 0, 0); }, "GET", "/api/funding_rates", nullptr},
      {[](auto& r) { return r.GetFundingRates("BTC-PERP", 3, 0); }, "GET",
       "/api/funding_rates?future=BTC-PERP&start_time=3", nullptr},
      {[](auto& r) { return r.GetIndexWeights("ALT"); }, "GET", "/api/indexes/ALT/weights", nullptr},
      {[](auto& r) { return r.GetExpiredFutures(); }, "GET", "/api/expired_futures", nullptr},
      {[](auto& r) { return r.GetHistoricalIndex("ALT", ftxr15, 1, 0, 9); }, "GET",
       "/api/indexes/ALT/candles?limit=1&resolution=15&end_time=9", nullptr},
      // Account and subaccounts
      {[](auto& r) { return r.GetAccount(); }, "GET", "/api/account", ""},
      {[](auto& r) { return r.GetPositions(); }, "GET", "/api/positions", ""},
      {[](auto& r) { return r.ChangeAccountLeverage(10); }, "POST", "/api/account/leverage", R"({"leverage":10})"},
      {[](auto& r) { return r.GetAllSubaccounts(); }, "GET", "/api/subaccounts", ""},
      {[](auto& r) { return r.CreateSubaccount(R"(a"b\c)"); }, "POST", "/api/subaccounts",
       R"({"nickname":"a\"b\\c"})"},
      {[](auto& r) { return r.ChangeSubaccountName("old", "new"); }, "POST", "/api/subaccounts/update_name",
       R"({"nickname":"old","newNickname":"new"})"},
      {[](auto& r) { return r.DeleteSubaccount("sub1"); }, "DELETE", "/api/subaccounts", R"({"nickname":"sub1"})"},
      {[](auto& r) { return r.GetSubaccountBalances("my sub"); }, "GET", "/api/subaccounts/my%20sub/balances", ""},
      {[](auto& r) { return r.TransferBetweenSubaccounts("USD", 1.25, "main", "sub1"); }, "POST",
       "/api/subaccounts/transfer",
       R"({"coin":"USD","size":1.25,"source":"main","destination":"sub1"})"},
      // Wallet
      {[](auto& r) { return r.GetCoins(); }, "GET", "/api/wallet/coins", nullptr},
      {[](auto& r) { return r.GetBalances(); }, "GET", "/api/wallet/balances", ""},
      {[](auto& r) { return r.GetBalancesAllAccounts(); }, "GET", "/api/wallet/all_balances", ""},
      {[](auto& r) { return r.GetDepositAddress("USDT", "trx"); }, "GET",
       "/api/wallet/deposit_address/USDT?method=trx", ""},
      {[](auto& r) { return r.GetDepositHistory(0, 0); }, "GET", "/api/wallet/deposits", ""},
      {[](auto& r) { return r.GetWithdrawalHistory(1, 2); }, "GET", "/api/wallet/withdrawals?start_time=1&end_time=2",
       ""},
      {[](auto& r) { return r.RequestWithdrawal("BTC", 0.5, "addr", "", "", ""); }, "POST", "/api/wallet/withdrawals",
       R"({"coin":"BTC","size":0.5,"address":"addr","tag":null,"password":null,"code":null})"},
      {[](auto& r) { return r.RequestWithdrawal("XRP", 1, "addr", "t1", "pw", "123456"); }, "POST",
       "/api/wallet/withdrawals",
       R"({"coin":"XRP","size":1,"address":"addr","tag":"t1","password":"pw","code":"123456"})"},
      {[](auto& r) { return r.GetAirDrops(0, 4); }, "GET", "/api/wallet/airdrops?end_time=4", ""},
      {[](auto& r) { return r.GetWithdrawalFees("BTC", 2, "addr", ""); }, "GET",
       "/api/wallet/withdrawal_fee?coin=BTC&size=2.0000000000&address=addr", ""},
      {[](auto& r) { return r.GetWithdrawalFees("XRP", 1, "addr", "t 1"); }, "GET",
       "/api/wallet/withdrawal_fee?coin=XRP&size=1.0000000000&address=addr&tag=t%201", ""},
      {[](auto& r) { return r.GetSavedAddresses(""); }, "GET", "/api/wallet/saved_addresses", ""},
      {[](auto& r) { return r.GetSavedAddresses("ETH"); }, "GET", "/api/wallet/saved_addresses?coin=ETH", ""},
      {[](auto& r) { return r.CreateSavedAddresses("ETH", "0x1", "cold", true, ""); }, "POST",
       "/api/wallet/saved_addresses",
       R"({"coin":"ETH","address":"0x1","addressName":"cold","isPrimetrust":true,"tag":null})"},
      {[](auto& r) { return r.DeleteSavedAddresses(77); }, "DELETE", "/api/wallet/saved_addresses/77", ""},
  };
  // Each case runs in turn against one client. The fixture is cleared after each one, so Last()
  // always returns the request of the current case.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    // Only the path is looked up in the ccxt table: "/api/orders?market=BTC%2FUSD" becomes
    // "/api/orders".
    const std::string path = std::string(c.Target).substr(0, std::string(c.Target).find('?'));
    if (ccxtInstalled) {
      EXPECT_NE(ccxt.Find(c.Method, path), nullptr) << c.Method << " " << path;
    }
    // The answer must be the fixture's success answer. The fixture refuses a wrong verb, an
    // unknown path or a bad signature, so a failure here points at the request itself.
    EXPECT_NE(c.Call(*rest).find(kOK), std::string::npos);
    const TRecordedRequest r = Last();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Target, c.Target);
    // Public calls must send no key header and no content type.
    if (c.Body == nullptr) {
      EXPECT_EQ(r.Header("FTX-KEY"), "") << "public requests carry no key";
      EXPECT_EQ(r.Header("content-type"), "");
    } else {
      EXPECT_EQ(r.Body, c.Body);
      EXPECT_EQ(r.Header("FTX-KEY"), kKey);
      EXPECT_EQ(r.Header("FTX-TS"), kTS);
      // The expected signature is recomputed over the full target, query included, and over the
      // exact body. Any change in member order or number text breaks the match.
      EXPECT_EQ(r.Header("FTX-SIGN"), vrxFTXSignature(kTS, c.Method, c.Target, c.Body, kSecret));
      EXPECT_EQ(r.Header("content-type"), "application/json");
      EXPECT_EQ(r.Header("FTX-SUBACCOUNT"), "");
    }
    Fixture->Clear();
  }
  // The skip comes after the loop, so the request checks still run and count when ccxt2 is
  // missing, and the report still shows that the table was not compared.
  if (!ccxtInstalled) GTEST_SKIP() << "npm ccxt 2 is not installed (tests/interop/ccxt2: npm ci)";
}

// Only market names keep "/" (they are paths of the service); no name may be empty or
// hold an empty, "." or ".." segment, which would reach another resource.
TEST_F(FTXREST, NamesInPathsStayInTheirSegments) {
  auto rest = Client();
  // An empty, "." or ".." name is refused for every kind of name placed in a path, so none of
  // these calls can reach another resource.
  for (const std::string bad : {"", ".", ".."}) {
    SCOPED_TRACE("'" + bad + "'");
    EXPECT_THROW(rest->CancelOrderByClientId(bad, ""), EvrxRESTValue);
    EXPECT_THROW(rest->GetOrderStatusByClientId(bad), EvrxRESTValue);
    EXPECT_THROW(rest->GetDepositAddress(bad, ""), EvrxRESTValue);
    EXPECT_THROW(rest->GetSubaccountBalances(bad), EvrxRESTValue);
    EXPECT_THROW(rest->GetFuture(bad), EvrxRESTValue);
    EXPECT_THROW(rest->GetMarket(bad), EvrxRESTValue);
  }
  // Market names may keep "/", but every segment must still be non-empty and not a dot segment.
  // Historical prices apply the same check as GetMarket.
  for (const std::string market : {"BTC/..", "../x", "BTC//USD", "BTC/", "/USD", "BTC/./USD"}) {
    EXPECT_THROW(rest->GetMarket(market), EvrxRESTValue) << market;
    EXPECT_THROW(rest->GetHistoricalPrices(market, ftxr3600, 10), EvrxRESTValue) << market;
  }
  // The fixture recorded no request, so every refusal above happened before anything was sent.
  EXPECT_TRUE(Fixture->Requests(0, 200).empty());
  // Other names are one segment: their "/" is encoded.
  rest->GetDepositAddress("../../x", "");
  // A name other than a market is a single segment: its slashes become %2F, so the dots inside it
  // cannot climb the path.
  EXPECT_EQ(Last().Path, "/api/wallet/deposit_address/..%2F..%2Fx");
  rest->GetIndexWeights("A/B");
  EXPECT_EQ(Last().Path, "/api/indexes/A%2FB/weights");
}

TEST_F(FTXREST, TheUSServiceAndSubaccountsHaveTheirOwnLines) {
  auto rest = Client();
  // The subaccount name is sent percent-encoded in its header, so "my/sub one" goes out as
  // my%2Fsub%20one. The fixture echoes it back decoded in its answer.
  rest->FTXOptions().SubAccount = "my/sub one";
  EXPECT_NE(rest->GetBalances().find(R"("subaccount": "my/sub one")"), std::string::npos);
  TRecordedRequest r = Last();
  EXPECT_EQ(r.Header("FTX-SUBACCOUNT"), "my%2Fsub%20one");
  const size_t key = r.Head.find("FTX-KEY:"), ts = r.Head.find("FTX-TS:"), sign = r.Head.find("FTX-SIGN:"),
               sub = r.Head.find("FTX-SUBACCOUNT:");
  // Beyond their order, the headers must go key, timestamp, signature, then subaccount. The last
  // test rules out npos, which would otherwise compare greater than all the others.
  EXPECT_TRUE(key < ts && ts < sign && sign < sub && sub != std::string::npos) << r.Head;

  // With FtxUS set, the client switches both its endpoint and the prefix of every credential
  // header to FTXUS-.
  rest->FTXOptions().FtxUS = true;
  EXPECT_NE(rest->GetBalances().find(kOK), std::string::npos);
  r = Last();
  EXPECT_NE(r.Head.find("Host: 127.0.0.1:"), std::string::npos) << "the US endpoint: " << r.Head;
  EXPECT_EQ(r.Header("FTXUS-KEY"), kKey);
  EXPECT_EQ(r.Header("FTXUS-TS"), kTS);
  EXPECT_EQ(r.Header("FTXUS-SUBACCOUNT"), "my%2Fsub%20one");
  EXPECT_EQ(r.Header("FTX-KEY"), "");
  // No header line in the head may start with FTX-, so none of the global service's names is left
  // next to the US ones.
  EXPECT_EQ(r.Head.find("\nFTX-"), std::string::npos);

  // Options copy as a whole, the endpoints with them.
  TvrxHTTPFTX_Options copy;
  // Assign copies every option, the endpoints included, so a copied set still reaches the same
  // services.
  copy.Assign(rest->FTXOptions());
  EXPECT_TRUE(copy.FtxUS);
  EXPECT_EQ(copy.SubAccount, "my/sub one");
  EXPECT_EQ(copy.Endpoints.US, rest->FTXOptions().Endpoints.US);
  EXPECT_EQ(TvrxHTTPFTX_Options().Endpoints.Global, "https://ftx.com");
}

TEST_F(FTXREST, RefusalsAndErrorStatusesReachTheHandler) {
  auto rest = Client();
  // With a wrong secret the fixture answers 401. When no handler is set, the error is thrown to
  // the caller.
  rest->FTXOptions().ApiSecret = "wrong";
  EXPECT_THROW(rest->GetAccount(), EIdHTTPProtocolException);
  int handled = 0;
  // Once a handler is set, the failure is passed to it once and the call returns an empty string.
  // LastError still keeps the status and the body of the answer.
  rest->OnHTTPAPIException = [&](TComponent*, const Exception&) { ++handled; };
  EXPECT_EQ(rest->GetPositions(), "");
  EXPECT_EQ(handled, 1);
  TvrxHTTPAPIError e = rest->LastError();
  EXPECT_EQ(e.Status, 401);
  EXPECT_NE(e.Body.find("Invalid signature"), std::string::npos);
  // The error text must not contain the signature the client computed, even though that signature
  // was made with the wrong secret.
  EXPECT_EQ(e.Message.find(vrxFTXSignature(kTS, "GET", "/api/positions", "", "wrong")), std::string::npos);

  rest->FTXOptions().ApiSecret = kSecret;
  // The fixture is told to answer this one call with 429 and a Retry-After header. LastError hands
  // that header's text back unchanged.
  Fixture->Answer("GET", "/api/markets", 429, R"({"success":false,"error":"Do not send more than 30 requests"})",
                  {{"Retry-After", "2"}});
  EXPECT_EQ(rest->GetMarkets(), "");
  e = rest->LastError();
  EXPECT_EQ(e.Status, 429);
  EXPECT_EQ(e.RetryAfter, "2");
  // A size the ten decimals would change is refused before anything is sent.
  Fixture->Clear();
  // 1e-12 would not survive the ten decimals, so the order is refused before any byte is sent, and
  // the fixture records nothing.
  EXPECT_THROW(rest->PlaceMarketOrder("X", ftosBuy, 1e-12), EvrxRESTValue);
  EXPECT_TRUE(Fixture->Requests(0, 0).empty());

  // The credential lines of both services never reach a log or an error text.
  const std::string redacted = vrxRedactLogSecrets(
      "FTX-KEY: k1\r\nFTX-SIGN: s1\r\nFTXUS-KEY: k2\r\nFTXUS-SIGN: s2\r\nFTX-TS: 1700000000000\r\n");
  // Redaction removes the values of the key and signature lines of both services but keeps the
  // timestamp, which holds no secret.
  for (const char* secret : {"k1", "s1", "k2", "s2"}) EXPECT_EQ(redacted.find(secret), std::string::npos) << redacted;
  EXPECT_NE(redacted.find("1700000000000"), std::string::npos) << redacted;
}

}  // namespace
}  // namespace ftxrest_test
}  // namespace vrx
