/*
 * Builds and sends signed REST requests to the exchange: enumerations become wire texts, order
 * records become JSON bodies, and operation arguments become percent-encoded queries. Each
 * operation builds its path with query (and, for orders, a body) and hands it to a DoSigned*
 * method. That method calls SignedHeaders, which adds the content type and the expiry, key and
 * signature lines. It then calls the matching Do*Request, which first syncs the log options and
 * then sends to the base URL chosen by the TestNet switch. The expiry that is signed and the
 * expiry that is sent come from a single GetExpires call, so the two always match.
 */
#include "apis/rest/bitmex/vrxHTTP_API_Bitmex.h"

#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vrx {

namespace {

// Each table is indexed by the enumerator's value. Index 0 is the "None" enumerator and holds "",
// so for example bmosBuy (1) gives "Buy".
constexpr std::array<const char*, 3> kSides = {"", "Buy", "Sell"};
constexpr std::array<const char*, 8> kOrderTypes = {"",     "Market",          "Limit",           "Stop",
                                                    "StopLimit", "MarketIfTouched", "LimitIfTouched", "Pegged"};
constexpr std::array<const char*, 4> kPegPriceTypes = {"", "MarketPeg", "PrimaryPeg", "TrailingStopPeg"};
constexpr std::array<const char*, 5> kTimeInForce = {"", "Day", "GoodTillCancel", "ImmediateOrCancel",
                                                     "FillOrKill"};
constexpr std::array<const char*, 10> kExecInst = {"",      "ParticipateDoNotInitiate", "AllOrNone", "MarkPrice",
                                                   "IndexPrice", "LastPrice", "Close", "ReduceOnly", "Fixed",
                                                   "LastWithinMark"};
// Each table's length is tied to its last enumerator. Adding an enumerator without adding its text
// then fails to compile instead of indexing past the table.
static_assert(kOrderTypes.size() == bmotPegged + 1);
static_assert(kPegPriceTypes.size() == bmpptTrailingStopPeg + 1);
static_assert(kTimeInForce.size() == bmtifFillOrKill + 1);
static_assert(kExecInst.size() == bmeiLastWithinMark + 1);

// The service's credential header names (they hold "key" and "sign" already; named
// here so the intent stays when the shared list changes).
struct TBitmexLogSecrets {
  // This runs once per process, from the function-local static in the client constructor. Every
  // later client reuses the registration.
  TBitmexLogSecrets() { vrxAddLogSecretNames({"api-key", "api-signature"}); }
};

// This is the decimal count for prices, quantities and offsets, both in JSON bodies (NumberText)
// and in the ClosePosition query.
constexpr int kDecimals = 6;

// The shortest decimal text of aValue (at most six decimals), a JSON number: the
// service types prices, quantities and offsets as numbers.
std::string NumberText(double aValue) { return vrxRESTNumberText(aValue, kDecimals); }

// A whole number of satoshis (risk limits, margin transfers), as the service's int64
// reads it; a fraction is refused before anything is sent, never cut off.
std::string SatoshiText(double aValue, std::string_view aWhat) {
  // 9.0e15 stays below 2^53, so every whole double in range is exact. For example, 1500000.0 gives
  // "1500000", while 0.5, NaN or 1e16 throw before any request is built.
  if (!std::isfinite(aValue) || aValue != std::trunc(aValue) || std::fabs(aValue) > 9.0e15)
    throw EvrxRESTValue(std::string(aWhat) + " must be a whole number of satoshis");
  return vrxRESTNumberText(aValue, 0);
}

// A JSON object written member by member; every text escaped.
class TBody {
public:
  // The value is quoted and escaped here, so callers pass raw text.
  TBody& Text(std::string_view aName, std::string_view aValue) {
    return Raw(aName, "\"" + vrxJSONEscape(aValue) + "\"");
  }
  // aLiteral goes in unescaped and must already be valid JSON: a number, or a quoted string from
  // Text. Duplicate names are not checked.
  TBody& Raw(std::string_view aName, std::string_view aLiteral) {
    // The first member opens the object and each later one adds a separator. For example,
    // Text("a","x").Raw("b","1") gives {"a":"x","b":1} once JSON() closes it.
    FText += FText.empty() ? "{" : ",";
    FText += "\"" + vrxJSONEscape(aName) + "\":";
    FText += aLiteral;
    return *this;
  }
  // A body with no members still yields a valid empty object.
  std::string JSON() const { return FText.empty() ? "{}" : FText + "}"; }

private:
  std::string FText;
};

// This is a linear scan over a short literal list; an empty list gives false.
bool IsOneOf(TvrxHTTPBitmexOrderType aType, std::initializer_list<TvrxHTTPBitmexOrderType> aTypes) {
  for (TvrxHTTPBitmexOrderType t : aTypes)
    if (t == aType) return true;
  return false;
}

}  // namespace

