// The Bybit streaming APIs: request and authentication texts, the classification of
// the service's replies, and the market APIs and the facade against the Bybit stream
// fixture (tests/interop/services/bybit_stream_fixture.py), which checks the
// authentication's signature and expiry as the service did.
#include "apis/streams/bybit/vrxWebSocket_API_Bybit.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "core/base/vrxBase_Hash.h"

#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace bybit_stream_test {
namespace {

// Key and secret the suite's fixture is started with (see SetUpTestSuite), so authentication texts
// built from them verify there; kSecret is also every probe's secret unless a test replaces it.
constexpr const char* kKey = "vrx-bybit-key";
constexpr const char* kSecret = "vrx-bybit-secret";

TEST(BybitStreamTexts, RequestsAndTheAuthentication) {
  // The expected text is compared byte for byte, spacing included, so any change to the request
  // layout shows up here.
  EXPECT_EQ(vrxBybitRequestText("0123", "subscribe", "kline.1h.BTCUSDT"),
            R"({"req_id": "0123", "op": "subscribe","args": ["kline.1h.BTCUSDT"]})");
  // A topic cannot break out of its string.
  EXPECT_EQ(vrxBybitRequestText("1", "subscribe", "a\"]}"), R"({"req_id": "1", "op": "subscribe","args": ["a\"]}"]})");

  // Milliseconds a few seconds ahead; the signature over "GET/realtime" + expires.
  const int64_t expires = vrxBybitAuthExpires(1700000000000, 10);
  // The second argument counts seconds: 1700000000000 + 10 × 1000 = 1700000010000.
  EXPECT_EQ(expires, 1700000010000);
  // The expiry goes between key and signature as a bare number, and the signed text is
  // "GET/realtime" with those same digits appended, keyed by the secret.
  EXPECT_EQ(vrxBybitAuthText("key", "secret", expires),
            R"({"op": "auth", "args": ["key",1700000010000,")" +
                vrxHMACSHA256Text("GET/realtime1700000010000", "secret", false) + "\"]}");
}

TEST(BybitStreamTexts, RepliesAreClassifiedByEachMarketsRules) {
  // One reply: the text, whether the contract (futures) rules read it, and the kind, request id,
  // success flag, error text and error code expected back.
  struct Case {
    const char* Text;
    bool Futures;
    TvrxBybitMessageKind Kind;
    const char* ReqId;
    bool Success;
    const char* Error;
    const char* Code;
  };
  // With the futures flag, a reply's kind comes from its "request" object's "op": a "success" with
  // no request is an error, and a ping's reply is nothing. Without the flag, it comes from the
  // top-level "op" and "req_id". Under both, a text holding "data" is data even with
  // "type":"error" beside it, and a text that is not a JSON object, or whose members have other
  // types, is bmkNone.
  const Case cases[] = {
      {R"({"success":true,"ret_msg":"","request":{"op":"subscribe","args":["trade.BTCUSD"]}})", true, bmkSubscribe,
       "", true, "", ""},
      {R"({"success":false,"ret_msg":"x"})", true, bmkError, "", false, "x", ""},
      {R"({"success":false,"ret_msg":"no","request":{"op":"auth"}})", true, bmkAuthentication, "", false, "no", ""},
      {R"({"op":"subscribe","success":true})", true, bmkNone, "", false, "", ""},
      {R"({"success":true,"ret_msg":"pong","request":{"op":"ping","args":null}})", true, bmkNone, "", false, "", ""},
      {R"({"op":"pong"})", false, bmkNone, "", false, "", ""},
      {R"({"type":"error","ret_code":10001,"ret_msg":"x"})", false, bmkError, "", false, "", "10001"},
      {R"({"success":true,"ret_msg":"subscribe","req_id":"r1","op":"subscribe"})", false, bmkSubscribe, "r1", true,
       "", ""},
      {R"({"success":false,"ret_msg":"bad \"topic\"","req_id":"r2","op":"unsubscribe"})", false, bmkUnSubscribe,
       "r2", false, "bad \"topic\"", ""},
      {R"({"op":"auth"})", false, bmkAuthentication, "", false, "", ""},
      {R"({"topic":"trade.X","data":{},"op":"subscribe","type":"error"})", false, bmkData, "", false, "", ""},
      {R"({"data":[1]})", true, bmkData, "", false, "", ""},
      {"not json", false, bmkNone, "", false, "", ""},
      {"[1,2]", true, bmkNone, "", false, "", ""},
      {R"({"request":"x","success":"false"})", true, bmkNone, "", false, "", ""},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE labels any failing expectation below with the reply that caused it.
    SCOPED_TRACE(c.Text);
    const TvrxBybitMessage m = vrxBybitClassify(c.Text, c.Futures);
    EXPECT_EQ(m.Kind, c.Kind);
    EXPECT_EQ(m.ReqId, c.ReqId);
    EXPECT_EQ(m.Success, c.Success);
    EXPECT_EQ(m.Error, c.Error);
    // ErrorCode is compared only for error rows; the numeric ret_code 10001 comes back as the text
    // "10001".
    if (c.Kind == bmkError) {
      EXPECT_EQ(m.ErrorCode, c.Code);
    }
  }
}

