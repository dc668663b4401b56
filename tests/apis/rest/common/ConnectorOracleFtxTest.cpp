// FTX against ccxt 2.1.48.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
// Named, not anonymous: the unity build joins every case file into one unit.
namespace ftx {

// Runs the FTX client's plain and trigger orders, order edits, cancels, reads, a subaccount
// transfer, the leverage change and a withdrawal against ccxt 2.1.48's FTX code in one Check call.
TEST_F(ConnectorOracle, FtxSendsWhatCcxt2Sends) {
  // Both checks must pass. The || stops at the first failing one, so Ccxt2Installed is not asked
  // when the general connectors are already missing, and either gap leads to a skip with the same
  // message.
  if (!ConnectorsInstalled() || !Ccxt2Installed()) GTEST_SKIP() << "ccxt 2.1.48 is not installed";
  // Create builds the client as a component. The case lambdas capture rest by reference, and it
  // lives until this test body returns.
  auto rest = TComponent::Create<TvrxHTTP_API_FTX_Rest>();
  // Aim prepares the client for the recorder fixture before its options are set.
  Aim(*rest);
  // Credentials are fixed texts, so the run needs no real account and is configured alike every
  // time.
  rest->FTXOptions().ApiKey = "oracle-key";
  rest->FTXOptions().ApiSecret = kSecret;
  // The FTX client takes its address from Endpoints.Global, so that is the member pointed at the
  // recorder's base URL.
  rest->FTXOptions().Endpoints.Global = Fixture->URL("");
  // Our market order names "no client id" (null, the form the service's documentation
  // shows); ccxt asks positions with their average price.
  Check({
      {"ftx.limit", [&] { rest->PlaceLimitOrder("BTC-PERP", ftosBuy, 0.5, 12345.5, "c-1"); }, {}, {}},
      {"ftx.market", [&] { rest->PlaceMarketOrder("BTC-PERP", ftosSell, 0.5); }, {"clientId"}, {}},
      {"ftx.stop", [&] { rest->PlaceTriggerStopOrder("BTC-PERP", ftosSell, 0.5, 29000.5); }, {}, {}},
      {"ftx.trailing", [&] { rest->PlaceTriggerTrailingStopOrder("BTC-PERP", ftosSell, 0.5, -50.5); }, {}, {}},
      {"ftx.takeprofit", [&] { rest->PlaceTriggerTakeProfitOrder("BTC-PERP", ftosSell, 0.5, 31000.5, 31010.5); }, {},
       {}},
      {"ftx.modify", [&] { rest->ModifyOrder(123456, 12400.5, 0.75); }, {}, {}},
      {"ftx.modifyclient", [&] { rest->ModifyOrderByClientId("c-1", 12400.5, 0.75); }, {}, {}},
      // A stop market order has no order price to change.
      {"ftx.modifystop", [&] { rest->ModifyTriggerOrder_StopLoss(123456, 0.75, 28900.5, 0); }, {}, {}},
      {"ftx.modifystoplimit", [&] { rest->ModifyTriggerOrder_TakeProfit(123456, 0.75, 28900.5, 28890.5); }, {}, {}},
      {"ftx.modifytrailing", [&] { rest->ModifyTriggerOrder_TrailingStop(123456, 0.75, -60.5); }, {}, {}},
      {"ftx.querycli", [&] { rest->GetOrderStatusByClientId("c-1"); }, {}, {}},
      {"ftx.cancelcli", [&] { rest->CancelOrderByClientId("c-1"); }, {}, {}},
      {"ftx.canceltrigger", [&] { rest->CancelOpenTriggerOrder(123456); }, {}, {}},
      {"ftx.cancelall", [&] { rest->CancelAllOrders("BTC-PERP"); }, {}, {}},
      {"ftx.openorders", [&] { rest->GetOpenOrders("BTC-PERP"); }, {}, {}},
      {"ftx.opentriggers", [&] { rest->GetOpenTriggerOrders("BTC-PERP", fttotNone); }, {}, {}},
      {"ftx.transfer", [&] { rest->TransferBetweenSubaccounts("USDT", 10.5, "main", "sub1"); }, {}, {}},
      {"ftx.orderhistory", [&] { rest->GetOrderHistory("BTC-PERP"); }, {}, {}},
      {"ftx.fills", [&] { rest->GetFills("BTC-PERP"); }, {}, {}},
      {"ftx.depositaddress", [&] { rest->GetDepositAddress("USDT", "trx"); }, {}, {}},
      {"ftx.deposits", [&] { rest->GetDepositHistory(); }, {}, {}},
      {"ftx.withdrawals", [&] { rest->GetWithdrawalHistory(); }, {}, {}},
      {"ftx.cancel", [&] { rest->CancelOrder(123456); }, {}, {}},
      {"ftx.query", [&] { rest->GetOrderStatus(123456); }, {}, {}},
      {"ftx.balance", [&] { rest->GetBalances(); }, {}, {}},
      {"ftx.positions", [&] { rest->GetPositions(); }, {}, {"showAvgPrice"}},
      {"ftx.leverage", [&] { rest->ChangeAccountLeverage(5); }, {}, {}},
      {"ftx.withdraw", [&] { rest->RequestWithdrawal("USDT", 10.5, "0xaddress", "tag-1", "pw", "123456"); }, {}, {}},
  });
}

}  // namespace ftx
}  // namespace connector_oracle
}  // namespace vrx::test
