// Kraken spot and futures against ccxt's kraken and krakenfutures (the service has no
// official connector).
#include "ConnectorOracle.h"

namespace vrx::test {
namespace connector_oracle {
// Named, not anonymous: the unity build joins every case file into one unit.
namespace kraken {

class KrakenOracle : public ConnectorOracle {
protected:
  void SetUp() override {
    Aim(*Kraken);
    Kraken->KrakenOptions().Endpoint = Fixture->URL("");
    Kraken->KrakenOptions().ApiKey = "oracle-key";
    Kraken->KrakenOptions().ApiSecret = kSecret;
    Aim(*Futures);
    Futures->KrakenOptions().Endpoint = Fixture->URL("");
    Futures->KrakenOptions().ApiKey = "oracle-key";
    Futures->KrakenOptions().ApiSecret = kSecret;
  }
  TComponentPtr<TvrxHTTP_API_Kraken_Rest> Kraken = TComponent::Create<TvrxHTTP_API_Kraken_Rest>();
  TComponentPtr<TvrxHTTP_API_Kraken_Futures_Rest> Futures = TComponent::Create<TvrxHTTP_API_Kraken_Futures_Rest>();
};

TEST_F(KrakenOracle, SpotOrdersSendWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  // ccxt writes the decimals a pair takes; the shortest exact text is the same value.
  Kraken->FormatExtended = "";
  auto order = [&](TvrxHTTPKrakenOrderType aType, double aPrice, double aPrice2, bool aPercent,
                   TvrxHTTPKrakenOrderSide aSide = TvrxHTTPKrakenOrderSide::koshSell) {
    TvrxHTTPKrakenOrder o;
    o.Pair = "XXBTZUSD";
    o._Type = aSide;
    o.OrderType = aType;
    o.Price = aPrice;
    o.Price2 = aPrice2;
    o.PricePercent = o.Price2Percent = aPercent;
    o.Volume = 0.5;
    Kraken->AddOrder(o);
  };
  // ccxt adds the trigger a trailing order follows ("last", the service's default).
  Check({
      {"kraken.stoploss", [&] { order(kothStopLoss, 29000, 0, false); }, {}, {}},
      {"kraken.takeprofitlimit", [&] { order(kothTakeProfitLimit, 31000, 30990, false); }, {}, {}},
      {"kraken.trailing", [&] { order(kothTrailingStop, 500, 0, false); }, {}, {"trigger"}},
      {"kraken.trailingpercent", [&] { order(kothTrailingStopLimit, 1.5, 0.5, true); }, {}, {"trigger"}},
      {"kraken.cancel", [&] { Kraken->CancelOrder("OU22CG-KLAF2-FWUDD7"); }, {}, {}},
      {"kraken.query", [&] { Kraken->QueryOrders("OU22CG-KLAF2-FWUDD7", true, ""); }, {}, {}},
      {"kraken.market", [&] { order(kothMarket, 0, 0, false, TvrxHTTPKrakenOrderSide::koshBuy); }, {}, {}},
      {"kraken.limit", [&] { order(kothLimit, 30000.5, 0, false); }, {}, {}},
  });
}

TEST_F(KrakenOracle, SpotAccountReadsSendWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  // Balance is the endpoint of our call; ccxt's unified fetchBalance asks BalanceEx, so
  // the oracle's side is ccxt's method for Balance itself (both are the service's).
  Check({
      {"kraken.balance", [&] { Kraken->GetAccountBalance(); }, {}, {}},
      {"kraken.tradebalance", [&] { Kraken->GetTradeBalance("", "ZUSD"); }, {}, {}},
      {"kraken.openorders", [&] { Kraken->GetOpenOrders(true, "12"); }, {}, {}},
      {"kraken.closedorders", [&] { Kraken->GetClosedOrders(false, "", "1700000000", "", "20", "both"); }, {}, {}},
      {"kraken.positions", [&] { Kraken->GetOpenPositions("", true, "market"); }, {}, {}},
      {"kraken.wstoken", [&] { Kraken->GetWebSocketsToken(); }, {}, {}},
      {"kraken.tradeshistory", [&] { Kraken->GetTradesHistory("", false, "1700000000", "", "50"); }, {}, {}},
      {"kraken.querytrades", [&] { Kraken->QueryTrades("THVRQM-33VKH-UCI7BS", true); }, {}, {}},
      {"kraken.ledgers", [&] { Kraken->GetLedgers("", "XXBT", "", "1700000000", "", ""); }, {}, {}},
      {"kraken.queryledgers", [&] { Kraken->QueryLedgers("LGBRJU-SQZ4L-5HLS3C"); }, {}, {}},
      {"kraken.tradevolume", [&] { Kraken->GetTradeVolume("XXBTZUSD", "true"); }, {}, {}},
  });
}

TEST_F(KrakenOracle, FuturesSendWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  // ccxt names the trigger signal of a stop order ("last", the service's default).
  Check({
      {"krakenfutures.market", [&] { Futures->SendMarketOrder(kosfBuy, "PI_XBTUSD", 1); }, {}, {}},
      {"krakenfutures.stop", [&] { Futures->SendStopOrder(kosfSell, "PI_XBTUSD", 2, 29000.5, 0); }, {},
       {"triggerSignal"}},
      {"krakenfutures.limit",
       [&] {
         TvrxHTTPKrakenFuturesOrder o;
         o.OrderType = kotfLMT;
         o.Symbol = "PI_XBTUSD";
         o.Side = kosfBuy;
         o.Size = 1;
         o.LimitPrice = 30000.5;
         o.CliOrderId = "my-2";
         Futures->SendOrder(o);
       },
       {},
       {}},
      {"krakenfutures.limitshortcut", [&] { Futures->SendLimitOrder(kosfSell, "PI_XBTUSD", 4, 30500.5); }, {}, {}},
      // ccxt makes every take-profit reduce-only; the service's default (false) leaves
      // that to the caller.
      {"krakenfutures.takeprofit", [&] { Futures->SendTakeProfit(kosfSell, "PI_XBTUSD", 2, 31500.5, 31000.5); }, {},
       {"triggerSignal", "reduceOnly"}},
      {"krakenfutures.cancel", [&] { Futures->CancelOrderByOrderId("179f9af8"); }, {}, {}},
      {"krakenfutures.editcli", [&] { Futures->EditOrderByCliOrderId("my-2", 3, 30100.5, 0); }, {}, {}},
      {"krakenfutures.cancelcli", [&] { Futures->CancelOrderByCliOrderId("my-2"); }, {}, {}},
      {"krakenfutures.cancelall", [&] { Futures->CancelAllOrders("PI_XBTUSD"); }, {}, {}},
      {"krakenfutures.cancelafter", [&] { Futures->CancelAllOrdersAfter(60); }, {}, {}},
      {"krakenfutures.openorders", [&] { Futures->GetOpenOrders(); }, {}, {}},
      {"krakenfutures.fills", [&] { Futures->GetFills(""); }, {}, {}},
      {"krakenfutures.edit", [&] { Futures->EditOrderByOrderId("179f9af8", 3, 30100.5, 0); }, {}, {}},
      {"krakenfutures.transfer", [&] { Futures->Transfer("flex", "cash", "BTC", 0.25); }, {}, {}},
      {"krakenfutures.withdraw", [&] { Futures->WithdrawalToSpotWallet("BTC", 0.25); }, {}, {}},
      {"krakenfutures.accounts", [&] { Futures->GetAccounts(); }, {}, {}},
      {"krakenfutures.positions", [&] { Futures->GetOpenPositions(); }, {}, {}},
  });
}

// The history service counts in Unix milliseconds; our dates are local date-times.
TEST_F(KrakenOracle, FuturesHistorySendsWhatCcxtSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  const TDateTime utc = vrxUnixToDateTime(1700000000);
  const TDateTime local = utc + (utc - vrxLocalToUTC(utc));
  Check({
      {"krakenfutures.history.orders", [&] { Futures->GetHistoricalOrders(local, 0, "", ""); }, {}, {}},
      {"krakenfutures.history.triggers", [&] { Futures->GetHistoricalTriggers(local, 0, "", ""); }, {}, {}},
  });
}

}  // namespace kraken
}  // namespace connector_oracle
}  // namespace vrx::test
