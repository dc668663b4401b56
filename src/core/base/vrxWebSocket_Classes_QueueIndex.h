// The bookkeeping beside the queue family's lists that keeps their operations from
// growing with the number of items (vrxWebSocket_Classes_Queues.h).
//
// A keyed queue removes an item by leaving a hole at its place instead of moving
// the items behind it, and closes the holes in one pass once they outnumber the
// items; TvrxLiveCounts finds the n-th item among the holes. Lists of named queues
// find a queue by its name through TvrxQueueNames, and the channel registry finds
// the queues that hold an ID through TvrxQueueMembership.
//
// Threading: TvrxLiveCounts and TvrxQueueNames belong to one list and are used under
// its lock. TvrxQueueMembership is shared by a list and its queues and has a lock of
// its own, taken last: no other lock is requested while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vrx::detail {

// Lets the maps below be searched with a string_view, without building a string.
struct TvrxTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view aText) const { return std::hash<std::string_view>{}(aText); }
};

template <class TValue>
using TvrxTextMap = std::unordered_map<std::string, TValue, TvrxTextHash, std::equal_to<>>;

// Which positions of a list are taken by an item and which are holes, as a Fenwick
// tree of counts: finding the n-th item, marking a hole and appending take
// logarithmic time. Built only when first asked for (a list whose holes never get in
// the way of an index pays nothing) and kept in step from then on, until Reset.
class TvrxLiveCounts {
public:
  bool Built() const { return FBuilt; }
  // aCount positions; aIsItem tells an item from a hole. Linear time.
  void Build(size_t aCount, const std::function<bool(size_t)>& aIsItem);
  void Reset() {
    FTree.clear();
    FBuilt = false;
  }
  // One more item at the end.
  void Append() {
    if (FBuilt) AppendCount();
  }
  // Forgets the last position (an item or a hole).
  void PopBack() {
    if (FBuilt) FTree.pop_back();
  }
  // The item at aPos became a hole.
  void MarkHole(size_t aPos);
  // The position of the item with rank aRank (0 is the first item); needs Built, and
  // aRank below the number of items.
  size_t Select(size_t aRank) const;

private:
  void AppendCount();
  // Items in the positions before aEnd.
  uint32_t Prefix(size_t aEnd) const;
  // FTree[i - 1] counts the items in the positions (i - lowbit(i), i], 1-based.
  std::vector<uint32_t> FTree;
  bool FBuilt = false;
};

// Where each queue name first and last occurs in a list of named queues.
class TvrxQueueNames {
public:
  struct TPlace {
    size_t First, Last;
  };

  const TPlace* Find(std::string_view aName) const {
    auto it = FPlaces.find(aName);
    return it == FPlaces.end() ? nullptr : &it->second;
  }
  void Append(const std::string& aName, size_t aPos) {
    auto [it, added] = FPlaces.try_emplace(aName, TPlace{aPos, aPos});
    if (!added) it->second.Last = aPos;
  }
  // Reads the names of aList (pointers to queues with QueueName()) from the start.
  template <class TList>
  void Rebuild(const TList& aList) {
    FPlaces.clear();
    for (size_t i = 0; i < aList.size(); ++i) Append(aList[i]->QueueName(), i);
    Valid = true;
  }
  void Clear() {
    FPlaces.clear();
    Valid = true;
  }

  // False once the list was changed by means that bypass the names.
  bool Valid = true;

private:
  TvrxTextMap<TPlace> FPlaces;
};

// Which queues of a list of named queues hold an item with a given ID, the queues
// named by their position in the list. The queues report the first item of an ID
// arriving and the last one leaving, so a connection's channels are found without
// visiting every channel.
class TvrxQueueMembership {
public:
  void Add(const std::string& aID, size_t aQueue);
  void Remove(const std::string& aID, size_t aQueue);
  // The positions of the queues holding aID, the last one first.
  std::vector<size_t> Holding(std::string_view aID) const;

private:
  static constexpr size_t NoQueue = SIZE_MAX;
  // Most IDs are in one queue: that one is kept in place, any others in a set.
  struct TQueues {
    size_t First = NoQueue;
    std::unordered_set<size_t> Others;
  };

  mutable std::mutex FLock;
  TvrxTextMap<TQueues> FQueues;
};

}  // namespace vrx::detail
