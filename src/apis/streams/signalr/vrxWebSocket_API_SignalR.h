// TvrxWS_API_SignalR: a hub connection of the classic (pre-Core) SignalR protocol
// over the WebSocket client it is attached to (Client). Protocol texts: see
// vrxWebSocket_API_SignalR_Protocol.h.
//
// Each activation of the client first runs DoBeforeConnect in the activating thread.
// The hub path is the client's path ending in "/" (kept across activations: the path
// of the URL the API itself wrote is not taken for a new one). Then either
// - the negotiation: GET <path>signalr/negotiate?clientProtocol=<ProtocolVersion>,
//   whose answer fills the negotiation record; a hub that does not allow WebSockets
//   ends the activation; the client's URL becomes <path>signalr/connect?...; or
// - when the client's watchdog brings back a connection that dropped less than the
//   hub's DisconnectTimeout ago: the client's URL becomes <path>signalr/reconnect?...
//   with the same token, the last message id and the groups token, so the hub keeps
//   the connection's groups and sends what was missed. One such try per drop; the
//   next activation negotiates afresh.
// HTTP requests use the client's TLS options and proxy, a 10 s read time-out and the
// UserAgent option, and each ends within the client's handshake time-out (a
// deactivation or destruction ends it at once); cookies an answer sets go along on every later request of the
// connection, the WebSocket upgrade included. Failures raise out of the hook and the
// client does not connect.
//
// Once the WebSocket of a fresh connection is open, protocol 1.4 and later confirm it
// with GET <path>signalr/start; an answer other than "started" raises in the read
// thread. Frames are then raised as typed events (OnSignalRKeepAlive, OnSignalRResult,
// OnSignalRConnect, OnSignalRMessage) or reach OnMessage; the message id and groups
// token they carry are kept for a reconnect.
//
// Keep-alive: a hub that negotiated a KeepAliveTimeout sends a frame at least that
// often. While connected a timer ("SignalRHub") watches; a connection silent for
// longer gets an error event and is ended, and the client's watchdog, when armed,
// reconnects it.
//
// Threading: DoBeforeConnect runs in the activating thread; the notifications and
// every hub event in the client's read thread, whatever NotifyEvents says; the
// keep-alive watch in its timer's thread; WriteData and Invoke from any thread (the
// client serialises writes). The connection's state (negotiation record, token,
// message id, groups token, cookies, invocation counter) is guarded by one lock;
// events are raised with no lock of the API held.
#pragma once

#include "apis/streams/common/vrxWebSocket_API_Requests.h"
#include "apis/streams/common/vrxWebSocket_API_Timer.h"
#include "apis/streams/signalr/vrxWebSocket_API_SignalR_Protocol.h"
#include "core/component/vrxWebSocket_API.h"
#include "core/socket/vrxSocket_Options.h"
#include "platform/rtl/Persistent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

class TvrxTimer;

// Texts of this API.
inline constexpr const char* S_ERROR_SIGNALR_WEBSOCKETS_NOT_SUPPORTED = "Websockets protocol is not supported.";
inline constexpr const char* S_ERROR_SIGNALR_HUB_SILENT =
    "The hub sent nothing within its keep-alive time-out.";
inline constexpr const char* S_ERROR_SIGNALR_INVOCATION_ARGUMENTS = "Hub invocation arguments must be a JSON array.";

class TvrxWSSignalR_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSignalR_Options)
  void Assign(const TPersistent& aSource) override;
  void SetHubs(const TvrxStringList& aValue) { Hubs = aValue; }

  // Hub names sent as connection data.
  TvrxStringList Hubs;
  // The version offered in the negotiation.
  TwsSignalRProtocolVersions ProtocolVersion = srpt1_2;
  // The user agent of the HTTP requests; empty: the HTTP client's own.
  std::string UserAgent;
};

// What the last negotiation answered, as text.
class TvrxWSSignalR_Negotiation : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSignalR_Negotiation)
  // Copies every field, the token through the same replacement as SetConnectionToken.
  void Assign(const TPersistent& aSource) override;
  // Stores the token with "/" as "%2F" and "+" as "%2B".
  void SetConnectionToken(std::string_view aToken) { ConnectionToken = vrxSignalRTokenText(aToken); }

  std::string ConnectionId;
  std::string ConnectionTimeout;
  std::string ConnectionToken;
  std::string DisconnectTimeout;
  std::string KeepAliveTimeout;
  std::string LongPollDelay;
  std::string ProtocolVersion;  // the version the hub chose
  std::string TransportConnectTimeout;
  bool TryWebSockets = false;
  std::string Url;
};

// Values as the frame holds them (Protocol.h: strings escaped, arrays and objects as
// JSON text, absent members empty).
using TvrxWSSignalRConnectEvent =
    std::function<void(TComponent* Sender, const std::string& MessageId, const std::string& aData)>;
using TvrxWSSignalRMessageEvent =
    std::function<void(TComponent* Sender, const std::string& MessageId, const std::string& aData)>;
using TvrxWSSignalRKeepAliveEvent = std::function<void(TComponent* Sender)>;
using TvrxWSSignalRResultEvent = std::function<void(TComponent* Sender, const std::string& InvocationId,
                                                    const std::string& Result, const std::string& Error)>;
