// The BitMEX REST client: its signature against the documentation's published
// examples and the bytes npm ccxt signs (the signing oracle) for an order, an amend
// and a position query; then the client against the BitMEX fixture over verified TLS
// (tests/interop/services/bitmex_fixture.py, written from the service's
// documentation; it checks every signature and refuses an expired request).
#include "../../../common/ServiceFixtures.h"
#include "../../../common/SigningOracle.h"

#include "apis/rest/bitmex/vrxHTTP_API_Bitmex.h"
#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/net/HTTP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vrx::test {
namespace bitmex_rest_test {
namespace {

// This pair is registered with the fixture in SetUp and also handed to the oracle, so our
// signatures and ccxt's are made with one secret.
const std::string kKey = "vrx-bitmex-key";
const std::string kSecret = "vrx-bitmex-secret-chNOOS4KvNXR_Xq4k4c9";

// Checks vrxBitmexSignature alone, with no client involved. Its inputs are the verb, the path with
// its already percent-encoded query, the expires value as text, the body and the secret. The
// result is lowercase hexadecimal.
TEST(BitmexSigning, ThePublishedExamplesAreReproduced) {
  // www.bitmex.com/app/apiKeysUsage, "Full sample calculation".
  const std::string secret = "chNVCJ4GyTYO_Fw5w9h3mhzrZOtjYvhSLVHOmiFoxBFAoKpV";
  EXPECT_EQ(vrxBitmexSignature("GET", "/api/v1/instrument?filter=%7B%22symbol%22%3A+%22XBTM15%22%7D", "1518064237",
                               "", secret),
            "e2f422547eecb5b3cb29ade2127e21b858b235b386bfa45e1c1756eb3383919f");
  // For a POST the JSON body is one of the signed inputs, so its exact bytes matter: a change in
  // member order or number formatting gives another signature.
  EXPECT_EQ(vrxBitmexSignature("POST", "/api/v1/order", "1518064238",
                               R"({"symbol":"XBTM15","price":219.0,"clOrdID":"mm_bitmex_1a/oemUeQ4CAJZgP3fjHsA","orderQty":98})",
                               secret),
            "1749cd2ccae4aa49048ae09f0b95110cee706e0944e6a14ad0b3a8cb45bd336b");
}

// The client with its sending replaced: what each builder would send.
class TRecordingBitmex : public TvrxHTTP_API_Bitmex_Rest {
public:
  using TvrxHTTP_API_Bitmex_Rest::TvrxHTTP_API_Bitmex_Rest;
  // One captured request. Path includes the query for GET and DELETE, because the overrides join
  // the two. Headers is a copy of the list the builder passed.
  struct TSent {
    std::string Verb, Path, Body;
    TvrxStringList Headers;
  };
  std::vector<TSent> Sent;

  // A non-empty query is joined with "?" and an empty one leaves the bare path, so the recorded
  // text matches the path and query part of the oracle's URL.
  std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                           const TvrxStringList* aHeaders) override {
    return Record("GET", aQuery.empty() ? aPath : aPath + "?" + aQuery, "", aHeaders);
  }
  std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                            const TvrxStringList* aHeaders) override {
    return Record("POST", aPath, aBody, aHeaders);
  }
  std::string DoPutRequest(const std::string& aPath, const std::string& aBody,
                           const TvrxStringList* aHeaders) override {
    return Record("PUT", aPath, aBody, aHeaders);
  }
  // DELETE is recorded with both a query and a body, unlike GET, whose body is always empty.
  std::string DoDeleteRequest(const std::string& aPath, const std::string& aQuery, const TvrxStringList* aHeaders,
                              const std::string& aBody) override {
    return Record("DELETE", aQuery.empty() ? aPath : aPath + "?" + aQuery, aBody, aHeaders);
  }

private:
  // Returns an empty answer, so nothing reaches the network and every builder's result in these
  // tests is empty. A null header list is stored as an empty one.
  std::string Record(const char* aVerb, const std::string& aPath, const std::string& aBody,
                     const TvrxStringList* aHeaders) {
    Sent.push_back({aVerb, aPath, aBody, aHeaders ? *aHeaders : TvrxStringList{}});
    return "";
  }
};

