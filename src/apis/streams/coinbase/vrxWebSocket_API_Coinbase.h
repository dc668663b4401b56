// The Coinbase exchange market-data feed on a WebSocket client (TvrxWS_API_Coinbase).
//
// Event style: the API reads every text. A JSON object with "type" is the feed's:
// "subscriptions" (the service's list of what the connection is subscribed to)
// raises OnCoinbaseSubscriptions with the first channel's name and product ids,
// "error" raises OnCoinbaseError with "message" and "reason", any other type
// OnCoinbaseMessage with the type and the whole text. Anything else (texts that are
// not JSON included) reaches OnMessage as it came; with RawMessages set every text
// does.
//
// Requests: {"type": "subscribe", "channels":[{"name":"ticker","product_ids":["BTC-USD"]}]}
// (the status channel without products), every inserted value JSON-escaped. A signed
// subscription adds "signature", "key", "passphrase" and "timestamp": the Base64
// HMAC-SHA256, keyed with the Base64-decoded secret as it is, of timestamp +
// "GET/users/self/verify", the timestamp Unix seconds of the UTC clock. The user
// channel is always signed, an unsubscription never. Subscriptions are not
// repeated after a reconnect. Keep-alive: WebSocket pings; a client whose heart-beat
// is off gets one every 30 s.
//
// REST_API: the Coinbase REST client, made on first use (the client's TLS options
// copied in then), with the API's credentials, sandbox switch and log options copied
// in at every read; its failures go to OnCoinbaseHTTPException when assigned.
//
// Threading: received texts are handled where the client delivers them, one at a
// time; subscriptions are written from the caller's thread through the client,
// which serialises writes.
#pragma once

#include "apis/rest/coinbase/vrxHTTP_API_Coinbase.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx {

inline constexpr const char* kvrxCoinbaseFeedEndpoint = "wss://ws-feed.exchange.coinbase.com";
inline constexpr const char* kvrxCoinbaseFeedSandBoxEndpoint = "wss://ws-feed-public.sandbox.exchange.coinbase.com";

enum TvrxWSCoinbaseRequest : uint8_t { cbrSubscribe, cbrUnsubscribe };
enum TvrxWSCoinbaseChannels : uint8_t { cbcHeartBeat, cbcStatus, cbcTicker, cbcLevel2, cbcMatches, cbcFull, cbcUser };

// ---- Pure parts ----

std::string vrxCoinbaseRequestToString(TvrxWSCoinbaseRequest aValue);
std::string vrxCoinbaseChannelToString(TvrxWSCoinbaseChannels aValue);
// The authentication members of a signed subscription, from ", " on:
// , "signature": "<s>", "key": "<k>", "passphrase": "<p>", "timestamp": "<t>"
std::string vrxCoinbaseFeedAuthSuffix(const std::string& aApiKey, const std::string& aSecret,
                                      const std::string& aPassphrase, const std::string& aTimestamp);
// A (un)subscription message; aSuffix from vrxCoinbaseFeedAuthSuffix or empty.
std::string vrxCoinbaseSubscriptionText(TvrxWSCoinbaseRequest aRequest, TvrxWSCoinbaseChannels aChannel,
                                        const std::string& aProductId, const std::string& aSuffix);

// What a received text means to the API.
enum TvrxCoinbaseMessageKind : uint8_t { cbmNone, cbmSubscriptions, cbmError, cbmMessage };
struct TvrxCoinbaseMessage {
  TvrxCoinbaseMessageKind Kind = cbmNone;
  std::string Type;        // message: the "type"
  std::string Channels;    // subscriptions: the first channel's "name"
  std::string ProductIds;  // subscriptions: its "product_ids" as JSON text
  std::string Error;       // error: "message"
  std::string Reason;      // error: "reason"
};
TvrxCoinbaseMessage vrxCoinbaseClassify(std::string_view aText);

class TvrxWSCoinbaseLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSCoinbaseLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

class TvrxWSCoinbase_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSCoinbase_Options)
  void Assign(const TPersistent& aSource) override;
  void SetHTTPLogOptions(const TvrxWSCoinbaseLog_Options& aValue) { HTTPLogOptions.Assign(aValue); }

  // The user's credentials; the system holds none of its own. ApiSecret is the
  // Base64 text the service issues.
  std::string ApiKey;
  std::string ApiSecret;
  TvrxWSCoinbaseLog_Options HTTPLogOptions;
  std::string Passphrase;
  bool SandBox = false;
  // The feed's URLs and the REST origins of REST_API: production defaults; a
  // deployment or a test points them elsewhere.
  std::string Endpoint = kvrxCoinbaseFeedEndpoint;
  std::string SandBoxEndpoint = kvrxCoinbaseFeedSandBoxEndpoint;
  std::string RESTEndpoint = kvrxCoinbaseEndpoint;
  std::string RESTSandBoxEndpoint = kvrxCoinbaseSandBoxEndpoint;
};

