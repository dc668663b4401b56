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
// Threading: the owners (the WebSocket and TCP clients) connect, disconnect and stop
// the thread only on their lifecycle executor or a user's thread (see
// vrxBase_Lifecycle.h), never on the read thread or in a handler it waits for; the
// read thread is registered with the executor until it has been joined. What
// follows is this class's own guard for any other owner. Connect and the settings
// belong to the owner's thread. Disconnect may be
// called from any thread; it waits until the read thread has ended, except on the
// read thread itself, which cannot wait for itself, and in a handler that the read
// thread waits for in TThread::Synchronize (its events delivered on the main thread),
// which that thread cannot leave before the handler returns: there the thread is told
// to end and kept, and the next call that may wait (StopReadThread with aWait,
// Connect, Disconnect from another thread, at the latest the destructor) joins it, so
// no read thread outlives its client.
#pragma once

#include "connections/client/vrxTCP_Classes_Indy.h"
#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_Lifecycle.h"
#include "platform/net/TCPClient.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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

  // tcpmDefault: the previous read thread is ended and freed first. Then the
  // connection is made and the read thread (created now when needed) polls.
  void Connect() override;
  // Stops the polling (tcpmCommands) or ends the thread (tcpmDefault), closes the
  // link, empties the input buffer and, in tcpmDefault, waits for the thread (see
  // the header comment for a call from the read thread).
  void Disconnect(bool aNotifyPeer = true) override;
  // Whether the link stands, asked under the client lock.
  bool Connected();

  void EnterCS() { FCS.Acquire(); }
  void LeaveCS() { FCS.Release(); }

  // The read thread, created (and started) on first use. For the owner's thread.
  TvrxTCPReadThread& TCPRead();
  // Makes the read thread if there is none and tells it whether to read the socket, in
  // one step under the thread lock: a stop from another thread (destruction while the
  // lifecycle thread connects) may free the thread as soon as the lock is let go.
  void SetReadSocket(bool aValue);
  bool HasReadThread() const;
  // True when there is no read thread or it has ended.
  bool ReadThreadFinished() const;
  // Tells the read thread to end. With aWait, waits until it and the threads told to
  // end before have ended, except inside the read thread (or a handler it waits for; see
  // Disconnect).
  void StopReadThread(bool aWait);

  TvrxTCPMode TCPMode = tcpmDefault;
  // The owner's lifecycle executor: every read thread is registered with it from its
  // start until it has been joined, so that the owner knows the thread (and a handler
  // it waits for) as one the executor may wait for. Set before the first Connect.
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
  // Ends the thread and frees it, then joins the retired threads it may wait for; on
  // the read thread (or in a handler it waits for) the thread is only told to end and
  // joins the retired ones.
  void FreeReadThread();
  // Joins and frees the retired threads that the caller is not inside.
  void JoinRetired();
  // The caller is aThread or runs work aThread waits for in TThread::Synchronize.
  static bool IsInside(const TvrxTCPReadThread& aThread);
  // Joins and frees aThread, then removes it from the lifecycle's threads.
  void JoinThread(TThreadPtr<TvrxTCPReadThread>& aThread);

  mutable std::mutex FThreadLock;  // FTCPRead, FRetired
  TvrxTCPReadThread& ReadThreadLocked();  // FThreadLock held
  TThreadPtr<TvrxTCPReadThread> FTCPRead;
  // Read threads told to end from inside (see FreeReadThread), not joined yet.
  std::vector<TThreadPtr<TvrxTCPReadThread>> FRetired;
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
