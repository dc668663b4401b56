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

TvrxWSComponent::TvrxWSComponent(TComponent* aOwner)
    : TvrxWSComponent_Base(aOwner) {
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

void TvrxWSComponent::RemoveRoutes(const TComponent* aObject) {
  TRetired waitFor;
  {
    TRouteTable::TLocked locked(FRouteTable);
    auto next = std::make_shared<TRoutes>(locked.Routes());
    if (next->API && next->API->Object == aObject) {
      locked.Retire(next->API);
      next->API.reset();
    }
    locked.RetireFrom(next->Protocols, aObject);
    locked.Publish(std::move(next));
    waitFor = locked.InUse(aObject);
  }
  FRouteTable.WaitUnused(waitFor);
}

void TvrxWSComponent::BeforeDestroy() {
  FreeTimer(FWatchDogTimer);
  FreeTimer(FHeartBeatTimer);
  FreeTimer(FHeartBeatTimeoutTimer);
  TvrxWSComponent_Base::BeforeDestroy();
}

// A protocol object or API that goes away leaves no dangling reference behind. Those
// destroyed through their owner or pointer have left already (their BeforeDestroy);
// this catches the others, too late for deliveries that were running meanwhile.
void TvrxWSComponent::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSComponent_Base::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove) RemoveRoutes(aComponent);
}

TvrxWSAPI* TvrxWSComponent::API() const {
  const TRoutesPtr routes = Routes();
  return routes->API ? routes->API->Target.load() : nullptr;
}

std::vector<TvrxWSProtocol*> TvrxWSComponent::Protocols() const {
  std::vector<TvrxWSProtocol*> protocols;
  for (const TvrxWSRoutePtr<TvrxWSProtocol>& route : Routes()->Protocols)
    if (TvrxWSProtocol* p = route->Target.load()) protocols.push_back(p);
  return protocols;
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
    TRouteTable::TLocked locked(FRouteTable);
    if (locked.Add(&TRoutes::Protocols, aProtocol)) aProtocol->FRegistrations.Add(this);
  }
  FreeNotification(aProtocol);
}

bool TvrxWSComponent::HasProtocolExact(const std::string& aName) const {
  return ForEachProtocol([&](TvrxWSProtocol& p) { return p.Protocol == aName; });
}

void TvrxWSComponent::DoRegisterProtocolName(const std::string& aName) {
  if (HasProtocolExact(aName)) return;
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
  if (!aProtocol) return;
  {
    TRouteTable::TLocked locked(FRouteTable);
    aProtocol->FRegistrations.Remove(this);
  }
  RemoveRoutes(aProtocol);
}

void TvrxWSComponent::DoUnRegisterProtocolName(const std::string& aName) {
  std::vector<TvrxWSProtocol*> removed;
  TRetired waitFor;
  {
    TRouteTable::TLocked locked(FRouteTable);
    // Registered objects cannot leave while the lock is held, so their names can be read.
    auto next = std::make_shared<TRoutes>(locked.Routes());
    for (size_t i = next->Protocols.size(); i-- > 0;) {
      TvrxWSProtocol* p = next->Protocols[i]->Target.load();
      if (p->Protocol != aName) continue;
      removed.push_back(p);
      p->FRegistrations.Remove(this);
      locked.Retire(next->Protocols[i]);
      next->Protocols.erase(next->Protocols.begin() + long(i));
    }
    locked.Publish(std::move(next));
    for (TvrxWSProtocol* p : removed) {
      TRetired routes = locked.InUse(p);
      waitFor.insert(waitFor.end(), routes.begin(), routes.end());
    }
  }
  FRouteTable.WaitUnused(waitFor);
  // Only objects this component created are its to free.
  for (TvrxWSProtocol* p : removed)
    if (!FreeComponent(p)) RemoveFreeNotification(p);
}

