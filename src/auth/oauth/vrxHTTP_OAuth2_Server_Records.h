// What the OAuth 2 servers keep: one request per authorization with its code and
// token (the authorization server), one token per user signed in through a provider
// and the answer for a private endpoint (the provider server), and their options.
//
// Identifiers are made from OpenSSL's generator: a long identifier (request ids,
// access and refresh tokens, provider tokens) is two GUID texts lower-cased, 64 hex
// digits; a short one (authorization codes) is one, 32 hex digits. They are made on
// first read and stay until NewToken or RefreshToken clears them.
//
// Times are UTC date-times (TDateTime); ExpiresIn and the checks take "now" from
// their caller, so that a server can run on a clock of its own.
//
// Look-ups: the requests list finds a code, an access token or a refresh token through
// a hash map keyed by the secret's SHA-256 digest (so the map's own comparisons learn
// nothing of the secret), then compares the found record's secret in constant time.
// Whoever makes or changes a request's code or tokens enters them with UpdateKeys,
// under the list's lock; AddItem enters those a request has when it is added.
//
// Threading: a request's token fields and its state may be read by any thread (each
// token guards its own fields); its Authentication is written at sign-in under the
// list's lock; the other fields of a request are written before it is added to its
// list and only read afterwards. The lists are locked keyed lists.
#pragma once

#include "auth/oauth/vrxHTTP_OAuth2_Client.h"
#include "auth/oauth/vrxHTTP_OAuth_Server.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/websocket/vrxWebSocket_Classes.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vrx {

// A new long (64 hex digits) or short (32) identifier, lower case.
std::string vrxOAuth2LongIdentifier();
std::string vrxOAuth2ShortIdentifier();

class TvrxHTTPOAuth2AccessToken {
public:
  virtual ~TvrxHTTPOAuth2AccessToken() = default;

  // Made on first read.
  std::string AccessToken();
  void SetAccessToken(const std::string& aValue);
  // Made on first read.
  std::string RefreshToken();
  void SetRefreshToken(const std::string& aValue);
  // The access token and the refresh token as they are now ("" when not made yet).
  std::string AccessTokenIfAny() const;
  std::string RefreshTokenIfAny() const;
  TDateTime Expires() const;
  void SetExpires(TDateTime aValue);
  // Whole seconds from aNow to Expires when Expires is later, else -1.
  int32_t ExpiresIn(TDateTime aNow) const;

  // Clears both tokens (new ones are made on their next read) and sets Expires.
  virtual void NewToken(TDateTime aExpires);
  // Clears the access token only (the refresh token stays) and sets Expires.
  virtual void RefreshToken(TDateTime aExpires);

private:
  mutable std::mutex FLock;
  std::string FAccessToken;
  std::string FRefreshToken;
  TDateTime FExpires = 0;
};

// The user who signed in: the name and a salted hash of the password, never the
// password itself (vrxCheckPassword checks one against it).
class TvrxHTTPOAuth2Authentication {
public:
  std::string User;
  std::string PasswordHash;
};

enum TvrxOAuth2CurrentState { oat2RequestAuthorization, oat2AuthorizationCode, oat2AccessToken };

class TvrxHTTPOAuth2Request : public TvrxQueueItemBase {
public:
  // A new long identifier as ID (the sign-in page's request id).
  TvrxHTTPOAuth2Request();

  TvrxHTTPOAuthAppPtr App;
  TvrxHTTPOAuth2Authentication& Authentication() { return FAuthentication; }
  // Made on first read.
  std::string AuthorizationCode();
  // The code when one was made, else "".
  std::string AuthorizationCodeIfAny() const;
  std::string Client_Id;
  std::atomic<TvrxOAuth2CurrentState> CurrentState{oat2RequestAuthorization};
  std::string Redirect_URI;
  std::string Response_Type;
  std::string Scope;
  std::string State;
  // PKCE (RFC 7636): the challenge of the authorize request; "" when none came.
  std::string CodeChallenge;
  // Until when the sign-in (and then the code's exchange) may take place.
  std::atomic<TDateTime> Deadline{0};
  // Sign-in posts of this request's page so far.
  std::atomic<int32_t> SignInAttempts{0};
  // Until when its refresh token may be used (UTC): counted from the code's exchange
  // and never moved by a refresh; 0 while none was issued.
  std::atomic<TDateTime> RefreshExpires{0};
  TvrxHTTPOAuth2AccessToken& Token() { return FToken; }
  const TvrxHTTPOAuth2AccessToken& Token() const { return FToken; }

  // Token.NewToken / Token.RefreshToken with an expiry App.ExpiresIn seconds after
  // aNow; raise Exception "Application is not Assigned." without an application.
  void NewToken(TDateTime aNow);
  void RefreshToken(TDateTime aNow);

private:
  TvrxHTTPOAuth2Authentication FAuthentication;
  mutable std::mutex FCodeLock;
  std::string FAuthorizationCode;
  TvrxHTTPOAuth2AccessToken FToken;
};

