#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "MainThreadPump.h"

namespace vrx {
namespace threads_test {
namespace {

using namespace std::chrono_literals;

// Loops until terminated, counting its rounds.
class TCountingThread : public TThread {
public:
  explicit TCountingThread(std::atomic<bool>* aDestroyed = nullptr) : TThread("counting"), FDestroyed(aDestroyed) {}
  ~TCountingThread() override {
    TerminateAndWait();
    if (FDestroyed) *FDestroyed = true;
  }
  std::atomic<int> Rounds{0};
  std::atomic<int> Executes{0};

protected:
  void Execute() override {
    ++Executes;
    while (!Terminated()) {
      ++Rounds;
      WaitForTermination(1);
    }
  }

private:
  std::atomic<bool>* FDestroyed;
};

class TLambdaThread : public TThread {
public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> aBody) : FBody(std::move(aBody)) {}
  ~TLambdaThread() override { TerminateAndWait(); }
  using TThread::WaitForTermination;

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(TLambdaThread&)> FBody;
};

template <class Pred>
bool Eventually(Pred aPred, std::chrono::milliseconds aLimit = 30000ms) {
  auto until = std::chrono::steady_clock::now() + aLimit;
  while (!aPred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TThreadTest, RunsUntilTerminatedAndWaitForJoins) {
  TThreadPtr<TCountingThread> t(new TCountingThread());
  EXPECT_FALSE(t->Running());
  t->Start();
  ASSERT_TRUE(Eventually([&] { return t->Rounds > 2; }));
  t->Terminate();
  t->WaitFor();
  EXPECT_FALSE(t->Running());
  EXPECT_TRUE(t->Terminated());
}

TEST(TThreadTest, StartAfterTheEndRunsExecuteAgain) {
  TThreadPtr<TCountingThread> t(new TCountingThread());
  t->Start();
  t->TerminateAndWait();
  t->Start();
  ASSERT_TRUE(Eventually([&] { return t->Executes == 2; }));
  EXPECT_FALSE(t->Terminated());
}

TEST(TThreadTest, StartWhileTerminatedButRunningKeepsItRunning) {
  TThreadPtr<TCountingThread> t(new TCountingThread());
  t->Start();
  t->Terminate();
  t->Start();
  int seen = t->Rounds;
  ASSERT_TRUE(Eventually([&] { return t->Rounds > seen + 2; }));
  EXPECT_TRUE(t->Running());
}

// A Start that comes while a terminated thread is on its way out (Execute has seen
// the flag, OnTerminate still runs) is not lost: Execute runs again.
TEST(TThreadTest, StartWhileTheThreadEndsRunsExecuteAgain) {
  TThreadPtr<TCountingThread> t(new TCountingThread());
  std::atomic<bool> ending{false}, starting{false};
  t->OnTerminate = [&](TThread*) {
    if (t->Executes != 1) return;
    ending = true;
    Eventually([&] { return starting.load(); });
    // Holds the thread in its way out while the Start below comes in.
    std::this_thread::sleep_for(200ms);
  };
  t->Start();
  t->Terminate();
  ASSERT_TRUE(Eventually([&] { return ending.load(); }));
  starting = true;
  t->Start();
  ASSERT_TRUE(Eventually([&] { return t->Executes == 2 && t->Rounds > 0; }));
  EXPECT_TRUE(t->Running());
  EXPECT_FALSE(t->Terminated());
}

// A second Start of a thread that runs never makes Execute run twice.
TEST(TThreadTest, StartOfARunningThreadLeavesItAlone) {
  TThreadPtr<TCountingThread> t(new TCountingThread());
  t->Start();
  t->Start();
  ASSERT_TRUE(Eventually([&] { return t->Rounds > 2; }));
  t->Start();
  t->TerminateAndWait();
  EXPECT_EQ(t->Executes, 1);
}

TEST(TThreadTest, ExceptionLeavingExecuteIsKeptNotFatal) {
  TThreadPtr<TLambdaThread> t(new TLambdaThread([](TLambdaThread&) { throw EConvertError("bad"); }));
  t->Start();
  t->WaitFor();
  ASSERT_TRUE(t->FatalException());
  try {
    std::rethrow_exception(t->FatalException());
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), "bad");
  }
}

// Once Execute has left with an exception (FatalException tells so), the thread is
// on its way out: a Start then waits for its end and runs Execute afresh. Many rounds,
// since the start used to be lost only when it came before the thread had marked
// its end.
TEST(TThreadTest, StartAfterExecuteThrewRunsItAgainEveryTime) {
  std::atomic<int> executes{0};
  TThreadPtr<TLambdaThread> t(new TLambdaThread([&](TLambdaThread&) {
    ++executes;
    throw EConvertError("bad");
  }));
  constexpr int kRounds = 2000;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int before = executes.load();
    t->Start();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!t->FatalException() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(t->FatalException()) << "round " << round;
    t->Start();
    t->WaitFor();
    lost += executes.load() != before + 2;
  }
  EXPECT_EQ(lost, 0) << "starts lost in " << kRounds << " rounds";
  EXPECT_EQ(executes.load(), 2 * kRounds);
}

