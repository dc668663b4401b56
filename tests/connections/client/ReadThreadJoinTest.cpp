// Who joins the read thread of the client transport, and when: the thread stays the
// client's read thread until it has been joined; a stop that may not wait only tells
// it to end (with a lifecycle, the executor joins it); stops at the same time all
// return once it has ended; a last owner letting go on the thread itself ends it.
// And the two clients stopped from a handler twice in one pass beside the user's own
// stop, and opened again by the user while the stopped thread is still running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../../common/DeadlockGuard.h"
#include "../../common/HostileServer.h"
#include "../../common/WaitUntil.h"
#include "connections/vrxWebSocket.h"
#include "connections/client/vrxTCP_Classes_IndyClient.h"
#include "core/base/vrxBase_Lifecycle.h"
#include "core/wire/vrxWebSocket_Keys.h"

namespace vrx::test {
namespace read_thread_join_test {
namespace {

// Sends one byte and holds the link: every read pass of the client finds data once.
class TOneByteServer {
public:
  TOneByteServer() : FServer([](THostileServer::TPeer& aPeer) { aPeer.Write("x"); }) {}
  int Port() const { return FServer.Port(); }

private:
  THostileServer FServer;
};

// A transport whose OnRead handler (the read thread's) runs aInside once, for the
// first data, and empties the input buffer every time.
std::shared_ptr<TvrxIdTCPClient> MakeTransport(int aPort, std::function<void(TvrxIdTCPClient&)> aInside) {
  auto client = TvrxIdTCPClient::Create();
  client->Host = "127.0.0.1";
  client->Port = aPort;
  auto first = std::make_shared<std::atomic<bool>>(true);
  client->OnRead = [first, inside = std::move(aInside)](TvrxIdTCPClient& aClient) {
    if (first->exchange(false)) inside(aClient);
    if (TIdIOHandlerPtr io = aClient.IOHandler()) io->InputBufferClear();
  };
  return client;
}

// ---- The transport ----

// A Disconnect from inside the read thread tells it to end and returns; the thread is
// the client's read thread until it has been joined, also while it still runs.
TEST(ReadThreadJoin, AStopFromInsideLeavesTheThreadTheClientsUntilItIsJoined) {
  TOneByteServer server;
  std::atomic<bool> stopped{false}, release{false}, handlerDone{false}, knownInside{false};
  auto client = MakeTransport(server.Port(), [&](TvrxIdTCPClient& aClient) {
    aClient.Disconnect(false);
    knownInside = aClient.HasReadThread();
    stopped = true;
    WaitUntil([&] { return release.load(); }, 10000);
    handlerDone = true;
  });
  client->Connect();
  ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }, 10000));
  EXPECT_TRUE(knownInside.load()) << "the thread no longer knew itself as the read thread";
  EXPECT_TRUE(client->HasReadThread()) << "the thread went from the client before it was joined";
  EXPECT_FALSE(client->ReadThreadFinished()) << "the thread is still in its handler";
  release = true;
  client->StopReadThread(true);
  EXPECT_TRUE(handlerDone.load());
  EXPECT_FALSE(client->HasReadThread());
}

// Stops that may wait, made at the same time, each return only once the thread has
// ended: the second one waits for the first one's join.
TEST(ReadThreadJoin, StopsAtTheSameTimeEachReturnOnlyOnceTheThreadHasEnded) {
  TOneByteServer server;
  std::atomic<bool> inside{false}, release{false}, handlerDone{false};
  auto client = MakeTransport(server.Port(), [&](TvrxIdTCPClient&) {
    inside = true;
    WaitUntil([&] { return release.load(); }, 10000);
    handlerDone = true;
  });
  client->Connect();
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 10000));
  std::atomic<int> returned{0};
  std::atomic<bool> earlyReturn{false};
  auto stop = [&](bool aDisconnect) {
    if (aDisconnect)
      client->Disconnect(false);
    else
      client->StopReadThread(true);
    if (!handlerDone.load()) earlyReturn = true;
    ++returned;
  };
  std::thread first(stop, true), second(stop, false);
  // Both are under way by now, unless the machine is very slow (then the case only
  // shows less); a stop that returns early does so at once.
  WaitUntil([&] { return returned.load() > 0; }, 1000);
  release = true;
  first.join();
  second.join();
  EXPECT_FALSE(earlyReturn.load()) << "a stop returned while the thread was still running";
  EXPECT_FALSE(client->HasReadThread());
}

