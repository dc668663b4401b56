// The BitMEX stream: subscription and authentication texts, the classification of
// the service's messages, and the API against the BitMEX stream fixture
// (tests/interop/services/bitmex_stream_fixture.py), which checks the
// authentication's signature and expiry as the service does.
#include "apis/streams/bitmex/vrxWebSocket_API_Bitmex.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "core/base/vrxBase_Hash.h"

#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace bitmex_stream_test {
namespace {

constexpr const char* kKey = "vrx-bitmex-key";
constexpr const char* kSecret = "vrx-bitmex-secret";

// A market topic joins its symbol to the topic name with ":" in one argument, while an account
// topic such as execution leaves the symbol out even when one is given.
TEST(BitmexStreamTexts, SubscriptionsAndTheAuthentication) {
  EXPECT_EQ(vrxBitmexSubscribeText("subscribe", btmTrade, "XBTUSD"), R"({"op":"subscribe","args":["trade:XBTUSD"]})");
  // An account topic takes no symbol; an empty symbol adds no ":".
  EXPECT_EQ(vrxBitmexSubscribeText("subscribe", btmExecution, "XBTUSD"), R"({"op":"subscribe","args":["execution"]})");
  EXPECT_EQ(vrxBitmexSubscribeText("unsubscribe", btmQuote, ""), R"({"op":"unsubscribe","args":["quote"]})");
  // A symbol cannot break out of its string.
  EXPECT_EQ(vrxBitmexSubscribeText("subscribe", btmTrade, "X\"]}"), R"({"op":"subscribe","args":["trade:X\"]}"]})");
  // The signature is the HMAC-SHA256 of "GET/realtime" followed by the expiry, keyed with the
  // secret. The expiry is also sent as a bare number in args, so the fixture can recompute the
  // signature from the message alone.
  EXPECT_EQ(vrxBitmexAuthText("key", "secret", 1700000010),
            R"({"op":"authKeyExpires","args":["key",1700000010,")" +
                vrxHMACSHA256Text("GET/realtime1700000010", "secret", false) + "\"]}");
  // Each topic from btmAnnouncement through btmWallet must survive the round trip from string back
  // to topic. That holds only while every enumerator in that range has its own name the parser
  // knows.
  for (int t = btmAnnouncement; t <= btmWallet; ++t)
    EXPECT_EQ(vrxBitmexTopicFromString(vrxBitmexTopicToString(TwsBitmexTopics(t))), t);
}

// Each case pairs a raw text with the kind, topic and text the classifier must return. The topic
// stays btmAnnouncement wherever no known table is named.
TEST(BitmexStreamTexts, MessagesAreClassified) {
  struct Case {
    const char* Text;
    TvrxBitmexMessageKind Kind;
    TwsBitmexTopics Topic;
    const char* Value;
  };
  // An unknown or non-string table is still bxmTable, with btmAnnouncement as its topic. A failed
  // subscription keeps its channel but is bxmIgnored. An error given as an object comes back as
  // its raw JSON. Success counts only as the boolean true, so the string "true" is ignored. A bare
  // "ping", invalid JSON, an array or an object with no known key give bxmNone.
  const Case cases[] = {
      {"pong", bxmPong, btmAnnouncement, ""},
      {R"({"table":"orderBookL2_25","action":"partial","data":[]})", bxmTable, btmOrderBookL2_25, ""},
      {R"({"table":"somethingNew","data":[]})", bxmTable, btmAnnouncement, ""},
      {R"({"table":{"x":1}})", bxmTable, btmAnnouncement, ""},
      {R"({"success":true,"subscribe":"trade:XBTUSD","request":{"op":"subscribe"}})", bxmSubscribed, btmAnnouncement,
       "trade:XBTUSD"},
      {R"({"success":false,"subscribe":"trade:XBTUSD"})", bxmIgnored, btmAnnouncement, "trade:XBTUSD"},
      {R"({"success":true,"unsubscribe":"quote"})", bxmUnsubscribed, btmAnnouncement, "quote"},
      {R"({"status":400,"error":"Unknown table: \"x\"","meta":{},"request":{"op":"subscribe"}})", bxmError,
       btmAnnouncement, "Unknown table: \"x\""},
      {R"({"error":{"message":"m"}})", bxmError, btmAnnouncement, R"({"message":"m"})"},
      {R"({"info":"Welcome","version":"2.0.0"})", bxmInfo, btmAnnouncement, ""},
      {R"({"success":true,"request":{"op":"authKeyExpires","args":[]}})", bxmAuthenticated, btmAnnouncement, ""},
      {R"({"success":false,"request":{"op":"authKeyExpires"}})", bxmIgnored, btmAnnouncement, ""},
      {R"({"success":true,"request":{"op":"other"}})", bxmIgnored, btmAnnouncement, ""},
      {R"({"success":"true","request":{"op":"authKeyExpires"}})", bxmIgnored, btmAnnouncement, ""},
      {"ping", bxmNone, btmAnnouncement, ""},
      {"not json", bxmNone, btmAnnouncement, ""},
      {"[1,2]", bxmNone, btmAnnouncement, ""},
      {R"({"other":1})", bxmNone, btmAnnouncement, ""},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE labels a failure with the case's text, which the loop's lines alone cannot
    // show.
    SCOPED_TRACE(c.Text);
    const TvrxBitmexMessage m = vrxBitmexClassify(c.Text);
    EXPECT_EQ(m.Kind, c.Kind);
    EXPECT_EQ(m.Topic, c.Topic);
    EXPECT_EQ(m.Text, c.Value);
  }
}

