// A received message is held once on its way from the frame reader to the event:
// the reader's buffer is moved through the wire protocol and the connection, never
// copied. A counting allocator (this program's operator new) records every block of
// at least the message's size while the connection reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "platform/net/IOHandlerMemory.h"

namespace {

// Blocks of at least gLargeFrom bytes are recorded (the first four by address), and
// marked when they are freed. Off (the largest size) outside the measured calls.
std::atomic<size_t> gLargeFrom{std::numeric_limits<size_t>::max()};
std::atomic<int> gLargeCount{0};
constexpr int kRecorded = 4;
std::atomic<void*> gLarge[kRecorded];
std::atomic<bool> gLargeFreed[kRecorded];

void* Allocate(size_t aSize) {
  void* p = std::malloc(aSize ? aSize : 1);
  if (!p) throw std::bad_alloc();
  if (aSize >= gLargeFrom.load(std::memory_order_relaxed)) {
    const int i = gLargeCount.fetch_add(1);
    if (i < kRecorded) {
      gLargeFreed[i] = false;
      gLarge[i] = p;
    }
  }
  return p;
}

void Release(void* aBlock) noexcept {
  if (!aBlock) return;
  const int n = std::min(gLargeCount.load(), kRecorded);
  for (int i = 0; i < n; ++i)
    if (gLarge[i].load() == aBlock) gLargeFreed[i] = true;
  std::free(aBlock);
}

}  // namespace

void* operator new(std::size_t aSize) { return Allocate(aSize); }
void* operator new[](std::size_t aSize) { return Allocate(aSize); }
void* operator new(std::size_t aSize, const std::nothrow_t&) noexcept {
  try {
    return Allocate(aSize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t aSize, const std::nothrow_t& aTag) noexcept { return operator new(aSize, aTag); }
void operator delete(void* aBlock) noexcept { Release(aBlock); }
void operator delete[](void* aBlock) noexcept { Release(aBlock); }
void operator delete(void* aBlock, std::size_t) noexcept { Release(aBlock); }
void operator delete[](void* aBlock, std::size_t) noexcept { Release(aBlock); }
void operator delete(void* aBlock, const std::nothrow_t&) noexcept { Release(aBlock); }
void operator delete[](void* aBlock, const std::nothrow_t&) noexcept { Release(aBlock); }

namespace vrx {
namespace {

class TServerConnection final : public TvrxWSConnection_Indy {
protected:
  void DoHandshake() override {}
};

constexpr size_t kMessageBytes = 3 << 20;

// A client's masked message of kMessageBytes in 64 KiB frames.
std::string ClientMessage(TwsFrameOp aOp) {
  std::string payload(kMessageBytes, 'a');
  for (size_t i = 0; i < payload.size(); i += 97) payload[i] = char('a' + i % 26);
  std::string input;
  const size_t step = 64 << 10;
  for (size_t at = 0; at < payload.size(); at += step)
    AppendFrame(input, at == 0 ? aOp : TwsFrameOp::Continuation, std::string_view(payload).substr(at, step), true,
                at + step < payload.size());
  return input;
}

// What the event saw when it ran.
struct TMeasure {
  int Count = 0;             // large blocks allocated so far
  bool ReaderFreed = false;  // the first of them (the reader's buffer) was freed
  const void* Data = nullptr;
  size_t Size = 0;
};

// A server connection reads aInput (already buffered) while large blocks are
// recorded; aBind installs the event handler under test.
void ReadMeasured(const std::string& aInput, const std::function<void(TServerConnection&)>& aBind) {
  auto [local, peer] = TIdIOHandlerMemory::Pair();
  auto connection = std::make_shared<TServerConnection>();
  connection->Transport = trpRFC6455;
  connection->ReadTimeOut = 0;
  connection->SetEnabled(true);
  connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(local));
  aBind(*connection);
  peer->Write(aInput);
  while (local->CheckForDataOnSource(0)) {
  }
  gLargeCount = 0;
  gLargeFrom = kMessageBytes;
  connection->ReadData(true);
  gLargeFrom = std::numeric_limits<size_t>::max();
}

TMeasure Seen(const void* aData, size_t aSize) {
  return {gLargeCount.load(), gLargeFreed[0].load(), aData, aSize};
}

TEST(WSConnectionMessageCopies, ATextReachesOnMessageInTheReadersOwnBuffer) {
  TMeasure seen;
  ReadMeasured(ClientMessage(TwsFrameOp::Text), [&](TServerConnection& c) {
    c.OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) { seen = Seen(aText.data(), aText.size()); };
  });
  EXPECT_EQ(seen.Size, kMessageBytes);
  EXPECT_EQ(seen.Count, 1) << "one block holds the message: no copy on the way";
  EXPECT_EQ(seen.Data, gLarge[0].load()) << "the event sees the reader's buffer";
  EXPECT_EQ(gLargeCount.load(), 1);
  EXPECT_TRUE(gLargeFreed[0].load()) << "and it is freed after the event";
}

// The binary event's stream holds bytes of its own type: one conversion, and the
// reader's buffer is freed before the event runs, so the event's stream is the only
// copy while OnBinary runs.
TEST(WSConnectionMessageCopies, ABinaryIsConvertedOnceAndTheReadersBufferFreedFirst) {
  TMeasure seen;
  ReadMeasured(ClientMessage(TwsFrameOp::Binary), [&](TServerConnection& c) {
    c.OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      seen = Seen(aData.Bytes().data(), aData.Bytes().size());
    };
  });
  EXPECT_EQ(seen.Size, kMessageBytes);
  EXPECT_EQ(seen.Count, 2) << "the reader's buffer and the event's stream";
  EXPECT_TRUE(seen.ReaderFreed) << "the reader's buffer is gone before OnBinary runs";
  EXPECT_EQ(seen.Data, gLarge[1].load());
}

}  // namespace
}  // namespace vrx
