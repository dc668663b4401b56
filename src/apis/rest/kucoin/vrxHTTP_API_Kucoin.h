// The REST clients of the KuCoin exchange: the spot and margin client
// (TvrxHTTP_API_Kucoin_Rest) and the futures client (TvrxHTTP_API_Kucoin_Futures_Rest)
// over one base (TvrxHTTP_API_Kucoin) that picks the endpoint, builds the request URLs
// and signs with the service's five header lines (vrxHTTP_API_Kucoin_Signing.h).
//
// Every operation is one synchronous request in the caller's thread: it builds its
// path (with the query, if any), calls one request routine (public GET, or a signed
// GET, POST or DELETE) and returns the answer body unparsed. Values inserted into a
// path or a query are percent-encoded, so an identifier holding "/", "?" or "&" can
// never reach another endpoint or add a parameter; optional query items are sent
// only when set (a text not empty, an enumeration not "None", a number above 0).
// Signed requests carry "content-type: application/json" and the five signature
// lines; their bodies are JSON written by the JSON writer.
//
// Values: prices, sizes and amounts are written with eight decimals; a value those
// decimals would change is refused with EvrxRESTValue before anything is sent, never
// rounded into another order.
//
// Failures: an error answer or a transport failure follows the REST base
// (OnHTTPAPIException and an empty result, or raised); LastError keeps the status,
// the service's answer (its "code" and "msg") and Retry-After. Nothing is sent again
// by itself.
//
// Threading: one client serves one thread at a time (the options and the log switch
// are read and written by every request without a lock).
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "apis/rest/kucoin/vrxHTTP_API_Kucoin_Orders.h"
#include "http/vrxHTTP_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <string>

namespace vrx {

class TvrxHTTPKucoinLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPKucoinLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

// The service's REST endpoints by role: scheme and host, no path, no trailing "/".
// The defaults are the service's hosts; a deployment behind a gateway, or a test,
// points them elsewhere.
class TvrxHTTPKucoin_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPKucoin_Endpoints)
  void Assign(const TPersistent& aSource) override;

  std::string Spot = "https://api.kucoin.com";
  std::string SpotSandBox = "https://openapi-sandbox.kucoin.com";
  std::string Futures = "https://api-futures.kucoin.com";
  std::string FuturesSandBox = "https://api-sandbox-futures.kucoin.com";
};

class TvrxHTTPKucoin_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPKucoin_Options)
  // Copies every setting, the log options and endpoints included.
  void Assign(const TPersistent& aSource) override;
  void SetLogOptions(const TvrxHTTPKucoinLog_Options& aValue) { LogOptions.Assign(aValue); }
  void SetEndpoints(const TvrxHTTPKucoin_Endpoints& aValue) { Endpoints.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  std::string ApiPassphrase;
  // "KC-API-KEY-VERSION"; "1" sends the pass phrase as it is, any other signs it.
  std::string ApiVersion = "2";
  TvrxHTTPKucoinLog_Options LogOptions;
  bool SandBox = false;
  TvrxHTTPKucoin_Endpoints Endpoints;
};

class TvrxHTTP_API_Kucoin : public TvrxHTTPAPI_client {
public:
  explicit TvrxHTTP_API_Kucoin(TComponent* aOwner);

  TvrxHTTPKucoin_Options& KucoinOptions() { return FKucoinOptions; }
  void SetKucoinOptions(const TvrxHTTPKucoin_Options& aValue) { FKucoinOptions.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC for the signatures (tests fix it).
  TvrxRESTClock Clock = vrxRESTUnixMs;

  // The endpoint by SandBox: scheme and host, no trailing "/".
  virtual std::string GetBaseURL() = 0;

  // GetBaseURL + aPath (+ "?" + aQuery); aHeaders: whole header lines, or none.
  virtual std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                   const TvrxStringList* aHeaders);
  virtual std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                                    const TvrxStringList* aHeaders);
  virtual std::string DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                      const TvrxStringList* aHeaders, const std::string& aBody);
  // Appends the five signature lines for aVerb, aPath (with its query) and aBody.
  virtual void DoSignRequest(const std::string& aVerb, const std::string& aPath, const std::string& aBody,
                             TvrxStringList& aHeaders);
  // "content-type: application/json" and the signature lines; aPath carries the
  // query, which is signed with it.
  virtual std::string DoSignedGetRequest(const std::string& aPath);
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aBody);
  virtual std::string DoSignedDeleteRequest(const std::string& aPath, const std::string& aBody);

  // Copies the log options into the REST base when its log switch differs from
  // LogOptions.Enabled (a new file name alone waits for the next switch).
  void DoSyncLogOptions();

protected:
  // aPath + "?" + the query when it has items.
  static std::string WithQuery(const std::string& aPath, const TvrxRESTQuery& aQuery);
  // A value inserted into a path: vrxRESTPathSegment (percent-encoded; empty, "." and
  // ".." refused).
  static std::string Segment(const std::string& aValue);