std::string HeaderValue(const TvrxStringList& aHeaders, const std::string& aName) {
  for (const std::string& line : aHeaders)
    if (line.rfind(aName + ": ", 0) == 0) return line.substr(aName.size() + 2);
  return "<none>";
}

// Three requests built by our client are compared with ccxt's for the same key, secret and clock,
// covering a signed POST body, a PUT body and a GET query.
TEST(BitmexSigning, AnOrderAnAmendAndAPositionQueryAgreeWithTheOracle) {
  if (!SigningOracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  // The shared front of each oracle request: exchange, credentials and a clock of 1700000000000
  // ms, the same value the client's Clock is made to return below.
  const std::string head = R"({"exchange":"bitmex","credentials":{"apiKey":")" + kKey + R"(","secret":")" + kSecret +
                           R"("},"clock":1700000000000,)";
  const auto answers = SigningOracle({
      head + R"("call":"privatePostOrder","params":{"symbol":"XBTUSD","side":"Buy","orderQty":100,)"
             R"("ordType":"Limit","price":9000.5,"displayQty":100,"timeInForce":"GoodTillCancel"}})",
      head + R"("call":"privatePutOrder","params":{"orderID":"61e3a4b1","price":9100}})",
      head + R"("call":"privateGetPosition","params":{"columns":"symbol,currentQty","count":5}})",
  });
  auto rest = TComponent::Create<TRecordingBitmex>();
  rest->BitmexOptions().ApiKey = kKey;
  rest->BitmexOptions().ApiSecret = kSecret;
  // With Expires 5 and the fixed clock, api-expires becomes 1700000000000 / 1000 + 5 = 1700000005,
  // the value checked after the loop.
  rest->BitmexOptions().Expires = 5;  // ccxt's default
  // Replacing Clock makes api-expires, and so the signature, the same on every run.
  rest->Clock = [] { return int64_t{1700000000000}; };
  // The calls run in the same order as the oracle requests, because answers[i] is matched with
  // Sent[i].
  rest->PlaceLimitOrder(bmosBuy, "XBTUSD", 100, 9000.5, false);
  TvrxHTTPBitmexAmendOrder amend;
  amend.OrderId = "61e3a4b1";
  amend.Price = 9100;
  rest->AmendOrder(amend);
  rest->GetPosition("symbol,currentQty", 5);
  ASSERT_EQ(rest->Sent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& sent = rest->Sent[i];
    SCOPED_TRACE(sent.Verb + " " + sent.Path);
    EXPECT_EQ(sent.Verb, OracleText(answers[i], "method"));
    // Our recording keeps only the path and query, while the oracle answers with a full URL on the
    // production origin, so that origin is put in front before comparing.
    EXPECT_EQ("https://www.bitmex.com" + sent.Path, OracleText(answers[i], "url"));
    // The oracle's body goes through vrxJSONUnescape before it is compared with the raw body we
    // would send. For the GET both sides are empty.
    EXPECT_EQ(sent.Body, vrxJSONUnescape(OracleText(answers[i], "body")));
    // The builder must put content-type first in its header list.
    EXPECT_EQ(sent.Headers[0], "content-type: application/json");
    // All three authentication headers must equal ccxt's. That covers the expiry arithmetic and
    // the signature over verb, path and body at once.
    for (const char* name : {"api-expires", "api-key", "api-signature"})
      EXPECT_EQ(HeaderValue(sent.Headers, name), OracleHeader(answers[i], name)) << name;
  }
  EXPECT_EQ(HeaderValue(rest->Sent[0].Headers, "api-expires"), "1700000005");
}

