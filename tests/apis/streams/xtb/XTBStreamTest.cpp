// The XTB API: the command and subscription texts, how answers are sorted into events,
// and the API against the XTB fixture (tests/interop/services/xtb_fixture.py), which
// serves the command and the streaming connection on one port over TLS.
#include "apis/streams/xtb/vrxWebSocket_API_XTB.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "connections/client/vrxWebSocket_Client.h"
#include "core/base/vrxJSON.h"

#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"
#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace vrx::test {
namespace xtb_stream_test {
namespace {

constexpr const char* kUser = "1000001";
constexpr const char* kPassword = "xtb-fixture-pass";

// The local date-time of a Unix second, which the API converts back.
TDateTime LocalOf(int64_t aUnixSeconds) {
  const TDateTime utc = vrxUnixToDateTime(aUnixSeconds);
  return utc + (utc - vrxLocalToUTC(utc));
}

// Records what the API writes on either connection instead of sending it.
class TXTBRecorder : public TvrxWSAPI_XTB {
public:
  using TvrxWSAPI_XTB::TvrxWSAPI_XTB;
  std::vector<std::string> Commands, Stream;
  void Feed(const std::string& aText) { DoEventMessage(nullptr, aText); }

protected:
  void DoWriteData(const std::string& aText) override { Commands.push_back(aText); }
  void DoWriteStreamData(const std::string& aText) override { Stream.push_back(aText); }
};

TEST(XTBTexts, CommandsAreWrittenWithEveryValueEscapedAndNumbersAsNumbers) {
  auto api = TComponent::Create<TXTBRecorder>();
  TXTBRecorder& a = *api;
  a.XTB().User = "u\"1";
  a.XTB().Password = "{\"x\":1}";  // a text that looks like JSON stays a string
  const TDateTime t = LocalOf(1700000000);
  const std::string zero = std::to_string(vrxXTBTimeMs(0));
  struct Case {
    std::function<void()> Call;
    std::string Expected;
  };
  const Case cases[] = {
      {[&] { a.Login(); }, R"({"command":"login","arguments":{"userId":"u\"1","password":"{\"x\":1}"}})"},
      {[&] { a.Logout(); }, R"({"command":"logout"})"},
      {[&] { a.GetServerTime(); }, R"({"command":"getServerTime"})"},
      {[&] { a.GetChartLastRequest("EURUSD", xtbp4hr, t); },
       R"({"command":"getChartLastRequest","arguments":{"info":{"period":240,"start":1700000000000,"symbol":"EURUSD"}}})"},
      {[&] { a.GetChartRangeRequest("US500", xtbp1month, t, t + 1, -5); },
       R"({"command":"getChartRangeRequest","arguments":{"info":{"period":43200,"start":1700000000000,)"
       R"("end":1700086400000,"symbol":"US500","ticks":-5}}})"},
      {[&] { a.GetCommissionDef("X", 0.1); }, R"({"command":"getCommissionDef","arguments":{"symbol":"X","volume":0.1}})"},
      {[&] { a.GetMarginTrade("X", 2); }, R"({"command":"getMarginTrade","arguments":{"symbol":"X","volume":2}})"},
      {[&] { a.GetIbsHistory(t, 0); },
       R"({"command":"getIbsHistory","arguments":{"start":1700000000000,"end":)" + zero + "}}"},
      {[&] { a.GetNews(t, 0); }, R"({"command":"getNews","arguments":{"start":1700000000000,"end":0}})"},
      {[&] { a.GetTradesHistory(0, t); },
       R"({"command":"getTradesHistory","arguments":{"start":)" + zero + R"(,"end":1700000000000}})"},
      {[&] { a.GetProfitCalculation(1.3, xtbcSellStop, 1.25, "EURPLN", 1e-7); },
       R"({"command":"getProfitCalculation","arguments":{"closePrice":1.3,"cmd":5,"openPrice":1.25,"symbol":"EURPLN",)"
       R"("volume":1e-07}})"},
      {[&] { a.GetSymbol("a\\b"); }, R"({"command":"getSymbol","arguments":{"symbol":"a\\b"}})"},
      {[&] { a.GetTickPrices("EURUSD", -1, t); },
       R"({"command":"getTickPrices","arguments":{"level":-1,"symbols":["EURUSD"],"timestamp":1700000000000}})"},
      {[&] { a.GetTradeRecords(7489839); }, R"({"command":"getTradeRecords","arguments":{"orders":[7489839]}})"},
      {[&] { a.GetTrades(true); }, R"({"command":"getTrades","arguments":{"openedOnly":true}})"},
      {[&] { a.GetTradingHours("X\"]"); }, R"({"command":"getTradingHours","arguments":{"symbols":["X\"]"]}})"},
      {[&] { a.TradeTransaction(xtbcBuyLimit, "my \"note\"", t, 0, 0, 1.4, 0, "EURUSD", 1.5, xtbtPending, 0.1); },
       R"({"command":"tradeTransaction","arguments":{"tradeTransInfo":{"cmd":2,"customComment":"my \"note\"",)"
       R"("expiration":1700000000000,"offset":0,"order":0,"price":1.4,"sl":0,"symbol":"EURUSD","tp":1.5,"type":1,)"
       R"("volume":0.1}}})"},
      {[&] { a.TradeTransactionStatus(int64_t(1) << 40); },
       R"({"command":"tradeTransactionStatus","arguments":{"order":1099511627776}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    a.Commands.clear();
    c.Call();
    ASSERT_EQ(a.Commands.size(), 1u);
    EXPECT_EQ(a.Commands[0], c.Expected);
    TvrxJSON doc;
    doc.Read(a.Commands[0]);
    EXPECT_EQ(doc.Text(), a.Commands[0]) << "the JSON reader reads back what was written";
  }
  // Date-time 0 is converted like any other: the day before 1900, far below 0.
  EXPECT_LT(vrxXTBTimeMs(0), -2200000000000);
  // A value JSON cannot carry is refused before anything is written.
  a.Commands.clear();
  EXPECT_THROW(a.GetMarginTrade("X", std::nan("")), EvrxRESTValue);
  EXPECT_THROW(a.GetCommissionDef("X", std::numeric_limits<double>::infinity()), EvrxRESTValue);
  EXPECT_TRUE(a.Commands.empty());
  EXPECT_EQ(vrxXTBPeriodMinutes(TvrxWSXTBPeriod(9)), 0);
}

