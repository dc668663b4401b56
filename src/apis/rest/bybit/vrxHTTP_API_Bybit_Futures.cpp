// The contract clients of the service's version 2 interface: their shared base, the
// order records, and the USDT perpetual, inverse perpetual and inverse futures
// clients with their paths.
#include "apis/rest/bybit/vrxHTTP_API_Bybit.h"

#include "apis/rest/bybit/vrxHTTP_API_Bybit_Signing.h"

namespace vrx {

namespace {

// Adds aName=aValue to the query only when aValue differs from aDefault, so the service's own
// default applies and the query stays shorter. For example, aLimit 20 against aDefault 20 adds
// nothing, while aLimit 50 adds "limit=50". The decimal text comes from std::to_string, so
// negative values are written with their minus sign.
void AddFuturesUnless(TvrxRESTQuery& aQuery, std::string_view aName, int64_t aValue, int64_t aDefault) {
  if (aValue != aDefault) aQuery.Add(aName, std::to_string(aValue));
}

// Zero stands for "unset": a price, size or trigger value of 0 writes no member at all. A literal
// 0 therefore cannot be sent through this helper. Because -0.0 compares equal to 0, it is dropped
// as well.
void AddFloatMember(TvrxBybitBody& aBody, std::string_view aName, double aValue) {
  if (aValue != 0) aBody.Number(aName, aValue);
}

// bbtbNone stands for "unset". Any other trigger is written as text through
// vrxBybitTriggerByToString.
void AddTriggerMember(TvrxBybitBody& aBody, std::string_view aName, TvrxHTTPBybitTriggerBy aValue) {
  if (aValue != bbtbNone) aBody.Text(aName, vrxBybitTriggerByToString(aValue));
}

// The record of a market or limit order shortcut (aPrice 0: market).
template <class TOrder>
void FillShortcut(TOrder& aOrder, const std::string& aSymbol, TvrxHTTPBybitOrderSide aSide, int32_t aQuantity,
                  double aPrice) {
  // Fields not set here keep the record's own defaults, and every shortcut order is
  // good-till-cancelled. With aPrice 0 the type is bbotMarket and Price 0, which DoWriteJSON then
  // omits. With aPrice 25000.5 the type is bbotLimit and "price":25000.5 is written.
  aOrder.Side = aSide;
  aOrder.Symbol = aSymbol;
  aOrder.OrderType = aPrice == 0 ? bbotMarket : bbotLimit;
  aOrder.Qty = aQuantity;
  aOrder.Price = aPrice;
  aOrder.TimeInForce = bbtifGTC;
}

// The body of an inverse conditional order: the record's members, with the quantity
// and the three prices as JSON texts, the types the inverse stop-order endpoints
// document for them (take_profit and stop_loss stay numbers there).
TvrxBybitBody InverseStopOrderBody(TvrxHTTPBybitFuturesInverseOrder& aOrder) {
  // The record writes itself first, through its own DoWriteJSON, so the inverse members
  // (reduce_only, close_on_trigger, time_in_force) are present. The members are then copied one by
  // one into a second body with some kinds changed.
  TvrxBybitBody written;
  aOrder.DoWriteJSON(written);
  TvrxBybitBody body;
  // Member order is kept exactly as written. A member that is neither text nor number is taken as
  // a boolean, and it is true only when its value is the string "true".
  for (const TvrxBybitBody::TMember& m : written.Members()) {
    // Only these four names change kind. For example, qty, which DoWriteJSON writes as a number,
    // leaves here as text carrying the same value string, and take_profit stays a number.
    const bool text = m.Name == "qty" || m.Name == "price" || m.Name == "base_price" || m.Name == "stop_px";
    if (text || m.Kind == TvrxBybitBody::bkText)
      body.Text(m.Name, m.Value);
    else if (m.Kind == TvrxBybitBody::bkNumber)
      body.Number(m.Name, std::string_view(m.Value));
    else
      body.Bool(m.Name, m.Value == "true");
  }
  return body;
}

// {"symbol": aSymbol} and the two identifiers of an order when set.
TvrxBybitBody OrderBody(const std::string& aSymbol, std::string_view aIdName, const std::string& aId,
                        const std::string& aOrderLinkId) {
  // The symbol member is always written. The identifier and order_link_id go through TextIf, the
  // conditional form this file uses for optional members. The caller chooses the identifier's name
  // ("order_id" or "stop_order_id").
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).TextIf(aIdName, aId).TextIf("order_link_id", aOrderLinkId);
  return body;
}

}  // namespace

// ---- Order records ----

void TvrxHTTPBybitFuturesV2Order::DoWriteJSON(TvrxBybitBody& aBody) {
  // Members are written in a fixed order. Side and order type become their text names. qty passes
  // through vrxRESTPositive labelled "Quantity", the same helper SetLeverage applies to leverages,
  // and this happens while the body is built, before any request is made.
  aBody.Text("side", vrxBybitOrderSideToString(Side))
      .Text("symbol", Symbol)
      .Text("order_type", vrxBybitOrderTypeToString(OrderType))
      .Number("qty", vrxRESTPositive(Qty, "Quantity"));
  // Prices are JSON numbers, as the version 2 order endpoints type them; the inverse
  // stop-order endpoints alone read some of them as texts (InverseStopOrderBody).
  AddFloatMember(aBody, "price", Price);
  // order_link_id is conditional, in the same way OrderBody treats identifiers.
  aBody.TextIf("order_link_id", OrderLinkId);
  // take_profit and stop_loss are dropped at 0, so a record that leaves them at zero sends
  // neither.
  AddFloatMember(aBody, "take_profit", TakeProfit);
  AddFloatMember(aBody, "stop_loss", StopLoss);
  AddTriggerMember(aBody, "tp_trigger_by", TpTriggerBy);
  AddTriggerMember(aBody, "sl_trigger_by", SlTriggerBy);
  // -1 is the "omit" marker for position_idx, so 0 is still written. The USDT shortcuts set 0 on
  // purpose so that "position_idx":0 goes out.
  if (PositionIdx != -1) aBody.Number("position_idx", int64_t(PositionIdx));
  // base_price and stop_px belong to conditional orders. At 0 they are omitted, so an active order
  // built from the same record type carries neither.
  AddFloatMember(aBody, "base_price", BasePrice);
  AddFloatMember(aBody, "stop_px", StopPx);
  AddTriggerMember(aBody, "trigger_by", TriggerBy);
}

