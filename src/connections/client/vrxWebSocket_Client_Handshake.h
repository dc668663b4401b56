// The text of the client's opening handshake (RFC 6455 4.1): the parts of the upgrade
// request, the parse of the server's answer and the refusal texts, and where a
// redirect leads. Pure functions and a value class; no I/O.
//
// Choices that go beyond the bare request format:
// - The request carries at most one "Authorization: " line: a token (when token
//   authentication is on and a token is there) wins over Basic credentials, because
//   a token was obtained for this purpose and Basic would expose the password.
//   Credentials in the request path (the URL way) are for a client that sends no
//   Authorization line at all.
// - No value may carry CR, LF or NUL, and no line may be empty: either would let a
//   value end the request early or add lines of its own.
// - A status line is the first line of the answer and holds exactly three digits.
//
// Threading: all functions are pure and may run on any thread.
#pragma once

#include "connections/client/vrxWebSocket_Client_Options.h"
#include "connections/common/vrxWebSocket_Handshake.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// Redirects a client follows in a row before it gives up.
inline constexpr int32_t kvrxMaxRedirects = 5;

// One value per way the handshake can be refused; vrxClientHandshakeText gives the
// text (a "%s" is filled with the detail).
enum class TwsClientHandshakeRefusal : uint8_t {
  Status,           // not 101, not a redirect with a location
  Upgrade,          // Upgrade or Connection missing or wrong
  AcceptKey,        // Sec-WebSocket-Accept missing or wrong
  Protocol,         // a sub-protocol we did not offer, or none of those offered
  Extension,        // an extension we did not offer
  RedirectTo,       // a redirect without a handler to follow it
  RedirectRefused,  // a redirect that must not be followed
  TooLarge,         // the answer head passed its cap
  TimedOut,         // no complete answer within the time-out
  RequestLine,      // a request value with CR, LF or NUL, or an empty line
};
const char* vrxClientHandshakeText(TwsClientHandshakeRefusal aRefusal);
// Raises the refusal: Exception "<text> [<detail>]" for Status (the refused status
// line in brackets), TvrxWSException with the text and the detail for the others.
[[noreturn]] void vrxRaiseClientHandshake(TwsClientHandshakeRefusal aRefusal, std::string_view aDetail = {});

// The server's answer to our upgrade request; Protocols holds the agreed
// sub-protocol, Extensions the agreed extensions.
class TvrxWSHandShakeClient : public TvrxWSHandshake {
public:
  // Parses the head lines of the answer, status line first; header names are
  // compared without regard to letter case, values lose their surrounding blanks,
  // lines without a colon are skipped, and repeated fields are joined with ", " as
  // HTTP does. Raises (vrxRaiseClientHandshake):
  // - Status: no status line, or a code other than 101 that is not 301, 302, 303,
  //   307 or 308 with a "Location" field;
  // - Upgrade: a 101 whose "Upgrade" is not "websocket" or whose "Connection" does
  //   not hold "Upgrade", either field missing included.
  explicit TvrxWSHandShakeClient(const TvrxStringList& aLines);

  int32_t StatusCode = 0;
  bool Redirect = false;
  std::string Accept;
  std::string Location;
};

// ---- Request parts ----

// A new Sec-WebSocket-Key: 16 random bytes (each 0..254) in Base64.
std::string vrxNewClientKey();
// The host with brackets when it is an IPv6 address ("::1" -> "[::1]").
std::string vrxBracketHost(std::string_view aHost);
// The "Host" value: the bracketed host, and ":" and the port unless the port is the
// default of the scheme (80 plain, 443 TLS).
std::string vrxHostHeaderValue(std::string_view aHost, int32_t aPort, bool aTLS);
// The origin of the server addressed (RFC 6454): "http://" or "https://" and the
// Host value.
std::string vrxDefaultOrigin(std::string_view aHost, int32_t aPort, bool aTLS);
// "ws://" or "wss://", the Host value and the resource ("/" when empty).
std::string vrxWebSocketURL(std::string_view aHost, int32_t aPort, bool aTLS, std::string_view aResource);
// The one "Authorization: " line of the request (see above), or "".
std::string vrxClientAuthorizationLine(const TvrxWSAuthenticationClient_Options& aAuthentication);
// The items joined with ", "; "" for none.
std::string vrxJoinProtocols(const std::vector<std::string>& aItems);
// The names of the extensions in a Sec-WebSocket-Extensions value, in order
// ("permessage-deflate; client_max_window_bits, x" -> "permessage-deflate", "x").
std::vector<std::string> vrxExtensionNames(std::string_view aValue);
// The index of the first request line that is empty or holds CR, LF or NUL; -1 when
// every line is fit to send.
int vrxFindInvalidRequestLine(const TvrxStringList& aLines);

// ---- Redirects ----

// The absolute URL that a "Location" value points to, seen from the request URL
// aBaseURL: a relative reference is resolved (RFC 3986 5.2, dot segments removed),
// the fragment dropped, "http" read as "ws" and "https" as "wss" (so a TLS target
// stays TLS). "" when the location names another scheme or no host.
std::string vrxResolveRedirectLocation(std::string_view aBaseURL, std::string_view aLocation);
// Same scheme (http as ws, https as wss), host (letter case ignored) and port (the
// scheme's default when none is given).
bool vrxSameOrigin(std::string_view aURL1, std::string_view aURL2);

}  // namespace vrx
