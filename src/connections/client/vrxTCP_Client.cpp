#include "connections/client/vrxTCP_Client.h"

#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/base/vrxBase_Helpers.h"

#include <algorithm>
#include <climits>

namespace vrx {

namespace {

// The read time-out of a TLS 1.3 link when ReadTimeout is -1.
constexpr int32_t kTLS13ReadTimeoutMs = 100;

// The peer ended the link in order (its FIN, or a TLS close_notify): the end of the
// connection, which its disconnect reports. A TLS stream cut without close_notify is
// no orderly close.
bool IsTCPPeersOrderlyClose(std::exception_ptr E) {
  if (!E) return false;
  try {
    std::rethrow_exception(E);
  } catch (const EIdConnCutWithoutNotify&) {
    return false;
  } catch (const EIdConnClosedGracefully&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- The connection ----

// A write goes out in blocks (IdWriteInBlocks), so its time-out bounds a stall of the
// peer, not the time a large write takes.
void TvrxTCPClientConnection::WriteBytes(const std::string& aBytes) {
  std::lock_guard lock(FWriteLock);
  IdWriteInBlocks(Socket(), aBytes, [this] { return WriteWait(); }, [&](std::string_view aBlock) {
    if (aBlock.size() == aBytes.size())
      TvrxTCPConnectionClient::WriteBytes(aBytes);
    else
      TvrxTCPConnectionClient::WriteBytes(std::string(aBlock));
  });
}

void TvrxTCPClientConnection::WriteLn(const std::string& aText) {
  std::lock_guard lock(FWriteLock);
  IdWriteBlock(Socket(), WriteWait(), [&] { TvrxTCPConnectionClient::WriteLn(aText); });
}

TIdIOHandlerSocket* TvrxTCPClientConnection::Socket() const { return dynamic_cast<TIdIOHandlerSocket*>(IO()); }

TIdWriteWait TvrxTCPClientConnection::WriteWait() const { return TIdWriteWait{FWriteTimeoutMs.load()}; }

void TvrxTCPClientConnection::CloseLink() {
  if (TIdIOHandler* io = IO()) {
    io->InputBufferClear();
    if (io->Opened()) io->Close();
  }
}

// ---- Transport pieces shared by the clients ----

std::shared_ptr<TvrxIdSSLIOHandlerSocketOpenSSL> vrxCreateClientSSLHandler(
    const TvrxSocketTLS_Options& aOptions, std::function<void(std::string&)> aPassword) {
  switch (aOptions.OpenSSL_Options.LibPath) {
    case oslpDefaultFolder: vrxSetOpenSSLLibPath(vrxGetResourcePath()); break;
    case oslpCustomPath: vrxSetOpenSSLLibPath(aOptions.OpenSSL_Options.LibPathCustom); break;
    case oslpNone: break;
  }
  auto handler = std::make_shared<TvrxIdSSLIOHandlerSocketOpenSSL>();
  handler->PassThrough = false;
  const TvrxTLSVersionRange range = vrxTLSVersionRange(aOptions.Version);
  handler->SSLOptions.MinVersion = range.Min;
  handler->SSLOptions.MaxVersion = range.Max;
  handler->SSLOptions.RootCertFile = aOptions.RootCertFile;
  handler->SSLOptions.CertFile = aOptions.CertFile;
  handler->SSLOptions.KeyFile = aOptions.KeyFile;
  handler->SSLOptions.VerifyPeer = aOptions.VerifyCertificate;
  handler->SSLOptions.VerifyDepth = aOptions.VerifyDepth;
  handler->OnGetPassword = std::move(aPassword);
  return handler;
}

void vrxApplyClientProxy(const TvrxSocketProxy_Options& aProxy, TIdIOHandlerSocket& aHandler,
                         std::shared_ptr<TIdConnectThroughHttpProxy>& aHTTP, std::shared_ptr<TIdSocksInfo>& aSocks) {
  if (aProxy.ProxyType == pxyHTTP) {
    if (!aHTTP) aHTTP = std::make_shared<TIdConnectThroughHttpProxy>();
    aHTTP->Host = aProxy.Host;
    aHTTP->Port = aProxy.Port;
    aHTTP->Username = aProxy.Username;
    aHTTP->Password = aProxy.Password;
    aHTTP->SetEnabled(aProxy.Enabled);
    aHandler.TransparentProxy = aHTTP;
    aSocks.reset();
    return;
  }
  if (!aSocks) aSocks = std::make_shared<TIdSocksInfo>();
  aSocks->Host = aProxy.Host;
  aSocks->Port = aProxy.Port;
  aSocks->Username = aProxy.Username;
  aSocks->Password = aProxy.Password;
  aSocks->Authentication = aProxy.Username.empty() ? saNoAuthentication : saUsernamePassword;
  aSocks->Version = aProxy.ProxyType == pxySocks4    ? svSocks4
                    : aProxy.ProxyType == pxySocks4A ? svSocks4A
                                                     : svSocks5;
  aHandler.TransparentProxy = aSocks;
  aHTTP.reset();
}

// ---- Creation and destruction ----

TvrxTCPCLient_Common::TvrxTCPCLient_Common(TComponent* aOwner)
    : TvrxTCPComponent(aOwner),
      FGate(std::make_shared<detail::TvrxClientGate<TvrxTCPCLient_Common>>(this)),
      FLifecycle(std::make_shared<TvrxLifecycle>("TCPClientLifecycle")) {
  FTCPKeepAlive.Enabled = false;
  FTCPKeepAlive.Time = 7200000;
  FTCPKeepAlive.Interval = 1000;
  FProxy.Port = 8080;
  FWatchDog.Interval = 10;
  SetNotifyEvents(neNoSync);
}

TvrxTCPCLient_Common::~TvrxTCPCLient_Common() = default;

// The timers and the read thread end here, before anything they reach goes.
void TvrxTCPCLient_Common::BeforeDestroy() {
  FWatchDogEnabled = false;
  FCloses.fetch_add(1);
  // A connect under way (a restart a handler asked for, a watchdog's) ends now.
  AbortConnect();
  // The reading side stops before the gate is waited for: a read pass under a peer
  // that floods the link, or a queued write to one that never reads, would hold that
  // wait. Closing the link wakes a wait on the socket; the read thread ends at the end
  // of its pass.
  if (TvrxTCPClientConnectionPtr connection = Connection()) {
    connection->EndEvents();
    connection->MustDisconnect = true;
  }
  {
    std::shared_ptr<TvrxIdTCPClient> tcp;
    {
      std::lock_guard lock(FTransportLock);
      tcp = FTCPClient;
    }
    if (tcp) {
      try {
        if (TIdIOHandlerPtr io = tcp->IOHandler()) io->Close();
      } catch (...) {
      }
      // Told to end only: it is joined below, once the executor is closed.
      tcp->StopReadThread(false);
    }
  }
  // The ones not begun are dropped; the command under way gives up any wait for a
  // thread of this client (the caller may be one, or one such a thread waits for) and
  // is waited for.
  FLifecycle->Close();
  // Handlers still running on other threads (a read thread of a transport replaced
  // earlier, the timers) finish first; later calls do nothing. A read thread that
  // waits for this one (destroyed from a handler it synchronises with) goes on once
  // this handler returns, and is not waited for.
  FGate->Close(FLifecycle->ServedThreads());
  FreeTimer(FWatchDogTimer);
  FreeTimer(FHeartBeatTimer);
  std::shared_ptr<TvrxIdTCPClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  if (tcp) {
    tcp->StopReadThread(true);
    try {
      if (TIdIOHandlerPtr io = tcp->IOHandler()) {
        io->WriteBufferClear();
        io->InputBufferClear();
      }
      tcp->Disconnect(false);
    } catch (...) {
    }
  }
  {
    std::lock_guard lock(FConnectionLock);
    FTCPConnection.reset();
  }
  TvrxTCPComponent::BeforeDestroy();
}

// ---- Activation ----

bool TvrxTCPCLient_Common::GetActive() {
  if (IsLoading() || IsDesigning()) return FActive;
  std::shared_ptr<TvrxIdTCPClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  return tcp && tcp->Connected();
}

void TvrxTCPCLient_Common::Loaded() {
  if (GetActive() != FActive) SetActive(FActive);
}

void TvrxTCPCLient_Common::SetActive(bool aValue) {
  if (IsDestroying()) return;
  if (IsLoading() || IsDesigning()) {
    FActive = aValue;
    return;
  }
  if (!aValue) {
    // At once, whoever carries out the rest: no message of the connection still
    // waiting for the main thread is raised (nor does the read thread wait for room
    // for one any more), no watchdog reconnects, and a connect under way ends.
    if (TvrxTCPClientConnectionPtr connection = Connection()) connection->EndEvents();
    FWatchDogEnabled = false;
    FCloses.fetch_add(1);
    AbortConnect();
  }
  const uint64_t closes = FCloses.load();
  RunCommand([aValue, closes](TvrxTCPCLient_Common& aClient) { aClient.CarryOutActive(aValue, closes); }, true);
}

void TvrxTCPCLient_Common::CarryOutActive(bool aValue, uint64_t aCloses) {
  std::lock_guard lock(FActivationLock);
  if (!aValue) {
    DoStopWatchDog();
    DoDeactivate();
  } else if (FCloses.load() == aCloses) {
    DoActivate();
  }
}

void TvrxTCPCLient_Common::AbortConnect() {
  std::lock_guard lock(FTransportLock);
  if (!FConnecting || !FTCPClient) return;
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(FTCPClient->IOHandler().get())) socket->AbortOpen();
}

void TvrxTCPCLient_Common::RunCommand(std::function<void(TvrxTCPCLient_Common&)> aWork, bool aWait) {
  auto gate = FGate;
  FLifecycle->Run([gate, work = std::move(aWork)] { gate->Call(work); }, aWait);
}

void TvrxTCPCLient_Common::DoActivate() {
  try {
    if (GetTCPClient()->Connected()) return;
    if (TCPMode == tcpmDefault) {
      std::shared_ptr<TvrxIdTCPClient> old;
      {
        std::lock_guard lock(FTransportLock);
        old = std::move(FTCPClient);
      }
      if (old) {
        old->StopReadThread(true);
        // A connection of the old transport that was never reported gone is now.
        if (TvrxTCPClientConnectionPtr connection = ConnectionOf(*old)) DoNotifyDisconnect(connection);
        // Its read thread has been joined: the transport goes with its last reference.
        old.reset();
      }
    }
    FHandlerSSL.reset();
    DoSetIOHandler();
    std::shared_ptr<TvrxIdTCPClient> tcp = GetTCPClient();
    tcp->Host = Host;
    tcp->Port = Port;
    tcp->UseNagle = UseNagle;
    tcp->IPVersion = IPVersion;
    tcp->ConnectTimeout = ConnectTimeout;
    // The short read time-out of TLS 1.3 applies once the link stands (see
    // OnClientConnectedEvent): the read time-out also bounds the TLS handshake, which
    // may well take longer than 100 ms.
    tcp->ReadTimeout = ReadTimeout;
    tcp->BoundPortMin = BoundPortMin;
    tcp->BoundPortMax = BoundPortMax;
    if (FProxy.Enabled) ApplyProxy(*tcp);
    tcp->SetIntercept(GetIntercept());
    FWatchDogEnabled = FWatchDog.Enabled;
    const uint64_t closes = FCloses.load();
    {
      // Together with AbortConnect's look under the same lock: a close either finds
      // the connect under way and aborts it, or has counted before this check.
      std::lock_guard lock(FTransportLock);
      if (closes != FCloses.load()) return;
      FConnecting = true;
      if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(tcp->IOHandler().get())) socket->AllowOpen();
    }
    struct TDone {
      std::atomic<bool>& Flag;
      ~TDone() { Flag = false; }
    } done{FConnecting};
    tcp->Connect();
  } catch (...) {
    FConnecting = false;
    if (IsDestroying()) return;
    DoException(Connection(), vrxExceptionText(std::current_exception()), std::current_exception());
    if (FWatchDogEnabled) DoStartWatchDog();
  }
}

void TvrxTCPCLient_Common::DoDeactivate() {
  FWatchDogEnabled = false;
  TvrxTCPClientConnectionPtr connection = Connection();
  if (!connection || FDisconnecting) {
    DoStopWatchDog();
    return;
  }
  std::shared_ptr<TvrxIdTCPClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  try {
    DoClientBeforeDisconnect();
    if (tcp) {
      if (TIdIOHandlerPtr io = tcp->IOHandler()) {
        io->WriteBufferClear();
        io->InputBufferClear();
      }
      tcp->Disconnect(false);
    }
  } catch (...) {
    DoException(connection, vrxExceptionText(std::current_exception()), std::current_exception());
  }
  // The transport's status normally brought it; a link that was gone already gives
  // no status.
  DoNotifyDisconnect(connection);
}

bool TvrxTCPCLient_Common::Connect(int32_t aTimeout) {
  const bool wait = MayWait();
  SetActive(true);
  return wait && Connection() != nullptr && aTimeout >= 1;
}

bool TvrxTCPCLient_Common::Disconnect(int32_t aTimeout) {
  SetActive(false);
  if (aTimeout < 1 || !MayWait()) return false;
  return WaitFor([this] { return Connection() == nullptr; }, aTimeout);
}

int32_t TvrxTCPCLient_Common::WriteDeadlineMs() {
  if (const int32_t write = WriteTimeout; write > 0) return write;
  if (const int32_t read = ReadTimeout; read > 0) return read;
  std::shared_ptr<TvrxIdTCPClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  if (tcp)
    if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(tcp->IOHandler().get())) return socket->HandshakeTimeout;
  return TIdIOHandlerSocket().HandshakeTimeout;
}

// A write that failed may have put part of its bytes on the link, so the stream the
// peer reads is broken: the connection ends as after a failed read, and the watchdog,
// when armed, connects again.
void TvrxTCPCLient_Common::DoWriteFailed(const TvrxTCPClientConnectionPtr& aConnection, std::exception_ptr E) {
  if (IsDestroying()) return;
  DoException(aConnection, vrxExceptionText(E), E);
  if (aConnection->FDisconnectNotified) return;  // a deactivation ended the write
  aConnection->MustDisconnect = true;
  std::shared_ptr<TvrxIdTCPClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  if (tcp && ConnectionOf(*tcp) == aConnection) FClosedAfterWrite = tcp.get();
  try {
    aConnection->CloseLink();
  } catch (...) {
  }
  DoNotifyDisconnect(aConnection);
}

bool TvrxTCPCLient_Common::WaitFor(const std::function<bool()>& aDone, int32_t aTimeoutMs) {
  const uint32_t start = vrxTickCount();
  for (;;) {
    if (aDone()) return true;
    if (int64_t(vrxTickDiff(start, vrxTickCount())) >= aTimeoutMs) return false;
    if (TThread::IsMainThread())
      TThread::CheckSynchronize(1);
    else
      TThread::Sleep(1);
  }
}

std::shared_ptr<TvrxIdTCPClient> TvrxTCPCLient_Common::GetTCPClient() {
  std::lock_guard lock(FTransportLock);
  if (FTCPClient) return FTCPClient;
  auto tcp = TvrxIdTCPClient::Create();
  TvrxIdTCPClient* raw = tcp.get();
  // The transport's handlers reach this component through its gate: a transport
  // replaced by a reconnect may still be ending its read thread when the component goes.
  auto gate = FGate;
  tcp->OnConnected = [gate, raw] { gate->Call([&](TvrxTCPCLient_Common& c) { c.OnClientConnectedEvent(*raw); }); };
  tcp->OnStatus = [gate, raw](TIdStatus aStatus, const std::string&) {
    gate->Call([&](TvrxTCPCLient_Common& c) { c.OnClientStatusEvent(*raw, aStatus); });
  };
  tcp->OnThread = [gate](TvrxIdTCPClient& t) { gate->Call([&](TvrxTCPCLient_Common& c) { c.OnClientThreadEvent(t); }); };
  tcp->OnRead = [gate](TvrxIdTCPClient& t) { gate->Call([&](TvrxTCPCLient_Common& c) { c.OnClientReadEvent(t); }); };
  tcp->OnReadException = [gate](TvrxIdTCPClient& t, std::exception_ptr e) {
    gate->Call([&](TvrxTCPCLient_Common& c) { c.OnClientReadExceptionEvent(t, e); });
  };
  tcp->TCPMode = TCPMode;
  tcp->Lifecycle = FLifecycle;
  FTCPClient = tcp;
  return tcp;
}

TvrxTCPClientConnectionPtr TvrxTCPCLient_Common::Connection() const {
  std::lock_guard lock(FConnectionLock);
  return FTCPConnection;
}

TvrxTCPClientConnectionPtr TvrxTCPCLient_Common::ConnectionOf(const TvrxIdTCPClient& aClient) const {
  std::lock_guard lock(FConnectionLock);
  if (FTCPConnection && FTCPConnection->GetTCPConnection().get() == static_cast<const TIdTCPConnection*>(&aClient))
    return FTCPConnection;
  return nullptr;
}

// ---- Transport settings ----

void TvrxTCPCLient_Common::DoSetIOHandler() {
  std::shared_ptr<TvrxIdTCPClient> tcp = GetTCPClient();
  if (TLS) {
    if (!FHandlerSSL) DoCreateSSLHandler(sslClient, FHandlerSSL);
    tcp->SetIOHandler(FHandlerSSL);
  } else if (FHandlerSSL) {
    tcp->SetIOHandler(nullptr);
    FHandlerSSL.reset();
  }
}

void TvrxTCPCLient_Common::DoCreateSSLHandler(TwsSSLHandler aType, TvrxTCPSSLHandlerPtr& aHandler) {
  if (OnSSLGetHandler) OnSSLGetHandler(this, aType, aHandler);
  if (aHandler) return;
  aHandler = vrxCreateClientSSLHandler(FTLSOptions, [this](std::string& aPassword) { DoGetSSLPassword(aPassword); });
  if (OnSSLAfterCreateHandler) OnSSLAfterCreateHandler(this, aType, aHandler);
}

void TvrxTCPCLient_Common::DoGetSSLPassword(std::string& aPassword) { aPassword = FTLSOptions.Password; }

void TvrxTCPCLient_Common::ApplyProxy(TvrxIdTCPClient& aClient) {
  // FHandlerSSL is there exactly when this connect's DoSetIOHandler read TLS as set:
  // TLS is not read again, another thread may have changed it meanwhile.
  std::shared_ptr<TIdIOHandlerSocket> handler = std::dynamic_pointer_cast<TIdIOHandlerSocket>(FHandlerSSL);
  if (!handler) {
    if (!FProxyIOHandler) FProxyIOHandler = std::make_shared<TIdIOHandlerStack>();
    handler = FProxyIOHandler;
  }
  aClient.SetIOHandler(handler);
  vrxApplyClientProxy(FProxy, *handler, FProxyHTTP, FProxySocks);
}

TIdConnectionInterceptPtr TvrxTCPCLient_Common::GetIntercept() {
  const bool throttle = FThrottle.Enabled;
  const bool log = FLogFile.Enabled && !FLogFile.FileName.empty();
  if (throttle) {
    if (!FInterceptThrottle) FInterceptThrottle = std::make_shared<TIdInterceptThrottler>();
    FInterceptThrottle->BitsPerSec = FThrottle.BitsPerSec;
  }
  if (log || FInterceptLogFile) {
    if (!FInterceptLogFile) FInterceptLogFile = std::make_shared<TvrxIdLogFileClient>();
    if (!FInterceptLogFile->Active()) FInterceptLogFile->FileName = FLogFile.FileName;
    FInterceptLogFile->SetActive(log);
  }
  if (throttle && log)
    return std::make_shared<TIdConnectionInterceptChain>(
        std::vector<TIdConnectionInterceptPtr>{FInterceptThrottle, FInterceptLogFile});
  if (throttle) return FInterceptThrottle;
  if (log) return FInterceptLogFile;
  return nullptr;
}

// ---- Connection and its callbacks ----

void TvrxTCPCLient_Common::OnClientConnectedEvent(TvrxIdTCPClient& aClient) {
  if (IsDestroying()) return;
  FClosedAfterWrite = nullptr;
  // The link stands and the read thread does not read yet: reads of a TLS 1.3 link
  // wait 100 ms unless the user chose a time-out.
  if (ReadTimeout == -1 && FTLSOptions.Version == tls1_3) {
    aClient.ReadTimeout = kTLS13ReadTimeoutMs;
    if (TIdIOHandlerPtr io = aClient.IOHandler()) io->ReadTimeout = kTLS13ReadTimeoutMs;
  }
  if (FTCPKeepAlive.Enabled) {
    if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(aClient.IOHandler().get()))
      socket->SetKeepAliveValues(true, FTCPKeepAlive.Time, FTCPKeepAlive.Interval);
  }
  try {
    DoCreateConnection(aClient);
  } catch (...) {
    DoException(Connection(), vrxExceptionText(std::current_exception()), std::current_exception());
  }
}

