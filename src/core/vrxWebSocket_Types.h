// Enumerations shared by the socket, TCP and WebSocket layers.
#pragma once

#include <cstdint>

namespace vrx {

// Frame opcodes as the frame reader and writer name them; opNone marks "no frame yet".
enum TOpcode { opContinuation, opText, opBinary, opClose, opPing, opPong, opNone };

// Which side an object works for (extensions, handshakes).
enum TwsApplicationMode { appNone, appServer, appClient };

}  // namespace vrx
