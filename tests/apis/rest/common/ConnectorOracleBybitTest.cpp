// Bybit spot and contract clients against bybit-api, the official connector.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
namespace {

TEST_F(ConnectorOracle, BybitContractsSendWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  TBybitContracts contracts;
  auto& perpetual = contracts.Perpetual;
  auto& futures = contracts.Futures;
  auto& usdt = contracts.USDT;
  auto inverse = [](TvrxHTTPBybitOrderSide aSide, double aQty, double aPrice, TvrxHTTPBybitTimeInForce aTif) {
    TvrxHTTPBybitFuturesInverseOrder order;
    order.Side = aSide;
    order.Symbol = "BTCUSD";
    order.OrderType = bbotLimit;
    order.Qty = aQty;
    order.Price = aPrice;
    order.TimeInForce = aTif;
    return order;
  };
  Check({
      {"bybit.inverse.order",
       [&] {
         auto order = inverse(bbosSell, 100, 30000, bbtifGTC);
         perpetual.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.inverse.ioc",
       [&] {
         auto order = inverse(bbosBuy, 10, 29000, bbtifIOC);
         perpetual.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.inverse.cancel", [&] { perpetual.CancelActiveOrder("BTCUSD", "abc-1", ""); }, {}, {}},
      {"bybit.inverse.leverage", [&] { perpetual.SetLeverage("BTCUSD", 5, 5); }, {}, {}},
      {"bybit.inverse.position", [&] { perpetual.GetMyPosition("BTCUSD"); }, {}, {}},
      {"bybit.futures.order",
       [&] {
         auto order = inverse(bbosSell, 100, 30000, bbtifPostOnly);
         futures.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.futures.leverage", [&] { futures.SetLeverage("BTCUSD", 5, 3); }, {}, {}},
      // The shortcut names the one-way position (0) the connector's example leaves to
      // the service's default.
      {"bybit.linear.order", [&] { usdt.PlaceMarketOrder("BTCUSDT", bbosBuy, 10); }, {"position_idx"}, {}},
      {"bybit.linear.leverage", [&] { usdt.SetLeverage("BTCUSDT", 10, 10); }, {}, {}},
  });
}

TEST_F(ConnectorOracle, BybitSpotSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto aim = [&](auto& aRest) {
    Aim(aRest);
    aRest.BybitOptions().ApiKey = "oracle-key";
    aRest.BybitOptions().ApiSecret = kSecret;
    aRest.BybitOptions().Endpoints.Production = Fixture->URL("");
  };
  TvrxHTTP_API_Bybit_Spot spot(nullptr);
  TvrxHTTP_API_Bybit_Inverse_Perpetual perpetual(nullptr);
  aim(spot);
  aim(perpetual);
  Check({
      {"bybit.spot.limit", [&] { spot.PlaceLimitOrder("BTCUSDT", bbosBuy, 0.5, 12345678.9); }, {}, {}},
      {"bybit.spot.market", [&] { spot.PlaceMarketOrder("BTCUSDT", bbosSell, 0.5); }, {}, {}},
      {"bybit.spot.cancel", [&] { spot.CancelActiveOrder("1234567890", ""); }, {}, {}},
      {"bybit.spot.query", [&] { spot.GetActiveOrder("1234567890", ""); }, {}, {}},
      {"bybit.spot.balance", [&] { spot.GetWalletBalance(); }, {}, {}},
      {"bybit.inverse.balance", [&] { perpetual.GetWalletBalance("BTC"); }, {}, {}},
  });
}

TEST_F(ConnectorOracle, BybitContractReadsAndCancelsSendWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  TBybitContracts contracts;
  auto& perpetual = contracts.Perpetual;
  auto& futures = contracts.Futures;
  auto& usdt = contracts.USDT;
  Check({
      {"bybit.inverse.query", [&] { perpetual.QueryActiveOrder("BTCUSD", "abc-1", ""); }, {}, {}},
      {"bybit.futures.cancel", [&] { futures.CancelActiveOrder("BTCUSD", "", "link-1"); }, {}, {}},
      {"bybit.futures.position", [&] { futures.GetMyPosition("BTCUSD"); }, {}, {}},
      {"bybit.linear.cancel", [&] { usdt.CancelActiveOrder("BTCUSDT", "abc-2", ""); }, {}, {}},
      {"bybit.linear.query", [&] { usdt.QueryActiveOrder("BTCUSDT", "abc-2", ""); }, {}, {}},
      {"bybit.linear.position", [&] { usdt.GetMyPosition("BTCUSDT"); }, {}, {}},
      {"bybit.linear.balance", [&] { usdt.GetWalletBalance("USDT"); }, {}, {}},
  });
}

}  // namespace
}  // namespace connector_oracle
}  // namespace vrx::test
