// The lifecycle executor of a client: every state change (activate, deactivate,
// reconnect, a redirect's follow, a token that completes a connect) is a command that
// one thread, owned by the client, carries out in the order it was handed over. No
// other thread connects, joins the read thread or frees a transport, so no special
// case is needed for a stop that comes from inside: the caller hands the command over
// and waits for it only when it may.
//
// Threads of a client ("inner" threads are those the executor may itself wait for):
//
//   caller                          hands over   waits for the command   why not
//   ------------------------------  -----------  ----------------------  ------------------------------
//   user's thread (any, main too)   yes          yes (main: pumps the     -
//                                                 queue meanwhile)
//   the executor itself             no: runs it  -                       it is the executor
//                                   inline
//   a read thread of the client     yes (also    no                      the executor joins it
//                                    its own join)
//   a handler the read thread       yes          no                      the read thread waits for it,
//     waits for (Synchronize)                                              the executor for the thread
//   a timer tick of the client      yes          no                      the executor stops the timer
//
//   executor   waits for   the read thread (join), a timer tick (stop), the peer's
//                          close answer (bounded), a connect (bounded by its time-out
//                          and ended at once by the client's abort, see below)
//   read thread waits for  the main thread in neSynchronous (a handler), never for
//                          the executor
//   Close()    waits for   the command under way, then joins the executor; called by
//                          the owner's destructor, never from an inner thread
//
// The read thread (vrxTCP_Classes_IndyClient.h) is registered here from its start
// until it has been joined, and its transport keeps it as its read thread for the same
// span, so during the join it and a handler it waits for still count as inner. Only
// the executor joins it while the lifecycle is open: a stop anywhere else (on the
// thread itself, in a handler, in a tick, in a user's failed write) only tells it to
// end and hands its join over as a command of its own. Once the lifecycle is closed,
// the owner's destruction joins it.
//
// No lock is held while a thread is joined: commands are queued under FLock and run
// outside it. The executor is no self-freeing thread: the owner joins it (Close).
// A command that could hang on the network (a connect) must be ended by the owner
// before Close (it aborts the socket's open, which the connect polls).
#pragma once

#include "platform/rtl/Threads.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrx {

class TvrxLifecycle {
public:
  explicit TvrxLifecycle(std::string aName);
  ~TvrxLifecycle();
  TvrxLifecycle(const TvrxLifecycle&) = delete;
  TvrxLifecycle& operator=(const TvrxLifecycle&) = delete;

  // Carries aCommand out after every command handed over before it. On the executor
  // itself it runs at once (a command's own state changes are part of it). Another
  // caller waits for its end when aWait is set and the caller is no inner thread.
  // Returns whether the command has run by the time the call returns. After Close the
  // command is dropped. Exceptions of a command are dropped; a command reports its
  // own failures.
  bool Run(std::function<void()> aCommand, bool aWait = true);
  // The caller is an inner thread: the executor, a registered thread, a thread inside
  // an inner scope, or one running work such a thread waits for in Synchronize.
  bool IsInner() const;
  bool IsExecutor() const;
  // Registers a thread the executor may wait for (a read thread) until it is removed,
  // which its joiner does once it has ended.
  void AddThread(std::thread::id aThread);
  // The registered threads that wait in Synchronize for the work the caller runs now
  // (a handler on the main thread in neSynchronous): the caller may not wait for them.
  int32_t ServedThreads() const;
  void RemoveThread(std::thread::id aThread);
  // Drops the commands not yet begun, waits for the one under way and joins the
  // executor; later commands are dropped. Not from an inner thread.
  void Close();
  // Commands handed over and not yet done (the one under way included).
  size_t Pending() const;
  // Close has been called: no command runs any more.
  bool Closed() const;

  // Marks the current thread as an inner thread of aLifecycle for the scope's lifetime
  // (a timer tick).
  class TScope {
  public:
    explicit TScope(const TvrxLifecycle* aLifecycle);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

  private:
    const TvrxLifecycle* FPrevious;
  };

private:
  class TExecutorThread;
  void Execute(TThread& aThread);

  const std::string FName;
  mutable std::mutex FLock;  // everything below
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FQueue;
  uint64_t FHandedOver = 0;  // commands handed over so far
  uint64_t FDone = 0;        // commands done or dropped so far
  bool FBusy = false;
  bool FClosed = false;
  std::vector<std::thread::id> FThreads;
  std::thread::id FExecutorId;
  std::unique_ptr<TThread> FThread;
};

}  // namespace vrx
