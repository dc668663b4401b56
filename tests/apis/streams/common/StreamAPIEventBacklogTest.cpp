// Events delivered in the main thread (NotifyEvents = neAsynchronous) while a loopback
// server floods the connection with 1 KB texts as fast as it can and the handler
// takes its time: the records waiting for the main thread stay bounded (the reader
// waits, and TCP slows the server), each delivery run ends so that the main loop gets
// control back, a Disconnect from the handler ends the delivery of that connection,
// and a reader that waits for room is still stopped by a Disconnect or a destruction.
#include "StreamLoopbackPeer.h"

#include "../../../common/PeerProcess.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"
#include "core/socket/vrxSocket_Notify.h"
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vrx::test {
namespace stream_api_event_backlog_test {
namespace {

using TClock = std::chrono::steady_clock;

// Upgrades, then writes Pusher events of 1 KB in batches for as long as the socket
// takes them, until Stop is set (or a minute passed).
struct TFloodServer {
  std::atomic<bool> Stop{false};
  std::atomic<int64_t> Sent{0};
  THostileServer Server{[this](THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    if (head.empty() || !AnswerUpgrade(aPeer, head)) return;
    std::string batch;
    const std::string event = R"({"event":"flood","channel":"c","data":")" + std::string(1000, 'x') + R"("})";
    for (int i = 0; i < 32; ++i) batch += ServerTextFrame(event);
    const auto end = TClock::now() + std::chrono::seconds(60);
    while (!Stop.load() && TClock::now() < end && aPeer.Write(batch)) Sent += 32;
  }};
};

// A client in the asynchronous mode with a Pusher API whose event handler (in the
// main thread) takes 300 µs per event.
struct TFloodClient {
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
  TvrxWSAPI_Pusher* API = nullptr;
  int64_t Delivered = 0;
  std::function<void()> OnEach;

  explicit TFloodClient(int aPort) {
    Client->SetNotifyEvents(neAsynchronous);
    API = TComponent::CreateOwned<TvrxWSAPI_Pusher>(Client.get());
    API->SetClient(Client.get());
    Client->SetURL("ws://127.0.0.1:" + std::to_string(aPort) + "/app/key");
    API->OnPusherEvent = [this](TComponent*, const std::string&, const std::string&, const std::string&) {
      ++Delivered;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      if (OnEach) OnEach();
    };
  }
};

TEST(StreamAPIEventBacklog, AFloodStaysBoundedAndTheMainLoopGetsControlBack) {
  TFloodServer flood;
  TFloodClient f(flood.Server.Port());
  ASSERT_EQ(f.API->NotifyEvents(), neAsynchronous);
  size_t mostPending = 0;
  auto callStart = TClock::now();
  f.OnEach = [&] {
    mostPending = std::max(mostPending, f.API->PendingEvents());
    // Without an end to one delivery run the flood would hold this call for good.
    if (TClock::now() - callStart > std::chrono::seconds(20)) flood.Stop = true;
  };
  ASSERT_TRUE(f.Client->Connect(10000));
  auto longestCall = TClock::duration::zero();
  const auto end = TClock::now() + std::chrono::seconds(4);
  int calls = 0;
  while (TClock::now() < end) {
    callStart = TClock::now();
    TThread::CheckSynchronize(10);
    longestCall = std::max(longestCall, TClock::now() - callStart);
    mostPending = std::max(mostPending, f.API->PendingEvents());
    ++calls;
  }
  flood.Stop = true;
  EXPECT_GT(f.Delivered, 0);
  EXPECT_GT(calls, 1);
  // A run takes the records present when it began: at most the bound of its list.
  EXPECT_LT(longestCall, std::chrono::seconds(20)) << "one delivery run held the main thread";
  // Texts wait for room at the bound of the list; other kinds add a record or two at most.
  EXPECT_LE(mostPending, kvrxMaxPendingEvents + 8) << "sent " << flood.Sent.load();
  f.Client->Disconnect(10000);
}

TEST(StreamAPIEventBacklog, ADisconnectFromTheHandlerEndsTheDeliveryOfItsConnection) {
  TFloodServer flood;
  TFloodClient f(flood.Server.Port());
  bool disconnected = false;
  int64_t afterDisconnect = 0;
  f.OnEach = [&] {
    if (disconnected) {
      ++afterDisconnect;
    } else if (f.Delivered == 50) {
      disconnected = true;
      f.Client->Disconnect(0);
    }
  };
  ASSERT_TRUE(f.Client->Connect(10000));
  EXPECT_TRUE(WaitUntil(
      [&] {
        TThread::CheckSynchronize(10);
        return disconnected && !f.Client->Active();
      },
      30000));
  // What was still queued for that connection goes without being raised.
  const auto end = TClock::now() + std::chrono::seconds(1);
  while (TClock::now() < end) TThread::CheckSynchronize(10);
  flood.Stop = true;
  EXPECT_EQ(afterDisconnect, 0);
}

TEST(StreamAPIEventBacklog, AReaderWaitingForRoomIsStoppedByADisconnectOrADestruction) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destruction" : "Disconnect");
    TFloodServer flood;
    auto f = std::make_unique<TFloodClient>(flood.Server.Port());
    ASSERT_TRUE(f->Client->Connect(10000));
    // The main thread takes nothing now: the list fills and the reader waits.
    EXPECT_TRUE(WaitUntil([&] { return f->API->PendingEvents() >= kvrxMaxPendingEvents; }, 30000));
    const int64_t sent = flood.Sent.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(f->API->PendingEvents(), kvrxMaxPendingEvents + 8);
    const auto start = TClock::now();
    if (destroy)
      f.reset();
    else
      EXPECT_TRUE(f->Client->Disconnect(20000));
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(20));
    EXPECT_GT(sent, 0);
    flood.Stop = true;
  }
}

}  // namespace
}  // namespace stream_api_event_backlog_test
}  // namespace vrx::test
