// Reading an HTTP request head from a server connection's IO handler.
//
// The head is the request line and the header lines up to the first empty line
// (lines end with CR LF, or a bare LF, RFC 9112 2.2). Exactly the head is taken from
// the input: whatever the client sent behind it (a WebSocket frame sent together with
// the request, the 8 key bytes of a hixie-76 request, a request body) stays in the
// IO handler's input buffer for the reader that comes next. Empty lines in front of
// the request line are skipped (RFC 9112 2.2).
//
// Both reads are bounded: the head by a byte limit and both by a deadline on the
// monotonic clock, so a client that sends an endless head, or sends nothing at all,
// costs its connection a limited amount of memory and time.
//
// Threading: the thread that reads the connection.
#pragma once

#include "core/base/vrxWebSocket_Helpers.h"
#include "platform/net/IOHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vrx {

enum class TwsRequestHeadResult {
  Complete,  // the head was read up to its empty line
  TooLarge,  // more than the byte limit came without an empty line
  TimedOut,  // the deadline passed first
  Closed,    // the connection ended first
};

// Reads the head into aLines (without line ends, the empty line left out), taking at
// most aMaxBytes from the input and waiting until aDeadlineMs (vrxMonotonicMs).
TwsRequestHeadResult vrxReadRequestHead(TIdIOHandler& aIO, size_t aMaxBytes, int64_t aDeadlineMs,
                                        TvrxHeaderLines& aLines);

// Reads exactly aCount bytes into aBytes, waiting until aDeadlineMs; false when the
// deadline passed or the connection ended first (aBytes then holds nothing).
bool vrxReadBytesBefore(TIdIOHandler& aIO, size_t aCount, int64_t aDeadlineMs, std::string& aBytes);

}  // namespace vrx
