// Where the parts of an HTTP/1 message end and what its field lines say, in one
// place for every reader of the same bytes: the HTTP answer reader, the server's
// request reader, the handshake's head scanner and the traffic log's unit reader.
// Two readers that differed here would see different messages in the same stream (a
// head the log never saw end, a body it took for the next head, a folded field the
// log took for a line of its own), so each of them takes its line ends, head ends,
// field lines, folding, transfer coding and body lengths from here.
//
// Line ends: a line ends at LF; a CR right before the LF belongs to the line end
// (RFC 9112 2.2: "a recipient MAY recognize a single LF as a line terminator and
// ignore any preceding CR"). Any other CR stays in the line, where the readers that
// check lines refuse it.
// Head ends: the first empty line ends a head.
// Field lines (RFC 9112 5): "name:" OWS value OWS, the name a token. Every reader
// classifies a line with HTTPReadFieldLine; what it does with each kind is its own
// (a server refuses anything but Field, an answer reader also joins a Continuation,
// the log hides), but no reader may see a different name, value or kind:
// - a line that starts with SP or HTAB is an obsolete continuation (obs-fold, RFC
//   9112 5.2) of the field line before it; a reader that takes it joins it to that
//   field's value with one SP (HTTPFoldInto), one that does not refuses the message;
// - a CR, LF or NUL inside a line (RFC 9110 5.5) makes it no field line: such a value
//   reads as two lines to the next reader; so does any other control byte (below SP
//   but HTAB, or DEL), which no field value may hold (RFC 9110 5.5, field-vchar) and
//   which other readers refuse;
// - a blank between the name and the colon (RFC 9112 5.1: "No whitespace is allowed
//   between the field name and colon") makes it no field line: one reader would see
//   the name, the next a different one.
// Transfer coding (RFC 9112 6.1, 6.3): the codings of every Transfer-Encoding field in
// order; the body is chunked when chunked is the last of them.
// Body lengths: a Content-Length of decimal digits, of which leading zeros do not
// count toward the 18 that keep a length from overflowing; a list of equal values, or
// several fields with the same value, count as one (RFC 9110 8.6). A chunk size is
// 1*HEXDIG (RFC 9112 7.1): any number of digits, of which leading zeros do not count
// toward the 15 that keep a size from overflowing.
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

// The largest head (status or request line, field lines, and with them the trailer
// section and each chunk-size line of a chunked body) that the HTTP readers take by
// default; a reader whose bound was raised tells its own bound to whoever mirrors it
// (the traffic log), so that what one reader takes the other frames alike.
inline constexpr size_t kHTTPMaxHeadBytes = 64 * 1024;

// The body length that Content-Length fields (their values, in order) give; -1 when
// a value is no decimal number of at most 18 digits (leading zeros apart) or the
// values differ.
int64_t HTTPContentLength(const std::vector<std::string>& aValues);

// The outcome of reading a chunk size from its hexadecimal digits.
enum class THTTPChunkSize { Valid, Empty, NotHex, TooLarge };

// Reads aDigits (the digits alone: no blanks, no extension) into aSize.
THTTPChunkSize HTTPChunkSize(std::string_view aDigits, uint64_t& aSize);

// What a chunk-size line holds: chunk-size [ BWS ";" chunk-ext ] (RFC 9112 7.1.1).
enum class THTTPChunkLine : uint8_t {
  Valid,
  NoSize,    // no hexadecimal digit first
  TooLarge,  // more than 15 significant digits
  BadLine,   // something other than blanks and an extension after the digits
};

// Reads a chunk-size line (without its line end, see HTTPLineText) into aSize. The
// extension is not read: it carries nothing any reader here uses.
THTTPChunkLine HTTPChunkLine(std::string_view aLine, uint64_t& aSize);

// tchar (RFC 9110 5.6.2).
inline bool IsHTTPTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A control byte no line of a head may hold: below SP but HTAB (CR, LF and NUL among
// them), or DEL.
inline bool IsHTTPControlByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7F;
}