// Builds a fresh body on every call, so calling it repeatedly on an unchanged record gives the
// same text. The place-order methods send this text, and DoSignedPostRequest later parses it back
// for signing.
std::string TvrxHTTPBybitFuturesV2Order::GetJSON() {
  TvrxBybitBody body;
  DoWriteJSON(body);
  return body.JSON();
}

// The inverse record writes reduce_only and close_on_trigger only when they are true, leaving
// false to the service's default. The USDT record, by contrast, always writes both.
void TvrxHTTPBybitFuturesInverseOrder::DoWriteJSON(TvrxBybitBody& aBody) {
  TvrxHTTPBybitFuturesV2Order::DoWriteJSON(aBody);
  if (ReduceOnly) aBody.Bool("reduce_only", true);
  if (CloseOnTrigger) aBody.Bool("close_on_trigger", true);
  // The version 2 endpoints of every contract read the long texts ("GoodTillCancel").
  aBody.Text("time_in_force", vrxBybitTimeInForceFuturesToString(TimeInForce));
}

// The USDT record always writes both booleans, true or false, after the shared members.
void TvrxHTTPBybitUSDPerpetualOrder::DoWriteJSON(TvrxBybitBody& aBody) {
  TvrxHTTPBybitFuturesV2Order::DoWriteJSON(aBody);
  aBody.Bool("reduce_only", ReduceOnly);
  aBody.Bool("close_on_trigger", CloseOnTrigger);
  aBody.Text("time_in_force", vrxBybitTimeInForceFuturesToString(TimeInForce));
}

// ---- The contracts' base ----

TvrxHTTP_API_Bybit_FuturesV2_Base::TvrxHTTP_API_Bybit_FuturesV2_Base(TComponent* aOwner)
    : TvrxHTTP_API_Bybit_Base(aOwner) {
  // These are the version 2 public paths. The derived constructors overwrite the ones that differ;
  // USDT replaces all of them except tickers and symbols. Every method reads its path from these
  // fields at call time, so the constructor's assignments decide which endpoint a call reaches.
  FURL_QUERY_KLINE = "/v2/public/kline/list";
  FURL_LATEST_INFORMATION_FOR_SYMBOL = "/v2/public/tickers";
  FURL_PUBLIC_TRADING_RECORDS = "/v2/public/trading-records";
  FURL_QUERY_SYMBOL = "/v2/public/symbols";
  FURL_QUERY_MARK_PRICE_KLINE = "/v2/public/mark-price-kline";
  FURL_QUERY_INDEX_PRICE_KLINE = "/v2/public/index-price-kline";
  FURL_QUERY_PREMIUM_INDEX_KLINE = "/v2/public/premium-index-kline";
}

// Splits "path?query" at the first '?'. Only the query part is signed, together with the key, the
// receive window, a fresh timestamp and the secret, and the result is sent as the query of the
// bare path. For example, "/v2/private/order?symbol=BTCUSD" gives path "/v2/private/order" and
// query "symbol=BTCUSD". With no '?', substr(0, npos) keeps the whole text as the path and the
// query is empty.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::DoSignedGetRequest(const std::string& aPath) {
  const size_t q = aPath.find('?');
  const std::string path = aPath.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : aPath.substr(q + 1);
  // The options are read on every call, so new keys or a new receive window apply from the next
  // request onward.
  const TvrxHTTPBybit_Options& o = BybitOptions();
  return DoGetRequest(path, vrxBybitV2SignedQuery(query, o.ApiKey, o.RecvWindow, GetTimestamp(), o.ApiSecret),
                      nullptr);
}

// The JSON text is parsed back into a body so that vrxBybitV2SignedBody can work on members rather
// than on text. The signed result goes out with the JSON content-type header.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::DoSignedPostRequest(const std::string& aPath,
                                                                   const std::string& aBody) {
  const TvrxHTTPBybit_Options& o = BybitOptions();
  const std::string body = vrxBybitV2SignedBody(TvrxBybitBody::FromJSON(aBody), o.ApiKey, o.RecvWindow,
                                                GetTimestamp(), o.ApiSecret);
  const TvrxStringList headers{kvrxBybitJSONContentType};
  return DoPostRequest(aPath, body, &headers);
}

// Serializes the body and hands the text to DoSignedPostRequest, which parses it again. This keeps
// every signed post, whether it starts from a body or from GetJSON text, on the same signing path.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::SignedPost(const std::string& aPath, const TvrxBybitBody& aBody) {
  return DoSignedPostRequest(aPath, aBody.JSON());
}

// Shared by the USDT and inverse clients, which differ only in the path they pass. page 0 and
// limit 20 are treated as defaults and left out of the query.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::ClosedProfitAndLoss(const std::string& aPath,
                                                                   const std::string& aSymbol, int64_t aStartTime,
                                                                   int64_t aEndTime, const std::string& aExecType,
                                                                   int32_t aPage, int32_t aLimit) {
  TvrxRESTQuery q;
  // The symbol and both time bounds are always added, the times through AddInt.
  q.Add("symbol", aSymbol).AddInt("start_time", aStartTime).AddInt("end_time", aEndTime);
  q.AddText("exec_type", aExecType);
  AddFuturesUnless(q, "page", aPage, 0);
  AddFuturesUnless(q, "limit", aLimit, 20);
  return DoSignedGetRequest(WithQuery(aPath, q));
}

// Public and unsigned, so the request carries an empty query.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetServerTime() {
  return DoGetRequest("/v2/public/time", "", nullptr);
}

// The order-book path is fixed here, not held in a field, so no derived constructor can redirect
// it.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetOrderBook(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  return DoGetRequest("/v2/public/orderBook/L2", q.Text(), nullptr);
}

