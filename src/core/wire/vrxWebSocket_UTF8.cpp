#include "core/wire/vrxWebSocket_UTF8.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vrx {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Sets the number of continuation bytes and the range of the first one for lead
// byte aLead; false for bytes that cannot start a sequence.
bool StartSequence(uint8_t aLead, uint8_t& aNeed, uint8_t& aLow, uint8_t& aHigh) {
  aLow = 0x80;
  aHigh = 0xBF;
  if (aLead >= 0xC2 && aLead <= 0xDF) { aNeed = 1; return true; }
  if (aLead == 0xE0) { aNeed = 2; aLow = 0xA0; return true; }       // no overlong forms
  if (aLead == 0xED) { aNeed = 2; aHigh = 0x9F; return true; }      // no surrogates
  if (aLead >= 0xE1 && aLead <= 0xEF) { aNeed = 2; return true; }
  if (aLead == 0xF0) { aNeed = 3; aLow = 0x90; return true; }       // no overlong forms
  if (aLead >= 0xF1 && aLead <= 0xF3) { aNeed = 3; return true; }
  if (aLead == 0xF4) { aNeed = 3; aHigh = 0x8F; return true; }      // nothing above U+10FFFF
  return false;                                                     // 80-C1, F5-FF
}

}  // namespace

bool TvrxUTF8Validator::Feed(const uint8_t* aData, size_t aLength) {
  if (FFailed) return false;
  size_t i = 0;
  while (i < aLength) {
    if (FNeed == 0) {
      // ASCII runs are the common case: skip them 32 bytes, then a word, at a time.
#ifdef __SSE2__
      while (i + 32 <= aLength) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aData + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aData + i + 16));
        if (_mm_movemask_epi8(_mm_or_si128(low, high))) break;
        i += 32;
      }
#endif
      while (i + 8 <= aLength) {
        uint64_t w;
        std::memcpy(&w, aData + i, 8);
        if (w & kHighBits) break;
        i += 8;
      }
      if (i == aLength) break;
      const uint8_t b = aData[i++];
      if (b < 0x80) continue;
      if (!StartSequence(b, FNeed, FLow, FHigh)) return !(FFailed = true);
      continue;
    }
    const uint8_t b = aData[i++];
    if (b < FLow || b > FHigh) return !(FFailed = true);
    --FNeed;
    FLow = 0x80;
    FHigh = 0xBF;
  }
  return true;
}

bool IsValidUTF8(std::string_view aText) {
  TvrxUTF8Validator v;
  return v.Feed(aText) && v.IsComplete();
}

size_t vrxUTF8OpenTailBytes(std::string_view aBytes) {
  // The lead byte of an open sequence lies at most three bytes from the end.
  for (size_t k = 1; k <= 3 && k <= aBytes.size(); ++k) {
    const auto b = uint8_t(aBytes[aBytes.size() - k]);
    if (b >= 0x80 && b <= 0xBF) continue;  // a continuation byte: look further back
    TvrxUTF8Validator v;
    return v.Feed(aBytes.substr(aBytes.size() - k)) && !v.IsComplete() ? k : 0;
  }
  return 0;
}

}  // namespace vrx
