// The consumers of the OAuth 2 client, end to end against the oauthlib authorization
// server: the HTTP client's token step (the bearer line reaches the protected
// resource, a token is waited for while the user signs in, an expired token is never
// sent, RefreshToken), and a WebSocket client whose Token.OAuth connects to our own
// server, which checks the bearer token with the authorization server (RFC 7662
// introspection).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../connections/client/WSClientTestSupport.h"
#include "OAuthTestSupport.h"
#include "connections/server/vrxWebSocket_Server.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/base/vrxJSON.h"

namespace vrx {
namespace o_auth2_consumers_test {
namespace {

using test::TEventLog;
using test::TNetPeers;
using test::TOAuthServer;
using test::WaitUntil;

class OAuth2Consumers : public test::TOAuthServerTest {};

// The user's browser on its own thread: the token's consumer waits meanwhile (a
// request in its token step, a WebSocket client that is being activated).
class TBrowserThread {
public:
  ~TBrowserThread() { Join(); }
  void Visit(const std::string& aURL, const std::string& aCA) {
    Join();
    FThread = std::thread([this, aURL, aCA] {
      try {
        test::FollowAuthorization(aURL, aCA);
        ++Visits;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the browser failed: " << e.what();
      }
    });
  }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  std::atomic<int> Visits{0};

private:
  std::thread FThread;
};

// An OAuth 2 component for the fixture's client aClientId (secret in the body),
// whose browser is a TBrowserThread.
struct TComponentProbe {
  // The component goes first: its threads use the others until then.
  TEventLog Log;
  TBrowserThread Browser;
  TComponentPtr<TvrxHTTPComponentClient_OAuth2> Client = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();

