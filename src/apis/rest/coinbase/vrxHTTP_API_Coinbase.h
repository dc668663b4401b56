// The REST client of the Coinbase exchange's pass-phrase API (the exchange API):
// TvrxHTTP_API_Coinbase (options, endpoint, request builders, the CB-ACCESS signature)
// and TvrxHTTP_API_Coinbase_Rest with the account, order, fill, transfer, report,
// profile, margin and market-data operations, and the order record sent as JSON.
//
// Every operation is one synchronous request in the caller's thread and returns the
// answer body unparsed. Failures follow the REST base: OnHTTPAPIException and an
// empty result when assigned, the exception otherwise; the service's own error
// ({"message": ...}) stays readable through LastError().Body.
//
// Signature (vrxCoinbaseSignature): Base64 of HMAC-SHA256, keyed with the
// Base64-decoded secret as it is, over timestamp + method + path with its query +
// body, exactly the bytes sent; the timestamp is Unix seconds of the UTC clock. The
// lines CB-ACCESS-KEY, CB-ACCESS-SIGN, CB-ACCESS-TIMESTAMP and CB-ACCESS-PASSPHRASE
// follow the content-type line of every signed request.
//
// Parameters: queries are percent-encoded (TvrxRESTQuery) and identifiers put into a
// path are percent-encoded too (an empty identifier, "." and ".." are refused with
// EvrxRESTValue), so no value can reach another resource or add a parameter; bodies are written with every value escaped. Amounts are written with
// ten decimals; a value those decimals would change is refused with EvrxRESTValue
// before anything is sent. Dates go as ISO 8601 UTC ("2024-01-02T03:04:05Z").
//
// Threading: one client serves one thread at a time (its options are read by every
// request without a lock); the clock may be replaced before use (tests fix it).
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "http/vrxHTTP_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace vrx {

inline constexpr const char* kvrxCoinbaseEndpoint = "https://api.exchange.coinbase.com";
inline constexpr const char* kvrxCoinbaseSandBoxEndpoint = "https://api-public.sandbox.exchange.coinbase.com";
inline constexpr const char* kvrxCoinbaseJSONContentType = "content-type: application/json";

enum TvrxHTTPCoinbaseOrderType : uint8_t { coioLimit, coioMarket };
enum TvrxHTTPCoinbaseOrderSide : uint8_t { coisBuy, coisSell };
enum TvrxHTTPCoinbaseOrderStop : uint8_t { costNone, costLoss, costEntry };
enum TvrxHTTPCoinbaseTimeInForce : uint8_t { cbtfNone, cbtfGTC, cbtfGTT, cbtfIOC, cbtfFOK };
enum TvrxHTTPCoinbaseSelfTradePrevention : uint8_t { stpNone, stpDC, stpCO, stpCN, stpCB };
enum TvrxHTTPCoinbaseSizeType : uint8_t { csztNone, csztUseSize, csztUseFunds };
enum TvrxHTTPCoinbaseOrderStatus : uint8_t { cbosOpen, cbosPending, cboActive };
using TvrxHTTPCoinbaseOrderStatusSet = std::set<TvrxHTTPCoinbaseOrderStatus>;

// The wire texts; the first value of the optional enumerations, and a value outside
// its enumeration, give "".
std::string vrxCoinbaseOrderTypeToString(TvrxHTTPCoinbaseOrderType aValue);
std::string vrxCoinbaseOrderSideToString(TvrxHTTPCoinbaseOrderSide aValue);
std::string vrxCoinbaseOrderStopToString(TvrxHTTPCoinbaseOrderStop aValue);
std::string vrxCoinbaseTimeInForceToString(TvrxHTTPCoinbaseTimeInForce aValue);
std::string vrxCoinbaseSelfTradePreventionToString(TvrxHTTPCoinbaseSelfTradePrevention aValue);
std::string vrxCoinbaseSizeTypeToString(TvrxHTTPCoinbaseSizeType aValue);
// Ten decimals, "." whatever the locale (0.5 gives "0.5000000000"); refused as above.
std::string vrxCoinbaseNumberText(double aValue);
// aDateTime (local time; 0: now) in UTC as "yyyy-mm-ddThh:nn:ssZ".
std::string vrxCoinbaseDateText(TDateTime aDateTime);

// Base64(HMAC-SHA256(key: Base64-decoded aSecret, aTimestamp + aMethod + aPath + aBody)).
std::string vrxCoinbaseSignature(std::string_view aTimestamp, std::string_view aMethod, std::string_view aPath,
                                 std::string_view aBody, std::string_view aSecret);

class TvrxHTTPCoinbaseLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPCoinbaseLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

