// The TCP client: a connection that opens itself through its IO handler.
//
// Connect hands the client's settings (host, port, time-outs, family, Nagle, local
// binding) to the IO handler, creating a plain TIdIOHandlerStack when none is set,
// and opens it; the IO handler carries the TLS session and the proxy when it is a TLS
// handler or has a transparent proxy. The intercept set on the client goes to the
// IO handler before it opens. Status changes are reported through OnStatus
// (hsResolving, hsConnecting, hsConnected; hsDisconnecting, hsDisconnected on
// Disconnect); OnConnected follows a successful connect.
//
// Threading: Connect and the settings belong to the owner's thread; Disconnect may
// come from any thread (the IO handler's Close wakes a waiting reader).
#pragma once

#include "platform/net/IOHandlerSocket.h"

#include <functional>
#include <string>

namespace vrx {

class TIdTCPClient : public TIdTCPConnection {
public:
  TIdTCPClient() = default;

  // Raises EIdException when the IO handler set cannot open a connection, and what
  // the IO handler's Open raises.
  virtual void Connect();
  // The intercept of the connections this client opens (and of the open one).
  void SetIntercept(TIdConnectionInterceptPtr aIntercept);
  TIdConnectionInterceptPtr Intercept() const { return FIntercept; }

  std::string Host;
  int32_t Port = 0;
  // Milliseconds; 0 or less: no limit of ours.
  int32_t ConnectTimeout = 0;
  // Milliseconds a read waits; negative: no limit.
  int32_t ReadTimeout = -1;
  TIdIPVersion IPVersion = Id_IPv4;
  bool UseNagle = true;
  std::string BoundIP;
  int32_t BoundPort = 0;
  int32_t BoundPortMin = 0;
  int32_t BoundPortMax = 0;

  std::function<void()> OnConnected;

private:
  TIdConnectionInterceptPtr FIntercept;
};

}  // namespace vrx
