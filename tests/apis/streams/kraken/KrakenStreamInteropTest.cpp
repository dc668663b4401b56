// The Kraken stream APIs on a real WebSocket client against the Kraken stream fixture
// over verified TLS (tests/interop/services/kraken_ws_fixture.py, written from the
// service's documentation; the spot side takes the token the REST fixture hands out,
// the futures side checks every signed challenge): the greeting, public and private
// subscriptions, a subscription error, an order and its cancel over the stream, the
// keep-alive ping on the client's heart-beat, a malformed service message, the
// service's close; the futures feed's challenge, private and public feeds.
#include "KrakenTestSupport.h"
#include "../../../connections/client/WSClientTestSupport.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace kraken_stream_interop_test {
namespace {

class TKrakenWSFixture : public TWSFixture {
public:
  TKrakenWSFixture() : TWSFixture(true, "interop/services/kraken_ws_fixture.py") { Keys(); }
  void Keys() { Command(R"({"cmd": "keys", "keys": {")" + kKrakenKey + R"(": ")" + kKrakenSecret + R"("}})"); }
};

class KrakenStreamInterop : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Stream = new TKrakenWSFixture();
    Rest = new TKrakenRestFixture();
  }
  static void TearDownTestSuite() {
    delete Stream;
    delete Rest;
    Stream = nullptr;
    Rest = nullptr;
  }
  void SetUp() override {
    Stream->Reset();
    Stream->Keys();
  }
  // The API on the probe's client, pointed at the fixture's aPath.
  template <class TAPI>
  TAPI* Attach(TClientProbe& aProbe, TKrakenLines& aLines, const std::string& aPath) {
    TAPI* api = TComponent::CreateOwned<TAPI>(aProbe.Client.get());
    api->Kraken().ApiKey = kKrakenKey;
    api->Kraken().ApiSecret = kKrakenSecret;
    aLines.Bind(*api);
    api->SetClient(aProbe.Client.get());
    aProbe.Client->SetURL(Stream->URL(aPath));
    aProbe.Client->TLSOptions().RootCertFile = Stream->CAFile();
    return api;
  }
  // The texts the fixture received that hold aPart.
  static std::vector<std::string> Received(const std::string& aPart, size_t aAtLeast) {
    std::vector<std::string> out;
    for (const TRecordedMessage& m : Stream->Received(aAtLeast))
      if (m.Data.find(aPart) != std::string::npos) out.push_back(m.Data);
    return out;
  }

  static TKrakenWSFixture* Stream;
  static TKrakenRestFixture* Rest;
};
TKrakenWSFixture* KrakenStreamInterop::Stream = nullptr;
TKrakenRestFixture* KrakenStreamInterop::Rest = nullptr;

