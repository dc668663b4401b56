/*
 * Counts failed sign-ins per case-folded user name and per address key in one map under one lock,
 * and turns the larger recent count into a growing wait. ReserveDelayMs prunes both keys' failures
 * to the window, picks the delay, and chains it after the later slot either key has reserved.
 * Failed adds to both keys; Succeeded drops only the name's record. Records come only from
 * failures, so a name or address that never failed holds no memory.
 */
#include "auth/oauth/vrxHTTP_OAuth2_Server_Throttle.h"

#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"
#include "platform/net/Resolve.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace vrx {

namespace {

// Converts seconds into the day fractions a TDateTime counts in.
constexpr double kThrottleSecondsPerDay = 86400.0;
// Failures beyond this many no longer lengthen the delay (1 s doubled up to 30 s).
constexpr size_t kCountedFailures = TvrxOAuth2SignInThrottle::kFreeFailures + 6;

std::string UserKey(std::string_view aUser) { return "u:" + LowerCase(std::string(aUser)); }
std::string AddressKey(std::string_view aAddress) { return "a:" + IdAddressKey(aAddress); }

// Trace: 5 failures give 1000 ms, 6 give 2000, 9 give 16000, and 10 double to 32000, cut to 30000;
// doubling stops once the cap is passed, so a large count cannot overflow.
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
  // An emptied record is erased, its NotBefore with it, so a key whose failures aged out costs no
  // memory.
  if (failures.empty()) {
    FRecords.erase(found);
    return 0;
  }
  return int(failures.size());
}

int32_t TvrxOAuth2SignInThrottle::ReserveDelayMs(std::string_view aUser, std::string_view aAddress,
                                                 TDateTime aNow) {
  const std::string keys[] = {UserKey(aUser), AddressKey(aAddress)};
  std::lock_guard lock(FLock);
  // Recent runs first, so stale failures and records are gone before any slot is read.
  const int32_t delay = DelayForFailures(std::max(Recent(keys[0], aNow), Recent(keys[1], aNow)));
  if (delay == 0) return 0;
  // The slot starts when the last one reserved for the name or the address ends, and
  // ends one delay later; both keep its end.
  TDateTime start = aNow;
  // Only keys that still have a record take part; e.g. NotBefore 2 s ahead and a 4000 ms delay end
  // the slot 6 s ahead, and 6000 is returned.
  for (const std::string& key : keys)
    if (const auto found = FRecords.find(key); found != FRecords.end()) start = std::max(start, found->second.NotBefore);
  const TDateTime end = start + delay / (kThrottleSecondsPerDay * 1000.0);
  for (const std::string& key : keys)
    if (const auto found = FRecords.find(key); found != FRecords.end()) found->second.NotBefore = end;
  return int32_t(std::min<double>(std::llround((end - aNow) * kThrottleSecondsPerDay * 1000.0), INT32_MAX));
}

void TvrxOAuth2SignInThrottle::AddFailure(const std::string& aKey, TDateTime aNow) {
  // Room is made only for a new key and before it is inserted, so the map never grows past
  // kMaxRecords.
  if (!FRecords.count(aKey)) MakeRoom(aNow);
  std::deque<TDateTime>& failures = FRecords[aKey].Failures;
  failures.push_back(aNow);
  if (failures.size() > kCountedFailures) failures.pop_front();
}

void TvrxOAuth2SignInThrottle::MakeRoom(TDateTime aNow) {
  if (FRecords.size() < kMaxRecords) return;
  const TDateTime since = aNow - kWindowSeconds / kThrottleSecondsPerDay;
  // Every record holds at least one failure here (emptied ones are erased), so back() is its
  // latest.
  std::erase_if(FRecords, [&](const auto& aRecord) {
    return aRecord.second.Failures.back() < since && aRecord.second.NotBefore <= aNow;
  });
  if (FRecords.size() < kMaxRecords) return;
  // Still full: the record whose latest failure is oldest goes, even if it has a slot reserved.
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
  // Only the name's record goes; the address keeps its failures, so one good sign-in does not end
  // the wait for others from that address.
  FRecords.erase(UserKey(aUser));
}

}  // namespace vrx
