// TvrxWSClient: construction, URL, activation and the connect sequence (TLS, load
// balancer, TCP settings, proxy, intercepts, authentication), deactivation and
// destruction.
#include "connections/client/vrxWebSocket_Client.h"

#include "connections/client/vrxTCP_Client.h"
#include "connections/common/vrxWebSocket_LoadBalancer_Messages.h"
#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "http/vrxHTTP_Client.h"

#include <algorithm>

namespace vrx {

// ---- Construction ----

TvrxWSClient::TvrxWSClient(TComponent* aOwner)
    : TvrxWSComponent_Client_Indy(aOwner), FGate(std::make_shared<detail::TvrxWSClientGate>(this)),
      FLifecycle(std::make_shared<TvrxLifecycle>("WSClientLifecycle")) {
  Port = 80;
  TLS = false;
  WatchDog().Interval = 10;
  Extensions().SetMode(appClient);
  SetNotifyEvents(neNoSync);
  // A client never speaks hixie-76.
  Specifications().Drafts.Hixie76 = false;
  FProxy.Port = 8080;
  FAuthentication.URL.Enabled = true;
  FAuthentication.Session.Enabled = false;
  FAuthentication.Basic.Enabled = false;
  FAuthentication.Token.Enabled = false;
}

TvrxWSClient::~TvrxWSClient() = default;

void TvrxWSClient::BeforeDestroy() {
  SetWatchDogArmed(false);
  CountActivation(false, 0);
  FTokenPending = false;
  // An API's HTTP request (a negotiation in a start thread, a start request in the
  // read thread) would hold the gate below for as long as its server likes.
  CancelAPIRequests();
  // A connect under way (a watchdog's reconnect, say) ends now, not at its time-out.
  AbortConnect();
  // The read thread gives up waiting for room among the records of an API's events
  // (which this destruction does not close), ends its pass and then itself: a peer
  // that floods would otherwise keep it reading and passing the gate once per
  // message, and the wait below would seldom find it outside.
  if (TvrxWSConnectionClientPtr connection = GetConnection()) {
    connection->EndEvents();
    connection->MustDisconnect = true;
  }
  std::shared_ptr<TvrxWSCustomClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  if (tcp) tcp->StopReadThread(false);
  // The ones not begun are dropped; the command under way gives up any wait for a
  // thread of this client (the caller may be one, or one such a thread waits for) and
  // is waited for.
  FLifecycle->Close();
  // Handlers running on the read thread, one-shot threads and token events finish
  // first; later calls into this client do nothing. A read thread that waits for this
  // one (destroyed from a handler it synchronises with) is not waited for: it goes
  // on once this handler returns, as it does when destroyed on the read thread itself.
  FGate->Close(FLifecycle->ServedThreads());
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  if (tcp) tcp->StopReadThread(true);
  if (TvrxWSConnectionClientPtr connection = GetConnection()) {
    try {
      if (FOptions.CleanDisconnect && connection->Enabled()) connection->Close(1000);
    } catch (...) {
    }
  }
  if (tcp) {
    try {
      tcp->Disconnect(false);
    } catch (...) {
    }
  }
  {
    std::lock_guard lock(FConnectionLock);
    FWSConnection.reset();
  }
  if (FAuthentication.Token.OAuth) FAuthentication.Token.OAuth->Stop();
  TvrxWSComponent_Client_Indy::BeforeDestroy();
}

// ---- URL ----

void TvrxWSClient::SetURL(const std::string& aURL) {
  std::string protocol, host, port, path, query;
  vrxParseURL(aURL, protocol, host, port, path, query);
  const std::string scheme = LowerCase(protocol);
  bool tls, raw;
  if (scheme == "ws" || scheme == "http")
    tls = false, raw = false;
  else if (scheme == "wss" || scheme == "https")
    tls = true, raw = false;
  else if (scheme == "tcp")
    tls = false, raw = true;
  else if (scheme == "tcps")
    tls = true, raw = true;
  else
    throw TvrxWSException(vrxClientText(TwsClientText::InvalidURL, aURL));
  if (host.empty()) throw TvrxWSException(vrxClientText(TwsClientText::InvalidURL, aURL));
  int32_t portNumber = tls ? 443 : 80;
  if (!port.empty()) {
    portNumber = StrToInt(port);
    if (portNumber < 1 || portNumber > 65535) throw TvrxWSException(vrxClientText(TwsClientText::InvalidPort, port));
  }
  // The connect reads what the URL sets on the executor: the change is a command in
  // order with the activations, so no connect sees half a URL and none reads a field
  // while it is written. A user's thread waits for it (its next read of Host sees the
  // new value); an inner thread hands it over, ahead of any activation it asks next.
  std::string parameters = query.empty() ? path : path + "?" + query;
  RunCommand(
      [host = std::move(host), portNumber, tls, raw, parameters = std::move(parameters)](TvrxWSClient& aClient) {
        aClient.Host = host;
        aClient.Port = portNumber;
        aClient.TLS = tls;
        aClient.Specifications().RFC6455 = !raw;
        aClient.Specifications().Drafts.Hixie76 = false;
        aClient.FOptions.SetParameters(parameters);
      },
      true);
}

// ---- Activation ----

bool TvrxWSClient::GetActive() {
  if (IsLoading() || IsDesigning()) return FActiveStored;
  return GetConnection() != nullptr;
}

void TvrxWSClient::Loaded() {
  if (GetActive() != FActiveStored) SetActive(FActiveStored);
}

void TvrxWSClient::SetActive(bool aValue) {
  if (IsDestroying()) return;
  if (IsLoading() || IsDesigning()) {
    FActiveStored = aValue;
    return;
  }
  if (!aValue) {
    // At once, whoever carries out the rest: no watchdog starts after a disconnect
    // being delivered now, no connect or token request under way completes, and no
    // message of the connection still waiting for the main thread is raised (nor
    // does the read thread wait for room for one any more).
    if (TvrxWSConnectionClientPtr connection = GetConnection()) connection->EndEvents();
    SetWatchDogArmed(false);
    CountActivation(false, 0);
    FTokenPending = false;
    // An activation may be inside the API's preparation (a negotiation) or a connect,
    // and the read thread inside a request the API sends once the socket is open:
    // all end now, so the deactivation's command follows at once.
    CancelAPIRequests();
    AbortConnect();
  }
  if (!aValue || FLifecycle->IsExecutor()) {
    RunCommand([aValue](TvrxWSClient& aClient) { aClient.CarryOutActive(aValue); }, true);
    return;
  }
  // An activation is carried out against the state it was asked in: a close handed
  // over after it (counted at once, above) wins, and the connect is not even begun.
  const uint64_t seen = FActivation.load();
  RunCommand([seen](TvrxWSClient& aClient) { aClient.ActivateIfUnchanged(seen); }, true);
}

void TvrxWSClient::CarryOutActive(bool aValue) {
  try {
    if (!aValue && FAuthentication.Token.OAuth) FAuthentication.Token.OAuth->Stop();
  } catch (...) {
    DoException(GetConnection(), vrxExceptionText(std::current_exception()), std::current_exception());
  }
  std::lock_guard lock(FActivationLock);
  try {
    if (aValue)
      DoActivate();
    else
      DoDeactivate();
  } catch (...) {
    FConnecting = false;
    if (IsDestroying()) return;
    DoException(GetConnection(), vrxExceptionText(std::current_exception()), std::current_exception());
    RestartWatchDog();
  }
}

void TvrxWSClient::AbortConnect() {
  std::lock_guard lock(FTransportLock);
  if (!FConnecting || !FTCPClient) return;
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(FTCPClient->IOHandler().get())) socket->AbortOpen();
}

