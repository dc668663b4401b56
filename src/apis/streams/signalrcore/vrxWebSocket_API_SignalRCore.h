// TvrxWS_API_SignalRCore: the client of a SignalR Core hub (JSON protocol, version 1)
// over the WebSocket client it is attached to (Client).
//
// Each activation of the client first runs DoBeforeConnect in the activating thread:
// the bearer token (requested with a form POST, or set), the negotiation (a POST to
// the hub's "negotiate", following "url"/"accessToken" redirects at most 5 times) and
// the hub's WebSocket URL ("?id=" with the negotiated id, the connection token of
// version 1 over the id, and the access token; both percent-encoded). A failure there
// raises out of the hook and the client does not connect. HTTP requests use the
// client's TLS options and its proxy (GetClientProxy); each ends within the client's
// WebSocket handshake time-out (a hub that answers one byte at a time holds no
// thread for longer), and a deactivation of the client meanwhile ends it at once. Traffic logs hide the access
// token (by its name) and the connection token the WebSocket URL carries as "id".
//
// Once the WebSocket is open the API writes the hub handshake; the hub's answer
// raises OnSignalRCoreConnect (or OnSignalRCoreError). Received text is cut into
// records at 0x1E (a piece without its separator waits for the next message, up to
// MaxMessageBytes) and dispatched by "type". Records and their text: see
// vrxWebSocket_API_SignalRCore_Messages.h.
//
// Keep-alive while connected (a supervision timer of the API, "SignalRCoreHub"):
// a ping goes out after KeepAliveIntervalMs without sending, whatever the client's
// heart-beat says; a hub silent for ServerTimeoutMs, or a handshake not answered in
// HandshakeTimeoutMs, ends the connection with an error event. The client's
// heart-beat, when on, asks DoKeepAlive, which sends a hub ping instead of a
// WebSocket ping.
//
// Reconnects: on a disconnect the connection id and token are cleared (under the
// state lock, before the client's watchdog can start). The watchdog is let run unless
// the hub's close message did not allow a reconnect ("allowReconnect" not true) or the
// user closed the session (Close).
//
// Invoke-and-wait: the caller waits on a waiter of its own invocation id (one is made
// when none is given); the read thread hands it the completion with that id and wakes
// it. Completions of other ids raise OnSignalRCoreCompletion. A wait from inside an
// event handler of this API (the read thread) cannot see its completion and ends by
// time-out.
//
// Threading: DoBeforeConnect runs in the activating thread; notifications and the
// hub events in the client's read thread, whatever NotifyEvents says (the hub
// records are parsed and raised in one step, so a handler sees them in order and the
// invoke-and-wait completions are handed over there); time-outs in the supervision timer's
// thread; writes from any thread (the client serialises them). Events are raised
// with no lock of the API held.
#pragma once

#include "apis/streams/common/vrxWebSocket_API_Requests.h"
#include "apis/streams/common/vrxWebSocket_API_Timer.h"
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore_Messages.h"
#include "core/component/vrxWebSocket_API.h"
#include "core/socket/vrxSocket_Options.h"
#include "platform/rtl/Persistent.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

class TvrxTimer;
class TvrxIdHTTP;

// Texts of this API.
inline constexpr const char* S_ERROR_SIGNALR_TIMEOUT_INVOCATION =
    "Invocation has been cancelled, timeout has been exceeded.";
inline constexpr const char* S_ERROR_SIGNALR_SERVER_TIMEOUT =
    "Server timeout elapsed without receiving a message from the server.";
inline constexpr const char* S_ERROR_SIGNALR_HANDSHAKE_TIMEOUT = "The hub did not answer the handshake in time.";
inline constexpr const char* S_ERROR_SIGNALR_MESSAGE_TOO_LARGE =
    "A hub message exceeds MaxMessageBytes without its record separator.";
inline constexpr const char* S_ERROR_SIGNALR_MESSAGE_TYPE = "The hub message type is not a number: ";
inline constexpr const char* S_ERROR_SIGNALR_RECORD_INCOMPLETE = "A hub message is not one complete JSON object.";
inline constexpr const char* S_ERROR_SIGNALR_REDIRECT_LIMIT = "Negotiate redirection limit exceeded.";
inline constexpr const char* S_ERROR_SIGNALR_REDIRECT_TO_PLAIN = "Negotiate redirection from https to http refused.";
inline constexpr const char* S_ERROR_SIGNALR_NO_WEBSOCKETS = "The hub does not offer the WebSockets transport.";
inline constexpr const char* S_ERROR_SIGNALR_NEGOTIATE_ANSWER = "The negotiation answer is not a JSON object.";
inline constexpr const char* S_ERROR_SIGNALR_PREPARE_CANCELLED = "The connection was cancelled during the negotiation.";
inline constexpr const char* S_ERROR_SIGNALR_TOKEN_CONTROL = "The bearer token holds control characters.";
inline constexpr const char* S_ERROR_SIGNALR_WAIT_ID = "An invocation with this id is already waited for.";

