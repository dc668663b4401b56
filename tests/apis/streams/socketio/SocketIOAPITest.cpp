// The Socket.IO and FXCM APIs on an in-memory client (tests/core/component/
// WSTestDoubles.h): texts go in through the client's message notification, what the
// API writes comes out of the memory connection, and the client's OnMessage and the
// API's OnAfterConnect are written down as lines.
#include "../../../core/component/WSTestDoubles.h"

#include "apis/streams/vrxWebSocket_APIs.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace vrx::test {
namespace {

using Lines = std::vector<std::string>;

// The handshake reader is the API's own; tests hand it answers without HTTP.
class TTestSocketIO : public TvrxWSAPI_SocketIO {
public:
  using TvrxWSAPI_SocketIO::TvrxWSAPI_SocketIO;
  using TvrxWSAPI_SocketIO::DoReadHandShake;
};

template <class TAPI>
struct TSession {
  TComponentPtr<TTestClient> Client = TComponent::Create<TTestClient>();
  TAPI* API = TComponent::CreateOwned<TAPI>(Client.get());
  std::shared_ptr<TMemoryConnection> Connection = std::make_shared<TMemoryConnection>();
  std::mutex Lock;
  Lines Events;
  size_t Taken = 0;

  explicit TSession(TwsSocketIOAPI aAPI, bool aPolling = true, const std::string& aNamespace = "") {
    API->SocketIO().API = aAPI;
    API->SocketIO().Polling = aPolling;
    API->SocketIO().SetNamespace(aNamespace);
    API->SetClient(Client.get());
    Client->Connection = Connection;
    Client->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("message:" + aText); };
    Client->OnError = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("error:" + aText); };
    API->OnAfterConnect = [this](TComponent*) { Add("afterconnect"); };
  }
  void Add(const std::string& aLine) {
    std::lock_guard lock(Lock);
    Events.push_back(aLine);
  }
  Lines TakeEvents() {
    std::lock_guard lock(Lock);
    return std::exchange(Events, {});
  }
  void Connect() { Client->DoNotifyConnect(Connection); }
  void Receive(const std::string& aText) {
    Connection->MsgReceived = aText;
    Client->DoNotifyMessage(Connection);
  }
  // The texts written since the last call.
  Lines Sent() {
    Lines out;
    const auto written = Connection->Written();
    for (size_t i = Taken; i < written.size(); ++i) out.push_back(written[i].Data);
    Taken = written.size();
    return out;
  }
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
    TSession<TvrxWSAPI_SocketIO> s(c.API, c.Polling, c.Namespace);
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
    TSession<TvrxWSAPI_SocketIO> s(ioAPI2, false);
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
    TSession<TvrxWSAPI_SocketIO> s(ioAPI2, false);
    s.Client->HeartBeat().Enabled = true;
    s.Client->HeartBeat().Interval = 7;
    s.Receive(kOpen3);
    EXPECT_EQ(s.Client->HeartBeat().Interval, 7);
  }
  {
    // Revision 4: the server pings; the client's heart-beat goes off.
    TSession<TvrxWSAPI_SocketIO> s(ioAPI4, false);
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
    TSession<TvrxWSAPI_SocketIO> s(api, false);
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
    TSession<TTestSocketIO> s(ioAPI2);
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
    TSession<TTestSocketIO> s(ioAPI2, true, "/chat");
    ASSERT_TRUE(s.API->DoReadHandShake(record + "2:40"));
    s.Connect();
    s.Receive("3probe");
    EXPECT_EQ(s.Sent(), (Lines{"2probe", "5", "40/chat"}));
    EXPECT_EQ(s.TakeEvents(), Lines{"message:3probe"});
    s.Client->DoStopHeartBeat();
  }
  {
    TSession<TTestSocketIO> s(ioAPI4);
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
    TSession<TTestSocketIO> s(ioAPI1);
    EXPECT_FALSE(s.API->DoReadHandShake("500:" + open));
    const Lines events = s.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind(std::string("error:") + S_SOCKETIO_BAD_PAYLOAD, 0), 0u) << events[0];
    EXPECT_EQ(s.API->SessionId(), "");
  }
  {
    // The oldest generation: seconds; the heart-beat sends well inside the timeout and
    // keeps the client's own time-out (the server answers no heartbeat).
    TSession<TTestSocketIO> s(ioAPI0);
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
}

