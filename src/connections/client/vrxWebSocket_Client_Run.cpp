// TvrxWSClient once its TCP connection stands: the connection object and its
// callbacks, disconnect detection, the read thread's hooks, heart-beat and its
// time-out, the watchdog, Connect/Disconnect with waits, Start/Stop, writes and pings.
#include "connections/client/vrxWebSocket_Client.h"

#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/component/vrxWebSocket_API.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"

#include <algorithm>
#include <utility>

namespace vrx {

namespace detail {
thread_local const TvrxWSClient* gClientRead = nullptr;
}  // namespace detail

namespace {

// A link that has received nothing for this long gives the memory kept for received
// messages back (checked on every pass of the read thread).
constexpr int64_t kIdleReleaseMs = 1000;

// The bound of the connect that follows a redirect.
constexpr int32_t kRedirectConnectMs = 10000;

// Marks the current thread as running a read pass (detail::gClientRead) of the client.
class TThreadMark {
public:
  TThreadMark(const TvrxWSClient*& aMark, const TvrxWSClient* aClient) : FMark(aMark), FPrevious(aMark) {
    FMark = aClient;
  }
  ~TThreadMark() { FMark = FPrevious; }

private:
  const TvrxWSClient*& FMark;
  const TvrxWSClient* FPrevious;
};

bool IsSilent(std::exception_ptr aE) {
  try {
    std::rethrow_exception(aE);
  } catch (const EIdSilentException&) {
    return true;
  } catch (const EIdNotConnected&) {
    // The link was closed here: the end of a connection we dropped ourselves.
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

// ---- Connection set-up ----

void TvrxWSClient::DoConnected(TvrxWSCustomClient& aTCPClient) {
  FConnecting = false;
  if (IsDestroying()) return;
  TvrxWSConnectionPtr carried;  // let go outside the lock
  {
    // No close came since this activation was counted: a redirected link it follows is
    // carried on by this one, which reports its own end.
    std::lock_guard count(FActivationCountLock);
    if (FConnectGeneration != FActivation) throw detail::TvrxConnectCancelled();
    carried.swap(FEndedRedirect);
  }
  if (TCPKeepAlive().Enabled) {
    if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(aTCPClient.IOHandler().get()))
      socket->SetKeepAliveValues(true, TCPKeepAlive().Time, TCPKeepAlive().Interval);
  }
  auto connection = std::make_shared<TvrxWSConnectionClient>();
  SetupConnection(*connection, aTCPClient);
  BindConnectionEvents(*connection);
  FHeartBeatSent = 0;
  FHeartBeatUnansweredSince = 0;
  FLastReceived = 0;
  FHeartBeatByAPI = false;
  // The connection becomes visible to other threads (writers, pings, the heart-beat)
  // only once it is whole: bound to its TCP connection, its request written. Until
  // then they find no connection and touch nothing. A raw TCP link usable at once
  // announces itself from here, once it is visible.
  std::exception_ptr failure;
  FInitializing = connection.get();
  try {
    connection->DoInitialize(std::static_pointer_cast<TIdTCPConnection>(aTCPClient.shared_from_this()));
  } catch (...) {
    failure = std::current_exception();
  }
  FInitializing = nullptr;
  {
    std::lock_guard lock(FConnectionLock);
    FWSConnection = connection;
  }
  FConnectionsMade.fetch_add(1);
  try {
    if (failure) std::rethrow_exception(failure);
    if (FEnabledWhileInitializing.exchange(false)) OnClientEnabledEvent(*connection);
    DoStartHeartBeat();
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
}

void TvrxWSClient::SetupConnection(TvrxWSConnectionClient& aConnection, TvrxWSCustomClient& aTCPClient) {
  aConnection.Specification = spRFC6455;
  const TvrxWSSpecifications& specifications = Specifications();
  aConnection.Transport = specifications.RFC8441   ? trpRFC8441
                          : specifications.RFC6455 ? trpRFC6455
                                                   : trpTCP;
  aConnection.SetExtensions(Extensions());
  aConnection.Masked = true;
  aConnection.Protocol = GetHandshakeProtocols();
  aConnection.Host = aTCPClient.Host;
  aConnection.ServerPort = aTCPClient.Port;
  aConnection.TLS = TLS;
  aConnection.Redirects = FRedirectHops;
  // The activation of the connect that made this link, not the current one: a close
  // may have come since DoConnected looked.
  aConnection.Activation = FConnectGeneration.load();
  aConnection.SetOptions(FOptions);
  aConnection.ValidateUTF8 = FOptions.ValidateUTF8;
  aConnection.CleanDisconnect = FOptions.CleanDisconnect;
  aConnection.RaiseDisconnectExceptions = FOptions.RaiseDisconnectExceptions;
  aConnection.FragmentedMessages = FOptions.FragmentedMessages;
  aConnection.SetQueueOptions(FQueueOptions);
  TvrxWSAuthenticationClient_Options authentication;
  {
    std::lock_guard lock(FTokenLock);
    authentication.Assign(FAuthentication);
  }
  if (FRedirectOtherOrigin) authentication.Enabled = false;
  aConnection.SetAuthentication(authentication);
}

void TvrxWSClient::BindConnectionEvents(TvrxWSConnectionClient& aConnection) {
  std::shared_ptr<detail::TvrxWSClientGate> gate = FGate;
  aConnection.OnEnabled = [gate](TvrxWSConnectionClient& s) {
    gate->Call([&](TvrxWSClient& c) { c.OnClientEnabledEvent(s); });
  };
  aConnection.OnMessage = [gate](const TvrxWSConnectionPtr& s, const std::string& aText) {
    gate->Call([&](TvrxWSClient& c) { c.OnClientMessageEvent(s, aText); });
  };
  aConnection.OnBinary = [gate](const TvrxWSConnectionPtr& s, const TvrxBytesStream& aData) {
    gate->Call([&](TvrxWSClient& c) { c.OnClientBinaryEvent(s, aData); });
  };
  aConnection.OnFragmented = [gate](const TvrxWSConnectionPtr& s, const TvrxBytesStream& aData, TOpcode aOpCode,
                                    bool aContinuation) {
    gate->Call([&](TvrxWSClient& c) { c.OnClientFragmentedEvent(s, aData, aOpCode, aContinuation); });
  };
  aConnection.OnHandshake = [gate](const TvrxWSConnectionPtr& s, TvrxStringList& aHeaders) {
    gate->Call([&](TvrxWSClient& c) { c.OnClientHandshakeEvent(s, aHeaders); });
  };
  aConnection.OnBeforeDisconnect = [gate](TvrxWSConnectionClient& s) {
    gate->Call([&](TvrxWSClient& c) { c.OnClientBeforeDisconnectEvent(s); });
  };
  aConnection.OnRedirect = [gate](TvrxWSConnectionClient& s, const std::string& aLocation) {
    gate->Call([&](TvrxWSClient& c) { c.OnClientRedirectEvent(s, aLocation); });
  };
}

// ---- Connection callbacks ----

void TvrxWSClient::OnClientEnabledEvent(TvrxWSConnectionClient& Sender) {
  if (IsDestroying()) return;
  // Usable while it is still being made (raw TCP): raised once it is visible.
  if (FInitializing.load() == &Sender) {
    FEnabledWhileInitializing = true;
    return;
  }
  if (GetConnection().get() != &Sender) return;
  FConnectionsEnabled.fetch_add(1);
  {
    std::lock_guard lock(FPacingLock);
    FLinkOpenedMs = vrxMonotonicMs();
  }
  DoNotifyConnect(Sender.Self());
}

void TvrxWSClient::PaceReconnect(const TvrxWSConnectionPtr& aConnection) {
  const int64_t now = vrxMonotonicMs();
  const int32_t code = aConnection->CloseCode();
  const bool askedAtOnce = UseAPI([&](TvrxWSAPI* aAPI) {
    auto* api = dynamic_cast<TvrxWSAPI_client*>(aAPI);
    return api && api->IsReconnectAtOnceCode(code);
  });
  int64_t waitMs = 0;
  {
    std::lock_guard lock(FPacingLock);
    const int64_t opened = std::exchange(FLinkOpenedMs, 0);
    if (opened == 0) return;  // never usable: the watchdog's interval paces those
    const int64_t lived = now - opened;
    // A link that stood for a minute ends a run of quick closes.
    if (lived >= kvrxSteadyLinkMs) FQuickCloses = 0;
    if (lived < kvrxQuickCloseMs || askedAtOnce) {
      ++FQuickCloses;
    } else {
      FQuickCloses = 0;
    }
    if (FQuickCloses >= 2)
      waitMs = std::min<int64_t>(kvrxReconnectBackoffMinMs << std::min(FQuickCloses - 2, 16), kvrxReconnectBackoffMaxMs);
  }
  if (waitMs > 0) DeferReconnect(now + waitMs);
}

void TvrxWSClient::RestartReconnectPacing() {
  {
    std::lock_guard lock(FPacingLock);
    FQuickCloses = 0;
  }
  ClearReconnectDeferral();
  SetWatchDogAttempts(0);
}

// When a message arrived: the time its connection stamped for the read that brought
// it (one clock read for all the messages of a read), the clock for a connection
// that stamps none.
static int64_t ReceivedAt(const TvrxWSConnectionPtr& aConnection) {
  const int64_t stamp = aConnection ? aConnection->ReceivedMs() : 0;
  return stamp != 0 ? stamp : vrxMonotonicMs();
}

// A time stamp the heart-beat compares with its own, and nothing else is published
// through it: a plain store, where the default order would cost every message a
// locked exchange.
static void NoteReceived(std::atomic<int64_t>& aLastReceived, const TvrxWSConnectionPtr& aConnection) {
  aLastReceived.store(ReceivedAt(aConnection), std::memory_order_relaxed);
}

void TvrxWSClient::OnClientMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  if (IsDestroying()) return;
  NoteReceived(FLastReceived, Connection);
  try {
    // A connection hands its MsgReceived itself (the reader's container moved there):
    // nothing to copy then.
    if (&Connection->MsgReceived != &Text) Connection->MsgReceived = Text;
    DoNotifyMessage(Connection);
  } catch (...) {
    DoError(Connection, vrxExceptionText(std::current_exception()));
  }
}

void TvrxWSClient::OnClientBinaryEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) {
  if (IsDestroying()) return;
  NoteReceived(FLastReceived, Connection);
  try {
    Connection->MsgBinaryReceived() = Data;
    Connection->MsgBinaryReceived().SetPosition(0);
    DoNotifyBinary(Connection);
  } catch (...) {
    DoError(Connection, vrxExceptionText(std::current_exception()));
  }
}

void TvrxWSClient::OnClientFragmentedEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                           TOpcode OpCode, bool Continuation) {
  if (IsDestroying()) return;
  NoteReceived(FLastReceived, Connection);
  try {
    DoNotifyFragmented(Connection, Data, OpCode, Continuation);
  } catch (...) {
    DoError(Connection, vrxExceptionText(std::current_exception()));
  }
}

// The client's handler sees the request lines it may still change; the handshake is
// always synchronised in the deferred modes, so the lines are final when it returns.
void TvrxWSClient::OnClientHandshakeEvent(const TvrxWSConnectionPtr& Connection, TvrxStringList& Headers) {
  if (IsDestroying()) return;
  try {
    UseAPI([&](TvrxWSAPI* aAPI) {
      if (auto* api = dynamic_cast<TvrxWSAPI_client*>(aAPI)) api->DoHandshakeRequest(Headers);
    });
    if (NotifyEvents() == neNoSync)
      DoEventHandshake(Connection, Headers);
    else
      HandOverToMainThread(true, [&] { DoEventHandshake(Connection, Headers); });
  } catch (...) {
    DoError(Connection, vrxExceptionText(std::current_exception()));
  }
}

void TvrxWSClient::OnClientBeforeDisconnectEvent(TvrxWSConnectionClient& Sender) {
  if (IsDestroying() || GetConnection().get() != &Sender) return;
  DoStopClientThreads();
}

// Disconnect, new URL and connect from the read thread would join that very thread:
// the executor follows the redirect. Each hop is counted (the connection refuses
// the answer after the last one), and once a hop leaves the origin of the first URL
// no credentials go to the following ones. The redirect belongs to the activation the
// link was made for: a close that came before this answer was read leaves it undone.
void TvrxWSClient::OnClientRedirectEvent(TvrxWSConnectionClient& Sender, const std::string& /*aLocation*/) {
  if (IsDestroying()) return;
  // aLocation is the value the server sent; the connect goes to what it resolves to.
  const std::string target = Sender.RedirectTarget();
  const std::string from = vrxWebSocketURL(Sender.Host, Sender.ServerPort, Sender.TLS, Sender.Options().GetParameters());
  const bool sameOrigin = vrxSameOrigin(from, target);
  const int32_t hops = Sender.Redirects + 1;
  const uint64_t activation = Sender.Activation;
  TvrxWSConnectionPtr link = Sender.Self();
  RunCommand([link, target, hops, sameOrigin, activation](
                 TvrxWSClient& c) { c.FollowRedirect(link, target, hops, sameOrigin, activation); },
             false);
}

bool TvrxWSClient::IsLinkBeingRedirected(const TvrxWSConnectionPtr& aConnection) const {
  const auto* client = dynamic_cast<const TvrxWSConnectionClient*>(aConnection.get());
  return client && client->Redirected();
}

// A link being redirected is dropped as quietly as its follow would drop it: what
// ended it (its server's close, its handshake time-out) is no failure of the
// connection the user is opening.
void TvrxWSClient::ReportLinkFailure(const TvrxWSConnectionClientPtr& aConnection, std::exception_ptr E) {
  if (!IsLinkBeingRedirected(aConnection)) return DoException(aConnection, vrxExceptionText(E), E);
  aConnection->DoAfterException();
}

// For the user the link is still being opened: the redirected one goes without a
// disconnect, and the next one is made at once. A close or another activation since
// the link was made leaves the redirect undone, checked before each step and counted
// together with the follow's own activation. The open then ends with one disconnect:
// that of the redirected link, reported by whoever let it go once the count had
// changed, or else here (ReportRedirectEnd); the same when the follow makes no link.
void TvrxWSClient::FollowRedirect(const TvrxWSConnectionPtr& aLink, const std::string& aLocation, int32_t aHops,
                                  bool aSameOrigin, uint64_t aActivation) {
  std::lock_guard lock(FActivationLock);
  if (IsDestroying()) return;
  auto unchanged = [&] {
    std::lock_guard count(FActivationCountLock);
    return FActivation.load() == aActivation;
  };
  auto end = [&] {
    {
      std::lock_guard count(FActivationCountLock);
      if (FSilencedRedirect == aLink) FEndedRedirect = std::move(FSilencedRedirect);
    }
    ReportRedirectEnd();
  };
  if (!unchanged()) return end();
  DoFreeTransportObjects();
  if (!unchanged()) return end();
  try {
    SetURL(aLocation);
  } catch (...) {
    DoException(nullptr, vrxExceptionText(std::current_exception()), std::current_exception());
    return end();
  }
  FRedirectHops = aHops;
  FRedirectOtherOrigin = FRedirectOtherOrigin || !aSameOrigin;
  FRedirectPending = true;
  const uint64_t made = FConnectionsMade.load();
  // The connect is bounded as that of a Connect call with the same time-out.
  FConnectCallMs = kRedirectConnectMs;
  const bool activated = ActivateIfUnchanged(aActivation);
  FConnectCallMs = 0;
  // The next link carries the open on (DoConnected), or will once its token comes.
  if (activated && (FConnectionsMade.load() != made || FTokenPending.load())) return;
  end();
}

// ---- Disconnect detection ----

void TvrxWSClient::DoStatus(TvrxWSCustomClient& aTCPClient, TIdStatus aStatus) {
  if (aStatus == hsDisconnected) DoDisconnected(aTCPClient);
}

void TvrxWSClient::DoDisconnected(TvrxWSCustomClient& aTCPClient) {
  if (IsDestroying()) return;
  TvrxWSConnectionClientPtr connection = ConnectionOf(aTCPClient);
  // A violation found in a read pass drops the link, then raises its reason: the pass
  // reports the reason, then the disconnect (DoReadThreadRead), so that the disconnect
  // stays the connection's last event.
  if (connection && detail::gClientRead == this && connection->ReportFollowsDrop()) return;
  try {
    DoNotifyDisconnect(connection);
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
}

// Whatever ended a connection (its status, the read thread, a deactivation), it is
// reported once: the first caller takes it out of FWSConnection and delivers.
void TvrxWSClient::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (!Connection) return;
  {
    std::lock_guard lock(FConnectionLock);
    if (FWSConnection != Connection) return;
    FWSConnection.reset();
  }
  FDisconnecting = true;
  struct TReset {
    std::atomic<bool>& Flag;
    ~TReset() { Flag = false; }
  } reset{FDisconnecting};
  // A redirected link goes in silence while its follow may still carry the open on;
  // once a close or another activation came, its end is the open's end.
  if (IsLinkBeingRedirected(Connection)) {
    std::lock_guard count(FActivationCountLock);
    if (FActivation.load() == static_cast<const TvrxWSConnectionClient&>(*Connection).Activation) {
      FSilencedRedirect = Connection;
      return;
    }
  }
  // Before the disconnect is delivered: the watchdog started there, and an API that
  // reconnects by itself, see the wait.
  PaceReconnect(Connection);
  TvrxWSComponent_Client_Indy::DoNotifyDisconnect(Connection);
}

void TvrxWSClient::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  if (IsDestroying()) return;
  StopHeartBeatTimeout();
  DoStopHeartBeat();
  TvrxWSComponent_Client_Indy::DoEventDisconnect(Connection, Code);
  // A filter-style API leaves the disconnect to the client; its final codes still
  // end the reconnects.
  const bool final = UseAPI([&](TvrxWSAPI* aAPI) {
    auto* api = dynamic_cast<TvrxWSAPI_client*>(aAPI);
    return api && api->IsFinalCloseCode(Code);
  });
  if (!final && WatchDogArmed()) DoStartWatchDog();
}

