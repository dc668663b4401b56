// The Bybit REST clients: the two signing schemes (the version 2 documentation's
// published example, npm ccxt's signing of the same texts), value and body texts, and
// the clients against the Bybit fixture (tests/interop/services/bybit_fixture.py),
// which checks keys and signatures as the service did, and every operation's verb
// and path against the endpoint list of ccxt 2.1.48.
#include "apis/rest/bybit/vrxHTTP_API_Bybit.h"
#include "apis/rest/bybit/vrxHTTP_API_Bybit_Signing.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"
#include "http/vrxHTTP_Client.h"
#include "platform/net/URI.h"

#include "../../../common/ServiceFixtures.h"
#include "../../../common/SigningOracle.h"
#include "../common/RESTEndpointTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vrx {
namespace bybit_rest_test {
namespace {

using test::TRecordedRequest;
using test::TRestFixture;

// Credentials given to the fixture on its command line in SetUpTestSuite, to every client in
// Client and to the signing oracle, so that signatures computed in the expectations match the ones
// the fixture checks.
constexpr const char* kKey = "vrx-bybit-key";
constexpr const char* kSecret = "vrx-bybit-secret";
// A fixed clock in milliseconds: each client's Clock returns it, so time stamps, and with them
// signatures, are the same on every run and can be computed again in the expectations.
constexpr int64_t kClock = 1700000000000;

// ---- Pure parts ----

TEST(BybitSigning, TheVersion2DocumentationExampleReproduces) {
  // "Authentication" of the version 2 documentation: a leverage change, no receive window.
  TvrxBybitBody body;
  // Members are added in the caller's order (leverage before symbol), yet both the signed text and
  // the body must come out sorted by name.
  body.Number("leverage", int64_t(100)).Text("symbol", "BTCUSD");
  std::string signedText;
  // A receive window of 0 leaves recv_window out of both the signed text and the body, as the
  // expected texts show; the last argument receives the exact text that was signed.
  const std::string json = vrxBybitV2SignedBody(body, "B2Fod7YWRaJwfT7Oe2", 0, "1542434791000",
                                                "t7T0YlFnYXk0Fx3JswQsDrViLg1Gh3DUU5Mr", &signedText);
  EXPECT_EQ(signedText, "api_key=B2Fod7YWRaJwfT7Oe2&leverage=100&symbol=BTCUSD&timestamp=1542434791000");
  // The time stamp goes into the body as a JSON number, not text, and "sign" is appended after the
  // sorted members rather than sorted with them.
  EXPECT_EQ(json,
            R"({"api_key":"B2Rou0PLPpGqcU0Vu2","leverage":100,"symbol":"BTCUSD","timestamp":1542434791000,)"
            R"("sign":"670e3e4aa32b243f2dedf1dafcec2fd17a440e71b05681550416507de591d908"})");
  // The same parameters in a query: sorted, the signature last.
  EXPECT_EQ(vrxBybitV2SignedQuery("symbol=BTCUSD&leverage=100", "B2Fod7YWRaJwfT7Oe2", 0, "1542434791000",
                                  "t7T0YlFnYXk0Fx3JswQsDrViLg1Gh3DUU5Mr"),
            "api_key=B2Fod7YWRaJwfT7Oe2&leverage=100&symbol=BTCUSD&timestamp=1542434791000"
            "&sign=670e3e4aa32b243f2dedf1dafcec2fd17a440e71b05681550416507de591d908");
}

// Wraps the shared check for the npm ccxt signing helper so the ccxt comparison can skip when it
// is absent.
bool OracleInstalled() { return test::SigningOracleInstalled(); }

// ccxt's request for one "sign" call, as JSON.
IvrxJSON AskOracle(const std::string& aSign) {
  // Builds one oracle request from the exchange name, the test credentials, the fixed clock and
  // aSign pasted in raw, so aSign must itself be a JSON object; the oracle takes a list and
  // answers one document per request, hence the [0].
  const std::string request = std::string(R"({"exchange":"bybit","credentials":{"apiKey":")") + kKey +
                              R"(","secret":")" + kSecret + R"("},"clock":)" + std::to_string(kClock) +
                              R"(,"sign":)" + aSign + "}";
  return test::SigningOracle({request})[0];
}

// Reads a text member one or two levels deep from an oracle answer, unescaped; a missing node at
// either level gives an empty text, which then fails the comparison it feeds.
std::string Member(const IvrxJSON& aDoc, const char* aPath1, const char* aPath2 = nullptr) {
  IvrxObjectJSON node = aDoc->GetNode(aPath1);
  // The second step runs only when the first node exists and a second name was given.
  if (node && aPath2) node = node->GetNode(aPath2);
  return node ? vrxJSONUnescape(node->GetValue().AsString()) : "";
}