TEST_F(KrakenStreamInterop, SpotChannelsOrdersAndKeepAlive) {
  // The lines outlive the client, whose last events (its disconnect) write into them.
  TKrakenLines lines;
  TClientProbe probe;
  auto* api = Attach<TvrxWSAPI_Kraken>(probe, lines, "/");
  Rest->Aim(api->REST_API());
  // A short heart-beat: each tick writes the service's ping instead of a WebSocket ping.
  probe.Client->HeartBeat().Enabled = true;
  probe.Client->HeartBeat().Interval = 1;
  ASSERT_TRUE(probe.Client->Connect(10000));
  ASSERT_TRUE(lines.WaitFor("connect|8628615390848610000|online|"));

  api->SubscribeTicker({"XBT/USD"}, 3);
  ASSERT_TRUE(lines.WaitFor("data|[1,"));
  api->SubscribeTicker({"XBT/XXX"}, 4);
  ASSERT_TRUE(lines.WaitFor("suberror|"));
  api->SubscribeOwnTrades(5);
  ASSERT_TRUE(lines.WaitFor("data|[[{"));
  TvrxWSKrakenOrder order;
  order.Pair = "XBT/USD";
  order._Type = TvrxWSKrakenOrderSide::kosBuy;
  order.OrderType = TvrxWSKrakenOrderType::kotLimit;
  order.Price = 9000.5;
  order.Volume = 0.5;
  api->AddOrder(order, 6);
  ASSERT_TRUE(lines.WaitFor(R"(message|{"event": "addOrderStatus", "reqid": 6, "status": "ok", "txid": "OGTT3Y)"));
  // A trailing stop as the service spells it, its offset with "+"; the fixture refuses
  // any other spelling as the service does.
  order.OrderType = TvrxWSKrakenOrderType::kotTrailingStop;
  order.Price = 50;
  order.PricePercent = true;
  api->AddOrder(order, 8);
  ASSERT_TRUE(lines.WaitFor(R"(message|{"event": "addOrderStatus", "reqid": 8, "status": "ok", "txid": "OGTT3Y)"));
  api->CancelOrder("OGTT3Y-C6I3P-XRI6HX", 7);
  ASSERT_TRUE(lines.WaitFor(R"(message|{"event": "cancelOrderStatus", "status": "ok", "reqid": 7})"));
  // The keep-alive: the fixture answers a valid ping with pong, which raises nothing.
  ASSERT_FALSE(Received("\"ping\"", 7).empty());
  Stream->Send({"not json"});
  ASSERT_TRUE(lines.WaitFor("data|not json"));
  Stream->Close(1000, "bye");
  ASSERT_TRUE(lines.WaitFor("close|1000"));

  const std::vector<std::string> seen = lines.Get();
  const std::vector<std::string> expected = {
      "open",
      "connect|8628615390848610000|online|1.9.0",
      "subscribed|1|XBT/USD|ticker|ticker|3",
      R"(data|[1, {"a": ["5525.40000", 1, "1.000"], "b": ["5525.10000", 1, "1.000"], "c": ["5525.10000", "0.00398963"]}, "ticker", "XBT/USD"])",
      "suberror|Currency pair not supported XBT/XXX|XBT/XXX|ticker|4",
      "subscribed|0||ownTrades|ownTrades|5",
  };
  ASSERT_GE(seen.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected);
  for (const std::string& l : seen) EXPECT_EQ(l.find("\"error\""), std::string::npos) << "the fixture refused: " << l;
  // What the service received: the token of the REST answer, a ping id that is a number.
  EXPECT_EQ(Received(kKrakenWSToken, 0).size(), 4u);
  for (const std::string& ping : Received("\"ping\"", 0)) {
    TvrxJSON doc;
    doc.Read(ping);
    std::string_view reqid;
    TvrxJSONtype kind = vrxJSONUndefined;
    EXPECT_TRUE(doc.FindText("reqid", reqid, &kind) && kind == vrxJSONNumber) << ping;
  }
}

TEST_F(KrakenStreamInterop, FuturesChallengePrivateAndPublicFeeds) {
  // The lines outlive the client, whose last events (its disconnect) write into them.
  TKrakenLines lines;
  TClientProbe probe;
  auto* api = Attach<TvrxWSAPI_Kraken_Futures>(probe, lines, "/ws/v1");
  ASSERT_TRUE(probe.Client->Connect(10000));
  ASSERT_TRUE(lines.WaitFor("fconnect|1"));
  ASSERT_TRUE(WaitFor([&] { return !api->Challenge().empty(); }, 10000)) << "the challenge of this connection";
  api->SubscribeFills();
  ASSERT_TRUE(lines.WaitFor(R"(data|{"feed": "fills_snapshot")"));
  api->SubscribeTicker({"PI_XBTUSD", "PI_ETHUSD"});
  ASSERT_TRUE(lines.WaitFor(R"(data|{"feed": "ticker", "product_id": "PI_ETHUSD")"));
  api->SubscribeTicker({});
  ASSERT_TRUE(lines.WaitFor("ferror|Json Error"));
  api->Kraken().ApiSecret = "d3Jvbmc=";
  api->SubscribeOpenOrders();
  ASSERT_TRUE(lines.WaitFor(R"(message|{"event": "alert")"));
  const std::vector<std::string> seen = lines.Get();
  const std::vector<std::string> expected = {"open", "fconnect|1", "fsubscribed|fills|"};
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3), expected);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "fsubscribed|ticker|PI_XBTUSD"), seen.end());
}

}  // namespace
}  // namespace kraken_stream_interop_test
}  // namespace vrx::test
