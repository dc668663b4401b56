// The listening WebSocket server over loopback sockets, driven by a raw client that
// writes and reads frames byte by byte: refused connections, the control thread and
// switches from the server's own threads, heart-beat pings and time-outs, broadcasts
// and their filters, look-ups, a stalled client that costs only its own connection,
// stopping with connections open, the traffic log and TLS by binding port; the wake
// of a connection's idle thread for what a broadcast left waiting, plain and TLS.
#include "connections/server/vrxWebSocket_Server.h"
#include "../../common/LoopbackWSPeers.h"
#include "../../common/NetPeers.h"
#include "../../common/SlowReader.h"
#include "core/base/vrxWebSocket_Classes_Registries.h"
#include "../../common/WaitUntil.h"
#include "platform/net/SSLOpenSSL.h"
#include "platform/net/TCPClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace vrx {
namespace listening_server_test {
namespace {

using test::WaitUntil;

// A WebSocket client written out byte by byte, on a blocking loopback socket.
class TRawClient {
public:
  explicit TRawClient(int aPort, int aReceiveBufferBytes = 0) {
    FHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (aReceiveBufferBytes > 0)
      setsockopt(FHandle, SOL_SOCKET, SO_RCVBUF, &aReceiveBufferBytes, sizeof aReceiveBufferBytes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(aPort));
    Connected = connect(FHandle, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    SetTimeout(5000);
  }
  ~TRawClient() { close(FHandle); }
  TRawClient(const TRawClient&) = delete;

  void SetTimeout(int aMs) {
    timeval tv{aMs / 1000, (aMs % 1000) * 1000};
    setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void Send(const std::string& aBytes) { send(FHandle, aBytes.data(), aBytes.size(), MSG_NOSIGNAL); }
  // The answer head; empty when the server closed first.
  std::string Open(const std::string& aPath = "/", const std::string& aProtocol = "") {
    std::string request = "GET " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
    if (!aProtocol.empty()) request += "Sec-WebSocket-Protocol: " + aProtocol + "\r\n";
    Send(request + "\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c;
      if (recv(FHandle, &c, 1, 0) != 1) return "";
      head += c;
    }
    return head;
  }
  void SendFrame(uint8_t aOpCode, const std::string& aPayload) {
    std::string frame(1, char(0x80 | aOpCode));
    if (aPayload.size() < 126) {
      frame += char(0x80 | aPayload.size());
    } else {
      frame += char(0x80 | 126);
      frame += char(aPayload.size() >> 8);
      frame += char(aPayload.size() & 0xFF);
    }
    frame += std::string(4, '\0');  // a zero mask leaves the payload as it is
    Send(frame + aPayload);
  }
  void SendText(const std::string& aText) { SendFrame(0x1, aText); }
  // A half-close: nothing more from us, and we still read.
  void EndSending() { shutdown(FHandle, SHUT_WR); }
  // aCount bytes, fewer when the server closed or nothing came in time.
  std::string Receive(size_t aCount) { return Read(aCount); }
  // The next frame's opcode and payload; opcode -1 when none came in time or the
  // server closed.
  std::pair<int, std::string> ReadFrame() {
    std::string header = Read(2);
    if (header.size() < 2) return {-1, ""};
    size_t length = uint8_t(header[1]) & 0x7F;
    if (length == 126) {
      const std::string ext = Read(2);
      length = (uint8_t(ext[0]) << 8) | uint8_t(ext[1]);
    } else if (length == 127) {
      const std::string ext = Read(8);
      length = 0;
      for (char c : ext) length = (length << 8) | uint8_t(c);
    }
    return {uint8_t(header[0]) & 0x0F, Read(length)};
  }
  // True when the server closed the connection (reads return 0) in time.
  bool Closed() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(FHandle, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

  int Handle() const { return FHandle; }
  bool Connected = false;

private:
  std::string Read(size_t aCount) {
    std::string out;
    char buffer[65536];
    while (out.size() < aCount) {
      const ssize_t n = recv(FHandle, buffer, std::min(sizeof buffer, aCount - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, size_t(n));
    }
    return out;
  }
  int FHandle = -1;
};

// A server on a loopback port of the system's choice, echoing texts, recording its
// events.
class ListeningServer : public ::testing::Test {
protected:
  void SetUp() override {
    Server = TComponent::Create<TvrxWSServer>();
    Server->SetPort(0);
    Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    Server->OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& aText) {
      if (OnText) OnText(c, aText);
      else c->WriteData(aText);
    };
    Server->OnConnect = [this](const TvrxWSConnectionPtr& c) {
      std::lock_guard lock(Lock);
      Connected.push_back(c);
    };
    Server->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) { ++Disconnects; };
    Server->OnException = [this](const TvrxWSConnectionPtr& c, const Exception& e) {
      std::lock_guard lock(Lock);
      Exceptions.push_back(e.Message());
      ExceptionConnections.push_back(c);
    };
  }
  void TearDown() override { Server.reset(); }

  int Port() { return Server->Bindings()[0].Port; }
  bool HasException(const std::string& aText) {
    std::lock_guard lock(Lock);
    for (const std::string& e : Exceptions)
      if (e.find(aText) != std::string::npos) return true;
    return false;
  }
  size_t ConnectCount() {
    std::lock_guard lock(Lock);
    return Connected.size();
  }

  TComponentPtr<TvrxWSServer> Server;
  std::function<void(const TvrxWSConnectionPtr&, const std::string&)> OnText;
  std::mutex Lock;
  std::vector<TvrxWSConnectionPtr> Connected;
  std::vector<std::string> Exceptions;
  std::vector<TvrxWSConnectionPtr> ExceptionConnections;
  std::atomic<int> Disconnects{0};
};

TEST_F(ListeningServer, StartsWithTheDefaultsOfAListeningServer) {
  auto fresh = TComponent::Create<TvrxWSServer>();
  EXPECT_EQ(fresh->Port(), 80);
  EXPECT_FALSE(fresh->Active());
  EXPECT_FALSE(fresh->SSL());
  EXPECT_FALSE(fresh->ThreadPool());
  EXPECT_EQ(fresh->ThreadPoolOptions().PoolSize, 32);
  EXPECT_TRUE(fresh->Authentication().URL.Enabled);
  EXPECT_TRUE(fresh->Authentication().Session.Enabled);
  EXPECT_FALSE(fresh->Authentication().Basic.Enabled);
  EXPECT_FALSE(fresh->UseNagle);
  EXPECT_EQ(fresh->MaxReadBufferSize, 1024000);
  EXPECT_TRUE(fresh->WatchDogMonitorSecret().empty());
  // Switching the pool on twice keeps the first scheduler.
  fresh->SetThreadPool(true);
  EXPECT_TRUE(fresh->ThreadPool());
  fresh->SetThreadPool(true);
  EXPECT_TRUE(fresh->ThreadPool());
  fresh->SetThreadPool(false);
  EXPECT_FALSE(fresh->ThreadPool());
}

TEST_F(ListeningServer, OpensEchoesAndKeepsItsConnectionsFindable) {
  Server->SetActive(true);
  EXPECT_EQ(Server->WatchDogMonitorSecret().size(), 32u);
  TRawClient a(Port()), b(Port());
  ASSERT_NE(a.Open("/one").find("101 Switching Protocols"), std::string::npos);
  ASSERT_NE(b.Open("/two").find("101 Switching Protocols"), std::string::npos);
  a.SendText("hello");
  EXPECT_EQ(a.ReadFrame(), std::make_pair(1, std::string("hello")));
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 2; }));
  EXPECT_EQ(Server->Count(), 2);
  for (const TvrxWSConnectionPtr& c : Connected) {
    EXPECT_EQ(Server->GetConnectionByGuid(c->Guid()), c);
    EXPECT_TRUE(Server->WriteData(c->Guid(), "to " + c->URL()));
  }
  EXPECT_EQ(a.ReadFrame().second, "to /one");
  EXPECT_EQ(b.ReadFrame().second, "to /two");
  EXPECT_FALSE(Server->WriteData("0123", "nobody"));
  EXPECT_NE(Server->GetConnectionByIndex(0), nullptr);
  EXPECT_EQ(Server->GetConnectionByIndex(2), nullptr);
  EXPECT_THROW(Server->GetConnectionByIndex(-1), EListError);
  EXPECT_EQ(Server->LockList().size(), 2u);
  Server->UnLockList();
}

TEST_F(ListeningServer, AConnectionIsFreedWhenItsThreadEndsNotAtTheCleanUpTick) {
  // The clean-up tick keeps its default of a minute; nothing may wait for it.
  ASSERT_EQ(Server->Optimizations().ConnectionsFree.Interval, 60);
  std::vector<std::weak_ptr<TvrxWSConnection>> opened;
  Server->OnConnect = [&](const TvrxWSConnectionPtr& c) {
    std::lock_guard lock(Lock);
    opened.push_back(c);
  };
  Server->SetActive(true);
  for (int i = 0; i < 3; ++i) {
    TRawClient client(Port());
    ASSERT_NE(client.Open("/short").find("101 Switching Protocols"), std::string::npos);
    client.SendFrame(0x8, std::string("\x03\xe8", 2));
    EXPECT_EQ(client.ReadFrame().first, 0x8);
  }
  ASSERT_TRUE(WaitUntil([&] { return Disconnects == 3; }));
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(Lock);
        return Server->ConnectionsToFreeCount() == 0 &&
               std::all_of(opened.begin(), opened.end(), [](auto& c) { return c.expired(); });
      },
      2000))
      << "ended connections are still held";
  EXPECT_EQ(opened.size(), 3u);
}

