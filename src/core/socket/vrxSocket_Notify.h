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
// The lists are bounded: a reading thread that finds the list of a message kind
// full waits until the main thread has taken records (it reads nothing meanwhile, so
// TCP slows the peer), and each runner raises only the records present when it
// began, so that the main thread regains control between runs however fast records
// come. Records of a connection the user ended (EndEvents) are dropped.
//
// Thread safety: every list operation runs under the list's own recursive lock.
#pragma once

#include "core/base/vrxBase_Streams.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"
#include "core/base/vrxWebSocket_Types.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

// How many records, and how many bytes of texts and data, the list of one kind may
// hold before a reading thread waits for the main thread. The first record always
// goes in, whatever its size.
inline constexpr size_t kvrxMaxPendingEvents = 4096;
inline constexpr size_t kvrxMaxPendingEventBytes = 16u * 1024 * 1024;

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
    FBytes -= std::min(FBytes, RecordBytes(*r));
    if (FTaken == this->FList.size() || (FTaken > 16 && FTaken > this->FList.size() / 2)) CloseHoles();
    return r;
  }

  // The bytes of texts and data the records hold.
  size_t PendingBytes() const {
    TvrxLock lock(this->FLock);
    return FBytes;
  }
  // True when the list holds kvrxMaxPendingEvents records or kvrxMaxPendingEventBytes.
  bool IsFull() const {
    TvrxLock lock(this->FLock);
    const size_t count = ItemCount();
    return count >= kvrxMaxPendingEvents || (count > 0 && FBytes >= kvrxMaxPendingEventBytes);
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
  void ListChanged() override {
    FTaken = std::min(FTaken, this->FList.size());
    if (FTaken == this->FList.size()) FBytes = 0;
  }

private:
  static RecordPtr NewRecord(const ConnectionPtr& aConnection) {
    RecordPtr r = std::make_shared<Record>();
    r->Connection = aConnection;
    return r;
  }
  static size_t RecordBytes(const Record& aRecord) {
    return aRecord.Text.size() + aRecord.Text1.size() + size_t(aRecord.Stream.Size());
  }
  void Append(RecordPtr aRecord) {
    TvrxLock lock(this->FLock);
    const size_t bytes = RecordBytes(*aRecord);
    this->Add(aRecord);
    FBytes += bytes;
  }

  // The records before this position were taken by PopFirst (empty places).
  size_t FTaken = 0;
  size_t FBytes = 0;
};

