// The parts of the listening server that set up its sockets' transport: the TLS
// server handler and its hooks, the connection threads, and the throttle and log
// intercepts; and their option classes.
#include "connections/server/vrxWebSocket_Server.h"

namespace vrx {

VRX_ASSIGN_OR_PARENT(TvrxWSThreadPool_Options, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSIOHandler_IO_Options, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSIOHandler_IOCP_Options, TvrxWSIOHandler_IO_Options, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSIOHandler_EPOLL_Options, TvrxWSIOHandler_IO_Options, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSLoadBalancerServer_Options, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSIOHandler_Options, TPersistent, {
  IOCP.Assign(s->IOCP);
  EPOLL.Assign(s->EPOLL);
  IOHandlerType = s->IOHandlerType;
})

// ---- TLS ----

bool TvrxWSServer_Indy_Base::SSL() {
  if (IsLoading() || IsDesigning()) return FSSL;
  return dynamic_cast<TIdServerIOHandlerSSLOpenSSL*>(GetTCPServer().IOHandler.get()) != nullptr;
}

void TvrxWSServer_Indy_Base::SetSSL(bool aValue) {
  FSSL = aValue;
  if (IsLoading()) return;
  if (aValue) {
    if (FHandlerSSL) return;
    DoCreateSSLHandler(sslServer, FHandlerSSL);
    return;
  }
  if (IsDesigning() || !FHandlerSSL) return;
  GetTCPServer().IOHandler = nullptr;
  FHandlerSSL.reset();
}

void TvrxWSServer_Indy_Base::DoCreateSSLHandler(TwsSSLHandler aType, TvrxWSServerSSLHandlerPtr& aHandler) {
  if (OnSSLGetHandler) OnSSLGetHandler(this, aType, aHandler);
  if (!aHandler) aHandler = std::make_shared<TIdServerIOHandlerSSLOpenSSL>();
  GetTCPServer().IOHandler = aHandler;
  // The library is linked at build time: its folder and link settings have nothing
  // to choose.
  if (auto* openssl = dynamic_cast<TIdServerIOHandlerSSLOpenSSL*>(aHandler.get())) ApplySSLOptions(*openssl);
  if (OnSSLAfterCreateHandler) OnSSLAfterCreateHandler(this, aType, aHandler);
}

// The same version range as the client: undefined and tls1_3 allow TLS 1.2 and 1.3,
// another named version exactly that one.
void TvrxWSServer_Indy_Base::ApplySSLOptions(TIdServerIOHandlerSSLOpenSSL& aHandler) {
  TIdSSLOptions& o = aHandler.SSLOptions;
  o.Mode = sslmServer;
  const TvrxTLSVersionRange range = vrxTLSVersionRange(FSSLOptions.Version);
  o.MinVersion = range.Min;
  o.MaxVersion = range.Max;
  o.CertFile = FSSLOptions.CertFile;
  o.KeyFile = FSSLOptions.KeyFile;
  o.RootCertFile = FSSLOptions.RootCertFile;
  o.VerifyPeer = FSSLOptions.VerifyCertificate;
  o.VerifyFailIfNoPeerCert = FSSLOptions.VerifyCertificate_Options.FailIfNoCertificate;
  o.VerifyClientOnce = FSSLOptions.VerifyCertificate_Options.VerifyClientOnce;
  o.VerifyDepth = FSSLOptions.VerifyDepth;
  o.CipherList = FSSLOptions.OpenSSL_Options.CipherList;
  aHandler.OnGetPassword = [this](std::string& aPassword) { DoGetSSLPassword(aPassword); };
  aHandler.OnALPNSelect = [this](const std::vector<std::string>& aProtocols, std::string& aProtocol) {
    DoSSLALPNSelect(aProtocols, aProtocol);
  };
}

void TvrxWSServer_Indy_Base::DoGetSSLPassword(std::string& aPassword) { aPassword = FSSLOptions.Password; }

void TvrxWSServer_Indy_Base::DoQuerySSLPort(int32_t aPort, bool& aUseSSL) {
  if (FSSLOptions.Port == 0 || FSSLOptions.Port == aPort) aUseSSL = true;
}

void TvrxWSServer_Indy_Base::DoSSLALPNSelect(const TvrxStringList& aProtocols, std::string& aProtocol) {
  if (FHTTP2Options.GetEnabled() && std::find(aProtocols.begin(), aProtocols.end(), "h2") != aProtocols.end()) {
    aProtocol = "h2";
    return;
  }
  if (OnSSLALPNSelect) OnSSLALPNSelect(this, aProtocols, aProtocol);
}

// ---- connection threads ----

bool TvrxWSServer_Indy_Base::ThreadPool() {
  if (IsLoading() || IsDesigning()) return FThreadPool;
  return dynamic_cast<TIdSchedulerOfThreadPool*>(GetTCPServer().Scheduler.get()) != nullptr;
}

void TvrxWSServer_Indy_Base::SetThreadPool(bool aValue) {
  FThreadPool = aValue;
  if (IsLoading() || IsDesigning()) return;
  if (aValue) {
    if (FSchedulerThreadPool) return;
    FSchedulerThreadPool = std::make_shared<TIdSchedulerOfThreadPool>();
    GetTCPServer().Scheduler = FSchedulerThreadPool;
    return;
  }
  if (!FSchedulerThreadPool) return;
  GetTCPServer().Scheduler = nullptr;
  FSchedulerThreadPool.reset();
}

// At every activation: files and checks of the TLS handler, the pool's sizes, the
// deadline of a client's TLS handshake.
void TvrxWSServer_Indy_Base::ApplyTransport(TvrxWSCustomServer& aListener) {
  if (FSSL && FHandlerSSL)
    if (auto* openssl = dynamic_cast<TIdServerIOHandlerSSLOpenSSL*>(FHandlerSSL.get())) ApplySSLOptions(*openssl);
  if (FThreadPool && FSchedulerThreadPool) {
    FSchedulerThreadPool->MaxThreads.store(FThreadPoolOptions.MaxThreads);
    FSchedulerThreadPool->SetPoolSize(FThreadPoolOptions.PoolSize);
  }
  aListener.TLSHandshakeTimeOutMs = FOptions.RequestHeadTimeOutMs;
}

// ---- intercepts ----

TvrxWSThrottle& TvrxWSServer_Indy_Base::GetThrottle() { return *FThrottle; }

std::shared_ptr<TvrxWSIdLogFileServer> TvrxWSServer_Indy_Base::GetInterceptLogFile() {
  if (!FInterceptLogFile) FInterceptLogFile = std::make_shared<TvrxWSIdLogFileServer>();
  FInterceptLogFile->FileName = LogFile().FileName;
  FInterceptLogFile->UnMaskFrames = LogFile().UnMaskFrames;
  return FInterceptLogFile;
}

}  // namespace vrx