// Each order builder's POST body is checked member by member and in order, because the body is
// signed text and must be exactly what the service reads.
TEST(BitmexOrders, BodiesCarryTheMembersTheirOrderTypeUses) {
  struct Case {
    const char* Name;
    std::function<void(TvrxHTTP_API_Bitmex_Rest&)> Call;
    const char* Body;
  };
  // Limit orders carry price, a displayQty equal to the quantity (0 when hidden) and
  // GoodTillCancel. Market and stop orders carry Day. Stop limit carries both price and stopPx.
  const Case cases[] = {
      {"limit", [](auto& r) { r.PlaceLimitOrder(bmosBuy, "XBTUSD", 100, 9000, false); },
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":100,"ordType":"Limit","price":9000,)"
       R"("displayQty":100,"timeInForce":"GoodTillCancel"})"},
      {"hidden limit", [](auto& r) { r.PlaceLimitOrder(bmosSell, "XBTUSD", 2.5, 9000, true); },
       R"({"symbol":"XBTUSD","side":"Sell","orderQty":2.5,"ordType":"Limit","price":9000,)"
       R"("displayQty":0,"timeInForce":"GoodTillCancel"})"},
      {"market", [](auto& r) { r.PlaceMarketOrder(bmosSell, "ETHUSD", 3); },
       R"({"symbol":"ETHUSD","side":"Sell","orderQty":3,"ordType":"Market","timeInForce":"Day"})"},
      {"stop", [](auto& r) { r.PlaceStopOrder(bmosSell, "XBTUSD", 10, 8500); },
       R"({"symbol":"XBTUSD","side":"Sell","orderQty":10,"ordType":"Stop","stopPx":8500,)"
       R"("timeInForce":"Day"})"},
      {"stop limit", [](auto& r) { r.PlaceStopLimitOrder(bmosBuy, "XBTUSD", 1, 9500, 9510.25); },
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":1,"ordType":"StopLimit","price":9510.25,)"
       R"("stopPx":9500,"timeInForce":"GoodTillCancel"})"},
      // A trailing stop follows the market by its offset: its peg type goes, no stopPx.
      {"trailing stop",
       [](auto& r) {
         // A trailing stop built through the general PlaceOrder, with a negative peg offset of
         // -50.5.
         TvrxHTTPBitmexOrder o;
         o.Symbol = "XBTUSD";
         o.Side = bmosSell;
         o.OrderQty = 10;
         o.OrdType = bmotStop;
         o.PegPriceType = bmpptTrailingStopPeg;
         o.PegOffsetValue = -50.5;
         r.PlaceOrder(o);
       },
       R"({"symbol":"XBTUSD","side":"Sell","orderQty":10,"ordType":"Stop","pegOffsetValue":-50.5,)"
       R"("pegPriceType":"TrailingStopPeg","timeInForce":"Day"})"},
  };
  // A fresh recording client for each case, so Sent holds only that case's request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto rest = TComponent::Create<TRecordingBitmex>();
    c.Call(*rest);
    ASSERT_EQ(rest->Sent.size(), 1u);
    EXPECT_EQ(rest->Sent[0].Verb, "POST");
    EXPECT_EQ(rest->Sent[0].Path, "/api/v1/order");
    EXPECT_EQ(rest->Sent[0].Body, c.Body);
  }

  // The execution instruction only where the order type gives it a meaning; texts
  // escaped.
  TvrxHTTPBitmexOrder order;
  // GetJSON is called directly, without sending anything, to check which members appear and how
  // text is escaped.
  order.Symbol = "XBTUSD";
  order.Side = bmosBuy;
  order.OrderQty = 1;
  order.OrdType = bmotMarket;
  // MarkPrice is set on a market order but is absent from the expected JSON. The quote in ClOrdId
  // and the backslash in Text come out escaped.
  order.ExecInst = bmeiMarkPrice;
  order.ClOrdId = "a\"b";
  order.Text = "x\\y";
  EXPECT_EQ(order.GetJSON(), R"({"symbol":"XBTUSD","side":"Buy","orderQty":1,"ordType":"Market",)"
                             R"("clOrdID":"a\"b","timeInForce":"Day","text":"x\\y"})");
  // A peg offset only where one was asked; all-or-none hides the order as it must.
  TvrxHTTPBitmexOrder pegged = order;
  // A copy of the market order made pegged: a pegPriceType of None is left out and a
  // pegOffsetValue of -0.5 is sent. All-or-none adds displayQty 0 after ordType.
  pegged.OrdType = bmotPegged;
  pegged.PegPriceType = bmpptNone;
  pegged.ExecInst = bmeiAllOrNone;
  pegged.PegOffsetValue = -0.5;
  EXPECT_NE(pegged.GetJSON().find(R"("ordType":"Pegged","displayQty":0,"clOrdID":"a\"b","pegOffsetValue":-0.5)"),
            std::string::npos)
      << pegged.GetJSON();
  // ReduceOnly does appear on the market order, placed after an ImmediateOrCancel time in force.
  order.ExecInst = bmeiReduceOnly;
  order.TimeInForce = bmtifImmediateOrCancel;
  EXPECT_NE(order.GetJSON().find(R"("timeInForce":"ImmediateOrCancel","execInst":"ReduceOnly")"), std::string::npos);

  // A price that six decimals would change is refused before anything is sent.
  auto rest = TComponent::Create<TRecordingBitmex>();
  // 9000.1234567 has seven decimals. Written with six it would read 9000.123457, a different
  // price, so EvrxRESTValue is thrown instead of rounding.
  EXPECT_THROW(rest->PlaceLimitOrder(bmosBuy, "XBTUSD", 1, 9000.1234567, false), EvrxRESTValue);
  // Satoshis have no fraction to send: refused, never cut off.
  EXPECT_THROW(rest->SetPositionTransferMargin("XBTUSD", 0.25), EvrxRESTValue);
  EXPECT_THROW(rest->SetPositionRiskLimit("XBTUSD", 200.5), EvrxRESTValue);
  EXPECT_THROW(rest->SetPositionRiskLimit("XBTUSD", NAN), EvrxRESTValue);
  // None of the refused calls reached Record, which shows the checks run before any request is
  // built.
  EXPECT_TRUE(rest->Sent.empty());
}

