/*
 * Raises a WebSocket component's connection events (connect, disconnect, text, binary, fragment,
 * error, exception) from the delivering thread or records them in FNotify and hands them over for
 * later raising, chosen by Deferred() and NotifyEvents. RaiseRecord turns a record back into the
 * matching DoEvent* call. Text, binary and fragment events can also be held in three queues while
 * QueueMessages is set, and are replayed when it is switched off. Every entry point returns early
 * once FGoingAway is set, which BeforeDestroy does first. Errors and exceptions for a connection
 * travel through that connection's fields, one report at a time.
 */
#include "core/component/vrxWebSocket_ComponentBase.h"


namespace vrx {

TvrxWSComponent_Base::TvrxWSComponent_Base(TComponent* aOwner) : TvrxTCPComponent_Base(aOwner) {
  // SetNotifyEvents is virtual, but a call from this base constructor reaches only this class's
  // version, so a descendant's override (for example one that also retunes timers) does not run
  // here.
  SetNotifyEvents(neNoSync);
}

TvrxWSComponent_Base::~TvrxWSComponent_Base() = default;

// Drops pending runners and records before the lists go; connections whose
// disconnect was still pending are freed without their event.
void TvrxWSComponent_Base::BeforeDestroy() {
  // Set first, so every notification, error or exception that arrives while the lists below are
  // torn down returns at its IsGoingAway check.
  FGoingAway.store(true);
  FNotify.Close(this, nkDisconnect);
  DoQueueClear();
  TvrxTCPComponent_Base::BeforeDestroy();
}

// ---- Direct raising ----

void TvrxWSComponent_Base::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  if (OnConnect) OnConnect(Connection);
}

void TvrxWSComponent_Base::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  if (OnDisconnect) OnDisconnect(Connection, Code);
}

void TvrxWSComponent_Base::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  if (!OnMessage) return;
  // While messages are held, the text goes to FQueueMessage instead of the handler; with no
  // OnMessage handler it is dropped and not queued.
  if (QueueMessages())
    FQueueMessage.AddNotifyObject(Connection, Text);
  else
    OnMessage(Connection, Text);
}

void TvrxWSComponent_Base::DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) {
  if (!OnBinary) return;
  if (QueueMessages())
    FQueueBinary.AddNotifyObject(Connection, Data);
  else
    OnBinary(Connection, Data);
}

void TvrxWSComponent_Base::DoEventFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                             TOpcode OpCode, bool Continuation) {
  if (!OnFragmented) return;
  if (QueueMessages())
    FQueueFragment.AddNotifyObject(Connection, Data, OpCode, Continuation);
  else
    OnFragmented(Connection, Data, OpCode, Continuation);
}

void TvrxWSComponent_Base::DoEventError(const TvrxWSConnectionPtr& Connection, const std::string& Error) {
  if (OnError) OnError(Connection, Error);
}

void TvrxWSComponent_Base::DoEventException(const TvrxWSConnectionPtr& Connection, const std::string& Error,
                                            std::exception_ptr E) {
  if (!OnException) return;
  vrxRaiseNotifyException(std::move(E), Error, [&](const Exception& e) { OnException(Connection, e); });
}

// ---- Notifications ----

void TvrxWSComponent_Base::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway() || !Connection) return;
  // Internal connections, and those with NotifyConnection off, raise no connect event at all.
  if (Connection->IsInternal() || !Connection->NotifyConnection) return;
  if (!Deferred()) return DoEventConnect(Connection);
  FNotify.Add(nkConnect, Connection);
  HandOver();
}

void TvrxWSComponent_Base::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway() || !Connection) return;
  // A suppressed disconnect still frees the connection, so no branch leaves it allocated.
  if (Connection->IsInternal() || !Connection->NotifyDisconnection)
    return FreeAfterDisconnect(Connection);
  // Not deferred: the event is raised and the connection freed on the calling thread.
  if (!Deferred()) return RaiseDisconnectAndFree(Connection, Connection->CloseCode());
  // The close code is read now, so the deferred event reports the code as it was at disconnect
  // time.
  FNotify.Add(nkDisconnect, Connection, Connection->CloseCode());
  HandOver();
}

