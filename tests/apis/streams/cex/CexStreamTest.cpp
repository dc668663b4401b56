// The CEX.IO stream: the sign-in, room and request texts, the classification of the
// service's messages, the request counter under concurrent callers, and the API
// against the CEX.IO stream fixture (tests/interop/services/cex_stream_fixture.py),
// which checks the sign-in as the service does and reads amounts as decimals.
#include "apis/streams/cex/vrxWebSocket_API_Cex.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "core/log/vrxSocket_Classes_Indy.h"

#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

namespace vrx::test {
namespace cex_stream_test {
namespace {

// The credentials the suite's fixture is started with, so sign-ins built from them pass.
constexpr const char* kKey = "vrx-cex-key";
constexpr const char* kSecret = "vrx-cex-secret";
// Fixed clock for recorded APIs. Request ids use whole seconds, 1700000000123 ms → 1700000000, so
// every oid starts "1700000000_".
constexpr int64_t kClockMs = 1700000000123;

// The API without a client: what it would write is kept, its dispatcher reachable.
class TRecordingCex : public TvrxWSAPI_Cex {
public:
  using TvrxWSAPI_Cex::TvrxWSAPI_Cex;
  using TvrxWS_API_Cex::DoEventMessage;

  std::vector<std::string> Sent() {
    // Returns a copy taken under the lock, so callers can read it while other threads keep
    // writing.
    std::lock_guard<std::mutex> lock(FLock);
    return FSent;
  }

protected:
  // Replaces the real write: texts are kept in order instead of sent.
  void DoWriteData(const std::string& aText) override {
    std::lock_guard<std::mutex> lock(FLock);
    FSent.push_back(aText);
  }

private:
  std::mutex FLock;
  std::vector<std::string> FSent;
};

TComponentPtr<TRecordingCex> MakeRecording() {
  auto api = TComponent::Create<TRecordingCex>();
  // Fixed clock, so oids and any time fields in the texts are predictable.
  api->Clock = [] { return kClockMs; };
  return api;
}

TEST(CexStreamTexts, SignInRoomsAndPing) {
  // HMAC-SHA256("1700000000vrx-cex-key", "vrx-cex-secret") as openssl dgst computes it.
  const std::string signature = "71cc82c8fec463844f4ac7543ae955ff45d642d966d41e03ab45b8037e370dba";
  EXPECT_EQ(vrxCexSignature(1700000000, kKey, kSecret), signature);
  // The timestamp is in seconds, the same value that was signed.
  const std::string auth = vrxCexAuthText(kKey, kSecret, 1700000000);
  EXPECT_EQ(auth, R"({"e": "auth", "auth": {"key": "vrx-cex-key","signature": ")" + signature +
                      R"(","timestamp": 1700000000}})");
  // A log of the sign-in shows neither the key nor the signature.
  const std::string logged = vrxRedactLogSecrets(auth);
  EXPECT_EQ(logged.find(kKey), std::string::npos) << logged;
  EXPECT_EQ(logged.find(signature), std::string::npos) << logged;

  // Room, ping and chart texts use spaced JSON, while requests use the compact form seen in the
  // next test.
  EXPECT_EQ(vrxCexRoomText("subscribe", "tickers"), R"({"e": "subscribe","rooms": ["tickers"]})");
  // A symbol cannot break out of its string.
  EXPECT_EQ(vrxCexRoomText("unsubscribe", "pair-A\"]}-B"), R"({"e": "unsubscribe","rooms": ["pair-A\"]}-B"]})");
  EXPECT_EQ(vrxCexPingText(1700000000), R"({"e": "ping", "time": 1700000000})");
  // cxp15Min becomes "15m", and the pair becomes the room "pair-BTC-USD".
  EXPECT_EQ(vrxCexChartText(cxp15Min, "BTC", "USD"), R"({"e": "init-ohlcv","i": "15m","rooms": ["pair-BTC-USD"]})");
  EXPECT_EQ(vrxCexPeriodToString(cxp1Week), "1w");
  // A value outside the enum gives an empty text.
  EXPECT_EQ(vrxCexPeriodToString(TvrxWSCexPeriods(99)), "");
  EXPECT_EQ(vrxCexOrderTypeToString(cxoSell), "sell");
}

