// The connection's outgoing buffer over a scripted transport: positions, partial
// writes, failures, time-outs, room and discards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/websocket/vrxWebSocket_SendBuffer.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {
namespace ws_send_buffer_test {
namespace {

using TResult = TvrxWSSendBuffer::TResult;

// A transport that takes at most Take bytes a call (0: none, as a full socket), and
// raises at its FailAt-th call.
struct TScriptedTransport {
  std::string Written;
  size_t Take = SIZE_MAX;
  int Calls = 0;
  int FailAt = 0;
  TvrxWSSendBuffer::TWriteSome Writer() {
    return [this](std::string_view aBytes, int32_t aTimeOut) -> size_t {
      if (++Calls == FailAt) throw Exception("Broken pipe");
      const size_t n = std::min(Take, aBytes.size());
      if (n == 0 && aTimeOut > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aTimeOut));
      Written.append(aBytes.substr(0, n));
      return n;
    };
  }
};

TEST(WSSendBuffer, BytesLeaveInTheOrderTheyWereAppended) {
  TvrxWSSendBuffer buffer;
  TScriptedTransport transport;
  EXPECT_EQ(buffer.Append(""), 0u) << "no bytes, nothing to wait for";
  EXPECT_EQ(buffer.Append("abc"), 3u);
  EXPECT_EQ(buffer.Append("de"), 5u);
  EXPECT_EQ(buffer.PendingBytes(), 5u);
  EXPECT_EQ(buffer.FlushUntil(3, 1000, transport.Writer()).Result, TResult::Done);
  EXPECT_EQ(transport.Written, "abcde") << "small blocks leave together";
  EXPECT_EQ(buffer.PendingBytes(), 0u);
  EXPECT_EQ(buffer.FlushUntil(5, 1000, transport.Writer()).Result, TResult::Done);
}

TEST(WSSendBuffer, WithoutWaitingOnlyWhatTheTransportTakesLeavesAndTheRestFollowsLater) {
  TvrxWSSendBuffer buffer;
  TScriptedTransport transport;
  const std::string big(200000, 'b');
  buffer.Append("head");
  const uint64_t end = buffer.Append(big);
  transport.Take = 1000;
  int passes = 0;
  while (buffer.PendingBytes() > 0 && passes < 1000) {
    // A full socket after a few calls, room again on the next pass.
    const int calls = transport.Calls;
    auto writer = transport.Writer();
    auto limited = [&](std::string_view aBytes, int32_t aTimeOut) -> size_t {
      return transport.Calls - calls >= 3 ? 0 : writer(aBytes, aTimeOut);
    };
    const auto flush = buffer.FlushWithoutWaiting(limited);
    EXPECT_NE(flush.Result, TResult::Failed);
    ++passes;
  }
  EXPECT_EQ(transport.Written, "head" + big);
  EXPECT_GT(passes, 10);
  EXPECT_EQ(buffer.FlushUntil(end, 1000, transport.Writer()).Result, TResult::Done);
}

// A writer returns once its own bytes are out; bytes appended behind them while it
// writes (a broadcast queued for the connection) stay for the next flush. Found with
// a steady reader and a stream of broadcasts: a direct write of 40 bytes kept writing
// everybody's queue and returned twenty seconds later.
TEST(WSSendBuffer, AFlushEndsWithItsOwnBytesAndLeavesLaterOnesWaiting) {
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "claimed bytes" : "appended bytes");
    TvrxWSSendBuffer buffer;
    TScriptedTransport transport;
    transport.Take = 1000;
    const std::string later(300000, 'l');
    // The first write calls each find another block queued behind.
    auto writer = transport.Writer();
    int queued = 0;
    auto queuing = [&](std::string_view aBytes, int32_t aTimeOut) -> size_t {
      if (queued < 5) {
        buffer.Append(later);
        ++queued;
      }
      return writer(aBytes, aTimeOut);
    };
    const std::string mine(claimed ? 100 : 5000, 'm');
    std::string bytes = mine;
    TvrxWSSendBuffer::TClaim claim;
    const uint64_t end = claimed ? buffer.AppendClaiming(bytes, claim) : buffer.Append(bytes);
    ASSERT_EQ(claim.Claimed(), claimed);
    const auto flush = claimed ? buffer.FlushClaimed(claim, end, 1000, queuing) : buffer.FlushUntil(end, 1000, queuing);
    EXPECT_EQ(flush.Result, TResult::Done);
    EXPECT_EQ(transport.Written.substr(0, mine.size()), mine);
    EXPECT_LT(transport.Written.size(), mine.size() + later.size()) << "it carried the bytes queued behind";
    EXPECT_GT(buffer.PendingBytes(), 0u);
    // The next flush (the connection's own thread) writes them.
    transport.Take = SIZE_MAX;
    const uint64_t rest = buffer.AppendedPosition();
    EXPECT_EQ(buffer.FlushUntil(rest, 1000, transport.Writer()).Result, TResult::Done);
    EXPECT_EQ(buffer.PendingBytes(), 0u);
  }
}

