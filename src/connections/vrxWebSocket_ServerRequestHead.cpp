#include "connections/vrxWebSocket_ServerRequestHead.h"

#include "core/websocket/vrxWebSocket_Classes.h"

#include <algorithm>
#include <climits>

namespace vrx {

namespace {

bool EndsWith(const std::string& aText, std::string_view aTail) {
  return aText.size() >= aTail.size() && std::string_view(aText).substr(aText.size() - aTail.size()) == aTail;
}

// How many bytes may be taken without reading past the empty line: after a line end
// (or a line end and a CR) the next byte may end the head; anywhere else the head
// needs at least two more bytes (a bare LF and the empty line's LF).
size_t SafeReadCount(const std::string& aHead) {
  return EndsWith(aHead, "\n") || EndsWith(aHead, "\n\r") ? 1 : 2;
}

enum class TWait { Data, TimedOut, Closed };

TWait WaitForInput(TIdIOHandler& aIO, int64_t aDeadlineMs) {
  for (;;) {
    if (aIO.InputBufferSize() > 0) return TWait::Data;
    if (!aIO.Connected()) return TWait::Closed;
    const int64_t left = aDeadlineMs - vrxMonotonicMs();
    if (left <= 0) return TWait::TimedOut;
    aIO.CheckForDataOnSource(int32_t(std::min<int64_t>(left, 1000)));
  }
}

TvrxHeaderLines SplitLines(const std::string& aHead) {
  TvrxHeaderLines lines;
  size_t start = 0;
  for (;;) {
    const size_t eol = aHead.find('\n', start);
    if (eol == std::string::npos) break;
    size_t end = eol;
    if (end > start && aHead[end - 1] == '\r') --end;
    if (end == start) break;  // the empty line
    lines.push_back(aHead.substr(start, end - start));
    start = eol + 1;
  }
  return lines;
}

}  // namespace

TwsRequestHeadResult vrxReadRequestHead(TIdIOHandler& aIO, size_t aMaxBytes, int64_t aDeadlineMs,
                                        TvrxHeaderLines& aLines) {
  aLines.clear();
  std::string head;
  size_t taken = 0;
  for (;;) {
    const TWait wait = WaitForInput(aIO, aDeadlineMs);
    if (wait == TWait::Closed) return TwsRequestHeadResult::Closed;
    if (wait == TWait::TimedOut) return TwsRequestHeadResult::TimedOut;
    taken += aIO.ReadBuffered(head, int64_t(SafeReadCount(head)));
    if (head == "\r\n" || head == "\n") head.clear();  // an empty line before the request line
    if (!head.empty() && (EndsWith(head, "\n\n") || EndsWith(head, "\n\r\n"))) break;
    if (taken > aMaxBytes) return TwsRequestHeadResult::TooLarge;
  }
  if (taken > aMaxBytes) return TwsRequestHeadResult::TooLarge;
  aLines = SplitLines(head);
  return TwsRequestHeadResult::Complete;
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
