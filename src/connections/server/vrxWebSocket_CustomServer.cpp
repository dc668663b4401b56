#include "connections/server/vrxWebSocket_CustomServer.h"

#include "platform/net/SSLOpenSSL.h"

namespace vrx {

// Stopped here, while the steps of this class still run.
TvrxWSCustomServer::~TvrxWSCustomServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

bool TvrxWSCustomServer::DoQuerySSLPort(int32_t aPort) {
  if (!OnQuerySSLPort) return true;
  bool useSSL = false;
  OnQuerySSLPort(aPort, useSSL);
  return useSSL;
}

void TvrxWSCustomServer::DoConnect(TIdContext& aContext) {
  const TIdIOHandlerPtr& io = aContext.Connection()->IOHandler();
  if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(io.get())) {
    if (DoQuerySSLPort(aContext.Binding().Port)) {
      tls->HandshakeTimeout = TLSHandshakeTimeOutMs;
      tls->StartSSL();
    } else {
      tls->PassThrough = true;
    }
  }
  TIdTCPServer::DoConnect(aContext);
}

void TvrxWSCustomServer::DoStartup() {
  if (OnStartup) OnStartup();
}

void TvrxWSCustomServer::DoShutdown() {
  if (OnShutdown) OnShutdown();
}

}  // namespace vrx
