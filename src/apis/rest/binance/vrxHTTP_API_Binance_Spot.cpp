// The spot client: endpoint, orders, order lists, account and wallet. Each operation
// takes the time stamp first (signed ones), writes its leading keys, adds the
// optional keys in order under their conditions and calls one builder.
#include "apis/rest/binance/vrxHTTP_API_Binance.h"

namespace vrx {

namespace {

void AddSpotIf(TvrxRESTQuery& aQuery, bool aCondition, std::string_view aName, const std::string& aValue) {
  if (aCondition) aQuery.Add(aName, aValue);
}

}  // namespace

std::string TvrxHTTP_API_Binance_Rest::GetBaseURL() {
  const TvrxHTTPBinance_Options& o = BinanceOptions();
  if (o.BinanceUS && o.TestNet) throw Exception(S_BINANCE_ERROR_NOT_SUPPORTED_BINANCE_US);
  if (o.BinanceUS) return o.Endpoints.US;
  return o.TestNet ? o.Endpoints.SpotTestNet : o.Endpoints.Spot;
}

// ---- Orders, order lists, account ----

std::string TvrxHTTP_API_Binance_Rest::GetAveragePrice(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol);
  return DoCall(bcGet, "/api/v3/avgPrice", q);
}

std::string TvrxHTTP_API_Binance_Rest::SendNewOrder(
    const std::string& aPath, const std::string& aSymbol, const std::string& aSide, const std::string& aType,
    const std::string& aTimeInForce, const TvrxHTTPBinanceDecimal& aQuantity,
    const TvrxHTTPBinanceDecimal& aQuoteOrderQty, const TvrxHTTPBinanceDecimal& aPrice,
    const std::string& aNewClientOrderId, const TvrxHTTPBinanceDecimal& aStopPrice,
    const TvrxHTTPBinanceDecimal& aIcebergQty, const std::string& aNewOrderRespType) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("side", aSide).Add("type", aType).Add("timestamp", GetTimestamp());
  q.AddText("timeInForce", aTimeInForce);
  AddDecimal(q, "quantity", aQuantity);
  AddDecimal(q, "quoteOrderQty", aQuoteOrderQty);
  AddDecimal(q, "price", aPrice);
  q.AddText("newClientOrderId", aNewClientOrderId);
  AddDecimal(q, "stopPrice", aStopPrice);
  AddDecimal(q, "icebergQty", aIcebergQty);
  q.AddText("newOrderRespType", aNewOrderRespType);
  return DoCall(bcSignedPostURL, aPath, q);
}

std::string TvrxHTTP_API_Binance_Rest::NewOrder(
    const std::string& aSymbol, const std::string& aSide, const std::string& aType, const std::string& aTimeInForce,
    const TvrxHTTPBinanceDecimal& aQuantity, const TvrxHTTPBinanceDecimal& aQuoteOrderQty,
    const TvrxHTTPBinanceDecimal& aPrice, const std::string& aNewClientOrderId,
    const TvrxHTTPBinanceDecimal& aStopPrice, const TvrxHTTPBinanceDecimal& aIcebergQty,
    const std::string& aNewOrderRespType) {
  return SendNewOrder("/api/v3/order", aSymbol, aSide, aType, aTimeInForce, aQuantity, aQuoteOrderQty, aPrice,
                      aNewClientOrderId, aStopPrice, aIcebergQty, aNewOrderRespType);
}

std::string TvrxHTTP_API_Binance_Rest::TestNewOrder(
    const std::string& aSymbol, const std::string& aSide, const std::string& aType, const std::string& aTimeInForce,
    const TvrxHTTPBinanceDecimal& aQuantity, const TvrxHTTPBinanceDecimal& aQuoteOrderQty,
    const TvrxHTTPBinanceDecimal& aPrice, const std::string& aNewClientOrderId,
    const TvrxHTTPBinanceDecimal& aStopPrice, const TvrxHTTPBinanceDecimal& aIcebergQty,
    const std::string& aNewOrderRespType) {
  return SendNewOrder("/api/v3/order/test", aSymbol, aSide, aType, aTimeInForce, aQuantity, aQuoteOrderQty, aPrice,
                      aNewClientOrderId, aStopPrice, aIcebergQty, aNewOrderRespType);
}

std::string TvrxHTTP_API_Binance_Rest::PlaceMarketOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                        const TvrxHTTPBinanceDecimal& aQuantity) {
  return NewOrder(aSymbol, GetSideText(aSide), "MARKET", "", Positive(aQuantity, "Quantity"), {}, {}, "", {}, {}, "");
}