void TvrxTCPCLient_Common::DoCreateConnection(TvrxIdTCPClient& aClient) {
  auto connection = std::make_shared<TvrxTCPClientConnection>();
  connection->Transport = trpTCP;
  connection->OnBinary = [this](TvrxTCPConnection_Indy& s, const TvrxBytesStream& aData) {
    OnConnectionBinaryEvent(s, aData);
  };
  connection->OnBeforeDisconnect = [this](TvrxTCPConnection_Indy& s) { OnConnectionBeforeDisconnectEvent(s); };
  connection->SetTCPConnection(std::static_pointer_cast<TIdTCPConnection>(aClient.shared_from_this()));
  connection->FWriteTimeoutMs = WriteDeadlineMs();
  // Before the connection is visible and reads: its first bytes are cut by them.
  connection->TCPEndOfFrameScanBuffer = TCPEndOfFrameScanBuffer;
  connection->SetTCPEndOfFrame(TCPEndOfFrame);
  {
    std::lock_guard lock(FConnectionLock);
    FTCPConnection = connection;
  }
  if (FHeartBeat.Enabled) DoStartHeartBeat();
  DoNotifyConnect(connection);
}

void TvrxTCPCLient_Common::OnConnectionBinaryEvent(TvrxTCPConnection_Indy& aConnection,
                                                   const TvrxBytesStream& aStream) {
  if (IsDestroying()) return;
  TvrxTCPConnectionPtr connection = aConnection.shared_from_this();
  TvrxBytesStream& received = connection->MsgBinaryReceived();
  received.Clear();
  received.WriteBytes(aStream.Bytes());
  received.SetPosition(0);
  DoNotifyBinary(connection);
}

