/*
 * Builds, signs and sends the requests of one exchange's REST interface and returns each response
 * body as text. Each operation turns its arguments into a path with a query (TvrxRESTQuery) or a
 * JSON body (TvrxFTXBody), with number texts that raise EvrxRESTValue before anything is sent.
 * Signed operations pass the path, query included, and the body to DoSignRequest, which adds key,
 * timestamp, signature and optional subaccount headers. The Do*Request methods then copy the log
 * options and join the base URL from the options. Public reads go through PublicGet without
 * headers.
 */
#include "apis/rest/ftx/vrxHTTP_API_FTX.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <array>

namespace vrx {

namespace {

// Index 0 of the side and order type tables is "", so an unset enum value gives an empty text,
// which AddText leaves out of a query.
constexpr std::array<const char*, 3> kFTXSides = {"", "buy", "sell"};
constexpr std::array<const char*, 3> kFTXOrderTypes = {"", "market", "limit"};
constexpr std::array<const char*, 4> kTriggerTypes = {"", "stop", "trailing_stop", "take_profit"};
constexpr std::array<const char*, 7> kResolutions = {"15", "60", "300", "900", "3600", "14400", "86400"};
// Both tables must have one text per enum value up to the last one; adding a value without its
// text fails to compile instead of giving "" at run time.
static_assert(kTriggerTypes.size() == fttotTake_Profit + 1);
static_assert(kResolutions.size() == ftxr86400 + 1);

// Every signed request starts its header list with this line; DoSignRequest appends the credential
// headers after it.
constexpr const char* kJSONContentType = "content-type: application/json";

// The service's credential header names beside the shared ones.
struct TFTXLogSecrets {
  // Registers the header names of both prefixes with vrxAddLogSecretNames; the client constructor
  // holds one function-local static of this type, so the registration runs once, on the first
  // client, and the language makes that first run thread-safe.
  TFTXLogSecrets() { vrxAddLogSecretNames({"FTX-KEY", "FTX-SIGN", "FTXUS-KEY", "FTXUS-SIGN"}); }
};

// A market name as part of a path: percent-encoded except "/", which the service's
// market names hold ("BTC/USD" is the path "/api/markets/BTC/USD"). Every other name
// is one segment (vrxRESTPathSegment).
std::string MarketPath(std::string_view aName) { return vrxRESTPathSegments(aName); }

// The time items every history query shares: only when above 0.
TvrxRESTQuery& AddTimes(TvrxRESTQuery& aQuery, int64_t aStartTime, int64_t aEndTime) {
  // AddInt skips values of 0 or below, so a start or end time of 0 leaves that bound out of the
  // query.
  return aQuery.AddInt("start_time", aStartTime).AddInt("end_time", aEndTime);
}

}  // namespace

// Values past the table's end give "" (vrxRESTTextOf), as index 0 does.
std::string vrxFTXOrderSideToString(TvrxHTTPFTXOrderSide aValue) { return vrxRESTTextOf(kFTXSides, aValue); }
std::string vrxFTXOrderTypeToString(TvrxHTTPFTXOrderType aValue) { return vrxRESTTextOf(kFTXOrderTypes, aValue); }
std::string vrxFTXTriggerOrderTypeToString(TvrxHTTPFTXTriggerOrderType aValue) {
  return vrxRESTTextOf(kTriggerTypes, aValue);
}
std::string vrxFTXResolutionToString(TvrxHTTPFTXResolution aValue) { return vrxRESTTextOf(kResolutions, aValue); }
// Fixed text with exactly 10 decimals (0.5 gives "0.5000000000"), for query values; raises
// EvrxRESTValue when the value needs more than 10 decimals or is not finite.
std::string vrxFTXFloatText(double aValue) { return vrxRESTFloatText(aValue, 10); }
// JSON number text with at most 10 decimals and no trailing zeros (0.5 gives "0.5"), checked as
// vrxFTXFloatText checks it.
std::string vrxFTXNumberText(double aValue) { return vrxRESTNumberText(aValue, 10); }

std::string vrxFTXSignature(std::string_view aTimestamp, std::string_view aMethod, std::string_view aPath,
                            std::string_view aBody, std::string_view aSecret) {
  // The signed text is the timestamp, the method, the path with its query and the body, joined
  // with no separator; a GET with an empty body signs "1700000000000GET/api/orders?market=X".
  std::string text(aTimestamp);
  text += aMethod;
  text += aPath;
  text += aBody;
  return vrxHMACSHA256Text(text, aSecret, false);
}

// ---- Body ----

TvrxFTXBody& TvrxFTXBody::Literal(std::string_view aName, std::string_view aLiteral) {
  // A comma goes before every member but the first, so members join as name:value pairs in the
  // order they are added.
  if (!FText.empty()) FText += ',';
  FText += '"' + vrxJSONEscape(aName) + "\":";
  // The literal goes in as it is, unescaped: only callers that pass JSON already (a number text,
  // "null", "true", "false") may use it.
  FText += aLiteral;
  return *this;
}
TvrxFTXBody& TvrxFTXBody::Text(std::string_view aName, std::string_view aValue) {
  // The value is escaped and quoted, so a quote or backslash in it cannot end the string early.
  return Literal(aName, '"' + vrxJSONEscape(aValue) + '"');
}
TvrxFTXBody& TvrxFTXBody::Number(std::string_view aName, double aValue) {
  // Raises EvrxRESTValue for NaN, Inf or more than 10 decimals, so a body that would carry another
  // amount than the caller's is never built.
  return Literal(aName, vrxFTXNumberText(aValue));
}
TvrxFTXBody& TvrxFTXBody::TextOrNull(std::string_view aName, std::string_view aValue) {
  // An empty text becomes a JSON null rather than "", for optional members the service takes as
  // null.
  return aValue.empty() ? Literal(aName, "null") : Text(aName, aValue);
}

// ---- Options ----

void TvrxHTTPFTXLog_Options::Assign(const TPersistent& aSource) {
  // Copies only from a source of the same type; any other source goes to TPersistent::Assign.
  if (auto* s = dynamic_cast<const TvrxHTTPFTXLog_Options*>(&aSource)) {
    Enabled = s->Enabled;
    FileName = s->FileName;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxHTTPFTX_Endpoints::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTPFTX_Endpoints*>(&aSource)) {
    Global = s->Global;
    US = s->US;
  } else {
    TPersistent::Assign(aSource);
  }
}

// The nested log options and endpoints are copied through their setters, not by replacing the
// member objects.
void TvrxHTTPFTX_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTPFTX_Options*>(&aSource)) {
    ApiKey = s->ApiKey;
    ApiSecret = s->ApiSecret;
    SubAccount = s->SubAccount;
    SetLogOptions(s->LogOptions);
    FtxUS = s->FtxUS;
    SetEndpoints(s->Endpoints);
  } else {
    TPersistent::Assign(aSource);
  }
}

