#include "auth/jwt/vrxHTTP_JWT_Signers.h"

#include <openssl/crypto.h>

#include "auth/jwt/vrxHTTP_JWT_Keys.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

const char* HashName(TvrxHTTP_JWT_Algorithm aAlgorithm) {
  switch (aAlgorithm) {
    case jwtHS256: return "SHA256";
    case jwtHS384: return "SHA384";
    default: return "SHA512";
  }
}

// The bytes a signature covers: header segment, ".", payload segment, as received.
std::string SigningInput(std::string_view aHeader, std::string_view aPayload) {
  std::string input;
  input.reserve(aHeader.size() + 1 + aPayload.size());
  input.append(aHeader).append(".").append(aPayload);
  return input;
}

TBytes SignerBytes(std::string_view aText) {
  return TBytes(aText.begin(), aText.end());
}

std::string_view AsText(const TBytes& aBytes) {
  return std::string_view(reinterpret_cast<const char*>(aBytes.data()), aBytes.size());
}

// A secret that is a PEM key is someone's public key: with it as an HMAC secret, a
// token could be signed by anyone who knows that key (RS/ES to HS confusion).
void CheckSecret(std::string_view aSecret) {
  if (aSecret.empty()) vrxRaiseJWTKeyError(TvrxJWTKeyError::SecretEmpty);
  if (aSecret.find("-----BEGIN") != std::string_view::npos) vrxRaiseJWTKeyError(TvrxJWTKeyError::SecretIsPEMKey);
}

}  // namespace

// ---- HMAC ----

TBytes TvrxHTTP_JWT_HMAC::DoSignHMAC(const TBytes& aValue, const TBytes& aKey, TvrxHTTP_JWT_Algorithm aAlgorithm) {
  if (!vrxJWTIsHMAC(aAlgorithm)) throw Exception("Unsupported signing algorithm!");
  CheckSecret(AsText(aKey));
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t length = 0;
  static const unsigned char kEmpty = 0;
  const unsigned char* data = aValue.empty() ? &kEmpty : aValue.data();
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, HashName(aAlgorithm), nullptr, aKey.data(), aKey.size(), data,
                 aValue.size(), out, sizeof out, &length))
    throw Exception(std::string(HashName(aAlgorithm)) + " hashing is not available!");
  return TBytes(out, out + length);
}

