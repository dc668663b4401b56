// A time limit of its own for a test that could dead-lock: a test whose main thread
// hangs inside the code under test can never fail by itself, so a guard thread ends
// the program with a message once the limit has passed. The test then fails (the
// program's exit status) instead of holding CI until its global time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vrx::test {

class TDeadlockGuard {
public:
  TDeadlockGuard(std::string aWhat, int aLimitSeconds)
      : FWhat(std::move(aWhat)), FThread([this, aLimitSeconds] { Watch(aLimitSeconds); }) {}
  ~TDeadlockGuard() {
    {
      std::lock_guard lock(FLock);
      FDone = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  TDeadlockGuard(const TDeadlockGuard&) = delete;
  TDeadlockGuard& operator=(const TDeadlockGuard&) = delete;

private:
  void Watch(int aLimitSeconds) {
    std::unique_lock lock(FLock);
    if (FChanged.wait_for(lock, std::chrono::seconds(aLimitSeconds), [this] { return FDone; })) return;
    std::fprintf(stderr, "DEADLOCK: %s did not finish within %d s\n", FWhat.c_str(), aLimitSeconds);
    std::fflush(stderr);
    std::_Exit(3);
  }

  const std::string FWhat;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false;
  std::thread FThread;  // last: it reads the members above
};

}  // namespace vrx::test
