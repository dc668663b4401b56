// The wire rules of the OAuth 2 servers, as pure functions: form and query fields
// (RFC 6749 appendix B), client credentials of the token endpoint (2.3.1), PKCE
// checks (RFC 7636 4.6), scope syntax (3.3), error answers (5.2), cookie
// syntax (RFC 6265 4.1) and salted password hashes (PBKDF2 through OpenSSL).
//
// Pure functions, safe on any thread (a new password hash draws its salt from
// OpenSSL's generator).
#pragma once

#include "auth/oauth/vrxHTTP_OAuth2_Helpers.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxWebSocket_Helpers.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// ---- forms and queries ----
// The fields of an application/x-www-form-urlencoded text (a query, a form body):
// items split at "&", each name and value decoded ("+" as a blank, then %XX); empty
// items are skipped. Names are compared byte for byte, as RFC 6749 writes them
// ("GRANT_TYPE" is no grant_type, and beside it no repetition of it). False when a
// name comes twice: RFC 6749
// 3.1 and 3.2, "parameters MUST NOT be included more than once". Also false, with no
// field decoded, for a text of more than kvrxOAuth2MaxFields fields: no request of
// these servers needs more, and a form of tiny fields ("a&a&a...") would otherwise
// cost a pair of strings for every two bytes it sent.
constexpr size_t kvrxOAuth2MaxFields = 64;
bool vrxOAuth2ParseForm(std::string_view aText, TvrxOAuth2Fields& aFields);
// The value of a field (its name compared byte for byte); "" when absent.
std::string vrxOAuth2FieldValue(const TvrxOAuth2Fields& aFields, std::string_view aName);
bool vrxOAuth2HasField(const TvrxOAuth2Fields& aFields, std::string_view aName);
// The longest name or value of a request field (state, scope, code, ...) the servers
// take: what they keep of a request stays small however many requests come.
constexpr size_t kvrxOAuth2MaxFieldBytes = 2048;
// Whether every name and value of aFields is at most kvrxOAuth2MaxFieldBytes long.
bool vrxOAuth2FieldsWithinLimit(const TvrxOAuth2Fields& aFields);

// The method and path of an HTTP/1 request line ("GET /a?b HTTP/1.1" -> "GET", "/a")
// and its query (without "?"), still percent-encoded; the path of an absolute target
// as the HTTP request handling takes it ("GET https://h/a HTTP/1.1" -> "/a"). False
// for a line that is none.
bool vrxOAuth2RequestTarget(std::string_view aRequestLine, std::string& aMethod, std::string& aPath,
                            std::string& aQuery);
// The body of a request list (the lines after the first empty one, joined without a
// separator).
std::string vrxOAuth2RequestBody(const TvrxHeaderLines& aHeaders);
// The value of the first header field aName in the head (ASCII letter case ignored);
// aCount gets how many fields of that name it has.
std::string vrxOAuth2HeaderValue(const TvrxHeaderLines& aHeaders, std::string_view aName, int* aCount = nullptr);
// RFC 9110 8.3.1: whether a Content-Type value names exactly the media type aType
// (letter case ignored), with or without parameters ("; charset=utf-8").
bool vrxOAuth2IsMediaType(std::string_view aContentType, std::string_view aType);

// ---- client credentials ----
// How the client of a token request authenticated.
struct TvrxOAuth2ClientCredentials {
  bool Basic = false;      // an Authorization field with the Basic scheme
  bool InBody = false;     // client_secret in the form body
  std::string ClientId;    // decoded
  std::string ClientSecret;
  bool Valid = true;       // false: two methods at once, or Basic credentials that cannot be read
};
// RFC 6749 2.3.1: the Basic credentials' id and secret are form-encoded; the body's
// client_id and client_secret otherwise. A client id in the body beside Basic
// credentials must name the same client.
TvrxOAuth2ClientCredentials vrxOAuth2ReadClientCredentials(const TvrxHeaderLines& aHeaders,
                                                           const TvrxOAuth2Fields& aBody);

// ---- PKCE ----
// RFC 7636 4.1 and 4.2: 43 to 128 characters of ALPHA / DIGIT / "-" / "." / "_" / "~".
bool vrxOAuth2IsPKCEText(std::string_view aText);
// Whether aVerifier is a verifier whose S256 challenge is aChallenge (compared in
// constant time).
bool vrxOAuth2CheckCodeVerifier(std::string_view aVerifier, std::string_view aChallenge);

// ---- scope ----
// RFC 6749 3.3: scope-tokens of %x21 / %x23-5B / %x5D-7E separated by single blanks
// (the empty scope too).
bool vrxOAuth2IsScopeText(std::string_view aScope);
// Whether every scope-token of aScope is one of aGranted's (both scope texts), in any
// order: RFC 6749 6, a refresh may ask for a narrower scope, never a wider one.
bool vrxOAuth2IsScopeWithin(std::string_view aScope, std::string_view aGranted);

// ---- answers ----
// An RFC 6749 5.2 error answer: {"error": ..., "error_description": ...}.
std::string vrxOAuth2ErrorJSON(std::string_view aError, std::string_view aDescription);
// The header lines of every token endpoint answer (RFC 6749 5.1).
const std::vector<std::string>& vrxOAuth2NoStoreHeaders();

// ---- cookies ----
// RFC 6265 4.1.1: a cookie-name is a token (no CTL, no separator).
bool vrxIsCookieName(std::string_view aName);
// A cookie-value or an attribute value: printable ASCII without blank, '"', ',', ';'
// and '\' (so nothing from it can end the value or the line).
bool vrxIsCookieValue(std::string_view aValue);
// The value of the cookie aName in the request's Cookie fields; "" when it has none.
std::string vrxRequestCookie(const TvrxHeaderLines& aHeaders, std::string_view aName);

// ---- passwords ----
// OWASP's 2023 figure for PBKDF2-HMAC-SHA256: the rounds of every stored hash unless
// a caller asks for fewer (tests, whose passwords guard nothing).
constexpr int kvrxPasswordIterations = 600000;
// A salted PBKDF2-HMAC-SHA256 hash of the password: "pbkdf2-sha256$<iterations>$
// <salt>$<hash>" (salt and hash in base64url); a new 16-byte salt each time.
std::string vrxHashPassword(std::string_view aPassword, int aIterations = kvrxPasswordIterations);
// Whether aPassword gives aHash (as vrxHashPassword writes it); compared in constant
// time. False for a text that is no such hash.
bool vrxCheckPassword(std::string_view aPassword, std::string_view aHash);

}  // namespace vrx
