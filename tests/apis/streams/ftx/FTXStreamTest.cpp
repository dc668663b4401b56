// The FTX streaming API: its message texts, the classification of what the service
// sends, and the API against the FTX stream fixture
// (tests/interop/services/ftx_stream_fixture.py), which checks the login's signature
// as the service did.
#include "apis/streams/ftx/vrxWebSocket_API_FTX.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "core/base/vrxBase_Hash.h"

#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"
#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace ftx_stream_test {
namespace {

// The fixture is started with this key and secret and checks the login's signature against them.
constexpr const char* kKey = "vrx-ftx-key";
constexpr const char* kSecret = "vrx-ftx-secret";

TEST(FTXStreamTexts, SubscriptionsAndTheLogin) {
  EXPECT_EQ(vrxFTXSubscriptionText(ftrSubscribe, ftcTicker, "BTC-PERP", 0),
            R"({"channel": "ticker", "market": "BTC-PERP", "op": "subscribe"})");
  // An empty market leaves the "market" member out.
  EXPECT_EQ(vrxFTXSubscriptionText(ftrSubscribe, ftcTicker, "", 0), R"({"channel": "ticker", "op": "subscribe"})");
  // "/" in a market is written as "\/", and the grouping follows "op".
  EXPECT_EQ(vrxFTXSubscriptionText(ftrUnsubscribe, ftcOrderbookGrouped, "BTC/USD", 500),
            R"({"channel": "orderbookGrouped", "market": "BTC\/USD", "op": "unsubscribe", "grouping": 500})");
  // Without a market the grouping is left out as well, even for orderbookGrouped.
  EXPECT_EQ(vrxFTXSubscriptionText(ftrSubscribe, ftcOrderbookGrouped, "", 500),
            R"({"channel": "orderbookGrouped", "op": "subscribe"})");
  // A market name cannot add a member.
  EXPECT_EQ(vrxFTXSubscriptionText(ftrSubscribe, ftcTrades, R"(X", "op": "unsubscribe)", 0),
            R"({"channel": "trades", "market": "X\", \"op\": \"unsubscribe", "op": "subscribe"})");

  // The signature is the HMAC-SHA256 of the login time in milliseconds followed by
  // "websocket_login", keyed with the secret.
  const std::string sign = vrxHMACSHA256Text("1700000000000websocket_login", "s", false);
  // The time 1700000000999 is cut down to the whole second, 1700000000000, both in "time" and in
  // the signed text, so both calls share one sign.
  EXPECT_EQ(vrxFTXLoginText("k", "s", "", 1700000000999),
            R"({"args": {"key": "k", "sign": ")" + sign + R"(", "time": 1700000000000}, "op": "login"})");
  // A subaccount is added only when given and is percent-encoded: space as %20, "/" as %2F.
  EXPECT_EQ(vrxFTXLoginText("k", "s", "my sub/1", 1700000000000),
            R"({"args": {"key": "k", "sign": ")" + sign +
                R"(", "time": 1700000000000, "subaccount": "my%20sub%2F1"}, "op": "login"})");
}

