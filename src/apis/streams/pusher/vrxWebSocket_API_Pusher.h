// TvrxWS_API_Pusher: a client of the Pusher channels protocol (version 7) over the
// WebSocket client it is attached to, and of the service's signed REST interface.
//
// Endpoint (GetURL): "ws[s]://" + host + "/app/" + Key + "?client=" + Name +
// "&version=" + Version + "&protocol=7&flash=false"; the host is "ws-<Cluster>.pusher.com",
// or ws.pusherapp.com (the service's default cluster) when Cluster is empty. The REST
// host is "api-<Cluster>.pusher.com", or api.pusherapp.com.
//
// Incoming text (event style): a message whose "event" member is a string is a
// protocol message; "pusher:connection_established" keeps the socket id and pushes
// "activity_timeout" into the client's heart-beat, with a time-out of
// kvrxPusherPongTimeoutSec unless the client's heart-beat has one (as pusher-js: a
// connection that says nothing for that long after our ping is dropped, and the
// watchdog reconnects), "pusher:ping" is answered with a
// pong, "pusher:error" raises OnPusherError (code and message),
// "pusher_internal:subscription_succeeded" OnPusherSubscribe, and every other event
// OnPusherEvent. Everything else reaches OnMessage unchanged.
//
// Subscriptions: private and presence channels are signed with the application
// secret, or by the user in OnPusherAuthentication (a Signature set there is sent as
// the whole "auth" value). Subscriptions are not remembered across connections.
//
// Close codes (the protocol's classes): 4000-4099 mean "do not come back", and the
// client's watchdog makes no reconnect; 4100-4199 "come back after a pause": the
// watchdog as usual; 4200-4299 "come back at once": the client is activated again
// right after the disconnect, the watchdog staying as the fallback. Reconnects need
// the client's watchdog enabled.
//
// REST (TriggerEvent, GetChannels, GetChannel, GetUsers, and Publish to a public or
// cache channel): one TvrxHTTPAPI_client per call, TLS 1.2, the signed query of the
// protocol; failures raise to the caller.
//
// Threading: incoming handling runs where NotifyEvents puts DoEventMessage; the
// socket id it writes is guarded, so Subscribe may run on any thread (its
// OnPusherAuthentication runs in the subscribing thread). Writes go through the
// client, which serialises them. REST calls run in the calling thread.
#pragma once

#include "apis/streams/pusher/vrxWebSocket_API_Pusher_Messages.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"
#include "platform/rtl/SysUtils.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vrx {

// How long the service may stay silent after our ping (pusher-js's pongTimeout).
inline constexpr int32_t kvrxPusherPongTimeoutSec = 30;

class TvrxHTTPAPI_client;

// A channel name that cannot go into a REST path.
VRX_DECLARE_EXCEPTION(EvrxPusherChannel, Exception);

class TvrxWSPusher_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSPusher_Options)
  void Assign(const TPersistent& aSource) override;

  std::string AppId;
  std::string Cluster;
  std::string Key;
  std::string Name = "vrxWebSockets";
  std::string Secret;
  bool TLS = false;
  std::string Version = "2023.2.0";
};

// What a subscription asks the user to sign.
struct TvrxWSPusherRequestAuthentication {
  std::string Channel;  // the name with its prefix
  std::string ChannelData;
  std::string Key;
  std::string SocketId;
};

// The user's answer: a Signature set here is sent as the whole "auth" value; left
// empty, the API signs with Secret (pre-set to the option).
struct TvrxWSPusherResponseAuthentication {
  std::string Secret;
  std::string Signature;
};

using TvrxWSPusherConnectEvent =
    std::function<void(TComponent* Sender, const std::string& Socket_id, int32_t Timeout)>;
using TvrxWSPusherErrorEvent = std::function<void(TComponent* Sender, int32_t Code, const std::string& Msg)>;
using TvrxWSPusherSubscribeEvent =
    std::function<void(TComponent* Sender, const std::string& Channel, const std::string& Data)>;
using TvrxWSPusherEventEvent = std::function<void(TComponent* Sender, const std::string& Event,
                                                  const std::string& Channel, const std::string& Data)>;
