// Reads an HTTP/1 head (an answer to our upgrade request, or a request) from an IO
// handler up to the empty line, with a cap and a deadline.
//
// Bytes after the empty line stay in the IO handler's input buffer, where the frame
// reader finds them: an answer and the first frame that arrive in one read lose
// nothing. The IO handler offers no look-ahead, so the reader takes only as many
// buffered bytes as cannot pass the end of the head (TvrxHTTPHeadScanner::BytesWanted)
// and waits for the source only while the buffer is empty.
//
// Works over every IO handler (socket, TLS, in-memory): it uses only the buffered
// read, the wait for data on the source and the disconnect check.
//
// Threading: runs on the thread that reads the connection.
#pragma once

#include "core/wire/vrxWebSocket_HTTPHead.h"
#include "platform/net/IOHandler.h"

#include <cstdint>

namespace vrx {

enum class TvrxHeadReadResult {
  Complete,  // the empty line arrived; the scanner holds the lines
  TooLarge,  // the cap was reached first
  TimedOut,  // the deadline passed first
};

// Feeds aScanner from aIO until the head is complete, too large or the deadline
// (vrxMonotonicMs clock) has passed. A peer that closes before the empty line raises
// EIdConnClosedGracefully, a handler closed here EIdNotConnected (what the IO
// handler's disconnect check raises).
TvrxHeadReadResult vrxReadHTTPHead(TIdIOHandler& aIO, TvrxHTTPHeadScanner& aScanner, int64_t aDeadlineMs);

}  // namespace vrx
