// The FXCM API against the service played on a real Socket.IO server (npm socket.io
// 4.8.4 with the FXCM events and REST answers of the service's public REST API
// document, tests/interop/socketio_server_fixture.mjs --fxcm), over TLS with the kit's
// CA: the token in the handshake, the socket id from the namespace answer (Socket.IO
// 4) or the handshake (Socket.IO 2, what the service runs), every REST operation with
// its bearer, the pushed price and table updates, the demo host, a refused token, and
// neither token nor socket id in the traffic log.
#include "../socketio/SocketIOServers.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vrx::test {
namespace fxcm_service_test {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef01234567";
// User agent, accept and content type of a POST; a GET has no body and so no type.
const std::string kHeaders = " request|application/json|application/x-www-form-urlencoded";
const std::string kGetHeaders = " request|application/json|";

class FXCMService : public ::testing::Test {
protected:
  void SetUp() override {
    if (!ServerPresent(sioNode4)) GTEST_SKIP() << ServerMissing(sioNode4);
    Server = std::make_unique<TSocketIOServer>(sioNode4, true, "--fxcm " + kToken);
  }
  // A client whose FXCM host is the fixture (the production host by default, the demo
  // host with aDemo).
  std::unique_ptr<TSocketIOProbe<TvrxWSAPI_FXCM>> Probe(TwsSocketIOAPI aGeneration, const std::string& aToken,
                                                         bool aDemo = false) {
    auto p = std::make_unique<TSocketIOProbe<TvrxWSAPI_FXCM>>(*Server, aGeneration, true);
    const std::string host = "localhost:" + std::to_string(Server->Port());
    TvrxWSFXCM_Options& o = p->API->FXCM();
    (aDemo ? o.DemoHost : o.Host) = host;
    (aDemo ? o.Host : o.DemoHost) = "unused.invalid";
    o.Demo = aDemo;
    o.AccessToken = aToken;
    p->Client->SetURL(p->API->GetURL());
    return p;
  }
  std::unique_ptr<TSocketIOServer> Server;
};

TEST_F(FXCMService, ASocketIO4SessionWithEveryRESTOperation) {
  const std::string log = ::testing::TempDir() + "fxcm_traffic.log";
  std::remove(log.c_str());
  auto p = Probe(ioAPI4, kToken);
  p->Client->LogFile().Enabled = true;
  p->Client->LogFile().FileName = log;
  p->Client->SetActiveValue(true);
  // The namespace answer gives the socket id; FXCM takes it and announces the join.
  const std::string answer = p->WaitPrefix(R"(40{"sid":")");
  ASSERT_NE(answer, "<none>") << p->Trace();
  EXPECT_EQ(answer, R"(40{"sid":")" + p->API->SessionId() + "\"}");
  ASSERT_TRUE(p->Wait([&] { return p->AfterConnects == 1; })) << p->Trace();
  EXPECT_EQ(p->API->SocketIO().Parameters(), "&access_token=" + kToken);

  // Market data: the subscription answers and the socket brings the price updates.
  EXPECT_NE(p->API->SubscribeMarketData("EUR", "USD").find(R"("executed":true)"), std::string::npos);
  EXPECT_EQ(Server->WaitLog("rest POST /subscribe"), "rest POST /subscribe pairs=EUR%2FUSD bearer" + kHeaders);
  EXPECT_EQ(p->WaitPrefix(R"(42["EUR/USD")"),
            R"(42["EUR/USD","{\"Updated\":1503314642,\"Rates\":[1.17614,1.17637,1.1771,1.17298],\"Symbol\":\"EUR/USD\"}"])");
  EXPECT_NE(p->API->SubscribeTradingTables(tmoOrder).find(R"("executed":true)"), std::string::npos);
  EXPECT_NE(p->WaitPrefix(R"(42["Order")"), "<none>");

