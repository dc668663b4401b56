// The reading thread never waits behind a socket write: connections over a socket
// pair (whose writes block when the peer does not read, unlike the in-memory pair).
// - Both ends send 64 MiB at once and both receive it whole.
// - A peer that stops reading: our reader still reads its pings and messages while
//   our writer is blocked; once the peer reads again it finds our message and pongs
//   (the last for the last ping).
// - WriteTimeOut drops the link of a peer that never reads; MaxSendBufferBytes
//   bounds what waits, and a full backlog that does not move stops the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "../../common/TestSocketPairIOHandler.h"
#include "../../common/WaitUntil.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx {
namespace ws_connection_duplex_test {
namespace {

using test::TTestSocketPairIOHandler;
using namespace std::chrono_literals;

class TConnection final : public TvrxWSConnection_Indy {
protected:
  void DoHandshake() override {}
};

using test::WaitUntil;

// What the peer's end holds now (after a wait of up to 5 ms), read by its protocol.
std::vector<TvrxWSEvent> PeerReads(TTestSocketPairIOHandler& aSocket, TvrxWSWireProtocol& aPeer) {
  aSocket.CheckForDataOnSource(5);
  std::string bytes;
  aSocket.ReadBuffered(bytes, -1);
  aPeer.ReceiveData(bytes);
  return aPeer.EventsReceived();
}

std::string Pattern(size_t aSize, uint8_t aSeed) {
  std::string out(aSize, '\0');
  for (size_t i = 0; i < aSize; ++i) out[i] = char(uint8_t(i * 31 + aSeed + (i >> 12)));
  return out;
}

// One connection on one end of the pair, read by its own thread as a client's read
// thread or a server's connection thread does.
struct TEndpoint {
  std::shared_ptr<TTestSocketPairIOHandler> IO;
  std::shared_ptr<TConnection> Connection = std::make_shared<TConnection>();
  bool Server;
  std::thread Reader;
  std::atomic<bool> Stop{false};
  std::atomic<int> ReaderErrors{0};
  std::mutex Lock;
  std::vector<std::string> Binaries, Texts;
  // When set, binaries are compared here instead of kept (64 MiB copies cost seconds
  // under ThreadSanitizer).
  const std::string* ExpectedBinary = nullptr;

  TEndpoint(std::shared_ptr<TTestSocketPairIOHandler> aIO, bool aServer) : IO(std::move(aIO)), Server(aServer) {
    Connection->Transport = trpRFC6455;
    Connection->Masked = !aServer;
    Connection->ReadTimeOut = 0;
    Connection->CloseWaitTimeOut = 100;
    Connection->MaxMessageBytes = 128ull << 20;
    Connection->SetEnabled(true);
    Connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(IO));
    Connection->OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      const TBytes& bytes = aData.Bytes();
      std::lock_guard lock(Lock);
      if (ExpectedBinary)
        Binaries.push_back(bytes.size() == ExpectedBinary->size() &&
                                   std::equal(bytes.begin(), bytes.end(), ExpectedBinary->begin(),
                                              [](uint8_t a, char b) { return a == uint8_t(b); })
                               ? "same"
                               : "different");
      else
        Binaries.emplace_back(bytes.begin(), bytes.end());
    };
    Connection->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) {
      std::lock_guard lock(Lock);
      Texts.push_back(aText);
    };
  }
  ~TEndpoint() { StopReading(); }
  void StartReading() {
    Reader = std::thread([this] {
      while (!Stop.load()) {
        IO->CheckForDataOnSource(5);
        try {
          Connection->ReadData(Server);
        } catch (const Exception&) {
          ++ReaderErrors;
        }
      }
    });
  }
  void StopReading() {
    Stop = true;
    if (Reader.joinable()) Reader.join();
  }
  size_t BinaryCount() {
    std::lock_guard lock(Lock);
    return Binaries.size();
  }
  size_t TextCount() {
    std::lock_guard lock(Lock);
    return Texts.size();
  }
};

