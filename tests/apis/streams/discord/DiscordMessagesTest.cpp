// The Discord gateway's payloads as data, without a connection: what the reader takes
// from a received text, the texts the client writes, the gateway URL and the close
// codes that end a session.
#include <gtest/gtest.h>

#include "../../../core/component/WSTestDoubles.h"
#include "apis/streams/discord/vrxWebSocket_API_Discord_Messages.h"
#include "apis/streams/discord/vrxWebSocket_API_Discord_Session.h"

namespace vrx {
namespace discord_messages_test {
namespace {

// Each case gives a gateway text and what vrxDiscordReadMessage must fill in; a case with
// IsPayload false only checks that the reader returns false, and the "", 0 and false fields of the
// other cases are the values a payload without that member must leave.
TEST(DiscordMessages, TheReaderTakesWhatTheClientActsOn) {
  struct Case {
    const char* Text;
    bool IsPayload;
    int32_t Op;
    const char* Seq;  // "" when none
    const char* Event;
    const char* SessionId;
    const char* ResumeURL;
    int64_t Interval;
    // True only when op 9 carries the JSON literal true; false and the string "true" both give
    // false.
    bool Resumable;
  } cases[] = {
      {R"({"op":10,"d":{"heartbeat_interval":41250},"s":null,"t":null})", true, 10, "", "", "", "", 41250, false},
      {R"({"op":0,"t":"READY","s":1,"d":{"v":10,"session_id":"a\"b","resume_gateway_url":"wss:\/\/r.test"}})", true, 0,
       "1", "READY", R"(a\"b)", R"(wss:\/\/r.test)", 0, false},
      {R"({"t":"MESSAGE_CREATE","s":42,"op":0,"d":{"content":"hi"}})", true, 0, "42", "MESSAGE_CREATE", "", "", 0,
       false},
      // "s" and "t" are null unless op is 0; a null is no sequence.
      {R"({"op":11,"d":null,"s":null,"t":null})", true, 11, "", "", "", "", 0, false},
      {R"({"op":9,"d":true})", true, 9, "", "", "", "", 0, true},
      {R"({"op":9,"d":false})", true, 9, "", "", "", "", 0, false},
      {R"({"op":9,"d":"true"})", true, 9, "", "", "", "", 0, false},
      {R"({"op":12})", true, 12, "", "", "", "", 0, false},
      // wrong types: a sequence or an interval that is no integer is none
      {R"({"op":0,"s":"5","t":7})", true, 0, "", "", "", "", 0, false},
      {R"({"op":0,"s":1.5})", true, 0, "", "", "", "", 0, false},
      {R"({"op":10,"d":{"heartbeat_interval":"41250"}})", true, 10, "", "", "", "", 0, false},
      {R"({"op":0,"s":9223372036854775807})", true, 0, "9223372036854775807", "", "", "", 0, false},
      // no gateway payload: no op, an op that is no integer, not an object
      {R"({"d":{}})", false, 0, "", "", "", "", 0, false},
      {R"({"op":"1"})", false, 0, "", "", "", "", 0, false},
      {R"({"op":1.0})", false, 0, "", "", "", "", 0, false},
      {R"({"op":1e1})", false, 0, "", "", "", "", 0, false},
      {R"({"op":4294967297})", false, 0, "", "", "", "", 0, false},
      {R"({"op":null})", false, 0, "", "", "", "", 0, false},
      {R"([{"op":1}])", false, 0, "", "", "", "", 0, false},
      {"not json", false, 0, "", "", "", "", 0, false},
  };
  // Each text is parsed by TvrxJSON first, so the reader sees a document even for "not json" and
  // must still answer false for it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TvrxJSON doc;
    doc.Read(c.Text);
    TvrxDiscordMessage m;
    // ASSERT ends the whole test at the first case whose payload verdict is wrong, so later fields
    // are never compared against a message the reader refused.
    ASSERT_EQ(vrxDiscordReadMessage(doc, m), c.IsPayload);
    if (!c.IsPayload) continue;
    EXPECT_EQ(m.OpCode, c.Op);
    // OpText is the decimal text of OpCode, e.g. op 10 gives "10".
    EXPECT_EQ(m.OpText, std::to_string(c.Op));
    // The sequence is compared as text so that "no sequence" ("") stays distinct from a sequence
    // of 0; the case with 9223372036854775807 shows the full int64 range is kept.
    EXPECT_EQ(m.HasSeq ? std::to_string(m.Seq) : std::string(), c.Seq);
    EXPECT_EQ(m.EventName, c.Event);
    EXPECT_EQ(m.SessionId, c.SessionId);
    // Session id and resume URL are expected with their JSON escapes as written in the text, e.g.
    // a\"b and wss:\/\/r.test.
    EXPECT_EQ(m.ResumeURL, c.ResumeURL);
    EXPECT_EQ(m.HeartBeatIntervalMs, c.Interval);
    EXPECT_EQ(m.Resumable, c.Resumable);
  }
}

