// The REST clients of the Kraken exchange: the spot client (public "/0/public" calls
// and nonce-signed "/0/private" calls) and the futures client ("/derivatives/api/v3"
// and "/api/history/v2" calls signed with APIKey, Nonce and Authent), over one Kraken
// base that sits on the REST base TvrxHTTPAPI_client.
//
// Every operation is one synchronous request in the caller's thread; its result is
// the service's answer as it arrived, unparsed (the service reports most refusals
// inside a success answer: "error" in spot answers, "result": "error" in futures
// answers). Failures follow the REST base: OnHTTPAPIException with an empty result
// when assigned, the exception otherwise.
//
// Parameters are sent percent-encoded (TvrxRESTQuery) in the order the operation
// adds them, and signed exactly as sent. Prices and amounts are written with the
// client's FormatExtended: the spot client writes ten decimals, and a value that ten
// decimals would change is refused with EvrxRESTValue before anything is sent; the
// futures client writes the shortest exact decimal text.
//
// Nonces count the milliseconds of the local time from 0000-12-31
// (vrxKrakenNonceTime of Clock and the local zone), strictly rising across every
// client and thread of the process, also after the clock stepped back (a zone's
// summer time ending included). The spot
// service refuses a nonce that is not above the last one it saw for the key, so the
// signed spot calls of one API key are sent one at a time, in nonce order, by every
// client of the process together; futures calls are not held back (that service
// takes nonces out of order for a while).
//
// Threading: one client may serve several threads while its options stay unchanged;
// OnHTTPAPIException runs in the calling thread, never under the client's lock.
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/base/vrxBase_Helpers.h"
#include "http/vrxHTTP_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// Production endpoints; tests and other deployments set the options' Endpoint.
inline constexpr const char* kvrxKrakenSpotEndpoint = "https://api.kraken.com";
inline constexpr const char* kvrxKrakenFuturesEndpoint = "https://futures.kraken.com";
inline constexpr const char* kvrxKrakenFuturesDemoEndpoint = "https://demo-futures.kraken.com";

// aValue as a decimal text after aMask: "0." followed by one "0" per decimal gives
// that many decimals (a value they would change raises EvrxRESTValue, nothing is
// rounded away), an empty mask the shortest text that reads back as aValue. Always
// "." and no grouping, whatever the locale; a value that is not finite is refused.
std::string vrxKrakenDecimalText(double aValue, std::string_view aMask);

// The price fields of a spot order as the service reads them (AddOrder over REST and
// over the stream alike). aOrderType is the order type's wire text: a trailing order's
// "price" is its offset from the market, always written with a "+" ("+500", "+1.5%"
// with aPercent), and a trailing-stop-limit's "price2" the limit's offset from the
// trigger, with its sign ("-5", "+0.5%"). Any other price is vrxKrakenDecimalText.
// A trailing offset of 0 or below raises EvrxRESTValue.
std::string vrxKrakenPriceText(std::string_view aOrderType, double aValue, std::string_view aMask, bool aPercent);
std::string vrxKrakenPrice2Text(std::string_view aOrderType, double aValue, std::string_view aMask, bool aPercent);

class TvrxHTTPKrakenLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPKrakenLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

class TvrxHTTPKraken_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPKraken_Options)
  // From another Kraken options object: the credentials and the endpoint; the log
  // options stay as they are.
  void Assign(const TPersistent& aSource) override;
  void SetLogOptions(const TvrxHTTPKrakenLog_Options& aValue) { LogOptions.Assign(aValue); }

  std::string ApiKey;
  // The private key as the Base64 text the service issues.
  std::string ApiSecret;
  TvrxHTTPKrakenLog_Options LogOptions;
  // The service's origin ("https://" host, no path, no trailing "/").
  std::string Endpoint = kvrxKrakenSpotEndpoint;
};

class TvrxHTTPKrakenFutures_Options : public TvrxHTTPKraken_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPKrakenFutures_Options)
  TvrxHTTPKrakenFutures_Options() { Endpoint = kvrxKrakenFuturesEndpoint; }
  // From another futures options object: as the spot options, then Demo and the demo
  // endpoint.
  void Assign(const TPersistent& aSource) override;

  // Use the demo service (DemoEndpoint) instead of Endpoint.
  bool Demo = false;
  std::string DemoEndpoint = kvrxKrakenFuturesDemoEndpoint;
};

