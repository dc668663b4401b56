// Who joins a timer that is stopped, restarted or whose owner goes from inside its own
// tick: the owner (at its next stop or its destruction), or, when the owner goes on
// the timer's own thread, the process-wide joiner. Never the timer itself, and never
// nobody: once its owner is gone from another thread, nothing of the owner runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_OnceTimer.h"

namespace vrx {
namespace thread_owner_test {
namespace {

using namespace std::chrono_literals;

// Waits until at most aCount threads of the library run.
bool ThreadsBackTo(int aCount) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (TThread::RunningThreads() > aCount) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// An owner with a delayed step, as a component holds one.
struct TOwner {
  TvrxOnceTimer Timer;
  std::atomic<int> Touched{0};
};

enum class TTick { StopsItsTimer, FreesItsOwner, StartsItsTimerAgain };

struct TCase {
  const char* Name;
  TTick Tick;
};

// The tick signals once it has done its step and then goes on for a while, touching
// its owner unless the owner is gone.
TEST(ThreadOwnerTest, AnOwnerJoinsATimerItsTickStoppedOrRestartedAndTheJoinerOneWhoseOwnerDiedInIt) {
  const TCase cases[] = {
      {"a tick that stops its own timer, its owner destroyed from another thread", TTick::StopsItsTimer},
      {"a tick that destroys its owner", TTick::FreesItsOwner},
      {"a tick that starts its timer again, its owner destroyed from another thread", TTick::StartsItsTimerAgain},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = TThread::RunningThreads();
    auto owner = std::make_unique<TOwner>();
    TOwner* raw = owner.get();
    std::promise<void> stepped;
    std::atomic<bool> finished{false}, secondFired{false};
    std::function<void()> tick = [&, raw] {
      switch (c.Tick) {
        case TTick::StopsItsTimer:
          raw->Timer.Stop();
          break;
        case TTick::FreesItsOwner:
          owner.reset();
          break;
        case TTick::StartsItsTimerAgain:
          raw->Timer.Start(1, [&] { secondFired = true; }, "again");
          break;
      }
      stepped.set_value();
      std::this_thread::sleep_for(100ms);
      if (c.Tick != TTick::FreesItsOwner) ++raw->Touched;
      finished = true;
    };
    owner->Timer.Start(1, tick, "step");
    ASSERT_EQ(stepped.get_future().wait_for(30s), std::future_status::ready);
    if (c.Tick == TTick::FreesItsOwner) {
      // Its thread outlives its owner only as long as the tick runs on.
      EXPECT_TRUE(ThreadsBackTo(before));
      EXPECT_TRUE(finished);
      continue;
    }
    if (c.Tick == TTick::StartsItsTimerAgain) {
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!secondFired && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
      EXPECT_TRUE(secondFired);
    }
    owner.reset();
    EXPECT_TRUE(finished) << "the owner went while its tick still ran";
    EXPECT_EQ(TThread::RunningThreads(), before) << "a thread of the owner outlived it";
  }
}

// The same at the end of the process: main returns while the tick runs on. Each case
// runs in a fresh process, which must end with status 0 and no sanitizer report.
std::unique_ptr<TOwner> gOwner;  // destroyed among the statics, as a global component

[[noreturn]] void ExitWhileATickRunsOn(TTick aTick, bool aGlobalOwner) {
  auto local = std::make_unique<TOwner>();
  if (aGlobalOwner) gOwner = std::move(local);
  TOwner* raw = aGlobalOwner ? gOwner.get() : local.get();
  std::promise<void> stepped;
  std::future<void> steppedFuture = stepped.get_future();
  raw->Timer.Start(1, [&stepped, raw, aTick, aGlobalOwner] {
    if (aTick == TTick::StopsItsTimer)
      raw->Timer.Stop();
    else if (aGlobalOwner)
      gOwner.reset();
    stepped.set_value();
    std::this_thread::sleep_for(200ms);
    if (aTick == TTick::StopsItsTimer) ++raw->Touched;
    const char line[] = "the tick ran to its end\n";
    [[maybe_unused]] const ssize_t written = ::write(2, line, sizeof line - 1);
  }, "step");
  if (steppedFuture.wait_for(30s) != std::future_status::ready) std::_Exit(2);
  local.reset();
  std::exit(0);
}

TEST(ThreadOwnerExitTest, MainReturnsWhileATickThatStoppedItsTimerOrFreedItsOwnerRunsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The owner's destruction joins a tick that stopped its timer: the tick's line comes.
  EXPECT_EXIT(ExitWhileATickRunsOn(TTick::StopsItsTimer, false), ::testing::ExitedWithCode(0),
              "the tick ran to its end");
  EXPECT_EXIT(ExitWhileATickRunsOn(TTick::StopsItsTimer, true), ::testing::ExitedWithCode(0),
              "the tick ran to its end");
  // A tick that freed its owner is nobody's to wait for: the process ends anyway.
  EXPECT_EXIT(ExitWhileATickRunsOn(TTick::FreesItsOwner, true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace thread_owner_test
}  // namespace vrx