TEST_F(ListeningServer, ARefusedConnectionSeesNoByteAndIsReportedWithItsConnection) {
  Server->OnTCPConnect = [](const TvrxWSConnectionPtr&, bool& aAccept) { aAccept = false; };
  Server->SetActive(true);
  TRawClient client(Port());
  client.Send("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(client.Closed());
  ASSERT_TRUE(WaitUntil([&] { return HasException("Connection rejected by server."); }));
  std::lock_guard lock(Lock);
  EXPECT_NE(ExceptionConnections.front(), nullptr);
  EXPECT_TRUE(Connected.empty());
}

// A client refused by authentication learns it from the 401 answer; the server lets
// it go without an exception event, which every stranger could otherwise raise.
TEST_F(ListeningServer, ARefusedUpgradeIsAnsweredAndReleasedWithoutAnExceptionEvent) {
  Server->Authentication().Enabled = true;
  Server->Authentication().Basic.Enabled = true;
  Server->SetActive(true);
  {
    TRawClient client(Port());
    EXPECT_NE(client.Open("/chat").find("HTTP/1.1 401 Unauthorized\r\n"), std::string::npos);
    EXPECT_TRUE(client.Closed());
  }
  // Released after the client left: whatever was to be reported is reported by then.
  ASSERT_TRUE(WaitUntil([&] { return Server->Count() == 0; }));
  std::lock_guard lock(Lock);
  EXPECT_TRUE(Exceptions.empty()) << Exceptions.front();
  EXPECT_TRUE(Connected.empty());
}

TEST_F(ListeningServer, StoppingClosesEveryConnectionWithItsDisconnectEvent) {
  Server->SetActive(true);
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<TRawClient>(Port()));
    ASSERT_FALSE(clients.back()->Open().empty());
  }
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 5; }));
  Server->SetActive(false);
  EXPECT_FALSE(Server->Active());
  EXPECT_EQ(Disconnects.load(), 5);
  EXPECT_EQ(Server->Count(), 0);
  EXPECT_TRUE(Server->WatchDogMonitorSecret().empty());
  for (auto& c : clients) EXPECT_TRUE(c->Closed());
  // And it starts again on the same bindings.
  Server->SetActive(true);
  TRawClient again(Port());
  EXPECT_FALSE(again.Open().empty());
}

// Events delivered in the main thread: a handler that ends one connection (Disconnect
// or Close) is raised none of its messages that still wait, and its disconnect once;
// another connection's messages all come. Found with a flooding client dropped at one
// message of its flood: the rest of the flood kept coming. Both clients have sent
// everything before the main thread looks, so the result cannot depend on timing.
TEST_F(ListeningServer, AConnectionEndedByAHandlerRaisesNoMoreOfItsMessages) {
  const struct {
    const char* Name;
    std::function<void(const TvrxWSConnectionPtr&)> End;
  } cases[] = {
      {"Disconnect", [](const TvrxWSConnectionPtr& c) { c->Disconnect(); }},
      {"Close", [](const TvrxWSConnectionPtr& c) { c->Close(); }},
  };
  Server->SetNotifyEvents(neAsynchronous);
  Server->SetActive(true);
  const int flood = 2000, few = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<std::string, int> received;  // by the first letter of a text
    int ended = 0;
    OnText = [&](const TvrxWSConnectionPtr& aConnection, const std::string& aText) {
      ++received[aText.substr(0, 1)];
      if (aText == "f99") {
        ++ended;
        c.End(aConnection);
      }
    };
    const int disconnectsBefore = Disconnects.load();
    TRawClient flooding(Port()), other(Port());
    ASSERT_FALSE(flooding.Open().empty());
    ASSERT_FALSE(other.Open().empty());
    for (int i = 0; i < flood; ++i) flooding.SendText("f" + std::to_string(i));
    for (int i = 0; i < few; ++i) other.SendText("o" + std::to_string(i));
    ASSERT_TRUE(WaitUntil([&] { return Server->PendingEvents() >= size_t(2 + flood + few); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((Disconnects.load() == disconnectsBefore || received["o"] < few) &&
           std::chrono::steady_clock::now() < deadline)
      TThread::CheckSynchronize(5);
    while (TThread::CheckSynchronize(0)) {
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(received["f"], 100) << "messages of the ended connection were raised";
    EXPECT_EQ(received["o"], few);
    EXPECT_EQ(Disconnects.load(), disconnectsBefore + 1);
  }
  OnText = nullptr;
}

// With CleanDisconnect a stop lets each connection's send queue drain, then closes
// with 1001. Found with readers that read at full speed: a stop right after the last
// broadcast cut them off mid-queue (12 of 16 messages, no END, no close frame).
TEST_F(ListeningServer, AStopWithCleanDisconnectDeliversTheQueuedBroadcastsThenTheCloseFrame) {
  Server->Options().CleanDisconnect = true;
  Server->OnConnect = [this](const TvrxWSConnectionPtr& c) {
    // Far above what the queue needs on a busy machine: the drain must not be cut.
    if (auto* n = dynamic_cast<TvrxWSConnectionServer*>(c.get())) n->CloseWaitTimeOut = 30000;
    std::lock_guard lock(Lock);
    Connected.push_back(c);
  };
  Server->SetActive(true);
  TRawClient client(Port(), 16384);
  ASSERT_FALSE(client.Open().empty());
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 1; }));
  const std::string block(1024 * 1024, 'q');
  for (int i = 0; i < 16; ++i) Server->Broadcast(block, "", "", {}, {});
  Server->Broadcast("END", "", "", {}, {});
  ASSERT_GT(Server->ConnectionList().front()->PendingSendBytes(), 1u << 20) << "the broadcasts wait in the queue";
  const int port = Port();
  std::thread stop([&] { Server->SetActive(false); });
  // No newcomer is taken while the queues drain: it would be cut off with no close.
  ASSERT_TRUE(WaitUntil([&] { return Server->ConnectionList().front()->Disconnected(); }));
  TRawClient newcomer(port);
  EXPECT_FALSE(newcomer.Connected);
  int blocks = 0;
  bool end = false;
  std::pair<int, std::string> frame;
  client.SetTimeout(30000);
  while ((frame = client.ReadFrame()).first == 1) {
    if (frame.second == "END") {
      end = true;
      continue;
    }
    EXPECT_TRUE(frame.second == block) << "block " << blocks << " of " << frame.second.size() << " bytes";
    ++blocks;
  }
  EXPECT_EQ(blocks, 16);
  EXPECT_TRUE(end);
  EXPECT_EQ(frame.first, 0x8) << "the close frame comes last";
  EXPECT_EQ(frame.second, std::string("\x03\xe9", 2));
  client.SendFrame(0x8, std::string("\x03\xe9", 2));
  stop.join();
  EXPECT_FALSE(Server->Active());
  EXPECT_TRUE(client.Closed());
}

TEST_F(ListeningServer, StartStopRestartAndSwitchesFromItsOwnConnectionThreads) {
  Server->Start();
  ASSERT_TRUE(WaitUntil([&] { return Server->Active(); }));
  const std::string firstSecret = Server->WatchDogMonitorSecret();
  Server->ReStart();
  ASSERT_TRUE(WaitUntil([&] { return Server->Active() && Server->WatchDogMonitorSecret() != firstSecret; }));

  // A handler that stops its own server: handed to a control thread, not a dead-lock.
  OnText = [this](const TvrxWSConnectionPtr&, const std::string& aText) {
    if (aText == "stop") Server->SetActive(false);
  };
  TRawClient client(Port());
  ASSERT_FALSE(client.Open().empty());
  client.SendText("stop");
  ASSERT_TRUE(WaitUntil([&] { return !Server->Active(); }));
  EXPECT_TRUE(client.Closed());
  Server->Start();
  ASSERT_TRUE(WaitUntil([&] { return Server->Active(); }));
}

