#include "core/socket/vrxTCP_Classes.h"

namespace vrx {

TvrxTCPComponent::TvrxTCPComponent(TComponent* aOwner) : TvrxTCPComponent_Base(aOwner) {}

TvrxTCPComponent::~TvrxTCPComponent() = default;

void TvrxTCPComponent::BeforeDestroy() {
  FGoingAway = true;
  FNotify.Close(this, nkDisconnect);
  DoQueueClear();
  TvrxTCPComponent_Base::BeforeDestroy();
}

// ---- Direct raising ----

void TvrxTCPComponent::DoEventConnect(const TvrxTCPConnectionPtr& aConnection) {
  if (OnConnect) OnConnect(aConnection);
}

void TvrxTCPComponent::DoEventDisconnect(const TvrxTCPConnectionPtr& aConnection) {
  if (OnDisconnect) OnDisconnect(aConnection);
}

void TvrxTCPComponent::DoEventMessage(const TvrxTCPConnectionPtr& aConnection, const std::string& aText) {
  if (!OnMessage) return;
  if (FQueueMessages) {
    FQueueMessage.AddNotifyObject(aConnection, aText);
  } else {
    OnMessage(aConnection, aText);
  }
}

void TvrxTCPComponent::DoEventBinary(const TvrxTCPConnectionPtr& aConnection, const TvrxBytesStream& aData) {
  if (!OnBinary) return;
  if (FQueueMessages) {
    FQueueBinary.AddNotifyObject(aConnection, aData);
  } else {
    OnBinary(aConnection, aData);
  }
}

void TvrxTCPComponent::DoEventException(const TvrxTCPConnectionPtr& aConnection, const std::string& aText,
                                        std::exception_ptr aE) {
  if (!OnException) return;
  vrxRaiseNotifyException(std::move(aE), aText, [&](const Exception& e) { OnException(aConnection, e); });
}

// ---- Notification ----

// The handler may destroy this component: its memory lasts for the free step.
void TvrxTCPComponent::RaiseDisconnectAndFree(const TvrxTCPConnectionPtr& aConnection) {
  TComponentHold hold(this);
  vrxRaiseThenFree([&] { DoEventDisconnect(aConnection); },
                   [&] {
                     if (aConnection && !aConnection->Freed()) DoFreeConnection(aConnection);
                   });
}

void TvrxTCPComponent::DoNotifyConnect(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return DoEventConnect(aConnection);
  FNotify.Add(nkConnect, aConnection);
  HandOver();
}

void TvrxTCPComponent::DoNotifyDisconnect(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return RaiseDisconnectAndFree(aConnection);
  FNotify.Add(nkDisconnect, aConnection);
  HandOver();
}

void TvrxTCPComponent::DoNotifyMessage(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return DoEventMessage(aConnection, aConnection->MsgReceived);
  if (!FNotify.WaitForRoom(*aConnection, NotifyEvents() == neAsynchronous)) return;
  FNotify.Add(nkMessage, aConnection, aConnection->MsgReceived);
  HandOver();
}

void TvrxTCPComponent::DoNotifyBinary(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return DoEventBinary(aConnection, aConnection->MsgBinaryReceived());
  if (!FNotify.WaitForRoom(*aConnection, NotifyEvents() == neAsynchronous)) return;
  FNotify.Add(nkBinary, aConnection, aConnection->MsgBinaryReceived());
  HandOver();
}

void TvrxTCPComponent::DoNotifyException(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  NotifyException(aConnection, aConnection->MsgException, aConnection->RawException);
}

void TvrxTCPComponent::NotifyException(const TvrxTCPConnectionPtr& aConnection, const std::string& aText,
                                       std::exception_ptr aE) {
  if (!Deferred()) return DoEventException(aConnection, aText, std::move(aE));
  FNotify.Add(nkException, aConnection, aText, std::move(aE));
  HandOver();
}

void TvrxTCPComponent::DoNotifyExceptionNoConnection(const std::string& aText, std::exception_ptr aE) {
  if (IsGoingAway()) return;
  if (!Deferred()) return DoEventException(nullptr, aText, std::move(aE));
  FNotify.Add(nkException, nullptr, aText, std::move(aE));
  HandOver();
}

void TvrxTCPComponent::HandOver() {
  FNotify.HandOver(this, NotifyEvents() == neSynchronous);
}

void TvrxTCPComponent::RaiseRecord(TNotifyKind aKind, TvrxTCPNotifyObject& aRecord) {
  // The messages of a connection the user ended are dropped.
  const bool message = aKind == nkMessage || aKind == nkBinary;
  if (message && aRecord.Connection && aRecord.Connection->EventsEnded()) return;
  switch (aKind) {
    case nkConnect: return DoEventConnect(aRecord.Connection);
    case nkDisconnect: return RaiseDisconnectAndFree(aRecord.Connection);
    case nkMessage: return DoEventMessage(aRecord.Connection, aRecord.Text);
    case nkBinary: return DoEventBinary(aRecord.Connection, aRecord.Stream);
    case nkException: return DoEventException(aRecord.Connection, aRecord.Text, aRecord.RawException);
    case nkCount: break;
  }
}

void TvrxTCPComponent::ReportHandlerFailure(TNotifyKind aKind, TvrxTCPNotifyObject& aRecord,
                                            std::exception_ptr aE) {
  if (NotifyEvents() != neSynchronous) std::rethrow_exception(aE);
  if (aKind == nkException || IsGoingAway()) return;
  try {
    DoEventException(aRecord.Connection, vrxNotifyExceptionText(aE), aE);
  } catch (...) {
    // OnException raised in turn: the run goes on all the same.
  }
}

// ---- Exceptions ----

void TvrxTCPComponent::DoException(const TvrxTCPConnectionPtr& aConnection, const std::string& aText,
                                   std::exception_ptr aE) {
  // The text and the exception go straight into this report, never through the
  // connection's fields: writers of several threads may fail on one connection at
  // once, each with a report of its own.
  if (OnException && aConnection) {
    if (!IsGoingAway()) NotifyException(aConnection, aText, std::move(aE));
  } else if (OnException) {
    DoNotifyExceptionNoConnection(aText, std::move(aE));
  }
  if (aConnection) aConnection->DoAfterException();
}

// ---- Held messages ----

void TvrxTCPComponent::SetQueueEvents(bool aValue) {
  if (FQueueProcessing) return;
  FQueueMessages = aValue;
  if (!aValue) DoReplayQueuedEvents();
}

void TvrxTCPComponent::DoReplayQueuedEvents() {
  FQueueProcessing = true;
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag = false; }
  } reset{FQueueProcessing};
  while (auto r = FQueueMessage.PopFirst()) DoEventMessage(r->Connection, r->Text);
  while (auto r = FQueueBinary.PopFirst()) DoEventBinary(r->Connection, r->Stream);
}

void TvrxTCPComponent::DoQueueClear() {
  FQueueMessage.DeleteAll(false);
  FQueueBinary.DeleteAll(false);
}

}  // namespace vrx
