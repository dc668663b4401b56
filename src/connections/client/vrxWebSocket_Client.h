// The WebSocket client component (TvrxWSClient): URL, activation and connect
// sequence (vrxWebSocket_Client.cpp), and everything once the TCP connection stands:
// the connection object and its callbacks, the read thread's hooks, heart-beat,
// watchdog, start and stop, writes and pings (vrxWebSocket_Client_Run.cpp).
//
// URL: ws:// and http:// connect plain on port 80 by default, wss:// and https://
// with TLS on 443, tcp:// and tcps:// are raw TCP connections without a handshake
// (plain on 80, TLS on 443); letter case of the scheme is ignored, an IPv6 host is
// written in brackets, the fragment is dropped, an explicit port (1 to 65535) wins.
//
// Activation (Active := True): an attached API prepares the connect, the previous
// transport is freed, TLS, the load balancer (or the fixed server list), time-outs,
// proxy, log and throttle intercepts and authentication are applied, and the TCP
// connect runs on the calling thread; the upgrade request is written there. Errors
// never reach the caller: OnException reports them and the watchdog, when armed,
// retries. Active := False disarms the watchdog, cancels a connect or token request
// in progress (no connect follows it), closes (with a close frame and up to 2 s for
// the peer's, when Options.CleanDisconnect is set) and drops the link.
//
// Events: one read thread per connection reads the answer and the frames and raises
// the events (NotifyEvents decides where they run). Every connection gets exactly one
// disconnect notification, whatever ended it, and the watchdog starts after it when
// armed, so a connection the server dropped is reconnected and one we closed is not.
// The one exception is a link that answered its upgrade with a redirect: it is let go
// without a notification (it never opened), and the redirect's target is connected at
// once on a one-shot thread, unless the client was deactivated or activated since.
//
// Threading:
// - Active, Connect, Disconnect, Start, Stop, writes and pings may be called from any
//   thread. Every state change (activation, deactivation, a watchdog's reconnect, a
//   redirect's follow, a token that completes a connect) is a command that the
//   client's lifecycle executor carries out in order (see vrxBase_Lifecycle.h for who
//   waits for whom). A user's thread waits for its command: Active := True returns
//   once the link is made or has failed. The read thread, a handler it waits for
//   (neSynchronous) and a timer tick only hand the command over and return: it runs
//   once they are out of the way, so the old link's events all come before the new
//   link's connect. Connect and Disconnect called there return false at once.
// - SetURL is a state change too: the executor sets what the URL holds, in order
//   with the activations, so a connect never reads it half changed or while it is
//   written. A user's thread waits for it (Host, Port and TLS read there afterwards
//   give the new values); an inner thread hands it over, and its own next activation
//   comes after it. Set Host, Port and TLS directly only while no other thread
//   activates the client.
// - A deactivation ends a connect under way at once (the socket's open is aborted),
//   and so does destruction; neither waits for the connect's time-out.
// - A user's close disarms the watchdog at once; no reconnect is carried out after it
//   until the user's next activation, whenever the link's disconnect arrives.
// - Destroying the client ends its connect, waits for its read thread, timers and
//   executor (on the main thread it goes on running queued events meanwhile); event
//   handlers running on those threads finish first. Do not destroy the client from
//   inside its own handlers.
// - The current connection is read under a lock; writers hold their own reference, so
//   a connection that goes meanwhile stays a valid object. A connection is current
//   only once it is whole (bound to its TCP link, its upgrade request written): a
//   write or ping during the connect finds no connection and does nothing.
// - The watchdog, the heart-beat and the time-outs may be changed while the client
//   runs (TvrxSetting values); its threads read each where they use it.
#pragma once

#include "core/base/vrxBase_Gate.h"
#include "core/base/vrxBase_Setting.h"
#include "connections/client/vrxWebSocket_Client_Connection.h"
#include "connections/client/vrxWebSocket_Client_Options.h"
#include "connections/client/vrxWebSocket_CustomClient.h"
#include "core/component/vrxWebSocket_Component_Indy.h"
#include "platform/net/Intercept.h"
#include "platform/net/SSLOpenSSL.h"
#include "platform/net/TransparentProxy.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrx {

