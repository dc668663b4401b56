// The event lines of the server tools: one JSON object per line on standard output,
// written whole from any thread.
#pragma once

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace vrx::tool {

inline void Out(const std::string& aLine) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::cout << aLine << std::endl;
}

// A JSON string of the text (control characters escaped, other bytes as they are).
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

}  // namespace vrx::tool
