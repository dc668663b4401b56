// Compact JSON Web Tokens: writing a signed token from a header and a payload, and
// reading a received one into its parts before its signature is checked.
//
// Reading refuses, with one fault each:
//   - anything but three segments (exactly two dots);
//   - a segment that is not strict base64url (vrxDecodeBase64URL: no "=", no "+" or
//     "/", no blanks, no stray trailing bits);
//   - a header or payload that is not one strict JSON object (vrxJWTReadObject);
//   - a member name that occurs twice in the header or the payload: two readers
//     could take different ones ("alg" twice, "exp" twice);
//   - a "crit" header member: no extension is understood here, and RFC 7515 4.1.11
//     says a token whose critical extensions are not understood is invalid;
//   - an "alg" that is not one of the nine signing algorithms ("none" among them:
//     an unsigned token never validates).
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt/vrxHTTP_JWT_Classes.h"
#include "auth/jwt/vrxHTTP_JWT_StrictJSON.h"
#include "auth/jwt/vrxHTTP_JWT_Types.h"
#include "core/base/vrxBase_Encoding.h"

namespace vrx {

// A received token, split and decoded; its signature is not checked yet.
struct TvrxJWTToken {
  std::string Header;     // the three segments as received
  std::string Payload;
  std::string Signature;
  std::string HeaderJSON;   // the decoded texts of the first two
  std::string PayloadJSON;
  TvrxHTTP_JWT_Algorithm Algorithm = jwtNone;
  // The decoded "kid" when it is a string: opaque text for the application to pick
  // a key with. Nothing here reads it as a path or a name of anything.
  std::string Kid;
  std::vector<TvrxJWTMember> HeaderMembers;
  std::vector<TvrxJWTMember> Claims;  // the payload's members
};

enum class TvrxJWTFault : uint8_t {
  None,
  NotThreeParts,
  NotBase64URL,
  HeaderNotJSON,
  PayloadNotJSON,
  DuplicateMember,
  CriticalHeader,
  UnknownAlgorithm,
  Count
};

const char* vrxJWTFaultText(TvrxJWTFault aFault);

// Splits and decodes aText into aToken; None when the token is well formed.
TvrxJWTFault vrxJWTReadToken(std::string_view aText, TvrxJWTToken& aToken);

// The bytes a signature covers: E(header JSON) "." E(payload JSON).
TBytes vrxJWTSigningInput(const TvrxHTTP_JWTHeader& aHeader, const TvrxHTTP_JWTPayload& aPayload);

// The compact token of header and payload signed by aHeader.alg with aKey (the HMAC
// secret's bytes, or the text of a PEM private key): E(header JSON) "." E(payload
// JSON) "." E(signature). "" for jwtNone. Raises what the signer raises (see
// vrxHTTP_JWT_Signers.h). Neither object is changed.
std::string vrxJWTSignToken(const TvrxHTTP_JWTHeader& aHeader, const TvrxHTTP_JWTPayload& aPayload,
                            const TBytes& aKey);

}  // namespace vrx
