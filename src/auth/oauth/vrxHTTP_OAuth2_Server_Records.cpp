/*
 * Keeps the OAuth 2 records: token holders that make a long random identifier on first read,
 * authorization requests whose token expiry comes from their application, a request queue indexed
 * by SHA-256 digests of codes, access, refresh and retired refresh tokens, and the provider's HTTP
 * answer. Requests enter the queue through AddItem, AddPending (sign-ins under way, capped in all,
 * per client and per source) or AddClientGrant (issued grants, capped per client). UpdateKeys must
 * run again after a request's secrets or state change, so that the digest maps and pending counts
 * follow, and IDRemoved takes back every entry of a request. A look-up hashes the secret, finds
 * the record by its digest, then compares the record's own secret in constant time.
 */
#include "auth/oauth/vrxHTTP_OAuth2_Server_Records.h"

#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxBase_Random.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "platform/net/HTTPServer.h"
#include "platform/rtl/SysUtils.h"

#include <cmath>

namespace vrx {

namespace {

// TDateTime counts days, so seconds are divided by this: 3600 s is 1/24 of a day.
constexpr double kRecordsSecondsPerDay = 86400.0;
const char* const kApplicationNotAssigned = "Application is not Assigned.";

// The raw SHA-256 bytes become the map key, so the maps hold digests, never the secrets
// themselves.
std::string Digest(const std::string& aSecret) {
  const TBytes digest = vrxSHA256Text(aSecret);
  return std::string(digest.begin(), digest.end());
}

// The explicit length 3 keeps NUL in the set; a plain C-string literal would end before it. CR, LF
// or NUL anywhere counts.
bool HasLineBreak(std::string_view aText) {
  return aText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// The long identifier is two GUID texts joined, the short one is one, both lowercased.
std::string vrxOAuth2LongIdentifier() { return LowerCase(vrxNewGuidText() + vrxNewGuidText()); }

std::string vrxOAuth2ShortIdentifier() { return LowerCase(vrxNewGuidText()); }

// ---- tokens ----

std::string TvrxHTTPOAuth2AccessToken::AccessToken() {
  // Under the lock, two threads reading at once get the same identifier: the first read makes it,
  // later reads return it, and after SetAccessToken("") the next read makes a new one.
  std::lock_guard lock(FLock);
  if (FAccessToken.empty()) FAccessToken = vrxOAuth2LongIdentifier();
  return FAccessToken;
}

void TvrxHTTPOAuth2AccessToken::SetAccessToken(const std::string& aValue) {
  std::lock_guard lock(FLock);
  FAccessToken = aValue;
}

std::string TvrxHTTPOAuth2AccessToken::RefreshToken() {
  std::lock_guard lock(FLock);
  if (FRefreshToken.empty()) FRefreshToken = vrxOAuth2LongIdentifier();
  return FRefreshToken;
}

void TvrxHTTPOAuth2AccessToken::SetRefreshToken(const std::string& aValue) {
  std::lock_guard lock(FLock);
  FRefreshToken = aValue;
}

// The IfAny readers never make a secret, so a look-up or UpdateKeys cannot create one; "" means
// none yet.
std::string TvrxHTTPOAuth2AccessToken::AccessTokenIfAny() const {
  std::lock_guard lock(FLock);
  return FAccessToken;
}

std::string TvrxHTTPOAuth2AccessToken::RefreshTokenIfAny() const {
  std::lock_guard lock(FLock);
  return FRefreshToken;
}

TDateTime TvrxHTTPOAuth2AccessToken::Expires() const {
  std::lock_guard lock(FLock);
  return FExpires;
}

void TvrxHTTPOAuth2AccessToken::SetExpires(TDateTime aValue) {
  std::lock_guard lock(FLock);
  FExpires = aValue;
}

// -1 when the token expires at aNow or earlier, so callers treat ExpiresIn <= 0 as expired; a far
// expiry is clamped to INT32_MAX.
int32_t TvrxHTTPOAuth2AccessToken::ExpiresIn(TDateTime aNow) const {
  const TDateTime expires = Expires();
  if (expires <= aNow) return -1;
  // Half a millisecond absorbs the rounding of date-time arithmetic: a token made
  // to live 3600 s tells 3600 s at once, not 3599.
  return int32_t(std::min(std::floor((expires - aNow) * kRecordsSecondsPerDay + 0.0005), double(INT32_MAX)));
}

// Both secrets are cleared, so the next reads make fresh ones; the refresh overload below clears
// only the access token and keeps the refresh token.
void TvrxHTTPOAuth2AccessToken::NewToken(TDateTime aExpires) {
  std::lock_guard lock(FLock);
  FAccessToken.clear();
  FRefreshToken.clear();
  FExpires = aExpires;
}

void TvrxHTTPOAuth2AccessToken::RefreshToken(TDateTime aExpires) {
  std::lock_guard lock(FLock);
  FAccessToken.clear();
  FExpires = aExpires;
}

// ---- requests ----

TvrxHTTPOAuth2Request::TvrxHTTPOAuth2Request() { ID = vrxOAuth2LongIdentifier(); }

// The code is a short identifier, made once under its own lock.
std::string TvrxHTTPOAuth2Request::AuthorizationCode() {
  std::lock_guard lock(FCodeLock);
  if (FAuthorizationCode.empty()) FAuthorizationCode = vrxOAuth2ShortIdentifier();
  return FAuthorizationCode;
}

std::string TvrxHTTPOAuth2Request::AuthorizationCodeIfAny() const {
  std::lock_guard lock(FCodeLock);
  return FAuthorizationCode;
}

// App->ExpiresIn is in seconds: 3600 moves the expiry 1/24 of a day past aNow. Without an
// application this throws and the token is unchanged.
void TvrxHTTPOAuth2Request::NewToken(TDateTime aNow) {
  if (!App) throw Exception(kApplicationNotAssigned);
  FToken.NewToken(aNow + App->ExpiresIn / kRecordsSecondsPerDay);
}

void TvrxHTTPOAuth2Request::RefreshToken(TDateTime aNow) {
  if (!App) throw Exception(kApplicationNotAssigned);
  FToken.RefreshToken(aNow + App->ExpiresIn / kRecordsSecondsPerDay);
}

// ---- the requests' look-ups ----

TvrxHTTPOAuth2RequestPtr TvrxHTTPOAuth2Requests::Find(TKind aKind, const std::string& aSecret) {
  // An empty secret never matches, so a request whose secret is still unset cannot be found by "".
  if (aSecret.empty()) return nullptr;
  const std::string digest = Digest(aSecret);
  TvrxLock lock(FLock);
  const auto found = FByDigest[aKind].find(digest);
  if (found == FByDigest[aKind].end()) return nullptr;
  const TvrxHTTPOAuth2RequestPtr& request = found->second;
  // The map found a record by the digest; the record's own secret decides, compared
  // in constant time (a retired token is kept as its digest only).
  std::string held;
  // A retired refresh token is kept only as its digest, so for that kind the digest itself is
  // compared.
  switch (aKind) {
    case kCode: held = request->AuthorizationCodeIfAny(); break;
    case kAccess: held = request->Token().AccessTokenIfAny(); break;
    case kRefresh: held = request->Token().RefreshTokenIfAny(); break;
    default: return vrxSecretEquals(found->first, digest) ? request : nullptr;
  }
  // A record whose secret was cleared after its key was set gives "" here and is not returned.
  return !held.empty() && vrxSecretEquals(held, aSecret) ? request : nullptr;
}

TvrxHTTPOAuth2RequestPtr TvrxHTTPOAuth2Requests::GetRequestByAuthorizationCode(const std::string& aCode) {
  return Find(kCode, aCode);
}

TvrxHTTPOAuth2RequestPtr TvrxHTTPOAuth2Requests::GetRequestByAccessToken(const std::string& aAccessToken) {
  return Find(kAccess, aAccessToken);
}

TvrxHTTPOAuth2RequestPtr TvrxHTTPOAuth2Requests::GetRequestByRefreshToken(const std::string& aRefreshToken) {
  return Find(kRefresh, aRefreshToken);
}

TvrxHTTPOAuth2RequestPtr TvrxHTTPOAuth2Requests::GetRequestByRetiredRefreshToken(const std::string& aRefreshToken) {
  return Find(kRetired, aRefreshToken);
}

// An item that is not a request is queued but gets no keys.
void TvrxHTTPOAuth2Requests::AddItem(TvrxQueueItemPtr aItem) {
  auto request = std::dynamic_pointer_cast<TvrxHTTPOAuth2Request>(aItem);
  TvrxLock lock(FLock);
  TvrxQueue::AddItem(aItem);
  if (request) UpdateKeys(request);
}

// Called with the lock held; any one of the three caps (all sign-ins, per client, per source)
// makes it full.
bool TvrxHTTPOAuth2Requests::IsFull(const std::string& aClientId, const std::string& aSourceKey) const {
  if (FPending.size() >= kMaxPending) return true;
  const auto client = FPendingByClient.find(aClientId);
  if (client != FPendingByClient.end() && client->second.size() >= kMaxPendingPerClient) return true;
  const auto source = FPendingBySource.find(aSourceKey);
  return source != FPendingBySource.end() && source->second >= kMaxPendingPerSource;
}

bool TvrxHTTPOAuth2Requests::AddPending(const TvrxHTTPOAuth2RequestPtr& aRequest, const std::string& aSourceKey) {
  // An issued request never counts as a sign-in under way.
  if (!aRequest || aRequest->CurrentState == oat2AccessToken) return false;
  TvrxLock lock(FLock);
  if (IsFull(aRequest->Client_Id, aSourceKey)) return false;
  // UpdateKeys registers the request as pending; the source is recorded after it, and DropPending
  // lowers the source count only when one is recorded.
  TvrxQueue::AddItem(aRequest);
  UpdateKeys(aRequest);
  TKeys& keys = FKeys[aRequest->ID];
  keys.Source = aSourceKey;
  ++FPendingBySource[aSourceKey];
  return true;
}

// For requests already at the access-token state. At the per-client cap, the client's expired
// grants, or ones no longer queued, are deleted first; if it is still full, false is returned and
// nothing is added.
bool TvrxHTTPOAuth2Requests::AddClientGrant(const TvrxHTTPOAuth2RequestPtr& aRequest, TDateTime aNow) {
  if (!aRequest || aRequest->CurrentState != oat2AccessToken) return false;
  TvrxLock lock(FLock);
  const std::string& clientId = aRequest->Client_Id;
  if (const auto grants = FGrantsByClient.find(clientId);
      grants != FGrantsByClient.end() && grants->second.size() >= MaxClientGrantsPerClient) {
    // Room from the client's own expired grants, oldest first; never from a live one.
    std::vector<std::string> expired;
    for (const auto& [seq, id] : grants->second) {
      const TvrxHTTPOAuth2RequestPtr grant = GetRequest(id);
      if (!grant || grant->Token().ExpiresIn(aNow) <= 0) expired.push_back(id);
    }
    // Ids are collected first and deleted after the walk, so the walk never runs over a map that
    // deletion may change.
    for (const std::string& id : expired) DeleteItem(id);
    // Looked up again: IDRemoved erases the client's entry once its last grant goes.
    const auto left = FGrantsByClient.find(clientId);
    if (left != FGrantsByClient.end() && left->second.size() >= MaxClientGrantsPerClient) return false;
  }
  TvrxQueue::AddItem(aRequest);
  UpdateKeys(aRequest);
  TKeys& keys = FKeys[aRequest->ID];
  keys.ClientId = clientId;
  // The sequence only grows, so each client's map keeps its grants oldest first.
  keys.GrantSeq = ++FGrantSeq;
  FGrantsByClient[clientId].emplace(keys.GrantSeq, aRequest->ID);
  return true;
}

void TvrxHTTPOAuth2Requests::EraseKey(const std::string& aID, TKind aKind, const std::string& aDigest) {
  // Only this request's entry: a token given twice (AddToken) names the later request.
  const auto found = aDigest.empty() ? FByDigest[aKind].end() : FByDigest[aKind].find(aDigest);
  // An empty digest means no key was set, so nothing is erased.
  if (found != FByDigest[aKind].end() && found->second->ID == aID) FByDigest[aKind].erase(found);
}

void TvrxHTTPOAuth2Requests::SetKey(const TvrxHTTPOAuth2RequestPtr& aRequest, TKeys& aKeys, TKind aKind,
                                    const std::string& aSecret) {
  // An unchanged secret gives the same digest and leaves the maps as they are; a cleared one
  // erases the old entry and adds none.
  const std::string digest = aSecret.empty() ? std::string() : Digest(aSecret);
  if (digest == aKeys.Digest[aKind]) return;
  EraseKey(aRequest->ID, aKind, aKeys.Digest[aKind]);
  aKeys.Digest[aKind] = digest;
  if (!digest.empty()) FByDigest[aKind][digest] = aRequest;
}

void TvrxHTTPOAuth2Requests::DropPending(TKeys& aKeys) {
  // PendingSeq 0 means the request is not pending.
  if (aKeys.PendingSeq == 0) return;
  FPending.erase(aKeys.PendingSeq);
  const auto client = FPendingByClient.find(aKeys.ClientId);
  if (client != FPendingByClient.end()) {
    client->second.erase(aKeys.PendingSeq);
    if (client->second.empty()) FPendingByClient.erase(client);
  }
  if (!aKeys.Source.empty()) {
    const auto source = FPendingBySource.find(aKeys.Source);
    // A source's count is dropped at zero, so PendingCountOfSource then reads 0.
    if (source != FPendingBySource.end() && --source->second == 0) FPendingBySource.erase(source);
    aKeys.Source.clear();
  }
  aKeys.PendingSeq = 0;
}

void TvrxHTTPOAuth2Requests::UpdateKeys(const TvrxHTTPOAuth2RequestPtr& aRequest,
                                        const std::string& aRetiredRefreshToken) {
  TvrxLock lock(FLock);
  // Requests not in the queue get no keys.
  if (!aRequest || !GetItem(aRequest->ID)) return;
  const std::string& id = aRequest->ID;
  const bool added = !FKeys.contains(id);
  TKeys& keys = FKeys[id];
  SetKey(aRequest, keys, kCode, aRequest->AuthorizationCodeIfAny());
  SetKey(aRequest, keys, kAccess, aRequest->Token().AccessTokenIfAny());
  SetKey(aRequest, keys, kRefresh, aRequest->Token().RefreshTokenIfAny());
  // Each retired refresh token stays findable; once there are more than kMaxRetiredRefreshTokens,
  // the oldest digest is erased.
  if (!aRetiredRefreshToken.empty()) {
    const std::string digest = Digest(aRetiredRefreshToken);
    keys.Retired.push_back(digest);
    FByDigest[kRetired][digest] = aRequest;
    if (keys.Retired.size() > kMaxRetiredRefreshTokens) {
      EraseKey(id, kRetired, keys.Retired.front());
      keys.Retired.pop_front();
    }
  }
  // Reaching the access-token state ends the sign-in; only a request seen for the first time, and
  // not yet issued, is registered as pending.
  if (aRequest->CurrentState == oat2AccessToken) {
    DropPending(keys);
  } else if (added) {
    keys.ClientId = aRequest->Client_Id;
    keys.PendingSeq = ++FPendingSeq;
    FPending.emplace(keys.PendingSeq, id);
    FPendingByClient[keys.ClientId].emplace(keys.PendingSeq, id);
  }
}

void TvrxHTTPOAuth2Requests::IDRemoved(const std::string& aID) {
  const auto found = FKeys.find(aID);
  if (found == FKeys.end()) return;
  TKeys& keys = found->second;
  // Every current key kind except retired is erased, then each retired digest; EraseKey leaves
  // entries that now name another request.
  for (int kind = kCode; kind < kRetired; ++kind) EraseKey(aID, TKind(kind), keys.Digest[kind]);
  for (const std::string& digest : keys.Retired) EraseKey(aID, kRetired, digest);
  DropPending(keys);
  if (keys.GrantSeq != 0) {
    const auto grants = FGrantsByClient.find(keys.ClientId);
    if (grants != FGrantsByClient.end()) {
      grants->second.erase(keys.GrantSeq);
      if (grants->second.empty()) FGrantsByClient.erase(grants);
    }
  }
  FKeys.erase(found);
}

size_t TvrxHTTPOAuth2Requests::PendingCount() {
  TvrxLock lock(FLock);
  return FPending.size();
}

size_t TvrxHTTPOAuth2Requests::PendingCountOfSource(const std::string& aSourceKey) {
  TvrxLock lock(FLock);
  const auto source = FPendingBySource.find(aSourceKey);
  return source == FPendingBySource.end() ? 0 : source->second;
}

size_t TvrxHTTPOAuth2Requests::ClientGrantCount(const std::string& aClientId) {
  TvrxLock lock(FLock);
  const auto grants = FGrantsByClient.find(aClientId);
  return grants == FGrantsByClient.end() ? 0 : grants->second.size();
}

size_t TvrxHTTPOAuth2Requests::PendingCount(const std::string& aClientId) {
  TvrxLock lock(FLock);
  const auto client = FPendingByClient.find(aClientId);
  return client == FPendingByClient.end() ? 0 : client->second.size();
}

// ---- provider answers ----

std::string TvrxHTTPOAuth2ProviderResponse::ResponseText() const {
  // Header lines holding CR, LF or NUL are dropped so that none can split the response.
  std::vector<std::string> headers;
  for (const std::string& line : FCustomHeaders)
    if (!HasLineBreak(line)) headers.push_back(line);
  // A redirect wins over an error, and an error over content; an unusable redirect URL, or no
  // content, gives "" and nothing is sent.
  if (!RedirectURL.empty()) {
    if (HasLineBreak(RedirectURL)) return std::string();
    return BuildResponseHTTPRedirect(RedirectURL, headers);
  }
  if (ErrorCode > 0) {
    // The text of an error answer is shown as text, never read as markup.
    return BuildResponseHTTPContent(ErrorCode, TIdHTTPResponseInfo::StatusText(ErrorCode), Content,
                                    "text/plain; charset=utf-8", {});
  }
  if (Content.empty()) return std::string();
  // A content type with a line break falls back to HTML.
  const std::string type = HasLineBreak(ContentType) ? std::string("text/html; charset=utf-8") : ContentType;
  // no-store keeps caches from holding the answer.
  headers.emplace_back("Cache-Control: no-store");
  return BuildResponseHTTPContent(200, "OK", Content, type, headers);
}

bool TvrxHTTPOAuth2ProviderResponse::DoResponse() {
  // True only when text was written: empty text or a connection of another kind sends nothing.
  const std::string text = ResponseText();
  auto* connection = dynamic_cast<TvrxWSConnection_Abstract*>(Connection.get());
  if (text.empty() || !connection) return false;
  connection->WriteBytes(text);
  return true;
}

// ---- options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2Server_Authorization, TPersistent, {
  Enabled = s->Enabled;
  URL = s->URL;
})

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2Server_Token, TPersistent, {
  Enabled = s->Enabled;
  URL = s->URL;
})

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2Server_Options, TPersistent, {
  Authorization.Assign(s->Authorization);
  Token.Assign(s->Token);
  RefreshTokenLifetime = s->RefreshTokenLifetime;
})

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2ServerCookies_Options, TPersistent, {
  CookieName = s->CookieName;
  Domain = s->Domain;
  Enabled = s->Enabled;
  HttpOnly = s->HttpOnly;
  MaxAge = s->MaxAge;
  SameSite = s->SameSite;
  Secure = s->Secure;
})

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2ServerProvider_Options, TPersistent, {
  Cookies.Assign(s->Cookies);
  HTTPClientOptions.Assign(s->HTTPClientOptions);
})

}  // namespace vrx
