// The Discord gateway API over an in-memory client: gateway texts in, frames and
// events out; the gateway URL it writes before a connect (its HTTP look-up answered
// by the test); heart-beats, resumes, invalid sessions, reconnect requests and the
// close codes that end a session.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DiscordTestSupport.h"

namespace vrx::test {
namespace discord_api_test {
namespace {

using Lines = std::vector<std::string>;

const char* const kHello = R"({"op":10,"d":{"heartbeat_interval":41250},"s":null,"t":null})";
// The exact identify text the in-memory session sends for "bot-token" with intents 0. Sent frames
// are compared to it byte for byte, so any change in spacing or field order in the API's identify
// must be mirrored here.
const std::string kIdentify =
    R"x({"op": 2,"d": {"token": "bot-token", "properties": {"$os": "windows", "$browser": "DiscordBot (none,6)", )x"
    R"("$device": "vrxWebSockets 2023.2.0"}, "intents": 0}})";

// Builds the expected identify with the same helper the API uses. The user agent "DiscordBot
// (none,6)" is the one the in-memory session's default options lead to.
std::string Identify(const std::string& aToken, int aIntents = 0) {
  return vrxDiscordIdentifyText(aToken, "DiscordBot (none,6)", aIntents);
}

TEST(DiscordAPI, AHelloSetsTheHeartBeatAndTheBotIdentifies) {
  TDiscordMemorySession s;
  // Intents set before the connect end up unchanged inside the identify that answers the hello.
  s.API->DiscordOptions().Intents = 513;
  s.Connect();
  s.Receive(kHello);
  EXPECT_EQ(s.Sent(), Lines{Identify("bot-token", 513)});
  // The connect event comes first, then the hello as a plain operation event, "event:10".
  EXPECT_EQ(s.Events.Take(), (Lines{"connect", "event:10"}));
  // 41250 ms: a beat every 41 s, a little early rather than late.
  EXPECT_TRUE(s.Client->HeartBeat().Enabled);
  EXPECT_EQ(s.Client->HeartBeat().Interval, 41);
  EXPECT_TRUE(s.Client->HeartBeatActive());
}

// Each case starts a fresh session with a preset heart-beat state, receives one hello, and checks
// the interval in seconds that results.
TEST(DiscordAPI, TheHeartBeatIntervalIsTakenOnlyWhenTheHeartBeatIsOff) {
  struct Case {
    const char* Name;
    bool Enabled;
    int32_t Interval;
    const char* Hello;
    int32_t Expected;
  } cases[] = {
      {"already on: left as it is", true, 30, kHello, 30},
      {"below a second: one second", false, 0, R"({"op":10,"d":{"heartbeat_interval":250}})", 1},
      {"no interval: nothing", false, 0, R"({"op":10,"d":{}})", 0},
      {"an interval that is no number: nothing", false, 0, R"({"op":10,"d":{"heartbeat_interval":"41250"}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDiscordMemorySession s;
    // A preset of Enabled true with Interval 30 makes the hello's 41250 ms count for nothing, so
    // 30 stays.
    s.Client->HeartBeat().Enabled = c.Enabled;
    s.Client->HeartBeat().Interval = c.Interval;
    s.Connect();
    s.Receive(c.Hello);
    EXPECT_EQ(s.Client->HeartBeat().Interval, c.Expected);
    EXPECT_EQ(s.Sent(), Lines{kIdentify}) << "the identify goes out whatever the interval";
    // Stops any beat the hello started, so no timer keeps running while the next case builds its
    // session.
    s.Client->DoStopHeartBeat();
  }
}

// A beat's "d" is the last dispatch sequence received, and null until one arrives.
TEST(DiscordAPI, HeartBeatsCarryTheLastSequenceReceived) {
  TDiscordMemorySession s;
  s.Connect();
  s.Receive(kHello);
  // Drains the identify the hello triggered, so only the beats remain for the comparison at the
  // end.
  s.Sent();
  // No dispatch has come yet, so this first beat carries null.
  s.API->Ping();
  s.Receive(R"({"op":11})");
  s.Receive(R"({"op":0,"t":"MESSAGE_CREATE","s":3,"d":{}})");
  s.API->Ping();
  s.API->Ping();
  // Only a dispatch's integer "s" counts.
  s.Receive(R"({"op":0,"t":"TYPING_START","s":null,"d":{}})");
  // The 7 in an acknowledgement's "s" is ignored, as is TYPING_START's null, so the next beat
  // still carries 3.
  s.Receive(R"({"op":11,"s":7})");
  s.API->Ping();
  // Trace: null before any dispatch, then 3 for each of the three later pings, all taken from
  // MESSAGE_CREATE's "s".
  EXPECT_EQ(s.Sent(),
            (Lines{R"({"op": 1,"d": null})", R"({"op": 1,"d": 3})", R"({"op": 1,"d": 3})", R"({"op": 1,"d": 3})"}));
}

TEST(DiscordAPI, TheGatewaysHeartBeatRequestIsAnsweredWithAHeartBeat) {
  TDiscordMemorySession s;
  s.Ready();
  // Ready ends with sequence 1 from READY, so the answer to the gateway's request carries 1.
  s.Receive(R"({"op":1,"d":null})");
  EXPECT_EQ(s.Sent(), Lines{R"({"op": 1,"d": 1})"});
  EXPECT_EQ(s.Events.Take(), Lines{"event:1"});
}

TEST(DiscordAPI, TheOperationIsTheOneHandedToDoOpCode) {
  TDiscordMemorySession s;
  s.Ready();
  // Swaps "1" and "11", showing that the mapped operation, not the raw "op" in the text, decides
  // what is answered and which event is raised.
  s.API->MapOpCode = [](const std::string& aOpCode) { return aOpCode == "1" ? "11" : aOpCode == "11" ? "1" : aOpCode; };
  // A heart-beat request read as an acknowledgement: nothing answered.
  s.Receive(R"({"op":1,"d":null})");
  EXPECT_TRUE(s.Sent().empty());
  EXPECT_EQ(s.Events.Take(), Lines{"event:11"});
  // An acknowledgement read as a heart-beat request: answered.
  s.Receive(R"({"op":11})");
  EXPECT_EQ(s.Sent(), Lines{R"({"op": 1,"d": 1})"});
  EXPECT_EQ(s.Events.Take(), Lines{"event:1"});
  // A mapping that yields no integer makes DoEventMessage raise EConvertError, and nothing is
  // sent.
  s.API->MapOpCode = [](const std::string&) { return std::string("one"); };
  EXPECT_THROW(s.API->DoEventMessage(s.Connection, R"({"op":1})"), EConvertError);
  EXPECT_TRUE(s.Sent().empty());
}

// Each keep-alive tick sends a beat, unless the previous beat got no acknowledgement; then the
// tick closes the connection instead.
TEST(DiscordAPI, ABeatWithoutAcknowledgementSinceTheLastOneEndsAZombieConnection) {
  TDiscordMemorySession s;
  s.Ready();
  // Nothing is outstanding yet, so the first tick only sends.
  EXPECT_TRUE(s.API->DoKeepAlive());
  s.Receive(R"({"op":11})");
  // The first beat was acknowledged, so the second goes out normally.
  EXPECT_TRUE(s.API->DoKeepAlive());
  // The second beat is unanswered, so this tick closes rather than beats, which is why only two
  // frames appear below.
  EXPECT_TRUE(s.API->DoKeepAlive()) << "no acknowledgement since the last beat";
  EXPECT_EQ(s.Sent(), (Lines{R"({"op": 1,"d": 1})", R"({"op": 1,"d": 1})"}));
  // EndedCodes lists the closes the API starts itself; the resume close code is the one a
  // reconnect request also uses, and it leaves the session resumable.
  EXPECT_EQ(s.API->EndedCodes(), std::vector<int32_t>{kvrxDiscordResumeCloseCode});
  EXPECT_TRUE(WaitFor([&] { return s.Connection->Disconnected(); }));
  EXPECT_TRUE(s.API->Session().CanResume()) << "the session goes on elsewhere";
  // Later ticks before the disconnect arrives end nothing twice.
  s.API->DoKeepAlive();
  EXPECT_EQ(s.API->EndedCodes().size(), 2u);
  EXPECT_TRUE(s.Sent().empty());
}

// With RawMessages every text goes to OnMessage as it is: the hello sets nothing, the heart-beat
// request is not answered, and no identify is sent.
TEST(DiscordAPI, WithRawMessagesNothingIsAnsweredAndBeatsWaitForNothing) {
  TDiscordMemorySession s;
  s.API->RawMessages = true;
  s.API->DoEventMessage(s.Connection, kHello);
  s.API->DoEventMessage(s.Connection, R"({"op":1})");
  EXPECT_TRUE(s.Sent().empty());
  // The hello was never parsed, so the heart-beat stays off.
  EXPECT_FALSE(s.Client->HeartBeat().Enabled);
  EXPECT_EQ(s.Events.Take(), (Lines{std::string("message:") + kHello, R"(message:{"op":1})"}));
  s.API->DoKeepAlive();
  s.API->DoKeepAlive();
  // No dispatch was parsed, so both beats carry null.
  EXPECT_EQ(s.Sent(), (Lines{R"({"op": 1,"d": null})", R"({"op": 1,"d": null})"}));
  // In raw mode no acknowledgements are tracked, so unanswered beats close nothing.
  EXPECT_TRUE(s.API->EndedCodes().empty());
}

TEST(DiscordAPI, DispatchesRaiseTheirEventsAndEveryPayloadItsOperation) {
  TDiscordMemorySession s;
  s.Ready();
  for (const char* text : {R"({"op":0,"t":"RESUMED","s":2,"d":{}})", R"({"op":0,"t":"GUILD_CREATE","s":3,"d":{}})",
                           R"({"op":0,"s":4,"d":{}})", R"({"op":12,"d":{}})", R"({"op":3})"})
    s.Receive(text);
  // Seven events come from five texts: RESUMED raises "resumed" and GUILD_CREATE raises
  // "dispatch:GUILD_CREATE", each followed by its "event:0"; the other three texts raise one event
  // each.
  EXPECT_EQ(s.Events.Take(),
            (Lines{"resumed", "event:0", "dispatch:GUILD_CREATE", "event:0", "event:0", "event:0", "event:3"}));
  EXPECT_TRUE(s.Sent().empty());
}

TEST(DiscordAPI, TextsThatAreNoGatewayPayloadReachOnMessageUnchanged) {
  TDiscordMemorySession s;
  s.Connect();
  // Drops the connect event, so only the message events are compared.
  s.Events.Take();
  // No JSON, an object without "op", a string "op", an array and an empty text all fall outside
  // the gateway payload handling.
  const Lines texts = {"not json", R"({"d":{"heartbeat_interval":1}})", R"({"op":"10","d":{}})", R"([{"op":10}])", ""};
  for (const std::string& text : texts) s.Receive(text);
  Lines expected;
  for (const std::string& text : texts) expected.push_back("message:" + text);
  EXPECT_EQ(s.Events.Take(), expected);
  EXPECT_TRUE(s.Sent().empty());
  // The text without "op" carries a heartbeat_interval, yet the beat stays off.
  EXPECT_FALSE(s.Client->HeartBeat().Enabled);
}

TEST(DiscordAPI, AReconnectResumesWithTheSessionAndTheLastSequence) {
  TDiscordMemorySession s;
  s.Ready();
  // Ready keeps the READY's resume URL in the session for the next connect.
  EXPECT_EQ(s.API->Session().ResumeURL(), "wss://resume.test");
  s.Receive(R"({"op":0,"t":"MESSAGE_CREATE","s":2,"d":{}})");
  // 1006 does not end the session, so the reconnect below can resume it.
  s.Disconnect(1006);
  s.Events.Take();
  s.Reconnect();
  EXPECT_TRUE(s.Sent().empty()) << "nothing before the hello";
  // The hello resumes and identifies nothing; the replay ends with RESUMED.
  s.Receive(kHello);
  EXPECT_EQ(s.Sent(), Lines{R"({"op": 6, "d": {"token": "bot-token", "session_id":"s1", "seq": 2}})"});
  // The reconnect handler sees the token, the session id "s1" and the last sequence 2 before the
  // resume is built.
  EXPECT_EQ(s.Events.Take(), (Lines{"connect", "beforereconnect:bot-token|s1|2|yes", "event:10"}));
  s.Receive(R"({"op":0,"t":"MESSAGE_CREATE","s":3,"d":{}})");
  s.Receive(R"({"op":0,"t":"RESUMED","s":4,"d":{}})");
  EXPECT_TRUE(s.Sent().empty());
  // Dispatches replayed during the resume raise their events as usual, and RESUMED brings no
  // identify.
  EXPECT_EQ(s.Events.Take(), (Lines{"dispatch:MESSAGE_CREATE", "event:0", "resumed", "event:0"}));
}

TEST(DiscordAPI, ADeclinedResumeForgetsTheSessionAndTheHelloIdentifies) {
  TDiscordMemorySession s;
  s.Ready();
  s.Disconnect(1006);
  // Decline makes the reconnect handler refuse the resume; the API then drops the session id, and
  // the hello identifies anew.
  s.Events.Decline = true;
  s.Reconnect();
  EXPECT_TRUE(s.Sent().empty());
  s.Receive(kHello);
  EXPECT_FALSE(s.API->Session().HasSessionId());
  EXPECT_EQ(s.Sent(), Lines{kIdentify});
}

// Nothing goes out before the gateway's hello; the first hello of a connection starts
// the session (identify, or resume of a held one) and later hellos start nothing; a
// gateway that sends no hello in time is left with a normal close and the session
// forgotten.
TEST(DiscordAPI, TheFirstHelloOfAConnectionStartsTheSessionOnce) {
  // After Ready the last sequence is 1, so a held session resumes with seq 1.
  const std::string resume = R"({"op": 6, "d": {"token": "bot-token", "session_id":"s1", "seq": 1}})";
  struct Case {
    const char* Name;
    bool HeldSession;
    int Hellos;
    Lines Expected;
  } cases[] = {
      {"new session, one hello", false, 1, {kIdentify}},
      {"new session, three hellos", false, 3, {kIdentify}},
      {"held session, one hello", true, 1, {resume}},
      {"held session, three hellos", true, 3, {resume}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDiscordMemorySession s;
    if (c.HeldSession) {
      s.Ready();
      s.Disconnect(1006);
      s.Reconnect();
    } else {
      s.Connect();
    }
    EXPECT_TRUE(s.Sent().empty()) << "nothing before the hello";
    // Extra hellos on the same connection must add neither a second identify nor a second resume.
    for (int i = 0; i < c.Hellos; ++i) s.Receive(kHello);
    EXPECT_EQ(s.Sent(), c.Expected);
  }
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "no hello, held session" : "no hello, new session");
    TDiscordMemorySession s;
    // A 20 ms wait lets the missing-hello path fire quickly.
    s.API->HelloWaitMs = 20;
    if (held) {
      s.Ready();
      s.Disconnect(1006);
      s.Events.Take();
      s.Reconnect();
    } else {
      s.Connect();
    }
    EXPECT_TRUE(WaitFor([&] { return !s.API->EndedCodes().empty(); }));
    // 1000 is a normal close; the held session is forgotten as well, so the next connect would
    // identify.
    EXPECT_EQ(s.API->EndedCodes(), std::vector<int32_t>{1000});
    EXPECT_TRUE(s.Sent().empty());
    EXPECT_FALSE(s.API->Session().HasSessionId());
    EXPECT_NE(s.Events.WaitFor(std::string("error:") + S_ERROR_DISCORD_NO_HELLO), "");
  }
  // A hello in time stops the wait: the connection stays.
  TDiscordMemorySession s;
  // Long enough that a busy machine does not let it pass before the hello below.
  s.API->HelloWaitMs = 4000;
  s.Connect();
  s.Receive(kHello);
  // Sleeps past the 4000 ms wait, so a hello timer that had not been stopped would have fired and
  // recorded a close.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_TRUE(s.API->EndedCodes().empty());
}

TEST(DiscordAPI, TheReconnectHandlerMayChangeTheResume) {
  TDiscordMemorySession s;
  s.Ready();
  s.Disconnect(4000);
  // The handler swaps the token; its quotes must be escaped in the resume frame.
  s.Events.ReplaceToken = "other \"token\"";
  s.Reconnect();
  s.Receive(kHello);
  // The replaced token appears JSON-escaped, with the rest of the resume unchanged.
  EXPECT_EQ(s.Sent(), Lines{R"({"op": 6, "d": {"token": "other \"token\"", "session_id":"s1", "seq": 1}})"});
}

TEST(DiscordAPI, AnInvalidSessionResumesWhenItMayElseIdentifiesAfterAWait) {
  {
    TDiscordMemorySession s;
    s.Ready();
    s.Receive(R"({"op":9,"d":true})");
    // With "d" true and a session held, the resume goes out at once on the same connection.
    EXPECT_EQ(s.Sent(), Lines{R"({"op": 6, "d": {"token": "bot-token", "session_id":"s1", "seq": 1}})"});
  }
  struct Case {
    const char* Name;
    bool WithSession;
    const char* Text;
  } cases[] = {
      {"not resumable", true, R"({"op":9,"d":false})"},
      {"resumable, but no session is held", false, R"({"op":9,"d":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDiscordMemorySession s;
    // Shortens the wait before the new identify to 30 ms.
    s.API->IdentifyDelayMs = 30;
    if (c.WithSession) {
      s.Ready();
    } else {
      s.Connect();
      s.Receive(kHello);
      s.Sent();
    }
    s.Receive(c.Text);
    EXPECT_TRUE(s.Sent().empty()) << "not at once";
    // The session is forgotten at once, even though its identify waits.
    EXPECT_FALSE(s.API->Session().HasSessionId());
    std::vector<std::string> sent;
    // Polls until the delayed identify appears; sent keeps the non-empty batch, because each call
    // of Sent() empties the buffer.
    EXPECT_TRUE(WaitFor([&] { return !(sent = s.Sent()).empty(); }));
    EXPECT_EQ(sent, Lines{kIdentify});
  }
  // The real wait is 1 to 5 s.
  TDiscordMemorySession s;
  // Two hundred draws must all lie within 1000 to 5000 ms.
  for (int i = 0; i < 200; ++i) {
    const int32_t ms = s.API->RandomDelayMs();
    ASSERT_GE(ms, 1000);
    ASSERT_LE(ms, 5000);
  }
}

TEST(DiscordAPI, TheGatewaysReconnectRequestEndsTheConnectionAndKeepsTheSession) {
  TDiscordMemorySession s;
  s.Ready();
  // Op 7 closes with the resume code and keeps the session, so the next connect resumes.
  s.Receive(R"({"op":7,"d":null})");
  EXPECT_EQ(s.API->EndedCodes(), std::vector<int32_t>{kvrxDiscordResumeCloseCode});
  EXPECT_TRUE(WaitFor([&] { return s.Connection->Disconnected(); }));
  EXPECT_TRUE(s.API->Session().CanResume());
  EXPECT_EQ(s.Events.Take(), Lines{"event:7"});
}

TEST(DiscordAPI, CloseCodesThatEndTheSessionStopReconnectsAndAreReported) {
  // Whether each code is fatal comes from vrxDiscordIsFatalCloseCode. Fatal codes stop the
  // watchdog, forget the session and raise an error before the disconnect event; the others keep
  // both.
  for (int32_t code : {4004, 4010, 4011, 4012, 4013, 4014, 4000, 4007, 4009, 1000, 1006}) {
    SCOPED_TRACE(code);
    TDiscordMemorySession s;
    s.Client->WatchDog().Enabled = true;
    // A one-hour interval keeps the watchdog armed without letting it fire during the case.
    s.Client->WatchDog().Interval = 3600;
    s.Ready();
    s.Disconnect(code);
    const bool fatal = vrxDiscordIsFatalCloseCode(code);
    EXPECT_EQ(s.API->IsFinalCloseCode(code), fatal);
    EXPECT_EQ(s.Client->WatchDogActive(), !fatal);
    EXPECT_EQ(s.API->Session().CanResume(), !fatal);
    Lines expected;
    if (fatal)
      expected.push_back("error:The gateway ended the session for good: " + std::to_string(code) + " " +
                         vrxDiscordCloseCodeText(code) + ".");
    expected.push_back("disconnect:" + std::to_string(code));
    EXPECT_EQ(s.Events.Take(), expected);
    // Stops the watchdog a non-fatal code left running before the next case.
    s.Client->DoStopWatchDog();
  }
}

// ---- Before the connect: the gateway URL ----

TEST(DiscordAPI, TheLookUpGivesTheGatewayURLWithVersionAndEncoding) {
  // A bot looks up /api/gateway/bot with its token, while a user looks up /api/gateway without
  // one; the URL gets the configured version and encoding=json.
  struct Case {
    const char* Name;
    bool Bot;
    int32_t Version;
    std::string Request, URL;
  } cases[] = {
      {"a bot asks with its token", true, 6, "GET https://discord.com/api/gateway/bot bot",
       "wss://gateway.test/?v=6&encoding=json"},
      {"a user asks without", false, 10, "GET https://discord.com/api/gateway",
       "wss://gateway.test/?v=10&encoding=json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDiscordMemorySession s;
    s.API->DiscordOptions().Bot = c.Bot;
    s.API->DiscordOptions().Version = c.Version;
    s.API->Answer = [](const std::string&) { return R"({"url": "wss:\/\/gateway.test", "shards": 1})"; };
    s.API->DoBeforeConnect();
    EXPECT_EQ(s.API->Requests, Lines{c.Request});
    EXPECT_EQ(s.Client->URL, c.URL);
  }
}

TEST(DiscordAPI, AResumableSessionConnectsToItsResumeURLWithoutALookUp) {
  TDiscordMemorySession s;
  s.API->Answer = [](const std::string&) { return R"({"url": "wss://gateway.test"})"; };
  s.Ready();
  s.Disconnect(1006);
  s.API->DoBeforeConnect();
  EXPECT_TRUE(s.API->Requests.empty());
  // The READY's resume URL is used with the version query added, and no HTTP request is made.
  EXPECT_EQ(s.Client->URL, "wss://resume.test/?v=6&encoding=json");
  // Without a session the look-up again.
  s.Reconnect();
  // An invalid session with "d" false forgets the session, so the next DoBeforeConnect looks up
  // the gateway again.
  s.Receive(R"({"op":9,"d":false})");
  s.Disconnect(1006);
  s.API->DoBeforeConnect();
  EXPECT_EQ(s.API->Requests, Lines{"GET https://discord.com/api/gateway/bot bot"});
  EXPECT_EQ(s.Client->URL, "wss://gateway.test/?v=6&encoding=json");
}

TEST(DiscordAPI, ALookUpWithoutASecureURLRaisesOutOfTheConnect) {
  // None of these answers holds a usable wss URL: a ws scheme, an empty one, none, a number, no
  // JSON, and one with a CR LF inside. Each raises, and the URL stays unchanged.
  for (const char* answer : {R"({"url": "ws://gateway.test"})", R"({"url": ""})", R"({"shards": 1})", R"({"url": 5})",
                             "<html>", R"({"url": "wss://g.test/\r\nHost: x"})"}) {
    SCOPED_TRACE(answer);
    TDiscordMemorySession s;
    s.Client->URL = "wss://before.test/";
    s.API->Answer = [answer](const std::string&) { return std::string(answer); };
    EXPECT_THROW(s.API->DoBeforeConnect(), TvrxWSException);
    EXPECT_EQ(s.Client->URL, "wss://before.test/");
  }
}

// ---- A user session (OAuth 2), without the authorization flow ----

void ArriveAccessToken(TvrxWS_API_Discord& aAPI, const std::string& aToken, bool aRefresh) {
  // Fires the OAuth 2 client's after-token event directly, as if a token response had arrived; the
  // API must leave Handled false.
  bool handled = false;
  auto& event = aRefresh ? aAPI.OAuth2().OnAfterRefreshToken : aAPI.OAuth2().OnAfterAccessToken;
  event(&aAPI.OAuth2(), aToken, "Bearer", "3600", "", "connections", "{}", handled);
  EXPECT_FALSE(handled) << "the OAuth 2 client goes on as usual";
}

TEST(DiscordAPI, AUserSessionIdentifiesAndResumesWithItsAccessTokenNeverTheBotToken) {
  TDiscordMemorySession s;
  s.API->DiscordOptions().Bot = false;
  // A short identify delay, so the delayed identify after an invalid session arrives quickly.
  s.API->IdentifyDelayMs = 10;
  s.Connect();
  // A token that comes while nobody waits for it is kept, not sent.
  ArriveAccessToken(*s.API, "user-token", false);
  EXPECT_TRUE(s.Sent().empty());
  // The invalid session starts a delayed identify, which now carries the kept user token.
  s.Receive(R"({"op":9,"d":false})");
  std::vector<std::string> sent;
  EXPECT_TRUE(WaitFor([&] { return !(sent = s.Sent()).empty(); }));
  EXPECT_EQ(sent, Lines{Identify("user-token")});
  // READY gives the session id "u1" and sequence 1 that the resume later carries.
  s.Receive(R"({"op":0,"t":"READY","s":1,"d":{"session_id":"u1"}})");
  // A refreshed token is not sent, but the next resume carries it.
  ArriveAccessToken(*s.API, "refreshed-token", true);
  EXPECT_TRUE(s.Sent().empty());
  s.Disconnect(1006);
  s.Reconnect();
  s.Receive(kHello);
  // The resume carries the refreshed token, never the bot token.
  EXPECT_EQ(s.Sent(), Lines{R"({"op": 6, "d": {"token": "refreshed-token", "session_id":"u1", "seq": 1}})"});
}

}  // namespace
}  // namespace discord_api_test
}  // namespace vrx::test
