// The Binance streaming APIs on a WebSocket client against the Binance fixtures
// (tests/interop/services/binance_stream_fixture.py for the streams,
// binance_fixture.py for the listen keys), over TLS verified by the kit's CA:
// subscriptions by id on raw and combined streams, the user-data stream's listen key
// asked for, kept alive, ended by the service and renewed, released on disconnect,
// a refused key, and the REST client the APIs lend.
#include "../../../connections/client/WSClientTestSupport.h"
#include "../../rest/binance/BinanceRESTTestSupport.h"

#include "apis/streams/vrxWebSocket_APIs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vrx {
namespace binance_stream_service_test {
namespace {

using test::TClientProbe;
using test::TRestFixture;
using test::TWSFixture;

// The APIs with a keep-alive period of the test's choice and the timer visible.
template <class TAPI>
class TTestAPI : public TAPI {
public:
  explicit TTestAPI(TComponent* aOwner, int32_t aIntervalMs = 600000) : TAPI(aOwner) {
    this->FUserStreamIntervalMs = aIntervalMs;
  }
  using TAPI::UserStreamTimerRunning;
};
using TSpot = TTestAPI<TvrxWSAPI_Binance>;
using TFutures = TTestAPI<TvrxWSAPI_Binance_Futures>;

// Polls aDone until it holds or aTimeoutMs pass (for state the API's threads change).
template <class F>
bool Eventually(F&& aDone, int aTimeoutMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Has(const std::vector<std::string>& aTexts, const std::string& aText) {
  return std::find(aTexts.begin(), aTexts.end(), aText) != aTexts.end();
}

std::string Target(TvrxWebSocketClient& aClient) { return aClient.Options().GetParameters(); }

class BinanceStreams : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    REST = test::NewBinanceFixture();
    WS = new TWSFixture(true, "interop/services/binance_stream_fixture.py");
  }
  static void TearDownTestSuite() {
    delete WS;
    delete REST;
    WS = nullptr;
    REST = nullptr;
  }
  void SetUp() override {
    REST->Reset();
    WS->Reset();
  }

