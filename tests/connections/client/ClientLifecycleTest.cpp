// The clients' state changes called from every thread that may call them: the user's,
// a handler on the read thread (twice in one read pass), a handler together with a
// second user thread, a timer's tick, in each delivery mode. Every call returns,
// every connection gets exactly one disconnect, and destruction returns. And a
// connect to an address that drops connection attempts ends at once when the client
// is closed or destroyed, also when a program ends with such a client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../common/DeadlockGuard.h"
#include "../../common/HostileServer.h"
#include "../../common/SilentListener.h"
#include "connections/vrxWebSocket.h"
#include "core/wire/vrxWebSocket_Keys.h"
#include "platform/rtl/Threads.h"

namespace vrx::test {
namespace client_lifecycle_test {
namespace {

using TClock = std::chrono::steady_clock;

// Waits until aDone holds, running the main thread's queued events meanwhile (the
// deferred modes deliver there); false after aTimeoutMs.
bool PumpUntil(const std::function<bool()>& aDone, int aTimeoutMs = 10000) {
  const auto end = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (TClock::now() >= end) return false;
    if (TThread::IsMainThread())
      TThread::CheckSynchronize(2);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Connects of this host to 127.0.0.1:aPort that wait for an answer (SYN sent): a
// connect to a silent listener is under way once there is one more than before.
int WaitingConnectsTo(int aPort) {
  std::FILE* f = std::fopen("/proc/net/tcp", "r");
  if (f == nullptr) return -1;
  char line[512];
  int count = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned local = 0, localPort = 0, remote = 0, remotePort = 0, state = 0;
    if (std::sscanf(line, " %*d: %x:%x %x:%x %x", &local, &localPort, &remote, &remotePort, &state) != 5) continue;
    if (int(remotePort) == aPort && state == 0x02) ++count;
  }
  std::fclose(f);
  return count;
}

// The main thread's queue after a case: nothing of it is left for the next one.
void DrainMainQueue() {
  while (TThread::CheckSynchronize(0)) {
  }
}

const char* ModeName(TwsNotifyEvent aMode) {
  return aMode == neNoSync ? "neNoSync" : aMode == neAsynchronous ? "neAsynchronous" : "neSynchronous";
}

std::string ServerFrame(uint8_t aOpCode, const std::string& aPayload) {
  return std::string(1, char(0x80 | aOpCode)) + char(aPayload.size()) + aPayload;
}

// Answers each upgrade with two texts in one write (the client reads both in one
// pass), then waits for the client's close and answers it by ending the link.
class TTwoMessagesServer {
public:
  TTwoMessagesServer() : FServer([](THostileServer::TPeer& aPeer) { Serve(aPeer); }) {}
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(FServer.Port()) + "/"; }
  int Port() const { return FServer.Port(); }

private:
  static void Serve(THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    const size_t at = head.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return;
    const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
    const std::string bytes = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + vrxGetAcceptKey(key) + "\r\n\r\n" +
                              ServerFrame(0x1, "one") + ServerFrame(0x1, "two");
    if (!aPeer.Write(bytes)) return;
    aPeer.ReadBytes(6, 20000);  // the client's masked close, or nothing once it drops
    ::shutdown(aPeer.Handle(), SHUT_WR);
  }

