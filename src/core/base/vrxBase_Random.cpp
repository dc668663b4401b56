#include "core/base/vrxBase_Random.h"

#include "core/base/vrxBase_Encoding.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <pthread.h>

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

size_t vrxRandomIndex(size_t aCount) {
  if (aCount <= 1) return 0;
  // Values from the top partial range would favour the small indexes: drawn again.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % aCount;
  uint64_t value;
  do {
    vrxRandomFill(&value, sizeof value);
  } while (value >= limit);
  return size_t(value % aCount);
}

namespace {

// GUIDs are cut from a block of generator output that all threads share: a thread
// that calls the generator itself gets generator state of its own (a few KiB, kept
// until the thread ends), which every connection thread of a server would pay for its
// one GUID. After a fork the child drops what is left of the block, so parent and
// child never hand out the same bytes.
struct TGuidPool {
  std::mutex Lock;
  uint8_t Bytes[4096];
  size_t Pos = sizeof Bytes;

  TGuidPool() {
    pthread_atfork([] { Instance().Lock.lock(); }, [] { Instance().Lock.unlock(); },
                   [] {
                     Instance().Pos = sizeof Instance().Bytes;
                     Instance().Lock.unlock();
                   });
  }
  static TGuidPool& Instance() {
    static TGuidPool pool;
    return pool;
  }
  void Take(uint8_t* aOut, size_t aCount) {
    std::lock_guard lock(Lock);
    if (Pos + aCount > sizeof Bytes) {
      vrxRandomFill(Bytes, sizeof Bytes);
      Pos = 0;
    }
    std::memcpy(aOut, Bytes + Pos, aCount);
    // Bytes handed out are not kept.
    std::memset(Bytes + Pos, 0, aCount);
    Pos += aCount;
  }
};

}  // namespace

std::string vrxNewGuidText() {
  uint8_t g[16];
  TGuidPool::Instance().Take(g, sizeof g);
  // RFC 4122 version 4 (random) and variant bits, so the text reads as a real GUID.
  g[6] = uint8_t((g[6] & 0x0F) | 0x40);
  g[8] = uint8_t((g[8] & 0x3F) | 0x80);
  return vrxBytesToHex(TBytes(g, g + sizeof g));
}

}  // namespace vrx
