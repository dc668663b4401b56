// The JSON document's scanning loops for strings that the quick looks of FindStringEnd
// and FindValidStringEnd do not settle (an escape, a control character, or no closing
// quotation mark in the first sixteen bytes): see vrxJSON_Scan.h. They assume nothing
// about the text beyond [aPos, aEnd).
#include "core/base/vrxJSON_Scan.h"

#include <bit>
#include <cstring>

namespace vrx {
namespace detail {
namespace {

// The first quotation mark or backslash in [aPos, aEnd), or aEnd; sixteen or eight
// bytes at a time while that many are left.
const char* FindQuoteOrBackslash(const char* aPos, const char* aEnd) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  while (aEnd - aPos >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aPos));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, slash)));
    if (hits) return aPos + std::countr_zero(unsigned(hits));
    aPos += 16;
  }
#endif
  while (aEnd - aPos >= 8) {
    uint64_t word;
    std::memcpy(&word, aPos, 8);
    const uint64_t quotes = word ^ (kOnes * '"');
    const uint64_t slashes = word ^ (kOnes * '\\');
    // A byte becomes zero where it matches; the lowest flagged byte is always a match.
    const uint64_t hits = (((quotes - kOnes) & ~quotes) | ((slashes - kOnes) & ~slashes)) & kHighs;
    if (hits) return FirstFlagged(aPos, hits);
    aPos += 8;
  }
  while (aPos < aEnd && *aPos != '"' && *aPos != '\\') ++aPos;
  return aPos;
}

// The first quotation mark, backslash or control character in [aPos, aEnd), or aEnd.
const char* FindJSONStringStop(const char* aPos, const char* aEnd) {
#ifdef __SSE2__
  while (aEnd - aPos >= 16) {
    if (const unsigned stops = StringStops(aPos)) return aPos + std::countr_zero(stops);
    aPos += 16;
  }
#endif
  while (aPos < aEnd && *aPos != '"' && *aPos != '\\' && static_cast<unsigned char>(*aPos) >= 0x20) ++aPos;
  return aPos;
}

bool IsJSONHexDigit(char c) { return unsigned(c - '0') <= 9 || unsigned((c | 0x20) - 'a') <= 5; }

}  // namespace

bool HasControlByte(const char* aPos, const char* aEnd) {
#ifdef __SSE2__
  if (aEnd - aPos >= 16) {
    // The least byte of each column, the last sixteen bytes taken whole (they may
    // overlap the ones before), then whether one of them is below 0x20.
    const auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i least = load(aEnd - 16);
    for (; aEnd - aPos > 64; aPos += 64)
      least = _mm_min_epu8(least, _mm_min_epu8(_mm_min_epu8(load(aPos), load(aPos + 16)),
                                               _mm_min_epu8(load(aPos + 32), load(aPos + 48))));
    for (; aEnd - aPos > 16; aPos += 16) least = _mm_min_epu8(least, load(aPos));
    const __m128i limit = _mm_set1_epi8(0x1F);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(least, limit), limit)) != 0;
  }
#endif
  for (; aPos < aEnd; ++aPos)
    if (static_cast<unsigned char>(*aPos) < 0x20) return true;
  return false;
}

// FindValidStringEnd past its quick look: a control character or an escape JSON does
// not have ends the look with nullptr, as does the end of the text.
const char* FindValidStringEndScanning(const char* aPos, const char* aEnd) {
  for (;;) {
    aPos = FindJSONStringStop(aPos, aEnd);
    if (aPos == aEnd) return nullptr;
    if (*aPos == '"') return aPos;
    // A control character, or a backslash that ends the text.
    if (*aPos != '\\' || aEnd - aPos < 2) return nullptr;
    switch (aPos[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        aPos += 2;
        break;
      case 'u':
        if (aEnd - aPos < 6 || !IsJSONHexDigit(aPos[2]) || !IsJSONHexDigit(aPos[3]) || !IsJSONHexDigit(aPos[4]) ||
            !IsJSONHexDigit(aPos[5]))
          return nullptr;
        aPos += 6;
        break;
      default:
        return nullptr;  // an escape JSON does not have
    }
  }
}

// FindStringEnd past its quick look: the escapes and what follows them.
const char* FindStringEndScanning(const char* aPos, const char* aEnd) {
  aPos = FindQuoteOrBackslash(aPos, aEnd);
  for (;;) {
    if (aPos == aEnd) return nullptr;  // no closing quotation mark
    if (*aPos == '"') return aPos;
    const size_t pair = aPos + 1 < aEnd && aPos[1] == 'u' ? 6 : 2;
    if (size_t(aEnd - aPos) < pair) return nullptr;  // escape cut off by the end
    aPos += pair;
    // Escapes often come in runs: the next one may stand right here.
    if (aPos == aEnd || (*aPos != '\\' && *aPos != '"')) aPos = FindQuoteOrBackslash(aPos, aEnd);
  }
}

}  // namespace detail
}  // namespace vrx
