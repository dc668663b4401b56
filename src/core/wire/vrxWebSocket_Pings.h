// Pings sent and not yet answered. The ping writer adds an entry from any thread;
// the reading thread removes the entry a pong answers. Every access takes the
// list's own lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"

namespace vrx {

class TvrxPing {
public:
  TvrxPing(std::string aText, TDateTime aDate) : FDate(aDate), FText(std::move(aText)) {}
  TDateTime Date() const { return FDate; }
  const std::string& Text() const { return FText; }

private:
  TDateTime FDate;
  std::string FText;
};

class TvrxThreadListQueuePings : public TvrxThreadList<std::shared_ptr<TvrxPing>> {
public:
  TvrxThreadListQueuePings() { SetDuplicates(dupAccept); }
  void AddPing(std::string aText, TDateTime aDate);
  // Removes the oldest pending ping whose payload equals aPayload. False when no
  // ping matches: the pong was unsolicited (a heart-beat), which RFC 6455 5.5.3
  // allows, so the caller ignores it.
  bool MatchPong(std::string_view aPayload);
};

}  // namespace vrx
