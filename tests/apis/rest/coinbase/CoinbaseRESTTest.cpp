// The Coinbase exchange REST client: the bytes npm ccxt (coinbaseexchange) signs for
// an order and an account query (the signing oracle), the order record's JSON, the
// query and body texts of the operations, and the client against the Coinbase
// fixture over verified TLS (tests/interop/services/coinbase_fixture.py, written from
// the exchange API's documentation; it checks every signature, pass phrase and time
// stamp).
#include "../../../common/ServiceFixtures.h"
#include "../../../common/SigningOracle.h"

#include "apis/rest/coinbase/vrxHTTP_API_Coinbase.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/net/HTTP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vrx::test {
namespace coinbase_rest_test {
namespace {

// Key, secret and pass phrase are shared by the recording client, the oracle's credentials and the
// fixture's key table (set in SetUp), so a signature made by either side can be checked against
// the same values.
const std::string kKey = "vrx-coinbase-key";
// 48 bytes once decoded: the key is used as it is, neither cut nor padded.
const std::string kSecret = vrxEncodeBase64("vrx-coinbase-secret-0123456789-abcdefghijklmnopq");
const std::string kPassphrase = "vrx pass";

// The client with its sending replaced: what each builder would send.
class TRecordingCoinbase : public TvrxHTTP_API_Coinbase_Rest {
public:
  using TvrxHTTP_API_Coinbase_Rest::TvrxHTTP_API_Coinbase_Rest;
  // One entry per request a builder would send; Path already carries the query joined with "?", so
  // a test compares a single text.
  struct TSent {
    std::string Method, Path, Body;
    TvrxStringList Headers;
  };
  std::vector<TSent> Sent;

  // GET and DELETE fold the query into the recorded path only when it is non-empty, so "/time"
  // stays without a trailing "?"; every override returns an empty response to the builder.
  std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                           const TvrxStringList* aHeaders) override {
    return Record("GET", aQuery.empty() ? aPath : aPath + "?" + aQuery, "", aHeaders);
  }
  std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                            const TvrxStringList* aHeaders) override {
    return Record("POST", aPath, aBody, aHeaders);
  }
  std::string DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                              const TvrxStringList* aHeaders) override {
    return Record("DELETE", aQuery.empty() ? aPath : aPath + "?" + aQuery, "", aHeaders);
  }

private:
  // Headers are copied when given and left empty when the builder passes none, which is how
  // unsigned market-data calls show zero headers in the checks below.
  std::string Record(const char* aMethod, const std::string& aPath, const std::string& aBody,
                     const TvrxStringList* aHeaders) {
    Sent.push_back({aMethod, aPath, aBody, aHeaders ? *aHeaders : TvrxStringList{}});
    return "";
  }
};

std::string HeaderValue(const TvrxStringList& aHeaders, const std::string& aName) {
  for (const std::string& line : aHeaders)
    if (line.rfind(aName + ": ", 0) == 0) return line.substr(aName.size() + 2);
  return "<none>";
}

// The fixed clock equals the oracle's "clock" value, so both sides sign the same time stamp; the
// client signs whole seconds, 1700000000123 ms becoming "1700000000", as the GET /fills check
// below relies on.
TComponentPtr<TRecordingCoinbase> Recording() {
  auto rest = TComponent::Create<TRecordingCoinbase>();
  rest->CoinbaseOptions().ApiKey = kKey;
  rest->CoinbaseOptions().ApiSecret = kSecret;
  rest->CoinbaseOptions().Passphrase = kPassphrase;
  rest->Clock = [] { return int64_t{1700000000123}; };
  return rest;
}

