#include "platform/net/ProgressClock.h"

#include <algorithm>
#include <cstddef>

// The kernel's own struct: the C library's copy stops before the byte counts. The two
// headers define the same names, so this file is kept out of unity batches
// (CMakeLists.txt), where another file's <netinet/tcp.h> would meet it.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vrx {

int64_t IdSocketBytesTaken(int aHandle) {
  if (aHandle < 0) return -1;
  struct tcp_info info {};
  socklen_t length = sizeof info;
  if (::getsockopt(aHandle, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  // A kernel too old to fill the count gives a shorter struct.
  if (length < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return -1;
  return int64_t(info.tcpi_bytes_acked);
}

int64_t IdSocketMsSinceReceived(int aHandle) {
  if (aHandle < 0) return -1;
  struct tcp_info info {};
  socklen_t length = sizeof info;
  if (::getsockopt(aHandle, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  if (length < offsetof(struct tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv) return -1;
  return int64_t(info.tcpi_last_data_recv);
}

void TIdProgressClock::Start(int64_t aNowMs, int64_t aTaken) {
  FStarted = true;
  FMoved = false;
  FAtMs = aNowMs;
  FTaken = aTaken;
  FCredit = 0;
}

bool TIdProgressClock::Note(int64_t aNowMs, size_t aAccepted, int64_t aTaken) {
  if (!FStarted) return false;
  uint64_t bytes = 0;
  if (FTaken >= 0) {
    // Only what the peer took counts; accepted bytes are still the kernel's. A count
    // that cannot be read any more (the socket closed) moves nothing.
    if (aTaken > FTaken) bytes = uint64_t(aTaken - FTaken);
    if (aTaken >= 0) FTaken = std::max(FTaken, aTaken);
  } else {
    bytes = aAccepted;
  }
  if (bytes == 0) return false;
  FMoved = true;
  const int64_t before = FAtMs;
  Advance(aNowMs, bytes);
  return FAtMs != before;
}

void TIdProgressClock::Advance(int64_t aNowMs, uint64_t aBytes) {
  const uint32_t rate = MinBytesPerSec;
  if (rate == 0 || FAtMs >= aNowMs) {
    FAtMs = std::max(FAtMs, aNowMs);
    FCredit = 0;
    return;
  }
  FCredit += aBytes * 1000;
  const uint64_t ms = FCredit / rate;
  FCredit -= ms * rate;
  if (ms >= uint64_t(aNowMs - FAtMs)) {
    // Never ahead of now: what a peer took early earns no time for later.
    FAtMs = aNowMs;
    FCredit = 0;
  } else {
    FAtMs += int64_t(ms);
  }
}

int64_t TIdProgressClock::MsBehind(int64_t aNowMs) const {
  return FStarted && aNowMs > FAtMs ? aNowMs - FAtMs : 0;
}

void TIdProgressClock::Shift(int64_t aMs) {
  if (FStarted && aMs > 0) FAtMs += aMs;
}

int32_t TIdProgressClock::SampleMs(int32_t aTimeOutMs) {
  return aTimeOutMs <= 0 ? 250 : std::clamp(aTimeOutMs / 10, 20, 250);
}

size_t TIdRecordPace::Look(int64_t aNowMs, int64_t aTaken) {
  FLookMs = aNowMs;
  if (aTaken < 0) return FBytes = kMaxBytes;
  if (FSpanAtMs < 0 || aTaken < FSpanFrom) {
    FSpanAtMs = aNowMs;
    FSpanFrom = aTaken;
    FLastPace = 0;
  } else if (aNowMs - FSpanAtMs >= kSpanMs) {
    // A span that ran long (no write looked meanwhile) counts at its average.
    FLastPace = uint64_t(aTaken - FSpanFrom) * 1000 / uint64_t(aNowMs - FSpanAtMs);
    FSpanAtMs = aNowMs;
    FSpanFrom = aTaken;
  }
  const uint64_t pace = std::max(FLastPace, uint64_t(aTaken - FSpanFrom));
  return FBytes = size_t(std::clamp<uint64_t>(pace / 4, kMinBytes, kMaxBytes));
}

}  // namespace vrx

