// The Socket.IO polling handshake over HTTPS against the kit's REST fixture, which
// plays the server's answers (verified TLS with the kit's CA): the request the API
// sends (its URL, user agent and the OnHTTPRequest lines), the WebSocket URL written
// from the answer, and how refused and malformed answers are reported.
#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"

#include "apis/streams/vrxWebSocket_APIs.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace socket_io_hand_shake_test {
namespace {

// One TRestFixture serves the whole suite and plays the server. Each test gets a fresh probe
// client and a fresh API wired to it, so no session id or parameters carry over from an earlier
// test.
class SocketIOHandShake : public ::testing::Test {
protected:
  // The fixture is created once for all tests and deleted in TearDownTestSuite. The pointer is
  // nulled there so nothing reaches a deleted fixture afterwards.
  static void SetUpTestSuite() { Fixture = new TRestFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override {
    // Reset drops the answers and requests an earlier test left, so LastRequest and Answer only
    // see this test's traffic.
    Fixture->Reset();
    // The API is owned by the probe's client, so it goes away with that client. SetClient then
    // attaches it to the client's events.
    API = TComponent::CreateOwned<TvrxWSAPI_SocketIO>(Probe.Client.get());
    API->SetClient(Probe.Client.get());
    // The test further down expects Host "localhost" and TLS true; both come from this wss URL.
    Probe.Client->SetURL("wss://localhost:" + std::to_string(Fixture->Port()) + "/");
    // Trusting the fixture's CA lets the handshake run over verified HTTPS.
    Probe.Client->TLSOptions().RootCertFile = Fixture->CAFile();
  }
  static TRestFixture* Fixture;
  TClientProbe Probe;
  TvrxWSAPI_SocketIO* API = nullptr;
};
TRestFixture* SocketIOHandShake::Fixture = nullptr;

const std::string kOpen = R"(0{"sid":"Qx_1","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":20000})";

// The answer is a revision-4 body: the open packet, the 0x1E separator, then "40". Path "/app"
// moves the handshake to /app/socket.io/. The leading "?" of "?room=1" is normalized away before
// the parameters are appended.
TEST_F(SocketIOHandShake, TheRequestCarriesTheOptionsAndItsAnswerTheWebSocketURL) {
  Fixture->Answer("GET", "/app/socket.io/", 200, kOpen + "\x1e" "40", {{"Content-Type", "text/plain"}});
  API->SocketIO().Path = "/app";
  API->SocketIO().UserAgent = "ua-test";
  API->SocketIO().SetParameters("?room=1");
  API->OnHTTPRequest = [](TComponent*, TvrxWSSocketIOHTTPRequest& r) { r.Headers().push_back("X-Trace: 7"); };
  API->DoBeforeConnect();
  const TRecordedRequest request = Fixture->LastRequest();
  // The time stamp follows the clock, so only the fixed query prefix and the "-0" ending are
  // checked.
  EXPECT_EQ(request.Query.rfind("EIO=4&transport=polling&b64=true&t=", 0), 0u) << request.Query;
  EXPECT_EQ(request.Query.substr(request.Query.size() - 2), "-0");
  EXPECT_EQ(request.Header("User-Agent"), "ua-test");
  EXPECT_EQ(request.Header("X-Trace"), "7");
  EXPECT_EQ(API->SessionId(), "Qx_1");
  EXPECT_EQ(Probe.Client->Host, "localhost");
  EXPECT_TRUE(Probe.Client->TLS);
  // After a successful handshake the client's parameters hold the WebSocket path, the new sid, and
  // the normalized parameters at the end.
  EXPECT_EQ(Probe.Client->Options().GetParameters(), "/app/socket.io/?EIO=4&transport=websocket&sid=Qx_1&room=1");
  EXPECT_TRUE(Probe.Get(Probe.Exceptions).empty());
}

TEST_F(SocketIOHandShake, RefusedAndMalformedAnswersAreReportedAndLeaveTheURL) {
  struct Case {
    const char* Name;
    TwsSocketIOAPI Generation;
    int Status;
    std::string Body;
    std::vector<std::string> Errors, Exceptions;
  };
  // Case one: a 400 gives exceptions naming the status and the missing session, but no error
  // event. Case two: a length beyond the body gives a bad-payload error and then the missing
  // session. Case three: an oldest-generation answer without websocket gives only the missing
  // session.
  const std::vector<Case> cases = {
      {"a refused request", ioAPI4, 400, R"("unsupported version")", {}, {"400", S_SOCKETIO_NO_SESSION}},
      {"a body that breaks its framing", ioAPI2, 200, "500:" + kOpen, {S_SOCKETIO_BAD_PAYLOAD},
       {S_SOCKETIO_NO_SESSION}},
      {"no WebSocket among the transports", ioAPI0, 200, "s:15:10:xhr-polling", {}, {S_SOCKETIO_NO_SESSION}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture->Reset();
    // The oldest generation handshakes under /socket.io/1/; every later one under /socket.io/.
    Fixture->Answer("GET", c.Generation == ioAPI0 ? "/socket.io/1/" : "/socket.io/", c.Status, c.Body);
    API->SocketIO().API = c.Generation;
    // Taken before the handshake, so the final check can prove that a failed handshake leaves the
    // URL as it was.
    const std::string before = Probe.Client->Options().GetParameters();
    Probe.Note([&] {
      Probe.Errors.clear();
      Probe.Exceptions.clear();
    });
    API->DoBeforeConnect();
    const auto errors = Probe.Get(Probe.Errors), exceptions = Probe.Get(Probe.Exceptions);
    ASSERT_EQ(errors.size(), c.Errors.size());
    // Errors must match by prefix, while exceptions below only need to contain the expected text
    // somewhere.
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].rfind(c.Errors[i], 0), 0u) << errors[i];
    ASSERT_EQ(exceptions.size(), c.Exceptions.size());
    for (size_t i = 0; i < exceptions.size(); ++i)
      EXPECT_NE(exceptions[i].find(c.Exceptions[i]), std::string::npos) << exceptions[i];
    EXPECT_EQ(Probe.Client->Options().GetParameters(), before);
  }
}

}  // namespace
}  // namespace socket_io_hand_shake_test
}  // namespace vrx::test
