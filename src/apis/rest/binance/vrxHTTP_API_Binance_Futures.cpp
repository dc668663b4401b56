// The futures client: USD-M or COIN-M endpoint by FuturesContracts at the time of each
// call, market statistics, position mode, orders, positions and account.
#include "apis/rest/binance/vrxHTTP_API_Binance.h"

namespace vrx {

namespace {

// Adds the member only when aCondition holds. The value text is built by the caller before the
// test, so a skipped member still has its string made. GetPositionMarginChangeHistory uses this to
// leave out zero filters.
void AddIf(TvrxRESTQuery& aQuery, bool aCondition, std::string_view aName, const std::string& aValue) {
  if (aCondition) aQuery.Add(aName, aValue);
}

}  // namespace

// Reads the options again on each call, so a change to TestNet or FuturesContracts takes effect on
// the next request. Binance US has no futures service here, so it throws before any endpoint is
// chosen. With TestNet set, both contract kinds share the single FuturesTestNet host.
std::string TvrxHTTP_API_Binance_Futures_Rest::GetRootURL() {
  const TvrxHTTPBinance_Options& o = BinanceOptions();
  if (o.BinanceUS) throw Exception(S_BINANCE_ERROR_NOT_SUPPORTED_BINANCE_US);
  switch (FuturesContracts) {
    case bfchUSDT: return o.TestNet ? o.Endpoints.FuturesTestNet : o.Endpoints.FuturesUSDT;
    case bfchCOIN: return o.TestNet ? o.Endpoints.FuturesTestNet : o.Endpoints.FuturesCOIN;
  }
  // Reached only if FuturesContracts holds neither enum value; callers then get an empty root.
  return {};
}

// Calls GetRootURL first, so the Binance US exception comes before any suffix is added. For
// example, with USD-M and a root of R the result is R + "/fapi", and with COIN-M it is R +
// "/dapi". The statistics calls skip this and use GetRootURL directly.
std::string TvrxHTTP_API_Binance_Futures_Rest::GetBaseURL() {
  std::string root = GetRootURL();
  switch (FuturesContracts) {
    case bfchUSDT: return root + "/fapi";
    case bfchCOIN: return root + "/dapi";
  }
  return {};
}

// Picks the first argument for USD-M and the second for COIN-M. Callers pass their "/v2" path
// first and their "/v1" path second. An empty result, for any other FuturesContracts value, makes
// the account calls return an empty string without sending a request.
std::string TvrxHTTP_API_Binance_Futures_Rest::AccountPath(const char* aVersion2, const char* aVersion1) const {
  switch (FuturesContracts) {
    case bfchUSDT: return aVersion2;
    case bfchCOIN: return aVersion1;
  }
  return {};
}

// ---- Market statistics and position mode ----

std::string TvrxHTTP_API_Binance_Futures_Rest::GetMarkPrice(const std::string& aSymbol) {
  // Unsigned GET with no timestamp. The symbol goes through AddText, so a call without a symbol
  // asks for every symbol's mark price.
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoCall(bcGet, "/v1/premiumIndex", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetFundingRateHistory(const std::string& aSymbol, int64_t aStartTime,
                                                                     int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  // Symbol and limit are always sent, and a limit of 0 goes out as "0". The time bounds go through
  // AddInt, the call this file uses for numbers that may be left unset (0).
  q.Add("symbol", aSymbol).Add("limit", std::to_string(aLimit));
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcGet, "/v1/fundingRate", q);
}

// Unsigned GET; the symbol is sent through AddText, like GetMarkPrice.
std::string TvrxHTTP_API_Binance_Futures_Rest::GetOpenInterest(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoCall(bcGet, "/v1/openInterest", q);
}

// The service keeps these at "/futures/data/" on the endpoint's host, beside (not
// under) the "/fapi" and "/dapi" paths. COIN-M counts them per pair ("BTCUSD", all
// its contracts together or one contract type), USD-M per symbol.
std::string TvrxHTTP_API_Binance_Futures_Rest::Statistics(const char* aName, const std::string& aSymbol,
                                                          TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                                          int32_t aLimit, int64_t aStartTime, int64_t aEndTime,
                                                          const std::string* aContractType) {
  // Shared by the five statistics calls, which differ only in the data name and in whether they
  // pass a contract type.
  TvrxRESTQuery q;
  if (FuturesContracts == bfchCOIN) {
    q.Add("pair", aSymbol);
    // The contract type is added whenever a pointer is given. Only GetOpenInterestStatistics and
    // GetTakerVolume pass one; the ratio calls pass none.
    if (aContractType) q.Add("contractType", *aContractType);
  } else {
    q.Add("symbol", aSymbol);
  }
  // The period enum is turned into its wire text by GetPeriodText. The limit is always sent.
  q.Add("period", GetPeriodText(aPeriod)).Add("limit", std::to_string(aLimit));
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  // This is the only request in the file that skips DoCall and goes straight to DoGetRequestAt, so
  // it runs DoSyncLogOptions itself first.
  DoSyncLogOptions();
  // Built from the root, not the base URL. With "openInterestHist" the request goes to root +
  // "/futures/data/openInterestHist", not under "/fapi" or "/dapi". It is an unsigned GET with the
  // query text and an empty final argument.
  return DoGetRequestAt(GetRootURL(), std::string("/futures/data/") + aName, q.Text(), "");
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetOpenInterestStatistics(const std::string& aSymbol,
                                                                         TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                                                         int32_t aLimit, int64_t aStartTime,
                                                                         int64_t aEndTime,
                                                                         const std::string& aContractType) {
  // aContractType is a reference, so the pointer passed is never null and Statistics always
  // considers it. It is sent only on COIN-M.
  return Statistics("openInterestHist", aSymbol, aPeriod, aLimit, aStartTime, aEndTime, &aContractType);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetTopTraderAccountRatio(const std::string& aSymbol,
                                                                        TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                                                        int32_t aLimit, int64_t aStartTime,
                                                                        int64_t aEndTime) {
  // Passes no contract type, so COIN-M sends only the pair.
  return Statistics("topLongShortAccountRatio", aSymbol, aPeriod, aLimit, aStartTime, aEndTime);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetTopTraderPositionRatio(const std::string& aSymbol,
                                                                         TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                                                         int32_t aLimit, int64_t aStartTime,
                                                                         int64_t aEndTime) {
  return Statistics("topLongShortPositionRatio", aSymbol, aPeriod, aLimit, aStartTime, aEndTime);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetGlobalAccountRatio(const std::string& aSymbol,
                                                                     TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                                                     int32_t aLimit, int64_t aStartTime,
                                                                     int64_t aEndTime) {
  return Statistics("globalLongShortAccountRatio", aSymbol, aPeriod, aLimit, aStartTime, aEndTime);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetTakerVolume(const std::string& aSymbol,
                                                              TvrxHTTPBinanceFutOpenInterestPeriods aPeriod,
                                                              int32_t aLimit, int64_t aStartTime, int64_t aEndTime,
                                                              const std::string& aContractType) {
  // The two services name this data differently: COIN-M uses "takerBuySellVol" and USD-M uses
  // "takerlongshortRatio". The contract type is passed in both cases, but Statistics sends it only
  // on COIN-M.
  const char* name = FuturesContracts == bfchCOIN ? "takerBuySellVol" : "takerlongshortRatio";
  return Statistics(name, aSymbol, aPeriod, aLimit, aStartTime, aEndTime, &aContractType);
}

// A change of the account's position mode; the service reads the mode with GET and
// changes it only with POST.
std::string TvrxHTTP_API_Binance_Futures_Rest::ChangePositionMode(bool aDualPosition) {
  // The flag goes out as the literal text "true" or "false". The timestamp makes this a signed
  // call.
  TvrxRESTQuery q;
  q.Add("dualSidePosition", aDualPosition ? "true" : "false").Add("timestamp", GetTimestamp());
  return DoCall(bcSignedPostURL, "/v1/positionSide/dual", q);
}

// Same path as ChangePositionMode, but a signed GET, which reads the mode without changing it.
std::string TvrxHTTP_API_Binance_Futures_Rest::GetCurrentPositionMode() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, "/v1/positionSide/dual", q);
}

// ---- Orders, positions, account ----

namespace {

// The order types the USD-M service keeps in its algo order service, not the
// matching engine: its order endpoint refuses them (-4120).
bool IsConditionalOrderType(const std::string& aType) {
  // An exact, case-sensitive match. MARKET, LIMIT and any other type string fall outside the list
  // and stay plain orders.
  return aType == "STOP" || aType == "STOP_MARKET" || aType == "TAKE_PROFIT" || aType == "TAKE_PROFIT_MARKET" ||
         aType == "TRAILING_STOP_MARKET";
}

}  // namespace

bool TvrxHTTP_API_Binance_Futures_Rest::IsAlgoOrder(const std::string& aType) const {
  // Always false on COIN-M, so there every conditional type goes to "/v1/order".
  return FuturesContracts == bfchUSDT && IsConditionalOrderType(aType);
}

// USD-M conditional orders go to the algo order endpoint, which names the trigger
// "triggerPrice" and the caller's id "clientAlgoId" and wants the algo kind; every
// other member keeps its name. COIN-M takes them as plain orders with "stopPrice".
std::string TvrxHTTP_API_Binance_Futures_Rest::NewOrder(
    const std::string& aSymbol, const std::string& aSide, const std::string& aPositionSide, const std::string& aType,
    const std::string& aTimeInForce, const TvrxHTTPBinanceDecimal& aQuantity, const std::string& aReduceOnly,
    const TvrxHTTPBinanceDecimal& aPrice, const std::string& aNewClientOrderId,
    const TvrxHTTPBinanceDecimal& aStopPrice, const std::string& aClosePosition,
    const TvrxHTTPBinanceDecimal& aActivationPrice, const TvrxHTTPBinanceDecimal& aCallbackRate,
    const std::string& aWorkingType, const std::string& aNewOrderRespType) {
  // Computed once. It decides four things below: the algoType member, the client id name, the
  // trigger name and the endpoint.
  const bool algo = IsAlgoOrder(aType);
  TvrxRESTQuery q;
  // Symbol, side and type are always sent. The optional members are added through AddText and
  // AddDecimal.
  q.Add("symbol", aSymbol).Add("side", aSide).Add("type", aType);
  if (algo) q.Add("algoType", "CONDITIONAL");
  q.Add("timestamp", GetTimestamp());
  q.AddText("positionSide", aPositionSide).AddText("timeInForce", aTimeInForce);
  AddDecimal(q, "quantity", aQuantity);
  q.AddText("reduceOnly", aReduceOnly);
  AddDecimal(q, "price", aPrice);
  // The same caller value is sent under a different name depending on the endpoint.
  q.AddText(algo ? "clientAlgoId" : "newClientOrderId", aNewClientOrderId);
  // For example, a USD-M "STOP_MARKET" with stop price 100 sends triggerPrice=100 to
  // "/v1/algoOrder". The same order on COIN-M sends stopPrice=100 to "/v1/order".
  AddDecimal(q, algo ? "triggerPrice" : "stopPrice", aStopPrice);
  q.AddText("closePosition", aClosePosition);
  AddDecimal(q, "activationPrice", aActivationPrice);
  AddDecimal(q, "callbackRate", aCallbackRate);
  q.AddText("workingType", aWorkingType).AddText("newOrderRespType", aNewOrderRespType);
  return DoCall(bcSignedPostURL, algo ? "/v1/algoOrder" : "/v1/order", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::PlaceMarketOrder(TvrxHTTPBinanceOrderSide aSide,
                                                                const std::string& aSymbol,
                                                                const TvrxHTTPBinanceDecimal& aQuantity) {
  // Uses positionSide "BOTH" and no time in force. The quantity is passed through Positive under
  // the label "Quantity", and every other optional member is left empty or default.
  return NewOrder(aSymbol, GetSideText(aSide), "BOTH", "MARKET", "", Positive(aQuantity, "Quantity"), "", {}, "", {},
                  "", {}, {}, "", "");
}

std::string TvrxHTTP_API_Binance_Futures_Rest::PlaceLimitOrder(TvrxHTTPBinanceOrderSide aSide,
                                                               const std::string& aSymbol,
                                                               const TvrxHTTPBinanceDecimal& aQuantity,
                                                               const TvrxHTTPBinanceDecimal& aLimitPrice) {
  // A good-till-cancel limit order with reduceOnly "false". Only the quantity goes through
  // Positive; the limit price is passed as given.
  return NewOrder(aSymbol, GetSideText(aSide), "BOTH", "LIMIT", "GTC", Positive(aQuantity, "Quantity"), "false",
                  aLimitPrice, "", {}, "",
                  {}, {}, "", "");
}

std::string TvrxHTTP_API_Binance_Futures_Rest::PlaceStopOrder(TvrxHTTPBinanceOrderSide aSide,
                                                              const std::string& aSymbol,
                                                              const TvrxHTTPBinanceDecimal& aQuantity,
                                                              const TvrxHTTPBinanceDecimal& aStopPrice,
                                                              const TvrxHTTPBinanceDecimal& aLimitPrice) {
  // A limit price above zero makes this a "STOP" order (stop-limit, GTC, with that price).
  // Otherwise, for example a limit price of 0, it becomes "STOP_MARKET" with no price and no time
  // in force. Both check the stop price with Positive, and on USD-M both go to the algo endpoint.
  if (aLimitPrice.IsAboveZero())
    return NewOrder(aSymbol, GetSideText(aSide), "BOTH", "STOP", "GTC", Positive(aQuantity, "Quantity"), "false",
                    aLimitPrice, "", Positive(aStopPrice, "Stop price"), "", {}, {}, "", "");
  return NewOrder(aSymbol, GetSideText(aSide), "BOTH", "STOP_MARKET", "", Positive(aQuantity, "Quantity"), "false", {},
                  "", Positive(aStopPrice, "Stop price"), "",
                  {}, {}, "", "");
}

std::string TvrxHTTP_API_Binance_Futures_Rest::PlaceTrailingStopOrder(TvrxHTTPBinanceOrderSide aSide,
                                                                      const std::string& aSymbol,
                                                                      const TvrxHTTPBinanceDecimal& aQuantity,
                                                                      const TvrxHTTPBinanceDecimal& aActivationPrice,
                                                                      const TvrxHTTPBinanceDecimal& aCallbackRate) {
  // The activation price and callback rate are passed as given, without Positive. On USD-M,
  // IsAlgoOrder routes this type to "/v1/algoOrder".
  return NewOrder(aSymbol, GetSideText(aSide), "BOTH", "TRAILING_STOP_MARKET", "", Positive(aQuantity, "Quantity"),
                  "false", {}, "", {}, "",
                  aActivationPrice, aCallbackRate, "", "");
}

// Shared by the three calls that name one regular order. The symbol is always sent, while the
// order id and the client id are each added only when given. Algo orders use AlgoOrderCall
// instead.
std::string TvrxHTTP_API_Binance_Futures_Rest::OrderQuery(const std::string& aPath, TvrxHTTPBinanceCall aCall,
                                                          const std::string& aSymbol, int64_t aOrderId,
                                                          const std::string& aOrigClientOrderId) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp());
  q.AddInt("orderId", aOrderId).AddText("origClientOrderId", aOrigClientOrderId);
  return DoCall(aCall, aPath, q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::QueryOrder(const std::string& aSymbol, int64_t aOrderId,
                                                          const std::string& aOrigClientOrderId) {
  return OrderQuery("/v1/order", bcSignedGet, aSymbol, aOrderId, aOrigClientOrderId);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::CancelOrder(const std::string& aSymbol, int64_t aOrderId,
                                                           const std::string& aOrigClientOrderId) {
  return OrderQuery("/v1/order", bcSignedDelete, aSymbol, aOrderId, aOrigClientOrderId);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::QueryCurrentOpenOrder(const std::string& aSymbol, int64_t aOrderId,
                                                                     const std::string& aOrigClientOrderId) {
  return OrderQuery("/v1/openOrder", bcSignedGet, aSymbol, aOrderId, aOrigClientOrderId);
}

// Covers regular orders only; CancelAllOpenAlgoOrders is the separate call for USD-M algo orders.
std::string TvrxHTTP_API_Binance_Futures_Rest::CancelAllOpenOrders(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp());
  return DoCall(bcSignedDelete, "/v1/allOpenOrders", q);
}

// A USD-M conditional order by the service's algo id or the caller's clientAlgoId
// (either one; 0 and empty mean "not given").
std::string TvrxHTTP_API_Binance_Futures_Rest::AlgoOrderCall(TvrxHTTPBinanceCall aCall, int64_t aAlgoId,
                                                             const std::string& aClientAlgoId) {
  // The check runs before any query is built. A zero or negative algo id counts as not given, so
  // (0, "") throws and no request is sent. Algo calls carry no symbol.
  if (aAlgoId <= 0 && aClientAlgoId.empty())
    throw EvrxRESTValue("An algo order is named by its algo id or its client algo id");
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  q.AddInt("algoId", aAlgoId).AddText("clientAlgoId", aClientAlgoId);
  return DoCall(aCall, "/v1/algoOrder", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::QueryAlgoOrder(int64_t aAlgoId, const std::string& aClientAlgoId) {
  return AlgoOrderCall(bcSignedGet, aAlgoId, aClientAlgoId);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::CancelAlgoOrder(int64_t aAlgoId, const std::string& aClientAlgoId) {
  return AlgoOrderCall(bcSignedDelete, aAlgoId, aClientAlgoId);
}

// The symbol is optional here, unlike in CancelAllOpenAlgoOrders, where it is always sent.
std::string TvrxHTTP_API_Binance_Futures_Rest::GetOpenAlgoOrders(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("symbol", aSymbol);
  return DoCall(bcSignedGet, "/v1/openAlgoOrders", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::CancelAllOpenAlgoOrders(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp());
  return DoCall(bcSignedDelete, "/v1/algoOpenOrders", q);
}

// The countdown time is sent as decimal text as given. This call uses bcSignedPostBody, unlike the
// bcSignedPostURL posts elsewhere in the file.
std::string TvrxHTTP_API_Binance_Futures_Rest::AutoCancelAllOpenOrders(const std::string& aSymbol,
                                                                       int32_t aCountdownTime) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("countdownTime", std::to_string(aCountdownTime)).Add("timestamp", GetTimestamp());
  return DoCall(bcSignedPostBody, "/v1/countdownCancelAll", q);
}

// The symbol goes through AddText, so leaving it empty asks for open orders on all symbols.
std::string TvrxHTTP_API_Binance_Futures_Rest::GetOpenOrders(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("symbol", aSymbol);
  return DoCall(bcSignedGet, "/v1/openOrders", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetAllOrders(const std::string& aSymbol, int64_t aOrderId,
                                                            int64_t aStartTime, int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  // Symbol and limit are always sent. The order id and the time bounds are added only when
  // non-zero.
  q.Add("symbol", aSymbol).Add("limit", std::to_string(aLimit)).Add("timestamp", GetTimestamp());
  q.AddInt("orderId", aOrderId).AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcSignedGet, "/v1/allOrders", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetAccountBalance() {
  // USD-M reads "/v2/balance" and COIN-M reads "/v1/balance". An empty path returns an empty
  // string without a request.
  const std::string path = AccountPath("/v2/balance", "/v1/balance");
  if (path.empty()) return {};
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, path, q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetAccountInformation() {
  // Same version choice as GetAccountBalance: "/v2" on USD-M, "/v1" on COIN-M.
  const std::string path = AccountPath("/v2/account", "/v1/account");
  if (path.empty()) return {};
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, path, q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::ChangeInitialLeverage(const std::string& aSymbol, int32_t aLeverage) {
  TvrxRESTQuery q;
  // The leverage is checked by vrxRESTPositiveInt under the label "Leverage", and its returned
  // value is what gets sent.
  q.Add("symbol", aSymbol).Add("leverage", std::to_string(vrxRESTPositiveInt(aLeverage, "Leverage")));
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedPostURL, "/v1/leverage", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::ChangeMarginType(const std::string& aSymbol,
                                                                const std::string& aMarginType) {
  TvrxRESTQuery q;
  // The margin type string is sent as given, with no check in this method.
  q.Add("symbol", aSymbol).Add("marginType", aMarginType).Add("timestamp", GetTimestamp());
  return DoCall(bcSignedPostURL, "/v1/marginType", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::ModifyIsolatedPositionMargin(const std::string& aSymbol,
                                                                            const TvrxHTTPBinanceDecimal& aAmount,
                                                                            int32_t aType,
                                                                            const std::string& aPositionSide) {
  TvrxRESTQuery q;
  // The amount goes out as the text from PositiveText; aType is sent as its decimal number. The
  // position side is optional.
  q.Add("symbol", aSymbol).Add("amount", PositiveText(aAmount, "Amount")).Add("type", std::to_string(aType));
  q.Add("timestamp", GetTimestamp()).AddText("positionSide", aPositionSide);
  return DoCall(bcSignedPostBody, "/v1/positionMargin", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetPositionMarginChangeHistory(const std::string& aSymbol,
                                                                              int32_t aType, int64_t aStartTime,
                                                                              int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("limit", std::to_string(aLimit)).Add("timestamp", GetTimestamp());
  // Each filter is sent only when non-zero, through AddIf. The limit is always sent, even when it
  // is 0.
  AddIf(q, aType != 0, "type", std::to_string(aType));
  AddIf(q, aStartTime != 0, "startTime", std::to_string(aStartTime));
  AddIf(q, aEndTime != 0, "endTime", std::to_string(aEndTime));
  return DoCall(bcSignedGet, "/v1/positionMargin/history", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetPositionInformation(const std::string& aSymbol) {
  // Uses AccountPath like the balance and account calls. The symbol is optional, so leaving it
  // empty asks for all positions.
  const std::string path = AccountPath("/v2/positionRisk", "/v1/positionRisk");
  if (path.empty()) return {};
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("symbol", aSymbol);
  return DoCall(bcSignedGet, path, q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetAccountTradeList(const std::string& aSymbol, int64_t aStartTime,
                                                                   int64_t aEndTime, int32_t aFromId,
                                                                   int32_t aLimit) {
  TvrxRESTQuery q;
  // The limit is always sent. fromId is an int32_t here and, like the time bounds, goes through
  // AddInt.
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp()).Add("limit", std::to_string(aLimit));
  q.AddInt("fromId", aFromId).AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcSignedGet, "/v1/userTrades", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetIncomeHistory(const std::string& aSymbol,
                                                                const std::string& aIncomeType, int64_t aStartTime,
                                                                int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  // Only the timestamp and limit are always sent. Symbol, income type and the time bounds are all
  // optional filters.
  q.Add("timestamp", GetTimestamp()).Add("limit", std::to_string(aLimit));
  q.AddText("symbol", aSymbol).AddText("incomeType", aIncomeType);
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcSignedGet, "/v1/income", q);
}

std::string TvrxHTTP_API_Binance_Futures_Rest::GetNotionalLeverageBracket(const std::string& aSymbol) {
  TvrxRESTQuery q;
  // A signed GET whose symbol is optional, so leaving it empty asks for the brackets of every
  // symbol.
  q.Add("timestamp", GetTimestamp()).AddText("symbol", aSymbol);
  return DoCall(bcSignedGet, "/v1/leverageBracket", q);
}

}  // namespace vrx
