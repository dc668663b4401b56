/*
 * The server side shared by the WebSocket servers that run on the network library's TCP listener.
 * It routes the listener's callbacks to this server, switches the listener on and off (through a
 * control thread when the call comes from one of its own connection threads), builds a
 * TvrxWSConnectionServer for each accepted connection and releases it on disconnect. Broadcasts
 * copy their targets before writing and queue each write without waiting, and the later parts of a
 * streamed binary broadcast go to the connections its first part reached on the same thread.
 * Timers drive heart-beat pings, a pass that reports connections whose pongs stopped, and a
 * watchdog that starts the listener again or probes it with a client carrying the secret that
 * DoStartup sets and DoShutdown clears.
 */
#include "connections/server/vrxWebSocket_Server.h"

#include "connections/client/vrxWebSocket_Client.h"
#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "connections/client/vrxWebSocket_LoadBalancer_Client.h"

#include "core/base/vrxBase_Random.h"
#include "core/base/vrxWebSocket_Classes_Registries.h"
#include "platform/net/HTTPServer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vrx {

namespace {

// Exact, case-sensitive match of whole items; an empty list never has the item.
bool ListHas(const TvrxStringList& aList, const std::string& aItem) {
  return std::find(aList.begin(), aList.end(), aItem) != aList.end();
}

}  // namespace

// ---- construction ----

TvrxWSServer_Indy_Base::TvrxWSServer_Indy_Base(TComponent* aOwner)
    : TvrxWSComponent_Server(aOwner),
      // Made here rather than on first use: connection threads read it at once.
      FThrottle(std::make_unique<TvrxWSThrottle>()),
      FControl(std::make_shared<TvrxServerControl>(*this)) {
  // Defaults: 32 pool threads; URL and session authentication on, Basic off; the Flash and
  // server-sent-event fallbacks, load balancing, all three message queues and HTTP/2 off.
  FThreadPoolOptions.PoolSize = 32;
  FAuthentication.URL.Enabled = true;
  FAuthentication.Session.Enabled = true;
  FAuthentication.Basic.Enabled = false;
  FFallBack.Flash.Enabled = false;
  FFallBack.ServerSentEvents.Enabled = false;
  FLoadBalancer.Enabled = false;
  Extensions().SetMode(appServer);
  FQueueOptions.Text.Level = qmNone;
  FQueueOptions.Binary.Level = qmNone;
  FQueueOptions.Ping.Level = qmNone;
  FHTTP2Options.SetEnabled(false);
  // The decision is built after the option members it refers to; its built-in documents hook comes
  // back through this server's DoBuiltInDocuments.
  FDecision = std::make_unique<TvrxWSServerDecision>(*this, FOptions, FAuthentication, FFallBack);
  FDecision->OnBuiltInDocuments = [this](TvrxWSConnectionServer& c, const std::string& aLine, bool aAnswer404,
                                         int* aStatus) { return DoBuiltInDocuments(c, aLine, aAnswer404, aStatus); };
  TvrxWSServerAuthentication& authentication = FDecision->Authentication();
  // The lambdas test the application's event at each call, so a handler set after construction is
  // still raised; an unset one leaves aAuthenticated as the caller passed it.
  authentication.OnAuthentication = [this](const TvrxWSConnectionPtr& c, const std::string& aUser,
                                           const std::string& aPassword, bool& aAuthenticated) {
    if (OnAuthentication) OnAuthentication(c, aUser, aPassword, aAuthenticated);
  };
  authentication.OnUnknownAuthentication = [this](const TvrxWSConnectionPtr& c, const std::string& aType,
                                                  const std::string& aData, std::string& aUser,
                                                  std::string& aPassword, bool& aAuthenticated) {
    if (OnUnknownAuthentication) OnUnknownAuthentication(c, aType, aData, aUser, aPassword, aAuthenticated);
  };
}

TvrxWSServer_Indy_Base::~TvrxWSServer_Indy_Base() = default;

// The control is detached first, so no control thread switches the listener while the server goes;
// the link is moved out under its lock and released after the lock is left, so the wait for its
// threads does not happen under that lock.
void TvrxWSServer_Indy_Base::BeforeDestroy() {
  FControl->Detach();
  // The link's threads call into this server: they end before it goes.
  TComponentPtr<TvrxWSLoadBalancerClient> link;
  {
    std::lock_guard lock(FLoadBalancerClientLock);
    link = std::move(FClientLoadBalancer);
  }
  link.reset();
  TvrxWSComponent_Server::BeforeDestroy();
}

// Every listener callback leads to this server's members; port 80 is only the default, which
// SetPort may change.
void TvrxWSServer_Indy_Base::BindListener(TvrxWSCustomServer& aListener) {
  aListener.DefaultPort = 80;
  aListener.OnConnect = [this](TIdContext& c) { DoConnect(c); };
  aListener.OnDisconnect = [this](TIdContext& c) { DoDisconnect(c); };
  aListener.OnExecute = [this](TIdContext& c) { DoExecute(c); };
  aListener.OnException = [this](TIdContext& c, std::exception_ptr e) { DoConnectionException(c, e); };
  aListener.OnStartup = [this] { DoStartup(); };
  aListener.OnShutdown = [this] { DoShutdown(); };
  aListener.OnQuerySSLPort = [this](int32_t aPort, bool& aUseSSL) { DoQuerySSLPort(aPort, aUseSSL); };
  aListener.OnRefused = [this](const std::string& aPeerIP) {
    if (OnConnectionRefused) OnConnectionRefused(aPeerIP);
  };
}

// The control is detached even when the listener is already off; when it is on, the order is: stop
// accepting, close every connection, deactivate, then forget the bindings.
void TvrxWSServer_Indy_Base::StopListener() {
  // No control thread may switch the listener on again while it goes.
  FControl->Detach();
  TvrxWSCustomServer& listener = GetTCPServer();
  if (!listener.Active()) return;
  // A client that came while the connections finish would be cut without a close.
  listener.StopAccepting();
  DisconnectAll();
  listener.SetActive(false);
  listener.Bindings.clear();
}

// ---- listener properties ----

