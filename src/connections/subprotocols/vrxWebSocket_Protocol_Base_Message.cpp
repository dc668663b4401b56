#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Message.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vrx {

// ---- Acknowledgment list ----

TvrxWSAckMessageList::TvrxWSAckMessageList() : FClock(vrxMonotonicMs) { SetDuplicates(dupAccept); }

TvrxWSAckMessageList::~TvrxWSAckMessageList() {
  std::unique_ptr<TvrxTimer> timer;
  {
    std::lock_guard lock(FTimerLock);
    timer = std::move(FTimer);
  }
  vrxFreeThread(timer);
  Clear();
}

void TvrxWSAckMessageList::SetClock(TvrxMonotonicClock aClock) {
  FClock = aClock ? std::move(aClock) : TvrxMonotonicClock(vrxMonotonicMs);
}

int64_t TvrxWSAckMessageList::Now() const { return FClock(); }

TvrxWSAckMessagePtr TvrxWSAckMessageList::Add(const TvrxWSAckMessagePtr& aMessage) {
  if (!aMessage) return nullptr;
  TvrxLockedList<TvrxWSAckMessagePtr> list(*this);
  for (const TvrxWSAckMessagePtr& m : *list)
    if (m->ID == aMessage->ID) return m;
  aMessage->Date = Now();
  list->push_back(aMessage);
  return aMessage;
}

void TvrxWSAckMessageList::Delete(const std::string& aID) {
  TvrxWSAckMessagePtr removed;  // released after the lock
  TvrxLockedList<TvrxWSAckMessagePtr> list(*this);
  auto it = std::find_if(list->begin(), list->end(), [&](const TvrxWSAckMessagePtr& m) { return m->ID == aID; });
  if (it == list->end()) return;
  removed = std::move(*it);
  list->erase(it);
}

TvrxWSAckMessagePtr TvrxWSAckMessageList::GetMessage(const std::string& aID) {
  TvrxLockedList<TvrxWSAckMessagePtr> list(*this);
  for (const TvrxWSAckMessagePtr& m : *list)
    if (m->ID == aID) return m;
  return nullptr;
}

void TvrxWSAckMessageList::DeleteConnection(const TvrxWSConnectionPtr& aConnection) {
  if (!aConnection) return;
  TvrxLockedList<TvrxWSAckMessagePtr> list(*this);
  std::erase_if(*list, [&](const TvrxWSAckMessagePtr& m) { return m->Connection.lock() == aConnection; });
}

void TvrxWSAckMessageList::Clear() {
  std::vector<TvrxWSAckMessagePtr> removed;
  {
    TvrxLockedList<TvrxWSAckMessagePtr> list(*this);
    removed.swap(*list);
  }
  TvrxThreadList::Clear();
}

void TvrxWSAckMessageList::Start() {
  std::lock_guard lock(FTimerLock);
  if (!FTimer) {
    FTimer = std::make_unique<TvrxTimer>();
    FTimer->SetDebugName("Ack Timer");
    FTimer->OnTimer = [this](TvrxTimer* t) { OnTimerEvent(t); };
    FTimer->OnException = [this](TvrxTimer* t, const Exception& e) { OnTimerExceptionEvent(t, e); };
  }
  const int64_t ms = int64_t(Interval) * 1000;
  if (ms <= 0) {
    // A new timer thread runs at once; with no period it must not run at all.
    FTimer->SetEnabled(false);
    return;
  }
  FTimer->SetInterval(int32_t(std::min<int64_t>(ms, INT32_MAX)));
  if (!FTimer->Enabled()) FTimer->SetEnabled(true);
}

void TvrxWSAckMessageList::Stop() {
  std::lock_guard lock(FTimerLock);
  if (FTimer) FTimer->SetEnabled(false);
}

bool TvrxWSAckMessageList::Started() const {
  std::lock_guard lock(FTimerLock);
  return FTimer && FTimer->Enabled();
}

