// The authorization server's bearer-token check with few and with many live tokens:
// the cost of one check must not grow with the number of tokens the server holds
// (target: 20,000 live tokens within 2x the cost of 10). Each check looks up one of
// the live tokens, round robin, as the HTTP server's connection threads do.
//
// Run paired and repeated, and read the medians:
//   oauth2_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "auth/oauth/vrxHTTP_OAuth2_Server.h"

#include <string>
#include <vector>

namespace {

using namespace vrx;

struct TServerWithTokens {
  TComponentPtr<TvrxHTTPComponentServer_OAuth2> Server = TComponent::Create<TvrxHTTPComponentServer_OAuth2>();
  std::vector<std::string> Tokens;

  explicit TServerWithTokens(int aCount) {
    std::string id, secret;
    Server->RegisterApp("app", "https://app.example/cb", id, secret);
    const TDateTime expires = vrxNowUTC() + 1.0;  // a day: none expires during the run
    for (int i = 0; i < aCount; ++i) {
      Tokens.push_back(vrxOAuth2LongIdentifier());
      Server->AddToken("app", Tokens.back(), expires, "");
    }
  }
};

void BM_BearerTokenCheck(benchmark::State& state) {
  TServerWithTokens server(int(state.range(0)));
  const TvrxWSConnectionPtr none;
  size_t next = 0;
  for (auto _ : state) {
    const bool valid = server.Server->IsOAuth2TokenValid(none, server.Tokens[next]);
    benchmark::DoNotOptimize(valid);
    if (++next == server.Tokens.size()) next = 0;
  }
  state.counters["live_tokens"] = double(server.Server->Requests().Count());
}
BENCHMARK(BM_BearerTokenCheck)->Arg(10)->Arg(20000);

// An unknown token: the look-up that finds nothing (what an attacker's guesses cost).
void BM_UnknownTokenCheck(benchmark::State& state) {
  TServerWithTokens server(int(state.range(0)));
  const TvrxWSConnectionPtr none;
  const std::string unknown = vrxOAuth2LongIdentifier();
  for (auto _ : state) benchmark::DoNotOptimize(server.Server->IsOAuth2TokenValid(none, unknown));
}
BENCHMARK(BM_UnknownTokenCheck)->Arg(10)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
