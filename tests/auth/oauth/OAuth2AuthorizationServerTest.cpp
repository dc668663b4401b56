// Our OAuth 2 authorization server on our HTTP server over TLS, driven by our own HTTP
// client as the browser and as the application: the code flow with PKCE, sign-in,
// refresh and client credentials; every refusal of the authorize and token endpoints;
// what a code, a sign-in page and a token may be used for, and for how long (on a
// clock the tests move); the token checks of the server and their events.
// (tests/interop/test_oauth2_server_peers.py holds the same server against
// independent clients.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "OAuthServerTestSupport.h"
#include "../../common/SlowReader.h"
#include "auth/oauth/vrxHTTP_OAuth2_Client.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"

namespace vrx {
namespace o_auth2_authorization_server_test {
namespace {

using test::HTTPGet;
using test::HTTPPostForm;
using test::THTTPAnswer;

const char* const kRedirect = "https://app.example/callback?from=vrx";
const char* const kUser = "alice";
const char* const kPassword = "correct horse";

// Passwords in these tests guard nothing: their hashes take few rounds (the default's
// cost is checked once, in OAuth2ServerHelpersTest).
constexpr int kTestHashIterations = 1000;

// The authorization server on the tests' clock, whose throttled sign-ins are recorded
// and waited for on that clock (it moves on by the wait), and which counts the
// password hashes it makes.
class TThrottleRecordingServer : public test::TAuthorizationServer {
public:
  using test::TAuthorizationServer::TAuthorizationServer;
  std::vector<int32_t> Delays() {
    std::lock_guard lock(FLock);
    return FDelays;
  }
  std::atomic<int> Hashes{0};

protected:
  void DoSignInDelay(int32_t aMs) override {
    {
      std::lock_guard lock(FLock);
      FDelays.push_back(aMs);
    }
    Advance(aMs / 1000.0);
  }
  std::string DoHashPassword(const std::string& aPassword) override {
    ++Hashes;
    return test::TAuthorizationServer::DoHashPassword(aPassword);
  }

private:
  std::mutex FLock;
  std::vector<int32_t> FDelays;
};

// An authorization server with one confidential application ("app") and one public
// one ("spa"), a user table of salted hashes, every event recorded, behind our HTTP
// server.
struct TAuthorizationServerFixture {
  test::TEventLog Log;
  TComponentPtr<TThrottleRecordingServer> OAuth = TComponent::Create<TThrottleRecordingServer>();
  std::string ClientId, ClientSecret;
  std::string PublicId = "spa-client";
  const std::string UserHash = vrxHashPassword(kPassword, kTestHashIterations);
  std::unique_ptr<test::THTTPServerUnderTest> HTTP;

  explicit TAuthorizationServerFixture(bool aPlainBinding = false, bool aTLS = true) {
    OAuth->PasswordHashIterations = kTestHashIterations;
    EXPECT_TRUE(OAuth->RegisterApp("app", kRedirect, ClientId, ClientSecret));
    OAuth->Apps().AddApp("spa", kRedirect, PublicId, "", 3600, true);
    OAuth->OnOAuth2Authentication = [this](const TvrxWSConnectionPtr&, const TvrxHTTPOAuth2RequestPtr& aRequest,
                                           const std::string& aUser, const std::string& aPassword,
                                           bool& Authenticated) {
      Authenticated = aUser == kUser && vrxCheckPassword(aPassword, UserHash);
      Log.Add("Authentication " + aUser + " " + (Authenticated ? "yes" : "no") + " " + aRequest->App->AppName());
    };
    OAuth->OnOAuth2AfterAccessToken = [this](TComponent*, const TvrxWSConnectionPtr&,
                                             const TvrxHTTPOAuth2RequestPtr& aRequest, const std::string& aResponse) {
      Log.Add("AfterAccessToken " + std::string(aRequest ? aRequest->Client_Id : "none") + " " + aResponse);
    };
    OAuth->OnOAuth2AfterRefreshToken = [this](TComponent*, const TvrxWSConnectionPtr&,
                                              const TvrxHTTPOAuth2RequestPtr&, const std::string& aResponse) {
      Log.Add("AfterRefreshToken " + aResponse);
    };
    HTTP = std::make_unique<test::THTTPServerUnderTest>(OAuth.get(), nullptr, aPlainBinding, aTLS);
  }
  ~TAuthorizationServerFixture() { HTTP.reset(); }

  std::string AuthorizeURL(const TvrxOAuth2Fields& aFields) { return vrxOAuth2AddQuery(HTTP->URL("/vrx/oauth2/auth"), aFields); }
  std::string TokenURL() { return HTTP->URL("/vrx/oauth2/token"); }

  // The query of a good authorize request for aClientId with a PKCE challenge.
  TvrxOAuth2Fields Authorize(const std::string& aClientId, const std::string& aVerifier,
                             const std::string& aScope = "read write") {
    return {{"response_type", "code"},
            {"client_id", aClientId},
            {"redirect_uri", kRedirect},
            {"scope", aScope},
            {"state", "st-1"},
            {"code_challenge", vrxOAuth2CodeChallenge(aVerifier)},
            {"code_challenge_method", "S256"}};
  }

  // The sign-in page for the query, then the sign-in form; the answer to the form.
  THTTPAnswer SignIn(const TvrxOAuth2Fields& aQuery, const std::string& aUser = kUser,
                     const std::string& aPassword = kPassword) {
    const THTTPAnswer page = HTTPGet(AuthorizeURL(aQuery));
    EXPECT_EQ(page.Status, 200) << page.Body;
    return PostSignIn(test::SignInRequestId(page.Body), aUser, aPassword);
  }
  THTTPAnswer PostSignIn(const std::string& aId, const std::string& aUser = kUser,
                         const std::string& aPassword = kPassword) {
    return HTTPPostForm(HTTP->URL("/vrx/oauth2/auth"),
                        {{"request_type", "sign-in"}, {"id", aId}, {"username", aUser}, {"password", aPassword}});
  }

