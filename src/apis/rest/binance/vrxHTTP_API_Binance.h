// The REST clients of the Binance exchange: the spot client
// (TvrxHTTP_API_Binance_Rest) and the futures client for USD-M or COIN-M contracts
// (TvrxHTTP_API_Binance_Futures_Rest), over one base (TvrxHTTP_API_Binance) that
// picks the endpoint, builds and signs requests, and the market data both share
// (TvrxHTTP_API_Binance_Rest_Base).
//
// Every operation is one synchronous request in the caller's thread: it builds its
// parameters in a fixed order (optional ones only when set), hands them to one
// builder (unsigned GET, POST, DELETE, or their signed forms) and returns the answer
// body unparsed. Parameters are percent-encoded as they are added and signed exactly
// as they go out (vrxHTTP_API_Binance_Signing.h). Parameters sent as a body go as a
// form (application/x-www-form-urlencoded).
//
// Values: prices, quantities and amounts are TvrxHTTPBinanceDecimal, either the
// decimal text as the caller gives it or a floating value written with eight
// decimals; a value those decimals would change is refused with EvrxRESTValue before
// anything is sent, never rounded into another order.
//
// Failures: Binance US where the service has no such endpoint raises Exception
// "Method Not supported by Binance.US" before any request; an error answer or a
// transport failure follows the REST base (OnHTTPAPIException and an empty result, or
// raised), and the last status, the service's "code" and "msg" and Retry-After stay
// readable (LastBinanceError). Nothing is sent again by itself.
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
#include <type_traits>

namespace vrx {

inline constexpr const char* S_BINANCE_ERROR_NOT_SUPPORTED_BINANCE_US = "Method Not supported by Binance.US";

enum TvrxHTTPBinanceChartIntervals : uint8_t {
  bcih1m, bcih3m, bcih5m, bcih15m, bcih30m, bcih1h, bcih2h, bcih4h,
  bcih6h, bcih8h, bcih12h, bcih1d, bcih3d, bcih1w, bcih1Mo
};
enum TvrxHTTPBinanceFutOpenInterestPeriods : uint8_t {
  oip5m, oip15m, oip30m, oip1h, oip2h, oip4h, oip6h, oip12h, oip1d
};
enum TvrxHTTPBinanceOrderSide : uint8_t { bosNone, bosBuy, bosSell };
enum TvrxHTTPBinanceFuturesContracts : uint8_t { bfchUSDT, bfchCOIN };

class TvrxHTTPBinanceLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPBinanceLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

// The service's hosts by role: scheme and host (and port), no path. The defaults are
// the production hosts; a deployment behind a gateway, or a test, points them
// elsewhere.
class TvrxHTTPBinance_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPBinance_Endpoints)
  void Assign(const TPersistent& aSource) override;

  std::string Spot = "https://api.binance.com";
  std::string SpotTestNet = "https://testnet.binance.vision";
  std::string US = "https://api.binance.us";
  std::string FuturesUSDT = "https://fapi.binance.com";
  std::string FuturesCOIN = "https://dapi.binance.com";
  std::string FuturesTestNet = "https://testnet.binancefuture.com";
};

class TvrxHTTPBinance_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPBinance_Options)
  // Copies every setting, the log options and endpoints included.
  void Assign(const TPersistent& aSource) override;
  void SetLogOptions(const TvrxHTTPBinanceLog_Options& aValue) { LogOptions.Assign(aValue); }
  void SetEndpoints(const TvrxHTTPBinance_Endpoints& aValue) { Endpoints.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  bool BinanceUS = false;
  TvrxHTTPBinanceLog_Options LogOptions;
  bool TestNet = false;
  TvrxHTTPBinance_Endpoints Endpoints;
};

