// The classic SignalR API with its HTTP requests answered by the test and its
// connection in memory: the hub path and the URLs it writes, the negotiation record,
// the start request per version, frames to events, reconnects with the message id
// and groups token, the keep-alive watch on the test's clock, and invocations.
#include "SignalRTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace vrx::test {
namespace signal_rapi_test {
namespace {

using Lines = std::vector<std::string>;
using TSession = THubAPISession<TTestSignalR>;

const std::string ChatData = "%5B%7B%22name%22%3A%22chat%22%7D%5D";

TEST(SignalRAPI, NegotiatesUnderTheClientsPathAndWritesTheConnectURL) {
  TSession s("ws://hub.test:8080/app");
  s.API->SignalR().Hubs = {"chat"};
  s.API->SignalR().ProtocolVersion = srpt1_5;
  s.API->Answers["negotiate"] = NegotiationAnswer("1.5", "tok/en+1=");
  s.BeforeConnect();
  EXPECT_EQ(s.API->Requests, Lines{"negotiate?clientProtocol=1.5"});
  EXPECT_EQ(s.API->HubPath(), "/app/");
  EXPECT_EQ(ClientURL(*s.Client), "ws://hub.test:8080/app/signalr/connect?transport=webSockets&clientProtocol=1.5"
                             "&connectionToken=tok%2Fen%2B1%3D&connectionData=" + ChatData + "&tid=100");
  const TvrxWSSignalR_Negotiation n = s.API->Negotiation();
  EXPECT_EQ(n.ConnectionToken, "tok%2Fen%2B1=");
  EXPECT_EQ(n.ConnectionId, "c-1");
  EXPECT_EQ(n.KeepAliveTimeout, "20.0");
  EXPECT_EQ(n.ProtocolVersion, "1.5");
  EXPECT_TRUE(n.TryWebSockets);

  // The connect URL the API wrote is no new hub path: the next activation keeps "/app/",
  // and so does the client's path after a disconnect.
  s.BeforeConnect();
  EXPECT_EQ(s.API->HubPath(), "/app/");
  s.Connect();
  s.Drop();
  EXPECT_EQ(s.Client->Options().GetParameters(), "/app/");
  // A URL the user sets in between is a new hub.
  s.Client->SetURL("wss://other.test/v2/");
  s.BeforeConnect();
  EXPECT_EQ(s.API->HubPath(), "/v2/");
  EXPECT_EQ(ClientURL(*s.Client).rfind("wss://other.test:443/v2/signalr/connect?", 0), 0u) << ClientURL(*s.Client);
}

TEST(SignalRAPI, ANegotiationWithoutWebSocketsEndsTheActivation) {
  TSession s;
  struct Step {
    std::string TryWebSockets;  // "" leaves the member out
    bool Refused;
  };
  // Without the member the earlier answer stands; the first has none to stand on.
  const std::vector<Step> steps = {{"", true}, {"true", false}, {"", false}, {"false", true}, {"", true}};
  for (const Step& step : steps) {
    SCOPED_TRACE("TryWebSockets " + step.TryWebSockets);
    s.API->Answers["negotiate"] = NegotiationAnswer("1.2", "t", step.TryWebSockets);
    if (step.Refused) {
      try {
        s.BeforeConnect();
        ADD_FAILURE() << "no refusal";
      } catch (const TvrxWSException& e) {
        EXPECT_EQ(e.Message(), "Websockets protocol is not supported.");
      }
    } else {
      EXPECT_NO_THROW(s.BeforeConnect());
    }
  }
  // An answer that is no JSON empties the record and leaves TryWebSockets alone.
  s.API->Answers["negotiate"] = NegotiationAnswer("1.2", "t", "true");
  s.BeforeConnect();
  s.API->Answers["negotiate"] = "<html>maintenance</html>";
  EXPECT_NO_THROW(s.BeforeConnect());
  EXPECT_EQ(s.API->Negotiation().ConnectionToken, "");
  EXPECT_EQ(s.API->Negotiation().ProtocolVersion, "");
}

TEST(SignalRAPI, StartFollowsTheConnectFromVersionOnePointFour) {
  for (const char* version : {"1.2", "1.3", "1.4", "1.5", "2.1"}) {
    SCOPED_TRACE(version);
    TSession s;
    s.API->SignalR().Hubs = {"chat"};
    s.API->Answers["negotiate"] = NegotiationAnswer(version, "a+b");
    s.API->Answers["start"] = R"({"Response":"started"})";
    s.BeforeConnect();
    s.Connect();
    const bool start = std::string(version) >= "1.4";
    EXPECT_EQ(s.API->Last("start"), start ? "transport=webSockets&clientProtocol=" + std::string(version) +
                                                "&connectionToken=a%2Bb&connectionData=" + ChatData +
                                                "&_=20240102030405678"
                                          : "");
  }
}

TEST(SignalRAPI, AStartAnswerOtherThanStartedRaises) {
  const std::vector<std::pair<std::string, bool>> answers = {
      {R"({"Response":"started"})", false}, {R"({"Response":"nope"})", true}, {R"({})", false}};
  for (const auto& [answer, raises] : answers) {
    SCOPED_TRACE(answer);
    TSession s;
    s.API->Answers["negotiate"] = NegotiationAnswer("2.1");
    s.API->Answers["start"] = answer;
    s.BeforeConnect();
    if (raises)
      EXPECT_THROW(s.Connect(), TvrxWSException);
    else
      EXPECT_NO_THROW(s.Connect());
  }
}

TEST(SignalRAPI, FramesRaiseTheirEvents) {
  struct Case {
    std::string In;
    Lines Events;
  };
  const std::vector<Case> cases = {
      {"{}", {"keepalive"}},
      {R"({"C":"d-1,0","S":1,"M":[]})", {"connect:d-1,0|[]"}},
      {R"({"C":"d-1,0","S":1,"M":[{"H":"h","M":"m","A":[]}]})", {R"(connect:d-1,0|[{"H":"h","M":"m","A":[]}])"}},
      {R"({"I":"1","R":5})", {"result:1|5|"}},
      {R"({"I":"2","E":"no \"way\"","H":true})", {R"(result:2||no \"way\")"}},
      {R"({"I":"3","R":{"n":2},"S":{"n":2}})", {R"(result:3|{"n":2}|)"}},
      {R"({"I":"4","M":[1]})", {"result:4||"}},
      {R"({"C":"d-1,1","M":[{"H":"chat","M":"addMessage","A":["hi"]}]})",
       {R"(message:d-1,1|[{"H":"chat","M":"addMessage","A":["hi"]}])"}},
      {"not json {", {"other:not json {"}},
      {R"({"E":"global"})", {R"(other:{"E":"global"})"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    TSession s;
    BindSignalREvents(*s.API, s.Events);
    s.Connect();
    s.Receive(c.In);
    EXPECT_EQ(s.Events.Take(), c.Events);
  }
}

TEST(SignalRAPI, ConnectionFailuresAndTheCloseReachTheirEvents) {
  TSession s;
  BindSignalREvents(*s.API, s.Events);
  s.Connect();
  s.Connection->SetMsgError("read failed");
  s.API->DoNotifyError(s.Connection);
  s.Connection->MsgException = "boom";
  s.API->DoNotifyException(s.Connection);
  s.Drop(4001);
  EXPECT_EQ(s.Events.Take(), (Lines{"error:read failed", "error:boom", "disconnect:4001"}));
}

// Connected and the hub's init and a message seen, with "C" and "G" in them.
void ConnectedWithState(TSession& s) {
  s.API->SignalR().Hubs = {"chat"};
  s.API->Answers["negotiate"] = NegotiationAnswer("1.5", "t/1");
  s.API->Answers["start"] = R"({"Response":"started"})";
  s.BeforeConnect();
  s.Connect();
  s.Receive(R"({"C":"d-1,0","S":1,"M":[]})");
  s.Receive(R"({"C":"d-1,5","G":"Wy\/JnMSJd","M":[]})");
  s.API->Requests.clear();
}

TEST(SignalRAPI, AWatchdogReconnectResumesWithTheMessageIdAndGroups) {
  TSession s;
  ConnectedWithState(s);
  EXPECT_EQ(s.API->MessageId(), "d-1,5");
  EXPECT_EQ(s.API->GroupsToken(), "Wy/JnMSJd");
  s.Client->SetWatchDogArmed(true);
  s.Drop();
  s.API->Now += 29999;
  s.BeforeConnect();
  EXPECT_TRUE(s.API->Requests.empty()) << "no negotiation";
  EXPECT_EQ(ClientURL(*s.Client), "ws://hub.test:8080/signalr/reconnect?transport=webSockets&groupsToken=Wy%2FJnMSJd"
                             "&messageId=d-1%2C5&clientProtocol=1.5&connectionToken=t%2F1&connectionData=" +
                                 ChatData + "&tid=100");
  s.Connect();
  EXPECT_TRUE(s.API->Requests.empty()) << "a resumed connection is started already";
}

TEST(SignalRAPI, OtherwiseEveryActivationNegotiatesAfresh) {
  struct Case {
    const char* Name;
    bool Armed;
    int64_t AwayMs;
    bool SecondTry;  // the resumed connection never came; the watchdog tries again
  };
  const std::vector<Case> cases = {
      {"the user ended the connection", false, 0, false},
      {"the hub's disconnect time-out has passed", true, 30000, false},
      {"one resume per drop", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSession s;
    ConnectedWithState(s);
    s.Client->SetWatchDogArmed(c.Armed);
    s.Drop();
    s.API->Now += c.AwayMs;
    if (c.SecondTry) s.BeforeConnect();
    s.API->Requests.clear();
    s.BeforeConnect();
    EXPECT_EQ(s.API->Requests, Lines{"negotiate?clientProtocol=1.2"});
    EXPECT_NE(ClientURL(*s.Client).find("/signalr/connect?"), std::string::npos);
    EXPECT_EQ(s.API->MessageId(), "");
    EXPECT_EQ(s.API->GroupsToken(), "");
  }
}

TEST(SignalRAPI, AHubSilentPastItsKeepAliveTimeOutIsLeft) {
  TSession s;
  BindSignalREvents(*s.API, s.Events);
  s.API->Answers["negotiate"] = NegotiationAnswer("1.2");  // KeepAliveTimeout 20.0
  s.BeforeConnect();
  s.Connect();
  const int64_t start = s.API->Now;
  s.API->DoSuperviseHub(start + 19999);
  s.API->Now = start + 15000;
  s.Receive("{}");
  s.API->DoSuperviseHub(start + 34999);
  EXPECT_EQ(s.Events.Take(), Lines{"keepalive"});
  EXPECT_FALSE(s.Connection->Disconnected());
  s.API->DoSuperviseHub(start + 35000);
  EXPECT_EQ(s.Events.Take(), Lines{"error:The hub sent nothing within its keep-alive time-out."});
  EXPECT_TRUE(WaitFor([&] { return s.Connection->Disconnected(); }));

  // A hub that negotiated no keep-alive is never left for its silence.
  TSession quiet;
  BindSignalREvents(*quiet.API, quiet.Events);
  quiet.API->Answers["negotiate"] = R"({"ConnectionToken":"t","TryWebSockets":true,"ProtocolVersion":"1.2"})";
  quiet.BeforeConnect();
  quiet.Connect();
  quiet.API->DoSuperviseHub(quiet.API->Now + 3600000);
  EXPECT_TRUE(quiet.Events.Take().empty());
}

TEST(SignalRAPI, InvocationsCountTheirIdsAndRefuseArgumentsThatAreNoArray) {
  THubAPISession<TTestSignalR, TTestClient> s;
  s.Connect();
  EXPECT_EQ(s.API->Invoke("chat", "Add", "[2,3]"), "0");
  EXPECT_EQ(s.API->Invoke("chat", "Send", ""), "1");
  EXPECT_THROW(s.API->Invoke("chat", "Send", R"({"a":1})"), EArgumentException);
  s.API->WriteData("as is");
  EXPECT_EQ(s.Sent(), (Lines{R"({"H":"chat","M":"Add","A":[2,3],"I":0})", R"({"H":"chat","M":"Send","A":[],"I":1})",
                             "as is"}));
}

TEST(SignalRAPI, InvocationIdsStayUniqueAcrossThreads) {
  THubAPISession<TTestSignalR, TTestClient> s;
  s.Connect();
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(s.API->Invoke("chat", "Echo", "[1]"));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_EQ(s.Sent().size(), size_t(kThreads * kEach));
}

}  // namespace
}  // namespace signal_rapi_test
}  // namespace vrx::test
