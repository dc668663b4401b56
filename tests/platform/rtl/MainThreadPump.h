// A stand-in main thread for tests: it marks itself as the main thread and pumps the
// main-thread queue until the fixture ends, then hands the role back to the test.
#pragma once

#include <atomic>
#include <thread>

#include "platform/rtl/Threads.h"

namespace vrx::test {

class MainThreadPump {
public:
  MainThreadPump() {
    std::atomic<bool> ready{false};
    FThread = std::thread([this, &ready] {
      TThread::SetMainThread();
      ready = true;
      while (!FStop) {
        try {
          TThread::CheckSynchronize(5);
        } catch (...) {
          ++FErrors;
        }
      }
    });
    while (!ready) std::this_thread::yield();
  }
  ~MainThreadPump() {
    FStop = true;
    FThread.join();
    TThread::SetMainThread();
  }
  std::thread::id Id() const { return FThread.get_id(); }
  int Errors() const { return FErrors; }

private:
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<int> FErrors{0};
};

}  // namespace vrx::test
