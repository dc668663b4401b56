// The raw deflate streams of the compression extensions, with every window size and
// output limits from 1 byte to 1 MiB.
//
// Input: a mode byte (bits 0-2: window bits 8-15; bit 3: context take-over; bit 4:
// round trip, else inflate the input itself; bits 5-7: deflate level), three bytes
// of limit (1 byte to 1 MiB), then the data, cut into up to three messages at 0xFF
// bytes.
//
// Properties:
// - inflating any bytes gives at most the limit, or an error that leaves the
//   payload as it was;
// - deflating messages and inflating them again gives each one back exactly (with
//   history kept or dropped as asked), or, for a message above the limit, the
//   too-big error.
#include "FuzzSupport.h"
#include "core/wire/extensions/vrxWebSocket_Extension_ZLib.h"

using namespace vrx;

namespace {

std::vector<std::string> SplitMessages(const uint8_t* aData, size_t aSize) {
  std::vector<std::string> messages(1);
  for (size_t i = 0; i < aSize; ++i) {
    if (aData[i] == 0xFF && messages.size() < 3) {
      messages.emplace_back();
    } else {
      messages.back().push_back(char(aData[i]));
    }
  }
  return messages;
}

void InflateAnyBytes(const std::vector<std::string>& aMessages, int aWindowBits, bool aTakeOver, int64_t aLimit) {
  TvrxZInflater inflater;
  for (const std::string& message : aMessages) {
    std::string data = message;
    try {
      inflater.Decompress(data, aWindowBits, aTakeOver, aLimit);
      FUZZ_CHECK(int64_t(data.size()) <= aLimit);
    } catch (const EZDecompressionError&) {
      FUZZ_CHECK(data == message);
    }
  }
}

void RoundTrip(const std::vector<std::string>& aMessages, const TvrxDeflateSettings& aSettings, bool aTakeOver,
               int64_t aLimit) {
  TvrxZDeflater deflater;
  TvrxZInflater inflater;
  for (const std::string& message : aMessages) {
    std::string data = message;
    deflater.Compress(data, aSettings, aTakeOver);
    try {
      inflater.Decompress(data, aSettings.WindowBits, aTakeOver, aLimit);
    } catch (const EZMessageTooBig&) {
      FUZZ_CHECK(int64_t(message.size()) > aLimit);
      return;  // the history is gone with the refused message
    }
    FUZZ_CHECK(int64_t(message.size()) <= aLimit);
    FUZZ_CHECK(data == message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 4) return 0;
  const uint8_t mode = aData[0];
  const int windowBits = 8 + (mode & 0x07);
  const bool takeOver = mode & 0x08;
  const int64_t limit = 1 + int64_t((uint32_t(aData[1]) << 16 | uint32_t(aData[2]) << 8 | aData[3]) % (1u << 20));
  const auto messages = SplitMessages(aData + 4, aSize - 4);
  if (mode & 0x10) {
    TvrxDeflateSettings settings;
    settings.WindowBits = windowBits;
    settings.Level = (mode >> 5) == 0 ? -1 : (mode >> 5);
    settings.MemLevel = 1 + (aData[1] % 9);
    RoundTrip(messages, settings, takeOver, limit);
  } else {
    InflateAnyBytes(messages, windowBits, takeOver, limit);
  }
  return 0;
}
