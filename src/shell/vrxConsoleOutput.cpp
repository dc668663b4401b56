#include "shell/vrxConsoleOutput.h"

#include <cerrno>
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

}  // namespace

std::string ConsoleLineText(std::string_view aLine) {
  std::string result;
  result.reserve(aLine.size());
  for (const char c : aLine) {
    if (c == '\r')
      result += "\\r";
    else if (c == '\n')
      result += "\\n";
    else
      result += c;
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