// ---- Order records ----

std::string TvrxHTTPFTXOrder::GetJSON() {
  // The body is built before any request, so an EvrxRESTValue from a size or price leaves nothing
  // sent.
  TvrxFTXBody body;
  body.Text("market", Market)
      .Text("side", vrxFTXOrderSideToString(Side))
      .Text("type", vrxFTXOrderTypeToString(_Type))
      .Number("size", Size);
  // A limit order sends its price, a market order an explicit null price; an order type of 0 sends
  // no price member at all.
  if (_Type == ftotLimit) body.Number("price", Price);
  if (_Type == ftotMarket) body.Literal("price", "null");
  // The flags are written only when set, as true; a clear flag leaves its member out.
  if (ReduceOnly) body.True("reduceOnly");
  if (IOC) body.True("ioc");
  if (PostOnly) body.True("postOnly");
  // An empty ClientId is sent as null.
  body.TextOrNull("clientId", ClientId);
  return body.JSON();
}

std::string TvrxHTTPFTXTriggerOrder::GetJSON() {
  TvrxFTXBody body;
  body.Text("market", Market)
      .Text("side", vrxFTXOrderSideToString(Side))
      .Text("type", vrxFTXTriggerOrderTypeToString(_Type))
      .Number("size", Size);
  if (ReduceOnly) body.True("reduceOnly");
  if (RetryUntilFilled) body.True("retryUntilFilled");
  // Stop and take-profit orders carry a trigger price; the order price is added only when above 0,
  // so 0 leaves a market execution at the trigger instead of a limit price of 0.
  if (_Type == fttotStop || _Type == fttotTake_Profit) {
    body.Number("triggerPrice", TriggerPrice);
    if (OrderPrice > 0) body.Number("orderPrice", OrderPrice);
  } else if (_Type == fttotTrailing_Stop) {
    body.Number("trailValue", TrailValue);
  }
  return body.JSON();
}

// ---- Base ----

TvrxHTTP_API_FTX::TvrxHTTP_API_FTX(TComponent* aOwner) : TvrxHTTPAPI_client(aOwner) {
  // Function-local static: the secret header names are registered on the first construction only.
  static const TFTXLogSecrets secrets;
}

