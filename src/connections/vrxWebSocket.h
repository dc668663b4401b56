// The component classes that applications place and configure. Each derives from
// one working class and only publishes what that class declares.
#pragma once

#include "connections/client/vrxWebSocket_Client.h"
#include "connections/server/vrxWebSocket_HTTPServer.h"
#include "connections/balancer/vrxWebSocket_LoadBalancer_Server.h"
#include "connections/server/vrxWebSocket_Server.h"
#include "connections/proxy/vrxWebSocket_Server_Proxy.h"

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

// The listening WebSocket server (see vrxWebSocket_Server.h). Published: Active, Port,
// the events OnStartup, OnShutdown, OnTCPConnect, OnConnect, OnMessage, OnBinary,
// OnFragmented, OnDisconnect, OnError, OnHandshake, OnException, OnSSLGetHandler,
// OnSSLAfterCreateHandler, OnSSLALPNSelect, OnUnknownProtocol, OnBeforeHeartBeat,
// OnAuthentication, OnUnknownAuthentication, and LoadBalancer, Authentication,
// Bindings, HeartBeat, MaxConnections, SSL, SSLOptions, ThreadPool, ThreadPoolOptions,
// Extensions, FallBack, Options, QueueOptions, SecurityOptions, Specifications,
// NotifyEvents, LogFile, Throttle, WatchDog, IOHandlerOptions, HTTP2Options, Version.
class TvrxWebSocketServer : public TvrxWSServer {
public:
  using TvrxWSServer::TvrxWSServer;
};

// The WebSocket server on the HTTP server (see vrxWebSocket_HTTPServer.h). Published:
// what TvrxWebSocketServer publishes, and OnBeforeForwardHTTP, OnAfterForwardHTTP,
// OnCommandGet, OnCommandOther, OnCreateSession, OnInvalidSession, OnSessionStart,
// OnSessionEnd, OnHTTPUploadBeforeSaveFile, OnHTTPUploadAfterSaveFile,
// OnHTTPUploadReadInput, AutoStartSession, DocumentRoot, KeepAlive, SessionState,
// SessionTimeOut, HTTPUploadFiles.
class TvrxWebSocketHTTPServer : public TvrxWSHTTPServer {
public:
  using TvrxWSHTTPServer::TvrxWSHTTPServer;
};

// The WebSocket-to-TCP proxy server (see vrxWebSocket_Server_Proxy.h). Published:
// Active, Port, Authentication, Bindings, MaxConnections, SSL, SSLOptions, ThreadPool,
// ThreadPoolOptions, Extensions, Options, SecurityOptions, Specifications, LogFile,
// Throttle, FallBack, Proxy, Version. The message events stay unpublished: the relay
// takes every message.
class TvrxWebSocketProxyServer : public TvrxWSProxyServer {
public:
  using TvrxWSProxyServer::TvrxWSProxyServer;
};

// The load balancer (see vrxWebSocket_LoadBalancer_Server.h). Published: Active, Port,
// the events OnConnect, OnMessage, OnBinary, OnFragmented, OnDisconnect, OnError,
// OnHandshake, OnException, OnSSLGetHandler, OnSSLAfterCreateHandler, OnRawMessage,
// OnClientConnect, OnClientDisconnect, OnClientMessage, OnClientBinary,
// OnClientFragmented, OnServerConnect, OnServerDisconnect, OnServerReady,
// OnBeforeSendServerBinding, and Bindings, MaxConnections, SSL, SSLOptions,
// ThreadPool, ThreadPoolOptions, Extensions, Options, SecurityOptions, Specifications,
// LogFile, Throttle, FallBack, LoadBalancer (the balancer's own options), Version.
class TvrxWebSocketLoadBalancerServer : public TvrxWSLoadBalancerServer {
public:
  using TvrxWSLoadBalancerServer::TvrxWSLoadBalancerServer;
};

}  // namespace vrx
