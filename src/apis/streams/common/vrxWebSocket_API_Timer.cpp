#include "apis/streams/common/vrxWebSocket_API_Timer.h"

#include <utility>

namespace vrx {

std::unique_ptr<TvrxTimer> TvrxAPITimer::Make(const char* aName, int32_t aIntervalMs, TvrxTimer::TOnTimer aOnTimer,
                                              TvrxTimer::TOnException aOnException) {
  auto timer = std::make_unique<TvrxTimer>();
  timer->SetDebugName(aName);
  timer->SetInterval(aIntervalMs);
  timer->OnTimer = std::move(aOnTimer);
  if (aOnException) timer->OnException = std::move(aOnException);
  return timer;
}

TvrxAPITimer::~TvrxAPITimer() {
  // A timer stopped from its own tick and kept here is joined now, unless this owner
  // goes inside that tick: the process-wide joiner ends it then.
  std::unique_ptr<TvrxTimer> timer;
  {
    std::lock_guard lock(FLock);
    timer = std::move(FTimer);
  }
  vrxFreeThread(timer);
}

void TvrxAPITimer::Start(const char* aName, int32_t aIntervalMs, TvrxTimer::TOnTimer aOnTimer,
                         TvrxTimer::TOnException aOnException) {
  std::unique_ptr<TvrxTimer> old;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    if (FTimer) {
      if (FTimer->Enabled()) return;
      // Stopped from its own tick: from that tick it goes on on its thread; from
      // elsewhere it is joined and a new one starts.
      if (FTimer->IsInsideOwnHandler()) {
        FTimer->SetInterval(aIntervalMs);
        FTimer->SetEnabled(true);
        return;
      }
      old = std::move(FTimer);
    }
  }
  vrxFreeThread(old);
  auto timer = Make(aName, aIntervalMs, std::move(aOnTimer), std::move(aOnException));
  {
    std::lock_guard lock(FLock);
    if (FClosed || FTimer) return;  // closed, or another start came first
    FTimer = std::move(timer);
    FTimer->SetEnabled(true);
  }
}

void TvrxAPITimer::Restart(const char* aName, int32_t aIntervalMs, TvrxTimer::TOnTimer aOnTimer,
                           TvrxTimer::TOnException aOnException) {
  std::unique_ptr<TvrxTimer> old;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    if (FTimer && FTimer->IsInsideOwnHandler()) {
      // It cannot wait for itself: it goes on (again, if the tick had stopped it).
      FTimer->SetInterval(aIntervalMs);
      FTimer->SetEnabled(true);
      return;
    }
    old = std::move(FTimer);
  }
  vrxFreeThread(old);
  auto timer = Make(aName, aIntervalMs, std::move(aOnTimer), std::move(aOnException));
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;  // the new timer goes with this scope, never enabled
    // Another thread may have started one meanwhile: the last one stays.
    old = std::move(FTimer);
    FTimer = std::move(timer);
    FTimer->SetEnabled(true);
  }
  vrxFreeThread(old);
}

void TvrxAPITimer::Stop() { vrxStopThread(FTimer, FLock); }

void TvrxAPITimer::Close() {
  std::lock_guard lock(FLock);
  FClosed = true;
}

bool TvrxAPITimer::Running() const {
  std::lock_guard lock(FLock);
  return FTimer && FTimer->Enabled();
}

}  // namespace vrx