void TvrxWSClient::CancelAPIRequests() {
  UseAPI([](TvrxWSAPI* aAPI) {
    if (auto* api = dynamic_cast<TvrxWSAPI_client*>(aAPI)) api->DoCancelBeforeConnect();
  });
}

void TvrxWSClient::RestartWatchDog() {
  const int32_t attempts = GetWatchDogOptions().Attempts;
  if (WatchDogArmed() && (attempts < 1 || WatchDogAttempts() < attempts)) DoStartWatchDog();
}

uint64_t TvrxWSClient::CountActivation(bool aExpect, uint64_t aExpected) {
  TvrxWSConnectionPtr replaced;  // let go outside the lock
  std::lock_guard lock(FActivationCountLock);
  if (aExpect && FActivation.load() != aExpected) return 0;
  if (FSilencedRedirect) {
    replaced = std::move(FEndedRedirect);
    FEndedRedirect = std::move(FSilencedRedirect);
  }
  return ++FActivation;
}

void TvrxWSClient::ReportRedirectEnd() {
  TvrxWSConnectionPtr link;
  {
    std::lock_guard lock(FActivationCountLock);
    link = std::move(FEndedRedirect);
  }
  if (!link || IsDestroying()) return;
  PaceReconnect(link);
  TvrxWSComponent_Client_Indy::DoNotifyDisconnect(link);
}

