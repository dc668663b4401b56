// A number of bytes that many holders draw on together, such as the partial messages
// of every raw TCP connection of a server: each holder charges what arrived for it and
// is refused once the sum would pass the maximum, whatever any peer announces.
//
// Threading: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vrx {

class TvrxByteBudget {
public:
  explicit TvrxByteBudget(int64_t aMaxBytes) : MaxBytes(aMaxBytes) {}

  // Adds aBytes to what is held, unless that would pass MaxBytes: then nothing changes.
  bool TryCharge(int64_t aBytes) {
    int64_t held = FHeld.load();
    do {
      if (aBytes > MaxBytes - held) return false;
    } while (!FHeld.compare_exchange_weak(held, held + aBytes));
    return true;
  }
  void Release(int64_t aBytes) { FHeld -= aBytes; }
  int64_t Held() const { return FHeld.load(); }

  const int64_t MaxBytes;

private:
  std::atomic<int64_t> FHeld{0};
};

}  // namespace vrx