std::string TvrxHTTP_API_Binance_Rest::PlaceLimitOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                       const TvrxHTTPBinanceDecimal& aQuantity,
                                                       const TvrxHTTPBinanceDecimal& aLimitPrice) {
  return NewOrder(aSymbol, GetSideText(aSide), "LIMIT", "GTC", Positive(aQuantity, "Quantity"), {}, aLimitPrice, "",
                  {}, {}, "");
}

std::string TvrxHTTP_API_Binance_Rest::PlaceStopOrder(TvrxHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                      const TvrxHTTPBinanceDecimal& aQuantity,
                                                      const TvrxHTTPBinanceDecimal& aStopPrice,
                                                      const TvrxHTTPBinanceDecimal& aLimitPrice) {
  if (aLimitPrice.IsAboveZero())
    return NewOrder(aSymbol, GetSideText(aSide), "STOP_LOSS_LIMIT", "GTC", Positive(aQuantity, "Quantity"), {},
                    aLimitPrice, "", Positive(aStopPrice, "Stop price"), {}, "");
  return NewOrder(aSymbol, GetSideText(aSide), "STOP_LOSS", "", Positive(aQuantity, "Quantity"), {}, {}, "",
                  Positive(aStopPrice, "Stop price"), {}, "");
}

std::string TvrxHTTP_API_Binance_Rest::QueryOrder(const std::string& aSymbol, int64_t aOrderId,
                                                  const std::string& aOrigClientOrderId) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp());
  q.AddInt("orderId", aOrderId).AddText("origClientOrderId", aOrigClientOrderId);
  return DoCall(bcSignedGet, "/api/v3/order", q);
}

std::string TvrxHTTP_API_Binance_Rest::CancelOrder(const std::string& aSymbol, int64_t aOrderId,
                                                   const std::string& aOrigClientOrderId) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp());
  q.AddInt("orderId", aOrderId).AddText("origClientOrderId", aOrigClientOrderId);
  return DoCall(bcSignedDelete, "/api/v3/order", q);
}

std::string TvrxHTTP_API_Binance_Rest::CancelAllOpenOrders(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp());
  return DoCall(bcSignedDelete, "/api/v3/openOrders", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetOpenOrders(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("symbol", aSymbol);
  return DoCall(bcSignedGet, "/api/v3/openOrders", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetAllOrders(const std::string& aSymbol, int64_t aOrderId, int64_t aStartTime,
                                                    int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("limit", std::to_string(aLimit)).Add("timestamp", GetTimestamp());
  q.AddInt("orderId", aOrderId).AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcSignedGet, "/api/v3/allOrders", q);
}

std::string TvrxHTTP_API_Binance_Rest::NewOCO(
    const std::string& aSymbol, const std::string& aSide, const TvrxHTTPBinanceDecimal& aQuantity,
    const TvrxHTTPBinanceDecimal& aPrice, const TvrxHTTPBinanceDecimal& aStopPrice,
    const std::string& aListClientOrderId, const std::string& aLimitClientOrderId,
    const TvrxHTTPBinanceDecimal& aLimitIcebergQty, const std::string& aStopClientOrderId,
    const TvrxHTTPBinanceDecimal& aStopLimitPrice, const TvrxHTTPBinanceDecimal& aStopIcebergQty,
    const std::string& aStopLimitTimeInForce, const std::string& aNewOrderRespType) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("side", aSide);
  // The three prices of an OCO list are always sent, zero included.
  q.Add("quantity", DecimalText(aQuantity)).Add("price", DecimalText(aPrice));
  q.Add("stopPrice", DecimalText(aStopPrice)).Add("timestamp", GetTimestamp());
  q.AddText("listClientOrderId", aListClientOrderId).AddText("limitClientOrderId", aLimitClientOrderId);
  AddDecimal(q, "limitIcebergQty", aLimitIcebergQty);
  q.AddText("stopClientOrderId", aStopClientOrderId);
  AddDecimal(q, "stopLimitPrice", aStopLimitPrice);
  AddDecimal(q, "stopIcebergQty", aStopIcebergQty);
  q.AddText("stopLimitTimeInForce", aStopLimitTimeInForce).AddText("newOrderRespType", aNewOrderRespType);
  return DoCall(bcSignedPostURL, "/api/v3/order/oco", q);
}

std::string TvrxHTTP_API_Binance_Rest::CancelOCO(const std::string& aSymbol, int32_t aOrderListId,
                                                 const std::string& aListClientOrderId,
                                                 const std::string& aNewClientOrderId) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp());
  q.AddInt("orderListId", aOrderListId).AddText("listClientOrderId", aListClientOrderId);
  q.AddText("newClientOrderId", aNewClientOrderId);
  return DoCall(bcSignedDelete, "/api/v3/orderList", q);
}

