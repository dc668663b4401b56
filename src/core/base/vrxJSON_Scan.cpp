// The JSON document's scanning loop for strings that the quick look of FindStringEnd
// does not settle (an escape, or no closing quotation mark in the first sixteen
// bytes): see vrxJSON_Scan.h. They assume nothing about the text beyond [aPos, aEnd).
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

}  // namespace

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