void TvrxWSComponent_Base::DoNotifyMessage(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway() || !Connection || Connection->IsInternal()) return;
  if (!Deferred()) return DoEventMessage(Connection, Connection->MsgReceived);
  // When WaitForRoom returns false, the message is dropped without a record; only data events wait
  // for room, while connect, disconnect, error and exception are always added.
  if (!WaitForRoom(*Connection)) return;
  FNotify.Add(nkMessage, Connection, Connection->MsgReceived);
  HandOver();
}

void TvrxWSComponent_Base::DoNotifyBinary(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway() || !Connection || Connection->IsInternal()) return;
  if (!Deferred()) return DoEventBinary(Connection, Connection->MsgBinaryReceived());
  if (!WaitForRoom(*Connection)) return;
  FNotify.Add(nkBinary, Connection, Connection->MsgBinaryReceived());
  HandOver();
}

void TvrxWSComponent_Base::DoNotifyFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                              TOpcode OpCode, bool Continuation) {
  if (IsGoingAway() || !Connection || Connection->IsInternal()) return;
  if (!Deferred()) return DoEventFragmented(Connection, Data, OpCode, Continuation);
  if (!WaitForRoom(*Connection)) return;
  FNotify.Add(nkFragment, Connection, Data, OpCode, Continuation);
  HandOver();
}

void TvrxWSComponent_Base::DoNotifyError(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway() || !Connection || Connection->IsInternal()) return;
  if (!Deferred()) return DoEventError(Connection, Connection->MsgError());
  FNotify.Add(nkError, Connection, Connection->MsgError());
  HandOver();
}

void TvrxWSComponent_Base::DoNotifyException(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway() || !Connection || Connection->IsInternal()) return;
  if (!Deferred()) return DoEventException(Connection, Connection->MsgException, Connection->RawException);
  FNotify.Add(nkException, Connection, Connection->MsgException, Connection->RawException);
  HandOver();
}

void TvrxWSComponent_Base::DoNotifyExceptionNoConnection(const std::string& Error, std::exception_ptr E) {
  if (IsGoingAway()) return;
  if (!Deferred()) return DoEventException(nullptr, Error, E);
  FNotify.Add(nkException, nullptr, Error, E);
  HandOver();
}

void TvrxWSComponent_Base::DoException(const TvrxWSConnectionPtr& Connection, const std::string& Error,
                                       std::exception_ptr E) {
  if (IsGoingAway()) return;
  if (OnException) {
    // Without a connection there are no fields to carry the text, so it goes straight to the
    // connection-less path.
    if (!Connection) return DoNotifyExceptionNoConnection(Error, E);
    // The report goes through the connection's fields to the routing (sub-protocols,
    // APIs): one at a time, or a failing writer would overwrite the text and the
    // exception another one is reporting.
    if (auto report = Connection->TryBeginReport(); report.owns_lock()) {
      Connection->MsgException = Error;
      Connection->RawException = E;
      DoNotifyException(Connection);
    }
  }
  // Runs whether or not a handler exists and whether or not this thread won the report lock.
  if (Connection) Connection->DoAfterException();
}

void TvrxWSComponent_Base::DoError(const TvrxWSConnectionPtr& Connection, const std::string& Error) {
  if (IsGoingAway()) return;
  if (OnError) {
    // Unlike DoException, an error without a connection is raised directly, even in the deferred
    // modes.
    if (!Connection) return DoEventError(nullptr, Error);
    if (auto report = Connection->TryBeginReport(); report.owns_lock()) {
      Connection->SetMsgError(Error);
      DoNotifyError(Connection);
    }
  }
  if (Connection) Connection->DoAfterException();
}

void TvrxWSComponent_Base::DoFreeConnection(const TvrxWSConnectionPtr& Connection) {
  TvrxTCPComponent_Base::DoFreeConnection(std::static_pointer_cast<TvrxSocketConnection_Base>(Connection));
}

// A failure while freeing after a delivered disconnect must not hide the event.
void TvrxWSComponent_Base::FreeAfterDisconnect(const TvrxWSConnectionPtr& Connection) {
  // A connection that is already freed is left alone; a failure while freeing is swallowed so the
  // disconnect that was just raised still stands.
  if (!Connection || Connection->Freed()) return;
  try {
    DoFreeConnection(Connection);
  } catch (...) {
  }
}

// ---- Deferred delivery ----

