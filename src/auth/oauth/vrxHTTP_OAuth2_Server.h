// The OAuth 2 authorization server (RFC 6749, with PKCE from RFC 7636) for the
// applications registered with it, on the library's HTTP server over TLS: the server
// hands every HTTP/1 request to DoProcessHTTP first (the HTTP server's OAuth step),
// and asks IsOAuth2TokenValid about requests that need authorization.
//
// Endpoints (the request line alone decides: method and exact path):
//   GET  Authorization.URL   the authorize request: response_type "code", a known
//                            client_id and a redirect_uri equal, byte for byte, to
//                            the application's; PKCE (S256 only) when the client sends
//                            a challenge, always for public clients. A request that
//                            fails the client or redirect check gets an error page
//                            here and is never redirected; any later fault goes back
//                            to the redirect URI as error and state (4.1.2.1). A valid
//                            one gets the sign-in page (VRX_HTML_OAUTH2_AUTHORIZATION)
//                            with every inserted value HTML-escaped, which no other
//                            page may frame.
//   POST Authorization.URL   the sign-in form (request_type "sign-in", id, username,
//                            password): the user is checked first
//                            (OnOAuth2Authentication; without the handler nobody
//                            signs in). A refused user changes nothing but the
//                            page's count: a page takes 5 attempts, after the fifth
//                            failure it is gone (a page that gave its code keeps it).
//                            The first accepted sign-in of a page makes its code and
//                            redirects with code and state; an accepted sign-in of a
//                            page that gave its code before (a replay) takes the
//                            request out, with its tokens, and redirects with
//                            error=invalid_request. Failed sign-ins slow down further
//                            attempts (TvrxOAuth2SignInThrottle), and the request id
//                            never appears in a traffic log.
//   POST Token.URL           grant types authorization_code, refresh_token and
//                            client_credentials (confidential clients); client
//                            authentication client_secret_basic or client_secret_post
//                            (public clients: their client_id alone). Errors are
//                            RFC 6749 5.2 JSON, 400 (401 invalid_client, with a Basic
//                            challenge); every answer carries Cache-Control: no-store.
//                            Once the grant type is known, every answer, errors
//                            included, is followed by OnOAuth2AfterRefreshToken (the
//                            refresh grant) or OnOAuth2AfterAccessToken (the others)
//                            with the answer's text and the request (null when none).
// A code lives 10 minutes at most and is redeemed once: the exchange and the change of
// state are one step under the requests' lock, and a code presented again revokes
// what it gave (the request goes, with its tokens). Sign-in pages also live 10
// minutes. Codes, tokens and secrets are compared in constant time; the user's
// password is kept only as a salted hash (TvrxHTTPOAuth2Authentication).
//
// Refresh tokens live OAuth2Options.RefreshTokenLifetime seconds (14 days) from the
// code's exchange; a refresh does not restart that time. A confidential client keeps
// its refresh token. A public client's refresh token is rotated (RFC 9700 4.14.2):
// each refresh answers a new one and retires the one presented, and a retired one
// presented again revokes the grant (both parties lose it). A refresh may ask for the
// scope granted or less, in any order (RFC 6749 3.3, 6; omitted or empty: all of it),
// and its answer names the scope asked for; the grant keeps what was granted.
//
// One access token per grant: a refresh ends the grant's access token at once (RFC
// 6749 leaves this to the server), so a request still under way with the old token
// is refused (401) after it. A client that shares one grant among many consumers
// refreshes once for all of them and hands the new token to whoever got a 401 with
// the old one (the OAuth 2 client does: see its header).
//
// Limits: every request field (state, scope, code, ...) is at most 2 KiB; a longer one
// is refused (400, or the error redirect once the client and its redirect URI are
// known). Pending authorizations are capped at 10000 overall, 1000 per client and 100
// per source address (an IPv6 client by its /64); a full table refuses the authorize
// request (the error redirect with temporarily_unavailable) and never drops a page or
// a code someone else holds. A client holds at most 1000 live client-credentials
// grants: its expired ones make room, else the grant is refused (503,
// temporarily_unavailable). See TvrxHTTPOAuth2Requests.
//
// Token checks: a bearer token is found through a hash map of digests (the found
// record compared in constant time), and is valid while its request holds it and it
// has at least one second left; OnOAuth2AfterValidateAccessToken may overrule a pass.
// At most once a second, a pass drops the authorizations that can no longer be
// used: pending ones past their time, and those whose access token has expired and
// whose refresh token is missing or expired.
//
// OnOAuth2BeforeRequest sees every request DoProcessHTTP is given first: Cancel takes
// the request (the handler answers it on the connection, or nothing is answered), or
// lets a token check pass unchecked.
//
// Threading: DoProcessHTTP and the checks run in the server's connection threads,
// many at once; events run in the thread of the request, never under the requests'
// lock. Set options, applications and events up before the server starts.
#pragma once