// A market that reads more than our rules: it sees every text without "data".
struct TReadingSpot : TvrxWS_API_Bybit_Spot {
  using TvrxWS_API_Bybit_Spot::TvrxWS_API_Bybit_Spot;
  // Every text that reached DoBybitMessage, in arrival order.
  std::vector<std::string> Seen;
  // The text is recorded and then handed to the base, so the base's classification and events
  // still run.
  void DoBybitMessage(const std::string& aText) override {
    Seen.push_back(aText);
    TvrxWS_API_Bybit_Spot::DoBybitMessage(aText);
  }
  // A null connection feeds a text into the dispatcher as if the stream had delivered it, with no
  // client needed.
  void Feed(const std::string& aText) { DoEventMessage(nullptr, aText); }
};

// Only the texts without "data" reach DoBybitMessage, so Seen ends up holding just the four of
// them. Of those, the subscribe reply is consumed by OnBybitSubscribe, and the other three fall
// through to OnMessage.
TEST(BybitStreamTexts, TheMarketSeesEveryTextWithoutData) {
  auto api = TComponent::Create<TReadingSpot>();
  std::vector<std::string> messages, subscribes;
  api->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) { messages.push_back(aText); };
  api->OnBybitSubscribe = [&](TComponent*, const std::string& aReqId, bool, const std::string&, const std::string&) {
    subscribes.push_back(aReqId);
  };
  // A pong, a non-JSON text, a subscribe reply and an op no rule knows.
  const std::vector<std::string> withoutData = {R"({"op":"pong","args":["1"]})", "not json",
                                                R"({"success":true,"req_id":"r1","op":"subscribe"})",
                                                R"({"op":"member","x":1})"};
  for (const auto& t : withoutData) api->Feed(t);
  // The data text must not show up in Seen; the comparison on the next line proves it was routed
  // elsewhere.
  api->Feed(R"({"topic":"trade.BTCUSDT","data":{}})");
  EXPECT_EQ(api->Seen, withoutData);
  EXPECT_EQ(subscribes, std::vector<std::string>{"r1"});
  // Those no rule reads still reach OnMessage as they came.
  EXPECT_EQ(messages, (std::vector<std::string>{withoutData[0], withoutData[1], withoutData[3]}));
}