bool TvrxHTTP_JWT_HMAC::DoValidateHMAC(std::string_view aHeader, std::string_view aPayload,
                                       std::string_view aSignature, std::string_view aSecret,
                                       TvrxHTTP_JWT_Algorithm aAlgorithm) {
  CheckSecret(aSecret);
  TBytes received;
  if (!vrxDecodeBase64URL(aSignature, received)) return false;
  const TBytes expected = DoSignHMAC(SignerBytes(SigningInput(aHeader, aPayload)), SignerBytes(aSecret), aAlgorithm);
  // The length of an HMAC is public; its bytes are compared in constant time.
  return received.size() == expected.size() && CRYPTO_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

// ---- RSA ----

TBytes TvrxHTTP_JWT_RSA::DoSignRSA(const TBytes& aValue, const TBytes& aKey, TvrxHTTP_JWT_Algorithm aAlgorithm) {
  if (!vrxJWTIsRSA(aAlgorithm)) throw Exception("Unsupported signing algorithm!");
  detail::TEVPKey key = detail::LoadPrivateKey(AsText(aKey));
  detail::CheckRSAKey(key.get(), true);
  return detail::DigestSign(key.get(), aAlgorithm, aValue);
}

bool TvrxHTTP_JWT_RSA::DoValidateRSA(std::string_view aHeader, std::string_view aPayload,
                                     std::string_view aSignature, std::string_view aPublicKey,
                                     TvrxHTTP_JWT_Algorithm aAlgorithm) {
  if (!vrxJWTIsRSA(aAlgorithm)) throw Exception("[RSA] Unsupported signing algorithm!");
  detail::TEVPKey key = detail::LoadPublicKey(aPublicKey);
  detail::CheckRSAKey(key.get(), false);
  TBytes signature;
  if (!vrxDecodeBase64URL(aSignature, signature)) return false;
  // RFC 8017 8.2.2: a signature is exactly as long as the modulus.
  if (signature.size() != size_t(EVP_PKEY_get_size(key.get()))) return false;
  return detail::DigestVerify(key.get(), aAlgorithm, SigningInput(aHeader, aPayload), signature);
}

// ---- ECDSA ----

TBytes TvrxHTTP_JWT_ES::DoSignES(const TBytes& aValue, const TBytes& aKey, TvrxHTTP_JWT_Algorithm aAlgorithm) {
  if (!vrxJWTIsES(aAlgorithm)) throw Exception("Unsupported signing algorithm!");
  detail::TEVPKey key = detail::LoadPrivateKey(AsText(aKey));
  detail::CheckECKey(key.get(), aAlgorithm, true);
  TBytes raw;
  if (!detail::ECDSADerToRaw(detail::DigestSign(key.get(), aAlgorithm, aValue), detail::ECNumberBytes(aAlgorithm), raw))
    vrxRaiseJWTKeyError(TvrxJWTKeyError::SignECDSA);
  return raw;
}

bool TvrxHTTP_JWT_ES::DoValidateES(std::string_view aHeader, std::string_view aPayload,
                                   std::string_view aSignature, std::string_view aPublicKey,
                                   TvrxHTTP_JWT_Algorithm aAlgorithm) {
  if (!vrxJWTIsES(aAlgorithm)) throw Exception("[ES] Unsupported signing algorithm!");
  detail::TEVPKey key = detail::LoadPublicKey(aPublicKey);
  detail::CheckECKey(key.get(), aAlgorithm, false);
  TBytes raw, der;
  if (!vrxDecodeBase64URL(aSignature, raw) || !detail::ECDSARawToDer(raw, detail::ECNumberBytes(aAlgorithm), der))
    return false;
  return detail::DigestVerify(key.get(), aAlgorithm, SigningInput(aHeader, aPayload), der);
}

// ---- By algorithm ----

TBytes vrxJWTSign(TvrxHTTP_JWT_Algorithm aAlgorithm, const TBytes& aValue, const TBytes& aKey) {
  switch (aAlgorithm) {
    case jwtHS256: return TvrxHTTP_JWT_HMAC().SignHMAC256(aValue, aKey);
    case jwtHS384: return TvrxHTTP_JWT_HMAC().SignHMAC384(aValue, aKey);
    case jwtHS512: return TvrxHTTP_JWT_HMAC().SignHMAC512(aValue, aKey);
    case jwtRS256: return TvrxHTTP_JWT_RSA().SignRSA256(aValue, aKey);
    case jwtRS384: return TvrxHTTP_JWT_RSA().SignRSA384(aValue, aKey);
    case jwtRS512: return TvrxHTTP_JWT_RSA().SignRSA512(aValue, aKey);
    case jwtES256: return TvrxHTTP_JWT_ES().SignES256(aValue, aKey);
    case jwtES384: return TvrxHTTP_JWT_ES().SignES384(aValue, aKey);
    case jwtES512: return TvrxHTTP_JWT_ES().SignES512(aValue, aKey);
    default: return TBytes();
  }
}

bool vrxJWTValidate(TvrxHTTP_JWT_Algorithm aAlgorithm, std::string_view aHeader, std::string_view aPayload,
                    std::string_view aSignature, std::string_view aKey) {
  switch (aAlgorithm) {
    case jwtHS256: return TvrxHTTP_JWT_HMAC().ValidateHMAC256(aHeader, aPayload, aSignature, aKey);
    case jwtHS384: return TvrxHTTP_JWT_HMAC().ValidateHMAC384(aHeader, aPayload, aSignature, aKey);
    case jwtHS512: return TvrxHTTP_JWT_HMAC().ValidateHMAC512(aHeader, aPayload, aSignature, aKey);
    case jwtRS256: return TvrxHTTP_JWT_RSA().ValidateRSA256(aHeader, aPayload, aSignature, aKey);
    case jwtRS384: return TvrxHTTP_JWT_RSA().ValidateRSA384(aHeader, aPayload, aSignature, aKey);
    case jwtRS512: return TvrxHTTP_JWT_RSA().ValidateRSA512(aHeader, aPayload, aSignature, aKey);
    case jwtES256: return TvrxHTTP_JWT_ES().ValidateES256(aHeader, aPayload, aSignature, aKey);
    case jwtES384: return TvrxHTTP_JWT_ES().ValidateES384(aHeader, aPayload, aSignature, aKey);
    case jwtES512: return TvrxHTTP_JWT_ES().ValidateES512(aHeader, aPayload, aSignature, aKey);
    default: return false;
  }
}

}  // namespace vrx
