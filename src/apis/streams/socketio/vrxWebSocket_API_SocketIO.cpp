#include "apis/streams/socketio/vrxWebSocket_API_SocketIO.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/base/vrxBase_Classes.h"
#include "http/vrxHTTP_Client.h"
#include "platform/rtl/Threads.h"

#include <algorithm>

namespace vrx {

TvrxStringList& TvrxWSSocketIOHTTPRequest::Headers() {
  if (!FHeaders) FHeaders = std::make_unique<TvrxStringList>();
  return *FHeaders;
}

TvrxWS_API_SocketIO::TvrxWS_API_SocketIO(TComponent* aOwner) : TvrxWSAPI_client(aOwner) { RawMessages = true; }

void TvrxWS_API_SocketIO::BeforeDestroy() {
  // No connection delivers into this object while it takes itself apart.
  LeaveComponents();
  DoStopSupervision();
  TvrxWSAPI_client::BeforeDestroy();
}

int64_t TvrxWS_API_SocketIO::NowMs() { return vrxMonotonicMs(); }

// ---- Session state ----

std::string TvrxWS_API_SocketIO::SessionId() const {
  std::lock_guard lock(FStateLock);
  return FSession.SessionId;
}

int64_t TvrxWS_API_SocketIO::PingIntervalMs() const {
  std::lock_guard lock(FStateLock);
  return FSession.PingIntervalMs;
}

int64_t TvrxWS_API_SocketIO::PingTimeoutMs() const {
  std::lock_guard lock(FStateLock);
  return FSession.PingTimeoutMs;
}

void TvrxWS_API_SocketIO::SetSessionId(std::string_view aValue) {
  if (vrxSocketIOHasControlChars(aValue)) return;
  std::lock_guard lock(FStateLock);
  FSession.SessionId.assign(aValue);
}

TvrxWSConnectionPtr TvrxWS_API_SocketIO::CurrentConnection() const {
  std::lock_guard lock(FStateLock);
  return FConnection.lock();
}

TvrxSocketIOEndpoint TvrxWS_API_SocketIO::ClientEndpoint() const {
  TvrxSocketIOEndpoint endpoint;
  if (TvrxWSComponent_WSClient* client = Client()) {
    endpoint.TLS = client->TLS;
    endpoint.Host = client->Host;
    endpoint.Port = client->Port;
  }
  return endpoint;
}

TDateTime TvrxWS_API_SocketIO::GetNow() { return vrxNow(); }

void TvrxWS_API_SocketIO::WriteText(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_SocketIO::DoEventAfterConnect() {
  if (OnAfterConnect) OnAfterConnect(this);
}

// ---- Before connect: handshake and URL ----

std::string TvrxWS_API_SocketIO::GetHandShakeURL() {
  return vrxSocketIOHandShakeURL(FSocketIO, ClientEndpoint(), vrxSocketIOTimeStamp(GetNow()));
}

void TvrxWS_API_SocketIO::WriteWebSocketURL() {
  if (TvrxWSComponent_WSClient* client = Client())
    client->SetURL(vrxSocketIOWebSocketURL(FSocketIO, ClientEndpoint(), SessionId()));
}

void TvrxWS_API_SocketIO::DoCancelBeforeConnect() { FRequests.Cancel(vrxAPIActivationCount(*this)); }

void TvrxWS_API_SocketIO::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  FRequests.Reset(vrxAPIActivationCount(*this));
  {
    std::lock_guard lock(FStateLock);
    FProbing = false;
    FJoinedByHandShake = false;
  }
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return;
  if (!FSocketIO.Polling) return WriteWebSocketURL();
  if (DoHandShake()) return WriteWebSocketURL();
  // The client goes on with the URL it has; the user learns why from OnException.
  client->DoException(CurrentConnection(), S_SOCKETIO_NO_SESSION,
                      std::make_exception_ptr(TvrxWSException(S_SOCKETIO_NO_SESSION)));
}

bool TvrxWS_API_SocketIO::DoHandShake() {
  TvrxIdHTTP http;
  try {
    vrxAPIPrepareHTTP(*this, http);
    http.Request().UserAgent = FSocketIO.UserAgent;
    if (OnHTTPRequest) {
      TvrxWSSocketIOHTTPRequest request;
      OnHTTPRequest(this, request);
      if (request.HasHeaders())
        for (const std::string& line : request.Headers()) http.Request().CustomHeaders.Add(line);
    }
    const std::string url = GetHandShakeURL();
    return DoReadHandShake(
        FRequests.Run(http, vrxAPIRequestDeadlineMs(*this), "handshake", [&] { return http.Get(url); }));
  } catch (const EvrxAPIRequestCancelled&) {
    // The user ended the activation: nothing to report, and no connect follows.
    throw;
  } catch (...) {
    if (TvrxWSComponent_WSClient* client = Client())
      client->DoException(CurrentConnection(), vrxExceptionText(std::current_exception()), std::current_exception());
  }
  return false;
}

bool TvrxWS_API_SocketIO::DoReadHandShake(const std::string& aReply) {
  if (FSocketIO.API == ioAPI0) {
    TvrxSocketIOSession session;
    if (!vrxSocketIOReadHandShake0(aReply, session) || vrxSocketIOHasControlChars(session.SessionId)) return false;
    {
      std::lock_guard lock(FStateLock);
      FSession = session;
    }
    ApplyHeartBeat(session);
    return true;
  }
  std::vector<std::string_view> packets;
  std::string error;
  if (!vrxSocketIOSplitPayload(vrxSocketIORevision(FSocketIO.API), aReply, packets, error)) {
    if (TvrxWSComponent_WSClient* client = Client()) client->DoError(CurrentConnection(), S_SOCKETIO_BAD_PAYLOAD + error);
    return false;
  }
  if (packets.empty() || vrxSocketIOClassify(FSocketIO.API, packets.front()).Kind != siopOpen) return false;
  if (!DoReadOpen(packets.front(), false)) return false;
  // A Socket.IO 2 server joins the main namespace at once and answers that in the same
  // body; the WebSocket will not bring the answer again.
  for (size_t i = 1; i < packets.size(); ++i) {
    const TvrxSocketIOPacket packet = vrxSocketIOClassify(FSocketIO.API, packets[i]);
    if (packet.Kind == siopConnect && vrxSocketIOSameNamespace(packet.Namespace, FSocketIO.Namespace())) {
      std::lock_guard lock(FStateLock);
      FJoinedByHandShake = true;
    }
  }
  return true;
}

bool TvrxWS_API_SocketIO::DoReadOpen(std::string_view aPacket, bool aOnWebSocket) {
  if (FSocketIO.Polling && !vrxContainsText(aPacket, "websocket")) return false;
  TvrxSocketIOSession session;
  {
    std::lock_guard lock(FStateLock);
    session = FSession;
  }
  TvrxJSON local;
  // The read thread has its own document; the handshake runs in another thread.
  vrxSocketIOReadOpen(aPacket, aOnWebSocket ? FMessage : local, session);
  if (vrxSocketIOHasControlChars(session.SessionId)) session.SessionId.clear();
  {
    std::lock_guard lock(FStateLock);
    FSession = session;
  }
  ApplyHeartBeat(session);
  // A WebSocket opened directly is ready with its open packet, which also brings the
  // ping timing to watch.
  if (aOnWebSocket) {
    {
      std::lock_guard lock(FStateLock);
      FAwaitingOpen = false;
    }
    FLastPingMs = NowMs();
    DoStartSupervision();
    DoJoinNamespace();
  }
  return true;
}

void TvrxWS_API_SocketIO::ApplyHeartBeat(const TvrxSocketIOSession& aSession) {
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return;
  switch (vrxSocketIORevision(FSocketIO.API)) {
    case 4:
      // The server pings; the client only answers.
      vrxAPIStopHeartBeat(*this);
      return;
    case 3:
      if (aSession.PingIntervalMs > 1000 && !client->HeartBeat().Enabled)
        vrxAPIPushHeartBeat(*this, int32_t(std::min<int64_t>(aSession.PingIntervalMs / 1000, INT32_MAX)),
                            aSession.PingTimeoutMs > 1000
                                ? int32_t(std::min<int64_t>(aSession.PingTimeoutMs / 1000, INT32_MAX))
                                : client->HeartBeat().Timeout.Get());
      return;
    default:
      // "Heartbeats must be sent within the interval negotiated with the server. It's
      // up to the client to decide the padding": a heartbeat sent at the deadline itself
      // races it. The close timeout is no answer time (servers do not answer
      // heartbeats), so the client's heart-beat time-out stays as it is.
      if (aSession.PingIntervalMs > 1000 && !client->HeartBeat().Enabled) {
        // Clamped before the multiplication, which would overflow for a huge interval.
        const int64_t intervalMs = std::min<int64_t>(aSession.PingIntervalMs, INT64_MAX / 3);
        vrxAPIPushHeartBeat(*this, int32_t(std::clamp<int64_t>(intervalMs * 3 / 4000, 1, INT32_MAX)),
                            client->HeartBeat().Timeout);
      }
      return;
  }
}

// ---- Connection ----

void TvrxWS_API_SocketIO::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  TvrxWSAPI_client::DoNotifyConnect(Connection);
  // Only a WebSocket that takes over a polling session probes: on a WebSocket opened
  // directly a revision-4 server takes a client ping for a protocol violation.
  const bool probe = FSocketIO.Polling && FSocketIO.API != ioAPI0;
  {
    std::lock_guard lock(FStateLock);
    FConnection = Connection;
    FProbing = probe;
    // Opened directly, the WebSocket brings the session: the server's open packet.
    FAwaitingOpen = !FSocketIO.Polling;
  }
  if (probe) WriteText("2probe");
  FLastPingMs = NowMs();
  DoStartSupervision();
}

