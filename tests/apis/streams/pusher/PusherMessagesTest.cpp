// The Pusher protocol without a socket: the service's published signing examples,
// the texts the client writes (every value escaped, nothing a value holds can add a
// member), and the reading of what the service sends into typed messages.
#include "apis/streams/pusher/vrxWebSocket_API_Pusher_Messages.h"
#include "apis/streams/bitstamp/vrxWebSocket_API_Bitstamp.h"

#include <gtest/gtest.h>

namespace vrx {
namespace pusher_messages_test {
namespace {

// The examples of the service's "Authentication and authorization signatures" and
// "HTTP API reference" pages.
constexpr const char* kDocKey = "278d425bdf160c739803";
constexpr const char* kDocSecret = "7ad3773142a6692b25b8";

TEST(PusherSignatures, ChannelAuthReproducesThePublishedExamples) {
  struct Case {
    std::string Channel, ChannelData, Auth;
  } cases[] = {
      {"private-foobar", "", "278d425bdf160c739803:58df8b0c36d6982b82c3ecf6b4662e34fe8c25bba48f5369f135bf843651c3a4"},
      {"presence-foobar", R"({"user_id":10,"user_info":{"name":"Mr. Channels"}})",
       "278d425bdf160c739803:31935e7d86dba64c2a90aed31fdc61869f9b22ba9d8863bba239c03ca481bc80"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vrxPusherChannelAuth(kDocKey, kDocSecret, "1234.1234", c.Channel, c.ChannelData), c.Auth) << c.Channel;
}

TEST(PusherSignatures, SignedQueryReproducesThePublishedExample) {
  const std::string body = R"({"name":"foo","channels":["project-3"],"data":"{\"some\":\"data\"}"})";
  EXPECT_EQ(vrxPusherSignedQuery("POST", "/apps/3/events", body, kDocKey, kDocSecret, 1353088179),
            "auth_key=278d425bdf160c739803&auth_timestamp=1353088179&auth_version=1.0"
            "&body_md5=ec365a775a4cd0599faeb73354201b6f"
            "&auth_signature=da454824c97ba181a32ccc17a72625ba02771f50b50e1e7430e47a1f3f457e6c");
  // Without a body there is no body_md5, and the signature covers the method and path.
  const std::string get = vrxPusherSignedQuery("GET", "/apps/3/channels", "", kDocKey, kDocSecret, 1353088179);
  EXPECT_EQ(get.find("body_md5"), std::string::npos);
  EXPECT_NE(get, vrxPusherSignedQuery("GET", "/apps/3/channelz", "", kDocKey, kDocSecret, 1353088179));
}

TEST(PusherWriting, EveryValueIsEscapedInItsString) {
  const std::string auth = "k:sig", data = R"({"user_id":"u\"1"})", empty;
  struct Case {
    std::string Written, Expected;
  } cases[] = {
      {vrxPusherPingText("{}"), R"({"event":"pusher:ping","data":"{}"})"},
      {vrxPusherPongText("{}"), R"({"event":"pusher:pong","data":"{}"})"},
      {vrxPusherSubscribeText("news", nullptr, nullptr), R"({"event":"pusher:subscribe","data":{"channel":"news"}})"},
      {vrxPusherSubscribeText("private-a", &auth, nullptr),
       R"({"event":"pusher:subscribe","data":{"channel":"private-a","auth":"k:sig"}})"},
      {vrxPusherSubscribeText("presence-a", &auth, &data),
       R"({"event":"pusher:subscribe","data":{"channel":"presence-a","auth":"k:sig","channel_data":"{\"user_id\":\"u\\\"1\"}"}})"},
      {vrxPusherSubscribeText("presence-a", &auth, &empty),
       R"({"event":"pusher:subscribe","data":{"channel":"presence-a","auth":"k:sig","channel_data":""}})"},
      {vrxPusherUnSubscribeText("news"), R"({"event":"pusher:unsubscribe","data":{"channel":"news"}})"},
      // A hostile name stays inside its string.
      {vrxPusherUnSubscribeText(R"(x"},"event":"evil)"),
       R"({"event":"pusher:unsubscribe","data":{"channel":"x\"},\"event\":\"evil"}})"},
      {vrxPusherClientEventText("typing", "private-a", "say \"hi\"\n"),
       R"({"event":"client-typing","channel":"private-a","data":"say \"hi\"\n"})"},
      {vrxPusherTriggerBody("price", "news", R"({"p":1})"),
       R"({"name":"price","data":"{\"p\":1}","channels":["news"]})"},
      {vrxBitstampEventText("bts:subscribe", "live_trades_btcusd"),
       R"({"event": "bts:subscribe","data": {"channel": "live_trades_btcusd"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Written, c.Expected);
}

