// The JSON document's name index (private to the vrxJSON files): for a document of many
// members, the position of the first entry of each name. It reads names through the
// document (NameAt) and holds no copies of them.
//
// May assume: the document tells it of every entry it adds, replaces or renames
// (Added, Removed), except renames of member objects, which count in NameChanges and
// make the index stale (IsCurrent); the document then builds a new one.
#pragma once

#include "core/base/vrxJSON.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vrx {
namespace detail {

// ---------------------------------------------------------------------------------
// Index of a document's names: for each name, the position of its first entry and the
// number of entries that carry it. Open addressing with linear probing; a bucket
// holds a position and the name's hash, and the name itself is read from the entry
// at that position, so the index holds no copies of names.
//
// Names of member objects can change behind the document's back (SetName): a rename
// of a member that an index has seen counts in NameChanges, and an index built before
// the last such rename is dropped and built again on the next look-up.

inline std::atomic<uint64_t>& NameChanges() {
  static std::atomic<uint64_t> changes{0};
  return changes;
}

class TvrxJSONIndex {
public:
  explicit TvrxJSONIndex(const TvrxJSON& aDoc)
      : FDoc(aDoc), FBuilt(NameChanges().load(std::memory_order_relaxed)), FBuckets(16) {
    std::string_view name;
    for (size_t i = 0; i < aDoc.FData.size(); ++i)
      if (aDoc.NameAt(i, name)) Added(i, name);
  }

  bool IsCurrent() const { return FBuilt == NameChanges().load(std::memory_order_relaxed); }

  size_t Find(std::string_view aName) const {
    const size_t b = FindBucket(aName, Hash(aName));
    return b == npos ? npos : FBuckets[b].Pos;
  }

  // The entry at aPos now carries aName.
  void Added(size_t aPos, std::string_view aName) {
    FDoc.MarkIndexed(aPos);
    const uint32_t hash = Hash(aName);
    const size_t b = FindBucket(aName, hash);
    if (b != npos) {
      TBucket& bucket = FBuckets[b];
      ++bucket.Count;
      if (aPos < bucket.Pos) bucket.Pos = uint32_t(aPos);
      return;
    }
    if (2 * (FUsed + 1) > FBuckets.size()) Grow();
    size_t free = hash & Mask();
    while (FBuckets[free].Count != 0) free = (free + 1) & Mask();
    FBuckets[free] = {uint32_t(aPos), hash, 1};
    ++FUsed;
  }

  // The entry at aPos, which carries aName, is about to be replaced; the entries
  // after it still carry their names.
  void Removed(size_t aPos, std::string_view aName) {
    const size_t b = FindBucket(aName, Hash(aName));
    if (b == npos) return;
    TBucket& bucket = FBuckets[b];
    if (--bucket.Count == 0) {
      Erase(b);
      return;
    }
    if (bucket.Pos != aPos) return;  // an earlier entry still comes first
    std::string_view name;
    for (size_t i = aPos + 1; i < FDoc.FData.size(); ++i) {
      if (FDoc.NameAt(i, name) && name == aName) {
        bucket.Pos = uint32_t(i);
        return;
      }
    }
    Erase(b);
  }

private:
  static constexpr size_t npos = std::string_view::npos;

  // Count 0: a free bucket.
  struct TBucket {
    uint32_t Pos = 0;
    uint32_t Hash = 0;
    uint32_t Count = 0;
  };

  static uint32_t Hash(std::string_view aName) { return uint32_t(std::hash<std::string_view>{}(aName)); }
  size_t Mask() const { return FBuckets.size() - 1; }

  size_t FindBucket(std::string_view aName, uint32_t aHash) const {
    std::string_view name;
    for (size_t b = aHash & Mask();; b = (b + 1) & Mask()) {
      const TBucket& bucket = FBuckets[b];
      if (bucket.Count == 0) return npos;
      if (bucket.Hash == aHash && FDoc.NameAt(bucket.Pos, name) && name == aName) return b;
    }
  }

  void Grow() {
    std::vector<TBucket> old(FBuckets.size() * 2);
    old.swap(FBuckets);
    for (const TBucket& bucket : old) {
      if (bucket.Count == 0) continue;
      size_t b = bucket.Hash & Mask();
      while (FBuckets[b].Count != 0) b = (b + 1) & Mask();
      FBuckets[b] = bucket;
    }
  }

  // Frees bucket aHole and moves later buckets of the same probe run back into it, so
  // that no run is broken by a free bucket.
  void Erase(size_t aHole) {
    for (size_t next = (aHole + 1) & Mask(); FBuckets[next].Count != 0; next = (next + 1) & Mask()) {
      const size_t home = FBuckets[next].Hash & Mask();
      if (((next - home) & Mask()) >= ((next - aHole) & Mask())) {
        FBuckets[aHole] = FBuckets[next];
        aHole = next;
      }
    }
    FBuckets[aHole] = TBucket();
    --FUsed;
  }

  const TvrxJSON& FDoc;
  const uint64_t FBuilt;
  std::vector<TBucket> FBuckets;
  size_t FUsed = 0;
};

}  // namespace detail
}  // namespace vrx
