// The REST clients of the Bybit exchange over one base (TvrxHTTP_API_Bybit_Base):
// the spot client of the service's version 3 interface (TvrxHTTP_API_Bybit_Spot) and
// the contract clients of its version 2 interface on their own base
// (TvrxHTTP_API_Bybit_FuturesV2_Base): USDT perpetual, inverse perpetual and inverse
// futures.
//
// Every operation is one synchronous request in the caller's thread: it builds its
// parameters in a fixed order (optional ones only when set), signs them where the
// endpoint is private and returns the answer body unparsed. An error the service
// reports with a success status ({"ret_code": 10001, ...}) comes back as text like
// any answer; an error status or a transport failure follows the REST base
// (OnHTTPAPIException and an empty result, or raised), with the service's code and
// message readable through LastBybitError. Nothing is sent again by itself.
//
// Signing, per interface version (vrxHTTP_API_Bybit_Signing.h):
// - version 3 (spot, "/contract/v3" paths): HMAC-SHA256 over timestamp + key +
//   receive window + the query (GET) or the exact JSON body (POST), in the five
//   X-BAPI header lines;
// - version 2 (the contract paths): the parameters with "api_key", "recv_window" and
//   "timestamp", sorted by key, signed as "key=value&..." and sent with "sign": in
//   the query of a GET, as a JSON body of a POST.
// Queries are percent-encoded as they are built, so the signed text is the text
// sent. Values: each member has the JSON type the service documents for it (spot
// prices and quantities are texts with ten decimals; contract quantities, prices,
// indexes and leverages are numbers in their shortest decimal form, save the texts of
// the inverse stop orders); a value ten decimals would change is refused with
// EvrxRESTValue before anything is sent.
//
// Threading: one client serves one thread at a time (its options are read by every
// request without a lock); the clock may be replaced before use (tests fix it).
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "http/vrxHTTP_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrx {

enum TvrxBybitKLineIntervalSpot : uint8_t {
  bbkls1min, bbkls3min, bbkls5min, bbkls15min, bbkls30min, bbkls1hr, bbkls2hr, bbkls4hr, bbkls6hr,
  bbkls12hr, bbkls1day, bbkls1week, bbkls1month
};
enum TvrxBybitKLineIntervalFutures : uint8_t {
  bbklfu1min, bbklfu3min, bbklfu5min, bbklfu15min, bbklfu30min, bbklfu1hr, bbklfu2hr, bbklfu4hr, bbklfu6hr,
  bbklfu12hr, bbklfu1day, bbklfu1week, bbklfu1month
};
enum TvrxBybitPeriodFutures : uint8_t { bbpf5min, bbpf15min, bbpf30min, bbpf1hour, bbpf4hour, bbpf1day };
enum TvrxHTTPBybitOrderSide : uint8_t { bbosNone, bbosBuy, bbosSell };
enum TvrxHTTPBybitOrderType : uint8_t { bbotNone, bbotMarket, bbotLimit };
enum TvrxHTTPBybitTimeInForce : uint8_t { bbtifNone, bbtifGTC, bbtifFOK, bbtifIOC, bbtifPostOnly };
enum TvrxHTTPBybitTriggerBy : uint8_t { bbtbNone, bbtbLastPrice, bbtbIndexPrice, bbtbMarkPrice };

// The wire texts; a value outside its enumeration gives "".
std::string vrxBybitKLineIntervalSpotToString(TvrxBybitKLineIntervalSpot aValue);
std::string vrxBybitKLineIntervalFuturesToString(TvrxBybitKLineIntervalFutures aValue);
std::string vrxBybitPeriodFuturesToString(TvrxBybitPeriodFutures aValue);
std::string vrxBybitOrderSideToString(TvrxHTTPBybitOrderSide aValue);
// "Market", "Limit" (contracts); spot v3: "MARKET", "LIMIT".
std::string vrxBybitOrderTypeToString(TvrxHTTPBybitOrderType aValue);
std::string vrxBybitOrderTypeSpotToString(TvrxHTTPBybitOrderType aValue);
// "GTC", "FOK", "IOC"; "" for none and post-only.
std::string vrxBybitTimeInForceSpotToString(TvrxHTTPBybitTimeInForce aValue);
// "GoodTillCancel", "FillOrKill", "ImmediateOrCancel", "PostOnly".
std::string vrxBybitTimeInForceFuturesToString(TvrxHTTPBybitTimeInForce aValue);
std::string vrxBybitTriggerByToString(TvrxHTTPBybitTriggerBy aValue);
// Ten decimals, "." whatever the locale (0.5 gives "0.5000000000"); a value that needs
// more decimals, or is not finite, raises EvrxRESTValue.
std::string vrxBybitFormatFloat(double aValue);
// A JSON number in its shortest decimal form ("10", "0.25"), the form the service
// writes back when it checks a version 2 signature; refused as above.
std::string vrxBybitNumberText(double aValue);

