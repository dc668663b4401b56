#include "apis/streams/common/vrxWebSocket_API_Requests.h"

#include "connections/client/vrxWebSocket_Client.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace vrx {

std::string vrxAPIRequestTimedOutText(const std::string& aStep) { return "The " + aStep + " did not end in time."; }

std::string vrxAPIRequestCancelledText(const std::string& aStep) {
  return "The connection was cancelled during the " + aStep + ".";
}

uint64_t vrxAPIActivationCount(const TvrxWSAPI_client& aAPI) {
  if (auto* client = dynamic_cast<TvrxWSClient*>(aAPI.Client())) return client->Activations();
  return 0;
}

int32_t vrxAPIRequestDeadlineMs(const TvrxWSAPI_client& aAPI) {
  if (auto* client = dynamic_cast<TvrxWSClient*>(aAPI.Client())) return client->Options().EffectiveHandshakeTimeoutMs();
  return kvrxHTTPHeadTimeOutMs;
}

// One request under way. Done (set when the request returns, before its HTTP object
// goes) ends the watcher and keeps both the watcher and Cancel from touching the
// object afterwards.
struct TvrxAPIRequests::TWatch {
  std::mutex Lock;
  std::condition_variable Wake;
  TvrxIdHTTP* HTTP = nullptr;
  bool Done = false;
  bool TimedOut = false;

  void Abort() {
    std::lock_guard lock(Lock);
    if (HTTP) HTTP->Abort();
  }
};

void TvrxAPIRequests::Reset(uint64_t aCount) {
  std::lock_guard lock(FLock);
  if (aCount == 0 || FCancelledAt < aCount) FCancelled = false;
}

void TvrxAPIRequests::Cancel(uint64_t aCount) {
  std::vector<std::shared_ptr<TWatch>> watches;
  {
    std::lock_guard lock(FLock);
    FCancelled = true;
    FCancelledAt = std::max(FCancelledAt, aCount);
    watches = FWatches;
  }
  for (const auto& watch : watches) watch->Abort();
}

void TvrxAPIRequests::Cancel() { Cancel(UINT64_MAX); }

bool TvrxAPIRequests::Cancelled() const {
  std::lock_guard lock(FLock);
  return FCancelled;
}

std::string TvrxAPIRequests::Run(TvrxIdHTTP& aHTTP, int32_t aDeadlineMs, const std::string& aStep,
                                 const std::function<std::string()>& aRequest) {
  const int32_t deadline = std::max(aDeadlineMs, 1);
  if (aHTTP.ConnectTimeout <= 0 || aHTTP.ConnectTimeout > deadline) aHTTP.ConnectTimeout = deadline;
  if (aHTTP.ReadTimeout <= 0 || aHTTP.ReadTimeout > deadline) aHTTP.ReadTimeout = deadline;
  auto watch = std::make_shared<TWatch>();
  watch->HTTP = &aHTTP;
  {
    std::lock_guard lock(FLock);
    if (FCancelled) throw EvrxAPIRequestCancelled(vrxAPIRequestCancelledText(aStep));
    FWatches.push_back(watch);
  }
  // The deadline's watch is joined once the request has ended (after `end` below has
  // told it so): it outlives neither the request nor the component.
  TOneShotThreads watcher;
  struct TEnd {
    TvrxAPIRequests& Self;
    const std::shared_ptr<TWatch>& Watch;
    ~TEnd() {
      {
        std::lock_guard lock(Watch->Lock);
        Watch->Done = true;
        Watch->HTTP = nullptr;
      }
      Watch->Wake.notify_all();
      std::lock_guard lock(Self.FLock);
      Self.FWatches.erase(std::remove(Self.FWatches.begin(), Self.FWatches.end(), Watch), Self.FWatches.end());
    }
  } end{*this, watch};
  watcher.Run(
      [watch, deadline] {
        std::unique_lock lock(watch->Lock);
        if (watch->Wake.wait_for(lock, std::chrono::milliseconds(deadline), [&] { return watch->Done; })) return;
        watch->TimedOut = true;
        if (watch->HTTP) watch->HTTP->Abort();
      },
      "APIRequestDeadline");
  try {
    return aRequest();
  } catch (const EIdHTTPAborted&) {
    bool timedOut;
    {
      std::lock_guard lock(watch->Lock);
      timedOut = watch->TimedOut;
    }
    if (!timedOut) throw EvrxAPIRequestCancelled(vrxAPIRequestCancelledText(aStep));
    throw TvrxWSException(vrxAPIRequestTimedOutText(aStep));
  }
}

}  // namespace vrx