// ccxt signs its newer interface with the version 3 scheme (HMAC over timestamp, key,
// receive window and payload in X-BAPI lines) and the older paths with the version 2
// scheme (sorted parameters with api_key, recv_window and timestamp, "sign" last).
TEST(BybitSigning, TheSignaturesAreCcxtsForTheSameTexts) {
  // Every check below needs the oracle, so without it the test is skipped rather than failed.
  if (!OracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  const std::string ts = std::to_string(kClock);

  IvrxJSON post = AskOracle(
      R"({"path":"v5/order/create","api":"private","method":"POST","params":{"symbol":"BTCUSDT","qty":"1"}})");
  // ccxt's body for the version 3 POST is both the payload it signed and the text our body builder
  // must reproduce byte for byte.
  const std::string body = Member(post, "body");
  ASSERT_EQ(body, R"({"symbol":"BTCUSDT","qty":"1"})");
  // The receive window 5000 is the same one the clients send, as the X-BAPI-RECV-WINDOW
  // expectation in the spot fixture test shows.
  EXPECT_EQ(vrxBybitV3Signature(ts, kKey, 5000, body, kSecret), Member(post, "headers", "X-BAPI-SIGN"));
  TvrxBybitBody ours;
  ours.Text("symbol", "BTCUSDT").Text("qty", "1");
  // Members are written in call order (symbol, then qty), which matches ccxt's body for this
  // request.
  EXPECT_EQ(ours.JSON(), body);

  IvrxJSON get = AskOracle(
      R"({"path":"v5/order/realtime","api":"private","method":"GET","params":{"symbol":"BTCUSDT","orderId":"1"}})");
  // For a version 3 GET the signed payload is the query text in the parameters' given order, not
  // sorted.
  EXPECT_EQ(vrxBybitV3Signature(ts, kKey, 5000, "symbol=BTCUSDT&orderId=1", kSecret),
            Member(get, "headers", "X-BAPI-SIGN"));

  IvrxJSON v2 = AskOracle(
      R"({"path":"v2/private/order/list","api":"private","method":"GET","params":{"symbol":"BTCUSD","limit":5}})");
  // Version 2 GETs are compared as whole URLs: ccxt's base address followed by our signed query,
  // members sorted and "sign" last.
  EXPECT_EQ("https://api.bybit.com/v2/private/order/list?" +
                vrxBybitV2SignedQuery("symbol=BTCUSD&limit=5", kKey, 5000, ts, kSecret),
            Member(v2, "url"));

  // A value that needs percent-encoding: ccxt signs the sorted raw "key=value" text
  // (what the service computes again from the decoded query). Its URL carries the
  // values unencoded, where ours encodes them: the decoded queries and the signatures
  // are the same.
  IvrxJSON v2encoded = AskOracle(
      R"({"path":"v2/private/order","api":"private","method":"GET",)"
      R"("params":{"symbol":"BTCUSD","order_link_id":"my id/1&x=2"}})");
  // Our query is passed already percent-encoded; the result keeps that encoding in the URL while
  // the signature covers the decoded values.
  const std::string encoded =
      vrxBybitV2SignedQuery("symbol=BTCUSD&order_link_id=my%20id%2F1%26x%3D2", kKey, 5000, ts, kSecret);
  // The '&' on both sides shows the member sits between others after sorting and is still encoded
  // in the query that goes out.
  EXPECT_NE(encoded.find("&order_link_id=my%20id%2F1%26x%3D2&"), std::string::npos) << encoded;
  // Decoding our query yields ccxt's unencoded URL exactly, signature included, so both sides
  // signed the same decoded text.
  EXPECT_EQ("https://api.bybit.com/v2/private/order?" + TIdURI::URLDecode(encoded), Member(v2encoded, "url"));

  // A version 2 POST: a JSON body with the same members (ccxt keeps the caller's order
  // and writes the time stamp as text) and the same signature over the sorted members.
  IvrxJSON v2post = AskOracle(
      R"({"path":"v2/private/order/cancelAll","api":"private","method":"POST","params":{"symbol":"BTCUSD"}})");
  const std::string oracleBody = Member(v2post, "body");
  TvrxBybitBody cancel;
  cancel.Text("symbol", "BTCUSD");
  const std::string json = vrxBybitV2SignedBody(cancel, kKey, 5000, ts, kSecret);
  // Cuts out our signature: the key text "sign":" is 8 characters, and an HMAC-SHA256 in hex is
  // 64, so the substring starts just after the value's opening quote.
  const std::string sign = json.substr(json.find(R"("sign":")") + 8, 64);
  // Only the signature is compared, because ccxt's body keeps the caller's member order and writes
  // the time stamp as text, while ours is sorted with a numeric time stamp.
  EXPECT_NE(oracleBody.find(R"("sign":")" + sign + "\""), std::string::npos) << oracleBody << " / " << json;
}

TEST(BybitValues, EnumerationTextsNumbersAndBodies) {
  // Spot k-line intervals use short texts ("1h", "1M"); the futures conversion spells periods as
  // minutes or letters ("60", "D").
  EXPECT_EQ(vrxBybitKLineIntervalSpotToString(bbkls1hr), "1h");
  EXPECT_EQ(vrxBybitKLineIntervalSpotToString(bbkls1month), "1M");
  EXPECT_EQ(vrxBybitKLineIntervalFuturesToString(bbklfu1hr), "60");
  EXPECT_EQ(vrxBybitKLineIntervalFuturesToString(bbklfu1day), "D");
  // A value of 13 cast into the futures interval type gives an empty text rather than a throw.
  EXPECT_EQ(vrxBybitKLineIntervalFuturesToString(TvrxBybitKLineIntervalFutures(13)), "");
  EXPECT_EQ(vrxBybitPeriodFuturesToString(bbpf1hour), "1h");
  EXPECT_EQ(vrxBybitOrderSideToString(bbosNone), "");
  // The spot conversion has no text for PostOnly and returns an empty one; the futures conversion
  // spells it out, as it does FillOrKill.
  EXPECT_EQ(vrxBybitTimeInForceSpotToString(bbtifPostOnly), "");
  EXPECT_EQ(vrxBybitTimeInForceFuturesToString(bbtifPostOnly), "PostOnly");
  EXPECT_EQ(vrxBybitTimeInForceFuturesToString(bbtifFOK), "FillOrKill");
  EXPECT_EQ(vrxBybitTriggerByToString(bbtbMarkPrice), "MarkPrice");

  // Floats are written with exactly ten decimals, whether the value is 0.5 or 25000.
  EXPECT_EQ(vrxBybitFormatFloat(0.5), "0.5000000000");
  EXPECT_EQ(vrxBybitFormatFloat(25000), "25000.0000000000");
  // 1e-11 lies below the tenth decimal and would print as all zeros, so it is refused with
  // EvrxRESTValue, as is NaN.
  EXPECT_THROW(vrxBybitFormatFloat(1e-11), EvrxRESTValue);
  EXPECT_THROW(vrxBybitFormatFloat(NAN), EvrxRESTValue);
  // The plain number text drops a zero fraction and trailing zeros and keeps the sign: 10, 0.25,
  // -2.5.
  EXPECT_EQ(vrxBybitNumberText(10), "10");
  EXPECT_EQ(vrxBybitNumberText(0.25), "0.25");
  EXPECT_EQ(vrxBybitNumberText(-2.5), "-2.5");

  // Texts are escaped in the body and come back unchanged.
  TvrxBybitBody body;
  // A quote, a backslash, a slash and a brace exercise escaping; Number and Bool chain like Text
  // and keep the call order.
  body.Text("symbol", "a\"b\\c/{").Number("qty", 1.5).Bool("reduce_only", false);
  const std::string json = body.JSON();
  // The slash is written escaped as \/, along with the quote and the backslash.
  EXPECT_EQ(json, R"({"symbol":"a\"b\\c\/{","qty":1.5,"reduce_only":false})");
  // FromJSON parses back to members in the same order, unescaped, each with its kind.
  const TvrxBybitBody back = TvrxBybitBody::FromJSON(json);
  ASSERT_EQ(back.Members().size(), 3u);
  EXPECT_EQ(back.Members()[0].Value, "a\"b\\c/{");
  // A number member keeps its text "1.5" as Value and is marked bkNumber, so it can be written
  // back without quotes.
  EXPECT_EQ(back.Members()[1].Value, "1.5");
  EXPECT_EQ(back.Members()[1].Kind, TvrxBybitBody::bkNumber);
  EXPECT_EQ(back.Members()[2].Kind, TvrxBybitBody::bkBool);
  // Text that is not JSON, and a JSON array instead of an object, both give no members rather than
  // an exception.
  EXPECT_TRUE(TvrxBybitBody::FromJSON("not json").Members().empty());
  EXPECT_TRUE(TvrxBybitBody::FromJSON("[1,2]").Members().empty());
}

