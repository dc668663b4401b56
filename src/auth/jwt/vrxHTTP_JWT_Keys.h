// Keys and signature forms for the JSON Web Token signers, over OpenSSL 3's EVP
// interfaces. Internal to the signers (namespace detail).
//
// Every key is checked against the algorithm that is to use it before any
// signature is made or checked: RS keys must be RSA keys of at least 2048 bits, ES
// keys EC keys on the curve of their algorithm (P-256, P-384, P-521). A token can
// then never pick a key of the wrong kind or strength through its "alg".
//
// Encrypted PEM private keys are refused: no pass phrase is ever asked for (OpenSSL
// would otherwise prompt on the terminal of a server process).
//
// Failures raise Exception with one of the texts of TvrxJWTKeyError. Every function
// is free of shared state and may run on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <openssl/evp.h>

#include "auth/jwt/vrxHTTP_JWT_Types.h"
#include "core/base/vrxBase_Encoding.h"

namespace vrx {

enum class TvrxJWTKeyError : uint8_t {
  PrivateKeyNotLoaded,   // not a PEM private key, or an encrypted one
  PrivateKeyNotRSA,      // RS signing with a key of another kind
  PrivateKeyNotEC,       // ES signing with a key of another kind
  PublicKeyNotLoaded,    // not a PEM public key (PKCS#1 RSA or SubjectPublicKeyInfo)
  PublicKeyNotEC,        // ES checking with a key of another kind
  RSAKeyTooShort,        // RSA modulus below 2048 bits
  ECCurveMismatch,       // the key's curve is not the algorithm's
  SignInit,
  SignUpdate,
  SignECDSA,
  SecretEmpty,           // HMAC with an empty secret: anyone could sign
  SecretIsPEMKey,        // HMAC keyed with a PEM key text: algorithm confusion
  Count
};

// The text raised for an error.
const char* vrxJWTKeyErrorText(TvrxJWTKeyError aError);
[[noreturn]] void vrxRaiseJWTKeyError(TvrxJWTKeyError aError);

namespace detail {

struct TEVP_PKEYFree {
  void operator()(EVP_PKEY* aKey) const { EVP_PKEY_free(aKey); }
};
using TEVPKey = std::unique_ptr<EVP_PKEY, TEVP_PKEYFree>;

// SHA-256, SHA-384 or SHA-512 by the algorithm's size; nullptr for jwtNone.
const EVP_MD* JWTDigest(TvrxHTTP_JWT_Algorithm aAlgorithm);
// 32, 48 or 66: the width of each of R and S of an ES algorithm.
size_t ECNumberBytes(TvrxHTTP_JWT_Algorithm aAlgorithm);

// The first PEM private key in the text; raises PrivateKeyNotLoaded.
TEVPKey LoadPrivateKey(std::string_view aPEM);
// The first PEM public key (SubjectPublicKeyInfo, or PKCS#1 "RSA PUBLIC KEY");
// raises PublicKeyNotLoaded.
TEVPKey LoadPublicKey(std::string_view aPEM);
// Raise unless the key suits the algorithm (see above); aPrivate picks the error
// text for a key of the wrong kind.
void CheckRSAKey(EVP_PKEY* aKey, bool aPrivate);
void CheckECKey(EVP_PKEY* aKey, TvrxHTTP_JWT_Algorithm aAlgorithm, bool aPrivate);

// The signature of aValue under the key with the algorithm's digest (PKCS#1 v1.5 for
// RSA, DER for ECDSA, as OpenSSL makes it).
TBytes DigestSign(EVP_PKEY* aKey, TvrxHTTP_JWT_Algorithm aAlgorithm, const TBytes& aValue);
// True when aSignature is the key's signature of aValue.
bool DigestVerify(EVP_PKEY* aKey, TvrxHTTP_JWT_Algorithm aAlgorithm, std::string_view aValue,
                  const TBytes& aSignature);

// ECDSA: DER to R || S with each number right-aligned in aNumberBytes bytes; false
// when the DER is malformed or a number does not fit.
bool ECDSADerToRaw(const TBytes& aDer, size_t aNumberBytes, TBytes& aRaw);
// R || S (exactly 2 * aNumberBytes bytes) to DER; false for any other length.
bool ECDSARawToDer(const TBytes& aRaw, size_t aNumberBytes, TBytes& aDer);

}  // namespace detail
}  // namespace vrx