TEST(TThreadTest, WaitForFromTheThreadItselfRaises) {
  std::promise<std::string> result;
  TThreadPtr<TLambdaThread> t(new TLambdaThread([&](TLambdaThread& self) {
    try {
      self.WaitFor();
      result.set_value("returned");
    } catch (const EThread&) {
      result.set_value("EThread");
    }
  }));
  t->Start();
  EXPECT_EQ(result.get_future().get(), "EThread");
}

// The process-wide joiner deletes a thread handed to it once the thread has ended,
// in the order they end: one still at work holds up no other. Nothing of either is
// left running once the joiner has them both.
TEST(TThreadJoinerTest, JoinsEachThreadHandedToItOnceItEndsWhateverTheOrder) {
  const int before = TThread::RunningThreads();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blockedGone{false}, countingGone{false};
  struct TBlocked : TLambdaThread {
    TBlocked(std::shared_future<void> aReleased, std::atomic<bool>* aGone)
        : TLambdaThread([aReleased](TLambdaThread&) { aReleased.wait(); }), Gone(aGone) {}
    ~TBlocked() override {
      TerminateAndWait();
      *Gone = true;
    }
    std::atomic<bool>* Gone;
  };
  std::unique_ptr<TBlocked> blocked(new TBlocked(released, &blockedGone));
  blocked->Start();
  std::unique_ptr<TCountingThread> counting(new TCountingThread(&countingGone));
  counting->Start();
  TCountingThread* raw = counting.get();
  ASSERT_TRUE(Eventually([&] { return raw->Rounds > 0; }));
  TThread::JoinLater(std::move(blocked));
  raw->Terminate();
  TThread::JoinLater(std::move(counting));
  EXPECT_TRUE(Eventually([&] { return countingGone.load(); })) << "held up by a thread still at work";
  EXPECT_FALSE(blockedGone);
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return blockedGone.load(); }));
  EXPECT_TRUE(TThread::WaitForRunningThreads(before, 30000));
  // A thread never started is deleted as well.
  std::atomic<bool> idleGone{false};
  TThread::JoinLater(std::make_unique<TCountingThread>(&idleGone));
  EXPECT_TRUE(Eventually([&] { return idleGone.load(); }));
}

TEST(TThreadJoinerTest, WorkNoOwnerWaitsForRunsOnAThreadTheJoinerEnds) {
  const int before = TThread::RunningThreads();
  std::promise<std::thread::id> ran;
  TThread::RunJoinedLater([&] { ran.set_value(std::this_thread::get_id()); }, "oneshot");
  auto id = ran.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(TThread::WaitForRunningThreads(before, 30000));
}

TEST(MainThreadQueueTest, SynchronizeRunsOnTheMainThreadAndWaits) {
  test::MainThreadPump pump;
  std::thread::id ranOn;
  int value = 0;
  std::thread worker([&] {
    TThread::Synchronize([&] {
      ranOn = std::this_thread::get_id();
      value = 42;
    });
    EXPECT_EQ(value, 42);  // visible because Synchronize waited
  });
  worker.join();
  EXPECT_EQ(ranOn, pump.Id());
}

// A handler on the main thread that a thread waits for in Synchronize must know it:
// waiting there for that thread to end would never end. IsServing holds for the
// waiting thread only, while its work runs (also further down, when that work pumps
// the queue and runs other work), and for no other thread.
TEST(MainThreadQueueTest, IsServingTellsWhoseSynchronisedWorkIsRunning) {
  test::MainThreadPump pump;
  bool servingWaiter = false, servingOther = true;
  std::thread::id waiter;
  std::thread worker([&] {
    waiter = std::this_thread::get_id();
    TThread::Synchronize([&] {
      servingWaiter = TThread::IsServing(waiter);
      servingOther = TThread::IsServing(pump.Id());
    });
  });
  worker.join();
  EXPECT_TRUE(servingWaiter);
  EXPECT_FALSE(servingOther);
  // Queued work: its thread does not wait, so nobody is served.
  std::promise<bool> queued;
  std::thread queuer([&] {
    const std::thread::id self = std::this_thread::get_id();
    TThread::Queue([&queued, self] { queued.set_value(TThread::IsServing(self)); });
  });
  queuer.join();
  auto result = queued.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_FALSE(TThread::IsServing(waiter));
}

