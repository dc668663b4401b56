// Enumerations shared by the socket, TCP and WebSocket layers.
#pragma once

#include <cstdint>

namespace vrx {

// Which side an object works for (extensions, handshakes).
enum TwsApplicationMode { appNone, appServer, appClient };

}  // namespace vrx
