// The Pusher API on a real client against the Pusher fixture over TLS: the greeting
// with its socket id and activity timeout (into the heart-beat), public, private and
// presence subscriptions signed by us or by the user, member and client events
// between two connections, pings both ways, a REST trigger that reaches the socket,
// REST refusals and queries, what does not parse reaching OnMessage unchanged, and
// the reconnect rule of each class of close code. Our signatures and our REST
// trigger's signed query are compared with those of the official server library.
#include "PusherTestSupport.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/net/HTTP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vrx::test {
namespace pusher_api_test {
namespace {

class PusherAPI : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TPusherFixture("--activity-timeout 45"); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static TPusherFixture* Fixture;
};
TPusherFixture* PusherAPI::Fixture = nullptr;

// The official libraries under Node (tests/interop/services/pusher_js_peer.mjs).
std::unique_ptr<TPeerProcess> OfficialPeer(const std::string& aCAFile) {
  return std::make_unique<TPeerProcess>("env NODE_EXTRA_CA_CERTS=" + aCAFile + " /usr/bin/node " +
                                        std::string(VRX_TEST_DATA) + "/interop/services/pusher_js_peer.mjs");
}

TEST_F(PusherAPI, TheGreetingGivesTheSocketIdAndItsTimeoutDrivesTheHeartBeat) {
  TPusherProbe<> p(*Fixture);
  EXPECT_EQ(p.Endpoint, "/app/app-key?client=vrxWebSockets&version=2023.2.0&protocol=7&flash=false");
  ASSERT_TRUE(p.Connect());
  const std::string greeting = p.WaitLine("connect|");
  EXPECT_EQ(greeting, "connect|" + p.API->SocketId() + "|45");
  EXPECT_NE(p.API->SocketId(), "");
  EXPECT_TRUE(p.Client().HeartBeat().Enabled);
  EXPECT_EQ(p.Client().HeartBeat().Interval, 45);
  EXPECT_TRUE(p.Client().HeartBeatActive());
  // The heart-beat's tick sends the protocol's ping, which the service answers; the
  // answer is consumed.
  EXPECT_TRUE(p.API->DoKeepAlive());
  const auto sent = Fixture->Received(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Data, R"({"event":"pusher:ping","data":"{}"})");
  // The service's ping is answered with a pong carrying its data.
  Fixture->Send({R"({"event":"pusher:ping","data":{}})", "plain text", R"({"no":"event"})"});
  EXPECT_EQ(p.WaitLine("message|{\"no"), R"(message|{"no":"event"})");
  const auto afterPing = Fixture->Received(2);
  ASSERT_EQ(afterPing.size(), 2u);
  EXPECT_EQ(afterPing[1].Data, R"({"event":"pusher:pong","data":"{}"})");
  const auto lines = p.Taken();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"message|plain text", R"(message|{"no":"event"})"}));
}

TEST_F(PusherAPI, WithoutActivityTimeoutTheHeartBeatStaysAsItWas) {
  Fixture->Command(R"({"cmd": "greeting", "activity_timeout": null})");
  TPusherProbe<> p(*Fixture);
  ASSERT_TRUE(p.Connect());
  EXPECT_EQ(p.WaitLine("connect|"), "connect|" + p.API->SocketId() + "|0");
  EXPECT_FALSE(p.Client().HeartBeat().Enabled);
  EXPECT_FALSE(p.Client().HeartBeatActive());
}

TEST_F(PusherAPI, EveryKindOfChannelIsJoinedAndMembersAndClientEventsFlow) {
  TPusherProbe<> a(*Fixture), b(*Fixture);
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(b.Connect());
  a.API->Subscribe("news", pscPublicChannel);
  EXPECT_EQ(a.WaitLine("subscribed|news"), "subscribed|news|{}");
  a.API->Subscribe("room", pscPrivateChannel, "ignored for a private channel");
  EXPECT_EQ(a.WaitLine("subscribed|private-room"), "subscribed|private-room|{}");
  a.API->Subscribe("prices", pscCacheChannel);
  EXPECT_EQ(a.WaitLine("event|pusher:cache_miss"), "event|pusher:cache_miss|cache-prices|");
  a.API->Subscribe("lobby", pscPresenceChannel, R"({"user_id":"u1","user_info":{"name":"Ann \"A\""}})");
  EXPECT_EQ(a.WaitLine("subscribed|presence-lobby"),
            R"(subscribed|presence-lobby|{"presence": {"ids": ["u1"], "hash": {"u1": {"name": "Ann \"A\""}}, "count": 1}})");
  b.API->Subscribe("room", pscPrivateChannel);
  b.API->Subscribe("lobby", pscPresenceChannel, R"({"user_id":"u2"})");
  ASSERT_NE(b.WaitLine("subscribed|presence-lobby"), "");
  EXPECT_EQ(a.WaitLine("event|pusher_internal:member_added"),
            R"(event|pusher_internal:member_added|presence-lobby|{"user_id": "u2", "user_info": null})");

  // A client event on the private channel reaches the other subscriber only.
  ASSERT_NE(b.WaitLine("subscribed|private-room"), "");
  a.API->Publish("typing", "room", pscPrivateChannel, R"({"text":"say \"hi\""})");
  EXPECT_EQ(b.WaitLine("event|client-typing"), R"(event|client-typing|private-room|{"text":"say \"hi\""})");
  b.API->UnSubscribe("lobby", pscPresenceChannel);
  EXPECT_EQ(a.WaitLine("event|pusher_internal:member_removed"),
            R"(event|pusher_internal:member_removed|presence-lobby|{"user_id": "u2"})");
  for (const std::string& line : a.Taken()) EXPECT_EQ(line.find("client-typing"), std::string::npos) << line;
  for (const std::string& line : b.Taken()) EXPECT_EQ(line.rfind("error|", 0), std::string::npos) << line;
}