// A stop while clients keep dialling: the listener still accepts until it closes, so
// the stop may change none of the settings its accept thread reads. Found under
// ThreadSanitizer with a dialling thread and open connections that make the stop's
// first step (closing them) long.
TEST_F(ListeningServer, StopsWhileClientsKeepDialling) {
  for (int round = 0; round < 5; ++round) {
    Server->SetActive(true);
    const int port = Port();
    std::vector<std::unique_ptr<TRawClient>> open;
    for (int i = 0; i < 10; ++i) {
      open.push_back(std::make_unique<TRawClient>(port));
      ASSERT_FALSE(open.back()->Open().empty());
    }
    std::atomic<bool> done{false};
    std::thread dialler([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done && std::chrono::steady_clock::now() < end) TRawClient c(port);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Server->SetActive(false);
    done = true;
    dialler.join();
    EXPECT_FALSE(Server->Active());
  }
}

// Active() is what a caller of Start or ReStart waits for, from another thread: it
// turns true only once the start-up steps ran (the new monitor secret, OnStartup).
// Found with a start-up held in OnStartup while the test looks at Active(); a client
// that dials meanwhile waits in the listen queue and is answered afterwards.
TEST_F(ListeningServer, ReportsActiveOnlyOnceItsStartUpRan) {
  std::atomic<bool> inStartUp{false}, release{false};
  Server->OnStartup = [&](TComponent*) {
    inStartUp = true;
    WaitUntil([&] { return release.load(); });
  };
  struct TRelease {
    std::atomic<bool>& Flag;
    ~TRelease() { Flag = true; }
  } releaseOnExit{release};
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "ReStart" : "Start");
    const std::string before = Server->WatchDogMonitorSecret();
    inStartUp = false;
    release = false;
    restart ? Server->ReStart() : Server->Start();
    ASSERT_TRUE(WaitUntil([&] { return inStartUp.load(); }));
    EXPECT_FALSE(Server->Active()) << "active before its start-up ran";
    TRawClient early(Port());
    EXPECT_TRUE(early.Connected);
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return Server->Active(); }));
    EXPECT_EQ(Server->WatchDogMonitorSecret().size(), 32u);
    EXPECT_NE(Server->WatchDogMonitorSecret(), before);
    EXPECT_NE(early.Open().find("101 Switching Protocols"), std::string::npos);
  }
}

// The time-out rule in whole seconds, for the edge cases of both orders of Interval
// and Timeout.
TEST(HeartBeatRule, DecidesByTheLastOrTheFirstUnansweredPing) {
  const int64_t s = 1000;
  struct {
    const char* name;
    int64_t lastPing, lastPong, firstPing, now;
    int32_t interval, timeout;
    TwsHeartBeatState state;
  } const cases[] = {
      {"never pinged", 0, 0, 0, 100 * s, 10, 30, hbAnswered},
      {"pong right after the ping", 50 * s, 50 * s + 5, 10 * s, 55 * s, 10, 30, hbAnswered},
      {"pong older than Timeout, 29 s since first ping", 100 * s, 60 * s, 71 * s, 100 * s, 10, 30, hbWaiting},
      {"pong older than Timeout, 30 s since first ping", 100 * s, 60 * s, 70 * s, 100 * s, 10, 30, hbTimedOut},
      {"Timeout below Interval, 4.9 s since last ping", 100 * s, 80 * s, 50 * s, 104 * s + 900, 10, 5,
       hbWaiting},
      {"Timeout below Interval, 5 s since last ping", 100 * s, 80 * s, 50 * s, 105 * s, 10, 5, hbTimedOut},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vrxHeartBeatState(c.lastPing, c.lastPong, c.firstPing, c.now, c.interval, c.timeout), c.state)
        << c.name;
}

TEST_F(ListeningServer, HeartBeatPingsCarryATimeStampAndASilentPeerIsDropped) {
  Server->HeartBeat().Enabled = true;
  Server->HeartBeat().Interval = 1;
  Server->HeartBeat().Timeout = 2;
  std::mutex vetoLock;
  std::string vetoed;
  Server->OnBeforeHeartBeat = [&](TComponent*, const TvrxWSConnectionPtr& c, bool& aHandled) {
    std::lock_guard lock(vetoLock);
    aHandled = c->URL() == "/vetoed";
  };
  Server->SetActive(true);
  TRawClient answering(Port()), silent(Port()), vetoedClient(Port());
  ASSERT_FALSE(answering.Open("/answering").empty());
  ASSERT_FALSE(silent.Open("/silent").empty());
  ASSERT_FALSE(vetoedClient.Open("/vetoed").empty());
  // The answering client pongs every ping it gets for four seconds.
  std::thread ponger([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int pings = 0;
    while (std::chrono::steady_clock::now() < end) {
      auto [opcode, payload] = answering.ReadFrame();
      if (opcode != 0x9) continue;
      if (++pings == 1) {
        EXPECT_EQ(payload.size(), 17u) << payload;
        EXPECT_EQ(payload.find_first_not_of("0123456789"), std::string::npos) << payload;
      }
      answering.SendFrame(0xA, payload);
    }
    EXPECT_GE(pings, 2);
  });
  ponger.join();
  EXPECT_TRUE(HasException("HeartBeat Timeout exceeded."));
  EXPECT_TRUE(silent.Closed());
  vetoedClient.SetTimeout(200);
  EXPECT_EQ(vetoedClient.ReadFrame().first, -1) << "no ping and no time-out for a vetoed connection";
  answering.SendText("still here");
  EXPECT_EQ(answering.ReadFrame().second, "still here");
  EXPECT_EQ(Server->Count(), 2);
}

// A text broadcast reaches the open connections whose sub-protocol is the one named
// (letter case ignored), subscribed to the channel, in the include list and not in
// the exclude list.
TEST_F(ListeningServer, BroadcastFiltersBySubProtocolChannelAndGuidLists) {
  Server->RegisterProtocol("chat");
  // Sub-protocol connections go to the protocol object; it echoes nothing, which is
  // all this test needs of it.
  Server->SetActive(true);
  TRawClient plain(Port()), chat(Port()), news(Port());
  ASSERT_FALSE(plain.Open("/plain").empty());
  ASSERT_FALSE(chat.Open("/chat", "chat").empty());
  ASSERT_FALSE(news.Open("/news").empty());
  // Open once the connect event ran (the 101 leaves just before).
  ASSERT_TRUE(WaitUntil([&] { return Server->Connections().Count() == 3; }));
  std::map<std::string, TvrxWSConnectionServerPtr> by;
  for (const auto& c : Server->ConnectionList()) by[c->URL()] = c;
  by["/news"]->DoSubscribe("news");
  for (auto* c : {&plain, &chat, &news}) c->SetTimeout(300);

  struct TCase {
    const char* name;
    std::string channel, protocol;
    TvrxStringList exclude, include;
    bool plain, chat, news;
  };
  const std::vector<TCase> cases = {
      {"no filter: connections without sub-protocol", "", "", {}, {}, true, false, true},
      {"sub-protocol in another letter case", "", "CHAT", {}, {}, false, true, false},
      {"channel", "news", "", {}, {}, false, false, true},
      {"include minus exclude", "", "", {by["/news"]->Guid()}, {by["/plain"]->Guid(), by["/news"]->Guid()},
       true, false, false},
  };
  for (bool registry : {true, false}) {
    Server->Optimizations().Channels.Enabled = registry;
    if (registry) Server->Channels().Subscribe("news", by["/news"]);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (registry ? " (registry)" : " (walk)"));
      Server->Broadcast(c.name, c.channel, c.protocol, c.exclude, c.include);
      EXPECT_EQ(plain.ReadFrame().second == c.name, c.plain);
      EXPECT_EQ(chat.ReadFrame().second == c.name, c.chat);
      EXPECT_EQ(news.ReadFrame().second == c.name, c.news);
    }
  }
}

