// The KuCoin streaming APIs: topics, message texts, the token answer and message
// classification as tables; the ids and the REST client without a connection; and
// on a real client against the KuCoin stream fixture (its REST side hands out the
// tokens, its WebSocket side takes only tokens it issued, once): the public and the
// signed private token, the welcome before any subscription, the service's ping and
// pong, a spot and a futures topic, a new token and fresh ids on every reconnect, a
// failed token request, and the logs without credentials or tokens.
#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"
#include "../../rest/kucoin/KucoinRESTTestSupport.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "core/base/vrxBase_Encoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vrx::test {
namespace kucoin_stream_test {
namespace {

// ---- The protocol apart from the socket ----

TEST(KucoinStreamTexts, EveryChannelHasItsTopic) {
  struct Case {
    TwsKucoinChannelsType Group;
    int Channel;
    const char* Argument;
    const char* Topic;  // nullptr: no such channel
  } cases[] = {
      {kctSpotPublic, kccpcSymbolTicker, "BTC-USDT", "/market/ticker:BTC-USDT"},
      {kctSpotPublic, kccpcAllSymbolsTicker, "all", "/market/ticker:all"},
      {kctSpotPublic, kccpcSymbolTicker, "", "/market/ticker:"},
      {kctSpotPublic, kccpcMarketSnapshot, "BTC", "/market/snapshot:BTC"},
      {kctSpotPublic, kccpcLevel2_5BestAskBid, "X", "/spotMarket/level2Depth5:X"},
      {kctSpotPublic, kccpcLevel2_50BestAskBid, "X", "/spotMarket/level2Depth50:X"},
      {kctSpotPublic, kccpcKlines, "BTC-USDT_1hour", "/market/candles:BTC-USDT_1hour"},
      {kctSpotPublic, kccpcMatchExecutionData, "X", "/market/match:X"},
      {kctSpotPublic, kccpcIndexPrice, "X", "/indicator/index:X"},
      {kctSpotPublic, kccpcMarkPrice, "X", "/indicator/markPrice:X"},
      {kctSpotPublic, kccpcOrderBookChange, "X", "/margin/fundingBook:X"},
      {kctSpotPrivate, kccucTradeOrders, "ignored", "/spotMarket/tradeOrders"},
      {kctSpotPrivate, kccucAccountBalance, "", "/account/balance"},
      {kctSpotPrivate, kccucPositionStatus, "", "/margin/position"},
      {kctSpotPrivate, kccucMarginTradeOrders, "BTC", "/margin/loan:BTC"},
      {kctSpotPrivate, kccucStopOrder, "", "/spotMarket/advancedOrders"},
      {kctFuturesPublic, kcfpcSymbolTickerV2, "XBTUSDM", "/contractMarket/tickerV2:XBTUSDM"},
      {kctFuturesPublic, kcfpcExecutionData, "X", "/contractMarket/execution:X"},
      {kctFuturesPublic, kcfpcContractMarketData, "X", "/contract/instrument:X"},
      {kctFuturesPublic, kcfpcSystemAnnouncements, "X", "/contract/announcement:X"},
      {kctFuturesPublic, kcfpcTransactionStatistics, "X", "/contractMarket/snapshot:X"},
      {kctFuturesPrivate, kcfucTradeOrders, "", "/contractMarket/tradeOrders"},
      {kctFuturesPrivate, kcfucStopOrder, "", "/contractMarket/advancedOrders"},
      {kctFuturesPrivate, kcfucAccountBalance, "", "/contractAccount/wallet"},
      {kctFuturesPrivate, kcfucPositionChange, "XBTUSDM", "/contract/position:XBTUSDM"},
      {kctSpotPublic, kccpcOrderBookChange + 1, "X", nullptr},
      {kctFuturesPrivate, -1, "X", nullptr},
  };
  for (const Case& c : cases) {
    std::string topic;
    EXPECT_EQ(vrxKucoinTopic(c.Group, c.Channel, c.Argument, topic), c.Topic != nullptr);
    if (c.Topic) {
      EXPECT_EQ(topic, c.Topic);
    }
  }
  EXPECT_EQ(vrxKucoinKlinesText(kck1h), "1hour");
  EXPECT_EQ(vrxKucoinKlinesText(kck15m), "15min");
  EXPECT_EQ(vrxKucoinKlinesText(kck1w), "1week");
  EXPECT_EQ(vrxKucoinKlinesText(TvrxWSKucoinKlines(99)), "");
}

TEST(KucoinStreamTexts, MessagesKeepTheServicesTemplateWithEveryValueEscaped) {
  EXPECT_EQ(vrxKucoinTopicMessageText(1, "subscribe", "/market/ticker:BTC-USDT", false, true),
            R"({"id": "1", "type": "subscribe", "topic":"/market/ticker:BTC-USDT", "privateChannel": false, "response": true})");
  EXPECT_EQ(vrxKucoinTopicMessageText(12, "unsubscribe", "/contract/position:XBTUSDM", true, false),
            R"({"id": "12", "type": "unsubscribe", "topic":"/contract/position:XBTUSDM", "privateChannel": true, "response": false})");
  // A symbol with a quote cannot add members of its own.
  TvrxJSON read;
  read.Read(vrxKucoinTopicMessageText(2, "subscribe", R"(/market/ticker:X", "privateChannel": true, "z":")", false,
                                      true));
  std::string_view value;
  ASSERT_TRUE(read.FindText("privateChannel", value));
  EXPECT_EQ(value, "false");
  EXPECT_EQ(read.GetCount(), 5);
  for (const std::string topic : {"/a\\/b\\\\", "\"/\"", "/market/ticker:\xc3\xa9\n"}) {
    read.Read(vrxKucoinTopicMessageText(3, "subscribe", topic, false, true));
    ASSERT_TRUE(read.FindText("topic", value));
    EXPECT_EQ(vrxJSONUnescape(value), topic);
  }
  EXPECT_EQ(vrxKucoinPingText(1700000000000), R"({"id":"1700000000000","type":"ping"})");
}

TEST(KucoinStreamTexts, TheTokenAnswerGivesEndpointTokenAndHeartBeat) {
  struct Case {
    const char* Answer;
    bool HasEndpoint;
    const char* URL;
    bool HasPing;
    int32_t Seconds;
  } cases[] = {
      {R"({"code":"200000","data":{"token":"a+/=","instanceServers":[{"endpoint":"wss:\/\/h\/endpoint","pingInterval":18000}]}})",
       true, "wss://h/endpoint?token=a%2B%2F%3D", true, 17},
      {R"({"data":{"token":"t","instanceServers":[{"endpoint":"wss://h/","pingInterval":3000}]}})", true,
       "wss://h/?token=t", true, 2},
      {R"({"data":{"token":"t","instanceServers":[{"endpoint":"wss://h/?x=1","pingInterval":"3999"}]}})", true,
       "wss://h/?x=1&token=t", true, 2},
      {R"({"data":{"token":"t","instanceServers":[{"endpoint":"wss://h/","pingInterval":"soon"}]}})", true,
       "wss://h/?token=t", false, 0},
      {R"({"data":{"token":"t","instanceServers":[]}})", false, "", false, 0},
      {R"({"data":{"token":"t","instanceServers":[{"pingInterval":18000}]}})", false, "", false, 0},
      {R"({"data":{"token":"t","instanceServers":[{"endpoint":5}]}})", false, "", false, 0},
      {R"({"code":"400100","msg":"x"})", false, "", false, 0},
      {"not json", false, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    TvrxJSON document;
    const TvrxKucoinBullet bullet = vrxKucoinReadBullet(document, c.Answer);
    EXPECT_EQ(bullet.HasEndpoint, c.HasEndpoint);
    if (c.HasEndpoint) {
      EXPECT_EQ(vrxKucoinStreamURL(bullet), c.URL);
    }
    EXPECT_EQ(bullet.HasPingInterval, c.HasPing);
    if (c.HasPing) {
      EXPECT_EQ(vrxKucoinHeartBeatSeconds(bullet.PingIntervalMs), c.Seconds);
    }
  }
}

TEST(KucoinStreamTexts, MessagesAreClassifiedByTheirType) {
  struct Case {
    const char* Text;
    TvrxKucoinMessageKind Kind;
  } cases[] = {
      {R"({"id":"hQvf8jkno","type":"welcome"})", kmkWelcome},
      {R"({"id":"1545910590801","type":"pong"})", kmkPong},
      {R"({"id":"1","type":"ack"})", kmkAck},
      {R"({"type":"message","topic":"/market/ticker:BTC-USDT","subject":"trade.ticker","data":{}})", kmkMessage},
      {R"({"id":"1","type":"error","code":401,"data":"token is expired"})", kmkError},
      {R"({"type":"notice"})", kmkUnknown},
      {R"({"type":{"welcome":1}})", kmkOther},
      {R"({"type":1})", kmkOther},
      {R"(["welcome"])", kmkOther},
      {"welcome", kmkOther},
      {"", kmkOther},
  };
  TvrxJSON document;
  for (const Case& c : cases) EXPECT_EQ(vrxKucoinReadMessage(document, c.Text), c.Kind) << c.Text;
}

// ---- The APIs without a connection ----

TEST(KucoinStreamAPI, IdsNeedAClientAndCountAcrossSubscribeAndUnsubscribe) {
  TComponentPtr<TvrxWSAPI_Kucoin> api = TComponent::Create<TvrxWSAPI_Kucoin>();
  EXPECT_TRUE(api->RawMessages);
  EXPECT_EQ(api->SubscribeSymbolTicker("BTC-USDT"), 0) << "nothing is written without a client";
  EXPECT_EQ(api->GetURL(), "wss://ws-api-spot.kucoin.com/endpoint");
  api->Kucoin().SandBox = true;
  EXPECT_EQ(api->GetURL(), "wss://ws-api-sandbox.kucoin.com/endpoint");
  EXPECT_EQ(api->GetRESTURL(), "https://openapi-sandbox.kucoin.com");
  TClientProbe probe;
  api->SetClient(probe.Client.get());
  EXPECT_EQ(api->SubscribeSymbolTicker("BTC-USDT"), 1);
  EXPECT_EQ(api->UnSubscribeSymbolTicker("BTC-USDT"), 2);
  EXPECT_FALSE(api->Welcomed());
  EXPECT_FALSE(api->DoKeepAlive()) << "before the welcome the WebSocket ping keeps the link";
  api->SetClient(nullptr);

  TComponentPtr<TvrxWSAPI_Kucoin_Futures> futures = TComponent::Create<TvrxWSAPI_Kucoin_Futures>();
  EXPECT_EQ(futures->GetURL(), "wss://ws-api-futures.kucoin.com/endpoint");
  EXPECT_EQ(futures->GetRESTURL(), "https://api-futures.kucoin.com");
  EXPECT_STREQ(futures->ClassName(), "TvrxWSAPI_Kucoin_Futures");
}

TEST(KucoinStreamAPI, RESTAPIIsOneClientWithTheAPIsSettingsCopiedAtEveryRead) {
  TComponentPtr<TvrxWSAPI_Kucoin> api = TComponent::Create<TvrxWSAPI_Kucoin>();
  TClientProbe probe;
  probe.Client->TLSOptions().Version = tls1_3;
  api->SetClient(probe.Client.get());
  api->Kucoin().ApiKey = "k1";
  api->Kucoin().HTTPLogOptions.REST.Enabled = true;
  api->Kucoin().HTTPLogOptions.REST.FileName = "a.log";
  TvrxHTTP_API_Kucoin_Rest& first = api->REST_API();
  EXPECT_EQ(first.KucoinOptions().ApiKey, "k1");
  EXPECT_EQ(first.TLSOptions().Version, tls1_3) << "the spot client takes the stream's TLS version";
  EXPECT_EQ(first.KucoinOptions().LogOptions.FileName, "a.log");
  api->Kucoin().ApiKey = "k2";
  api->Kucoin().ApiPassphrase = "p";
  api->Kucoin().ApiVersion = "1";
  api->Kucoin().SandBox = true;
  api->Kucoin().HTTPLogOptions.REST.FileName = "b.log";  // the switch stays: not copied
  TvrxHTTP_API_Kucoin_Rest& second = api->REST_API();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.KucoinOptions().ApiKey, "k2");
  EXPECT_EQ(second.KucoinOptions().ApiPassphrase, "p");
  EXPECT_EQ(second.KucoinOptions().ApiVersion, "1");
  EXPECT_TRUE(second.KucoinOptions().SandBox);
  EXPECT_EQ(second.KucoinOptions().LogOptions.FileName, "a.log");
  EXPECT_FALSE(second.OnHTTPAPIException);
  api->OnKucoinHTTPException = [](TComponent*, const Exception&) {};
  EXPECT_TRUE(api->REST_API().OnHTTPAPIException);
  api->SetClient(nullptr);
}

// The setter copies the whole options object: a copy that left the log or the
// endpoints behind would send requests somewhere the caller did not choose.
TEST(KucoinStreamAPI, SettingTheOptionsCopiesEverySetting) {
  TvrxWSKucoin_Options source;
  source.ApiKey = "k";
  source.ApiSecret = "s";
  source.ApiVersion = "1";
  source.ApiPassphrase = "p";
  source.SandBox = true;
  source.HTTPLogOptions.Enabled = true;
  source.HTTPLogOptions.FileName = "token.log";
  source.HTTPLogOptions.REST.Enabled = true;
  source.HTTPLogOptions.REST.FileName = "rest.log";
  source.Endpoints.Spot = "spot.example";
  source.Endpoints.REST.Futures = "https://futures.example";
  TComponentPtr<TvrxWSAPI_Kucoin> api = TComponent::Create<TvrxWSAPI_Kucoin>();
  api->SetKucoin(source);
  const TvrxWSKucoin_Options& o = api->Kucoin();
  EXPECT_EQ(o.ApiKey, "k");
  EXPECT_EQ(o.ApiSecret, "s");
  EXPECT_EQ(o.ApiVersion, "1");
  EXPECT_EQ(o.ApiPassphrase, "p");
  EXPECT_TRUE(o.SandBox);
  EXPECT_TRUE(o.HTTPLogOptions.Enabled);
  EXPECT_EQ(o.HTTPLogOptions.FileName, "token.log");
  EXPECT_TRUE(o.HTTPLogOptions.REST.Enabled);
  EXPECT_EQ(o.HTTPLogOptions.REST.FileName, "rest.log");
  EXPECT_EQ(o.Endpoints.Spot, "spot.example");
  EXPECT_EQ(o.Endpoints.REST.Futures, "https://futures.example");
}

// ---- Against the stream fixture ----

class TKucoinStreamFixture : public TWSFixture {
public:
  TKucoinStreamFixture()
      : TWSFixture(true, "interop/services/kucoin_stream_fixture.py",
                   std::string("--api-key ") + kKucoinKey + " --api-secret " + kKucoinSecret + " --passphrase " +
                       kKucoinPassphrase) {
    IvrxJSON info = vrxCreateJSON();
    info->Read(Command(R"({"cmd": "info"})"));
    RESTPort = int(info->GetNode("rest_port")->GetValue().AsInteger());
  }
  std::string RESTURL() const { return "https://localhost:" + std::to_string(RESTPort); }
  std::vector<TRecordedRequest> RESTRequests(size_t aAtLeast = 0, int aTimeoutMs = 5000) {
    return RecordedRequests("rest_requests", aAtLeast, aTimeoutMs);
  }
  // The tokens the REST side issued, in order.
  std::vector<std::string> Tokens() {
    IvrxJSON answer = vrxCreateJSON();
    answer->Read(Command(R"({"cmd": "tokens"})"));
    std::vector<std::string> tokens;
    IvrxObjectJSON list = answer->GetNode("tokens");
    for (int i = 0; list && i < list->GetCount(); ++i)
      tokens.push_back(vrxJSONUnescape(list->GetItem(i)->GetNode("token")->GetValue().AsString()));
    return tokens;
  }

