// Bybit spot and contract clients against bybit-api, the official connector.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
// Named, not anonymous: the unity build joins every case file into one unit.
namespace bybit {

// Each case passed to Check pairs a name, a call that sends one request, the parameters only our
// request carries and the parameters only the connector's request carries; empty sets mean both
// requests must match exactly. This test covers order placement, leverage and position reads
// across the three contract clients.
TEST_F(ConnectorOracle, BybitContractsSendWhatTheOfficialConnectorSends) {
  // Without the npm connectors there is nothing to compare against, so the test is reported as
  // skipped rather than failed.
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  // One object holds the perpetual, futures and USDT clients. The references below only shorten
  // the case code, and the lambdas capture them by reference, which is sound because contracts
  // outlives the Check call.
  TBybitContracts contracts;
  auto& perpetual = contracts.Perpetual;
  auto& futures = contracts.Futures;
  auto& usdt = contracts.USDT;
  // Builds a BTCUSD limit order from side, quantity, price and time in force, leaving every other
  // field at its default, so the three inverse cases differ only in these four values: for example
  // a GTC sell of 100 at 30000.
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
  // Check runs the cases in the order listed, one request each.
  Check({
      {"bybit.inverse.order",
       [&] {
         // A plain good-till-cancelled sell on the perpetual client: 100 contracts at 30000.
         auto order = inverse(bbosSell, 100, 30000, bbtifGTC);
         perpetual.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.inverse.ioc",
       [&] {
         // Same builder with IOC, a buy of 10 at 29000, to check how our client writes a second
         // time in force.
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
         // The futures client gets the post-only time in force, so each of GTC, IOC and PostOnly
         // is exercised once across the inverse and futures clients.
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

// Spot orders and the wallet balance of the spot and inverse perpetual clients, compared with the
// official connector.
TEST_F(ConnectorOracle, BybitSpotSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  // Generic so the one lambda can set up both client types below. It points each client at the
  // fixture's production URL and signs with the oracle key and kSecret, which every case needs
  // before it can send.
  auto aim = [&](auto& aRest) {
    Aim(aRest);
    aRest.BybitOptions().ApiKey = "oracle-key";
    aRest.BybitOptions().ApiSecret = kSecret;
    aRest.BybitOptions().Endpoints.Production = Fixture->URL("");
  };
  // Both clients are built on the stack with no owner, unlike the contract clients, which come
  // ready from TBybitContracts.
  TvrxHTTP_API_Bybit_Spot spot(nullptr);
  TvrxHTTP_API_Bybit_Inverse_Perpetual perpetual(nullptr);
  // Setup has to run before Check, since every case sends a signed request to the fixture.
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

// Reads and cancels on the three contract clients. The futures cancel names only the link id, the
// other cancels and queries only the order id, so both ways of naming an order are covered.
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

// The inverse contracts' shortcuts, conditional orders, lists and position calls. The
// connector writes the JSON types its caller gives, so its side of each case uses the
// types of the service's version 2 documentation: numbers for quantities, prices,
// indexes and leverages, texts for the inverse stop orders' quantity and prices and for
// the margin of a margin change.
TEST_F(ConnectorOracle, BybitInverseOrdersListsAndPositionsSendWhatTheOfficialConnectorSends) {
  // Same skip rule as the other connector tests.
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  TBybitContracts contracts;
  auto& perpetual = contracts.Perpetual;
  auto& futures = contracts.Futures;
  // Builds a conditional BTCUSD limit order with base price 30000, stop 29500, limit price 29000.5
  // and take profit 35000, triggered on the last price. The perpetual and futures stop cases share
  // it so they differ only in side and in the position index added for futures.
  auto stop = [](TvrxHTTPBybitOrderSide aSide) {
    TvrxHTTPBybitFuturesInverseOrder order;
    order.Side = aSide;
    order.Symbol = "BTCUSD";
    order.OrderType = bbotLimit;
    order.Qty = 10;
    order.Price = 29000.5;
    order.BasePrice = 30000;
    order.StopPx = 29500;
    order.TakeProfit = 35000;
    order.TriggerBy = bbtbLastPrice;
    order.OrderLinkId = "stop-1";
    return order;
  };
  Check({
      {"bybit.inverse.market", [&] { perpetual.PlaceMarketOrder("BTCUSD", bbosBuy, 10); }, {}, {}},
      {"bybit.inverse.limit", [&] { perpetual.PlaceLimitOrder("BTCUSD", bbosSell, 25, 31000.5); }, {}, {}},
      {"bybit.inverse.tpsl",
       [&] {
         // An active order carrying take profit and stop loss, with the take profit triggered on
         // the mark price and reduce-only set, so the optional TP/SL fields and the boolean are
         // compared too.
         TvrxHTTPBybitFuturesInverseOrder order;
         order.Side = bbosBuy;
         order.Symbol = "BTCUSD";
         order.OrderType = bbotLimit;
         order.Qty = 10;
         order.Price = 29000;
         order.TakeProfit = 35000;
         order.StopLoss = 25000.5;
         order.TpTriggerBy = bbtbMarkPrice;
         order.ReduceOnly = true;
         order.OrderLinkId = "link-2";
         perpetual.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.inverse.stop",
       [&] {
         // The perpetual stop leaves PositionIdx at its default, in line with the perpetual
         // holding one position per symbol.
         auto order = stop(bbosSell);
         perpetual.PlaceConditionalOrder(order);
       },
       {},
       {}},
      {"bybit.inverse.list", [&] { perpetual.GetActiveOrder("BTCUSD", "New", "prev", 50); }, {}, {}},
      {"bybit.inverse.stops", [&] { perpetual.GetConditionalOrder("BTCUSD", "Untriggered", "", 30); }, {}, {}},
      {"bybit.inverse.stopquery", [&] { perpetual.QueryConditionalOrder("BTCUSD", "s-1", ""); }, {}, {}},
      {"bybit.inverse.cancelall", [&] { perpetual.CancelAllActiveOrders("BTCUSD"); }, {}, {}},
      {"bybit.inverse.stopcancel", [&] { perpetual.CancelConditionalOrder("BTCUSD", "s-1", ""); }, {}, {}},
      {"bybit.inverse.stopcancelall", [&] { perpetual.CancelAllConditionalOrders("BTCUSD"); }, {}, {}},
      {"bybit.inverse.trades", [&] { perpetual.GetUserTradeRecords("BTCUSD", "abc-1", 0, 2, 50, "desc"); }, {}, {}},
      {"bybit.inverse.pnl", [&] { perpetual.GetClosedProfitAndLoss("BTCUSD", 0, 0, "Trade", 2, 50); }, {}, {}},
      {"bybit.inverse.tradingstop",
       [&] { perpetual.SetTradingStop("BTCUSD", 0, 35000, 25000.5, 0, bbtbMarkPrice, bbtbNone, 0, 0, 0); },
       {},
       {}},
      {"bybit.inverse.tpslmode", [&] { perpetual.FullPartialPositionSwitch(true, "BTCUSD"); }, {}, {}},
      {"bybit.inverse.isolated", [&] { perpetual.CrossIsolatedMarginSwitch("BTCUSD", true, 5, 5); }, {}, {}},
      {"bybit.futures.market", [&] { futures.PlaceMarketOrder("BTCUSD", bbosSell, 10); }, {}, {}},
      {"bybit.futures.limit", [&] { futures.PlaceLimitOrder("BTCUSD", bbosBuy, 25, 29000.5); }, {}, {}},
      {"bybit.futures.stop",
       [&] {
         // The futures stop sets position index 1, a field the perpetual stop leaves out.
         auto order = stop(bbosBuy);
         order.PositionIdx = 1;
         futures.PlaceConditionalOrder(order);
       },
       {},
       {}},
      {"bybit.futures.query", [&] { futures.QueryActiveOrder("BTCUSD", "abc-3", ""); }, {}, {}},
      {"bybit.futures.list", [&] { futures.GetActiveOrder("BTCUSD", "Filled", "", 40, "c-1"); }, {}, {}},
      {"bybit.futures.stops", [&] { futures.GetConditionalOrder("BTCUSD", "", "next", 25); }, {}, {}},
      {"bybit.futures.stopquery", [&] { futures.QueryConditionalOrder("BTCUSD", "", "link-3"); }, {}, {}},
      {"bybit.futures.cancelall", [&] { futures.CancelAllActiveOrders("BTCUSD"); }, {}, {}},
      {"bybit.futures.stopcancel", [&] { futures.CancelConditionalOrder("BTCUSD", "", "link-3"); }, {}, {}},
      {"bybit.futures.stopcancelall", [&] { futures.CancelAllConditionalOrders("BTCUSD"); }, {}, {}},
      {"bybit.futures.margin", [&] { futures.ChargeMargin("BTCUSD", 1, "-0.5"); }, {}, {}},
      {"bybit.futures.tradingstop",
       [&] { futures.SetTradingStop("BTCUSD", 2, 0, 25000, 150, bbtbNone, bbtbIndexPrice, 31000, 5, 0); },
       {},
       {}},
      {"bybit.futures.mode", [&] { futures.PositionModeSwitch(3, "BTCUSD", ""); }, {}, {}},
      {"bybit.futures.isolated", [&] { futures.CrossIsolatedMarginSwitch("BTCUSD", false, 10, 3); }, {}, {}},
      {"bybit.futures.trades", [&] { futures.GetUserTradeRecords("BTCUSD", "", 1700000000000, 0, 100); }, {}, {}},
      {"bybit.futures.pnl", [&] { futures.GetClosedProfitAndLoss("BTCUSD", 1700000000, 1700086400); }, {}, {}},
  });
}

// The inverse calls the connector has no method for (or one on another path), against
// ccxt 2.1.48's endpoint methods for the documented paths.
TEST_F(ConnectorOracle, BybitInverseRiskAndFeeCallsSendWhatCcxtSends) {
  // These cases compare against ccxt 2.1.48's endpoint methods as well, so both it and the
  // connectors must be present.
  if (!ConnectorsInstalled() || !Ccxt2Installed()) GTEST_SKIP() << "the npm connectors or ccxt 2.1.48 are missing";
  // Clients are reached through contracts directly, with no local references, since each case uses
  // a single call.
  TBybitContracts contracts;
  Check({
      {"bybit.inverse.risk", [&] { contracts.Perpetual.SetRiskLimit("BTCUSD", 2); }, {}, {}},
      // The perpetual has one position per symbol: its risk-limit endpoint takes no index.
      {"bybit.inverse.riskidx", [&] { contracts.Perpetual.SetRiskLimit("BTCUSD", 3, 0); }, {}, {}},
      {"bybit.futures.risk", [&] { contracts.Futures.SetRiskLimit("BTCUSD", 2, 1); }, {}, {}},
      {"bybit.inverse.feerate", [&] { contracts.Perpetual.QueryTradingFeeRate("BTCUSD"); }, {}, {}},
      // bybit-api 3.10.0 posts this one to a path without "/v2/private".
      {"bybit.inverse.margin", [&] { contracts.Perpetual.ChargeMargin("BTCUSD", 0, "0.01"); }, {}, {}},
      {"bybit.futures.feerate", [&] { contracts.Futures.QueryTradingFeeRate("BTCUSD"); }, {}, {}},
  });
}

// USDT perpetual orders, conditional orders, lists and position calls, compared with the official
// connector.
TEST_F(ConnectorOracle, BybitUSDTOrdersListsAndPositionsSendWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  TBybitContracts contracts;
  auto& usdt = contracts.USDT;
  // Only the limit shortcut expects an extra parameter from our side, position_idx. Every other
  // case in this list must match the connector exactly.
  Check({
      // As the market shortcut: the one-way position (0) named, a default the
      // connector's call leaves to the service.
      {"bybit.linear.limit", [&] { usdt.PlaceLimitOrder("BTCUSDT", bbosSell, 2, 30000.5); }, {"position_idx"}, {}},
      {"bybit.linear.tpsl",
       [&] {
         // A post-only limit order with take profit and stop loss on separate triggers (last price
         // and mark price) and position index 1, so each of these fields is checked on the linear
         // client.
         TvrxHTTPBybitUSDPerpetualOrder order;
         order.Side = bbosBuy;
         order.Symbol = "BTCUSDT";
         order.OrderType = bbotLimit;
         order.Qty = 0.25;
         order.Price = 29000;
         order.TimeInForce = bbtifPostOnly;
         order.TakeProfit = 35000;
         order.StopLoss = 25000.5;
         order.TpTriggerBy = bbtbLastPrice;
         order.SlTriggerBy = bbtbMarkPrice;
         order.PositionIdx = 1;
         order.OrderLinkId = "link-4";
         usdt.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.linear.stop",
       [&] {
         // A reduce-only conditional market order: base price 30000, stop 29000.5 on the mark
         // price, and a stop loss of 28000. It has no limit price because the order type is
         // market.
         TvrxHTTPBybitUSDPerpetualOrder order;
         order.Side = bbosSell;
         order.Symbol = "BTCUSDT";
         order.OrderType = bbotMarket;
         order.Qty = 0.5;
         order.BasePrice = 30000;
         order.StopPx = 29000.5;
         order.TriggerBy = bbtbMarkPrice;
         order.ReduceOnly = true;
         order.StopLoss = 28000;
         usdt.PlaceConditionalOrder(order);
       },
       {},
       {}},
      {"bybit.linear.list", [&] { usdt.GetActiveOrder("BTCUSDT", "", "", "desc", 2, 50, "New"); }, {}, {}},
      {"bybit.linear.stops", [&] { usdt.GetConditionalOrder("BTCUSDT", "s-2", "", "", 0, 30, ""); }, {}, {}},
      {"bybit.linear.stopquery", [&] { usdt.QueryConditionalOrder("BTCUSDT", "", "link-5"); }, {}, {}},
      {"bybit.linear.cancelall", [&] { usdt.CancelAllActiveOrders("BTCUSDT"); }, {}, {}},
      {"bybit.linear.stopcancel", [&] { usdt.CancelConditionalOrder("BTCUSDT", "s-2", ""); }, {}, {}},
      {"bybit.linear.stopcancelall", [&] { usdt.CancelAllConditionalOrders("BTCUSDT"); }, {}, {}},
      {"bybit.linear.autoadd", [&] { usdt.SetAutoAddMargin("BTCUSDT", bbosBuy, true, 1); }, {}, {}},
      {"bybit.linear.isolated", [&] { usdt.CrossIsolatedMarginSwitch("BTCUSDT", true, 10, 5); }, {}, {}},
      {"bybit.linear.mode", [&] { usdt.PositionModeSwitch(true, "BTCUSDT", ""); }, {}, {}},
      {"bybit.linear.tpslmode", [&] { usdt.FullPartialPositionSwitch(false, "BTCUSDT"); }, {}, {}},
      {"bybit.linear.margin", [&] { usdt.AddReduceMargin("BTCUSDT", bbosSell, 10.5); }, {}, {}},
      {"bybit.linear.tradingstop",
       [&] { usdt.SetTradingStop("BTCUSDT", bbosBuy, 35000, 25000.5, 0, bbtbLastPrice, bbtbNone, 0.1, 0, 0); },
       {},
       {}},
      {"bybit.linear.risk", [&] { usdt.SetRiskLimit("BTCUSDT", bbosBuy, 2, 1); }, {}, {}},
      {"bybit.linear.trades", [&] { usdt.GetUserTradeRecords("BTCUSDT", 1700000000000, 0, "Trade", 2, 100); }, {}, {}},
      {"bybit.linear.history", [&] { usdt.GetExtendedUserTradeRecords("BTCUSDT", 0, 0, "", "tok-1", 50); }, {}, {}},
      {"bybit.linear.pnl", [&] { usdt.GetClosedProfitAndLoss("BTCUSDT", 0, 0, "", 0, 50); }, {}, {}},
      {"bybit.linear.limitinfo", [&] { usdt.GetOpenInterestLimitInfo("BTCUSDT"); }, {}, {}},
  });
}

// Spot lists, batch cancels and the order category (an integer to the service), and the
// wallet records every contract client shares.
TEST_F(ConnectorOracle, BybitSpotListsAndWalletRecordsSendWhatTheOfficialConnectorSends) {
  // Same skip rule; the wallet-record cases need the connector too.
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  // This standalone spot client is prepared through TBybitContracts::Aim, while the earlier spot
  // test configured its clients by hand with its own lambda.
  TvrxHTTP_API_Bybit_Spot spot(nullptr);
  TBybitContracts::Aim(spot);
  // The contract clients serve only the wallet, fund and key-info cases at the end of the list.
  TBybitContracts contracts;
  Check({
      {"bybit.spot.tpsl",
       [&] {
         // A spot order with order category 1 and a trigger price of 24000.5, a limit IOC buy of
         // 0.5 at 25000. The category reaches the service as an integer, which this case and the
         // cancel and query cases after it check.
         TvrxHTTPBybitSpotOrder order;
         order.Symbol = "BTCUSDT";
         order.OrderQty = 0.5;
         order.Side = bbosBuy;
         order.OrderType = bbotLimit;
         order.TimeInForce = bbtifIOC;
         order.OrderPrice = 25000;
         order.OrderLinkId = "spot-1";
         // The same category value 1 is passed to the cancel, query and batch-cancel cases that
         // follow, so the integer form is compared on every spot call that takes it.
         order.OrderCategory = 1;
         order.TriggerPrice = 24000.5;
         spot.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.spot.cancelcategory", [&] { spot.CancelActiveOrder("", "spot-1", 1); }, {}, {}},
      {"bybit.spot.querycategory", [&] { spot.GetActiveOrder("1234567890", "", 1); }, {}, {}},
      {"bybit.spot.batchcancel", [&] { spot.BatchCancelActiveOrder("BTCUSDT", bbosBuy, "LIMIT,LIMIT_MAKER", 1); }, {}, {}},
      {"bybit.spot.batchids", [&] { spot.BatchCancelActiveOrderByIDs("111,222"); }, {}, {}},
      {"bybit.spot.open", [&] { spot.GetOpenOrders("BTCUSDT", "", 100); }, {}, {}},
      {"bybit.spot.history", [&] { spot.GetOrderHistory("BTCUSDT", "", 50, 0, 0, 1); }, {}, {}},
      {"bybit.spot.trades", [&] { spot.GetTradeHistory("BTCUSDT", "", 20, 1700000000000); }, {}, {}},
      {"bybit.inverse.funds",
       [&] { contracts.Perpetual.GetWalletFundRecords("2023-01-01", "2023-02-01", "", "BTC", "Deposit", 2, 50); },
       {},
       {}},
      {"bybit.inverse.withdrawals",
       [&] { contracts.Perpetual.GetWithdrawFundRecords("2023-01-01", "", "BTC", "Pending", 2); },
       {},
       {}},
      {"bybit.inverse.exchanges", [&] { contracts.Perpetual.GetAssetExchangeRecords(50, 0, "Prev"); }, {}, {}},
      {"bybit.futures.balance", [&] { contracts.Futures.GetWalletBalance("BTC"); }, {}, {}},
      {"bybit.inverse.apikey", [&] { contracts.Perpetual.GetApiKeyInfo(); }, {}, {}},
      {"bybit.inverse.lcp", [&] { contracts.Perpetual.GetLcpInfo("BTCUSD"); }, {}, {}},
      {"bybit.linear.withdrawals", [&] { contracts.USDT.GetWithdrawFundRecords("", "", "USDT", "", 0, 30); }, {}, {}},
  });
}

}  // namespace bybit
}  // namespace connector_oracle
}  // namespace vrx::test