void TvrxTCPCLient_Common::OnConnectionBeforeDisconnectEvent(TvrxTCPConnection_Indy& /*Sender*/) {
  DoClientBeforeDisconnect();
}

void TvrxTCPCLient_Common::OnClientStatusEvent(TvrxIdTCPClient& aClient, TIdStatus aStatus) {
  if (aStatus != hsDisconnected || IsDestroying()) return;
  OnClientDisconnectedEvent(aClient);
}

void TvrxTCPCLient_Common::OnClientDisconnectedEvent(TvrxIdTCPClient& aClient) {
  if (TvrxTCPClientConnectionPtr connection = ConnectionOf(aClient)) DoNotifyDisconnect(connection);
}

// Whoever comes first (the status, a read failure, a deactivation) delivers; the
// others find the flag set. The connection is released afterwards.
void TvrxTCPCLient_Common::DoNotifyDisconnect(const TvrxTCPConnectionPtr& aConnection) {
  auto connection = std::dynamic_pointer_cast<TvrxTCPClientConnection>(aConnection);
  if (!connection || connection->FDisconnectNotified.exchange(true)) return;
  DoStopHeartBeat();
  FDisconnecting = true;
  struct TReset {
    TvrxTCPCLient_Common& Self;
    const TvrxTCPClientConnectionPtr& Connection;
    ~TReset() {
      {
        std::lock_guard lock(Self.FConnectionLock);
        if (Self.FTCPConnection == Connection) Self.FTCPConnection.reset();
      }
      Self.FDisconnecting = false;
    }
  } reset{*this, connection};
  TvrxTCPComponent::DoNotifyDisconnect(aConnection);
  if (FWatchDogEnabled && !IsDestroying()) DoStartWatchDog();
}