// A message whose connection is gone or disconnected can never be resent: it is
// dropped rather than kept (and handed back) forever.
void TvrxWSAckMessageList::OnTimerEvent(TvrxTimer* /*Sender*/) {
  struct TResend {
    TvrxWSConnectionPtr Connection;
    std::string Text;
  };
  std::vector<TResend> resend;
  std::vector<TvrxWSAckMessagePtr> dropped;
  {
    TvrxLockedList<TvrxWSAckMessagePtr> list(*this);
    const int64_t now = Now();
    for (auto it = list->begin(); it != list->end();) {
      TvrxWSAckMessage& m = **it;
      TvrxWSConnectionPtr connection = m.Connection.lock();
      if (!connection || connection->Disconnected()) {
        dropped.push_back(std::move(*it));
        it = list->erase(it);
        continue;
      }
      // Whole seconds, the fraction dropped.
      if ((now - m.Date) / 1000 > Timeout) {
        m.Date = now;
        resend.push_back({std::move(connection), m.Text});
      }
      ++it;
    }
  }
  if (!OnMessage) return;
  for (const TResend& r : resend) OnMessage(r.Connection, r.Text);
}

void TvrxWSAckMessageList::OnTimerExceptionEvent(TvrxTimer* Sender, const Exception& E) {
  if (OnException) OnException(Sender, E);
}

// ---- Message base ----

TvrxWSMessage_Base::TvrxWSMessage_Base(TComponent* aOwner) : TComponent(aOwner) {}

TvrxWSMessage_Base::~TvrxWSMessage_Base() = default;

const IvrxJSON& TvrxWSMessage_Base::JSON() {
  if (!FJSON) FJSON = std::make_shared<TvrxJSON>();
  return FJSON;
}

void TvrxWSMessage_Base::DoClear(bool aForceClear) {
  if ((FReading || FWriting) && !aForceClear) return;
  JSON()->Clear();
  FWriting = true;
}

void TvrxWSMessage_Base::DoEnterWrite(bool aForceClear) {
  if (FWriting && !aForceClear) return;
  DoClear(aForceClear);
  FWriting = true;
}

void TvrxWSMessage_Base::DoLeaveWrite() {
  FWriting = false;
  DoClear(false);
}

void TvrxWSMessage_Base::DoEnterRead(const std::string& aText) {
  if (FReading) return;
  DoClear(false);
  FReading = true;
  JSON()->Read(aText);
  // A message the reader could not take whole, or that is not valid JSON, reads as
  // empty: none of its fields is taken from what was kept of it.
  if (IsFaultyJSONRead(JSON()->LastRead())) JSON()->Clear();
}

void TvrxWSMessage_Base::DoLeaveRead() {
  FReading = false;
  JSON()->Clear();
}

std::string TvrxWSMessage_Base::DoReadValue(const std::string& aName, const IvrxJSON& aParent) {
  IvrxObjectJSON member = Parent(aParent).GetNode(aName);
  return member ? member->GetValue().AsString() : std::string();
}

std::string TvrxWSMessage_Base::DoReadItem(int aIndex) {
  if (aIndex < 0 || aIndex >= JSON()->GetCount()) return std::string();
  IvrxObjectJSON member = JSON()->GetItem(aIndex);
  return member ? member->GetValue().AsString() : std::string();
}

void TvrxWSMessage_Base::DoWriteValue(const std::string& aName, const std::string& aValue,
                                      const IvrxJSON& aParent) {
  Parent(aParent).AddPair(aName, aValue);
}

void TvrxWSMessage_Base::DoWriteValue(const std::string& aName, int32_t aValue, const IvrxJSON& aParent) {
  Parent(aParent).AddPair(aName, aValue);
}

void TvrxWSMessage_Base::DoWriteValue(const std::string& aName, int64_t aValue, const IvrxJSON& aParent) {
  Parent(aParent).AddPair(aName, aValue);
}

void TvrxWSMessage_Base::DoWriteValue(const std::string& aName, double aValue, const IvrxJSON& aParent) {
  Parent(aParent).AddPair(aName, aValue);
}

void TvrxWSMessage_Base::DoWriteValue(const std::string& aName, bool aValue, const IvrxJSON& aParent) {
  Parent(aParent).AddPair(aName, aValue);
}

void TvrxWSMessage_Base::Read(const std::string& /*aMessage*/) { DoLeaveRead(); }

std::string TvrxWSMessage_Base::Write() {
  std::string text = JSON()->Text();
  DoLeaveWrite();
  return text;
}

}  // namespace vrx
