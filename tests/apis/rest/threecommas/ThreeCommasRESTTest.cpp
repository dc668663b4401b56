// The 3Commas REST client: the documentation's published signatures reproduced, the
// smart-trade record's bodies, every operation against the 3Commas fixture (which
// checks the key and the documented signature with Python's hmac), a refused
// signature, and what the logs hide.
#include "ThreeCommasTestSupport.h"
#include "../common/RESTEndpointTable.h"

#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vrx {
namespace three_commas_rest_test {
namespace {

using test::TThreeCommasFixture;

// The examples of the service's "Signing a Request Using HMAC SHA256" page: the
// same request as a query string, as a form body and as raw JSON.
TEST(ThreeCommasSigning, ThePublishedExamplesAreReproduced) {
  const char* secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  struct Case {
    const char* Target;
    const char* Body;
    const char* Signature;
  } cases[] = {
      {"/public/api/ver1/users/change_mode?mode=paper", "",
       "bca8d8c10acfbe8e76c5335d3efbe0a550487170a8bb7aaea0a13efabab55316"},
      {"/public/api/ver1/users/change_mode", "mode=paper",
       "bca8d8c10acfbe8e76c5335d3efbe0a550487170a8bb7aaea0a13efabab55316"},
      {"/public/api/ver1/users/change_mode", R"({"mode": "paper"})",
       "0475b407ba6f2388d213134e478b330f74073388a232737837f79018694ae373"},
  };
  for (const Case& c : cases) EXPECT_EQ(vrxThreeCommasSignature(secret, c.Target, c.Body), c.Signature) << c.Target;
}

TEST(ThreeCommasOrders, TheSmartTradeIsWrittenAsTheServiceReadsIt) {
  struct Case {
    const char* Name;
    std::function<void(TvrxHTTPThreeCommasOrder&)> Fill;
    const char* Expected;
  } cases[] = {
      {"market order",
       [](TvrxHTTPThreeCommasOrder& o) {
         o.Instant = true;
         o.Position()._Type = os3cBuy;
         o.Position().Units = 0.5;
         o.Position().OrderType = ot3cMarket;
       },
       R"({"account_id":1,"pair":"USDT_BTC","instant":"true","position":{"type":"buy","units":{"value":"0.5000000000"},)"
       R"("order_type":"market"}})"},
      {"limit order without a price",
       [](TvrxHTTPThreeCommasOrder& o) {
         o.Position()._Type = os3cSell;
         o.Position().OrderType = ot3cLimit;
       },
       R"({"account_id":1,"pair":"USDT_BTC","instant":"false","position":{"type":"sell","units":)"
       R"({"value":"0.0000000000"},"order_type":"limit"}})"},
      {"leverage and a conditional order with trailing",
       [](TvrxHTTPThreeCommasOrder& o) {
         o.Leverage().Enabled = true;
         o.Leverage()._Type = lt3cCustom;
         o.Leverage().Value = 3;
         o.Position()._Type = os3cBuy;
         o.Position().Units = 2;
         o.Position().Price().Value = 30000.25;
         o.Position().OrderType = ot3cConditional;
         o.Position().Conditional().Price().Value = 12345678.12345678;  // more than 15 digits
         o.Position().Conditional().Price()._Type = pt3cBid;
         o.Position().Conditional().OrderType = ot3cLimit;
         o.Position().Conditional().Trailing().Enabled = true;
         o.Position().Conditional().Trailing().Percent = 1.5;
       },
       R"({"account_id":1,"pair":"USDT_BTC","instant":"false","leverage":{"enabled":"true","type":"custom","value":3},)"
       R"("position":{"type":"buy","units":{"value":"2.0000000000"},"price":{"value":"30000.2500000000"},)"
       R"("order_type":"conditional","conditional":{"price":{"value":12345678.12345678,"type":"bid"},"order_type":"limit",)"
       R"("trailing":{"enabled":"true","percent":"1.5000000000"}}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxHTTPThreeCommasOrder order;
    order.AccountId = 1;
    order.Pair = "USDT_BTC";
    c.Fill(order);
    EXPECT_EQ(order.GetJSON(), c.Expected);
  }
  TvrxHTTPThreeCommasOrder refused;
  refused.Position().Units = 1e-11;  // ten decimals would send nothing
  EXPECT_THROW(refused.GetJSON(), EvrxRESTValue);
  // NaN is no "no price", and no price is below 0.
  for (double price : {double(NAN), -30000.0}) {
    TvrxHTTPThreeCommasOrder wrong;
    wrong.Position().Units = 1;
    wrong.Position().Price().Value = price;
    EXPECT_THROW(wrong.GetJSON(), EvrxRESTValue) << price;
  }
  TvrxHTTPThreeCommasOrder noisy;
  noisy.Position().Units = 123456789.1;
  EXPECT_NE(noisy.GetJSON().find(R"("units":{"value":"123456789.1000000000"})"), std::string::npos)
      << noisy.GetJSON();
  TvrxHTTPThreeCommasOrder quoted;
  quoted.Pair = R"({"x":1})";
  TvrxJSON read;
  read.Read(quoted.GetJSON());
  std::string_view pair;
  TvrxJSONtype type;
  ASSERT_TRUE(read.FindText("pair", pair, &type));
  EXPECT_EQ(type, vrxJSONString);
}

class ThreeCommasREST : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TThreeCommasFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override {
    Fixture->Reset();
    test::PrepareThreeCommasClient(*Fixture, Rest);
  }
  static TThreeCommasFixture* Fixture;
  TvrxHTTP_API_3Commas_Rest Rest{nullptr};
};
TThreeCommasFixture* ThreeCommasREST::Fixture = nullptr;

// The verbs and paths of the service's documentation (ccxt has no 3Commas client):
// github.com/3commas-io/3commas-official-api-docs, README.md ("General API Information":
// ping, time), accounts_api.md and smart_trades_v2_api.md. The client's paths go under
// "/public/api".
const std::vector<test::TDocumentedEndpoint> kDocumented = {
    {"GET", "/public/api/ver1/ping", "README.md, Test connectivity to the Rest API"},
    {"GET", "/public/api/ver1/time", "README.md, Test connectivity ... and get the current server time"},
    {"GET", "/public/api/ver1/accounts", "accounts_api.md, User connected exchanges list"},
    {"GET", "/public/api/ver1/accounts/market_list", "accounts_api.md, Supported markets list"},
    {"GET", "/public/api/ver1/accounts/market_pairs", "accounts_api.md, All market pairs"},
    {"GET", "/public/api/ver1/accounts/currency_rates_with_leverage_data",
     "accounts_api.md, Currency rates and limits with leverage data"},
    {"GET", "/public/api/ver1/accounts/currency_rates", "accounts_api.md, Currency rates and limits"},
    {"POST", "/public/api/ver1/accounts/{account_id}/load_balances", "accounts_api.md, Load balances"},
    {"POST", "/public/api/ver1/accounts/{account_id}/account_table_data",
     "accounts_api.md, Information about all user balances on specified exchange"},
    {"GET", "/public/api/ver1/accounts/{account_id}/leverage_data",
     "accounts_api.md, Information about account leverage"},
    {"GET", "/public/api/ver1/accounts/{account_id}", "accounts_api.md, Single Account Info"},
    {"GET", "/public/api/v2/smart_trades", "smart_trades_v2_api.md, Get smart trade history"},
    {"POST", "/public/api/v2/smart_trades", "smart_trades_v2_api.md, Create smart trade v2"},
    {"GET", "/public/api/v2/smart_trades/{id}", "smart_trades_v2_api.md, Get smart trade v2 by id"},
    {"DELETE", "/public/api/v2/smart_trades/{id}", "smart_trades_v2_api.md, Cancel smart trade v2"},
    {"POST", "/public/api/v2/smart_trades/{id}/close_by_market", "smart_trades_v2_api.md, Close by market"},
};

TEST_F(ThreeCommasREST, EveryOperationReachesItsEndpointSignedWhereTheServiceWantsIt) {
  using R = TvrxHTTP_API_3Commas_Rest;
  test::TEndpointTable documented;
  documented.AddDocumented(kDocumented);
  static TvrxHTTPThreeCommasOrder order;
  order.AccountId = 1;
  order.Pair = "USDT_BTC";
  order.Position()._Type = os3cBuy;
  order.Position().Units = 2;
  order.Position().OrderType = ot3cMarket;
  const std::string orderBody = order.GetJSON();
  struct Case {
    const char* Name;
    std::function<std::string(R&)> Call;
    const char* Method;
    const char* Target;
    const char* Body;
    bool Signed;
  } cases[] = {
      {"ping", [](R& r) { return r.GetPing(); }, "GET", "/public/api/ver1/ping", "", false},
      {"time", [](R& r) { return r.GetServerTime(); }, "GET", "/public/api/ver1/time", "", false},
      {"accounts", [](R& r) { return r.GetAccounts(); }, "GET", "/public/api/ver1/accounts", "", true},
      {"markets", [](R& r) { return r.GetMarketList(); }, "GET", "/public/api/ver1/accounts/market_list", "", false},
      {"pairs of every market", [](R& r) { return r.GetMarketPairs(); }, "GET", "/public/api/ver1/accounts/market_pairs",
       "", false},
      {"pairs of a market", [](R& r) { return r.GetMarketPairs("binance"); }, "GET",
       "/public/api/ver1/accounts/market_pairs?market_code=binance", "", false},
      {"rates with leverage", [](R& r) { return r.GetCurrencyRatesWithLeverageData("binance", "USDT_BTC"); }, "GET",
       "/public/api/ver1/accounts/currency_rates_with_leverage_data?market_code=binance&pair=USDT_BTC", "", false},
      {"rates, both items always", [](R& r) { return r.GetCurrencyRates("", ""); }, "GET",
       "/public/api/ver1/accounts/currency_rates?market_code=&pair=", "", false},
      {"balances", [](R& r) { return r.GetBalances(7); }, "POST", "/public/api/ver1/accounts/7/load_balances", "", true},
      {"table data", [](R& r) { return r.GetAccountTableData(7); }, "POST",
       "/public/api/ver1/accounts/7/account_table_data", "", true},
      {"leverage, its query signed", [](R& r) { return r.GetAccountLeverage(7, "USDT_BTC"); }, "GET",
       "/public/api/ver1/accounts/7/leverage_data?pair=USDT_BTC", "", true},
      {"a pair that would add a parameter", [](R& r) { return r.GetAccountLeverage(7, "A&b=c"); }, "GET",
       "/public/api/ver1/accounts/7/leverage_data?pair=A%26b%3Dc", "", true},
      {"account", [](R& r) { return r.GetAccountInfo(7); }, "GET", "/public/api/ver1/accounts/7", "", true},
      {"smart trades", [](R& r) { return r.GetSmartTradeHistory(); }, "GET", "/public/api/v2/smart_trades", "", true},
      {"market order", [](R& r) { return r.PlaceMarketOrder(1, os3cBuy, "USDT_BTC", 0.5); }, "POST",
       "/public/api/v2/smart_trades",
       R"({"account_id":1,"pair":"USDT_BTC","instant":"true","position":{"type":"buy","units":{"value":"0.5000000000"},)"
       R"("order_type":"market"}})",
       true},
      {"limit order", [](R& r) { return r.PlaceLimitOrder(1, os3cSell, "USDT_BTC", 0.5, 30000); }, "POST",
       "/public/api/v2/smart_trades",
       R"({"account_id":1,"pair":"USDT_BTC","instant":"true","position":{"type":"sell","units":)"
       R"({"value":"0.5000000000"},"price":{"value":"30000.0000000000"},"order_type":"limit"}})",
       true},
      {"limit order at price 0", [](R& r) { return r.PlaceLimitOrder(1, os3cSell, "USDT_BTC", 1, 0); }, "POST",
       "/public/api/v2/smart_trades",
       R"({"account_id":1,"pair":"USDT_BTC","instant":"true","position":{"type":"sell","units":)"
       R"({"value":"1.0000000000"},"order_type":"limit"}})",
       true},
      {"smart trade record", [](R& r) { return r.CreateSmartTrade(order); }, "POST", "/public/api/v2/smart_trades",
       orderBody.c_str(), true},
      {"smart trade", [](R& r) { return r.GetSmartTrade(9); }, "GET", "/public/api/v2/smart_trades/9", "", true},
      {"cancel", [](R& r) { return r.CancelSmartTrade(9); }, "DELETE", "/public/api/v2/smart_trades/9", "", true},
      {"close by market", [](R& r) { return r.CloseByMarketSmartTrade(9); }, "POST",
       "/public/api/v2/smart_trades/9/close_by_market", "", true},
  };
  Rest.ThreeCommas().SubAccount = "sub-account-7";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = std::string(c.Target).substr(0, std::string(c.Target).find('?'));
    EXPECT_NE(documented.Find(c.Method, path), nullptr) << "not documented: " << c.Method << " " << path;
    Fixture->Command(R"({"cmd": "rest_requests", "clear": true})");
    std::string answer;
    try {
      answer = c.Call(Rest);
    } catch (const Exception& e) {
      ADD_FAILURE() << "refused: " << e.Message();
    }
    EXPECT_FALSE(answer.empty());
    const test::TRecordedRequest r = Fixture->LastRESTRequest();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Target, c.Target);
    EXPECT_EQ(r.Body, c.Body);
    EXPECT_EQ(r.Header("APIKEY"), c.Signed ? test::k3CommasKey : "");
    EXPECT_EQ(!r.Header("Signature").empty(), c.Signed);
    if (c.Signed) {
      EXPECT_EQ(r.Header("content-type"), "application/json");
    }
    EXPECT_EQ(r.Head.find("sub-account-7"), std::string::npos) << "no request carries SubAccount";
  }
}