// aFrom is taken in milliseconds and divided by 1000 with integer division. For example, 90,999 ms
// gives "from=90", so the sub-second part is truncated.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::KLine(const std::string& aPath, const std::string& aSymbol,
                                                     TvrxBybitKLineIntervalFutures aInterval, int64_t aFrom,
                                                     int32_t aLimit) {
  TvrxRESTQuery q;
  // The contract k-line endpoints take their start in seconds.
  q.Add("symbol", aSymbol)
      .Add("interval", vrxBybitKLineIntervalFuturesToString(aInterval))
      .Add("from", std::to_string(aFrom / 1000));
  // 200 is treated as the default limit and left out.
  AddFuturesUnless(q, "limit", aLimit, 200);
  return DoGetRequest(aPath, q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetQueryKLine(const std::string& aSymbol,
                                                             TvrxBybitKLineIntervalFutures aInterval, int64_t aFrom,
                                                             int32_t aLimit) {
  // The four k-line methods differ only in the path field passed to KLine. The USDT constructor
  // points all four at its linear paths.
  return KLine(FURL_QUERY_KLINE, aSymbol, aInterval, aFrom, aLimit);
}
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::QueryMarkPriceKLine(const std::string& aSymbol,
                                                                   TvrxBybitKLineIntervalFutures aInterval,
                                                                   int64_t aFrom, int32_t aLimit) {
  return KLine(FURL_QUERY_MARK_PRICE_KLINE, aSymbol, aInterval, aFrom, aLimit);
}
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::QueryIndexPriceKLine(const std::string& aSymbol,
                                                                    TvrxBybitKLineIntervalFutures aInterval,
                                                                    int64_t aFrom, int32_t aLimit) {
  return KLine(FURL_QUERY_INDEX_PRICE_KLINE, aSymbol, aInterval, aFrom, aLimit);
}
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::QueryPremiumIndexKLine(const std::string& aSymbol,
                                                                      TvrxBybitKLineIntervalFutures aInterval,
                                                                      int64_t aFrom, int32_t aLimit) {
  return KLine(FURL_QUERY_PREMIUM_INDEX_KLINE, aSymbol, aInterval, aFrom, aLimit);
}

// The symbol goes through AddText, as in GetRiskLimit and GetMyPosition, rather than the Add that
// the k-line and trading queries use. The path field is not overridden by USDT, so every contract
// reads the version 2 tickers.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetLastestInformationForSymbol(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoGetRequest(FURL_LATEST_INFORMATION_FOR_SYMBOL, q.Text(), nullptr);
}

// 500 is treated as the default limit and left out.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetPublicTradingRecords(const std::string& aSymbol, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  AddFuturesUnless(q, "limit", aLimit, 500);
  return DoGetRequest(FURL_PUBLIC_TRADING_RECORDS, q.Text(), nullptr);
}

// The symbol list comes from the path field, which USDT leaves at the version 2 value.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::QuerySymbol() { return DoGetRequest(FURL_QUERY_SYMBOL, "", nullptr); }

// The period enum is turned into its text by vrxBybitPeriodFuturesToString. A limit of 50 is left
// out.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetOpenInterest(const std::string& aSymbol,
                                                               TvrxBybitPeriodFutures aPeriod, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("period", vrxBybitPeriodFuturesToString(aPeriod));
  AddFuturesUnless(q, "limit", aLimit, 50);
  return DoGetRequest("/v2/public/open-interest", q.Text(), nullptr);
}

// 500 is treated as the default limit here, the same as for public trading records.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetLatestBigDeal(const std::string& aSymbol, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  AddFuturesUnless(q, "limit", aLimit, 500);
  return DoGetRequest("/v2/public/big-deal", q.Text(), nullptr);
}

// The account-ratio query is built in the same way as open interest, with 50 as the omitted limit.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetLongShortRatio(const std::string& aSymbol,
                                                                 TvrxBybitPeriodFutures aPeriod, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("period", vrxBybitPeriodFuturesToString(aPeriod));
  AddFuturesUnless(q, "limit", aLimit, 50);
  return DoGetRequest("/v2/public/account-ratio", q.Text(), nullptr);
}

// FURL_GET_RISK_LIMIT is assigned by the derived constructors, not by the base constructor.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetRiskLimit(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoGetRequest(FURL_GET_RISK_LIMIT, q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetPublicAnnouncement() {
  return DoGetRequest("/v2/public/announcement", "", nullptr);
}

// A signed GET on the active-order path. The identifier is named "order_id" here, while the
// conditional query uses "stop_order_id".
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::QueryActiveOrder(const std::string& aSymbol,
                                                                const std::string& aOrderId,
                                                                const std::string& aOrderLinkId) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddText("order_id", aOrderId).AddText("order_link_id", aOrderLinkId);
  return DoSignedGetRequest(WithQuery(FURL_QUERY_ACTIVE_ORDER, q));
}

// The same query shape as QueryActiveOrder, but keyed by stop_order_id on the conditional path.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::QueryConditionalOrder(const std::string& aSymbol,
                                                                     const std::string& aStopOrderId,
                                                                     const std::string& aOrderLinkId) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddText("stop_order_id", aStopOrderId).AddText("order_link_id", aOrderLinkId);
  return DoSignedGetRequest(WithQuery(FURL_QUERY_CONDITIONAL_ORDER, q));
}

// The position path comes from the field that each contract's constructor sets.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetMyPosition(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoSignedGetRequest(WithQuery(FURL_MY_POSITION, q));
}

// There is no query, so DoSignedGetRequest finds no '?' and signs an empty query string.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetApiKeyInfo() {
  return DoSignedGetRequest("/v2/private/account/api-key");
}

std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetLcpInfo(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.AddText("symbol", aSymbol);
  return DoSignedGetRequest(WithQuery("/v2/private/account/lcp", q));
}

// The coin filter goes through AddText, and the request is signed on a fixed version 2 wallet
// path.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetWalletBalance(const std::string& aCoin) {
  TvrxRESTQuery q;
  q.AddText("coin", aCoin);
  return DoSignedGetRequest(WithQuery("/v2/private/wallet/balance", q));
}