// With a lifecycle, only its executor joins the thread: a stop on the user's thread,
// and a stop inside the thread itself, tell it to end and return; the executor joins
// it without anybody else's call.
TEST(ReadThreadJoin, WithALifecycleOnlyItsExecutorJoinsTheThread) {
  enum class TStop { UsersDisconnect, StopInside, DisconnectInside };
  for (const TStop how : {TStop::UsersDisconnect, TStop::StopInside, TStop::DisconnectInside}) {
    SCOPED_TRACE(how == TStop::UsersDisconnect ? "Disconnect on the user's thread"
                 : how == TStop::StopInside    ? "StopReadThread(true) inside"
                                               : "Disconnect inside");
    TDeadlockGuard guard("a stop of a transport with a lifecycle", 60);
    TOneByteServer server;
    auto lifecycle = std::make_shared<TvrxLifecycle>("TestLifecycle");
    std::atomic<bool> inside{false}, release{false}, handlerDone{false};
    auto client = MakeTransport(server.Port(), [&](TvrxIdTCPClient& aClient) {
      if (how == TStop::StopInside) aClient.StopReadThread(true);
      if (how == TStop::DisconnectInside) aClient.Disconnect(false);
      inside = true;
      WaitUntil([&] { return release.load(); }, 10000);
      handlerDone = true;
    });
    client->Lifecycle = lifecycle;
    client->Connect();
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 10000));
    if (how == TStop::UsersDisconnect) {
      client->Disconnect(false);
      EXPECT_FALSE(handlerDone.load()) << "the user's stop waited for the read thread";
    }
    EXPECT_TRUE(client->HasReadThread());
    release = true;
    EXPECT_TRUE(WaitUntil([&] { return !client->HasReadThread(); }, 10000)) << "nobody joined the thread";
    EXPECT_TRUE(handlerDone.load());
    client.reset();
    lifecycle->Close();
  }
}

// A handler on the read thread hands the thread's join over and, in the same pass, its
// owner goes and closes the lifecycle while the executor is joining that very thread:
// the executor gives the join up, so Close returns; the thread, told to end, ends
// after its pass, and the transport's destruction joins it.
TEST(ReadThreadJoin, ALifecycleClosedOnTheReadThreadWhileItsExecutorJoinsThatThreadReturns) {
  TDeadlockGuard guard("a lifecycle closed on the thread its executor joins", 60);
  TOneByteServer server;
  auto lifecycle = std::make_shared<TvrxLifecycle>("TestLifecycle");
  std::atomic<bool> closed{false};
  auto client = MakeTransport(server.Port(), [&](TvrxIdTCPClient& aClient) {
    // The command before the join's tells when the executor has come to the join.
    auto atJoin = std::make_shared<std::atomic<bool>>(false);
    lifecycle->Run([atJoin] { *atJoin = true; }, false);
    aClient.StopReadThread(true);
    WaitUntil([&] { return atJoin->load(); }, 10000);
    // Room for the executor to go from that command into the join (the case holds
    // either way; without the room it might only show less).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lifecycle->Close();
    closed = true;
  });
  client->Lifecycle = lifecycle;
  client->Connect();
  ASSERT_TRUE(WaitUntil([&] { return closed.load(); }, 20000));
  EXPECT_TRUE(WaitUntil([&] { return client->ReadThreadFinished(); }, 10000));
  client.reset();
}

// The transport's last owner lets go in a handler on the read thread: the transport
// goes at the end of that pass, and its thread ends.
TEST(ReadThreadJoin, ALastOwnerLettingGoOnTheReadThreadEndsIt) {
  TOneByteServer server;
  auto lifecycle = std::make_shared<TvrxLifecycle>("TestLifecycle");
  std::shared_ptr<TvrxIdTCPClient> owner;
  std::atomic<long> tid{0};
  std::atomic<bool> letGo{false};
  owner = MakeTransport(server.Port(), [&](TvrxIdTCPClient&) {
    tid = long(::syscall(SYS_gettid));
    owner.reset();
    letGo = true;
  });
  owner->Lifecycle = lifecycle;
  std::weak_ptr<TvrxIdTCPClient> watch = owner;
  owner->Connect();
  ASSERT_TRUE(WaitUntil([&] { return letGo.load(); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }, 10000));
  const std::string task = "/proc/self/task/" + std::to_string(tid.load());
  EXPECT_TRUE(WaitUntil([&] { return ::access(task.c_str(), F_OK) != 0; }, 10000)) << "the read thread runs on";
  lifecycle->Close();
}

// ---- The clients ----

std::string ServerFrame(uint8_t aOpCode, const std::string& aPayload) {
  return std::string(1, char(0x80 | aOpCode)) + char(aPayload.size()) + aPayload;
}

