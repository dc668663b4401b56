// Protocol text helpers: tests on an HTTP request head, credentials and sizes, the
// ten-digit length prefix, server keys and URLs, comma lists, and the two ways of
// running work on the main thread.
//
// A header list is the request head as text lines without line ends; line 0 is the
// request line ("GET /path HTTP/1.1"). Every test answers False and every extractor
// the empty text for an empty list or a missing line; none of them raises.
//
// Header fields are recognised by their name at the start of a line, letter case
// ignored, followed by ":" and optional blanks ("Proxy-Authorization: Basic ..." is
// not an Authorization header, and a value that merely mentions a header is not one).
//
// Masks: "*" any run of characters (also none), "?" exactly one, "[abc]", "[a-z]" one
// out of a set ("[!...]" one not in it); letters match without regard to case. A "["
// without its "]" stands for itself.
//
// All functions are free of shared state and may run on any thread;
// vrxSynchronizeMethod blocks until the main thread has run the work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/vrxBase_Streams.h"

namespace vrx {

using TvrxHeaderLines = std::vector<std::string>;

// ---- Request line and path extractors ----
std::string vrxGetGETLine(const TvrxHeaderLines& aHeaders);
std::string vrxGetPOSTLine(const TvrxHeaderLines& aHeaders);
// The request target of the GET line, query included ("/a?b=1").
std::string vrxGetGETPath(const TvrxHeaderLines& aHeaders);
// The part of the GET path after its first "?".
std::string vrxGetGETQuery(const TvrxHeaderLines& aHeaders);
// The request target of one request line after its last "/", query included.
std::string vrxGetGETDocument(std::string_view aLine);
std::string vrxGetPOSTPath(const TvrxHeaderLines& aHeaders);
// The request target of an HTTP/1 request line, whatever the method.
std::string vrxGetRequestPath(const TvrxHeaderLines& aHeaders);
// The path a request's document (its path, percent-decoded once) names on this
// server: empty segments (repeated slashes) and "." segments dropped, a trailing slash
// kept ("//a/./b/" -> "/a/b/"). False for a document that does not start with "/" or
// holds a ".." segment, a backslash or NUL. The checks that decide on a path and the
// document root that serves it both take this one form, so that no spelling of a
// path can pass the one and reach the other.
bool vrxCanonicalDocument(std::string_view aDocument, std::string& aPath);

// ---- Tests ----
bool vrxIsHTTP1Request(const TvrxHeaderLines& aHeaders);
// An HTTP/1 GET with an "Upgrade" field that lists "websocket" (alone or beside
// other protocols, letter case ignored).
bool vrxIsWebSocketUpgrade(const TvrxHeaderLines& aHeaders);
bool vrxHasAuthorization(const TvrxHeaderLines& aHeaders);
bool vrxHasBasicAuthorization(const TvrxHeaderLines& aHeaders);
bool vrxIsAuthSessionRequest(const TvrxHeaderLines& aHeaders);
bool vrxIsAuthURLRequest(const TvrxHeaderLines& aHeaders);
bool vrxIsAuthSessionGet(const TvrxHeaderLines& aHeaders);
// Line 0 is exactly "<policy-file-request/>".
bool vrxIsPolicyFileRequest(const TvrxHeaderLines& aHeaders);
// An Accept field of the head lists text/event-stream (letter case ignored) with a
// weight above 0.
bool vrxIsEventStreamRequest(const TvrxHeaderLines& aHeaders);
bool vrxIsXHRRequest(const TvrxHeaderLines& aHeaders);
bool vrxIsProtocolPOST(const TvrxHeaderLines& aHeaders);
// Line 0 matches "*/" + aText + "*".
bool vrxFirstLineMatches(const TvrxHeaderLines& aHeaders, std::string_view aText);
// Some line matches "*" + aMethod + "*" + aPath + "*".
bool vrxHeaderMatches(const TvrxHeaderLines& aHeaders, std::string_view aPath, std::string_view aMethod);
bool vrxMatchesMask(std::string_view aText, std::string_view aMask);
// The text begins with the prefix, ASCII letter case ignored.
bool vrxStartsText(std::string_view aText, std::string_view aPrefix);

// ---- Credentials and sizes ----
// The value of the first Authorization field with the Basic scheme, Base64-decoded
// (normally "user:password").
std::string vrxGetBasicCredentials(const TvrxHeaderLines& aHeaders);
// The token of the first Authorization field with the Bearer scheme, not decoded.
std::string vrxGetBearerToken(const TvrxHeaderLines& aHeaders);
// The value of a "Content-Length" field: -1 when missing or empty; EConvertError when
// it is not all decimal digits (no sign, no hexadecimal).
int64_t vrxGetContentLength(const TvrxHeaderLines& aHeaders);

// ---- Length prefix: ten decimal digits (UTF-8 byte count), the text, the payload ----
// Puts the prefix and text in front of the stream's content; position 0 afterwards.
void vrxWriteLengthPrefix(std::string_view aText, TvrxBytesStream& aStream);
// Reads the prefix and text and leaves only the payload, at position 0. A count of 0
// (or no digits) gives "" and leaves the stream as it is, positioned after the ten
// bytes. A stream shorter than the prefix, or than the text it announces, raises
// EReadError before anything is allocated or changed.
void vrxReadLengthPrefix(TvrxBytesStream& aStream, std::string& aText);

// ---- Server keys and URLs ----
// "WSS:host:443" -> host, port, secure (scheme "WSS" in any case); "/" are dropped
// from the host. False (outputs untouched) unless there are exactly three parts; a
// port that is not a number raises EConvertError.
bool vrxParseHostURL(std::string_view aText, std::string& aHost, int& aPort, bool& aSecure);
// Splits "scheme://user@host:port/path?query#fragment": the host without IPv6
// brackets or user info, the port as text ("" when none), the path ("/" when none)
// and the query without "?". The fragment is dropped.
void vrxParseURL(std::string_view aURL, std::string& aProtocol, std::string& aHost, std::string& aPort,
                 std::string& aPath, std::string& aQuery);

// A string list split and joined at one delimiter (default ","). Delimiting is strict:
// only the delimiter separates items and blanks stay part of them; quotes have no
// special meaning. "" gives no items, "a," gives "a" and "".
class TvrxDelimitedStringList {
public:
  char Delimiter = ',';
  bool StrictDelimiter = true;
  std::vector<std::string> Strings;