// What kind of line a line of a field section is; the first that applies, in this order.
enum class THTTPFieldLine : uint8_t {
  Field,             // name ":" value, the name a token
  BadCharacter,      // a control byte (IsHTTPControlByte: CR, LF, NUL, ...) in the line
  Continuation,      // starts with SP or HTAB: continues the field line before it
  NoColon,           // no colon
  EmptyName,         // the colon comes first
  BlankBeforeColon,  // SP or HTAB between the name and the colon
  BadName,           // the name holds a byte that is no token character
};

struct THTTPFieldParts {
  THTTPFieldLine Kind = THTTPFieldLine::NoColon;
  // The name before the first colon, without the blanks around it (also for a line
  // that is no field line, so that a reader that hides values sees the name the
  // sender meant); empty for a Continuation and without a colon.
  std::string_view Name;
  // After the first colon (a Continuation: the whole line), without the SP and HTAB
  // around it (RFC 9112 5: OWS is no part of the value).
  std::string_view Value;
};

// Reads one line of a field section (without its line end, see HTTPLineText).
inline THTTPFieldParts HTTPReadFieldLine(std::string_view aLine) {
  constexpr auto kBlanks = std::string_view(" \t");
  auto trim = [&](std::string_view aText) {
    const size_t first = aText.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::string_view();
    return aText.substr(first, aText.find_last_not_of(kBlanks) - first + 1);
  };
  THTTPFieldParts parts;
  const bool blankFirst = !aLine.empty() && (aLine.front() == ' ' || aLine.front() == '\t');
  const size_t colon = blankFirst ? std::string_view::npos : aLine.find(':');
  if (colon != std::string_view::npos) {
    parts.Name = trim(aLine.substr(0, colon));
    parts.Value = trim(aLine.substr(colon + 1));
  } else if (blankFirst) {
    parts.Value = trim(aLine);
  }
  bool control = false;
  for (const char c : aLine) control = control || IsHTTPControlByte(c);
  if (control) {
    parts.Kind = THTTPFieldLine::BadCharacter;
  } else if (blankFirst) {
    parts.Kind = THTTPFieldLine::Continuation;
  } else if (colon == std::string_view::npos) {
    parts.Kind = THTTPFieldLine::NoColon;
  } else if (colon == 0) {
    parts.Kind = THTTPFieldLine::EmptyName;
  } else if (aLine[colon - 1] == ' ' || aLine[colon - 1] == '\t') {
    parts.Kind = THTTPFieldLine::BlankBeforeColon;
  } else {
    parts.Kind = THTTPFieldLine::Field;
    for (size_t i = 0; i < colon; ++i)
      if (!IsHTTPTokenChar(aLine[i])) parts.Kind = THTTPFieldLine::BadName;
  }
  return parts;
}

// A request line (RFC 9112 3): method SP request-target SP HTTP-version, the method
// a token, the target visible ASCII only (no control, blank, DEL or byte above 0x7E)
// and in one of the forms of RFC 9112 3.2: origin-form ("/path?query"), absolute-form
// ("scheme://authority/path"), authority-form for CONNECT, "*" for OPTIONS; the
// version "HTTP/1." and a digit. Every server here reads its request lines with it,
// so that no server serves a line another refuses.
struct THTTPRequestLine {
  bool Valid = false;
  std::string_view Method;
  std::string_view Target;
  std::string_view Version;
};

