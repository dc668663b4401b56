// The Socket.IO API on an in-memory client (SocketIOSession.h): each generation's
// answers to the protocol, its heart-beat, its handshake answers and URLs.
#include "SocketIOSession.h"

#include <gtest/gtest.h>

#include <string>

namespace vrx::test {
namespace socket_ioapi_test {
namespace {

// The handshake reader is the API's own; tests hand it answers without HTTP.
class TTestSocketIO : public TvrxWSAPI_SocketIO {
public:
  using TvrxWSAPI_SocketIO::TvrxWSAPI_SocketIO;
  using TvrxWSAPI_SocketIO::DoReadHandShake;
};

const std::string kOpen4 = R"(0{"sid":"e1","upgrades":[],"pingInterval":25000,"pingTimeout":20000})";
const std::string kOpen3 = R"(0{"sid":"e1","upgrades":[],"pingInterval":25000,"pingTimeout":20000})";

TEST(SocketIOAPI, EachGenerationAnswersItsProtocolAndRaisesAfterConnectOnItsNamespaceAnswer) {
  struct Step {
    std::string In;  // empty: the connect
    Lines Out;
    bool AfterConnect;
  };
  struct Case {
    const char* Name;
    TwsSocketIOAPI API;
    bool Polling;
    const char* Namespace;
    std::vector<Step> Steps;
  };
  const std::vector<Case> cases = {
      {"revision 4 upgrading a polling session probes, then joins the main namespace", ioAPI4, true, "",
       {{"", {"2probe"}, false}, {"3probe", {"5", "40"}, false}, {R"(40{"sid":"s1"})", {}, true}, {"2", {"3"}, false}}},
      {"revision 4 on a WebSocket opened directly joins on the open packet, without a probe", ioAPI4, false, "",
       {{"", {}, false}, {kOpen4, {"40"}, false}, {R"(40{"sid":"s1"})", {}, true}, {"2", {"3"}, false}}},
      {"Socket.IO 3 in a namespace: only that namespace's answer counts", ioAPI3, false, "chat",
       {{kOpen4, {"40/chat"}, false}, {R"(40{"sid":"m"})", {}, false}, {R"(40/chat,{"sid":"c"})", {}, true}}},
      {"revision 3 upgrading: the server joins the main namespace itself", ioAPI2, true, "",
       {{"", {"2probe"}, false}, {"3probe", {"5"}, false}, {"40", {}, true}, {"3", {"5"}, false}}},
      {"revision 3 directly, in a namespace", ioAPI1, false, "/chat",
       {{"", {}, false}, {kOpen3, {"40/chat"}, false}, {"40", {}, false}, {"40/chat", {}, true}}},
      {"the oldest generation: the server's connect packet", ioAPI0, true, "",
       {{"", {}, false}, {"1::", {}, true}, {"2::", {}, false}, {"0::", {}, false}}},
      {"with Polling an open packet without the WebSocket upgrade is not taken", ioAPI4, true, "",
       {{kOpen4, {}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSocketIOSession<TvrxWSAPI_SocketIO> s(c.API, c.Polling, c.Namespace);
    for (const Step& step : c.Steps) {
      SCOPED_TRACE(step.In);
      if (step.In.empty())
        s.Connect();
      else
        s.Receive(step.In);
      EXPECT_EQ(s.Sent(), step.Out);
      Lines expected;
      if (step.AfterConnect) expected.push_back("afterconnect");
      // Filter style: every text reaches the client's OnMessage, answered or not.
      if (!step.In.empty()) expected.push_back("message:" + step.In);
      EXPECT_EQ(s.TakeEvents(), expected);
    }
  }
}

TEST(SocketIOAPI, TheOpenPacketSetsTheClientsHeartBeatByWhoPings) {
  {
    // Revision 3: the client pings at the server's interval and waits its time-out.
    TSocketIOSession<TvrxWSAPI_SocketIO> s(ioAPI2, false);
    s.Receive(kOpen3);
    EXPECT_TRUE(s.Client->HeartBeat().Enabled);
    EXPECT_EQ(s.Client->HeartBeat().Interval, 25);
    EXPECT_EQ(s.Client->HeartBeat().Timeout, 20);
    EXPECT_EQ(s.API->SessionId(), "e1");
    EXPECT_EQ(s.API->PingIntervalMs(), 25000);
    s.Client->DoStopHeartBeat();
  }
  {
    // A heart-beat the user set stays as it is.
    TSocketIOSession<TvrxWSAPI_SocketIO> s(ioAPI2, false);
    s.Client->HeartBeat().Enabled = true;
    s.Client->HeartBeat().Interval = 7;
    s.Receive(kOpen3);
    EXPECT_EQ(s.Client->HeartBeat().Interval, 7);
  }
  {
    // Revision 4: the server pings; the client's heart-beat goes off.
    TSocketIOSession<TvrxWSAPI_SocketIO> s(ioAPI4, false);
    s.Client->HeartBeat().Enabled = true;
    s.Client->HeartBeat().Interval = 7;
    s.Receive(kOpen4);
    EXPECT_FALSE(s.Client->HeartBeat().Enabled);
  }
}

TEST(SocketIOAPI, KeepAliveWritesThePingOfTheGenerationAndAlwaysAnswersForIt) {
  const std::vector<std::pair<TwsSocketIOAPI, Lines>> cases = {
      {ioAPI0, {"2::"}}, {ioAPI1, {"2"}}, {ioAPI2, {"2"}}, {ioAPI3, {}}, {ioAPI4, {}}};
  for (const auto& [api, out] : cases) {
    SCOPED_TRACE(int(api));
    TSocketIOSession<TvrxWSAPI_SocketIO> s(api, false);
    EXPECT_TRUE(s.API->DoKeepAlive());
    EXPECT_EQ(s.Sent(), out);
  }
}

TEST(SocketIOAPI, HandShakeAnswersAreReadByTheFramingOfTheirRevision) {
  const std::string open = R"(0{"sid":"hs","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":5000})";
  const std::string record = std::to_string(open.size()) + ":" + open;
  {
    // Socket.IO 2 answers the main namespace in the handshake itself: OnAfterConnect
    // waits for the upgrade that makes the socket usable.
    TSocketIOSession<TTestSocketIO> s(ioAPI2);
    ASSERT_TRUE(s.API->DoReadHandShake(record + "2:40"));
    EXPECT_EQ(s.API->SessionId(), "hs");
    EXPECT_EQ(s.Client->HeartBeat().Timeout, 5);
    EXPECT_TRUE(s.TakeEvents().empty());
    s.Connect();
    EXPECT_EQ(s.Sent(), Lines{"2probe"});
    s.Receive("3probe");
    EXPECT_EQ(s.Sent(), Lines{"5"});
    EXPECT_EQ(s.TakeEvents(), (Lines{"afterconnect", "message:3probe"}));
    s.Client->DoStopHeartBeat();
  }
  {
    // In another namespace that answer is not ours.
    TSocketIOSession<TTestSocketIO> s(ioAPI2, true, "/chat");
    ASSERT_TRUE(s.API->DoReadHandShake(record + "2:40"));
    s.Connect();
    s.Receive("3probe");
    EXPECT_EQ(s.Sent(), (Lines{"2probe", "5", "40/chat"}));
    EXPECT_EQ(s.TakeEvents(), Lines{"message:3probe"});
    s.Client->DoStopHeartBeat();
  }
  {
    TSocketIOSession<TTestSocketIO> s(ioAPI4);
    EXPECT_TRUE(s.API->DoReadHandShake(open + "\x1e" "40"));
    EXPECT_EQ(s.API->SessionId(), "hs");
    // A server that offers no WebSocket upgrade gives no session.
    EXPECT_FALSE(s.API->DoReadHandShake(R"(0{"sid":"p","upgrades":[]})"));
    // A revision-3 body read as revision 4 has no open packet in front.
    EXPECT_FALSE(s.API->DoReadHandShake(record));
    EXPECT_TRUE(s.TakeEvents().empty());
  }
  {
    // A body that breaks its framing is an error event, not a session.
    TSocketIOSession<TTestSocketIO> s(ioAPI1);
    EXPECT_FALSE(s.API->DoReadHandShake("500:" + open));
    const Lines events = s.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind(std::string("error:") + S_SOCKETIO_BAD_PAYLOAD, 0), 0u) << events[0];
    EXPECT_EQ(s.API->SessionId(), "");
  }
  {
    // The oldest generation: seconds; the heart-beat sends well inside the timeout and
    // keeps the client's own time-out (the server answers no heartbeat).
    TSocketIOSession<TTestSocketIO> s(ioAPI0);
    ASSERT_TRUE(s.API->DoReadHandShake("4d4f:20:60:websocket,xhr-polling"));
    EXPECT_EQ(s.API->SessionId(), "4d4f");
    EXPECT_EQ(s.API->PingIntervalMs(), 20000);
    EXPECT_EQ(s.API->PingTimeoutMs(), 60000);
    EXPECT_TRUE(s.Client->HeartBeat().Enabled);
    EXPECT_EQ(s.Client->HeartBeat().Interval, 15);
    EXPECT_EQ(s.Client->HeartBeat().Timeout, 0);
    EXPECT_FALSE(s.API->DoReadHandShake("x:20:60:xhr-polling"));
    s.Client->DoStopHeartBeat();
  }
  {
    // A server's interval past any heart-beat: the longest one, three quarters of it.
    TSocketIOSession<TTestSocketIO> s(ioAPI0);
    ASSERT_TRUE(s.API->DoReadHandShake("sid:9000000000000000000:9000000000000000000:websocket"));
    EXPECT_EQ(s.API->PingIntervalMs(), int64_t(INT32_MAX) * 1000);
    EXPECT_TRUE(s.Client->HeartBeat().Enabled);
    EXPECT_EQ(s.Client->HeartBeat().Interval, int32_t(int64_t(INT32_MAX) * 3 / 4));
    s.Client->DoStopHeartBeat();
  }
}

TEST(SocketIOAPI, WithoutPollingTheWebSocketURLIsWrittenBeforeConnecting) {
  TSocketIOSession<TvrxWSAPI_SocketIO> s(ioAPI3, false, "chat");
  s.Client->Host = "example.org";
  s.Client->Port = 8443;
  s.Client->TLS = true;
  s.API->SocketIO().SetParameters("token=t");
  s.API->DoBeforeConnect();
  EXPECT_EQ(s.Client->URL, "wss://example.org:8443/socket.io/?EIO=4&transport=websocket&token=t");
}

}  // namespace
}  // namespace socket_ioapi_test
}  // namespace vrx::test
