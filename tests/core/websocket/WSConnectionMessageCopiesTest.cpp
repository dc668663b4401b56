// A received message is held once on its way from the frame reader to the event:
// the reader's buffer is moved through the wire protocol and the connection, never
// copied, for texts and binaries alike. A counting allocator (this program's operator new) records every block of
// at least the message's size while the connection reads it. The same allocator
// refuses a block on request (FailingAllocation.h) for the tests of other files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "FailingAllocation.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "platform/net/IOHandlerMemory.h"

namespace vrx::ws_connection_message_copies_test {
namespace {

// Blocks of at least gLargeFrom bytes are recorded (the first four by address), and
// marked when they are freed. Off (the largest size) outside the measured calls.
std::atomic<size_t> gLargeFrom{std::numeric_limits<size_t>::max()};
std::atomic<int> gLargeCount{0};
constexpr int kRecorded = 4;
std::atomic<void*> gLarge[kRecorded];
std::atomic<bool> gLargeFreed[kRecorded];

// FailingAllocation.h: the next block of at least this many bytes this thread asks
// for is refused, once.
thread_local size_t tFailFrom = std::numeric_limits<size_t>::max();

void* Allocate(size_t aSize) {
  if (aSize >= tFailFrom) [[unlikely]] {
    tFailFrom = std::numeric_limits<size_t>::max();
    throw std::bad_alloc();
  }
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
}  // namespace vrx::ws_connection_message_copies_test

void vrx::test::FailNextAllocationFrom(size_t aBytes) { vrx::ws_connection_message_copies_test::tFailFrom = aBytes; }

using vrx::ws_connection_message_copies_test::Allocate;
using vrx::ws_connection_message_copies_test::Release;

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
namespace ws_connection_message_copies_test {
namespace {

class TServerConnection final : public TvrxWSConnection_Indy {
protected:
  void DoHandshake() override {}
};

constexpr size_t kMessageBytes = 3 << 20;

// Keeps what it writes in memory reserved beforehand, so that the transport allocates
// nothing while a write is measured.
class TRecordingConnection final : public TvrxWSConnection_Indy {
public:
  std::string Written;

protected:
  void DoHandshake() override {}
  size_t WriteSomeBytes(std::string_view aBytes, int32_t) override {
    Written.append(aBytes);
    return aBytes.size();
  }
};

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
  int Count = 0;  // large blocks allocated so far
  const void* Data = nullptr;
  size_t Size = 0;
};

// An open server connection that reads what arrives at aLocal, in one pass.
std::shared_ptr<TServerConnection> OpenConnection(const std::shared_ptr<TIdIOHandlerMemory>& aLocal) {
  auto connection = std::make_shared<TServerConnection>();
  connection->Transport = trpRFC6455;
  connection->ReadTimeOut = 0;
  connection->SetEnabled(true);
  connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(aLocal));
  return connection;
}

// A server connection reads aInput (already buffered) while large blocks are
// recorded; aBind installs the event handler under test.
void ReadMeasured(const std::string& aInput, const std::function<void(TServerConnection&)>& aBind) {
  auto [local, peer] = TIdIOHandlerMemory::Pair();
  auto connection = OpenConnection(local);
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
  return {gLargeCount.load(), aData, aSize};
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
  EXPECT_TRUE(gLargeFreed[0].load()) << "kept for the next message, it goes with the connection";
}

// A binary message is gathered in bytes of the stream's own type: the event's stream
// (the connection's MsgBinaryReceived) holds the reader's buffer itself, and the
// memory goes back to the reader after the event.
TEST(WSConnectionMessageCopies, ABinaryReachesOnBinaryInTheReadersOwnBuffer) {
  TMeasure seen;
  bool isMsgBinaryReceived = false;
  ReadMeasured(ClientMessage(TwsFrameOp::Binary), [&](TServerConnection& c) {
    c.OnBinary = [&](const TvrxWSConnectionPtr& aConnection, const TvrxBytesStream& aData) {
      seen = Seen(aData.Bytes().data(), aData.Bytes().size());
      isMsgBinaryReceived = &aData == &aConnection->MsgBinaryReceived();
    };
  });
  EXPECT_EQ(seen.Size, kMessageBytes);
  EXPECT_EQ(seen.Count, 1) << "one block holds the message: no copy on the way";
  EXPECT_EQ(seen.Data, gLarge[0].load()) << "the event sees the reader's buffer";
  EXPECT_TRUE(isMsgBinaryReceived);
  EXPECT_EQ(gLargeCount.load(), 1);
}

// Small texts that arrive in one read, as market data does: each event's text is the
// connection's MsgReceived (what the components and APIs read), MsgReceived keeps the
// last text after the read, a handler that writes to MsgReceived changes no later
// message, the messages of the read carry its time, and once one read's containers
// have come back, the next read of as many messages needs no new memory per message.
TEST(WSConnectionMessageCopies, SmallTextsOfOneReadAreMsgReceivedWithoutNewMemoryEach) {
  auto [local, peer] = TIdIOHandlerMemory::Pair();
  auto connection = OpenConnection(local);
  constexpr int kMessages = 64;
  std::vector<std::string> sent;
  std::string input;
  for (int i = 0; i < kMessages; ++i) {
    sent.push_back(std::string(200 + i, char('a' + i % 26)) + std::to_string(i));
    AppendFrame(input, TwsFrameOp::Text, sent.back(), true, false);
  }
  int next = 0, wrong = 0, notMsgReceived = 0;
  std::set<int64_t> stamps;
  connection->OnMessage = [&](const TvrxWSConnectionPtr& aConnection, const std::string& aText) {
    if (aConnection->MsgReceived != aText) ++notMsgReceived;
    stamps.insert(aConnection->ReceivedMs());
    if (aText != sent[size_t(next++ % kMessages)]) ++wrong;
    // A handler may leave its own text there.
    if (next % 3 == 0) aConnection->MsgReceived = "left by the handler";
  };
  auto arrive = [&] {
    peer->Write(input);
    while (local->CheckForDataOnSource(0)) {
    }
  };
  arrive();
  EXPECT_EQ(connection->ReceivedMs(), 0);
  const int64_t before = vrxMonotonicMs();
  connection->ReadData(true);
  ASSERT_EQ(next, kMessages);
  // The messages carry the time of the read that brought them.
  ASSERT_FALSE(stamps.empty());
  EXPECT_GE(*stamps.begin(), before);
  EXPECT_LE(*stamps.rbegin(), vrxMonotonicMs());
  EXPECT_EQ(connection->MsgReceived, next % 3 == 0 ? "left by the handler" : sent.back());
  // Containers grown for one read's larger messages serve the next; from the third
  // read on, the memory of the reads before serves every message.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    arrive();
    gLargeCount = 0;
    gLargeFrom = 1;
    connection->ReadData(true);
    gLargeFrom = std::numeric_limits<size_t>::max();
    EXPECT_EQ(next, kMessages * (round + 2));
    if (round >= 2) {
      EXPECT_LT(gLargeCount.load(), kMessages / 4) << "memory taken per message";
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(notMsgReceived, 0);
}

// Sending: a server's large binary message leaves from the caller's stream (only the
// header and the payload's first bytes are copied); a client's is masked as it is
// copied, once. The peer gets the message whole either way.
TEST(WSConnectionMessageCopies, ALargeBinaryLeavesFromTheCallersMemory) {
  const struct {
    const char* Name;
    bool Masked;
    int Copies;
  } cases[] = {{"server, unmasked", false, 0}, {"client, masked", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto [local, peer] = TIdIOHandlerMemory::Pair();
    auto connection = std::make_shared<TRecordingConnection>();
    connection->Transport = trpRFC6455;
    connection->Masked = c.Masked;
    connection->SetEnabled(true);
    connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(local));
    connection->Written.reserve(kMessageBytes + 64);
    TBytes bytes(kMessageBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31);
    const TvrxBytesStream message(std::move(bytes));
    gLargeCount = 0;
    gLargeFrom = kMessageBytes;
    connection->WriteData(message);
    gLargeFrom = std::numeric_limits<size_t>::max();
    EXPECT_EQ(gLargeCount.load(), c.Copies);

    TvrxWSProtocolOptions options;
    options.Reader.MasksRequired = c.Masked;
    options.Reader.MasksForbidden = !c.Masked;
    TvrxWSWireProtocol reader(options);
    reader.ReceiveData(connection->Written);
    const auto events = reader.EventsReceived();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].Bytes == message.Bytes()) << "the message arrived changed";
  }
}

}  // namespace
}  // namespace ws_connection_message_copies_test
}  // namespace vrx
