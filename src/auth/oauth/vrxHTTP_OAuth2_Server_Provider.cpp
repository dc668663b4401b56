/*
 * Signs browser users in through external OAuth 2 providers and guards private endpoints of an
 * HTTP server with the resulting tokens. DoLogin records a sign-in under a random state with a
 * random binding, sets a cookie holding the binding and redirects to the provider. DoCallback
 * needs that cookie, uses the sign-in up, exchanges the code and stores the provider's access
 * token in FTokens under a new random ID. That ID is what the browser holds as cookie or bearer
 * value; ProviderAccessToken maps it back, and Call sends the provider's token on outgoing API
 * calls.
 */
#include "auth/oauth/vrxHTTP_OAuth2_Server_Provider.h"

#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"
#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "core/base/vrxBase_Hash.h"
#include "connections/server/vrxWebSocket_ServerConnection.h"
#include "http/vrxHTTP_API.h"
#include "http/vrxHTTP_Helpers.h"
#include "platform/net/URI.h"
#include "platform/net/Resolve.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

// TDateTime counts days, so seconds are divided by this: 3600 s is 3600 / 86400 ≈ 0.0417 day.
constexpr double kProviderSecondsPerDay = 86400.0;
// A provider that gives no usable lifetime: the usual one.
constexpr int64_t kDefaultExpiresInSeconds = 3600;

const char* const kUnauthorized = "Unauthorized";
// Call throws this followed by the URL passed through vrxRedactLogSecrets.
const char* const kNotOverTLS = "A provider's access token is sent over https only: ";
const char* const kBadCookieOptions = "The cookie options are no valid cookie syntax.";
const char* const kTooManySignIns = "Too many sign-ins are under way; try again later.";

// The pre-authentication cookie of the sign-in with state aState: one per sign-in, so
// that two sign-ins of one browser (two tabs) do not overwrite each other's. Sent back
// to this server only, never to a script (HttpOnly), on the top-level navigation back
// from the provider (SameSite=Lax), and forgotten when the sign-in would have expired.
std::string StateCookieName(const std::string& aState) {
  // Only the state's first 16 characters go into the name; the cookie's value is the sign-in's
  // binding, never the state.
  return std::string(TvrxHTTPComponentServer_OAuth2_Provider::kStateCookieName) + "-" + aState.substr(0, 16);
}

std::string StateCookie(const std::string& aState, const std::string& aValue, bool aTLS) {
  // An empty value writes Max-Age=0, which tells the browser to drop the cookie; DoCallback sends
  // that form to clear it. Secure is added only on a TLS connection.
  std::string cookie = StateCookieName(aState) + "=" + aValue + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                       (aValue.empty() ? "0"
                                       : std::to_string(TvrxHTTPComponentServer_OAuth2_Provider::kSignInLifetimeSeconds));
  if (aTLS) cookie += "; Secure";
  return cookie;
}

bool IsTLS(const TvrxWSConnectionPtr& aConnection) {
  // Only a TvrxWSConnectionServer with ServerSSL set counts; a null pointer or another connection
  // type gives false.
  auto* connection = dynamic_cast<TvrxWSConnectionServer*>(aConnection.get());
  return connection && connection->ServerSSL;
}

std::string BearerToken(const TvrxHeaderLines& aHeaders) {
  // Only the first Authorization field of the head is read; 7 is the length of "Bearer ", and the
  // rest is trimmed. Any other scheme gives "".
  const std::string authorization = vrxOAuth2HeaderValue(aHeaders, "Authorization");
  if (!vrxStartsText(authorization, "Bearer ")) return std::string();
  return std::string(vrxTrimBlanks(std::string_view(authorization).substr(7)));
}

}  // namespace

TvrxHTTPComponentServer_OAuth2_Provider::TvrxHTTPComponentServer_OAuth2_Provider(TComponent* aOwner)
    : TvrxHTTPComponentServer_OAuth2_Base(aOwner) {}

// Private only when the OnOAuth2IsPrivateEndpoint handler sets it; with no handler nothing is
// private.
bool TvrxHTTPComponentServer_OAuth2_Provider::IsPrivateEndpoint(const std::string& aEndpoint) {
  bool isPrivate = false;
  if (OnOAuth2IsPrivateEndpoint) OnOAuth2IsPrivateEndpoint(this, aEndpoint, isPrivate);
  return isPrivate;
}

