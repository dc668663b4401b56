// Text helpers of the HTTP components. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// The query of a request whose header lines are given (line 0 the request line):
// what follows the first "?", cut before the first blank; empty without "?".
// aHeaders must hold at least one line.
std::string vrxGetRequestQuery(const std::vector<std::string>& aHeaders);
// The path encoding of the network library, then every "/" as "%2F" and every ":"
// as "%3A".
std::string vrxURLPathEncode(std::string_view aText);
// The value of the boundary parameter of a Content-Type value; empty when there is
// none. The value is read as the parameter list splits it: ";"-separated items,
// blanks and controls ending an unquoted item, an item quoted as a whole giving its
// text without the quotes; a value quoted after "boundary=" comes back without its
// quotes (a multipart boundary never holds one).
std::string vrxExtractBoundary(std::string_view aContentType);

// A host name or literal address of this machine's loopback interface: "localhost"
// (any case), 127.0.0.0/8, ::1 (with or without brackets).
bool vrxIsLoopbackHost(std::string_view aHost);
// Whether a request to aURL may carry a bearer token: over TLS (https), or to the
// loopback interface, where nobody on the network can read it.
bool vrxIsBearerTokenTarget(std::string_view aURL);
// The request target as the client sent it, for a forward: the path and query of an
// absolute-form target ("http://host/p?q" -> "/p?q"), "/" for one without a path, no
// fragment; percent-encoding kept.
std::string vrxRequestTargetPath(std::string_view aURI);
// Whether aURL followed by aTarget (a request target, still percent-encoded) stays
// within aURL's path once its dot segments are resolved (RFC 3986 5.2.4). The target
// is read as the most lenient server reads it: "%2E" as ".", "%2F", "%5C" and "" as
// "/", a segment's parameters (";...") left off. Without any dot segment the target
// is taken as it is.
bool vrxIsForwardPathInside(std::string_view aURL, std::string_view aTarget);

}  // namespace vrx
