// The server and client halves of the WebSocket component.
//
// TvrxWSComponent_Server keeps the registry of live connections (by Guid) and of
// channel subscriptions, collects disconnected connections for the "ConnectionsFree"
// clean-up timer, forwards HTTP requests to an attached server API and lets the user
// accept connections that speak none of its protocols. The listening servers derive
// from it and supply broadcasting, writing and the connection list lock.
//
// TvrxWSComponent_Client accepts only client APIs, holds the last dropped connection
// back in neNoSync mode (its reading thread may still be inside it) and declares the
// writes the WebSocket client implements. TvrxWSComponent_WSClient adds host, port,
// TLS and Active with the API's before-connect hook.
//
// Freeing: a connection is held in std::shared_ptr; "freeing" marks it freed and
// drops the component's reference, so a reading thread that still holds its own
// reference keeps a valid object until it lets go. The deferred ways (the clean-up
// timer, the held-back connection) never free a connection whose ThreadRunning() is
// still true: the timer keeps it for a later tick, and the client only lets it go.
//
// Threading: connect and disconnect notifications arrive on connection threads; the
// registries and the connections-to-free list carry their own locks. The clean-up
// timer may be stopped and started again (a server restart).
#pragma once

#include "core/component/vrxWebSocket_API.h"
#include "core/component/vrxWebSocket_Component.h"
#include "core/log/vrxSocket_LogUnits.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

template <class TConnection>
class TvrxCacheQueueListConnectionsT;
template <class TConnection>
class TvrxQueueListChannelsT;
using TvrxCacheQueueListConnections = TvrxCacheQueueListConnectionsT<TvrxWSConnection>;
using TvrxQueueListChannels = TvrxQueueListChannelsT<TvrxWSConnection>;

using TvrxWSUnknownProtocolEvent = std::function<void(const TvrxWSConnectionPtr& Connection, bool& Accept)>;

class TvrxWSComponent_Server : public TvrxWSComponent {
public:
  explicit TvrxWSComponent_Server(TComponent* aOwner);
  ~TvrxWSComponent_Server() override;

  virtual void Broadcast(const std::string& aText, const std::string& aChannel, const std::string& aProtocol,
                         const TvrxStringList& aExclude, const TvrxStringList& aInclude) = 0;
  virtual void Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel,
                         const std::string& aProtocol, const TvrxStringList& aExclude,
                         const TvrxStringList& aInclude, int32_t aSize, TwsStreaming aStreaming) = 0;
  // False when no open connection has that Guid (and no balancer takes the message).
  virtual bool WriteData(const std::string& aGuid, const std::string& aText) = 0;
  virtual bool WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                         TwsStreaming aStreaming) = 0;
  // The server's list of live connections, locked until UnLockList; the listening
  // servers supply it. Hold it only to pick connections out: no write and no event
  // while it is locked.
  virtual std::vector<TvrxWSConnectionPtr>& LockList() = 0;
  virtual void UnLockList() = 0;

  // Hands the request to the attached server API; false without one (the response
  // stays untouched).
  virtual bool DoHTTPRequestAPI(const std::string& aMethod, const std::string& aDocument,
                                const std::string& aQueryParams, const TvrxBytesStream* aBody,
                                TvrxHTTPResponse& aResponse);
  virtual void DoStartConnectionsFree();
  // Stops the clean-up timer and frees the collected connections whose threads have
  // ended; a later start goes on where it stopped (a server restart).
  virtual void DoStopConnectionsFree();
  // Calls OnUnknownProtocol with Accept false; false without a handler.
  virtual bool DoUnknownProtocol(const TvrxWSConnectionPtr& Connection);

  TvrxCacheQueueListConnections& Connections();
  TvrxQueueListChannels& Channels();
  // Connections waiting for the next clean-up tick.
  int ConnectionsToFreeCount() const { return FConnectionsFree.Count(); }
  bool ConnectionsFreeActive() const;

  TvrxWSOptimization_Options& Optimizations() { return FOptimizations; }
  void SetOptimizations(const TvrxWSOptimization_Options& aValue) { FOptimizations.Assign(aValue); }
  TvrxWSWatchDogServer_Options& WatchDog() { return FWatchDog; }
  virtual void SetWatchDog(const TvrxWSWatchDogServer_Options& aValue) { FWatchDog.Assign(aValue); }
  TvrxWSWatchDog_Options& GetWatchDogOptions() override { return FWatchDog; }

  void RegisterProtocol(TvrxWSProtocol_Server* aProtocol);
  void RegisterProtocol(const std::string& aName) { DoRegisterProtocolName(aName); }
  void UnRegisterProtocol(TvrxWSProtocol_Server* aProtocol);
  void UnRegisterProtocol(const std::string& aName) { DoUnRegisterProtocolName(aName); }

  void SetNotifyEvents(TwsNotifyEvent aValue) override;
  void DoFreeConnection(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;

  TvrxWSUnknownProtocolEvent OnUnknownProtocol;

protected:
  void BeforeDestroy() override;
  // The registry steps of the connect and disconnect notifications (the connection
  // and channel registries, when their optimizations are on), for descendants that
  // deliver those notifications their own way.
  void RegisterConnection(const TvrxWSConnectionPtr& Connection);
  void UnRegisterConnection(const TvrxWSConnectionPtr& Connection);
  virtual void OnConnectionsFreeEvent(TvrxTimer* Sender);
  virtual void OnConnectionsFreeExceptionEvent(TvrxTimer* Sender, const Exception& E);

private:
  void FreeCollectedConnections(bool aFinal);

  std::unique_ptr<TvrxCacheQueueListConnections> FConnections;
  std::unique_ptr<TvrxQueueListChannels> FChannels;
  std::mutex FRegistryCreate;
  // Disconnected connections waiting for the clean-up tick; holding them keeps them
  // alive until then.
  TvrxThreadList<TvrxWSConnectionPtr> FConnectionsFree;
  mutable std::mutex FTimerLock;
  std::unique_ptr<TvrxTimer> FConnectionsFreeTimer;
  TvrxWSOptimization_Options FOptimizations;
  TvrxWSWatchDogServer_Options FWatchDog;
};

