// What the market-data stream benchmark's clients share: the update they fill, the
// check sum they add it to, and the side each client plays in the rounds. The C++
// reference lives in a translation unit of its own (stream_bench_reference.cpp): in
// one unit with our client, the two shared the compiler's budget for inlining across
// the unit, and each came out compiled worse than in a program of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vrx::bench::stream {

struct TDepthLevel {
  std::string Price, Quantity;
};

struct TDepthUpdate {
  int64_t EventTime = 0;
  std::string Symbol;
  int64_t FirstUpdateId = 0, FinalUpdateId = 0;
  std::vector<TDepthLevel> Bids, Asks;
};

// What one run of a client gave: wall seconds and CPU microseconds of its process.
struct TRun {
  double Seconds = 0, CpuMicros = 0;
};

class TSide {
public:
  virtual ~TSide() = default;
  virtual const char* Name() const = 0;
  virtual void Open(int aPort) = 0;
  // Asks for aCount updates and handles them; throws when the check sums differ.
  virtual TRun Run(long aCount) = 0;
  virtual void Close() = 0;
};

// What a client's handler adds up: the server's end message carries the same sum.
struct TTally {
  int64_t Updates = 0, Check = 0;
  bool Wrong = false;

  void Add(const TDepthUpdate& u) {
    int64_t check = u.FinalUpdateId - u.FirstUpdateId + int64_t(u.Bids.size() + u.Asks.size());
    for (const auto* side : {&u.Bids, &u.Asks})
      for (const TDepthLevel& l : *side) check += int64_t(l.Price.size() + l.Quantity.size());
    if (u.EventTime <= 0 || u.Symbol.empty()) Wrong = true;
    Check += check;
    ++Updates;
  }
  bool Matches(int64_t aCount, int64_t aCheck) const { return !Wrong && aCount == Updates && aCheck == Check; }
};

// The C++ reference client (Boost.Beast + simdjson), or nullptr when the benchmark was
// built without them.
std::unique_ptr<TSide> MakeReference();

}  // namespace vrx::bench::stream