// page is always added through AddInt, while a limit of 20 is left out. Each text filter goes
// through AddText.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetWalletFundRecords(const std::string& aStartDate,
                                                                    const std::string& aEndData,
                                                                    const std::string& aCurrency,
                                                                    const std::string& aCoin,
                                                                    const std::string& aWalletFundType,
                                                                    int32_t aPage, int32_t aLimit) {
  TvrxRESTQuery q;
  q.AddText("start_date", aStartDate).AddText("end_date", aEndData).AddText("currency", aCurrency);
  q.AddText("coin", aCoin).AddText("wallet_fund_type", aWalletFundType).AddInt("page", aPage);
  AddFuturesUnless(q, "limit", aLimit, 20);
  return DoSignedGetRequest(WithQuery("/v2/private/wallet/fund/records", q));
}

// Built in the same way as GetWalletFundRecords: page always goes through AddInt, and limit 20 is
// left out.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetWithdrawFundRecords(const std::string& aStartDate,
                                                                      const std::string& aEndData,
                                                                      const std::string& aCoin,
                                                                      const std::string& aStatus, int32_t aPage,
                                                                      int32_t aLimit) {
  TvrxRESTQuery q;
  q.AddText("start_date", aStartDate).AddText("end_date", aEndData).AddText("coin", aCoin);
  q.AddText("status", aStatus).AddInt("page", aPage);
  AddFuturesUnless(q, "limit", aLimit, 20);
  return DoSignedGetRequest(WithQuery("/v2/private/wallet/withdraw/list", q));
}

// A limit of 20 and from 0 are left out, and so is a direction of "Next". An empty aDirection
// differs from "Next" and so reaches AddText.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::GetAssetExchangeRecords(int32_t aLimit, int32_t aFrom,
                                                                       const std::string& aDirection) {
  TvrxRESTQuery q;
  AddFuturesUnless(q, "limit", aLimit, 20);
  AddFuturesUnless(q, "from", aFrom, 0);
  // "Next" is the service's default direction.
  if (aDirection != "Next") q.AddText("direction", aDirection);
  return DoSignedGetRequest(WithQuery("/v2/private/exchange-order/list", q));
}

// The order's identifier goes under the name "order_id".
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::CancelActiveOrder(const std::string& aSymbol,
                                                                 const std::string& aOrderId,
                                                                 const std::string& aOrderLinkId) {
  return SignedPost(FURL_CANCEL_ACTIVE_ORDER, OrderBody(aSymbol, "order_id", aOrderId, aOrderLinkId));
}

// The name and identifiers are empty, so the body carries only {"symbol": aSymbol}.
std::string TvrxHTTP_API_Bybit_FuturesV2_Base::CancelAllActiveOrders(const std::string& aSymbol) {
  return SignedPost(FURL_CANCEL_ALL_ACTIVE_ORDERS, OrderBody(aSymbol, "", "", ""));
}

std::string TvrxHTTP_API_Bybit_FuturesV2_Base::CancelConditionalOrder(const std::string& aSymbol,
                                                                      const std::string& aStopOrderId,
                                                                      const std::string& aOrderLinkId) {
  // The identifier goes under the name "stop_order_id", on the conditional cancel path.
  return SignedPost(FURL_CANCEL_CONDITIONAL_ORDER, OrderBody(aSymbol, "stop_order_id", aStopOrderId, aOrderLinkId));
}

std::string TvrxHTTP_API_Bybit_FuturesV2_Base::CancelAllConditionalOrders(const std::string& aSymbol) {
  // As with CancelAllActiveOrders, the body carries only the symbol.
  return SignedPost(FURL_CANCEL_ALL_CONDITIONAL_ORDERS, OrderBody(aSymbol, "", "", ""));
}

// ---- USDT perpetual ----

TvrxHTTP_API_Bybit_USDT_Perpetual::TvrxHTTP_API_Bybit_USDT_Perpetual(TComponent* aOwner)
    : TvrxHTTP_API_Bybit_FuturesV2_Base(aOwner) {
  // These are the linear-contract paths. Assigning them after the base constructor has run
  // replaces the version 2 values for this client.
  FURL_QUERY_KLINE = "/public/linear/kline";
  // The latest information and the symbols of every contract market are the
  // version 2 public endpoints of the base.
  FURL_PUBLIC_TRADING_RECORDS = "/public/linear/recent-trading-records";
  FURL_QUERY_MARK_PRICE_KLINE = "/public/linear/mark-price-kline";
  FURL_QUERY_INDEX_PRICE_KLINE = "/public/linear/index-price-kline";
  FURL_QUERY_PREMIUM_INDEX_KLINE = "/public/linear/premium-index-kline";
  FURL_PLACE_ACTIVE_ORDER = "/private/linear/order/create";
  FURL_CANCEL_ACTIVE_ORDER = "/private/linear/order/cancel";
  FURL_CANCEL_ALL_ACTIVE_ORDERS = "/private/linear/order/cancel-all";
  FURL_QUERY_ACTIVE_ORDER = "/private/linear/order/search";
  FURL_PLACE_CONDITIONAL_ORDER = "/private/linear/stop-order/create";
  FURL_CANCEL_CONDITIONAL_ORDER = "/private/linear/stop-order/cancel";
  FURL_CANCEL_ALL_CONDITIONAL_ORDERS = "/private/linear/stop-order/cancel-all";
  FURL_QUERY_CONDITIONAL_ORDER = "/private/linear/stop-order/search";
  FURL_MY_POSITION = "/private/linear/position/list";
  // Risk limits for USDT contracts are read from the public linear list.
  FURL_GET_RISK_LIMIT = "/public/linear/risk-limit";
}

// The path is fixed here, not held in a field.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::GetLiquidatedOrders(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  return DoGetRequest("/v2/public/liq-records", q.Text(), nullptr);
}

std::string TvrxHTTP_API_Bybit_USDT_Perpetual::GetLastFundingRate(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  return DoGetRequest("/public/linear/funding/prev-funding-rate", q.Text(), nullptr);
}