TEST(CexStreamTexts, RequestsAreValidJSONWithTheCallersDigits) {
  using TCall = std::function<void(TvrxWSAPI_Cex&)>;
  struct Case {
    const char* Name;
    TCall Call;
    const char* Expected;
  };
  // Each case runs on a fresh API, so the counter in the oid is always 1. The oid is seconds,
  // counter and event joined by '_'. Amounts go out as JSON numbers and prices as strings, each
  // with exactly the caller's digits.
  const Case cases[] = {
      {"balance", [](auto& a) { a.GetBalance(); }, R"({"e":"get-balance","oid":"1700000000_1_get-balance"})"},
      {"ticker: the pair is the data", [](auto& a) { a.GetTicker("BTC", "USD"); },
       R"({"e":"ticker","data":["BTC","USD"],"oid":"1700000000_1_ticker"})"},
      {"ticker without a pair", [](auto& a) { a.GetTicker("", "USD"); },
       R"({"e":"ticker","oid":"1700000000_1_ticker"})"},
      {"open orders: the pair inside data", [](auto& a) { a.GetOpenOrders("BTC", "USD"); },
       R"({"e":"open-orders","data":{"pair":["BTC","USD"]},"oid":"1700000000_1_open-orders"})"},
      {"order book", [](auto& a) { a.SubscribeOrderBook("BTC", "USD", false, 0); },
       R"({"e":"order-book-subscribe","data":{"pair":["BTC","USD"],"subscribe":false,"depth":0},)"
       R"("oid":"1700000000_1_order-book-subscribe"})"},
      {"order book off", [](auto& a) { a.UnSubscribeOrderBook("BTC", "USD"); },
       R"({"e":"order-book-unsubscribe","data":{"pair":["BTC","USD"]},"oid":"1700000000_1_order-book-unsubscribe"})"},
      // The amount a number, the price a string, both exactly as given: no "0.00".
      {"order", [](auto& a) { a.PlaceOrder("BTC", "USD", "1.5", "2", cxoBuy); },
       R"({"e":"place-order","data":{"pair":["BTC","USD"],"amount":1.5,"price":"2","type":"buy"},)"
       R"("oid":"1700000000_1_place-order"})"},
      {"small order", [](auto& a) { a.PlaceOrder("BTC", "USD", "0.00012345", "241.94771234", cxoSell); },
       R"({"e":"place-order","data":{"pair":["BTC","USD"],"amount":0.00012345,"price":"241.94771234",)"
       R"("type":"sell"},"oid":"1700000000_1_place-order"})"},
      {"cancel-replace", [](auto& a) { a.CancelReplaceOrder("24129", "BTC", "USD", "0.02", "240.5", cxoBuy); },
       R"({"e":"cancel-replace-order","data":{"pair":["BTC","USD"],"order_id":"24129","amount":0.02,)"
       R"("price":"240.5","type":"buy"},"oid":"1700000000_1_cancel-replace-order"})"},
      {"order id escaped", [](auto& a) { a.GetOrderRequest("1\",\"x\":\"{"); },
       R"({"e":"get-order","data":{"order_id":"1\",\"x\":\"{"},"oid":"1700000000_1_get-order"})"},
      {"an id that looks like JSON stays a string", [](auto& a) { a.CancelOrderRequest("{\"a\":1}"); },
       R"({"e":"cancel-order","data":{"order_id":"\u007b\"a\":1}"},"oid":"1700000000_1_cancel-order"})"},
      {"archived", [](auto& a) { a.GetArchivedOrders("BTC", "USD", 100); },
       R"({"e":"archived-orders","data":{"pair":["BTC","USD"],"limit":100},"oid":"1700000000_1_archived-orders"})"},
      {"open position", [](auto& a) { a.OpenPosition("BTC", "USD", "BTC", 1, 3, true, "650.3232", "0.00001"); },
       R"({"e":"open-position","data":{"pair":["BTC","USD"],"amount":"1","symbol":"BTC","leverage":"3",)"
       R"("ptype":"long","anySlippage":"true","eoprice":"650.3232","stopLossPrice":"0.00001"},)"
       R"("oid":"1700000000_1_open-position"})"},
      {"position", [](auto& a) { a.GetPosition("104102"); },
       R"({"e":"get-position","data":{"id":104102},"oid":"1700000000_1_get-position"})"},
      {"open positions", [](auto& a) { a.GetOpenPositions("BTC", "USD"); },
       R"({"e":"open-positions","data":{"pair":["BTC","USD"]},"oid":"1700000000_1_open-positions"})"},
      {"close position", [](auto& a) { a.ClosePosition("104034", "BTC", "USD"); },
       R"({"e":"close-position","data":{"pair":["BTC","USD"],"id":"104034"},"oid":"1700000000_1_close-position"})"},
      {"pair symbols escaped", [](auto& a) { a.GetOpenOrders("B\"T", "U\\"); },
       R"({"e":"open-orders","data":{"pair":["B\"T","U\\"]},"oid":"1700000000_1_open-orders"})"},
  };
  // A single call must write exactly one text, equal to the expected one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto api = MakeRecording();
    c.Call(*api);
    ASSERT_EQ(api->Sent().size(), 1u);
    EXPECT_EQ(api->Sent()[0], c.Expected);
  }
}