TEST_F(PusherAPI, TheUserSignsOrRefusesThroughTheAuthenticationEvent) {
  TPusherProbe<> p(*Fixture);
  ASSERT_TRUE(p.Connect());
  std::vector<TvrxWSPusherRequestAuthentication> asked;
  std::string signature;  // set: sent as it is
  p.API->OnPusherAuthentication = [&](TComponent*, const TvrxWSPusherRequestAuthentication& aRequest,
                                      TvrxWSPusherResponseAuthentication& aResponse) {
    asked.push_back(aRequest);
    EXPECT_EQ(aResponse.Secret, kPusherSecret);
    aResponse.Signature = signature;
  };
  // A signature of the user's own, the key prefix included: accepted.
  const std::string data = R"({"user_id":"7"})";
  signature = vrxPusherChannelAuth(kPusherKey, kPusherSecret, p.API->SocketId(), "presence-vip", data);
  p.API->Subscribe("vip", pscPresenceChannel, data);
  EXPECT_NE(p.WaitLine("subscribed|presence-vip"), "");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Channel, "presence-vip");
  EXPECT_EQ(asked[0].ChannelData, data);
  EXPECT_EQ(asked[0].Key, kPusherKey);
  EXPECT_EQ(asked[0].SocketId, p.API->SocketId());
  // A wrong one is the service's error, with its text.
  signature = "app-key:0000";
  p.API->Subscribe("room", pscPrivateChannel);
  EXPECT_EQ(p.WaitLine("error|"), "error|0|Invalid signature: Expected HMAC SHA256 hex digest of " +
                                      p.API->SocketId() + ":private-room, but got app-key:0000");
  const auto sent = Fixture->Received(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Data, R"({"event":"pusher:subscribe","data":{"channel":"private-room","auth":"app-key:0000"}})");
}

