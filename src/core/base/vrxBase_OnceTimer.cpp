#include "core/base/vrxBase_OnceTimer.h"

#include "core/base/vrxBase_Classes.h"

namespace vrx {

TvrxOnceTimer::TvrxOnceTimer() = default;

TvrxOnceTimer::~TvrxOnceTimer() { Stop(); }

void TvrxOnceTimer::Start(int32_t aDelayMs, std::function<void()> aAction, const char* aName) {
  Stop();
  std::lock_guard lock(FLock);
  FTimer = std::make_unique<TvrxTimer>();
  FTimer->SetDebugName(aName);
  FTimer->SetInterval(aDelayMs);
  TvrxTimer* timer = FTimer.get();
  FTimer->OnTimer = [this, timer, action = std::move(aAction)](TvrxTimer*) {
    {
      // A stop that took the timer first: it is not to fire.
      std::lock_guard lock(FLock);
      if (FTimer.get() != timer) return;
    }
    action();
    std::unique_ptr<TvrxTimer> self;
    {
      std::lock_guard lock(FLock);
      if (FTimer.get() == timer) self = std::move(FTimer);
    }
    vrxFreeThread(self);
  };
  FTimer->SetEnabled(true);
}

void TvrxOnceTimer::Stop() {
  std::unique_ptr<TvrxTimer> timer;
  {
    std::lock_guard lock(FLock);
    timer = std::move(FTimer);
  }
  vrxFreeThread(timer);
}

}  // namespace vrx
