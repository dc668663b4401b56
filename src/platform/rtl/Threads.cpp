#include "platform/rtl/Threads.h"

#include "platform/rtl/Classes.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <vector>

namespace vrx {

namespace {

// Static initialisation runs on the process's main thread, which is therefore the
// main thread until SetMainThread names another.
std::atomic<std::thread::id> gMainThreadId{std::this_thread::get_id()};

struct TSyncWait {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Finished = false;
  std::exception_ptr Error;
};

struct TQueuedWork {
  std::function<void()> Work;
  const void* Tag = nullptr;
  std::shared_ptr<TSyncWait> Wait;  // set for Synchronize
  std::thread::id Waiter;           // the thread waiting in Synchronize
  TComponentHold* WaiterHolds = nullptr;  // its innermost component hold (Classes.h)
};

// The threads whose synchronised work runs on this thread right now: a list through
// the frames of RunSynchronized, innermost first. Nothing in it is destroyed with the
// thread's other thread-locals, so a global's destructor that pumps the queue at exit
// still finds it whole.
struct TServing {
  std::thread::id Waiter;
  TComponentHold* WaiterHolds;
  const TServing* Outer;
};
thread_local const TServing* tServing = nullptr;

// Storage that is never destroyed: a union member outlives its union, so what
// threads and destructors use while the process ends (a global component's
// destructor, a thread still running after main returned) stays valid after every
// static has gone, whatever the order in which statics were made. Made on first use.
template <class T>
T& Immortal() {
  union TStorage {
    T Value;
    TStorage() : Value() {}
    ~TStorage() {}
  };
  static TStorage storage;
  return storage.Value;
}

// The queue of the main thread. A component made before the queue's first use (a
// namespace-scope client) drops its queued events from its destructor, which at exit
// runs after the statics made later are gone: the queue must not be one of them.
struct TMainQueue {
  std::mutex Mutex;
  std::condition_variable Arrived;
  std::deque<TQueuedWork> Items;
  std::function<void()> Wake;
};

TMainQueue& MainQueue() { return Immortal<TMainQueue>(); }

void PushWork(TQueuedWork aItem) {
  TMainQueue& q = MainQueue();
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(q.Mutex);
    q.Items.push_back(std::move(aItem));
    wake = q.Wake;
  }
  q.Arrived.notify_all();
  if (wake) wake();
}

bool PopWork(TQueuedWork& aItem) {
  TMainQueue& q = MainQueue();
  std::lock_guard<std::mutex> lock(q.Mutex);
  if (q.Items.empty()) return false;
  aItem = std::move(q.Items.front());
  q.Items.pop_front();
  return true;
}

void RunSynchronized(TQueuedWork& aItem) {
  std::exception_ptr error;
  const TServing serving{aItem.Waiter, aItem.WaiterHolds, tServing};
  tServing = &serving;
  try {
    aItem.Work();
  } catch (...) {
    error = std::current_exception();
  }
  tServing = serving.Outer;
  {
    // Hand the only reference to the waiter: the exception object is then freed on
    // the thread that caught it, never behind its back here.
    std::lock_guard<std::mutex> lock(aItem.Wait->Mutex);
    aItem.Wait->Error = std::move(error);
    aItem.Wait->Finished = true;
  }
  aItem.Wait->Done.notify_all();
}

// The library's threads running now, for tests that check that nothing of an object
// outlives it, and the threads the joiner holds. Never destroyed: threads count
// themselves out, and the joiner waits here, while the process ends. Changed is
// notified under Mutex whenever a thread ends or one is handed to the joiner.
struct TThreadCounts {
  std::mutex Mutex;
  std::condition_variable Changed;
  int Running = 0;
  std::vector<TThread*> ToJoin;  // owned by the joiner
  bool JoinerStarted = false;
  std::thread Joiner;            // never joined: it runs until the process ends
};

TThreadCounts& Counts() { return Immortal<TThreadCounts>(); }

// OpenSSL 3 frees its tables in an exit handler that it registers when it is first
// set up. Exit handlers and the destructors of statics run in the reverse order of
// their registration, so a thread that still uses OpenSSL while the process ends
// (one that a namespace-scope component joins from its destructor, one of a
// component never freed) would meet freed tables whenever OpenSSL was first used
// after that component was made, say by a first TLS connect. The library sets
// OpenSSL up before it starts any thread, at the latest, and without that handler:
// its tables go with the process. (A program that set OpenSSL up itself before keeps
// its own choice.)
void SetUpOpenSSL() {
  static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)done;
}

