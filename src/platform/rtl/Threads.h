// Threads and the main-thread queue of the run-time library stand-in.
//
// TThread wraps one std::thread that runs the virtual Execute. A thread object is
// created stopped; Start runs it (a constructor cannot start it, because Execute must
// not be called before the most derived constructor has finished). Terminate only
// sets a flag that Execute polls (Terminated) and wakes WaitForTermination; WaitFor
// blocks until Execute has returned and joins the std::thread.
//
// Lifetime: every thread has an owner that joins it; no thread frees itself.
// - An owned thread lives in a TThreadPtr, whose deleter terminates and waits for it
//   before deleting, so Execute never runs on a half-destroyed object. Classes whose
//   Execute uses their own members should also call TerminateAndWait in their
//   destructor, because a plain delete reaches ~TThread only after the derived parts
//   are gone.
// - A thread never joins itself: WaitFor from the thread itself raises EThread. A
//   thread told to end from inside its own work is only terminated; its owner keeps
//   the object and joins it later (its next start or stop, its destruction).
// - The one thread that outlives its owner (the owner is destroyed on that very
//   thread, or on a thread that thread waits for) is handed to the process-wide
//   joiner with JoinLater: one thread, made on first need and never destroyed (like
//   the main-thread queue), that joins and deletes each thread handed to it once it
//   has ended, in whatever order they end.
// - An owner that starts one-shot threads and must outlive none of them keeps them in a
//   TOneShotThreads, which joins them (at the latest in its destructor).
//
//   thread                            joined by
//   --------------------------------  ----------------------------------------------
//   an owned thread (TThreadPtr)      its owner: at its next start, its stop, its
//                                     destruction (never from the thread itself)
//   a one-shot of a TOneShotThreads   the next Run, JoinAll, or the destructor; the
//                                     one that runs JoinAll itself, or that waits in
//                                     Synchronize for the work that runs JoinAll
//                                     (an owner destroyed by a handler the one-shot
//                                     waits for): the joiner
//   a thread whose owner died on it   the joiner (JoinLater)
//   work nobody can wait for          the joiner (RunJoinedLater)
//   the joiner                        nobody: it waits for work until the process ends
//
// At the end of the process: threads still run while exit handlers and the
// destructors of statics do (a namespace-scope component joins its threads from its
// destructor; a component never freed keeps them, and what the joiner holds may still
// be finishing). Nothing they use is torn down beneath them, so no exit handler waits
// for them: the main-thread queue, the thread counts and the joiner are never
// destroyed, and OpenSSL is set up when this library is loaded, before it starts a
// thread, without the exit handler that would free its tables (OpenSSL registers that
// handler when it is first set up, which may be after a global component was made, so
// it would run before that component's destructor). A thread's OpenSSL state is freed
// by OpenSSL itself when the thread exits.
//
// Every thread's top level catches every exception: an exception that leaves Execute
// is kept as FatalException() and never reaches std::terminate.
//
// Main-thread queue: one process-wide queue of work for "the main thread" (the thread
// that ran static initialisation, or the one that called SetMainThread). Queue
// returns at once; Synchronize waits until the main thread has run the work and
// re-raises the work's exception in the waiting caller. Both run the work inline when
// the caller is the main thread. Work runs only while the main thread calls
// CheckSynchronize (or waits in WaitFor, which pumps the queue).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace vrx {

class TComponentHold;

VRX_DECLARE_EXCEPTION(EThread, Exception);

class TThread {
public:
  explicit TThread(std::string aName = std::string());
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  // Runs Execute on a new std::thread. A thread that is still running but was
  // terminated runs on (its Terminated flag is cleared, and when Execute has already
  // seen the flag it is called once more); a thread whose Execute has ended is joined
  // (waited for, when it is still on its way out) and started afresh; a running one
  // is left alone.
  void Start();
  // Asks Execute to end: sets Terminated and wakes WaitForTermination.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // True between Start and the end of Execute (including an OnTerminate handler).
  bool Running() const;
  // Blocks until Execute has returned, then joins. Returns at once for a thread never
  // started. On the main thread it keeps pumping the main-thread queue, so a thread
  // that waits in Synchronize cannot dead-lock with the main thread waiting for it.
  // Raises EThread when called by the thread itself.
  void WaitFor();
  // Terminate, then WaitFor unless the caller is the thread itself.
  void TerminateAndWait();

  // Hands a thread over to the process-wide joiner, which joins and deletes it once
  // Execute has ended (terminate it first when it must end). For a thread whose owner
  // goes while the thread cannot be waited for: the owner is destroyed on the thread
  // itself or on one that waits for it. Nobody may touch the thread afterwards.
  template <class Ptr>
  static void JoinLater(Ptr&& aOwner) {
    JoinLaterRaw(aOwner.release());
  }
  static void JoinLaterRaw(TThread* aThread);
  // Runs aWork once on a thread the joiner owns from the start: for work no owner can
  // wait for (the end of a program the user keeps open). Exceptions are dropped.
  static void RunJoinedLater(std::function<void()> aWork, std::string aName);

  const std::string& Name() const { return FName; }
  void SetName(std::string aName) { FName = std::move(aName); }
  std::thread::id ThreadID() const;
  bool IsCurrentThread() const { return ThreadID() == std::this_thread::get_id(); }
  // The exception that left Execute, if any.
  std::exception_ptr FatalException() const;

