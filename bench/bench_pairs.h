// Paired measurements of our code against a peer doing the same work, for ratios
// that hold still on a loaded machine.
//
// A ratio taken from two separate timing runs (ours for a second, then the peer's
// for a second) moves with whatever else the machine does in between: other builds,
// frequency steps, the other run's cache footprint. Here both sides run in the same
// rounds instead: each round runs ours and the peer once, in an order drawn at
// random, each doing the same fixed amount of work (the work is repeated until one
// side's round lasts at least MinRoundMs, and that count is kept for both sides and
// every round). A disturbance then hits both halves of a round alike, and the
// per-round ratio drops it; the median over the rounds drops the rounds it hit
// unevenly. The spread (quartiles and extremes of the per-round ratios) tells how far
// to trust the median.
//
// Ratios are "speed-up": the peer's time over ours, above 1.0 when ours is faster.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vrx::bench {

struct TPairOptions {
  // Odd, so the median is one of the rounds.
  int Rounds = 31;
  double MinRoundMs = 25;
  unsigned Seed = 20240611;
};

struct TPairResult {
  std::string Name, Ours, Peer;
  int Rounds = 0;
  long Repeats = 0;  // calls of the work per side and round
  // Medians of the per-call times over the rounds.
  double OursMs = 0, PeerMs = 0;
  // The per-round ratio peer / ours: median, quartiles and extremes.
  double Ratio = 0, RatioP25 = 0, RatioP75 = 0, RatioMin = 0, RatioMax = 0;
};

namespace detail {

inline double Seconds(const std::function<void()>& aWork, long aRepeats) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < aRepeats; ++i) aWork();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The value at fraction aAt (0..1) of the sorted values, by nearest rank.
inline double Quantile(std::vector<double> aValues, double aAt) {
  std::sort(aValues.begin(), aValues.end());
  const size_t i = size_t(aAt * double(aValues.size() - 1) + 0.5);
  return aValues[std::min(i, aValues.size() - 1)];
}

}  // namespace detail

// Runs aOurs and aPeer in paired rounds; each must do the same work on every call.
inline TPairResult RunPair(const std::string& aName, const std::string& aOursName,
                           const std::function<void()>& aOurs, const std::string& aPeerName,
                           const std::function<void()>& aPeer, const TPairOptions& aOptions = {}) {
  // Warm both up (caches, allocator, lazy set-up), then size the round on the slower
  // side so that neither half is too short to time.
  aOurs();
  aPeer();
  long repeats = 1;
  for (;;) {
    const double slower = std::max(detail::Seconds(aOurs, repeats), detail::Seconds(aPeer, repeats));
    if (slower * 1000 >= aOptions.MinRoundMs || repeats >= (1L << 30)) break;
    repeats = slower <= 0 ? repeats * 10
                          : std::max(repeats + 1, long(double(repeats) * aOptions.MinRoundMs * 1.2 / (slower * 1000)));
  }

  std::mt19937 rng(aOptions.Seed);
  std::vector<double> ours, peer, ratios;
  for (int round = 0; round < aOptions.Rounds; ++round) {
    double o, p;
    if (rng() & 1) {
      o = detail::Seconds(aOurs, repeats);
      p = detail::Seconds(aPeer, repeats);
    } else {
      p = detail::Seconds(aPeer, repeats);
      o = detail::Seconds(aOurs, repeats);
    }
    ours.push_back(o);
    peer.push_back(p);
    ratios.push_back(p / o);
  }

  TPairResult r;
  r.Name = aName;
  r.Ours = aOursName;
  r.Peer = aPeerName;
  r.Rounds = aOptions.Rounds;
  r.Repeats = repeats;
  r.OursMs = detail::Quantile(ours, 0.5) * 1000 / double(repeats);
  r.PeerMs = detail::Quantile(peer, 0.5) * 1000 / double(repeats);
  r.Ratio = detail::Quantile(ratios, 0.5);
  r.RatioP25 = detail::Quantile(ratios, 0.25);
  r.RatioP75 = detail::Quantile(ratios, 0.75);
  r.RatioMin = detail::Quantile(ratios, 0);
  r.RatioMax = detail::Quantile(ratios, 1);
  return r;
}

inline void PrintPairsHeader() {
  std::printf("%-26s %-10s %11s %-10s %11s %8s  %-15s %s\n", "pair", "ours", "ms/call", "peer", "ms/call",
              "speed-up", "quartiles", "min..max (per-round peer/ours)");
}

inline void PrintPair(const TPairResult& r) {
  std::printf("%-26s %-10s %11.4f %-10s %11.4f %7.3fx  %.3f..%-8.3f %.3f..%.3f  (%d rounds x %ld)\n",
              r.Name.c_str(), r.Ours.c_str(), r.OursMs, r.Peer.c_str(), r.PeerMs, r.Ratio, r.RatioP25,
              r.RatioP75, r.RatioMin, r.RatioMax, r.Rounds, r.Repeats);
  std::fflush(stdout);
}

// Reads "--rounds=N" and "--min-round-ms=X" from the command line, removing them, so
// that the remaining arguments can go to Google Benchmark.
inline TPairOptions ParsePairOptions(int& argc, char** argv) {
  TPairOptions options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      options.Rounds = std::max(1, std::stoi(arg.substr(9))) | 1;
    } else if (arg.rfind("--min-round-ms=", 0) == 0) {
      options.MinRoundMs = std::stod(arg.substr(15));
    } else if (arg.rfind("--seed=", 0) == 0) {
      options.Seed = unsigned(std::stoul(arg.substr(7)));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

}  // namespace vrx::bench
