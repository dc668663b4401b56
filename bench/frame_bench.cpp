// Frame parse, unmask and write speed, with memcpy of the same bytes as the limit.
// Targets: unmasking 64 KiB at >= 0.5x memcpy; >= 10 million 20-byte frames
// parsed per second on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/wire/vrxWebSocket_FrameReader.h"

namespace {

using namespace vrx;

// Masking key shared by MaskedFrames and BM_Unmask, so parsing and unmasking work on payloads
// masked the same way.
const uint8_t kKey[4] = {0x37, 0xFA, 0x21, 0x3D};

// Counts whole messages and their payload bytes. Any violation aborts the run, so a parse that
// fails can never be reported as a fast one.
class TCountingHandler final : public IvrxWSFrameReaderHandler {
public:
  size_t Messages = 0, Bytes = 0;
  void OnReadMessage(TwsFrameOp, std::string_view aPayload) override { ++Messages; Bytes += aPayload.size(); }
  void OnReadFragment(TwsFrameOp, std::string_view, bool) override {}
  void OnReadPing(std::string_view) override {}
  void OnReadPong(std::string_view) override {}
  void OnReadClose(int, std::string_view) override {}
  void OnReadViolation(TwsViolation, std::string_view) override { std::abort(); }
};

// aCount masked binary frames whose whole size is aFrameBytes each.
std::string MaskedFrames(size_t aFrameBytes, size_t aCount) {
  // Header size is 2 bytes plus 4 for the mask key, plus 2 or 8 for an extended length. For 20, 14
  // ≤ 125 gives 6 and a 14-byte payload; for 65550, 65542 > 0xFFFF gives 14 and a 65536-byte
  // payload. aFrameBytes must be at least 6.
  const size_t header = aFrameBytes - 6 <= 125 ? 6 : (aFrameBytes - 8 <= 0xFFFF ? 8 : 14);
  const std::string payload(aFrameBytes - header, 'x');
  std::string out;
  // The same payload and key go into every frame, so the buffer is one frame repeated aCount
  // times.
  for (size_t i = 0; i < aCount; ++i) AppendFrame(out, TwsFrameOp::Binary, payload, true, false, false, kKey);
  return out;
}

void ParseFrames(benchmark::State& aState, size_t aFrameBytes, size_t aCount) {
  // Unmasking in place toggles the payloads; headers stay as they are, so the
  // same buffer parses again on the next round.
  std::string input = MaskedFrames(aFrameBytes, aCount);
  TCountingHandler handler;
  TvrxWSFrameReaderOptions options;
  // The generated frames carry masks, so the reader is told to expect them.
  options.MasksRequired = true;
  TvrxWSFrameReader reader(handler, options);
  for (auto _ : aState) {
    // The pointer is not const because the reader unmasks payloads in the buffer itself.
    reader.ReceiveData(reinterpret_cast<uint8_t*>(input.data()), input.size());
    // Keeps the handler's counting from being optimised away.
    benchmark::DoNotOptimize(handler.Bytes);
  }
  // Items are frames, so items/s can be read directly against the 10 million frames per second
  // target.
  aState.SetItemsProcessed(int64_t(aState.iterations() * aCount));
  aState.SetBytesProcessed(int64_t(aState.iterations() * input.size()));
}

// 4096 frames of 20 bytes make 81920 bytes per round.
void BM_Parse20ByteFrames(benchmark::State& aState) { ParseFrames(aState, 20, 4096); }
// The 14 extra bytes are the 64-bit-length masked header, leaving exactly 64 KiB of payload.
void BM_Parse64KiBFrames(benchmark::State& aState) { ParseFrames(aState, 65536 + 14, 16); }

void BM_Unmask(benchmark::State& aState) {
  std::string data(size_t(aState.range(0)), 'x');
  for (auto _ : aState) {
    // Each call masks the buffer again, so the data alternates between two states and never grows.
    MaskPayload(reinterpret_cast<uint8_t*>(data.data()), data.size(), kKey, 0);
    // Forces the writes to count as observed, so the loop cannot be removed.
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(int64_t(aState.iterations() * data.size()));
}

void BM_Memcpy(benchmark::State& aState) {
  // The destination is allocated before the loop, so only the copy is timed.
  std::string from(size_t(aState.range(0)), 'x'), to(from.size(), '\0');
  for (auto _ : aState) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(int64_t(aState.iterations() * from.size()));
}

void BM_WriteMasked(benchmark::State& aState) {
  const std::string payload(size_t(aState.range(0)), 'x');
  std::string out;
  // Reserving room for the largest header keeps reallocation out of the timed loop.
  out.reserve(payload.size() + 14);
  for (auto _ : aState) {
    // clear keeps the capacity, so every round appends into the same storage.
    out.clear();
    AppendFrame(out, TwsFrameOp::Binary, payload, true);
    benchmark::DoNotOptimize(out.data());
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()));
  aState.SetBytesProcessed(int64_t(aState.iterations() * payload.size()));
}

void BM_WriteUnmasked(benchmark::State& aState) {
  const std::string payload(size_t(aState.range(0)), 'x');
  std::string out;
  out.reserve(payload.size() + 14);
  for (auto _ : aState) {
    out.clear();
    AppendFrame(out, TwsFrameOp::Binary, payload, false);
    benchmark::DoNotOptimize(out.data());
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()));
  aState.SetBytesProcessed(int64_t(aState.iterations() * payload.size()));
}

}  // namespace

BENCHMARK(BM_Parse20ByteFrames);
BENCHMARK(BM_Parse64KiBFrames);
// 14 bytes matches the payload of a 20-byte frame, and 65536 is the 64 KiB unmask target.
BENCHMARK(BM_Unmask)->Arg(14)->Arg(65536);
BENCHMARK(BM_Memcpy)->Arg(14)->Arg(65536);
BENCHMARK(BM_WriteMasked)->Arg(14)->Arg(65536);
BENCHMARK(BM_WriteUnmasked)->Arg(14)->Arg(65536);

BENCHMARK_MAIN();