TEST(XTBTexts, SubscriptionsNeedALoginAndCarryItsSession) {
  auto api = TComponent::Create<TXTBRecorder>();
  TXTBRecorder& a = *api;
  a.Feed(R"({"status": true, "streamSessionId": "8469308861804289383"})");
  struct Case {
    std::function<void()> Call;
    const char* Expected;
  };
  const Case cases[] = {
      {[&] { a.SubscribeBalance(); }, R"({"command":"getBalance", "streamSessionId":"8469308861804289383"})"},
      {[&] { a.UnSubscribeNews(); }, R"({"command":"stopNews"})"},
      {[&] { a.SubscribeTradeStatus(); }, R"({"command":"getTradeStatus", "streamSessionId":"8469308861804289383"})"},
      {[&] { a.UnSubscribeKeepAlive(); }, R"({"command":"stopKeepAlive"})"},
      {[&] { a.SubscribeCandles("EUR\"USD"); },
       R"({"command":"getCandles", "streamSessionId":"8469308861804289383", "symbol": "EUR\"USD"})"},
      {[&] { a.UnSubscribeCandles("EURUSD"); }, R"({"command":"stopCandles", "symbol": "EURUSD"})"},
      {[&] { a.SubscribeTickPrices("EURUSD", 0, 0); },
       R"({"command":"getTickPrices","streamSessionId":"8469308861804289383","symbol":"EURUSD"})"},
      {[&] { a.SubscribeTickPrices("EURUSD", 5000, 2); },
       R"({"command":"getTickPrices","streamSessionId":"8469308861804289383","symbol":"EURUSD",)"
       R"("minArrivalTime":5000,"maxLevel":2})"},
      {[&] { a.UnSubscribeTickPrices("EURUSD"); }, R"({"command":"stopTickPrices", "symbol": "EURUSD"})"},
      {[&] { a.SubscribePing(); }, R"({"command":"ping", "streamSessionId":"8469308861804289383"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    a.Stream.clear();
    c.Call();
    ASSERT_EQ(a.Stream.size(), 1u);
    EXPECT_EQ(a.Stream[0], c.Expected);
  }
  // The session stays until the next login replaces it.
  a.Feed(R"({"status": true, "returnData": {"version": "2.5.0"}})");
  EXPECT_EQ(a.StreamSessionId(), "8469308861804289383");
  a.Feed(R"({"status": "true", "streamSessionId": 42})");
  EXPECT_EQ(a.StreamSessionId(), "42");
}

