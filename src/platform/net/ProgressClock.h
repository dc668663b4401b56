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
// What the count cannot show: a peer whose receive buffer is full acknowledges again
// only once its window reopens, and a Linux receiver reopens it only when a whole
// received buffer of it is read (it frees memory per received buffer, and joins
// arrivals into the last one), then only by a sizeable step (half its buffer, or a
// segment and a sixteenth of it). Measured on loopback with the system's 128 KiB
// receive buffer: a reader at 18 KB/s shows nothing for up to 7.2 s, at 1.9 KB/s for
// 34 s, at 190 KB/s for 0.66 s; limiting the segment size (TCP_MAXSEG 1448 to 16384),
// a small send buffer or TCP_NOTSENT_LOWAT on the sender leave those gaps as they are.
// A peer that reads inside such a buffer cannot be told from one that stopped, so the
// rule stays: nothing taken for the time-out is a stall. A reader is kept when it reads
// what its receive buffer holds within the time-out (at the default 30 s, a 128 KiB
// buffer at about 4.4 KB/s); one that stopped goes within the time-out, whatever it
// took before. A slower reader needs a smaller receive buffer or a longer time-out.
//
// TLS adds a step of its own: a reader takes a record from its socket only once it has
// read the one before, so a 16 KiB record keeps a 600 B/s reader's count still for 27 s.
// TIdRecordPace sizes a session's records by the pace its peer takes them at.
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
// Milliseconds since the connected TCP socket aHandle last received data from its
// peer (TCP_INFO's tcpi_last_data_recv); -1 when the socket cannot tell. To a peer
// that has bytes to send, this is how long its own progress clock has stood still: it
// counts what this end's kernel acknowledged, which follows what arrived.
int64_t IdSocketMsSinceReceived(int aHandle);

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

// The largest record a TLS session writes next: a quarter of what its peer took over
// about the last second, never below kMinBytes nor above kMaxBytes (the protocol's
// largest). A peer that takes its records one at a time so takes each within a quarter
// of a second at its pace, and its count moves that often however slowly it reads. A
// session starts small, as nothing is known of its peer, and a fast peer gets full
// records once it took 64 KiB within a second; a record's own bytes (about 25) weigh
// only on small records, which go to slow peers. A session that cannot read its
// peer's count writes full records. Only a record not yet begun follows the pace: one
// that waits for room is offered again whole (the caller does so).
//
// Not thread-safe: the session's write lock keeps it.
class TIdRecordPace {
public:
  static constexpr size_t kMinBytes = 512;
  static constexpr size_t kMaxBytes = 16384;

  // Whether the next record needs a fresh count: always while records are small,
  // and every kLookMs at full size (a fast peer costs no extra call per record).
  bool LookDue(int64_t aNowMs) const { return FBytes < kMaxBytes || aNowMs - FLookMs >= kLookMs; }
  // The peer's count aTaken (negative: unknown) at aNowMs; returns the record size.
  size_t Look(int64_t aNowMs, int64_t aTaken);
  // The size the last look gave.
  size_t Bytes() const { return FBytes; }

private:
  static constexpr int64_t kLookMs = 250;
  static constexpr int64_t kSpanMs = 1000;

  size_t FBytes = kMinBytes;
  int64_t FLookMs = 0;
  int64_t FSpanAtMs = -1;   // when the current span began; -1: no look yet
  int64_t FSpanFrom = 0;    // the peer's count then
  uint64_t FLastPace = 0;   // bytes a second over the span before
};

}  // namespace vrx