  // Every host of the API at the fixtures, the kit's CA trusted by the client (and so
  // by the listen-key calls), the key the REST fixture knows when aUserStream.
  static void Prepare(TvrxWS_API_Binance_Base& aAPI, TClientProbe& aProbe, bool aUserStream) {
    TvrxWSBinance_Options& o = aAPI.Binance();
    TvrxWSBinance_Endpoints& e = o.Endpoints;
    e.Stream = e.StreamTestNet = e.StreamUS = WS->URL("");
    e.FuturesUSDT = e.FuturesCOIN = e.FuturesUSDTTestNet = e.FuturesCOINTestNet = WS->URL("");
    test::PointAt(*REST, e.REST);
    o.ApiKey = aUserStream ? test::kBinanceKey : "";
    o.ApiSecret = test::kBinanceSecret;
    aProbe.Client->TLSOptions().RootCertFile = WS->CAFile();
  }
  static void Push(const std::string& aStream, const std::string& aData) {
    WS->Command("{\"cmd\": \"push\", \"stream\": " + test::JSONText(aStream) + ", \"data\": " + test::JSONText(aData) +
                "}");
  }
  static std::vector<std::string> TextsSent(size_t aAtLeast) {
    std::vector<std::string> texts;
    for (const auto& m : WS->Received(aAtLeast)) texts.push_back(m.Data);
    return texts;
  }
public:
  static TRestFixture* REST;
  static TWSFixture* WS;
};
TRestFixture* BinanceStreams::REST = nullptr;
TWSFixture* BinanceStreams::WS = nullptr;

struct TRequestCase {
  std::function<int32_t()> Call;
  bool Subscribe;
  std::string Stream;
};

// Runs the requests in order: each takes the next id and names its stream; the
// service's answer with that id reaches the client's OnMessage.
void CheckRequests(TClientProbe& aProbe, const std::vector<TRequestCase>& aCases) {
  for (size_t i = 0; i < aCases.size(); ++i) {
    SCOPED_TRACE(aCases[i].Stream);
    const int32_t id = aCases[i].Call();
    EXPECT_EQ(id, int32_t(i + 1));
    const std::string answer = "{\"result\":null,\"id\":" + std::to_string(id) + "}";
    EXPECT_TRUE(aProbe.Wait([&] { return Has(aProbe.Texts, answer); })) << answer;
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < aCases.size(); ++i)
    expected.push_back(vrxBinanceSubscriptionText(aCases[i].Subscribe, aCases[i].Stream, int32_t(i + 1)));
  std::vector<std::string> sent;
  for (const auto& m : BinanceStreams::WS->Received(aCases.size())) sent.push_back(m.Data);
  EXPECT_EQ(sent, expected);
}

TEST_F(BinanceStreams, SpotSubscriptionsByIdOnACombinedStream) {
  TClientProbe probe;
  auto* api = TComponent::CreateOwned<TSpot>(probe.Client.get());
  Prepare(*api, probe, false);
  api->Binance().UseCombinedStreams = true;
  api->SetClient(probe.Client.get());
  ASSERT_TRUE(probe.Client->Connect(5000));
  EXPECT_EQ(WS->Connections(1).at(0).Path, "/stream");
  EXPECT_TRUE(REST->Requests(0, 100).empty()) << "no listen key without an API key";

  TSpot& a = *api;
  CheckRequests(probe, {
                           {[&] { return a.SubscribeAggregateTrades("BTCUSDT"); }, true, "btcusdt@aggTrade"},
                           {[&] { return a.UnSubscribeAggregateTrades("BTCUSDT"); }, false, "btcusdt@aggTrade"},
                           {[&] { return a.SubscribeTrades("BTCUSDT"); }, true, "btcusdt@trade"},
                           {[&] { return a.UnSubscribeTrades("BTCUSDT"); }, false, "btcusdt@trade"},
                           {[&] { return a.SubscribeKLine("ETHBTC", bci1Mo); }, true, "ethbtc@kline_1M"},
                           {[&] { return a.UnSubscribeKLine("ETHBTC", bci1Mo); }, false, "ethbtc@kline_1M"},
                           {[&] { return a.SubscribeMiniTicker("BNBBTC"); }, true, "bnbbtc@miniTicker"},
                           {[&] { return a.UnSubscribeMiniTicker("BNBBTC"); }, false, "bnbbtc@miniTicker"},
                           {[&] { return a.SubscribeAllMiniTickers(); }, true, "!miniTicker@arr"},
                           {[&] { return a.UnSubscribeAllMiniTickers(); }, false, "!miniTicker@arr"},
                           {[&] { return a.SubscribeTicker("BTCUSDT"); }, true, "btcusdt@ticker"},
                           {[&] { return a.UnSubscribeTicker("BTCUSDT"); }, false, "btcusdt@ticker"},
                           {[&] { return a.SubscribeAllMarketTickers(); }, true, "!ticker@arr"},
                           {[&] { return a.UnSubscribeAllMarketTickers(); }, false, "!ticker@arr"},
                           {[&] { return a.SubscribeBookTicker("BTCUSDT"); }, true, "btcusdt@bookTicker"},
                           {[&] { return a.UnSubscribeBookTicker("BTCUSDT"); }, false, "btcusdt@bookTicker"},
                           {[&] { return a.SubscribeAllBookTickers(); }, true, "!bookTicker"},
                           {[&] { return a.UnSubscribeAllBookTickers(); }, false, "!bookTicker"},
                           {[&] { return a.SubscribePartialBookDepth("BTCUSDT", bde10, ""); }, true,
                            "btcusdt@depth10"},
                           {[&] { return a.UnSubscribePartialBookDepth("BTCUSDT", bde10); }, false,
                            "btcusdt@depth10"},
                           {[&] { return a.SubscribePartialBookDepth("BTCUSDT", bde5, "@100ms"); }, true,
                            "btcusdt@depth5@100ms"},
                           {[&] { return a.UnSubscribePartialBookDepth("BTCUSDT", bde5, "@100ms"); }, false,
                            "btcusdt@depth5@100ms"},
                           {[&] { return a.SubscribeDiffDepth("BTCUSDT"); }, true, "btcusdt@depth"},
                           {[&] { return a.UnSubscribeDiffDepth("BTCUSDT"); }, false, "btcusdt@depth"},
                       });

  // A subscribed stream's events arrive wrapped, as a combined stream carries them.
  EXPECT_EQ(a.SubscribeTrades("BTCUSDT"), 25);
  ASSERT_TRUE(probe.Wait([&] { return Has(probe.Texts, R"({"result":null,"id":25})"); }));
  Push("btcusdt@trade", R"({"e":"trade","s":"BTCUSDT","p":"0.001"})");
  EXPECT_TRUE(probe.Wait(
      [&] { return Has(probe.Texts, R"({"stream":"btcusdt@trade","data":{"e":"trade","s":"BTCUSDT","p":"0.001"}})"); }));
  // Every other stream was ended by its unsubscribe.
  EXPECT_EQ(a.ListSubscriptions(), 26);
  EXPECT_TRUE(probe.Wait([&] { return Has(probe.Texts, R"({"result":["btcusdt@trade"],"id":26})"); }));
  // What the API does not understand reaches OnMessage untouched.
  const std::string malformed = "not json {\"e\": \"listenKeyExpired\"";
  WS->Send({malformed});
  EXPECT_TRUE(probe.Wait([&] { return Has(probe.Texts, malformed); }));
  EXPECT_TRUE(probe.Get(probe.Errors).empty());
  EXPECT_TRUE(probe.Get(probe.Exceptions).empty());

  // Ids start again at 1 on the next connect.
  ASSERT_TRUE(probe.Client->Disconnect(5000));
  ASSERT_TRUE(probe.Client->Connect(5000));
  EXPECT_EQ(a.SubscribeTrades("btcusdt"), 1);
}

TEST_F(BinanceStreams, FuturesSubscriptionsOnARawStreamOfTheCOINMarginedTestNetwork) {
  TClientProbe probe;
  auto* api = TComponent::CreateOwned<TFutures>(probe.Client.get());
  Prepare(*api, probe, false);
  TvrxWSBinance_Endpoints& e = api->Binance().Endpoints;
  e.FuturesUSDT = e.FuturesCOIN = e.FuturesUSDTTestNet = "wss://127.0.0.1:1";  // only the chosen host answers
  api->Binance().TestNet = true;
  api->FuturesContracts = bfcCOIN;
  api->SetClient(probe.Client.get());
  ASSERT_TRUE(probe.Client->Connect(5000));
  const test::TRecordedConnection connection = WS->Connections(1).at(0);
  EXPECT_EQ(connection.Path, "/ws");

  TFutures& a = *api;
  CheckRequests(probe, {
                           {[&] { return a.SubscribeAggregateTrades("BTCUSD_PERP"); }, true, "btcusd_perp@aggTrade"},
                           {[&] { return a.UnSubscribeAggregateTrades("BTCUSD_PERP"); }, false,
                            "btcusd_perp@aggTrade"},
                           {[&] { return a.SubscribeKLine("BTCUSD_PERP", bci4h); }, true, "btcusd_perp@kline_4h"},
                           {[&] { return a.UnSubscribeKLine("BTCUSD_PERP", bci4h); }, false, "btcusd_perp@kline_4h"},
                           {[&] { return a.SubscribeMiniTicker("BTCUSD_PERP"); }, true, "btcusd_perp@miniTicker"},
                           {[&] { return a.UnSubscribeMiniTicker("BTCUSD_PERP"); }, false, "btcusd_perp@miniTicker"},
                           {[&] { return a.SubscribeAllMiniTickers(); }, true, "!miniTicker@arr"},
                           {[&] { return a.UnSubscribeAllMiniTickers(); }, false, "!miniTicker@arr"},
                           {[&] { return a.SubscribeTicker("BTCUSD_PERP"); }, true, "btcusd_perp@ticker"},
                           {[&] { return a.UnSubscribeTicker("BTCUSD_PERP"); }, false, "btcusd_perp@ticker"},
                           {[&] { return a.SubscribeAllMarketTickers(); }, true, "!ticker@arr"},
                           {[&] { return a.UnSubscribeAllMarketTickers(); }, false, "!ticker@arr"},
                           {[&] { return a.SubscribeBookTicker("BTCUSD_PERP"); }, true, "btcusd_perp@bookTicker"},
                           {[&] { return a.UnSubscribeBookTicker("BTCUSD_PERP"); }, false, "btcusd_perp@bookTicker"},
                           {[&] { return a.SubscribeAllBookTickers(); }, true, "!bookTicker"},
                           {[&] { return a.UnSubscribeAllBookTickers(); }, false, "!bookTicker"},
                           {[&] { return a.SubscribePartialBookDepth("BTCUSD_PERP", bde20, "@500ms"); }, true,
                            "btcusd_perp@depth20@500ms"},
                           {[&] { return a.UnSubscribePartialBookDepth("BTCUSD_PERP", bde20, "@500ms"); }, false,
                            "btcusd_perp@depth20@500ms"},
                           {[&] { return a.SubscribeDiffDepth("BTCUSD_PERP", "@100ms"); }, true,
                            "btcusd_perp@depth@100ms"},
                           {[&] { return a.UnSubscribeDiffDepth("BTCUSD_PERP", "@100ms"); }, false,
                            "btcusd_perp@depth@100ms"},
                           {[&] { return a.SubscribeDiffDepth("BTCUSD_PERP", ""); }, true, "btcusd_perp@depth"},
                           {[&] { return a.UnSubscribeDiffDepth("BTCUSD_PERP"); }, false, "btcusd_perp@depth"},
                           {[&] { return a.SubscribeMarkPrice("BTCUSD_PERP", "@1s"); }, true,
                            "btcusd_perp@markPrice@1s"},
                           {[&] { return a.UnSubscribeMarkPrice("BTCUSD_PERP", "@1s"); }, false,
                            "btcusd_perp@markPrice@1s"},
                           {[&] { return a.SubscribeMarkPriceAllMarket("BTCUSD_PERP", "@1s"); }, true,
                            "!markPrice@arr"},
                           {[&] { return a.UnSubscribeMarkPriceAllMarket("BTCUSD_PERP"); }, false, "!markPrice@arr"},
                           {[&] { return a.SubscribeLiquidationOrders("BTCUSD_PERP"); }, true,
                            "btcusd_perp@forceOrder"},
                           {[&] { return a.UnSubscribeLiquidationOrders("BTCUSD_PERP"); }, false,
                            "btcusd_perp@forceOrder"},
                           {[&] { return a.SubscribeAllMarketLiquidationOrders(); }, true, "!forceOrder@arr"},
                           {[&] { return a.UnSubscribeAllMarketLiquidationOrders(); }, false, "!forceOrder@arr"},
                       });
  // Every stream was ended by its unsubscribe, the speeds included.
  // (Keyed by the fixture's connection id, which counts on across the suite's tests.)
  EXPECT_NE(WS->Command(R"({"cmd": "subscriptions"})").find("\"" + std::to_string(connection.Id) + "\": []"),
            std::string::npos);
  // Events of a raw stream arrive as the service sends them.
  EXPECT_EQ(a.SubscribeMarkPriceAllMarket("", ""), 31);
  ASSERT_TRUE(probe.Wait([&] { return Has(probe.Texts, R"({"result":null,"id":31})"); }));
  Push("!markPrice@arr", R"([{"e":"markPriceUpdate","s":"BTCUSD_PERP"}])");
  EXPECT_TRUE(probe.Wait([&] { return Has(probe.Texts, R"([{"e":"markPriceUpdate","s":"BTCUSD_PERP"}])"); }));
}

// The user-data stream from its first key to its release, on a raw and on a combined
// stream: the key asked for with the API key header, the connection made with it, a
// keep-alive, the service's expiry event and a keep-alive refused with -1125 each
// bringing a new key that is subscribed at once, and the key deleted on disconnect.
TEST_F(BinanceStreams, TheUserDataStreamsListenKeyFromFirstKeyToRelease) {
  for (const bool combined : {false, true}) {
    SCOPED_TRACE(combined ? "combined" : "raw");
    REST->Reset();
    WS->Reset();
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("vrxlistenkey" + std::to_string(getpid()) + ".log");
    std::filesystem::remove(log);
    TClientProbe probe;
    auto* api = TComponent::CreateOwned<TSpot>(probe.Client.get());
    Prepare(*api, probe, true);
    api->Binance().UseCombinedStreams = combined;
    api->Binance().HTTPLogOptions.Enabled = true;
    api->Binance().HTTPLogOptions.FileName = log.string();
    // The stream's own log, decoded: the key travels in the renewal's subscription and
    // in the service's list of subscriptions.
    const std::filesystem::path streamLog =
        std::filesystem::temp_directory_path() / ("vrxlistenkeystream" + std::to_string(getpid()) + ".log");
    std::filesystem::remove(streamLog);
    probe.Client->LogFile().Enabled = true;
    probe.Client->LogFile().FileName = streamLog.string();
    probe.Client->LogFile().UnMaskFrames = true;
    std::vector<std::string> failures;
    api->OnBinanceHTTPException = [&](TComponent* Sender, const Exception& E) {
      EXPECT_EQ(Sender, api);
      probe.Note([&] { failures.push_back(E.Message()); });
    };
    api->SetClient(probe.Client.get());
    ASSERT_TRUE(probe.Client->Connect(5000));

    const std::string key1 = api->ListenKey();
    ASSERT_FALSE(key1.empty());
    auto requests = REST->Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Target, "/api/v3/userDataStream");
    EXPECT_EQ(requests[0].Header("X-MBX-APIKEY"), test::kBinanceKey);
    const std::string suffix = combined ? "/stream?streams=" : "/ws/";
    EXPECT_EQ(WS->Connections(1).at(0).Path, suffix + key1) << "the key is used as the service gave it";
    EXPECT_TRUE(api->UserStreamTimerRunning());

    // The keep-alive (the timer's handler, run here: its period is ten minutes).
    api->OnUserStreamTimerEvent(nullptr);
    requests = REST->Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Method, "PUT");
    EXPECT_EQ(requests[1].Target, "/api/v3/userDataStream?listenKey=" + key1);

