// Pending-event records, their guarded list and the hand-over of its runner to the
// main thread: the one delivery mechanism of the TCP component and the WebSocket
// component base.
//
// When a component delivers its events in the main thread, the reading thread
// records each event (its kind, connection, texts, a copy of the data, the
// exception) in the component's one pending list and hands a runner to the main
// thread; the runner raises the records pending in that list. One list for every
// kind keeps the order in which the events happened: a connection's disconnect comes
// after its last message, and the messages of a connection before the connect of a
// later one, whatever a handler does meanwhile (pumps the main-thread queue, raises,
// reconnects). Records hold shared references to their connection, and the
// exception itself, so a record outlives the reading thread's copies safely.
//
// The list is bounded: a reading thread that finds it full when it has a message to
// record waits until the main thread has taken records (it reads nothing meanwhile,
// so TCP slows the peer), and each run raises only the records present when it
// began and stops after a short time, so that the main thread regains control
// between runs however fast records come and however slow the handlers are. Records of a connection the user ended (EndEvents) are dropped.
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
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vrx {

// How many records, and how many bytes of texts and data, a component's pending list
// may hold before a reading thread with a message waits for the main thread. The
// first record always goes in, whatever its size; connects, disconnects and errors
// never wait.
inline constexpr size_t kvrxMaxPendingEvents = 4096;
inline constexpr size_t kvrxMaxPendingEventBytes = 16u * 1024 * 1024;
// How long one delivery run may raise records before it leaves the rest to the next
// run: slow handlers under a flood would otherwise hold the main thread for the
// whole bound of the list.
inline constexpr int kvrxMaxDeliveryRunMs = 100;

// The outcome of one record's handler, for the thread that recorded it and waits for
// it with a deadline of its own (a post that is answered by its handler's outcome).
// TThread::Synchronize is not enough for that: a runner that reaches the main thread
// while a handler further up pumps the queue leaves its records to the run that
// handler belongs to, and comes back before they are raised.
//
// The runner marks the record's raising (Begin, Finish); a record that goes without
// being raised (its list closed) marks it dropped; the waiter may withdraw a record
// that has not begun, which is then never raised. Thread safety: any thread.
class TvrxNotifyOutcome {
public:
  enum TState { osPending, osRaising, osDone, osFailed, osDropped };
  // The runner is about to raise the record: false when it was withdrawn or dropped.
  bool Begin();
  // The record's handler returned (or raised, aFailed).
  void Finish(bool aFailed);
  // The record goes without being raised (nothing when it was raised).
  void Drop();
  // A record took this outcome (see TvrxNotifyOutcomeScope).
  bool Attached() const { return FAttached.load(); }
  void Attach() { FAttached.store(true); }
  // Waits until the handler has ended or the record was dropped, until aDeadline, or
  // until aGiveUp() holds (looked at every 20 ms). A record not raised yet when the
  // wait ends early is withdrawn (osDropped); a handler still running then gives
  // osRaising (from aGiveUp only once the deadline has passed: the handler is under
  // way and ends on its own). Returns osDone, osFailed, osDropped or osRaising.
  TState Await(std::chrono::steady_clock::time_point aDeadline, const std::function<bool()>& aGiveUp);

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  TState FState = osPending;
  std::atomic<bool> FAttached{false};
};

// A record's hold on its outcome: the record is dropped unraised when the hold goes
// before the runner took it up. Moved, never copied.
class TvrxNotifyOutcomeHold {
public:
  TvrxNotifyOutcomeHold() = default;
  explicit TvrxNotifyOutcomeHold(std::shared_ptr<TvrxNotifyOutcome> aOutcome) : FOutcome(std::move(aOutcome)) {}
  TvrxNotifyOutcomeHold(TvrxNotifyOutcomeHold&&) = default;
  TvrxNotifyOutcomeHold& operator=(TvrxNotifyOutcomeHold&&) = default;
  ~TvrxNotifyOutcomeHold() {
    if (FOutcome) FOutcome->Drop();
  }
  TvrxNotifyOutcome* Get() const { return FOutcome.get(); }

private:
  std::shared_ptr<TvrxNotifyOutcome> FOutcome;
};

// While a scope lives on a thread, the next record that thread adds to a component's
// pending list takes its outcome, and the hand-over of that list's runner from this
// thread does not wait for the main thread even where the delivery mode says so: the
// thread waits for its record with TvrxNotifyOutcome::Await, within a deadline.
class TvrxNotifyOutcomeScope {
public:
  explicit TvrxNotifyOutcomeScope(std::shared_ptr<TvrxNotifyOutcome> aOutcome);
  ~TvrxNotifyOutcomeScope();
  TvrxNotifyOutcomeScope(const TvrxNotifyOutcomeScope&) = delete;
  TvrxNotifyOutcomeScope& operator=(const TvrxNotifyOutcomeScope&) = delete;
  // The calling thread's outcome for the record it adds now (empty outside a scope,
  // and after a record took it).
  static std::shared_ptr<TvrxNotifyOutcome> Take();
  // A record added by the calling thread in its scope took the outcome.
  static bool Taken();

private:
  std::shared_ptr<TvrxNotifyOutcome> FSaved;
  bool FSavedTaken;
};

template <class TConnection>
class TvrxNotifyObject {
public:
  // The kind of notification, in the owner's numbering (0 in a list of one kind).
  int32_t Kind = 0;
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
  // The outcome a waiting producer reads (see TvrxNotifyOutcome); mostly empty.
  TvrxNotifyOutcomeHold Outcome;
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

  // Appends a record of aConnection; the arguments after it fill the record:
  // nothing; a text; an integer; binary data (copied whole, whatever the stream's
  // position); a fragment (data, opcode, continuation); or a text with an exception.
  template <class... TArgs>
  void AddNotifyObject(const ConnectionPtr& aConnection, TArgs&&... aArgs) {
    AddNotifyObjectOfKind(0, aConnection, std::forward<TArgs>(aArgs)...);
  }
  // The same for a list that holds several kinds of notification.
  template <class... TArgs>
  void AddNotifyObjectOfKind(int32_t aKind, const ConnectionPtr& aConnection, TArgs&&... aArgs) {
    AddWithOutcome(aKind, nullptr, aConnection, std::forward<TArgs>(aArgs)...);
  }
  // The same with the outcome a waiting producer reads (may be empty).
  template <class... TArgs>
  void AddWithOutcome(int32_t aKind, std::shared_ptr<TvrxNotifyOutcome> aOutcome, const ConnectionPtr& aConnection,
                      TArgs&&... aArgs) {
    RecordPtr r = std::make_shared<Record>();
    r->Kind = aKind;
    r->Connection = aConnection;
    Fill(*r, std::forward<TArgs>(aArgs)...);
    if (aOutcome) {
      aOutcome->Attach();
      r->Outcome = TvrxNotifyOutcomeHold(std::move(aOutcome));
    }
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

  // Empties the list and hands back its records, oldest first.
  std::vector<RecordPtr> TakeAll() {
    std::vector<RecordPtr> records;
    TvrxLockedList<RecordPtr> list(*this);
    records.swap(*list);
    return records;
  }
  // Empties the list. With aFreeConnections each record's connection that is not
  // freed yet is freed (Free), without raising any event.
  void DeleteAll(bool aFreeConnections) {
    std::vector<RecordPtr> records = TakeAll();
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
  static void Fill(Record&) {}
  static void Fill(Record& aRecord, const std::string& aText) { aRecord.Text = aText; }
  static void Fill(Record& aRecord, int32_t aInt) { aRecord.Int = aInt; }
  static void Fill(Record& aRecord, const TvrxBytesStream& aStream) {
    aRecord.Stream = TvrxBytesStream(aStream.Bytes());
  }
  static void Fill(Record& aRecord, const TvrxBytesStream& aStream, TOpcode aOpCode, bool aContinuation) {
    aRecord.Stream = TvrxBytesStream(aStream.Bytes());
    aRecord.Int = int32_t(aOpCode);
    aRecord.Text1 = aContinuation ? "1" : "0";
  }
  static void Fill(Record& aRecord, const std::string& aText, std::exception_ptr aRawException) {
    aRecord.Text = aText;
    aRecord.RawException = std::move(aRawException);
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
// (records that arrive meanwhile are left for the next run), for at most
// kvrxMaxDeliveryRunMs (at least one record, however long its handler takes); runs
// in the main thread. aDraining marks a runner of this list at work further up the call stack (a
// handler that pumps the main-thread queue re-enters): the inner runner then leaves
// the records to the outer one. aTaken is called after each record leaves the list.
//
// Each record leaves the list before it is raised and the list is not locked while
// a handler runs, so a handler may stop the connection and wait for its reading
// thread, and a record whose handler raised is never raised again. A handler's
// exception propagates to the caller; the records behind it stay pending. A handler
// may also destroy the list's owner: aGone (when given) then answers true, and the
// run ends without touching the list or aDraining again.
template <class TConnection>
void vrxRunNotifyObjects(TvrxNotifyObjectList<TConnection>& aList, bool& aDraining,
                         const std::function<void(TvrxNotifyObject<TConnection>&)>& aRaise,
                         const std::function<void()>& aTaken = {}, const std::function<bool()>& aGone = {}) {
  if (aDraining) return;
  aDraining = true;
  struct Reset {
    bool& flag;
    const std::function<bool()>& gone;
    ~Reset() {
      if (!gone || !gone()) flag = false;
    }
  } reset{aDraining, aGone};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kvrxMaxDeliveryRunMs);
  for (int present = aList.Count(); present > 0; --present) {
    auto record = aList.PopFirst();
    if (!record) return;
    if (aTaken) aTaken();
    aRaise(*record);
    if (aGone && aGone()) return;
    if (std::chrono::steady_clock::now() >= end) return;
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
  // True once Close was called; the answer stays valid after this object is gone, so
  // that a runner whose handler destroyed the owner learns it and stops there.
  std::function<bool()> ClosedWatch() const {
    return [state = FState] { return !state->Open.load(); };
  }

private:
  struct TState {
    std::atomic<bool> Open{true};
  };
  const std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// The pending list of a component, for its notification kinds 0 .. N-1, with the
// hand-over of its runner. A producer records a notification with Add and calls
// HandOver; the runner raises, in the main thread, the records pending when it
// begins, in the order they were added, through the raise function (see
// vrxRunNotifyObjects). While a queued runner has not begun, no second one is
// queued, so the main-thread queue holds at most one runner of the component.
//
// A producer of a message calls WaitForRoom first: with the list full it waits for
// the main thread (see the header comment).
template <class TConnection, size_t N>
class TvrxPendingNotifications {
public:
  using Record = TvrxNotifyObject<TConnection>;
  using TRaise = std::function<void(size_t aKind, Record& aRecord)>;
  // Called in the main thread, inside the catch, when a record's handler raised: it
  // reports the failure and returns, so that the run goes on with the next record, or
  // rethrows, so that the exception reaches whoever runs the runner (the pumping
  // caller, or, through TThread::Synchronize, the producer that waits).
  using THandlerFailed = std::function<void(size_t aKind, Record& aRecord, std::exception_ptr aE)>;

  // aStopped: the owner is going away; a producer waiting for room gives up then.
  TvrxPendingNotifications(TRaise aRaise, std::function<bool()> aStopped, THandlerFailed aHandlerFailed = {})
      : FRaise(std::move(aRaise)), FStopped(std::move(aStopped)), FHandlerFailed(std::move(aHandlerFailed)) {}

  // Records a notification of aKind (below N); the arguments after the connection
  // fill the record as TvrxNotifyObjectList::AddNotifyObject does.
  template <class... TArgs>
  void Add(size_t aKind, const std::shared_ptr<TConnection>& aConnection, TArgs&&... aArgs) {
    if (aKind >= N) throw std::out_of_range("notification kind");
    FList.AddWithOutcome(int32_t(aKind), TvrxNotifyOutcomeScope::Take(), aConnection, std::forward<TArgs>(aArgs)...);
  }
  // aWait and aTag as for TvrxNotifyHandOver::HandOver. A producer that waits for its
  // record's outcome itself (TvrxNotifyOutcomeScope) does not wait here.
  void HandOver(const void* aTag, bool aWait) {
    if (aWait && TvrxNotifyOutcomeScope::Taken()) aWait = false;
    FTag.store(aTag);
    if (!aWait && FRunnerQueued.exchange(true)) return;
    FHandOver.HandOver(aTag, aWait, [this] { Run(); });
  }
  // Before a message record for aConnection is added: false when it is not to be
  // recorded (the user ended aConnection, or the owner closed the list while the
  // producer waited). With aMayWait (a reading thread of a component that delivers
  // asynchronously) and the list full, the producer waits until the main thread
  // takes records; the main thread itself never waits here.
  bool WaitForRoom(const TConnection& aConnection, bool aMayWait) {
    if (aConnection.EventsEnded()) return false;
    if (!aMayWait || TThread::IsMainThread()) return true;
    std::unique_lock lock(FRoomLock);
    while (FList.IsFull()) {
      if (FClosed.load() || aConnection.EventsEnded() || (FStopped && FStopped())) return false;
      // Woken when the main thread takes a record; the flags above have no wake of
      // their own and are looked at every 20 ms.
      FRoomFreed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  // The records waiting, all kinds together.
  size_t Count() const { return size_t(FList.Count()); }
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
    for (const auto& r : FList.TakeAll()) {
      if (size_t(r->Kind) == aFreeKind && r->Connection && !r->Connection->Freed()) r->Connection->Free();
    }
    FRoomFreed.notify_all();
  }

private:
  void Run() {
    // From here on a new record needs a runner of its own: this one takes only the
    // records present now.
    FRunnerQueued.store(false);
    // A handler further up pumped the queue: the outer run goes on in order and
    // queues a runner for what is left.
    if (FDraining) return;
    // A handler may destroy the owner (and this object with it): from then on nothing
    // of this object is touched.
    const std::function<bool()> gone = FHandOver.ClosedWatch();
    struct TRest {
      TvrxPendingNotifications& Self;
      const std::function<bool()>& Gone;
      // Records left behind (a run's share or time ended, or a handler raised) get a runner
      // of their own, queued: the main thread does other work first.
      ~TRest() {
        if (Gone() || Self.FClosed.load() || Self.FList.IsEmpty() || Self.FRunnerQueued.exchange(true)) return;
        TvrxPendingNotifications* self = &Self;
        try {
          Self.FHandOver.HandOver(Self.FTag.load(), false, [self] { self->Run(); }, true);
        } catch (...) {
          // Out of memory: the next record's producer queues a runner.
          Self.FRunnerQueued.store(false);
        }
      }
    } rest{*this, gone};
    vrxRunNotifyObjects<TConnection>(
        FList, FDraining,
        [this, &gone](Record& r) {
          TvrxNotifyOutcome* const outcome = r.Outcome.Get();
          if (outcome && !outcome->Begin()) return;
          // The waiting producer learns the outcome once the failure was reported.
          struct TFinish {
            TvrxNotifyOutcome* Outcome;
            bool Failed = true;
            ~TFinish() {
              if (Outcome) Outcome->Finish(Failed);
            }
          } finish{outcome};
          if (!FHandlerFailed) {
            FRaise(size_t(r.Kind), r);
            finish.Failed = false;
            return;
          }
          try {
            FRaise(size_t(r.Kind), r);
            finish.Failed = false;
          } catch (...) {
            // A handler that destroyed the owner and then raised has nobody to tell.
            if (!gone()) FHandlerFailed(size_t(r.Kind), r, std::current_exception());
          }
        },
        [this] { FRoomFreed.notify_all(); }, gone);
  }

  TvrxNotifyObjectList<TConnection> FList;
  bool FDraining = false;  // main thread only
  // A runner is queued and has not begun yet.
  std::atomic<bool> FRunnerQueued{false};
  std::mutex FRoomLock;
  std::condition_variable FRoomFreed;
  const TRaise FRaise;
  const std::function<bool()> FStopped;
  const THandlerFailed FHandlerFailed;
  TvrxNotifyHandOver FHandOver;
  std::atomic<const void*> FTag{nullptr};
  std::atomic<bool> FClosed{false};
};

// Calls aRaise with the exception behind aE as the system's Exception: the original
// object (its class and data survive), its message set to aText when it had none; a
// plain Exception with a foreign exception's text, or with aText when there is none.
void vrxRaiseNotifyException(std::exception_ptr aE, const std::string& aText,
                             const std::function<void(const Exception&)>& aRaise);

// The message of the exception behind aE ("Unknown exception." when it has none).
std::string vrxNotifyExceptionText(std::exception_ptr aE);

// Runs aRaise (a disconnect handler), then aFree, also when the handler raises: the
// connection is gone either way, and the handler's exception still propagates.
void vrxRaiseThenFree(const std::function<void()>& aRaise, const std::function<void()>& aFree);

}  // namespace vrx
