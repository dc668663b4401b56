// The timer of a stream API that watches its connection or keeps a key alive: started
// from one thread (the read thread on a connect or a message, the activating one),
// stopped from another (a disconnect, the destruction), and ticking in a third.
//
// Threading: every member may be called from any thread. The lock guards the timer's
// pointer only: a stopped timer is freed outside it (vrxStopThread), so a stop from
// another thread waits for a tick under way without blocking a start or a stop
// elsewhere. A stop from the timer's own tick returns at once and only tells the
// timer to end: it stays here, and a start from that tick lets it go on on its
// thread, while the next stop or start from elsewhere, or the destruction, joins it.
#pragma once

#include "core/base/vrxBase_Classes.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace vrx {

class TvrxAPITimer {
public:
  TvrxAPITimer() = default;
  ~TvrxAPITimer();
  TvrxAPITimer(const TvrxAPITimer&) = delete;
  TvrxAPITimer& operator=(const TvrxAPITimer&) = delete;

  // Starts a timer named aName that runs aOnTimer every aIntervalMs (and aOnException
  // on a failure of it), unless one runs already or the timer is closed.
  void Start(const char* aName, int32_t aIntervalMs, TvrxTimer::TOnTimer aOnTimer,
             TvrxTimer::TOnException aOnException = nullptr);
  // As Start, but a running timer gives way to the new one; called from the running
  // timer's own tick, that timer goes on instead (it cannot wait for itself).
  void Restart(const char* aName, int32_t aIntervalMs, TvrxTimer::TOnTimer aOnTimer,
               TvrxTimer::TOnException aOnException = nullptr);
  // Stops and frees the running timer, if any (from its own tick: stops it only).
  void Stop();
  // From now on no timer starts (its owner is going); the running one stays until Stop.
  void Close();
  // A timer exists and is enabled.
  bool Running() const;

private:
  static std::unique_ptr<TvrxTimer> Make(const char* aName, int32_t aIntervalMs, TvrxTimer::TOnTimer aOnTimer,
                                         TvrxTimer::TOnException aOnException);

  mutable std::mutex FLock;
  std::unique_ptr<TvrxTimer> FTimer;
  bool FClosed = false;
};

}  // namespace vrx