class TvrxHTTPCoinbase_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPCoinbase_Options)
  void Assign(const TPersistent& aSource) override;
  void SetLogOptions(const TvrxHTTPCoinbaseLog_Options& aValue) { LogOptions.Assign(aValue); }

  // The user's credentials; the system holds none of its own. ApiSecret is the Base64
  // text the service issues.
  std::string ApiKey;
  std::string ApiSecret;
  TvrxHTTPCoinbaseLog_Options LogOptions;
  std::string Passphrase;
  bool SandBox = false;
  // The service's origins ("https://" and host, no path): production defaults; a
  // deployment behind a gateway, or a test, points them elsewhere.
  std::string Endpoint = kvrxCoinbaseEndpoint;
  std::string SandBoxEndpoint = kvrxCoinbaseSandBoxEndpoint;
};

class TvrxHTTPCoinbaseOrder {
public:
  virtual ~TvrxHTTPCoinbaseOrder() = default;
  // Raises EvrxRESTValue for an amount ten decimals would change.
  virtual std::string GetJSON();

  std::string Cancel_after;
  std::string Client_oid;
  bool Post_only = false;
  double Price = 0;
  std::string Product_id;
  TvrxHTTPCoinbaseOrderSide Side = coisBuy;
  double Size = 0;
  TvrxHTTPCoinbaseSizeType SizeType = csztNone;
  TvrxHTTPCoinbaseOrderStop Stop = costNone;
  double Stop_price = 0;
  TvrxHTTPCoinbaseSelfTradePrevention Stp = stpNone;
  TvrxHTTPCoinbaseTimeInForce TimeInForce = cbtfNone;
  TvrxHTTPCoinbaseOrderType _Type = coioLimit;
};

class TvrxHTTP_API_Coinbase : public TvrxHTTPAPI_client {
public:
  explicit TvrxHTTP_API_Coinbase(TComponent* aOwner);

  TvrxHTTPCoinbase_Options& CoinbaseOptions() { return FCoinbaseOptions; }
  void SetCoinbaseOptions(const TvrxHTTPCoinbase_Options& aValue) { FCoinbaseOptions.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC; the signature's timestamp is taken from it.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  // The sandbox origin when CoinbaseOptions.SandBox is set, else production.
  std::string GetBaseURL() const;
  // GetBaseURL + aPath (+ "?" + aQuery); aHeaders may be none.
  virtual std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                   const TvrxStringList* aHeaders);
  virtual std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                                    const TvrxStringList* aHeaders);
  virtual std::string DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                      const TvrxStringList* aHeaders);
  // Appends the four CB-ACCESS lines to aHeaders.
  virtual void DoSignRequest(const std::string& aMethod, const std::string& aPath, const std::string& aBody,
                             TvrxStringList& aHeaders);
  // aPath carries the (encoded) query after "?", exactly as it is sent and signed.
  virtual std::string DoSignedGetRequest(const std::string& aPath);
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aBody);
  virtual std::string DoSignedDeleteRequest(const std::string& aPath);

  // Copies the log options into the REST base when its log switch differs from
  // LogOptions.Enabled (a new file name alone waits for the next switch).
  void DoSyncLogOptions();

private:
  TvrxHTTPCoinbase_Options FCoinbaseOptions;
};

class TvrxHTTP_API_Coinbase_Rest : public TvrxHTTP_API_Coinbase {
public:
  using TvrxHTTP_API_Coinbase::TvrxHTTP_API_Coinbase;

  // ---- Accounts, orders, fills, limits ----
  std::string ListAccounts();
  std::string GetAccount(const std::string& aAccountId);
  std::string GetAccountHistory(const std::string& aAccountId);
  std::string GetHolds(const std::string& aAccountId);
  std::string PlaceNewOrder(TvrxHTTPCoinbaseOrder& aOrder);
  std::string PlaceMarketOrder(TvrxHTTPCoinbaseOrderSide aSide, const std::string& aProductId, double aAmount,
                               bool aUseFunds, const std::string& aClient_oid);
  std::string PlaceLimitOrder(TvrxHTTPCoinbaseOrderSide aSide, const std::string& aProductId, double aSize,
                              double aLimitPrice, TvrxHTTPCoinbaseTimeInForce aTimeInForce, bool aPostOnly,
                              const std::string& aClient_oid);
  std::string PlaceStopOrder(TvrxHTTPCoinbaseOrderSide aSide, const std::string& aProductId, double aSize,
                             double aStopPrice, double aLimitPrice, TvrxHTTPCoinbaseOrderStop aStop,
                             const std::string& aClient_oid);
  std::string CancelOrder(const std::string& aOrderId);
  std::string CancelOrdersClient(const std::string& aClient_oid);
  std::string CancelAllOrders();
  // "product_id" when set; "status=all" for all three statuses, else one item each.
  std::string ListOrders(const std::string& aProductId, const TvrxHTTPCoinbaseOrderStatusSet& aStatus);
  std::string GetOrder(const std::string& aOrderId);
  std::string GetOrdersClient(const std::string& aClient_oid);
  std::string GetFillsByOrderId(const std::string& aOrderId);
  std::string GetFillsByProductId(const std::string& aProductId);
  std::string GetCurrentExchangeLimits();

