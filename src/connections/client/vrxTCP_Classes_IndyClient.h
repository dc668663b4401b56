// The client transport: a TCP client of the network library that owns one read
// thread and one lock. Both clients of the system (raw TCP and WebSocket) use it.
//
// The read thread polls the socket in short waits. On every pass it calls OnThread
// (the owner's per-pass supervision); while reading is switched on it waits up to
// 10 ms for data (under the client lock, which Connected also takes), calls OnRead
// when input is buffered (the owner reads and dispatches it itself) and then checks
// for a peer that closed. An exception of any of these steps goes to
// OnReadException; then reading stops: in tcpmDefault the thread ends, in
// tcpmCommands it only stops polling and goes on calling OnThread.
//
// Modes: tcpmDefault makes a new read thread at every Connect and ends it at every
// Disconnect; in tcpmCommands one thread lives as long as the client and Connect and
// Disconnect switch its polling on and off.
//
// Lifetime: the client lives in a std::shared_ptr (Create). The read thread holds the
// client only for the length of a pass, so the client is never freed under a running
// pass: when its last owner lets go during a pass, it goes at the end of that pass,
// on the read thread, and the thread ends. Owners whose handlers (OnThread, OnRead,
// OnReadException, OnStatus) reach their own objects stop the thread
// (StopReadThread) before those objects go.
//
// Who joins the read thread. One rule, no special cases:
// - The thread stays in FTCPRead, known as this client's read thread (HasReadThread,
//   and "inside" for the calls below), from its start until it has been joined; only
//   its joiner takes it out, after the join. It is registered with the owner's
//   lifecycle (vrxBase_Lifecycle.h) for the same span, so the owner, too, knows the
//   thread and a handler it waits for as ones that must not wait for its executor.
// - A stop (StopReadThread, Disconnect in tcpmDefault) always tells the thread to end.
//   It joins the thread only on a thread that may wait for it: never the thread
//   itself nor a handler it waits for in TThread::Synchronize (its events delivered
//   on the main thread), and, when the owner gave the client a lifecycle, only that
//   lifecycle's executor, or any such thread once the lifecycle is closed (the owner's
//   destruction). Any other stop hands the join over to the executor as a command of
//   its own, for that one thread; without a lifecycle the next call that may wait
//   joins it (Connect, a stop, at the latest the destructor). So a stop from a
//   handler, a timer or a user's write that failed never waits for the read thread.
//   The executor's join gives up once the lifecycle is closed (the owner is being
//   destroyed, maybe by that very thread, which then waits for the executor): the
//   thread stays in FTCPRead, told to end, and the destruction deals with it.
// - The join runs outside every lock, with the thread still in FTCPRead: during the
//   join the thread still finds itself inside, and whatever it asks of the client
//   (a stop, HasReadThread) sees the truth. FThreadLock guards FTCPRead and the
//   joining flag: a second caller that may wait while a join is under way waits
//   until that same join is done (on the main thread it runs queued work meanwhile,
//   as the join itself does), so every stop that waits returns once the thread has
//   ended, and no caller ever starts a second thread beside one not yet joined.
// - Connect in tcpmDefault (and in tcpmCommands after the thread was told to end)
//   joins the previous thread before the new one starts; it belongs to a thread that
//   may wait (the owner's executor), and raises EIdException where it cannot.
// - The destructor joins a thread still there (its caller is the last owner, which
//   may wait), except when the last owner lets go on the read thread itself (its pass
//   held the last reference): then the thread, which touches the client no more, is
//   handed to detail::FreeThreadFromInside. That is the only thread not joined here.
#pragma once

#include "connections/client/vrxTCP_Classes_Indy.h"
#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_Lifecycle.h"
#include "platform/net/TCPClient.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace vrx {

enum TvrxTCPMode { tcpmDefault, tcpmCommands };

class TvrxIdTCPClient;
class TvrxTCPReadThread;

using TvrxTCPClientNotifyEvent = std::function<void(TvrxIdTCPClient& Sender)>;
// E is the exception caught in the read thread.
using TvrxReadThreadExceptionEvent = std::function<void(TvrxIdTCPClient& Sender, std::exception_ptr E)>;

class TvrxIdTCPClient : public TIdTCPClient, public std::enable_shared_from_this<TvrxIdTCPClient> {
public:
  ~TvrxIdTCPClient() override;

  template <class T = TvrxIdTCPClient>
  static std::shared_ptr<T> Create() {
    return std::make_shared<T>();
  }

