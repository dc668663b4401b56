// The KuCoin spot and margin operations: each builds its path and query and calls
// one request routine of the base.
#include "apis/rest/kucoin/vrxHTTP_API_Kucoin.h"

namespace vrx {

namespace {

// The optional filters of the order, fill and stop-order lists, in their order.
TvrxRESTQuery& AddSide(TvrxRESTQuery& aQuery, TvrxHTTPKucoinOrderSide aSide) {
  return aQuery.AddText("side", vrxKucoinText(aSide));
}
TvrxRESTQuery& AddType(TvrxRESTQuery& aQuery, TvrxHTTPKucoinOrderType aType) {
  return aQuery.AddText("type", vrxKucoinText(aType));
}
TvrxRESTQuery& AddTradeType(TvrxRESTQuery& aQuery, TvrxHTTPKucoinTradeType aTradeType) {
  return aQuery.AddText("tradeType", vrxKucoinText(aTradeType));
}

}  // namespace

std::string TvrxHTTP_API_Kucoin_Rest::GetBaseURL() {
  const TvrxHTTPKucoin_Endpoints& e = KucoinOptions().Endpoints;
  return KucoinOptions().SandBox ? e.SpotSandBox : e.Spot;
}

// ---- Accounts ----

std::string TvrxHTTP_API_Kucoin_Rest::GetAllSubAccounts() { return DoSignedGetRequest("/api/v1/sub/user"); }

std::string TvrxHTTP_API_Kucoin_Rest::GetListAccounts() { return DoSignedGetRequest("/api/v1/accounts"); }

std::string TvrxHTTP_API_Kucoin_Rest::GetAccount(const std::string& aAccountId) {
  return DoSignedGetRequest("/api/v1/accounts/" + Segment(aAccountId));
}

std::string TvrxHTTP_API_Kucoin_Rest::GetAccountBalanceSubAccount(const std::string& aSubUserId) {
  return DoSignedGetRequest("/api/v1/sub-accounts/" + Segment(aSubUserId));
}

// ---- Orders ----

std::string TvrxHTTP_API_Kucoin_Rest::PlaceOrder(TvrxHTTPKucoinSpotOrder& aOrder) {
  return DoSignedPostRequest("/api/v1/orders", aOrder.GetJSON());
}

std::string TvrxHTTP_API_Kucoin_Rest::PlaceMarketOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol,
                                                       double aSize, const std::string& aClientOid, double aFunds) {
  TvrxHTTPKucoinSpotOrder order;
  order.Side = aSide;
  order.OrderType = kotMarket;
  order.Symbol = aSymbol;
  if (aFunds == 0)
    order.Size = aSize;
  else
    order.Funds = aFunds;
  order.ClientOid = aClientOid;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_Kucoin_Rest::PlaceLimitOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol,
                                                      double aSize, double aPrice, const std::string& aClientOid) {
  TvrxHTTPKucoinSpotOrder order;
  order.Side = aSide;
  order.OrderType = kotLimit;
  order.Symbol = aSymbol;
  order.Size = aSize;
  order.Price = aPrice;
  order.ClientOid = aClientOid;
  return PlaceOrder(order);
}

std::string TvrxHTTP_API_Kucoin_Rest::PlaceMarginOrder(TvrxHTTPKucoinSpotOrder& aOrder) {
  return DoSignedPostRequest("/api/v1/margin/order", aOrder.GetJSON());
}

std::string TvrxHTTP_API_Kucoin_Rest::CancelOrder(const std::string& aOrderId) {
  return DoSignedDeleteRequest("/api/v1/orders/" + Segment(aOrderId), "");
}

std::string TvrxHTTP_API_Kucoin_Rest::CancelOrderByClientOid(const std::string& aClientOid) {
  return DoSignedDeleteRequest("/api/v1/order/client-order/" + Segment(aClientOid), "");
}

std::string TvrxHTTP_API_Kucoin_Rest::CancelAllOrders(const std::string& aSymbol, TvrxHTTPKucoinTradeType aTradeType) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  AddTradeType(q, aTradeType);
  return DoSignedDeleteRequest(WithQuery("/api/v1/orders", q), "");
}

std::string TvrxHTTP_API_Kucoin_Rest::ListOrders(const std::string& aStatus, const std::string& aSymbol,
                                                 TvrxHTTPKucoinOrderSide aSide, TvrxHTTPKucoinOrderType aOrderType,
                                                 TvrxHTTPKucoinTradeType aTradeType, int64_t aStartAt,
                                                 int64_t aEndAt) {
  TvrxRESTQuery q;
  q.AddText("status", aStatus).AddText("symbol", aSymbol);
  AddSide(q, aSide);
  AddType(q, aOrderType);
  AddTradeType(q, aTradeType);
  q.AddInt("startAt", aStartAt).AddInt("endAt", aEndAt);
  return DoSignedGetRequest(WithQuery("/api/v1/orders", q));
}

