/*
 * Builds the JSON texts the Kraken stream APIs write, removes challenge and account values from
 * traffic-log entries, and reads received event documents into message records. The writers
 * assemble each text by concatenation, passing every string value through JSON escaping, and they
 * leave optional members out when their value is zero or empty. The readers take member texts as
 * they stand in the document and decode their escapes before storing them. No function keeps
 * state, so each can be called from any thread in any order.
 */
#include "apis/streams/kraken/vrxWebSocket_API_Kraken_Messages.h"

#include "apis/rest/kraken/vrxHTTP_API_Kraken.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <charconv>
#include <chrono>
#include <ctime>

namespace vrx {

namespace {

// aText as the content of a JSON string.
void AppendEscaped(std::string& aOut, std::string_view aText) { aOut += vrxJSONEscape(aText); }

// Every string value written goes through here, so a quote or backslash in a pair, token or key
// cannot end the value early.
void AppendQuoted(std::string& aOut, std::string_view aText) {
  aOut += '"';
  AppendEscaped(aOut, aText);
  aOut += '"';
}

// The member's text as it stands in the document; a missing member gives an empty view, so missing
// and empty read the same.
std::string_view Text(const TvrxJSON& aDoc, std::string_view aName) {
  std::string_view value;
  return aDoc.FindText(aName, value) ? value : std::string_view();
}

// The text of a member with its JSON escapes decoded.
std::string Decoded(const TvrxJSON& aDoc, std::string_view aName) { return vrxJSONUnescape(Text(aDoc, aName)); }

}  // namespace

// Any value outside the enumeration gives 0, which the public writer treats as no interval (it
// writes one only when above 0).
int32_t vrxKrakenIntervalMinutes(TvrxWSKrakenInterval aValue) {
  switch (aValue) {
    case kin1min: return 1;
    case kin5min: return 5;
    case kin15min: return 15;
    case kin30min: return 30;
    case kin60min: return 60;
    case kin240min: return 240;
    case kin1440min: return 1440;
    case kin10080min: return 10080;
    case kin21600min: return 21600;
  }
  return 0;
}

// Any value outside the enumeration gives 0, which the public writer treats as no depth.
int32_t vrxKrakenDepthNumber(TvrxWSKrakenDepth aValue) {
  switch (aValue) {
    case kde10: return 10;
    case kde25: return 25;
    case kde100: return 100;
    case kde500: return 500;
    case kde1000: return 1000;
  }
  return 0;
}

// kotNone and any value outside the enumeration give "". The order writer still writes "ordertype"
// with that empty value.
const char* vrxKrakenOrderTypeText(TvrxWSKrakenOrderType aValue) {
  switch (aValue) {
    case TvrxWSKrakenOrderType::kotMarket: return "market";
    case TvrxWSKrakenOrderType::kotLimit: return "limit";
    case TvrxWSKrakenOrderType::kotStopLoss: return "stop-loss";
    case TvrxWSKrakenOrderType::kotTakeProfit: return "take-profit";
    case TvrxWSKrakenOrderType::kotStopLossProfit: return "stop-loss-profit";
    case TvrxWSKrakenOrderType::kotStopLossProfitLimit: return "stop-loss-profit-limit";
    case TvrxWSKrakenOrderType::kotStopLossLimit: return "stop-loss-limit";
    case TvrxWSKrakenOrderType::kotTakeProfitLimit: return "take-profit-limit";
    case TvrxWSKrakenOrderType::kotTrailingStop: return "trailing-stop";
    case TvrxWSKrakenOrderType::kotTrailingStopLimit: return "trailing-stop-limit";
    case TvrxWSKrakenOrderType::kotStopLossAndLimit: return "stop-loss-and-limit";
    case TvrxWSKrakenOrderType::kotNone: break;
  }
  return "";
}

// kosNone and any value outside the enumeration give "", which is written as an empty "type".
const char* vrxKrakenOrderSideText(TvrxWSKrakenOrderSide aValue) {
  switch (aValue) {
    case TvrxWSKrakenOrderSide::kosBuy: return "buy";
    case TvrxWSKrakenOrderSide::kosSell: return "sell";
    case TvrxWSKrakenOrderSide::kosNone: break;
  }
  return "";
}

// ---- Spot writers ----

std::string vrxKrakenSubscribePublicText(std::string_view aEvent, const TvrxStringList& aPairs,
                                         std::string_view aName, int32_t aInterval, int32_t aDepth,
                                         int64_t aReqId) {
  // Example: event "subscribe", pairs XBT/USD and ETH/USD, name "ohlc", interval 5, depth 0, reqid
  // 0 give {"event": "subscribe","pair": ["XBT/USD","ETH/USD"],"subscription": {"name":
  // "ohlc","interval": 5}}. An empty pair list gives "pair": [].
  std::string out = "{\"event\": ";
  AppendQuoted(out, aEvent);
  if (aReqId > 0) out += ",\"reqid\": " + std::to_string(aReqId);
  out += ",\"pair\": [";
  for (size_t i = 0; i < aPairs.size(); ++i) {
    if (i) out += ',';
    AppendQuoted(out, aPairs[i]);
  }
  out += "],\"subscription\": {\"name\": ";
  AppendQuoted(out, aName);
  if (aInterval > 0) out += ",\"interval\": " + std::to_string(aInterval);
  if (aDepth > 0) out += ",\"depth\": " + std::to_string(aDepth);
  out += "}}";
  return out;
}

// The token is written even when empty; only reqid is optional.
std::string vrxKrakenSubscribePrivateText(std::string_view aEvent, std::string_view aName, std::string_view aToken,
                                          int64_t aReqId) {
  std::string out = "{\"event\": ";
  AppendQuoted(out, aEvent);
  if (aReqId > 0) out += ",\"reqid\": " + std::to_string(aReqId);
  out += ",\"subscription\": {\"name\": ";
  AppendQuoted(out, aName);
  out += ", \"token\": ";
  AppendQuoted(out, aToken);
  out += "}}";
  return out;
}

// The channel id is written as a bare number.
std::string vrxKrakenUnsubscribeChannelText(int64_t aChannelId) {
  return "{\"event\": \"unsubscribe\", \"channelID\": " + std::to_string(aChannelId) + "}";
}

std::string vrxKrakenPingText(int64_t aReqId) {
  return "{\"event\": \"ping\", \"reqid\": " + std::to_string(aReqId) + "}";
}

// The id encodes the local time as HHMMSSmmm. At 14:05:09.123 it is ((14*100+5)*100+9)*1000+123 =
// 140509123. Ids repeat each day, and two pings in the same millisecond share one.
int64_t vrxKrakenPingReqId() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The milliseconds come from the same time point that gave the seconds, so the last three digits
  // match that second.
  const int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((int64_t(local.tm_hour) * 100 + local.tm_min) * 100 + local.tm_sec) * 1000 + ms;
}

