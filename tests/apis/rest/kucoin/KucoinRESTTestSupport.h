// The KuCoin REST clients against the KuCoin fixture
// (tests/interop/services/kucoin_fixture.py): TLS verified against the kit's CA, every
// endpoint of the clients' options pointed at it, the fixture's credentials and a
// fixed clock that the fixture holds the timestamps against.
#pragma once

#include "apis/rest/kucoin/vrxHTTP_API_Kucoin.h"

#include "../../../common/ServiceFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace vrx::test {

inline constexpr const char* kKucoinKey = "kc-key";
inline constexpr const char* kKucoinSecret = "kc-secret";
inline constexpr const char* kKucoinPassphrase = "kc-pass";
inline constexpr int64_t kKucoinClock = 1700000000000;

inline void PointAt(const std::string& aHost, TvrxHTTPKucoin_Endpoints& aEndpoints) {
  aEndpoints.Spot = aEndpoints.SpotSandBox = aEndpoints.Futures = aEndpoints.FuturesSandBox = aHost;
}

// A client of aFixture with its credentials and the fixed clock (which the fixture
// is set to as well).
inline void PrepareKucoinClient(TRestFixture& aFixture, TvrxHTTP_API_Kucoin& aClient) {
  TvrxHTTPKucoin_Options& o = aClient.KucoinOptions();
  o.ApiKey = kKucoinKey;
  o.ApiSecret = kKucoinSecret;
  o.ApiPassphrase = kKucoinPassphrase;
  PointAt(aFixture.URL(""), o.Endpoints);
  aClient.TLSOptions().RootCertFile = aFixture.CAFile();
  aClient.Clock = [] { return kKucoinClock; };
  aFixture.Command("{\"cmd\": \"clock\", \"ms\": " + std::to_string(kKucoinClock) + "}");
}

inline TRestFixture* NewKucoinFixture() {
  return new TRestFixture(true, "interop/services/kucoin_fixture.py",
                          std::string("--api-key ") + kKucoinKey + " --api-secret " + kKucoinSecret +
                              " --passphrase " + kKucoinPassphrase);
}

}  // namespace vrx::test