  // tcpmDefault: the previous read thread is ended and joined first (see the header
  // comment for who may). Then the connection is made and the read thread (created
  // now when needed) polls.
  void Connect() override;
  // Stops the polling (tcpmCommands) or tells the thread to end (tcpmDefault), closes
  // the link, empties the input buffer and, in tcpmDefault, joins the thread where
  // the caller may (see the header comment).
  void Disconnect(bool aNotifyPeer = true) override;
  // Whether the link stands, asked under the client lock.
  bool Connected();

  void EnterCS() { FCS.Acquire(); }
  void LeaveCS() { FCS.Release(); }

  // The read thread, created (and started) on first use. For the owner's thread.
  TvrxTCPReadThread& TCPRead();
  // Makes the read thread if there is none and tells it whether to read the socket, in
  // one step under the thread lock.
  void SetReadSocket(bool aValue);
  // There is a read thread that has not been joined yet (it may have ended).
  bool HasReadThread() const;
  // True when there is no read thread or it has ended.
  bool ReadThreadFinished() const;
  // Tells the read thread to end. With aWait, joins it where the caller may (see the
  // header comment), or else hands the join to the executor. Without, the caller (a
  // destruction) joins it later itself.
  void StopReadThread(bool aWait);

  TvrxTCPMode TCPMode = tcpmDefault;
  // The owner's lifecycle executor: every read thread is registered with it from its
  // start until it has been joined, and only its executor joins the thread while it is
  // open (see the header comment). Set before the first Connect.
  std::shared_ptr<TvrxLifecycle> Lifecycle;

  TvrxTCPClientNotifyEvent OnThread;
  TvrxTCPClientNotifyEvent OnRead;
  TvrxReadThreadExceptionEvent OnReadException;

protected:
  friend class TvrxTCPReadThread;
  virtual void DoThread();
  virtual void DoRead();
  virtual void DoReadException(std::exception_ptr E);

private:
  // The caller is aThread or runs work aThread waits for in TThread::Synchronize.
  static bool IsInside(const TvrxTCPReadThread& aThread);
  // The caller may join the read thread (not inside it; with a lifecycle, its executor
  // or any thread once it is closed).
  bool MayJoin(const TvrxTCPReadThread& aThread) const;
  // Tells the thread of generation aGeneration to end and, where the caller may, joins
  // it (or waits for the join under way); returns whether that thread is gone. Where
  // the caller may not, the join is handed over to the executor (when aHandOver) and
  // false returned. aGeneration 0: whichever thread is there.
  bool EndReadThread(uint64_t aGeneration, bool aWait, bool aHandOver);
  // Hands the join of the thread of aGeneration over to the lifecycle's executor.
  void HandJoinOver(uint64_t aGeneration);

  // FTCPRead, FGeneration, FJoining and FJoins. Never held while a thread is joined.
  mutable std::mutex FThreadLock;
  std::condition_variable FJoined;  // a join came to its end
  TvrxTCPReadThread& ReadThreadLocked();  // FThreadLock held
  // The read thread from its start until it has been joined.
  TThreadPtr<TvrxTCPReadThread> FTCPRead;
  uint64_t FGeneration = 0;  // of the thread in FTCPRead (each new thread counts one)
  bool FJoining = false;     // a caller is joining the thread in FTCPRead
  uint64_t FJoins = 0;       // joins done so far
  TvrxCriticalSection FCS;
};

class TvrxTCPReadThread : public TvrxIdThread {
public:
  // Starts at once; polls nothing until ReadSocket is switched on.
  TvrxTCPReadThread(std::weak_ptr<TvrxIdTCPClient> aClient, TvrxTCPMode aMode);
  ~TvrxTCPReadThread() override;

  bool ReadSocket() const { return FReadSocket.load(); }
  void SetReadSocket(bool aValue) { FReadSocket.store(aValue); }
  // The thread has begun at least one pass.
  bool Executed() const { return FExecuted.load(); }
  TvrxTCPMode TCPMode() const { return FTCPMode; }

protected:
  // One pass (see the header comment).
  void Run() override;

private:
  void Pass(TvrxIdTCPClient& aClient);
  void StopReading();

  std::weak_ptr<TvrxIdTCPClient> FClient;
  std::atomic<bool> FReadSocket{false};
  std::atomic<bool> FExecuted{false};
  const TvrxTCPMode FTCPMode;
};

}  // namespace vrx