// At load time already: a program's own first use of OpenSSL may come before the
// library's first thread.
[[maybe_unused]] const bool gOpenSSLSetUp = (SetUpOpenSSL(), true);

void CountIn() {
  TThreadCounts& counts = Counts();
  std::lock_guard lock(counts.Mutex);
  ++counts.Running;
}

void CountOut() {
  TThreadCounts& counts = Counts();
  std::lock_guard lock(counts.Mutex);
  --counts.Running;
  // Under the lock: the joiner checks its threads and goes to sleep under it, so it
  // cannot miss the end of one.
  counts.Changed.notify_all();
}

}  // namespace

// The joiner: waits until one of the threads handed to it has ended, then joins and
// deletes it outside the lock (deleting may free what the thread held, even hand
// another thread over). A thread still running holds up no other.
void TThread::RunJoiner() {
  TThreadCounts& counts = Counts();
  for (;;) {
    TThread* ended = nullptr;
    {
      std::unique_lock lock(counts.Mutex);
      counts.Changed.wait(lock, [&] {
        for (auto it = counts.ToJoin.begin(); it != counts.ToJoin.end(); ++it)
          if (!(*it)->FAlive.load(std::memory_order_acquire)) {
            ended = *it;
            counts.ToJoin.erase(it);
            return true;
          }
        return false;
      });
    }
    try {
      TThreadDeleter()(ended);
    } catch (...) {
      // A destructor must not raise; the joiner goes on whatever one does.
    }
  }
}

namespace {

class TOneShotThread : public TThread {
public:
  TOneShotThread(std::function<void()> aWork, std::string aName)
      : TThread(std::move(aName)), FWork(std::move(aWork)) {}
  // Its work is a member: an owned one ends before the work goes.
  ~TOneShotThread() override { TerminateAndWait(); }

protected:
  void Execute() override { FWork(); }

private:
  std::function<void()> FWork;
};

void SetOsThreadName(const std::string& aName) {
  if (aName.empty()) return;
  // Linux limits thread names to 15 characters.
  pthread_setname_np(pthread_self(), aName.substr(0, 15).c_str());
}

}  // namespace

TThread::TThread(std::string aName) : FName(std::move(aName)) {}

TThread::~TThread() {
  Terminate();
  std::unique_lock<std::mutex> lock(FJoinMutex);
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    // Deleted on its own std::thread, which cannot join itself: a fault of the owner
    // (JoinLater is the way out). Detach rather than end the process from a
    // destructor.
    FThread.detach();
    return;
  }
  lock.unlock();
  WaitUntilFinished();
  JoinIfNeeded();
}

void TThread::Start() {
  for (;;) {
    std::unique_lock<std::mutex> joinLock(FJoinMutex);
    std::unique_lock<std::mutex> lock(FMutex);
    if (FRunning && !FFinishing) {
      // Execute still runs and goes on (its Terminated flag cleared); when it has
      // already seen the flag, the thread's loop calls it once more.
      if (FTerminated.load()) {
        FTerminated.store(false, std::memory_order_release);
        FRestart = true;
      }
      return;
    }
    if (FRunning) {
      // Execute has ended for good and the thread is on its way out (OnTerminate may
      // still run): a restart asked for now would be lost, so wait for the end and
      // start anew. The thread itself cannot wait for itself.
      if (FThreadId == std::this_thread::get_id()) return;
      joinLock.unlock();
      WaitRunningQueue(lock, FStateChanged, [this] { return !FRunning; }, 5, -1);
      continue;
    }
    // Execute has ended (or never ran): the old std::thread no longer takes FMutex, so
    // joining it here cannot dead-lock.
    if (FThread.joinable()) FThread.join();
    FTerminated.store(false, std::memory_order_release);
    FRestart = false;
    FFinishing = false;
    FFatalException = nullptr;
    FRunning = true;
    FAlive.store(true, std::memory_order_release);
    SetUpOpenSSL();
    FThread = std::thread(&TThread::ThreadProc, this);
    FThreadId = FThread.get_id();
    CountIn();
    return;
  }
}

void TThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FTerminated.store(true, std::memory_order_release);
    FRestart = false;
  }
  FStateChanged.notify_all();
}

bool TThread::Running() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRunning;
}

std::thread::id TThread::ThreadID() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FThreadId;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFatalException;
}

void TThread::WaitFor() {
  if (IsCurrentThread()) throw EThread("A thread cannot wait for itself");
  WaitUntilFinished();
  JoinIfNeeded();
}

void TThread::TerminateAndWait() {
  Terminate();
  if (IsCurrentThread()) return;
  WaitUntilFinished();
  JoinIfNeeded();
}

void TThread::WaitUntilFinished() {
  std::unique_lock<std::mutex> lock(FMutex);
  WaitRunningQueue(lock, FStateChanged, [this] { return !FRunning; }, 5, -1);
}

void TThread::JoinIfNeeded() {
  std::lock_guard<std::mutex> joinLock(FJoinMutex);
  if (!FThread.joinable() || FThread.get_id() == std::this_thread::get_id()) return;
  FThread.join();
  // The system may hand the id to a new thread now.
  std::lock_guard<std::mutex> lock(FMutex);
  FThreadId = std::thread::id();
}

bool TThread::WaitForTermination(uint32_t aMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  FStateChanged.wait_for(lock, std::chrono::milliseconds(aMs), [this] { return Terminated(); });
  return Terminated();
}

void TThread::ThreadProc() {
  SetOsThreadName(FName);
  for (;;) {
    // The exception that left Execute is published in the same step under FMutex as
    // the decision whether Execute runs again: a Start that sees the exception also
    // sees the thread on its way out, and waits for its end to start afresh, instead
    // of taking it for a running thread and losing the start.
    std::exception_ptr fault;
    try {
      Execute();
    } catch (...) {
      fault = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(FMutex);
    if (fault) FFatalException = std::move(fault);
    if (!FRestart) {
      FFinishing = true;
      break;
    }
    FRestart = false;
  }
  if (OnTerminate) {
    try {
      OnTerminate(this);
    } catch (...) {
      // The thread's top level: nothing may escape to std::terminate.
    }
  }
  Finish();
}

void TThread::Finish() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FRunning = false;
    FStateChanged.notify_all();
  }
  // Read by the joiner without this object's lock: the joiner checks it under the
  // lock of the counts, which CountOut takes right after.
  FAlive.store(false, std::memory_order_release);
  // The owner may delete this object from now on (it joins the std::thread first).
  CountOut();
}

void TThread::JoinLaterRaw(TThread* aThread) {
  if (!aThread) return;
  TThreadCounts& counts = Counts();
  {
    std::lock_guard lock(counts.Mutex);
    counts.ToJoin.push_back(aThread);
    if (!counts.JoinerStarted) {
      counts.JoinerStarted = true;
      counts.Joiner = std::thread([] {
        SetOsThreadName("vrxJoiner");
        RunJoiner();
      });
    }
    counts.Changed.notify_all();
  }
}

void TThread::RunJoinedLater(std::function<void()> aWork, std::string aName) {
  auto thread = std::make_unique<TOneShotThread>(
      [work = std::move(aWork)] {
        try {
          work();
        } catch (...) {
          // Nobody waits for the outcome.
        }
      },
      std::move(aName));
  thread->Start();
  JoinLater(std::move(thread));
}

int TThread::RunningThreads() {
  TThreadCounts& counts = Counts();
  std::lock_guard lock(counts.Mutex);
  return counts.Running;
}

bool TThread::WaitForRunningThreads(int aCount, int aTimeoutMs) {
  TThreadCounts& counts = Counts();
  std::unique_lock lock(counts.Mutex);
  return counts.Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return counts.Running <= aCount; });
}

void TOneShotThreads::Run(std::function<void()> aWork, std::string aName) {
  Start(std::make_unique<TOneShotThread>(
      [work = std::move(aWork)] {
        try {
          work();
        } catch (...) {
          // Nobody waits for the outcome of a one-shot.
        }
      },
      std::move(aName)));
}