void TvrxWSComponent::RegisterAPI(TvrxWSAPI* aAPI) {
  if (aAPI) aAPI->SetNotifyEvents(NotifyEvents());
  TRetired waitFor;
  {
    TRouteTable::TLocked locked(FRouteTable);
    if (locked.Routes().API && locked.Routes().API->Object == aAPI) return;
    auto next = std::make_shared<TRoutes>(locked.Routes());
    if (next->API) {
      TvrxWSAPI* previous = next->API->Target.load();
      previous->FRegistrations.Remove(this);
      locked.Retire(next->API);
      waitFor = locked.InUse(previous);
    }
    next->API = aAPI ? std::make_shared<TvrxWSRoute<TvrxWSAPI>>(aAPI) : nullptr;
    if (aAPI) aAPI->FRegistrations.Add(this);
    locked.Publish(std::move(next));
  }
  FRouteTable.WaitUnused(waitFor);
  if (aAPI) FreeNotification(aAPI);
}

void TvrxWSComponent::UnRegisterAPI(TvrxWSAPI* aAPI) {
  TRetired waitFor;
  {
    TRouteTable::TLocked locked(FRouteTable);
    const TvrxWSRoutePtr<TvrxWSAPI> current = locked.Routes().API;
    if (current && (!aAPI || current->Object == aAPI)) {
      aAPI = current->Target.load();
      aAPI->FRegistrations.Remove(this);
      auto next = std::make_shared<TRoutes>(locked.Routes());
      locked.Retire(next->API);
      next->API.reset();
      locked.Publish(std::move(next));
    }
    // Also when another thread took it out first: its deliveries may still run.
    if (aAPI) waitFor = locked.InUse(aAPI);
  }
  FRouteTable.WaitUnused(waitFor);
}

std::string TvrxWSComponent::GetProtocols() {
  TvrxStringList items;
  if (HasProtocolExact(vrxBrokerProtocol)) items.push_back(vrxBrokerProtocol);
  ForEachProtocol([&](TvrxWSProtocol& p) {
    if (p.Protocol == vrxBrokerProtocol) return false;
    for (const std::string& name : ProtocolNames(p.Protocol))
      items.push_back(p.Guid.empty() ? name : p.Guid + "." + name);
    return false;
  });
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
  ForEachProtocol([&](TvrxWSProtocol& p) {
    if (IsProtocolMatch(Connection->Protocol, p)) aNotify(p);
    return false;
  });
  return true;
}

bool TvrxWSComponent::RouteDisconnectToProtocol(const TvrxWSConnectionPtr& Connection) {
  auto notifyFirst = [&](const std::string& aName) {
    return ForEachProtocol([&](TvrxWSProtocol& p) {
      if (!IsProtocolMatch(aName, p)) return false;
      p.DoNotifyDisconnect(Connection);
      return true;
    });
  };
  if (notifyFirst(Connection->Protocol)) return true;
  return ContainsText(Connection->Protocol, vrxBrokerProtocol) && notifyFirst(vrxBrokerProtocol);
}

// An API handler may unregister or free its API: what the routing needs of the API
// afterwards (RawMessages) is read before the API runs.
void TvrxWSComponent::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyConnect(Connection); })) return;
  const bool taken = UseAPI([&](TvrxWSAPI* api) {
    if (!api) return false;
    const bool raw = api->RawMessages;
    api->DoNotifyConnect(Connection);
    return !raw;
  });
  if (!taken) TvrxWSComponent_Base::DoNotifyConnect(Connection);
}

void TvrxWSComponent::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (Connection && !Connection->Protocol.empty() && RouteDisconnectToProtocol(Connection)) return;
  const bool taken = UseAPI([&](TvrxWSAPI* api) {
    if (!api || (Connection && !Connection->Protocol.empty())) return false;
    const bool raw = api->RawMessages;
    api->DoNotifyDisconnect(Connection);
    return !raw;
  });
  if (!taken) TvrxWSComponent_Base::DoNotifyDisconnect(Connection);
}