// The service finds an order list by its id alone and takes no symbol here; aSymbol
// stays for callers that name it.
std::string TvrxHTTP_API_Binance_Rest::QueryOCO(const std::string& /*aSymbol*/, int32_t aOrderListId,
                                                const std::string& aOrigClientOrderId) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  q.AddInt("orderListId", aOrderListId).AddText("origClientOrderId", aOrigClientOrderId);
  return DoCall(bcSignedGet, "/api/v3/orderList", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetAllOCO(int32_t aFromId, int64_t aStartTime, int64_t aEndTime,
                                                 int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("limit", std::to_string(aLimit)).Add("timestamp", GetTimestamp());
  q.AddInt("fromId", aFromId).AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcSignedGet, "/api/v3/allOrderList", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetOpenOCO() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, "/api/v3/openOrderList", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetAccountInformation() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, "/api/v3/account", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetAccountTradeList(const std::string& aSymbol, int64_t aStartTime,
                                                           int64_t aEndTime, int32_t aFromId, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("symbol", aSymbol).Add("timestamp", GetTimestamp()).Add("limit", std::to_string(aLimit));
  q.AddInt("fromId", aFromId).AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcSignedGet, "/api/v3/myTrades", q);
}

// ---- Wallet ----

std::string TvrxHTTP_API_Binance_Rest::GetWalletSystemStatus() { return DoCall(bcGet, "/sapi/v1/system/status", {}); }

std::string TvrxHTTP_API_Binance_Rest::GetWalletAllCoinsInformation() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, "/sapi/v1/capital/config/getall", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletDailyAccountSnapshot(const std::string& aType, int64_t aStartTime,
                                                                     int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("type", aType).Add("timestamp", GetTimestamp());
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  AddSpotIf(q, aLimit >= 8, "limit", std::to_string(aLimit));
  return DoCall(bcSignedGet, "/sapi/v1/accountSnapshot", q);
}

std::string TvrxHTTP_API_Binance_Rest::SetWalletDisableFastWithdrawSwitch() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedPostURL, "/sapi/v1/account/disableFastWithdrawSwitch", q);
}

std::string TvrxHTTP_API_Binance_Rest::SetWalletEnableFastWithdrawSwitch() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedPostURL, "/sapi/v1/account/enableFastWithdrawSwitch", q);
}

