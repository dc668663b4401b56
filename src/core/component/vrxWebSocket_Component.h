// The common base of WebSocket clients and servers: registered sub-protocols and the
// attached API, the routing of connection notifications to them, the option objects
// (specifications, log file, heart-beat, TCP keep-alive, extensions), the three
// supervision timers (heart-beat, heart-beat time-out, watchdog), the handshake event
// and the flush of messages queued on a connection before it could send.
//
// Routing of a notification (connect, disconnect, text, binary, fragment, error,
// exception):
// 1. A connection that agreed on a sub-protocol: every matching registered protocol
//    object receives it, and the component raises nothing itself. A disconnect goes
//    to the first match only (then to the first broker object when the agreed
//    protocol names the broker); unmatched, the component handles it and frees the
//    connection.
// 2. Otherwise, with an API attached: the API receives it; with RawMessages set the
//    component raises its own event as well (a text is first shown to the API's
//    IsInternalMessage).
// 3. Otherwise the component's own events, by NotifyEvents.
//
// Timers: each is created on start and freed on stop, so a stopped supervision can be
// started again (a server restart keeps it). Ticks run on the timer's thread or, by
// NotifyEvents, on the main thread. A tick may stop its own timer.
//
// Threading: registration may change while connections deliver, and an API or a
// protocol object may be destroyed by its own thread while its connection is busy.
// Delivering threads reach registered objects only through a use (UseAPI,
// ForEachProtocol, the routing): it counts itself in on the object's route before it
// reads the object, and unregistering (UnRegisterAPI, DoUnRegisterProtocol, a free
// notification) clears the route, then waits until no other thread is inside a use
// of it. A handler may unregister or destroy its own object: its own uses are not
// waited for. The main thread keeps running its queue while it waits, for deliveries
// that wait for it in the synchronised modes. No lock is held while an object runs.
// Timer start and stop are guarded by the component's timer lock.
#pragma once

#include "core/base/vrxBase_Classes.h"
#include "core/component/vrxWebSocket_ComponentBase.h"
#include "core/component/vrxWebSocket_Routes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

class TvrxWSProtocol;
class TvrxWSAPI;

// The sub-protocol under which the message broker is registered and negotiated.
inline constexpr const char* vrxBrokerProtocol = "broker.vrxwebsockets.net";

class TvrxWSComponent : public TvrxWSComponent_Base {
public:
  explicit TvrxWSComponent(TComponent* aOwner);
  ~TvrxWSComponent() override;

  // ---- Sub-protocols and API ----
  // Name matches Protocol, or Guid + "." + Protocol, or one item of a comma list in
  // Protocol (alone or behind Guid + "."); ASCII letter case ignored, blanks around
  // the items of the list removed.
  virtual bool IsProtocolMatch(const std::string& aName, const TvrxWSProtocol& aProtocol);
  virtual void DoRegisterProtocol(TvrxWSProtocol* aProtocol);
  // Registers a plain protocol object (owned by this component) that raises this
  // component's handlers, unless an object with exactly this Protocol exists.
  virtual void DoRegisterProtocolName(const std::string& aName);
  // Removes the object, then waits until no other thread delivers into it.
  virtual void DoUnRegisterProtocol(TvrxWSProtocol* aProtocol);
  // Removes and frees (when owned by this component) every object with this Protocol.
  virtual void DoUnRegisterProtocolName(const std::string& aName);
  // Replacing an API waits for the deliveries into the one it replaces.
  virtual void RegisterAPI(TvrxWSAPI* aAPI);
  // Removes aAPI when it is the attached one (any attached one for nullptr), then
  // waits until no other thread delivers into aAPI.
  virtual void UnRegisterAPI(TvrxWSAPI* aAPI);
  // The attached API, for the thread that registers it; other threads call UseAPI.
  TvrxWSAPI* API() const;
  // Runs aUse with the attached API (nullptr when none); the API cannot go away
  // before aUse returns.
  template <class Fn>
  auto UseAPI(Fn&& aUse) const;
  // Runs aVisit on each registered sub-protocol in registration order until it returns
  // true; each object cannot go away while aVisit runs on it. True when one did.
  template <class Fn>
  bool ForEachProtocol(Fn&& aVisit) const;
  // The registered sub-protocols, for the thread that registers them; other threads
  // call ForEachProtocol.
  std::vector<TvrxWSProtocol*> Protocols() const;
  // The comma list of sub-protocol names offered or accepted in the handshake; the
  // broker first. Items are trimmed, empty ones dropped, none quoted.
  std::string GetProtocols();