#include "auth/oauth/vrxHTTP_OAuth2_Helpers.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Records.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Throttle.h"
#include "auth/oauth/vrxHTTP_OAuth_Server.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

using TvrxHTTPOAuth2BeforeRequestEvent = std::function<void(
    TComponent* Sender, const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders, bool& Cancel)>;
using TvrxHTTPOAuth2AfterAccessTokenEvent =
    std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& Connection,
                       const TvrxHTTPOAuth2RequestPtr& OAuth2, const std::string& aResponse)>;
using TvrxHTTPOAuth2AfterRefreshTokenEvent = TvrxHTTPOAuth2AfterAccessTokenEvent;
using TvrxHTTPOAuth2AuthenticationEvent =
    std::function<void(const TvrxWSConnectionPtr& Connection, const TvrxHTTPOAuth2RequestPtr& OAuth2,
                       const std::string& aUser, const std::string& aPassword, bool& Authenticated)>;
using TvrxHTTPOAuth2BeforeDispatchPageEvent =
    std::function<void(TComponent* Sender, const TvrxHTTPOAuth2RequestPtr& OAuth2, std::string& HTML)>;
using TvrxHTTPOAuth2AfterValidateAccessTokenEvent = std::function<void(
    TComponent* Sender, const TvrxWSConnectionPtr& Connection, const TvrxHTTPOAuth2RequestPtr& OAuth2, bool& IsValid)>;

// The common base of the authorization server and the provider server.
class TvrxHTTPComponentServer_OAuth2_Base : public TvrxHTTPComponentServer_OAuth {
public:
  explicit TvrxHTTPComponentServer_OAuth2_Base(TComponent* aOwner);

  // True for a request whose target is "favicon.ico", answered 404.
  bool DoProcessHTTP(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) override;
  virtual bool IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) = 0;
  virtual bool IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection, const std::string& aToken) = 0;
  bool IsRequestTokenValid(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) override {
    return IsOAuth2TokenValid(aConnection, aHeaders);
  }

  TvrxHTTPOAuth2BeforeRequestEvent OnOAuth2BeforeRequest;

protected:
  // The clock of expiries (UTC).
  virtual TDateTime DoGetNow() const;
  // OnOAuth2BeforeRequest; true when the handler set Cancel.
  bool DoEventBeforeRequest(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders);
  // Writes a whole answer on the connection (which then closes).
  static void WriteAnswer(const TvrxWSConnectionPtr& aConnection, int aCode, const std::string& aContentType,
                          const std::string& aBody, const std::vector<std::string>& aHeaders = {});
  // A short HTML page with the (escaped) text, framed by no one.
  static void WriteErrorPage(const TvrxWSConnectionPtr& aConnection, int aCode, const std::string& aText);
  static void WriteRedirect(const TvrxWSConnectionPtr& aConnection, const std::string& aLocation,
                            const std::vector<std::string>& aHeaders = {});
  // The request head of a connection (its HeadersRequest), or none.
  static TvrxHeaderLines ConnectionHeaders(const TvrxWSConnectionPtr& aConnection);
};

class TvrxHTTPComponentServer_OAuth2 : public TvrxHTTPComponentServer_OAuth2_Base {
public:
  explicit TvrxHTTPComponentServer_OAuth2(TComponent* aOwner);