// The oracle's order parameters mirror the PlaceLimitOrder call below, with amounts written to ten
// decimals as the client writes them.
TEST(CoinbaseSigning, AnOrderAndAnAccountQueryAgreeWithTheOracle) {
  if (!SigningOracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  const std::string head = R"({"exchange":"coinbaseexchange","credentials":{"apiKey":")" + kKey + R"(","secret":")" +
                           kSecret + R"(","password":")" + kPassphrase + R"("},"clock":1700000000123,)";
  // One answer comes back per request text, in the same order, so answers[i] is compared with
  // Sent[i].
  const auto answers = SigningOracle({
      head + R"("call":"privatePostOrders","params":{"type":"limit","side":"buy","product_id":"BTC-USD",)"
             R"("client_oid":"my-order-1","price":"30000.5000000000","size":"0.0100000000","time_in_force":"GTC",)"
             R"("post_only":true}})",
      head + R"("call":"privateGetAccountsId","params":{"id":"acc-1"}})",
  });
  auto rest = Recording();
  rest->PlaceLimitOrder(coisBuy, "BTC-USD", 0.01, 30000.5, cbtfGTC, true, "my-order-1");
  rest->GetAccount("acc-1");
  // Both calls are signed, so each must carry exactly five headers: content-type first, then the
  // four CB-ACCESS lines compared by name, not by position.
  ASSERT_EQ(rest->Sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& sent = rest->Sent[i];
    SCOPED_TRACE(sent.Method + " " + sent.Path);
    EXPECT_EQ(sent.Method, OracleText(answers[i], "method"));
    // The recorded path has no origin while the oracle answers a full URL, so the production
    // origin is put in front of ours.
    EXPECT_EQ("https://api.exchange.coinbase.com" + sent.Path, OracleText(answers[i], "url"));
    // The oracle returns the body as JSON-escaped text, which is unescaped before the byte
    // comparison.
    EXPECT_EQ(sent.Body, vrxJSONUnescape(OracleText(answers[i], "body")));
    ASSERT_EQ(sent.Headers.size(), 5u);
    EXPECT_EQ(sent.Headers[0], "content-type: application/json");
    for (const char* name : {"CB-ACCESS-KEY", "CB-ACCESS-SIGN", "CB-ACCESS-TIMESTAMP", "CB-ACCESS-PASSPHRASE"})
      EXPECT_EQ(HeaderValue(sent.Headers, name), OracleHeader(answers[i], name)) << name;
  }
  // The signed text is the path with its query; an empty pass phrase still sends its line.
  rest->CoinbaseOptions().Passphrase = "";
  // The space in the identifier is sent as %20 inside the query, and the signature covers that
  // encoded path with query and an empty body.
  rest->GetFillsByOrderId("ord 1");
  EXPECT_EQ(HeaderValue(rest->Sent[2].Headers, "CB-ACCESS-SIGN"),
            vrxCoinbaseSignature("1700000000", "GET", "/fills?order_id=ord%201", "", kSecret));
  EXPECT_EQ(rest->Sent[2].Headers.back(), "CB-ACCESS-PASSPHRASE: ");
}

