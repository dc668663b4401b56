// WriteSome, the write with a time-out that an outgoing buffer uses: over the
// in-memory pair (everything at once) and over a socket pair whose kernel buffers
// fill up (partial writes, time-outs, a close that wakes a blocked writer).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../common/TestSocketPairIOHandler.h"
#include "platform/net/IOHandlerMemory.h"

namespace vrx {
namespace {

class TSentRecorder : public TIdConnectionIntercept {
public:
  std::string Sent;
  void Send(std::string& aBuffer) override { Sent += aBuffer; }
};

TEST(IOHandlerWriteSome, AHandlerWithoutTimeOutsWritesEverythingAndTheInterceptSeesIt) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  auto recorder = std::make_shared<TSentRecorder>();
  a->SetIntercept(recorder);
  a->WriteBufferOpen();  // WriteSome bypasses this thread's write buffer
  EXPECT_EQ(a->WriteSome("hello", 0), 5u);
  EXPECT_EQ(a->WriteSome("", 0), 0u);
  EXPECT_EQ(a->PendingForPeer(), 5u);
  EXPECT_EQ(recorder->Sent, "hello");
  a->WriteBufferClose();
  a->FailWriteAt(1);
  EXPECT_THROW(a->WriteSome("x", 0), EIdSocketError);
  a->Close();
  EXPECT_THROW(a->WriteSome("x", 0), EIdNotConnected);
}

TEST(IOHandlerWriteSome, AFullSocketTakesPartOfTheBytesThenNothingUntilThePeerReads) {
  auto [a, b] = test::TTestSocketPairIOHandler::Pair(64 * 1024);
  const std::string block(4 * 1024 * 1024, 'x');
  size_t written = a->WriteSome(block, 0);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  while (size_t n = a->WriteSome(std::string_view(block).substr(written), 0)) written += n;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(a->WriteSome("y", 50), 0u) << "the socket is full";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  std::string got;
  while (got.size() < written) {
    b->CheckForDataOnSource(1000);
    b->ReadBuffered(got, -1);
  }
  EXPECT_EQ(got, block.substr(0, written));
  EXPECT_GT(a->WriteSome("y", 1000), 0u) << "room again once the peer read";
}

TEST(IOHandlerWriteSome, ClosingTheHandlerWakesAWriterBlockedOnAFullSocket) {
  auto [a, b] = test::TTestSocketPairIOHandler::Pair(64 * 1024);
  std::atomic<bool> ended{false};
  std::thread writer([&, a = a] {
    const std::string block(1024 * 1024, 'x');
    try {
      for (;;) a->WriteSome(block, -1);
    } catch (const EIdException&) {
    }
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ended.load()) << "the writer waits for room";
  a->Close();
  writer.join();
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace vrx
