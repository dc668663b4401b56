// Paired measurements of our code against a peer doing the same work, for ratios
// that hold still on a loaded machine.
//
// A ratio taken from two separate timing runs (ours for a second, then the peer's
// for a second) moves with whatever else the machine does in between: other builds,
// frequency steps, the other run's cache footprint. Here both sides run in the same
// rounds instead, each doing the same fixed amount of work per round. A round runs
// each side's share in two halves, nested: ours, peer, peer, ours or the mirror
// image, drawn at random, so that a machine getting slower or faster during the round
// weighs on both sides alike. The per-round ratio drops what hit both sides; the
// median over the rounds drops the rounds a disturbance hit unevenly. The spread
// (quartiles and extremes of the per-round ratios) tells how far to trust the median.
//
// A half is as short as can be timed well (MinHalfMs; a single call when the call is
// longer): code run many times back to back finds its own memory blocks, branch
// history and cache lines ready, and the side that profits more from that gains on
// the other the longer the halves are (the JSON reader gained about a sixth on
// nlohmann with halves of nine calls). In a program a call is surrounded by other
// work, which the other side's call stands in for.
//
// The C library's allocator may give large freed blocks back to the system and take
// them again on the next call, through page faults whose cost follows the load of the
// whole machine; interleaved with a peer that allocates differently this can happen
// on some calls and not on others. HoldFreedMemory keeps freed memory in the process,
// as a long-running server's allocator does once its thresholds have adapted.
//
// Ratios are "speed-up": the peer's time over ours, above 1.0 when ours is faster.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

namespace vrx::bench {

struct TPairOptions {
  // Odd, so the median is one of the rounds.
  int Rounds = 101;
  double MinHalfMs = 1;
  unsigned Seed = 20240611;
};

struct TPairResult {
  std::string Name, Ours, Peer;
  int Rounds = 0;
  long Repeats = 0;  // calls of the work per side and half-round
  // Medians of the per-call times over the rounds.
  double OursMs = 0, PeerMs = 0;
  // The per-round ratio peer / ours: median, quartiles and extremes.
  double Ratio = 0, RatioP25 = 0, RatioP75 = 0, RatioMin = 0, RatioMax = 0;
};

// Call first thing in main.
inline void HoldFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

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
  // Warm both up (caches, allocator, lazy set-up), then size the halves on the
  // slower side so that neither is too short to time.
  aOurs();
  aPeer();
  long half = 1;
  for (;;) {
    const double slower = std::max(detail::Seconds(aOurs, half), detail::Seconds(aPeer, half));
    if (slower * 1000 >= aOptions.MinHalfMs || half >= (1L << 30)) break;
    half = slower <= 0 ? half * 10
                       : std::max(half + 1, long(double(half) * aOptions.MinHalfMs * 1.2 / (slower * 1000)));
  }

  std::mt19937 rng(aOptions.Seed);
  std::vector<double> ours, peer, ratios;
  for (int round = 0; round < aOptions.Rounds; ++round) {
    double o = 0, p = 0;
    if (rng() & 1) {
      o += detail::Seconds(aOurs, half);
      p += detail::Seconds(aPeer, half);
      p += detail::Seconds(aPeer, half);
      o += detail::Seconds(aOurs, half);
    } else {
      p += detail::Seconds(aPeer, half);
      o += detail::Seconds(aOurs, half);
      o += detail::Seconds(aOurs, half);
      p += detail::Seconds(aPeer, half);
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
  r.Repeats = half;
  r.OursMs = detail::Quantile(ours, 0.5) * 1000 / double(2 * half);
  r.PeerMs = detail::Quantile(peer, 0.5) * 1000 / double(2 * half);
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
  std::printf("%-26s %-10s %11.4f %-10s %11.4f %7.3fx  %.3f..%-8.3f %.3f..%.3f  (%d rounds, halves of %ld)\n",
              r.Name.c_str(), r.Ours.c_str(), r.OursMs, r.Peer.c_str(), r.PeerMs, r.Ratio, r.RatioP25,
              r.RatioP75, r.RatioMin, r.RatioMax, r.Rounds, r.Repeats);
  std::fflush(stdout);
}

// Reads "--rounds=N", "--min-half-ms=X" and "--seed=N" from the command line, removing
// them, so that the remaining arguments can go to Google Benchmark.
inline TPairOptions ParsePairOptions(int& argc, char** argv) {
  TPairOptions options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      options.Rounds = std::max(1, std::stoi(arg.substr(9))) | 1;
    } else if (arg.rfind("--min-half-ms=", 0) == 0) {
      options.MinHalfMs = std::stod(arg.substr(14));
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
