// Our OAuth 2 provider server on our HTTP server over TLS, signing users in through
// an external provider: our own authorization server on a second HTTP server, and the
// OAuth 2 client tests' python3-oauthlib server. A scripted browser keeps the cookies.
// The sign-in's cookie binding, the token cookie and private endpoints, expiry on a
// clock the tests move, refusals, and the calls made for a signed-in user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "OAuthServerTestSupport.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"

namespace vrx {
namespace o_auth2_provider_server_test {
namespace {

using test::HTTPGet;
using test::THTTPAnswer;
using test::TCookieJar;

const char* const kTokenCookie = "vrxOAuth2Token";

// The name of the pre-authentication cookie of the sign-in with that state.
std::string StateCookieName(const std::string& aState) { return "vrxOAuth2State-" + aState.substr(0, 16); }

// The provider server behind our HTTP server: "/private" needs a token, a valid
// sign-in is sent on to "/private", every event recorded.
struct TProviderFixture {
  test::TEventLog Log;
  TComponentPtr<test::TProviderServer> Provider = TComponent::Create<test::TProviderServer>();
  std::unique_ptr<test::THTTPServerUnderTest> HTTP;

  explicit TProviderFixture(bool aTLS = true) {
    Provider->OAuth2Options().HTTPClientOptions.TLSOptions.RootCertFile = test::TestCA().CAFile;
    Provider->OnOAuth2IsPrivateEndpoint = [](TComponent*, const std::string& aEndpoint, bool& IsPrivate) {
      IsPrivate = aEndpoint == "/private";
    };
    Provider->OnOAuth2ProviderTokenValid = [this](TComponent*, const TvrxWSConnectionPtr&,
                                                  const TvrxHTTPOAuth2ProviderTokenPtr& aToken,
                                                  TvrxHTTPOAuth2ProviderResponse& Response) {
      Log.Add("TokenValid " + aToken->Provider->ProviderName() + " " + aToken->Scope);
      Response.RedirectURL = "/private";
    };
    HTTP = std::make_unique<test::THTTPServerUnderTest>(nullptr, Provider.get(), false, aTLS);
  }
  ~TProviderFixture() { HTTP.reset(); }

  std::string CallbackURL() const { return HTTP->URL("/callback"); }
};

// Our authorization server with one application for the provider server, and a user.
struct TOurAuthorizationServer {
  TComponentPtr<test::TAuthorizationServer> OAuth = TComponent::Create<test::TAuthorizationServer>();
  std::unique_ptr<test::THTTPServerUnderTest> HTTP;
  std::string ClientId, ClientSecret;