// A price, quantity or amount: a floating value (written with the client's
// FormatFloatValue: eight decimals, refused when they would change it) or the decimal
// text exactly as given ("0.00012345"; anything but a plain decimal number is
// refused). Optional values count as unset when zero ("0", "0.000", 0) or empty text;
// NaN counts as set and is refused when written, as Inf is. No price, quantity or
// amount of the service is below zero: a negative value is refused with EvrxRESTValue
// when it is written.
class TvrxHTTPBinanceDecimal {
public:
  TvrxHTTPBinanceDecimal() = default;
  template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  TvrxHTTPBinanceDecimal(T aValue) : FValue(static_cast<double>(aValue)) {}
  TvrxHTTPBinanceDecimal(std::string aText) : FText(std::move(aText)), FIsText(true) {}
  TvrxHTTPBinanceDecimal(const char* aText) : FText(aText ? aText : ""), FIsText(true) {}

  bool IsText() const { return FIsText; }
  double Value() const { return FValue; }
  const std::string& Text() const { return FText; }
  bool IsSet() const;
  // Set: above zero, or below it and refused when written (a negative limit price
  // never quietly turns a stop-limit order into a stop-market one).
  bool IsAboveZero() const { return IsSet(); }
  // Below zero: a text with a "-" and a digit other than 0, or a value below 0.
  bool IsNegative() const;

private:
  double FValue = 0;
  std::string FText;
  bool FIsText = false;
};

// What the last failed request left: the HTTP status (0 without an answer), the
// service's error "code" (0 when the answer had none) and "msg" (as the service wrote
// it, JSON escapes kept), its Retry-After, and the redacted error text.
struct TvrxHTTPBinanceError {
  int32_t Status = 0;
  int64_t Code = 0;
  std::string Msg;
  std::string RetryAfter;
  std::string Message;
};

class TvrxHTTP_API_Binance : public TvrxHTTPAPI_client {
public:
  explicit TvrxHTTP_API_Binance(TComponent* aOwner);
  ~TvrxHTTP_API_Binance() override;

  TvrxHTTPBinance_Options& BinanceOptions() { return FBinanceOptions; }
  void SetBinanceOptions(const TvrxHTTPBinance_Options& aValue) { FBinanceOptions.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC for the "timestamp" of signed requests.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  // The last failure with the service's own code and text read from its answer.
  TvrxHTTPBinanceError LastBinanceError() const;

  // The endpoint: scheme, host and, for futures, the base path; no trailing "/".
  virtual std::string GetBaseURL() = 0;

  // Unsigned builders. aHeaderLine is one whole header line or empty. A POST with a
  // body sends it as a form.
  virtual std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                   const std::string& aHeaderLine);
  virtual std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                                    const std::string& aHeaderLine);
  virtual std::string DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                      const std::string& aHeaderLine);
  // Signed builders: the query with its signature last, and the key's header line.
  // A POST sends the signed query in the URL (aInURL) or as its body.
  virtual std::string DoSignedGetRequest(const std::string& aPath, const std::string& aQuery);
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aQuery, bool aInURL);
  virtual std::string DoSignedDeleteRequest(const std::string& aPath, const std::string& aQuery);

  // Copies the log options into the REST base when its log switch differs from
  // LogOptions.Enabled (a new file name alone waits for the next switch).
  void DoSyncLogOptions();
  // Clock as decimal milliseconds.
  std::string GetTimestamp();
  static std::string GetIntervalText(TvrxHTTPBinanceChartIntervals aInterval);
  static std::string GetSideText(TvrxHTTPBinanceOrderSide aSide);
  static std::string GetPeriodText(TvrxHTTPBinanceFutOpenInterestPeriods aPeriod);

protected:
  // The builders' common step: aBaseURL + aPath (+ "?" + aQuery) with the method.
  std::string DoGetRequestAt(const std::string& aBaseURL, const std::string& aPath, const std::string& aQuery,
                             const std::string& aHeaderLine);
  // "X-MBX-APIKEY: <ApiKey>".
  std::string APIKeyHeaderLine() const;

private:
  TvrxHTTPBinance_Options FBinanceOptions;
};

// How an operation sends its parameters.
enum TvrxHTTPBinanceCall : uint8_t {
  bcGet,             // unsigned GET
  bcKeyedGet,        // unsigned GET with the API key line (market data the service keys)
  bcSignedGet,
  bcSignedPostURL,   // signed, parameters in the URL, empty body
  bcSignedPostBody,  // signed, parameters as a form body
  bcSignedDelete,
};