// Two of our endpoints that both send a large message at once: each writer waits for
// the other side to read, and each reader must go on reading meanwhile. With the
// reader waiting for the writer's lock this dead-locked.
TEST(WSConnectionDuplex, BothEndsSend64MiBAtOnceAndBothReceiveItWhole) {
  auto [a, b] = TTestSocketPairIOHandler::Pair();
  TEndpoint server(a, true), client(b, false);
  const std::string fromServer = Pattern(64u << 20, 1), fromClient = Pattern(64u << 20, 2);
  server.ExpectedBinary = &fromClient;
  client.ExpectedBinary = &fromServer;
  server.StartReading();
  client.StartReading();
  std::atomic<int> written{0};
  std::thread serverWriter([&] {
    server.Connection->WriteBinary(fromServer);
    ++written;
  });
  std::thread clientWriter([&] {
    client.Connection->WriteBinary(fromClient);
    ++written;
  });
  const bool done = WaitUntil([&] { return server.BinaryCount() == 1 && client.BinaryCount() == 1; }, 120000);
  // Unblock the writers before joining when the transfer got stuck.
  if (!done) {
    a->Close();
    b->Close();
  }
  serverWriter.join();
  clientWriter.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(written.load(), 2);
  EXPECT_EQ(client.Binaries[0], "same") << "the client's copy differs";
  EXPECT_EQ(server.Binaries[0], "same") << "the server's copy differs";
  EXPECT_EQ(server.ReaderErrors.load() + client.ReaderErrors.load(), 0);
  EXPECT_EQ(server.Connection->PendingSendBytes() + client.Connection->PendingSendBytes(), 0u);
}

// The peer is a raw socket end driven by the test: it sends masked pings and texts
// but reads nothing until the end.
TEST(WSConnectionDuplex, APeerThatStopsReadingNeverBlocksOurReaderNorItsPings) {
  const auto pair = TTestSocketPairIOHandler::Pair(64 * 1024);
  const auto& ours = pair.first;
  const auto& theirs = pair.second;
  TEndpoint server(ours, true);
  server.Connection->WriteTimeOut = 0;  // the blocked writer waits for the peer
  server.StartReading();
  const std::string big = Pattern(8u << 20, 3);
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    try {
      server.Connection->WriteBinary(big);
    } catch (const Exception&) {
    }
    writerDone = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return server.Connection->PendingSendBytes() > 0; }, 30000));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writerDone.load()) << "the socket is full, the writer waits";

  constexpr int kPings = 50;
  for (int i = 0; i < kPings; ++i) {
    std::string frames;
    AppendFrame(frames, TwsFrameOp::Ping, "p" + std::to_string(i), true);
    AppendFrame(frames, TwsFrameOp::Text, "t" + std::to_string(i), true);
    theirs->Write(frames);
  }
  EXPECT_TRUE(WaitUntil([&] { return server.TextCount() == size_t(kPings); }, 10000))
      << "our reader handled " << server.TextCount() << " of " << kPings << " messages";
  EXPECT_FALSE(writerDone.load());

  // The peer reads again: our binary message whole, then pongs. While our bytes could
  // not leave, a pong still waiting gave way to the next ping's (RFC 6455 5.5.3): the
  // pongs answer pings in their order and the last answers the last ping.
  TvrxWSWireProtocol peer;
  std::vector<int> pongs;
  bool message = false;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (auto& e : PeerReads(*theirs, peer)) {
          if (e.Kind == TwsEventKind::Pong) {
            EXPECT_TRUE(message) << "a pong overtook the message waiting before it";
            pongs.push_back(std::stoi(std::string(e.Payload().substr(1))));
          } else if (e.Kind == TwsEventKind::Message) {
            EXPECT_TRUE(e.Payload() == big) << "the message arrived changed";
            message = true;
          } else {
            ADD_FAILURE() << "event " << int(e.Kind) << " " << std::string(e.Payload());
          }
        }
        return message && !pongs.empty() && pongs.back() == kPings - 1;
      }, 30000));
  EXPECT_TRUE(std::is_sorted(pongs.begin(), pongs.end()) &&
              std::adjacent_find(pongs.begin(), pongs.end()) == pongs.end())
      << "pongs out of order or repeated";
  writer.join();
  EXPECT_TRUE(writerDone.load());
  EXPECT_EQ(server.ReaderErrors.load(), 0);
}