TEST(FTXStreamTexts, MessagesAreClassifiedByTheirType) {
  struct Case {
    const char* Text;
    TvrxFTXMessageKind Kind;
    const char* Type;
    const char* A;  // channel or code
    const char* B;  // market or message
  };
  // The match on "type" is exact and case-sensitive ("Subscribed" is an ordinary message); a text
  // without "type", one that is no object, or no JSON at all is fmkNone.
  const Case cases[] = {
      {R"({"type":"subscribed","channel":"ticker","market":"BTC-PERP"})", fmkSubscribed, "subscribed", "ticker",
       "BTC-PERP"},
      {R"({"type":"unsubscribed","channel":"fills"})", fmkUnsubscribed, "unsubscribed", "fills", ""},
      {R"({"type":"error","code":400,"msg":"Not \"logged\" in"})", fmkError, "error", "400", R"(Not "logged" in)"},
      {R"({"type":"pong"})", fmkPong, "pong", "", ""},
      {R"({"channel":"trades","market":"X","type":"update","data":[]})", fmkMessage, "update", "", ""},
      {R"({"type":"info","code":20001,"msg":"restart"})", fmkMessage, "info", "", ""},
      {R"({"type":"Subscribed"})", fmkMessage, "Subscribed", "", ""},
      {R"({"channel":"trades"})", fmkNone, "", "", ""},
      // A "type" that is an object or array is the feed's message all the same.
      {R"({"type":{"x":1}})", fmkMessage, R"({"x":1})", "", ""},
      {R"({"type":[1,"a"],"data":{}})", fmkMessage, R"([1,"a"])", "", ""},
      {R"({"type":null})", fmkMessage, "null", "", ""},
      {"not json", fmkNone, "", "", ""},
      {R"([{"type":"pong"}])", fmkNone, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // Classification works on the raw text alone, with no API or connection.
    const TvrxFTXMessage m = vrxFTXClassify(c.Text);
    EXPECT_EQ(m.Kind, c.Kind);
    EXPECT_EQ(m.Type, c.Type);
    // Only errors carry code and message; the numeric code 400 becomes the text "400" and the
    // message is unescaped.
    if (c.Kind == fmkError) {
      EXPECT_EQ(m.Code, c.A);
      EXPECT_EQ(m.Msg, c.B);
    } else {
      EXPECT_EQ(m.Channel, c.A);
      EXPECT_EQ(m.Market, c.B);
    }
  }
}

TEST(FTXStreamTexts, EndpointsAndNoWritesWithoutAClient) {
  auto api = TComponent::Create<TvrxWSAPI_FTX>();
  EXPECT_EQ(api->GetURL(), "wss://ftx.com/ws");
  api->FTX().FtxUS = true;
  EXPECT_EQ(api->GetURL(), "wss://ftx.us/ws");
  // With no client attached these calls must return without writing anything.
  api->SubscribeMarkets();
  api->Ping();
  TvrxWSFTX_Options copy;
  api->FTX().ApiKey = "k";
  api->FTX().HTTPLogOptions.Enabled = true;
  // Assign copies the stream settings but not HTTPLogOptions, which stays at its default.
  copy.Assign(api->FTX());
  EXPECT_EQ(copy.ApiKey, "k");
  EXPECT_TRUE(copy.FtxUS);
  EXPECT_FALSE(copy.HTTPLogOptions.Enabled) << "the log options are the REST client's own";
}

// Each API event is recorded as a line whose prefix names the event, so WaitLine and Count can
// find it by prefix.
struct TFTXProbe : TStreamLinesProbe<TvrxWSAPI_FTX> {
  TFTXProbe(TWSFixture& aFixture, const std::string& aKey, const std::string& aSecret) : TStreamLinesProbe(aFixture) {
    API->FTX().ApiKey = aKey;
    API->FTX().ApiSecret = aSecret;
    // The global endpoint is pointed at the fixture, so the client connects there instead of the
    // service.
    API->FTX().Endpoints.Global = aFixture.URL("");
    auto add = [this](const std::string& aLine) { Add(aLine); };
    API->OnFTXSubscribed = [add](TComponent*, const std::string& aChannel, const std::string& aMarket,
                                 const std::string&) { add("subscribed|" + aChannel + "|" + aMarket); };
    API->OnFTXUnsubscribed = [add](TComponent*, const std::string& aChannel, const std::string& aMarket,
                                   const std::string&) { add("unsubscribed|" + aChannel + "|" + aMarket); };
    API->OnFTXMessage = [add](TComponent*, const std::string& aType, const std::string& aRaw) {
      add("message|" + aType + "|" + aRaw);
    };
    API->OnFTXError = [add](TComponent*, const std::string& aCode, const std::string& aMsg, const std::string&) {
      add("error|" + aCode + "|" + aMsg);
    };
    API->OnMessage = [add](const TvrxWSConnectionPtr&, const std::string& aText) { add("raw|" + aText); };
    Attach();
  }
  bool Has(const std::string& aPrefix) { return Count(aPrefix) > 0; }
};

