// The Binance REST clients against the Binance fixture
// (tests/interop/services/binance_fixture.py): one fixture program per test
// program, TLS verified against the kit's CA, every host of the clients' options
// pointed at it, a fixed clock and the key and secret the fixture checks.
#pragma once

#include "apis/rest/binance/vrxHTTP_API_Binance.h"
#include "apis/rest/binance/vrxHTTP_API_Binance_Signing.h"

#include "../../../common/ServiceFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace vrx::test {

inline constexpr const char* kBinanceKey = "vrx-test-key";
inline constexpr const char* kBinanceSecret = "vrx-test-secret";
inline constexpr int64_t kBinanceClock = 1700000000000;
// "timestamp=" and the fixed clock, as every signed request writes it.
inline const std::string kBinanceTimestamp = "timestamp=" + std::to_string(kBinanceClock);

inline TRestFixture* NewBinanceFixture() {
  return new TRestFixture(true, "interop/services/binance_fixture.py",
                          std::string("--api-key ") + kBinanceKey + " --api-secret " + kBinanceSecret);
}

// Every host of aEndpoints at the fixture.
inline void PointAt(TRestFixture& aFixture, TvrxHTTPBinance_Endpoints& aEndpoints) {
  const std::string host = aFixture.URL("");
  aEndpoints.Spot = aEndpoints.SpotTestNet = aEndpoints.US = host;
  aEndpoints.FuturesUSDT = aEndpoints.FuturesCOIN = aEndpoints.FuturesTestNet = host;
}

// A client of the fixture with the fixture's credentials and the fixed clock.
inline void PrepareBinanceClient(TRestFixture& aFixture, TvrxHTTP_API_Binance& aClient) {
  TvrxHTTPBinance_Options& o = aClient.BinanceOptions();
  o.ApiKey = kBinanceKey;
  o.ApiSecret = kBinanceSecret;
  PointAt(aFixture, o.Endpoints);
  aClient.TLSOptions().RootCertFile = aFixture.CAFile();
  aClient.Clock = [] { return kBinanceClock; };
}

// A test suite sharing one fixture program among its cases; each case starts with
// an empty record and the default answers.
class BinanceFixtureSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Fixture = NewBinanceFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  void SetUp() override { Fixture->Reset(); }
  static inline TRestFixture* Fixture = nullptr;
};

// aParams with their signature under the fixture's secret, as the client sends them.
inline std::string SignedParams(const std::string& aParams) {
  return vrxBinanceSignedQuery(aParams, kBinanceSecret);
}

}  // namespace vrx::test
