/*
 * Builds and sends REST requests for the Kraken spot and futures services, and holds the option
 * classes they read. Each operation fills a TvrxRESTQuery, then either sends a public GET through
 * URLOf and the base's Get, or takes a signed path. Spot calls post their query as signed
 * parameters under a per-key lock, with a process-wide nonce. Futures calls draw from their own
 * nonce sequence and go out as GET or POST. Numbers become text here: prices and volumes through a
 * decimal mask (FormatExtended), trailing offsets with a sign, and futures sizes as whole 32-bit
 * counts.
 */
#include "apis/rest/kraken/vrxHTTP_API_Kraken.h"

#include "apis/rest/kraken/vrxHTTP_API_Kraken_Signing.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace vrx {

namespace {

// One nonce sequence for each service, shared by every client of the process: two
// clients of one key can never send the same or a falling nonce.
TvrxRESTNonce& SpotNonce() {
  // A function-local static is built on first use, and C++ initializes it once even when several
  // threads reach it together.
  static TvrxRESTNonce nonce;
  return nonce;
}
TvrxRESTNonce& FuturesNonce() {
  static TvrxRESTNonce nonce;
  return nonce;
}

// The lock that keeps the signed spot calls of one API key in nonce order. Kept for
// the life of the process: a program uses a handful of keys.
std::mutex& SpotKeyLock(const std::string& aKey) {
  // registryLock guards only the lookup and insertion in the map. The caller locks the returned
  // mutex after registryLock has been released, so waiting on one key never blocks the lookup of
  // another.
  static std::mutex registryLock;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(registryLock);
  // operator[] inserts an empty pointer the first time a key is seen, and the next line fills it.
  // Entries are never erased, so every later caller with that key gets the same mutex and the
  // returned reference stays valid. An empty key gets its own mutex like any other.
  std::unique_ptr<std::mutex>& entry = locks[aKey];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

// The shortest decimal text that reads back as aValue, without exponent.
std::string ShortestDecimal(double aValue) {
  // NaN and the infinities have no decimal text, so they are refused before any formatting.
  if (!std::isfinite(aValue)) throw EvrxRESTValue("Value is not a finite number");
  // This also covers -0.0, which compares equal to 0 and would otherwise be written as "-0".
  if (aValue == 0) return "0";
  // The widest fixed text a finite double can give is a few hundred characters, for the smallest
  // subnormals, so it fits in 400.
  char buffer[400];
  // Fixed notation with no precision gives the shortest digits that read back as the same double,
  // and never an exponent: 0.1 gives "0.1", 1e20 gives "100000000000000000000".
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

// A futures size: the service counts contracts in 32 bits.
std::string SizeText(int64_t aSize) {
  // Both bounds of int32 are checked. Example: 3000000000 is above INT32_MAX (2147483647) and is
  // refused before anything is signed, while 5 gives "5".
  if (aSize < INT32_MIN || aSize > INT32_MAX)
    throw EvrxRESTValue("Size " + std::to_string(aSize) + " is outside the 32-bit range the service accepts");
  return std::to_string(aSize);
}

// The local zone's offset from UTC at aUnixMs, summer time included.
int64_t LocalOffsetMs(int64_t aUnixMs) {
  // The division truncates, dropping the milliseconds of the instant, since localtime_r works in
  // whole seconds.
  const time_t seconds = time_t(aUnixMs / 1000);
  struct tm local {};
  // An instant that localtime_r cannot convert counts as offset 0, the same as UTC.
  if (!localtime_r(&seconds, &local)) return 0;
  // tm_gmtoff is in seconds east of UTC and includes summer time, so a zone at UTC+2 gives 7200,
  // which becomes 7200000.
  return int64_t(local.tm_gmtoff) * 1000;
}

}  // namespace

int64_t TvrxHTTP_API_Kraken::NonceNow() const {
  // A Clock that is set takes precedence, so a test can fix the instant; without one, the system's
  // Unix milliseconds are used.
  const int64_t now = Clock ? Clock() : vrxRESTUnixMs();
  // The same instant feeds both vrxKrakenNonceTime and the offset lookup, so the zone offset
  // belongs to the moment being turned into a nonce.
  return vrxKrakenNonceTime(now, LocalOffsetMs(now));
}

std::string vrxKrakenDecimalText(double aValue, std::string_view aMask) {
  // An empty mask asks for no fixed precision, so the shortest exact text is used.
  if (aMask.empty()) return ShortestDecimal(aValue);
  // The number of decimals is the count of characters after the dot. "0.0000000000" (dot at 1,
  // size 12) gives 10, "0.00" gives 2, and a mask with no dot gives 0.
  const size_t dot = aMask.find('.');
  return vrxRESTFloatText(aValue, dot == std::string_view::npos ? 0 : int(aMask.size() - dot - 1));
}

namespace {

// The offset of a trailing order: its sign ("+" above 0), the decimal, "%" for a share.
std::string OffsetText(double aValue, std::string_view aMask, bool aPercent) {
  // The sign comes from aValue and the digits from its magnitude: -1.5 with mask "0.00" and
  // aPercent set gives "-1.50%". A value of -0.0 is not below 0, so it gets "+".
  std::string text = (aValue < 0 ? "-" : "+") + vrxKrakenDecimalText(std::fabs(aValue), aMask);
  return aPercent ? text + "%" : text;
}

// substr clamps to the view's length, so a shorter type fails the comparison without reading past
// its end. Both "trailing-stop" and "trailing-stop-limit" match.
bool IsTrailing(std::string_view aOrderType) { return aOrderType.substr(0, 9) == "trailing-"; }

}  // namespace

std::string vrxKrakenPriceText(std::string_view aOrderType, double aValue, std::string_view aMask, bool aPercent) {
  // Example with an empty mask: "limit" at 50 gives "50", while "trailing-stop" at 50 gives "+50";
  // a trailing offset must pass vrxRESTPositive first.
  if (!IsTrailing(aOrderType)) return vrxKrakenDecimalText(aValue, aMask);
  // The service trails by a distance: only a "+" offset is one.
  return OffsetText(vrxRESTPositive(aValue, "A trailing offset"), aMask, aPercent);
}

std::string vrxKrakenPrice2Text(std::string_view aOrderType, double aValue, std::string_view aMask, bool aPercent) {
  // Only trailing-stop-limit carries an offset in price2. Every other type, trailing-stop
  // included, gets the plain decimal.
  if (aOrderType != "trailing-stop-limit") return vrxKrakenDecimalText(aValue, aMask);
  // Unlike the trailing price, this offset may be negative, so the check is only for a finite
  // value other than 0, and vrxRESTPositive is not used.
  if (!std::isfinite(aValue) || aValue == 0) throw EvrxRESTValue("A limit offset must be a number other than 0");
  return OffsetText(aValue, aMask, aPercent);
}

// ---- Options ----

void TvrxHTTPKrakenLog_Options::Assign(const TPersistent& aSource) {
  // Each Kraken option class copies field by field from a source of its own kind; a source of any
  // other kind goes to TPersistent::Assign.
  if (auto* s = dynamic_cast<const TvrxHTTPKrakenLog_Options*>(&aSource)) {
    Enabled = s->Enabled;
    FileName = s->FileName;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxHTTPKraken_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTPKraken_Options*>(&aSource)) {
    ApiKey = s->ApiKey;
    ApiSecret = s->ApiSecret;
    Endpoint = s->Endpoint;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxHTTPKrakenFutures_Options::Assign(const TPersistent& aSource) {
  // The base runs first: it copies the key, secret and endpoint, or hands a foreign source to
  // TPersistent.
  TvrxHTTPKraken_Options::Assign(aSource);
  // The demo fields are copied only from futures options. When the source is a plain spot options
  // object, Demo and DemoEndpoint keep their values.
  if (auto* s = dynamic_cast<const TvrxHTTPKrakenFutures_Options*>(&aSource)) {
    Demo = s->Demo;
    DemoEndpoint = s->DemoEndpoint;
  }
}

// ---- The Kraken base ----

std::string TvrxHTTP_API_Kraken::URLOf(const std::string& aPath, const std::string& aQuery) {
  // GetBaseURL receives the path because the futures client picks its root by path. Example: the
  // endpoint + "/0/public/Depth" + "?" + "pair=XBTUSD&count=10".
  std::string url = GetBaseURL(aPath) + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  return url;
}

std::string TvrxHTTP_API_Kraken::DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                              const TvrxStringList* aHeaders) {
  // The log options are taken before every request, so a change to them applies from the next
  // request on.
  DoSyncLogOptions();
  return Get(URLOf(aPath, aQuery), aHeaders);
}

std::string TvrxHTTP_API_Kraken::DoPostRequest(const std::string& aPath, const std::string& aBody,
                                               const std::string& aQuery, const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  return Post(URLOf(aPath, aQuery), aBody, aHeaders);
}

std::string TvrxHTTP_API_Kraken::FormatExtendedValue(double aValue) const {
  // With the spot mask "0.0000000000", 0.5 becomes "0.5000000000".
  return vrxKrakenDecimalText(aValue, FormatExtended);
}

void TvrxHTTP_API_Kraken::SyncLog(const TvrxHTTPKrakenLog_Options& aLog) {
  // A new file name alone is not taken over: it comes with a change of the switch.
  if (FLog == aLog.Enabled) return;
  // Example: if FLog is already true and Enabled is still true, a new FileName is ignored until
  // the switch goes off and back on.
  FLogFileName = aLog.FileName;
  FLog = aLog.Enabled;
}

// ---- Spot ----

TvrxHTTP_API_Kraken_Rest::TvrxHTTP_API_Kraken_Rest(TComponent* aOwner) : TvrxHTTP_API_Kraken(aOwner) {
  // Every spot number goes out with ten decimals, unless FormatExtended is changed later.
  FormatExtended = "0.0000000000";
}

// The spot and futures clients each pass the log options of their own FKrakenOptions to the shared
// SyncLog.
void TvrxHTTP_API_Kraken_Rest::DoSyncLogOptions() { SyncLog(FKrakenOptions.LogOptions); }

// The path is ignored: every spot path lives under the one endpoint.
std::string TvrxHTTP_API_Kraken_Rest::GetBaseURL(const std::string&) { return FKrakenOptions.Endpoint; }

std::string TvrxHTTP_API_Kraken_Rest::DoSignedPostRequest(const std::string& aPath, const std::string&,
                                                          const std::string& aParams) {
  // The key picks the lock, so every client object that uses one key is serialized here, whichever
  // object it is.
  const std::string key = FKrakenOptions.ApiKey;
  const std::string secret = FKrakenOptions.ApiSecret;
  std::string result;
  std::exception_ptr failure;
  {
    // The nonce is taken and the request sent under the key's lock, so the service
    // sees this key's nonces rising however many threads sign at once. A failure is
    // reported after the lock is left.
    std::lock_guard lock(SpotKeyLock(key));
    // The nonce is drawn only here, inside the lock. The query text becomes the signed parameters
    // of vrxKrakenSignSpotRequest, which returns the body and header lines to send.
    const TvrxKrakenRequest request =
        vrxKrakenSignSpotRequest(std::string_view(), aPath, aParams, SpotNonce().Next(NonceNow()), key, secret);
    try {
      // The query argument of DoPostRequest is empty because everything travels in the signed
      // body. CallRaising runs the request so that a failure reaches this catch as an exception.
      result = CallRaising([&] { return DoPostRequest(aPath, request.Body, std::string(), &request.Headers); });
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // A captured failure goes to ReportHTTPAPIException once the lock is free. A call that did not
  // throw returns the service's answer as it came.
  return failure ? ReportHTTPAPIException(failure) : result;
}

std::string TvrxHTTP_API_Kraken_Rest::Public(const char* aPath, const TvrxRESTQuery& aQuery) {
  // Public calls carry no header lines and no signature.
  return DoGetRequest(aPath, aQuery.Text(), nullptr);
}

std::string TvrxHTTP_API_Kraken_Rest::Private(const char* aPath, const TvrxRESTQuery& aQuery) {
  // DoSignedPostRequest ignores its second argument; the query text becomes the signed form body.
  return DoSignedPostRequest(aPath, std::string(), aQuery.Text());
}

namespace {

// Example: {"XBTUSD","ETHUSD"} gives "XBTUSD,ETHUSD" and an empty list gives "", though the
// callers leave "pair" out in that case.
std::string JoinPairs(const TvrxStringList& aPairs) {
  std::string joined;
  for (size_t i = 0; i < aPairs.size(); ++i) {
    if (i) joined += ',';
    joined += aPairs[i];
  }
  return joined;
}

}  // namespace

std::string TvrxHTTP_API_Kraken_Rest::GetServerTime() { return Public("/0/public/Time", {}); }

std::string TvrxHTTP_API_Kraken_Rest::GetAssets(const std::string& aInfo, const std::string& aClass,
                                                const std::string& aAsset) {
  TvrxRESTQuery q;
  // Every filter here is optional, and AddText leaves an empty one out of the query.
  q.AddText("info", aInfo).AddText("class", aClass).AddText("asset", aAsset);
  return Public("/0/public/Assets", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetAssetPairs(const TvrxStringList& aPairs, const std::string& aInfo,
                                                    const std::string& aLeverage, const std::string& aFees,
                                                    const std::string& aMargin) {
  TvrxRESTQuery q;
  q.AddText("info", aInfo).AddText("leverage", aLeverage).AddText("fees", aFees).AddText("margin", aMargin);
  // With no pairs, no "pair" filter is sent at all.
  if (!aPairs.empty()) q.Add("pair", JoinPairs(aPairs));
  return Public("/0/public/AssetPairs", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetTicker(const TvrxStringList& aPairs) {
  TvrxRESTQuery q;
  if (!aPairs.empty()) q.Add("pair", JoinPairs(aPairs));
  return Public("/0/public/Ticker", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetOHLC(const std::string& aPair, TvrxHTTPKrakenInterval aInterval,
                                              const std::string& aSince) {
  TvrxRESTQuery q;
  q.Add("pair", aPair);
  // One minute is the service's default.
  if (aInterval != kinh1min) q.AddInt("interval", IntervalToMinutes(aInterval));
  q.AddText("since", aSince);
  return Public("/0/public/OHLC", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetOrderBook(const std::string& aPair, int32_t aCount) {
  TvrxRESTQuery q;
  // "count" is always sent, including 0.
  q.Add("pair", aPair).AddInt("count", aCount);
  return Public("/0/public/Depth", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetTrades(const std::string& aPair, const std::string& aSince) {
  TvrxRESTQuery q;
  // "pair" is always sent; "since" only when given.
  q.Add("pair", aPair).AddText("since", aSince);
  return Public("/0/public/Trades", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetSpread(const std::string& aPair, const std::string& aSince) {
  TvrxRESTQuery q;
  q.Add("pair", aPair).AddText("since", aSince);
  return Public("/0/public/Spread", q);
}

// The request carries no parameters besides what signing adds.
std::string TvrxHTTP_API_Kraken_Rest::GetWebSocketsToken() { return Private("/0/private/GetWebSocketsToken", {}); }

std::string TvrxHTTP_API_Kraken_Rest::GetAccountBalance() { return Private("/0/private/Balance", {}); }

std::string TvrxHTTP_API_Kraken_Rest::GetTradeBalance(const std::string& aClass, const std::string& aAsset) {
  TvrxRESTQuery q;
  q.AddText("aclass", aClass).AddText("asset", aAsset);
  return Private("/0/private/TradeBalance", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetOpenOrders(bool aTrades, const std::string& aUserRef) {
  TvrxRESTQuery q;
  // The flag is sent only when true; false leaves it out rather than sending "false".
  if (aTrades) q.Add("trades", "true");
  q.AddText("userref", aUserRef);
  return Private("/0/private/OpenOrders", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetClosedOrders(bool aTrades, const std::string& aUserRef,
                                                      const std::string& aStart, const std::string& aEnd,
                                                      const std::string& aOfs, const std::string& aCloseTime) {
  TvrxRESTQuery q;
  if (aTrades) q.Add("trades", "true");
  // Each range bound and the offset are optional and left out when empty.
  q.AddText("userref", aUserRef).AddText("start", aStart).AddText("end", aEnd).AddText("ofs", aOfs);
  q.AddText("closetime", aCloseTime);
  return Private("/0/private/ClosedOrders", q);
}

std::string TvrxHTTP_API_Kraken_Rest::QueryOrders(const std::string& aTxId, bool aTrades,
                                                  const std::string& aUserRef) {
  TvrxRESTQuery q;
  // "txid" is always sent, even when empty.
  q.Add("txid", aTxId);
  if (aTrades) q.Add("trades", "true");
  q.AddText("userref", aUserRef);
  return Private("/0/private/QueryOrders", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetTradesHistory(const std::string& aType, bool aTrades,
                                                       const std::string& aStart, const std::string& aEnd,
                                                       const std::string& aOfs) {
  TvrxRESTQuery q;
  q.AddText("type", aType);
  if (aTrades) q.Add("trades", "true");
  q.AddText("start", aStart).AddText("end", aEnd).AddText("ofs", aOfs);
  return Private("/0/private/TradesHistory", q);
}

std::string TvrxHTTP_API_Kraken_Rest::QueryTrades(const std::string& aTxId, bool aTrades) {
  TvrxRESTQuery q;
  q.Add("txid", aTxId);
  if (aTrades) q.Add("trades", "true");
  return Private("/0/private/QueryTrades", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetOpenPositions(const std::string& aTxId, bool aDocalcs,
                                                       const std::string& aConsolidation) {
  TvrxRESTQuery q;
  // "txid" limits the answer to the positions of those orders, so it goes only when
  // given: without it the service answers every open position (an empty list is no
  // value the service documents).
  q.AddText("txid", aTxId);
  if (aDocalcs) q.Add("docalcs", "true");
  q.AddText("consolidation", aConsolidation);
  return Private("/0/private/OpenPositions", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetLedgers(const std::string& aClass, const std::string& aAsset,
                                                 const std::string& aType, const std::string& aStart,
                                                 const std::string& aEnd, const std::string& aOfs) {
  TvrxRESTQuery q;
  q.AddText("class", aClass).AddText("asset", aAsset).AddText("type", aType).AddText("start", aStart);
  q.AddText("end", aEnd).AddText("ofs", aOfs);
  return Private("/0/private/Ledgers", q);
}

std::string TvrxHTTP_API_Kraken_Rest::QueryLedgers(const std::string& aId) {
  TvrxRESTQuery q;
  // "id" is always sent.
  q.Add("id", aId);
  return Private("/0/private/QueryLedgers", q);
}

std::string TvrxHTTP_API_Kraken_Rest::GetTradeVolume(const std::string& aPair, const std::string& aFeeInfo) {
  TvrxRESTQuery q;
  // The service's parameter name is "fee-info", with a hyphen.
  q.AddText("pair", aPair).AddText("fee-info", aFeeInfo);
  return Private("/0/private/TradeVolume", q);
}

std::string TvrxHTTP_API_Kraken_Rest::AddExport(const std::string& aDescription, const std::string& aReport,
                                                const std::string& aFormat, const std::string& aFields,
                                                const std::string& aAsset, const std::string& aStartTm,
                                                const std::string& aEndTm) {
  TvrxRESTQuery q;
  // "description" is always sent; the other fields only when given.
  q.Add("description", aDescription).AddText("report", aReport).AddText("format", aFormat);
  q.AddText("fields", aFields).AddText("asset", aAsset).AddText("starttm", aStartTm).AddText("endtm", aEndTm);
  return Private("/0/private/AddExport", q);
}

std::string TvrxHTTP_API_Kraken_Rest::ExportStatus(const std::string& aReport) {
  TvrxRESTQuery q;
  q.AddText("report", aReport);
  return Private("/0/private/ExportStatus", q);
}

std::string TvrxHTTP_API_Kraken_Rest::RetrieveExport(const std::string& aId) {
  TvrxRESTQuery q;
  q.Add("id", aId);
  return Private("/0/private/RetrieveExport", q);
}

std::string TvrxHTTP_API_Kraken_Rest::RemoveExport(const std::string& aId, const std::string& aType) {
  TvrxRESTQuery q;
  // Both parameters are always sent, "type" before "id".
  q.Add("type", aType).Add("id", aId);
  return Private("/0/private/RemoveExport", q);
}

std::string TvrxHTTP_API_Kraken_Rest::AddOrder(const TvrxHTTPKrakenOrder& aOrder) {
  TvrxRESTQuery q;
  // The type text is kept because it also decides how price and price2 are written: on a trailing
  // type they become signed offsets.
  const std::string type = OrderTypeToString(aOrder.OrderType);
  q.Add("ordertype", type);
  q.Add("type", OrderSideToString(aOrder._Type));
  q.Add("pair", aOrder.Pair);
  // A price of 0 is not sent, as for a market order; the same holds for price2.
  if (aOrder.Price != 0)
    q.Add("price", vrxKrakenPriceText(type, aOrder.Price, FormatExtended, aOrder.PricePercent));
  if (aOrder.Price2 != 0)
    q.Add("price2", vrxKrakenPrice2Text(type, aOrder.Price2, FormatExtended, aOrder.Price2Percent));
  // A volume of 0 closes a margin position whatever its size; below 0 there is none.
  q.Add("volume", FormatExtendedValue(aOrder.Volume == 0 ? 0 : vrxRESTPositive(aOrder.Volume, "Volume")));
  q.AddText("leverage", aOrder.Leverage).AddText("oflags", aOrder.OFlags).AddText("starttm", aOrder.StartTm);
  q.AddText("expiretm", aOrder.ExpireTm).AddText("userref", aOrder.UserRef);
  // Like the other flags, "validate" goes only when set.
  if (aOrder.Validate) q.Add("validate", "true");
  // closeType is "" when no close order is set; the enum check keeps close[ordertype] out then.
  // Close prices that are not 0 are still written as plain decimals, since "" is no trailing type.
  const std::string closeType = OrderTypeToString(aOrder.Close_OrderType);
  if (aOrder.Close_OrderType != kothNone) q.Add("close[ordertype]", closeType);
  // Close prices never take a "%": both close calls pass false for percent.
  if (aOrder.Close_Price != 0)
    q.Add("close[price]", vrxKrakenPriceText(closeType, aOrder.Close_Price, FormatExtended, false));
  if (aOrder.Close_Price2 != 0)
    q.Add("close[price2]", vrxKrakenPrice2Text(closeType, aOrder.Close_Price2, FormatExtended, false));
  return Private("/0/private/AddOrder", q);
}

std::string TvrxHTTP_API_Kraken_Rest::CancelOrder(const std::string& aTxId) {
  TvrxRESTQuery q;
  q.Add("txid", aTxId);
  return Private("/0/private/CancelOrder", q);
}

// The wire names of the spot order types; kothNone, and any value outside the cases, gives "".
const char* TvrxHTTP_API_Kraken_Rest::OrderTypeToString(TvrxHTTPKrakenOrderType aValue) {
  switch (aValue) {
    case kothMarket: return "market";
    case kothLimit: return "limit";
    case kothStopLoss: return "stop-loss";
    case kothTakeProfit: return "take-profit";
    case kothStopLossProfit: return "stop-loss-profit";
    case kothStopLossProfitLimit: return "stop-loss-profit-limit";
    case kothStopLossLimit: return "stop-loss-limit";
    case kothTakeProfitLimit: return "take-profit-limit";
    case kothTrailingStop: return "trailing-stop";
    case kothTrailingStopLimit: return "trailing-stop-limit";
    case kothStopLossAndLimit: return "stop-loss-and-limit";
    case kothNone: break;
  }
  return "";
}

const char* TvrxHTTP_API_Kraken_Rest::OrderSideToString(TvrxHTTPKrakenOrderSide aValue) {
  switch (aValue) {
    case TvrxHTTPKrakenOrderSide::koshBuy: return "buy";
    case TvrxHTTPKrakenOrderSide::koshSell: return "sell";
    case TvrxHTTPKrakenOrderSide::kosNone: break;
  }
  return "";
}

// Minutes per interval; a value outside the enumeration gives 0.
int32_t TvrxHTTP_API_Kraken_Rest::IntervalToMinutes(TvrxHTTPKrakenInterval aValue) {
  switch (aValue) {
    case kinh1min: return 1;
    case kinh5min: return 5;
    case kinh15min: return 15;
    case kinh30min: return 30;
    case kinh60min: return 60;
    case kinh240min: return 240;
    case kinh1440min: return 1440;
    case kinh10080min: return 10080;
    case kinh21600min: return 21600;
  }
  return 0;
}

// ---- Futures ----

TvrxHTTP_API_Kraken_Futures_Rest::TvrxHTTP_API_Kraken_Futures_Rest(TComponent* aOwner)
    : TvrxHTTP_API_Kraken(aOwner) {
  // The futures signature travels in a line whose name holds none of the usual words.
  vrxAddLogSecretNames({"Authent"});
}

void TvrxHTTP_API_Kraken_Futures_Rest::DoSyncLogOptions() { SyncLog(FKrakenOptions.LogOptions); }

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetBaseURL(const std::string& aPath) {
  // Demo picks the demo origin; both get "/derivatives" appended.
  std::string url = (FKrakenOptions.Demo ? FKrakenOptions.DemoEndpoint : FKrakenOptions.Endpoint) + "/derivatives";
  // "/api/history/" is 13 characters. Example: "/api/v3/tickers" goes under origin +
  // "/derivatives", while "/api/history/v2/orders" has the 12-character "/derivatives" erased and
  // sits directly under the origin.
  if (aPath.compare(0, 13, "/api/history/") == 0) {
    const size_t at = url.find("/derivatives");
    url.erase(at, 12);
  }
  return url;
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::DoSignedRequest(const std::string& aVerb, const std::string& aPath,
                                                              const std::string& aPostData,
                                                              const std::string& aBody) {
  // Only GET and POST are signed and sent; any other verb returns an empty text and no request is
  // made.
  if (aVerb != "GET" && aVerb != "POST") return std::string();
  // Futures nonces come from their own process-wide sequence, drawn without the per-key lock used
  // for spot.
  const std::string nonce = std::to_string(FuturesNonce().Next(NonceNow()));
  // The signature covers the path and aPostData, the same text that goes on the wire.
  const TvrxKrakenRequest request = vrxKrakenSignFuturesRequest(aVerb, std::string_view(), aPath, aPostData, nonce,
                                                                FKrakenOptions.ApiKey, FKrakenOptions.ApiSecret);
  // For GET, aPostData is the query string.
  if (aVerb == "GET") return DoGetRequest(aPath, aPostData, &request.Headers);
  // For POST, aPostData goes as the body and aBody takes the query position of DoPostRequest;
  // every caller here passes an empty aBody.
  return DoPostRequest(aPath, aPostData, aBody, &request.Headers);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::DoSignedGetRequest(const std::string& aPath,
                                                                 const std::string& aQuery) {
  return DoSignedRequest("GET", aPath, aQuery, std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::DoSignedPostRequest(const std::string& aPath,
                                                                  const std::string& aPostData,
                                                                  const std::string& aBody) {
  return DoSignedRequest("POST", aPath, aPostData, aBody);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetFeeSchedules() {
  // The market-data calls are plain GETs with no header lines and no signature.
  return DoGetRequest("/api/v3/feeschedules", std::string(), nullptr);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetOrderBook(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  // "symbol" is always sent.
  return DoGetRequest("/api/v3/orderbook", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetTickers() {
  return DoGetRequest("/api/v3/tickers", std::string(), nullptr);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetInstruments() {
  return DoGetRequest("/api/v3/instruments", std::string(), nullptr);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetHistory(const std::string& aSymbol, const std::string& aLastTime) {
  TvrxRESTQuery q;
  // "lastTime" is sent only when given.
  q.Add("symbol", aSymbol).AddText("lastTime", aLastTime);
  return DoGetRequest("/api/v3/history", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetAccounts() {
  // No parameters: only the signature's header lines go with the request.
  return DoSignedGetRequest("/api/v3/accounts", std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetOpenPositions() {
  return DoSignedGetRequest("/api/v3/openpositions", std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetNotifications() {
  return DoSignedGetRequest("/api/v3/notifications", std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetOpenOrders() {
  return DoSignedGetRequest("/api/v3/openorders", std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetFills(const std::string& aLastFillDate) {
  TvrxRESTQuery q;
  // An empty date sends no "lastFillTime" filter.
  q.AddText("lastFillTime", aLastFillDate);
  return DoSignedGetRequest("/api/v3/fills", q.Text());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetFeeScheduleVolumes() {
  return DoSignedGetRequest("/api/v3/feeschedules/volumes", std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::CancelAllOrders(const std::string& aSymbol) {
  TvrxRESTQuery q;
  // An empty symbol leaves the parameter out, so the request names no market.
  q.AddText("symbol", aSymbol);
  return DoSignedPostRequest("/api/v3/cancelallorders", q.Text(), std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::CancelAllOrdersAfter(int32_t aTimeout) {
  TvrxRESTQuery q;
  // Example: 60 sends timeout=60; the value goes as given, 0 included.
  q.Add("timeout", std::to_string(aTimeout));
  return DoSignedPostRequest("/api/v3/cancelallordersafter", q.Text(), std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::History(const char* aPath, TDateTime aSince, TDateTime aBefore,
                                                      const std::string& aSort,
                                                      const std::string& aContinuationToken) {
  // The history service counts time in Unix milliseconds.
  TvrxRESTQuery q;
  // "since" is always sent; "before" only when positive, so 0 means no upper bound.
  q.Add("since", vrxDateTimeToUnixMsText(aSince, false));
  if (aBefore > 0) q.Add("before", vrxDateTimeToUnixMsText(aBefore, false));
  q.AddText("sort", aSort).AddText("continuationToken", aContinuationToken);
  return DoSignedGetRequest(aPath, q.Text());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetHistoricalOrders(TDateTime aSince, TDateTime aBefore,
                                                                  const std::string& aSort,
                                                                  const std::string& aContinuationToken) {
  return History("/api/history/v2/orders", aSince, aBefore, aSort, aContinuationToken);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetHistoricalTriggers(TDateTime aSince, TDateTime aBefore,
                                                                    const std::string& aSort,
                                                                    const std::string& aContinuationToken) {
  return History("/api/history/v2/triggers", aSince, aBefore, aSort, aContinuationToken);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetHistoricalExecutions(TDateTime aSince, TDateTime aBefore,
                                                                      const std::string& aSort,
                                                                      const std::string& aContinuationToken) {
  return History("/api/history/v2/executions", aSince, aBefore, aSort, aContinuationToken);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::GetAccountLogCSV() {
  return DoSignedGetRequest("/api/history/v2/accountlogcsv", std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::SendOrder(const TvrxHTTPKrakenFuturesOrder& aOrder) {
  TvrxRESTQuery q;
  q.Add("orderType", FuturesOrderTypeToString(aOrder.OrderType));
  q.Add("symbol", aOrder.Symbol);
  q.Add("side", FuturesOrderSideToString(aOrder.Side));
  // The size must pass vrxRESTPositiveInt and then the 32-bit check: 5 gives "5", and 3000000000
  // is refused before any nonce is drawn.
  q.Add("size", SizeText(vrxRESTPositiveInt(aOrder.Size, "Size")));
  // Prices only when given: a market order has none, and on a stop order a limit price
  // of 0 would be its worst acceptable price. NaN or a price below 0 is refused.
  if (aOrder.LimitPrice != 0)
    q.Add("limitPrice", FormatExtendedValue(vrxRESTPositive(aOrder.LimitPrice, "Limit price")));
  if (aOrder.StopPrice != 0) q.Add("stopPrice", FormatExtendedValue(vrxRESTPositive(aOrder.StopPrice, "Stop price")));
  // "triggerSignal" goes only when one is chosen.
  if (aOrder.TriggerSignal != kotsNone) q.Add("triggerSignal", TriggerSignalToString(aOrder.TriggerSignal));
  // An empty client id sends no "cliOrdId".
  q.AddText("cliOrdId", aOrder.CliOrderId);
  if (aOrder.ReduceOnly) q.Add("reduceOnly", "true");
  return DoSignedPostRequest("/api/v3/sendorder", q.Text(), std::string());
}

namespace {

TvrxHTTPKrakenFuturesOrder MakeOrder(TvrxHTTPKrakenFuturesOrderType aType, TvrxHTTPKrakenFuturesOrderSide aSide,
                                     const std::string& aSymbol, int64_t aSize, double aStopPrice,
                                     double aLimitPrice) {
  // Fields not set here keep the default values of TvrxHTTPKrakenFuturesOrder.
  TvrxHTTPKrakenFuturesOrder order;
  order.OrderType = aType;
  order.Side = aSide;
  order.Symbol = aSymbol;
  order.Size = aSize;
  order.StopPrice = aStopPrice;
  order.LimitPrice = aLimitPrice;
  return order;
}

}  // namespace

std::string TvrxHTTP_API_Kraken_Futures_Rest::SendMarketOrder(TvrxHTTPKrakenFuturesOrderSide aSide,
                                                              const std::string& aSymbol, int64_t aSize) {
  // Both prices are 0, so SendOrder writes neither.
  return SendOrder(MakeOrder(kotfMKT, aSide, aSymbol, aSize, 0, 0));
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::SendLimitOrder(TvrxHTTPKrakenFuturesOrderSide aSide,
                                                             const std::string& aSymbol, int64_t aSize,
                                                             double aLimitPrice) {
  // The stop price is 0, so only limitPrice is sent.
  return SendOrder(MakeOrder(kotfLMT, aSide, aSymbol, aSize, 0, aLimitPrice));
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::SendStopOrder(TvrxHTTPKrakenFuturesOrderSide aSide,
                                                            const std::string& aSymbol, int64_t aSize,
                                                            double aStopPrice, double aLimitPrice) {
  // An aLimitPrice of 0 gives a stop order with only stopPrice.
  return SendOrder(MakeOrder(kotfSTP, aSide, aSymbol, aSize, aStopPrice, aLimitPrice));
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::SendTakeProfit(TvrxHTTPKrakenFuturesOrderSide aSide,
                                                             const std::string& aSymbol, int64_t aSize,
                                                             double aStopPrice, double aLimitPrice) {
  return SendOrder(MakeOrder(kotfTAKE_PROFIT, aSide, aSymbol, aSize, aStopPrice, aLimitPrice));
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::EditOrder(const char* aIdName, const std::string& aId,
                                                        int64_t aSize, double aLimitPrice, double aStopPrice) {
  TvrxRESTQuery q;
  // aIdName chooses which identifier names the order: "orderId" or "cliOrdId".
  q.Add(aIdName, aId);
  // Each value that is 0 is left out, so only the values being changed are sent; those given must
  // be positive.
  if (aSize != 0) q.Add("size", SizeText(vrxRESTPositiveInt(aSize, "Size")));
  if (aLimitPrice != 0) q.Add("limitPrice", FormatExtendedValue(vrxRESTPositive(aLimitPrice, "Limit price")));
  if (aStopPrice != 0) q.Add("stopPrice", FormatExtendedValue(vrxRESTPositive(aStopPrice, "Stop price")));
  return DoSignedPostRequest("/api/v3/editorder", q.Text(), std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::EditOrderByOrderId(const std::string& aOrderId, int64_t aSize,
                                                                 double aLimitPrice, double aStopPrice) {
  return EditOrder("orderId", aOrderId, aSize, aLimitPrice, aStopPrice);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::EditOrderByCliOrderId(const std::string& aCliOrderId, int64_t aSize,
                                                                    double aLimitPrice, double aStopPrice) {
  return EditOrder("cliOrdId", aCliOrderId, aSize, aLimitPrice, aStopPrice);
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::CancelOrderByOrderId(const std::string& aOrderId) {
  TvrxRESTQuery q;
  // Cancelling by service id uses the parameter name "order_id", where editing uses "orderId".
  q.Add("order_id", aOrderId);
  return DoSignedPostRequest("/api/v3/cancelorder", q.Text(), std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::CancelOrderByCliOrderId(const std::string& aCliOrderId) {
  TvrxRESTQuery q;
  q.Add("cliOrdId", aCliOrderId);
  return DoSignedPostRequest("/api/v3/cancelorder", q.Text(), std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::Transfer(const std::string& aFromAccount,
                                                       const std::string& aToAccount, const std::string& aUnit,
                                                       double aAmount) {
  TvrxRESTQuery q;
  // Every parameter is always sent; the amount must pass vrxRESTPositive and is written through
  // FormatExtended.
  q.Add("fromAccount", aFromAccount).Add("toAccount", aToAccount).Add("unit", aUnit);
  q.Add("amount", FormatExtendedValue(vrxRESTPositive(aAmount, "Amount")));
  return DoSignedPostRequest("/api/v3/transfer", q.Text(), std::string());
}

std::string TvrxHTTP_API_Kraken_Futures_Rest::WithdrawalToSpotWallet(const std::string& aCurrency,
                                                                     double aAmount) {
  TvrxRESTQuery q;
  // The currency is always sent, and the amount is checked as in Transfer.
  q.Add("currency", aCurrency).Add("amount", FormatExtendedValue(vrxRESTPositive(aAmount, "Amount")));
  return DoSignedPostRequest("/api/v3/withdrawal", q.Text(), std::string());
}

// The wire names of the futures order types; kotfNone, and any value outside the cases, gives "".
const char* TvrxHTTP_API_Kraken_Futures_Rest::FuturesOrderTypeToString(TvrxHTTPKrakenFuturesOrderType aValue) {
  switch (aValue) {
    case kotfLMT: return "lmt";
    case kotfPOST: return "post";
    case kotfMKT: return "mkt";
    case kotfSTP: return "stp";
    case kotfTAKE_PROFIT: return "take_profit";
    case kotfIOC: return "ioc";
    case kotfNone: break;
  }
  return "";
}

// "buy" or "sell"; kosfNone gives "".
const char* TvrxHTTP_API_Kraken_Futures_Rest::FuturesOrderSideToString(TvrxHTTPKrakenFuturesOrderSide aValue) {
  switch (aValue) {
    case kosfBuy: return "buy";
    case kosfSell: return "sell";
    case kosfNone: break;
  }
  return "";
}

// The wire names of the trigger signals; kotsNone gives "", though SendOrder never sends it.
const char* TvrxHTTP_API_Kraken_Futures_Rest::TriggerSignalToString(TvrxHTTPKrakenFuturesOrderTriggerSignal aValue) {
  switch (aValue) {
    case kotsMark: return "mark";
    case kotsIndex: return "index";
    case kotsLast: return "last";
    case kotsNone: break;
  }
  return "";
}

}  // namespace vrx
