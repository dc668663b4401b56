// The WebSocket client against the service fixture kit's WebSocket fixture (the
// fixture every streaming API is tested against), over wss verified against the
// kit's test CA: the scripted greeting, a rule's answer that echoes the request id,
// pushed bursts in order, the handshake and the messages as the fixture recorded
// them, and closes from either side with their codes.
#include <gtest/gtest.h>

#include "WSClientTestSupport.h"
#include "../../common/ServiceFixtures.h"

namespace vrx::test {
namespace ws_client_service_fixture_test {
namespace {

class WSClientServiceFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TWSFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static void Trust(TClientProbe& aProbe, const std::string& aPath) {
    aProbe.Client->SetURL(Fixture->URL(aPath));
    aProbe.Client->TLSOptions().RootCertFile = Fixture->CAFile();
  }
  static TWSFixture* Fixture;
};
TWSFixture* WSClientServiceFixture::Fixture = nullptr;

TEST_F(WSClientServiceFixture, AScriptedServiceOverVerifiedTLSSeesWhatTheClientSent) {
  Fixture->Script(R"(["{\"event\":\"hello\"}"])",
                  R"([{"json": {"method": "SUBSCRIBE"}, "reply": ["{\"result\":null,\"id\":{{id}}}"]}])");
  {
    // Verification is on: the system store does not know the kit's CA.
    TClientProbe untrusting;
    untrusting.Client->SetURL(Fixture->URL("/ws"));
    ASSERT_TRUE(untrusting.Client->TLSOptions().VerifyCertificate);
    EXPECT_FALSE(untrusting.Client->Connect(5000));
  }
  TClientProbe probe;
  Trust(probe, "/ws/btcusdt@depth?listenKey=k%2F1");
  ASSERT_TRUE(probe.Client->Connect(5000));
  ASSERT_TRUE(probe.Wait([&] { return !probe.Texts.empty(); }));
  EXPECT_EQ(probe.Get(probe.Texts).front(), R"({"event":"hello"})");

  const std::string subscribe = R"({"method":"SUBSCRIBE","params":["btcusdt@depth","é"],"id":7})";
  EXPECT_EQ(probe.Echo(subscribe), R"({"result":null,"id":7})");
  probe.Client->WriteData(TvrxBytesStream(TBytes{0x00, 0xFF, 0x7F}));
  const auto received = Fixture->Received(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].Data, subscribe);
  EXPECT_FALSE(received[0].Binary);
  EXPECT_TRUE(received[1].Binary);
  EXPECT_EQ(received[1].Data, std::string("\x00\xFF\x7F", 3));

  const auto connections = Fixture->Connections(1);
  ASSERT_EQ(connections.size(), 1u) << "the refused TLS session never reached the service";
  EXPECT_EQ(connections.back().Path, "/ws/btcusdt@depth?listenKey=k%2F1");
  EXPECT_EQ(connections.back().Header("Host"), "localhost:" + std::to_string(Fixture->Port()));
  EXPECT_TRUE(connections.back().Open);

  // A burst arrives whole and in order.
  const int burst = 200;
  EXPECT_EQ(Fixture->Send({R"({"e":"depthUpdate","u":{{n}}})"}, burst), burst);
  ASSERT_TRUE(probe.Wait([&] { return probe.Texts.size() == size_t(2 + burst); }));
  const auto texts = probe.Get(probe.Texts);
  for (int n = 0; n < burst; ++n) ASSERT_EQ(texts[2 + n], R"({"e":"depthUpdate","u":)" + std::to_string(n) + "}");
  EXPECT_TRUE(probe.Get(probe.Errors).empty());
  EXPECT_TRUE(probe.Get(probe.Exceptions).empty());
}

TEST_F(WSClientServiceFixture, ClosesFromEitherSideCarryTheirCodes) {
  // The service closes with its own code (a rule may close too, after its answer).
  Fixture->Script("[]", R"([{"equals": "bye", "reply": ["ok"], "close": 4002, "reason": "rule"}])");
  {
    TClientProbe probe;
    Trust(probe, "/a");
    ASSERT_TRUE(probe.Client->Connect(5000));
    Fixture->Close(4001, "maintenance");
    ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    EXPECT_EQ(probe.Get(probe.Disconnects), std::vector<int32_t>{4001});
  }
  {
    TClientProbe probe;
    Trust(probe, "/b");
    ASSERT_TRUE(probe.Client->Connect(5000));
    EXPECT_EQ(probe.Echo("bye"), "ok");
    ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    EXPECT_EQ(probe.Get(probe.Disconnects), std::vector<int32_t>{4002});
  }
  // Our side closes with a close frame, or drops the link without one.
  for (bool clean : {true, false}) {
    TClientProbe probe;
    Trust(probe, clean ? "/clean" : "/unclean");
    probe.Client->Options().CleanDisconnect = clean;
    ASSERT_TRUE(probe.Client->Connect(5000));
    EXPECT_TRUE(probe.Client->Disconnect(5000));
  }
  const auto connections = Fixture->Connections(4, 4);
  ASSERT_EQ(connections.size(), 4u);
  for (const auto& c : connections) EXPECT_FALSE(c.Open) << c.Path;
  EXPECT_EQ(connections[2].Path, "/clean");
  EXPECT_EQ(connections[2].CloseCode, 1000);
  EXPECT_EQ(connections[3].CloseCode, 1006) << "no close frame came";
}

}  // namespace
}  // namespace ws_client_service_fixture_test
}  // namespace vrx::test
