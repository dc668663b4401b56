#include "core/base/vrxWebSocket_Classes_Queues.h"

#include "core/base/vrxWebSocket_Helpers.h"

#include <algorithm>

namespace vrx {

// ---------------------------------------------------------------------------------
// TvrxQueueBase

TvrxQueueItemBase TvrxQueueBase::FHoleMark;

TvrxQueueBase::TvrxQueueBase() = default;

TvrxQueueBase::~TvrxQueueBase() { Clear(); }

bool TvrxQueueBase::Link(size_t aPos, std::string aID) {
  TSlot& slot = FSlots[aPos];
  slot = TSlot{};
  if (!FList[aPos]) return false;  // a null item has no ID to be found by
  const auto pos = uint32_t(aPos);
  auto [it, added] = FIDs.try_emplace(std::move(aID), TChain{pos, pos});
  slot.ID = &*it;
  if (!added) {
    slot.Prev = it->second.Last;
    FSlots[it->second.Last].Next = pos;
    it->second.Last = pos;
  }
  return added;
}

bool TvrxQueueBase::Unlink(size_t aPos) {
  TSlot& slot = FSlots[aPos];
  if (!slot.ID) return false;
  TChain& chain = slot.ID->second;
  if (slot.Prev != NoPos) FSlots[slot.Prev].Next = slot.Next; else chain.First = slot.Next;
  if (slot.Next != NoPos) FSlots[slot.Next].Prev = slot.Prev; else chain.Last = slot.Prev;
  const bool last = chain.First == NoPos;
  if (last) {
    IDRemoved(slot.ID->first);
    FIDs.erase(FIDs.find(slot.ID->first));
  }
  slot = TSlot{};
  return last;
}

void TvrxQueueBase::Append(TvrxQueueItemPtr aItem, std::string aID) {
  const size_t pos = FList.size();
  FList.push_back(std::move(aItem));
  FSlots.emplace_back();
  FLive.Append();
  if (Link(pos, std::move(aID))) IDAdded(FSlots[pos].ID->first);
}

TvrxQueueItemPtr TvrxQueueBase::RemoveAt(size_t aPos) {
  Unlink(aPos);
  TvrxQueueItemPtr removed = std::move(FList[aPos]);
  if (aPos + 1 == FList.size()) {
    // The last item: drop its place and the holes before it.
    PopBack();
    while (!FList.empty() && IsHole(FList.size() - 1)) {
      PopBack();
      --FHoles;
    }
    FHead = std::min(FHead, FList.size());
  } else {
    FList[aPos] = TvrxQueueItemPtr(TvrxQueueItemPtr(), &FHoleMark);
    FLive.MarkHole(aPos);
    ++FHoles;
    while (FHead < FList.size() && IsHole(FHead)) ++FHead;
  }
  // Closing the holes costs one pass over the list, paid for by the removals that
  // made more holes than items.
  if (FHoles > 16 && FHoles > FList.size() / 2) Compact();
  return removed;
}

void TvrxQueueBase::PopBack() {
  FList.pop_back();
  FSlots.pop_back();
  FLive.PopBack();
}

TvrxQueueItemPtr TvrxQueueBase::DeleteOldest() {
  Indexed();
  return FHead < FList.size() ? RemoveAt(FHead) : nullptr;
}

// Items keep their order, and each ID's chain runs in the order of the positions,
// so the chains are mended in the same pass: an item that had no predecessor starts
// its chain again, any other follows the last item of its ID met so far. No memory
// is asked for: an allocation here, between the frees of the removals, would make
// the allocator sort all of those at once.
void TvrxQueueBase::Compact() {
  size_t to = 0;
  for (size_t from = 0; from < FList.size(); ++from) {
    if (IsHole(from)) continue;
    if (to != from) {
      FList[to] = std::move(FList[from]);
      FSlots[to] = FSlots[from];
    }
    TSlot& slot = FSlots[to];
    if (slot.ID) {
      TChain& chain = slot.ID->second;
      const auto pos = uint32_t(to);
      if (slot.Prev == NoPos) {
        chain.First = pos;
      } else {
        slot.Prev = chain.Last;
        FSlots[chain.Last].Next = pos;
      }
      slot.Next = NoPos;
      chain.Last = pos;
    }
    ++to;
  }
  FList.resize(to);
  FSlots.resize(to);
  FLive.Reset();
  FHead = 0;
  FHoles = 0;
}

void TvrxQueueBase::Reindex(bool aIDsChanged) {
  if (FHoles > 0) {
    std::erase_if(FList, [](const TvrxQueueItemPtr& aItem) { return aItem.get() == &FHoleMark; });
    FHoles = 0;
  }
  TIDs before;
  if (aIDsChanged) before.swap(FIDs);
  FIDs.clear();
  FSlots.assign(FList.size(), TSlot{});
  for (size_t pos = 0; pos < FList.size(); ++pos) Link(pos, FList[pos] ? FList[pos]->GetID() : std::string());
  FLive.Reset();
  FHead = 0;
  FIndexed = true;
  if (!aIDsChanged) return;
  for (const auto& [id, chain] : before)
    if (!FIDs.contains(id)) IDRemoved(id);
  for (const auto& [id, chain] : FIDs)
    if (!before.contains(id)) IDAdded(id);
}

void TvrxQueueBase::CloseHoles() {
  if (!FIndexed)
    Reindex(true);
  else if (FHoles > 0)
    Compact();
}

size_t TvrxQueueBase::PositionOf(int Index) {
  if (Index < 0 || size_t(Index) >= ItemCount()) return NoPos;
  // Holes only before the first item: positions follow the indexes.
  if (FHoles == FHead) return FHead + size_t(Index);
  if (!FLive.Built()) FLive.Build(FList.size(), [this](size_t aPos) { return !IsHole(aPos); });
  return FLive.Select(size_t(Index));
}

TvrxQueueItemPtr TvrxQueueBase::GetItemByIndex(int Index) {
  TvrxLock lock(FLock);
  Indexed();
  const size_t pos = PositionOf(Index);
  return pos == NoPos ? nullptr : FList[pos];
}

void TvrxQueueBase::AddItem(TvrxQueueItemPtr aItem) {
  TvrxLock lock(FLock);
  Indexed();
  std::string id = aItem ? aItem->GetID() : std::string();
  Append(std::move(aItem), std::move(id));
}

bool TvrxQueueBase::AddItemUnique(TvrxQueueItemPtr aItem) {
  TvrxLock lock(FLock);
  Indexed();
  if (!aItem) return false;
  std::string id = aItem->GetID();
  if (FIDs.contains(id)) return false;
  Append(std::move(aItem), std::move(id));
  return true;
}

TvrxQueueItemPtr TvrxQueueBase::GetItem(std::string_view aID) {
  TvrxLock lock(FLock);
  Indexed();
  auto it = FIDs.find(aID);
  return it == FIDs.end() ? nullptr : FList[it->second.First];
}

bool TvrxQueueBase::DeleteItem(std::string_view aID) {
  TvrxQueueItemPtr removed;  // released after the lock
  TvrxLock lock(FLock);
  Indexed();
  auto it = FIDs.find(aID);
  if (it == FIDs.end()) return false;
  removed = RemoveAt(it->second.First);
  return true;
}

bool TvrxQueueBase::DeleteItem(int Index) {
  TvrxQueueItemPtr removed;
  TvrxLock lock(FLock);
  Indexed();
  const size_t pos = PositionOf(Index);
  if (pos == NoPos) return false;
  removed = RemoveAt(pos);
  return true;
}

void TvrxQueueBase::Clear() {
  TvrxLock lock(FLock);
  Indexed();
  for (const auto& [id, chain] : FIDs) IDRemoved(id);
  FIDs.clear();
  FSlots.clear();
  FLive.Reset();
  FHead = 0;
  FHoles = 0;
  while (!FList.empty()) FList.pop_back();
}

void TvrxQueueBase::ForEachItem(const std::function<void(const TvrxQueueItemPtr&)>& aVisit, bool aFromLast) {
  TvrxLock lock(FLock);
  Indexed();
  if (aFromLast) {
    for (size_t pos = FList.size(); pos-- > FHead;)
      if (!IsHole(pos)) aVisit(FList[pos]);
  } else {
    for (size_t pos = FHead; pos < FList.size(); ++pos)
      if (!IsHole(pos)) aVisit(FList[pos]);
  }
}

void TvrxQueueBase::ForEachID(const std::function<void(const std::string&)>& aVisit) {
  TvrxLock lock(FLock);
  Indexed();
  for (const auto& [id, chain] : FIDs) aVisit(id);
}

// ---------------------------------------------------------------------------------
// TvrxFIFOQueue

int TvrxFIFOQueue::MaxItems() const {
  TvrxLock lock(FLock);
  return FMaxItems;
}

void TvrxFIFOQueue::SetMaxItems(int aValue) {
  TvrxLock lock(FLock);
  FMaxItems = aValue;
}

void TvrxFIFOQueue::AddItem(TvrxQueueItemPtr aItem) {
  TvrxQueueItemPtr dropped;
  TvrxLock lock(FLock);
  // One add drops at most one item, the oldest.
  if (FMaxItems > 0 && ItemCount() >= size_t(FMaxItems)) dropped = DeleteOldest();
  TvrxQueueBase::AddItem(std::move(aItem));
}

// ---------------------------------------------------------------------------------
// TvrxQueue

void TvrxQueue::SortByOrder(bool aAscending) {
  TvrxLock lock(FLock);
  CloseHoles();
  std::stable_sort(FList.begin(), FList.end(), [aAscending](const auto& a, const auto& b) {
    return aAscending ? a->GetOrder() < b->GetOrder() : a->GetOrder() > b->GetOrder();
  });
  Reindex(false);
}

// ---------------------------------------------------------------------------------
// TvrxQueueNameBase

void TvrxQueueNameBase::SetMembership(std::shared_ptr<detail::TvrxQueueMembership> aMembership, size_t aPos) {
  TvrxLock lock(FLock);
  FMembership = std::move(aMembership);
  FPosition = aPos;
  if (FMembership) ForEachID([this](const std::string& aID) { FMembership->Add(aID, FPosition); });
}

void TvrxQueueNameBase::IDAdded(const std::string& aID) {
  if (FMembership) FMembership->Add(aID, FPosition);
}

void TvrxQueueNameBase::IDRemoved(const std::string& aID) {
  if (FMembership) FMembership->Remove(aID, FPosition);
}

// ---------------------------------------------------------------------------------
// TvrxQueueNameListBase

TvrxQueueNameListBase::TvrxQueueNameListBase()
    : FMembership(std::make_shared<detail::TvrxQueueMembership>()) {
  SetOwnObjects(true);
}

void TvrxQueueNameListBase::Indexed() {
  if (FNames.Valid) return;
  FNames.Rebuild(FList);
  FMembership = std::make_shared<detail::TvrxQueueMembership>();
  for (size_t pos = 0; pos < FList.size(); ++pos) FList[pos]->SetMembership(FMembership, pos);
}

std::shared_ptr<TvrxQueueNameBase> TvrxQueueNameListBase::GetQueueByName(std::string_view aQueueName) {
  TvrxLock lock(FLock);
  Indexed();
  if (const auto* place = FNames.Find(aQueueName)) return FList[place->First];
  auto queue = std::make_shared<TvrxQueueNameBase>(std::string(aQueueName));
  queue->SetOwnObjects(true);
  queue->SetMembership(FMembership, FList.size());
  FNames.Append(queue->QueueName(), FList.size());
  FList.push_back(queue);
  return queue;
}

bool TvrxQueueNameListBase::AddItem(std::shared_ptr<TvrxQueueNameItemBase> aItem) {
  if (!aItem) return false;
  return GetQueueByName(aItem->Queue)->AddItemUnique(std::move(aItem));
}

std::vector<std::shared_ptr<TvrxQueueNameBase>> TvrxQueueNameListBase::QueuesHolding(std::string_view aID) {
  TvrxLock lock(FLock);
  Indexed();
  std::vector<std::shared_ptr<TvrxQueueNameBase>> queues;
  for (size_t pos : FMembership->Holding(aID)) {
    if (pos < FList.size()) queues.push_back(FList[pos]);
  }
  return queues;
}

void TvrxQueueNameListBase::DeleteItem(std::string_view aID) {
  TvrxLock lock(FLock);
  // Only the queues holding the ID, from the last to the first.
  for (const auto& queue : QueuesHolding(aID)) queue->DeleteItem(aID);
}

bool TvrxQueueNameListBase::DeleteItem(std::string_view aQueueName, std::string_view aID) {
  TvrxLock lock(FLock);
  Indexed();
  const auto* place = FNames.Find(aQueueName);
  if (!place) return false;
  FList[place->Last]->DeleteItem(aID);
  return true;
}

std::string TvrxQueueNameListBase::GetQueuesDelimitedText() const {
  TvrxLock lock(FLock);
  if (FList.size() == 1 && FList[0]->QueueName().empty()) return "\"\"";
  std::string s;
  for (auto it = FList.rbegin(); it != FList.rend(); ++it) {
    if (it != FList.rbegin()) s += ',';
    s += vrxCommaTextItem((*it)->QueueName());
  }
  return s;
}

int TvrxQueueNameListBase::Count() const {
  TvrxLock lock(FLock);
  int n = 0;
  for (const auto& queue : FList) n += queue->Count();
  return n;
}

// Queues still held elsewhere stop reporting to this list.
void TvrxQueueNameListBase::Clear() {
  TvrxLock lock(FLock);
  for (const auto& queue : FList) queue->SetMembership(nullptr, 0);
  TvrxQueueCommonT<TvrxQueueNameBase>::Clear();
  FNames.Clear();
  FMembership = std::make_shared<detail::TvrxQueueMembership>();
}

// ---------------------------------------------------------------------------------
// TvrxCacheQueue

TvrxCacheQueue::TvrxCacheQueue(TComponent* aOwner) : TComponent(aOwner) {
  FCache.SetOwnObjects(false);
}

TvrxQueueItemPtr TvrxCacheQueue::GetItemByIndex(int Index) { return FQueue.GetItemByIndex(Index); }

void TvrxCacheQueue::AddItem(TvrxQueueItemPtr aItem) { FQueue.AddItem(std::move(aItem)); }

TvrxQueueItemPtr TvrxCacheQueue::GetItem(std::string_view aID) {
  TvrxLock lock(FLock);
  if (FCache.MaxItems() < 1) return FQueue.GetItem(aID);
  if (TvrxQueueItemPtr item = FCache.GetItem(aID)) return item;
  TvrxQueueItemPtr item = FQueue.GetItem(aID);
  if (item) FCache.AddItem(item);
  return item;
}

bool TvrxCacheQueue::DeleteItem(std::string_view aID) {
  TvrxLock lock(FLock);
  FCache.DeleteItem(aID);
  return FQueue.DeleteItem(aID);
}

void TvrxCacheQueue::Clear() {
  TvrxLock lock(FLock);
  FCache.Clear();
  FQueue.Clear();
}

// ---------------------------------------------------------------------------------
// TvrxCacheQueueListBase

int TvrxCacheQueueListBase::CacheSize() const {
  TvrxLock lock(FLock);
  return FCacheSize;
}

void TvrxCacheQueueListBase::SetCacheSize(int aValue) {
  TvrxLock lock(FLock);
  FCacheSize = aValue;
}

int TvrxCacheQueueListBase::GroupLevel() const {
  TvrxLock lock(FLock);
  return FGroupLevel;
}

void TvrxCacheQueueListBase::SetGroupLevel(int aValue) {
  TvrxLock lock(FLock);
  FGroupLevel = aValue;
}

std::string TvrxCacheQueueListBase::GroupName(std::string_view aID) const {
  return FGroupLevel > 0 ? std::string(aID.substr(0, size_t(FGroupLevel))) : std::string();
}

std::shared_ptr<TvrxCacheQueue> TvrxCacheQueueListBase::GetGroup(std::string_view aID) {
  TvrxLock lock(FLock);
  const std::string name = GroupName(aID);
  if (!FNames.Valid) FNames.Rebuild(FList);
  if (const auto* place = FNames.Find(name)) return FList[place->First];
  auto group = std::make_shared<TvrxCacheQueue>(nullptr);
  group->SetCacheSize(FCacheSize);
  group->SetQueueName(name);
  group->SetOwnObjects(true);
  FNames.Append(name, FList.size());
  FList.push_back(group);
  return group;
}

void TvrxCacheQueueListBase::AddItem(TvrxQueueItemPtr aItem) {
  if (!aItem) return;
  GetGroup(aItem->GetID())->AddItem(std::move(aItem));
}

TvrxQueueItemPtr TvrxCacheQueueListBase::GetItem(std::string_view aID) {
  return GetGroup(aID)->GetItem(aID);
}

bool TvrxCacheQueueListBase::DeleteItem(std::string_view aID) {
  return GetGroup(aID)->DeleteItem(aID);
}

int TvrxCacheQueueListBase::Count() const {
  TvrxLock lock(FLock);
  int n = 0;
  for (const auto& group : FList) n += group->Count();
  return n;
}

// ---------------------------------------------------------------------------------
// TvrxCacheQueueFullList

void TvrxCacheQueueFullList::AddItem(TvrxQueueItemPtr aItem) {
  if (!aItem) return;
  TvrxLock lock(FLock);
  FQueueCache.AddItem(aItem);
  FQueue.AddItem(std::move(aItem));
}

bool TvrxCacheQueueFullList::DeleteItem(std::string_view aID) {
  TvrxLock lock(FLock);
  FQueue.DeleteItem(aID);
  return FQueueCache.DeleteItem(aID);
}

// ---------------------------------------------------------------------------------
// TvrxQueueList

void TvrxQueueList::FreeObjects() {
  TvrxLock lock(FLock);
  for (TvrxQueueObject* message : FList) {
    std::unique_ptr<TvrxQueueObject> owned(message);
  }
  FList.clear();
}

}  // namespace vrx