// Scoped: the KuCoin clients' side enumeration has a kosNone of its own.
enum class TvrxHTTPKrakenOrderSide : uint8_t { kosNone, koshBuy, koshSell };
enum TvrxHTTPKrakenOrderType : uint8_t {
  kothNone,
  kothMarket,
  kothLimit,
  kothStopLoss,
  kothTakeProfit,
  kothStopLossProfit,
  kothStopLossProfitLimit,
  kothStopLossLimit,
  kothTakeProfitLimit,
  kothTrailingStop,
  kothTrailingStopLimit,
  kothStopLossAndLimit
};
enum TvrxHTTPKrakenInterval : uint8_t {
  kinh1min,
  kinh5min,
  kinh15min,
  kinh30min,
  kinh60min,
  kinh240min,
  kinh1440min,
  kinh10080min,
  kinh21600min
};

enum TvrxHTTPKrakenFuturesOrderType : uint8_t { kotfNone, kotfLMT, kotfPOST, kotfMKT, kotfSTP, kotfTAKE_PROFIT, kotfIOC };
enum TvrxHTTPKrakenFuturesOrderSide : uint8_t { kosfNone, kosfBuy, kosfSell };
enum TvrxHTTPKrakenFuturesOrderTriggerSignal : uint8_t { kotsNone, kotsMark, kotsIndex, kotsLast };

// The parameters of a spot AddOrder; zero, empty or the first value leaves a field
// out (volume, type, order type and pair always go).
class TvrxHTTPKrakenOrder {
public:
  virtual ~TvrxHTTPKrakenOrder() = default;

  std::string Pair;
  TvrxHTTPKrakenOrderSide _Type = TvrxHTTPKrakenOrderSide::kosNone;
  TvrxHTTPKrakenOrderType OrderType = kothNone;
  double Price = 0;
  double Price2 = 0;
  double Volume = 0;
  // For trailing orders: Price, Price2 are percentages of the market price ("+1%").
  bool PricePercent = false;
  bool Price2Percent = false;
  std::string Leverage;
  std::string OFlags;
  std::string StartTm;
  std::string ExpireTm;
  std::string UserRef;
  bool Validate = false;
  TvrxHTTPKrakenOrderType Close_OrderType = kothNone;
  double Close_Price = 0;
  double Close_Price2 = 0;
};

// The parameters of a futures sendorder. LimitPrice and StopPrice go only when above 0
// (a limit price of 0 on a stop order would be its worst acceptable price); Size
// must be 1 or more.
class TvrxHTTPKrakenFuturesOrder {
public:
  std::string CliOrderId;
  double LimitPrice = 0;
  TvrxHTTPKrakenFuturesOrderType OrderType = kotfNone;
  bool ReduceOnly = false;
  TvrxHTTPKrakenFuturesOrderSide Side = kosfNone;
  // Contracts; the service takes a 32-bit count, a size outside it is refused with
  // EvrxRESTValue (never wrapped into another size).
  int64_t Size = 0;
  double StopPrice = 0;
  std::string Symbol;
  TvrxHTTPKrakenFuturesOrderTriggerSignal TriggerSignal = kotsNone;
};

class TvrxHTTP_API_Kraken : public TvrxHTTPAPI_client {
public:
  using TvrxHTTPAPI_client::TvrxHTTPAPI_client;

  // The mask of prices and amounts: "0." followed by one "0" per decimal written
  // (fixed decimals; a value they would change is refused), or empty for the
  // shortest exact decimal text.
  std::string FormatExtended;
  // The clock of nonces (Unix milliseconds, UTC; the nonce adds the local zone's
  // offset); the system's when empty.
  TvrxRESTClock Clock;

  // Copies the log options into the REST base when its log switch differs.
  virtual void DoSyncLogOptions() = 0;
  // The endpoint (origin and base path) that aPath is appended to.
  virtual std::string GetBaseURL(const std::string& aPath) = 0;
  // GetBaseURL(aPath) + aPath, "?" + aQuery when there is one; aHeaders may be null.
  virtual std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                   const TvrxStringList* aHeaders);
  virtual std::string DoPostRequest(const std::string& aPath, const std::string& aBody, const std::string& aQuery,
                                    const TvrxStringList* aHeaders);

  // A price or amount as the service receives it (see FormatExtended).
  std::string FormatExtendedValue(double aValue) const;

protected:
  std::string URLOf(const std::string& aPath, const std::string& aQuery);
  // The nonce time now (vrxKrakenNonceTime), before the sequence makes it rise.
  int64_t NonceNow() const;
  // The REST base's log settings from aLog, by the rule of DoSyncLogOptions.
  void SyncLog(const TvrxHTTPKrakenLog_Options& aLog);
};

