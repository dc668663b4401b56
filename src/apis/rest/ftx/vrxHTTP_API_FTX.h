// The REST client of the FTX exchange, for its global and its US service
// (TvrxHTTP_API_FTX: options, endpoint, request builders and signing;
// TvrxHTTP_API_FTX_Rest: the service's operations, each answer returned unparsed).
//
// The service closed in November 2022; the client is kept for the interface and is
// exercised against a local stand-in written from the archived documentation.
//
// Signing: the hex HMAC-SHA256 under the secret of timestamp + method + path (with its
// query, as sent) + body (as sent), in the lines FTX-KEY, FTX-TS, FTX-SIGN and, for a
// subaccount, FTX-SUBACCOUNT ("FTXUS-" for the US service). The timestamp is in
// milliseconds, always a whole second ("...000").
//
// Texts put into a request never change its shape: names in a path are
// percent-encoded ("/" kept in market names only, such as "BTC/USD", which are paths
// of the service; an empty name or segment, "." and ".." are refused with
// EvrxRESTValue), query values are percent-encoded, and every body is written by the JSON
// writer, so a quote or backslash in a caller's text stays a character of its value.
// Prices and sizes in a body are JSON numbers, as the service documents them and
// reads them (its own client and ccxt send numbers): the shortest decimal text of at
// most ten decimals; in a query they are written with ten decimals. A value ten
// decimals would change is refused with EvrxRESTValue before anything is sent.
//
// Failures follow the REST base: OnHTTPAPIException and an empty result, or raised;
// LastError keeps the status and the service's answer ({"success":false,"error":...}).
//
// Threading: one client serves one thread at a time (its options and the base's log
// switch are read by every request without a lock).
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

enum TvrxHTTPFTXOrderSide : uint8_t { ftosNone, ftosBuy, ftosSell };
enum TvrxHTTPFTXOrderType : uint8_t { ftotNone, ftotMarket, ftotLimit };
enum TvrxHTTPFTXTriggerOrderType : uint8_t { fttotNone, fttotStop, fttotTrailing_Stop, fttotTake_Profit };
enum TvrxHTTPFTXResolution : uint8_t { ftxr15, ftxr60, ftxr300, ftxr900, ftxr3600, ftxr14400, ftxr86400 };

// The wire texts; a value outside its enumeration gives "".
std::string vrxFTXOrderSideToString(TvrxHTTPFTXOrderSide aValue);
std::string vrxFTXOrderTypeToString(TvrxHTTPFTXOrderType aValue);
std::string vrxFTXTriggerOrderTypeToString(TvrxHTTPFTXTriggerOrderType aValue);
std::string vrxFTXResolutionToString(TvrxHTTPFTXResolution aValue);
// Ten decimals, "." whatever the locale; refused (EvrxRESTValue) as vrxRESTFloatText.
std::string vrxFTXFloatText(double aValue);
// A JSON number of at most ten decimals, the shortest text ("0.5", "12345.5", "10");
// refused as vrxFTXFloatText.
std::string vrxFTXNumberText(double aValue);
// The hex HMAC-SHA256 of aTimestamp + aMethod + aPath + aBody under aSecret's bytes.
std::string vrxFTXSignature(std::string_view aTimestamp, std::string_view aMethod, std::string_view aPath,
                            std::string_view aBody, std::string_view aSecret);

// A JSON object written member by member in the order added; texts escaped.
class TvrxFTXBody {
public:
  TvrxFTXBody& Text(std::string_view aName, std::string_view aValue);
  // The JSON literal null when aValue is empty, else the text.
  TvrxFTXBody& TextOrNull(std::string_view aName, std::string_view aValue);
  // A literal written as it is: a number, true, false or null.
  TvrxFTXBody& Literal(std::string_view aName, std::string_view aLiteral);
  // aValue as a JSON number (vrxFTXNumberText).
  TvrxFTXBody& Number(std::string_view aName, double aValue);
  TvrxFTXBody& True(std::string_view aName) { return Literal(aName, "true"); }
  bool Empty() const { return FText.empty(); }
  std::string JSON() const { return "{" + FText + "}"; }

private:
  std::string FText;
};

class TvrxHTTPFTXLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPFTXLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

// The REST origins ("https://" and host, no path): the service's addresses by
// default; a test points them at its stand-in.
class TvrxHTTPFTX_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPFTX_Endpoints)
  void Assign(const TPersistent& aSource) override;

  std::string Global = "https://ftx.com";
  std::string US = "https://ftx.us";
};

class TvrxHTTPFTX_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPFTX_Options)
  void Assign(const TPersistent& aSource) override;
  void SetLogOptions(const TvrxHTTPFTXLog_Options& aValue) { LogOptions.Assign(aValue); }
  void SetEndpoints(const TvrxHTTPFTX_Endpoints& aValue) { Endpoints.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  bool FtxUS = false;
  TvrxHTTPFTXLog_Options LogOptions;
  // The subaccount to act for; none when empty.
  std::string SubAccount;
  TvrxHTTPFTX_Endpoints Endpoints;
};

