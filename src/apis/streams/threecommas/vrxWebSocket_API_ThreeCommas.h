// TvrxWS_API_ThreeCommas: the 3Commas stream (event style) at
// "wss://ws.3commas.io/websocket", and the 3Commas REST client as REST_API.
//
// Every message of the service is a JSON object; those with a "type" are classified
// (vrxThreeCommasReadMessage): "welcome" raises OnThreeCommasConnect, "ping"
// OnThreeCommasPing, "confirm_subscription" and "reject_subscription" their events
// with the channel named in the message's "identifier", any other type
// OnThreeCommasMessage. Everything else (the channels' data messages, which carry
// "identifier" and "message" but no "type", and any text that is not JSON) reaches
// OnMessage unchanged, as does every text with RawMessages set.
//
// Subscriptions (SubscribeDeals, SubscribeSmartTrades) carry the key and the
// signature of the channel's path (vrxThreeCommasSubscribeText). Nothing is
// subscribed again by itself: after a rejection or a reconnect the caller decides.
// Before each connect a heart-beat of 15 seconds is switched on when the user has
// none; a heart-beat the user set keeps its interval.
//
// Threading: messages are classified where NotifyEvents puts DoEventMessage, one at
// a time (the message document belongs to that thread). Subscribe writes through
// the client, which serialises writes, from any thread. The REST client behind
// REST_API serves one thread at a time.
#pragma once

#include "apis/rest/threecommas/vrxHTTP_API_3Commas.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx {

enum TvrxWSThreeCommasChannels : uint8_t { r3cmcSmartTradesChannel, r3cmDealsChannel };

// ---- The protocol apart from the socket (pure functions) ----

// "SmartTradesChannel" / "DealsChannel"; "" outside the enumeration.
std::string vrxThreeCommasChannelName(TvrxWSThreeCommasChannels aChannel);
// "/smart_trades" / "/deals": the text a subscription signs.
std::string vrxThreeCommasChannelPath(TvrxWSThreeCommasChannels aChannel);
// {"identifier":"{\"channel\":\"<name>\", \"users\": [{\"api_key\":\"<key>\",\"signature\":\"<hex>\"}]}","command": "subscribe"}
// where the signature is the lower-case hex HMAC-SHA256 of the channel's path under
// aSecret. The identifier is a JSON string holding JSON: each value is escaped for
// the inner JSON and the whole for the outer string. Empty outside the enumeration.
std::string vrxThreeCommasSubscribeText(TvrxWSThreeCommasChannels aChannel, std::string_view aApiKey,
                                        std::string_view aSecret);

enum TvrxThreeCommasMessageKind : uint8_t {
  tcmOther,                // not JSON, or no "type" member
  tcmConfirmSubscription,  // "confirm_subscription"
  tcmRejectSubscription,   // "reject_subscription"
  tcmPing,                 // "ping"
  tcmWelcome,              // "welcome"
  tcmMessage               // any other type (compared exactly)
};
struct TvrxThreeCommasMessage {
  TvrxThreeCommasMessageKind Kind = tcmOther;
  std::string Type;  // the "type" text, decoded
};
// Reads aText into aDocument (cleared first) and classifies it. Never raises.
TvrxThreeCommasMessage vrxThreeCommasReadMessage(TvrxJSON& aDocument, std::string_view aText);
// The "channel" named by the "identifier" of the message read into aDocument: the
// identifier's string decoded and read as JSON. Empty without an identifier or a
// channel.
std::string vrxThreeCommasChannelOf(const TvrxJSON& aDocument);

// ---- The API ----

// Logging of the REST client behind REST_API.
class TvrxWSThreeCommasLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSThreeCommasLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

class TvrxWSThreeCommas_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSThreeCommas_Options)
  // Copies every setting.
  void Assign(const TPersistent& aSource) override;
  void SetHTTPLogOptions(const TvrxWSThreeCommasLog_Options& aValue) { HTTPLogOptions.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  TvrxWSThreeCommasLog_Options HTTPLogOptions;
  // The stream's URL and the REST host of REST_API; a deployment behind a gateway,
  // or a test, points them elsewhere.
  std::string Endpoint = "wss://ws.3commas.io/websocket";
  std::string RESTEndpoint = "https://api.3commas.io";
};

using TvrxWSThreeCommasMessageEvent =
    std::function<void(TComponent* Sender, const std::string& aType, const std::string& aRawMessage)>;
using TvrxWSThreeCommasSubscribedEvent =
    std::function<void(TComponent* Sender, const std::string& aChannel, const std::string& aRawMessage)>;
using TvrxWSThreeCommasRejectSubscriptionEvent = TvrxWSThreeCommasSubscribedEvent;
using TvrxWSThreeCommasPingEvent = std::function<void(TComponent* Sender, const std::string& aRawMessage)>;
using TvrxWSThreeCommasConnectEvent = TvrxWSThreeCommasPingEvent;
using TvrxWSThreeCommasHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TvrxWS_API_ThreeCommas : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  const char* ClassName() const override { return "TvrxWS_API_ThreeCommas"; }

  TvrxWSThreeCommas_Options& ThreeCommas() { return FThreeCommas; }
  void SetThreeCommas(const TvrxWSThreeCommas_Options& aValue) { FThreeCommas.Assign(aValue); }

  void SubscribeSmartTrades() { DoSubscribe(r3cmcSmartTradesChannel); }
  void SubscribeDeals() { DoSubscribe(r3cmDealsChannel); }

  // The REST client, made on first use (with the attached client's TLS version,
  // handler and OpenSSL API); every read copies the credentials, the REST host and
  // the log options in and routes its failures to OnThreeCommasHTTPException when
  // that is assigned.
  TvrxHTTP_API_3Commas_Rest& REST_API();

  // ---- Hooks ----
  // The stream's URL; a client attached now is set to TLS 1.2.
  std::string GetURL() override;
  // Switches a heart-beat of 15 seconds on when the client has none.
  void DoBeforeConnect() override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  virtual void DoReadMessage(const std::string& Text);
  virtual void OnHTTPAPIExceptionEvent(TComponent* Sender, const Exception& E);
  // Writes through the attached client; nothing without one.
  virtual void DoWriteData(const std::string& Text);
  virtual void DoSubscribe(TvrxWSThreeCommasChannels aChannel);

  // ---- Events (each does nothing when its handler is not assigned) ----
  virtual void DoEventThreeCommasConfirmSubscription(const std::string& Text);
  virtual void DoEventThreeCommasRejectSubscription(const std::string& Text);
  virtual void DoEventThreeCommasPing(const std::string& Text);
  virtual void DoEventThreeCommasMessage(const std::string& aType, const std::string& Text);
  virtual void DoEventThreeCommasConnect(const std::string& Text);
  virtual void DoEventThreeCommasHTTPException(const Exception& E);

  TvrxWSThreeCommasMessageEvent OnThreeCommasMessage;
  TvrxWSThreeCommasSubscribedEvent OnThreeCommasConfirmSubscription;
  TvrxWSThreeCommasRejectSubscriptionEvent OnThreeCommasRejectSubscription;
  TvrxWSThreeCommasPingEvent OnThreeCommasPing;
  TvrxWSThreeCommasConnectEvent OnThreeCommasConnect;
  TvrxWSThreeCommasHTTPExceptionEvent OnThreeCommasHTTPException;

private:
  TvrxWSThreeCommas_Options FThreeCommas;
  TvrxAPIRESTClient<TvrxHTTP_API_3Commas_Rest> FREST;
  // Belongs to the thread that runs DoEventMessage.
  TvrxJSON FMessage;
};

}  // namespace vrx