class TvrxHTTP_API_Kraken_Rest : public TvrxHTTP_API_Kraken {
public:
  explicit TvrxHTTP_API_Kraken_Rest(TComponent* aOwner);

  TvrxHTTPKraken_Options& KrakenOptions() { return FKrakenOptions; }
  void SetKrakenOptions(const TvrxHTTPKraken_Options& aValue) { FKrakenOptions.Assign(aValue); }

  void DoSyncLogOptions() override;
  std::string GetBaseURL(const std::string& aPath) override;
  // Signs and posts "nonce=N" followed by "&" + aParams (aExtra is not used). Calls of
  // one API key go out one at a time in nonce order (see the top of the file).
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aExtra,
                                          const std::string& aParams);

  // ---- Public market data (GET) ----
  std::string GetServerTime();
  std::string GetAssets(const std::string& aInfo, const std::string& aClass, const std::string& aAsset);
  // The pairs go as one comma-separated "pair" value, the form the service reads.
  std::string GetAssetPairs(const TvrxStringList& aPairs, const std::string& aInfo, const std::string& aLeverage,
                            const std::string& aFees, const std::string& aMargin);
  std::string GetTicker(const TvrxStringList& aPairs);
  std::string GetOHLC(const std::string& aPair, TvrxHTTPKrakenInterval aInterval, const std::string& aSince);
  std::string GetOrderBook(const std::string& aPair, int32_t aCount);
  std::string GetTrades(const std::string& aPair, const std::string& aSince);
  std::string GetSpread(const std::string& aPair, const std::string& aSince);

  // ---- Private (signed POST) ----
  // The whole answer; its "result"."token" is the token of private stream channels.
  std::string GetWebSocketsToken();
  std::string GetAccountBalance();
  std::string GetTradeBalance(const std::string& aClass, const std::string& aAsset);
  std::string GetOpenOrders(bool aTrades, const std::string& aUserRef);
  std::string GetClosedOrders(bool aTrades, const std::string& aUserRef, const std::string& aStart,
                              const std::string& aEnd, const std::string& aOfs, const std::string& aCloseTime);
  std::string QueryOrders(const std::string& aTxId, bool aTrades, const std::string& aUserRef);
  std::string GetTradesHistory(const std::string& aType, bool aTrades, const std::string& aStart,
                               const std::string& aEnd, const std::string& aOfs);
  std::string QueryTrades(const std::string& aTxId, bool aTrades);
  std::string GetOpenPositions(const std::string& aTxId, bool aDocalcs, const std::string& aConsolidation);
  std::string GetLedgers(const std::string& aClass, const std::string& aAsset, const std::string& aType,
                         const std::string& aStart, const std::string& aEnd, const std::string& aOfs);
  std::string QueryLedgers(const std::string& aId);
  std::string GetTradeVolume(const std::string& aPair, const std::string& aFeeInfo);
  std::string AddExport(const std::string& aDescription, const std::string& aReport, const std::string& aFormat,
                        const std::string& aFields, const std::string& aAsset, const std::string& aStartTm,
                        const std::string& aEndTm);
  std::string ExportStatus(const std::string& aReport);
  std::string RetrieveExport(const std::string& aId);
  std::string RemoveExport(const std::string& aId, const std::string& aType);
  std::string AddOrder(const TvrxHTTPKrakenOrder& aOrder);
  std::string CancelOrder(const std::string& aTxId);

  static const char* OrderTypeToString(TvrxHTTPKrakenOrderType aValue);
  static const char* OrderSideToString(TvrxHTTPKrakenOrderSide aValue);
  static int32_t IntervalToMinutes(TvrxHTTPKrakenInterval aValue);

private:
  std::string Public(const char* aPath, const TvrxRESTQuery& aQuery);
  std::string Private(const char* aPath, const TvrxRESTQuery& aQuery);

  TvrxHTTPKraken_Options FKrakenOptions;
};

class TvrxHTTP_API_Kraken_Futures_Rest : public TvrxHTTP_API_Kraken {
public:
  explicit TvrxHTTP_API_Kraken_Futures_Rest(TComponent* aOwner);

  TvrxHTTPKrakenFutures_Options& KrakenOptions() { return FKrakenOptions; }
  void SetKrakenOptions(const TvrxHTTPKrakenFutures_Options& aValue) { FKrakenOptions.Assign(aValue); }