class TvrxHTTP_API_Binance_Rest_Base : public TvrxHTTP_API_Binance {
public:
  using TvrxHTTP_API_Binance::TvrxHTTP_API_Binance;

  // A floating price or quantity with exactly eight decimals, "." whatever the locale
  // (0.5 gives "0.50000000"); a value that needs more decimals, or is not finite, is
  // refused with EvrxRESTValue.
  virtual std::string FormatFloatValue(double aValue);

  // ---- Market data (unsigned) ----
  // True when the service answered exactly "{}".
  bool Ping();
  std::string GetServerTime();
  std::string GetExchangeInformation();
  std::string GetOrderBook(const std::string& aSymbol, int32_t aLimit);
  std::string GetTrades(const std::string& aSymbol, int32_t aLimit);
  // The service's older trades; it wants the API key for them.
  std::string GetHistoricalTrades(const std::string& aSymbol, int32_t aLimit, int32_t aFromId);
  std::string GetAggregateTrades(const std::string& aSymbol, int32_t aFromId, int64_t aStartTime, int64_t aEndTime,
                                 int32_t aLimit);
  std::string GetKLines(const std::string& aSymbol, TvrxHTTPBinanceChartIntervals aInterval, int64_t aStartTime,
                        int64_t aEndTime, int32_t aLimit);
  std::string Get24hrTicker(const std::string& aSymbol);
  std::string GetPriceTicker(const std::string& aSymbol);
  std::string GetBookTicker(const std::string& aSymbol);

  virtual std::string GetPathPing() = 0;
  virtual std::string GetPathServerTime() = 0;
  virtual std::string GetPathExchangeInformation() = 0;
  virtual std::string GetPathOrderBook() = 0;
  virtual std::string GetPathTrades() = 0;
  virtual std::string GetPathAggregateTrades() = 0;
  virtual std::string GetPathKLines() = 0;
  virtual std::string GetPath24hrTicker() = 0;
  virtual std::string GetPathPriceTicker() = 0;
  virtual std::string GetPathBookTicker() = 0;
  virtual std::string GetPathHistoricalTrades() = 0;

protected:
  // The one request routine of the operations.
  std::string DoCall(TvrxHTTPBinanceCall aCall, const std::string& aPath, const TvrxRESTQuery& aQuery);
  // The wire text of a value: its text checked, or FormatFloatValue of its number.
  std::string DecimalText(const TvrxHTTPBinanceDecimal& aValue);
  // The same for a quantity or amount the service takes only above 0: zero, below
  // zero or not a number raises EvrxRESTValue naming aWhat.
  std::string PositiveText(const TvrxHTTPBinanceDecimal& aValue, std::string_view aWhat);
  TvrxHTTPBinanceDecimal Positive(const TvrxHTTPBinanceDecimal& aValue, std::string_view aWhat) {
    return TvrxHTTPBinanceDecimal(PositiveText(aValue, aWhat));
  }
  // Adds aName when aValue is set.
  void AddDecimal(TvrxRESTQuery& aQuery, std::string_view aName, const TvrxHTTPBinanceDecimal& aValue);
};

// The spot client.
class TvrxHTTP_API_Binance_Rest : public TvrxHTTP_API_Binance_Rest_Base {
public:
  using TvrxHTTP_API_Binance_Rest_Base::TvrxHTTP_API_Binance_Rest_Base;

  // US with test network: Exception "Method Not supported by Binance.US".
  std::string GetBaseURL() override;
  std::string GetPathPing() override { return "/api/v3/ping"; }
  std::string GetPathServerTime() override { return "/api/v3/time"; }
  std::string GetPathExchangeInformation() override { return "/api/v3/exchangeInfo"; }
  std::string GetPathOrderBook() override { return "/api/v3/depth"; }
  std::string GetPathTrades() override { return "/api/v3/trades"; }
  std::string GetPathAggregateTrades() override { return "/api/v3/aggTrades"; }
  std::string GetPathKLines() override { return "/api/v3/klines"; }
  std::string GetPath24hrTicker() override { return "/api/v3/ticker/24hr"; }
  std::string GetPathPriceTicker() override { return "/api/v3/ticker/price"; }
  std::string GetPathBookTicker() override { return "/api/v3/ticker/bookTicker"; }
  std::string GetPathHistoricalTrades() override { return "/api/v3/historicalTrades"; }