  // ---- Deposits, withdrawals, conversions ----
  // Dates when above 0; "limit" when 99 or less.
  std::string ListDeposits(const std::string& aProfileId, TDateTime aBefore, TDateTime aAfter, int32_t aLimit);
  std::string GetDeposit(const std::string& aTransferId);
  std::string DepositPaymentMethod(double aAmount, const std::string& aCurrency, const std::string& aPaymentMethodId);
  std::string DepositCoinbase(double aAmount, const std::string& aCurrency, const std::string& aCoinbaseAccountId);
  std::string DepositGenerateAddress(const std::string& aCoinbaseAccountId);
  std::string ListWithdrawals(const std::string& aProfileId, TDateTime aBefore, TDateTime aAfter, int32_t aLimit);
  std::string GetWithdrawal(const std::string& aTransferId);
  std::string WithdrawalPaymentMethod(double aAmount, const std::string& aCurrency,
                                      const std::string& aPaymentMethodId);
  std::string WithdrawalCoinbase(double aAmount, const std::string& aCurrency, const std::string& aCoinbaseAccountId,
                                 const std::string& aProfileId);
  // "destination_tag" when aDestinationTag is given, else "no_destination_tag": true,
  // which the service requires without a tag (aNoDestinationTag changes neither).
  // Amounts of withdrawals are above 0, else EvrxRESTValue.
  std::string WithdrawalCrypto(double aAmount, const std::string& aCurrency, const std::string& aCryptoAddress,
                               const std::string& aProfileId, const std::string& aDestinationTag,
                               bool aNoDestinationTag, const std::string& aTwoFactorCode, int32_t aNonce,
                               const std::string& aFee, const std::string& aNetwork);
  std::string GetWithdrawalFeeEstimate(const std::string& aCurrency, const std::string& aCryptoAddress,
                                       const std::string& aNetwork);
  std::string CreateConversion(const std::string& aFromCurrencyId, const std::string& aToCurrencyId, double aAmount);
  std::string ListPaymentMethods();
  std::string CoinbaseListAccounts();
  std::string GetFees();

  // ---- Reports and profiles ----
  // Dates of 0 stand for now.
  std::string CreateReportFills(TDateTime aStartDate, TDateTime aEndDate, const std::string& aProductId,
                                const std::string& aFormat, const std::string& aEmail);
  std::string CreateReportAccount(TDateTime aStartDate, TDateTime aEndDate, const std::string& aAccountId,
                                  const std::string& aFormat, const std::string& aEmail);
  std::string GetReportStatus(const std::string& aReportId);
  std::string ListProfiles(bool aOnlyActive);
  std::string GetProfile(const std::string& aProfileId);
  std::string CreateProfileTransfer(const std::string& aFromProfileId, const std::string& aToProfileId,
                                    const std::string& aCurrency, double aAmount);

  // ---- Margin and oracle ----
  std::string GetMarginProfileInformation(const std::string& aProductId);
  std::string GetMarginBuyingPower(const std::string& aProductId);
  std::string GetMarginWithdrawalPower(const std::string& aCurrency);
  std::string GetMarginAllWithdrawalPowers();
  std::string GetMarginExitPlan();
  // "after" when aAfterDate is above 0.
  std::string GetMarginListLiquidationHistory(TDateTime aAfterDate);
  std::string GetMarginPositionRefreshAmounts();
  std::string GetMarginStatus();
  std::string GetOracle();

  // ---- Market data (public) ----
  std::string GetProducts();
  std::string GetSingleProduct(const std::string& aProductId);
  std::string GetProductOrderBook(const std::string& aProductId);
  std::string GetProductTicker(const std::string& aProductId);
  std::string GetTrades(const std::string& aProductId);
  std::string GetHistoricRates(const std::string& aProductId);
  std::string Get24hrStats(const std::string& aProductId);
  std::string GetCurrencies();
  std::string GetCurrency(const std::string& aProductId);
  std::string GetTime();

protected:
  virtual std::string DoPlaceNewOrder(TvrxHTTPCoinbaseOrder& aOrder);

private:
  std::string Transfers(const char* aType, const std::string& aProfileId, TDateTime aBefore, TDateTime aAfter,
                        int32_t aLimit);
  std::string Report(const char* aType, TDateTime aStartDate, TDateTime aEndDate, const char* aIdName,
                     const std::string& aId, const std::string& aFormat, const std::string& aEmail);
};

}  // namespace vrx
