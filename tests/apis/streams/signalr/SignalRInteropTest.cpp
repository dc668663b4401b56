// The classic SignalR API on a real WebSocket client against the hub fixture
// (tests/interop/services/signalr_fixture.py, itself checked with the official
// jQuery client) over TLS: negotiation, connect with the negotiation's cookie, start,
// invocations with results and errors, hub messages, keep-alives, a text that is no
// hub frame, a watchdog reconnect that resumes with the message id and groups, a
// hub that falls silent, and the refusals that end an activation.
#include "SignalRHubFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vrx::test {
namespace signal_r_interop_test {
namespace {

using TClient = THubClient<TvrxWSAPI_SignalR>;

void Prepare(TClient& c) {
  c.API->SignalR().Hubs = {"chat"};
  c.API->SignalR().ProtocolVersion = srpt1_5;
  c.API->SignalR().UserAgent = "vrx-signalr-test";
  BindSignalREvents(*c.API, c.Events);
}

TEST(SignalRInterop, AHubSessionFromNegotiationToMessages) {
  THubFixture hub;
  hub.Config(R"("set_cookie": "SRAffinity=fixed42; Path=/; HttpOnly")");
  TClient c(hub);
  Prepare(c);
  c.Client->SetActiveValue(true);
  ASSERT_EQ(c.Events.WaitFor("connect:"), "connect:d-1,0|[]");

  EXPECT_EQ(c.API->Invoke("chat", "Add", "[2,3]"), "0");
  EXPECT_EQ(c.Events.WaitFor("result:0"), "result:0|5|");
  c.API->Invoke("chat", "Fail", R"(["no \"way\""])");
  EXPECT_EQ(c.Events.WaitFor("result:1"), R"(result:1||no \"way\")");
  c.API->Invoke("chat", "Send", R"(["hello"])");
  EXPECT_EQ(c.Events.WaitFor("message:"), R"(message:d-1,1|[{"H":"chat","M":"addMessage","A":["hello"]}])");
  EXPECT_EQ(c.Events.WaitFor("keepalive"), "keepalive");
  hub.Send({"plain text"});
  EXPECT_EQ(c.Events.WaitFor("other:"), "other:plain text");

