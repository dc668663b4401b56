// The queue family: thread-safe keyed collections of items with a text ID and an
// integer Order, on TvrxThreadList.
//
// Items are shared (std::shared_ptr): a collection drops its reference when it removes
// an item, and the item is freed when its last holder lets go, so an item handed out
// by a look-up stays valid however other threads change the collection. OwnObjects
// is kept as the collections' documented property; it no longer decides whether
// memory is freed.
//
// Threading: every operation of one collection runs under that collection's lock.
// The composite collections (cached queue, grouped lists, named lists) keep their
// parts consistent with each other: a cached look-up never returns an item that was
// removed, and a missing named queue or group is created once even when several
// threads ask for it at the same time. Locks are always taken from the outer
// collection to the inner one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/vrxBase_Streams.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"
#include "core/base/vrxWebSocket_Types.h"
#include "platform/rtl/Classes.h"

namespace vrx {

// ---------------------------------------------------------------------------------
// Items

class TvrxQueueItemBase {
public:
  TvrxQueueItemBase() = default;
  virtual ~TvrxQueueItemBase() = default;
  TvrxQueueItemBase(const TvrxQueueItemBase&) = delete;
  TvrxQueueItemBase& operator=(const TvrxQueueItemBase&) = delete;

  virtual int64_t GetOrder() const { return Order; }
  virtual std::string GetID() const { return ID; }

  // Written directly; set them before the item is added to a collection.
  int64_t Order = 0;
  std::string ID;
};

class TvrxQueueNameItemBase : public TvrxQueueItemBase {
public:
  // The name of the named queue the item belongs to.
  std::string Queue;
};

using TvrxQueueItemPtr = std::shared_ptr<TvrxQueueItemBase>;

// ---------------------------------------------------------------------------------
// Plain queues

// Root of the family: a locked list of shared objects.
template <class T>
class TvrxQueueCommonT : public TvrxThreadList<std::shared_ptr<T>> {
public:
  // Items may repeat (two items can share an ID); no search on every add.
  TvrxQueueCommonT() { this->SetDuplicates(dupAccept); }
  ~TvrxQueueCommonT() override { Clear(); }

  bool OwnObjects() const { return FOwnObjects; }
  void SetOwnObjects(bool aValue) { FOwnObjects = aValue; }

  // Drops the items from the last to the first.
  void Clear() override {
    TvrxLock lock(this->FLock);
    while (!this->FList.empty()) this->FList.pop_back();
  }

private:
  bool FOwnObjects = false;
};

using TvrxQueueCommon = TvrxQueueCommonT<TvrxQueueItemBase>;

// Keyed queue: add at the end, find and remove by ID (exact comparison) or index.
class TvrxQueueBase : public TvrxQueueCommon {
public:
  virtual TvrxQueueItemPtr GetItemByIndex(int Index);
  virtual void AddItem(TvrxQueueItemPtr aItem);
  // Appends the item unless an item with its ID is there already; true when added.
  bool AddItemUnique(TvrxQueueItemPtr aItem);

  TvrxQueueItemPtr GetItem(std::string_view aID);
  TvrxQueueItemPtr GetItem(int Index) { return GetItemByIndex(Index); }
  template <class TItem>
  std::shared_ptr<TItem> GetItemAs(std::string_view aID) {
    return std::dynamic_pointer_cast<TItem>(GetItem(aID));
  }
  // Removes the first item with the ID; true when there was one.
  bool DeleteItem(std::string_view aID);
  // Removes the item at Index; false for an index outside 0..Count-1.
  bool DeleteItem(int Index);

protected:
  // The position of the first item with the ID, or -1; call under the lock.
  int IndexOfID(std::string_view aID) const;
};

// Bounded queue: adding to a full queue first drops its oldest item.
class TvrxFIFOQueue : public TvrxQueueBase {
public:
  // 0: unbounded.
  int MaxItems() const;
  void SetMaxItems(int aValue);
  void AddItem(TvrxQueueItemPtr aItem) override;

private:
  int FMaxItems = 0;
};

// Sortable queue.
class TvrxQueue : public TvrxQueueBase {
public:
  // By Order, ascending or descending; items with equal Order keep their order.
  void SortByOrder(bool aAscending);
};

class TvrxQueueNameBase : public TvrxQueueBase {
public:
  explicit TvrxQueueNameBase(std::string aQueueName = "") : FQueueName(std::move(aQueueName)) {}
  const std::string& QueueName() const { return FQueueName; }

private:
  const std::string FQueueName;
};

// ---------------------------------------------------------------------------------
// Named queues

// A list of named queues; each queue owns its items.
class TvrxQueueNameListBase : public TvrxQueueCommonT<TvrxQueueNameBase> {
public:
  TvrxQueueNameListBase() { SetOwnObjects(true); }

  // The first queue of that name; a new empty one is appended when there is none,
  // so the result is never null.
  std::shared_ptr<TvrxQueueNameBase> GetQueueByName(std::string_view aQueueName);
  // Adds the item to the queue named by its Queue unless that queue holds its ID;
  // true when added.
  virtual bool AddItem(std::shared_ptr<TvrxQueueNameItemBase> aItem);
  // Removes the item with the ID from every queue.
  void DeleteItem(std::string_view aID);
  // Removes the item with the ID from the named queue; false when no queue has that
  // name (true also when the queue held no such item).
  bool DeleteItem(std::string_view aQueueName, std::string_view aID);
  // The queue names from the last queue to the first, as comma-separated text; a
  // name with a blank, a control character, a comma or a double quote is quoted.
  std::string GetQueuesDelimitedText() const;
  // Items over all queues.
  int Count() const;
};

// ---------------------------------------------------------------------------------
// Cached queues and grouped lists

// A queue with a cache of the most recently looked-up items.
class TvrxCacheQueue : public TComponent {
public:
  explicit TvrxCacheQueue(TComponent* aOwner = nullptr);