// The activation ends without a further report (the run-time library's silent abort).
VRX_DECLARE_EXCEPTION(EvrxSignalRCoreAbort, Exception);

enum TvrxWSSignalRCoreAuthentication : uint8_t { srcaRequestToken, srcaSetToken };

class TvrxWSSignalRCore_Authentication_RequestToken : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSignalRCore_Authentication_RequestToken)
  void Assign(const TPersistent& aSource) override;

  std::string URL = "/account/token";
  std::string PostFieldUsername = "username";
  std::string PostFieldPassword = "password";
  std::string PostFieldToken = "token";
  std::string QueryFieldToken = "access_token";
};

class TvrxWSSignalRCore_Authentication_SetToken : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSignalRCore_Authentication_SetToken)
  void Assign(const TPersistent& aSource) override;

  std::string Token;
};

class TvrxWSSignalRCore_Authentication : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSignalRCore_Authentication)
  // Copies every setting, the token options included.
  void Assign(const TPersistent& aSource) override;
  void SetRequestToken(const TvrxWSSignalRCore_Authentication_RequestToken& aValue) { RequestToken.Assign(aValue); }
  void SetSetToken(const TvrxWSSignalRCore_Authentication_SetToken& aValue) { SetToken.Assign(aValue); }

  TvrxWSSignalRCoreAuthentication Authentication = srcaRequestToken;
  bool Enabled = false;
  std::string Username;
  std::string Password;
  TvrxWSSignalRCore_Authentication_RequestToken RequestToken;
  TvrxWSSignalRCore_Authentication_SetToken SetToken;
};

class TvrxWSSignalRCore_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSignalRCore_Options)
  void Assign(const TPersistent& aSource) override;
  void SetAuthentication(const TvrxWSSignalRCore_Authentication& aValue) { Authentication.Assign(aValue); }

  TvrxWSSignalRCore_Authentication Authentication;
  std::string Hub;
  TwsSignalRCoreProtocols Protocol = srcpJSON;
  TwsSignalRCoreProtocolVersion Version = srcv1_0;
  // The negotiation version asked for ("negotiateVersion" in the query); 0 asks for
  // none, which a hub answers in version 0 (the WebSocket carries the connection id).
  int32_t NegotiateVersion = 1;
  // A real hub drops a client it has not heard from for 30 s, and pings every 15 s.
  int32_t KeepAliveIntervalMs = 15000;
  int32_t ServerTimeoutMs = 30000;
  int32_t HandshakeTimeoutMs = 15000;
  // The most text waiting for its record separator.
  int64_t MaxMessageBytes = 64ll * 1024 * 1024;
};

using TvrxWSSignalRCoreBeforeConnectEvent = std::function<void(TComponent* Sender, std::string& ConnectionId)>;
using TvrxWSSignalRCoreConnectEvent = std::function<void(TComponent* Sender, const TSignalRCore_Connect& Connect)>;
using TvrxWSSignalRCoreInvocationEvent =
    std::function<void(TComponent* Sender, const TSignalRCore_Invocation& Invocation)>;
using TvrxWSSignalRCoreStreamItemEvent =
    std::function<void(TComponent* Sender, const TSignalRCore_StreamItem& StreamItem, bool& Cancel)>;
using TvrxWSSignalRCoreCompletionEvent =
    std::function<void(TComponent* Sender, const TSignalRCore_Completion& Completion)>;
using TvrxWSSignalRCoreCancelInvocationEvent =
    std::function<void(TComponent* Sender, const TSignalRCore_CancelInvocation& CancelInvocation)>;
using TvrxWSSignalRCoreKeepAliveEvent = std::function<void(TComponent* Sender)>;
using TvrxWSSignalRCoreErrorEvent = std::function<void(TComponent* Sender, const TSignalRCore_Error& Error)>;
using TvrxWSSignalRCoreCloseEvent = std::function<void(TComponent* Sender, const TSignalRCore_Close& Close)>;
using TvrxWSSignalRCoreDisconnectEvent =
    std::function<void(TComponent* Sender, int32_t CloseCode, const std::string& CloseReason)>;

