// The WebSocket client with its events delivered in the main thread (NotifyEvents =
// neAsynchronous) against a loopback server that sends numbered texts and binaries and
// then closes: every connection's events come in the order they arrived, with its
// disconnect after its last message, whatever the handlers do (pump the main-thread
// queue, raise once, connect again from OnDisconnect).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "../../common/DeadlockGuard.h"
#include "../../common/HostileServer.h"
#include "connections/vrxWebSocket.h"
#include "core/wire/vrxWebSocket_Keys.h"
#include "platform/rtl/Threads.h"

namespace vrx::test {
namespace ws_client_queued_events_test {
namespace {

using TClock = std::chrono::steady_clock;

template <class F>
bool WaitUntilDone(F&& aDone) {
  const auto end = TClock::now() + std::chrono::seconds(10);
  while (!aDone() && TClock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return aDone();
}

// One unmasked frame of a server, final.
std::string NumberedServerFrame(uint8_t aOpCode, const std::string& aPayload) {
  std::string frame(1, char(0x80 | aOpCode));
  const uint64_t n = aPayload.size();
  if (n < 126) {
    frame += char(n);
  } else {
    frame += char(126);
    frame += char(n >> 8);
    frame += char(n & 0xFF);
  }
  return frame + aPayload;
}

// The text of message aIndex of connection aConnection; every 10th goes as a binary.
std::string NumberedMessage(int aConnection, int aIndex) {
  return std::to_string(aConnection) + ":" + std::to_string(aIndex);
}
bool IsBinaryMessage(int aIndex) { return aIndex % 10 == 9; }

// Answers each upgrade, sends aCount numbered messages at once and a close 1000 (or,
// without aClose, leaves the closing to the client), and then reads the client's
// close frame before it ends the link (a socket closed with unread bytes resets the
// link, which may cost the client what it had not read yet).
class TNumberingServer {
public:
  explicit TNumberingServer(int aCount, bool aClose = true)
      : FCount(aCount), FClose(aClose), FServer([this](THostileServer::TPeer& aPeer) { Serve(aPeer); }) {}
  int Port() const { return FServer.Port(); }

private:
  void Serve(THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    const size_t at = head.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return;
    const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
    const int connection = ++FConnections;
    std::string bytes = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + vrxGetAcceptKey(key) + "\r\n\r\n";
    for (int i = 0; i < FCount; ++i)
      bytes += NumberedServerFrame(IsBinaryMessage(i) ? 0x2 : 0x1, NumberedMessage(connection, i));
    if (FClose) bytes += NumberedServerFrame(0x8, std::string("\x03\xE8", 2));
    if (!aPeer.Write(bytes)) return;
    aPeer.ReadBytes(8, 20000);  // the client's masked close with its code
    ::shutdown(aPeer.Handle(), SHUT_WR);
  }

  const int FCount;
  const bool FClose;
  std::atomic<int> FConnections{0};
  THostileServer FServer;  // last: its threads end before the members they use
};

// Found with a flood of numbered messages and handlers that pump the queue every few
// hundred messages (the disconnect came in the middle of the flood), raise once (the
// rest came after the disconnect) or connect again from OnDisconnect (messages of the
// old connection after the new one's connect); texts and binaries also came out of
// their arrival order. The client records a whole connection before the main thread
// looks, so the faults showed whatever the timing.
TEST(WSClientQueuedEvents, EachConnectionsEventsComeInArrivalOrderWhateverTheHandlersDo) {
  const struct {
    const char* Name;
    int PumpEvery;  // 0: never
    int RaiseAt;    // 0: never
    bool Reconnect;
  } cases[] = {
      {"a message handler that pumps", 250, 0, false},
      {"a message handler that raises once", 0, 2900, false},
      {"a reconnect inside OnDisconnect and a handler that pumps", 250, 0, true},
  };
  const int count = 3000;  // below the bound of the pending list: no reader waits
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TNumberingServer server(count);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->SetNotifyEvents(neAsynchronous);
    client->SetURL("ws://127.0.0.1:" + std::to_string(server.Port()) + "/");
    std::vector<std::string> seen, expected;
    for (int k = 1; k <= (c.Reconnect ? 2 : 1); ++k) {
      expected.push_back("connect");
      for (int i = 0; i < count; ++i)
        expected.push_back((IsBinaryMessage(i) ? "binary " : "text ") + NumberedMessage(k, i));
      expected.push_back("disconnect 1000");
    }
    int received = 0, disconnects = 0;
    auto afterMessage = [&] {
      ++received;
      if (c.PumpEvery > 0 && received % c.PumpEvery == 0) TThread::CheckSynchronize(0);
      if (received == c.RaiseAt) throw Exception("handler failed");
    };
    client->OnConnect = [&](const TvrxWSConnectionPtr&) { seen.push_back("connect"); };
    client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
      seen.push_back("text " + aText);
      afterMessage();
    };
    client->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      seen.push_back("binary " + std::string(aData.Bytes().begin(), aData.Bytes().end()));
      afterMessage();
    };
    client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) {
      seen.push_back("disconnect " + std::to_string(aCode));
      if (c.Reconnect && ++disconnects == 1) client->SetActive(true);
    };
    // Connect pumps the main-thread queue while it waits; then the rest of the
    // connection's events wait for the main thread, up to its disconnect.
    ASSERT_TRUE(client->Connect(10000));
    const auto recorded = TClock::now() + std::chrono::seconds(30);
    while (seen.size() + client->PendingEvents() < size_t(count) + 2 && TClock::now() < recorded)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int raised = 0;
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (seen.size() < expected.size() && TClock::now() < deadline) {
      try {
        TThread::CheckSynchronize(5);
      } catch (const Exception&) {
        ++raised;
      }
    }
    EXPECT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
      if (seen[i] == expected[i]) continue;
      ADD_FAILURE() << "event " << i << ": " << seen[i] << ", expected " << expected[i];
      break;
    }
    EXPECT_EQ(raised, c.RaiseAt > 0 ? 1 : 0);
    client->Disconnect(2000);
    client.reset();
    while (TThread::CheckSynchronize(0)) {
    }
  }
}


