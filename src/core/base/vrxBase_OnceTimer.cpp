#include "core/base/vrxBase_OnceTimer.h"

#include "core/base/vrxBase_Classes.h"

namespace vrx {

TvrxOnceTimer::TvrxOnceTimer() = default;

TvrxOnceTimer::~TvrxOnceTimer() {
  std::unique_ptr<TvrxTimer> timer;
  std::vector<std::unique_ptr<TvrxTimer>> retired;
  {
    std::lock_guard lock(FLock);
    timer = std::move(FTimer);
    retired = std::move(FRetired);
  }
  vrxFreeThread(timer);
  for (std::unique_ptr<TvrxTimer>& item : retired) vrxFreeThread(item);
}

void TvrxOnceTimer::Start(int32_t aDelayMs, std::function<void()> aAction, const char* aName) {
  Stop();
  std::lock_guard lock(FLock);
  // Still here when this is its own tick (which cannot wait for itself).
  if (FTimer) FRetired.push_back(std::move(FTimer));
  FTimer = std::make_unique<TvrxTimer>();
  FTimer->SetDebugName(aName);
  FTimer->SetInterval(aDelayMs);
  TvrxTimer* timer = FTimer.get();
  FTimer->OnTimer = [this, timer, action = std::move(aAction)](TvrxTimer*) {
    {
      // A stop that took the timer first: it is not to fire.
      std::lock_guard lock(FLock);
      if (FTimer.get() != timer || !timer->Enabled()) return;
    }
    action();
    // Fired: its thread ends after this tick and waits in its slot to be joined.
    timer->SetEnabled(false);
  };
  FTimer->SetEnabled(true);
}

void TvrxOnceTimer::Stop() {
  std::vector<std::unique_ptr<TvrxTimer>> done;
  {
    std::lock_guard lock(FLock);
    if (FTimer) {
      if (detail::IsInsideThread(*FTimer))
        FTimer->SetEnabled(false);
      else
        done.push_back(std::move(FTimer));
    }
    for (auto it = FRetired.begin(); it != FRetired.end();) {
      if (detail::IsInsideThread(**it)) {
        ++it;
        continue;
      }
      done.push_back(std::move(*it));
      it = FRetired.erase(it);
    }
  }
  for (std::unique_ptr<TvrxTimer>& item : done) vrxFreeThread(item);
}

}  // namespace vrx