// Without a client, Subscribe and Authenticate return without writing or failing, and DoKeepAlive
// still reports true.
TEST(BitmexStreamTexts, EndpointsAndNothingWithoutAClient) {
  auto api = TComponent::Create<TvrxWSAPI_Bitmex>();
  EXPECT_STREQ(api->ClassName(), "TvrxWSAPI_Bitmex");
  EXPECT_EQ(api->GetURL(), "wss://ws.bitmex.com/realtime");
  api->Bitmex().TestNet = true;
  EXPECT_EQ(api->GetURL(), "wss://ws.testnet.bitmex.com/realtime");
  api->Subscribe(btmTrade, "XBTUSD");
  api->Authenticate();
  EXPECT_TRUE(api->DoKeepAlive());
}

// The API on a client, its events recorded as lines.
struct TBitmexProbe : TStreamLinesProbe<TvrxWSAPI_Bitmex> {
  // Every API event is recorded as a line with a prefix naming its kind, so the tests wait for the
  // first line starting with a given prefix. Endpoint points the API at the fixture instead of the
  // service.
  explicit TBitmexProbe(TWSFixture& aFixture) : TStreamLinesProbe(aFixture) {
    API->Bitmex().ApiKey = kKey;
    API->Bitmex().ApiSecret = kSecret;
    API->Bitmex().Endpoint = aFixture.URL("");
    API->OnBitmexAuthenticated = [this](TComponent*) { Add("auth"); };
    API->OnBitmexConnect = [this](TComponent*, const std::string& aText) { Add("connect|" + aText); };
    API->OnBitmexError = [this](TComponent*, const std::string& aText) { Add("error|" + aText); };
    API->OnBitmexMessage = [this](TComponent*, TwsBitmexTopics aTopic, const std::string& aText) {
      Add("table|" + vrxBitmexTopicToString(aTopic) + "|" + aText);
    };
    API->OnBitmexSubscribed = [this](TComponent*, const std::string& aChannel) { Add("subscribed|" + aChannel); };
    API->OnBitmexUnsubscribed = [this](TComponent*, const std::string& aChannel) { Add("unsubscribed|" + aChannel); };
    // OnMessage records raw texts; the tests use it to show that an unreadable text reaches it
    // while "pong" does not.
    API->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("message|" + aText); };
    Attach();
  }
};

