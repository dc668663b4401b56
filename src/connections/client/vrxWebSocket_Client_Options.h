// Option objects of the WebSocket client: the connection options it copies into each
// connection, its authentication settings and the load-balancer settings.
//
// Value types in the style of the socket options: defaults from the member
// initialisers, Assign copies from the same class (or a descendant), nested objects
// through their own Assign; any other source goes to the parent's Assign, which ends
// in EConvertError with the target unchanged. Setters of owned sub-objects copy.
//
// Thread safety: none. The client's options are set before it connects and copied
// into each connection; the connection's copy belongs to it.
#pragma once

#include "core/base/vrxBase_Setting.h"
#include "core/base/vrxWebSocket_Types.h"
#include "core/socket/vrxSocket_Authentication.h"
#include "core/socket/vrxSocket_Options.h"
#include "core/websocket/vrxWebSocket_Classes_Options.h"
#include "core/wire/vrxWebSocket_HTTPHead.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <string>

namespace vrx {

// The token components of the HTTP layer (the JWT and OAuth 2 clients derive from it).
class TvrxHTTPComponentClientAuthToken_Base;

class TvrxWSOptionsClient : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSOptionsClient)
  // Copies Parameters (as GetParameters reads it), Origin, the four connection flags
  // and the two handshake limits.
  void Assign(const TPersistent& aSource) override;

  // The path and query of the request line; always begins with "/" ("" reads "/",
  // "chat?room=1" reads "/chat?room=1").
  std::string GetParameters() const;
  // A setting: the client's executor sets it (a URL change) while other threads read it.
  void SetParameters(const std::string& aValue) { FParameters = aValue; }

  // On deactivation, a close frame before the socket is dropped.
  bool CleanDisconnect = false;
  TwsFragmentedMessages FragmentedMessages = frgOnlyBuffer;
  // The "Origin: " value; empty sends the origin of the server addressed.
  std::string Origin;
  bool RaiseDisconnectExceptions = true;
  bool ValidateUTF8 = false;
  // How long the server may take to answer the upgrade request, counted from the
  // moment the request was written; 0 or less means the default.
  int32_t HandshakeTimeoutMs = kvrxHTTPHeadTimeOutMs;
  // Largest answer head (status line, header lines and the empty line) accepted; 0
  // or less means the default.
  int32_t MaxHandshakeBytes = int32_t(kvrxMaxHTTPHeadBytes);

  int32_t EffectiveHandshakeTimeoutMs() const {
    return HandshakeTimeoutMs > 0 ? HandshakeTimeoutMs : kvrxHTTPHeadTimeOutMs;
  }
  int32_t EffectiveMaxHandshakeBytes() const { return MaxHandshakeBytes > 0 ? MaxHandshakeBytes : int32_t(kvrxMaxHTTPHeadBytes); }

private:
  TvrxTextSetting FParameters;
};

class TvrxWSAuthenticationClient_URL : public TvrxWSAuthentication_URL {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationClient_URL)
};

class TvrxWSAuthenticationClient_Basic : public TvrxWSAuthentication_Basic {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationClient_Basic)
};

// The three texts are filled by the session request before each connect; Assign
// copies Enabled only.
class TvrxWSAuthenticationClient_Session : public TvrxWSAuthentication_Session {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationClient_Session)

  std::string Extensions;
  std::string Protocols;
  std::string ID;
};

// JWT and OAuth refer to components the client does not own (a JSON Web Token
// component, an OAuth 2 component), held through their common token base so that the
// client can bind their events and start and stop them; Assign copies Enabled,
// AuthName and AuthToken only.
class TvrxWSAuthenticationClient_Token : public TvrxWSAuthentication_Token {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationClient_Token)

  TvrxHTTPComponentClientAuthToken_Base* JWT = nullptr;
  TvrxHTTPComponentClientAuthToken_Base* OAuth = nullptr;
};

class TvrxWSAuthenticationClient_Options : public TvrxWSAuthentication_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationClient_Options)
  // Enabled from any authentication options; User, Password and the four
  // sub-objects from another client authentication object.
  void Assign(const TPersistent& aSource) override;

  void SetURL(const TvrxWSAuthenticationClient_URL& aValue) { URL.Assign(aValue); }
  void SetSession(const TvrxWSAuthenticationClient_Session& aValue) { Session.Assign(aValue); }
  void SetBasic(const TvrxWSAuthenticationClient_Basic& aValue) { Basic.Assign(aValue); }
  void SetToken(const TvrxWSAuthenticationClient_Token& aValue) { Token.Assign(aValue); }

  TvrxWSAuthenticationClient_URL URL;
  std::string Password;
  TvrxWSAuthenticationClient_Session Session;
  TvrxWSAuthenticationClient_Basic Basic;
  TvrxWSAuthenticationClient_Token Token;
  std::string User;
};

// A load balancer to ask for a server (Host, Port), or a fixed list of
// "scheme:host:port" entries to pick from.
class TvrxWSLoadBalancerClient_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSLoadBalancerClient_Options)
  void Assign(const TPersistent& aSource) override;

  void SetServers(const TvrxStringList& aValue) { Servers = aValue; }

  bool Enabled = false;
  std::string Host;
  int32_t Port = 0;
  TvrxStringList Servers;
};

// The client's proxy; the client sets Port 8080 when it creates it.
class TvrxWSProxy_Options : public TvrxTCPProxy_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSProxy_Options)
};

// The send-queue levels the client copies into each connection (all qmNone).
class TvrxWSQueueClient_Options : public TvrxWSQueueOptions {
public:
  VRX_PERSISTENT_CLASS(TvrxWSQueueClient_Options)
};

}  // namespace vrx
