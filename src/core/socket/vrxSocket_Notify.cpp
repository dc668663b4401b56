/*
 * Implements the outcome that a waiting producer reads, the thread-local slot through which a
 * scope hands that outcome to the next record its thread adds, the hand-over of runners to the
 * main thread, and helpers that turn a stored exception into an Exception to raise. An outcome
 * goes from pending to raising (Begin), then to done or failed (Finish). Drop and a giving-up
 * Await move only a pending outcome to dropped, so the runner and a withdrawing waiter race under
 * one lock and only one of them wins.
 */
#include "core/socket/vrxSocket_Notify.h"

#include "platform/rtl/Threads.h"

namespace vrx {

namespace {

// The outcome the calling thread's next record takes, and whether one took it.
thread_local std::shared_ptr<TvrxNotifyOutcome> tAwaited;
// Stays true after Take until the scope ends, so that HandOver can tell that this thread waits for
// its record itself.
thread_local bool tAwaitedTaken = false;

}  // namespace

bool TvrxNotifyOutcome::Begin() {
  std::lock_guard lock(FLock);
  if (FState != osPending) return false;
  FState = osRaising;
  return true;
}

void TvrxNotifyOutcome::Finish(bool aFailed) {
  {
    std::lock_guard lock(FLock);
    // A dropped or withdrawn record never began, so a late Finish leaves its state alone.
    if (FState != osRaising) return;
    FState = aFailed ? osFailed : osDone;
  }
  FChanged.notify_all();
}

void TvrxNotifyOutcome::Drop() {
  {
    std::lock_guard lock(FLock);
    if (FState != osPending) return;
    FState = osDropped;
  }
  FChanged.notify_all();
}

TvrxNotifyOutcome::TState TvrxNotifyOutcome::Await(std::chrono::steady_clock::time_point aDeadline,
                                                   const std::function<bool()>& aGiveUp) {
  std::unique_lock lock(FLock);
  for (;;) {
    if (FState != osPending && FState != osRaising) return FState;
    const auto now = std::chrono::steady_clock::now();
    const bool late = now >= aDeadline;
    bool giveUp = late;
    if (!giveUp && aGiveUp) {
      // The lock is released around aGiveUp so that the runner can Begin or Finish meanwhile; the
      // state is checked again afterwards.
      lock.unlock();
      giveUp = aGiveUp();
      lock.lock();
      if (FState != osPending && FState != osRaising) return FState;
    }
    // A raising handler cannot be withdrawn; once the deadline has passed it yields osRaising
    // below.
    if (giveUp && FState == osPending) {
      // Withdrawn: the runner will pass the record by.
      FState = osDropped;
      return FState;
    }
    if (late) return FState;
    // Waits are capped at 20 ms so that aGiveUp is polled; for example, a deadline 1 s away waits
    // in 20 ms rounds.
    FChanged.wait_for(lock, std::min<std::chrono::steady_clock::duration>(aDeadline - now, std::chrono::milliseconds(20)));
  }
}

TvrxNotifyOutcomeScope::TvrxNotifyOutcomeScope(std::shared_ptr<TvrxNotifyOutcome> aOutcome)
    : FSaved(std::move(tAwaited)), FSavedTaken(tAwaitedTaken) {
  tAwaited = std::move(aOutcome);
  tAwaitedTaken = false;
}

TvrxNotifyOutcomeScope::~TvrxNotifyOutcomeScope() {
  tAwaited = std::move(FSaved);
  tAwaitedTaken = FSavedTaken;
}

std::shared_ptr<TvrxNotifyOutcome> TvrxNotifyOutcomeScope::Take() {
  if (!tAwaited) return nullptr;
  tAwaitedTaken = true;
  // The move empties the slot, so a second record in the same scope gets no outcome.
  return std::move(tAwaited);
}

bool TvrxNotifyOutcomeScope::Taken() { return tAwaitedTaken; }

void TvrxNotifyHandOver::HandOver(const void* aTag, bool aWait, std::function<void()> aRunner, bool aForceQueue) {
  std::weak_ptr<TState> state = FState;
  auto runner = [state, run = std::move(aRunner)] {
    std::shared_ptr<TState> s = state.lock();
    if (s && s->Open.load()) run();
  };
  if (aWait)
    TThread::Synchronize(std::move(runner));
  else
    TThread::Queue(std::move(runner), aTag, aForceQueue);
}

void TvrxNotifyHandOver::Close(const void* aTag) {
  // Open is cleared first, so a runner already taken off the queue still does nothing.
  FState->Open.store(false);
  TThread::RemoveQueuedEvents(aTag);
}

void vrxRaiseNotifyException(std::exception_ptr aE, const std::string& aText,
                             const std::function<void(const Exception&)>& aRaise) {
  if (!aE) return aRaise(Exception(aText));
  try {
    std::rethrow_exception(aE);
  } catch (Exception& e) {
    // The message is set on the original object, so its class and data survive.
    if (e.Message().empty()) e.SetMessage(aText);
    aRaise(e);
  } catch (const std::exception& e) {
    aRaise(Exception(*e.what() ? std::string(e.what()) : aText));
  } catch (...) {
    aRaise(Exception(aText));
  }
}

std::string vrxNotifyExceptionText(std::exception_ptr aE) {
  try {
    if (aE) std::rethrow_exception(aE);
  } catch (const Exception& e) {
    if (!e.Message().empty()) return e.Message();
  } catch (const std::exception& e) {
    if (*e.what()) return e.what();
  } catch (...) {
  }
  return "Unknown exception.";
}

void vrxRaiseThenFree(const std::function<void()>& aRaise, const std::function<void()>& aFree) {
  try {
    aRaise();
  } catch (...) {
    // aFree runs exactly once on either path.
    aFree();
    throw;
  }
  aFree();
}

}  // namespace vrx
