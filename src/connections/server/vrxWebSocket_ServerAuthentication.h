// Authentication of the requests a server receives: the chain of methods a client can
// use, the server's decision on a user and password, the session store and the
// session request, and the 401 answer.
//
// The chain (DoAuthentication), tried in this order; the first that applies decides:
//   1-3 bearer token: the OAuth 2, OAuth 2 provider and JSON Web Token components of
//       the options, when assigned, each asked about the request's headers; a token
//       one of them accepts authenticates, a refused one lets the chain go on. They
//       are asked over plain connections as well as over TLS.
//   4   Basic (when enabled, with an "Authorization: Basic" line): the decoded text
//       split at its first colon (RFC 7617 2: the user-id cannot contain a colon, the
//       password can) into user and password; the server's decision.
//   5   URL (when enabled, path /vrx/auth/url/<user>/<password>): the server's decision.
//   6   session (when enabled, path /vrx/auth/session/<id>): an id the store holds and
//       that has not expired; it is taken out of the store, so it serves once.
//   7   any other "Authorization" line: OnUnknownAuthentication with the scheme and
//       the data; refused without a handler.
//   8   otherwise OnAuthentication with an empty user and password.
// The transport-neutral server (TvrxWSServer_Base) asks in its own order: the tokens,
// URL, session, Basic, then OnAuthentication; it has no step for other schemes.
// The outcome is kept in the connection's authentication record (Authenticated,
// AuthType, User, Password, SessionID).
//
// The server's decision (OnServerAuthenticationEvent): AuthUsers must hold a line for
// the user (name compared without regard to letter case) whose password equals the one
// given; every line is compared in full, in time that does not depend on where the
// texts differ, and a user that has no line is never accepted, whatever the password
// (an empty one included). Then OnAuthentication may change the answer either way. A
// session request that is accepted records a new session in the store.
//
// Session store: ids are the connection's SessionID (a GUID from OpenSSL's RAND_bytes,
// 122 random bits); each lives TimeToLiveMs after it was issued and serves one
// connection; at most MaxSessions are kept, and at most MaxSessionsPerUser of one user
// (user names compared without regard to letter case): a user beyond its share gives
// up its own oldest id, and a full store refuses the session request. Look-up and
// removal are one step under the store's lock, so two connections can never both use
// an id.
//
// Threading: the chain and the decision run in the connection's thread, for many
// connections at once: the options and events are set up before the server starts and
// only read afterwards; the store carries its own lock; the events are raised without
// a lock held.
#pragma once

#include "connections/server/vrxWebSocket_ServerConnection.h"
#include "connections/server/vrxWebSocket_Server_Base.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vrx {

// Equal secrets, found in a time that depends on neither text's content nor on where
// they differ.
bool vrxSecretEquals(std::string_view a, std::string_view b);

// The realm of the server's Basic challenge.
inline constexpr const char* kvrxAuthenticationRealm = "vrxWebSockets 2023.2.0";

// The application's decision on an "Authorization" scheme the server does not know;
// aUser and aPassword come in with the record's values and go back into it when the
// handler authenticates.
using TvrxWSUnknownAuthenticationEvent =
    std::function<void(const TvrxWSConnectionPtr& Connection, const std::string& AuthType,
                       const std::string& AuthData, std::string& aUser, std::string& aPassword,
                       bool& Authenticated)>;

// AuthUsers ("name=password" lines) holds the user (letter case ignored) with exactly
// this password; see above for the comparison. False for an empty user.
bool vrxIsUserAuthorized(const TvrxStringList& aUsers, std::string_view aUser, std::string_view aPassword);
// Decoded Basic credentials "user:password" split at the first colon; false without a
// colon.
bool vrxSplitBasicCredentials(std::string_view aCredentials, std::string& aUser, std::string& aPassword);

enum class TwsAuthenticationOrder : uint8_t { Listening, Neutral };

