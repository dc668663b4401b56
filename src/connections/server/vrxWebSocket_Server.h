// The listening WebSocket servers.
//
// TvrxWSServer_Indy_Base owns a listener (TvrxWSCustomServer, made by the concrete
// class), the server's option objects, the TLS server handler, the thread-pool
// scheduler and the throttle and log intercepts. Every accepted TCP connection becomes
// a TvrxWSConnectionServer in the connection's own thread (accepting): the options are
// copied into it, its events are bound to the component's notifications, and the
// context keeps it. The server supervises open connections (heart-beat pings, the
// heart-beat time-out), switches itself on and off (directly or through TServerThread),
// writes to many connections at once and releases connections that end.
//
// TvrxWSServer adds the execute step of a plain TCP listener: the first request of a
// connection is read (the head to its empty line within 16 KiB and 10 s by default)
// and decided by the server's request decision (TvrxWSServerDecision: upgrade, event
// stream, posts, documents, raw TCP, authentication). An upgrade goes to the opening
// handshake, which answers 101 or refuses with its HTTP status; every other request is
// answered once and released, except that one that matches nothing is first offered
// to OnUnknownProtocol (404 when it does not take it); bytes that are no HTTP request
// and that OnUnknownProtocol does not take get 400 (408 when nothing came). After a refusal our
// side ends first and what the client still sends is read and dropped for a moment,
// so that the close does not reset the connection before the answer is read. An open
// connection's steps then read frames as they come.
//
// Connections: one thread each (256 KiB stack), for the connection's whole life; a
// slow or stalled client costs its own thread only. A connection is freed as its
// thread ends (after its disconnect event), not at the "ConnectionsFree" tick, so a
// burst of short connections leaves nothing behind. A write that cannot progress for
// Options.WriteTimeOut ms (30 s when 0) drops that connection. Broadcasts, pings and
// what the balancer asks for only queue on each connection (WriteWithoutWaiting) and
// never wait for a client; the connection's own thread writes its queue out, and a
// client whose queue stays full is dropped and reported through OnException. With ThreadPool,
// ThreadPoolOptions.MaxThreads bounds the threads: a connection beyond it is closed
// at once, never queued.
//
// Load balancing: with LoadBalancer.Enabled the server is one back-end of a load
// balancer. It keeps a link to it (ClientLoadBalancer), active while the listener
// runs, announces itself over it on every new link (data, bindings, open connections,
// ready) and reports each connection that opens or closes. Broadcast then goes to
// the balancer, which relays it to every back-end (this one included), and WriteData
// to a Guid that is not here goes there too. While the link is down, or for a binary
// broadcast whose filters the link cannot carry, the broadcast is delivered here only
// and OnLoadBalancerError says why; every notice that cannot go raises it as well.
// A broadcast waits in the link's write while the balancer holds the link back (its
// relay has flow control); the link's read thread, which hands the balancer's
// messages to this server's clients, never waits for the balancer. When an open link
// is lost (the balancer dropped or closed it, or went away; not this server's stop),
// this server's clients would miss the other back-ends' messages from then on, and
// what was on its way to them: every open connection gets a close frame with
// kvrxLoadBalancerLinkLostCode (1013) behind what waits for it (other transports are
// dropped), so its client comes back through the balancer. With AutoRestart the link
// is made again and announces the server afresh. OnLoadBalancerConnect runs on the
// link's read thread too: a handler there that broadcasts through the link may wait
// for a balancer that waits for that thread.
//
// Threading: the option objects belong to the owner's thread and are read when a
// connection is accepted (a change reaches later connections only). The connection
// list (the listener's contexts) has its own lock, which is held only to copy the
// connections: broadcasts, pings, look-ups and the heart-beat pass act on the copy, so
// no event handler and no network write ever runs under it. Start, Stop and ReStart
// return at once; Active set from one of the server's own connection threads is
// handed to a control thread for the same reason (a thread cannot wait for itself).
// Events are delivered as NotifyEvents says (see the component base): with neNoSync
// on connection and timer threads. A post to an event stream whose message handler
// raises is answered 500 when its handler ran before the answer (neNoSync,
// neSynchronous; the failure is reported as the handler's, the stream goes on); with
// neAsynchronous the post is answered 200 before its handler runs. With neSynchronous
// the answer waits for the post's own handler also while another handler pumps the
// main-thread queue, for at most the connection's WriteTimeOut (30 s when 0): a post
// whose handler has not begun by then, or whose server goes meanwhile, is answered 503
// and its handler is not raised later (404 when its stream went meanwhile); one whose
// handler has begun is answered 200 as raised, also while its handler still runs, so
// that no client retries a post that was delivered.
#pragma once