TEST(XTBTexts, AnswersAreSortedByTheirStatus) {
  struct Case {
    const char* Text;
    TvrxXTBAnswerKind Kind;
    const char* A;  // session id, or error code
    const char* B;  // error description
  };
  using K = TvrxXTBAnswerKind;
  const Case cases[] = {
      {R"({"status": true, "streamSessionId": "8469308861804289383"})", K::Login, "8469308861804289383", ""},
      {R"({"status": "true", "streamSessionId": "a\"b"})", K::Login, "a\"b", ""},
      {R"({"status": true, "returnData": {"streamSessionId": "x"}})", K::Message, "", ""},
      {R"({"status": true})", K::Message, "", ""},
      {R"({"status": false, "errorCode": "BE005", "errorDescr": "userPasswordCheck: Invalid login or password"})",
       K::Error, "BE005", "userPasswordCheck: Invalid login or password"},
      {R"({"status": false})", K::Error, "", ""},
      {R"({"status": "TRUE", "errorCode": 7})", K::Error, "7", ""},
      {R"({"status": null, "streamSessionId": "s"})", K::Error, "", ""},
      {R"({"status": {"ok": true}})", K::Error, "", ""},
      {R"({"command": "balance", "data": {"balance": 1}})", K::None, "", ""},
      {R"([{"status": true}])", K::None, "", ""},
      {"not json", K::None, "", ""},
      {"", K::None, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxXTBAnswer a = vrxXTBClassify(c.Text);
    EXPECT_EQ(a.Kind, c.Kind);
    if (c.Kind == K::Login) {
      EXPECT_EQ(a.StreamSessionId, c.A);
    }
    if (c.Kind == K::Error) {
      EXPECT_EQ(a.Code, c.A);
      EXPECT_EQ(a.Description, c.B);
    }
  }
}

TEST(XTBTexts, EndpointsOptionsAndNoStreamWithoutASession) {
  auto api = TComponent::Create<TvrxWSAPI_XTB>();
  EXPECT_EQ(api->GetURL(), "wss://ws.xtb.com/real");
  api->XTB().Demo = true;
  EXPECT_EQ(api->GetURL(), "wss://ws.xtb.com/demo");
  api->XTB().User = "u";
  api->XTB().Password = "p";
  TvrxWSXTB_Options copy;
  copy.Assign(api->XTB());
  EXPECT_TRUE(copy.Demo);
  EXPECT_EQ(copy.User + copy.Password, "up");
  // Before a login a subscription opens nothing; without a client the keep-alive
  // writes nothing and opens nothing either.
  api->SubscribeBalance();
  EXPECT_EQ(api->ClientStream(), nullptr);
  EXPECT_TRUE(api->DoKeepAlive());
  EXPECT_NE(api->ClientStream(), nullptr) << "the keep-alive makes the object";
  EXPECT_FALSE(api->ClientStream()->Active());
}

// ---- Against the fixture ----

