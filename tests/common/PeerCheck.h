// Tests backed by an independent peer that is installed by a step of its own (the npm
// packages of tests/interop and tests/interop/socketio2, ccxt, Debian's packages):
// outside CI a missing peer skips its tests, so that a developer's partial setup still
// runs the rest; under CI=true it fails them, so that a broken install step cannot
// pass as a run of skipped tests.
//
// A peer's check answers through PeerPresent(), and its tests keep the plain form:
//
//   inline bool SigningOracleInstalled() { return PeerPresent(exists(...), "npm ccxt"); }
//   if (!SigningOracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed";
//
// A failure recorded before GTEST_SKIP() leaves the test failed, not skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vrx::test {

// Whether this run is CI's: CI set to anything but empty, "0" or "false".
inline bool RunningInCI() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view v(ci);
  return !v.empty() && v != "0" && v != "false";
}

// aPresent, passed through; a missing peer under CI records a fatal failure on the
// running test, so that the test fails even when it goes on to skip, and a SetUp that
// skips does not go on to run the test's body (a nonfatal failure would let it).
inline bool PeerPresent(bool aPresent, std::string_view aWhat) {
  if (!aPresent && RunningInCI())
    [&] { FAIL() << aWhat << " is missing: under CI=true a test backed by it fails instead of skipping"; }();
  return aPresent;
}

}  // namespace vrx::test