TEST(WSConnectionDuplex, AWriteThatCannotProgressForWriteTimeOutDropsTheLink) {
  auto [ours, theirs] = TTestSocketPairIOHandler::Pair(64 * 1024);
  TEndpoint server(ours, true);
  server.Connection->WriteTimeOut = 200;
  const auto start = std::chrono::steady_clock::now();
  try {
    server.Connection->WriteBinary(Pattern(4u << 20, 4));
    FAIL() << "no exception";
  } catch (const TvrxWSException& e) {
    EXPECT_EQ(e.Message(), "Error writing message Write timed out.");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(server.Connection->Disconnected());
  EXPECT_FALSE(ours->Opened()) << "the link was dropped";
  EXPECT_EQ(server.Connection->MsgError(), "Error writing message Write timed out.");
  EXPECT_EQ(server.Connection->PendingSendBytes(), 0u);
}

// Pongs that the reader could not write, and no writer to push them: the read loop
// drops the link once they have not moved for WriteTimeOut.
TEST(WSConnectionDuplex, TheReadLoopDropsTheLinkWhenItsAnswersStayStuck) {
  auto [ours, theirs] = TTestSocketPairIOHandler::Pair(16 * 1024);
  TEndpoint server(ours, true);
  server.Connection->WriteTimeOut = 100;
  // Fill the peer's receive buffer and our send buffer with pongs until one stays.
  std::string ping;
  AppendFrame(ping, TwsFrameOp::Ping, std::string(125, 'p'), true);
  for (int i = 0; i < 2000 && server.Connection->PendingSendBytes() == 0; ++i) {
    theirs->Write(ping);
    ours->CheckForDataOnSource(5);
    server.Connection->ReadData(true);
  }
  ASSERT_GT(server.Connection->PendingSendBytes(), 0u);
  std::this_thread::sleep_for(150ms);
  ours->CheckForDataOnSource(0);
  EXPECT_THROW(server.Connection->ReadData(true), TvrxWSException);
  EXPECT_TRUE(server.Connection->Disconnected());
  EXPECT_FALSE(ours->Opened());
}

// Sixteen writers at once would put 8 MiB in the buffer without the limit; with it,
// what waits stays within 2 MiB (plus the frame header of the last message). A
// message bigger than the limit waits for an empty buffer and then goes whole.
// Back-pressure: while more than MaxSendBufferBytes wait and none of them leaves (the
// peer reads nothing), the read loop reads nothing either, so what the peer sends stays
// in the sockets (TCP holds it back) instead of piling up answers here; once the peer
// reads again, the reader goes on.
TEST(WSConnectionDuplex, AFullBacklogThatDoesNotMoveStopsTheReaderUntilThePeerReads) {
  auto [ours, theirs] = TTestSocketPairIOHandler::Pair(64 * 1024);
  TEndpoint server(ours, true);
  server.Connection->MaxSendBufferBytes = 256u << 10;
  server.Connection->WriteTimeOut = 0;
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  // As a server's connection thread reads: from the socket only when nothing is buffered.
  std::thread reader([&] {
    while (!stop.load()) {
      if (ours->InputBufferIsEmpty()) ours->CheckForDataOnSource(5);
      try {
        server.Connection->ReadData(true);
      } catch (const Exception&) {
        ++server.ReaderErrors;
      }
      ++passes;
    }
  });
  const std::string big = Pattern(4u << 20, 9);
  std::thread writer([&] { server.Connection->WriteBinary(big); });
  ASSERT_TRUE(WaitUntil([&] { return server.Connection->IsSendBacklogFull(); }, 10000));
  std::string texts;
  for (int i = 0; i < 10; ++i) AppendFrame(texts, TwsFrameOp::Text, "t" + std::to_string(i), true);
  theirs->Write(texts);
  ASSERT_TRUE(WaitUntil([&] { return ours->InputBufferSize() == texts.size(); }, 5000)) << "the texts arrived";
  const int seen = passes.load();
  ASSERT_TRUE(WaitUntil([&] { return passes.load() > seen + 20; }, 5000));
  EXPECT_EQ(server.TextCount(), 0u) << "the reader read while the backlog was full";
  EXPECT_EQ(ours->InputBufferSize(), texts.size());

  TvrxWSWireProtocol peer;
  peer.Options().Reader.MaxMessageBytes = 16u << 20;
  bool message = false;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (auto& e : PeerReads(*theirs, peer))
          if (e.Kind == TwsEventKind::Message) message = e.Payload() == big;
        return message && server.TextCount() == 10;
      }, 30000))
      << "the message arrived: " << message << ", texts read: " << server.TextCount();
  writer.join();
  stop = true;
  reader.join();
  EXPECT_EQ(server.ReaderErrors.load(), 0);
}