  // Runs on the thread itself after Execute returns (exceptions are dropped).
  std::function<void(TThread*)> OnTerminate;

  static void Sleep(uint32_t aMs);

  // ---- Threads of the whole process ----
  // Threads of this class running now: started and not yet at their end (a joined
  // thread has reached it).
  static int RunningThreads();
  // Waits up to aTimeoutMs until at most aCount threads of this class run; returns
  // whether they do (for tests that check what an object leaves behind).
  static bool WaitForRunningThreads(int aCount, int aTimeoutMs);

  // ---- Main-thread queue ----
  static void SetMainThread();
  static bool IsMainThread();
  // Hands the work to the main thread without waiting; runs it at once when the caller
  // is the main thread (exceptions then reach the caller), unless aForceQueue is set.
  // aTag groups work for RemoveQueuedEvents.
  static void Queue(std::function<void()> aWork, const void* aTag = nullptr, bool aForceQueue = false);
  // Runs the work on the main thread and waits for it; its exception is re-raised here.
  static void Synchronize(std::function<void()> aWork);
  // The calling thread is running work that the thread aThread waits for in
  // Synchronize (a handler of that thread's events, also several levels down when the
  // work pumps the queue): waiting here for aThread to end would never end, as it
  // goes on only once this work has returned.
  static bool IsServing(std::thread::id aThread);
  // The innermost component holds (Classes.h) of the threads whose synchronised work
  // this thread runs now, innermost serving first: they wait for this thread inside
  // them, so a release here leaves the memory to them.
  static std::vector<TComponentHold*> ServedHolds();
  // Drops queued (not synchronised) work carrying the tag, e.g. before its owner dies.
  static void RemoveQueuedEvents(const void* aTag);
  // Main thread only: runs the work queued so far, waiting up to aTimeoutMs for some to
  // arrive when there is none. Returns whether it ran anything. An exception raised by
  // queued work propagates to the caller; the rest stays queued for the next call.
  static bool CheckSynchronize(int aTimeoutMs = 0);
  // Waits on aCondition, aLock held on entry and on return, until aDone() holds. The
  // main thread wakes every aPumpMs and runs the queued work meanwhile: the thread it
  // waits for may itself wait in Synchronize. Another thread wakes every aOtherMs, or
  // only when notified when aOtherMs is negative.
  template <class TDone>
  static void WaitRunningQueue(std::unique_lock<std::mutex>& aLock, std::condition_variable& aCondition,
                               TDone aDone, int aPumpMs, int aOtherMs) {
    if (!IsMainThread()) {
      if (aOtherMs < 0) {
        aCondition.wait(aLock, aDone);
        return;
      }
      while (!aDone()) aCondition.wait_for(aLock, std::chrono::milliseconds(aOtherMs));
      return;
    }
    while (!aDone()) {
      aCondition.wait_for(aLock, std::chrono::milliseconds(aPumpMs));
      if (aDone()) break;
      aLock.unlock();
      try {
        CheckSynchronize(0);
      } catch (...) {
        // Queued work that fails while the main thread waits has no caller to report
        // to; the waiting must go on.
      }
      aLock.lock();
    }
  }
  // Called (on the queuing thread) whenever work is queued, so that a main loop that
  // waits on something else can wake up and call CheckSynchronize.
  static void SetWakeMainThread(std::function<void()> aWake);

protected:
  virtual void Execute() = 0;
  // Sleeps up to aMs or until Terminate is called; returns Terminated().
  bool WaitForTermination(uint32_t aMs);

private:
  void ThreadProc();
  void Finish();
  static void RunJoiner();
  void WaitUntilFinished();
  void JoinIfNeeded();

  std::string FName;
  std::thread FThread;
  mutable std::mutex FMutex;  // guards the fields below and FThread's id
  std::condition_variable FStateChanged;
  std::mutex FJoinMutex;  // one joiner at a time
  std::atomic<bool> FTerminated{false};
  bool FRunning = false;
  std::atomic<bool> FAlive{false};  // FRunning, for the joiner, which holds another lock
  bool FRestart = false;
  bool FFinishing = false;  // Execute has ended for good; FRestart is no longer read
  std::thread::id FThreadId;
  std::exception_ptr FFatalException;
};

// One-shot threads of an owner that must not outlive it (a component whose handlers
// they call): each is joined once it is done, at the latest by JoinAll or the
// destructor. A one-shot that ends its owner runs JoinAll itself: it cannot join
// itself, so it is handed to the process-wide joiner and runs on alone.
class TOneShotThreads {
public:
  TOneShotThreads() = default;
  TOneShotThreads(const TOneShotThreads&) = delete;
  TOneShotThreads& operator=(const TOneShotThreads&) = delete;
  ~TOneShotThreads() { JoinAll(); }

  // Starts aWork on a thread of its own; the threads already done are joined.
  // Exceptions of aWork are dropped.
  void Run(std::function<void()> aWork, std::string aName);
  // The same for a thread of the caller's own class, not yet started (its destructor
  // must wait for its Execute, as TThreadPtr's deleter does).
  void Start(std::unique_ptr<TThread> aThread);
  // Joins every thread started so far. The work of those threads must not wait for
  // the caller (close the way into the owner first).
  void JoinAll();

private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TThread>> FThreads;
};

struct TThreadDeleter {
  void operator()(TThread* aThread) const;
};

template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadDeleter>;

}  // namespace vrx