  // ---- Options ----
  TvrxWSSpecifications& Specifications() { return FSpecifications; }
  void SetSpecifications(const TvrxWSSpecifications& aValue) { FSpecifications.Assign(aValue); }
  TvrxWSLogFile& LogFile() { return FLogFile; }
  void SetLogFile(const TvrxWSLogFile& aValue) { FLogFile.Assign(aValue); }
  TvrxWSHeartBeat_Options& HeartBeat() { return FHeartBeat; }
  void SetHeartBeat(const TvrxWSHeartBeat_Options& aValue) { FHeartBeat.Assign(aValue); }
  TvrxTCPKeepAlive& TCPKeepAlive() { return FTCPKeepAlive; }
  TvrxWSExtensions& Extensions();
  void SetExtensions(const TvrxWSExtensions& aValue);
  virtual TvrxWSWatchDog_Options& GetWatchDogOptions() = 0;

  // ---- Supervision ----
  virtual void DoStartHeartBeat();
  virtual void DoStopHeartBeat();
  void StartHeartBeatTimeout();
  void StopHeartBeatTimeout();
  virtual void DoStartWatchDog();
  virtual void DoStopWatchDog();
  bool HeartBeatActive() const;
  bool HeartBeatTimeoutActive() const;
  bool WatchDogActive() const;
  // Reconnection attempts since the last successful connect.
  int32_t WatchDogAttempts() const { return FWatchDogAttempts.load(); }
  void SetWatchDogAttempts(int32_t aValue) { FWatchDogAttempts.store(aValue); }
  // Set by a client while it is activated.
  bool WatchDogArmed() const { return FWatchDogArmed.load(); }
  void SetWatchDogArmed(bool aValue) { FWatchDogArmed.store(aValue); }
  // The watchdog reconnects no earlier than this monotonic time (ms; 0: no wait): the
  // backoff of a service that asked for a later reconnect, or of links that keep
  // closing as soon as they open. DeferReconnect keeps the later of the two times.
  int64_t ReconnectNotBeforeMs() const { return FReconnectNotBeforeMs.load(); }
  void DeferReconnect(int64_t aNotBeforeMs);
  // Forgets every deferral: a reconnect may come at the next tick.
  void ClearReconnectDeferral() { FReconnectNotBeforeMs.store(0); }

  // Flushes the connection's send queues, level 0 first.
  virtual void DoWriteQueuedMessages(const TvrxWSConnectionPtr& Connection);
  // Raises OnHandshake at once (neNoSync) or on the main thread, waiting in both
  // deferred modes, so the handler can edit the headers before they are written.
  virtual void DoNotifyHandshake(const TvrxWSConnectionPtr& Connection);

  void SetNotifyEvents(TwsNotifyEvent aValue) override;

