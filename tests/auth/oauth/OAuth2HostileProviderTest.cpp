// The OAuth 2 client and the HTTP client's token step against a token endpoint on
// loopback that answers as a slow, faulty or hostile provider would, scripted byte
// for byte: requests side by side share one token request, a huge lifetime is a
// year, Stop ends every flow (a late answer raises nothing), a provider that sends a
// byte now and then meets the token request's deadline, answers and tokens have a
// size limit, and error texts show no secret of the request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../common/NetPeers.h"
#include "../../common/PeerProcess.h"
#include "../../common/ScriptedHTTPServer.h"
#include "OAuthTestSupport.h"
#include "auth/oauth/vrxHTTP_OAuth2_Client.h"
#include "auth/oauth/vrxHTTP_OAuth2_Helpers.h"
#include "http/vrxHTTP_Client.h"

#ifndef VRX_TEST_CA_DIR
#define VRX_TEST_CA_DIR ""
#endif

namespace vrx {
namespace o_auth2_hostile_provider_test {
namespace {

using test::Dribble;
using test::TEventLog;
using test::TScriptedAnswer;
using test::TScriptedHTTPServer;
using test::TScriptStep;
using test::WaitUntil;
using TClock = std::chrono::steady_clock;

const char* const kSecret = "s3cret-value-42";

struct TTestCA {
  std::string CAFile, CertFile, KeyFile;
};

// The fixture kit's test CA and its localhost certificate, made once per build tree.
const TTestCA& TestCA() {
  static const TTestCA ca = [] {
    std::string args;
    if (*VRX_TEST_CA_DIR) args = std::string("--dir ") + VRX_TEST_CA_DIR;
    test::TPeerProcess p(test::TPeerProcess::Python("interop/services/tls_material.py", args));
    return TTestCA{p.Text("ca"), p.Text("cert"), p.Text("key")};
  }();
  return ca;
}

std::string Answer(int aStatus, const std::string& aBody) {
  return "HTTP/1.1 " + std::to_string(aStatus) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

std::string TokenBody(const std::string& aToken, const std::string& aExtra = R"(,"expires_in":3600)") {
  return R"({"access_token":")" + aToken + R"(","token_type":"Bearer")" + aExtra + "}";
}

// A token endpoint over TLS (https://localhost), playing aAnswers one per connection.
struct TTokenEndpoint {
  explicit TTokenEndpoint(std::vector<TScriptedAnswer> aAnswers)
      : Files{TestCA().CertFile, TestCA().KeyFile}, Server(std::move(aAnswers), &Files) {}
  std::string URL() const { return Server.Url("/token", "https", "localhost"); }
  size_t Requests() const { return Server.Requests().size(); }
  TScriptedHTTPServer::TTLSFiles Files;
  TScriptedHTTPServer Server;
};

// A client-credentials component for aEndpoint with every event recorded.
struct TComponent2 {
  TEventLog Log;
  std::mutex URLLock;
  std::string AuthorizationURL;
  TComponentPtr<TvrxHTTPComponentClient_OAuth2> Client = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();

  TComponent2(const TTokenEndpoint& aEndpoint, TvrxOAuth2GrantTypes aGrant = auth2ClientCredentials) {
    Client->AuthorizationServerOptions().AuthURL = "https://localhost/authorize";
    Client->AuthorizationServerOptions().TokenURL = aEndpoint.URL();
    Client->OAuth2Options().ClientId = "app";
    Client->OAuth2Options().ClientSecret = kSecret;
    Client->OAuth2Options().GrantType = aGrant;
    Client->HTTPClientOptions().TLSOptions.RootCertFile = TestCA().CAFile;
    test::TNetPeers::TFreePort port;
    Client->LocalServerOptions().Port = port.Port;
    test::RecordEvents(*Client, Log, AuthorizationURL, URLLock);
  }
  std::string URL() {
    std::lock_guard lock(URLLock);
    return AuthorizationURL;
  }
};

int64_t MsSince(TClock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - aStart).count();
}

// ---- requests side by side ----

TEST(OAuth2HostileProvider, RequestsSideBySideShareOneTokenRequest) {
  // The token comes 300 ms late, so that every thread asks while the first request
  // is under way.
  TTokenEndpoint endpoint({{{{Answer(200, TokenBody("tok-1")), 300}}}});
  TComponent2 component(endpoint);
  TScriptedHTTPServer resource({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
  constexpr int kThreads = 4, kRequests = 3;
  std::atomic<int> ready{0}, succeeded{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRequests; ++r) {
        // One client object per request, as the REST base makes them.
        TvrxIdHTTP http;
        http.ReadTimeout = 10000;
        http.Authentication().Token.OAuth = component.Client.get();
        http.Authentication().Token.ReadTimeout = 15000;
        try {
          if (http.Get(resource.Url("/r")) == "ok") ++succeeded;
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(succeeded, kThreads * kRequests);
  EXPECT_EQ(endpoint.Server.Connections(), 1) << "one token request for all";
  const std::vector<std::string> sent = resource.Requests();
  ASSERT_EQ(sent.size(), size_t(kThreads * kRequests));
  for (const std::string& request : sent)
    EXPECT_NE(request.find("\r\nAuthorization: Bearer tok-1\r\n"), std::string::npos) << request;
  // The user's own handler heard of the one token.
  EXPECT_EQ(component.Log.Count("AuthToken Bearer tok-1"), 1u);
}

// ---- lifetimes ----

TEST(OAuth2HostileProvider, AHugeLifetimeIsAYear) {
  // 9999999999 s would overflow a clock; the token serves every request, and its
  // first refresh (half a year away) is beyond the timer's reach, so none is set.
  TTokenEndpoint endpoint(
      {{{{Answer(200, TokenBody("tok-1", R"(,"expires_in":9999999999,"refresh_token":"r-1")")), 0}}}});
  TComponent2 component(endpoint);
  TScriptedHTTPServer resource({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
  for (int i = 0; i < 3; ++i) {
    TvrxHTTPClient http;
    http.Authentication().Token.OAuth = component.Client.get();
    EXPECT_EQ(http.Get(resource.Url("/r")), "ok");
  }
  EXPECT_EQ(endpoint.Server.Connections(), 1);
  EXPECT_FALSE(component.Client->RefreshTimerActive());
}

TEST(OAuth2HostileProvider, AShortLivedFirstTokenIsNotRefreshed) {
  struct TCase {
    const char* ExpiresIn;
    bool Refreshed;
  };
  const TCase cases[] = {{"1", false}, {"60", false}, {"61", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ExpiresIn);
    TTokenEndpoint endpoint(
        {{{{Answer(200, TokenBody("tok", std::string(",\"expires_in\":") + c.ExpiresIn + ",\"refresh_token\":\"r\"")),
            0}}}});
    TComponent2 component(endpoint);
    component.Client->Start();
    ASSERT_EQ(component.Log.Count("AuthToken Bearer tok"), 1u);
    EXPECT_EQ(component.Client->RefreshTimerActive(), c.Refreshed);
    EXPECT_EQ(component.Client->RefreshTokenValue(), "r");
  }
}

// ---- Stop ----

// After Stop, in every flow: the request under way ends at once (the provider would
// answer 20 s later), no event follows and no timer runs.
TEST(OAuth2HostileProvider, StopEndsEveryFlowAndALateAnswerRaisesNothing) {
  enum TFlowKind { fClientCredentials, fRefresh, fCode };
  const struct {
    const char* Name;
    TFlowKind Flow;
  } cases[] = {{"client credentials", fClientCredentials}, {"refresh", fRefresh}, {"authorization code", fCode}};
  const std::string first = Answer(200, TokenBody("tok-1", R"(,"expires_in":3600,"refresh_token":"r-1")"));
  const std::string late = Answer(200, TokenBody("tok-late", R"(,"expires_in":3600,"refresh_token":"r-2")"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TScriptedAnswer> answers;
    if (c.Flow == fRefresh) answers.push_back({{{first, 0}}});
    answers.push_back({{{late, 20000}}});  // beyond the 10 s read time-out too
    TTokenEndpoint endpoint(answers);
    TComponent2 component(endpoint, c.Flow == fCode ? auth2Code : auth2ClientCredentials);
    if (c.Flow == fRefresh) {
      component.Client->Start();
      ASSERT_EQ(component.Log.Count("AuthToken Bearer tok-1"), 1u);
      ASSERT_TRUE(component.Client->RefreshTimerActive());
    }
    const size_t before = component.Log.Lines().size();
    std::string raised;
    test::TBrowserAnswer browser;
    std::thread flow([&] {
      try {
        switch (c.Flow) {
          case fClientCredentials: component.Client->Start(); break;
          case fRefresh: component.Client->Refresh("r-1"); break;
          case fCode: {
            component.Client->Start();
            // The browser comes back with a code and the state of the authorization.
            const std::string url = component.URL();
            const std::string redirect = "http://127.0.0.1:" +
                                         std::to_string(component.Client->LocalServerOptions().Port) +
                                         "/?code=c-1&state=" + test::QueryValue(url, "state");
            browser = test::BrowserGet(redirect, TestCA().CAFile);
            break;
          }
        }
      } catch (const std::exception& e) {
        raised = e.what();
      }
    });
    const size_t expected = c.Flow == fRefresh ? 2 : 1;
    ASSERT_TRUE(WaitUntil([&] { return endpoint.Requests() == expected; }, 15000));
    const auto stop = TClock::now();
    component.Client->Stop();
    flow.join();
    EXPECT_LT(MsSince(stop), 5000) << "Stop and the flow end long before the provider answers";
    EXPECT_FALSE(component.Client->RefreshTimerActive());
    const std::vector<std::string> lines = component.Log.Lines();
    const std::vector<std::string> after(lines.begin() + std::min(before, lines.size()), lines.end());
    for (const std::string& line : after)
      EXPECT_TRUE(line == "BeforeAccessToken" || line == "BeforeRefreshToken" || line == "BeforeAuthorizeCode" ||
                  line.rfind("AfterAuthorizeCode", 0) == 0)
          << line;
    if (c.Flow == fRefresh) {
      EXPECT_NE(raised, "") << "Refresh raises in its caller's thread";
    } else if (c.Flow == fClientCredentials) {
      EXPECT_EQ(raised, "") << "nothing leaves Start";
    }
  }
}

// ---- deadlines ----

TEST(OAuth2HostileProvider, AProviderThatTricklesMeetsTheTokenRequestsDeadline) {
  // The head, then one byte of the body every 100 ms: every wait for bytes is short,
  // the whole answer would take 50 s.
  const std::string body = TokenBody(std::string(500, 'a'));
  std::vector<TScriptStep> steps = {
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", 0}};
  for (const TScriptStep& step : Dribble(body, 100)) steps.push_back(step);
  EXPECT_EQ(TvrxHTTPClient_Options().TokenRequestTimeoutMs, 30000);
  {
    // The setting travels with the options (the provider server copies them).
    TvrxHTTPClient_Options set, copy;
    set.TokenRequestTimeoutMs = 1500;
    copy.Assign(set);
    EXPECT_EQ(copy.TokenRequestTimeoutMs, 1500);
  }
  for (const bool throughRequest : {false, true}) {
    SCOPED_TRACE(throughRequest ? "the HTTP client's token step" : "Start");
    TTokenEndpoint endpoint({{steps, TScriptedAnswer::seHold}});
    TComponent2 component(endpoint);
    component.Client->HTTPClientOptions().TokenRequestTimeoutMs = 1500;
    const auto start = TClock::now();
    if (throughRequest) {
      TvrxIdHTTP http;
      http.Authentication().Token.OAuth = component.Client.get();
      http.Authentication().Token.ReadTimeout = 5000;
      try {
        http.Get("https://localhost:1/never-reached");
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        const std::string text = e.Message();
        EXPECT_EQ(text.rfind("Error invalid_request. The request did not complete within 1500 ms", 0), 0u) << text;
      }
    } else {
      EXPECT_NO_THROW(component.Client->Start());
    }
    EXPECT_LT(MsSince(start), 20000);
    EXPECT_EQ(component.Log.Count("AuthToken "), 0u);
    EXPECT_NE(component.Log.Find("ErrorAccessToken invalid_request|The request did not complete within 1500 ms"), "");
  }
}

// ---- sizes and secrets ----

TEST(OAuth2HostileProvider, AnswersAndTokensHaveASizeLimit) {
  std::string members;
  while (members.size() < 1536 * 1024) members += "\"m" + std::to_string(members.size()) + "\":1,";
  const struct {
    const char* Name;
    std::string Body;
    const char* Error;
  } cases[] = {
      {"a token of 2 MiB", TokenBody(std::string(2 * 1024 * 1024, 'a')), "ErrorAccessToken invalid_request|"},
      {"an answer of 1.5 MiB of members", "{" + members + R"("access_token":"t","token_type":"Bearer"})",
       "ErrorAccessToken invalid_request|"},
      {"a token longer than a header line", TokenBody(std::string(20 * 1024, 'a')),
       "ErrorAccessToken invalid_response|The access token cannot go into a header line."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTokenEndpoint endpoint({{{{Answer(200, c.Body), 0}}}});
    TComponent2 component(endpoint);
    EXPECT_NO_THROW(component.Client->Start());
    EXPECT_EQ(component.Log.Count("AuthToken "), 0u);
    EXPECT_EQ(component.Log.Find("ErrorAccessToken").rfind(c.Error, 0), 0u) << component.Log.Find("ErrorAccessToken");
  }
}

TEST(OAuth2HostileProvider, ErrorTextsShowNoSecretOfTheRequest) {
  // A provider that echoes the request into its error answer.
  const std::string echo = std::string(R"({"error":"invalid_client )") + kSecret +
                           R"(","error_description":"client_secret=)" + kSecret +
                           R"(","echo":"grant_type=client_credentials&client_secret=)" + kSecret + R"("})";
  TTokenEndpoint endpoint({{{{Answer(400, echo), 0}}}});
  TComponent2 component(endpoint);
  std::vector<std::string> texts;
  component.Client->OnErrorAccessToken = [&](TComponent*, const std::string& Error, const std::string& Description,
                                             const std::string& URI, const std::string& RawParams) {
    texts = {Error, Description, URI, RawParams};
  };
  std::string data;
  component.Client->OnAuthTokenError = [&](TComponent*, const std::string&, const std::string&,
                                           const std::string& Data) { data = Data; };
  component.Client->Start();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].rfind("invalid_client", 0), 0u) << texts[0];
  texts.push_back(data);
  for (const std::string& text : texts) EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
}

}  // namespace
}  // namespace o_auth2_hostile_provider_test
}  // namespace vrx
