#include "core/websocket/vrxWebSocket_SendBuffer.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace vrx {

namespace {

// Small frames share a block, so that a burst of them leaves in one write.
constexpr size_t kCoalesceBytes = 64 * 1024;
// One write call takes at most this much, so waiting writers see progress often.
constexpr size_t kMaxWriteBytes = 1024 * 1024;
// A written block's memory up to this size is kept for the next AppendAndRecycle.
// Small: recycled memory alternates between two blocks (the writer builds the next one
// while this one waits), where the allocator hands a freed block of a few KiB straight
// back, warm in the cache; for small blocks the allocation is what costs.
constexpr size_t kSpareBytes = 1024;
// Discarded ranges remembered for writers that have not looked yet.
constexpr size_t kMaxDiscardedRanges = 16;

constexpr const char* kSendBufferWriteTimedOut = "Write timed out";

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds left until aDeadlineMs, never negative.
int32_t MsUntil(int64_t aDeadlineMs, int64_t aNowMs) {
  return int32_t(std::clamp<int64_t>(aDeadlineMs - aNowMs, 0, INT32_MAX));
}

}  // namespace

uint64_t TvrxWSSendBuffer::Append(std::string aBytes, size_t aReplaceableBytes) {
  return AppendOwned(aBytes, aReplaceableBytes, false);
}

uint64_t TvrxWSSendBuffer::AppendAndRecycle(std::string& aBytes, size_t aReplaceableBytes) {
  return AppendOwned(aBytes, aReplaceableBytes, true);
}

uint64_t TvrxWSSendBuffer::AppendOwned(std::string& aBytes, size_t aReplaceableBytes, bool aRecycle) {
  if (aBytes.empty()) return 0;
  std::lock_guard lock(FLock);
  const size_t n = aBytes.size();
  // The tail is still whole in the last waiting block: nothing came after it (an
  // append resets it), and a block put back after a partial write starts past it.
  if (aReplaceableBytes == n && FReplaceableBytes > 0 && !FBlocks.empty() && !FBlocks.back().IsBorrowed() &&
      FBlocks.back().Size() >= FReplaceableBytes &&
      (FBlocks.size() > 1 || FFrontOffset <= FBlocks.back().Size() - FReplaceableBytes)) {
    std::string& back = FBlocks.back().Owned;
    back.resize(back.size() - FReplaceableBytes);
    back += aBytes;
    aBytes.clear();
    FAppended = FAppended - FReplaceableBytes + n;
    FReplaceableBytes = n;
    PublishPendingLocked();
    ChangedLocked();
    return FAppended;
  }
  // The stall clock starts when the first byte begins to wait; the time is read only
  // if somebody asks before the bytes are written (mostly they leave at once).
  if (FSettled == FAppended) FClock.Stop();
  if (!FBlocks.empty() && !FBlocks.back().IsBorrowed() && FBlocks.back().Size() + n <= kCoalesceBytes) {
    FBlocks.back().Owned += aBytes;
    aBytes.clear();
  } else {
    FBlocks.push_back({std::move(aBytes), {}});
    aBytes.clear();
    if (aRecycle) aBytes.swap(FSpare);
  }
  FAppended += n;
  FReplaceableBytes = std::min(aReplaceableBytes, n);
  PublishPendingLocked();
  ChangedLocked();
  return FAppended;
}

TvrxWSSendBuffer::TClaim::~TClaim() {
  if (FBuffer) FBuffer->ReturnClaim(*this);
}