    // The service ends the key and says so on the stream.
    REST->Command(R"({"cmd": "expire_listen_keys"})");
    WS->Command("{\"cmd\": \"expire\", \"key\": " + test::JSONText(key1) + "}");
    ASSERT_TRUE(Eventually([&] { return api->ListenKey() != key1; }));
    const std::string key2 = api->ListenKey();
    EXPECT_FALSE(key2.empty());
    EXPECT_TRUE(Has(TextsSent(1), vrxBinanceSubscriptionText(true, key2, 1)));
    EXPECT_TRUE(probe.Wait([&] { return Has(probe.Texts, R"({"result":null,"id":1})"); }));
    // The renewal ran on the read thread, which hands the new URL to the client's
    // executor without waiting for it: it is there soon, not at once.
    EXPECT_TRUE(Eventually([&] { return Target(*probe.Client) == suffix + key2; }))
        << Target(*probe.Client) << ": the next connect uses the new key";
    EXPECT_TRUE(probe.Get(probe.Texts).front().find("listenKeyExpired") != std::string::npos)
        << "the expiry event reaches OnMessage too";

    // A keep-alive the service refuses for an unknown key brings a new one as well.
    REST->Command(R"({"cmd": "expire_listen_keys"})");
    api->OnUserStreamTimerEvent(nullptr);
    const std::string key3 = api->ListenKey();
    EXPECT_NE(key3, key2);
    EXPECT_TRUE(Has(TextsSent(2), vrxBinanceSubscriptionText(true, key3, 2)));
    const std::string listEnd = "],\"id\":" + std::to_string(api->ListSubscriptions()) + "}";
    EXPECT_TRUE(probe.Wait([&] {
      return std::any_of(probe.Texts.begin(), probe.Texts.end(), [&](const std::string& aText) {
        return aText.rfind("{\"result\":[", 0) == 0 && aText.find(key3) != std::string::npos &&
               aText.find(listEnd) != std::string::npos;
      });
    })) << "the service lists the key";
    ASSERT_EQ(probe.Get(failures).size(), 1u);
    EXPECT_NE(probe.Get(failures)[0].find(R"(. {"code": -1125, "msg": "This listenKey does not exist."})"),
              std::string::npos);

