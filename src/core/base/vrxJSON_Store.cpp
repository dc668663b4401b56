// The JSON document's entry block (TvrxJSONSlots, declared in vrxJSON.h): growing,
// shrinking and taking borrowed entries into a block of its own. The quick paths
// (push_back, Append within the room, Room, Fit) are inline in the header.
//
// May assume: entries are plain values (trivially copyable), and borrowed entries stay
// where they are while the block uses them; they are never written or freed here.
#include "core/base/vrxJSON.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace vrx {
namespace detail {

// ---------------------------------------------------------------------------------
// Entry storage

void TvrxJSONSlots::Reallocate(size_t aCapacity) {
  // Never fewer than the entries present: a block made for borrowed entries takes
  // them all.
  aCapacity = std::max<size_t>(aCapacity, FSize);
  if (aCapacity > UINT32_MAX) throw std::bad_alloc();  // more entries than positions count
  // Entries are trivially copyable, so realloc may move them; an empty block is
  // freed rather than reallocated to size 0.
  static_assert(std::is_trivially_copyable_v<TvrxJSONSlot>);
  if (aCapacity == 0) {
    Release();
    return;
  }
  if (FCapacity == 0) {
    // Borrowed entries (or none) move into a block of their own.
    auto* block = static_cast<TvrxJSONSlot*>(std::malloc(aCapacity * sizeof(TvrxJSONSlot)));
    if (!block) throw std::bad_alloc();
    if (FSize) std::memcpy(block, FData, FSize * sizeof(TvrxJSONSlot));
    FData = block;
  } else {
    void* block = std::realloc(FData, aCapacity * sizeof(TvrxJSONSlot));
    if (!block) throw std::bad_alloc();
    FData = static_cast<TvrxJSONSlot*>(block);
  }
  FCapacity = uint32_t(aCapacity);
}

void TvrxJSONSlots::Own() {
  if (FCapacity == 0 && FSize) Reallocate(FSize);
}

void TvrxJSONSlots::Release() {
  if (FCapacity) std::free(FData);
  FData = nullptr;
  FSize = FCapacity = 0;
}

void TvrxJSONSlots::Assign(const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast) {
  const size_t count = size_t(aLast - aFirst);
  FSize = 0;  // nothing present is kept (nor copied out of a borrowed block)
  if (count > FCapacity) Reallocate(count);
  if (count) std::memcpy(FData, aFirst, count * sizeof(TvrxJSONSlot));
  FSize = uint32_t(count);
}

void TvrxJSONSlots::AppendGrowing(const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast) {
  const size_t count = size_t(aLast - aFirst);
  const size_t size = size_t(FSize) + count;
  if (size > FCapacity) Reallocate(std::max<size_t>({size, 2 * size_t(FCapacity), 64}));
  std::memcpy(FData + FSize, aFirst, count * sizeof(TvrxJSONSlot));
  FSize = uint32_t(size);
}

}  // namespace detail
}  // namespace vrx
