/*
 * Implements the server and client roles of the WebSocket component. The server creates its
 * connection and channel registries on first use, registers a connection before the base connect
 * delivery and removes it by Guid before the disconnect delivery. Freed connections are parked in
 * FConnectionsFree until the clean-up timer finds their threads ended. In neNoSync mode the client
 * keeps the last freed connection in one held-back slot and releases it only when a newer
 * connection replaces it. On destruction the server frees its timer, runs the base teardown, then
 * sweeps the parked list; the client runs the base teardown first, then releases its held
 * connection.
 */
#include "core/component/vrxWebSocket_Component_Roles.h"

#include "core/base/vrxWebSocket_Classes_Registries.h"

#include <algorithm>
#include <utility>

namespace vrx {

// ---- Server ----

TvrxWSComponent_Server::TvrxWSComponent_Server(TComponent* aOwner) : TvrxWSComponent(aOwner) {
  // With dupIgnore, a connection freed twice is kept only once, so it reaches the base free only
  // once.
  FConnectionsFree.SetDuplicates(dupIgnore);
  FOptimizations.Connections.Enabled = true;
  FOptimizations.Connections.CacheSize = 100;
  FOptimizations.Connections.GroupLevel = 1;
  FOptimizations.Channels.Enabled = true;
  FOptimizations.ConnectionsFree.Enabled = true;
  FWatchDog.Enabled = false;
  // In the constructor body this runs the server's own override; no clean-up timer exists yet.
  SetNotifyEvents(neNoSync);
}

TvrxWSComponent_Server::~TvrxWSComponent_Server() = default;

void TvrxWSComponent_Server::BeforeDestroy() {
  // The timer is moved out under FTimerLock and freed outside it, so the lock is not held during
  // vrxFreeThread and later callers find no timer.
  std::unique_ptr<TvrxTimer> timer;
  {
    std::lock_guard lock(FTimerLock);
    timer = std::move(FConnectionsFreeTimer);
  }
  vrxFreeThread(timer);
  TvrxWSComponent::BeforeDestroy();
  FreeCollectedConnections(true);
}

TvrxCacheQueueListConnections& TvrxWSComponent_Server::Connections() {
  // One mutex guards both registries' creation, since connect notifications may reach this from
  // several connection threads; cache size and group level are read only at creation.
  std::lock_guard lock(FRegistryCreate);
  if (!FConnections) {
    FConnections = std::make_unique<TvrxCacheQueueListConnections>();
    FConnections->SetCacheSize(FOptimizations.Connections.CacheSize);
    FConnections->SetGroupLevel(FOptimizations.Connections.GroupLevel);
  }
  return *FConnections;
}

TvrxQueueListChannels& TvrxWSComponent_Server::Channels() {
  std::lock_guard lock(FRegistryCreate);
  if (!FChannels) FChannels = std::make_unique<TvrxQueueListChannels>();
  return *FChannels;
}

void TvrxWSComponent_Server::RegisterProtocol(TvrxWSProtocol_Server* aProtocol) {
  if (aProtocol) aProtocol->SetServer(this);
}

void TvrxWSComponent_Server::UnRegisterProtocol(TvrxWSProtocol_Server* aProtocol) {
  if (aProtocol) aProtocol->SetServer(nullptr);
}

void TvrxWSComponent_Server::SetNotifyEvents(TwsNotifyEvent aValue) {
  // The base mode is set first; the timer, if any, follows it under FTimerLock, so this cannot
  // race the timer's creation in DoStartConnectionsFree.
  TvrxWSComponent::SetNotifyEvents(aValue);
  std::lock_guard lock(FTimerLock);
  if (FConnectionsFreeTimer) FConnectionsFreeTimer->SetNotifyEvents(aValue);
}

void TvrxWSComponent_Server::RegisterConnection(const TvrxWSConnectionPtr& Connection) {
  if (!IsGoingAway() && Connection && FOptimizations.Connections.GetEnabled()) {
    Connections().AddConnection(Connection);
  }
}

void TvrxWSComponent_Server::UnRegisterConnection(const TvrxWSConnectionPtr& Connection) {
  if (!IsGoingAway() && Connection) {
    const std::string guid = Connection->Guid();
    if (FOptimizations.Channels.GetEnabled()) Channels().DeleteItem(guid);
    if (FOptimizations.Connections.GetEnabled()) Connections().DeleteItem(guid);
  }
}

void TvrxWSComponent_Server::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  // Registering before the base delivery lets an OnConnect handler already find the connection in
  // Connections().
  RegisterConnection(Connection);
  TvrxWSComponent::DoNotifyConnect(Connection);
}

void TvrxWSComponent_Server::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  UnRegisterConnection(Connection);
  TvrxWSComponent::DoNotifyDisconnect(Connection);
}

