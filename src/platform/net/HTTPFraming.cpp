#include "platform/net/HTTPFraming.h"

#include <algorithm>
#include <cstring>

namespace vrx {

namespace http_framing {

std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) aText.remove_suffix(1);
  return aText;
}

}  // namespace http_framing

int64_t HTTPContentLength(const std::vector<std::string>& aValues) {
  int64_t result = -1;
  for (const std::string& header : aValues) {
    size_t pos = 0;
    while (pos <= header.size()) {
      size_t end = header.find(',', pos);
      if (end == std::string::npos) end = header.size();
      const std::string_view item = http_framing::TrimBlanks(std::string_view(header).substr(pos, end - pos));
      if (item.empty() || item.size() > 18) return -1;
      int64_t value = 0;
      for (char c : item) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
      }
      if (result >= 0 && value != result) return -1;
      result = value;
      pos = end + 1;
    }
  }
  return result;
}

size_t TIdHTTPHeadEnd::Take(std::string_view aBytes) {
  size_t at = 0;
  while (!FComplete && at < aBytes.size()) {
    const void* found = std::memchr(aBytes.data() + at, '\n', aBytes.size() - at);
    const size_t lineEnd = found ? size_t(static_cast<const char*>(found) - aBytes.data()) : aBytes.size();
    for (size_t i = at; i < lineEnd && FLineBytes + (i - at) < sizeof FLineStart; ++i)
      FLineStart[FLineBytes + (i - at)] = aBytes[i];
    FLineBytes += lineEnd - at;
    at = lineEnd;
    if (!found) break;
    ++at;  // the LF
    FComplete = FLineBytes <= sizeof FLineStart && IsHTTPHeadEndLine(std::string_view(FLineStart, FLineBytes));
    FLineBytes = 0;
  }
  return at;
}

}  // namespace vrx
