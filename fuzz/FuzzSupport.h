// Shared pieces of the fuzz targets: a property check that stops the run with its
// reason, and the ways of cutting one input into pieces.
//
// A target states what must hold for every input (the same events however the bytes
// are cut, a round trip that gives back what went in); FUZZ_CHECK turns a broken
// property into a crash that libFuzzer saves with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                      \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond);       \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

namespace vrx::fuzz {

// Piece lengths for an input of aLength bytes: 0 whole, 1 one byte at a time,
// otherwise pieces of 1 to 64 bytes drawn from aSeed.
inline std::vector<size_t> CutInput(size_t aLength, int aWay, uint32_t aSeed) {
  std::vector<size_t> pieces;
  if (aWay == 0) {
    if (aLength) pieces.push_back(aLength);
    return pieces;
  }
  std::minstd_rand rng(aSeed + 1);
  for (size_t done = 0; done < aLength;) {
    const size_t n = aWay == 1 ? 1 : std::min<size_t>(aLength - done, 1 + rng() % 64);
    pieces.push_back(n);
    done += n;
  }
  return pieces;
}

inline constexpr int kCutWays = 3;

}  // namespace vrx::fuzz
