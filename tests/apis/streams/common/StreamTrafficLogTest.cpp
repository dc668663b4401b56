// Every streaming API that carries a credential, against its service fixture with the
// client's traffic log on, in the decoded mode (the default) and in the raw mode: the
// API connects and does what it signs, and the log then holds none of the credentials
// it was given, the signatures and tokens it sent, or the session secrets the service
// handed it.
#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"
#include "../../rest/binance/BinanceRESTTestSupport.h"
#include "../../rest/kraken/KrakenTestSupport.h"
#include "../../rest/kucoin/KucoinRESTTestSupport.h"
#include "../pusher/PusherTestSupport.h"
#include "../socketio/SocketIOServers.h"
#include "core/base/vrxBase_Helpers.h"
#include "../../rest/threecommas/ThreeCommasTestSupport.h"
#include "apis/streams/vrxWebSocket_APIs.h"
#include "core/base/vrxBase_Encoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace vrx::test {
namespace stream_traffic_log_test {
namespace {

// Long runs of the characters of keys, signatures and tokens (hex, base64, base64url)
// in what the service received: every signature and token the API sent.
std::vector<std::string> LongTokens(const std::string& aText) {
  std::vector<std::string> tokens;
  auto isTokenChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-';
  };
  for (size_t i = 0; i < aText.size();) {
    size_t end = i;
    while (end < aText.size() && isTokenChar(aText[end])) ++end;
    // A path of words ("/spotMarket/tradeOrders") names a topic, not a secret.
    const bool path = aText[i] == '/' && std::all_of(aText.begin() + i, aText.begin() + end, [](char c) {
      return c == '/' || std::isalpha(static_cast<unsigned char>(c));
    });
    if (end - i >= 20 && !path) tokens.push_back(aText.substr(i, end - i));
    i = end == i ? i + 1 : end;
  }
  return tokens;
}

// Attaches aAPI to the probe's client, trusting the fixture's CA.
template <class TAPI>
TAPI& NewAPI(TClientProbe& aProbe, TWSFixture& aFixture) {
  aProbe.Client->TLSOptions().RootCertFile = aFixture.CAFile();
  return *TComponent::CreateOwned<TAPI>(aProbe.Client.get());
}

// The connected API has written its signed message (the aCount-th the fixture
// received) and the answer has had time to come back into the log.
void AwaitSigned(TWSFixture& aFixture, size_t aCount) {
  ASSERT_GE(aFixture.Received(aCount).size(), aCount);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Attaches aAPI to the probe's client, connects, runs aSign (none: connecting signs)
// and waits for the signed message; no secrets of the service's own.
std::vector<std::string> ConnectAndSign(TvrxWSAPI_client& aAPI, TClientProbe& aProbe, TWSFixture& aFixture,
                                        const std::function<void()>& aSign = {}) {
  aAPI.SetClient(aProbe.Client.get());
  EXPECT_TRUE(aProbe.Client->Connect(10000));
  if (aSign) aSign();
  AwaitSigned(aFixture, 1);
  return {};
}

// The fixture's second port (the REST side of a service that has one), from its info.
int RESTPort(TWSFixture& aFixture) {
  IvrxJSON info = vrxCreateJSON();
  info->Read(aFixture.Command(R"({"cmd": "info"})"));
  return int(info->GetNode("rest_port")->GetValue().AsInteger());
}

// Waits up to 10 s for aDone.
bool Eventually(const std::function<bool()>& aDone) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The secrets a row's run found: what the service handed the API (listen keys,
// session ids) and what the API sent that a fixture of the kit does not record.
using TFound = std::vector<std::string>;

struct TLogCase {
  const char* Name;
  // The service's fixture program (a kit WebSocket fixture); none: the row runs a
  // server of its own (RunOwn).
  const char* Script;
  std::string Args;
  // Credentials the API was given.
  std::vector<std::string> Given;
  // Sets the API up on the probe's client, connects, signs.
  std::function<TFound(TWSFixture&, TClientProbe&)> Run;
  std::function<TFound(TClientProbe&)> RunOwn = {};
  // Whether the row's peer is installed (PeerCheck.h); none: always.
  std::function<bool()> Present = {};
};

const std::string kCoinbaseSecret = vrxEncodeBase64("vrx-coinbase-feed-secret");
const std::string kDiscordToken = "vrx-discord-bot-token-0123456789";
const std::string kHubSession = "vrxhubsession0123456789abcdef";
const std::string kFXCMToken = "0123456789abcdef0123456789abcdef01234567";

// The strings of the fixture's answer to aCommand under aList (members aMember of its
// objects, or the items themselves).
std::vector<std::string> FixtureList(TWSFixture& aFixture, const std::string& aCommand, const char* aList,
                                     const char* aMember = nullptr) {
  IvrxJSON answer = vrxCreateJSON();
  answer->Read(aFixture.Command(aCommand));
  std::vector<std::string> values;
  IvrxObjectJSON list = answer->GetNode(aList);
  for (int i = 0; list && i < list->GetCount(); ++i) {
    IvrxObjectJSON item = aMember ? list->GetItem(i)->GetNode(aMember) : list->GetItem(i);
    values.push_back(vrxJSONUnescape(item->GetValue().AsString()));
  }
  return values;
}

std::vector<TLogCase> Cases() {
  return {
      {"BitMEX", "interop/services/bitmex_stream_fixture.py", "--api-key vrx-bitmex-key --api-secret vrx-bitmex-secret",
       {"vrx-bitmex-key", "vrx-bitmex-secret"},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_Bitmex>(p, f);
         api.Bitmex().ApiKey = "vrx-bitmex-key";
         api.Bitmex().ApiSecret = "vrx-bitmex-secret";
         api.Bitmex().Endpoint = f.URL("");
         return ConnectAndSign(api, p, f, [&] {
           api.Authenticate();
         });
       }},
      {"Bybit", "interop/services/bybit_stream_fixture.py", "--api-key vrx-bybit-key --api-secret vrx-bybit-secret",
       {"vrx-bybit-key", "vrx-bybit-secret"},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWS_API_Bybit_USDT_Perpetual>(p, f);
         api.Bybit().ApiKey = "vrx-bybit-key";
         api.Bybit().ApiSecret = "vrx-bybit-secret";
         api.Bybit().Endpoints.Production = f.URL("");
         return ConnectAndSign(api, p, f);
       }},
      {"3Commas", "interop/services/threecommas_fixture.py",
       std::string("--api-key ") + k3CommasKey + " --api-secret " + k3CommasSecret,
       {k3CommasKey, k3CommasSecret},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_ThreeCommas>(p, f);
         api.ThreeCommas().ApiKey = k3CommasKey;
         api.ThreeCommas().ApiSecret = k3CommasSecret;
         api.ThreeCommas().Endpoint = f.URL("/websocket");
         return ConnectAndSign(api, p, f, [&] {
           api.SubscribeDeals();
         });
       }},
      {"OKX", "interop/services/okx_stream_fixture.py",
       "--api-key vrx-okx-key --api-secret vrx-okx-secret --passphrase vrx-okx-pass",
       {"vrx-okx-key", "vrx-okx-secret", "vrx-okx-pass"},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_OKX>(p, f);
         api.OKX().ApiKey = "vrx-okx-key";
         api.OKX().ApiSecret = "vrx-okx-secret";
         api.OKX().Passphrase = "vrx-okx-pass";
         api.OKX().IsPrivate = true;
         api.OKX().Endpoints.Production = f.URL("");
         return ConnectAndSign(api, p, f);
       }},
      {"Coinbase", "interop/services/coinbase_stream_fixture.py",
       "--api-key vrx-coinbase-key --api-secret " + kCoinbaseSecret + " --passphrase vrx-pass",
       {"vrx-coinbase-key", kCoinbaseSecret, "vrx-pass"},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_Coinbase>(p, f);
         api.Coinbase().ApiKey = "vrx-coinbase-key";
         api.Coinbase().ApiSecret = kCoinbaseSecret;
         api.Coinbase().Passphrase = "vrx-pass";
         api.Coinbase().Endpoint = f.URL("/");
         return ConnectAndSign(api, p, f, [&] {
           api.SubscribeUser("BTC-USD");
         });
       }},
      {"Bitfinex", "interop/services/bitfinex_stream_fixture.py",
       "--api-key vrx-bitfinex-key --api-secret vrx-bitfinex-secret",
       {"vrx-bitfinex-key", "vrx-bitfinex-secret"},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_Bitfinex>(p, f);
         // The service's URL comes with the API; the fixture's after it.
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/ws/2/"));
         return ConnectAndSign(api, p, f, [&] {
           // Hex HMAC-SHA384 of "AUTH1700000000000" under the secret.
           api.Authenticate("vrx-bitfinex-key", "AUTH1700000000000", "1700000000000",
                            "ccf4e20457c8e04f87a09ab20f8a94d1409142e395cf9eaf02db1e140377a196414ab27cc9829cdc8ab7c72bee217fd9");
         });
       }},
      {"XTB", "interop/services/xtb_fixture.py", "--user 1000001 --password xtb-fixture-pass",
       {"xtb-fixture-pass"},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_XTB>(p, f);
         api.XTB().User = "1000001";
         api.XTB().Password = "xtb-fixture-pass";
         api.XTB().Demo = true;
         api.XTB().Endpoint = f.URL("");
         api.SetClient(p.Client.get());
         EXPECT_TRUE(p.Client->Connect(10000));
         AwaitSigned(f, 1);
         api.GetVersion();
         AwaitSigned(f, 2);
         EXPECT_FALSE(api.StreamSessionId().empty());
         return std::vector<std::string>{api.StreamSessionId()};
       }},
      {"Binance user data", "interop/services/binance_stream_fixture.py", "",
       {kBinanceKey},
       // The listen keys' REST side, made once for both log modes.
       [rest = std::make_shared<std::unique_ptr<TRestFixture>>()](TWSFixture& f, TClientProbe& p) {
         if (!*rest) rest->reset(NewBinanceFixture());
         (*rest)->Reset();
         auto& api = NewAPI<TvrxWSAPI_Binance>(p, f);
         TvrxWSBinance_Options& o = api.Binance();
         o.Endpoints.Stream = f.URL("");
         PointAt(**rest, o.Endpoints.REST);
         o.ApiKey = kBinanceKey;
         o.UserStream = true;
         api.SetClient(p.Client.get());
         EXPECT_TRUE(p.Client->Connect(10000));
         EXPECT_FALSE(api.ListenKey().empty());
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return std::vector<std::string>{api.ListenKey()};
       }},
      {"KuCoin", "interop/services/kucoin_stream_fixture.py",
       std::string("--api-key ") + kKucoinKey + " --api-secret " + kKucoinSecret + " --passphrase " +
           kKucoinPassphrase,
       {kKucoinKey, kKucoinSecret, kKucoinPassphrase},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_Kucoin>(p, f);
         PointAt("https://localhost:" + std::to_string(RESTPort(f)), api.Kucoin().Endpoints.REST);
         api.Kucoin().ApiKey = kKucoinKey;
         api.Kucoin().ApiSecret = kKucoinSecret;
         api.Kucoin().ApiPassphrase = kKucoinPassphrase;
         ConnectAndSign(api, p, f, [&] {
           api.SubscribeTradeOrders();
         });
         // The private token the REST side issued rides in the connection's URL.
         std::vector<std::string> tokens = FixtureList(f, R"({"cmd": "tokens"})", "tokens", "token");
         EXPECT_FALSE(tokens.empty());
         return tokens;
       }},
      {"Discord", "interop/services/discord_fixture.py", "", {kDiscordToken},
       [](TWSFixture& f, TClientProbe& p) {
         f.Command(R"({"cmd": "gateway", "heartbeat_interval": 41250, "ack": true, "bot_tokens": [")" + kDiscordToken +
                   R"("]})");
         auto& api = NewAPI<TvrxWSAPI_Discord>(p, f);
         api.DiscordOptions().APIHost = "localhost:" + std::to_string(RESTPort(f));
         api.DiscordOptions().BotOptions().Token = kDiscordToken;
         api.DiscordOptions().Version = 10;
         api.DiscordOptions().Intents = 513;
         // Connecting identifies with the token; the READY event's session id lets
         // whoever holds it resume the session.
         ConnectAndSign(api, p, f);
         EXPECT_TRUE(Eventually([&] { return api.Session().HasSessionId(); }));
         std::string session;
         int64_t seq = 0;
         api.Session().ResumeState(session, seq);
         return std::vector<std::string>{session};
       }},
      {"Pusher", "interop/services/pusher_fixture.py", "", {kPusherSecret},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TFixturePusher<TvrxWS_API_Pusher>>(p, f);
         api.Pusher().Key = kPusherKey;
         api.Pusher().Secret = kPusherSecret;
         api.Pusher().AppId = kPusherAppId;
         api.RESTHost = "localhost:" + std::to_string(RESTPort(f));
         api.CAFile = f.CAFile();
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL(p.Client->Options().GetParameters()));
         return ConnectAndSign(api, p, f, [&] {
           EXPECT_TRUE(Eventually([&] { return !api.SocketId().empty(); }));
           // A private channel's subscription carries the key and its signature.
           api.Subscribe("room", pscPrivateChannel);
         });
       }},
      {"Kraken spot", "interop/services/kraken_ws_fixture.py", "", {kKrakenSecret, kKrakenWSToken},
       // The token's REST side, made once for both log modes.
       [rest = std::make_shared<std::unique_ptr<TKrakenRestFixture>>()](TWSFixture& f, TClientProbe& p) {
         if (!*rest) *rest = std::make_unique<TKrakenRestFixture>();
         (*rest)->Reset();
         (*rest)->Keys();
         f.Command(R"({"cmd": "keys", "keys": {")" + kKrakenKey + R"(": ")" + kKrakenSecret + R"("}})");
         auto& api = NewAPI<TvrxWSAPI_Kraken>(p, f);
         api.Kraken().ApiKey = kKrakenKey;
         api.Kraken().ApiSecret = kKrakenSecret;
         (*rest)->Aim(api.REST_API());
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/"));
         return ConnectAndSign(api, p, f, [&] {
           api.SubscribeOwnTrades(5);
         });
       }},
      // The fixture echoes the key as the snapshots' "account", which names the account.
      {"Kraken futures", "interop/services/kraken_ws_fixture.py", "", {kKrakenSecret, kKrakenKey},
       [](TWSFixture& f, TClientProbe& p) {
         f.Command(R"({"cmd": "keys", "keys": {")" + kKrakenKey + R"(": ")" + kKrakenSecret + R"("}})");
         auto& api = NewAPI<TvrxWSAPI_Kraken_Futures>(p, f);
         api.Kraken().ApiKey = kKrakenKey;
         api.Kraken().ApiSecret = kKrakenSecret;
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/ws/v1"));
         EXPECT_TRUE(p.Client->Connect(10000));
         // The challenge, then a private feed with it signed.
         EXPECT_TRUE(Eventually([&] { return !api.Challenge().empty(); }));
         const std::string challenge = api.Challenge();
         api.SubscribeFills();
         AwaitSigned(f, 2);
         return std::vector<std::string>{challenge};
       }},
      {"FTX", "interop/services/ftx_stream_fixture.py", "--api-key vrx-ftx-key --api-secret vrx-ftx-secret",
       {"vrx-ftx-key", "vrx-ftx-secret"},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_FTX>(p, f);
         api.FTX().ApiKey = "vrx-ftx-key";
         api.FTX().ApiSecret = "vrx-ftx-secret";
         api.FTX().Endpoints.Global = f.URL("");
         // Connecting logs in.
         return ConnectAndSign(api, p, f);
       }},
      {"Huobi account stream", "interop/services/huobi_stream_fixture.py",
       "--access-key vrx-huobi-key --secret vrx-huobi-secret", {"vrx-huobi-key", "vrx-huobi-secret"},
       [](TWSFixture& f, TClientProbe& p) {
         auto& api = NewAPI<TvrxWSAPI_Huobi>(p, f);
         api.Huobi().Key = "vrx-huobi-key";
         api.Huobi().Secret = "vrx-huobi-secret";
         api.Huobi().Host = "localhost:" + std::to_string(f.Port());
         api.Huobi().Account = true;
         // Connecting authenticates.
         return ConnectAndSign(api, p, f, [&] {
           api.GetAccounts("c1");
         });
       }},
      {"classic SignalR", "interop/services/signalr_fixture.py", "", {"vrxaffinity0123456789abcdef"},
       [](TWSFixture& f, TClientProbe& p) {
         f.Command(R"({"cmd": "hub_config", "set_cookie": "SRAffinity=vrxaffinity0123456789abcdef; Path=/"})");
         auto& api = NewAPI<TvrxWSAPI_SignalR>(p, f);
         api.SignalR().Hubs = {"chat"};
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/"));
         ConnectAndSign(api, p, f, [&] {
           EXPECT_TRUE(Eventually([&] { return !api.Negotiation().ConnectionToken.empty(); }));
           api.Invoke("chat", "Send", R"(["hello"])");
         });
         // The connection token, as the hub gave it and as it rides in the URLs.
         const std::string token = api.Negotiation().ConnectionToken;
         return std::vector<std::string>{token, vrxReplaceAll(vrxReplaceAll(token, "%2F", "/"), "%2B", "+")};
       }},
      {"SignalR Core", "interop/services/signalrcore_fixture.py", "--user vrx-hub-user --password vrx-hub-password",
       {"vrx-hub-user", "vrx-hub-password", kHubSession},
       [](TWSFixture& f, TClientProbe& p) {
         f.Command(R"({"cmd": "hub_config", "set_cookie": "HubSession=)" + kHubSession + R"(; Path=/; Secure"})");
         auto& api = NewAPI<TvrxWSAPI_SignalRCore>(p, f);
         api.SignalRCore().Hub = "chat";
         TvrxWSSignalRCore_Authentication& auth = api.SignalRCore().Authentication;
         auth.Enabled = true;
         auth.Username = "vrx-hub-user";
         auth.Password = "vrx-hub-password";
         auto handshaken = std::make_shared<std::atomic<bool>>(false);
         api.OnSignalRCoreConnect = [handshaken](TComponent*, const TSignalRCore_Connect&) { *handshaken = true; };
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/"));
         // The token from the sign-in rides on the negotiation and the WebSocket.
         EXPECT_TRUE(p.Client->Connect(10000));
         EXPECT_TRUE(Eventually([&] { return handshaken->load(); }));
         // The connection token the WebSocket URL carries as "id" is what a hub must
         // keep secret: the public connection id is the other one.
         const std::string connection = api.ConnectionId();
         EXPECT_FALSE(connection.empty());
         api.Invoke("Echo", {Variant("hello")}, "1");
         AwaitSigned(f, 2);
         std::vector<std::string> secrets = FixtureList(f, R"({"cmd": "tokens"})", "tokens");
         EXPECT_EQ(secrets.size(), 1u);
         secrets.push_back(connection);
         return secrets;
       }},
      {"FXCM", nullptr, "", {kFXCMToken}, {},
       // The service's Socket.IO server, made once for both log modes.
       [server = std::make_shared<std::unique_ptr<TSocketIOServer>>()](TClientProbe& p) {
         if (!*server) *server = std::make_unique<TSocketIOServer>(sioNode4, true, "--fxcm " + kFXCMToken);
         auto& api = *TComponent::CreateOwned<TvrxWSAPI_FXCM>(p.Client.get());
         api.SocketIO().API = ioAPI4;
         api.SocketIO().Polling = true;
         api.FXCM().Host = "localhost:" + std::to_string((*server)->Port());
         api.FXCM().AccessToken = kFXCMToken;
         auto joined = std::make_shared<std::atomic<bool>>(false);
         api.OnAfterConnect = [joined](TComponent*) { *joined = true; };
         p.Client->TLSOptions().RootCertFile = (*server)->CAFile();
         api.SetClient(p.Client.get());
         p.Client->SetURL(api.GetURL());
         p.Client->SetActiveValue(true);
         // The token goes in the handshakes; the socket id, taken, is half the bearer.
         EXPECT_TRUE(Eventually([&] { return joined->load(); }));
         EXPECT_NE(api.GetSymbols().find(R"("executed":true)"), std::string::npos);
         return std::vector<std::string>{api.SessionId()};
       },
       [] { return ServerPresent(sioNode4); }},
  };
}

