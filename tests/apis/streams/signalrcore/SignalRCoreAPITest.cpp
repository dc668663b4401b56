// The SignalR Core API's hub protocol over an in-memory client: texts in, frames and
// events out; waiting for completions; keep-alive and time-outs on an injected clock;
// reconnect rules.
#include "SignalRCoreTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>

namespace vrx::test {
namespace signal_r_core_api_test {
namespace {

const std::string RS = "\x1e";
using Lines = std::vector<std::string>;

TEST(SignalRCoreAPI, ConnectWritesTheHandshakeAndItsAnswerRaisesConnect) {
  THubSession s;
  s.Connect();
  EXPECT_EQ(s.Sent(), Lines{R"({"protocol":"json","version":1})" + RS});
  EXPECT_TRUE(s.API->HandshakePending());
  s.Receive("{}" + RS);
  EXPECT_FALSE(s.API->HandshakePending());
  EXPECT_EQ(s.Events.Take(), Lines{"connect:"});
}

TEST(SignalRCoreAPI, HubTextsRaiseTheirEvents) {
  struct Case {
    const char* Name;
    std::vector<std::string> In;  // after the connect
    Lines Events;
    Lines Out;  // frames after the handshake
  };
  const std::vector<Case> cases = {
      {"handshake answer and an invocation in one text",
       {"{}" + RS + R"({"type":1,"target":"Send","arguments":["a\"b",1],"headers":{"h":"v"}})" + RS},
       {"connect:", R"(invocation:Send|["a\"b",1]||{"h":"v"})"},
       {}},
      // Error events carry plain text: the hub's escapes are decoded.
      {"handshake answer with an error",
       {R"({"error":"Requested protocol \"json\" is not available \u00e9."})" + RS},
       {"error:Requested protocol \"json\" is not available \xC3\xA9."}, {}},
      {"a trailing separator yields no empty record", {"{}" + RS + RS + RS}, {"connect:"}, {}},
      {"a ping raises keep-alive only", {"{}" + RS, R"({"type":6})" + RS}, {"connect:", "keepalive"}, {}},
      {"unknown and missing types reach the plain message event",
       {"{}" + RS, R"({"type":8})" + RS}, {"connect:", "message:" + std::string(R"({"type":8})") + RS}, {}},
      {"a type that is not a number costs only its own record",
       {"{}" + RS, R"({"type":6})" + RS + R"({"type":"x\"y"})" + RS + R"({"type":5,"invocationId":"c"})" + RS},
       {"connect:", "keepalive", "error:The hub message type is not a number: x\"y", "cancel:c"}, {}},
      {"a record cut over two messages waits for its rest",
       {"{}" + RS + R"({"type":3,"invoca)", R"(tionId":"1","result":5})" + RS}, {"connect:", "completion:1|5|number|"}, {}},
      {"a completion with result and error fills both",
       {"{}" + RS, R"({"type":3,"invocationId":"2","result":{"a":[1]},"error":"late"})" + RS},
       {"connect:", R"(completion:2|{"a":[1]}|object|late)"}, {}},
      {"a completion without result", {"{}" + RS, R"({"type":3,"invocationId":"3"})" + RS},
       {"connect:", "completion:3||none|"}, {}},
      {"null for the id and the error stands for none",
       {"{}" + RS, R"({"type":3,"invocationId":null,"result":7,"error":null})" + RS},
       {"connect:", "completion:|7|number|"}, {}},
      {"hub strings keep their escapes",
       {"{}" + RS, R"({"type":2,"invocationId":"s","item":"say \"hi\" \u00e9"})" + RS},
       {"connect:", R"(streamitem:s|say \"hi\" \u00e9|string)"}, {}},
      {"a stream invocation", {"{}" + RS, R"({"type":4,"target":"Up","arguments":[],"invocationId":"u"})" + RS},
       {"connect:", "streaminvocation:Up|[]|u"}, {}},
      {"a close message with allowReconnect", {"{}" + RS, R"({"type":7,"error":"bye","allowReconnect":true})" + RS},
       {"connect:", "close:bye|reconnect"}, {}},
      {"a close message without it", {"{}" + RS, R"({"type":7,"error":"bye"})" + RS}, {"connect:", "close:bye|final"}, {}},
      // The separator is not allowed in the text of a record; a hub that puts it raw
      // into a string cuts its record in two, and neither part is a message.
      {"a raw separator inside a hub string dispatches nothing",
       {"{}" + RS, R"({"type":1,"target":"Send","arguments":["a)" + RS + R"(b"]})" + RS + R"({"type":6})" + RS},
       {"connect:", "error:A hub message is not one complete JSON object.",
        "error:A hub message is not one complete JSON object.", "keepalive"},
       {}},
      // Brackets that match do not make a record the reader took whole: a result
      // nested past its depth limit, or a fault inside a value, would be kept cut
      // short and handed on as the hub's answer.
      {"a result nested deeper than the reader goes dispatches nothing",
       {"{}" + RS, R"({"type":3,"invocationId":"d","result":)" + std::string(600, '[') + std::string(600, ']') + "}" +
                       RS + R"({"type":6})" + RS},
       {"connect:", "error:A hub message is not one complete JSON object.", "keepalive"},
       {}},
      {"a fault inside a value dispatches nothing",
       {"{}" + RS, R"({"type":1,"target":"Send","arguments":[1,tru],"invocationId":"f"})" + RS},
       {"connect:", "error:A hub message is not one complete JSON object."},
       {}},
      // Nor does a record that is not JSON, which the reader takes as it can: a hub
      // (or a relay in between) that reads JSON reads it otherwise or refuses it.
      {"a record that is not valid JSON dispatches nothing",
       {"{}" + RS, R"({"type":1 "target":"Send","arguments":[01,"x\q",],"invocationId":"v"})" + RS +
                       R"({"type":6})" + RS},
       {"connect:", "error:A hub message is not one complete JSON object.", "keepalive"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THubSession s;
    s.Connect();
    s.Sent();
    for (const std::string& text : c.In) s.Receive(text);
    EXPECT_EQ(s.Events.Take(), c.Events);
    EXPECT_EQ(s.Sent(), c.Out);
  }
}

