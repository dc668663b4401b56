// The REST client of the BitMEX exchange: the service base TvrxHTTP_API_Bitmex
// (options, endpoint, request builders, the api-expires/api-key/api-signature
// signature) and TvrxHTTP_API_Bitmex_Rest with the execution, instrument, order,
// order-book, position, quote and trade operations, with the two order records that
// travel as JSON.
//
// Every operation is one synchronous request in the caller's thread and returns the
// answer body unparsed. Failures follow the REST base: OnHTTPAPIException and an
// empty result when assigned, the exception otherwise; the service's own error
// ({"error": {"message": ..., "name": ...}}) stays readable through LastError().Body.
//
// Signature (vrxBitmexSignature): lower-case hex HMAC-SHA256 under the secret of
// verb + path with its query + api-expires + body, exactly the bytes sent.
// api-expires is a Unix time in seconds, Expires seconds after the UTC clock (the
// service refuses a request once it has passed). Every private call is signed,
// the amend (PUT) included.
//
// Parameters go percent-encoded (TvrxRESTQuery) in the order the operation adds
// them, so a "filter" JSON or a text holding "&" or "#" arrives as the caller's.
// In a JSON body prices, quantities and offsets are JSON numbers (the service types
// them as numbers), the shortest text of at most six decimals; in a query prices
// have six decimals and leverage two; risk limits and margin transfers are whole
// satoshis. A value those forms would change is refused with EvrxRESTValue before
// anything is sent.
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

namespace vrx {

inline constexpr const char* kvrxBitmexEndpoint = "https://www.bitmex.com";
inline constexpr const char* kvrxBitmexTestNetEndpoint = "https://testnet.bitmex.com";
inline constexpr const char* kvrxBitmexJSONContentType = "content-type: application/json";

enum TvrxHTTPBitmexOrderSide : uint8_t { bmosNone, bmosBuy, bmosSell };
enum TvrxHTTPBitmexOrderType : uint8_t {
  bmotNone,
  bmotMarket,
  bmotLimit,
  bmotStop,
  bmotStopLimit,
  bmotMarketIfTouched,
  bmotLimitIfTouched,
  bmotPegged
};
enum TvrxHTTPBitmexPegPriceType : uint8_t { bmpptNone, bmpptMarketPeg, bmpptPrimaryPeg, bmpptTrailingStopPeg };
enum TvrxHTTPBitmexTimeInForce : uint8_t {
  bmtifNone,
  bmtifDay,
  bmtifGoodTillCancel,
  bmtifImmediateOrCancel,
  bmtifFillOrKill
};
enum TvrxHTTPBitmexExecInst : uint8_t {
  bmeiNone,
  bmeiParticipateDoNotInitiate,
  bmeiAllOrNone,
  bmeiMarkPrice,
  bmeiIndexPrice,
  bmeiLastPrice,
  bmeiClose,
  bmeiReduceOnly,
  bmeiFixed,
  bmeiLastWithinMark
};

// The wire texts; the first value of each and a value outside the enumeration give "".
std::string vrxBitmexOrderSideToString(TvrxHTTPBitmexOrderSide aValue);
std::string vrxBitmexOrderTypeToString(TvrxHTTPBitmexOrderType aValue);
std::string vrxBitmexPegPriceTypeToString(TvrxHTTPBitmexPegPriceType aValue);
std::string vrxBitmexTimeInForceToString(TvrxHTTPBitmexTimeInForce aValue);
std::string vrxBitmexExecInstToString(TvrxHTTPBitmexExecInst aValue);

// Hex HMAC-SHA256 under aSecret of aVerb + aPath (with its query) + aExpires + aBody.
std::string vrxBitmexSignature(std::string_view aVerb, std::string_view aPath, std::string_view aExpires,
                               std::string_view aBody, std::string_view aSecret);

class TvrxHTTPBitmexLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPBitmexLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

class TvrxHTTPBitmex_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPBitmex_Options)
  void Assign(const TPersistent& aSource) override;
  void SetLogOptions(const TvrxHTTPBitmexLog_Options& aValue) { LogOptions.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  // Seconds a signed request stays valid after it was signed.
  int32_t Expires = 30;
  TvrxHTTPBitmexLog_Options LogOptions;
  bool TestNet = false;
  // The service's origins ("https://" and host, no path): production defaults; a
  // deployment behind a gateway, or a test, points them elsewhere.
  std::string Endpoint = kvrxBitmexEndpoint;
  std::string TestNetEndpoint = kvrxBitmexTestNetEndpoint;
};