using TvrxWSCoinbaseSubscriptionsEvent = std::function<void(
    TComponent* Sender, const std::string& aChannels, const std::string& aProductIds, const std::string& aRawMessage)>;
using TvrxWSCoinbaseMessageEvent =
    std::function<void(TComponent* Sender, const std::string& aType, const std::string& aRawMessage)>;
using TvrxWSCoinbaseErrorEvent = std::function<void(TComponent* Sender, const std::string& aError,
                                                    const std::string& aReason, const std::string& aRawMessage)>;
using TvrxWSCoinbaseHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TvrxWS_API_Coinbase : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Coinbase(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Coinbase"; }

  TvrxWSCoinbase_Options& Coinbase() { return FCoinbase; }
  void SetCoinbase(const TvrxWSCoinbase_Options& aValue) { FCoinbase.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC for the timestamp of signed subscriptions.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  TvrxWSCoinbaseErrorEvent OnCoinbaseError;
  TvrxWSCoinbaseMessageEvent OnCoinbaseMessage;
  TvrxWSCoinbaseSubscriptionsEvent OnCoinbaseSubscriptions;
  TvrxWSCoinbaseHTTPExceptionEvent OnCoinbaseHTTPException;

  void SubscribeHeartBeat(const std::string& aProductId, bool aAuthenticate) {
    DoSubscription(cbrSubscribe, cbcHeartBeat, aProductId, aAuthenticate);
  }
  void UnSubscribeHeartBeat(const std::string& aProductId) {
    DoSubscription(cbrUnsubscribe, cbcHeartBeat, aProductId, false);
  }
  void SubscribeStatus(bool aAuthenticate) { DoSubscription(cbrSubscribe, cbcStatus, "", aAuthenticate); }
  void UnSubscribeStatus() { DoSubscription(cbrUnsubscribe, cbcStatus, "", false); }
  void SubscribeTicker(const std::string& aProductId, bool aAuthenticate) {
    DoSubscription(cbrSubscribe, cbcTicker, aProductId, aAuthenticate);
  }
  void UnSubscribeTicker(const std::string& aProductId) { DoSubscription(cbrUnsubscribe, cbcTicker, aProductId, false); }
  void SubscribeLevel2(const std::string& aProductId, bool aAuthenticate) {
    DoSubscription(cbrSubscribe, cbcLevel2, aProductId, aAuthenticate);
  }
  void UnSubscribeLevel2(const std::string& aProductId) { DoSubscription(cbrUnsubscribe, cbcLevel2, aProductId, false); }
  void SubscribeMatches(const std::string& aProductId, bool aAuthenticate) {
    DoSubscription(cbrSubscribe, cbcMatches, aProductId, aAuthenticate);
  }
  void UnSubscribeMatches(const std::string& aProductId) {
    DoSubscription(cbrUnsubscribe, cbcMatches, aProductId, false);
  }
  void SubscribeFull(const std::string& aProductId, bool aAuthenticate) {
    DoSubscription(cbrSubscribe, cbcFull, aProductId, aAuthenticate);
  }
  void UnSubscribeFull(const std::string& aProductId) { DoSubscription(cbrUnsubscribe, cbcFull, aProductId, false); }
  void SubscribeUser(const std::string& aProductId) { DoSubscription(cbrSubscribe, cbcUser, aProductId, true); }
  void UnSubscribeUser(const std::string& aProductId) { DoSubscription(cbrUnsubscribe, cbcUser, aProductId, false); }

  TvrxHTTP_API_Coinbase_Rest& REST_API();

  // The (sandbox) feed URL; the attached client is set to TLS 1.2, the version the
  // feed speaks.
  std::string GetURL() override;
  // A client whose heart-beat is off gets WebSocket pings every 30 s.
  void DoBeforeConnect() override;

protected:
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  virtual void DoReadMessage(const TvrxCoinbaseMessage& aMessage, const std::string& aText);
  virtual void OnHTTPExceptionEvent(TComponent* Sender, const Exception& E);
  // Writes aText through the client; nothing without one.
  virtual void DoWriteData(const std::string& aText);
  virtual void DoSubscription(TvrxWSCoinbaseRequest aRequest, TvrxWSCoinbaseChannels aChannel,
                              const std::string& aProductId, bool aAuthenticate);
  virtual void DoEventCoinbaseSubscriptions(const TvrxCoinbaseMessage& aMessage, const std::string& aText);
  virtual void DoEventCoinbaseMessage(const std::string& aType, const std::string& aText);
  virtual void DoEventCoinbaseError(const TvrxCoinbaseMessage& aMessage, const std::string& aText);
  virtual void DoEventCoinbaseHTTPException(const Exception& E);

private:
  TvrxWSCoinbase_Options FCoinbase;
  TvrxAPIRESTClient<TvrxHTTP_API_Coinbase_Rest> FREST;
};

}  // namespace vrx