TEST(SignalRCoreAPI, AStreamItemHandlerThatCancelsSendsTheCancel) {
  THubSession s;
  s.Handshaken();
  s.Events.CancelItems = true;
  s.Receive(R"({"type":2,"invocationId":"s7","item":1})" + RS);
  EXPECT_EQ(s.Sent(), Lines{R"({"type":5,"invocationId":"s7"})" + RS});
}

TEST(SignalRCoreAPI, EveryWriteIsOneTextMessageWithItsSeparator) {
  THubSession s;
  s.Handshaken();
  s.API->Invoke("Add", {Variant(1), Variant("x")}, "1");
  s.API->DoWriteInvocation("Send", "", "");
  s.API->InvokeStream("Counter", {}, "2");
  s.API->CancelInvocation("2");
  s.API->StreamItem("up", "5", vrxJSONNumber);
  s.API->CompletionResult("s1", R"({"a":1})");
  s.API->CompletionResult("s2", "{not json");
  s.API->CompletionError("s3", "no \"way\"");
  s.API->Ping();
  s.API->Close("");
  EXPECT_EQ(s.Sent(), (Lines{
                          R"({"type":1,"target":"Add","arguments":[1,"x"],"invocationId":"1"})" + RS,
                          R"({"type":1,"target":"Send","arguments":[]})" + RS,
                          R"({"type":4,"target":"Counter","arguments":[],"invocationId":"2"})" + RS,
                          R"({"type":5,"invocationId":"2"})" + RS,
                          R"({"type":2,"invocationId":"up","item":5})" + RS,
                          R"({"type":3,"invocationId":"s1","result":{"a":1}})" + RS,
                          R"({"type":3,"invocationId":"s2","result":"{not json"})" + RS,
                          R"({"type":3,"invocationId":"s3","error":"no \"way\""})" + RS,
                          R"({"type":6})" + RS,
                          R"({"type":7})" + RS,
                      }));
}

