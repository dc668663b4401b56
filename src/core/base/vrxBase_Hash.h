// Digests and HMAC signatures over OpenSSL 3's EVP interfaces. Every call is
// self-contained (no shared state), so any thread may call at any time.
//
// When OpenSSL cannot provide a digest the call raises Exception with the text
// "<NAME> hashing is not available!" (SHA1, SHA256, SHA384, SHA512, MD5). HMAC keys
// are bytes and are used as they are, never converted through text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

using TBytes = std::vector<uint8_t>;

// Raw digests (20, 32, 48, 64 and 16 bytes).
TBytes vrxSHA1(const TBytes& aBytes);
TBytes vrxSHA256(const TBytes& aBytes);
TBytes vrxSHA384(const TBytes& aBytes);
TBytes vrxSHA512(const TBytes& aBytes);
TBytes vrxMD5(const TBytes& aBytes);
// SHA-256 of the text's UTF-8 bytes.
TBytes vrxSHA256Text(std::string_view aText);
// SHA-1 of the text's UTF-8 bytes as 40 upper-case hex digits.
std::string vrxSHA1HexText(std::string_view aText);

// HMAC-SHA256 of the message's UTF-8 bytes: Base64 (44 characters) or 64 lower-case
// hex digits.
std::string vrxHMACSHA256(std::string_view aMessage, const TBytes& aKey, bool aBase64);
// The same with the key given as text (its UTF-8 bytes).
std::string vrxHMACSHA256Text(std::string_view aMessage, std::string_view aKey, bool aBase64);
// HMAC-SHA512 of the message bytes: Base64 or 128 lower-case hex digits.
std::string vrxHMACSHA512(const TBytes& aMessage, const TBytes& aKey, bool aBase64);
// MD5 of the bytes given in hex, as 32 upper-case hex digits.
std::string vrxMD5HexOfHex(std::string_view aHex);

// The second family, kept for callers that name it; same values, same back end.
TBytes vrxHashSHA256(std::string_view aText);
TBytes vrxHashSHA384(std::string_view aText);
TBytes vrxHashSHA512(std::string_view aText);
std::string vrxHashHMACSHA256(std::string_view aMessage, const TBytes& aKey, bool aBase64);
std::string vrxHashHMACSHA512(const TBytes& aMessage, const TBytes& aKey, bool aBase64);

}  // namespace vrx
