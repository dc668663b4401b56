// Where the parts of an HTTP/1 message end, in one place for every reader of the
// same bytes: the HTTP answer reader, the handshake's head scanner and the traffic
// log's unit reader. Two readers that differed here would see different messages in
// the same stream (a head the log never saw end, a body it took for the next head),
// so each of them takes its line ends, head ends and body lengths from here.
//
// Line ends: a line ends at LF; a CR right before the LF belongs to the line end
// (RFC 9112 2.2: "a recipient MAY recognize a single LF as a line terminator and
// ignore any preceding CR"). Any other CR stays in the line, where the readers that
// check lines refuse it.
// Head ends: the first empty line ends a head.
// Body lengths: a Content-Length of decimal digits; a list of equal values, or
// several fields with the same value, count as one (RFC 9110 8.6).
//
// Threading: the functions are pure; a TIdHTTPHeadEnd belongs to one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// aLine: the bytes before a LF. The line without its line end.
inline std::string_view HTTPLineText(std::string_view aLine) {
  if (!aLine.empty() && aLine.back() == '\r') aLine.remove_suffix(1);
  return aLine;
}

// Whether a line (the bytes before its LF) is the empty line that ends a head.
inline bool IsHTTPHeadEndLine(std::string_view aLine) { return HTTPLineText(aLine).empty(); }

// The body length that Content-Length fields (their values, in order) give; -1 when
// a value is no decimal number of at most 18 digits or the values differ.
int64_t HTTPContentLength(const std::vector<std::string>& aValues);

// Finds the end of a head in bytes that arrive in pieces, looking at each byte once.
// The first byte taken starts the head's first line.
class TIdHTTPHeadEnd {
public:
  // How many bytes of aBytes belong to the head: all of them while it goes on; up to
  // and including the LF of its empty line once that came (Complete).
  size_t Take(std::string_view aBytes);
  bool Complete() const { return FComplete; }
  // Bytes of the line that is still going on (0 right after a line end).
  size_t OpenLineBytes() const { return FLineBytes; }
  // Starts a new head.
  void Reset() { *this = TIdHTTPHeadEnd(); }

private:
  size_t FLineBytes = 0;
  char FLineStart[2] = {};  // the first bytes of the open line: all an empty line can have
  bool FComplete = false;
};

}  // namespace vrx