TEST(BybitValues, OrderRecordsWriteTheirMembersInOrder) {
  // The spot record writes the quantity as a ten-decimal text, the side as "Buy" and the type in
  // capitals ("MARKET").
  TvrxHTTPBybitSpotOrder spot;
  spot.Symbol = "BTCUSDT";
  spot.Side = bbosBuy;
  spot.OrderType = bbotMarket;
  spot.OrderQty = 0.01;
  // With a market type set, timeInForce, orderPrice and orderCategory are all absent from the
  // JSON.
  EXPECT_EQ(spot.GetJSON(), R"({"symbol":"BTCUSDT","orderQty":"0.0100000000","side":"Buy","orderType":"MARKET"})");
  // After these three changes the record also writes timeInForce (empty for PostOnly on spot, as
  // tested above), orderPrice as a zero ten-decimal text and orderCategory as the number 1.
  spot.OrderType = bbotNone;
  spot.TimeInForce = bbtifPostOnly;
  spot.OrderCategory = 1;
  EXPECT_EQ(spot.GetJSON(), R"({"symbol":"BTCUSDT","orderQty":"0.0100000000","side":"Buy","orderType":"",)"
                            R"("timeInForce":"","orderPrice":"0.0000000000","orderCategory":1})");

  // The USDT record uses snake_case names, writes qty as a number, and fills reduce_only,
  // close_on_trigger and time_in_force (GoodTillCancel) although none of them was set here.
  TvrxHTTPBybitUSDPerpetualOrder usdt;
  usdt.Side = bbosBuy;
  usdt.Symbol = "BTCUSDT";
  usdt.OrderType = bbotMarket;
  usdt.Qty = 10;
  // A position index of 0 is still written.
  usdt.PositionIdx = 0;
  EXPECT_EQ(usdt.GetJSON(), R"({"side":"Buy","symbol":"BTCUSDT","order_type":"Market","qty":10,"position_idx":0,)"
                            R"("reduce_only":false,"close_on_trigger":false,"time_in_force":"GoodTillCancel"})");
  // Unlike the USDT record, the inverse one writes no reduce_only or position_idx while they are
  // left unset, and writes the price as a number.
  TvrxHTTPBybitFuturesInverseOrder inverse;
  inverse.Side = bbosSell;
  inverse.Symbol = "BTCUSD";
  inverse.OrderType = bbotLimit;
  inverse.Qty = 100;
  inverse.Price = 30000;
  inverse.TimeInForce = bbtifFOK;
  EXPECT_EQ(inverse.GetJSON(), R"({"side":"Sell","symbol":"BTCUSD","order_type":"Limit","qty":100,)"
                               R"("price":30000,"time_in_force":"FillOrKill"})");
  // Setting ReduceOnly adds the member with true.
  inverse.ReduceOnly = true;
  EXPECT_NE(inverse.GetJSON().find(R"("reduce_only":true)"), std::string::npos);
  // A quantity the service would not get as meant is refused.
  inverse.Qty = 0.123456789012;
  EXPECT_THROW(inverse.GetJSON(), EvrxRESTValue);
}

// ---- Against the fixture ----

