/*
 * Connects two handler ends through two shared TPipe byte queues, one per direction, with each
 * end's incoming pipe being the other end's outgoing one. WriteToSource appends under the pipe's
 * lock and wakes waiters. ReadFromSource waits on its incoming pipe until there are bytes, the
 * writer has closed or this end has closed, then takes as much as fits. CloseSource marks the
 * outgoing pipe writer-closed and the incoming one reader-closed, so the peer's reads end with -1
 * and its writes throw. Due counts down the fail-at counters to inject errors.
 */
#include "platform/net/IOHandlerMemory.h"

#include <chrono>
#include <cstring>
#include <deque>

namespace vrx {

struct TIdIOHandlerMemory::TPipe {
  std::mutex Lock;
  std::condition_variable Changed;
  std::string Bytes;
  bool WriterClosed = false;  // no more bytes will come
  bool ReaderClosed = false;  // nobody reads: writes fail as on a reset socket
};

TIdIOHandlerMemory::TIdIOHandlerMemory(std::shared_ptr<TPipe> aIn, std::shared_ptr<TPipe> aOut,
                                       TIdSocketBinding aBinding)
    : FIn(std::move(aIn)), FOut(std::move(aOut)), FBinding(std::move(aBinding)) {}

TIdIOHandlerMemory::~TIdIOHandlerMemory() { CloseSource(); }

std::pair<std::shared_ptr<TIdIOHandlerMemory>, std::shared_ptr<TIdIOHandlerMemory>> TIdIOHandlerMemory::Pair(
    const TIdSocketBinding& aBinding) {
  auto aToB = std::make_shared<TPipe>();
  auto bToA = std::make_shared<TPipe>();
  TIdSocketBinding mirror{aBinding.IP, aBinding.Port, aBinding.PeerIP, aBinding.PeerPort, aBinding.IPVersion};
  return {std::make_shared<TIdIOHandlerMemory>(bToA, aToB, aBinding),
          std::make_shared<TIdIOHandlerMemory>(aToB, bToA, mirror)};
}

bool TIdIOHandlerMemory::GetBinding(TIdSocketBinding& aBinding) const {
  aBinding = FBinding;
  return true;
}

size_t TIdIOHandlerMemory::PendingForPeer() const {
  std::lock_guard lock(FOut->Lock);
  return FOut->Bytes.size();
}

// Atomically decrements a positive counter; returns true only for the call that moves it from 1 to
// 0. Starting at 3, successive calls give false, false, true, and after that 0 stays 0 and keeps
// giving false.
bool TIdIOHandlerMemory::Due(std::atomic<int>& aCounter) {
  int n = aCounter.load();
  while (n > 0 && !aCounter.compare_exchange_weak(n, n - 1)) {
  }
  return n == 1;
}

int64_t TIdIOHandlerMemory::ReadFromSource(char* aBuffer, size_t aSize, int32_t aTimeOut) {
  if (Due(FFailReadAt)) throw EIdSocketError("Socket Error # 104 Connection reset by peer.");
  std::unique_lock lock(FIn->Lock);
  // FClosed is part of the predicate so that this end's own CloseSource, which notifies this pipe,
  // also ends a wait.
  auto ready = [&] { return !FIn->Bytes.empty() || FIn->WriterClosed || FClosed.load(); };
  if (aTimeOut < 0)
    FIn->Changed.wait(lock, ready);
  else
    FIn->Changed.wait_for(lock, std::chrono::milliseconds(aTimeOut), ready);
  if (!FIn->Bytes.empty()) {
    const size_t n = std::min(aSize, FIn->Bytes.size());
    std::memcpy(aBuffer, FIn->Bytes.data(), n);
    FIn->Bytes.erase(0, n);
    return int64_t(n);
  }
  // -1 means the peer closed and nothing is left; 0 means the wait timed out or this end was
  // closed.
  return FIn->WriterClosed ? -1 : 0;
}

void TIdIOHandlerMemory::WriteToSource(std::string_view aBytes) {
  if (Due(FFailWriteAt)) throw EIdSocketError("Socket Error # 32 Broken pipe.");
  std::lock_guard lock(FOut->Lock);
  if (FOut->ReaderClosed) throw EIdSocketError("Socket Error # 32 Broken pipe.");
  FOut->Bytes.append(aBytes);
  FOut->Changed.notify_all();
}

void TIdIOHandlerMemory::CloseSource() {
  // The exchange makes a second close, such as the destructor's, a no-op.
  if (FClosed.exchange(true)) return;
  {
    std::lock_guard lock(FOut->Lock);
    FOut->WriterClosed = true;
    FOut->Changed.notify_all();
  }
  std::lock_guard lock(FIn->Lock);
  FIn->ReaderClosed = true;
  FIn->Changed.notify_all();
}

}  // namespace vrx
