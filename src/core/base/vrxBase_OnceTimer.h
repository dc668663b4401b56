// A timer that fires once, for a delayed step of a component (a reconnect after a
// wait, an identify after a pause).
//
// The timer stays in its slot after its tick has run, so that a stop (the owner's
// destruction among them) waits for a tick under way instead of freeing what the tick
// uses; after firing, the tick only tells its thread to end. The owner joins it: the
// next Start or Stop from another thread, or the destruction (which, inside the tick,
// hands it to the process-wide joiner instead).
//
// Threading: Start and Stop from any thread; the slot's lock is held only to look at
// or move the timer, never while the action runs or a thread is waited for. A Stop
// from inside the action returns at once, and a Start from there keeps the old timer
// aside until it can be joined.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vrx {

class TvrxTimer;

class TvrxOnceTimer {
public:
  TvrxOnceTimer();
  ~TvrxOnceTimer();
  TvrxOnceTimer(const TvrxOnceTimer&) = delete;
  TvrxOnceTimer& operator=(const TvrxOnceTimer&) = delete;

  // Runs aAction once, on the timer's own thread (named aName), after aDelayMs; a timer
  // that waits is stopped first.
  void Start(int32_t aDelayMs, std::function<void()> aAction, const char* aName);
  // A waiting timer does not fire; a tick under way is waited for.
  void Stop();

private:
  std::mutex FLock;
  std::unique_ptr<TvrxTimer> FTimer;
  // Timers replaced from inside their own tick, told to end and not yet joined.
  std::vector<std::unique_ptr<TvrxTimer>> FRetired;
};

}  // namespace vrx