class BybitREST : public ::testing::Test {
protected:
  // One fixture process serves the whole suite; it is given the test key and secret so it can
  // check every signature it receives.
  static void SetUpTestSuite() {
    Fixture = new TRestFixture(true, "interop/services/bybit_fixture.py",
                               std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  }
  // The pointer is reset after the delete, so nothing that runs later can see a freed fixture.
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Runs before every test body, including the endpoint-table tests, whose SetUp calls this one
  // after its skip check.
  void SetUp() override { Fixture->Reset(); }

  // aTestNet: the fixture is the test network and production a closed port.
  template <class T>
  static std::unique_ptr<T> Client(bool aTestNet = false) {
    // The client is built with a null argument and handed out in a unique_ptr, so it lives until
    // the end of the test that asked for it.
    auto rest = std::make_unique<T>(nullptr);
    TvrxHTTPBybit_Options& o = rest->BybitOptions();
    o.ApiKey = kKey;
    o.ApiSecret = kSecret;
    o.TestNet = aTestNet;
    // With aTestNet the production address is loopback port 1, where nothing is expected to
    // listen, so a request sent to production fails instead of reaching the fixture; the test
    // network always points at the fixture.
    o.Endpoints.Production = aTestNet ? "https://127.0.0.1:1" : Fixture->URL("");
    o.Endpoints.TestNet = Fixture->URL("");
    // The fixture serves TLS, so the client must trust the fixture's own CA file for its
    // connections to succeed.
    rest->TLSOptions().RootCertFile = Fixture->CAFile();
    // Pinned clock, so time stamps and signatures can be computed again in the expectations.
    rest->Clock = [] { return kClock; };
    return rest;
  }
  // Most checks read the request the fixture recorded last, so each check must directly follow the
  // call it checks, with no other request in between.
  static TRecordedRequest Last() { return Fixture->LastRequest(); }

  // Shared by every test of this suite and of BybitEndpointTable, which derives from it.
  static TRestFixture* Fixture;
};
TRestFixture* BybitREST::Fixture = nullptr;

// Success texts as the fixture writes them, with the space after the colon: version 2 answers
// carry ret_code, version 3 answers carry retCode; a refusal carries another code and does not
// match.
constexpr const char* kOK2 = R"("ret_code": 0)";
constexpr const char* kOK3 = R"("retCode": 0)";

TEST_F(BybitREST, SpotPublicQueriesLeaveOutDefaults) {
  auto rest = Client<TvrxHTTP_API_Bybit_Spot>();
  // Each case pairs a call with the exact target, path and query, it must send.
  struct Case {
    std::function<std::string()> Call;
    const char* Target;
  };
  // Depth 100, and a k-line limit of 1000 with zero start and end, are left out of the query,
  // while 50 is sent; an empty symbol drops the parameter, and a blank in a symbol goes out as
  // %20.
  const Case cases[] = {
      {[&] { return rest->GetOrderBook("BTCUSDT", 100); }, "/spot/v3/public/quote/depth?symbol=BTCUSDT"},
      {[&] { return rest->GetOrderBook("BTCUSDT", 50); }, "/spot/v3/public/quote/depth?symbol=BTCUSDT&limit=50"},
      {[&] { return rest->GetQueryKLine("BTCUSDT", bbkls1hr, 1000, 0, 0); },
       "/spot/v3/public/quote/kline?symbol=BTCUSDT&interval=1h"},
      {[&] { return rest->GetLastTradedPrice(""); }, "/spot/v3/public/quote/ticker/price"},
      {[&] { return rest->GetMergedOrderBook("BTC USDT", 2); },
       "/spot/v3/public/quote/depth/merged?symbol=BTC%20USDT&scale=2"},
      {[&] { return rest->GetServerTime(); }, "/spot/v3/public/server-time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    // Each call must return the fixture's version 3 success answer.
    EXPECT_NE(c.Call().find(kOK3), std::string::npos);
    const TRecordedRequest r = Last();
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Target, c.Target);
    // Public calls carry no X-BAPI-SIGN line; Header gives an empty text for a line that is
    // absent.
    EXPECT_EQ(r.Header("X-BAPI-SIGN"), "") << "public requests are not signed";
    // Clears the recorded requests before the next case.
    Fixture->Clear();
  }
}

TEST_F(BybitREST, SpotPrivateRequestsCarryTheVersion3Signature) {
  auto rest = Client<TvrxHTTP_API_Bybit_Spot>();
  const std::string ts = std::to_string(kClock);

  // No parameters, so the version 3 payload that is signed is empty.
  EXPECT_NE(rest->GetWalletBalance().find(kOK3), std::string::npos);
  TRecordedRequest r = Last();
  EXPECT_EQ(r.Target, "/spot/v3/private/account");
  // The version 3 signature covers the time stamp (the pinned clock), the key, the receive window
  // 5000 and the payload.
  EXPECT_EQ(r.Header("X-BAPI-SIGN"), vrxBybitV3Signature(ts, kKey, 5000, "", kSecret));
  EXPECT_EQ(r.Header("X-BAPI-SIGN-TYPE"), "2");
  EXPECT_EQ(r.Header("X-BAPI-RECV-WINDOW"), "5000");
  EXPECT_EQ(r.Header("X-BAPI-TIMESTAMP"), ts);
  // The header lines in the service's order.
  const size_t type = r.Head.find("X-BAPI-SIGN-TYPE"), sign = r.Head.find("X-BAPI-SIGN:"),
               key = r.Head.find("X-BAPI-API-KEY"), stamp = r.Head.find("X-BAPI-TIMESTAMP"),
               window = r.Head.find("X-BAPI-RECV-WINDOW");
  EXPECT_TRUE(type < sign && sign < key && key < stamp && stamp < window) << r.Head;

  EXPECT_NE(rest->GetActiveOrder("1", "").find(kOK3), std::string::npos);
  // The empty second identifier is left out of the query.
  EXPECT_EQ(Last().Target, "/spot/v3/private/order?orderId=1");

  // A POST signs timestamp, key and window before the body (the body alone would let
  // anyone replay it at any time).
  EXPECT_NE(rest->PlaceLimitOrder("BTCUSDT", bbosSell, 1, 25000).find(kOK3), std::string::npos);
  r = Last();
  EXPECT_EQ(r.Method, "POST");
  // The spot body follows the record's member order, with quantity and price as ten-decimal texts.
  EXPECT_EQ(r.Body, R"({"symbol":"BTCUSDT","orderQty":"1.0000000000","side":"Sell","orderType":"LIMIT",)"
                    R"("orderPrice":"25000.0000000000"})");
  // Signed over the exact body bytes that were sent, so any change of order or formatting after
  // signing would break the match.
  EXPECT_EQ(r.Header("X-BAPI-SIGN"), vrxBybitV3Signature(ts, kKey, 5000, r.Body, kSecret));
  EXPECT_EQ(r.Header("content-type"), "application/json");

  EXPECT_NE(rest->CancelActiveOrder("123", "", 1).find(kOK3), std::string::npos);
  // The cancel body carries the order id and the category 1 as a number; the empty second
  // identifier is absent.
  EXPECT_EQ(Last().Body, R"({"orderId":"123","orderCategory":1})");

  // A wrong secret: the service's refusal comes back as its answer.
  rest->BybitOptions().ApiSecret = "other";
  EXPECT_NE(rest->GetOpenOrders("BTCUSDT", "").find(R"("retCode": 10004)"), std::string::npos);
}

TEST_F(BybitREST, ContractRequestsCarryTheVersion2Signature) {
  // The USDT perpetual client signs its /private/linear paths with the version 2 scheme.
  auto usdt = Client<TvrxHTTP_API_Bybit_USDT_Perpetual>();
  const std::string ts = std::to_string(kClock);

  EXPECT_NE(usdt->CancelAllActiveOrders("BTCUSD").find(kOK2), std::string::npos);
  TRecordedRequest r = Last();
  EXPECT_EQ(r.Target, "/private/linear/order/cancel-all");
  // All members sorted by name, with recv_window present because the window is 5000, and with
  // timestamp falling last by that sort.
  const std::string signedText = "api_key=" + std::string(kKey) + "&recv_window=5000&symbol=BTCUSD&timestamp=" + ts;
  // The body repeats the sorted members as JSON, window and time stamp as numbers, with "sign"
  // appended last.
  EXPECT_EQ(r.Body, R"({"api_key":")" + std::string(kKey) + R"(","recv_window":5000,"symbol":"BTCUSD","timestamp":)" +
                        ts + R"(,"sign":")" + vrxHMACSHA256Text(signedText, kSecret, false) + "\"}");
  // Version 2 requests carry no X-BAPI-SIGN line.
  EXPECT_EQ(r.Header("X-BAPI-SIGN"), "");

  // An order: the members sorted, booleans and numbers as the service reads them.
  EXPECT_NE(usdt->PlaceMarketOrder("BTCUSDT", bbosBuy, 1).find(kOK2), std::string::npos);
  r = Last();
  EXPECT_EQ(r.Target, "/private/linear/order/create");
  // rfind(prefix, 0) == 0 checks that the body starts with the prefix, leaving out the time stamp
  // and signature that follow; close_on_trigger, position_idx, reduce_only and time_in_force come
  // from the record's defaults.
  EXPECT_EQ(r.Body.rfind(R"({"api_key":")" + std::string(kKey) +
                             R"(","close_on_trigger":false,"order_type":"Market","position_idx":0,"qty":1,)"
                             R"("recv_window":5000,"reduce_only":false,"side":"Buy","symbol":"BTCUSDT",)"
                             R"("time_in_force":"GoodTillCancel","timestamp":)",
                         0),
            0u)
      << r.Body;

  // A signed GET: the parameters sorted in the query, "sign" last.
  EXPECT_NE(usdt->GetActiveOrder("BTCUSDT", "", "", "", 0, 20).find(kOK2), std::string::npos);
  r = Last();
  EXPECT_EQ(r.Path, "/private/linear/order/list");
  // The empty identifiers, 0 and 20 add nothing, so only the symbol is signed and sent, followed
  // by the added members.
  EXPECT_EQ(r.Query, vrxBybitV2SignedQuery("symbol=BTCUSDT", kKey, 5000, ts, kSecret));

  // The version 3 endpoint of the USDT client keeps the header lines.
  EXPECT_NE(usdt->GetOpenInterestLimitInfo("BTCUSDT").find(kOK3), std::string::npos);
  r = Last();
  // This endpoint of the USDT client uses version 3 header lines, signed over its query text.
  EXPECT_EQ(r.Header("X-BAPI-SIGN"), vrxBybitV3Signature(ts, kKey, 5000, "symbol=BTCUSDT", kSecret));

  // Mode names, the left-out index and k-line starts in seconds.
  usdt->PositionModeSwitch(true, "", "USDT");
  EXPECT_NE(Last().Body.find(R"("coin":"USDT","mode":"BothSide")"), std::string::npos) << Last().Body;
  EXPECT_EQ(Last().Body.find("symbol"), std::string::npos);
  // SetRiskLimit leaves a position index of -2 out of the body.
  usdt->SetRiskLimit("BTCUSDT", bbosBuy, 2, -2);
  EXPECT_EQ(Last().Body.find("position_idx"), std::string::npos);
  // SetAutoAddMargin, by contrast, sends -2 as given.
  usdt->SetAutoAddMargin("BTCUSDT", bbosBuy, true, -2);
  EXPECT_NE(Last().Body.find(R"("position_idx":-2)"), std::string::npos);
  // The start 1672531200000 in milliseconds goes out as from=1672531200, the value divided by
  // 1000; the limit 200 does not appear in the query.
  usdt->GetQueryKLine("BTCUSD", bbklfu1hr, 1672531200000, 200);
  EXPECT_EQ(Last().Target, "/public/linear/kline?symbol=BTCUSD&interval=60&from=1672531200");
  // The USDT client's order book uses the /v2/public path.
  usdt->GetOrderBook("BTCUSD");
  EXPECT_EQ(Last().Target, "/v2/public/orderBook/L2?symbol=BTCUSD");
  // "Next" sends no direction, while "Prev" is sent.
  usdt->GetAssetExchangeRecords(20, 0, "Next");
  EXPECT_EQ(Last().Path, "/v2/private/exchange-order/list");
  EXPECT_EQ(Last().Query.find("direction"), std::string::npos);
  usdt->GetAssetExchangeRecords(20, 0, "Prev");
  EXPECT_NE(Last().Query.find("direction=Prev"), std::string::npos);

  // A wrong key is the service's refusal.
  usdt->BybitOptions().ApiKey = "other";
  EXPECT_NE(usdt->GetMyPosition("BTCUSDT").find(R"("ret_code": 10003)"), std::string::npos);
}