TEST(CexStreamTexts, RefusedRequestsWriteNothingAndTakeNoNumber) {
  using TCall = std::function<void(TvrxWSAPI_Cex&)>;
  struct Case {
    const char* Name;
    TCall Call;
    bool PairMissing;  // else a value refused
  };
  // A missing pair part throws EvrxWSCexRequest. A malformed decimal (exponent, comma, empty,
  // leading zero, embedded JSON, words) or a non-numeric position id throws EvrxRESTValue.
  const Case cases[] = {
      {"order without a pair", [](auto& a) { a.PlaceOrder("", "USD", "1", "2", cxoBuy); }, true},
      {"replace without a pair", [](auto& a) { a.CancelReplaceOrder("1", "BTC", "", "1", "2", cxoBuy); }, true},
      {"order book without a pair", [](auto& a) { a.SubscribeOrderBook("BTC", "", true, 10); }, true},
      {"archived without a pair", [](auto& a) { a.GetArchivedOrders("", "", 10); }, true},
      {"position without a pair", [](auto& a) { a.OpenPosition("", "USD", "BTC", 1, 2, false, "1", "1"); }, true},
      {"close without a pair", [](auto& a) { a.ClosePosition("1", "BTC", ""); }, true},
      {"exponent", [](auto& a) { a.PlaceOrder("BTC", "USD", "1e-5", "2", cxoBuy); }, false},
      {"decimal comma", [](auto& a) { a.PlaceOrder("BTC", "USD", "1", "2,5", cxoBuy); }, false},
      {"empty amount", [](auto& a) { a.PlaceOrder("BTC", "USD", "", "2", cxoBuy); }, false},
      {"leading zero", [](auto& a) { a.PlaceOrder("BTC", "USD", "01.5", "2", cxoBuy); }, false},
      {"JSON in the amount", [](auto& a) { a.CancelReplaceOrder("1", "BTC", "USD", "1,\"x\":2", "2", cxoBuy); },
       false},
      {"text price", [](auto& a) { a.OpenPosition("BTC", "USD", "BTC", 1, 2, false, "abc", "1"); }, false},
      {"position id not a number", [](auto& a) { a.GetPosition("1}"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto api = MakeRecording();
    if (c.PairMissing)
      EXPECT_THROW(c.Call(*api), EvrxWSCexRequest);
    else
      EXPECT_THROW(c.Call(*api), EvrxRESTValue);
    // Nothing was written for a refused request.
    EXPECT_TRUE(api->Sent().empty());
    // The next request still gets number 1, so a refused request never uses up a counter value.
    api->GetBalance();
    ASSERT_EQ(api->Sent().size(), 1u);
    EXPECT_NE(api->Sent()[0].find("\"oid\":\"1700000000_1_get-balance\""), std::string::npos) << api->Sent()[0];
  }
  // Exact values pass as they are, whatever their number of decimals.
  EXPECT_EQ(vrxCexNumberText("0.000000001"), "0.000000001");
  EXPECT_EQ(vrxCexNumberText("-0.5"), "-0.5");
  EXPECT_EQ(vrxCexNumberText("0"), "0");
}

TEST(CexStreamTexts, MessagesAreClassified) {
  using K = TvrxCexMessageKind;
  struct Case {
    const char* Text;
    K Kind;
    const char* Event;
    const char* Text1;
    const char* Text2;
  };
  // The event is the "e" member: a string is unescaped (a"b), and an object keeps its JSON text.
  // Auth counts as signed in only when "ok" is the string "ok" (the boolean true is an error).
  // Text1 holds data.error or the disconnect reason, and Text2 the time. A request's error reply
  // stays a Message, and anything without "e", or not a JSON object, is None.
  const Case cases[] = {
      {R"({"e":"ping","time":1435927943922})", K::Ping, "ping", "", ""},
      {R"({"e":"auth","data":{"ok":"ok"},"ok":"ok","timestamp":1448034593})", K::Authenticated, "auth", "", ""},
      {R"({"e":"auth","data":{"error":"Invalid API key"},"ok":"error"})", K::AuthError, "auth", "Invalid API key", ""},
      {R"({"e":"auth","ok":"error"})", K::AuthError, "auth", "", ""},
      {R"({"e":"auth","data":{"ok":"ok"},"ok":true})", K::AuthError, "auth", "", ""},
      {R"({"e":"connected"})", K::Connected, "connected", "", ""},
      {R"({"e":"disconnected"})", K::Disconnected, "disconnected", "", ""},
      {R"({"e":"disconnecting","reason":"no pong response","time":1435927958905})", K::Disconnecting,
       "disconnecting", "no pong response", "1435927958905"},
      {R"({"e":"tick","data":{"symbol1":"BTC","price":"428.0123"}})", K::Message, "tick", "", ""},
      {R"({"e":"place-order","data":{"error":"Insufficient funds"},"oid":"1_2_place-order","ok":"error"})",
       K::Message, "place-order", "", ""},
      {R"({"e":{"x":1}})", K::Message, R"({"x":1})", "", ""},
      {R"({"e":"a\"b"})", K::Message, "a\"b", "", ""},
      {R"({"event":"ping"})", K::None, "", "", ""},
      {R"([{"e":"ping"}])", K::None, "", "", ""},
      {"not json", K::None, "", "", ""},
      {"", K::None, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxCexMessage m = vrxCexClassify(c.Text);
    EXPECT_EQ(m.Kind, c.Kind);
    EXPECT_EQ(m.Event, c.Event);
    EXPECT_EQ(m.Text1, c.Text1);
    EXPECT_EQ(m.Text2, c.Text2);
  }
}

TEST(CexStreamTexts, DispatchPongsAndRoutesByRawMessages) {
  auto api = MakeRecording();
  std::vector<std::string> lines;
  api->OnCexConnect = [&](TComponent*) { lines.push_back("connect"); };
  api->OnCexError = [&](TComponent*, const std::string& aError) { lines.push_back("error|" + aError); };
  api->OnCexMessage = [&](TComponent*, const std::string& e, const std::string&) { lines.push_back("msg|" + e); };
  api->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) { lines.push_back("raw|" + aText); };
  // A ping is answered with a pong write and raises no event, so no line appears for it.
  api->DoEventMessage(nullptr, R"({"e":"ping","time":1})");
  api->DoEventMessage(nullptr, R"({"e":"auth","data":{"error":"Invalid signature"},"ok":"error"})");
  api->DoEventMessage(nullptr, R"({"e":"tick"})");
  api->DoEventMessage(nullptr, "not json");
  // With RawMessages on, "connected" is not dispatched as a connect: it reaches OnMessage
  // unchanged, so no "connect" line ever appears.
  api->RawMessages = true;
  api->DoEventMessage(nullptr, R"({"e":"connected"})");
  EXPECT_EQ(lines, (std::vector<std::string>{"error|Invalid signature", "msg|tick", "raw|not json",
                                             R"(raw|{"e":"connected"})"}));
  // The pong is the only text written during the whole exchange.
  EXPECT_EQ(api->Sent(), std::vector<std::string>{R"({"e": "pong"})"});
}

TEST(CexStreamTexts, ConnectedResetsTheCounterAndThreadsNeverShareANumber) {
  auto api = MakeRecording();
  // Numbers 1 to 3 are used, then "connected" restarts the count at 1.
  for (int i = 0; i < 3; ++i) api->GetBalance();
  api->DoEventMessage(nullptr, R"({"e":"connected"})");
  api->GetOpenOrders("BTC", "USD");
  EXPECT_NE(api->Sent().back().find("\"oid\":\"1700000000_1_open-orders\""), std::string::npos);

  // A second reset, so the 8 × 200 = 1600 threaded requests are numbered from 1.
  api->DoEventMessage(nullptr, R"({"e":"connected"})");
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) api->GetBalance();
    });
  for (auto& t : threads) t.join();
  std::set<int> numbers;
  const std::vector<std::string> sent = api->Sent();
  // The first four texts are the three balances and the open-orders request.
  for (size_t i = 4; i < sent.size(); ++i) {
    const size_t at = sent[i].find("1700000000_");
    ASSERT_NE(at, std::string::npos) << sent[i];
    // at + 11 skips "1700000000_", ten digits and the '_'. stoi then reads the counter up to the
    // next '_'.
    numbers.insert(std::stoi(sent[i].substr(at + 11)));
  }
  // 1600 distinct numbers whose smallest is 1 and largest 1600 must be exactly 1..1600: none
  // shared, none skipped.
  EXPECT_EQ(numbers.size(), size_t(kThreads * kEach)) << "two requests shared a number";
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kThreads * kEach);
}