int32_t TvrxWSServer_Indy_Base::Port() { return GetTCPServer().DefaultPort; }
// Only the low 16 bits are kept: 65616 becomes 80, and -1 becomes 65535.
void TvrxWSServer_Indy_Base::SetPort(int32_t aValue) { GetTCPServer().DefaultPort = aValue & 0xFFFF; }
TIdSocketHandles& TvrxWSServer_Indy_Base::Bindings() { return GetTCPServer().Bindings; }
void TvrxWSServer_Indy_Base::SetBindings(const TIdSocketHandles& aValue) { GetTCPServer().Bindings = aValue; }
int32_t TvrxWSServer_Indy_Base::MaxConnections() { return GetTCPServer().MaxConnections; }
void TvrxWSServer_Indy_Base::SetMaxConnections(int32_t aValue) { GetTCPServer().MaxConnections = aValue; }

// Copied under FSecretLock, because DoStartup and DoShutdown replace the secret while the watchdog
// reads it.
std::string TvrxWSServer_Indy_Base::WatchDogMonitorSecret() const {
  std::lock_guard lock(FSecretLock);
  return FWatchDogMonitorSecret;
}

// ---- control ----

bool TvrxWSServer_Indy_Base::Active() {
  // While loading or designing, only the stored flag is read or written; Loaded applies it to the
  // listener afterwards.
  if (IsLoading() || IsDesigning()) return FActive;
  return GetTCPServer().Active();
}

void TvrxWSServer_Indy_Base::SetActive(bool aValue) {
  if (IsLoading() || IsDesigning()) {
    FActive = aValue;
    return;
  }
  // A connection thread of this server would wait for itself while the listener
  // shuts down; the switch goes to a control thread instead.
  if (GetTCPServer().IsConnectionThread()) {
    // The control thread does the switch; this call returns without doing it itself.
    aValue ? TServerThread::Start(FControl) : TServerThread::Stop(FControl);
    return;
  }
  SetActiveNow(aValue);
}

// Turning on a listener that is already on returns at once; turning off one that is already off
// still stops the timers and the connections-free task and calls SetActive(false).
void TvrxWSServer_Indy_Base::SetActiveNow(bool aValue) {
  TvrxWSCustomServer& listener = GetTCPServer();
  if (aValue && listener.Active()) return;
  if (aValue) {
    // Settings go to the listener only while it is off: its accept thread reads them.
    listener.UseNagle = UseNagle;
    ApplyTransport(listener);
    if (LogFile().Enabled) {
      std::shared_ptr<TvrxWSIdLogFileServer> log = GetInterceptLogFile();
      // The logs frame request heads as far as the server's readers take them: the
      // request decision's bound and, on an HTTP server, the request handling's (which
      // takes 4 bytes more than its setting, the empty line's).
      size_t headBytes = size_t(std::max(FOptions.MaxRequestHeadBytes, 0));
      if (const auto* http = dynamic_cast<const TIdHTTPServerCore*>(&listener))
        headBytes = std::max(headBytes, http->MaxHeaderBytes + 4);
      log->MaxHeadBytes = headBytes;
      log->SetActive(true);
      listener.Intercept = log;
    } else {
      // Without logging, an intercept left from an earlier start is removed.
      listener.Intercept = nullptr;
    }
  }
  // An active listener here is being switched off: new clients are refused first, then every
  // connection is closed before SetActive(false).
  if (listener.Active()) {
    listener.StopAccepting();
    DisconnectAll();
  } else {
    StopHeartBeatTimeout();
    DoStopHeartBeat();
    DoStopConnectionsFree();
  }
  listener.SetActive(aValue);
  // The log intercept goes off only after the listener, so the closes of the last connections
  // still reach it.
  if (!aValue && FInterceptLogFile) FInterceptLogFile->SetActive(false);
  // The timers follow the listener's state after the switch, not the value asked for.
  if (listener.Active()) {
    DoStartHeartBeat();
    DoStartConnectionsFree();
    if (WatchDog().Enabled) DoStartWatchDog();
  } else {
    DoStopWatchDog();
    DoStopConnectionsFree();
    StopHeartBeatTimeout();
    DoStopHeartBeat();
  }
}

// SetActiveNow runs inside the server's critical section; the local guard leaves it on return and
// when SetActiveNow throws.
void TvrxWSServer_Indy_Base::SetServerActive(bool aValue) {
  EnterCS();
  struct TLeave {
    TvrxWSServer_Indy_Base& Self;
    ~TLeave() { Self.LeaveCS(); }
  } leave{*this};
  SetActiveNow(aValue);
}

// Control-thread errors belong to no connection.
void TvrxWSServer_Indy_Base::DoServerControlError(const std::string& aText) {
  DoNotifyExceptionNoConnection(aText, nullptr);
}

// All three go through the control thread, so they may also be called from a connection thread of
// this server.
void TvrxWSServer_Indy_Base::Start() { TServerThread::Start(FControl); }
void TvrxWSServer_Indy_Base::Stop() { TServerThread::Stop(FControl); }
void TvrxWSServer_Indy_Base::ReStart() { TServerThread::ReStart(FControl); }

// Applied in this order, so the listener is switched on with the stored SSL and thread-pool
// settings already in place.
void TvrxWSServer_Indy_Base::Loaded() {
  SetLoading(false);
  if (SSL() != FSSL) SetSSL(FSSL);
  if (ThreadPool() != FThreadPool) SetThreadPool(FThreadPool);
  if (Active() != FActive) SetActive(FActive);
}

