// The send queues of a listening server under several writers, over loopback: writers
// of messages in parts (broadcasts to all, through channels, and writes to one
// connection) beside echoes of the clients' texts, in each event delivery mode. Every
// client checks each frame it reads: a continuation only inside an open message,
// every message whole, each writer's messages in order and without a gap.
#include "connections/server/vrxWebSocket_Server.h"
#include "../../common/LoopbackWSPeers.h"
#include "../../common/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vrx {
namespace send_queue_test {
namespace {

using test::WaitUntil;

// A client that reads every frame on a thread of its own and checks what it reads.
// Binary messages are "<writer><index>/<part>;" per part; texts are echoes.
class TCheckingClient {
public:
  explicit TCheckingClient(int aPort) {
    Open = test::OpenLoopbackWebSocket(FHandle, aPort, "/", 1);
    if (!Open) return;
    FReader = std::thread([this] { ReadLoop(); });
  }
  ~TCheckingClient() {
    FStop = true;
    shutdown(FHandle, SHUT_RDWR);
    if (FReader.joinable()) FReader.join();
    close(FHandle);
  }
  TCheckingClient(const TCheckingClient&) = delete;

  void SendText(const std::string& aText) {
    std::string frame(1, char(0x81));
    frame += char(0x80 | aText.size());  // short texts only
    frame += std::string(4, '\0');
    std::lock_guard lock(FSendLock);
    Send(frame + aText);
  }
  // Whole binary messages received from aWriter.
  int Messages(char aWriter) {
    std::lock_guard lock(FLock);
    return FNext.count(aWriter) ? FNext[aWriter] : 0;
  }
  int Echoes() { return FEchoes.load(); }
  std::vector<std::string> Faults() {
    std::lock_guard lock(FLock);
    return FFaults;
  }

  bool Open = false;

private:
  void Send(const std::string& aBytes) { send(FHandle, aBytes.data(), aBytes.size(), MSG_NOSIGNAL); }
  bool Read(std::string& aOut, size_t aCount) {
    aOut.clear();
    char buffer[4096];
    while (aOut.size() < aCount) {
      const ssize_t n = recv(FHandle, buffer, std::min(sizeof buffer, aCount - aOut.size()), 0);
      if (n == 0) return false;
      if (n < 0) {
        if (FStop.load()) return false;
        continue;
      }
      aOut.append(buffer, size_t(n));
    }
    return true;
  }
  void Fault(const std::string& aText) {
    std::lock_guard lock(FLock);
    FFaults.push_back(aText);
  }
  void ReadLoop() {
    std::string header, ext, payload, message;
    bool open = false;
    while (!FStop.load()) {
      if (!Read(header, 2)) return;
      const bool fin = uint8_t(header[0]) & 0x80;
      const int op = uint8_t(header[0]) & 0x0F;
      size_t length = uint8_t(header[1]) & 0x7F;
      if (length == 126) {
        if (!Read(ext, 2)) return;
        length = (uint8_t(ext[0]) << 8) | uint8_t(ext[1]);
      } else if (length == 127) {
        if (!Read(ext, 8)) return;
        length = 0;
        for (char c : ext) length = (length << 8) | uint8_t(c);
      }
      if (!Read(payload, length)) return;
      if (op >= 8) continue;  // control frames may go anywhere
      if (op == 0 && !open) Fault("continuation with no message open");
      if (op != 0 && open) Fault("a new message inside an open one");
      if (op != 0) message.clear();
      message += payload;
      open = !fin;
      if (!fin) continue;
      if (op == 1 || (op == 0 && message.rfind("e", 0) == 0)) {
        ++FEchoes;
        continue;
      }
      Check(message);
    }
  }
  // "<writer><index>/0;<writer><index>/1;<writer><index>/2;", each writer's in order.
  void Check(const std::string& aMessage) {
    const char writer = aMessage.empty() ? '?' : aMessage[0];
    std::lock_guard lock(FLock);
    const int index = FNext[writer];
    std::string expected;
    for (int k = 0; k < 3; ++k) expected += writer + std::to_string(index) + "/" + std::to_string(k) + ";";
    if (aMessage != expected) FFaults.push_back("expected " + expected + " got " + aMessage.substr(0, 80));
    ++FNext[writer];
  }

