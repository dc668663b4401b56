// The Bittrex API on an in-memory connection: the endpoint it sets, the invocation
// each operation writes, every invocation of a push handled, payload failures, the
// re-authentication the hub asks for, results to events and IsAuthenticated.
#include "BittrexTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace vrx::test {
namespace bittrex_api_test {
namespace {

using Lines = std::vector<std::string>;
using TSession = THubAPISession<TTestBittrex, TTestClient>;

const std::string TradePayload = "q1bKTSzKTi0JrsxNys9RslJyCnHWDQ12UdJRSknNKUksVrKKjq0FAA==";
const std::string TradeText = R"({"marketSymbol":"BTC-USD","deltas":[]})";
const std::string Bomb = "7cExEQAgDAQwL6+gM264QwA7V++VwZLk5e6TlQIAAAC+Sw8=";  // 4 KB of text

std::string Push(const std::string& aInvocations) { return R"({"C":"d-1,1","M":[)" + aInvocations + "]}"; }
std::string Invocation(const std::string& aMethod, const std::string& aArguments) {
  return R"({"H":"C3","M":")" + aMethod + R"(","A":)" + aArguments + "}";
}

TEST(BittrexAPI, AttachingAimsTheClientAtTheServicesHub) {
  THubAPISession<TTestBittrex> s("ws://elsewhere.test/");
  // The URL of an attached API is written at once; a later SetURL of the test wins, so
  // attach again to see it.
  s.API->SetClient(nullptr);
  s.API->SetClient(s.Client.get());
  EXPECT_EQ(ClientURL(*s.Client), "wss://socket-v3.bittrex.com:443/");
  EXPECT_EQ(s.Client->TLSOptions().Version, tls1_2);
  EXPECT_EQ(s.API->SignalR().UserAgent, "Mozilla/5.0");
  EXPECT_EQ(s.API->SignalR().Hubs, TvrxStringList{"c3"});
  s.API->Answers["negotiate"] = NegotiationAnswer("1.5", "t");
  s.BeforeConnect();
  // The hub's path is "/signalr", as the service documents it.
  EXPECT_EQ(ClientURL(*s.Client), "wss://socket-v3.bittrex.com:443/signalr/connect?transport=webSockets"
                                  "&clientProtocol=1.5&connectionToken=t&connectionData=%5B%7B%22name%22%3A%22c3%22%7D%5D"
                                  "&tid=100");
}

TEST(BittrexAPI, EveryOperationWritesItsChannel) {
  TSession s;
  s.Connect();
  TvrxWS_API_Bittrex& a = *s.API;
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { a.SubscribeBalance(); }, "Subscribe_balance"},
      {[&] { a.UnSubscribeBalance(); }, "Unsubscribe_balance"},
      {[&] { a.SubscribeHeartBeat(); }, "Subscribe_heartbeat"},
      {[&] { a.UnSubscribeHeartBeat(); }, "Unsubscribe_heartbeat"},
      {[&] { a.SubscribeCandle("BTC-USD", btxc1Min); }, "Subscribe_candle_BTC-USD_MINUTE_1"},
      {[&] { a.SubscribeCandle("BTC-USD", btxc5Min); }, "Subscribe_candle_BTC-USD_MINUTE_5"},
      {[&] { a.SubscribeCandle("BTC-USD", btxc5Hour); }, "Subscribe_candle_BTC-USD_HOUR_1"},
      {[&] { a.UnSubscribeCandle("ETH-BTC", btxc1Day); }, "Unsubscribe_candle_ETH-BTC_DAY_1"},
      {[&] { a.SubscribeDeposit(); }, "Subscribe_deposit"},
      {[&] { a.UnSubscribeDeposit(); }, "Unsubscribe_deposit"},
      {[&] { a.SubscribeMarketSummaries(); }, "Subscribe_market_summaries"},
      {[&] { a.UnSubscribeMarketSummaries(); }, "Unsubscribe_market_summaries"},
      {[&] { a.SubscribeMarketSummary("BTC-USD"); }, "Subscribe_market_summary_BTC-USD"},
      {[&] { a.UnSubscribeMarketSummary("BTC-USD"); }, "Unsubscribe_market_summary_BTC-USD"},
      {[&] { a.SubscribeOrder(); }, "Subscribe_order"},
      {[&] { a.UnSubscribeOrder(); }, "Unsubscribe_order"},
      {[&] { a.SubscribeOrderBook("BTC-USD", btxd25); }, "Subscribe_orderbook_BTC-USD_25"},
      {[&] { a.UnSubscribeOrderBook("BTC-USD", btxd500); }, "Unsubscribe_orderbook_BTC-USD_500"},
      {[&] { a.SubscribeTickers(); }, "Subscribe_tickers"},
      {[&] { a.UnSubscribeTickers(); }, "Unsubscribe_tickers"},
      {[&] { a.SubscribeTicker("BTC-USD"); }, "Subscribe_ticker_BTC-USD"},
      {[&] { a.UnSubscribeTicker("BTC-USD"); }, "Unsubscribe_ticker_BTC-USD"},
      {[&] { a.SubscribeTrade("BTC-USD"); }, "Subscribe_trade_BTC-USD"},
      {[&] { a.UnSubscribeTrade("BTC-USD"); }, "Unsubscribe_trade_BTC-USD"},
  };
  for (const auto& [operation, id] : cases) {
    SCOPED_TRACE(id);
    operation();
    const std::string method = id.substr(0, id.find('_'));
    const std::string channel = id.substr(id.find('_') + 1);
    EXPECT_EQ(s.Sent(), Lines{vrxBittrexSubscriptionText(method, channel)});
  }
  a.Authenticate();
  EXPECT_EQ(s.Sent(), Lines{vrxBittrexAuthentication("", "", kTestUnixMs, kTestUuid).Text});

