// Reading and writing a ~1 MB array of hub-style messages with our JSON document,
// side by side with nlohmann-json in the same run. Compare the bytes_per_second of
// the Vrx and Nlohmann rows of the same operation: the target is a ratio of at
// least 1.0 for both reading and writing.
#include "core/base/vrxJSON.h"

#include <benchmark/benchmark.h>

#ifdef VRX_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

#include <cstdint>
#include <string>

namespace {

// One message of the five kinds a hub exchanges, varied by index.
void AppendMessage(std::string& aOut, uint32_t aIndex) {
  const std::string id = std::to_string(aIndex);
  switch (aIndex % 5) {
    case 0:
      aOut += R"({"type":1,"target":"SendMessage","arguments":["user)" + id +
              R"(",{"text":"hello \"world\" \\ path C:\\tmp\\)" + id +
              R"(\n","at":)" + std::to_string(1700000000123ull + aIndex) +
              R"(,"price":12345.678,"qty":-0.5e-3,"tags":["alpha","beta","gamma"],)" +
              R"("meta":{"ok":true,"none":null,"depth":{"level":3,"path":"\/a\/b"}}}],"invocationId":")" +
              id + R"("})";
      break;
    case 1:
      aOut += R"({"type":3,"invocationId":")" + id +
              R"(","result":{"items":[1,2,3,-4.5e-3,1E10],"status":"done","elapsedMs":)" + id + "}}";
      break;
    case 2:
      aOut += R"({"type":2,"invocationId":")" + id +
              R"(","item":{"seq":)" + id + R"(,"data":"caf\u00e9 \u65e5\u672c","flags":[false,true]}})";
      break;
    case 3:
      aOut += R"({"type":4,"target":"StreamCounter","arguments":[)" + id +
              R"(,500],"invocationId":")" + id + R"(","streamIds":["s)" + id + R"("]})";
      break;
    default:
      aOut += R"({"type":7,"error":"Connection closed with an error: \"timeout\" after )" + id +
              R"( ms.","allowReconnect":true})";
      break;
  }
}

const std::string& Document() {
  static const std::string text = [] {
    std::string out = "[";
    for (uint32_t i = 0; out.size() < (1u << 20); ++i) {
      if (i) out += ',';
      AppendMessage(out, i);
    }
    out += ']';
    return out;
  }();
  return text;
}

void BM_Read_Vrx(benchmark::State& state) {
  const std::string& text = Document();
  vrx::IvrxJSON json = vrx::vrxCreateJSON();
  for (auto _ : state) {
    json->Read(text);
    benchmark::DoNotOptimize(json->GetCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Read_Vrx)->Unit(benchmark::kMillisecond);

void BM_Write_Vrx(benchmark::State& state) {
  vrx::IvrxJSON json = vrx::vrxCreateJSON();
  json->Read(Document());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json->Text();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Write_Vrx)->Unit(benchmark::kMillisecond);

#ifdef VRX_HAVE_NLOHMANN
void BM_Read_Nlohmann(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    nlohmann::json json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Read_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_Write_Nlohmann(benchmark::State& state) {
  const nlohmann::json json = nlohmann::json::parse(Document());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Write_Nlohmann)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