// The parts of a broadcast sent in parts go to the connections that got its first
// part only. Found with a client that connected between the parts: it got a
// continuation frame with no message open, which a strict client fails (1002). One
// that left between the parts gets nothing more, and nobody raises an error.
TEST_F(ListeningServer, ABroadcastSentInPartsReachesOnlyTheConnectionsThatGotItsFirstPart) {
  Server->SetActive(true);
  TRawClient early(Port());
  auto leaving = std::make_unique<TRawClient>(Port());
  ASSERT_FALSE(early.Open("/early").empty());
  ASSERT_FALSE(leaving->Open("/leaving").empty());
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 2; }));
  const auto part = [&](const std::string& aText, TwsStreaming aStreaming) {
    Server->Broadcast(TvrxBytesStream(TBytes(aText.begin(), aText.end())), "", "", {}, {}, 0, aStreaming);
  };
  part("first-", stmFirst);
  TRawClient late(Port());
  ASSERT_FALSE(late.Open("/late").empty());
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 3; }));
  part("middle-", stmContinue);
  EXPECT_EQ(leaving->ReadFrame(), std::make_pair(2, std::string("first-")));
  EXPECT_EQ(leaving->ReadFrame(), std::make_pair(0, std::string("middle-")));
  leaving->SendFrame(0x8, std::string("\x03\xe8", 2));
  EXPECT_EQ(leaving->ReadFrame().first, 0x8);
  ASSERT_TRUE(WaitUntil([&] { return Disconnects.load() == 1; }));
  part("last", stmLast);
  // A whole message after it: the late client's first frame.
  Server->Broadcast("whole", "", "", {}, {});
  EXPECT_EQ(early.ReadFrame(), std::make_pair(2, std::string("first-")));
  EXPECT_EQ(early.ReadFrame(), std::make_pair(0, std::string("middle-")));
  EXPECT_EQ(early.ReadFrame(), std::make_pair(0, std::string("last")));
  EXPECT_EQ(early.ReadFrame(), std::make_pair(1, std::string("whole")));
  EXPECT_EQ(late.ReadFrame(), std::make_pair(1, std::string("whole")));
  std::lock_guard lock(Lock);
  EXPECT_TRUE(Exceptions.empty()) << Exceptions.front();
}

// A raw TCP stream negotiated no sub-protocol: its events stay the server's own even
// when sub-protocol objects are registered.
TEST_F(ListeningServer, AcceptedRawTCPStreamsReachTheServersOwnEventsBesideSubProtocols) {
  Server->RegisterProtocol("chat");
  Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& aAccept) { aAccept = true; };
  std::mutex bytesLock;
  std::string bytes;
  Server->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
    std::lock_guard lock(bytesLock);
    bytes.append(aData.Bytes().begin(), aData.Bytes().end());
  };
  Server->SetActive(true);
  TRawClient raw(Port());
  raw.Send("{\"message\":\"hi\"}\n");
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(bytesLock);
    return bytes == "{\"message\":\"hi\"}\n";
  }));
  EXPECT_EQ(ConnectCount(), 1u);
}

// A raw TCP peer that ends its sending side may still read: kept, its connection
// takes the server's writes until the peer goes (a write finds it reset), its time is
// up or the server stops, each ending it with one disconnect; not kept, the peer's end
// ends it.
TEST(ListeningServerRawPeerEnd, APeerThatEndsItsSendingSideIsKeptForWritesAsLongAsAsked) {
  enum class TEnd { PeerEnd, TimeUp, PeerGone, ServerStop };
  struct Case {
    const char* Name;
    int32_t KeepMs;
    TEnd End;
  };
  const Case cases[] = {
      {"not kept", 0, TEnd::PeerEnd},
      {"kept for a time", 300, TEnd::TimeUp},
      {"kept until a write finds it gone", -1, TEnd::PeerGone},
      {"kept until the server stops", -1, TEnd::ServerStop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto server = TComponent::Create<TvrxWSServer>();
    server->SetPort(0);
    server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    std::mutex lock;
    TvrxWSConnectionPtr connection;
    std::atomic<int> disconnects{0};
    server->OnUnknownProtocol = [&](const TvrxWSConnectionPtr& N, bool& aAccept) {
      aAccept = true;
      std::static_pointer_cast<TvrxWSConnectionServer>(N)->ListenAfterPeerEndMs = c.KeepMs;
      std::lock_guard guard(lock);
      connection = N;
    };
    // The answer to a command goes out from the reading thread, as the peer's end comes.
    server->OnBinary = [](const TvrxWSConnectionPtr& N, const TvrxBytesStream&) { N->WriteData(std::string("a\n")); };
    server->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { ++disconnects; };
    server->SetActive(true);
    auto raw = std::make_unique<TRawClient>(server->Bindings()[0].Port);
    raw->Send("command\n");
    raw->EndSending();
    EXPECT_EQ(raw->Receive(2), "a\n");
    if (c.End == TEnd::PeerEnd || c.End == TEnd::TimeUp) {
      EXPECT_TRUE(raw->Closed());
      EXPECT_TRUE(WaitUntil([&] { return disconnects == 1; }, 5000));
      continue;
    }
    // Time for the server to have seen the end: a connection that went with it would
    // have taken this write down with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TvrxWSConnectionPtr N;
    {
      std::lock_guard guard(lock);
      N = connection;
    }
    ASSERT_TRUE(N);
    EXPECT_TRUE(N->Active());
    N->WriteData(std::string("later\n"));
    EXPECT_EQ(raw->Receive(6), "later\n");
    EXPECT_EQ(disconnects, 0);
    if (c.End == TEnd::PeerGone) {
      raw.reset();  // closed altogether
      // The first write after the close is answered with a reset; the connection goes
      // without another write.
      try {
        N->WriteData(std::string("after the close\n"));
      } catch (const Exception&) {
      }
      EXPECT_TRUE(WaitUntil([&] { return disconnects == 1; }, 5000));
    } else {
      const auto start = std::chrono::steady_clock::now();
      server->SetActive(false);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      EXPECT_TRUE(raw->Closed());
      EXPECT_TRUE(WaitUntil([&] { return disconnects == 1; }, 5000));
    }
  }
}

// A client that stops reading holds its own connection's writes only: after the
// write time-out that connection goes, and everybody else is served meanwhile.
TEST_F(ListeningServer, AStalledClientCostsOnlyItsOwnConnection) {
  // Served only after the stalled connection's time-out, an echo would take seconds;
  // the bound below stays far from both that and a busy machine's stalls.
  Server->Options().WriteTimeOut = 10000;
  OnText = [](const TvrxWSConnectionPtr& c, const std::string& aText) {
    if (aText != "flood") return c->WriteData(aText);
    const std::string block(1 << 20, 'f');
    for (int i = 0; i < 64 && !c->Disconnected(); ++i) c->WriteData(block);
  };
  Server->SetActive(true);
  TRawClient stalled(Port(), 4096), other(Port());
  ASSERT_FALSE(stalled.Open().empty());
  ASSERT_FALSE(other.Open().empty());
  stalled.SendText("flood");
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    other.SendText("ping " + std::to_string(i));
    EXPECT_EQ(other.ReadFrame().second, "ping " + std::to_string(i));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(WaitUntil([&] { return Server->Count() == 1; }));
  EXPECT_EQ(Disconnects.load(), 1);
}

// A broadcast only queues for each connection: one client that stops reading holds
// up nobody else. Before, the broadcast waited for that client's socket, and once its
// buffers were full (a few MiB) every reader got nothing until the write time-out.
// The one that does not keep up is dropped once its queue stays full, with an event.
TEST_F(ListeningServer, ABroadcastKeepsReachingReadersWhileOneClientStopsReading) {
  // Far above the bound below: a broadcast waiting for the stalled client would show.
  Server->Options().WriteTimeOut = 40000;
  Server->SetActive(true);
  test::TLoopbackWSPeer stalled(Port(), "/", 4096), reader(Port());
  ASSERT_TRUE(stalled.Open && reader.Open);
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 2; }));
  reader.StartReading();
  const std::string message(64 * 1024, 'b');
  // Twice what the stalled client's socket and queue (16 MiB) hold before it is dropped.
  constexpr uint64_t kTarget = 48ull << 20;
  const uint64_t received = test::vrxFanOut([&] { Server->Broadcast(message, "", "", {}, {}); },
                                            [&] { return reader.Received.load(); }, message.size(), kTarget, 30000);
  EXPECT_GE(received, kTarget);
  // Dropped by the next write that finds its queue stuck.
  EXPECT_TRUE(WaitUntil([&] {
    Server->Broadcast("tick", "", "", {}, {});
    return HasException("Send queue full");
  }));
  EXPECT_TRUE(WaitUntil([&] { return Disconnects.load() == 1; }));
  EXPECT_FALSE(reader.Ended.load());
}