// Our signatures against npm pusher's authorizeChannel for the same key, secret,
// socket id and channel data.
TEST_F(PusherAPI, ChannelSignaturesEqualTheServerLibrarys) {
  auto node = OfficialPeer(Fixture->CAFile());
  struct Case {
    std::string SocketId, Channel, DataJSON;  // DataJSON: as the library serialises it
  } cases[] = {
      {"123.456", "private-room", ""},
      {"1.2", "private-cache-x", ""},
      {"98765.4321", "presence-lobby", R"({"user_id":"u1"})"},
      {"5.6", "presence-cache-quotes", R"({"user_id":"u\"2","user_info":{"name":"Z\u00fcrich","a":[1,2]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Channel);
    IvrxJSON answer = vrxCreateJSON();
    answer->Read(node->Command(std::string(R"({"cmd":"authorize","key":"app-key","secret":"app-secret",)") +
                               R"("socket_id":)" + JSONText(c.SocketId) + R"(,"channel":)" + JSONText(c.Channel) +
                               (c.DataJSON.empty() ? "" : R"(,"data":)" + c.DataJSON) + "}"));
    const std::string channelData = c.DataJSON.empty() ? "" : vrxJSONUnescape(answer->GetNode("channel_data")->GetValue().AsString());
    EXPECT_EQ(vrxPusherChannelAuth(kPusherKey, kPusherSecret, c.SocketId, c.Channel, channelData),
              vrxJSONUnescape(answer->GetNode("auth")->GetValue().AsString()));
  }
}

// The same trigger from npm pusher and from us, at the same clock: the fixture
// records identical signed queries and bodies, and the event reaches the socket.
TEST_F(PusherAPI, ARESTTriggerIsSignedAsTheServerLibrarySignsItAndReachesTheSocket) {
  TPusherProbe<> p(*Fixture);
  ASSERT_TRUE(p.Connect());
  p.API->Subscribe("news", pscPublicChannel);
  ASSERT_NE(p.WaitLine("subscribed|news"), "");
  Fixture->Clock(kPusherClock);
  auto node = OfficialPeer(Fixture->CAFile());
  const std::string data = R"({"p":"1.5","q":"say \"x\""})";
  const std::string answer = node->Command(
      R"({"cmd":"rest_trigger","key":"app-key","secret":"app-secret","app_id":"4711","port":)" +
      std::to_string(Fixture->RESTPort) + R"(,"channel":"news","event":"price","data":)" + JSONText(data) +
      R"(,"clock_s":)" + std::to_string(kPusherClock) + "}");
  EXPECT_NE(answer.find("\"status\":200"), std::string::npos) << answer;
  EXPECT_EQ(p.API->TriggerEvent("price", "news", data), "{}");
  const auto requests = Fixture->RESTRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Target, requests[0].Target);
  EXPECT_EQ(requests[1].Body, requests[0].Body);
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].Path, "/apps/4711/events");
  // Publish to a public channel is the same trigger.
  p.API->Publish("price", "news", pscPublicChannel, data);
  ASSERT_EQ(Fixture->RESTRequests(3).size(), 3u);
  EXPECT_EQ(Fixture->Received(0).size(), 1u) << "a public publish writes nothing to the socket";
  std::vector<std::string> events;
  ASSERT_TRUE(p.Probe.Wait([&] {
    events.clear();
    for (const std::string& l : p.Lines)
      if (l.rfind("event|price", 0) == 0) events.push_back(l);
    return events.size() == 3;
  }));
  EXPECT_EQ(events[0], "event|price|news|" + data);
}

TEST_F(PusherAPI, RESTRefusalsRaiseToTheCallerAndQueriesAnswer) {
  TPusherProbe<> p(*Fixture);
  ASSERT_TRUE(p.Connect());
  p.API->Subscribe("lobby", pscPresenceChannel, R"({"user_id":"u9"})");
  ASSERT_NE(p.WaitLine("subscribed|presence-lobby"), "");
  Fixture->Clock(kPusherClock);
  EXPECT_EQ(p.API->GetUsers("lobby"), R"({"users": [{"id": "u9"}]})");
  EXPECT_EQ(p.API->GetChannel("presence-lobby"), R"({"occupied": true})");
  EXPECT_EQ(p.API->GetChannels(), R"({"channels": {"presence-lobby": {}}})");
  const auto get = Fixture->RESTRequests(3).back();
  EXPECT_EQ(get.Method, "GET");
  EXPECT_EQ(get.Body, "");
  EXPECT_EQ(get.Query.find("body_md5"), std::string::npos);

  struct Case {
    std::function<void()> Change;
    int Status;
    std::string Text;
  } cases[] = {
      {[&] { p.API->Pusher().Secret = "wrong"; }, 401, "Invalid signature"},
      {[&] { p.API->Clock = kPusherClock - 601; }, 401, "Timestamp expired"},
      {[&] { p.API->Pusher().AppId = ""; }, 404, "Unknown app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    p.API->Pusher().Secret = kPusherSecret;
    p.API->Pusher().AppId = kPusherAppId;
    p.API->Clock = kPusherClock;
    c.Change();
    try {
      p.API->TriggerEvent("e", "news", "x");
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Status);
      EXPECT_NE(e.ErrorMessage().find(c.Text), std::string::npos) << e.ErrorMessage();
    }
  }
  // An empty AppId posts to "/apps//events".
  EXPECT_EQ(Fixture->RESTRequests(6).back().Path, "/apps//events");
  // A name that would change the path is refused before anything is sent.
  const size_t before = Fixture->RESTRequests(6).size();
  EXPECT_THROW(p.API->GetChannel("../../x"), EvrxPusherChannel);
  EXPECT_THROW(p.API->GetUsers("a?b"), EvrxPusherChannel);
  EXPECT_EQ(Fixture->RESTRequests(0).size(), before);
}

