#include "apis/streams/signalr/vrxWebSocket_API_SignalR.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "connections/client/vrxWebSocket_Client.h"
#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "http/vrxHTTP_Client.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

#include <algorithm>

namespace vrx {

// ---- Options and record ----

void TvrxWSSignalR_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSSignalR_Options*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

void TvrxWSSignalR_Negotiation::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSSignalR_Negotiation*>(&aSource)) {
    *this = *s;
    SetConnectionToken(s->ConnectionToken);
  } else {
    TPersistent::Assign(aSource);
  }
}

// ---- Life ----

TvrxWS_API_SignalR::TvrxWS_API_SignalR(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {}

TvrxWS_API_SignalR::~TvrxWS_API_SignalR() = default;

void TvrxWS_API_SignalR::BeforeDestroy() {
  // A start request in the read thread would hold the wait for that thread's delivery.
  FRequests.Cancel();
  // No connection delivers into this object while it takes itself apart.
  LeaveComponents();
  DoStopSupervision();
  TvrxWSAPI_client::BeforeDestroy();
}

int64_t TvrxWS_API_SignalR::NowMs() { return vrxMonotonicMs(); }

std::string TvrxWS_API_SignalR::StartStamp() { return vrxPingTimeStamp(); }

TvrxWSSignalR_Negotiation TvrxWS_API_SignalR::Negotiation() const {
  std::lock_guard lock(FStateLock);
  return FNegotiation;
}

std::string TvrxWS_API_SignalR::MessageId() const {
  std::lock_guard lock(FStateLock);
  return FMessageId;
}

std::string TvrxWS_API_SignalR::GroupsToken() const {
  std::lock_guard lock(FStateLock);
  return FGroupsToken;
}

std::string TvrxWS_API_SignalR::HubPath() const {
  std::lock_guard lock(FStateLock);
  return FHubPath;
}

TvrxWSConnectionPtr TvrxWS_API_SignalR::CurrentConnection() const {
  std::lock_guard lock(FStateLock);
  return FConnection.lock();
}

TvrxSignalRSession TvrxWS_API_SignalR::Session() const {
  TvrxSignalRSession session;
  session.ConnectionData = vrxSignalRConnectionData(FSignalR.Hubs);
  std::lock_guard lock(FStateLock);
  session.ProtocolVersion = FNegotiation.ProtocolVersion;
  session.ConnectionToken = FToken;
  session.MessageId = FMessageId;
  session.GroupsToken = FGroupsToken;
  session.Query = FUserQuery;
  return session;
}

std::string TvrxWS_API_SignalR::HubURL(bool aWebSocket, const std::string& aVerb, const std::string& aQuery) const {
  TvrxWSComponent_WSClient* client = Client();
  const bool tls = client && client->TLS;
  const char* scheme = aWebSocket ? (tls ? "wss" : "ws") : (tls ? "https" : "http");
  return vrxSignalRURL(scheme, client ? client->Host : std::string(), client ? client->Port : 0, HubPath(), aVerb,
                       aQuery);
}

// ---- Before connect: path, negotiation or reconnect, URL ----

void TvrxWS_API_SignalR::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  FRequests.Reset(vrxAPIActivationCount(*this));
  auto* client = dynamic_cast<TvrxWSClient*>(Client());
  const std::string parameters = client ? client->Options().GetParameters() : std::string();
  const int64_t now = NowMs();
  bool reconnect;
  {
    std::lock_guard lock(FStateLock);
    // After a drop the client still holds the URL this API wrote; its path is ours,
    // not a new hub path.
    std::string path = "/", query;
    if (client && parameters == FWrittenParameters) {
      path = FHubPath;
      query = FUserQuery;
    } else if (client) {
      path = vrxSignalRHubPath(parameters);
      query = vrxSignalRUserQuery(parameters);
    }
    reconnect = FReconnectAllowed && !FToken.empty() && path == FHubPath && query == FUserQuery &&
                now - FDroppedAtMs < FDisconnectTimeoutMs;
    FReconnectAllowed = false;
    FReconnecting = reconnect;
    FHubPath = path;
    FUserQuery = query;
  }
  if (!reconnect) DoNegotiate();
  if (!Client()) return;
  const TvrxSignalRSession session = Session();
  Client()->SetURL(reconnect ? HubURL(true, "reconnect", vrxSignalRReconnectQuery(session))
                             : HubURL(true, "connect", vrxSignalRConnectQuery(session)));
  if (client) {
    std::lock_guard lock(FStateLock);
    FWrittenParameters = client->Options().GetParameters();
  }
}

