// The outgoing bytes of a connection: frames are appended under a short lock, and
// one thread at a time writes them to the transport outside that lock, so no thread
// waits for a socket while holding a lock another one needs (the reading thread
// above all).
//
// Positions: every appended byte has a position in the stream of bytes sent (the
// number of bytes appended before it). Append returns the end position of its
// bytes; the writer then calls FlushUntil with it and returns once its bytes are
// settled: written, or discarded after a failure (FlushUntil then reports why).
//
// Flushing: a thread in FlushUntil while nobody writes becomes the flusher. It
// writes until its own bytes are out (and so everything appended before them), then
// gives the role up: a waiting writer takes it over, and bytes nobody waits for stay
// for the next flush (the connection's own thread). Meanwhile the others wait. FlushWithoutWaiting writes only
// what the transport takes at once and leaves the rest for the next flush: the
// reading thread uses it for its pongs and close answers. When it finds a flusher at
// work, that flusher writes those bytes too (as far as the transport takes them at
// once) before it gives the role up, since the reading thread may not look again
// until the peer sends, and a peer waiting for its pong sends nothing.
//
// Time-out: a flush whose peer takes no byte for aTimeOutMs discards everything
// pending and reports TimedOut; the connection then drops its link. IsStalled tells
// the reading thread the same about bytes that nobody is flushing.
//
// The progress clock (platform/net/ProgressClock.h) that the time-out is measured
// from counts what the peer took: the transport's count of it (SetPeerCount, the
// bytes its peer acknowledged), or, for a transport that cannot tell, the bytes
// written. The count moves without the transport ever reporting room (the kernel does
// so only once a third of its buffer drained), so a flush waiting for room looks at
// it every TIdProgressClock::SampleMs, and so do IsStalled and MsSinceProgress at
// every call. A peer that reads steadily is so never taken for a stalled one, and one
// that stops is dropped once its receive buffer is full and aTimeOutMs passed.
//
// Minimum rate (SetMinBytesPerSec, 0: none): while bytes wait, the clock moves on one
// second for every that many bytes the peer took, never past now; without a rate any
// byte taken sets it to now. A peer that takes a few bytes now and then so falls
// behind its clock and times out once it is aTimeOutMs behind, while one that keeps
// up is always at now. The clock starts afresh whenever nothing waits, so credit is
// neither banked across idle times nor beyond the time-out's window, and time nobody
// writes (nothing waits) never counts.
//
// Room: HasRoom and RoomPosition bound what waits to be written (the connection's
// MaxSendBufferBytes): a writer waits until the bytes before RoomPosition are
// settled. A single block larger than the limit fits once the buffer is empty.
//
// Borrowed bytes: AppendBorrowed queues bytes that stay in the caller's memory (a large
// payload), so they are written without a copy. The caller keeps them alive and
// unchanged until its FlushUntil for them returns (every byte is then written or
// discarded, and the transport is done with it).
//
// Claims: a writer whose bytes would be the only ones waiting while nobody flushes
// (AppendClaiming) becomes the flusher in the same hold of the lock, and its bytes stay
// with it (TClaim) instead of joining the queue: FlushClaimed writes them from there
// and queues only what the transport did not take. A message and its echo then take
// the lock twice (append, settle), not three times, and touch no queue.
//
// Replaceable tail: the last aReplaceableBytes of an append (a pong answering a
// ping) may be replaced by a later append that is itself only such bytes, as long as
// nothing was appended after them and no byte of them has gone to the transport: a
// peer that sends pings and reads nothing then costs one pong, not one per ping.
//
// Threading: every operation may be called from any thread. The lock is never
// held while bytes are written; a waiting writer sleeps on a condition variable
// that every change (an append, written bytes, a discard, Notify) wakes.
#pragma once

#include "platform/net/ProgressClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vrx {

class TvrxWSSendBuffer {
public:
  // Writes from aBytes what the transport takes within aTimeOutMs (0: only what it
  // takes at once, negative: waits as long as needed) and returns the count, 0 when
  // nothing could be written in time. Raises on a transport error.
  using TWriteSome = std::function<size_t(std::string_view aBytes, int32_t aTimeOutMs)>;
  // The bytes the transport's peer has taken so far (TIdIOHandler::BytesTakenByPeer);
  // negative when it cannot tell. Called without the buffer's lock, from any thread.
  using TPeerCount = std::function<int64_t()>;

