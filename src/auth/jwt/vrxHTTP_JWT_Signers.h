// The signers of JSON Web Tokens: HMAC (HS256/384/512), RSASSA-PKCS1-v1_5 (RS256/
// 384/512) and ECDSA (ES256/384/512, signatures in the fixed-length R || S form of
// RFC 7518 3.4), over OpenSSL 3's EVP interfaces.
//
// Sign operations take the signing input (the encoded header, ".", the encoded
// payload) and the key bytes (the HMAC secret, or the text of a PEM private key) and
// return the raw signature. Validate operations take the three segments of a token
// as received and the key text (the secret, or a PEM public key) and answer whether
// the signature matches; they check the bytes received, never a re-encoding of them:
// the signature segment must be strict base64url, and an HMAC is compared in
// constant time.
//
// A signature that does not match is False; a key that cannot be used raises
// Exception (texts of TvrxJWTKeyError): an empty HMAC secret, an HMAC secret that is
// a PEM key, a key that does not load, an RSA key below 2048 bits, an EC key on
// another curve than the algorithm's.
//
// Threading: the signers keep no state; one object may serve any number of threads.
#pragma once

#include <string_view>

#include "auth/jwt/vrxHTTP_JWT_Classes.h"
#include "auth/jwt/vrxHTTP_JWT_Types.h"
#include "core/base/vrxBase_Encoding.h"

namespace vrx {

class TvrxHTTP_JWT_HMAC : public TvrxHTTP_JWT_Base {
public:
  TBytes SignHMAC256(const TBytes& aValue, const TBytes& aKey) { return DoSignHMAC(aValue, aKey, jwtHS256); }
  TBytes SignHMAC384(const TBytes& aValue, const TBytes& aKey) { return DoSignHMAC(aValue, aKey, jwtHS384); }
  TBytes SignHMAC512(const TBytes& aValue, const TBytes& aKey) { return DoSignHMAC(aValue, aKey, jwtHS512); }
  bool ValidateHMAC256(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                       std::string_view aSecret) {
    return DoValidateHMAC(aHeader, aPayload, aSignature, aSecret, jwtHS256);
  }
  bool ValidateHMAC384(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                       std::string_view aSecret) {
    return DoValidateHMAC(aHeader, aPayload, aSignature, aSecret, jwtHS384);
  }
  bool ValidateHMAC512(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                       std::string_view aSecret) {
    return DoValidateHMAC(aHeader, aPayload, aSignature, aSecret, jwtHS512);
  }

protected:
  virtual TBytes DoSignHMAC(const TBytes& aValue, const TBytes& aKey, TvrxHTTP_JWT_Algorithm aAlgorithm);
  bool DoValidateHMAC(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                      std::string_view aSecret, TvrxHTTP_JWT_Algorithm aAlgorithm);
};

class TvrxHTTP_JWT_RSA : public TvrxHTTP_JWT_Base {
public:
  TBytes SignRSA256(const TBytes& aValue, const TBytes& aKey) { return DoSignRSA(aValue, aKey, jwtRS256); }
  TBytes SignRSA384(const TBytes& aValue, const TBytes& aKey) { return DoSignRSA(aValue, aKey, jwtRS384); }
  TBytes SignRSA512(const TBytes& aValue, const TBytes& aKey) { return DoSignRSA(aValue, aKey, jwtRS512); }
  bool ValidateRSA256(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                      std::string_view aPublicKey) {
    return DoValidateRSA(aHeader, aPayload, aSignature, aPublicKey, jwtRS256);
  }
  bool ValidateRSA384(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                      std::string_view aPublicKey) {
    return DoValidateRSA(aHeader, aPayload, aSignature, aPublicKey, jwtRS384);
  }
  bool ValidateRSA512(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                      std::string_view aPublicKey) {
    return DoValidateRSA(aHeader, aPayload, aSignature, aPublicKey, jwtRS512);
  }

protected:
  virtual TBytes DoSignRSA(const TBytes& aValue, const TBytes& aKey, TvrxHTTP_JWT_Algorithm aAlgorithm);
  bool DoValidateRSA(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                     std::string_view aPublicKey, TvrxHTTP_JWT_Algorithm aAlgorithm);
};

class TvrxHTTP_JWT_ES : public TvrxHTTP_JWT_Base {
public:
  // Always 64, 96 or 132 bytes: R and S each right-aligned in 32, 48 or 66 bytes.
  TBytes SignES256(const TBytes& aValue, const TBytes& aKey) { return DoSignES(aValue, aKey, jwtES256); }
  TBytes SignES384(const TBytes& aValue, const TBytes& aKey) { return DoSignES(aValue, aKey, jwtES384); }
  TBytes SignES512(const TBytes& aValue, const TBytes& aKey) { return DoSignES(aValue, aKey, jwtES512); }
  // A signature of any other length than the algorithm's (DER among them) is False.
  bool ValidateES256(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                     std::string_view aPublicKey) {
    return DoValidateES(aHeader, aPayload, aSignature, aPublicKey, jwtES256);
  }
  bool ValidateES384(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                     std::string_view aPublicKey) {
    return DoValidateES(aHeader, aPayload, aSignature, aPublicKey, jwtES384);
  }
  bool ValidateES512(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                     std::string_view aPublicKey) {
    return DoValidateES(aHeader, aPayload, aSignature, aPublicKey, jwtES512);
  }

protected:
  virtual TBytes DoSignES(const TBytes& aValue, const TBytes& aKey, TvrxHTTP_JWT_Algorithm aAlgorithm);
  virtual bool DoValidateES(std::string_view aHeader, std::string_view aPayload, std::string_view aSignature,
                            std::string_view aPublicKey, TvrxHTTP_JWT_Algorithm aAlgorithm);
};

// By the algorithm's family, with a signer made for the call: the signature of
// aValue (nothing for jwtNone), and whether a token's segments carry a valid
// signature (False for jwtNone: an unsigned token never validates).
TBytes vrxJWTSign(TvrxHTTP_JWT_Algorithm aAlgorithm, const TBytes& aValue, const TBytes& aKey);
bool vrxJWTValidate(TvrxHTTP_JWT_Algorithm aAlgorithm, std::string_view aHeader, std::string_view aPayload,
                    std::string_view aSignature, std::string_view aKey);

}  // namespace vrx