std::string vrxBitmexOrderSideToString(TvrxHTTPBitmexOrderSide aValue) { return vrxRESTTextOf(kSides, aValue); }
std::string vrxBitmexOrderTypeToString(TvrxHTTPBitmexOrderType aValue) { return vrxRESTTextOf(kOrderTypes, aValue); }
std::string vrxBitmexPegPriceTypeToString(TvrxHTTPBitmexPegPriceType aValue) {
  return vrxRESTTextOf(kPegPriceTypes, aValue);
}
std::string vrxBitmexTimeInForceToString(TvrxHTTPBitmexTimeInForce aValue) {
  return vrxRESTTextOf(kTimeInForce, aValue);
}
std::string vrxBitmexExecInstToString(TvrxHTTPBitmexExecInst aValue) { return vrxRESTTextOf(kExecInst, aValue); }

std::string vrxBitmexSignature(std::string_view aVerb, std::string_view aPath, std::string_view aExpires,
                               std::string_view aBody, std::string_view aSecret) {
  // The parts are joined with no separators, so the exact path text (query included) and the body
  // bytes must equal what is sent. For example, "GET" + "/api/v1/order?symbol=X" + "1264" + "" is
  // the message for a signed GET.
  std::string message(aVerb);
  message += aPath;
  message += aExpires;
  message += aBody;
  return vrxHMACSHA256Text(message, aSecret, false);
}

// ---- Order records ----

std::string TvrxHTTPBitmexOrder::GetJSON() {
  // Only the members the order type uses are written; everything else is left to the service's
  // defaults.
  TBody body;
  body.Text("symbol", Symbol)
      .Text("side", vrxBitmexOrderSideToString(Side))
      // The service reads the quantity as a number of contracts.
      .Raw("orderQty", NumberText(OrderQty))
      .Text("ordType", vrxBitmexOrderTypeToString(OrdType));
  // Limit prices go with Limit, StopLimit and LimitIfTouched; trigger prices go with Stop,
  // StopLimit and MarketIfTouched. "Conditional" covers every type with a trigger, LimitIfTouched
  // included.
  const bool limitPriced = IsOneOf(OrdType, {bmotLimit, bmotStopLimit, bmotLimitIfTouched});
  const bool triggered = IsOneOf(OrdType, {bmotStop, bmotStopLimit, bmotMarketIfTouched});
  const bool conditional = IsOneOf(OrdType, {bmotStop, bmotStopLimit, bmotMarketIfTouched, bmotLimitIfTouched});
  if (limitPriced) body.Raw("price", NumberText(Price));
  // A display quantity of 0 hides the order: only when asked (an all-or-none order
  // must be hidden).
  if (DisplayQty != 0)
    body.Raw("displayQty", NumberText(DisplayQty));
  else if (Hidden || ExecInst == bmeiAllOrNone)
    body.Raw("displayQty", "0");
  // A trailing stop (a peg of its own) has no trigger price: the service follows the
  // market by the offset.
  const bool trailing = conditional && PegPriceType == bmpptTrailingStopPeg;
  // A Stop order always sends stopPx, even 0, unless it trails. A trailing stop sends one only
  // when StopPx is set.
  if (triggered && !(trailing && StopPx == 0)) body.Raw("stopPx", NumberText(StopPx));
  if (!ClOrdId.empty()) body.Text("clOrdID", ClOrdId);
  // A non-zero offset is still dropped for Market and Limit orders.
  if (PegOffsetValue != 0 && (conditional || OrdType == bmotPegged))
    body.Raw("pegOffsetValue", NumberText(PegOffsetValue));
  // Market and primary pegs are sent only on Pegged orders. On a conditional order only
  // TrailingStopPeg reaches the body.
  if ((OrdType == bmotPegged || trailing) && PegPriceType != bmpptNone)
    body.Text("pegPriceType", vrxBitmexPegPriceTypeToString(PegPriceType));
  // When no time in force is chosen, one is always sent: GoodTillCancel for limit-priced types and
  // Day for the rest. For example, a Market order gets "Day".
  if (TimeInForce != bmtifNone)
    body.Text("timeInForce", vrxBitmexTimeInForceToString(TimeInForce));
  else
    body.Text("timeInForce", limitPriced ? "GoodTillCancel" : "Day");
  // Some instructions are sent only where they apply.
  bool execInst = false;
  switch (ExecInst) {
    case bmeiNone: break;
    // AllOrNone is sent only when no display quantity is set, which pairs it with the displayQty
    // "0" written above.
    case bmeiAllOrNone: execInst = DisplayQty == 0; break;
    case bmeiMarkPrice:
    case bmeiIndexPrice:
    // The trigger-price sources are sent only on conditional orders; on Market, Limit or Pegged
    // orders they are dropped.
    case bmeiLastPrice: execInst = conditional; break;
    // Every other instruction is sent as chosen, with no check against the order type.
    default: execInst = true; break;
  }
  if (execInst) body.Text("execInst", vrxBitmexExecInstToString(ExecInst));
  if (!Text.empty()) body.Text("text", Text);
  return body.JSON();
}