// Tests against the running BitMEX fixture. One fixture process serves the whole suite and is
// reset before each test.
class BitmexRest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TRestFixture(true, "interop/services/bitmex_fixture.py"); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Reset is followed by the keys command on every call. The options are replaced with defaults
  // before the endpoint, key, secret and CA file are set again. Because of that, calling SetUp
  // again also undoes whatever option a previous case spoiled.
  void SetUp() override {
    Fixture->Reset();
    Fixture->Command(R"({"cmd": "keys", "keys": {")" + kKey + R"(": ")" + kSecret + R"("}})");
    Rest->SetBitmexOptions(TvrxHTTPBitmex_Options());
    Rest->BitmexOptions().Endpoint = Fixture->URL("");
    Rest->BitmexOptions().ApiKey = kKey;
    Rest->BitmexOptions().ApiSecret = kSecret;
    Rest->TLSOptions().RootCertFile = Fixture->CAFile();
  }

  static TRestFixture* Fixture;
  // A new client for each test object; SetUp only reconfigures it.
  TComponentPtr<TvrxHTTP_API_Bitmex_Rest> Rest = TComponent::Create<TvrxHTTP_API_Bitmex_Rest>();
};
TRestFixture* BitmexRest::Fixture = nullptr;

// For each case, the exact method and target, query included, must be what the fixture received.
// Acceptance shows the signature was made over that same target.
TEST_F(BitmexRest, EverySignedCallIsAcceptedWithItsQueryAsBuilt) {
  struct Case {
    std::function<std::string(TvrxHTTP_API_Bitmex_Rest&)> Call;
    const char* Method;
    const char* Target;
  };
  const Case cases[] = {
      {[](auto& r) { return r.GetOrders("", "", "", 100, 0, false, 0, 0); }, "GET", "/api/v1/order"},
      {[](auto& r) { return r.GetOrders("", "", "", 0, 0, false, 0, 0); }, "GET", "/api/v1/order?count=0"},
      // The filter is JSON: percent-encoded, it reaches the service as written.
      {[](auto& r) { return r.GetInstruments("XBTUSD", R"({"state":"Open"})", "", 100, 5, true, 0, 0); }, "GET",
       "/api/v1/instrument?symbol=XBTUSD&filter=%7B%22state%22%3A%22Open%22%7D&start=5&reverse=true"},
      // Time filters in Unix milliseconds go out as the ISO 8601 date-times the service reads.
      {[](auto& r) {
         // 1700000100042 is 100042 ms after the start time, one minute and 40.042 seconds later,
         // so the end time keeps its .042 fraction while the start ends in .000.
         return r.GetTrades("XBTUSD", "", "price,size", 10, 0, false, 1700000000000, 1700000100042);
       },
       "GET",
       "/api/v1/trade?symbol=XBTUSD&columns=price%2Csize&count=10&startTime=2023-11-14T22%3A13%3A20.000Z"
       "&endTime=2023-11-14T22%3A15%3A00.042Z"},
      {[](auto& r) { return r.GetOrderBook("XBTUSD", 25); }, "GET", "/api/v1/orderBook/L2?symbol=XBTUSD"},
      {[](auto& r) { return r.GetOrderBook("XBTUSD", 5); }, "GET", "/api/v1/orderBook/L2?symbol=XBTUSD&depth=5"},
      // A lone "?", signed as sent.
      {[](auto& r) { return r.GetPosition("", 0); }, "GET", "/api/v1/position?"},
      {[](auto& r) { return r.CancelOrder("", "my&id", ""); }, "DELETE", "/api/v1/order?clOrdID=my%26id"},
      {[](auto& r) { return r.CancelAllOrders("", "", ""); }, "DELETE", "/api/v1/order/all"},
      {[](auto& r) { return r.CancelAllOrders("XBTUSD", "", "bye now"); }, "DELETE",
       "/api/v1/order/all?symbol=XBTUSD&text=bye%20now"},
      {[](auto& r) { return r.CancelAllOrdersAfter(60000); }, "POST", "/api/v1/order/cancelAllAfter?timeout=60000"},
      {[](auto& r) { return r.ClosePosition("XBTUSD", 0); }, "POST", "/api/v1/order/closePosition?symbol=XBTUSD"},
      {[](auto& r) { return r.ClosePosition("XBTUSD", 9000.5); }, "POST",
       "/api/v1/order/closePosition?symbol=XBTUSD&price=9000.500000"},
      {[](auto& r) { return r.SetPositionIsolate("XBTUSD", false); }, "POST",
       "/api/v1/position/isolate?symbol=XBTUSD&enabled=false"},
      {[](auto& r) { return r.SetPositionLeverage("XBTUSD", 10); }, "POST",
       "/api/v1/position/leverage?symbol=XBTUSD&leverage=10.00"},
      // Whole satoshis, as the service's int64 reads them; margin may move out.
      {[](auto& r) { return r.SetPositionRiskLimit("XBTUSD", 20000000000); }, "POST",
       "/api/v1/position/riskLimit?symbol=XBTUSD&riskLimit=20000000000"},
      {[](auto& r) { return r.SetPositionTransferMargin("XBTUSD", -150000); }, "POST",
       "/api/v1/position/transferMargin?symbol=XBTUSD&amount=-150000"},
  };
  // The fixture's request log grows across the cases, since SetUp ran once for this test. The n-th
  // case asks for n requests and checks the last one.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    const std::string answer = c.Call(*Rest);
    const auto requests = Fixture->Requests(++seen);
    ASSERT_EQ(requests.size(), seen);
    const TRecordedRequest& r = requests.back();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Target, c.Target);
    EXPECT_EQ(r.Header("api-key"), kKey);
    EXPECT_EQ(r.Header("content-type"), "application/json");
    // A success answer is one of the fixture's shapes: an empty list, an empty object, or a body
    // naming an order or an account.
    EXPECT_TRUE(answer == "[]" || answer == "{}" || answer.find("\"orderID\"") != std::string::npos ||
                answer.find("\"account\"") != std::string::npos)
        << answer;
  }
}

