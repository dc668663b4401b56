// The state of one Discord gateway session and the rules that change it: the last
// sequence number received, the session id and resume URL of the READY dispatch,
// whether the last heart-beat was acknowledged, what went out on the current
// connection, and the OAuth 2 access token of a user session.
//
// Sequence: a dispatch's integer "s" replaces it; a null "s" leaves it, and sending a
// heart-beat does not change it. A heart-beat carries it (null before any).
// Heart-beats: each beat waits for its acknowledgement (op 11); a timer beat that
// finds the previous one unanswered means the connection is a zombie.
// Resume: possible while a session id and a sequence are held; Forget drops both (an
// invalid session, a declined resume, a close code that ends the session).
//
// Threading: the read thread (messages), the heart-beat timer (beats), the OAuth
// listener (tokens) and the connecting thread (resume URL) use one object at once;
// every member is guarded by its lock, which is never held while anything is sent or
// an event runs.
#pragma once

#include "core/websocket/vrxWebSocket_Classes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

// The least time between two answers to the gateway's beat requests.
inline constexpr int64_t kvrxDiscordBeatRequestGapMs = 1000;

class TvrxDiscordSession {
public:
  // ---- The connection ----
  // A new connection: nothing sent on it yet, no beat waiting for its acknowledgement.
  void Connected(const TvrxWSConnectionPtr& aConnection);
  // The current connection (empty once it ended or was taken to be ended).
  TvrxWSConnectionPtr Connection() const;
  // Takes the current connection, for ending it: the first caller gets it.
  TvrxWSConnectionPtr TakeConnection();

  // ---- What the gateway sent ----
  void ReadSequence(int64_t aSeq);
  // A READY dispatch: the session id and, when it is one, the resume URL (both plain
  // text). An empty id changes nothing.
  void Ready(const std::string& aSessionId, const std::string& aResumeURL);
  void Acknowledged();

  // ---- Heart-beats ----
  // The heart-beat text; the beat then waits for its acknowledgement.
  std::string HeartBeat();
  // False when a beat was sent and no acknowledgement came since.
  bool BeatAnswered() const;
  // The gateway asked for a beat (op 1) at aNowMs (monotonic): true when it is to be
  // answered, which is at most once a second, so that a gateway that reflects our
  // beats cannot make a loop of them.
  bool TakeBeatRequest(int64_t aNowMs);

  // ---- Resuming ----
  bool HasSessionId() const;
  bool CanResume() const;
  // The session id and the last sequence number (0 before any).
  void ResumeState(std::string& aSessionId, int64_t& aSeq) const;
  // The READY's resume URL while the session can be resumed, else "".
  std::string ResumeURL() const;
  // A resume went out on the current connection.
  void MarkResumed();
  bool Resumed() const;
  // The gateway's hello on the current connection: true for the first one only, which
  // starts the session (identify or resume); a hello sent again starts nothing.
  bool TakeHello();
  bool HelloSeen() const;
  // Drops the session id, the sequence and the resume URL.
  void Forget();

  // ---- The OAuth 2 access token of a user session ----
  void SetAccessToken(const std::string& aToken);
  std::string AccessToken() const;
  // The current connection waits for a token to identify with.
  void AwaitToken();
  // True once after AwaitToken, while the connection is still the one that waited.
  bool TakeAwaitedToken();

private:
  mutable std::mutex FLock;
  std::weak_ptr<TvrxWSConnection> FConnection;
  std::string FSessionId;
  std::string FResumeURL;
  bool FHasSeq = false;
  int64_t FSeq = 0;
  bool FBeatPending = false;
  bool FBeatRequestAnswered = false;
  int64_t FBeatRequestAnsweredMs = 0;
  bool FResumed = false;
  bool FHelloSeen = false;
  bool FAwaitingToken = false;
  std::string FAccessToken;
};

}  // namespace vrx
