// The JSON document's byte scanner (private to the vrxJSON files): the ends of string
// and number tokens, and the entries that stay in a read text (their names, kinds and
// values), read again from the offsets and lengths the reader recorded.
//
// May assume: a token it is asked to end begins where the reader found one; an entry's
// text holds the complete tokens the reader made it from. Everything here is inline:
// the reader's loops, the writer and the look-ups each want these calls inlined in
// their own unit. The scanning loop off the quick paths is in vrxJSON_Scan.cpp.
#pragma once

#include "core/base/vrxJSON.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vrx {
namespace detail {

// ---------------------------------------------------------------------------------
// Tokens. The reader and the entries that stay in the text share these scanners; each
// looks at every character of its token once, whatever the token holds.

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// The first byte flagged (high bit set) in aFlags, a mask over the word read from aPos.
inline const char* FirstFlagged(const char* aPos, uint64_t aFlags) {
  if constexpr (std::endian::native == std::endian::little)
    return aPos + (std::countr_zero(aFlags) >> 3);
  else
    return aPos + (std::countl_zero(aFlags) >> 3);
}

// FindStringEnd past its quick look: the escapes and what follows them (vrxJSON_Scan.cpp).
const char* FindStringEndScanning(const char* aPos, const char* aEnd);
// FindValidStringEnd past its quick look (vrxJSON_Scan.cpp).
const char* FindValidStringEndScanning(const char* aPos, const char* aEnd);

#ifdef __SSE2__
// The quotation marks among the sixteen bytes at aBlock, from the aSkip-th on, that
// come before the first backslash there (all of them when there is none), as bits
// counted from the aSkip-th byte.
[[gnu::always_inline]] inline unsigned QuotesBeforeBackslash(const char* aBlock, unsigned aSkip) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBlock));
  const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')))) >> aSkip;
  const unsigned slashes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))) >> aSkip;
  return quotes & ((slashes & (0u - slashes)) - 1u);
}
#endif

// From just after a string's opening quotation mark: its closing quotation mark, or
// nullptr when the text ends first. A backslash takes the next character with it,
// "\u" the four after the "u" as well, so a quotation mark that is not part of such a
// pair always ends the string. Most strings end within sixteen bytes and hold no
// escape, which one comparison settles without a call.
[[gnu::always_inline]] inline const char* FindStringEnd(const char* aPos, const char* aEnd) {
#ifdef __SSE2__
  if (aEnd - aPos >= 16) {
    if (const unsigned before = QuotesBeforeBackslash(aPos, 0)) return aPos + std::countr_zero(before);
  }
#endif
  return FindStringEndScanning(aPos, aEnd);
}

