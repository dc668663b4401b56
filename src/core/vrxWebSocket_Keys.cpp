#include "core/vrxWebSocket_Keys.h"

#include <openssl/evp.h>

#include "platform/SysUtils.h"

namespace vrx {

namespace {

std::string Digest(const EVP_MD* aMd, std::string_view aData) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(aData.data(), aData.size(), out, &len, aMd, nullptr) != 1)
    throw Exception("Digest failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Base64(std::string_view aData) {
  std::string out(4 * ((aData.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(aData.data()),
                                int(aData.size()));
  out.resize(size_t(n));
  return out;
}

void PutBigEndian32(std::string& aOut, uint32_t aValue) {
  for (int shift = 24; shift >= 0; shift -= 8) aOut.push_back(char(uint8_t(aValue >> shift)));
}

}  // namespace

std::string vrxGetAcceptKey(std::string_view aKey) {
  std::string text(aKey);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  return Base64(Digest(EVP_sha1(), text));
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
  std::string challenge;
  PutBigEndian32(challenge, number1 / spaces1);
  PutBigEndian32(challenge, number2 / spaces2);
  challenge.append(aKey3Bytes);
  aAnswer = Digest(EVP_md5(), challenge);
  return true;
}

}  // namespace vrx