  int RESTPort = 0;
};

// A client with a KuCoin API attached, its token requests going to the fixture's
// REST side; the client's texts (every message of the service) are the probe's.
template <class TAPI>
struct TKucoinProbe {
  TClientProbe Probe;
  TAPI* API = TComponent::CreateOwned<TAPI>(Probe.Client.get());

  explicit TKucoinProbe(TKucoinStreamFixture& aFixture, bool aPrivate = false) {
    PointAt(aFixture.RESTURL(), API->Kucoin().Endpoints.REST);
    if (aPrivate) {
      API->Kucoin().ApiKey = kKucoinKey;
      API->Kucoin().ApiSecret = kKucoinSecret;
      API->Kucoin().ApiPassphrase = kKucoinPassphrase;
    }
    API->SetClient(Probe.Client.get());
    Client().TLSOptions().RootCertFile = aFixture.CAFile();
  }
  ~TKucoinProbe() {
    Client().WatchDog().Enabled = false;
    Client().Disconnect(2000);
  }
  TvrxWebSocketClient& Client() { return *Probe.Client; }
  // Waits for a text of the service holding aPart; "" after 10 s.
  std::string WaitText(const std::string& aPart, size_t aFrom = 0) {
    std::string found;
    Probe.Wait(
        [&] {
          for (size_t i = aFrom; i < Probe.Texts.size(); ++i)
            if (Probe.Texts[i].find(aPart) != std::string::npos) return !(found = Probe.Texts[i]).empty();
          return false;
        },
        10000);
    return found;
  }
  size_t TextCount() { return Probe.Get(Probe.Texts).size(); }
  bool Connect() { return Client().Connect(10000) && !WaitText("\"welcome\"").empty(); }
};

class KucoinStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TKucoinStreamFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static TKucoinStreamFixture* Fixture;
};
TKucoinStreamFixture* KucoinStream::Fixture = nullptr;

TEST_F(KucoinStream, APublicTokenOpensTheStreamAndSubscriptionsWaitForTheWelcome) {
  Fixture->Command(R"({"cmd": "hold_welcome", "hold": true})");
  TKucoinProbe<TvrxWSAPI_Kucoin> p(*Fixture);
  ASSERT_TRUE(p.Client().Connect(10000));
  // The public token, unsigned, and the stream URL and heart-beat it gave.
  const auto token = Fixture->RESTRequests(1);
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].Method, "POST");
  EXPECT_EQ(token[0].Path, "/api/v1/bullet-public");
  EXPECT_EQ(token[0].Header("KC-API-SIGN"), "");
  EXPECT_EQ(token[0].Header("User-Agent"), "2023.2.0");
  EXPECT_EQ(token[0].Header("Accept"), "application/json");
  const auto connections = Fixture->Connections(1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].Path, "/endpoint?token=pub1%2B%2F%3D");
  EXPECT_TRUE(p.Client().HeartBeat().Enabled);
  EXPECT_EQ(p.Client().HeartBeat().Interval, 17);

  // Written before the welcome: held, then sent in order.
  EXPECT_EQ(p.API->SubscribeSymbolTicker("BTC-USDT"), 1);
  EXPECT_EQ(p.API->SubscribeKlines("BTC-USDT", kck1h, false), 2);
  EXPECT_FALSE(p.API->DoKeepAlive());
  Fixture->Command(R"({"cmd": "welcome"})");
  ASSERT_NE(p.WaitText("\"welcome\""), "");
  const auto sent = Fixture->Received(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Data,
            R"({"id": "1", "type": "subscribe", "topic":"/market/ticker:BTC-USDT", "privateChannel": false, "response": true})");
  EXPECT_EQ(sent[1].Data,
            R"({"id": "2", "type": "subscribe", "topic":"/market/candles:BTC-USDT_1hour", "privateChannel": false, "response": false})");
  EXPECT_EQ(p.WaitText(R"("type": "ack")"), R"({"id": "1", "type": "ack"})");
  EXPECT_NE(p.WaitText("/market/candles:BTC-USDT_1hour"), "");
  EXPECT_TRUE(p.API->Welcomed());
  // After the welcome: straight out.
  EXPECT_EQ(p.API->UnSubscribeSymbolTicker("BTC-USDT"), 3);
  ASSERT_EQ(Fixture->Received(3).size(), 3u);
  EXPECT_NE(p.WaitText(R"({"id": "3", "type": "ack"})"), "");
  for (const std::string& text : p.Probe.Get(p.Probe.Texts))
    EXPECT_EQ(text.find("not ready"), std::string::npos) << "nothing went out before the welcome";
}