// The record's GetJSON text is sent as a signed post to the path set in the constructor.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::PlaceActiveOrder(TvrxHTTPBybitUSDPerpetualOrder& aOrder) {
  return DoSignedPostRequest(FURL_PLACE_ACTIVE_ORDER, aOrder.GetJSON());
}

// PositionIdx is set to 0 instead of the -1 "omit" marker, so the body carries "position_idx":0.
// The price of 0 is left out, which makes this a market order.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::PlaceMarketOrder(const std::string& aSymbol,
                                                                TvrxHTTPBybitOrderSide aSide, int32_t aQuantity) {
  TvrxHTTPBybitUSDPerpetualOrder order;
  FillShortcut(order, aSymbol, aSide, aQuantity, 0);
  order.PositionIdx = 0;
  return PlaceActiveOrder(order);
}

// The price passes through vrxRESTLimitPrice first. FillShortcut then chooses limit for any
// nonzero result it returns.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::PlaceLimitOrder(const std::string& aSymbol,
                                                               TvrxHTTPBybitOrderSide aSide, int32_t aQuantity,
                                                               double aPrice) {
  TvrxHTTPBybitUSDPerpetualOrder order;
  FillShortcut(order, aSymbol, aSide, aQuantity, vrxRESTLimitPrice(aPrice));
  order.PositionIdx = 0;
  return PlaceActiveOrder(order);
}

// USDT conditional orders send GetJSON unchanged, so qty and the prices stay JSON numbers. Inverse
// conditional orders, by contrast, go through InverseStopOrderBody.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::PlaceConditionalOrder(TvrxHTTPBybitUSDPerpetualOrder& aOrder) {
  return DoSignedPostRequest(FURL_PLACE_CONDITIONAL_ORDER, aOrder.GetJSON());
}

// page 0 and limit 20 are left out, and the ordering and status filters go through AddText.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::GetActiveOrder(const std::string& aSymbol,
                                                              const std::string& aOrderId,
                                                              const std::string& aOrderLinkId,
                                                              const std::string& aOrder, int32_t aPage,
                                                              int32_t aLimit, const std::string& aOrderStatus) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddText("order_id", aOrderId).AddText("order_link_id", aOrderLinkId);
  q.AddText("order", aOrder);
  AddFuturesUnless(q, "page", aPage, 0);
  AddFuturesUnless(q, "limit", aLimit, 20);
  q.AddText("order_status", aOrderStatus);
  return DoSignedGetRequest(WithQuery("/private/linear/order/list", q));
}

// Built in the same way as GetActiveOrder, but with stop_order_id and stop_order_status on the
// stop-order list path.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::GetConditionalOrder(const std::string& aSymbol,
                                                                   const std::string& aStopOrderId,
                                                                   const std::string& aOrderLinkId,
                                                                   const std::string& aOrder, int32_t aPage,
                                                                   int32_t aLimit,
                                                                   const std::string& aStopOrderStatus) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddText("stop_order_id", aStopOrderId).AddText("order_link_id", aOrderLinkId);
  q.AddText("order", aOrder);
  AddFuturesUnless(q, "page", aPage, 0);
  AddFuturesUnless(q, "limit", aLimit, 20);
  q.AddText("stop_order_status", aStopOrderStatus);
  return DoSignedGetRequest(WithQuery("/private/linear/stop-order/list", q));
}

// auto_add_margin is always written as a boolean, and an aPositionIdx of -1 leaves position_idx
// out.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::SetAutoAddMargin(const std::string& aSymbol,
                                                                TvrxHTTPBybitOrderSide aSide, bool aAutoAddMargin,
                                                                int32_t aPositionIdx) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).Text("side", vrxBybitOrderSideToString(aSide)).Bool("auto_add_margin", aAutoAddMargin);
  if (aPositionIdx != -1) body.Number("position_idx", int64_t(aPositionIdx));
  return SignedPost("/private/linear/position/set-auto-add-margin", body);
}

// Both leverages are written as given, without the vrxRESTPositive step that SetLeverage applies.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::CrossIsolatedMarginSwitch(const std::string& aSymbol,
                                                                         bool aIsIsolated, double aBuyLeverage,
                                                                         double aSellLeverage) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).Bool("is_isolated", aIsIsolated);
  body.Number("buy_leverage", aBuyLeverage).Number("sell_leverage", aSellLeverage);
  return SignedPost("/private/linear/position/switch-isolated", body);
}

// Hedge mode maps to "BothSide" and one-way mode to "MergedSingle". The symbol and coin are
// conditional through TextIf.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::PositionModeSwitch(bool aHedgeMode, const std::string& aSymbol,
                                                                  const std::string& aCoin) {
  TvrxBybitBody body;
  // The USDT contracts name their modes.
  body.Text("mode", aHedgeMode ? "BothSide" : "MergedSingle");
  body.TextIf("symbol", aSymbol).TextIf("coin", aCoin);
  return SignedPost("/private/linear/position/switch-mode", body);
}

// true maps to "Partial" and false to "Full". The symbol is always written.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::FullPartialPositionSwitch(bool aPartial, const std::string& aSymbol) {
  TvrxBybitBody body;
  body.Text("tp_sl_mode", aPartial ? "Partial" : "Full").Text("symbol", aSymbol);
  return SignedPost("/private/linear/tpsl/switch-mode", body);
}

// margin is written as a JSON number here; the inverse ChargeMargin sends it as text. -1 leaves
// position_idx out.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::AddReduceMargin(const std::string& aSymbol,
                                                               TvrxHTTPBybitOrderSide aSide, double aMargin,
                                                               int32_t aPositionIdx) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).Text("side", vrxBybitOrderSideToString(aSide)).Number("margin", aMargin);
  if (aPositionIdx != -1) body.Number("position_idx", int64_t(aPositionIdx));
  return SignedPost("/private/linear/position/add-margin", body);
}

