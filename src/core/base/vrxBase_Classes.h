// The root of the system's components, the base of its background threads, the
// interval timer every periodic task runs on, and safe thread freeing.
//
// Threading:
// - TvrxTimer is one thread. It waits Interval milliseconds in steps of 100 ms (the
//   period is Interval rounded up to a multiple of 100 ms, plus the handler's time)
//   and then fires OnTimer on its own thread (neNoSync), queued to the main thread
//   (neAsynchronous) or on the main thread while it waits (neSynchronous). Interval
//   is read at every 100 ms step (a change applies to the wait under way),
//   NotifyEvents at every firing. Set OnTimer and OnException before
//   setting Enabled (Enabled orders them before the timer's next read).
// - Enabled := False ends the timer's thread at once (the wait is interruptible);
//   Enabled := True runs it again.
// - No thread frees itself; its owner joins it. "Inside" below means the caller is the
//   thread itself or runs one of its handlers (on the main thread for the deferred
//   modes): waiting for the thread from there would never end.
//
//   call                       from elsewhere                 from inside
//   -------------------------  -----------------------------  ---------------------------
//   vrxStopThread (the owner   ends the thread, waits for a   only tells it to end; the
//     lives on)                running handler, frees it      owner keeps it: its next
//                                                             start goes on on the same
//                                                             thread, its next stop from
//                                                             elsewhere or its
//                                                             destruction joins it
//   vrxFreeThread (the owner   the same                       tells it to end and hands it
//     goes)                                                   to the process-wide joiner
//                                                             (TThread::JoinLater), which
//                                                             deletes it once it has ended
//
//   vrxStopThread on a client's  waits for the thread's end     (the executor is never
//     lifecycle executor         (and a timer's tick on the     inside)
//     (vrxBase_Lifecycle.h)      main thread) only while the
//                                lifecycle is open; once it
//                                closes, as from inside: the
//                                owner keeps it, told to end
//
//   So a timer stopped from its own tick is joined by its owner; only a thread whose
//   owner is destroyed on it outlives the owner, and the joiner, never the thread
//   itself, ends it. The thread then touches nothing of the owner after the handler
//   that destroyed it has returned. An executor that gave up (its client is being
//   destroyed by that very tick, which waits for the executor's command) leaves the
//   thread to the destruction, which joins it or hands it to the joiner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxBase_Lifecycle.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"
#include "core/base/vrxWebSocket_Types.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Threads.h"

namespace vrx {

class TvrxComponent_Base : public TComponent {
public:
  explicit TvrxComponent_Base(TComponent* aOwner) : TComponent(aOwner) {}

  virtual bool IsDesigning() const { return HasState(csDesigning); }
  virtual bool IsDestroying() const { return HasState(csDestroying); }
  virtual bool IsLoading() const { return HasState(csLoading); }
  // The library version text, the published read-only property Version.
  virtual std::string GetVersion() const { return "2023.2.0"; }
  std::string Version() const { return GetVersion(); }

  // Reading a stored component: between BeginLoad and EndLoad the component is
  // loading, so its property setters only store their values; EndLoad ends loading
  // and runs Loaded, where a class applies what was stored (a server's SSL, ThreadPool
  // and then Active).
  void BeginLoad() { SetLoading(true); }
  void EndLoad() {
    SetLoading(false);
    Loaded();
  }
  virtual void Loaded() {}
};

// A thread that calls Run again and again until terminated (ALoop) or once.
//
// Run is virtual, so no constructor here can start the thread: with ACreateSuspended
// False the most derived class calls Start at the end of its constructor.
class TvrxIdThread : public TThread {
public:
  TvrxIdThread(bool ACreateSuspended, bool ALoop, std::string AName);
  ~TvrxIdThread() override;

  std::string DebugName() const;
  void SetDebugName(std::string aName);
  // True while an event handler of the thread runs (on whichever thread).
  bool IsExecuting() const { return FIsExecuting.load(); }
  // The caller is this thread, or the thread that runs one of its handlers now:
  // waiting for the thread from here would never end.
  bool IsInsideOwnHandler() const;
  bool CreateSuspended() const { return FCreateSuspended; }

protected:
  virtual void Run() = 0;
  void Execute() override;

  // Marks a handler call: FIsExecuting and the thread that runs it.
  class THandlerScope {
  public:
    explicit THandlerScope(TvrxIdThread& aThread);
    ~THandlerScope();

  private:
    TvrxIdThread& FThread;
    std::thread::id FPrevious;
    bool FPreviousExecuting;
  };

  std::atomic<bool> FIsExecuting{false};

private:
  mutable std::mutex FNameMutex;
  std::string FDebugName;
  std::atomic<std::thread::id> FHandlerThread{};
  bool FLoop;
  bool FCreateSuspended;
};

class TvrxTimer : public TvrxIdThread {
public:
  using TOnTimer = std::function<void(TvrxTimer* Sender)>;
  using TOnException = std::function<void(TvrxTimer* Sender, const Exception& E)>;

  // Starts running at once, with Interval 60000 and NotifyEvents neNoSync.
  TvrxTimer();
  ~TvrxTimer() override;

