// The stream-bound WebSocket connection with several writer threads while its read
// loop runs: an independent peer (our sans-I/O wire protocol on the other end of an
// in-memory pair, with its own compression state) must decode every message whole,
// in each writer's order, with every ping answered, and a Disconnect from another
// thread must end the link without a deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/wire/vrxWebSocket_ExtensionsHook.h"
#include "platform/net/IOHandlerMemory.h"

namespace vrx {
namespace ws_connection_indy_threads_test {
namespace {

class TServerConnection final : public TvrxWSConnection_Indy {
public:
  using TvrxWSConnection_Indy::DoWriteBinary;

protected:
  void DoHandshake() override {}
};

struct TPeer {
  TvrxWSExtensions Extensions;
  TvrxWSExtensionsHook Hook{Extensions};
  TvrxWSWireProtocol Wire{[] {
    TvrxWSProtocolOptions o;
    o.Masked = true;
    return o;
  }()};
  TPeer() {
    Wire.SetReadCompression(&Hook);
    Wire.SetWriteCompression(&Hook);
  }
};

// With context take-over both ends share one compression history, so messages must
// be compressed in the order they reach the wire: a binary queued before a text that is
// written at once is compressed when the queue is flushed, not when it is queued.
TEST(WSConnectionIndyThreads, QueuedCompressedBinaryIsCompressedInWireOrder) {
  auto [local, peerIO] = TIdIOHandlerMemory::Pair();
  auto connection = std::make_shared<TServerConnection>();
  connection->Transport = trpRFC6455;
  connection->ReadTimeOut = 0;
  connection->SetEnabled(true);
  connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(local));
  TPeer peer;
  auto& server = connection->Extensions();
  server.SetMode(appServer);
  server.PerMessage_Deflate().SetEnabled(true);
  peer.Extensions.SetMode(appClient);
  peer.Extensions.PerMessage_Deflate().SetEnabled(true);
  server.DecodeExtensions("permessage-deflate");
  peer.Extensions.DecodeExtensions("permessage-deflate");
  ASSERT_TRUE(server.Compression() && peer.Extensions.Compression());
  connection->QueueOptions().Binary.Level = qmLevel0;

  const std::string binary = std::string(400, 'x') + "binary";
  const std::string text = std::string(400, 'x') + "text";
  connection->WriteBinary(binary, 64);
  connection->WriteData(text);
  connection->WriteQueuedMessages();

