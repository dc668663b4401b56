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
#include <map>
#include <mutex>
#include <thread>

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
      return std::all_of(FCalls.begin(), FCalls.end(), [&](const auto& aCall) { return aCall.first == self; });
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
  TClient* Enter() {
    std::lock_guard lock(FLock);
    if (!FClient) return nullptr;
    ++FCalls[std::this_thread::get_id()];
    return FClient;
  }

  void Leave() {
    {
      std::lock_guard lock(FLock);
      auto it = FCalls.find(std::this_thread::get_id());
      if (it != FCalls.end() && --it->second == 0) FCalls.erase(it);
    }
    FLeft.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FLeft;
  TClient* FClient;
  std::map<std::thread::id, int> FCalls;
};

}  // namespace vrx::detail