  // The code grant's token request, the client's secret in Basic credentials
  // (RFC 6749 2.3.1 form).
  THTTPAnswer ExchangeCode(const std::string& aCode, const std::string& aVerifier,
                           const std::string& aRedirect = kRedirect) {
    return HTTPPostForm(TokenURL(),
                        {{"grant_type", "authorization_code"}, {"code", aCode}, {"redirect_uri", aRedirect},
                         {"code_verifier", aVerifier}},
                        {BasicCredentials(ClientId, ClientSecret)});
  }
  static std::string BasicCredentials(const std::string& aId, const std::string& aSecret) {
    return "Authorization: Basic " + vrxEncodeBase64(vrxURLEncode(aId) + ":" + vrxURLEncode(aSecret));
  }
  THTTPAnswer Resource(const std::string& aToken) {
    return HTTPGet(HTTP->URL("/resource"), {"Authorization: Bearer " + aToken});
  }
  // A code for the confidential application, through the sign-in.
  std::string Code(const std::string& aVerifier) {
    const THTTPAnswer signIn = SignIn(Authorize(ClientId, aVerifier));
    EXPECT_EQ(signIn.Status, 302);
    return test::QueryValue(signIn.Location, "code");
  }
};

TvrxOAuth2TokenAnswer ReadToken(const THTTPAnswer& aAnswer) {
  TvrxOAuth2TokenAnswer token;
  EXPECT_EQ(vrxOAuth2ReadTokenAnswer(aAnswer.Body, token), TvrxOAuth2AnswerFault::None) << aAnswer.Body;
  return token;
}

// The "error" of a token endpoint's JSON answer.
std::string ErrorOf(const THTTPAnswer& aAnswer) {
  std::string error, description, uri;
  vrxOAuth2ReadErrorAnswer(aAnswer.Body, error, description, uri);
  return error;
}

TEST(OAuth2AuthorizationServer, TheCodeGrantSignsInRedeemsTheCodeOnceAndRefreshes) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const THTTPAnswer page = HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier)));
  ASSERT_EQ(page.Status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  EXPECT_NE(page.Body.find("<code class=\"scope\" id=\"app-scope\">read write</code>"), std::string::npos);
  EXPECT_NE(page.Body.find("<form id=\"sign-in\" method=\"post\""), std::string::npos);

  const THTTPAnswer signIn = f.PostSignIn(test::SignInRequestId(page.Body));
  ASSERT_EQ(signIn.Status, 302) << signIn.Body;
  // The registered URI's own query stays; code and state are added to it.
  EXPECT_EQ(signIn.Location.rfind(std::string(kRedirect) + "&code=", 0), 0u) << signIn.Location;
  EXPECT_EQ(test::QueryValue(signIn.Location, "state"), "st-1");
  const std::string code = test::QueryValue(signIn.Location, "code");
  EXPECT_EQ(code.size(), 32u);
  const TvrxHTTPOAuth2RequestPtr request = f.OAuth->Requests().GetRequestByAuthorizationCode(code);
  ASSERT_TRUE(request);
  // The password is kept only as a salted hash.
  EXPECT_EQ(request->Authentication().User, kUser);
  EXPECT_EQ(request->Authentication().PasswordHash.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_TRUE(vrxCheckPassword(kPassword, request->Authentication().PasswordHash));

  const THTTPAnswer exchanged = f.ExchangeCode(code, verifier);
  ASSERT_EQ(exchanged.Status, 200) << exchanged.Body;
  EXPECT_EQ(exchanged.Header("Cache-Control"), "no-store");
  EXPECT_EQ(exchanged.Header("Pragma"), "no-cache");
  const TvrxOAuth2TokenAnswer token = ReadToken(exchanged);
  EXPECT_EQ(token.TokenType, "Bearer");
  EXPECT_EQ(token.ExpiresIn, "3600");
  EXPECT_EQ(token.Scope, "read write");
  EXPECT_EQ(token.AccessToken.size(), 64u);
  EXPECT_EQ(token.RefreshToken.size(), 64u);
  EXPECT_EQ(f.Resource(token.AccessToken).Body, "hello /resource");
  EXPECT_EQ(f.Resource("not-a-token").Status, 401);
  EXPECT_EQ(HTTPGet(f.HTTP->URL("/resource")).Status, 401);

  const THTTPAnswer refreshed = HTTPPostForm(
      f.TokenURL(), {{"grant_type", "refresh_token"}, {"refresh_token", token.RefreshToken}},
      {TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret)});
  ASSERT_EQ(refreshed.Status, 200) << refreshed.Body;
  const TvrxOAuth2TokenAnswer second = ReadToken(refreshed);
  EXPECT_NE(second.AccessToken, token.AccessToken);
  EXPECT_TRUE(second.RefreshToken.empty());
  EXPECT_EQ(f.Resource(second.AccessToken).Status, 200);
  EXPECT_EQ(f.Resource(token.AccessToken).Status, 401) << "the refresh replaced the access token";

  EXPECT_EQ(f.Log.Lines(), (std::vector<std::string>{"Authentication alice yes app",
                                                     "AfterAccessToken " + f.ClientId + " " + exchanged.Body,
                                                     "AfterRefreshToken " + refreshed.Body}));
}

// RFC 6749 6 and 3.3: a refresh may ask for the scope granted, or less, its tokens in
// any order, never more; the answer names the scope of the new token, and the grant
// keeps what was granted (a later refresh may ask for all of it again).
TEST(OAuth2AuthorizationServer, ARefreshMayNarrowOrReorderTheScopeButNeverWidenIt) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const TvrxOAuth2TokenAnswer token = ReadToken(f.ExchangeCode(f.Code(verifier), verifier));
  ASSERT_EQ(token.Scope, "read write");
  const std::string basic = TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret);
  struct TCase {
    const char* Scope;  // nullptr: none sent
    int Status;
    const char* Answered;  // the answer's scope, or its error
  };
  const TCase cases[] = {
      {nullptr, 200, "read write"}, {"", 200, "read write"},           {"write read", 200, "write read"},
      {"read", 200, "read"},        {"read write", 200, "read write"}, {"read write admin", 400, "invalid_scope"},
      {"admin", 400, "invalid_scope"}, {"read  write", 400, "invalid_scope"}, {"Read", 400, "invalid_scope"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scope ? c.Scope : "(none)");
    TvrxOAuth2Fields form = {{"grant_type", "refresh_token"}, {"refresh_token", token.RefreshToken}};
    if (c.Scope) form.emplace_back("scope", c.Scope);
    const THTTPAnswer answer = HTTPPostForm(f.TokenURL(), form, {basic});
    EXPECT_EQ(answer.Status, c.Status) << answer.Body;
    if (c.Status != 200) {
      EXPECT_EQ(ErrorOf(answer), c.Answered);
      continue;
    }
    const TvrxOAuth2TokenAnswer refreshed = ReadToken(answer);
    EXPECT_EQ(refreshed.Scope, c.Answered);
    EXPECT_EQ(f.Resource(refreshed.AccessToken).Status, 200);
  }
}