  THostileServer FServer;
};

// ---- The state changes ----

enum class TChange { ActiveFalse, Disconnect, Reconnect, Connect, URLAndActive };
enum class TWhere { User, HandlerTwiceInOnePass, HandlerAndSecondUser, TimerTick };

const char* ChangeName(TChange aChange) {
  switch (aChange) {
    case TChange::ActiveFalse: return "Active := False";
    case TChange::Disconnect: return "Disconnect(1000)";
    case TChange::Reconnect: return "Active := False; Active := True";
    case TChange::Connect: return "Active := False; Connect(1000)";
    case TChange::URLAndActive: return "Active := False; SetURL; Active := True";
  }
  return "";
}

const char* WhereName(TWhere aWhere) {
  switch (aWhere) {
    case TWhere::User: return "the user's thread";
    case TWhere::HandlerTwiceInOnePass: return "a message handler, twice in one pass";
    case TWhere::HandlerAndSecondUser: return "a message handler and a second user thread at once";
    case TWhere::TimerTick: return "a heart-beat tick";
  }
  return "";
}

bool Restarts(TChange aChange) {
  return aChange == TChange::Reconnect || aChange == TChange::Connect || aChange == TChange::URLAndActive;
}

// A bug in here shows as a call that never returns: the guard ends the program.
TEST(ClientLifecycle, WebSocketStateChangesFromEveryThreadInEveryModeReturnAndGiveOneDisconnectEach) {
  TThread::SetMainThread();
  const struct {
    TChange Change;
    TWhere Where;
  } cases[] = {
      {TChange::ActiveFalse, TWhere::User},
      {TChange::ActiveFalse, TWhere::HandlerTwiceInOnePass},
      {TChange::ActiveFalse, TWhere::HandlerAndSecondUser},
      {TChange::ActiveFalse, TWhere::TimerTick},
      {TChange::Disconnect, TWhere::HandlerTwiceInOnePass},
      {TChange::Disconnect, TWhere::HandlerAndSecondUser},
      {TChange::Reconnect, TWhere::User},
      {TChange::Reconnect, TWhere::HandlerTwiceInOnePass},
      {TChange::Reconnect, TWhere::TimerTick},
      {TChange::Connect, TWhere::HandlerTwiceInOnePass},
      {TChange::Connect, TWhere::HandlerAndSecondUser},
      {TChange::URLAndActive, TWhere::HandlerTwiceInOnePass},
  };
  TTwoMessagesServer server;
  for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) {
    for (const auto& c : cases) {
      const std::string name = std::string(ChangeName(c.Change)) + " from " + WhereName(c.Where) + ", " +
                               ModeName(mode);
      SCOPED_TRACE(name);
      TDeadlockGuard guard(name, 60);
      std::mutex lock;
      int connects = 0, disconnects = 0, texts = 0;
      std::atomic<bool> changeDone{false};
      auto client = TComponent::Create<TvrxWebSocketClient>();
      client->SetNotifyEvents(mode);
      client->SetURL(server.URL());
      // The change itself; made on the first link only, so a restart makes one more.
      auto change = [&] {
        switch (c.Change) {
          case TChange::ActiveFalse:
            client->SetActive(false);
            break;
          case TChange::Disconnect:
            client->Disconnect(1000);
            break;
          case TChange::Reconnect:
            client->SetActive(false);
            client->SetActive(true);
            break;
          case TChange::Connect:
            client->SetActive(false);
            client->Connect(1000);
            break;
          case TChange::URLAndActive:
            client->SetActive(false);
            client->SetURL(server.URL());
            client->SetActive(true);
            break;
        }
      };
      auto onFirstLink = [&] {
        std::lock_guard l(lock);
        return connects == 1;
      };
      client->OnConnect = [&](const TvrxWSConnectionPtr&) {
        std::lock_guard l(lock);
        ++connects;
      };
      client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) {
        std::lock_guard l(lock);
        ++disconnects;
      };
      std::thread second;
      std::atomic<bool> secondGo{false}, secondDone{false};
      if (c.Where == TWhere::HandlerAndSecondUser) {
        second = std::thread([&] {
          PumpUntil([&] { return secondGo.load(); }, 20000);
          change();
          secondDone = true;
        });
      }
      // Joined on every way out of the case (a failed assertion too).
      struct TJoin {
        std::thread& Thread;
        std::atomic<bool>& Go;
        ~TJoin() {
          Go = true;
          if (Thread.joinable()) Thread.join();
        }
      } join{second, secondGo};
      client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string&) {
        int seen;
        {
          std::lock_guard l(lock);
          seen = ++texts;
        }
        const bool handler = c.Where == TWhere::HandlerTwiceInOnePass || c.Where == TWhere::HandlerAndSecondUser;
        if (!handler || seen > 2 || !onFirstLink()) return;
        if (c.Where == TWhere::HandlerAndSecondUser) {
          if (seen != 1) return;
          secondGo = true;
        }
        change();
        changeDone = true;
      };
      if (c.Where == TWhere::TimerTick) {
        client->HeartBeat().Interval = 1;
        client->HeartBeat().Enabled = true;
        client->OnBeforeHeartBeat = [&](TComponent*, const TvrxWSConnectionPtr&, bool& aHandled) {
          aHandled = true;
          if (changeDone.exchange(true)) return;
          change();
        };
      }
      client->SetActive(true);
      // A handler's stop may drop the second message still waiting for the main thread
      // (deferred modes): the handler's cases wait for its change instead.
      const bool byHandler = c.Where == TWhere::HandlerTwiceInOnePass || c.Where == TWhere::HandlerAndSecondUser;
      ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard l(lock);
        return byHandler ? changeDone.load() : texts >= 2;
      }));
      if (c.Where == TWhere::User) {
        change();
        changeDone = true;
      }
      EXPECT_TRUE(PumpUntil([&] { return changeDone.load(); }));
      if (second.joinable()) {
        // The second thread's change may wait for the main thread's queue.
        EXPECT_TRUE(PumpUntil([&] { return secondDone.load(); }, 30000));
        second.join();
      }
      if (Restarts(c.Change)) {
        EXPECT_TRUE(PumpUntil([&] {
          std::lock_guard l(lock);
          return connects >= 2;
        })) << "no new link after the restart";
      } else {
        EXPECT_TRUE(PumpUntil([&] {
          std::lock_guard l(lock);
          return disconnects == 1;
        }));
      }
      client->Disconnect(2000);
      PumpUntil([&] {
        std::lock_guard l(lock);
        return disconnects >= connects;
      });
      {
        std::lock_guard l(lock);
        EXPECT_EQ(disconnects, connects) << "each link gets exactly one disconnect";
      }
      client.reset();
      DrainMainQueue();
    }
  }
}

