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
// - Free threads and timers with vrxFreeThread: from any other thread it waits until a
//   running handler has returned and the thread has ended; from inside the thread's
//   own handler (on the thread itself, or on the main thread for the deferred modes)
//   it returns at once and the thread frees itself once the handler has returned.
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
void FreeThreadFromInside(TThread* aThread);
}

// Frees a thread held in an owning pointer and sets the pointer to null; see the
// header comment for the two ways it goes.
template <class Ptr>
void vrxFreeThread(Ptr& aThread) {
  if (!aThread) return;
  bool inside;
  if constexpr (std::is_base_of_v<TvrxIdThread, typename Ptr::element_type>)
    inside = aThread->IsInsideOwnHandler();
  else
    inside = aThread->IsCurrentThread();
  if (inside) {
    detail::FreeThreadFromInside(aThread.release());
    return;
  }
  aThread->TerminateAndWait();
  vrxFreeAndNil(aThread);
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