class BitmexStream : public ::testing::Test {
protected:
  // One fixture process serves the whole suite and is started with the same key and secret the
  // probes use. Otherwise its signature check would fail for every authentication.
  static void SetUpTestSuite() {
    Fixture = new TWSFixture(true, "interop/services/bitmex_stream_fixture.py",
                             std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Reset runs before each test so what one test sent or subscribed is not seen by the next.
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* BitmexStream::Fixture = nullptr;

TEST_F(BitmexStream, TopicsTheKeepAliveAndWhatTheAPIDoesNotRead) {
  TBitmexProbe p(*Fixture);
  // The client's parameters are "/realtime", the same path the authentication text signs.
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/realtime");
  // Each heart-beat tick is the API's "ping" text, not a WebSocket ping.
  p.Probe.Client->HeartBeat().Interval = 1;
  p.Probe.Client->HeartBeat().Enabled = true;
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  EXPECT_NE(p.WaitLine("connect|{\"info\":\"Welcome to the BitMEX Realtime API.\""), "");

  p.API->Subscribe(btmTrade, "XBTUSD");
  EXPECT_EQ(p.WaitLine("subscribed|"), "subscribed|trade:XBTUSD");
  EXPECT_NE(p.WaitLine("table|trade|{\"table\":\"trade\",\"action\":\"partial\""), "");
  // An account topic before the authentication: the service's refusal.
  p.API->Subscribe(btmPosition, "XBTUSD");
  EXPECT_NE(p.WaitLine("error|User requested an account-locked subscription"), "");
  p.API->Unsubscribe(btmTrade, "XBTUSD");
  EXPECT_EQ(p.WaitLine("unsubscribed|"), "unsubscribed|trade:XBTUSD");

  // Each round asks for 4+i messages within 3000 ms, for at most four rounds, and stops as soon as
  // any received message is "ping". Three of the messages are the subscription texts, so any
  // further one can only be a keep-alive.
  bool pinged = false;
  for (int i = 0; i < 4 && !pinged; ++i)
    for (const auto& m : Fixture->Received(4 + i, 3000)) pinged = pinged || m.Data == "ping";
  EXPECT_TRUE(pinged);
  // Invalid JSON is classified bxmNone, so it reaches OnMessage and no Bitmex event.
  Fixture->Send({"not json"});
  EXPECT_EQ(p.WaitLine("message|"), "message|not json");
  EXPECT_EQ(p.Count("message|pong"), 0u) << "the keep-alive's answer is the API's own";

  // Pings are dropped because they can fall anywhere among the three written texts. The position
  // subscription loses its symbol, as the texts test showed.
  std::vector<std::string> sent;
  for (const auto& m : Fixture->Received(3))
    if (m.Data != "ping") sent.push_back(m.Data);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"({"op":"subscribe","args":["trade:XBTUSD"]})");
  EXPECT_EQ(sent[1], R"({"op":"subscribe","args":["position"]})");
  EXPECT_EQ(sent[2], R"({"op":"unsubscribe","args":["trade:XBTUSD"]})");
}

// A valid authentication first opens an account topic subscribed with no symbol, and its table
// arrives. Each later case spoils one input and expects the fixture's error and no "auth" line.
TEST_F(BitmexStream, AuthenticationOpensTheAccountTopics) {
  {
    TBitmexProbe p(*Fixture);
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    p.API->Authenticate();
    EXPECT_EQ(p.WaitLine("auth"), "auth");
    p.API->Subscribe(btmPosition, "");
    EXPECT_EQ(p.WaitLine("subscribed|"), "subscribed|position");
    EXPECT_NE(p.WaitLine("table|position|"), "");
  }
  struct Case {
    const char* Name;
    std::function<void(TvrxWSAPI_Bitmex&)> Spoil;
    const char* Error;
  };
  const Case cases[] = {
      {"expired", [](auto& a) { a.Clock = [] { return vrxRESTUnixMs() - 60000; }; },
       "error|This request has expired - `expires` is in the past."},
      {"wrong secret", [](auto& a) { a.Bitmex().ApiSecret = "other"; }, "error|Signature not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The fixture is shared, so it is reset and a new probe is built for every case; no line from
    // an earlier connection is counted.
    Fixture->Reset();
    TBitmexProbe p(*Fixture);
    c.Spoil(*p.API);
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    p.API->Authenticate();
    EXPECT_EQ(p.WaitLine("error|"), c.Error);
    EXPECT_EQ(p.Count("auth"), 0u);
  }
}

// The REST client the API builds takes its key, secret and RESTEndpoint. With a wrong secret it
// throws until OnBitmexHTTPException is set; after that the failure goes to the handler, with the
// API as sender, and the call returns an empty string.
TEST_F(BitmexStream, TheRESTClientTakesTheAPIsSettingsAndItsFailures) {
  TRestFixture rest(true, "interop/services/bitmex_fixture.py");
  // The REST fixture is told to accept the same key and secret pair.
  rest.Command(std::string(R"({"cmd": "keys", "keys": {")") + kKey + R"(": ")" + kSecret + R"("}})");
  TClientProbe probe;
  auto* api = TComponent::CreateOwned<TvrxWSAPI_Bitmex>(probe.Client.get());
  probe.Client->TLSOptions().RootCertFile = rest.CAFile();
  api->SetClient(probe.Client.get());
  api->Bitmex().ApiKey = kKey;
  api->Bitmex().ApiSecret = kSecret;
  api->Bitmex().RESTEndpoint = rest.URL("");
  TvrxHTTP_API_Bitmex_Rest& client = api->REST_API();
  EXPECT_EQ(client.BitmexOptions().ApiKey, kKey);
  EXPECT_NE(client.GetPosition("", 0).find(R"("symbol": "XBTUSD")"), std::string::npos);

  // A secret changed after REST_API was first obtained still applies on the next call, even though
  // the same client object is returned each time.
  api->Bitmex().ApiSecret = "other";
  EXPECT_THROW(api->REST_API().GetPosition("", 0), Exception);
  std::string failure;
  api->OnBitmexHTTPException = [&](TComponent* Sender, const Exception& E) {
    EXPECT_EQ(Sender, api);
    failure = E.Message();
  };
  EXPECT_EQ(api->REST_API().GetPosition("", 0), "");
  EXPECT_NE(failure.find("401"), std::string::npos) << failure;
  EXPECT_EQ(&api->REST_API(), &client);
}

}  // namespace
}  // namespace bitmex_stream_test
}  // namespace vrx::test
