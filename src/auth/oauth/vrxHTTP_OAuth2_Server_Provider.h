// The OAuth 2 provider server: users of the library's HTTP server sign in
// through external OAuth 2 identity providers registered with it, get a token of this
// server by cookie (or use it as a bearer token), reach the private endpoints with it,
// and the application calls the provider's API on their behalf.
//
// Sign-in (the HTTP server's OAuth step hands every HTTP/1 request to DoProcessHTTP):
//   GET <provider URL>        a provider client is made for a new random state, and
//                             the browser is sent to the provider's authorization
//                             endpoint with that state and a PKCE challenge; the
//                             state is bound to this browser by a pre-authentication
//                             cookie of its own (one per sign-in, named after the
//                             state; HttpOnly, Secure over TLS, SameSite=Lax, Path=/,
//                             Max-Age 10 minutes); at most 100 sign-ins under
//                             way per source address (an IPv6 client by its /64)
//                             and 10000 in all: beyond, the login is answered 503
//                             and no sign-in under way is dropped
//   GET <callback path>?...   the callback: a state this server does not hold is left
//                             to the server (not handled); one without its browser's
//                             cookie is answered 401 and leaves the sign-in waiting
//                             for its own browser; the first one with it uses the
//                             sign-in up: older than 10 minutes, or carrying an error,
//                             it is answered 401; otherwise the code goes to the
//                             provider's token endpoint (https only, with the
//                             verifier) and the user gets a token of this server (a
//                             long random identifier): OnOAuth2ProviderTokenValid
//                             shapes the answer, which carries the cookie line
//                             (Path=/; SameSite=Lax unless the options say otherwise)
//                             when cookies are enabled. A failed exchange is answered
//                             401. The provider client goes in every case.
//                             The login and the callback must reach this server under
//                             one host name: the browser sends the cookie only there.
//   private endpoints         a request whose path OnOAuth2IsPrivateEndpoint marks
//                             private (with a provider registered) and that carries no
//                             valid token, by cookie or bearer header, is answered by
//                             OnOAuth2ProviderTokenUnknown, or 401 when that sends
//                             nothing; once per request. The servers ask the same
//                             check (IsPrivateRequestRefused) before an upgrade,
//                             an event stream, a post or a session request to a
//                             private path, with or without TLS.
// The servers' authentication chains ask IsRequestTokenValid, which checks the same
// tokens and answers nothing.
//
// Tokens live until the expiry the provider gave ("expires_in"; 3600 s when it gives
// none, or none that is a positive number); an expired one is never accepted, is
// dropped when a search finds it, and all expired ones at most once a second. Cookie
// options must be valid cookie syntax (RFC 6265): with a name that
// holds a separator, or a Domain or SameSite with ";", CR or LF, a callback is
// answered 500 and no cookie line is written.
//
// Calls on the user's behalf (Get, Post, Delete, Patch, Put) send the provider's
// access token as "Authorization: Bearer" only over https (or to this machine's
// loopback interface); another URL raises Exception and nothing is sent.
//
// Threading: DoProcessHTTP and the checks run in the server's connection threads, many
// at once; the token list and the provider registries are locked lists; a callback's
// token exchange runs in its connection thread. Events run in the request's thread,
// never under a list's lock.
#pragma once

#include "auth/oauth/vrxHTTP_OAuth2_Server.h"
#include "platform/net/HTTPServer.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vrx {

using TvrxHTTPOAuth2ProviderTokenValidEvent =
    std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& Connection,
                       const TvrxHTTPOAuth2ProviderTokenPtr& Token, TvrxHTTPOAuth2ProviderResponse& Response)>;
using TvrxHTTPOAuth2IsPrivateEndpointEvent =
    std::function<void(TComponent* Sender, const std::string& aEndpoint, bool& IsPrivate)>;
using TvrxHTTPOAuth2ProviderTokenUnknownEvent =
    std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& Connection, const std::string& Endpoint,
                       TvrxHTTPOAuth2ProviderResponse& Response)>;