// A handler in the reading thread that answers a message while a broadcast's bytes
// wait for a slow peer queues its answer behind them and goes back to reading; the
// read loop writes the queue as it reads. Found with a steady reader behind a queue of
// broadcasts: an echo from the message handler held the reading thread for twenty
// seconds, and the peer's pings went unanswered meanwhile.
TEST(WSConnectionDuplex, AnAnswerFromTheReadingThreadQueuesBehindWaitingBytesAndReadingGoesOn) {
  auto [ours, theirs] = TTestSocketPairIOHandler::Pair(64 * 1024);
  TEndpoint server(ours, true);
  server.Connection->WriteTimeOut = 60000;
  server.Connection->OnMessage = [&](const TvrxWSConnectionPtr& c, const std::string& aText) {
    c->WriteData("echo " + aText);
    std::lock_guard lock(server.Lock);
    server.Texts.push_back(aText);
  };
  // A broadcast's bytes wait: the peer reads nothing yet.
  const std::string big = Pattern(2u << 20, 3);
  server.Connection->WriteWithoutWaiting([&] { server.Connection->WriteBinary(big); });
  ASSERT_GT(server.Connection->PendingSendBytes(), 1u << 20);
  server.StartReading();
  std::string texts;
  for (int i = 0; i < 10; ++i) AppendFrame(texts, TwsFrameOp::Text, "t" + std::to_string(i), true);
  theirs->Write(texts);
  EXPECT_TRUE(WaitUntil([&] { return server.TextCount() == 10; }, 10000))
      << "texts read while the first answer waited: " << server.TextCount();
  // The peer reads: the broadcast, then every answer in order.
  TvrxWSWireProtocol peer;
  peer.Options().Reader.MaxMessageBytes = 16u << 20;
  std::vector<std::string> seen;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (auto& e : PeerReads(*theirs, peer))
          if (e.Kind == TwsEventKind::Message) seen.push_back(e.Payload() == big ? "big" : std::string(e.Payload()));
        return seen.size() >= 11;
      }, 30000));
  std::vector<std::string> expected{"big"};
  for (int i = 0; i < 10; ++i) expected.push_back("echo t" + std::to_string(i));
  EXPECT_EQ(seen, expected);
  server.StopReading();
  EXPECT_EQ(server.ReaderErrors.load(), 0);
}