void TvrxWSServer_Indy_Base::DisconnectAll() {
  // Three passes over one snapshot: queue a close (code 1001) behind each clean connection's
  // pending writes; wait for those queues and the peers' answers, each within its CloseWaitTimeOut
  // counted from one start; then drop every link still active.
  const std::vector<TvrxWSConnectionServerPtr> list = ConnectionList();
  // With CleanDisconnect, what waits to be sent (broadcasts above all) leaves before
  // the close frame: each close joins the end of its queue first, so that the queues
  // drain side by side, each within its CloseWaitTimeOut from now.
  const int64_t start = vrxMonotonicMs();
  // Holds the connections whose close CloseAfterPending accepted; only these are waited for.
  std::vector<TvrxWSConnectionServerPtr> closing;
  for (const TvrxWSConnectionServerPtr& N : list) {
    // The server is being stopped: what its connections' readers still have for the
    // main thread is dropped, and a reader waiting for room there gives up (the stop
    // waits for those threads).
    N->EndEvents();
    try {
      // A failure on one connection is reported and the loop goes on with the others.
      if (N->CleanDisconnect && N->Active() && !N->Disconnected() && N->CloseAfterPending(1001)) closing.push_back(N);
    } catch (...) {
      DoException(N, vrxServerExceptionText(std::current_exception()), std::current_exception());
    }
  }
  // Sorted by pointer value for the binary_search of the last pass.
  std::sort(closing.begin(), closing.end());
  for (const TvrxWSConnectionServerPtr& N : closing) {
    // The time left, never below 0: a CloseWaitTimeOut of 3000 ms with 1200 ms gone since start
    // leaves 1800 ms.
    const auto left = [&] { return int32_t(std::max<int64_t>(N->CloseWaitTimeOut - (vrxMonotonicMs() - start), 0)); };
    // Then the peer's close answer, which its reading thread takes and ends the link
    // with: a link dropped before it came could reset what the peer has yet to read.
    if (N->WaitForSendQueue(left()))
      while (N->Active() && left() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A connection whose close was queued is dropped while it is still active, even if it is already
  // marked disconnected; any other is dropped only when it is active and not yet disconnected.
  for (const TvrxWSConnectionServerPtr& N : list) {
    try {
      const bool closed = std::binary_search(closing.begin(), closing.end(), N);
      if (N->Active() && (closed || !N->Disconnected())) N->DisconnectPeer(false);
    } catch (...) {
      DoException(N, vrxServerExceptionText(std::current_exception()), std::current_exception());
    }
  }
}

// One deadline for all: disabled or inactive connections are skipped, each other waits only for
// what is left of aTimeOutMs, and a negative time-out counts as 0. True only when every queue
// waited for emptied.
bool TvrxWSServer_Indy_Base::WaitForSendQueues(int32_t aTimeOutMs) {
  const int64_t deadline = vrxMonotonicMs() + std::max(aTimeOutMs, 0);
  bool empty = true;
  for (const TvrxWSConnectionServerPtr& N : ConnectionList()) {
    if (!N->Enabled() || !N->Active()) continue;
    // The wait comes before "&& empty", so one queue that stays full does not keep the later ones
    // from being waited for.
    empty = N->WaitForSendQueue(int32_t(std::max<int64_t>(deadline - vrxMonotonicMs(), 0))) && empty;
  }
  return empty;
}

void TvrxWSServer_Indy_Base::DoStartup() {
  // The addresses the listener is bound to name this server in a request's Host; a
  // wildcard address names none (the address each connection came in on does).
  std::string hosts;
  for (const TIdSocketHandle& binding : Bindings()) {
    const std::string& ip = binding.IP;
    if (ip.empty() || ip == "0.0.0.0" || ip == "::" || ip == "0:0:0:0:0:0:0:0") continue;
    hosts += (hosts.empty() ? "" : ",") + (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip);
  }
  {
    std::lock_guard lock(FSecretLock);
    // A new secret each start, given to the decision too, before OnStartup runs and before the
    // load balancer link starts.
    FWatchDogMonitorSecret = vrxNewGuidText();
    FDecision->SetWatchDogMonitorSecret(FWatchDogMonitorSecret);
    FListeningHosts = hosts;
  }
  if (OnStartup) OnStartup(this);
  DoLoadBalancerActivate(true);
}

void TvrxWSServer_Indy_Base::DoShutdown() {
  // DoStartup's steps in reverse order; after it the secret is empty and DoWatchDogMonitor skips
  // its probe.
  DoLoadBalancerActivate(false);
  {
    std::lock_guard lock(FSecretLock);
    FWatchDogMonitorSecret.clear();
    FDecision->SetWatchDogMonitorSecret(std::string());
    FListeningHosts.clear();
  }
  if (OnShutdown) OnShutdown(this);
}

bool TvrxWSServer_Indy_Base::DoBuiltInDocuments(TvrxWSConnectionServer& Connection, const std::string& aRequestLine,
                                                bool aAnswer404, int* aStatus) {
  return FDecision->DoBuiltInDocuments(Connection, aRequestLine, aAnswer404, aStatus);
}

// ---- accepting ----

TvrxWSConnectionServerPtr TvrxWSServer_Indy_Base::ConnectionOf(const TIdContext& aContext) {
  // The connection DoConnect stored, or null once a handler has cleared the context's data.
  return aContext.DataAs<TvrxWSConnectionServer>();
}

void TvrxWSServer_Indy_Base::DoConnect(TIdContext& aContext) {
  // A server going away stores no connection, so the later handlers of this context find none.
  if (IsGoingAway()) return;
  const std::shared_ptr<TIdTCPConnection>& tcp = aContext.Connection();
  // Null for a handler that is not a socket one: keep-alive, the write time-out and throttling are
  // then skipped.
  auto* io = dynamic_cast<TIdIOHandlerSocket*>(tcp->IOHandler().get());
  if (io && TCPKeepAlive().Enabled)
    io->SetKeepAliveValues(true, TCPKeepAlive().Time, TCPKeepAlive().Interval);
  // A write that cannot progress drops this connection only.
  const int32_t writeTimeOut = FOptions.WriteTimeOut > 0 ? FOptions.WriteTimeOut : 30000;
  if (io) io->WriteTimeout = writeTimeOut;

  auto N = std::make_shared<TvrxWSConnectionServer>();
  auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(io);
  // A TLS handler in pass-through mode serves a plain binding: ServerSSL false, ServerPlainBinding
  // true; a plain socket handler leaves both false.
  N->ServerSSL = tls && !tls->PassThrough;
  N->ServerPlainBinding = tls && tls->PassThrough;
  vrxApplyServerSettings(*this, *N, FOptions, FSecurityOptions, FQueueOptions);
  {
    std::lock_guard lock(FSecretLock);
    if (!FListeningHosts.empty())
      N->ServerHostNames += (N->ServerHostNames.empty() ? "" : ",") + FListeningHosts;
  }
  // Any handler type other than the default raises disconnect exceptions, whatever the option
  // applied above says.
  if (FIOHandlerOptions.IOHandlerType != iohDefault) N->RaiseDisconnectExceptions = true;
  N->WriteTimeOut = writeTimeOut;
  N->SetTCPConnection(tcp);
  N->OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& t) { OnServerMessageEvent(c, t); };
  N->OnBinary = [this](const TvrxWSConnectionPtr& c, const TvrxBytesStream& d) { OnServerBinaryEvent(c, d); };
  N->OnFragmented = [this](const TvrxWSConnectionPtr& c, const TvrxBytesStream& d, TOpcode o, bool k) {
    OnServerFragmentedEvent(c, d, o, k);
  };
  N->OnUpdate = [this](const TvrxWSConnectionPtr& c, int32_t aType) { OnConnectionUpdateEvent(c, aType); };
  // The handshake and subscription handlers are attached only when their event or the Channels
  // optimization is on at connect time.
  if (OnHandshake) N->OnHandshake = [this](const TvrxWSConnectionPtr& c, TvrxStringList&) { DoNotifyHandshake(c); };
  if (Optimizations().Channels.GetEnabled()) {
    N->OnSubscription = [this](const TvrxWSConnectionPtr& c, const std::string& s) {
      OnConnectionSubscriptionEvent(c, s);
    };
    N->OnUnSubscription = [this](const TvrxWSConnectionPtr& c, const std::string& s) {
      OnConnectionUnSubscriptionEvent(c, s);
    };
  }
  if (FAuthentication.Enabled) {
    N->OnAuthentication = [this](const TvrxWSConnectionPtr& c, const std::string& aUser,
                                 const std::string& aPassword, bool& aAuthenticated) {
      FDecision->Authentication().OnServerAuthenticationEvent(c, aUser, aPassword, aAuthenticated);
    };
  }
  N->IPVersion = aContext.Binding().IPVersion;
  // Marks the connection's thread as alive; DoDisconnect and DoReleaseContext clear it, and
  // DoFreeConnection reads it.
  N->SetThreadRunning(true);

  // One throttler per connection, released with it; a log stays behind it.
  if (GetThrottle().Enabled && io) {
    auto throttler = std::make_shared<TIdInterceptThrottler>();
    throttler->BitsPerSec.store(GetThrottle().BitsPerSec);
    TIdConnectionInterceptPtr log = io->Intercept();
    io->SetIntercept(log ? TIdConnectionInterceptPtr(std::make_shared<TIdConnectionInterceptChain>(
                               std::vector<TIdConnectionInterceptPtr>{throttler, log}))
                         : TIdConnectionInterceptPtr(throttler));
  }
  // Stored before OnTCPConnect, so a refused connection is still found and released with its
  // context.
  aContext.SetData(N);

  bool accept = true;
  if (OnTCPConnect) OnTCPConnect(N, accept);
  // A refusal ends DoConnect with an exception.
  if (!accept) throw TvrxWSException("Connection rejected by server.");
}

// Copies the server's options into a new connection. ServerHostNames starts as HostNamesAllowed,
// Masked is false as server frames carry no mask, and a negative AnswerMinBytesPerSec becomes 0.
void vrxApplyServerSettings(TvrxWSComponent_Server& aServer, TvrxWSConnectionServer& aConnection,
                            TvrxWSOptionsServer& aOptions, const TvrxWSSecurity_Options& aSecurity,
                            const TvrxWSQueueServer_Options& aQueues) {
  TvrxWSConnectionServer& N = aConnection;
  N.ServerOriginsAllowed = aSecurity.OriginsAllowed;
  N.ServerHostNames = aSecurity.HostNamesAllowed;
  N.ServerSpecifications.Assign(aServer.Specifications());
  N.MaxRequestHeadBytes = aOptions.MaxRequestHeadBytes;
  N.RequestHeadTimeOutMs = aOptions.RequestHeadTimeOutMs;
  N.ValidateUTF8 = aOptions.ValidateUTF8;
  N.CleanDisconnect = aOptions.CleanDisconnect;
  N.RaiseDisconnectExceptions = aOptions.RaiseDisconnectExceptions;
  N.SetQueueOptions(aQueues);
  N.FragmentedMessages = aOptions.FragmentedMessages;
  N.SetExtensions(aServer.Extensions());
  N.Masked = false;
  N.Protocol = aServer.GetProtocols();
  N.ReadTimeOut = aOptions.GetReadTimeOut();
  N.MaxSendBufferBytes = aOptions.MaxSendBufferBytes;
  N.SetSendMinBytesPerSec(uint32_t(std::max(aOptions.AnswerMinBytesPerSec, 0)));
}

// ---- the connections' events ----

void TvrxWSServer_Indy_Base::OnServerMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // Ignored while going away or without a connection; the text is stored on the connection, where
  // the notification reads it.
  if (IsGoingAway() || !Connection) return;
  Connection->MsgReceived = Text;
  DoNotifyMessage(Connection);
}