using TvrxHTTPOAuth2RequestPtr = std::shared_ptr<TvrxHTTPOAuth2Request>;

// The authorizations of the authorization server. A pending one (not yet in state
// oat2AccessToken) counts against three caps, so that authorize requests alone cannot
// fill the memory: kMaxPending overall, kMaxPendingPerClient per client id and
// kMaxPendingPerSource per source (IdAddressKey of the address it came from).
// A full table refuses the newcomer (AddPending): what others hold, a sign-in page or
// a code not yet redeemed, is never dropped to make room. Client-credentials grants
// are capped per client (AddClientGrant): the client's expired grants make room, else
// the new one is refused.
class TvrxHTTPOAuth2Requests : public TvrxQueue {
public:
  static constexpr size_t kMaxPending = 10000;
  static constexpr size_t kMaxPendingPerClient = 1000;
  static constexpr size_t kMaxPendingPerSource = 100;
  static constexpr size_t kMaxClientGrantsPerClient = 1000;
  // Rotated-away refresh tokens kept per authorization to tell their reuse.
  static constexpr size_t kMaxRetiredRefreshTokens = 32;

  TvrxHTTPOAuth2Requests() { SetOwnObjects(true); }

  // The cap of AddClientGrant; set before the server starts.
  size_t MaxClientGrantsPerClient = kMaxClientGrantsPerClient;

  // The request whose code, access token or refresh token is the given one (found by
  // its digest, compared in constant time); null when none.
  TvrxHTTPOAuth2RequestPtr GetRequestByAuthorizationCode(const std::string& aCode);
  TvrxHTTPOAuth2RequestPtr GetRequestByAccessToken(const std::string& aAccessToken);
  TvrxHTTPOAuth2RequestPtr GetRequestByRefreshToken(const std::string& aRefreshToken);
  // The request that held aRefreshToken before a rotation replaced it; null when none.
  TvrxHTTPOAuth2RequestPtr GetRequestByRetiredRefreshToken(const std::string& aRefreshToken);
  TvrxHTTPOAuth2RequestPtr GetRequest(const std::string& aID) { return GetItemAs<TvrxHTTPOAuth2Request>(aID); }
  // Adds the item (a TvrxHTTPOAuth2Request) with the code and tokens it has; a pending
  // one counts as pending but is not checked against the caps (AddPending is).
  void AddItem(TvrxQueueItemPtr aItem) override;
  // Adds a pending request that came from aSourceKey unless a cap is reached (false:
  // nothing added, nothing dropped).
  bool AddPending(const TvrxHTTPOAuth2RequestPtr& aRequest, const std::string& aSourceKey);
  // Adds a client-credentials grant (in state oat2AccessToken) within its client's cap:
  // when the client holds MaxClientGrantsPerClient, those of its grants whose access
  // token has expired at aNow go first, oldest first; false (nothing added) when none
  // has.
  bool AddClientGrant(const TvrxHTTPOAuth2RequestPtr& aRequest, TDateTime aNow);
  // Enters the request's code and tokens as they are now, and whether it is still
  // pending; aRetiredRefreshToken: a refresh token it no longer holds, kept to tell a
  // reuse. Call under the lock after making or changing them.
  void UpdateKeys(const TvrxHTTPOAuth2RequestPtr& aRequest, const std::string& aRetiredRefreshToken = "");
  // Pending requests, overall and of one client.
  size_t PendingCount();
  size_t PendingCount(const std::string& aClientId);
  size_t PendingCountOfSource(const std::string& aSourceKey);
  // The client-credentials grants a client holds.
  size_t ClientGrantCount(const std::string& aClientId);
  // The list's lock, for a search and a change that must be one step (a code
  // redeemed once); recursive.
  TvrxCriticalSection& Lock() { return FLock; }

protected:
  void IDRemoved(const std::string& aID) override;

private:
  enum TKind { kCode, kAccess, kRefresh, kRetired, kKinds };
  // What the maps hold of one request.
  struct TKeys {
    std::string Digest[kRetired];
    std::deque<std::string> Retired;
    std::string ClientId;
    std::string Source;       // of a pending request added by AddPending
    uint64_t PendingSeq = 0;  // 0: not pending
    uint64_t GrantSeq = 0;    // a client-credentials grant's place; 0: none
  };
  TvrxHTTPOAuth2RequestPtr Find(TKind aKind, const std::string& aSecret);
  void SetKey(const TvrxHTTPOAuth2RequestPtr& aRequest, TKeys& aKeys, TKind aKind, const std::string& aSecret);
  void EraseKey(const std::string& aID, TKind aKind, const std::string& aDigest);
  void DropPending(TKeys& aKeys);
  bool IsFull(const std::string& aClientId, const std::string& aSourceKey) const;

