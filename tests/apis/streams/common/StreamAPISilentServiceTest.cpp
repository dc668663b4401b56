// Services that go quiet, played by loopback servers: an Engine.IO 4 server that
// announces its ping timing and then never pings, and a Pusher server that announces
// its activity time-out and then answers no ping. The official clients drop both
// (socket.io-client after pingInterval + pingTimeout without a ping, pusher-js after
// its pong time-out of 30 s); so must the APIs.
#include "StreamLoopbackPeer.h"

#include "../../../common/PeerProcess.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace vrx::test {
namespace stream_api_silent_service_test {
namespace {

using TClock = std::chrono::steady_clock;

struct TLines {
  std::mutex Lock;
  std::vector<std::string> Errors, Exceptions;
  int Disconnects = 0;
  void Add(std::vector<std::string>& aTo, const std::string& aText) {
    std::lock_guard lock(Lock);
    aTo.push_back(aText);
  }
  bool Has(std::vector<std::string>& aIn, const std::string& aText) {
    std::lock_guard lock(Lock);
    return std::find(aIn.begin(), aIn.end(), aText) != aIn.end();
  }
  int DisconnectCount() {
    std::lock_guard lock(Lock);
    return Disconnects;
  }
};

// An Engine.IO 4 server reached by a WebSocket at once: its open packet announces a
// ping interval of 600 ms and a ping timeout of 400 ms, it answers the namespace
// join, and then pings every 300 ms, or never.
THostileServer::THandler EngineIO4Server(bool aPings) {
  return [aPings](THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    if (head.empty() || !AnswerUpgrade(aPeer, head)) return;
    aPeer.Write(ServerTextFrame(R"(0{"sid":"s1","upgrades":[],"pingInterval":600,"pingTimeout":400,"maxPayload":1000000})"));
    aPeer.Write(ServerTextFrame(R"(40{"sid":"n1"})"));
    if (!aPings) return;
    while (aPeer.Pause(300) && aPeer.Write(ServerTextFrame("2"))) {
    }
  };
}

TEST(StreamAPISilentService, AnEngineIO4ServerThatStopsPingingIsLeftAfterItsIntervalAndTimeOut) {
  for (const bool pings : {false, true}) {
    SCOPED_TRACE(pings ? "a server that pings" : "a server that never pings");
    THostileServer server(EngineIO4Server(pings));
    TLines lines;
    auto client = TComponent::Create<TvrxWebSocketClient>();
    auto* api = TComponent::CreateOwned<TvrxWSAPI_SocketIO>(client.get());
    api->SetClient(client.get());
    api->SocketIO().Polling = false;
    client->SetURL("ws://127.0.0.1:" + std::to_string(server.Port()) + "/");
    client->OnError = [&](const TvrxWSConnectionPtr&, const std::string& e) { lines.Add(lines.Errors, e); };
    client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) {
      std::lock_guard lock(lines.Lock);
      ++lines.Disconnects;
    };
    ASSERT_TRUE(client->Connect(10000));
    EXPECT_TRUE(WaitUntil([&] { return api->PingIntervalMs() == 600; }, 10000));
    if (pings) {
      // Five times the interval and time-out: a ping now and then keeps the link.
      std::this_thread::sleep_for(std::chrono::seconds(5));
      EXPECT_FALSE(lines.Has(lines.Errors, S_SOCKETIO_PING_TIMEOUT));
      EXPECT_EQ(lines.DisconnectCount(), 0);
      EXPECT_TRUE(client->Active());
    } else {
      const auto start = TClock::now();
      EXPECT_TRUE(WaitUntil([&] { return lines.DisconnectCount() > 0; }, 20000)) << "the silent server was kept";
      EXPECT_TRUE(lines.Has(lines.Errors, S_SOCKETIO_PING_TIMEOUT));
      EXPECT_LT(TClock::now() - start, std::chrono::seconds(20));
    }
    client->Disconnect(10000);
  }
}

// An Engine.IO 4 server that completes the WebSocket upgrade and then says nothing:
// no open packet comes. socket.io-client gives up after its connect timeout with a
// connect_error ("timeout"); so must the API, with its error, and end the link.
TEST(StreamAPISilentService, AnEngineIO4ServerThatSendsNoOpenPacketIsLeftAfterTheConnectTimeOut) {
  THostileServer server([](THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    if (head.empty() || !AnswerUpgrade(aPeer, head)) return;
    aPeer.Pause(60000);
  });
  TLines lines;
  auto client = TComponent::Create<TvrxWebSocketClient>();
  auto* api = TComponent::CreateOwned<TvrxWSAPI_SocketIO>(client.get());
  api->SetClient(client.get());
  api->SocketIO().Polling = false;
  api->SocketIO().ConnectTimeoutMs = 300;
  client->SetURL("ws://127.0.0.1:" + std::to_string(server.Port()) + "/");
  client->OnError = [&](const TvrxWSConnectionPtr&, const std::string& e) { lines.Add(lines.Errors, e); };
  client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) {
    std::lock_guard lock(lines.Lock);
    ++lines.Disconnects;
  };
  ASSERT_TRUE(client->Connect(10000));
  EXPECT_TRUE(WaitUntil([&] { return lines.DisconnectCount() > 0; }, 20000)) << "the silent server was kept";
  EXPECT_TRUE(lines.Has(lines.Errors, S_SOCKETIO_CONNECT_TIMEOUT));
  EXPECT_FALSE(lines.Has(lines.Errors, S_SOCKETIO_PING_TIMEOUT));
  client->Disconnect(10000);
}

