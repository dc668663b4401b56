#include "shell/vrxConsoleOutput.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}

void WriteAll(const char* aData, size_t aSize) {
  while (aSize > 0) {
    ssize_t n = ::write(STDOUT_FILENO, aData, aSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      throw EInOutError("I/O error " + std::to_string(code) + ": " + std::strerror(code));
    }
    aData += n;
    aSize -= size_t(n);
  }
}

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\\uFFFD";

void AppendUnitEscape(std::string& aOut, uint32_t aUnit) {
  aOut += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) aOut += kHex[(aUnit >> shift) & 15];
}

// The length of the UTF-8 sequence at aText[aAt] (a byte of 0x80 or more) and its code
// point; 0 when the bytes there are no UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
size_t DecodeUTF8At(std::string_view aText, size_t aAt, uint32_t& aCode) {
  const auto byte = [&](size_t k) { return uint8_t(aText[k]); };
  const uint8_t lead = byte(aAt);
  size_t length;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    aCode = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    aCode = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    aCode = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (aAt + length > aText.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const uint8_t b = byte(aAt + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    aCode = (aCode << 6) | (b & 0x3F);
  }
  return length;
}

// Appends the character at aText[aAt] (a byte of 0x80 or more): kept when it is UTF-8
// and no C1 control, else escaped. Returns the bytes it took.
size_t AppendNonASCII(std::string& aOut, std::string_view aText, size_t aAt) {
  uint32_t code = 0;
  const size_t length = DecodeUTF8At(aText, aAt, code);
  if (length == 0) {
    aOut += kReplacement;
    return 1;
  }
  if (code <= 0x9F)
    AppendUnitEscape(aOut, code);
  else
    aOut.append(aText.substr(aAt, length));
  return length;
}

bool IsControl(uint8_t aByte) { return aByte < 0x20 || aByte == 0x7F; }

// A C0 control or DEL, in the short form JSON has for it where there is one.
void AppendControlEscape(std::string& aOut, uint8_t aByte) {
  switch (aByte) {
    case '\b': aOut += "\\b"; return;
    case '\t': aOut += "\\t"; return;
    case '\n': aOut += "\\n"; return;
    case '\f': aOut += "\\f"; return;
    case '\r': aOut += "\\r"; return;
    default: AppendUnitEscape(aOut, aByte);
  }
}

bool IsSimpleEscape(char aChar) {
  return aChar == '"' || aChar == '\\' || aChar == '/' || aChar == 'b' || aChar == 'f' || aChar == 'n' ||
         aChar == 'r' || aChar == 't';
}

bool IsHexDigit(char aChar) {
  return (aChar >= '0' && aChar <= '9') || (aChar >= 'a' && aChar <= 'f') || (aChar >= 'A' && aChar <= 'F');
}

// The length of the valid JSON escape at aText[aAt] (a backslash), 0 for none.
size_t EscapeLengthAt(std::string_view aText, size_t aAt) {
  if (aAt + 1 >= aText.size()) return 0;
  if (IsSimpleEscape(aText[aAt + 1])) return 2;
  if (aText[aAt + 1] != 'u' || aAt + 6 > aText.size()) return 0;
  for (size_t k = aAt + 2; k < aAt + 6; ++k)
    if (!IsHexDigit(aText[k])) return 0;
  return 6;
}

}  // namespace

std::string ConsoleLineText(std::string_view aLine) {
  std::string result;
  result.reserve(aLine.size());
  for (size_t i = 0; i < aLine.size();) {
    const uint8_t c = uint8_t(aLine[i]);
    if (IsControl(c)) {
      AppendControlEscape(result, c);
    } else if (c >= 0x80) {
      i += AppendNonASCII(result, aLine, i);
      continue;
    } else {
      result += char(c);
    }
    ++i;
  }
  return result;
}

std::string ConsoleEscapedFormText(std::string_view aText) {
  std::string result;
  result.reserve(aText.size());
  for (size_t i = 0; i < aText.size();) {
    const uint8_t c = uint8_t(aText[i]);
    if (c == '\\') {
      const size_t escape = EscapeLengthAt(aText, i);
      if (escape == 0) {
        result += "\\\\";
        ++i;
      } else {
        result.append(aText.substr(i, escape));
        i += escape;
      }
      continue;
    }
    if (c >= 0x80) {
      i += AppendNonASCII(result, aText, i);
      continue;
    }
    if (c == '"')
      result += "\\\"";
    else if (IsControl(c))
      AppendControlEscape(result, c);
    else
      result += char(c);
    ++i;
  }
  return result;
}

void WriteConsoleLine(std::string_view aLine) {
  std::string buffer = ConsoleLineText(aLine);
  buffer.push_back('\n');
  std::lock_guard<std::mutex> guard(OutputLock());
  WriteAll(buffer.data(), buffer.size());
}

}  // namespace vrx