// aPath is cleared first, so a false return leaves it empty; empty headers or a line that is no
// request line give false.
bool TvrxHTTPComponentServer_OAuth2_Provider::RequestDocument(const TvrxHeaderLines& aHeaders, std::string& aPath) {
  std::string method, path, query;
  aPath.clear();
  if (aHeaders.empty() || !vrxOAuth2RequestTarget(aHeaders[0], method, path, query)) return false;
  // Decoded once, as the HTTP request handling decodes the document it serves.
  return vrxCanonicalDocument(TIdURI::URLDecode(path), aPath);
}

bool TvrxHTTPComponentServer_OAuth2_Provider::IsPrivateRequest(const TvrxHeaderLines& aHeaders) {
  // With no provider configured no request is private.
  if (Providers().Count() == 0) return false;
  // A path without a canonical form is served by nobody (the document root refuses
  // it): it counts as private, so that no spelling of a path gets past the check.
  std::string path;
  return !RequestDocument(aHeaders, path) || IsPrivateEndpoint(path);
}

bool TvrxHTTPComponentServer_OAuth2_Provider::DoProcessHTTP(const TvrxWSConnectionPtr& aConnection,
                                                            const TvrxHeaderLines& aHeaders) {
  // Order matters: the base class answers first, then a login request, then a callback; a callback
  // with no known state falls through to the private-endpoint check. True means the request was
  // answered here.
  if (TvrxHTTPComponentServer_OAuth2_Base::DoProcessHTTP(aConnection, aHeaders)) return true;
  if (const TvrxHTTPOAuthProviderPtr provider = GetProviderByLoginRequest(aHeaders)) {
    DoLogin(aConnection, provider);
    return true;
  }
  if (const TvrxHTTPOAuthProviderPtr provider = GetProviderByCallbackRequest(aHeaders))
    if (DoCallback(aConnection, provider, aHeaders)) return true;
  // True, and answered, only for a private request without a valid token; false lets normal
  // handling go on.
  return IsPrivateRequestRefused(aConnection, aHeaders, true);
}

bool TvrxHTTPComponentServer_OAuth2_Provider::IsPrivateRequestRefused(const TvrxWSConnectionPtr& aConnection,
                                                                      const TvrxHeaderLines& aHeaders, bool aAnswer) {
  // Public requests and those with a valid token pass (false). With aAnswer false the caller only
  // learns of the refusal; with aAnswer true the unknown-token handler may answer, and the 401 is
  // written only when it does not.
  if (!IsPrivateRequest(aHeaders) || HasValidToken(aConnection, aHeaders)) return false;
  if (aAnswer && !DoEventProviderTokenUnknown(aConnection))
    WriteAnswer(aConnection, 401, "text/plain; charset=utf-8", kUnauthorized, {"Cache-Control: no-store"});
  return true;
}

bool TvrxHTTPComponentServer_OAuth2_Provider::IsGuardedRequest(const TvrxHeaderLines& aHeaders) {
  // True for every request this component handles or may refuse: a login, a callback or a private
  // path.
  return GetProviderByLoginRequest(aHeaders) || GetProviderByCallbackRequest(aHeaders) || IsPrivateRequest(aHeaders);
}

// ---- sign-in ----

