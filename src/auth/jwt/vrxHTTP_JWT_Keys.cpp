#include "auth/jwt/vrxHTTP_JWT_Keys.h"

#include <cstring>
#include <iterator>

#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

constexpr const char* kKeyErrorTexts[] = {
    "Unable to load private key",
    "Unable to extract private key",
    "Unable to get EC Key",
    "Cannot Load Public Key.",
    "Cannot get EC_KEY.",
    "RSA key must have at least 2048 bits.",
    "EC key is not on the curve of the algorithm.",
    "Unable to init context",
    "Unable to update context with payload",
    "Unable to sign ECDSA",
    "HMAC secret must not be empty.",
    "HMAC secret must not be a PEM key.",
};
static_assert(std::size(kKeyErrorTexts) == size_t(TvrxJWTKeyError::Count), "one text per key error");

constexpr int kMinRSABits = 2048;

struct TEVP_MD_CTXFree {
  void operator()(EVP_MD_CTX* aContext) const { EVP_MD_CTX_free(aContext); }
};
struct TDecoderFree {
  void operator()(OSSL_DECODER_CTX* aContext) const { OSSL_DECODER_CTX_free(aContext); }
};
struct TECDSA_SIGFree {
  void operator()(ECDSA_SIG* aSignature) const { ECDSA_SIG_free(aSignature); }
};
struct TBIGNUMFree {
  void operator()(BIGNUM* aNumber) const { BN_free(aNumber); }
};

// The pass-phrase source of every decoder: none. A key that needs one fails to load.
int NoPassphrase(char*, size_t, size_t*, const OSSL_PARAM*, void*) {
  return 0;
}

detail::TEVPKey Decode(std::string_view aPEM, int aSelection) {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, TDecoderFree> decoder(
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, nullptr, aSelection, nullptr, nullptr));
  if (!decoder || !OSSL_DECODER_CTX_set_passphrase_cb(decoder.get(), NoPassphrase, nullptr)) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(aPEM.data());
  size_t length = aPEM.size();
  if (length == 0 || !OSSL_DECODER_from_data(decoder.get(), &data, &length)) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return detail::TEVPKey(key);
}

int CurveOf(TvrxHTTP_JWT_Algorithm aAlgorithm) {
  switch (aAlgorithm) {
    case jwtES256: return NID_X9_62_prime256v1;
    case jwtES384: return NID_secp384r1;
    case jwtES512: return NID_secp521r1;
    default: return NID_undef;
  }
}

}  // namespace

const char* vrxJWTKeyErrorText(TvrxJWTKeyError aError) {
  return kKeyErrorTexts[size_t(aError)];
}

void vrxRaiseJWTKeyError(TvrxJWTKeyError aError) {
  throw Exception(vrxJWTKeyErrorText(aError));
}