// Sixteen consumers share one grant of our OAuth 2 client with our server, whose
// refresh ends the access token it replaces. Each holds the grant's token when one
// refresh comes (each has a request under way with it): each gets a 401 and, as the
// client's header says, asks the client for a refresh. The first token's 401s name a
// token the grant has replaced already: no further refresh goes out, each consumer
// gets the new token, and every later request passes. One refresh, one 401 per
// consumer, in every order of the threads.
TEST(OAuth2AuthorizationServer, ConsumersThatRefreshOnA401RefreshOnceForAll) {
  TAuthorizationServerFixture f;
  const char* const kClientRedirect = "https://app.example/consumers";
  std::string clientId, clientSecret;
  ASSERT_TRUE(f.OAuth->RegisterApp("consumers", kClientRedirect, clientId, clientSecret));
  auto client = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();
  client->AuthorizationServerOptions().AuthURL = f.HTTP->URL("/vrx/oauth2/auth");
  client->AuthorizationServerOptions().TokenURL = f.TokenURL();
  client->AuthorizationServerOptions().Scope = {"read"};
  client->OAuth2Options().ClientId = clientId;
  client->OAuth2Options().ClientSecret = clientSecret;
  client->LocalServerOptions().RedirectURL = kClientRedirect;
  client->HTTPClientOptions().TLSOptions.RootCertFile = test::TestCA().CAFile;
  // The user's sign-in, played here; the code goes to the client.
  const THTTPAnswer page = HTTPGet(client->BeginAuthorization("st-consumers"));
  ASSERT_EQ(page.Status, 200) << page.Body;
  const THTTPAnswer signIn = f.PostSignIn(test::SignInRequestId(page.Body));
  ASSERT_EQ(signIn.Status, 302);
  int32_t status = 0;
  std::string text, body;
  ASSERT_TRUE(client->ExchangeCode(test::QueryValue(signIn.Location, "code"), status, text, body)) << body;

  constexpr int kConsumers = 16;
  constexpr int kRequests = 5;  // each, after the refresh
  std::vector<std::unique_ptr<TvrxHTTPClient>> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    consumers.push_back(std::make_unique<TvrxHTTPClient>());
    consumers.back()->TLSOptions().RootCertFile = test::TestCA().CAFile;
    consumers.back()->Authentication().Token.OAuth = client.get();
    consumers.back()->Authentication().Token.ReadTimeout = 15000;
    ASSERT_EQ(consumers.back()->Get(f.HTTP->URL("/resource")), "hello /resource");
  }
  const std::string first = consumers[0]->AuthToken();
  ASSERT_FALSE(first.empty());
  client->Refresh(client->RefreshTokenValue());
  ASSERT_EQ(f.Log.Count("AfterRefreshToken"), 1u);
  ASSERT_NE(f.Resource(first).Status, 200) << "the refresh ended the first token";

  std::atomic<int> refused{0}, passed{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kConsumers; ++i)
    threads.emplace_back([&, i] {
      TvrxHTTPClient& http = *consumers[i];
      ++ready;
      while (ready < kConsumers) std::this_thread::yield();
      // The request that was under way when the refresh came, with the token this
      // client holds from its last request.
      bool underWay = true;
      for (int done = 0; done < kRequests;) {
        try {
          int status;
          if (underWay) {
            status = f.Resource(http.AuthToken()).Status;
            underWay = false;
          } else {
            TIdHTTP::TIgnoreReplies unauthorized = {401};
            http.Get(f.HTTP->URL("/resource"), unauthorized);
            status = http.ResponseCode();
          }
          if (status == 401) {
            ++refused;
            http.RefreshToken(client->RefreshTokenValue());
            if (refused > kConsumers * kRequests) return;  // a storm: stop it
            continue;
          }
          ++passed;
          ++done;
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          return;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(f.Log.Count("AfterRefreshToken"), 1u) << "the 401s of a replaced token refresh nothing";
  EXPECT_EQ(refused, kConsumers);
  EXPECT_EQ(passed, kConsumers * kRequests);
  for (auto& consumer : consumers) EXPECT_NE(consumer->AuthToken(), first);
}

TEST(OAuth2AuthorizationServer, AuthorizeRequestsWithAnUnknownClientOrRedirectAreNeverRedirected) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  struct TCase {
    const char* Name;
    std::string Query;
    int Status;
  };
  auto with = [&](const char* aName, const std::string& aValue) {
    TvrxOAuth2Fields fields = f.Authorize(f.ClientId, verifier);
    for (auto& [name, value] : fields)
      if (name == aName) value = aValue;
    return vrxOAuth2EncodeFields(fields);
  };
  const TCase cases[] = {
      {"no query", "", 404},
      {"unknown client", with("client_id", "someone-else"), 404},
      {"another redirect URI", with("redirect_uri", "https://attacker.example/callback"), 400},
      {"the registered URI as a prefix", with("redirect_uri", std::string(kRedirect) + "&x=1"), 400},
      {"another letter case", with("redirect_uri", "https://APP.example/callback?from=vrx"), 400},
      {"no redirect URI", with("redirect_uri", ""), 400},
      {"a parameter twice", with("state", "a") + "&state=b", 400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const THTTPAnswer answer = HTTPGet(f.HTTP->URL("/vrx/oauth2/auth") + (c.Query.empty() ? "" : "?" + c.Query));
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_TRUE(answer.Location.empty()) << answer.Location;
    EXPECT_EQ(answer.Header("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(answer.Body.find("<form"), std::string::npos);
  }
  EXPECT_EQ(f.OAuth->Requests().Count(), 0);
}

TEST(OAuth2AuthorizationServer, AuthorizeFaultsOfAKnownClientGoBackToItsRedirectURI) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  struct TCase {
    const char* Name;
    std::string ClientId;
    std::string Name1, Value1;
    std::string Error;
  };
  const TCase cases[] = {
      {"implicit grant", f.ClientId, "response_type", "token", "unsupported_response_type"},
      {"plain PKCE", f.ClientId, "code_challenge_method", "plain", "invalid_request"},
      {"a short challenge", f.ClientId, "code_challenge", "abc", "invalid_request"},
      {"a scope with a quote", f.ClientId, "scope", "read \"write\"", "invalid_scope"},
      {"a public client without PKCE", f.PublicId, "code_challenge", "", "invalid_request"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxOAuth2Fields fields = f.Authorize(c.ClientId, verifier);
    for (auto& [name, value] : fields)
      if (name == c.Name1) value = c.Value1;
    if (c.Name1 == "code_challenge" && c.Value1.empty())
      std::erase_if(fields, [](const auto& p) { return p.first.rfind("code_challenge", 0) == 0; });
    const THTTPAnswer answer = HTTPGet(f.AuthorizeURL(fields));
    EXPECT_EQ(answer.Status, 302);
    EXPECT_EQ(answer.Location.rfind(kRedirect, 0), 0u);
    EXPECT_EQ(test::QueryValue(answer.Location, "error"), c.Error);
    EXPECT_EQ(test::QueryValue(answer.Location, "state"), "st-1");
    EXPECT_EQ(test::QueryValue(answer.Location, "code"), "");
  }
  EXPECT_EQ(f.OAuth->Requests().Count(), 0);
}

TEST(OAuth2AuthorizationServer, TheSignInPageShowsEveryValueAsTextAndMayBeChanged) {
  TAuthorizationServerFixture f;
  f.OAuth->Apps().AddApp("<b>Evil & Co</b>", kRedirect, "evil", "secret", 3600, true);
  f.OAuth->OnOAuth2BeforeDispatchPage = [](TComponent*, const TvrxHTTPOAuth2RequestPtr& aRequest, std::string& HTML) {
    HTML += "<!-- " + aRequest->Client_Id + " -->";
  };
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const THTTPAnswer page = HTTPGet(f.AuthorizeURL(f.Authorize("evil", verifier, "<script>alert(1)</script> {%request.id%}")));
  ASSERT_EQ(page.Status, 200);
  EXPECT_EQ(page.Body.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.Body.find(">&lt;script&gt;alert(1)&lt;/script&gt; {%request.id%}</code>"), std::string::npos);
  EXPECT_NE(page.Body.find("&lt;b&gt;Evil &amp; Co&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.Body.find("<!-- evil -->"), std::string::npos);

  // A page the event empties is no page: 404, and its request is gone.
  f.OAuth->OnOAuth2BeforeDispatchPage = [](TComponent*, const TvrxHTTPOAuth2RequestPtr&, std::string& HTML) {
    HTML.clear();
  };
  const int before = f.OAuth->Requests().Count();
  EXPECT_EQ(HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier))).Status, 404);
  EXPECT_EQ(f.OAuth->Requests().Count(), before);
}

// The user is checked before a sign-in changes anything: whoever holds a page's id
// (a reload, a shared computer) and not the password takes nothing back; a page takes
// 5 attempts.
TEST(OAuth2AuthorizationServer, ASignInChecksTheUserFirstAndAWrongPasswordNeverRevokes) {
  struct TCase {
    const char* Name;
    int WrongBefore;       // wrong passwords posted first
    bool SignedInBefore;   // the page gave its code, exchanged for a token, before
    const char* Password;  // the last post's
    int Status;
    const char* Error;     // of the redirect; "" for a code
    bool RequestKept;
    bool TokenValid;
  };
  const TCase cases[] = {
      {"a wrong password, then the right one", 1, false, kPassword, 302, "", true, false},
      {"four wrong ones, then the right one", 4, false, kPassword, 302, "", true, false},
      {"five wrong ones spend the page", 5, false, kPassword, 404, "", false, false},
      {"a wrong password after the sign-in", 0, true, "wrong", 404, "", true, true},
      {"the right password after the sign-in", 0, true, kPassword, 302, "invalid_request", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAuthorizationServerFixture f;
    const std::string verifier = vrxOAuth2NewCodeVerifier();
    const THTTPAnswer page = HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier)));
    const std::string id = test::SignInRequestId(page.Body);
    std::string token;
    if (c.SignedInBefore) {
      const THTTPAnswer signedIn = f.PostSignIn(id);
      ASSERT_EQ(signedIn.Status, 302);
      token = ReadToken(f.ExchangeCode(test::QueryValue(signedIn.Location, "code"), verifier)).AccessToken;
      ASSERT_FALSE(token.empty());
    }
    for (int n = 0; n < c.WrongBefore; ++n) {
      const THTTPAnswer refused = f.PostSignIn(id, kUser, "wrong");
      EXPECT_EQ(refused.Status, 404);
      EXPECT_TRUE(refused.Location.empty());
      if (n + 1 < TvrxHTTPComponentServer_OAuth2::kSignInAttempts) {
        EXPECT_EQ(f.OAuth->Requests().GetRequest(id)->CurrentState.load(), oat2RequestAuthorization);
      }
    }
    const THTTPAnswer last = f.PostSignIn(id, kUser, c.Password);
    EXPECT_EQ(last.Status, c.Status);
    EXPECT_EQ(test::QueryValue(last.Location, "error"), c.Error);
    EXPECT_EQ(test::QueryValue(last.Location, "code").empty(), c.Status != 302 || *c.Error);
    EXPECT_EQ(f.OAuth->Requests().GetRequest(id) != nullptr, c.RequestKept);
    if (!token.empty()) {
      EXPECT_EQ(f.Resource(token).Status, c.TokenValid ? 200 : 401);
    }
  }
}

// The password's hash is made once per grant: not for a refused sign-in, not for a
// replay of the page (which revokes instead).
TEST(OAuth2AuthorizationServer, APasswordIsHashedOncePerGrantAndNeverForAReplay) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const THTTPAnswer page = HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier)));
  const std::string id = test::SignInRequestId(page.Body);
  EXPECT_EQ(f.PostSignIn(id, kUser, "wrong").Status, 404);
  EXPECT_EQ(f.OAuth->Hashes.load(), 0);
  const THTTPAnswer signedIn = f.PostSignIn(id);
  ASSERT_EQ(signedIn.Status, 302);
  EXPECT_EQ(f.OAuth->Hashes.load(), 1);
  const TvrxHTTPOAuth2RequestPtr request =
      f.OAuth->Requests().GetRequestByAuthorizationCode(test::QueryValue(signedIn.Location, "code"));
  ASSERT_TRUE(request);
  EXPECT_TRUE(vrxCheckPassword(kPassword, request->Authentication().PasswordHash));
  for (int n = 0; n < 3; ++n) {
    const THTTPAnswer replay = f.PostSignIn(id);
    EXPECT_EQ(replay.Status, n == 0 ? 302 : 404);
  }
  EXPECT_EQ(f.OAuth->Hashes.load(), 1);
}

