#include "connections/vrxWebSocket_HeadReader.h"

#include "core/websocket/vrxWebSocket_Classes.h"

#include <algorithm>
#include <string>

namespace vrx {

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
    aIO.CheckForDisconnect(true);
    const int64_t left = aDeadlineMs - vrxMonotonicMs();
    if (left <= 0) return TvrxHeadReadResult::TimedOut;
    aIO.CheckForDataOnSource(int32_t(std::min<int64_t>(left, INT32_MAX)));
  }
  return aScanner.TooLarge() ? TvrxHeadReadResult::TooLarge : TvrxHeadReadResult::Complete;
}

}  // namespace vrx