// The signed-in users, found by the SHA-256 digest of their token in a hash map (a
// look-up costs the same however many users are signed in, and the map never
// compares the secret itself); the record found is then compared in constant time.
class TvrxHTTPOAuth2ProviderTokenIndex : public TvrxHTTPOAuth2ProviderTokens {
public:
  // The token record whose ID is aToken, or null.
  TvrxHTTPOAuth2ProviderTokenPtr FindToken(std::string_view aToken);

protected:
  void IDAdded(const std::string& aID) override;
  void IDRemoved(const std::string& aID) override;

private:
  std::unordered_map<std::string, std::string> FByDigest;  // digest -> ID, under the lock
};

class TvrxHTTPComponentServer_OAuth2_Provider : public TvrxHTTPComponentServer_OAuth2_Base {
public:
  explicit TvrxHTTPComponentServer_OAuth2_Provider(TComponent* aOwner);

  TvrxHTTPOAuth2ServerProvider_Options& OAuth2Options() { return FOAuth2Options; }
  void SetOAuth2Options(const TvrxHTTPOAuth2ServerProvider_Options& aValue) { FOAuth2Options.Assign(aValue); }
  TvrxHTTPOAuth2ProviderTokens& Tokens() { return FTokens; }

  // OnOAuth2IsPrivateEndpoint's answer for a path; false without the handler.
  bool IsPrivateEndpoint(const std::string& aEndpoint);
  // Login, callback and private endpoints (see the header comment).
  bool DoProcessHTTP(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) override;
  // A login or callback request of a provider, or a private one.
  bool IsGuardedRequest(const TvrxHeaderLines& aHeaders) override;
  // A private request without a valid token (OnOAuth2BeforeRequest may let it pass);
  // with aAnswer, OnOAuth2ProviderTokenUnknown's answer is sent, or 401 when that
  // sends nothing.
  bool IsPrivateRequestRefused(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders,
                               bool aAnswer) override;
  // The request's cookie token, then its bearer token; without a valid one the
  // unknown-token answer (OnOAuth2ProviderTokenUnknown) is sent once and the result is
  // False.
  bool IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) override;
  bool IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection, const std::string& aToken) override;
  // The same check without any answer, for the servers' authentication chains.
  bool IsRequestTokenValid(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) override;
  // A new token of this server for the provider's access token, kept while aExpires
  // (UTC) is later than now; null (nothing kept) otherwise.
  TvrxHTTPOAuth2ProviderTokenPtr AddToken(const TvrxHTTPOAuthProviderPtr& aProvider, const std::string& aToken,
                                          const std::string& aScope, TDateTime aExpires,
                                          const std::string& aRefreshToken);
  bool RemoveToken(const std::string& aToken);
  // The provider's access token for a token of this server; "" when it is unknown or
  // expired. Expired tokens are dropped when found, and all of them at most once a
  // second.
  std::string ProviderAccessToken(const std::string& aToken);

  // ---- calls on the user's behalf: the response text ----
  std::string Get(const std::string& aToken, const std::string& aURL, const TvrxStringList* aHeaders = nullptr);
  std::string Post(const std::string& aToken, const std::string& aURL, const std::string& aBody,
                   const TvrxStringList* aHeaders = nullptr);
  std::string Delete(const std::string& aToken, const std::string& aURL, const TvrxStringList* aHeaders = nullptr,
                     const std::string& aBody = "");
  std::string Patch(const std::string& aToken, const std::string& aURL, const std::string& aBody,
                    const TvrxStringList* aHeaders = nullptr);
  std::string Put(const std::string& aToken, const std::string& aURL, const std::string& aBody,
                  const TvrxStringList* aHeaders = nullptr);
  // The same with the token of the request's cookie.
  std::string Get(const TIdHTTPRequestInfo& aRequestInfo, const std::string& aURL,
                  const TvrxStringList* aHeaders = nullptr);
  std::string Post(const TIdHTTPRequestInfo& aRequestInfo, const std::string& aURL, const std::string& aBody,
                   const TvrxStringList* aHeaders = nullptr);
  std::string Delete(const TIdHTTPRequestInfo& aRequestInfo, const std::string& aURL,
                     const TvrxStringList* aHeaders = nullptr, const std::string& aBody = "");
  std::string Patch(const TIdHTTPRequestInfo& aRequestInfo, const std::string& aURL, const std::string& aBody,
                    const TvrxStringList* aHeaders = nullptr);
  std::string Put(const TIdHTTPRequestInfo& aRequestInfo, const std::string& aURL, const std::string& aBody,
                  const TvrxStringList* aHeaders = nullptr);

  // The pre-authentication cookie of a sign-in under way.
  static constexpr const char* kStateCookieName = "vrxOAuth2State";
  // The longest a sign-in may take from login to callback, in seconds.
  static constexpr int32_t kSignInLifetimeSeconds = 600;

  TvrxHTTPOAuth2ProviderTokenValidEvent OnOAuth2ProviderTokenValid;
  TvrxHTTPOAuth2IsPrivateEndpointEvent OnOAuth2IsPrivateEndpoint;
  TvrxHTTPOAuth2ProviderTokenUnknownEvent OnOAuth2ProviderTokenUnknown;

