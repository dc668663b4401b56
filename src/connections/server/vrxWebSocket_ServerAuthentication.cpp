/*
 * Decides whether an incoming request is authenticated and issues single-use session ids.
 * DoAuthentication tries the bearer-token components first, then Basic, URL and session paths in
 * an order chosen by TwsAuthenticationOrder, then an unrecognised Authorization scheme, then a
 * bare OnAuthentication call. Each step writes its outcome into the connection's authentication
 * record. Steps that carry a user and password go through AskServer to
 * OnServerAuthenticationEvent, which checks AuthUsers and, for a session request, records the id
 * in TvrxWSSessionStore. The store keeps a map of sessions, a per-user count and an issue-order
 * queue, all under one mutex; DoSession later takes an id out so it serves once.
 */
#include "connections/server/vrxWebSocket_ServerAuthentication.h"

#include "core/base/vrxBase_Hash.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "http/vrxHTTP_Classes.h"
#include "platform/rtl/SysUtils.h"

#include <openssl/crypto.h>

namespace vrx {

// Both are hashed and the digests compared with CRYPTO_memcmp, so that neither the
// lengths nor the place of a difference show in the time taken.
bool vrxSecretEquals(std::string_view a, std::string_view b) {
  const TBytes da = vrxSHA256Text(a), db = vrxSHA256Text(b);
  return da.size() == db.size() && CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

namespace {

// The request path split at "/"; the empty text before the first "/" is part 0.
std::vector<std::string> PathParts(const TvrxHeaderLines& aHeaders) {
  // Example: "/vrx/auth/url/ann/pw" gives "", "vrx", "auth", "url", "ann", "pw", so the fifth part
  // (index 4) is the first one after the fixed prefix.
  return vrxSplitDelimited(vrxGetGETPath(aHeaders), '/');
}

bool PathStartsWith(const TvrxHeaderLines& aHeaders, std::string_view aPrefix) {
  return vrxStartsText(vrxGetGETPath(aHeaders), aPrefix);
}

// The value of the first "Authorization" line.
std::string AuthorizationValue(const TvrxHeaderLines& aHeaders) {
  // Starts at index 1 so the request line is never read as a header; returns empty text when no
  // line is named Authorization.
  for (size_t i = 1; i < aHeaders.size(); ++i) {
    std::string name, value;
    if (vrxSplitHeaderLine(aHeaders[i], name, value) && SameText(name, "Authorization")) return value;
  }
  return std::string();
}

}  // namespace

// ---- users ----

bool vrxIsUserAuthorized(const TvrxStringList& aUsers, std::string_view aUser, std::string_view aPassword) {
  if (aUser.empty()) return false;
  // Both sides are upper-cased, so a request for "ann" matches a line "ANN=pw".
  const std::string user = UpperCase(aUser);
  bool found = false, accepted = false;
  for (const std::string& line : aUsers) {
    const size_t equals = line.find('=');
    // Only the first "=" splits, so a password may itself contain "=" or be empty; a line with no
    // name cannot match.
    if (equals == std::string::npos || equals == 0) continue;
    // Both comparisons run for every line; only the first line of a name counts, as a
    // name=value list reads.
    const bool nameMatches = vrxSecretEquals(UpperCase(std::string_view(line).substr(0, equals)), user);
    const bool passwordMatches = vrxSecretEquals(std::string_view(line).substr(equals + 1), aPassword);
    // Example: with lines "ann=a" and "ANN=b", password "b" is refused, because the first line
    // naming ann fixed the answer and later ones are only compared for timing.
    if (nameMatches && !found) {
      found = true;
      accepted = passwordMatches;
    }
  }
  // False when no line names the user, whatever the password.
  return accepted;
}

bool vrxSplitBasicCredentials(std::string_view aCredentials, std::string& aUser, std::string& aPassword) {
  // Example: "ann:p:q" gives user "ann" and password "p:q"; ":x" gives an empty user, which
  // vrxIsUserAuthorized then refuses.
  const size_t colon = aCredentials.find(':');
  if (colon == std::string_view::npos) return false;
  aUser = aCredentials.substr(0, colon);
  aPassword = aCredentials.substr(colon + 1);
  return true;
}

// ---- session store ----

TvrxWSSessionStore::TvrxWSSessionStore(TClock aClock) : FClock(std::move(aClock)) {}

// A clock given to the constructor or SetClock replaces the monotonic one.
int64_t TvrxWSSessionStore::Now() const { return FClock ? FClock() : vrxMonotonicMs(); }

// Walks the issue queue from the oldest entry: an entry whose id is gone or whose serial no longer
// matches is popped as stale, an expired live session is erased with its entry, and the first live
// unexpired entry stops the walk.
void TvrxWSSessionStore::Prune(int64_t aNowMs) {
  while (!FOrder.empty()) {
    const auto& [id, serial] = FOrder.front();
    auto it = FSessions.find(id);
    const bool live = it != FSessions.end() && it->second.Serial == serial;
    if (live && it->second.ExpiresMs > aNowMs) break;
    if (live) Erase(it);
    FOrder.pop_front();
  }
}

// Drops the user's count entry when it reaches zero, so FUserCounts holds only users with live
// sessions; the FOrder entry stays and is later skipped by Prune because its id is gone.
void TvrxWSSessionStore::Erase(std::unordered_map<std::string, TSession>::iterator aSession) {
  auto count = FUserCounts.find(UpperCase(aSession->second.User));
  if (count != FUserCounts.end() && --count->second == 0) FUserCounts.erase(count);
  FSessions.erase(aSession);
}

// Scans from the oldest issued entry and erases only the first live session of this user; with no
// match nothing changes.
void TvrxWSSessionStore::EraseOldestOf(const std::string& aUserKey) {
  for (const auto& [id, serial] : FOrder) {
    auto it = FSessions.find(id);
    if (it != FSessions.end() && it->second.Serial == serial && UpperCase(it->second.User) == aUserKey) {
      Erase(it);
      return;
    }
  }
}

bool TvrxWSSessionStore::Add(const std::string& aSessionID, const std::string& aUser, const std::string& aPassword) {
  // A zero limit refuses every session before the lock is taken.
  if (aSessionID.empty() || MaxSessions == 0 || MaxSessionsPerUser == 0) return false;
  std::lock_guard lock(FLock);
  const int64_t now = Now();
  // Pruning first frees expired ids, so they count neither toward a full store nor toward the
  // user's share.
  Prune(now);
  if (FSessions.count(aSessionID)) return false;
  // A user who asks for more ids than its share gives up its own oldest unused one;
  // a full store takes no newcomer: no user's ids ever push out another user's.
  const std::string userKey = UpperCase(aUser);
  auto count = FUserCounts.find(userKey);
  // Example: with MaxSessionsPerUser 2 and ann holding ids A then B, adding C erases A and ann
  // ends with B and C.
  if (count != FUserCounts.end() && count->second >= MaxSessionsPerUser) EraseOldestOf(userKey);
  if (FSessions.size() >= MaxSessions) return false;
  // A fresh serial marks this issue, so a queue entry left by an earlier session under the same id
  // no longer matches it.
  const uint64_t serial = ++FSerial;
  FSessions.emplace(aSessionID, TSession{aUser, aPassword, now + TimeToLiveMs, serial});
  ++FUserCounts[userKey];
  FOrder.emplace_back(aSessionID, serial);
  return true;
}

bool TvrxWSSessionStore::Take(const std::string& aSessionID, std::string& aUser, std::string& aPassword) {
  std::lock_guard lock(FLock);
  auto it = FSessions.find(aSessionID);
  if (it == FSessions.end()) return false;
  // Copied before Erase destroys the map entry; an expired session is removed too, so a late
  // attempt still spends the id.
  const TSession session = it->second;
  Erase(it);
  if (session.ExpiresMs <= Now()) return false;
  aUser = session.User;
  aPassword = session.Password;
  return true;
}

bool TvrxWSSessionStore::Contains(const std::string& aSessionID) {
  std::lock_guard lock(FLock);
  // Pruning first keeps expired ids from being reported.
  Prune(Now());
  return FSessions.count(aSessionID) != 0;
}

size_t TvrxWSSessionStore::Count() {
  std::lock_guard lock(FLock);
  Prune(Now());
  return FSessions.size();
}

// ---- the server's decision ----

void TvrxWSServerAuthentication::OnServerAuthenticationEvent(const TvrxWSConnectionPtr& Connection,
                                                             const std::string& aUser, const std::string& aPassword,
                                                             bool& Authenticated) {
  // AuthUsers can only turn the answer to true; a value already true on entry stays true unless
  // OnAuthentication clears it.
  if (vrxIsUserAuthorized(FOptions.AuthUsers, aUser, aPassword)) Authenticated = true;
  if (OnAuthentication) OnAuthentication(Connection, aUser, aPassword, Authenticated);
  auto* server = dynamic_cast<TvrxWSConnectionServer*>(Connection.get());
  // Refused users and connections that are not server connections record no session.
  if (!Authenticated || !server) return;
  TvrxWSConnectionAuthentication& record = server->Authentication();
  // No id to hand out (the store is full): the request is refused, not answered with
  // an id that would not serve.
  if (record.AuthType == authSession && !FSessions.Add(record.SessionID(), aUser, aPassword)) Authenticated = false;
}

bool TvrxWSServerAuthentication::AskServer(TvrxWSConnectionServer& Connection) {
  TvrxWSConnectionAuthentication& record = Connection.Authentication();
  bool authenticated = record.Authenticated;
  // Starts from the record's current answer, so an earlier acceptance holds unless the decision
  // clears it.
  OnServerAuthenticationEvent(Connection.Self(), record.User, record.Password, authenticated);
  record.Authenticated = authenticated;
  return authenticated;
}

// ---- the chain ----

bool TvrxWSServerAuthentication::DoAuthentication(TvrxWSConnectionServer& Connection,
                                                  const TvrxHeaderLines& aHeaders, TwsAuthenticationOrder aOrder) {
  // Tokens are tried first in both orders.
  if (IsTokenAccepted(Connection, aHeaders)) return true;
  const bool basic = FOptions.Basic.Enabled && vrxHasBasicAuthorization(aHeaders);
  // Listening puts Basic ahead of URL and session and lets other schemes reach
  // OnUnknownAuthentication; Neutral puts Basic after them and has no step for other schemes.
  const bool listening = aOrder == TwsAuthenticationOrder::Listening;
  if (listening && basic) return DoBasic(Connection, aHeaders);
  if (FOptions.URL.Enabled && PathStartsWith(aHeaders, "/vrx/auth/url/")) return DoURL(Connection, aHeaders);
  if (FOptions.Session.Enabled && PathStartsWith(aHeaders, "/vrx/auth/session/"))
    return DoSession(Connection, aHeaders);
  if (!listening && basic) return DoBasic(Connection, aHeaders);
  if (listening && vrxHasAuthorization(aHeaders)) return DoUnknownScheme(Connection, aHeaders);
  TvrxWSConnectionAuthentication& record = Connection.Authentication();
  // Without a handler the record's earlier answer is returned unchanged.
  if (OnAuthentication) {
    bool authenticated = record.Authenticated;
    OnAuthentication(Connection.Self(), std::string(), std::string(), authenticated);
    record.Authenticated = authenticated;
  }
  return record.Authenticated;
}

bool TvrxWSServerAuthentication::IsTokenAccepted(TvrxWSConnectionServer& Connection,
                                                 const TvrxHeaderLines& aHeaders) {
  const std::pair<TvrxHTTPComponentServerAuthToken_Base*, TwsAuthentication> components[] = {
      {FOptions.OAuth.OAuth2, authOAuth2},
      {FOptions.OAuth.OAuth2Provider, authOAuth2Provider},
      {FOptions.JWT.JWT, authJWT},
  };
  // The first component that accepts sets AuthType; later ones are not asked. Unassigned
  // components are skipped.
  for (const auto& [component, kind] : components) {
    if (component && component->IsRequestTokenValid(Connection.Self(), aHeaders)) {
      TvrxWSConnectionAuthentication& record = Connection.Authentication();
      record.AuthType = kind;
      record.Authenticated = true;
      return true;
    }
  }
  return false;
}

bool TvrxWSServerAuthentication::DoBasic(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders) {
  TvrxWSConnectionAuthentication& record = Connection.Authentication();
  std::string credentials, user, password;
  try {
    // A decoding failure leaves the credentials empty, which has no colon and is refused below.
    credentials = vrxGetBasicCredentials(aHeaders);
  } catch (const std::exception&) {
    // Not Base64: no credentials.
  }
  if (!vrxSplitBasicCredentials(credentials, user, password)) {
    record.Authenticated = false;
    return false;
  }
  record.AuthType = authBasic;
  record.User = user;
  record.Password = password;
  return AskServer(Connection);
}

bool TvrxWSServerAuthentication::DoURL(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders) {
  TvrxWSConnectionAuthentication& record = Connection.Authentication();
  const std::vector<std::string> parts = PathParts(aHeaders);
  // Example: "/vrx/auth/url/ann/pw" has six parts, user "ann" at index 4 and password "pw" at
  // index 5.
  if (parts.size() > 5) {
    record.AuthType = authURL;
    record.User = parts[4];
    record.Password = parts[5];
    AskServer(Connection);
  }
  // With fewer parts the record is untouched and its earlier answer is returned.
  return record.Authenticated;
}

bool TvrxWSServerAuthentication::DoSession(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders) {
  TvrxWSConnectionAuthentication& record = Connection.Authentication();
  const std::vector<std::string> parts = PathParts(aHeaders);
  std::string user, password;
  // Example: "/vrx/auth/session/X" puts the id X at index 4. The session id is copied into the
  // record only when Take succeeds.
  record.Authenticated = parts.size() > 4 && FSessions.Take(parts[4], user, password);
  if (record.Authenticated) {
    record.SetSessionID(parts[4]);
    record.User = user;
    record.Password = password;
  }
  return record.Authenticated;
}

bool TvrxWSServerAuthentication::DoUnknownScheme(TvrxWSConnectionServer& Connection,
                                                 const TvrxHeaderLines& aHeaders) {
  TvrxWSConnectionAuthentication& record = Connection.Authentication();
  bool authenticated = false;
  if (OnUnknownAuthentication) {
    const std::string value = AuthorizationValue(aHeaders);
    // Example: "Bearer abc" gives scheme "Bearer" and data "abc"; a value without a blank is all
    // scheme with empty data.
    const size_t blank = value.find(' ');
    const std::string scheme = value.substr(0, blank);
    const std::string data = blank == std::string::npos ? std::string() : value.substr(blank + 1);
    // The handler sees the record's current user and password; its changes are kept only when it
    // authenticates.
    std::string user = record.User, password = record.Password;
    OnUnknownAuthentication(Connection.Self(), scheme, data, user, password, authenticated);
    if (authenticated) {
      record.User = user;
      record.Password = password;
    }
  }
  record.Authenticated = authenticated;
  return authenticated;
}

// ---- answers ----

bool TvrxWSServerAuthentication::DoSessionRequest(TvrxWSConnectionServer& Connection,
                                                  const TvrxHeaderLines& aHeaders, bool aAnswerRefusal) {
  const std::vector<std::string> parts = PathParts(aHeaders);
  TvrxWSConnectionAuthentication& record = Connection.Authentication();
  // Example: "/vrx/req/auth/session/ann/pw" puts the user at index 5 and the password at index 6;
  // without index 6 the password is empty.
  if (parts.size() > 5) {
    record.AuthType = authSession;
    record.User = parts[5];
    record.Password = parts.size() > 6 ? parts[6] : std::string();
    AskServer(Connection);
  }
  const TvrxStringList close{"Connection: close"};
  if (!record.Authenticated) {
    const TvrxStringList headers{"Connection: close", std::string(kvrxServerHeader)};
    // With aAnswerRefusal false nothing is written and the caller answers.
    if (aAnswerRefusal) Connection.SendResponseHTTPStatus(404, "Not Found", &headers);
    return false;
  }
  std::string extensions;
  // Extension names are joined with CRLF, so each takes its own line in the body.
  for (const std::string& name : Connection.Extensions().List()) extensions += (extensions.empty() ? "" : "\r\n") + name;
  // Example: id X, extensions a and b, protocol chat give "X\r\na\r\nb\r\nchat\r\n"; with no
  // extensions that line is empty.
  const std::string body = Trim(record.SessionID()) + "\r\n" + Trim(extensions) + "\r\n" +
                           Trim(Connection.Protocol) + "\r\n";
  Connection.SendResponseHTTP(body, "text/plain", &close);
  return true;
}

void TvrxWSServerAuthentication::DoHTTPUnauthorized(TvrxWSConnectionServer& Connection) {
  TvrxStringList headers{"Connection: close"};
  // The challenge is offered only when Basic can be used.
  if (FOptions.Basic.Enabled)
    headers.push_back(std::string("WWW-Authenticate: Basic realm=\"") + kvrxAuthenticationRealm + "\"");
  headers.emplace_back(kvrxServerHeader);
  Connection.SendResponseHTTPStatus(401, "Unauthorized", &headers);
}

}  // namespace vrx