    // The disconnect deletes the key and stops the keep-alive.
    ASSERT_TRUE(probe.Client->Disconnect(5000));
    ASSERT_TRUE(Eventually([&] { return api->ListenKey().empty(); }));
    EXPECT_FALSE(api->UserStreamTimerRunning());
    requests = REST->Requests();
    EXPECT_EQ(requests.back().Method, "DELETE");
    EXPECT_EQ(requests.back().Target, "/api/v3/userDataStream?listenKey=" + key3);
    EXPECT_TRUE(probe.Get(probe.Exceptions).empty());

    // The listen-key calls' log holds neither the key nor the API key.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("/api/v3/userDataStream"), std::string::npos);
    for (const std::string& secret : {std::string(test::kBinanceKey), key1, key2, key3})
      EXPECT_EQ(text.str().find(secret), std::string::npos) << secret;
    std::filesystem::remove(log);
    // Nor does the stream's log hold a piece of a key, however the reads fell.
    probe.Client->LogFile().Enabled = false;
    std::ifstream streamIn(streamLog);
    std::stringstream streamText;
    streamText << streamIn.rdbuf();
    EXPECT_NE(streamText.str().find("LIST_SUBSCRIPTIONS"), std::string::npos) << streamText.str();
    for (const std::string& secret : {key1, key2, key3})
      for (size_t i = 0; i + 8 <= secret.size(); ++i)
        ASSERT_EQ(streamText.str().find(secret.substr(i, 8)), std::string::npos) << streamText.str();
    std::filesystem::remove(streamLog);
  }
}

