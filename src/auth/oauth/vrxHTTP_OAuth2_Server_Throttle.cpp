#include "auth/oauth/vrxHTTP_OAuth2_Server_Throttle.h"

#include <algorithm>
#include <vector>

namespace vrx {

namespace {

constexpr double kThrottleSecondsPerDay = 86400.0;
// Failures beyond this many no longer lengthen the delay (1 s doubled up to 30 s).
constexpr size_t kCountedFailures = TvrxOAuth2SignInThrottle::kFreeFailures + 6;

std::string UserKey(std::string_view aUser) { return "u:" + std::string(aUser); }
std::string AddressKey(std::string_view aAddress) { return "a:" + std::string(aAddress); }

int32_t DelayForFailures(int aFailures) {
  if (aFailures < TvrxOAuth2SignInThrottle::kFreeFailures) return 0;
  int64_t delay = TvrxOAuth2SignInThrottle::kFirstDelayMs;
  for (int n = TvrxOAuth2SignInThrottle::kFreeFailures; n < aFailures && delay < TvrxOAuth2SignInThrottle::kMaxDelayMs;
       ++n)
    delay *= 2;
  return int32_t(std::min<int64_t>(delay, TvrxOAuth2SignInThrottle::kMaxDelayMs));
}

}  // namespace

int TvrxOAuth2SignInThrottle::Recent(const std::string& aKey, TDateTime aNow) {
  const auto found = FRecords.find(aKey);
  if (found == FRecords.end()) return 0;
  std::deque<TDateTime>& failures = found->second.Failures;
  const TDateTime since = aNow - kWindowSeconds / kThrottleSecondsPerDay;
  while (!failures.empty() && failures.front() < since) failures.pop_front();
  if (failures.empty()) {
    FRecords.erase(found);
    return 0;
  }
  return int(failures.size());
}

int32_t TvrxOAuth2SignInThrottle::DelayMs(std::string_view aUser, std::string_view aAddress, TDateTime aNow) {
  std::lock_guard lock(FLock);
  return DelayForFailures(std::max(Recent(UserKey(aUser), aNow), Recent(AddressKey(aAddress), aNow)));
}

void TvrxOAuth2SignInThrottle::AddFailure(const std::string& aKey, TDateTime aNow) {
  if (!FRecords.count(aKey)) MakeRoom(aNow);
  std::deque<TDateTime>& failures = FRecords[aKey].Failures;
  failures.push_back(aNow);
  if (failures.size() > kCountedFailures) failures.pop_front();
}

void TvrxOAuth2SignInThrottle::MakeRoom(TDateTime aNow) {
  if (FRecords.size() < kMaxRecords) return;
  const TDateTime since = aNow - kWindowSeconds / kThrottleSecondsPerDay;
  std::erase_if(FRecords, [&](const auto& aRecord) { return aRecord.second.Failures.back() < since; });
  if (FRecords.size() < kMaxRecords) return;
  const auto oldest = std::min_element(FRecords.begin(), FRecords.end(), [](const auto& a, const auto& b) {
    return a.second.Failures.back() < b.second.Failures.back();
  });
  FRecords.erase(oldest);
}

void TvrxOAuth2SignInThrottle::Failed(std::string_view aUser, std::string_view aAddress, TDateTime aNow) {
  std::lock_guard lock(FLock);
  AddFailure(UserKey(aUser), aNow);
  AddFailure(AddressKey(aAddress), aNow);
}

void TvrxOAuth2SignInThrottle::Succeeded(std::string_view aUser) {
  std::lock_guard lock(FLock);
  FRecords.erase(UserKey(aUser));
}

}  // namespace vrx
