// KuCoin spot against kucoin-node-sdk, the official connector, and KuCoin futures
// against ccxt's kucoinfutures.
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
namespace {

TEST_F(ConnectorOracle, KucoinSpotSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto kucoin = TComponent::Create<TvrxHTTP_API_Kucoin_Rest>();
  Aim(*kucoin);
  kucoin->KucoinOptions().ApiKey = "oracle-key";
  kucoin->KucoinOptions().ApiSecret = kSecret;
  kucoin->KucoinOptions().ApiPassphrase = "oracle-pass";
  kucoin->KucoinOptions().Endpoints.Spot = Fixture->URL("");
  Check({
      {"kucoin.limit", [&] { kucoin->PlaceLimitOrder(kosBuy, "BTC-USDT", 0.5, 12345678.9, "oid-1"); }, {}, {}},
      {"kucoin.market", [&] { kucoin->PlaceMarketOrder(kosSell, "BTC-USDT", 0.5, "oid-2"); }, {}, {}},
      {"kucoin.cancel", [&] { kucoin->CancelOrder("5bd6e9286d99522a52e458de"); }, {}, {}},
      {"kucoin.query", [&] { kucoin->GetOrder("5bd6e9286d99522a52e458de"); }, {}, {}},
      {"kucoin.accounts", [&] { kucoin->GetListAccounts(); }, {}, {}},
  });
}

TEST_F(ConnectorOracle, KucoinFuturesSendsWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto kucoinFutures = TComponent::Create<TvrxHTTP_API_Kucoin_Futures_Rest>();
  Aim(*kucoinFutures);
  kucoinFutures->KucoinOptions().ApiKey = "oracle-key";
  kucoinFutures->KucoinOptions().ApiSecret = kSecret;
  kucoinFutures->KucoinOptions().ApiPassphrase = "oracle-pass";
  kucoinFutures->KucoinOptions().Endpoints.Futures = Fixture->URL("");
  Check({
      {"kucoinfutures.market", [&] { kucoinFutures->PlaceMarketOrder(kosBuy, "XBTUSDM", 1, "", "f1"); }, {}, {}},
      {"kucoinfutures.limit", [&] { kucoinFutures->PlaceLimitOrder(kosBuy, "XBTUSDM", 3, 30000.5, "", "f2"); }, {},
       {}},
      {"kucoinfutures.cancel", [&] { kucoinFutures->CancelOrder("5cdfc138b21023a909e5ad55"); }, {}, {}},
      {"kucoinfutures.position", [&] { kucoinFutures->GetPositionDetails("XBTUSDM"); }, {}, {}},
      {"kucoinfutures.query", [&] { kucoinFutures->GetOrder("5cdfc138b21023a909e5ad55"); }, {}, {}},
      {"kucoinfutures.balance", [&] { kucoinFutures->GetAccountOverview("XBT"); }, {}, {}},
  });
}

}  // namespace
}  // namespace connector_oracle
}  // namespace vrx::test