// ---- Read thread ----

void TvrxTCPCLient_Common::OnClientReadEvent(TvrxIdTCPClient& aClient) {
  if (IsDestroying()) return;
  TvrxTCPClientConnectionPtr connection = ConnectionOf(aClient);
  if (!connection || connection->MustDisconnect) return;
  connection->ReadData();
}

void TvrxTCPCLient_Common::OnClientReadExceptionEvent(TvrxIdTCPClient& aClient, std::exception_ptr E) {
  if (IsDestroying()) return;
  TvrxTCPClientConnectionPtr connection = ConnectionOf(aClient);
  // The link a failed write closed: that failure was reported already. A peer that
  // closed in order ends the connection without an error.
  if (FClosedAfterWrite.exchange(nullptr) != &aClient && !IsTCPPeersOrderlyClose(E))
    DoException(connection, vrxExceptionText(E), E);
  if (!connection) return;
  try {
    if (TIdIOHandlerPtr io = aClient.IOHandler()) {
      io->InputBufferClear();
      // The link is of no use after a failed read, whatever the kind of failure:
      // closing it releases the socket together with the connection object.
      if (io->Opened()) io->Close();
    }
  } catch (...) {
  }
  DoNotifyDisconnect(connection);
}

void TvrxTCPCLient_Common::DoClientBeforeDisconnect() {
  if (NotifyEvents() == neNoSync) DoStopReadThread();
}

