// Authentication switches shared by the WebSocket client and the servers: HTTP Basic
// in the opening handshake, user and password in the request path, a session
// identifier requested first and then carried in the path, and a token sent in an
// "Authorization: " header. Client and server variants derive from these and add
// their own credentials and sub-objects.
//
// Value types like the other option objects: defaults from the constructor, Assign
// copies from the same class or a descendant and raises EConvertError otherwise.
#pragma once

#include "platform/rtl/Persistent.h"

#include <string>

namespace vrx {

// Master switch of a component's authentication.
class TvrxWSAuthentication_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthentication_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
};

class TvrxWSAuthentication_Basic : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthentication_Basic)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
};

class TvrxWSAuthentication_URL : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthentication_URL)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
};

class TvrxWSAuthentication_Session : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthentication_Session)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
};

// The client sends "Authorization: " + AuthName + " " + AuthToken.
class TvrxWSAuthentication_Token : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthentication_Token)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string AuthName = "Bearer";
  std::string AuthToken;
};

}  // namespace vrx