// The handler may destroy this component: its memory lasts for the free step.
void TvrxWSComponent_Base::RaiseDisconnectAndFree(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  // The hold keeps this object's memory alive until FreeAfterDisconnect has run, even if the
  // handler destroys the component.
  TComponentHold hold(this);
  vrxRaiseThenFree([&] { DoEventDisconnect(Connection, Code); }, [&] { FreeAfterDisconnect(Connection); });
}

bool TvrxWSComponent_Base::WaitForRoom(const TvrxWSConnection& Connection) {
  return FNotify.WaitForRoom(Connection, NotifyEvents() == neAsynchronous);
}

// Only data events are skipped once the connection's events have ended; connect, disconnect, error
// and exception records are still raised.
bool TvrxWSComponent_Base::IsEnded(TNotifyKind aKind, const TvrxWSConnectionPtr& Connection) {
  const bool message = aKind == nkMessage || aKind == nkBinary || aKind == nkFragment;
  return message && Connection && Connection->EventsEnded();
}

void TvrxWSComponent_Base::HandOver() {
  FNotify.HandOver(this, NotifyEvents() == neSynchronous);
}

void TvrxWSComponent_Base::ReportHandlerFailure(TNotifyKind aKind, TvrxWSNotifyObject& aRecord,
                                                std::exception_ptr aE) {
  // Outside neSynchronous, a handler failure is rethrown to the caller. In neSynchronous, a
  // failure in an error or exception handler is not reported again, which would otherwise recurse.
  if (NotifyEvents() != neSynchronous) std::rethrow_exception(aE);
  if (aKind == nkException || aKind == nkError || IsGoingAway()) return;
  ReportHandlerException(aRecord.Connection, std::move(aE));
}

void TvrxWSComponent_Base::ReportHandlerException(const TvrxWSConnectionPtr& Connection, std::exception_ptr E) {
  if (IsGoingAway()) return;
  try {
    if (OnException)
      DoEventException(Connection, vrxNotifyExceptionText(E), E);
    else
      DoEventError(Connection, vrxNotifyExceptionText(E));
  } catch (...) {
    // The report's handler raised in turn: the run goes on all the same.
  }
}

void TvrxWSComponent_Base::RaiseRecord(TNotifyKind aKind, TvrxWSNotifyObject& r) {
  if (IsEnded(aKind, r.Connection)) return;
  switch (aKind) {
    case nkConnect: return DoEventConnect(r.Connection);
    case nkDisconnect: return RaiseDisconnectAndFree(r.Connection, r.Int);
    case nkMessage: return DoEventMessage(r.Connection, r.Text);
    case nkBinary: return DoEventBinary(r.Connection, r.Stream);
    // A fragment record keeps the opcode in Int and the continuation flag as Text1, where "1"
    // means true; for example Continuation=true is stored as "1" and read back as true.
    case nkFragment: return DoEventFragmented(r.Connection, r.Stream, TOpcode(r.Int), r.Text1 == "1");
    case nkError: return DoEventError(r.Connection, r.Text);
    case nkException: return DoEventException(r.Connection, r.Text, r.RawException);
    case nkCount: break;
  }
}

// ---- Held messages ----

void TvrxWSComponent_Base::SetQueueEvents(bool aValue) {
  // Ignored during a replay, so a handler that toggles queueing cannot start a nested replay.
  if (FQueueProcessing.load()) return;
  FQueueMessages.store(aValue);
  // Switching holding off replays everything already held. All texts come first, then binaries,
  // then fragments, so order is kept within each kind only.
  if (!aValue) DoReplayQueuedEvents();
}

void TvrxWSComponent_Base::DoReplayQueuedEvents() {
  FQueueProcessing.store(true);
  // Clears FQueueProcessing even when a handler throws, so queueing can be switched again
  // afterwards.
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag.store(false); }
  } reset{FQueueProcessing};
  while (auto r = FQueueMessage.PopFirst()) DoEventMessage(r->Connection, r->Text);
  while (auto r = FQueueBinary.PopFirst()) DoEventBinary(r->Connection, r->Stream);
  while (auto r = FQueueFragment.PopFirst())
    DoEventFragmented(r->Connection, r->Stream, TOpcode(r->Int), r->Text1 == "1");
}

void TvrxWSComponent_Base::DoQueueClear() {
  FQueueMessage.DeleteAll(false);
  FQueueBinary.DeleteAll(false);
  FQueueFragment.DeleteAll(false);
}

}  // namespace vrx