TEST(OAuth2AuthorizationServer, ASignInNeedsTheHandlerAPostAndATimelyPage) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  // Without the handler nobody signs in.
  f.OAuth->OnOAuth2Authentication = nullptr;
  EXPECT_EQ(f.SignIn(f.Authorize(f.ClientId, verifier)).Status, 404);

  // The password never travels in a query: a GET sign-in is refused before its values
  // are read.
  const THTTPAnswer page = HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier)));
  const std::string id = test::SignInRequestId(page.Body);
  const THTTPAnswer byGet = HTTPGet(f.AuthorizeURL(
      {{"request_type", "sign-in"}, {"id", id}, {"username", kUser}, {"password", kPassword}}));
  EXPECT_EQ(byGet.Status, 405);
  EXPECT_EQ(f.OAuth->Requests().GetRequest(id)->CurrentState.load(), oat2RequestAuthorization);

  // A page older than ten minutes signs nobody in.
  f.OAuth->Advance(601);
  EXPECT_EQ(f.PostSignIn(id).Status, 404);
  EXPECT_FALSE(f.OAuth->Requests().GetRequest(id));
}

// After 5 failures for a user name (or from an address) within 15 minutes, each
// further sign-in waits: 1 s, doubling up to 30 s; the right password still gets
// through, and clears the name's failures.
TEST(OAuth2AuthorizationServer, FailedSignInsSlowDownTheNextOnesWithoutLockingAnyoneOut) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  auto fail = [&] { EXPECT_EQ(f.SignIn(f.Authorize(f.ClientId, verifier), kUser, "guess").Status, 404); };
  for (int n = 0; n < 5; ++n) fail();
  EXPECT_TRUE(f.OAuth->Delays().empty());
  for (int n = 0; n < 7; ++n) fail();
  EXPECT_EQ(f.OAuth->Delays(), (std::vector<int32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  // Still a delay, never a refusal: the user gets in.
  EXPECT_EQ(f.SignIn(f.Authorize(f.ClientId, verifier)).Status, 302);
  EXPECT_EQ(f.OAuth->Delays().size(), 8u);
  // Failures older than 15 minutes no longer count.
  f.OAuth->Advance(15 * 60 + 1);
  EXPECT_EQ(f.SignIn(f.Authorize(f.ClientId, verifier)).Status, 302);
  EXPECT_EQ(f.OAuth->Delays().size(), 8u);
}

TEST(OAuth2SignInThrottle, DelaysFollowTheFailuresOfANameOrAnAddress) {
  constexpr double kMinute = 60 / 86400.0;
  struct TCase {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Failures;  // user, address
    const char* User;
    const char* Address;
    double Later;  // minutes after the failures
    int32_t Delay;
  };
  const auto times = [](int aCount, const char* aUser, const char* aAddress) {
    return std::vector<std::pair<const char*, const char*>>(size_t(aCount), {aUser, aAddress});
  };
  std::vector<std::pair<const char*, const char*>> spread;
  for (const char* user : {"a", "b", "c", "d", "e", "f"}) spread.emplace_back(user, "10.0.0.1");
  const TCase cases[] = {
      {"the fifth attempt is free", times(4, "bob", "10.0.0.1"), "bob", "10.0.0.1", 0, 0},
      {"the sixth waits 1 s", times(5, "bob", "10.0.0.1"), "bob", "10.0.0.1", 0, 1000},
      {"the seventh 2 s", times(6, "bob", "10.0.0.1"), "bob", "10.0.0.1", 0, 2000},
      {"the name, from another address", times(6, "bob", "10.0.0.1"), "bob", "10.0.0.2", 0, 2000},
      {"the address, for another name", spread, "zed", "10.0.0.1", 0, 2000},
      {"neither", times(7, "bob", "10.0.0.1"), "amy", "10.0.0.2", 0, 0},
      {"at most 30 s", times(40, "bob", "10.0.0.1"), "bob", "10.0.0.1", 0, 30000},
      {"14 minutes later", times(5, "bob", "10.0.0.1"), "bob", "10.0.0.1", 14, 1000},
      {"16 minutes later", times(5, "bob", "10.0.0.1"), "bob", "10.0.0.1", 16, 0},
  };
  const TDateTime now = 46000.0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxOAuth2SignInThrottle throttle;
    for (const auto& [user, address] : c.Failures) throttle.Failed(user, address, now);
    EXPECT_EQ(throttle.ReserveDelayMs(c.User, c.Address, now + c.Later * kMinute), c.Delay);
  }
  // A success clears its name (not its address), and the records stay bounded.
  TvrxOAuth2SignInThrottle throttle;
  for (int n = 0; n < 6; ++n) throttle.Failed("bob", "10.0.0.1", now);
  throttle.Succeeded("bob");
  EXPECT_EQ(throttle.ReserveDelayMs("bob", "10.0.0.2", now), 0);
  EXPECT_EQ(throttle.ReserveDelayMs("amy", "10.0.0.1", now), 2000);
  for (size_t n = 0; n < TvrxOAuth2SignInThrottle::kMaxRecords + 10; ++n)
    throttle.Failed("user" + std::to_string(n), "10.0.0.9", now);
  EXPECT_EQ(throttle.ReserveDelayMs("user" + std::to_string(TvrxOAuth2SignInThrottle::kMaxRecords + 9), "10.0.0.3", now), 0);
}

