// The Socket.IO wire rules as tables, without a socket: options, the handshake and
// WebSocket URLs of each generation, the handshake's time stamp, the polling bodies of
// both Engine.IO revisions, the open packet, the oldest handshake answer and the
// classification of received texts.
#include "apis/streams/socketio/vrxWebSocket_API_SocketIO_Protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrx {
namespace socket_io_protocol_test {
namespace {

TvrxSocketIOEndpoint Endpoint(bool aTLS, const std::string& aHost, int32_t aPort) {
  TvrxSocketIOEndpoint e;
  e.TLS = aTLS;
  e.Host = aHost;
  e.Port = aPort;
  return e;
}

// Parameters lose a leading "?", "/" or "&" and a trailing "/". A non-empty result gets one "&" in
// front. For example, "?a=1&b=2/" becomes "a=1&b=2", then "&a=1&b=2". A namespace gains a leading
// "/" unless it is empty.
TEST(SocketIOOptions, NamespaceAndParametersAreKeptInTheirNormalForm) {
  struct Case {
    const char* In;
    const char* Out;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"a=1", "&a=1"},
                                         {"&a=1", "&a=1"},
                                         {"?a=1&b=2/", "&a=1&b=2"},
                                         {"/?a=1", "&a=1"},
                                         {"/a=1/", "&a=1"}}) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(vrxSocketIONormalizeParameters(c.In), c.Out);
    TvrxWSSocketIO_Options o;
    o.SetParameters(c.In);
    EXPECT_EQ(o.Parameters(), c.Out);
  }
  TvrxWSSocketIO_Options o;
  o.SetNamespace("chat");
  EXPECT_EQ(o.Namespace(), "/chat");
  o.SetNamespace("/chat");
  EXPECT_EQ(o.Namespace(), "/chat");
  o.SetNamespace("");
  EXPECT_EQ(o.Namespace(), "");
}

// Assign copies the time stamp flag, generation, custom URL, namespace, parameters, Polling and
// UserAgent. The target keeps its own Base64, EncodeParameters and Path, which for a fresh object
// are false, false and "".
TEST(SocketIOOptions, AssignLeavesBase64EncodingAndPathAlone) {
  TvrxWSSocketIO_Options source;
  source.HandShakeTimestamp = false;
  source.API = ioAPI2;
  source.Base64 = true;
  source.EncodeParameters = true;
  source.HandShakeCustomURL = "http://h/x";
  source.SetNamespace("chat");
  source.SetParameters("?k=v/");
  source.Polling = false;
  source.UserAgent = "ua";
  source.Path = "/p";
  TvrxWSSocketIO_Options target;
  target.Assign(source);
  EXPECT_FALSE(target.HandShakeTimestamp);
  EXPECT_EQ(target.API, ioAPI2);
  EXPECT_EQ(target.HandShakeCustomURL, "http://h/x");
  EXPECT_EQ(target.Namespace(), "/chat");
  EXPECT_EQ(target.Parameters(), "&k=v");
  EXPECT_FALSE(target.Polling);
  EXPECT_EQ(target.UserAgent, "ua");
  EXPECT_FALSE(target.Base64);
  EXPECT_FALSE(target.EncodeParameters);
  EXPECT_EQ(target.Path, "");
}