// Each case checks that a builder writes only the members its order type uses, in a fixed member
// order.
TEST(CoinbaseOrders, TheRecordWritesTheMembersItsTypeUses) {
  struct Case {
    const char* Name;
    std::function<void(TvrxHTTP_API_Coinbase_Rest&)> Call;
    const char* Body;
  };
  // Funds (true) versus size (false) picks the amount member, and an empty client identifier is
  // left out; post_only appears in the oracle's GTC order but in neither the IOC case nor the GTT
  // case here.
  const Case cases[] = {
      {"market by funds", [](auto& r) { r.PlaceMarketOrder(coisSell, "ETH-USD", 250, true, ""); },
       R"({"type":"market","side":"sell","product_id":"ETH-USD","funds":"250.0000000000"})"},
      {"market by size", [](auto& r) { r.PlaceMarketOrder(coisBuy, "ETH-USD", 1, false, "c1"); },
       R"({"type":"market","side":"buy","product_id":"ETH-USD","client_oid":"c1","size":"1.0000000000"})"},
      {"limit IOC", [](auto& r) { r.PlaceLimitOrder(coisBuy, "BTC-USD", 0.5, 100, cbtfIOC, true, ""); },
       R"({"type":"limit","side":"buy","product_id":"BTC-USD","price":"100.0000000000","size":"0.5000000000",)"
       R"("time_in_force":"IOC"})"},
      {"limit GTT without cancel_after", [](auto& r) { r.PlaceLimitOrder(coisBuy, "BTC-USD", 1, 1, cbtfGTT, false, ""); },
       R"({"type":"limit","side":"buy","product_id":"BTC-USD","price":"1.0000000000","size":"1.0000000000",)"
       R"("time_in_force":"GTT"})"},
      {"stop", [](auto& r) { r.PlaceStopOrder(coisSell, "BTC-USD", 2, 90, 89.5, costLoss, ""); },
       R"({"type":"limit","side":"sell","product_id":"BTC-USD","stop":"loss","stop_price":"90.0000000000",)"
       R"("price":"89.5000000000","size":"2.0000000000"})"},
  };
  // A new recording client per case keeps Sent[0] the request of that case alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto rest = Recording();
    c.Call(*rest);
    ASSERT_EQ(rest->Sent.size(), 1u);
    EXPECT_EQ(rest->Sent[0].Path, "/orders");
    EXPECT_EQ(rest->Sent[0].Body, c.Body);
  }
  // The record is written directly, without a builder: the quote in the product id must come out
  // escaped, stp sits between product_id and price, and cancel_after follows time_in_force.
  TvrxHTTPCoinbaseOrder order;
  order.Product_id = "BTC-USD\"x";
  order.TimeInForce = cbtfGTT;
  order.Cancel_after = "hour";
  order.Stp = stpCO;
  order.Price = 1;
  order.Size = 1;
  EXPECT_EQ(order.GetJSON(), R"({"type":"limit","side":"buy","product_id":"BTC-USD\"x","stp":"co",)"
                             R"("price":"1.0000000000","size":"1.0000000000","time_in_force":"GTT",)"
                             R"("cancel_after":"hour"})");
  // A market order without a size type writes no amount (no member without a name).
  order._Type = coioMarket;
  // Stp is reset so that stp is absent from the market-order text checked next.
  order.Stp = stpNone;
  order.Product_id = "BTC-USD";
  EXPECT_EQ(order.GetJSON(), R"({"type":"market","side":"buy","product_id":"BTC-USD"})");
  // With a size type the amount is written, but twelve decimals do not fit the ten the record
  // writes, so GetJSON throws EvrxRESTValue.
  order.SizeType = csztUseSize;
  order.Size = 0.123456789012;
  EXPECT_THROW(order.GetJSON(), EvrxRESTValue);
}

// An empty identifier, "." or ".." would name another resource once a hop normalises
// the path ("DELETE /orders/" cancels every order): refused before anything is sent.
TEST(CoinbaseOperations, IdentifiersThatAreNoPathSegmentAreRefused) {
  // The same client is reused for every identifier: every refusal has to happen before anything is
  // recorded, which the Sent check after the loop proves.
  auto rest = Recording();
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE("'" + id + "'");
    EXPECT_THROW(rest->CancelOrder(id), EvrxRESTValue);
    EXPECT_THROW(rest->GetOrder(id), EvrxRESTValue);
    EXPECT_THROW(rest->GetAccount(id), EvrxRESTValue);
    EXPECT_THROW(rest->GetSingleProduct(id), EvrxRESTValue);
  }
  EXPECT_TRUE(rest->Sent.empty());
  // Three dots is no dot segment, so it passes and is sent unencoded.
  rest->CancelOrder("...");
  ASSERT_EQ(rest->Sent.size(), 1u);
  EXPECT_EQ(rest->Sent[0].Path, "/orders/...");
}