void TOneShotThreads::Start(std::unique_ptr<TThread> aThread) {
  std::unique_ptr<TThread> thread = std::move(aThread);
  std::vector<std::unique_ptr<TThread>> done;  // joined below, outside the lock
  std::lock_guard lock(FLock);
  for (auto it = FThreads.begin(); it != FThreads.end();) {
    if ((*it)->Running()) {
      ++it;
      continue;
    }
    done.push_back(std::move(*it));
    it = FThreads.erase(it);
  }
  thread->Start();
  FThreads.push_back(std::move(thread));
}

void TOneShotThreads::JoinAll() {
  std::vector<std::unique_ptr<TThread>> threads;
  {
    std::lock_guard lock(FLock);
    threads = std::move(FThreads);
    FThreads.clear();
  }
  for (std::unique_ptr<TThread>& thread : threads) {
    // Neither this thread itself nor one that waits for this thread's work right now
    // (its synchronised work runs here) can be joined here.
    if (thread->IsCurrentThread() || TThread::IsServing(thread->ThreadID()))
      TThread::JoinLater(std::move(thread));
    else
      thread.reset();
  }
}

void TThread::Sleep(uint32_t aMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
}

void TThread::SetMainThread() {
  gMainThreadId.store(std::this_thread::get_id());
}

bool TThread::IsMainThread() {
  return gMainThreadId.load() == std::this_thread::get_id();
}

void TThread::Queue(std::function<void()> aWork, const void* aTag, bool aForceQueue) {
  if (!aWork) return;
  if (!aForceQueue && IsMainThread()) {
    aWork();
    return;
  }
  PushWork(TQueuedWork{std::move(aWork), aTag, nullptr, {}});
}

void TThread::Synchronize(std::function<void()> aWork) {
  if (!aWork) return;
  if (IsMainThread()) {
    aWork();
    return;
  }
  auto wait = std::make_shared<TSyncWait>();
  PushWork(TQueuedWork{std::move(aWork), nullptr, wait, std::this_thread::get_id(), TComponentHold::Innermost()});
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(wait->Mutex);
    wait->Done.wait(lock, [&] { return wait->Finished; });
    error = std::move(wait->Error);
  }
  if (error) std::rethrow_exception(error);
}

std::vector<TComponentHold*> TThread::ServedHolds() {
  std::vector<TComponentHold*> holds;
  for (const TServing* serving = tServing; serving; serving = serving->Outer)
    if (serving->WaiterHolds) holds.push_back(serving->WaiterHolds);
  return holds;
}

bool TThread::IsServing(std::thread::id aThread) {
  if (aThread == std::thread::id()) return false;
  for (const TServing* serving = tServing; serving; serving = serving->Outer)
    if (serving->Waiter == aThread) return true;
  return false;
}

void TThread::RemoveQueuedEvents(const void* aTag) {
  if (!aTag) return;
  TMainQueue& q = MainQueue();
  std::lock_guard<std::mutex> lock(q.Mutex);
  std::erase_if(q.Items, [aTag](const TQueuedWork& w) { return !w.Wait && w.Tag == aTag; });
}

bool TThread::CheckSynchronize(int aTimeoutMs) {
  if (!IsMainThread()) throw EThread("CheckSynchronize called from a thread other than the main thread");
  TMainQueue& q = MainQueue();
  size_t pending;
  {
    std::unique_lock<std::mutex> lock(q.Mutex);
    if (q.Items.empty() && aTimeoutMs > 0)
      q.Arrived.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&q] { return !q.Items.empty(); });
    pending = q.Items.size();
  }
  // Only the work present now: work queued by the work itself waits for the next call,
  // so a handler that re-queues itself cannot keep this call from returning.
  bool ran = false;
  TQueuedWork item;
  for (; pending > 0 && PopWork(item); --pending) {
    ran = true;
    if (item.Wait)
      RunSynchronized(item);
    else
      item.Work();
  }
  return ran;
}

void TThread::SetWakeMainThread(std::function<void()> aWake) {
  TMainQueue& q = MainQueue();
  std::lock_guard<std::mutex> lock(q.Mutex);
  q.Wake = std::move(aWake);
}

void TThreadDeleter::operator()(TThread* aThread) const {
  if (!aThread) return;
  aThread->TerminateAndWait();
  delete aThread;
}

}  // namespace vrx