// Because zero means "unchanged", an amendment cannot set any of these values to 0.
std::string TvrxHTTPBitmexAmendOrder::GetJSON() {
  TBody body;
  // "orderID", the service's spelling (as in "clOrdID").
  if (OrderId.empty() && OrigClOrdID.empty()) throw EvrxRESTValue("An amendment names its order");
  // Both identifiers are sent when both are set.
  if (!OrderId.empty()) body.Text("orderID", OrderId);
  if (!OrigClOrdID.empty()) body.Text("origClOrdID", OrigClOrdID);
  if (!ClOrdId.empty()) body.Text("clOrdID", ClOrdId);
  if (OrderQty != 0) body.Raw("orderQty", NumberText(OrderQty));
  if (LeavesQty != 0) body.Raw("leavesQty", NumberText(LeavesQty));
  if (Price != 0) body.Raw("price", NumberText(Price));
  if (StopPx != 0) body.Raw("stopPx", NumberText(StopPx));
  if (PegOffsetValue != 0) body.Raw("pegOffsetValue", NumberText(PegOffsetValue));
  if (!Text.empty()) body.Text("text", Text);
  return body.JSON();
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPBitmexLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPBitmex_Options, TPersistent, *this = *s;)

// ---- The service base ----

TvrxHTTP_API_Bitmex::TvrxHTTP_API_Bitmex(TComponent* aOwner) : TvrxHTTPAPI_client(aOwner) {
  // A function-local static is initialised once, and C++ makes that initialisation thread-safe, so
  // the secret names are registered only once however many clients are built.
  static const TBitmexLogSecrets secrets;
}

std::string TvrxHTTP_API_Bitmex::GetBaseURL() const {
  // The switch is read on every request, so changing TestNet takes effect on the next call.
  return FBitmexOptions.TestNet ? FBitmexOptions.TestNetEndpoint : FBitmexOptions.Endpoint;
}

void TvrxHTTP_API_Bitmex::DoSyncLogOptions() {
  const TvrxHTTPBitmexLog_Options& log = FBitmexOptions.LogOptions;
  // FLog and FLogFileName belong to the REST base. Each Do*Request calls this first, so option
  // changes apply from the next request.
  if (FLog == log.Enabled) return;
  FLogFileName = log.FileName;
  FLog = log.Enabled;
}

std::string TvrxHTTP_API_Bitmex::GetExpires() const {
  // An empty Clock falls back to the system time. The integer division truncates, so for nowMs
  // 1234567 and Expires 30 the value is "1264".
  const int64_t nowMs = Clock ? Clock() : vrxRESTUnixMs();
  return std::to_string(nowMs / 1000 + FBitmexOptions.Expires);
}

std::string TvrxHTTP_API_Bitmex::DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                              const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  // Signed calls pass an empty aQuery because their path already carries the query, so no second
  // "?" is added.
  if (!aQuery.empty()) url += "?" + aQuery;
  return Get(url, aHeaders);
}

