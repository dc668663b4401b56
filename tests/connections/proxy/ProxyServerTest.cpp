// The WebSocket-to-TCP proxy server between our WebSocket client and the line server
// of tests/connections/tcp_peers.py (plain and TLS) on 127.0.0.1: characters cut
// between the target's writes, binary mode, one target connection per client, the
// target closing, a target that is not there, and TLS to the target with the host
// and chain verified. Independent clients and targets: tests/interop.
#include "connections/vrxWebSocket.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../common/LoopbackWSPeers.h"
#include "../../common/NetPeers.h"
#include "../../common/PeerProcess.h"

namespace vrx {
namespace proxy_server_test {
namespace {

using test::TPeerProcess;

std::string LinePeer(const std::string& aArgs = "") {
  return TPeerProcess::Python("connections/tcp_peers.py", aArgs);
}

TComponentPtr<TvrxWebSocketProxyServer> Proxy(int aTargetPort, const std::string& aTargetHost = "127.0.0.1") {
  auto server = TComponent::Create<TvrxWebSocketProxyServer>();
  server->SetPort(0);
  server->HeartBeat().Enabled = false;
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  server->Proxy().Host = aTargetHost;
  server->Proxy().Port = aTargetPort;
  return server;
}

// A WebSocket client of the proxy with what happened to it: "open", texts as "t:...",
// binaries as "b:...", the close code as "closed:<code>".
struct TClient {
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Items;

  explicit TClient(TvrxWebSocketProxyServer& aServer) {
    Client->HeartBeat().Enabled = false;
    Client->OnConnect = [this](const TvrxWSConnectionPtr&) { Add("open"); };
    Client->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& t) { Add("t:" + t); };
    Client->OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& d) {
      Add("b:" + std::string(d.Bytes().begin(), d.Bytes().end()));
    };
    Client->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t aCode) {
      Add("closed:" + std::to_string(aCode));
    };
    Client->SetURL("ws://127.0.0.1:" + std::to_string(aServer.Bindings()[0].Port) + "/");
  }
  ~TClient() {
    Client->Disconnect(2000);
    Client.reset();
  }
  void Add(std::string aItem) {
    {
      std::lock_guard lock(Lock);
      Items.push_back(std::move(aItem));
    }
    Changed.notify_all();
  }
  // The items received until aDone holds for them (or 30 s passed: a sanitizer build on a
  // busy machine moves megabytes slowly).
  template <class F>
  std::vector<std::string> WaitUntil(F&& aDone) {
    std::unique_lock lock(Lock);
    Changed.wait_for(lock, std::chrono::seconds(30), [&] { return aDone(Items); });
    return Items;
  }
  // The texts received, joined, once they end with aEnd.
  std::string WaitForText(const std::string& aEnd) {
    std::string joined;
    WaitUntil([&](const std::vector<std::string>& aItems) {
      joined.clear();
      for (const std::string& i : aItems)
        if (i.rfind("t:", 0) == 0) joined += i.substr(2);
      return joined.size() >= aEnd.size() && joined.compare(joined.size() - aEnd.size(), aEnd.size(), aEnd) == 0;
    });
    return joined;
  }
  std::string WaitForClose() {
    const std::vector<std::string> items = WaitUntil([](const std::vector<std::string>& aItems) {
      return !aItems.empty() && aItems.back().rfind("closed:", 0) == 0;
    });
    return items.empty() ? std::string() : items.back();
  }
};

// Exceptions the server reported.
struct TReports {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Items;
  void Attach(TvrxWebSocketProxyServer& aServer) {
    aServer.OnException = [this](const TvrxWSConnectionPtr&, const Exception& E) {
      {
        std::lock_guard lock(Lock);
        Items.push_back(E.Message());
      }
      Changed.notify_all();
    };
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(Lock);
    return Items;
  }
  // The reports once there is one (the close may reach the client first).
  std::vector<std::string> WaitForOne() {
    std::unique_lock lock(Lock);
    Changed.wait_for(lock, std::chrono::seconds(10), [&] { return !Items.empty(); });
    return Items;
  }
};