std::string TvrxHTTP_API_FTX::GetBaseURL() const {
  // FtxUS picks the endpoint that DoSignRequest's "FTXUS-" headers belong to; the two must agree
  // for a signed request.
  return FFTXOptions.FtxUS ? FFTXOptions.Endpoints.US : FFTXOptions.Endpoints.Global;
}

std::string TvrxHTTP_API_FTX::GetTimestamp() const {
  // Clock, when set, replaces the system clock, so a signature can be computed for a fixed time.
  const int64_t ms = Clock ? Clock() : vrxRESTUnixMs();
  // Milliseconds are cut to whole seconds and written back as milliseconds: 1700000000123 gives
  // "1700000000000".
  return std::to_string(ms / 1000) + "000";
}

void TvrxHTTP_API_FTX::DoSyncLogOptions() {
  const TvrxHTTPFTXLog_Options& log = FFTXOptions.LogOptions;
  // The file name and flag are copied only when Enabled differs from the current flag; while the
  // flag stays the same, nothing is copied.
  if (FLog == log.Enabled) return;
  FLogFileName = log.FileName;
  FLog = log.Enabled;
}

std::string TvrxHTTP_API_FTX::DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                           const TvrxStringList* aHeaders) {
  // Every request path syncs the log options first, so a change to the options takes effect on the
  // next request.
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  // aQuery goes after "?" only when not empty; the signed variants pass "" here because their
  // query is already part of aPath.
  if (!aQuery.empty()) url += "?" + aQuery;
  return Get(url, aHeaders);
}

std::string TvrxHTTP_API_FTX::DoPostRequest(const std::string& aPath, const std::string& aBody,
                                            const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  return Post(GetBaseURL() + aPath, aBody, aHeaders);
}

std::string TvrxHTTP_API_FTX::DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                              const TvrxStringList* aHeaders, const std::string& aBody) {
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  // Unlike a GET, a DELETE can carry a body, which the signed variant also signs.
  return Delete(url, aHeaders, aBody);
}

void TvrxHTTP_API_FTX::DoSignRequest(const std::string& aMethod, const std::string& aPath,
                                     const std::string& aBody, TvrxStringList& aHeaders) {
  // The timestamp is taken once and used both in the TS header and in the signed text; two
  // separate reads could fall in different seconds.
  const std::string timestamp = GetTimestamp();
  // The prefix follows FtxUS, the same switch that picks the base URL.
  const std::string prefix = FFTXOptions.FtxUS ? "FTXUS-" : "FTX-";
  aHeaders.push_back(prefix + "KEY: " + FFTXOptions.ApiKey);
  aHeaders.push_back(prefix + "TS: " + timestamp);
  aHeaders.push_back(prefix + "SIGN: " + vrxFTXSignature(timestamp, aMethod, aPath, aBody, FFTXOptions.ApiSecret));
  // The subaccount header is sent only when a subaccount is set, percent-encoded so a name with
  // blanks or other characters stays one header value.
  if (!FFTXOptions.SubAccount.empty())
    aHeaders.push_back(prefix + "SUBACCOUNT: " + vrxURLEncode(FFTXOptions.SubAccount));
}

std::string TvrxHTTP_API_FTX::DoSignedGetRequest(const std::string& aPath) {
  TvrxStringList headers{kJSONContentType};
  // The path signed here is the one sent: it already holds the query, so the signature covers it
  // byte for byte.
  DoSignRequest("GET", aPath, "", headers);
  return DoGetRequest(aPath, "", &headers);
}

std::string TvrxHTTP_API_FTX::DoSignedPostRequest(const std::string& aPath, const std::string& aBody) {
  TvrxStringList headers{kJSONContentType};
  // The body is signed as the exact text sent; changing it after this call would make the
  // signature fail.
  DoSignRequest("POST", aPath, aBody, headers);
  return DoPostRequest(aPath, aBody, &headers);
}

std::string TvrxHTTP_API_FTX::DoSignedDeleteRequest(const std::string& aPath, const std::string& aBody) {
  TvrxStringList headers{kJSONContentType};
  // The DELETE body, when given, is part of the signed text as for a POST.
  DoSignRequest("DELETE", aPath, aBody, headers);
  return DoDeleteRequest(aPath, "", &headers, aBody);
}

// ---- Orders and fills ----

