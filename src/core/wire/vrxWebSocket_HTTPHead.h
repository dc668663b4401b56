// Reading an HTTP/1 head (the status or request line and the header lines up to the
// empty line) and taking its lines apart. Sans-I/O: the caller hands in bytes.
//
// The scanner never takes a byte past the empty line, so what follows the head (the
// first WebSocket frame, a body) stays with the caller. For a source that cannot be
// peeked at (an IO handler's input buffer), BytesWanted tells how many bytes may be
// taken next without passing the end of the head.
//
// Line ends: LF with an optional CR before it (RFC 9112 2.2: "a recipient MAY
// recognize a single LF as a line terminator"), as platform/net/HTTPFraming.h defines
// them for every reader of heads (its inline part only: the wire core links nothing
// of the network library).
//
// A request head may be preceded by empty lines (RFC 9112 2.2: a server "SHOULD
// ignore at least one empty line (CRLF) received prior to the request-line"); they
// are skipped, and count towards the cap. An answer head has no such slack: an
// empty line first is an empty head.
//
// Threading: one scanner per head, used by one thread. The functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// Default cap of one head, final empty line included.
inline constexpr size_t kvrxMaxHTTPHeadBytes = 16384;
// Default time a peer has to send one head, in milliseconds.
inline constexpr int32_t kvrxHTTPHeadTimeOutMs = 10000;

// What the head starts with: a status line (an answer) or a request line.
enum class TvrxHTTPHeadKind : uint8_t { Answer, Request };

class TvrxHTTPHeadScanner {
public:
  explicit TvrxHTTPHeadScanner(size_t aMaxBytes = kvrxMaxHTTPHeadBytes,
                               TvrxHTTPHeadKind aKind = TvrxHTTPHeadKind::Answer)
      : FMaxBytes(aMaxBytes), FKind(aKind) {}

  // Takes bytes up to the end of the head (or up to the cap) and returns how many
  // it took; the rest of aData belongs to what follows the head.
  size_t ReceiveData(std::string_view aData);
  // How many bytes can be taken next without reading past the end of the head: 1
  // right after a line end (the next LF may end the head), 2 inside a line; 0 once
  // the head is complete or too large.
  size_t BytesWanted() const;

  // The empty line arrived.
  bool Complete() const { return FComplete; }
  // The cap was reached before the empty line: the caller refuses the head.
  bool TooLarge() const { return FTooLarge; }
  // The lines read so far without their line ends; neither the final empty line nor
  // the skipped ones before a request line are among them (an answer head that
  // starts with an empty line has no lines).
  const std::vector<std::string>& Lines() const { return FLines; }
  // Every byte taken, skipped empty lines included.
  size_t BytesReceived() const { return FCount; }

private:
  size_t FMaxBytes;
  TvrxHTTPHeadKind FKind;
  size_t FCount = 0;
  std::string FLine;  // the line being read, a trailing CR included
  std::vector<std::string> FLines;
  bool FComplete = false;
  bool FTooLarge = false;
};

// The status code of "HTTP/<digit>.<digit> <three digits>" followed by a blank and
// the reason phrase or by nothing; -1 for any other line ("HTTP/1.1 200 OK 101"
// is 200; "HTTP/1.1 1010" and "HTTP/1.1 10" are no status lines).
int vrxParseHTTPStatusCode(std::string_view aLine);

// Splits "Name: value" at the first colon; the value loses its leading and trailing
// blanks and tabs. False for a line that is no field line as HTTPReadFieldLine
// (platform/net/HTTPFraming.h) tells it: without a colon, with an empty name, a name
// that is no token or a blank before the colon, a CR or NUL inside, or a continuation
// line (which the handshake does not join).
bool vrxSplitHeaderLine(std::string_view aLine, std::string& aName, std::string& aValue);

}  // namespace vrx