TEST_F(KucoinStream, TheHeartBeatSendsTheServicesPingWhichThePongAnswers) {
  TKucoinProbe<TvrxWSAPI_Kucoin> p(*Fixture);
  ASSERT_TRUE(p.Connect());
  EXPECT_TRUE(p.API->DoKeepAlive());
  const auto sent = Fixture->Received(1);
  ASSERT_EQ(sent.size(), 1u);
  TvrxJSON ping;
  ping.Read(sent[0].Data);
  std::string_view id, type;
  ASSERT_TRUE(ping.FindText("id", id));
  ASSERT_TRUE(ping.FindText("type", type));
  EXPECT_EQ(type, "ping");
  EXPECT_NE(p.WaitText("\"pong\""), "");
  EXPECT_NE(p.WaitText("\"id\": \"" + std::string(id) + "\""), "");
}

TEST_F(KucoinStream, ASignedPrivateTokenOpensThePrivateTopicsOfSpotAndFutures) {
  TKucoinProbe<TvrxWSAPI_Kucoin> spot(*Fixture, true);
  ASSERT_TRUE(spot.Connect());
  const auto token = Fixture->RESTRequests(1);
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].Path, "/api/v1/bullet-private") << "the fixture checked its signature";
  EXPECT_EQ(token[0].Header("KC-API-KEY"), kKucoinKey);
  EXPECT_EQ(token[0].Header("KC-API-KEY-VERSION"), "2");
  EXPECT_EQ(spot.API->SubscribeTradeOrders(), 1);
  EXPECT_EQ(spot.WaitText(R"("type": "ack")"), R"({"id": "1", "type": "ack"})");
  EXPECT_EQ(spot.API->SubscribeMarginTradeOrders("BTC"), 2);
  EXPECT_NE(spot.WaitText(R"({"id": "2", "type": "ack"})"), "");
  EXPECT_EQ(Fixture->Received(2)[1].Data,
            R"({"id": "2", "type": "subscribe", "topic":"/margin/loan:BTC", "privateChannel": true, "response": true})");

  TKucoinProbe<TvrxWSAPI_Kucoin_Futures> futures(*Fixture, true);
  ASSERT_TRUE(futures.Connect());
  EXPECT_EQ(futures.API->SubscribeSymbolTicker("XBTUSDM"), 1);
  EXPECT_NE(futures.WaitText("/contractMarket/ticker:XBTUSDM\", \"subject\""), "");
  EXPECT_EQ(futures.API->UnSubscribePositionChange("XBTUSDM", false), 2);
  const auto sent = Fixture->Received(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].Data,
            R"({"id": "1", "type": "subscribe", "topic":"/contractMarket/ticker:XBTUSDM", "privateChannel": false, "response": true})");
  EXPECT_EQ(sent[3].Data,
            R"({"id": "2", "type": "unsubscribe", "topic":"/contract/position:XBTUSDM", "privateChannel": true, "response": false})");

  // A public token does not open the private topics (the service's refusal reaches
  // the client's OnMessage).
  TKucoinProbe<TvrxWSAPI_Kucoin> anonymous(*Fixture);
  anonymous.API->Kucoin().ApiKey = kKucoinKey;  // without the secret: the public token
  ASSERT_TRUE(anonymous.Connect());
  EXPECT_EQ(anonymous.API->SubscribeAccountBalance(), 1);
  EXPECT_NE(anonymous.WaitText(R"("code": 401)"), "");
  EXPECT_EQ(Fixture->RESTRequests(3).back().Path, "/api/v1/bullet-public");
}