// Each attempt reserves its slot: attempts sent side by side wait one delay more each
// (not all the same short time), and a slot passed is not waited for again.
TEST(OAuth2SignInThrottle, AttemptsSideBySideQueueUp) {
  constexpr double kSecond = 1 / 86400.0;
  const TDateTime now = 46000.0;
  TvrxOAuth2SignInThrottle throttle;
  for (int n = 0; n < 5; ++n) throttle.Failed("bob", "10.0.0.1", now);
  std::vector<int32_t> waits, expected;
  for (int n = 1; n <= 10; ++n) {
    waits.push_back(throttle.ReserveDelayMs("bob", "10.0.0.1", now));
    expected.push_back(n * 1000);
  }
  EXPECT_EQ(waits, expected);
  // The name's queue, from another address; the address's queue, for another name:
  // each goes on from where the ten left it.
  EXPECT_EQ(throttle.ReserveDelayMs("bob", "10.0.0.2", now), 11000);
  EXPECT_EQ(throttle.ReserveDelayMs("zed", "10.0.0.1", now), 11000);
  // Neither: no wait, nothing reserved.
  EXPECT_EQ(throttle.ReserveDelayMs("amy", "10.0.0.3", now), 0);
  // Once the slots have passed, an attempt waits its own delay only.
  EXPECT_EQ(throttle.ReserveDelayMs("bob", "10.0.0.1", now + 60 * kSecond), 1000);
}

// What counts as one name and one source: letter case does not make another name, and
// an IPv6 client is one source across its /64.
TEST(OAuth2SignInThrottle, NamesAreCaseFoldedAndIPv6AddressesCountByTheirPrefix) {
  const TDateTime now = 46000.0;
  struct TCase {
    const char* Name;
    const char* FailedUser;
    const char* FailedAddress;
    const char* User;
    const char* Address;
    int32_t Delay;
  };
  const TCase cases[] = {
      {"the name in other letters", "alice", "10.0.0.1", "ALICE", "10.0.0.9", 2000},
      {"the name in mixed letters", "ALICE", "10.0.0.1", "aLiCe", "10.0.0.9", 2000},
      {"another address in the /64", "x", "2001:db8:1:2::1", "y", "2001:db8:1:2:ffff:1:2:3", 2000},
      {"the /64 spelt out", "x", "2001:db8:1:2::1", "y", "[2001:0db8:0001:0002::9]", 2000},
      {"another /64", "x", "2001:db8:1:2::1", "y", "2001:db8:1:3::1", 0},
      {"an IPv4 address mapped to IPv6", "x", "192.0.2.1", "y", "::ffff:192.0.2.1", 2000},
      {"another IPv4 address", "x", "192.0.2.1", "y", "192.0.2.2", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxOAuth2SignInThrottle throttle;
    for (int n = 0; n < 6; ++n) throttle.Failed(c.FailedUser, c.FailedAddress, now);
    EXPECT_EQ(throttle.ReserveDelayMs(c.User, c.Address, now), c.Delay);
  }
  // A success as ALICE clears the failures of alice.
  TvrxOAuth2SignInThrottle throttle;
  for (int n = 0; n < 6; ++n) throttle.Failed("alice", "10.0.0.1", now);
  throttle.Succeeded("ALICE");
  EXPECT_EQ(throttle.ReserveDelayMs("alice", "10.0.0.2", now), 0);
}

// A flood of authorize requests from one address fills its own share only: the next
// one is refused with temporarily_unavailable, and the pages and codes others hold
// stay usable.
TEST(OAuth2AuthorizationServer, AFullTableRefusesTheNewcomerAndKeepsWhatOthersHold) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const std::string code = f.Code(verifier);
  const THTTPAnswer page = HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier)));
  const std::string id = test::SignInRequestId(page.Body);
  ASSERT_FALSE(id.empty());
  const size_t cap = TvrxHTTPOAuth2Requests::kMaxPendingPerSource;
  ASSERT_EQ(f.OAuth->Requests().PendingCountOfSource("127.0.0.1"), 2u);
  for (size_t n = 2; n < cap; ++n) ASSERT_EQ(HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier))).Status, 200);
  const THTTPAnswer refused = HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier)));
  EXPECT_EQ(refused.Status, 302);
  EXPECT_EQ(test::QueryValue(refused.Location, "error"), "temporarily_unavailable");
  EXPECT_EQ(test::QueryValue(refused.Location, "state"), "st-1");
  EXPECT_EQ(f.OAuth->Requests().PendingCountOfSource("127.0.0.1"), cap);
  // The first page still signs its user in, and the code issued before is still good.
  EXPECT_EQ(f.PostSignIn(id).Status, 302);
  EXPECT_EQ(f.ExchangeCode(code, verifier).Status, 200);
  // Pages that run out make room again.
  f.OAuth->Advance(601);
  EXPECT_EQ(HTTPGet(f.AuthorizeURL(f.Authorize(f.ClientId, verifier))).Status, 200);
}

// A client's client-credentials grants are capped: its expired ones make room, a live
// one is never dropped, and without room the grant is refused.
TEST(OAuth2AuthorizationServer, AClientsCredentialsGrantsAreCapped) {
  TAuthorizationServerFixture f;
  f.OAuth->Requests().MaxClientGrantsPerClient = 3;
  const std::string basic = TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret);
  auto grant = [&] { return HTTPPostForm(f.TokenURL(), {{"grant_type", "client_credentials"}}, {basic}); };
  std::vector<std::string> tokens;
  for (int n = 0; n < 3; ++n) tokens.push_back(ReadToken(grant()).AccessToken);
  const THTTPAnswer refused = grant();
  EXPECT_EQ(refused.Status, 503);
  EXPECT_EQ(ErrorOf(refused), "temporarily_unavailable");
  for (const std::string& token : tokens) EXPECT_EQ(f.Resource(token).Status, 200);
  // An hour later the old ones have expired: they make room.
  f.OAuth->Advance(3600);
  const THTTPAnswer granted = grant();
  ASSERT_EQ(granted.Status, 200) << granted.Body;
  EXPECT_EQ(f.Resource(ReadToken(granted).AccessToken).Status, 200);
  EXPECT_EQ(f.OAuth->Requests().ClientGrantCount(f.ClientId), 1u);
}