// The members of a request body in the order they are added, each with its JSON
// kind. Text() writes the JSON object (every text escaped); the version 2 signing
// reads the members back as "name=value" items.
class TvrxBybitBody {
public:
  enum TKind : uint8_t { bkText, bkNumber, bkBool };
  struct TMember {
    std::string Name;
    std::string Value;  // a text as it is, a number's literal, "true" or "false"
    TKind Kind;
  };
  TvrxBybitBody& Text(std::string_view aName, std::string_view aValue);
  // Added only when aValue is not empty.
  TvrxBybitBody& TextIf(std::string_view aName, std::string_view aValue);
  // A number given as its literal (the caller wrote it).
  TvrxBybitBody& Number(std::string_view aName, std::string_view aLiteral);
  TvrxBybitBody& Number(std::string_view aName, int64_t aValue);
  TvrxBybitBody& Number(std::string_view aName, double aValue);
  TvrxBybitBody& Bool(std::string_view aName, bool aValue);
  const std::vector<TMember>& Members() const { return FMembers; }
  bool Has(std::string_view aName) const;
  std::string JSON() const;
  // The members of a JSON object text (strings unescaped, numbers and literals as
  // written); anything that is no object gives no members.
  static TvrxBybitBody FromJSON(std::string_view aJSON);

private:
  std::vector<TMember> FMembers;
};

class TvrxHTTPBybitLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPBybitLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

// The service's REST origins ("https://" and host, no path): production defaults; a
// deployment behind a gateway, or a test, points them elsewhere.
class TvrxHTTPBybit_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPBybit_Endpoints)
  void Assign(const TPersistent& aSource) override;

  std::string Production = "https://api.bybit.com";
  std::string TestNet = "https://api-testnet.bybit.com";
};

class TvrxHTTPBybit_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPBybit_Options)
  void Assign(const TPersistent& aSource) override;
  void SetLogOptions(const TvrxHTTPBybitLog_Options& aValue) { LogOptions.Assign(aValue); }
  void SetEndpoints(const TvrxHTTPBybit_Endpoints& aValue) { Endpoints.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  TvrxHTTPBybitLog_Options LogOptions;
  // Milliseconds the service accepts a signed request after its time stamp.
  int32_t RecvWindow = 5000;
  bool TestNet = false;
  TvrxHTTPBybit_Endpoints Endpoints;
};

// What the last failed request left: the HTTP status (0 without an answer), the
// service's code and message from its answer ("ret_code"/"ret_msg" of version 2,
// "retCode"/"retMsg" of version 3; 0 and "" when it had none), its Retry-After and
// the redacted error text.
struct TvrxHTTPBybitError {
  int32_t Status = 0;
  int64_t Code = 0;
  std::string Msg;
  std::string RetryAfter;
  std::string Message;
};

class TvrxHTTP_API_Bybit_Base : public TvrxHTTPAPI_client {
public:
  explicit TvrxHTTP_API_Bybit_Base(TComponent* aOwner);