// Clients that read a large broadcast steadily, each above the minimum rate, are kept
// while they read, though the kernel reports room to the server's writes (a third of
// its send buffer drained) less often than the write time-out for all of them; each
// is dropped once it stops reading. The slower readers read through smaller receive
// buffers, whose acknowledgements come often enough to show within the test's short
// time-out (see platform/net/ProgressClock.h). With and without a minimum rate.
TEST_F(ListeningServer, ClientsThatReadABroadcastSteadilyAreKeptAndDroppedOnceTheyStop) {
  VRX_SKIP_PACED_TEST_UNDER_TSAN();
  constexpr int32_t kWriteTimeOutMs = 3000;
  const struct {
    const char* Name;
    int ReceiveBuffer;  // 0: the system's
    int64_t BytesPerSec;
  } readers[] = {
      {"600 B/s through a small window", 1024, 600},
      {"20 KB/s", 16 * 1024, 20 * 1000},
      {"190 KB/s", 0, 190 * 1000},
  };
  for (const int32_t rate : {500, 0}) {
    SCOPED_TRACE("minimum rate " + std::to_string(rate));
    SetUp();
    Server->Options().WriteTimeOut = kWriteTimeOutMs;
    Server->Options().AnswerMinBytesPerSec = rate;
    Server->SetActive(true);
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (const auto& r : readers) {
      clients.push_back(std::make_unique<TRawClient>(Port(), r.ReceiveBuffer));
      ASSERT_FALSE(clients.back()->Open().empty()) << r.Name;
    }
    ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == std::size(readers); }));
    // One message far larger than any of them reads in the test.
    Server->Broadcast(std::string(32 << 20, 'b'), "", "", {}, {});
    std::vector<std::unique_ptr<test::TSteadyReader>> steady;
    for (size_t i = 0; i < clients.size(); ++i)
      steady.push_back(std::make_unique<test::TSteadyReader>(clients[i]->Handle(), readers[i].BytesPerSec));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kWriteTimeOutMs));
    for (size_t i = 0; i < steady.size(); ++i) {
      SCOPED_TRACE(readers[i].Name);
      EXPECT_FALSE(steady[i]->Ended());
      EXPECT_GE(steady[i]->Read(), readers[i].BytesPerSec * 3 * kWriteTimeOutMs / 1000 / 2);
    }
    EXPECT_EQ(Disconnects.load(), 0);
    for (auto& reader : steady) reader->Stop();
    EXPECT_TRUE(WaitUntil([&] { return Disconnects.load() == int(std::size(readers)); }, 20 * kWriteTimeOutMs));
    EXPECT_TRUE(HasException("Write timed out"));
    for (size_t i = 0; i < clients.size(); ++i) {
      SCOPED_TRACE(readers[i].Name);
      // The bytes the server sent wait in the client's receive buffer, unread.
      EXPECT_GT(test::UnreadBytes(clients[i]->Handle()), 0);
    }
    steady.clear();
    clients.clear();
    TearDown();
    Connected.clear();
    Exceptions.clear();
    ExceptionConnections.clear();
    Disconnects = 0;
  }
}

// A WebSocket client on aHandle, plain or over TLS, that has opened its connection and
// then reads through TSteadyReader: its read function takes what the session has now
// (0 for nothing yet), less than 0 once the server ended the connection.
class TBroadcastReader {
public:
  TBroadcastReader(int aHandle, bool aTLS) : FHandle(aHandle) {
    if (aTLS) {
      FContext.reset(SSL_CTX_new(TLS_client_method()));
      FSession.reset(SSL_new(FContext.get()));
      SSL_set_fd(FSession.get(), FHandle);
      if (SSL_connect(FSession.get()) != 1) return;
    }
    timeval tv{5, 0};
    setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (FSession ? SSL_write(FSession.get(), request.data(), int(request.size())) != int(request.size())
                 : send(FHandle, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
      return;
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c;
      if ((FSession ? SSL_read(FSession.get(), &c, 1) : recv(FHandle, &c, 1, 0)) != 1) return;
      head += c;
    }
    Open = head.find("101 Switching Protocols") != std::string::npos;
    fcntl(FHandle, F_SETFL, fcntl(FHandle, F_GETFL) | O_NONBLOCK);
  }
  ~TBroadcastReader() { close(FHandle); }
  TBroadcastReader(const TBroadcastReader&) = delete;

  test::TSteadyReader::TRead ReadFunction() {
    if (!FSession) return {};
    return [this](char* aBuffer, size_t aSize) -> int64_t {
      size_t n = 0;
      if (SSL_read_ex(FSession.get(), aBuffer, aSize, &n) == 1) return int64_t(n);
      return SSL_get_error(FSession.get(), 0) == SSL_ERROR_WANT_READ ? 0 : -1;
    };
  }
  int Handle() const { return FHandle; }
  bool Open = false;

private:
  struct TFreeContext { void operator()(SSL_CTX* p) const { SSL_CTX_free(p); } };
  struct TFreeSession { void operator()(SSL* p) const { SSL_free(p); } };
  const int FHandle;
  std::unique_ptr<SSL_CTX, TFreeContext> FContext;
  std::unique_ptr<SSL, TFreeSession> FSession;
};

// A client that reads a large broadcast steadily, well above the minimum rate, is kept
// for several write time-outs while it reads, and dropped once it stops. Each reads
// alone, so the server's send buffer grows (unlike with several readers of one
// broadcast): the kernel then reports room to the server's writes only when a third
// of it drained, far less often than the write time-out at these paces, and a clock
// that counted what the kernel accepted took the reader for a stalled one. Over TLS a
// write of a whole block of the message finished a record the reader took and then
// waited on the next, counting nothing, and a full record kept a reader at 600 B/s
// still for 27 s: records follow the reader's pace. The slower readers' receive
// buffers are small enough that their windows reopen, and what they took is
// acknowledged, well within the write time-out (see platform/net/ProgressClock.h: the
// system's buffer hides a reader at 18 KB/s for up to 7 s).
TEST_F(ListeningServer, AReaderOfALargeBroadcastIsKeptWhileItReadsAndDroppedOnceItStops) {
  VRX_SKIP_PACED_TEST_UNDER_TSAN();
  constexpr int32_t kWriteTimeOutMs = 3000;
  const struct {
    const char* Name;
    bool TLS;
    int ReceiveBuffer;  // 0: the system's
    int64_t BytesPerSec;
    int32_t MinBytesPerSec;
  } rows[] = {
      {"plain, a 32 KiB receive buffer, 18 KB/s", false, 32 * 1024, 18 * 1000, 0},
      {"TLS, an 8 KiB receive buffer, 17 KB/s", true, 8 * 1024, 17 * 1000, 500},
      {"TLS, an 8 KiB receive buffer, 17 KB/s, no minimum rate", true, 8 * 1024, 17 * 1000, 0},
      {"TLS, a 1 KiB receive buffer, 600 B/s", true, 1024, 600, 500},
      {"plain, the system's receive buffer, 190 KB/s", false, 0, 190 * 1000, 500},
      {"TLS, the system's receive buffer, 190 KB/s", true, 0, 190 * 1000, 500},
  };
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    TearDown();
    SetUp();
    Server->Options().WriteTimeOut = kWriteTimeOutMs;
    Server->Options().AnswerMinBytesPerSec = r.MinBytesPerSec;
    int port = 0;
    if (r.TLS) {
      port = test::TNetPeers::TFreePort().Port;
      Server->Bindings() = {{"127.0.0.1", port, Id_IPv4}};
      Server->SSLOptions().CertFile = dir + "/server.pem";
      Server->SSLOptions().KeyFile = dir + "/server.key";
      Server->SSLOptions().Port = port;
      Server->SetSSL(true);
    }
    Server->SetActive(true);
    if (!r.TLS) port = Port();
    TBroadcastReader client(test::DialWithWindow(port, r.ReceiveBuffer), r.TLS);
    ASSERT_TRUE(client.Open);
    ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 1; }));
    // One message far larger than the reader takes in the test.
    Server->Broadcast(std::string(30 << 20, 'b'), "", "", {}, {});
    test::TSteadyReader reader(client.Handle(), r.BytesPerSec, client.ReadFunction());
    // Three write time-outs of steady reading: it is still served.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kWriteTimeOutMs));
    EXPECT_FALSE(reader.Ended()) << reader.Read();
    EXPECT_EQ(Disconnects.load(), 0);
    // It took at least half of what its pace allows in that time.
    EXPECT_GE(reader.Read(), r.BytesPerSec * 3 * kWriteTimeOutMs / 1000 / 2);
    reader.Stop();
    // Stopped, it is dropped once nothing moves for the write time-out (bounded far
    // beyond that), its unread bytes waiting in its receive buffer.
    EXPECT_TRUE(WaitUntil([&] { return Disconnects.load() == 1; }, 20 * kWriteTimeOutMs));
    EXPECT_TRUE(HasException("Write timed out"));
    EXPECT_GT(test::UnreadBytes(client.Handle()), 0);
    Connected.clear();
    Exceptions.clear();
    ExceptionConnections.clear();
    Disconnects = 0;
  }
}

