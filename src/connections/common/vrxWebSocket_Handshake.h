// The base of both sides' parsed opening handshake: the client's reading of the
// server's answer (TvrxWSHandShakeClient) and the server's reading of a client's
// request (TvrxWSHandShakeServer_Base) derive from TvrxWSHandshake, so the
// sub-protocols and extensions a handshake names live in one place.
//
// Threading: one object per connection, owned by it.
#pragma once

#include <string>

namespace vrx {

// The sub-protocols and extensions of a handshake, each the comma list as it came
// (repeated fields joined): what the client offered, on the server; what the server
// agreed to, on the client.
class TvrxWSHandshake_Base {
public:
  virtual ~TvrxWSHandshake_Base() = default;
  std::string Protocols;
  std::string Extensions;
};

// The handshake of a connection bound to a TCP stream.
class TvrxWSHandshake : public TvrxWSHandshake_Base {};

}  // namespace vrx
