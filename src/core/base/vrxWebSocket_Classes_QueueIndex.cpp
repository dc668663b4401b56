#include "core/base/vrxWebSocket_Classes_QueueIndex.h"

#include <algorithm>
#include <bit>

namespace vrx::detail {

namespace {

size_t LowBit(size_t aIndex) { return aIndex & (~aIndex + 1); }

}  // namespace

// ---------------------------------------------------------------------------------
// TvrxLiveCounts

void TvrxLiveCounts::Build(size_t aCount, const std::function<bool(size_t)>& aIsItem) {
  FTree.assign(aCount, 0);
  for (size_t i = 1; i <= aCount; ++i) {
    FTree[i - 1] += aIsItem(i - 1) ? 1 : 0;
    // Hand the node's count up to the next node that covers it.
    if (const size_t up = i + LowBit(i); up <= aCount) FTree[up - 1] += FTree[i - 1];
  }
  FBuilt = true;
}

void TvrxLiveCounts::AppendCount() {
  const size_t i = FTree.size() + 1;
  // Node i covers (i - lowbit(i), i]: the new item plus the positions before it.
  FTree.push_back(1 + Prefix(i - 1) - Prefix(i - LowBit(i)));
}

void TvrxLiveCounts::MarkHole(size_t aPos) {
  if (!FBuilt) return;
  for (size_t i = aPos + 1; i <= FTree.size(); i += LowBit(i)) --FTree[i - 1];
}

uint32_t TvrxLiveCounts::Prefix(size_t aEnd) const {
  uint32_t n = 0;
  for (size_t i = aEnd; i > 0; i -= LowBit(i)) n += FTree[i - 1];
  return n;
}

size_t TvrxLiveCounts::Select(size_t aRank) const {
  size_t pos = 0;
  size_t rest = aRank + 1;
  for (size_t step = std::bit_floor(FTree.size()); step > 0; step >>= 1) {
    if (pos + step <= FTree.size() && FTree[pos + step - 1] < rest) {
      pos += step;
      rest -= FTree[pos - 1];
    }
  }
  return pos;
}

// ---------------------------------------------------------------------------------
// TvrxQueueMembership

void TvrxQueueMembership::Add(const std::string& aID, size_t aQueue) {
  std::lock_guard lock(FLock);
  TQueues& queues = FQueues[aID];
  if (queues.First == NoQueue)
    queues.First = aQueue;
  else if (queues.First != aQueue)
    queues.Others.insert(aQueue);
}

void TvrxQueueMembership::Remove(const std::string& aID, size_t aQueue) {
  std::lock_guard lock(FLock);
  auto it = FQueues.find(aID);
  if (it == FQueues.end()) return;
  TQueues& queues = it->second;
  if (queues.First != aQueue) {
    queues.Others.erase(aQueue);
  } else if (queues.Others.empty()) {
    FQueues.erase(it);
  } else {
    queues.First = *queues.Others.begin();
    queues.Others.erase(queues.Others.begin());
  }
}

std::vector<size_t> TvrxQueueMembership::Holding(std::string_view aID) const {
  std::lock_guard lock(FLock);
  auto it = FQueues.find(aID);
  if (it == FQueues.end()) return {};
  std::vector<size_t> queues(it->second.Others.begin(), it->second.Others.end());
  queues.push_back(it->second.First);
  std::sort(queues.begin(), queues.end(), std::greater<>());
  return queues;
}

}  // namespace vrx::detail