// ---- TCP client ----

// Sends two lines in one write and holds the link until the client ends it.
class TTwoLinesServer {
public:
  TTwoLinesServer() : FServer([](THostileServer::TPeer& aPeer) {
                        if (aPeer.Write("one\ntwo\n")) aPeer.ReadBytes(1, 20000);
                      }) {}
  int Port() const { return FServer.Port(); }

private:
  THostileServer FServer;
};

TEST(ClientLifecycle, TCPStateChangesFromEveryThreadInEveryModeReturnAndGiveOneDisconnectEach) {
  TThread::SetMainThread();
  const struct {
    TChange Change;
    TWhere Where;
  } cases[] = {
      {TChange::ActiveFalse, TWhere::User},
      {TChange::ActiveFalse, TWhere::HandlerTwiceInOnePass},
      {TChange::ActiveFalse, TWhere::HandlerAndSecondUser},
      {TChange::Disconnect, TWhere::HandlerTwiceInOnePass},
      {TChange::Disconnect, TWhere::HandlerAndSecondUser},
      {TChange::Reconnect, TWhere::User},
      {TChange::Reconnect, TWhere::HandlerTwiceInOnePass},
      {TChange::Connect, TWhere::HandlerTwiceInOnePass},
      {TChange::Connect, TWhere::HandlerAndSecondUser},
  };
  TTwoLinesServer server;
  for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) {
    for (const auto& c : cases) {
      const std::string name = std::string(ChangeName(c.Change)) + " from " + WhereName(c.Where) + ", " +
                               ModeName(mode);
      SCOPED_TRACE(name);
      TDeadlockGuard guard(name, 60);
      std::mutex lock;
      int connects = 0, disconnects = 0, messages = 0;
      std::atomic<bool> changeDone{false};
      auto client = TComponent::Create<TvrxTCPCLient>();
      client->SetNotifyEvents(mode);
      client->Host = "127.0.0.1";
      client->Port = server.Port();
      client->TCPEndOfFrameScanBuffer = eofScanAllBytes;
      client->TCPEndOfFrame = TBytes{'\n'};
      auto change = [&] {
        switch (c.Change) {
          case TChange::ActiveFalse:
            client->SetActive(false);
            break;
          case TChange::Disconnect:
            client->Disconnect(1000);
            break;
          case TChange::Reconnect:
          case TChange::URLAndActive:
            client->SetActive(false);
            client->SetActive(true);
            break;
          case TChange::Connect:
            client->SetActive(false);
            client->Connect(1000);
            break;
        }
      };
      client->OnConnect = [&](const TvrxTCPConnectionPtr&) {
        std::lock_guard l(lock);
        ++connects;
      };
      client->OnDisconnect = [&](const TvrxTCPConnectionPtr&) {
        std::lock_guard l(lock);
        ++disconnects;
      };
      std::thread second;
      std::atomic<bool> secondGo{false}, secondDone{false};
      if (c.Where == TWhere::HandlerAndSecondUser) {
        second = std::thread([&] {
          PumpUntil([&] { return secondGo.load(); }, 20000);
          change();
          secondDone = true;
        });
      }
      // Joined on every way out of the case (a failed assertion too).
      struct TJoin {
        std::thread& Thread;
        std::atomic<bool>& Go;
        ~TJoin() {
          Go = true;
          if (Thread.joinable()) Thread.join();
        }
      } join{second, secondGo};
      client->OnBinary = [&](const TvrxTCPConnectionPtr&, const TvrxBytesStream&) {
        int seen, links;
        {
          std::lock_guard l(lock);
          seen = ++messages;
          links = connects;
        }
        if (c.Where == TWhere::User || seen > 2 || links != 1) return;
        if (c.Where == TWhere::HandlerAndSecondUser) {
          if (seen != 1) return;
          secondGo = true;
        }
        change();
        changeDone = true;
      };
      client->SetActive(true);
      const bool byHandler = c.Where != TWhere::User;
      ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard l(lock);
        return byHandler ? changeDone.load() : messages >= 2;
      }));
      if (c.Where == TWhere::User) {
        change();
        changeDone = true;
      }
      EXPECT_TRUE(PumpUntil([&] { return changeDone.load(); }));
      if (second.joinable()) {
        EXPECT_TRUE(PumpUntil([&] { return secondDone.load(); }, 30000));
        second.join();
      }
      if (Restarts(c.Change)) {
        EXPECT_TRUE(PumpUntil([&] {
          std::lock_guard l(lock);
          return connects >= 2;
        })) << "no new link after the restart";
      } else {
        EXPECT_TRUE(PumpUntil([&] {
          std::lock_guard l(lock);
          return disconnects == 1;
        }));
      }
      client->Disconnect(2000);
      PumpUntil([&] {
        std::lock_guard l(lock);
        return disconnects >= connects;
      });
      {
        std::lock_guard l(lock);
        EXPECT_EQ(disconnects, connects) << "each link gets exactly one disconnect";
      }
      client.reset();
      DrainMainQueue();
    }
  }
}

