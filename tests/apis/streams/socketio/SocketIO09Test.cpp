// The oldest generation (Socket.IO 0.9, before Engine.IO) against a fixture written
// from the public description of its protocol (tests/interop/services/
// socketio09_fixture.py, over TLS with the kit's CA): the handshake and its time stamp,
// the WebSocket of the session, heartbeats "2::" sent inside the server's timeout, an
// event with an acknowledgement, and "0::" from either side.
#include "SocketIOServers.h"

#include "../../../common/ServiceFixtures.h"

#include <regex>

namespace vrx::test {
namespace socket_io09_test {
namespace {

class SocketIO09 : public ::testing::Test {
protected:
  // A heartbeat timeout of 2 s: a session the client did not keep alive ends at once.
  static void SetUpTestSuite() {
    Fixture = new TWSFixture(true, "interop/services/socketio09_fixture.py", "--heartbeat 2 --close-timeout 60");
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* SocketIO09::Fixture = nullptr;

size_t Count(const std::vector<TRecordedMessage>& aMessages, const std::string& aText) {
  size_t n = 0;
  for (const auto& m : aMessages) n += m.Data == aText;
  return n;
}

TEST_F(SocketIO09, HandShakeHeartBeatsAnEventAndDisconnects) {
  TSocketIOProbe<> p(Fixture->URL("/"), Fixture->CAFile(), ioAPI0, true);
  p.Client->SetActiveValue(true);
  // The server's "1::" confirms the socket.
  ASSERT_TRUE(p.Wait([&] { return p.AfterConnects == 1; })) << p.Trace();

  const std::string handshakes = Fixture->Command(R"({"cmd": "handshakes"})");
  std::smatch stamp;
  ASSERT_TRUE(std::regex_search(handshakes, stamp, std::regex(R"re("/socket\.io/1/\?t=(\d+)")re"))) << handshakes;
  EXPECT_EQ(std::stoll(stamp[1]) % 86400, 0);
  const auto connections = Fixture->Connections(1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].Path, "/socket.io/1/websocket/" + p.API->SessionId());
  EXPECT_EQ(p.API->PingIntervalMs(), 2000);

  // Heartbeats inside the 2 s timeout keep the session: three of them take longer
  // than the timeout, and the server has not ended it.
  std::vector<TRecordedMessage> received;
  for (int i = 0; i < 80 && Count(received, "2::") < 3; ++i) received = Fixture->Received(received.size() + 1, 200);
  EXPECT_GE(Count(received, "2::"), 3u);
  EXPECT_TRUE(Fixture->Connections(1)[0].Open);

  // An event that asks for an acknowledgement.
  size_t from = p.TextCount();
  p.Client->WriteData(R"(5:1+::{"name":"echo","args":["x"]})");
  EXPECT_EQ(p.WaitPrefix("5:", from), R"(5:::{"name":"echo","args":["x"]})");
  EXPECT_EQ(p.WaitPrefix("6:", from), R"(6:::1+["x"])");

  // The server's disconnect packet reaches the user; the client's ends the session.
  from = p.TextCount();
  Fixture->Command(R"({"cmd": "disconnect"})");
  EXPECT_EQ(p.WaitPrefix("0", from), "0::");
  p.Client->WriteData("0::");
  ASSERT_TRUE(p.Wait([&] { return !p.Disconnects.empty(); }));
  EXPECT_FALSE(Fixture->Connections(1, 1)[0].Open);
  EXPECT_TRUE(p.Get(p.Errors).empty());
  EXPECT_TRUE(p.Get(p.Exceptions).empty()) << p.Trace();
}

}  // namespace
}  // namespace socket_io09_test
}  // namespace vrx::test