// ---- Read thread ----

void TvrxWSClient::DoReadThreadLoop(TvrxIdTCPClient& aTCPClient) {
  if (IsDestroying()) return;
  TvrxWSConnectionClientPtr connection = ConnectionOf(aTCPClient);
  if (!connection) return;
  // A server that accepted the TCP connection and never answers leaves nothing to
  // read, so only this per-pass check ends such a connection. So it does a link left
  // behind by a redirect that was not followed, whose server keeps it open.
  if (connection->HandshakeTimedOut()) {
    try {
      vrxRaiseClientHandshake(TwsClientHandshakeRefusal::TimedOut);
    } catch (...) {
      ReportLinkFailure(connection, std::current_exception());
    }
    return;
  }
  // Memory kept for received messages goes once the link has been quiet a while.
  connection->ReleaseIdleBuffers(kIdleReleaseMs);
  const TvrxWSQueueOptions& queue = FQueueOptions;
  if (queue.Text.Level == qmNone && queue.Binary.Level == qmNone && queue.Ping.Level == qmNone) return;
  try {
    DoWriteQueuedMessages(connection);
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
}

void TvrxWSClient::DoReadThreadRead(TvrxIdTCPClient& aTCPClient) {
  if (IsDestroying()) return;
  TvrxWSConnectionClientPtr connection = ConnectionOf(aTCPClient);
  if (!connection) return;
  {
    TThreadMark pass(detail::gClientRead, this);
    try {
      connection->ReadData(false);
    } catch (...) {
      ReportLinkFailure(connection, std::current_exception());
    }
  }
  // The disconnect held back by DoDisconnected. Should the exception's handler throw,
  // the read thread's top level delivers it instead (DoReadThreadException).
  if (!connection->ReportFollowsDrop()) return;
  try {
    DoNotifyDisconnect(connection);
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
}

void TvrxWSClient::DoReadThreadException(TvrxIdTCPClient& aTCPClient, std::exception_ptr E) {
  if (IsDestroying()) return;
  TvrxWSConnectionClientPtr connection = ConnectionOf(aTCPClient);
  if (!connection) return;
  // A link that answered with a redirect ends as it may (the server closes it after
  // its answer): nothing of it is reported.
  if (!IsSilent(E) || FOptions.RaiseDisconnectExceptions) ReportLinkFailure(connection, E);
  if (TIdIOHandlerPtr io = aTCPClient.IOHandler()) {
    io->InputBufferClear();
    if (TLS && TLSOptions().IOHandler == iohOpenSSL && io->Opened()) io->Close();
  }
  DoNotifyDisconnect(connection);
}

void TvrxWSClient::DoStopClientThreads() {
  StopHeartBeatTimers();
  DoStopReadThread();
}

// From inside the reader (a close frame, a protocol error, a redirect) and from any
// other thread but the executor the thread is only told to end.
void TvrxWSClient::DoStopReadThread() {
  if (IsDestroying()) return;
  if (TvrxWSConnectionClientPtr connection = GetConnection()) connection->MustDisconnect = true;
  std::shared_ptr<TvrxWSCustomClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  // The transport joins the thread only on the executor (or in the destruction);
  // anywhere else it is told to end and its join is handed over to the executor.
  if (tcp) tcp->StopReadThread(true);
}

// ---- Heart-beat ----

namespace {

// The peer answered the heart-beat sent at aSince. A ping is answered by a pong only:
// a peer that sends data but no longer answers pings is not a live link (its reading
// side may be stuck). The keep-alive of an attached API is answered in the API's own
// messages, so there any message counts.
bool AnsweredSince(const TvrxWSConnection& aConnection, int64_t aLastReceived, int64_t aSince, bool aByAPI) {
  return aSince == 0 || aConnection.LastPong() >= aSince || (aByAPI && aLastReceived >= aSince);
}

}  // namespace

bool TvrxWSClient::DoSubProtocolKeepAlive(const TvrxWSConnectionPtr& Connection) {
  if (Connection->Protocol.empty()) {
    return UseAPI([](TvrxWSAPI* aAPI) {
      auto* api = dynamic_cast<TvrxWSAPI_client*>(aAPI);
      return api && api->DoKeepAlive();
    });
  }
  bool sent = false;
  ForEachProtocol([&](TvrxWSProtocol& protocol) {
    if (!IsProtocolMatch(Connection->Protocol, protocol)) return false;
    if (auto* client = dynamic_cast<TvrxWSProtocol_Client*>(&protocol)) sent = client->DoKeepAlive();
    return false;
  });
  return sent;
}

void TvrxWSClient::OnHeartBeatEvent(TvrxTimer* /*Sender*/) {
  TvrxLifecycle::TScope scope(FLifecycle.get());
  if (IsDestroying()) return;
  TvrxWSConnectionClientPtr connection = GetConnection();
  // Nothing goes out before the handshake has completed.
  if (!connection || connection->Disconnected() || !connection->Enabled()) return;
  bool handled = false;
  if (OnBeforeHeartBeat) OnBeforeHeartBeat(this, connection, handled);
  if (handled) return;
  const int64_t previous = FHeartBeatSent;
  if (AnsweredSince(*connection, FLastReceived, previous, FHeartBeatByAPI)) FHeartBeatUnansweredSince = 0;
  // The heart-beat counts from now and its time-out runs before anything is written:
  // a ping that cannot leave (a peer that reads nothing while we send) is a ping
  // without answer, not a reason to stop supervising.
  const int64_t now = vrxMonotonicMs();
  FHeartBeatSent = now;
  int64_t none = 0;
  FHeartBeatUnansweredSince.compare_exchange_strong(none, now);
  StartHeartBeatTimeout();
  bool byAPI = false;
  try {
    struct TWriting {
      std::atomic<bool>& Flag;
      ~TWriting() { Flag = false; }
    } writing{FTickWriting};
    FTickWriteCut = false;
    FTickWriting = true;
    byAPI = DoSubProtocolKeepAlive(connection);
    // Our own ping only joins the outgoing bytes; it never waits for the socket.
    if (!byAPI) connection->PingWithoutWaiting(vrxPingTimeStamp());
  } catch (...) {
    // A write that a stop cut short is no error of the link.
    if (!FTickWriteCut.exchange(false)) ReportLater(connection, vrxExceptionText(std::current_exception()), true);
  }
  FHeartBeatByAPI = byAPI;
}

void TvrxWSClient::StopHeartBeatTimers() {
  if (FTickWriting.load()) {
    FTickWriteCut = true;
    std::shared_ptr<TvrxWSCustomClient> tcp;
    {
      std::lock_guard lock(FTransportLock);
      tcp = FTCPClient;
    }
    if (tcp)
      if (TIdIOHandlerPtr io = tcp->IOHandler()) io->Close();
  }
  StopHeartBeatTimeout();
  DoStopHeartBeat();
}

// A time-out when the first heart-beat that is still unanswered (a WebSocket ping,
// which a pong answers, or the keep-alive of an API, which any message from the peer
// answers) is at least HeartBeat.Timeout old.
void TvrxWSClient::OnHeartBeatTimeoutEvent(TvrxTimer* /*Sender*/) {
  TvrxLifecycle::TScope scope(FLifecycle.get());
  if (IsDestroying()) return;
  TvrxWSConnectionClientPtr connection = GetConnection();
  if (!connection) return;
  const int64_t since = FHeartBeatUnansweredSince;
  if (since == 0 || AnsweredSince(*connection, FLastReceived, FHeartBeatSent, FHeartBeatByAPI)) {
    FHeartBeatUnansweredSince = 0;
    return;
  }
  // The timer waits in 100 ms steps; a tick a step early still counts.
  if (vrxMonotonicMs() - since < int64_t(HeartBeat().Timeout) * 1000 - 100) return;
  StopHeartBeatTimeout();
  ReportLater(connection, vrxClientText(TwsClientText::HeartBeatTimeout), false);
}

// A tick must not drop the link itself: dropping waits for the read thread, which may
// be waiting for this very timer to stop. The executor reports it.
void TvrxWSClient::ReportLater(const TvrxWSConnectionClientPtr& aConnection, const std::string& aText, bool aAsError) {
  RunCommand(
      [aConnection, aText, aAsError](TvrxWSClient& c) {
        if (aAsError)
          c.DoError(aConnection, aText);
        else
          c.DoException(aConnection, aText, nullptr);
      },
      false);
}

void TvrxWSClient::OnHeartBeatExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  ReportLater(GetConnection(), E.Message(), false);
}

void TvrxWSClient::OnHeartBeatTimeoutExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  ReportLater(GetConnection(), E.Message(), false);
}

