#include "core/socket/vrxSocket_Notify.h"

#include "platform/rtl/Threads.h"

namespace vrx {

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
  FState->Open.store(false);
  TThread::RemoveQueuedEvents(aTag);
}

void vrxRaiseNotifyException(std::exception_ptr aE, const std::string& aText,
                             const std::function<void(const Exception&)>& aRaise) {
  if (!aE) return aRaise(Exception(aText));
  try {
    std::rethrow_exception(aE);
  } catch (Exception& e) {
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
    aFree();
    throw;
  }
  aFree();
}

}  // namespace vrx