struct TXTBProbe : TStreamLinesProbe<TvrxWSAPI_XTB> {
  TXTBProbe(TWSFixture& aFixture, const std::string& aUser, const std::string& aPassword, bool aDemo = true)
      : TStreamLinesProbe(aFixture) {
    API->XTB().User = aUser;
    API->XTB().Password = aPassword;
    API->XTB().Demo = aDemo;
    API->XTB().Endpoint = aFixture.URL("");
    auto add = [this](const std::string& aLine) { Add(aLine); };
    API->OnXTBConnect = [add](TComponent*, const std::string& aSession) { add("connect|" + aSession); };
    API->OnXTBMessage = [add](TComponent*, const std::string& aRaw) { add("message|" + aRaw); };
    API->OnXTBError = [add](TComponent*, const std::string& aCode, const std::string& aDescr, const std::string&) {
      add("error|" + aCode + "|" + aDescr);
    };
    API->OnMessage = [add](const TvrxWSConnectionPtr&, const std::string& aText) { add("raw|" + aText); };
    Attach();
  }
  // The session id of the login answer, "" when none came.
  std::string Session() {
    const std::string line = WaitLine("connect|");
    return line.empty() ? line : line.substr(8);
  }
};

class XTBService : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Fixture = new TWSFixture(true, "interop/services/xtb_fixture.py",
                             std::string("--user ") + kUser + " --password " + kPassword);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static void Hold(bool aOn) { Fixture->Command(std::string(R"({"cmd": "hold", "on": )") + (aOn ? "true" : "false") + "}"); }
  // The connection the fixture saw on aPath, waited for; 0 when none came.
  static int ConnectionOn(const std::string& aPath, size_t aAtLeast, size_t aClosed = 0) {
    int id = 0;
    for (const auto& c : Fixture->Connections(aAtLeast, aClosed))
      if (c.Path == aPath) id = c.Id;
    return id;
  }
  // The texts the fixture received on connection aConn once aAtLeast of all came.
  static std::vector<std::string> TextsOf(int aConn, size_t aAtLeast) {
    std::vector<std::string> texts;
    for (const auto& m : Fixture->Received(aAtLeast))
      if (m.Conn == aConn) texts.push_back(m.Data);
    return texts;
  }
  static TWSFixture* Fixture;
};
TWSFixture* XTBService::Fixture = nullptr;

TEST_F(XTBService, LoginCommandsAndTheStreamingSessionWithoutWaitingForIt) {
  TXTBProbe p(*Fixture, kUser, kPassword);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/demo");
  EXPECT_TRUE(p.Probe.Client->HeartBeat().Enabled);
  EXPECT_EQ(p.Probe.Client->HeartBeat().Interval, 15);
  const std::string session = p.Session();
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(p.API->StreamSessionId(), session);

  p.API->GetVersion();
  EXPECT_EQ(p.WaitLine("message|"), R"(message|{"status": true, "returnData": {"version": "2.5.0"}})");
  p.API->GetTradeRecords(7);
  EXPECT_NE(p.WaitLine(R"(message|{"status": true, "returnData": {"command": "getTradeRecords")")
                .find(R"("arguments": {"orders": [7]})"),
            std::string::npos);

  // The streaming connection's handshake is held: the subscription returns at once
  // and is sent once the connection is up.
  Hold(true);
  p.API->SubscribeBalance();
  p.API->SubscribeCandles("EURUSD");
  TvrxWSClient* stream = p.API->ClientStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Options().GetParameters(), "/demoStream");
  EXPECT_EQ(p.Count("message|{\"command\": \"balance\""), 0u);
  Hold(false);
  EXPECT_NE(p.WaitLine("message|{\"command\": \"balance\""), "");
  EXPECT_NE(p.WaitLine("message|{\"command\": \"candle\"").find(R"("symbol": "EURUSD")"), std::string::npos);
  const int command = ConnectionOn("/demo", 2);
  const int streaming = ConnectionOn("/demoStream", 2);
  ASSERT_TRUE(command && streaming);

  // The keep-alive: "ping" on both connections, the streaming one with the session.
  const size_t before = Fixture->Received().size();
  EXPECT_TRUE(p.API->DoKeepAlive());
  Fixture->Received(before + 2);
  EXPECT_EQ(TextsOf(command, before + 2).back(), R"({"command":"ping"})");
  EXPECT_EQ(TextsOf(streaming, before + 2).back(), R"({"command":"ping", "streamSessionId":")" + session + "\"}");

  // Exactly one login, as the first text; what the API does not read reaches OnMessage.
  const auto sent = TextsOf(command, 0);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.find("\"login\"") != s.npos; }), 1);
  EXPECT_EQ(sent.front().rfind(R"({"command":"login")", 0), 0u);
  Fixture->Send({"not json", R"({"command":"x"})"}, 1, command);
  EXPECT_EQ(p.WaitLine("raw|not"), "raw|not json");
  EXPECT_EQ(p.WaitLine("raw|{"), R"(raw|{"command":"x"})");
}