private:
  TvrxHTTPKucoin_Options FKucoinOptions;
};

// What the spot and the futures clients share.
class TvrxHTTP_API_Kucoin_Rest_Base : public TvrxHTTP_API_Kucoin {
public:
  using TvrxHTTP_API_Kucoin::TvrxHTTP_API_Kucoin;

  std::string GetServerTime();
  std::string GetServiceStatus();
};

class TvrxHTTP_API_Kucoin_Rest : public TvrxHTTP_API_Kucoin_Rest_Base {
public:
  using TvrxHTTP_API_Kucoin_Rest_Base::TvrxHTTP_API_Kucoin_Rest_Base;

  std::string GetBaseURL() override;

  // ---- Accounts ----
  std::string GetAllSubAccounts();
  std::string GetListAccounts();
  std::string GetAccount(const std::string& aAccountId);
  std::string GetAccountBalanceSubAccount(const std::string& aSubUserId);

  // ---- Orders ----
  std::string PlaceOrder(TvrxHTTPKucoinSpotOrder& aOrder);
  // With aFunds 0 the order buys or sells aSize; otherwise it spends aFunds.
  std::string PlaceMarketOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol, double aSize,
                               const std::string& aClientOid = "", double aFunds = 0);
  std::string PlaceLimitOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol, double aSize,
                              double aPrice, const std::string& aClientOid = "");
  std::string PlaceMarginOrder(TvrxHTTPKucoinSpotOrder& aOrder);
  std::string CancelOrder(const std::string& aOrderId);
  std::string CancelOrderByClientOid(const std::string& aClientOid);
  std::string CancelAllOrders(const std::string& aSymbol = "", TvrxHTTPKucoinTradeType aTradeType = kttNone);
  std::string ListOrders(const std::string& aStatus = "", const std::string& aSymbol = "",
                         TvrxHTTPKucoinOrderSide aSide = kosNone, TvrxHTTPKucoinOrderType aOrderType = kotNone,
                         TvrxHTTPKucoinTradeType aTradeType = kttNone, int64_t aStartAt = 0, int64_t aEndAt = 0);
  std::string GetRecentOrders();
  std::string GetOrder(const std::string& aOrderId);
  std::string GetOrderByClientOid(const std::string& aClientOid);
  std::string ListFills(const std::string& aOrderId = "", const std::string& aSymbol = "",
                        TvrxHTTPKucoinOrderSide aSide = kosNone, TvrxHTTPKucoinOrderType aOrderType = kotNone,
                        int64_t aStartAt = 0, int64_t aEndAt = 0, TvrxHTTPKucoinTradeType aTradeType = kttNone);
  std::string GetRecentFills();

  // ---- Stop orders ----
  // A record whose Stop is kstNone is sent (and left) with kstLoss.
  std::string PlaceStopOrder(TvrxHTTPKucoinSpotOrder& aOrder);
  std::string PlaceStopMarketOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol, double aSize,
                                   double aStopPrice, TvrxHTTPKucoinStopType aStop = kstLoss, double aFunds = 0,
                                   const std::string& aClientOid = "");
  std::string PlaceStopLimitOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol, double aSize,
                                  double aPrice, double aStopPrice, TvrxHTTPKucoinStopType aStop = kstLoss,
                                  const std::string& aClientOid = "");
  std::string CancelStopOrder(const std::string& aOrderId);
  std::string CancelStopOrderByClientOid(const std::string& aClientOid, const std::string& aSymbol = "");
  std::string CancelAllStopOrders(const std::string& aSymbol = "", TvrxHTTPKucoinTradeType aTradeType = kttNone,
                                  const std::string& aOrderIds = "");
  std::string GetStopOrder(const std::string& aOrderId);
  std::string GetStopOrderByClientOid(const std::string& aClientOid);
  std::string ListStopOrders(const std::string& aSymbol = "", TvrxHTTPKucoinOrderSide aSide = kosNone,
                             TvrxHTTPKucoinOrderType aOrderType = kotNone,
                             TvrxHTTPKucoinTradeType aTradeType = kttNone, int64_t aStartAt = 0, int64_t aEndAt = 0,
                             int32_t aCurrentPage = 0, const std::string& aOrderIds = "", int32_t aPageSize = 0);

  // ---- Market data (public, but for the full order book) ----
  std::string GetSymbolList(const std::string& aMarket = "");
  std::string GetTicker(const std::string& aSymbol);
  std::string GetAllTickers();
  std::string Get24hrStats(const std::string& aSymbol);
  std::string GetMarketList();
  std::string GetPartOrderBook20(const std::string& aSymbol);
  std::string GetPartOrderBook100(const std::string& aSymbol);
  // The service answers the whole book only to a signed request.
  std::string GetFullOrderBook(const std::string& aSymbol);
  std::string GetHistories(const std::string& aSymbol);
  std::string GetKLines(const std::string& aSymbol, TvrxHTTPKucoinChartIntervals aInterval, int64_t aStartAt = 0,
                        int64_t aEndAt = 0);

  // ---- Currencies ----
  std::string GetCurrencies();
  std::string GetCurrencyDetail(const std::string& aCurrency, const std::string& aChain = "");
  std::string GetFiatPrice(const std::string& aBase = "", const std::string& aCurrencies = "");
};

