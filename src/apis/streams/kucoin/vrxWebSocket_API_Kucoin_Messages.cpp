#include "apis/streams/kucoin/vrxWebSocket_API_Kucoin_Messages.h"

#include "core/base/vrxBase_Encoding.h"

#include <charconv>
#include <iterator>

namespace vrx {

namespace {

// The channels' paths in the order of their enumerations. A private path that ends
// in ":" takes the argument after it.
constexpr const char* kSpotPublic[] = {"/market/ticker",
                                       "/market/ticker",
                                       "/market/snapshot",
                                       "/market/snapshot",
                                       "/market/level2",
                                       "/spotMarket/level2Depth5",
                                       "/spotMarket/level2Depth50",
                                       "/market/candles",
                                       "/market/match",
                                       "/indicator/index",
                                       "/indicator/markPrice",
                                       "/margin/fundingBook"};
constexpr const char* kSpotPrivate[] = {"/spotMarket/tradeOrders", "/account/balance", "/margin/position",
                                        "/margin/loan:", "/spotMarket/advancedOrders"};
constexpr const char* kFuturesPublic[] = {"/contractMarket/tickerV2",      "/contractMarket/ticker",
                                          "/contractMarket/level2",        "/contractMarket/execution",
                                          "/contractMarket/level2Depth5",  "/contractMarket/level2Depth50",
                                          "/contract/instrument",          "/contract/announcement",
                                          "/contractMarket/snapshot"};
constexpr const char* kFuturesPrivate[] = {"/contractMarket/tradeOrders", "/contractMarket/advancedOrders",
                                           "/contractAccount/wallet", "/contract/position:"};
static_assert(std::size(kSpotPublic) == kccpcOrderBookChange + 1);
static_assert(std::size(kSpotPrivate) == kccucStopOrder + 1);
static_assert(std::size(kFuturesPublic) == kcfpcTransactionStatistics + 1);
static_assert(std::size(kFuturesPrivate) == kcfucPositionChange + 1);

template <size_t N>
const char* PathOf(const char* const (&aPaths)[N], int aChannel) {
  return aChannel >= 0 && size_t(aChannel) < N ? aPaths[aChannel] : nullptr;
}

bool IsText(TvrxJSONtype aType) { return aType == vrxJSONString; }

// A value inside a string of the service's templates: escaped, but with the solidus
// as the service writes it in its topics ("/market/ticker"). An escaped solidus is
// always its own pair "\/" after whole pairs, so taking the backslash away changes
// no other escape.
std::string TemplateText(std::string_view aText) {
  std::string escaped = vrxJSONEscape(aText), out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size()) {
      if (escaped[i + 1] != '/') out += escaped[i];
      out += escaped[++i];
      continue;
    }
    out += escaped[i];
  }
  return out;
}

}  // namespace

std::string vrxKucoinKlinesText(TvrxWSKucoinKlines aValue) {
  static const char* const texts[] = {"1min",  "3min",  "15min",  "30min", "1hour", "2hour",
                                      "4hour", "6hour", "8hour", "12hour", "1day",  "1week"};
  static_assert(std::size(texts) == kck1w + 1);
  return aValue < std::size(texts) ? texts[aValue] : "";
}

bool vrxKucoinIsPrivateGroup(TwsKucoinChannelsType aGroup) {
  return aGroup == kctSpotPrivate || aGroup == kctFuturesPrivate;
}

bool vrxKucoinTopic(TwsKucoinChannelsType aGroup, int aChannel, std::string_view aArgument, std::string& aTopic) {
  const char* path = nullptr;
  switch (aGroup) {
    case kctSpotPublic: path = PathOf(kSpotPublic, aChannel); break;
    case kctSpotPrivate: path = PathOf(kSpotPrivate, aChannel); break;
    case kctFuturesPublic: path = PathOf(kFuturesPublic, aChannel); break;
    case kctFuturesPrivate: path = PathOf(kFuturesPrivate, aChannel); break;
  }
  if (!path) return false;
  aTopic = path;
  if (!vrxKucoinIsPrivateGroup(aGroup)) {
    aTopic += ':';
    aTopic += aArgument;
  } else if (!aTopic.empty() && aTopic.back() == ':') {
    aTopic += aArgument;
  }
  return true;
}

std::string vrxKucoinTopicMessageText(int64_t aId, std::string_view aType, std::string_view aTopic, bool aPrivate,
                                      bool aAck) {
  return "{\"id\": \"" + std::to_string(aId) + "\", \"type\": \"" + TemplateText(aType) + "\", \"topic\":\"" +
         TemplateText(aTopic) + "\", \"privateChannel\": " + (aPrivate ? "true" : "false") +
         ", \"response\": " + (aAck ? "true" : "false") + "}";
}

std::string vrxKucoinPingText(int64_t aId) { return "{\"id\":\"" + std::to_string(aId) + "\",\"type\":\"ping\"}"; }

TvrxKucoinBullet vrxKucoinReadBullet(TvrxJSON& aDocument, std::string_view aText) {
  TvrxKucoinBullet bullet;
  aDocument.Read(aText);
  const TvrxJSON* data = aDocument.LastRead() == jrWhole ? aDocument.FindChild("data") : nullptr;
  if (!data) return bullet;
  std::string_view value;
  TvrxJSONtype type;
  if (data->FindText("token", value, &type) && IsText(type)) bullet.Token = vrxJSONUnescape(value);
  const TvrxJSON* servers = data->FindChild("instanceServers");
  const TvrxJSON* first = servers ? servers->ItemChild(0) : nullptr;
  if (!first || !first->FindText("endpoint", value, &type) || !IsText(type)) return bullet;
  bullet.HasEndpoint = true;
  bullet.Endpoint = vrxJSONUnescape(value);
  // A whole number of milliseconds, as a number or as a text of digits.
  if (first->FindText("pingInterval", value, &type) && (type == vrxJSONNumber || IsText(type))) {
    int64_t ms = 0;
    const auto result = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (result.ec == std::errc() && result.ptr == value.data() + value.size() && ms >= 0) {
      bullet.HasPingInterval = true;
      bullet.PingIntervalMs = ms;
    }
  }
  return bullet;
}

std::string vrxKucoinStreamURL(const TvrxKucoinBullet& aBullet) {
  const char separator = aBullet.Endpoint.find('?') == std::string::npos ? '?' : '&';
  return aBullet.Endpoint + separator + "token=" + vrxURLEncode(aBullet.Token);
}

int32_t vrxKucoinHeartBeatSeconds(int64_t aPingIntervalMs) {
  const int64_t seconds = aPingIntervalMs / 1000 - 1;
  return seconds > INT32_MAX ? INT32_MAX : int32_t(seconds);
}

TvrxKucoinMessageKind vrxKucoinReadMessage(TvrxJSON& aDocument, std::string_view aText) {
  aDocument.Read(aText);
  std::string_view type;
  TvrxJSONtype kind;
  if (aDocument.LastRead() != jrWhole || !aDocument.FindText("type", type, &kind) || !IsText(kind)) return kmkOther;
  if (type == "welcome") return kmkWelcome;
  if (type == "pong") return kmkPong;
  if (type == "ack") return kmkAck;
  if (type == "message") return kmkMessage;
  if (type == "error") return kmkError;
  return kmkUnknown;
}

}  // namespace vrx