// A raw TCP client that reads a little now and then never lets a write stand still for
// the write time-out, so that time-out alone never dropped it: it held its thread and a
// growing queue for as long as it liked. While broadcasts wait for it, it must take
// the minimum rate; it reads a tenth of it and is dropped (the old code kept it past the
// 15 s bound) and reported once, while a reader beside it gets every byte.
TEST_F(ListeningServer, ARawTCPClientThatReadsBelowTheMinimumRateIsDroppedBesideOneThatGetsEverything) {
  Server->Options().WriteTimeOut = 2000;
  Server->Options().AnswerMinBytesPerSec = 1 << 20;
  // No queue bound: only the rate can end the slow client.
  Server->Options().MaxSendBufferBytes = 0;
  Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& aAccept) { aAccept = true; };
  OnText = [](const TvrxWSConnectionPtr&, const std::string&) {};
  Server->SetActive(true);
  TRawClient slow(Port(), 4096), normal(Port());
  slow.Send("slow\n");
  normal.Send("normal\n");
  // Both are broadcast targets once they are reported.
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 2; }));
  constexpr size_t kMessage = 16 * 1024;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::atomic<bool> slowGone{false};
  std::atomic<uint64_t> sent{0};
  std::atomic<bool> broadcasting{true};
  // About 1.6 MB/s until the slow client is gone, and a little after.
  std::thread broadcaster([&] {
    const std::string message(kMessage, 'b');
    int after = 0;
    while (std::chrono::steady_clock::now() < end && after < 20) {
      Server->Broadcast(message, "", "", {}, {});
      sent += kMessage;
      if (slowGone) ++after;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    broadcasting = false;
  });
  uint64_t normalReceived = 0;
  std::thread reader([&] {
    // Reads only what was sent, so that the end costs no read time-out.
    while (broadcasting || normalReceived < sent) {
      if (normalReceived >= sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const std::string got = normal.Receive(kMessage);
      normalReceived += got.size();
      if (got.size() < kMessage) break;
    }
  });
  // A KiB every 10 ms: about 100 KiB/s, a tenth of the rate.
  uint64_t slowReceived = 0;
  while (std::chrono::steady_clock::now() < end && Disconnects == 0) {
    slowReceived += slow.Receive(1024).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  slowGone = Disconnects > 0;
  broadcaster.join();
  reader.join();
  EXPECT_TRUE(slowGone) << "still served after " << slowReceived << " bytes";
  EXPECT_EQ(Server->Count(), 1);
  EXPECT_EQ(normalReceived, sent.load());
  EXPECT_EQ(Disconnects.load(), 1);
  EXPECT_TRUE(HasException("Write timed out"));
  std::lock_guard lock(Lock);
  EXPECT_EQ(Exceptions.size(), 1u);
}

// A drop behind a full queue is one failure: its cause is reported once, and before
// the connection's OnDisconnect, so that a handler that ends its book-keeping there has
// seen why. Before, the broadcaster dropped the link first: the connection's thread
// raised OnDisconnect and a second exception for its own write to the gone link, and
// only then came "Send queue full.".
TEST_F(ListeningServer, ADropBehindAFullQueueRaisesItsCauseOnceBeforeTheDisconnect) {
  std::vector<std::string> events;
  TvrxWSConnectionPtr stalledConnection;
  Server->OnConnect = [&](const TvrxWSConnectionPtr& c) {
    std::lock_guard lock(Lock);
    // A small bound: the queue is full after a few broadcasts.
    std::static_pointer_cast<TvrxWSConnectionServer>(c)->MaxSendBufferBytes = 256 * 1024;
    Connected.push_back(c);
  };
  std::atomic<bool> disconnected{false};
  Server->OnException = [&](const TvrxWSConnectionPtr& c, const Exception& e) {
    {
      std::lock_guard lock(Lock);
      if (c != stalledConnection) return;
    }
    // A handler that takes its time: the connection must still be there when it ends.
    // Bounded, it only widens what was a narrow window before.
    WaitUntil([&] { return disconnected.load(); }, 1000);
    std::lock_guard lock(Lock);
    events.push_back("exception: " + e.Message());
  };
  Server->OnDisconnect = [&](const TvrxWSConnectionPtr& c, int32_t) {
    std::lock_guard lock(Lock);
    if (c != stalledConnection) return;
    events.push_back("disconnect");
    disconnected = true;
  };
  Server->SetActive(true);
  test::TLoopbackWSPeer stalled(Port(), "/", 4096);
  ASSERT_TRUE(stalled.Open);
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 1; }));
  {
    std::lock_guard lock(Lock);
    stalledConnection = Connected.front();
  }
  const std::string message(64 * 1024, 'b');
  // Each broadcast reports its failure before it returns; the drop's own thread ends
  // with OnDisconnect, after which nothing of this connection is reported any more.
  ASSERT_TRUE(WaitUntil([&] {
    if (!stalledConnection->Disconnected()) Server->Broadcast(message, "", "", {}, {});
    std::lock_guard lock(Lock);
    return std::find(events.begin(), events.end(), "disconnect") != events.end();
  }));
  ASSERT_TRUE(WaitUntil([&] { return Server->Count() == 0; }));
  std::lock_guard lock(Lock);
  EXPECT_EQ(events, (std::vector<std::string>{"exception: Error writing message Send queue full.", "disconnect"}));
  stalledConnection.reset();
}

// A message larger than the queue's bound is no sign of a peer falling behind: a
// reader that takes it, and the short one after it, stays. Before, a message over
// twice the bound, or the next one behind it, dropped every peer at once. A peer that
// takes nothing is still dropped, after a bounded queue.
TEST_F(ListeningServer, AMessageLargerThanTheQueueBoundDropsOnlyThePeerThatTakesNothing) {
  constexpr uint64_t kLimit = 256 * 1024;
  Server->OnConnect = [&](const TvrxWSConnectionPtr& c) {
    std::lock_guard lock(Lock);
    std::static_pointer_cast<TvrxWSConnectionServer>(c)->MaxSendBufferBytes = kLimit;
    Connected.push_back(c);
  };
  Server->SetActive(true);
  test::TLoopbackWSPeer reader(Port(), "/", 65536);
  ASSERT_TRUE(reader.Open);
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 1; }));
  test::TLoopbackWSPeer stalled(Port(), "/", 4096);
  ASSERT_TRUE(stalled.Open);
  ASSERT_TRUE(WaitUntil([&] { return ConnectCount() == 2; }));
  TvrxWSConnectionPtr stalledConnection;
  {
    std::lock_guard lock(Lock);
    stalledConnection = Connected.back();
  }
  // More than the sockets take: most of it waits in the queue while the short one
  // comes behind it. The reader reads from the start: a reader that had not begun
  // would rightly be dropped if the test thread stalled between two broadcasts.
  const std::string large(64 * kLimit, 'L');
  // Each round as its frames reach the reader: 10 and 2 bytes of frame head.
  const uint64_t round = large.size() + 10 + 3 + 2;
  uint64_t expected = 0;
  reader.StartReading();
  for (int i = 0; i < 6 && !stalledConnection->Disconnected(); ++i) {
    Server->Broadcast(large, "", "", {}, {});
    Server->Broadcast("end", "", "", {}, {});
    expected += round;
    ASSERT_TRUE(WaitUntil([&] { return reader.Received.load() >= expected; })) << "round " << i;
  }
  EXPECT_EQ(reader.Received.load(), expected);
  EXPECT_TRUE(WaitUntil([&] { return Disconnects.load() == 1; }));
  EXPECT_FALSE(reader.Ended.load());
  std::lock_guard lock(Lock);
  ASSERT_EQ(Exceptions, std::vector<std::string>{"Error writing message Send queue full."});
  EXPECT_EQ(ExceptionConnections.front(), stalledConnection);
}

TEST_F(ListeningServer, EventHandlersMayUseTheConnectionListWhileConnectionsComeAndGo) {
  Server->OnConnect = [this](const TvrxWSConnectionPtr& c) {
    Server->Broadcast("joined", "", "", {}, {});
    Server->LockList();
    Server->UnLockList();
  };
  Server->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) {
    Server->Broadcast("left", "", "", {}, {});
    ++Disconnects;
  };
  Server->SetActive(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 10; ++i) {
        TRawClient c(Port());
        EXPECT_FALSE(c.Open().empty());
        c.SendFrame(0x8, std::string("\x03\xE8", 2));
      }
    });
  std::thread broadcaster([this] {
    for (int i = 0; i < 200; ++i) Server->Broadcast("tick", "", "", {}, {});
  });
  for (auto& t : threads) t.join();
  broadcaster.join();
  ASSERT_TRUE(WaitUntil([&] { return Disconnects.load() == 40; }));
}