TEST(ProxyServerOptions, DefaultsCopiesAndVersion) {
  const TvrxWSProxyServer_Options defaults;
  EXPECT_EQ(defaults.Host, "127.0.0.1");
  EXPECT_EQ(defaults.Port, 80);
  EXPECT_EQ(defaults.MessageType, mtText);
  EXPECT_FALSE(defaults.TLS);

  TvrxWSProxyServer_Options changed;
  changed.Host = "target.test";
  changed.Port = 7000;
  changed.MessageType = mtBinary;
  changed.TLS = true;
  auto server = TComponent::Create<TvrxWebSocketProxyServer>();
  server->SetProxy(changed);
  changed.Host = "later.test";  // the server keeps its own copy
  EXPECT_EQ(server->Proxy().Host, "target.test");
  EXPECT_EQ(server->Proxy().Port, 7000);
  EXPECT_EQ(server->Proxy().MessageType, mtBinary);
  EXPECT_TRUE(server->Proxy().TLS);
  EXPECT_THROW(server->Proxy().Assign(TvrxWSSecurity_Options()), EConvertError);
  EXPECT_EQ(server->NotifyEvents(), neNoSync);
  EXPECT_EQ(server->Version(), "2023.2.0");
}

// The line server writes "h\xC3" "\xA9llo\r" "\n\xE2\x82" ... as separate segments:
// every text message must hold whole characters and all of them add up to what the
// target sent. The client's text reaches the target as its bytes (echoed back).
TEST(ProxyServer, TextFromTheTargetKeepsCharactersCutBetweenReadsWhole) {
  TPeerProcess target(LinePeer());
  TReports reports;  // outlives the server, whose threads report to it
  auto server = Proxy(target.Port("plain"));
  reports.Attach(*server);
  server->SetActive(true);
  TClient client(*server);
  ASSERT_TRUE(client.Client->Connect(5000));

  client.Client->WriteData(std::string("split\r\n"));
  EXPECT_EQ(client.WaitForText("last\r\n"), "h\xC3\xA9llo\r\n\xE2\x82\xAC \xF0\x9F\x98\x80\r\nlast\r\n");
  client.Client->WriteData(std::string("gr\xC3\xBC\xC3\x9F" "e\r\n"));
  EXPECT_EQ(client.WaitForText("e\r\n"), "h\xC3\xA9llo\r\n\xE2\x82\xAC \xF0\x9F\x98\x80\r\nlast\r\ngr\xC3\xBC\xC3\x9F" "e\r\n");
  EXPECT_TRUE(reports.Get().empty());
}

// Each read of the target becomes a message of its own; the server's traffic log
// reads them as the one stream they carry: a target whose reads cut a member between
// its name and its value leaves no piece of the value in the log.
TEST(ProxyServer, TheLogReadsTheTargetsReadsAsOneStream) {
  const std::string path = ::testing::TempDir() + "proxy_relay_" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  {
    TPeerProcess target(LinePeer());
    auto server = Proxy(target.Port("plain"));
    server->LogFile().Enabled = true;
    server->LogFile().FileName = path;
    server->SetActive(true);
    TClient client(*server);
    ASSERT_TRUE(client.Client->Connect(5000));
    client.Client->WriteData(std::string("secret\r\n"));
    EXPECT_EQ(client.WaitForText("}\r\n"), "{\"user\":\"alice\",\"password\":\"RELAYSECRET77\"}\r\n");
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("SECRET"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"password\":\"***\""), std::string::npos) << text.str();
  std::remove(path.c_str());
}

