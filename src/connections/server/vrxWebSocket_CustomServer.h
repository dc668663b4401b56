// The listener of the WebSocket servers: the platform's TCP server with the hooks a
// WebSocket server needs.
//
// Its connect step decides per connection whether TLS runs: with a TLS server IO
// handler, OnQuerySSLPort answers for the port of the binding the connection came in
// on (yes when no handler is assigned; with one, the answer starts as no). A TLS
// connection's handshake runs there, in the connection's own thread, within
// TLSHandshakeTimeOutMs; a connection without TLS passes its bytes through. Then
// OnConnect runs.
//
// OnStartup and OnShutdown follow the listener's own start-up (every binding open)
// and shut-down (every connection ended, bindings closed).
//
// Threading: as TIdTCPServer; OnQuerySSLPort runs on connection threads.
#pragma once

#include "platform/net/TCPServer.h"

#include <cstdint>
#include <functional>

namespace vrx {

class TvrxWSCustomServer : public TIdTCPServer {
public:
  std::function<void()> OnStartup;
  std::function<void()> OnShutdown;
  std::function<void(int32_t aPort, bool& aUseSSL)> OnQuerySSLPort;
  // How long a client may take for its TLS handshake.
  int32_t TLSHandshakeTimeOutMs = 10000;

  ~TvrxWSCustomServer() override;

protected:
  void DoConnect(TIdContext& aContext) override;
  void DoStartup() override;
  void DoShutdown() override;
  bool DoQuerySSLPort(int32_t aPort);
};

}  // namespace vrx