TEST(PusherWriting, ChannelKindsAndNames) {
  struct Case {
    TvrxWSPusherChannels Kind;
    const char* Prefix;
    bool Authorized, Presence;
  } cases[] = {
      {pscPublicChannel, "", false, false},
      {pscPrivateChannel, "private-", true, false},
      {pscPresenceChannel, "presence-", true, true},
      {pscCacheChannel, "cache-", false, false},
      {pscPrivateCacheChannel, "private-cache-", true, false},
      {pscPresenceCacheChannel, "presence-cache-", true, true},
  };
  for (const Case& c : cases) {
    std::string prefix = "x";
    EXPECT_TRUE(vrxPusherChannelPrefix(c.Kind, prefix));
    EXPECT_EQ(prefix, c.Prefix);
    EXPECT_EQ(vrxPusherIsAuthorizedKind(c.Kind), c.Authorized);
    EXPECT_EQ(vrxPusherIsPresenceKind(c.Kind), c.Presence);
  }
  std::string prefix;
  EXPECT_FALSE(vrxPusherChannelPrefix(TvrxWSPusherChannels(17), prefix));
  for (const char* good : {"presence-room", "a_b-c=d@e,f.g;h", "0"}) EXPECT_TRUE(vrxPusherIsChannelName(good));
  for (const std::string& bad : {std::string(), std::string("a/b"), std::string("../x"), std::string("a?b"),
                                std::string("a b"), std::string(201, 'a')})
    EXPECT_FALSE(vrxPusherIsChannelName(bad)) << bad;
}

TEST(PusherReading, MessagesBecomeTypedValues) {
  struct Case {
    std::string Text;
    TvrxPusherMessageKind Kind;
    std::string Event, Channel, Data;
    std::string SocketId;
    int32_t Timeout, Code;
    std::string ErrorMessage;
  } cases[] = {
      {R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"123.456\",\"activity_timeout\":120}"})",
       pmkConnectionEstablished, "pusher:connection_established", "",
       R"({"socket_id":"123.456","activity_timeout":120})", "123.456", 120, 0, ""},
      // Missing members: empty text and 0.
      {R"({"event":"pusher:connection_established","data":"{}"})", pmkConnectionEstablished,
       "pusher:connection_established", "", "{}", "", 0, 0, ""},
      {R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"1.2\",\"activity_timeout\":\"x\"}"})",
       pmkConnectionEstablished, "pusher:connection_established", "",
       R"({"socket_id":"1.2","activity_timeout":"x"})", "1.2", 0, 0, ""},
      {R"({"event":"pusher:error","data":{"message":"App key x not in this cluster","code":4001}})", pmkError,
       "pusher:error", "", R"({"message":"App key x not in this cluster","code":4001})", "", 0, 4001,
       "App key x not in this cluster"},
      {R"({"event":"pusher:error","data":{"message":"Invalid signature: \"a\"","code":null}})", pmkError,
       "pusher:error", "", R"({"message":"Invalid signature: \"a\"","code":null})", "", 0, 0,
       "Invalid signature: \"a\""},
      {R"({"event":"pusher:error"})", pmkError, "pusher:error", "", "", "", 0, 0, ""},
      {R"({"event":"pusher_internal:subscription_succeeded","channel":"presence-a","data":"{\"presence\":{\"count\":1}}"})",
       pmkSubscriptionSucceeded, "pusher_internal:subscription_succeeded", "presence-a",
       R"({"presence":{"count":1}})", "", 0, 0, ""},
      {R"({"event":"pusher:ping","data":{}})", pmkPing, "pusher:ping", "", "{}", "", 0, 0, ""},
      {R"({"event":"pusher:ping"})", pmkPing, "pusher:ping", "", "", "", 0, 0, ""},
      {R"({"event":"pusher:pong","data":"{}"})", pmkPong, "pusher:pong", "", "{}", "", 0, 0, ""},
      // Data is the payload: a string's contents decoded once, JSON text kept whole.
      {R"({"event":"trade","channel":"live_trades","data":"{\"price\":\"1.5\",\"note\":\"a\\\"b\"}"})", pmkEvent,
       "trade", "live_trades", R"({"price":"1.5","note":"a\"b"})", "", 0, 0, ""},
      {R"({"event":"client-x","channel":"private-a","data":{"k":[1,2]},"user_id":"u"})", pmkEvent, "client-x",
       "private-a", R"({"k":[1,2]})", "", 0, 0, ""},
      {R"({"event":"e\u00e9","data":7})", pmkEvent, "e\xC3\xA9", "", "7", "", 0, 0, ""},
      // Not protocol messages.
      {"not json", pmkOther, "", "", "", "", 0, 0, ""},
      {R"({"channel":"a","data":"x"})", pmkOther, "", "", "", "", 0, 0, ""},
      {R"({"event":5,"data":"x"})", pmkOther, "", "", "", "", 0, 0, ""},
      {R"(["event","pusher:ping"])", pmkOther, "", "", "", "", 0, 0, ""},
  };
  TvrxJSON document;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxPusherMessage m = vrxPusherReadMessage(document, c.Text);
    EXPECT_EQ(m.Kind, c.Kind);
    EXPECT_EQ(m.Event, c.Event);
    EXPECT_EQ(m.Channel, c.Channel);
    EXPECT_EQ(m.Data, c.Data);
    EXPECT_EQ(m.SocketId, c.SocketId);
    EXPECT_EQ(m.ActivityTimeout, c.Timeout);
    EXPECT_EQ(m.Code, c.Code);
    EXPECT_EQ(m.ErrorMessage, c.ErrorMessage);
  }
}

}  // namespace
}  // namespace pusher_messages_test
}  // namespace vrx