  TComponentProbe(const TOAuthServer& aServer, const std::string& aClientId, TvrxOAuth2GrantTypes aGrant,
                  const std::string& aSecret = test::kClientSecret) {
    Client->AuthorizationServerOptions().AuthURL = aServer.URL("/authorize");
    Client->AuthorizationServerOptions().TokenURL = aServer.URL("/token");
    Client->OAuth2Options().ClientId = aClientId;
    Client->OAuth2Options().ClientSecret = aSecret;
    Client->OAuth2Options().GrantType = aGrant;
    Client->HTTPClientOptions().TLSOptions.RootCertFile = aServer.CA();
    TNetPeers::TFreePort port;
    Client->LocalServerOptions().Port = port.Port;
    const std::string ca = aServer.CA();
    Client->OnBeforeAuthorizeCode = [this, ca](TComponent*, std::string& URL, bool& Handled) {
      Handled = true;
      Browser.Visit(URL, ca);
    };
    Client->OnAfterRefreshToken = [this](TComponent*, const std::string& Token, const std::string&,
                                         const std::string&, const std::string&, const std::string&,
                                         const std::string&, bool&) { Log.Add("AfterRefreshToken " + Token); };
  }
};

std::string GetResource(const TOAuthServer& aServer, const std::string& aToken) {
  TvrxIdHTTP http;
  http.TLSOptions().RootCertFile = aServer.CA();
  http.Request().CustomHeaders.Add("Authorization: Bearer " + aToken);
  TIdHTTP::TIgnoreReplies unauthorized = {401};
  return http.Get(aServer.URL("/resource"), unauthorized);
}

TEST_F(OAuth2Consumers, TheHTTPClientsBearerLineReachesTheResource) {
  for (const TvrxOAuth2GrantTypes grant : {auth2ClientCredentials, auth2Code}) {
    SCOPED_TRACE(grant == auth2Code ? "authorization code" : "client credentials");
    TComponentProbe component(*Server, "app", grant);
    TEventLog events;
    TvrxHTTPClient http;
    http.OnAuthToken = [&](TComponent*, const std::string& aType, const std::string& aToken, const std::string&) {
      events.Add(aType + " " + aToken);
    };
    http.TLSOptions().RootCertFile = Server->CA();
    http.Authentication().Token.OAuth = component.Client.get();
    http.Authentication().Token.ReadTimeout = 15000;
    // For the code grant the request waits while the browser goes through the
    // authorization; the token wakes it.
    EXPECT_EQ(http.Get(Server->URL("/resource")), "hello app");
    ASSERT_EQ(events.Lines().size(), 1u);
    EXPECT_EQ(events.Lines()[0], "Bearer " + http.AuthToken());
    const size_t requests = Server->TokenRequests().size();
    EXPECT_EQ(http.Get(Server->URL("/resource")), "hello app");
    EXPECT_EQ(Server->TokenRequests().size(), requests) << "the stored token serves the second request";
    component.Browser.Join();
    EXPECT_EQ(component.Browser.Visits, grant == auth2Code ? 1 : 0);
  }
}

// A service's own token type and token alphabet ("Bot", a "!" in the token) go
// through the token events unchanged and into the HTTP client's Authorization line.
TEST_F(OAuth2Consumers, ATokenOfAnotherTypeReachesTheResourceWithItsType) {
  TComponentProbe component(*Server, "bot-app", auth2ClientCredentials);
  TEventLog events;
  component.Client->OnAfterAccessToken = [&](TComponent*, const std::string&, const std::string& Type,
                                             const std::string&, const std::string&, const std::string&,
                                             const std::string&, bool&) { events.Add("AfterAccessToken " + Type); };
  TvrxHTTPClient http;
  http.OnAuthToken = [&](TComponent*, const std::string& aType, const std::string& aToken, const std::string&) {
    events.Add(aType + " " + aToken);
  };
  http.TLSOptions().RootCertFile = Server->CA();
  http.Authentication().Token.OAuth = component.Client.get();
  EXPECT_EQ(http.Get(Server->URL("/bot-resource")), "hello bot-app");
  EXPECT_EQ(http.AuthToken().rfind("bot!", 0), 0u) << http.AuthToken();
  EXPECT_EQ(events.Lines(), (std::vector<std::string>{"AfterAccessToken Bot", "Bot " + http.AuthToken()}));
}

TEST_F(OAuth2Consumers, AnExpiredTokenIsNeverSent) {
  // The first token is announced to live 2 s (too short for the component's own
  // first refresh, so the test asks for it). Refreshed, the component holds a new
  // token before then, which the HTTP client takes for its next request
  // (short-first-app's refreshed tokens are announced for an hour, so that it is
  // still held however late the request comes); without the refresh, the expired
  // token is dropped and the user asked again.
  // The server takes the tokens of both clients until the test revokes the first
  // one, once the client's own clock has ended it: then sending it would be refused.
  for (const bool refresh : {true, false}) {
    SCOPED_TRACE(refresh ? "refreshed" : "not refreshed");
    const std::string clientId = refresh ? "short-first-app" : "short-app";
    TComponentProbe component(*Server, clientId, auth2Code);
    if (!refresh)
      component.Client->OnBeforeRefreshToken = [](TComponent*, std::string&, std::string&, bool& Handled) {
        Handled = true;
      };
    TvrxHTTPClient http;
    http.TLSOptions().RootCertFile = Server->CA();
    http.Authentication().Token.OAuth = component.Client.get();
    http.Authentication().Token.ReadTimeout = 15000;
    EXPECT_EQ(http.Get(Server->URL("/resource")), "hello " + clientId);
    // The token came before this moment: by the client's clock it ends 2 s later at
    // the latest.
    const auto firstEnded = std::chrono::steady_clock::now() + std::chrono::milliseconds(2100);
    const std::string first = http.AuthToken();
    ASSERT_FALSE(first.empty());
    if (refresh) {
      component.Client->Refresh(component.Client->RefreshTokenValue());
      ASSERT_EQ(component.Log.Count("AfterRefreshToken"), 1u);
    }
    // Waits out a lifetime (a lower bound only: a late wake-up changes nothing).
    std::this_thread::sleep_until(firstEnded);
    Server->Revoke(clientId, first);
    ASSERT_EQ(GetResource(*Server, first), "unauthorized");
    EXPECT_EQ(http.Get(Server->URL("/resource")), "hello " + clientId);
    EXPECT_NE(http.AuthToken(), first);
    component.Browser.Join();
    EXPECT_EQ(component.Browser.Visits, refresh ? 1 : 2);
    EXPECT_EQ(component.Log.Count("AfterRefreshToken") > 0, refresh);
  }
}

TEST_F(OAuth2Consumers, RefreshTokenAsksTheComponentForANewToken) {
  TComponentProbe component(*Server, "app", auth2Code);
  TEventLog events;
  TvrxHTTPClient http;
  http.OnAuthToken = [&](TComponent*, const std::string&, const std::string& aToken, const std::string&) {
    events.Add(aToken);
  };
  http.TLSOptions().RootCertFile = Server->CA();
  http.RefreshToken("ignored without a component");
  http.Authentication().Token.OAuth = component.Client.get();
  http.Authentication().Token.ReadTimeout = 15000;
  EXPECT_EQ(http.Get(Server->URL("/resource")), "hello app");
  const std::string first = http.AuthToken();
  const std::string refreshToken = component.Client->RefreshTokenValue();
  ASSERT_FALSE(refreshToken.empty());
  http.RefreshToken(refreshToken);
  ASSERT_EQ(events.Lines().size(), 2u);
  EXPECT_EQ(events.Lines()[1], http.AuthToken());
  EXPECT_NE(http.AuthToken(), first);
  EXPECT_NE(component.Client->RefreshTokenValue(), refreshToken) << "the server rotates refresh tokens";
  EXPECT_EQ(http.Get(Server->URL("/resource")), "hello app");
  // A consumer that read the refresh token before the rotation is behind the grant:
  // it gets the grant's current token, and nothing is sent (the spent token never).
  const size_t requests = Server->TokenRequests().size();
  std::vector<std::string> errors;
  TvrxHTTPClient other;
  other.OnAuthTokenError = [&](TComponent*, const std::string& aError, const std::string& aDescription,
                               const std::string&) { errors.push_back(aError + "|" + aDescription); };
  other.Authentication().Token.OAuth = component.Client.get();
  other.RefreshToken(refreshToken);
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(other.AuthToken(), http.AuthToken());
  // So does one with a token the grant never held.
  const std::string current = component.Client->RefreshTokenValue();
  TvrxHTTPClient third;
  third.OnAuthTokenError = other.OnAuthTokenError;
  third.Authentication().Token.OAuth = component.Client.get();
  third.RefreshToken("not-a-refresh-token-of-this-grant");
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(third.AuthToken(), http.AuthToken());
  EXPECT_EQ(component.Client->RefreshTokenValue(), current);
  EXPECT_EQ(Server->TokenRequests().size(), requests);
  // The client whose token the server refused (the one current) gets a new one.
  http.RefreshToken(current);
  EXPECT_NE(http.AuthToken(), other.AuthToken());
  EXPECT_EQ(Server->TokenRequests().size(), requests + 1);
  EXPECT_EQ(http.Get(Server->URL("/resource")), "hello app");
  // A component without a grant sends the token it is given: a token the server does
  // not know is refused, and the refusal reaches the client's event.
  TComponentProbe fresh(*Server, "app", auth2Code);
  TvrxHTTPClient fourth;
  fourth.OnAuthTokenError = other.OnAuthTokenError;
  fourth.Authentication().Token.OAuth = fresh.Client.get();
  fourth.RefreshToken("not-a-refresh-token-of-this-grant");
  EXPECT_EQ(errors, std::vector<std::string>{"invalid_grant|HTTP status 400"});
  EXPECT_EQ(fourth.AuthToken(), "");
}

// Our server's OAuth 2 check: the bearer token of the request, asked about at the
// authorization server's introspection endpoint.
class TIntrospectionCheck : public TvrxHTTPComponentServerAuthToken_Base {
public:
  TIntrospectionCheck(const TOAuthServer& aServer) : TvrxHTTPComponentServerAuthToken_Base(nullptr), FServer(aServer) {}
  bool IsRequestTokenValid(const TvrxWSConnectionPtr&, const TvrxHeaderLines& aHeaders) override {
    ++Asked;
    const std::string token = vrxGetBearerToken(aHeaders);
    if (token.empty()) return false;
    TvrxIdHTTP http;
    http.TLSOptions().RootCertFile = FServer.CA();
    http.Request().BasicAuthentication = true;
    http.Request().Username = "resource";
    http.Request().Password = "resource-secret";
    http.Request().ContentType = "application/x-www-form-urlencoded";
    TvrxJSON answer;
    answer.Read(http.Post(FServer.URL("/introspect"), "token=" + vrxURLEncode(token)));
    const IvrxObjectJSON active = answer.GetNode("active");
    return active && active->GetValue().AsString() == "true";
  }
  std::atomic<int> Asked{0};

private:
  const TOAuthServer& FServer;
};

TEST_F(OAuth2Consumers, AWebSocketClientConnectsWithItsOAuthToken) {
  TIntrospectionCheck check(*Server);
  auto server = TComponent::Create<TvrxWSServer>();
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  server->Authentication().Enabled = true;
  server->Authentication().URL.Enabled = false;
  server->Authentication().Session.Enabled = false;
  server->Authentication().OAuth.OAuth2 = &check;
  server->OnMessage = [](const TvrxWSConnectionPtr& c, const std::string& aText) { c->WriteData("echo " + aText); };
  server->SetActive(true);
  const std::string url = "ws://127.0.0.1:" + std::to_string(server->Bindings()[0].Port) + "/chat";

  struct TCase {
    const char* Name;
    const char* ClientId;
    TvrxOAuth2GrantTypes Grant;
    const char* Secret;
    bool Connects;
    const char* Exception;
  };
  const TCase cases[] = {
      {"client credentials", "app", auth2ClientCredentials, test::kClientSecret, true, nullptr},
      {"authorization code through the browser", "app", auth2Code, test::kClientSecret, true, nullptr},
      // refreshed every second while connected, once refreshed: stored, no second
      // connection (the server takes the first token until the test ends, however
      // late it is checked)
      {"a short-lived token", "short-app", auth2Code, test::kClientSecret, true, nullptr},
      {"a secret the server refuses", "app", auth2ClientCredentials, "wrong", false, "invalid_client HTTP status 401"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TComponentProbe component(*Server, c.ClientId, c.Grant, c.Secret);
    test::TClientProbe probe;
    probe.Client->SetURL(url);
    probe.Client->Authentication().Enabled = true;
    probe.Client->Authentication().Token.Enabled = true;
    probe.Client->Authentication().Token.OAuth = component.Client.get();
    const int asked = check.Asked;
    probe.Client->SetActive(true);
    if (c.Connects) {
      ASSERT_TRUE(probe.Wait([&] { return probe.Connects == 1; }, 15000));
      EXPECT_EQ(probe.Echo("hi"), "echo hi");
      if (std::string(c.ClientId) == "short-app") {
        // A first token of 2 s starts no timer: the first refresh is the caller's.
        EXPECT_FALSE(component.Client->RefreshTimerActive());
        component.Client->Refresh(component.Client->RefreshTokenValue());
        ASSERT_TRUE(WaitUntil([&] { return component.Log.Count("AfterRefreshToken") >= 3; }, 30000));
        EXPECT_EQ(probe.Echo("still"), "echo still");
        EXPECT_EQ(probe.Get(probe.Connects), 1);
      }
      EXPECT_EQ(check.Asked, asked + 1);
      EXPECT_EQ(probe.Client->Authentication().Token.AuthName, "Bearer");
    } else {
      ASSERT_TRUE(probe.Wait([&] { return !probe.Exceptions.empty(); }));
      EXPECT_EQ(probe.Get(probe.Exceptions), std::vector<std::string>{c.Exception});
      EXPECT_EQ(probe.Get(probe.Connects), 0);
      EXPECT_EQ(check.Asked, asked) << "no token, no connection";
    }
    component.Browser.Join();
  }
  // Without a token the server refuses the upgrade.
  test::TClientProbe anonymous;
  anonymous.Client->SetURL(url);
  EXPECT_FALSE(anonymous.Client->Connect(5000));
  EXPECT_EQ(anonymous.Get(anonymous.Connects), 0);
}

}  // namespace
}  // namespace o_auth2_consumers_test
}  // namespace vrx
