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
//   executor   waits for   the read thread (join), a timer (its stop: its thread and
//                          a tick it runs on the main thread), the peer's close answer
//                          (bounded), a connect (bounded by its time-out and ended at
//                          once by the client's abort, see below); each wait for a
//                          thread of the client gives up once the lifecycle is closed
//   read thread waits for  the main thread in neSynchronous (a handler), never for
//                          the executor
//   Close()    waits for   the command under way, then joins the executor; from
//                          inside (below) for neither
//
// Close from an inner thread (a handler that stops its client and then destroys it in
// the same pass, on the read thread, on the main thread the read thread waits for, or
// in a tick): the command under way may be waiting for that very caller (the join of
// the read thread, the stop of the timer whose tick runs). Close marks the lifecycle
// closed first and wakes the executor, whose waits for the client's threads
// (WaitOnExecutor) then give up at once: the thread is left told to end, and the
// owner's destruction, after Close, joins it or, when it is inside that thread, hands
// it to the process-wide joiner. So the command under way returns without waiting for
// the caller, and Close waits for it with the client still whole: no command ever runs
// on a freed client, and the executor is joined by its owner as always. The owner
// closes the lifecycle before it closes its gate (which waits for the calls under way,
// the executor's among them).
//
//   wait of the executor for          open lifecycle     closed lifecycle
//   --------------------------------  -----------------  -------------------------------
//   a read thread's end (a join)      until it has ended gives up: the thread stays with
//                                                        its transport, told to end
//   a timer's end (its stop)          until it has ended gives up: the timer stays with
//                                     and no tick runs   its owner, told to end
//   the peer's close answer, which    up to 2 s          gives up: the link is dropped
//     the read thread reads
//
// Close from inside the command under way: a handler that the command raises on the
// executor (neNoSync: the disconnect of a stop, the connect of an activation) or on
// the main thread while the executor waits for it in Synchronize (neSynchronous)
// destroys the client. The command cannot end before that caller returns, so Close
// marks the lifecycle closed, drops the commands not begun and hands the executor to
// the process-wide joiner (TThread::JoinLater), which joins it once the command has
// returned and the executor has left its loop; Close waits for nothing. The command
// holds its client (its call through the client's gate, vrxBase_Gate.h), so the destruction
// runs BeforeDestroy at once and the client's memory lasts until the command has
// returned: the rest of the command walks a client that says csDestroying, whose gate
// is closed, never freed memory. The executor and a caller waiting in Run keep the
// lifecycle itself (the owner's reference goes with the owner) until they have left it.
//
//   Close called on                        waits for                 executor joined by
//   -------------------------------------  ------------------------  -------------------
//   a thread the executor does not wait    the command under way     that caller
//     for at that moment
//   the executor (a handler it raises)     nothing                   the joiner
//   the main thread serving the executor   nothing                   the joiner
//     in Synchronize
//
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

class TvrxLifecycle : public std::enable_shared_from_this<TvrxLifecycle> {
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
  // The registered threads and the executor that wait in Synchronize for the work the
  // caller runs now (a handler on the main thread in neSynchronous): the caller may not
  // wait for them.
  int32_t ServedThreads() const;
  void RemoveThread(std::thread::id aThread);
  // Drops the commands not yet begun, ends the executor's waits for the client's
  // threads (see the header comment), waits for the command under way and joins the
  // executor; later commands are dropped. From inside the command under way (on the
  // executor, or serving it in Synchronize) it waits for nothing and hands the executor
  // to the process-wide joiner.
  void Close();
  // On an executor: waits until aDone holds (a thread of the client has ended) and
  // returns true, or gives up and returns false once that executor's lifecycle is
  // closed (at once when it is already). On any other thread: true at once, the
  // caller waits as it would anyway.
  static bool WaitOnExecutor(const std::function<bool()>& aDone);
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
