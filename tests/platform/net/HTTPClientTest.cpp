// The HTTP client against a Python http.server fixture: every method, the ways a body
// is framed, redirects, error answers, limits, time-outs, request bytes compared with
// curl's, and form fields decoded by Python's parse_qs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/net/HTTP.h"
#include "../../common/NetPeers.h"

namespace vrx {
namespace http_client_test {
namespace {

using test::TNetPeers;

class HTTPClient : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Peers = new TNetPeers(); }
  static void TearDownTestSuite() {
    delete Peers;
    Peers = nullptr;
  }
  std::unique_ptr<TIdHTTP> NewClient() {
    auto http = std::make_unique<TIdHTTP>();
    http->ReadTimeout = 5000;
    return http;
  }
  static TNetPeers* Peers;
};
TNetPeers* HTTPClient::Peers = nullptr;

TEST_F(HTTPClient, EveryMethodSendsItsRequestAndBody) {
  struct TCase {
    const char* Method;
    std::string Expected;  // the start of the request the server saw, then its end
    std::string Body;
  };
  const TCase cases[] = {
      {"GET", "GET /echo?q=1 HTTP/1.1\r\n", ""},
      {"POST", "POST /echo?q=1 HTTP/1.1\r\n", "{\"a\":\"\xC3\xA9\"}"},
      {"PUT", "PUT /echo?q=1 HTTP/1.1\r\n", "put body"},
      {"PATCH", "PATCH /echo?q=1 HTTP/1.1\r\n", "patch body"},
      {"DELETE", "DELETE /echo?q=1 HTTP/1.1\r\n", "delete body"},
      {"OPTIONS", "OPTIONS /echo?q=1 HTTP/1.1\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Method);
    auto http = NewClient();
    const std::string url = Peers->Url("/echo?q=1");
    std::string seen;
    const std::string m = c.Method;
    if (m == "GET") seen = http->Get(url);
    if (m == "POST") seen = http->Post(url, c.Body);
    if (m == "PUT") seen = http->Put(url, c.Body);
    if (m == "PATCH") seen = http->Patch(url, c.Body);
    if (m == "DELETE") seen = http->Delete(url, c.Body);
    if (m == "OPTIONS") seen = http->Options(url);
    EXPECT_EQ(http->ResponseCode(), 200);
    EXPECT_EQ(seen.rfind(c.Expected, 0), 0u) << seen;
    const std::string end = c.Body.empty() ? "\r\n\r\n" : "Content-Length: " + std::to_string(c.Body.size()) +
                                                            "\r\n\r\n" + c.Body;
    EXPECT_EQ(seen.substr(seen.size() - std::min(seen.size(), end.size())), end) << seen;
  }
  auto http = NewClient();
  http->Head(Peers->Url("/length"));
  EXPECT_EQ(http->ResponseCode(), 200);
  EXPECT_EQ(http->Response().ContentLength, 1234);
}

TEST_F(HTTPClient, BodiesByLengthChunksCloseAndNoneWhereTheStatusSaysSo) {
  auto http = NewClient();
  EXPECT_EQ(http->Get(Peers->Url("/chunked")), "Hello, chunked");
  EXPECT_EQ(http->Get(Peers->Url("/close")), "body until close");
  EXPECT_EQ(http->Get(Peers->Url("/interim")), "final");
  EXPECT_EQ(http->Get(Peers->Url("/not-modified")), "");
  EXPECT_EQ(http->ResponseCode(), 304);
  EXPECT_EQ(http->Get(Peers->Url("/no-content")), "");
  EXPECT_EQ(http->ResponseCode(), 204);
  EXPECT_EQ(http->Get(Peers->Url("/length")), std::string(1234, 'x'));
  // JSON without a charset is UTF-8; a Latin-1 text becomes UTF-8.
  EXPECT_EQ(http->Get(Peers->Url("/utf8")), "{\"name\":\"\xC3\xA9\xE2\x82\xAC\"}");
  EXPECT_EQ(http->Get(Peers->Url("/latin1")), "caf\xC3\xA9");
  std::string raw;
  http->Get(Peers->Url("/latin1"), raw);
  EXPECT_EQ(raw, "caf\xE9");
}

TEST_F(HTTPClient, ErrorStatusesRaiseWithCodeAndBody) {
  auto http = NewClient();
  try {
    http->Get(Peers->Url("/error"));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 400);
    EXPECT_EQ(e.ErrorMessage(), "{\"code\":-1121,\"msg\":\"Invalid symbol.\"}");
    EXPECT_EQ(e.Message(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(e.ResponseHeaders().Values("Content-Type"), "application/json") << "the answer's header lines";
  }
  EXPECT_EQ(http->Get(Peers->Url("/error"), {400}), "{\"code\":-1121,\"msg\":\"Invalid symbol.\"}");
  try {
    http->Get(Peers->Url("/big-error"));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 500);
    EXPECT_EQ(e.ErrorMessage().size(), 64u * 1024) << "the body in the exception is cut";
  }
}

TEST_F(HTTPClient, RedirectsAreFollowedWithinTheirRules) {
  auto http = NewClient();
  http->HandleRedirects = true;
  EXPECT_EQ(http->Get(Peers->Url("/redirect?n=5")), "done GET ");
  EXPECT_EQ(http->RedirectCount(), 5);
  EXPECT_THROW(http->Get(Peers->Url("/redirect?n=6")), EIdHTTPRedirectError);
  EXPECT_EQ(http->Post(Peers->Url("/redirect?n=1&code=303"), "data"), "done GET ");
  EXPECT_EQ(http->Post(Peers->Url("/redirect?n=1&code=307"), "data"), "done POST data");
  EXPECT_EQ(http->Put(Peers->Url("/redirect?n=2&code=308"), "data"), "done PUT data");
  // Without HandleRedirects a 3xx answer raises, unless it is among the ignored replies.
  http->HandleRedirects = false;
  try {
    http->Get(Peers->Url("/redirect?n=1"));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 302);
    EXPECT_EQ(e.ErrorMessage(), "moved");
  }
  EXPECT_EQ(http->Get(Peers->Url("/redirect?n=1"), {302}), "moved");
  EXPECT_EQ(http->ResponseCode(), 302);
  EXPECT_EQ(http->Response().Location, "redirect?n=0&code=302");
}

TEST_F(HTTPClient, CredentialsStayWithTheirOrigin) {
  auto http = NewClient();
  http->HandleRedirects = true;
  http->Request().CustomHeaders.Add("Authorization: Bearer secret");
  http->Request().CustomHeaders.Add("Cookie: id=1");
  const std::string sameOrigin = Peers->Url("/redirect-to?url=/auth");
  EXPECT_EQ(http->Get(sameOrigin), "Bearer secret|id=1|none");
  const std::string other = "http://127.0.0.1:" + std::to_string(Peers->Port("http2")) + "/auth";
  EXPECT_EQ(http->Get(Peers->Url("/redirect-to?url=" + other)), "none|none|none");
  http->Request().CustomHeaders.Clear();
  http->Request().Username = "user";
  http->Request().Password = "pass";
  EXPECT_EQ(http->Get(Peers->Url("/auth")), "Basic dXNlcjpwYXNz|none|none");
  EXPECT_EQ(http->Get(Peers->Url("/redirect-to?url=" + other)), "none|none|none");
}

TEST_F(HTTPClient, EndlessOrSilentAnswersEndWithAnError) {
  auto http = NewClient();
  http->MaxResponseBytes = 1 << 20;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(http->Get(Peers->Url("/endless-header")), EIdHTTPResponseError);
  EXPECT_THROW(http->Get(Peers->Url("/endless-body")), EIdHTTPResponseError);
  EXPECT_THROW(http->Get(Peers->Url("/huge-length")), EIdHTTPResponseError);
  EXPECT_THROW(http->Get(Peers->Url("/bytes?n=1048577")), EIdHTTPResponseError);
  EXPECT_EQ(http->Get(Peers->Url("/bytes?n=1048576")).size(), 1048576u);
  http->ReadTimeout = 200;
  EXPECT_THROW(http->Get(Peers->Url("/silent")), EIdReadTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HTTPClient, LineBreaksInAnyPartOfTheRequestAreRefusedBeforeSending) {
  const std::vector<std::function<void(TIdHTTP&, std::string&)>> cases = {
      [](TIdHTTP&, std::string& aURL) { aURL += "\r\nX-Injected: 1"; },
      [](TIdHTTP& h, std::string&) { h.Request().CustomHeaders.Add("X-A: b\r\nX-Injected: 1"); },
      [](TIdHTTP& h, std::string&) { h.Request().CustomHeaders.Add("X-A: b\nX-Injected: 1"); },
      [](TIdHTTP& h, std::string&) { h.Request().CustomHeaders.Add(std::string("X-A: b\0c", 8)); },
      [](TIdHTTP& h, std::string&) { h.Request().CustomHeaders.Add("No colon"); },
      [](TIdHTTP& h, std::string&) { h.Request().UserAgent = "UA\r\nX-Injected: 1"; },
      [](TIdHTTP& h, std::string&) { h.Request().ContentType = "text/plain\rX: 1"; },
      [](TIdHTTP& h, std::string&) { h.Request().Username = "u\n"; },
      [](TIdHTTP& h, std::string&) { h.ProxyParams.ProxyUsername = "u\r\n"; },
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto http = NewClient();
    std::string url = Peers->Url("/echo");
    cases[i](*http, url);
    EXPECT_THROW(http->Get(url), EIdHTTPRequestError) << "case " << i;
    EXPECT_FALSE(http->Connected());
  }
}

TEST_F(HTTPClient, FormFieldsRoundTripThroughParseQs) {
  auto http = NewClient();
  const std::string answer = http->Post(Peers->Url("/form"),
                                        std::vector<std::string>{"sym&+%\xC3\xA9=v&=+%\xC3\xA9", "plain=a b", "empty="});
  EXPECT_EQ(answer, "{\"empty\": [\"\"], \"plain\": [\"a b\"], \"sym&+%\xC3\xA9\": [\"v&=+%\xC3\xA9\"]}");
}

// ---- the bytes of a request, ours against curl's ----

// What curl sent for the call, read from its --trace-ascii output.
std::string CurlRequest(const std::string& aArguments) {
  char path[] = "/tmp/vrxcurlXXXXXX";
  const int h = mkstemp(path);
  close(h);
  const std::string command = "curl -s -o /dev/null --max-time 10 --trace-ascii " + std::string(path) + " " + aArguments;
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(path);
  std::string line, sent;
  int sending = 0;  // 1: header lines, 2: body data
  while (std::getline(in, line)) {
    if (line.rfind("=> Send header", 0) == 0 || line.rfind("=> Send data", 0) == 0) {
      sending = line.rfind("=> Send header", 0) == 0 ? 1 : 2;
      continue;
    }
    if (line.rfind("<=", 0) == 0 || line.rfind("==", 0) == 0) {
      sending = 0;
      continue;
    }
    if (!sending || line.size() < 6 || line[4] != ':') continue;
    sent += line.substr(6);
    // header lines ended with CR LF; the trace shows one line each
    if (sending == 1) sent += "\r\n";
  }
  std::remove(path);
  return sent;
}

TEST_F(HTTPClient, RequestBytesMatchCurlsForTheSameCall) {
  const std::string port = std::to_string(Peers->Port("http"));
  auto ours = [&](std::function<std::string(TIdHTTP&)> aCall) {
    auto http = NewClient();
    http->Request().UserAgent = "vrx-test/1";
    http->Request().Accept = "*/*";
    return aCall(*http);
  };
  const std::string base = "-A vrx-test/1 ";
  // GET with a query
  EXPECT_EQ(ours([&](TIdHTTP& h) { return h.Get(Peers->Url("/echo?a=1&b=x")); }),
            CurlRequest(base + "-H 'Connection: close' 'http://127.0.0.1:" + port + "/echo?a=1&b=x'"));
  // a form POST
  EXPECT_EQ(ours([&](TIdHTTP& h) { return h.Post(Peers->Url("/echo"), std::vector<std::string>{"a=1", "b=x y"}); }),
            CurlRequest(base + "-H 'Connection: close' --data-raw 'a=1&b=x+y' http://127.0.0.1:" + port + "/echo"));
  // a PUT with custom lines, a JSON body and Basic credentials
  EXPECT_EQ(ours([&](TIdHTTP& h) {
              h.Request().Username = "user";
              h.Request().Password = "pa:ss";
              h.Request().CustomHeaders.Add("X-Api-Key: k1");
              h.Request().CustomHeaders.Add("Content-Type: application/json");
              return h.Put(Peers->Url("/echo"), "{\"a\":1}");
            }),
            CurlRequest(base + "-u 'user:pa:ss' -H 'X-Api-Key: k1' -H 'Content-Type: application/json' "
                               "-H 'Connection: close' -X PUT --data-raw '{\"a\":1}' http://127.0.0.1:" + port + "/echo"));
}

}  // namespace
}  // namespace http_client_test
}  // namespace vrx