TEST_F(ThreeCommasREST, ARefusedSignatureReachesTheHandlerWithTheServicesAnswer) {
  std::vector<std::string> errors;
  Rest.OnHTTPAPIException = [&](TComponent*, const Exception& E) { errors.push_back(E.Message()); };
  Rest.ThreeCommas().ApiSecret = "wrong";
  EXPECT_EQ(Rest.GetAccounts(), "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Rest.LastError().Status, 401);
  EXPECT_NE(Rest.LastError().Body.find("signature_invalid"), std::string::npos);
  // The Signature and APIKEY lines are hidden wherever a request is logged.
  const std::string head = Fixture->LastRESTRequest().Head;
  const std::string redacted = vrxRedactLogSecrets(head);
  EXPECT_EQ(redacted.find(test::k3CommasKey), std::string::npos) << redacted;
  EXPECT_EQ(redacted.find(Fixture->LastRESTRequest().Header("Signature")), std::string::npos);
  EXPECT_NE(redacted.find("Signature: ***"), std::string::npos);
  // Without a handler the refusal raises.
  Rest.OnHTTPAPIException = nullptr;
  EXPECT_THROW(Rest.GetSmartTrade(1), EIdHTTPProtocolException);
}

}  // namespace
}  // namespace three_commas_rest_test
}  // namespace vrx