uint64_t TvrxWSSendBuffer::AppendClaiming(std::string& aBytes, TClaim& aClaim) {
  if (aBytes.empty()) return 0;
  {
    std::lock_guard lock(FLock);
    if (!aClaim.Claimed() && !FFlushing && FSettled == FAppended) {
      FFlushing = true;
      aClaim.FBuffer = this;
      aClaim.FBytes = std::move(aBytes);
      // The spare's memory, if any, moves over without a copy; FSpare is left empty.
      aBytes = std::move(FSpare);
      aBytes.clear();
      FSpare.clear();
      FClock.Stop();
      FReplaceableBytes = 0;
      FAppended += aClaim.FBytes.size();
      PublishPendingLocked();
      ChangedLocked();
      return FAppended;
    }
  }
  return AppendOwned(aBytes, 0, true);
}

TvrxWSSendBuffer::TFlush TvrxWSSendBuffer::FlushClaimed(TClaim& aClaim, uint64_t aPosition, int32_t aTimeOutMs,
                                                        const TWriteSome& aWrite) {
  if (!aClaim.Claimed()) return FlushUntil(aPosition, aTimeOutMs, aWrite);
  aClaim.FBuffer = nullptr;
  std::string bytes = std::move(aClaim.FBytes);
  // The claimed bytes are the first waiting ones and this thread the flusher: they go
  // without the lock, as Run writes a block.
  size_t n = 0;
  std::string error;
  try {
    n = aWrite(bytes, 0);
  } catch (const std::exception& e) {
    error = *e.what() ? e.what() : "Write failed";
  } catch (...) {
    error = "Write failed";
  }
  // Bytes are left waiting: the clock starts from the peer's count now.
  const int64_t taken = error.empty() && n > 0 && n < bytes.size() ? PeerCount() : -1;
  std::unique_lock lock(FLock);
  FSettled += n;
  PublishPendingLocked();
  // Mostly the claim left whole and nothing else waits: the role ends here. (No range
  // discarded while this thread was the flusher can hold the claim's bytes; an earlier
  // one is still looked up.)
  if (error.empty() && n == bytes.size() && FSettled == FAppended && !FDiscardRequested) [[likely]] {
    KeepSpareLocked(bytes);
    FFlushing = false;
    ChangedLocked();
    return FDiscarded.empty() ? TFlush{} : OutcomeOf(aPosition);
  }
  TFlush result;
  if (!error.empty()) {
    DiscardLocked(error);
    result = OutcomeOf(aPosition);
  } else {
    if (n < bytes.size() && !FDiscardRequested) {
      // The rest waits first; the stall clock runs from this write when it moved bytes.
      if (n > 0) LookLocked(NowMs(), taken, n);
      FBlocks.push_front({std::move(bytes), {}});
      FFrontOffset = n;
    } else if (n == bytes.size()) {
      KeepSpareLocked(bytes);
    }
    // Bytes appended meanwhile (or the rest of ours): on as any flusher goes on.
    if (FSettled < FAppended || FDiscardRequested)
      result = Run(lock, aPosition, aTimeOutMs, -1, true, aWrite);
    else
      result = OutcomeOf(aPosition);
  }
  FFlushing = false;
  ChangedLocked();
  return result;
}

void TvrxWSSendBuffer::ReturnClaim(TClaim& aClaim) noexcept {
  std::lock_guard lock(FLock);
  aClaim.FBuffer = nullptr;
  try {
    if (!FDiscardRequested) {
      FBlocks.push_front({std::move(aClaim.FBytes), {}});
      FFrontOffset = 0;
    }
  } catch (...) {
    FDiscardRequested = true;
    FDiscardReason = "Write failed";
  }
  if (FDiscardRequested) DiscardLocked(FDiscardReason);
  FFlushing = false;
  ChangedLocked();
}

void TvrxWSSendBuffer::KeepSpareLocked(std::string& aBlock) {
  if (aBlock.capacity() <= kSpareBytes && aBlock.capacity() > FSpare.capacity()) {
    FSpare = std::move(aBlock);
    FSpare.clear();
  }
}

void TvrxWSSendBuffer::ReleaseSpare() {
  std::string spare;
  std::lock_guard lock(FLock);
  spare.swap(FSpare);
}

