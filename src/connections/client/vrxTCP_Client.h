// The raw TCP client component (TvrxTCPCLient): connects to Host:Port, plain or with
// TLS, directly or through an HTTP CONNECT or SOCKS proxy, delivers what arrives as
// binary messages cut at the connection's end-of-frame marker and writes bytes or
// text. The marker and its scan mode are set on the component (TCPEndOfFrame,
// TCPEndOfFrameScanBuffer): each connection gets a copy before it reads anything, so
// its first messages are cut by them too. Set on the connection instead (in OnConnect,
// say; see vrxTCP_Classes_Indy.h) they reach the reader safely but apply only from
// its next read: with events on the main thread the reader may have read the first
// messages by the time OnConnect runs.
//
// Modes: in tcpmDefault Active, Connect, Disconnect and WriteData work at once on the
// calling thread, and every activation uses a fresh transport. In tcpmCommands one
// transport and its read thread live as long as the component; connects, disconnects
// and writes queued with AddCommand / AddBytes are carried out by that thread, in
// order, so all network work happens there.
//
// Failures never reach the caller: OnException reports them. A failed activation, or
// a connection that ends while the watchdog is armed (Active := True with
// WatchDog.Enabled, disarmed by Active := False), starts the watchdog, which
// reconnects on its ticks until a connection stands or its attempts are used up.
//
// Every connection gets exactly one OnDisconnect, whatever ended it (its status, a
// read failure of any kind, a deactivation); after it the connection object is
// released and Connection() is null. With events on the main thread, Active := False,
// Disconnect and destruction drop the connection's messages still waiting there (its
// OnDisconnect is still raised).
//
// Threading:
// - Events run on the read thread (NotifyEvents neNoSync, the default) or on the main
//   thread (the deferred modes).
// - WriteData may be called from any thread: each connection writes under its own
//   lock, so concurrent writes leave whole, one after the other.
// - Every state change (Active, Connect, Disconnect, a watchdog's reconnect) is a
//   command that the client's lifecycle executor carries out in order (see
//   vrxBase_Lifecycle.h for who waits for whom). A user's thread waits for its
//   command; the read thread, a handler it waits for (neSynchronous) and a timer tick
//   only hand it over and return (Connect and Disconnect there return false), so a
//   thread never waits for itself and the old link's events all come before the new
//   link's connect. In tcpmCommands the commands thread carries out its own queued
//   connects and disconnects.
// - Host, Port and TLS are settings (each read and written whole): any thread may
//   change them, also while another thread's activation reads them; the connect
//   reads each once as it begins.
// - A deactivation ends a connect under way at once (the socket's open is aborted),
//   and so does destruction.
// - Destroy the component on the thread that owns it, not from its own handlers;
//   destruction ends the read thread and the timers first.
// - The watchdog, the heart-beat and the time-outs may be changed while the client
//   runs (TvrxSetting values); its threads read each where they use it.
#pragma once

#include "core/base/vrxBase_Gate.h"
#include "core/base/vrxBase_Setting.h"
#include "connections/client/vrxTCP_Classes_IndyClient.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "core/socket/vrxTCP_Classes.h"
#include "platform/net/Intercept.h"
#include "platform/net/SSLOpenSSL.h"
#include "platform/net/TransparentProxy.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vrx {

class TvrxTCPCLient_Common;

using TvrxTCPSSLHandlerPtr = std::shared_ptr<TIdSSLIOHandlerSocketBase>;
using TvrxTCPOnSSLGetHandler =
    std::function<void(TComponent* Sender, TwsSSLHandler aType, TvrxTCPSSLHandlerPtr& aSSLHandler)>;
using TvrxTCPOnSSLAfterCreateHandler =
    std::function<void(TComponent* Sender, TwsSSLHandler aType, const TvrxTCPSSLHandlerPtr& aSSLHandler)>;

// The client's connection object: the message-cutting reader with one write lock, so
// writes of several threads never interleave on the link.
// A write goes out in blocks, each waiting for room in the send buffer no longer than
// the component's write time-out; a block not taken in time raises EIdReadTimeout
// "Write timed out.".
class TvrxTCPClientConnection : public TvrxTCPConnectionClient {
public:
  void WriteBytes(const std::string& aBytes) override;
  void WriteLn(const std::string& aText) override;

private:
  friend class TvrxTCPCLient_Common;
  friend class TvrxTCPCLient_Base;
  // The socket handler whose WriteTimeout bounds a block; null for another handler.
  TIdIOHandlerSocket* Socket() const;
  // A block's wait: FWriteTimeoutMs, read anew for each block.
  TIdWriteWait WriteWait() const;
  // Closes the link (a write or a read thread waiting on it wakes).
  void CloseLink();
  std::recursive_mutex FWriteLock;
  // Milliseconds one block may wait; 0 or less: no limit. Refreshed by the component
  // before each of its writes, so a changed setting applies to the next write.
  std::atomic<int32_t> FWriteTimeoutMs{0};
  // Set by the one caller that delivers the disconnect notification.
  std::atomic<bool> FDisconnectNotified{false};
};

