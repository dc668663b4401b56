// KuCoin spot against kucoin-node-sdk, the official connector (and ccxt's kucoin for
// the few calls the SDK makes under another path), and KuCoin futures against ccxt's
// kucoinfutures.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
// Named, not anonymous: the unity build joins every case file into one unit.
namespace kucoin {

// Spot order id shared by the cancel, query, fill and stop cases. The stop cancel-all case appends
// ",x2" to it to make a two-id list.
const std::string kOrder = "5bd6e9286d99522a52e458de";
// Futures order id, used by the futures cancel, query and fills cases.
const std::string kFuturesOrder = "5cdfc138b21023a909e5ad55";

// Sets the same fixed key, secret and passphrase on any client that has KucoinOptions(), so the
// spot and futures clients share one setup. The endpoint is left to the caller because spot and
// futures use different Endpoints members.
template <class T>
void SignAsTheOracle(T& aClient) {
  aClient.KucoinOptions().ApiKey = "oracle-key";
  aClient.KucoinOptions().ApiSecret = kSecret;
  // The passphrase is set alongside key and secret, so all three credentials are filled.
  aClient.KucoinOptions().ApiPassphrase = "oracle-pass";
}

// Spot cases run in one Check call: shortcut and hand-built limit orders, market orders by size
// and by funds, a margin order, stop orders, cancels, order and fill reads, and account and
// sub-account reads.
TEST_F(ConnectorOracle, KucoinSpotSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto kucoin = TComponent::Create<TvrxHTTP_API_Kucoin_Rest>();
  // Aim comes first; then the credentials, then the spot endpoint aimed at the recorder's base
  // URL.
  Aim(*kucoin);
  SignAsTheOracle(*kucoin);
  kucoin->KucoinOptions().Endpoints.Spot = Fixture->URL("");
  Check({
      {"kucoin.limit", [&] { kucoin->PlaceLimitOrder(kosBuy, "BTC-USDT", 0.5, 12345678.9, "oid-1"); }, {}, {}},
      {"kucoin.limit.gtt",
       [&] {
         // Built field by field to set options that no shortcut used here sets: a good-till-time
         // limit order with CancelAfter 60 and Hidden turned on.
         TvrxHTTPKucoinSpotOrder order;
         order.ClientOid = "oid-3";
         order.Side = kosBuy;
         order.Symbol = "BTC-USDT";
         order.OrderType = kotLimit;
         order.Price = 30000;
         order.Size = 0.5;
         order.TimeInForce = ktifGTT;
         order.CancelAfter = 60;
         order.Hidden = true;
         kucoin->PlaceOrder(order);
       },
       {}, {}},
      {"kucoin.market", [&] { kucoin->PlaceMarketOrder(kosSell, "BTC-USDT", 0.5, "oid-2"); }, {}, {}},
      {"kucoin.market.funds", [&] { kucoin->PlaceMarketOrder(kosBuy, "BTC-USDT", 0, "oid-4", 25); }, {}, {}},
      {"kucoin.margin",
       [&] {
         // A margin order carries TradeType kttMarginTrade and a margin mode, here isolated, and
         // is sent through PlaceMarginOrder rather than PlaceOrder.
         TvrxHTTPKucoinSpotOrder order;
         order.ClientOid = "m1";
         order.Side = kosBuy;
         order.Symbol = "BTC-USDT";
         order.OrderType = kotMarket;
         order.Size = 1;
         order.TradeType = kttMarginTrade;
         order.MarginMode = kmmIsolated;
         kucoin->PlaceMarginOrder(order);
       },
       {}, {}},
      {"kucoin.cancel", [&] { kucoin->CancelOrder(kOrder); }, {}, {}},
      {"kucoin.cancel.client", [&] { kucoin->CancelOrderByClientOid("oid-1"); }, {}, {}},
      {"kucoin.cancel.all", [&] { kucoin->CancelAllOrders("BTC-USDT", kttTrade); }, {}, {}},
      {"kucoin.query", [&] { kucoin->GetOrder(kOrder); }, {}, {}},
      {"kucoin.query.client", [&] { kucoin->GetOrderByClientOid("oid-1"); }, {}, {}},
      {"kucoin.orders",
       [&] {
         // Start and end are Unix milliseconds: 1600000060000 - 1600000000000 = 60000, a
         // one-minute window. The status filter is passed as the text "active".
         kucoin->ListOrders("active", "BTC-USDT", kosBuy, kotLimit, kttTrade, 1600000000000, 1600000060000);
       },
       {}, {}},
      {"kucoin.orders.recent", [&] { kucoin->GetRecentOrders(); }, {}, {}},
      {"kucoin.fills", [&] { kucoin->ListFills(kOrder, "BTC-USDT", kosNone, kotNone, 0, 0, kttTrade); }, {}, {}},
      {"kucoin.fills.recent", [&] { kucoin->GetRecentFills(); }, {}, {}},
      {"kucoin.stop.market", [&] { kucoin->PlaceStopMarketOrder(kosSell, "BTC-USDT", 0.5, 29000, kstLoss, 0, "s1"); },
       {}, {}},
      {"kucoin.stop.limit",
       [&] { kucoin->PlaceStopLimitOrder(kosBuy, "BTC-USDT", 0.5, 31500, 31000, kstEntry, "s2"); }, {}, {}},
      {"kucoin.stop.cancel", [&] { kucoin->CancelStopOrder(kOrder); }, {}, {}},
      {"kucoin.stop.cancel.client", [&] { kucoin->CancelStopOrderByClientOid("s1", "BTC-USDT"); }, {}, {}},
      {"kucoin.stop.cancel.all", [&] { kucoin->CancelAllStopOrders("BTC-USDT", kttTrade, kOrder + ",x2"); }, {},
       {}},
      {"kucoin.stop.query", [&] { kucoin->GetStopOrder(kOrder); }, {}, {}},
      {"kucoin.stop.query.client", [&] { kucoin->GetStopOrderByClientOid("s1"); }, {}, {}},
      {"kucoin.stop.list", [&] { kucoin->ListStopOrders("BTC-USDT", kosBuy, kotLimit, kttTrade, 0, 0, 2, "", 50); },
       {}, {}},
      {"kucoin.accounts", [&] { kucoin->GetListAccounts(); }, {}, {}},
      {"kucoin.account", [&] { kucoin->GetAccount("5bd6e9286d99522a52e458de"); }, {}, {}},
      {"kucoin.subaccount", [&] { kucoin->GetAccountBalanceSubAccount("5caefba7d9575a0688f83c45"); }, {}, {}},
      {"kucoin.subusers", [&] { kucoin->GetAllSubAccounts(); }, {}, {}},
  });
}

// Futures cases against ccxt's kucoinfutures: market, limit and leverage-carrying orders, a
// hand-built stop order and reduce-only order, mass cancels, order, position and fill reads,
// margin and risk-limit changes, and funding reads.
TEST_F(ConnectorOracle, KucoinFuturesSendsWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto futures = TComponent::Create<TvrxHTTP_API_Kucoin_Futures_Rest>();
  Aim(*futures);
  // SignAsTheOracle fits the futures client too, since it exposes the same KucoinOptions
  // credential fields.
  SignAsTheOracle(*futures);
  // The futures client reads Endpoints.Futures, not Spot, so that is the member aimed at the
  // recorder.
  futures->KucoinOptions().Endpoints.Futures = Fixture->URL("");
  Check({
      {"kucoinfutures.market", [&] { futures->PlaceMarketOrder(kosBuy, "XBTUSDM", 1, "", "f1"); }, {}, {}},
      {"kucoinfutures.limit", [&] { futures->PlaceLimitOrder(kosBuy, "XBTUSDM", 3, 30000.5, "", "f2"); }, {}, {}},
      {"kucoinfutures.leverage", [&] { futures->PlaceMarketOrder(kosSell, "XBTUSDM", 2, "5", "f5"); }, {}, {}},
      {"kucoinfutures.stop",
       [&] {
         // A stop-limit order built by hand: limit price 30000.5, stop direction ksftUp, stop
         // price type ksptMP and stop price 31000. No shortcut used here takes these stop fields.
         TvrxHTTPKucoinFuturesOrder order;
         order.ClientOid = "f3";
         order.Side = kosBuy;
         order.Symbol = "XBTUSDM";
         order.OrderType = kotLimit;
         order.Price = 30000.5;
         order.Size = 3;
         order.Stop = ksftUp;
         order.StopPriceType = ksptMP;
         order.StopPrice = 31000;
         futures->PlaceOrder(order);
       },
       {}, {}},
      {"kucoinfutures.reduce",
       [&] {
         // A market sell of size 1 with ReduceOnly set, a flag only this hand-built order carries.
         TvrxHTTPKucoinFuturesOrder order;
         order.ClientOid = "f4";
         order.Side = kosSell;
         order.Symbol = "XBTUSDM";
         order.OrderType = kotMarket;
         order.Size = 1;
         order.ReduceOnly = true;
         futures->PlaceOrder(order);
       },
       {}, {}},
      {"kucoinfutures.cancel", [&] { futures->CancelOrder(kFuturesOrder); }, {}, {}},
      {"kucoinfutures.cancel.all", [&] { futures->LimitOrderMassCancellation("XBTUSDM"); }, {}, {}},
      {"kucoinfutures.cancel.stops", [&] { futures->StopOrderMassCancellation("XBTUSDM"); }, {}, {}},
      {"kucoinfutures.orders", [&] { futures->GetOrderList(); }, {}, {}},
      {"kucoinfutures.stops", [&] { futures->GetUntriggeredStopOrderList("XBTUSDM"); }, {}, {}},
      {"kucoinfutures.done", [&] { futures->GetListOrdersCompleted24hr(); }, {}, {}},
      {"kucoinfutures.query", [&] { futures->GetOrder(kFuturesOrder); }, {}, {}},
      {"kucoinfutures.query.client", [&] { futures->GetOrderByClientOid("f1"); }, {}, {}},
      {"kucoinfutures.position", [&] { futures->GetPositionDetails("XBTUSDM"); }, {}, {}},
      {"kucoinfutures.positions", [&] { futures->GetPositionList(); }, {}, {}},
      // The service documents the margin as a Number; ccxt writes it as text, which
      // the service reads as well.
      {"kucoinfutures.margin", [&] { futures->AddMarginManually("XBTUSDM", 0.5, "b1"); }, {}, {}, {"margin"}},
      {"kucoinfutures.autodeposit", [&] { futures->AutoDepositMargin("XBTUSDM", true); }, {}, {}},
      {"kucoinfutures.risklimit", [&] { futures->AdjustRiskLimitLevel("XBTUSDM", 2); }, {}, {}},
      {"kucoinfutures.balance", [&] { futures->GetAccountOverview("XBT"); }, {}, {}},
      {"kucoinfutures.transactions",
       [&] { futures->GetTransactionHistory(1, 2, "RealisedPNL", 0, 50, "XBT", true); }, {}, {}},
      {"kucoinfutures.fills", [&] { futures->GetFills(kFuturesOrder, "XBTUSDM"); }, {}, {}},
      {"kucoinfutures.fills.recent", [&] { futures->GetRecentFills(); }, {}, {}},
      {"kucoinfutures.openvalue", [&] { futures->ActiveOrderValueCalculation("XBTUSDM"); }, {}, {}},
      {"kucoinfutures.risklimits", [&] { futures->ObtainFuturesRiskLimitLevel("XBTUSDM"); }, {}, {}},
      {"kucoinfutures.funding", [&] { futures->GetFundingHistory("XBTUSDM"); }, {}, {}},
  });
}

}  // namespace kucoin
}  // namespace connector_oracle
}  // namespace vrx::test
