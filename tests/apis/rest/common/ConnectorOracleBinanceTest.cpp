// Binance spot (@binance/connector) and USD-M futures (ccxt) against the parameter oracle.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
// Named, not anonymous: the unity build joins every case file into one unit.
namespace binance {

// A client that signs with the oracle's key and trusts the recorder's CA.
template <class T>
TComponentPtr<T> Signed(TComponentPtr<T> aRest) {
  aRest->TLSOptions().RootCertFile = ConnectorOracle::Recorder().CAFile();
  aRest->BinanceOptions().ApiKey = "oracle-key";
  aRest->BinanceOptions().ApiSecret = kSecret;
  return aRest;
}

TEST_F(ConnectorOracle, BinanceSpotSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = Signed(TComponent::Create<TvrxHTTP_API_Binance_Rest>());
  rest->BinanceOptions().Endpoints.Spot = Fixture->URL("");
  Check({
      {"binance.limit", [&] { rest->PlaceLimitOrder(bosBuy, "BTCUSDT", 0.01, 123456789.1); }, {}, {}},
      {"binance.stoplimit", [&] { rest->PlaceStopOrder(bosSell, "BTCUSDT", 0.01, 29100, 29000); }, {}, {}},
      {"binance.cancel", [&] { rest->CancelOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binance.query", [&] { rest->QueryOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binance.account", [&] { rest->GetAccountInformation(); }, {}, {}},
      {"binance.withdraw", [&] { rest->WalletWithdraw("BTC", "bc1qaddress", 0.5, "", "", "", false, "", 0); }, {},
       {}},
  });
}

TEST_F(ConnectorOracle, BinanceSpotListsAndWalletCallsSendWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = Signed(TComponent::Create<TvrxHTTP_API_Binance_Rest>());
  rest->BinanceOptions().Endpoints.Spot = Fixture->URL("");
  Check({
      {"binance.market", [&] { rest->PlaceMarketOrder(bosSell, "BTCUSDT", 0.01); }, {}, {}},
      {"binance.cancel.client", [&] { rest->CancelOrder("BTCUSDT", 0, "my-1"); }, {}, {}},
      {"binance.query.client", [&] { rest->QueryOrder("BTCUSDT", 0, "my-1"); }, {}, {}},
      {"binance.cancelall", [&] { rest->CancelAllOpenOrders("BTCUSDT"); }, {}, {}},
      {"binance.open", [&] { rest->GetOpenOrders("BTCUSDT"); }, {}, {}},
      {"binance.all", [&] { rest->GetAllOrders("BTCUSDT", 100, 0, 0, 500); }, {}, {}},
      {"binance.oco.cancel", [&] { rest->CancelOCO("BTCUSDT", 10, "", ""); }, {}, {}},
      {"binance.oco.query", [&] { rest->QueryOCO("BTCUSDT", 10, ""); }, {}, {}},
      {"binance.oco.all", [&] { rest->GetAllOCO(5, 0, 0, 100); }, {}, {}},
      {"binance.oco.open", [&] { rest->GetOpenOCO(); }, {}, {}},
      {"binance.trades", [&] { rest->GetAccountTradeList("BTCUSDT", 1700000000000, 0, 0, 50); }, {}, {}},
      {"binance.withdraw.network",
       [&] { rest->WalletWithdraw("USDT", "TAddress", 10.5, "w-1", "TRX", "memo-1", true, "book", 0); }, {}, {}},
      {"binance.withdraw.history", [&] { rest->GetWalletWithdrawHistory("USDT", "", 6, 0, 0, 0, 100); }, {}, {}},
      {"binance.deposit.address", [&] { rest->GetWalletDepositAddress("USDT", "TRX"); }, {}, {}},
      {"binance.transfer", [&] { rest->WalletUserUniversalTransfer("MAIN_UMFUTURE", "USDT", 25.5, "", ""); }, {}, {}},
      {"binance.funding", [&] { rest->GetWalletFundingWallet("USDT", true); }, {}, {}},
      {"binance.userasset", [&] { rest->GetWalletUserAsset("USDT", true); }, {}, {}},
      {"binance.snapshot", [&] { rest->GetWalletDailyAccountSnapshot("SPOT", 0, 0, 10); }, {}, {}},
      {"binance.fastwithdraw.off", [&] { rest->SetWalletDisableFastWithdrawSwitch(); }, {}, {}},
      {"binance.fastwithdraw.on", [&] { rest->SetWalletEnableFastWithdrawSwitch(); }, {}, {}},
      {"binance.dust", [&] { rest->WalletDustTransfer("ADA"); }, {}, {}},
      {"binance.test", [&] { rest->TestNewOrder("BTCUSDT", "BUY", "LIMIT", "IOC", 0.01, {}, 30000.5, "t-1", {}, {}, ""); },
       {}, {}},
      {"binance.deposit.history", [&] { rest->GetWalletDepositHistory("USDT", 1, 0, 0, 0, 100); }, {}, {}},
      {"binance.transfer.history",
       [&] { rest->GetWalletQueryUserUniversalTransferHistory("MAIN_UMFUTURE", 0, 0, 2, 50, "", ""); }, {}, {}},
      {"binance.coins", [&] { rest->GetWalletAllCoinsInformation(); }, {}, {}},
      {"binance.assetdetail", [&] { rest->GetWalletAssetDetail("USDT"); }, {}, {}},
      {"binance.tradefee", [&] { rest->GetWalletTradeFee("BTCUSDT"); }, {}, {}},
      {"binance.dustlog", [&] { rest->GetWalletDustLog(1700000000000, 1700600000000); }, {}, {}},
      {"binance.dustassets", [&] { rest->GetWalletAssetsConvertedBNB(); }, {}, {}},
      {"binance.dividends", [&] { rest->GetWalletAssetDividendRecord("BNB", 0, 0, 100); }, {}, {}},
      {"binance.accountstatus", [&] { rest->GetWalletAccountStatus(); }, {}, {}},
      {"binance.tradingstatus", [&] { rest->GetWalletAccountAPITradingStatus(); }, {}, {}},
      {"binance.permissions", [&] { rest->GetWalletApiKeyPermission(); }, {}, {}},
  });
}

TEST_F(ConnectorOracle, BinanceFuturesSendsWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = Signed(TComponent::Create<TvrxHTTP_API_Binance_Futures_Rest>());
  rest->BinanceOptions().Endpoints.FuturesUSDT = Fixture->URL("");
  // Our orders name the one-way position ("BOTH") and, on limit orders, reduceOnly
  // false: both the service's defaults. ccxt adds its broker's client order id and
  // asks for the RESULT answer.
  Check({
      {"binanceusdm.limit", [&] { rest->PlaceLimitOrder(bosBuy, "BTCUSDT", 0.01, 123456789.1); },
       {"positionSide", "reduceOnly"}, {"newClientOrderId", "newOrderRespType"}},
      {"binanceusdm.market", [&] { rest->PlaceMarketOrder(bosSell, "BTCUSDT", 0.02); }, {"positionSide"},
       {"newClientOrderId", "newOrderRespType"}},
      {"binanceusdm.cancel", [&] { rest->CancelOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binanceusdm.query", [&] { rest->QueryOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binanceusdm.balance", [&] { rest->GetAccountBalance(); }, {}, {}},
      {"binanceusdm.account", [&] { rest->GetAccountInformation(); }, {}, {}},
      {"binanceusdm.position", [&] { rest->GetPositionInformation("BTCUSDT"); }, {}, {}},
      {"binanceusdm.leverage", [&] { rest->ChangeInitialLeverage("BTCUSDT", 20); }, {}, {}},
  });
}

// Stop, take profit and trailing stop orders are the USD-M service's algo orders,
// placed, read and cancelled on their own endpoints.
TEST_F(ConnectorOracle, BinanceFuturesConditionalOrdersAndListsSendWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = Signed(TComponent::Create<TvrxHTTP_API_Binance_Futures_Rest>());
  rest->BinanceOptions().Endpoints.FuturesUSDT = Fixture->URL("");
  // As on plain orders: our one-way position and reduceOnly false are the service's
  // defaults; ccxt adds its broker's id (as clientAlgoId on algo orders) and asks for
  // the RESULT answer. ccxt names the symbol of an algo order it reads or cancels,
  // which the service's algo order calls do not take (they know an order by its id).
  const std::set<std::string> ours = {"positionSide", "reduceOnly"};
  const std::set<std::string> theirs = {"clientAlgoId", "newOrderRespType"};
  Check({
      {"binanceusdm.stopmarket", [&] { rest->PlaceStopOrder(bosSell, "BTCUSDT", 0.01, 29000, 0); }, ours, theirs},
      // A stop-limit order also names its time in force, GTC: the service's default.
      {"binanceusdm.stoplimit", [&] { rest->PlaceStopOrder(bosSell, "BTCUSDT", 0.01, 29000, 28900); },
       {"positionSide", "reduceOnly", "timeInForce"}, theirs},
      {"binanceusdm.trailing", [&] { rest->PlaceTrailingStopOrder(bosSell, "BTCUSDT", 0.01, 31000, 0.5); }, ours,
       theirs},
      {"binanceusdm.algo.query", [&] { rest->QueryAlgoOrder(2146760, ""); }, {}, {"symbol"}},
      {"binanceusdm.algo.cancel", [&] { rest->CancelAlgoOrder(2146760, ""); }, {}, {"symbol"}},
      {"binanceusdm.algo.cancel.client", [&] { rest->CancelAlgoOrder(0, "my-stop"); }, {}, {"symbol"}},
      {"binanceusdm.algo.open", [&] { rest->GetOpenAlgoOrders("BTCUSDT"); }, {}, {}},
      {"binanceusdm.algo.cancelall", [&] { rest->CancelAllOpenAlgoOrders("BTCUSDT"); }, {}, {}},
      {"binanceusdm.cancel.client", [&] { rest->CancelOrder("BTCUSDT", 0, "my-1"); }, {}, {}},
      {"binanceusdm.cancelall", [&] { rest->CancelAllOpenOrders("BTCUSDT"); }, {}, {}},
      {"binanceusdm.open", [&] { rest->GetOpenOrders("BTCUSDT"); }, {}, {}},
      {"binanceusdm.openorder", [&] { rest->QueryCurrentOpenOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binanceusdm.all", [&] { rest->GetAllOrders("BTCUSDT", 0, 0, 0, 500); }, {}, {}},
      // ccxt closes the window itself at the 7 days the service allows from a start.
      {"binanceusdm.trades", [&] { rest->GetAccountTradeList("BTCUSDT", 1700000000000, 0, 0, 50); }, {},
       {"endTime"}},
      {"binanceusdm.countdown", [&] { rest->AutoCancelAllOpenOrders("BTCUSDT", 120000); }, {}, {}},
      {"binanceusdm.margintype", [&] { rest->ChangeMarginType("BTCUSDT", "ISOLATED"); }, {}, {}},
      {"binanceusdm.addmargin", [&] { rest->ModifyIsolatedPositionMargin("BTCUSDT", 100, 1, "LONG"); }, {}, {}},
      {"binanceusdm.positionmode", [&] { rest->ChangePositionMode(true); }, {}, {}},
      {"binanceusdm.income", [&] { rest->GetIncomeHistory("BTCUSDT", "FUNDING_FEE", 1700000000000, 0, 100); }, {}, {}},
      {"binanceusdm.positionmode.read", [&] { rest->GetCurrentPositionMode(); }, {}, {}},
      {"binanceusdm.brackets", [&] { rest->GetNotionalLeverageBracket(""); }, {}, {}},
      {"binanceusdm.marginhistory",
       [&] { rest->GetPositionMarginChangeHistory("BTCUSDT", 1, 1700000000000, 0, 50); }, {}, {}},
  });
}

}  // namespace binance
}  // namespace connector_oracle
}  // namespace vrx::test