std::string TvrxHTTP_API_Kucoin_Rest::GetRecentOrders() { return DoSignedGetRequest("/api/v1/limit/orders"); }

std::string TvrxHTTP_API_Kucoin_Rest::GetOrder(const std::string& aOrderId) {
  return DoSignedGetRequest("/api/v1/orders/" + Segment(aOrderId));
}

std::string TvrxHTTP_API_Kucoin_Rest::GetOrderByClientOid(const std::string& aClientOid) {
  return DoSignedGetRequest("/api/v1/order/client-order/" + Segment(aClientOid));
}

std::string TvrxHTTP_API_Kucoin_Rest::ListFills(const std::string& aOrderId, const std::string& aSymbol,
                                                TvrxHTTPKucoinOrderSide aSide, TvrxHTTPKucoinOrderType aOrderType,
                                                int64_t aStartAt, int64_t aEndAt,
                                                TvrxHTTPKucoinTradeType aTradeType) {
  TvrxRESTQuery q;
  q.AddText("orderId", aOrderId).AddText("symbol", aSymbol);
  AddSide(q, aSide);
  AddType(q, aOrderType);
  q.AddInt("startAt", aStartAt).AddInt("endAt", aEndAt);
  AddTradeType(q, aTradeType);
  return DoSignedGetRequest(WithQuery("/api/v1/fills", q));
}

std::string TvrxHTTP_API_Kucoin_Rest::GetRecentFills() { return DoSignedGetRequest("/api/v1/limit/fills"); }

// ---- Stop orders ----

std::string TvrxHTTP_API_Kucoin_Rest::PlaceStopOrder(TvrxHTTPKucoinSpotOrder& aOrder) {
  if (aOrder.Stop == kstNone) aOrder.Stop = kstLoss;
  return DoSignedPostRequest("/api/v1/stop-order", aOrder.GetJSON());
}

std::string TvrxHTTP_API_Kucoin_Rest::PlaceStopMarketOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol,
                                                           double aSize, double aStopPrice,
                                                           TvrxHTTPKucoinStopType aStop, double aFunds,
                                                           const std::string& aClientOid) {
  TvrxHTTPKucoinSpotOrder order;
  order.Side = aSide;
  order.OrderType = kotMarket;
  order.Symbol = aSymbol;
  if (aFunds == 0)
    order.Size = aSize;
  else
    order.Funds = aFunds;
  order.StopPrice = aStopPrice;
  order.Stop = aStop;
  order.ClientOid = aClientOid;
  return PlaceStopOrder(order);
}

std::string TvrxHTTP_API_Kucoin_Rest::PlaceStopLimitOrder(TvrxHTTPKucoinOrderSide aSide, const std::string& aSymbol,
                                                          double aSize, double aPrice, double aStopPrice,
                                                          TvrxHTTPKucoinStopType aStop,
                                                          const std::string& aClientOid) {
  TvrxHTTPKucoinSpotOrder order;
  order.Side = aSide;
  order.OrderType = kotLimit;
  order.Symbol = aSymbol;
  order.Size = aSize;
  order.Price = aPrice;
  order.Stop = aStop;
  order.StopPrice = aStopPrice;
  order.ClientOid = aClientOid;
  return PlaceStopOrder(order);
}

std::string TvrxHTTP_API_Kucoin_Rest::CancelStopOrder(const std::string& aOrderId) {
  return DoSignedDeleteRequest("/api/v1/stop-order/" + Segment(aOrderId), "");
}

std::string TvrxHTTP_API_Kucoin_Rest::CancelStopOrderByClientOid(const std::string& aClientOid,
                                                                 const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("clientOid", aClientOid).AddText("symbol", aSymbol);
  return DoSignedDeleteRequest(WithQuery("/api/v1/stop-order/cancelOrderByClientOid", q), "");
}

std::string TvrxHTTP_API_Kucoin_Rest::CancelAllStopOrders(const std::string& aSymbol,
                                                          TvrxHTTPKucoinTradeType aTradeType,
                                                          const std::string& aOrderIds) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  AddTradeType(q, aTradeType);
  q.AddText("orderIds", aOrderIds);
  return DoSignedDeleteRequest(WithQuery("/api/v1/stop-order/cancel", q), "");
}

