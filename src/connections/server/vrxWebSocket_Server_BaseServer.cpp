#include "connections/server/vrxWebSocket_Server_BaseServer.h"

#include "connections/client/vrxWebSocket_Client.h"
#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxWebSocket_Classes_Registries.h"

#include <algorithm>

namespace vrx {

namespace {

// The request a transport put in a header list: the lines up to the first empty one
// are the head, the lines after it the body (joined by CR LF). Only the head steers
// the decision.
TvrxWSServerRequest HandedRequest(const TvrxStringList& aLines) {
  TvrxWSServerRequest request;
  auto blank = std::find(aLines.begin(), aLines.end(), std::string());
  request.Headers.assign(aLines.begin(), blank);
  if (blank != aLines.end()) {
    for (auto it = std::next(blank); it != aLines.end(); ++it)
      request.Body += (it == std::next(blank) ? "" : "\r\n") + *it;
  }
  std::string first = request.Headers.empty() ? std::string() : request.Headers.front();
  if (!first.empty() && first.back() == '\0') first.pop_back();
  if (request.Headers.size() == 1 && first == kvrxPolicyFileRequest)
    request.Kind = TwsRequestKind::PolicyFile;
  else if (vrxIsHTTP1Request(request.Headers))
    request.Kind = TwsRequestKind::HTTP;
  return request;
}

bool StartsWithHTTPS(const std::string& aURL) { return aURL.size() >= 5 && SameText(aURL.substr(0, 5), "https"); }

}  // namespace

// ---- construction ----

TvrxWSServer_Base::TvrxWSServer_Base(TComponent* aOwner)
    : TvrxWSComponent_Server(aOwner), FControl(std::make_shared<TvrxServerControl>(*this)) {
  FAuthentication.URL.Enabled = true;
  FAuthentication.Session.Enabled = true;
  FAuthentication.Basic.Enabled = false;
  Extensions().SetMode(appServer);
  FQueueOptions.Text.Level = qmNone;
  FQueueOptions.Binary.Level = qmNone;
  FQueueOptions.Ping.Level = qmNone;
  FDecision = std::make_unique<TvrxWSServerDecision>(*this, FOptions, FAuthentication, FFallBack,
                                                     TwsServerFamily::Neutral);
  FDecision->Authentication().OnAuthentication = [this](const TvrxWSConnectionPtr& c, const std::string& aUser,
                                                        const std::string& aPassword, bool& aAuthenticated) {
    if (OnAuthentication) OnAuthentication(c, aUser, aPassword, aAuthenticated);
  };
}

TvrxWSServer_Base::~TvrxWSServer_Base() = default;

void TvrxWSServer_Base::BeforeDestroy() {
  FControl->Detach();
  SetActiveNow(false);
  FreeConnections();
  TvrxWSComponent_Server::BeforeDestroy();
}

// ---- control ----

bool TvrxWSServer_Base::Active() { return FActive.load(); }

void TvrxWSServer_Base::SetActive(bool aValue) {
  if (IsLoading() || IsDesigning()) {
    FActive = aValue;
    return;
  }
  SetServerActive(aValue);
}

void TvrxWSServer_Base::SetServerActive(bool aValue) {
  EnterCS();
  struct TLeave {
    TvrxWSServer_Base& Self;
    ~TLeave() { Self.LeaveCS(); }
  } leave{*this};
  if (aValue != FActive.load()) SetActiveNow(aValue);
}

void TvrxWSServer_Base::SetActiveNow(bool aValue) {
  if (aValue) {
    FDecision->SetWatchDogMonitorSecret(vrxNewGuidText());
    FActive = true;
    DoStartHeartBeat();
    DoStartConnectionsFree();
    if (WatchDog().Enabled) DoStartWatchDog();
    return;
  }
  FActive = false;
  DoStopWatchDog();
  DoStopConnectionsFree();
  StopHeartBeatTimeout();
  DoStopHeartBeat();
  FDecision->SetWatchDogMonitorSecret(std::string());
}

void TvrxWSServer_Base::Loaded() {
  SetLoading(false);
  const bool stored = FActive.exchange(false);
  if (stored) SetActive(true);
}

void TvrxWSServer_Base::Start() { TServerThread::Start(FControl); }
void TvrxWSServer_Base::Stop() { TServerThread::Stop(FControl); }
void TvrxWSServer_Base::ReStart() { TServerThread::ReStart(FControl); }

void TvrxWSServer_Base::DoServerControlError(const std::string& aText) {
  DoNotifyExceptionNoConnection(aText, nullptr);
}

// ---- the transport's side ----

void TvrxWSServer_Base::AddConnection(const TvrxWSConnectionServer_BasePtr& Connection) {
  if (!Connection) return;
  TvrxWSConnectionServer_Base& N = *Connection;
  vrxApplyServerSettings(*this, N, FOptions, FSecurityOptions, FQueueOptions);
  // The hosts of the server's bindings name it in a request's Host as well.
  for (int i = 0; i < FBindings.Count(); ++i)
    if (!FBindings[i].Host.empty()) N.ServerHostNames += (N.ServerHostNames.empty() ? "" : ",") + FBindings[i].Host;
  N.OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& aText) {
    if (IsGoingAway() || !c) return;
    c->MsgReceived = aText;
    DoNotifyMessage(c);
  };
  N.OnBinary = [this](const TvrxWSConnectionPtr& c, const TvrxBytesStream& aData) {
    if (IsGoingAway() || !c) return;
    TvrxBytesStream& received = c->MsgBinaryReceived();
    received = aData;
    received.SetPosition(0);
    DoNotifyBinary(c);
  };
  N.OnFragmented = [this](const TvrxWSConnectionPtr& c, const TvrxBytesStream& aData, TOpcode aOpCode,
                          bool aContinuation) {
    if (!IsGoingAway()) DoNotifyFragmented(c, aData, aOpCode, aContinuation);
  };
  // The opening handshake announces an open connection; a raw TCP connection is
  // announced by the decision.
  N.OnUpdate = [this](const TvrxWSConnectionPtr& c, int32_t aType) {
    if (IsGoingAway() || !c || aType != 1 || !c->Enabled()) return;
    DoNotifyConnect(c);
  };
  if (OnHandshake) N.OnHandshake = [this](const TvrxWSConnectionPtr& c, TvrxStringList&) { DoNotifyHandshake(c); };
  if (FAuthentication.Enabled) {
    N.OnAuthentication = [this](const TvrxWSConnectionPtr& c, const std::string& aUser,
                                const std::string& aPassword, bool& aAuthenticated) {
      OnServerAuthenticationEvent(c, aUser, aPassword, aAuthenticated);
    };
  }
  N.SetThreadRunning(true);
  std::lock_guard lock(FListLock);
  FList.push_back(Connection);
}

