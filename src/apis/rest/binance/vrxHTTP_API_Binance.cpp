#include "apis/rest/binance/vrxHTTP_API_Binance.h"

#include "apis/rest/binance/vrxHTTP_API_Binance_Signing.h"
#include "core/base/vrxJSON.h"

#include <array>
#include <cmath>

namespace vrx {

namespace {

constexpr std::array<const char*, 15> kIntervalTexts = {"1m", "3m", "5m",  "15m", "30m", "1h", "2h", "4h",
                                                        "6h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
constexpr std::array<const char*, 9> kPeriodTexts = {"5m", "15m", "30m", "1h", "2h", "4h", "6h", "12h", "1d"};
constexpr std::array<const char*, 3> kSideTexts = {"", "BUY", "SELL"};
static_assert(kIntervalTexts.size() == bcih1Mo + 1);
static_assert(kPeriodTexts.size() == oip1d + 1);
static_assert(kSideTexts.size() == bosSell + 1);

}  // namespace

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPBinanceLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPBinance_Endpoints, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPBinance_Options, TPersistent, *this = *s;)

namespace {

// A text with a digit other than 0; a text that is no decimal counts as set, so
// that writing it refuses it rather than leaving it out.
bool HasNonZeroDigit(const std::string& aText) {
  return aText.find_first_not_of("-0.") != std::string::npos;
}

}  // namespace

bool TvrxHTTPBinanceDecimal::IsSet() const {
  if (FIsText) return HasNonZeroDigit(FText);
  // NaN counts as set, so that writing it refuses it as Inf is refused: a NaN limit
  // price must not turn a stop-limit order into a stop-market one.
  return FValue != 0;
}

bool TvrxHTTPBinanceDecimal::IsNegative() const {
  if (FIsText) return !FText.empty() && FText[0] == '-' && HasNonZeroDigit(FText);
  return FValue < 0;
}

// ---- The service base ----

TvrxHTTP_API_Binance::TvrxHTTP_API_Binance(TComponent* aOwner) : TvrxHTTPAPI_client(aOwner) {}

TvrxHTTP_API_Binance::~TvrxHTTP_API_Binance() = default;

TvrxHTTPBinanceError TvrxHTTP_API_Binance::LastBinanceError() const {
  const TvrxHTTPAPIError last = LastError();
  TvrxHTTPBinanceError error{last.Status, 0, {}, last.RetryAfter, last.Message};
  TvrxJSON answer;
  answer.Read(last.Body);
  if (IvrxObjectJSON code = answer.LastRead() == jrWhole ? answer.GetNode("code") : nullptr) {
    try {
      error.Code = code->GetValue().AsInt64();
    } catch (const Exception&) {
      // A code that is no number is not the service's.
    }
  }
  if (IvrxObjectJSON msg = answer.GetNode("msg")) error.Msg = msg->GetValue().AsString();
  return error;
}

void TvrxHTTP_API_Binance::DoSyncLogOptions() {
  const TvrxHTTPBinanceLog_Options& log = FBinanceOptions.LogOptions;
  if (FLog == log.Enabled) return;
  FLogFileName = log.FileName;
  FLog = log.Enabled;
}

std::string TvrxHTTP_API_Binance::GetTimestamp() { return std::to_string(Clock ? Clock() : vrxRESTUnixMs()); }

std::string TvrxHTTP_API_Binance::GetIntervalText(TvrxHTTPBinanceChartIntervals aInterval) {
  return vrxRESTTextOf(kIntervalTexts, aInterval);
}

std::string TvrxHTTP_API_Binance::GetSideText(TvrxHTTPBinanceOrderSide aSide) {
  return vrxRESTTextOf(kSideTexts, aSide);
}

std::string TvrxHTTP_API_Binance::GetPeriodText(TvrxHTTPBinanceFutOpenInterestPeriods aPeriod) {
  return vrxRESTTextOf(kPeriodTexts, aPeriod);
}

std::string TvrxHTTP_API_Binance::APIKeyHeaderLine() const {
  return std::string(kvrxBinanceAPIKeyHeader) + ": " + FBinanceOptions.ApiKey;
}

std::string TvrxHTTP_API_Binance::DoGetRequestAt(const std::string& aBaseURL, const std::string& aPath,
                                                 const std::string& aQuery, const std::string& aHeaderLine) {
  std::string url = aBaseURL + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  TvrxStringList headers;
  if (!aHeaderLine.empty()) headers.push_back(aHeaderLine);
  return Get(url, &headers);
}

std::string TvrxHTTP_API_Binance::DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                               const std::string& aHeaderLine) {
  DoSyncLogOptions();
  return DoGetRequestAt(GetBaseURL(), aPath, aQuery, aHeaderLine);
}

std::string TvrxHTTP_API_Binance::DoPostRequest(const std::string& aPath, const std::string& aBody,
                                                const std::string& aHeaderLine) {
  DoSyncLogOptions();
  const std::string url = GetBaseURL() + aPath;
  TvrxStringList headers;
  if (!aHeaderLine.empty()) headers.push_back(aHeaderLine);
  if (!aBody.empty()) headers.push_back(kvrxBinanceFormContentType);
  return Post(url, aBody, &headers);
}

std::string TvrxHTTP_API_Binance::DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                                  const std::string& aHeaderLine) {
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  TvrxStringList headers;
  if (!aHeaderLine.empty()) headers.push_back(aHeaderLine);
  return Delete(url, &headers);
}

std::string TvrxHTTP_API_Binance::DoSignedGetRequest(const std::string& aPath, const std::string& aQuery) {
  return DoGetRequest(aPath, vrxBinanceSignedQuery(aQuery, FBinanceOptions.ApiSecret), APIKeyHeaderLine());
}

