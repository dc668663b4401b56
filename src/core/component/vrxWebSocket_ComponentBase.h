// The root of every WebSocket endpoint: clients, servers, sub-protocols and APIs.
//
// It owns the seven user events of a WebSocket endpoint and decides for every
// notification a connection raises (connected, disconnected, text, binary, fragment,
// error, exception) in which thread and when the user's handler runs:
// - neNoSync: at once, in the thread that noticed it (normally a reading thread);
// - neAsynchronous: recorded in the pending list and run later by the main thread;
// - neSynchronous: recorded the same way; the noticing thread waits until the main
//   thread has run it.
// In the deferred modes the records of every kind are raised in the order they were
// recorded: a connection's disconnect after its last message, whatever a handler
// does meanwhile (pumps the main-thread queue, raises, reconnects).
// A handler that raises: in neAsynchronous mode its exception reaches the caller that
// pumps the main-thread queue. In neSynchronous mode it is the handler's own failure,
// not the link's nor the waiting reader's: it goes to OnException (OnError with its
// text when no OnException is assigned; dropped when the failing handler is one of
// those two) and delivery goes on.
// QueueMessages holds message, binary and fragment events back until it is cleared;
// clearing it replays them (messages, then binaries, then fragments, each in arrival
// order) in the calling thread.
//
// Lifetime: pending records keep their connection alive (shared_ptr). A disconnect
// frees (releases) the connection after its event; destroying the component drops
// pending records and cancels queued runners, so a runner never runs on a freed
// component. A handler may destroy its own component: the main thread's raise of a
// deferred record and a direct disconnect's raise-then-free hold it (TComponentHold,
// Classes.h), so the code after the handler runs on live memory; the run of the
// pending list then stops (ClosedWatch).
//
// Threading: notifications arrive on reading, server and timer threads; deferred
// runners run on the main thread (TThread::CheckSynchronize). Delivery is shared
// with the TCP component (vrxSocket_Notify.h): each record leaves its list before
// its handler runs, so producers never wait for a handler and a handler may stop the
// connection and wait for its reading thread.
#pragma once

#include "core/socket/vrxSocket_Classes.h"
#include "core/socket/vrxSocket_Notify.h"
#include "core/websocket/vrxWebSocket_Classes.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace vrx {

using TvrxWSNotifyObject = TvrxNotifyObject<TvrxWSConnection>;
using TvrxWSObjectList = TvrxNotifyObjectList<TvrxWSConnection>;

using TvrxWSConnectEvent = std::function<void(const TvrxWSConnectionPtr& Connection)>;
using TvrxWSDisconnectEvent = std::function<void(const TvrxWSConnectionPtr& Connection, int32_t Code)>;
using TvrxWSErrorEvent = std::function<void(const TvrxWSConnectionPtr& Connection, const std::string& Error)>;
// Connection is empty for an exception that belongs to no connection.
using TvrxExceptionEvent = std::function<void(const TvrxWSConnectionPtr& Connection, const Exception& E)>;

class TvrxWSComponent_Base : public TvrxTCPComponent_Base {
public:
  explicit TvrxWSComponent_Base(TComponent* aOwner);
  ~TvrxWSComponent_Base() override;

  bool QueueMessages() const { return FQueueMessages.load(); }
  void SetQueueMessages(bool aValue) { SetQueueEvents(aValue); }
  void QueueClear() { DoQueueClear(); }
  // The events recorded for the main thread and not raised yet (neAsynchronous,
  // neSynchronous), all kinds together. The list is bounded (see
  // vrxSocket_Notify.h).
  size_t PendingEvents() const { return FNotify.Count(); }