TEST(SignalRCoreAPI, RefusedWritesSendNothing) {
  THubSession s;
  s.Handshaken();
  EXPECT_THROW(s.API->DoWriteInvocation("Send", R"({"a":1})", "1"), EArgumentException);
  EXPECT_THROW(s.API->DoWriteStreamInvocation("Counter", "[]", ""), EArgumentException);
  EXPECT_THROW(s.API->CancelInvocation(""), EArgumentException);
  EXPECT_THROW(s.API->StreamItem("", "1"), EArgumentException);
  EXPECT_THROW(s.API->CompletionResult("c", "NaN", vrxJSONNumber), EConvertError);
  EXPECT_THROW(s.API->Invoke("Send", {Variant(std::nan(""))}, ""), EConvertError);
  EXPECT_TRUE(s.Sent().empty());
}

// The id of the last invocation frame sent, once one is there.
std::string WaitForInvocationId(THubSession& s, std::vector<std::string>& aFrames, size_t aCount) {
  WaitFor([&] {
    for (const std::string& f : s.Sent()) aFrames.push_back(f);
    return aFrames.size() >= aCount;
  });
  std::smatch m;
  const std::regex id(R"re("invocationId":"([^"]*)")re");
  return aFrames.size() >= aCount && std::regex_search(aFrames[aCount - 1], m, id) ? std::string(m[1]) : "";
}

TEST(SignalRCoreAPIWait, ConcurrentWaitsEachGetTheirOwnCompletion) {
  THubSession s;
  s.Handshaken();
  TSignalRCore_Completion a, b;
  bool okA = false, okB = false;
  std::thread ta([&] { okA = s.API->DoInvokeAndWait("Echo", "[1]", "A", a, 10000); });
  std::vector<std::string> frames;
  WaitForInvocationId(s, frames, 1);
  std::thread tb([&] { okB = s.API->DoInvokeAndWait("Echo", "[2]", "B", b, 10000); });
  WaitForInvocationId(s, frames, 2);
  // B's completion first, one nobody waits for, then A's.
  s.Receive(R"({"type":3,"invocationId":"B","error":"failed"})" + RS + R"({"type":3,"invocationId":"X","result":0})" + RS);
  tb.join();
  s.Receive(R"({"type":3,"invocationId":"A","result":"one"})" + RS);
  ta.join();
  EXPECT_TRUE(okA);
  EXPECT_EQ(a.InvocationId, "A");
  EXPECT_EQ(a.Result, "one");
  EXPECT_EQ(a.ResultType, vrxJSONString);
  EXPECT_FALSE(okB);
  EXPECT_EQ(b.Error, "failed");
  EXPECT_EQ(s.Events.Take(), Lines{"completion:X|0|number|"});
}

TEST(SignalRCoreAPIWait, AWaitedInvocationWithoutIdGetsOne) {
  THubSession s;
  s.Handshaken();
  TSignalRCore_Completion c;
  bool ok = false;
  std::thread t([&] { ok = s.API->DoInvokeAndWait("Echo", "", "", c, 10000); });
  std::vector<std::string> frames;
  const std::string id = WaitForInvocationId(s, frames, 1);
  ASSERT_FALSE(id.empty()) << (frames.empty() ? "" : frames[0]);
  s.Receive(R"({"type":3,"invocationId":")" + id + R"(","result":null})" + RS);
  t.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(c.ResultType, vrxJSONNull);
  EXPECT_TRUE(s.Events.Take().empty());
}

TEST(SignalRCoreAPIWait, ATimeOutCancelsTheInvocation) {
  THubSession s;
  s.Handshaken();
  TSignalRCore_Completion c;
  EXPECT_FALSE(s.API->DoInvokeStreamAndWait("Counter", "[3,0]", "7", c, 0));
  EXPECT_EQ(c.InvocationId, "7");
  EXPECT_EQ(c.Error, "Invocation has been cancelled, timeout has been exceeded.");
  EXPECT_EQ(s.Sent(), (Lines{R"({"type":4,"target":"Counter","arguments":[3,0],"invocationId":"7"})" + RS,
                             R"({"type":5,"invocationId":"7"})" + RS}));
  // The completion that comes late is an ordinary event.
  s.Receive(R"({"type":3,"invocationId":"7"})" + RS);
  EXPECT_EQ(s.Events.Take(), Lines{"completion:7||none|"});
}

TEST(SignalRCoreAPISupervision, APingGoesOutAfterFifteenSecondsWithoutSending) {
  THubSession s;
  s.Handshaken();
  s.API->Now += 14999;
  s.API->DoSuperviseHub(s.API->Now);
  EXPECT_TRUE(s.Sent().empty());
  s.API->Now += 1;
  s.Receive(R"({"type":6})" + RS);  // what the hub sends does not count
  s.API->DoSuperviseHub(s.API->Now);
  EXPECT_EQ(s.Sent(), Lines{R"({"type":6})" + RS});
  s.API->Now += 10000;
  s.API->Invoke("Echo", {}, "");
  s.API->Now += 10000;
  s.API->DoSuperviseHub(s.API->Now);
  EXPECT_EQ(s.Sent().size(), 1u);  // only the invocation: 10 s since it went out
}

TEST(SignalRCoreAPISupervision, ASilentHubOrAnUnansweredHandshakeEndsTheConnection) {
  struct Case {
    const char* Name;
    bool Handshaken;
    int64_t SilentMs;
    bool Ends;
    const char* Error;
  };
  const Case cases[] = {
      {"hub silent 29.999 s", true, 29999, false, nullptr},
      {"hub silent 30 s", true, 30000, true, "error:Server timeout elapsed without receiving a message from the server."},
      {"handshake unanswered 14.999 s", false, 14999, false, nullptr},
      {"handshake unanswered 15 s", false, 15000, true, "error:The hub did not answer the handshake in time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THubSession s;
    if (c.Handshaken)
      s.Handshaken();
    else
      s.Connect();
    s.API->Now += c.SilentMs;
    s.API->DoSuperviseHub(s.API->Now);
    if (c.Ends) {
      EXPECT_EQ(s.Events.Take(), Lines{c.Error});
      EXPECT_TRUE(WaitFor([&] { return s.Connection->Disconnected(); }));
      s.API->DoSuperviseHub(s.API->Now + 1000);  // reported once
      EXPECT_TRUE(s.Events.Take().empty());
    } else {
      EXPECT_TRUE(s.Events.Take().empty());
      EXPECT_FALSE(s.Connection->Disconnected());
    }
  }
}

TEST(SignalRCoreAPISupervision, TheTimerPingsAndGivesUpOnItsOwnWhateverTheHeartBeatSays) {
  THubSession s;
  s.API->RealClock = true;
  s.API->RealTimer = true;
  s.API->SignalRCore().KeepAliveIntervalMs = 100;
  s.API->SignalRCore().ServerTimeoutMs = 600;
  ASSERT_FALSE(s.Client->HeartBeat().Enabled);
  s.Handshaken();
  std::vector<std::string> sent;
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& f : s.Sent()) sent.push_back(f);
    return sent.size() >= 2;
  }, 3000));
  EXPECT_EQ(sent[0], R"({"type":6})" + RS);
  EXPECT_TRUE(WaitFor([&] { return s.Connection->Disconnected(); }, 5000));
  s.Client->DoNotifyDisconnect(s.Connection);
}