// The client's side of the relay: each read of the target reaches the client as a
// message of its own, and a client cannot tell a relay's messages from others. Found
// with a target whose reads cut a member between its name and its value: the client's
// decoded log, redacting each message alone, showed the value's second half. Here the
// target sends each text in two reads, cut at every byte, the second only once the
// client has the first: a JSON member, a form value and the client's own password
// echoed back, and a field line (which the log's "[text] " label before it once hid
// from the rules), and a name a service adds. No piece of a secret reaches the
// client's log; the rest of each text does, in order.
TEST(ProxyServer, TheClientsLogReadsARelayedStreamWhereverTheTargetsReadsEnd) {
  const std::string password = "CLIENTPASSq9z";
  const struct {
    std::string Text, Secret, Shown;
  } shapes[] = {
      {"{\"user\":\"alice\",\"password\":\"RELAYq7Zk2w\"}", "RELAYq7Zk2w", "{\"user\":\"alice\",\"password\":\"***\"}"},
      {"user=alice&password=FORMx3Vb8n&x=1\n", "FORMx3Vb8n", "user=alice&password=***&x=1\n"},
      {"echo " + password + " ok\n", password, "echo *** ok\n"},
      // A message's text starts a line, also behind the log's "[text] ".
      {"Authorization: Bearer HDRm5Tp0Jx\n", "HDRm5Tp0Jx", "Authorization: ***\n"},
      // A name a service adds, which holds no word the rules look for.
      {"relayid=NAMEw4Kp9r&x=1\n", "NAMEw4Kp9r", "relayid=***&x=1\n"},
  };
  vrxAddLogSecretNames({"relayid"});
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string path = ::testing::TempDir() + "proxy_relay_client_" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  {
    auto server = Proxy(ntohs(address.sin_port));
    server->SetActive(true);
    TClient client(*server);
    client.Client->Authentication().Password = password;  // registered with the client's log
    client.Client->LogFile().Enabled = true;
    client.Client->LogFile().FileName = path;
    client.Client->LogFile().UnMaskFrames = true;
    ASSERT_TRUE(client.Client->Connect(5000));
    // The relay connects to the target once the handshake is done.
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1);
    const int target = accept(listener, nullptr, nullptr);
    ASSERT_GE(target, 0);
    std::string sent;
    const auto relay = [&](const std::string& aPart) {
      sent += aPart;
      if (send(target, aPart.data(), aPart.size(), MSG_NOSIGNAL) != ssize_t(aPart.size())) return false;
      // The next read waits until the client has all of this one.
      return client.WaitForText(sent) == sent;
    };
    for (const auto& shape : shapes)
      for (size_t cut = 1; cut < shape.Text.size(); ++cut)
        ASSERT_TRUE(relay(shape.Text.substr(0, cut)) && relay(shape.Text.substr(cut)))
            << shape.Text << " cut at " << cut;
    close(target);
    EXPECT_EQ(client.WaitForClose(), "closed:1000");
  }
  close(listener);
  std::ifstream in(path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  const std::string log = read.str();
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.Text);
    std::string pieces;
    for (size_t at = 0; at + 4 <= shape.Secret.size(); ++at)
      if (log.find(shape.Secret.substr(at, 4)) != std::string::npos) pieces += shape.Secret.substr(at, 4) + " ";
    EXPECT_EQ(pieces, "") << log;
  }
  // Each relayed read gives its entry at once, none held for the next: the start of
  // one that may continue what the read before left open is hidden instead.
  size_t entries = 0, reads = 0;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    const std::string entry = log.substr(at, end - at);
    if (entry.rfind("Recv ", 0) == 0 && entry.find(": [text] ") != std::string::npos) ++entries;
    at = end + 2;
  }
  for (const auto& shape : shapes) reads += 2 * (shape.Text.size() - 1);
  EXPECT_EQ(entries, reads) << log;
  EXPECT_NE(log.find(": [text] echo *** ok\r\n"), std::string::npos) << log;
  std::remove(path.c_str());
}

TEST(ProxyServer, BinaryModeAndOneTargetConnectionPerClient) {
  TPeerProcess target(LinePeer());
  auto server = Proxy(target.Port("plain"));
  server->Proxy().MessageType = mtBinary;
  server->SetActive(true);
  TClient first(*server), second(*server);
  ASSERT_TRUE(first.Client->Connect(5000));
  ASSERT_TRUE(second.Client->Connect(5000));

  // Both are connected to the target by now: each asks on its own connection.
  first.Client->WriteData(TvrxBytesStream(TBytes{'o', 'n', 'e', '\r', '\n'}));
  second.Client->WriteData(std::string("count\r\n"));
  const auto firstGot = first.WaitUntil([](const auto& aItems) { return aItems.size() > 1; });
  const auto secondGot = second.WaitUntil([](const auto& aItems) { return aItems.size() > 1; });
  EXPECT_EQ(firstGot, (std::vector<std::string>{"open", "b:one\r\n"}));  // valid text still arrives as binary
  EXPECT_EQ(secondGot, (std::vector<std::string>{"open", "b:count:2\r\n"}));
}

// A target that closes: what it sent arrives, then the WebSocket closes with 1000; the
// relay of another client stays up.
TEST(ProxyServer, TheTargetClosingClosesTheWebSocketWith1000) {
  TPeerProcess target(LinePeer());
  TReports reports;  // outlives the server, whose threads report to it
  auto server = Proxy(target.Port("plain"));
  reports.Attach(*server);
  server->SetActive(true);
  TClient dropped(*server), other(*server);
  ASSERT_TRUE(dropped.Client->Connect(5000));
  ASSERT_TRUE(other.Client->Connect(5000));

  dropped.Client->WriteData(std::string("hello\r\ndrop\r\n"));
  EXPECT_EQ(dropped.WaitForText("hello\r\n"), "hello\r\n");
  EXPECT_EQ(dropped.WaitForClose(), "closed:1000");
  other.Client->WriteData(std::string("still here\r\n"));
  EXPECT_EQ(other.WaitForText("here\r\n"), "still here\r\n");
  EXPECT_TRUE(reports.Get().empty());
}

