// Bounded waits of the tests for what another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace vrx::test {

// Polls aDone every few milliseconds until it holds or aTimeoutMs passed; the last
// look comes after the time is up, so a wait that ends on time is not a failure.
template <class F>
bool WaitUntil(F&& aDone, int aTimeoutMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() >= end) return aDone();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vrx::test