using TvrxTCPClientConnectionPtr = std::shared_ptr<TvrxTCPClientConnection>;

// ---- Transport pieces shared by the clients ----

// A TLS handler configured from aOptions (library folder, versions, certificate
// files, peer verification); aPassword answers the key's password request.
std::shared_ptr<TvrxIdSSLIOHandlerSocketOpenSSL> vrxCreateClientSSLHandler(
    const TvrxSocketTLS_Options& aOptions, std::function<void(std::string&)> aPassword);
// Puts the proxy of aProxy on aHandler: aHTTP for pxyHTTP (aSocks is freed), aSocks
// for the SOCKS kinds (aHTTP is freed); both are created when missing.
void vrxApplyClientProxy(const TvrxSocketProxy_Options& aProxy, TIdIOHandlerSocket& aHandler,
                         std::shared_ptr<TIdConnectThroughHttpProxy>& aHTTP, std::shared_ptr<TIdSocksInfo>& aSocks);

class TvrxTCPCLient_Common : public TvrxTCPComponent {
public:
  using TvrxTimerPtr = std::unique_ptr<TvrxTimer>;

  explicit TvrxTCPCLient_Common(TComponent* aOwner);
  ~TvrxTCPCLient_Common() override;

  // ---- Activation ----
  // While loading or designing, the stored value; otherwise whether the transport is
  // connected.
  bool GetActive();
  void SetActive(bool aValue);
  void Loaded() override;
  // Active := True; false when no connection stands afterwards or aTimeout < 1.
  bool Connect(int32_t aTimeout);
  // Active := False, then waits up to aTimeout ms until the connection is gone.
  bool Disconnect(int32_t aTimeout);

  // ---- Commands mode ----
  // tcmActive creates the transport and its read thread when missing, so that the
  // thread starts working through the queue.
  void AddCommand(TvrxTCPCommands aCommand);
  void AddBytes(std::string_view aBytes);

  // The connection while connected; null otherwise.
  TvrxTCPClientConnectionPtr Connection() const;

  // ---- Options (setters copy) ----
  TvrxTCPKeepAlive& TCPKeepAlive() { return FTCPKeepAlive; }
  void SetTCPKeepAlive(const TvrxTCPKeepAlive& aValue) { FTCPKeepAlive.Assign(aValue); }
  TvrxTCPLogFile& LogFile() { return FLogFile; }
  void SetLogFile(const TvrxTCPLogFile& aValue) { FLogFile.Assign(aValue); }
  TvrxTCPThrottle& Throttle() { return FThrottle; }
  void SetThrottle(const TvrxTCPThrottle& aValue) { FThrottle.Assign(aValue); }
  TvrxTCPProxy_Options& Proxy() { return FProxy; }
  void SetProxy(const TvrxTCPProxy_Options& aValue) { FProxy.Assign(aValue); }
  TvrxTCPWatchDog_Options& WatchDog() { return FWatchDog; }
  void SetWatchDog(const TvrxTCPWatchDog_Options& aValue) { FWatchDog.Assign(aValue); }
  TvrxTCPTLS_Options& TLSOptions() { return FTLSOptions; }
  void SetTLSOptions(const TvrxTCPTLS_Options& aValue) { FTLSOptions.Assign(aValue); }