uint64_t TvrxWSSendBuffer::AppendBorrowed(std::string_view aBytes) {
  if (aBytes.empty()) return 0;
  std::lock_guard lock(FLock);
  if (FSettled == FAppended) FClock.Stop();
  FBlocks.push_back({std::string(), aBytes});
  FAppended += aBytes.size();
  FReplaceableBytes = 0;
  PublishPendingLocked();
  ChangedLocked();
  return FAppended;
}

uint64_t TvrxWSSendBuffer::AppendedPosition() const {
  std::lock_guard lock(FLock);
  return FAppended;
}

bool TvrxWSSendBuffer::HasRoom(uint64_t aBytes, uint64_t aLimitBytes) const {
  const uint64_t pending = PendingBytes();
  return aLimitBytes == 0 || pending == 0 || (aBytes <= aLimitBytes && pending <= aLimitBytes - aBytes);
}

uint64_t TvrxWSSendBuffer::RoomPosition(uint64_t aBytes, uint64_t aLimitBytes) const {
  std::lock_guard lock(FLock);
  if (aLimitBytes == 0) return 0;
  if (aBytes >= aLimitBytes) return FAppended;
  const uint64_t keep = aLimitBytes - aBytes;
  return FAppended > keep ? FAppended - keep : 0;
}

TvrxWSSendBuffer::TFlush TvrxWSSendBuffer::FlushUntil(uint64_t aPosition, int32_t aTimeOutMs,
                                                      const TWriteSome& aWrite, int32_t aMaxWaitMs) {
  std::unique_lock lock(FLock);
  const int64_t deadline = aMaxWaitMs < 0 ? -1 : NowMs() + aMaxWaitMs;
  while (FSettled < aPosition && FFlushing) {
    ++FWaiters;
    if (deadline < 0)
      FChanged.wait(lock);
    else
      FChanged.wait_for(lock, std::chrono::milliseconds(MsUntil(deadline, NowMs())));
    --FWaiters;
    if (deadline >= 0 && NowMs() >= deadline && FSettled < aPosition && FFlushing) return {TResult::Pending, {}};
  }
  if (FSettled >= aPosition) return OutcomeOf(aPosition);
  FFlushing = true;
  TFlush result = Run(lock, aPosition, aTimeOutMs, deadline, true, aWrite);
  FFlushing = false;
  ChangedLocked();
  return result;
}

TvrxWSSendBuffer::TFlush TvrxWSSendBuffer::FlushWithoutWaiting(const TWriteSome& aWrite) {
  // The reading thread asks after every message; mostly nothing waits.
  if (PendingBytes() == 0) return {TResult::Done, {}};
  std::unique_lock lock(FLock);
  if (FSettled >= FAppended) return {TResult::Done, {}};
  if (FFlushing) {
    // The flusher writes these bytes before it gives the role up: the connection's
    // own thread (a pong, a close answer) does not wait for them, and may next look
    // only when the peer sends again, which a peer waiting for its pong never does.
    FHandOverUntil = FAppended;
    return {TResult::Pending, {}};
  }
  FFlushing = true;
  TFlush result = Run(lock, FAppended, 0, -1, false, aWrite);
  FFlushing = false;
  ChangedLocked();
  return result;
}

