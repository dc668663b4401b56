// The KuCoin futures operations: each builds its path, query or body and calls one
// request routine of the base.
#include "apis/rest/kucoin/vrxHTTP_API_Kucoin.h"

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/base/vrxJSON.h"

namespace vrx {

namespace {

// Builds a path with exactly one query pair: a fresh query gets the single name and value through
// Add, and the result is the path, a "?" and that query's text, so WithItem("/api/v1/position",
// "symbol", s) gives "/api/v1/position?" followed by the one pair. The "?" is always written, so
// the path given must carry no query of its own.
std::string WithItem(const char* aPath, const char* aName, const std::string& aValue) {
  TvrxRESTQuery q;
  q.Add(aName, aValue);
  return std::string(aPath) + "?" + q.Text();
}

// The futures lists count "maxCount" from the service's default of 50 and read
// "forward" and "reverse" as true unless told otherwise.
TvrxRESTQuery& AddMaxCount(TvrxRESTQuery& aQuery, int32_t aMaxCount) {
  // Returns the same query either way, so callers can keep chaining. For example, 50 leaves the
  // query untouched, while 20 appends "maxCount=20"; 0 and negative counts are not filtered and go
  // out as their decimal text.
  return aMaxCount != 50 ? aQuery.Add("maxCount", std::to_string(aMaxCount)) : aQuery;
}
TvrxRESTQuery& AddFalse(TvrxRESTQuery& aQuery, const char* aName, bool aValue) {
  // The reverse of AddMaxCount's test: true adds nothing and false appends the literal text
  // "false", so only a departure from the service's reading is ever sent.
  return aValue ? aQuery : aQuery.Add(aName, "false");
}

}  // namespace

// Reads the options on every call, so switching SandBox takes effect on the next request without
// rebuilding anything.
std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetBaseURL() {
  const TvrxHTTPKucoin_Endpoints& e = KucoinOptions().Endpoints;
  return KucoinOptions().SandBox ? e.FuturesSandBox : e.Futures;
}

// ---- Account ----

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetAccountOverview(const std::string& aCurrency) {
  TvrxRESTQuery q;
  q.AddText("currency", aCurrency);
  return DoSignedGetRequest(WithQuery("/api/v1/account-overview", q));
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetTransactionHistory(int64_t aStartAt, int64_t aEndAt,
                                                                    const std::string& aType, int64_t aOffset,
                                                                    int32_t aMaxCount, const std::string& aCurrency,
                                                                    bool aForward) {
  TvrxRESTQuery q;
  // The query keeps the order of these calls: startAt, endAt, type and offset, then maxCount (only
  // when not 50), currency, and forward (only when false).
  q.AddInt("startAt", aStartAt).AddInt("endAt", aEndAt).AddText("type", aType).AddInt("offset", aOffset);
  AddMaxCount(q, aMaxCount).AddText("currency", aCurrency);
  AddFalse(q, "forward", aForward);
  return DoSignedGetRequest(WithQuery("/api/v1/transaction-history", q));
}

// ---- Orders ----

std::string TvrxHTTP_API_Kucoin_Futures_Rest::PlaceOrder(TvrxHTTPKucoinFuturesOrder& aOrder) {
  // The order is taken by non-const reference because GetJSON writes a generated clientOid back
  // into it when it had none, so after the call aOrder.ClientOid holds the id that was sent.
  // GetJSON runs before the request routine is entered, so a value it refuses raises EvrxRESTValue
  // and nothing is posted.
  return DoSignedPostRequest("/api/v1/orders", aOrder.GetJSON());
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::PlaceMarketOrder(TvrxHTTPKucoinOrderSide aSide,
                                                               const std::string& aSymbol, int32_t aSize,
                                                               const std::string& aLeverage,
                                                               const std::string& aClientOid) {
  // A local record: when aClientOid is empty, the id GetJSON generates is stored only in this
  // record and is lost on return, so a caller who needs to look the order up later must pass its
  // own. Price stays 0, which the market branch of GetJSON never writes.
  TvrxHTTPKucoinFuturesOrder order;
  order.Side = aSide;
  order.OrderType = kotMarket;
  order.Symbol = aSymbol;
  order.Size = aSize;
  order.Leverage = aLeverage;
  order.ClientOid = aClientOid;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::PlaceLimitOrder(TvrxHTTPKucoinOrderSide aSide,
                                                              const std::string& aSymbol, int32_t aSize,
                                                              double aPrice, const std::string& aLeverage,
                                                              const std::string& aClientOid) {
  // Both Price and Size must be above 0 here, or GetJSON raises before any request. The time in
  // force, postOnly, hidden and iceberg members stay at their defaults, so none of them is sent.
  TvrxHTTPKucoinFuturesOrder order;
  order.Side = aSide;
  order.OrderType = kotLimit;
  order.Symbol = aSymbol;
  order.Size = aSize;
  order.Price = aPrice;
  order.Leverage = aLeverage;
  order.ClientOid = aClientOid;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::CancelOrder(const std::string& aOrderId) {
  // The id is passed through Segment before it is joined to the path. The DELETE carries an empty
  // body.
  return DoSignedDeleteRequest("/api/v1/orders/" + Segment(aOrderId), "");
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::LimitOrderMassCancellation(const std::string& aSymbol) {
  // The symbol goes in the query of a DELETE, not in a body. The stop-order variant below differs
  // only in its path.
  return DoSignedDeleteRequest(WithItem("/api/v1/orders", "symbol", aSymbol), "");
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::StopOrderMassCancellation(const std::string& aSymbol) {
  return DoSignedDeleteRequest(WithItem("/api/v1/stopOrders", "symbol", aSymbol), "");
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetOrderList() {
  // A fixed query: this call lists only the active orders.
  return DoSignedGetRequest("/api/v1/orders?status=active");
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetUntriggeredStopOrderList(const std::string& aSymbol) {
  return DoSignedGetRequest(WithItem("/api/v1/stopOrders", "symbol", aSymbol));
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetListOrdersCompleted24hr() {
  return DoSignedGetRequest("/api/v1/recentDoneOrders");
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetOrder(const std::string& aOrderId) {
  return DoSignedGetRequest("/api/v1/orders/" + Segment(aOrderId));
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetOrderByClientOid(const std::string& aClientOid) {
  return DoSignedGetRequest(WithItem("/api/v1/orders/byClientOid", "clientOid", aClientOid));
}

// ---- Fills ----

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetFills(const std::string& aOrderId, const std::string& aSymbol,
                                                       TvrxHTTPKucoinOrderSide aSide,
                                                       TvrxHTTPKucoinOrderType aOrderType, int64_t aStartAt,
                                                       int64_t aEndAt) {
  TvrxRESTQuery q;
  // Each None value of an enumeration converts to the empty text, because index 0 of every text
  // table is "".
  q.AddText("orderId", aOrderId).AddText("symbol", aSymbol).AddText("side", vrxKucoinText(aSide));
  q.AddText("type", vrxKucoinText(aOrderType)).AddInt("startAt", aStartAt).AddInt("endAt", aEndAt);
  return DoSignedGetRequest(WithQuery("/api/v1/fills", q));
}

// Takes no parameters, so the path is sent as it stands.
std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetRecentFills() { return DoSignedGetRequest("/api/v1/recentFills"); }

// ---- Positions, margin and risk limits ----

std::string TvrxHTTP_API_Kucoin_Futures_Rest::ActiveOrderValueCalculation(const std::string& aSymbol) {
  return DoSignedGetRequest(WithItem("/api/v1/openOrderStatistics", "symbol", aSymbol));
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetPositionDetails(const std::string& aSymbol) {
  return DoSignedGetRequest(WithItem("/api/v1/position", "symbol", aSymbol));
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetPositionList() { return DoSignedGetRequest("/api/v1/positions"); }

// The service reads the parameters of these changes from a JSON body, as it does
// for every POST; in the query they would be ignored.
std::string TvrxHTTP_API_Kucoin_Futures_Rest::AutoDepositMargin(const std::string& aSymbol, bool aEnabled) {
  // Builds a body with two members: "symbol" as an escaped JSON string and "status" as a JSON
  // boolean, not the text "true" or "false".
  TvrxJSON body;
  body.AddPair("symbol", vrxRESTJSONString(aSymbol));
  body.AddPair("status", aEnabled);
  return DoSignedPostRequest("/api/v1/position/margin/auto-deposit-status", body.Text());
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::AddMarginManually(const std::string& aSymbol, double aMargin,
                                                                const std::string& aBizNo) {
  // A JSON number, written from the checked text: a double written by the JSON writer
  // keeps 15 digits, and only the caller's amount may ever be sent.
  TvrxJSON body;
  // The symbol and bizNo are written as escaped JSON strings, and the margin as a bare number.
  body.AddPair("symbol", vrxRESTJSONString(aSymbol));
  body.AddNumber("margin", vrxRESTNumberText(aMargin, 8));
  body.AddPair("bizNo", vrxRESTJSONString(aBizNo));
  return DoSignedPostRequest("/api/v1/position/margin/deposit-margin", body.Text());
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::ObtainFuturesRiskLimitLevel(const std::string& aSymbol) {
  return DoSignedGetRequest("/api/v1/contracts/risk-limit/" + Segment(aSymbol));
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::AdjustRiskLimitLevel(const std::string& aSymbol, int32_t aLevel) {
  TvrxJSON body;
  body.AddPair("symbol", vrxRESTJSONString(aSymbol));
  // The level is added as a JSON integer, not as text.
  body.AddPair("level", aLevel);
  return DoSignedPostRequest("/api/v1/position/risk-limit-level/change", body.Text());
}

// ---- Funding ----

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetFundingHistory(const std::string& aSymbol) {
  return DoSignedGetRequest(WithItem("/api/v1/funding-history", "symbol", aSymbol));
}

// ---- Contracts and market data ----

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetOpenContractList() {
  // The contract and market-data calls from here on go through DoGetRequest, not the signed
  // routine used by the account, order and position calls above, with an empty second argument and
  // nullptr.
  return DoGetRequest("/api/v1/contracts/active", "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetOrderInfoContract(const std::string& aSymbol) {
  // The symbol is a path segment here, while the ticker and order-book calls send it in the query.
  return DoGetRequest("/api/v1/contracts/" + Segment(aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetTicker(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoGetRequest(WithQuery("/api/v1/ticker", q), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetPartOrderBook20(const std::string& aSymbol) {
  return DoGetRequest(WithItem("/api/v1/level2/depth20", "symbol", aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetPartOrderBook100(const std::string& aSymbol) {
  return DoGetRequest(WithItem("/api/v1/level2/depth100", "symbol", aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetFullOrderBook(const std::string& aSymbol) {
  return DoGetRequest(WithItem("/api/v1/level2/snapshot", "symbol", aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetLevel2PullingMessages(const std::string& aSymbol, int64_t aStartAt,
                                                                       int64_t aEndAt) {
  TvrxRESTQuery q;
  // Every value is written through std::to_string with plain Add, so start and end go out even
  // when 0 or negative. These names are "start" and "end", not the "startAt" and "endAt" the list
  // calls use.
  q.Add("symbol", aSymbol).Add("start", std::to_string(aStartAt)).Add("end", std::to_string(aEndAt));
  return DoGetRequest(WithQuery("/api/v1/level2/message/query", q), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetTradeHistory(const std::string& aSymbol) {
  return DoGetRequest(WithItem("/api/v1/trade/history", "symbol", aSymbol), "", nullptr);
}

// Shared by the interest, index and premium lists, which differ only in aPath.
std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetIndexedList(const char* aPath, const std::string& aSymbol,
                                                             int64_t aStartAt, int64_t aEndAt, bool aReverse,
                                                             int64_t aOffset, bool aForward, int32_t aMaxCount) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddInt("startAt", aStartAt).AddInt("endAt", aEndAt);
  // Parameters go out in this order: symbol, startAt, endAt, reverse (only when false), offset,
  // forward (only when false), maxCount (only when not 50). For example, aReverse true, aForward
  // false and aMaxCount 10 add "forward=false" and "maxCount=10" but no reverse pair.
  AddFalse(q, "reverse", aReverse).AddInt("offset", aOffset);
  AddFalse(q, "forward", aForward);
  AddMaxCount(q, aMaxCount);
  return DoGetRequest(WithQuery(aPath, q), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetInterestRateList(const std::string& aSymbol, int64_t aStartAt,
                                                                  int64_t aEndAt, bool aReverse, int64_t aOffset,
                                                                  bool aForward, int32_t aMaxCount) {
  // The interest list, with every argument passed through unchanged.
  return GetIndexedList("/api/v1/interest/query", aSymbol, aStartAt, aEndAt, aReverse, aOffset, aForward, aMaxCount);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetIndexList(const std::string& aSymbol, int64_t aStartAt,
                                                           int64_t aEndAt, bool aReverse, int64_t aOffset,
                                                           bool aForward, int32_t aMaxCount) {
  // The index list, with the same arguments and rules as the interest list.
  return GetIndexedList("/api/v1/index/query", aSymbol, aStartAt, aEndAt, aReverse, aOffset, aForward, aMaxCount);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetCurrentMarkPrice(const std::string& aSymbol) {
  // The symbol is set between two fixed parts of the path, giving "/api/v1/mark-price/", the
  // segment, then "/current".
  return DoGetRequest("/api/v1/mark-price/" + Segment(aSymbol) + "/current", "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetPremiumIndex(const std::string& aSymbol, int64_t aStartAt,
                                                              int64_t aEndAt, bool aReverse, int64_t aOffset,
                                                              bool aForward, int32_t aMaxCount) {
  // The premium index list, reached the same way as the two lists above.
  return GetIndexedList("/api/v1/premium/query", aSymbol, aStartAt, aEndAt, aReverse, aOffset, aForward, aMaxCount);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetCurrentFundingRate(const std::string& aSymbol) {
  // Built like the mark-price path, with "funding-rate" in place of "mark-price".
  return DoGetRequest("/api/v1/funding-rate/" + Segment(aSymbol) + "/current", "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Futures_Rest::GetKLine(const std::string& aSymbol, int32_t aGranularity,
                                                       int64_t aFrom, int64_t aTo) {
  TvrxRESTQuery q;
  // The granularity is written with std::to_string and so is always present, while from and to go
  // through AddInt like the other time bounds.
  q.Add("symbol", aSymbol).Add("granularity", std::to_string(aGranularity)).AddInt("from", aFrom).AddInt("to", aTo);
  return DoGetRequest(WithQuery("/api/v1/kline/query", q), "", nullptr);
}

}  // namespace vrx