void TvrxWS_API_SignalR::DoNegotiate() {
  {
    // A new connection: the cookies, message id and groups of the last one are not its.
    std::lock_guard lock(FStateLock);
    FCookies.clear();
    FMessageId.clear();
    FGroupsToken.clear();
  }
  const std::string answer = DoHTTPRequest(
      "negotiate", vrxSignalRNegotiateQuery(vrxSignalRProtocolText(FSignalR.ProtocolVersion), Session().Query));
  const TvrxSignalRNegotiationAnswer n = vrxSignalRReadNegotiation(answer);
  bool tryWebSockets;
  {
    std::lock_guard lock(FStateLock);
    FNegotiation.ConnectionId = n.ConnectionId;
    FNegotiation.ConnectionTimeout = n.ConnectionTimeout;
    FNegotiation.SetConnectionToken(n.ConnectionToken);
    FNegotiation.DisconnectTimeout = n.DisconnectTimeout;
    FNegotiation.KeepAliveTimeout = n.KeepAliveTimeout;
    FNegotiation.LongPollDelay = n.LongPollDelay;
    FNegotiation.ProtocolVersion = n.ProtocolVersion;
    FNegotiation.TransportConnectTimeout = n.TransportConnectTimeout;
    FNegotiation.Url = n.Url;
    // An answer without the member leaves what an earlier one said.
    if (n.HasTryWebSockets) FNegotiation.TryWebSockets = n.TryWebSockets;
    tryWebSockets = FNegotiation.TryWebSockets;
    FToken = n.ConnectionToken;
    FKeepAliveTimeoutMs = vrxSignalRSecondsToMs(n.KeepAliveTimeout);
    FDisconnectTimeoutMs = vrxSignalRSecondsToMs(n.DisconnectTimeout);
  }
  if (!tryWebSockets) throw TvrxWSException(S_ERROR_SIGNALR_WEBSOCKETS_NOT_SUPPORTED);
}

std::string TvrxWS_API_SignalR::DoHTTPRequest(const std::string& aVerb, const std::string& aQuery) {
  TvrxIdHTTP http;
  vrxAPIPrepareHTTP(*this, http);
  http.HandleRedirects = true;
  if (!FSignalR.UserAgent.empty()) http.Request().UserAgent = FSignalR.UserAgent;
  std::string cookies;
  {
    std::lock_guard lock(FStateLock);
    cookies = vrxSignalRCookieHeader(FCookies);
  }
  if (!cookies.empty()) http.Request().CustomHeaders.Add("Cookie: " + cookies);
  const std::string url = HubURL(false, aVerb, aQuery);
  const char* step = aVerb == "start" ? "start request" : "negotiation";
  const std::string body = FRequests.Run(http, vrxAPIRequestDeadlineMs(*this), step, [&] { return http.Get(url); });
  const std::vector<std::string> setCookies = http.Response().RawHeaders.AllValues("Set-Cookie");
  if (!setCookies.empty()) {
    std::lock_guard lock(FStateLock);
    vrxSignalRTakeCookies(setCookies, FCookies);
  }
  return body;
}

void TvrxWS_API_SignalR::DoCancelBeforeConnect() { FRequests.Cancel(vrxAPIActivationCount(*this)); }

