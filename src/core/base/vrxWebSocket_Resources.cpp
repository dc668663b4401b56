/*
 * Finds documents compiled into the program by name, ignoring letter case, and copies their bytes
 * out. FindResource scans the generated table linearly; the text getter throws for an unknown
 * name, while both stream getters answer false instead.
 */
#include "core/base/vrxWebSocket_Resources.h"

namespace vrx {

namespace detail {

const TvrxEmbeddedResource* FindResource(std::string_view aName) {
  for (size_t i = 0; i < EmbeddedResourceCount; ++i) {
    const TvrxEmbeddedResource& r = EmbeddedResources[i];
    // Entries without data are skipped, so a matching name with null Data counts as not found.
    if (r.Data && SameText(r.Name, aName)) return &r;
  }
  return nullptr;
}

}  // namespace detail

std::string vrxGetResourceString(std::string_view aName) {
  // Checked before the look-up, so an empty name never throws.
  if (aName.empty()) return {};
  const detail::TvrxEmbeddedResource* r = detail::FindResource(aName);
  if (!r) throw EResNotFound("Resource " + std::string(aName) + " not found");
  return std::string(reinterpret_cast<const char*>(r->Data), r->Size);
}

bool vrxGetResourceStream(std::string_view aName, std::string* aStream) {
  if (!aStream || aName.empty()) return false;
  const detail::TvrxEmbeddedResource* r = detail::FindResource(aName);
  if (!r) return false;
  aStream->assign(reinterpret_cast<const char*>(r->Data), r->Size);
  return true;
}

bool vrxGetResourceStream(std::string_view aName, TvrxBytesStream* aStream) {
  if (!aStream || aName.empty()) return false;
  const detail::TvrxEmbeddedResource* r = detail::FindResource(aName);
  if (!r) return false;
  // Cleared first so no earlier bytes survive past the resource's size; rewound afterwards so a
  // reader starts at the first byte.
  aStream->Clear();
  aStream->Write(r->Data, int64_t(r->Size));
  aStream->SetPosition(0);
  return true;
}

}  // namespace vrx