void TvrxWS_API_SocketIO::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  DoStopSupervision();
  TvrxWSAPI_client::DoNotifyDisconnect(Connection);
  std::lock_guard lock(FStateLock);
  FConnection.reset();
  FProbing = false;
  FAwaitingOpen = false;
}

void TvrxWS_API_SocketIO::DoJoinNamespace() {
  const std::string& space = FSocketIO.Namespace();
  if (!space.empty())
    WriteText("40" + space);
  else if (vrxSocketIORevision(FSocketIO.API) == 4)
    WriteText("40");
}

bool TvrxWS_API_SocketIO::IsInternalMessage(const std::string& Text) {
  const TvrxSocketIOPacket packet = vrxSocketIOClassify(FSocketIO.API, Text);
  switch (packet.Kind) {
    case siopOpen:
      DoReadOpen(Text, true);
      return true;
    case siopPing:
      FLastPingMs = NowMs();
      WriteText("3");
      return false;
    case siopPong: {
      bool probed, joined = false;
      TvrxWSConnectionPtr connection;
      {
        std::lock_guard lock(FStateLock);
        connection = FConnection.lock();
        probed = std::exchange(FProbing, false);
        if (probed) joined = std::exchange(FJoinedByHandShake, false);
      }
      if (connection) connection->SetLastPong(vrxMonotonicMs());
      WriteText("5");
      if (probed) {
        DoJoinNamespace();
        if (joined) DoEventAfterConnect();
      }
      return true;
    }
    case siopConnect:
      if (vrxSocketIOSameNamespace(packet.Namespace, FSocketIO.Namespace())) DoEventAfterConnect();
      return !FSocketIO.Polling;
    case siopConnectMain0:
      DoEventAfterConnect();
      return true;
    case siopOther: break;
  }
  return false;
}

