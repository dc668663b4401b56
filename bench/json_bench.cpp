// Reading and writing a ~1 MB array of hub-style messages with our JSON document,
// against nlohmann-json and RapidJSON doing the same in the same run.
//
// The ratios come from paired rounds (bench_pairs.h): ours and one peer alternate in
// random order, each round the same number of reads (or writes), and the median of
// the per-round ratios is printed with its spread. Targets: reading at least 2.0x
// nlohmann (stretch: within 2x of RapidJSON), writing at least 1.5x nlohmann; reading
// into a document kept from read to read plus a walk over every value at least 1.0x
// RapidJSON's DOM doing the same with its allocators kept.
//
// Options: --rounds=N, --min-half-ms=X; --listings also runs the per-operation
// Google Benchmark listings (their ratios are not paired: do not quote them), with
// any --benchmark_* flag.
#include "bench_pairs.h"
#include "core/base/vrxJSON.h"

#include <benchmark/benchmark.h>

#ifdef VRX_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#ifdef VRX_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// ---- The work of one call, per library ----

size_t ReadVrx(const std::string& aText) {
  vrx::IvrxJSON json = vrx::vrxCreateJSON();
  json->Read(aText);
  return size_t(json->GetCount());
}

// Every value of a document as a program that reads it all would see it: a string's
// length, 1 for any other scalar.
size_t TraverseVrx(const vrx::TvrxJSON& aDoc) {
  size_t sum = 0;
  for (int i = 0; i < aDoc.GetCount(); ++i) {
    std::string_view value;
    vrx::TvrxJSONtype type;
    if (aDoc.ItemText(i, value, &type))
      sum += type == vrx::vrxJSONString ? value.size() : 1;
    else if (const vrx::TvrxJSON* child = aDoc.ItemChild(i))
      sum += TraverseVrx(*child);
  }
  return sum;
}

#ifdef VRX_HAVE_NLOHMANN
size_t ReadNlohmann(const std::string& aText) { return nlohmann::json::parse(aText).size(); }
#endif

#ifdef VRX_HAVE_RAPIDJSON
size_t ReadRapid(const std::string& aText) {
  rapidjson::Document doc;
  doc.Parse(aText.c_str(), aText.size());
  return doc.IsArray() ? doc.Size() : 0;
}

size_t TraverseRapid(const rapidjson::Value& aValue) {
  if (aValue.IsString()) return aValue.GetStringLength();
  size_t sum = 0;
  if (aValue.IsArray()) {
    for (const rapidjson::Value& element : aValue.GetArray()) sum += TraverseRapid(element);
  } else if (aValue.IsObject()) {
    for (const auto& member : aValue.GetObject()) sum += TraverseRapid(member.value);
  } else {
    sum = 1;
  }
  return sum;
}

// A document read again and again, each side keeping its memory between reads: our
// document reuses its storage, RapidJSON's pool allocators are cleared and reused.
struct TRapidReuse {
  rapidjson::MemoryPoolAllocator<> Values;
  rapidjson::CrtAllocator Stack;

  size_t ReadAndTraverse(const std::string& aText) {
    Values.Clear();
    rapidjson::Document doc(&Values, 1024, &Stack);
    doc.Parse(aText.c_str(), aText.size());
    return TraverseRapid(doc);
  }
};

std::string WriteRapid(const rapidjson::Document& aDoc) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  aDoc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}
#endif

// Keeps a result alive so that the compiler cannot drop the work.
size_t gSink = 0;

void RunPairs(const vrx::bench::TPairOptions& aOptions) {
  using vrx::bench::RunPair;
  const std::string& text = Document();
  std::printf("document: %zu bytes, %d rounds per pair\n", text.size(), aOptions.Rounds);
  vrx::bench::PrintPairsHeader();
  auto readVrx = [&] { gSink += ReadVrx(text); };
  vrx::IvrxJSON doc = vrx::vrxCreateJSON();
  doc->Read(text);
  auto writeVrx = [&] { gSink += doc->Text().size(); };
#ifdef VRX_HAVE_NLOHMANN
  vrx::bench::PrintPair(RunPair("read 1 MB", "vrx", readVrx, "nlohmann", [&] { gSink += ReadNlohmann(text); },
                                aOptions));
  const nlohmann::json nl = nlohmann::json::parse(text);
  vrx::bench::PrintPair(RunPair("write 1 MB", "vrx", writeVrx, "nlohmann", [&] { gSink += nl.dump().size(); },
                                aOptions));
#else
  std::printf("nlohmann-json not found: no pairs against it\n");
#endif
#ifdef VRX_HAVE_RAPIDJSON
  vrx::bench::PrintPair(RunPair("read 1 MB", "vrx", readVrx, "rapidjson", [&] { gSink += ReadRapid(text); },
                                aOptions));
  vrx::TvrxJSON kept;
  TRapidReuse rapidKept;
  vrx::bench::PrintPair(RunPair(
      "read+walk 1 MB", "vrx",
      [&] {
        kept.Read(text);
        gSink += TraverseVrx(kept);
      },
      "rapidjson", [&] { gSink += rapidKept.ReadAndTraverse(text); }, aOptions));
  rapidjson::Document rapid;
  rapid.Parse(text.c_str(), text.size());
  vrx::bench::PrintPair(RunPair("write 1 MB", "vrx", writeVrx, "rapidjson",
                                [&] { gSink += WriteRapid(rapid).size(); }, aOptions));
#else
  std::printf("RapidJSON not found: no pairs against it\n");
#endif
}

// ---- Per-operation listings (Google Benchmark, unpaired) ----

void BM_Read_Vrx(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) benchmark::DoNotOptimize(ReadVrx(text));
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
  for (auto _ : state) benchmark::DoNotOptimize(ReadNlohmann(text));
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

#ifdef VRX_HAVE_RAPIDJSON
void BM_Read_Rapid(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) benchmark::DoNotOptimize(ReadRapid(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Read_Rapid)->Unit(benchmark::kMillisecond);

void BM_Write_Rapid(benchmark::State& state) {
  rapidjson::Document doc;
  doc.Parse(Document().c_str(), Document().size());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = WriteRapid(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Write_Rapid)->Unit(benchmark::kMillisecond);
#endif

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