TEST_F(BybitREST, InverseClientsUseTheirOwnPaths) {
  // Both inverse clients talk to the same fixture; they differ in their path prefix and in some
  // bodies.
  auto perpetual = Client<TvrxHTTP_API_Bybit_Inverse_Perpetual>();
  auto futures = Client<TvrxHTTP_API_Bybit_Inverse_Futures>();

  EXPECT_NE(perpetual->PlaceLimitOrder("BTCUSD", bbosSell, 100, 30000).find(kOK2), std::string::npos);
  TRecordedRequest r = Last();
  // The inverse perpetual's orders go under /v2/private.
  EXPECT_EQ(r.Target, "/v2/private/order/create");
  // Unlike the USDT body, this one has no close_on_trigger, position_idx or reduce_only, and the
  // limit price is a number.
  EXPECT_EQ(r.Body.rfind(R"({"api_key":")" + std::string(kKey) +
                             R"(","order_type":"Limit","price":30000,"qty":100,"recv_window":5000,)"
                             R"("side":"Sell","symbol":"BTCUSD","time_in_force":"GoodTillCancel","timestamp":)",
                         0),
            0u)
      << r.Body;
  // Every time in force of the inverse endpoints, as they spell it; the fixture refuses
  // the short texts as the service does.
  for (const auto& [tif, text] : std::vector<std::pair<TvrxHTTPBybitTimeInForce, std::string>>{
           {bbtifGTC, "GoodTillCancel"}, {bbtifFOK, "FillOrKill"}, {bbtifIOC, "ImmediateOrCancel"},
           {bbtifPostOnly, "PostOnly"}}) {
    // A fresh record for each time in force, so nothing carries over between rounds.
    TvrxHTTPBybitFuturesInverseOrder order;
    order.Side = bbosBuy;
    order.Symbol = "BTCUSD";
    order.OrderType = bbotLimit;
    order.Qty = 10;
    order.Price = 29000;
    order.TimeInForce = tif;
    // Each long spelling must be accepted on an active order and appear in the body as written.
    EXPECT_NE(perpetual->PlaceActiveOrder(order).find(kOK2), std::string::npos) << text;
    EXPECT_NE(Last().Body.find(R"("time_in_force":")" + text + "\""), std::string::npos) << Last().Body;
    // The same record is also placed as a conditional order on the futures client.
    EXPECT_NE(futures->PlaceConditionalOrder(order).find(kOK2), std::string::npos) << text;
  }
  // The perpetual's leverage endpoint takes one "leverage", the futures' one per side.
  EXPECT_NE(perpetual->SetLeverage("BTCUSD", 5, 5).find(kOK2), std::string::npos);
  EXPECT_NE(Last().Body.find(R"("leverage":5,)"), std::string::npos) << Last().Body;
  EXPECT_EQ(Last().Body.find("buy_leverage"), std::string::npos) << Last().Body;
  // The futures client sends each side as its own member.
  EXPECT_NE(futures->SetLeverage("BTCUSD", 5, 3).find(kOK2), std::string::npos);
  EXPECT_NE(Last().Body.find(R"("buy_leverage":5,)"), std::string::npos) << Last().Body;
  EXPECT_NE(Last().Body.find(R"("sell_leverage":3,)"), std::string::npos) << Last().Body;
  // Leverages the service cannot take are refused before anything is sent.
  Fixture->Clear();
  // A buy leverage that differs from the sell one cannot be put in the perpetual's single member;
  // negative and NaN leverage, and quantities of zero or below, are refused too.
  EXPECT_THROW(perpetual->SetLeverage("BTCUSD", 5, 3), EvrxRESTValue);
  EXPECT_THROW(perpetual->SetLeverage("BTCUSD", -5, 0), EvrxRESTValue);
  EXPECT_THROW(futures->SetLeverage("BTCUSD", 5, NAN), EvrxRESTValue);
  EXPECT_THROW(perpetual->PlaceMarketOrder("BTCUSD", bbosBuy, 0), EvrxRESTValue);
  EXPECT_THROW(perpetual->PlaceMarketOrder("BTCUSD", bbosBuy, -10), EvrxRESTValue);
  // Nothing was recorded since the Clear, so every refusal happened before a request was sent.
  EXPECT_TRUE(Fixture->Requests(0, 0).empty());
  EXPECT_NE(futures->PlaceLimitOrder("BTCUSD", bbosSell, 100, 30000).find(kOK2), std::string::npos);
  // The futures client's orders go under /futures/private.
  EXPECT_EQ(Last().Target, "/futures/private/order/create");

  futures->QueryActiveOrder("BTCUSD", "", "");
  EXPECT_EQ(Last().Path, "/futures/private/order");
  // The fee rate is a signed GET with the symbol in the query, also for the futures.
  EXPECT_NE(futures->QueryTradingFeeRate("BTCUSD").find(kOK2), std::string::npos);
  r = Last();
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.Path, "/v2/private/position/fee-rate");
  // The '&' on both sides holds because, once sorted, symbol falls between the other signed
  // members and before timestamp.
  EXPECT_NE(r.Query.find("&symbol=BTCUSD&"), std::string::npos) << r.Query;
  // "asc" is not sent; "desc" is, as order=desc.
  perpetual->GetUserTradeRecords("BTCUSD", "", 0, 0, 20, "asc");
  EXPECT_EQ(Last().Query.find("order="), std::string::npos);
  perpetual->GetUserTradeRecords("BTCUSD", "", 0, 0, 20, "desc");
  EXPECT_NE(Last().Query.find("&order=desc&"), std::string::npos);
  // The futures' margin change always names the position; the perpetual has one
  // position per symbol and its endpoint takes no index.
  EXPECT_NE(futures->ChargeMargin("BTCUSD", -1, "0.5").find(kOK2), std::string::npos);
  EXPECT_NE(Last().Body.find(R"("margin":"0.5","position_idx":-1)"), std::string::npos) << Last().Body;
  // The perpetual's margin body never carries a position index, whatever index is passed.
  EXPECT_NE(perpetual->ChargeMargin("BTCUSD", -1, "0.5").find(kOK2), std::string::npos);
  EXPECT_EQ(Last().Body.find("position_idx"), std::string::npos) << Last().Body;
  // A margin text with '&' and '=' in it is refused with EvrxRESTValue.
  EXPECT_THROW(perpetual->ChargeMargin("BTCUSD", 0, "1&x=2"), EvrxRESTValue);
  // The futures mode goes out as the number 3.
  EXPECT_NE(futures->PositionModeSwitch(3, "BTCUSD", "").find(kOK2), std::string::npos);
  EXPECT_NE(Last().Body.find(R"("mode":3)"), std::string::npos);
  futures->GetRiskLimit("BTCUSD");
  // Risk limits are read from the shared /v2/public list with just the symbol.
  EXPECT_EQ(Last().Target, "/v2/public/risk-limit/list?symbol=BTCUSD");
}