class TvrxWSClient;
class TvrxHTTPComponentClientAuthToken_Base;

// Reconnect pacing: a link that closes within kvrxQuickCloseMs of becoming usable is a
// quick close; from the second quick close in a row the watchdog waits
// kvrxReconnectBackoffMinMs, doubling up to kvrxReconnectBackoffMaxMs; a link that
// stood for kvrxSteadyLinkMs ends the run.
inline constexpr int64_t kvrxQuickCloseMs = 1000;
inline constexpr int64_t kvrxSteadyLinkMs = 60000;
inline constexpr int64_t kvrxReconnectBackoffMinMs = 1000;
inline constexpr int64_t kvrxReconnectBackoffMaxMs = 60000;

using TvrxWSConnectionClientPtr = std::shared_ptr<TvrxWSConnectionClient>;
using TvrxWSOnBeforeHeartBeatEvent =
    std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& Connection, bool& Handled)>;
using TvrxWSOnBeforeWatchDogEvent = std::function<void(TComponent* Sender, bool& Handled)>;
using TvrxWSLoadBalancerErrorEvent = std::function<void(TComponent* Sender, const std::string& Error)>;
using TvrxWSOnBeforeConnectEvent = std::function<void(TComponent* Sender)>;
using TvrxWSClientSSLHandlerPtr = std::shared_ptr<TIdSSLIOHandlerSocketBase>;
using TvrxWSClientOnSSLGetHandler =
    std::function<void(TComponent* Sender, TwsSSLHandler aType, TvrxWSClientSSLHandlerPtr& aSSLHandler)>;
using TvrxWSClientOnSSLAfterCreateHandler =
    std::function<void(TComponent* Sender, TwsSSLHandler aType, const TvrxWSClientSSLHandlerPtr& aSSLHandler)>;
// Accept starts as AOk (the library's verdict on the certificate at ADepth; AError its
// error code, 0 when none).
using TvrxWSOnSSLVerifyPeer = std::function<void(TComponent* Sender, const TIdX509& Certificate, bool AOk,
                                                 int32_t ADepth, int32_t AError, bool& Accept)>;

namespace detail {

// The client whose read thread is inside a read pass on the current thread.
extern thread_local const TvrxWSClient* gClientRead;

// Thrown through the TCP client's connect when the activation was cancelled while it
// connected; the connect is then dropped without a report.
struct TvrxConnectCancelled {};

using TvrxWSClientGate = TvrxClientGate<TvrxWSClient>;

}  // namespace detail

class TvrxWSClient : public TvrxWSComponent_Client_Indy {
public:
  explicit TvrxWSClient(TComponent* aOwner);
  ~TvrxWSClient() override;

  // ---- URL and activation ----
  // Sets Host, Port, TLS, the protocol version (raw TCP for tcp and tcps) and
  // Options.Parameters. Raises EConvertError for a port that is not a number and
  // TvrxWSException for another scheme, no host or a port outside 1..65535, on the
  // calling thread. The values are set as a command of the executor (see Threading).
  void SetURL(const std::string& aURL) override;
  // True while a connection object exists (also during the handshake).
  bool GetActive() override;
  void SetActive(bool aValue) override;
  // Applies the Active value stored while loading.
  void Loaded() override;
  // Active := True, then waits up to aTimeoutMs for the handshake: true once the
  // connection is usable, false on time-out or when no connect is under way. After a
  // handshake OnConnect runs on the read thread and may still be under way. A
  // connection that became usable after the call counts even when it has ended by
  // the time the wait looks (a peer or an API that drops it at once).
  bool Connect(int32_t aTimeoutMs);
  // Active := False, then waits up to aTimeoutMs until the connection is gone.
  bool Disconnect(int32_t aTimeoutMs);
  // Activation and deactivation handed to the executor without waiting, carried out
  // under the component lock. A Start is carried out only while the activation count
  // is still the one it saw when called: a close (or another activation) meanwhile
  // wins.
  void Start();
  void Stop();
  // The watchdog starts afresh: no back-off of earlier links, no attempts counted. For
  // an activation the user asks for, which is no reconnect.
  void RestartReconnectPacing();
  // A Start called and not yet carried out (or given up).
  bool StartPending() const { return FStartsPending.load() > 0; }
  // Counts every activation and deactivation: a delayed Start compares it with the
  // count it saw, so that a Disconnect (or a Connect) meanwhile is not undone.
  uint64_t Activations() const { return FActivation.load(); }
  // The TCP link stands.
  bool Connected();
  TvrxWSConnectionClientPtr GetConnection() const;