// The body of a new order. GetJSON writes the members the order type uses.
class TvrxHTTPBitmexOrder {
public:
  virtual ~TvrxHTTPBitmexOrder() = default;
  // Raises EvrxRESTValue for a value six decimals would change.
  virtual std::string GetJSON();

  std::string Symbol;
  TvrxHTTPBitmexOrderSide Side = bmosNone;
  double OrderQty = 0;
  double Price = 0;
  // "displayQty" when not 0; a hidden order (Hidden, or all-or-none) sends 0.
  double DisplayQty = 0;
  bool Hidden = false;
  double StopPx = 0;
  std::string ClOrdId;
  // "pegOffsetValue" when not 0, for pegged and conditional orders. A conditional
  // order pegged with TrailingStopPeg is a trailing stop: its "pegPriceType" goes, and
  // "stopPx" only when StopPx is not 0.
  double PegOffsetValue = 0;
  TvrxHTTPBitmexPegPriceType PegPriceType = bmpptNone;
  TvrxHTTPBitmexOrderType OrdType = bmotNone;
  TvrxHTTPBitmexTimeInForce TimeInForce = bmtifNone;
  TvrxHTTPBitmexExecInst ExecInst = bmeiNone;
  std::string Text;
};

// The body of an order amendment: which order ("orderID" or "origClOrdID") and the
// values that change (zero and empty leave a value as it is).
class TvrxHTTPBitmexAmendOrder {
public:
  virtual ~TvrxHTTPBitmexAmendOrder() = default;
  virtual std::string GetJSON();

  std::string OrderId;
  std::string OrigClOrdID;
  std::string ClOrdId;
  double OrderQty = 0;
  double LeavesQty = 0;
  double Price = 0;
  double StopPx = 0;
  double PegOffsetValue = 0;
  std::string Text;
};

class TvrxHTTP_API_Bitmex : public TvrxHTTPAPI_client {
public:
  explicit TvrxHTTP_API_Bitmex(TComponent* aOwner);

  TvrxHTTPBitmex_Options& BitmexOptions() { return FBitmexOptions; }
  void SetBitmexOptions(const TvrxHTTPBitmex_Options& aValue) { FBitmexOptions.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC; api-expires is counted from it.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  // The test network's origin when BitmexOptions.TestNet is set, else production.
  std::string GetBaseURL() const;
  // GetBaseURL + aPath (+ "?" + aQuery); aHeaders may be none.
  virtual std::string DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                   const TvrxStringList* aHeaders);
  virtual std::string DoPostRequest(const std::string& aPath, const std::string& aBody,
                                    const TvrxStringList* aHeaders);
  virtual std::string DoPutRequest(const std::string& aPath, const std::string& aBody,
                                   const TvrxStringList* aHeaders);
  // A DELETE carries its parameters in the query; aBody is handed on as it is.
  virtual std::string DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                      const TvrxStringList* aHeaders, const std::string& aBody);
  // Appends api-expires, api-key and api-signature to aHeaders.
  virtual void DoSignRequest(const std::string& aVerb, const std::string& aPath, const std::string& aBody,
                             TvrxStringList& aHeaders);
  // aPath carries the (encoded) query after "?", exactly as it is sent and signed.
  virtual std::string DoSignedGetRequest(const std::string& aPath);
  virtual std::string DoSignedPostRequest(const std::string& aPath, const std::string& aBody);
  virtual std::string DoSignedPutRequest(const std::string& aPath, const std::string& aBody);
  virtual std::string DoSignedDeleteRequest(const std::string& aPath, const std::string& aBody);

  // Copies the log options into the REST base when its log switch differs from
  // LogOptions.Enabled (a new file name alone waits for the next switch).
  void DoSyncLogOptions();
  // The api-expires value of a request signed now.
  std::string GetExpires() const;