TEST_F(BinanceStreams, TheKeepAliveTimerRunsUntilTheDisconnect) {
  TClientProbe probe;
  auto* api = TComponent::CreateOwned<TFutures>(probe.Client.get(), 100);
  Prepare(*api, probe, true);
  api->SetClient(probe.Client.get());
  ASSERT_TRUE(probe.Client->Connect(5000));
  const std::string key = api->ListenKey();
  EXPECT_EQ(WS->Connections(1).at(0).Path, "/ws/" + key);
  // Two keep-alives on the timer's own thread.
  const auto requests = REST->Requests(3);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].Target, "/fapi/v1/listenKey");
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(requests[i].Target, "/fapi/v1/listenKey?listenKey=" + key);
  EXPECT_EQ(requests[1].Method, "PUT");
  ASSERT_TRUE(probe.Client->Disconnect(5000));
  // The keep-alive ends before the DELETE goes, so nothing follows the DELETE, however
  // the last tick and the disconnect met.
  ASSERT_TRUE(Eventually([&] { return REST->Requests().back().Method == "DELETE"; }));
  EXPECT_FALSE(api->UserStreamTimerRunning());
  const auto after = REST->Requests();
  EXPECT_EQ(after.back().Method, "DELETE");
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const auto& r) { return r.Method == "DELETE"; }), 1);
}