std::string TvrxHTTP_API_Kucoin_Rest::GetStopOrder(const std::string& aOrderId) {
  return DoSignedGetRequest("/api/v1/stop-order/" + Segment(aOrderId));
}

std::string TvrxHTTP_API_Kucoin_Rest::GetStopOrderByClientOid(const std::string& aClientOid) {
  TvrxRESTQuery q;
  q.Add("clientOid", aClientOid);
  return DoSignedGetRequest(WithQuery("/api/v1/stop-order/queryOrderByClientOid", q));
}

std::string TvrxHTTP_API_Kucoin_Rest::ListStopOrders(const std::string& aSymbol, TvrxHTTPKucoinOrderSide aSide,
                                                     TvrxHTTPKucoinOrderType aOrderType,
                                                     TvrxHTTPKucoinTradeType aTradeType, int64_t aStartAt,
                                                     int64_t aEndAt, int32_t aCurrentPage,
                                                     const std::string& aOrderIds, int32_t aPageSize) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  AddSide(q, aSide);
  AddType(q, aOrderType);
  AddTradeType(q, aTradeType);
  q.AddInt("startAt", aStartAt).AddInt("endAt", aEndAt).AddInt("currentPage", aCurrentPage);
  q.AddText("orderIds", aOrderIds).AddInt("pageSize", aPageSize);
  return DoSignedGetRequest(WithQuery("/api/v1/stop-order", q));
}

// ---- Market data ----

namespace {

// A public path with its one query item, sent also when the value is empty.
std::string SpotWithItem(const char* aPath, const char* aName, const std::string& aValue) {
  TvrxRESTQuery q;
  q.Add(aName, aValue);
  return std::string(aPath) + "?" + q.Text();
}

}  // namespace

std::string TvrxHTTP_API_Kucoin_Rest::GetSymbolList(const std::string& aMarket) {
  return DoGetRequest(SpotWithItem("/api/v2/symbols", "market", aMarket), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Rest::GetTicker(const std::string& aSymbol) {
  return DoGetRequest(SpotWithItem("/api/v1/market/orderbook/level1", "symbol", aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Rest::GetAllTickers() { return DoGetRequest("/api/v1/market/allTickers", "", nullptr); }

std::string TvrxHTTP_API_Kucoin_Rest::Get24hrStats(const std::string& aSymbol) {
  return DoGetRequest(SpotWithItem("/api/v1/market/stats", "symbol", aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Rest::GetMarketList() { return DoGetRequest("/api/v1/markets", "", nullptr); }

std::string TvrxHTTP_API_Kucoin_Rest::GetPartOrderBook20(const std::string& aSymbol) {
  return DoGetRequest(SpotWithItem("/api/v1/market/orderbook/level2_20", "symbol", aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Rest::GetPartOrderBook100(const std::string& aSymbol) {
  return DoGetRequest(SpotWithItem("/api/v1/market/orderbook/level2_100", "symbol", aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Rest::GetFullOrderBook(const std::string& aSymbol) {
  return DoSignedGetRequest(SpotWithItem("/api/v3/market/orderbook/level2", "symbol", aSymbol));
}

std::string TvrxHTTP_API_Kucoin_Rest::GetHistories(const std::string& aSymbol) {
  return DoGetRequest(SpotWithItem("/api/v1/market/histories", "symbol", aSymbol), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Rest::GetKLines(const std::string& aSymbol, TvrxHTTPKucoinChartIntervals aInterval,
                                                int64_t aStartAt, int64_t aEndAt) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("type", vrxKucoinText(aInterval)).AddInt("startAt", aStartAt).AddInt("endAt", aEndAt);
  return DoGetRequest(WithQuery("/api/v1/market/candles", q), "", nullptr);
}

// ---- Currencies ----

std::string TvrxHTTP_API_Kucoin_Rest::GetCurrencies() { return DoGetRequest("/api/v1/currencies", "", nullptr); }

std::string TvrxHTTP_API_Kucoin_Rest::GetCurrencyDetail(const std::string& aCurrency, const std::string& aChain) {
  TvrxRESTQuery q;
  q.AddText("chain", aChain);
  return DoGetRequest(WithQuery("/api/v2/currencies/" + Segment(aCurrency), q), "", nullptr);
}

std::string TvrxHTTP_API_Kucoin_Rest::GetFiatPrice(const std::string& aBase, const std::string& aCurrencies) {
  TvrxRESTQuery q;
  q.AddText("base", aBase).AddText("currencies", aCurrencies);
  return DoGetRequest(WithQuery("/api/v1/prices", q), "", nullptr);
}

}  // namespace vrx