// Every body member carries the JSON type the service documents for it; the fixture
// refuses another type as the service does ("params error"), so each call must come
// back accepted.
TEST_F(BybitREST, BodiesCarryTheDocumentedJSONTypes) {
  // One client of each kind, all against the same fixture.
  auto spot = Client<TvrxHTTP_API_Bybit_Spot>();
  auto usdt = Client<TvrxHTTP_API_Bybit_USDT_Perpetual>();
  auto perpetual = Client<TvrxHTTP_API_Bybit_Inverse_Perpetual>();
  auto futures = Client<TvrxHTTP_API_Bybit_Inverse_Futures>();
  // Builds an inverse limit order with every price member set; only the position index varies
  // between calls.
  auto inverse = [](int32_t aPositionIdx) {
    TvrxHTTPBybitFuturesInverseOrder order;
    order.Side = bbosBuy;
    order.Symbol = "BTCUSD";
    order.OrderType = bbotLimit;
    order.Qty = 10;
    order.Price = 29000.5;
    order.TakeProfit = 35000;
    order.StopLoss = 25000;
    order.BasePrice = 30000;
    order.StopPx = 29500;
    order.PositionIdx = aPositionIdx;
    return order;
  };
  // A USDT record with every price member and a position index of 2.
  TvrxHTTPBybitUSDPerpetualOrder linear;
  linear.Side = bbosSell;
  linear.Symbol = "BTCUSDT";
  linear.OrderType = bbotLimit;
  linear.Qty = 0.5;
  linear.Price = 30000.5;
  linear.TakeProfit = 28000;
  linear.StopLoss = 31000;
  linear.BasePrice = 30000;
  linear.StopPx = 30500;
  linear.PositionIdx = 2;
  // A spot record with a category and a trigger price.
  TvrxHTTPBybitSpotOrder spotOrder;
  spotOrder.Symbol = "BTCUSDT";
  spotOrder.OrderQty = 0.5;
  spotOrder.Side = bbosBuy;
  spotOrder.OrderType = bbotLimit;
  spotOrder.OrderPrice = 25000;
  spotOrder.OrderCategory = 1;
  spotOrder.TriggerPrice = 24000;
  struct TCall {
    const char* Name;
    std::function<std::string()> Call;
    const char* Member;  // as the body must carry it
  };
  // The expected members show one field taking different JSON types by endpoint: the perpetual's
  // stop order has stop_px as text and the futures stop order has qty as text, while the plain
  // orders write price, take_profit, stop_loss and base_price as numbers; position_idx, risk_id
  // and orderCategory are numbers, and margin is text.
  const std::vector<TCall> calls = {
      {"inverse order", [&] { auto o = inverse(-1); return perpetual->PlaceActiveOrder(o); }, R"("price":29000.5)"},
      {"inverse stop order", [&] { auto o = inverse(-1); return perpetual->PlaceConditionalOrder(o); },
       R"("stop_px":"29500")"},
      {"futures stop order", [&] { auto o = inverse(1); return futures->PlaceConditionalOrder(o); },
       R"("qty":"10")"},
      {"futures order", [&] { auto o = inverse(1); return futures->PlaceActiveOrder(o); }, R"("take_profit":35000)"},
      {"USDT order", [&] { return usdt->PlaceActiveOrder(linear); }, R"("stop_loss":31000)"},
      {"USDT stop order", [&] { return usdt->PlaceConditionalOrder(linear); }, R"("base_price":30000)"},
      {"USDT trading stop",
       [&] { return usdt->SetTradingStop("BTCUSDT", bbosBuy, 35000, 25000, 0, bbtbNone, bbtbNone, 0, 0, 1); },
       R"("position_idx":1)"},
      {"USDT margin", [&] { return usdt->AddReduceMargin("BTCUSDT", bbosBuy, 10.5, 1); }, R"("position_idx":1)"},
      {"USDT auto margin", [&] { return usdt->SetAutoAddMargin("BTCUSDT", bbosBuy, true, 2); },
       R"("position_idx":2)"},
      {"USDT risk limit", [&] { return usdt->SetRiskLimit("BTCUSDT", bbosBuy, 2, 1); }, R"("risk_id":2)"},
      {"inverse risk limit", [&] { return perpetual->SetRiskLimit("BTCUSD", 3); }, R"("risk_id":3)"},
      {"futures risk limit", [&] { return futures->SetRiskLimit("BTCUSD", 3, 1); }, R"("position_idx":1)"},
      {"futures trading stop",
       [&] { return futures->SetTradingStop("BTCUSD", 0, 35000, 0, 0, bbtbNone, bbtbNone, 0, 0, 0); },
       R"("position_idx":0)"},
      {"futures margin", [&] { return futures->ChargeMargin("BTCUSD", 0, "0.25"); }, R"("margin":"0.25")"},
      {"spot order", [&] { return spot->PlaceActiveOrder(spotOrder); }, R"("orderCategory":1)"},
      {"spot cancel", [&] { return spot->CancelActiveOrder("123", "", 1); }, R"("orderCategory":1)"},
      {"spot batch cancel", [&] { return spot->BatchCancelActiveOrder("BTCUSDT", bbosBuy, "LIMIT", 1); },
       R"("orderCategory":1)"},
      {"spot cancel by ids", [&] { return spot->BatchCancelActiveOrderByIDs("1,2", 1); }, R"("orderCategory":1)"},
  };
  for (const TCall& c : calls) {
    SCOPED_TRACE(c.Name);
    const std::string answer = c.Call();
    // The list mixes version 2 and version 3 endpoints, so either success text counts.
    EXPECT_TRUE(answer.find(kOK2) != std::string::npos || answer.find(kOK3) != std::string::npos) << answer;
    // The member text must appear in the body exactly, type included, quoted or not.
    EXPECT_NE(Last().Body.find(c.Member), std::string::npos) << Last().Body;
  }
}

