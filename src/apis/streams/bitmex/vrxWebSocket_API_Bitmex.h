// The BitMEX realtime stream on a WebSocket client (TvrxWS_API_Bitmex).
//
// Event style: the API reads every text. "pong" (the answer to its keep-alive) is
// dropped; a JSON object with "table" is a topic push (OnBitmexMessage with the topic
// and the whole text); "subscribe"/"unsubscribe" with "success" true confirm a
// subscription; "error" is the service's refusal (OnBitmexError); "info" is its
// welcome (OnBitmexConnect); a "request" of op "authKeyExpires" with "success" true
// confirms the authentication. Anything else (texts that are not JSON included)
// reaches OnMessage as it came. With RawMessages set every text goes to OnMessage only.
//
// Requests: {"op":"subscribe","args":["trade:XBTUSD"]} and the like, written by the
// JSON writer (every value escaped). Authenticate writes
// {"op":"authKeyExpires","args":["<key>",<expires>,"<signature>"]}, expires the Unix
// time in seconds 10 s ahead, the signature the hex HMAC-SHA256 of "GET/realtime" +
// expires under the secret; nothing calls it by itself, and neither subscriptions nor
// the authentication are repeated after a reconnect. Keep-alive: at each heart-beat
// tick the API writes the text "ping" (the heart-beat stays as the user set it).
//
// REST_API: the BitMEX REST client, made on first use (the client's TLS options
// copied in then), with the API's credentials, network switch and log options
// copied in at every read; its failures go to OnBitmexHTTPException when assigned.
//
// Threading: received texts are handled where the client delivers them (the read
// thread, or the main thread when events are queued or synchronised), one at a time;
// Subscribe, Unsubscribe and Authenticate write from the caller's thread, pings from
// the heart-beat timer, all through the client, which serialises writes.
#pragma once

#include "apis/rest/bitmex/vrxHTTP_API_Bitmex.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx {

inline constexpr const char* kvrxBitmexStreamEndpoint = "wss://ws.bitmex.com";
inline constexpr const char* kvrxBitmexStreamTestNetEndpoint = "wss://ws.testnet.bitmex.com";

enum TwsBitmexTopics : uint8_t {
  btmAnnouncement,
  btmChat,
  btmConnected,
  btmFunding,
  btmInstrument,
  btmInsurance,
  btmLiquidation,
  btmOrderBookL2_25,
  btmOrderBookL2,
  btmOrderBook10,
  btmPublicNotifications,
  btmQuote,
  btmQuoteBin1m,
  btmQuoteBin5m,
  btmQuoteBin1h,
  btmQuoteBin1d,
  btmSettlement,
  btmTrade,
  btmTradeBin1m,
  btmTradeBin5m,
  btmTradeBin1h,
  btmTradeBin1d,
  btmAffiliate,
  btmExecution,
  btmOrder,
  btmMargin,
  btmPosition,
  btmPrivateNotifications,
  btmTransact,
  btmWallet
};

// ---- Pure parts ----

// The topic's text ("" outside the enumeration); whether it takes a symbol.
std::string vrxBitmexTopicToString(TwsBitmexTopics aTopic);
bool vrxBitmexTopicTakesSymbol(TwsBitmexTopics aTopic);
// The topic whose text is aTable exactly; btmAnnouncement when none is.
TwsBitmexTopics vrxBitmexTopicFromString(std::string_view aTable);
// {"op":"<op>","args":["<topic>[:<symbol>]"]}: the symbol only when set and the topic
// takes one.
std::string vrxBitmexSubscribeText(const std::string& aOp, TwsBitmexTopics aTopic, const std::string& aSymbol);
// {"op":"authKeyExpires","args":["<key>",<expires>,"<hex HMAC-SHA256 of GET/realtime + expires>"]}.
std::string vrxBitmexAuthText(const std::string& aApiKey, const std::string& aSecret, int64_t aExpires);

// What a received text means to the API.
enum TvrxBitmexMessageKind : uint8_t {
  bxmNone,          // to OnMessage as it came
  bxmPong,          // the keep-alive's answer: dropped
  bxmIgnored,       // read and dropped (a subscription or authentication not confirmed)
  bxmTable,
  bxmSubscribed,
  bxmUnsubscribed,
  bxmError,
  bxmInfo,
  bxmAuthenticated
};
struct TvrxBitmexMessage {
  TvrxBitmexMessageKind Kind = bxmNone;
  TwsBitmexTopics Topic = btmAnnouncement;  // table
  std::string Text;                         // subscribed, unsubscribed: the channel; error: the message
};
TvrxBitmexMessage vrxBitmexClassify(std::string_view aText);

class TvrxWSBitmexLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBitmexLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

class TvrxWSBitmex_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBitmex_Options)
  void Assign(const TPersistent& aSource) override;
  void SetHTTPLogOptions(const TvrxWSBitmexLog_Options& aValue) { HTTPLogOptions.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  TvrxWSBitmexLog_Options HTTPLogOptions;
  bool TestNet = false;
  // The stream origins ("wss://" and host; "/realtime" is appended) and the REST
  // origins of REST_API: production defaults; a deployment or a test points them
  // elsewhere.
  std::string Endpoint = kvrxBitmexStreamEndpoint;
  std::string TestNetEndpoint = kvrxBitmexStreamTestNetEndpoint;
  std::string RESTEndpoint = kvrxBitmexEndpoint;
  std::string RESTTestNetEndpoint = kvrxBitmexTestNetEndpoint;
};

using TvrxWSBitmexConnectEvent = std::function<void(TComponent* Sender, const std::string& aMessage)>;
using TvrxWSBitmexErrorEvent = std::function<void(TComponent* Sender, const std::string& aMessage)>;
using TvrxWSBitmexSubscribedEvent = std::function<void(TComponent* Sender, const std::string& aChannel)>;
using TvrxWSBitmexUnsubscribedEvent = TvrxWSBitmexSubscribedEvent;
using TvrxWSBitmexMessageEvent =
    std::function<void(TComponent* Sender, TwsBitmexTopics aTopic, const std::string& aMessage)>;
using TvrxWSBitmexAuthenticatedEvent = std::function<void(TComponent* Sender)>;
using TvrxWSBitmexHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TvrxWS_API_Bitmex : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Bitmex(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Bitmex"; }

  TvrxWSBitmex_Options& Bitmex() { return FBitmex; }
  void SetBitmex(const TvrxWSBitmex_Options& aValue) { FBitmex.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC for the authentication's expiry.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  TvrxWSBitmexAuthenticatedEvent OnBitmexAuthenticated;
  TvrxWSBitmexConnectEvent OnBitmexConnect;
  TvrxWSBitmexErrorEvent OnBitmexError;
  TvrxWSBitmexMessageEvent OnBitmexMessage;
  TvrxWSBitmexSubscribedEvent OnBitmexSubscribed;
  TvrxWSBitmexUnsubscribedEvent OnBitmexUnsubscribed;
  TvrxWSBitmexHTTPExceptionEvent OnBitmexHTTPException;

  void Subscribe(TwsBitmexTopics aTopic, const std::string& aSymbol) { DoSubscribe("subscribe", aTopic, aSymbol); }
  void Unsubscribe(TwsBitmexTopics aTopic, const std::string& aSymbol) {
    DoSubscribe("unsubscribe", aTopic, aSymbol);
  }
  void Authenticate();
  TvrxHTTP_API_Bitmex_Rest& REST_API();

  // Endpoint or TestNetEndpoint + "/realtime".
  std::string GetURL() override;
  bool DoKeepAlive() override;

protected:
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  virtual void OnHTTPAPIExceptionEvent(TComponent* Sender, const Exception& E);
  // Writes aText through the client; nothing without one.
  virtual void DoWriteData(const std::string& aText);
  virtual void DoPing();
  virtual void DoSubscribe(const std::string& aOp, TwsBitmexTopics aTopic, const std::string& aSymbol);
  virtual void DoEventBitmexConnect(const std::string& aMessage);
  virtual void DoEventSubscribed(const std::string& aChannel);
  virtual void DoEventUnsubscribed(const std::string& aChannel);
  virtual void DoEventBitmexMessage(TwsBitmexTopics aTopic, const std::string& aText);
  // The service's refusal; the component's DoEventError (a connection's error) stays.
  using TvrxWSAPI_client::DoEventError;
  virtual void DoEventError(const std::string& aMessage);
  virtual void DoEventAuthenticated();
  virtual void DoEventHTTPException(const Exception& E);

private:
  TvrxWSBitmex_Options FBitmex;
  TvrxAPIRESTClient<TvrxHTTP_API_Bitmex_Rest> FREST;
};

}  // namespace vrx
