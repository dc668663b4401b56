#include "core/base/vrxBase_Random.h"

#include "core/base/vrxBase_Encoding.h"

#include <openssl/rand.h>

#include <climits>

#include "platform/rtl/SysUtils.h"

namespace vrx {

void vrxRandomFill(void* aBuffer, size_t aCount) {
  auto* out = static_cast<unsigned char*>(aBuffer);
  while (aCount > 0) {
    int chunk = aCount > size_t(INT_MAX) ? INT_MAX : int(aCount);
    if (RAND_bytes(out, chunk) != 1) throw Exception("Random bytes are not available!");
    out += chunk;
    aCount -= size_t(chunk);
  }
}

TBytes vrxRandomBytes(size_t aCount) {
  TBytes bytes(aCount);
  if (aCount > 0) vrxRandomFill(bytes.data(), aCount);
  return bytes;
}

std::string vrxNewGuidText() {
  uint8_t g[16];
  vrxRandomFill(g, sizeof g);
  // RFC 4122 version 4 (random) and variant bits, so the text reads as a real GUID.
  g[6] = uint8_t((g[6] & 0x0F) | 0x40);
  g[8] = uint8_t((g[8] & 0x3F) | 0x80);
  return vrxBytesToHex(TBytes(g, g + sizeof g));
}

}  // namespace vrx
