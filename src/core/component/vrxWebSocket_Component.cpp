#include "core/component/vrxWebSocket_Component.h"

#include "core/component/vrxWebSocket_API.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "platform/rtl/Threads.h"

#include <algorithm>

namespace vrx {

namespace {

bool ContainsText(const std::string& aText, const std::string& aPart) {
  return UpperCase(aText).find(UpperCase(aPart)) != std::string::npos;
}

// The names of a comma list, blanks around each removed and empty items dropped:
// "chat, superchat" names chat and superchat.
TvrxStringList ProtocolNames(const std::string& aList) {
  TvrxStringList names;
  for (const std::string& item : vrxSplitDelimited(aList)) {
    std::string name = Trim(item);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

TvrxWSComponent::TvrxWSComponent(TComponent* aOwner) : TvrxWSComponent_Base(aOwner) {
  FSpecifications.RFC6455 = true;
  FSpecifications.RFC8441 = false;
  FSpecifications.Drafts.Hixie76 = true;
  FHeartBeat.Enabled = false;
  FHeartBeat.Interval = 300;
  FHeartBeat.Timeout = 0;
  FTCPKeepAlive.Enabled = false;
  FTCPKeepAlive.Time = 7200000;
  FTCPKeepAlive.Interval = 1000;
}

TvrxWSComponent::~TvrxWSComponent() = default;

void TvrxWSComponent::BeforeDestroy() {
  StopTimer(FWatchDogTimer);
  StopTimer(FHeartBeatTimer);
  StopTimer(FHeartBeatTimeoutTimer);
  TvrxWSComponent_Base::BeforeDestroy();
}

// A protocol object or API that goes away leaves no dangling reference behind.
void TvrxWSComponent::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSComponent_Base::Notification(aComponent, aOperation);
  if (aOperation != TOperation::opRemove) return;
  if (aComponent == FAPI) FAPI = nullptr;
  std::lock_guard lock(FProtocolsLock);
  FProtocols.erase(std::remove(FProtocols.begin(), FProtocols.end(), aComponent), FProtocols.end());
}

std::vector<TvrxWSProtocol*> TvrxWSComponent::Protocols() const {
  std::lock_guard lock(FProtocolsLock);
  return FProtocols;
}

// ---- Sub-protocols and API ----

bool TvrxWSComponent::IsProtocolMatch(const std::string& aName, const TvrxWSProtocol& aProtocol) {
  const std::string name = UpperCase(aName);
  const std::string prefix = UpperCase(aProtocol.Guid) + ".";
  const std::string protocol = UpperCase(Trim(aProtocol.Protocol));
  if (name == prefix + protocol || name == protocol) return true;
  if (protocol.find(',') == std::string::npos) return false;
  for (const std::string& item : ProtocolNames(protocol))
    if (name == prefix + item || name == item) return true;
  return false;
}

void TvrxWSComponent::DoRegisterProtocol(TvrxWSProtocol* aProtocol) {
  if (!aProtocol) return;
  aProtocol->SetNotifyEvents(NotifyEvents());
  {
    std::lock_guard lock(FProtocolsLock);
    if (std::find(FProtocols.begin(), FProtocols.end(), aProtocol) == FProtocols.end())
      FProtocols.push_back(aProtocol);
  }
  FreeNotification(aProtocol);
}

TvrxWSProtocol* TvrxWSComponent::FindProtocolExact(const std::string& aName) const {
  for (TvrxWSProtocol* p : Protocols())
    if (p->Protocol == aName) return p;
  return nullptr;
}

void TvrxWSComponent::DoRegisterProtocolName(const std::string& aName) {
  if (FindProtocolExact(aName)) return;
  auto* protocol = TComponent::CreateOwned<TvrxWSProtocol>(this);
  protocol->Protocol = aName;
  protocol->OnConnect = OnConnect;
  protocol->OnDisconnect = OnDisconnect;
  protocol->OnMessage = OnMessage;
  protocol->OnBinary = OnBinary;
  protocol->OnFragmented = OnFragmented;
  protocol->OnError = OnError;
  protocol->OnException = OnException;
  DoRegisterProtocol(protocol);
}

void TvrxWSComponent::DoUnRegisterProtocol(TvrxWSProtocol* aProtocol) {
  std::lock_guard lock(FProtocolsLock);
  FProtocols.erase(std::remove(FProtocols.begin(), FProtocols.end(), aProtocol), FProtocols.end());
}

void TvrxWSComponent::DoUnRegisterProtocolName(const std::string& aName) {
  std::vector<TvrxWSProtocol*> removed;
  {
    std::lock_guard lock(FProtocolsLock);
    for (size_t i = FProtocols.size(); i-- > 0;) {
      if (FProtocols[i]->Protocol != aName) continue;
      removed.push_back(FProtocols[i]);
      FProtocols.erase(FProtocols.begin() + long(i));
    }
  }
  // Only objects this component created are its to free.
  for (TvrxWSProtocol* p : removed)
    if (!FreeComponent(p)) RemoveFreeNotification(p);
}

void TvrxWSComponent::RegisterAPI(TvrxWSAPI* aAPI) {
  if (aAPI) aAPI->SetNotifyEvents(NotifyEvents());
  FAPI = aAPI;
  if (aAPI) FreeNotification(aAPI);
}

void TvrxWSComponent::UnRegisterAPI(TvrxWSAPI* /*aAPI*/) { FAPI = nullptr; }

std::string TvrxWSComponent::GetProtocols() {
  TvrxStringList items;
  if (FindProtocolExact(vrxBrokerProtocol)) items.push_back(vrxBrokerProtocol);
  for (TvrxWSProtocol* p : Protocols()) {
    if (p->Protocol == vrxBrokerProtocol) continue;
    for (const std::string& name : ProtocolNames(p->Protocol))
      items.push_back(p->Guid.empty() ? name : p->Guid + "." + name);
  }
  // Sub-protocol names are tokens (RFC 6455 4.1): joined as they are, never quoted.
  std::string result;
  for (const std::string& item : items) result += (result.empty() ? "" : ",") + item;
  return result;
}

TvrxWSExtensions& TvrxWSComponent::Extensions() {
  if (!FExtensions) FExtensions = std::make_unique<TvrxWSExtensions>();
  return *FExtensions;
}

void TvrxWSComponent::SetExtensions(const TvrxWSExtensions& aValue) { Extensions().Assign(aValue); }

// ---- Routing ----

template <class Fn>
bool TvrxWSComponent::RouteToProtocols(const TvrxWSConnectionPtr& Connection, Fn&& aNotify) {
  if (!Connection || Connection->Protocol.empty()) return false;
  for (TvrxWSProtocol* p : Protocols())
    if (IsProtocolMatch(Connection->Protocol, *p)) aNotify(*p);
  return true;
}

bool TvrxWSComponent::RouteDisconnectToProtocol(const TvrxWSConnectionPtr& Connection) {
  const std::vector<TvrxWSProtocol*> protocols = Protocols();
  for (TvrxWSProtocol* p : protocols) {
    if (!IsProtocolMatch(Connection->Protocol, *p)) continue;
    p->DoNotifyDisconnect(Connection);
    return true;
  }
  if (!ContainsText(Connection->Protocol, vrxBrokerProtocol)) return false;
  for (TvrxWSProtocol* p : protocols) {
    if (!IsProtocolMatch(vrxBrokerProtocol, *p)) continue;
    p->DoNotifyDisconnect(Connection);
    return true;
  }
  return false;
}

void TvrxWSComponent::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyConnect(Connection); })) return;
  if (FAPI) {
    FAPI->DoNotifyConnect(Connection);
    if (!FAPI->RawMessages) return;
  }
  TvrxWSComponent_Base::DoNotifyConnect(Connection);
}

