// The 3Commas stream: the subscribe command (the documentation's published "/deals"
// signature reproduced) and the classification of what the service sends, as
// tables; the events, the heart-beat and the REST client without a connection; and
// on a real client against the 3Commas fixture (which checks the key and the
// signature of every subscription): a deals subscription confirmed and its data, a
// smart-trades subscription rejected and not sent again, the service's ping, texts
// the API does not know reaching OnMessage unchanged, and REST_API reaching the
// fixture's REST side.
#include "../../rest/threecommas/ThreeCommasTestSupport.h"
#include "../../../connections/client/WSClientTestSupport.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "core/base/vrxBase_Encoding.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace three_commas_stream_test {
namespace {

// The secret of the documentation's signing examples.
constexpr const char* kPublishedSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

// ---- The protocol apart from the socket ----

TEST(ThreeCommasStreamTexts, ASubscriptionSignsItsChannelsPathInTheServicesTemplate) {
  struct Case {
    TvrxWSThreeCommasChannels Channel;
    const char* Key;
    const char* Secret;
    const char* Text;
  } cases[] = {
      // The signature of "/deals" as the documentation publishes it.
      {r3cmDealsChannel, "3c-key", kPublishedSecret,
       R"({"identifier":"{\"channel\":\"DealsChannel\", \"users\": [{\"api_key\":\"3c-key\",\"signature\":\"92cbefb3a2f2a8e94479470c7b5eb7cce43037947461c665e9b7f8b05a81a936\"}]}","command": "subscribe"})"},
      // Signatures computed apart, with Python's hmac.
      {r3cmcSmartTradesChannel, "3c-key", kPublishedSecret,
       R"({"identifier":"{\"channel\":\"SmartTradesChannel\", \"users\": [{\"api_key\":\"3c-key\",\"signature\":\"8b30fb42a82e4dcfb4d0273d2910c7ae0add2b32938b19c27c44e306c56c20bc\"}]}","command": "subscribe"})"},
      // Without credentials the command still goes out; the service rejects it.
      {r3cmDealsChannel, "", "",
       R"({"identifier":"{\"channel\":\"DealsChannel\", \"users\": [{\"api_key\":\"\",\"signature\":\"8d5dcada60503aaf22876a77f3e9dbc1a50c1e551640a1feee2b656fb63026d5\"}]}","command": "subscribe"})"},
      {TvrxWSThreeCommasChannels(9), "3c-key", "s", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vrxThreeCommasSubscribeText(c.Channel, c.Key, c.Secret), c.Text);

  // A key holding quotes and backslashes stays one value of the inner JSON, and the
  // identifier one string of the outer.
  const std::string key = R"(k"\", "channel":"x)";
  TvrxJSON outer;
  outer.Read(vrxThreeCommasSubscribeText(r3cmDealsChannel, key, "s"));
  EXPECT_EQ(outer.GetCount(), 2);
  std::string_view identifier;
  TvrxJSONtype type;
  ASSERT_TRUE(outer.FindText("identifier", identifier, &type));
  ASSERT_EQ(type, vrxJSONString);
  TvrxJSON inner;
  inner.Read(vrxJSONUnescape(identifier));
  EXPECT_EQ(inner.GetCount(), 2);
  std::string_view channel, apiKey;
  ASSERT_TRUE(inner.FindText("channel", channel));
  EXPECT_EQ(channel, "DealsChannel");
  const TvrxJSON* users = inner.FindChild("users");
  ASSERT_TRUE(users && users->ItemChild(0));
  ASSERT_TRUE(users->ItemChild(0)->FindText("api_key", apiKey));
  EXPECT_EQ(vrxJSONUnescape(apiKey), key);
}

TEST(ThreeCommasStreamTexts, MessagesAreClassifiedByTheirExactTypeAndNameTheirChannel) {
  constexpr const char* kIdentifier = R"("identifier":"{\"channel\":\"SmartTradesChannel\",\"users\":[]}")";
  struct Case {
    std::string Text;
    TvrxThreeCommasMessageKind Kind;
    const char* Type;
    const char* Channel;
  } cases[] = {
      {R"({"type":"welcome"})", tcmWelcome, "welcome", ""},
      {R"({"type":"ping","message":1700000000})", tcmPing, "ping", ""},
      {std::string("{") + kIdentifier + R"(,"type":"confirm_subscription"})", tcmConfirmSubscription,
       "confirm_subscription", "SmartTradesChannel"},
      {std::string("{") + kIdentifier + R"(,"type":"reject_subscription"})", tcmRejectSubscription,
       "reject_subscription", "SmartTradesChannel"},
      {R"({"type":"confirm_subscription"})", tcmConfirmSubscription, "confirm_subscription", ""},
      {R"({"identifier":"not json","type":"reject_subscription"})", tcmRejectSubscription, "reject_subscription", ""},
      {R"({"identifier":{"channel":"DealsChannel"},"type":"confirm_subscription"})", tcmConfirmSubscription,
       "confirm_subscription", ""},
      {R"({"type":"Ping"})", tcmMessage, "Ping", ""},
      {R"({"type":"disconnect","reason":"unauthorized"})", tcmMessage, "disconnect", ""},
      {R"({"type":"a\"b"})", tcmMessage, "a\"b", ""},
      // The channels' data carry no "type": not the API's to classify.
      {std::string("{") + kIdentifier + R"(,"message":{"id":7}})", tcmOther, "", "SmartTradesChannel"},
      {R"(["welcome"])", tcmOther, "", ""},
      {"not json", tcmOther, "", ""},
      {"", tcmOther, "", ""},
  };
  TvrxJSON document;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxThreeCommasMessage message = vrxThreeCommasReadMessage(document, c.Text);
    EXPECT_EQ(message.Kind, c.Kind);
    EXPECT_EQ(message.Type, c.Type);
    EXPECT_EQ(vrxThreeCommasChannelOf(document), c.Channel);
  }
}