class TvrxHTTPFTXOrder {
public:
  virtual ~TvrxHTTPFTXOrder() = default;
  virtual std::string GetJSON();

  std::string ClientId;
  bool IOC = false;
  std::string Market;
  bool PostOnly = false;
  double Price = 0;
  bool ReduceOnly = false;
  TvrxHTTPFTXOrderSide Side = ftosNone;
  double Size = 0;
  TvrxHTTPFTXOrderType _Type = ftotNone;
};

class TvrxHTTPFTXTriggerOrder {
public:
  virtual ~TvrxHTTPFTXTriggerOrder() = default;
  virtual std::string GetJSON();

  std::string Market;
  double OrderPrice = 0;
  bool ReduceOnly = false;
  bool RetryUntilFilled = false;
  TvrxHTTPFTXOrderSide Side = ftosNone;
  double Size = 0;
  double TrailValue = 0;
  double TriggerPrice = 0;
  TvrxHTTPFTXTriggerOrderType _Type = fttotStop;
};

class TvrxHTTP_API_FTX : public TvrxHTTPAPI_client {
public:
  explicit TvrxHTTP_API_FTX(TComponent* aOwner);

  TvrxHTTPFTX_Options& FTXOptions() { return FFTXOptions; }
  void SetFTXOptions(const TvrxHTTPFTX_Options& aValue) { FFTXOptions.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC; the timestamp keeps its whole seconds.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  // The US origin when FtxUS is set, else the global one.
  std::string GetBaseURL() const;
  // The clock's whole seconds followed by "000".
  std::string GetTimestamp() const;

  // endpoint + aPath (+ "?" + aQuery); aHeaders may be none.
  virtual std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                   const TvrxStringList* aHeaders);
  virtual std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                                    const TvrxStringList* aHeaders);
  virtual std::string DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                      const TvrxStringList* aHeaders, const std::string& aBody);
  // Appends the authentication lines for the request as it is sent.
  virtual void DoSignRequest(const std::string& aMethod, const std::string& aPath, const std::string& aBody,
                             TvrxStringList& aHeaders);
  // aPath carries the (encoded) query after "?", signed as sent.
  virtual std::string DoSignedGetRequest(const std::string& aPath);
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aBody);
  virtual std::string DoSignedDeleteRequest(const std::string& aPath, const std::string& aBody);

protected:
  // Copies the log options into the REST base when its switch differs from
  // LogOptions.Enabled.
  void DoSyncLogOptions();

private:
  TvrxHTTPFTX_Options FFTXOptions;
};

class TvrxHTTP_API_FTX_Rest : public TvrxHTTP_API_FTX {
public:
  using TvrxHTTP_API_FTX::TvrxHTTP_API_FTX;

  // ---- Orders and fills ----
  std::string GetOpenOrders(const std::string& aMarket);
  std::string GetOrderHistory(const std::string& aMarket, uint16_t aLimit = 100, int64_t aStartTime = 0,
                              int64_t aEndTime = 0);
  std::string GetOpenTriggerOrders(const std::string& aMarket, TvrxHTTPFTXTriggerOrderType aTriggerOrder);
  std::string GetTriggerOrderTriggers(int64_t aOrderId);
  std::string GetTriggerOrderHistory(const std::string& aMarket, int64_t aStartTime, int64_t aEndTime,
                                     TvrxHTTPFTXOrderSide aSide, TvrxHTTPFTXTriggerOrderType aType,
                                     TvrxHTTPFTXOrderType aOrderType, uint16_t aLimit = 100);
  std::string PlaceOrder(TvrxHTTPFTXOrder& aOrder);
  std::string PlaceMarketOrder(const std::string& aMarket, TvrxHTTPFTXOrderSide aSide, double aSize,
                               const std::string& aClientId = "");
  std::string PlaceLimitOrder(const std::string& aMarket, TvrxHTTPFTXOrderSide aSide, double aSize, double aPrice,
                              const std::string& aClientId = "");
  std::string PlaceTriggerOrder(TvrxHTTPFTXTriggerOrder& aOrder);
  std::string PlaceTriggerStopOrder(const std::string& aMarket, TvrxHTTPFTXOrderSide aSide, double aSize,
                                    double aTriggerPrice, double aOrderPrice = 0);
  std::string PlaceTriggerTrailingStopOrder(const std::string& aMarket, TvrxHTTPFTXOrderSide aSide, double aSize,
                                            double aTrailValue);
  std::string PlaceTriggerTakeProfitOrder(const std::string& aMarket, TvrxHTTPFTXOrderSide aSide, double aSize,
                                          double aTriggerPrice, double aOrderPrice = 0);
  std::string ModifyOrder(int64_t aOrderId, double aPrice, double aSize, const std::string& aClientId = "");
  std::string ModifyOrderByClientId(const std::string& aClientOrderId, double aPrice, double aSize,
                                    const std::string& aClientId = "");
  // "orderPrice" only when aOrderPrice is above 0 (a stop or take-profit limit order).
  std::string ModifyTriggerOrder_StopLoss(int64_t aOrderId, double aSize, double aTriggerPrice, double aOrderPrice);
  std::string ModifyTriggerOrder_TakeProfit(int64_t aOrderId, double aSize, double aTriggerPrice,
                                            double aOrderPrice);
  std::string ModifyTriggerOrder_TrailingStop(int64_t aOrderId, double aSize, double aTrailValue);
  std::string GetOrderStatus(int64_t aOrderId);
  std::string GetOrderStatusByClientId(const std::string& aClientOrderId);
  std::string CancelOrder(int64_t aOrderId);
  // aClientOrderId1 is not used; the parameter keeps the published signature.
  std::string CancelOrderByClientId(const std::string& aClientOrderId, const std::string& aClientOrderId1 = "");
  std::string CancelOpenTriggerOrder(int64_t aOrderId);
  std::string CancelAllOrders(const std::string& aMarket, bool aConditionalOrdersOnly = false,
                              bool aLimitOrdersOnly = false);
  std::string GetFills(const std::string& aMarket, uint16_t aLimit = 20, int64_t aStartTime = 0,
                       int64_t aEndTime = 0, bool aAscending = false, const std::string& aOrderId = "");

