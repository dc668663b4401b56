// The texts of Kraken's two stream protocols, apart from any connection: what the
// spot API (WebSockets version 1) and the futures feed API write, and what a received
// event message means.
//
// Writers: the layout (blanks included) is the one the APIs have always written;
// every inserted text is JSON-escaped (texts taken from the service's answers, the
// token and the challenge, are decoded when read and escaped again here); numbers are unquoted decimals, decimals of prices and volumes travel as quoted
// decimal texts with "." whatever the locale.
//
// Readers: a parsed document in, a typed message out. The texts of a message are
// decoded ("XBT\/USD" is XBT/USD, "\u00e9" is é): events hand them on as texts, not
// as pieces of JSON.
//
// Threading: pure functions.
#pragma once

#include "core/base/vrxJSON.h"
#include "core/socket/vrxSocket_Options.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

enum TvrxWSKrakenInterval : uint8_t {
  kin1min,
  kin5min,
  kin15min,
  kin30min,
  kin60min,
  kin240min,
  kin1440min,
  kin10080min,
  kin21600min
};
enum TvrxWSKrakenDepth : uint8_t { kde10, kde25, kde100, kde500, kde1000 };
// Scoped: the KuCoin clients' order type enumeration shares kotNone, kotMarket, kotLimit.
enum class TvrxWSKrakenOrderType : uint8_t {
  kotNone,
  kotMarket,
  kotLimit,
  kotStopLoss,
  kotTakeProfit,
  kotStopLossProfit,
  kotStopLossProfitLimit,
  kotStopLossLimit,
  kotTakeProfitLimit,
  kotTrailingStop,
  kotTrailingStopLimit,
  kotStopLossAndLimit
};
// Scoped: the spot REST client's side enumeration has a kosNone of its own.
enum class TvrxWSKrakenOrderSide : uint8_t { kosNone, kosBuy, kosSell };

int32_t vrxKrakenIntervalMinutes(TvrxWSKrakenInterval aValue);
int32_t vrxKrakenDepthNumber(TvrxWSKrakenDepth aValue);
const char* vrxKrakenOrderTypeText(TvrxWSKrakenOrderType aValue);
const char* vrxKrakenOrderSideText(TvrxWSKrakenOrderSide aValue);

// The parameters of an order placed over the spot stream; zero, empty or the first
// value leaves a field out (type, order type, pair and volume always go). Prices and
// the volume are sent as the caller gives them, never rounded (see
// vrxKrakenAddOrderText).
class TvrxWSKrakenOrder {
public:
  virtual ~TvrxWSKrakenOrder() = default;

  std::string Pair;
  TvrxWSKrakenOrderSide _Type = TvrxWSKrakenOrderSide::kosNone;
  TvrxWSKrakenOrderType OrderType = TvrxWSKrakenOrderType::kotNone;
  double Price = 0;
  double Price2 = 0;
  double Volume = 0;
  // For trailing orders: Price, Price2 are percentages of the market price ("+1%").
  bool PricePercent = false;
  bool Price2Percent = false;
  std::string Leverage;
  std::string OFlags;
  std::string StartTm;
  std::string ExpireTm;
  std::string UserRef;
  bool Validate = false;
  TvrxWSKrakenOrderType Close_OrderType = TvrxWSKrakenOrderType::kotNone;
  double Close_Price = 0;
  double Close_Price2 = 0;
  std::string TradingAgreement;
};

// ---- Spot writers ----
// {"event": "subscribe","reqid": 7,"pair": ["XBT/USD"],"subscription": {"name": "ohlc","interval": 5}}:
// "reqid" when aReqId is above 0, "interval" and then "depth" when above 0.
std::string vrxKrakenSubscribePublicText(std::string_view aEvent, const TvrxStringList& aPairs,
                                         std::string_view aName, int32_t aInterval, int32_t aDepth, int64_t aReqId);
// {"event": "subscribe","reqid": 7,"subscription": {"name": "ownTrades", "token": "T"}}
std::string vrxKrakenSubscribePrivateText(std::string_view aEvent, std::string_view aName, std::string_view aToken,
                                          int64_t aReqId);