class TvrxWSComponent_Client : public TvrxWSComponent {
public:
  explicit TvrxWSComponent_Client(TComponent* aOwner);
  ~TvrxWSComponent_Client() override;

  // Hold a dropped connection back until the next drop instead of releasing it at
  // once; follows NotifyEvents (true exactly in neNoSync).
  bool FreeConnectionOnDestroy = true;
  // The connection held back, if any.
  TvrxWSConnectionPtr HeldConnection() const;

  TvrxWSWatchDogClient_Options& WatchDog() { return FWatchDog; }
  virtual void SetWatchDog(const TvrxWSWatchDogClient_Options& aValue) { FWatchDog.Assign(aValue); }
  TvrxWSWatchDog_Options& GetWatchDogOptions() override { return FWatchDog; }

  virtual void WriteData(const std::string& aText, int32_t aSize = 0, TwsStreaming aStreaming = stmNone) = 0;
  virtual void WriteData(const TvrxBytesStream& aStream, int32_t aSize = 0, TwsStreaming aStreaming = stmNone) = 0;
  virtual std::string WriteAndWaitData(const std::string& aText, int32_t aTimeOutMs) = 0;
  virtual void SetURL(const std::string& aURL) = 0;

  // Only client APIs: anything else raises "Error API: %s not supported.".
  void RegisterAPI(TvrxWSAPI* aAPI) override;
  void UnRegisterAPI(TvrxWSAPI* aAPI) override;
  void RegisterProtocol(TvrxWSProtocol_Client* aProtocol);
  void RegisterProtocol(const std::string& aName) { DoRegisterProtocolName(aName); }
  void UnRegisterProtocol(TvrxWSProtocol_Client* aProtocol);
  void UnRegisterProtocol(const std::string& aName) { DoUnRegisterProtocolName(aName); }

  void SetNotifyEvents(TwsNotifyEvent aValue) override;
  void DoFreeConnection(const TvrxWSConnectionPtr& Connection) override;
  // Stops the watchdog, raises OnConnect, resets the attempts.
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;

protected:
  void BeforeDestroy() override;

private:
  void FreeHeldBack(const TvrxWSConnectionPtr& Connection);

  mutable std::mutex FHeldLock;
  TvrxWSConnectionPtr FHeldConnection;
  TvrxWSWatchDogClient_Options FWatchDog;
};

class TvrxWSComponent_WSClient : public TvrxWSComponent_Client {
public:
  explicit TvrxWSComponent_WSClient(TComponent* aOwner) : TvrxWSComponent_Client(aOwner) {}

  std::string Host;
  int32_t Port = 0;
  bool TLS = false;
  TvrxWSTLS_Options& TLSOptions() { return FTLSOptions; }
  virtual void SetTLSOptions(const TvrxWSTLS_Options& aValue) { FTLSOptions.Assign(aValue); }

  bool Active() { return GetActive(); }
  void SetActiveValue(bool aValue) { SetActive(aValue); }
  virtual bool GetActive() = 0;

  // A secret value (a key, a pass phrase, a token, a listen key, a session id) that the
  // client or an API on it holds: its traffic log hides it wherever it appears. Any
  // thread.
  void AddLogSecret(std::string_view aValue) { FLogSecrets->Add(aValue); }
  const std::shared_ptr<TvrxLogSecrets>& LogSecrets() const { return FLogSecrets; }

  // The base step: activating with an attached API whose client is not active yet
  // lets the API prepare the connect (DoBeforeConnect).
  virtual void SetActive(bool aValue);

private:
  const std::shared_ptr<TvrxLogSecrets> FLogSecrets = std::make_shared<TvrxLogSecrets>();
  TvrxWSTLS_Options FTLSOptions;
};

// Makes the heart-beat start and stop callable from outside.
class TvrxWSComponent_WSClient_API : public TvrxWSComponent_WSClient {
public:
  using TvrxWSComponent_WSClient::TvrxWSComponent_WSClient;
  using TvrxWSComponent_WSClient::DoStartHeartBeat;
  using TvrxWSComponent_WSClient::DoStopHeartBeat;
};

}  // namespace vrx
