// Starting, stopping and restarting a server from a control thread, against a server
// stand-in that records its switches.
#include "connections/server/vrxWebSocket_ServerThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vrx {
namespace server_thread_test {
namespace {

// Records each switch and each reported error as a Log entry under Lock and wakes Changed, so a
// test can wait for a given count; Active is atomic so tests read it without the lock. The
// destructor detaches Control, and the last tests expect this to wait for a switch under way and
// for every control thread to end.
class TFakeServer : public TvrxServerControlTarget {
public:
  ~TFakeServer() override { Control->Detach(); }

  bool GetServerActive() override { return Active.load(); }
  // OnSwitch runs first, so a hook can block or ask for more switches from inside a switch.
  // FailStart throws before anything is logged, so only the control's error entry shows it.
  // IgnoreStop turns a stop into a logged "start" with Active still true.
  void SetServerActive(bool aValue) override {
    if (OnSwitch) OnSwitch();
    if (aValue && FailStart) throw Exception("bind failed");
    if (!aValue && IgnoreStop) aValue = true;
    std::lock_guard lock(Lock);
    Active = aValue;
    Log.push_back(aValue ? "start" : "stop");
    Changed.notify_all();
  }
  void DoServerControlError(const std::string& aText) override {
    std::lock_guard lock(Lock);
    Log.push_back("error: " + aText);
    Changed.notify_all();
  }

  // Waits until the log holds aCount entries; false after two seconds.
  bool WaitForLog(size_t aCount) {
    std::unique_lock lock(Lock);
    // wait_for with a predicate returns the predicate's value, so false means two seconds passed
    // with fewer than aCount entries.
    return Changed.wait_for(lock, std::chrono::seconds(2), [&] { return Log.size() >= aCount; });
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(Lock);
    return Log;
  }

