/*
 * Keeps a connection's channel names in the order they were added, with a map from each
 * upper-cased name to its list node, so adding, removing and finding a name ignore case.
 */
#include "core/base/vrxWebSocket_Classes_Registries.h"

#include "platform/rtl/SysUtils.h"

namespace vrx {

// ---------------------------------------------------------------------------------
// TvrxSubscriptionList

bool TvrxSubscriptionList::Add(const std::string& aChannel) {
  // try_emplace inserts only an absent key, so adding "news" after "NEWS" returns false and keeps
  // the first spelling.
  auto [it, added] = FByName.try_emplace(UpperCase(aChannel));
  if (!added) return false;
  it->second = FNames.insert(FNames.end(), aChannel);
  return true;
}

bool TvrxSubscriptionList::Remove(std::string_view aChannel) {
  auto it = FByName.find(UpperCase(aChannel));
  if (it == FByName.end()) return false;
  FNames.erase(it->second);
  FByName.erase(it);
  return true;
}

bool TvrxSubscriptionList::Contains(std::string_view aChannel) const {
  return FByName.contains(UpperCase(aChannel));
}

}  // namespace vrx