class TvrxWS_API_SignalRCore : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_SignalRCore(TComponent* aOwner);
  ~TvrxWS_API_SignalRCore() override;
  const char* ClassName() const override { return "TvrxWS_API_SignalRCore"; }

  TvrxWSSignalRCore_Options& SignalRCore() { return FSignalRCore; }
  void SetSignalRCore(const TvrxWSSignalRCore_Options& aValue) { FSignalRCore.Assign(aValue); }

  // Connects again with this connection id and without negotiating.
  void ReConnect(const std::string& aConnectionId);
  // The hub's connection id of the current (or next) connection.
  std::string ConnectionId() const;
  bool HandshakePending() const { return FHandshakePending.load(); }

  // ---- Writing (any thread; nothing is sent without an attached, connected client) ----
  // aText followed by 0x1E, as one text message.
  void WriteData(const std::string& aText);
  void Invoke(const std::string& aTarget, const std::vector<Variant>& aArguments, const std::string& aInvocationId);
  bool InvokeAndWait(const std::string& aTarget, const std::vector<Variant>& aArguments,
                     const std::string& aInvocationId, TSignalRCore_Completion& aCompletion, uint32_t aTimeOutMs);
  void InvokeStream(const std::string& aTarget, const std::vector<Variant>& aArguments,
                    const std::string& aInvocationId);
  bool InvokeStreamAndWait(const std::string& aTarget, const std::vector<Variant>& aArguments,
                           const std::string& aInvocationId, TSignalRCore_Completion& aCompletion,
                           uint32_t aTimeOutMs);
  void CancelInvocation(const std::string& aInvocationId);
  // aText is plain text of the kind aType (vrxSignalRCoreValueJSON); a text that is not
  // of its kind raises EConvertError and nothing is sent.
  void StreamItem(const std::string& aInvocationId, const std::string& aItem, TvrxJSONtype aType = vrxJSONUndefined);
  void CompletionResult(const std::string& aInvocationId, const std::string& aResult,
                        TvrxJSONtype aType = vrxJSONUndefined);
  void CompletionError(const std::string& aInvocationId, const std::string& aError);
  void Ping();
  // Writes the close message; the hub closes the connection, and the watchdog does
  // not bring it back.
  void Close(const std::string& aError);

  // ---- Writers and readers ----
  // An empty id, or arguments that are not a JSON array, raise EArgumentException
  // before anything is written.
  virtual void DoWritePing();
  virtual void DoWriteClose(const std::string& aError);
  virtual void DoWriteHandshake();
  virtual void DoWriteInvocation(const std::string& aTarget, const std::string& aArguments,
                                 const std::string& aInvocationId);
  virtual bool DoInvokeAndWait(const std::string& aTarget, const std::string& aArguments,
                               const std::string& aInvocationId, TSignalRCore_Completion& aCompletion,
                               uint32_t aTimeOutMs);
  virtual void DoWriteStreamInvocation(const std::string& aTarget, const std::string& aArguments,
                                       const std::string& aInvocationId);
  virtual bool DoInvokeStreamAndWait(const std::string& aTarget, const std::string& aArguments,
                                     const std::string& aInvocationId, TSignalRCore_Completion& aCompletion,
                                     uint32_t aTimeOutMs);
  virtual void DoWriteCancelInvocation(const std::string& aInvocationId);
  virtual void DoReadHandshake();
  virtual void DoReadClose();
  virtual void DoReadInvocation();
  virtual void DoReadStreamInvocation();
  virtual void DoReadStreamItem();
  virtual void DoReadCompletion();
  virtual void DoReadCancelInvocation();

  // ---- Events ----
  virtual void DoEventSignalRCoreBeforeConnect(std::string& aConnectionId);
  virtual void DoEventSignalRCoreConnect(const TSignalRCore_Connect& aConnect);
  virtual void DoEventSignalRCoreInvocation(const TSignalRCore_Invocation& aInvocation);
  virtual void DoEventSignalRCoreStreamInvocation(const TSignalRCore_Invocation& aInvocation);
  // Writes a cancel invocation for the item's id when the handler sets Cancel.
  virtual void DoEventSignalRCoreStreamItem(const TSignalRCore_StreamItem& aStreamItem);
  virtual void DoEventSignalRCoreCompletion(const TSignalRCore_Completion& aCompletion);
  virtual void DoEventSignalRCoreKeepAlive();
  virtual void DoEventSignalRCoreCancelInvocation(const TSignalRCore_CancelInvocation& aCancelInvocation);
  virtual void DoEventSignalRCoreError(const TSignalRCore_Error& aError);
  virtual void DoEventSignalRCoreDisconnect(int32_t aCloseCode, const std::string& aCloseReason);
  virtual void DoEventSignalRCoreClose(const TSignalRCore_Close& aClose);

  // ---- Client hooks ----
  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyMessage(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyError(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyException(const TvrxWSConnectionPtr& Connection) override;
  void DoBeforeConnect() override;
  // Ends the token request or negotiation under way (the client is deactivated).
  void DoCancelBeforeConnect() override;
  bool DoKeepAlive() override;

  // One supervision step at aNowMs (monotonic): the handshake and server time-outs and
  // the keep-alive ping. The timer calls it; tests call it with their own clock.
  void DoSuperviseHub(int64_t aNowMs);

  TvrxWSSignalRCoreBeforeConnectEvent OnSignalRCoreBeforeConnect;
  TvrxWSSignalRCoreCancelInvocationEvent OnSignalRCoreCancelInvocation;
  TvrxWSSignalRCoreCloseEvent OnSignalRCoreClose;
  TvrxWSSignalRCoreCompletionEvent OnSignalRCoreCompletion;
  TvrxWSSignalRCoreConnectEvent OnSignalRCoreConnect;
  TvrxWSSignalRCoreDisconnectEvent OnSignalRCoreDisconnect;
  TvrxWSSignalRCoreErrorEvent OnSignalRCoreError;
  TvrxWSSignalRCoreInvocationEvent OnSignalRCoreInvocation;
  TvrxWSSignalRCoreKeepAliveEvent OnSignalRCoreKeepAlive;
  TvrxWSSignalRCoreInvocationEvent OnSignalRCoreStreamInvocation;
  TvrxWSSignalRCoreStreamItemEvent OnSignalRCoreStreamItem;

protected:
  void BeforeDestroy() override;

  virtual void DoAuthentication();
  virtual void DoRequestToken();
  virtual void DoSetToken();
  virtual void DoNegotiate();
  virtual void DoBuildURL();
  // POSTs aForm ("name=value" fields) or an empty body to aPath (an absolute URL, or a
  // path on the client's host and port) and returns the answer's body. Failures raise.
  virtual std::string DoHTTPRequest(const std::string& aPath, const std::vector<std::string>* aForm);
  // The proxy of the attached client for the HTTP requests (the WebSocket client's
  // Proxy option); nullptr: none, or a client of another kind.
  virtual const TvrxSocketProxy_Options* GetClientProxy();
  // The monotonic clock of the time-outs (milliseconds).
  virtual int64_t NowMs();
  virtual void DoStartSupervision();
  virtual void DoStopSupervision();
  // Reports aText (plain text) as an error event.
  void ReportError(const std::string& aText, const std::string& aRawMessage = std::string());
  // Drops the current connection from another thread; the client reports the end.
  void EndConnection();
  // The bearer token of the current connection attempt.
  std::string CurrentToken() const;

private:
  struct TWaiter {
    bool Done = false;
    TSignalRCore_Completion Completion;
  };

  // One HTTP request of the hook, run under FRequests (the handshake time-out).
  std::string PostRequest(TvrxIdHTTP& aHTTP, const std::string& aURL, const std::vector<std::string>* aForm);

  std::string GetHub() const;
  std::string HubHTTPURL() const;
  void SetToken(const std::string& aToken);
  void HandleRecord(const TvrxWSConnectionPtr& Connection, const std::string& aRecord);
  bool WaitForCompletion(const std::string& aInvocationId, const std::function<void()>& aWrite,
                         TSignalRCore_Completion& aCompletion, uint32_t aTimeOutMs);
  int32_t SuperviseTickMs() const;

  TvrxWSSignalRCore_Options FSignalRCore;
  // The message document and the record reader belong to the read thread.
  TvrxJSON FMessage;
  TvrxSignalRCoreRecordReader FReader;

  mutable std::mutex FStateLock;  // the fields below up to FConnection
  bool FNegotiate = true;
  std::string FConnectionId;
  std::string FToken;
  std::string FHubURL;  // the hub a negotiation redirect named; empty: the client's host
  bool FUserClosed = false;
  bool FNoReconnect = false;
  std::weak_ptr<TvrxWSConnection> FConnection;

  std::atomic<bool> FHandshakePending{false};
  std::atomic<int64_t> FConnectedAtMs{0}, FLastSentMs{0}, FLastReceivedMs{0};

  std::mutex FWaitLock;
  std::condition_variable FWaitWake;
  std::map<std::string, std::shared_ptr<TWaiter>> FWaiters;

  TvrxAPITimer FTimer;

  // The HTTP requests of the hook, for DoCancelBeforeConnect.
  TvrxAPIRequests FRequests;
};

}  // namespace vrx