void TvrxWSServer_Indy_Base::OnServerBinaryEvent(const TvrxWSConnectionPtr& Connection,
                                                 const TvrxBytesStream& Data) {
  if (IsGoingAway() || !Connection) return;
  // Copied into the connection's own stream and rewound, so the handler reads it from the start.
  TvrxBytesStream& received = Connection->MsgBinaryReceived();
  received = Data;
  received.SetPosition(0);
  DoNotifyBinary(Connection);
}

void TvrxWSServer_Indy_Base::OnServerFragmentedEvent(const TvrxWSConnectionPtr& Connection,
                                                     const TvrxBytesStream& Data, TOpcode OpCode, bool Continuation) {
  if (IsGoingAway()) return;
  DoNotifyFragmented(Connection, Data, OpCode, Continuation);
}

void TvrxWSServer_Indy_Base::OnConnectionUpdateEvent(const TvrxWSConnectionPtr& Connection, int32_t aType) {
  // Only update type 1 is acted on; a connection whose specification (the Hixie 76 draft or RFC
  // 6455) is disabled is disconnected without a connect event.
  if (IsGoingAway() || !Connection || aType != 1) return;
  const bool enabled = Connection->Specification == spHixie76 ? Specifications().Drafts.Hixie76
                                                              : Specifications().RFC6455;
  if (!enabled) {
    Connection->Disconnect();
    return;
  }
  if (Connection->Enabled()) DoNotifyConnect(Connection);
}