using TvrxWSSignalRErrorEvent = std::function<void(TComponent* Sender, const std::string& Error)>;
using TvrxWSSignalRDisconnectEvent = std::function<void(TComponent* Sender, int32_t aCloseCode)>;

class TvrxWS_API_SignalR : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_SignalR(TComponent* aOwner);
  ~TvrxWS_API_SignalR() override;
  const char* ClassName() const override { return "TvrxWS_API_SignalR"; }

  TvrxWSSignalR_Options& SignalR() { return FSignalR; }
  void SetSignalR(const TvrxWSSignalR_Options& aValue) { FSignalR.Assign(aValue); }
  // A copy of the record of the last negotiation.
  TvrxWSSignalR_Negotiation Negotiation() const;
  // The message id and groups token of the last frames that carried them.
  std::string MessageId() const;
  std::string GroupsToken() const;

  // ---- Writing (any thread; nothing without an attached client) ----
  // The text unchanged, as one text message.
  void WriteData(const std::string& aText);
  // Invokes aMethod of aHub with aArguments (a JSON array text; empty: none) under
  // the next invocation id of this API (0, 1, ...), which it returns; the hub's
  // answer comes as OnSignalRResult with that id. Arguments that are no JSON array
  // raise EArgumentException and nothing is written.
  std::string Invoke(const std::string& aHub, const std::string& aMethod, const std::string& aArguments);

  // ---- Events (each raises its event when assigned) ----
  virtual void DoEventSignalRConnect(const std::string& aMessageId, const std::string& aData);
  virtual void DoEventSignalRMessage(const std::string& aMessageId, const std::string& aData);
  virtual void DoEventSignalRKeepAlive();
  virtual void DoEventSignalRResult(const std::string& aInvocationId, const std::string& aResult,
                                    const std::string& aError);
  virtual void DoEventSignalRError(const std::string& aError);
  virtual void DoEventSignalRDisconnect(int32_t aCloseCode);

  // ---- Client hooks ----
  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyMessage(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyError(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyException(const TvrxWSConnectionPtr& Connection) override;
  void DoBeforeConnect() override;
  // Ends the negotiation or start request under way (and refuses the next ones of
  // this activation).
  void DoCancelBeforeConnect() override;
  void DoHandshakeRequest(TvrxStringList& aLines) override;

  // One keep-alive check at aNowMs (monotonic). The timer calls it; tests call it
  // with their own clock.
  void DoSuperviseHub(int64_t aNowMs);

  TvrxWSSignalRConnectEvent OnSignalRConnect;
  TvrxWSSignalRMessageEvent OnSignalRMessage;
  TvrxWSSignalRKeepAliveEvent OnSignalRKeepAlive;
  TvrxWSSignalRResultEvent OnSignalRResult;
  TvrxWSSignalRErrorEvent OnSignalRError;
  TvrxWSSignalRDisconnectEvent OnSignalRDisconnect;

protected:
  void BeforeDestroy() override;

  // GET <hub path>signalr/<aVerb>?<aQuery> on the client's host; returns the body.
  // Cookies the answer sets are kept. The whole request has the client's handshake
  // time-out, and a deactivation or destruction ends it at once. Failures raise.
  virtual std::string DoHTTPRequest(const std::string& aVerb, const std::string& aQuery);
  virtual void DoNegotiate();
  virtual void DoStart();
  // The monotonic clock of the keep-alive watch and the reconnect window (ms).
  virtual int64_t NowMs();
  virtual void DoStartSupervision();
  virtual void DoStopSupervision();
  // The local time stamp of the start request.
  virtual std::string StartStamp();
  // Ends the current connection from another thread; the client reports the end.
  void EndConnection();
  // The hub path of the current activation.
  std::string HubPath() const;
  // The connection the API is connected through; none between connections.
  TvrxWSConnectionPtr CurrentConnection() const;

private:
  std::string HubURL(bool aWebSocket, const std::string& aVerb, const std::string& aQuery) const;
  TvrxSignalRSession Session() const;
  void KeepFrameState(const TvrxSignalRFrame& aFrame);

  TvrxWSSignalR_Options FSignalR;
  // The frame document belongs to the read thread.
  TvrxJSON FMessage;

  mutable std::mutex FStateLock;  // the fields below up to FConnection
  TvrxWSSignalR_Negotiation FNegotiation;
  std::string FToken;        // as the hub sent it
  std::string FMessageId;    // decoded
  std::string FGroupsToken;  // decoded
  TvrxSignalRCookies FCookies;
  uint64_t FInvocationId = 0;
  std::string FHubPath = "/";
  std::string FUserQuery;  // the query of the client's URL, carried by every request
  // The client's path as it reads after the URL this API wrote: seen again at the
  // next activation, it is ours and the hub path stays.
  std::string FWrittenParameters;
  bool FReconnecting = false;     // the current connection is a reconnect
  bool FReconnectAllowed = false; // the last connection dropped while the watchdog was armed
  int64_t FDroppedAtMs = 0;
  int64_t FKeepAliveTimeoutMs = 0;
  int64_t FDisconnectTimeoutMs = 0;
  std::weak_ptr<TvrxWSConnection> FConnection;

  std::atomic<int64_t> FLastReceivedMs{0};

  TvrxAPITimer FTimer;

  TvrxAPIRequests FRequests;
};

}  // namespace vrx
