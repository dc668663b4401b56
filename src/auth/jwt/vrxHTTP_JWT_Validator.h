// Checking received JSON Web Tokens: the bearer token of a request head, the
// signature with the key of the token's algorithm family, and the time, audience
// and issuer claims. The JWT server component runs these steps with its events in
// between; Validate runs them all.
//
// Claims (RFC 7519 4.1), each checked only when present and its check is on:
//   - "exp": the token is expired from that second on (equal to now is expired);
//   - "nbf", "iat": refused while later than now + LeewaySeconds (default 0);
//   - a time claim that is not a JSON number, or beyond 64 bits, is invalid; a
//     fraction is rounded to the safe side of its check, which the clock's whole
//     seconds cannot tell apart: up for "nbf" and "iat", down for "exp" (an "exp" of
//     534.5 has expired at 534);
//   - Audience, when set: "aud" must be that text or an array holding it;
//   - Issuer, when set: "iss" must be that text.
//
// Threading: a validator is set up by one thread; after that Validate and the
// other checks may run on any number of threads at once (they change nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "auth/jwt/vrxHTTP_JWT_Token.h"
#include "core/base/vrxWebSocket_Helpers.h"

namespace vrx {

// Seconds since 1970-01-01 00:00 UTC, from the system clock.
int64_t vrxJWTUnixNow();

enum class TvrxJWTBearer : uint8_t {
  None,       // no Authorization field, another scheme, or an empty token
  Token,      // one Authorization field with the Bearer scheme
  Duplicate,  // two or more Authorization fields: refused whatever they hold
};

// The token of the request head's one Authorization field (its name at the start of
// a line, letter case ignored) when its scheme is Bearer (any letter case). Two
// Authorization fields are refused rather than one picked: a proxy in front of the
// server may have read the other one.
TvrxJWTBearer vrxJWTGetBearerToken(const TvrxHeaderLines& aHeaders, std::string& aToken);

enum class TvrxJWTError : uint8_t {
  HSNotSupported,
  RSNotSupported,
  ESNotSupported,
  InvalidSignature,
  InvalidIat,
  InvalidNbf,
  InvalidExp,
  InvalidAud,
  InvalidIss,
  Count
};

// The text appended to an error for each rejection (claims end with a blank, so
// that several read as one line).
const char* vrxJWTErrorText(TvrxJWTError aError);

class TvrxJWTValidator {
public:
  struct TFamily {
    bool Enabled = true;
    std::string Key;  // HS: the secret; RS and ES: a PEM public key
  };
  TFamily HS;
  TFamily RS;
  TFamily ES;

  bool Expiration = true;  // check "exp"
  bool Issued = true;      // check "iat"
  bool NotBefore = true;   // check "nbf"
  int64_t LeewaySeconds = 0;  // clock difference allowed for "iat" and "nbf"; below 0 counts as 0
  std::string Audience;
  std::string Issuer;

  // Called before each signature check with the token and the key of its family;
  // may put another key in its place (one picked by the token's Kid, say).
  std::function<void(const TvrxJWTToken& aToken, std::string& aKey)> ResolveKey;

  // The family's switch and the signature. A family switched off appends its "...
  // Algorithm not supported" text; a signature that does not match leaves aError as
  // it is. Both give False. A key that cannot be used raises Exception (the texts of
  // TvrxJWTKeyError).
  bool ValidateSignature(const TvrxJWTToken& aToken, std::string& aError) const;
  // Every claim check, each failed one appending its text; True when none failed.
  bool ValidateClaims(const TvrxJWTToken& aToken, int64_t aNow, std::string& aError) const;
  // Reads aText into aToken, then checks the signature ("Invalid signature" when it
  // does not match and nothing else was said) and the claims. A token that cannot be
  // read raises Exception with its fault's text, as does an unusable key.
  bool Validate(std::string_view aText, int64_t aNow, TvrxJWTToken& aToken, std::string& aError) const;
};

}  // namespace vrx