std::string TvrxHTTP_API_Binance_Rest::WalletWithdraw(const std::string& aCoin, const std::string& aAddress,
                                                      const TvrxHTTPBinanceDecimal& aAmount,
                                                      const std::string& aOrderId, const std::string& aNetworkd,
                                                      const std::string& aAddressTag, bool aTransactionFeeFlag,
                                                      const std::string& aName, int32_t aWalletType) {
  TvrxRESTQuery q;
  q.Add("coin", aCoin).Add("address", aAddress).Add("amount", PositiveText(aAmount, "Amount"));
  q.Add("timestamp", GetTimestamp());
  q.AddText("withdrawOrderId", aOrderId).AddText("network", aNetworkd).AddText("addressTag", aAddressTag);
  AddSpotIf(q, aTransactionFeeFlag, "transactionFeeFlag", "true");
  q.AddText("name", aName).AddInt("walletType", aWalletType);
  return DoCall(bcSignedPostURL, "/sapi/v1/capital/withdraw/apply", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletDepositHistory(const std::string& aCoin, int32_t aStatus,
                                                               int64_t aStartTime, int64_t aEndTime, int32_t aOffset,
                                                               int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("coin", aCoin);
  AddSpotIf(q, aStatus >= 0, "status", std::to_string(aStatus));
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime).AddInt("offset", aOffset);
  AddSpotIf(q, aLimit <= 999, "limit", std::to_string(aLimit));
  return DoCall(bcSignedGet, "/sapi/v1/capital/deposit/hisrec", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletWithdrawHistory(const std::string& aCoin, const std::string& aOrderId,
                                                                int32_t aStatus, int64_t aStartTime, int64_t aEndTime,
                                                                int32_t aOffset, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("coin", aCoin).AddText("withdrawOrderId", aOrderId);
  AddSpotIf(q, aStatus >= 0, "status", std::to_string(aStatus));
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime).AddInt("offset", aOffset);
  AddSpotIf(q, aLimit <= 999, "limit", std::to_string(aLimit));
  return DoCall(bcSignedGet, "/sapi/v1/capital/withdraw/history", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletDepositAddress(const std::string& aCoin, const std::string& aNetwork) {
  TvrxRESTQuery q;
  q.Add("coin", aCoin).Add("timestamp", GetTimestamp()).AddText("network", aNetwork);
  return DoCall(bcSignedGet, "/sapi/v1/capital/deposit/address", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletAccountStatus() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, "/sapi/v1/account/status", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletAccountAPITradingStatus() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, "/sapi/v1/account/apiTradingStatus", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletDustLog(int64_t aStartTime, int64_t aEndTime) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  return DoCall(bcSignedGet, "/sapi/v1/asset/dribblet", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletAssetsConvertedBNB() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedPostURL, "/sapi/v1/asset/dust-btc", q);
}

std::string TvrxHTTP_API_Binance_Rest::WalletDustTransfer(const std::string& aAsset) {
  TvrxRESTQuery q;
  q.Add("asset", aAsset).Add("timestamp", GetTimestamp());
  return DoCall(bcSignedPostURL, "/sapi/v1/asset/dust", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletAssetDividendRecord(const std::string& aAsset, int64_t aStartTime,
                                                                    int64_t aEndTime, int32_t aLimit) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("asset", aAsset);
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  AddSpotIf(q, aLimit != 20, "limit", std::to_string(aLimit));
  return DoCall(bcSignedGet, "/sapi/v1/asset/assetDividend", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletAssetDetail(const std::string& aAsset) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("asset", aAsset);
  return DoCall(bcSignedGet, "/sapi/v1/asset/assetDetail", q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletTradeFee(const std::string& aSymbol) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("symbol", aSymbol);
  return DoCall(bcSignedGet, "/sapi/v1/asset/tradeFee", q);
}

std::string TvrxHTTP_API_Binance_Rest::WalletUserUniversalTransfer(const std::string& aType, const std::string& aAsset,
                                                                   const TvrxHTTPBinanceDecimal& aAmount,
                                                                   const std::string& aFromSymbol,
                                                                   const std::string& aToSymbol) {
  TvrxRESTQuery q;
  q.Add("type", aType).Add("asset", aAsset).Add("amount", PositiveText(aAmount, "Amount"));
  q.Add("timestamp", GetTimestamp());
  q.AddText("fromSymbol", aFromSymbol).AddText("toSymbol", aToSymbol);
  return DoCall(bcSignedPostURL, "/sapi/v1/asset/transfer", q);
}

// The history is read with a GET: the service's POST on this path makes a transfer.
std::string TvrxHTTP_API_Binance_Rest::GetWalletQueryUserUniversalTransferHistory(
    const std::string& aType, int64_t aStartTime, int64_t aEndTime, int32_t aCurrent, int32_t aSize,
    const std::string& aFromSymbol, const std::string& aToSymbol) {
  TvrxRESTQuery q;
  q.Add("type", aType).Add("timestamp", GetTimestamp());
  q.AddInt("startTime", aStartTime).AddInt("endTime", aEndTime);
  AddSpotIf(q, aCurrent >= 2, "current", std::to_string(aCurrent));
  AddSpotIf(q, aSize != 10, "size", std::to_string(aSize));
  q.AddText("fromSymbol", aFromSymbol).AddText("toSymbol", aToSymbol);
  return DoCall(bcSignedGet, "/sapi/v1/asset/transfer", q);
}

std::string TvrxHTTP_API_Binance_Rest::AssetWithValuation(const std::string& aPath, const std::string& aAsset,
                                                          bool aNeetBTCValuation) {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp()).AddText("asset", aAsset);
  AddSpotIf(q, aNeetBTCValuation, "needBtcValuation", "true");
  return DoCall(bcSignedPostURL, aPath, q);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletFundingWallet(const std::string& aAsset, bool aNeetBTCValuation) {
  return AssetWithValuation("/sapi/v1/asset/get-funding-asset", aAsset, aNeetBTCValuation);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletUserAsset(const std::string& aAsset, bool aNeetBTCValuation) {
  return AssetWithValuation("/sapi/v3/asset/getUserAsset", aAsset, aNeetBTCValuation);
}

std::string TvrxHTTP_API_Binance_Rest::GetWalletApiKeyPermission() {
  TvrxRESTQuery q;
  q.Add("timestamp", GetTimestamp());
  return DoCall(bcSignedGet, "/sapi/v1/account/apiRestrictions", q);
}

}  // namespace vrx
