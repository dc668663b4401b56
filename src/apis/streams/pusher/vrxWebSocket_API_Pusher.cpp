/*
 * Connects a Pusher client over a WebSocket and uses the service's REST API alongside it. The URL
 * is built from the cluster, key, name and version. Subscriptions to private and presence channels
 * are signed, and the signature includes the socket id that arrives in the connection-established
 * message. Publishing sends a client event over the socket for authorized channel kinds and a
 * signed REST trigger for the rest. Received texts are parsed into typed events, and that parsing
 * also stores the socket id under a lock and aligns the heart-beat with the service's activity
 * timeout.
 */
#include "apis/streams/pusher/vrxWebSocket_API_Pusher.h"

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "http/vrxHTTP_API.h"

namespace vrx {

namespace {

// The protocol's classes of close codes.
bool IsDoNotReconnect(int32_t aCode) { return aCode >= 4000 && aCode <= 4099; }
// Close codes 4000 to 4099 end reconnecting and 4200 to 4299 ask for a new connection at once; a
// code such as 4150 is in neither class, so both tests return false for it.
bool IsReconnectAtOnce(int32_t aCode) { return aCode >= 4200 && aCode <= 4299; }

}  // namespace

// ---- Options ----

void TvrxWSPusher_Options::Assign(const TPersistent& aSource) {
  // Another options object is copied whole by copy assignment; any other source goes to
  // TPersistent::Assign.
  if (auto* s = dynamic_cast<const TvrxWSPusher_Options*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

// ---- Life ----

TvrxWS_API_Pusher::TvrxWS_API_Pusher(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {
  // The subscription's "auth" carries a signature; its name holds none of the words
  // the traffic log hides by themselves.
  vrxAddLogSecretNames({"auth"});
}

// The id is written where the client's notifications run (DoReadEvent) and read on the caller's
// thread by DoAuthentication, hence the lock; the string is returned by value.
std::string TvrxWS_API_Pusher::SocketId() const {
  std::lock_guard lock(FSocketIdLock);
  return FSocketId;
}

// ---- Endpoints ----

std::string TvrxWS_API_Pusher::GetURL() {
  const std::string host = FPusher.Cluster.empty() ? "ws.pusherapp.com" : "ws-" + FPusher.Cluster + ".pusher.com";
  return std::string(FPusher.TLS ? "wss" : "ws") + "://" + host + "/app/" + FPusher.Key + "?client=" + FPusher.Name +
         "&version=" + FPusher.Version + "&protocol=7&flash=false";
}

// The same cluster rule applies: "eu" gives api-eu.pusher.com.
std::string TvrxWS_API_Pusher::GetRESTHost() {
  return FPusher.Cluster.empty() ? "api.pusherapp.com" : "api-" + FPusher.Cluster + ".pusher.com";
}

// Gives whole seconds for the signed query's time stamp; integer division truncates, so 1999 ms
// gives 1.
int64_t TvrxWS_API_Pusher::UnixTimeSec() { return vrxRESTUnixMs() / 1000; }

// ---- Socket ----

void TvrxWS_API_Pusher::DoWriteData(const std::string& aText) {
  // With no client the text is dropped without any error.
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_Pusher::Ping(const std::string& aData) { DoWriteData(vrxPusherPingText(aData)); }

// Each heart-beat tick sends a ping whose data is an empty object.
bool TvrxWS_API_Pusher::DoKeepAlive() {
  Ping("{}");
  return true;
}

// The handler may set the signature or replace the secret; if the signature is still empty
// afterwards, it is computed from response.Secret. The socket id is read once, so the handler and
// the fallback see the same value.
std::string TvrxWS_API_Pusher::DoAuthentication(const std::string& aName, const std::string& aChannelData) {
  TvrxWSPusherResponseAuthentication response;
  response.Secret = FPusher.Secret;
  const std::string socketId = SocketId();
  if (OnPusherAuthentication) {
    const TvrxWSPusherRequestAuthentication request{aName, aChannelData, FPusher.Key, socketId};
    DoEventPusherAuthentication(request, response);
  }
  if (response.Signature.empty())
    response.Signature = vrxPusherChannelAuth(FPusher.Key, response.Secret, socketId, aName, aChannelData);
  return response.Signature;
}

void TvrxWS_API_Pusher::Subscribe(const std::string& aChannel, TvrxWSPusherChannels aChannelType,
                                  const std::string& aChannelData) {
  std::string name;
  // A channel type with no prefix sends nothing.
  if (!vrxPusherChannelPrefix(aChannelType, name)) return;
  name += aChannel;
  // Channel kinds that need no authorization are subscribed without "auth".
  if (!vrxPusherIsAuthorizedKind(aChannelType)) return DoWriteData(vrxPusherSubscribeText(name, nullptr, nullptr));
  if (!vrxPusherIsPresenceKind(aChannelType)) {
    // The service checks the signature of a private channel over the socket id and
    // the name alone; channel data is a presence channel's.
    const std::string auth = DoAuthentication(name, std::string());
    return DoWriteData(vrxPusherSubscribeText(name, &auth, nullptr));
  }
  // For a presence channel, the same channel data is both signed and sent, so the two always
  // match.
  const std::string auth = DoAuthentication(name, aChannelData);
  DoWriteData(vrxPusherSubscribeText(name, &auth, &aChannelData));
}

void TvrxWS_API_Pusher::UnSubscribe(const std::string& aChannel, TvrxWSPusherChannels aChannelType) {
  std::string name;
  if (!vrxPusherChannelPrefix(aChannelType, name)) return;
  DoWriteData(vrxPusherUnSubscribeText(name + aChannel));
}

void TvrxWS_API_Pusher::Publish(const std::string& aEvent, const std::string& aChannel,
                                TvrxWSPusherChannels aChannelType, const std::string& aData) {
  std::string name;
  if (!vrxPusherChannelPrefix(aChannelType, name)) return;
  name += aChannel;
  // Authorized kinds travel over the socket; the others go through TriggerEvent, whose reply is
  // discarded and whose exceptions reach the caller.
  if (vrxPusherIsAuthorizedKind(aChannelType))
    DoWriteData(vrxPusherClientEventText(aEvent, name, aData));
  else
    TriggerEvent(aEvent, name, aData);
}

// ---- REST ----

void TvrxWS_API_Pusher::DoPrepareREST(TvrxHTTPAPI_client& aREST) {
  // The client's TLS settings are copied first, then the version is forced to 1.2, overriding the
  // copied one.
  vrxAPICopyClientTLS(*this, aREST);
  aREST.TLSOptions().Version = tls1_2;
}

std::string TvrxWS_API_Pusher::DoRESTRequest(const std::string& aMethod, const std::string& aPath,
                                             const std::string& aBody) {
  // Any method other than "POST" is sent as GET with an empty body, so the signed body is always
  // the body actually sent.
  const bool post = aMethod == "POST";
  const std::string body = post ? aBody : std::string();
  // The signature covers method, path, body, key, secret and time; aPath must carry no query of
  // its own, since "?" is appended here.
  const std::string url = "https://" + GetRESTHost() + aPath + "?" +
                          vrxPusherSignedQuery(post ? "POST" : "GET", aPath, body, FPusher.Key, FPusher.Secret,
                                               UnixTimeSec());
  // A new client without an owner is made for each request and discarded when the call returns.
  TvrxHTTPAPI_client rest(nullptr);
  DoPrepareREST(rest);
  if (!post) return rest.Get(url);
  const TvrxStringList headers = {"Content-Type: application/json"};
  return rest.Post(url, body, &headers);
}

std::string TvrxWS_API_Pusher::TriggerEvent(const std::string& aEvent, const std::string& aChannel,
                                            const std::string& aData) {
  return DoRESTRequest("POST", AppPath() + "/events", vrxPusherTriggerBody(aEvent, aChannel, aData));
}

std::string TvrxWS_API_Pusher::GetChannels() { return DoRESTRequest("GET", AppPath() + "/channels", ""); }

std::string TvrxWS_API_Pusher::GetChannel(const std::string& aChannel) {
  // The name is checked before it becomes part of the path; an invalid one throws
  // EvrxPusherChannel and sends nothing.
  if (!vrxPusherIsChannelName(aChannel)) throw EvrxPusherChannel("Invalid Pusher channel name: " + aChannel);
  return DoRESTRequest("GET", AppPath() + "/channels/" + aChannel, "");
}

std::string TvrxWS_API_Pusher::GetUsers(const std::string& aChannel) {
  // The caller passes the bare name; "presence-" is added before the check, so "room" is looked up
  // as "presence-room".
  const std::string name = "presence-" + aChannel;
  if (!vrxPusherIsChannelName(name)) throw EvrxPusherChannel("Invalid Pusher channel name: " + name);
  return DoRESTRequest("GET", AppPath() + "/channels/" + name + "/users", "");
}

// ---- Incoming ----

void TvrxWS_API_Pusher::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // With RawMessages set, or for text the reader does not recognize, the base class handles it.
  if (RawMessages) return TvrxWSAPI_client::DoEventMessage(Connection, Text);
  const TvrxPusherMessage message = vrxPusherReadMessage(FMessage, Text);
  if (message.Kind == pmkOther) return TvrxWSAPI_client::DoEventMessage(Connection, Text);
  DoReadEvent(message);
}

void TvrxWS_API_Pusher::DoReadEvent(const TvrxPusherMessage& aMessage) {
  switch (aMessage.Kind) {
    case pmkConnectionEstablished:
      // Only a message with data stores the socket id and adjusts the heart-beat; the connect
      // event fires either way.
      if (aMessage.HasData) {
        {
          std::lock_guard lock(FSocketIdLock);
          FSocketId = aMessage.SocketId;
        }
        // The service expects a sign of life after this many idle seconds; a ping it
        // leaves unanswered ends the connection (pusher-js: "pong_timed_out").
        if (aMessage.ActivityTimeout > 0 && Client()) {
          // The client's own heart-beat timeout is kept when it is positive, otherwise
          // kvrxPusherPongTimeoutSec is used.
          const int32_t timeout = Client()->HeartBeat().Timeout;
          vrxAPIPushHeartBeat(*this, aMessage.ActivityTimeout, timeout > 0 ? timeout : kvrxPusherPongTimeoutSec);
        }
      }
      DoEventPusherConnect(aMessage.SocketId, aMessage.ActivityTimeout);
      break;
    case pmkError: DoEventPusherError(aMessage.Code, aMessage.ErrorMessage); break;
    case pmkSubscriptionSucceeded: DoEventPusherSubscribe(aMessage.Channel, aMessage.Data); break;
    // A ping is answered with a pong that echoes its data; a pong from the service raises no
    // event.
    case pmkPing: DoWriteData(vrxPusherPongText(aMessage.Data)); break;
    case pmkPong: break;
    case pmkEvent: DoEventPusherEvent(aMessage.Event, aMessage.Channel, aMessage.Data); break;
    case pmkOther: break;
  }
}

// ---- Close codes ----

bool TvrxWS_API_Pusher::IsFinalCloseCode(int32_t Code) { return IsDoNotReconnect(Code); }

bool TvrxWS_API_Pusher::IsReconnectAtOnceCode(int32_t Code) { return IsReconnectAtOnce(Code); }

void TvrxWS_API_Pusher::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  // The code is read before the base handles the disconnect; a null connection gives 0, which is
  // in neither close-code class.
  const int32_t code = Connection ? Connection->CloseCode() : 0;
  TvrxWSAPI_client::DoNotifyDisconnect(Connection);
  // The base started the watchdog when reconnects are wanted and left, and the user
  // has not deactivated the client: the service asks for the new connection now, the
  // watchdog stays as the fallback. A service that keeps asking gets the client's
  // growing wait instead: the watchdog reconnects once it has passed.
  TvrxWSComponent_WSClient* client = Client();
  if (IsReconnectAtOnce(code) && client && !RawMessages && client->WatchDogArmed() && client->WatchDogActive() &&
      vrxMonotonicMs() >= client->ReconnectNotBeforeMs())
    client->SetActiveValue(true);
}

// ---- Events ----

void TvrxWS_API_Pusher::DoEventPusherConnect(const std::string& aSocketId, int32_t aTimeout) {
  if (OnPusherConnect) OnPusherConnect(this, aSocketId, aTimeout);
}

void TvrxWS_API_Pusher::DoEventPusherError(int32_t aCode, const std::string& aMsg) {
  if (OnPusherError) OnPusherError(this, aCode, aMsg);
}

void TvrxWS_API_Pusher::DoEventPusherSubscribe(const std::string& aChannel, const std::string& aData) {
  if (OnPusherSubscribe) OnPusherSubscribe(this, aChannel, aData);
}

void TvrxWS_API_Pusher::DoEventPusherEvent(const std::string& aEvent, const std::string& aChannel,
                                           const std::string& aData) {
  if (OnPusherEvent) OnPusherEvent(this, aEvent, aChannel, aData);
}

// Called only from DoAuthentication and only when the handler is set; whatever the handler writes
// into aResponse is read back there.
void TvrxWS_API_Pusher::DoEventPusherAuthentication(const TvrxWSPusherRequestAuthentication& aRequest,
                                                    TvrxWSPusherResponseAuthentication& aResponse) {
  if (OnPusherAuthentication) OnPusherAuthentication(this, aRequest, aResponse);
}

}  // namespace vrx