// ---- The API without a connection ----

// Every event of the API as one line: "name|first|second".
struct TThreeCommasEvents {
  TClientProbe* Probe;
  std::vector<std::string> Lines;

  void Add(const std::string& aLine) {
    Probe->Note([&] { Lines.push_back(aLine); });
  }
  explicit TThreeCommasEvents(TClientProbe& aProbe, TvrxWS_API_ThreeCommas& aAPI) : Probe(&aProbe) {
    aAPI.OnThreeCommasConnect = [this](TComponent*, const std::string& aRaw) { Add("connect|" + aRaw); };
    aAPI.OnThreeCommasPing = [this](TComponent*, const std::string& aRaw) { Add("ping|" + aRaw); };
    aAPI.OnThreeCommasConfirmSubscription = [this](TComponent*, const std::string& aChannel,
                                                   const std::string& aRaw) { Add("confirm|" + aChannel + "|" + aRaw); };
    aAPI.OnThreeCommasRejectSubscription = [this](TComponent*, const std::string& aChannel,
                                                  const std::string& aRaw) { Add("reject|" + aChannel + "|" + aRaw); };
    aAPI.OnThreeCommasMessage = [this](TComponent*, const std::string& aType, const std::string& aRaw) {
      Add("message|" + aType + "|" + aRaw);
    };
    aAPI.OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("raw|" + aText); };
  }
  std::vector<std::string> Get() { return Probe->Get(Lines); }
  bool WaitFor(size_t aCount) {
    return Probe->Wait([&] { return Lines.size() >= aCount; }, 10000);
  }
};

TEST(ThreeCommasStreamAPI, EachTextReachesOneEventAndWhatTheAPIDoesNotKnowReachesOnMessage) {
  TClientProbe probe;
  TComponentPtr<TvrxWSAPI_ThreeCommas> api = TComponent::Create<TvrxWSAPI_ThreeCommas>();
  EXPECT_FALSE(api->RawMessages);
  TThreeCommasEvents events(probe, *api);
  const std::string confirm =
      R"({"identifier":"{\"channel\":\"DealsChannel\"}","type":"confirm_subscription"})";
  const std::string data = R"({"identifier":"{\"channel\":\"DealsChannel\"}","message":{"id":7}})";
  for (const std::string& text : {std::string(R"({"type":"welcome"})"), std::string(R"({"type":"ping"})"), confirm,
                                  std::string(R"({"type":"reject_subscription"})"), std::string(R"({"type":"Ping"})"),
                                  data, std::string("not json")})
    api->DoEventMessage(nullptr, text);
  EXPECT_EQ(events.Get(), (std::vector<std::string>{
                              R"(connect|{"type":"welcome"})", R"(ping|{"type":"ping"})",
                              "confirm|DealsChannel|" + confirm, R"(reject||{"type":"reject_subscription"})",
                              R"(message|Ping|{"type":"Ping"})", "raw|" + data, "raw|not json"}));

  // With RawMessages set nothing is classified.
  api->RawMessages = true;
  api->DoEventMessage(nullptr, R"({"type":"welcome"})");
  EXPECT_EQ(events.Get().back(), R"(raw|{"type":"welcome"})");
  // Nothing is written, nothing fails, without a client.
  api->SubscribeDeals();
}