  // ---- Writing ----
  // On the current connection; OnError, and nothing sent, before its handshake has
  // completed or without a connection (nothing at all then), and for a text that is
  // not valid UTF-8 on a WebSocket link (binary is bytes; a tcp:// link takes any
  // bytes). A failing write is reported through OnError and drops the link.
  void WriteData(const std::string& aText, int32_t aSize = 0, TwsStreaming aStreaming = stmNone) override;
  void WriteData(const TvrxBytesStream& aStream, int32_t aSize = 0, TwsStreaming aStreaming = stmNone) override;
  std::string WriteAndWaitData(const std::string& aText, int32_t aTimeOutMs) override;
  // An empty text sends a time stamp "yyyymmddhhnnsszzz".
  void Ping(const std::string& aText = std::string());
  bool Ping(int32_t aTimeOutMs, const std::string& aText);

  // ---- Options (setters copy) ----
  TvrxWSOptionsClient& Options() { return FOptions; }
  void SetOptions(const TvrxWSOptionsClient& aValue) { FOptions.Assign(aValue); }
  TvrxWSAuthenticationClient_Options& Authentication() { return FAuthentication; }
  void SetAuthentication(const TvrxWSAuthenticationClient_Options& aValue) { FAuthentication.Assign(aValue); }
  TvrxWSLoadBalancerClient_Options& LoadBalancer() { return FLoadBalancer; }
  void SetLoadBalancer(const TvrxWSLoadBalancerClient_Options& aValue) { FLoadBalancer.Assign(aValue); }
  TvrxWSProxy_Options& Proxy() { return FProxy; }
  void SetProxy(const TvrxWSProxy_Options& aValue) { FProxy.Assign(aValue); }
  TvrxWSQueueClient_Options& QueueOptions() { return FQueueOptions; }
  void SetQueueOptions(const TvrxWSQueueClient_Options& aValue) { FQueueOptions.Assign(aValue); }

  // Milliseconds; 0: the system's limit.
  TvrxSetting<int32_t> ConnectTimeout = 0;
  // Milliseconds a read of the transport (TLS and proxy handshakes included) may wait;
  // -1: no limit of its own.
  TvrxSetting<int32_t> ReadTimeout = -1;
  // Kept for the published form; writes are bounded by the connection's own settings.
  TvrxSetting<int32_t> WriteTimeout = 0;
  TIdIPVersion IPVersion = Id_IPv4;
  bool UseNagle = false;
  uint16_t BoundPortMin = 0;
  uint16_t BoundPortMax = 0;
  int32_t LingerState = -1;

  TvrxWSOnBeforeHeartBeatEvent OnBeforeHeartBeat;
  TvrxWSOnBeforeWatchDogEvent OnBeforeWatchDog;
  TvrxWSLoadBalancerErrorEvent OnLoadBalancerError;
  TvrxWSClientOnSSLGetHandler OnSSLGetHandler;
  TvrxWSClientOnSSLAfterCreateHandler OnSSLAfterCreateHandler;
  // With TLSOptions.VerifyCertificate, for every certificate of the server's chain
  // during the TLS handshake, on the connecting thread. It may refuse a certificate
  // that passed or accept one whose chain failed (a self-signed server it knows); a
  // certificate that does not name the host stays refused whatever it answers.
  TvrxWSOnSSLVerifyPeer OnSSLVerifyPeer;
  TvrxWSOnBeforeConnectEvent OnBeforeConnect;

  // ---- Token events (bound to the OAuth 2 or JWT component of Authentication.Token) ----
  // Stores the token and connects, while the activation that asked for it is pending.
  virtual void OnAuthTokenEvent(TComponent* Sender, const std::string& TokenType, const std::string& Token,
                                const std::string& Data);
  virtual void OnAuthTokenErrorEvent(TComponent* Sender, const std::string& Error,
                                     const std::string& ErrorDescription, const std::string& Data);

  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;

protected:
  void BeforeDestroy() override;