  struct Call {
    std::function<std::string()> Run;
    const char* Logged;  // the request as the service saw it
    const char* Answer;  // a piece of the answer
  };
  auto& api = *p->API;
  const std::vector<Call> calls = {
      {[&] { return api.GetSymbols(); }, "rest GET /trading/get_instruments/?  bearer", R"("symbol":"EUR/USD")"},
      {[&] { return api.SnapshotTradingTables(tmoOffer); }, "rest GET /trading/get_model/?models=Offer  bearer",
       R"("offers":[])"},
      {[&] { return api.UpdateSubscriptions("EUR", "USD", true); },
       "rest POST /trading/update_subscriptions symbol=EUR%2FUSD&visible=true bearer", R"("executed":true)"},
      {[&] { return api.UnSubscribeMarketData("EUR", "USD"); }, "rest POST /unsubscribe pairs=EUR%2FUSD bearer",
       R"("pairs":"EUR/USD")"},
      {[&] { return api.UnSubscribeTradingTables(tmoOrder); }, "rest POST /trading/unsubscribe models=Order bearer",
       R"("executed":true)"},
      {[&] { return api.TradingOrder(tmeOpenTrade, "account_id=1537581&symbol=EUR%2FUSD&is_buy=false&amount=5"); },
       "rest POST /trading/open_trade account_id=1537581&symbol=EUR%2FUSD&is_buy=false&amount=5 bearer",
       R"("orderId":81712802)"},
      {[&] { return api.GetHistoricalData(1, tmfHour4, 10); }, "rest GET /candles/1/H4/?num=10  bearer",
       R"("period_id":"H4")"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.Logged);
    Server->Clear();
    EXPECT_NE(c.Run().find(c.Answer), std::string::npos);
    EXPECT_EQ(Server->WaitLog("rest "), c.Logged + (std::string(c.Logged).rfind("rest GET", 0) == 0 ? kGetHeaders : kHeaders));
  }

  const std::string sid = p->API->SessionId();
  p->Client->SetActiveValue(false);
  std::ifstream in(log);
  std::stringstream traffic;
  traffic << in.rdbuf();
  ASSERT_NE(traffic.str().find(R"(40{"sid":"***"})"), std::string::npos) << traffic.str();
  EXPECT_EQ(traffic.str().find(kToken), std::string::npos);
  EXPECT_EQ(traffic.str().find(sid), std::string::npos);
  std::remove(log.c_str());
}

TEST_F(FXCMService, TheSocketIO2GenerationOfTheServiceUsesTheHandShakesSessionId) {
  auto p = Probe(ioAPI2, kToken, /*aDemo*/ true);
  p->Client->SetActiveValue(true);
  // Socket.IO 2 joins the main namespace by itself.
  ASSERT_TRUE(p->Wait([&] { return p->AfterConnects == 1; })) << p->Trace();
  EXPECT_FALSE(p->API->SessionId().empty());
  EXPECT_NE(p->API->GetSymbols().find(R"("executed":true)"), std::string::npos);
  EXPECT_EQ(Server->WaitLog("rest GET"), "rest GET /trading/get_instruments/?  bearer" + kGetHeaders);
}

TEST_F(FXCMService, WithoutTheTokenTheServiceRefusesSocketAndRequests) {
  auto p = Probe(ioAPI4, "");
  p->Client->SetActiveValue(true);
  EXPECT_EQ(p->WaitPrefix("44"), R"(44{"message":"Unauthorized"})");
  EXPECT_FALSE(p->API->SessionId().empty()) << "the engine session stands; only the namespace was refused";
  try {
    p->API->GetSymbols();
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& E) {
    EXPECT_EQ(E.ErrorCode(), 401);
  }
  EXPECT_EQ(Server->WaitLog("rest GET"), "rest GET /trading/get_instruments/?  none" + kGetHeaders);
}

}  // namespace
}  // namespace fxcm_service_test
}  // namespace vrx::test