#include "connections/client/vrxWebSocket_Client.h"
#include "connections/server/vrxWebSocket_CustomServer.h"
#include "connections/server/vrxWebSocket_ServerConnection.h"
#include "connections/server/vrxWebSocket_ServerDecision.h"
#include "connections/server/vrxWebSocket_ServerThread.h"
#include "connections/server/vrxWebSocket_Server_Base.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxWebSocket_Classes_IndyLog.h"
#include "platform/net/ServerSSLOpenSSL.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrx {

// ---- options of the listening servers ----

// MaxThreads: busy connection threads at most (0: no limit); PoolSize: finished
// threads kept for later connections (the server sets 32).
class TvrxWSThreadPool_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSThreadPool_Options)
  void Assign(const TPersistent& aSource) override;

  int32_t MaxThreads = 0;
  int32_t PoolSize = 0;
};

class TvrxWSIOHandler_IO_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSIOHandler_IO_Options)
  void Assign(const TPersistent& aSource) override;

  int32_t WorkOpThreads = 0;
};

// Settings of platform IO handlers this library does not provide; stored and copied.
class TvrxWSIOHandler_IOCP_Options : public TvrxWSIOHandler_IO_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSIOHandler_IOCP_Options)
  void Assign(const TPersistent& aSource) override;

  int32_t IOCPThreads = 0;
  int32_t TimeOut = 30000;
  int32_t AcceptExMultiplier = 1;
};

class TvrxWSIOHandler_EPOLL_Options : public TvrxWSIOHandler_IO_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSIOHandler_EPOLL_Options)
  void Assign(const TPersistent& aSource) override;

  int32_t EPOLLThreads = 0;
};

enum TwsIOHandler { iohDefault, iohIOCP, iohEPOLL };

// The listener always uses the platform's socket handler; another IOHandlerType only
// makes every accepted connection raise disconnect exceptions.
class TvrxWSIOHandler_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSIOHandler_Options)
  void Assign(const TPersistent& aSource) override;

  void SetIOCP(const TvrxWSIOHandler_IOCP_Options& aValue) { IOCP.Assign(aValue); }
  void SetEPOLL(const TvrxWSIOHandler_EPOLL_Options& aValue) { EPOLL.Assign(aValue); }

  TvrxWSIOHandler_IOCP_Options IOCP;
  TvrxWSIOHandler_EPOLL_Options EPOLL;
  TwsIOHandler IOHandlerType = iohDefault;
};

// The link of a back-end server to its load balancer (see TvrxWSServer_Indy_Base).
// AutoRestart: seconds between attempts to link again (0: none). Bindings: extra
// addresses to announce, "WS:host:port" or "WSS:host:port". Guid: the server's
// identity at the balancer. Secret: shown to the balancer, which compares it with
// its own (empty: it accepts back-ends on loopback only).
class TvrxWSLoadBalancerServer_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSLoadBalancerServer_Options)
  void Assign(const TPersistent& aSource) override;

  bool AutoRegisterBindings = false;
  int32_t AutoRestart = 0;
  bool Enabled = false;
  std::string Host;
  int32_t Port = 0;
  TvrxStringList Bindings;
  std::string Guid;
  std::string Secret;
};

class TvrxWSLoadBalancerClient;

// The close code the clients of a back-end get when its open link to the balancer is
// lost (1013, "try again later"): they come back through the balancer.
inline constexpr int32_t kvrxLoadBalancerLinkLostCode = 1013;

using TvrxWSServerSSLHandlerPtr = std::shared_ptr<TIdServerIOHandlerSSLBase>;

using TvrxWSOnTCPConnect = std::function<void(const TvrxWSConnectionPtr& Connection, bool& Accept)>;
using TvrxWSOnBeforeHeartBeatEvent =
    std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& Connection, bool& Handled)>;
using TvrxWSServerNotifyEvent = std::function<void(TComponent* Sender)>;
using TvrxWSOnSSLGetHandler =
    std::function<void(TComponent* Sender, TwsSSLHandler aType, TvrxWSServerSSLHandlerPtr& aSSLHandler)>;