void TvrxWSServer_Indy_Base::OnConnectionSubscriptionEvent(const TvrxWSConnectionPtr& Connection,
                                                           const std::string& Subscription) {
  // The Channels option is checked again here, as it may be switched off after the handler was
  // attached.
  if (IsGoingAway() || !Connection || !Optimizations().Channels.GetEnabled()) return;
  Channels().Subscribe(Subscription, Connection);
}

void TvrxWSServer_Indy_Base::OnConnectionUnSubscriptionEvent(const TvrxWSConnectionPtr& Connection,
                                                             const std::string& Subscription) {
  if (IsGoingAway() || !Connection || !Optimizations().Channels.GetEnabled()) return;
  Channels().DeleteItem(Subscription, Connection->Guid());
}

void TvrxWSServer_Indy_Base::DoException(const TvrxWSConnectionPtr& Connection, const std::string& Error,
                                         std::exception_ptr E) {
  // Every report goes through vrxReportServerException, which raises each connection's failure at
  // most once.
  vrxReportServerException(*this, Connection, Error, E);
}

// what() of a std::exception; "Unknown exception." for any other type and for a null pointer.
std::string vrxServerExceptionText(std::exception_ptr aException) {
  try {
    if (aException) std::rethrow_exception(aException);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown exception.";
}

void vrxReportServerException(TvrxWSComponent_Server& aServer, const TvrxWSConnectionPtr& aConnection,
                              const std::string& aError, std::exception_ptr aException) {
  // A null or non-server connection is reported directly. The lock is only tried: while another
  // thread reports, this call just runs DoAfterException; being recursive, it lets the thread
  // already reporting reach ClaimFailureReport.
  auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(aConnection);
  std::unique_lock<std::recursive_mutex> lock;
  if (N) {
    lock = std::unique_lock(N->ReportLock, std::try_to_lock);
    // Reported by another thread right now or before, or the connection's disconnect
    // event was raised: nothing of it is reported any more.
    if (!lock.owns_lock() || !N->ClaimFailureReport()) {
      N->DoAfterException();
      return;
    }
  }
  // The qualified call reaches the base class's DoException; the override on this server leads
  // back here.
  aServer.TvrxWSComponent_Server::DoException(aConnection, aError, aException);
}

void vrxReportServerWriteFailure(TvrxWSComponent_Server& aServer, const TvrxWSConnectionServerPtr& N,
                                 std::exception_ptr aException) {
  // A connection already ending (dropped, closed, left on its own): the same failure
  // again. One whose failure was reported is found so where the report is claimed.
  if (N && N->Disconnected()) {
    try {
      N->DoAfterException();
    } catch (...) {
    }
    return;
  }
  aServer.DoException(N, vrxServerExceptionText(aException), aException);
}

void TvrxWSServer_Indy_Base::DoConnectionException(TIdContext& aContext, std::exception_ptr aException) {
  // Null when the context has no connection; the failure is then reported without one.
  const TvrxWSConnectionServerPtr N = ConnectionOf(aContext);
  // Its link was dropped behind a full queue, which its writer reports: the thread's
  // own failure on the gone link is the same one. A failure another thread reported
  // is found so where the report is claimed.
  if (N && N->IsDroppedBehindFullQueue()) return N->DoAfterException();
  DoException(N, vrxServerExceptionText(aException), aException);
}

// ---- release ----

void TvrxWSServer_Indy_Base::DoDisconnect(TIdContext& aContext) {
  TvrxWSConnectionServerPtr N = ConnectionOf(aContext);
  if (!N) return;
  // A client that ended only its sending side still reads: what its last messages
  // queued for it (their answers) goes out before the connection ends. A link this
  // side dropped or closed is not written to.
  const TvrxWSQueueServer_Options& queues = QueueOptions();
  // Messages can wait in a queue only when at least one of the three queue levels is not qmNone.
  const bool queued = queues.Text.Level != qmNone || queues.Binary.Level != qmNone || queues.Ping.Level != qmNone;
  const TIdIOHandlerPtr io = aContext.Connection() ? aContext.Connection()->IOHandler() : nullptr;
  if (queued && N->Enabled() && !N->Disconnected() && !IsGoingAway() && io && io->Opened()) {
    try {
      DoWriteQueuedMessages(N);
    } catch (...) {
      // It has gone altogether.
    }
  }
  // The thread is marked ended before the Enabled check, so even a disabled connection can be
  // freed at once by DoFreeConnection.
  N->SetThreadRunning(false);
  // A disabled connection gets no disconnect event and keeps its context data for
  // DoReleaseContext.
  if (!N->Enabled()) return;
  N->SetDisconnected(true);
  // A post raised in another thread finishes first; none comes after the disconnect.
  N->Posts.End();
  // Cleared, so DoReleaseContext finds nothing more to release for this context.
  aContext.SetData(nullptr);
  // While the server goes away the connection is freed here instead of announced.
  if (IsGoingAway()) {
    if (!N->Freed()) N->Free();
    return;
  }
  // Marked before the event, so from now on vrxReportServerException reports nothing more for it.
  N->MarkDisconnectRaised();
  DoNotifyDisconnect(N);
}

void TvrxWSServer_Indy_Base::DoFreeConnection(const TvrxWSConnectionPtr& Connection) {
  // Collecting the connection for the tick would hold all it has (buffers, headers,
  // about 23 KB) for up to a minute after its thread, the last one to use it, ended.
  if (Connection && !Connection->ThreadRunning()) {
    TvrxWSComponent::DoFreeConnection(Connection);
    return;
  }
  TvrxWSComponent_Server::DoFreeConnection(Connection);
}

// OnStatus is cleared first, so the disconnect calls no status handler of a connection being
// released.
void TvrxWSServer_Indy_Base::DoCloseTCPConnection(const TvrxWSConnectionServerPtr& Connection) {
  if (!Connection) return;
  if (const std::shared_ptr<TIdTCPConnection>& tcp = Connection->GetTCPConnection()) {
    tcp->OnStatus = nullptr;
    tcp->Disconnect(false);
  }
}

void TvrxWSServer_Indy_Base::DoReleaseContext(TIdContext& aContext) {
  // Runs only if the context still holds a connection: unread input is dropped, the thread marked
  // ended, the TCP link closed and the connection freed once.
  TvrxWSConnectionServerPtr N = ConnectionOf(aContext);
  if (!N) return;
  if (const TIdIOHandlerPtr& io = aContext.Connection()->IOHandler()) io->InputBufferClear();
  aContext.SetData(nullptr);
  N->SetThreadRunning(false);
  DoCloseTCPConnection(N);
  if (!N->Freed()) N->Free();
}

// ---- connections ----

std::vector<TvrxWSConnectionServerPtr> TvrxWSServer_Indy_Base::ConnectionList() {
  // A snapshot; contexts without a connection (not yet set up, or already released) are left out.
  std::vector<TvrxWSConnectionServerPtr> list;
  for (const TIdContextPtr& context : GetTCPServer().Contexts())
    if (TvrxWSConnectionServerPtr N = ConnectionOf(*context)) list.push_back(std::move(N));
  return list;
}

// The list is filled only by the outermost call (depth 0 to 1) and cleared when the depth falls
// back to 0; each LockList needs one UnLockList.
std::vector<TvrxWSConnectionPtr>& TvrxWSServer_Indy_Base::LockList() {
  FLockListLock.lock();
  if (FLockListDepth++ == 0) {
    FLockedList.clear();
    for (TvrxWSConnectionServerPtr& N : ConnectionList()) FLockedList.push_back(std::move(N));
  }
  return FLockedList;
}

void TvrxWSServer_Indy_Base::UnLockList() {
  if (--FLockListDepth == 0) FLockedList.clear();
  FLockListLock.unlock();
}

// Counts contexts, including those without a connection, so it may exceed ConnectionList's size.
int TvrxWSServer_Indy_Base::Count() { return int(GetTCPServer().ContextCount()); }

TvrxWSConnectionPtr TvrxWSServer_Indy_Base::GetConnectionByIndex(int aIndex) {
  const std::vector<TIdContextPtr> contexts = GetTCPServer().Contexts();
  // A negative index throws; one past the end gives null instead. With 3 contexts, index 3 gives
  // null and -1 throws EListError.
  if (aIndex < 0) throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  if (size_t(aIndex) >= contexts.size()) return nullptr;
  return ConnectionOf(*contexts[size_t(aIndex)]);
}

TvrxWSConnectionPtr TvrxWSServer_Indy_Base::GetConnectionByGuid(const std::string& aGuid) {
  // With the Connections optimization the registry answers; otherwise a linear search of the
  // snapshot; null when none matches.
  if (Optimizations().Connections.GetEnabled()) return Connections().GetConnection(aGuid);
  for (const TvrxWSConnectionServerPtr& N : ConnectionList())
    if (N->Guid() == aGuid) return N;
  return nullptr;
}

// ---- writing to many ----

void TvrxWSServer_Indy_Base::DoBroadcast(const std::string& aText, const TvrxBytesStream* aStream, TOpcode aKind,
                                         const std::string& aChannel, const std::string& aProtocol,
                                         const TvrxStringList& aExclude, const TvrxStringList& aInclude,
                                         int32_t aSize, TwsStreaming aStreaming) {
  const bool parts = aKind == opBinary && aStream;
  // A later part of a streamed binary message goes only to the connections its first part reached
  // on this thread, with no filter; the last part ends that record.
  if (parts && TvrxWSBroadcastParts::IsLaterPart(aStreaming)) {
    const bool ends = aStreaming == stmLast || aStreaming == stmContinueAndLast;
    for (const TvrxWSConnectionServerPtr& N : FBroadcastParts.Next(ends))
      BroadcastTo(N, aText, aStream, aKind, nullptr, aSize, aStreaming);
    return;
  }
  // The targets are copied first and written after: a slow connection never holds
  // the list lock, and no handler runs under it.
  std::vector<TvrxWSConnectionServerPtr> written;
  if (!aChannel.empty() && Optimizations().Channels.GetEnabled()) {
    // ChannelTest is false: the channel registry has already chosen the subscribers.
    const TvrxWSBroadcastFilter filter{aChannel, aProtocol, aExclude, aInclude, false};
    std::vector<TvrxWSConnectionPtr> subscribers;
    Channels().GetConnections(aChannel, subscribers);
    for (const TvrxWSConnectionPtr& c : subscribers)
      if (auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(c))
        if (BroadcastTo(N, aText, aStream, aKind, &filter, aSize, aStreaming)) written.push_back(N);
  } else {
    const TvrxWSBroadcastFilter filter{aChannel, aProtocol, aExclude, aInclude, true};
    const std::vector<TvrxWSConnectionServerPtr> targets = ConnectionList();
    // Without a channel, or with Channels off, every connection is tested, including its channel
    // when one is given.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it)
      if (BroadcastTo(*it, aText, aStream, aKind, &filter, aSize, aStreaming)) written.push_back(*it);
  }
  // Only a first part records its targets; one that reached nobody still records an empty list, so
  // its later parts go nowhere.
  if (parts && aStreaming == stmFirst) FBroadcastParts.Begin(written);
}

// True when the write was queued; false when skipped or failed, and a failure is reported here.
bool TvrxWSServer_Indy_Base::BroadcastTo(const TvrxWSConnectionServerPtr& N, const std::string& aText,
                                         const TvrxBytesStream* aStream, TOpcode aKind,
                                         const TvrxWSBroadcastFilter* aFilter, int32_t aSize,
                                         TwsStreaming aStreaming) {
  try {
    if (!N || !N->Enabled()) return false;
    // Pings apply only the exclude and include lists, not protocol, channel, transport or
    // Disconnected, and go through vrxHeartBeatPing.
    if (aKind == opPing) {
      const std::string guid = N->Guid();
      if (aFilter && (ListHas(aFilter->Exclude, guid) || (!aFilter->Include.empty() && !ListHas(aFilter->Include, guid))))
        return false;
      N->WriteWithoutWaiting([&] { vrxHeartBeatPing(*this, OnBeforeHeartBeat, N, aText); });
      return true;
    }
    // HTTP/2 connections get no data broadcasts.
    if (N->Transport.load() == trpHTTP2) return false;
    // Without a filter (later parts) only a disconnected connection is skipped.
    if (aFilter ? !vrxIsBroadcastTarget(*N, *aFilter) : N->Disconnected()) return false;
    // Queued, never waited for: the next connection's turn does not depend on this
    // peer reading. One that does not keep up is dropped and reported here.
    N->WriteWithoutWaiting([&] {
      if (aKind == opText)
        N->WriteData(aText, 0, stmNone);
      else if (aStream)
        N->WriteData(*aStream, aSize, aStreaming);
    });
    return true;
  } catch (...) {
    vrxReportServerWriteFailure(*this, N, std::current_exception());
    return false;
  }
}

bool TvrxWSBroadcastParts::IsLaterPart(TwsStreaming aStreaming) {
  // stmFirst and stmNone begin a broadcast; the other three continue one.
  return aStreaming == stmContinue || aStreaming == stmLast || aStreaming == stmContinueAndLast;
}

void TvrxWSBroadcastParts::Begin(const std::vector<TvrxWSConnectionServerPtr>& aTargets) {
  // Weak pointers, so an unfinished stream keeps no connection alive; one entry per thread, and a
  // new first part on the same thread replaces it.
  std::vector<std::weak_ptr<TvrxWSConnectionServer>> targets(aTargets.begin(), aTargets.end());
  std::lock_guard lock(FLock);
  FOpen[std::this_thread::get_id()] = std::move(targets);
}

std::vector<TvrxWSConnectionServerPtr> TvrxWSBroadcastParts::Next(bool aEndsMessage) {
  std::vector<TvrxWSConnectionServerPtr> out;
  std::vector<std::weak_ptr<TvrxWSConnectionServer>> ended;
  {
    std::lock_guard lock(FLock);
    const auto it = FOpen.find(std::this_thread::get_id());
    // No record for this thread: nothing is sent.
    if (it == FOpen.end()) return out;
    for (const auto& weak : it->second)
      if (TvrxWSConnectionServerPtr N = weak.lock()) out.push_back(std::move(N));
    // Freed outside the lock.
    if (aEndsMessage) {
      ended = std::move(it->second);
      FOpen.erase(it);
    }
  }
  // One that has left (closed, dropped) gets nothing more.
  std::erase_if(out, [](const TvrxWSConnectionServerPtr& N) { return !N->Enabled() || N->Disconnected(); });
  return out;
}

// Checked in order: enabled and connected, not excluded, included when an include list is given,
// protocol equal ignoring case, then the channel only when ChannelTest is set.
bool vrxIsBroadcastTarget(TvrxWSConnection& aConnection, const TvrxWSBroadcastFilter& aFilter) {
  if (!aConnection.Enabled() || aConnection.Disconnected()) return false;
  const std::string guid = aConnection.Guid();
  if (ListHas(aFilter.Exclude, guid)) return false;
  if (!aFilter.Include.empty() && !ListHas(aFilter.Include, guid)) return false;
  if (!SameText(aConnection.Protocol, aFilter.Protocol)) return false;
  return !aFilter.ChannelTest || aConnection.Subscribed(aFilter.Channel);
}

void vrxHeartBeatPing(TvrxWSComponent_Server& aServer, const TvrxWSOnBeforeHeartBeatEvent& aOnBeforeHeartBeat,
                      const TvrxWSConnectionServerPtr& aConnection, const std::string& aText) {
  // A handler that sets handled takes the ping over, and CustomHeartBeat then keeps the time-out
  // pass from judging this connection; otherwise the server API's KeepAlive, or a plain ping
  // frame.
  bool handled = false;
  if (aOnBeforeHeartBeat) aOnBeforeHeartBeat(&aServer, aConnection, handled);
  aConnection->CustomHeartBeat = handled;
  if (handled) return;
  const bool byAPI = aServer.UseAPI([&](TvrxWSAPI* aAPI) {
    auto* api = dynamic_cast<TvrxWSAPI_server*>(aAPI);
    if (api) api->KeepAlive(aConnection, aText);
    return api != nullptr;
  });
  if (!byAPI) aConnection->Ping(aText);
}

void TvrxWSServer_Indy_Base::DoPing(const std::string& aText) {
  // An empty text is replaced by a time stamp.
  DoBroadcast(aText.empty() ? vrxPingTimeStamp() : aText, nullptr, opPing, std::string(), std::string(), {}, {}, 0,
              stmNone);
}

// ---- supervision ----

void TvrxWSServer_Indy_Base::OnHeartBeatEvent(TvrxTimer* /*Sender*/) {
  // Each beat pings every connection, then starts the time-out check.
  if (IsGoingAway()) return;
  DoPing(std::string());
  StartHeartBeatTimeout();
}

void TvrxWSServer_Indy_Base::OnHeartBeatExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  DoNotifyExceptionNoConnection(E.Message(), nullptr);
}