// A pong the reading thread queues while another writer flushes: its FlushWithoutWaiting
// finds the flusher at work and returns, and the reading thread goes back to waiting for
// the peer, which waits for its pong. So the flusher writes it before it leaves. Found
// with a peer that pings and waits 5 s for the answer while the test thread's write was
// still flushing: the pong stayed queued and the peer gave up.
TEST(WSSendBuffer, BytesTheReadingThreadCouldNotFlushGoOutWithTheFlusherAtWork) {
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "claimed bytes" : "appended bytes");
    TvrxWSSendBuffer buffer;
    TScriptedTransport transport;
    auto writer = transport.Writer();
    const std::string pong = "\x8a\x04pong";
    bool refused = false;
    auto reading = [&](std::string_view aBytes, int32_t aTimeOut) -> size_t {
      if (!refused) {
        buffer.Append(pong);
        refused = buffer.FlushWithoutWaiting(transport.Writer()).Result == TResult::Pending;
      }
      return writer(aBytes, aTimeOut);
    };
    std::string mine(claimed ? 100 : 5000, 'm');
    TvrxWSSendBuffer::TClaim claim;
    const uint64_t end = claimed ? buffer.AppendClaiming(mine, claim) : buffer.Append(mine);
    const auto flush = claimed ? buffer.FlushClaimed(claim, end, 1000, reading) : buffer.FlushUntil(end, 1000, reading);
    ASSERT_TRUE(refused) << "the reading thread's flush found no flusher at work";
    EXPECT_EQ(flush.Result, TResult::Done);
    EXPECT_EQ(buffer.PendingBytes(), 0u) << "the pong was left waiting";
    EXPECT_EQ(transport.Written, std::string(claimed ? 100 : 5000, 'm') + pong);
  }
}

TEST(WSSendBuffer, AFailedWriteDiscardsWhatWaitsAndTellsOnlyTheWritersOfThoseBytes) {
  TvrxWSSendBuffer buffer;
  TScriptedTransport transport;
  transport.Take = 4;
  const uint64_t first = buffer.Append("1234");
  const uint64_t second = buffer.Append(std::string(100000, 's'));  // a block of its own
  const uint64_t third = buffer.Append("3");
  transport.FailAt = 3;
  const auto flush = buffer.FlushUntil(third, 1000, transport.Writer());
  EXPECT_EQ(flush.Result, TResult::Failed);
  EXPECT_EQ(flush.Error, "Broken pipe");
  EXPECT_EQ(buffer.PendingBytes(), 0u);
  EXPECT_EQ(buffer.FlushUntil(first, 1000, transport.Writer()).Result, TResult::Done);
  EXPECT_EQ(buffer.FlushUntil(second, 1000, transport.Writer()).Result, TResult::Failed);
  // The buffer goes on after a failure.
  transport.FailAt = 0;
  const uint64_t fourth = buffer.Append("ok");
  EXPECT_EQ(buffer.FlushUntil(fourth, 1000, transport.Writer()).Result, TResult::Done);
  EXPECT_EQ(transport.Written.substr(transport.Written.size() - 2), "ok");
}