// {"event": "unsubscribe", "channelID": 42}
std::string vrxKrakenUnsubscribeChannelText(int64_t aChannelId);
// {"event": "ping", "reqid": 93015123}
std::string vrxKrakenPingText(int64_t aReqId);
// The request id of a ping: the local time of day as the number hhmmsszzz.
int64_t vrxKrakenPingReqId();
// The answer to a service's ping: its text with every "ping" (quoted) made "pong".
std::string vrxKrakenPongText(std::string_view aPing);
// {"event": "addOrder", "token": "T", "reqid": 7, "ordertype": "limit", ..., "volume": "0.500000"}:
// prices and the volume after aMask (see vrxKrakenDecimalText: a value the mask would
// change raises EvrxRESTValue).
std::string vrxKrakenAddOrderText(const TvrxWSKrakenOrder& aOrder, std::string_view aToken, int64_t aReqId,
                                  std::string_view aMask);
// {"event": "cancelOrder","token": "T", "reqid": 7, "txid": ["O"]} ("reqid" when above 0).
std::string vrxKrakenCancelOrderText(std::string_view aToken, std::string_view aOrderId, int64_t aReqId);

// ---- Futures writers ----
// {"event":"challenge","api_key":"K"}
std::string vrxKrakenFuturesChallengeText(std::string_view aApiKey);
// {"event": "subscribe","feed":"ticker", "product_ids": ["PI_XBTUSD","PI_ETHUSD"]}; no
// "product_ids" for an empty list.
std::string vrxKrakenFuturesPublicText(std::string_view aEvent, std::string_view aFeed,
                                       const TvrxStringList& aProductIds);
// {"event": "subscribe","feed":"fills", "api_key":"K", "original_challenge":"C", "signed_challenge":"S"}
std::string vrxKrakenFuturesPrivateText(std::string_view aEvent, std::string_view aFeed, std::string_view aApiKey,
                                        std::string_view aChallenge, std::string_view aSignedChallenge);

// ---- Traffic log ----
// The text with the challenge of a {"event":"challenge","message":"C"} answer written
// as "***": with the signed challenge it opens the private feeds, as the subscriptions'
// "original_challenge" does.
std::string vrxKrakenFuturesRedactChallenge(std::string_view aText);
// The text with the "account" of a private feed's message ({"feed":"fills_snapshot",
// "account":"A",...}) written as "***": it names the account the key trades for.
std::string vrxKrakenFuturesRedactAccount(std::string_view aText);

// ---- Readers ----
// The integer of a member's text (a number or a text of digits); 0 when absent or not
// an integer.
int64_t vrxKrakenInteger(const TvrxJSON& aDoc, std::string_view aName);

enum TvrxKrakenSpotKind : uint8_t {
  kskHeartbeat,
  kskPing,
  kskPong,
  kskSubscribed,
  kskUnSubscribed,
  kskSubscriptionError,
  // a subscriptionStatus with another status or none
  kskSubscriptionOther,
  kskSystemStatus,
  // an event this API has no event for (order answers, errors of the service)
  kskOther
};

struct TvrxKrakenSpotMessage {
  TvrxKrakenSpotKind Kind = kskOther;
  std::string ErrorMessage, Pair, Subscription, ChannelName;
  std::string ConnectionId, Status, Version;
  int64_t ChannelId = 0;
  int64_t ReqId = 0;
};

// An event message of the spot stream, by the name of its "event" member.
TvrxKrakenSpotMessage vrxKrakenReadSpotEvent(std::string_view aEvent, const TvrxJSON& aDoc);

enum TvrxKrakenFuturesKind : uint8_t {
  kfkHeartbeat,
  kfkSubscribed,
  kfkUnSubscribed,
  kfkError,
  kfkChallenge,
  kfkInfo,
  kfkOther
};

struct TvrxKrakenFuturesMessage {
  TvrxKrakenFuturesKind Kind = kfkOther;
  std::string Feed, ProductId, Message, Version;
  // A challenge message that carries its "message".
  bool HasMessage = false;
};

TvrxKrakenFuturesMessage vrxKrakenReadFuturesEvent(std::string_view aEvent, const TvrxJSON& aDoc);

}  // namespace vrx