TwsHeartBeatState vrxHeartBeatState(int64_t aLastPing, int64_t aLastPong, int64_t aFirstPing, int64_t aNowMs,
                                    int32_t aInterval, int32_t aTimeout) {
  // Differences are absolute, in whole seconds. Example: Interval 10, Timeout 30, last ping 100000
  // ms, last pong 40000 ms (60 s apart, not answered), first ping 70000 ms, now 110000 ms: 40 s
  // since the first ping gives hbTimedOut.
  auto seconds = [](int64_t a, int64_t b) { return (a > b ? a - b : b - a) / 1000; };
  if (seconds(aLastPing, aLastPong) < aTimeout) return hbAnswered;
  // The first test applies when the interval is at least the time-out, the second when the
  // time-out is at least the interval; with both equal, either may time out.
  if (aInterval >= aTimeout && seconds(aNowMs, aLastPing) >= aTimeout) return hbTimedOut;
  if (aTimeout >= aInterval && seconds(aNowMs, aFirstPing) >= aTimeout) return hbTimedOut;
  return hbWaiting;
}

void TvrxWSServer_Indy_Base::OnHeartBeatTimeoutEvent(TvrxTimer* /*Sender*/) {
  if (IsGoingAway()) return;
  vrxHeartBeatTimeoutPass(ConnectionList(), HeartBeat(), vrxMonotonicMs(), [this](const TvrxWSConnectionServerPtr& N) {
    DoException(N, "HeartBeat Timeout exceeded.", nullptr);
  });
}