// Found with handlers that reconnect or deactivate while the read thread waits for
// them (neSynchronous): the main thread, inside the handler, waited for that read
// thread to end, and the read thread waited for the handler, for good. Each case has
// a time limit of its own, so a dead-lock fails the test. In either deferred mode the
// old link's events all come before its disconnect, and none of it after the new
// link's connect.
TEST(WSClientQueuedEvents, HandlersMayReconnectOrDeactivateInEitherDeferredMode) {
  enum TAction { ReconnectByActive, ReconnectByConnect, DeactivateInMessage };
  const struct {
    const char* Name;
    TAction Action;
  } actions[] = {
      {"Active := False; Active := True inside OnDisconnect", ReconnectByActive},
      {"Connect inside OnDisconnect", ReconnectByConnect},
      {"Active := False inside OnMessage", DeactivateInMessage},
  };
  const int count = 600;
  const int deactivateAt = 300;
  for (const TwsNotifyEvent mode : {neAsynchronous, neSynchronous}) {
    for (const auto& a : actions) {
      SCOPED_TRACE(std::string(a.Name) + (mode == neSynchronous ? ", neSynchronous" : ", neAsynchronous"));
      test::TDeadlockGuard guard(a.Name, 60);
      // The link stays open while the user deactivates it, whatever the main thread
      // has raised so far.
      TNumberingServer server(count, a.Action != DeactivateInMessage);
      auto client = TComponent::Create<TvrxWebSocketClient>();
      client->SetNotifyEvents(mode);
      client->SetURL("ws://127.0.0.1:" + std::to_string(server.Port()) + "/");
      std::vector<std::string> seen, expected;
      const bool reconnect = a.Action != DeactivateInMessage;
      for (int k = 1; k <= (reconnect ? 2 : 1); ++k) {
        expected.push_back("connect");
        for (int i = 0; i < (reconnect ? count : deactivateAt); ++i)
          expected.push_back((IsBinaryMessage(i) ? "binary " : "text ") + NumberedMessage(k, i));
        expected.push_back("disconnect");
      }
      int received = 0, disconnects = 0;
      auto afterMessage = [&] {
        if (++received == deactivateAt && a.Action == DeactivateInMessage) client->SetActive(false);
      };
      client->OnConnect = [&](const TvrxWSConnectionPtr&) { seen.push_back("connect"); };
      client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
        seen.push_back("text " + aText);
        afterMessage();
      };
      client->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
        seen.push_back("binary " + std::string(aData.Bytes().begin(), aData.Bytes().end()));
        afterMessage();
      };
      client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) {
        seen.push_back("disconnect");
        if (!reconnect || ++disconnects != 1) return;
        if (a.Action == ReconnectByConnect) {
          client->Connect(2000);
        } else {
          client->SetActive(false);
          client->SetActive(true);
        }
      };
      ASSERT_TRUE(client->Connect(10000));
      const auto deadline = TClock::now() + std::chrono::seconds(30);
      while (seen.size() < expected.size() && TClock::now() < deadline) TThread::CheckSynchronize(5);
      // Whatever else was still on its way comes now.
      const auto settle = TClock::now() + std::chrono::milliseconds(200);
      while (TClock::now() < settle) TThread::CheckSynchronize(5);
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


