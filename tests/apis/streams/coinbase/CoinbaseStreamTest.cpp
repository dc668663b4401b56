// The Coinbase feed: subscription texts (signed and not), the classification of the
// feed's messages, and the API against the Coinbase feed fixture
// (tests/interop/services/coinbase_stream_fixture.py), which checks signed
// subscriptions as the service does.
#include "apis/streams/coinbase/vrxWebSocket_API_Coinbase.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "core/base/vrxBase_Encoding.h"

#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace coinbase_stream_test {
namespace {

// The secret is given in its base64 form both to the API and to the fixture's command line, so
// both sides sign with the same value.
constexpr const char* kKey = "vrx-coinbase-key";
const std::string kSecret = vrxEncodeBase64("vrx-coinbase-feed-secret");
constexpr const char* kPassphrase = "vrx-pass";

// A channel with no product id is written as a bare string; one with a product id becomes an
// object with a product_ids array.
TEST(CoinbaseFeedTexts, SubscriptionsSignedAndNot) {
  EXPECT_EQ(vrxCoinbaseSubscriptionText(cbrSubscribe, cbcTicker, "BTC-USD", ""),
            R"({"type": "subscribe", "channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})");
  EXPECT_EQ(vrxCoinbaseSubscriptionText(cbrUnsubscribe, cbcStatus, "", ""),
            R"({"type": "unsubscribe", "channels":["status"]})");
  // A product id cannot break out of its string.
  EXPECT_EQ(vrxCoinbaseSubscriptionText(cbrSubscribe, cbcLevel2, "A\"]}", ""),
            R"({"type": "subscribe", "channels":[{"name":"level2","product_ids":["A\"]}"]}]})");
  // The signature covers the timestamp, GET, /users/self/verify and an empty body, so the expected
  // text rebuilds it with vrxCoinbaseSignature rather than fixing its value.
  const std::string suffix = vrxCoinbaseFeedAuthSuffix("k", kSecret, "p", "1700000000");
  EXPECT_EQ(suffix, R"(, "signature": ")" + vrxCoinbaseSignature("1700000000", "GET", "/users/self/verify", "", kSecret) +
                        R"(", "key": "k", "passphrase": "p", "timestamp": "1700000000")");
  // A signed subscription is the unsigned text with the suffix placed just before its closing
  // brace.
  EXPECT_EQ(vrxCoinbaseSubscriptionText(cbrSubscribe, cbcStatus, "", suffix),
            R"({"type": "subscribe", "channels":["status"])" + suffix + "}");
}

// Channels and ProductIds come from the first channel object only: in the first case the ticker
// entry is dropped. A list of bare names or an empty list leaves both empty. A "type" that is not
// a string keeps its JSON text. A text with no "type", a top-level array, or text that is not JSON
// gives cbmNone with every field empty.
TEST(CoinbaseFeedTexts, MessagesAreClassified) {
  struct Case {
    const char* Text;
    TvrxCoinbaseMessageKind Kind;
    const char* Type;
    const char* Channels;
    const char* ProductIds;
    const char* Error;
    const char* Reason;
  };
  const Case cases[] = {
      {R"({"type":"subscriptions","channels":[{"name":"level2","product_ids":["ETH-USD","ETH-EUR"]},)"
       R"({"name":"ticker","product_ids":["BTC-USD"]}]})",
       cbmSubscriptions, "subscriptions", "level2", R"(["ETH-USD","ETH-EUR"])", "", ""},
      {R"({"type":"subscriptions","channels":[]})", cbmSubscriptions, "subscriptions", "", "", "", ""},
      {R"({"type":"subscriptions","channels":["status"]})", cbmSubscriptions, "subscriptions", "", "", "", ""},
      {R"({"type":"error","message":"Failed to subscribe","reason":"x is not a \"channel\""})", cbmError, "error", "",
       "", "Failed to subscribe", "x is not a \"channel\""},
      {R"({"type":"error"})", cbmError, "error", "", "", "", ""},
      {R"({"type":"ticker","product_id":"BTC-USD","price":"1"})", cbmMessage, "ticker", "", "", "", ""},
      {R"({"type":5})", cbmMessage, "5", "", "", "", ""},
      {R"({"type":["ticker","heartbeat"]})", cbmMessage, R"(["ticker","heartbeat"])", "", "", "", ""},
      {R"({"type":{"name":"ticker"}})", cbmMessage, R"({"name":"ticker"})", "", "", "", ""},
      {R"({"product_id":"BTC-USD"})", cbmNone, "", "", "", "", ""},
      {"not json", cbmNone, "", "", "", "", ""},
      {R"([{"type":"ticker"}])", cbmNone, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxCoinbaseMessage m = vrxCoinbaseClassify(c.Text);
    EXPECT_EQ(m.Kind, c.Kind);
    EXPECT_EQ(m.Type, c.Type);
    EXPECT_EQ(m.Channels, c.Channels);
    EXPECT_EQ(m.ProductIds, c.ProductIds);
    EXPECT_EQ(m.Error, c.Error);
    EXPECT_EQ(m.Reason, c.Reason);
  }
}