void vrxHeartBeatTimeoutPass(const std::vector<TvrxWSConnectionServerPtr>& aConnections,
                             const TvrxWSHeartBeat_Options& aHeartBeat, int64_t aNowMs,
                             const std::function<void(const TvrxWSConnectionServerPtr&)>& aTimedOut) {
  for (auto it = aConnections.rbegin(); it != aConnections.rend(); ++it) {
    const TvrxWSConnectionServerPtr& N = *it;
    const TwsTransport transport = N->Transport.load();
    // Only the WebSocket and Flash transports are judged; HTTP-based ones are skipped.
    if (transport != trpRFC6455 && transport != trpHixie76 && transport != trpFlash && transport != trpRFC8441)
      continue;
    if (N->CustomHeartBeat) continue;
    switch (vrxHeartBeatState(N->LastPing(), N->LastPong(), N->FirstPing(), aNowMs, aHeartBeat.Interval,
                              aHeartBeat.Timeout)) {
      // An answered connection starts its next wait from a fresh first ping.
      case hbAnswered: N->ResetFirstPing(); break;
      case hbTimedOut: aTimedOut(N); break;
      case hbWaiting: break;
    }
  }
}

void TvrxWSServer_Indy_Base::OnHeartBeatTimeoutExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  DoNotifyExceptionNoConnection(E.Message(), nullptr);
}

