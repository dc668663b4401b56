// The OAuth servers' registries and records: applications and providers, the request
// routing of providers, provider clients, identifiers and expiries of tokens, the
// provider server's answers, and the options.
#include <gtest/gtest.h>

#include "auth/oauth/vrxHTTP_OAuth2_Server_Provider.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Records.h"
#include "auth/oauth/vrxHTTP_OAuth_Server.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace vrx {
namespace o_auth_server_registry_test {
namespace {

// True only when the text has exactly aLength characters and each is a lowercase hex digit; an
// uppercase digit fails, which is why the checks on RegisterApp's output lower its case first.
bool IsHex(const std::string& aText, size_t aLength) {
  return aText.size() == aLength && std::regex_match(aText, std::regex("[0-9a-f]+"));
}

// An application name is registered once; lookups by client id are case-sensitive and return the
// most recently added application that still holds that id.
TEST(OAuthServerRegistry, ApplicationsAreRegisteredOnceAndFoundByTheirLastClientId) {
  auto server = TComponent::Create<TvrxHTTPComponentServer_OAuth>();
  std::string id, secret;
  // RegisterApp hands back the new client id and secret through its out-parameters; each must be
  // 32 hex digits, and the two must differ.
  ASSERT_TRUE(server->RegisterApp("app", "https://a/cb", id, secret));
  EXPECT_TRUE(IsHex(LowerCase(id), 32) && IsHex(LowerCase(secret), 32));
  EXPECT_NE(id, secret);
  // The "unset" values show that a refused second registration under the same name leaves both
  // out-parameters untouched.
  std::string id2 = "unset", secret2 = "unset";
  EXPECT_FALSE(server->RegisterApp("app", "https://b/cb", id2, secret2));
  EXPECT_EQ(id2 + secret2, "unsetunset");
  const TvrxHTTPOAuthAppPtr app = server->GetApp("app");
  ASSERT_TRUE(app);
  // A registered application starts with a 3600-second token lifetime and refresh tokens on; it is
  // not public because a secret was issued.
  EXPECT_EQ(app->ExpiresIn, 3600);
  EXPECT_TRUE(app->RefreshToken);
  EXPECT_EQ(app->RedirectURI, "https://a/cb");
  EXPECT_FALSE(app->IsPublic());

  // Two applications share the client id "shared", and the second has an empty secret, so the
  // lookup returns the second and reports it as public.
  server->Apps().AddApp("first", "r", "shared", "s1", 60, false);
  server->Apps().AddApp("second", "r", "shared", "", 60, false);
  EXPECT_EQ(server->GetAppByClientId("shared")->AppName(), "second");
  EXPECT_TRUE(server->GetAppByClientId("shared")->IsPublic());
  EXPECT_FALSE(server->GetAppByClientId("SHARED"));
  // Unregistering works once; after that the shared id falls back to the first application still
  // registered.
  EXPECT_TRUE(server->UnRegisterApp("second"));
  EXPECT_FALSE(server->UnRegisterApp("second"));
  EXPECT_EQ(server->GetAppByClientId("shared")->AppName(), "first");
}

// Login and callback requests are matched only on the path of a GET request line; the query
// decides only between providers registered under the same path.
TEST(OAuthServerRegistry, ProvidersAreFoundByTheExactPathOfAGETRequestLineAndTheirQuery) {
  auto server = TComponent::Create<TvrxHTTPComponentServer_OAuth>();
  ASSERT_TRUE(server->RegisterProvider("a", "id", "s", "https://p/auth", "https://p/token", "x", "/login",
                                       "https://me:8443/cb/a"));
  ASSERT_TRUE(server->RegisterProvider("b", "id", "s", "https://p/auth", "https://p/token", "x", "/login/b",
                                       "https://me:8443/cb/b?site=1"));
  // Two providers on one login path and one callback path, told apart by the query.
  ASSERT_TRUE(server->RegisterProvider("c", "id", "s", "https://p/auth", "https://p/token", "x", "/signin?idp=c",
                                       "https://me:8443/cb/shared?idp=c"));
  ASSERT_TRUE(server->RegisterProvider("d", "id", "s", "https://p/auth", "https://p/token", "x", "/signin?idp=d",
                                       "https://me:8443/cb/shared?idp=d"));
  // A name already registered is refused, even when its paths are new.
  EXPECT_FALSE(server->RegisterProvider("a", "", "", "", "", "", "/other", ""));
  // A sign-in of d under way: its callback finds d by its state, whatever the query.
  server->Providers().GetProvider("d")->GetClient("state-of-d", true);
  struct TCase {
    TvrxHeaderLines Headers;
    const char* Login;
    const char* Callback;
  };
  // Each row gives a request's header lines and the provider expected from the login lookup and
  // from the callback lookup, empty for none. A trailing slash, a POST or a Referer never matches;
  // extra query parameters may come before or after the registered one; a callback for b needs its
  // site=1.
  const TCase cases[] = {
      {{"GET /login HTTP/1.1"}, "a", ""},
      // One URL a prefix of another: each request finds its own provider.
      {{"GET /login/b HTTP/1.1"}, "b", ""},
      {{"GET /login?next=/x HTTP/1.1"}, "a", ""},
      {{"GET /login/ HTTP/1.1"}, "", ""},
      {{"POST /login HTTP/1.1"}, "", ""},
      {{"GET /index.html HTTP/1.1", "Referer: https://me/login"}, "", ""},
      {{"GET /cb/a?code=1&state=2 HTTP/1.1"}, "", "a"},
      {{"GET /cb/b?site=1&code=1&state=2 HTTP/1.1"}, "", "b"},
      {{"GET /cb/b HTTP/1.1"}, "", ""},
      {{"GET /cb/b?site=2 HTTP/1.1"}, "", ""},
      {{"GET /signin?idp=d HTTP/1.1"}, "d", ""},
      {{"GET /signin?next=%2F&idp=c HTTP/1.1"}, "c", ""},
      {{"GET /signin HTTP/1.1"}, "", ""},
      {{"GET /signin?idp=e HTTP/1.1"}, "", ""},
      {{"GET /cb/shared?idp=d&code=1&state=2 HTTP/1.1"}, "", "d"},
      {{"GET /cb/shared?code=1&state=state-of-d HTTP/1.1"}, "", "d"},
      {{"GET /cb/shared?idp=c&code=1&state=state-of-d HTTP/1.1"}, "", "d"},
      {{"GET /cb/shared?code=1&state=2 HTTP/1.1"}, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Headers[0]);
    // Every row goes through both lookups, so a login path must not be taken for a callback and
    // the other way round.
    const TvrxHTTPOAuthProviderPtr login = server->GetProviderByLoginRequest(c.Headers);
    const TvrxHTTPOAuthProviderPtr callback = server->GetProviderByCallbackRequest(c.Headers);
    EXPECT_EQ(login ? login->ProviderName() : "", c.Login);
    EXPECT_EQ(callback ? callback->ProviderName() : "", c.Callback);
  }
  EXPECT_EQ(server->Providers().GetProvider("a")->CallbackQuery(), "/cb/a");
  EXPECT_EQ(server->Providers().GetProvider("b")->CallbackQuery(), "/cb/b?site=1");
  server->ClearProviders();
  EXPECT_EQ(server->Providers().Count(), 0);
}

TEST(OAuthServerRegistry, AProviderMakesOneConfiguredClientPerSignIn) {
  TvrxHTTPOAuthProvider provider;
  provider.ClientId = "cid";
  provider.ClientSecret = "cs";
  provider.AuthorizeURL = "https://p/auth";
  provider.TokenURL = "https://p/token";
  // Carriage returns and line feeds act as scope separators; the unencoded scope below is "openid
  // profile", with the empty piece at the end dropped.
  provider.Scope = "openid\r\nprofile\n";
  provider.CallbackURL = "https://me/cb";
  // With false an unknown state yields no client; with true the client is made once and handed
  // back again for the same state, so the count stays at 1.
  EXPECT_FALSE(provider.GetClient("s1", false));
  const TvrxHTTPOAuthProviderClientPtr made = provider.GetClient("s1", true);
  ASSERT_TRUE(made);
  EXPECT_EQ(provider.GetClient("s1", true), made);
  EXPECT_EQ(provider.Clients().Count(), 1);
  TvrxHTTPComponentClient_OAuth2& client = made->Client();
  EXPECT_EQ(client.OAuth2Options().ClientId, "cid");
  EXPECT_EQ(client.OAuth2Options().ClientSecret, "cs");
  EXPECT_EQ(client.AuthorizationServerOptions().TokenURL, "https://p/token");
  EXPECT_EQ(client.AuthorizationServerOptions().GetScopeUnEncoded(), "openid profile");
  EXPECT_EQ(client.LocalServerOptions().GetURL(), "https://me/cb");
  // BeginAuthorization builds the authorize URL from the provider's settings, with the redirect
  // URI percent-encoded and the given state followed by a code challenge, and leaves the local
  // listener off.
  const std::string url = client.BeginAuthorization("the-state");
  EXPECT_EQ(url.rfind("https://p/auth?response_type=code&client_id=cid&redirect_uri=https%3A%2F%2Fme%2Fcb", 0), 0u)
      << url;
  EXPECT_NE(url.find("&state=the-state&code_challenge="), std::string::npos) << url;
  EXPECT_FALSE(client.LocalServerActive());
  // A sign-in's client is deleted once; a second delete finds nothing.
  EXPECT_TRUE(provider.DeleteProviderClient("s1"));
  EXPECT_FALSE(provider.DeleteProviderClient("s1"));
}

TEST(OAuthServerRegistry, SignInsUnderWayAreCappedPerSourceAndInAllAndNeverDropped) {
  TvrxHTTPOAuthProvider provider;
  const size_t perSource = TvrxHTTPOAuthProviderClients::kMaxSignInsPerSource;
  // One source fills its share of sign-ins; the next one from that source is refused while the
  // earlier ones stay and other sources are still accepted.
  for (size_t i = 0; i < perSource; ++i) ASSERT_TRUE(provider.GetClient("a" + std::to_string(i), true, "10.0.0.1"));
  EXPECT_FALSE(provider.GetClient("a-more", true, "10.0.0.1"));
  EXPECT_TRUE(provider.GetClient("a0", false)) << "the first stays";
  EXPECT_TRUE(provider.GetClient("b0", true, "10.0.0.2"));
  // Deleting one sign-in frees exactly one place in its source's share, which the refused state
  // then takes.
  EXPECT_TRUE(provider.DeleteProviderClient("a0"));
  EXPECT_EQ(provider.Clients().SourceCount("10.0.0.1"), perSource - 1);
  EXPECT_TRUE(provider.GetClient("a-more", true, "10.0.0.1"));

  // The table is filled to its overall cap; the source name changes every 100 sign-ins, s0 for i
  // below 100, s1 up to 199 and so on.
  const int cap = TvrxHTTPOAuthProviderClients::kMaxSignIns;
  for (int i = provider.Clients().Count(); i < cap; ++i)
    ASSERT_TRUE(provider.GetClient("s" + std::to_string(i), true, "s" + std::to_string(i / 100)));
  EXPECT_EQ(provider.Clients().Count(), cap);
  // A full table refuses the newcomer and keeps every sign-in it already holds, from any source.
  EXPECT_FALSE(provider.GetClient("late", true, "192.0.2.9")) << "the table is full";
  EXPECT_EQ(provider.Clients().Count(), cap);
  EXPECT_TRUE(provider.GetClient("a1", false));
  EXPECT_TRUE(provider.GetClient("b0", false));
}

TEST(OAuth2ServerRecords, IdentifiersAreRandomAndChangeOnlyWithANewToken) {
  // Long identifiers are 64 hex digits and short ones 32; a request's ID is a long one.
  EXPECT_TRUE(IsHex(vrxOAuth2LongIdentifier(), 64));
  EXPECT_TRUE(IsHex(vrxOAuth2ShortIdentifier(), 32));
  TvrxHTTPOAuth2Request request;
  EXPECT_TRUE(IsHex(request.ID, 64));
  // A request has no code until AuthorizationCode is asked for; from then on the same code is
  // returned each time.
  EXPECT_EQ(request.AuthorizationCodeIfAny(), "");
  const std::string code = request.AuthorizationCode();
  EXPECT_TRUE(IsHex(code, 32));
  EXPECT_EQ(request.AuthorizationCode(), code);
  // Making a token needs an application assigned to the request; a refresh without one is expected
  // to fail with the message below.
  EXPECT_THROW(request.NewToken(vrxNowUTC()), Exception);
  try {
    request.RefreshToken(vrxNowUTC());
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Application is not Assigned.");
  }
  request.App = std::make_shared<TvrxHTTPOAuthApp>();
  request.App->ExpiresIn = 120;
  // TDateTime counts days, so 60 / 86400.0 is 60 seconds; ExpiresIn answers in seconds from the
  // application's lifetime of 120.
  const TDateTime now = vrxNowUTC();
  request.NewToken(now);
  const std::string access = request.Token().AccessToken(), refresh = request.Token().RefreshToken();
  EXPECT_EQ(request.Token().ExpiresIn(now), 120);
  EXPECT_EQ(request.Token().AccessToken(), access);
  // A refresh 60 seconds on replaces the access token, keeps the refresh token and restarts the
  // lifetime, so 120 seconds are left at that moment.
  request.RefreshToken(now + 60 / 86400.0);
  EXPECT_NE(request.Token().AccessToken(), access);
  EXPECT_EQ(request.Token().RefreshToken(), refresh);
  EXPECT_EQ(request.Token().ExpiresIn(now + 60 / 86400.0), 120);
  // A new token also replaces the refresh token; at 120 and at 121 seconds after it the token
  // reads as expired, -1 rather than 0.
  request.NewToken(now);
  EXPECT_NE(request.Token().RefreshToken(), refresh);
  EXPECT_EQ(request.Token().ExpiresIn(now + 121 / 86400.0), -1);
  EXPECT_EQ(request.Token().ExpiresIn(now + 120 / 86400.0), -1);
}

// A response text is chosen in this order: a redirect, then an error code, then content, else
// nothing at all; custom headers follow the fixed ones.
TEST(OAuth2ServerRecords, AProviderAnswerIsARedirectAnErrorAContentOrNothing) {
  struct TCase {
    const char* Name;
    std::string RedirectURL;
    int32_t ErrorCode;
    std::string Content;
    std::string Starts;
  };
  const TCase cases[] = {
      {"redirect first", "/login", 403, "x", "HTTP/1.1 302 Moved Temporarily\r\nConnection: close\r\nLocation: /login\r\nX-A: 1\r\n"},
      {"then the error", "", 403, "<b>no</b>", "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"},
      {"then the content", "", 0, "<p>hi</p>", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nX-A: 1\r\n"},
      {"nothing", "", 0, "", ""},
      {"a redirect that would split the head", "/a\r\nSet-Cookie: x=1", 0, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxHTTPOAuth2ProviderResponse response;
    response.RedirectURL = c.RedirectURL;
    response.ErrorCode = c.ErrorCode;
    response.Content = c.Content;
    // The second custom header carries a line break and a cookie, so it is dropped whole: "admin"
    // must never appear in the text.
    response.CustomHeaders() = {"X-A: 1", "X-B: 2\r\nSet-Cookie: admin=1"};
    const std::string text = response.ResponseText();
    // Only the start of the text is compared; the error case serves its content as plain text, and
    // a redirect URL with a line break yields no text.
    EXPECT_EQ(text.substr(0, c.Starts.size()), c.Starts);
    EXPECT_EQ(text.find("admin"), std::string::npos);
    // With no connection attached nothing is written and DoResponse reports false.
    EXPECT_FALSE(response.DoResponse()) << "no connection, nothing written";
  }
}

TEST(OAuth2ServerRecords, OptionsHaveTheirDefaultsAndAreCopiedWhole) {
  TvrxHTTPOAuth2Server_Options server;
  // The authorization and token endpoints default to the paths below and are both enabled.
  EXPECT_EQ(server.Authorization.URL, "/vrx/oauth2/auth");
  EXPECT_EQ(server.Token.URL, "/vrx/oauth2/token");
  EXPECT_TRUE(server.Authorization.Enabled && server.Token.Enabled);
  TvrxHTTPOAuth2ServerProvider_Options provider;
  const TvrxHTTPOAuth2ServerCookies_Options& c = provider.Cookies;
  // The token cookie defaults to HttpOnly and Secure, with no domain and a max age of 0.
  EXPECT_EQ(c.CookieName, "vrxOAuth2Token");
  EXPECT_TRUE(c.Enabled && c.HttpOnly && c.Secure);
  EXPECT_EQ(c.MaxAge, 0);
  EXPECT_TRUE(c.Domain.empty());
  // Not the empty SameSite a browser may read as "None": a cross-site request never
  // carries the token cookie.
  EXPECT_EQ(c.SameSite, "Lax");

  // Assign copies the nested option groups too, down to the HTTP client's TLS root certificate
  // file.
  server.Token.URL = "/t";
  server.Authorization.Enabled = false;
  TvrxHTTPOAuth2Server_Options copy;
  copy.Assign(server);
  EXPECT_EQ(copy.Token.URL, "/t");
  EXPECT_FALSE(copy.Authorization.Enabled);
  provider.Cookies.SameSite = "Strict";
  provider.HTTPClientOptions.TLSOptions.RootCertFile = "ca.pem";
  TvrxHTTPOAuth2ServerProvider_Options providerCopy;
  providerCopy.Assign(provider);
  EXPECT_EQ(providerCopy.Cookies.SameSite, "Strict");
  EXPECT_EQ(providerCopy.HTTPClientOptions.TLSOptions.RootCertFile, "ca.pem");
}

TEST(OAuth2ServerRecords, TrafficLogsHideTheCookiesThatCarrySignIns) {
  auto provider = TComponent::Create<TvrxHTTPComponentServer_OAuth2_Provider>();
  // The whole value of a Cookie or Set-Cookie header is masked, including cookies such as theme
  // that carry no sign-in.
  EXPECT_EQ(vrxRedactLogSecrets("GET /private HTTP/1.1\r\nCookie: vrxOAuth2Token=abc; theme=dark\r\n\r\n"),
            "GET /private HTTP/1.1\r\nCookie: ***\r\n\r\n");
  EXPECT_EQ(vrxRedactLogSecrets("HTTP/1.1 302 Found\r\nSet-Cookie: vrxOAuth2State-0123=abc; Path=/\r\n"),
            "HTTP/1.1 302 Found\r\nSet-Cookie: ***\r\n");
  // The request id of a sign-in page, in the page and in its form, like its password.
  auto server = TComponent::Create<TvrxHTTPComponentServer_OAuth2>();
  // In a sign-in form the id and the password are masked and the other fields kept; in the page,
  // the hidden id field's value is masked as well.
  EXPECT_EQ(vrxRedactLogSecrets("POST /vrx/oauth2/auth HTTP/1.1\r\n\r\nid=abc&request_type=sign-in&username=al"),
            "POST /vrx/oauth2/auth HTTP/1.1\r\n\r\nid=***&request_type=sign-in&username=al");
  EXPECT_EQ(vrxRedactLogSecrets("request_type=sign-in&id=abc&username=al&password=pw"),
            "request_type=sign-in&id=***&username=al&password=***");
  EXPECT_EQ(vrxRedactLogSecrets("<input type=\"hidden\" name=\"id\" value=\"abc\">"),
            "<input type=\"hidden\" name=\"id\" value=\"***\">");
  // An id in the query of some other request line is left as it is.
  EXPECT_EQ(vrxRedactLogSecrets("GET /orders?id=7 HTTP/1.1"), "GET /orders?id=7 HTTP/1.1");
}

// A browser's sign-in post as the server's log reads it, cut into two reads at every
// byte of the field names and values, and one byte a read: the sign-in id and the
// password never reach the file, wherever the body starts.
TEST(OAuth2ServerRecords, TheServersLogHidesASignInWhereverItsReadsAreCut) {
  auto server = TComponent::Create<TvrxHTTPComponentServer_OAuth2>();
  // The id and password are the secrets that the log file must never contain, even in part.
  const std::string id = "5f7e49736096fdc71ae369c5475fa134", password = "Tr0ub4dor-and-3";
  const std::string body = "id=" + id + "&request_type=sign-in&username=alice&password=" + password;
  // A 4096-byte cookie header puts the body far from the start, and Content-Length gives its exact
  // size.
  const std::string request = "POST /vrx/oauth2/auth HTTP/1.1\r\nHost: h\r\nCookie: theme=" + std::string(4096, 'd') +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  // The process id in the name keeps test processes run side by side from sharing one log file.
  const std::string name = testing::TempDir() + "signinlog_" + std::to_string(::getpid()) + ".log";
  // Feeds the request through a log-file server's connection, split at the given absolute offsets,
  // and returns what the file holds; the file is removed before and after.
  auto logOf = [&](const std::vector<size_t>& aCuts) {
    std::remove(name.c_str());
    {
      TvrxIdLogFileServer log;
      log.FileName = name;
      log.SetActive(true);
      TIdConnectionInterceptPtr connection = log.Accept();
      size_t at = 0;
      for (size_t cut : aCuts) {
        // Each read runs from the previous cut to this one; whatever follows the last cut goes in
        // one final read.
        std::string read = request.substr(at, cut - at);
        connection->Receive(read);
        at = cut;
      }
      std::string rest = request.substr(at);
      connection->Receive(rest);
      connection->Disconnect();
      log.SetActive(false);
    }
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(name.c_str());
    return text.str();
  };
  std::vector<std::vector<size_t>> runs;
  // One run per single cut, from the start of the blank line that ends the head to the last byte;
  // the final run reads one byte at a time.
  for (size_t cut = request.find("\r\n\r\n"); cut < request.size(); ++cut) runs.push_back({cut});
  runs.emplace_back();
  for (size_t cut = 1; cut < request.size(); ++cut) runs.back().push_back(cut);
  for (const std::vector<size_t>& cuts : runs) {
    const std::string text = logOf(cuts);
    // The plain fields must reach the file whole, so an empty or truncated log cannot pass; the
    // last 300 characters are printed on failure.
    ASSERT_NE(text.find("request_type=sign-in&username=alice"), std::string::npos) << text.substr(text.size() - 300);
    // Every 8-character window of each secret is looked for, so no run of 8 or more of its
    // characters may leak; the 32-character id has 25 such windows.
    for (const std::string& secret : {id, password})
      for (size_t i = 0; i + 8 <= secret.size(); ++i)
        ASSERT_EQ(text.find(secret.substr(i, 8)), std::string::npos)
            << (cuts.size() == 1 ? "cut at " + std::to_string(cuts[0]) : "1-byte reads") << "\n"
            << text.substr(text.size() - 300);
  }
}

TEST(OAuth2ServerRecords, RequestsAreFoundByTheirSecretsAndPendingOnesAreCapped) {
  TvrxHTTPOAuth2Requests requests;
  auto app = std::make_shared<TvrxHTTPOAuthApp>();
  auto make = [&](const std::string& aClientId) {
    auto request = std::make_shared<TvrxHTTPOAuth2Request>();
    request->App = app;
    request->Client_Id = aClientId;
    return request;
  };
  // Codes and tokens are found once entered, and no longer after they change or go.
  const TvrxHTTPOAuth2RequestPtr granted = make("a");
  // Adding a request does not index its code; it is found only after UpdateKeys, and only by an
  // exact match.
  requests.AddItem(granted);
  const std::string code = granted->AuthorizationCode();
  EXPECT_FALSE(requests.GetRequestByAuthorizationCode(code)) << "not entered yet";
  requests.UpdateKeys(granted);
  EXPECT_EQ(requests.GetRequestByAuthorizationCode(code), granted);
  EXPECT_FALSE(requests.GetRequestByAuthorizationCode(code.substr(0, 31) + "x"));
  granted->CurrentState = oat2AccessToken;
  granted->NewToken(vrxNowUTC());
  const std::string access = granted->Token().AccessToken(), refresh = granted->Token().RefreshToken();
  // UpdateKeys indexes the access and the refresh token apart, so a refresh token is not accepted
  // as an access token.
  requests.UpdateKeys(granted);
  EXPECT_EQ(requests.GetRequestByAccessToken(access), granted);
  EXPECT_EQ(requests.GetRequestByRefreshToken(refresh), granted);
  EXPECT_FALSE(requests.GetRequestByAccessToken(refresh));
  granted->NewToken(vrxNowUTC());
  granted->Token().AccessToken();
  const std::string rotated = granted->Token().RefreshToken();
  // Given the old refresh token, UpdateKeys drops the old access token, moves the old refresh
  // token to the retired index and indexes the new one.
  requests.UpdateKeys(granted, refresh);
  EXPECT_FALSE(requests.GetRequestByAccessToken(access));
  EXPECT_FALSE(requests.GetRequestByRefreshToken(refresh));
  EXPECT_EQ(requests.GetRequestByRetiredRefreshToken(refresh), granted);
  EXPECT_EQ(requests.GetRequestByRefreshToken(rotated), granted);
  // Nothing was added through AddPending, so no request is pending.
  EXPECT_EQ(requests.PendingCount(), 0u);
  // Deleting a request removes every key it held, retired refresh token and code included.
  requests.DeleteItem(granted->ID);
  EXPECT_FALSE(requests.GetRequestByRefreshToken(rotated));
  EXPECT_FALSE(requests.GetRequestByRetiredRefreshToken(refresh));
  EXPECT_FALSE(requests.GetRequestByAuthorizationCode(code));

  // Pending requests: 100 per source, 1000 per client and 10000 overall; a full table
  // refuses the newcomer and keeps every request it holds.
  std::vector<std::string> held;
  // One source fills its share of pending requests; the next from it is refused while another
  // source's request is taken.
  for (size_t i = 0; i < TvrxHTTPOAuth2Requests::kMaxPendingPerSource; ++i) {
    const TvrxHTTPOAuth2RequestPtr request = make("flood");
    held.push_back(request->ID);
    EXPECT_TRUE(requests.AddPending(request, "v6:20010db800010002"));
  }
  EXPECT_FALSE(requests.AddPending(make("flood"), "v6:20010db800010002")) << "the source's share is full";
  EXPECT_TRUE(requests.AddPending(make("other"), "192.0.2.1")) << "another source's is not";
  for (size_t i = 1; i < TvrxHTTPOAuth2Requests::kMaxPendingPerClient / TvrxHTTPOAuth2Requests::kMaxPendingPerSource;
       ++i) {
    for (size_t n = 0; n < TvrxHTTPOAuth2Requests::kMaxPendingPerSource; ++n)
      ASSERT_TRUE(requests.AddPending(make("flood"), "10.0.0." + std::to_string(i)));
  }
  EXPECT_EQ(requests.PendingCount("flood"), TvrxHTTPOAuth2Requests::kMaxPendingPerClient);
  EXPECT_FALSE(requests.AddPending(make("flood"), "10.1.0.1")) << "the client's share is full";
  // Refusals drop nothing: every request of the first source is still held.
  for (const std::string& id : held) EXPECT_TRUE(requests.GetRequest(id));
  // A code issued keeps its place until the request goes.
  const TvrxHTTPOAuth2RequestPtr coded = requests.GetRequest(held.front());
  // Issuing a code keeps the request counted in its source's share; only deleting a request frees
  // a place.
  coded->CurrentState = oat2AuthorizationCode;
  const std::string issued = coded->AuthorizationCode();
  requests.UpdateKeys(coded);
  EXPECT_EQ(requests.PendingCountOfSource("v6:20010db800010002"), TvrxHTTPOAuth2Requests::kMaxPendingPerSource);
  requests.DeleteItem(held.back());
  EXPECT_EQ(requests.PendingCountOfSource("v6:20010db800010002"), TvrxHTTPOAuth2Requests::kMaxPendingPerSource - 1);
  EXPECT_TRUE(requests.AddPending(make("other"), "v6:20010db800010002"));
  // Twenty clients over sources that change every 100 requests fill the table to its overall cap.
  for (size_t i = 0; requests.PendingCount() < TvrxHTTPOAuth2Requests::kMaxPending; ++i)
    ASSERT_TRUE(requests.AddPending(make("c" + std::to_string(i % 20)), "s" + std::to_string(i / 100)));
  EXPECT_FALSE(requests.AddPending(make("c1"), "fresh")) << "the table is full";
  EXPECT_EQ(requests.GetRequestByAuthorizationCode(issued), coded);
  // Granted authorizations do not count.
  const TvrxHTTPOAuth2RequestPtr tokened = make("c1");
  tokened->CurrentState = oat2AccessToken;
  requests.AddItem(tokened);
  EXPECT_EQ(requests.PendingCount(), TvrxHTTPOAuth2Requests::kMaxPending);
  EXPECT_TRUE(requests.GetRequest(tokened->ID));
}

// Client-credentials grants of one client: the expired ones make room, oldest first;
// live ones are never dropped.
TEST(OAuth2ServerRecords, ClientGrantsAreCappedPerClient) {
  // kSecond is one second in days; now is a fixed day count, so the expiries do not depend on the
  // clock.
  constexpr double kSecond = 1 / 86400.0;
  const TDateTime now = 46000.0;
  auto app = std::make_shared<TvrxHTTPOAuthApp>();
  app->ClientId = "svc";
  TvrxHTTPOAuth2Requests requests;
  // The cap is lowered to 4 so that a few grants fill it.
  requests.MaxClientGrantsPerClient = 4;
  auto grant = [&](int32_t aLifetime) {
    app->ExpiresIn = aLifetime;
    auto request = std::make_shared<TvrxHTTPOAuth2Request>();
    request->App = app;
    request->Client_Id = "svc";
    request->CurrentState = oat2AccessToken;
    request->NewToken(now);
    return request;
  };
  // Lifetimes of 10, 3600, 20 and 3600 seconds: at 5 seconds none has expired and a fifth grant is
  // refused; at 15 seconds only the first has, so it alone makes room.
  std::vector<TvrxHTTPOAuth2RequestPtr> grants = {grant(10), grant(3600), grant(20), grant(3600)};
  for (const auto& g : grants) EXPECT_TRUE(requests.AddClientGrant(g, now));
  EXPECT_FALSE(requests.AddClientGrant(grant(3600), now + 5 * kSecond)) << "none has expired";
  EXPECT_EQ(requests.Count(), 4);
  const TvrxHTTPOAuth2RequestPtr fifth = grant(3600);
  EXPECT_TRUE(requests.AddClientGrant(fifth, now + 15 * kSecond));
  EXPECT_FALSE(requests.GetRequest(grants[0]->ID)) << "the expired one made room";
  for (size_t i = 1; i < grants.size(); ++i) EXPECT_TRUE(requests.GetRequest(grants[i]->ID));
  EXPECT_EQ(requests.ClientGrantCount("svc"), 4u);
  // Another client has a cap of its own.
  const TvrxHTTPOAuth2RequestPtr other = grant(3600);
  other->Client_Id = "other";
  EXPECT_TRUE(requests.AddClientGrant(other, now + 15 * kSecond));
  // Deleting a grant lowers its client's count, from 4 to 3.
  requests.DeleteItem(fifth->ID);
  EXPECT_EQ(requests.ClientGrantCount("svc"), 3u);
}

TEST(OAuth2ServerRecords, RefreshTokensLiveFourteenDaysUnlessTheOptionsSayOtherwise) {
  TvrxHTTPOAuth2Server_Options options;
  // The default is 14 days in seconds, 1209600, and Assign copies a changed value.
  EXPECT_EQ(options.RefreshTokenLifetime, 14 * 86400);
  options.RefreshTokenLifetime = 60;
  TvrxHTTPOAuth2Server_Options copy;
  copy.Assign(options);
  EXPECT_EQ(copy.RefreshTokenLifetime, 60);
}

}  // namespace
}  // namespace o_auth_server_registry_test
}  // namespace vrx