TEST(CexStreamTexts, EndpointAndNothingWithoutAClient) {
  auto api = TComponent::Create<TvrxWSAPI_Cex>();
  EXPECT_STREQ(api->ClassName(), "TvrxWSAPI_Cex");
  // The default endpoint with "/ws" appended; the endpoint set below gets the same suffix.
  EXPECT_EQ(api->GetURL(), "wss://ws.cex.io/ws");
  TvrxWSCex_Options other;
  other.ApiKey = "k";
  other.ApiSecret = "s";
  other.Endpoint = "wss://localhost:1";
  api->SetCex(other);
  EXPECT_EQ(api->Cex().ApiSecret, "s");
  EXPECT_EQ(api->GetURL(), "wss://localhost:1/ws");
  // Without a client these return without throwing.
  api->Authenticate();
  api->SubscribeTickers();
  api->GetBalance();
  EXPECT_TRUE(api->DoKeepAlive());
}

// The API on a client, its events recorded as lines.
struct TCexProbe : TStreamLinesProbe<TvrxWSAPI_Cex> {
  // The base probe supplies Probe, API, Add, WaitLine and Count. Every CEX event becomes a '|'
  // line, and Attach runs only after all handlers are set.
  explicit TCexProbe(TWSFixture& aFixture) : TStreamLinesProbe(aFixture) {
    API->Cex().ApiKey = kKey;
    API->Cex().ApiSecret = kSecret;
    API->Cex().Endpoint = aFixture.URL("");
    API->OnCexConnect = [this](TComponent*) { Add("connect"); };
    API->OnCexAuthenticated = [this](TComponent*) { Add("auth"); };
    API->OnCexError = [this](TComponent*, const std::string& aError) { Add("error|" + aError); };
    API->OnCexMessage = [this](TComponent*, const std::string& aEvent, const std::string& aMsg) {
      Add("message|" + aEvent + "|" + aMsg);
    };
    API->OnCexDisconnecting = [this](TComponent*, const std::string& aReason, const std::string& aTime) {
      Add("disconnecting|" + aReason + "|" + aTime);
    };
    API->OnCexDisconnect = [this](TComponent*) { Add("disconnect"); };
    API->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("raw|" + aText); };
    Attach();
  }
};

