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
//
// Costs: look-up by ID, unique add, removal by ID or from either end, index access
// and a bounded queue's overflow take constant or logarithmic time, however many
// items a queue holds (see vrxWebSocket_Classes_QueueIndex.h); so do finding a named
// queue or a group by its name and finding the named queues that hold an ID. An item's
// ID is read once, when it is added: set it before, and do not change it while the
// item is in a collection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/vrxBase_Streams.h"
#include "core/base/vrxWebSocket_Classes_QueueIndex.h"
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
    this->ListChanged();
  }

private:
  bool FOwnObjects = false;
};

using TvrxQueueCommon = TvrxQueueCommonT<TvrxQueueItemBase>;

// Keyed queue: add at the end, find and remove by ID (exact comparison) or index.
//
// Beside the list it keeps, for each ID, the chain of positions of the items with
// that ID, oldest first, so the first item of an ID is found without a search. A
// removal leaves a hole (a marker no search can match) in place of the item, closed
// in one pass once holes outnumber items, or when the list is handed out
// (LockList) or changed by position through the plain list operations. Changing the
// list through LockList or those operations makes the queue read its IDs again on
// its next keyed operation.
class TvrxQueueBase : public TvrxQueueCommon {
public:
  TvrxQueueBase();
  ~TvrxQueueBase() override;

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
  // Drops the items from the last to the first.
  void Clear() override;

  // Calls aVisit for each item, from the first to the last (aFromLast: from the last
  // to the first), under the lock; aVisit must not change this queue.
  void ForEachItem(const std::function<void(const TvrxQueueItemPtr&)>& aVisit, bool aFromLast = false);

protected:
  // An ID became present in this queue (its first item arrived) or absent (its
  // last item left); called under the lock.
  virtual void IDAdded(const std::string& /*aID*/) {}
  virtual void IDRemoved(const std::string& /*aID*/) {}
  // Calls aVisit once for each ID present, under the lock.
  void ForEachID(const std::function<void(const std::string&)>& aVisit);

  // Reads the IDs of the list again (after the list was sorted: aIDsChanged false,
  // the same IDs are present); call under the lock.
  void Reindex(bool aIDsChanged);
  // Takes the first item out of the queue (null when empty); call under the lock and
  // let the item go after it.
  TvrxQueueItemPtr DeleteOldest();

  size_t ItemCount() const override { return FList.size() - FHoles; }
  void CloseHoles() override;
  void ListChanged() override { FIndexed = false; }

private:
  static constexpr uint32_t NoPos = UINT32_MAX;
  struct TChain {
    uint32_t First, Last;
  };
  using TIDs = detail::TvrxTextMap<TChain>;
  // The ID entry of the item at a position, and its neighbours with the same ID.
  struct TSlot {
    TIDs::value_type* ID = nullptr;
    uint32_t Prev = NoPos, Next = NoPos;
  };

  // All of these run under the lock.
  void Indexed() {
    if (!FIndexed) Reindex(true);
  }
  bool IsHole(size_t aPos) const { return FList[aPos].get() == &FHoleMark; }
  // The position of the item at Index, or NoPos when Index is out of range.
  size_t PositionOf(int Index);
  // aID: the item's ID, read once by the caller.
  void Append(TvrxQueueItemPtr aItem, std::string aID);
  void PopBack();
  // Takes the item out of the list; the caller lets it go after the lock.
  TvrxQueueItemPtr RemoveAt(size_t aPos);
  // Enters the item at aPos, whose ID is aID, at the end of its ID's chain; true
  // for a new ID.
  bool Link(size_t aPos, std::string aID);
  // Takes the item at aPos out of its ID's chain; true when that was the last item
  // with the ID.
  bool Unlink(size_t aPos);
  void Compact();

  // Holes point here (without owning it): no item can have this address.
  TvrxQueueItemBase FHoleMark;
  const TvrxQueueItemPtr FHole;
  std::vector<TSlot> FSlots;  // beside FList, one per position
  TIDs FIDs;
  detail::TvrxLiveCounts FLive;
  size_t FHead = 0;   // the first item's position (FList.size() when empty)
  size_t FHoles = 0;  // all positions before FHead are holes, maybe others too
  bool FIndexed = true;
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
  ~TvrxQueueNameBase() override { Clear(); }
  const std::string& QueueName() const { return FQueueName; }

protected:
  void IDAdded(const std::string& aID) override;
  void IDRemoved(const std::string& aID) override;

private:
  friend class TvrxQueueNameListBase;
  // Reports this queue's IDs, as the queue at position aPos, to a list's record of
  // which queue holds which ID; null stops the reports.
  void SetMembership(std::shared_ptr<detail::TvrxQueueMembership> aMembership, size_t aPos);

  const std::string FQueueName;
  std::shared_ptr<detail::TvrxQueueMembership> FMembership;
  size_t FPosition = 0;
};

// ---------------------------------------------------------------------------------
// Named queues

// A list of named queues; each queue owns its items. Queues are found by name, and
// the queues holding an ID through the reports of the queues themselves (also of
// items added to or removed from a queue directly).
class TvrxQueueNameListBase : public TvrxQueueCommonT<TvrxQueueNameBase> {
public:
  TvrxQueueNameListBase();
  ~TvrxQueueNameListBase() override { Clear(); }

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
  void Clear() override;

protected:
  // The queues that hold an item with the ID, from the last queue to the first;
  // call under the lock.
  std::vector<std::shared_ptr<TvrxQueueNameBase>> QueuesHolding(std::string_view aID);
  void ListChanged() override { FNames.Valid = false; }

private:
  // Reads the names and the IDs of the queues again after the list was changed by
  // means that bypass them; call under the lock.
  void Indexed();

  detail::TvrxQueueNames FNames;
  std::shared_ptr<detail::TvrxQueueMembership> FMembership;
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
// their IDs. A group is found by the name it was created with.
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

protected:
  void ListChanged() override { FNames.Valid = false; }

private:
  std::string GroupName(std::string_view aID) const;
  std::shared_ptr<TvrxCacheQueue> GetGroup(std::string_view aID);

  detail::TvrxQueueNames FNames;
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