  TvrxServerControlPtr Control = std::make_shared<TvrxServerControl>(*this);
  std::atomic<bool> Active{false};
  std::function<void()> OnSwitch;
  bool FailStart = false;
  bool IgnoreStop = false;
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Log;
};

// Switches run on another thread, so each check of Active waits for the matching log entry first.
TEST(ServerThread, StartAndStopSwitchTheServerInAnotherThread) {
  TFakeServer server;
  TServerThread::Start(server.Control);
  ASSERT_TRUE(server.WaitForLog(1));
  EXPECT_TRUE(server.Active);
  TServerThread::Stop(server.Control);
  ASSERT_TRUE(server.WaitForLog(2));
  EXPECT_FALSE(server.Active);
  EXPECT_EQ(server.Entries(), (std::vector<std::string>{"start", "stop"}));
}

// The first ReStart finds the server inactive and only starts it (one entry); the second finds it
// active, so it stops and then starts it (three entries in all).
TEST(ServerThread, RestartStopsAnActiveServerFirstAndOnlyStartsAnInactiveOne) {
  TFakeServer server;
  TServerThread::ReStart(server.Control);
  ASSERT_TRUE(server.WaitForLog(1));
  EXPECT_EQ(server.Entries(), std::vector<std::string>{"start"});
  TServerThread::ReStart(server.Control);
  ASSERT_TRUE(server.WaitForLog(3));
  EXPECT_EQ(server.Entries(), (std::vector<std::string>{"start", "stop", "start"}));
  EXPECT_TRUE(server.Active);
}

// The thrown text reaches DoServerControlError as "error: bind failed". For stuck, the stop is
// logged as "start" and Active stays true, so the restart reports that the server did not stop and
// never starts it.
TEST(ServerThread, FailuresAreReportedAndARestartWhoseStopDidNotTakeEnds) {
  TFakeServer server;
  server.FailStart = true;
  TServerThread::Start(server.Control);
  ASSERT_TRUE(server.WaitForLog(1));
  EXPECT_EQ(server.Entries(), std::vector<std::string>{"error: bind failed"});

  TFakeServer stuck;
  stuck.Active = true;
  stuck.IgnoreStop = true;
  TServerThread::ReStart(stuck.Control);
  ASSERT_TRUE(stuck.WaitForLog(2));
  EXPECT_EQ(stuck.Entries(),
            (std::vector<std::string>{"start", "error: Server restart: the server did not stop."}));
}

// The control outlives its server here, and Start on a detached control must end on its own. In
// the second part the switch sleeps 100 ms, so reset() returns early only if destruction does not
// wait for it.
TEST(ServerThread, ADestroyedServerIsNeverTouchedAndDestructionWaitsForASwitchUnderWay) {
  const int before = TThread::RunningThreads();
  TvrxServerControlPtr control;
  {
    TFakeServer gone;
    control = gone.Control;
  }
  EXPECT_FALSE(control->Attached());
  TServerThread::Start(control);  // finds the link cut and ends without touching the server

  std::atomic<bool> entered{false}, finished{false};
  auto server = std::make_unique<TFakeServer>();
  server->OnSwitch = [&] {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  };
  TServerThread::Start(server->Control);
  // Polls in 1 ms steps, for about 30 s at most, until the switch has begun.
  for (int i = 0; i < 30000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(entered);
  server.reset();
  EXPECT_TRUE(finished) << "the server was destroyed while its switch ran";
  control.reset();
  EXPECT_EQ(TThread::RunningThreads(), before) << "a control thread outlived its server";
}

// Switches asked for from inside a switch (as a server's handler asks for them), then
// the server is destroyed at once: its destruction joins every control thread, and a
// process whose main returns meanwhile ends with status 0.
TEST(ServerThread, SwitchesAskedForByASwitchEndWithTheServer) {
  // For each method, the first switch asks for one more switch from inside itself; asked stops any
  // further requests. The server is then destroyed while that request may still be pending or
  // running.
  for (const char* method : {"start", "stop", "restart"}) {
    SCOPED_TRACE(method);
    const int before = TThread::RunningThreads();
    auto server = std::make_unique<TFakeServer>();
    std::atomic<int> asked{0};
    const std::string m = method;
    // raw is captured because server is reset later; the lambda is owned by the server it points
    // to.
    server->OnSwitch = [&, raw = server.get()] {
      if (asked++ > 0) return;
      if (m == "start") TServerThread::Start(raw->Control);
      if (m == "stop") TServerThread::Stop(raw->Control);
      if (m == "restart") TServerThread::ReStart(raw->Control);
    };
    TServerThread::Start(server->Control);
    ASSERT_TRUE(server->WaitForLog(1));
    server.reset();
    EXPECT_EQ(TThread::RunningThreads(), before) << "a control thread outlived its server";
  }
}

// A static server is destroyed during std::exit, while its switches keep asking for restarts, at
// most 22 times. _Exit(2) gives a distinct status if the first switch never logs.
[[noreturn]] void ExitWhileSwitchesAreAskedFor() {
  static TFakeServer server;  // as a program's global server
  std::atomic<int> asked{0};
  server.OnSwitch = [&asked] {
    if (asked++ > 20) return;
    TServerThread::ReStart(server.Control);
  };
  TServerThread::Start(server.Control);
  if (!server.WaitForLog(1)) std::_Exit(2);
  const char line[] = "main returns while the server switches\n";
  // Writes straight to descriptor 2, the stderr that EXPECT_EXIT matches against its pattern.
  [[maybe_unused]] const ssize_t written = ::write(2, line, sizeof line - 1);
  std::exit(0);
}

TEST(ServerThread, AProgramWhoseServerSwitchesItselfAtTheEndExitsCleanly) {
  // The "threadsafe" style re-runs the test binary in the child, so the child starts with no
  // threads left over from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileSwitchesAreAskedFor(), ::testing::ExitedWithCode(0), "main returns while the server switches");
}

}  // namespace
}  // namespace server_thread_test
}  // namespace vrx
