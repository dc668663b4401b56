#include "shell/vrxConsoleOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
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

// The errno of the first failed write (0: none); set under the output lock.
std::atomic<int> gOutputError{0};
// The wake pipe; written from signal handlers, so plain descriptors.
int gWakePipe[2] = {-1, -1};

// 0, or the errno of the failed write.
int WriteAll(const char* aData, size_t aSize) {
  while (aSize > 0) {
    ssize_t n = ::write(STDOUT_FILENO, aData, aSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    aData += n;
    aSize -= size_t(n);
  }
  return 0;
}

std::string OutputErrorText(int aCode) { return "I/O error " + std::to_string(aCode) + ": " + std::strerror(aCode); }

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

bool TryWriteConsoleLine(std::string_view aLine) {
  std::string buffer = ConsoleLineText(aLine);
  buffer.push_back('\n');
  {
    std::lock_guard<std::mutex> guard(OutputLock());
    // After a failure nothing more is written: a line that then got through (a reader
    // that came back, a transient error) would follow a lost one.
    if (gOutputError.load() != 0) return false;
    const int code = WriteAll(buffer.data(), buffer.size());
    if (code == 0) return true;
    gOutputError.store(code);
  }
  WakeConsole();
  return false;
}

void WriteConsoleLine(std::string_view aLine) {
  if (!TryWriteConsoleLine(aLine)) throw EInOutError(OutputErrorText(gOutputError.load()));
}

bool ConsoleOutputFailed() { return gOutputError.load() != 0; }

int ConsoleWakeHandle() {
  static const int handle = [] {
    if (::pipe2(gWakePipe, O_CLOEXEC) != 0) return -1;
    // A wake already waiting is enough: the writer never blocks.
    ::fcntl(gWakePipe[1], F_SETFL, ::fcntl(gWakePipe[1], F_GETFL) | O_NONBLOCK);
    return gWakePipe[0];
  }();
  return handle;
}

void WakeConsole() {
  if (gWakePipe[1] < 0) return;
  const char wake = 0;
  const ssize_t written = ::write(gWakePipe[1], &wake, 1);
  (void)written;
}

}  // namespace vrx
