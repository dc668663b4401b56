// Text helpers of JSON Web Tokens: the algorithms' wire names and the unpadded
// URL-safe Base64 of compact tokens. Pure functions, safe on any thread.
//
// The four Base64 helpers are text transforms: vrxJWTEncodeBase64 followed by
// vrxJWTToBase64URL gives the base64url of a segment; vrxJWTFromBase64URL followed
// by vrxJWTDecodeBase64 undoes it and accepts more than it should (padding, the
// standard alphabet, stray characters). They suit tokens we write ourselves; a token
// received from a peer is decoded with vrxDecodeBase64URL (strict) instead, by the
// token reader of vrxHTTP_JWT_Token.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt/vrxHTTP_JWT_Types.h"
#include "core/base/vrxBase_Encoding.h"

namespace vrx {

// "HS256" ... "ES512"; jwtNone and values outside the enumeration give "".
std::string vrxJWTAlgorithmToString(TvrxHTTP_JWT_Algorithm aAlgorithm);
// The inverse by exact comparison (letter case counts); any other text gives jwtNone.
TvrxHTTP_JWT_Algorithm vrxStringToJWTAlgorithm(std::string_view aText);

// Standard Base64 with "=" padding.
std::string vrxJWTEncodeBase64(const TBytes& aBytes);
// Base64 to base64url: line breaks out, trailing "=" out, "+" to "-", "/" to "_".
std::string vrxJWTToBase64URL(std::string_view aText);
// base64url back to padded standard Base64.
std::string vrxJWTFromBase64URL(std::string_view aText);
// Lenient standard Base64 decoding (see vrxDecodeBase64ToBytes).
TBytes vrxJWTDecodeBase64(std::string_view aText);

// The segment of a compact token that carries aText: base64url of its UTF-8 bytes.
std::string vrxJWTEncodeSegment(std::string_view aText);

// The text of a key held as lines (a PEM key in the options): the lines joined, each
// ended by a line break.
std::string vrxJWTKeyText(const std::vector<std::string>& aLines);

}  // namespace vrx