bool TvrxWSClient::ActivateIfUnchanged(uint64_t aSeen) {
  std::lock_guard lock(FActivationLock);
  FActivationExpected = true;
  FExpectedActivation = aSeen;
  FActivationRefused = false;
  SetActive(true);
  FActivationExpected = false;
  return !std::exchange(FActivationRefused, false);
}

void TvrxWSClient::DoActivate() {
  // A close (or another activation) that came since the count an ActivateIfUnchanged
  // saw wins: nothing is done. The check and the count are one step, so no close can
  // fall between them.
  const bool expect = std::exchange(FActivationExpected, false);
  const uint64_t generation = CountActivation(expect, FExpectedActivation);
  if (generation == 0) {
    FActivationRefused = true;
    FRedirectPending = false;
    return;
  }
  // An open whose redirect was left by this activation ends before it starts; a
  // follow's own activation carries it on instead (FollowRedirect).
  if (!FRedirectPending) ReportRedirectEnd();
  TvrxWSComponent_WSClient::SetActive(true);
  {
    std::lock_guard lock(FTransportLock);
    if (FTCPClient && FTCPClient->Connected()) return;
  }
  DoFreeTransportObjects();
  if (OnBeforeConnect) OnBeforeConnect(this);
  DoSetIOHandler();
  if (FLoadBalancer.Enabled) {
    DoLoadBalancerGetBinding();
    // The balancer may have switched TLS on or off.
    DoSetIOHandler();
  }
  std::shared_ptr<TvrxWSCustomClient> tcp = GetTCPClient();
  ApplyTCPSettings(*tcp);
  if (FProxy.Enabled) ApplyProxy(*tcp);
  tcp->SetIntercept(GetIntercept());
  SetWatchDogArmed(GetWatchDogOptions().Enabled);
  if (!FRedirectPending.exchange(false)) {
    FRedirectHops = 0;
    FRedirectOtherOrigin = false;
  }
  // Credentials go only to the origin they were given for.
  if (!FRedirectOtherOrigin && !ApplyAuthentication()) return;
  ConnectTCP(generation);
}

void TvrxWSClient::ConnectTCP(uint64_t aGeneration) {
  std::shared_ptr<TvrxWSCustomClient> tcp = GetTCPClient();
  FConnectGeneration = aGeneration;
  {
    // Together with AbortConnect's look under the same lock: a close either finds the
    // connect under way and aborts it, or has counted before the check below.
    std::lock_guard lock(FTransportLock);
    FConnecting = true;
    if (aGeneration != FActivation) {
      FConnecting = false;
      return;
    }
    // A handler aborted for an earlier close (a user's own TLS handler, say) connects
    // again.
    if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(tcp->IOHandler().get())) socket->AllowOpen();
  }
  // An address that drops connection attempts, a proxy that never answers (or
  // announces more than it sends) and a TLS peer that stalls its handshake are part of
  // connecting: they get the time-out of the Connect call, and no more than the
  // WebSocket handshake's own (unless ConnectTimeout or ReadTimeout says otherwise).
  // A plain link gets its handler here, so that the bound reaches its connect too.
  {
    std::lock_guard lock(FTransportLock);
    if (!tcp->IOHandler()) tcp->SetIOHandler(std::make_shared<TIdIOHandlerStack>());
  }
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(tcp->IOHandler().get())) {
    int32_t bound = FOptions.EffectiveHandshakeTimeoutMs();
    const int32_t call = FConnectCallMs.load();
    if (call > 0 && call < bound) bound = call;
    socket->HandshakeTimeout = bound;
  }
  try {
    tcp->Connect();
  } catch (const detail::TvrxConnectCancelled&) {
    FConnecting = false;
    tcp->Disconnect(false);
    return;
  } catch (...) {
    FConnecting = false;
    // A connect aborted by a close (or anything else failing once a close came) is the
    // close's doing, no failure to report.
    if (aGeneration == FActivation) throw;
    try {
      tcp->Disconnect(false);
    } catch (...) {
    }
    return;
  }
  FConnecting = false;
  // Deactivated while the connect was under way, after its last check: undo it.
  if (aGeneration != FActivation) {
    std::lock_guard lock(FActivationLock);
    DoDeactivate();
  }
}