void TvrxHTTPComponentServer_OAuth2_Provider::DoLogin(const TvrxWSConnectionPtr& aConnection,
                                                      const TvrxHTTPOAuthProviderPtr& aProvider) {
  const TDateTime now = DoGetNow();
  // Sign-ins that never came back are dropped, so that login requests alone cannot
  // pile up clients.
  std::vector<std::string> stale;
  // Only started sign-ins older than the lifetime are collected during ForEachItem and deleted
  // after it; with a 600-second lifetime the limit is Started + 600 / 86400 ≈ Started + 0.0069
  // day.
  aProvider->Clients().ForEachItem([&](const TvrxQueueItemPtr& aItem) {
    const auto& client = static_cast<const TvrxHTTPOAuthProviderClient&>(*aItem);
    const TDateTime started = client.Started;
    // A sign-in whose login is still under way has no start yet.
    if (started > 0 && started + kSignInLifetimeSeconds / kProviderSecondsPerDay < now) stale.push_back(client.ID);
  });
  for (const std::string& id : stale) aProvider->DeleteProviderClient(id);

  // The state goes to the provider and comes back in the callback's query; the sign-in is stored
  // under it. source is the connection's address key, empty without a connection.
  const std::string state = vrxOAuth2LongIdentifier();
  const std::string source = IdAddressKey(aConnection ? aConnection->IP() : std::string());
  const TvrxHTTPOAuthProviderClientPtr item = aProvider->GetClient(state, true, source);
  // A full table refuses this login; the sign-ins others have under way stay theirs.
  if (!item)
    return WriteAnswer(aConnection, 503, "text/plain; charset=utf-8", kTooManySignIns, {"Cache-Control: no-store"});
  // The binding is a second random identifier that goes only into the cookie, never to the
  // provider, so a callback URL alone cannot finish the sign-in.
  item->Binding = vrxOAuth2LongIdentifier();
  item->Started = now;
  const std::string url = item->Client().BeginAuthorization(state);
  WriteRedirect(aConnection, url, {"Set-Cookie: " + StateCookie(state, item->Binding, IsTLS(aConnection))});
}

bool TvrxHTTPComponentServer_OAuth2_Provider::DoCallback(const TvrxWSConnectionPtr& aConnection,
                                                         const TvrxHTTPOAuthProviderPtr& aProvider,
                                                         const TvrxHeaderLines& aHeaders) {
  std::string method, path, query;
  vrxOAuth2RequestTarget(aHeaders[0], method, path, query);
  TvrxOAuth2Fields fields;
  // A repeated field makes unique false; the fields are still read so the state can find the
  // sign-in, but the callback is then refused.
  const bool unique = vrxOAuth2ParseForm(query, fields);
  const std::string state = vrxOAuth2FieldValue(fields, "state");
  // No state or an unknown one returns false with no answer, leaving the request to the rest of
  // DoProcessHTTP.
  const TvrxHTTPOAuthProviderClientPtr item = state.empty() ? nullptr : aProvider->GetClient(state, false);
  if (!item) return false;
  const bool tls = IsTLS(aConnection);
  const std::string clearState = "Set-Cookie: " + StateCookie(state, std::string(), tls);
  // Each refusal is a 401 with no-store; aClear puts the Set-Cookie that expires the state cookie
  // first, used once the sign-in is consumed. Returns true because the request has been answered.
  auto refuse = [&](bool aClear) {
    std::vector<std::string> headers = {"Cache-Control: no-store"};
    if (aClear) headers.insert(headers.begin(), clearState);
    WriteAnswer(aConnection, 401, "text/plain; charset=utf-8", kUnauthorized, headers);
    return true;
  };
  // A callback from another browser (a link that carries someone else's code) signs
  // nobody in: the state must come with the cookie of the login that made it. Such a
  // callback leaves the sign-in alone, so that the user's own callback still works.
  const std::string binding = vrxRequestCookie(aHeaders, StateCookieName(state));
  // The binding from the cookie named after this state must match the stored one through
  // vrxSecretEquals; a mismatch refuses without clearing, and the sign-in stays in the table.
  if (!unique || binding.empty() || !vrxSecretEquals(binding, item->Binding)) return refuse(false);
  // The sign-in is used up by its first callback from its browser, whatever comes of
  // it; of two at once, one takes it.
  if (!aProvider->DeleteProviderClient(state)) return refuse(true);
  const TDateTime now = DoGetNow();
  // The lifetime is checked after the entry is removed, so an expired sign-in is used up too.
  if (item->Started + kSignInLifetimeSeconds / kProviderSecondsPerDay < now) return refuse(true);
  const std::string code = vrxOAuth2FieldValue(fields, "code");
  // A provider error field or a missing code ends the sign-in with the cookie cleared and a 401.
  if (!vrxOAuth2FieldValue(fields, "error").empty() || code.empty()) return refuse(true);
  // Bad cookie options are caught before the code is exchanged, so no token is fetched that the
  // answer could not hand over; the state cookie is still cleared.
  if (FOAuth2Options.Cookies.Enabled && !IsCookieSyntax()) {
    WriteAnswer(aConnection, 500, "text/plain; charset=utf-8", kBadCookieOptions, {clearState});
    return true;
  }

  TvrxHTTPComponentClient_OAuth2& client = item->Client();
  // The component's HTTP client options apply to the exchange with the provider.
  client.SetHTTPClientOptions(FOAuth2Options.HTTPClientOptions);
  TvrxOAuth2TokenAnswer answer;
  // The token is this server's to keep: the client neither reports it nor starts its
  // refresh timer (Handled).
  client.OnAfterAccessToken = [&answer](TComponent*, const std::string& Access_Token, const std::string& Token_Type,
                                        const std::string& Expires_In, const std::string& Refresh_Token,
                                        const std::string& Scope, const std::string&, bool& Handled) {
    // answer is a local captured by reference; it holds a token only if ExchangeCode raises the
    // event before it returns.
    answer = {Access_Token, Token_Type, Expires_In, Refresh_Token, Scope};
    Handled = true;
  };
  int32_t status = 0;
  std::string text, body;
  // Both a successful exchange and a non-empty access token are needed; text later becomes the
  // content of the valid-token answer.
  const bool accepted = client.ExchangeCode(code, status, text, body);
  if (!accepted || answer.AccessToken.empty()) return refuse(true);
  int64_t expiresIn = vrxOAuth2ExpiresInSeconds(answer.ExpiresIn);
  // A lifetime of 0 or less falls back to 3600 s, which adds 3600 / 86400 ≈ 0.0417 day to now.
  if (expiresIn <= 0) expiresIn = kDefaultExpiresInSeconds;
  const TvrxHTTPOAuth2ProviderTokenPtr token =
      AddToken(aProvider, answer.AccessToken, answer.Scope, now + double(expiresIn) / kProviderSecondsPerDay,
               answer.RefreshToken);
  // AddToken reads the clock again and refuses an expiry not later than it.
  if (!token) return refuse(true);
  // The state cookie is cleared in every successful answer; the session cookie carries the token's
  // own ID, never the provider's access token.
  TvrxStringList headers = {clearState};
  if (FOAuth2Options.Cookies.Enabled) headers.push_back("Set-Cookie: " + CookieValue(token->ID));
  DoEventProviderTokenValid(aConnection, token, headers, text);
  return true;
}