  void DoSyncLogOptions() override;
  // The (demo) endpoint + "/derivatives"; the history paths ("/api/history/...") go
  // to the bare origin.
  std::string GetBaseURL(const std::string& aPath) override;
  // aVerb "GET" (aPostData as the query) or "POST" (aPostData as the body, aBody as
  // the query); any other verb sends nothing and answers "".
  virtual std::string DoSignedRequest(const std::string& aVerb, const std::string& aPath,
                                      const std::string& aPostData, const std::string& aBody);
  virtual std::string DoSignedGetRequest(const std::string& aPath, const std::string& aQuery);
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aPostData,
                                          const std::string& aBody);

  // ---- Public (GET) ----
  std::string GetFeeSchedules();
  std::string GetOrderBook(const std::string& aSymbol);
  std::string GetTickers();
  std::string GetInstruments();
  std::string GetHistory(const std::string& aSymbol, const std::string& aLastTime);

  // ---- Signed reads (GET) ----
  std::string GetAccounts();
  std::string GetOpenPositions();
  std::string GetNotifications();
  std::string GetOpenOrders();
  std::string GetFills(const std::string& aLastFillDate);
  std::string GetFeeScheduleVolumes();
  // aSince and aBefore are local date-times, sent as Unix seconds; aBefore only when
  // above 0.
  std::string GetHistoricalOrders(TDateTime aSince, TDateTime aBefore, const std::string& aSort,
                                  const std::string& aContinuationToken);
  std::string GetHistoricalTriggers(TDateTime aSince, TDateTime aBefore, const std::string& aSort,
                                    const std::string& aContinuationToken);
  std::string GetHistoricalExecutions(TDateTime aSince, TDateTime aBefore, const std::string& aSort,
                                      const std::string& aContinuationToken);
  std::string GetAccountLogCSV();

  // ---- Signed writes (POST) ----
  // CancelAllOrdersAfter is the dead man's switch: every order is cancelled after
  // aTimeout seconds unless it is called again; 0 disarms it.
  std::string CancelAllOrders(const std::string& aSymbol);
  std::string CancelAllOrdersAfter(int32_t aTimeout);
  std::string SendOrder(const TvrxHTTPKrakenFuturesOrder& aOrder);
  std::string SendMarketOrder(TvrxHTTPKrakenFuturesOrderSide aSide, const std::string& aSymbol, int64_t aSize);
  std::string SendLimitOrder(TvrxHTTPKrakenFuturesOrderSide aSide, const std::string& aSymbol, int64_t aSize,
                             double aLimitPrice);
  std::string SendStopOrder(TvrxHTTPKrakenFuturesOrderSide aSide, const std::string& aSymbol, int64_t aSize,
                            double aStopPrice, double aLimitPrice);
  std::string SendTakeProfit(TvrxHTTPKrakenFuturesOrderSide aSide, const std::string& aSymbol, int64_t aSize,
                             double aStopPrice, double aLimitPrice);
  // "size" and prices when not 0; a size or price below 0, or NaN, is refused.
  std::string EditOrderByOrderId(const std::string& aOrderId, int64_t aSize, double aLimitPrice, double aStopPrice);
  std::string EditOrderByCliOrderId(const std::string& aCliOrderId, int64_t aSize, double aLimitPrice,
                                    double aStopPrice);
  std::string CancelOrderByOrderId(const std::string& aOrderId);
  std::string CancelOrderByCliOrderId(const std::string& aCliOrderId);
  std::string Transfer(const std::string& aFromAccount, const std::string& aToAccount, const std::string& aUnit,
                       double aAmount);
  std::string WithdrawalToSpotWallet(const std::string& aCurrency, double aAmount);

  static const char* FuturesOrderTypeToString(TvrxHTTPKrakenFuturesOrderType aValue);
  static const char* FuturesOrderSideToString(TvrxHTTPKrakenFuturesOrderSide aValue);
  static const char* TriggerSignalToString(TvrxHTTPKrakenFuturesOrderTriggerSignal aValue);

private:
  std::string History(const char* aPath, TDateTime aSince, TDateTime aBefore, const std::string& aSort,
                      const std::string& aContinuationToken);
  std::string EditOrder(const char* aIdName, const std::string& aId, int64_t aSize, double aLimitPrice,
                        double aStopPrice);

  TvrxHTTPKrakenFutures_Options FKrakenOptions;
};

}  // namespace vrx
