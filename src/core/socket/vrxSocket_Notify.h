// Pending-event records, their guarded lists and the hand-over of their runners to
// the main thread: the one delivery mechanism of the TCP component and the
// WebSocket component base.
//
// When a component delivers its events in the main thread, the reading thread
// records each event (connection, texts, a copy of the data, the exception) in the
// list of its kind and hands a runner to the main thread; the runner raises every
// record pending in that list. Records hold shared references to their connection,
// and the exception itself, so a record outlives the reading thread's copies safely.
//
// Thread safety: every list operation runs under the list's own recursive lock.
#pragma once

#include "core/base/vrxBase_Streams.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"
#include "core/base/vrxWebSocket_Types.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace vrx {

template <class TConnection>
class TvrxNotifyObject {
public:
  // nullptr for an error without a connection.
  std::shared_ptr<TConnection> Connection;
  // The close code of a disconnect, the opcode of a fragment.
  int32_t Int = 0;
  // The exception of an exception event; kept alive by the record.
  std::exception_ptr RawException;
  // A copy of the binary data, positioned at 0.
  TvrxBytesStream Stream;
  std::string Text;
  // For a fragment: "1" for a continuation, else "0".
  std::string Text1;
};

// A list of records in arrival order; it owns its records.
template <class TConnection>
class TvrxNotifyObjectList
    : public TvrxThreadList<std::shared_ptr<TvrxNotifyObject<TConnection>>> {
public:
  using Record = TvrxNotifyObject<TConnection>;
  using RecordPtr = std::shared_ptr<Record>;
  using ConnectionPtr = std::shared_ptr<TConnection>;

  TvrxNotifyObjectList() { this->SetDuplicates(dupAccept); }

  void AddNotifyObject(const ConnectionPtr& aConnection) { Append(NewRecord(aConnection)); }
  void AddNotifyObject(const ConnectionPtr& aConnection, const std::string& aText) {
    RecordPtr r = NewRecord(aConnection);
    r->Text = aText;
    Append(std::move(r));
  }
  void AddNotifyObject(const ConnectionPtr& aConnection, int32_t aInt) {
    RecordPtr r = NewRecord(aConnection);
    r->Int = aInt;
    Append(std::move(r));
  }
  // Copies the whole stream, whatever its position.
  void AddNotifyObject(const ConnectionPtr& aConnection, const TvrxBytesStream& aStream) {
    RecordPtr r = NewRecord(aConnection);
    r->Stream = TvrxBytesStream(aStream.Bytes());
    Append(std::move(r));
  }
  void AddNotifyObject(const ConnectionPtr& aConnection, const TvrxBytesStream& aStream,
                       TOpcode aOpCode, bool aContinuation) {
    RecordPtr r = NewRecord(aConnection);
    r->Stream = TvrxBytesStream(aStream.Bytes());
    r->Int = int32_t(aOpCode);
    r->Text1 = aContinuation ? "1" : "0";
    Append(std::move(r));
  }
  void AddNotifyObject(const ConnectionPtr& aConnection, const std::string& aText,
                       std::exception_ptr aRawException) {
    RecordPtr r = NewRecord(aConnection);
    r->Text = aText;
    r->RawException = std::move(aRawException);
    Append(std::move(r));
  }

  // Takes the first record out of the list; nullptr when it is empty. The records
  // taken leave empty places at the front, dropped together once they are the
  // majority, so that a runner taking n records one by one costs O(n), not O(n^2).
  RecordPtr PopFirst() {
    TvrxLock lock(this->FLock);
    if (FTaken == this->FList.size()) return nullptr;
    RecordPtr r = std::move(this->FList[FTaken++]);
    if (FTaken == this->FList.size() || (FTaken > 16 && FTaken > this->FList.size() / 2)) CloseHoles();
    return r;
  }

  // Empties the list. With aFreeConnections each record's connection that is not
  // freed yet is freed (Free), without raising any event.
  void DeleteAll(bool aFreeConnections) {
    std::vector<RecordPtr> records;
    {
      TvrxLockedList<RecordPtr> list(*this);
      records.swap(*list);
    }
    if (!aFreeConnections) return;
    for (const RecordPtr& r : records) {
      if (r->Connection && !r->Connection->Freed()) r->Connection->Free();
    }
  }

protected:
  size_t ItemCount() const override { return this->FList.size() - FTaken; }
  void CloseHoles() override {
    this->FList.erase(this->FList.begin(), this->FList.begin() + ptrdiff_t(FTaken));
    FTaken = 0;
  }
  void ListChanged() override { FTaken = std::min(FTaken, this->FList.size()); }

private:
  static RecordPtr NewRecord(const ConnectionPtr& aConnection) {
    RecordPtr r = std::make_shared<Record>();
    r->Connection = aConnection;
    return r;
  }
  void Append(RecordPtr aRecord) { this->Add(aRecord); }

  // The records before this position were taken by PopFirst (empty places).
  size_t FTaken = 0;
};