TvrxWSConnectionServer_BasePtr TvrxWSServer_Base::RemoveConnection(const std::string& aGuid) {
  std::lock_guard lock(FListLock);
  for (auto it = FList.rbegin(); it != FList.rend(); ++it) {
    if (*it && (*it)->Guid() == aGuid) {
      auto found = std::dynamic_pointer_cast<TvrxWSConnectionServer_Base>(*it);
      FList.erase(std::next(it).base());
      return found;
    }
  }
  return nullptr;
}

void TvrxWSServer_Base::FreeConnections() {
  std::vector<TvrxWSConnectionPtr> list;
  {
    std::lock_guard lock(FListLock);
    list.swap(FList);
  }
  for (const TvrxWSConnectionPtr& N : list) {
    N->SetThreadRunning(false);
    if (!N->Freed()) N->Free();
  }
}

int TvrxWSServer_Base::DoRequest(const TvrxWSConnectionServer_BasePtr& Connection) {
  if (!Connection || IsGoingAway()) return 404;
  // The transport knows how the request came; its URL tells the documents whether to
  // point the page at a secure address.
  Connection->ServerSSL = StartsWithHTTPS(Connection->URL());
  TvrxWSRequestOutcome outcome;
  try {
    outcome = FDecision->DoHandedRequest(Connection, HandedRequest(Connection->HeadersRequest()));
  } catch (const EIdException& e) {
    outcome = {0, false, e.Message()};  // the peer left before its answer
  } catch (const TvrxWSException& e) {
    outcome = {0, false, e.Message()};
  }
  // A refusal that goes on to the handshake is closed there, with its own code.
  if (!outcome.Error.empty() && !outcome.Proceed)
    DoException(Connection, outcome.Error, std::make_exception_ptr(TvrxWSException(outcome.Error)));
  return outcome.Status == 0 ? 404 : outcome.Status;
}

void TvrxWSServer_Base::DoDisconnect(const TvrxWSConnectionServer_BasePtr& Connection) {
  if (!Connection) return;
  RemoveConnection(Connection->Guid());
  Connection->SetThreadRunning(false);
  if (Connection->Enabled() && !IsGoingAway()) {
    Connection->SetDisconnected(true);
    // A post raised in another thread finishes first; none comes after the disconnect.
    Connection->Posts.End();
    Connection->MarkDisconnectRaised();
    DoNotifyDisconnect(Connection);
    return;
  }
  if (!Connection->Freed()) Connection->Free();
}

// ---- connections ----

std::vector<TvrxWSConnectionServerPtr> TvrxWSServer_Base::ConnectionList() {
  std::vector<TvrxWSConnectionServerPtr> list;
  std::lock_guard lock(FListLock);
  list.reserve(FList.size());
  for (const TvrxWSConnectionPtr& c : FList)
    if (auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(c)) list.push_back(std::move(N));
  return list;
}