void TvrxWS_API_SignalR::DoHandshakeRequest(TvrxStringList& aLines) {
  std::string cookies;
  {
    std::lock_guard lock(FStateLock);
    cookies = vrxSignalRCookieHeader(FCookies);
  }
  if (!cookies.empty()) aLines.push_back("Cookie: " + cookies);
}

void TvrxWS_API_SignalR::DoStart() {
  const std::string answer = DoHTTPRequest("start", vrxSignalRStartQuery(Session(), StartStamp()));
  TvrxJSON doc;
  doc.Read(answer);
  IvrxObjectJSON response = doc.GetNode("Response");
  if (IsFaultyJSONRead(doc.LastRead()) || (response && response->GetValue().AsString() != "started")) throw TvrxWSException(S_ERROR_SIGNALR_WEBSOCKETS_NOT_SUPPORTED);
}

// ---- Connection events ----

void TvrxWS_API_SignalR::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  bool reconnecting;
  std::string version;
  {
    std::lock_guard lock(FStateLock);
    FConnection = Connection;
    reconnecting = FReconnecting;
    version = FNegotiation.ProtocolVersion;
  }
  FLastReceivedMs = NowMs();
  // A reconnect resumes a connection the hub has started already.
  if (!reconnecting && vrxSignalRHasStart(version)) DoStart();
  DoStartSupervision();
  TvrxWSAPI_client::DoNotifyConnect(Connection);
}

void TvrxWS_API_SignalR::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  DoStopSupervision();
  auto* client = dynamic_cast<TvrxWSClient*>(Client());
  const int64_t now = NowMs();
  std::string path;
  {
    std::lock_guard lock(FStateLock);
    const bool wasConnected = Connection && FConnection.lock() == Connection;
    // Only a drop the watchdog will answer is resumed; a connection the user ended
    // starts afresh next time.
    FReconnectAllowed = wasConnected && Client() && Client()->WatchDogArmed() && !FToken.empty();
    FDroppedAtMs = now;
    FReconnecting = false;
    FConnection.reset();
    // The URL as the user gave it: the hub path and the application's query.
    path = FUserQuery.empty() ? FHubPath : FHubPath + "?" + FUserQuery;
  }
  if (client) {
    client->Options().SetParameters(path);
    std::lock_guard lock(FStateLock);
    FWrittenParameters = client->Options().GetParameters();
  }
  TvrxWSAPI_client::DoNotifyDisconnect(Connection);
  DoEventSignalRDisconnect(Connection ? Connection->CloseCode() : 0);
}

void TvrxWS_API_SignalR::DoNotifyError(const TvrxWSConnectionPtr& Connection) {
  DoEventSignalRError(Connection ? Connection->MsgError() : std::string());
}

void TvrxWS_API_SignalR::DoNotifyException(const TvrxWSConnectionPtr& Connection) {
  DoEventSignalRError(Connection ? Connection->MsgException : std::string());
}

// ---- Receiving ----

void TvrxWS_API_SignalR::DoNotifyMessage(const TvrxWSConnectionPtr& Connection) {
  if (!Connection || Connection->MsgReceived.empty()) return;
  FLastReceivedMs = NowMs();
  const TvrxSignalRFrame frame = vrxSignalRReadFrame(FMessage, Connection->MsgReceived);
  KeepFrameState(frame);
  switch (frame.Kind) {
    case srfKeepAlive: return DoEventSignalRKeepAlive();
    case srfResult: return DoEventSignalRResult(frame.InvocationId, frame.Result, frame.Error);
    case srfInit: return DoEventSignalRConnect(frame.MessageId, frame.Data);
    case srfMessage: return DoEventSignalRMessage(frame.MessageId, frame.Data);
    case srfOther: return TvrxWSAPI_client::DoNotifyMessage(Connection);
  }
}