TEST(MainThreadQueueTest, SynchronizeReraisesTheWorksExceptionInTheCaller) {
  test::MainThreadPump pump;
  std::string caught;
  std::thread worker([&] {
    try {
      TThread::Synchronize([] { throw EListError("from main"); });
    } catch (const EListError& e) {
      caught = e.Message();
    }
  });
  worker.join();
  EXPECT_EQ(caught, "from main");
  EXPECT_EQ(pump.Errors(), 0);
}

TEST(MainThreadQueueTest, QueueReturnsAtOnceAndRunsLaterOnTheMainThread) {
  test::MainThreadPump pump;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::thread::id> ranOn;
  // The first item blocks the pump, so the second can only run after Queue returned.
  TThread::Queue([released] { released.wait(); });
  TThread::Queue([&] { ranOn.set_value(std::this_thread::get_id()); });
  release.set_value();
  EXPECT_EQ(ranOn.get_future().get(), pump.Id());
}

TEST(MainThreadQueueTest, QueueOnTheMainThreadRunsInlineUnlessForced) {
  int runs = 0;
  TThread::Queue([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  TThread::Queue([&] { ++runs; }, nullptr, true);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(TThread::CheckSynchronize());
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(TThread::CheckSynchronize());
}

TEST(MainThreadQueueTest, CheckSynchronizeWaitsForWorkUpToTheTimeout) {
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    TThread::Queue([&] { ran = true; });
  });
  bool any = false;
  for (int i = 0; i < 300 && !any; ++i) any = TThread::CheckSynchronize(100);
  worker.join();
  EXPECT_TRUE(any);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(TThread::CheckSynchronize(10));
}

TEST(MainThreadQueueTest, ExceptionOfQueuedWorkReachesThePumpAndKeepsTheRest) {
  int runs = 0;
  TThread::Queue([] { throw EConvertError("queued"); }, nullptr, true);
  TThread::Queue([&] { ++runs; }, nullptr, true);
  EXPECT_THROW(TThread::CheckSynchronize(), EConvertError);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(TThread::CheckSynchronize());
  EXPECT_EQ(runs, 1);
}

TEST(MainThreadQueueTest, RemoveQueuedEventsDropsTaggedWork) {
  int tag = 0, runs = 0;
  TThread::Queue([&] { runs += 1; }, &tag, true);
  TThread::Queue([&] { runs += 10; }, nullptr, true);
  TThread::RemoveQueuedEvents(&tag);
  TThread::CheckSynchronize();
  EXPECT_EQ(runs, 10);
}

TEST(MainThreadQueueTest, WaitForOnTheMainThreadServesSynchronizeOfThatThread) {
  int value = 0;
  TThreadPtr<TLambdaThread> t(new TLambdaThread([&](TLambdaThread&) { TThread::Synchronize([&] { value = 7; }); }));
  t->Start();
  t->WaitFor();  // would dead-lock if it did not pump the queue
  EXPECT_EQ(value, 7);
}

TEST(MainThreadQueueTest, CheckSynchronizeOffTheMainThreadRaises) {
  std::string caught;
  std::thread worker([&] {
    try {
      TThread::CheckSynchronize();
    } catch (const EThread&) {
      caught = "EThread";
    }
  });
  worker.join();
  EXPECT_EQ(caught, "EThread");
}