  // A writer's claimed bytes and flusher role (see the header). A claim that is
  // dropped without FlushClaimed puts its bytes back in front of the queue and gives
  // the role up, so nothing is lost and nobody waits for it.
  class TClaim {
  public:
    TClaim() = default;
    ~TClaim();
    TClaim(const TClaim&) = delete;
    TClaim& operator=(const TClaim&) = delete;
    bool Claimed() const { return FBuffer != nullptr; }

  private:
    friend class TvrxWSSendBuffer;
    TvrxWSSendBuffer* FBuffer = nullptr;
    std::string FBytes;
  };

  enum class TResult {
    Done,      // the bytes asked for are written
    Pending,   // bytes are left: nothing more could be written at once, or the wait ended
    Failed,    // the bytes asked for were discarded (Error says why)
    TimedOut,  // this flush moved nothing for the time-out; everything pending was discarded
  };
  struct TFlush {
    TResult Result = TResult::Done;
    std::string Error;
  };

  // Appends aBytes; returns the position after them (0 for no bytes: nothing to wait for).
  // Their last aReplaceableBytes form a replaceable tail (see the header); when aBytes
  // is all replaceable and such a tail is still waiting, aBytes takes its place.
  uint64_t Append(std::string aBytes, size_t aReplaceableBytes = 0);
  // The same for a caller that builds its blocks in a string of its own: aBytes comes
  // back empty, holding the memory of a small block already written when there is
  // one, so that a connection sending small messages allocates nothing per message.
  uint64_t AppendAndRecycle(std::string& aBytes, size_t aReplaceableBytes = 0);
  // AppendAndRecycle (no replaceable tail) for a writer that flushes next: when
  // nothing waits and nobody is flushing, aBytes moves into aClaim and the caller is
  // the flusher (see the header); it then calls FlushClaimed, outside its own locks.
  uint64_t AppendClaiming(std::string& aBytes, TClaim& aClaim);
  // FlushUntil(aPosition, aTimeOutMs, aWrite) for a writer that may hold a claim: the
  // claimed bytes are written first, straight from the claim.
  TFlush FlushClaimed(TClaim& aClaim, uint64_t aPosition, int32_t aTimeOutMs, const TWriteSome& aWrite);
  // Frees the memory kept for AppendAndRecycle (an idle connection).
  void ReleaseSpare();
  // Appends bytes that stay where they are (see the header); returns the position after them.
  uint64_t AppendBorrowed(std::string_view aBytes);
  // Position after the last appended byte.
  uint64_t AppendedPosition() const;
  // Bytes appended and not yet written or discarded; read without the lock.
  uint64_t PendingBytes() const { return FPending.load(std::memory_order_acquire); }
  // True when aBytes more may be appended under aLimitBytes (0: no limit): nothing is
  // pending, or pending bytes and aBytes together stay within the limit.
  bool HasRoom(uint64_t aBytes, uint64_t aLimitBytes) const;
  // The position up to which pending bytes must be settled before aBytes more fit.
  uint64_t RoomPosition(uint64_t aBytes, uint64_t aLimitBytes) const;

  // Writes (or waits for the flusher) until the bytes before aPosition are settled.
  // aTimeOutMs bounds how long a write may move nothing (0 or less: no limit);
  // aMaxWaitMs bounds the whole call (negative: no limit; when it passes: Pending).
  TFlush FlushUntil(uint64_t aPosition, int32_t aTimeOutMs, const TWriteSome& aWrite, int32_t aMaxWaitMs = -1);
  // Writes what the transport takes at once, unless another thread is flushing.
  TFlush FlushWithoutWaiting(const TWriteSome& aWrite);
  // Bytes are pending and no thread is writing them; read under the lock, so that a
  // thread that marks itself waiting before it asks and a writer that looks at that
  // mark after its append (or its flush) see each other.
  bool IsPendingUnflushed() const;
  // Bytes are pending, nobody is writing them and none has moved for aTimeOutMs (> 0).
  bool IsStalled(int32_t aTimeOutMs) const;
  // Milliseconds since a byte was last written while bytes wait (0 when none wait),
  // whether or not a flush is under way; with a minimum rate, how far the writes are
  // behind it (see the header).
  int64_t MsSinceProgress() const;
  // The minimum rate while bytes wait (see the header); may change at any time.
  void SetMinBytesPerSec(uint32_t aBytes) { FMinBytesPerSec.store(aBytes, std::memory_order_relaxed); }
  uint32_t MinBytesPerSec() const { return FMinBytesPerSec.load(std::memory_order_relaxed); }
  // What the progress clock counts (see the header); set once, before any write.
  void SetPeerCount(TPeerCount aCount) { FPeerCount = std::move(aCount); }

