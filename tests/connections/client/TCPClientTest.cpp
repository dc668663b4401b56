// The raw TCP client component against real peers on 127.0.0.1: the line server of
// tests/connections/tcp_peers.py (plain and TLS), tinyproxy and microsocks
// (tests/common/net_peers.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../common/DeadlockGuard.h"
#include "../../common/HostileServer.h"
#include "../../common/NetPeers.h"
#include "../../common/PeerProcess.h"
#include "connections/client/vrxTCP_Client.h"
#include "../../common/WaitUntil.h"

#include <poll.h>
#include <sys/socket.h>

namespace vrx {
namespace tcp_client_test {
namespace {

using test::TPeerProcess;

std::string LinePeer(const std::string& aArgs = "") {
  return TPeerProcess::Python("connections/tcp_peers.py", aArgs);
}

// A client with every event recorded; messages are cut at CR LF.
struct TTCPProbe {
  TComponentPtr<TvrxTCPCLient> Client = TComponent::Create<TvrxTCPCLient>();
  std::mutex Lock;
  std::condition_variable Changed;
  int Connects = 0;
  int Disconnects = 0;
  std::vector<std::string> Messages, Exceptions;
  std::vector<std::thread::id> EventThreads;
  // Runs on the read thread for every message, after it was recorded.
  std::function<void(const TvrxTCPConnectionPtr&, const std::string&)> AfterMessage;

  explicit TTCPProbe(int aPort, const std::string& aHost = "127.0.0.1") {
    Client->Host = aHost;
    Client->Port = aPort;
    Client->OnConnect = [this](const TvrxTCPConnectionPtr& c) {
      c->TCPEndOfFrameScanBuffer = eofScanAllBytes;
      c->AddTCPEndOfFrame('\r');
      c->AddTCPEndOfFrame('\n');
      Note([&] { ++Connects; });
    };
    Client->OnDisconnect = [this](const TvrxTCPConnectionPtr&) { Note([&] { ++Disconnects; }); };
    Client->OnBinary = [this](const TvrxTCPConnectionPtr& c, const TvrxBytesStream& aData) {
      const std::string text(aData.Bytes().begin(), aData.Bytes().end());
      Note([&] { Messages.push_back(text); });
      if (AfterMessage) AfterMessage(c, text);
    };
    Client->OnException = [this](const TvrxTCPConnectionPtr&, const Exception& E) {
      Note([&] { Exceptions.push_back(E.Message()); });
    };
  }
  ~TTCPProbe() {
    Client->Disconnect(2000);
    Client.reset();
  }

  template <class F>
  void Note(F&& aChange) {
    {
      std::lock_guard lock(Lock);
      EventThreads.push_back(std::this_thread::get_id());
      aChange();
    }
    Changed.notify_all();
  }
  template <class F>
  bool Wait(F&& aDone, int aTimeoutMs = 30000) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), aDone);
  }
  template <class T>
  T Get(const T& aField) {
    std::lock_guard lock(Lock);
    return aField;
  }
  // Sends a line and waits for the next message; "<none>" when none came.
  std::string Ask(const std::string& aLine) {
    const size_t before = Get(Messages).size();
    Client->WriteData(aLine + "\r\n");
    if (!Wait([&] { return Messages.size() > before; })) return "<none>";
    return Get(Messages)[before];
  }
  std::string FirstException() {
    std::vector<std::string> e = Get(Exceptions);
    return e.empty() ? std::string() : e.front();
  }
};

// ---- Messages ----

TEST(TCPClient, MessagesAreCutAtMarkersThatArriveInPiecesAndKeepSplitCharacters) {
  test::TNetPeers certificates("--tls");
  TPeerProcess peer(LinePeer("--certdir " + certificates.Text("dir")));
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    TTCPProbe probe(peer.Port(tls ? "tls" : "plain"), tls ? "localhost" : "127.0.0.1");
    probe.Client->TLS = tls;
    probe.Client->TLSOptions().RootCertFile = certificates.Text("ca");
    probe.Client->TLSOptions().VerifyCertificate = true;
    ASSERT_TRUE(probe.Client->Connect(5000)) << probe.FirstException();
    probe.Client->WriteData(std::string("split\r\n"));
    ASSERT_TRUE(probe.Wait([&] { return probe.Messages.size() == 3; }));
    EXPECT_EQ(probe.Get(probe.Messages),
              (std::vector<std::string>{"h\xc3\xa9llo\r\n", "\xe2\x82\xac \xf0\x9f\x98\x80\r\n", "last\r\n"}));
    EXPECT_EQ(probe.Ask("gr\xc3\xbc\xc3\x9f" "e"), "gr\xc3\xbc\xc3\x9f" "e\r\n");
    if (tls) {
      EXPECT_EQ(probe.Ask("sni"), "sni:localhost\r\n");
    }
    EXPECT_TRUE(probe.Get(probe.Exceptions).empty()) << probe.FirstException();
  }
}