std::vector<TvrxWSConnectionPtr>& TvrxWSServer_Base::LockList() {
  FListLock.lock();
  return FList;
}

void TvrxWSServer_Base::UnLockList() { FListLock.unlock(); }

int TvrxWSServer_Base::Count() {
  std::lock_guard lock(FListLock);
  return int(FList.size());
}

TvrxWSConnectionPtr TvrxWSServer_Base::GetConnectionByIndex(int aIndex) {
  if (aIndex < 0) throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  std::lock_guard lock(FListLock);
  return size_t(aIndex) < FList.size() ? FList[size_t(aIndex)] : nullptr;
}

TvrxWSConnectionPtr TvrxWSServer_Base::GetConnectionByGuid(const std::string& aGuid) {
  if (Optimizations().Connections.GetEnabled()) return Connections().GetConnection(aGuid);
  for (const TvrxWSConnectionServerPtr& N : ConnectionList())
    if (N->Guid() == aGuid) return N;
  return nullptr;
}

// ---- writing to many ----

void TvrxWSServer_Base::Broadcast(const std::string& aText, const std::string& aChannel,
                                  const std::string& aProtocol, const TvrxStringList& aExclude,
                                  const TvrxStringList& aInclude) {
  DoBroadcast(aText, nullptr, aChannel, aProtocol, aExclude, aInclude, 0, stmNone);
}

void TvrxWSServer_Base::Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel,
                                  const std::string& aProtocol, const TvrxStringList& aExclude,
                                  const TvrxStringList& aInclude, int32_t aSize, TwsStreaming aStreaming) {
  DoBroadcast(std::string(), &aStream, aChannel, aProtocol, aExclude, aInclude, aSize, aStreaming);
}

void TvrxWSServer_Base::DoBroadcast(const std::string& aText, const TvrxBytesStream* aStream,
                                    const std::string& aChannel, const std::string& aProtocol,
                                    const TvrxStringList& aExclude, const TvrxStringList& aInclude, int32_t aSize,
                                    TwsStreaming aStreaming) {
  const bool parts = aStream != nullptr;
  if (parts && TvrxWSBroadcastParts::IsLaterPart(aStreaming)) {
    WriteTo(FBroadcastParts.Next(aStreaming == stmLast || aStreaming == stmContinueAndLast), aText, aStream, aSize,
            aStreaming);
    return;
  }
  // Picked under the list lock, written after it: a slow connection never holds the
  // list, and no handler runs under it.
  std::vector<TvrxWSConnectionServerPtr> targets;
  {
    std::lock_guard lock(FListLock);
    for (const TvrxWSConnectionPtr& c : FList) {
      auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(c);
      if (N && vrxIsBroadcastTarget(*N, {aChannel, aProtocol, aExclude, aInclude, true})) targets.push_back(N);
    }
  }
  const std::vector<TvrxWSConnectionServerPtr> written = WriteTo(targets, aText, aStream, aSize, aStreaming);
  if (parts && aStreaming == stmFirst) FBroadcastParts.Begin(written);
}

std::vector<TvrxWSConnectionServerPtr> TvrxWSServer_Base::WriteTo(
    const std::vector<TvrxWSConnectionServerPtr>& aTargets, const std::string& aText, const TvrxBytesStream* aStream,
    int32_t aSize, TwsStreaming aStreaming) {
  std::vector<TvrxWSConnectionServerPtr> written;
  for (const TvrxWSConnectionServerPtr& N : aTargets) {
    try {
      if (aStream)
        N->WriteData(*aStream, aSize, aStreaming);
      else
        N->WriteData(aText, 0, stmNone);
      written.push_back(N);
    } catch (...) {
      vrxReportServerWriteFailure(*this, N, std::current_exception());
    }
  }
  return written;
}

bool TvrxWSServer_Base::WriteData(const std::string& aGuid, const std::string& aText) {
  TvrxWSConnectionPtr N = GetConnectionByGuid(aGuid);
  if (!N || !N->Enabled() || N->Disconnected()) return false;
  N->WriteData(aText, 0, stmNone);
  return true;
}

bool TvrxWSServer_Base::WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                                  TwsStreaming aStreaming) {
  TvrxWSConnectionPtr N = GetConnectionByGuid(aGuid);
  if (!N || !N->Enabled() || N->Disconnected()) return false;
  N->WriteData(aStream, aSize, aStreaming);
  return true;
}