// An order and then an amend, checked through the fixture's log. The amend's PUT body holds only
// the members that were set, in a fixed order.
TEST_F(BitmexRest, OrdersAndAmendsAreSignedAndAnswered) {
  const std::string placed = Rest->PlaceLimitOrder(bmosBuy, "XBTUSD", 100, 9000, false);
  EXPECT_NE(placed.find(R"("ordStatus": "New")"), std::string::npos) << placed;
  TvrxHTTPBitmexAmendOrder amend;
  amend.OrderId = "a6f7ac06";
  amend.OrderQty = 50;
  amend.Text = "smaller";
  const std::string amended = Rest->AmendOrder(amend);
  EXPECT_NE(amended.find("\"orderID\""), std::string::npos) << amended;
  const auto requests = Fixture->Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Method, "PUT");
  EXPECT_EQ(requests[1].Body, R"({"orderID":"a6f7ac06","orderQty":50,"text":"smaller"})");
  EXPECT_FALSE(requests[1].Header("api-signature").empty());
  // api-expires is whole seconds, a little ahead of now.
  const int64_t expires = std::stoll(requests[0].Header("api-expires"));
  const int64_t now = vrxRESTUnixMs() / 1000;
  EXPECT_GE(expires, now + 25);
  EXPECT_LE(expires, now + 31);
}