  int FHandle = -1;
  std::atomic<bool> FStop{false};
  std::thread FReader;
  std::mutex FSendLock, FLock;
  std::map<char, int> FNext;
  std::vector<std::string> FFaults;
  std::atomic<int> FEchoes{0};
};

TvrxBytesStream PartOf(char aWriter, int aIndex, int aPart) {
  const std::string text = aWriter + std::to_string(aIndex) + "/" + std::to_string(aPart) + ";";
  return TvrxBytesStream(TBytes(text.begin(), text.end()));
}

TwsStreaming StreamingOf(int aPart) { return aPart == 0 ? stmFirst : aPart == 2 ? stmLast : stmContinue; }

class SendQueue : public ::testing::Test {
protected:
  void SetUp() override {
    Server = TComponent::Create<TvrxWSServer>();
    Server->SetPort(0);
    Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    Server->Optimizations().Channels.Enabled = true;
    Server->OnMessage = [](const TvrxWSConnectionPtr& c, const std::string& aText) { c->WriteData(aText); };
    Server->OnConnect = [this](const TvrxWSConnectionPtr& c) {
      std::lock_guard lock(Lock);
      Connections.push_back(c);
    };
    Server->OnException = [this](const TvrxWSConnectionPtr&, const Exception& e) {
      std::lock_guard lock(Lock);
      Exceptions.push_back(e.Message());
    };
  }
  void TearDown() override { Server.reset(); }
  int Port() { return Server->Bindings()[0].Port; }
  // Two clients; the later one subscribes to the channel first, so a broadcast through
  // the channel visits them in the other order than one to all.
  void OpenClients() {
    Server->SetActive(true);
    First = std::make_unique<TCheckingClient>(Port());
    ASSERT_TRUE(First->Open);
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
    Second = std::make_unique<TCheckingClient>(Port());
    ASSERT_TRUE(Second->Open);
    ASSERT_TRUE(WaitUntil([&] { return Count() == 2; }));
    Connections[1]->DoSubscribe("c");
    Connections[0]->DoSubscribe("c");
  }
  size_t Count() {
    // Events may come through the main thread's queue.
    TThread::CheckSynchronize(0);
    std::lock_guard lock(Lock);
    return Connections.size();
  }
  // Runs the writers with a time limit of their own: writers that wait for each other
  // for good fail the test, and the server's stop then ends their waits.
  void RunBounded(std::vector<std::function<void()>> aWriters, const std::function<void()>& aPump = nullptr) {
    std::atomic<size_t> done{0};
    std::vector<std::thread> threads;
    for (auto& w : aWriters)
      threads.emplace_back([&done, w] {
        try {
          w();
        } catch (const std::exception&) {
        }
        ++done;
      });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done.load() < threads.size() && std::chrono::steady_clock::now() < deadline) {
      if (aPump)
        aPump();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(done.load(), threads.size()) << "writers wait for each other";
    if (done.load() < threads.size()) {
      for (auto& c : Connections) c->Disconnect();
      Server->SetActive(false);
    }
    for (auto& t : threads) t.join();
  }
  void ExpectAllWhole(int aA, int aB, int aU) {
    for (TCheckingClient* client : {First.get(), Second.get()}) {
      EXPECT_TRUE(WaitUntil(
          [&] { return client->Messages('A') == aA && client->Messages('B') == aB && client->Messages('U') == aU; },
          10000))
          << client->Messages('A') << " " << client->Messages('B') << " " << client->Messages('U');
      const auto faults = client->Faults();
      EXPECT_TRUE(faults.empty()) << faults.front();
    }
    std::lock_guard lock(Lock);
    EXPECT_TRUE(Exceptions.empty()) << Exceptions.front();
  }