// A Pusher server that greets with an activity time-out of 1 s and then reads nothing
// and answers nothing.
THostileServer::THandler MutePusherServer() {
  return [](THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    if (head.empty() || !AnswerUpgrade(aPeer, head)) return;
    aPeer.Write(ServerTextFrame(
        R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"1.2\",\"activity_timeout\":1}"})"));
  };
}

TEST(StreamAPISilentService, APusherServerThatAnswersNoPingIsLeftAfterThePongTimeOut) {
  THostileServer server(MutePusherServer());
  TLines lines;
  auto client = TComponent::Create<TvrxWebSocketClient>();
  auto* api = TComponent::CreateOwned<TvrxWSAPI_Pusher>(client.get());
  api->SetClient(client.get());
  client->SetURL("ws://127.0.0.1:" + std::to_string(server.Port()) + "/app/key");
  auto exception = [&](const TvrxWSConnectionPtr&, const Exception& E) { lines.Add(lines.Exceptions, E.Message()); };
  client->OnException = exception;
  api->OnException = exception;
  std::atomic<int> connects{0};
  api->OnPusherConnect = [&](TComponent*, const std::string&, int32_t) { ++connects; };
  const auto start = TClock::now();
  ASSERT_TRUE(client->Connect(10000));
  ASSERT_TRUE(WaitUntil([&] { return connects.load() == 1; }, 10000));
  EXPECT_EQ(client->HeartBeat().Interval, 1);
  EXPECT_EQ(client->HeartBeat().Timeout, kvrxPusherPongTimeoutSec);
  // The pong time-out is 30 s; a minute is room for a loaded machine.
  EXPECT_TRUE(WaitUntil([&] { return lines.Has(lines.Exceptions, "HeartBeat Timeout exceeded."); }, 60000))
      << "the mute server was kept";
  EXPECT_TRUE(WaitUntil([&] { return !client->Active(); }, 10000));
  EXPECT_GE(TClock::now() - start, std::chrono::seconds(kvrxPusherPongTimeoutSec - 1));
  client->Disconnect(10000);
}

TEST(StreamAPISilentService, APusherPongTimeOutTheUserSetIsKept) {
  THostileServer server(MutePusherServer());
  auto client = TComponent::Create<TvrxWebSocketClient>();
  auto* api = TComponent::CreateOwned<TvrxWSAPI_Pusher>(client.get());
  api->SetClient(client.get());
  client->SetURL("ws://127.0.0.1:" + std::to_string(server.Port()) + "/app/key");
  client->HeartBeat().Timeout = 7;
  std::atomic<int> connects{0};
  api->OnPusherConnect = [&](TComponent*, const std::string&, int32_t) { ++connects; };
  ASSERT_TRUE(client->Connect(10000));
  ASSERT_TRUE(WaitUntil([&] { return connects.load() == 1; }, 10000));
  EXPECT_EQ(client->HeartBeat().Timeout, 7);
  client->Disconnect(10000);
}

}  // namespace
}  // namespace stream_api_silent_service_test
}  // namespace vrx::test
