// Binance spot (@binance/connector) and USD-M futures (ccxt) against the parameter oracle.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
namespace {

TEST_F(ConnectorOracle, BinanceSpotSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = TComponent::Create<TvrxHTTP_API_Binance_Rest>();
  Aim(*rest);
  rest->BinanceOptions().ApiKey = "oracle-key";
  rest->BinanceOptions().ApiSecret = kSecret;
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

TEST_F(ConnectorOracle, BinanceFuturesSendsWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = TComponent::Create<TvrxHTTP_API_Binance_Futures_Rest>();
  Aim(*rest);
  rest->BinanceOptions().ApiKey = "oracle-key";
  rest->BinanceOptions().ApiSecret = kSecret;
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

}  // namespace
}  // namespace connector_oracle
}  // namespace vrx::test
