#include "apis/rest/kucoin/vrxHTTP_API_Kucoin_Orders.h"

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxJSON.h"

#include <iterator>

namespace vrx {

namespace {

// Every member goes in through these: texts escaped, flags as the literal true.
void AddOrderText(TvrxJSON& aDoc, const char* aName, std::string_view aValue) {
  aDoc.AddPair(aName, vrxRESTJSONString(aValue));
}
void AddTrue(TvrxJSON& aDoc, const char* aName) { aDoc.AddPair(aName, true); }

// A quantity or price the service takes only above 0, as text.
std::string PositiveText(double aValue, std::string_view aWhat) {
  return vrxKucoinFloatText(vrxRESTPositive(aValue, aWhat));
}

// The leverage of a futures order as the JSON number the service reads: it requires
// one, 1 unless the caller gave another; a text that is no number above 0 is refused.
// Leading zeros go ("05" is no JSON number), every given digit stays.
std::string LeverageNumber(const std::string& aLeverage) {
  if (aLeverage.empty()) return "1";
  std::string text = vrxRESTDecimalText(aLeverage);
  if (text[0] == '-' || text.find_first_not_of("0.") == std::string::npos)
    throw EvrxRESTValue("Leverage must be above 0, not " + text);
  const size_t first = text.find_first_not_of('0');
  text.erase(0, text[first] == '.' ? first - 1 : first);
  return text;
}

// The record's order id, or a new one when it has none; the record takes it only
// once the whole body is written, so a refused value leaves the record as it was.
std::string ClientOidOf(const std::string& aClientOid) {
  return aClientOid.empty() ? vrxNewGuidText() : aClientOid;
}

}  // namespace

std::string vrxKucoinText(TvrxHTTPKucoinOrderSide aValue) {
  static const char* const texts[] = {"", "buy", "sell"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinOrderType aValue) {
  static const char* const texts[] = {"", "market", "limit"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinSelfTradePrevention aValue) {
  static const char* const texts[] = {"", "CN", "CO", "CB", "DC"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinTimeInForce aValue) {
  static const char* const texts[] = {"", "GTC", "GTT", "IOC", "FOK"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinTradeType aValue) {
  static const char* const texts[] = {"", "TRADE", "MARGIN_TRADE"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinMarginMode aValue) {
  static const char* const texts[] = {"", "cross", "isolated"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinStopType aValue) {
  static const char* const texts[] = {"", "loss", "entry"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinStopFuturesType aValue) {
  static const char* const texts[] = {"", "down", "up"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinStopFuturesPriceType aValue) {
  static const char* const texts[] = {"", "TP", "IP", "MP"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinTimeInForceFutures aValue) {
  static const char* const texts[] = {"", "GTC", "IOC"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxKucoinText(TvrxHTTPKucoinChartIntervals aValue) {
  static const char* const texts[] = {"1min",  "3min",  "5min",  "15min",  "30min", "1hour", "2hour",
                                      "4hour", "6hour", "8hour", "12hour", "1day",  "1week"};
  return vrxRESTTextOf(texts, aValue);
}

std::string vrxKucoinFloatText(double aValue) { return vrxRESTFloatText(aValue, 8); }

// ---- Spot ----

std::string TvrxHTTPKucoinSpotOrder::GetJSON() {
  const std::string clientOid = ClientOidOf(ClientOid);
  TvrxJSON doc;
  AddOrderText(doc, "clientOid", clientOid);
  AddOrderText(doc, "side", vrxKucoinText(Side));
  AddOrderText(doc, "symbol", Symbol);
  if (OrderType != kotNone) AddOrderText(doc, "type", vrxKucoinText(OrderType));
  if (!Remark.empty()) AddOrderText(doc, "remark", Remark);
  if (Stp != kstpNone) AddOrderText(doc, "stp", vrxKucoinText(Stp));
  if (TradeType != kttNone) {
    AddOrderText(doc, "tradeType", vrxKucoinText(TradeType));
    if (TradeType == kttMarginTrade) {
      // The margin endpoint names the mode "marginModel".
      if (MarginMode != kmmNone) AddOrderText(doc, "marginModel", vrxKucoinText(MarginMode));
      if (AutoBorrow) AddTrue(doc, "autoBorrow");
    }
  }
  if (OrderType == kotMarket) {
    // A market order goes by its size or, without one, by its funds; it needs one.
    if (Size != 0 || Funds == 0)
      AddOrderText(doc, "size", PositiveText(Size, "Size"));
    else
      AddOrderText(doc, "funds", PositiveText(Funds, "Funds"));
  } else {
    AddOrderText(doc, "price", PositiveText(Price, "Price"));
    AddOrderText(doc, "size", PositiveText(Size, "Size"));
    if (TimeInForce != ktifNone) AddOrderText(doc, "timeInForce", vrxKucoinText(TimeInForce));
    // Seconds, a JSON number (the service reads a long).
    if (CancelAfter > 0) doc.AddPair("cancelAfter", CancelAfter);
    // The service takes postOnly only for orders that may rest on the book.
    if (PostOnly && (TimeInForce == ktifNone || TimeInForce == ktifGTC || TimeInForce == ktifGTT))
      AddTrue(doc, "postOnly");
    if (Hidden) AddTrue(doc, "hidden");
    if (Iceberg) AddTrue(doc, "iceberg");
    if (VisibleSize > 0) AddOrderText(doc, "visibleSize", std::to_string(VisibleSize));
  }
  if (Stop != kstNone) {
    AddOrderText(doc, "stop", vrxKucoinText(Stop));
    AddOrderText(doc, "stopPrice", PositiveText(StopPrice, "Stop price"));
  }
  std::string text = doc.Text();
  ClientOid = clientOid;
  return text;
}

// ---- Futures ----

std::string TvrxHTTPKucoinFuturesOrder::GetJSON() {
  const std::string clientOid = ClientOidOf(ClientOid);
  TvrxJSON doc;
  AddOrderText(doc, "clientOid", clientOid);
  AddOrderText(doc, "side", vrxKucoinText(Side));
  AddOrderText(doc, "symbol", Symbol);
  if (OrderType != kotNone) AddOrderText(doc, "type", vrxKucoinText(OrderType));
  doc.AddNumber("leverage", LeverageNumber(Leverage));
  if (!Remark.empty()) AddOrderText(doc, "remark", Remark);
  if (ReduceOnly) AddTrue(doc, "reduceOnly");
  if (CloseOrder) AddTrue(doc, "closeOrder");
  if (ForceHold) AddTrue(doc, "forceHold");
  if (OrderType != kotMarket) {
    AddOrderText(doc, "price", PositiveText(Price, "Price"));
    doc.AddPair("size", int32_t(vrxRESTPositiveInt(Size, "Size")));
    if (TimeInForce != ktiffNone) AddOrderText(doc, "timeInForce", vrxKucoinText(TimeInForce));
    if (PostOnly && TimeInForce != ktiffIOC) AddTrue(doc, "postOnly");
    // A post-only order is never hidden or an iceberg: the service refuses the mix.
    if (Hidden && !PostOnly) AddTrue(doc, "hidden");
    if (Iceberg && !PostOnly) AddTrue(doc, "iceberg");
    if (VisibleSize > 0) doc.AddPair("visibleSize", VisibleSize);
  } else if (Size != 0) {
    doc.AddPair("size", int32_t(vrxRESTPositiveInt(Size, "Size")));
  }
  if (Stop != ksftNone) {
    AddOrderText(doc, "stop", vrxKucoinText(Stop));
    AddOrderText(doc, "stopPriceType", vrxKucoinText(StopPriceType));
    AddOrderText(doc, "stopPrice", PositiveText(StopPrice, "Stop price"));
  }
  std::string text = doc.Text();
  ClientOid = clientOid;
  return text;
}

}  // namespace vrx
