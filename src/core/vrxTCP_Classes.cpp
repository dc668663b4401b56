#include "core/vrxTCP_Classes.h"

#include "platform/Threads.h"

namespace vrx {

namespace {

// Hands aHandler the exception of aE: the original object (so its class and any
// data survive), its message set to aText when it had none; a plain Exception with
// aText when there is none or it is not one of ours.
void RaiseWithException(const TvrxTCPExceptionEvent& aHandler, const TvrxTCPConnectionPtr& aConnection,
                        const std::string& aText, std::exception_ptr aE) {
  if (!aE) {
    Exception plain(aText);
    aHandler(aConnection, plain);
    return;
  }
  try {
    std::rethrow_exception(aE);
  } catch (Exception& e) {
    if (e.Message().empty()) e.SetMessage(aText);
    aHandler(aConnection, e);
  } catch (const std::exception& e) {
    Exception plain(*e.what() ? std::string(e.what()) : aText);
    aHandler(aConnection, plain);
  } catch (...) {
    Exception plain(aText);
    aHandler(aConnection, plain);
  }
}

}  // namespace

TvrxTCPComponent::TvrxTCPComponent(TComponent* aOwner) : TvrxTCPComponent_Base(aOwner) {}

TvrxTCPComponent::~TvrxTCPComponent() = default;

void TvrxTCPComponent::BeforeDestroy() {
  FGoingAway = true;
  FAlive.reset();
  TThread::RemoveQueuedEvents(this);
  // Connections whose disconnect still waited for the main thread are freed without
  // their events; everything else pending or held is dropped.
  FNotify[nkDisconnect].List.DeleteAll(true);
  for (TPending& pending : FNotify) pending.List.DeleteAll(false);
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
  if (OnException) RaiseWithException(OnException, aConnection, aText, std::move(aE));
}

// ---- Notification ----

void TvrxTCPComponent::RaiseDisconnectAndFree(const TvrxTCPConnectionPtr& aConnection) {
  // The connection is freed even when the handler raises: it is gone either way.
  struct FreeAfter {
    TvrxTCPComponent& self;
    const TvrxTCPConnectionPtr& connection;
    ~FreeAfter() {
      if (connection && !connection->Freed()) self.DoFreeConnection(connection);
    }
  } freeAfter{*this, aConnection};
  DoEventDisconnect(aConnection);
}

void TvrxTCPComponent::DoNotifyConnect(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return DoEventConnect(aConnection);
  FNotify[nkConnect].List.AddNotifyObject(aConnection);
  HandOver(nkConnect);
}

void TvrxTCPComponent::DoNotifyDisconnect(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return RaiseDisconnectAndFree(aConnection);
  FNotify[nkDisconnect].List.AddNotifyObject(aConnection);
  HandOver(nkDisconnect);
}

void TvrxTCPComponent::DoNotifyMessage(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return DoEventMessage(aConnection, aConnection->MsgReceived);
  FNotify[nkMessage].List.AddNotifyObject(aConnection, aConnection->MsgReceived);
  HandOver(nkMessage);
}

void TvrxTCPComponent::DoNotifyBinary(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return DoEventBinary(aConnection, aConnection->MsgBinaryReceived());
  FNotify[nkBinary].List.AddNotifyObject(aConnection, aConnection->MsgBinaryReceived());
  HandOver(nkBinary);
}

void TvrxTCPComponent::DoNotifyException(const TvrxTCPConnectionPtr& aConnection) {
  if (IsGoingAway() || !aConnection) return;
  if (!Deferred()) return DoEventException(aConnection, aConnection->MsgException, aConnection->RawException);
  FNotify[nkException].List.AddNotifyObject(aConnection, aConnection->MsgException, aConnection->RawException);
  HandOver(nkException);
}

void TvrxTCPComponent::DoNotifyExceptionNoConnection(const std::string& aText, std::exception_ptr aE) {
  if (IsGoingAway()) return;
  if (!Deferred()) return DoEventException(nullptr, aText, std::move(aE));
  FNotify[nkException].List.AddNotifyObject(nullptr, aText, std::move(aE));
  HandOver(nkException);
}

void TvrxTCPComponent::HandOver(TNotifyKind aKind) {
  std::weak_ptr<char> alive = FAlive;
  auto runner = [this, alive, aKind] {
    if (alive.lock()) RunPending(aKind);
  };
  if (NotifyEvents() == neSynchronous) {
    TThread::Synchronize(runner);
  } else {
    TThread::Queue(runner, this);
  }
}

void TvrxTCPComponent::RunPending(TNotifyKind aKind) {
  if (IsGoingAway()) return;
  TPending& pending = FNotify[aKind];
  vrxRunNotifyObjects<TvrxTCPConnection>(pending.List, pending.Draining,
                                         [this, aKind](TvrxTCPNotifyObject& r) { RaiseRecord(aKind, r); });
}

void TvrxTCPComponent::RaiseRecord(TNotifyKind aKind, TvrxTCPNotifyObject& aRecord) {
  switch (aKind) {
    case nkConnect: return DoEventConnect(aRecord.Connection);
    case nkDisconnect: return RaiseDisconnectAndFree(aRecord.Connection);
    case nkMessage: return DoEventMessage(aRecord.Connection, aRecord.Text);
    case nkBinary: return DoEventBinary(aRecord.Connection, aRecord.Stream);
    case nkException: return DoEventException(aRecord.Connection, aRecord.Text, aRecord.RawException);
    case nkCount: break;
  }
}

// ---- Exceptions ----

void TvrxTCPComponent::DoException(const TvrxTCPConnectionPtr& aConnection, const std::string& aText,
                                   std::exception_ptr aE) {
  if (OnException && aConnection) {
    aConnection->MsgException = aText;
    aConnection->RawException = aE;
    DoNotifyException(aConnection);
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