TEST_F(XTBService, RefusalsRaiseTheErrorEventAndOpenNoStream) {
  {
    TXTBProbe p(*Fixture, kUser, "wrong");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("error|"), "error|BE005|userPasswordCheck: Invalid login or password");
    p.API->GetMarginLevel();
    EXPECT_EQ(p.WaitLine("error|BE103"), "error|BE103|User is not logged");
    p.API->SubscribeBalance();
    EXPECT_EQ(p.API->ClientStream(), nullptr);
    EXPECT_EQ(p.Count("connect|"), 0u);
  }
  // Without a password no login is sent; a login the program asks for later is.
  Fixture->Reset();
  {
    TXTBProbe p(*Fixture, kUser, "", false);
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    p.API->Ping();
    EXPECT_EQ(p.WaitLine("error|"), "error|BE103|User is not logged");
    // The program subscribes from the login event, on the command connection's read
    // thread, while the streaming handshake is held: that thread goes on reading.
    p.API->OnXTBConnect = [&p](TComponent*, const std::string& aSession) {
      p.Add("connect|" + aSession);
      p.API->SubscribeTrades();
    };
    Hold(true);
    p.API->XTB().Password = kPassword;
    p.API->Login();
    EXPECT_FALSE(p.Session().empty());
    const int command = ConnectionOn("/real", 1);
    const auto sent = TextsOf(command, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], R"({"command":"ping"})");
    p.API->GetVersion();
    EXPECT_NE(p.WaitLine(R"(message|{"status": true, "returnData": {"version")"), "");
    EXPECT_EQ(p.Count(R"(message|{"command": "trade")"), 0u);
    Hold(false);
    EXPECT_NE(p.WaitLine(R"(message|{"command": "trade")"), "");
    EXPECT_NE(ConnectionOn("/realStream", 2), 0) << "the real service's streaming path";
  }
}