std::string TvrxHTTP_API_FTX_Rest::GetOpenOrders(const std::string& aMarket) {
  TvrxRESTQuery query;
  // The market is always added, even empty, unlike the optional filters of the history queries.
  query.Add("market", aMarket);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/orders", query));
}

std::string TvrxHTTP_API_FTX_Rest::GetOrderHistory(const std::string& aMarket, uint16_t aLimit, int64_t aStartTime,
                                                   int64_t aEndTime) {
  TvrxRESTQuery query;
  query.Add("market", aMarket);
  // A limit of 100 is left out of the query; any other value, including 0, is sent.
  if (aLimit != 100) query.Add("limit", std::to_string(aLimit));
  AddTimes(query, aStartTime, aEndTime);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/orders/history", query));
}

std::string TvrxHTTP_API_FTX_Rest::GetOpenTriggerOrders(const std::string& aMarket,
                                                        TvrxHTTPFTXTriggerOrderType aTriggerOrder) {
  TvrxRESTQuery query;
  // A trigger type of 0 gives "", so the query then has no type filter.
  query.Add("market", aMarket).AddText("type", vrxFTXTriggerOrderTypeToString(aTriggerOrder));
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/conditional_orders", query));
}

std::string TvrxHTTP_API_FTX_Rest::GetTriggerOrderTriggers(int64_t aOrderId) {
  // The id is written as decimal digits, which need no percent-encoding in the path.
  return DoSignedGetRequest("/api/conditional_orders/" + std::to_string(aOrderId) + "/triggers");
}

std::string TvrxHTTP_API_FTX_Rest::GetTriggerOrderHistory(const std::string& aMarket, int64_t aStartTime,
                                                          int64_t aEndTime, TvrxHTTPFTXOrderSide aSide,
                                                          TvrxHTTPFTXTriggerOrderType aType,
                                                          TvrxHTTPFTXOrderType aOrderType, uint16_t aLimit) {
  TvrxRESTQuery query;
  // Here the market is optional: an empty text adds no market filter.
  query.AddText("market", aMarket);
  AddTimes(query, aStartTime, aEndTime);
  query.AddText("side", vrxFTXOrderSideToString(aSide))
      .AddText("type", vrxFTXTriggerOrderTypeToString(aType))
      .AddText("orderType", vrxFTXOrderTypeToString(aOrderType));
  if (aLimit != 100) query.Add("limit", std::to_string(aLimit));
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/conditional_orders/history", query));
}

std::string TvrxHTTP_API_FTX_Rest::PlaceBody(const char* aPath, const std::string& aBody) {
  // Signs and posts a ready JSON body to aPath; shared by plain and trigger orders.
  return DoSignedPostRequest(aPath, aBody);
}

std::string TvrxHTTP_API_FTX_Rest::PlaceOrder(TvrxHTTPFTXOrder& aOrder) {
  return PlaceBody("/api/orders", aOrder.GetJSON());
}

