// The OAuth 2 provider server's check of a user's token (what every request to a
// private endpoint costs) with 10 and with 20,000 users signed in. The look-up goes
// through the digest index, so the larger list must stay within 2x the cost of the
// small one; a pass over every token per check would be thousands of times slower.
#include <benchmark/benchmark.h>

#include "auth/oauth/vrxHTTP_OAuth2_Server_Provider.h"
#include "core/base/vrxBase_Helpers.h"

#include <string>
#include <vector>

namespace {

using namespace vrx;

void ProviderTokenCheck(benchmark::State& aState) {
  auto provider = TComponent::Create<TvrxHTTPComponentServer_OAuth2_Provider>();
  const TDateTime expires = vrxNowUTC() + 1 / 24.0;
  std::vector<std::string> tokens;
  for (int64_t n = 0; n < aState.range(0); ++n)
    tokens.push_back(provider->AddToken(nullptr, "provider-token-" + std::to_string(n), "", expires, "")->ID);
  size_t next = 0;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(provider->ProviderAccessToken(tokens[next]));
    next = (next + 7919) % tokens.size();
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(ProviderTokenCheck)->Arg(10)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