TEST(ProxyServer, ATargetThatIsNotThereClosesWith1014AfterTheHandshake) {
  TReports reports;
  std::atomic<int> connects{0};
  // A port that was free a moment ago: nothing listens there.
  auto server = Proxy(test::TNetPeers::TFreePort().Port);
  reports.Attach(*server);
  server->OnConnect = [&](const TvrxWSConnectionPtr&) { ++connects; };
  server->SetActive(true);
  TClient client(*server);
  client.Client->Connect(5000);
  client.WaitForClose();
  // The handshake completes before the target is tried.
  EXPECT_EQ(client.WaitUntil([](const auto&) { return true; }), (std::vector<std::string>{"open", "closed:1014"}));
  EXPECT_EQ(connects.load(), 1);
  const std::vector<std::string> reported = reports.WaitForOne();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("refused"), std::string::npos) << reported[0];
}

// A target that takes the connection and never reads: the write of a message larger
// than the socket buffers stands still, fails after the server's write time-out, and
// the WebSocket closes with 1000 instead of dropping its link.
TEST(ProxyServer, AWriteTheTargetNeverTakesClosesWith1000AndIsReported) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int small = 4096;  // inherited by the connections it takes in
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // the system completes the connect; nobody accepts
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  TReports reports;
  auto server = Proxy(ntohs(address.sin_port));
  server->Options().WriteTimeOut = 300;
  reports.Attach(*server);
  server->SetActive(true);
  TClient client(*server);
  ASSERT_TRUE(client.Client->Connect(5000));

  // More than the proxy's send buffer (4 MiB at most by default) and the target's
  // small receive buffer hold.
  client.Client->WriteData(TvrxBytesStream(TBytes(12u << 20, 'x')));
  EXPECT_EQ(client.WaitForClose(), "closed:1000");
  EXPECT_EQ(reports.WaitForOne().size(), 1u);
  close(listener);
}

// TLS to the target: the chain is checked against the system store (here the test CA
// through SSL_CERT_FILE) and the certificate against the target's host name.
TEST(ProxyServer, TLSToTheTargetVerifiesChainAndHostName) {
  test::TNetPeers certificates("--tls");
  TPeerProcess target(LinePeer("--certdir " + certificates.Text("dir")));
  const struct {
    const char* Host;
    bool TrustCA;
    const char* Expect;
  } cases[] = {
      {"localhost", true, "sni"},
      {"127.0.0.1", true, "sni"},        // an address is checked against the certificate's IP entry
      {"localhost", false, "closed:1014"},  // a chain the system store does not know
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Host) + (c.TrustCA ? " trusted" : " untrusted"));
    if (c.TrustCA)
      setenv("SSL_CERT_FILE", certificates.Text("ca").c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
    TReports reports;
    auto server = Proxy(target.Port("tls"), c.Host);
    server->Proxy().TLS = true;
    reports.Attach(*server);
    server->SetActive(true);
    TClient client(*server);
    ASSERT_TRUE(client.Client->Connect(5000));
    if (std::string(c.Expect) == "sni") {
      client.Client->WriteData(std::string("sni\r\n"));
      const std::string expected = std::string("sni:") + (c.Host == std::string("localhost") ? "localhost" : "none");
      EXPECT_EQ(client.WaitForText("\r\n"), expected + "\r\n");
      EXPECT_TRUE(reports.Get().empty());
    } else {
      EXPECT_EQ(client.WaitForClose(), c.Expect);
      EXPECT_EQ(reports.WaitForOne().size(), 1u);
    }
  }
  unsetenv("SSL_CERT_FILE");
}

// The relay's own TLS hook: a handler supplied by OnSSLGetHandler is used as it is,
// and the relay makes none of its own.
TEST(ProxyRelay, AHandlerFromOnSSLGetHandlerIsUsedAndNoneIsCreated) {
  test::TNetPeers certificates("--tls");
  TPeerProcess target(LinePeer("--certdir " + certificates.Text("dir")));
  auto relay = TvrxWSProxyConnection::Create();
  relay->TLS = true;
  relay->SetHost("localhost");
  relay->SetPort(target.Port("tls"));
  auto own = vrxCreateClientSSLHandler(TvrxSocketTLS_Options(), nullptr);
  own->SSLOptions.RootCertFile = certificates.Text("ca");
  int asked = 0, created = 0;
  relay->OnSSLGetHandler = [&](TComponent* Sender, TwsSSLHandler aType, TvrxTCPSSLHandlerPtr& aHandler) {
    EXPECT_EQ(Sender, relay.get());
    EXPECT_EQ(aType, sslProxy);
    ++asked;
    aHandler = own;
  };
  relay->OnSSLAfterCreateHandler = [&](TComponent*, TwsSSLHandler, const TvrxTCPSSLHandlerPtr&) { ++created; };
  relay->Connect();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(own->HasSession());
  relay->WriteData(std::string("written without a WebSocket\r\n"));
  relay->Disconnect();
}