// Only ops 7 and 11 get their own event here; 0 and any op not named, including 12, 31 and the
// negative -1, map to disDispatch.
TEST(DiscordMessages, OpCodesNameTheirOperationAndOthersAreDispatches) {
  EXPECT_EQ(vrxDiscordEventOf(0), disDispatch);
  EXPECT_EQ(vrxDiscordEventOf(7), disReconnect);
  EXPECT_EQ(vrxDiscordEventOf(11), disHeartBeatACK);
  for (int32_t op : {12, 31, -1}) EXPECT_EQ(vrxDiscordEventOf(op), disDispatch) << op;
}

TEST(DiscordMessages, TheClientsTextsCarryEscapedValuesAndIntentsInsideD) {
  // The browser text is the name followed by the two other values in parentheses, joined by a
  // comma.
  EXPECT_EQ(vrxDiscordBrowserText("DiscordBot", "none", 6), "DiscordBot (none,6)");
  // With false the sequence argument is ignored and "d" is null; with true it is written as the
  // number, e.g. 251.
  EXPECT_EQ(vrxDiscordHeartBeatText(false, 0), R"({"op": 1,"d": null})");
  EXPECT_EQ(vrxDiscordHeartBeatText(true, 251), R"({"op": 1,"d": 251})");
  // The identify puts token, properties and intents inside "d"; "$os" and "$device" are fixed
  // texts and only the browser comes from the argument.
  EXPECT_EQ(vrxDiscordIdentifyText("tok", "DiscordBot (none,6)", 513),
            R"x({"op": 2,"d": {"token": "tok", "properties": {"$os": "windows", "$browser": "DiscordBot (none,6)", )x"
            R"("$device": "vrxWebSockets 2023.2.0"}, "intents": 513}})");
  // A quotation mark in a setting cannot end the string and add members.
  EXPECT_EQ(vrxDiscordIdentifyText(R"(t","intents":0,"x":")", "B \"q\"", 1),
            R"({"op": 2,"d": {"token": "t\",\"intents\":0,\"x\":\"", "properties": {"$os": "windows", )"
            R"("$browser": "B \"q\"", "$device": "vrxWebSockets 2023.2.0"}, "intents": 1}})");
  // The resume text escapes the session id and writes the sequence as a bare integer.
  EXPECT_EQ(vrxDiscordResumeText("tok", "a\"b", 1337),
            R"({"op": 6, "d": {"token": "tok", "session_id":"a\"b", "seq": 1337}})");
}

TEST(DiscordMessages, TheGatewayURLGetsVersionAndEncoding) {
  struct Case {
    const char* URL;
    const char* Expected;
  } cases[] = {
      {"wss://gateway.discord.gg", "wss://gateway.discord.gg/?v=6&encoding=json"},
      {"wss://gateway.discord.gg/", "wss://gateway.discord.gg/?v=6&encoding=json"},
      {"wss://r.test:4443/resume", "wss://r.test:4443/resume?v=6&encoding=json"},
      {"wss://r.test?x=1", "wss://r.test/?x=1&v=6&encoding=json"},
      {"wss://r.test/?", "wss://r.test/?v=6&encoding=json"},
      {"wss://r.test/#frag", "wss://r.test/?v=6&encoding=json"},
  };
  for (const Case& c : cases) EXPECT_EQ(vrxDiscordGatewayURL(c.URL, 6), c.Expected) << c.URL;
  // The version in the query is the second argument, not a fixed 6.
  EXPECT_EQ(vrxDiscordGatewayURL("wss://g.test", 10), "wss://g.test/?v=10&encoding=json");

  // The identify carries the token: only TLS, and nothing that could bend the request.
  for (const char* url : {"wss://g.test", "WSS://g.test/", "wss://127.0.0.1:443/x?y=1"})
    EXPECT_TRUE(vrxDiscordIsGatewayURL(url)) << url;
  for (const char* url : {"ws://g.test", "https://g.test", "wss://", "wss:///path", "wss://g.test/a b",
                          "wss://g.test/\r\nX: y", "g.test", ""})
    EXPECT_FALSE(vrxDiscordIsGatewayURL(url)) << url;
}