// 4000-4099: no reconnect; 4100-4199: the watchdog's pause; 4200-4299: at once.
TEST_F(PusherAPI, EachClassOfCloseCodeHasItsReconnectRule) {
  struct Case {
    int Code;
    bool WatchDog, AtOnce;
  } cases[] = {{4001, false, false}, {4100, true, false}, {4201, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    Fixture->Reset();
    TPusherProbe<> p(*Fixture);
    p.Client().WatchDog().Enabled = true;
    p.Client().WatchDog().Interval = 60;  // a pause no test waits for
    ASSERT_TRUE(p.Connect());
    Fixture->Close(c.Code, "test");
    EXPECT_EQ(p.WaitLine("disconnect|"), "disconnect|" + std::to_string(c.Code));
    // At once: a second connection well before the watchdog's minute.
    const auto connections = Fixture->Connections(c.AtOnce ? 2 : 1, 1, c.AtOnce ? 10000 : 0);
    EXPECT_EQ(connections.size(), c.AtOnce ? 2u : 1u);
    if (c.AtOnce) {
      EXPECT_NE(p.WaitLine("connect|" + std::to_string(connections[1].Id) + "."), "");
    } else {
      EXPECT_TRUE(p.Probe.Wait([&] { return p.Client().WatchDogActive() == c.WatchDog; }, 5000));
    }
  }
}

// How many connections a backoff allows by aElapsed after the first one began: one at
// once, aImmediate more without a wait, then one after each wait, the waits starting
// at aFirstMs and doubling up to aMaxMs. The waits are lower bounds, so a busy
// machine only makes fewer.
size_t BackoffConnections(std::chrono::steady_clock::duration aElapsed, size_t aImmediate, int64_t aFirstMs,
                          int64_t aMaxMs) {
  const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(aElapsed).count();
  size_t n = 1 + aImmediate;
  for (int64_t at = aFirstMs, wait = aFirstMs; at <= elapsedMs; wait = std::min(wait * 2, aMaxMs), at += wait) ++n;
  return n;
}

// A cluster that closes every connection with a reconnect-now code right after its
// greeting: the first such close reconnects at once, the ones in a row after it wait
// 1 s, 2 s, 4 s ... (without the wait: hundreds of connections a second).
TEST_F(PusherAPI, ACloseAskingForAnImmediateReconnectOverAndOverIsBackedOff) {
  Fixture->Command(R"({"cmd": "close_after_greeting", "code": 4200})");
  TPusherProbe<> p(*Fixture);
  p.Client().WatchDog().Enabled = true;
  p.Client().WatchDog().Interval = 1;
  const auto begin = std::chrono::steady_clock::now();
  p.Client().Connect(10000);
  // Connections at about 0, 0 (at once), 1, 3 and 7 s.
  ASSERT_GE(Fixture->Connections(3, 2, 30000).size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const size_t seen = Fixture->Connections().size();
  EXPECT_LE(seen, BackoffConnections(std::chrono::steady_clock::now() - begin, 1, 1000, 1 << 30));
  // The disconnect disarms the watchdog; its options are not written while it runs.
  p.Client().Disconnect(5000);
}

TEST_F(PusherAPI, RawMessagesHandsEveryTextToTheClient) {
  TPusherProbe<> p(*Fixture);
  p.API->RawMessages = true;
  ASSERT_TRUE(p.Client().Connect(10000));
  ASSERT_TRUE(p.Probe.Wait([&] { return !p.Probe.Texts.empty(); }));
  const std::string first = p.Probe.Get(p.Probe.Texts)[0];
  EXPECT_EQ(first.rfind(R"({"event": "pusher:connection_established")", 0), 0u) << first;
  EXPECT_TRUE(p.Taken().empty());
}

TEST(PusherAPIOptions, EndpointsFollowTheOptionsAndWritesNeedAClient) {
  struct Case {
    std::string Cluster;
    bool TLS;
    std::string URL;
  } cases[] = {
      {"", false, "ws://ws.pusherapp.com/app/k?client=vrxWebSockets&version=2023.2.0&protocol=7&flash=false"},
      {"eu", true, "wss://ws-eu.pusher.com/app/k?client=vrxWebSockets&version=2023.2.0&protocol=7&flash=false"},
  };
  for (const Case& c : cases) {
    TComponentPtr<TvrxWSAPI_Pusher> api = TComponent::Create<TvrxWSAPI_Pusher>();
    TvrxWSPusher_Options options;
    options.Key = "k";
    options.Cluster = c.Cluster;
    options.TLS = c.TLS;
    api->SetPusher(options);
    EXPECT_EQ(api->GetURL(), c.URL);
    EXPECT_STREQ(api->ClassName(), "TvrxWSAPI_Pusher");
    // Without a client nothing is written and nothing fails.
    api->Subscribe("a", pscPresenceChannel, "{}");
    api->Publish("e", "a", pscPrivateChannel, "x");
    EXPECT_TRUE(api->DoKeepAlive());
    EXPECT_EQ(api->SocketId(), "");
  }
  // The traffic log hides the subscription's signature.
  EXPECT_EQ(vrxRedactLogSecrets(R"({"channel":"private-a","auth":"key:abcdef"})").find("abcdef"), std::string::npos);
}

}  // namespace
}  // namespace pusher_api_test
}  // namespace vrx::test