// Every connect, the watchdog's included, takes a new token; the ids start again.
TEST_F(KucoinStream, AReconnectTakesANewTokenAndCountsIdsFromOne) {
  TKucoinProbe<TvrxWSAPI_Kucoin> p(*Fixture);
  p.Client().WatchDog().Enabled = true;
  p.Client().WatchDog().Interval = 1;
  ASSERT_TRUE(p.Connect());
  EXPECT_EQ(p.API->SubscribeSymbolTicker("BTC-USDT"), 1);
  ASSERT_EQ(Fixture->Received(1).size(), 1u);
  Fixture->Drop();
  const auto connections = Fixture->Connections(2, 1, 15000);
  ASSERT_EQ(connections.size(), 2u);
  const std::vector<std::string> tokens = Fixture->Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(connections[1].Path, "/endpoint?token=" + vrxURLEncode(tokens[1]));
  ASSERT_TRUE(p.Probe.Wait([&] { return p.API->Welcomed(); }, 10000));
  EXPECT_EQ(p.API->SubscribeSymbolTicker("ETH-USDT"), 1);
  const auto sent = Fixture->Received(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Conn, connections[1].Id);
  EXPECT_NE(sent[1].Data.find(R"("id": "1")"), std::string::npos);
}

TEST_F(KucoinStream, TheTokenAnswerSetsTheHeartBeatOrLeavesTheClientAsItWas) {
  struct Case {
    const char* Bullet;
    bool Enabled;
    int32_t Interval;
    bool URLSet;
  } cases[] = {
      {R"({"cmd": "bullet", "ping_interval": 18000})", true, 17, true},
      {R"({"cmd": "bullet", "ping_interval": 3000})", false, 2, true},
      {R"({"cmd": "bullet", "ping_interval": 3999})", false, 2, true},
      {R"({"cmd": "bullet", "servers": false})", true, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bullet);
    Fixture->Reset();
    Fixture->Command(c.Bullet);
    TKucoinProbe<TvrxWSAPI_Kucoin> p(*Fixture);
    p.Client().HeartBeat().Enabled = true;
    p.Client().HeartBeat().Interval = 30;
    p.Client().SetURL("wss://before.example/endpoint");
    p.API->DoBeforeConnect();
    EXPECT_EQ(p.Client().HeartBeat().Enabled, c.Enabled);
    EXPECT_EQ(p.Client().HeartBeat().Interval, c.Interval);
    EXPECT_EQ(p.Client().Host, c.URLSet ? "localhost" : "before.example");
  }
}