void TvrxWSClient::DoDeactivate() {
  SetWatchDogArmed(false);
  ReportRedirectEnd();
  if (FAuthentication.Token.OAuth) FAuthentication.Token.OAuth->Stop();
  TvrxWSConnectionClientPtr connection = GetConnection();
  if (!connection || FDisconnecting) {
    DoStopWatchDog();
    return;
  }
  if (FOptions.CleanDisconnect && connection->Enabled()) {
    // The read thread goes on meanwhile and sees the peer's close, which ends the
    // connection; a peer that never answers is dropped after 2 s.
    try {
      connection->Close(1000);
    } catch (...) {
    }
    // On the executor: the read thread goes on and reads the answer, unless the
    // client is being destroyed (maybe by that very thread).
    if (MayWait())
      WaitFor([&] { return GetConnection() != connection || !connection->Active() || FLifecycle->Closed(); },
              kvrxCloseAnswerWaitMs);
  }
  DoStopClientThreads();
  std::shared_ptr<TvrxWSCustomClient> tcp;
  {
    std::lock_guard lock(FTransportLock);
    tcp = FTCPClient;
  }
  if (tcp) {
    if (TIdIOHandlerPtr io = tcp->IOHandler()) {
      io->WriteBufferClear();
      io->InputBufferClear();
    }
    tcp->Disconnect(false);
  }
  // The status of the TCP client normally brought it; a link that was gone already
  // gives no status.
  DoNotifyDisconnect(connection);
}

void TvrxWSClient::DoFreeTransportObjects() {
  StopHeartBeatTimers();
  std::shared_ptr<TvrxWSCustomClient> old;
  {
    std::lock_guard lock(FTransportLock);
    old = std::move(FTCPClient);
  }
  if (old) {
    old->StopReadThread(true);
    // A connection of the old client that was never reported gone is reported now.
    if (TvrxWSConnectionClientPtr connection = ConnectionOf(*old)) {
      try {
        old->Disconnect(false);
      } catch (...) {
      }
      DoNotifyDisconnect(connection);
    }
    // Its read thread has been joined: the transport goes with its last reference.
    old.reset();
  }
  FHandlerSSL.reset();
  FProxyHTTP.reset();
  FProxySocks.reset();
  FProxyIOHandler.reset();
}

std::shared_ptr<TvrxWSCustomClient> TvrxWSClient::GetTCPClient() {
  std::lock_guard lock(FTransportLock);
  if (FTCPClient) return FTCPClient;
  auto tcp = TvrxIdTCPClient::Create<TvrxWSCustomClient>();
  std::shared_ptr<detail::TvrxWSClientGate> gate = FGate;
  TvrxWSCustomClient* raw = tcp.get();
  tcp->OnConnected = [gate, raw] { gate->Call([&](TvrxWSClient& c) { c.DoConnected(*raw); }); };
  tcp->OnStatus = [gate, raw](TIdStatus aStatus, const std::string&) {
    gate->Call([&](TvrxWSClient& c) { c.DoStatus(*raw, aStatus); });
  };
  tcp->Lifecycle = FLifecycle;
  tcp->OnThread = [gate](TvrxIdTCPClient& t) { gate->Call([&](TvrxWSClient& c) { c.DoReadThreadLoop(t); }); };
  tcp->OnRead = [gate](TvrxIdTCPClient& t) { gate->Call([&](TvrxWSClient& c) { c.DoReadThreadRead(t); }); };
  tcp->OnReadException = [gate](TvrxIdTCPClient& t, std::exception_ptr e) {
    gate->Call([&](TvrxWSClient& c) { c.DoReadThreadException(t, e); });
  };
  FTCPClient = tcp;
  return tcp;
}

