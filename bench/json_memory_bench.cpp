// Memory of reading JSON: our document side by side with nlohmann-json and RapidJSON,
// on a generated document of about 100 MB made of hub-style messages (the five kinds
// of json_bench) and on a 20 MB line "[1,1,...]". Each reading runs in a process of its
// own, so that one peer's heap never counts for another. Printed per text byte:
//   heap   bytes allocated and still held after reading (mallinfo2: in use, mapped
//          blocks included), minus what was held before;
//   peak   the process's peak resident set (getrusage), the text itself included.
// With --console=PATH, vrx-console also reads the 20 MB line from its standard input
// (followed by "exit"), and its peak resident set is printed against the line size.
//
// Usage: json_memory_bench [--console=PATH] [--mb=N] (N: size of the large document).
#include "core/base/vrxJSON.h"

#ifdef VRX_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#define VRX_HAVE_RAPIDJSON 1
#endif

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// One message of the five kinds a hub exchanges, varied by index (as in json_bench).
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

// Reserved up front, so that the text's own growth adds no peak.
std::string Messages(size_t aBytes) {
  std::string out;
  out.reserve(aBytes + 4096);
  out += '[';
  for (uint32_t i = 0; out.size() < aBytes; ++i) {
    if (i) out += ',';
    AppendMessage(out, i);
  }
  out += ']';
  return out;
}

std::string Ones(size_t aBytes) {
  std::string out;
  out.reserve(aBytes + 2);
  out += '[';
  while (out.size() + 2 < aBytes) out += "1,";
  out += "1]";
  return out;
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

size_t PeakResident() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return size_t(usage.ru_maxrss) * 1024;
}

// Runs in a process of its own: reads the text with one library and prints
// "<text bytes> <heap held after reading> <peak resident>".
int Child(std::string_view aLibrary, std::string_view aCase, size_t aMegabytes) {
  const std::string text = aCase == "ones" ? Ones(20u << 20) : Messages(aMegabytes << 20);
  const size_t before = HeapInUse();
  size_t count = 0;
  size_t after = 0;
  if (aLibrary == "vrx") {
    vrx::IvrxJSON json = vrx::vrxCreateJSON();
    json->Read(text);
    count = size_t(json->GetCount());
    after = HeapInUse();
#ifdef VRX_HAVE_NLOHMANN
  } else if (aLibrary == "nlohmann") {
    const nlohmann::json json = nlohmann::json::parse(text);
    count = json.size();
    after = HeapInUse();
#endif
#ifdef VRX_HAVE_RAPIDJSON
  } else if (aLibrary == "rapidjson") {
    rapidjson::Document json;
    json.Parse(text.data(), text.size());
    count = json.IsArray() ? json.Size() : 0;
    after = HeapInUse();
#endif
  } else {
    return 2;
  }
  if (count == 0) return 3;
  std::printf("%zu %zu %zu\n", text.size(), after - before, PeakResident());
  return 0;
}

struct TResult {
  bool Ok = false;
  size_t TextBytes = 0;
  size_t HeapBytes = 0;
  size_t PeakBytes = 0;
};

// Spawns aArgs with aInput on standard input (when given) and returns its standard
// output and its peak resident set.
bool Spawn(const std::vector<std::string>& aArgs, const std::string* aInput, std::string& aOutput, size_t& aPeak) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& arg : aArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  // The console echoes little, so the whole input goes in before the output is read.
  if (aInput) {
    size_t done = 0;
    while (done < aInput->size()) {
      const ssize_t n = write(in[1], aInput->data() + done, aInput->size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
  }
  close(in[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) aOutput.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  aPeak = size_t(usage.ru_maxrss) * 1024;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TResult Measure(const char* aSelf, const char* aLibrary, const char* aCase, size_t aMegabytes) {
  TResult result;
  std::string output;
  size_t peak = 0;
  if (!Spawn({aSelf, "--child", aLibrary, aCase, std::to_string(aMegabytes)}, nullptr, output, peak)) return result;
  result.Ok = std::sscanf(output.c_str(), "%zu %zu %zu", &result.TextBytes, &result.HeapBytes, &result.PeakBytes) == 3;
  return result;
}

void Report(const char* aSelf, const char* aCase, const char* aTitle, size_t aMegabytes) {
  std::printf("%s\n", aTitle);
  std::printf("  %-10s %14s %16s %16s\n", "library", "text bytes", "heap/text byte", "peak RSS/text");
  const char* libraries[] = {"vrx",
#ifdef VRX_HAVE_NLOHMANN
                             "nlohmann",
#endif
#ifdef VRX_HAVE_RAPIDJSON
                             "rapidjson",
#endif
  };
  for (const char* library : libraries) {
    const TResult r = Measure(aSelf, library, aCase, aMegabytes);
    if (!r.Ok) {
      std::printf("  %-10s failed\n", library);
      continue;
    }
    std::printf("  %-10s %14zu %16.2f %16.2f\n", library, r.TextBytes, double(r.HeapBytes) / double(r.TextBytes),
                double(r.PeakBytes) / double(r.TextBytes));
  }
}

void ReportConsole(const char* aConsole) {
  const std::string line = Ones(20u << 20);
  const std::string input = line + "\nexit\n";
  std::string output;
  size_t peak = 0;
  std::printf("vrx-console reading one %zu-byte line [1,1,...]\n", line.size());
  if (!Spawn({aConsole}, &input, output, peak)) {
    std::printf("  failed\n");
    return;
  }
  std::printf("  peak RSS %zu bytes, %.2f per line byte\n", peak, double(peak) / double(line.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
    return Child(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
  const char* console = nullptr;
  size_t megabytes = 100;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--console=", 10) == 0) console = argv[i] + 10;
    if (std::strncmp(argv[i], "--mb=", 5) == 0) megabytes = std::strtoul(argv[i] + 5, nullptr, 10);
  }
  const std::string self = "/proc/self/exe";
  char path[4096];
  const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
  if (n <= 0) return 1;
  path[n] = '\0';
  const std::string title = "hub messages, " + std::to_string(megabytes) + " MB";
  Report(path, "messages", title.c_str(), megabytes);
  Report(path, "ones", "one line [1,1,...], 20 MB", 0);
  if (console) ReportConsole(console);
  return 0;
}