  // ---- Markets and futures ----
  std::string GetMarkets();
  std::string GetMarket(const std::string& aMarket);
  std::string GetOrderbook(const std::string& aMarket, uint16_t aDepth = 20);
  std::string GetTrades(const std::string& aMarket, uint16_t aLimit = 20, int64_t aStartTime = 0,
                        int64_t aEndTime = 0);
  std::string GetHistoricalPrices(const std::string& aMarket, TvrxHTTPFTXResolution aResolution, uint16_t aLimit,
                                  int64_t aStartTime = 0, int64_t aEndTime = 0);
  std::string GetFutures();
  std::string GetFuture(const std::string& aFuture);
  std::string GetFutureStats(const std::string& aFuture);
  std::string GetFundingRates(const std::string& aFuture, int64_t aStartTime = 0, int64_t aEndTime = 0);
  std::string GetIndexWeights(const std::string& aFuture);
  std::string GetExpiredFutures();
  std::string GetHistoricalIndex(const std::string& aFuture, TvrxHTTPFTXResolution aResolution, uint16_t aLimit,
                                 int64_t aStartTime = 0, int64_t aEndTime = 0);

  // ---- Account and subaccounts ----
  std::string GetAccount();
  std::string GetPositions();
  std::string ChangeAccountLeverage(uint16_t aLeverage);
  std::string GetAllSubaccounts();
  std::string CreateSubaccount(const std::string& aNickname);
  std::string ChangeSubaccountName(const std::string& aOldNickname, const std::string& aNewNickname);
  std::string DeleteSubaccount(const std::string& aNickname);
  std::string GetSubaccountBalances(const std::string& aNickname);
  std::string TransferBetweenSubaccounts(const std::string& aCoin, double aSize, const std::string& aSource,
                                         const std::string& aDestination);

  // ---- Wallet ----
  std::string GetCoins();
  std::string GetBalances();
  std::string GetBalancesAllAccounts();
  std::string GetDepositAddress(const std::string& aCoin, const std::string& aMethod);
  std::string GetDepositHistory(int64_t aStartTime = 0, int64_t aEndTime = 0);
  std::string GetWithdrawalHistory(int64_t aStartTime = 0, int64_t aEndTime = 0);
  std::string RequestWithdrawal(const std::string& aCoin, double aSize, const std::string& aAddress,
                                const std::string& aTag, const std::string& aPassword, const std::string& aCode);
  std::string GetAirDrops(int64_t aStartTime = 0, int64_t aEndTime = 0);
  std::string GetWithdrawalFees(const std::string& aCoin, double aSize, const std::string& aAddress,
                                const std::string& aTag);
  std::string GetSavedAddresses(const std::string& aCoin);
  std::string CreateSavedAddresses(const std::string& aCoin, const std::string& aAddress,
                                   const std::string& aAddressName, bool aIsPrimetrust, const std::string& aTag);
  std::string DeleteSavedAddresses(int32_t aSavedAddressId);

private:
  std::string PublicGet(const std::string& aPath);
  std::string PlaceBody(const char* aPath, const std::string& aBody);
  std::string ModifyBody(const std::string& aPath, double aPrice, double aSize, const std::string& aClientId);
  // aRoot + aPathName (already written for the path) + "/candles" with the query.
  std::string Candles(const std::string& aRoot, const std::string& aPathName, TvrxHTTPFTXResolution aResolution,
                      uint16_t aLimit, int64_t aStartTime, int64_t aEndTime);
};

}  // namespace vrx