// The URL depends on the market class, on whether an ApiKey is set (public or private path) and on
// TestNet (host).
TEST(BybitStreamTexts, EndpointsByMarketKeyAndNetwork) {
  auto spot = TComponent::Create<TvrxWS_API_Bybit_Spot>();
  auto usdt = TComponent::Create<TvrxWS_API_Bybit_USDT_Perpetual>();
  auto inverse = TComponent::Create<TvrxWS_API_Bybit_Inverse_Perpetual>();
  auto futures = TComponent::Create<TvrxWS_API_Bybit_Inverse_Futures>();
  EXPECT_EQ(spot->GetURL(), "wss://stream.bybit.com/spot/public/v3");
  EXPECT_EQ(usdt->GetURL(), "wss://stream.bybit.com/realtime_public");
  // The chained assignment gives the same key to three APIs. futures gets none, yet its URL equals
  // inverse's, because both use the single "/realtime" path.
  spot->Bybit().ApiKey = usdt->Bybit().ApiKey = inverse->Bybit().ApiKey = "k";
  spot->Bybit().TestNet = true;
  EXPECT_EQ(spot->GetURL(), "wss://stream-testnet.bybit.com/spot/private/v3");
  EXPECT_EQ(usdt->GetURL(), "wss://stream.bybit.com/realtime_private");
  EXPECT_EQ(inverse->GetURL(), "wss://stream.bybit.com/realtime");
  EXPECT_EQ(futures->GetURL(), "wss://stream.bybit.com/realtime");
  // Without a client nothing is written and no id is given.
  EXPECT_EQ(spot->SubscribeTrade("BTCUSDT"), "");
  // Ping is called with no client only to show it returns without failing.
  spot->Ping();
}

// One market API on a client, its events recorded as lines.
template <class TAPI>
struct TBybitProbe {
  // Declared before API so that it is constructed first; API's initializer reads Probe.Client.
  TClientProbe Probe;
  // The market API is created with the probe's client as its owner.
  TAPI* API = TComponent::CreateOwned<TAPI>(Probe.Client.get());
  std::vector<std::string> Lines;

  // The endpoint is pointed at the fixture and the client trusts the fixture's CA, so TLS to the
  // local fixture verifies. All settings are made before SetClient attaches the API.
  explicit TBybitProbe(TWSFixture& aFixture, const std::string& aKey = "") {
    API->Bybit().ApiKey = aKey;
    API->Bybit().ApiSecret = kSecret;
    API->Bybit().Endpoints.Production = aFixture.URL("");
    Attach(*API, [this](const std::string& aLine) { Add(aLine); });
    Probe.Client->TLSOptions().RootCertFile = aFixture.CAFile();
    API->SetClient(Probe.Client.get());
  }
  // The watchdog is switched off before the client disconnects with a 2000 limit.
  ~TBybitProbe() {
    Probe.Client->WatchDog().Enabled = false;
    Probe.Client->Disconnect(2000);
  }
  // Static, so the facade test can attach the same handlers to its own sink. Each event becomes a
  // line whose first field names the event, with fields joined by '|'. std::to_string on a bool
  // writes 1 or 0, so a refused subscribe reads "subscribe|<id>|0|<error>".
  static void Attach(TvrxWS_API_Bybit_Base& aAPI, std::function<void(const std::string&)> aAdd) {
    aAPI.OnBybitAuthentication = [aAdd](TComponent*, bool aSuccess, const std::string& aError, const std::string&) {
      aAdd("auth|" + std::to_string(aSuccess) + "|" + aError);
    };
    aAPI.OnBybitSubscribe = [aAdd](TComponent*, const std::string& aReqId, bool aSuccess, const std::string& aError,
                                   const std::string&) {
      aAdd("subscribe|" + aReqId + "|" + std::to_string(aSuccess) + "|" + aError);
    };
    aAPI.OnBybitUnSubscribe = [aAdd](TComponent*, const std::string& aReqId, bool aSuccess, const std::string&,
                                     const std::string&) {
      aAdd("unsubscribe|" + aReqId + "|" + std::to_string(aSuccess));
    };
    aAPI.OnBybitData = [aAdd](TComponent*, const std::string& aData) { aAdd("data|" + aData); };
    aAPI.OnBybitError = [aAdd](TComponent*, const std::string& aCode, const std::string& aMsg, const std::string&) {
      aAdd("error|" + aCode + "|" + aMsg);
    };
    aAPI.OnMessage = [aAdd](const TvrxWSConnectionPtr&, const std::string& aText) { aAdd("message|" + aText); };
    aAPI.OnConnect = [aAdd](const TvrxWSConnectionPtr&) { aAdd("connect"); };
  }
  void Add(const std::string& aLine) {
    // Lines is touched only inside Probe.Note or Probe.Wait, so event callbacks and the test's
    // reads go through the probe.
    Probe.Note([&] { Lines.push_back(aLine); });
  }
  // The first line that begins with aPrefix, waited for.
  std::string WaitLine(const std::string& aPrefix) {
    // If nothing matches within 10000, found stays empty and the call returns "". Tests use
    // EXPECT_NE(..., "") to assert that a line arrived.
    std::string found;
    Probe.Wait(
        [&] {
          for (const auto& l : Lines)
            if (l.rfind(aPrefix, 0) == 0) {
              found = l;
              return true;
            }
          return false;
        },
        10000);
    return found;
  }
  // Counts the lines present right now without waiting; each match adds the bool's value, 1.
  size_t Count(const std::string& aPrefix) {
    size_t n = 0;
    Probe.Note([&] {
      for (const auto& l : Lines) n += l.rfind(aPrefix, 0) == 0;
    });
    return n;
  }
  // The Data of each text aFixture.Received(aCount) reports from the client. Callers that need
  // exactly aCount check the size themselves.
  std::vector<std::string> Texts(TWSFixture& aFixture, size_t aCount) {
    std::vector<std::string> texts;
    for (const auto& m : aFixture.Received(aCount)) texts.push_back(m.Data);
    return texts;
  }
};

