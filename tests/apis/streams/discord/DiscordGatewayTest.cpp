// The Discord gateway API on a real WebSocket client against the Discord fixture
// (tests/interop/services/discord_fixture.py, the gateway and the HTTP API over TLS
// with the kit's test CA; the fixture itself is held against the official
// @discordjs/ws in tests/interop/services/test_discord_fixture.py): the look-up, the
// identify with intents, heart-beats with the sequence, dispatches, the gateway's
// heart-beat request, its reconnect request and a missed acknowledgement (both
// resumed on the resume URL), invalid sessions both ways, the close codes that end a
// session, a user session with an OAuth 2 token (python3-oauthlib behind the
// fixture), and the REST calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "../../../auth/oauth/OAuthTestSupport.h"
#include "DiscordTestSupport.h"
#include "connections/vrxWebSocket.h"
#include "platform/net/HTTP.h"

namespace vrx::test {
namespace discord_gateway_test {
namespace {

using Lines = std::vector<std::string>;

class DiscordGateway : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TDiscordFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  inline static TDiscordFixture* Fixture = nullptr;
};

// A WebSocket client with the API attached, trusting the fixture's CA; a bot of the
// fixture with intents 513 on version 10 (where intents are required), and a
// watchdog that comes back after a second.
struct TGatewayClient {
  TDiscordEvents Events;
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
  TvrxWSAPI_Discord* API = TComponent::CreateOwned<TvrxWSAPI_Discord>(Client.get());

