#include "core/wire/vrxWebSocket_UTF8.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VRX_UTF8_AVX2 1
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
      // ASCII runs are the common case: skip them 64 and 16 bytes, then a word, at a time.
#ifdef __SSE2__
      while (i + 64 <= aLength) {
        const auto* p = reinterpret_cast<const __m128i*>(aData + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any)) break;
        i += 64;
      }
      while (i + 16 <= aLength) {
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aData + i)))) break;
        i += 16;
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

namespace {

#ifdef VRX_UTF8_AVX2
// 32 bytes at a time where the processor has AVX2 (chosen once, at run time).
[[gnu::target("avx2")]] bool CopyASCIIAVX2(uint8_t* aTo, const uint8_t* aFrom, size_t aLength) {
  __m256i any = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 128 <= aLength; i += 128) {
    const auto* from = reinterpret_cast<const __m256i*>(aFrom + i);
    auto* to = reinterpret_cast<__m256i*>(aTo + i);
    const __m256i a = _mm256_loadu_si256(from), b = _mm256_loadu_si256(from + 1);
    const __m256i c = _mm256_loadu_si256(from + 2), d = _mm256_loadu_si256(from + 3);
    _mm256_storeu_si256(to, a);
    _mm256_storeu_si256(to + 1, b);
    _mm256_storeu_si256(to + 2, c);
    _mm256_storeu_si256(to + 3, d);
    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
  }
  for (; i + 32 <= aLength; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aFrom + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aTo + i), a);
    any = _mm256_or_si256(any, a);
  }
  if (i < aLength) {
    // The last 32 bytes, overlapping what was copied already.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aFrom + aLength - 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aTo + aLength - 32), a);
    any = _mm256_or_si256(any, a);
  }
  return _mm256_movemask_epi8(any) == 0;
}

bool HasAVX2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

bool vrxCopyASCII(uint8_t* aTo, const uint8_t* aFrom, size_t aLength) {
  size_t i = 0;
#ifdef VRX_UTF8_AVX2
  if (aLength >= 32 && HasAVX2()) return CopyASCIIAVX2(aTo, aFrom, aLength);
#endif
#ifdef __SSE2__
  if (aLength >= 16) {
    __m128i any = _mm_setzero_si128();
    for (; i + 64 <= aLength; i += 64) {
      const auto* from = reinterpret_cast<const __m128i*>(aFrom + i);
      auto* to = reinterpret_cast<__m128i*>(aTo + i);
      const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
      const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
      _mm_storeu_si128(to, a);
      _mm_storeu_si128(to + 1, b);
      _mm_storeu_si128(to + 2, c);
      _mm_storeu_si128(to + 3, d);
      any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    }
    for (; i + 16 <= aLength; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aFrom + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(aTo + i), a);
      any = _mm_or_si128(any, a);
    }
    if (i < aLength) {
      // The last 16 bytes, overlapping what was copied already.
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aFrom + aLength - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(aTo + aLength - 16), a);
      any = _mm_or_si128(any, a);
    }
    return _mm_movemask_epi8(any) == 0;
  }
#endif
  uint64_t any = 0;
  for (; i + 8 <= aLength; i += 8) {
    uint64_t w;
    std::memcpy(&w, aFrom + i, 8);
    std::memcpy(aTo + i, &w, 8);
    any |= w;
  }
  for (; i < aLength; ++i) {
    aTo[i] = aFrom[i];
    any |= aFrom[i];
  }
  return (any & kHighBits) == 0;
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