// Collected connections stay referenced until the next clean-up tick, so a
// connection thread that is still winding down never sees its object go.
void TvrxWSComponent_Server::DoFreeConnection(const TvrxWSConnectionPtr& Connection) {
  if (!Connection) return;
  // While going away, or with collection off, the base frees the connection at once instead of
  // parking it.
  if (FOptimizations.ConnectionsFree.GetEnabled() && !IsGoingAway())
    FConnectionsFree.Add(Connection);
  else
    TvrxWSComponent::DoFreeConnection(Connection);
}

// Frees the collected connections whose threads have ended; the others stay for a
// later tick. aFinal (the component goes away): those still running are only let go,
// their own thread's reference keeps them alive until it ends.
void TvrxWSComponent_Server::FreeCollectedConnections(bool aFinal) {
  std::vector<TvrxWSConnectionPtr> ready;
  {
    TvrxLockedList<TvrxWSConnectionPtr> list(FConnectionsFree);
    // stable_partition moves connections whose threads still run to the front, keeping their
    // order; idle marks the ended ones. Example: [A running, B ended, C running] becomes [A, C,
    // B], so only B goes to ready.
    auto idle = std::stable_partition(list->begin(), list->end(),
                                      [](const TvrxWSConnectionPtr& c) { return c->ThreadRunning(); });
    ready.assign(idle, list->end());
    list->erase(idle, list->end());
    if (aFinal) list->clear();
  }
  // The base free runs after the list lock is released, so no freeing code runs while
  // FConnectionsFree is locked.
  for (const TvrxWSConnectionPtr& c : ready) TvrxWSComponent::DoFreeConnection(c);
}

void TvrxWSComponent_Server::DoStartConnectionsFree() {
  if (!FOptimizations.ConnectionsFree.GetEnabled()) return;
  std::lock_guard lock(FTimerLock);
  // The timer is built once and reused across stop and start; it takes the current notify mode.
  // Example: an Interval of 5 gives the timer 5000.
  if (!FConnectionsFreeTimer) {
    FConnectionsFreeTimer = std::make_unique<TvrxTimer>();
    FConnectionsFreeTimer->SetDebugName("ConnectionsFree");
    FConnectionsFreeTimer->SetNotifyEvents(NotifyEvents());
    FConnectionsFreeTimer->OnTimer = [this](TvrxTimer* t) { OnConnectionsFreeEvent(t); };
    FConnectionsFreeTimer->OnException = [this](TvrxTimer* t, const Exception& e) {
      OnConnectionsFreeExceptionEvent(t, e);
    };
    FConnectionsFreeTimer->SetInterval(FOptimizations.ConnectionsFree.Interval * 1000);
  }
  // A second start leaves an enabled timer as it is.
  if (!FConnectionsFreeTimer->Enabled()) FConnectionsFreeTimer->SetEnabled(true);
}

void TvrxWSComponent_Server::DoStopConnectionsFree() {
  {
    std::lock_guard lock(FTimerLock);
    if (!FConnectionsFreeTimer) return;
  }
  // From the timer's own tick it is only told to end (joined by the next stop or the
  // destruction).
  vrxStopThread(FConnectionsFreeTimer, FTimerLock);
  // Without a timer the earlier return skips this; otherwise ended connections are freed and
  // running ones wait for the next start.
  FreeCollectedConnections(false);
}

bool TvrxWSComponent_Server::ConnectionsFreeActive() const {
  std::lock_guard lock(FTimerLock);
  return FConnectionsFreeTimer && FConnectionsFreeTimer->Enabled();
}

void TvrxWSComponent_Server::OnConnectionsFreeEvent(TvrxTimer* /*Sender*/) { FreeCollectedConnections(false); }

void TvrxWSComponent_Server::OnConnectionsFreeExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  // A timer failure belongs to no connection, so its message is wrapped in a new Exception for the
  // no-connection report.
  DoNotifyExceptionNoConnection(E.Message(), std::make_exception_ptr(Exception(E.Message())));
}

bool TvrxWSComponent_Server::DoHTTPRequestAPI(const std::string& aMethod, const std::string& aDocument,
                                              const std::string& aQueryParams, const TvrxBytesStream* aBody,
                                              TvrxHTTPResponse& aResponse) {
  // Runs on a connection's thread while the API may be going away on another.
  return UseAPI([&](TvrxWSAPI* aAPI) {
    auto* api = dynamic_cast<TvrxWSAPI_server*>(aAPI);
    if (!api) return false;
    TvrxHTTPRequest request;
    request.Method = aMethod;
    request.Document = aDocument;
    request.QueryParams = aQueryParams;
    // A null body adds no content.
    if (aBody) request.Content.assign(aBody->Bytes().begin(), aBody->Bytes().end());
    return api->DoHTTPRequest(request, aResponse);
  });
}

