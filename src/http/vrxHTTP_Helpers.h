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

}  // namespace vrx
