// The OAuth 2 client against a real authorization server (python3-oauthlib, which
// insists on PKCE): the code grant through a scripted browser and the local
// listener (plain and TLS), client credentials, refreshes on the timer, and the
// answers that are no token: invalid_client, invalid_grant for a code used before,
// requests to the listener that are no redirect of the flow, a refused authorization,
// a token URL without TLS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "OAuthServerTestSupport.h"
#include "OAuthTestSupport.h"
#include "core/base/vrxBase_Encoding.h"

namespace vrx {
namespace o_auth2_flows_test {
namespace {

using test::TEventLog;
using test::TNetPeers;
using test::TOAuthServer;
using test::WaitUntil;

class OAuth2Flows : public test::TOAuthServerTest {};

// A component set up for the fixture's client aClientId, its secret in Basic
// credentials or in the body, its listener on a free port with the redirect path
// "/callback", every event recorded.
struct TFlow {
  TEventLog Log;
  std::mutex URLLock;
  std::string AuthorizationURL;
  std::string RedirectURL;
  // The component goes first: its threads use the others until then.
  TComponentPtr<TvrxHTTPComponentClient_OAuth2> Client = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();

  TFlow(const TOAuthServer& aServer, const std::string& aClientId, bool aBasic = true, bool aTLS = false) {
    Client->AuthorizationServerOptions().AuthURL = aServer.URL("/authorize");
    Client->AuthorizationServerOptions().TokenURL = aServer.URL("/token");
    Client->AuthorizationServerOptions().Scope = {"read", "write"};
    Client->OAuth2Options().ClientId = aClientId;
    if (aBasic) {
      Client->OAuth2Options().Username = aClientId;
      Client->OAuth2Options().Password = test::kClientSecret;
    } else {
      Client->OAuth2Options().ClientSecret = test::kClientSecret;
    }
    Client->HTTPClientOptions().TLSOptions.RootCertFile = aServer.CA();
    TNetPeers::TFreePort port;
    TvrxHTTPOAuth_LocalServerOptions& local = Client->LocalServerOptions();
    local.Port = port.Port;
    if (aTLS) {
      local.SSL = true;
      local.SSLOptions.Port = port.Port;
      local.SSLOptions.CertFile = aServer.CertFile();
      local.SSLOptions.KeyFile = aServer.KeyFile();
    }
    RedirectURL = std::string(aTLS ? "https" : "http") + "://127.0.0.1:" + std::to_string(port.Port) + "/callback";
    local.RedirectURL = RedirectURL;
    test::RecordEvents(*Client, Log, AuthorizationURL, URLLock);
  }
  std::string URL() {
    std::lock_guard lock(URLLock);
    return AuthorizationURL;
  }
  // Start, then the browser's part.
  test::TBrowserVisit Authorize(const TOAuthServer& aServer) {
    Client->Start();
    return test::FollowAuthorization(URL(), aServer.CA());
  }
  std::string Listener(const std::string& aQuery) { return RedirectURL + "?" + aQuery; }
};

TEST_F(OAuth2Flows, TheCodeGrantWithPKCEGivesABearerToken) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS listener" : "plain listener");
    TFlow flow(*Server, "app", true, tls);
    const size_t requestsBefore = Server->TokenRequests().size();
    const test::TBrowserVisit visit = flow.Authorize(*Server);
    const std::string url = flow.URL();
    EXPECT_EQ(test::QueryValue(url, "redirect_uri"), flow.RedirectURL);
    EXPECT_EQ(test::QueryValue(url, "scope"), "read write");
    EXPECT_EQ(test::QueryValue(url, "code_challenge_method"), "S256");
    EXPECT_EQ(test::QueryValue(url, "state").size(), 32u);
    ASSERT_EQ(visit.Authorization.Status, 302) << visit.Authorization.Body;
    EXPECT_EQ(visit.Redirect.rfind(flow.RedirectURL + "?code=", 0), 0u) << visit.Redirect;
    EXPECT_EQ(visit.Listener.Status, 200);
    EXPECT_EQ(visit.Listener.Body, "The operation was successful, you can close your browser now.");
    ASSERT_TRUE(flow.Log.WaitFor("HTTPResponse"));
    const std::string token = test::TokenOf(flow.Log);
    // The redirect carries no scope: oauthlib grants what was asked.
    EXPECT_EQ(flow.Log.Lines(), (std::vector<std::string>{"BeforeAuthorizeCode", "AfterAuthorizeCode ",
                                                           "BeforeAccessToken", "AfterAccessToken Bearer 3600 refresh",
                                                           "AuthToken Bearer " + token, "HTTPResponse 200"}));
    EXPECT_EQ(visit.Listener.Body.find(test::QueryValue(visit.Redirect, "code")), std::string::npos);
    // The first refresh waits for half the token's life.
    EXPECT_FALSE(flow.Client->RefreshTokenValue().empty());
    EXPECT_TRUE(flow.Client->RefreshTimerActive());
    // The token opens the fixture's protected resource.
    TvrxIdHTTP http;
    http.TLSOptions().RootCertFile = Server->CA();
    http.Request().CustomHeaders.Add("Authorization: Bearer " + token);
    EXPECT_EQ(http.Get(Server->URL("/resource")), "hello app");
    const std::vector<std::string> requests = Server->TokenRequests();
    ASSERT_EQ(requests.size(), requestsBefore + 1);
    EXPECT_EQ(requests.back(),
              R"({"grant_type": "authorization_code", "client_auth": "basic", "code_verifier": true, "status": 200})");
    // The same redirect again (a reload, or someone who read it) finds its state used
    // up: no second token request, no event.
    const test::TBrowserAnswer again = test::BrowserGet(visit.Redirect, Server->CA());
    EXPECT_EQ(again.Status, 400);
    EXPECT_EQ(again.Body, "No authorization is under way.");
    EXPECT_EQ(Server->TokenRequests().size(), requestsBefore + 1);
    EXPECT_EQ(flow.Log.Lines().size(), 6u);
    EXPECT_TRUE(flow.Client->LocalServerActive());
  }
}

TEST_F(OAuth2Flows, RedirectsThatEndTheFlow) {
  struct TCase {
    const char* Name;
    const char* ClientId;
    std::function<std::string(TFlow&, const std::string&)> Redirect;  // from the server's redirect
    int Status;
    const char* Error;  // the error line's start
  };
  const TCase cases[] = {
      {"the user refuses", "denied-app", [](TFlow&, const std::string& aRedirect) { return aRedirect; }, 200,
       "ErrorAuthorizeCode access_denied|"},
      {"neither code nor error", "app",
       [](TFlow& f, const std::string& aRedirect) {
         return f.Listener("state=" + test::QueryValue(aRedirect, "state"));
       },
       400, "ErrorAuthorizeCode invalid_request|The redirect carries no code."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFlow flow(*Server, c.ClientId);
    flow.Client->Start();
    const test::TBrowserAnswer authorization = test::BrowserGet(flow.URL(), Server->CA());
    ASSERT_EQ(authorization.Status, 302);
    const size_t requestsBefore = Server->TokenRequests().size();
    const test::TBrowserAnswer answer = test::BrowserGet(c.Redirect(flow, authorization.Location), "");
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(answer.Body, "The authorization failed, you can close your browser now.");
    ASSERT_TRUE(flow.Log.WaitFor("AuthTokenError"));
    EXPECT_EQ(flow.Log.Find("ErrorAuthorizeCode").rfind(c.Error, 0), 0u) << flow.Log.Find("ErrorAuthorizeCode");
    EXPECT_EQ(flow.Log.Count("AuthTokenError"), 1u);
    EXPECT_EQ(flow.Log.Count("AuthToken "), 0u);
    EXPECT_EQ(Server->TokenRequests().size(), requestsBefore);
    EXPECT_TRUE(WaitUntil([&] { return !flow.Client->LocalServerActive(); }));
  }
}

// Anything on the machine can reach the listener while the flow waits (a page the
// user visits can send a GET with an image tag): none of these ends the flow, raises
// an event or shows the expected state, and the real redirect still works after them.
TEST_F(OAuth2Flows, RequestsThatAreNoRedirectLeaveTheFlowWaiting) {
  struct TCase {
    const char* Name;
    const char* Method;
    const char* Target;  // "{redirect}": the server's redirect; "{code}": its code
    std::vector<std::string> Headers;
    int Status;
    const char* Allow;
  };
  const TCase cases[] = {
      {"a forged state", "GET", "/callback?code={code}&state=forged", {}, 400, ""},
      {"no state", "GET", "/callback?code={code}", {}, 400, ""},
      {"an error with a forged state", "GET", "/callback?error=access_denied&state=zz", {}, 400, ""},
      {"HEAD of the redirect", "HEAD", "{redirect}", {}, 405, "GET"},
      {"POST of the redirect", "POST", "{redirect}", {}, 405, "GET"},
      {"DELETE of the redirect", "DELETE", "{redirect}", {}, 405, "GET"},
      {"the server's script", "GET", "/vrxWebSockets.js", {}, 404, ""},
      {"the server's page", "GET", "/index.html", {}, 404, ""},
      {"another path", "GET", "/other?code={code}&state=forged", {}, 404, ""},
      {"a WebSocket upgrade", "GET", "/callback",
       {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="},
       404, ""},
      {"an event stream", "GET", "/callback", {"Accept: text/event-stream"}, 404, ""},
  };
  TFlow flow(*Server, "app");
  flow.Client->Start();
  const test::TBrowserAnswer authorization = test::BrowserGet(flow.URL(), Server->CA());
  ASSERT_EQ(authorization.Status, 302);
  const std::string redirect = authorization.Location;
  const std::string state = test::QueryValue(redirect, "state");
  const std::string origin = flow.RedirectURL.substr(0, flow.RedirectURL.rfind("/callback"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string target = std::string(c.Target) == "{redirect}"
                                   ? redirect
                                   : origin + vrxReplaceAll(c.Target, "{code}", test::QueryValue(redirect, "code"));
    test::TTestHTTP http;
    const std::string body = "x";
    const test::THTTPAnswer answer =
        http.Send(c.Method, target, std::string(c.Method) == "POST" ? &body : nullptr, c.Headers, "");
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(answer.Header("Allow"), c.Allow);
    EXPECT_EQ(answer.Body.find(state), std::string::npos);
  }
  EXPECT_EQ(flow.Log.Lines(), std::vector<std::string>{"BeforeAuthorizeCode"});
  EXPECT_TRUE(flow.Client->LocalServerActive());
  EXPECT_EQ(test::BrowserGet(redirect, "").Status, 200);
  EXPECT_TRUE(flow.Log.WaitFor("AuthToken Bearer"));
  EXPECT_EQ(flow.Log.Count("AuthTokenError"), 0u);
}

// The browser's page after the exchange: the component's own texts are plain text, a
// page the OnHTTPResponse handler wrote is HTML.
TEST_F(OAuth2Flows, APageTheResponseHandlerWritesGoesOutAsHTML) {
  struct TCase {
    const char* Page;  // "": the handler leaves the text
    const char* ContentType;
  };
  const TCase cases[] = {{"", "text/plain"}, {"<h1>Signed in</h1>", "text/html"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ContentType);
    TFlow flow(*Server, "app");
    flow.Client->OnHTTPResponse = [&](TComponent*, int32_t&, std::string& Text) {
      if (*c.Page) Text = c.Page;
    };
    flow.Client->Start();
    const test::TBrowserAnswer authorization = test::BrowserGet(flow.URL(), Server->CA());
    ASSERT_EQ(authorization.Status, 302);
    const test::THTTPAnswer answer = test::HTTPGet(authorization.Location, {}, "");
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type").rfind(c.ContentType, 0), 0u) << answer.Header("Content-Type");
    if (*c.Page) {
      EXPECT_EQ(answer.Body, c.Page);
    }
  }
}

TEST_F(OAuth2Flows, AParameterGivenTwiceIsRefusedAndTheFlowGoesOn) {
  TFlow flow(*Server, "app");
  flow.Client->Start();
  const test::TBrowserAnswer authorization = test::BrowserGet(flow.URL(), Server->CA());
  ASSERT_EQ(authorization.Status, 302);
  for (const char* extra : {"&code=other", "&state=other", "&error=x&error=y"}) {
    const test::TBrowserAnswer answer = test::BrowserGet(authorization.Location + std::string(extra), "");
    EXPECT_EQ(answer.Status, 400) << extra;
    EXPECT_EQ(answer.Body, "The redirect carries a parameter twice.");
  }
  EXPECT_EQ(flow.Log.Lines(), std::vector<std::string>{"BeforeAuthorizeCode"});
  EXPECT_EQ(test::BrowserGet(authorization.Location, "").Status, 200);
  EXPECT_TRUE(flow.Log.WaitFor("AuthToken Bearer"));
}

TEST_F(OAuth2Flows, TheServerRefusesACodeUsedBefore) {
  TFlow flow(*Server, "app");
  const test::TBrowserVisit first = flow.Authorize(*Server);
  ASSERT_EQ(first.Listener.Status, 200);
  ASSERT_TRUE(flow.Log.WaitFor("HTTPResponse"));
  // A second authorization, answered with the first one's code and the new state.
  flow.Client->Start();
  const std::string state = test::QueryValue(flow.URL(), "state");
  const test::TBrowserAnswer answer = test::BrowserGet(
      flow.Listener("code=" + test::QueryValue(first.Redirect, "code") + "&state=" + state), "");
  EXPECT_EQ(answer.Status, 400);
  EXPECT_EQ(answer.Body, "The authorization failed, you can close your browser now.");
  ASSERT_TRUE(flow.Log.WaitFor("AuthTokenError"));
  EXPECT_EQ(flow.Log.Find("ErrorAccessToken"), "ErrorAccessToken invalid_grant|HTTP status 400");
  EXPECT_EQ(flow.Log.Find("AuthTokenError"), "AuthTokenError invalid_grant|HTTP status 400");
  EXPECT_EQ(flow.Log.Count("AuthToken "), 1u) << "the first token only";
  EXPECT_TRUE(flow.Client->RefreshTokenValue().empty()) << "a new grant starts without the old refresh token";
}

TEST_F(OAuth2Flows, ClientCredentials) {
  struct TCase {
    const char* Name;
    bool Basic;
    const char* Secret;
    bool TrustCA;
    const char* TokenPath;  // nullptr: a plain http URL
    const char* Expected;   // the line after BeforeAccessToken
    const char* Logged;     // the fixture's record, or nullptr when nothing was sent
  };
  const TCase cases[] = {
      {"secret in the body", false, test::kClientSecret, true, "/token", "AfterAccessToken Bearer 3600 no-refresh",
       R"({"grant_type": "client_credentials", "client_auth": "body", "code_verifier": false, "status": 200})"},
      {"secret in Basic credentials", true, test::kClientSecret, true, "/token",
       "AfterAccessToken Bearer 3600 no-refresh",
       R"({"grant_type": "client_credentials", "client_auth": "basic", "code_verifier": false, "status": 200})"},
      {"a wrong secret", false, "wrong", true, "/token", "ErrorAccessToken invalid_client|HTTP status 401",
       R"({"grant_type": "client_credentials", "client_auth": "body", "code_verifier": false, "status": 401})"},
      {"a server the client does not trust", false, test::kClientSecret, false, "/token",
       "ErrorAccessToken invalid_request|", nullptr},
      {"a token URL without TLS", false, test::kClientSecret, true, nullptr,
       "ErrorAccessToken invalid_request|The token URL must use https.", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFlow flow(*Server, "app", c.Basic);
    flow.Client->OAuth2Options().GrantType = auth2ClientCredentials;
    if (c.Basic)
      flow.Client->OAuth2Options().Password = c.Secret;
    else
      flow.Client->OAuth2Options().ClientSecret = c.Secret;
    if (!c.TrustCA) flow.Client->HTTPClientOptions().TLSOptions.RootCertFile.clear();
    if (!c.TokenPath)
      flow.Client->AuthorizationServerOptions().TokenURL = "http://127.0.0.1:" + std::to_string(Server->Port()) + "/t";
    const size_t requestsBefore = Server->TokenRequests().size();
    // The whole grant runs inside Start.
    flow.Client->Start();
    const std::vector<std::string> lines = flow.Log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "BeforeAccessToken");
    EXPECT_EQ(lines[1].rfind(c.Expected, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind(lines[1].rfind("After", 0) == 0 ? "AuthToken Bearer " : "AuthTokenError ", 0), 0u)
        << lines[2];
    EXPECT_EQ(flow.Client->HTTPServer(), nullptr) << "no redirect comes: no listener";
    EXPECT_FALSE(flow.Client->RefreshTimerActive());
    const std::vector<std::string> requests = Server->TokenRequests();
    if (c.Logged) {
      ASSERT_EQ(requests.size(), requestsBefore + 1);
      EXPECT_EQ(requests.back(), c.Logged);
    } else {
      EXPECT_EQ(requests.size(), requestsBefore);
    }
  }
}

TEST_F(OAuth2Flows, ShortLivedTokensAreRefreshedBeforeTheyExpire) {
  // The fixture announces short-app's tokens to live 2 s. A first token that lives
  // 60 s or less starts no timer; once refreshed (here by the caller), each later
  // refresh comes 1 s before the end. Nothing here needs a token to be taken before
  // it ends, so only the waits' bounds depend on the machine's speed.
  TFlow flow(*Server, "short-app");
  const test::TBrowserVisit visit = flow.Authorize(*Server);
  ASSERT_EQ(visit.Listener.Status, 200);
  ASSERT_TRUE(flow.Log.WaitFor("HTTPResponse"));
  EXPECT_FALSE(flow.Client->RefreshTimerActive());
  flow.Client->Refresh(flow.Client->RefreshTokenValue());
  // The token event of a refresh follows its AfterRefreshToken: wait for both.
  ASSERT_TRUE(WaitUntil(
      [&] { return flow.Log.Count("AfterRefreshToken") >= 2 && !test::TokenOf(flow.Log, 2).empty(); }, 30000));
  const std::string first = test::TokenOf(flow.Log, 0);
  const std::string second = test::TokenOf(flow.Log, 1);
  const std::string third = test::TokenOf(flow.Log, 2);
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  std::vector<std::string> refreshLines;
  for (const std::string& line : flow.Log.Lines())
    if (line.find("Refresh") != std::string::npos) refreshLines.push_back(line);
  ASSERT_GE(refreshLines.size(), 4u);
  EXPECT_EQ(refreshLines[0], "BeforeRefreshToken");
  EXPECT_EQ(refreshLines[1], "AfterRefreshToken " + second);
  EXPECT_EQ(refreshLines[2], "BeforeRefreshToken");
  EXPECT_EQ(refreshLines[3], "AfterRefreshToken " + third);
  flow.Client->Stop();
  EXPECT_FALSE(flow.Client->RefreshTimerActive());
  EXPECT_EQ(flow.Log.Count("ErrorRefreshToken"), 0u);
}

TEST_F(OAuth2Flows, AFailedRefreshIsReportedOnce) {
  struct TCase {
    const char* Name;
    bool DeadTokenURL;  // the refresh goes to a port where nothing listens
    const char* Error;
  };
  const TCase cases[] = {
      {"a refresh token the server does not know", false, "AuthTokenError invalid_grant|HTTP status 400"},
      {"no answer at all", true, "AuthTokenError TimerException|"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFlow flow(*Server, "short-app");
    TNetPeers::TFreePort dead;
    // The caller's refresh goes through and starts the timer (a first token of 2 s
    // starts none); the timer's refresh is the one that fails.
    flow.Client->OnBeforeRefreshToken = [&](TComponent*, std::string& URL, std::string& Parameters, bool&) {
      flow.Log.Add("BeforeRefreshToken");
      if (flow.Log.Count("BeforeRefreshToken") == 1) return;
      if (c.DeadTokenURL)
        URL = "https://127.0.0.1:" + std::to_string(dead.Port) + "/token";
      else
        Parameters = "grant_type=refresh_token&refresh_token=unknown";
    };
    ASSERT_EQ(flow.Authorize(*Server).Listener.Status, 200);
    ASSERT_TRUE(flow.Log.WaitFor("HTTPResponse"));
    flow.Client->Refresh(flow.Client->RefreshTokenValue());
    ASSERT_TRUE(flow.Log.WaitFor("AuthTokenError", 30000));
    EXPECT_EQ(flow.Log.Find("AuthTokenError").rfind(c.Error, 0), 0u) << flow.Log.Find("AuthTokenError");
    // No second report and no further refresh: the timer stands still.
    EXPECT_FALSE(WaitUntil([&] { return flow.Log.Count("AuthTokenError") > 1; }, 1500));
    EXPECT_EQ(flow.Log.Count("BeforeRefreshToken"), 2u);
    EXPECT_FALSE(flow.Client->RefreshTimerActive());
  }
}

TEST_F(OAuth2Flows, NeitherLogKeepsACodeAStateOrAToken) {
  char folder[] = "/tmp/vrxoauthlogXXXXXX";
  const std::string dir = mkdtemp(folder);
  TFlow flow(*Server, "app");
  flow.Client->HTTPClientOptions().LogOptions.FileName = dir + "/token.log";
  flow.Client->LocalServerOptions().LogOptions.Enabled = true;
  flow.Client->LocalServerOptions().LogOptions.FileName = dir + "/listener.log";
  const test::TBrowserVisit visit = flow.Authorize(*Server);
  ASSERT_EQ(visit.Listener.Status, 200);
  ASSERT_TRUE(flow.Log.WaitFor("HTTPResponse"));
  flow.Client->Stop();
  auto read = [&](const std::string& aName) {
    std::ifstream in(dir + "/" + aName);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string tokenLog = read("token.log");
  const std::string listenerLog = read("listener.log");
  EXPECT_NE(tokenLog.find("POST /token HTTP/1.1"), std::string::npos) << tokenLog;
  EXPECT_NE(listenerLog.find("GET /callback?code=***&state=***"), std::string::npos) << listenerLog;
  const std::string secrets[] = {test::QueryValue(visit.Redirect, "code"),
                                 test::QueryValue(visit.Redirect, "state"),
                                 test::TokenOf(flow.Log),
                                 flow.Client->RefreshTokenValue(),
                                 vrxURLEncode(test::kClientSecret),
                                 vrxEncodeBase64("app:" + vrxURLEncode(test::kClientSecret))};
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(tokenLog.find(secret), std::string::npos) << secret << "\n" << tokenLog;
    EXPECT_EQ(listenerLog.find(secret), std::string::npos) << secret << "\n" << listenerLog;
  }
  EXPECT_EQ(tokenLog.find("code_verifier=***"), tokenLog.find("code_verifier=")) << tokenLog;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace o_auth2_flows_test
}  // namespace vrx