// Found with ThreadSanitizer: the new connection was visible to other threads before
// it was bound to its TCP link, and a ping or write from another thread in that window
// failed and dropped the half-made link. A thread that pings, writes and looks at the
// current connection without pause while the client connects and disconnects again
// and again now finds no connection or one that is not ready (reported, nothing sent)
// and never one without its link (before: seen in most runs, and the connecting
// thread's binding of the link raced the look, a ThreadSanitizer report every run);
// every link opens and stays until we end it.
TEST(WSClientQueuedEvents, PingsAndWritesDuringTheConnectLeaveTheNewLinkAlone) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "tcp://" : "ws://");
    test::TDeadlockGuard guard("pings during connects", 90);
    // Answers the upgrade (ws://) and holds the link, reading nothing more.
    test::THostileServer server([raw](test::THostileServer::TPeer& aPeer) {
      if (!raw) {
        const std::string head = aPeer.ReadHead();
        const size_t at = head.find("Sec-WebSocket-Key: ");
        if (at == std::string::npos) return;
        const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
        if (!aPeer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + vrxGetAcceptKey(key) + "\r\n\r\n"))
          return;
      }
      aPeer.Hold();
    });
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->Options().CleanDisconnect = false;
    client->SetURL(std::string(raw ? "tcp" : "ws") + "://127.0.0.1:" + std::to_string(server.Port()) + "/");
    std::mutex lock;
    std::vector<std::string> errors;
    std::atomic<int> connects{0}, disconnects{0};
    client->OnConnect = [&](const TvrxWSConnectionPtr&) { ++connects; };
    client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { ++disconnects; };
    client->OnError = [&](const TvrxWSConnectionPtr&, const std::string& aError) {
      std::lock_guard l(lock);
      errors.push_back(aError);
    };
    client->OnException = [&](const TvrxWSConnectionPtr&, const Exception& E) {
      std::lock_guard l(lock);
      errors.push_back("exception " + E.Message());
    };
    // The pinger works while the client connects and is paused (and has said so)
    // before we end the link, whose own writes may fail then.
    std::atomic<bool> stop{false}, ping{false};
    std::atomic<int> idle{0};  // counts the pinger's looks that found it paused
    std::atomic<int> halfMade{0};  // connections it was handed before they were bound to their link
    std::thread pinger([&] {
      while (!stop.load()) {
        if (!ping.load()) {
          ++idle;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        client->Ping("p");
        if (raw) client->WriteData(std::string("w"));
        // What a thread that watches the link sees: a connection the client hands out
        // is whole, its link up (none is ended while the pinger works).
        if (const auto c = client->GetConnection(); c && !c->Disconnected() && !c->Active()) ++halfMade;
      }
    });
    const int rounds = 40;
    for (int round = 1; round <= rounds; ++round) {
      ping = true;
      const bool connected = client->Connect(5000);
      ping = false;
      const int seen = idle.load();
      ASSERT_TRUE(WaitUntilDone([&] { return idle.load() > seen; }));
      ASSERT_TRUE(connected) << "round " << round;
      EXPECT_EQ(disconnects.load(), round - 1) << "a link ended before we ended it";
      client->Disconnect(2000);
      EXPECT_TRUE(WaitUntilDone([&] { return disconnects.load() == round; }));
    }
    stop = true;
    pinger.join();
    EXPECT_EQ(connects.load(), rounds);
    EXPECT_EQ(halfMade.load(), 0) << "a connection was visible before it was bound to its link";
    std::lock_guard l(lock);
    for (const std::string& e : errors) EXPECT_EQ(e.rfind("Connection not ready", 0), 0u) << "[" << e << "]";
    client.reset();
  }
}