// The API on a client, its events recorded as lines.
struct TCoinbaseProbe : TStreamLinesProbe<TvrxWSAPI_Coinbase> {
  // Each event becomes one "kind|field|field" line, so WaitLine can match on a prefix. The
  // credentials are the ones the fixture was started with.
  explicit TCoinbaseProbe(TWSFixture& aFixture) : TStreamLinesProbe(aFixture) {
    API->Coinbase().ApiKey = kKey;
    API->Coinbase().ApiSecret = kSecret;
    API->Coinbase().Passphrase = kPassphrase;
    API->Coinbase().Endpoint = aFixture.URL("/");
    API->OnCoinbaseSubscriptions = [this](TComponent*, const std::string& aChannels, const std::string& aIds,
                                          const std::string&) { Add("subscriptions|" + aChannels + "|" + aIds); };
    API->OnCoinbaseMessage = [this](TComponent*, const std::string& aType, const std::string& aRaw) {
      Add("message|" + aType + "|" + aRaw);
    };
    API->OnCoinbaseError = [this](TComponent*, const std::string& aError, const std::string& aReason,
                                  const std::string&) { Add("error|" + aError + "|" + aReason); };
    // The first feed test expects unclassified text, such as "not json", to arrive here rather
    // than through a Coinbase event.
    API->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("raw|" + aText); };
    Attach();
  }
};

class CoinbaseFeed : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The fixture is started once for the whole suite, with the same key, secret and passphrase
    // the probe uses, so it can check signatures the way the service does.
    Fixture = new TWSFixture(true, "interop/services/coinbase_stream_fixture.py",
                             std::string("--api-key ") + kKey + " --api-secret " + kSecret + " --passphrase " +
                                 kPassphrase);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Resetting before each test lets Received in that test count only its own frames.
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* CoinbaseFeed::Fixture = nullptr;

TEST_F(CoinbaseFeed, ChannelsTheHeartBeatAndWhatTheAPIDoesNotRead) {
  TCoinbaseProbe p(*Fixture);
  // The heart-beat is off before connecting. Connect switches it on at 30 and asks for TLS 1.2; a
  // heart-beat the user set is kept instead, as the signed-channel test shows.
  EXPECT_FALSE(p.Probe.Client->HeartBeat().Enabled);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  EXPECT_TRUE(p.Probe.Client->HeartBeat().Enabled);
  EXPECT_EQ(p.Probe.Client->HeartBeat().Interval, 30);
  EXPECT_EQ(p.Probe.Client->TLSOptions().Version, tls1_2);

  p.API->SubscribeTicker("BTC-USD", false);
  EXPECT_EQ(p.WaitLine("subscriptions|"), R"(subscriptions|ticker|["BTC-USD"])");
  EXPECT_NE(p.WaitLine("message|ticker|{\"type\":\"ticker\""), "");
  p.API->SubscribeHeartBeat("ETH-USD", false);
  EXPECT_NE(p.WaitLine("message|heartbeat|"), "");
  // No reply is awaited here; the frame's text is checked through Received below.
  p.API->UnSubscribeStatus();
  Fixture->Send({"not json", R"({"type":"error","message":"Failed to subscribe","reason":"bad"})"});
  EXPECT_EQ(p.WaitLine("raw|"), "raw|not json");
  EXPECT_EQ(p.WaitLine("error|"), "error|Failed to subscribe|bad");

  // The three frames are the ticker subscription, the heart-beat subscription and the status
  // unsubscription. The middle one is not checked.
  const auto sent = Fixture->Received(3);
  EXPECT_EQ(sent[0].Data, R"({"type": "subscribe", "channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})");
  EXPECT_EQ(sent[2].Data, R"({"type": "unsubscribe", "channels":["status"]})");
}

