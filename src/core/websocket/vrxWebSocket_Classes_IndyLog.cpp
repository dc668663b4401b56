/*
 * Implements the WebSocket log intercepts and the HTTP forwarding TLS settings. The client log
 * passes raw sent bytes on unless UnMaskFrames is set and SentData is false. Each server
 * connection log takes the server's UnMaskFrames and tags decoded received lines with the peer
 * address that SetPeer stored.
 */
#include "core/websocket/vrxWebSocket_Classes_IndyLog.h"

namespace vrx {

void TvrxWSIdLogFileClient::Send(std::string& aBuffer) {
  if (!UnMaskFrames || SentData.load()) TvrxIdLogFileClient::Send(aBuffer);
}

void TvrxWSIdLogFileServerConnection::LogRecvDecodedString(const std::string& aData) {
  std::string peer;
  {
    std::lock_guard lock(FPeerLock);
    // The peer is copied under the lock, so the log write below runs without holding it.
    peer = FPeer;
  }
  LogWriteString(peer + " <<-- " + LogTimeStamp() + ": " + aData + "\r\n");
}

void TvrxWSIdLogFileServerConnection::SetPeer(const std::string& aIP, int32_t aPort) {
  std::lock_guard lock(FPeerLock);
  FPeer = aIP + ":" + std::to_string(aPort);
}

std::shared_ptr<TIdLogFile> TvrxWSIdLogFileServer::CreateConnectionLog() {
  auto log = std::make_shared<TvrxWSIdLogFileServerConnection>();
  // The flag is copied once at creation, so a later change on the server reaches only logs created
  // afterwards.
  log->UnMaskFrames = UnMaskFrames;
  return log;
}

TvrxTCPTLS_Options& TvrxWSServerForwardHTTP::TLSOptions() {
  // Created on first use; the reference stays valid while this object lives.
  if (!FTLSOptions) FTLSOptions = std::make_unique<TvrxTCPTLS_Options>();
  return *FTLSOptions;
}

}  // namespace vrx