TEST_F(XTBService, ThePasswordNeverReachesTheTrafficLog) {
  const std::string password = "S3cr\"et-of-xtb";
  for (const bool unmask : {true, false}) {
    SCOPED_TRACE(unmask ? "decoded frames" : "raw bytes");
    Fixture->Reset();
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vrx-xtb-log-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(file);
    {
      TXTBProbe p(*Fixture, kUser, password);
      p.Probe.Client->LogFile().FileName = file.string();
      p.Probe.Client->LogFile().UnMaskFrames = unmask;
      p.Probe.Client->LogFile().Enabled = true;
      ASSERT_TRUE(p.Probe.Client->Connect(10000));
      EXPECT_EQ(p.WaitLine("error|"), "error|BE005|userPasswordCheck: Invalid login or password");
      p.Probe.Client->Disconnect(2000);
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().find("S3cr"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Sent"), std::string::npos) << "the log was written";
    if (unmask) {
      EXPECT_NE(log.str().find(R"({"command":"login","arguments":{"userId":"1000001","password":"***"}})"),
                std::string::npos)
          << log.str();
    }
    std::filesystem::remove(file);
  }
}

TEST_F(XTBService, ADisconnectClosesTheStreamAndTheNextLoginOpensItAgain) {
  TXTBProbe p(*Fixture, kUser, kPassword);
  p.Probe.Client->WatchDog().Enabled = false;  // the test reconnects by itself
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  const std::string first = p.Session();
  p.API->SubscribeKeepAlive();
  EXPECT_NE(p.WaitLine("message|{\"command\": \"keepAlive\""), "");
  const int command = ConnectionOn("/demo", 2);
  ASSERT_NE(command, 0);

  Fixture->Close(1000, "", command);
  ASSERT_EQ(Fixture->Connections(2, 2).size(), 2u) << "the streaming connection is closed with the command one";
  EXPECT_EQ(p.API->StreamSessionId(), first) << "kept until the next login";

  p.Probe.Note([&] { p.Lines.clear(); });
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  const std::string second = p.Session();
  EXPECT_NE(second, first);
  p.API->SubscribeNews();
  EXPECT_NE(p.WaitLine("message|{\"command\": \"news\""), "");
  const auto connections = Fixture->Connections(4);
  ASSERT_EQ(connections.size(), 4u);
  EXPECT_EQ(connections[3].Path, "/demoStream");
  EXPECT_EQ(TextsOf(connections[3].Id, 0).front(), R"({"command":"getNews", "streamSessionId":")" + second + "\"}");
}

// Callers, the keep-alive and both read threads share the streaming connection's
// state; then the API goes while that connection is still reading.
TEST_F(XTBService, ThreadsSubscribeWhileTheStreamComesUpAndTheAPIGoesWhileItReads) {
  TClientProbe probe;
  probe.Client->TLSOptions().RootCertFile = Fixture->CAFile();
  auto api = TComponent::Create<TvrxWSAPI_XTB>();
  api->XTB().User = kUser;
  api->XTB().Password = kPassword;
  api->XTB().Demo = true;
  api->XTB().Endpoint = Fixture->URL("");
  int candles = 0, sessions = 0, pongs = 0;  // under the probe's lock
  api->OnXTBConnect = [&](TComponent*, const std::string&) { probe.Note([&] { ++sessions; }); };
  api->OnXTBMessage = [&](TComponent*, const std::string& aRaw) {
    if (aRaw.find("\"candle\"") != std::string::npos) probe.Note([&] { ++candles; });
    if (aRaw == R"({"status": true})") probe.Note([&] { ++pongs; });
  };
  // No heart-beat tick of its own during the test: the keep-alives are the thread's.
  probe.Client->HeartBeat().Interval = 600;
  probe.Client->HeartBeat().Enabled = true;
  api->SetClient(probe.Client.get());
  ASSERT_TRUE(probe.Client->Connect(10000));
  ASSERT_TRUE(probe.Wait([&] { return sessions == 1; }, 10000));

  Hold(true);
  constexpr int kThreads = 4, kEach = 5;
  std::atomic<bool> stop{false};
  int pings = 0;
  std::thread keepAlive([&] {
    // A few hundred keep-alives at most, while the callers run.
    for (; pings < 200 && !stop; ++pings) {
      api->DoKeepAlive();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        api->SubscribeCandles("S" + std::to_string(t) + "-" + std::to_string(i));
        if (t == 0 && i == 2) Hold(false);  // the connection comes up among the calls
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_TRUE(probe.Wait([&] { return candles == kThreads * kEach; }, 10000));
  stop = true;
  keepAlive.join();

  // Each subscription once, each caller's in its order.
  const int streaming = ConnectionOn("/demoStream", 2);
  std::map<int, int> next;
  int seen = 0;
  for (const std::string& text : TextsOf(streaming, 0)) {
    const size_t at = text.find("\"symbol\": \"S");
    if (at == std::string::npos) continue;
    const int t = text[at + 12] - '0';
    EXPECT_EQ(std::stoi(text.substr(at + 14)), next[t]++) << text;
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kEach);

  // The command connection quiet (every ping answered: the API is no longer in its
  // read thread), a burst on the streaming connection, and the API destroyed in its
  // midst.
  EXPECT_TRUE(probe.Wait([&] { return pongs == pings; }, 10000));
  EXPECT_EQ(Fixture->Send({R"({"command":"tickPrices","data":{"n":{{n}}}})"}, 300, streaming), 300);
  api.reset();
  ASSERT_EQ(Fixture->Connections(2, 1).size(), 2u);
  EXPECT_EQ(ConnectionOn("/demoStream", 2, 1), streaming);
}

}  // namespace
}  // namespace xtb_stream_test
}  // namespace vrx::test
