// Wire helpers shared by the conformance runners: the peer's frames as bytes and
// the endpoint's written bytes as the texts the cases list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConformanceCases.h"

namespace vrx::conformance {

// Test names instead of raw bytes in failure messages (defined with the wire-only runner).
void PrintTo(const TCase& aCase, std::ostream* aOut);

inline std::string EncodePeerFrame(const TFrame& aFrame, bool aMasked, uint32_t aSeed) {
  std::string out(1, char(aFrame.FirstByte));
  const uint64_t length = aFrame.DeclaredLength.value_or(aFrame.Payload.size());
  const uint8_t maskBit = aMasked ? 0x80 : 0;
  if (length <= 125) {
    out.push_back(char(length | maskBit));
  } else if (length <= 0xFFFF && !aFrame.DeclaredLength) {
    out.push_back(char(126 | maskBit));
    out.push_back(char(length >> 8));
    out.push_back(char(length));
  } else {
    out.push_back(char(127 | maskBit));
    for (int i = 7; i >= 0; --i) out.push_back(char(length >> (8 * i)));
  }
  const uint8_t key[4] = {uint8_t(aSeed), uint8_t(aSeed >> 8), 0xA5, uint8_t(aSeed * 31)};
  if (aMasked) out.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < aFrame.Payload.size(); ++i)
    out.push_back(char(aFrame.Payload[i] ^ (aMasked ? key[i % 4] : 0)));
  return out;
}

// Decodes what the endpoint wrote; frames from a client must be masked, from a
// server unmasked.
inline std::vector<std::string> DecodeWritten(const std::string& aBytes, bool aExpectMasked) {
  std::vector<std::string> frames;
  size_t p = 0;
  auto byte = [&](size_t i) { return uint8_t(aBytes[i]); };
  while (p + 2 <= aBytes.size()) {
    const uint8_t op = byte(p) & 0x0F;
    const bool masked = byte(p + 1) & 0x80;
    EXPECT_EQ(masked, aExpectMasked) << "mask bit of a written frame";
    uint64_t len = byte(p + 1) & 0x7F;
    size_t h = p + 2;
    if (len == 126) { len = (uint64_t(byte(h)) << 8) | byte(h + 1); h += 2; }
    else if (len == 127) { len = 0; for (int i = 0; i < 8; ++i) len = (len << 8) | byte(h + i); h += 8; }
    uint8_t key[4] = {};
    if (masked) { for (int i = 0; i < 4; ++i) key[i] = byte(h + i); h += 4; }
    std::string payload = aBytes.substr(h, size_t(len));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= char(key[i % 4]);
    p = h + size_t(len);
    static const char* names[16] = {"cont", "text", "binary", "", "", "", "", "", "close", "pong?", "pong"};
    if (op == 0x8) {
      frames.push_back(payload.size() >= 2 ? "close:" + std::to_string(uint8_t(payload[0]) * 256 + uint8_t(payload[1]))
                                           : "close:");
    } else {
      frames.push_back(std::string(op == 0x9 ? "ping" : names[op]) + ":" + Describe(payload));
    }
  }
  EXPECT_EQ(p, aBytes.size()) << "written bytes end inside a frame";
  return frames;
}


// The whole input of a case as the peer sends it.
inline std::string EncodePeerInput(const TCase& aCase, bool aServer) {
  std::string input;
  uint32_t seed = 1;
  for (const auto& frame : aCase.Input) input += EncodePeerFrame(frame, aServer != aCase.BreaksMaskRule, seed++);
  return input;
}

}  // namespace vrx::conformance