  // Where the next activation connects: settings read by the executor as its connect
  // begins, so they may be set from any thread, also while a link is made. Set Host
  // and Port together while no activation is under way: one that begins between the
  // two writes takes the host with the old port.
  TvrxTextSetting Host;
  TvrxSetting<int32_t> Port = 80;
  TvrxSetting<bool> TLS = false;
  bool UseNagle = false;
  TIdIPVersion IPVersion = Id_IPv4;
  TvrxSetting<int32_t> ConnectTimeout = 0;
  // Milliseconds a read waits; -1: no limit, except on a TLS 1.3 link
  // (TLSOptions.Version tls1_3), whose reads wait 100 ms once the handshake is done.
  TvrxSetting<int32_t> ReadTimeout = -1;
  // Milliseconds a write may wait for the peer to take more bytes; 0 or less:
  // ReadTimeout when positive, else the socket handler's HandshakeTimeout (30 s), so a
  // peer that never reads never holds a write for ever. A write that runs out of time
  // is reported through OnException and ends the connection.
  TvrxSetting<int32_t> WriteTimeout = 0;
  // Read when the transport is created (the first activation, or AddCommand).
  TvrxTCPMode TCPMode = tcpmDefault;
  uint16_t BoundPortMax = 0;
  uint16_t BoundPortMin = 0;
  // The scan mode and end-of-frame marker every new connection starts with (see the
  // header comment); set them before the activation.
  TtcpEOFScanBuffer TCPEndOfFrameScanBuffer = eofScanNone;
  TBytes TCPEndOfFrame;
  // Kept for the published form; not applied to the socket.
  int32_t LingerState = -1;

  TvrxTCPOnSSLGetHandler OnSSLGetHandler;
  TvrxTCPOnSSLAfterCreateHandler OnSSLAfterCreateHandler;

  // Exactly once per connection; the connection is released afterwards, and the
  // watchdog starts when armed.
  void DoNotifyDisconnect(const TvrxTCPConnectionPtr& aConnection) override;

  // Ticks counted by the watchdog since it was last armed.
  int32_t WatchDogAttempts() const { return FWatchDogAttempts.load(); }
  bool WatchDogActive() const;

protected:
  void BeforeDestroy() override;

  virtual void DoStopReadThread();
  virtual void OnClientReadEvent(TvrxIdTCPClient& aClient);
  virtual void OnClientReadExceptionEvent(TvrxIdTCPClient& aClient, std::exception_ptr E);
  virtual void OnClientThreadEvent(TvrxIdTCPClient& aClient);
  virtual void OnHeartBeatEvent(TvrxTimer* Sender) = 0;
  virtual void OnHeartBeatExceptionEvent(TvrxTimer* Sender, const Exception& E) = 0;
  virtual void DoStartHeartBeat();
  virtual void DoStopHeartBeat();
  virtual void DoAfterCommand(TvrxTCPCommands aCommand) = 0;
  virtual void DoProcessCommands();
  virtual void DoCreateConnection(TvrxIdTCPClient& aClient);
  virtual void OnConnectionBeforeDisconnectEvent(TvrxTCPConnection_Indy& Sender);
  virtual void OnClientConnectedEvent(TvrxIdTCPClient& aClient);
  virtual void OnClientDisconnectedEvent(TvrxIdTCPClient& aClient);
  virtual void OnClientStatusEvent(TvrxIdTCPClient& aClient, TIdStatus aStatus);
  virtual void OnConnectionBinaryEvent(TvrxTCPConnection_Indy& aConnection, const TvrxBytesStream& aStream);
  virtual void DoClientBeforeDisconnect();
  virtual void DoCreateSSLHandler(TwsSSLHandler aType, TvrxTCPSSLHandlerPtr& aHandler);
  virtual void DoSetIOHandler();
  virtual void DoGetSSLPassword(std::string& aPassword);
  virtual void DoStartWatchDog();
  virtual void DoStopWatchDog();
  virtual void OnWatchDogEvent(TvrxTimer* Sender);
  virtual void OnWatchDogExceptionEvent(TvrxTimer* Sender, const Exception& E) = 0;

  // No published property: the heart-beat runs only where a descendant enables it.
  TvrxTCPHeartBeat_Options& HeartBeat() { return FHeartBeat; }
  // The transport, created on first use.
  std::shared_ptr<TvrxIdTCPClient> GetTCPClient();
  // What one block of a write may wait (see WriteTimeout).
  int32_t WriteDeadlineMs();
  // Whoever writes (the caller, the commands thread) ends the connection this way when
  // a write failed.
  void DoWriteFailed(const TvrxTCPClientConnectionPtr& aConnection, std::exception_ptr E);

private:
  void DoActivate();
  void DoDeactivate();
  void ApplyProxy(TvrxIdTCPClient& aClient);
  TIdConnectionInterceptPtr GetIntercept();
  bool WaitFor(const std::function<bool()>& aDone, int32_t aTimeoutMs);
  void StartTimer(TvrxTimerPtr& aTimer, const char* aName, int64_t aIntervalMs,
                  void (TvrxTCPCLient_Common::*aTick)(TvrxTimer*),
                  void (TvrxTCPCLient_Common::*aError)(TvrxTimer*, const Exception&));
  void StopTimer(TvrxTimerPtr& aTimer);
  void FreeTimer(TvrxTimerPtr& aTimer);
  // Hands aWork to the lifecycle executor (through the gate); waits for it when aWait
  // is set and the caller may wait.
  void RunCommand(std::function<void(TvrxTCPCLient_Common&)> aWork, bool aWait);
  bool MayWait() const { return !FLifecycle->IsInner() || FLifecycle->IsExecutor(); }
  // The command of SetActive: an activation only while no close came since aCloses.
  void CarryOutActive(bool aValue, uint64_t aCloses);
  // Ends a connect under way at once (its socket's open is aborted).
  void AbortConnect();
  // Counts a watchdog tick; the timer goes once the attempts are used up.
  void CountWatchDogAttempt();
  // The current connection when it belongs to aClient.
  TvrxTCPClientConnectionPtr ConnectionOf(const TvrxIdTCPClient& aClient) const;