void TvrxWSServer_Indy_Base::OnWatchDogEvent(TvrxTimer* Sender) {
  if (IsGoingAway()) return;
  // Not active: started again; active with the monitor on: probed. It runs in the main thread
  // unless the events are neNoSync.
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

TvrxWSProbeTarget vrxWatchDogProbeTarget(const std::string& aBindingIP, TIdIPVersion aIPVersion) {
  if (aBindingIP.empty() || aBindingIP == "0.0.0.0") return {"127.0.0.1", Id_IPv4};
  // IPv6 listeners accept IPv6 only, so the wildcard maps to IPv6 loopback.
  if (aBindingIP == "::" || aBindingIP == "0:0:0:0:0:0:0:0") return {"::1", Id_IPv6};
  return {aBindingIP, aIPVersion};
}

void TvrxWSServer_Indy_Base::DoWatchDogMonitor() {
  const std::string secret = WatchDogMonitorSecret();
  // No secret before the first start or after a shutdown: no probe.
  if (secret.empty()) return;
  TvrxWSProbeTarget target{"127.0.0.1", Id_IPv4};
  int32_t port = Port();
  {
    // The first binding decides the probe's address and, when above 0, its port; with SSL a set
    // SSL port takes over.
    const TIdSocketHandles& bindings = Bindings();
    if (!bindings.empty()) {
      target = vrxWatchDogProbeTarget(bindings.front().IP, bindings.front().IPVersion);
      if (bindings.front().Port > 0) port = bindings.front().Port;
    }
  }
  if (SSL() && FSSLOptions.Port > 0) port = FSSLOptions.Port;
  const bool tls = SSL();
  const bool answered = vrxWatchDogProbe(
      target, port, secret, std::max(WatchDog().Monitor.Timeout.Get(), 1) * 1000, [&](TvrxWSClient& aProbe) {
        aProbe.TLS = tls;
        aProbe.TLSOptions().Version = FSSLOptions.Version;
        aProbe.TLSOptions().OpenSSL_Options.APIVersion = FSSLOptions.OpenSSL_Options.APIVersion;
      });
  // No answer: the listener is restarted through the control thread.
  if (!answered) ReStart();
}

bool vrxWatchDogProbe(const TvrxWSProbeTarget& aTarget, int32_t aPort, const std::string& aSecret,
                      int32_t aTimeoutMs, const std::function<void(TvrxWSClient&)>& aSetUp) {
  // A client for this probe alone: events unsynchronized, no heart beat or watchdog of its own,
  // the path "/" followed by the secret, and one time-out for connecting and reading.
  auto probe = TComponent::Create<TvrxWSClient>();
  probe->SetNotifyEvents(neNoSync);
  probe->HeartBeat().Enabled = false;
  probe->WatchDog().Enabled = false;
  probe->Host = aTarget.Host;
  probe->IPVersion = aTarget.IPVersion;
  probe->Port = aPort;
  if (aSetUp) aSetUp(*probe);
  // The probe checks that the server answers, not who it is.
  probe->TLSOptions().VerifyCertificate = false;
  probe->Options().SetParameters("/" + aSecret);
  probe->ConnectTimeout = aTimeoutMs;
  probe->ReadTimeout = aTimeoutMs;
  std::shared_ptr<TIdSSLIOHandlerSocketOpenSSL> tls;
  // Kept only for an OpenSSL handler, to ask it afterwards whether the server requested a
  // certificate.
  probe->OnSSLAfterCreateHandler = [&tls](TComponent*, TwsSSLHandler, const TvrxWSClientSSLHandlerPtr& aHandler) {
    tls = std::dynamic_pointer_cast<TIdSSLIOHandlerSocketOpenSSL>(aHandler);
  };
  bool answered = false;
  try {
    // Any exception while connecting counts as no answer.
    answered = probe->Connect(aTimeoutMs);
  } catch (...) {
    answered = false;
  }
  // A server that demands client certificates refuses the probe, which has none; that
  // it asked for one shows that it is there and answering.
  if (!answered && tls && tls->PeerAskedForCertificate()) answered = true;
  try {
    // A failing disconnect does not change the result.
    probe->Disconnect(aTimeoutMs);
  } catch (...) {
  }
  return answered;
}

void TvrxWSServer_Indy_Base::OnWatchDogExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  DoNotifyExceptionNoConnection(E.Message(), nullptr);
}

}  // namespace vrx