TEST(CoinbaseOperations, QueriesPathsAndBodies) {
  // Only the shape of the date text is checked, not its clock time, since the client reads the
  // date as local time.
  const TDateTime date = vrxUnixToDateTime(1700000000);  // UTC; the client takes local time
  const std::string iso = vrxCoinbaseDateText(date);
  ASSERT_EQ(iso.size(), 20u);
  // A 20-character text with '-' at positions 4 and 7, 'T' at 10 and 'Z' at 19 gives "--TZ", i.e.
  // the YYYY-MM-DDThh:mm:ssZ form.
  EXPECT_EQ(iso.substr(4, 1) + iso.substr(7, 1) + iso.substr(10, 1) + iso.substr(19), "--TZ");
  struct Case {
    std::function<void(TvrxHTTP_API_Coinbase_Rest&)> Call;
    const char* Method;
    std::string Path;
    std::string Body;
    bool Signed;
  };
  // Open, pending and active together collapse to status=all, while two statuses are written as
  // open then active whatever order they were passed in. A deposit limit of 100 is left out but 0
  // is written, identifiers are percent-encoded into one segment, and dates go URL-encoded into
  // the query but raw into JSON bodies.
  const Case cases[] = {
      {[](auto& r) { r.ListOrders("", {}); }, "GET", "/orders", "", true},
      {[](auto& r) { r.ListOrders("BTC-USD", {cbosOpen, cbosPending, cboActive}); }, "GET",
       "/orders?product_id=BTC-USD&status=all", "", true},
      {[](auto& r) { r.ListOrders("", {cboActive, cbosOpen}); }, "GET", "/orders?status=open&status=active", "", true},
      // An identifier stays one path segment.
      {[](auto& r) { r.CancelOrder("../accounts?x=1"); }, "DELETE", "/orders/..%2Faccounts%3Fx%3D1", "", true},
      {[](auto& r) { r.CancelOrdersClient("c1"); }, "DELETE", "/orders/client:c1", "", true},
      {[](auto& r) { r.ListDeposits("", 0, 0, 100); }, "GET", "/transfers?type=deposit", "", true},
      {[](auto& r) { r.ListDeposits("", 0, 0, 0); }, "GET", "/transfers?type=deposit&limit=0", "", true},
      {[date](auto& r) { r.ListWithdrawals("p1", date, date, 100); }, "GET",
       "/transfers?type=withdraw&profile_id=p1&before=" + vrxURLEncode(iso) + "&after=" + vrxURLEncode(iso), "",
       true},
      {[](auto& r) { r.DepositGenerateAddress("cb-1"); }, "POST", "/coinbase-accounts/cb-1/addresses", "", true},
      {[](auto& r) { r.WithdrawalCoinbase(1.5, "BTC", "cb-1", "p1"); }, "POST", "/withdrawals/coinbase-account",
       R"({"profile_id":"p1","amount":"1.5000000000","currency":"BTC","coinbase_account_id":"cb-1"})", true},
      {[](auto& r) { r.WithdrawalCrypto(1, "XRP", "addr", "", "", false, "", 0, "", ""); }, "POST",
       "/withdrawals/crypto",
       R"({"amount":"1.0000000000","currency":"XRP","crypto_address":"addr","no_destination_tag":true})", true},
      {[](auto& r) { r.WithdrawalCrypto(123456789.1, "XRP", "addr", "", "", true, "", 0, "", ""); }, "POST",
       "/withdrawals/crypto",
       R"({"amount":"123456789.1000000000","currency":"XRP","crypto_address":"addr","no_destination_tag":true})",
       true},
      {[](auto& r) { r.WithdrawalCrypto(1, "XRP", "addr", "p", "tag", true, "123", 7, "0.1", "xrp"); }, "POST",
       "/withdrawals/crypto",
       R"({"amount":"1.0000000000","currency":"XRP","crypto_address":"addr","profile_id":"p","destination_tag":"tag",)"
       R"("two_factor_code":"123","nonce":7,"fee":"0.1","network":"xrp"})",
       true},
      {[](auto& r) { r.GetWithdrawalFeeEstimate("ETH", "0xabc", ""); }, "GET",
       "/withdrawals/fee-estimate?currency=ETH&crypto_address=0xabc", "", true},
      {[date](auto& r) { r.CreateReportFills(date, date, "BTC-USD", "csv", ""); }, "POST", "/reports",
       R"({"type":"fills","start_date":")" + iso + R"(","end_date":")" + iso +
           R"(","product_id":"BTC-USD","format":"csv"})",
       true},
      {[](auto& r) { r.ListProfiles(true); }, "GET", "/profiles?active=true", "", true},
      {[](auto& r) { r.GetMarginListLiquidationHistory(0); }, "GET", "/margin/liquidation_history", "", true},
      {[](auto& r) { r.GetMarginBuyingPower("BTC-USD"); }, "GET", "/margin/buying_power?product_id=BTC-USD", "",
       true},
      {[](auto& r) { r.GetProductTicker("BTC-USD"); }, "GET", "/products/BTC-USD/ticker", "", false},
      {[](auto& r) { r.GetTime(); }, "GET", "/time", "", false},
  };
  // Signed calls carry five headers, and public ones (ticker, time) carry none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    auto rest = Recording();
    c.Call(*rest);
    ASSERT_EQ(rest->Sent.size(), 1u);
    EXPECT_EQ(rest->Sent[0].Method, c.Method);
    EXPECT_EQ(rest->Sent[0].Path, c.Path);
    EXPECT_EQ(rest->Sent[0].Body, c.Body);
    EXPECT_EQ(rest->Sent[0].Headers.size(), c.Signed ? 5u : 0u);
  }
  // Withdrawals of nothing, of less, or of NaN leave nothing on the wire.
  {
    // Zero, negative and NaN amounts are refused by three different withdrawal builders, each
    // before sending.
    auto refusing = Recording();
    EXPECT_THROW(refusing->WithdrawalCrypto(0, "XRP", "addr", "", "", true, "", 0, "", ""), EvrxRESTValue);
    EXPECT_THROW(refusing->WithdrawalCoinbase(-1, "BTC", "cb-1", ""), EvrxRESTValue);
    EXPECT_THROW(refusing->WithdrawalPaymentMethod(NAN, "USD", "pm-1"), EvrxRESTValue);
    EXPECT_TRUE(refusing->Sent.empty());
  }
  // A report dated 0 is dated now.
  auto rest = Recording();
  // Both dates are 0, so the body must carry today's date; only the YYYY-MM-DD part is compared,
  // to avoid a seconds mismatch.
  rest->CreateReportAccount(0, 0, "acc", "pdf", "me@example.com");
  EXPECT_NE(rest->Sent[0].Body.find(R"("start_date":")" + vrxCoinbaseDateText(vrxNow()).substr(0, 10)),
            std::string::npos)
      << rest->Sent[0].Body;
}

