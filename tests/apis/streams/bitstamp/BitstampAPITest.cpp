// The two Bitstamp feeds. The second generation against a WebSocket fixture that
// answers with the exchange's documented events (bts:subscription_succeeded, data
// events, bts:request_reconnect, bts:unsubscription_succeeded): what we write, and
// every message reaching OnMessage as it came. The first generation through the
// Pusher fixture with the exchange's application key.
#include "../pusher/PusherTestSupport.h"

#include "apis/streams/bitstamp/vrxWebSocket_API_Bitstamp.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace bitstamp_api_test {
namespace {

// The exchange's answers, from its WebSocket API v2 documentation.
constexpr const char* kV2Rules =
    R"([{"json": {"event": "bts:subscribe"}, "reply": [)"
    R"("{\"event\":\"bts:subscription_succeeded\",\"channel\":\"live_trades_btcusd\",\"data\":{}}", )"
    R"("{\"data\":{\"id\":1,\"amount\":0.5,\"price\":\"42000.1\",\"type\":0},\"channel\":\"live_trades_btcusd\",\"event\":\"trade\"}"]}, )"
    R"({"json": {"event": "bts:unsubscribe"}, "reply": [)"
    R"("{\"event\":\"bts:unsubscription_succeeded\",\"channel\":\"live_trades_btcusd\",\"data\":{}}"]}])";

TEST(BitstampAPI, TheSecondGenerationWritesItsEventsAndHandsOnWhatComes) {
  TWSFixture fixture;
  // The rules match a written JSON by its "event". A subscribe is answered with a confirmation and
  // one trade, an unsubscribe with its confirmation.
  fixture.Script("[]", kV2Rules);
  TClientProbe probe;
  TvrxWSAPI_Bitstamp* api = TComponent::CreateOwned<TvrxWSAPI_Bitstamp>(probe.Client.get());
  std::vector<std::string> messages;
  // Messages are stored through probe.Note and read back through probe.Get rather than touching
  // the vector directly.
  api->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
    probe.Note([&] { messages.push_back(aText); });
  };
  // Nothing written, nothing failing, before a client is attached.
  api->SubscribeLiveTicker("btcusd");
  // Before a client is attached, GetURL gives the exchange's address. SetClient copies its host
  // into the client, and SetURL then points the client at the fixture.
  EXPECT_EQ(api->GetURL(), "wss://ws.bitstamp.net");
  api->SetClient(probe.Client.get());
  EXPECT_EQ(probe.Client->Host, "ws.bitstamp.net");
  probe.Client->SetURL(fixture.URL("/"));
  probe.Client->TLSOptions().RootCertFile = fixture.CAFile();
  ASSERT_TRUE(probe.Client->Connect(10000));

  api->SubscribeLiveTicker("btcusd");
  // Two messages arrive: the subscription confirmation and the rule's trade.
  ASSERT_TRUE(probe.Wait([&] { return messages.size() == 2; }, 10000));
  // A reconnect request and invalid JSON are both handed on unchanged, so the count reaches four.
  fixture.Send({R"({"event":"bts:request_reconnect","channel":"","data":""})", "not json"});
  ASSERT_TRUE(probe.Wait([&] { return messages.size() == 4; }, 10000));
  api->UnSubscribeLiveTicker("btcusd");
  ASSERT_TRUE(probe.Wait([&] { return messages.size() == 5; }, 10000));
  EXPECT_EQ(probe.Get(messages),
            (std::vector<std::string>{
                R"({"event":"bts:subscription_succeeded","channel":"live_trades_btcusd","data":{}})",
                R"({"data":{"id":1,"amount":0.5,"price":"42000.1","type":0},"channel":"live_trades_btcusd","event":"trade"})",
                R"({"event":"bts:request_reconnect","channel":"","data":""})", "not json",
                R"({"event":"bts:unsubscription_succeeded","channel":"live_trades_btcusd","data":{}})"}));

  // Every operation's channel, in order; an empty pair keeps the trailing "_".
  api->SubscribeLiveOrders("ethusd");
  api->UnSubscribeLiveOrders("ethusd");
  api->SubscribeLiveOrderBook("btceur");
  api->UnSubscribeLiveOrderBook("btceur");
  api->SubscribeLiveDetailOrderBook("xrpusd");
  api->UnSubscribeLiveDetailOrderBook("xrpusd");
  api->SubscribeLiveFullOrderBook("ltcusd");
  api->UnSubscribeLiveFullOrderBook("ltcusd");
  api->SubscribeLiveTicker("");
  // Eleven texts were written: the subscribe and unsubscribe above plus these nine calls. The full
  // order book maps to diff_order_book, and the plain order book to order_book.
  const auto sent = fixture.Received(11);
  std::vector<std::string> texts;
  for (const auto& m : sent) texts.push_back(m.Data);
  const std::vector<std::string> expected = {
      R"({"event": "bts:subscribe","data": {"channel": "live_trades_btcusd"}})",
      R"({"event": "bts:unsubscribe","data": {"channel": "live_trades_btcusd"}})",
      R"({"event": "bts:subscribe","data": {"channel": "live_orders_ethusd"}})",
      R"({"event": "bts:unsubscribe","data": {"channel": "live_orders_ethusd"}})",
      R"({"event": "bts:subscribe","data": {"channel": "order_book_btceur"}})",
      R"({"event": "bts:unsubscribe","data": {"channel": "order_book_btceur"}})",
      R"({"event": "bts:subscribe","data": {"channel": "detail_order_book_xrpusd"}})",
      R"({"event": "bts:unsubscribe","data": {"channel": "detail_order_book_xrpusd"}})",
      R"({"event": "bts:subscribe","data": {"channel": "diff_order_book_ltcusd"}})",
      R"({"event": "bts:unsubscribe","data": {"channel": "diff_order_book_ltcusd"}})",
      R"({"event": "bts:subscribe","data": {"channel": "live_trades_"}})"};
  EXPECT_EQ(texts, expected);
  probe.Client->Disconnect(2000);
}

