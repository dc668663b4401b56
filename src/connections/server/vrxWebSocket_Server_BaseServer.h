// The transport-neutral WebSocket server: TvrxWSServer_Base and its connection
// TvrxWSConnectionServer_Base.
//
// The server listens nowhere. A transport that accepts connections its own way makes
// a TvrxWSConnectionServer_Base for each peer, binds its link (SetTCPConnection),
// may set its URL (SetURL, scheme included: an "https" URL fills the documents'
// "{%ssl%}" placeholder), hands it to AddConnection, fills its header list
// (HeadersRequest) with the peer's first request and asks DoRequest what it means:
//   101    handed on: the transport calls the connection's ReadData(true) whenever
//          bytes may wait; the first call runs the opening handshake (an upgrade), or
//          the raw TCP reader (a connection OnUnknownProtocol accepted, whose bytes
//          the transport leaves in the link's input)
//   200    answered here: a session id, a post, a document, the Flash policy, or an
//          opened event stream (which lives on while the connection is Enabled)
//   other  nothing was written: the transport answers with this status and closes
//          (404 for whatever the server does not serve or refuses to authenticate,
//          403 for a post or event stream from an origin not allowed)
// The header list holds the request line and the header lines; the lines after its
// first empty line are the body of a post. The decision itself is the listening
// servers' (TvrxWSServerDecision, neutral family): same paths, documents and
// authentication methods, in the neutral order.
// When a link ends the transport calls DoDisconnect: the connection leaves the list
// and, when it was open, raises its disconnect event.
//
// Activation only makes a new secret for the watchdog's probe and starts the
// heart-beat, "ConnectionsFree" and watchdog timers; deactivation stops them and
// clears the secret. Connections stay the transport's. OnStartup and OnShutdown are
// the transport's to raise when it starts and stops serving.
//
// Lifetime: a listed connection's events call into the server, so the transport stops
// reading its connections before the server is destroyed; the destruction frees the
// connections still listed.
//
// Threading: the options belong to the owner's thread and are copied into a
// connection when it is added. The connection list has its own lock, held only to
// pick connections out: broadcasts, pings, DisconnectAll and the heart-beat pass
// collect their targets under it and write after releasing it, so no write and no
// event runs under it. DoRequest runs on the transport's thread for that connection,
// for many connections at once.
#pragma once

#include "connections/server/vrxWebSocket_Server.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

// The server-side connection of the neutral server: the listening servers'
// connection (handshake, authentication record, close code, allowed origins), handed
// over by a transport instead of accepted from a listener.
class TvrxWSConnectionServer_Base : public TvrxWSConnectionServer {
public:
  TvrxWSHandShakeServer* HandShake() const { return Handshake(); }
};

using TvrxWSConnectionServer_BasePtr = std::shared_ptr<TvrxWSConnectionServer_Base>;

class TvrxWSServer_Base : public TvrxWSComponent_Server, public TvrxServerControlTarget {
public:
  explicit TvrxWSServer_Base(TComponent* aOwner);
  ~TvrxWSServer_Base() override;

  // ---- control ----
  bool Active();
  // While loading or designing the value is only stored.
  void SetActive(bool aValue);
  // Each hands the switch to a TServerThread and returns at once.
  void Start();
  void Stop();
  void ReStart();
  void Loaded() override;
  // Drops every connection that is still linked and not disconnected (without a close
  // frame), after releasing the list lock.
  void DisconnectAll();

  // ---- the transport's side ----
  // Copies the server's options into the connection (a later change reaches only
  // later connections), binds its events and lists it.
  void AddConnection(const TvrxWSConnectionServer_BasePtr& Connection);
  // Takes the connection with this Guid out of the list (the newest first); null
  // when none has it.
  TvrxWSConnectionServer_BasePtr RemoveConnection(const std::string& aGuid);
  // Frees every listed connection and empties the list.
  void FreeConnections();
  // The status of the first request in the connection's header list (see above).
  int DoRequest(const TvrxWSConnectionServer_BasePtr& Connection);
  // The connection's link ended: it leaves the list; an open one raises its
  // disconnect event, one that never opened is freed.
  void DoDisconnect(const TvrxWSConnectionServer_BasePtr& Connection);

  // ---- connections ----
  // A copy of the list, taken under its lock.
  std::vector<TvrxWSConnectionServerPtr> ConnectionList();
  std::vector<TvrxWSConnectionPtr>& LockList() override;
  void UnLockList() override;
  int Count();
  TvrxWSConnectionPtr GetConnectionByIndex(int aIndex);
  TvrxWSConnectionPtr GetConnectionByGuid(const std::string& aGuid);
  TvrxWSConnectionPtr ConnectionsByGUID(const std::string& aGuid) { return GetConnectionByGuid(aGuid); }
  // Connections[Index]; Connections() stays the component's Guid registry.
  using TvrxWSComponent_Server::Connections;
  TvrxWSConnectionPtr Connections(int aIndex) { return GetConnectionByIndex(aIndex); }