// Answers each upgrade with two texts in one write (the client reads both in one
// pass), then waits for the client's close and ends the link.
class TTwoTextsServer {
public:
  TTwoTextsServer()
      : FServer([](THostileServer::TPeer& aPeer) {
          const std::string head = aPeer.ReadHead();
          const size_t at = head.find("Sec-WebSocket-Key: ");
          if (at == std::string::npos) return;
          const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
          if (!aPeer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + vrxGetAcceptKey(key) + "\r\n\r\n" + ServerFrame(0x1, "one") +
                           ServerFrame(0x1, "two")))
            return;
          aPeer.ReadBytes(6, 20000);  // the client's masked close, or nothing once it drops
          ::shutdown(aPeer.Handle(), SHUT_WR);
        }) {}
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(FServer.Port()) + "/"; }

private:
  THostileServer FServer;
};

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

// One client of either kind as the cases below drive it: its events in order, each
// with the number of the link it belongs to.
struct TEvents {
  std::mutex Lock;
  std::vector<std::string> List;
  int Links = 0, Disconnects = 0, Messages = 0;

  void Connected() {
    std::lock_guard l(Lock);
    List.push_back("connect " + std::to_string(++Links));
  }
  void Disconnected() {
    std::lock_guard l(Lock);
    ++Disconnects;
    List.push_back("disconnect " + std::to_string(Links));
  }
  // The number of the message (from 1) among all.
  int Message() {
    std::lock_guard l(Lock);
    List.push_back("message " + std::to_string(Links));
    return ++Messages;
  }
  template <class F>
  auto Read(F aRead) {
    std::lock_guard l(Lock);
    return aRead();
  }
};

struct TClientUnderTest {
  std::function<void(bool)> SetActive;
  std::function<void()> Destroy;
};

// A WebSocket or TCP client in neNoSync whose message handler runs aOnMessage.
TClientUnderTest MakeClient(bool aWebSocket, const std::string& aURL, int aPort, TEvents& aEvents,
                            std::function<void(int)> aOnMessage) {
  if (aWebSocket) {
    std::shared_ptr<TvrxWebSocketClient> client = TComponent::Create<TvrxWebSocketClient>();
    client->SetURL(aURL);
    client->OnConnect = [&aEvents](const TvrxWSConnectionPtr&) { aEvents.Connected(); };
    client->OnDisconnect = [&aEvents](const TvrxWSConnectionPtr&, int32_t) { aEvents.Disconnected(); };
    client->OnMessage = [&aEvents, aOnMessage](const TvrxWSConnectionPtr&, const std::string&) {
      aOnMessage(aEvents.Message());
    };
    TvrxWebSocketClient* raw = client.get();
    return {[raw](bool aValue) { raw->SetActive(aValue); }, [client]() mutable { client.reset(); }};
  }
  std::shared_ptr<TvrxTCPCLient> client = TComponent::Create<TvrxTCPCLient>();
  client->Host = "127.0.0.1";
  client->Port = aPort;
  client->TCPEndOfFrameScanBuffer = eofScanAllBytes;
  client->TCPEndOfFrame = TBytes{'\n'};
  client->OnConnect = [&aEvents](const TvrxTCPConnectionPtr&) { aEvents.Connected(); };
  client->OnDisconnect = [&aEvents](const TvrxTCPConnectionPtr&) { aEvents.Disconnected(); };
  client->OnBinary = [&aEvents, aOnMessage](const TvrxTCPConnectionPtr&, const TvrxBytesStream&) {
    aOnMessage(aEvents.Message());
  };
  TvrxTCPCLient* raw = client.get();
  return {[raw](bool aValue) { raw->SetActive(aValue); }, [client]() mutable { client.reset(); }};
}

// The handler sets Active := False for both messages of one read pass while the user's
// thread does the same: every call returns, the link gets one disconnect, and the
// client is destroyed. Round after round, for each client.
TEST(ReadThreadJoin, HandlerStopsTwiceInOnePassBesideTheUsersStopAllReturn) {
  TTwoTextsServer wsServer;
  TTwoLinesServer tcpServer;
  for (const bool webSocket : {true, false}) {
    for (int round = 0; round < 15; ++round) {
      const std::string name = std::string(webSocket ? "WebSocket" : "TCP") + " client, round " + std::to_string(round);
      SCOPED_TRACE(name);
      TDeadlockGuard guard(name, 60);
      TEvents events;
      std::atomic<bool> userGo{false}, userDone{false};
      std::atomic<int> inHandler{0};
      TClientUnderTest client =
          MakeClient(webSocket, wsServer.URL(), tcpServer.Port(), events, [&](int aMessage) {
            if (aMessage > 2) return;
            ++inHandler;
            if (aMessage == 1) userGo = true;
            client.SetActive(false);
            --inHandler;
          });
      std::thread user([&] {
        WaitUntil([&] { return userGo.load(); }, 10000);
        client.SetActive(false);
        userDone = true;
      });
      client.SetActive(true);
      // The first stop may keep the second message from being raised at all.
      EXPECT_TRUE(WaitUntil([&] { return userDone.load() && inHandler.load() == 0; }, 20000))
          << "a stop did not return";
      user.join();
      EXPECT_TRUE(WaitUntil([&] { return events.Read([&] { return events.Disconnects; }) >= 1; }, 10000));
      client.Destroy();
      events.Read([&] {
        EXPECT_EQ(events.Links, 1);
        EXPECT_EQ(events.Disconnects, 1) << "the link gets exactly one disconnect";
      });
    }
  }
}

