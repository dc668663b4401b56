// The threads that run a listening server's connections.
//
// Every accepted connection gets one thread for its whole life (its set-up, every
// read and answer, its end), so a slow or stalled client costs its own thread only.
// Threads run with small stacks (StackBytes, 256 KiB) so that thousands of
// connections fit into memory; the code that runs on them keeps large buffers on the
// heap.
//
// TIdSchedulerOfThreadDefault starts a thread per connection and lets it end with
// the connection. TIdSchedulerOfThreadPool keeps up to PoolSize finished threads
// waiting for the next connection and starts PoolSize of them at Init.
// With MaxThreads above 0, Run refuses work while that many threads are busy: the
// server then closes the new connection at once instead of letting it wait for a
// thread that may never come free.
//
// Threading: Run may be called from any thread (a listener per binding); Init and
// Shutdown belong to the server's owner, never to a thread of this scheduler.
// Shutdown waits for the work under way; on the main thread it pumps the main-thread
// queue meanwhile, so work that waits for the main thread still ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vrx {

// The stack of a connection thread. Sanitizer builds need several times the stack
// for the same calls (red zones around every local), so they get more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t kIdConnectionStackBytes = 1024 * 1024;
#else
inline constexpr size_t kIdConnectionStackBytes = 256 * 1024;
#endif

class TIdScheduler {
public:
  TIdScheduler();
  TIdScheduler(const TIdScheduler&) = delete;
  TIdScheduler& operator=(const TIdScheduler&) = delete;
  // Shuts down first.
  virtual ~TIdScheduler();

  // Starts the threads that wait for work (the pool's); the server calls it when it
  // starts listening.
  void Init();
  // Runs aWork on a thread of its own. False, and aWork dropped, when MaxThreads
  // threads are busy, the scheduler is shutting down or no thread could be started.
  bool Run(std::function<void()> aWork);
  // Waits until all work has ended and every thread is gone; Run refuses work
  // meanwhile. Init may follow.
  void Shutdown();
  // Threads running work now.
  size_t ActiveYarns() const;
  // Threads in existence (busy and waiting).
  size_t ThreadCount() const;

  // Busy threads at most; 0: no limit.
  std::atomic<int32_t> MaxThreads{0};
  // Set before Init.
  size_t StackBytes = kIdConnectionStackBytes;

protected:
  // Finished threads kept waiting for work (0 for a thread per connection).
  int32_t GetPoolSize() const;
  void StorePoolSize(int32_t aValue);

private:
  struct TState;
  bool StartThread(std::function<void()> aWork);
  static void* ThreadMain(void* aArgument);

  std::shared_ptr<TState> FState;
};

class TIdSchedulerOfThreadDefault : public TIdScheduler {};

class TIdSchedulerOfThreadPool : public TIdScheduler {
public:
  int32_t PoolSize() const { return GetPoolSize(); }
  // Applies at the next Init and to threads finishing from now on.
  void SetPoolSize(int32_t aValue) { StorePoolSize(aValue); }
};

using TIdSchedulerPtr = std::shared_ptr<TIdScheduler>;

}  // namespace vrx