TEST(OAuth2AuthorizationServer, TheTokenEndpointRefusesWhatRFC6749Refuses) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const std::string basic = TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret);
  struct TCase {
    const char* Name;
    TvrxOAuth2Fields Form;
    std::vector<std::string> Headers;
    int Status;
    const char* Error;
    const char* After;  // the event that follows the answer ("" for none)
  };
  const std::string code = f.Code(verifier);
  const TCase cases[] = {
      {"wrong secret in Basic credentials",
       {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", kRedirect}, {"code_verifier", verifier}},
       {TAuthorizationServerFixture::BasicCredentials(f.ClientId, "guess")}, 401, "invalid_client", "AfterAccessToken none "},
      {"wrong secret in the body",
       {{"grant_type", "client_credentials"}, {"client_id", f.ClientId}, {"client_secret", "guess"}}, {}, 401,
       "invalid_client", "AfterAccessToken none "},
      {"unknown client", {{"grant_type", "client_credentials"}, {"client_id", "x"}, {"client_secret", "y"}}, {}, 401,
       "invalid_client", "AfterAccessToken none "},
      {"two ways of client authentication",
       {{"grant_type", "client_credentials"}, {"client_secret", f.ClientSecret}}, {basic}, 400, "invalid_request", "AfterAccessToken none "},
      {"a public client with a secret",
       {{"grant_type", "client_credentials"}, {"client_id", f.PublicId}, {"client_secret", "x"}}, {}, 401,
       "invalid_client", "AfterAccessToken none "},
      {"a public client asks for client credentials", {{"grant_type", "client_credentials"}, {"client_id", f.PublicId}},
       {}, 400, "unauthorized_client", "AfterAccessToken none "},
      {"unknown grant type", {{"grant_type", "password"}, {"username", kUser}}, {basic}, 400, "unsupported_grant_type", ""},
      {"no grant type", {{"code", code}}, {basic}, 400, "invalid_request", ""},
      {"a field twice", {{"grant_type", "client_credentials"}, {"grant_type", "client_credentials"}}, {basic}, 400,
       "invalid_request", ""},
      {"no code", {{"grant_type", "authorization_code"}}, {basic}, 400, "invalid_request", "AfterAccessToken none "},
      {"unknown code", {{"grant_type", "authorization_code"}, {"code", "0123"}, {"redirect_uri", kRedirect}},
       {basic}, 400, "invalid_grant", "AfterAccessToken none "},
      {"another redirect URI",
       {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", "https://app.example/callback"},
        {"code_verifier", verifier}},
       {basic}, 400, "invalid_grant", "AfterAccessToken none "},
      {"no PKCE verifier", {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", kRedirect}},
       {basic}, 400, "invalid_grant", "AfterAccessToken none "},
      {"another PKCE verifier",
       {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", kRedirect},
        {"code_verifier", vrxOAuth2NewCodeVerifier()}},
       {basic}, 400, "invalid_grant", "AfterAccessToken none "},
      {"unknown refresh token", {{"grant_type", "refresh_token"}, {"refresh_token", "abc"}}, {basic}, 400,
       "invalid_grant", "AfterRefreshToken "},
      // Parameter names are case-sensitive: these name no grant type and no code.
      {"the grant type's name in capitals",
       {{"GRANT_TYPE", "authorization_code"}, {"code", code}, {"redirect_uri", kRedirect}, {"code_verifier", verifier}},
       {basic}, 400, "invalid_request", ""},
      {"the code's name in another letter case",
       {{"grant_type", "authorization_code"}, {"Code", code}, {"Redirect_URI", kRedirect}, {"code_verifier", verifier}},
       {basic}, 400, "invalid_request", "AfterAccessToken none "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t events = f.Log.Lines().size();
    const THTTPAnswer answer = HTTPPostForm(f.TokenURL(), c.Form, c.Headers);
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(ErrorOf(answer), c.Error) << answer.Body;
    // Once the grant type is known, its After event follows every answer (written
    // after it, so it may come a moment later).
    const size_t expected = events + (*c.After ? 1 : 0);
    test::WaitUntil([&] { return f.Log.Lines().size() >= expected; }, 5000);
    const std::vector<std::string> lines = f.Log.Lines();
    EXPECT_EQ(lines.size(), events + (*c.After ? 1 : 0));
    if (*c.After && lines.size() > events) {
      EXPECT_EQ(lines.back(), c.After + answer.Body);
    }
    EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer.Body.find(f.ClientSecret), std::string::npos);
    if (c.Status == 401) {
      EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"vrxWebSockets 2023.2.0\"");
    }
  }
  // None of the refusals used the code up.
  EXPECT_EQ(f.ExchangeCode(code, verifier).Status, 200);
  // Anything but a form POST.
  EXPECT_EQ(HTTPGet(f.TokenURL()).Status, 405);
  test::TTestHTTP http;
  http.Request().ContentType = "application/json";
  const std::string body = R"({"grant_type":"client_credentials"})";
  const THTTPAnswer notForm = http.Send("POST", f.TokenURL(), &body, {basic});
  EXPECT_EQ(notForm.Status, 400);
  EXPECT_EQ(ErrorOf(notForm), "invalid_request");
  // A media type that only starts like the form's is another one.
  test::TTestHTTP prefixed;
  prefixed.Request().ContentType = "application/x-www-form-urlencodedEVIL";
  const std::string form = "grant_type=client_credentials";
  const THTTPAnswer evil = prefixed.Send("POST", f.TokenURL(), &form, {basic});
  EXPECT_EQ(evil.Status, 400);
  EXPECT_EQ(ErrorOf(evil), "invalid_request");
}

TEST(OAuth2AuthorizationServer, ACodeIsRedeemedOnceAndItsReplayRevokesWhatItGave) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const std::string code = f.Code(verifier);
  const TvrxOAuth2TokenAnswer token = ReadToken(f.ExchangeCode(code, verifier));
  ASSERT_EQ(f.Resource(token.AccessToken).Status, 200);

  const THTTPAnswer replay = f.ExchangeCode(code, verifier);
  EXPECT_EQ(replay.Status, 400);
  EXPECT_EQ(ErrorOf(replay), "invalid_grant");
  EXPECT_EQ(f.Resource(token.AccessToken).Status, 401);
  const THTTPAnswer refresh =
      HTTPPostForm(f.TokenURL(), {{"grant_type", "refresh_token"}, {"refresh_token", token.RefreshToken}},
                   {TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret)});
  EXPECT_EQ(ErrorOf(refresh), "invalid_grant");

  // Many exchanges of one code at once: exactly one gets a token.
  const std::string racing = f.Code(verifier);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] { granted += f.ExchangeCode(racing, verifier).Status == 200; });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(granted.load(), 1);

  // A code not redeemed within ten minutes is gone.
  const std::string late = f.Code(verifier);
  f.OAuth->Advance(601);
  const THTTPAnswer expired = f.ExchangeCode(late, verifier);
  EXPECT_EQ(ErrorOf(expired), "invalid_grant");
  EXPECT_FALSE(f.OAuth->Requests().GetRequestByAuthorizationCode(late));
}

TEST(OAuth2AuthorizationServer, PublicClientsUsePKCEAndNoSecretAndConfidentialOnesGetClientCredentials) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const THTTPAnswer signIn = f.SignIn(f.Authorize(f.PublicId, verifier));
  ASSERT_EQ(signIn.Status, 302);
  const THTTPAnswer exchanged =
      HTTPPostForm(f.TokenURL(), {{"grant_type", "authorization_code"}, {"client_id", f.PublicId},
                                  {"code", test::QueryValue(signIn.Location, "code")}, {"redirect_uri", kRedirect},
                                  {"code_verifier", verifier}});
  ASSERT_EQ(exchanged.Status, 200) << exchanged.Body;
  EXPECT_EQ(f.Resource(ReadToken(exchanged).AccessToken).Status, 200);

  const THTTPAnswer credentials = HTTPPostForm(
      f.TokenURL(), {{"grant_type", "client_credentials"}, {"scope", "read"}, {"client_id", f.ClientId},
                     {"client_secret", f.ClientSecret}});
  ASSERT_EQ(credentials.Status, 200) << credentials.Body;
  const TvrxOAuth2TokenAnswer token = ReadToken(credentials);
  EXPECT_TRUE(token.RefreshToken.empty());
  EXPECT_EQ(token.Scope, "read");
  EXPECT_EQ(f.Resource(token.AccessToken).Status, 200);
}