TEST_F(CoinbaseFeed, TheUserChannelIsSigned) {
  {
    TCoinbaseProbe p(*Fixture);
    p.Probe.Client->HeartBeat().Interval = 10;
    p.Probe.Client->HeartBeat().Enabled = true;
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.Probe.Client->HeartBeat().Interval, 10) << "a heart-beat the user set stays";
    p.API->SubscribeUser("BTC-USD");
    EXPECT_EQ(p.WaitLine("subscriptions|"), R"(subscriptions|user|["BTC-USD"])");
    p.API->UnSubscribeUser("BTC-USD");
    const auto sent = Fixture->Received(2);
    // Only the key and passphrase can be matched literally; the signature and timestamp change
    // from run to run.
    EXPECT_NE(sent[0].Data.find(std::string(R"("key": ")") + kKey + R"(", "passphrase": ")" + kPassphrase),
              std::string::npos)
        << sent[0].Data;
    EXPECT_EQ(sent[1].Data.find("signature"), std::string::npos) << "an unsubscription is never signed";
  }
  // Each case spoils one part of the signing on a fresh probe, and the fixture rejects the user
  // subscription with its own reason.
  struct Case {
    const char* Name;
    std::function<void(TvrxWSAPI_Coinbase&)> Spoil;
    const char* Error;
  };
  const Case cases[] = {
      {"wrong secret", [](auto& a) { a.Coinbase().ApiSecret = vrxEncodeBase64("other"); },
       "error|Authentication Failed|invalid signature"},
      {"old clock", [](auto& a) { a.Clock = [] { return vrxRESTUnixMs() - 120000; }; },
       "error|Authentication Failed|request timestamp expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh fixture state for each case, because every case connects a new probe.
    Fixture->Reset();
    TCoinbaseProbe p(*Fixture);
    c.Spoil(*p.API);
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    p.API->SubscribeUser("BTC-USD");
    EXPECT_EQ(p.WaitLine("error|"), c.Error);
  }
}

TEST_F(CoinbaseFeed, RawMessagesAndTheRESTClient) {
  {
    TCoinbaseProbe p(*Fixture);
    p.API->RawMessages = true;
    // With raw messages the client raises its own events.
    p.Probe.Client->OnMessage = [&p](const TvrxWSConnectionPtr&, const std::string& aText) { p.Add("raw|" + aText); };
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    p.API->SubscribeStatus(false);
    EXPECT_NE(p.WaitLine("raw|{\"type\":\"subscriptions\""), "");
  }
  // The REST fixture is a separate service. The keys command registers the key with its secret and
  // passphrase, so ListAccounts can succeed.
  TRestFixture rest(true, "interop/services/coinbase_fixture.py");
  rest.Command(std::string(R"({"cmd": "keys", "keys": {")") + kKey + R"(": [")" + kSecret + R"(", ")" + kPassphrase +
               R"("]}})");
  TClientProbe probe;
  // The API is owned by the client, so the client frees it.
  auto* api = TComponent::CreateOwned<TvrxWSAPI_Coinbase>(probe.Client.get());
  probe.Client->TLSOptions().RootCertFile = rest.CAFile();
  api->SetClient(probe.Client.get());
  api->Coinbase().ApiKey = kKey;
  api->Coinbase().ApiSecret = kSecret;
  api->Coinbase().Passphrase = kPassphrase;
  api->Coinbase().RESTEndpoint = rest.URL("");
  TvrxHTTP_API_Coinbase_Rest& client = api->REST_API();
  // The REST client takes its options from Coinbase(), as the matching passphrase shows.
  EXPECT_EQ(client.CoinbaseOptions().Passphrase, kPassphrase);
  EXPECT_NE(client.ListAccounts().find(R"("currency": "BTC")"), std::string::npos);

  // Changing the passphrase after the REST client was fetched still reaches the next REST_API
  // call, which the fixture then rejects.
  api->Coinbase().Passphrase = "wrong";
  // With no OnCoinbaseHTTPException handler set, the failure is thrown to the caller.
  EXPECT_THROW(api->REST_API().ListAccounts(), Exception);
  std::string failure;
  api->OnCoinbaseHTTPException = [&](TComponent* Sender, const Exception& E) {
    EXPECT_EQ(Sender, api);
    failure = E.Message();
  };
  // With a handler set, the call returns an empty text instead of throwing. The handler receives
  // the API as Sender and the fixture's reason in the message.
  EXPECT_EQ(api->REST_API().ListAccounts(), "");
  EXPECT_NE(failure.find("invalid passphrase"), std::string::npos) << failure;
}

}  // namespace
}  // namespace coinbase_stream_test
}  // namespace vrx::test
