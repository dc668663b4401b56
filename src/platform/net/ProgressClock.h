// How long a peer has kept a writer waiting: the one clock behind every write
// time-out and minimum rate (the HTTP server's answers, a WebSocket connection's send
// queue, the balancer's relay).
//
// What counts as progress: bytes the PEER took, never bytes the kernel accepted.
// Linux reports a socket writable again only once about a third of its send buffer
// (autotuned up to several MiB) has drained, so a peer that reads steadily but slower
// than a third of that buffer per window shows no accepted byte at all for a whole
// window, and a first write's burst into an empty buffer says nothing about the peer.
// For a TCP socket the peer's count is what it acknowledged (TCP_INFO's
// tcpi_bytes_acked, IdSocketBytesTaken): bytes that reached its receive buffer, which
// fills and stops the count once the peer stops reading. A TLS session runs on the
// same socket and is counted the same way, in record bytes. A transport that cannot
// tell (an in-memory pair, another socket family) reports -1, and then the bytes it
// accepted count instead.
//
// What is charged: the time bytes wait. Start is called when bytes begin to wait for
// the peer (the clock reads now); a writer then samples the peer's count whenever it
// looks (after a write, and at least every SampleMs while it waits for room, since
// the kernel signals no acknowledgement that frees less than a third of its buffer).
// With no minimum rate, any byte the peer took sets the clock to now. With one
// (MinBytesPerSec), every that many bytes move the clock on one second, never past
// now: a peer that takes a few bytes now and then falls behind, while one that keeps
// up is always at now. Credit is never banked: the clock never runs ahead of now, and
// a writer starts it afresh whenever nothing waited.
//
// The window: the caller drops the peer once the clock is its time-out (the write
// time-out) behind now. So at rate R and time-out W a peer is dropped only when it
// took fewer than R x W / 1000 bytes over the last W milliseconds, or nothing at all
// for W.
//
// Not thread-safe: each clock belongs to the one writer (or the lock) that keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrx {

// Bytes the peer of the connected TCP socket aHandle has acknowledged since the
// connection began; -1 when the socket cannot tell (not TCP, closed).
int64_t IdSocketBytesTaken(int aHandle);

class TIdProgressClock {
public:
  // Bytes begin to wait at aNowMs; aTaken is the transport's count of what its peer
  // took (negative: unknown, then accepted bytes count).
  void Start(int64_t aNowMs, int64_t aTaken);
  bool Started() const { return FStarted; }
  // The clock stops (nothing waits); the next Start begins afresh.
  void Stop() { FStarted = false; }
  // A look at aNowMs: the transport accepted aAccepted bytes since the last look and
  // its peer has taken aTaken in all (negative: unknown). Returns whether the clock moved.
  bool Note(int64_t aNowMs, size_t aAccepted, int64_t aTaken);
  // Milliseconds the clock is behind aNowMs; 0 when not started.
  int64_t MsBehind(int64_t aNowMs) const;
  // Time nobody waited for the peer (a handler producing the next block) is not its:
  // the clock moves on by aMs.
  void Shift(int64_t aMs);
  // The peer took at least one byte since Start.
  bool Moved() const { return FMoved; }

  // How often a writer waiting for room samples the peer's count, for a time-out of
  // aTimeOutMs: often enough that a steady reader is seen well within its window.
  static int32_t SampleMs(int32_t aTimeOutMs);

  // 0: none (see the header); may change between looks.
  uint32_t MinBytesPerSec = 0;

private:
  void Advance(int64_t aNowMs, uint64_t aBytes);

  bool FStarted = false;
  bool FMoved = false;
  int64_t FAtMs = 0;        // the clock
  int64_t FTaken = -1;      // the peer's count at the last look; -1: unknown
  uint64_t FCredit = 0;     // bytes x 1000 not yet earned as a whole millisecond
};

}  // namespace vrx