TEST(WSSendBuffer, AWriteThatMovesNothingForTheTimeOutDiscardsEverything) {
  TvrxWSSendBuffer buffer;
  TScriptedTransport transport;
  transport.Take = 0;
  const uint64_t end = buffer.Append("stuck");
  EXPECT_FALSE(buffer.IsStalled(30000)) << "just appended";
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(buffer.IsStalled(30)) << "nobody moved the bytes for 30 ms";
  EXPECT_FALSE(buffer.IsStalled(0)) << "0: no limit";
  const auto flush = buffer.FlushUntil(end, 30, transport.Writer());
  EXPECT_EQ(flush.Result, TResult::TimedOut);
  EXPECT_EQ(flush.Error, "Write timed out");
  EXPECT_EQ(buffer.PendingBytes(), 0u);
  EXPECT_FALSE(buffer.IsStalled(30));
}

// A peer that takes a few bytes at every write never lets a write stand still, so the
// stand-still time-out alone never ends it: it held its writer (and its queue) for as
// long as its bytes took at a few bytes a second. Below the minimum rate it is now
// behind the clock after a while and times out; a peer that takes whole blocks is
// never behind. The trickle pauses at every call, so a slow machine only makes it
// slower; a trickle that is never dropped gives up after 15 s (the fault).
TEST(WSSendBuffer, APeerBelowTheMinimumRateTimesOutAndOneThatKeepsUpNever) {
  struct Case {
    const char* Name;
    uint32_t MinBytesPerSec;
    size_t TakePerCall;
    TResult Expected;
  } const cases[] = {
      {"2 bytes every 10 ms against 2000 B/s", 2000, 2, TResult::TimedOut},
      {"2 bytes every 10 ms without a rate", 0, 2, TResult::Done},
      {"8 KiB every 10 ms against 2000 B/s", 2000, 8192, TResult::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSSendBuffer buffer;
    buffer.SetMinBytesPerSec(c.MinBytesPerSec);
    // Enough for 3 s at the trickle: more than the time-out's window, less than the bound.
    const std::string payload(600, 'p');
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    size_t written = 0;
    TvrxWSSendBuffer::TWriteSome trickle = [&](std::string_view aBytes, int32_t) -> size_t {
      if (std::chrono::steady_clock::now() > giveUp) throw Exception("still served");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const size_t n = std::min(c.TakePerCall, aBytes.size());
      written += n;
      return n;
    };
    const uint64_t end = buffer.Append(std::string(payload));
    const auto start = std::chrono::steady_clock::now();
    const auto flush = buffer.FlushUntil(end, 500, trickle);
    EXPECT_EQ(flush.Result, c.Expected) << flush.Error;
    EXPECT_EQ(buffer.PendingBytes(), 0u);
    if (c.Expected == TResult::TimedOut) {
      EXPECT_LT(written, payload.size());
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "no earlier than the window";
    } else {
      EXPECT_EQ(written, payload.size());
    }
  }
}

// The same for bytes that the connection's own thread writes as the socket takes them
// (no flush waits): IsStalled tells once the peer is the time-out behind the rate, not
// only when nothing moved. Time with nothing waiting earns nothing and costs nothing.
TEST(WSSendBuffer, UnflushedBytesBelowTheMinimumRateAreStalled) {
  TvrxWSSendBuffer buffer;
  buffer.SetMinBytesPerSec(2000);
  // The socket takes Room bytes, then nothing until the peer reads again.
  size_t room = 0, written = 0;
  TvrxWSSendBuffer::TWriteSome socket = [&](std::string_view aBytes, int32_t) -> size_t {
    const size_t n = std::min(room, aBytes.size());
    room -= n;
    written += n;
    return n;
  };
  // An idle time before the bytes: no credit from it.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  buffer.Append(std::string(4000, 's'));
  EXPECT_FALSE(buffer.IsStalled(300)) << "the clock starts when bytes begin to wait";
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!buffer.IsStalled(300) && std::chrono::steady_clock::now() < giveUp) {
    room = 2;
    EXPECT_EQ(buffer.FlushWithoutWaiting(socket).Result, TResult::Pending);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(buffer.IsStalled(300)) << written << " bytes taken, a few at a time";
  EXPECT_LT(written, 4000u);
  EXPECT_LT(std::chrono::steady_clock::now(), giveUp);
}

// A socket whose kernel buffer is full takes no byte while its peer reads steadily:
// the kernel reports room only once a third of its buffer drained. With the peer's
// count of what it took, neither a flush waiting for room nor the reading thread's
// look takes such a peer for a stalled one, with or without a minimum rate; once the
// count stops, both time out. Counting what the transport accepted, the flush timed
// out at once.
TEST(WSSendBuffer, APeerThatTakesBytesWhileTheTransportAcceptsNoneIsNotStalled) {
  for (const uint32_t rate : {0u, 2000u}) {
    SCOPED_TRACE("minimum rate " + std::to_string(rate));
    TvrxWSSendBuffer buffer;
    buffer.SetMinBytesPerSec(rate);
    std::atomic<int64_t> taken{1000};
    std::atomic<bool> reading{true};
    buffer.SetPeerCount([&] { return taken.load(); });
    // The peer takes 100 bytes every 10 ms (10 kB/s) while it reads.
    std::atomic<bool> quit{false};
    std::thread peer([&] {
      while (!quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (reading) taken += 100;
      }
    });
    TScriptedTransport transport;
    transport.Take = 0;
    const uint64_t end = buffer.Append(std::string(4096, 'k'));
    // Six time-outs of waiting for room: the flush ends with its wait, the bytes kept.
    const auto flush = buffer.FlushUntil(end, 200, transport.Writer(), 1200);
    EXPECT_EQ(flush.Result, TResult::Pending) << flush.Error;
    EXPECT_EQ(buffer.PendingBytes(), 4096u);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(buffer.IsStalled(200)) << "the peer took bytes meanwhile";
    reading = false;
    EXPECT_EQ(buffer.FlushUntil(end, 200, transport.Writer(), 5000).Result, TResult::TimedOut);
    quit = true;
    peer.join();
  }
}

TEST(WSSendBuffer, ABoundedWaitEndsWithThePendingBytesKept) {
  TvrxWSSendBuffer buffer;
  TScriptedTransport transport;
  transport.Take = 0;
  const uint64_t end = buffer.Append("slow");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(buffer.FlushUntil(end, 0, transport.Writer(), 40).Result, TResult::Pending);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(35));
  EXPECT_EQ(buffer.PendingBytes(), 4u);
}

