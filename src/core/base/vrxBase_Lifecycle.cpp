#include "core/base/vrxBase_Lifecycle.h"

#include <algorithm>
#include <chrono>

namespace vrx {

namespace {

// The lifecycle whose inner scope the current thread is in (a timer tick).
thread_local const TvrxLifecycle* tInnerOf = nullptr;
// The lifecycle whose executor the current thread is.
thread_local TvrxLifecycle* tExecutorOf = nullptr;

// How often the main thread, waiting for a command, runs the queued work: the command
// may wait for a read thread that waits in Synchronize.
constexpr int kPumpMs = 5;
// How often the executor looks whether a thread it waits for has ended (a thread has
// no event for its end; Close wakes the wait at once).
constexpr int kEndPollMs = 2;

}  // namespace

class TvrxLifecycle::TExecutorThread : public TThread {
public:
  TExecutorThread(TvrxLifecycle& aOwner, const std::string& aName) : TThread(aName), FOwner(aOwner) {}
  ~TExecutorThread() override { TerminateAndWait(); }

protected:
  void Execute() override { FOwner.Execute(*this); }

private:
  TvrxLifecycle& FOwner;
};

TvrxLifecycle::TvrxLifecycle(std::string aName) : FName(std::move(aName)) {}

TvrxLifecycle::~TvrxLifecycle() {
  Close();
  // Destroyed on its own executor (the last reference went with a command, see
  // Execute): the executor leaves its loop without touching this.
  if (tExecutorOf == this) tExecutorOf = nullptr;
}

TvrxLifecycle::TScope::TScope(const TvrxLifecycle* aLifecycle) : FPrevious(tInnerOf) { tInnerOf = aLifecycle; }

TvrxLifecycle::TScope::~TScope() { tInnerOf = FPrevious; }

bool TvrxLifecycle::IsExecutor() const {
  std::lock_guard lock(FLock);
  return FExecutorId == std::this_thread::get_id();
}

bool TvrxLifecycle::IsInner() const {
  if (tInnerOf == this) return true;
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard lock(FLock);
  if (FExecutorId == self || TThread::IsServing(FExecutorId)) return true;
  return std::any_of(FThreads.begin(), FThreads.end(),
                     [&](std::thread::id aThread) { return aThread == self || TThread::IsServing(aThread); });
}

int32_t TvrxLifecycle::ServedThreads() const {
  std::lock_guard lock(FLock);
  return int32_t(TThread::IsServing(FExecutorId)) +
         int32_t(std::count_if(FThreads.begin(), FThreads.end(),
                               [](std::thread::id aThread) { return TThread::IsServing(aThread); }));
}

void TvrxLifecycle::AddThread(std::thread::id aThread) {
  std::lock_guard lock(FLock);
  FThreads.push_back(aThread);
}

void TvrxLifecycle::RemoveThread(std::thread::id aThread) {
  std::lock_guard lock(FLock);
  auto it = std::find(FThreads.begin(), FThreads.end(), aThread);
  if (it != FThreads.end()) FThreads.erase(it);
}

size_t TvrxLifecycle::Pending() const {
  std::lock_guard lock(FLock);
  return size_t(FHandedOver - FDone);
}

bool TvrxLifecycle::Closed() const {
  std::lock_guard lock(FLock);
  return FClosed;
}

bool TvrxLifecycle::Run(std::function<void()> aCommand, bool aWait) {
  // The caller may wait below while a handler of the command under way destroys the
  // owner, and with it its reference to this lifecycle.
  const std::shared_ptr<TvrxLifecycle> keep = weak_from_this().lock();
  if (IsExecutor()) {
    try {
      aCommand();
    } catch (...) {
    }
    return true;
  }
  const bool wait = aWait && !IsInner();
  auto ran = std::make_shared<bool>(false);
  std::unique_lock lock(FLock);
  if (FClosed) return false;
  FQueue.push_back([command = std::move(aCommand), ran] {
    command();
    *ran = true;
  });
  const uint64_t ticket = ++FHandedOver;
  if (!FThread) {
    FThread = std::make_unique<TExecutorThread>(*this, FName);
    FThread->Start();
  }
  FChanged.notify_all();
  if (!wait) return false;
  TThread::WaitRunningQueue(lock, FChanged, [&] { return FDone >= ticket; }, kPumpMs, -1);
  return *ran;
}

bool TvrxLifecycle::WaitOnExecutor(const std::function<bool()>& aDone) {
  TvrxLifecycle* self = tExecutorOf;
  if (!self) return true;
  for (;;) {
    // Asked outside FLock: aDone takes the thread's own lock.
    if (aDone()) return true;
    std::unique_lock lock(self->FLock);
    if (self->FClosed) return false;
    self->FChanged.wait_for(lock, std::chrono::milliseconds(kEndPollMs), [&] { return self->FClosed; });
    if (self->FClosed) return false;
  }
}

void TvrxLifecycle::Execute(TThread& /*aThread*/) {
  tExecutorOf = this;
  std::unique_lock lock(FLock);
  FExecutorId = std::this_thread::get_id();
  for (;;) {
    FChanged.wait(lock, [&] { return FClosed || !FQueue.empty(); });
    if (FQueue.empty()) break;  // closed, nothing left
    std::function<void()> command = std::move(FQueue.front());
    FQueue.pop_front();
    FBusy = true;
    // Kept for the command: a handler it raises may destroy the owner, and with it
    // the owner's reference to this lifecycle.
    std::shared_ptr<TvrxLifecycle> keep = weak_from_this().lock();
    lock.unlock();
    try {
      command();
    } catch (...) {
      // A command reports its own failures; the executor goes on.
    }
    command = nullptr;
    lock.lock();
    FBusy = false;
    ++FDone;
    FChanged.notify_all();
    lock.unlock();
    // The last reference destroys the lifecycle here, on its executor: its destructor
    // hands this thread to the joiner and clears tExecutorOf; nothing of it is touched
    // afterwards.
    keep.reset();
    if (tExecutorOf != this) return;
    lock.lock();
  }
  FExecutorId = std::thread::id();
  tExecutorOf = nullptr;
}

void TvrxLifecycle::Close() {
  std::unique_ptr<TThread> thread;
  bool inside;
  {
    std::lock_guard lock(FLock);
    FClosed = true;
    // The owner is destroyed by a handler of the command under way: on the executor,
    // or on a thread the executor waits for in Synchronize right now.
    inside = FExecutorId == std::this_thread::get_id() || TThread::IsServing(FExecutorId);
    // Commands not yet begun are dropped; their waiters are released.
    FDone += FQueue.size();
    FQueue.clear();
    thread = std::move(FThread);
    // Wakes the executor's wait for a thread of the client too: it gives up (see the
    // header comment), so the command under way never waits for this caller.
    FChanged.notify_all();
  }
  if (!thread) return;
  if (inside) {
    // The command under way returns only after this caller has: the executor ends
    // once it has, and the process-wide joiner joins it.
    thread->Terminate();
    TThread::JoinLater(std::move(thread));
    return;
  }
  // Outside the lock: the command under way may still hand over (and drop) another.
  thread->WaitFor();
}

}  // namespace vrx