// Both leverages pass through vrxRESTPositive with their own labels before the request is made.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::SetLeverage(const std::string& aSymbol, double aBuyLeverage,
                                                           double aSellLeverage) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).Number("buy_leverage", vrxRESTPositive(aBuyLeverage, "Buy leverage"));
  body.Number("sell_leverage", vrxRESTPositive(aSellLeverage, "Sell leverage"));
  return SignedPost("/private/linear/position/set-leverage", body);
}

// Every price or size of 0 is left out, so a trailing stop of 0 sends no trailing_stop. Side is
// always written, and -1 leaves position_idx out.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::SetTradingStop(const std::string& aSymbol,
                                                              TvrxHTTPBybitOrderSide aSide, double aTakeProfit,
                                                              double aStopLoss, double aTrailingStop,
                                                              TvrxHTTPBybitTriggerBy aTpTriggerBy,
                                                              TvrxHTTPBybitTriggerBy aSlTriggerBy, double aSlSize,
                                                              double aTpSize, int32_t aPositionIdx) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).Text("side", vrxBybitOrderSideToString(aSide));
  AddFloatMember(body, "take_profit", aTakeProfit);
  AddFloatMember(body, "stop_loss", aStopLoss);
  AddFloatMember(body, "trailing_stop", aTrailingStop);
  AddTriggerMember(body, "tp_trigger_by", aTpTriggerBy);
  AddTriggerMember(body, "sl_trigger_by", aSlTriggerBy);
  AddFloatMember(body, "sl_size", aSlSize);
  AddFloatMember(body, "tp_size", aTpSize);
  if (aPositionIdx != -1) body.Number("position_idx", int64_t(aPositionIdx));
  return SignedPost("/private/linear/position/trading-stop", body);
}

// position_idx is written for any value of 0 or more, so every negative value leaves it out, not
// only -1.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::SetRiskLimit(const std::string& aSymbol,
                                                            TvrxHTTPBybitOrderSide aSide, int32_t aRiskId,
                                                            int32_t aPositionIdx) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).Text("side", vrxBybitOrderSideToString(aSide));
  body.Number("risk_id", int64_t(aRiskId));
  if (aPositionIdx >= 0) body.Number("position_idx", int64_t(aPositionIdx));
  return SignedPost("/private/linear/position/set-risk", body);
}

// page 0 and limit 50 are treated as defaults and left out.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::GetUserTradeRecords(const std::string& aSymbol, int64_t aStartTime,
                                                                   int64_t aEndTime, const std::string& aExecType,
                                                                   int32_t aPage, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddInt("start_time", aStartTime).AddInt("end_time", aEndTime);
  q.AddText("exec_type", aExecType);
  AddFuturesUnless(q, "page", aPage, 0);
  AddFuturesUnless(q, "limit", aLimit, 50);
  return DoSignedGetRequest(WithQuery("/private/linear/trade/execution/list", q));
}

// Paging uses page_token instead of page, and a limit of 100 is left out.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::GetExtendedUserTradeRecords(const std::string& aSymbol,
                                                                           int64_t aStartTime, int64_t aEndTime,
                                                                           const std::string& aExecType,
                                                                           const std::string& aPageToken,
                                                                           int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddInt("start_time", aStartTime).AddInt("end_time", aEndTime);
  q.AddText("exec_type", aExecType).AddText("page_token", aPageToken);
  AddFuturesUnless(q, "limit", aLimit, 100);
  return DoSignedGetRequest(WithQuery("/private/linear/trade/execution/history-list", q));
}

// This goes through the shared ClosedProfitAndLoss with the linear path, so page 0 and limit 20
// are the omitted defaults.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::GetClosedProfitAndLoss(const std::string& aSymbol,
                                                                      int64_t aStartTime, int64_t aEndTime,
                                                                      const std::string& aExecType, int32_t aPage,
                                                                      int32_t aLimit) {
  return ClosedProfitAndLoss("/private/linear/trade/closed-pnl/list", aSymbol, aStartTime, aEndTime, aExecType,
                             aPage, aLimit);
}

// Signed through DoSignedGetV3 rather than the version 2 DoSignedGetRequest, to match its
// contract/v3 path.
std::string TvrxHTTP_API_Bybit_USDT_Perpetual::GetOpenInterestLimitInfo(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  return DoSignedGetV3(WithQuery("/contract/v3/private/position/limit-info", q));
}

// ---- Inverse contracts ----

std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::PlaceActiveOrder(TvrxHTTPBybitFuturesInverseOrder& aOrder) {
  // The record's GetJSON text is sent to the active-order path that the derived constructor sets.
  return DoSignedPostRequest(FURL_PLACE_ACTIVE_ORDER, aOrder.GetJSON());
}

// Unlike the USDT shortcut, PositionIdx is left as the record sets it.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::PlaceMarketOrder(const std::string& aSymbol,
                                                                        TvrxHTTPBybitOrderSide aSide,
                                                                        int32_t aQuantity) {
  TvrxHTTPBybitFuturesInverseOrder order;
  FillShortcut(order, aSymbol, aSide, aQuantity, 0);
  return PlaceActiveOrder(order);
}

// The price passes through vrxRESTLimitPrice and then FillShortcut, in the same way as the USDT
// limit shortcut.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::PlaceLimitOrder(const std::string& aSymbol,
                                                                       TvrxHTTPBybitOrderSide aSide,
                                                                       int32_t aQuantity, double aPrice) {
  TvrxHTTPBybitFuturesInverseOrder order;
  FillShortcut(order, aSymbol, aSide, aQuantity, vrxRESTLimitPrice(aPrice));
  return PlaceActiveOrder(order);
}

// The body comes from InverseStopOrderBody, so qty, price, base_price and stop_px go out as texts.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::PlaceConditionalOrder(
    TvrxHTTPBybitFuturesInverseOrder& aOrder) {
  return SignedPost(FURL_PLACE_CONDITIONAL_ORDER, InverseStopOrderBody(aOrder));
}

// Paging works by cursor and direction instead of page numbers, and a limit of 20 is left out.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::GetActiveOrder(const std::string& aSymbol,
                                                                      const std::string& aOrderStatus,
                                                                      const std::string& aDirection, int32_t aLimit,
                                                                      const std::string& aCursor) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddText("order_status", aOrderStatus).AddText("direction", aDirection);
  AddFuturesUnless(q, "limit", aLimit, 20);
  q.AddText("cursor", aCursor);
  return DoSignedGetRequest(WithQuery(FURL_GET_ACTIVE_ORDER, q));
}