  int32_t Interval() const { return FInterval.load(); }
  void SetInterval(int32_t aValue) { FInterval.store(aValue); }
  bool Enabled() const { return FEnabled.load(); }
  // True runs the timer (again, after it was disabled); False ends its thread.
  void SetEnabled(bool aValue);
  TwsNotifyEvent NotifyEvents() const { return FNotifyEvents.load(); }
  void SetNotifyEvents(TwsNotifyEvent aValue) { FNotifyEvents.store(aValue); }

  TOnTimer OnTimer;
  TOnException OnException;

  // OnTimer with the timer as Sender. An exception of the handler goes to
  // DoException when OnException is assigned, otherwise to the caller.
  virtual void DoTimer();
  // OnException with the timer and E; an exception of that handler reaches the caller.
  virtual void DoException(const Exception& E);
  // The thread has ended and no tick it handed to the main thread runs: freeing the
  // timer now waits for nothing. Once the timer is terminated, no tick begins any more.
  bool Ended() const;

protected:
  // For subclasses: with aStartNow False the subclass calls Start at the end of its own
  // constructor, so the thread never sees a half-built object.
  explicit TvrxTimer(bool aStartNow);
  void Run() override;

private:
  struct TGate;  // lets work queued to the main thread outlive the timer safely
  void Deliver(TwsNotifyEvent aMode);
  void HandleCycleException(const Exception& E);

  std::atomic<bool> FEnabled{false};
  std::atomic<int32_t> FInterval{60000};
  std::atomic<TwsNotifyEvent> FNotifyEvents{neNoSync};
  std::shared_ptr<TGate> FGate;
};

namespace detail {
// Terminates a thread whose owner goes while the caller is inside it, and hands it
// to the process-wide joiner (takes ownership).
void FreeThreadFromInside(TThread* aThread);

template <class T>
bool IsInsideThread(const T& aThread) {
  if constexpr (std::is_base_of_v<TvrxIdThread, T>)
    return aThread.IsInsideOwnHandler() || TThread::IsServing(aThread.ThreadID());
  else
    return aThread.IsCurrentThread() || TThread::IsServing(aThread.ThreadID());
}

// The thread has ended: joining (and, for a timer, freeing) it waits for nothing.
template <class T>
bool Ended(const T& aThread) {
  if constexpr (std::is_base_of_v<TvrxTimer, T>)
    return aThread.Ended();
  else
    return !aThread.Running();
}

template <class T>
void TellToEnd(T& aThread) {
  if constexpr (std::is_base_of_v<TvrxTimer, T>)
    aThread.SetEnabled(false);
  else
    aThread.Terminate();
}
}  // namespace detail

// Frees a thread held in an owning pointer whose owner goes, and sets the pointer to
// null; see the header comment for the two ways it goes.
template <class Ptr>
void vrxFreeThread(Ptr& aThread) {
  if (!aThread) return;
  if (detail::IsInsideThread(*aThread)) {
    detail::FreeThreadFromInside(aThread.release());
    return;
  }
  aThread->TerminateAndWait();
  vrxFreeAndNil(aThread);
}

// Stops a thread that its owner keeps in aThread, guarded by aLock (never held while
// waiting); see the header comment. Returns whether the thread is gone (false: it
// was stopped from inside and stays in aThread, told to end).
template <class Ptr, class Mutex>
bool vrxStopThread(Ptr& aThread, Mutex& aLock) {
  Ptr thread;
  {
    std::lock_guard lock(aLock);
    if (!aThread) return true;
    if (detail::IsInsideThread(*aThread)) {
      detail::TellToEnd(*aThread);
      return false;
    }
    thread = std::move(aThread);
  }
  detail::TellToEnd(*thread);
  if (!TvrxLifecycle::WaitOnExecutor([&] { return detail::Ended(*thread); })) {
    // A lifecycle's executor whose client is being destroyed: the thread may be the
    // destroyer (or wait for it), so it is left told to end, as from inside.
    std::lock_guard lock(aLock);
    if (!aThread) {
      aThread = std::move(thread);
      return false;
    }
    // Started anew meanwhile: this one, told to end, goes to the joiner.
    detail::FreeThreadFromInside(thread.release());
    return false;
  }
  thread->TerminateAndWait();
  vrxFreeAndNil(thread);
  return true;
}

// Lockable base classes offered to library users.
class TvrxThreadSafeBase {
public:
  TvrxThreadSafeBase() : FCS(std::make_unique<TvrxCriticalSection>()) {}
  virtual ~TvrxThreadSafeBase() = default;
  virtual void Enter() { FCS->Acquire(); }
  virtual void Leave() { FCS->Release(); }

protected:
  std::unique_ptr<TvrxCriticalSection> FCS;
};

class TvrxThreadSafe : public TvrxThreadSafeBase {
public:
  void EnterCS() { Enter(); }
  void LeaveCS() { Leave(); }
};

class TvrxThreadSafeComponent : public TComponent {
public:
  explicit TvrxThreadSafeComponent(TComponent* aOwner)
      : TComponent(aOwner), FCS(std::make_unique<TvrxCriticalSection>()) {}
  void EnterCS() { FCS->Acquire(); }
  void LeaveCS() { FCS->Release(); }

protected:
  std::unique_ptr<TvrxCriticalSection> FCS;
};

}  // namespace vrx
