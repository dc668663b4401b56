// The wire rules of the OAuth 2 client, as pure functions: PKCE (RFC 7636), form
// bodies and query texts, reading token and error answers (RFC 6749 5.1, 5.2), what
// a token must be to go into a header line, and when a token is refreshed.
//
// Pure functions, safe on any thread (the code verifier draws from OpenSSL's
// generator).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrx {

// ---- PKCE ----
// A new code verifier: 32 random bytes in base64url, 43 characters.
std::string vrxOAuth2NewCodeVerifier();
// The S256 challenge of a verifier: base64url of its SHA-256 digest.
std::string vrxOAuth2CodeChallenge(std::string_view aVerifier);

// ---- form bodies and queries ----
using TvrxOAuth2Fields = std::vector<std::pair<std::string, std::string>>;
// "name=value" pairs joined by "&", each name and value percent-encoded on its own,
// so that no value can add or change a field.
std::string vrxOAuth2EncodeFields(const TvrxOAuth2Fields& aFields);
// A form value as a form parser reads it (application/x-www-form-urlencoded): "+"
// a blank, %XX the byte, a "%" without two hex digits as it is.
std::string vrxOAuth2DecodeFormValue(std::string_view aValue);
// aURL with the fields added to its query ("?" or, when it has a query, "&").
std::string vrxOAuth2AddQuery(const std::string& aURL, const TvrxOAuth2Fields& aFields);

// ---- answers ----
// The longest token answer read (the answer's body), and the longest access token
// and token type taken: they go into an Authorization line, which servers take up
// to 8-16 KiB in all.
constexpr uint64_t kMaxOAuth2AnswerBytes = 1024 * 1024;
constexpr size_t kMaxOAuth2TokenChars = 16 * 1024;

// The members of a token answer, as texts (numbers as written, strings decoded).
struct TvrxOAuth2TokenAnswer {
  std::string AccessToken;
  std::string TokenType;
  std::string ExpiresIn;
  std::string RefreshToken;
  std::string Scope;
};

// Why a successful answer is no usable token.
enum class TvrxOAuth2AnswerFault {
  None,
  NotJSON,           // not one JSON object
  NoAccessToken,     // "access_token" missing, empty or not a string
  InvalidTokenType,  // "token_type" missing, or it cannot go into a header line
  InvalidToken,      // the access token cannot go into a header line
  InvalidMember,     // a member of the wrong type, or given twice
};
// The error description of a fault, for the token error events.
const char* vrxOAuth2AnswerFaultText(TvrxOAuth2AnswerFault aFault);

// Reads a 2xx token answer strictly: one JSON object with an "access_token" and a
// "token_type" that can go into the line "Authorization: <type> <token>"
// (vrxIsHeaderTokenText; any type, not only Bearer, and any token of visible ASCII,
// not only a b64token); "expires_in" a number (or a numeric string), the others
// strings; none of the five given twice.
TvrxOAuth2AnswerFault vrxOAuth2ReadTokenAnswer(std::string_view aBody, TvrxOAuth2TokenAnswer& aAnswer);
// The "error", "error_description" and "error_uri" of an error answer; false (and
// all three empty) when the body is no JSON object with a string "error".
bool vrxOAuth2ReadErrorAnswer(std::string_view aBody, std::string& aError, std::string& aDescription,
                              std::string& aURI);

// RFC 6749 A.12 access-token and A.13 type-name, as far as they can follow
// "Authorization:" as one word each: one to kMaxOAuth2TokenChars visible ASCII
// characters (%x21-7E); no blank, no control character (CR, LF), nothing beyond
// ASCII.
bool vrxIsHeaderTokenText(std::string_view aText);

// ---- refresh ----
// "expires_in" as whole seconds, read as vrxTokenLifetimeOfNumber reads a JSON number
// ("1e1" is 10), at most kMaxTokenLifetimeSeconds (a year: a larger number, of any
// length, gives that); a fraction counts down ("1.5" and "15e-1" are 1); 0 when it is
// empty, no JSON number or below 1.
int64_t vrxOAuth2ExpiresInSeconds(std::string_view aExpiresIn);
// Seconds until a token living aExpiresIn seconds is refreshed: half its life for the
// first token of a grant, else its life less a margin of 30 s (at most half of it);
// at least 1. 0 (no refresh) for aExpiresIn of 0, and for a first token that lives
// 60 s or less.
int64_t vrxOAuth2RefreshDelay(int64_t aExpiresIn, bool aFirstToken);

}  // namespace vrx