private:
  TvrxStringList SignedHeaders(const std::string& aVerb, const std::string& aPath, const std::string& aBody);

  TvrxHTTPBitmex_Options FBitmexOptions;
};

class TvrxHTTP_API_Bitmex_Rest : public TvrxHTTP_API_Bitmex {
public:
  using TvrxHTTP_API_Bitmex::TvrxHTTP_API_Bitmex;

  // ---- Reads (signed GET) ----
  // The common read parameters: "symbol", "filter" (a JSON object text), "columns"
  // when set; "count" unless it is 100 (the service's default); "start" when above
  // 0; "reverse=true" when aReverse; "startTime", "endTime" when above 0: Unix
  // milliseconds, sent as the ISO 8601 date-times the service reads.
  std::string GetExecutions(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns,
                            int32_t aCount, int32_t aStart, bool aReverse, int64_t aStartTime, int64_t aEndTime);
  std::string GetExecutionsTradeHistory(const std::string& aSymbol, const std::string& aFilter,
                                        const std::string& aColumns, int32_t aCount, int32_t aStart, bool aReverse,
                                        int64_t aStartTime, int64_t aEndTime);
  std::string GetInstruments(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns,
                             int32_t aCount, int32_t aStart, bool aReverse, int64_t aStartTime, int64_t aEndTime);
  std::string GetOrders(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns,
                        int32_t aCount, int32_t aStart, bool aReverse, int64_t aStartTime, int64_t aEndTime);
  std::string GetQuotes(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns,
                        int32_t aCount, int32_t aStart, bool aReverse, int64_t aStartTime, int64_t aEndTime);
  std::string GetTrades(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns,
                        int32_t aCount, int32_t aStart, bool aReverse, int64_t aStartTime, int64_t aEndTime);
  // "depth" when it is not 25.
  std::string GetOrderBook(const std::string& aSymbol, int32_t aDepth);
  std::string GetPosition(const std::string& aColumns, int32_t aCount);

  // ---- Orders and positions ----
  std::string PlaceOrder(TvrxHTTPBitmexOrder& aOrder);
  std::string PlaceMarketOrder(TvrxHTTPBitmexOrderSide aSide, const std::string& aSymbol, double aQuantity);
  // A hidden order shows no part of its quantity (displayQty 0).
  std::string PlaceLimitOrder(TvrxHTTPBitmexOrderSide aSide, const std::string& aSymbol, double aQuantity,
                              double aPrice, bool aHidden);
  std::string PlaceStopOrder(TvrxHTTPBitmexOrderSide aSide, const std::string& aSymbol, double aQuantity,
                             double aStopPrice);
  std::string PlaceStopLimitOrder(TvrxHTTPBitmexOrderSide aSide, const std::string& aSymbol, double aQuantity,
                                  double aStopPrice, double aLimitPrice);
  std::string AmendOrder(TvrxHTTPBitmexAmendOrder& aOrder);
  // "orderID" and "clOrdID" always (one of them may be empty), "text" when set.
  std::string CancelOrder(const std::string& aOrderId, const std::string& aClOrderId, const std::string& aText);
  std::string CancelAllOrders(const std::string& aSymbol, const std::string& aFilter, const std::string& aText);
  std::string CancelAllOrdersAfter(int32_t aTimeout);
  // "price" when aPrice is not 0.
  std::string ClosePosition(const std::string& aSymbol, double aPrice);
  std::string SetPositionIsolate(const std::string& aSymbol, bool aEnabled);
  std::string SetPositionLeverage(const std::string& aSymbol, double aLeverage);
  // aRiskLimit and aAmount are whole satoshis (aAmount below 0 moves margin out of
  // the position); a fraction raises EvrxRESTValue.
  std::string SetPositionRiskLimit(const std::string& aSymbol, double aRiskLimit);
  std::string SetPositionTransferMargin(const std::string& aSymbol, double aAmount);

private:
  std::string Read(const char* aPath, const std::string& aSymbol, const std::string& aFilter,
                   const std::string& aColumns, int32_t aCount, int32_t aStart, bool aReverse, int64_t aStartTime,
                   int64_t aEndTime);
};

}  // namespace vrx