TvrxWSConnectionClientPtr TvrxWSClient::GetConnection() const {
  std::lock_guard lock(FConnectionLock);
  return FWSConnection;
}

TvrxWSConnectionClientPtr TvrxWSClient::ConnectionOf(const TvrxIdTCPClient& aTCPClient) const {
  std::lock_guard lock(FConnectionLock);
  if (FWSConnection && FWSConnection->GetTCPConnection().get() == static_cast<const TIdTCPConnection*>(&aTCPClient))
    return FWSConnection;
  return nullptr;
}

void TvrxWSClient::RunCommand(std::function<void(TvrxWSClient&)> aWork, bool aWait) {
  std::shared_ptr<detail::TvrxWSClientGate> gate = FGate;
  FLifecycle->Run([gate, work = std::move(aWork)] { gate->Call(work); }, aWait);
}

bool TvrxWSClient::WaitFor(const std::function<bool()>& aDone, int32_t aTimeoutMs) {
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

// ---- Transport settings ----

void TvrxWSClient::ApplyTCPSettings(TvrxWSCustomClient& aTCPClient) {
  aTCPClient.Host = Host;
  aTCPClient.Port = Port;
  aTCPClient.UseNagle = UseNagle;
  aTCPClient.IPVersion = IPVersion;
  aTCPClient.ConnectTimeout = ConnectTimeout;
  aTCPClient.ReadTimeout = ReadTimeout;
  aTCPClient.BoundPortMin = BoundPortMin;
  aTCPClient.BoundPortMax = BoundPortMax;
  aTCPClient.TCPMode = tcpmDefault;
}

void TvrxWSClient::DoSetIOHandler() {
  std::shared_ptr<TvrxWSCustomClient> tcp = GetTCPClient();
  if (TLS) {
    if (!FHandlerSSL) DoCreateSSLHandler(sslClient, FHandlerSSL);
    tcp->SetIOHandler(FHandlerSSL);
  } else if (FHandlerSSL) {
    tcp->SetIOHandler(nullptr);
    FHandlerSSL.reset();
  }
}

void TvrxWSClient::DoCreateSSLHandler(TwsSSLHandler aType, TvrxWSClientSSLHandlerPtr& aHandler) {
  if (OnSSLGetHandler) OnSSLGetHandler(this, aType, aHandler);
  if (!aHandler) {
    std::shared_ptr<detail::TvrxWSClientGate> gate = FGate;
    auto handler = vrxCreateClientSSLHandler(TLSOptions(), [gate](std::string& aPassword) {
      gate->Call([&](TvrxWSClient& c) { c.DoGetSSLPassword(aPassword); });
    });
    if (TLSOptions().VerifyCertificate)
      handler->OnVerifyPeer = [gate](const TIdX509& aCertificate, bool aOk, int32_t aDepth, int32_t aError) {
        // A client on its way out accepts nothing.
        bool accept = false;
        gate->Call([&](TvrxWSClient& c) { accept = c.DoSSLVerifyPeer(aCertificate, aOk, aDepth, aError); });
        return accept;
      };
    aHandler = handler;
    if (OnSSLAfterCreateHandler) OnSSLAfterCreateHandler(this, aType, aHandler);
  }
}

void TvrxWSClient::DoGetSSLPassword(std::string& aPassword) { aPassword = TLSOptions().Password; }

bool TvrxWSClient::DoSSLVerifyPeer(const TIdX509& Certificate, bool AOk, int32_t ADepth, int32_t AError) {
  bool accept = AOk;
  if (OnSSLVerifyPeer) OnSSLVerifyPeer(this, Certificate, AOk, ADepth, AError, accept);
  return accept;
}

void TvrxWSClient::ApplyProxy(TvrxWSCustomClient& aTCPClient) {
  std::shared_ptr<TIdIOHandlerSocket> handler = std::dynamic_pointer_cast<TIdIOHandlerSocket>(FHandlerSSL);
  if (!TLS || !handler) {
    if (!FProxyIOHandler) FProxyIOHandler = std::make_shared<TIdIOHandlerStack>();
    handler = FProxyIOHandler;
  }
  aTCPClient.SetIOHandler(handler);
  vrxApplyClientProxy(FProxy, *handler, FProxyHTTP, FProxySocks);
}

TIdConnectionInterceptPtr TvrxWSClient::GetIntercept() {
  const bool throttle = Throttle().Enabled;
  const bool log = LogFile().Enabled && !LogFile().FileName.empty();
  if (throttle) {
    if (!FInterceptThrottle) FInterceptThrottle = std::make_shared<TIdInterceptThrottler>();
    FInterceptThrottle->BitsPerSec = Throttle().BitsPerSec;
  }
  if (log || FInterceptLogFile) {
    if (!FInterceptLogFile) {
      FInterceptLogFile = std::make_shared<TvrxWSIdLogFileClient>();
      FInterceptLogFile->SetSecrets(LogSecrets());
    }
    if (!FInterceptLogFile->Active()) FInterceptLogFile->FileName = LogFile().FileName;
    // The log frames the handshake answer as far as the handshake reads it.
    FInterceptLogFile->SetMaxHeadBytes(size_t(FOptions.EffectiveMaxHandshakeBytes()));
    // The credentials of the options; tokens and session ids join as they arrive.
    AddLogSecret(FAuthentication.Password);
    AddLogSecret(FAuthentication.Session.ID);
    AddLogSecret(FProxy.Password);
    FInterceptLogFile->UnMaskFrames = LogFile().UnMaskFrames;
    FInterceptLogFile->SetActive(log);
  }
  if (throttle && log)
    return std::make_shared<TIdConnectionInterceptChain>(
        std::vector<TIdConnectionInterceptPtr>{FInterceptThrottle, FInterceptLogFile});
  if (throttle) return FInterceptThrottle;
  if (log) return FInterceptLogFile;
  return nullptr;
}

// ---- Load balancer ----

bool TvrxWSClient::DoLoadBalancerGetBinding() {
  return DoLoadBalancerRequestBinding() || DoLoadBalancerRandomServer();
}

bool TvrxWSClient::DoLoadBalancerRequestBinding() {
  try {
    TvrxIdHTTP http;
    if (FProxy.Enabled) http.SetProxy(FProxy);
    http.SetTLSOptions(TLSOptions());
    http.ReadTimeout = 10000;
    const std::string url = std::string(TLS ? "https" : "http") + "://" + vrxBracketHost(FLoadBalancer.Host) + ":" +
                            std::to_string(FLoadBalancer.Port) + "/" + std::string(kvrxLBGetBinding);
    const std::string answer = http.Get(url);
    if (answer.empty()) return false;
    TvrxWSLoadBalancerServerBinding binding;
    binding.Read(answer);
    // Never from TLS to plain, as with redirects: the client's traffic and
    // credentials would go out in the clear.
    if (TLS && !binding.SSL) throw TvrxWSException(vrxClientText(TwsClientText::BalancerToPlain));
    Host = binding.Host;
    Port = binding.Port;
    TLS = binding.SSL;
    return true;
  } catch (const std::exception& e) {
    if (OnLoadBalancerError) OnLoadBalancerError(this, e.what());
    return false;
  }
}

bool TvrxWSClient::DoLoadBalancerRandomServer() {
  const TvrxStringList& servers = FLoadBalancer.Servers;
  if (servers.empty()) return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string host;
    int port = 0;
    bool secure = false;
    try {
      if (!vrxParseHostURL(servers[vrxRandomIndex(servers.size())], host, port, secure)) continue;
    } catch (const EConvertError&) {
      continue;
    }
    Host = host;
    Port = port;
    TLS = secure;
    return true;
  }
  return false;
}