TEST(SocketIOURLs, HandShakeURLOfEachGeneration) {
  struct Case {
    TwsSocketIOAPI API;
    bool TLS;
    const char* Path;
    bool Stamp;
    const char* URL;
  };
  // ioAPI3 and ioAPI4 ask for EIO=4, while ioAPI1 and ioAPI2 ask for EIO=3. Engine.IO generations
  // put Path before /socket.io/ and keep the t value even with HandShakeTimestamp off. ioAPI0 puts
  // Path after /socket.io/ and drops both the stamp and the trailing slash when the flag is off.
  // The port is written even when it is 80 or 443.
  const std::vector<Case> cases = {
      {ioAPI4, false, "", true, "http://h:80/socket.io/?EIO=4&transport=polling&b64=true&t=1700006400-0"},
      {ioAPI3, true, "", true, "https://h:443/socket.io/?EIO=4&transport=polling&b64=true&t=1700006400-0"},
      // Socket.IO 1 and 2 speak Engine.IO revision 3.
      {ioAPI2, false, "/app", true, "http://h:80/app/socket.io/?EIO=3&transport=polling&b64=true&t=1700006400-0"},
      {ioAPI1, false, "", false, "http://h:80/socket.io/?EIO=3&transport=polling&b64=true&t=1700006400-0"},
      {ioAPI0, true, "/app", true, "https://h:443/socket.io/app/1/?t=1700006400"},
      {ioAPI0, false, "", false, "http://h:80/socket.io/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.URL);
    TvrxWSSocketIO_Options o;
    o.API = c.API;
    o.Path = c.Path;
    o.HandShakeTimestamp = c.Stamp;
    EXPECT_EQ(vrxSocketIOHandShakeURL(o, Endpoint(c.TLS, "h", c.TLS ? 443 : 80), 1700006400), c.URL);
  }
  TvrxWSSocketIO_Options custom;
  custom.HandShakeCustomURL = "https://elsewhere/hs?x=1";
  // A custom handshake URL is returned exactly as given, ignoring the endpoint and the stamp.
  EXPECT_EQ(vrxSocketIOHandShakeURL(custom, Endpoint(false, "h", 80), 1), "https://elsewhere/hs?x=1");
  TvrxWSSocketIO_Options v6;
  // Default options write the ioAPI4 form. An IPv6 host is bracketed, and a stamp of 0 gives
  // t=0-0.
  EXPECT_EQ(vrxSocketIOHandShakeURL(v6, Endpoint(false, "::1", 8080), 0),
            "http://[::1]:8080/socket.io/?EIO=4&transport=polling&b64=true&t=0-0");
}

TEST(SocketIOURLs, WebSocketURLOfEachGeneration) {
  struct Case {
    const char* Name;
    TwsSocketIOAPI API;
    bool Polling, Base64, Encode;
    const char* Path;
    const char* Parameters;
    const char* Sid;
    const char* URL;
  };
  // With Polling the sid from the handshake goes into the query. Without it there is no sid, and
  // b64=true appears when Base64 is set. ioAPI0 instead appends /websocket/<sid> to its handshake
  // path. The sid is always percent-encoded so it cannot add parameters. EncodeParameters encodes
  // spaces and "|" in Path and parameters but keeps "=" and "&".
  const std::vector<Case> cases = {
      {"after a handshake", ioAPI4, true, false, false, "", "", "abc",
       "wss://h:443/socket.io/?EIO=4&transport=websocket&sid=abc"},
      {"directly, with Base64 and parameters", ioAPI3, false, true, false, "/app", "?token=x/", "abc",
       "wss://h:443/app/socket.io/?EIO=4&transport=websocket&b64=true&token=x"},
      {"revision 3", ioAPI2, true, false, false, "", "a=1", "s-1_",
       "wss://h:443/socket.io/?EIO=3&transport=websocket&sid=s-1_&a=1"},
      {"the oldest generation, its Path as in the handshake", ioAPI0, true, false, false, "/app", "", "4d4f",
       "wss://h:443/socket.io/app/1/websocket/4d4f"},
      {"a session id cannot add parameters", ioAPI4, true, false, false, "", "", "a&b=c d",
       "wss://h:443/socket.io/?EIO=4&transport=websocket&sid=a%26b%3Dc%20d"},
      {"encoded: what a URL cannot carry, separators kept", ioAPI4, true, false, true, "/my app", "q=a b|c", "abc",
       "wss://h:443/my%20app/socket.io/?EIO=4&transport=websocket&sid=abc&q=a%20b%7Cc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSSocketIO_Options o;
    o.API = c.API;
    o.Polling = c.Polling;
    o.Base64 = c.Base64;
    o.EncodeParameters = c.Encode;
    o.Path = c.Path;
    o.SetParameters(c.Parameters);
    EXPECT_EQ(vrxSocketIOWebSocketURL(o, Endpoint(true, "h", 443), c.Sid), c.URL);
  }
}

TEST(SocketIOURLs, TheTimeStampCountsWholeDaysThatTurnAtLocalNoon) {
  const TDateTime day = 45000;  // a local midnight, in days since 1899-12-30
  // 25569 is the day count of 1970-01-01, so midnight is (45000 - 25569) × 86400 = 19431 × 86400 =
  // 1678838400 seconds.
  const int64_t midnight = (45000 - 25569) * int64_t(86400);
  EXPECT_EQ(vrxSocketIOTimeStamp(day), midnight);
  EXPECT_EQ(vrxSocketIOTimeStamp(day + 0.49), midnight);
  EXPECT_EQ(vrxSocketIOTimeStamp(day - 0.49), midnight);
  // The value is rounded to a whole day: +0.49 stays on day 19431, while +0.51 moves to 19432.
  EXPECT_EQ(vrxSocketIOTimeStamp(day + 0.51), midnight + 86400);
  // Ties go to the even day count (19431.5 and 19432.5 both to 19432).
  EXPECT_EQ(vrxSocketIOTimeStamp(45000.5), midnight + 86400);
  EXPECT_EQ(vrxSocketIOTimeStamp(45001.5), midnight + 86400);
}

TEST(SocketIOPayload, PollingBodiesSplitByTheFramingOfTheirRevision) {
  struct Case {
    const char* Name;
    int Revision;
    std::string Body;
    bool Ok;
    std::vector<std::string> Packets;
  };
  const std::string open = R"(0{"sid":"x","upgrades":["websocket"]})";
  // Revision 3 reads records of the form "<length>:<packet>", where the length counts UTF-16
  // units. So "4éx" is 3 units in 4 bytes, and "4" plus a four-byte emoji is 3 units (a surrogate
  // pair). A zero-length record is skipped. In "1:612" the packet "6" is already kept when the
  // trailing "2" without a colon fails. Revision 4 splits on 0x1E, and an empty body gives no
  // packets.
  const std::vector<Case> cases = {
      {"revision 3: the open packet and the main namespace", 3, std::to_string(open.size()) + ":" + open + "2:40", true, {open, "40"}},
      {"revision 3: lengths count UTF-16 units", 3, "3:4\xC3\xA9x3:4\xF0\x9F\x98\x80" "1:6", true,
       {"4\xC3\xA9x", "4\xF0\x9F\x98\x80", "6"}},
      {"revision 3: an empty record is skipped", 3, "0:1:6", true, {"6"}},
      {"revision 3: no length", 3, open, false, {}},
      {"revision 3: a length beyond the body", 3, "99:0{}", false, {}},
      {"revision 3: a length that cuts a character in half", 3, "2:4\xF0\x9F\x98\x80", false, {}},
      {"revision 3: a huge length", 3, "99999999999999999999999:0", false, {}},
      {"revision 3: a missing colon after the packets", 3, "1:612", false, {"6"}},
      {"revision 4: packets separated by 0x1E", 4, open + "\x1e" "40", true, {open, "40"}},
      {"revision 4: one packet", 4, open, true, {open}},
      {"revision 4: an empty body", 4, "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The packets are views into c.Body, which outlives them because it lives in the cases table.
    std::vector<std::string_view> packets;
    std::string error;
    EXPECT_EQ(vrxSocketIOSplitPayload(c.Revision, c.Body, packets, error), c.Ok);
    EXPECT_EQ(std::vector<std::string>(packets.begin(), packets.end()), c.Packets);
    // An error text is set exactly when splitting fails.
    EXPECT_EQ(error.empty(), c.Ok);
  }
}

TEST(SocketIOPayload, OpenPacketAndTheOldestHandshake) {
  TvrxJSON doc;
  TvrxSocketIOSession s;
  // The leading "0" is skipped and the rest is read as JSON. A pingTimeout written as the string
  // "20000" still reads as 20000.
  vrxSocketIOReadOpen(R"(0{"sid":"ab-c","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":"20000"})",
                      doc, s);
  EXPECT_EQ(s.SessionId, "ab-c");
  EXPECT_EQ(s.PingIntervalMs, 25000);
  EXPECT_EQ(s.PingTimeoutMs, 20000);
  // Missing members leave what was there; members that are no integers read 0.
  vrxSocketIOReadOpen(R"(0{"pingInterval":1.5})", doc, s);
  EXPECT_EQ(s.SessionId, "ab-c");
  EXPECT_EQ(s.PingIntervalMs, 0);
  EXPECT_EQ(s.PingTimeoutMs, 20000);
  // A bare "0" with no JSON changes nothing.
  vrxSocketIOReadOpen("0", doc, s);
  EXPECT_EQ(s.SessionId, "ab-c");

  struct Case {
    const char* Reply;
    bool Ok;
    const char* Sid;
    int64_t IntervalMs, TimeoutMs;
  };
  // The oldest answer is "sid:heartbeat:closetimeout:transports", with times in seconds turned
  // into ms: 15 gives 15000. An empty field reads 0, and a negative one reads 0. The transport
  // match ignores case ("WebSocket"). A reply without websocket, or with only three fields, fails
  // and leaves the sid empty.
  for (const Case& c : std::vector<Case>{{"4d4f185e96a7b:15:10:websocket,xhr-polling", true, "4d4f185e96a7b", 15000, 10000},
                                         {"s::10:xhr-polling,WebSocket", true, "s", 0, 10000},
                                         // Seconds past what a heart-beat counts are clamped, not overflowed.
                                         {"s:9000000000000000000:9223372036854775807:websocket", true, "s",
                                          int64_t(INT32_MAX) * 1000, int64_t(INT32_MAX) * 1000},
                                         {"s:-5:0:websocket", true, "s", 0, 0},
                                         {"s:15:10:xhr-polling", false, "", 0, 0},
                                         {"s:15:websocket", false, "", 0, 0},
                                         {"", false, "", 0, 0}}) {
    SCOPED_TRACE(c.Reply);
    TvrxSocketIOSession session;
    EXPECT_EQ(vrxSocketIOReadHandShake0(c.Reply, session), c.Ok);
    EXPECT_EQ(session.SessionId, c.Sid);
    EXPECT_EQ(session.PingIntervalMs, c.IntervalMs);
    EXPECT_EQ(session.PingTimeoutMs, c.TimeoutMs);
  }
}

TEST(SocketIOPackets, ReceivedTextsAreClassifiedByGeneration) {
  struct Case {
    TwsSocketIOAPI API;
    const char* Text;
    TvrxSocketIOPacketKind Kind;
    const char* Namespace;
  };
  // For ioAPI4, "2probe" is Other while "3probe" is a pong. A connect's namespace defaults to "/",
  // and any "?query" and "," after it are cut off. Disconnects ("41") and events ("42") are Other.
  // For ioAPI0 only "1::" on the main namespace counts as a connect.
  const std::vector<Case> cases = {
      {ioAPI4, R"(0{"sid":"x"})", siopOpen, ""},
      {ioAPI4, "2", siopPing, ""},
      {ioAPI4, "2probe", siopOther, ""},
      {ioAPI4, "3", siopPong, ""},
      {ioAPI4, "3probe", siopPong, ""},
      {ioAPI4, "40", siopConnect, "/"},
      {ioAPI4, R"(40{"sid":"y"})", siopConnect, "/"},
      {ioAPI4, R"(40/chat,{"sid":"y"})", siopConnect, "/chat"},
      {ioAPI2, "40/chat", siopConnect, "/chat"},
      {ioAPI2, "40/chat?x=1,", siopConnect, "/chat"},
      {ioAPI4, "41/chat,", siopOther, ""},
      {ioAPI4, R"(42["ev"])", siopOther, ""},
      {ioAPI4, "", siopOther, ""},
      // Before Engine.IO "0" is a disconnect, not an open packet.
      {ioAPI0, "0::", siopOther, ""},
      {ioAPI0, "1::", siopConnectMain0, ""},
      {ioAPI0, "1::/chat", siopOther, ""},
      {ioAPI0, "2::", siopOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxSocketIOPacket p = vrxSocketIOClassify(c.API, c.Text);
    EXPECT_EQ(p.Kind, c.Kind);
    EXPECT_EQ(p.Namespace, c.Namespace);
  }
  // The empty namespace and "/" both mean the main namespace; any other pair must match exactly.
  EXPECT_TRUE(vrxSocketIOSameNamespace("/", ""));
  EXPECT_TRUE(vrxSocketIOSameNamespace("/chat", "/chat"));
  EXPECT_FALSE(vrxSocketIOSameNamespace("/", "/chat"));
  EXPECT_FALSE(vrxSocketIOSameNamespace("/chat", ""));
}

}  // namespace
}  // namespace socket_io_protocol_test
}  // namespace vrx
