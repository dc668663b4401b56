// The Bitfinex stream: the requests as the service documents them, the classification
// of its messages, and the API against the Bitfinex stream fixture
// (tests/interop/services/bitfinex_stream_fixture.py), which refuses requests the
// service would refuse and checks the authentication's signature.
#include "apis/streams/bitfinex/vrxWebSocket_API_Bitfinex.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "core/base/vrxJSON.h"

#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <functional>
#include <thread>

namespace vrx::test {
namespace bitfinex_stream_test {
namespace {

constexpr const char* kKey = "vrx-bitfinex-key";
constexpr const char* kSecret = "vrx-bitfinex-secret";
constexpr const char* kNonce = "1700000000000";
// Hex HMAC-SHA384 of "AUTH1700000000000" under kSecret.
constexpr const char* kSignature =
    "ccf4e20457c8e04f87a09ab20f8a94d1409142e395cf9eaf02db1e140377a196414ab27cc9829cdc8ab7c72bee217fd9";

// How many of aLines begin with aPrefix; for wait conditions, which run under the
// probe's lock (Count takes it).
size_t Lines(const std::vector<std::string>& aLines, const std::string& aPrefix) {
  size_t n = 0;
  for (const auto& l : aLines) n += l.rfind(aPrefix, 0) == 0;
  return n;
}

// The API with its writes kept instead of sent.
struct TWritten : TvrxWSAPI_Bitfinex {
  using TvrxWSAPI_Bitfinex::TvrxWSAPI_Bitfinex;
  std::vector<std::string> Sent;
  void DoWriteData(const std::string& aText) override { Sent.push_back(aText); }
};

bool IsJSONObject(const std::string& aText) {
  TvrxJSON doc;
  doc.Read(aText);
  std::string_view event;
  return !doc.GetIsArray() && doc.FindText("event", event) && doc.Text().size() > 2;
}

// Local time is UTC for the cases that read it; the program's zone comes back after.
struct TUTC {
  TUTC() {
    if (const char* tz = std::getenv("TZ")) FSaved = tz, FHad = true;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  ~TUTC() {
    if (FHad)
      setenv("TZ", FSaved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string FSaved;
  bool FHad = false;
};

TEST(BitfinexTexts, RequestsAreWrittenAsTheServiceDocumentsThem) {
  TUTC utc;
  auto api = TComponent::Create<TWritten>();
  // 03:04:05.006 UTC: a cid written with its leading zero would not be a JSON number.
  api->Clock = [] { return int64_t(1704164645006); };
  struct Case {
    std::function<void(TvrxWSAPI_Bitfinex&)> Call;
    const char* Text;
  };
  const Case cases[] = {
      {[](auto& a) { a.Ping(); }, R"({"event":"ping", "cid":30405006})"},
      {[](auto& a) { a.Configuration(131072 + 8); }, R"({"event": "conf", "flags": 131080})"},
      {[](auto& a) { a.Authenticate("k\"", "AUTH1", "1", "s"); },
       R"({"apiKey": "k\"", "event": "auth", "authPayload": "AUTH1", "authNonce": "1", "authSig": "s" })"},
      {[](auto& a) { a.UnAuthenticate(); }, R"({"event": "unauth"})"},
      {[](auto& a) { a.SubscribeTicker("tBTCUSD"); },
       R"({"event": "subscribe", "channel": "ticker", "symbol": "tBTCUSD"})"},
      {[](auto& a) { a.UnSubscribeTicker(17); }, R"({"event": "unsubscribe", "channel": "ticker", "chanId": 17})"},
      // A symbol cannot add members of its own.
      {[](auto& a) { a.SubscribeTrades(R"(x", "channel": "book)"); },
       R"({"event": "subscribe", "channel": "trades", "symbol": "x\", \"channel\": \"book"})"},
      {[](auto& a) { a.UnSubscribeTrades(-1); }, R"({"event": "unsubscribe", "channel": "trades", "chanId": -1})"},
      {[](auto& a) {
         a.SubscribeOrderBook("tETHUSD", TvrxWSBitfinexPrecision::P3, TvrxWSBitfinexFrequency::F1, 100);
       },
       R"({"event": "subscribe", "channel": "book", "symbol": "tETHUSD", "prec": "P3", "freq": "F1", "len": "100"})"},
      {[](auto& a) { a.UnSubscribeOrderBook(5); }, R"({"event": "unsubscribe", "channel": "book", "chanId": 5})"},
      {[](auto& a) { a.SubscribeRawOrderBook("tBTCUSD"); },
       R"({"event": "subscribe", "channel": "book", "symbol": "tBTCUSD", "prec": "R0"})"},
      {[](auto& a) { a.UnSubscribeRawOrderBook(6); }, R"({"event": "unsubscribe", "channel": "book", "chanId": 6})"},
      {[](auto& a) { a.SubscribeCandles("trade:1m:tBTCUSD"); },
       R"({"event": "subscribe", "channel": "candles", "key": "trade:1m:tBTCUSD"})"},
      {[](auto& a) { a.UnSubscribeCandles(8); }, R"({"event": "unsubscribe", "channel": "candles", "chanId": 8})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    api->Sent.clear();
    c.Call(*api);
    ASSERT_EQ(api->Sent.size(), 1u);
    EXPECT_EQ(api->Sent[0], c.Text);
    EXPECT_TRUE(IsJSONObject(api->Sent[0]));
  }
  EXPECT_EQ(vrxBitfinexPingCid(1704164645006), 30405006);
  EXPECT_EQ(vrxBitfinexPingCid(1704112496789), 123456789);  // 12:34:56.789
  EXPECT_EQ(vrxBitfinexPingCid(1704067200000), 0);          // midnight
}

TEST(BitfinexTexts, MessagesAreClassified) {
  using K = TvrxBitfinexMessageKind;
  struct Case {
    const char* Text;
    K Kind;
    const char* Fields;  // the message's fields as "|"-joined text
  };
  const Case cases[] = {
      {R"([17,"hb"])", K::Update, "|0||||||0|||"},
      {"[not json", K::Update, "|0||||||0|||"},
      {R"({"event":"subscribed","channel":"ticker","chanId":224555,"symbol":"tBTCUSD","pair":"BTCUSD"})",
       K::Subscribed, "ticker|224555|tBTCUSD|BTCUSD||||0|||"},
      {R"({"event":"subscribed","channel":"ticker","chanId":3,"symbol":"fUSD","currency":"USD"})", K::Subscribed,
       "ticker|3|fUSD|||||0|||"},
      // Candles name a key and no symbol.
      {R"({"event":"subscribed","channel":"candles","chanId":343351,"key":"trade:1m:tBTCUSD"})", K::Subscribed,
       "candles|343351|||trade:1m:tBTCUSD|||0|||"},
      {R"({"event":"unsubscribed","status":"OK","chanId":17})", K::UnSubscribed, "|17||||OK||0|||"},
      {R"({"event":"auth","status":"OK","chanId":0,"userId":1})", K::Auth, "|0||||OK||0|||"},
      {R"({"event":"auth","status":"FAILED","chanId":0,"code":10100,"msg":"apikey: invalid"})", K::Auth,
       "|0||||FAILED|10100|10100|apikey: invalid||"},
      {R"({"event":"unauth","status":"OK","chanId":0})", K::Unauth, "|0||||OK||0|||"},
      {R"({"event":"info","version":2,"serverId":"s","platform":{"status":1}})", K::Connect, "|0||||||0||2|"},
      // A code wins over a version; the service's member for the text is "msg".
      {R"x({"event":"info","version":2,"code":20051,"msg":"Stop/Restart Websocket Server (please reconnect)"})x",
       K::Info, "|0|||||20051|0|Stop/Restart Websocket Server (please reconnect)||"},
      {R"({"event":"info","code":"20061","message":"Maintenance ended"})", K::Info,
       "|0|||||20061|0|Maintenance ended||"},
      {R"({"event":"info"})", K::Ignored, "|0||||||0|||"},
      {R"({"event":"ping","cid":1234})", K::Ping, "|0||||||0|||1234"},
      {R"({"event":"ping","cid":"a\"b"})", K::Ping, R"(|0||||||0|||"a\"b")"},
      {R"({"event":"ping"})", K::Ignored, "|0||||||0|||"},
      {R"({"event":"Ping","cid":1})", K::Ignored, "|0||||||0|||"},
      {R"({"event":"error","msg":"Unknown pair","code":10001,"chanId":99999999999})", K::Error,
       "|0|||||10001|10001|Unknown pair||"},
      {R"({"event":"pong","ts":1511545528111,"cid":1234})", K::Answer, "|0||||||0|||"},
      {R"({"event":"conf","status":"OK","flags":131072})", K::Answer, "|0||||||0|||"},
      {R"({"event":"hello"})", K::Ignored, "|0||||||0|||"},
      {R"({"chanId":1})", K::None, "|0||||||0|||"},
      {R"( [1,"hb"])", K::None, "|0||||||0|||"},
      {"not json", K::None, "|0||||||0|||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxBitfinexMessage m = vrxBitfinexClassify(c.Text);
    EXPECT_EQ(m.Kind, c.Kind);
    const std::string fields = m.Channel + "|" + std::to_string(m.ChanId) + "|" + m.Symbol + "|" + m.Pair + "|" +
                               m.Key + "|" + m.Status + "|" + m.Code + "|" + std::to_string(m.CodeNumber) + "|" +
                               m.Msg + "|" + m.Version + "|" + m.Cid;
    EXPECT_EQ(fields, c.Fields);
  }
}

TEST(BitfinexTexts, RestartDelaysDoubleInARowUpToTheCeilingAndASteadyConnectionStartsAgain) {
  TvrxBitfinexRestartDelay d;
  // Each step: the connection opened at ConnectedMs, the service asked at AskedMs.
  const struct {
    int64_t ConnectedMs, AskedMs;
    int32_t WaitMs;
  } steps[] = {
      {0, 10, 1000},          {1100, 1200, 2000},     {3300, 3300, 4000},     {7400, 7500, 8000},
      {15600, 15700, 16000},  {31800, 31900, 32000},  {64000, 64100, 60000},  {124200, 124300, 60000},
      // A connection that lasted a minute: the row starts again.
      {184400, 244400, 1000}, {245500, 245600, 2000}, {247700, 307699, 4000},
  };
  for (const auto& s : steps) {
    d.Connected(s.ConnectedMs);
    EXPECT_EQ(d.Next(s.AskedMs, 1000, 60000), s.WaitMs) << s.AskedMs;
  }
  // A base above the ceiling waits the ceiling; no base, no wait.
  TvrxBitfinexRestartDelay e;
  EXPECT_EQ(e.Next(0, 5000, 3000), 3000);
  EXPECT_EQ(e.Next(0, 0, 60000), 0);
}

// The API on a client, its events recorded as lines.
struct TBitfinexProbe : TStreamLinesProbe<TvrxWSAPI_Bitfinex> {
  explicit TBitfinexProbe(TWSFixture& aFixture) : TStreamLinesProbe(aFixture) {
    API->OnBitfinexConnect = [this](TComponent*, const std::string& aVersion) { Add("connect|" + aVersion); };
    API->OnBitfinexSubscribed = [this](TComponent*, const std::string& aChannel, int32_t aChanId,
                                       const std::string& aSymbol, const std::string& aPair, const std::string& aKey) {
      Add("subscribed|" + aChannel + "|" + std::to_string(aChanId) + "|" + aSymbol + "|" + aPair + "|" + aKey);
    };
    API->OnBitfinexUnSubscribed = [this](TComponent*, const std::string& aStatus, int32_t aChanId) {
      Add("unsubscribed|" + aStatus + "|" + std::to_string(aChanId));
    };
    API->OnBitfinexAuth = [this](TComponent*, const std::string& aStatus, int32_t aChanId, int32_t aCode,
                                 const std::string& aMsg) {
      Add("auth|" + aStatus + "|" + std::to_string(aChanId) + "|" + std::to_string(aCode) + "|" + aMsg);
    };
    API->OnBitfinexUnauth = [this](TComponent*, const std::string& aStatus, int32_t aChanId) {
      Add("unauth|" + aStatus + "|" + std::to_string(aChanId));
    };
    API->OnBitfinexInfoMsg = [this](TComponent*, const std::string& aCode, const std::string& aMsg) {
      Add("info|" + aCode + "|" + aMsg);
    };
    API->OnBitfinexUpdate = [this](TComponent*, const std::string& aData) { Add("update|" + aData); };
    API->OnBitfinexError = [this](TComponent*, const std::string& aStatus, int32_t aChanId, int32_t aCode,
                                  const std::string& aMsg) {
      Add("error|" + aStatus + "|" + std::to_string(aChanId) + "|" + std::to_string(aCode) + "|" + aMsg);
    };
    API->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("raw|" + aText); };
    API->Endpoint = aFixture.URL("/ws/2/");
    Attach();
  }
};

class BitfinexStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Fixture = new TWSFixture(true, "interop/services/bitfinex_stream_fixture.py",
                             std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* BitfinexStream::Fixture = nullptr;

TEST_F(BitfinexStream, ChannelsUpdatesPingsAndRefusals) {
  EXPECT_EQ(TComponent::Create<TvrxWSAPI_Bitfinex>()->GetURL(), "wss://api.bitfinex.com/ws/2/");
  TBitfinexProbe p(*Fixture);
  // The endpoint setting is what the client connects to.
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/ws/2/");
  EXPECT_EQ(p.Probe.Client->Port, Fixture->Port());
  p.API->Clock = [] { return int64_t(1511545528111); };
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  EXPECT_EQ(p.WaitLine("connect|"), "connect|2");

  p.API->SubscribeTicker("tBTCUSD");
  const std::string ticker = p.WaitLine("subscribed|ticker|");
  EXPECT_EQ(ticker.substr(0, 18), "subscribed|ticker|");
  EXPECT_NE(ticker.find("|tBTCUSD|BTCUSD|"), std::string::npos) << ticker;
  const std::string chanId = ticker.substr(18, ticker.find('|', 18) - 18);
  EXPECT_NE(p.WaitLine("update|[" + chanId + ",[7616.5,"), "");
  p.API->SubscribeOrderBook("tETHUSD", TvrxWSBitfinexPrecision::P1, TvrxWSBitfinexFrequency::F1, 25);
  EXPECT_NE(p.WaitLine("subscribed|book|"), "");
  p.API->SubscribeCandles("trade:1m:tBTCUSD");
  EXPECT_NE(p.WaitLine("subscribed|candles|").find("|||trade:1m:tBTCUSD"), std::string::npos);

  // The fixture refuses a second subscription to the same ticker, as the service does.
  p.API->SubscribeTicker("tBTCUSD");
  EXPECT_EQ(p.WaitLine("error|"), "error||0|10301|subscribe: dup");
  Fixture->Send({"[" + chanId + R"(,"hb"])", "not json"});
  EXPECT_EQ(p.WaitLine("update|[" + chanId + ",\"hb\"]"), "update|[" + chanId + ",\"hb\"]");
  EXPECT_EQ(p.WaitLine("raw|not"), "raw|not json");
  p.API->UnSubscribeTicker(std::stoi(chanId));
  EXPECT_EQ(p.WaitLine("unsubscribed|"), "unsubscribed|OK|" + chanId);

  // The answers to our ping and configuration reach OnMessage; the service's ping is
  // answered with its cid.
  p.API->Configuration(131072);
  EXPECT_EQ(p.WaitLine("raw|{\"event\":\"conf\""), R"(raw|{"event":"conf","status":"OK","flags":131072})");
  p.API->Ping();
  EXPECT_NE(p.WaitLine("raw|{\"event\":\"pong\""), "");
  Fixture->Send({R"({"event":"ping","cid":77})"});
  bool answered = false;
  for (const auto& m : Fixture->Received(8))
    answered = answered || m.Data == R"({"event":"pong", "ts":1511545528111, "cid":77})";
  EXPECT_TRUE(answered);
  EXPECT_EQ(p.Count("error|"), 1u) << "every request was one the fixture accepts: "
                                   << ::testing::PrintToString(p.Probe.Get(p.Lines));
}

TEST_F(BitfinexStream, AuthenticationAcceptedAndRefused) {
  TBitfinexProbe p(*Fixture);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  p.API->Authenticate(kKey, std::string("AUTH") + kNonce, kNonce, std::string(kSignature).replace(0, 1, "0"));
  EXPECT_EQ(p.WaitLine("auth|"), "auth|FAILED|0|10100|apikey: invalid");
  p.API->Authenticate(kKey, std::string("AUTH") + kNonce, kNonce, kSignature);
  ASSERT_TRUE(p.Probe.Wait([&] { return p.Lines.size() >= 3; }, 10000));
  EXPECT_EQ(p.Probe.Get(p.Lines).back(), "auth|OK|0|0|");
  p.API->UnAuthenticate();
  EXPECT_EQ(p.WaitLine("unauth|"), "unauth|OK|0");
}

TEST_F(BitfinexStream, TheServiceRestartMakesTheClientReconnect) {
  TBitfinexProbe p(*Fixture);
  p.API->RestartDelayMs = 100;
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  EXPECT_EQ(p.WaitLine("connect|"), "connect|2");
  // Maintenance is reported and keeps the connection; the restart ends it and a new
  // one follows, with the watchdog off.
  Fixture->Send({R"({"event":"info","code":20060,"msg":"Entering in Maintenance mode."})",
                 R"x({"event":"info","code":20051,"msg":"Stop/Restart Websocket Server (please reconnect)"})x"});
  EXPECT_EQ(p.WaitLine("info|20060"), "info|20060|Entering in Maintenance mode.");
  EXPECT_EQ(p.WaitLine("info|20051"), "info|20051|Stop/Restart Websocket Server (please reconnect)");
  ASSERT_TRUE(p.Probe.Wait([&] { return Lines(p.Lines, "connect|") == 2; }, 10000));
  const auto connections = Fixture->Connections(2, 1);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_FALSE(connections[0].Open);
  EXPECT_EQ(connections[0].CloseCode, 1000);
  EXPECT_TRUE(connections[1].Open);
  // The new connection is an ordinary one: a restart on it reconnects again.
  Fixture->Send({R"({"event":"info","code":20051,"msg":"again"})"});
  ASSERT_TRUE(p.Probe.Wait([&] { return Lines(p.Lines, "connect|") == 3; }, 10000));
  EXPECT_EQ(Fixture->Connections(3, 2).size(), 3u);
}

// How many connections a backoff allows by aElapsed after the first one began: one at
// once, aImmediate more without a wait, then one after each wait, the waits starting
// at aFirstMs and doubling up to aMaxMs. The waits are lower bounds, so a busy
// machine only makes fewer.
size_t BackoffConnections(std::chrono::steady_clock::duration aElapsed, size_t aImmediate, int64_t aFirstMs,
                          int64_t aMaxMs) {
  const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(aElapsed).count();
  size_t n = 1 + aImmediate;
  for (int64_t at = aFirstMs, wait = aFirstMs; at <= elapsedMs; wait = std::min(wait * 2, aMaxMs), at += wait) ++n;
  return n;
}

TEST_F(BitfinexStream, AnEndpointAskingForARestartOnEveryConnectGetsBackedOff) {
  // Without a wait this makes hundreds of connections a second.
  Fixture->Script(R"x(["{\"event\":\"info\",\"code\":20051,\"msg\":\"Stop/Restart Websocket Server (please reconnect)\"}"])x");
  TBitfinexProbe p(*Fixture);
  p.API->RestartDelayMs = 100;
  p.API->RestartMaxDelayMs = 400;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  // Waits of 100, 200, 400, 400 ms: five connections in about 1.1 s, then one each
  // 0.4 s.
  ASSERT_GE(Fixture->Connections(4, 3, 30000).size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t seen = Fixture->Connections().size();
  EXPECT_LE(seen, BackoffConnections(std::chrono::steady_clock::now() - begin, 0, 100, 400));
  // A disconnect during a wait is not undone by it. Counted on the client: the
  // fixture may record a connection the client opened before the disconnect only
  // some time after it.
  ASSERT_TRUE(p.Probe.Client->Disconnect(5000));
  int made = 0;
  p.Probe.Note([&] { made = p.Probe.Connects; });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  int after = 0;
  p.Probe.Note([&] { after = p.Probe.Connects; });
  EXPECT_EQ(after, made);
}

// With the watchdog armed the service's backoff still holds: the watchdog's 1 s ticks
// do not reconnect inside the API's wait.
TEST_F(BitfinexStream, TheWatchdogWaitsForTheRestartBackoff) {
  Fixture->Script(R"x(["{\"event\":\"info\",\"code\":20051,\"msg\":\"Stop/Restart Websocket Server (please reconnect)\"}"])x");
  TBitfinexProbe p(*Fixture);
  p.API->RestartDelayMs = 1000;
  p.API->RestartMaxDelayMs = 60000;
  p.Probe.Client->WatchDog().Enabled = true;
  p.Probe.Client->WatchDog().Interval = 1;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  // Waits of 1, 2 and 4 s: connections at about 0, 1, 3 and 7 s.
  ASSERT_GE(Fixture->Connections(2, 1, 30000).size(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  const size_t seen = Fixture->Connections().size();
  EXPECT_LE(seen, BackoffConnections(std::chrono::steady_clock::now() - begin, 0, 1000, 60000));
  // The disconnect disarms the watchdog; its options are not written while it runs.
  ASSERT_TRUE(p.Probe.Client->Disconnect(5000));
}

TEST_F(BitfinexStream, RawMessagesReachTheClientOnly) {
  TBitfinexProbe p(*Fixture);
  p.API->RawMessages = true;
  p.Probe.Client->OnMessage = [&p](const TvrxWSConnectionPtr&, const std::string& aText) { p.Add("client|" + aText); };
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  EXPECT_NE(p.WaitLine("client|{\"event\":\"info\""), "");
  p.API->SubscribeTicker("tBTCUSD");
  EXPECT_NE(p.WaitLine("client|["), "");
  // Not even the restart is acted on: the user reads the service's messages.
  Fixture->Send({R"({"event":"info","code":20051,"msg":"x"})", "[1,\"hb\"]"});
  EXPECT_EQ(p.WaitLine("client|[1,\"hb\"]"), "client|[1,\"hb\"]");
  EXPECT_EQ(Fixture->Connections().size(), 1u);
  EXPECT_EQ(p.Count("subscribed|") + p.Count("update|") + p.Count("connect|") + p.Count("info|"), 0u);
}

}  // namespace
}  // namespace bitfinex_stream_test
}  // namespace vrx::test
