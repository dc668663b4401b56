// The output of the interop tools: one JSON line per event, written whole even when
// several threads report at once.
#pragma once

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace vrx::test {

inline void Out(const std::string& aLine) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::cout << aLine << std::endl;
}

// aText as a JSON string (quotes, backslashes and control characters escaped).
inline std::string Json(const std::string& aText) {
  std::string out = "\"";
  for (unsigned char c : aText) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace vrx::test