  TvrxHTTPOAuth2Server_Options& OAuth2Options() { return FOAuth2Options; }
  void SetOAuth2Options(const TvrxHTTPOAuth2Server_Options& aValue) { FOAuth2Options.Assign(aValue); }
  TvrxHTTPOAuth2Requests& Requests() { return FRequests; }

  // The endpoints (see the header comment); true when the request was one of them
  // (answered) or OnOAuth2BeforeRequest took it.
  bool DoProcessHTTP(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) override;
  // A request for the authorize or the token endpoint (enabled ones).
  bool IsGuardedRequest(const TvrxHeaderLines& aHeaders) override;
  // The Bearer token of the head's Authorization field, checked by the token form;
  // False without one.
  bool IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) override;
  bool IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection, const std::string& aToken) override;
  // A token issued elsewhere for the application aAppName, valid until aExpires
  // (UTC); stored only when aExpires is later than now and the application exists.
  bool AddToken(const std::string& aAppName, const std::string& aToken, TDateTime aExpires,
                const std::string& aRefreshToken);
  // Takes out the authorization that holds the access token aToken.
  bool RemoveToken(const std::string& aToken);

  // The longest a sign-in page and an unredeemed code stay usable, in seconds.
  static constexpr int32_t kCodeLifetimeSeconds = 600;
  // The sign-in posts one page takes.
  static constexpr int32_t kSignInAttempts = 5;

  // PBKDF2 rounds of the hash kept of a signed-in user's password; lower it only
  // where the hash guards nothing (tests).
  int32_t PasswordHashIterations = kvrxPasswordIterations;

  TvrxHTTPOAuth2AfterAccessTokenEvent OnOAuth2AfterAccessToken;
  TvrxHTTPOAuth2AfterRefreshTokenEvent OnOAuth2AfterRefreshToken;
  TvrxHTTPOAuth2AuthenticationEvent OnOAuth2Authentication;
  TvrxHTTPOAuth2BeforeDispatchPageEvent OnOAuth2BeforeDispatchPage;
  TvrxHTTPOAuth2AfterValidateAccessTokenEvent OnOAuth2AfterValidateAccessToken;

protected:
  // The authorize request (query fields), the sign-in form and the token request;
  // each answers the request.
  virtual void DoAuthorize(const TvrxWSConnectionPtr& aConnection, const TvrxOAuth2Fields& aQuery);
  virtual void DoSignIn(const TvrxWSConnectionPtr& aConnection, const TvrxOAuth2Fields& aForm);
  virtual void DoToken(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders);
  // Holds a throttled sign-in back for aMs milliseconds in its connection thread.
  virtual void DoSignInDelay(int32_t aMs);
  // The salted hash kept of a signed-in user's password (PasswordHashIterations
  // rounds); made once per grant, for the first accepted sign-in of a page.
  virtual std::string DoHashPassword(const std::string& aPassword);

private:
  struct TTokenGrant;
  // The grants of the token endpoint, for an authenticated client; each fills aGrant.
  void DoAuthorizationCodeGrant(const TvrxOAuth2Fields& aForm, const TvrxHTTPOAuthAppPtr& aApp,
                                TTokenGrant& aGrant);
  void DoRefreshTokenGrant(const TvrxOAuth2Fields& aForm, const TvrxHTTPOAuthAppPtr& aApp, TTokenGrant& aGrant);
  void DoClientCredentialsGrant(const TvrxOAuth2Fields& aForm, const TvrxHTTPOAuthAppPtr& aApp,
                                TTokenGrant& aGrant);
  // The sign-in page of a request ("" when the resource or the event leaves none).
  std::string DoSignInPage(const TvrxHTTPOAuth2RequestPtr& aRequest);
  // Drops the authorizations that can no longer be used (see the header comment), at
  // most once a second; called without the requests' lock, which it takes batch by
  // batch.
  void PurgeRequests(TDateTime aNow);

  TvrxHTTPOAuth2Server_Options FOAuth2Options;
  TvrxHTTPOAuth2Requests FRequests;
  TvrxOAuth2SignInThrottle FSignInThrottle;
  std::mutex FPurgeLock;
  TDateTime FLastPurge = 0;  // under FPurgeLock
};

}  // namespace vrx
