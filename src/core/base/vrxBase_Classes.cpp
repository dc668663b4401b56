#include "core/base/vrxBase_Classes.h"

namespace vrx {

// ---- TvrxIdThread ----

TvrxIdThread::TvrxIdThread(bool ACreateSuspended, bool ALoop, std::string AName)
    : TThread(AName), FDebugName(std::move(AName)), FLoop(ALoop), FCreateSuspended(ACreateSuspended) {}

TvrxIdThread::~TvrxIdThread() {
  TerminateAndWait();
}

std::string TvrxIdThread::DebugName() const {
  std::lock_guard<std::mutex> lock(FNameMutex);
  return FDebugName;
}

void TvrxIdThread::SetDebugName(std::string aName) {
  std::lock_guard<std::mutex> lock(FNameMutex);
  FDebugName = std::move(aName);
}

bool TvrxIdThread::IsInsideOwnHandler() const {
  auto self = std::this_thread::get_id();
  return IsCurrentThread() || FHandlerThread.load() == self;
}

void TvrxIdThread::Execute() {
  if (!FLoop) {
    Run();
    return;
  }
  while (!Terminated()) Run();
}

TvrxIdThread::THandlerScope::THandlerScope(TvrxIdThread& aThread)
    : FThread(aThread),
      FPrevious(aThread.FHandlerThread.exchange(std::this_thread::get_id())),
      FPreviousExecuting(aThread.FIsExecuting.exchange(true)) {}

TvrxIdThread::THandlerScope::~THandlerScope() {
  FThread.FIsExecuting.store(FPreviousExecuting);
  FThread.FHandlerThread.store(FPrevious);
}

// ---- TvrxTimer ----

// Work handed to the main thread holds the gate while it runs; the timer's destructor
// closes the gate, so late work finds no timer, and a running handler is waited for.
struct TvrxTimer::TGate {
  std::mutex Mutex;
  TvrxTimer* Timer = nullptr;
};

TvrxTimer::TvrxTimer() : TvrxTimer(true) {}

TvrxTimer::TvrxTimer(bool aStartNow) : TvrxIdThread(!aStartNow, true, std::string()), FGate(std::make_shared<TGate>()) {
  FGate->Timer = this;
  if (aStartNow) Start();
}

TvrxTimer::~TvrxTimer() {
  {
    std::lock_guard<std::mutex> lock(FGate->Mutex);
    FGate->Timer = nullptr;
  }
  TThread::RemoveQueuedEvents(FGate.get());
  TerminateAndWait();
}

void TvrxTimer::SetEnabled(bool aValue) {
  FEnabled.store(aValue);
  if (aValue)
    Start();
  else
    Terminate();
}

bool TvrxTimer::Ended() const {
  if (Running()) return false;
  // A tick handed to the main thread holds the gate while it runs.
  std::unique_lock<std::mutex> lock(FGate->Mutex, std::try_to_lock);
  return lock.owns_lock();
}

void TvrxTimer::DoTimer() {
  if (!OnTimer) return;
  try {
    THandlerScope scope(*this);
    OnTimer(this);
  } catch (const Exception& e) {
    if (!OnException) throw;
    DoException(e);
  } catch (const std::exception& e) {
    if (!OnException) throw;
    DoException(Exception(e.what()));
  }
}

void TvrxTimer::DoException(const Exception& E) {
  if (!OnException) return;
  THandlerScope scope(*this);
  OnException(this, E);
}

void TvrxTimer::Run() {
  try {
    // Interval is read at every step, so a new value applies to the wait under way: a
    // timer made with the 60 s default and set to 150 ms at once does not first wait
    // a minute.
    for (int64_t waited = 0; waited < Interval(); waited += 100)
      if (WaitForTermination(100)) return;
    Deliver(NotifyEvents());
  } catch (const Exception& e) {
    HandleCycleException(e);
  } catch (const std::exception& e) {
    HandleCycleException(Exception(e.what()));
  } catch (...) {
    HandleCycleException(Exception("Unknown exception"));
  }
}

void TvrxTimer::Deliver(TwsNotifyEvent aMode) {
  if (aMode == neNoSync) {
    DoTimer();
    return;
  }
  std::shared_ptr<TGate> gate = FGate;
  // A timer terminated meanwhile fires no more: a handler that freed its timer from
  // inside leaves the firings queued behind it to a timer whose deletion is still
  // under way, and whose handler may capture an owner that is already gone.
  auto work = [gate] {
    std::lock_guard<std::mutex> lock(gate->Mutex);
    if (gate->Timer && !gate->Timer->Terminated()) gate->Timer->DoTimer();
  };
  if (aMode == neAsynchronous)
    TThread::Queue(work, gate.get());
  else
    TThread::Synchronize(work);
}

void TvrxTimer::HandleCycleException(const Exception& E) {
  try {
    DoException(E);
  } catch (...) {
    // A failing OnException handler must not end the timer's thread.
  }
}

// ---- vrxFreeThread ----

namespace detail {

void FreeThreadFromInside(TThread* aThread) {
  if (!aThread) return;
  // The joiner waits for the handler under way to return and the thread to end; a
  // timer's deletion there also waits for a handler it queued to the main thread.
  aThread->Terminate();
  TThread::JoinLaterRaw(aThread);
}

}  // namespace detail

}  // namespace vrx