using TvrxWSPusherAuthenticationEvent =
    std::function<void(TComponent* Sender, const TvrxWSPusherRequestAuthentication& AuthRequest,
                       TvrxWSPusherResponseAuthentication& AuthResponse)>;

class TvrxWS_API_Pusher : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Pusher(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Pusher"; }

  TvrxWSPusher_Options& Pusher() { return FPusher; }
  void SetPusher(const TvrxWSPusher_Options& aValue) { FPusher.Assign(aValue); }

  // The socket id of the last "pusher:connection_established" (kept across a
  // disconnect until the next one).
  std::string SocketId() const;

  // ---- Socket (nothing is written without an attached, connected client) ----
  void Ping(const std::string& aData);
  // A kind outside the enumeration writes nothing.
  void Subscribe(const std::string& aChannel, TvrxWSPusherChannels aChannelType,
                 const std::string& aChannelData = std::string());
  void UnSubscribe(const std::string& aChannel, TvrxWSPusherChannels aChannelType);
  // Private and presence kinds: a client event over the socket; public and cache
  // kinds: a REST trigger (its answer is dropped, its failure raised).
  void Publish(const std::string& aEvent, const std::string& aChannel, TvrxWSPusherChannels aChannelType,
               const std::string& aData);

  // ---- REST (the answer's body; failures raise) ----
  std::string TriggerEvent(const std::string& aEvent, const std::string& aChannel, const std::string& aData);
  std::string GetChannels();
  // A channel name the service would not accept raises EvrxPusherChannel before
  // anything is sent: it goes into the request's path.
  std::string GetChannel(const std::string& aChannel);
  // The users of "presence-" + aChannel.
  std::string GetUsers(const std::string& aChannel);

  // ---- Hooks ----
  std::string GetURL() override;
  // Writes {"event":"pusher:ping","data":"{}"} and answers True.
  bool DoKeepAlive() override;
  bool IsFinalCloseCode(int32_t Code) override;
  bool IsReconnectAtOnceCode(int32_t Code) override;
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  // The dispatcher of one protocol message (Event: its name).
  virtual void DoReadEvent(const TvrxPusherMessage& aMessage);

  // ---- Events (each does nothing when its handler is not assigned) ----
  virtual void DoEventPusherConnect(const std::string& aSocketId, int32_t aTimeout);
  virtual void DoEventPusherError(int32_t aCode, const std::string& aMsg);
  virtual void DoEventPusherSubscribe(const std::string& aChannel, const std::string& aData);
  virtual void DoEventPusherEvent(const std::string& aEvent, const std::string& aChannel, const std::string& aData);
  virtual void DoEventPusherAuthentication(const TvrxWSPusherRequestAuthentication& aRequest,
                                           TvrxWSPusherResponseAuthentication& aResponse);

  TvrxWSPusherConnectEvent OnPusherConnect;
  TvrxWSPusherErrorEvent OnPusherError;
  TvrxWSPusherSubscribeEvent OnPusherSubscribe;
  TvrxWSPusherEventEvent OnPusherEvent;
  TvrxWSPusherAuthenticationEvent OnPusherAuthentication;

protected:
  // Writes through the attached client; nothing without one.
  void DoWriteData(const std::string& aText);
  // The "auth" value of a subscription to aName (prefixed).
  virtual std::string DoAuthentication(const std::string& aName, const std::string& aChannelData);
  // One signed REST call: aMethod "POST" sends aBody as JSON, any other method is a
  // GET without body.
  virtual std::string DoRESTRequest(const std::string& aMethod, const std::string& aPath, const std::string& aBody);
  // Readies the REST client of one call: the attached client's TLS options (its trust
  // settings), TLS 1.2.
  virtual void DoPrepareREST(TvrxHTTPAPI_client& aREST);
  // The REST host (and port, when not 443) for the options' Cluster.
  virtual std::string GetRESTHost();
  // The clock of the REST signatures: Unix seconds, UTC.
  virtual int64_t UnixTimeSec();

private:
  std::string AppPath() const { return "/apps/" + FPusher.AppId; }

  TvrxWSPusher_Options FPusher;
  mutable std::mutex FSocketIdLock;
  std::string FSocketId;
  // The message document belongs to the thread that runs DoEventMessage.
  TvrxJSON FMessage;
};

}  // namespace vrx