class BybitStream : public ::testing::Test {
protected:
  // A single fixture process serves the whole suite, started with kKey and kSecret so it accepts
  // exactly those credentials.
  static void SetUpTestSuite() {
    Fixture = new TWSFixture(true, "interop/services/bybit_stream_fixture.py",
                             std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Each test starts from a reset fixture, so Received counts and refusals from earlier tests do
  // not carry over.
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* BybitStream::Fixture = nullptr;

TEST_F(BybitStream, SpotPublicTopicsPingAndWhatTheAPIDoesNotRead) {
  // No key is passed, so the spot API takes the public path.
  TBybitProbe<TvrxWS_API_Bybit_Spot> p(*Fixture);
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/spot/public/v3");
  EXPECT_FALSE(p.Probe.Client->HeartBeat().Enabled);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  // The service's keep-alive is the API's own ping, every 20 s.
  EXPECT_TRUE(p.Probe.Client->HeartBeat().Enabled);
  EXPECT_EQ(p.Probe.Client->HeartBeat().Interval, 20);
  // The ping written here is the first text the fixture receives, which is why sent[0] below is
  // the ping and sent[1] the k-line subscription.
  EXPECT_TRUE(p.API->DoKeepAlive());

  // bbkls1hr becomes "1h" in the topic, as sent[1] shows. Each call returns the request id it
  // wrote, 32 characters long and different per call.
  const std::string id1 = p.API->SubscribeKLine("BTCUSDT", bbkls1hr);
  const std::string id2 = p.API->SubscribeTrade("BTCUSDT");
  EXPECT_EQ(id1.size(), 32u);
  EXPECT_NE(id1, id2);
  // On spot the reply carries back the request id, so the line can be matched by id.
  EXPECT_EQ(p.WaitLine("subscribe|" + id1), "subscribe|" + id1 + "|1|");
  EXPECT_EQ(p.WaitLine("data|{\"topic\":\"trade"),
            R"(data|{"topic":"trade.BTCUSDT","ts":1700000000000,"data":{"t":"trade.BTCUSDT"}})");
  // A private topic on the public stream: the service's refusal.
  const std::string id3 = p.API->SubscribeOrder();
  // The refusal arrives as an unsuccessful subscribe (flag 0) whose error text comes from the
  // service, not as an error event.
  EXPECT_EQ(p.WaitLine("subscribe|" + id3), "subscribe|" + id3 + "|0|error:not authorized");

  const std::vector<std::string> sent = p.Texts(*Fixture, 4);
  EXPECT_EQ(sent[0], R"({"op": "ping"})");
  EXPECT_EQ(sent[1], R"({"req_id": ")" + id1 + R"(", "op": "subscribe","args": ["kline.1h.BTCUSDT"]})");
  // The pong answering the ping is read by no rule, so it reaches OnMessage unchanged.
  EXPECT_NE(p.WaitLine("message|{\"op\": \"pong\""), "");

  // Fixture->Send pushes texts to the connected client.
  Fixture->Send({"not json", R"({"type":"error","ret_code":10001,"ret_msg":"x"})"});
  EXPECT_EQ(p.WaitLine("message|not"), "message|not json");
  // The numeric ret_code reaches OnBybitError as the text "10001", with ret_msg "x" as the
  // message.
  EXPECT_EQ(p.WaitLine("error|"), "error|10001|x");
}

TEST_F(BybitStream, PrivateStreamsAuthenticateAndAnExpiredSignatureIsRefused) {
  {
    // With a key, the API selects the private path and authenticates after connecting: an auth
    // line arrives with no explicit call, and the auth text is the first the fixture receives.
    TBybitProbe<TvrxWS_API_Bybit_USDT_Perpetual> p(*Fixture, kKey);
    EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/realtime_private");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("auth|"), "auth|1|");
    const std::string id = p.API->SubscribePosition();
    // SubscribePosition still returns a 32-character id, but the reply's id field is empty.
    EXPECT_EQ(p.WaitLine("subscribe|"), "subscribe||1|") << "the contract streams echo the request, not its id";
    EXPECT_EQ(id.size(), 32u);
    const std::vector<std::string> sent = p.Texts(*Fixture, 2);
    // rfind at 0 checks that the first text sent starts with the auth op and kKey as its first
    // argument.
    EXPECT_EQ(sent[0].rfind(std::string(R"({"op": "auth", "args": [")") + kKey + "\",", 0), 0u) << sent[0];
  }
  Fixture->Reset();
  {
    // An expiry in the past: the service refuses it, and private topics with it.
    TBybitProbe<TvrxWS_API_Bybit_Inverse_Futures> p(*Fixture, kKey);
    p.API->Bybit().SignatureExpires = -5;
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("auth|"), "auth|0|error:auth expired");
    // The wallet is a private topic, so the refused authentication also gets it refused.
    p.API->SubscribeWallet();
    EXPECT_EQ(p.WaitLine("subscribe|"), "subscribe||0|error:not authorized");
    // A public topic is still served on the same connection after the failed authentication.
    p.API->SubscribeKLineV2("BTCUSD", bbklfu1day);
    EXPECT_NE(p.WaitLine("data|{\"topic\":\"klineV2.D.BTCUSD\""), "");
  }
  Fixture->Reset();
  {
    // A wrong secret.
    TBybitProbe<TvrxWS_API_Bybit_Spot> p(*Fixture, kKey);
    // Replaced after construction, so the signature no longer matches the secret the fixture holds
    // for kKey.
    p.API->Bybit().ApiSecret = "other";
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("auth|"), "auth|0|error:signature verification failed");
  }
}

// A private stream serves the account's topics only: a public topic asked of one is
// refused by the API, with the way out, and never sent; the fixture refuses it there
// as the service does. The stream whose one path serves both takes it.
TEST_F(BybitStream, APrivateStreamRefusesPublicTopicsBeforeSending) {
  // The refusal text the API raises: the error line is this hint followed by the refused topic,
  // with an empty code.
  const std::string hint = S_BYBIT_PUBLIC_TOPIC_ON_PRIVATE;
  {
    TBybitProbe<TvrxWS_API_Bybit_USDT_Perpetual> p(*Fixture, kKey);
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("auth|"), "auth|1|");
    // bbklfu1hr becomes "candle.60.BTCUSDT", 60 minutes. The refused call returns "" and writes
    // nothing.
    EXPECT_EQ(p.API->SubscribeKLine("BTCUSDT", bbklfu1hr), "");
    EXPECT_EQ(p.WaitLine("error|"), "error||" + hint + "candle.60.BTCUSDT");
    EXPECT_EQ(p.API->UnSubscribeOrderBookL2_25("BTCUSDT"), "");
    EXPECT_EQ(p.API->SubscribeLiquidation("BTCUSDT"), "");
    const std::string id = p.API->SubscribeExecution();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(p.WaitLine("subscribe|"), "subscribe||1|");
    // Only two texts reached the fixture, the auth and the execution subscription. The three
    // refused calls added three error lines and no texts.
    const std::vector<std::string> sent = p.Texts(*Fixture, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find(R"(["execution"])"), std::string::npos) << sent[1];
    EXPECT_EQ(p.Count("error|"), 3u);
  }
  Fixture->Reset();
  {
    // With a key, spot also switches to its private path, where public topics are refused in the
    // same way.
    TBybitProbe<TvrxWS_API_Bybit_Spot> p(*Fixture, kKey);
    EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/spot/private/v3");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("auth|"), "auth|1|");
    EXPECT_EQ(p.API->SubscribeTrade("BTCUSDT"), "");
    EXPECT_EQ(p.WaitLine("error|"), "error||" + hint + "trade.BTCUSDT");
    const std::string id = p.API->SubscribeOutboundAccountInfo();
    EXPECT_EQ(p.WaitLine("subscribe|" + id), "subscribe|" + id + "|1|");
  }
  Fixture->Reset();
  {
    // The inverse perpetual's "/realtime" serves both kinds, so a public k-line with a key is sent
    // and served with no error.
    TBybitProbe<TvrxWS_API_Bybit_Inverse_Perpetual> p(*Fixture, kKey);
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("auth|"), "auth|1|");
    EXPECT_EQ(p.API->SubscribeKLine("BTCUSD", bbklfu1hr).size(), 32u);
    EXPECT_NE(p.WaitLine("data|{\"topic\":\"klineV2.60.BTCUSD\""), "");
    EXPECT_EQ(p.Count("error|"), 0u);
  }
}

