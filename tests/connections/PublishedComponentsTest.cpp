// The published client and server classes (the load balancer among them): what they
// publish is reachable under its published name, Version reads "2023.2.0", and a
// component read from a stored form
// (BeginLoad, the stored property writes, EndLoad) applies what was stored only when
// loading ends: a server its TLS and thread pool and then Active, a client Active.
#include "connections/vrxWebSocket.h"
#include "../common/NetPeers.h"
#include "../common/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace vrx {
namespace published_components_test {
namespace {

using test::WaitUntil;

// Opens a loopback TCP socket and tries to connect to aPort; it is true only if something accepts
// there, so it tells a listening server from one that has only stored its settings. The socket is
// closed either way, and if socket() fails, connect fails on the bad handle and the answer is
// false.
bool SomeoneListens(int aPort) {
  const int h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(aPort));
  const bool connected = connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(h);
  return connected;
}

// Each published property read or written once under its published name: a name
// that goes missing from a class stops this from compiling.
TEST(PublishedComponents, PublishWhatTheyListAndTheLibraryVersion) {
  auto client = TComponent::Create<TvrxWebSocketClient>();
  TvrxWebSocketClient& c = *client;
  (void)c.Active();
  c.Host = "127.0.0.1";
  c.Port = 80;
  // SetURL parses host, port and scheme anew, so the port 8080 from the URL replaces the 80 set
  // just before, as the next check shows.
  c.SetURL("ws://127.0.0.1:8080/chat");
  EXPECT_EQ(c.Port, 8080);
  // Chained assignment sets all three time-outs to 1000.
  c.ConnectTimeout = c.ReadTimeout = c.WriteTimeout = 1000;
  c.TLS = false;
  (void)c.Proxy(), (void)c.HeartBeat(), (void)c.IPVersion;
  c.OnConnect = nullptr, c.OnMessage = nullptr, c.OnBinary = nullptr, c.OnFragmented = nullptr;
  c.OnDisconnect = nullptr, c.OnError = nullptr, c.OnHandshake = nullptr, c.OnException = nullptr;
  c.OnSSLGetHandler = nullptr, c.OnSSLAfterCreateHandler = nullptr, c.OnSSLVerifyPeer = nullptr;
  c.OnLoadBalancerError = nullptr, c.OnBeforeHeartBeat = nullptr, c.OnBeforeWatchDog = nullptr;
  c.OnBeforeConnect = nullptr;
  (void)c.Authentication(), (void)c.Extensions(), (void)c.Options(), (void)c.Specifications();
  (void)c.NotifyEvents(), (void)c.LogFile(), (void)c.QueueOptions(), (void)c.WatchDog(), (void)c.Throttle();
  (void)c.LoadBalancer(), (void)c.TLSOptions();
  EXPECT_EQ(c.Version(), "2023.2.0");

  auto server = TComponent::Create<TvrxWebSocketServer>();
  TvrxWebSocketServer& s = *server;
  // A freshly created server is neither active nor on TLS until told so.
  EXPECT_FALSE(s.Active());
  EXPECT_FALSE(s.SSL());
  s.SetPort(8080);
  s.OnStartup = nullptr, s.OnShutdown = nullptr, s.OnTCPConnect = nullptr, s.OnConnect = nullptr;
  s.OnMessage = nullptr, s.OnBinary = nullptr, s.OnFragmented = nullptr, s.OnDisconnect = nullptr;
  s.OnError = nullptr, s.OnHandshake = nullptr, s.OnException = nullptr, s.OnSSLGetHandler = nullptr;
  s.OnSSLAfterCreateHandler = nullptr, s.OnSSLALPNSelect = nullptr, s.OnUnknownProtocol = nullptr;
  s.OnBeforeHeartBeat = nullptr, s.OnAuthentication = nullptr, s.OnUnknownAuthentication = nullptr;
  s.OnLoadBalancerConnect = nullptr, s.OnLoadBalancerDisconnect = nullptr, s.OnLoadBalancerError = nullptr;
  (void)s.LoadBalancer(), (void)s.Authentication(), (void)s.Bindings(), (void)s.HeartBeat();
  // Writing back the value just read exercises both the getter and the setter without changing the
  // limit.
  s.SetMaxConnections(s.MaxConnections());
  (void)s.SSLOptions(), (void)s.ThreadPool(), (void)s.ThreadPoolOptions(), (void)s.Extensions();
  (void)s.FallBack(), (void)s.Options(), (void)s.QueueOptions(), (void)s.SecurityOptions();
  (void)s.Specifications(), (void)s.NotifyEvents(), (void)s.LogFile(), (void)s.Throttle(), (void)s.WatchDog();
  (void)s.IOHandlerOptions(), (void)s.HTTP2Options();
  EXPECT_EQ(s.Port(), 8080);
  EXPECT_EQ(s.Version(), "2023.2.0");

  auto balancer = TComponent::Create<TvrxWebSocketLoadBalancerServer>();
  TvrxWebSocketLoadBalancerServer& b = *balancer;
  EXPECT_FALSE(b.Active());
  EXPECT_FALSE(b.SSL());
  b.SetPort(8081);
  b.OnConnect = nullptr, b.OnMessage = nullptr, b.OnBinary = nullptr, b.OnFragmented = nullptr;
  b.OnDisconnect = nullptr, b.OnError = nullptr, b.OnHandshake = nullptr, b.OnException = nullptr;
  b.OnSSLGetHandler = nullptr, b.OnSSLAfterCreateHandler = nullptr, b.OnRawMessage = nullptr;
  b.OnClientConnect = nullptr, b.OnClientDisconnect = nullptr, b.OnClientMessage = nullptr;
  b.OnClientBinary = nullptr, b.OnClientFragmented = nullptr, b.OnServerConnect = nullptr;
  b.OnServerDisconnect = nullptr, b.OnServerReady = nullptr, b.OnBeforeSendServerBinding = nullptr;
  (void)b.Bindings(), (void)b.SSLOptions(), (void)b.ThreadPool(), (void)b.ThreadPoolOptions();
  b.SetMaxConnections(b.MaxConnections());
  (void)b.Extensions(), (void)b.Options(), (void)b.SecurityOptions(), (void)b.Specifications();
  (void)b.LogFile(), (void)b.Throttle(), (void)b.FallBack();
  // A new balancer starts with the random policy.
  EXPECT_EQ(b.LoadBalancer().LoadBalancing, lbRandom);
  EXPECT_EQ(b.Port(), 8081);
  EXPECT_EQ(b.Version(), "2023.2.0");
}

// The stored server starts on TLS with its thread pool, and the stored client
// connects to it, each only once loading ends.
TEST(PublishedComponents, AComponentReadFromAStoredFormActivatesWhenLoadingEnds) {
  // The peers' "dir" text names a directory holding server.pem and server.key, used below for the
  // server's TLS.
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  // One free port serves the server's port, its loopback binding and the SomeoneListens probe.
  const int port = test::TNetPeers::TFreePort().Port;

  auto server = TComponent::Create<TvrxWebSocketServer>();
  std::atomic<int> startups{0};
  // Counting startups shows the server started nothing while loading (0) and started exactly once
  // at EndLoad (1).
  server->OnStartup = [&](TComponent*) { ++startups; };
  // Echoing with a prefix lets the client prove a full round trip over TLS.
  server->OnMessage = [](const TvrxWSConnectionPtr& c, const std::string& aText) { c->WriteData("echo " + aText); };
  server->BeginLoad();
  // Active is set before the port, bindings, thread pool and TLS: applied at once it would start a
  // server without them, so the check below shows it is only stored while loading.
  server->SetActive(true);
  server->SetPort(port);
  server->Bindings().push_back({"127.0.0.1", port, Id_IPv4});
  server->SetThreadPool(true);
  server->SSLOptions().CertFile = dir + "/server.pem";
  server->SSLOptions().KeyFile = dir + "/server.key";
  server->SetSSL(true);
  EXPECT_FALSE(SomeoneListens(port)) << "stored only, while loading";
  EXPECT_EQ(startups.load(), 0);
  server->EndLoad();
  EXPECT_TRUE(server->Active());
  EXPECT_TRUE(server->SSL());
  EXPECT_TRUE(server->ThreadPool());
  EXPECT_EQ(startups.load(), 1);

  auto client = TComponent::Create<TvrxWebSocketClient>();
  std::atomic<int> connects{0};
  // Guards answer, which the client's read thread writes while the test thread polls it.
  std::mutex lock;
  std::string answer;
  client->OnConnect = [&](const TvrxWSConnectionPtr&) { ++connects; };
  client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
    std::lock_guard guard(lock);
    answer = aText;
  };
  client->BeginLoad();
  client->Host = "127.0.0.1";
  client->Port = port;
  client->TLS = true;
  // The test's certificate is not checked by the client, so the handshake does not depend on its
  // issuer.
  client->TLSOptions().VerifyCertificate = false;
  client->SetActive(true);
  // Gives a connection that SetActive might have started at once time to show up, so that zero
  // connects and zero server connections mean nothing was attempted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(connects.load(), 0) << "stored only, while loading";
  EXPECT_EQ(server->Count(), 0);
  client->EndLoad();
  // ASSERT stops the test if the client never connects, since writing would then have nothing to
  // carry it.
  ASSERT_TRUE(WaitUntil([&] { return connects.load() == 1; }));
  client->WriteData("over TLS");
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return answer == "echo over TLS";
  }));
  // Disconnect waits up to 5000 ms; the server is stopped only after its client has gone.
  client->Disconnect(5000);
  server->SetActive(false);
}

}  // namespace
}  // namespace published_components_test
}  // namespace vrx