void TvrxWSComponent::DoNotifyMessage(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyMessage(Connection); })) return;
  const bool taken = UseAPI([&](TvrxWSAPI* api) {
    if (!api) return false;
    if (!api->RawMessages) {
      api->DoNotifyMessage(Connection);
      return true;
    }
    if (Connection) api->IsInternalMessage(Connection->MsgReceived);
    return false;
  });
  if (!taken) TvrxWSComponent_Base::DoNotifyMessage(Connection);
}

// The notifications an API with RawMessages leaves to the component: true when the
// API took it.
template <class Fn>
static bool DeliverToAPI(const TvrxWSComponent& aComponent, Fn&& aNotify) {
  return aComponent.UseAPI([&](TvrxWSAPI* api) {
    if (!api || api->RawMessages) return false;
    aNotify(*api);
    return true;
  });
}

void TvrxWSComponent::DoNotifyBinary(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyBinary(Connection); })) return;
  if (DeliverToAPI(*this, [&](TvrxWSAPI& api) { api.DoNotifyBinary(Connection); })) return;
  TvrxWSComponent_Base::DoNotifyBinary(Connection);
}

void TvrxWSComponent::DoNotifyFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                         TOpcode OpCode, bool Continuation) {
  if (IsGoingAway()) return;
  auto notify = [&](auto& aTarget) { aTarget.DoNotifyFragmented(Connection, Data, OpCode, Continuation); };
  if (RouteToProtocols(Connection, notify)) return;
  if (DeliverToAPI(*this, notify)) return;
  TvrxWSComponent_Base::DoNotifyFragmented(Connection, Data, OpCode, Continuation);
}

void TvrxWSComponent::DoNotifyError(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyError(Connection); })) return;
  if (DeliverToAPI(*this, [&](TvrxWSAPI& api) { api.DoNotifyError(Connection); })) return;
  TvrxWSComponent_Base::DoNotifyError(Connection);
}

void TvrxWSComponent::DoNotifyException(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  if (RouteToProtocols(Connection, [&](TvrxWSProtocol& p) { p.DoNotifyException(Connection); })) return;
  if (DeliverToAPI(*this, [&](TvrxWSAPI& api) { api.DoNotifyException(Connection); })) return;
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
  // A timer stopped from its own tick is still here: it goes on, in today's mode.
  aTimer->SetNotifyEvents(NotifyEvents());
  if (!aTimer->Enabled()) aTimer->SetEnabled(true);
}

// Freed rather than disabled, so that a later start creates a fresh timer. The timer
// is taken out under the lock and freed outside it: freeing waits for the timer's
// thread, whose tick may itself be waiting for the lock to start or stop another
// timer. From the timer's own tick it is only told to end and stays, to be joined by
// the next stop or the destruction (or to go on, when that tick starts it again).
void TvrxWSComponent::StopTimer(TvrxTimerPtr& aTimer) { vrxStopThread(aTimer, FTimerLock); }

// The component goes: the timer is joined, or handed to the process-wide joiner when
// the component goes inside that timer's tick.
void TvrxWSComponent::FreeTimer(TvrxTimerPtr& aTimer) {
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

void TvrxWSComponent::DeferReconnect(int64_t aNotBeforeMs) {
  int64_t current = FReconnectNotBeforeMs.load();
  while (current < aNotBeforeMs && !FReconnectNotBeforeMs.compare_exchange_weak(current, aNotBeforeMs)) {
  }
}

bool TvrxWSComponent::HeartBeatActive() const {
  std::lock_guard lock(FTimerLock);
  return FHeartBeatTimer && FHeartBeatTimer->Enabled();
}

bool TvrxWSComponent::HeartBeatTimeoutActive() const {
  std::lock_guard lock(FTimerLock);
  return FHeartBeatTimeoutTimer && FHeartBeatTimeoutTimer->Enabled();
}

bool TvrxWSComponent::WatchDogActive() const {
  std::lock_guard lock(FTimerLock);
  return FWatchDogTimer && FWatchDogTimer->Enabled();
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