// The contract streams' two books, under the names the service documents; the
// fixture refuses any other topic.
template <typename TAPI>
void ExpectOrderBookTopics(TWSFixture& aFixture, const std::string& aSymbol) {
  // Called three times in one test, so each call resets the fixture itself and labels its failures
  // with the symbol.
  SCOPED_TRACE(aSymbol);
  aFixture.Reset();
  // No key: the public path, where both books are served.
  TBybitProbe<TAPI> p(aFixture);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  const std::string id25 = p.API->SubscribeOrderBookL2_25(aSymbol);
  EXPECT_NE(p.WaitLine("data|{\"topic\":\"orderBookL2_25." + aSymbol + "\""), "");
  const std::string id200 = p.API->SubscribeOrderBookL2_200(aSymbol);
  // The 200-level book goes out as "orderBook_200.100ms.<symbol>", not under the method's own
  // name.
  EXPECT_NE(p.WaitLine("data|{\"topic\":\"orderBook_200.100ms." + aSymbol + "\""), "");
  p.API->UnSubscribeOrderBookL2_200(aSymbol);
  EXPECT_NE(p.WaitLine("unsubscribe|"), "");
  const std::vector<std::string> sent = p.Texts(aFixture, 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"({"req_id": ")" + id25 + R"(", "op": "subscribe","args": ["orderBookL2_25.)" + aSymbol + "\"]}");
  EXPECT_EQ(sent[1],
            R"({"req_id": ")" + id200 + R"(", "op": "subscribe","args": ["orderBook_200.100ms.)" + aSymbol + "\"]}");
  // The unsubscription must use the same service topic, so the method's name never appears in it.
  EXPECT_EQ(sent[2].find("orderBookL2_200"), std::string::npos) << sent[2];
  EXPECT_EQ(p.Count("subscribe||0|"), 0u) << "no topic was refused";
}