  void SetDelimitedText(std::string_view aText);
  std::string DelimitedText() const;
  int Count() const { return int(Strings.size()); }
  const std::string& operator[](int aIndex) const { return Strings.at(size_t(aIndex)); }
  void Add(std::string aText) { Strings.push_back(std::move(aText)); }
  void Clear() { Strings.clear(); }
};

// The items of aText split strictly at aDelimiter (as TvrxDelimitedStringList does).
std::vector<std::string> vrxSplitDelimited(std::string_view aText, char aDelimiter = ',');

// ---- Header field values ----
// The text without the blanks and tabs at either end (HTTP's optional white space).
std::string_view vrxTrimBlanks(std::string_view aText);
// Whether a comma-separated field value holds aToken as one of its items, blanks
// around the items and ASCII letter case ignored ("keep-alive, Upgrade" holds
// "upgrade"; "Upgrade2" does not).
bool vrxHeaderValueHasToken(std::string_view aValue, std::string_view aToken);
// The items of a comma-separated list, blanks around them trimmed and empty items
// dropped ("a, b,," -> "a", "b"; " , " -> none).
std::vector<std::string> vrxSplitHeaderList(std::string_view aValue);
// One item of the run-time library's comma text of a string list: quoted when it
// holds a blank, a control character, a comma or a double quote (inner quotes
// doubled); otherwise as it is.
std::string vrxCommaTextItem(const std::string& aText);

// ---- Main thread ----
// Hands the work to the main thread without waiting (runs it at once on the main
// thread).
void vrxQueueMethod(std::function<void()> aMethod);
// Runs the work on the main thread and waits for it; its exception is re-raised here.
void vrxSynchronizeMethod(std::function<void()> aMethod);

}  // namespace vrx
