// Strict UTF-8 validation (RFC 3629), whole or incremental across fragments.
//
// Overlong forms, surrogates (ED A0..BF) and code points above U+10FFFF are
// invalid. The incremental validator keeps the bytes of a sequence cut between two
// frames as state, so a text message can be checked while it arrives and refused
// at the first bad byte. Not thread-safe; one validator per message being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vrx {

class TvrxUTF8Validator {
public:
  // Checks the next bytes; false once any bad byte was seen (and from then on).
  bool Feed(const uint8_t* aData, size_t aLength);
  bool Feed(std::string_view aText) {
    return Feed(reinterpret_cast<const uint8_t*>(aText.data()), aText.size());
  }
  // True when every byte fed so far was valid and no sequence is left open.
  bool IsComplete() const { return !FFailed && FNeed == 0; }
  bool IsFailed() const { return FFailed; }
  void Reset() { FNeed = 0; FLow = 0x80; FHigh = 0xBF; FFailed = false; }

private:
  uint8_t FNeed = 0;     // continuation bytes still expected
  uint8_t FLow = 0x80;   // allowed range of the next continuation byte
  uint8_t FHigh = 0xBF;
  bool FFailed = false;
};

bool IsValidUTF8(std::string_view aText);

// Copies aLength bytes from aFrom to aTo (the two do not overlap) and says whether all
// of them are ASCII: a text read that way needs no further UTF-8 check. One pass over
// the bytes instead of a copy and then a check.
bool vrxCopyASCII(uint8_t* aTo, const uint8_t* aFrom, size_t aLength);

// How many bytes at the end of aBytes begin a sequence that is valid so far but not
// complete (0 to 3). A reader that cuts a byte stream into text messages keeps them
// for its next read, so that no character is split between two messages.
size_t vrxUTF8OpenTailBytes(std::string_view aBytes);

}  // namespace vrx