  // ---- writing to many ----
  void Broadcast(const std::string& aText, const std::string& aChannel, const std::string& aProtocol,
                 const TvrxStringList& aExclude, const TvrxStringList& aInclude) override;
  void Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel, const std::string& aProtocol,
                 const TvrxStringList& aExclude, const TvrxStringList& aInclude, int32_t aSize,
                 TwsStreaming aStreaming) override;
  bool WriteData(const std::string& aGuid, const std::string& aText) override;
  bool WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                 TwsStreaming aStreaming) override;
  // A heart-beat ping to every open connection (an empty text sends the local time
  // "yyyymmddhhnnsszzz"); a listed connection whose link is gone or that is
  // disconnected is dropped instead.
  void Ping(const std::string& aText);

  // ---- options (setters copy into the server's own objects) ----
  TvrxWSBindings& Bindings() { return FBindings; }
  std::string Host;
  int32_t Port = 0;
  bool SSL = false;
  TvrxWSOptionsServer& Options() { return FOptions; }
  void SetOptions(const TvrxWSOptionsServer& aValue) { FOptions.Assign(aValue); }
  TvrxWSSecurity_Options& SecurityOptions() { return FSecurityOptions; }
  void SetSecurityOptions(const TvrxWSSecurity_Options& aValue) { FSecurityOptions.Assign(aValue); }
  TvrxWSQueueServer_Options& QueueOptions() { return FQueueOptions; }
  void SetQueueOptions(const TvrxWSQueueServer_Options& aValue) { FQueueOptions.Assign(aValue); }
  TvrxHTTPUploadFilesServer& HTTPUploadFiles() { return FHTTPUploadFiles; }
  void SetHTTPUploadFiles(const TvrxHTTPUploadFilesServer& aValue) { FHTTPUploadFiles.Assign(aValue); }
  TvrxWSAuthenticationServer_Options& Authentication() { return FAuthentication; }
  void SetAuthentication(const TvrxWSAuthenticationServer_Options& aValue) { FAuthentication.Assign(aValue); }
  TvrxWSFallBack_Options& FallBack() { return FFallBack; }
  void SetFallBack(const TvrxWSFallBack_Options& aValue) { FFallBack.Assign(aValue); }
  // A new GUID at every activation, empty while inactive.
  std::string WatchDogMonitorSecret() const { return FDecision->WatchDogMonitorSecret(); }
  TvrxWSServerDecision& Decision() { return *FDecision; }

  // The server's decision on a user and password: AuthUsers, then OnAuthentication.
  void OnServerAuthenticationEvent(const TvrxWSConnectionPtr& Connection, const std::string& aUser,
                                   const std::string& aPassword, bool& Authenticated);

  // ---- events ----
  TvrxWSOnBeforeHeartBeatEvent OnBeforeHeartBeat;
  TvrxWSServerNotifyEvent OnStartup;
  TvrxWSServerNotifyEvent OnShutdown;
  TvrxWSAuthenticationEvent OnAuthentication;

  void DoException(const TvrxWSConnectionPtr& Connection, const std::string& Error,
                   std::exception_ptr E) override;

  // ---- TvrxServerControlTarget ----
  bool GetServerActive() override { return Active(); }
  void SetServerActive(bool aValue) override;
  void DoServerControlError(const std::string& aText) override;

protected:
  void BeforeDestroy() override;

  void OnHeartBeatEvent(TvrxTimer* Sender) override;
  void OnHeartBeatExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  void OnHeartBeatTimeoutEvent(TvrxTimer* Sender) override;
  void OnHeartBeatTimeoutExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  void OnWatchDogEvent(TvrxTimer* Sender) override;
  void OnWatchDogExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  // The probe of the first binding's address (Host and Port without bindings) with
  // the secret path; a server that does not answer is restarted.
  virtual void DoWatchDogMonitor();

private:
  void SetActiveNow(bool aValue);
  // Writes aText or aStream to each target; a failure is that connection's. Returns
  // the targets written to.
  std::vector<TvrxWSConnectionServerPtr> WriteTo(const std::vector<TvrxWSConnectionServerPtr>& aTargets,
                                                 const std::string& aText, const TvrxBytesStream* aStream,
                                                 int32_t aSize, TwsStreaming aStreaming);
  void DoBroadcast(const std::string& aText, const TvrxBytesStream* aStream, const std::string& aChannel,
                   const std::string& aProtocol, const TvrxStringList& aExclude, const TvrxStringList& aInclude,
                   int32_t aSize, TwsStreaming aStreaming);

  TvrxWSBindings FBindings;
  TvrxWSOptionsServer FOptions;
  TvrxWSSecurity_Options FSecurityOptions;
  TvrxWSQueueServer_Options FQueueOptions;
  TvrxHTTPUploadFilesServer FHTTPUploadFiles;
  TvrxWSAuthenticationServer_Options FAuthentication;
  TvrxWSFallBack_Options FFallBack;
  std::atomic<bool> FActive{false};
  TvrxServerControlPtr FControl;
  std::unique_ptr<TvrxWSServerDecision> FDecision;
  std::recursive_mutex FListLock;
  std::vector<TvrxWSConnectionPtr> FList;
  TvrxWSBroadcastParts FBroadcastParts;
};

}  // namespace vrx