class CexStream : public ::testing::Test {
protected:
  // One fixture process for the suite, started with kKey and kSecret, and reset before each test.
  static void SetUpTestSuite() {
    Fixture = new TWSFixture(true, "interop/services/cex_stream_fixture.py",
                             std::string("--api-key ") + kKey + " --api-secret " + kSecret);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* CexStream::Fixture = nullptr;

TEST_F(CexStream, SignInRequestsRoomsAndTheServicesPing) {
  TCexProbe p(*Fixture);
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/ws");
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  // Connecting does not sign in: the API waits for Authenticate.
  ASSERT_EQ(p.WaitLine("connect"), "connect");

  // Account requests before the sign-in: the service's refusal, as an answer.
  p.API->GetBalance();
  // The refusal comes back as the request's own reply, a message event, not as an error event.
  EXPECT_NE(p.WaitLine("message|get-balance|").find(R"("error":"Please Login")"), std::string::npos);
  p.API->Authenticate();
  ASSERT_EQ(p.WaitLine("auth"), "auth");

  p.API->PlaceOrder("BTC", "USD", "0.00012345", "241.9477", cxoBuy);
  const std::string order = p.WaitLine("message|place-order|");
  // The service read the caller's digits: a "0.00" format would have sent 0.
  EXPECT_NE(order.find(R"("amount":"0.00012345")"), std::string::npos) << order;
  EXPECT_NE(order.find(R"("ok":"ok")"), std::string::npos) << order;
  EXPECT_NE(order.find(R"("oid":")"), std::string::npos) << order;
  p.API->SubscribeOrderBook("BTC", "USD", false, 0);
  EXPECT_NE(p.WaitLine("message|order-book-subscribe|").find(R"("ok":"ok")"), std::string::npos);
  p.API->GetTicker("BTC", "USD");
  // The ticker reply echoes the pair sent as the request's data.
  EXPECT_NE(p.WaitLine("message|ticker|").find(R"("pair":["BTC","USD"])"), std::string::npos);

  p.API->SubscribeTickers();
  EXPECT_NE(p.WaitLine("message|tick|"), "");
  p.API->SubscribePair("BTC", "USD");
  EXPECT_NE(p.WaitLine("message|md|").find("BTC:USD"), std::string::npos);
  p.API->SubscribeChart(cxp1Min, "BTC", "USD");
  EXPECT_NE(p.WaitLine("message|ohlcv24|"), "");

  // The service's ping is answered and raises nothing; then it gives up on us.
  Fixture->Send({R"({"e":"ping","time":1435927943922})"});
  Fixture->Send({R"({"e":"disconnecting","reason":"no pong response","time":1435927958905})"});
  EXPECT_EQ(p.WaitLine("disconnecting|"), "disconnecting|no pong response|1435927958905");
  Fixture->Send({"not json"});
  EXPECT_EQ(p.WaitLine("raw|"), "raw|not json");
  EXPECT_EQ(p.Count("message|ping"), 0u);
  // A non-JSON text reaches OnMessage only, and no "error" event was read from it.
  EXPECT_EQ(p.Count("message|error|"), 0u) << "the fixture read a message that is not JSON";

  // The pong comes after the texts written earlier, so the fixture is asked for 9, then 10, then
  // 11 texts, each with 3000 to arrive.
  bool ponged = false;
  for (int i = 0; i < 3 && !ponged; ++i)
    for (const auto& m : Fixture->Received(9 + i, 3000)) ponged = ponged || m.Data == R"({"e": "pong"})";
  EXPECT_TRUE(ponged);
}

TEST_F(CexStream, KeepAliveIsTheAPIsPing) {
  TCexProbe p(*Fixture);
  // A one-unit heartbeat, so the keep-alive fires soon after connecting.
  p.Probe.Client->HeartBeat().Interval = 1;
  p.Probe.Client->HeartBeat().Enabled = true;
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  bool pinged = false;
  for (int i = 1; i <= 4 && !pinged; ++i)
    for (const auto& m : Fixture->Received(size_t(i), 3000))
      pinged = pinged || m.Data.rfind(R"({"e": "ping", "time": )", 0) == 0;
  EXPECT_TRUE(pinged);
}

TEST_F(CexStream, RefusedSignInsRaiseTheServicesError) {
  struct Case {
    const char* Name;
    std::function<void(TvrxWSAPI_Cex&)> Spoil;
    const char* Error;
  };
  // Each case spoils one part of the sign-in, and the fixture names the refusal in its reply. The
  // stale clock runs 60000 ms behind, three times the 20-second window.
  const Case cases[] = {
      {"wrong secret", [](auto& a) { a.Cex().ApiSecret = "other"; }, "error|Invalid signature"},
      {"wrong key", [](auto& a) { a.Cex().ApiKey = "other"; }, "error|Invalid API key"},
      {"stale clock", [](auto& a) { a.Clock = [] { return vrxRESTUnixMs() - 60000; }; },
       "error|Timestamp is not in 20sec range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Reset per case, since several probes run within one test.
    Fixture->Reset();
    TCexProbe p(*Fixture);
    // Spoiled before connecting, so the only sign-in attempt uses the bad value.
    c.Spoil(*p.API);
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    ASSERT_EQ(p.WaitLine("connect"), "connect");
    p.API->Authenticate();
    EXPECT_EQ(p.WaitLine("error|"), c.Error);
    // A refused sign-in raises only the error, never the authenticated event.
    EXPECT_EQ(p.Count("auth"), 0u);
  }
}

}  // namespace
}  // namespace cex_stream_test
}  // namespace vrx::test