#ifdef __SSE2__
// The bytes among the sixteen at aBlock that a string JSON allows cannot hold as they
// are: its quotation mark, the backslash of an escape, control characters (below
// U+0020), as a mask of bits. (A quotation mark or a control character is one that,
// with bit 1 flipped, is at most 0x20.)
[[gnu::always_inline]] inline unsigned StringStops(const char* aBlock) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBlock));
  const __m128i flipped = _mm_xor_si128(bytes, _mm_set1_epi8(0x02));
  const __m128i quoteOrControl = _mm_cmpeq_epi8(_mm_min_epu8(flipped, _mm_set1_epi8(0x20)), flipped);
  return unsigned(_mm_movemask_epi8(_mm_or_si128(quoteOrControl, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
}
#endif

// From just after a string's opening quotation mark: its closing quotation mark when
// the string is one JSON allows (no control character, escapes only \" \\ \/ \b \f
// \n \r \t and \u with four hexadecimal digits), or nullptr (such a string, or none
// closed before aEnd): FindStringEnd then tells which. Most strings end within
// sixteen bytes and hold nothing to stop at, which one look settles.
[[gnu::always_inline]] inline const char* FindValidStringEnd(const char* aPos, const char* aEnd) {
#ifdef __SSE2__
  if (aEnd - aPos >= 16) {
    if (const unsigned stops = StringStops(aPos)) {
      const char* const first = aPos + std::countr_zero(stops);
      if (*first == '"') return first;
    }
  }
#endif
  return FindValidStringEndScanning(aPos, aEnd);
}

// FindValidStringEnd for a string of the text that begins at aBegin, but for control
// characters, which it may let pass (see HasControlByte): near the text's end, the
// sixteen bytes that end there are looked at instead.
[[gnu::always_inline]] inline const char* FindValidStringEndIn(const char* aPos, const char* aBegin,
                                                               const char* aEnd) {
#ifdef __SSE2__
  const ptrdiff_t left = aEnd - aPos;
  if (left < 16 && aEnd - aBegin >= 16) {
    if (const unsigned before = QuotesBeforeBackslash(aEnd - 16, unsigned(16 - left)))
      return aPos + std::countr_zero(before);
    return FindValidStringEndScanning(aPos, aEnd);
  }
#else
  (void)aBegin;
#endif
  return FindValidStringEnd(aPos, aEnd);
}

// The last position from which sixteen bytes lie within the text [aBegin, aEnd), or
// aBegin when the text is shorter: the compact loop looks at nothing that begins there
// (its tokens lie after the outermost opening bracket), so no look is taken.
inline const char* QuickEnd(const char* aBegin, const char* aEnd) {
  return aEnd - aBegin >= 16 ? aEnd - 16 : aBegin;
}

// Whether a byte of [aPos, aEnd) lies below U+0020: in text without blanks (as the
// quick loop reads it), whether a string holds a control character.
bool HasControlByte(const char* aPos, const char* aEnd);

// FindValidStringEndIn for a loop that keeps QuickEnd at hand, in a text whose byte
// at aEnd may be read (a std::string's terminating zero): one comparison tells whether
// the sixteen bytes at aPos may be looked at, and the first quotation mark or
// backslash among them (or the byte after them, when there is none) tells the rest: a
// quotation mark there ends the string. Control characters are not looked for in
// those sixteen bytes (see HasControlByte): a string it ends there may hold one.
[[gnu::always_inline]] inline const char* FindValidStringEndQuick(const char* aPos, const char* aQuick,
                                                                  const char* aBegin, const char* aEnd) {
#ifdef __SSE2__
  if (aPos <= aQuick) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aPos));
    const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    const char* const first = aPos + std::countr_zero(unsigned(_mm_movemask_epi8(stops)) | 0x10000u);
    if (*first == '"') return first;
    return FindValidStringEndScanning(aPos, aEnd);
  }
#else
  (void)aQuick;
#endif
  return FindValidStringEndIn(aPos, aBegin, aEnd);
}

// Eight bytes at a time while that many are left: ids and times run to 10-19 digits.
inline const char* SkipDigits(const char* aPos, const char* aEnd) {
  while (aEnd - aPos >= 8) {
    uint64_t word;
    std::memcpy(&word, aPos, 8);
    // A byte is a digit when it is 0x30-0x39: its distance from "0" is below ten.
    // Flag the bytes whose distance has its high bit set or reaches ten (added
    // without the high bits, so that no carry crosses into the next byte).
    const uint64_t distance = word ^ (kOnes * '0');
    const uint64_t others = (((distance & ~kHighs) + kOnes * (0x80 - 10)) | distance) & kHighs;
    if (others) return FirstFlagged(aPos, others);
    aPos += 8;
  }
  while (aPos < aEnd && *aPos >= '0' && *aPos <= '9') ++aPos;
  return aPos;
}

// SkipDigits for a loop that keeps QuickEnd at hand: the sixteen bytes at aPos in one
// look when they lie in the text.
[[gnu::always_inline]] inline const char* SkipDigitsQuick(const char* aPos, const char* aQuick, const char* aEnd) {
#ifdef __SSE2__
  if (aPos <= aQuick) {
    // A byte is a digit when its distance from "0" (wrapping) is at most nine.
    const __m128i bytes = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aPos)), _mm_set1_epi8('0'));
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(9)), bytes);
    const unsigned others = ~unsigned(_mm_movemask_epi8(digits));  // bits 16 and up always set
    const int count = std::countr_zero(others);
    if (count < 16) return aPos + count;
    aPos += 16;
  }
