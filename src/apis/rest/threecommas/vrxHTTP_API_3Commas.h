// The REST client of the 3Commas trading service: accounts and markets (version 1
// paths) and smart trades (version 2 paths), under the one endpoint
// "<Endpoint>/public/api" (TvrxHTTP_API_3Commas_Rest over the base
// TvrxHTTP_API_3Commas).
//
// Every operation is one synchronous request in the caller's thread that returns the
// answer body unparsed. Values inserted into a path or a query are percent-encoded,
// so an id or pair can never reach another endpoint or add a parameter. Signed
// requests carry "content-type: application/json", "APIKEY: <key>" and
// "Signature: <hex>" (vrxThreeCommasSignature).
//
// Failures: an error answer or a transport failure follows the REST base
// (OnHTTPAPIException and an empty result, or raised); LastError keeps the status,
// the service's answer ("error", "error_description") and Retry-After. Nothing is
// sent again by itself.
//
// Threading: one client serves one thread at a time.
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "http/vrxHTTP_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vrx {

// The service's signature of a request (its documented scheme): lower-case hex
// HMAC-SHA256, keyed with the secret's UTF-8 bytes, of the request's URI and its
// total parameters, "uri?totalParams", where totalParams is the query string
// followed by the body; a request with neither signs its URI alone. aPathAndQuery
// begins with "/public/api".
std::string vrxThreeCommasSignature(std::string_view aSecret, std::string_view aPathAndQuery,
                                    std::string_view aBody);

enum TvrxHTTPThreeCommasOrderSide : uint8_t { os3cNone, os3cBuy, os3cSell };
enum TvrxHTTPThreeCommasOrderType : uint8_t { ot3cNone, ot3cMarket, ot3cLimit, ot3cConditional };
enum TvrxHTTPThreeCommasPriceType : uint8_t { pt3cNone, pt3cBid, pt3cAsk, pt3cLast };
enum TvrxHTTPThreeCommasLeverageType : uint8_t { lt3cNonce, lt3cCustom, lt3cCross };

// The wire texts ("buy", "market", "bid", "custom"; "" for the first value and for
// a value outside the enumeration).
std::string vrxThreeCommasText(TvrxHTTPThreeCommasOrderSide aValue);
std::string vrxThreeCommasText(TvrxHTTPThreeCommasOrderType aValue);
std::string vrxThreeCommasText(TvrxHTTPThreeCommasPriceType aValue);
std::string vrxThreeCommasText(TvrxHTTPThreeCommasLeverageType aValue);

// An amount or price as the service receives it in a text: ten decimals, "."
// whatever the locale; EvrxRESTValue for a value ten decimals would change.
std::string vrxThreeCommasFloatText(double aValue);

class TvrxHTTPThreeCommasLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPThreeCommasLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

class TvrxHTTPThreeCommas_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPThreeCommas_Options)
  // Copies every setting, the log options included.
  void Assign(const TPersistent& aSource) override;
  void SetLogOptions(const TvrxHTTPThreeCommasLog_Options& aValue) { LogOptions.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  TvrxHTTPThreeCommasLog_Options LogOptions;
  // Kept and copied; no request carries it.
  std::string SubAccount;
  // The service's REST host: scheme and host, no path. A deployment behind a
  // gateway, or a test, points it elsewhere.
  std::string Endpoint = "https://api.3commas.io";
};

// ---- The smart-trade record ----
// Each part is created when its property is first read and freed by its owner.

class TvrxHTTPThreeCommasOrderPrice {
public:
  double Value = 0;
  TvrxHTTPThreeCommasPriceType _Type = pt3cNone;
  // Not written.
  double Percent = 0;
};

class TvrxHTTPThreeCommasOrderTrailing {
public:
  bool Enabled = false;
  double Percent = 0;
};

class TvrxHTTPThreeCommasOrderLeverage {
public:
  bool Enabled = false;
  TvrxHTTPThreeCommasLeverageType _Type = lt3cNonce;
  int32_t Value = 0;
};

class TvrxHTTPThreeCommasOrderConditional {
public:
  TvrxHTTPThreeCommasOrderPrice& Price();
  TvrxHTTPThreeCommasOrderType OrderType = ot3cNone;
  TvrxHTTPThreeCommasOrderTrailing& Trailing();

private:
  std::unique_ptr<TvrxHTTPThreeCommasOrderPrice> FPrice;
  std::unique_ptr<TvrxHTTPThreeCommasOrderTrailing> FTrailing;
};