TEST(SignalRCoreAPISupervision, TextWithoutSeparatorBeyondMaxMessageBytesEndsTheConnection) {
  THubSession s;
  s.API->SignalRCore().MaxMessageBytes = 24;
  s.Handshaken();
  s.Receive(R"({"type":1,"target")");
  EXPECT_TRUE(s.Events.Take().empty());
  s.Receive(R"(:"a","arguments":[)");
  EXPECT_EQ(s.Events.Take(), Lines{"error:A hub message exceeds MaxMessageBytes without its record separator."});
  EXPECT_TRUE(WaitFor([&] { return s.Connection->Disconnected(); }));
}

TEST(SignalRCoreAPIReconnect, TheWatchdogComesBackOnlyWhenTheHubAllowsItAndTheUserDidNotClose) {
  struct Case {
    const char* Name;
    std::string Before;  // received before the drop; "close" for the user's own close
    bool Reconnects;
  };
  const Case cases[] = {
      {"a plain drop", "", true},
      {"close with allowReconnect", R"({"type":7,"allowReconnect":true})" + RS, true},
      {"close without it", R"({"type":7,"error":"gone"})" + RS, false},
      {"close with allowReconnect false", R"({"type":7,"allowReconnect":false})" + RS, false},
      {"the user's own close", "close", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THubSession s;
    s.Client->WatchDog().Enabled = true;
    s.Client->WatchDog().Interval = 60;
    s.Handshaken();
    if (c.Before == "close")
      s.API->Close("done");
    else if (!c.Before.empty())
      s.Receive(c.Before);
    s.Connection->SetCloseCode(1000);
    s.Client->DoNotifyDisconnect(s.Connection);
    EXPECT_EQ(s.Client->WatchDogActive(), c.Reconnects);
    s.Client->DoStopWatchDog();
    const Lines events = s.Events.Take();
    EXPECT_EQ(events.back(), "disconnect:1000");
  }
}

TEST(SignalRCoreAPIReconnect, ADisconnectClearsTheIdAndTokenAndTheNextActivationNegotiatesAgain) {
  THubSession s;
  s.Client->Host = "hub.test";
  s.Client->Port = 5000;
  s.API->SignalRCore().Hub = "chat";
  s.API->SignalRCore().Authentication.Enabled = true;
  s.API->SignalRCore().Authentication.Authentication = srcaSetToken;
  s.API->SignalRCore().Authentication.SetToken.Token = "tok";
  int n = 0;
  s.API->Answer = [&](const std::string&, const std::vector<std::string>*) {
    return R"({"connectionId":"id)" + std::to_string(++n) + R"(","availableTransports":[{"transport":"WebSockets"}]})";
  };
  s.Client->SetActiveValue(true);
  EXPECT_EQ(s.API->ConnectionId(), "id1");
  s.Handshaken();
  s.Client->DoNotifyDisconnect(s.Connection);
  s.Client->IsActive = false;
  EXPECT_EQ(s.API->ConnectionId(), "");
  EXPECT_EQ(s.API->Token(), "");
  s.Client->SetActiveValue(true);
  EXPECT_EQ(s.Client->URL, "ws://hub.test:5000/chat?id=id2&access_token=tok");
  s.Client->IsActive = false;
  // ReConnect keeps the given id and skips the negotiation.
  s.API->ReConnect("100");
  EXPECT_EQ(s.Client->URL, "ws://hub.test:5000/chat?id=100&access_token=tok");
  EXPECT_EQ(s.API->Requests.size(), 2u);
}

}  // namespace
}  // namespace signal_r_core_api_test
}  // namespace vrx::test

namespace vrx::test {
namespace signal_r_core_api_test {
namespace {

TEST(SignalRCorePublished, TheShellsClassAttachesWithoutAnOwnerAndIsFreedByItsCreator) {
  auto client = TComponent::Create<TTestClient>();
  {
    auto api = TComponent::Create<TvrxWSAPI_SignalRCore>();
    EXPECT_STREQ(api->ClassName(), "TvrxWSAPI_SignalRCore");
    EXPECT_EQ(api->Version(), "2023.2.0");
    api->SetClient(client.get());
    EXPECT_EQ(client->API(), api.get());
    EXPECT_FALSE(api->RawMessages);
  }
  // Freeing the API let go of the client's reference.
  EXPECT_EQ(client->API(), nullptr);
}

}  // namespace
}  // namespace signal_r_core_api_test
}  // namespace vrx::test