void TvrxTCPCLient_Common::DoStopReadThread() {
  if (IsDestroying()) return;
  if (TvrxTCPClientConnectionPtr connection = Connection()) connection->MustDisconnect = true;
  std::shared_ptr<TvrxIdTCPClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  if (!tcp || !tcp->HasReadThread()) return;
  if (tcp->TCPMode == tcpmCommands) {
    tcp->SetReadSocket(false);
    return;
  }
  // The transport joins the thread only on the executor (or in the destruction);
  // anywhere else it is told to end and its join is handed over to the executor.
  tcp->StopReadThread(true);
}

// ---- Commands mode ----

void TvrxTCPCLient_Common::AddCommand(TvrxTCPCommands aCommand) {
  std::shared_ptr<TvrxQueueCommands> commands;
  {
    std::lock_guard lock(FTransportLock);
    if (!FCommands) FCommands = std::make_shared<TvrxQueueCommands>();
    commands = FCommands;
  }
  commands->AddCommand(aCommand);
  if (aCommand == tcmActive) GetTCPClient()->TCPRead();
}

void TvrxTCPCLient_Common::AddBytes(std::string_view aBytes) {
  std::shared_ptr<TvrxQueueCommands> commands;
  {
    std::lock_guard lock(FTransportLock);
    if (!FCommands) FCommands = std::make_shared<TvrxQueueCommands>();
    commands = FCommands;
  }
  commands->AddBytes(aBytes);
}