  // ---- Notifications (called by connections, transports and the routing layer) ----
  // Nothing while destroying or without a connection; an internal connection raises
  // nothing (its disconnect still frees it).
  virtual void DoNotifyConnect(const TvrxWSConnectionPtr& Connection);
  // Delivers the disconnect with the connection's CloseCode, then frees the
  // connection (at once in neNoSync, by the runner after the event otherwise).
  virtual void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection);
  // The connection's MsgReceived.
  virtual void DoNotifyMessage(const TvrxWSConnectionPtr& Connection);
  // The connection's received-data stream (a copy when deferred).
  virtual void DoNotifyBinary(const TvrxWSConnectionPtr& Connection);
  virtual void DoNotifyFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                  TOpcode OpCode, bool Continuation);
  // The connection's MsgError.
  virtual void DoNotifyError(const TvrxWSConnectionPtr& Connection);
  // The connection's MsgException and RawException.
  virtual void DoNotifyException(const TvrxWSConnectionPtr& Connection);
  virtual void DoNotifyExceptionNoConnection(const std::string& Error, std::exception_ptr E);

  // The one entry for every exception a component catches (Connection may be empty):
  // reported through OnException when assigned; the connection then runs its
  // DoAfterException. Any thread: reports of one connection go one at a time
  // (TryBeginReport), and one that meets another under way on another thread is
  // taken for the same failure and not reported twice. DoError likewise.
  virtual void DoException(const TvrxWSConnectionPtr& Connection, const std::string& Error,
                           std::exception_ptr E);
  // The same for error texts, through OnError.
  void DoError(const TvrxWSConnectionPtr& Connection, const std::string& Error);
  // A user handler raised E while raising an event of Connection, and the handler's
  // failure is reported rather than passed on (see the header comment): through
  // OnException, else OnError with its text, in the calling thread. The connection is
  // left as it is (the failure is not the link's); a report handler that raises in
  // turn is dropped.
  void ReportHandlerException(const TvrxWSConnectionPtr& Connection, std::exception_ptr E);

  using TvrxTCPComponent_Base::DoFreeConnection;
  // Marks the connection freed and drops this component's hold on it. Descendants
  // decide when (servers may collect connections, clients hold the last one back).
  virtual void DoFreeConnection(const TvrxWSConnectionPtr& Connection);

  TvrxWSConnectEvent OnConnect;
  TvrxWSDisconnectEvent OnDisconnect;
  TvrxWSMessageEvent OnMessage;
  TvrxWSBinaryEvent OnBinary;
  TvrxWSFragmentedEvent OnFragmented;
  TvrxWSErrorEvent OnError;
  TvrxExceptionEvent OnException;

  // Raise the user's events now, in the calling thread (message, binary and fragment
  // are held back while QueueMessages is set and a handler is assigned).
  virtual void DoEventConnect(const TvrxWSConnectionPtr& Connection);
  virtual void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code);
  virtual void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text);
  virtual void DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data);
  virtual void DoEventFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                 TOpcode OpCode, bool Continuation);
  virtual void DoEventError(const TvrxWSConnectionPtr& Connection, const std::string& Error);
  // An exception whose message is empty gets Error; without one a plain Exception
  // carrying Error goes to the handler.
  virtual void DoEventException(const TvrxWSConnectionPtr& Connection, const std::string& Error,
                                std::exception_ptr E);

protected:
  void BeforeDestroy() override;
  bool IsGoingAway() const { return FGoingAway.load() || IsDestroying(); }
  // Hands work to the main thread by the mechanism of the pending events: it does
  // nothing once the component is going away. aWait: the caller waits for it.
  void HandOverToMainThread(bool aWait, std::function<void()> aWork) {
    FNotify.HandOverWork(this, aWait, std::move(aWork));
  }

  // Raises the disconnect event at once, then frees the connection (a failure while
  // freeing does not hide the event).
  void RaiseDisconnectAndFree(const TvrxWSConnectionPtr& Connection, int32_t Code);

  virtual void SetQueueEvents(bool aValue);
  // Replays held messages, then binaries, then fragments, each in arrival order.
  virtual void DoReplayQueuedEvents();
  // Drops every held message, binary and fragment.
  virtual void DoQueueClear();

private:
  enum TNotifyKind { nkConnect, nkDisconnect, nkMessage, nkBinary, nkFragment, nkError, nkException, nkCount };

  bool Deferred() const { return NotifyEvents() != neNoSync; }
  // A reading thread's message, binary or fragment may wait for room (see
  // TvrxPendingNotifications::WaitForRoom); false: not to be recorded.
  bool WaitForRoom(const TvrxWSConnection& Connection);
  // A record of a message kind whose connection the user ended: dropped.
  static bool IsEnded(TNotifyKind aKind, const TvrxWSConnectionPtr& Connection);
  void HandOver();
  // A handler raised while a record was raised (see the header comment).
  void ReportHandlerFailure(TNotifyKind aKind, TvrxWSNotifyObject& aRecord, std::exception_ptr aE);
  void RaiseRecord(TNotifyKind aKind, TvrxWSNotifyObject& aRecord);
  void FreeAfterDisconnect(const TvrxWSConnectionPtr& Connection);

  TvrxWSObjectList FQueueMessage, FQueueBinary, FQueueFragment;
  std::atomic<bool> FQueueMessages{false};
  std::atomic<bool> FQueueProcessing{false};
  std::atomic<bool> FGoingAway{false};
  // Pending notifications of every kind; runners that reach the main thread after the
  // component began to go away raise nothing.
  TvrxPendingNotifications<TvrxWSConnection, nkCount> FNotify{
      [this](size_t aKind, TvrxWSNotifyObject& aRecord) {
        // A handler may destroy this component: its memory lasts for the record's raise.
        TComponentHold hold(this);
        if (!IsGoingAway()) RaiseRecord(TNotifyKind(aKind), aRecord);
      },
      [this] { return IsGoingAway(); },
      [this](size_t aKind, TvrxWSNotifyObject& aRecord, std::exception_ptr aE) {
        ReportHandlerFailure(TNotifyKind(aKind), aRecord, std::move(aE));
      }};
};

}  // namespace vrx
