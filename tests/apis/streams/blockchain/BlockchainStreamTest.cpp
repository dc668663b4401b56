// The blockchain explorer's feed: its requests, the classification of its messages,
// and the API against the feed fixture (tests/interop/services/blockchain_stream_fixture.py).
#include "apis/streams/blockchain/vrxWebSocket_API_Blockchain.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace blockchain_stream_test {
namespace {

// How many of aLines begin with aPrefix; for wait conditions, which run under the
// probe's lock (Count takes it).
size_t Lines(const std::vector<std::string>& aLines, const std::string& aPrefix) {
  size_t n = 0;
  for (const auto& l : aLines) n += l.rfind(aPrefix, 0) == 0;
  return n;
}

TEST(BlockchainTexts, RequestsAndMessages) {
  EXPECT_EQ(vrxBlockchainOpText("blocks_sub"), R"({"op":"blocks_sub"})");
  // An address cannot add members of its own.
  EXPECT_EQ(vrxBlockchainAddressText("addr_sub", R"(1A", "op":"x)"), R"({"op":"addr_sub", "addr":"1A\", \"op\":\"x"})");

  using K = TvrxBlockchainMessageKind;
  const std::pair<const char*, K> cases[] = {
      {R"({"op":"utx","x":{"hash":"0857"}})", K::Transaction},
      {R"({"op":"block","x":{"height":170359}})", K::Block},
      {R"({"op":"pong"})", K::Pong},
      {R"({"op":"status","msg":"Connected"})", K::None},
      {R"({"op":"UTX"})", K::None},
      {R"({"op":5})", K::None},
      {R"({"x":{"op":"utx"}})", K::None},
      {R"([{"op":"utx"}])", K::None},
      {"not json", K::None},
  };
  for (const auto& [text, kind] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(vrxBlockchainClassify(text), kind);
  }
}

struct TBlockchainProbe : TStreamLinesProbe<TvrxWSAPI_Blockchain> {
  explicit TBlockchainProbe(TWSFixture& aFixture) : TStreamLinesProbe(aFixture) {
    API->OnBlockchainNewBlock = [this](TComponent*, const std::string& aBlock) { Add("block|" + aBlock); };
    API->OnBlockchainNewTransaction = [this](TComponent*, const std::string& aTx) { Add("tx|" + aTx); };
    API->OnBlockchainPong = [this](TComponent*) { Add("pong|"); };
    API->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("raw|" + aText); };
    API->Endpoint = aFixture.URL("/inv/");
    Attach();
  }
};

class BlockchainStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TWSFixture(true, "interop/services/blockchain_stream_fixture.py"); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* BlockchainStream::Fixture = nullptr;

TEST_F(BlockchainStream, BlocksTransactionsAndPongs) {
  EXPECT_EQ(TComponent::Create<TvrxWSAPI_Blockchain>()->GetURL(), "wss://ws.blockchain.info/inv/");
  TBlockchainProbe p(*Fixture);
  // The endpoint setting is what the client connects to.
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/inv/");
  EXPECT_EQ(p.Probe.Client->Port, Fixture->Port());
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  p.API->SubscribeBlocks();
  const std::string block = p.WaitLine("block|");
  EXPECT_EQ(block.rfind(R"(block|{"op":"block","x":{"txIndexes":[3187871,3187868],)", 0), 0u) << block;
  EXPECT_EQ(block.back(), '}') << "the whole message";
  p.API->SubscribeTransactions();
  EXPECT_NE(p.WaitLine(R"(tx|{"op":"utx","x":{"lock_time":0,)"), "");
  p.API->SubscribeAddress("1BwGf3\"z7");
  ASSERT_TRUE(p.Probe.Wait([&] { return Lines(p.Lines, "tx|") == 2; }, 10000));
  EXPECT_NE(p.Probe.Get(p.Lines).back().find(R"("addr":"1BwGf3\"z7")"), std::string::npos);
  p.API->Ping();
  EXPECT_EQ(p.WaitLine("pong|"), "pong|");
  Fixture->Send({R"({"op":"status","msg":"Connected"})", "not json"});
  EXPECT_EQ(p.WaitLine("raw|{"), R"(raw|{"op":"status","msg":"Connected"})");
  EXPECT_EQ(p.WaitLine("raw|not"), "raw|not json");
  EXPECT_EQ(p.Count("raw|"), 2u) << "a pong, block or transaction never reaches OnMessage";

  p.API->UnSubscribeBlocks();
  p.API->UnSubscribeTransactions();
  p.API->UnSubscribeAddress("1BwGf3\"z7");
  std::vector<std::string> sent;
  for (const auto& m : Fixture->Received(7)) sent.push_back(m.Data);
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"op":"blocks_sub"})", R"({"op":"unconfirmed_sub"})",
                                            R"({"op":"addr_sub", "addr":"1BwGf3\"z7"})", R"({"op":"ping"})",
                                            R"({"op":"blocks_unsub"})", R"({"op":"unconfirmed_unsub"})",
                                            R"({"op":"addr_unsub", "addr":"1BwGf3\"z7"})"}));
}

TEST_F(BlockchainStream, RawMessagesReachTheClientOnly) {
  TBlockchainProbe p(*Fixture);
  p.API->RawMessages = true;
  p.Probe.Client->OnMessage = [&p](const TvrxWSConnectionPtr&, const std::string& aText) { p.Add("client|" + aText); };
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  p.API->SubscribeBlocks();
  p.API->Ping();
  EXPECT_NE(p.WaitLine(R"(client|{"op":"block")"), "");
  EXPECT_EQ(p.WaitLine("client|{\"op\":\"pong"), R"(client|{"op":"pong"})");
  EXPECT_EQ(p.Count("block|") + p.Count("pong|") + p.Count("raw|"), 0u);
}

}  // namespace
}  // namespace blockchain_stream_test
}  // namespace vrx::test