// The flusher's loop. Called and returns with aLock held and FFlushing set; the lock
// is released around every write. aWait false: only what the transport takes at once.
// Every write first offers what the transport takes at once, so the clock is read only
// when a write has to wait or bytes are left waiting.
TvrxWSSendBuffer::TFlush TvrxWSSendBuffer::Run(std::unique_lock<std::mutex>& aLock, uint64_t aPosition,
                                               int32_t aTimeOutMs, int64_t aDeadlineMs, bool aWait,
                                               const TWriteSome& aWrite) {
  bool handingOver = false;
  while (FSettled < FAppended) {
    if (FDiscardRequested) break;
    // Our bytes are out: the caller returns. What came after them is for its own
    // writer, who waits for it and takes over, or for the connection's own thread,
    // which writes it as it reads; a steady stream of other writers' bytes never
    // keeps this caller. Only the bytes the connection's own thread could not write
    // while we held the role go first, as far as the transport takes them at once.
    if (aWait && FSettled >= aPosition) {
      if (FSettled >= FHandOverUntil) break;
      aWait = false;
      handingOver = true;
    }
    if (handingOver && FSettled >= FHandOverUntil) break;
    TBlock block = std::move(FBlocks.front());
    const std::string_view bytes = block.View();
    size_t offset = FFrontOffset;
    FBlocks.pop_front();
    FFrontOffset = 0;
    // The tail lay in this block: it goes to the transport now.
    if (FBlocks.empty()) FReplaceableBytes = 0;
    aLock.unlock();
    std::string error;
    bool timedOut = false;
    bool locked = false;  // the lock is held again after the block's last write
    try {
      while (offset < bytes.size()) {
        const std::string_view chunk = bytes.substr(offset, kMaxWriteBytes);
        size_t n = aWrite(chunk, 0);
        if (n == 0 && aWait) {
          const int64_t taken = PeerCount();
          aLock.lock();
          const int64_t now = NowMs();
          const int64_t behind = LookLocked(now, taken, 0);
          aLock.unlock();
          int32_t wait = aTimeOutMs > 0 ? MsUntil(now + aTimeOutMs - behind, now) : -1;
          // The peer's count moves while the transport reports no room: looked at often.
          if (wait != 0 && taken >= 0) {
            const int32_t sample = TIdProgressClock::SampleMs(aTimeOutMs);
            wait = wait < 0 ? sample : std::min(wait, sample);
          }
          if (aDeadlineMs >= 0) wait = wait < 0 ? MsUntil(aDeadlineMs, now) : std::min(wait, MsUntil(aDeadlineMs, now));
          if (wait != 0) n = aWrite(chunk, wait);
        }
        if (n == 0) {
          if (!aWait) break;
          const int64_t taken = PeerCount();
          aLock.lock();
          const int64_t now = NowMs();
          const int64_t behind = LookLocked(now, taken, 0);
          aLock.unlock();
          if (aTimeOutMs > 0 && behind >= aTimeOutMs) {
            timedOut = true;
            break;
          }
          if (aDeadlineMs >= 0 && now >= aDeadlineMs) break;
          continue;
        }
        offset += n;
        // The peer's count, when bytes are left waiting after these (read without the lock).
        const int64_t taken = PendingBytes() > n ? PeerCount() : -1;
        aLock.lock();
        FSettled += n;
        PublishPendingLocked();
        // The stall clock matters only while bytes wait.
        if (FSettled < FAppended) {
          const int64_t behind = LookLocked(NowMs(), taken, n);
          // Below the minimum rate: a peer that takes a few bytes at every wait ends
          // here, not only at a wait that moves nothing.
          if (aWait && aTimeOutMs > 0 && behind >= aTimeOutMs) {
            timedOut = true;
            locked = true;
            break;
          }
        }
        ChangedLocked();
        const bool discard = FDiscardRequested;
        if (offset == bytes.size() || discard) {
          locked = true;
          break;
        }
        aLock.unlock();
      }
    } catch (const std::exception& e) {
      error = *e.what() ? e.what() : "Write failed";
    } catch (...) {
      error = "Write failed";
    }
    if (!locked) aLock.lock();
    if (timedOut) {
      DiscardLocked(kSendBufferWriteTimedOut);
      return {TResult::TimedOut, kSendBufferWriteTimedOut};
    }
    if (!error.empty()) {
      DiscardLocked(error);
      return OutcomeOf(aPosition);
    }
    if (FDiscardRequested) break;
    if (offset < bytes.size()) {
      // Nothing more goes at once, or the caller's wait is over: the rest stays first.
      FBlocks.push_front(std::move(block));
      FFrontOffset = offset;
      if (FSettled >= aPosition) return OutcomeOf(aPosition);
      return {TResult::Pending, {}};
    }
    if (!block.IsBorrowed()) KeepSpareLocked(block.Owned);
  }
  if (FDiscardRequested) DiscardLocked(FDiscardReason);
  if (FSettled < aPosition) return {TResult::Pending, {}};
  return OutcomeOf(aPosition);
}