std::string TvrxHTTP_API_FTX_Rest::PlaceMarketOrder(const std::string& aMarket, TvrxHTTPFTXOrderSide aSide,
                                                    double aSize, const std::string& aClientId) {
  // Type, market, side, size and client id are set; the price keeps its default, since GetJSON
  // writes null as a market order's price.
  TvrxHTTPFTXOrder order;
  order._Type = ftotMarket;
  order.Market = aMarket;
  order.Side = aSide;
  order.Size = aSize;
  order.ClientId = aClientId;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_FTX_Rest::PlaceLimitOrder(const std::string& aMarket, TvrxHTTPFTXOrderSide aSide,
                                                   double aSize, double aPrice, const std::string& aClientId) {
  TvrxHTTPFTXOrder order;
  // The limit type makes GetJSON write Price as the order's price.
  order._Type = ftotLimit;
  order.Market = aMarket;
  order.Side = aSide;
  order.Size = aSize;
  order.Price = aPrice;
  order.ClientId = aClientId;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_FTX_Rest::PlaceTriggerOrder(TvrxHTTPFTXTriggerOrder& aOrder) {
  return PlaceBody("/api/conditional_orders", aOrder.GetJSON());
}

std::string TvrxHTTP_API_FTX_Rest::PlaceTriggerStopOrder(const std::string& aMarket, TvrxHTTPFTXOrderSide aSide,
                                                         double aSize, double aTriggerPrice, double aOrderPrice) {
  TvrxHTTPFTXTriggerOrder order;
  // A stop order with aOrderPrice of 0 or below gets no order price in its body (see GetJSON).
  order._Type = fttotStop;
  order.Market = aMarket;
  order.Side = aSide;
  order.Size = aSize;
  order.TriggerPrice = aTriggerPrice;
  order.OrderPrice = aOrderPrice;
  return PlaceTriggerOrder(order);
}

std::string TvrxHTTP_API_FTX_Rest::PlaceTriggerTrailingStopOrder(const std::string& aMarket,
                                                                 TvrxHTTPFTXOrderSide aSide, double aSize,
                                                                 double aTrailValue) {
  TvrxHTTPFTXTriggerOrder order;
  // A trailing stop sends only the trail value; no trigger or order price is set.
  order._Type = fttotTrailing_Stop;
  order.Market = aMarket;
  order.Side = aSide;
  order.Size = aSize;
  order.TrailValue = aTrailValue;
  return PlaceTriggerOrder(order);
}

std::string TvrxHTTP_API_FTX_Rest::PlaceTriggerTakeProfitOrder(const std::string& aMarket,
                                                               TvrxHTTPFTXOrderSide aSide, double aSize,
                                                               double aTriggerPrice, double aOrderPrice) {
  TvrxHTTPFTXTriggerOrder order;
  // Same fields as a stop order, only the type text differs.
  order._Type = fttotTake_Profit;
  order.Market = aMarket;
  order.Side = aSide;
  order.Size = aSize;
  order.TriggerPrice = aTriggerPrice;
  order.OrderPrice = aOrderPrice;
  return PlaceTriggerOrder(order);
}

std::string TvrxHTTP_API_FTX_Rest::ModifyBody(const std::string& aPath, double aPrice, double aSize,
                                              const std::string& aClientId) {
  TvrxFTXBody body;
  // Only the fields given are changed: a price or size of 0 or below and an empty client id are
  // left out of the body.
  if (aPrice > 0) body.Number("price", aPrice);
  if (aSize > 0) body.Number("size", aSize);
  if (!aClientId.empty()) body.Text("clientId", aClientId);
  return DoSignedPostRequest(aPath, body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::ModifyOrder(int64_t aOrderId, double aPrice, double aSize,
                                               const std::string& aClientId) {
  // The id in decimal digits; ModifyBody builds the body from the values given.
  return ModifyBody("/api/orders/" + std::to_string(aOrderId) + "/modify", aPrice, aSize, aClientId);
}

std::string TvrxHTTP_API_FTX_Rest::ModifyOrderByClientId(const std::string& aClientOrderId, double aPrice,
                                                         double aSize, const std::string& aClientId) {
  // The client order id is one path segment: percent-encoded, and an empty id, "." or ".." raises
  // EvrxRESTValue before anything is sent.
  return ModifyBody("/api/orders/by_client_id/" + vrxRESTPathSegment(aClientOrderId) + "/modify", aPrice, aSize,
                    aClientId);
}

std::string TvrxHTTP_API_FTX_Rest::ModifyTriggerOrder_StopLoss(int64_t aOrderId, double aSize, double aTriggerPrice,
                                                               double aOrderPrice) {
  TvrxFTXBody body;
  // Size and trigger price are always written; a size or trigger price of 0 is sent as 0.
  body.Number("size", aSize).Number("triggerPrice", aTriggerPrice);
  // A stop market order has no order price; 0 would be a limit price of 0.
  if (aOrderPrice > 0) body.Number("orderPrice", aOrderPrice);
  return DoSignedPostRequest("/api/conditional_orders/" + std::to_string(aOrderId) + "/modify", body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::ModifyTriggerOrder_TakeProfit(int64_t aOrderId, double aSize,
                                                                 double aTriggerPrice, double aOrderPrice) {
  // A take-profit order's change has the same body and path as a stop loss, so this call just
  // forwards.
  return ModifyTriggerOrder_StopLoss(aOrderId, aSize, aTriggerPrice, aOrderPrice);
}

std::string TvrxHTTP_API_FTX_Rest::ModifyTriggerOrder_TrailingStop(int64_t aOrderId, double aSize,
                                                                   double aTrailValue) {
  TvrxFTXBody body;
  // Size and trail value are always written, for a trailing stop's change.
  body.Number("size", aSize).Number("trailValue", aTrailValue);
  return DoSignedPostRequest("/api/conditional_orders/" + std::to_string(aOrderId) + "/modify", body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::GetOrderStatus(int64_t aOrderId) {
  return DoSignedGetRequest("/api/orders/" + std::to_string(aOrderId));
}

std::string TvrxHTTP_API_FTX_Rest::GetOrderStatusByClientId(const std::string& aClientOrderId) {
  // Percent-encoded path segment; empty, "." or ".." raises EvrxRESTValue.
  return DoSignedGetRequest("/api/orders/by_client_id/" + vrxRESTPathSegment(aClientOrderId));
}

std::string TvrxHTTP_API_FTX_Rest::CancelOrder(int64_t aOrderId) {
  // An empty body: nothing is signed after the path.
  return DoSignedDeleteRequest("/api/orders/" + std::to_string(aOrderId), "");
}

std::string TvrxHTTP_API_FTX_Rest::CancelOrderByClientId(const std::string& aClientOrderId,
                                                         const std::string& aClientOrderId1) {
  (void)aClientOrderId1;
  // Percent-encoded as one path segment, so a "/" in the client id cannot reach another resource.
  return DoSignedDeleteRequest("/api/orders/by_client_id/" + vrxRESTPathSegment(aClientOrderId), "");
}

std::string TvrxHTTP_API_FTX_Rest::CancelOpenTriggerOrder(int64_t aOrderId) {
  return DoSignedDeleteRequest("/api/conditional_orders/" + std::to_string(aOrderId), "");
}

std::string TvrxHTTP_API_FTX_Rest::CancelAllOrders(const std::string& aMarket, bool aConditionalOrdersOnly,
                                                   bool aLimitOrdersOnly) {
  // Every filter is optional; a market is added only when not empty and each flag only when set.
  TvrxFTXBody body;
  if (!aMarket.empty()) body.Text("market", aMarket);
  if (aConditionalOrdersOnly) body.True("conditionalOrdersOnly");
  if (aLimitOrdersOnly) body.True("limitOrdersOnly");
  // With no filter the DELETE goes out with an empty body rather than an empty JSON object.
  return DoSignedDeleteRequest("/api/orders", body.Empty() ? "" : body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::GetFills(const std::string& aMarket, uint16_t aLimit, int64_t aStartTime,
                                            int64_t aEndTime, bool aAscending, const std::string& aOrderId) {
  TvrxRESTQuery query;
  query.AddText("market", aMarket);
  // A limit of 20 is left out of the query; any other value is sent.
  if (aLimit != 20) query.Add("limit", std::to_string(aLimit));
  AddTimes(query, aStartTime, aEndTime);
  // Ascending order is sent as "asc"; otherwise the order item is left out.
  if (aAscending) query.Add("order", "asc");
  query.AddText("orderId", aOrderId);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/fills", query));
}

// ---- Markets and futures ----

std::string TvrxHTTP_API_FTX_Rest::PublicGet(const std::string& aPath) { return DoGetRequest(aPath, "", nullptr); }

// Public reads go out unsigned, with no headers at all.
std::string TvrxHTTP_API_FTX_Rest::GetMarkets() { return PublicGet("/api/markets"); }

std::string TvrxHTTP_API_FTX_Rest::GetMarket(const std::string& aMarket) {
  // A market name is split at "/" into encoded segments: "BTC/USD" stays "BTC/USD", while "BTC/"
  // raises EvrxRESTValue for its empty segment.
  return PublicGet("/api/markets/" + MarketPath(aMarket));
}

std::string TvrxHTTP_API_FTX_Rest::GetOrderbook(const std::string& aMarket, uint16_t aDepth) {
  // The depth is always sent; its decimal digits need no encoding, so the query is joined by hand.
  return PublicGet("/api/markets/" + MarketPath(aMarket) + "/orderbook?depth=" + std::to_string(aDepth));
}

std::string TvrxHTTP_API_FTX_Rest::GetTrades(const std::string& aMarket, uint16_t aLimit, int64_t aStartTime,
                                             int64_t aEndTime) {
  TvrxRESTQuery query;
  // The limit is always sent here, even 0.
  query.Add("limit", std::to_string(aLimit));
  AddTimes(query, aStartTime, aEndTime);
  return PublicGet(vrxRESTPathWithQuery("/api/markets/" + MarketPath(aMarket) + "/trades", query));
}

std::string TvrxHTTP_API_FTX_Rest::Candles(const std::string& aRoot, const std::string& aPathName,
                                           TvrxHTTPFTXResolution aResolution, uint16_t aLimit, int64_t aStartTime,
                                           int64_t aEndTime) {
  TvrxRESTQuery query;
  // Limit and resolution are always sent; aPathName comes already encoded from the caller, so it
  // is joined as it is.
  query.Add("limit", std::to_string(aLimit)).Add("resolution", vrxFTXResolutionToString(aResolution));
  AddTimes(query, aStartTime, aEndTime);
  return PublicGet(vrxRESTPathWithQuery(aRoot + aPathName + "/candles", query));
}

std::string TvrxHTTP_API_FTX_Rest::GetHistoricalPrices(const std::string& aMarket, TvrxHTTPFTXResolution aResolution,
                                                       uint16_t aLimit, int64_t aStartTime, int64_t aEndTime) {
  // A market path may hold "/" (MarketPath), so its candles sit below the full market name.
  return Candles("/api/markets/", MarketPath(aMarket), aResolution, aLimit, aStartTime, aEndTime);
}

std::string TvrxHTTP_API_FTX_Rest::GetFutures() { return PublicGet("/api/futures"); }

std::string TvrxHTTP_API_FTX_Rest::GetFuture(const std::string& aFuture) {
  // A future name is one encoded segment; a "/" in it is encoded, not kept.
  return PublicGet("/api/futures/" + vrxRESTPathSegment(aFuture));
}

std::string TvrxHTTP_API_FTX_Rest::GetFutureStats(const std::string& aFuture) {
  return PublicGet("/api/futures/" + vrxRESTPathSegment(aFuture) + "/stats");
}

std::string TvrxHTTP_API_FTX_Rest::GetFundingRates(const std::string& aFuture, int64_t aStartTime,
                                                   int64_t aEndTime) {
  TvrxRESTQuery query;
  // The future filter is optional: an empty text adds nothing.
  query.AddText("future", aFuture);
  AddTimes(query, aStartTime, aEndTime);
  return PublicGet(vrxRESTPathWithQuery("/api/funding_rates", query));
}

std::string TvrxHTTP_API_FTX_Rest::GetIndexWeights(const std::string& aFuture) {
  return PublicGet("/api/indexes/" + vrxRESTPathSegment(aFuture) + "/weights");
}

std::string TvrxHTTP_API_FTX_Rest::GetExpiredFutures() { return PublicGet("/api/expired_futures"); }

std::string TvrxHTTP_API_FTX_Rest::GetHistoricalIndex(const std::string& aFuture, TvrxHTTPFTXResolution aResolution,
                                                      uint16_t aLimit, int64_t aStartTime, int64_t aEndTime) {
  // The index name is one encoded segment, unlike a market name.
  return Candles("/api/indexes/", vrxRESTPathSegment(aFuture), aResolution, aLimit, aStartTime, aEndTime);
}

// ---- Account and subaccounts ----

std::string TvrxHTTP_API_FTX_Rest::GetAccount() { return DoSignedGetRequest("/api/account"); }
std::string TvrxHTTP_API_FTX_Rest::GetPositions() { return DoSignedGetRequest("/api/positions"); }

std::string TvrxHTTP_API_FTX_Rest::ChangeAccountLeverage(uint16_t aLeverage) {
  TvrxFTXBody body;
  // The leverage goes in as an unquoted JSON integer.
  body.Literal("leverage", std::to_string(aLeverage));
  return DoSignedPostRequest("/api/account/leverage", body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::GetAllSubaccounts() { return DoSignedGetRequest("/api/subaccounts"); }

std::string TvrxHTTP_API_FTX_Rest::CreateSubaccount(const std::string& aNickname) {
  TvrxFTXBody body;
  body.Text("nickname", aNickname);
  return DoSignedPostRequest("/api/subaccounts", body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::ChangeSubaccountName(const std::string& aOldNickname,
                                                        const std::string& aNewNickname) {
  TvrxFTXBody body;
  // Both nicknames are sent as quoted, escaped texts in the body; none goes into the path.
  body.Text("nickname", aOldNickname).Text("newNickname", aNewNickname);
  return DoSignedPostRequest("/api/subaccounts/update_name", body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::DeleteSubaccount(const std::string& aNickname) {
  TvrxFTXBody body;
  body.Text("nickname", aNickname);
  // The nickname goes in the DELETE body, which is signed with it.
  return DoSignedDeleteRequest("/api/subaccounts", body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::GetSubaccountBalances(const std::string& aNickname) {
  // The nickname is one encoded path segment; empty, "." or ".." raises EvrxRESTValue.
  return DoSignedGetRequest("/api/subaccounts/" + vrxRESTPathSegment(aNickname) + "/balances");
}

std::string TvrxHTTP_API_FTX_Rest::TransferBetweenSubaccounts(const std::string& aCoin, double aSize,
                                                              const std::string& aSource,
                                                              const std::string& aDestination) {
  TvrxFTXBody body;
  // The size goes through vrxFTXNumberText, so a size with more than 10 decimals or not finite
  // raises before sending.
  body.Text("coin", aCoin)
      .Number("size", aSize)
      .Text("source", aSource)
      .Text("destination", aDestination);
  return DoSignedPostRequest("/api/subaccounts/transfer", body.JSON());
}

// ---- Wallet ----

std::string TvrxHTTP_API_FTX_Rest::GetCoins() { return PublicGet("/api/wallet/coins"); }
std::string TvrxHTTP_API_FTX_Rest::GetBalances() { return DoSignedGetRequest("/api/wallet/balances"); }
std::string TvrxHTTP_API_FTX_Rest::GetBalancesAllAccounts() { return DoSignedGetRequest("/api/wallet/all_balances"); }

std::string TvrxHTTP_API_FTX_Rest::GetDepositAddress(const std::string& aCoin, const std::string& aMethod) {
  TvrxRESTQuery query;
  query.Add("method", aMethod);
  // The coin is the path segment; the method is always added to the query, even empty.
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/wallet/deposit_address/" + vrxRESTPathSegment(aCoin), query));
}

std::string TvrxHTTP_API_FTX_Rest::GetDepositHistory(int64_t aStartTime, int64_t aEndTime) {
  TvrxRESTQuery query;
  // AddTimes returns the query it filled, so it can be passed on directly; with both times 0 the
  // path goes out without "?".
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/wallet/deposits", AddTimes(query, aStartTime, aEndTime)));
}

std::string TvrxHTTP_API_FTX_Rest::GetWithdrawalHistory(int64_t aStartTime, int64_t aEndTime) {
  TvrxRESTQuery query;
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/wallet/withdrawals", AddTimes(query, aStartTime, aEndTime)));
}

std::string TvrxHTTP_API_FTX_Rest::RequestWithdrawal(const std::string& aCoin, double aSize,
                                                     const std::string& aAddress, const std::string& aTag,
                                                     const std::string& aPassword, const std::string& aCode) {
  TvrxFTXBody body;
  // Tag, password and code become null when empty; coin, size and address are always sent.
  body.Text("coin", aCoin)
      .Number("size", aSize)
      .Text("address", aAddress)
      .TextOrNull("tag", aTag)
      .TextOrNull("password", aPassword)
      .TextOrNull("code", aCode);
  return DoSignedPostRequest("/api/wallet/withdrawals", body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::GetAirDrops(int64_t aStartTime, int64_t aEndTime) {
  TvrxRESTQuery query;
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/wallet/airdrops", AddTimes(query, aStartTime, aEndTime)));
}

std::string TvrxHTTP_API_FTX_Rest::GetWithdrawalFees(const std::string& aCoin, double aSize,
                                                     const std::string& aAddress, const std::string& aTag) {
  // A read: the service takes the request's values in the query of a GET.
  TvrxRESTQuery query;
  // The size is written with exactly 10 decimals here (0.5 gives "0.5000000000"); coin and address
  // are always sent, the tag only when not empty.
  query.Add("coin", aCoin).Add("size", vrxFTXFloatText(aSize)).Add("address", aAddress).AddText("tag", aTag);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/wallet/withdrawal_fee", query));
}

std::string TvrxHTTP_API_FTX_Rest::GetSavedAddresses(const std::string& aCoin) {
  TvrxRESTQuery query;
  // Without a coin the query is empty and the path has no "?".
  query.AddText("coin", aCoin);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/api/wallet/saved_addresses", query));
}

std::string TvrxHTTP_API_FTX_Rest::CreateSavedAddresses(const std::string& aCoin, const std::string& aAddress,
                                                        const std::string& aAddressName, bool aIsPrimetrust,
                                                        const std::string& aTag) {
  TvrxFTXBody body;
  body.Text("coin", aCoin)
      .Text("address", aAddress)
      .Text("addressName", aAddressName)
      .Literal("isPrimetrust", aIsPrimetrust ? "true" : "false")
      .TextOrNull("tag", aTag);
  return DoSignedPostRequest("/api/wallet/saved_addresses", body.JSON());
}

std::string TvrxHTTP_API_FTX_Rest::DeleteSavedAddresses(int32_t aSavedAddressId) {
  // The id is written as decimal digits in the path, and the DELETE has no body.
  return DoSignedDeleteRequest("/api/wallet/saved_addresses/" + std::to_string(aSavedAddressId), "");
}

}  // namespace vrx