  TvrxHTTPBybit_Options& BybitOptions() { return FBybitOptions; }
  void SetBybitOptions(const TvrxHTTPBybit_Options& aValue) { FBybitOptions.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC for the time stamps of signed requests.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  TvrxHTTPBybitError LastBybitError() const;

  // The test network's origin when BybitOptions.TestNet is set, else production.
  virtual std::string GetBaseURL();
  // GetBaseURL + aPath (+ "?" + aQuery); aHeaders may be none.
  virtual std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                   const TvrxStringList* aHeaders);
  virtual std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                                    const TvrxStringList* aHeaders);
  // The version 3 signature of a request: the body when there is one, else the query
  // after the first "?" of aPath, behind timestamp + key + receive window.
  virtual void GetSignature(const std::string& aMethod, const std::string& aPath, const std::string& aBody,
                            std::string& aTimestamp, std::string& aSignature);
  // Appends the five X-BAPI lines to aHeaders.
  virtual void DoSignRequest(const std::string& aMethod, const std::string& aPath, const std::string& aBody,
                             TvrxStringList& aHeaders);
  // aPath carries the (encoded) query after "?", exactly as it is sent.
  virtual std::string DoSignedGetRequest(const std::string& aPath);
  // aBody is the JSON body, signed and sent as it is.
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aBody);
  virtual std::string GetServerTime() = 0;

  // Copies the log options into the REST base when its log switch differs from
  // LogOptions.Enabled (a new file name alone waits for the next switch).
  void DoSyncLogOptions();
  // Clock as decimal milliseconds.
  std::string GetTimestamp();

protected:
  // The version 3 request of the REST base's verb, signed: header lines, then send.
  std::string DoSignedGetV3(const std::string& aPath);
  std::string DoSignedPostV3(const std::string& aPath, const std::string& aBody);
  // aPath + "?" + aQuery, or aPath alone for an empty query.
  static std::string WithQuery(const std::string& aPath, const TvrxRESTQuery& aQuery);

private:
  TvrxHTTPBybit_Options FBybitOptions;
};

// ---- Spot (version 3) ----

class TvrxHTTPBybitSpotOrder {
public:
  virtual ~TvrxHTTPBybitSpotOrder() = default;
  // The body of PlaceActiveOrder: JSON strings, "orderCategory" a number.
  virtual std::string GetJSON();

  std::string Symbol;
  double OrderQty = 0;
  TvrxHTTPBybitOrderSide Side = bbosNone;
  TvrxHTTPBybitOrderType OrderType = bbotNone;
  TvrxHTTPBybitTimeInForce TimeInForce = bbtifNone;
  double OrderPrice = 0;
  std::string OrderLinkId;
  int32_t OrderCategory = 0;
  double TriggerPrice = 0;
};

class TvrxHTTP_API_Bybit_Spot : public TvrxHTTP_API_Bybit_Base {
public:
  using TvrxHTTP_API_Bybit_Base::TvrxHTTP_API_Bybit_Base;

  // Public.
  std::string GetServerTime() override;
  std::string GetAllSymbols();
  std::string GetOrderBook(const std::string& aSymbol, int32_t aLimit = 100);
  std::string GetMergedOrderBook(const std::string& aSymbol, int32_t aScale = 1, int32_t aLimit = 100);
  std::string GetPublicTradingRecords(const std::string& aSymbol, int32_t aLimit = 60);
  // aStartTime, aEndTime: milliseconds since 1970 UTC.
  std::string GetQueryKLine(const std::string& aSymbol, TvrxBybitKLineIntervalSpot aInterval, int32_t aLimit = 1000,
                            int64_t aStartTime = 0, int64_t aEndTime = 0);
  std::string GetLastestInformationForSymbol(const std::string& aSymbol);
  std::string GetLastTradedPrice(const std::string& aSymbol);
  std::string GetBidAskPrice(const std::string& aSymbol);