TEST(SocketIOAPI, WithoutPollingTheWebSocketURLIsWrittenBeforeConnecting) {
  TSession<TvrxWSAPI_SocketIO> s(ioAPI3, false, "chat");
  s.Client->Host = "example.org";
  s.Client->Port = 8443;
  s.Client->TLS = true;
  s.API->SocketIO().SetParameters("token=t");
  s.API->DoBeforeConnect();
  EXPECT_EQ(s.Client->URL, "wss://example.org:8443/socket.io/?EIO=4&transport=websocket&token=t");
}

TEST(FXCMAPI, TheSocketIdComesFromTheExactNamespaceAnswerOnly) {
  TSession<TvrxWSAPI_FXCM> s(ioAPI4, false);
  s.Receive(R"(40{"sid":"Zx9"})");
  EXPECT_EQ(s.API->SessionId(), "Zx9");
  // Consumed here: the Socket.IO filter's namespace branch does not run for it.
  EXPECT_EQ(s.TakeEvents(), Lines{R"(message:40{"sid":"Zx9"})"});
  // Not the exact opening (a blank after the brace): the Socket.IO filter has it.
  s.Receive(R"(40{ "sid":"other"})");
  EXPECT_EQ(s.API->SessionId(), "Zx9");
  EXPECT_EQ(s.TakeEvents(), (Lines{"afterconnect", R"(message:40{ "sid":"other"})"}));
  // A socket id with a control character would split the bearer line.
  s.Receive("40{\"sid\":\"a\rb\"}");
  EXPECT_EQ(s.API->SessionId(), "Zx9");
}

TEST(FXCMAPI, EndpointsAndTheTokenInTheHandShake) {
  TSession<TvrxWSAPI_FXCM> s(ioAPI4);
  EXPECT_EQ(s.API->GetURL(), "wss://api.fxcm.com");
  s.API->FXCM().Demo = true;
  EXPECT_EQ(s.API->GetURL(), "wss://api-demo.fxcm.com");
  s.Client->Host = "api-demo.fxcm.com";
  s.Client->Port = 443;
  s.Client->TLS = true;
  s.API->SocketIO().SetParameters("keep=1");
  // Without a token neither URL carries one, and Parameters stay.
  EXPECT_EQ(s.API->GetHandShakeURL().find("access_token"), std::string::npos);
  EXPECT_EQ(s.API->SocketIO().Parameters(), "&keep=1");
  s.API->FXCM().AccessToken = "a1b2&x=y";
  const std::string url = s.API->GetHandShakeURL();
  EXPECT_EQ(url.rfind("https://api-demo.fxcm.com:443/socket.io/?EIO=4&transport=polling&b64=true&t=", 0), 0u) << url;
  EXPECT_NE(url.find("-0&access_token=a1b2%26x%3Dy"), std::string::npos) << url;
  EXPECT_EQ(s.API->SocketIO().Parameters(), "&access_token=a1b2%26x%3Dy");

  TvrxWSFXCM_Options copy;
  copy.Assign(s.API->FXCM());
  EXPECT_EQ(copy.AccessToken, "a1b2&x=y");
  EXPECT_FALSE(copy.Demo);
}

TEST(FXCMAPI, WireTexts) {
  EXPECT_STREQ(vrxFXCMTableModelText(tmoOffer), "Offer");
  EXPECT_STREQ(vrxFXCMTableModelText(tmoLeverageProfile), "LeverageProfile");
  EXPECT_STREQ(vrxFXCMTableModelText(tmoProperties), "Properties");
  EXPECT_STREQ(vrxFXCMTimeFrameText(tmfMin1), "m1");
  EXPECT_STREQ(vrxFXCMTimeFrameText(tmfHour4), "H4");
  EXPECT_STREQ(vrxFXCMTimeFrameText(tmfMonth1), "M1");
  EXPECT_STREQ(vrxFXCMTradingMethodPath(tmeOpenTrade), "/trading/open_trade");
  EXPECT_STREQ(vrxFXCMTradingMethodPath(tmeSimpleEco), "/trading/simple_eco");
  EXPECT_STREQ(vrxFXCMTradingMethodPath(tmeCloseAllForSymbol), "/trading/close_all_for_symbol");
}

}  // namespace
}  // namespace vrx::test
