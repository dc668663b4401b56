// The HTTP client's answer reader: status line, header lines, bodies framed by
// length, by chunks or by the end of the connection.
//
// Input: a mode byte (bit 0: the answer to a HEAD request; bit 1: small limits, a
// 300-byte head and a 1000-byte body; bit 2: the connection ends after the bytes), a
// cut seed, then the bytes of the answer.
//
// Properties:
// - the bytes fed whole, one at a time and in random pieces give the same result:
//   complete or not, the same error, or the same status, headers and body;
// - the body never passes its limit, nor the head its limit;
// - bytes after a complete answer change nothing.
#include "FuzzSupport.h"
#include "platform/net/HTTPResponseReader.h"

using namespace vrx;
using namespace vrx::fuzz;

namespace {

struct TOutcome {
  bool Done = false;
  std::string Error;
  std::string Answer;
  bool operator==(const TOutcome&) const = default;
};

TOutcome Run(uint8_t aMode, const std::vector<size_t>& aPieces, std::string_view aInput) {
  TIdHTTPResponseReader::TLimits limits;
  if (aMode & 0x02) {
    limits.MaxHeadBytes = 300;
    limits.MaxBodyBytes = 1000;
  }
  TIdHTTPResponseReader reader(aMode & 0x01, limits);
  TOutcome outcome;
  size_t pos = 0;
  try {
    for (size_t n : aPieces) {
      const bool wasDone = reader.Done();
      const std::string body = reader.Body;
      outcome.Done = reader.ReceiveData(aInput.substr(pos, n));
      pos += n;
      if (wasDone) FUZZ_CHECK(outcome.Done && reader.Body == body);
    }
    if (aMode & 0x04) outcome.Done = reader.ReceiveEof();
  } catch (const Exception& e) {
    outcome.Error = std::string(e.ClassName()) + ": " + e.Message();
  }
  FUZZ_CHECK(reader.Body.size() <= limits.MaxBodyBytes);
  FUZZ_CHECK(reader.StatusLine.size() <= limits.MaxHeadBytes);
  if (outcome.Error.empty() && reader.HeadDone()) {
    FUZZ_CHECK(reader.Code >= 100 && reader.Code <= 999);
    FUZZ_CHECK(reader.Headers.Text().size() <= limits.MaxHeadBytes);
  }
  // After an error the caller drops the answer; only the error itself must agree.
  if (!outcome.Error.empty()) return outcome;
  outcome.Answer = reader.StatusLine + "|" + std::to_string(reader.Code) + "|" + reader.Reason + "|" +
                   reader.Headers.Text() + "|" + std::to_string(reader.Framing()) + "|" + reader.Body;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return 0;
  const uint8_t mode = aData[0];
  const uint32_t seed = aData[1];
  const std::string_view input(reinterpret_cast<const char*>(aData + 2), aSize - 2);
  const TOutcome whole = Run(mode, CutInput(input.size(), 0, seed), input);
  for (int way = 1; way < kCutWays; ++way) FUZZ_CHECK(Run(mode, CutInput(input.size(), way, seed), input) == whole);
  return 0;
}