std::string vrxKrakenPongText(std::string_view aPing) {
  std::string out(aPing);
  // Every quoted "ping" is replaced, not only the event value. The search resumes past the six
  // replaced characters, so it never rescans them. For example, {"event":"ping","reqid":42}
  // becomes {"event":"pong","reqid":42}.
  for (size_t at = 0; (at = out.find("\"ping\"", at)) != std::string::npos; at += 6) out.replace(at, 6, "\"pong\"");
  return out;
}

// Every member after the token and reqid is written as a JSON string, the volume and validate
// included. They always come in the order token, reqid, ordertype, type, pair, then the optional
// members.
std::string vrxKrakenAddOrderText(const TvrxWSKrakenOrder& aOrder, std::string_view aToken, int64_t aReqId,
                                  std::string_view aMask) {
  std::string out = "{\"event\": \"addOrder\"";
  auto member = [&](std::string_view aName, std::string_view aValue) {
    out += ", \"";
    out += aName;
    out += "\": ";
    AppendQuoted(out, aValue);
  };
  auto decimal = [&](std::string_view aName, double aValue) { member(aName, vrxKrakenDecimalText(aValue, aMask)); };
  out += ", \"token\": ";
  AppendQuoted(out, aToken);
  if (aReqId > 0) out += ", \"reqid\": " + std::to_string(aReqId);
  const std::string_view type = vrxKrakenOrderTypeText(aOrder.OrderType);
  member("ordertype", type);
  member("type", vrxKrakenOrderSideText(aOrder._Type));
  member("pair", aOrder.Pair);
  // A price or price2 of exactly 0 is taken as unset and left out. The order type word is passed
  // so the price text can depend on it.
  if (aOrder.Price != 0) member("price", vrxKrakenPriceText(type, aOrder.Price, aMask, aOrder.PricePercent));
  if (aOrder.Price2 != 0) member("price2", vrxKrakenPrice2Text(type, aOrder.Price2, aMask, aOrder.Price2Percent));
  // A volume of 0 closes a margin position whatever its size; below 0 there is none.
  decimal("volume", aOrder.Volume == 0 ? 0 : vrxRESTPositive(aOrder.Volume, "Volume"));
  // The optional text members are written only when non-empty. Pairing each name with a pointer
  // keeps the name and field together without copying the strings.
  const std::pair<const char*, const std::string*> texts[] = {{"leverage", &aOrder.Leverage},
                                                              {"oflags", &aOrder.OFlags},
                                                              {"starttm", &aOrder.StartTm},
                                                              {"expiretm", &aOrder.ExpireTm},
                                                              {"userref", &aOrder.UserRef}};
  for (const auto& [name, value] : texts)
    if (!value->empty()) member(name, *value);
  // When Validate is false the member is left out rather than written as false.
  if (aOrder.Validate) member("validate", "true");
  const std::string_view closeType = vrxKrakenOrderTypeText(aOrder.Close_OrderType);
  // The close prices are formatted with closeType, which is "" when no close order type is set. A
  // close price is never written as a percentage.
  if (aOrder.Close_OrderType != TvrxWSKrakenOrderType::kotNone) member("close[ordertype]", closeType);
  if (aOrder.Close_Price != 0) member("close[price]", vrxKrakenPriceText(closeType, aOrder.Close_Price, aMask, false));
  if (aOrder.Close_Price2 != 0)
    member("close[price2]", vrxKrakenPrice2Text(closeType, aOrder.Close_Price2, aMask, false));
  if (!aOrder.TradingAgreement.empty()) member("trading_agreement", aOrder.TradingAgreement);
  out += '}';
  return out;
}

