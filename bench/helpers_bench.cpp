// Hot helpers: the handshake accept key, Base64 of payloads, JSON escaping of event
// text, percent-encoding and the request-head mask tests.
#include <benchmark/benchmark.h>

#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxWebSocket_Helpers.h"

namespace {

using namespace vrx;

// Repeats kPiece and cuts it to exactly aSize bytes. The cut can fall inside a multibyte sequence.
std::string MixedText(size_t aSize) {
  // Quotes, slash, tab and multibyte UTF-8 are bytes that escaping and percent-encoding must
  // rewrite, so those paths are exercised.
  static const std::string kPiece = "plain ascii text, \"quoted\" / slash\t\xC3\xA9\xE2\x82\xAC ";
  std::string s;
  while (s.size() < aSize) s += kPiece;
  return s.substr(0, aSize);
}

// Times the whole accept-key chain: SHA-1 of client key plus GUID as hex, then that hex as Base64.
void BM_AcceptKey(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(vrxHexToBase64(vrxSHA1HexText("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11")));
}
BENCHMARK(BM_AcceptKey);

void BM_Base64Encode(benchmark::State& state) {
  // Random bytes are made once, outside the loop, so only encoding is timed.
  TBytes data = vrxRandomBytes(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vrxEncodeBase64Bytes(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(16 << 10);

void BM_Base64Decode(benchmark::State& state) {
  // The Base64 text is built once; each round decodes it back to range(0) bytes, which is the
  // figure counted as processed.
  std::string text = vrxEncodeBase64Bytes(vrxRandomBytes(size_t(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(vrxDecodeBase64ToBytes(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(16 << 10);

void BM_JSONEscape(benchmark::State& state) {
  std::string text = MixedText(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vrxJSONEscape(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JSONEscape)->Arg(4 << 10);

void BM_URLEncode(benchmark::State& state) {
  std::string text = MixedText(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vrxURLEncode(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_URLEncode)->Arg(4 << 10);

void BM_ClassifyUpgradeRequest(benchmark::State& state) {
  // A typical upgrade request head, parsed identically by all four checks each round.
  const TvrxHeaderLines head{"GET /chat?room=1 HTTP/1.1", "Host: example.com:8080", "User-Agent: bench/1.0",
                             "Accept: */*", "Connection: Upgrade", "Upgrade: websocket",
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"};
  for (auto _ : state) {
    // Each result goes through DoNotOptimize, so none of the four calls can be dropped.
    benchmark::DoNotOptimize(vrxIsWebSocketUpgrade(head));
    benchmark::DoNotOptimize(vrxIsEventStreamRequest(head));
    benchmark::DoNotOptimize(vrxHasAuthorization(head));
    benchmark::DoNotOptimize(vrxGetRequestPath(head));
  }
}
BENCHMARK(BM_ClassifyUpgradeRequest);

}  // namespace

BENCHMARK_MAIN();