// ---- Watchdog ----

void TvrxWSClient::OnWatchDogEvent(TvrxTimer* Sender) {
  TvrxLifecycle::TScope scope(FLifecycle.get());
  if (IsDestroying() || FConnecting) return;
  // A user's close disarmed the watchdog: whoever started it after that (a disconnect
  // that arrived after the close), nothing reconnects until the user's next open.
  if (!WatchDogArmed()) {
    DoStopWatchDog();
    return;
  }
  const int32_t attempts = GetWatchDogOptions().Attempts;
  if (attempts >= 1 && WatchDogAttempts() >= attempts) {
    DoStopWatchDog();
    return;
  }
  // A backoff under way (the service's, or links that close as soon as they open):
  // this tick neither reconnects nor uses up an attempt.
  if (vrxMonotonicMs() < ReconnectNotBeforeMs()) return;
  bool handled = false;
  if (OnBeforeWatchDog) OnBeforeWatchDog(this, handled);
  if (!handled && !GetConnection()) Reconnect();
  TvrxWSComponent_Client_Indy::OnWatchDogEvent(Sender);
}

void TvrxWSClient::RunPendingStart(std::function<void(TvrxWSClient&, uint64_t)> aActivate) {
  const uint64_t seen = FActivation.load();
  FStartsPending.fetch_add(1);
  RunCommand(
      [seen, activate = std::move(aActivate)](TvrxWSClient& c) {
        struct TDone {
          std::atomic<int32_t>& Pending;
          ~TDone() { Pending.fetch_sub(1); }
        } done{c.FStartsPending};
        activate(c, seen);
      },
      false);
}