TEST_F(BybitStream, ContractOrderBooksUseTheServicesTopics) {
  ExpectOrderBookTopics<TvrxWS_API_Bybit_USDT_Perpetual>(*Fixture, "BTCUSDT");
  ExpectOrderBookTopics<TvrxWS_API_Bybit_Inverse_Perpetual>(*Fixture, "BTCUSD");
  ExpectOrderBookTopics<TvrxWS_API_Bybit_Inverse_Futures>(*Fixture, "BTCUSDZ23");

  // What the fixture refuses, as the service does.
  TBybitProbe<TvrxWS_API_Bybit_USDT_Perpetual> p(*Fixture);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  // The API passes the symbol through unchanged, and the refusal text comes from the fixture.
  p.API->SubscribeTrade("btc usdt");
  EXPECT_EQ(p.WaitLine("subscribe|"), "subscribe||0|error:handler not found,topic:trade.btc usdt");
}

// The perpetual markets' k-lines: "candle." on the USDT paths, "klineV2." on the
// coin-margined "/realtime" path, which refuses "candle.".
template <typename TAPI>
void ExpectPerpetualKLineTopic(TWSFixture& aFixture, const std::string& aSymbol, const std::string& aTopic) {
  // Labelled by topic; the fixture is reset per call since both calls share a test.
  SCOPED_TRACE(aTopic);
  aFixture.Reset();
  TBybitProbe<TAPI> p(aFixture);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  p.API->SubscribeKLine(aSymbol, bbklfu1hr);
  EXPECT_NE(p.WaitLine("data|{\"topic\":\"" + aTopic + "\""), "");
  p.API->UnSubscribeKLine(aSymbol, bbklfu1hr);
  EXPECT_NE(p.WaitLine("unsubscribe|"), "");
  const std::vector<std::string> sent = p.Texts(aFixture, 2);
  ASSERT_EQ(sent.size(), 2u);
  // Both the subscribe and the unsubscribe text carry the quoted topic of the path.
  for (const std::string& text : sent) EXPECT_NE(text.find("\"" + aTopic + "\""), std::string::npos) << text;
  EXPECT_EQ(p.Count("subscribe||0|"), 0u) << "no topic was refused";
}