// Raises every record pending in aList, in order, through aRaise; runs in the main
// thread. aDraining marks a runner of this kind at work further up the call stack (a
// handler that pumps the main-thread queue re-enters): the inner runner then leaves
// the records to the outer one.
//
// Each record leaves the list before it is raised and the list is not locked while
// a handler runs, so a handler may stop the connection and wait for its reading
// thread, and a record whose handler raised is never raised again. A handler's
// exception propagates to the caller; the records behind it stay pending for the
// runner calls handed over with them.
template <class TConnection>
void vrxRunNotifyObjects(TvrxNotifyObjectList<TConnection>& aList, bool& aDraining,
                         const std::function<void(TvrxNotifyObject<TConnection>&)>& aRaise) {
  if (aDraining) return;
  aDraining = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{aDraining};
  while (auto record = aList.PopFirst()) aRaise(*record);
}

// Hands a component's runners to the main thread. A runner that reaches the main
// thread after Close, or after the hand-over object is gone, does nothing: runners
// hold only a weak reference to its state, so a late runner never touches a freed
// component.
//
// Thread safety: HandOver may be called from any thread; Close belongs to the main
// thread (where the runners run), before the owner's lists go.
class TvrxNotifyHandOver {
public:
  // aWait: TThread::Synchronize, the caller waits until the runner has run;
  // otherwise TThread::Queue, tagged with aTag for RemoveQueuedEvents.
  void HandOver(const void* aTag, bool aWait, std::function<void()> aRunner);
  // Later runners do nothing; runners still queued under aTag are dropped.
  void Close(const void* aTag);

private:
  struct TState {
    std::atomic<bool> Open{true};
  };
  const std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// The pending lists of a component, one per notification kind (0 .. N-1), with the
// hand-over of their runners. A producer records a notification in List(kind) and
// calls HandOver(kind); the runner raises, in the main thread, every record pending
// in that list through the raise function (see vrxRunNotifyObjects).
template <class TConnection, size_t N>
class TvrxPendingNotifications {
public:
  using Record = TvrxNotifyObject<TConnection>;
  using TRaise = std::function<void(size_t aKind, Record& aRecord)>;

  explicit TvrxPendingNotifications(TRaise aRaise) : FRaise(std::move(aRaise)) {}

  TvrxNotifyObjectList<TConnection>& List(size_t aKind) { return FPending.at(aKind).List; }
  // aWait and aTag as for TvrxNotifyHandOver::HandOver.
  void HandOver(const void* aTag, bool aWait, size_t aKind) {
    FHandOver.HandOver(aTag, aWait, [this, aKind] { Run(aKind); });
  }
  // Other work for the main thread that must end with the component as well.
  void HandOverWork(const void* aTag, bool aWait, std::function<void()> aWork) {
    FHandOver.HandOver(aTag, aWait, std::move(aWork));
  }
  // The owner goes away: runners not run yet do nothing, the connections of the
  // records of aFreeKind (the disconnects) are freed without their events, and every
  // record is dropped. Main thread.
  void Close(const void* aTag, size_t aFreeKind) {
    FHandOver.Close(aTag);
    List(aFreeKind).DeleteAll(true);
    for (TPending& pending : FPending) pending.List.DeleteAll(false);
  }

private:
  struct TPending {
    TvrxNotifyObjectList<TConnection> List;
    bool Draining = false;  // main thread only
  };
  void Run(size_t aKind) {
    TPending& pending = FPending[aKind];
    vrxRunNotifyObjects<TConnection>(pending.List, pending.Draining,
                                     [this, aKind](Record& r) { FRaise(aKind, r); });
  }

  std::array<TPending, N> FPending;
  const TRaise FRaise;
  TvrxNotifyHandOver FHandOver;
};

// Calls aRaise with the exception behind aE as the system's Exception: the original
// object (its class and data survive), its message set to aText when it had none; a
// plain Exception with a foreign exception's text, or with aText when there is none.
void vrxRaiseNotifyException(std::exception_ptr aE, const std::string& aText,
                             const std::function<void(const Exception&)>& aRaise);

// Runs aRaise (a disconnect handler), then aFree, also when the handler raises: the
// connection is gone either way, and the handler's exception still propagates.
void vrxRaiseThenFree(const std::function<void()>& aRaise, const std::function<void()>& aFree);

}  // namespace vrx