  // ---- Orders, order lists, account ----
  std::string GetAveragePrice(const std::string& aSymbol);
  std::string NewOrder(const std::string& aSymbol, const std::string& aSide, const std::string& aType,
                       const std::string& aTimeInForce, const TvrxHTTPBinanceDecimal& aQuantity,
                       const TvrxHTTPBinanceDecimal& aQuoteOrderQty, const TvrxHTTPBinanceDecimal& aPrice,
                       const std::string& aNewClientOrderId, const TvrxHTTPBinanceDecimal& aStopPrice,
                       const TvrxHTTPBinanceDecimal& aIcebergQty, const std::string& aNewOrderRespType);
  std::string TestNewOrder(const std::string& aSymbol, const std::string& aSide, const std::string& aType,
                           const std::string& aTimeInForce, const TvrxHTTPBinanceDecimal& aQuantity,
                           const TvrxHTTPBinanceDecimal& aQuoteOrderQty, const TvrxHTTPBinanceDecimal& aPrice,
                           const std::string& aNewClientOrderId, const TvrxHTTPBinanceDecimal& aStopPrice,
                           const TvrxHTTPBinanceDecimal& aIcebergQty, const std::string& aNewOrderRespType);
  std::string PlaceMarketOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                               const TvrxHTTPBinanceDecimal& aQuantity);
  std::string PlaceLimitOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                              const TvrxHTTPBinanceDecimal& aQuantity, const TvrxHTTPBinanceDecimal& aLimitPrice);
  // A positive limit price makes a STOP_LOSS_LIMIT order, else STOP_LOSS.
  std::string PlaceStopOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                             const TvrxHTTPBinanceDecimal& aQuantity, const TvrxHTTPBinanceDecimal& aStopPrice,
                             const TvrxHTTPBinanceDecimal& aLimitPrice);
  std::string QueryOrder(const std::string& aSymbol, int64_t aOrderId, const std::string& aOrigClientOrderId);
  std::string CancelOrder(const std::string& aSymbol, int64_t aOrderId, const std::string& aOrigClientOrderId);
  std::string CancelAllOpenOrders(const std::string& aSymbol);
  std::string GetOpenOrders(const std::string& aSymbol);
  std::string GetAllOrders(const std::string& aSymbol, int64_t aOrderId, int64_t aStartTime, int64_t aEndTime,
                           int32_t aLimit);
  std::string NewOCO(const std::string& aSymbol, const std::string& aSide, const TvrxHTTPBinanceDecimal& aQuantity,
                     const TvrxHTTPBinanceDecimal& aPrice, const TvrxHTTPBinanceDecimal& aStopPrice,
                     const std::string& aListClientOrderId, const std::string& aLimitClientOrderId,
                     const TvrxHTTPBinanceDecimal& aLimitIcebergQty, const std::string& aStopClientOrderId,
                     const TvrxHTTPBinanceDecimal& aStopLimitPrice, const TvrxHTTPBinanceDecimal& aStopIcebergQty,
                     const std::string& aStopLimitTimeInForce, const std::string& aNewOrderRespType);
  std::string CancelOCO(const std::string& aSymbol, int32_t aOrderListId, const std::string& aListClientOrderId,
                        const std::string& aNewClientOrderId);
  // By aOrderListId or aOrigClientOrderId; the service takes no symbol (aSymbol is not sent).
  std::string QueryOCO(const std::string& aSymbol, int32_t aOrderListId, const std::string& aOrigClientOrderId);
  std::string GetAllOCO(int32_t aFromId, int64_t aStartTime, int64_t aEndTime, int32_t aLimit);
  std::string GetOpenOCO();
  std::string GetAccountInformation();
  std::string GetAccountTradeList(const std::string& aSymbol, int64_t aStartTime, int64_t aEndTime, int32_t aFromId,
                                  int32_t aLimit);

  // ---- Wallet ----
  std::string GetWalletSystemStatus();
  std::string GetWalletAllCoinsInformation();
  std::string GetWalletDailyAccountSnapshot(const std::string& aType, int64_t aStartTime, int64_t aEndTime,
                                            int32_t aLimit);
  std::string SetWalletDisableFastWithdrawSwitch();
  std::string SetWalletEnableFastWithdrawSwitch();
  std::string WalletWithdraw(const std::string& aCoin, const std::string& aAddress,
                             const TvrxHTTPBinanceDecimal& aAmount, const std::string& aOrderId,
                             const std::string& aNetworkd, const std::string& aAddressTag, bool aTransactionFeeFlag,
                             const std::string& aName, int32_t aWalletType);
  std::string GetWalletDepositHistory(const std::string& aCoin, int32_t aStatus, int64_t aStartTime,
                                      int64_t aEndTime, int32_t aOffset, int32_t aLimit);
  std::string GetWalletWithdrawHistory(const std::string& aCoin, const std::string& aOrderId, int32_t aStatus,
                                       int64_t aStartTime, int64_t aEndTime, int32_t aOffset, int32_t aLimit);
  std::string GetWalletDepositAddress(const std::string& aCoin, const std::string& aNetwork);
  std::string GetWalletAccountStatus();
  std::string GetWalletAccountAPITradingStatus();
  std::string GetWalletDustLog(int64_t aStartTime, int64_t aEndTime);
  std::string GetWalletAssetsConvertedBNB();
  std::string WalletDustTransfer(const std::string& aAsset);
  std::string GetWalletAssetDividendRecord(const std::string& aAsset, int64_t aStartTime, int64_t aEndTime,
                                           int32_t aLimit);
  std::string GetWalletAssetDetail(const std::string& aAsset);
  std::string GetWalletTradeFee(const std::string& aSymbol);
  std::string WalletUserUniversalTransfer(const std::string& aType, const std::string& aAsset,
                                          const TvrxHTTPBinanceDecimal& aAmount, const std::string& aFromSymbol,
                                          const std::string& aToSymbol);
  std::string GetWalletQueryUserUniversalTransferHistory(const std::string& aType, int64_t aStartTime,
                                                         int64_t aEndTime, int32_t aCurrent, int32_t aSize,
                                                         const std::string& aFromSymbol, const std::string& aToSymbol);
  std::string GetWalletFundingWallet(const std::string& aAsset, bool aNeetBTCValuation);
  std::string GetWalletUserAsset(const std::string& aAsset, bool aNeetBTCValuation);
  std::string GetWalletApiKeyPermission();