TEST_F(BinanceStreams, ADisconnectForgetsOrKeepsTheKeyWithoutARequestWhenToldSo) {
  for (const auto keep : {blkodClearListenKey, blkodDoNothing}) {
    SCOPED_TRACE(int(keep));
    REST->Reset();
    TClientProbe probe;
    auto* api = TComponent::CreateOwned<TSpot>(probe.Client.get());
    Prepare(*api, probe, true);
    api->Binance().ListenKeyOnDisconnect = keep;
    api->SetClient(probe.Client.get());
    ASSERT_TRUE(probe.Client->Connect(5000));
    const std::string key = api->ListenKey();
    ASSERT_TRUE(probe.Client->Disconnect(5000));
    ASSERT_TRUE(Eventually([&] { return !api->UserStreamTimerRunning(); }));
    EXPECT_EQ(api->ListenKey(), keep == blkodClearListenKey ? "" : key);
    EXPECT_EQ(REST->Requests(1).size(), 1u) << "only the first key was asked for";
  }
}

// A key the service refuses ends the activation: the failure with the service's answer
// goes to OnBinanceHTTPException, the client reports "ListenKey cannot be empty." and
// nothing connects.
TEST_F(BinanceStreams, ARefusedListenKeyEndsTheActivation) {
  REST->Answer("POST", "/dapi/v1/listenKey", 400, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})");
  TClientProbe probe;
  auto* api = TComponent::CreateOwned<TFutures>(probe.Client.get());
  Prepare(*api, probe, true);
  api->FuturesContracts = bfcCOIN;
  std::vector<std::string> failures;
  api->OnBinanceHTTPException = [&](TComponent*, const Exception& E) {
    probe.Note([&] { failures.push_back(E.Message()); });
  };
  api->SetClient(probe.Client.get());
  probe.Client->SetActive(true);
  ASSERT_TRUE(probe.Wait([&] { return !probe.Exceptions.empty(); }));
  EXPECT_EQ(probe.Get(probe.Exceptions), std::vector<std::string>{"ListenKey cannot be empty."});
  ASSERT_EQ(probe.Get(failures).size(), 1u);
  const std::string failure = probe.Get(failures)[0];
  EXPECT_NE(failure.find(R"(. {"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"),
            std::string::npos);
  EXPECT_FALSE(probe.Client->Active());
  EXPECT_TRUE(WS->Connections(0, 0, 100).empty());
  EXPECT_FALSE(api->UserStreamTimerRunning());
}