using TvrxWSOnSSLAfterCreateHandler =
    std::function<void(TComponent* Sender, TwsSSLHandler aType, const TvrxWSServerSSLHandlerPtr& aSSLHandler)>;
using TvrxWSHTTPUploadBeforeSaveFileEvent =
    std::function<void(TComponent* Sender, std::string& aFileName, std::string& aFilePath)>;
using TvrxWSHTTPUploadAfterSaveFileEvent =
    std::function<void(TComponent* Sender, const std::string& aFileName, const std::string& aFilePath)>;
using TvrxWSHTTPUploadReadInputEvent =
    std::function<void(TComponent* Sender, const std::string& aName, const std::string& aValue)>;
using TvrxWSOnSSLALPNSelect =
    std::function<void(TComponent* Sender, const TvrxStringList& aProtocols, std::string& aProtocol)>;

// The heart-beat time-out rule for one connection. Stamps are milliseconds of one
// clock (0: never), Interval and Timeout seconds; times are compared in whole seconds.
// The last pong came in time when it lies less than Timeout from the last ping
// (hbAnswered). Otherwise the connection has timed out once Timeout has passed since
// the last ping (Interval >= Timeout) or since the first ping (Timeout >= Interval),
// and waits until then.
enum TwsHeartBeatState { hbAnswered, hbWaiting, hbTimedOut };
TwsHeartBeatState vrxHeartBeatState(int64_t aLastPing, int64_t aLastPong, int64_t aFirstPing, int64_t aNowMs,
                                    int32_t aInterval, int32_t aTimeout);

// Where the watchdog probe connects for a binding: a wildcard or empty address
// becomes the loopback address of its family, so the probe reaches this machine's
// own listener instead of an address no client can dial.
struct TvrxWSProbeTarget {
  std::string Host;
  TIdIPVersion IPVersion = Id_IPv4;
};
TvrxWSProbeTarget vrxWatchDogProbeTarget(const std::string& aBindingIP, TIdIPVersion aIPVersion);

// ---- pieces both server families run (this listening one and TvrxWSServer_Base) ----

// The watchdog's self-probe: a client connects to aTarget:aPort with the path "/" +
// aSecret, waiting up to aTimeoutMs; true when the server completed the opening
// handshake, or when its TLS handshake asked for a client certificate (a server that
// demands them refuses the probe, which has none, and is there all the same). aSetUp
// adjusts the client (TLS) before it connects.
class TvrxWSClient;
bool vrxWatchDogProbe(const TvrxWSProbeTarget& aTarget, int32_t aPort, const std::string& aSecret,
                      int32_t aTimeoutMs, const std::function<void(TvrxWSClient&)>& aSetUp);

// Whom a broadcast of text or binary data reaches: open connections, not
// disconnected, not excluded, listed in aInclude when that is not empty, speaking
// aProtocol, and subscribed to aChannel when aChannelTest.
struct TvrxWSBroadcastFilter {
  const std::string& Channel;
  const std::string& Protocol;
  const TvrxStringList& Exclude;
  const TvrxStringList& Include;
  bool ChannelTest = true;
};
bool vrxIsBroadcastTarget(TvrxWSConnection& aConnection, const TvrxWSBroadcastFilter& aFilter);

// A broadcast sent in parts (stmFirst, stmContinue ..., stmLast) reaches, with its
// later parts, exactly the connections its first part was written to: not one that
// connected (or subscribed) between the parts, which would get a continuation with
// no message open, and not one that has left or closed since. The list is kept per
// sending thread, as a connection keeps its open message per writing thread, from
// the first part to the part that ends the message.
// Threading: any thread; one lock, held only to find or change a thread's list.
class TvrxWSBroadcastParts {
public:
  // stmContinue, stmLast and stmContinueAndLast continue a message; stmNone and
  // stmFirst start one.
  static bool IsLaterPart(TwsStreaming aStreaming);
  // The first part was written to aTargets: this thread's later parts go to them.
  void Begin(const std::vector<TvrxWSConnectionServerPtr>& aTargets);
  // Where this thread's later part goes: the connections of its first part that are
  // still open. With aEndsMessage the list is dropped.
  std::vector<TvrxWSConnectionServerPtr> Next(bool aEndsMessage);

private:
  std::mutex FLock;
  std::map<std::thread::id, std::vector<std::weak_ptr<TvrxWSConnectionServer>>> FOpen;
};