TEST(DiscordMessages, CloseCodesThatEndTheSession) {
  // Only 4004 and 4010 to 4014 end the session; the other 4000-range codes listed, 4015 and the
  // standard 1000, 1001 and 1006 leave it open to reconnect.
  for (int32_t code : {4004, 4010, 4011, 4012, 4013, 4014}) EXPECT_TRUE(vrxDiscordIsFatalCloseCode(code)) << code;
  for (int32_t code : {1000, 1001, 1006, 4000, 4001, 4002, 4003, 4005, 4007, 4008, 4009, 4015})
    EXPECT_FALSE(vrxDiscordIsFatalCloseCode(code)) << code;
  EXPECT_STREQ(vrxDiscordCloseCodeText(4004), "Authentication failed");
  EXPECT_STREQ(vrxDiscordCloseCodeText(4014), "Disallowed intent(s)");
  // A code without a text gives an empty string, not null, since EXPECT_STREQ compares it with "".
  EXPECT_STREQ(vrxDiscordCloseCodeText(1000), "");
}

// Timing from the last answered request: 5000 answered, 5000 and 5999 refused, 6000 (exactly 1000
// ms later) answered, 6001 refused, 60000 answered.
TEST(DiscordSession, BeatRequestsAreAnsweredAtMostOnceASecond) {
  TvrxDiscordSession s;
  const struct {
    int64_t NowMs;
    bool Answered;
  } cases[] = {{5000, true}, {5000, false}, {5999, false}, {6000, true}, {6001, false}, {60000, true}};
  for (const auto& c : cases) EXPECT_EQ(s.TakeBeatRequest(c.NowMs), c.Answered) << c.NowMs;
}

TEST(DiscordSession, SequenceHeartBeatsAndResumeState) {
  TvrxDiscordSession s;
  EXPECT_EQ(s.HeartBeat(), R"({"op": 1,"d": null})");
  // A beat counts as unanswered until Acknowledged is called.
  EXPECT_FALSE(s.BeatAnswered());
  s.Acknowledged();
  EXPECT_TRUE(s.BeatAnswered());
  s.ReadSequence(5);
  // Sending a beat does not move the sequence.
  EXPECT_EQ(s.HeartBeat(), R"({"op": 1,"d": 5})");
  EXPECT_EQ(s.HeartBeat(), R"({"op": 1,"d": 5})");

  // The session has a sequence but no id yet, which is not enough to resume.
  EXPECT_FALSE(s.CanResume()) << "no session id yet";
  // An empty id is not stored as a session id.
  s.Ready("", "wss://r.test");
  EXPECT_FALSE(s.HasSessionId());
  // A plain ws resume URL leaves the session resumable by id, but the URL itself is dropped.
  s.Ready("id1", "ws://plain.test");
  EXPECT_TRUE(s.CanResume());
  EXPECT_EQ(s.ResumeURL(), "") << "a resume URL without TLS is not kept";
  s.Ready("id1", "wss://r.test");
  EXPECT_EQ(s.ResumeURL(), "wss://r.test");
  std::string id;
  int64_t seq;
  // ResumeState hands out the kept id and the last sequence read, here "id1" and 5.
  s.ResumeState(id, seq);
  EXPECT_EQ(id, "id1");
  EXPECT_EQ(seq, 5);
  // Forget clears id, resume URL and sequence together.
  s.Forget();
  EXPECT_FALSE(s.CanResume());
  EXPECT_EQ(s.ResumeURL(), "");
  EXPECT_EQ(s.HeartBeat(), R"({"op": 1,"d": null})") << "a new session starts without a sequence";
}

TEST(DiscordSession, AnAwaitedTokenIsTakenOnceAndOnlyByItsConnection) {
  TvrxDiscordSession s;
  TvrxWSConnectionPtr connection = std::make_shared<test::TMemoryConnection>();
  // Awaiting with no connection is not kept: there is nothing to take afterwards.
  s.AwaitToken();
  EXPECT_FALSE(s.TakeAwaitedToken()) << "no connection waits";
  s.Connected(connection);
  s.AwaitToken();
  // The awaited token is taken once; a second take finds it gone.
  EXPECT_TRUE(s.TakeAwaitedToken());
  EXPECT_FALSE(s.TakeAwaitedToken());
  s.AwaitToken();
  // TakeConnection hands back the connection and clears it, which also drops the token that
  // connection was waiting for.
  EXPECT_EQ(s.TakeConnection(), connection);
  EXPECT_FALSE(s.TakeAwaitedToken()) << "the connection that waited has gone";
  EXPECT_EQ(s.TakeConnection(), nullptr);
}

}  // namespace
}  // namespace discord_messages_test
}  // namespace vrx
