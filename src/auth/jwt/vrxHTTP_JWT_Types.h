// The signing algorithms of JSON Web Tokens, shared by the token objects, the
// signers and the components that make and check tokens.
#pragma once

#include <cstdint>

namespace vrx {

// The order is fixed: code branches on the ranges HS (1-3), RS (4-6) and ES (7-9).
enum TvrxHTTP_JWT_Algorithm : uint8_t {
  jwtNone,
  jwtHS256,
  jwtHS384,
  jwtHS512,
  jwtRS256,
  jwtRS384,
  jwtRS512,
  jwtES256,
  jwtES384,
  jwtES512
};

inline bool vrxJWTIsHMAC(TvrxHTTP_JWT_Algorithm aAlgorithm) {
  return aAlgorithm >= jwtHS256 && aAlgorithm <= jwtHS512;
}
inline bool vrxJWTIsRSA(TvrxHTTP_JWT_Algorithm aAlgorithm) {
  return aAlgorithm >= jwtRS256 && aAlgorithm <= jwtRS512;
}
inline bool vrxJWTIsES(TvrxHTTP_JWT_Algorithm aAlgorithm) {
  return aAlgorithm >= jwtES256 && aAlgorithm <= jwtES512;
}

}  // namespace vrx
