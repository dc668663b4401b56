#include "connections/common/vrxWebSocket_HeadReader.h"

#include "core/websocket/vrxWebSocket_Classes.h"

#include <algorithm>
#include <climits>

namespace vrx {

namespace {

// The longest single wait for the source: a handler that failed to wake its reader
// on a close is noticed this late at the most.
constexpr int64_t kWaitSliceMs = 1000;

}  // namespace

TvrxHeadReadResult vrxReadHTTPHead(TIdIOHandler& aIO, TvrxHTTPHeadScanner& aScanner, int64_t aDeadlineMs) {
  std::string chunk;
  for (;;) {
    const size_t wanted = aScanner.BytesWanted();
    if (wanted == 0) break;
    chunk.clear();
    if (aIO.ReadBuffered(chunk, int64_t(wanted)) > 0) {
      aScanner.ReceiveData(chunk);
      continue;
    }
    if (!aIO.Connected()) return TvrxHeadReadResult::Closed;
    const int64_t left = aDeadlineMs - vrxMonotonicMs();
    if (left <= 0) return TvrxHeadReadResult::TimedOut;
    aIO.CheckForDataOnSource(int32_t(std::min(left, kWaitSliceMs)));
  }
  return aScanner.TooLarge() ? TvrxHeadReadResult::TooLarge : TvrxHeadReadResult::Complete;
}

bool vrxReadBytesBefore(TIdIOHandler& aIO, size_t aCount, int64_t aDeadlineMs, std::string& aBytes) {
  aBytes.clear();
  // The IO handler's own wait tells a peer that closed from one that is slow.
  struct TRestore {
    TIdIOHandler& IO;
    int32_t Saved;
    ~TRestore() { IO.ReadTimeout = Saved; }
  } restore{aIO, aIO.ReadTimeout};
  aIO.ReadTimeout = int32_t(std::clamp<int64_t>(aDeadlineMs - vrxMonotonicMs(), 0, INT32_MAX));
  try {
    aIO.ReadBytes(aBytes, aCount, false);
    return true;
  } catch (const EIdException&) {
    aBytes.clear();
    return false;
  }
}

}  // namespace vrx