  // Without a client nothing is written, and IsAuthenticated says no at once.
  s.API->SetClient(nullptr);
  a.SubscribeTrade("BTC-USD");
  a.Authenticate();
  EXPECT_FALSE(a.IsAuthenticated(10000));
  EXPECT_TRUE(s.Sent().empty());
}

TEST(BittrexAPI, EveryInvocationOfAPushIsHandled) {
  TSession s;
  BindBittrexEvents(*s.API, s.Events);
  s.API->Bittrex().ApiKey = "k";
  s.API->Bittrex().ApiSecret = "s";
  s.Connect();
  s.Receive(R"({"C":"d-1,0","S":1,"M":[]})");
  s.Receive(Push(Invocation("heartbeat", "[]") + "," + Invocation("trade", "[\"" + TradePayload + "\"]") + "," +
                 Invocation("orderBook", R"(["AAAAAAAA"])") + "," + Invocation("ticker", R"(["q1bK*"])") + "," +
                 Invocation("ticker", "[\"" + TradePayload + "\",\"extra\"]") + "," +
                 Invocation("authenticationExpiring", "[]") + "," + Invocation("balance", "[\"" + TradePayload + "\"]")));
  const Lines events = s.Events.Take();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], "connect");
  EXPECT_EQ(events[1], "heartbeat");
  EXPECT_EQ(events[2], "message:trade|" + TradeText);
  EXPECT_EQ(events[3].rfind("error:The payload could not be inflated: orderBook (", 0), 0u) << events[3];
  EXPECT_EQ(events[4], "error:The payload is not Base64: ticker");
  EXPECT_EQ(events[5], "message:balance|" + TradeText);
  // The hub asked for a fresh authentication.
  EXPECT_EQ(s.Sent(), Lines{vrxBittrexAuthentication("k", "s", kTestUnixMs, kTestUuid).Text});
  EXPECT_FALSE(s.Connection->Disconnected());
}

TEST(BittrexAPI, APayloadPastTheBoundEndsTheConnectionAndDeliversNothing) {
  TSession s;
  BindBittrexEvents(*s.API, s.Events);
  s.API->Bittrex().MaxMessageBytes = 1000;
  s.Connect();
  s.Receive(Push(Invocation("orderBook", "[\"" + Bomb + "\"]") + "," + Invocation("trade", "[\"" + TradePayload + "\"]")));
  EXPECT_EQ(s.Events.Take(), Lines{"error:The payload inflates past MaxMessageBytes: orderBook"});
  EXPECT_TRUE(s.Connection->Disconnected());
}

TEST(BittrexAPI, HubResultsAndConnectionEventsReachTheirEvents) {
  TSession s;
  BindBittrexEvents(*s.API, s.Events);
  s.Connect();
  s.Receive(R"({"I":"Subscribe_candle_BTC-USD_HOUR_1","R":[{"Success":true,"ErrorCode":null}]})");
  s.Receive(R"({"I":"Unsubscribe_trade_BTC-USD","R":[{"Success":true,"ErrorCode":null}]})");
  s.Receive(R"({"I":"Subscribe_order","R":[{"Success":false,"ErrorCode":"UNAUTHORIZED"}]})");
  s.Receive(R"({"I":"authenticate","R":{"Success":true,"ErrorCode":null}})");
  s.Receive(R"({"I":"authenticate","R":{"Success":false,"ErrorCode":"INVALID_SIGNATURE"}})");
  s.Receive(R"({"I":"Subscribe_x","E":"'c3' Hub could not be resolved."})");
  s.Receive("no frame");
  s.Connection->SetMsgError("read failed");
  s.API->DoNotifyError(s.Connection);
  s.Drop(1011);
  EXPECT_EQ(s.Events.Take(), (Lines{"subscribed:candle_BTC-USD_HOUR_1", "unsubscribed:trade_BTC-USD",
                                    "error:UNAUTHORIZED", "authenticated", "error:INVALID_SIGNATURE",
                                    "error:'c3' Hub could not be resolved.", "other:no frame", "error:read failed",
                                    "disconnect:1011"}));
}

TEST(BittrexAPI, IsAuthenticatedWaitsForTheHubsAnswer) {
  TSession s;
  s.Connect();
  // No time to wait: one look, no answer.
  EXPECT_FALSE(s.API->IsAuthenticated(0));
  EXPECT_EQ(s.Sent(), Lines{vrxBittrexIsAuthenticatedText()});
  for (const std::string answer : {"true", "false"}) {
    SCOPED_TRACE(answer);
    const size_t written = s.Connection->Written().size();
    bool result = answer == "false";
    std::thread asker([&] { result = s.API->IsAuthenticated(10000); });
    // The question is out before the answer comes, as on the wire.
    ASSERT_TRUE(WaitFor([&] { return s.Connection->Written().size() > written; }));
    s.Receive(R"({"I":"isauthenticated","R":)" + answer + "}");
    asker.join();
    EXPECT_EQ(result, answer == "true");
  }
}

}  // namespace
}  // namespace bittrex_api_test
}  // namespace vrx::test
