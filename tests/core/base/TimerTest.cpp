#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "../../platform/rtl/MainThreadPump.h"
#include "core/base/vrxBase_Classes.h"

namespace vrx {
namespace timer_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class Pred>
bool Eventually(Pred aPred, std::chrono::milliseconds aLimit = 30000ms) {
  auto until = Clock::now() + aLimit;
  while (!aPred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A timer that reports its destruction.
class TProbeTimer : public TvrxTimer {
public:
  explicit TProbeTimer(std::atomic<bool>& aDestroyed) : TvrxTimer(false), FDestroyed(aDestroyed) { Start(); }
  ~TProbeTimer() override { FDestroyed = true; }

private:
  std::atomic<bool>& FDestroyed;
};

TEST(TvrxComponent_BaseTest, VersionAndStates) {
  auto c = TComponent::Create<TvrxComponent_Base>();
  EXPECT_EQ(c->GetVersion(), "2023.2.0");
  EXPECT_EQ(c->Version(), "2023.2.0");
  EXPECT_FALSE(c->IsDesigning());
  c->SetLoading(true);
  EXPECT_TRUE(c->IsLoading());
  EXPECT_FALSE(c->IsDestroying());
}

TEST(TvrxTimerTest, DefaultsAndPeriodRoundedUpToTenthsOfASecond) {
  // Counted from before the timer's thread starts its first wait, so that every
  // firing lies at least a whole number of 200 ms periods after it.
  const auto start = Clock::now();
  auto timer = std::make_unique<TvrxTimer>();
  EXPECT_EQ(timer->Interval(), 60000);
  EXPECT_EQ(timer->NotifyEvents(), neNoSync);
  std::atomic<int> fired{0};
  std::atomic<int64_t> firstAtMs{0};
  timer->OnTimer = [&](TvrxTimer*) {
    if (fired.load() == 0)
      firstAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ++fired;
  };
  timer->SetInterval(150);  // waits 200 ms per cycle
  timer->SetEnabled(true);
  // The wait begun with the 60 s default takes the new interval at once: five
  // firings come long before a minute, however slowly a busy machine runs them.
  ASSERT_TRUE(Eventually([&] { return fired.load() >= 5; }, 30000ms));
  vrxFreeThread(timer);
  EXPECT_EQ(timer, nullptr);
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // No firing before 200 ms, and never more than one per 200 ms that passed: a
  // period of 150 ms (not rounded up) would give 5 firings in 750 ms. A held-up
  // timer thread only gives fewer.
  EXPECT_GE(firstAtMs.load(), 190);
  EXPECT_LE(int64_t(fired.load()) * 190, elapsedMs) << fired.load() << " firings in " << elapsedMs << " ms";
}

TEST(TvrxTimerTest, DisableStopsPromptlyWithoutFiringAndEnableRunsItAgain) {
  auto timer = std::make_unique<TvrxTimer>();
  std::atomic<int> fired{0};
  timer->OnTimer = [&](TvrxTimer*) { ++fired; };
  // An interval that a busy machine cannot let pass between enabling and disabling
  // (at 300 ms a thread held up that long saw it fire; seconds are within reach of
  // a loaded machine too).
  timer->SetInterval(60000);
  timer->SetEnabled(true);
  std::this_thread::sleep_for(100ms);
  timer->SetEnabled(false);
  // The wait is one 100 ms step; waiting out the interval would take a minute.
  ASSERT_TRUE(Eventually([&] { return !timer->Running(); }, 30000ms));
  // The thread has ended: nothing fires any more, not even the firing it was
  // waiting for.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fired.load(), 0);

  timer->SetInterval(100);
  timer->SetEnabled(true);
  EXPECT_TRUE(Eventually([&] { return fired >= 2; }));
  EXPECT_TRUE(timer->Enabled());
}

TEST(TvrxTimerTest, HandlerExceptionGoesToOnExceptionAndTheTimerFiresAgain) {
  auto timer = std::make_unique<TvrxTimer>();
  std::atomic<int> fired{0}, reported{0};
  std::promise<std::string> first;
  timer->OnTimer = [&](TvrxTimer*) {
    ++fired;
    throw EConvertError("'x' is not a valid integer value");
  };
  timer->OnException = [&](TvrxTimer* sender, const Exception& e) {
    EXPECT_EQ(sender, timer.get());
    if (reported++ == 0) first.set_value(std::string(e.ClassName()) + ": " + e.Message());
  };
  timer->SetInterval(50);
  timer->SetEnabled(true);
  EXPECT_EQ(first.get_future().get(), "EConvertError: 'x' is not a valid integer value");
  EXPECT_TRUE(Eventually([&] { return reported >= 3; }));
  vrxFreeThread(timer);
}

TEST(TvrxTimerTest, HandlerExceptionWithoutOnExceptionIsDroppedAndFiringGoesOn) {
  auto timer = std::make_unique<TvrxTimer>();
  std::atomic<int> fired{0};
  timer->OnTimer = [&](TvrxTimer*) {
    ++fired;
    throw std::runtime_error("not ours");
  };
  timer->SetInterval(50);
  timer->SetEnabled(true);
  EXPECT_TRUE(Eventually([&] { return fired >= 3; }));
  EXPECT_FALSE(timer->FatalException());
  vrxFreeThread(timer);
}

TEST(VrxFreeThreadTest, FromInsideItsOwnHandlerReturnsAtOnceAndFreesAfterwards) {
  std::atomic<bool> destroyed{false}, returned{false}, destroyedBeforeReturn{false};
  std::unique_ptr<TProbeTimer> timer(new TProbeTimer(destroyed));
  timer->OnTimer = [&](TvrxTimer*) {
    vrxFreeThread(timer);
    destroyedBeforeReturn = destroyed.load();
    std::this_thread::sleep_for(50ms);  // the timer must outlive its handler
    destroyedBeforeReturn = destroyedBeforeReturn || destroyed.load();
    returned = true;
  };
  timer->SetInterval(10);
  timer->SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return destroyed.load(); }));
  EXPECT_TRUE(returned);
  EXPECT_FALSE(destroyedBeforeReturn);
  EXPECT_EQ(timer, nullptr);
}

