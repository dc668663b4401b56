// The timer of a stream API, stopped, started again or freed from its own tick: the
// owner keeps a timer its tick stopped and joins it when it goes, a start from the
// tick goes on on the same thread, and a timer freed in its own tick leaves no thread
// behind once the tick is over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "apis/streams/common/vrxWebSocket_API_Timer.h"

namespace vrx {
namespace api_timer_test {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool Eventually(Pred aPred) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!aPred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct TOwner {
  TvrxAPITimer Timer;
  std::atomic<int> Touched{0};
};

TEST(APITimerTest, AStopFromTheTickKeepsTheTimerForItsOwnerToJoin) {
  const int before = TThread::RunningThreads();
  auto owner = std::make_unique<TOwner>();
  TOwner* raw = owner.get();
  std::promise<void> stopped;
  std::atomic<bool> finished{false};
  std::atomic<int> ticks{0};
  raw->Timer.Start("probe", 1, [&, raw](TvrxTimer*) {
    if (++ticks > 1) return;
    raw->Timer.Stop();
    EXPECT_FALSE(raw->Timer.Running());
    stopped.set_value();
    std::this_thread::sleep_for(100ms);
    ++raw->Touched;
    finished = true;
  });
  ASSERT_EQ(stopped.get_future().wait_for(30s), std::future_status::ready);
  owner.reset();
  EXPECT_TRUE(finished) << "the owner went while its timer's tick still ran";
  EXPECT_EQ(ticks.load(), 1) << "a stopped timer fired again";
  EXPECT_EQ(TThread::RunningThreads(), before) << "the timer's thread outlived its owner";
}

TEST(APITimerTest, AStopAndAStartFromTheTickGoOnOnTheSameThread) {
  TvrxAPITimer timer;
  std::atomic<int> ticks{0};
  std::atomic<std::thread::id> first{}, later{};
  timer.Start("probe", 1, [&](TvrxTimer*) {
    const int n = ++ticks;
    if (n == 1) {
      first = std::this_thread::get_id();
      timer.Stop();
      timer.Start("probe", 1, [](TvrxTimer*) {});  // its own handler stays
    } else if (n == 2) {
      later = std::this_thread::get_id();
    }
  });
  ASSERT_TRUE(Eventually([&] { return ticks.load() >= 2; }));
  EXPECT_TRUE(timer.Running());
  EXPECT_EQ(first.load(), later.load());
  timer.Stop();
  EXPECT_FALSE(timer.Running());
}

TEST(APITimerTest, ATimerFreedInItsOwnTickLeavesNoThreadOnceTheTickIsOver) {
  const int before = TThread::RunningThreads();
  auto owner = std::make_unique<TOwner>();
  std::promise<void> freed;
  std::atomic<bool> once{false};
  owner->Timer.Start("probe", 1, [&](TvrxTimer*) {
    if (once.exchange(true)) return;
    owner.reset();
    freed.set_value();
    std::this_thread::sleep_for(50ms);
  });
  ASSERT_EQ(freed.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(Eventually([&] { return TThread::RunningThreads() <= before; }));
}

}  // namespace
}  // namespace api_timer_test
}  // namespace vrx