void TvrxWSClient::Reconnect() {
  if (IsDestroying()) return;
  RunPendingStart([](TvrxWSClient& c, uint64_t aSeen) {
    // A user's close since the tick (it disarms before its own command) wins, and so
    // does any activation or close counted since.
    if (!c.WatchDogArmed() || c.GetConnection()) return;
    c.ActivateIfUnchanged(aSeen);
  });
}

void TvrxWSClient::OnWatchDogExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  ReportLater(GetConnection(), E.Message(), false);
}

// ---- Connect, disconnect, start, stop ----

bool TvrxWSClient::Connect(int32_t aTimeoutMs) {
  // A thread the connect would wait for only hands the activation over.
  if (!MayWait()) {
    SetActive(true);
    return false;
  }
  const uint64_t enabledBefore = FConnectionsEnabled.load();
  FConnectCallMs = aTimeoutMs > 0 ? aTimeoutMs : 0;
  SetActive(true);
  FConnectCallMs = 0;
  if (!FConnecting && !GetConnection() && FConnectionsEnabled.load() == enabledBefore) return false;
  if (aTimeoutMs <= 0) return false;
  bool enabled = false;
  WaitFor(
      [&] {
        TvrxWSConnectionClientPtr connection = GetConnection();
        enabled = (connection && connection->Enabled()) || FConnectionsEnabled.load() != enabledBefore;
        return enabled || (!FConnecting && !connection);
      },
      aTimeoutMs);
  return enabled;
}