std::string TvrxHTTP_API_Bitmex::DoPostRequest(const std::string& aPath, const std::string& aBody,
                                               const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  return Post(GetBaseURL() + aPath, aBody, aHeaders);
}

std::string TvrxHTTP_API_Bitmex::DoPutRequest(const std::string& aPath, const std::string& aBody,
                                              const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  return Put(GetBaseURL() + aPath, aBody, aHeaders);
}

std::string TvrxHTTP_API_Bitmex::DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                                 const TvrxStringList* aHeaders, const std::string& aBody) {
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  return Delete(url, aHeaders, aBody);
}

void TvrxHTTP_API_Bitmex::DoSignRequest(const std::string& aVerb, const std::string& aPath, const std::string& aBody,
                                        TvrxStringList& aHeaders) {
  // The expiry is computed once. Calling GetExpires separately for the header and for the
  // signature could cross a second boundary, and the signature would then not match.
  const std::string expires = GetExpires();
  aHeaders.push_back("api-expires: " + expires);
  aHeaders.push_back("api-key: " + FBitmexOptions.ApiKey);
  // The signature covers aPath only, not the base URL, so switching between the test network and
  // production does not change what is signed.
  aHeaders.push_back("api-signature: " +
                     vrxBitmexSignature(aVerb, aPath, expires, aBody, FBitmexOptions.ApiSecret));
}

TvrxStringList TvrxHTTP_API_Bitmex::SignedHeaders(const std::string& aVerb, const std::string& aPath,
                                                  const std::string& aBody) {
  // The content type is always the first line, even on GET and DELETE requests, which carry no
  // body.
  TvrxStringList headers{kvrxBitmexJSONContentType};
  DoSignRequest(aVerb, aPath, aBody, headers);
  return headers;
}

std::string TvrxHTTP_API_Bitmex::DoSignedGetRequest(const std::string& aPath) {
  // The path that was signed, query included, is sent as the whole URL tail, so the service
  // recomputes the signature over the same text.
  const TvrxStringList headers = SignedHeaders("GET", aPath, "");
  return DoGetRequest(aPath, "", &headers);
}

std::string TvrxHTTP_API_Bitmex::DoSignedPostRequest(const std::string& aPath, const std::string& aBody) {
  const TvrxStringList headers = SignedHeaders("POST", aPath, aBody);
  return DoPostRequest(aPath, aBody, &headers);
}

std::string TvrxHTTP_API_Bitmex::DoSignedPutRequest(const std::string& aPath, const std::string& aBody) {
  const TvrxStringList headers = SignedHeaders("PUT", aPath, aBody);
  return DoPutRequest(aPath, aBody, &headers);
}

std::string TvrxHTTP_API_Bitmex::DoSignedDeleteRequest(const std::string& aPath, const std::string& aBody) {
  const TvrxStringList headers = SignedHeaders("DELETE", aPath, aBody);
  // The same aBody is both signed and sent.
  return DoDeleteRequest(aPath, "", &headers, aBody);
}

// ---- Operations ----

namespace {

// The service reads its time filters as ISO 8601 date-times; the caller gives Unix
// milliseconds. "" for 0 or less (not set).
std::string BitmexTime(int64_t aUnixMs) {
  // Zero or negative means "not set" and gives an empty text.
  if (aUnixMs <= 0) return {};
  // Integer division drops the milliseconds here; they are added back from the remainder below.
  const std::time_t seconds = std::time_t(aUnixMs / 1000);
  std::tm utc{};
  // gmtime_r is POSIX and gives UTC, so the result does not depend on the local time zone.
  gmtime_r(&seconds, &utc);
  char text[40];
  // The formatted date-time has 19 characters, so 40 leaves room, and n is its length without the
  // terminator.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  // %03d pads the remainder, so 5 ms gives ".005Z". The longest text, ".999Z", fits in 8 bytes
  // with its terminator.
  std::snprintf(millis, sizeof millis, ".%03dZ", int(aUnixMs % 1000));
  return std::string(text, n) + millis;
}

}  // namespace