// Going away with open relays: the listener stops, every relay's TCP connection and
// read thread end, nothing is left behind (the sanitizers check the rest).
// A target whose listener never accepts and whose accept queue is full: the system
// answers no further connect, which hangs until its time-out.
struct THangingTarget {
  int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::vector<int> Fillers;
  int Port = 0;
  THangingTarget() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(Listener, reinterpret_cast<sockaddr*>(&address), length);
    listen(Listener, 0);
    getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
      const int h = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(h, reinterpret_cast<sockaddr*>(&address), length);
      Fillers.push_back(h);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~THangingTarget() {
    for (int h : Fillers) close(h);
    close(Listener);
  }
};

// The connect to the target has a time-out of its own (Proxy.ConnectTimeOut); a
// target that never answers then closes the WebSocket with 1014.
TEST(ProxyServer, ATargetConnectThatHangsEndsAtTheConnectTimeOut) {
  THangingTarget target;
  TReports reports;
  auto server = Proxy(target.Port);
  server->Proxy().ConnectTimeOut = 300;
  reports.Attach(*server);
  server->SetActive(true);
  TClient client(*server);
  ASSERT_TRUE(client.Client->Connect(5000));
  EXPECT_EQ(client.WaitForClose(), "closed:1014");
  const std::vector<std::string> reported = reports.WaitForOne();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("timed out"), std::string::npos) << reported[0];
}

// Destroying the server aborts the connects under way instead of waiting for them.
// Before, the stop of the listener waited for the connection thread, which waited
// for the target until the connect's time-out.
TEST(ProxyServer, DestroyingTheServerAbortsATargetConnectThatHangs) {
  THangingTarget target;
  std::atomic<int> connects{0};
  auto server = Proxy(target.Port);
  server->Proxy().ConnectTimeOut = 60000;
  server->OnConnect = [&](const TvrxWSConnectionPtr&) { ++connects; };
  server->SetActive(true);
  TClient client(*server);
  ASSERT_TRUE(client.Client->Connect(5000));
  ASSERT_TRUE(test::WaitUntil([&] { return connects == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the connect is under way
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  // Far below the connect's time-out, far above what aborting takes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(client.WaitForClose().rfind("closed:", 0), 0u);
}

// The proxy closes with 1014 when its target is not there; a client that never
// answers that close and keeps sending frames every 2 ms is dropped once the close
// wait has passed. Before, the read loop went on while bytes kept coming and never
// looked at the close wait.
TEST(ProxyServer, APeerThatFloodsAfterOurCloseIsDroppedAfterTheCloseWait) {
  auto server = Proxy(test::TNetPeers::TFreePort().Port);
  // A read pass ends only after this long without bytes: the sender leaves no such
  // gap, so only the close wait can end it.
  server->Options().SetReadTimeOut(1000);
  server->SetActive(true);
  test::TLoopbackWSPeer flooder(server->Bindings()[0].Port);
  ASSERT_TRUE(flooder.Open);
  flooder.StartReading();
  flooder.StartSending(2);
  // The close wait is 1 s; a peer kept on would still be here at the bound.
  EXPECT_TRUE(test::WaitUntil([&] { return flooder.Ended.load(); }, 15000));
  EXPECT_GT(flooder.Sent.load(), 0);
}

TEST(ProxyServer, DestroyingTheServerWithOpenRelays) {
  TPeerProcess target(LinePeer());
  auto server = Proxy(target.Port("plain"));
  server->SetActive(true);
  TClient first(*server), second(*server);
  ASSERT_TRUE(first.Client->Connect(5000));
  ASSERT_TRUE(second.Client->Connect(5000));
  second.Client->WriteData(std::string("split\r\n"));
  server.reset();
  EXPECT_EQ(first.WaitForClose().rfind("closed:", 0), 0u);
}

}  // namespace
}  // namespace proxy_server_test
}  // namespace vrx