TEST(ThreeCommasStreamAPI, AHeartBeatOf15SecondsIsSwitchedOnOnlyWhenTheUserHasNone) {
  struct Case {
    bool Enabled;
    int32_t Interval;
    int32_t Expected;
  } cases[] = {{false, 0, 15}, {false, 40, 15}, {true, 30, 30}};
  for (const Case& c : cases) {
    TClientProbe probe;
    TvrxWSAPI_ThreeCommas* api = TComponent::CreateOwned<TvrxWSAPI_ThreeCommas>(probe.Client.get());
    probe.Client->HeartBeat().Enabled = c.Enabled;
    probe.Client->HeartBeat().Interval = c.Interval;
    probe.Client->TLSOptions().Version = tls1_3;
    api->SetClient(probe.Client.get());
    EXPECT_EQ(probe.Client->TLSOptions().Version, tls1_2);
    EXPECT_EQ(probe.Client->Host, "ws.3commas.io");
    EXPECT_EQ(probe.Client->Port, 443);
    api->DoBeforeConnect();
    EXPECT_TRUE(probe.Client->HeartBeat().Enabled);
    EXPECT_EQ(probe.Client->HeartBeat().Interval, c.Expected);
  }
}

TEST(ThreeCommasStreamAPI, RESTAPIIsOneClientWithTheAPIsSettingsCopiedAtEveryRead) {
  TClientProbe probe;
  TvrxWSAPI_ThreeCommas* api = TComponent::CreateOwned<TvrxWSAPI_ThreeCommas>(probe.Client.get());
  api->SetClient(probe.Client.get());
  probe.Client->TLSOptions().Version = tls1_3;
  api->ThreeCommas().ApiKey = "k1";
  api->ThreeCommas().HTTPLogOptions.Enabled = true;
  api->ThreeCommas().HTTPLogOptions.FileName = "a.log";
  TvrxHTTP_API_3Commas_Rest& first = api->REST_API();
  EXPECT_EQ(first.ThreeCommas().ApiKey, "k1");
  EXPECT_EQ(first.ThreeCommas().Endpoint, "https://api.3commas.io");
  EXPECT_EQ(first.TLSOptions().Version, tls1_3) << "taken from the client at the first read";
  EXPECT_EQ(first.ThreeCommas().LogOptions.FileName, "a.log");
  EXPECT_FALSE(first.OnHTTPAPIException);
  api->ThreeCommas().ApiKey = "k2";
  api->ThreeCommas().ApiSecret = "s2";
  api->ThreeCommas().HTTPLogOptions.FileName = "b.log";  // the switch stays: not copied
  api->OnThreeCommasHTTPException = [](TComponent*, const Exception&) {};
  TvrxHTTP_API_3Commas_Rest& second = api->REST_API();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.ThreeCommas().ApiKey, "k2");
  EXPECT_EQ(second.ThreeCommas().ApiSecret, "s2");
  EXPECT_EQ(second.ThreeCommas().LogOptions.FileName, "a.log");
  EXPECT_TRUE(second.OnHTTPAPIException);
  api->OnThreeCommasHTTPException = nullptr;
  EXPECT_FALSE(api->REST_API().OnHTTPAPIException);
}

// The setter copies the whole options object, the log and the endpoints with the
// credentials.
TEST(ThreeCommasStreamAPI, SettingTheOptionsCopiesEverySetting) {
  TvrxWSThreeCommas_Options source;
  source.ApiKey = "k";
  source.ApiSecret = "s";
  source.HTTPLogOptions.Enabled = true;
  source.HTTPLogOptions.FileName = "rest.log";
  source.Endpoint = "wss://stream.example/websocket";
  source.RESTEndpoint = "https://rest.example";
  TComponentPtr<TvrxWSAPI_ThreeCommas> api = TComponent::Create<TvrxWSAPI_ThreeCommas>();
  api->SetThreeCommas(source);
  const TvrxWSThreeCommas_Options& o = api->ThreeCommas();
  EXPECT_EQ(o.ApiKey, "k");
  EXPECT_EQ(o.ApiSecret, "s");
  EXPECT_TRUE(o.HTTPLogOptions.Enabled);
  EXPECT_EQ(o.HTTPLogOptions.FileName, "rest.log");
  EXPECT_EQ(api->GetURL(), "wss://stream.example/websocket");
  EXPECT_EQ(o.RESTEndpoint, "https://rest.example");
}

// ---- Against the 3Commas fixture ----

class ThreeCommasStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = new TThreeCommasFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override {
    Fixture->Reset();
    API->ThreeCommas().ApiKey = k3CommasKey;
    API->ThreeCommas().ApiSecret = k3CommasSecret;
    API->ThreeCommas().Endpoint = Fixture->URL("/websocket");
    API->ThreeCommas().RESTEndpoint = Fixture->RESTEndpoint();
    API->SetClient(Probe.Client.get());
    Probe.Client->TLSOptions().RootCertFile = Fixture->CAFile();
  }
  // Closed before the recorder of the events goes.
  void TearDown() override { Probe.Client->Disconnect(2000); }
  // Connects and waits for the service's welcome.
  void Connect() {
    ASSERT_TRUE(Probe.Client->Connect(10000));
    ASSERT_TRUE(Events.WaitFor(1));
    ASSERT_EQ(Events.Get()[0], R"(connect|{"type":"welcome"})");
  }
  // The service's ping, and with it everything sent before it has arrived.
  void PingRoundTrip(size_t aEventsBefore) {
    Fixture->Command(R"({"cmd": "ping"})");
    ASSERT_TRUE(Events.WaitFor(aEventsBefore + 1));
    EXPECT_EQ(Events.Get()[aEventsBefore].rfind(R"(ping|{"type": "ping", "message": )", 0), 0u);
  }

  static TThreeCommasFixture* Fixture;
  TClientProbe Probe;
  TvrxWSAPI_ThreeCommas* API = TComponent::CreateOwned<TvrxWSAPI_ThreeCommas>(Probe.Client.get());
  TThreeCommasEvents Events{Probe, *API};
};
TThreeCommasFixture* ThreeCommasStream::Fixture = nullptr;

TEST_F(ThreeCommasStream, ADealsSubscriptionIsConfirmedAndItsDataReachesOnMessage) {
  Connect();
  API->SubscribeDeals();
  ASSERT_TRUE(Events.WaitFor(3));
  const auto sent = Fixture->Received(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Data, vrxThreeCommasSubscribeText(r3cmDealsChannel, k3CommasKey, k3CommasSecret));
  TvrxJSON command;
  command.Read(sent[0].Data);
  std::string_view identifier;
  ASSERT_TRUE(command.FindText("identifier", identifier));
  const std::vector<std::string> events = Events.Get();
  EXPECT_EQ(events[1], std::string("confirm|DealsChannel|") + R"({"identifier": ")" + std::string(identifier) +
                           R"(", "type": "confirm_subscription"})");
  EXPECT_EQ(events[2], std::string("raw|") + R"({"identifier": ")" + std::string(identifier) +
                           R"(", "message": {"id": 7, "status": "active"}})");
  PingRoundTrip(3);

  // Texts the API does not know reach OnMessage as they came.
  Fixture->Send({"not json", R"({"message":"no type"})"});
  ASSERT_TRUE(Events.WaitFor(6));
  EXPECT_EQ(Events.Get()[4], "raw|not json");
  EXPECT_EQ(Events.Get()[5], R"(raw|{"message":"no type"})");
  EXPECT_TRUE(Probe.Client->HeartBeat().Enabled);
  EXPECT_EQ(Probe.Client->HeartBeat().Interval, 15);
}

TEST_F(ThreeCommasStream, ARejectedSubscriptionIsReportedOnceAndNotSentAgain) {
  API->ThreeCommas().ApiSecret = "wrong";
  Connect();
  API->SubscribeSmartTrades();
  ASSERT_TRUE(Events.WaitFor(2));
  EXPECT_EQ(Events.Get()[1].rfind("reject|SmartTradesChannel|", 0), 0u) << Events.Get()[1];
  // The ping came after the rejection: had the API subscribed again, the fixture
  // would have its command by now.
  PingRoundTrip(2);
  Probe.Client->WriteData(R"({"command":"marker"})");
  const auto sent = Fixture->Received(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Data, R"({"command":"marker"})");
  EXPECT_EQ(Events.Get().size(), 3u);
}

TEST_F(ThreeCommasStream, RESTAPIReachesTheServiceSignedAndItsFailuresTheAPIsEvent) {
  API->REST_API().TLSOptions().RootCertFile = Fixture->CAFile();
  EXPECT_EQ(API->REST_API().GetAccounts(), R"({"endpoint": "/public/api/ver1/accounts"})");
  EXPECT_EQ(Fixture->LastRESTRequest().Header("APIKEY"), k3CommasKey);
  std::vector<TComponent*> senders;
  API->OnThreeCommasHTTPException = [&](TComponent* Sender, const Exception&) { senders.push_back(Sender); };
  API->ThreeCommas().ApiSecret = "wrong";
  EXPECT_EQ(API->REST_API().GetAccounts(), "");
  EXPECT_EQ(senders, std::vector<TComponent*>{API});
  EXPECT_EQ(API->REST_API().LastError().Status, 401);
}

}  // namespace
}  // namespace three_commas_stream_test
}  // namespace vrx::test