// ---- Authentication ----

bool TvrxWSClient::ApplyAuthentication() {
  TvrxWSAuthenticationClient_Options& auth = FAuthentication;
  if (!auth.Enabled) return true;
  if (auth.Token.Enabled && (auth.Token.OAuth || auth.Token.JWT)) {
    StartTokenComponent(auth.Token.OAuth ? *auth.Token.OAuth : *auth.Token.JWT);
    return false;
  }
  if (auth.Token.Enabled) return true;
  if (auth.Session.Enabled) {
    if (DoRequestAuthSession()) {
      AddLogSecret(auth.Session.ID);
      FOptions.SetParameters("/vrx/auth/session/" + auth.Session.ID);
    }
    return true;
  }
  // Credentials in the path only when no Authorization line carries them.
  if (auth.URL.Enabled && !auth.Basic.Enabled)
    FOptions.SetParameters("/vrx/auth/url/" + vrxURLEncode(auth.User) + "/" + vrxURLEncode(auth.Password));
  return true;
}

void TvrxWSClient::StartTokenComponent(TvrxHTTPComponentClientAuthToken_Base& aComponent) {
  // Bound under the component's lock: an OAuth 2 component may be reporting a refresh
  // from its timer thread right now.
  vrxBindAuthTokenHandlers(aComponent, FGate, &TvrxWSClient::OnAuthTokenEvent, &TvrxWSClient::OnAuthTokenErrorEvent);
  FTokenPending = true;
  aComponent.Start();
}

