/*
 * Computes digests and HMACs with OpenSSL's one-shot EVP calls. Every public function ends in
 * Digest or Hmac, which fill a stack buffer of EVP_MAX_MD_SIZE bytes and return only the bytes
 * OpenSSL reports writing. Any failure, including a null digest handle, becomes an Exception
 * naming the algorithm. HMAC results then become Base64 or lower-case hex through HmacText, and
 * text inputs are taken byte for byte from the string_view.
 */
#include "core/base/vrxBase_Hash.h"

#include <openssl/evp.h>

#include "core/base/vrxBase_Encoding.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

[[noreturn]] void RaiseNotAvailable(const char* aName) {
  throw Exception(std::string(aName) + " hashing is not available!");
}

// A null aMd is reported as not available before OpenSSL is called. EVP_Digest sets len to the
// digest's own size (32 for SHA-256), so only those bytes of out are returned.
TBytes Digest(const EVP_MD* aMd, const char* aName, const void* aData, size_t aCount) {
  if (!aMd) RaiseNotAvailable(aName);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(aData, aCount, out, &len, aMd, nullptr) != 1) RaiseNotAvailable(aName);
  return TBytes(out, out + len);
}

// EVP_Q_mac, given no library context or properties, looks up the named digest itself and writes
// at most sizeof out bytes. len then holds the HMAC size, 32 for SHA256 and 64 for SHA512. A zero
// return, for any cause, raises the not-available exception.
TBytes Hmac(const char* aDigest, const char* aName, const void* aData, size_t aCount, const TBytes& aKey) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // An empty key is valid for HMAC; OpenSSL wants a non-null pointer all the same.
  static const unsigned char kEmpty = 0;
  const unsigned char* key = aKey.empty() ? &kEmpty : aKey.data();
  // An empty message gets the same non-null pointer as an empty key. aCount stays 0, so no byte of
  // kEmpty is read as data.
  const auto* data = aCount ? static_cast<const unsigned char*>(aData) : &kEmpty;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, aDigest, nullptr, key, aKey.size(), data, aCount, out, sizeof out,
                 &len))
    RaiseNotAvailable(aName);
  return TBytes(out, out + len);
}

// Passing false asks vrxBytesToHex for lower case: a 32-byte HMAC becomes 64 hex digits or 44
// Base64 characters.
std::string HmacText(const TBytes& aDigest, bool aBase64) {
  return aBase64 ? vrxEncodeBase64Bytes(aDigest) : vrxBytesToHex(aDigest, false);
}

// Each char is copied as one byte, so UTF-8 text keeps its exact UTF-8 bytes.
TBytes TextBytes(std::string_view aText) {
  return TBytes(aText.begin(), aText.end());
}

}  // namespace

TBytes vrxSHA1(const TBytes& aBytes) {
  return Digest(EVP_sha1(), "SHA1", aBytes.data(), aBytes.size());
}

TBytes vrxSHA256(const TBytes& aBytes) {
  return Digest(EVP_sha256(), "SHA256", aBytes.data(), aBytes.size());
}

TBytes vrxSHA384(const TBytes& aBytes) {
  return Digest(EVP_sha384(), "SHA384", aBytes.data(), aBytes.size());
}

TBytes vrxSHA512(const TBytes& aBytes) {
  return Digest(EVP_sha512(), "SHA512", aBytes.data(), aBytes.size());
}

TBytes vrxMD5(const TBytes& aBytes) {
  return Digest(EVP_md5(), "MD5", aBytes.data(), aBytes.size());
}

TBytes vrxSHA256Text(std::string_view aText) {
  return Digest(EVP_sha256(), "SHA256", aText.data(), aText.size());
}

// Passing true gives upper-case digits, 40 of them for the 20-byte SHA-1.
std::string vrxSHA1HexText(std::string_view aText) {
  return vrxBytesToHex(Digest(EVP_sha1(), "SHA1", aText.data(), aText.size()), true);
}

std::string vrxHMACSHA256(std::string_view aMessage, const TBytes& aKey, bool aBase64) {
  return HmacText(Hmac("SHA256", "SHA256", aMessage.data(), aMessage.size(), aKey), aBase64);
}

std::string vrxHMACSHA256Text(std::string_view aMessage, std::string_view aKey, bool aBase64) {
  return vrxHMACSHA256(aMessage, TextBytes(aKey), aBase64);
}

std::string vrxHMACSHA512(const TBytes& aMessage, const TBytes& aKey, bool aBase64) {
  return HmacText(Hmac("SHA512", "SHA512", aMessage.data(), aMessage.size(), aKey), aBase64);
}

// The hex is decoded first, so the digest covers the bytes it spells: "00" hashes one zero byte,
// not two characters.
std::string vrxMD5HexOfHex(std::string_view aHex) {
  return vrxBytesToHex(vrxMD5(vrxHexToBytes(aHex)), true);
}

// Gives the same value as vrxSHA256Text, through an extra copy of the text into TBytes.
TBytes vrxHashSHA256(std::string_view aText) {
  return vrxSHA256(TextBytes(aText));
}

TBytes vrxHashSHA384(std::string_view aText) {
  return vrxSHA384(TextBytes(aText));
}

TBytes vrxHashSHA512(std::string_view aText) {
  return vrxSHA512(TextBytes(aText));
}

std::string vrxHashHMACSHA256(std::string_view aMessage, const TBytes& aKey, bool aBase64) {
  return vrxHMACSHA256(aMessage, aKey, aBase64);
}

std::string vrxHashHMACSHA512(const TBytes& aMessage, const TBytes& aKey, bool aBase64) {
  return vrxHMACSHA512(aMessage, aKey, aBase64);
}

}  // namespace vrx
