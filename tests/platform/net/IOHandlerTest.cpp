// The IO handler's buffering, time-outs, peer close, per-thread write buffers and
// intercept, over the in-memory pair.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/net/IOHandlerMemory.h"

namespace vrx {
namespace io_handler_test {
namespace {

class TRecorder : public TIdConnectionIntercept {
public:
  std::string Sent, Received;
  int Disconnects = 0;
  void Send(std::string& aBuffer) override { Sent += aBuffer; }
  void Receive(std::string& aBuffer) override { Received += aBuffer; }
  void Disconnect() override { ++Disconnects; }
};

TEST(IOHandler, ReadsWaitForTheirBytesAndReportTimeOutsAndClosedPeers) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  b->Write("hello");
  std::string got;
  a->ReadTimeout = 1000;
  a->ReadBytes(got, 3);
  EXPECT_EQ(got, "hel");
  EXPECT_EQ(a->InputBufferSize(), 2u);
  a->ReadTimeout = 10;
  EXPECT_THROW(a->ReadBytes(got, 5), EIdReadTimeout);
  b->Close();
  EXPECT_TRUE(a->Connected()) << "bytes are still buffered";
  EXPECT_THROW(a->ReadBytes(got, 5), EIdConnClosedGracefully);
  a->ReadBuffered(got, -1);
  EXPECT_EQ(got, "hello");
  EXPECT_FALSE(a->Connected());
  EXPECT_THROW(a->CheckForDisconnect(), EIdConnClosedGracefully);
  EXPECT_THROW(a->Write("x"), EIdNotConnected);
}

TEST(IOHandler, UnreadBytesComeBackFirst) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  b->Write("GET / HTTP/1.1\r\n");
  a->CheckForDataOnSource(1000);
  std::string start;
  a->ReadBuffered(start, 4);
  a->InputBufferUnread(start);
  EXPECT_EQ(a->InputBufferSize(), 16u);
  std::string all;
  a->ReadBuffered(all, -1);
  EXPECT_EQ(all, "GET / HTTP/1.1\r\n") << "nothing lost, nothing doubled";
  b->Write("rest");
  a->CheckForDataOnSource(1000);
  a->InputBufferUnread(all);
  all.clear();
  a->ReadBuffered(all, -1);
  EXPECT_EQ(all, "GET / HTTP/1.1\r\nrest") << "unread bytes go in front of newer ones";
}

// A reader that works on the bytes where they lie (a frame reader unmasking them)
// sees them in place and drops what it used; one that knows where its bytes go takes
// the buffered ones first, then reads the source straight into its own memory. An
// intercept sees every byte read either way.
TEST(IOHandler, ConsumedInPlaceOrReadIntoTheCallersMemory) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  auto recorder = std::make_shared<TRecorder>();
  b->Write("abcdef");
  ASSERT_TRUE(a->CheckForDataOnSource(1000));
  std::string seen;
  EXPECT_EQ(a->ConsumeBuffered([&](char* aData, size_t aLength) {
    seen.assign(aData, aLength);
    aData[0] = 'X';  // changed in place: the bytes not used keep the change
    return size_t(2);
  }),
            2u);
  EXPECT_EQ(seen, "abcdef");
  EXPECT_EQ(a->InputBufferSize(), 4u);
  char target[16] = {};
  EXPECT_EQ(a->ReadInto(target, 3, 0), 3u) << "buffered bytes first";
  EXPECT_EQ(std::string(target, 3), "cde");
  EXPECT_EQ(a->ReadInto(target, sizeof target, 0), 1u) << "never more than is buffered";
  EXPECT_EQ(target[0], 'f');
  EXPECT_EQ(a->ConsumeBuffered([](char*, size_t) -> size_t { return 99; }), 0u) << "no call when empty";
  EXPECT_EQ(a->ReadInto(target, sizeof target, 0), 0u) << "nothing there, no wait";
  b->Write("ghi");
  EXPECT_EQ(a->ReadInto(target, sizeof target, 1000), 3u) << "straight from the source";
  EXPECT_EQ(std::string(target, 3), "ghi");
  EXPECT_EQ(a->InputBufferSize(), 0u);
  a->SetIntercept(recorder);
  b->Write("jk");
  EXPECT_EQ(a->ReadInto(target, sizeof target, 1000), 2u);
  EXPECT_EQ(recorder->Received, "jk") << "through the intercept";
  b->Close();
  EXPECT_EQ(a->ReadInto(target, sizeof target, 1000), 0u);
  EXPECT_FALSE(a->Connected()) << "the peer's close is noted";
}