// One fixture process serves the whole suite; SetUp resets it so each test starts with no
// connections or records.
class FTXStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Fixture = new TWSFixture(true, "interop/services/ftx_stream_fixture.py",
                             std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* FTXStream::Fixture = nullptr;

TEST_F(FTXStream, PublicChannelsPingAndWhatTheAPIDoesNotRead) {
  TFTXProbe p(*Fixture, kKey, "");  // a key without a secret: no login
  // The request path "/ws" comes from the endpoint URL.
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/ws");
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  // With no heart-beat set by the program, the API turns it on with an interval of 15 and asks for
  // TLS 1.2.
  EXPECT_TRUE(p.Probe.Client->HeartBeat().Enabled);
  EXPECT_EQ(p.Probe.Client->HeartBeat().Interval, 15);
  EXPECT_EQ(p.Probe.Client->TLSOptions().Version, tls1_2);

  p.API->SubscribeTicker("BTC-PERP");
  EXPECT_EQ(p.WaitLine("subscribed|"), "subscribed|ticker|BTC-PERP");
  // The partial data reaches OnFTXMessage with its type and the raw text.
  EXPECT_EQ(p.WaitLine("message|partial|"),
            R"(message|partial|{"channel": "ticker", "market": "BTC-PERP", "type": "partial", "data": {"time": 1700000000.0}})");
  p.API->SubscribeGroupedOrderbooks("BTC/USD", 500);
  // EXPECT_NE only checks that some line with this prefix arrived.
  EXPECT_NE(p.WaitLine("subscribed|orderbookGrouped|BTC/USD"), "");
  p.API->UnSubscribeTicker("BTC-PERP");
  EXPECT_EQ(p.WaitLine("unsubscribed|"), "unsubscribed|ticker|BTC-PERP");
  // Private channels without a login: the service's refusal.
  p.API->SubscribeFills();
  // Without a login the fixture refuses the fills channel with code 400.
  EXPECT_EQ(p.WaitLine("error|"), "error|400|Not logged in");
  // DoKeepAlive reports success and writes the ping seen as the fifth text.
  EXPECT_TRUE(p.API->DoKeepAlive());

  // Received waits for five texts; the third, the unsubscribe, is not checked.
  const auto sent = Fixture->Received(5);
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent[0].Data, R"({"channel": "ticker", "market": "BTC-PERP", "op": "subscribe"})");
  EXPECT_EQ(sent[1].Data,
            R"({"channel": "orderbookGrouped", "market": "BTC\/USD", "op": "subscribe", "grouping": 500})");
  EXPECT_EQ(sent[3].Data, R"({"channel": "fills", "op": "subscribe"})");
  EXPECT_EQ(sent[4].Data, R"({"op": "ping"})");
  // With a key but no secret no text may be a login.
  for (const auto& m : sent) EXPECT_EQ(m.Data.find("login"), std::string::npos);

  // The pong raises nothing; texts without a type reach OnMessage untouched.
  Fixture->Send({"not json", R"({"channel":"x"})", R"({"type":"info","code":20001})"});
  // Texts the classifier marks fmkNone go to OnMessage unchanged.
  EXPECT_EQ(p.WaitLine("raw|not"), "raw|not json");
  EXPECT_EQ(p.WaitLine("raw|{"), R"(raw|{"channel":"x"})");
  // An "info" type is raised as an ordinary message.
  EXPECT_NE(p.WaitLine("message|info|"), "");
  // The pong answering the ping raises neither OnFTXMessage nor OnMessage.
  EXPECT_FALSE(p.Has("message|pong"));
  EXPECT_FALSE(p.Has("raw|{\"type\": \"pong\""));
}

TEST_F(FTXStream, RawMessagesLeaveEveryTextToTheClient) {
  TFTXProbe p(*Fixture, "", "");
  // With RawMessages set, no text is classified: even an error reaches only the client's text
  // list.
  p.API->RawMessages = true;
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  // Waiting for the fixture to see the connection makes sure the text is sent to this client.
  ASSERT_EQ(Fixture->Connections(1).size(), 1u);
  const std::string raw = R"({"type":"error","code":1,"msg":"raw"})";
  Fixture->Send({raw});
  EXPECT_TRUE(p.Probe.Wait([&] {
    for (const auto& t : p.Probe.Texts)
      if (t == raw) return true;
    return false;
  }));
  EXPECT_FALSE(p.Has("error|"));
  EXPECT_FALSE(p.Has("raw|"));
}