// A single order id is sent inside a one-element txid array.
std::string vrxKrakenCancelOrderText(std::string_view aToken, std::string_view aOrderId, int64_t aReqId) {
  std::string out = "{\"event\": \"cancelOrder\",\"token\": ";
  AppendQuoted(out, aToken);
  if (aReqId > 0) out += ", \"reqid\": " + std::to_string(aReqId);
  out += ", \"txid\": [";
  AppendQuoted(out, aOrderId);
  out += "]}";
  return out;
}

// ---- Traffic log ----

// Both rules read every JSON object of an entry: a heartbeat may come first.
std::string vrxKrakenFuturesRedactChallenge(std::string_view aText) {
  // Entries that never mention "challenge" are returned without parsing. Otherwise the message of
  // each challenge event is collected, and each occurrence of it anywhere in the entry becomes
  // "***". That includes the original_challenge of a private request written in the same entry.
  std::string out(aText);
  if (out.find("challenge") == std::string::npos) return out;
  std::vector<std::string> values;
  vrxForEachLogJSONObject(aText, [&](size_t aStart, size_t aSize) {
    TvrxJSON doc;
    doc.Read(aText.substr(aStart, aSize));
    std::string_view event, message;
    if (doc.FindText("event", event) && event == "challenge" && doc.FindText("message", message) && !message.empty())
      values.emplace_back(message);
  });
  // The value as it stands in the text (its escapes kept), wherever it stands.
  for (const std::string& value : values)
    for (size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + 3))
      out.replace(at, value.size(), "***");
  return out;
}

// The entry must contain both an "account" name and a "feed" name. The accounts of objects that
// have a feed are collected as quoted texts. Only values that directly follow an "account" name
// are masked, and the same text elsewhere in the entry stays.
std::string vrxKrakenFuturesRedactAccount(std::string_view aText) {
  std::string out(aText);
  constexpr std::string_view kMember = "\"account\"";
  if (out.find(kMember) == std::string::npos || out.find("\"feed\"") == std::string::npos) return out;
  std::vector<std::string> values;
  vrxForEachLogJSONObject(aText, [&](size_t aStart, size_t aSize) {
    TvrxJSON doc;
    doc.Read(aText.substr(aStart, aSize));
    std::string_view feed, account;
    if (doc.FindText("feed", feed) && doc.FindText("account", account) && !account.empty())
      values.push_back("\"" + std::string(account) + "\"");
  });
  // The member's value as it stands in the text (its escapes kept), after its name.
  for (const std::string& value : values) {
    // The search resumes one character after each name found, so every "account" member in the
    // entry is checked.
    for (size_t at = out.find(kMember); at != std::string::npos; at = out.find(kMember, at + 1)) {
      size_t start = at + kMember.size();
      while (start < out.size() && (out[start] == ' ' || out[start] == ':')) ++start;
      // Only the inside of the quoted value is replaced, so "account": "abc" becomes "account":
      // "***" and the quotes stay.
      if (out.compare(start, value.size(), value) == 0) out.replace(start + 1, value.size() - 2, "***");
    }
  }
  return out;
}

// ---- Futures writers ----

std::string vrxKrakenFuturesChallengeText(std::string_view aApiKey) {
  // The api_key is written even when empty.
  std::string out = "{\"event\":\"challenge\",\"api_key\":";
  AppendQuoted(out, aApiKey);
  out += '}';
  return out;
}

namespace {

// The object is left open; each caller appends its members and the closing brace.
std::string FuturesOpening(std::string_view aEvent, std::string_view aFeed) {
  std::string out = "{\"event\": ";
  AppendQuoted(out, aEvent);
  out += ",\"feed\":";
  AppendQuoted(out, aFeed);
  return out;
}

}  // namespace

