#include "platform/net/Scheduler.h"

#include "platform/net/IOHandler.h"
#include "platform/rtl/Threads.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vrx {

struct TIdScheduler::TState {
  std::mutex Lock;
  std::condition_variable WorkArrived;
  std::condition_variable ThreadEnded;
  // Work handed to waiting threads; Run takes a waiting thread's place (Idle) when
  // it puts work here.
  std::deque<std::function<void()>> Pending;
  size_t Busy = 0;
  size_t Idle = 0;
  size_t Threads = 0;
  int32_t PoolSize = 0;
  bool Stopping = false;
};

namespace {

struct TStart {
  std::shared_ptr<void> State;
  std::function<void()> Work;
};

// The scheduler whose thread this is, so that Shutdown never waits for itself.
thread_local const void* tCurrentScheduler = nullptr;

}  // namespace

TIdScheduler::TIdScheduler() : FState(std::make_shared<TState>()) {}

TIdScheduler::~TIdScheduler() {
  try {
    Shutdown();
  } catch (...) {
  }
}

int32_t TIdScheduler::GetPoolSize() const {
  std::lock_guard lock(FState->Lock);
  return FState->PoolSize;
}

void TIdScheduler::StorePoolSize(int32_t aValue) {
  std::lock_guard lock(FState->Lock);
  FState->PoolSize = std::max(aValue, 0);
}

size_t TIdScheduler::ActiveYarns() const {
  std::lock_guard lock(FState->Lock);
  return FState->Busy;
}

size_t TIdScheduler::ThreadCount() const {
  std::lock_guard lock(FState->Lock);
  return FState->Threads;
}

void TIdScheduler::Init() {
  size_t missing;
  {
    std::lock_guard lock(FState->Lock);
    FState->Stopping = false;
    const size_t pool = size_t(FState->PoolSize);
    missing = pool > FState->Threads ? pool - FState->Threads : 0;
    // Counted as waiting from now on, so that work arriving before they run goes to
    // them instead of to new threads.
    FState->Threads += missing;
    FState->Idle += missing;
  }
  for (size_t i = 0; i < missing; ++i) {
    if (StartThread(nullptr)) continue;
    std::lock_guard lock(FState->Lock);
    --FState->Threads;
    --FState->Idle;
  }
}

bool TIdScheduler::Run(std::function<void()> aWork) {
  std::unique_lock lock(FState->Lock);
  if (FState->Stopping) return false;
  const int32_t max = MaxThreads.load();
  if (max > 0 && FState->Busy >= size_t(max)) return false;
  ++FState->Busy;
  if (FState->Idle > 0) {
    --FState->Idle;
    FState->Pending.push_back(std::move(aWork));
    lock.unlock();
    FState->WorkArrived.notify_one();
    return true;
  }
  ++FState->Threads;
  lock.unlock();
  if (StartThread(std::move(aWork))) return true;
  lock.lock();
  --FState->Busy;
  --FState->Threads;
  FState->ThreadEnded.notify_all();
  return false;
}

void TIdScheduler::Shutdown() {
  if (tCurrentScheduler == FState.get())
    throw EIdException("A connection thread cannot wait for the threads of its own server.");
  {
    std::lock_guard lock(FState->Lock);
    FState->Stopping = true;
  }
  FState->WorkArrived.notify_all();
  const bool mainThread = TThread::IsMainThread();
  for (;;) {
    std::unique_lock lock(FState->Lock);
    if (FState->Threads == 0) break;
    if (mainThread) {
      // Work may be waiting for the main thread (synchronised events); keep it going.
      lock.unlock();
      TThread::CheckSynchronize(10);
    } else {
      FState->ThreadEnded.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  std::lock_guard lock(FState->Lock);
  FState->Stopping = false;
}

bool TIdScheduler::StartThread(std::function<void()> aWork) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, std::max<size_t>(StackBytes, PTHREAD_STACK_MIN));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<TStart>(TStart{FState, std::move(aWork)});
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, &TIdScheduler::ThreadMain, start.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) return false;
  start.release();  // the thread owns it now
  return true;
}

void* TIdScheduler::ThreadMain(void* aArgument) {
  std::unique_ptr<TStart> start(static_cast<TStart*>(aArgument));
  const std::shared_ptr<TState> state = std::static_pointer_cast<TState>(std::move(start->State));
  std::function<void()> work = std::move(start->Work);
  start.reset();
  tCurrentScheduler = state.get();
  pthread_setname_np(pthread_self(), "vrxConnection");
  bool busy = work != nullptr;
  bool counted = !busy;  // a thread of Init starts counted as waiting
  std::unique_lock lock(state->Lock, std::defer_lock);
  for (;;) {
    if (busy) {
      try {
        work();
      } catch (...) {
        // The work reports its own failures; nothing may end the process here.
      }
      work = nullptr;  // its captures go before the thread waits or ends
    }
    lock.lock();
    if (busy) --state->Busy;
    busy = false;
    if (!counted) {
      if (state->Stopping || state->Idle >= size_t(state->PoolSize)) break;
      ++state->Idle;
    }
    counted = false;
    state->WorkArrived.wait(lock, [&] { return !state->Pending.empty() || state->Stopping; });
    if (state->Pending.empty()) {
      --state->Idle;
      break;
    }
    work = std::move(state->Pending.front());
    state->Pending.pop_front();
    busy = true;
    lock.unlock();
  }
  lock.unlock();
  // Free this thread's OpenSSL state (random generators, error queue) before it
  // counts as ended: a program that exits right after a shutdown would otherwise
  // race OpenSSL's exit clean-up against this thread's own and lose the state.
  OPENSSL_thread_stop();
  lock.lock();
  --state->Threads;
  state->ThreadEnded.notify_all();
  return nullptr;
}

}  // namespace vrx
