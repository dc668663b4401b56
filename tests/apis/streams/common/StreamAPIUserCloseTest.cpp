// A user's close of a live link with the watchdog on, for every streaming API that
// takes the client's disconnects (as opposed to the filter-style ones), against the
// service's fixture: the close is no drop, so no watchdog runs after it and no second
// link comes, whether the link's disconnect arrives after the close (the user closes
// a live link) or before it (the service dropped the link, and the user closes the
// client while the watchdog waits to reconnect).
#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"
#include "../pusher/PusherTestSupport.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vrx::test {
namespace stream_api_user_close_test {
namespace {

// Waits up to 10 s for aDone.
bool Eventually(const std::function<bool()>& aDone) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

template <class TAPI>
TAPI& NewAPI(TClientProbe& aProbe, TWSFixture& aFixture) {
  aProbe.Client->TLSOptions().RootCertFile = aFixture.CAFile();
  return *TComponent::CreateOwned<TAPI>(aProbe.Client.get());
}

// The client's errors and exceptions, for a failure's message.
std::string Lines(TClientProbe& aProbe) {
  std::string text;
  for (const std::string& line : aProbe.Get(aProbe.Errors)) text += "error: " + line + "\n";
  for (const std::string& line : aProbe.Get(aProbe.Exceptions)) text += "exception: " + line + "\n";
  return text;
}

struct TCloseCase {
  const char* Name;
  const char* Script;
  std::string Args;
  // Attaches the API to the probe's client and aims the client at the fixture; sets
  // aReady when the service's session needs more than the open link (a handshake).
  std::function<TvrxWSAPI_client&(TWSFixture&, TClientProbe&, std::function<bool()>& aReady)> Attach;
};

std::vector<TCloseCase> Cases() {
  return {
      {"SignalR Core", "interop/services/signalrcore_fixture.py", "--user vrx-hub-user --password vrx-hub-password",
       [](TWSFixture& f, TClientProbe& p, std::function<bool()>& aReady) -> TvrxWSAPI_client& {
         auto& api = NewAPI<TvrxWSAPI_SignalRCore>(p, f);
         api.SignalRCore().Hub = "chat";
         TvrxWSSignalRCore_Authentication& auth = api.SignalRCore().Authentication;
         auth.Enabled = true;
         auth.Username = "vrx-hub-user";
         auth.Password = "vrx-hub-password";
         auto handshaken = std::make_shared<std::atomic<bool>>(false);
         api.OnSignalRCoreConnect = [handshaken](TComponent*, const TSignalRCore_Connect&) { *handshaken = true; };
         aReady = [handshaken] { return handshaken->load(); };
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/"));
         return api;
       }},
      {"classic SignalR", "interop/services/signalr_fixture.py", "",
       [](TWSFixture& f, TClientProbe& p, std::function<bool()>& aReady) -> TvrxWSAPI_client& {
         auto& api = NewAPI<TvrxWSAPI_SignalR>(p, f);
         api.SignalR().Hubs = {"chat"};
         auto started = std::make_shared<std::atomic<bool>>(false);
         api.OnSignalRConnect = [started](TComponent*, const std::string&, const std::string&) { *started = true; };
         aReady = [started] { return started->load(); };
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/"));
         return api;
       }},
      {"Pusher", "interop/services/pusher_fixture.py", "",
       [](TWSFixture& f, TClientProbe& p, std::function<bool()>& aReady) -> TvrxWSAPI_client& {
         auto& api = NewAPI<TFixturePusher<TvrxWS_API_Pusher>>(p, f);
         api.Pusher().Key = kPusherKey;
         api.Pusher().AppId = kPusherAppId;
         api.CAFile = f.CAFile();
         aReady = [&api] { return !api.SocketId().empty(); };
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL(p.Client->Options().GetParameters()));
         return api;
       }},
      {"Kraken spot", "interop/services/kraken_ws_fixture.py", "",
       [](TWSFixture& f, TClientProbe& p, std::function<bool()>&) -> TvrxWSAPI_client& {
         auto& api = NewAPI<TvrxWSAPI_Kraken>(p, f);
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/"));
         return api;
       }},
      {"Bitfinex", "interop/services/bitfinex_stream_fixture.py",
       "--api-key vrx-bitfinex-key --api-secret vrx-bitfinex-secret",
       [](TWSFixture& f, TClientProbe& p, std::function<bool()>&) -> TvrxWSAPI_client& {
         auto& api = NewAPI<TvrxWSAPI_Bitfinex>(p, f);
         api.SetClient(p.Client.get());
         p.Client->SetURL(f.URL("/ws/2/"));
         return api;
       }},
      {"BitMEX", "interop/services/bitmex_stream_fixture.py",
       "--api-key vrx-bitmex-key --api-secret vrx-bitmex-secret",
       [](TWSFixture& f, TClientProbe& p, std::function<bool()>&) -> TvrxWSAPI_client& {
         auto& api = NewAPI<TvrxWSAPI_Bitmex>(p, f);
         api.Bitmex().Endpoint = f.URL("");
         api.SetClient(p.Client.get());
         return api;
       }},
      {"Bybit", "interop/services/bybit_stream_fixture.py", "--api-key vrx-bybit-key --api-secret vrx-bybit-secret",
       [](TWSFixture& f, TClientProbe& p, std::function<bool()>&) -> TvrxWSAPI_client& {
         auto& api = NewAPI<TvrxWS_API_Bybit_USDT_Perpetual>(p, f);
         api.Bybit().Endpoints.Production = f.URL("");
         api.SetClient(p.Client.get());
         return api;
       }},
      {"Blockchain", "interop/services/blockchain_stream_fixture.py", "",
       [](TWSFixture& f, TClientProbe& p, std::function<bool()>&) -> TvrxWSAPI_client& {
         auto& api = NewAPI<TvrxWSAPI_Blockchain>(p, f);
         api.Endpoint = f.URL("/inv/");
         api.SetClient(p.Client.get());
         return api;
       }},
  };
}

// Found with the protocol clients after SetActiveValue(false) on a live link: the
// API's disconnect started the watchdog without asking whether the client was still
// armed, and a second link came one watchdog interval later, again after every close.
// One test per service: each waits out two watchdog intervals twice, so that the
// services together take about a minute under ThreadSanitizer, too long for one test.
class StreamAPIUserClose : public ::testing::TestWithParam<size_t> {};

TEST_P(StreamAPIUserClose, NoWatchDogRunsAndNoLinkComesAfterAUsersCloseWhicheverCameFirst) {
  const TCloseCase c = Cases().at(GetParam());
  SCOPED_TRACE(c.Name);
  TWSFixture fixture(true, c.Script, c.Args);
  for (const bool dropFirst : {false, true}) {
    SCOPED_TRACE(dropFirst ? "the link's disconnect before the close" : "the close before the link's disconnect");
    fixture.Reset();
    TClientProbe probe;
    std::function<bool()> ready;
    TvrxWSAPI_client& api = c.Attach(fixture, probe, ready);
    TvrxWebSocketClient& client = *probe.Client;
    client.WatchDog().Enabled = true;
    client.WatchDog().Interval = 1;
    std::atomic<bool> closed{false};
    std::atomic<int> ticksAfterClose{0};
    // A tick before the close (the drop's watchdog, on a slow machine) reconnects
    // nothing: the links are counted at the fixture, the ticks here.
    client.OnBeforeWatchDog = [&](TComponent*, bool& aHandled) {
      if (closed.load()) ++ticksAfterClose;
      aHandled = true;
    };
    std::atomic<int> disconnects{0};
    api.OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { ++disconnects; };
    ASSERT_TRUE(client.Connect(10000)) << Lines(probe);
    if (ready) {
      ASSERT_TRUE(Eventually(ready)) << "the service's session never began";
    }
    ASSERT_EQ(fixture.Connections(1, 0, 10000).size(), 1u);
    if (dropFirst) {
      fixture.Drop();
      ASSERT_TRUE(Eventually([&] { return disconnects.load() == 1; }));
      client.SetActiveValue(false);
    } else {
      client.SetActiveValue(false);
      ASSERT_TRUE(Eventually([&] { return disconnects.load() == 1; }));
    }
    closed = true;
    EXPECT_TRUE(Eventually([&] { return !client.WatchDogActive(); })) << "the watchdog runs after the close";
    // Two watchdog intervals and more: a watchdog left running would have ticked.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(ticksAfterClose.load(), 0);
    EXPECT_EQ(fixture.Connections().size(), 1u) << "a link came after the user's close";
    EXPECT_EQ(disconnects.load(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryService, StreamAPIUserClose, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& aInfo) {
                           std::string name;
                           for (const char ch : std::string(Cases().at(aInfo.param).Name))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

}  // namespace
}  // namespace stream_api_user_close_test
}  // namespace vrx::test