void TvrxWSComponent::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (Connection && !Connection->Protocol.empty() && RouteDisconnectToProtocol(Connection)) return;
  if (FAPI && (!Connection || Connection->Protocol.empty())) {
    FAPI->DoNotifyDisconnect(Connection);
    if (!FAPI->RawMessages) return;
  }
  TvrxWSComponent_Base::DoNotifyDisconnect(Connection);
}

void TvrxWSComponent::DoNotifyMessage(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyMessage(Connection); })) return;
  if (FAPI) {
    if (!FAPI->RawMessages) return FAPI->DoNotifyMessage(Connection);
    if (Connection) FAPI->IsInternalMessage(Connection->MsgReceived);
  }
  TvrxWSComponent_Base::DoNotifyMessage(Connection);
}

void TvrxWSComponent::DoNotifyBinary(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyBinary(Connection); })) return;
  if (FAPI && !FAPI->RawMessages) return FAPI->DoNotifyBinary(Connection);
  TvrxWSComponent_Base::DoNotifyBinary(Connection);
}

void TvrxWSComponent::DoNotifyFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                         TOpcode OpCode, bool Continuation) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) {
        p.DoNotifyFragmented(Connection, Data, OpCode, Continuation);
      }))
    return;
  if (FAPI && !FAPI->RawMessages) return FAPI->DoNotifyFragmented(Connection, Data, OpCode, Continuation);
  TvrxWSComponent_Base::DoNotifyFragmented(Connection, Data, OpCode, Continuation);
}

void TvrxWSComponent::DoNotifyError(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyError(Connection); })) return;
  if (FAPI && !FAPI->RawMessages) return FAPI->DoNotifyError(Connection);
  TvrxWSComponent_Base::DoNotifyError(Connection);
}

void TvrxWSComponent::DoNotifyException(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyException(Connection); })) return;
  if (FAPI && !FAPI->RawMessages) return FAPI->DoNotifyException(Connection);
  TvrxWSComponent_Base::DoNotifyException(Connection);
}

// ---- Timers ----

