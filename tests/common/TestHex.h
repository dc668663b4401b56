// Bytes from hexadecimal text for byte-exact tables: "81 05 48 65" -> 0x81 0x05 'H' 'e'.
// Blanks between byte pairs are skipped.
#pragma once

#include <string>
#include <string_view>

namespace vrx::test {

inline std::string Hex(std::string_view aHex) {
  std::string out;
  for (size_t i = 0; i < aHex.size();) {
    if (aHex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(char(std::stoi(std::string(aHex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

}  // namespace vrx::test