protected:
  // IsPrivateEndpoint of the request's path in the canonical form the document root
  // serves (vrxCanonicalDocument of the percent-decoded path), with at least one
  // provider registered; a path without a canonical form is private.
  virtual bool IsPrivateRequest(const TvrxHeaderLines& aHeaders);
  // The cookie token of a request of the HTTP request handling ("" without one).
  virtual std::string GetCookieToken(const TIdHTTPRequestInfo& aRequestInfo);
  // OnOAuth2ProviderTokenUnknown's answer; true when one was sent.
  virtual bool DoEventProviderTokenUnknown(const TvrxWSConnectionPtr& aConnection);
  // OnOAuth2ProviderTokenValid's answer (a 200 with aContent and aHeaders unless the
  // handler changes it).
  virtual void DoEventProviderTokenValid(const TvrxWSConnectionPtr& aConnection,
                                         const TvrxHTTPOAuth2ProviderTokenPtr& aToken, const TvrxStringList& aHeaders,
                                         const std::string& aContent);
  virtual void DoLogin(const TvrxWSConnectionPtr& aConnection, const TvrxHTTPOAuthProviderPtr& aProvider);
  // False when the callback's state names no sign-in of this server.
  virtual bool DoCallback(const TvrxWSConnectionPtr& aConnection, const TvrxHTTPOAuthProviderPtr& aProvider,
                          const TvrxHeaderLines& aHeaders);

private:
  // A valid cookie or bearer token in the request head (OnOAuth2BeforeRequest may let
  // it pass); no answer.
  bool HasValidToken(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders);
  // Whether the cookie options make a valid cookie line (RFC 6265 syntax).
  bool IsCookieSyntax() const;
  // The "Set-Cookie" value of a token.
  std::string CookieValue(const std::string& aTokenID) const;
  // The request path of a head, percent-decoded and in its canonical form
  // (vrxCanonicalDocument); false (aPath empty) when it has none.
  static bool RequestDocument(const TvrxHeaderLines& aHeaders, std::string& aPath);
  std::string Call(const std::string& aMethod, const std::string& aToken, const std::string& aURL,
                   const std::string& aBody, const TvrxStringList* aHeaders);

  // Drops the expired tokens, unless that was done less than a second before aNow.
  void PurgeTokens(TDateTime aNow);

  TvrxHTTPOAuth2ServerProvider_Options FOAuth2Options;
  TvrxHTTPOAuth2ProviderTokenIndex FTokens;
  std::mutex FPurgeLock;
  TDateTime FLastPurge = 0;  // under FPurgeLock
};

}  // namespace vrx
