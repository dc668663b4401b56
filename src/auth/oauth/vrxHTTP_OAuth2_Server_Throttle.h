// How long the authorization server lets a sign-in wait before it checks the user:
// after 5 failed sign-ins for one user name, or from one address, within 15 minutes,
// each further attempt for that name or from that address waits 1 s, then 2 s, 4 s
// and so on, at most 30 s (the longer of the two). Password guessing slows to a crawl,
// while the user's own sign-in still goes through: a delay, never a lock-out, so
// nobody can shut a user out by failing on purpose. A successful sign-in clears its
// user name's failures.
//
// Each attempt reserves its slot: every name and address keeps a "not before" time,
// and an attempt that must wait starts at the later of now and that time, then pushes
// it on by its own delay. So attempts sent side by side queue up (the tenth of ten
// waits ten delays) instead of all waiting the same short time. User names are
// counted case-folded (ASCII), so "ALICE" and "alice" share their failures and a
// success as either clears both; addresses are counted by IdAddressKey (an IPv6
// client by its /64).
//
// Times are the server's clock (UTC date-times, as DoGetNow gives them), so that tests
// move it. At most MaxRecords names and addresses are remembered: when full, those
// without a failure in the window and without a reserved slot go first, then the
// oldest.
//
// Threading: every operation takes the throttle's own lock; any thread.
#pragma once

#include "core/base/vrxBase_Helpers.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vrx {

class TvrxOAuth2SignInThrottle {
public:
  static constexpr int kFreeFailures = 5;
  static constexpr int32_t kWindowSeconds = 15 * 60;
  static constexpr int32_t kFirstDelayMs = 1000;
  static constexpr int32_t kMaxDelayMs = 30000;
  static constexpr size_t kMaxRecords = 10000;

  // Reserves the slot of a sign-in of aUser from aAddress at aNow and gives the wait
  // before its check; 0 (nothing reserved) when neither has failed kFreeFailures times
  // in the window.
  int32_t ReserveDelayMs(std::string_view aUser, std::string_view aAddress, TDateTime aNow);
  void Failed(std::string_view aUser, std::string_view aAddress, TDateTime aNow);
  void Succeeded(std::string_view aUser);

private:
  struct TRecord {
    std::deque<TDateTime> Failures;  // oldest first; at most the ones that count
    TDateTime NotBefore = 0;         // the end of the last slot reserved
  };
  // Failures of a key within the window before aNow; under the lock.
  int Recent(const std::string& aKey, TDateTime aNow);
  void AddFailure(const std::string& aKey, TDateTime aNow);
  void MakeRoom(TDateTime aNow);

  std::mutex FLock;
  std::unordered_map<std::string, TRecord> FRecords;  // "u:" + user name, "a:" + address
};

}  // namespace vrx
