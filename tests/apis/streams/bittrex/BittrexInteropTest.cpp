// The Bittrex API on a real WebSocket client against the exchange's hub fixture
// (tests/interop/services/bittrex_fixture.py, on the classic SignalR hub fixture) over
// TLS: subscriptions and their refusals, authentication checked by the fixture,
// heart-beats, compressed payloads, corrupt ones (the connection goes on), one past
// MaxMessageBytes (the connection ends with 1009, nothing delivered), a text that is
// no hub frame, and the traffic log without the authentication's arguments.
#include "BittrexTestSupport.h"

#include "../signalr/SignalRHubFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vrx::test {
namespace bittrex_interop_test {
namespace {

using TClient = THubClient<TvrxWSAPI_Bittrex>;

class TBittrexFixture : public THubFixture {
public:
  TBittrexFixture()
      : THubFixture("interop/services/bittrex_fixture.py",
                    "--keepalive 0.3 --api-key test-key --api-secret test-secret") {}
  // Sends one frame holding the invocations (JSON objects of the fixture's command).
  int Push(const std::string& aInvocations) {
    return Count(Command(R"({"cmd": "bittrex_push", "invocations": [)" + aInvocations + "]}"), "connections");
  }
  // The error codes of the authentications seen ("null" for a success).
  std::vector<std::string> Authentications(size_t aAtLeast) {
    const std::string answer =
        Command(R"({"cmd": "bittrex_auth", "wait": )" + std::to_string(aAtLeast) + "}", 15000);
    TvrxJSON doc;
    doc.Read(answer);
    std::vector<std::string> out;
    IvrxObjectJSON list = doc.GetNode("attempts");
    for (int i = 0; list && i < list->GetCount(); ++i)
      out.push_back(list->GetItem(i)->GetNode("error_code")->GetValue().AsString());
    return out;
  }
};

std::string FileText(const std::string& aPath) {
  std::ifstream f(aPath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Prepare(TClient& c, const std::string& aSecret = "test-secret") {
  c.API->Bittrex().ApiKey = "test-key";
  c.API->Bittrex().ApiSecret = aSecret;
  BindBittrexEvents(*c.API, c.Events);
}

TEST(BittrexInterop, AStreamSessionWithTheHub) {
  TBittrexFixture hub;
  TClient c(hub);
  Prepare(c);
  const std::string log = ::testing::TempDir() + "bittrex_interop.log";
  std::remove(log.c_str());
  c.Client->LogFile().Enabled = true;
  c.Client->LogFile().FileName = log;
  c.Client->SetActiveValue(true);
  ASSERT_EQ(c.Events.WaitFor("connect"), "connect");
  EXPECT_EQ(hub.Requests("negotiate", 1).at(0).Header("User-Agent"), "Mozilla/5.0");

  c.API->SubscribeHeartBeat();
  EXPECT_EQ(c.Events.WaitFor("subscribed:heartbeat"), "subscribed:heartbeat");
  c.API->SubscribeCandle("BTC-USD", btxc5Hour);
  EXPECT_EQ(c.Events.WaitFor("subscribed:candle"), "subscribed:candle_BTC-USD_HOUR_1");
  c.API->SubscribeOrder();
  EXPECT_EQ(c.Events.WaitFor("error:"), "error:UNAUTHORIZED");
  c.Events.Take();
  c.API->SubscribeTicker("not a market");
  EXPECT_EQ(c.Events.WaitFor("error:"), "error:INVALID_CHANNEL");

  c.API->Authenticate();
  EXPECT_EQ(c.Events.WaitFor("authenticated"), "authenticated");
  EXPECT_EQ(hub.Authentications(1), std::vector<std::string>{"null"});
  EXPECT_TRUE(c.API->IsAuthenticated(10000));
  c.API->SubscribeOrder();
  EXPECT_EQ(c.Events.WaitFor("subscribed:order"), "subscribed:order");

  c.Events.Take();
  EXPECT_EQ(hub.Push(R"({"method": "heartbeat"})"), 1);
  EXPECT_EQ(c.Events.WaitFor("heartbeat"), "heartbeat");
  c.Events.Take();
  // One frame: a payload, a corrupt one, one that is no Base64, and a payload again.
  hub.Push(R"({"method": "trade", "payload": {"sequence": 7, "deltas": [{"rate": "1.5"}]}},)"
           R"({"method": "orderBook", "argument": "AAAAAAAA"}, {"method": "ticker", "argument": "%%%%"},)"
           R"({"method": "balance", "payload_text": "{\"n\":1}"})");
  EXPECT_EQ(c.Events.WaitFor("message:balance"), R"(message:balance|{"n":1})");
  const std::vector<std::string> lines = c.Events.Take();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"(message:trade|{"sequence": 7, "deltas": [{"rate": "1.5"}]})");
  EXPECT_EQ(lines[1].rfind("error:The payload could not be inflated: orderBook", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "error:The payload is not Base64: ticker");
  hub.Send({"not a hub frame"});
  EXPECT_EQ(c.Events.WaitFor("other:"), "other:not a hub frame");

  // The hub says the authentication runs out; the API signs in again.
  hub.Push(R"({"method": "authenticationExpiring"})");
  EXPECT_EQ(hub.Authentications(2), (std::vector<std::string>{"null", "null"}));

  c.Client->Disconnect(3000);
  const std::string traffic = FileText(log);
  EXPECT_NE(traffic.find(R"("M":"authenticate","A":["***"])"), std::string::npos) << traffic.substr(0, 2000);
  EXPECT_EQ(traffic.find("test-key"), std::string::npos);
  std::remove(log.c_str());
}

TEST(BittrexInterop, APayloadPastMaxMessageBytesEndsTheConnection) {
  TBittrexFixture hub;
  TClient c(hub);
  Prepare(c);
  c.API->Bittrex().MaxMessageBytes = 100000;
  c.Client->SetActiveValue(true);
  ASSERT_EQ(c.Events.WaitFor("connect"), "connect");
  hub.Push(R"({"method": "orderBook", "inflated_bytes": 100000}, {"method": "trade", "payload": {"n": 1}})");
  EXPECT_EQ(c.Events.WaitFor("message:orderBook"), R"(message:orderBook|{"pad":")" + std::string(99990, '0') + "\"}");
  hub.Push(R"({"method": "orderBook", "inflated_bytes": 100001}, {"method": "trade", "payload": {"n": 2}})");
  EXPECT_EQ(c.Events.WaitFor("error:"), "error:The payload inflates past MaxMessageBytes: orderBook");
  EXPECT_EQ(c.Events.WaitFor("disconnect:"), "disconnect:1009");
  const auto connections = hub.Connections(1, 1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].CloseCode, 1009);
  EXPECT_EQ(c.Events.Count("message:trade"), 1u) << "nothing after the refused payload";
}

TEST(BittrexInterop, AWrongSecretIsRefusedByTheHub) {
  TBittrexFixture hub;
  TClient c(hub);
  Prepare(c, "wrong-secret");
  c.Client->SetActiveValue(true);
  ASSERT_EQ(c.Events.WaitFor("connect"), "connect");
  c.API->Authenticate();
  EXPECT_EQ(c.Events.WaitFor("error:"), "error:INVALID_SIGNATURE");
  EXPECT_FALSE(c.API->IsAuthenticated(10000));
  EXPECT_EQ(hub.Authentications(1), std::vector<std::string>{"INVALID_SIGNATURE"});
}

}  // namespace
}  // namespace bittrex_interop_test
}  // namespace vrx::test