  // The transport's handlers come in through here; closed first in BeforeDestroy, so a
  // read thread of a transport replaced earlier never reaches a component that is gone.
  std::shared_ptr<detail::TvrxClientGate<TvrxTCPCLient_Common>> FGate;
  // Carries out every state change; shared with the transports, which register their
  // read threads.
  std::shared_ptr<TvrxLifecycle> FLifecycle;
  // One activation or deactivation at a time: the executor's, or the commands thread's
  // in tcpmCommands (whose own thread is never joined by either).
  std::recursive_mutex FActivationLock;
  mutable std::mutex FTransportLock;  // FTCPClient, FCommands, FConnecting's changes
  std::shared_ptr<TvrxIdTCPClient> FTCPClient;
  std::shared_ptr<TvrxQueueCommands> FCommands;
  // Counts the closes asked for (at once, on the caller's thread): an activation
  // handed over before one of them is not begun.
  std::atomic<uint64_t> FCloses{0};
  std::atomic<bool> FConnecting{false};
  mutable std::mutex FConnectionLock;  // FTCPConnection
  TvrxTCPClientConnectionPtr FTCPConnection;
  std::atomic<bool> FDisconnecting{false};
  // The transport whose link DoWriteFailed closed (compared, never used): the read
  // failure that follows on its read thread is not reported a second time.
  std::atomic<const TvrxIdTCPClient*> FClosedAfterWrite{nullptr};
  mutable std::mutex FTimerLock;  // the timers
  TvrxTimerPtr FHeartBeatTimer;
  TvrxTimerPtr FWatchDogTimer;
  std::atomic<int32_t> FWatchDogAttempts{0};
  std::atomic<bool> FWatchDogEnabled{false};

  TvrxTCPKeepAlive FTCPKeepAlive;
  TvrxTCPHeartBeat_Options FHeartBeat;
  TvrxTCPLogFile FLogFile;
  TvrxTCPThrottle FThrottle;
  std::shared_ptr<TIdInterceptThrottler> FInterceptThrottle;
  std::shared_ptr<TvrxIdLogFileClient> FInterceptLogFile;
  TvrxTCPProxy_Options FProxy;
  std::shared_ptr<TIdIOHandlerStack> FProxyIOHandler;
  std::shared_ptr<TIdConnectThroughHttpProxy> FProxyHTTP;
  std::shared_ptr<TIdSocksInfo> FProxySocks;
  TvrxTCPSSLHandlerPtr FHandlerSSL;
  TvrxTCPWatchDog_Options FWatchDog;
  TvrxTCPTLS_Options FTLSOptions;
  bool FActive = false;
};

class TvrxTCPCLient_Base : public TvrxTCPCLient_Common {
public:
  using TvrxTCPCLient_Common::TvrxTCPCLient_Common;

  // Directly on the connection; nothing without one. A failing write is reported
  // through OnException.
  void WriteData(const TBytes& aBytes) { DoWriteBytes(std::string(aBytes.begin(), aBytes.end())); }
  // The UTF-8 bytes of the text.
  void WriteData(const std::string& aText) { DoWriteString(aText); }

protected:
  virtual void DoWriteBytes(const std::string& aBytes);
  virtual void DoWriteString(const std::string& aText);
  void OnHeartBeatEvent(TvrxTimer*) override {}
  void OnHeartBeatExceptionEvent(TvrxTimer*, const Exception&) override {}
  void DoAfterCommand(TvrxTCPCommands) override {}
  void OnWatchDogExceptionEvent(TvrxTimer*, const Exception&) override {}
};

class TvrxTCPCLient : public TvrxTCPCLient_Base {
public:
  using TvrxTCPCLient_Base::TvrxTCPCLient_Base;
};

}  // namespace vrx