void TvrxTCPCLient_Common::OnClientThreadEvent(TvrxIdTCPClient& /*aClient*/) {
  if (IsDestroying() || TCPMode != tcpmCommands) return;
  DoProcessCommands();
}

void TvrxTCPCLient_Common::DoProcessCommands() {
  std::shared_ptr<TvrxQueueCommands> commands;
  {
    std::lock_guard lock(FTransportLock);
    commands = FCommands;
  }
  if (!commands) return;
  // Each command is taken out before it runs, so a failing one is gone as well.
  while (TvrxQueueCommandPtr command = commands->TakeFirst()) {
    if (IsDestroying()) return;
    try {
      switch (command->Command) {
        // The commands thread carries out its own connects and disconnects, in the
        // order of the queue; nothing joins it meanwhile.
        case tcmActive:
          if (!Connection()) {
            CarryOutActive(true, FCloses.load());
            DoAfterCommand(tcmActive);
          }
          break;
        case tcmNotActive:
          if (Connection()) {
            FWatchDogEnabled = false;
            CarryOutActive(false, 0);
            DoAfterCommand(tcmNotActive);
          }
          break;
        case tcmWriteBytes: {
          std::shared_ptr<TvrxIdTCPClient> tcp = GetTCPClient();
          if (!tcp->IOHandler()) break;
          // Through the connection when there is one, so its write lock and its
          // time-out hold.
          if (TvrxTCPClientConnectionPtr connection = Connection()) {
            connection->FWriteTimeoutMs = WriteDeadlineMs();
            try {
              connection->WriteBytes(command->Bytes);
            } catch (...) {
              DoWriteFailed(connection, std::current_exception());
              break;
            }
          } else {
            tcp->IOHandler()->Write(command->Bytes);
          }
          DoAfterCommand(tcmWriteBytes);
          break;
        }
        case tcmNone: break;
      }
    } catch (...) {
      DoException(Connection(), vrxExceptionText(std::current_exception()), std::current_exception());
    }
  }
}