  // Private.
  std::string PlaceActiveOrder(TvrxHTTPBybitSpotOrder& aOrder);
  std::string PlaceMarketOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, double aQuantity);
  std::string PlaceLimitOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, double aQuantity,
                              double aPrice);
  std::string GetActiveOrder(const std::string& aOrderId, const std::string& aOrderLinkId,
                             int32_t aOrderCategory = 0);
  std::string CancelActiveOrder(const std::string& aOrderId, const std::string& aOrderLinkId,
                                int32_t aOrderCategory = 0);
  std::string BatchCancelActiveOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aOrderSide,
                                     const std::string& aOrderTypes, int32_t aOrderCategory = 0);
  std::string BatchCancelActiveOrderByIDs(const std::string& aOrderIds, int32_t aOrderCategory = 0);
  std::string GetOpenOrders(const std::string& aSymbol, const std::string& aOrderId, int32_t aLimit = 500,
                            int32_t aOrderCategory = 0);
  std::string GetOrderHistory(const std::string& aSymbol, const std::string& aOrderId, int32_t aLimit = 100,
                              int64_t aStartTime = 0, int64_t aEndTime = 0, int32_t aOrderCategory = 0);
  std::string GetTradeHistory(const std::string& aSymbol, const std::string& aOrderId, int32_t aLimit = 100,
                              int64_t aStartTime = 0, int64_t aEndTime = 0, const std::string& aFromTradeId = "",
                              const std::string& aToTradeId = "");
  std::string GetWalletBalance();
};

// ---- Contracts (version 2) ----

class TvrxHTTPBybitFuturesV2Order {
public:
  TvrxHTTPBybitFuturesV2Order() = default;
  virtual ~TvrxHTTPBybitFuturesV2Order() = default;
  // The members of the table in order, then the subclass's own.
  virtual void DoWriteJSON(TvrxBybitBody& aBody);
  std::string GetJSON();

  TvrxHTTPBybitOrderSide Side = bbosNone;
  std::string Symbol;
  TvrxHTTPBybitOrderType OrderType = bbotNone;
  double Qty = 0;
  double Price = 0;
  TvrxHTTPBybitTimeInForce TimeInForce = bbtifGTC;
  bool ReduceOnly = false;
  bool CloseOnTrigger = false;
  std::string OrderLinkId;
  double TakeProfit = 0;
  double StopLoss = 0;
  TvrxHTTPBybitTriggerBy TpTriggerBy = bbtbNone;
  TvrxHTTPBybitTriggerBy SlTriggerBy = bbtbNone;
  int32_t PositionIdx = -1;
  double BasePrice = 0;
  double StopPx = 0;
  TvrxHTTPBybitTriggerBy TriggerBy = bbtbNone;
};

// Inverse contracts: "reduce_only" and "close_on_trigger" only when set, the
// time-in-force texts of every version 2 contract endpoint ("GoodTillCancel").
class TvrxHTTPBybitFuturesInverseOrder : public TvrxHTTPBybitFuturesV2Order {
public:
  void DoWriteJSON(TvrxBybitBody& aBody) override;
};

// USDT contracts: "reduce_only" and "close_on_trigger" always, the long texts.
class TvrxHTTPBybitUSDPerpetualOrder : public TvrxHTTPBybitFuturesV2Order {
public:
  void DoWriteJSON(TvrxBybitBody& aBody) override;
};

class TvrxHTTP_API_Bybit_FuturesV2_Base : public TvrxHTTP_API_Bybit_Base {
public:
  explicit TvrxHTTP_API_Bybit_FuturesV2_Base(TComponent* aOwner);

  // Version 2 signing: the query of aPath with api_key, recv_window and timestamp,
  // sorted by key, then "&sign=".
  std::string DoSignedGetRequest(const std::string& aPath) override;
  // Version 2 signing: the members of the JSON body aBody with api_key, recv_window and
  // timestamp, sorted by key, signed as "key=value&...", sent as a JSON body with "sign".
  std::string DoSignedPostRequest(const std::string& aPath, const std::string& aBody) override;

