// Building blocks of server sub-protocols that exchange JSON messages and want them
// acknowledged by the peer.
//
// TvrxWSMessage_Base wraps one JSON document with a read phase (DoEnterRead parses a
// received text, DoReadValue/DoReadItem take fields, Read ends the phase) and a write
// phase (DoEnterWrite, DoWriteValue, Write returns the text and empties the document
// for the next message). Text values go in and come out as the document keeps them:
// in JSON-escaped form, so a value read from one message can be written into another
// unchanged, and a descendant escapes any other text before it writes it.
//
// TvrxWSAckMessageList keeps the messages sent and not yet acknowledged, one per ID.
// Its "Ack Timer" hands every message older than Timeout seconds back through
// OnMessage (resend it), at most once per Timeout, until Delete removes it (the peer's
// acknowledgment arrived). A message holds its connection weakly: a message whose
// connection is gone or disconnected can never be resent and is dropped instead, so
// the list cannot outgrow the live connections; DeleteConnection drops them at once.
// Ages run on a monotonic clock (milliseconds), replaceable for tests.
//
// Threading: every list operation takes the list's lock; the resend pass copies the
// overdue connections and texts under the lock and raises OnMessage after releasing
// it, so a resend handler may write, add and delete freely. Set OnMessage, OnException
// and the clock before Start. A message object belongs to one thread at a time; its
// lock (DoEnterCS/DoLeaveCS) is there for descendants that share one.
#pragma once

#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxJSON.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"
#include "core/websocket/vrxWebSocket_Classes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

// Milliseconds of a monotonic clock.
using TvrxMonotonicClock = std::function<int64_t()>;

// One message awaiting its acknowledgment.
class TvrxWSAckMessage : public TPersistent {
public:
  const char* ClassName() const noexcept override { return "TvrxWSAckMessage"; }

  // Where the message was sent; empty once the connection is freed.
  std::weak_ptr<TvrxWSConnection> Connection;
  // The message as sent.
  std::string Text;
  // Monotonic milliseconds when it was added, later when it was last handed back.
  int64_t Date = 0;
  // The identifier the peer acknowledges.
  std::string ID;
};

using TvrxWSAckMessagePtr = std::shared_ptr<TvrxWSAckMessage>;
using TvrxTimerOnException = std::function<void(TvrxTimer* Sender, const Exception& E)>;

class TvrxWSAckMessageList : public TvrxThreadList<TvrxWSAckMessagePtr> {
public:
  TvrxWSAckMessageList();
  ~TvrxWSAckMessageList() override;

  // Raised when the timer's tick fails.
  TvrxTimerOnException OnException;
  // Raised for each overdue message: resend Text on Connection.
  TvrxWSMessageEvent OnMessage;
  // Age in seconds after which a message is overdue; read by the timer's pass under
  // the list's lock.
  int32_t Timeout = 300;
  // Period of the timer in seconds, taken by Start.
  int32_t Interval = 60;

  // A message with the same ID already listed is returned and the given one is not
  // taken (the caller's reference is its last, so it goes away); otherwise the
  // message is stamped with the clock and appended, and returned.
  TvrxWSAckMessagePtr Add(const TvrxWSAckMessagePtr& aMessage);
  // Removes the first message with exactly this ID; nothing when there is none.
  void Delete(const std::string& aID);
  // The first message with exactly this ID, or null.
  TvrxWSAckMessagePtr GetMessage(const std::string& aID);
  // Removes the messages sent on that connection (it disconnected).
  void DeleteConnection(const TvrxWSConnectionPtr& aConnection);
  void Clear() override;

  // Creates the "Ack Timer" on first start; runs it every Interval seconds (not at
  // all while Interval is 0 or less).
  void Start();
  void Stop();
  // True while the timer runs.
  bool Started() const;

  // The clock of the ages; vrxMonotonicMs unless replaced.
  void SetClock(TvrxMonotonicClock aClock);

  // The resend pass, run by the timer: every message whose age in whole seconds
  // exceeds Timeout is stamped anew and handed to OnMessage; messages whose
  // connection is gone or disconnected are dropped.
  virtual void OnTimerEvent(TvrxTimer* Sender);
  virtual void OnTimerExceptionEvent(TvrxTimer* Sender, const Exception& E);

private:
  int64_t Now() const;

  TvrxMonotonicClock FClock;
  mutable std::mutex FTimerLock;
  std::unique_ptr<TvrxTimer> FTimer;
};

class TvrxWSMessage_Base : public TComponent {
public:
  explicit TvrxWSMessage_Base(TComponent* aOwner = nullptr);
  ~TvrxWSMessage_Base() override;

  virtual void DoEnterCS() { FCS.Acquire(); }
  virtual void DoLeaveCS() { FCS.Release(); }
  // Empties the document and marks a write under way, unless a read or write is
  // under way and aForceClear is false.
  virtual void DoClear(bool aForceClear);
  // The member aName of aParent (of the document when none is given): the JSON text
  // of an object or list member, the value text of any other, "" when missing.
  virtual std::string DoReadValue(const std::string& aName, const IvrxJSON& aParent = nullptr);
  // The value text of the document's aIndex-th member, "" when there is none.
  virtual std::string DoReadItem(int aIndex);
  // Add (or update) the member aName of aParent (of the document when none is given).
  virtual void DoWriteValue(const std::string& aName, const std::string& aValue,
                            const IvrxJSON& aParent = nullptr);
  virtual void DoWriteValue(const std::string& aName, int32_t aValue, const IvrxJSON& aParent = nullptr);
  virtual void DoWriteValue(const std::string& aName, int64_t aValue, const IvrxJSON& aParent = nullptr);
  virtual void DoWriteValue(const std::string& aName, double aValue, const IvrxJSON& aParent = nullptr);
  virtual void DoWriteValue(const std::string& aName, bool aValue, const IvrxJSON& aParent = nullptr);
  // Descendants call DoEnterRead(aMessage), read their fields, then this, which ends
  // the read phase.
  virtual void Read(const std::string& aMessage);
  // The document as JSON text; ends the write phase, leaving the document empty.
  // Descendants fill the document (DoEnterWrite, DoWriteValue) first.
  virtual std::string Write();

  void DoEnterRead(const std::string& aText);
  void DoLeaveRead();
  void DoEnterWrite(bool aForceClear);
  void DoLeaveWrite();

  // The message's document, created on first use.
  const IvrxJSON& JSON();
  bool Reading() const { return FReading; }
  bool Writing() const { return FWriting; }

  uint32_t ThreadId = 0;
  std::string ConnectionId;
  bool EncodeBase64 = true;

private:
  TvrxJSON& Parent(const IvrxJSON& aParent) { return aParent ? *aParent : *JSON(); }

  TvrxCriticalSection FCS;
  IvrxJSON FJSON;
  bool FReading = false;
  bool FWriting = false;
};

}  // namespace vrx