// The next bytes go straight into the caller's memory only where the input buffer
// would pass them through a small block anyway: nothing buffered, no memory kept for
// a flowing stream, no intercept. Otherwise they are read into the input buffer (-1).
TEST(IOHandler, ASmallReadGoesStraightToTheCallerOnlyWhereTheBufferWouldPassItOn) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  char target[8] = {};
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 0), 0) << "nothing there, no wait";
  b->Write("abc");
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 1000), 3);
  EXPECT_EQ(std::string(target, 3), "abc");
  EXPECT_EQ(a->InputBufferSize(), 0u);

  b->Write("de");
  ASSERT_TRUE(a->CheckForDataOnSource(1000));
  b->Write("f");
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 1000), -1) << "buffered bytes go first";
  std::string got;
  a->ReadBuffered(got, -1);
  EXPECT_EQ(got, "de");
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 1000), 1);
  EXPECT_EQ(target[0], 'f');

  // A block that comes back full: more is flowing, the input buffer reads the rest.
  b->Write("01234567" "89");
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 1000), 8);
  EXPECT_EQ(std::string(target, 8), "01234567");
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 1000), -1);
  got.clear();
  a->ReadBuffered(got, -1);
  EXPECT_EQ(got, "89");
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 0), 0) << "nothing came into the buffer either";
  a->InputBufferRelease();
  b->Write("g");
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 1000), 1) << "small again once the memory went";

  auto recorder = std::make_shared<TRecorder>();
  a->SetIntercept(recorder);
  b->Write("h");
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 1000), -1) << "the intercept sees reads in the buffer";
  EXPECT_EQ(recorder->Received, "h");
  EXPECT_EQ(a->InputBufferSize(), 1u);
  a->InputBufferClear();
  a->SetIntercept(nullptr);
  b->Close();
  EXPECT_EQ(a->ReadSmallInto(target, sizeof target, 1000), 0);
  EXPECT_FALSE(a->Connected()) << "the peer's close is noted";
}

// The input buffer grows for a large transfer and gives its memory back while empty;
// bytes read after a release, or after a clear, arrive whole and in order.
TEST(IOHandler, TheInputBufferIsReleasedOnlyWhileEmpty) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13);
  b->Write(big);
  std::string got;
  a->ReadTimeout = 5000;
  a->ReadBytes(got, 1000);
  a->InputBufferRelease();
  a->ReadBytes(got, big.size() - 1000);
  EXPECT_TRUE(got == big) << "nothing lost by a release while bytes were buffered";
  a->InputBufferRelease();
  b->Write("after");
  got.clear();
  a->ReadBytes(got, 5);
  EXPECT_EQ(got, "after");
  b->Write("dropped");
  ASSERT_TRUE(a->CheckForDataOnSource(1000));
  a->InputBufferClear();
  b->Write("kept");
  got.clear();
  a->ReadBytes(got, 4);
  EXPECT_EQ(got, "kept");
}