  peerIO->CheckForDataOnSource(0);
  std::string bytes;
  peerIO->ReadBuffered(bytes, -1);
  peer.Wire.ReceiveData(bytes);
  std::vector<std::string> got;
  for (const auto& e : peer.Wire.EventsReceived()) {
    ASSERT_EQ(e.Kind, TwsEventKind::Message) << std::string(e.Payload());
    got.push_back(std::string(e.Payload()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{text, binary}));
}

TEST(WSConnectionIndyThreads, WritersAndTheReadLoopKeepEveryMessageWholeAndInOrder) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "permessage-deflate" : "plain");
    const auto pair = TIdIOHandlerMemory::Pair();
    const auto& local = pair.first;
    const auto& peerIO = pair.second;
    auto connection = std::make_shared<TServerConnection>();
    connection->Transport = trpRFC6455;
    connection->ReadTimeOut = 0;
    connection->CloseWaitTimeOut = 2000;
    connection->SetEnabled(true);
    connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(local));
    TPeer peer;
    if (compressed) {
      auto& server = connection->Extensions();
      server.SetMode(appServer);
      server.PerMessage_Deflate().SetEnabled(true);
      peer.Extensions.SetMode(appClient);
      peer.Extensions.PerMessage_Deflate().SetEnabled(true);
      server.DecodeExtensions("permessage-deflate; client_max_window_bits");
      peer.Extensions.DecodeExtensions("permessage-deflate; client_max_window_bits=15");
      ASSERT_TRUE(server.Compression() && peer.Extensions.Compression());
    }
    std::atomic<int> received{0};
    connection->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string&) { ++received; };

    constexpr int kWriters = 4, kMessages = 150, kPings = 60, kPeerMessages = 60;
    std::atomic<bool> stopReading{false};
    std::thread reader([&] {
      while (!stopReading.load()) {
        local->CheckForDataOnSource(2);
        connection->ReadData(true);
      }
    });
    // The peer sends pings and texts from its own thread; its pongs and texts are
    // masked, uncompressed, and need none of the peer wire's read state.
    std::thread pinger([&] {
      for (int i = 0; i < std::max(kPings, kPeerMessages); ++i) {
        std::string out;
        if (i < kPings) AppendFrame(out, TwsFrameOp::Ping, "p" + std::to_string(i), true);
        if (i < kPeerMessages) AppendFrame(out, TwsFrameOp::Text, "peer " + std::to_string(i), true);
        peerIO->Write(out);
      }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kMessages; ++i) {
          const std::string text = "w" + std::to_string(w) + " " + std::to_string(i) + " " +
                                   std::string(size_t(40 + (i * 37) % 300), char('a' + w));
          if (i % 2)
            connection->WriteData(text);
          else
            connection->DoWriteBinary(text, 0, stmNone);
        }
      });
    }

    // The peer reads everything until each writer's messages and every pong arrived.
    std::map<int, int> next;  // writer -> next expected sequence number
    int messages = 0, pongs = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((messages < kWriters * kMessages || pongs < kPings) && std::chrono::steady_clock::now() < deadline) {
      peerIO->CheckForDataOnSource(5);
      std::string bytes;
      peerIO->ReadBuffered(bytes, -1);
      peer.Wire.ReceiveData(bytes);
      for (const auto& e : peer.Wire.EventsReceived()) {
        ASSERT_NE(e.Kind, TwsEventKind::Violation) << std::string(e.Payload());
        ASSERT_NE(e.Kind, TwsEventKind::Close);
        if (e.Kind == TwsEventKind::Pong) {
          EXPECT_EQ(e.Payload(), "p" + std::to_string(pongs));
          ++pongs;
          continue;
        }
        ASSERT_EQ(e.Kind, TwsEventKind::Message);
        const int w = std::string(e.Payload())[1] - '0';
        const int seq = std::stoi(std::string(e.Payload()).substr(3));
        EXPECT_EQ(seq, next[w]) << "writer " << w;
        next[w] = seq + 1;
        EXPECT_EQ(std::string(e.Payload()).size(), std::string(e.Payload()).find(' ', 3) + 1 + size_t(40 + (seq * 37) % 300));
        EXPECT_EQ(e.Op, seq % 2 ? TwsFrameOp::Text : TwsFrameOp::Binary);
        ++messages;
      }
    }
    for (auto& t : writers) t.join();
    pinger.join();
    EXPECT_EQ(messages, kWriters * kMessages);
    EXPECT_EQ(pongs, kPings);
    // The pong of the last ping can reach the peer before the reading thread has
    // raised the events of the texts read with it; data read after our close is
    // dropped, so wait for them before disconnecting.
    while (received.load() < kPeerMessages && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Disconnect from this thread while the read loop runs: our close goes out, the
    // peer answers it, and the link ends.
    std::thread answer([&] {
      while (std::chrono::steady_clock::now() < deadline) {
        peerIO->CheckForDataOnSource(5);
        std::string bytes;
        peerIO->ReadBuffered(bytes, -1);
        peer.Wire.ReceiveData(bytes);
        peerIO->Write(peer.Wire.DataToSend());
        if (peer.Wire.IsCloseReceived()) return;
      }
    });
    connection->Disconnect();
    answer.join();
    stopReading = true;
    reader.join();
    EXPECT_TRUE(peer.Wire.IsCloseReceived());
    EXPECT_TRUE(connection->Disconnected());
    EXPECT_FALSE(local->Opened());
    EXPECT_EQ(received.load(), kPeerMessages);
  }
}

}  // namespace
}  // namespace ws_connection_indy_threads_test
}  // namespace vrx
