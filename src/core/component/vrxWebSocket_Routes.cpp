#include "core/component/vrxWebSocket_Routes.h"

#include "platform/rtl/Threads.h"

namespace vrx {

void TvrxWSRouteTable_Base::WakeWaiters() const {
  std::lock_guard lock(FUnusedLock);
  FUnused.notify_all();
}

int32_t TvrxWSRouteTable_Base::TUse::OwnUses(const TvrxWSRouteBase& aRoute) {
  return TComponentHold::Count(aRoute.Object, &aRoute);
}

// Waiting on the main thread keeps its queue running: a delivering thread may be
// waiting in Synchronize for the main thread while this one waits for it.
void TvrxWSRouteTable_Base::WaitUnused(const TRetired& aRoutes) const {
  for (const std::shared_ptr<TvrxWSRouteBase>& route : aRoutes) {
    const int32_t own = TUse::OwnUses(*route);
    if (route->Uses.load() <= own) continue;
    FUnusedWaiters.fetch_add(1);
    {
      std::unique_lock lock(FUnusedLock);
      TThread::WaitRunningQueue(lock, FUnused, [&] { return route->Uses.load() <= own; }, 1, 50);
    }
    FUnusedWaiters.fetch_sub(1);
  }
}

}  // namespace vrx
