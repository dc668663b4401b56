// Routes to registered objects that other threads deliver into, for a registry whose
// objects may be unregistered or destroyed by their own thread while connections are
// busy (a component's API and sub-protocols, a broker's inner protocols).
//
// A delivering thread reaches an object only inside a use of its route: it counts
// itself in on the route before it reads the object. Unregistering clears the route's
// target and then waits until no other thread is inside a use of it. A handler may
// unregister or destroy its own object: the uses of its own thread are not waited for,
// nor those of a delivering thread that waits in Synchronize for the handler (in
// neSynchronous the main thread's handler runs while that thread is inside its use);
// the object's memory stays until the outermost of those uses ends (each use is a
// TComponentHold, see Classes.h). The main thread keeps running its queue while it
// waits, for the other deliveries that wait for it in the synchronised modes. No lock
// is held while an object runs or while waiting.
//
// The table publishes its routes as an immutable snapshot (TRoutes), replaced as a
// whole on every change, so a walk in progress keeps the routes it started with.
// TRoutes::Kinds() says, as bits, what the snapshot holds; Holds() reads it without the
// lock, so a registry with nothing registered delivers without touching the lock or
// the snapshot's reference count. A delivery that finds nothing reaches no object, so
// unregistering has nothing to wait for on its account.
#pragma once

#include "platform/rtl/Classes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vrx {

// A registered object as the delivering threads reach it. Uses counts the threads
// inside a use; the target is cleared when the object is unregistered, after which
// only the uses already counted can still hold it.
struct TvrxWSRouteBase {
  explicit TvrxWSRouteBase(const TComponent* aObject) : Object(aObject) {}
  const TComponent* const Object;  // compared only, never used once cleared
  std::atomic<int32_t> Uses{0};
};

template <class T>
struct TvrxWSRoute : TvrxWSRouteBase {
  explicit TvrxWSRoute(T* aObject) : TvrxWSRouteBase(aObject), Target(aObject) {}
  std::atomic<T*> Target;
};

template <class T>
using TvrxWSRoutePtr = std::shared_ptr<TvrxWSRoute<T>>;

// What every route table has, whatever its snapshot holds: the retired routes and the
// wait for their uses.
class TvrxWSRouteTable_Base {
public:
  using TRetired = std::vector<std::shared_ptr<TvrxWSRouteBase>>;

  // One thread inside a use of a route: counted in before the target is read.
  // Inline, as it runs twice per delivery. Counting in before reading the target: an
  // unregistering thread clears the target before it reads the count, so either this
  // use sees no target or it is waited for (both sides sequentially consistent).
  class TUse {
  public:
    TUse(const TvrxWSRouteTable_Base& aTable, TvrxWSRouteBase& aRoute)
        : FTable(aTable), FRoute(aRoute), FPrevious(tInnermost), FHold(aRoute.Object, &aRoute) {
      FRoute.Uses.fetch_add(1);
      tInnermost = this;
    }
    ~TUse() {
      tInnermost = FPrevious;
      FRoute.Uses.fetch_sub(1);
      if (FTable.FUnusedWaiters.load() != 0) FTable.WakeWaiters();
    }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    // The uses of aRoute that an unregistering thread does not wait for: its own and
    // those of a thread that waits for it in Synchronize (TComponentHold::Count).
    static int32_t OwnUses(const TvrxWSRouteBase& aRoute);
    // Whether this thread is inside a use of any route.
    static bool Any() { return tInnermost != nullptr; }

  private:
    // Constant-initialised, so other files reach it without a TLS wrapper call.
    static inline thread_local TUse* tInnermost = nullptr;
    const TvrxWSRouteTable_Base& FTable;
    TvrxWSRouteBase& FRoute;
    TUse* FPrevious;
    // A handler may destroy the object it was reached through: the object's memory
    // lasts until this use ends, so the object's code after the handler (the rest of
    // a record loop, the free step of a disconnect) runs on live members.
    TComponentHold FHold;
  };

  TvrxWSRouteTable_Base() = default;
  TvrxWSRouteTable_Base(const TvrxWSRouteTable_Base&) = delete;
  TvrxWSRouteTable_Base& operator=(const TvrxWSRouteTable_Base&) = delete;

  // Waits until no other thread is inside a use of these routes. Never call it with
  // the table's lock held.
  void WaitUnused(const TRetired& aRoutes) const;

  // Runs aVisit on the target of each route in [aFirst, aLast) inside a use of the
  // route, skipping cleared ones, until aVisit returns true. True when one did.
  template <class It, class Fn>
  bool Visit(It aFirst, It aLast, Fn&& aVisit) const {
    for (; aFirst != aLast; ++aFirst) {
      TUse use(*this, **aFirst);
      auto* target = (*aFirst)->Target.load();
      if (target && aVisit(*target)) return true;
    }
    return false;
  }

protected:
  // Guards the snapshot and the retired routes; never held while an object runs or
  // while waiting for uses.
  mutable std::mutex FLock;
  TRetired FRetired;

private:
  void WakeWaiters() const;