// The room of a read into the input buffer grows while reads fill it, up to
// MaxReadRoomBytes. A reader that lowers the limit after the room grew (its next bytes
// belong in its own memory, not in the buffer) gets the lower room from the next read.
TEST(IOHandler, TheReadRoomGrowsWithinALimitThatHoldsFromTheNextRead) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  b->Write(std::string(1 << 20, 'x'));
  // The bytes stay buffered: the reads' sizes are what each one adds.
  const auto nextRead = [&a = a] {
    const size_t before = a->InputBufferSize();
    EXPECT_TRUE(a->CheckForDataOnSource(1000));
    return a->InputBufferSize() - before;
  };
  constexpr size_t KiB = 1024;
  a->MaxReadRoomBytes = 64 * KiB;
  EXPECT_EQ(nextRead(), 512u) << "no memory yet: a small first read";
  EXPECT_EQ(nextRead(), 16 * KiB);
  EXPECT_EQ(nextRead(), 32 * KiB);
  EXPECT_EQ(nextRead(), 64 * KiB);
  EXPECT_EQ(nextRead(), 64 * KiB) << "no more than the limit";
  a->MaxReadRoomBytes = 16 * KiB;
  EXPECT_EQ(nextRead(), 16 * KiB) << "the lower limit holds at once";
  EXPECT_EQ(nextRead(), 16 * KiB);
  a->MaxReadRoomBytes = 64 * KiB;
  EXPECT_EQ(nextRead(), 16 * KiB) << "a higher one lets the room grow again";
  EXPECT_EQ(nextRead(), 32 * KiB);
}

TEST(IOHandler, BufferedWritesOfOneThreadLeaveAsOneBlock) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  auto recorder = std::make_shared<TRecorder>();
  a->SetIntercept(recorder);
  a->WriteBufferOpen();
  a->Write("one ");
  std::thread other([&a = a] { a->Write("other "); });
  other.join();
  a->WriteLn("two");
  EXPECT_EQ(b->PendingForPeer(), 0u);
  a->WriteBufferClose();
  std::string got;
  while (b->CheckForDataOnSource(0)) {
  }
  b->ReadBuffered(got, -1);
  EXPECT_EQ(got, "other one two\r\n");
  EXPECT_EQ(recorder->Sent, "other one two\r\n");
  b->Write("in");
  a->CheckForDataOnSource(100);
  EXPECT_EQ(recorder->Received, "in");
  a->Close();
  a->Close();
  EXPECT_EQ(recorder->Disconnects, 1);
}

TEST(IOHandler, InjectedFailuresAndAWaitingReaderWokenByClose) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  a->FailWriteAt(2);
  a->Write("1");
  EXPECT_THROW(a->Write("2"), EIdSocketError);
  a->Write("3");
  b->FailReadAt(1);
  EXPECT_THROW(b->CheckForDataOnSource(0), EIdSocketError);
  std::thread closer([&b = b] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b->Close();
  });
  std::string got;
  b->ReadBuffered(got, -1);
  a->ReadTimeout = -1;
  EXPECT_THROW(a->ReadBytes(got, 1), EIdConnClosedGracefully);
  closer.join();
  TIdTCPConnection tcp(a);
  std::vector<TIdStatus> statuses;
  tcp.OnStatus = [&](TIdStatus aStatus, const std::string&) { statuses.push_back(aStatus); };
  tcp.Disconnect(false);
  EXPECT_EQ(statuses, (std::vector<TIdStatus>{hsDisconnecting, hsDisconnected}));
  EXPECT_FALSE(tcp.Connected());
}

// An owner that goes away closes its connection's IO handler from its own thread, to
// wake the thread that connects; that thread may be setting the handler right then (a
// connect creates one when none is set, an activation sets the TLS or proxy handler).
// Found under ThreadSanitizer: a TCP client destroyed while its command thread
// connected.
TEST(IOHandler, AConnectionsHandlerMayBeTakenAndClosedWhileAnotherThreadSetsIt) {
  TIdTCPConnection tcp;
  std::atomic<bool> done{false};
  std::thread connecting([&] {
    for (int i = 0; i < 600; ++i) {
      auto pair = TIdIOHandlerMemory::Pair();
      tcp.SetIOHandler(i % 3 == 1 ? nullptr : pair.first);
    }
    done = true;
  });
  while (!done) {
    if (const TIdIOHandlerPtr io = tcp.IOHandler()) io->Close();
    static_cast<void>(tcp.Connected());
  }
  connecting.join();
  ASSERT_NE(tcp.IOHandler(), nullptr) << "the last handler set stays";
  tcp.Disconnect(false);
  EXPECT_FALSE(tcp.Connected());
}

}  // namespace
}  // namespace io_handler_test
}  // namespace vrx