// A limit shortcut with price 0 would go out as a market order (the record's type
// follows its price), which fills at any price: refused before anything is sent.
TEST_F(BybitREST, ALimitOrderWithoutAPriceAboveZeroIsNeverSent) {
  auto spot = Client<TvrxHTTP_API_Bybit_Spot>();
  auto usdt = Client<TvrxHTTP_API_Bybit_USDT_Perpetual>();
  auto perpetual = Client<TvrxHTTP_API_Bybit_Inverse_Perpetual>();
  auto futures = Client<TvrxHTTP_API_Bybit_Inverse_Futures>();
  // 0, -0, -1 and NaN: -0 compares equal to 0, and NaN fails every comparison, so the test price >
  // 0 is false for all four and each must be refused.
  for (const double price : {0.0, -0.0, -1.0, double(NAN)}) {
    SCOPED_TRACE(price);
    // Each of the four clients has the same limit shortcut.
    EXPECT_THROW(spot->PlaceLimitOrder("BTCUSDT", bbosBuy, 1, price), EvrxRESTValue);
    EXPECT_THROW(usdt->PlaceLimitOrder("BTCUSDT", bbosBuy, 1, price), EvrxRESTValue);
    EXPECT_THROW(perpetual->PlaceLimitOrder("BTCUSD", bbosBuy, 1, price), EvrxRESTValue);
    EXPECT_THROW(futures->PlaceLimitOrder("BTCUSD", bbosBuy, 1, price), EvrxRESTValue);
  }
  // With no arguments, Requests returns every recorded request, and there are none.
  EXPECT_TRUE(Fixture->Requests().empty());
  // The market shortcut still sends a market order.
  EXPECT_NE(usdt->PlaceMarketOrder("BTCUSDT", bbosBuy, 1).find(kOK2), std::string::npos);
  EXPECT_NE(Last().Body.find(R"("order_type":"Market")"), std::string::npos);
}

// The version 2 signature covers the decoded values: an identifier with a blank is
// signed as "my id" and sent as "my%20id".
TEST_F(BybitREST, Version2QueriesSignTheValuesAsTheyAreAndEncodeOnlyTheURL) {
  auto usdt = Client<TvrxHTTP_API_Bybit_USDT_Perpetual>();
  const std::string ts = std::to_string(kClock);
  // The third argument, "my id", is an identifier with a blank in it.
  EXPECT_NE(usdt->GetActiveOrder("BTCUSDT", "", "my id", "", 0, 20).find(kOK2), std::string::npos);
  const TRecordedRequest r = Last();
  // The signed text holds the raw blank, sorted among the other members.
  const std::string signedText =
      "api_key=" + std::string(kKey) + "&order_link_id=my id&recv_window=5000&symbol=BTCUSDT&timestamp=" + ts;
  // The query holds %20 at the same place, while the signature appended last is the one over the
  // raw text.
  EXPECT_EQ(r.Query, "api_key=" + std::string(kKey) + "&order_link_id=my%20id&recv_window=5000&symbol=BTCUSDT" +
                         "&timestamp=" + ts + "&sign=" + vrxHMACSHA256Text(signedText, kSecret, false));
}

TEST_F(BybitREST, ErrorStatusesReachTheHandlerWithTheServicesCode) {
  auto rest = Client<TvrxHTTP_API_Bybit_Spot>();
  // Sets a canned 429 for this path, with a service code and message in the body and a Retry-After
  // header.
  Fixture->Answer("GET", "/spot/v3/public/symbols", 429, R"({"retCode":10006,"retMsg":"Too many visits!"})",
                  {{"Retry-After", "3"}});
  // Without a handler, the protocol error is thrown to the caller.
  EXPECT_THROW(rest->GetAllSymbols(), EIdHTTPProtocolException);
  int handled = 0;
  // Once OnHTTPAPIException is set, the same error goes to the handler once and the call returns
  // an empty text.
  rest->OnHTTPAPIException = [&](TComponent*, const Exception&) { ++handled; };
  EXPECT_EQ(rest->GetAllSymbols(), "");
  EXPECT_EQ(handled, 1);
  // LastBybitError keeps the HTTP status, the code and message read from the body, and the
  // Retry-After text.
  const TvrxHTTPBybitError e = rest->LastBybitError();
  EXPECT_EQ(e.Status, 429);
  EXPECT_EQ(e.Code, 10006);
  EXPECT_EQ(e.Msg, "Too many visits!");
  EXPECT_EQ(e.RetryAfter, "3");
  // The secret and the signature never reach an error text.
  Fixture->Answer("GET", "/spot/v3/private/account", 400, R"({"retCode":10001,"retMsg":"bad"})");
  EXPECT_EQ(rest->GetWalletBalance(), "");
  EXPECT_EQ(rest->LastBybitError().Message.find(kSecret), std::string::npos);
  EXPECT_EQ(rest->LastBybitError().Message.find(vrxBybitV3Signature(std::to_string(kClock), kKey, 5000, "", kSecret)),
            std::string::npos);
}

TEST_F(BybitREST, TheLogFileFollowsOnlyASwitchOfEnabled) {
  auto rest = Client<TvrxHTTP_API_Bybit_Spot>();
  // The directory is named after the process id, so separate runs do not share log files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vrxbybitlog" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Logging is switched on with a.log as the file.
  rest->BybitOptions().LogOptions.Enabled = true;
  rest->BybitOptions().LogOptions.FileName = (dir / "a.log").string();
  // One request is made while a.log is the file name.
  rest->GetServerTime();
  // Only the file name changes and Enabled stays true, so the second request still goes to a.log,
  // and b.log is never created.
  rest->BybitOptions().LogOptions.FileName = (dir / "b.log").string();
  rest->GetWalletBalance();
  EXPECT_TRUE(std::filesystem::exists(dir / "a.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.log"));
  std::string log;
  // Reads the whole log into a text, one character at a time.
  if (FILE* f = fopen((dir / "a.log").c_str(), "r")) {
    for (int c; (c = fgetc(f)) != EOF;) log += char(c);
    fclose(f);
  }
  // The signature of the GetWalletBalance request, which has an empty payload and the pinned
  // clock, must not appear in the log.
  EXPECT_EQ(log.find(vrxBybitV3Signature(std::to_string(kClock), kKey, 5000, "", kSecret)), std::string::npos)
      << "signatures are redacted in the traffic log";
  // Removes the directory and both possible log files.
  std::filesystem::remove_all(dir);
}