  virtual TvrxQueueItemPtr GetItemByIndex(int Index);
  virtual void AddItem(TvrxQueueItemPtr aItem);
  // Looks in the cache first, then in the queue; an item found in the queue enters
  // the cache (dropping its oldest entry when full). Null when absent.
  TvrxQueueItemPtr GetItem(std::string_view aID);
  // Removes the item from the cache and the queue; true when the queue had it.
  bool DeleteItem(std::string_view aID);
  void Clear();

  int CacheSize() const { return FCache.MaxItems(); }
  void SetCacheSize(int aValue) { FCache.SetMaxItems(aValue); }
  int Count() const { return FQueue.Count(); }
  bool OwnObjects() const { return FQueue.OwnObjects(); }
  void SetOwnObjects(bool aValue) { FQueue.SetOwnObjects(aValue); }
  const std::string& QueueName() const { return FQueueName; }
  void SetQueueName(std::string aValue) { FQueueName = std::move(aValue); }

private:
  // Look-ups and removals hold this across cache and queue, so that a look-up can
  // not put an item into the cache that a removal has just taken out.
  mutable TvrxCriticalSection FLock;
  TvrxFIFOQueue FCache;
  TvrxQueue FQueue;
  std::string FQueueName;
};

// Items spread over cached groups named by the first GroupLevel characters of
// their IDs.
class TvrxCacheQueueListBase : public TvrxQueueCommonT<TvrxCacheQueue> {
public:
  TvrxCacheQueueListBase() { SetOwnObjects(true); }

  virtual void AddItem(TvrxQueueItemPtr aItem);
  TvrxQueueItemPtr GetItem(std::string_view aID);
  bool DeleteItem(std::string_view aID);
  int Count() const;

  // Copied into each group when it is created.
  int CacheSize() const;
  void SetCacheSize(int aValue);
  int GroupLevel() const;
  void SetGroupLevel(int aValue);

private:
  std::string GroupName(std::string_view aID) const;
  std::shared_ptr<TvrxCacheQueue> GetGroup(std::string_view aID);

  int FCacheSize = 0;
  int FGroupLevel = 1;
};

class TvrxCacheQueueList : public TComponent {
public:
  explicit TvrxCacheQueueList(TComponent* aOwner = nullptr) : TComponent(aOwner) {}

  virtual int Count() const { return FQueueCache.Count(); }
  virtual void AddItem(TvrxQueueItemPtr aItem) { FQueueCache.AddItem(std::move(aItem)); }
  virtual bool DeleteItem(std::string_view aID) { return FQueueCache.DeleteItem(aID); }
  TvrxQueueItemPtr GetItem(std::string_view aID) { return FQueueCache.GetItem(aID); }

  int CacheSize() const { return FQueueCache.CacheSize(); }
  void SetCacheSize(int aValue) { FQueueCache.SetCacheSize(aValue); }
  int GroupLevel() const { return FQueueCache.GroupLevel(); }
  void SetGroupLevel(int aValue) { FQueueCache.SetGroupLevel(aValue); }

protected:
  TvrxCacheQueueListBase FQueueCache;
};

// The grouped list plus one list of all items in the order they were added.
class TvrxCacheQueueFullList : public TvrxCacheQueueList {
public:
  explicit TvrxCacheQueueFullList(TComponent* aOwner = nullptr) : TvrxCacheQueueList(aOwner) {}

  int Count() const override { return FQueue.Count(); }
  void AddItem(TvrxQueueItemPtr aItem) override;
  bool DeleteItem(std::string_view aID) override;
  virtual TvrxQueueItemPtr GetItemByIndex(int Index) { return FQueue.GetItemByIndex(Index); }

private:
  // Held across both lists, so that they always hold the same items.
  TvrxCriticalSection FLock;
  TvrxQueueBase FQueue;
};

// ---------------------------------------------------------------------------------
// Queued outgoing messages of a connection

class TvrxQueueObject {
public:
  int32_t Size = 0;
  // A TwsStreaming value of the connection; 0 is stmNone.
  int32_t Streaming = 0;
  std::string Text;
  TOpcode OpCode = opText;
  // The bytes of a binary message (a copy of what was written).
  std::string Stream;

  // Keeps a copy of the whole stream, whatever its position.
  void SetStream(const TvrxBytesStream& aStream) {
    Stream.assign(aStream.Bytes().begin(), aStream.Bytes().end());
  }
};

// One queue level of a connection: a locked list that owns its messages.
class TvrxQueueList : public TvrxThreadList<TvrxQueueObject*> {
public:
  TvrxQueueList() { SetDuplicates(dupAccept); }
  ~TvrxQueueList() override { FreeObjects(); }
  // Frees and removes the messages from the head until the list is empty.
  void FreeObjects();
  void Clear() override { FreeObjects(); }
};

}  // namespace vrx
