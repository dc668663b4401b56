// Texts of the plain HTTP answers a server connection writes, and Server-Sent
// Events. Each function returns the whole block, so the caller writes it at once.
// Lines end with CR LF (RFC 9112). Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

inline constexpr std::string_view kvrxServerHeader = "Server: vrxWebSockets 2023.2.0";

// "HTTP/1.1 200 OK" with Cache-Control, Content-Type, the Alt-Svc line when not
// empty, the caller's header lines, Server and Content-Length, then the body.
std::string BuildResponseHTTP(std::string_view aBody, std::string_view aContentType,
                              std::string_view aAltSvc, const std::vector<std::string>& aHeaders);
// "HTTP/1.1 <code> <reason>", the caller's header lines and Content-Length: 0
// (none for 1xx, 204 and 304, RFC 9110 8.6).
std::string BuildResponseHTTPStatus(int aCode, std::string_view aReason,
                                    const std::vector<std::string>& aHeaders);
// "HTTP/1.1 <code> <reason>", Content-Type (when given), the caller's header lines,
// Server, Content-Length and "Connection: close", then the body (none for 1xx, 204
// and 304): a complete answer of any status, after which the server closes the
// connection. A header line holding CR, LF or NUL is left out.
std::string BuildResponseHTTPContent(int aCode, std::string_view aReason, std::string_view aBody,
                                     std::string_view aContentType, const std::vector<std::string>& aHeaders);
// "HTTP/1.1 302 Moved Temporarily" with Connection: close and Location.
std::string BuildResponseHTTPRedirect(std::string_view aLocation,
                                      const std::vector<std::string>& aHeaders);

// The header block that opens an event stream (once per stream).
std::string BuildSSEHeader();
// One message event: every line of the text (lines end at CR, LF or CR LF) becomes
// a "data: " line, whatever it starts with; a blank line ends the event.
std::string BuildSSEEvent(std::string_view aText);
// The server's ping event: "event: Ping", then the text as data lines.
std::string BuildSSEPing(std::string_view aText);
// The reconnection time event: "retry: <ms>".
std::string BuildSSERetry(int64_t aRetryMs);
// The event that hands the stream's page the credential of its posts:
// "event: vrx-post-token", then the token as one data line. A reader that knows no
// such event drops it, as EventSource does every event that is not a message.
extern const char* const kvrxSSEPostTokenEvent;
std::string BuildSSEPostToken(std::string_view aToken);

}  // namespace vrx