private:
  std::string SendNewOrder(const std::string& aPath, const std::string& aSymbol, const std::string& aSide,
                           const std::string& aType, const std::string& aTimeInForce,
                           const TvrxHTTPBinanceDecimal& aQuantity, const TvrxHTTPBinanceDecimal& aQuoteOrderQty,
                           const TvrxHTTPBinanceDecimal& aPrice, const std::string& aNewClientOrderId,
                           const TvrxHTTPBinanceDecimal& aStopPrice, const TvrxHTTPBinanceDecimal& aIcebergQty,
                           const std::string& aNewOrderRespType);
  std::string AssetWithValuation(const std::string& aPath, const std::string& aAsset, bool aNeetBTCValuation);
};

// The futures client: USD-M ("/fapi") or COIN-M ("/dapi") by FuturesContracts at the
// time of each call.
class TvrxHTTP_API_Binance_Futures_Rest : public TvrxHTTP_API_Binance_Rest_Base {
public:
  using TvrxHTTP_API_Binance_Rest_Base::TvrxHTTP_API_Binance_Rest_Base;

  TvrxHTTPBinanceFuturesContracts FuturesContracts = bfchUSDT;

  // Binance US: Exception "Method Not supported by Binance.US". A contracts value
  // outside the enumeration gives an empty endpoint.
  std::string GetBaseURL() override;
  // The endpoint's host without the base path, where the service keeps its trading
  // statistics ("/futures/data/...").
  std::string GetRootURL();
  std::string GetPathPing() override { return "/v1/ping"; }
  std::string GetPathServerTime() override { return "/v1/time"; }
  std::string GetPathExchangeInformation() override { return "/v1/exchangeInfo"; }
  std::string GetPathOrderBook() override { return "/v1/depth"; }
  std::string GetPathTrades() override { return "/v1/trades"; }
  std::string GetPathAggregateTrades() override { return "/v1/aggTrades"; }
  std::string GetPathKLines() override { return "/v1/klines"; }
  std::string GetPath24hrTicker() override { return "/v1/ticker/24hr"; }
  std::string GetPathPriceTicker() override { return "/v1/ticker/price"; }
  std::string GetPathBookTicker() override { return "/v1/ticker/bookTicker"; }
  std::string GetPathHistoricalTrades() override { return "/v1/historicalTrades"; }