std::string TvrxHTTP_API_Bitmex_Rest::Read(const char* aPath, const std::string& aSymbol, const std::string& aFilter,
                                           const std::string& aColumns, int32_t aCount, int32_t aStart,
                                           bool aReverse, int64_t aStartTime, int64_t aEndTime) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol).AddText("filter", aFilter).AddText("columns", aColumns);
  // A count of 100 is left out; any other value, 0 and negatives included, is sent as given.
  if (aCount != 100) q.Add("count", std::to_string(aCount));
  q.AddInt("start", aStart);
  if (aReverse) q.AddBool("reverse", true);
  // The times are converted here; unset times become empty texts.
  q.AddText("startTime", BitmexTime(aStartTime)).AddText("endTime", BitmexTime(aEndTime));
  return DoSignedGetRequest(vrxRESTPathWithQuery(aPath, q));
}

// Each of the six reads below differs only in its path and forwards every argument to Read. The
// macro is undefined right after, so the name stays in this file.
#define VRX_BITMEX_READ(Name, Path)                                                                              \
  std::string TvrxHTTP_API_Bitmex_Rest::Name(const std::string& aSymbol, const std::string& aFilter,            \
                                             const std::string& aColumns, int32_t aCount, int32_t aStart,       \
                                             bool aReverse, int64_t aStartTime, int64_t aEndTime) {             \
    return Read(Path, aSymbol, aFilter, aColumns, aCount, aStart, aReverse, aStartTime, aEndTime);              \
  }
VRX_BITMEX_READ(GetExecutions, "/api/v1/execution")
VRX_BITMEX_READ(GetExecutionsTradeHistory, "/api/v1/execution/tradeHistory")
VRX_BITMEX_READ(GetInstruments, "/api/v1/instrument")
VRX_BITMEX_READ(GetOrders, "/api/v1/order")
VRX_BITMEX_READ(GetQuotes, "/api/v1/quote")
VRX_BITMEX_READ(GetTrades, "/api/v1/trade")
#undef VRX_BITMEX_READ

std::string TvrxHTTP_API_Bitmex_Rest::GetOrderBook(const std::string& aSymbol, int32_t aDepth) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  // A depth of 25 is left out; any other value is sent as given.
  if (aDepth != 25) q.Add("depth", std::to_string(aDepth));
  // The symbol is always added, even when empty.
  return DoSignedGetRequest("/api/v1/orderBook/L2?" + q.Text());
}

std::string TvrxHTTP_API_Bitmex_Rest::GetPosition(const std::string& aColumns, int32_t aCount) {
  TvrxRESTQuery q;
  q.AddText("columns", aColumns).AddInt("count", aCount);
  return DoSignedGetRequest("/api/v1/position?" + q.Text());
}

std::string TvrxHTTP_API_Bitmex_Rest::PlaceOrder(TvrxHTTPBitmexOrder& aOrder) {
  // GetJSON runs before any header is built, so an order it rejects sends nothing.
  return DoSignedPostRequest("/api/v1/order", aOrder.GetJSON());
}