// An owner's one-shot threads are joined before the owner is gone: once JoinAll has
// returned, each one's work has returned and its thread has ended. A one-shot that
// destroys its owner (the set among it) is not joined by itself: it is handed to the
// process-wide joiner, and counted among the running threads until that has joined it.
TEST(OneShotThreadsTest, JoinAllWaitsForEachThreadAndOneThatEndsItsOwnerGoesToTheJoiner) {
  const int before = TThread::RunningThreads();
  {
    TOneShotThreads threads;
    std::atomic<int> done{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 3; ++i)
      threads.Run([&done, released] {
        released.wait();
        ++done;
      }, "owned");
    EXPECT_EQ(TThread::RunningThreads(), before + 3);
    std::thread releaser([&release] { release.set_value(); });
    threads.JoinAll();
    releaser.join();
    EXPECT_EQ(done.load(), 3);
    EXPECT_EQ(TThread::RunningThreads(), before);
  }
  {
    auto owner = std::make_unique<TOneShotThreads>();
    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
    owner->Run([&owner, &ended] {
      owner.reset();  // JoinAll on its own thread
      ended.set_value();
    }, "ends its owner");
    ASSERT_EQ(endedFuture.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(TThread::WaitForRunningThreads(before, 30000));
  }
}

// One-shot threads of a namespace-scope owner, as a program's global component holds
// them, one of which uses the crypto library for the first time while the process
// ends: nothing waits for it but its owner's destructor, which joins it, and OpenSSL
// is still whole then. The exit handler below is registered after the owner was made,
// so it runs before the owner's destructor and is the moment the thread learns that
// the process is ending.
std::mutex gExitLock;
std::condition_variable gExitChanged;
bool gExitBegun = false;

void SignalExitBegun() {
  {
    std::lock_guard lock(gExitLock);
    gExitBegun = true;
  }
  gExitChanged.notify_all();
}

[[noreturn]] void ExitWhileAOneShotStartsOpenSSL() {
  static TOneShotThreads owner;
  owner.Run(
      [] {
        {
          std::unique_lock lock(gExitLock);
          if (!gExitChanged.wait_for(lock, 30s, [] { return gExitBegun; })) return;
        }
        // The exit goes on meanwhile, up to the owner's destructor.
        std::this_thread::sleep_for(100ms);
        unsigned char bytes[32];
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        for (int i = 0; i < 100; ++i) {
          if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
          if (EVP_Digest(bytes, sizeof bytes, digest, &size, EVP_sha256(), nullptr) != 1) std::abort();
        }
        const char line[] = "the one-shot finished its work\n";
        [[maybe_unused]] const ssize_t written = ::write(2, line, sizeof line - 1);
      },
      "exit test");
  std::atexit(SignalExitBegun);
  std::exit(0);
}

TEST(ThreadsExitTest, AGlobalOwnersOneShotUsingOpenSSLFirstAtExitIsJoinedAndServedToItsEnd) {
  // A fresh process: a fork of this one would count threads it does not have.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileAOneShotStartsOpenSSL(), ::testing::ExitedWithCode(0), "the one-shot finished its work");
}

// A thread that outlived its owner (handed to the joiner) and is still at work when
// main returns: the process ends with status 0, without waiting for it.
[[noreturn]] void ExitWhileTheJoinerHoldsAThreadAtWork() {
  auto thread = std::make_unique<TLambdaThread>([](TLambdaThread& self) { self.WaitForTermination(20000); });
  thread->Start();
  TThread::JoinLater(std::move(thread));  // never terminated: it runs to the end
  const char line[] = "main returns\n";
  [[maybe_unused]] const ssize_t written = ::write(2, line, sizeof line - 1);
  std::exit(0);
}

TEST(ThreadsExitTest, AThreadTheJoinerHoldsDoesNotHoldUpTheEndOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(ExitWhileTheJoinerHoldsAThreadAtWork(), ::testing::ExitedWithCode(0), "main returns");
  // Generous for a fresh process under a sanitizer; an exit that waited for the
  // thread would take its 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

// A thread held by a namespace-scope owner, as a program's global component holds its
// threads, that uses OpenSSL for the first time after the owner was made and goes on
// using it until the owner's destructor, at the end of the process, ends it: a last
// round comes after that, so it surely runs behind every exit handler registered
// after the owner was made. Any failure of OpenSSL ends the process with a fault.
class TOpenSSLUntilTheEndThread : public TThread {
public:
  TOpenSSLUntilTheEndThread() : TThread("openssl at exit") {}
  ~TOpenSSLUntilTheEndThread() override { TerminateAndWait(); }
  std::promise<void> FirstRound;

protected:
  void Execute() override {
    UseOpenSSL();
    FirstRound.set_value();
    while (!WaitForTermination(1)) UseOpenSSL();
    UseOpenSSL();
    const char line[] = "OpenSSL served the thread to its end\n";
    [[maybe_unused]] const ssize_t written = ::write(2, line, sizeof line - 1);
  }

private:
  static void UseOpenSSL() {
    unsigned char bytes[32];
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
    if (EVP_Digest(bytes, sizeof bytes, digest, &size, EVP_sha256(), nullptr) != 1) std::abort();
  }
};

TThreadPtr<TOpenSSLUntilTheEndThread> gOpenSSLUntilTheEnd;

[[noreturn]] void ExitWhileAGlobalsThreadUsesOpenSSL() {
  gOpenSSLUntilTheEnd.reset(new TOpenSSLUntilTheEndThread());
  std::future<void> firstRound = gOpenSSLUntilTheEnd->FirstRound.get_future();
  gOpenSSLUntilTheEnd->Start();
  if (firstRound.wait_for(30s) != std::future_status::ready) std::_Exit(2);
  std::exit(0);
}

// Found with a one-shot thread that used OpenSSL first while main returned: OpenSSL's
// own clean-up, registered at its first use, ran before the owner's destructor and
// freed the tables beneath the thread (a crash in the random generator).
TEST(ThreadsExitTest, AThreadThatUsesOpenSSLFirstAfterItsGlobalOwnerWasMadeUsesItToItsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileAGlobalsThreadUsesOpenSSL(), ::testing::ExitedWithCode(0),
              "OpenSSL served the thread to its end");
}

}  // namespace
}  // namespace threads_test
}  // namespace vrx
