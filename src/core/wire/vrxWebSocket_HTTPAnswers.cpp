#include "core/wire/vrxWebSocket_HTTPAnswers.h"

#include "platform/rtl/SysUtils.h"

#include <algorithm>

namespace vrx {

namespace {

constexpr std::string_view kCRLF = "\r\n";

void AddLine(std::string& aOut, std::string_view aLine) {
  aOut.append(aLine);
  aOut.append(kCRLF);
}

bool HasHeader(const std::vector<std::string>& aHeaders, std::string_view aName) {
  for (const auto& line : aHeaders) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), aName)) return true;
  }
  return false;
}

// RFC 9110 8.6: no Content-Length on 1xx and 204 answers; on 304 only the length a
// 200 would have had, which these builders do not know.
bool MayCarryLength(int aCode) { return aCode >= 200 && aCode != 204 && aCode != 304; }

// The caller's lines, then Content-Length unless the caller gave one or the status
// forbids it: without it a keep-alive peer cannot tell where the answer ends.
void AddHeadersAndLength(std::string& aOut, int aCode, const std::vector<std::string>& aHeaders,
                         size_t aBodyLength) {
  for (const auto& line : aHeaders) AddLine(aOut, line);
  if (MayCarryLength(aCode) && !HasHeader(aHeaders, "Content-Length"))
    AddLine(aOut, "Content-Length: " + std::to_string(aBodyLength));
}

// Each line of aText as a data line; CR, LF and CR LF all end a line (the event
// stream's own line ends), so no line of the text can start a field of its own.
void AddSSEDataLines(std::string& aOut, std::string_view aText) {
  size_t start = 0;
  for (;;) {
    const size_t eol = aText.find_first_of("\r\n", start);
    AddLine(aOut, "data: " + std::string(aText.substr(start, eol - start)));
    if (eol == std::string_view::npos) break;
    start = eol + ((aText[eol] == '\r' && eol + 1 < aText.size() && aText[eol + 1] == '\n') ? 2 : 1);
  }
}

}  // namespace

std::string BuildResponseHTTP(std::string_view aBody, std::string_view aContentType,
                              std::string_view aAltSvc, const std::vector<std::string>& aHeaders) {
  std::string out;
  AddLine(out, "HTTP/1.1 200 OK");
  AddLine(out, "Cache-Control: no-cache");
  AddLine(out, "Content-Type: " + std::string(aContentType));
  if (!aAltSvc.empty()) AddLine(out, aAltSvc);
  for (const auto& line : aHeaders) AddLine(out, line);
  AddLine(out, kvrxServerHeader);
  if (!HasHeader(aHeaders, "Content-Length"))
    AddLine(out, "Content-Length: " + std::to_string(aBody.size()));
  out.append(kCRLF);
  out.append(aBody);
  return out;
}

std::string BuildResponseHTTPStatus(int aCode, std::string_view aReason,
                                    const std::vector<std::string>& aHeaders) {
  std::string out;
  AddLine(out, "HTTP/1.1 " + std::to_string(aCode) + " " + std::string(aReason));
  AddHeadersAndLength(out, aCode, aHeaders, 0);
  out.append(kCRLF);
  return out;
}

std::string BuildResponseHTTPContent(int aCode, std::string_view aReason, std::string_view aBody,
                                     std::string_view aContentType, const std::vector<std::string>& aHeaders) {
  const bool withBody = MayCarryLength(aCode);
  std::string out;
  AddLine(out, "HTTP/1.1 " + std::to_string(aCode) + " " + std::string(aReason));
  if (!aContentType.empty() && withBody) AddLine(out, "Content-Type: " + std::string(aContentType));
  // A line that holds a line break would split the head: it is left out.
  for (const auto& line : aHeaders)
    if (line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) AddLine(out, line);
  AddLine(out, kvrxServerHeader);
  if (withBody) AddLine(out, "Content-Length: " + std::to_string(aBody.size()));
  AddLine(out, "Connection: close");
  out.append(kCRLF);
  if (withBody) out.append(aBody);
  return out;
}

std::string BuildResponseHTTPRedirect(std::string_view aLocation,
                                      const std::vector<std::string>& aHeaders) {
  std::string out;
  AddLine(out, "HTTP/1.1 302 Moved Temporarily");
  AddLine(out, "Connection: close");
  AddLine(out, "Location: " + std::string(aLocation));
  for (const auto& line : aHeaders) AddLine(out, line);
  AddLine(out, kvrxServerHeader);
  if (!HasHeader(aHeaders, "Content-Length")) AddLine(out, "Content-Length: 0");
  out.append(kCRLF);
  return out;
}

std::string BuildSSEHeader() {
  std::string out;
  AddLine(out, "HTTP/1.1 200 OK");
  AddLine(out, "Content-Type: text/event-stream");
  AddLine(out, "Cache-Control: no-cache, no-store, max-age=0, must-revalidate");
  AddLine(out, "Expires: Fri, 01 Jan 1990 00:00:00 GMT");
  AddLine(out, "Pragma: no-cache");
  AddLine(out, "Connection: close");
  out.append(kCRLF);
  return out;
}

std::string BuildSSEEvent(std::string_view aText) {
  // Texts come from peers (a broadcast, a relayed message): one that looked like a
  // field ("event: Ping", "id: 666", "retry: 1") would forge events, ids and
  // reconnection times at every receiver. Field syntax is written by the builders
  // below only.
  std::string out;
  AddSSEDataLines(out, aText);
  out.append(kCRLF);
  return out;
}

std::string BuildSSEPing(std::string_view aText) {
  std::string out;
  AddLine(out, "event: Ping");
  AddSSEDataLines(out, aText);
  out.append(kCRLF);
  return out;
}

const char* const kvrxSSEPostTokenEvent = "vrx-post-token";

std::string BuildSSEPostToken(std::string_view aToken) {
  std::string out;
  AddLine(out, std::string("event: ") + kvrxSSEPostTokenEvent);
  AddSSEDataLines(out, aToken);
  out.append(kCRLF);
  return out;
}

std::string BuildSSERetry(int64_t aRetryMs) {
  std::string out;
  AddLine(out, "retry: " + std::to_string(std::max<int64_t>(aRetryMs, 0)));
  out.append(kCRLF);
  return out;
}

}  // namespace vrx