// The marker and the scan mode are read at every read: a handler that changes them
// after the first message has the next read cut by the new rule, the bytes gathered
// before it included. The "split" answer arrives in pieces ("h\xc3", "\xa9llo\r",
// "\n\xe2\x82", "\xac \xf0\x9f\x98", "\x80\r", "\nlast\r\n"); a line written
// afterwards comes back after them, in one piece.
TEST(TCPClient, AMarkerChangedInAHandlerCutsTheNextRead) {
  TPeerProcess peer(LinePeer());
  using V = std::vector<std::string>;
  const struct {
    const char* Name;
    std::function<void(TvrxTCPConnection&)> Change;
    std::string Then;
    V Messages;
  } cases[] = {
      {"another marker", [](TvrxTCPConnection& c) { c.ClearTCPEndOfFrame(); c.AddTCPEndOfFrame(' '); }, "a b\r\n",
       {"h\xc3\xa9llo\r\n", "\xe2\x82\xac ", "\xf0\x9f\x98\x80\r\nlast\r\na "}},
      {"latest bytes", [](TvrxTCPConnection& c) { c.TCPEndOfFrameScanBuffer = eofScanLatestBytes; }, "",
       {"h\xc3\xa9llo\r\n", "\xe2\x82\xac \xf0\x9f\x98\x80\r\nlast\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTCPProbe probe(peer.Port("plain"));
    probe.AfterMessage = [&c, once = std::make_shared<bool>(false)](const TvrxTCPConnectionPtr& aConnection,
                                                                     const std::string&) {
      if (!std::exchange(*once, true)) c.Change(*aConnection);
    };
    ASSERT_TRUE(probe.Client->Connect(5000)) << probe.FirstException();
    probe.Client->WriteData("split\r\n" + c.Then);
    EXPECT_TRUE(probe.Wait([&] { return probe.Messages.size() >= c.Messages.size(); }));
    EXPECT_EQ(probe.Get(probe.Messages), c.Messages);
  }
}

TEST(TCPClient, ACertificateThatDoesNotVerifyIsReportedAndNoConnectionStands) {
  test::TNetPeers certificates("--tls");
  TPeerProcess peer(LinePeer("--certdir " + certificates.Text("dir")));
  TTCPProbe probe(peer.Port("tls"), "localhost");
  probe.Client->TLS = true;
  probe.Client->TLSOptions().VerifyCertificate = true;  // no root certificate: the test CA is unknown
  EXPECT_FALSE(probe.Client->Connect(5000));
  EXPECT_FALSE(probe.Get(probe.Exceptions).empty());
  EXPECT_EQ(probe.Get(probe.Connects), 0);
  EXPECT_EQ(probe.Get(probe.Disconnects), 0);
}

// Each writer sends lines of its own letter; a line that comes back mixed was
// interleaved with another writer's on the link.
TEST(TCPClient, WritesOfSeveralThreadsLeaveWhole) {
  TPeerProcess peer(LinePeer());
  TTCPProbe probe(peer.Port("plain"));
  ASSERT_TRUE(probe.Client->Connect(5000)) << probe.FirstException();
  constexpr int kWriters = 4, kLines = 16;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      const std::string line = std::string(256 * 1024, char('a' + w)) + "\r\n";
      for (int i = 0; i < kLines; ++i) probe.Client->WriteData(line);
    });
  for (std::thread& t : writers) t.join();
  // 16 MiB come back through the peer and the client's line cutter: under
  // ThreadSanitizer on a loaded machine that took more than 20 s while lines kept
  // coming, so the bound is generous; the wait ends with the last line.
  ASSERT_TRUE(probe.Wait([&] { return probe.Messages.size() == kWriters * kLines; }, 120000))
      << probe.Get(probe.Messages).size();
  for (const std::string& m : probe.Get(probe.Messages)) {
    ASSERT_EQ(m.size(), 256u * 1024 + 2);
    EXPECT_EQ(m.find_first_not_of(m[0]), m.size() - 2) << "a line was interleaved";
  }
}

// ---- Disconnects ----