// One connection's heart-beat: OnBeforeHeartBeat may take it over (then the time-out
// pass leaves the connection to the handler); else an attached server API sends its
// own keep-alive, else a WebSocket ping with aText goes out.
void vrxHeartBeatPing(TvrxWSComponent_Server& aServer, const TvrxWSOnBeforeHeartBeatEvent& aOnBeforeHeartBeat,
                      const TvrxWSConnectionServerPtr& aConnection, const std::string& aText);

// Copies a server's settings into a connection it takes in: allowed origins, enabled
// specifications, request-head limits, UTF-8 check, clean disconnect, disconnect
// exceptions, send queues and the send bound, fragment delivery, extensions, sub-protocols (the comma
// list), read time-out; server connections send unmasked.
void vrxApplyServerSettings(TvrxWSComponent_Server& aServer, TvrxWSConnectionServer& aConnection,
                            TvrxWSOptionsServer& aOptions, const TvrxWSSecurity_Options& aSecurity,
                            const TvrxWSQueueServer_Options& aQueues);

// The message a server reports for a caught exception ("Unknown exception." for one
// that is no std::exception).
std::string vrxServerExceptionText(std::exception_ptr aException);

// A server's report of a connection's exception, once per connection and never after
// its disconnect event (see TvrxWSConnectionServer::ClaimFailureReport, taken under
// ReportLock): a failure that another thread is reporting right now, or reported
// before, is that same failure; it is not reported twice, and the connection still
// drops its link.
void vrxReportServerException(TvrxWSComponent_Server& aServer, const TvrxWSConnectionPtr& aConnection,
                              const std::string& aError, std::exception_ptr aException);

// A write to a connection that failed (a broadcast's): reported as vrxReportServerException
// does, unless the connection is already ending or its link's failure was reported,
// which makes it the same failure (one drop, one report).
void vrxReportServerWriteFailure(TvrxWSComponent_Server& aServer, const TvrxWSConnectionServerPtr& aConnection,
                                 std::exception_ptr aException);

// The heart-beat time-out pass over aConnections, last first: each WebSocket or Flash
// connection without a custom heart-beat that vrxHeartBeatState finds timed out goes
// to aTimedOut; an answered one starts counting afresh.
void vrxHeartBeatTimeoutPass(const std::vector<TvrxWSConnectionServerPtr>& aConnections,
                             const TvrxWSHeartBeat_Options& aHeartBeat, int64_t aNowMs,
                             const std::function<void(const TvrxWSConnectionServerPtr&)>& aTimedOut);

// After an answer that refuses a request: our side ends (FIN after the answer) and what
// the client still sends is read and dropped for a moment (2 s, 8 MiB at most), so that
// closing does not reset the connection and hide the answer from the client.
void vrxDrainAfterRefusal(TIdIOHandler& aIO);

// ---- the listening server base ----

class TvrxWSServer_Indy_Base : public TvrxWSComponent_Server, public TvrxServerControlTarget {
public:
  explicit TvrxWSServer_Indy_Base(TComponent* aOwner);
  ~TvrxWSServer_Indy_Base() override;

  // ---- control ----
  bool Active();
  // Opens or closes the bindings (see the header comment); raises what the listener
  // raises (a binding in use, a TLS certificate that does not load). While loading or
  // designing the value is only stored.
  virtual void SetActive(bool aValue);
  // Each hands the switch to a TServerThread and returns at once.
  void Start();
  void Stop();
  void ReStart();
  // After the component was read: applies the stored SSL, ThreadPool and Active.
  void Loaded() override;
  // Ends every open connection. Without Options.CleanDisconnect each link is dropped
  // at once (no close frame; what waits to be written is lost). With it, each
  // connection's close frame (1001) joins the end of its send queue, every queue gets
  // the connection's CloseWaitTimeOut (all at once, from the same start) to drain and
  // the peer's close answer is awaited within the same time; then the links that
  // remain are dropped. Stopping the server (Active := False) does this.
  void DisconnectAll();
  // Waits up to aTimeOutMs for the send queues of all open connections (broadcasts
  // queue there) to be written, writing them as well; true when nothing waits. A
  // caller that wants its last broadcasts out before it goes on calls this.
  bool WaitForSendQueues(int32_t aTimeOutMs);

