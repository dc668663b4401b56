// The gate into an object: Close waits for the calls other threads have in progress,
// not for the closing thread's own (it may close from inside a call), and every call
// after it does nothing.
#include "core/base/vrxBase_Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vrx::detail {
namespace gate_test {
namespace {

struct TTarget {
  std::atomic<int> Calls{0};
};

TEST(ClientGate, CloseWaitsForOtherThreadsCallsOnly) {
  TTarget target;
  TvrxClientGate<TTarget> gate(&target);
  std::atomic<bool> inside{false}, release{false};
  // Another thread is inside a nested call when the gate closes.
  std::thread other([&] {
    gate.Call([&](TTarget& t) {
      gate.Call([&](TTarget& u) {
        ++u.Calls;
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      ++t.Calls;
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> closed{false};
  std::atomic<int> callsAtClose{0};
  std::thread closer([&] {
    // Closing from inside its own call: that call is not waited for.
    gate.Call([&](TTarget&) {
      gate.Close();
      callsAtClose = target.Calls.load();
    });
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed) << "Close returned while another thread's call was in progress";
  release = true;
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(callsAtClose, 2) << "Close returned before the other thread's outer call had";
  other.join();
  EXPECT_EQ(target.Calls, 2);
  bool called = false;
  gate.Call([&](TTarget&) { called = true; });
  EXPECT_FALSE(called) << "a call after Close reached the object";
}

// Close runs on a thread of its own, which sets aClosed when it returns. Waiting, it
// must still be waiting 50 ms on; not waiting, it must return within 30 s.
void ExpectCloseWaits(bool aWaits, const std::atomic<bool>& aClosed) {
  if (aWaits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(aClosed) << "Close returned while another thread was inside the gate";
  } else {
    for (int i = 0; i < 30000 && !aClosed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(aClosed) << "Close waited for calls through another gate";
  }
}

// A thread's calls through one gate are its own only for that gate: closing gate A
// from inside a call through gate B waits for another thread inside A, and a call
// through A of the closing thread itself lets Close return while another thread is
// inside B.
TEST(ClientGate, OwnCallsCountPerGate) {
  const struct {
    const char* Name;
    bool CloserInsideA;  // else inside B
    bool OtherInsideA;   // else inside B
    bool Waits;
  } cases[] = {
      {"closer in B, other in A", false, true, true},
      {"closer in A, other in B", true, false, false},
      {"closer in B, other in B", false, false, false},
      {"closer in A, other in A", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTarget a, b;
    TvrxClientGate<TTarget> gateA(&a), gateB(&b);
    std::atomic<bool> inside{false}, release{false}, closed{false};
    std::thread other([&] {
      (c.OtherInsideA ? gateA : gateB).Call([&](TTarget&) {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread closer([&] {
      (c.CloserInsideA ? gateA : gateB).Call([&](TTarget&) { gateA.Close(); });
      closed = true;
    });
    ExpectCloseWaits(c.Waits, closed);
    release = true;
    closer.join();
    other.join();
    EXPECT_TRUE(closed);
  }
}

// Calls through the gates named by aPath ("BA": through B, inside it through A), then
// aInner inside the innermost. A closed gate on the way ends the path there.
void CallThrough(std::string_view aPath, TvrxClientGate<TTarget>& aGateA, TvrxClientGate<TTarget>& aGateB,
                 const std::function<void()>& aInner) {
  if (aPath.empty()) return aInner();
  (aPath[0] == 'A' ? aGateA : aGateB).Call([&](TTarget&) { CallThrough(aPath.substr(1), aGateA, aGateB, aInner); });
}

// A call nested in another call of its thread through the same gate is covered by the
// outer one and takes no count of its own. Close on gate A must still wait for every
// other thread inside A at any depth, by whatever way it got there, and still return
// when the closing thread itself is inside A several times over.
TEST(ClientGate, NestedCallsCountOnceForTheirOwnGate) {
  const struct {
    const char* Other;   // the other thread's path to where it waits
    const char* Closer;  // the closing thread's path to its Close of A
    bool Waits;
  } cases[] = {
      {"A", "AA", true},  {"A", "AAA", true}, {"AA", "A", true},   {"AA", "", true},
      {"BA", "", true},   {"BA", "A", true},  {"AB", "BA", true},  {"ABA", "AA", true},
      {"B", "AA", false}, {"BB", "A", false}, {"B", "BAB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("other ") + c.Other + ", closer " + c.Closer);
    TTarget a, b;
    TvrxClientGate<TTarget> gateA(&a), gateB(&b);
    std::atomic<bool> inside{false}, release{false}, closed{false}, reachedAfterClose{false};
    std::thread other([&] {
      CallThrough(c.Other, gateA, gateB, [&] {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Still inside: a call through A made after Close reaches nothing.
        gateA.Call([&](TTarget&) { reachedAfterClose = true; });
      });
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread closer([&] {
      CallThrough(c.Closer, gateA, gateB, [&] { gateA.Close(); });
      closed = true;
    });
    ExpectCloseWaits(c.Waits, closed);
    release = true;
    closer.join();
    other.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(reachedAfterClose) << "a call through A after Close reached the object";
    bool called = false;
    gateA.Call([&](TTarget&) { called = true; });
    EXPECT_FALSE(called);
  }
}

// Many threads entering and leaving while the gate closes: Close returns only when
// none is inside, and no call starts after it.
TEST(ClientGate, CloseDuringTrafficFromSeveralThreads) {
  TTarget target;
  TvrxClientGate<TTarget> gate(&target);
  std::atomic<int> insideNow{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      while (!stop) gate.Call([&](TTarget& t) {
        ++insideNow;
        ++t.Calls;
        std::this_thread::yield();
        --insideNow;
      });
    });
  while (target.Calls < 100) std::this_thread::yield();
  gate.Close();
  EXPECT_EQ(insideNow, 0) << "Close returned with a call inside";
  const int after = target.Calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(target.Calls, after) << "a call started after Close";
  stop = true;
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace gate_test
}  // namespace vrx::detail