#else
  (void)aQuick;
#endif
  return SkipDigits(aPos, aEnd);
}

// Optional sign, digits, optional fraction, optional exponent: the end of the literal
// that starts at aPos, or nullptr when it is not one.
inline const char* FindNumberEnd(const char* aPos, const char* aEnd) {
  if (*aPos == '+' || *aPos == '-') ++aPos;
  const char* digits = aPos;
  if ((aPos = SkipDigits(aPos, aEnd)) == digits) return nullptr;
  if (aPos < aEnd && *aPos == '.') {
    digits = ++aPos;
    if ((aPos = SkipDigits(aPos, aEnd)) == digits) return nullptr;  // "." without digits
  }
  if (aPos < aEnd && (*aPos == 'e' || *aPos == 'E')) {
    ++aPos;
    if (aPos < aEnd && (*aPos == '+' || *aPos == '-')) ++aPos;
    digits = aPos;
    if ((aPos = SkipDigits(aPos, aEnd)) == digits) return nullptr;  // exponent without digits
  }
  return aPos;
}

// ---------------------------------------------------------------------------------
// Entries that stay in the text. The reader made them from complete tokens only, so
// scanning them again always finds their end.

// The raw content of the entry's name, empty for an element of an array.
[[gnu::always_inline]] inline std::string_view SlotName(std::string_view aText, TvrxJSONSlot aSlot) {
  if (aSlot.FName == TvrxJSONSlot::NoName) return {};
  const char* start = aText.data() + aSlot.FName;
  size_t size = aSlot.NameSize();
  if (size == TvrxJSONSlot::LongName) size = size_t(FindStringEnd(start, aText.data() + aText.size()) - start);
  return {start, size};
}

// The kind of a scalar from its first character.
inline TvrxJSONtype TextValueType(char aFirst) {
  switch (aFirst) {
    case '"': return vrxJSONString;
    case 't': case 'T': case 'f': case 'F': return vrxJSONBoolean;
    case 'n': case 'N': return vrxJSONNull;
    default: return vrxJSONNumber;
  }
}

// The end of the scalar token that starts at aValue (a string's closing quotation
// mark included).
inline const char* ScalarEnd(std::string_view aText, uint32_t aValue) {
  const char* start = aText.data() + aValue;
  const char* end = aText.data() + aText.size();
  switch (*start) {
    case '"': return FindStringEnd(start + 1, end) + 1;
    case 't': case 'T': case 'n': case 'N': return start + 4;
    case 'f': case 'F': return start + 5;
    default: return FindNumberEnd(start, end);
  }
}

// The end of an InText entry's scalar token, as the reader recorded it.
inline const char* SlotValueEnd(std::string_view aText, TvrxJSONSlot aSlot) {
  const uint32_t size = aSlot.ValueSize();
  return size == TvrxJSONSlot::LongValue ? ScalarEnd(aText, aSlot.Where()) : aText.data() + aSlot.Where() + size;
}

// The scalar token [aStart, aEnd) as a member holds its value: a string's raw content,
// a number's literal, the lower-case word for the others.
inline std::string_view TokenValue(const char* aStart, const char* aEnd) {
  switch (*aStart) {
    case '"': return {aStart + 1, size_t(aEnd - aStart) - 2};
    case 't': case 'T': return "true";
    case 'f': case 'F': return "false";
    case 'n': case 'N': return "null";
    default: return {aStart, size_t(aEnd - aStart)};
  }
}

// Out of line: inlined, it would take the writer's room for inlining its loop's entries
// (words, and values too long for their recorded length, are the rare case).
[[gnu::noinline]] inline std::string_view SlotValue(std::string_view aText, TvrxJSONSlot aSlot) {
  return TokenValue(aText.data() + aSlot.Where(), SlotValueEnd(aText, aSlot));
}

}  // namespace detail
}  // namespace vrx