  // ---- listener ----
  int32_t Port();
  void SetPort(int32_t aValue);
  // The addresses to listen on; after activation a binding with port 0 holds the port
  // the system chose.
  TIdSocketHandles& Bindings();
  void SetBindings(const TIdSocketHandles& aValue);
  int32_t MaxConnections();
  void SetMaxConnections(int32_t aValue);
  // A connection the listener closed at once (MaxConnections open, or no thread for
  // it), with its peer's address; on the listener's thread.
  std::function<void(const std::string& aPeerIP)> OnConnectionRefused;
  bool UseNagle = false;
  int64_t MaxReadBufferSize = 1024000;

  // ---- options (setters copy into the server's own objects) ----
  bool SSL();
  virtual void SetSSL(bool aValue);
  TvrxWSSSL_Options& SSLOptions() { return FSSLOptions; }
  virtual void SetSSLOptions(const TvrxWSSSL_Options& aValue) { FSSLOptions.Assign(aValue); }
  bool ThreadPool();
  virtual void SetThreadPool(bool aValue);
  TvrxWSThreadPool_Options& ThreadPoolOptions() { return FThreadPoolOptions; }
  virtual void SetThreadPoolOptions(const TvrxWSThreadPool_Options& aValue) { FThreadPoolOptions.Assign(aValue); }
  TvrxWSIOHandler_Options& IOHandlerOptions() { return FIOHandlerOptions; }
  virtual void SetIOHandlerOptions(const TvrxWSIOHandler_Options& aValue) { FIOHandlerOptions.Assign(aValue); }
  TvrxWSThrottle& Throttle() { return GetThrottle(); }
  void SetThrottle(const TvrxWSThrottle& aValue) { GetThrottle().Assign(aValue); }
  TvrxWSHTTP2Server_Options& HTTP2Options() { return FHTTP2Options; }
  void SetHTTP2Options(const TvrxWSHTTP2Server_Options& aValue) { FHTTP2Options.Assign(aValue); }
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
  TvrxWSLoadBalancerServer_Options& LoadBalancer() { return FLoadBalancer; }
  void SetLoadBalancer(const TvrxWSLoadBalancerServer_Options& aValue) { FLoadBalancer.Assign(aValue); }
  // The listener's traffic log, made on first use; every call copies the file name and
  // UnMaskFrames of LogFile into it.
  std::shared_ptr<TvrxWSIdLogFileServer> GetInterceptLogFile();
  // A new GUID at every start of the listener, empty while it is stopped.
  std::string WatchDogMonitorSecret() const;
  // What the first request of each connection means (upgrade, event stream, posts,
  // documents, raw TCP) and its authentication; shares the server's options.
  TvrxWSServerDecision& Decision() { return *FDecision; }

  // ---- connections ----
  // The connections of the open contexts, copied under the listener's list lock;
  // everything done with them happens after the lock is released.
  std::vector<TvrxWSConnectionServerPtr> ConnectionList();
  // The same copy, held for the caller until UnLockList (one holder at a time; the
  // same thread may nest). Accepting and ending connections do not wait for it.
  std::vector<TvrxWSConnectionPtr>& LockList() override;
  void UnLockList() override;
  // Accepted TCP connections, those without a WebSocket connection included.
  int Count();
  TvrxWSConnectionPtr GetConnectionByIndex(int aIndex);
  TvrxWSConnectionPtr GetConnectionByGuid(const std::string& aGuid);
  TvrxWSConnectionPtr ConnectionsByGUID(const std::string& aGuid) { return GetConnectionByGuid(aGuid); }