TEST(OAuth2AuthorizationServer, TokenChecksFollowTheClockAndTheEvents) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const TvrxOAuth2TokenAnswer token = ReadToken(f.ExchangeCode(f.Code(verifier), verifier));
  const TvrxOAuth2TokenAnswer other = ReadToken(HTTPPostForm(
      f.TokenURL(), {{"grant_type", "client_credentials"}, {"client_id", f.ClientId}, {"client_secret", f.ClientSecret}}));
  TvrxWSConnectionPtr none;
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, token.AccessToken));
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, TvrxHeaderLines{"GET / HTTP/1.1", "authorization: bearer " + token.AccessToken}));
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(none, TvrxHeaderLines{"GET / HTTP/1.1", "Authorization: Basic " + token.AccessToken}));
  // A header line in the body is no header line.
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(none, TvrxHeaderLines{"GET / HTTP/1.1", "", "Authorization: Bearer " + token.AccessToken}));

  f.OAuth->OnOAuth2AfterValidateAccessToken = [&](TComponent*, const TvrxWSConnectionPtr&,
                                                   const TvrxHTTPOAuth2RequestPtr& aRequest, bool& IsValid) {
    IsValid = aRequest->Client_Id == f.ClientId && aRequest->Scope == "read write";
  };
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, token.AccessToken));
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(none, other.AccessToken));
  f.OAuth->OnOAuth2AfterValidateAccessToken = nullptr;

  // After its hour the token fails; the client credentials' authorization goes with
  // it, the code grant's stays for its refresh token.
  f.OAuth->Advance(3600);
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(none, token.AccessToken));
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(none, other.AccessToken));
  EXPECT_EQ(f.OAuth->Requests().Count(), 1);
  const TvrxOAuth2TokenAnswer refreshed = ReadToken(HTTPPostForm(
      f.TokenURL(), {{"grant_type", "refresh_token"}, {"refresh_token", token.RefreshToken}, {"scope", "read write"}},
      {TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret)}));
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, refreshed.AccessToken));

  // Tokens from elsewhere, and their removal.
  const TDateTime now = vrxNowUTC() + 3600 / 86400.0;
  EXPECT_FALSE(f.OAuth->AddToken("nobody", "t1", now + 0.01, ""));
  EXPECT_FALSE(f.OAuth->AddToken("app", "t1", now - 0.01, ""));
  EXPECT_TRUE(f.OAuth->AddToken("app", "t1", now + 0.01, ""));
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, std::string("t1")));
  EXPECT_TRUE(f.OAuth->RemoveToken("t1"));
  EXPECT_FALSE(f.OAuth->RemoveToken("t1"));
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(none, std::string("t1")));

  // OnOAuth2BeforeRequest may let every check pass, and take endpoint requests.
  f.OAuth->OnOAuth2BeforeRequest = [](TComponent*, const TvrxWSConnectionPtr&, const TvrxHeaderLines&,
                                      bool& Cancel) { Cancel = true; };
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, std::string("anything")));
}

TEST(OAuth2AuthorizationServer, OnlyTheRequestLineRoutes) {
  TAuthorizationServerFixture f;
  // The endpoint's path in a header line, or as a prefix of the path, is not the
  // endpoint: such requests reach the server's own checks (401 without a token).
  EXPECT_EQ(HTTPGet(f.HTTP->URL("/resource"), {"X-Note: GET /vrx/oauth2/auth?client_id=x"}).Status, 401);
  EXPECT_EQ(HTTPGet(f.HTTP->URL("/vrx/oauth2/authx?client_id=" + f.ClientId)).Status, 401);
  EXPECT_EQ(HTTPGet(f.HTTP->URL("/vrx/oauth2/auth/?client_id=" + f.ClientId)).Status, 401);
  // Disabled endpoints are not there.
  f.OAuth->OAuth2Options().Authorization.Enabled = false;
  EXPECT_EQ(HTTPGet(f.HTTP->URL("/vrx/oauth2/auth?client_id=" + f.ClientId)).Status, 401);
}

// A server without TLS (behind a proxy that ends TLS) guards its resources as one
// with TLS does, and serves the endpoints: the flow works, and nothing passes without
// a token it issued.
TEST(OAuth2AuthorizationServer, AServerWithoutTLSGuardsItsResourcesAndServesItsEndpoints) {
  TAuthorizationServerFixture f(false, false);
  ASSERT_EQ(f.HTTP->URL("/").rfind("http://", 0), 0u);
  struct TCase {
    const char* Name;
    std::vector<std::string> Headers;
  };
  const TCase refused[] = {
      {"no token", {}},
      {"a made-up token", {"Authorization: Bearer " + std::string(64, 'a')}},
      {"Basic credentials", {TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret)}},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.Name);
    const THTTPAnswer answer = HTTPGet(f.HTTP->URL("/res"), c.Headers);
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Body.find("hello"), std::string::npos) << answer.Body;
  }
  // The endpoints are this server's, not the application's.
  EXPECT_EQ(HTTPGet(f.TokenURL()).Status, 405);
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const TvrxOAuth2TokenAnswer token = ReadToken(f.ExchangeCode(f.Code(verifier), verifier));
  EXPECT_EQ(f.Resource(token.AccessToken).Body, "hello /resource");
}

// The form of a POST that the OAuth 2 step reads before the request handling (any path)
// is held in memory like any body and charged to the server's budget as it arrives.
TEST(OAuth2AuthorizationServer, APostTheOAuth2StepReadsIsChargedToTheBodyBudget) {
  TAuthorizationServerFixture f(false, false);
  const int client = test::DialSmallWindow(f.HTTP->Port());
  ASSERT_GE(client, 0);
  test::SendAll(client, "POST /vrx/oauth2/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 900\r\n\r\n" +
                            std::string(800, 'x'));
  for (int i = 0; i < 600 && f.HTTP->Server->PostBytesHeld("127.0.0.1") < 800; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(f.HTTP->Server->PostBytesHeld("127.0.0.1"), 800);
  close(client);
  for (int i = 0; i < 600 && f.HTTP->Server->PostBytesHeld("127.0.0.1") > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(f.HTTP->Server->PostBytesHeld("127.0.0.1"), 0);
}

TEST(OAuth2AuthorizationServer, APlainBindingBesideTLSRefusesWhatOAuth2WouldCheck) {
  TAuthorizationServerFixture f(true);
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const TvrxOAuth2TokenAnswer token = ReadToken(f.ExchangeCode(f.Code(verifier), verifier));
  ASSERT_EQ(f.Resource(token.AccessToken).Status, 200);
  const std::string bearer = "Authorization: Bearer " + token.AccessToken;
  const std::vector<std::string> upgrade = {"Upgrade: websocket", "Connection: Upgrade",
                                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                            "Sec-WebSocket-Version: 13"};
  std::vector<std::string> upgradeWithToken = upgrade;
  upgradeWithToken.push_back(bearer);
  struct TCase {
    const char* Name;
    const char* Method;
    std::string Path;
    std::vector<std::string> Headers;
  };
  const TCase cases[] = {
      {"a resource", "GET", "/resource", {}},
      {"a resource with a valid token", "GET", "/resource", {bearer}},
      {"the authorize endpoint", "GET", "/vrx/oauth2/auth?" + vrxOAuth2EncodeFields(f.Authorize(f.ClientId, verifier)), {}},
      {"the token endpoint", "POST", "/vrx/oauth2/token", {TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret)}},
      {"a WebSocket upgrade", "GET", "/", upgrade},
      {"a WebSocket upgrade with a valid token", "GET", "/", upgradeWithToken},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestHTTP http;
    http.Request().ContentType = "application/x-www-form-urlencoded";
    const std::string body = "grant_type=client_credentials";
    const THTTPAnswer answer =
        http.Send(c.Method, f.HTTP->PlainURL(c.Path), std::string(c.Method) == "POST" ? &body : nullptr, c.Headers);
    EXPECT_EQ(answer.Status, 403);
    EXPECT_EQ(answer.Body.find("access_token"), std::string::npos) << answer.Body;
    EXPECT_EQ(answer.Body.find("hello"), std::string::npos) << answer.Body;
  }
  // The TLS binding goes on as before.
  EXPECT_EQ(f.Resource(token.AccessToken).Status, 200);
  EXPECT_EQ(HTTPGet(f.HTTP->URL("/resource")).Status, 401);
}

// The public client's token request (no secret, its client_id in the form).
THTTPAnswer PublicRefresh(TAuthorizationServerFixture& f, const std::string& aRefreshToken) {
  return HTTPPostForm(f.TokenURL(),
                      {{"grant_type", "refresh_token"}, {"refresh_token", aRefreshToken}, {"client_id", f.PublicId}});
}

TEST(OAuth2AuthorizationServer, APublicClientsRefreshTokenRotatesAndItsReuseRevokesTheGrant) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const THTTPAnswer signIn = f.SignIn(f.Authorize(f.PublicId, verifier));
  const TvrxOAuth2TokenAnswer first = ReadToken(
      HTTPPostForm(f.TokenURL(), {{"grant_type", "authorization_code"}, {"client_id", f.PublicId},
                                  {"code", test::QueryValue(signIn.Location, "code")}, {"redirect_uri", kRedirect},
                                  {"code_verifier", verifier}}));
  ASSERT_FALSE(first.RefreshToken.empty());
  const TvrxOAuth2TokenAnswer second = ReadToken(PublicRefresh(f, first.RefreshToken));
  EXPECT_EQ(second.RefreshToken.size(), 64u);
  EXPECT_NE(second.RefreshToken, first.RefreshToken);
  EXPECT_EQ(f.Resource(second.AccessToken).Status, 200);
  const TvrxOAuth2TokenAnswer third = ReadToken(PublicRefresh(f, second.RefreshToken));
  EXPECT_EQ(f.Resource(third.AccessToken).Status, 200);

  // The first token again: someone holds a copy; the grant goes, for both.
  const THTTPAnswer reused = PublicRefresh(f, first.RefreshToken);
  EXPECT_EQ(reused.Status, 400);
  EXPECT_EQ(ErrorOf(reused), "invalid_grant");
  EXPECT_EQ(f.Resource(third.AccessToken).Status, 401);
  EXPECT_EQ(ErrorOf(PublicRefresh(f, third.RefreshToken)), "invalid_grant");
  EXPECT_EQ(f.OAuth->Requests().Count(), 0);

  // A confidential client keeps its refresh token, which works again and again.
  const TvrxOAuth2TokenAnswer token = ReadToken(f.ExchangeCode(f.Code(verifier), verifier));
  for (int i = 0; i < 3; ++i) {
    const THTTPAnswer refreshed =
        HTTPPostForm(f.TokenURL(), {{"grant_type", "refresh_token"}, {"refresh_token", token.RefreshToken}},
                     {TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret)});
    ASSERT_EQ(refreshed.Status, 200) << refreshed.Body;
    EXPECT_TRUE(ReadToken(refreshed).RefreshToken.empty());
  }
}