  // ---- Connect sequence ----
  virtual void DoActivate();
  virtual void DoDeactivate();
  virtual void DoFreeTransportObjects();
  virtual void DoSetIOHandler();
  virtual void DoCreateSSLHandler(TwsSSLHandler aType, TvrxWSClientSSLHandlerPtr& aHandler);
  virtual void DoGetSSLPassword(std::string& aPassword);
  virtual bool DoSSLVerifyPeer(const TIdX509& Certificate, bool AOk, int32_t ADepth, int32_t AError);
  virtual bool DoLoadBalancerGetBinding();
  virtual bool DoLoadBalancerRequestBinding();
  virtual bool DoLoadBalancerRandomServer();
  virtual bool DoRequestAuthSession();
  virtual std::string GetAuthSessionURL();
  virtual std::string GetAuthSessionInitialText() { return std::string(); }
  virtual bool DoReadAuthSession(const std::string& aAnswer);
  virtual std::string GetHandshakeProtocols() { return GetProtocols(); }

  // ---- Connection and its callbacks ----
  virtual void DoConnected(TvrxWSCustomClient& aTCPClient);
  virtual void DoStatus(TvrxWSCustomClient& aTCPClient, TIdStatus aStatus);
  virtual void DoDisconnected(TvrxWSCustomClient& aTCPClient);
  virtual void OnClientEnabledEvent(TvrxWSConnectionClient& Sender);
  virtual void OnClientMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text);
  virtual void OnClientBinaryEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data);
  virtual void OnClientFragmentedEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                       TOpcode OpCode, bool Continuation);
  virtual void OnClientHandshakeEvent(const TvrxWSConnectionPtr& Connection, TvrxStringList& Headers);
  virtual void OnClientBeforeDisconnectEvent(TvrxWSConnectionClient& Sender);
  virtual void OnClientRedirectEvent(TvrxWSConnectionClient& Sender, const std::string& aLocation);

  // ---- Read thread ----
  virtual void DoReadThreadLoop(TvrxIdTCPClient& aTCPClient);
  virtual void DoReadThreadRead(TvrxIdTCPClient& aTCPClient);
  virtual void DoReadThreadException(TvrxIdTCPClient& aTCPClient, std::exception_ptr E);
  // Stops the heart-beat, its time-out and the read thread.
  void DoStopClientThreads();
  virtual void DoStopReadThread();

  // ---- Supervision ----
  void OnHeartBeatEvent(TvrxTimer* Sender) override;
  void OnHeartBeatExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  void OnHeartBeatTimeoutEvent(TvrxTimer* Sender) override;
  void OnHeartBeatTimeoutExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  void OnWatchDogEvent(TvrxTimer* Sender) override;
  void OnWatchDogExceptionEvent(TvrxTimer* Sender, const Exception& E) override;
  // The API's or the sub-protocols' own keep-alive; true when one was sent.
  virtual bool DoSubProtocolKeepAlive(const TvrxWSConnectionPtr& Connection);
  virtual void DoPing(const std::string& aText);
  virtual bool DoPingAndWait(int32_t aTimeOutMs, const std::string& aText);

  // The current connection when it belongs to aTCPClient.
  TvrxWSConnectionClientPtr ConnectionOf(const TvrxIdTCPClient& aTCPClient) const;
  std::shared_ptr<TvrxWSCustomClient> GetTCPClient();
  // Hands aWork to the lifecycle executor (through the gate); waits for it when
  // aWait is set and the caller may wait (see the header comment).
  void RunCommand(std::function<void(TvrxWSClient&)> aWork, bool aWait);
  // Whether the caller may wait for the executor and the read thread.
  bool MayWait() const { return !FLifecycle->IsInner() || FLifecycle->IsExecutor(); }