  // ---- writing to many ----
  void Broadcast(const std::string& aText, const std::string& aChannel, const std::string& aProtocol,
                 const TvrxStringList& aExclude, const TvrxStringList& aInclude) override;
  void Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel, const std::string& aProtocol,
                 const TvrxStringList& aExclude, const TvrxStringList& aInclude, int32_t aSize,
                 TwsStreaming aStreaming) override;
  // To the open connection with this Guid; false when there is none.
  bool WriteData(const std::string& aGuid, const std::string& aText) override;
  bool WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                 TwsStreaming aStreaming) override;
  // A ping to every open connection; an empty text sends the local time
  // ("yyyymmddhhnnsszzz").
  void Ping(const std::string& aText) { DoPing(aText); }

  // ---- events ----
  TvrxWSOnTCPConnect OnTCPConnect;
  TvrxWSOnBeforeHeartBeatEvent OnBeforeHeartBeat;
  TvrxWSServerNotifyEvent OnStartup;
  TvrxWSServerNotifyEvent OnShutdown;
  TvrxWSAuthenticationEvent OnAuthentication;
  TvrxWSUnknownAuthenticationEvent OnUnknownAuthentication;
  TvrxWSOnSSLGetHandler OnSSLGetHandler;
  TvrxWSOnSSLAfterCreateHandler OnSSLAfterCreateHandler;
  TvrxWSOnSSLALPNSelect OnSSLALPNSelect;
  // Raised for the files and fields of uploads that the HTTP server decodes.
  TvrxWSHTTPUploadBeforeSaveFileEvent OnHTTPUploadBeforeSaveFile;
  TvrxWSHTTPUploadAfterSaveFileEvent OnHTTPUploadAfterSaveFile;
  TvrxWSHTTPUploadReadInputEvent OnHTTPUploadReadInput;

  TvrxWSConnectEvent OnLoadBalancerConnect;
  TvrxWSDisconnectEvent OnLoadBalancerDisconnect;
  TvrxWSLoadBalancerErrorEvent OnLoadBalancerError;

  // ---- load-balancer link ----
  // Made on first use, owned by the server; active while the listener runs and
  // LoadBalancer.Enabled is set.
  TvrxWSLoadBalancerClient& ClientLoadBalancer();
  // The open-or-closed notice of a connection for the balancer (JSON text).
  virtual std::string GetLoadBalancerClientConnection(const TvrxWSConnectionPtr& Connection, bool aActive);

  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  // Every connection of this server runs a thread of its own, which clears the
  // connection's ThreadRunning as it ends: a connection whose thread has ended is
  // freed at once, one whose thread still runs waits for the clean-up tick.
  void DoFreeConnection(const TvrxWSConnectionPtr& Connection) override;

  // One report at a time per connection (vrxReportServerException).
  void DoException(const TvrxWSConnectionPtr& Connection, const std::string& Error,
                   std::exception_ptr E) override;

  // ---- TvrxServerControlTarget ----
  bool GetServerActive() override { return Active(); }
  void SetServerActive(bool aValue) override;
  void DoServerControlError(const std::string& aText) override;