TEST_F(ListeningServer, TheTrafficLogHidesCredentialsOfAuthenticationPaths) {
  char name[] = "/tmp/vrxserverlogXXXXXX";
  const int h = mkstemp(name);
  ASSERT_GE(h, 0);
  close(h);
  Server->LogFile().Enabled = true;
  Server->LogFile().FileName = name;
  Server->SetActive(true);
  {
    TRawClient client(Port());
    ASSERT_FALSE(client.Open("/vrx/auth/url/alice/s3cret").empty());
    client.SendText("logged");
    EXPECT_EQ(client.ReadFrame().second, "logged");
  }
  ASSERT_TRUE(WaitUntil([&] { return Disconnects.load() == 1; }));
  Server->SetActive(false);
  std::ifstream in(name);
  std::stringstream log;
  log << in.rdbuf();
  unlink(name);
  EXPECT_NE(log.str().find("GET /vrx/auth/url/"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("s3cret"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("logged"), std::string::npos);
}

TEST_F(ListeningServer, TLSRunsOnTheBindingOfItsPortOnlyAndABrokenKeyFailsTheActivation) {
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  const int tlsPort = test::TNetPeers::TFreePort().Port;
  Server->Bindings().push_back({"127.0.0.1", tlsPort, Id_IPv4});
  Server->SSLOptions().CertFile = dir + "/server.pem";
  Server->SSLOptions().KeyFile = dir + "/other.key";
  Server->SSLOptions().Port = tlsPort;
  Server->SetSSL(true);
  EXPECT_TRUE(Server->SSL());
  EXPECT_THROW(Server->SetActive(true), EIdOpenSSLError);
  EXPECT_FALSE(Server->Active());

  Server->SSLOptions().KeyFile = dir + "/server.key";
  Server->SetActive(true);
  TRawClient plain(Port());
  EXPECT_NE(plain.Open().find("101"), std::string::npos) << "the other binding speaks plain TCP";
  TRawClient tls(tlsPort);
  EXPECT_EQ(tls.Open(), "") << "a plain request to the TLS binding gets no answer";
}

// A server whose connections' threads, when idle, wait as long as a test says.
class TLongIdleServer : public TvrxWSServer {
public:
  using TvrxWSServer::TvrxWSServer;
  void SetIdleWaitMs(int32_t aMs) { IdleWaitMs = aMs; }
};

// A WebSocket client on our own IO handler (plain or TLS) that counts what it reads,
// on a thread of its own, at full speed.
class TCountingReader {
public:
  TCountingReader(int aPort, const std::string& aCA) {
    if (!aCA.empty()) {
      auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
      tls->SSLOptions.RootCertFile = aCA;
      FClient.SetIOHandler(tls);
    }
    FClient.Host = aCA.empty() ? "127.0.0.1" : "localhost";
    FClient.Port = aPort;
    FClient.ConnectTimeout = 5000;
    FClient.Connect();
    TIdIOHandler& io = *FClient.IOHandler();
    io.Write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      io.CheckForDataOnSource(100);
      io.ReadBuffered(head, -1);
    }
    const size_t end = head.find("\r\n\r\n");
    Open = head.rfind("HTTP/1.1 101", 0) == 0 && end != std::string::npos;
    if (!Open) return;
    Received = head.size() - end - 4;
    FReader = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      try {
        while (!FStop.load()) Received += FClient.IOHandler()->ReadInto(buffer.data(), buffer.size(), 100);
      } catch (const std::exception&) {
      }
    });
  }
  ~TCountingReader() {
    FStop = true;
    if (FReader.joinable()) FReader.join();
    try {
      FClient.Disconnect();
    } catch (const std::exception&) {
    }
  }
  bool Open = false;
  std::atomic<uint64_t> Received{0};

private:
  TIdTCPClient FClient;
  std::atomic<bool> FStop{false};
  std::thread FReader;
};

// A broadcast larger than what the socket takes at once leaves the rest to the
// connection's own thread, which the broadcast wakes: over TLS as over a plain socket.
// Before, a TLS connection's thread was never woken, so the rest waited for its idle
// wait (a second); made far longer here, a missed wake holds a message past the
// deadline.
TEST(ServerIdleWake, WhatABroadcastLeavesWaitingGoesWithoutAnIdleWait) {
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    auto server = TComponent::Create<TLongIdleServer>();
    server->SetIdleWaitMs(600000);
    server->SetPort(0);
    server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    if (tls) {
      server->SSLOptions().CertFile = dir + "/server.pem";
      server->SSLOptions().KeyFile = dir + "/server.key";
      server->SetSSL(true);
    }
    server->SetActive(true);
    TCountingReader reader(server->Bindings()[0].Port, tls ? peers.Text("ca") : "");
    ASSERT_TRUE(reader.Open);
    ASSERT_TRUE(WaitUntil([&] { return server->Count() == 1; }));
    const std::string message(8 << 20, 'b');
    const uint64_t frame = message.size() + 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint64_t sent = 1; sent <= 3; ++sent) {
      server->Broadcast(message, "", "", {}, {});
      while (reader.Received.load() < sent * frame && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(reader.Received.load(), sent * frame) << "message " << sent;
    }
    server->SetActive(false);
  }
}

// A plain WebSocket client with a small receive window that reads only as far as the
// test lets it (Allow), on a thread of its own.
class TGatedReader {
public:
  explicit TGatedReader(int aPort) : FHandle(test::DialWithWindow(aPort, 64 * 1024)) {
    if (FHandle < 0) return;
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (send(FHandle, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return;
    timeval tv{0, 100 * 1000};
    setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The answer's head, a byte at a time, so that nothing after it is taken.
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      char c;
      if (recv(FHandle, &c, 1, 0) == 1) head += c;
    }
    Open = head.rfind("HTTP/1.1 101", 0) == 0 && head.find("\r\n\r\n") != std::string::npos;
    if (!Open) return;
    FReader = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      while (!FStop.load()) {
        const uint64_t room = Allowed.load() - Received.load();
        if (room == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        const ssize_t n = recv(FHandle, buffer.data(), std::min<uint64_t>(room, buffer.size()), 0);
        if (n == 0) break;
        if (n > 0) Received += uint64_t(n);
      }
    });
  }
  ~TGatedReader() {
    FStop = true;
    if (FReader.joinable()) FReader.join();
    if (FHandle >= 0) close(FHandle);
  }
  bool Open = false;
  std::atomic<uint64_t> Received{0}, Allowed{0};

private:
  int FHandle = -1;
  std::atomic<bool> FStop{false};
  std::thread FReader;
};

// A writer that waits for its own bytes (a ping from a thread of the program's) and
// writes, before it leaves, what a broadcast queued behind them while it waited: the
// broadcast found it writing and left the rest to it, and the connection's thread,
// woken by the broadcast, found it writing too and went back to its wait for the peer.
// What the writer leaves once the socket is full goes on with the connection's thread,
// which the writer wakes. Before, a writer of control frames (a ping, a pong, a close)
// woke nobody, so the rest waited for the thread's idle wait (a second; made far longer
// here, a missed wake holds the message past the deadline).
TEST(ServerIdleWake, AWriterThatLeavesAnotherWritersBytesWaitingWakesTheConnectionsThread) {
  auto server = TComponent::Create<TLongIdleServer>();
  server->SetIdleWaitMs(600000);
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  server->SetActive(true);
  TGatedReader reader(server->Bindings()[0].Port);
  ASSERT_TRUE(reader.Open);
  ASSERT_TRUE(WaitUntil([&] { return server->Count() == 1; }));
  const TvrxWSConnectionServerPtr N = server->ConnectionList().front();
  // The socket fills with a first message the client does not read.
  const std::string first(8 << 20, 'a');
  const uint64_t firstFrame = first.size() + 10;
  server->Broadcast(first, "", "", {}, {});
  ASSERT_TRUE(WaitUntil([&] { return N->PendingSendBytes() > 0 && N->IsSendPendingUnwritten(); }));
  // A ping queued behind it: its writer writes until the ping is out, which waits for
  // the client.
  std::thread pinger([&] {
    try {
      N->Ping("p");
    } catch (const std::exception&) {
    }
  });
  const uint64_t pingFrame = 3;
  const bool pingWaits = WaitUntil([&] { return !N->IsSendPendingUnwritten(); });
  // The pinger holds the writing now. (The pause only lets it get from its append to
  // its flush: a broadcast that came before would not leave its bytes to it, and the
  // test would show nothing; it passes either way once writers wake the thread.)
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string second(8 << 20, 'b');
  const uint64_t secondFrame = second.size() + 10;
  server->Broadcast(second, "", "", {}, {});
  // The connection's thread, woken by the broadcast, finds the pinger writing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The client reads up to the ping: the pinger writes what the socket takes of the
  // broadcast and leaves.
  reader.Allowed = firstFrame + pingFrame;
  pinger.join();
  ASSERT_TRUE(pingWaits);
  ASSERT_TRUE(WaitUntil([&] { return reader.Received.load() == firstFrame + pingFrame; }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return N->IsSendPendingUnwritten(); }, 20000)) << "the pinger left bytes waiting";
  // The client reads on: the rest goes with the connection's thread.
  const uint64_t all = firstFrame + pingFrame + secondFrame;
  reader.Allowed = all;
  EXPECT_TRUE(WaitUntil([&] { return reader.Received.load() == all; }, 20000))
      << reader.Received.load() << " of " << all;
  server->SetActive(false);
}