  // Drops every byte not yet written; their writers get Failed with aReason. A flush
  // in progress stops after its current write (the caller closes the transport, which
  // ends that write).
  void Discard(const std::string& aReason);

  // A counter that every change advances; with WaitForChange a thread waits for a
  // state kept elsewhere (an open message ending) without missing the change.
  uint64_t Generation() const { return FGeneration.load(std::memory_order_acquire); }
  void WaitForChange(uint64_t aGeneration, int32_t aTimeOutMs);
  void Notify();

private:
  struct TDiscarded {
    uint64_t From, To;
    std::string Reason;
  };

  TFlush Run(std::unique_lock<std::mutex>& aLock, uint64_t aPosition, int32_t aTimeOutMs, int64_t aDeadlineMs,
             bool aWait, const TWriteSome& aWrite);
  uint64_t AppendOwned(std::string& aBytes, size_t aReplaceableBytes, bool aRecycle);
  // A claim dropped unflushed: its bytes back in front of the queue, the role given up.
  void ReturnClaim(TClaim& aClaim) noexcept;
  // A written block's memory, when small, serves the next AppendAndRecycle.
  void KeepSpareLocked(std::string& aBlock);
  TFlush OutcomeOf(uint64_t aPosition) const;
  // FAppended or FSettled changed: PendingBytes follows.
  void PublishPendingLocked() { FPending.store(FAppended - FSettled, std::memory_order_release); }
  void DiscardLocked(const std::string& aReason);
  // The peer's count (see TPeerCount); never called with FLock held.
  int64_t PeerCount() const { return FPeerCount ? FPeerCount() : -1; }
  // A look at the clock at aNowMs with the peer's count aTaken (sampled before the
  // lock) and aWritten bytes written since the last look; starts it when the bytes
  // began to wait unseen. Returns how far it is behind aNowMs.
  int64_t LookLocked(int64_t aNowMs, int64_t aTaken, size_t aWritten) const;
  void ChangedLocked();

  // Waiting bytes: held here, or borrowed from a writer that waits for them.
  struct TBlock {
    std::string Owned;
    std::string_view Borrowed;
    bool IsBorrowed() const { return Borrowed.data() != nullptr; }
    std::string_view View() const { return IsBorrowed() ? Borrowed : std::string_view(Owned); }
    size_t Size() const { return View().size(); }
  };

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TBlock> FBlocks;       // waiting blocks; the flusher's current block is not here
  size_t FFrontOffset = 0;          // bytes of FBlocks.front() already written
  uint64_t FAppended = 0;           // position after the last appended byte
  uint64_t FSettled = 0;            // bytes before this position are written or discarded
  // Copies of FAppended - FSettled and of the change counter, written under FLock and
  // read without it: the read and write paths ask for them on every message.
  std::atomic<uint64_t> FPending{0};
  std::atomic<uint64_t> FGeneration{0};
  bool FFlushing = false;
  int FWaiters = 0;                 // writers waiting for the flusher
  // The bytes up to here were appended by a FlushWithoutWaiting that found a flusher
  // at work: that flusher writes them (without waiting) before it gives the role up.
  uint64_t FHandOverUntil = 0;
  int FChangeWaiters = 0;           // threads in WaitForChange
  bool FDiscardRequested = false;
  std::string FDiscardReason;
  // The progress clock while bytes wait; not started: they began to wait and the time
  // is read at the first look (LookLocked), as most bytes leave at once.
  mutable TIdProgressClock FClock;
  TPeerCount FPeerCount;
  std::atomic<uint32_t> FMinBytesPerSec{0};
  std::deque<TDiscarded> FDiscarded;  // the last discarded ranges, for their writers
  size_t FReplaceableBytes = 0;     // the replaceable tail: the last bytes of FBlocks.back()
  std::string FSpare;               // memory of a written block, for AppendAndRecycle
};

}  // namespace vrx