// The handler stops the client and the user opens it again at once, while the stopped
// read thread is still in that handler: the old link ends (one disconnect, nothing of
// it after the new link's connect) before the new one is made.
TEST(ReadThreadJoin, AUsersOpenRightAfterAStopFromInsideFollowsTheOldThreadsEnd) {
  TTwoTextsServer wsServer;
  TTwoLinesServer tcpServer;
  for (const bool webSocket : {true, false}) {
    for (int round = 0; round < 5; ++round) {
      const std::string name = std::string(webSocket ? "WebSocket" : "TCP") + " client, round " + std::to_string(round);
      SCOPED_TRACE(name);
      TDeadlockGuard guard(name, 60);
      TEvents events;
      std::atomic<bool> stopped{false}, opening{false}, opened{false};
      TClientUnderTest client =
          MakeClient(webSocket, wsServer.URL(), tcpServer.Port(), events, [&](int aMessage) {
            if (aMessage != 1 || events.Read([&] { return events.Links; }) != 1) return;
            client.SetActive(false);
            stopped = true;
            // The user's open is under way before this thread goes on.
            WaitUntil([&] { return opening.load(); }, 10000);
          });
      std::thread user([&] {
        WaitUntil([&] { return stopped.load(); }, 10000);
        opening = true;
        client.SetActive(true);
        opened = true;
      });
      client.SetActive(true);
      EXPECT_TRUE(WaitUntil([&] { return opened.load(); }, 20000)) << "the user's open did not return";
      user.join();
      EXPECT_TRUE(WaitUntil([&] { return events.Read([&] { return events.Links; }) >= 2; }, 10000))
          << "no new link";
      client.SetActive(false);
      client.Destroy();
      events.Read([&] {
        EXPECT_EQ(events.Disconnects, events.Links) << "each link gets exactly one disconnect";
        // The first link's events, its disconnect last, all come before the second
        // link's connect.
        const auto second = std::find(events.List.begin(), events.List.end(), "connect 2");
        ASSERT_NE(second, events.List.end());
        EXPECT_EQ(*(second - 1), "disconnect 1");
        for (auto it = second; it != events.List.end(); ++it) EXPECT_NE(*it, "message 1");
      });
    }
  }
}

// A user's thread whose call ends the link (a ping the link refuses, which drops it)
// holds a lock that a handler on the read thread waits for: the call tells the read
// thread to end and returns; it never waits for that thread, which waits for it.
TEST(ReadThreadJoin, AUsersCallThatEndsTheLinkNeverWaitsForTheReadThread) {
  TDeadlockGuard guard("a user's ping that ends the link", 60);
  TTwoTextsServer server;
  std::mutex userLock;
  std::atomic<bool> handlerWaits{false}, handlerGotLock{false}, handlerDone{false};
  std::atomic<int> disconnects{0};
  auto client = TComponent::Create<TvrxWebSocketClient>();
  client->SetURL(server.URL());
  client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { ++disconnects; };
  client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
    if (aText != "one") return;
    handlerWaits = true;
    if (WaitUntil([&] { return userLock.try_lock(); }, 10000)) {
      handlerGotLock = true;
      userLock.unlock();
    }
    handlerDone = true;
  };
  std::unique_lock held(userLock);
  client->SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return handlerWaits.load(); }, 10000));
  // A ping's payload may have 125 bytes at most: the link is dropped.
  client->Ping(std::string(200, 'p'));
  EXPECT_FALSE(handlerDone.load()) << "the call waited for the read thread";
  held.unlock();
  EXPECT_TRUE(WaitUntil([&] { return handlerDone.load(); }, 20000));
  EXPECT_TRUE(handlerGotLock.load()) << "the handler waited out its lock";
  EXPECT_TRUE(WaitUntil([&] { return disconnects.load() == 1; }, 10000));
  client.reset();
  EXPECT_EQ(disconnects.load(), 1);
}

}  // namespace
}  // namespace read_thread_join_test
}  // namespace vrx::test