TEST_F(FTXStream, TheLoginOpensThePrivateChannels) {
  {
    TFTXProbe p(*Fixture, kKey, kSecret);
    // The subaccount is set before Connect, so the login that goes out on connect carries it.
    p.API->FTX().SubAccount = "sub one";
    // A heart-beat the program set keeps its interval.
    p.Probe.Client->HeartBeat().Interval = 30;
    p.Probe.Client->HeartBeat().Enabled = true;
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    // The interval the program set, 30, is kept instead of the API's 15.
    EXPECT_EQ(p.Probe.Client->HeartBeat().Interval, 30);
    // The login goes out from the connect notification, which may run after Connect
    // has returned: a private subscription made before it reaches the service is refused.
    ASSERT_GE(Fixture->Received(1).size(), 1u);
    // The login was already received, so this private subscription is accepted.
    p.API->SubscribeOrders();
    // Private channels have no market, leaving the last field empty.
    EXPECT_EQ(p.WaitLine("subscribed|"), "subscribed|orders|");
    const auto sent = Fixture->Received(2);
    ASSERT_GE(sent.size(), 2u);
    // The first text must be the login, starting with the key.
    EXPECT_EQ(sent[0].Data.rfind(std::string(R"({"args": {"key": ")") + kKey + "\"", 0), 0u) << sent[0].Data;
    // "sub one" is encoded as "sub%20one" and is the last argument before "op".
    EXPECT_NE(sent[0].Data.find(R"("subaccount": "sub%20one"}, "op": "login"})"), std::string::npos);
    EXPECT_FALSE(p.Has("error|"));
  }
  // Reset clears the fixture's records so the second block's texts are counted from the start.
  Fixture->Reset();
  {
    // A wrong secret gives a signature the fixture refuses; the session stays unlogged and private
    // channels are refused.
    TFTXProbe p(*Fixture, kKey, "wrong");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("error|"), "error|400|Invalid login credentials");
    p.API->SubscribeOrders();
    EXPECT_NE(p.WaitLine("error|400|Not logged in"), "");
  }
}

TEST_F(FTXStream, TheRESTClientTakesTheAPIsSettingsAndItsFailures) {
  // A separate HTTP fixture plays the REST API, started with the same key and secret.
  TRestFixture rest(true, "interop/services/ftx_fixture.py",
                    std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  TClientProbe probe;
  auto* api = TComponent::CreateOwned<TvrxWSAPI_FTX>(probe.Client.get());
  // The client must trust the fixture's own certificate authority for TLS.
  probe.Client->TLSOptions().RootCertFile = rest.CAFile();
  api->SetClient(probe.Client.get());
  api->FTX().ApiKey = kKey;
  api->FTX().ApiSecret = kSecret;
  api->FTX().SubAccount = "s1";
  api->FTX().Endpoints.REST.Global = rest.URL("");
  // The REST client takes the API's key, secret and subaccount, as the next checks show.
  TvrxHTTP_API_FTX_Rest& client = api->REST_API();
  EXPECT_EQ(client.FTXOptions().ApiKey, kKey);
  // The balances answer the test expects names subaccount "s1", the one set on the API.
  EXPECT_NE(client.GetBalances().find(R"("subaccount": "s1")"), std::string::npos);

  rest.Answer("GET", "/api/markets", 500, "{}");
  // With no OnFTXHTTPException handler, the HTTP 500 surfaces as an Exception.
  EXPECT_THROW(api->REST_API().GetMarkets(), Exception);
  std::string failure;
  // Once the handler is set, the failure goes to it with the API as sender and the call returns an
  // empty text.
  api->OnFTXHTTPException = [&](TComponent* Sender, const Exception& E) {
    EXPECT_EQ(Sender, api);
    failure = E.Message();
  };
  EXPECT_EQ(api->REST_API().GetMarkets(), "");
  EXPECT_NE(failure.find("500"), std::string::npos) << failure;
}

}  // namespace
}  // namespace ftx_stream_test
}  // namespace vrx::test