  // Threads waiting in WaitUnused: only then does the end of a use wake them.
  mutable std::atomic<int32_t> FUnusedWaiters{0};
  mutable std::mutex FUnusedLock;
  mutable std::condition_variable FUnused;
};

template <class TRoutes>
class TvrxWSRouteTable : public TvrxWSRouteTable_Base {
public:
  using TRoutesPtr = std::shared_ptr<const TRoutes>;

  TvrxWSRouteTable() : FRoutes(std::make_shared<const TRoutes>()), FStamp(NewStamp()) {}

  // The current snapshot.
  TRoutesPtr Current() const {
    std::lock_guard lock(FLock);
    return FRoutes;
  }
  // The current snapshot for a delivery, valid until the delivery ends. A delivering
  // thread keeps the snapshot it took last and uses it again, with neither the lock
  // nor a reference count, while the table has published nothing since: a stream of
  // messages into one component takes the lock once, not once per message. Stamps
  // are unique across all tables, so a kept snapshot never passes for another
  // table's. While this thread is inside a use (a delivery within a delivery), the
  // kept snapshot may be the one the outer delivery walks, so it is not replaced: the
  // snapshot is then taken into aHeld. A kept snapshot that is out of date only holds
  // routes in memory; it reaches no object, as every use goes through a route's count
  // and target.
  const TRoutes& ForDelivery(TRoutesPtr& aHeld) const {
    TKept& kept = tKept;
    if (kept.Stamp == FStamp.load(std::memory_order_acquire)) return *kept.Routes;
    std::lock_guard lock(FLock);
    if (TUse::Any()) {
      aHeld = FRoutes;
      return *aHeld;
    }
    kept.Routes = FRoutes;
    kept.Stamp = FStamp.load(std::memory_order_relaxed);
    return *kept.Routes;
  }
  // Whether the current snapshot holds any of these kinds; no lock taken.
  bool Holds(unsigned aKinds) const { return (FKinds.load() & aKinds) != 0; }

  // The table's lock held, for one change: read the current snapshot, publish the
  // next, retire the routes it drops and collect those still in use.
  class TLocked {
  public:
    explicit TLocked(TvrxWSRouteTable& aTable) : FTable(aTable), FGuard(aTable.FLock) {}
    const TRoutes& Routes() const { return *FTable.FRoutes; }
    void Publish(TRoutesPtr aNext) {
      FTable.FRoutes = std::move(aNext);
      FTable.FKinds.store(FTable.FRoutes->Kinds());
      FTable.FStamp.store(NewStamp(), std::memory_order_release);
    }
    // Publishes a snapshot whose aList holds a route to aObject, unless the current
    // one has it already; true when the route was added.
    template <class T>
    bool Add(std::vector<TvrxWSRoutePtr<T>> TRoutes::*aList, T* aObject) {
      const auto& current = Routes().*aList;
      if (std::any_of(current.begin(), current.end(), [&](const auto& r) { return r->Object == aObject; }))
        return false;
      auto next = std::make_shared<TRoutes>(Routes());
      ((*next).*aList).push_back(std::make_shared<TvrxWSRoute<T>>(aObject));
      Publish(std::move(next));
      return true;
    }
    // Clears the target of aRoute and keeps it among the retired routes until no use
    // of it is left.
    template <class T>
    void Retire(const TvrxWSRoutePtr<T>& aRoute) {
      aRoute->Target.store(nullptr);
      // A use that starts from here on finds no target and ends at once, so a route
      // whose count is zero now is done with.
      std::erase_if(FTable.FRetired, [](const auto& r) { return r->Uses.load() == 0; });
      FTable.FRetired.push_back(aRoute);
    }
    // Retires the routes of aObject in aRoutes (a list of the next snapshot) and
    // takes them out of it.
    template <class T>
    void RetireFrom(std::vector<TvrxWSRoutePtr<T>>& aRoutes, const TComponent* aObject) {
      for (size_t i = aRoutes.size(); i-- > 0;) {
        if (aRoutes[i]->Object != aObject) continue;
        Retire(aRoutes[i]);
        aRoutes.erase(aRoutes.begin() + long(i));
      }
    }
    // The retired routes of aObject that may still be in use.
    TRetired InUse(const TComponent* aObject) const {
      TRetired routes;
      for (const auto& r : FTable.FRetired)
        if (r->Object == aObject) routes.push_back(r);
      return routes;
    }

  private:
    TvrxWSRouteTable& FTable;
    std::lock_guard<std::mutex> FGuard;
  };

private:
  // A delivering thread's last snapshot and the stamp it was published with (0: none).
  struct TKept {
    uint64_t Stamp = 0;
    TRoutesPtr Routes;
  };
  static inline thread_local TKept tKept;

  static uint64_t NewStamp() {
    static std::atomic<uint64_t> stamps{0};
    return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  TRoutesPtr FRoutes;
  std::atomic<unsigned> FKinds{0};
  std::atomic<uint64_t> FStamp;
};

}  // namespace vrx