// The same query shape as GetActiveOrder, with stop_order_status on the conditional list path.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::GetConditionalOrder(const std::string& aSymbol,
                                                                           const std::string& aStopOrderStatus,
                                                                           const std::string& aDirection,
                                                                           int32_t aLimit,
                                                                           const std::string& aCursor) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddText("stop_order_status", aStopOrderStatus).AddText("direction", aDirection);
  AddFuturesUnless(q, "limit", aLimit, 20);
  q.AddText("cursor", aCursor);
  return DoSignedGetRequest(WithQuery(FURL_GET_CONDITIONAL_ORDER, q));
}

// An order of "asc" is left out; any other text, including an empty one, goes through AddText.
// page 0 and limit 20 are treated as defaults.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::GetUserTradeRecords(const std::string& aSymbol,
                                                                           const std::string& aOrderId,
                                                                           int64_t aStartTime, int32_t aPage,
                                                                           int32_t aLimit,
                                                                           const std::string& aOrder) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).AddText("order_id", aOrderId).AddInt("start_time", aStartTime);
  AddFuturesUnless(q, "page", aPage, 0);
  AddFuturesUnless(q, "limit", aLimit, 20);
  if (aOrder != "asc") q.AddText("order", aOrder);
  return DoSignedGetRequest(WithQuery(FURL_GET_USER_TRADE_RECORDS, q));
}

// The shared helper receives the path that the contract's constructor sets.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::GetClosedProfitAndLoss(const std::string& aSymbol,
                                                                              int64_t aStartTime, int64_t aEndTime,
                                                                              const std::string& aExecType,
                                                                              int32_t aPage, int32_t aLimit) {
  return ClosedProfitAndLoss(FURL_GET_CLOSED_PROFIT_AND_LOSS, aSymbol, aStartTime, aEndTime, aExecType, aPage,
                             aLimit);
}

// position_idx is written only when FPositionIdx is set, which the perpetual constructor clears.
// The margin text passes through vrxRESTDecimalText.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::ChargeMargin(const std::string& aSymbol,
                                                                    int32_t aPositionIdx,
                                                                    const std::string& aMarging) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol);
  if (FPositionIdx) body.Number("position_idx", int64_t(aPositionIdx));
  // A text: the inverse margin endpoints type "margin" as a string.
  body.Text("margin", vrxRESTDecimalText(aMarging));
  return SignedPost(FURL_CHANGE_MARGIN, body);
}

// There is no side member here. Every price or size of 0, including new_trailing_active, is left
// out.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::SetTradingStop(
    const std::string& aSymbol, int32_t aPositionIdx, double aTakeProfit, double aStopLoss, double aTrailingStop,
    TvrxHTTPBybitTriggerBy aTpTriggerBy, TvrxHTTPBybitTriggerBy aSlTriggerBy, double aNewTrailingActive,
    double aSlSize, double aTpSize) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol);
  if (FPositionIdx) body.Number("position_idx", int64_t(aPositionIdx));
  AddFloatMember(body, "take_profit", aTakeProfit);
  AddFloatMember(body, "stop_loss", aStopLoss);
  AddFloatMember(body, "trailing_stop", aTrailingStop);
  AddTriggerMember(body, "tp_trigger_by", aTpTriggerBy);
  AddTriggerMember(body, "sl_trigger_by", aSlTriggerBy);
  AddFloatMember(body, "new_trailing_active", aNewTrailingActive);
  AddFloatMember(body, "sl_size", aSlSize);
  AddFloatMember(body, "tp_size", aTpSize);
  return SignedPost(FURL_SET_TRADING_STOP, body);
}

// With FOneLeverage set, a single "leverage" is sent. For example, buy 10 with sell 0 or sell 10
// gives "leverage":10. Buy 10 with sell 5 throws EvrxRESTValue before any request is made.
// Otherwise both sides are written, each checked by vrxRESTPositive.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::SetLeverage(const std::string& aSymbol, double aBuyLeverage,
                                                                   double aSellLeverage) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol);
  if (FOneLeverage) {
    // The perpetual's endpoint takes one "leverage" for the position, both sides.
    if (aSellLeverage != 0 && aSellLeverage != aBuyLeverage)
      throw EvrxRESTValue("The inverse perpetual takes one leverage for both sides");
    body.Number("leverage", vrxRESTPositive(aBuyLeverage, "Leverage"));
  } else {
    body.Number("buy_leverage", vrxRESTPositive(aBuyLeverage, "Buy leverage"));
    body.Number("sell_leverage", vrxRESTPositive(aSellLeverage, "Sell leverage"));
  }
  return SignedPost(FURL_SET_LEVERAGE, body);
}

// true maps to "Partial" and false to "Full", on the path field set by each inverse constructor.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::FullPartialPositionSwitch(bool aPartial,
                                                                                 const std::string& aSymbol) {
  TvrxBybitBody body;
  body.Text("tp_sl_mode", aPartial ? "Partial" : "Full").Text("symbol", aSymbol);
  return SignedPost(FURL_FULL_PARTIAL_POSITION_SWITCH, body);
}

// Both leverages are written as given, on the contract's switch-isolated path.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::CrossIsolatedMarginSwitch(const std::string& aSymbol,
                                                                                 bool aIsIsolated,
                                                                                 double aBuyLeverage,
                                                                                 double aSellLeverage) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).Bool("is_isolated", aIsIsolated);
  body.Number("buy_leverage", aBuyLeverage).Number("sell_leverage", aSellLeverage);
  return SignedPost(FURL_CROSS_ISOLATED_MARGIN_SWITCH, body);
}

// A signed GET with the symbol. Both inverse constructors point this path at the same version 2
// fee-rate endpoint.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::QueryTradingFeeRate(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  return DoSignedGetRequest(WithQuery(FURL_QUERY_TRADING_FEE_RATE, q));
}

