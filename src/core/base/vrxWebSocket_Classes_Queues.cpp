#include "core/base/vrxWebSocket_Classes_Queues.h"

#include "core/base/vrxWebSocket_Helpers.h"

#include <algorithm>

namespace vrx {

// ---------------------------------------------------------------------------------
// TvrxQueueBase

int TvrxQueueBase::IndexOfID(std::string_view aID) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (FList[i] && FList[i]->GetID() == aID) return int(i);
  }
  return -1;
}

TvrxQueueItemPtr TvrxQueueBase::GetItemByIndex(int Index) {
  TvrxLock lock(FLock);
  if (Index < 0 || Index >= int(FList.size())) return nullptr;
  return FList[size_t(Index)];
}

void TvrxQueueBase::AddItem(TvrxQueueItemPtr aItem) {
  TvrxLock lock(FLock);
  FList.push_back(std::move(aItem));
}

bool TvrxQueueBase::AddItemUnique(TvrxQueueItemPtr aItem) {
  TvrxLock lock(FLock);
  if (!aItem || IndexOfID(aItem->GetID()) >= 0) return false;
  FList.push_back(std::move(aItem));
  return true;
}

TvrxQueueItemPtr TvrxQueueBase::GetItem(std::string_view aID) {
  TvrxLock lock(FLock);
  int i = IndexOfID(aID);
  return i < 0 ? nullptr : FList[size_t(i)];
}

bool TvrxQueueBase::DeleteItem(std::string_view aID) {
  TvrxQueueItemPtr removed;  // released after the lock
  TvrxLock lock(FLock);
  int i = IndexOfID(aID);
  if (i < 0) return false;
  removed = std::move(FList[size_t(i)]);
  FList.erase(FList.begin() + i);
  return true;
}

bool TvrxQueueBase::DeleteItem(int Index) {
  TvrxQueueItemPtr removed;
  TvrxLock lock(FLock);
  if (Index < 0 || Index >= int(FList.size())) return false;
  removed = std::move(FList[size_t(Index)]);
  FList.erase(FList.begin() + Index);
  return true;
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
  if (FMaxItems > 0 && int(FList.size()) >= FMaxItems && !FList.empty()) {
    dropped = std::move(FList.front());
    FList.erase(FList.begin());
  }
  FList.push_back(std::move(aItem));
}

// ---------------------------------------------------------------------------------
// TvrxQueue

void TvrxQueue::SortByOrder(bool aAscending) {
  TvrxLock lock(FLock);
  std::stable_sort(FList.begin(), FList.end(), [aAscending](const auto& a, const auto& b) {
    return aAscending ? a->GetOrder() < b->GetOrder() : a->GetOrder() > b->GetOrder();
  });
}

// ---------------------------------------------------------------------------------
// TvrxQueueNameListBase

std::shared_ptr<TvrxQueueNameBase> TvrxQueueNameListBase::GetQueueByName(std::string_view aQueueName) {
  TvrxLock lock(FLock);
  for (const auto& queue : FList) {
    if (queue->QueueName() == aQueueName) return queue;
  }
  auto queue = std::make_shared<TvrxQueueNameBase>(std::string(aQueueName));
  queue->SetOwnObjects(true);
  FList.push_back(queue);
  return queue;
}

bool TvrxQueueNameListBase::AddItem(std::shared_ptr<TvrxQueueNameItemBase> aItem) {
  if (!aItem) return false;
  return GetQueueByName(aItem->Queue)->AddItemUnique(std::move(aItem));
}

void TvrxQueueNameListBase::DeleteItem(std::string_view aID) {
  TvrxLock lock(FLock);
  for (auto it = FList.rbegin(); it != FList.rend(); ++it) (*it)->DeleteItem(aID);
}

bool TvrxQueueNameListBase::DeleteItem(std::string_view aQueueName, std::string_view aID) {
  TvrxLock lock(FLock);
  for (auto it = FList.rbegin(); it != FList.rend(); ++it) {
    if ((*it)->QueueName() == aQueueName) {
      (*it)->DeleteItem(aID);
      return true;
    }
  }
  return false;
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
  for (const auto& group : FList) {
    if (group->QueueName() == name) return group;
  }
  auto group = std::make_shared<TvrxCacheQueue>(nullptr);
  group->SetCacheSize(FCacheSize);
  group->SetQueueName(name);
  group->SetOwnObjects(true);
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