// Found with a message handler that raised once in neSynchronous mode: the exception
// went back to the waiting read thread, which took it for a failure of the link and
// dropped it (the rest of the messages never came). The handler's exception is now
// its own failure: it goes to OnException, and every message and the disconnect still
// come. In neAsynchronous it reaches the caller that pumps, as before.
TEST(WSClientQueuedEvents, AHandlerThatRaisesIsReportedAndDeliveryGoesOn) {
  const int count = 600;
  const int raiseAt = 297;
  for (const TwsNotifyEvent mode : {neAsynchronous, neSynchronous}) {
    SCOPED_TRACE(mode == neSynchronous ? "neSynchronous" : "neAsynchronous");
    test::TDeadlockGuard guard("a handler that raises", 60);
    TNumberingServer server(count);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->SetNotifyEvents(mode);
    client->SetURL("ws://127.0.0.1:" + std::to_string(server.Port()) + "/");
    int received = 0, disconnects = 0;
    std::vector<std::string> reported;
    auto afterMessage = [&] {
      if (++received == raiseAt) throw Exception("handler failed");
    };
    client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string&) { afterMessage(); };
    client->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream&) { afterMessage(); };
    client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { ++disconnects; };
    client->OnException = [&](const TvrxWSConnectionPtr&, const Exception& E) { reported.push_back(E.Message()); };
    client->OnError = [&](const TvrxWSConnectionPtr&, const std::string& aError) { reported.push_back(aError); };
    // Connect pumps the queue while it waits, and the peer sends at once: in
    // neAsynchronous the raise may already reach this caller there.
    int raised = 0;
    bool connected = false;
    try {
      connected = client->Connect(10000);
    } catch (const Exception& e) {
      ++raised;
      connected = true;
      EXPECT_EQ(e.Message(), "handler failed");
    }
    ASSERT_TRUE(connected);
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (disconnects == 0 && TClock::now() < deadline) {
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
    client->Disconnect(2000);
    client.reset();
    while (TThread::CheckSynchronize(0)) {
    }
  }
}

// Found at exit: a client whose message handler ended it handed its read thread to a
// helper that joined it later, so a client destroyed at once left that thread running,
// in the end past the TLS library's clean-up. In every delivery mode (with neNoSync the
// stop comes from the read thread itself), no read thread of the client is left once
// its destruction has returned. The library's own count of its running threads is
// read, not the system's list: a joined thread may linger there for a moment after its
// join.
TEST(WSClientQueuedEvents, AClientStoppedByItsHandlerAndDestroyedAtOnceLeavesNoThreadRunning) {
  const std::pair<TwsNotifyEvent, const char*> modes[] = {{neAsynchronous, "neAsynchronous"},
                                                          {neSynchronous, "neSynchronous"},
                                                          {neNoSync, "neNoSync"}};
  for (int round = 0; round < 10 * 3; ++round) {
    const auto [mode, name] = modes[round % 3];
    SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round / 3));
    test::TDeadlockGuard guard("a client stopped by its handler", 60);
    TNumberingServer server(100, false);
    // Threads left by earlier tests may still end meanwhile; none starts.
    const int before = TThread::RunningThreads();
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->SetNotifyEvents(mode);
    client->SetURL("ws://127.0.0.1:" + std::to_string(server.Port()) + "/");
    std::atomic<int> received{0};
    std::atomic<bool> stopped{false};
    client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string&) {
      if (++received != 10) return;
      client->SetActive(false);
      stopped = true;
    };
    client->SetActive(true);
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (!stopped && TClock::now() < deadline) TThread::CheckSynchronize(5);
    ASSERT_TRUE(stopped);
    client.reset();
    EXPECT_LE(TThread::RunningThreads(), before);
    while (TThread::CheckSynchronize(0)) {
    }
  }
}

}  // namespace
}  // namespace ws_client_queued_events_test
}  // namespace vrx::test