// A raw TCP peer that ended its sending side and is kept for writes: what a broadcast
// leaves waiting once the socket is full goes with the connection's thread as the peer
// reads, as on an open connection. Before, the thread waited there for the peer's hang-up
// alone, deaf to the broadcast's wake and to room in the socket, so the rest waited for
// its idle wait (a second; made far longer here, a missed wake holds the message past
// the deadline).
TEST(ServerIdleWake, WhatABroadcastLeavesForAPeerThatEndedItsSendingSideGoesWithoutAnIdleWait) {
  auto server = TComponent::Create<TLongIdleServer>();
  server->SetIdleWaitMs(600000);
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  std::atomic<bool> commandRead{false};
  server->OnUnknownProtocol = [](const TvrxWSConnectionPtr& N, bool& aAccept) {
    aAccept = true;
    std::static_pointer_cast<TvrxWSConnectionServer>(N)->ListenAfterPeerEndMs = -1;
  };
  server->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream&) { commandRead = true; };
  server->SetActive(true);
  const int peer = test::DialWithWindow(server->Bindings()[0].Port, 64 * 1024);
  ASSERT_GE(peer, 0);
  const std::string command = "command\n";
  ASSERT_EQ(send(peer, command.data(), command.size(), MSG_NOSIGNAL), ssize_t(command.size()));
  ASSERT_EQ(shutdown(peer, SHUT_WR), 0);
  ASSERT_TRUE(WaitUntil([&] { return commandRead.load() && server->Count() == 1; }));
  const TvrxWSConnectionServerPtr N = server->ConnectionList().front();
  // The pause only lets the connection's thread get from the peer's end to its wait
  // (a broadcast that came before would be written by the open connection's wait and
  // show nothing; the test passes either way once that wait hears wakes).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The peer reads nothing yet: the socket takes only part of the broadcast.
  const std::string message(8 << 20, 'b');
  server->Broadcast(message, "", "", {}, {});
  ASSERT_GT(N->PendingSendBytes(), 0u) << "the socket took the whole broadcast at once";
  // The peer reads now: the rest goes as the socket has room.
  timeval tv{0, 100 * 1000};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<char> buffer(1 << 16);
  uint64_t received = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received < message.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = recv(peer, buffer.data(), buffer.size(), 0);
    if (n == 0) break;
    if (n > 0) received += uint64_t(n);
  }
  EXPECT_EQ(received, message.size());
  EXPECT_TRUE(N->Active());
  close(peer);
  server->SetActive(false);
}

TEST(WatchDogProbeTarget, WildcardsBecomeLoopbackOfTheirFamily) {
  struct Case { const char* ip; TIdIPVersion version; const char* host; TIdIPVersion hostVersion; };
  const Case cases[] = {
      {"0.0.0.0", Id_IPv4, "127.0.0.1", Id_IPv4},
      {"", Id_IPv4, "127.0.0.1", Id_IPv4},
      {"::", Id_IPv6, "::1", Id_IPv6},
      {"0:0:0:0:0:0:0:0", Id_IPv6, "::1", Id_IPv6},
      {"127.0.0.1", Id_IPv4, "127.0.0.1", Id_IPv4},
      {"::1", Id_IPv6, "::1", Id_IPv6},
      {"10.1.2.3", Id_IPv4, "10.1.2.3", Id_IPv4},
  };
  for (const Case& c : cases) {
    const TvrxWSProbeTarget target = vrxWatchDogProbeTarget(c.ip, c.version);
    EXPECT_EQ(target.Host, c.host) << c.ip;
    EXPECT_EQ(target.IPVersion, c.hostVersion) << c.ip;
  }
}

// The server with its watchdog probe callable at once instead of on the timer.
class TProbedServer : public TvrxWSServer {
public:
  using TvrxWSServer::TvrxWSServer;
  void Probe() { DoWatchDogMonitor(); }
};

// A server that answers is left running, over plain IPv4, IPv6 and TLS with a
// certificate the probe cannot verify, also when it demands client certificates (the
// probe has none, and the server refuses it, with TLS 1.2 in the handshake, with 1.3
// at the first read); the probe raises no connection event, and the traffic log shows
// its request without the secret.
TEST(WatchDogProbe, AnAnsweringServerIsLeftRunning) {
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  struct Case { const char* ip; TIdIPVersion version; bool tls, clientCertificates; TwsTLSVersions tlsVersion; };
  const Case cases[] = {
      {"127.0.0.1", Id_IPv4, false, false, tlsUndefined},     {"::1", Id_IPv6, false, false, tlsUndefined},
      {"127.0.0.1", Id_IPv4, true, false, tlsUndefined},      {"127.0.0.1", Id_IPv4, true, true, tls1_2},
      {"127.0.0.1", Id_IPv4, true, true, tlsUndefined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + (c.tls ? " tls" : "") + (c.clientCertificates ? " with client certificates" : "") +
                 (c.tlsVersion == tls1_2 ? " 1.2" : ""));
    char name[] = "/tmp/vrxprobelogXXXXXX";
    const int h = mkstemp(name);
    ASSERT_GE(h, 0);
    close(h);
    auto server = TComponent::Create<TProbedServer>();
    server->SetPort(0);
    server->Bindings().push_back({c.ip, 0, c.version});
    // Enabled, but the timer's first tick lies beyond the test.
    server->WatchDog().Enabled = true;
    server->WatchDog().Interval = 3600;
    server->WatchDog().Monitor.Enabled = true;
    server->WatchDog().Monitor.Timeout = 5;
    server->LogFile().Enabled = true;
    server->LogFile().FileName = name;
    if (c.tls) {
      server->SSLOptions().CertFile = dir + "/server.pem";
      server->SSLOptions().KeyFile = dir + "/server.key";
      server->SSLOptions().Version = c.tlsVersion;
      if (c.clientCertificates) {
        server->SSLOptions().RootCertFile = peers.Text("ca");
        server->SSLOptions().VerifyCertificate = true;
        server->SSLOptions().VerifyCertificate_Options.FailIfNoCertificate = true;
      }
      server->SetSSL(true);
    }
    std::atomic<int> events{0}, startups{0};
    server->OnConnect = [&](const TvrxWSConnectionPtr&) { ++events; };
    server->OnStartup = [&](TComponent*) { ++startups; };
    server->SetActive(true);
    const std::string secret = server->WatchDogMonitorSecret();
    ASSERT_EQ(secret.size(), 32u);
    server->Probe();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(startups.load(), 1) << "restarted although it answered";
    EXPECT_EQ(server->WatchDogMonitorSecret(), secret);
    EXPECT_EQ(events.load(), 0);
    server->SetActive(false);
    std::ifstream in(name);
    std::stringstream log;
    log << in.rdbuf();
    unlink(name);
    if (!c.tls) {
      EXPECT_NE(log.str().find("GET /*** HTTP/1.1"), std::string::npos) << log.str();
    }
    EXPECT_EQ(log.str().find(secret), std::string::npos) << log.str();
  }
}

// The watchdog tick probes a running server; one that refuses the probe is restarted
// (a new secret after a stop and a start).
TEST(WatchDogProbe, TheTickRestartsAServerThatDoesNotAnswer) {
  auto server = TComponent::Create<TvrxWSServer>();
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  server->WatchDog().Enabled = true;
  server->WatchDog().Interval = 1;
  server->WatchDog().Monitor.Enabled = true;
  server->WatchDog().Monitor.Timeout = 1;
  std::atomic<int> shutdowns{0};
  server->OnShutdown = [&](TComponent*) { ++shutdowns; };
  server->OnTCPConnect = [](const TvrxWSConnectionPtr&, bool& aAccept) { aAccept = false; };
  server->SetActive(true);
  const std::string secret = server->WatchDogMonitorSecret();
  EXPECT_TRUE(WaitUntil([&] { return shutdowns.load() >= 1 && server->Active(); }, 10000));
  EXPECT_NE(server->WatchDogMonitorSecret(), secret);
  server->SetActive(false);
}

}  // namespace
}  // namespace listening_server_test
}  // namespace vrx
