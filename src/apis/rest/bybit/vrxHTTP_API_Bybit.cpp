/*
 * Implements the Bybit REST clients' shared pieces: the enumeration-to-wire-text tables, the
 * request body builder, the version 3 and version 2 signing helpers, the service base that sends
 * and signs requests, and the spot endpoints. A spot call builds a TvrxRESTQuery or TvrxBybitBody,
 * then sends it through DoGetRequest for public paths, or through DoSignedGetRequest or
 * DoSignedPostRequest for private ones. The signed calls take a fresh timestamp and add X-BAPI
 * header lines computed over the exact query or body text before the REST base sends it.
 * FBybitOptions (key, secret, receive window, test-net switch, endpoints, log settings) is read on
 * every request, and DoSyncLogOptions copies the log settings into the REST base before each send.
 * The version 2 helpers add api_key, recv_window and timestamp, sort by name and append "sign";
 * the contract clients use them.
 */
#include "apis/rest/bybit/vrxHTTP_API_Bybit.h"

#include "apis/rest/bybit/vrxHTTP_API_Bybit_Signing.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/net/URI.h"

#include <algorithm>
#include <array>

namespace vrx {

namespace {

// Each table is indexed by enumeration value, so its order must follow the enumeration's order
// exactly; the static_asserts below tie five of them to their enumeration's last member.
constexpr std::array<const char*, 13> kSpotIntervals = {"1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                        "4h", "6h", "12h", "1d",  "1w",  "1M"};
// Same order as the spot table, other spelling: bbklfu1hr (index 5) gives "60" where bbkls1hr
// gives "1h".
constexpr std::array<const char*, 13> kFuturesIntervals = {"1",   "3",   "5",   "15", "30", "60", "120",
                                                           "240", "360", "720", "D",  "W",  "M"};
constexpr std::array<const char*, 6> kPeriods = {"5min", "15min", "30min", "1h", "4h", "1d"};
// Index 0 belongs to each enumeration's None member and gives "", e.g. bbosBuy (1) gives "Buy".
constexpr std::array<const char*, 3> kBybitSides = {"", "Buy", "Sell"};
constexpr std::array<const char*, 3> kBybitOrderTypes = {"", "Market", "Limit"};
// Spot v3 spells its order types in capitals; "Limit" there is refused.
constexpr std::array<const char*, 3> kBybitOrderTypesSpot = {"", "MARKET", "LIMIT"};
// Five entries so that bbtifPostOnly (4) still indexes inside the table; spot has no post-only
// text, so it gives "" just like None.
constexpr std::array<const char*, 5> kTimeInForceSpot = {"", "GTC", "FOK", "IOC", ""};
constexpr std::array<const char*, 5> kTimeInForceFutures = {"", "GoodTillCancel", "FillOrKill",
                                                            "ImmediateOrCancel", "PostOnly"};
constexpr std::array<const char*, 4> kTriggerBy = {"", "LastPrice", "IndexPrice", "MarkPrice"};
// A new enumeration member without a table entry fails the build here instead of quietly giving ""
// at run time.
static_assert(kSpotIntervals.size() == bbkls1month + 1);
static_assert(kFuturesIntervals.size() == bbklfu1month + 1);
static_assert(kPeriods.size() == bbpf1day + 1);
static_assert(kTimeInForceFutures.size() == bbtifPostOnly + 1);
static_assert(kTriggerBy.size() == bbtbMarkPrice + 1);

// The service's credential names beside the shared ones (key, sign, secret...):
// "X-BAPI-SIGN" and "api_key" hold "sign" and "key" already.
struct TBybitLogSecrets {
  // Hands these header and parameter names to the log's secret names; it runs only once, through
  // the function-local static in the base constructor.
  TBybitLogSecrets() { vrxAddLogSecretNames({"X-BAPI-API-KEY", "X-BAPI-SIGN", "api_key", "sign"}); }
};

}  // namespace

std::string vrxBybitKLineIntervalSpotToString(TvrxBybitKLineIntervalSpot aValue) {
  return vrxRESTTextOf(kSpotIntervals, aValue);
}
std::string vrxBybitKLineIntervalFuturesToString(TvrxBybitKLineIntervalFutures aValue) {
  return vrxRESTTextOf(kFuturesIntervals, aValue);
}
std::string vrxBybitPeriodFuturesToString(TvrxBybitPeriodFutures aValue) { return vrxRESTTextOf(kPeriods, aValue); }
std::string vrxBybitOrderSideToString(TvrxHTTPBybitOrderSide aValue) { return vrxRESTTextOf(kBybitSides, aValue); }
std::string vrxBybitOrderTypeToString(TvrxHTTPBybitOrderType aValue) { return vrxRESTTextOf(kBybitOrderTypes, aValue); }
std::string vrxBybitOrderTypeSpotToString(TvrxHTTPBybitOrderType aValue) {
  return vrxRESTTextOf(kBybitOrderTypesSpot, aValue);
}
std::string vrxBybitTimeInForceSpotToString(TvrxHTTPBybitTimeInForce aValue) {
  return vrxRESTTextOf(kTimeInForceSpot, aValue);
}
std::string vrxBybitTimeInForceFuturesToString(TvrxHTTPBybitTimeInForce aValue) {
  return vrxRESTTextOf(kTimeInForceFutures, aValue);
}
std::string vrxBybitTriggerByToString(TvrxHTTPBybitTriggerBy aValue) { return vrxRESTTextOf(kTriggerBy, aValue); }

std::string vrxBybitFormatFloat(double aValue) { return vrxRESTFloatText(aValue, 10); }

std::string vrxBybitNumberText(double aValue) { return vrxRESTNumberText(aValue, 10); }

// ---- Body ----

TvrxBybitBody& TvrxBybitBody::Text(std::string_view aName, std::string_view aValue) {
  // Members are appended, never replaced: adding the same name twice writes it twice in the JSON,
  // so callers use Has to check first.
  FMembers.push_back({std::string(aName), std::string(aValue), bkText});
  return *this;
}
TvrxBybitBody& TvrxBybitBody::TextIf(std::string_view aName, std::string_view aValue) {
  // An empty value leaves the body as it is; use Text when the service must see an empty string.
  return aValue.empty() ? *this : Text(aName, aValue);
}
TvrxBybitBody& TvrxBybitBody::Number(std::string_view aName, std::string_view aLiteral) {
  FMembers.push_back({std::string(aName), std::string(aLiteral), bkNumber});
  return *this;
}
TvrxBybitBody& TvrxBybitBody::Number(std::string_view aName, int64_t aValue) {
  // The temporary from std::to_string lives until the end of the full expression, and Number
  // copies the view into its own std::string before returning.
  return Number(aName, std::string_view(std::to_string(aValue)));
}
TvrxBybitBody& TvrxBybitBody::Number(std::string_view aName, double aValue) {
  // vrxBybitNumberText raises before anything is added, so a refused value leaves the body
  // unchanged.
  return Number(aName, std::string_view(vrxBybitNumberText(aValue)));
}
TvrxBybitBody& TvrxBybitBody::Bool(std::string_view aName, bool aValue) {
  FMembers.push_back({std::string(aName), aValue ? "true" : "false", bkBool});
  return *this;
}

bool TvrxBybitBody::Has(std::string_view aName) const {
  return std::any_of(FMembers.begin(), FMembers.end(), [&](const TMember& m) { return m.Name == aName; });
}

// Writes members in the order they were added; only texts are quoted and escaped, so a Number
// literal must already be valid JSON. Example: Text("a","x").Number("n","2").Bool("b",true) gives
// {"a":"x","n":2,"b":true}.
std::string TvrxBybitBody::JSON() const {
  std::string text = "{";
  for (const TMember& m : FMembers) {
    // A size above 1 means at least one member already follows the opening brace.
    if (text.size() > 1) text += ',';
    text += '"' + vrxJSONEscape(m.Name) + "\":";
    if (m.Kind == bkText)
      text += '"' + vrxJSONEscape(m.Value) + '"';
    else
      text += m.Value;
  }
  return text + "}";
}

// Keeps only the top-level string, number and boolean members, in document order; numbers keep the
// literal as written, so the version 2 signing signs exactly that text.
TvrxBybitBody TvrxBybitBody::FromJSON(std::string_view aJSON) {
  TvrxBybitBody body;
  TvrxJSON doc;
  doc.Read(aJSON);
  // A top-level array gives an empty body.
  if (doc.GetIsArray()) return body;
  for (int i = 0; i < doc.GetCount(); ++i) {
    IvrxObjectJSON member = doc.GetItem(i);
    std::string_view value;
    TvrxJSONtype type = vrxJSONUndefined;
    // Nested objects and arrays give no item text and are skipped along with any member without a
    // name entry; null falls to the default case.
    if (!member || !doc.ItemText(i, value, &type)) continue;  // objects and arrays: no item
    switch (type) {
      case vrxJSONString: body.Text(member->GetName(), vrxJSONUnescape(value)); break;
      case vrxJSONBoolean: body.Bool(member->GetName(), value == "true"); break;
      case vrxJSONNumber: body.Number(member->GetName(), value); break;
      default: break;
    }
  }
  return body;
}

// ---- Signing ----

std::string vrxBybitV3Signature(std::string_view aTimestamp, std::string_view aApiKey, int32_t aRecvWindow,
                                std::string_view aPayload, std::string_view aSecret) {
  // The parts are joined with no separators: "ts" + "key" + "5000" + payload for a receive window
  // of 5000.
  std::string text(aTimestamp);
  text += aApiKey;
  text += std::to_string(aRecvWindow);
  text += aPayload;
  return vrxHMACSHA256Text(text, aSecret, false);
}

TvrxStringList vrxBybitV3Headers(std::string_view aTimestamp, std::string_view aApiKey, int32_t aRecvWindow,
                                 std::string_view aSignature) {
  // The content type must stay first: DoSignRequest skips exactly one line and appends the
  // remaining five X-BAPI lines.
  return {kvrxBybitJSONContentType,
          "X-BAPI-SIGN-TYPE: 2",
          "X-BAPI-SIGN: " + std::string(aSignature),
          "X-BAPI-API-KEY: " + std::string(aApiKey),
          "X-BAPI-TIMESTAMP: " + std::string(aTimestamp),
          "X-BAPI-RECV-WINDOW: " + std::to_string(aRecvWindow)};
}

namespace {

// One parameter of a query, decoded.
struct TQueryItem {
  std::string Key, Value;
};

// The items of an encoded "k=v&k=v" query, decoded.
std::vector<TQueryItem> DecodedItems(std::string_view aQuery) {
  std::vector<TQueryItem> items;
  while (!aQuery.empty()) {
    const size_t amp = aQuery.find('&');
    const std::string_view item = aQuery.substr(0, amp);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      items.push_back({TIdURI::URLDecode(item.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : TIdURI::URLDecode(item.substr(eq + 1))});
    }
    if (amp == std::string_view::npos) break;
    // Steps past the '&'; a query ending in '&' leaves an empty view and ends the loop.
    aQuery.remove_prefix(amp + 1);
  }
  return items;
}

}  // namespace

// Example: query "symbol=BTCUSD", key "K", window 5000, timestamp "T" signs
// "api_key=K&recv_window=5000&symbol=BTCUSD&timestamp=T" and returns the encoded form of the same
// items followed by "&sign=". A window of 0 or below leaves recv_window out.
std::string vrxBybitV2SignedQuery(std::string_view aQuery, std::string_view aApiKey, int32_t aRecvWindow,
                                  std::string_view aTimestamp, std::string_view aSecret) {
  std::vector<TQueryItem> items = DecodedItems(aQuery);
  items.push_back({"api_key", std::string(aApiKey)});
  if (aRecvWindow > 0) items.push_back({"recv_window", std::to_string(aRecvWindow)});
  items.push_back({"timestamp", std::string(aTimestamp)});
  // Keys compare bytewise, so uppercase sorts before lowercase; stable_sort keeps repeated keys in
  // their original order.
  std::stable_sort(items.begin(), items.end(), [](const TQueryItem& a, const TQueryItem& b) { return a.Key < b.Key; });
  // The service decodes the query and signs its sorted "key=value" text again: the
  // signature covers the raw values, the URL carries them encoded.
  std::string signedText;
  TvrxRESTQuery sent;
  for (const TQueryItem& item : items) {
    if (!signedText.empty()) signedText += '&';
    signedText += item.Key + "=" + item.Value;
    sent.Add(item.Key, item.Value);
  }
  // "sign" always comes last, outside the sorted and signed text.
  return sent.Text() + "&sign=" + vrxHMACSHA256Text(signedText, aSecret, false);
}

// Any caller-supplied api_key, recv_window, timestamp or sign is dropped first, so each appears
// exactly once. The signed text uses each stored value raw (texts unescaped), while the returned
// JSON escapes the texts.
std::string vrxBybitV2SignedBody(const TvrxBybitBody& aBody, std::string_view aApiKey, int32_t aRecvWindow,
                                 std::string_view aTimestamp, std::string_view aSecret, std::string* aSignedText) {
  std::vector<TvrxBybitBody::TMember> members;
  for (const TvrxBybitBody::TMember& m : aBody.Members())
    if (m.Name != "api_key" && m.Name != "recv_window" && m.Name != "timestamp" && m.Name != "sign")
      members.push_back(m);
  members.push_back({"api_key", std::string(aApiKey), TvrxBybitBody::bkText});
  // recv_window and timestamp go into the JSON as numbers and api_key as a text, so the service's
  // re-signed text matches "name=value".
  if (aRecvWindow > 0) members.push_back({"recv_window", std::to_string(aRecvWindow), TvrxBybitBody::bkNumber});
  members.push_back({"timestamp", std::string(aTimestamp), TvrxBybitBody::bkNumber});
  std::stable_sort(members.begin(), members.end(),
                   [](const TvrxBybitBody::TMember& a, const TvrxBybitBody::TMember& b) { return a.Name < b.Name; });
  std::string text;
  TvrxBybitBody sorted;
  for (const TvrxBybitBody::TMember& m : members) {
    if (!text.empty()) text += '&';
    text += m.Name + "=" + m.Value;
    // Boolean members are re-added through Number with their "true"/"false" literal, which the
    // JSON writes unquoted, exactly as Bool does.
    if (m.Kind == TvrxBybitBody::bkText)
      sorted.Text(m.Name, m.Value);
    else
      sorted.Number(m.Name, std::string_view(m.Value));
  }
  // Added after the sorted members, so "sign" is last in the JSON and is not part of the text it
  // signs; aSignedText may be null.
  sorted.Text("sign", vrxHMACSHA256Text(text, aSecret, false));
  if (aSignedText) *aSignedText = text;
  return sorted.JSON();
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPBybitLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPBybit_Endpoints, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPBybit_Options, TPersistent, *this = *s;)

// ---- The service base ----

TvrxHTTP_API_Bybit_Base::TvrxHTTP_API_Bybit_Base(TComponent* aOwner) : TvrxHTTPAPI_client(aOwner) {
  // The static is built on the first construction of any Bybit client and never again.
  static const TBybitLogSecrets secrets;
}

// Starts from the REST base's last error and fills Code only when the whole body parsed as JSON,
// trying the version 2 name before the version 3 one; a code that does not parse as a number
// leaves 0.
TvrxHTTPBybitError TvrxHTTP_API_Bybit_Base::LastBybitError() const {
  const TvrxHTTPAPIError last = LastError();
  TvrxHTTPBybitError error{last.Status, 0, {}, last.RetryAfter, last.Message};
  TvrxJSON answer;
  answer.Read(last.Body);
  std::string_view value;
  if (answer.LastRead() == jrWhole && (answer.FindText("ret_code", value) || answer.FindText("retCode", value))) {
    try {
      error.Code = StrToInt64(std::string(value));
    } catch (const Exception&) {
      // A code that is no number is not the service's.
    }
  }
  // The message is unescaped; "ret_msg" is tried before "retMsg".
  if (answer.FindText("ret_msg", value) || answer.FindText("retMsg", value)) error.Msg = vrxJSONUnescape(value);
  return error;
}

std::string TvrxHTTP_API_Bybit_Base::GetBaseURL() {
  // Chosen on every call, so changing TestNet affects the very next request.
  return FBybitOptions.TestNet ? FBybitOptions.Endpoints.TestNet : FBybitOptions.Endpoints.Production;
}

void TvrxHTTP_API_Bybit_Base::DoSyncLogOptions() {
  const TvrxHTTPBybitLog_Options& log = FBybitOptions.LogOptions;
  if (FLog == log.Enabled) return;
  FLogFileName = log.FileName;
  FLog = log.Enabled;
}

// A Clock left null falls back to vrxRESTUnixMs.
std::string TvrxHTTP_API_Bybit_Base::GetTimestamp() { return std::to_string(Clock ? Clock() : vrxRESTUnixMs()); }

std::string TvrxHTTP_API_Bybit_Base::WithQuery(const std::string& aPath, const TvrxRESTQuery& aQuery) {
  return aQuery.Empty() ? aPath : aPath + "?" + aQuery.Text();
}

std::string TvrxHTTP_API_Bybit_Base::DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                                  const TvrxStringList* aHeaders) {
  // Runs before every send, so log options changed between requests apply to the next one.
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  return Get(url, aHeaders);
}

std::string TvrxHTTP_API_Bybit_Base::DoPostRequest(const std::string& aPath, const std::string& aBody,
                                                   const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  return Post(GetBaseURL() + aPath, aBody, aHeaders);
}

void TvrxHTTP_API_Bybit_Base::GetSignature(const std::string& aMethod, const std::string& aPath,
                                           const std::string& aBody, std::string& aTimestamp,
                                           std::string& aSignature) {
  (void)aMethod;
  // Each signature takes a new timestamp; the header lines must carry this same string, which is
  // why both are returned together.
  aTimestamp = GetTimestamp();
  std::string payload = aBody;
  // A POST body takes precedence; otherwise the payload is the still-encoded query after the first
  // '?', e.g. "/spot/v3/private/order?orderId=1" signs "orderId=1". A path without '?' signs an
  // empty payload.
  if (payload.empty()) {
    const size_t q = aPath.find('?');
    if (q != std::string::npos) payload = aPath.substr(q + 1);
  }
  aSignature = vrxBybitV3Signature(aTimestamp, FBybitOptions.ApiKey, FBybitOptions.RecvWindow, payload,
                                   FBybitOptions.ApiSecret);
}

void TvrxHTTP_API_Bybit_Base::DoSignRequest(const std::string& aMethod, const std::string& aPath,
                                            const std::string& aBody, TvrxStringList& aHeaders) {
  std::string timestamp, signature;
  GetSignature(aMethod, aPath, aBody, timestamp, signature);
  TvrxStringList lines = vrxBybitV3Headers(timestamp, FBybitOptions.ApiKey, FBybitOptions.RecvWindow, signature);
  // The content-type line is the caller's first line already.
  aHeaders.insert(aHeaders.end(), lines.begin() + 1, lines.end());
}

std::string TvrxHTTP_API_Bybit_Base::DoSignedGetV3(const std::string& aPath) {
  TvrxStringList headers{kvrxBybitJSONContentType};
  DoSignRequest("GET", aPath, "", headers);
  // The query is already inside aPath, so the string that was signed is the string that is sent.
  return DoGetRequest(aPath, "", &headers);
}

std::string TvrxHTTP_API_Bybit_Base::DoSignedPostV3(const std::string& aPath, const std::string& aBody) {
  TvrxStringList headers{kvrxBybitJSONContentType};
  DoSignRequest("POST", aPath, aBody, headers);
  return DoPostRequest(aPath, aBody, &headers);
}

// The base signs with version 3; the contract base overrides these two to sign with version 2.
std::string TvrxHTTP_API_Bybit_Base::DoSignedGetRequest(const std::string& aPath) { return DoSignedGetV3(aPath); }

std::string TvrxHTTP_API_Bybit_Base::DoSignedPostRequest(const std::string& aPath, const std::string& aBody) {
  return DoSignedPostV3(aPath, aBody);
}

// ---- Spot ----

std::string TvrxHTTPBybitSpotOrder::GetJSON() {
  // Members are written in a fixed order; the quantity goes through vrxRESTPositive with the label
  // "Quantity" before it is formatted as ten-decimal text.
  TvrxBybitBody body;
  body.Text("symbol", Symbol)
      .Text("orderQty", vrxBybitFormatFloat(vrxRESTPositive(OrderQty, "Quantity")))
      .Text("side", vrxBybitOrderSideToString(Side))
      .Text("orderType", vrxBybitOrderTypeSpotToString(OrderType));
  // A time in force is sent only when set; bbtifPostOnly would send the empty spot text.
  if (TimeInForce != bbtifNone) body.Text("timeInForce", vrxBybitTimeInForceSpotToString(TimeInForce));
  // Every type except market sends "orderPrice"; only a limit order's price goes through
  // vrxRESTLimitPrice first.
  if (OrderType != bbotMarket)
    body.Text("orderPrice", vrxBybitFormatFloat(OrderType == bbotLimit ? vrxRESTLimitPrice(OrderPrice) : OrderPrice));
  body.TextIf("orderLinkId", OrderLinkId);
  // Spot v3 types the order category as an integer, the rest of the order as texts.
  if (OrderCategory > 0) body.Number("orderCategory", int64_t(OrderCategory));
  // A zero trigger price counts as unset and is left out.
  if (TriggerPrice != 0) body.Text("triggerPrice", vrxBybitFormatFloat(TriggerPrice));
  return body.JSON();
}

namespace {

// A query item left out when the value equals its default.
void AddUnless(TvrxRESTQuery& aQuery, std::string_view aName, int64_t aValue, int64_t aDefault) {
  // The defaults here match the parameter defaults in the declarations, so GetOrderBook("BTCUSDT")
  // with defaults sends only "symbol=BTCUSDT".
  if (aValue != aDefault) aQuery.Add(aName, std::to_string(aValue));
}

}  // namespace

std::string TvrxHTTP_API_Bybit_Spot::GetServerTime() {
  return DoGetRequest("/spot/v3/public/server-time", "", nullptr);
}

std::string TvrxHTTP_API_Bybit_Spot::GetAllSymbols() { return DoGetRequest("/spot/v3/public/symbols", "", nullptr); }

std::string TvrxHTTP_API_Bybit_Spot::GetOrderBook(const std::string& aSymbol, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  AddUnless(q, "limit", aLimit, 100);
  return DoGetRequest("/spot/v3/public/quote/depth", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_Spot::GetMergedOrderBook(const std::string& aSymbol, int32_t aScale, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  AddUnless(q, "scale", aScale, 1);
  AddUnless(q, "limit", aLimit, 100);
  return DoGetRequest("/spot/v3/public/quote/depth/merged", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_Spot::GetPublicTradingRecords(const std::string& aSymbol, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  AddUnless(q, "limit", aLimit, 60);
  return DoGetRequest("/spot/v3/public/quote/trades", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_Spot::GetQueryKLine(const std::string& aSymbol, TvrxBybitKLineIntervalSpot aInterval,
                                                   int32_t aLimit, int64_t aStartTime, int64_t aEndTime) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("interval", vrxBybitKLineIntervalSpotToString(aInterval));
  AddUnless(q, "limit", aLimit, 1000);
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoGetRequest("/spot/v3/public/quote/kline", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_Spot::GetLastestInformationForSymbol(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoGetRequest("/spot/v3/public/quote/ticker/24hr", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_Spot::GetLastTradedPrice(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoGetRequest("/spot/v3/public/quote/ticker/price", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_Spot::GetBidAskPrice(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoGetRequest("/spot/v3/public/quote/ticker/bookTicker", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_Spot::PlaceActiveOrder(TvrxHTTPBybitSpotOrder& aOrder) {
  // GetJSON's text is signed and posted unchanged, so any formatting difference would break the
  // signature.
  return DoSignedPostRequest("/spot/v3/private/order", aOrder.GetJSON());
}

std::string TvrxHTTP_API_Bybit_Spot::PlaceMarketOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide,
                                                      double aQuantity) {
  TvrxHTTPBybitSpotOrder order;
  order.Symbol = aSymbol;
  order.Side = aSide;
  order.OrderType = bbotMarket;
  order.OrderQty = aQuantity;
  return PlaceActiveOrder(order);
}

std::string TvrxHTTP_API_Bybit_Spot::PlaceLimitOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide,
                                                     double aQuantity, double aPrice) {
  TvrxHTTPBybitSpotOrder order;
  order.Symbol = aSymbol;
  order.Side = aSide;
  order.OrderType = bbotLimit;
  order.OrderQty = aQuantity;
  order.OrderPrice = vrxRESTLimitPrice(aPrice);
  return PlaceActiveOrder(order);
}

std::string TvrxHTTP_API_Bybit_Spot::GetActiveOrder(const std::string& aOrderId, const std::string& aOrderLinkId,
                                                    int32_t aOrderCategory) {
  TvrxRESTQuery q;
  q.AddText("orderId", aOrderId).AddText("orderLinkId", aOrderLinkId);
  AddUnless(q, "orderCategory", aOrderCategory, 0);
  // WithQuery puts the encoded query after "?", where GetSignature finds and signs it; an empty
  // query gives the bare path and an empty payload.
  return DoSignedGetRequest(WithQuery("/spot/v3/private/order", q));
}

std::string TvrxHTTP_API_Bybit_Spot::CancelActiveOrder(const std::string& aOrderId, const std::string& aOrderLinkId,
                                                       int32_t aOrderCategory) {
  TvrxBybitBody body;
  // Each identifier is sent only when given; a zero category is left out.
  body.TextIf("orderId", aOrderId).TextIf("orderLinkId", aOrderLinkId);
  if (aOrderCategory != 0) body.Number("orderCategory", int64_t(aOrderCategory));
  return DoSignedPostRequest("/spot/v3/private/cancel-order", body.JSON());
}

std::string TvrxHTTP_API_Bybit_Spot::BatchCancelActiveOrder(const std::string& aSymbol,
                                                            TvrxHTTPBybitOrderSide aOrderSide,
                                                            const std::string& aOrderTypes, int32_t aOrderCategory) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol);
  if (aOrderSide != bbosNone) body.Text("side", vrxBybitOrderSideToString(aOrderSide));
  body.TextIf("orderTypes", aOrderTypes);
  if (aOrderCategory != 0) body.Number("orderCategory", int64_t(aOrderCategory));
  return DoSignedPostRequest("/spot/v3/private/cancel-orders", body.JSON());
}

std::string TvrxHTTP_API_Bybit_Spot::BatchCancelActiveOrderByIDs(const std::string& aOrderIds,
                                                                 int32_t aOrderCategory) {
  TvrxBybitBody body;
  // The identifiers are sent as one text, exactly as given.
  body.Text("orderIds", aOrderIds);
  if (aOrderCategory != 0) body.Number("orderCategory", int64_t(aOrderCategory));
  return DoSignedPostRequest("/spot/v3/private/cancel-orders-by-ids", body.JSON());
}

std::string TvrxHTTP_API_Bybit_Spot::GetOpenOrders(const std::string& aSymbol, const std::string& aOrderId,
                                                   int32_t aLimit, int32_t aOrderCategory) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol).AddText("orderId", aOrderId);
  AddUnless(q, "limit", aLimit, 500);
  AddUnless(q, "orderCategory", aOrderCategory, 0);
  return DoSignedGetRequest(WithQuery("/spot/v3/private/open-orders", q));
}

std::string TvrxHTTP_API_Bybit_Spot::GetOrderHistory(const std::string& aSymbol, const std::string& aOrderId,
                                                     int32_t aLimit, int64_t aStartTime, int64_t aEndTime,
                                                     int32_t aOrderCategory) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol).AddText("orderId", aOrderId);
  AddUnless(q, "limit", aLimit, 100);
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  AddUnless(q, "orderCategory", aOrderCategory, 0);
  return DoSignedGetRequest(WithQuery("/spot/v3/private/history-orders", q));
}

std::string TvrxHTTP_API_Bybit_Spot::GetTradeHistory(const std::string& aSymbol, const std::string& aOrderId,
                                                     int32_t aLimit, int64_t aStartTime, int64_t aEndTime,
                                                     const std::string& aFromTradeId, const std::string& aToTradeId) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol).AddText("orderId", aOrderId);
  AddUnless(q, "limit", aLimit, 100);
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  q.AddText("fromTradeId", aFromTradeId).AddText("toTradeId", aToTradeId);
  return DoSignedGetRequest(WithQuery("/spot/v3/private/my-trades", q));
}

// No parameters: the signature covers an empty payload.
std::string TvrxHTTP_API_Bybit_Spot::GetWalletBalance() { return DoSignedGetRequest("/spot/v3/private/account"); }

}  // namespace vrx