class TvrxHTTPThreeCommasOrderPosition {
public:
  TvrxHTTPThreeCommasOrderConditional& Conditional();
  TvrxHTTPThreeCommasOrderSide _Type = os3cNone;
  double Units = 0;
  TvrxHTTPThreeCommasOrderPrice& Price();
  TvrxHTTPThreeCommasOrderType OrderType = ot3cNone;

private:
  std::unique_ptr<TvrxHTTPThreeCommasOrderConditional> FConditional;
  std::unique_ptr<TvrxHTTPThreeCommasOrderPrice> FPrice;
};

// GetJSON, members in order: "account_id" (a number), "pair", "instant" ("true" or
// "false" as a string); "leverage" {"enabled": "true", "type", "value" (a number)}
// only when enabled; "position" {"type", "units": {"value": ten decimals},
// "price": {"value": ten decimals} only above 0, "order_type", and for a conditional
// order "conditional" {"price": {"value" (a number), "type"}, "order_type",
// "trailing": {"enabled": "true", "percent": ten decimals} only when enabled}}.
// Every text is escaped; a value ten decimals would change raises EvrxRESTValue.
class TvrxHTTPThreeCommasOrder {
public:
  virtual ~TvrxHTTPThreeCommasOrder() = default;
  virtual std::string GetJSON();

  int32_t AccountId = 0;
  std::string Pair;
  bool Instant = false;
  TvrxHTTPThreeCommasOrderLeverage& Leverage();
  TvrxHTTPThreeCommasOrderPosition& Position();

private:
  std::unique_ptr<TvrxHTTPThreeCommasOrderLeverage> FLeverage;
  std::unique_ptr<TvrxHTTPThreeCommasOrderPosition> FPosition;
};

// ---- The clients ----

class TvrxHTTP_API_3Commas : public TvrxHTTPAPI_client {
public:
  explicit TvrxHTTP_API_3Commas(TComponent* aOwner);

  TvrxHTTPThreeCommas_Options& ThreeCommas() { return FThreeCommas; }
  void SetThreeCommas(const TvrxHTTPThreeCommas_Options& aValue) { FThreeCommas.Assign(aValue); }

  // Endpoint + "/public/api": every request URL is this followed by the path.
  std::string GetBaseURL() const;

  // aHeaders: whole header lines, or none.
  virtual std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                   const TvrxStringList* aHeaders);
  virtual std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                                    const TvrxStringList* aHeaders);
  virtual std::string DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                      const TvrxStringList* aHeaders, const std::string& aBody);
  // Appends "APIKEY: <key>" and "Signature: <signature of aPath and aParams>".
  virtual void DoSignRequest(const std::string& aPath, const std::string& aParams, TvrxStringList& aHeaders);
  // "content-type: application/json" and the two lines; aPath carries the query.
  virtual std::string DoSignedGetRequest(const std::string& aPath);
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aBody);
  virtual std::string DoSignedDeleteRequest(const std::string& aPath, const std::string& aBody);

  // Copies the log options into the REST base when its log switch differs from
  // LogOptions.Enabled.
  void DoSyncLogOptions();

private:
  TvrxHTTPThreeCommas_Options FThreeCommas;
};

class TvrxHTTP_API_3Commas_Rest : public TvrxHTTP_API_3Commas {
public:
  using TvrxHTTP_API_3Commas::TvrxHTTP_API_3Commas;

  std::string GetPing();
  std::string GetServerTime();
  std::string GetAccounts();
  std::string GetMarketList();
  std::string GetMarketPairs(const std::string& aMarketCode = "");
  std::string GetCurrencyRatesWithLeverageData(const std::string& aMarketCode, const std::string& aPair);
  std::string GetCurrencyRates(const std::string& aMarketCode, const std::string& aPair);
  std::string GetBalances(int32_t aAccountId);
  std::string GetAccountTableData(int32_t aAccountId);
  std::string GetAccountLeverage(int32_t aAccountId, const std::string& aPair);
  std::string GetAccountInfo(int32_t aAccountId);
  std::string GetSmartTradeHistory();
  std::string CreateSmartTrade(TvrxHTTPThreeCommasOrder& aOrder);
  std::string PlaceMarketOrder(int32_t aAccountId, TvrxHTTPThreeCommasOrderSide aOrderSide, const std::string& aPair,
                               double aQuantity);
  // A price of 0 (or below) writes no price.
  std::string PlaceLimitOrder(int32_t aAccountId, TvrxHTTPThreeCommasOrderSide aOrderSide, const std::string& aPair,
                              double aQuantity, double aPrice);
  std::string GetSmartTrade(int32_t aId);
  std::string CancelSmartTrade(int32_t aId);
  std::string CloseByMarketSmartTrade(int32_t aId);
};

}  // namespace vrx