  explicit TGatewayClient(TDiscordFixture& aFixture) {
    TvrxWSDiscord_Options& options = API->DiscordOptions();
    options.APIHost = aFixture.APIHost();
    options.BotOptions().Token = "bot-token";
    options.Version = 10;
    options.Intents = 513;
    Client->TLSOptions().RootCertFile = aFixture.CAFile();
    Client->WatchDog().Enabled = true;
    Client->WatchDog().Interval = 1;
    API->SetClient(Client.get());
    Events.Bind(*API);
    Client->OnException = [this](const TvrxWSConnectionPtr&, const Exception& E) {
      Events.Add("exception:" + E.Message());
    };
    API->OnException = Client->OnException;
  }
  ~TGatewayClient() {
    Client->Disconnect(2000);
    Client.reset();
  }
  std::string SessionId() const {
    std::string id;
    int64_t seq;
    API->Session().ResumeState(id, seq);
    return id;
  }
};

// The first record of the gateway's log of kind aKind whose D is aD, waiting for it.
std::optional<TGatewayRecord> WaitHeartBeat(TDiscordFixture& aFixture, const std::string& aD, int aMs = 8000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  for (size_t seen = 0; std::chrono::steady_clock::now() < end;) {
    const auto records = aFixture.Log("heartbeat", seen + 1, 1000);
    for (const auto& r : records)
      if (r.D == aD) return r;
    seen = records.size();
  }
  return std::nullopt;
}

TEST_F(DiscordGateway, ABotSessionLookUpIdentifyDispatchesAndTheGatewaysRequests) {
  const std::string log =
      (std::filesystem::temp_directory_path() / ("vrx-discord-" + std::to_string(getpid()) + ".log")).string();
  std::filesystem::remove(log);
  TGatewayClient g(*Fixture);
  g.Client->LogFile().Enabled = true;
  g.Client->LogFile().FileName = log;
  ASSERT_TRUE(g.Client->Connect(10000)) << g.Events.WaitFor("exception", 0);

  // The look-up, with the bot token.
  const TRecordedRequest lookUp = Fixture->Requests(1).front();
  EXPECT_EQ(lookUp.Method, "GET");
  EXPECT_EQ(lookUp.Path, "/api/gateway/bot");
  EXPECT_EQ(lookUp.Header("Authorization"), "Bot bot-token");
  EXPECT_EQ(lookUp.Header("User-Agent"), "DiscordBot (none,10)");

  // The hello is answered with the identify, intents inside "d"; the gateway takes it.
  ASSERT_FALSE(g.Events.WaitFor("ready").empty());
  const auto identify = Fixture->Log("identify", 1);
  ASSERT_EQ(identify.size(), 1u);
  EXPECT_EQ(identify[0].TokenKind, "bot");
  EXPECT_EQ(identify[0].Intents, "513");
  EXPECT_EQ(identify[0].Path, "/?v=10&encoding=json");
  EXPECT_EQ(Fixture->Received(1).front().Data, vrxDiscordIdentifyText("bot-token", "DiscordBot (none,10)", 513));
  EXPECT_EQ(g.Client->HeartBeat().Interval, 41) << "the fixture's hello says 41250 ms";

  // A dispatch; the gateway's heart-beat request is answered at once (the next beat
  // is 41 s away) and carries the dispatch's sequence.
  EXPECT_EQ(Fixture->Dispatch("MESSAGE_CREATE", R"({"content":"hi"})"), std::vector<int>{2});
  ASSERT_FALSE(g.Events.WaitFor("dispatch:MESSAGE_CREATE").empty());
  Fixture->Send({R"({"op":1,"d":null})"});
  const auto beat = WaitHeartBeat(*Fixture, "2", 5000);
  ASSERT_TRUE(beat.has_value());
  EXPECT_EQ(beat->LastSeq, "2");

  // The gateway asks for a reconnect: the client closes with 4000, comes back to the
  // READY's resume URL and resumes; what was dispatched meanwhile comes again.
  const std::string session = g.SessionId();
  ASSERT_FALSE(session.empty());
  Fixture->Send({R"({"op":7,"d":null})"});
  auto connections = Fixture->Connections(1, 1);
  ASSERT_GE(connections.size(), 1u);
  EXPECT_EQ(connections[0].CloseCode, kvrxDiscordResumeCloseCode);
  Fixture->Dispatch("MESSAGE_UPDATE", "{}", session);
  ASSERT_FALSE(g.Events.WaitFor("resumed").empty());
  ASSERT_FALSE(g.Events.WaitFor("dispatch:MESSAGE_UPDATE").empty());
  auto resume = Fixture->Log("resume", 1);
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_EQ(resume[0].Outcome, "resumed");
  EXPECT_EQ(resume[0].SessionId, session);
  EXPECT_EQ(resume[0].Seq, "2");
  EXPECT_EQ(resume[0].Host, "127.0.0.1:" + std::to_string(Fixture->Port())) << "the resume URL, not the look-up's";
  EXPECT_EQ(resume[0].Path, "/?v=10&encoding=json");
  EXPECT_EQ(Fixture->Requests().size(), 1u) << "no look-up for a resume";
  const int resumedConn = resume[0].Conn;

  // An invalid session that may be resumed: resumed on the same connection.
  Fixture->InvalidSession(true);
  resume = Fixture->Log("resume", 2);
  ASSERT_EQ(resume.size(), 2u);
  EXPECT_EQ(resume[1].Conn, resumedConn);
  EXPECT_EQ(resume[1].Outcome, "resumed");

  // One that may not: a new identify on the same connection after 1 to 5 s.
  const auto before = std::chrono::steady_clock::now();
  Fixture->InvalidSession(false);
  const auto again = Fixture->Log("identify", 2, 8000);
  const auto waited = std::chrono::steady_clock::now() - before;
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].Conn, resumedConn);
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_TRUE(g.Events.WaitCount("ready", 2));
  EXPECT_NE(g.SessionId(), session);

  g.Client->Disconnect(2000);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"session_id\""), std::string::npos) << "the log has the frames";
  EXPECT_EQ(text.str().find("bot-token"), std::string::npos) << "but not the token";
  in.close();
  std::filesystem::remove(log);
}

