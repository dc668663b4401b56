// Opening-handshake keys: the RFC 6455 Sec-WebSocket-Accept value and the
// hixie-76 challenge answer. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// Base64 of SHA-1 (aKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11") (RFC 6455 1.3).
std::string vrxGetAcceptKey(std::string_view aKey);

// Hixie-76 key: the digits read as one number (32-bit unsigned arithmetic, so it
// wraps) and the number of spaces. False when the key holds no space (the
// caller refuses the handshake with "Error decoding sec-webSocket-key.").
bool Hixie76KeyNumber(std::string_view aKey, uint32_t& aNumber, uint32_t& aSpaces);

// The 16-byte answer: MD5 of N1 and N2 (each big-endian, 4 bytes) and the 8 key
// bytes, where Nx is the key's number divided by its spaces. False when a key
// holds no space.
bool Hixie76Answer(std::string_view aKey1, std::string_view aKey2, std::string_view aKey3Bytes,
                   std::string& aAnswer);

}  // namespace vrx