// With a wrong secret set: the service's refusal of a signed call reaches the API's
// OnBinanceHTTPException (the REST client's Sender is the API) and the call gives "".
template <class TAPI>
void ExpectTheRefusalReachesTheAPI(TAPI& aAPI) {
  std::vector<std::string> failures;
  aAPI.OnBinanceHTTPException = [&](TComponent* Sender, const Exception& E) {
    EXPECT_EQ(Sender, &aAPI);
    failures.push_back(E.Message());
  };
  EXPECT_EQ(aAPI.REST_API().GetAccountInformation(), "");
  aAPI.OnBinanceHTTPException = nullptr;  // it holds this frame's list
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("-1022"), std::string::npos);
}

// REST_API carries the API's credentials, switches, hosts and contracts at every read,
// and its failures go to OnBinanceHTTPException while that is assigned.
TEST_F(BinanceStreams, TheLentRESTClientFollowsTheAPIsSettings) {
  TClientProbe probe;
  probe.Client->TLSOptions().Version = tls1_3;
  auto* spot = TComponent::CreateOwned<TSpot>(probe.Client.get());
  Prepare(*spot, probe, true);
  spot->SetClient(probe.Client.get());
  TvrxHTTP_API_Binance_Rest& rest = spot->REST_API();
  EXPECT_EQ(rest.TLSOptions().Version, tls1_3) << "made while a client is attached: its TLS version";
  rest.TLSOptions().RootCertFile = REST->CAFile();
  rest.Clock = [] { return test::kBinanceClock; };
  EXPECT_NE(spot->REST_API().GetAccountInformation(), "");

  spot->Binance().ApiSecret = "not-the-secret";
  EXPECT_THROW(spot->REST_API().GetAccountInformation(), EIdHTTPProtocolException);
  ExpectTheRefusalReachesTheAPI(*spot);

  spot->Binance().HTTPLogOptions.REST.Enabled = true;
  spot->Binance().HTTPLogOptions.REST.FileName = "rest.log";
  EXPECT_TRUE(spot->REST_API().BinanceOptions().LogOptions.Enabled);
  EXPECT_EQ(spot->REST_API().BinanceOptions().LogOptions.FileName, "rest.log");
  spot->Binance().HTTPLogOptions.REST.Enabled = false;
  EXPECT_FALSE(spot->REST_API().BinanceOptions().LogOptions.Enabled);

  TvrxWSAPI_Binance_Futures futures(nullptr);
  futures.Binance().ApiKey = "k";
  futures.Binance().TestNet = true;
  futures.FuturesContracts = bfcCOIN;
  EXPECT_EQ(futures.REST_API().FuturesContracts, bfchCOIN);
  EXPECT_EQ(futures.REST_API().BinanceOptions().ApiKey, "k");
  EXPECT_EQ(futures.REST_API().GetBaseURL(), "https://testnet.binancefuture.com/dapi");
  futures.FuturesContracts = bfcUSDT;
  EXPECT_EQ(futures.REST_API().FuturesContracts, bfchUSDT);
}