TEST_F(KucoinStream, AFailedTokenRequestStopsTheConnectAndReachesTheClient) {
  Fixture->Command(R"({"cmd": "rest_answer", "method": "POST", "path": "/api/v1/bullet-public", "status": 500,)"
                   R"( "body": "{\"code\":\"500000\",\"msg\":\"Internal Server Error\"}", "once": true})");
  TKucoinProbe<TvrxWSAPI_Kucoin> p(*Fixture);
  bool reported = false;
  p.API->OnKucoinHTTPException = [&](TComponent*, const Exception&) { reported = true; };
  EXPECT_FALSE(p.Client().Connect(3000));
  ASSERT_TRUE(p.Probe.Wait([&] { return !p.Probe.Exceptions.empty(); }));
  EXPECT_NE(p.Probe.Get(p.Probe.Exceptions)[0].find("500"), std::string::npos);
  EXPECT_FALSE(reported) << "the REST event is REST_API's alone";
  EXPECT_TRUE(Fixture->Connections(0).empty());
  // The next activation asks again, and connects.
  EXPECT_TRUE(p.Connect());
}

TEST_F(KucoinStream, AnEndpointOtherThanWssWithAHostIsRefusedBeforeTheTokenGoesOut) {
  // The token rides in the URL's query: a plain, hostless or request-bending endpoint
  // from the token answer would hand it to whoever listens.
  const std::string port = std::to_string(Fixture->Port());
  for (const std::string& endpoint :
       {"ws://localhost:" + port + "/endpoint", "https://localhost:" + port + "/endpoint", std::string("wss:///endpoint"),
        "wss://localhost:" + port + "/endpoint\\r\\nX-Injected: 1", "wss://localhost:" + port + "/end point"}) {
    SCOPED_TRACE(endpoint);
    Fixture->Reset();
    Fixture->Command(R"({"cmd": "bullet", "endpoint": ")" + endpoint + "\"}");
    TKucoinProbe<TvrxWSAPI_Kucoin> p(*Fixture, true);
    EXPECT_FALSE(p.Client().Connect(3000));
    ASSERT_TRUE(p.Probe.Wait([&] { return !p.Probe.Exceptions.empty(); }));
    EXPECT_EQ(p.Probe.Get(p.Probe.Exceptions)[0], S_ERROR_KUCOIN_ENDPOINT);
    EXPECT_TRUE(Fixture->Connections(0).empty());
  }
}