std::string ReadText(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StreamTrafficLogs, NoCredentialOrSignatureOfAnyAPIReachesEitherLogMode) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vrx-stream-traffic-" + std::to_string(getpid()) + ".log");
  for (const TLogCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // A missing peer skips its row (and fails it under CI).
    if (c.Present && !c.Present()) continue;
    std::unique_ptr<TWSFixture> fixture;
    if (c.Script) fixture = std::make_unique<TWSFixture>(true, c.Script, c.Args);
    for (const bool decoded : {true, false}) {
      SCOPED_TRACE(decoded ? "decoded log" : "raw log");
      if (fixture) fixture->Reset();
      std::filesystem::remove(file);
      std::vector<std::string> secrets = c.Given;
      {
        TClientProbe probe;
        probe.Client->LogFile().FileName = file.string();
        probe.Client->LogFile().UnMaskFrames = decoded;
        probe.Client->LogFile().Enabled = true;
        for (std::string& s : fixture ? c.Run(*fixture, probe) : c.RunOwn(probe)) secrets.push_back(std::move(s));
        probe.Client->Disconnect(2000);
      }
      if (fixture)
        for (const TRecordedMessage& m : fixture->Received())
          for (std::string& s : LongTokens(m.Data)) secrets.push_back(std::move(s));
      const std::string log = ReadText(file);
      ASSERT_NE(log.find("HTTP/1.1 101"), std::string::npos) << "the log holds the connection: " << log;
      for (const std::string& secret : secrets)
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace stream_traffic_log_test
}  // namespace vrx::test