std::string vrxKrakenFuturesPublicText(std::string_view aEvent, std::string_view aFeed,
                                       const TvrxStringList& aProductIds) {
  std::string out = FuturesOpening(aEvent, aFeed);
  // An empty list leaves product_ids out entirely, which is how the heartbeat feed is requested.
  if (!aProductIds.empty()) {
    out += ", \"product_ids\": [";
    for (size_t i = 0; i < aProductIds.size(); ++i) {
      if (i) out += ',';
      AppendQuoted(out, aProductIds[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

// The challenge and its signature are written as given, even when empty.
std::string vrxKrakenFuturesPrivateText(std::string_view aEvent, std::string_view aFeed, std::string_view aApiKey,
                                        std::string_view aChallenge, std::string_view aSignedChallenge) {
  std::string out = FuturesOpening(aEvent, aFeed);
  out += ", \"api_key\":";
  AppendQuoted(out, aApiKey);
  out += ", \"original_challenge\":";
  AppendQuoted(out, aChallenge);
  out += ", \"signed_challenge\":";
  AppendQuoted(out, aSignedChallenge);
  out += '}';
  return out;
}

// ---- Readers ----

int64_t vrxKrakenInteger(const TvrxJSON& aDoc, std::string_view aName) {
  // The whole text must parse as a decimal integer. "42" and "-3" are read, while "", "4.5", "+4",
  // " 4" and values beyond int64 all give 0, the same as a real 0.
  const std::string_view text = Text(aDoc, aName);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// An unknown event leaves the record with its default Kind, and the caller then passes the text on
// unchanged.
TvrxKrakenSpotMessage vrxKrakenReadSpotEvent(std::string_view aEvent, const TvrxJSON& aDoc) {
  TvrxKrakenSpotMessage m;
  if (aEvent == "heartbeat") {
    m.Kind = kskHeartbeat;
  } else if (aEvent == "ping") {
    m.Kind = kskPing;
  } else if (aEvent == "pong") {
    m.Kind = kskPong;
  } else if (aEvent == "subscriptionStatus") {
    m.Pair = Decoded(aDoc, "pair");
    if (const TvrxJSON* subscription = aDoc.FindChild("subscription")) m.Subscription = Decoded(*subscription, "name");
    m.ReqId = vrxKrakenInteger(aDoc, "reqid");
    std::string_view status, error;
    // An errorMessage takes precedence over status, so a refused request is reported as an error
    // whatever its status says.
    if (aDoc.FindText("errorMessage", error)) {
      m.Kind = kskSubscriptionError;
      m.ErrorMessage = vrxJSONUnescape(error);
    } else if (aDoc.FindText("status", status)) {
      m.ChannelId = vrxKrakenInteger(aDoc, "channelID");
      m.ChannelName = Decoded(aDoc, "channelName");
      // Any other status, or none, gives kskSubscriptionOther. A missing channelID reads as 0.
      m.Kind = status == "subscribed" ? kskSubscribed : status == "unsubscribed" ? kskUnSubscribed : kskSubscriptionOther;
    } else {
      m.Kind = kskSubscriptionOther;
    }
  } else if (aEvent == "systemStatus") {
    m.Kind = kskSystemStatus;
    m.ConnectionId = Decoded(aDoc, "connectionID");
    m.Status = Decoded(aDoc, "status");
    m.Version = Decoded(aDoc, "version");
  }
  return m;
}

TvrxKrakenFuturesMessage vrxKrakenReadFuturesEvent(std::string_view aEvent, const TvrxJSON& aDoc) {
  TvrxKrakenFuturesMessage m;
  if (aEvent == "heartbeat") {
    m.Kind = kfkHeartbeat;
  } else if (aEvent == "subscribed" || aEvent == "unsubscribed") {
    m.Kind = aEvent == "subscribed" ? kfkSubscribed : kfkUnSubscribed;
    m.Feed = Decoded(aDoc, "feed");
    // Only the first product is reported.
    std::string_view product;
    // An empty or missing product_ids array leaves ProductId empty.
    if (const TvrxJSON* ids = aDoc.FindChild("product_ids"); ids && ids->ItemText(0, product))
      m.ProductId = vrxJSONUnescape(product);
  } else if (aEvent == "error") {
    m.Kind = kfkError;
    m.Message = Decoded(aDoc, "message");
  } else if (aEvent == "challenge") {
    m.Kind = kfkChallenge;
    std::string_view message;
    // HasMessage tells a challenge with no message member from one whose message is empty.
    m.HasMessage = aDoc.FindText("message", message);
    m.Message = vrxJSONUnescape(message);
  } else if (aEvent == "info") {
    m.Kind = kfkInfo;
    m.Version = Decoded(aDoc, "version");
  }
  return m;
}

}  // namespace vrx