bool TvrxHTTPComponentServer_OAuth2_Provider::IsCookieSyntax() const {
  const TvrxHTTPOAuth2ServerCookies_Options& c = FOAuth2Options.Cookies;
  // CookieName must be a non-empty token; Domain and SameSite may be empty, since empty values
  // pass vrxIsCookieValue and CookieValue leaves empty attributes out.
  return vrxIsCookieName(c.CookieName) && vrxIsCookieValue(c.Domain) && vrxIsCookieValue(c.SameSite);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::CookieValue(const std::string& aTokenID) const {
  const TvrxHTTPOAuth2ServerCookies_Options& c = FOAuth2Options.Cookies;
  std::string cookie = c.CookieName + "=" + aTokenID;
  if (c.Secure) cookie += "; Secure";
  if (c.HttpOnly) cookie += "; HttpOnly";
  // A MaxAge of 0 or less adds no Max-Age, leaving a cookie without a lifetime of its own.
  if (c.MaxAge > 0) cookie += "; Max-Age=" + std::to_string(c.MaxAge);
  if (!c.Domain.empty()) cookie += "; Domain=" + c.Domain;
  if (!c.SameSite.empty()) cookie += "; SameSite=" + c.SameSite;
  // Without a path the cookie would go only to the callback's folder, never to the
  // private endpoints elsewhere on the server.
  return cookie + "; Path=/";
}

void TvrxHTTPComponentServer_OAuth2_Provider::DoEventProviderTokenValid(const TvrxWSConnectionPtr& aConnection,
                                                                        const TvrxHTTPOAuth2ProviderTokenPtr& aToken,
                                                                        const TvrxStringList& aHeaders,
                                                                        const std::string& aContent) {
  // The response starts with aContent and the callback's headers (the state cookie clearing and,
  // with cookies enabled, the session cookie); the handler may change or replace them.
  TvrxHTTPOAuth2ProviderResponse response;
  response.Content = aContent;
  response.Connection = aConnection;
  response.CustomHeaders() = aHeaders;
  if (OnOAuth2ProviderTokenValid) OnOAuth2ProviderTokenValid(this, aConnection, aToken, response);
  // The browser always gets an answer: a handler that leaves the response empty
  // would leave it waiting on a closed connection.
  if (!response.DoResponse())
    WriteAnswer(aConnection, 200, "text/plain; charset=utf-8", aContent, aHeaders);
}

bool TvrxHTTPComponentServer_OAuth2_Provider::DoEventProviderTokenUnknown(const TvrxWSConnectionPtr& aConnection) {
  // Without a handler false, so the caller writes its own 401.
  if (!OnOAuth2ProviderTokenUnknown) return false;
  TvrxHTTPOAuth2ProviderResponse response;
  response.Connection = aConnection;
  std::string endpoint;
  // The handler gets the decoded canonical path of the connection's stored request, or "" when it
  // has none.
  RequestDocument(ConnectionHeaders(aConnection), endpoint);
  OnOAuth2ProviderTokenUnknown(this, aConnection, endpoint, response);
  return response.DoResponse();
}

// ---- tokens ----

bool TvrxHTTPComponentServer_OAuth2_Provider::HasValidToken(const TvrxWSConnectionPtr& aConnection,
                                                            const TvrxHeaderLines& aHeaders) {
  // A true DoEventBeforeRequest admits the request with no token. Then the session cookie, when
  // cookies are enabled, and a Bearer value are tried; both carry the token's ID, which
  // ProviderAccessToken maps to a stored, unexpired token.
  if (DoEventBeforeRequest(aConnection, ConnectionHeaders(aConnection))) return true;
  if (FOAuth2Options.Cookies.Enabled) {
    const std::string cookie = vrxRequestCookie(aHeaders, FOAuth2Options.Cookies.CookieName);
    if (!cookie.empty() && !ProviderAccessToken(cookie).empty()) return true;
  }
  const std::string bearer = BearerToken(aHeaders);
  return !bearer.empty() && !ProviderAccessToken(bearer).empty();
}

bool TvrxHTTPComponentServer_OAuth2_Provider::IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection,
                                                                 const TvrxHeaderLines& aHeaders) {
  if (HasValidToken(aConnection, aHeaders)) return true;
  // The unknown-token event fires on failure, but whether it answered is ignored; the result is
  // false either way.
  DoEventProviderTokenUnknown(aConnection);
  return false;
}