private:
  void ApplyTCPSettings(TvrxWSCustomClient& aTCPClient);
  void ApplyProxy(TvrxWSCustomClient& aTCPClient);
  TIdConnectionInterceptPtr GetIntercept();
  bool ApplyAuthentication();
  void StartTokenComponent(TvrxHTTPComponentClientAuthToken_Base& aComponent);
  void ConnectTCP(uint64_t aGeneration);
  // The command of SetActive, on the executor.
  void CarryOutActive(bool aValue);
  // Ends a connect under way at once (its socket's open is aborted); the connect then
  // finds its activation cancelled.
  void AbortConnect();
  // A watchdog's reconnect: carried out only while the watchdog is still armed (no
  // user's close came since) and no link stands.
  void Reconnect();
  // Hands over an activation counted in StartPending until it has run (a client on its
  // way out drops it, and the count with it); aActivate gets the activation count read
  // now, so that a close or activation counted since wins.
  void RunPendingStart(std::function<void(TvrxWSClient&, uint64_t aSeen)> aActivate);
  // Runs aWork (on the executor) with the client's critical section held, as Start and
  // Stop do; nothing when no section is assigned.
  void WithAssignedCS(const std::function<void()>& aWork);
  void SetupConnection(TvrxWSConnectionClient& aConnection, TvrxWSCustomClient& aTCPClient);
  void BindConnectionEvents(TvrxWSConnectionClient& aConnection);
  void ReportLater(const TvrxWSConnectionClientPtr& aConnection, const std::string& aText, bool aAsError);
  void ReportError(const TvrxWSConnectionClientPtr& aConnection, const std::string& aText);
  bool WaitFor(const std::function<bool()>& aDone, int32_t aTimeoutMs);
  // Starts the watchdog after a failed activation while it is armed and has attempts
  // left.
  void RestartWatchDog();
  // The API ends its HTTP requests of the activation under way (DoCancelBeforeConnect).
  void CancelAPIRequests();
  void FollowRedirect(const TvrxWSConnectionPtr& aLink, const std::string& aLocation, int32_t aHops, bool aSameOrigin,
                      uint64_t aActivation);
  // aConnection answered with a redirect: nothing that ends it (its server's close, a
  // time-out, a drop) is a failure the user hears of.
  bool IsLinkBeingRedirected(const TvrxWSConnectionPtr& aConnection) const;
  // Counts an activation or deactivation under FActivationCountLock and returns the new
  // count; with aExpect, only while the count is still aExpected (0 otherwise: another
  // activation or a close came). A redirected link let go in silence whose follow has
  // not carried the open on is then the open's end, reported by ReportRedirectEnd.
  uint64_t CountActivation(bool aExpect, uint64_t aExpected);
  // The end of an open whose redirected link was let go in silence and that no follow
  // carries on: its one disconnect (nothing when there is none to report).
  void ReportRedirectEnd();
  // SetActive(true) when the activation count is still aSeen, the check and the count
  // made as one; false when something came since and nothing was done.
  bool ActivateIfUnchanged(uint64_t aSeen);
  // A failure that ends aConnection: reported, unless the link is being redirected;
  // either way the link is dropped as after a report.
  void ReportLinkFailure(const TvrxWSConnectionClientPtr& aConnection, std::exception_ptr E);
  // Paces the watchdog after a link ended: links that close within a second of opening
  // (or with a code asking for an immediate reconnect) make, from the second in a row,
  // a wait of 1 s doubling up to 60 s before the next reconnect.
  void PaceReconnect(const TvrxWSConnectionPtr& aConnection);
  // Stops the heart-beat and its time-out. Stopping waits for a tick under way; one
  // that is writing its keep-alive (an API's message can wait for the socket) has its
  // link closed first, so no stop ever waits for the network.
  void StopHeartBeatTimers();

  std::shared_ptr<detail::TvrxWSClientGate> FGate;
  // Carries out every state change; its threads (read threads, ticks) never wait for
  // it. Shared with the transports, which register their read threads.
  std::shared_ptr<TvrxLifecycle> FLifecycle;
  // Taken on the executor only (and by a command's nested state changes): kept for
  // the activation expectations below.
  std::recursive_mutex FActivationLock;
  mutable std::mutex FTransportLock;  // FTCPClient, and FConnecting's changes
  std::shared_ptr<TvrxWSCustomClient> FTCPClient;
  mutable std::mutex FConnectionLock;    // FWSConnection
  TvrxWSConnectionClientPtr FWSConnection;
  std::atomic<bool> FDisconnecting{false};
  std::atomic<bool> FConnecting{false};
  // The connection DoConnected is making, not yet visible in FWSConnection, and
  // whether it became usable meanwhile (raw TCP).
  std::atomic<const TvrxWSConnectionClient*> FInitializing{nullptr};
  std::atomic<bool> FEnabledWhileInitializing{false};
  std::atomic<uint64_t> FConnectionsEnabled{0};  // connections that became usable
  std::mutex FPacingLock;       // FLinkOpenedMs, FQuickCloses
  int64_t FLinkOpenedMs = 0;    // when the current link became usable (0: none)
  int32_t FQuickCloses = 0;     // links in a row that closed as soon as they opened
  std::atomic<int32_t> FStartsPending{0};
  std::atomic<bool> FActive{false};
  // Each activation and deactivation counts up; a connect whose number is no longer
  // the current one was cancelled. Changed only under FActivationCountLock
  // (CountActivation), which a close takes without waiting for an activation.
  std::atomic<uint64_t> FActivation{0};
  std::mutex FActivationCountLock;
  // Under FActivationCountLock: the redirected link let go in silence, its follow still
  // to come (FSilencedRedirect), and the same once an activation or a close came since
  // (FEndedRedirect), waiting for ReportRedirectEnd.
  TvrxWSConnectionPtr FSilencedRedirect;
  TvrxWSConnectionPtr FEndedRedirect;
  // Under FActivationLock: the count the next DoActivate expects (ActivateIfUnchanged),
  // and whether it found another.
  bool FActivationExpected = false;
  uint64_t FExpectedActivation = 0;
  bool FActivationRefused = false;
  // Connections made (DoConnected), so that a follow knows whether its connect made one.
  std::atomic<uint64_t> FConnectionsMade{0};
  std::atomic<uint64_t> FConnectGeneration{0};
  std::atomic<bool> FTokenPending{false};
  // Authentication.Token's AuthName and AuthToken: a token component's refresh writes
  // them from its own thread while a connect may copy them.
  std::mutex FTokenLock;
  // Redirects followed to reach the next connection, and whether they left the origin
  // the credentials belong to.
  std::atomic<int32_t> FRedirectHops{0};
  std::atomic<bool> FRedirectOtherOrigin{false};
  std::atomic<bool> FRedirectPending{false};
  // The time-out of a Connect call under way (0: none): the proxy's exchange and the
  // TLS handshake of its activation end by it.
  std::atomic<int32_t> FConnectCallMs{0};
  // Heart-beat supervision, monotonic milliseconds: the last heart-beat sent, the
  // first one still unanswered (0: none) and the last message of the peer; and
  // whether the last heart-beat was the attached API's keep-alive (else a ping).
  std::atomic<int64_t> FHeartBeatSent{0};
  std::atomic<int64_t> FHeartBeatUnansweredSince{0};
  std::atomic<int64_t> FLastReceived{0};
  std::atomic<bool> FHeartBeatByAPI{false};
  // A heart-beat tick is writing its keep-alive; StopHeartBeatTimers cut it short.
  std::atomic<bool> FTickWriting{false};
  std::atomic<bool> FTickWriteCut{false};

  std::shared_ptr<TvrxWSIdLogFileClient> FInterceptLogFile;
  std::shared_ptr<TIdInterceptThrottler> FInterceptThrottle;
  TvrxWSProxy_Options FProxy;
  std::shared_ptr<TIdIOHandlerStack> FProxyIOHandler;
  std::shared_ptr<TIdConnectThroughHttpProxy> FProxyHTTP;
  std::shared_ptr<TIdSocksInfo> FProxySocks;
  TvrxWSClientSSLHandlerPtr FHandlerSSL;
  TvrxWSAuthenticationClient_Options FAuthentication;
  TvrxWSLoadBalancerClient_Options FLoadBalancer;
  TvrxWSOptionsClient FOptions;
  TvrxWSQueueClient_Options FQueueOptions;
  bool FActiveStored = false;
};

}  // namespace vrx
