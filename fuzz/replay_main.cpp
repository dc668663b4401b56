// The fuzz targets' corpus replay without libFuzzer: the AddressSanitizer +
// UndefinedBehaviorSanitizer build links each target with this main() and CTest runs
// it over the target's checked-in corpus, so the replay needs no clang build of the
// library of its own (scripts/fuzz.sh keeps that one for real fuzzing).
//
//   fuzz_replay_<target> <file or folder>...
//
// It runs the inputs as libFuzzer's `-runs=0` does: LLVMFuzzerInitialize first when
// the target defines it, then the empty input, then every file below the folders,
// smallest first, each in a heap buffer of exactly its size so that a read past its
// end is caught. The target must leave its input unchanged, return 0 or -1 (-1 only
// keeps an input out of a fuzzing corpus) and leak nothing: LeakSanitizer looks after
// each input, as libFuzzer does over its corpus (RunInput). Each input's name goes to
// stderr before it runs: a sanitizer report or a broken property that follows is
// that input's. The first failure ends the run with a non-zero status.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <sanitizer/lsan_interface.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* aArgc, char*** aArgv);
// The sanitizers' allocation hooks (declared in their allocator_interface.h, which
// GCC does not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*aMallocHook)(const volatile void*, size_t),
                                                        void (*aFreeHook)(const volatile void*));

// libFuzzer takes a single allocation above its memory limit (2048 MB unless told
// otherwise) for an out-of-memory crash; AddressSanitizer reports the same with this
// limit. ASAN_OPTIONS can still change it.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "max_allocation_size_mb=2048";
}

namespace {

namespace fs = std::filesystem;

// Allocations and releases so far: an input after which they differ may have leaked.
std::atomic<size_t> gAllocations{0}, gReleases{0};
void CountAllocation(const volatile void*, size_t) { gAllocations.fetch_add(1, std::memory_order_relaxed); }
void CountRelease(const volatile void*) { gReleases.fetch_add(1, std::memory_order_relaxed); }

struct TReplayInput {
  std::uintmax_t Size;
  std::string Path;
  bool operator<(const TReplayInput& aOther) const {
    return Size != aOther.Size ? Size < aOther.Size : Path < aOther.Path;
  }
};

// Adds aArgument (a file, or every regular file below a folder) to aInputs.
bool CollectInputs(const fs::path& aArgument, std::vector<TReplayInput>& aInputs) {
  std::error_code error;
  if (fs::is_regular_file(aArgument, error)) {
    aInputs.push_back({fs::file_size(aArgument), aArgument.string()});
    return true;
  }
  if (!fs::is_directory(aArgument, error)) {
    std::fprintf(stderr, "replay: %s: no such file or folder\n", aArgument.c_str());
    return false;
  }
  for (fs::recursive_directory_iterator it(aArgument, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file()) aInputs.push_back({it->file_size(), it->path().string()});
  if (error) std::fprintf(stderr, "replay: %s: %s\n", aArgument.c_str(), error.message().c_str());
  return !error;
}

bool ReadInput(const std::string& aPath, std::vector<uint8_t>& aBytes) {
  std::ifstream in(aPath, std::ios::binary);
  aBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || !in.is_open()) {
    std::fprintf(stderr, "replay: %s: cannot read\n", aPath.c_str());
    return false;
  }
  return true;
}

// Calls the target once over aBytes, named aName in the log; false when it broke the
// callback's contract. aKeptMemory: it allocated more than it released.
bool CallTarget(const std::string& aName, const std::vector<uint8_t>& aBytes, bool& aKeptMemory) {
  // A buffer of its own, exactly as long as the input (never a null pointer, even
  // for the empty input).
  auto copy = std::make_unique<uint8_t[]>(aBytes.size());
  std::copy(aBytes.begin(), aBytes.end(), copy.get());
  const size_t allocations = gAllocations, releases = gReleases;
  const int result = LLVMFuzzerTestOneInput(copy.get(), aBytes.size());
  aKeptMemory = gAllocations - allocations > gReleases - releases;
  if (result != 0 && result != -1) {
    std::fprintf(stderr, "replay: %s: the target returned %d; only 0 and -1 are allowed\n", aName.c_str(), result);
    return false;
  }
  if (!std::equal(aBytes.begin(), aBytes.end(), copy.get())) {
    std::fprintf(stderr, "replay: %s: the target wrote to its input\n", aName.c_str());
    return false;
  }
  return true;
}

// Runs the target over aBytes, named aName in the log, and looks for what it leaked
// now rather than at exit, where the report would follow the last input's name. As
// libFuzzer does: an input that kept memory runs once more with leak detection off,
// since a first run may fill a cache for good; only when that run keeps memory too
// comes the leak check, which scans all memory (none when ASAN_OPTIONS has
// detect_leaks=0).
bool RunInput(const std::string& aName, const std::vector<uint8_t>& aBytes) {
  std::fprintf(stderr, "replay: %s (%zu bytes)\n", aName.c_str(), aBytes.size());
  bool keptMemory = false;
  if (!CallTarget(aName, aBytes, keptMemory)) return false;
  if (!keptMemory) return true;
  __lsan_disable();
  const bool fine = CallTarget(aName, aBytes, keptMemory);
  __lsan_enable();
  if (!fine) return false;
  if (keptMemory && __lsan_do_recoverable_leak_check()) {
    std::fprintf(stderr, "replay: %s: memory leaked (report above)\n", aName.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus file or folder>...\n", argv[0]);
    return 2;
  }
  __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountRelease);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<TReplayInput> inputs;
  for (int i = 1; i < argc; ++i)
    if (!CollectInputs(argv[i], inputs)) return 1;
  std::sort(inputs.begin(), inputs.end());

  if (!RunInput("<empty input>", {})) return 1;
  std::vector<uint8_t> bytes;
  for (const TReplayInput& input : inputs)
    if (!ReadInput(input.Path, bytes) || !RunInput(input.Path, bytes)) return 1;
  std::fprintf(stderr, "replay: %zu inputs and the empty input, no failure\n", inputs.size());
  return 0;
}