class CoinbaseRest : public ::testing::Test {
protected:
  // One fixture process serves the whole suite over verified TLS and is deleted in
  // TearDownTestSuite.
  static void SetUpTestSuite() { Fixture = new TRestFixture(true, "interop/services/coinbase_fixture.py"); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Reset clears the fixture's state and re-registers the key triple; options are replaced with
  // defaults before being filled, so a setting spoiled by an earlier case does not carry over when
  // SetUp is called again inside a test.
  void SetUp() override {
    Fixture->Reset();
    Fixture->Command(R"({"cmd": "keys", "keys": {")" + kKey + R"(": [")" + kSecret + R"(", ")" + kPassphrase +
                     R"("]}})");
    Rest->SetCoinbaseOptions(TvrxHTTPCoinbase_Options());
    Rest->CoinbaseOptions().Endpoint = Fixture->URL("");
    Rest->CoinbaseOptions().ApiKey = kKey;
    Rest->CoinbaseOptions().ApiSecret = kSecret;
    Rest->CoinbaseOptions().Passphrase = kPassphrase;
    // The client verifies the fixture's certificate against the fixture's own CA file.
    Rest->TLSOptions().RootCertFile = Fixture->CAFile();
  }

  static TRestFixture* Fixture;
  TComponentPtr<TvrxHTTP_API_Coinbase_Rest> Rest = TComponent::Create<TvrxHTTP_API_Coinbase_Rest>();
};
TRestFixture* CoinbaseRest::Fixture = nullptr;