TEST(OAuth2AuthorizationServer, RefreshTokensExpireFromTheCodeExchangeAndTheirGrantsArePurged) {
  TAuthorizationServerFixture f;
  const std::string basic = TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret);
  auto refresh = [&](const std::string& aToken) {
    return HTTPPostForm(f.TokenURL(), {{"grant_type", "refresh_token"}, {"refresh_token", aToken}}, {basic});
  };
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const TvrxOAuth2TokenAnswer token = ReadToken(f.ExchangeCode(f.Code(verifier), verifier));
  const TvrxOAuth2TokenAnswer kept = ReadToken(f.ExchangeCode(f.Code(verifier), verifier));
  // Refreshes on the way do not restart the 14 days.
  f.OAuth->Advance(7 * 86400);
  EXPECT_EQ(refresh(token.RefreshToken).Status, 200);
  f.OAuth->Advance(7 * 86400 - 10);
  EXPECT_EQ(refresh(token.RefreshToken).Status, 200);
  f.OAuth->Advance(11);
  const THTTPAnswer expired = refresh(token.RefreshToken);
  EXPECT_EQ(expired.Status, 400);
  EXPECT_EQ(ErrorOf(expired), "invalid_grant");
  // Nobody asks for the other grant any more: a check purges it.
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(TvrxWSConnectionPtr(), std::string("unknown")));
  EXPECT_EQ(f.OAuth->Requests().Count(), 0);
  EXPECT_EQ(ErrorOf(refresh(kept.RefreshToken)), "invalid_grant");

  // A shorter lifetime from the options.
  f.OAuth->OAuth2Options().RefreshTokenLifetime = 60;
  const TvrxOAuth2TokenAnswer brief = ReadToken(f.ExchangeCode(f.Code(verifier), verifier));
  f.OAuth->Advance(61);
  EXPECT_EQ(ErrorOf(refresh(brief.RefreshToken)), "invalid_grant");
}

TEST(OAuth2AuthorizationServer, ExpiredGrantsArePurgedAtMostOnceASecond) {
  TAuthorizationServerFixture f;
  const TvrxWSConnectionPtr none;
  EXPECT_TRUE(f.OAuth->AddToken("app", "short", vrxNowUTC() + 2 / 86400.0, ""));
  EXPECT_TRUE(f.OAuth->AddToken("app", "long", vrxNowUTC() + 3600 / 86400.0, ""));
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, std::string("short")));
  f.OAuth->Advance(2.5);
  // Expired for the check at once; its record waits for the next pass.
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(none, std::string("short")));
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, std::string("long")));
  const int afterPass = f.OAuth->Requests().Count();
  EXPECT_TRUE(f.OAuth->AddToken("app", "brief", vrxNowUTC() + 2.7 / 86400.0, ""));
  f.OAuth->Advance(0.5);
  EXPECT_FALSE(f.OAuth->IsOAuth2TokenValid(none, std::string("brief")));
  EXPECT_EQ(f.OAuth->Requests().Count(), afterPass + 1) << "no pass within a second of the last";
  f.OAuth->Advance(1);
  EXPECT_TRUE(f.OAuth->IsOAuth2TokenValid(none, std::string("long")));
  EXPECT_EQ(f.OAuth->Requests().Count(), 1);
}

TEST(OAuth2AuthorizationServer, RequestValuesAreLimitedTo2KiB) {
  TAuthorizationServerFixture f;
  const std::string verifier = vrxOAuth2NewCodeVerifier();
  const std::string most(2048, 's'), tooLong(2049, 's');
  auto with = [&](const char* aName, const std::string& aValue) {
    TvrxOAuth2Fields query = f.Authorize(f.ClientId, verifier);
    for (auto& [name, value] : query)
      if (name == aName) value = aValue;
    return HTTPGet(f.AuthorizeURL(query));
  };
  EXPECT_EQ(with("state", most).Status, 200);
  // Known client and redirect URI: the error goes back there, without the long state.
  for (const char* name : {"state", "scope", "code_challenge"}) {
    SCOPED_TRACE(name);
    const THTTPAnswer answer = with(name, name == std::string("scope") ? std::string(2049, 'r') : tooLong);
    EXPECT_EQ(answer.Status, 302);
    EXPECT_EQ(test::QueryValue(answer.Location, "error"), "invalid_request");
    EXPECT_EQ(answer.Location.find(tooLong), std::string::npos);
  }
  EXPECT_EQ(test::QueryValue(with("scope", std::string(2049, 'r')).Location, "state"), "st-1");
  EXPECT_EQ(with("client_id", tooLong).Status, 404);
  EXPECT_EQ(with("redirect_uri", kRedirect + std::string(2049, 'x')).Status, 400);
  EXPECT_EQ(f.OAuth->Requests().PendingCount(), 1u);

  const THTTPAnswer signIn = f.PostSignIn(std::string(64, 'a'), std::string(2049, 'u'));
  EXPECT_EQ(signIn.Status, 400);
  const THTTPAnswer credentials = HTTPPostForm(
      f.TokenURL(), {{"grant_type", "client_credentials"}, {"scope", std::string(2049, 'r')}},
      {TAuthorizationServerFixture::BasicCredentials(f.ClientId, f.ClientSecret)});
  EXPECT_EQ(credentials.Status, 400);
  EXPECT_EQ(ErrorOf(credentials), "invalid_request");
}

}  // namespace
}  // namespace o_auth2_authorization_server_test
}  // namespace vrx