void TvrxWSClient::OnAuthTokenEvent(TComponent* Sender, const std::string& TokenType, const std::string& Token,
                                    const std::string& /*Data*/) {
  if (Token.empty()) {
    OnAuthTokenErrorEvent(Sender, "OAuth Error", "Token is empty", std::string());
    return;
  }
  {
    std::lock_guard lock(FTokenLock);
    FAuthentication.Token.AuthName = TokenType;
    FAuthentication.Token.AuthToken = Token;
    AddLogSecret(Token);
  }
  // A refreshed token later on is only stored: it connects nobody the user let go.
  if (!FTokenPending.exchange(false)) return;
  // The connect is a command of its own; the token component's thread does not wait
  // for it (a deactivation on the executor may be stopping that component).
  const uint64_t activation = FActivation.load();
  RunCommand(
      [activation](TvrxWSClient& c) {
        std::lock_guard lock(c.FActivationLock);
        try {
          if (!c.Connected()) c.ConnectTCP(activation);
        } catch (...) {
          c.FConnecting = false;
          c.DoException(c.GetConnection(), vrxExceptionText(std::current_exception()), std::current_exception());
          c.RestartWatchDog();
        }
      },
      false);
}

void TvrxWSClient::OnAuthTokenErrorEvent(TComponent* /*Sender*/, const std::string& Error,
                                         const std::string& ErrorDescription, const std::string& /*Data*/) {
  DoException(nullptr, Trim(Error + " " + ErrorDescription), nullptr);
}

std::string TvrxWSClient::GetAuthSessionURL() {
  return std::string(TLS ? "https" : "http") + "://" + vrxBracketHost(Host) + ":" + std::to_string(Port) +
         "/vrx/req/auth/session/" + vrxURLEncode(FAuthentication.User) + "/" + vrxURLEncode(FAuthentication.Password);
}

bool TvrxWSClient::DoRequestAuthSession() {
  TvrxIdHTTP http;
  if (FProxy.Enabled) http.SetProxy(FProxy);
  http.SetTLSOptions(TLSOptions());
  http.ReadTimeout = 10000;
  http.Request().UserAgent = "Mozilla/5.0 (vrxWebSockets 2023.2.0)";
  std::string answer = GetAuthSessionInitialText();
  http.Get(GetAuthSessionURL(), answer);
  return DoReadAuthSession(answer);
}

bool TvrxWSClient::DoReadAuthSession(const std::string& aAnswer) {
  TvrxStringList lines;
  size_t start = 0;
  while (start < aAnswer.size()) {
    size_t end = aAnswer.find('\n', start);
    if (end == std::string::npos) end = aAnswer.size();
    std::string line = aAnswer.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() <= 2) return false;
  // The id goes into the request path: anything but token characters could change
  // the request.
  if (!vrxIsSessionToken(lines[0])) return false;
  FAuthentication.Session.ID = lines[0];
  FAuthentication.Session.Extensions = lines[1];
  FAuthentication.Session.Protocols = lines[2];
  return !FAuthentication.Session.ID.empty();
}

}  // namespace vrx