void TvrxWSComponent::StartTimer(TvrxTimerPtr& aTimer, const char* aName, int64_t aIntervalMs,
                                 void (TvrxWSComponent::*aTick)(TvrxTimer*),
                                 void (TvrxWSComponent::*aError)(TvrxTimer*, const Exception&)) {
  if (aIntervalMs < 1) return;
  if (!aTimer) {
    aTimer = std::make_unique<TvrxTimer>();
    aTimer->SetDebugName(aName);
    aTimer->SetNotifyEvents(NotifyEvents());
    aTimer->OnTimer = [this, aTick](TvrxTimer* t) { (this->*aTick)(t); };
    aTimer->OnException = [this, aError](TvrxTimer* t, const Exception& e) { (this->*aError)(t, e); };
  }
  aTimer->SetInterval(int32_t(std::min<int64_t>(aIntervalMs, INT32_MAX)));
  if (!aTimer->Enabled()) aTimer->SetEnabled(true);
}

// Freed rather than disabled, so that a later start creates a fresh timer; safe from
// inside the timer's own tick. The timer is taken out under the lock and freed
// outside it: freeing waits for the timer's thread, whose tick may itself be waiting
// for the lock to start or stop another timer.
void TvrxWSComponent::StopTimer(TvrxTimerPtr& aTimer) {
  TvrxTimerPtr timer;
  {
    std::lock_guard lock(FTimerLock);
    timer = std::move(aTimer);
  }
  vrxFreeThread(timer);
}

void TvrxWSComponent::DoStartHeartBeat() {
  if (!FHeartBeat.Enabled) return;
  std::lock_guard lock(FTimerLock);
  StartTimer(FHeartBeatTimer, "HeartBeat", int64_t(FHeartBeat.Interval) * 1000,
             &TvrxWSComponent::OnHeartBeatEvent, &TvrxWSComponent::OnHeartBeatExceptionEvent);
}

void TvrxWSComponent::DoStopHeartBeat() { StopTimer(FHeartBeatTimer); }

void TvrxWSComponent::StartHeartBeatTimeout() {
  if (FHeartBeat.Timeout <= 0) return;
  std::lock_guard lock(FTimerLock);
  StartTimer(FHeartBeatTimeoutTimer, "HeartBeatTimeout", int64_t(FHeartBeat.Timeout) * 1000,
             &TvrxWSComponent::OnHeartBeatTimeoutEvent, &TvrxWSComponent::OnHeartBeatTimeoutExceptionEvent);
}

void TvrxWSComponent::StopHeartBeatTimeout() { StopTimer(FHeartBeatTimeoutTimer); }

void TvrxWSComponent::DoStartWatchDog() {
  TvrxWSWatchDog_Options& options = GetWatchDogOptions();
  if (!options.Enabled) return;
  std::lock_guard lock(FTimerLock);
  StartTimer(FWatchDogTimer, "WatchDog", int64_t(options.Interval) * 1000, &TvrxWSComponent::OnWatchDogEvent,
             &TvrxWSComponent::OnWatchDogExceptionEvent);
}

void TvrxWSComponent::DoStopWatchDog() { StopTimer(FWatchDogTimer); }

bool TvrxWSComponent::HeartBeatActive() const {
  std::lock_guard lock(FTimerLock);
  return FHeartBeatTimer != nullptr;
}

bool TvrxWSComponent::HeartBeatTimeoutActive() const {
  std::lock_guard lock(FTimerLock);
  return FHeartBeatTimeoutTimer != nullptr;
}

bool TvrxWSComponent::WatchDogActive() const {
  std::lock_guard lock(FTimerLock);
  return FWatchDogTimer != nullptr;
}

void TvrxWSComponent::OnWatchDogEvent(TvrxTimer* /*Sender*/) {
  int32_t attempts = GetWatchDogOptions().Attempts;
  if (attempts < 1) return;
  if (++FWatchDogAttempts >= attempts) DoStopWatchDog();
}

void TvrxWSComponent::SetNotifyEvents(TwsNotifyEvent aValue) {
  TvrxWSComponent_Base::SetNotifyEvents(aValue);
  std::lock_guard lock(FTimerLock);
  for (TvrxTimer* t : {FHeartBeatTimer.get(), FHeartBeatTimeoutTimer.get(), FWatchDogTimer.get()})
    if (t) t->SetNotifyEvents(aValue);
}

// ---- Handshake and send queues ----

void TvrxWSComponent::DoEventHandshake(const TvrxWSConnectionPtr& Connection, TvrxStringList& Headers) {
  if (OnHandshake) OnHandshake(Connection, Headers);
}

void TvrxWSComponent::DoNotifyHandshake(const TvrxWSConnectionPtr& Connection) {
  if (!Connection || IsGoingAway()) return;
  if (NotifyEvents() == neNoSync) return DoEventHandshake(Connection, Connection->HeadersResponse());
  // One synchronised call per handshake: concurrent server threads need no shared
  // pending list, and each waits until its own headers are final. A component
  // destroyed meanwhile leaves the headers as they are.
  HandOverToMainThread(true, [this, Connection] { DoEventHandshake(Connection, Connection->HeadersResponse()); });
}

void TvrxWSComponent::DoWriteQueuedMessages(const TvrxWSConnectionPtr& Connection) {
  if (Connection) Connection->WriteQueuedMessages();
}

}  // namespace vrx
