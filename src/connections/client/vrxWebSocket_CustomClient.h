// The TCP client under the WebSocket client: the client transport with its read
// thread (see vrxTCP_Classes_IndyClient.h), under the name the WebSocket client
// creates. It adds no behaviour.
#pragma once

#include "connections/client/vrxTCP_Classes_IndyClient.h"

namespace vrx {

class TvrxWSCustomClient : public TvrxIdTCPClient {};

}  // namespace vrx