bool TvrxHTTPComponentServer_OAuth2_Provider::IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection,
                                                                 const std::string& aToken) {
  // The same checks for a token value given directly, with no cookie or header lookup.
  if (DoEventBeforeRequest(aConnection, ConnectionHeaders(aConnection))) return true;
  if (!ProviderAccessToken(aToken).empty()) return true;
  DoEventProviderTokenUnknown(aConnection);
  return false;
}

bool TvrxHTTPComponentServer_OAuth2_Provider::IsRequestTokenValid(const TvrxWSConnectionPtr& aConnection,
                                                                  const TvrxHeaderLines& aHeaders) {
  // Like IsOAuth2TokenValid but without the unknown-token event.
  return HasValidToken(aConnection, aHeaders);
}

TvrxHTTPOAuth2ProviderTokenPtr TvrxHTTPComponentServer_OAuth2_Provider::AddToken(
    const TvrxHTTPOAuthProviderPtr& aProvider, const std::string& aToken, const std::string& aScope,
    TDateTime aExpires, const std::string& aRefreshToken) {
  // An expiry at or before now gives null, so no record is stored already expired.
  if (aExpires <= DoGetNow()) return nullptr;
  auto token = std::make_shared<TvrxHTTPOAuth2ProviderToken>();
  // The ID is a fresh random identifier, separate from the provider's access token; it is what the
  // browser holds and what FindToken looks up.
  token->ID = vrxOAuth2LongIdentifier();
  token->Provider = aProvider;
  token->AccessToken = aToken;
  token->Scope = aScope;
  token->Expires = aExpires;
  token->RefreshToken = aRefreshToken;
  FTokens.AddItem(token);
  return token;
}

