/*
 * Computes both opening-handshake answers: the RFC 6455 accept value appends the fixed GUID to the
 * key, hashes it with SHA-1 and Base64-encodes the digest; the hixie-76 answer divides each key's
 * number by its spaces and hashes both quotients with the third key's bytes through MD5.
 */
#include "core/wire/vrxWebSocket_Keys.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"

namespace vrx {

namespace {

TBytes ToBytes(std::string_view aText) { return TBytes(aText.begin(), aText.end()); }

void PutBigEndian32(TBytes& aOut, uint32_t aValue) {
  // Most significant byte first: 0x01020304 pushes 01, 02, 03, 04.
  for (int shift = 24; shift >= 0; shift -= 8) aOut.push_back(uint8_t(aValue >> shift));
}

}  // namespace

std::string vrxGetAcceptKey(std::string_view aKey) {
  std::string text(aKey);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  return vrxEncodeBase64Bytes(vrxSHA1(ToBytes(text)));
}

bool Hixie76KeyNumber(std::string_view aKey, uint32_t& aNumber, uint32_t& aSpaces) {
  aNumber = 0;
  aSpaces = 0;
  for (char c : aKey) {
    if (c >= '0' && c <= '9') aNumber = aNumber * 10u + uint32_t(c - '0');
    else if (c == ' ') ++aSpaces;
  }
  return aSpaces != 0;
}

bool Hixie76Answer(std::string_view aKey1, std::string_view aKey2, std::string_view aKey3Bytes,
                   std::string& aAnswer) {
  uint32_t number1, spaces1, number2, spaces2;
  if (!Hixie76KeyNumber(aKey1, number1, spaces1) || !Hixie76KeyNumber(aKey2, number2, spaces2))
    return false;
  TBytes challenge;
  // Both spaces counts are nonzero here, since both reads returned true; key "1 2 3" gives 123 / 2
  // = 61.
  PutBigEndian32(challenge, number1 / spaces1);
  PutBigEndian32(challenge, number2 / spaces2);
  challenge.insert(challenge.end(), aKey3Bytes.begin(), aKey3Bytes.end());
  const TBytes digest = vrxMD5(challenge);
  aAnswer.assign(digest.begin(), digest.end());
  return true;
}

}  // namespace vrx