void TvrxWSServer_Base::Ping(const std::string& aText) {
  const std::string text = aText.empty() ? vrxPingTimeStamp() : aText;
  std::vector<TvrxWSConnectionServerPtr> pinged, dropped;
  {
    std::lock_guard lock(FListLock);
    for (const TvrxWSConnectionPtr& c : FList) {
      auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(c);
      if (!N || !N->Enabled()) continue;
      (N->Disconnected() || !N->Active() ? dropped : pinged).push_back(N);
    }
  }
  // A connection whose link is gone gets no ping: it is dropped, so that its
  // transport sees the end and lets it go.
  for (const TvrxWSConnectionServerPtr& N : dropped) {
    try {
      N->DisconnectPeer(false);
    } catch (...) {
      DoException(N, vrxServerExceptionText(std::current_exception()), std::current_exception());
    }
  }
  for (const TvrxWSConnectionServerPtr& N : pinged) {
    try {
      vrxHeartBeatPing(*this, OnBeforeHeartBeat, N, text);
    } catch (...) {
      DoException(N, vrxServerExceptionText(std::current_exception()), std::current_exception());
    }
  }
}

void TvrxWSServer_Base::DisconnectAll() {
  std::vector<TvrxWSConnectionServerPtr> targets;
  {
    std::lock_guard lock(FListLock);
    for (const TvrxWSConnectionPtr& c : FList) {
      auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(c);
      if (N && N->Active() && !N->Disconnected()) targets.push_back(N);
    }
  }
  for (const TvrxWSConnectionServerPtr& N : targets) {
    // Ended by the user: no message of theirs still waiting for the main thread is raised.
    N->EndEvents();
    try {
      N->DisconnectPeer(false);
    } catch (...) {
      DoException(N, vrxServerExceptionText(std::current_exception()), std::current_exception());
    }
  }
}

// ---- authentication and reports ----

void TvrxWSServer_Base::OnServerAuthenticationEvent(const TvrxWSConnectionPtr& Connection, const std::string& aUser,
                                                    const std::string& aPassword, bool& Authenticated) {
  FDecision->Authentication().OnServerAuthenticationEvent(Connection, aUser, aPassword, Authenticated);
}

void TvrxWSServer_Base::DoException(const TvrxWSConnectionPtr& Connection, const std::string& Error,
                                    std::exception_ptr E) {
  vrxReportServerException(*this, Connection, Error, E);
}

// ---- supervision ----

void TvrxWSServer_Base::OnHeartBeatEvent(TvrxTimer* /*Sender*/) {
  if (IsGoingAway()) return;
  Ping(std::string());
  StartHeartBeatTimeout();
}

void TvrxWSServer_Base::OnHeartBeatExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  DoNotifyExceptionNoConnection(E.Message(), nullptr);
}

void TvrxWSServer_Base::OnHeartBeatTimeoutEvent(TvrxTimer* /*Sender*/) {
  if (IsGoingAway()) return;
  vrxHeartBeatTimeoutPass(ConnectionList(), HeartBeat(), vrxMonotonicMs(), [this](const TvrxWSConnectionServerPtr& N) {
    DoException(N, "HeartBeat Timeout exceeded.", nullptr);
  });
}

void TvrxWSServer_Base::OnHeartBeatTimeoutExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  DoNotifyExceptionNoConnection(E.Message(), nullptr);
}

void TvrxWSServer_Base::OnWatchDogEvent(TvrxTimer* Sender) {
  if (IsGoingAway()) return;
  auto check = [this] {
    if (!Active())
      Start();
    else if (WatchDog().Monitor.Enabled)
      DoWatchDogMonitor();
  };
  if (NotifyEvents() == neNoSync)
    check();
  else
    HandOverToMainThread(false, check);
  TvrxWSComponent_Server::OnWatchDogEvent(Sender);
}

void TvrxWSServer_Base::OnWatchDogExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  DoNotifyExceptionNoConnection(E.Message(), nullptr);
}

void TvrxWSServer_Base::DoWatchDogMonitor() {
  const std::string secret = WatchDogMonitorSecret();
  if (secret.empty()) return;
  std::string host = Host;
  int32_t port = Port;
  bool tls = SSL;
  TIdIPVersion version = Id_IPv4;
  if (FBindings.Count() > 0) {
    host = FBindings[0].Host;
    port = FBindings[0].Port;
    tls = FBindings[0].SSL;
    if (FBindings[0].IPVersion == ipV6) version = Id_IPv6;
  }
  // Nowhere to knock: the transport has not said where it serves.
  if (port <= 0) return;
  const TvrxWSProbeTarget target = vrxWatchDogProbeTarget(host, version);
  const bool answered = vrxWatchDogProbe(target, port, secret, std::max(WatchDog().Monitor.Timeout.Get(), 1) * 1000,
                                         [tls](TvrxWSClient& aProbe) { aProbe.TLS = tls; });
  if (!answered) ReStart();
}

}  // namespace vrx