TEST_F(BybitStream, PerpetualKLinesUseTheTopicOfTheirPath) {
  ExpectPerpetualKLineTopic<TvrxWS_API_Bybit_USDT_Perpetual>(*Fixture, "BTCUSDT", "candle.60.BTCUSDT");
  ExpectPerpetualKLineTopic<TvrxWS_API_Bybit_Inverse_Perpetual>(*Fixture, "BTCUSD", "klineV2.60.BTCUSD");
}

TEST_F(BybitStream, TheFacadeRegistersTheSelectedMarket) {
  TClientProbe probe;
  // The facade is created with the probe's client as owner and defaults to the spot market,
  // checked below.
  auto* facade = TComponent::CreateOwned<TvrxWSAPI_Bybit>(probe.Client.get());
  std::vector<std::string> lines;
  // Attach is given the facade, so all handlers are set on the facade, not on a market API.
  TBybitProbe<TvrxWS_API_Bybit_Spot>::Attach(*facade, [&](const std::string& aLine) {
    probe.Note([&] { lines.push_back(aLine); });
  });
  facade->Bybit().Endpoints.Production = Fixture->URL("");
  facade->Bybit().ApiKey = kKey;
  facade->Bybit().ApiSecret = kSecret;
  probe.Client->TLSOptions().RootCertFile = Fixture->CAFile();
  EXPECT_EQ(facade->BybitClient(), bybSpot);
  // SetClient registers the selected market API, not the facade, as the client's API, and that API
  // takes the facade's key.
  facade->SetClient(probe.Client.get());
  TvrxWS_API_Bybit_Spot* spot = facade->SPOT();
  EXPECT_EQ(probe.Client->API(), spot);
  EXPECT_EQ(spot->Bybit().ApiKey, kKey);

  // Switching markets replaces the client's API. Because a key is set, the new market's private
  // path becomes the client's parameters.
  facade->SetBybitClient(bybUSDTPerpetual);
  TvrxWS_API_Bybit_USDT_Perpetual* usdt = facade->USDT_PERPETUAL();
  EXPECT_EQ(probe.Client->API(), usdt);
  EXPECT_EQ(probe.Client->Options().GetParameters(), "/realtime_private");
  ASSERT_TRUE(probe.Client->Connect(10000));
  ASSERT_TRUE(probe.Wait([&] { return std::find(lines.begin(), lines.end(), "auth|1|") != lines.end(); }, 10000))
      << "the facade's handlers were copied into the market API";
  // The connected API is not freed under its connection.
  EXPECT_THROW(facade->SetBybitClient(bybSpot), Exception);
  // After the refused switch, the selection is unchanged.
  EXPECT_EQ(facade->BybitClient(), bybUSDTPerpetual);
  probe.Client->Disconnect(2000);
  // Once disconnected, switching succeeds, and inverse futures uses "/realtime".
  facade->SetBybitClient(bybInverseFutures);
  EXPECT_EQ(probe.Client->Options().GetParameters(), "/realtime");
}