// A REST client given to REST_API is the API's from then on: it takes the API's
// settings at every read like the one the API makes, and its failures go to the
// API's event.
TEST_F(BinanceStreams, AGivenRESTClientIsKeptInStepLikeTheAPIsOwn) {
  TClientProbe probe;
  auto* spot = TComponent::CreateOwned<TSpot>(probe.Client.get());
  Prepare(*spot, probe, true);
  spot->SetClient(probe.Client.get());
  TvrxHTTP_API_Binance_Rest& made = spot->REST_API();

  auto given = std::make_unique<TvrxHTTP_API_Binance_Rest>(nullptr);
  TvrxHTTP_API_Binance_Rest* raw = given.get();
  given->TLSOptions().RootCertFile = REST->CAFile();
  given->Clock = [] { return test::kBinanceClock; };
  const std::unique_ptr<TvrxHTTP_API_Binance_Rest> before = spot->SetREST_API(std::move(given));
  EXPECT_EQ(before.get(), &made) << "the client held before goes back to the caller";
  EXPECT_EQ(&spot->REST_API(), raw);
  EXPECT_EQ(raw->BinanceOptions().ApiKey, spot->Binance().ApiKey);
  EXPECT_NE(spot->REST_API().GetAccountInformation(), "");

  spot->Binance().ApiSecret = "not-the-secret";
  ExpectTheRefusalReachesTheAPI(*spot);
  spot->Binance().HTTPLogOptions.REST.Enabled = true;
  spot->Binance().HTTPLogOptions.REST.FileName = "given.log";
  EXPECT_EQ(spot->REST_API().BinanceOptions().LogOptions.FileName, "given.log");

  TvrxWSAPI_Binance_Futures futures(nullptr);
  futures.Binance().ApiKey = "k";
  futures.FuturesContracts = bfcCOIN;
  auto givenFutures = std::make_unique<TvrxHTTP_API_Binance_Futures_Rest>(nullptr);
  TvrxHTTP_API_Binance_Futures_Rest* rawFutures = givenFutures.get();
  EXPECT_EQ(futures.SetREST_API(std::move(givenFutures)), nullptr) << "none was made yet";
  EXPECT_EQ(&futures.REST_API(), rawFutures);
  EXPECT_EQ(rawFutures->FuturesContracts, bfchCOIN);
  EXPECT_EQ(rawFutures->BinanceOptions().ApiKey, "k");
  // An empty writer: the next read makes a client of the API's own again.
  const auto handedBack = futures.SetREST_API(nullptr);
  EXPECT_EQ(handedBack.get(), rawFutures);
  EXPECT_NE(&futures.REST_API(), rawFutures);
}

}  // namespace
}  // namespace binance_stream_service_test
}  // namespace vrx