namespace detail {

const EVP_MD* JWTDigest(TvrxHTTP_JWT_Algorithm aAlgorithm) {
  switch (aAlgorithm) {
    case jwtHS256: case jwtRS256: case jwtES256: return EVP_sha256();
    case jwtHS384: case jwtRS384: case jwtES384: return EVP_sha384();
    case jwtHS512: case jwtRS512: case jwtES512: return EVP_sha512();
    default: return nullptr;
  }
}

size_t ECNumberBytes(TvrxHTTP_JWT_Algorithm aAlgorithm) {
  switch (aAlgorithm) {
    case jwtES256: return 32;
    case jwtES384: return 48;
    case jwtES512: return 66;  // 521 bits
    default: return 0;
  }
}

TEVPKey LoadPrivateKey(std::string_view aPEM) {
  TEVPKey key = Decode(aPEM, EVP_PKEY_KEYPAIR);
  if (!key) vrxRaiseJWTKeyError(TvrxJWTKeyError::PrivateKeyNotLoaded);
  return key;
}

TEVPKey LoadPublicKey(std::string_view aPEM) {
  TEVPKey key = Decode(aPEM, EVP_PKEY_PUBLIC_KEY);
  if (!key) vrxRaiseJWTKeyError(TvrxJWTKeyError::PublicKeyNotLoaded);
  return key;
}

void CheckRSAKey(EVP_PKEY* aKey, bool aPrivate) {
  // "RSA" only: an RSA-PSS key would sign with another padding than RS256 names.
  if (!EVP_PKEY_is_a(aKey, "RSA"))
    vrxRaiseJWTKeyError(aPrivate ? TvrxJWTKeyError::PrivateKeyNotRSA : TvrxJWTKeyError::PublicKeyNotLoaded);
  // RFC 7518 3.3: "A key of size 2048 bits or larger MUST be used with these algorithms."
  if (EVP_PKEY_get_bits(aKey) < kMinRSABits) vrxRaiseJWTKeyError(TvrxJWTKeyError::RSAKeyTooShort);
}

void CheckECKey(EVP_PKEY* aKey, TvrxHTTP_JWT_Algorithm aAlgorithm, bool aPrivate) {
  if (!EVP_PKEY_is_a(aKey, "EC"))
    vrxRaiseJWTKeyError(aPrivate ? TvrxJWTKeyError::PrivateKeyNotEC : TvrxJWTKeyError::PublicKeyNotEC);
  char group[80] = {};
  size_t length = 0;
  if (!EVP_PKEY_get_group_name(aKey, group, sizeof group, &length) || OBJ_sn2nid(group) != CurveOf(aAlgorithm))
    vrxRaiseJWTKeyError(TvrxJWTKeyError::ECCurveMismatch);
}

TBytes DigestSign(EVP_PKEY* aKey, TvrxHTTP_JWT_Algorithm aAlgorithm, const TBytes& aValue) {
  std::unique_ptr<EVP_MD_CTX, TEVP_MD_CTXFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, JWTDigest(aAlgorithm), nullptr, aKey) != 1)
    vrxRaiseJWTKeyError(TvrxJWTKeyError::SignInit);
  if (EVP_DigestSignUpdate(context.get(), aValue.data(), aValue.size()) != 1)
    vrxRaiseJWTKeyError(TvrxJWTKeyError::SignUpdate);
  size_t length = 0;
  if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1) vrxRaiseJWTKeyError(TvrxJWTKeyError::SignUpdate);
  TBytes signature(length);
  if (EVP_DigestSignFinal(context.get(), signature.data(), &length) != 1)
    vrxRaiseJWTKeyError(TvrxJWTKeyError::SignUpdate);
  signature.resize(length);
  return signature;
}

bool DigestVerify(EVP_PKEY* aKey, TvrxHTTP_JWT_Algorithm aAlgorithm, std::string_view aValue,
                  const TBytes& aSignature) {
  std::unique_ptr<EVP_MD_CTX, TEVP_MD_CTXFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, JWTDigest(aAlgorithm), nullptr, aKey) != 1)
    vrxRaiseJWTKeyError(TvrxJWTKeyError::SignInit);
  static const unsigned char kEmpty = 0;
  const auto* data = aValue.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(aValue.data());
  const unsigned char* signature = aSignature.empty() ? &kEmpty : aSignature.data();
  return EVP_DigestVerify(context.get(), signature, aSignature.size(), data, aValue.size()) == 1;
}

bool ECDSADerToRaw(const TBytes& aDer, size_t aNumberBytes, TBytes& aRaw) {
  const unsigned char* in = aDer.data();
  std::unique_ptr<ECDSA_SIG, TECDSA_SIGFree> signature(d2i_ECDSA_SIG(nullptr, &in, long(aDer.size())));
  if (!signature) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(signature.get(), &r, &s);
  // RFC 7518 3.4: each number as an octet sequence of the curve's size, zeros in
  // front; BN_bn2binpad refuses a number that does not fit instead of overflowing.
  TBytes raw(2 * aNumberBytes);
  if (BN_bn2binpad(r, raw.data(), int(aNumberBytes)) != int(aNumberBytes) ||
      BN_bn2binpad(s, raw.data() + aNumberBytes, int(aNumberBytes)) != int(aNumberBytes))
    return false;
  aRaw = std::move(raw);
  return true;
}

bool ECDSARawToDer(const TBytes& aRaw, size_t aNumberBytes, TBytes& aDer) {
  if (aNumberBytes == 0 || aRaw.size() != 2 * aNumberBytes) return false;  // DER, or another curve's size
  std::unique_ptr<BIGNUM, TBIGNUMFree> r(BN_bin2bn(aRaw.data(), int(aNumberBytes), nullptr));
  std::unique_ptr<BIGNUM, TBIGNUMFree> s(BN_bin2bn(aRaw.data() + aNumberBytes, int(aNumberBytes), nullptr));
  std::unique_ptr<ECDSA_SIG, TECDSA_SIGFree> signature(ECDSA_SIG_new());
  if (!r || !s || !signature || !ECDSA_SIG_set0(signature.get(), r.get(), s.get())) return false;
  r.release();  // owned by the signature now
  s.release();
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(signature.get(), &der);
  if (length <= 0) return false;
  aDer.assign(der, der + length);
  OPENSSL_free(der);
  return true;
}

}  // namespace detail
}  // namespace vrx