  const auto negotiate = hub.Requests("negotiate", 1);
  ASSERT_EQ(negotiate.size(), 1u);
  EXPECT_EQ(negotiate[0].Path, "/signalr/negotiate?clientProtocol=1.5");
  EXPECT_EQ(negotiate[0].Header("User-Agent"), "vrx-signalr-test");
  const auto start = hub.Requests("start", 1);
  ASSERT_EQ(start.size(), 1u);
  const TvrxWSSignalR_Negotiation n = c.API->Negotiation();
  EXPECT_EQ(n.ProtocolVersion, "1.5");
  // The fixture's tokens hold "+" and "/": they arrive as they were given.
  EXPECT_EQ(start[0].Query("connectionToken"),
            vrxReplaceAll(vrxReplaceAll(n.ConnectionToken, "%2F", "/"), "%2B", "+"));
  EXPECT_NE(start[0].Path.find("connectionToken=%2B%2B%2B%2B%2F%2F%2F%2F"), std::string::npos) << start[0].Path;
  EXPECT_EQ(n.ConnectionToken.rfind("%2B%2B%2B%2B%2F%2F%2F%2F", 0), 0u) << n.ConnectionToken;
  EXPECT_EQ(start[0].Cookie, "SRAffinity=fixed42");
  const auto connect = hub.Requests("connect", 1);
  ASSERT_EQ(connect.size(), 1u);
  EXPECT_EQ(connect[0].Cookie, "SRAffinity=fixed42") << "the upgrade carries the negotiation's cookie";
  EXPECT_EQ(connect[0].Query("connectionData"), R"([{\"name\":\"chat\"}])");
  EXPECT_EQ(connect[0].Query("connectionToken"), start[0].Query("connectionToken"));
}

TEST(SignalRInterop, AWatchdogReconnectResumesWithTheMessageIdAndGroups) {
  THubFixture hub;
  TClient c(hub);
  Prepare(c);
  c.Client->WatchDog().Enabled = true;
  c.Client->WatchDog().Interval = 1;
  c.Client->SetActiveValue(true);
  ASSERT_NE(c.Events.WaitFor("connect:"), "<none>");
  c.API->Invoke("chat", "JoinGroup", R"(["g1"])");
  ASSERT_NE(c.Events.WaitFor("result:0"), "<none>");
  ASSERT_TRUE(WaitFor([&] { return !c.API->GroupsToken().empty(); }, 10000));
  const std::string messageId = c.API->MessageId(), groups = c.API->GroupsToken();

  hub.Drop();
  ASSERT_NE(c.Events.WaitFor("disconnect:"), "<none>");
  hub.Connections(1, 1);
  // Pushed while the client is away: only the resumed connection can bring it.
  EXPECT_EQ(hub.Push("addMessage", R"(["while-away"])"), 1);
  EXPECT_NE(c.Events.WaitFor("message:d-1,2|").find("while-away"), std::string::npos);

  const auto reconnect = hub.Requests("reconnect", 1);
  ASSERT_EQ(reconnect.size(), 1u);
  EXPECT_EQ(reconnect[0].Query("messageId"), messageId);
  EXPECT_EQ(reconnect[0].Query("groupsToken"), groups);
  EXPECT_EQ(hub.Requests("negotiate").size(), 1u);
  EXPECT_EQ(hub.Requests("start").size(), 1u);
  // The group survived: a message to it reaches the resumed connection.
  c.API->Invoke("chat", "SendToGroup", R"(["g1","to-group"])");
  EXPECT_NE(c.Events.WaitFor("message:d-1,3|").find("to-group"), std::string::npos);
}

TEST(SignalRInterop, TheQueryOfTheClientsURLGoesWithEveryRequest) {
  THubFixture hub;
  // The hub's application refuses every request without its parameters.
  hub.Config(R"("require_query": {"key": "1", "tenant": "x/y"})");
  TClient c(hub);
  Prepare(c);
  c.Client->SetURL(hub.URL("/?key=1&tenant=x%2Fy"));
  c.Client->WatchDog().Enabled = true;
  c.Client->WatchDog().Interval = 1;
  c.Client->SetActiveValue(true);
  ASSERT_NE(c.Events.WaitFor("connect:"), "<none>");
  hub.Drop();
  ASSERT_NE(c.Events.WaitFor("disconnect:"), "<none>");
  ASSERT_EQ(hub.Requests("reconnect", 1).size(), 1u);

  const auto all = hub.Requests("");
  for (const char* verb : {"negotiate", "connect", "start", "reconnect"}) {
    SCOPED_TRACE(verb);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const THubRequest& r) { return r.Verb == verb; }));
  }
  for (const THubRequest& r : all) {
    SCOPED_TRACE(r.Path);
    EXPECT_EQ(r.Query("key"), "1");
    EXPECT_EQ(r.Query("tenant"), "x/y");
  }
  EXPECT_EQ(hub.Requests("negotiate").at(0).Path, "/signalr/negotiate?clientProtocol=1.5&key=1&tenant=x%2Fy");
  EXPECT_EQ(c.Events.Count("exception:"), 0u);
}

TEST(SignalRInterop, AHubThatFallsSilentIsLeft) {
  THubFixture hub;
  TClient c(hub);
  Prepare(c);
  c.Client->SetActiveValue(true);
  ASSERT_NE(c.Events.WaitFor("keepalive"), "<none>");
  hub.Config(R"("keepalive_mute": true)");
  // KeepAliveTimeout is 0.6 s with the fixture's keep-alive of 0.3 s.
  EXPECT_EQ(c.Events.WaitFor("error:"), "error:The hub sent nothing within its keep-alive time-out.");
  EXPECT_NE(c.Events.WaitFor("disconnect:"), "<none>");
}

TEST(SignalRInterop, RefusalsEndTheActivation) {
  struct Case {
    const char* Config;
    // A refused negotiation reaches the client's OnException; a refused start, on an
    // open connection, the API's error event, and the connection ends.
    const char* Report;
    const char* LastVerb;  // the last request the hub saw
  };
  const std::vector<Case> cases = {
      {R"("try_websockets": false)", "exception:Websockets protocol is not supported.", "negotiate"},
      {R"("try_websockets": null)", "exception:Websockets protocol is not supported.", "negotiate"},
      {R"("start_answer": "{\"Response\":\"stopped\"}")", "error:Websockets protocol is not supported.", "start"},
  };
  THubFixture hub;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Config);
    hub.Reset();
    hub.Config(k.Config);
    TClient c(hub);
    Prepare(c);
    c.Client->SetActiveValue(true);
    const std::string report = k.Report;
    EXPECT_EQ(c.Events.WaitFor(report.substr(0, report.find(':') + 1)), report);
    const auto requests = hub.Requests("");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Verb, k.LastVerb);
    if (report.rfind("error:", 0) == 0) {
      EXPECT_NE(c.Events.WaitFor("disconnect:"), "<none>");
    }
  }
}

}  // namespace
}  // namespace signal_r_interop_test
}  // namespace vrx::test