bool TvrxWSClient::Disconnect(int32_t aTimeoutMs) {
  SetActive(false);
  if (aTimeoutMs <= 0 || !MayWait()) return false;
  return WaitFor([&] { return !GetConnection(); }, aTimeoutMs);
}

void TvrxWSClient::WithAssignedCS(const std::function<void()>& aWork) {
  if (!DoAssignedCS()) return;
  EnterCS();
  struct TLeave {
    TvrxWSClient& Client;
    ~TLeave() { Client.LeaveCS(); }
  } leave{*this};
  aWork();
}

void TvrxWSClient::Start() {
  if (IsDestroying()) return;
  RunPendingStart(
      [](TvrxWSClient& c, uint64_t aSeen) { c.WithAssignedCS([&] { c.ActivateIfUnchanged(aSeen); }); });
}

void TvrxWSClient::Stop() {
  if (IsDestroying()) return;
  RunCommand([](TvrxWSClient& c) { c.WithAssignedCS([&] { c.SetActive(false); }); }, false);
}

bool TvrxWSClient::Connected() {
  std::shared_ptr<TvrxWSCustomClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  return tcp && tcp->Connected();
}

// ---- Writing and pings ----

void TvrxWSClient::ReportError(const TvrxWSConnectionClientPtr& /*aConnection*/, const std::string& aText) {
  // A call made too early is the caller's mistake, not the connection's: reported,
  // and the handshake goes on. Without the connection: until the handshake is done
  // the read thread still sets what routing a connection's notification reads.
  DoError(nullptr, aText);
}