bool TvrxWSComponent_Server::DoUnknownProtocol(const TvrxWSConnectionPtr& Connection) {
  // Rejects by default: only a handler that sets accept to true takes the connection.
  bool accept = false;
  if (OnUnknownProtocol) OnUnknownProtocol(Connection, accept);
  return accept;
}

// ---- Client ----

TvrxWSComponent_Client::TvrxWSComponent_Client(TComponent* aOwner) : TvrxWSComponent(aOwner) {
  FWatchDog.Enabled = false;
  FWatchDog.Interval = 10;
  FWatchDog.Attempts = 0;
  // This runs the client's override, which also turns the held-back slot on.
  SetNotifyEvents(neNoSync);
}

TvrxWSComponent_Client::~TvrxWSComponent_Client() = default;

void TvrxWSComponent_Client::BeforeDestroy() {
  // The held connection is swapped out under FHeldLock and freed outside it, so the lock is never
  // held while freeing.
  TvrxWSComponent::BeforeDestroy();
  TvrxWSConnectionPtr held;
  {
    std::lock_guard lock(FHeldLock);
    held.swap(FHeldConnection);
  }
  FreeHeldBack(held);
}

// A held-back connection whose thread still runs is only let go, never freed: its
// thread's own reference keeps it alive until the thread has left it.
void TvrxWSComponent_Client::FreeHeldBack(const TvrxWSConnectionPtr& Connection) {
  if (Connection && !Connection->ThreadRunning()) TvrxWSComponent::DoFreeConnection(Connection);
}

TvrxWSConnectionPtr TvrxWSComponent_Client::HeldConnection() const {
  std::lock_guard lock(FHeldLock);
  return FHeldConnection;
}

void TvrxWSComponent_Client::SetNotifyEvents(TwsNotifyEvent aValue) {
  TvrxWSComponent::SetNotifyEvents(aValue);
  FreeConnectionOnDestroy = aValue == neNoSync;
}

void TvrxWSComponent_Client::DoFreeConnection(const TvrxWSConnectionPtr& Connection) {
  if (!FreeConnectionOnDestroy) return TvrxWSComponent::DoFreeConnection(Connection);
  TvrxWSConnectionPtr previous;
  {
    std::lock_guard lock(FHeldLock);
    // The new connection takes the slot. Example: dropping A holds A; dropping B holds B and frees
    // A if A's thread has ended, else A is only let go.
    previous = std::exchange(FHeldConnection, Connection);
  }
  if (previous != Connection) FreeHeldBack(previous);
}

void TvrxWSComponent_Client::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  DoStopWatchDog();
  TvrxWSComponent::DoEventConnect(Connection);
  SetWatchDogAttempts(0);
}

static void RequireClientAPI(TvrxWSAPI* aAPI) {
  if (aAPI && !dynamic_cast<TvrxWSAPI_client*>(aAPI))
    throw Exception(std::string("Error API: ") + aAPI->ClassName() + " not supported.");
}

void TvrxWSComponent_Client::RegisterAPI(TvrxWSAPI* aAPI) {
  RequireClientAPI(aAPI);
  // After RequireClientAPI, aAPI is null or a client API, so this cast yields null or that client
  // API.
  auto* api = static_cast<TvrxWSAPI_client*>(aAPI);
  // The API is bound only when this is a TvrxWSComponent_WSClient; other client components
  // register it unbound.
  auto* self = dynamic_cast<TvrxWSComponent_WSClient*>(this);
  if (api && self) api->SetClient(self);
  TvrxWSComponent::RegisterAPI(aAPI);
  if (api) {
    // A non-empty URL from the API replaces the client's URL; an empty one leaves it.
    std::string url = api->GetURL();
    if (!url.empty()) SetURL(url);
  }
}

void TvrxWSComponent_Client::UnRegisterAPI(TvrxWSAPI* aAPI) {
  RequireClientAPI(aAPI);
  TvrxWSComponent::UnRegisterAPI(aAPI);
}

void TvrxWSComponent_Client::RegisterProtocol(TvrxWSProtocol_Client* aProtocol) {
  auto* self = dynamic_cast<TvrxWSComponent_WSClient*>(this);
  if (aProtocol && self) aProtocol->SetClient(self);
}

void TvrxWSComponent_Client::UnRegisterProtocol(TvrxWSProtocol_Client* aProtocol) {
  if (aProtocol) aProtocol->SetClient(nullptr);
}

// ---- WebSocket client ----

void TvrxWSComponent_WSClient::SetActive(bool aValue) {
  auto* api = dynamic_cast<TvrxWSAPI_client*>(API());
  // Only an activation with a client API whose bound client is not yet active calls
  // DoBeforeConnect; deactivating does nothing here.
  if (aValue && api && api->Client() && !api->Client()->GetActive()) api->DoBeforeConnect();
}

}  // namespace vrx
