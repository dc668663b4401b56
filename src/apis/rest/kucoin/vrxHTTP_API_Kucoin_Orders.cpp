#include "apis/rest/kucoin/vrxHTTP_API_Kucoin_Orders.h"

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxJSON.h"

#include <iterator>

namespace vrx {

namespace {

template <size_t N>
std::string TextOf(const char* const (&aTexts)[N], unsigned aValue) {
  return aValue < N ? aTexts[aValue] : "";
}

// Every member goes in through these: texts escaped, flags as the literal true.
void AddText(TvrxJSON& aDoc, const char* aName, std::string_view aValue) {
  aDoc.AddPair(aName, vrxRESTJSONString(aValue));
}
void AddTrue(TvrxJSON& aDoc, const char* aName) { aDoc.AddPair(aName, true); }

// The record's order id, or a new one when it has none; the record takes it only
// once the whole body is written, so a refused value leaves the record as it was.
std::string ClientOidOf(const std::string& aClientOid) {
  return aClientOid.empty() ? vrxNewGuidText() : aClientOid;
}

}  // namespace

std::string vrxKucoinText(TvrxHTTPKucoinOrderSide aValue) {
  static const char* const texts[] = {"", "buy", "sell"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinOrderType aValue) {
  static const char* const texts[] = {"", "market", "limit"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinSelfTradePrevention aValue) {
  static const char* const texts[] = {"", "CN", "CO", "CB", "DC"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinTimeInForce aValue) {
  static const char* const texts[] = {"", "GTC", "GTT", "IOC", "FOK"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinTradeType aValue) {
  static const char* const texts[] = {"", "TRADE", "MARGIN_TRADE"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinMarginMode aValue) {
  static const char* const texts[] = {"", "cross", "isolated"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinStopType aValue) {
  static const char* const texts[] = {"", "loss", "entry"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinStopFuturesType aValue) {
  static const char* const texts[] = {"", "down", "up"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinStopFuturesPriceType aValue) {
  static const char* const texts[] = {"", "TP", "IP", "MP"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinTimeInForceFutures aValue) {
  static const char* const texts[] = {"", "GTC", "IOC"};
  return TextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinChartIntervals aValue) {
  static const char* const texts[] = {"1min",  "3min",  "5min",  "15min",  "30min", "1hour", "2hour",
                                      "4hour", "6hour", "8hour", "12hour", "1day",  "1week"};
  return TextOf(texts, aValue);
}

std::string vrxKucoinFloatText(double aValue) { return vrxRESTFloatText(aValue, 8); }

// ---- Spot ----

std::string TvrxHTTPKucoinSpotOrder::GetJSON() {
  const std::string clientOid = ClientOidOf(ClientOid);
  TvrxJSON doc;
  AddText(doc, "clientOid", clientOid);
  AddText(doc, "side", vrxKucoinText(Side));
  AddText(doc, "symbol", Symbol);
  if (OrderType != kotNone) AddText(doc, "type", vrxKucoinText(OrderType));
  if (!Remark.empty()) AddText(doc, "remark", Remark);
  if (Stp != kstpNone) AddText(doc, "stp", vrxKucoinText(Stp));
  if (TradeType != kttNone) {
    AddText(doc, "tradeType", vrxKucoinText(TradeType));
    if (TradeType == kttMarginTrade) {
      if (MarginMode != kmmNone) AddText(doc, "marginMode", vrxKucoinText(MarginMode));
      if (AutoBorrow) AddTrue(doc, "autoBorrow");
    }
  }
  if (OrderType == kotMarket) {
    if (Size != 0)
      AddText(doc, "size", vrxKucoinFloatText(Size));
    else if (Funds != 0)
      AddText(doc, "funds", vrxKucoinFloatText(Funds));
  } else {
    AddText(doc, "price", vrxKucoinFloatText(Price));
    AddText(doc, "size", vrxKucoinFloatText(Size));
    if (TimeInForce != ktifNone) AddText(doc, "timeInForce", vrxKucoinText(TimeInForce));
    if (CancelAfter > 0) AddText(doc, "cancelAfter", std::to_string(CancelAfter));
    // The service takes postOnly only for orders that may rest on the book.
    if (PostOnly && (TimeInForce == ktifNone || TimeInForce == ktifGTC || TimeInForce == ktifGTT))
      AddTrue(doc, "postOnly");
    if (Hidden) AddTrue(doc, "hidden");
    if (Iceberg) AddTrue(doc, "iceberg");
    if (VisibleSize > 0) AddText(doc, "visibleSize", std::to_string(VisibleSize));
  }
  if (Stop != kstNone) {
    AddText(doc, "stop", vrxKucoinText(Stop));
    AddText(doc, "stopPrice", vrxKucoinFloatText(StopPrice));
  }
  std::string text = doc.Text();
  ClientOid = clientOid;
  return text;
}

// ---- Futures ----

std::string TvrxHTTPKucoinFuturesOrder::GetJSON() {
  const std::string clientOid = ClientOidOf(ClientOid);
  TvrxJSON doc;
  AddText(doc, "clientOid", clientOid);
  AddText(doc, "side", vrxKucoinText(Side));
  AddText(doc, "symbol", Symbol);
  if (OrderType != kotNone) AddText(doc, "type", vrxKucoinText(OrderType));
  if (!Leverage.empty()) AddText(doc, "leverage", Leverage);
  if (!Remark.empty()) AddText(doc, "remark", Remark);
  if (ReduceOnly) AddTrue(doc, "reduceOnly");
  if (CloseOrder) AddTrue(doc, "closeOrder");
  if (ForceHold) AddTrue(doc, "forceHold");
  if (OrderType != kotMarket) {
    AddText(doc, "price", vrxKucoinFloatText(Price));
    AddText(doc, "size", std::to_string(Size));
    if (TimeInForce != ktiffNone) AddText(doc, "timeInForce", vrxKucoinText(TimeInForce));
    if (PostOnly && TimeInForce != ktiffIOC) AddTrue(doc, "postOnly");
    // A post-only order is never hidden or an iceberg: the service refuses the mix.
    if (Hidden && !PostOnly) AddTrue(doc, "hidden");
    if (Iceberg && !PostOnly) AddTrue(doc, "iceberg");
    if (VisibleSize > 0) AddText(doc, "visibleSize", std::to_string(VisibleSize));
  } else if (Size != 0) {
    AddText(doc, "size", std::to_string(Size));
  }
  if (Stop != ksftNone) {
    AddText(doc, "stop", vrxKucoinText(Stop));
    AddText(doc, "stopPriceType", vrxKucoinText(StopPriceType));
    AddText(doc, "stopPrice", vrxKucoinFloatText(StopPrice));
  }
  std::string text = doc.Text();
  ClientOid = clientOid;
  return text;
}

}  // namespace vrx