  // ---- Routing ----
  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyMessage(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyBinary(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                          TOpcode OpCode, bool Continuation) override;
  void DoNotifyError(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyException(const TvrxWSConnectionPtr& Connection) override;

  void EnterCS() { DoEnterCS(); }
  void LeaveCS() { DoLeaveCS(); }
  bool AssignedCS() { return DoAssignedCS(); }

  TvrxWSHandshakeEvent OnHandshake;

protected:
  void BeforeDestroy() override;
  void Notification(TComponent* aComponent, TOperation aOperation) override;

  virtual void OnHeartBeatTimeoutEvent(TvrxTimer* Sender) = 0;
  virtual void OnHeartBeatTimeoutExceptionEvent(TvrxTimer* Sender, const Exception& E) = 0;
  virtual void OnHeartBeatEvent(TvrxTimer* Sender) = 0;
  virtual void OnHeartBeatExceptionEvent(TvrxTimer* Sender, const Exception& E) = 0;
  // Counts attempts and stops the watchdog once Attempts is reached; descendants
  // reconnect first, then call it.
  virtual void OnWatchDogEvent(TvrxTimer* Sender);
  virtual void OnWatchDogExceptionEvent(TvrxTimer* Sender, const Exception& E) = 0;
  virtual void DoEventHandshake(const TvrxWSConnectionPtr& Connection, TvrxStringList& Headers);

private:
  // Replaced as a whole on every registration change: a walk in progress keeps the
  // routes it started with.
  struct TRoutes {
    enum : unsigned { kAPI = 1, kProtocols = 2 };
    TvrxWSRoutePtr<TvrxWSAPI> API;
    std::vector<TvrxWSRoutePtr<TvrxWSProtocol>> Protocols;
    unsigned Kinds() const { return (API ? kAPI : 0u) | (Protocols.empty() ? 0u : kProtocols); }
  };
  using TRouteTable = TvrxWSRouteTable<TRoutes>;
  using TRoutesPtr = TRouteTable::TRoutesPtr;
  using TRetired = TRouteTable::TRetired;

  TRoutesPtr Routes() const { return FRouteTable.Current(); }
  // Removes every route of aObject (a free notification: aObject is half destroyed
  // and is only compared) and waits for its uses.
  void RemoveRoutes(const TComponent* aObject);

  // Step 1 of the routing: true when the protocol objects took the notification.
  template <class Fn>
  bool RouteToProtocols(const TvrxWSConnectionPtr& Connection, Fn&& aNotify);
  bool RouteDisconnectToProtocol(const TvrxWSConnectionPtr& Connection);
  bool HasProtocolExact(const std::string& aName) const;

  using TvrxTimerPtr = std::unique_ptr<TvrxTimer>;
  void StartTimer(TvrxTimerPtr& aTimer, const char* aName, int64_t aIntervalMs,
                  void (TvrxWSComponent::*aTick)(TvrxTimer*),
                  void (TvrxWSComponent::*aError)(TvrxTimer*, const Exception&));
  void StopTimer(TvrxTimerPtr& aTimer);
  void FreeTimer(TvrxTimerPtr& aTimer);

  // What the delivering threads reach; a component with nothing registered (the usual
  // server) delivers without touching its lock.
  TRouteTable FRouteTable;
  TvrxWSSpecifications FSpecifications;
  TvrxWSLogFile FLogFile;
  TvrxWSHeartBeat_Options FHeartBeat;
  TvrxTCPKeepAlive FTCPKeepAlive;
  std::unique_ptr<TvrxWSExtensions> FExtensions;
  mutable std::recursive_mutex FTimerLock;
  TvrxTimerPtr FHeartBeatTimer, FHeartBeatTimeoutTimer, FWatchDogTimer;
  std::atomic<int32_t> FWatchDogAttempts{0};
  std::atomic<bool> FWatchDogArmed{false};
  std::atomic<int64_t> FReconnectNotBeforeMs{0};
};

template <class Fn>
auto TvrxWSComponent::UseAPI(Fn&& aUse) const {
  if (!FRouteTable.Holds(TRoutes::kAPI)) return aUse(static_cast<TvrxWSAPI*>(nullptr));
  TRoutesPtr held;
  const TRoutes& routes = FRouteTable.ForDelivery(held);
  if (!routes.API) return aUse(static_cast<TvrxWSAPI*>(nullptr));
  TRouteTable::TUse use(FRouteTable, *routes.API);
  return aUse(routes.API->Target.load());
}

template <class Fn>
bool TvrxWSComponent::ForEachProtocol(Fn&& aVisit) const {
  if (!FRouteTable.Holds(TRoutes::kProtocols)) return false;
  TRoutesPtr held;
  const TRoutes& routes = FRouteTable.ForDelivery(held);
  return FRouteTable.Visit(routes.Protocols.begin(), routes.Protocols.end(), aVisit);
}

}  // namespace vrx
