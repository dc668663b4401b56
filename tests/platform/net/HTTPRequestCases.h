// The HTTP server's request reader against the shared definition of HTTP/1 framing
// (platform/net/HTTPFraming.h): a table of request streams on one kept-alive
// connection, the server run over each with its reads cut as a test asks, and the
// messages the shared definition finds in the same bytes. The server's own test holds
// the two together; the traffic log's differential test holds the log's units to what
// the server served. A reader that ended a line or a head elsewhere than the others
// would serve a request they never saw (a request smuggled inside a field value).
#pragma once

#include "platform/net/HTTPFraming.h"
#include "platform/net/HTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vrx::http_request_cases {

struct TCase {
  const char* Name;
  std::string Input;
};

// A literal's bytes, NUL bytes included.
template <size_t N>
std::string Bytes(const char (&aText)[N]) {
  return std::string(aText, N - 1);
}

inline const std::string kHidden = "GET /admin HTTP/1.1\r\nHost: h\r\n\r\n";  // 32 bytes

inline const TCase kCases[] = {
    {"three requests", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                       "GET /c?q=1 HTTP/1.1\r\nHost: h\r\n\r\n"},
    {"bare LF line ends", "GET /a HTTP/1.1\nHost: h\n\nPOST /b HTTP/1.1\nContent-Length: 3\n\nabcGET /c HTTP/1.1\n\n"},
    {"empty lines before a request", "\r\n\nGET /a HTTP/1.1\r\n\r\n\r\nGET /b HTTP/1.1\r\n\r\n"},
    {"bare LF in a field value hides a length",
     "POST /public HTTP/1.1\r\nHost: h\r\nX: a\nContent-Length: 32\r\n\r\n" + kHidden},
    {"bare LF ends a head inside a field value",
     "GET /public HTTP/1.1\r\nHost: h\n\nGET /hidden HTTP/1.1\r\nHost: h\r\n\r\n"},
    {"bare CR in a field value", "POST /public HTTP/1.1\r\nX: a\rContent-Length: 32\r\n\r\n" + kHidden},
    {"NUL in a field value", Bytes("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nX: a\0b\r\n\r\nGET /c HTTP/1.1\r\n\r\n")},
    {"blank before the colon", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc"},
    {"folded field", "GET /a HTTP/1.1\r\nX-A: one\r\n two\r\n\r\nGET /b HTTP/1.1\r\n\r\n"},
    {"line without a colon", "GET /a HTTP/1.1\r\nno colon\r\n\r\n"},
    {"equal lengths", "POST /a HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\nxyGET /b HTTP/1.1\r\n\r\n"},
    {"lengths that differ", "POST /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nxyzGET /b HTTP/1.1\r\n\r\n"},
    {"transfer coding", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
    {"a request cut short", "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"},
    {"a length with leading zeros", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 0000000000000000000000002\r\n\r\n"
                                    "xyGET /b HTTP/1.1\r\nHost: h\r\n\r\n"},
};

// A request as a reader saw it: its head lines (without line ends) and its body.
struct TMessage {
  std::vector<std::string> Lines;
  std::string Body;
  bool operator==(const TMessage&) const = default;
};

// What a reader made of a stream: the requests it took, then whether it refused the
// next one (the server answers that with an error and closes).
struct TReading {
  std::vector<TMessage> Requests;
  bool Refused = false;
  bool operator==(const TReading&) const = default;
};

inline void PrintTo(const TReading& aReading, std::ostream* aOut) {
  for (const TMessage& m : aReading.Requests) {
    *aOut << "[";
    for (const std::string& line : m.Lines) *aOut << ::testing::PrintToString(line) << " ";
    *aOut << "body " << ::testing::PrintToString(m.Body) << "] ";
  }
  *aOut << (aReading.Refused ? "refused" : "not refused");
}

// Whether a reader's reading agrees with the shared definition's: the same requests,
// or the same first ones and then a refusal (a reader may refuse what the definition
// reads, as the server refuses a list of equal lengths; it may never serve a request
// the definition does not read).
inline bool SameOrRefused(const TReading& aReading, const TReading& aExpected) {
  if (aReading == aExpected) return true;
  return aReading.Refused && aReading.Requests.size() <= aExpected.Requests.size() &&
         std::equal(aReading.Requests.begin(), aReading.Requests.end(), aExpected.Requests.begin());
}

// The lines of a head (each ended by its line end), without the empty line.
inline std::vector<std::string> HeadLines(std::string_view aHead) {
  std::vector<std::string> lines;
  while (!aHead.empty()) {
    const size_t end = aHead.find('\n');
    const std::string_view line = HTTPLineText(aHead.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    aHead.remove_prefix(end == std::string_view::npos ? aHead.size() : end + 1);
  }
  return lines;
}

// The requests in aBytes as the shared definition reads them: heads end where
// TIdHTTPHeadEnd ends them, lines at their LF, every field line must be a field, the
// body is as long as Content-Length says, and a transfer coding is refused.
inline TReading ReadWithSharedDefinition(std::string_view aBytes) {
  TReading reading;
  while (true) {
    while (!aBytes.empty() && (aBytes[0] == '\n' || aBytes.substr(0, 2) == "\r\n"))
      aBytes.remove_prefix(aBytes[0] == '\n' ? 1 : 2);
    if (aBytes.empty()) return reading;
    TIdHTTPHeadEnd end;
    const size_t headBytes = end.Take(aBytes);
    if (!end.Complete()) return reading;
    TMessage message{HeadLines(aBytes.substr(0, headBytes)), std::string()};
    aBytes.remove_prefix(headBytes);
    std::vector<std::string> lengths;
    for (size_t i = 1; i < message.Lines.size(); ++i) {
      const THTTPFieldParts field = HTTPReadFieldLine(message.Lines[i]);
      if (field.Kind != THTTPFieldLine::Field || SameText(field.Name, "Transfer-Encoding")) {
        reading.Refused = true;
        return reading;
      }
      if (SameText(field.Name, "Content-Length")) lengths.emplace_back(field.Value);
    }
    const int64_t length = lengths.empty() ? 0 : HTTPContentLength(lengths);
    if (length < 0) {
      reading.Refused = true;
      return reading;
    }
    if (aBytes.size() < size_t(length)) return reading;
    message.Body = std::string(aBytes.substr(0, size_t(length)));
    aBytes.remove_prefix(size_t(length));
    reading.Requests.push_back(std::move(message));
  }
}

// A connection whose peer sends aPieces, one piece to a read, and then closes; what
// the server writes is kept in Written.
class TPiecesSource : public TIdIOHandler {
public:
  explicit TPiecesSource(std::vector<std::string> aPieces) : FPieces(std::move(aPieces)) {}
  std::string Written;

protected:
  int64_t ReadFromSource(char* aBuffer, size_t aSize, int32_t) override {
    while (FNext < FPieces.size() && FPieces[FNext].empty()) ++FNext;
    if (FNext == FPieces.size()) return -1;
    std::string& piece = FPieces[FNext];
    const size_t n = std::min(aSize, piece.size());
    std::memcpy(aBuffer, piece.data(), n);
    piece.erase(0, n);
    return int64_t(n);
  }
  void WriteToSource(std::string_view aBytes) override { Written.append(aBytes); }
  void CloseSource() override { FClosed = true; }
  bool IsSourceOpen() const override { return !FClosed; }

private:
  std::vector<std::string> FPieces;
  size_t FNext = 0;
  bool FClosed = false;
};

// aBytes cut at aCuts (positions, ascending).
inline std::vector<std::string> Pieces(std::string_view aBytes, const std::vector<size_t>& aCuts) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t cut : aCuts) {
    pieces.emplace_back(aBytes.substr(from, cut - from));
    from = cut;
  }
  pieces.emplace_back(aBytes.substr(from));
  return pieces;
}

// The requests the HTTP server serves from aBytes cut at aCuts, on one connection
// kept alive for as long as the server keeps it.
inline TReading ReadWithServer(std::string_view aBytes, const std::vector<size_t>& aCuts) {
  auto source = std::make_shared<TPiecesSource>(Pieces(aBytes, aCuts));
  TIdContext context(std::make_shared<TIdTCPConnection>(source), TIdSocketHandle{});
  TIdHTTPServerCore core;
  core.KeepAlive = true;
  TReading reading;
  core.OnCommandGet = core.OnCommandOther = [&](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo&) {
    // The lines as the server split them (it ends each with CR LF in RawHeadText).
    TMessage message;
    for (std::string_view head = aRequest.RawHeadText; !head.empty();) {
      const size_t end = head.find("\r\n");
      message.Lines.emplace_back(head.substr(0, end));
      head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    }
    if (aRequest.PostStream)
      message.Body.assign(std::istreambuf_iterator<char>(*aRequest.PostStream), std::istreambuf_iterator<char>());
    reading.Requests.push_back(std::move(message));
  };
  int32_t status = 0;
  while (core.DoExecuteHTTP(context, &status)) {
  }
  reading.Refused = status >= 400;
  return reading;
}

// The ways a test cuts a stream into reads: whole, in two at every point, and one
// byte at a time.
inline std::vector<std::vector<size_t>> WaysToCut(size_t aSize) {
  std::vector<std::vector<size_t>> ways{{}};
  for (size_t at = 1; at < aSize; ++at) ways.push_back({at});
  std::vector<size_t> everyByte;
  for (size_t at = 1; at < aSize; ++at) everyByte.push_back(at);
  ways.push_back(std::move(everyByte));
  return ways;
}

}  // namespace vrx::http_request_cases