TEST_F(BybitStream, TheRESTClientTakesTheAPIsSettingsAndItsFailures) {
  // A separate REST fixture started with the same credentials, local to this test.
  TRestFixture rest(true, "interop/services/bybit_fixture.py",
                    std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  TClientProbe probe;
  auto* api = TComponent::CreateOwned<TvrxWS_API_Bybit_Inverse_Perpetual>(probe.Client.get());
  probe.Client->TLSOptions().RootCertFile = rest.CAFile();
  api->SetClient(probe.Client.get());
  api->Bybit().ApiKey = kKey;
  api->Bybit().ApiSecret = kSecret;
  // The REST production URL is pointed at the REST fixture, apart from the stream endpoint.
  api->Bybit().Endpoints.REST.Production = rest.URL("");
  // The inverse perpetual stream offers the USDT perpetual REST client.
  TvrxHTTP_API_Bybit_USDT_Perpetual& client = api->REST_API();
  EXPECT_EQ(client.BybitOptions().ApiKey, kKey);
  EXPECT_NE(client.GetMyPosition("BTCUSDT").find(R"("ret_code": 0)"), std::string::npos);

  // From here on the fixture answers the server-time request with status 500.
  rest.Answer("GET", "/v2/public/time", 500, "{}");
  // With no OnBybitHTTPException set, the failure reaches the caller as an exception.
  EXPECT_THROW(api->REST_API().GetServerTime(), Exception);
  std::string failure;
  api->OnBybitHTTPException = [&](TComponent* Sender, const Exception& E) {
    EXPECT_EQ(Sender, api);
    failure = E.Message();
  };
  // With the handler set, the failure goes to it instead: the call returns "", and the handler
  // gets the API as sender and a message holding the status.
  EXPECT_EQ(api->REST_API().GetServerTime(), "");
  EXPECT_NE(failure.find("500"), std::string::npos) << failure;
}

}  // namespace
}  // namespace bybit_stream_test
}  // namespace vrx::test