std::string TvrxHTTP_API_Bitmex_Rest::PlaceMarketOrder(TvrxHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                                                       double aQuantity) {
  TvrxHTTPBitmexOrder order;
  order.OrdType = bmotMarket;
  order.Side = aSide;
  order.Symbol = aSymbol;
  order.OrderQty = aQuantity;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_Bitmex_Rest::PlaceLimitOrder(TvrxHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                                                      double aQuantity, double aPrice, bool aHidden) {
  TvrxHTTPBitmexOrder order;
  order.OrdType = bmotLimit;
  order.Side = aSide;
  order.Symbol = aSymbol;
  order.OrderQty = aQuantity;
  order.Price = aPrice;
  // An order that is not hidden shows its whole quantity; a hidden one sends displayQty "0". A
  // quantity of 0 that is not hidden sends no displayQty at all.
  if (aHidden)
    order.Hidden = true;
  else
    order.DisplayQty = aQuantity;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_Bitmex_Rest::PlaceStopOrder(TvrxHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                                                     double aQuantity, double aStopPrice) {
  TvrxHTTPBitmexOrder order;
  order.OrdType = bmotStop;
  order.Side = aSide;
  order.Symbol = aSymbol;
  order.OrderQty = aQuantity;
  // A plain stop has no limit price, so GetJSON sends stopPx and no price, with the "Day" default.
  order.StopPx = aStopPrice;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_Bitmex_Rest::PlaceStopLimitOrder(TvrxHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                                                          double aQuantity, double aStopPrice, double aLimitPrice) {
  TvrxHTTPBitmexOrder order;
  order.OrdType = bmotStopLimit;
  order.Side = aSide;
  order.Symbol = aSymbol;
  order.OrderQty = aQuantity;
  order.StopPx = aStopPrice;
  // Both prices are used: stopPx triggers the order and price limits it once it is live, with the
  // "GoodTillCancel" default.
  order.Price = aLimitPrice;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_Bitmex_Rest::AmendOrder(TvrxHTTPBitmexAmendOrder& aOrder) {
  // Signed like every private call: the service refuses an amendment without the
  // api-key lines, and reads the body by its content type.
  return DoSignedPutRequest("/api/v1/order", aOrder.GetJSON());
}

std::string TvrxHTTP_API_Bitmex_Rest::CancelOrder(const std::string& aOrderId, const std::string& aClOrderId,
                                                  const std::string& aText) {
  // Only the identifier given: an empty "orderID=" is no order of the caller's.
  if (aOrderId.empty() && aClOrderId.empty()) throw EvrxRESTValue("A cancellation names its order");
  TvrxRESTQuery q;
  // Parameters go into the query in this order, and the signed path holds them in the same order.
  q.AddText("orderID", aOrderId).AddText("clOrdID", aClOrderId).AddText("text", aText);
  return DoSignedDeleteRequest("/api/v1/order?" + q.Text(), "");
}

std::string TvrxHTTP_API_Bitmex_Rest::CancelAllOrders(const std::string& aSymbol, const std::string& aFilter,
                                                      const std::string& aText) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol).AddText("filter", aFilter).AddText("text", aText);
  return DoSignedDeleteRequest(vrxRESTPathWithQuery("/api/v1/order/all", q), "");
}

std::string TvrxHTTP_API_Bitmex_Rest::CancelAllOrdersAfter(int32_t aTimeout) {
  // The timeout goes into the query as a plain integer, and the body is empty.
  return DoSignedPostRequest("/api/v1/order/cancelAllAfter?timeout=" + std::to_string(aTimeout), "");
}

std::string TvrxHTTP_API_Bitmex_Rest::ClosePosition(const std::string& aSymbol, double aPrice) {
  TvrxRESTQuery q;
  // The price has six decimals, the same count used for prices in order bodies.
  q.Add("symbol", aSymbol).AddFloat("price", aPrice, kDecimals);
  return DoSignedPostRequest("/api/v1/order/closePosition?" + q.Text(), "");
}

std::string TvrxHTTP_API_Bitmex_Rest::SetPositionIsolate(const std::string& aSymbol, bool aEnabled) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddBool("enabled", aEnabled);
  return DoSignedPostRequest("/api/v1/position/isolate?" + q.Text(), "");
}

std::string TvrxHTTP_API_Bitmex_Rest::SetPositionLeverage(const std::string& aSymbol, double aLeverage) {
  TvrxRESTQuery q;
  // Leverage goes as text with two decimals, unlike the six used for prices.
  q.Add("symbol", aSymbol).Add("leverage", vrxRESTFloatText(aLeverage, 2));
  return DoSignedPostRequest("/api/v1/position/leverage?" + q.Text(), "");
}

std::string TvrxHTTP_API_Bitmex_Rest::SetPositionRiskLimit(const std::string& aSymbol, double aRiskLimit) {
  TvrxRESTQuery q;
  // SatoshiText throws before any header is built, and its message names which value was refused.
  q.Add("symbol", aSymbol).Add("riskLimit", SatoshiText(aRiskLimit, "A risk limit"));
  return DoSignedPostRequest("/api/v1/position/riskLimit?" + q.Text(), "");
}

std::string TvrxHTTP_API_Bitmex_Rest::SetPositionTransferMargin(const std::string& aSymbol, double aAmount) {
  TvrxRESTQuery q;
  // A negative amount is allowed by SatoshiText; only fractions and values too large or not finite
  // are refused.
  q.Add("symbol", aSymbol).Add("amount", SatoshiText(aAmount, "A margin transfer"));
  return DoSignedPostRequest("/api/v1/position/transferMargin?" + q.Text(), "");
}

}  // namespace vrx