TEST_F(DiscordGateway, AFloodOfBeatRequestsGetsOneAnswerASecond) {
  // A gateway that reflects every beat as a request would otherwise loop at network
  // speed; twenty requests in a burst, then a dispatch that shows all were read.
  TGatewayClient g(*Fixture);
  ASSERT_TRUE(g.Client->Connect(10000));
  ASSERT_FALSE(g.Events.WaitFor("ready").empty());
  Fixture->Send({R"({"op":1,"d":null})"}, 20);
  Fixture->Dispatch("MESSAGE_CREATE", "{}");
  ASSERT_FALSE(g.Events.WaitFor("dispatch:MESSAGE_CREATE").empty());
  ASSERT_FALSE(Fixture->Log("heartbeat", 1).empty()) << "the first is answered at once";
  EXPECT_LE(Fixture->Log("heartbeat", 3, 1000).size(), 2u);
}

TEST_F(DiscordGateway, AMissedAcknowledgementEndsTheZombieConnectionAndResumes) {
  Fixture->Gateway(1000, true);
  TGatewayClient g(*Fixture);
  ASSERT_TRUE(g.Client->Connect(10000));
  ASSERT_FALSE(g.Events.WaitFor("ready").empty());
  // The client's own beats carry the READY's sequence.
  ASSERT_TRUE(WaitHeartBeat(*Fixture, "1").has_value());
  Fixture->Gateway(1000, false);
  const auto connections = Fixture->Connections(1, 1, 8000);
  ASSERT_GE(connections.size(), 1u);
  EXPECT_EQ(connections[0].CloseCode, kvrxDiscordResumeCloseCode);
  Fixture->Gateway(1000, true);
  const auto resume = Fixture->Log("resume", 1, 8000);
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_EQ(resume[0].Outcome, "resumed");
  EXPECT_EQ(resume[0].Seq, "1");
  EXPECT_FALSE(g.Events.WaitFor("resumed").empty());
}

TEST_F(DiscordGateway, CloseCodesThatEndTheSessionLeaveTheWatchdogOff) {
  for (int code : {4004, 4010, 4011, 4012, 4013, 4014, 4000}) {
    SCOPED_TRACE(code);
    TGatewayClient g(*Fixture);
    ASSERT_TRUE(g.Client->Connect(10000));
    ASSERT_FALSE(g.Events.WaitFor("ready").empty());
    Fixture->Close(code, vrxDiscordCloseCodeText(code));
    ASSERT_EQ(g.Events.WaitFor("disconnect:"), "disconnect:" + std::to_string(code));
    const bool fatal = code != 4000;
    EXPECT_EQ(g.Client->WatchDogActive(), !fatal);
    EXPECT_EQ(g.Events.Count("error:The gateway ended the session for good: " + std::to_string(code)), fatal ? 1u : 0u);
    EXPECT_EQ(g.API->Session().CanResume(), !fatal);
  }
}

TEST_F(DiscordGateway, TheDefaultVersionAndARefusedLookUp) {
  {
    TGatewayClient g(*Fixture);
    g.API->SetDiscordOptions(TvrxWSDiscord_Options());
    g.API->DiscordOptions().APIHost = Fixture->APIHost();
    g.API->DiscordOptions().BotOptions().Token = "bot-token";
    ASSERT_TRUE(g.Client->Connect(10000));
    ASSERT_FALSE(g.Events.WaitFor("ready").empty());
    EXPECT_EQ(Fixture->Log("identify", 1).front().Path, "/?v=6&encoding=json");
  }
  // A token the service does not know: the look-up answers 401 and nothing connects.
  TGatewayClient g(*Fixture);
  g.API->DiscordOptions().BotOptions().Token = "stolen";
  EXPECT_FALSE(g.Client->Connect(5000));
  EXPECT_NE(g.Events.WaitFor("exception:").find("401"), std::string::npos);
  EXPECT_EQ(Fixture->Connections().size(), 1u) << "the first client's only";
}