TEST(VrxFreeThreadTest, FromAnotherThreadWaitsForTheRunningHandler) {
  std::atomic<bool> destroyed{false}, inHandler{false}, handlerDone{false};
  std::unique_ptr<TProbeTimer> timer(new TProbeTimer(destroyed));
  timer->OnTimer = [&](TvrxTimer*) {
    inHandler = true;
    std::this_thread::sleep_for(200ms);
    handlerDone = true;
  };
  timer->SetInterval(10);
  timer->SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return inHandler.load(); }));
  EXPECT_TRUE(timer->IsExecuting());
  vrxFreeThread(timer);
  EXPECT_TRUE(handlerDone);
  EXPECT_TRUE(destroyed);
}

TEST(TvrxTimerMainThreadTest, AsynchronousAndSynchronousModesFireOnTheMainThread) {
  test::MainThreadPump pump;
  for (TwsNotifyEvent mode : {neAsynchronous, neSynchronous}) {
    SCOPED_TRACE(int(mode));
    auto timer = std::make_unique<TvrxTimer>();
    std::atomic<int> onMain{0}, elsewhere{0};
    timer->OnTimer = [&](TvrxTimer*) { (std::this_thread::get_id() == pump.Id() ? onMain : elsewhere)++; };
    timer->SetNotifyEvents(mode);
    timer->SetInterval(20);
    timer->SetEnabled(true);
    EXPECT_TRUE(Eventually([&] { return onMain >= 3; }));
    vrxFreeThread(timer);
    EXPECT_EQ(elsewhere.load(), 0);
  }
}

TEST(TvrxTimerMainThreadTest, FreeFromAHandlerRunningOnTheMainThreadDoesNotDeadlock) {
  test::MainThreadPump pump;
  for (TwsNotifyEvent mode : {neAsynchronous, neSynchronous}) {
    SCOPED_TRACE(int(mode));
    std::atomic<bool> destroyed{false}, freed{false};
    std::unique_ptr<TProbeTimer> timer(new TProbeTimer(destroyed));
    timer->OnTimer = [&](TvrxTimer*) {
      if (freed.exchange(true)) return;
      vrxFreeThread(timer);
    };
    timer->SetNotifyEvents(mode);
    timer->SetInterval(10);
    timer->SetEnabled(true);
    EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
    EXPECT_EQ(timer, nullptr);
  }
}

TEST(TvrxTimerMainThreadTest, QueuedFiringAfterTheTimerIsGoneDoesNothing) {
  // No pump: queued firings pile up, then the timer is freed before they run.
  auto timer = std::make_unique<TvrxTimer>();
  std::atomic<int> fired{0};
  timer->OnTimer = [&](TvrxTimer*) { ++fired; };
  timer->SetNotifyEvents(neAsynchronous);
  timer->SetInterval(1);
  timer->SetEnabled(true);
  std::this_thread::sleep_for(350ms);
  vrxFreeThread(timer);
  TThread::CheckSynchronize();
  EXPECT_EQ(fired.load(), 0);
}

TEST(TvrxTimerMainThreadTest, QueuedFiringsAfterAHandlerFreedItsTimerDoNothing) {
  // No pump: firings pile up; the first one frees the timer from inside its handler,
  // and the firings behind it must not reach the handler (or whatever it captured).
  std::atomic<bool> destroyed{false};
  std::unique_ptr<TProbeTimer> timer(new TProbeTimer(destroyed));
  std::atomic<int> fired{0};
  timer->OnTimer = [&](TvrxTimer*) {
    ++fired;
    vrxFreeThread(timer);
  };
  timer->SetNotifyEvents(neAsynchronous);
  timer->SetInterval(1);
  timer->SetEnabled(true);
  std::this_thread::sleep_for(350ms);
  // However few firings a busy machine queued meanwhile, the first one runs (and
  // frees the timer); the ones behind it, then or later, do not.
  ASSERT_TRUE(Eventually([&] {
    TThread::CheckSynchronize();
    return fired.load() >= 1;
  }));
  EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
  TThread::CheckSynchronize();
  EXPECT_EQ(fired.load(), 1);
}

TEST(TvrxIdThreadTest, LoopsRunUntilTerminated) {
  class TRunner : public TvrxIdThread {
  public:
    TRunner() : TvrxIdThread(false, true, "runner") { Start(); }
    ~TRunner() override { TerminateAndWait(); }
    std::atomic<int> Runs{0};

  protected:
    void Run() override {
      ++Runs;
      WaitForTermination(1);
    }
  };
  TThreadPtr<TRunner> t(new TRunner());
  EXPECT_EQ(t->DebugName(), "runner");
  EXPECT_TRUE(Eventually([&] { return t->Runs > 3; }));
  vrxFreeThread(t);
  EXPECT_EQ(t, nullptr);
}

}  // namespace
}  // namespace timer_test
}  // namespace vrx