class TvrxWSSessionStore {
public:
  using TClock = std::function<int64_t()>;  // milliseconds of a monotonic clock

  // Without a clock the store reads vrxMonotonicMs.
  explicit TvrxWSSessionStore(TClock aClock = nullptr);
  // Before the store is used.
  void SetClock(TClock aClock) { FClock = std::move(aClock); }

  // Records a session; false (and nothing changes) when the id is there already or is
  // empty, or when the store is full. A user holding MaxSessionsPerUser ids loses its
  // oldest one to the new id.
  bool Add(const std::string& aSessionID, const std::string& aUser, const std::string& aPassword);
  // Takes the session out of the store; true with its user and password when it was
  // there and had not expired.
  bool Take(const std::string& aSessionID, std::string& aUser, std::string& aPassword);
  bool Contains(const std::string& aSessionID);
  size_t Count();

  // Set before the server starts.
  int64_t TimeToLiveMs = 60000;
  size_t MaxSessions = 10000;
  size_t MaxSessionsPerUser = 100;

private:
  struct TSession {
    std::string User, Password;
    int64_t ExpiresMs = 0;
    uint64_t Serial = 0;
  };
  int64_t Now() const;
  // Drops expired sessions; under FLock.
  void Prune(int64_t aNowMs);
  // Removes a session and its count; under FLock.
  void Erase(std::unordered_map<std::string, TSession>::iterator aSession);
  // Removes the oldest session of the user (upper-case name); under FLock.
  void EraseOldestOf(const std::string& aUserKey);

  TClock FClock;
  std::mutex FLock;
  std::unordered_map<std::string, TSession> FSessions;
  // Live sessions per user (upper-case name).
  std::unordered_map<std::string, size_t> FUserCounts;
  // Ids in the order they were issued, with the serial of their session: an entry
  // whose session was taken (or issued again) is skipped.
  std::deque<std::pair<std::string, uint64_t>> FOrder;
  uint64_t FSerial = 0;
};

class TvrxWSServerAuthentication {
public:
  // aOptions are the server's and outlive this object.
  explicit TvrxWSServerAuthentication(const TvrxWSAuthenticationServer_Options& aOptions)
      : FOptions(aOptions) {}

  // The chain above over the request's head; true when the connection is authenticated.
  bool DoAuthentication(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                        TwsAuthenticationOrder aOrder = TwsAuthenticationOrder::Listening);
  // The server's decision on a user and password (see above). Connection is the
  // server-side connection whose record is asked about.
  void OnServerAuthenticationEvent(const TvrxWSConnectionPtr& Connection, const std::string& aUser,
                                   const std::string& aPassword, bool& Authenticated);
  // Answers a session request ("GET /vrx/req/auth/session/<user>/<password>"): 200
  // with the new session id, the connection's active extensions and its sub-protocols,
  // each on a line; 404 when the user is not accepted (only when aAnswerRefusal: a
  // transport that answers refusals itself gets false and writes its own). True when
  // the session was issued.
  bool DoSessionRequest(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                        bool aAnswerRefusal = true);
  // 401 "Unauthorized", with a Basic challenge when Basic authentication is enabled.
  void DoHTTPUnauthorized(TvrxWSConnectionServer& Connection);

  TvrxWSSessionStore& SessionStore() { return FSessions; }

  TvrxWSAuthenticationEvent OnAuthentication;
  TvrxWSUnknownAuthenticationEvent OnUnknownAuthentication;

private:
  // The steps of the chain; each keeps its outcome in the connection's record.
  bool IsTokenAccepted(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  bool DoBasic(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  bool DoURL(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  bool DoSession(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  bool DoUnknownScheme(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  // The server's decision on the record's user and password, kept in the record.
  bool AskServer(TvrxWSConnectionServer& Connection);

  const TvrxWSAuthenticationServer_Options& FOptions;
  TvrxWSSessionStore FSessions;
};

}  // namespace vrx