// The same on a raw TCP link, whose answers are blocks, not frames.
TEST(WSConnectionDuplex, ARawTCPAnswerFromTheReadingThreadQueuesBehindWaitingBytesAndReadingGoesOn) {
  auto [ours, theirs] = TTestSocketPairIOHandler::Pair(64 * 1024);
  TEndpoint server(ours, true);
  server.Connection->Transport = trpTCP;
  server.Connection->TCPEndOfFrameScanBuffer = eofScanAllBytes;
  server.Connection->ClearTCPEndOfFrame();
  server.Connection->AddTCPEndOfFrame('\n');
  server.Connection->WriteTimeOut = 60000;
  server.Connection->OnBinary = [&](const TvrxWSConnectionPtr& c, const TvrxBytesStream& aData) {
    const std::string line(aData.Bytes().begin(), aData.Bytes().end());
    c->WriteData("echo " + line);
    std::lock_guard lock(server.Lock);
    server.Binaries.push_back(line);
  };
  const std::string big = Pattern(2u << 20, 3);
  server.Connection->WriteWithoutWaiting([&] { server.Connection->WriteData(big); });
  ASSERT_GT(server.Connection->PendingSendBytes(), 1u << 20);
  server.StartReading();
  std::string lines, expected = big;
  for (int i = 0; i < 10; ++i) {
    lines += "t" + std::to_string(i) + "\n";
    expected += "echo t" + std::to_string(i) + "\n";
  }
  theirs->Write(lines);
  EXPECT_TRUE(WaitUntil([&] { return server.BinaryCount() == 10; }, 10000))
      << "lines read while the first answer waited: " << server.BinaryCount();
  // The peer reads: the broadcast, then every answer in order.
  std::string seen;
  EXPECT_TRUE(WaitUntil(
      [&] {
        theirs->CheckForDataOnSource(5);
        theirs->ReadBuffered(seen, -1);
        return seen.size() >= expected.size();
      },
      30000));
  EXPECT_TRUE(seen == expected) << seen.size() << " bytes";
  server.StopReading();
  EXPECT_EQ(server.ReaderErrors.load(), 0);
}

TEST(WSConnectionDuplex, MaxSendBufferBytesBoundsWhatWaitsAndABiggerMessageStillGoesWhole) {
  const auto pair = TTestSocketPairIOHandler::Pair(64 * 1024);
  const auto& ours = pair.first;
  const auto& theirs = pair.second;
  TEndpoint server(ours, true);
  constexpr uint64_t kLimit = 2u << 20;
  server.Connection->MaxSendBufferBytes = kLimit;
  const std::string small = Pattern(512u << 10, 5), big = Pattern(5u << 20, 6);
  TvrxWSWireProtocol peer;
  peer.Options().Reader.MaxMessageBytes = 16u << 20;
  size_t smalls = 0, bigs = 0;
  // The peer reads slowly.
  auto peerReads = [&] {
    theirs->CheckForDataOnSource(2);
    std::string bytes;
    theirs->ReadBuffered(bytes, 64 * 1024);
    peer.ReceiveData(bytes);
    for (auto& e : peer.EventsReceived()) {
      EXPECT_EQ(e.Kind, TwsEventKind::Message);
      if (e.Payload() == small)
        ++smalls;
      else if (e.Payload() == big)
        ++bigs;
      else
        ADD_FAILURE() << "a message of " << std::string(e.Payload()).size() << " bytes arrived changed";
    }
  };
  for (int phase = 0; phase < 2; ++phase) {
    SCOPED_TRACE(phase == 0 ? "sixteen small writers" : "one message bigger than the limit");
    std::atomic<bool> done{false};
    std::atomic<uint64_t> most{0};
    std::thread watcher([&] {
      while (!done.load()) {
        uint64_t now = server.Connection->PendingSendBytes(), seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> writers;
    if (phase == 0) {
      for (int w = 0; w < 16; ++w)
        writers.emplace_back([&] {
          for (int i = 0; i < 4; ++i) server.Connection->WriteBinary(small);
        });
    } else {
      writers.emplace_back([&] { server.Connection->WriteBinary(big); });
      writers.emplace_back([&] {
        // Behind the big one, however late its thread runs: the big one is what
        // waits in the buffer.
        WaitUntil([&] { return server.Connection->PendingSendBytes() > 0; }, 60000);
        server.Connection->WriteBinary(small);
      });
    }
    const size_t wantSmalls = phase == 0 ? 64 : 65, wantBigs = phase == 0 ? 0 : 1;
    WaitUntil(
        [&] {
          peerReads();
          return smalls == wantSmalls && bigs == wantBigs;
        }, 60000);
    for (auto& t : writers) t.join();
    done = true;
    watcher.join();
    EXPECT_EQ(smalls, wantSmalls);
    EXPECT_EQ(bigs, wantBigs);
    EXPECT_GT(most.load(), 0u);
    EXPECT_LE(most.load(), (phase == 0 ? kLimit : big.size()) + 16);
  }
}

}  // namespace
}  // namespace ws_connection_duplex_test
}  // namespace vrx