// Each spoiled option makes the fixture refuse with 401. With no handler assigned, the client
// throws the protocol exception, and it carries the service's message.
TEST_F(BitmexRest, RefusalsReachTheCallerWithTheServicesError) {
  struct Case {
    const char* Name;
    std::function<void(TvrxHTTP_API_Bitmex_Rest&)> Spoil;
    const char* Message;
  };
  const Case cases[] = {
      {"wrong secret", [](auto& r) { r.BitmexOptions().ApiSecret = "other"; }, "Signature not valid."},
      {"unknown key", [](auto& r) { r.BitmexOptions().ApiKey = "nobody"; }, "Invalid API Key."},
      {"expired", [](auto& r) { r.BitmexOptions().Expires = -60; }, "expires` is in the past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // SetUp restores a clean client before each case, because the previous case left its spoiled
    // option in place.
    SetUp();
    c.Spoil(*Rest);
    try {
      Rest->GetPosition("", 1);
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 401);
      EXPECT_NE(e.ErrorMessage().find(c.Message), std::string::npos) << e.ErrorMessage();
    }
  }
  // With the event assigned: an empty result, the status and the body kept.
  SetUp();
  Rest->BitmexOptions().ApiSecret = "other";
  int events = 0;
  // Once OnHTTPAPIException is assigned, the failure goes to the handler instead of being thrown.
  // The call returns empty, the handler runs once, and LastError keeps the status and the body.
  Rest->OnHTTPAPIException = [&](TComponent*, const Exception&) { ++events; };
  EXPECT_EQ(Rest->GetPosition("", 1), "");
  EXPECT_EQ(events, 1);
  EXPECT_EQ(Rest->LastError().Status, 401);
  EXPECT_NE(Rest->LastError().Body.find("Signature not valid."), std::string::npos);
  // The API key must not appear in the stored error message.
  EXPECT_EQ(Rest->LastError().Message.find(kKey), std::string::npos);
}

TEST_F(BitmexRest, TheTestNetSwitchChoosesTheOtherOrigin) {
  // Nothing listens on port 1, so an answer from the fixture proves TestNet switched the client to
  // TestNetEndpoint.
  Rest->BitmexOptions().Endpoint = "https://127.0.0.1:1";  // nothing listens there
  Rest->BitmexOptions().TestNetEndpoint = Fixture->URL("");
  Rest->BitmexOptions().TestNet = true;
  EXPECT_EQ(Rest->GetPosition("symbol", 0), R"([{"account": 2, "symbol": "XBTUSD", "currency": "XBt", "leverage": 10, )"
                                            R"("crossMargin": false, "currentQty": 100, "avgEntryPrice": 9000, )"
                                            R"("liquidationPrice": 8200, "isOpen": true}])");
  EXPECT_EQ(Fixture->LastRequest().Target, "/api/v1/position?columns=symbol");
  // Assign must carry the TestNet flag, the key and the test network endpoint into another options
  // object.
  TvrxHTTPBitmex_Options copy;
  copy.Assign(Rest->BitmexOptions());
  EXPECT_TRUE(copy.TestNet);
  EXPECT_EQ(copy.ApiKey, kKey);
  EXPECT_EQ(copy.TestNetEndpoint, Fixture->URL(""));
}

TEST_F(BitmexRest, CredentialsAreHiddenInLogTexts) {
  // The client registers the service's names when it is made (the fixture made one).
  const std::string redacted = vrxRedactLogSecrets(
      "GET /api/v1/position HTTP/1.1\r\napi-expires: 1700000030\r\napi-key: K1\r\napi-signature: S1\r\n");
  // The api-key and api-signature values K1 and S1 must be gone, while the api-expires line stays
  // readable.
  for (const char* secret : {"K1", "S1"}) EXPECT_EQ(redacted.find(secret), std::string::npos) << secret;
  EXPECT_NE(redacted.find("api-expires: 1700000030"), std::string::npos);
}

}  // namespace
}  // namespace bitmex_rest_test
}  // namespace vrx::test
