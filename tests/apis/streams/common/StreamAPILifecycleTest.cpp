// What every streaming API relies on around the connection itself: the client lets
// it prepare each activation (once, with its failures reported by the client), takes
// its endpoint when it is attached, ends reconnects on the service's final close
// codes, takes the keep-alive period it learns, and lends it a REST client that
// carries the API's current settings.
#include "../../../connections/client/WSClientTestSupport.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vrx {
namespace stream_api_lifecycle_test {
namespace {

class TPreparingAPI : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  std::atomic<int> BeforeConnects{0};
  std::string Fail;         // DoBeforeConnect raises this text when set
  std::string Endpoint;     // GetURL's answer
  std::string PreparedURL;  // written into the client by DoBeforeConnect when set
  std::vector<int32_t> FinalCodes;

  void DoBeforeConnect() override {
    ++BeforeConnects;
    if (!Fail.empty()) throw Exception(Fail);
    if (!PreparedURL.empty()) Client()->SetURL(PreparedURL);
  }
  std::string GetURL() override { return Endpoint; }
  bool IsFinalCloseCode(int32_t Code) override {
    return std::find(FinalCodes.begin(), FinalCodes.end(), Code) != FinalCodes.end();
  }
};

// A listening socket on 127.0.0.1 that nobody answers, to see whether a client
// tried to connect.
struct TListener {
  int Handle = socket(AF_INET, SOCK_STREAM, 0);
  int Port = 0;
  TListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(Handle, reinterpret_cast<sockaddr*>(&a), len);
    listen(Handle, 4);
    getsockname(Handle, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
  ~TListener() { close(Handle); }
  bool Connected(int aWaitMs) {
    pollfd p{Handle, POLLIN, 0};
    return poll(&p, 1, aWaitMs) == 1;
  }
};

// Where the client would connect, written as a URL.
std::string Target(TvrxWebSocketClient& aClient) {
  return std::string(aClient.TLS ? "wss" : "ws") + "://" + aClient.Host + ":" + std::to_string(aClient.Port) +
         aClient.Options().GetParameters();
}

struct TAttached {
  test::TClientProbe Probe;
  TPreparingAPI* API = TComponent::CreateOwned<TPreparingAPI>(Probe.Client.get());
  TvrxWebSocketClient& Client() { return *Probe.Client; }
  void Attach() { API->SetClient(Probe.Client.get()); }
};

TEST(StreamAPILifecycle, AFailingPreparationIsReportedByTheClientAndNothingConnects) {
  TListener listener;
  TAttached t;
  t.API->RawMessages = true;  // the client's own events, so its OnException is seen
  t.API->Fail = "negotiation refused";
  t.Attach();
  t.Client().SetURL(test::LocalURL("ws", listener.Port));
  t.Client().SetActive(true);  // does not raise
  EXPECT_TRUE(t.Probe.Wait([&] { return !t.Probe.Exceptions.empty(); }));
  EXPECT_EQ(t.Probe.Get(t.Probe.Exceptions), std::vector<std::string>{"negotiation refused"});
  EXPECT_FALSE(t.Client().Active());
  EXPECT_FALSE(listener.Connected(200));
  EXPECT_EQ(t.API->BeforeConnects.load(), 1);
}

TEST(StreamAPILifecycle, AnActiveClientIsNotPreparedAgain) {
  test::TPeerProcess peer(test::TPeerProcess::Python("connections/ws_peers.py"));
  TAttached t;
  t.Attach();
  t.API->PreparedURL = test::LocalURL("ws", peer.Port("plain"));
  ASSERT_TRUE(t.Client().Connect(10000));
  t.Client().SetActive(true);
  ASSERT_TRUE(t.Client().Connect(10000));
  EXPECT_EQ(t.API->BeforeConnects.load(), 1);
  // The URL written in the preparation is the one the client used.
  EXPECT_EQ(Target(t.Client()), t.API->PreparedURL);
}

TEST(StreamAPILifecycle, AttachingWritesTheEndpointOnlyWhenTheAPIHasOne) {
  struct Case {
    std::string Endpoint, Expected;
  };
  for (const Case& c : {Case{"", "ws://127.0.0.1:1/before"}, Case{"wss://stream.example:9443/ws", "wss://stream.example:9443/ws"}}) {
    TAttached t;
    t.Client().SetURL("ws://127.0.0.1:1/before");
    t.API->Endpoint = c.Endpoint;
    t.Attach();
    EXPECT_EQ(Target(t.Client()), c.Expected);
  }
}

// A service that closes with a code it marks as final is not called again; any other
// close starts the watchdog. Both for an API that takes the disconnect itself and for
// one that leaves it to the client (RawMessages).
TEST(StreamAPILifecycle, AFinalCloseCodeStartsNoWatchDog) {
  test::TPeerProcess peer(test::TPeerProcess::Python("connections/ws_peers.py"));
  struct Case {
    bool RawMessages;
    int Code;
    bool Reconnects;
  };
  for (const Case& c : {Case{false, 4000, true}, Case{false, 4004, false}, Case{true, 4000, true}, Case{true, 4004, false}}) {
    SCOPED_TRACE(std::to_string(c.Code) + (c.RawMessages ? " raw" : ""));
    TAttached t;
    t.API->RawMessages = c.RawMessages;
    t.API->FinalCodes = {4004};
    t.Client().WatchDog().Enabled = true;
    t.Client().WatchDog().Interval = 60;
    std::atomic<bool> disconnected{false};
    std::atomic<bool> watchDogAtDisconnect{false};
    auto onDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) {
      watchDogAtDisconnect = t.Client().WatchDogActive();
      disconnected = true;
      t.Probe.Note([] {});
    };
    (c.RawMessages ? t.Client().OnDisconnect : t.API->OnDisconnect) = onDisconnect;
    t.Attach();
    t.Client().SetURL(test::LocalURL("ws", peer.Port("plain")));
    ASSERT_TRUE(t.Client().Connect(10000));
    t.Client().WriteData("close " + std::to_string(c.Code));
    ASSERT_TRUE(t.Probe.Wait([&] { return disconnected.load(); }));
    // The API's disconnect runs after the watchdog decision; the client's own event
    // decides after its handler, so wait for the handler's thread to finish.
    ASSERT_TRUE(t.Probe.Wait([&] { return t.Client().WatchDogActive() == c.Reconnects; }, 5000));
    if (!c.RawMessages) {
      EXPECT_EQ(watchDogAtDisconnect.load(), c.Reconnects);
    }
  }
}

TEST(StreamAPILifecycle, TheServicesKeepAlivePeriodDrivesTheHeartBeat) {
  TAttached t;
  vrxAPIPushHeartBeat(*t.API, 20, 5);  // no client yet: nothing
  EXPECT_FALSE(t.Client().HeartBeat().Enabled);
  t.Attach();
  vrxAPIPushHeartBeat(*t.API, 0, 5);  // no period: nothing
  EXPECT_FALSE(t.Client().HeartBeat().Enabled);
  vrxAPIPushHeartBeat(*t.API, 20, 5);
  EXPECT_TRUE(t.Client().HeartBeat().Enabled);
  EXPECT_EQ(t.Client().HeartBeat().Interval, 20);
  EXPECT_EQ(t.Client().HeartBeat().Timeout, 5);
  EXPECT_TRUE(t.Client().HeartBeatActive());
  vrxAPIPushHeartBeat(*t.API, 30, -1);
  EXPECT_EQ(t.Client().HeartBeat().Interval, 30);
  EXPECT_EQ(t.Client().HeartBeat().Timeout, 0);
  EXPECT_TRUE(t.Client().HeartBeatActive());
  vrxAPIStopHeartBeat(*t.API);
  EXPECT_FALSE(t.Client().HeartBeat().Enabled);
  EXPECT_FALSE(t.Client().HeartBeatActive());
}

TEST(StreamAPILifecycle, AnAPIsHTTPCallCarriesTheClientsTLSOptionsAndProxy) {
  TAttached t;
  TvrxIdHTTP bare;
  vrxAPIPrepareHTTP(*t.API, bare);  // no client: only the time-out
  EXPECT_EQ(bare.ReadTimeout, kvrxAPIHTTPReadTimeoutMs);
  EXPECT_FALSE(bare.Proxy().Enabled);

  t.Attach();
  t.Client().TLSOptions().RootCertFile = "/tmp/ca.pem";
  t.Client().TLSOptions().VerifyCertificate = true;
  TvrxIdHTTP direct;
  vrxAPIPrepareHTTP(*t.API, direct);
  EXPECT_EQ(direct.TLSOptions().RootCertFile, "/tmp/ca.pem");
  EXPECT_FALSE(direct.Proxy().Enabled);

  t.Client().Proxy().Enabled = true;
  t.Client().Proxy().Host = "127.0.0.1";
  t.Client().Proxy().Port = 8888;
  TvrxIdHTTP proxied;
  vrxAPIPrepareHTTP(*t.API, proxied);
  EXPECT_TRUE(proxied.Proxy().Enabled);
  EXPECT_EQ(proxied.Proxy().Host, "127.0.0.1");
  EXPECT_EQ(proxied.Proxy().Port, 8888);
}

// A REST client as a service API offers it: every read copies the API's settings in,
// and failures reach the API's event only while it is assigned.
TEST(StreamAPILifecycle, TheRESTClientTakesTheAPIsSettingsAtEveryRead) {
  const std::string url = "http://127.0.0.1:1/never";  // refused at once
  TvrxAPIRESTClient<TvrxHTTPAPI_client> holder;
  EXPECT_FALSE(holder.Assigned());
  std::string logName = "first.log";
  auto copy = [&](TvrxHTTPAPI_client& aRest) { aRest.TLSOptions().RootCertFile = logName; };

  std::vector<std::string> seen;
  TComponent* sender = nullptr;
  TvrxHTTPAPIExceptionEvent event = [&](TComponent* Sender, const Exception& E) {
    sender = Sender;
    seen.push_back(E.ClassName());
  };
  TvrxHTTPAPI_client& rest = holder.Get(copy, event);
  EXPECT_TRUE(holder.Assigned());
  EXPECT_EQ(rest.TLSOptions().RootCertFile, "first.log");
  EXPECT_EQ(rest.Get(url), "");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(sender, &rest);

  logName = "second.log";
  TvrxHTTPAPI_client& again = holder.Get(copy, nullptr);
  EXPECT_EQ(&again, &rest);  // one client for the API's life
  EXPECT_EQ(again.TLSOptions().RootCertFile, "second.log");
  EXPECT_THROW(again.Get(url), Exception);  // no event: the REST base raises
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace stream_api_lifecycle_test
}  // namespace vrx