void TvrxWS_API_SignalR::KeepFrameState(const TvrxSignalRFrame& aFrame) {
  if (!aFrame.HasMessageId && !aFrame.HasGroupsToken) return;
  // The reconnect URL carries them as the hub meant them, not as JSON wrote them.
  std::string messageId = aFrame.HasMessageId ? vrxJSONUnescape(aFrame.MessageId) : std::string();
  std::string groupsToken = aFrame.HasGroupsToken ? vrxJSONUnescape(aFrame.GroupsToken) : std::string();
  std::lock_guard lock(FStateLock);
  if (aFrame.HasMessageId) FMessageId = std::move(messageId);
  if (aFrame.HasGroupsToken) FGroupsToken = std::move(groupsToken);
}

// ---- Writing ----

void TvrxWS_API_SignalR::WriteData(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

std::string TvrxWS_API_SignalR::Invoke(const std::string& aHub, const std::string& aMethod,
                                       const std::string& aArguments) {
  uint64_t id;
  {
    std::lock_guard lock(FStateLock);
    id = FInvocationId++;
  }
  std::string text;
  if (!vrxSignalRInvocationText(aHub, aMethod, aArguments, id, text))
    throw EArgumentException(S_ERROR_SIGNALR_INVOCATION_ARGUMENTS);
  WriteData(text);
  return std::to_string(id);
}

// ---- Keep-alive watch ----

void TvrxWS_API_SignalR::DoStartSupervision() {
  int64_t timeout;
  {
    std::lock_guard lock(FStateLock);
    timeout = FKeepAliveTimeoutMs;
  }
  if (timeout <= 0) return;
  FTimer.Start("SignalRHub", int32_t(std::clamp<int64_t>(timeout / 4, 10, 1000)),
               [this](TvrxTimer*) { DoSuperviseHub(NowMs()); });
}

void TvrxWS_API_SignalR::DoStopSupervision() { FTimer.Stop(); }

void TvrxWS_API_SignalR::DoSuperviseHub(int64_t aNowMs) {
  int64_t timeout;
  {
    std::lock_guard lock(FStateLock);
    if (FConnection.expired()) return;
    timeout = FKeepAliveTimeoutMs;
  }
  if (timeout <= 0 || aNowMs - FLastReceivedMs.load() < timeout) return;
  DoEventSignalRError(S_ERROR_SIGNALR_HUB_SILENT);
  EndConnection();
}

void TvrxWS_API_SignalR::EndConnection() {
  TvrxWSConnectionPtr connection;
  {
    std::lock_guard lock(FStateLock);
    connection = FConnection.lock();
  }
  if (!connection) return;
  // Not from this thread: ending the connection runs the disconnect, which stops the
  // timer this may be running on.
  EndAside([connection] { connection->Disconnect(); }, "SignalREnd");
}

// ---- Events ----

void TvrxWS_API_SignalR::DoEventSignalRConnect(const std::string& aMessageId, const std::string& aData) {
  if (OnSignalRConnect) OnSignalRConnect(this, aMessageId, aData);
}

void TvrxWS_API_SignalR::DoEventSignalRMessage(const std::string& aMessageId, const std::string& aData) {
  if (OnSignalRMessage) OnSignalRMessage(this, aMessageId, aData);
}

void TvrxWS_API_SignalR::DoEventSignalRKeepAlive() {
  if (OnSignalRKeepAlive) OnSignalRKeepAlive(this);
}

void TvrxWS_API_SignalR::DoEventSignalRResult(const std::string& aInvocationId, const std::string& aResult,
                                              const std::string& aError) {
  if (OnSignalRResult) OnSignalRResult(this, aInvocationId, aResult, aError);
}

void TvrxWS_API_SignalR::DoEventSignalRError(const std::string& aError) {
  if (OnSignalRError) OnSignalRError(this, aError);
}

void TvrxWS_API_SignalR::DoEventSignalRDisconnect(int32_t aCloseCode) {
  if (OnSignalRDisconnect) OnSignalRDisconnect(this, aCloseCode);
}

}  // namespace vrx