// ---- Timers ----

void TvrxTCPCLient_Common::StartTimer(TvrxTimerPtr& aTimer, const char* aName, int64_t aIntervalMs,
                                      void (TvrxTCPCLient_Common::*aTick)(TvrxTimer*),
                                      void (TvrxTCPCLient_Common::*aError)(TvrxTimer*, const Exception&)) {
  if (aIntervalMs < 1) return;
  std::lock_guard lock(FTimerLock);
  if (!aTimer) {
    aTimer = std::make_unique<TvrxTimer>();
    aTimer->SetDebugName(aName);
    aTimer->SetNotifyEvents(NotifyEvents());
    aTimer->OnTimer = [this, aTick](TvrxTimer* t) { (this->*aTick)(t); };
    aTimer->OnException = [this, aError](TvrxTimer* t, const Exception& e) { (this->*aError)(t, e); };
  }
  aTimer->SetInterval(int32_t(std::min<int64_t>(aIntervalMs, INT32_MAX)));
  // A timer stopped from its own tick is still here: it goes on.
  aTimer->SetNotifyEvents(NotifyEvents());
  if (!aTimer->Enabled()) aTimer->SetEnabled(true);
}

// Taken out under the lock and freed outside it: freeing waits for the timer's
// thread, whose tick may itself wait for the lock. From the timer's own tick it is
// only told to end and stays, to be joined by the next stop or the destruction.
void TvrxTCPCLient_Common::StopTimer(TvrxTimerPtr& aTimer) { vrxStopThread(aTimer, FTimerLock); }

