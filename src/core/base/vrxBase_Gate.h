// The way into an object from its threads and from the objects it hands callbacks to
// (transport, connections, one-shot threads, token components). Close shuts the gate
// and waits until the calls in progress on other threads have returned; later calls
// do nothing. A component closes its gate first thing in BeforeDestroy, so a read
// thread that outlives a transport swap can never call into a component that is gone.
#pragma once

#include "platform/rtl/Threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vrx::detail {

template <class TClient>
class TvrxClientGate {
public:
  explicit TvrxClientGate(TClient* aClient) : FClient(aClient) {}

  template <class F>
  void Call(F&& aWork) {
    TClient* client = Enter();
    if (!client) return;
    struct TLeave {
      TvrxClientGate& Gate;
      ~TLeave() { Gate.Leave(); }
    } leave{*this};
    aWork(*client);
  }

  void Close() {
    std::unique_lock lock(FLock);
    FClient = nullptr;
    // Calls of this thread are the ones it is returning through; only the others are
    // waited for.
    auto othersDone = [this] {
      const auto self = std::this_thread::get_id();
      return std::all_of(FCalls.begin(), FCalls.end(), [&](const TCalls& aCall) { return aCall.Thread == self; });
    };
    while (!othersDone()) {
      FLeft.wait_for(lock, std::chrono::milliseconds(5));
      if (othersDone() || !TThread::IsMainThread()) continue;
      // A call may wait for the main thread (events it synchronises): keep it running.
      lock.unlock();
      try {
        TThread::CheckSynchronize(0);
      } catch (...) {
      }
      lock.lock();
    }
  }

private:
  // The calls in progress per thread: a few threads at most, so a short list (its
  // memory stays when a thread's count drops to 0, unlike a map's node).
  struct TCalls {
    std::thread::id Thread;
    int Count;
  };

  TClient* Enter() {
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(FLock);
    if (!FClient) return nullptr;
    auto it = std::find_if(FCalls.begin(), FCalls.end(), [&](const TCalls& c) { return c.Thread == self; });
    if (it != FCalls.end())
      ++it->Count;
    else
      FCalls.push_back({self, 1});
    return FClient;
  }

  void Leave() {
    const auto self = std::this_thread::get_id();
    bool closing;
    {
      std::lock_guard lock(FLock);
      auto it = std::find_if(FCalls.begin(), FCalls.end(), [&](const TCalls& c) { return c.Thread == self; });
      if (it != FCalls.end() && --it->Count == 0) {
        *it = FCalls.back();
        FCalls.pop_back();
      }
      // Only Close waits for FLeft, and it cleared FClient under the lock before it
      // looked at the calls: a Leave before that was seen by its look.
      closing = FClient == nullptr;
    }
    if (closing) FLeft.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FLeft;
  TClient* FClient;
  std::vector<TCalls> FCalls;
};

}  // namespace vrx::detail
