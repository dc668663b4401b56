// permessage-deflate through our extension against bare zlib calls doing the same
// work: raw deflate, level 1, memory level 9, 15 window bits, one long-lived stream
// per direction (context take-over), sync flush with the 00 00 FF FF tail removed on
// the way out and appended on the way in. Typical JSON messages of 100 B, 1 KiB and
// 16 KiB; a pool of different messages is cycled so that the history matters.
//
// Target: our time per message within 10% of bare zlib's (time ratio ours/zlib <= 1.10,
// a speed-up of at least 0.91).
//
// The ratios come from paired rounds (bench_pairs.h): ours and zlib alternate in
// random order, each round the same number of passes over the pool, and the median of
// the per-round ratios is printed with its spread. Options: --rounds=N,
// --min-half-ms=X; --listings also runs the per-operation Google Benchmark listings
// (unpaired: do not quote their ratios), with any --benchmark_* flag.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench_pairs.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/wire/extensions/vrxWebSocket_Extensions.h"

namespace {

using namespace vrx;

constexpr int PoolSize = 64;

std::string JsonMessage(size_t aBytes, std::mt19937& aRng) {
  static const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"};
  std::string s = "{\"e\":\"depthUpdate\",\"E\":" + std::to_string(1700000000000 + aRng() % 100000) +
                  ",\"s\":\"" + symbols[aRng() % 4] + "\",\"b\":[";
  while (s.size() + 40 < aBytes) {
    s += "[\"" + std::to_string(20000 + aRng() % 5000) + "." + std::to_string(aRng() % 100) +
         "\",\"" + std::to_string(aRng() % 10) + ".00" + std::to_string(aRng() % 1000) + "\"],";
  }
  s.back() = ']';
  s += ",\"u\":" + std::to_string(aRng() % 1000000) + "}";
  while (s.size() < aBytes) s.insert(s.size() - 1, " ");
  return s;
}

std::vector<std::string> Pool(size_t aBytes) {
  std::mt19937 rng{uint32_t(aBytes)};
  std::vector<std::string> pool;
  for (int i = 0; i < PoolSize; ++i) pool.push_back(JsonMessage(aBytes, rng));
  return pool;
}

// ---- our extension ----

struct OurPair {
  TvrxWSExtensions Server, Client;
  OurPair() {
    Server.SetMode(appServer);
    Client.SetMode(appClient);
    Server.PerMessage_Deflate().SetEnabled(true);
    Client.PerMessage_Deflate().SetEnabled(true);
    Server.DecodeExtensions("permessage-deflate; client_max_window_bits");
    Client.DecodeExtensions("permessage-deflate;client_max_window_bits=15");
    Client.DecodeHeader(0xC1);
  }
};

void BM_Deflate_Ours(benchmark::State& aState) {
  const auto pool = Pool(size_t(aState.range(0)));
  OurPair p;
  std::string msg;
  size_t i = 0, bytes = 0;
  for (auto _ : aState) {
    msg = pool[i++ % PoolSize];
    p.Server.WriteStream(msg);
    benchmark::DoNotOptimize(msg.data());
    bytes += pool[0].size();
  }
  aState.SetBytesProcessed(int64_t(bytes));
}

void BM_Inflate_Ours(benchmark::State& aState) {
  const auto pool = Pool(size_t(aState.range(0)));
  std::vector<std::string> wire;
  {
    OurPair p;
    for (std::string m : pool) {
      p.Server.WriteStream(m);
      wire.push_back(m);
    }
  }
  OurPair p;
  std::string msg;
  size_t i = 0, bytes = 0;
  for (auto _ : aState) {
    msg = wire[i++ % PoolSize];
    p.Client.ReadStream(msg);
    benchmark::DoNotOptimize(msg.data());
    bytes += pool[0].size();
  }
  aState.SetBytesProcessed(int64_t(bytes));
}

// ---- bare zlib ----

struct BareDeflater {
  z_stream Z{};
  std::string Out;
  BareDeflater() { deflateInit2(&Z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY); }
  ~BareDeflater() { deflateEnd(&Z); }
  void Compress(std::string& aData) {
    if (Out.size() < aData.size() + 64) Out.resize(aData.size() + 64);
    Z.next_in = reinterpret_cast<Bytef*>(aData.data());
    Z.avail_in = uInt(aData.size());
    size_t produced = 0;
    do {
      if (produced == Out.size()) Out.resize(Out.size() * 2);
      Z.next_out = reinterpret_cast<Bytef*>(Out.data() + produced);
      Z.avail_out = uInt(Out.size() - produced);
      deflate(&Z, Z_SYNC_FLUSH);
      produced = Out.size() - Z.avail_out;
    } while (Z.avail_out == 0);
    aData.assign(Out.data(), produced - 4);
  }
};

struct BareInflater {
  z_stream Z{};
  std::string Out;
  BareInflater() { inflateInit2(&Z, -15); }
  ~BareInflater() { inflateEnd(&Z); }
  void Decompress(std::string& aData) {
    aData.append("\x00\x00\xff\xff", 4);
    if (Out.size() < 16384) Out.resize(16384);
    Z.next_in = reinterpret_cast<Bytef*>(aData.data());
    Z.avail_in = uInt(aData.size());
    size_t produced = 0;
    do {
      if (produced == Out.size()) Out.resize(Out.size() * 2);
      Z.next_out = reinterpret_cast<Bytef*>(Out.data() + produced);
      Z.avail_out = uInt(Out.size() - produced);
      inflate(&Z, Z_SYNC_FLUSH);
      produced = Out.size() - Z.avail_out;
    } while (Z.avail_in > 0 || Z.avail_out == 0);
    aData.assign(Out.data(), produced);
  }
};

void BM_Deflate_Zlib(benchmark::State& aState) {
  const auto pool = Pool(size_t(aState.range(0)));
  BareDeflater d;
  std::string msg;
  size_t i = 0, bytes = 0;
  for (auto _ : aState) {
    msg = pool[i++ % PoolSize];
    d.Compress(msg);
    benchmark::DoNotOptimize(msg.data());
    bytes += pool[0].size();
  }
  aState.SetBytesProcessed(int64_t(bytes));
}

void BM_Inflate_Zlib(benchmark::State& aState) {
  const auto pool = Pool(size_t(aState.range(0)));
  std::vector<std::string> wire;
  {
    BareDeflater d;
    for (std::string m : pool) {
      d.Compress(m);
      wire.push_back(m);
    }
  }
  BareInflater inf;
  std::string msg;
  size_t i = 0, bytes = 0;
  for (auto _ : aState) {
    msg = wire[i++ % PoolSize];
    inf.Decompress(msg);
    benchmark::DoNotOptimize(msg.data());
    bytes += pool[0].size();
  }
  aState.SetBytesProcessed(int64_t(bytes));
}

// The pool is cycled: run a whole number of rounds so both sides see the same mix.
#define VRX_DEFLATE_BENCH(fn) BENCHMARK(fn)->Arg(100)->Arg(1024)->Arg(16384)

VRX_DEFLATE_BENCH(BM_Deflate_Ours);
VRX_DEFLATE_BENCH(BM_Deflate_Zlib);
VRX_DEFLATE_BENCH(BM_Inflate_Ours);
VRX_DEFLATE_BENCH(BM_Inflate_Zlib);

// ---- Paired rounds: one call is one pass over the pool ----

size_t gSink = 0;

void RunPairs(const vrx::bench::TPairOptions& aOptions) {
  using vrx::bench::PrintPair;
  using vrx::bench::RunPair;
  std::printf("%d messages per call, %d rounds per pair; ms/call is per pass, speed-up is zlib time / ours\n",
              PoolSize, aOptions.Rounds);
  vrx::bench::PrintPairsHeader();
  for (size_t bytes : {size_t(100), size_t(1024), size_t(16384)}) {
    const auto pool = Pool(bytes);
    const std::string size = std::to_string(bytes) + " B";

    OurPair ours;
    BareDeflater zlib;
    std::string msg;
    PrintPair(RunPair("deflate " + size, "ours",
                      [&] {
                        for (const std::string& m : pool) {
                          msg = m;
                          ours.Server.WriteStream(msg);
                          gSink += msg.size();
                        }
                      },
                      "zlib",
                      [&] {
                        for (const std::string& m : pool) {
                          msg = m;
                          zlib.Compress(msg);
                          gSink += msg.size();
                        }
                      },
                      aOptions));

    // Both inflaters read the same stream of compressed messages, cycled.
    std::vector<std::string> wire;
    {
      OurPair p;
      for (std::string m : pool) {
        p.Server.WriteStream(m);
        wire.push_back(m);
      }
    }
    OurPair oursIn;
    BareInflater zlibIn;
    PrintPair(RunPair("inflate " + size, "ours",
                      [&] {
                        for (const std::string& w : wire) {
                          msg = w;
                          oursIn.Client.ReadStream(msg);
                          gSink += msg.size();
                        }
                      },
                      "zlib",
                      [&] {
                        for (const std::string& w : wire) {
                          msg = w;
                          zlibIn.Decompress(msg);
                          gSink += msg.size();
                        }
                      },
                      aOptions));
  }
}

}  // namespace

int main(int argc, char** argv) {
  vrx::bench::HoldFreedMemory();
  const vrx::bench::TPairOptions options = vrx::bench::ParsePairOptions(argc, argv);
  bool listings = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--listings") == 0)
      listings = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  RunPairs(options);
  if (listings) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  return gSink == 0;
}
