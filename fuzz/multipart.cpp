// The multipart/form-data decoder: the parser on its own, and the decoder storing
// the files of a body in a scratch folder.
//
// Input: a mode byte (bit 0: also run the decoder with files), a cut seed, the
// boundary up to the first LF, then the body.
//
// Properties:
// - the body fed whole, one byte at a time and in random pieces gives the same parts
//   (headers and content) and the same error;
// - a part never passes the limits on parts and header bytes;
// - the decoder stores every file directly in its folder, under a base name; nothing
//   lands anywhere else;
// - a refused body leaves no file behind; an accepted one leaves exactly the files it
//   reported; a file that was there already is never replaced.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "FuzzSupport.h"
#include "http/vrxHTTP_MultipartFormData.h"

using namespace vrx;
using namespace vrx::fuzz;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kMaxParts = 8;
constexpr int32_t kMaxHeaderBytes = 300;

std::string Parse(std::string_view aBoundary, std::string_view aBody, int aWay, uint32_t aSeed) {
  TvrxMultipartParser parser(aBoundary, kMaxParts, kMaxHeaderBytes);
  std::string events;
  int parts = 0;
  bool open = false;
  parser.OnPartBegin = [&](const std::string& aHeaders) {
    FUZZ_CHECK(!open);
    FUZZ_CHECK(aHeaders.size() <= size_t(kMaxHeaderBytes));
    open = true;
    ++parts;
    events += "\n[begin " + aHeaders + "]";
  };
  parser.OnPartData = [&](std::string_view aData) {
    FUZZ_CHECK(open);
    events += aData;
  };
  parser.OnPartEnd = [&] {
    FUZZ_CHECK(open);
    open = false;
    events += "[end]";
  };
  try {
    size_t pos = 0;
    for (size_t n : CutInput(aBody.size(), aWay, aSeed)) {
      parser.ReceiveData(aBody.substr(pos, n));
      pos += n;
    }
    parser.ReceiveEof();
    FUZZ_CHECK(parser.Finished());
    FUZZ_CHECK(!open);
  } catch (const EvrxHTTPMultipartError& e) {
    events += "\n[error " + e.Message() + "]";
  }
  FUZZ_CHECK(parts <= kMaxParts);
  return events;
}

const fs::path& ScratchFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "vrx-fuzz-multipart-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return folder;
}

void Decode(std::string_view aBoundary, std::string_view aBody) {
  const fs::path& folder = ScratchFolder();
  // A file that was there before: an upload of that name is refused, never stored over it.
  const std::string kept = "x";
  { std::ofstream(folder / kept) << "kept"; }
  TvrxHTTPMultipartFormDataDecoder decoder;
  decoder.MaxParts = kMaxParts;
  decoder.MaxPartHeaderBytes = kMaxHeaderBytes;
  decoder.MaxFieldBytes = 1000;
  decoder.ReadBlockSize = 97;
  std::set<std::string> reported{kept};
  decoder.OnAfterSaveFile = [&](TComponent*, const std::string& aName, const std::string& aPath) {
    FUZZ_CHECK(fs::path(aPath) == folder / "");
    FUZZ_CHECK(aName.find_first_of("/\\") == std::string::npos && aName != "." && aName != ".." && !aName.empty());
    FUZZ_CHECK(reported.insert(aName).second);
  };
  TvrxBytesStream body(TBytes(aBody.begin(), aBody.end()));
  bool refused = false;
  try {
    decoder.ExtractFiles(body, std::string(aBoundary), folder.string());
  } catch (const Exception&) {
    refused = true;
  }
  if (refused) reported = {kept};
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(folder)) {
    FUZZ_CHECK(entry.is_regular_file());
    present.insert(entry.path().filename().string());
  }
  FUZZ_CHECK(present == reported);
  std::ifstream in(folder / kept);
  FUZZ_CHECK(std::string(std::istreambuf_iterator<char>(in), {}) == "kept");
  for (const std::string& name : present) fs::remove(folder / name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return 0;
  const uint8_t mode = aData[0];
  const uint32_t seed = aData[1];
  const std::string_view input(reinterpret_cast<const char*>(aData + 2), aSize - 2);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view boundary = input.substr(0, newline), body = input.substr(newline + 1);

  const std::string filename = TvrxHTTPMultipartFormDataDecoder::UploadBaseName(boundary);
  FUZZ_CHECK(filename.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  FUZZ_CHECK(filename != "." && filename != "..");
  TvrxHTTPMultipartFormDataDecoder::GetHeaderValue(std::string(body.substr(0, 200)), "name");

  if (boundary.empty()) return 0;
  const std::string whole = Parse(boundary, body, 0, seed);
  for (int way = 1; way < kCutWays; ++way) FUZZ_CHECK(Parse(boundary, body, way, seed) == whole);
  if (mode & 0x01) Decode(boundary, body);
  return 0;
}