// The first generation speaks the Pusher protocol with kvrxBitstampV1Key, so the fixture is
// started with the same key or it would refuse the connection.
TEST(BitstampAPI, TheFirstGenerationIsAPusherClientWithTheExchangesKey) {
  TPusherFixture fixture(std::string("--key ") + kvrxBitstampV1Key);
  TPusherProbe<TvrxWS_API_BitstampV1> p(fixture, kvrxBitstampV1Key);
  // The default URL carries the application key and fixed client, version and protocol parameters.
  EXPECT_EQ(TComponent::Create<TvrxWS_API_BitstampV1>()->GetURL(),
            "ws://ws.pusherapp.com/app/3b1f07a9c2e8461d0b5a?client=vrxWebSockets&version=2023.2.0&protocol=7&"
            "flash=false");
  ASSERT_TRUE(p.Connect());
  p.API->SubscribeTicker("btcusd");
  // The subscribed line ends with the confirmation's data, "{}".
  EXPECT_EQ(p.WaitLine("subscribed|live_trades_btcusd"), "subscribed|live_trades_btcusd|{}");
  fixture.Send({R"({"event":"trade","channel":"live_trades_btcusd","data":"{\"price\": 42000.1, \"amount\": 0.5}"})"});
  // The event line holds the event, the channel and the data string taken out of its JSON quoting.
  EXPECT_EQ(p.WaitLine("event|trade"), R"(event|trade|live_trades_btcusd|{"price": 42000.1, "amount": 0.5})");
  p.API->UnSubscribeTicker("btcusd");
  // Unlike the second generation, an empty pair drops the "_", giving "live_trades" and
  // "order_book".
  p.API->SubscribeTicker("");
  p.API->SubscribeOrderBook("");
  p.API->UnSubscribeOrderBook("btceur");
  p.API->SubscribeFullOrderBook("xrpusd");
  p.API->UnSubscribeFullOrderBook("");
  p.API->SubscribeOrders("ethusd");
  p.API->UnSubscribeOrders("ethusd");
  std::vector<std::string> texts;
  // Nine texts: the subscribe above plus the eight calls after it, in call order.
  for (const auto& m : fixture.Received(9)) texts.push_back(m.Data);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"event":"pusher:subscribe","data":{"channel":"live_trades_btcusd"}})",
                       R"({"event":"pusher:unsubscribe","data":{"channel":"live_trades_btcusd"}})",
                       R"({"event":"pusher:subscribe","data":{"channel":"live_trades"}})",
                       R"({"event":"pusher:subscribe","data":{"channel":"order_book"}})",
                       R"({"event":"pusher:unsubscribe","data":{"channel":"order_book_btceur"}})",
                       R"({"event":"pusher:subscribe","data":{"channel":"diff_order_book_xrpusd"}})",
                       R"({"event":"pusher:unsubscribe","data":{"channel":"diff_order_book"}})",
                       R"({"event":"pusher:subscribe","data":{"channel":"live_orders_ethusd"}})",
                       R"({"event":"pusher:unsubscribe","data":{"channel":"live_orders_ethusd"}})"}));
}

}  // namespace
}  // namespace bitstamp_api_test
}  // namespace vrx::test