  explicit TOurAuthorizationServer(const std::string& aRedirect) {
    OAuth->RegisterApp("provider-server", aRedirect, ClientId, ClientSecret);
    OAuth->PasswordHashIterations = 1000;
    OAuth->OnOAuth2Authentication = [](const TvrxWSConnectionPtr&, const TvrxHTTPOAuth2RequestPtr&,
                                       const std::string& aUser, const std::string& aPassword,
                                       bool& Authenticated) { Authenticated = aUser == "bob" && aPassword == "pw"; };
    HTTP = std::make_unique<test::THTTPServerUnderTest>(OAuth.get());
  }
  ~TOurAuthorizationServer() { HTTP.reset(); }
  std::string URL(const std::string& aPath) const { return HTTP->URL(aPath); }
};

// The browser's part on our authorization server: the sign-in page, the form; the
// answer (the redirect back to the callback).
THTTPAnswer SignInAt(const std::string& aAuthorizeURL, const std::string& aUser = "bob",
                     const std::string& aPassword = "pw") {
  const THTTPAnswer page = HTTPGet(aAuthorizeURL);
  EXPECT_EQ(page.Status, 200) << page.Body;
  const std::string path = aAuthorizeURL.substr(0, aAuthorizeURL.find('?'));
  return test::HTTPPostForm(path, {{"request_type", "sign-in"},
                                   {"id", test::SignInRequestId(page.Body)},
                                   {"username", aUser},
                                   {"password", aPassword}});
}

// A plain HTTP server on loopback that answers every GET with the request's
// Authorization value: where the calls on a user's behalf go in these tests.
struct TEchoAuthorization {
  TComponentPtr<TvrxWebSocketHTTPServer> Server = TComponent::Create<TvrxWebSocketHTTPServer>();
  TEchoAuthorization() {
    Server->HeartBeat().Enabled = false;
    Server->OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
      aResponse.ContentText = "[" + aRequest.RawHeaders.Values("Authorization") + "]";
    };
    Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    Server->SetPort(0);
    Server->SetActive(true);
  }
  ~TEchoAuthorization() { Server->SetActive(false); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(Server->Bindings()[0].Port) + "/api"; }
};

TEST(OAuth2ProviderServer, SignsInThroughOurAuthorizationServerAndGuardsThePrivateEndpoint) {
  TProviderFixture p;
  TOurAuthorizationServer as(p.CallbackURL());
  ASSERT_TRUE(p.Provider->RegisterProvider("ours", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"),
                                           as.URL("/vrx/oauth2/token"), "read\nwrite", "/login/ours",
                                           p.CallbackURL()));
  TCookieJar browser;
  // Before the sign-in: the private endpoint is refused, the others are not private.
  EXPECT_EQ(browser.Get(p.HTTP->URL("/private")).Status, 401);
  EXPECT_EQ(browser.Get(p.HTTP->URL("/public")).Body, "hello /public");

  const THTTPAnswer login = browser.Get(p.HTTP->URL("/login/ours"));
  ASSERT_EQ(login.Status, 302);
  EXPECT_EQ(login.Location.rfind(as.URL("/vrx/oauth2/auth?response_type=code"), 0), 0u) << login.Location;
  EXPECT_EQ(test::QueryValue(login.Location, "code_challenge_method"), "S256");
  EXPECT_EQ(test::QueryValue(login.Location, "redirect_uri"), p.CallbackURL());
  EXPECT_EQ(test::QueryValue(login.Location, "scope"), "read write");
  const std::string state = test::QueryValue(login.Location, "state");
  EXPECT_EQ(state.size(), 64u);
  // One cookie per sign-in, named after its state.
  const std::string stateCookie = StateCookieName(state);
  EXPECT_EQ(login.Header("Set-Cookie"), stateCookie + "=" + browser.Cookies[stateCookie] +
                                            "; Path=/; HttpOnly; SameSite=Lax; Max-Age=600; Secure");

  const THTTPAnswer signedIn = SignInAt(login.Location);
  ASSERT_EQ(signedIn.Status, 302);
  ASSERT_EQ(signedIn.Location.rfind(p.CallbackURL() + "?code=", 0), 0u);
  const THTTPAnswer callback = browser.Get(signedIn.Location);
  ASSERT_EQ(callback.Status, 302) << callback.Body;
  EXPECT_EQ(callback.Location, "/private");
  EXPECT_EQ(p.Log.Lines(), std::vector<std::string>{"TokenValid ours read write"});
  const std::vector<std::string> cookies = callback.AllHeaders("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], stateCookie + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0; Secure");
  const std::string token = browser.Cookies[kTokenCookie];
  EXPECT_EQ(token.size(), 64u);
  // The defaults: Secure, HttpOnly and SameSite=Lax, no Max-Age or Domain; the whole
  // site.
  EXPECT_EQ(cookies[1], std::string(kTokenCookie) + "=" + token + "; Secure; HttpOnly; SameSite=Lax; Path=/");
  EXPECT_EQ(browser.Cookies.count(stateCookie), 0u);

  EXPECT_EQ(browser.Get(p.HTTP->URL("/private")).Body, "hello /private");
  EXPECT_EQ(HTTPGet(p.HTTP->URL("/private"), {"Authorization: Bearer " + token}).Body, "hello /private");
  EXPECT_EQ(HTTPGet(p.HTTP->URL("/private")).Status, 401);
  EXPECT_EQ(HTTPGet(p.HTTP->URL("/private"), {"Cookie: vrxOAuth2Token=" + std::string(64, 'a')}).Status, 401);
  // The path the request handling gives its handlers decides, however it is written.
  EXPECT_EQ(HTTPGet(p.HTTP->URL("/priv%61te")).Status, 401);
  // The provider's own token stayed on the server: it is what a call made for the
  // user carries.
  const std::string providerToken = p.Provider->ProviderAccessToken(token);
  EXPECT_EQ(providerToken.size(), 64u);
  EXPECT_NE(providerToken, token);
  EXPECT_TRUE(as.OAuth->IsOAuth2TokenValid(nullptr, providerToken));

  // The callback again (a reload): its state is used up, so it is no sign-in.
  EXPECT_EQ(browser.Get(signedIn.Location).Body, "hello /callback");

  // A refusal the application shapes: the way to the login.
  p.Provider->OnOAuth2ProviderTokenUnknown = [&](TComponent*, const TvrxWSConnectionPtr&,
                                                 const std::string& Endpoint,
                                                 TvrxHTTPOAuth2ProviderResponse& Response) {
    p.Log.Add("TokenUnknown " + Endpoint);
    Response.RedirectURL = "/login/ours";
  };
  EXPECT_EQ(HTTPGet(p.HTTP->URL("/private?x=1")).Location, "/login/ours");
  EXPECT_EQ(p.Log.Count("TokenUnknown /private"), 1u) << "one answer per request";

  // After the hour the provider gave, the token is gone.
  p.Provider->Advance(3600);
  EXPECT_EQ(browser.Get(p.HTTP->URL("/private")).Status, 302);
  EXPECT_EQ(p.Provider->Tokens().Count(), 0);
}

TEST(OAuth2ProviderServer, ACallbackCountsOnlyInTheBrowserThatStartedTheSignInAndInTime) {
  TProviderFixture p;
  TOurAuthorizationServer as(p.CallbackURL());
  p.Provider->RegisterProvider("ours", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"),
                               as.URL("/vrx/oauth2/token"), "read", "/login/ours", p.CallbackURL());
  struct TCase {
    const char* Name;
    // Makes the browser that sends the callback from the one that signed in.
    std::function<void(TCookieJar&, const std::string& aState)> Change;
    int Status;
    bool SignInLeft;  // the callback left the sign-in to its own browser
  };
  const TCase cases[] = {
      {"the same browser", [](TCookieJar&, const std::string&) {}, 302, false},
      {"another browser (no cookie)", [](TCookieJar& b, const std::string&) { b.Cookies.clear(); }, 401, true},
      {"a wrong cookie",
       [](TCookieJar& b, const std::string& aState) { b.Cookies[StateCookieName(aState)] = std::string(64, '0'); },
       401, true},
      {"another sign-in's cookie",
       [](TCookieJar& b, const std::string& aState) {
         b.Cookies[StateCookieName(std::string(64, 'f'))] = b.Cookies[StateCookieName(aState)];
         b.Cookies.erase(StateCookieName(aState));
       },
       401, true},
      {"eleven minutes later", [&](TCookieJar&, const std::string&) { p.Provider->Advance(660); }, 401, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCookieJar browser;
    const THTTPAnswer login = browser.Get(p.HTTP->URL("/login/ours"));
    const THTTPAnswer signedIn = SignInAt(login.Location);
    ASSERT_EQ(signedIn.Status, 302);
    TCookieJar sender = browser;
    c.Change(sender, test::QueryValue(login.Location, "state"));
    const THTTPAnswer callback = sender.Get(signedIn.Location);
    EXPECT_EQ(callback.Status, c.Status);
    EXPECT_EQ(sender.Cookies.count(kTokenCookie), c.Status == 302 ? 1u : 0u);
    EXPECT_EQ(p.Provider->Providers().GetProvider("ours")->Clients().Count(), c.SignInLeft ? 1 : 0);
    if (!c.SignInLeft) continue;
    // The user's own callback still signs the user in.
    EXPECT_EQ(browser.Get(signedIn.Location).Status, 302);
    EXPECT_EQ(browser.Cookies.count(kTokenCookie), 1u);
    EXPECT_EQ(p.Provider->Providers().GetProvider("ours")->Clients().Count(), 0);
  }
  // A provider that refuses the user, and a callback with a state nobody made.
  TCookieJar browser;
  const THTTPAnswer login = browser.Get(p.HTTP->URL("/login/ours"));
  const std::string denied = p.CallbackURL() + "?error=access_denied&state=" + test::QueryValue(login.Location, "state");
  EXPECT_EQ(browser.Get(denied).Status, 401);
  EXPECT_EQ(browser.Get(p.CallbackURL() + "?code=abc&state=unknown").Body, "hello /callback");
  // Login requests alone do not pile up: sign-ins older than ten minutes go.
  for (int i = 0; i < 3; ++i) browser.Get(p.HTTP->URL("/login/ours"));
  EXPECT_EQ(p.Provider->Providers().GetProvider("ours")->Clients().Count(), 3);
  p.Provider->Advance(601);
  browser.Get(p.HTTP->URL("/login/ours"));
  EXPECT_EQ(p.Provider->Providers().GetProvider("ours")->Clients().Count(), 1);
}

// Logins from one address fill that address's share of the sign-ins only: the next is
// refused with 503, and a sign-in under way (the user's) still completes.
TEST(OAuth2ProviderServer, ALoginFloodIsRefusedAndSignsNobodyOut) {
  TProviderFixture p;
  TOurAuthorizationServer as(p.CallbackURL());
  p.Provider->RegisterProvider("ours", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"),
                               as.URL("/vrx/oauth2/token"), "read", "/login/ours", p.CallbackURL());
  TCookieJar user;
  const THTTPAnswer login = user.Get(p.HTTP->URL("/login/ours"));
  ASSERT_EQ(login.Status, 302);
  const size_t cap = TvrxHTTPOAuthProviderClients::kMaxSignInsPerSource;
  for (size_t n = 1; n < cap; ++n) ASSERT_EQ(HTTPGet(p.HTTP->URL("/login/ours")).Status, 302);
  const THTTPAnswer refused = HTTPGet(p.HTTP->URL("/login/ours"));
  EXPECT_EQ(refused.Status, 503);
  EXPECT_TRUE(refused.AllHeaders("Set-Cookie").empty());
  EXPECT_EQ(p.Provider->Providers().GetProvider("ours")->Clients().Count(), int(cap));
  const THTTPAnswer callback = user.Get(SignInAt(login.Location).Location);
  EXPECT_EQ(callback.Status, 302) << callback.Body;
  EXPECT_EQ(user.Cookies.count(kTokenCookie), 1u);
  // Sign-ins that run out make room again.
  p.Provider->Advance(601);
  EXPECT_EQ(HTTPGet(p.HTTP->URL("/login/ours")).Status, 302);
}

// Two tabs of one browser sign in at the same time: each sign-in has its own cookie,
// so both callbacks sign the user in, in either order.
TEST(OAuth2ProviderServer, TwoSignInsOfOneBrowserBothWork) {
  TProviderFixture p;
  TOurAuthorizationServer as(p.CallbackURL());
  p.Provider->RegisterProvider("ours", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"),
                               as.URL("/vrx/oauth2/token"), "read", "/login/ours", p.CallbackURL());
  TCookieJar browser;
  const THTTPAnswer first = SignInAt(browser.Get(p.HTTP->URL("/login/ours")).Location);
  const THTTPAnswer second = SignInAt(browser.Get(p.HTTP->URL("/login/ours")).Location);
  ASSERT_EQ(first.Status, 302);
  ASSERT_EQ(second.Status, 302);
  for (const THTTPAnswer* signedIn : {&first, &second}) {
    browser.Cookies.erase(kTokenCookie);
    EXPECT_EQ(browser.Get(signedIn->Location).Status, 302);
    EXPECT_EQ(browser.Cookies.count(kTokenCookie), 1u);
  }
  EXPECT_EQ(p.Log.Count("TokenValid"), 2u);
}

// Providers that share the callback path and differ by the query of their URLs: each
// sign-in comes back to its own provider.
TEST(OAuth2ProviderServer, ProvidersSharingACallbackPathEachGetTheirOwnSignIns) {
  TProviderFixture p;
  TOurAuthorizationServer as(p.CallbackURL() + "?idp=one");
  std::string id2, secret2;
  as.OAuth->RegisterApp("second", p.CallbackURL() + "?idp=two", id2, secret2);
  p.Provider->RegisterProvider("one", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"),
                               as.URL("/vrx/oauth2/token"), "read", "/login?idp=one", p.CallbackURL() + "?idp=one");
  p.Provider->RegisterProvider("two", id2, secret2, as.URL("/vrx/oauth2/auth"), as.URL("/vrx/oauth2/token"), "write",
                               "/login?idp=two", p.CallbackURL() + "?idp=two");
  for (const char* name : {"two", "one"}) {
    SCOPED_TRACE(name);
    TCookieJar browser;
    const THTTPAnswer login = browser.Get(p.HTTP->URL(std::string("/login?idp=") + name));
    ASSERT_EQ(login.Status, 302) << login.Body;
    EXPECT_EQ(test::QueryValue(login.Location, "client_id"), std::string(name) == "one" ? as.ClientId : id2);
    const THTTPAnswer signedIn = SignInAt(login.Location);
    ASSERT_EQ(signedIn.Status, 302);
    EXPECT_EQ(browser.Get(signedIn.Location).Status, 302);
    EXPECT_EQ(p.Log.Find("TokenValid " + std::string(name)).empty(), false);
  }
}

// A token is never accepted once expired; the expired ones are dropped when a search
// finds them, and all of them at most once a second (not a pass over every token on
// every check).
TEST(OAuth2ProviderServer, ExpiredTokensAreRefusedAndPurgedAtMostOnceASecond) {
  class TFrozenProvider : public TvrxHTTPComponentServer_OAuth2_Provider {
  public:
    using TvrxHTTPComponentServer_OAuth2_Provider::TvrxHTTPComponentServer_OAuth2_Provider;
    TDateTime Now = 46000.0;

  protected:
    TDateTime DoGetNow() const override { return Now; }
  };
  constexpr double kSecond = 1 / 86400.0;
  auto provider = TComponent::Create<TFrozenProvider>();
  const TvrxHTTPOAuth2ProviderTokenPtr kept = provider->AddToken(nullptr, "kept", "", provider->Now + 3600 * kSecond, "");
  const TvrxHTTPOAuth2ProviderTokenPtr soon1 = provider->AddToken(nullptr, "soon1", "", provider->Now + 0.5 * kSecond, "");
  const TvrxHTTPOAuth2ProviderTokenPtr soon2 = provider->AddToken(nullptr, "soon2", "", provider->Now + 0.5 * kSecond, "");
  ASSERT_TRUE(kept && soon1 && soon2);
  EXPECT_EQ(provider->ProviderAccessToken(kept->ID), "kept");
  EXPECT_EQ(provider->ProviderAccessToken(soon1->ID), "soon1");
  EXPECT_EQ(provider->ProviderAccessToken(soon1->ID.substr(1) + "0"), "");
  provider->Now += 0.7 * kSecond;
  // Within the second since the last pass: the expired ones wait for the next.
  EXPECT_EQ(provider->ProviderAccessToken(kept->ID), "kept");
  EXPECT_EQ(provider->Tokens().Count(), 3);
  EXPECT_EQ(provider->ProviderAccessToken(soon1->ID), "");
  EXPECT_EQ(provider->Tokens().Count(), 2);
  provider->Now += 0.5 * kSecond;
  EXPECT_EQ(provider->ProviderAccessToken(kept->ID), "kept");
  EXPECT_EQ(provider->Tokens().Count(), 1);
  EXPECT_TRUE(provider->RemoveToken(kept->ID));
  EXPECT_EQ(provider->ProviderAccessToken(kept->ID), "");
}

TEST(OAuth2ProviderServer, SignsInThroughTheOAuthlibServer) {
  test::TOAuthServer oauthlib;
  TProviderFixture p;
  p.Provider->OAuth2Options().HTTPClientOptions.TLSOptions.RootCertFile = oauthlib.CA();
  p.Provider->OAuth2Options().Cookies.SameSite = "Lax";
  p.Provider->OAuth2Options().Cookies.MaxAge = 600;
  p.Provider->RegisterProvider("oauthlib", "app", test::kClientSecret, oauthlib.URL("/authorize"),
                               oauthlib.URL("/token"), "read", "/login/oauthlib", p.CallbackURL());
  TCookieJar browser;
  const THTTPAnswer login = browser.Get(p.HTTP->URL("/login/oauthlib"));
  ASSERT_EQ(login.Status, 302);
  // oauthlib signs its user in without a page and sends the browser back.
  const THTTPAnswer authorized = HTTPGet(login.Location, {}, oauthlib.CA());
  ASSERT_EQ(authorized.Status, 302) << authorized.Body;
  const THTTPAnswer callback = browser.Get(authorized.Location);
  ASSERT_EQ(callback.Status, 302) << callback.Body;
  EXPECT_EQ(callback.AllHeaders("Set-Cookie").back(),
            std::string(kTokenCookie) + "=" + browser.Cookies[kTokenCookie] +
                "; Secure; HttpOnly; Max-Age=600; SameSite=Lax; Path=/");
  EXPECT_EQ(browser.Get(p.HTTP->URL("/private")).Body, "hello /private");
  EXPECT_EQ(oauthlib.TokenRequests().back(),
            R"({"grant_type": "authorization_code", "client_auth": "body", "code_verifier": true, "status": 200})");
  // The user's token opens oauthlib's resource, sent for the user with the
  // provider's token.
  TvrxHTTPOAuth2ProviderTokenPtr token = p.Provider->Tokens().GetTokenByID(browser.Cookies[kTokenCookie]);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->Scope, "read");
  TvrxIdHTTP http;
  http.TLSOptions().RootCertFile = oauthlib.CA();
  http.Request().CustomHeaders.Add("Authorization: Bearer " + token->AccessToken);
  EXPECT_EQ(http.Get(oauthlib.URL("/resource")), "hello app");
}

TEST(OAuth2ProviderServer, CallsForAUserCarryTheProviderTokenAndOnlyWhereNobodyElseReadsIt) {
  TProviderFixture p;
  p.Provider->RegisterProvider("x", "id", "secret", "https://127.0.0.1:1/a", "https://127.0.0.1:1/t", "", "/login/x",
                               p.CallbackURL());
  const TvrxHTTPOAuth2ProviderTokenPtr token = p.Provider->AddToken(
      p.Provider->Providers().GetProvider("x"), "provider-token", "read", vrxNowUTC() + 1 / 24.0, "");
  ASSERT_TRUE(token);
  EXPECT_FALSE(p.Provider->AddToken(p.Provider->Providers().GetProvider("x"), "t", "", vrxNowUTC() - 1 / 24.0, ""));
  TEchoAuthorization api;
  EXPECT_EQ(p.Provider->Get(token->ID, api.URL()), "[Bearer provider-token]");
  EXPECT_EQ(p.Provider->Post(token->ID, api.URL(), "x"), "[Bearer provider-token]");
  // An unknown token still sends the line, with nothing after "Bearer".
  EXPECT_EQ(p.Provider->Get("unknown", api.URL()), "[Bearer]");
  TIdHTTPRequestInfo request;
  request.Cookies = {{"other", "1"}, {kTokenCookie, token->ID}};
  EXPECT_EQ(p.Provider->Get(request, api.URL()), "[Bearer provider-token]");
  // Never in the clear across a network.
  EXPECT_THROW(p.Provider->Get(token->ID, "http://api.example/me"), Exception);
  EXPECT_TRUE(p.Provider->RemoveToken(token->ID));
  EXPECT_EQ(p.Provider->ProviderAccessToken(token->ID), "");
}

TEST(OAuth2ProviderServer, WhatNeedsNoSignInAndWhatFailsOne) {
  TProviderFixture p;
  // No handler: nothing is private; no provider: nothing is private either.
  p.Provider->OnOAuth2IsPrivateEndpoint = nullptr;
  EXPECT_FALSE(p.Provider->IsPrivateEndpoint("/private"));
  p.Provider->OnOAuth2IsPrivateEndpoint = [](TComponent*, const std::string&, bool& IsPrivate) { IsPrivate = true; };
  EXPECT_EQ(HTTPGet(p.HTTP->URL("/private")).Body, "hello /private");

  // A token endpoint without TLS is never sent the code: the sign-in fails.
  TOurAuthorizationServer as(p.CallbackURL());
  std::string tokenURL = as.URL("/vrx/oauth2/token");
  tokenURL.replace(0, 5, "http");
  p.Provider->RegisterProvider("plain", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"), tokenURL, "read",
                               "/login/plain", p.CallbackURL());
  TCookieJar browser;
  const THTTPAnswer login = browser.Get(p.HTTP->URL("/login/plain"));
  const THTTPAnswer callback = browser.Get(SignInAt(login.Location).Location);
  EXPECT_EQ(callback.Status, 401);
  EXPECT_EQ(callback.Body, "Unauthorized");

  // Cookie options that are no cookie syntax never reach a Set-Cookie line.
  p.Provider->UnRegisterProvider("plain");
  p.Provider->RegisterProvider("ours", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"),
                               as.URL("/vrx/oauth2/token"), "read", "/login/ours", p.CallbackURL());
  p.Provider->OAuth2Options().Cookies.SameSite = "Lax\r\nSet-Cookie: admin=1";
  TCookieJar second;
  const THTTPAnswer refused = second.Get(SignInAt(second.Get(p.HTTP->URL("/login/ours")).Location).Location);
  EXPECT_EQ(refused.Status, 500);
  EXPECT_EQ(second.Cookies.count("admin"), 0u);
  EXPECT_EQ(second.Cookies.count(kTokenCookie), 0u);
}

TEST(OAuth2ProviderServer, APrivateFolderIsPrivateUnderEverySpellingOfItsPath) {
  TProviderFixture p;
  TOurAuthorizationServer as(p.CallbackURL());
  p.Provider->RegisterProvider("ours", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"),
                               as.URL("/vrx/oauth2/token"), "read", "/login/ours", p.CallbackURL());
  p.Provider->OnOAuth2IsPrivateEndpoint = [](TComponent*, const std::string& aEndpoint, bool& IsPrivate) {
    IsPrivate = aEndpoint.rfind("/private/", 0) == 0;
  };
  char folder[] = "/tmp/vrx-private-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::filesystem::create_directory(std::string(folder) + "/private");
  std::ofstream(std::string(folder) + "/private/secret.txt") << "secret";
  std::ofstream(std::string(folder) + "/public.txt") << "public";
  p.HTTP->Server->SetDocumentRoot(folder);
  // (request path, status): the check decides on the path the document root serves.
  const std::pair<const char*, int> cases[] = {
      {"/private/secret.txt", 401},
      {"//private/secret.txt", 401},
      {"/./private/secret.txt", 401},
      {"/%2e/private/secret.txt", 401},
      {"/%2fprivate/secret.txt", 401},
      {"/private//secret.txt", 401},
      {"/private/./secret.txt", 401},
      {"/%2F%2Fprivate%2Fsecret.txt", 401},
      {"/public/../private/secret.txt", 401},
      {"/public.txt", 200},
      {"//public.txt", 200},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    const THTTPAnswer answer = HTTPGet(p.HTTP->URL(path));
    EXPECT_EQ(answer.Status, status);
    EXPECT_EQ(answer.Body.find("secret"), std::string::npos);
  }
  std::filesystem::remove_all(folder);
}

// The private path needs a valid token with or without TLS, and on every way in: an
// application that lets everyone in (OnAuthentication) opens the server's other
// paths, never a private one.
TEST(OAuth2ProviderServer, APrivatePathNeedsItsTokenWithoutTLSAndOnEveryWayIn) {
  const std::vector<std::string> upgrade = {"Upgrade: websocket", "Connection: Upgrade",
                                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                            "Sec-WebSocket-Version: 13"};
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "no TLS");
    TProviderFixture p(tls);
    p.HTTP->Server->OnAuthentication = [](const TvrxWSConnectionPtr&, const std::string&, const std::string&,
                                          bool& Authenticated) { Authenticated = true; };
    p.Provider->RegisterProvider("x", "id", "secret", "https://127.0.0.1:1/a", "https://127.0.0.1:1/t", "",
                                 "/login/x", p.CallbackURL());
    const TvrxHTTPOAuth2ProviderTokenPtr token = p.Provider->AddToken(
        p.Provider->Providers().GetProvider("x"), "provider-token", "read", vrxNowUTC() + 1 / 24.0, "");
    ASSERT_TRUE(token);
    const std::string bearer = "Authorization: Bearer " + token->ID;
    EXPECT_EQ(HTTPGet(p.HTTP->URL("/private")).Status, 401);
    EXPECT_EQ(HTTPGet(p.HTTP->URL("/private"), {"Authorization: Bearer " + std::string(64, 'a')}).Status, 401);
    EXPECT_EQ(HTTPGet(p.HTTP->URL("/private"), {bearer}).Body, "hello /private");
    EXPECT_EQ(HTTPGet(p.HTTP->URL("/public")).Body, "hello /public");
    const THTTPAnswer upgraded = HTTPGet(p.HTTP->URL("/private"), upgrade);
    EXPECT_EQ(upgraded.Status, 401);
    EXPECT_EQ(upgraded.Body, "Unauthorized");
  }
}

TEST(OAuth2ProviderServer, APlainBindingBesideTLSRefusesSignInsAndPrivatePathsButServesTheRest) {
  TProviderFixture p;
  TOurAuthorizationServer as(p.CallbackURL());
  p.Provider->RegisterProvider("ours", as.ClientId, as.ClientSecret, as.URL("/vrx/oauth2/auth"),
                               as.URL("/vrx/oauth2/token"), "read", "/login/ours", p.CallbackURL());
  test::THTTPServerUnderTest pair(nullptr, p.Provider.get(), true);
  // (path, status on the plain binding)
  const std::pair<const char*, int> cases[] = {
      {"/private", 403},
      {"//private", 403},
      {"/login/ours", 403},
      {"/callback?code=x&state=y", 403},
      {"/public", 200},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    const THTTPAnswer answer = HTTPGet(pair.PlainURL(path));
    EXPECT_EQ(answer.Status, status);
    EXPECT_TRUE(answer.AllHeaders("Set-Cookie").empty());
  }
  EXPECT_EQ(HTTPGet(pair.URL("/login/ours")).Status, 302);
}

}  // namespace
}  // namespace o_auth2_provider_server_test
}  // namespace vrx