// ---- A connect nobody answers ----

// A connect with a long time-out to an address that drops connection attempts ends at
// once when the client is closed from another thread, or destroyed while the connect
// runs as a command nobody waits for (a watchdog's reconnect, a handler's restart).
// The connect's own time-out is a minute: the bound of 10 s shows it was cut short.
TEST(ClientLifecycle, AConnectToAnAddressThatDropsAttemptsEndsAtOnceOnCloseOrDestruction) {
  TThread::SetMainThread();
  TSilentListener silent;
  ASSERT_TRUE(silent.Ok);
  ASSERT_TRUE(silent.Filled) << "the accept queue did not fill";
  const std::string url = "ws://127.0.0.1:" + std::to_string(silent.Port) + "/";
  const auto bound = std::chrono::seconds(10);
  {
    SCOPED_TRACE("WebSocket: Active := False from another thread while Active := True connects");
    TDeadlockGuard guard("a close during a connect", 60);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->Options().HandshakeTimeoutMs = 60000;
    client->SetURL(url);
    auto open = std::async(std::launch::async, [&] { client->SetActive(true); });
    // The open is under way once the user's call is waiting for its command.
    ASSERT_EQ(open.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    const auto start = TClock::now();
    client->SetActive(false);
    EXPECT_EQ(open.wait_for(bound), std::future_status::ready);
    open.get();
    EXPECT_LT(TClock::now() - start, bound);
    EXPECT_FALSE(client->GetActive());
  }
  {
    SCOPED_TRACE("WebSocket: destroyed while a watchdog's reconnect connects");
    TDeadlockGuard guard("destruction during a reconnect", 60);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->Options().HandshakeTimeoutMs = 60000;
    client->SetURL(url);
    // The watchdog's way in: an activation handed to the executor, nobody waiting.
    const int before = WaitingConnectsTo(silent.Port);
    client->Start();
    ASSERT_TRUE(PumpUntil([&] { return WaitingConnectsTo(silent.Port) > before; }));
    const auto start = TClock::now();
    client.reset();
    EXPECT_LT(TClock::now() - start, bound);
  }
  {
    SCOPED_TRACE("TCP: destroyed while the restart its handler asked for connects");
    TDeadlockGuard guard("destruction during a handler's restart", 60);
    TTwoLinesServer server;
    std::atomic<bool> restarted{false};
    const int before = WaitingConnectsTo(silent.Port);
    auto client = TComponent::Create<TvrxTCPCLient>();
    client->Host = "127.0.0.1";
    client->Port = server.Port();
    client->ConnectTimeout = 60000;
    // The handler reaches the client through its own pointer: the test's owning pointer
    // is reset below while nothing but the kernel (a SYN seen) orders it after the handler.
    TvrxTCPCLient* self = client.get();
    client->OnBinary = [&restarted, self, &silent](const TvrxTCPConnectionPtr&, const TvrxBytesStream&) {
      if (restarted.exchange(true)) return;
      self->SetActive(false);
      self->Port = silent.Port;
      self->SetActive(true);
    };
    client->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return restarted.load(); }));
    ASSERT_TRUE(PumpUntil([&] { return WaitingConnectsTo(silent.Port) > before; }));
    const auto start = TClock::now();
    client.reset();
    EXPECT_LT(TClock::now() - start, bound);
  }
}