// Every operation of the four clients, called once on the test network against the
// fixture (which refuses another verb and an unknown path): the verb and path each
// sends, held against the endpoint list of the last ccxt release that still had these
// versions (tests/interop/ccxt2), or the archived documentation where it has none.
// Two endpoints the release does not list, both in Bybit's archived documentation.
const std::vector<test::TDocumentedEndpoint> kDocumented = {
    // bybit-exchange.github.io/docs/inverse/#t-query_liqrecords ("Public Trading Records: Liquidated Orders")
    {"GET", "/v2/public/liq-records", "Bybit inverse perpetual v2 documentation, query_liqrecords"},
    // bybit-exchange.github.io/docs/linear/#t-userhistorytraderecords ("User Trade Records (extended)")
    {"GET", "/private/linear/trade/execution/history-list",
     "Bybit USDT perpetual documentation, userhistorytraderecords"},
};

// Checks each operation's verb and path against ccxt's endpoint list plus the two documented
// entries.
class BybitEndpointTable : public BybitREST {
protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so a skipped test does not reset the fixture.
    if (!test::CcxtInstalled("ccxt2")) GTEST_SKIP() << "npm ccxt 2 is not installed (tests/interop/ccxt2: npm ci)";
    BybitREST::SetUp();
    // Table is a member, so gtest builds it fresh for each test, and it is filled here each time.
    Table.AddCcxt("ccxt2", "bybit");
    Table.AddDocumented(kDocumented);
  }
  // Version 2 and 3 answers of success; a refusal carries another code.
  void Check(const std::vector<test::TRestOperation>& aOperations) {
    // CheckOperations gets the fixture, the table, the operations and a success test; an answer
    // with either success text counts.
    test::CheckOperations(*Fixture, Table, aOperations, [](const std::string& aAnswer) {
      return aAnswer.find(kOK2) != std::string::npos || aAnswer.find(kOK3) != std::string::npos;
    });
  }

  test::TEndpointTable Table;
};

TEST_F(BybitEndpointTable, EverySpotOperation) {
  // true selects the test network; production is the closed port, so every operation must use the
  // test-network address to get an answer.
  auto rest = Client<TvrxHTTP_API_Bybit_Spot>(true);
  auto& r = *rest;
  TvrxHTTPBybitSpotOrder order;
  order.Symbol = "BTCUSDT";
  order.OrderQty = 0.01;
  order.Side = bbosBuy;
  order.OrderType = bbotLimit;
  order.TimeInForce = bbtifGTC;
  order.OrderPrice = 30000;
  // Each entry is a name, a call, a verb and a path without its query; GetActiveOrder, for one,
  // sends orderId in a query that its expected path leaves out.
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
std::vector<test::TRestOperation> SharedOperations(T& r, const std::string& aKLine, const std::string& aTickers,
                                             const std::string& aTrades, const std::string& aSymbols,
                                             const std::string& aPriceKLine, const std::string& aRiskLimit,
                                             const std::string& aOrders) {
  // Each call captures r by reference, so the client must outlive the returned list; the expected
  // paths are fixed when the list is built, and an aOrders of "/private/linear" selects the linear
  // spellings (search, cancel-all), while any other prefix gets the inverse ones (bare order,
  // cancelAll).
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
      {"GetLcpInfo", [&] { return r.GetLcpInfo("BTCUSD"); }, "GET", "/v2/private/account/lcp"},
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
  auto rest = Client<TvrxHTTP_API_Bybit_USDT_Perpetual>(true);
  auto& r = *rest;
  TvrxHTTPBybitUSDPerpetualOrder order;
  order.Side = bbosBuy;
  order.Symbol = "BTCUSDT";
  order.OrderType = bbotLimit;
  order.Qty = 1;
  order.Price = 30000;
  // The conditional order copies the limit order and adds a base price, a stop price and a
  // trigger.
  TvrxHTTPBybitUSDPerpetualOrder conditional = order;
  conditional.BasePrice = 29000;
  conditional.StopPx = 29500;
  conditional.TriggerBy = bbtbLastPrice;
  // For the linear kind, k-line, trades, price k-lines and risk limit live under /public/linear,
  // tickers and symbols under /v2/public, and orders and positions under /private/linear.
  auto operations = SharedOperations(r, "/public/linear/kline", "/v2/public/tickers",
                                     "/public/linear/recent-trading-records", "/v2/public/symbols", "/public/linear",
                                     "/public/linear/risk-limit", "/private/linear");
  // Operations only the USDT client has; GetLiquidatedOrders and GetExtendedUserTradeRecords use
  // the two paths listed in kDocumented.
  const std::vector<test::TRestOperation> own = {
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
  // The client's own operations follow the shared ones, and Check runs them all in that order.
  operations.insert(operations.end(), own.begin(), own.end());
  Check(operations);
}

// The operations of both inverse clients, under aOrders ("/v2/private" or
// "/futures/private").
template <class T>
std::vector<test::TRestOperation> InverseOperations(T& r, const std::string& aOrders,
                                              TvrxHTTPBybitFuturesInverseOrder& aOrder,
                                              TvrxHTTPBybitFuturesInverseOrder& aConditional) {
  // Both inverse kinds take public data from /v2/public paths and put orders and positions under
  // aOrders.
  auto operations = SharedOperations(r, "/v2/public/kline/list", "/v2/public/tickers", "/v2/public/trading-records",
                                     "/v2/public/symbols", "/v2/public", "/v2/public/risk-limit/list", aOrders);
  // The calls capture aOrder and aConditional by reference, so the caller's records must live
  // until the operations have run.
  const std::vector<test::TRestOperation> own = {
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
  // The kind's own operations follow the shared ones.
  operations.insert(operations.end(), own.begin(), own.end());
  return operations;
}

// A plain limit order; the conditional form adds a base price and a stop price.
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

TEST_F(BybitEndpointTable, EveryInversePerpetualOperation) {
  auto rest = Client<TvrxHTTP_API_Bybit_Inverse_Perpetual>(true);
  // Both records must outlive Check, since the operations refer to them.
  auto order = InverseOrder(false);
  auto conditional = InverseOrder(true);
  // The perpetual puts its orders under /v2/private.
  Check(InverseOperations(*rest, "/v2/private", order, conditional));
}

TEST_F(BybitEndpointTable, EveryInverseFuturesOperation) {
  auto rest = Client<TvrxHTTP_API_Bybit_Inverse_Futures>(true);
  auto& r = *rest;
  auto order = InverseOrder(false);
  auto conditional = InverseOrder(true);
  // The futures client puts its orders under /futures/private.
  auto operations = InverseOperations(r, "/futures/private", order, conditional);
  // Mode switching is checked only on the futures client, with the mode as the number 3.
  operations.push_back({"PositionModeSwitch", [&] { return r.PositionModeSwitch(3, "BTCUSD", ""); }, "POST",
                        "/futures/private/position/switch-mode"});
  Check(operations);
}

}  // namespace
}  // namespace bybit_rest_test
}  // namespace vrx
