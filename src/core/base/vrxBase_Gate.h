// The way into an object from its threads and from the objects it hands callbacks to
// (transport, connections, one-shot threads, token components). Close shuts the gate
// and waits until the calls in progress on other threads have returned; later calls
// do nothing. A component closes its gate first thing in BeforeDestroy, so a read
// thread that outlives a transport swap can never call into a component that is gone.
//
// A call takes no lock: a connection's read thread passes the gate once per message.
// It counts itself in before it reads the object, and Close clears the object before
// it reads the count (both sequentially consistent), so either the call finds no
// object or Close waits for it. The calls of one thread form a thread-local stack,
// from which Close tells how many of the calls in progress are its own thread's (it
// may close from inside a call): those are not waited for. A call that ends wakes
// Close only while one waits.
//
// A call made inside another call of the same thread through the same gate (each
// message of a read raised inside the read pass) is not counted: the outer call's
// count already keeps Close waiting until both have returned, and the object it read
// stays the one the inner call reads or, once Close has cleared it, none. So a stream
// of messages passes the gate without a locked instruction each.
//
// A call into a component holds it (TComponentHold): a handler the call raises, on
// this thread or on the main thread this one waits for in Synchronize, may destroy the
// component (a client destroyed from its OnDisconnect); its BeforeDestroy then runs at
// once and its memory lasts until the outermost call has returned, so the code of the
// call after the handler walks a component that says csDestroying, never freed memory.
#pragma once

#include "platform/rtl/Classes.h"
#include "platform/rtl/Threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>

namespace vrx::detail {

// One call in progress through a gate, on this thread's stack of calls.
class TvrxGateCall {
public:
  // A call through aGate, counted in the gate's calls unless this thread is inside a
  // counted one through it already.
  explicit TvrxGateCall(const void* aGate) : FGate(aGate), FCounted(Own(aGate) == 0), FPrevious(tInnermost) {
    tInnermost = this;
  }
  ~TvrxGateCall() { tInnermost = FPrevious; }
  TvrxGateCall(const TvrxGateCall&) = delete;
  TvrxGateCall& operator=(const TvrxGateCall&) = delete;

  bool Counted() const { return FCounted; }

  // This thread's counted calls in progress through aGate.
  static int32_t Own(const void* aGate) {
    int32_t count = 0;
    for (const TvrxGateCall* call = tInnermost; call; call = call->FPrevious)
      if (call->FGate == aGate && call->FCounted) ++count;
    return count;
  }

private:
  // Constant-initialised, so every file reaches it without a TLS wrapper call.
  static inline thread_local TvrxGateCall* tInnermost = nullptr;
  const void* FGate;
  const bool FCounted;
  TvrxGateCall* FPrevious;
};

template <class TClient>
class TvrxClientGate {
public:
  explicit TvrxClientGate(TClient* aClient) : FClient(aClient) {}

  template <class F>
  void Call(F&& aWork) {
    struct TInside {
      TvrxClientGate& Gate;
      TvrxGateCall Call{&Gate};
      explicit TInside(TvrxClientGate& aGate) : Gate(aGate) {
        if (Call.Counted()) Gate.FInside.fetch_add(1);
      }
      ~TInside() {
        if (Call.Counted()) Gate.Leave();
      }
    } inside(*this);
    TClient* client = FClient.load();
    if (!client) return;
    if constexpr (std::is_base_of_v<TComponent, TClient>) {
      TComponentHold hold(client);
      aWork(*client);
    } else {
      aWork(*client);
    }
  }

  // aServedCalls: calls in progress on threads that wait for this one (a read thread
  // whose handler, synchronised to this thread, closes the gate), each inside one
  // counted call: they return only after this thread has, so they are not waited
  // for either, as this thread's own are not.
  void Close(int32_t aServedCalls = 0) {
    FClient.store(nullptr);
    // Calls of this thread are the ones it is returning through; only the others are
    // waited for.
    const int32_t own = TvrxGateCall::Own(this) + aServedCalls;
    if (FInside.load() <= own) return;
    FClosers.fetch_add(1);
    {
      // A call may wait for the main thread (events it synchronises): keep it running.
      std::unique_lock lock(FLock);
      TThread::WaitRunningQueue(lock, FLeft, [&] { return FInside.load() <= own; }, 5, 5);
    }
    FClosers.fetch_sub(1);
  }

private:
  void Leave() {
    FInside.fetch_sub(1);
    // A Close counts itself in FClosers before it reads FInside: with none counted,
    // the one to come sees this call gone.
    if (FClosers.load() == 0) return;
    { std::lock_guard lock(FLock); }
    FLeft.notify_all();
  }

  std::atomic<TClient*> FClient;
  // Calls in progress on every thread, and Close calls waiting for them.
  std::atomic<int32_t> FInside{0}, FClosers{0};
  std::mutex FLock;
  std::condition_variable FLeft;
};

}  // namespace vrx::detail