  // digest -> request (the entry goes when the request leaves the list)
  std::unordered_map<std::string, TvrxHTTPOAuth2RequestPtr> FByDigest[kKinds];
  std::unordered_map<std::string, TKeys> FKeys;                     // request ID -> its keys
  std::map<uint64_t, std::string> FPending;                         // oldest first
  std::unordered_map<std::string, std::map<uint64_t, std::string>> FPendingByClient;
  std::unordered_map<std::string, size_t> FPendingBySource;
  std::unordered_map<std::string, std::map<uint64_t, std::string>> FGrantsByClient;  // oldest first
  uint64_t FPendingSeq = 0;
  uint64_t FGrantSeq = 0;
};

class TvrxHTTPOAuth2ProviderToken : public TvrxQueueItemBase {
public:
  std::string AccessToken;  // the provider's access token
  TDateTime Expires = 0;    // UTC
  TvrxHTTPOAuthProviderPtr Provider;
  std::string RefreshToken;
  std::string Scope;
};

using TvrxHTTPOAuth2ProviderTokenPtr = std::shared_ptr<TvrxHTTPOAuth2ProviderToken>;

class TvrxHTTPOAuth2ProviderTokens : public TvrxQueue {
public:
  TvrxHTTPOAuth2ProviderTokens() { SetOwnObjects(true); }
  TvrxHTTPOAuth2ProviderTokenPtr GetTokenByID(const std::string& aID) {
    return GetItemAs<TvrxHTTPOAuth2ProviderToken>(aID);
  }
  TvrxCriticalSection& Lock() { return FLock; }
};

// The answer of a provider-server handler, written by DoResponse in this order: a
// RedirectURL gives a 302 to it, else an ErrorCode above 0 an answer of that status
// with Content as plain text, else a Content a 200 answer of ContentType; nothing is
// sent otherwise. CustomHeaders go with the redirect and the 200 answer; a line or a
// RedirectURL that holds CR, LF or NUL is never written.
class TvrxHTTPOAuth2ProviderResponse {
public:
  virtual ~TvrxHTTPOAuth2ProviderResponse() = default;
  // True when an answer was written.
  virtual bool DoResponse();
  // The answer DoResponse writes ("" when none).
  std::string ResponseText() const;

  int32_t ErrorCode = 0;
  TvrxWSConnectionPtr Connection;
  std::string ContentType = "text/html; charset=utf-8";
  std::string RedirectURL;
  std::string Content;
  TvrxStringList& CustomHeaders() { return FCustomHeaders; }

private:
  TvrxStringList FCustomHeaders;
};

// ---- options ----

class TvrxHTTPOAuth2Server_Authorization : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuth2Server_Authorization)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = true;
  std::string URL = "/vrx/oauth2/auth";
};

class TvrxHTTPOAuth2Server_Token : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuth2Server_Token)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = true;
  std::string URL = "/vrx/oauth2/token";
};

class TvrxHTTPOAuth2Server_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuth2Server_Options)
  void Assign(const TPersistent& aSource) override;

  void SetAuthorization(const TvrxHTTPOAuth2Server_Authorization& aValue) { Authorization.Assign(aValue); }
  void SetToken(const TvrxHTTPOAuth2Server_Token& aValue) { Token.Assign(aValue); }

  TvrxHTTPOAuth2Server_Authorization Authorization;
  TvrxHTTPOAuth2Server_Token Token;
  // Seconds a refresh token may be used, counted from the code's exchange (a refresh,
  // rotating or not, does not restart it): 14 days.
  int32_t RefreshTokenLifetime = 14 * 86400;
};

class TvrxHTTPOAuth2ServerCookies_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuth2ServerCookies_Options)
  void Assign(const TPersistent& aSource) override;

  std::string CookieName = "vrxOAuth2Token";
  std::string Domain;
  bool Enabled = true;
  bool HttpOnly = true;
  int32_t MaxAge = 0;
  // Lax: the token cookie does not go with requests that other sites start (a form
  // posted to a private endpoint), only with top-level navigation.
  std::string SameSite = "Lax";
  bool Secure = true;
};

class TvrxHTTPOAuth2ServerProvider_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuth2ServerProvider_Options)
  void Assign(const TPersistent& aSource) override;

  void SetCookies(const TvrxHTTPOAuth2ServerCookies_Options& aValue) { Cookies.Assign(aValue); }
  void SetHTTPClientOptions(const TvrxHTTPClient_Options& aValue) { HTTPClientOptions.Assign(aValue); }

  TvrxHTTPOAuth2ServerCookies_Options Cookies;
  TvrxHTTPClient_Options HTTPClientOptions;
};

}  // namespace vrx