bool TvrxHTTPComponentServer_OAuth2_Provider::RemoveToken(const std::string& aToken) {
  return FTokens.DeleteItem(aToken);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::ProviderAccessToken(const std::string& aToken) {
  if (aToken.empty()) return std::string();
  const TDateTime now = DoGetNow();
  // The purge runs at most once a second, so the expiry check below still catches a token that
  // expired since, deleting it on the spot.
  PurgeTokens(now);
  TvrxLock lock(FTokens.Lock());
  const TvrxHTTPOAuth2ProviderTokenPtr token = FTokens.FindToken(aToken);
  if (!token) return std::string();
  // <= treats a token expiring exactly now as expired.
  if (token->Expires <= now) {
    FTokens.DeleteItem(token->ID);
    return std::string();
  }
  return token->AccessToken;
}

void TvrxHTTPComponentServer_OAuth2_Provider::PurgeTokens(TDateTime aNow) {
  {
    // A pass over every token costs as much as the list is long: once a second is
    // enough, since a search never takes an expired token anyway.
    std::lock_guard lock(FPurgeLock);
    // With FLastPurge at t, a call at t + 0.5 s returns here and one at t + 1 s purges; a clock
    // that moved back (aNow < FLastPurge) purges too and resets it. FPurgeLock covers only this
    // check, so two threads in one second purge once.
    if (aNow >= FLastPurge && aNow < FLastPurge + 1 / kProviderSecondsPerDay) return;
    FLastPurge = aNow;
  }
  std::vector<std::string> expired;
  TvrxLock lock(FTokens.Lock());
  // Expired IDs are collected under the list's lock and deleted after the walk.
  FTokens.ForEachItem([&](const TvrxQueueItemPtr& aItem) {
    const auto& token = static_cast<const TvrxHTTPOAuth2ProviderToken&>(*aItem);
    if (token.Expires <= aNow) expired.push_back(token.ID);
  });
  for (const std::string& id : expired) FTokens.DeleteItem(id);
}

// ---- the token index ----

namespace {

std::string TokenDigest(std::string_view aToken) {
  // The 32 raw SHA-256 bytes become the map key, so lookups compare digests rather than token
  // text.
  const TBytes digest = vrxSHA256Text(aToken);
  return std::string(digest.begin(), digest.end());
}

}  // namespace

TvrxHTTPOAuth2ProviderTokenPtr TvrxHTTPOAuth2ProviderTokenIndex::FindToken(std::string_view aToken) {
  TvrxLock lock(FLock);
  const auto found = FByDigest.find(TokenDigest(aToken));
  if (found == FByDigest.end()) return nullptr;
  // The digest maps to an ID; the record is fetched by it and its ID compared with the given
  // token, so a digest entry with no record gives null.
  TvrxHTTPOAuth2ProviderTokenPtr token = GetTokenByID(found->second);
  // The digest found the record; the token itself is still compared in constant time.
  return token && vrxSecretEquals(token->ID, aToken) ? token : nullptr;
}

// Keyed by the digest of the ID, with the ID kept as value for GetTokenByID.
void TvrxHTTPOAuth2ProviderTokenIndex::IDAdded(const std::string& aID) { FByDigest[TokenDigest(aID)] = aID; }

void TvrxHTTPOAuth2ProviderTokenIndex::IDRemoved(const std::string& aID) { FByDigest.erase(TokenDigest(aID)); }

std::string TvrxHTTPComponentServer_OAuth2_Provider::GetCookieToken(const TIdHTTPRequestInfo& aRequestInfo) {
  // Reads the request's parsed cookies; the first one with the configured name wins, and with
  // cookies disabled the result is "".
  if (!FOAuth2Options.Cookies.Enabled) return std::string();
  for (const auto& [name, value] : aRequestInfo.Cookies)
    if (name == FOAuth2Options.Cookies.CookieName) return value;
  return std::string();
}

// ---- calls on the user's behalf ----

std::string TvrxHTTPComponentServer_OAuth2_Provider::Call(const std::string& aMethod, const std::string& aToken,
                                                          const std::string& aURL, const std::string& aBody,
                                                          const TvrxStringList* aHeaders) {
  // The token opens the user's account at the provider: never in the clear on the
  // network.
  if (!vrxIsBearerTokenTarget(aURL)) throw Exception(kNotOverTLS + vrxRedactLogSecrets(aURL));
  // The caller's list is copied so the added Authorization line does not reach it; the header
  // carries the provider's access token that ProviderAccessToken finds for aToken, the ID the
  // browser holds.
  TvrxStringList headers = aHeaders ? *aHeaders : TvrxStringList();
  headers.push_back("Authorization: Bearer " + ProviderAccessToken(aToken));
  TvrxHTTPAPI_client client(nullptr);
  // Any method other than GET, POST, DELETE and PATCH goes out as PUT.
  if (aMethod == "GET") return client.Get(aURL, &headers);
  if (aMethod == "POST") return client.Post(aURL, aBody, &headers);
  if (aMethod == "DELETE") return client.Delete(aURL, &headers, aBody);
  if (aMethod == "PATCH") return client.Patch(aURL, aBody, &headers);
  return client.Put(aURL, aBody, &headers);
}

// These five pass the token ID given by the caller straight to Call with their method; GET sends
// no body.
std::string TvrxHTTPComponentServer_OAuth2_Provider::Get(const std::string& aToken, const std::string& aURL,
                                                         const TvrxStringList* aHeaders) {
  return Call("GET", aToken, aURL, std::string(), aHeaders);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::Post(const std::string& aToken, const std::string& aURL,
                                                          const std::string& aBody, const TvrxStringList* aHeaders) {
  return Call("POST", aToken, aURL, aBody, aHeaders);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::Delete(const std::string& aToken, const std::string& aURL,
                                                            const TvrxStringList* aHeaders,
                                                            const std::string& aBody) {
  return Call("DELETE", aToken, aURL, aBody, aHeaders);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::Patch(const std::string& aToken, const std::string& aURL,
                                                           const std::string& aBody, const TvrxStringList* aHeaders) {
  return Call("PATCH", aToken, aURL, aBody, aHeaders);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::Put(const std::string& aToken, const std::string& aURL,
                                                         const std::string& aBody, const TvrxStringList* aHeaders) {
  return Call("PUT", aToken, aURL, aBody, aHeaders);
}

// These five take the token ID from the request's session cookie through GetCookieToken instead.
std::string TvrxHTTPComponentServer_OAuth2_Provider::Get(const TIdHTTPRequestInfo& aRequestInfo,
                                                         const std::string& aURL, const TvrxStringList* aHeaders) {
  return Call("GET", GetCookieToken(aRequestInfo), aURL, std::string(), aHeaders);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::Post(const TIdHTTPRequestInfo& aRequestInfo,
                                                          const std::string& aURL, const std::string& aBody,
                                                          const TvrxStringList* aHeaders) {
  return Call("POST", GetCookieToken(aRequestInfo), aURL, aBody, aHeaders);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::Delete(const TIdHTTPRequestInfo& aRequestInfo,
                                                            const std::string& aURL, const TvrxStringList* aHeaders,
                                                            const std::string& aBody) {
  return Call("DELETE", GetCookieToken(aRequestInfo), aURL, aBody, aHeaders);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::Patch(const TIdHTTPRequestInfo& aRequestInfo,
                                                           const std::string& aURL, const std::string& aBody,
                                                           const TvrxStringList* aHeaders) {
  return Call("PATCH", GetCookieToken(aRequestInfo), aURL, aBody, aHeaders);
}

std::string TvrxHTTPComponentServer_OAuth2_Provider::Put(const TIdHTTPRequestInfo& aRequestInfo,
                                                         const std::string& aURL, const std::string& aBody,
                                                         const TvrxStringList* aHeaders) {
  return Call("PUT", GetCookieToken(aRequestInfo), aURL, aBody, aHeaders);
}

}  // namespace vrx
