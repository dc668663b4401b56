#include "apis/streams/discord/vrxWebSocket_API_Discord_Session.h"

#include "apis/streams/discord/vrxWebSocket_API_Discord_Messages.h"

namespace vrx {

void TvrxDiscordSession::Connected(const TvrxWSConnectionPtr& aConnection) {
  std::lock_guard lock(FLock);
  FConnection = aConnection;
  FBeatPending = false;
  FResumed = false;
  FHelloSeen = false;
  FAwaitingToken = false;
}

TvrxWSConnectionPtr TvrxDiscordSession::Connection() const {
  std::lock_guard lock(FLock);
  return FConnection.lock();
}

TvrxWSConnectionPtr TvrxDiscordSession::TakeConnection() {
  std::lock_guard lock(FLock);
  TvrxWSConnectionPtr connection = FConnection.lock();
  FConnection.reset();
  FAwaitingToken = false;
  return connection;
}

void TvrxDiscordSession::ReadSequence(int64_t aSeq) {
  std::lock_guard lock(FLock);
  FHasSeq = true;
  FSeq = aSeq;
}

void TvrxDiscordSession::Ready(const std::string& aSessionId, const std::string& aResumeURL) {
  if (aSessionId.empty()) return;
  std::lock_guard lock(FLock);
  FSessionId = aSessionId;
  FResumeURL = vrxDiscordIsGatewayURL(aResumeURL) ? aResumeURL : std::string();
}

void TvrxDiscordSession::Acknowledged() {
  std::lock_guard lock(FLock);
  FBeatPending = false;
}

std::string TvrxDiscordSession::HeartBeat() {
  std::lock_guard lock(FLock);
  FBeatPending = true;
  return vrxDiscordHeartBeatText(FHasSeq, FSeq);
}

bool TvrxDiscordSession::BeatAnswered() const {
  std::lock_guard lock(FLock);
  return !FBeatPending;
}

bool TvrxDiscordSession::TakeBeatRequest(int64_t aNowMs) {
  std::lock_guard lock(FLock);
  if (FBeatRequestAnswered && aNowMs - FBeatRequestAnsweredMs < kvrxDiscordBeatRequestGapMs) return false;
  FBeatRequestAnswered = true;
  FBeatRequestAnsweredMs = aNowMs;
  return true;
}

bool TvrxDiscordSession::HasSessionId() const {
  std::lock_guard lock(FLock);
  return !FSessionId.empty();
}

bool TvrxDiscordSession::CanResume() const {
  std::lock_guard lock(FLock);
  return !FSessionId.empty() && FHasSeq;
}

void TvrxDiscordSession::ResumeState(std::string& aSessionId, int64_t& aSeq) const {
  std::lock_guard lock(FLock);
  aSessionId = FSessionId;
  aSeq = FHasSeq ? FSeq : 0;
}

std::string TvrxDiscordSession::ResumeURL() const {
  std::lock_guard lock(FLock);
  return !FSessionId.empty() && FHasSeq ? FResumeURL : std::string();
}

void TvrxDiscordSession::MarkResumed() {
  std::lock_guard lock(FLock);
  FResumed = true;
}

bool TvrxDiscordSession::Resumed() const {
  std::lock_guard lock(FLock);
  return FResumed;
}

bool TvrxDiscordSession::TakeHello() {
  std::lock_guard lock(FLock);
  if (FHelloSeen || FConnection.expired()) return false;
  FHelloSeen = true;
  return true;
}

bool TvrxDiscordSession::HelloSeen() const {
  std::lock_guard lock(FLock);
  return FHelloSeen;
}

void TvrxDiscordSession::Forget() {
  std::lock_guard lock(FLock);
  FSessionId.clear();
  FResumeURL.clear();
  FHasSeq = false;
  FSeq = 0;
}

void TvrxDiscordSession::SetAccessToken(const std::string& aToken) {
  std::lock_guard lock(FLock);
  FAccessToken = aToken;
}

std::string TvrxDiscordSession::AccessToken() const {
  std::lock_guard lock(FLock);
  return FAccessToken;
}

void TvrxDiscordSession::AwaitToken() {
  std::lock_guard lock(FLock);
  FAwaitingToken = !FConnection.expired();
}

bool TvrxDiscordSession::TakeAwaitedToken() {
  std::lock_guard lock(FLock);
  const bool waited = FAwaitingToken && !FConnection.expired();
  FAwaitingToken = false;
  return waited;
}

}  // namespace vrx