// Seven calls are made, so the fixture's last seven requests line up with them: index 3 is
// ListOrders and index 6 is the public ticker.
TEST_F(CoinbaseRest, SignedAndPublicCallsAreAccepted) {
  EXPECT_NE(Rest->PlaceLimitOrder(coisBuy, "BTC-USD", 0.01, 30000, cbtfGTC, true, "c-1").find(R"("status": "pending")"),
            std::string::npos);
  EXPECT_NE(Rest->PlaceMarketOrder(coisSell, "BTC-USD", 10, true, "").find(R"("funds": "10.0000000000")"),
            std::string::npos);
  EXPECT_NE(Rest->GetAccount("acc-7").find(R"("id": "acc-7")"), std::string::npos);
  EXPECT_EQ(Rest->ListOrders("BTC-USD", {cbosOpen}), "[]");
  EXPECT_EQ(Rest->CancelAllOrders(), R"(["d0c5340b-6d6c-49d9-b567-48c4bfca13d2"])");
  EXPECT_NE(Rest->DepositGenerateAddress("cb-1").find("\"id\""), std::string::npos);
  EXPECT_NE(Rest->GetProductTicker("BTC-USD").find("\"price\""), std::string::npos);
  const auto requests = Fixture->Requests(7);
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[3].Target, "/orders?product_id=BTC-USD&status=open");
  // The ticker request must go without credentials and without a content-type header.
  EXPECT_EQ(requests[6].Header("CB-ACCESS-KEY"), "") << "market data goes without credentials";
  EXPECT_EQ(requests[6].Header("content-type"), "");

  // The sandbox switch chooses the other origin for the same path.
  Rest->CoinbaseOptions().Endpoint = "https://127.0.0.1:1";
  Rest->CoinbaseOptions().SandBoxEndpoint = Fixture->URL("");
  Rest->CoinbaseOptions().SandBox = true;
  EXPECT_NE(Rest->GetTime().find("epoch"), std::string::npos);
}

// Each case spoils one credential or the clock and expects the fixture's 401 and its message in
// the caught exception.
TEST_F(CoinbaseRest, RefusalsReachTheCallerWithTheServicesMessage) {
  struct Case {
    const char* Name;
    std::function<void(TvrxHTTP_API_Coinbase_Rest&)> Spoil;
    int Status;
    const char* Message;
  };
  const Case cases[] = {
      {"wrong secret", [](auto& r) { r.CoinbaseOptions().ApiSecret = vrxEncodeBase64("other"); }, 401,
       "invalid signature"},
      {"wrong pass phrase", [](auto& r) { r.CoinbaseOptions().Passphrase = "x"; }, 401, "invalid passphrase"},
      {"old clock", [](auto& r) { r.Clock = [] { return vrxRESTUnixMs() - 120000; }; }, 401,
       "request timestamp expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // SetUp is re-run to undo the previous case's spoil, and the clock is set to the real time
    // because the fixture checks time stamps; the old clock runs 120000 ms, two minutes, behind.
    SetUp();
    Rest->Clock = vrxRESTUnixMs;
    c.Spoil(*Rest);
    try {
      Rest->ListAccounts();
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Status);
      EXPECT_NE(e.ErrorMessage().find(c.Message), std::string::npos) << e.ErrorMessage();
    }
  }
  SetUp();
  Rest->Clock = vrxRESTUnixMs;
  int events = 0;
  // With the handler set, the rejected order returns an empty text instead of throwing, the
  // handler runs once, and LastError keeps the 400 status and the service's body.
  Rest->OnHTTPAPIException = [&](TComponent*, const Exception&) { ++events; };
  EXPECT_EQ(Rest->PlaceMarketOrder(coisBuy, "", 1, false, ""), "");
  EXPECT_EQ(events, 1);
  EXPECT_EQ(Rest->LastError().Status, 400);
  EXPECT_NE(Rest->LastError().Body.find("product_id is required"), std::string::npos);
}

TEST_F(CoinbaseRest, CredentialsAreHiddenInLogTexts) {
  // The four CB-ACCESS header values must all be removed from a raw request text before it is
  // logged.
  const std::string redacted = vrxRedactLogSecrets(
      "GET /accounts HTTP/1.1\r\nCB-ACCESS-KEY: K1\r\nCB-ACCESS-SIGN: S1\r\nCB-ACCESS-TIMESTAMP: T1\r\n"
      "CB-ACCESS-PASSPHRASE: P1\r\n");
  for (const char* secret : {"K1", "S1", "T1", "P1"}) EXPECT_EQ(redacted.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace coinbase_rest_test
}  // namespace vrx::test