// position_idx is written only when FPositionIdx is set and aPositionIdx is not -1.
std::string TvrxHTTP_API_Bybit_Inverse_Perpetual_Base::SetRiskLimit(const std::string& aSymbol, int32_t aRiskId,
                                                                    int32_t aPositionIdx) {
  TvrxBybitBody body;
  body.Text("symbol", aSymbol).Number("risk_id", int64_t(aRiskId));
  if (FPositionIdx && aPositionIdx != -1) body.Number("position_idx", int64_t(aPositionIdx));
  return SignedPost(FURL_SET_RISK_LIMIT, body);
}

// The perpetual takes one leverage and no position_idx, and all of its private paths are version 2
// paths.
TvrxHTTP_API_Bybit_Inverse_Perpetual::TvrxHTTP_API_Bybit_Inverse_Perpetual(TComponent* aOwner)
    : TvrxHTTP_API_Bybit_Inverse_Perpetual_Base(aOwner) {
  FOneLeverage = true;
  FPositionIdx = false;
  FURL_PLACE_ACTIVE_ORDER = "/v2/private/order/create";
  FURL_CANCEL_ACTIVE_ORDER = "/v2/private/order/cancel";
  FURL_CANCEL_ALL_ACTIVE_ORDERS = "/v2/private/order/cancelAll";
  FURL_QUERY_ACTIVE_ORDER = "/v2/private/order";
  FURL_PLACE_CONDITIONAL_ORDER = "/v2/private/stop-order/create";
  FURL_CANCEL_CONDITIONAL_ORDER = "/v2/private/stop-order/cancel";
  FURL_CANCEL_ALL_CONDITIONAL_ORDERS = "/v2/private/stop-order/cancelAll";
  FURL_QUERY_CONDITIONAL_ORDER = "/v2/private/stop-order";
  FURL_MY_POSITION = "/v2/private/position/list";
  FURL_GET_RISK_LIMIT = "/v2/public/risk-limit/list";
  FURL_GET_ACTIVE_ORDER = "/v2/private/order/list";
  FURL_GET_CONDITIONAL_ORDER = "/v2/private/stop-order/list";
  FURL_CHANGE_MARGIN = "/v2/private/position/change-position-margin";
  FURL_SET_TRADING_STOP = "/v2/private/position/trading-stop";
  FURL_SET_LEVERAGE = "/v2/private/position/leverage/save";
  FURL_GET_USER_TRADE_RECORDS = "/v2/private/execution/list";
  FURL_GET_CLOSED_PROFIT_AND_LOSS = "/v2/private/trade/closed-pnl/list";
  FURL_FULL_PARTIAL_POSITION_SWITCH = "/v2/private/tpsl/switch-mode";
  FURL_CROSS_ISOLATED_MARGIN_SWITCH = "/v2/private/position/switch-isolated";
  FURL_QUERY_TRADING_FEE_RATE = "/v2/private/position/fee-rate";
  FURL_SET_RISK_LIMIT = "/v2/private/position/risk-limit";
}

// FOneLeverage and FPositionIdx keep the values the base gives them, so SetLeverage writes both
// sides here.
TvrxHTTP_API_Bybit_Inverse_Futures::TvrxHTTP_API_Bybit_Inverse_Futures(TComponent* aOwner)
    : TvrxHTTP_API_Bybit_Inverse_Perpetual_Base(aOwner) {
  FURL_PLACE_ACTIVE_ORDER = "/futures/private/order/create";
  FURL_CANCEL_ACTIVE_ORDER = "/futures/private/order/cancel";
  FURL_CANCEL_ALL_ACTIVE_ORDERS = "/futures/private/order/cancelAll";
  FURL_QUERY_ACTIVE_ORDER = "/futures/private/order";
  FURL_PLACE_CONDITIONAL_ORDER = "/futures/private/stop-order/create";
  FURL_CANCEL_CONDITIONAL_ORDER = "/futures/private/stop-order/cancel";
  FURL_CANCEL_ALL_CONDITIONAL_ORDERS = "/futures/private/stop-order/cancelAll";
  FURL_QUERY_CONDITIONAL_ORDER = "/futures/private/stop-order";
  FURL_MY_POSITION = "/futures/private/position/list";
  // Risk limits are read from the public list of every inverse contract; the
  // futures' risk-limit path is the one that sets it.
  FURL_GET_RISK_LIMIT = "/v2/public/risk-limit/list";
  FURL_GET_ACTIVE_ORDER = "/futures/private/order/list";
  FURL_GET_CONDITIONAL_ORDER = "/futures/private/stop-order/list";
  FURL_CHANGE_MARGIN = "/futures/private/position/change-position-margin";
  FURL_SET_TRADING_STOP = "/futures/private/position/trading-stop";
  FURL_SET_LEVERAGE = "/futures/private/position/leverage/save";
  FURL_GET_USER_TRADE_RECORDS = "/futures/private/execution/list";
  FURL_GET_CLOSED_PROFIT_AND_LOSS = "/futures/private/trade/closed-pnl/list";
  FURL_FULL_PARTIAL_POSITION_SWITCH = "/futures/private/tpsl/switch-mode";
  FURL_CROSS_ISOLATED_MARGIN_SWITCH = "/futures/private/position/switch-isolated";
  // The fee rate is read from the version 2 path, the same path the perpetual uses.
  FURL_QUERY_TRADING_FEE_RATE = "/v2/private/position/fee-rate";
  FURL_SET_RISK_LIMIT = "/futures/private/position/risk-limit";
}

// The mode is sent as a number, whereas USDT sends named modes. The symbol and coin are
// conditional through TextIf.
std::string TvrxHTTP_API_Bybit_Inverse_Futures::PositionModeSwitch(int32_t aMode, const std::string& aSymbol,
                                                                   const std::string& aCoin) {
  TvrxBybitBody body;
  body.Number("mode", int64_t(aMode));
  body.TextIf("symbol", aSymbol).TextIf("coin", aCoin);
  return SignedPost("/futures/private/position/switch-mode", body);
}

}  // namespace vrx