protected:
  void BeforeDestroy() override;
  // The listener, made by the concrete class; it calls BindListener once.
  virtual TvrxWSCustomServer& GetTCPServer() = 0;
  void BindListener(TvrxWSCustomServer& aListener);
  // Stops the listener and waits for its connection threads; for the concrete
  // class's destruction.
  void StopListener();

  // ---- accepting and the connections' events ----
  virtual void DoConnect(TIdContext& aContext);
  virtual void OnServerMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text);
  virtual void OnServerBinaryEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data);
  virtual void OnServerFragmentedEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                       TOpcode OpCode, bool Continuation);
  virtual void OnConnectionUpdateEvent(const TvrxWSConnectionPtr& Connection, int32_t aType);
  virtual void OnConnectionSubscriptionEvent(const TvrxWSConnectionPtr& Connection, const std::string& Subscription);
  virtual void OnConnectionUnSubscriptionEvent(const TvrxWSConnectionPtr& Connection,
                                               const std::string& Subscription);
  virtual void DoDisconnect(TIdContext& aContext);
  // After the disconnect step: a connection that never opened is freed (it gets no
  // disconnect event) and the context lets go of it.
  void FreeUnopened(TIdContext& aContext);
  virtual void DoExecute(TIdContext& aContext) {}
  // One pass of a connection's execute step: a connection that is not open has its
  // first request read (DoReadFirstRequest) and decided (DoDecideFirstRequest), then
  // goes on to its read entry or is released; an open one flushes its queues and
  // reads what came.
  void DoExecutePass(TIdContext& aContext);
  // How long an idle open connection's thread waits for work in one pass, in ms.
  // Nothing needs it sooner: the peer's bytes, room in the socket while bytes wait, a
  // writer that leaves bytes waiting, a close from another thread, the heart-beat's
  // drop and the server's stop all wake it at once (plain and TLS alike). A test
  // that makes it long shows a wake that does not come.
  int32_t IdleWaitMs = 1000;
  void DoFirstRequest(TIdContext& aContext, const TvrxWSConnectionServerPtr& N);
  // True when the peer of a raw TCP connection kept after its peer's end
  // (ListenAfterPeerEndMs) ended its sending side: the connection was then served for
  // writing only, until it went or its time was up.
  bool ServeAfterPeerEnd(TIdContext& aContext, const TvrxWSConnectionServerPtr& N);
  virtual TvrxWSServerRequest DoReadFirstRequest(TIdIOHandler& aIO, const TvrxWSConnectionServerPtr& N);
  virtual TvrxWSRequestOutcome DoDecideFirstRequest(TIdContext& aContext, const TvrxWSConnectionServerPtr& N,
                                                    const TvrxWSServerRequest& aRequest);
  // The connection's head limits, and for the body the smaller of MaxReadBufferSize
  // and Decision().MaxRequestBodyBytes.
  TvrxWSRequestLimits FirstRequestLimits(const TvrxWSConnectionServer& N) const;
  virtual void DoConnectionException(TIdContext& aContext, std::exception_ptr aException);
  virtual void DoStartup();
  virtual void DoShutdown();
  // The connection kept by a context; empty once released.
  static TvrxWSConnectionServerPtr ConnectionOf(const TIdContext& aContext);

  // ---- TLS, thread pool, intercepts ----
  virtual TvrxWSThrottle& GetThrottle();
  virtual void DoGetSSLPassword(std::string& aPassword);
  virtual void DoQuerySSLPort(int32_t aPort, bool& aUseSSL);
  virtual void DoCreateSSLHandler(TwsSSLHandler aType, TvrxWSServerSSLHandlerPtr& aHandler);
  virtual void DoSSLALPNSelect(const TvrxStringList& aProtocols, std::string& aProtocol);

  // ---- release ----
  // Drops a connection's socket without a word to the peer.
  virtual void DoCloseTCPConnection(const TvrxWSConnectionServerPtr& Connection);
  // A connection that got a one-shot HTTP answer: input dropped, released from its
  // context, its socket closed, the connection freed.
  virtual void DoReleaseContext(TIdContext& aContext);

  // ---- many connections ----
  virtual void DoBroadcast(const std::string& aText, const TvrxBytesStream* aStream, TOpcode aKind,
                           const std::string& aChannel, const std::string& aProtocol, const TvrxStringList& aExclude,
                           const TvrxStringList& aInclude, int32_t aSize, TwsStreaming aStreaming);
  virtual void DoPing(const std::string& aText);

  // ---- supervision ----
  void OnHeartBeatEvent(TvrxTimer* Sender) override;
  void OnHeartBeatExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  void OnHeartBeatTimeoutEvent(TvrxTimer* Sender) override;
  void OnHeartBeatTimeoutExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  void OnWatchDogEvent(TvrxTimer* Sender) override;
  void OnWatchDogExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  // Connects a client to this server with the secret path and restarts the server when
  // it does not answer within WatchDog.Monitor.Timeout seconds. Only while the
  // listener runs. The probe trusts any certificate: it checks that the server
  // answers, not who it is.
  virtual void DoWatchDogMonitor();

  // The server's connection thread pool and TLS handler, for the activation.
  void ApplyTransport(TvrxWSCustomServer& aListener);

  // The documents of a GET request line (the request decision's built-in documents
  // here); true when the request was answered, aStatus then holds the status.
  virtual bool DoBuiltInDocuments(TvrxWSConnectionServer& Connection, const std::string& aRequestLine,
                                  bool aAnswer404, int* aStatus);

  // ---- load-balancer link (on the link's read thread) ----
  // Announces the server: its data, bindings, open connections, then ready.
  virtual void OnLoadBalancerConnectEvent(const TvrxWSConnectionPtr& Connection);
  virtual void OnLoadBalancerDisconnectEvent(const TvrxWSConnectionPtr& Connection, int32_t Code);
  virtual void OnLoadBalancerErrorEvent(const TvrxWSConnectionPtr& Connection, const std::string& Error);
  virtual void OnLoadBalancerExceptionEvent(const TvrxWSConnectionPtr& Connection, const Exception& E);
  virtual void DoLoadBalancerSendServerData();
  virtual void DoLoadBalancerSendClientConnections();
  // The listener's bindings (with AutoRegisterBindings; wildcard addresses are no
  // address a client can dial and are left out), then LoadBalancer.Bindings.
  virtual void DoLoadBalancerSendBindings();
  virtual void DoLoadBalancerSendReady();
  // An open link was lost (not by this server's stop): every open connection is told
  // with kvrxLoadBalancerLinkLostCode after what waits for it (see the header), and so
  // is every connection being opened, once open.
  virtual void DoLoadBalancerLinkLost();
  // Closes N with aCode behind what waits for it (cut when it takes no close frame).
  void TellLinkLost(const TvrxWSConnectionServerPtr& N, int32_t aCode);
  // What the balancer relays from the other back-ends: acted on locally only.
  virtual void OnLoadBalancerWriteDataTextEvent(const std::string& aGuid, const std::string& aText);
  virtual void OnLoadBalancerWriteDataBinaryEvent(const std::string& aGuid, const TvrxBytesStream& aStream);
  virtual void OnLoadBalancerBroadCastTextEvent(const std::string& aText, const std::string& aChannel,
                                                const std::string& aProtocol, const std::string& aExclude,
                                                const std::string& aInclude);
  virtual void OnLoadBalancerBroadCastBinaryEvent(const TvrxBytesStream& aStream, const std::string& aChannel,
                                                  const std::string& aProtocol, const std::string& aExclude,
                                                  const std::string& aInclude, int32_t aSize,
                                                  TwsStreaming aStreaming);
  // Whether a listener binding's connections run TLS (as the listener decides it).
  bool IsBindingTLS(int32_t aPort);