// Raises the records pending in aList when it is called, in order, through aRaise
// (records that arrive meanwhile are left for the next run); runs in the main
// thread. aDraining marks a runner of this kind at work further up the call stack (a
// handler that pumps the main-thread queue re-enters): the inner runner then leaves
// the records to the outer one. aTaken is called after each record leaves the list.
//
// Each record leaves the list before it is raised and the list is not locked while
// a handler runs, so a handler may stop the connection and wait for its reading
// thread, and a record whose handler raised is never raised again. A handler's
// exception propagates to the caller; the records behind it stay pending.
template <class TConnection>
void vrxRunNotifyObjects(TvrxNotifyObjectList<TConnection>& aList, bool& aDraining,
                         const std::function<void(TvrxNotifyObject<TConnection>&)>& aRaise,
                         const std::function<void()>& aTaken = {}) {
  if (aDraining) return;
  aDraining = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{aDraining};
  for (int present = aList.Count(); present > 0; --present) {
    auto record = aList.PopFirst();
    if (!record) return;
    if (aTaken) aTaken();
    aRaise(*record);
  }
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
  // otherwise TThread::Queue, tagged with aTag for RemoveQueuedEvents (aForceQueue:
  // queued even from the main thread, which would otherwise run it at once).
  void HandOver(const void* aTag, bool aWait, std::function<void()> aRunner, bool aForceQueue = false);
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
// calls HandOver(kind); the runner raises, in the main thread, the records pending
// in that list when it begins through the raise function (see vrxRunNotifyObjects).
// While a queued runner of a kind has not begun, no second one is queued, so the
// main-thread queue holds at most one runner per kind.
//
// A producer of a message kind calls WaitForRoom first: with its kind's list full it
// waits for the main thread (see the header comment).
template <class TConnection, size_t N>
class TvrxPendingNotifications {
public:
  using Record = TvrxNotifyObject<TConnection>;
  using TRaise = std::function<void(size_t aKind, Record& aRecord)>;

  // aStopped: the owner is going away; a producer waiting for room gives up then.
  TvrxPendingNotifications(TRaise aRaise, std::function<bool()> aStopped)
      : FRaise(std::move(aRaise)), FStopped(std::move(aStopped)) {}

  TvrxNotifyObjectList<TConnection>& List(size_t aKind) { return FPending.at(aKind).List; }
  // aWait and aTag as for TvrxNotifyHandOver::HandOver.
  void HandOver(const void* aTag, bool aWait, size_t aKind) {
    FTag.store(aTag);
    if (!aWait && FPending.at(aKind).RunnerQueued.exchange(true)) return;
    FHandOver.HandOver(aTag, aWait, [this, aKind] { Run(aKind); });
  }
  // Before a record of aKind for aConnection goes into List(aKind): false when it is
  // not to be recorded (the user ended aConnection, or the owner closed the lists
  // while the producer waited). With aMayWait (a reading thread of a component that
  // delivers asynchronously) and the list full, the producer waits until the main
  // thread takes records; the main thread itself never waits here.
  bool WaitForRoom(size_t aKind, const TConnection& aConnection, bool aMayWait) {
    if (aConnection.EventsEnded()) return false;
    if (!aMayWait || TThread::IsMainThread()) return true;
    TPending& pending = FPending.at(aKind);
    std::unique_lock lock(pending.RoomLock);
    while (pending.List.IsFull()) {
      if (FClosed.load() || aConnection.EventsEnded() || (FStopped && FStopped())) return false;
      // Woken when the main thread takes a record; the flags above have no wake of
      // their own and are looked at every 20 ms.
      pending.RoomFreed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  // The records waiting in every list.
  size_t Count() const {
    size_t count = 0;
    for (const TPending& pending : FPending) count += size_t(pending.List.Count());
    return count;
  }
  // Other work for the main thread that must end with the component as well.
  void HandOverWork(const void* aTag, bool aWait, std::function<void()> aWork) {
    FHandOver.HandOver(aTag, aWait, std::move(aWork));
  }
  // The owner goes away: runners not run yet do nothing, the connections of the
  // records of aFreeKind (the disconnects) are freed without their events, and every
  // record is dropped. Main thread.
  void Close(const void* aTag, size_t aFreeKind) {
    FClosed.store(true);
    FHandOver.Close(aTag);
    List(aFreeKind).DeleteAll(true);
    for (TPending& pending : FPending) {
      pending.List.DeleteAll(false);
      pending.RoomFreed.notify_all();
    }
  }

private:
  struct TPending {
    TvrxNotifyObjectList<TConnection> List;
    bool Draining = false;  // main thread only
    // A runner of this kind is queued and has not begun yet.
    std::atomic<bool> RunnerQueued{false};
    std::mutex RoomLock;
    std::condition_variable RoomFreed;
  };
  void Run(size_t aKind) {
    TPending& pending = FPending[aKind];
    // From here on a new record needs a runner of its own: this one takes only the
    // records present now.
    pending.RunnerQueued.store(false);
    if (pending.Draining) return;  // the outer runner queues one for what is left
    struct TRest {
      TvrxPendingNotifications& Self;
      size_t Kind;
      // Records left behind (by a re-entered runner, or a handler that raised) get a
      // runner of their own, queued: the main thread does other work first.
      ~TRest() {
        TPending& p = Self.FPending[Kind];
        if (Self.FClosed.load() || p.List.IsEmpty() || p.RunnerQueued.exchange(true)) return;
        const size_t kind = Kind;
        TvrxPendingNotifications* self = &Self;
        try {
          Self.FHandOver.HandOver(Self.FTag.load(), false, [self, kind] { self->Run(kind); }, true);
        } catch (...) {
          // Out of memory: the next record's producer queues a runner.
          p.RunnerQueued.store(false);
        }
      }
    } rest{*this, aKind};
    vrxRunNotifyObjects<TConnection>(
        pending.List, pending.Draining, [this, aKind](Record& r) { FRaise(aKind, r); },
        [&pending] { pending.RoomFreed.notify_all(); });
  }

  std::array<TPending, N> FPending;
  const TRaise FRaise;
  const std::function<bool()> FStopped;
  TvrxNotifyHandOver FHandOver;
  std::atomic<const void*> FTag{nullptr};
  std::atomic<bool> FClosed{false};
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