  // Public.
  std::string GetServerTime() override;
  std::string GetOrderBook(const std::string& aSymbol);
  // aFrom: milliseconds since 1970 UTC; sent in seconds, the unit of these endpoints.
  std::string GetQueryKLine(const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval, int64_t aFrom,
                            int32_t aLimit = 200);
  std::string QueryMarkPriceKLine(const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval,
                                  int64_t aFrom, int32_t aLimit = 200);
  std::string QueryIndexPriceKLine(const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval,
                                   int64_t aFrom, int32_t aLimit = 200);
  std::string QueryPremiumIndexKLine(const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval,
                                     int64_t aFrom, int32_t aLimit = 200);
  std::string GetLastestInformationForSymbol(const std::string& aSymbol);
  std::string GetPublicTradingRecords(const std::string& aSymbol, int32_t aLimit = 500);
  std::string QuerySymbol();
  std::string GetOpenInterest(const std::string& aSymbol, TvrxBybitPeriodFutures aPeriod, int32_t aLimit = 50);
  std::string GetLatestBigDeal(const std::string& aSymbol, int32_t aLimit = 500);
  std::string GetLongShortRatio(const std::string& aSymbol, TvrxBybitPeriodFutures aPeriod, int32_t aLimit = 50);
  std::string GetRiskLimit(const std::string& aSymbol);
  std::string GetPublicAnnouncement();

  // Signed.
  std::string QueryActiveOrder(const std::string& aSymbol, const std::string& aOrderId,
                               const std::string& aOrderLinkId);
  std::string QueryConditionalOrder(const std::string& aSymbol, const std::string& aStopOrderId,
                                    const std::string& aOrderLinkId);
  std::string GetMyPosition(const std::string& aSymbol);
  std::string GetApiKeyInfo();
  // The service requires the symbol whose liquidity contribution points it gives.
  std::string GetLcpInfo(const std::string& aSymbol = "");
  std::string GetWalletBalance(const std::string& aCoin);
  std::string GetWalletFundRecords(const std::string& aStartDate, const std::string& aEndData,
                                   const std::string& aCurrency, const std::string& aCoin,
                                   const std::string& aWalletFundType, int32_t aPage = 0, int32_t aLimit = 20);
  std::string GetWithdrawFundRecords(const std::string& aStartDate, const std::string& aEndData,
                                     const std::string& aCoin, const std::string& aStatus, int32_t aPage = 0,
                                     int32_t aLimit = 20);
  // aDirection: "Prev" or "Next" (the service's default, not sent).
  std::string GetAssetExchangeRecords(int32_t aLimit = 20, int32_t aFrom = 0, const std::string& aDirection = "Next");
  std::string CancelActiveOrder(const std::string& aSymbol, const std::string& aOrderId,
                                const std::string& aOrderLinkId);
  std::string CancelAllActiveOrders(const std::string& aSymbol);
  std::string CancelConditionalOrder(const std::string& aSymbol, const std::string& aStopOrderId,
                                     const std::string& aOrderLinkId);
  std::string CancelAllConditionalOrders(const std::string& aSymbol);

protected:
  std::string KLine(const std::string& aPath, const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval,
                    int64_t aFrom, int32_t aLimit);
  std::string SignedPost(const std::string& aPath, const TvrxBybitBody& aBody);
  // The closed profit-and-loss query of a market's path.
  std::string ClosedProfitAndLoss(const std::string& aPath, const std::string& aSymbol, int64_t aStartTime,
                                  int64_t aEndTime, const std::string& aExecType, int32_t aPage, int32_t aLimit);

  std::string FURL_QUERY_KLINE;
  std::string FURL_LATEST_INFORMATION_FOR_SYMBOL;
  std::string FURL_PUBLIC_TRADING_RECORDS;
  std::string FURL_QUERY_SYMBOL;
  std::string FURL_QUERY_MARK_PRICE_KLINE;
  std::string FURL_QUERY_INDEX_PRICE_KLINE;
  std::string FURL_QUERY_PREMIUM_INDEX_KLINE;
  std::string FURL_PLACE_ACTIVE_ORDER;
  std::string FURL_CANCEL_ACTIVE_ORDER;
  std::string FURL_CANCEL_ALL_ACTIVE_ORDERS;
  std::string FURL_QUERY_ACTIVE_ORDER;
  std::string FURL_PLACE_CONDITIONAL_ORDER;
  std::string FURL_CANCEL_CONDITIONAL_ORDER;
  std::string FURL_CANCEL_ALL_CONDITIONAL_ORDERS;
  std::string FURL_QUERY_CONDITIONAL_ORDER;
  std::string FURL_MY_POSITION;
  std::string FURL_GET_RISK_LIMIT;
};