TEST_F(KucoinStream, RESTAPIReachesTheServiceAndItsFailuresTheAPIsEvent) {
  TKucoinProbe<TvrxWSAPI_Kucoin_Futures> p(*Fixture, true);
  Fixture->Command("{\"cmd\": \"rest_clock\", \"ms\": null}");
  p.API->REST_API().TLSOptions().RootCertFile = Fixture->CAFile();
  EXPECT_NE(p.API->REST_API().GetPositionList(), "");
  std::vector<TComponent*> senders;
  p.API->OnKucoinHTTPException = [&](TComponent* Sender, const Exception&) { senders.push_back(Sender); };
  p.API->Kucoin().ApiSecret = "wrong";
  EXPECT_EQ(p.API->REST_API().GetPositionList(), "");
  EXPECT_EQ(senders, std::vector<TComponent*>{p.API});
}

TEST_F(KucoinStream, TheTokenRequestsLogHidesCredentialsAndTheToken) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vrxkucoinstream" + std::to_string(getpid()) + ".log");
  {
    TKucoinProbe<TvrxWSAPI_Kucoin> p(*Fixture, true);
    p.API->Kucoin().HTTPLogOptions.Enabled = true;
    p.API->Kucoin().HTTPLogOptions.FileName = file.string();
    ASSERT_TRUE(p.Connect());
  }
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  const std::string log = s.str();
  EXPECT_NE(log.find("/api/v1/bullet-private"), std::string::npos);
  const auto token = Fixture->RESTRequests(1)[0];
  for (const std::string& secret : {token.Header("KC-API-SIGN"), token.Header("KC-API-PASSPHRASE"),
                                    std::string(kKucoinKey), Fixture->Tokens()[0]})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kucoin_stream_test
}  // namespace vrx::test