// The client goes: a timer is joined, or handed to the process-wide joiner when the
// client goes inside that timer's tick.
void TvrxTCPCLient_Common::FreeTimer(TvrxTimerPtr& aTimer) {
  TvrxTimerPtr timer;
  {
    std::lock_guard lock(FTimerLock);
    timer = std::move(aTimer);
  }
  vrxFreeThread(timer);
}

void TvrxTCPCLient_Common::DoStartHeartBeat() {
  StartTimer(FHeartBeatTimer, "HeartBeat", int64_t(FHeartBeat.Interval) * 1000, &TvrxTCPCLient_Common::OnHeartBeatEvent,
             &TvrxTCPCLient_Common::OnHeartBeatExceptionEvent);
}

void TvrxTCPCLient_Common::DoStopHeartBeat() {
  // A disabled timer keeps its thread; the heart-beat is only paused.
  std::lock_guard lock(FTimerLock);
  if (FHeartBeatTimer) FHeartBeatTimer->SetEnabled(false);
}

void TvrxTCPCLient_Common::DoStartWatchDog() {
  StartTimer(FWatchDogTimer, "WatchDog", int64_t(FWatchDog.Interval) * 1000, &TvrxTCPCLient_Common::OnWatchDogEvent,
             &TvrxTCPCLient_Common::OnWatchDogExceptionEvent);
}

void TvrxTCPCLient_Common::DoStopWatchDog() { StopTimer(FWatchDogTimer); }

bool TvrxTCPCLient_Common::WatchDogActive() const {
  std::lock_guard lock(FTimerLock);
  return FWatchDogTimer && FWatchDogTimer->Enabled();
}

// Reconnects while the watchdog is armed and no connection stands; the timer goes
// once the attempts are used up.
void TvrxTCPCLient_Common::OnWatchDogEvent(TvrxTimer* /*Sender*/) {
  TvrxLifecycle::TScope scope(FLifecycle.get());
  if (IsDestroying()) return;
  if (FWatchDogEnabled && !Connection() && !FConnecting) {
    // A reconnect is a command; a close since this tick (it disarms first) wins. The
    // attempt is counted once it is done: a failed one restarts the timer.
    const uint64_t closes = FCloses.load();
    RunCommand(
        [closes](TvrxTCPCLient_Common& c) {
          std::lock_guard lock(c.FActivationLock);
          if (!c.FWatchDogEnabled || c.Connection() || c.FCloses.load() != closes) return;
          c.DoActivate();
          c.CountWatchDogAttempt();
        },
        false);
    return;
  }
  CountWatchDogAttempt();
}

void TvrxTCPCLient_Common::CountWatchDogAttempt() {
  const int32_t attempts = FWatchDog.Attempts;
  if (attempts >= 1 && ++FWatchDogAttempts >= attempts) DoStopWatchDog();
}

// ---- Writing ----

void TvrxTCPCLient_Base::DoWriteBytes(const std::string& aBytes) {
  TvrxTCPClientConnectionPtr connection = Connection();
  if (!connection) return;
  connection->FWriteTimeoutMs = WriteDeadlineMs();
  try {
    connection->WriteBytes(aBytes);
  } catch (...) {
    DoWriteFailed(connection, std::current_exception());
  }
}

void TvrxTCPCLient_Base::DoWriteString(const std::string& aText) { DoWriteBytes(aText); }

}  // namespace vrx
