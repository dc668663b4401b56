// Our signed KuCoin requests held against npm ccxt's kucoin and kucoinfutures
// classes (the signing oracle, tests/interop/services/signing_oracle.mjs) for the
// same operation, clock, key, secret and pass phrase: a spot order, a futures order,
// an order query with a query string and an account query with keys of version 2
// and 1. The scheme is the same, so the request target, the body and the five
// signature lines must be the same bytes; the fixture accepts ours as well. (ccxt
// adds KC-API-PARTNER lines of its own, which are not the scheme's.)
#include "KucoinRESTTestSupport.h"
#include "../../../common/SigningOracle.h"

#include "core/base/vrxJSON.h"
#include "core/base/vrxBase_Encoding.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace vrx {
namespace kucoin_signing_oracle_test {
namespace {

using test::TRecordedRequest;
using test::TRestFixture;

bool OracleInstalled() { return test::SigningOracleInstalled(); }

// One answer line per request line, in order.
std::vector<std::string> AskOracle(const std::vector<std::string>& aRequests) {
  return test::SigningOracleLines(aRequests);
}

std::string Credentials() {
  return std::string(R"("credentials":{"apiKey":")") + test::kKucoinKey + R"(","secret":")" + test::kKucoinSecret +
         R"(","password":")" + test::kKucoinPassphrase + R"("},"clock":)" + std::to_string(test::kKucoinClock);
}

std::string OracleCall(const char* aExchange, const char* aCall, const std::string& aParams) {
  return std::string(R"({"exchange":")") + aExchange + "\"," + Credentials() + R"(,"call":")" + aCall +
         R"(","params":)" + aParams + "}";
}

std::string OracleSign(const char* aExchange, const char* aPath, const char* aApi, const char* aMethod,
                       const std::string& aHeaders) {
  return std::string(R"({"exchange":")") + aExchange + "\"," + Credentials() + R"(,"sign":{"path":")" + aPath +
         R"(","api":")" + aApi + R"(","method":")" + aMethod + R"(","params":{},"headers":)" + aHeaders + "}}";
}

// A string member of an oracle answer, decoded; the target is the URL after its host.
std::string Member(const TvrxJSON& aDoc, const char* aName) {
  std::string_view value;
  TvrxJSONtype type;
  return aDoc.FindText(aName, value, &type) && type == vrxJSONString ? vrxJSONUnescape(value) : std::string();
}
std::string Header(const TvrxJSON& aDoc, const char* aName) {
  const TvrxJSON* headers = aDoc.FindChild("headers");
  return headers ? Member(*headers, aName) : std::string();
}
std::string TargetOf(const std::string& aURL) {
  const size_t host = aURL.find("://");
  const size_t path = host == std::string::npos ? 0 : aURL.find('/', host + 3);
  return path == std::string::npos ? "/" : aURL.substr(path);
}

struct TCase {
  const char* Name;
  std::function<std::string(TvrxHTTP_API_Kucoin_Rest&, TvrxHTTP_API_Kucoin_Futures_Rest&)> Call;
  std::string Oracle;
};

class KucoinSigningOracle : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = test::NewKucoinFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  static TRestFixture* Fixture;
};
TRestFixture* KucoinSigningOracle::Fixture = nullptr;

TEST_F(KucoinSigningOracle, SignedRequestsAreTheOraclesByteForByte) {
  if (!OracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  const std::vector<TCase> cases = {
      {"spot order",
       [](TvrxHTTP_API_Kucoin_Rest& s, TvrxHTTP_API_Kucoin_Futures_Rest&) {
         return s.PlaceLimitOrder(kosSell, "BTC-USDT", 0.5, 30000, "c1");
       },
       OracleCall("kucoin", "privatePostOrders",
                  R"({"clientOid":"c1","side":"sell","symbol":"BTC-USDT","type":"limit","price":"30000.00000000",)"
                  R"("size":"0.50000000"})")},
      {"futures order",
       [](TvrxHTTP_API_Kucoin_Rest&, TvrxHTTP_API_Kucoin_Futures_Rest& f) {
         return f.PlaceLimitOrder(kosBuy, "XBTUSDM", 3, 30000.5, "5", "f1");
       },
       OracleCall("kucoinfutures", "futuresPrivatePostOrders",
                  R"({"clientOid":"f1","side":"buy","symbol":"XBTUSDM","type":"limit","leverage":5,)"
                  R"("price":"30000.50000000","size":3})")},
      {"order query", [](TvrxHTTP_API_Kucoin_Rest& s, TvrxHTTP_API_Kucoin_Futures_Rest&) { return s.ListOrders("active", "BTC-USDT"); },
       OracleCall("kucoin", "privateGetOrders", R"({"status":"active","symbol":"BTC-USDT"})")},
      {"account query", [](TvrxHTTP_API_Kucoin_Rest& s, TvrxHTTP_API_Kucoin_Futures_Rest&) { return s.GetListAccounts(); },
       OracleCall("kucoin", "privateGetAccounts", "{}")},
      {"account query, key of version 1",
       [](TvrxHTTP_API_Kucoin_Rest& s, TvrxHTTP_API_Kucoin_Futures_Rest&) {
         s.KucoinOptions().ApiVersion = "1";
         return s.GetListAccounts();
       },
       OracleSign("kucoin", "accounts", "private", "GET", R"({"KC-API-KEY-VERSION":"1"})")},
  };
  std::vector<std::string> requests;
  for (const TCase& c : cases) requests.push_back(c.Oracle);
  const std::vector<std::string> answers = AskOracle(requests);
  ASSERT_EQ(answers.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    TvrxHTTP_API_Kucoin_Rest spot(nullptr);
    TvrxHTTP_API_Kucoin_Futures_Rest futures(nullptr);
    test::PrepareKucoinClient(*Fixture, spot);
    test::PrepareKucoinClient(*Fixture, futures);
    Fixture->Clear();
    EXPECT_NE(cases[i].Call(spot, futures), "") << "the fixture accepted our signature";
    const TRecordedRequest ours = Fixture->LastRequest();
    TvrxJSON oracle;
    oracle.Read(answers[i]);
    ASSERT_NE(Member(oracle, "url"), "") << answers[i];
    EXPECT_EQ(ours.Method, Member(oracle, "method"));
    EXPECT_EQ(ours.Target, TargetOf(Member(oracle, "url")));
    EXPECT_EQ(ours.Body, Member(oracle, "body"));
    for (const char* name : {"KC-API-SIGN", "KC-API-TIMESTAMP", "KC-API-KEY", "KC-API-PASSPHRASE",
                             "KC-API-KEY-VERSION"})
      EXPECT_EQ(ours.Header(name), Header(oracle, name)) << name;
  }
}

}  // namespace
}  // namespace kucoin_signing_oracle_test
}  // namespace vrx
