#include "core/wire/vrxWebSocket_HTTPHead.h"

#include "core/base/vrxWebSocket_Helpers.h"
#include "platform/net/HTTPFraming.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

size_t TvrxHTTPHeadScanner::ReceiveData(std::string_view aData) {
  size_t taken = 0;
  while (taken < aData.size() && !FComplete && !FTooLarge) {
    const char c = aData[taken++];
    ++FCount;
    if (c == '\n') {
      const bool headEnd = IsHTTPHeadEndLine(FLine);
      FLine.resize(HTTPLineText(FLine).size());
      if (!headEnd) {
        FLines.push_back(std::move(FLine));
        FLine.clear();
      } else if (FLines.empty() && FKind == TvrxHTTPHeadKind::Request) {
        // An empty line before the request line: skipped.
      } else {
        FComplete = true;
        break;
      }
    } else {
      FLine.push_back(c);
    }
    if (FCount >= FMaxBytes) FTooLarge = true;
  }
  return taken;
}

size_t TvrxHTTPHeadScanner::BytesWanted() const {
  if (FComplete || FTooLarge) return 0;
  // After a line end (or its CR) one LF may end the head; inside a line at least a
  // LF for the line and one for the empty line must come.
  return FLine.empty() || FLine == "\r" ? 1 : 2;
}

int vrxParseHTTPStatusCode(std::string_view aLine) {
  // "HTTP/" letters compared without regard to case, as deployed peers vary.
  if (aLine.size() < 12 || !SameText(aLine.substr(0, 5), "HTTP/")) return -1;
  if (!IsDigit(aLine[5]) || aLine[6] != '.' || !IsDigit(aLine[7]) || aLine[8] != ' ') return -1;
  if (!IsDigit(aLine[9]) || !IsDigit(aLine[10]) || !IsDigit(aLine[11])) return -1;
  if (aLine.size() > 12 && aLine[12] != ' ') return -1;
  return (aLine[9] - '0') * 100 + (aLine[10] - '0') * 10 + (aLine[11] - '0');
}

bool vrxSplitHeaderLine(std::string_view aLine, std::string& aName, std::string& aValue) {
  // Read as every reader of these bytes reads a field line (the traffic log too): a
  // continuation line, a blank before the colon or a CR or NUL inside is no field, or
  // one reader would take a name the next does not see.
  const THTTPFieldParts parts = HTTPReadFieldLine(aLine);
  if (parts.Kind != THTTPFieldLine::Field) return false;
  aName.assign(parts.Name);
  aValue.assign(parts.Value);
  return true;
}

}  // namespace vrx
