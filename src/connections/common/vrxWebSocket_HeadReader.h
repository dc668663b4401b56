// Reads an HTTP/1 head (a server's answer to our upgrade request, or a client's
// request) from an IO handler up to the empty line, with a cap and a deadline, and
// the few bytes that a hixie-76 request carries behind its head.
//
// Bytes after the empty line stay in the IO handler's input buffer, where the next
// reader (the frame reader, the hixie-76 key, a body) finds them: a head and the
// first frame that arrive in one read lose nothing. The IO handler offers no
// look-ahead, so the reader takes only as many buffered bytes as cannot pass the end
// of the head (TvrxHTTPHeadScanner::BytesWanted) and waits for the source only while
// the buffer is empty.
//
// Both reads are bounded: the head by the scanner's byte cap and both by a deadline
// on the monotonic clock (vrxMonotonicMs), so a peer that sends an endless head, or
// nothing at all, costs its connection a limited amount of memory and time.
//
// Works over every IO handler (socket, TLS, in-memory): it uses only the buffered
// read, the wait for data on the source and the connection state.
//
// Threading: runs on the thread that reads the connection.
#pragma once

#include "core/wire/vrxWebSocket_HTTPHead.h"
#include "platform/net/IOHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vrx {

enum class TvrxHeadReadResult {
  Complete,  // the empty line arrived; the scanner holds the lines
  TooLarge,  // the cap was reached first
  TimedOut,  // the deadline passed first
  Closed,    // the connection ended first (closed by the peer or here)
};

// Feeds aScanner from aIO until the head is complete, too large, the connection has
// ended or the deadline (vrxMonotonicMs clock) has passed. Bytes already buffered are
// taken even after the deadline.
TvrxHeadReadResult vrxReadHTTPHead(TIdIOHandler& aIO, TvrxHTTPHeadScanner& aScanner, int64_t aDeadlineMs);

// Reads exactly aCount bytes into aBytes, waiting until aDeadlineMs; false when the
// deadline passed or the connection ended first (aBytes then holds nothing).
bool vrxReadBytesBefore(TIdIOHandler& aIO, size_t aCount, int64_t aDeadlineMs, std::string& aBytes);

}  // namespace vrx