  TComponentPtr<TvrxWSServer> Server;
  std::mutex Lock;
  std::vector<TvrxWSConnectionPtr> Connections;
  std::vector<std::string> Exceptions;
  std::unique_ptr<TCheckingClient> First, Second;
};

// Thread U opens a message on one connection, a broadcast to all opens its own on the
// other and meets U's; then U starts one on the other connection. Before, the
// broadcast waited for U's message and U for the broadcast's: neither returned. Then
// the same writers run freely beside a broadcaster through the channel (which visits
// the connections in the other order) while the clients' texts are echoed by the
// connections' own threads.
TEST_F(SendQueue, WritersOfMessagesInPartsNeverWaitForEachOther) {
  OpenClients();
  if (HasFatalFailure()) return;
  const TvrxWSConnectionPtr earlier = Connections[0], later = Connections[1];
  std::atomic<int> step{0};
  const auto at = [&](int aStep) { WaitUntil([&] { return step.load() >= aStep; }, 5000); };
  RunBounded({[&] {
                earlier->WriteData(PartOf('U', 0, 0), 0, stmFirst);
                step = 1;
                at(2);
                later->WriteData(PartOf('U', 0, 0), 0, stmFirst);
                for (int part = 1; part < 3; ++part) {
                  earlier->WriteData(PartOf('U', 0, part), 0, StreamingOf(part));
                  later->WriteData(PartOf('U', 0, part), 0, StreamingOf(part));
                }
              },
              [&] {
                at(1);
                // A broadcast to all visits the later connection first.
                Server->Broadcast(PartOf('B', 0, 0), "", "", {}, {}, 0, stmFirst);
                step = 2;
                for (int part = 1; part < 3; ++part)
                  Server->Broadcast(PartOf('B', 0, part), "", "", {}, {}, 0, StreamingOf(part));
              }});
  ExpectAllWhole(0, 1, 1);

  constexpr int kRounds = 150;
  std::atomic<bool> writing{true};
  std::thread echoes([&] {
    for (int i = 0; writing.load(); ++i) {
      First->SendText("e" + std::to_string(i));
      Second->SendText("e" + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  RunBounded({[&] {
                for (int i = 0; i < kRounds; ++i)
                  for (int part = 0; part < 3; ++part)
                    Server->Broadcast(PartOf('A', i, part), "c", "", {}, {}, 0, StreamingOf(part));
              },
              [&] {
                for (int i = 1; i <= kRounds; ++i)
                  for (int part = 0; part < 3; ++part)
                    Server->Broadcast(PartOf('B', i, part), "", "", {}, {}, 0, StreamingOf(part));
              },
              [&] {
                for (int i = 1; i <= kRounds; ++i)
                  for (int part = 0; part < 3; ++part) {
                    const auto& [one, other] = i % 2 ? std::pair{earlier, later} : std::pair{later, earlier};
                    one->WriteData(PartOf('U', i, part), 0, StreamingOf(part));
                    other->WriteData(PartOf('U', i, part), 0, StreamingOf(part));
                  }
              }});
  writing = false;
  echoes.join();
  ExpectAllWhole(kRounds, kRounds + 1, kRounds + 1);
  EXPECT_GT(First->Echoes() + Second->Echoes(), 0);
}

// Events delivered by a queue that the main thread empties: the echo is written from
// the main thread while broadcasters write in parts, and the connections' threads wait
// for room in that queue. Before, the main thread's echo waited behind an open message
// whose writer waited in turn; the server stopped delivering for good.
TEST_F(SendQueue, AnEchoFromTheMainThreadBesideBroadcastsInPartsKeepsEveryQueueMoving) {
  for (TwsNotifyEvent mode : {neSynchronous, neAsynchronous}) {
    SCOPED_TRACE(mode == neSynchronous ? "synchronous" : "asynchronous");
    SetUp();
    Server->SetNotifyEvents(mode);
    OpenClients();
    if (HasFatalFailure()) return;
    constexpr int kRounds = 100;
    std::atomic<bool> writing{true};
    std::thread echoes([&] {
      for (int i = 0; writing.load(); ++i) {
        First->SendText("e" + std::to_string(i));
        Second->SendText("e" + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const TvrxWSConnectionPtr earlier = Connections[0], later = Connections[1];
    RunBounded(
        {[&] {
           for (int i = 0; i < kRounds; ++i)
             for (int part = 0; part < 3; ++part)
               Server->Broadcast(PartOf('A', i, part), "c", "", {}, {}, 0, StreamingOf(part));
         },
         [&] {
           for (int i = 0; i < kRounds; ++i)
             for (int part = 0; part < 3; ++part)
               Server->Broadcast(PartOf('B', i, part), "", "", {}, {}, 0, StreamingOf(part));
         },
         [&] {
           for (int i = 0; i < kRounds; ++i)
             for (int part = 0; part < 3; ++part) {
               later->WriteData(PartOf('U', i, part), 0, StreamingOf(part));
               earlier->WriteData(PartOf('U', i, part), 0, StreamingOf(part));
             }
         }},
        [] { TThread::CheckSynchronize(5); });
    writing = false;
    echoes.join();
    // The echoes still waiting in the event queue go out too.
    EXPECT_TRUE(WaitUntil([&] {
      TThread::CheckSynchronize(0);
      return Server->PendingEvents() == 0;
    }));
    ExpectAllWhole(kRounds, kRounds, kRounds);
    Server->SetActive(false);
    while (TThread::CheckSynchronize(0)) {
    }
    First.reset();
    Second.reset();
    Connections.clear();
  }
}

// The send bound is a server setting that each connection takes before a broadcast
// can reach it, and a handler may still change a connection's own bound while
// broadcasts write to it. Before, the only way was to set it in OnConnect, which raced
// the broadcasts that already wrote to the connection (ThreadSanitizer), and a
// connection's first broadcasts ran under the default.
TEST_F(SendQueue, TheServersSendBoundHoldsFromTheFirstBroadcastAndMayChangeUnderWriters) {
  constexpr uint64_t kLimit = 256 * 1024;
  Server->Options().MaxSendBufferBytes = kLimit;
  std::atomic<int> wrongBound{0};
  Server->OnConnect = [&](const TvrxWSConnectionPtr& c) {
    auto N = std::static_pointer_cast<TvrxWSConnectionServer>(c);
    if (N->MaxSendBufferBytes != kLimit) ++wrongBound;
    N->MaxSendBufferBytes = kLimit;  // a change while broadcasts write to it
    std::lock_guard lock(Lock);
    Connections.push_back(c);
  };
  std::atomic<int> queueFull{0};
  Server->OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) {
    if (e.Message() == "Error writing message Send queue full.") ++queueFull;
  };
  Server->SetActive(true);
  std::atomic<bool> writing{true};
  std::thread broadcaster([&] {
    const std::string message(1024, 'x');
    while (writing.load()) {
      Server->Broadcast(message, "", "", {}, {});
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < 10; ++i) {
    TCheckingClient client(Port());
    EXPECT_TRUE(client.Open);
  }
  writing = false;
  broadcaster.join();
  EXPECT_TRUE(WaitUntil([&] { return Count() == 10; }));
  EXPECT_EQ(wrongBound.load(), 0);
  // A client that reads nothing goes once the server's bound stays full.
  test::TLoopbackWSPeer stalled(Port(), "/", 4096);
  ASSERT_TRUE(stalled.Open);
  ASSERT_TRUE(WaitUntil([&] { return Count() == 11; }));
  const std::string large(64 * 1024, 'L');
  EXPECT_TRUE(WaitUntil([&] {
    Server->Broadcast(large, "", "", {}, {});
    return queueFull.load() > 0;
  }));
  EXPECT_EQ(wrongBound.load(), 0);
}

// Opens a WebSocket on 127.0.0.1:aPort, reads its 101 and leaves with a reset.
void OpenAndReset(int aPort) {
  int h = -1;
  if (test::OpenLoopbackWebSocket(h, aPort, "/", 2)) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  linger l{1, 0};
  setsockopt(h, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(h);
}

// One drop is one failure: reported once, before the connection's OnDisconnect, and
// nothing of it after. A client that reads nothing goes behind a full queue while one
// thread broadcasts in parts and three broadcast whole messages; clients come and
// leave with a reset meanwhile. Before, a connection's drop was reported by each
// writer that met the gone link, some of them after its OnDisconnect ("Not
// Connected", resets, "closed while the message waited").
TEST_F(SendQueue, ADroppedConnectionIsReportedOnceAndNeverAfterItsDisconnect) {
  Server->Options().MaxSendBufferBytes = 256 * 1024;
  std::map<const TvrxWSConnection*, std::vector<std::string>> events;
  const TvrxWSConnection* stalledConnection = nullptr;
  Server->OnConnect = [&](const TvrxWSConnectionPtr& c) {
    std::lock_guard lock(Lock);
    Connections.push_back(c);
  };
  Server->OnException = [&](const TvrxWSConnectionPtr& c, const Exception& e) {
    std::lock_guard lock(Lock);
    events[c.get()].push_back("exception: " + e.Message());
  };
  Server->OnDisconnect = [&](const TvrxWSConnectionPtr& c, int32_t) {
    std::lock_guard lock(Lock);
    events[c.get()].push_back("disconnect");
  };
  Server->SetActive(true);
  test::TLoopbackWSPeer stalled(Port(), "/", 4096);
  ASSERT_TRUE(stalled.Open);
  ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
  stalledConnection = Connections.front().get();
  std::atomic<bool> writing{true};
  const std::string message(16 * 1024, 'w');
  const TvrxBytesStream part(TBytes(message.begin(), message.end()));
  std::vector<std::function<void()>> writers;
  writers.push_back([&] {
    while (writing.load())
      for (int p = 0; p < 3; ++p) Server->Broadcast(part, "", "", {}, {}, 0, StreamingOf(p));
  });
  for (int i = 0; i < 3; ++i)
    writers.push_back([&] {
      while (writing.load()) Server->Broadcast(message, "", "", {}, {});
    });
  writers.push_back([&] {
    for (int i = 0; i < 30; ++i) OpenAndReset(Port());
    // Until the stalled client is gone too.
    WaitUntil([&] {
      std::lock_guard lock(Lock);
      return !events[stalledConnection].empty() && events[stalledConnection].back() == "disconnect";
    });
    writing = false;
  });
  RunBounded(writers);
  writing = false;
  // Every connection is gone and has raised its disconnect.
  ASSERT_TRUE(WaitUntil([&] { return Server->Count() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(Lock);
  EXPECT_EQ(events[stalledConnection],
            (std::vector<std::string>{"exception: Error writing message Send queue full.", "disconnect"}));
  for (const auto& [connection, seen] : events) {
    int exceptions = 0;
    for (const std::string& e : seen) exceptions += e != "disconnect";
    EXPECT_LE(exceptions, 1) << seen.front();
    EXPECT_EQ(seen.back(), "disconnect") << "reported after its disconnect: " << seen.back();
  }
}

// A server whose failure reports can be held on their way, in the reporting thread,
// before the server decides whether to raise them: a reporter that takes long to
// get there must still find the one failure claimed, or the disconnect raised.
class THeldReportServer : public TvrxWSServer {
public:
  using TvrxWSServer::TvrxWSServer;
  void DoException(const TvrxWSConnectionPtr& aConnection, const std::string& aError,
                   std::exception_ptr aException) override {
    if (BeforeReport) BeforeReport();
    TvrxWSServer::DoException(aConnection, aError, aException);
  }
  // Set before the server is active.
  std::function<void()> BeforeReport;
};

// Holds the threads it is asked to hold until they are let go (each hold ends by
// itself after 10 s, so that a failing test still ends).
class TReportHolds {
public:
  void Hold(std::thread::id aThread) {
    std::unique_lock lock(FLock);
    if (FLet.count(aThread) > 0 || FHeld.count(aThread) > 0) return;
    FHeld.insert(aThread);
    FChange.notify_all();
    FChange.wait_for(lock, std::chrono::seconds(10), [&] { return FLet.count(aThread) > 0; });
  }
  // Waits (bounded) until a thread other than aExcept is held; that thread's id.
  std::thread::id WaitHeld(std::thread::id aExcept = {}) {
    std::unique_lock lock(FLock);
    std::thread::id found;
    FChange.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::thread::id& t : FHeld)
        if (t != aExcept) found = t;
      return found != std::thread::id();
    });
    return found;
  }
  void Let(std::thread::id aThread) {
    std::lock_guard lock(FLock);
    FLet.insert(aThread);
    FChange.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChange;
  std::set<std::thread::id> FHeld, FLet;
};

// A client leaves with a reset: the connection's own thread sees it, and a broadcast
// that writes to the gone link meets it too (a broken pipe). Each reporter is held on
// its way to the report, in both orders: the connection's thread until the writer
// has reported, or the writer until the connection's disconnect was raised. Either
// way the failure is reported once, before the disconnect. Before, a reporter that
// had looked for an earlier report before it was held reported the same failure
// again, or one that had claimed it found the disconnect raised and nobody reported
// it at all.
TEST(SendQueueReports, AFailureTwoThreadsMeetIsReportedOnceHoweverLongEitherTakes) {
  struct Case {
    const char* name;
    bool holdWriter;  // else the writer reports while the connection's thread is held
  };
  const Case cases[] = {{"the connection's thread held", false}, {"the writer held", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = TComponent::Create<THeldReportServer>();
    server->SetPort(0);
    server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    TReportHolds holds;
    std::atomic<bool> holdWriter{c.holdWriter};
    std::thread::id writerThread;
    std::mutex writerLock;
    server->BeforeReport = [&] {
      std::thread::id writer;
      {
        std::lock_guard lock(writerLock);
        writer = writerThread;
      }
      if (std::this_thread::get_id() != writer || holdWriter.load()) holds.Hold(std::this_thread::get_id());
    };
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<TvrxWSConnectionPtr> connections;
    server->OnConnect = [&](const TvrxWSConnectionPtr& aConnection) {
      std::lock_guard guard(lock);
      connections.push_back(aConnection);
    };
    server->OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) {
      std::lock_guard guard(lock);
      events.push_back("exception: " + e.Message());
    };
    server->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) {
      std::lock_guard guard(lock);
      events.push_back("disconnect");
    };
    const auto seen = [&] {
      std::lock_guard guard(lock);
      return events;
    };
    server->SetActive(true);
    const int port = server->Bindings()[0].Port;
    int h = -1;
    ASSERT_TRUE(test::OpenLoopbackWebSocket(h, port, "/", 2));
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard guard(lock);
      return connections.size() == 1;
    }));
    linger l{1, 0};
    setsockopt(h, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(h);
    // The connection's thread saw the reset and is on its way to report it.
    const std::thread::id reader = holds.WaitHeld();
    ASSERT_NE(reader, std::thread::id());
    std::thread writer;
    {
      std::lock_guard guard(writerLock);
      writer = std::thread([&] { server->Broadcast(std::string("after the reset"), "", "", {}, {}); });
      writerThread = writer.get_id();
    }
    if (c.holdWriter) {
      ASSERT_NE(holds.WaitHeld(reader), std::thread::id()) << "the write to the gone link did not fail";
      holds.Let(reader);
      EXPECT_TRUE(WaitUntil([&] { return !seen().empty() && seen().back() == "disconnect"; }, 10000));
      holds.Let(writer.get_id());
      writer.join();
    } else {
      writer.join();
      EXPECT_EQ(seen().size(), 1u) << "the write to the gone link did not report";
      holds.Let(reader);
      EXPECT_TRUE(WaitUntil([&] { return !seen().empty() && seen().back() == "disconnect"; }, 10000));
    }
    EXPECT_TRUE(WaitUntil([&] { return server->Count() == 0; }, 10000));
    const std::vector<std::string> all = seen();
    std::string list;
    for (const std::string& e : all) list += e + "; ";
    EXPECT_EQ(all.size(), 2u) << list;
    EXPECT_TRUE(all.size() == 2 && all[0].rfind("exception: ", 0) == 0 && all[1] == "disconnect") << list;
    server->SetActive(false);
  }
}

// A client that reads nothing: a broadcaster's whole messages queue behind a message
// in parts that this thread opened there, until the queue is full and the broadcaster
// drops the link; it is held on its way to report that. Meanwhile this thread ends
// its message and starts the next one, which the dropped link leaves out. The drop is
// reported once, as the full queue it is, by its broadcaster. Before, the message left
// open by the drop made this thread's next first part fail as "still open", which was
// reported in place of the full queue.
TEST(SendQueueReports, AMessageLeftOpenByADropIsPartOfThatDropsOneReport) {
  auto server = TComponent::Create<THeldReportServer>();
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  server->Options().MaxSendBufferBytes = 64 * 1024;
  TReportHolds holds;
  const std::thread::id self = std::this_thread::get_id();
  server->BeforeReport = [&] {
    if (std::this_thread::get_id() != self) holds.Hold(std::this_thread::get_id());
  };
  std::mutex lock;
  std::vector<std::string> events;
  int connections = 0;
  server->OnConnect = [&](const TvrxWSConnectionPtr&) {
    std::lock_guard guard(lock);
    ++connections;
  };
  server->OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) {
    std::lock_guard guard(lock);
    events.push_back("exception: " + e.Message());
  };
  server->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) {
    std::lock_guard guard(lock);
    events.push_back("disconnect");
  };
  const auto seen = [&] {
    std::lock_guard guard(lock);
    std::string list;
    for (const std::string& e : events) list += e + "; ";
    return list;
  };
  server->SetActive(true);
  test::TLoopbackWSPeer stalled(server->Bindings()[0].Port, "/", 4096);
  ASSERT_TRUE(stalled.Open);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return connections == 1;
  }));
  const TvrxBytesStream part(TBytes(100, 'p'));
  server->Broadcast(part, "", "", {}, {}, 0, stmFirst);
  std::atomic<bool> writing{true};
  std::thread broadcaster([&] {
    const std::string message(16 * 1024, 'w');
    for (int i = 0; i < 4000 && writing.load(); ++i) server->Broadcast(message, "", "", {}, {});
  });
  const std::thread::id dropper = holds.WaitHeld();
  EXPECT_NE(dropper, std::thread::id()) << "the queue never filled";
  server->Broadcast(part, "", "", {}, {}, 0, stmLast);
  server->Broadcast(part, "", "", {}, {}, 0, stmFirst);
  server->Broadcast(part, "", "", {}, {}, 0, stmLast);
  writing = false;
  holds.Let(dropper);
  broadcaster.join();
  EXPECT_TRUE(WaitUntil([&] { return server->Count() == 0; }, 10000));
  EXPECT_EQ(seen(), "exception: Error writing message Send queue full.; disconnect; ");
  server->SetActive(false);
}

}  // namespace
}  // namespace send_queue_test
}  // namespace vrx