// A pong waiting at the end gives way to the next one, as long as nothing came after
// it and none of its bytes went to the transport; everything else stays in order.
TEST(WSSendBuffer, AWaitingReplaceableTailGivesWayToTheNextOneOnly) {
  const struct {
    const char* Name;
    void (*Between)(TvrxWSSendBuffer&, TScriptedTransport&);  // after the first pong
    std::string Written;
  } cases[] = {
      {"replaced while waiting", [](TvrxWSSendBuffer&, TScriptedTransport&) {}, "data|P2"},
      {"not once other bytes follow it",
       [](TvrxWSSendBuffer& b, TScriptedTransport&) { b.Append("more"); }, "data|P1moreP2"},
      {"not once its first byte is written",
       [](TvrxWSSendBuffer& b, TScriptedTransport& t) {
         t.Take = 6;
         b.FlushWithoutWaiting(t.Writer());
       },
       "data|P1P2"},
      {"not after a discard",
       [](TvrxWSSendBuffer& b, TScriptedTransport&) {
         b.Discard("gone");
         b.Append("data|");
       },
       "data|P2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSSendBuffer buffer;
    TScriptedTransport transport;
    buffer.Append("data|");
    buffer.Append("P1", 2);
    c.Between(buffer, transport);
    const uint64_t end = buffer.Append("P2", 2);
    EXPECT_EQ(end, buffer.AppendedPosition());
    transport.Take = SIZE_MAX;
    EXPECT_EQ(buffer.FlushUntil(end, 1000, transport.Writer()).Result, TResult::Done);
    EXPECT_EQ(transport.Written, c.Written);
    EXPECT_EQ(buffer.PendingBytes(), 0u);
  }
  // Bytes that are only partly replaceable never replace a tail.
  TvrxWSSendBuffer buffer;
  TScriptedTransport transport;
  buffer.Append("P1", 2);
  buffer.Append("xP2", 2);
  buffer.FlushUntil(buffer.AppendedPosition(), 1000, transport.Writer());
  EXPECT_EQ(transport.Written, "P1xP2");
}

TEST(WSSendBuffer, RoomCountsWhatWaitsAndLetsAnOversizedBlockGoIntoAnEmptyBuffer) {
  TvrxWSSendBuffer buffer;
  EXPECT_TRUE(buffer.HasRoom(100, 10)) << "an empty buffer takes any block";
  EXPECT_TRUE(buffer.HasRoom(100, 0)) << "0: no limit";
  buffer.Append(std::string(6, 'x'));
  EXPECT_TRUE(buffer.HasRoom(4, 10));
  EXPECT_FALSE(buffer.HasRoom(5, 10));
  EXPECT_FALSE(buffer.HasRoom(100, 10));
  EXPECT_EQ(buffer.RoomPosition(5, 10), 1u) << "one byte must leave first";
  EXPECT_EQ(buffer.RoomPosition(100, 10), 6u) << "an oversized block waits for an empty buffer";
}

// A writer that builds its blocks in a string of its own gets the memory of written
// blocks back; memory still holding bytes that wait (whole or partly written) must
// never come back, or the next block would overwrite them.
TEST(WSSendBuffer, RecycledMemoryNeverHoldsBytesThatStillWait) {
  TvrxWSSendBuffer buffer;
  // A socket that takes a few bytes per pass and then is full, so blocks wait (some
  // of them partly written) while written ones' memory comes back.
  std::string written;
  size_t budget = 0;
  const TvrxWSSendBuffer::TWriteSome writer = [&](std::string_view aBytes, int32_t) -> size_t {
    const size_t n = std::min(budget, aBytes.size());
    budget -= n;
    written.append(aBytes.substr(0, n));
    return n;
  };
  std::string block, expected;
  for (int i = 0; i < 200; ++i) {
    block.assign(size_t(20 + i % 25), char('a' + i % 26));
    expected += block;
    buffer.AppendAndRecycle(block);
    EXPECT_TRUE(block.empty()) << "the bytes were taken";
    budget = size_t(5 + i % 40);
    buffer.FlushWithoutWaiting(writer);
  }
  budget = SIZE_MAX;
  ASSERT_EQ(buffer.FlushUntil(buffer.AppendedPosition(), 1000, writer).Result, TResult::Done);
  EXPECT_EQ(written, expected);

  // Written at once, a block's memory serves the next one.
  block.assign(40, 'x');
  buffer.FlushUntil(buffer.AppendAndRecycle(block), 1000, writer);
  block.assign(40, 'y');
  buffer.FlushUntil(buffer.AppendAndRecycle(block), 1000, writer);
  EXPECT_GE(block.capacity(), 40u) << "a written block's memory came back";
  EXPECT_EQ(written, expected + std::string(40, 'x') + std::string(40, 'y'));
}

// A writer whose bytes would be the only ones waiting claims them and the flusher's
// role in one hold; bytes that others append meanwhile, and what the transport does
// not take, still leave once, after the claimed ones.
TEST(WSSendBuffer, ClaimedBytesLeaveFirstAndOnlyOnce) {
  const struct {
    const char* Name;
    bool Waiting;   // bytes wait before the claim is asked for
    size_t Take;    // the transport's bytes per call
    bool Between;   // another writer appends while the claim is held
  } cases[] = {
      {"idle, written whole", false, SIZE_MAX, false},
      {"bytes already wait: no claim", true, SIZE_MAX, false},
      {"written in parts", false, 3, false},
      {"appended while claimed", false, SIZE_MAX, true},
      {"appended while claimed, written in parts", false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSSendBuffer buffer;
    TScriptedTransport transport;
    transport.Take = c.Take;
    std::string expected;
    if (c.Waiting) {
      buffer.Append("w");
      expected = "w";
    }
    std::string bytes = "claimed";
    expected += bytes;
    TvrxWSSendBuffer::TClaim claim;
    const uint64_t end = buffer.AppendClaiming(bytes, claim);
    EXPECT_EQ(end, expected.size());
    EXPECT_EQ(claim.Claimed(), !c.Waiting);
    EXPECT_TRUE(bytes.empty()) << "the bytes were taken";
    uint64_t other = 0;
    if (c.Between) {
      std::string more = "+other";
      TvrxWSSendBuffer::TClaim second;
      other = buffer.AppendClaiming(more, second);
      EXPECT_FALSE(second.Claimed()) << "one flusher at a time";
      expected += "+other";
    }
    EXPECT_EQ(buffer.FlushWithoutWaiting(transport.Writer()).Result, c.Waiting ? TResult::Done : TResult::Pending)
        << "the claim holds the flusher's role";
    EXPECT_EQ(buffer.FlushClaimed(claim, end, 1000, transport.Writer()).Result, TResult::Done);
    EXPECT_FALSE(claim.Claimed());
    if (other) {
      EXPECT_EQ(buffer.FlushUntil(other, 1000, transport.Writer()).Result, TResult::Done);
    }
    EXPECT_EQ(transport.Written, expected);
    EXPECT_EQ(buffer.PendingBytes(), 0u);
    // The role is free again: the next writer claims.
    std::string next = "next";
    TvrxWSSendBuffer::TClaim again;
    buffer.AppendClaiming(next, again);
    EXPECT_TRUE(again.Claimed());
  }
}

// A claim dropped without its flush (the writer raised on the way) puts its bytes
// back in front and frees the role; a failed claimed write fails its writer only.
TEST(WSSendBuffer, ADroppedClaimLosesNothingAndAFailedOneFailsItsWriter) {
  TvrxWSSendBuffer buffer;
  TScriptedTransport transport;
  uint64_t later = 0;
  {
    std::string bytes = "first|";
    TvrxWSSendBuffer::TClaim claim;
    buffer.AppendClaiming(bytes, claim);
    ASSERT_TRUE(claim.Claimed());
    later = buffer.Append("second");
  }
  EXPECT_EQ(buffer.FlushUntil(later, 1000, transport.Writer()).Result, TResult::Done);
  EXPECT_EQ(transport.Written, "first|second");

  transport.FailAt = transport.Calls + 1;
  std::string bytes = "lost";
  TvrxWSSendBuffer::TClaim claim;
  const uint64_t end = buffer.AppendClaiming(bytes, claim);
  const auto flush = buffer.FlushClaimed(claim, end, 1000, transport.Writer());
  EXPECT_EQ(flush.Result, TResult::Failed);
  EXPECT_EQ(flush.Error, "Broken pipe");
  EXPECT_EQ(buffer.PendingBytes(), 0u);
  std::string ok = "ok";
  TvrxWSSendBuffer::TClaim next;
  EXPECT_EQ(buffer.FlushClaimed(next, buffer.AppendClaiming(ok, next), 1000, transport.Writer()).Result,
            TResult::Done);
  EXPECT_EQ(transport.Written, "first|secondok");
}

TEST(WSSendBuffer, ADiscardStopsAFlushInProgressAndItsWritersFail) {
  TvrxWSSendBuffer buffer;
  std::mutex lock;
  std::condition_variable changed;
  bool inWrite = false, release = false;
  auto blocking = [&](std::string_view aBytes, int32_t) -> size_t {
    std::unique_lock l(lock);
    inWrite = true;
    changed.notify_all();
    changed.wait(l, [&] { return release; });
    return std::min<size_t>(aBytes.size(), 1);
  };
  const uint64_t end = buffer.Append("abcdef");
  TvrxWSSendBuffer::TFlush flush;
  std::thread writer([&] { flush = buffer.FlushUntil(end, 0, blocking); });
  {
    std::unique_lock l(lock);
    changed.wait(l, [&] { return inWrite; });
  }
  buffer.Discard("Connection closed");
  {
    std::lock_guard l(lock);
    release = true;
  }
  changed.notify_all();
  writer.join();
  EXPECT_EQ(flush.Result, TResult::Failed);
  EXPECT_EQ(flush.Error, "Connection closed");
  EXPECT_EQ(buffer.PendingBytes(), 0u);
}

TEST(WSSendBuffer, WritersWaitForTheFlusherAndEveryByteLeavesOnce) {
  TvrxWSSendBuffer buffer;
  std::mutex outLock;
  std::string out;
  auto slow = [&](std::string_view aBytes, int32_t) -> size_t {
    const size_t n = std::min<size_t>(aBytes.size(), 7);
    std::lock_guard l(outLock);
    out.append(aBytes.substr(0, n));
    return n;
  };
  constexpr int kWriters = 4, kBlocks = 200;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kBlocks; ++i) {
        const uint64_t end = buffer.Append(std::string(size_t(1 + i % 50), char('a' + w)) + "|");
        if (buffer.FlushUntil(end, 5000, slow).Result != TResult::Done) ++failures;
        EXPECT_GE(buffer.AppendedPosition(), end);
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(buffer.PendingBytes(), 0u);
  size_t expected = 0;
  for (int i = 0; i < kBlocks; ++i) expected += size_t(2 + i % 50);
  EXPECT_EQ(out.size(), expected * kWriters);
  // Blocks stay whole: each run between separators is one writer's letter.
  size_t start = 0;
  for (size_t p = out.find('|'); p != std::string::npos; start = p + 1, p = out.find('|', start))
    EXPECT_EQ(out.find_first_not_of(out[start], start), p);
}

// Writers that claim whenever they can, against each other and a slow transport.
TEST(WSSendBuffer, ClaimingWritersKeepTheirBlocksWholeAndEveryByteLeavesOnce) {
  TvrxWSSendBuffer buffer;
  std::mutex outLock;
  std::string out;
  auto slow = [&](std::string_view aBytes, int32_t) -> size_t {
    const size_t n = std::min<size_t>(aBytes.size(), 7);
    std::lock_guard l(outLock);
    out.append(aBytes.substr(0, n));
    return n;
  };
  constexpr int kWriters = 4, kBlocks = 200;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0}, claims{0};
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      std::string block;
      for (int i = 0; i < kBlocks; ++i) {
        block.assign(size_t(1 + i % 50), char('a' + w));
        block += "|";
        TvrxWSSendBuffer::TClaim claim;
        const uint64_t end = buffer.AppendClaiming(block, claim);
        if (claim.Claimed()) ++claims;
        if (buffer.FlushClaimed(claim, end, 5000, slow).Result != TResult::Done) ++failures;
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(claims.load(), 0);
  EXPECT_EQ(buffer.PendingBytes(), 0u);
  size_t expected = 0;
  for (int i = 0; i < kBlocks; ++i) expected += size_t(2 + i % 50);
  EXPECT_EQ(out.size(), expected * kWriters);
  size_t start = 0;
  for (size_t p = out.find('|'); p != std::string::npos; start = p + 1, p = out.find('|', start))
    EXPECT_EQ(out.find_first_not_of(out[start], start), p);
}

}  // namespace
}  // namespace ws_send_buffer_test
}  // namespace vrx
