// The REST base against the service fixture kit's REST fixture (the fixture every
// exchange client is tested against): TLS verified against the kit's test CA, the
// request as the fixture recorded it, and the answers a service gives when it refuses
// (400, 418, 429 with Retry-After), stalls or drops the connection.
#include <gtest/gtest.h>

#include "http/vrxHTTP_API.h"
#include "http/vrxHTTP_Client.h"
#include "../common/SecretEncodings.h"
#include "../common/ServiceFixtures.h"

namespace vrx {
namespace httpapi_service_fixture_test {
namespace {

using test::TRestFixture;

class RESTServiceFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TRestFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static TRestFixture* Fixture;
};
TRestFixture* RESTServiceFixture::Fixture = nullptr;

TEST_F(RESTServiceFixture, AnswersOverVerifiedTLSAndRecordsTheRequestAsSent) {
  TvrxHTTPAPI_client rest(nullptr);
  // The kit's CA is the only trust: without it the certificate is refused.
  EXPECT_THROW(rest.Get(Fixture->URL("/api/v3/time")), EIdOSSLConnectError);
  EXPECT_TRUE(Fixture->Requests().empty()) << "nothing reached the fixture without a TLS session";
  rest.TLSOptions().RootCertFile = Fixture->CAFile();
  ASSERT_TRUE(rest.TLSOptions().VerifyCertificate);

  Fixture->Answer("GET", "/api/v3/time", 200, R"({"serverTime":1700000000000})");
  Fixture->Answer("POST", "/api/v3/order", 200, R"({"orderId":1})");
  const TvrxStringList headers = {"X-MBX-APIKEY: key-1", "Content-Type: application/x-www-form-urlencoded"};
  const std::string query = "symbol=BTCUSDT&timestamp=1700000000000&signature=ab%2Fcd";
  const std::string body = "side=BUY&price=1.50&note=%C3%A9";
  EXPECT_EQ(rest.Get(Fixture->URL("/api/v3/time?" + query), &headers), R"({"serverTime":1700000000000})");
  EXPECT_EQ(rest.Post(Fixture->URL("/api/v3/order?" + query), body, &headers), R"({"orderId":1})");
  // The host as an address is checked against the certificate's IP name.
  EXPECT_EQ(rest.Get(Fixture->URL("/api/v3/time", "127.0.0.1")), R"({"serverTime":1700000000000})");

  const auto requests = Fixture->Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  const struct {
    const char* Method;
    const char* Path;
    std::string Query, Body;
  } expected[] = {{"GET", "/api/v3/time", query, ""}, {"POST", "/api/v3/order", query, body}, {"GET", "/api/v3/time", "", ""}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& r = requests[i];
    EXPECT_TRUE(r.TLS);
    EXPECT_EQ(r.Method, expected[i].Method);
    EXPECT_EQ(r.Path, expected[i].Path);
    EXPECT_EQ(r.Query, expected[i].Query) << "the query arrives as written, not re-encoded";
    EXPECT_EQ(r.Body, expected[i].Body);
    EXPECT_EQ(r.Head.rfind(r.Method + " " + r.Target + " HTTP/1.1\r\n", 0), 0u) << r.Head;
  }
  EXPECT_EQ(requests[0].Header("x-mbx-apikey"), "key-1");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(requests[0].Header("Host"), "localhost:" + std::to_string(Fixture->Port()));
  EXPECT_EQ(requests[2].Header("X-MBX-APIKEY"), "") << "header lines belong to their call only";
}

TEST_F(RESTServiceFixture, RefusalsReachTheCallerWithStatusBodyAndRetryAfter) {
  TvrxHTTPAPI_client rest(nullptr);
  rest.TLSOptions().RootCertFile = Fixture->CAFile();
  const struct {
    int Status;
    const char* Body;
    const char* RetryAfter;
  } cases[] = {
      {400, R"({"code":-1121,"msg":"Invalid symbol."})", ""},
      {418, R"({"code":-1003,"msg":"Way too many requests; IP banned until 1700000060000."})", "60"},
      {429, R"({"code":-1003,"msg":"Too many requests."})", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Status);
    test::TFixtureHeaders headers;
    if (*c.RetryAfter) headers.emplace_back("Retry-After", c.RetryAfter);
    Fixture->Answer("GET", "/api/v3/account", c.Status, c.Body, headers);
    int status = 0;
    std::string message, retryAfter;
    rest.OnHTTPAPIException = [&](TComponent*, const Exception& E) {
      message = E.Message();
      if (auto* e = dynamic_cast<const EIdHTTPProtocolException*>(&E)) {
        status = e->ErrorCode();
        retryAfter = e->ResponseHeaders().Values("Retry-After");
      }
    };
    EXPECT_EQ(rest.Get(Fixture->URL("/api/v3/account")), "") << "an error answer is never a result";
    EXPECT_EQ(status, c.Status);
    EXPECT_EQ(retryAfter, c.RetryAfter);
    EXPECT_EQ(message.substr(message.size() - std::string(c.Body).size() - 2), ". " + std::string(c.Body));
    // Without a handler the same answer raises.
    rest.OnHTTPAPIException = nullptr;
    try {
      rest.Get(Fixture->URL("/api/v3/account"));
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Status);
      EXPECT_EQ(e.ResponseHeaders().Values("Retry-After"), c.RetryAfter);
    }
  }
  // A one-shot refusal goes before the standing answer.
  Fixture->Answer("GET", "/api/v3/account", 200, "{}");
  Fixture->Answer("GET", "/api/v3/account", 429, "{}", {{"Retry-After", "1"}}, true);
  EXPECT_THROW(rest.Get(Fixture->URL("/api/v3/account")), EIdHTTPProtocolException);
  EXPECT_EQ(rest.Get(Fixture->URL("/api/v3/account")), "{}");
}

// A service that repeats the key it read, in every encoding common writers use: the
// error text a caller logs and shows holds none of them.
TEST_F(RESTServiceFixture, AnErrorTextHidesTheKeyAnAnswerRepeatsInAnyEncoding) {
  TvrxHTTPAPI_client rest(nullptr);
  rest.TLSOptions().RootCertFile = Fixture->CAFile();
  const std::string key = "k3y+/ab&c=1<x>";
  std::string said;
  for (const test::TSecretEncoding& encoding : test::SecretEncodings()) said += encoding.Encode(key) + " | ";
  Fixture->Answer("GET", "/api/v3/account", 400, R"({"code":-2014,"msg":"API-key format invalid: )" + said + R"("})");
  const TvrxStringList headers = {"X-MBX-APIKEY: " + key};
  std::string message;
  rest.OnHTTPAPIException = [&](TComponent*, const Exception& E) { message = E.Message(); };
  EXPECT_EQ(rest.Get(Fixture->URL("/api/v3/account"), &headers), "");
  EXPECT_NE(message.find("API-key format invalid"), std::string::npos) << message;
  for (const test::TSecretEncoding& encoding : test::SecretEncodings())
    EXPECT_EQ(message.find(encoding.Encode(key)), std::string::npos) << encoding.Name << " in " << message;
}

TEST_F(RESTServiceFixture, AStallEndsWithTheClientsTimeOutAndADropWithAnError) {
  Fixture->Stall("GET", "/stall");
  Fixture->Drop("POST", "/drop");
  // The REST base waits the platform's default time-out, so the stall is met with an
  // HTTP object of its own and a short one.
  TvrxIdHTTP http;
  http.TLSOptions().RootCertFile = Fixture->CAFile();
  http.ReadTimeout = 300;
  EXPECT_THROW(http.Get(Fixture->URL("/stall")), EIdReadTimeout);

  TvrxHTTPAPI_client rest(nullptr);
  rest.TLSOptions().RootCertFile = Fixture->CAFile();
  std::string reported;
  rest.OnHTTPAPIException = [&](TComponent*, const Exception& E) { reported = E.ClassName(); };
  EXPECT_EQ(rest.Post(Fixture->URL("/drop"), "order"), "");
  EXPECT_FALSE(reported.empty()) << "a connection closed without an answer is an error";
  EXPECT_NE(reported, "EIdHTTPProtocolException");

  const auto requests = Fixture->Requests(2);
  ASSERT_EQ(requests.size(), 2u) << "both requests arrived before the fixture let them down";
  EXPECT_EQ(requests[0].Path, "/stall");
  EXPECT_EQ(requests[1].Body, "order");
}

}  // namespace
}  // namespace httpapi_service_fixture_test
}  // namespace vrx