private:
  void SetActiveNow(bool aValue);
  void ApplySSLOptions(TIdServerIOHandlerSSLOpenSSL& aHandler);
  // One connection of a broadcast, when aFilter (nullptr: a later part of a
  // broadcast, whose targets are chosen) lets it; true when it was written to.
  bool BroadcastTo(const TvrxWSConnectionServerPtr& N, const std::string& aText, const TvrxBytesStream* aStream,
                   TOpcode aKind, const TvrxWSBroadcastFilter* aFilter, int32_t aSize, TwsStreaming aStreaming);

  void DoLoadBalancerActivate(bool aValue);
  void DoLoadBalancerError(const std::string& aError);

  std::unique_ptr<TvrxWSThrottle> FThrottle;
  std::mutex FLoadBalancerClientLock;
  TComponentPtr<TvrxWSLoadBalancerClient> FClientLoadBalancer;
  // The link announced itself (a loss then tells the clients); the listener's shut-down
  // is ending it on purpose.
  std::atomic<bool> FLoadBalancerLinkUp{false};
  std::atomic<bool> FLoadBalancerStopping{false};
  std::shared_ptr<TvrxWSIdLogFileServer> FInterceptLogFile;
  TvrxWSBroadcastParts FBroadcastParts;
  mutable std::mutex FSecretLock;  // the secret and the listening hosts
  std::string FWatchDogMonitorSecret;
  // The listener's bound addresses while it runs, a comma list for the Host rule.
  std::string FListeningHosts;
  TvrxWSOptionsServer FOptions;
  TvrxWSSecurity_Options FSecurityOptions;
  TvrxWSQueueServer_Options FQueueOptions;
  bool FSSL = false;
  TvrxWSSSL_Options FSSLOptions;
  TvrxWSServerSSLHandlerPtr FHandlerSSL;
  TvrxHTTPUploadFilesServer FHTTPUploadFiles;
  TvrxWSHTTP2Server_Options FHTTP2Options;
  bool FThreadPool = false;
  TvrxWSThreadPool_Options FThreadPoolOptions;
  std::shared_ptr<TIdSchedulerOfThreadPool> FSchedulerThreadPool;
  TvrxWSIOHandler_Options FIOHandlerOptions;
  TvrxWSAuthenticationServer_Options FAuthentication;
  TvrxWSFallBack_Options FFallBack;
  TvrxWSLoadBalancerServer_Options FLoadBalancer;
  bool FActive = false;
  TvrxServerControlPtr FControl;
  std::unique_ptr<TvrxWSServerDecision> FDecision;
  std::recursive_mutex FLockListLock;
  int FLockListDepth = 0;
  std::vector<TvrxWSConnectionPtr> FLockedList;
};

// ---- the WebSocket server on a plain TCP listener ----

class TvrxWSServer : public TvrxWSServer_Indy_Base {
public:
  explicit TvrxWSServer(TComponent* aOwner);
  ~TvrxWSServer() override;

protected:
  void BeforeDestroy() override;
  TvrxWSCustomServer& GetTCPServer() override;
  void DoDisconnect(TIdContext& aContext) override;
  void DoExecute(TIdContext& aContext) override;

private:
  std::unique_ptr<TvrxWSCustomServer> FTCPServer;
};

}  // namespace vrx
