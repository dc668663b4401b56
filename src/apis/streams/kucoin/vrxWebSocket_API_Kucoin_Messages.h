// The KuCoin streaming protocol apart from any socket: topic texts, the messages a
// client writes, the reading of the connection token answer (the "bullet") and of
// what the service sends. Pure functions, safe on any thread.
//
// Writing: the service's templates, with every inserted text JSON-escaped, so a
// symbol or currency can never end its string early or add members of its own; the
// ids travel as quoted decimal texts, as the service's examples write them.
//
// Reading: the service's messages are JSON objects with a "type" ("welcome", "pong",
// "ack", "message", "error", ...). The connection is usable once "welcome" came.
#pragma once

#include "core/base/vrxJSON.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// The four groups of topics.
enum TwsKucoinChannelsType : uint8_t { kctSpotPublic, kctSpotPrivate, kctFuturesPublic, kctFuturesPrivate };

enum TwsKucoinSpotPublicChannels : uint8_t {
  kccpcSymbolTicker,
  kccpcAllSymbolsTicker,
  kccpcSymbolSnapshot,
  kccpcMarketSnapshot,
  kccpcLevel2MarketData,
  kccpcLevel2_5BestAskBid,
  kccpcLevel2_50BestAskBid,
  kccpcKlines,
  kccpcMatchExecutionData,
  kccpcIndexPrice,
  kccpcMarkPrice,
  kccpcOrderBookChange
};
enum TwsKucoinSpotPrivateChannels : uint8_t {
  kccucTradeOrders,
  kccucAccountBalance,
  kccucPositionStatus,
  kccucMarginTradeOrders,
  kccucStopOrder
};
enum TwsKucoinFuturesPublicChannels : uint8_t {
  kcfpcSymbolTickerV2,
  kcfpcSymbolTicker,
  kcfpcLevel2MarketData,
  kcfpcExecutionData,
  kcfpcLevel2_5BestAskBid,
  kcfpcLevel2_50BestAskBid,
  kcfpcContractMarketData,
  kcfpcSystemAnnouncements,
  kcfpcTransactionStatistics
};
enum TwsKucoinFuturesPrivateChannels : uint8_t {
  kcfucTradeOrders,
  kcfucStopOrder,
  kcfucAccountBalance,
  kcfucPositionChange
};

// Candle intervals of the spot stream (there is no five-minute value).
enum TvrxWSKucoinKlines : uint8_t { kck1m, kck3m, kck15m, kck30m, kck1h, kck2h, kck4h, kck6h, kck8h, kck12h, kck1d, kck1w };
// "1min" ... "1week"; "" outside the enumeration.
std::string vrxKucoinKlinesText(TvrxWSKucoinKlines aValue);

// The topic of channel aChannel (an ordinal of aGroup's enumeration) with
// aArgument: public topics are the channel's path, ":" and the argument (also when
// it is empty); private topics are the path alone, but for the margin loans and the
// futures position, whose paths end in ":" followed by the argument. False for a
// group or channel outside the enumerations.
bool vrxKucoinTopic(TwsKucoinChannelsType aGroup, int aChannel, std::string_view aArgument, std::string& aTopic);
bool vrxKucoinIsPrivateGroup(TwsKucoinChannelsType aGroup);

// {"id": "<id>", "type": "<type>", "topic":"<topic>", "privateChannel": <p>, "response": <ack>}
std::string vrxKucoinTopicMessageText(int64_t aId, std::string_view aType, std::string_view aTopic, bool aPrivate,
                                      bool aAck);
// {"id":"<id>","type":"ping"}
std::string vrxKucoinPingText(int64_t aId);

// What a connection token answer gives: the token and the first instance server's
// endpoint and ping interval (milliseconds).
struct TvrxKucoinBullet {
  bool HasEndpoint = false;  // "data", "instanceServers"[0] and its "endpoint" were there
  std::string Token;         // "data"."token", decoded; empty when missing
  std::string Endpoint;      // decoded
  bool HasPingInterval = false;
  int64_t PingIntervalMs = 0;
};
// Reads aText into aDocument (cleared first). Never raises.
TvrxKucoinBullet vrxKucoinReadBullet(TvrxJSON& aDocument, std::string_view aText);
// The WebSocket URL of a bullet: the endpoint with the token as its "token" query
// item, percent-encoded (a Base64 token's "+" would otherwise arrive as a blank).
std::string vrxKucoinStreamURL(const TvrxKucoinBullet& aBullet);
// The client's heart-beat for a ping interval: whole seconds less one; the
// heart-beat is switched on only above 2 seconds.
int32_t vrxKucoinHeartBeatSeconds(int64_t aPingIntervalMs);

enum TvrxKucoinMessageKind : uint8_t {
  kmkOther,    // not JSON, or no "type" text
  kmkWelcome,  // "welcome": the connection is usable
  kmkPong,
  kmkAck,
  kmkMessage,
  kmkError,
  kmkUnknown   // another "type"
};
// Reads aText into aDocument (cleared first) and classifies it by "type". Never
// raises; allocates nothing once the document has grown.
TvrxKucoinMessageKind vrxKucoinReadMessage(TvrxJSON& aDocument, std::string_view aText);

}  // namespace vrx