TvrxWSSendBuffer::TFlush TvrxWSSendBuffer::OutcomeOf(uint64_t aPosition) const {
  for (const auto& range : FDiscarded)
    if (range.From < aPosition && aPosition <= range.To) return {TResult::Failed, range.Reason};
  return {TResult::Done, {}};
}

bool TvrxWSSendBuffer::IsPendingUnflushed() const {
  std::lock_guard lock(FLock);
  return FSettled < FAppended && !FFlushing;
}

bool TvrxWSSendBuffer::IsStalled(int32_t aTimeOutMs) const {
  if (aTimeOutMs <= 0 || PendingBytes() == 0) return false;
  const int64_t taken = PeerCount();
  std::lock_guard lock(FLock);
  return !FFlushing && FSettled < FAppended && LookLocked(NowMs(), taken, 0) >= aTimeOutMs;
}

int64_t TvrxWSSendBuffer::MsSinceProgress() const {
  if (PendingBytes() == 0) return 0;
  const int64_t taken = PeerCount();
  std::lock_guard lock(FLock);
  return FSettled < FAppended ? LookLocked(NowMs(), taken, 0) : 0;
}

int64_t TvrxWSSendBuffer::LookLocked(int64_t aNowMs, int64_t aTaken, size_t aWritten) const {
  FClock.MinBytesPerSec = MinBytesPerSec();
  // Bytes that began to wait unseen: their wait counts from this first look.
  if (!FClock.Started()) {
    FClock.Start(aNowMs, aTaken);
    return 0;
  }
  FClock.Note(aNowMs, aWritten, aTaken);
  return FClock.MsBehind(aNowMs);
}

void TvrxWSSendBuffer::Discard(const std::string& aReason) {
  std::lock_guard lock(FLock);
  if (FFlushing) {
    FDiscardRequested = true;
    FDiscardReason = aReason;
    ChangedLocked();
  } else {
    DiscardLocked(aReason);
  }
}

void TvrxWSSendBuffer::DiscardLocked(const std::string& aReason) {
  if (FSettled < FAppended) {
    FDiscarded.push_back({FSettled, FAppended, aReason});
    if (FDiscarded.size() > kMaxDiscardedRanges) FDiscarded.pop_front();
  }
  FSettled = FAppended;
  PublishPendingLocked();
  FBlocks.clear();
  FFrontOffset = 0;
  FReplaceableBytes = 0;
  FDiscardRequested = false;
  FDiscardReason.clear();
  ChangedLocked();
}

void TvrxWSSendBuffer::WaitForChange(uint64_t aGeneration, int32_t aTimeOutMs) {
  std::unique_lock lock(FLock);
  ++FChangeWaiters;
  FChanged.wait_for(lock, std::chrono::milliseconds(std::max(aTimeOutMs, 0)),
                    [&] { return FGeneration.load(std::memory_order_relaxed) != aGeneration; });
  --FChangeWaiters;
}

void TvrxWSSendBuffer::Notify() {
  std::lock_guard lock(FLock);
  ChangedLocked();
}

void TvrxWSSendBuffer::ChangedLocked() {
  // Only changed under FLock: a plain increment, published for lock-free readers.
  FGeneration.store(FGeneration.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  // Waiters count themselves under FLock before they sleep: none, nobody to wake.
  if (FWaiters > 0 || FChangeWaiters > 0) FChanged.notify_all();
}

}  // namespace vrx