TEST(TCPClient, EveryWayAConnectionEndsGivesExactlyOneDisconnect) {
  TPeerProcess peer(LinePeer());
  const struct {
    const char* Name;
    std::function<void(TTCPProbe&)> End;
  } cases[] = {
      {"Active := False", [](TTCPProbe& p) { p.Client->SetActive(false); }},
      {"the peer closes", [](TTCPProbe& p) { p.Client->WriteData(std::string("drop\r\n")); }},
      {"Disconnect from a handler on the read thread",
       [](TTCPProbe& p) {
         p.AfterMessage = [&p](const TvrxTCPConnectionPtr&, const std::string&) { p.Client->Disconnect(1000); };
         p.Client->WriteData(std::string("bye\r\n"));
       }},
      {"Active := True again from a handler on the read thread",
       [](TTCPProbe& p) {
         p.AfterMessage = [&p, once = std::make_shared<std::atomic<bool>>(false)](const TvrxTCPConnectionPtr&,
                                                                                 const std::string&) {
           if (once->exchange(true)) return;
           p.Client->SetActive(false);
           p.Client->SetActive(true);
         };
         p.Client->WriteData(std::string("again\r\n"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTCPProbe probe(peer.Port("plain"));
    ASSERT_TRUE(probe.Client->Connect(5000)) << probe.FirstException();
    c.End(probe);
    ASSERT_TRUE(probe.Wait([&] { return probe.Disconnects >= 1; }));
    const bool again = std::string(c.Name).find("again") != std::string::npos;
    // The new connection is waited for; the sleep only gives a second end the chance
    // to show.
    if (again) {
      ASSERT_TRUE(probe.Wait([&] { return probe.Connects == 2; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(probe.Get(probe.Disconnects), 1);
    if (!again) {
      EXPECT_EQ(probe.Client->Connection(), nullptr);
      EXPECT_FALSE(probe.Client->GetActive());
    } else {
      EXPECT_EQ(probe.Get(probe.Connects), 2);
      EXPECT_EQ(probe.Ask("still there"), "still there\r\n");
    }
  }
}

// ---- Proxies ----

TEST(TCPClient, ThroughTinyproxyAndMicrosocksWithCredentials) {
  TPeerProcess peer(LinePeer());
  test::TNetPeers proxies("--proxies --connect-ports " + std::to_string(peer.Port("plain")));
  const struct {
    const char* Name;
    const char* Proxy;
    TwsProxy Type;
    std::string User, Password;
  } cases[] = {
      {"tinyproxy", "tinyproxy_auth", pxyHTTP, proxies.Text("proxyuser"), proxies.Text("proxypassword")},
      {"microsocks", "microsocks_auth", pxySocks5, proxies.Text("socksuser"), proxies.Text("sockspassword")},
      {"tinyproxy without credentials", "tinyproxy", pxyHTTP, "", ""},
      {"microsocks without credentials", "microsocks", pxySocks5, "", ""},
  };
  for (const auto& c : cases) {
    for (bool rightPassword : {true, false}) {
      if (!rightPassword && c.User.empty()) continue;
      SCOPED_TRACE(std::string(c.Name) + (rightPassword ? "" : " with a wrong password"));
      TTCPProbe probe(peer.Port("plain"));
      TvrxTCPProxy_Options& proxy = probe.Client->Proxy();
      proxy.Enabled = true;
      proxy.Host = "127.0.0.1";
      proxy.Port = proxies.Port(c.Proxy);
      proxy.ProxyType = c.Type;
      proxy.Username = c.User;
      proxy.Password = rightPassword ? c.Password : "wrong";
      if (rightPassword) {
        ASSERT_TRUE(probe.Client->Connect(5000)) << probe.FirstException();
        EXPECT_EQ(probe.Ask("through the proxy"), "through the proxy\r\n");
      } else {
        EXPECT_FALSE(probe.Client->Connect(5000));
        EXPECT_FALSE(probe.Get(probe.Exceptions).empty());
      }
    }
  }
}

// ---- Commands mode ----

TEST(TCPClient, CommandsModeConnectsWritesAndDisconnectsOnTheReadThreadInOrder) {
  TPeerProcess peer(LinePeer());
  TTCPProbe probe(peer.Port("plain"));
  probe.Client->TCPMode = tcpmCommands;
  probe.Client->AddBytes("lost\r\n");  // nothing to write to yet: dropped
  probe.Client->AddCommand(tcmActive);
  probe.Client->AddBytes("one\r\n");
  probe.Client->AddBytes("two\r\n");
  ASSERT_TRUE(probe.Wait([&] { return probe.Messages.size() == 2; })) << probe.FirstException();
  probe.Client->AddCommand(tcmActive);  // connected already: nothing happens
  probe.Client->AddCommand(tcmNotActive);
  ASSERT_TRUE(probe.Wait([&] { return probe.Disconnects == 1; }));
  // Again on the same read thread.
  probe.Client->AddCommand(tcmActive);
  probe.Client->AddBytes("three\r\n");
  ASSERT_TRUE(probe.Wait([&] { return probe.Messages.size() == 3; })) << probe.FirstException();
  EXPECT_EQ(probe.Get(probe.Messages), (std::vector<std::string>{"one\r\n", "two\r\n", "three\r\n"}));
  EXPECT_EQ(probe.Get(probe.Connects), 2);
  const std::vector<std::thread::id> threads = probe.Get(probe.EventThreads);
  for (std::thread::id id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(TCPClient, TheDefaultModeNeverWorksThroughTheQueue) {
  TPeerProcess peer(LinePeer());
  TTCPProbe probe(peer.Port("plain"));
  probe.Client->AddCommand(tcmActive);
  probe.Client->AddBytes("queued\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(probe.Get(probe.Connects), 0);
  ASSERT_TRUE(probe.Client->Connect(5000)) << probe.FirstException();
  EXPECT_EQ(probe.Ask("direct"), "direct\r\n");
  EXPECT_EQ(probe.Get(probe.Messages).size(), 1u);
}

// ---- Activation ----

TEST(TCPClient, ConnectAndDisconnectResults) {
  TPeerProcess peer(LinePeer());
  {
    SCOPED_TRACE("Connect (0) connects but answers false");
    TTCPProbe probe(peer.Port("plain"));
    EXPECT_FALSE(probe.Client->Connect(0));
    EXPECT_NE(probe.Client->Connection(), nullptr);
    EXPECT_TRUE(probe.Client->Disconnect(30000));
    EXPECT_EQ(probe.Client->Connection(), nullptr);
    EXPECT_EQ(probe.Get(probe.Disconnects), 1);
    // Nothing left to end: true at once, and no second notification.
    EXPECT_TRUE(probe.Client->Disconnect(1000));
    EXPECT_EQ(probe.Get(probe.Disconnects), 1);
  }
  {
    SCOPED_TRACE("a closed port");
    test::TNetPeers::TFreePort nothing;
    TTCPProbe probe(nothing.Port);
    EXPECT_FALSE(probe.Client->Connect(5000));
    EXPECT_FALSE(probe.Get(probe.Exceptions).empty());
    EXPECT_FALSE(probe.Client->WatchDogActive());
  }
}

// TLS versions and read time-outs against servers of each kind: a client that asks
// for TLS 1.3 gets it where the server has it and TLS 1.2 where the server stops
// there; the 100 ms read time-out of a TLS 1.3 client comes after the handshake, so a
// server that starts its handshake late is still reached.
TEST(TCPClient, TLSVersionsAndTheShortReadTimeOutOfTLS13) {
  test::TNetPeers certificates("--tls");
  TPeerProcess peer(LinePeer("--certdir " + certificates.Text("dir")));
  const struct {
    const char* Name;
    TwsTLSVersions Version;
    const char* Server;
    std::string Agreed;
    int32_t ReadTimeout;  // of the transport once connected
  } cases[] = {
      {"1.3 asked, 1.3 offered", tls1_3, "tls", "version:TLSv1.3\r\n", 100},
      {"1.3 asked, a server of 1.2 only", tls1_3, "tls12", "version:TLSv1.2\r\n", 100},
      {"1.3 asked, a handshake 300 ms late", tls1_3, "tls_late", "version:TLSv1.3\r\n", 100},
      {"1.2 asked", tls1_2, "tls", "version:TLSv1.2\r\n", -1},
      {"any version, a handshake 300 ms late", tlsUndefined, "tls_late", "version:TLSv1.3\r\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTCPProbe probe(peer.Port(c.Server), "localhost");
    probe.Client->TLS = true;
    probe.Client->TLSOptions().RootCertFile = certificates.Text("ca");
    probe.Client->TLSOptions().Version = c.Version;
    const bool connected = probe.Client->Connect(5000);
    EXPECT_TRUE(connected) << probe.FirstException();
    if (!connected) continue;
    EXPECT_EQ(probe.Ask("version"), c.Agreed);
    TvrxTCPClientConnectionPtr connection = probe.Client->Connection();
    TIdIOHandlerPtr io = connection ? connection->GetTCPConnection()->IOHandler() : nullptr;
    EXPECT_EQ(io ? io->ReadTimeout : 0, c.ReadTimeout);
    EXPECT_TRUE(probe.Get(probe.Exceptions).empty()) << probe.FirstException();
  }
}

// ---- Watchdog ----

TEST(TCPClient, TheWatchdogReconnectsAfterThePeerDropsButNotAfterADeactivation) {
  TPeerProcess peer(LinePeer());
  TTCPProbe probe(peer.Port("plain"));
  probe.Client->WatchDog().Enabled = true;
  probe.Client->WatchDog().Interval = 1;
  ASSERT_TRUE(probe.Client->Connect(5000)) << probe.FirstException();
  probe.Client->WriteData(std::string("drop\r\n"));
  ASSERT_TRUE(probe.Wait([&] { return probe.Connects == 2; }, 30000));
  EXPECT_EQ(probe.Get(probe.Disconnects), 1);
  EXPECT_EQ(probe.Ask("count"), "count:2\r\n");
  ASSERT_TRUE(probe.Client->Disconnect(30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(probe.Get(probe.Connects), 2);
  EXPECT_FALSE(probe.Client->WatchDogActive());
}

TEST(TCPClient, TheWatchdogStopsAfterItsAttemptsWhenNothingListens) {
  test::TNetPeers::TFreePort nothing;
  TTCPProbe probe(nothing.Port);
  probe.Client->WatchDog().Enabled = true;
  probe.Client->WatchDog().Interval = 1;
  probe.Client->WatchDog().Attempts = 2;
  EXPECT_FALSE(probe.Client->Connect(2000));
  ASSERT_TRUE(probe.Wait([&] { return probe.Exceptions.size() == 3; }, 30000)) << probe.Get(probe.Exceptions).size();
  ASSERT_TRUE(test::WaitUntil([&] { return !probe.Client->WatchDogActive(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(probe.Get(probe.Exceptions).size(), 3u);
  EXPECT_EQ(probe.Get(probe.Connects), 0);
}

// The component goes while its timers and read thread are busy: nothing runs into it
// afterwards (ASan) and nothing hangs.
TEST(TCPClient, DestroyingWhileTheWatchdogRetriesOrTheCommandsRun) {
  TPeerProcess peer(LinePeer());
  test::TNetPeers::TFreePort nothing;
  for (int round = 0; round < 3; ++round) {
    {
      auto client = TComponent::Create<TvrxTCPCLient>();
      client->Host = "127.0.0.1";
      client->Port = nothing.Port;
      client->WatchDog().Enabled = true;
      client->WatchDog().Interval = 1;
      client->SetActive(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(900 + 50 * round));
    }
    {
      auto client = TComponent::Create<TvrxTCPCLient>();
      client->Host = "127.0.0.1";
      client->Port = peer.Port("plain");
      client->TCPMode = tcpmCommands;
      client->AddCommand(tcmActive);
      for (int i = 0; i < 50; ++i) client->AddBytes("line\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    }
  }
}

// A peer that closes in order (a plain FIN, or TLS with close_notify) ends the
// connection with its disconnect and no error: OnException used to report it as
// "Connection Closed Gracefully.". A TLS stream that ends without close_notify (a cut
// link) is reported as cut.
TEST(TCPClient, APeersOrderlyCloseIsNoErrorAndACutTLSStreamIsReportedAsCut) {
  test::TNetPeers certificates("--tls");
  TPeerProcess peer(LinePeer("--certdir " + certificates.Text("dir")));
  const struct {
    const char* Command;
    bool TLS;
    std::vector<std::string> Exceptions;
  } cases[] = {
      {"drop", false, {}},
      {"drop", true, {}},
      {"cut", true, {"Connection cut: the TLS stream ended without close_notify."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Command) + (c.TLS ? " over TLS" : " over a plain link"));
    TTCPProbe probe(peer.Port(c.TLS ? "tls" : "plain"), "localhost");
    probe.Client->TLS = c.TLS;
    probe.Client->TLSOptions().RootCertFile = certificates.Text("ca");
    probe.Client->TLSOptions().VerifyCertificate = true;
    ASSERT_TRUE(probe.Client->Connect(5000)) << probe.FirstException();
    ASSERT_EQ(probe.Ask("hello"), "hello\r\n");
    probe.Client->WriteData(std::string(c.Command) + "\r\n");
    ASSERT_TRUE(probe.Wait([&] { return probe.Disconnects == 1; }));
    EXPECT_EQ(probe.Get(probe.Exceptions), c.Exceptions);
  }
}

// ---- A peer that floods the link ----

// Sends as fast as the client takes it, on every connection, and keeps what the client
// sends; stops flooding when told to (so that a client that cannot end under a flood
// still gets to its end in a failing run).
class TFloodingServer {
public:
  TFloodingServer()
      : FServer([this](test::THostileServer::TPeer& aPeer) { Flood(aPeer); }) {}
  int Port() const { return FServer.Port(); }
  void Stop() { FFlooding = false; }
  std::string Received() {
    std::lock_guard lock(FLock);
    return FReceived;
  }

private:
  void Flood(test::THostileServer::TPeer& aPeer) {
    std::string block;
    while (block.size() < 64 * 1024) block += std::string(63, 'f') + "\n";
    char buffer[4096];
    while (FFlooding.load() && aPeer.Pause(0)) {
      pollfd p{aPeer.Handle(), short(POLLIN | POLLOUT), 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (p.revents & POLLIN) {
        const ssize_t n = ::recv(aPeer.Handle(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return;  // the client closed
        if (n > 0) {
          std::lock_guard lock(FLock);
          FReceived.append(buffer, size_t(n));
        }
      }
      if (p.revents & POLLOUT) ::send(aPeer.Handle(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (p.revents & (POLLERR | POLLHUP)) return;
    }
  }

  std::atomic<bool> FFlooding{true};
  std::mutex FLock;
  std::string FReceived;
  test::THostileServer FServer;  // last: its threads end before the members they use
};

// A client that cuts the flood into its 64-byte lines: a thousand messages for every
// block the server writes at once keep it slower than the flood, whose bytes are
// always waiting (also while it is being destroyed, when no handler runs).
TComponentPtr<TvrxTCPCLient> SlowReader(int aPort, TvrxTCPMode aMode, std::atomic<int>& aReads,
                                        std::atomic<int>& aDisconnects) {
  auto client = TComponent::Create<TvrxTCPCLient>();
  client->Host = "127.0.0.1";
  client->Port = aPort;
  client->TCPMode = aMode;
  client->OnConnect = [](const TvrxTCPConnectionPtr& c) {
    c->TCPEndOfFrameScanBuffer = eofScanAllBytes;
    c->AddTCPEndOfFrame('\n');
  };
  client->OnBinary = [&aReads](const TvrxTCPConnectionPtr&, const TvrxBytesStream&) { ++aReads; };
  client->OnDisconnect = [&aDisconnects](const TvrxTCPConnectionPtr&) { ++aDisconnects; };
  return client;
}

using test::WaitUntil;

// Under a flood, one read of the link never ended: destroying the component waited for
// it for ever, and in commands mode the queue was never looked at again.
TEST(TCPClient, AFloodingPeerHoldsNeitherTheCommandsNorTheDestruction) {
  {
    SCOPED_TRACE("commands mode: queued bytes and a queued disconnect run between reads");
    TFloodingServer server;
    std::atomic<int> reads{0}, disconnects{0};
    auto client = SlowReader(server.Port(), tcpmCommands, reads, disconnects);
    client->AddCommand(tcmActive);
    ASSERT_TRUE(WaitUntil([&] { return reads.load() > 2000; })) << "the flood did not arrive";
    client->AddBytes("queued\r\n");
    client->AddCommand(tcmNotActive);
    EXPECT_TRUE(WaitUntil([&] { return disconnects.load() == 1; })) << "the queued disconnect did not run";
    EXPECT_TRUE(WaitUntil([&] { return server.Received() == "queued\r\n"; }))
        << "the queued bytes did not reach the server";
    server.Stop();
  }
  for (const TvrxTCPMode mode : {tcpmDefault, tcpmCommands}) {
    SCOPED_TRACE(mode == tcpmDefault ? "destroyed under the flood, default mode" : "destroyed under the flood, commands mode");
    TFloodingServer server;
    std::atomic<int> reads{0}, disconnects{0};
    auto client = SlowReader(server.Port(), mode, reads, disconnects);
    if (mode == tcpmDefault)
      client->SetActive(true);
    else
      client->AddCommand(tcmActive);
    ASSERT_TRUE(WaitUntil([&] { return reads.load() > 2000; })) << "the flood did not arrive";
    // Destroyed on its own thread; a guard ends the flood if that takes 20 s.
    std::atomic<bool> destroyed{false}, late{false};
    std::thread guard([&] {
      if (!WaitUntil([&] { return destroyed.load(); }, 20000)) {
        late = true;
        server.Stop();
      }
    });
    client.reset();
    destroyed = true;
    guard.join();
    EXPECT_FALSE(late.load()) << "the destruction was still waiting after 20 s";
  }
}

// A server that accepts and never reads: a write larger than the socket buffers take
// waited for room until the component was deactivated. Each write now waits no longer
// than WriteTimeout, or ReadTimeout when WriteTimeout is not set, and its failure ends
// the connection (the bytes may have gone out in part), whichever thread wrote.
TEST(TCPClient, AWriteToAServerThatNeverReadsEndsWithAnErrorAndADisconnect) {
  const struct {
    const char* Name;
    TvrxTCPMode Mode;
    int32_t WriteTimeout;
    int32_t ReadTimeout;
  } cases[] = {
      {"WriteTimeout, written on the caller's thread", tcpmDefault, 300, -1},
      {"ReadTimeout when WriteTimeout is not set", tcpmDefault, 0, 300},
      {"WriteTimeout, written by the commands thread", tcpmCommands, 300, -1},
  };
  // More than loopback's send and receive buffers take together.
  const std::string bytes(32 * 1024 * 1024, 'w');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::THostileServer server([](test::THostileServer::TPeer& aPeer) { aPeer.Pause(30000); });
    TTCPProbe probe(server.Port());
    probe.Client->TCPMode = c.Mode;
    probe.Client->WriteTimeout = c.WriteTimeout;
    probe.Client->ReadTimeout = c.ReadTimeout;
    if (c.Mode == tcpmDefault) {
      probe.Client->SetActive(true);
    } else {
      probe.Client->AddCommand(tcmActive);
    }
    ASSERT_TRUE(probe.Wait([&] { return probe.Connects == 1; }));
    std::atomic<bool> written{false};
    std::thread writer([&] {
      if (c.Mode == tcpmDefault)
        probe.Client->WriteData(bytes);
      else
        probe.Client->AddBytes(bytes);
      written = true;
    });
    const bool ended = probe.Wait([&] { return probe.Disconnects == 1; }, 20000);
    if (!ended) probe.Client->SetActive(false);  // ends the write of the fault
    writer.join();
    EXPECT_TRUE(ended) << "the write was still waiting after 20 s";
    std::lock_guard lock(probe.Lock);
    EXPECT_EQ(probe.Exceptions, std::vector<std::string>{"Write timed out."});
    EXPECT_EQ(probe.Disconnects, 1);
  }
}

// A client whose error reports, made on other threads than the main one, wait until
// every reporter of the round has begun its report (at most a few seconds): failing
// writers then meet in the report, as they do by chance under load, in every round.
class TReportGatheringClient : public TvrxTCPCLient {
public:
  using TvrxTCPCLient::TvrxTCPCLient;

  // The next aReporters reports (on threads other than the main one) meet.
  void Gather(int aReporters) {
    std::lock_guard lock(FLock);
    FExpected = aReporters;
    FArrived = 0;
  }
  void DoNotifyException(const TvrxTCPConnectionPtr& aConnection) override {
    Meet();
    TvrxTCPCLient::DoNotifyException(aConnection);
  }
  void DoEventException(const TvrxTCPConnectionPtr& aConnection, const std::string& aText,
                        std::exception_ptr aE) override {
    Meet();
    TvrxTCPCLient::DoEventException(aConnection, aText, std::move(aE));
  }

private:
  // Once per report and thread: a report that passes both hooks meets once.
  void Meet() {
    if (TThread::IsMainThread()) return;
    std::unique_lock lock(FLock);
    if (FMet.count(std::this_thread::get_id()) && FMet[std::this_thread::get_id()] == FRound) return;
    FMet[std::this_thread::get_id()] = FRound;
    if (++FArrived >= FExpected) {
      ++FRound;
      FArrivedAll.notify_all();
      return;
    }
    const uint64_t round = FRound;
    FArrivedAll.wait_for(lock, std::chrono::seconds(3), [&] { return FRound != round; });
  }

  std::mutex FLock;
  std::condition_variable FArrivedAll;
  int FExpected = 1 << 30;
  int FArrived = 0;
  uint64_t FRound = 0;
  std::map<std::thread::id, uint64_t> FMet;
};

// Found with ThreadSanitizer: writers of three threads that fail on one connection at
// once each wrote their error into the connection's shared text and exception, which
// the event record copied and the handler raised while the next failing writer
// rewrote them. Each report now carries its own: every exception the handler sees is
// whole, and each link still ends with exactly one disconnect. The peer reads nothing,
// so the writes run out of time together and close the link; their reports meet (see
// TReportGatheringClient), and the client connects again for every round. The shared
// fields' rewriting is a ThreadSanitizer report in the thread build.
TEST(TCPClient, WritersFailingTogetherEachReportTheirOwnFailure) {
  test::THostileServer server([](test::THostileServer::TPeer& aPeer) { aPeer.Pause(30000); });
  TTCPProbe probe(server.Port());
  auto gathering = TComponent::Create<TReportGatheringClient>();
  TReportGatheringClient& client = *gathering;
  client.Host = probe.Client->Host;
  client.Port = probe.Client->Port;
  client.OnConnect = probe.Client->OnConnect;
  client.OnDisconnect = probe.Client->OnDisconnect;
  client.OnException = probe.Client->OnException;
  probe.Client = std::move(gathering);
  client.WriteTimeout = 200;
  const std::string block(256 * 1024, 'x');
  constexpr int kRounds = 6;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    client.Gather(3);
    client.SetActive(true);
    ASSERT_TRUE(probe.Wait([&] { return probe.Connects == round; })) << probe.FirstException();
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (client.Connection() && std::chrono::steady_clock::now() < end) client.WriteData(block);
      });
    for (std::thread& t : writers) t.join();
    ASSERT_TRUE(probe.Wait([&] { return probe.Disconnects == round; }));
  }
  std::lock_guard lock(probe.Lock);
  EXPECT_EQ(probe.Disconnects, kRounds);
  // Each round's first failure is a write that ran out of time; the others met the
  // link it closed. Every text is whole.
  EXPECT_GE(std::count(probe.Exceptions.begin(), probe.Exceptions.end(), "Write timed out."), kRounds);
  for (const std::string& e : probe.Exceptions) EXPECT_TRUE(!e.empty() && e.size() < 200) << e;
}

// Reports made on one connection at once from three threads, each with a text and an
// exception of its own, meet in the report (see TReportGatheringClient): each is
// delivered once with its own text and its own exception, raised at once in its own
// thread or recorded for the main thread. Before, every report of a meeting went out
// with the text and exception of whichever reporter wrote the connection's shared
// fields last.
TEST(TCPClient, ReportsMadeTogetherOnOneConnectionEachKeepTheirOwnFailure) {
  test::THostileServer server([](test::THostileServer::TPeer& aPeer) { aPeer.Pause(30000); });
  for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous}) {
    SCOPED_TRACE(mode == neNoSync ? "direct" : "main thread");
    auto client = TComponent::Create<TReportGatheringClient>();
    client->Host = "127.0.0.1";
    client->Port = server.Port();
    client->SetNotifyEvents(mode);
    std::mutex lock;
    // Each delivered text; in direct mode with the reporter's own when they differ.
    std::vector<std::string> delivered;
    std::map<std::thread::id, std::string> reporterText;
    client->OnException = [&](const TvrxTCPConnectionPtr&, const Exception& e) {
      std::lock_guard guard(lock);
      std::string note = e.Message();
      const auto own = reporterText.find(std::this_thread::get_id());
      if (mode == neNoSync && own != reporterText.end() && note != own->second)
        note += " (reported by " + own->second + ")";
      delivered.push_back(note);
    };
    client->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return client->Connection() != nullptr; }, 20000));
    const TvrxTCPConnectionPtr connection = client->Connection();
    constexpr int kRounds = 20, kReporters = 3;
    std::vector<std::string> expected;
    for (int round = 0; round < kRounds; ++round) {
      client->Gather(kReporters);
      std::vector<std::thread> reporters;
      for (int r = 0; r < kReporters; ++r) {
        const std::string text = "failure " + std::to_string(round) + "-" + std::to_string(r);
        expected.push_back(text);
        reporters.emplace_back([&, text] {
          {
            std::lock_guard guard(lock);
            reporterText[std::this_thread::get_id()] = text;
          }
          client->DoException(connection, text, std::make_exception_ptr(Exception(text)));
        });
      }
      for (std::thread& t : reporters) t.join();
    }
    WaitUntil([&] {
      TThread::CheckSynchronize(5);
      std::lock_guard guard(lock);
      return delivered.size() >= expected.size() && client->PendingEvents() == 0;
    }, 20000);
    client->SetActive(false);
    TThread::CheckSynchronize(0);
    std::lock_guard guard(lock);
    std::sort(delivered.begin(), delivered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(delivered, expected);
  }
}

// Events delivered on the main thread: messages that arrived before the user ended the
// connection and still wait for the main thread are dropped, as the user no longer
// wants them; the disconnect is still raised. Found with a handler that disconnects
// while a backlog waits: the backlog kept firing after the Disconnect. Two echoed
// lines wait before the main thread pumps; the user ends the connection before the
// first is raised, or from its handler.
TEST(TCPClient, MessagesStillWaitingForTheMainThreadAreDroppedWhenTheUserDisconnects) {
  TPeerProcess peer(LinePeer());
  using V = std::vector<std::string>;
  const struct {
    const char* Name;
    bool FromHandler;
    std::function<void(TvrxTCPCLient&)> End;
    V Raised;
  } cases[] = {
      {"Active := False", false, [](TvrxTCPCLient& c) { c.SetActive(false); }, {}},
      {"Disconnect", false, [](TvrxTCPCLient& c) { c.Disconnect(2000); }, {}},
      {"Disconnect(0) in the first message's handler", true, [](TvrxTCPCLient& c) { c.Disconnect(0); }, {"a\r\n"}},
  };
  auto pumpUntil = [](const std::function<bool()>& aDone) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!aDone() && std::chrono::steady_clock::now() < end) TThread::CheckSynchronize(5);
    return aDone();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTCPProbe probe(peer.Port("plain"));
    probe.Client->SetNotifyEvents(neAsynchronous);
    if (c.FromHandler) {
      probe.AfterMessage = [&](const TvrxTCPConnectionPtr&, const std::string&) { c.End(*probe.Client); };
    }
    probe.Client->SetActive(true);
    ASSERT_TRUE(pumpUntil([&] { return probe.Get(probe.Connects) == 1; })) << probe.FirstException();
    probe.Client->WriteData(std::string("a\r\nb\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return probe.Client->PendingEvents() >= 2; })) << "the echo did not arrive";
    if (!c.FromHandler) c.End(*probe.Client);
    EXPECT_TRUE(pumpUntil([&] { return probe.Get(probe.Disconnects) == 1; }));
    while (TThread::CheckSynchronize(0)) {
    }
    EXPECT_EQ(probe.Get(probe.Messages), c.Raised);
    EXPECT_EQ(probe.Get(probe.Disconnects), 1);
    EXPECT_EQ(probe.Client->PendingEvents(), 0u);
  }
}


// ---- Handlers on the main thread ----

// Sends aCount numbered lines "k:i\r\n" on each connection k at once; with aClose it
// then ends its side, else it waits for the client to end the link. It reads what the
// client sends until the end, so that the close never resets the link.
class TNumberedLines {
public:
  TNumberedLines(int aCount, bool aClose)
      : FCount(aCount), FClose(aClose), FServer([this](test::THostileServer::TPeer& aPeer) { Serve(aPeer); }) {}
  int Port() const { return FServer.Port(); }
  static std::string Line(int aConnection, int aIndex) {
    return std::to_string(aConnection) + ":" + std::to_string(aIndex) + "\r\n";
  }

private:
  void Serve(test::THostileServer::TPeer& aPeer) {
    const int connection = ++FConnections;
    std::string bytes;
    for (int i = 0; i < FCount; ++i) bytes += Line(connection, i);
    if (!aPeer.Write(bytes)) return;
    if (FClose) ::shutdown(aPeer.Handle(), SHUT_WR);
    char buffer[256];
    pollfd p{aPeer.Handle(), POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0 && ::recv(aPeer.Handle(), buffer, sizeof buffer, 0) > 0) {
    }
  }
  const int FCount;
  const bool FClose;
  std::atomic<int> FConnections{0};
  test::THostileServer FServer;  // last: its threads end before the members they use
};

// A client of aServer that cuts what it reads at CR LF, its events delivered in aMode.
auto LineClientOf(const TNumberedLines& aServer, TwsNotifyEvent aMode) {
  auto client = TComponent::Create<TvrxTCPCLient>();
  client->Host = "127.0.0.1";
  client->Port = aServer.Port();
  client->SetNotifyEvents(aMode);
  client->TCPEndOfFrameScanBuffer = eofScanAllBytes;
  client->TCPEndOfFrame = {'\r', '\n'};
  return client;
}

// Every delivery mode, named for the traces.
const std::pair<TwsNotifyEvent, const char*> kAllModes[] = {
    {neNoSync, "neNoSync"}, {neAsynchronous, "neAsynchronous"}, {neSynchronous, "neSynchronous"}};

// Found with handlers that reconnect or deactivate while the read thread waits for
// them (neSynchronous): the main thread, inside the handler, waited for that read
// thread to end, and the read thread waited for the handler, for good. Each case has
// a time limit of its own, so a dead-lock fails the test. In either deferred mode the
// old link's lines all come before its disconnect, and none after the new link's
// connect. The marker is the component's, so the first lines are cut by it as well.
TEST(TCPClient, HandlersMayReconnectOrDeactivateInEitherDeferredMode) {
  enum TAction { ReconnectByActive, ReconnectByConnect, DeactivateInMessage };
  const struct {
    const char* Name;
    TAction Action;
  } actions[] = {
      {"Active := False; Active := True inside OnDisconnect", ReconnectByActive},
      {"Connect inside OnDisconnect", ReconnectByConnect},
      {"Active := False inside OnBinary", DeactivateInMessage},
  };
  const int count = 400;
  const int deactivateAt = 200;
  for (const TwsNotifyEvent mode : {neAsynchronous, neSynchronous}) {
    for (const auto& a : actions) {
      SCOPED_TRACE(std::string(a.Name) + (mode == neSynchronous ? ", neSynchronous" : ", neAsynchronous"));
      test::TDeadlockGuard guard(a.Name, 60);
      const bool reconnect = a.Action != DeactivateInMessage;
      TNumberedLines server(count, reconnect);
      auto client = LineClientOf(server, mode);
      std::vector<std::string> seen, expected;
      for (int k = 1; k <= (reconnect ? 2 : 1); ++k) {
        expected.push_back("connect");
        for (int i = 0; i < (reconnect ? count : deactivateAt); ++i) expected.push_back(TNumberedLines::Line(k, i));
        expected.push_back("disconnect");
      }
      int received = 0, disconnects = 0;
      client->OnConnect = [&](const TvrxTCPConnectionPtr&) { seen.push_back("connect"); };
      client->OnBinary = [&](const TvrxTCPConnectionPtr&, const TvrxBytesStream& aData) {
        seen.emplace_back(aData.Bytes().begin(), aData.Bytes().end());
        if (++received == deactivateAt && a.Action == DeactivateInMessage) client->SetActive(false);
      };
      client->OnDisconnect = [&](const TvrxTCPConnectionPtr&) {
        seen.push_back("disconnect");
        if (!reconnect || ++disconnects != 1) return;
        if (a.Action == ReconnectByConnect) {
          client->Connect(2000);
        } else {
          client->SetActive(false);
          client->SetActive(true);
        }
      };
      client->OnException = [&](const TvrxTCPConnectionPtr&, const Exception& E) {
        seen.push_back("exception " + E.Message());
      };
      client->SetActive(true);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (seen.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        TThread::CheckSynchronize(5);
      const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (std::chrono::steady_clock::now() < settle) TThread::CheckSynchronize(5);
      EXPECT_EQ(seen.size(), expected.size());
      for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
        if (seen[i] == expected[i]) continue;
        ADD_FAILURE() << "event " << i << ": " << seen[i] << ", expected " << expected[i];
        break;
      }
      client->Disconnect(2000);
      client.reset();
      while (TThread::CheckSynchronize(0)) {
      }
    }
  }
}


// Found with ThreadSanitizer: with events on the main thread, a marker set on the
// connection in OnConnect was written while the reader already read (the peer sends
// first), and the reader copied the marker bytes while they were reallocated. Now the
// change reaches the reader under the connection's lock: wherever it falls, every
// byte arrives once, in order.
TEST(TCPClient, AMarkerSetInOnConnectWhileTheReaderReadsLosesNothing) {
  const int count = 300;
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TNumberedLines server(count, true);
    auto client = TComponent::Create<TvrxTCPCLient>();
    client->Host = "127.0.0.1";
    client->Port = server.Port();
    client->SetNotifyEvents(neAsynchronous);
    std::string bytes;
    std::vector<std::string> messages;
    bool disconnected = false;
    client->OnConnect = [&](const TvrxTCPConnectionPtr& c) {
      c->TCPEndOfFrameScanBuffer = eofScanAllBytes;
      c->ClearTCPEndOfFrame();
      c->AddTCPEndOfFrame('\r');
      c->AddTCPEndOfFrame('\n');
    };
    client->OnBinary = [&](const TvrxTCPConnectionPtr&, const TvrxBytesStream& aData) {
      messages.emplace_back(aData.Bytes().begin(), aData.Bytes().end());
      bytes += messages.back();
    };
    client->OnDisconnect = [&](const TvrxTCPConnectionPtr&) { disconnected = true; };
    client->SetActive(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!disconnected && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(5);
    std::string sent;
    for (int i = 0; i < count; ++i) sent += TNumberedLines::Line(1, i);
    EXPECT_EQ(bytes, sent);
    client.reset();
    while (TThread::CheckSynchronize(0)) {
    }
  }
}


// The same for the raw TCP client: in neSynchronous mode a message handler's exception
// went back to the read thread, which reported it as a read failure and dropped the
// link. Now it goes to OnException, and every line and the disconnect still come.
TEST(TCPClient, AHandlerThatRaisesIsReportedAndDeliveryGoesOn) {
  const int count = 400;
  const int raiseAt = 197;
  for (const TwsNotifyEvent mode : {neAsynchronous, neSynchronous}) {
    SCOPED_TRACE(mode == neSynchronous ? "neSynchronous" : "neAsynchronous");
    test::TDeadlockGuard guard("a handler that raises", 60);
    TNumberedLines server(count, true);
    auto client = LineClientOf(server, mode);
    int received = 0, disconnects = 0;
    std::vector<std::string> reported;
    client->OnBinary = [&](const TvrxTCPConnectionPtr&, const TvrxBytesStream&) {
      if (++received == raiseAt) throw Exception("handler failed");
    };
    client->OnDisconnect = [&](const TvrxTCPConnectionPtr&) { ++disconnects; };
    client->OnException = [&](const TvrxTCPConnectionPtr&, const Exception& E) { reported.push_back(E.Message()); };
    client->SetActive(true);
    int raised = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (disconnects == 0 && std::chrono::steady_clock::now() < deadline) {
      try {
        TThread::CheckSynchronize(5);
      } catch (const Exception& e) {
        ++raised;
        EXPECT_EQ(e.Message(), "handler failed");
      }
    }
    EXPECT_EQ(received, count);
    EXPECT_EQ(disconnects, 1);
    if (mode == neSynchronous) {
      EXPECT_EQ(raised, 0);
      EXPECT_EQ(reported, std::vector<std::string>{"handler failed"});
    } else {
      EXPECT_EQ(raised, 1);
      EXPECT_TRUE(reported.empty());
    }
    client.reset();
    while (TThread::CheckSynchronize(0)) {
    }
  }
}

// Found at exit with a client whose handler ended it: its read thread was handed to a
// helper that joined it later, so destroying the client at once left that thread (and
// the helper) running past the client and, at the end of the program, past the TLS
// library's clean-up. Likewise a start asked for from a handler the read thread waits
// for (neSynchronous) ran on a helper thread that freed itself, joined by nobody, and
// a handler's stop and start on the read thread itself (neNoSync) let the old link go
// with its last reference held by its own read thread, which then freed itself. In
// each delivery mode, whether the handler stops the client or stops and starts it
// again, no thread the client started is left running once its destruction has
// returned. The library's own count of its running threads is read, not the system's
// list: a joined thread may linger there for a moment after its join.
TEST(TCPClient, AClientStoppedByItsHandlerAndDestroyedAtOnceLeavesNoThreadRunning) {
  const struct {
    const char* Name;
    bool Restart;
  } actions[] = {{"Active := False", false}, {"Active := False; Active := True", true}};
  // A few rounds each: what was left running was left for a short while only.
  for (int round = 0; round < 10; ++round) {
    for (const auto& [mode, modeName] : kAllModes) {
      for (const auto& action : actions) {
        SCOPED_TRACE(std::string(action.Name) + ", " + modeName + ", round " + std::to_string(round));
        test::TDeadlockGuard guard(action.Name, 60);
        TNumberedLines server(100, false);
        // Threads left by earlier tests may still end meanwhile; none starts.
        const int before = TThread::RunningThreads();
        auto client = LineClientOf(server, mode);
        std::atomic<int> received{0};
        std::atomic<bool> handled{false};
        client->OnBinary = [&](const TvrxTCPConnectionPtr&, const TvrxBytesStream&) {
          if (++received != 10) return;
          client->SetActive(false);
          if (action.Restart) client->SetActive(true);
          handled = true;
        };
        client->SetActive(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!handled && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(5);
        ASSERT_TRUE(handled);
        client.reset();
        EXPECT_LE(TThread::RunningThreads(), before);
        while (TThread::CheckSynchronize(0)) {
        }
      }
    }
  }
}

// A handler that restarts the client again and again retires a transport each time;
// the ones kept earlier are joined by the next restart. In every mode the restarts
// follow one another without a dead-lock and nothing of the client runs once it is
// destroyed. Each link's lines come between its connect and its disconnect: with
// events on the read thread, the lines that the read which brought the restarting
// line still held used to follow the disconnect and the next link's connect.
TEST(TCPClient, HandlersThatRestartTheClientAgainAndAgainLeaveNoThreadBehind) {
  const int restarts = 6;
  for (const auto& [mode, modeName] : kAllModes) {
    SCOPED_TRACE(modeName);
    test::TDeadlockGuard guard(std::string("restarts, ") + modeName, 60);
    TNumberedLines server(50, false);
    const int before = TThread::RunningThreads();
    auto client = LineClientOf(server, mode);
    std::atomic<int> connects{0}, onLink{0}, restarted{0};
    std::mutex seenLock;
    std::vector<std::string> seen;
    const auto note = [&](std::string aWhat) {
      std::lock_guard lock(seenLock);
      seen.push_back(std::move(aWhat));
    };
    client->OnConnect = [&](const TvrxTCPConnectionPtr&) {
      onLink = 0;
      ++connects;
      note("|C|");
    };
    client->OnDisconnect = [&](const TvrxTCPConnectionPtr&) {
      (void)client->GetActive();
      note("disconnect");
    };
    client->OnBinary = [&](const TvrxTCPConnectionPtr&, const TvrxBytesStream& aData) {
      note(std::string(aData.Bytes().begin(), aData.Bytes().end()));
      if (++onLink != 10 || restarted >= restarts) return;
      ++restarted;
      client->SetActive(false);
      client->SetActive(true);
    };
    client->SetActive(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(restarted == restarts && connects == restarts + 1 && onLink == 50) &&
           std::chrono::steady_clock::now() < deadline)
      TThread::CheckSynchronize(5);
    EXPECT_EQ(restarted.load(), restarts);
    EXPECT_EQ(connects.load(), restarts + 1);
    EXPECT_EQ(onLink.load(), 50);
    client.reset();
    // Each link's lines come between its connect and its disconnect, and a link's
    // lines never come after the next link's connect.
    std::lock_guard lock(seenLock);
    bool open = false, fresh = false;
    int link = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
      const std::string& e = seen[i];
      if (e == "|C|" || e == "disconnect") {
        open = e == "|C|";
        fresh = open;
        continue;
      }
      const int k = std::stoi(e);
      if (!open || k < link || (fresh && k == link)) {
        ADD_FAILURE() << "event " << i << ": line " << e.substr(0, e.find('\r')) << " of link " << k
                      << (open ? " after the next link's connect" : " after its link's disconnect");
        break;
      }
      link = k;
      fresh = false;
    }
    EXPECT_LE(TThread::RunningThreads(), before);
    while (TThread::CheckSynchronize(0)) {
    }
  }
}

}  // namespace
}  // namespace tcp_client_test
}  // namespace vrx