// The child's part of the next test: a client that lives until the program ends and
// is connecting to an address that drops attempts when main returns (exit).
TEST(ClientLifecycleChild, EndsTheProgramWhileAConnectIsUnderWay) {
  const char* port = std::getenv("VRX_LIFECYCLE_CHILD_PORT");
  if (port == nullptr) GTEST_SKIP() << "run by ClientLifecycle.AProgramEndsAtOnce...";
  // The main thread's queue first, so that it outlives the client at exit.
  TThread::SetMainThread();
  TThread::CheckSynchronize(0);
  static TComponentPtr<TvrxWebSocketClient> client = TComponent::Create<TvrxWebSocketClient>();
  client->Options().HandshakeTimeoutMs = 60000;
  client->SetURL(std::string("ws://127.0.0.1:") + port + "/");
  const int before = WaitingConnectsTo(std::atoi(port));
  client->Start();
  if (!PumpUntil([&] { return WaitingConnectsTo(std::atoi(port)) > before; })) std::_Exit(2);
  std::exit(0);
}

TEST(ClientLifecycle, AProgramEndsAtOnceWhileItsClientConnectsToAnAddressThatDropsAttempts) {
  TSilentListener silent;
  ASSERT_TRUE(silent.Ok);
  ASSERT_TRUE(silent.Filled) << "the accept queue did not fill";
  const std::string self = "/proc/self/exe";
  char path[4096];
  const ssize_t n = ::readlink(self.c_str(), path, sizeof path - 1);
  ASSERT_GT(n, 0);
  path[n] = 0;
  const std::string port = std::to_string(silent.Port);
  const auto start = TClock::now();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("VRX_LIFECYCLE_CHILD_PORT", port.c_str(), 1);
    ::execl(path, path, "--gtest_filter=ClientLifecycleChild.*", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  pid_t done = 0;
  // The child's connect has a minute; the bound here shows the end cut it short.
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && TClock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the program was still ending after 30 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(20));
}

// ---- The watchdog after a user's close ----

// Stands for a part that starts the watchdog after the user's close has been carried
// out (an API that passes the link's disconnect on late).
class TLateWatchDogClient : public TvrxWebSocketClient {
public:
  using TvrxWebSocketClient::TvrxWebSocketClient;
  void StartWatchDogNow() { DoStartWatchDog(); }
};

TEST(ClientLifecycle, AWatchDogStartedAfterAUsersCloseReconnectsNothingUntilTheNextOpen) {
  TTwoMessagesServer server;
  auto client = TComponent::Create<TLateWatchDogClient>();
  std::atomic<int> connects{0};
  client->OnConnect = [&](const TvrxWSConnectionPtr&) { ++connects; };
  client->WatchDog().Enabled = true;
  client->WatchDog().Interval = 1;
  client->SetURL(server.URL());
  client->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return connects.load() == 1; }));
  client->SetActive(false);
  EXPECT_FALSE(client->WatchDogArmed());
  client->StartWatchDogNow();
  // Three ticks would each have reconnected.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  EXPECT_EQ(connects.load(), 1);
  EXPECT_FALSE(client->GetActive());
  // The user's next open arms it again.
  client->SetActive(true);
  EXPECT_TRUE(PumpUntil([&] { return connects.load() == 2; }));
  EXPECT_TRUE(client->WatchDogArmed());
  client->Disconnect(2000);
}

}  // namespace
}  // namespace client_lifecycle_test
}  // namespace vrx::test
