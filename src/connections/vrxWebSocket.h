// The component classes that applications place and configure. Each derives from
// one working class and only publishes what that class declares.
#pragma once

#include "connections/vrxWebSocket_Client.h"

namespace vrx {

// The WebSocket client (see vrxWebSocket_Client.h). Published: Active, Host, Port,
// URL, ConnectTimeout, ReadTimeout, WriteTimeout, TLS, Proxy, HeartBeat, IPVersion,
// the events OnConnect, OnMessage, OnBinary, OnFragmented, OnDisconnect, OnError,
// OnHandshake, OnException, OnSSLGetHandler, OnSSLAfterCreateHandler,
// OnSSLVerifyPeer, OnLoadBalancerError, OnBeforeHeartBeat, OnBeforeWatchDog,
// OnBeforeConnect, and Authentication, Extensions, Options, Specifications,
// NotifyEvents, LogFile, QueueOptions, WatchDog, Throttle, LoadBalancer, TLSOptions,
// Version.
class TvrxWebSocketClient : public TvrxWSClient {
public:
  using TvrxWSClient::TvrxWSClient;
};

}  // namespace vrx