// ---- The server's pings ----

// engine.io-client: "resetPingTimeout" on the open packet and on every ping, with
// pingInterval + pingTimeout; when it passes, the socket closes with "ping timeout".
// Before the open packet, socket.io-client's connect timeout: when it passes, the
// connection fails with "timeout" (its connect_error) and the socket closes.
int64_t TvrxWS_API_SocketIO::SupervisionLimitLockedMs() const {
  if (FAwaitingOpen) return FSocketIO.ConnectTimeoutMs > 0 ? FSocketIO.ConnectTimeoutMs : 0;
  if (FSession.PingIntervalMs <= 0 || FSession.PingTimeoutMs <= 0) return 0;
  return FSession.PingIntervalMs + FSession.PingTimeoutMs;
}

void TvrxWS_API_SocketIO::DoStartSupervision() {
  if (vrxSocketIORevision(FSocketIO.API) != 4) return;
  int64_t limit;
  {
    std::lock_guard lock(FStateLock);
    limit = SupervisionLimitLockedMs();
  }
  if (limit <= 0) return;
  // The open packet's timing replaces the connect watch's.
  FTimer.Restart("SocketIOPing", int32_t(std::clamp<int64_t>(limit / 8, 10, 1000)),
                 [this](TvrxTimer*) { DoSuperviseServer(NowMs()); });
}

void TvrxWS_API_SocketIO::DoStopSupervision() { FTimer.Stop(); }

void TvrxWS_API_SocketIO::DoSuperviseServer(int64_t aNowMs) {
  if (vrxSocketIORevision(FSocketIO.API) != 4) return;
  TvrxWSConnectionPtr connection;
  int64_t limit;
  bool opening;
  {
    std::lock_guard lock(FStateLock);
    connection = FConnection.lock();
    opening = FAwaitingOpen;
    limit = SupervisionLimitLockedMs();
  }
  // The connect, then each ping, restarts the count.
  if (limit <= 0 || !connection || connection->Disconnected() || aNowMs - FLastPingMs.load() < limit) return;
  {
    // Reported once per connection.
    std::lock_guard lock(FStateLock);
    if (FConnection.lock() != connection || FAwaitingOpen != opening) return;
    FConnection.reset();
    FAwaitingOpen = false;
  }
  connection->SetMsgError(opening ? S_SOCKETIO_CONNECT_TIMEOUT : S_SOCKETIO_PING_TIMEOUT);
  if (TvrxWSComponent_WSClient* client = Client()) client->DoNotifyError(connection);
  // Not from this thread: ending the connection runs the disconnect, which stops the
  // timer this may be running on.
  EndAside([connection] { connection->Disconnect(); }, "SocketIOEnd");
}

// ---- Keep-alive ----

void TvrxWS_API_SocketIO::Ping() {
  switch (vrxSocketIORevision(FSocketIO.API)) {
    case 0: return WriteText("2::");
    case 3: return WriteText("2");
    default: return;
  }
}

bool TvrxWS_API_SocketIO::DoKeepAlive() {
  Ping();
  return true;
}

}  // namespace vrx