// Whether a request target is in absolute-form: scheme "://" (RFC 3986 3.1: a letter,
// then letters, digits, "+", "-" and "."), the authority and path after it.
inline bool HTTPIsAbsoluteTarget(std::string_view aTarget) {
  const size_t end = aTarget.find("://");
  if (end == 0 || end == std::string_view::npos) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(aTarget[0])) return false;
  for (size_t i = 1; i < end; ++i) {
    const char c = aTarget[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The authority of an absolute-form target (its user information left out); empty
// for any other target.
inline std::string_view HTTPTargetAuthority(std::string_view aTarget) {
  if (!HTTPIsAbsoluteTarget(aTarget)) return {};
  std::string_view rest = aTarget.substr(aTarget.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return rest;
}

// Reads a request line (without its line end, see HTTPLineText).
inline THTTPRequestLine HTTPReadRequestLine(std::string_view aLine) {
  THTTPRequestLine line;
  const size_t b1 = aLine.find(' '), b2 = aLine.rfind(' ');
  if (b1 == std::string_view::npos || b1 == b2) return line;
  line.Method = aLine.substr(0, b1);
  line.Target = aLine.substr(b1 + 1, b2 - b1 - 1);
  line.Version = aLine.substr(b2 + 1);
  bool valid = !line.Method.empty() && !line.Target.empty();
  for (const char c : line.Method) valid = valid && IsHTTPTokenChar(c);
  for (const char c : line.Target) valid = valid && static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
  const std::string_view v = line.Version;
  valid = valid && v.size() == 8 && v.substr(0, 7) == "HTTP/1." && v[7] >= '0' && v[7] <= '9';
  valid = valid && (line.Target.front() == '/' || HTTPIsAbsoluteTarget(line.Target) ||
                    (line.Method == "CONNECT" && line.Target.find('/') == std::string_view::npos) ||
                    (line.Method == "OPTIONS" && line.Target == "*"));
  line.Valid = valid;
  return line;
}

// Whether a request with aHostFields Host field lines may be served (RFC 9112 3.2):
// exactly one, or none in an HTTP/1.0 request. A request of HTTP/1.1 without one, or
// any request with two, is answered 400.
inline bool HTTPHostFieldsValid(std::string_view aVersion, size_t aHostFields) {
  return aHostFields == 1 || (aHostFields == 0 && aVersion == "HTTP/1.0");
}

// Joins a continuation's value (THTTPFieldParts::Value of a Continuation) to the value
// of the field before it: obs-fold reads as one SP (RFC 9112 5.2).
inline void HTTPFoldInto(std::string& aValue, std::string_view aContinuation) {
  if (aContinuation.empty()) return;
  if (!aValue.empty()) aValue += ' ';
  aValue.append(aContinuation);
}

// One field of a head, its continuations joined.
struct THTTPField {
  std::string Name;
  std::string Value;
  // Field when the field line and every continuation of it is one; else the kind of
  // the first line that is none (a Continuation: one with no field before it).
  THTTPFieldLine Kind = THTTPFieldLine::Field;
  bool operator==(const THTTPField&) const = default;
};

// The fields of a field section: the lines after a start line, each ended by a line
// end; an empty line ends the section. Lines without a colon and that continue none
// are left out; every other line (also one that is no field line) gives a field, with
// the kind that tells whether it is one.
std::vector<THTTPField> HTTPReadFields(std::string_view aSection);

// What the Transfer-Encoding fields (their values, in order) say about a body.
enum class THTTPTransferCoding : uint8_t {
  None,         // no Transfer-Encoding field
  Chunked,      // chunked alone
  ChunkedLast,  // other codings, then chunked: chunked framing of a coded body
  NotChunked,   // the last coding is no chunked: the body has no length (a request: refused)
  Invalid,      // chunked twice, or a field that names no coding
};

THTTPTransferCoding HTTPTransferCoding(const std::vector<std::string>& aValues);

// Which reader takes a request body, decided once from its Content-Type for every
// server here (the plain HTTP server, the WebSocket server's request handling and its
// upload path): a body is exactly one of
// - Form: "application/x-www-form-urlencoded"; its fields are decoded into Params;
// - Multipart: "multipart/form-data"; an upload handler may store it in a file;
// - Opaque: anything else, no Content-Type included; its bytes go to the post stream.
// Only the media type counts (RFC 9110 8.3.1): type "/" subtype, both tokens,
// compared without regard to case; the parameters after the first ";" never decide
// (a form whose parameter names another type is a form). A value that is no
// type/subtype is Opaque.
// What is built from a body is charged to the same budget as the body held in
// memory, whatever stream the body itself goes to: a Form's fields are gathered in
// memory even beside a handler's file, so their bytes are charged as they arrive.
// Every route that reads a body of one server refuses one above the same limit.
enum class THTTPBodyKind : uint8_t { Opaque, Form, Multipart };

// The media type of a Content-Type value, lower case ("text/html"); empty when the
// value holds no type "/" subtype of tokens before its parameters.
std::string HTTPMediaType(std::string_view aContentType);

// The reader of a body with that Content-Type value (see above).
THTTPBodyKind HTTPBodyKind(std::string_view aContentType);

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