TEST_F(DiscordGateway, AUserSessionIdentifiesWithTheAccessTokenOfTheOAuth2Client) {
  TGatewayClient g(*Fixture);
  TvrxWSDiscord_Options& options = g.API->DiscordOptions();
  options.Bot = false;
  options.ClientId = "app";
  options.ClientSecret = kClientSecret;
  TvrxHTTPComponentClient_OAuth2& oauth = g.API->OAuth2();
  TNetPeers::TFreePort port;
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port.Port) + "/callback";
  oauth.LocalServerOptions().Port = port.Port;
  oauth.LocalServerOptions().RedirectURL = redirect;
  oauth.HTTPClientOptions().TLSOptions.RootCertFile = Fixture->CAFile();
  std::mutex lock;
  std::string authorization;
  // The test plays the user's browser.
  oauth.OnBeforeAuthorizeCode = [&](TComponent*, std::string& URL, bool& Handled) {
    std::lock_guard guard(lock);
    authorization = URL;
    Handled = true;
  };
  ASSERT_TRUE(g.Client->Connect(10000));
  std::string url;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard guard(lock);
    return !(url = authorization).empty();
  }));
  EXPECT_EQ(url.rfind("https://" + Fixture->APIHost() + "/api/oauth2/authorize?", 0), 0u) << url;
  EXPECT_EQ(QueryValue(url, "scope"), "connections");
  const TBrowserVisit visit = FollowAuthorization(url, Fixture->CAFile());
  ASSERT_EQ(visit.Authorization.Status, 302) << visit.Authorization.Body;
  EXPECT_EQ(visit.Listener.Status, 200);
  ASSERT_FALSE(g.Events.WaitFor("ready").empty());

  const auto identify = Fixture->Log("identify", 1);
  ASSERT_EQ(identify.size(), 1u);
  EXPECT_EQ(identify[0].TokenKind, "oauth");
  // The look-up, the browser at the authorization endpoint, the token request.
  const auto requests = Fixture->Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Path, "/api/gateway");
  EXPECT_EQ(requests[0].Header("Authorization"), "") << "a user's look-up carries no bot token";
  EXPECT_EQ(requests[2].Method + " " + requests[2].Path, "POST /api/oauth2/token");
  EXPECT_EQ(Fixture->Received(1).front().Data.find("bot-token"), std::string::npos);
  oauth.Stop();
}

TEST_F(DiscordGateway, RESTCallsCarryTheBotTokenAndTheirBodies) {
  TGatewayClient g(*Fixture);
  g.API->DiscordOptions().BotOptions().BotURL = "https://bot.test";
  Fixture->Answer("*", "/api/channels/1/messages", 200, R"({"id":"9"})");
  Fixture->Answer("DELETE", "/api/channels/1/messages/9", 204, "");
  const std::string body = R"({"content":"h\u00e9llo"})";
  EXPECT_EQ(g.API->GET_Request("/channels/1/messages"), R"({"id":"9"})");
  EXPECT_EQ(g.API->POST_Request("/channels/1/messages", body), R"({"id":"9"})");
  EXPECT_EQ(g.API->PUT_Request("/channels/1/messages", body), R"({"id":"9"})");
  EXPECT_EQ(g.API->PATCH_Request("/channels/1/messages", body), R"({"id":"9"})");
  EXPECT_EQ(g.API->DELETE_Request("/channels/1/messages/9"), "");
  const auto requests = Fixture->Requests(5);
  ASSERT_EQ(requests.size(), 5u);
  const Lines methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(requests[i].Method, methods[i]);
    EXPECT_EQ(requests[i].Header("Authorization"), "Bot bot-token");
    EXPECT_EQ(requests[i].Header("User-Agent"), "DiscordBot (https://bot.test,10)");
    const bool withBody = methods[i] == "POST" || methods[i] == "PUT" || methods[i] == "PATCH";
    EXPECT_EQ(requests[i].Body, withBody ? body : "");
    if (withBody) {
      EXPECT_EQ(requests[i].Header("Content-Type").rfind("application/json", 0), 0u);
    }
  }
  try {
    g.API->GET_Request("/users/@me");
    FAIL() << "a 404 raises";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
  }
}

}  // namespace
}  // namespace discord_gateway_test
}  // namespace vrx::test