std::string TvrxHTTP_API_Binance::DoSignedPostRequest(const std::string& aPath, const std::string& aQuery,
                                                      bool aInURL) {
  const TvrxBinanceSignedRequest signed_ = vrxBinanceSignRequest(
      aPath, aQuery, aInURL ? bppURL : bppBody, FBinanceOptions.ApiKey, FBinanceOptions.ApiSecret);
  return DoPostRequest(signed_.PathAndQuery, signed_.Body, signed_.Headers.front());
}

std::string TvrxHTTP_API_Binance::DoSignedDeleteRequest(const std::string& aPath, const std::string& aQuery) {
  return DoDeleteRequest(aPath, vrxBinanceSignedQuery(aQuery, FBinanceOptions.ApiSecret), APIKeyHeaderLine());
}

// ---- Market data ----

std::string TvrxHTTP_API_Binance_Rest_Base::FormatFloatValue(double aValue) { return vrxRESTFloatText(aValue, 8); }

std::string TvrxHTTP_API_Binance_Rest_Base::DecimalText(const TvrxHTTPBinanceDecimal& aValue) {
  if (aValue.IsNegative())
    throw EvrxRESTValue("Value " + (aValue.IsText() ? aValue.Text() : FormatFloatValue(aValue.Value())) +
                        " is below zero");
  return aValue.IsText() ? vrxRESTDecimalText(aValue.Text()) : FormatFloatValue(aValue.Value());
}

std::string TvrxHTTP_API_Binance_Rest_Base::PositiveText(const TvrxHTTPBinanceDecimal& aValue, std::string_view aWhat) {
  if (aValue.IsText()) {
    if (!aValue.IsSet() || aValue.IsNegative())
      throw EvrxRESTValue(std::string(aWhat) + " must be above 0, not '" + aValue.Text() + "'");
    return vrxRESTDecimalText(aValue.Text());
  }
  return FormatFloatValue(vrxRESTPositive(aValue.Value(), aWhat));
}

void TvrxHTTP_API_Binance_Rest_Base::AddDecimal(TvrxRESTQuery& aQuery, std::string_view aName,
                                                const TvrxHTTPBinanceDecimal& aValue) {
  if (aValue.IsSet()) aQuery.Add(aName, DecimalText(aValue));
}

std::string TvrxHTTP_API_Binance_Rest_Base::DoCall(TvrxHTTPBinanceCall aCall, const std::string& aPath,
                                                   const TvrxRESTQuery& aQuery) {
  switch (aCall) {
    case bcGet: return DoGetRequest(aPath, aQuery.Text(), "");
    case bcKeyedGet: return DoGetRequest(aPath, aQuery.Text(), APIKeyHeaderLine());
    case bcSignedGet: return DoSignedGetRequest(aPath, aQuery.Text());
    case bcSignedPostURL: return DoSignedPostRequest(aPath, aQuery.Text(), true);
    case bcSignedPostBody: return DoSignedPostRequest(aPath, aQuery.Text(), false);
    case bcSignedDelete: return DoSignedDeleteRequest(aPath, aQuery.Text());
  }
  return {};
}

bool TvrxHTTP_API_Binance_Rest_Base::Ping() { return DoCall(bcGet, GetPathPing(), {}) == "{}"; }

std::string TvrxHTTP_API_Binance_Rest_Base::GetServerTime() { return DoCall(bcGet, GetPathServerTime(), {}); }

std::string TvrxHTTP_API_Binance_Rest_Base::GetExchangeInformation() {
  return DoCall(bcGet, GetPathExchangeInformation(), {});
}

std::string TvrxHTTP_API_Binance_Rest_Base::GetOrderBook(const std::string& aSymbol, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("limit", std::to_string(aLimit));
  return DoCall(bcGet, GetPathOrderBook(), q);
}

std::string TvrxHTTP_API_Binance_Rest_Base::GetTrades(const std::string& aSymbol, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("limit", std::to_string(aLimit));
  return DoCall(bcGet, GetPathTrades(), q);
}

std::string TvrxHTTP_API_Binance_Rest_Base::GetHistoricalTrades(const std::string& aSymbol, int32_t aLimit,
                                                                int32_t aFromId) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("limit", std::to_string(aLimit)).AddInt("fromId", aFromId);
  return DoCall(bcKeyedGet, GetPathHistoricalTrades(), q);
}

std::string TvrxHTTP_API_Binance_Rest_Base::GetAggregateTrades(const std::string& aSymbol, int32_t aFromId,
                                                               int64_t aStartTime, int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("limit", std::to_string(aLimit));
  q.AddInt("fromId", aFromId).AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcGet, GetPathAggregateTrades(), q);
}

std::string TvrxHTTP_API_Binance_Rest_Base::GetKLines(const std::string& aSymbol,
                                                      TvrxHTTPBinanceChartIntervals aInterval, int64_t aStartTime,
                                                      int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("interval", GetIntervalText(aInterval)).Add("limit", std::to_string(aLimit));
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcGet, GetPathKLines(), q);
}

std::string TvrxHTTP_API_Binance_Rest_Base::Get24hrTicker(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  return DoCall(bcGet, GetPath24hrTicker(), q);
}

std::string TvrxHTTP_API_Binance_Rest_Base::GetPriceTicker(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoCall(bcGet, GetPathPriceTicker(), q);
}

std::string TvrxHTTP_API_Binance_Rest_Base::GetBookTicker(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoCall(bcGet, GetPathBookTicker(), q);
}

}  // namespace vrx