  // ---- Market statistics and position mode ----
  std::string GetMarkPrice(const std::string& aSymbol);
  std::string GetFundingRateHistory(const std::string& aSymbol, int64_t aStartTime, int64_t aEndTime, int32_t aLimit);
  std::string GetOpenInterest(const std::string& aSymbol);
  // The trading statistics ("/futures/data/..."). USD-M reads aSymbol as "symbol";
  // COIN-M reads it as "pair" ("BTCUSD"), and its open interest and taker volume also
  // take "contractType" (aContractType: ALL, CURRENT_QUARTER, NEXT_QUARTER or
  // PERPETUAL; USD-M has none and leaves it out). COIN-M's taker volume is
  // "takerBuySellVol", USD-M's "takerlongshortRatio".
  std::string GetOpenInterestStatistics(const std::string& aSymbol, TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                        int32_t aLimit, int64_t aStartTime, int64_t aEndTime,
                                        const std::string& aContractType = "ALL");
  std::string GetTopTraderAccountRatio(const std::string& aSymbol, TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                       int32_t aLimit, int64_t aStartTime, int64_t aEndTime);
  std::string GetTopTraderPositionRatio(const std::string& aSymbol, TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                        int32_t aLimit, int64_t aStartTime, int64_t aEndTime);
  std::string GetGlobalAccountRatio(const std::string& aSymbol, TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                    int32_t aLimit, int64_t aStartTime, int64_t aEndTime);
  std::string GetTakerVolume(const std::string& aSymbol, TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                             int32_t aLimit, int64_t aStartTime, int64_t aEndTime,
                             const std::string& aContractType = "ALL");
  std::string ChangePositionMode(bool aDualPosition);
  std::string GetCurrentPositionMode();