class TvrxHTTP_API_Kucoin_Futures_Rest : public TvrxHTTP_API_Kucoin_Rest_Base {
public:
  using TvrxHTTP_API_Kucoin_Rest_Base::TvrxHTTP_API_Kucoin_Rest_Base;

  std::string GetBaseURL() override;

  // ---- Account ----
  std::string GetAccountOverview(const std::string& aCurrency = "");
  // "maxCount" only when it is not the service's 50; "forward=false" for aForward false.
  std::string GetTransactionHistory(int64_t aStartAt = 0, int64_t aEndAt = 0, const std::string& aType = "",
                                    int64_t aOffset = 0, int32_t aMaxCount = 50, const std::string& aCurrency = "",
                                    bool aForward = true);

  // ---- Orders ----
  std::string PlaceOrder(TvrxHTTPKucoinFuturesOrder& aOrder);
  std::string PlaceMarketOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol, int32_t aSize,
                               const std::string& aLeverage, const std::string& aClientOid = "");
  std::string PlaceLimitOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol, int32_t aSize,
                              double aPrice, const std::string& aLeverage, const std::string& aClientOid = "");
  std::string CancelOrder(const std::string& aOrderId);
  std::string LimitOrderMassCancellation(const std::string& aSymbol);
  std::string StopOrderMassCancellation(const std::string& aSymbol);
  std::string GetOrderList();
  std::string GetUntriggeredStopOrderList(const std::string& aSymbol);
  std::string GetListOrdersCompleted24hr();
  std::string GetOrder(const std::string& aOrderId);
  std::string GetOrderByClientOid(const std::string& aClientOid);

  // ---- Fills ----
  std::string GetFills(const std::string& aOrderId = "", const std::string& aSymbol = "",
                       TvrxHTTPKucoinOrderSide aSide = kosNone, TvrxHTTPKucoinOrderType aOrderType = kotNone,
                       int64_t aStartAt = 0, int64_t aEndAt = 0);
  std::string GetRecentFills();

  // ---- Positions, margin and risk limits ----
  std::string ActiveOrderValueCalculation(const std::string& aSymbol);
  std::string GetPositionDetails(const std::string& aSymbol);
  std::string GetPositionList();
  // The three changes post their parameters as the JSON body the service reads.
  std::string AutoDepositMargin(const std::string& aSymbol, bool aEnabled);
  std::string AddMarginManually(const std::string& aSymbol, double aMargin, const std::string& aBizNo);
  std::string ObtainFuturesRiskLimitLevel(const std::string& aSymbol);
  std::string AdjustRiskLimitLevel(const std::string& aSymbol, int32_t aLevel);

  // ---- Funding ----
  std::string GetFundingHistory(const std::string& aSymbol);

  // ---- Contracts and market data (public) ----
  std::string GetOpenContractList();
  std::string GetOrderInfoContract(const std::string& aSymbol);
  std::string GetTicker(const std::string& aSymbol = "");
  std::string GetPartOrderBook20(const std::string& aSymbol);
  std::string GetPartOrderBook100(const std::string& aSymbol);
  std::string GetFullOrderBook(const std::string& aSymbol);
  std::string GetLevel2PullingMessages(const std::string& aSymbol, int64_t aStartAt, int64_t aEndAt);
  std::string GetTradeHistory(const std::string& aSymbol);
  // "symbol" always; "reverse=false" and "forward=false" only for false; "maxCount"
  // only when it is not 50.
  std::string GetInterestRateList(const std::string& aSymbol, int64_t aStartAt = 0, int64_t aEndAt = 0,
                                  bool aReverse = true, int64_t aOffset = 0, bool aForward = true,
                                  int32_t aMaxCount = 50);
  std::string GetIndexList(const std::string& aSymbol, int64_t aStartAt = 0, int64_t aEndAt = 0,
                           bool aReverse = true, int64_t aOffset = 0, bool aForward = true, int32_t aMaxCount = 50);
  std::string GetCurrentMarkPrice(const std::string& aSymbol);
  std::string GetPremiumIndex(const std::string& aSymbol, int64_t aStartAt = 0, int64_t aEndAt = 0,
                              bool aReverse = true, int64_t aOffset = 0, bool aForward = true,
                              int32_t aMaxCount = 50);
  std::string GetCurrentFundingRate(const std::string& aSymbol);
  std::string GetKLine(const std::string& aSymbol, int32_t aGranularity, int64_t aFrom = 0, int64_t aTo = 0);

private:
  std::string GetIndexedList(const char* aPath, const std::string& aSymbol, int64_t aStartAt, int64_t aEndAt,
                             bool aReverse, int64_t aOffset, bool aForward, int32_t aMaxCount);
};

}  // namespace vrx
