/*
 * Holds sent pings in the locked thread list; a pong removes the first entry whose text equals its
 * payload.
 */
#include "core/wire/vrxWebSocket_Pings.h"

namespace vrx {

void TvrxThreadListQueuePings::AddPing(std::string aText, TDateTime aDate) {
  Add(std::make_shared<TvrxPing>(std::move(aText), aDate));
}

bool TvrxThreadListQueuePings::MatchPong(std::string_view aPayload) {
  auto& list = LockList();
  bool found = false;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->Text() == aPayload) {
      // Only one entry goes, so two pings with equal payloads need two pongs.
      list.erase(it);
      found = true;
      break;
    }
  }
  UnlockList();
  return found;
}

}  // namespace vrx
