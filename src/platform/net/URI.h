// URIs and the text coders of the network library: splitting a URI, resolving a
// relative reference against a base (RFC 3986 5.2), percent-encoding for paths,
// queries and form fields, and Base64 for credentials.
//
// Text is UTF-8; encoders work on its bytes. Every function is pure and may run on
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// The parts of an absolute or relative URI, as written (nothing decoded).
struct TIdURIParts {
  std::string Scheme;    // lower case, without ":"; empty for a relative reference
  bool HasAuthority = false;
  std::string UserInfo;  // before "@", without it
  std::string Host;      // an IPv6 literal without its brackets
  int32_t Port = 0;      // 0: none written
  std::string Path;
  bool HasQuery = false;
  std::string Query;     // without "?"
  bool HasFragment = false;
  std::string Fragment;  // without "#"
};

// Splits aURI; False when it cannot be a URI (a port that is not a number in 1-65535,
// an unclosed "[").
bool IdSplitURI(std::string_view aURI, TIdURIParts& aParts);
// The parts written back as text (an IPv6 host in brackets).
std::string IdJoinURI(const TIdURIParts& aParts);
// aReference resolved against the absolute aBase, dot segments removed.
std::string IdResolveURI(std::string_view aBase, std::string_view aReference);

// True when aText holds CR, LF or NUL: such text must never reach a request head.
bool IdHasLineBreakOrNul(std::string_view aText);

// Base64 (standard alphabet, padded) of the bytes.
std::string IdEncodeBase64(std::string_view aBytes);

// Percent-encoding of UTF-8 bytes, upper-case hex digits.
// - IdPercentEncodeTarget: what a request line cannot carry as it is (blanks,
//   controls, non-ASCII, " < > \ ^ ` { | }); an existing "%" stays, so an encoded URL
//   is sent unchanged.
// - IdFormEncode: a form field name or value (application/x-www-form-urlencoded):
//   A-Z a-z 0-9 and "*-._" stay, a blank becomes "+", every other byte (among them
//   "&", "=", "+", "%") becomes %XX.
std::string IdPercentEncodeTarget(std::string_view aText);
std::string IdFormEncode(std::string_view aText);

// The URI class of the network library: the parts of a URI in its own split
// (Path ends with "/", Document is the last segment, Params the query), and its
// encoders.
class TIdURI {
public:
  explicit TIdURI(std::string_view aURI = {});

  std::string Protocol;
  std::string Host;
  std::string Port;
  std::string Path;
  std::string Document;
  std::string Params;
  std::string Username;
  std::string Password;
  std::string Bookmark;

  // Encodes what a path segment cannot carry: blanks, controls, non-ASCII bytes and
  // " # % < > ? [ \ ] ^ ` { | }; "/" and ":" stay.
  static std::string PathEncode(std::string_view aText);
  // Encodes a query: like PathEncode, but "?" stays and "&" and "=" keep their roles.
  static std::string ParamsEncode(std::string_view aText);
  // PathEncode of the path with ParamsEncode of the query.
  static std::string URLEncode(std::string_view aURI);
  // %XX sequences to bytes; a "%" not followed by two hex digits stays.
  static std::string URLDecode(std::string_view aText);
};

}  // namespace vrx