class TvrxHTTP_API_Bybit_USDT_Perpetual : public TvrxHTTP_API_Bybit_FuturesV2_Base {
public:
  explicit TvrxHTTP_API_Bybit_USDT_Perpetual(TComponent* aOwner);

  // Public.
  std::string GetLiquidatedOrders(const std::string& aSymbol);
  std::string GetLastFundingRate(const std::string& aSymbol);

  // Orders.
  std::string PlaceActiveOrder(TvrxHTTPBybitUSDPerpetualOrder& aOrder);
  std::string PlaceMarketOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, int32_t aQuantity);
  std::string PlaceLimitOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, int32_t aQuantity,
                              double aPrice);
  std::string PlaceConditionalOrder(TvrxHTTPBybitUSDPerpetualOrder& aOrder);
  std::string GetActiveOrder(const std::string& aSymbol, const std::string& aOrderId,
                             const std::string& aOrderLinkId, const std::string& aOrder, int32_t aPage = 0,
                             int32_t aLimit = 20, const std::string& aOrderStatus = "");
  std::string GetConditionalOrder(const std::string& aSymbol, const std::string& aStopOrderId,
                                  const std::string& aOrderLinkId, const std::string& aOrder, int32_t aPage = 0,
                                  int32_t aLimit = 20, const std::string& aStopOrderStatus = "");

  // Positions and margin.
  std::string SetAutoAddMargin(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, bool aAutoAddMargin,
                               int32_t aPositionIdx = -1);
  std::string CrossIsolatedMarginSwitch(const std::string& aSymbol, bool aIsIsolated, double aBuyLeverage,
                                        double aSellLeverage);
  std::string PositionModeSwitch(bool aHedgeMode, const std::string& aSymbol, const std::string& aCoin);
  std::string FullPartialPositionSwitch(bool aPartial, const std::string& aSymbol);
  std::string AddReduceMargin(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, double aMargin,
                              int32_t aPositionIdx = -1);
  std::string SetLeverage(const std::string& aSymbol, double aBuyLeverage, double aSellLeverage);
  std::string SetTradingStop(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, double aTakeProfit,
                             double aStopLoss, double aTrailingStop, TvrxHTTPBybitTriggerBy aTpTriggerBy,
                             TvrxHTTPBybitTriggerBy aSlTriggerBy, double aSlSize, double aTpSize,
                             int32_t aPositionIdx = -1);
  std::string SetRiskLimit(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, int32_t aRiskId,
                           int32_t aPositionIdx = -1);

  // Trades and positions.
  std::string GetUserTradeRecords(const std::string& aSymbol, int64_t aStartTime = 0, int64_t aEndTime = 0,
                                  const std::string& aExecType = "", int32_t aPage = 0, int32_t aLimit = 50);
  std::string GetExtendedUserTradeRecords(const std::string& aSymbol, int64_t aStartTime = 0, int64_t aEndTime = 0,
                                          const std::string& aExecType = "", const std::string& aPageToken = "",
                                          int32_t aLimit = 100);
  std::string GetClosedProfitAndLoss(const std::string& aSymbol, int64_t aStartTime = 0, int64_t aEndTime = 0,
                                     const std::string& aExecType = "", int32_t aPage = 0, int32_t aLimit = 20);
  // A version 3 endpoint: signed in the X-BAPI header lines.
  std::string GetOpenInterestLimitInfo(const std::string& aSymbol);
};

class TvrxHTTP_API_Bybit_Inverse_Perpetual_Base : public TvrxHTTP_API_Bybit_FuturesV2_Base {
public:
  using TvrxHTTP_API_Bybit_FuturesV2_Base::TvrxHTTP_API_Bybit_FuturesV2_Base;