void TvrxWSClient::WriteData(const std::string& aText, int32_t aSize, TwsStreaming aStreaming) {
  TvrxWSConnectionClientPtr connection = GetConnection();
  if (!connection) return;
  if (!connection->Enabled()) return ReportError(connection, vrxClientText(TwsClientText::NotReady));
  try {
    connection->WriteData(aText, aSize, aStreaming);
  } catch (const EvrxWSTextNotUTF8& e) {
    // The caller's text is at fault, not the link: reported, and the link stays.
    ReportError(connection, e.Message());
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
}

void TvrxWSClient::WriteData(const TvrxBytesStream& aStream, int32_t aSize, TwsStreaming aStreaming) {
  TvrxWSConnectionClientPtr connection = GetConnection();
  if (!connection) return;
  if (!connection->Enabled()) return ReportError(connection, vrxClientText(TwsClientText::NotReady));
  try {
    connection->WriteData(aStream, aSize, aStreaming);
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
}

std::string TvrxWSClient::WriteAndWaitData(const std::string& aText, int32_t aTimeOutMs) {
  TvrxWSConnectionClientPtr connection = GetConnection();
  if (!connection) return std::string();
  if (!connection->Enabled()) {
    ReportError(connection, vrxClientText(TwsClientText::NotReady));
    return std::string();
  }
  try {
    return connection->WriteAndWaitData(aText, aTimeOutMs);
  } catch (const EvrxWSTextNotUTF8& e) {
    ReportError(connection, e.Message());
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
  return std::string();
}

void TvrxWSClient::Ping(const std::string& aText) { DoPing(aText); }

bool TvrxWSClient::Ping(int32_t aTimeOutMs, const std::string& aText) { return DoPingAndWait(aTimeOutMs, aText); }

void TvrxWSClient::DoPing(const std::string& aText) {
  TvrxWSConnectionClientPtr connection = GetConnection();
  if (!connection) return;
  if (!connection->Enabled()) return ReportError(connection, vrxClientText(TwsClientText::NotReady));
  try {
    connection->Ping(aText.empty() ? vrxPingTimeStamp() : aText);
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
}

bool TvrxWSClient::DoPingAndWait(int32_t aTimeOutMs, const std::string& aText) {
  TvrxWSConnectionClientPtr connection = GetConnection();
  if (!connection) return false;
  if (!connection->Enabled()) {
    ReportError(connection, vrxClientText(TwsClientText::NotReady));
    return false;
  }
  try {
    return connection->Ping(aText.empty() ? vrxPingTimeStamp() : aText, aTimeOutMs);
  } catch (...) {
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
  return false;
}

}  // namespace vrx