  // ---- Orders, positions, account ----
  std::string NewOrder(const std::string& aSymbol, const std::string& aSide, const std::string& aPositionSide,
                       const std::string& aType, const std::string& aTimeInForce,
                       const TvrxHTTPBinanceDecimal& aQuantity, const std::string& aReduceOnly,
                       const TvrxHTTPBinanceDecimal& aPrice, const std::string& aNewClientOrderId,
                       const TvrxHTTPBinanceDecimal& aStopPrice, const std::string& aClosePosition,
                       const TvrxHTTPBinanceDecimal& aActivationPrice, const TvrxHTTPBinanceDecimal& aCallbackRate,
                       const std::string& aWorkingType, const std::string& aNewOrderRespType);
  std::string PlaceMarketOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                               const TvrxHTTPBinanceDecimal& aQuantity);
  std::string PlaceLimitOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                              const TvrxHTTPBinanceDecimal& aQuantity, const TvrxHTTPBinanceDecimal& aLimitPrice);
  // A positive limit price makes a STOP order, else STOP_MARKET. On USD-M, stop, take
  // profit and trailing stop orders are the service's algo orders: the answer names
  // an "algoId", and QueryAlgoOrder, CancelAlgoOrder, GetOpenAlgoOrders and
  // CancelAllOpenAlgoOrders reach them (the order calls do not).
  std::string PlaceStopOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                             const TvrxHTTPBinanceDecimal& aQuantity, const TvrxHTTPBinanceDecimal& aStopPrice,
                             const TvrxHTTPBinanceDecimal& aLimitPrice);
  std::string PlaceTrailingStopOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                     const TvrxHTTPBinanceDecimal& aQuantity,
                                     const TvrxHTTPBinanceDecimal& aActivationPrice,
                                     const TvrxHTTPBinanceDecimal& aCallbackRate);
  std::string QueryOrder(const std::string& aSymbol, int64_t aOrderId, const std::string& aOrigClientOrderId);
  std::string CancelOrder(const std::string& aSymbol, int64_t aOrderId, const std::string& aOrigClientOrderId);
  std::string CancelAllOpenOrders(const std::string& aSymbol);
  // The service cancels every open order of aSymbol when aCountdownTime ms pass
  // without another call (0 stops the countdown).
  std::string AutoCancelAllOpenOrders(const std::string& aSymbol, int32_t aCountdownTime);
  std::string QueryCurrentOpenOrder(const std::string& aSymbol, int64_t aOrderId,
                                    const std::string& aOrigClientOrderId);
  std::string GetOpenOrders(const std::string& aSymbol);
  std::string GetAllOrders(const std::string& aSymbol, int64_t aOrderId, int64_t aStartTime, int64_t aEndTime,
                           int32_t aLimit);
  // USD-M conditional orders, by algo id or client algo id (0 and empty: not given;
  // one is needed). aSymbol empty: every symbol's open algo orders.
  std::string QueryAlgoOrder(int64_t aAlgoId, const std::string& aClientAlgoId);
  std::string CancelAlgoOrder(int64_t aAlgoId, const std::string& aClientAlgoId);
  std::string GetOpenAlgoOrders(const std::string& aSymbol);
  std::string CancelAllOpenAlgoOrders(const std::string& aSymbol);
  std::string GetAccountBalance();
  std::string GetAccountInformation();
  std::string ChangeInitialLeverage(const std::string& aSymbol, int32_t aLeverage);
  std::string ChangeMarginType(const std::string& aSymbol, const std::string& aMarginType);
  std::string ModifyIsolatedPositionMargin(const std::string& aSymbol, const TvrxHTTPBinanceDecimal& aAmount,
                                           int32_t aType, const std::string& aPositionSide);
  std::string GetPositionMarginChangeHistory(const std::string& aSymbol, int32_t aType, int64_t aStartTime,
                                             int64_t aEndTime, int32_t aLimit);
  std::string GetPositionInformation(const std::string& aSymbol);
  std::string GetAccountTradeList(const std::string& aSymbol, int64_t aStartTime, int64_t aEndTime, int32_t aFromId,
                                  int32_t aLimit);
  std::string GetIncomeHistory(const std::string& aSymbol, const std::string& aIncomeType, int64_t aStartTime,
                               int64_t aEndTime, int32_t aLimit);
  std::string GetNotionalLeverageBracket(const std::string& aSymbol);

private:
  // A statistics request at the host root; aContractType (COIN-M only) null for an
  // endpoint that takes none.
  std::string Statistics(const char* aName, const std::string& aSymbol,
                         TvrxHTTPBinanceFutOpenInterestPeriods aPeriod, int32_t aLimit, int64_t aStartTime,
                         int64_t aEndTime, const std::string* aContractType = nullptr);
  // USD-M aVersion2 or COIN-M aVersion1 by the contracts; empty for neither.
  std::string AccountPath(const char* aVersion2, const char* aVersion1) const;
  std::string OrderQuery(const std::string& aPath, TvrxHTTPBinanceCall aCall, const std::string& aSymbol,
                         int64_t aOrderId, const std::string& aOrigClientOrderId);
  // Whether an order of aType goes to the algo order endpoint (USD-M conditional types).
  bool IsAlgoOrder(const std::string& aType) const;
  std::string AlgoOrderCall(TvrxHTTPBinanceCall aCall, int64_t aAlgoId, const std::string& aClientAlgoId);
};

}  // namespace vrx