  std::string PlaceActiveOrder(TvrxHTTPBybitFuturesInverseOrder& aOrder);
  std::string PlaceMarketOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, int32_t aQuantity);
  std::string PlaceLimitOrder(const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, int32_t aQuantity,
                              double aPrice);
  std::string PlaceConditionalOrder(TvrxHTTPBybitFuturesInverseOrder& aOrder);
  std::string GetActiveOrder(const std::string& aSymbol, const std::string& aOrderStatus = "",
                             const std::string& aDirection = "", int32_t aLimit = 20, const std::string& aCursor = "");
  std::string GetConditionalOrder(const std::string& aSymbol, const std::string& aStopOrderStatus = "",
                                  const std::string& aDirection = "", int32_t aLimit = 20,
                                  const std::string& aCursor = "");
  std::string GetUserTradeRecords(const std::string& aSymbol, const std::string& aOrderId = "",
                                  int64_t aStartTime = 0, int32_t aPage = 0, int32_t aLimit = 20,
                                  const std::string& aOrder = "asc");
  std::string GetClosedProfitAndLoss(const std::string& aSymbol, int64_t aStartTime = 0, int64_t aEndTime = 0,
                                     const std::string& aExecType = "", int32_t aPage = 0, int32_t aLimit = 20);
  // aMarging: the margin as decimal text, sent as given (a plain decimal number).
  std::string ChargeMargin(const std::string& aSymbol, int32_t aPositionIdx, const std::string& aMarging);
  std::string SetTradingStop(const std::string& aSymbol, int32_t aPositionIdx, double aTakeProfit, double aStopLoss,
                             double aTrailingStop, TvrxHTTPBybitTriggerBy aTpTriggerBy,
                             TvrxHTTPBybitTriggerBy aSlTriggerBy, double aNewTrailingActive, double aSlSize,
                             double aTpSize);
  // The inverse perpetual sends one "leverage" (aSellLeverage 0 or equal to
  // aBuyLeverage, else refused); the inverse futures "buy_leverage" and
  // "sell_leverage". A leverage of 0 or below is refused.
  // ChargeMargin, SetTradingStop and SetRiskLimit send "position_idx" on the inverse
  // futures only: the perpetual holds one position per symbol and its endpoints take
  // no index (aPositionIdx is not sent there).
  std::string SetLeverage(const std::string& aSymbol, double aBuyLeverage, double aSellLeverage);
  std::string FullPartialPositionSwitch(bool aPartial, const std::string& aSymbol);
  std::string CrossIsolatedMarginSwitch(const std::string& aSymbol, bool aIsIsolated, double aBuyLeverage,
                                        double aSellLeverage);
  std::string QueryTradingFeeRate(const std::string& aSymbol);
  std::string SetRiskLimit(const std::string& aSymbol, int32_t aRiskId, int32_t aPositionIdx = -1);

protected:
  // Whether SetLeverage sends one "leverage" (the perpetual's endpoint).
  bool FOneLeverage = false;
  // Whether the position endpoints take "position_idx" (the futures').
  bool FPositionIdx = true;
  std::string FURL_GET_ACTIVE_ORDER;
  std::string FURL_GET_CONDITIONAL_ORDER;
  std::string FURL_CHANGE_MARGIN;
  std::string FURL_SET_TRADING_STOP;
  std::string FURL_SET_LEVERAGE;
  std::string FURL_GET_USER_TRADE_RECORDS;
  std::string FURL_GET_CLOSED_PROFIT_AND_LOSS;
  std::string FURL_FULL_PARTIAL_POSITION_SWITCH;
  std::string FURL_CROSS_ISOLATED_MARGIN_SWITCH;
  std::string FURL_QUERY_TRADING_FEE_RATE;
  std::string FURL_SET_RISK_LIMIT;
};

class TvrxHTTP_API_Bybit_Inverse_Perpetual : public TvrxHTTP_API_Bybit_Inverse_Perpetual_Base {
public:
  explicit TvrxHTTP_API_Bybit_Inverse_Perpetual(TComponent* aOwner);
};

class TvrxHTTP_API_Bybit_Inverse_Futures : public TvrxHTTP_API_Bybit_Inverse_Perpetual_Base {
public:
  explicit TvrxHTTP_API_Bybit_Inverse_Futures(TComponent* aOwner);

  // aMode: 0 one-way, 3 hedge.
  std::string PositionModeSwitch(int32_t aMode, const std::string& aSymbol, const std::string& aCoin);
};

}  // namespace vrx
