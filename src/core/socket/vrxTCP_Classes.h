// The TCP component: the five events of a raw TCP endpoint and their delivery.
//
// Transports report what they notice through the DoNotify... operations and
// DoException; the component raises the matching event according to NotifyEvents:
// - neNoSync: at once, in the calling (reading) thread;
// - neAsynchronous: recorded in the pending list, and a runner is handed to the main
//   thread without waiting (TThread::Queue);
// - neSynchronous: recorded the same way, and the caller waits until the main thread
//   has run the runner (TThread::Synchronize).
// Records of every kind are raised in the order they were recorded, as in neNoSync: a
// connection's disconnect after its last message, also when a handler pumps the
// main-thread queue or raises. The connection handed to a disconnect event is
// freed (Free) right after the event, also when its handler raised.
//
// While QueueMessages is true, text and binary messages are held instead of raised;
// setting it false replays all held texts, then all held binaries, each in arrival
// order. QueueClear drops what is held.
//
// A handler that raises in neAsynchronous mode: its exception reaches the caller
// that pumps the main-thread queue, and the records behind it wait for the next run.
// In neSynchronous mode the handler's exception is its own failure, not the link's
// nor the waiting reader's: it goes to OnException (when the failing handler is
// OnException itself, it is dropped) and delivery goes on.
//
// Events run in the main thread in the two deferred modes, so a main thread that
// never pumps its queue (TThread::CheckSynchronize) never sees them, and in
// neSynchronous mode the reading thread waits for it. Runners that reach the main
// thread after the component is gone do nothing. The component must be destroyed on
// the main thread, after its transports stopped notifying.
#pragma once

#include "core/socket/vrxSocket_Classes.h"
#include "core/socket/vrxSocket_Notify.h"
#include "core/socket/vrxSocket_Options.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace vrx {

using TvrxTCPNotifyObject = TvrxNotifyObject<TvrxTCPConnection>;
using TvrxTCPObjectList = TvrxNotifyObjectList<TvrxTCPConnection>;

using TvrxTCPConnectEvent = std::function<void(const TvrxTCPConnectionPtr& Connection)>;
using TvrxTCPDisconnectEvent = std::function<void(const TvrxTCPConnectionPtr& Connection)>;
using TvrxTCPMessageEvent =
    std::function<void(const TvrxTCPConnectionPtr& Connection, const std::string& Text)>;
using TvrxTCPBinaryEvent =
    std::function<void(const TvrxTCPConnectionPtr& Connection, const TvrxBytesStream& Data)>;
// Connection is nullptr for an error without a connection.
using TvrxTCPExceptionEvent =
    std::function<void(const TvrxTCPConnectionPtr& Connection, const Exception& E)>;

class TvrxTCPComponent : public TvrxTCPComponent_Base {
public:
  explicit TvrxTCPComponent(TComponent* aOwner);
  ~TvrxTCPComponent() override;

  TvrxTCPConnectEvent OnConnect;
  TvrxTCPDisconnectEvent OnDisconnect;
  TvrxTCPMessageEvent OnMessage;
  TvrxTCPBinaryEvent OnBinary;
  TvrxTCPExceptionEvent OnException;

  bool QueueMessages() const { return FQueueMessages.load(); }
  void SetQueueMessages(bool aValue) { SetQueueEvents(aValue); }
  void QueueClear() { DoQueueClear(); }
  // The events recorded for the main thread and not raised yet (neAsynchronous,
  // neSynchronous), all kinds together. The list is bounded (see
  // vrxSocket_Notify.h).
  size_t PendingEvents() const { return FNotify.Count(); }

  // Raise an event now, in the calling thread; nothing when its handler is empty.
  virtual void DoEventConnect(const TvrxTCPConnectionPtr& aConnection);
  virtual void DoEventDisconnect(const TvrxTCPConnectionPtr& aConnection);
  virtual void DoEventMessage(const TvrxTCPConnectionPtr& aConnection, const std::string& aText);
  virtual void DoEventBinary(const TvrxTCPConnectionPtr& aConnection, const TvrxBytesStream& aData);
  // An exception whose message is empty gets aText; without an exception a plain
  // Exception with aText is raised to the handler.
  virtual void DoEventException(const TvrxTCPConnectionPtr& aConnection, const std::string& aText,
                                std::exception_ptr aE);

  // Deliver by NotifyEvents; nothing for a nullptr connection or while destroying.
  virtual void DoNotifyConnect(const TvrxTCPConnectionPtr& aConnection);
  virtual void DoNotifyDisconnect(const TvrxTCPConnectionPtr& aConnection);
  virtual void DoNotifyMessage(const TvrxTCPConnectionPtr& aConnection);
  virtual void DoNotifyBinary(const TvrxTCPConnectionPtr& aConnection);
  virtual void DoNotifyException(const TvrxTCPConnectionPtr& aConnection);
  virtual void DoNotifyExceptionNoConnection(const std::string& aText, std::exception_ptr aE);

  // The entry transports call when something failed; aE may be empty. Any thread:
  // each call reports its own text and exception (the connection's MsgException and
  // RawException are neither read nor written).
  virtual void DoException(const TvrxTCPConnectionPtr& aConnection, const std::string& aText,
                           std::exception_ptr aE);

protected:
  void BeforeDestroy() override;
  virtual void SetQueueEvents(bool aValue);
  virtual void DoReplayQueuedEvents();
  virtual void DoQueueClear();

  bool IsGoingAway() const { return FGoingAway.load() || IsDestroying(); }

private:
  enum TNotifyKind { nkConnect, nkDisconnect, nkMessage, nkBinary, nkException, nkCount };

  void HandOver();
  // A handler raised while a record was raised (see the header comment).
  void ReportHandlerFailure(TNotifyKind aKind, TvrxTCPNotifyObject& aRecord, std::exception_ptr aE);
  void NotifyException(const TvrxTCPConnectionPtr& aConnection, const std::string& aText, std::exception_ptr aE);
  void RaiseRecord(TNotifyKind aKind, TvrxTCPNotifyObject& aRecord);
  void RaiseDisconnectAndFree(const TvrxTCPConnectionPtr& aConnection);
  bool Deferred() const { return NotifyEvents() != neNoSync; }

  TvrxTCPObjectList FQueueMessage;
  TvrxTCPObjectList FQueueBinary;
  std::atomic<bool> FQueueMessages{false};
  std::atomic<bool> FQueueProcessing{false};
  std::atomic<bool> FGoingAway{false};
  // Pending notifications of every kind; runners that reach the main thread after the
  // component began to go away raise nothing.
  TvrxPendingNotifications<TvrxTCPConnection, nkCount> FNotify{
      [this](size_t aKind, TvrxTCPNotifyObject& aRecord) {
        if (!IsGoingAway()) RaiseRecord(TNotifyKind(aKind), aRecord);
      },
      [this] { return IsGoingAway(); },
      [this](size_t aKind, TvrxTCPNotifyObject& aRecord, std::exception_ptr aE) {
        ReportHandlerFailure(TNotifyKind(aKind), aRecord, std::move(aE));
      }};
};

}  // namespace vrx
