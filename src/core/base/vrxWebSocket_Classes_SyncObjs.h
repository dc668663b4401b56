// The system's lock and its lock-guarded containers.
//
// TvrxCriticalSection is recursive: the thread that holds it may acquire it again and
// must release it as often. TvrxLock holds one for a scope.
//
// TvrxThreadList<T> is a list guarded by its own TvrxCriticalSection. It does not own
// what its items point to (items are typically raw pointers or std::shared_ptr); the
// search for an item is by ==. Every operation takes the lock, so a thread that holds
// it (LockList, or a callback made while the list is locked) may use any operation
// again. Iterate between LockList and UnlockList, or with a TvrxLockedList guard.
//
// Costs: a list that refuses duplicates (dupIgnore, dupError) keeps a hash count of
// its items once it is longer than a few entries, so Add stays constant-time however
// long the list grows; while the list is handed out by LockList the search falls
// back to a scan, since the holder may change the items behind the count's back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace vrx {

// How a list treats an item it already holds.
enum TDuplicates { dupIgnore, dupAccept, dupError };
// Where a search for an item starts.
enum TDirection { FromBeginning, FromEnd };
// Kept for the property of that name; every list works as tdlOnlyThread.
enum TvrxThreadListType { tdlThreadDictionary, tdlOnlyThread, tdlOnlyDictionary };

class TvrxCriticalSection {
public:
  TvrxCriticalSection() = default;
  TvrxCriticalSection(const TvrxCriticalSection&) = delete;
  TvrxCriticalSection& operator=(const TvrxCriticalSection&) = delete;
  virtual ~TvrxCriticalSection() = default;

  // Waits as long as needed.
  virtual void Acquire() { FSection.lock(); }
  virtual void Release() { FSection.unlock(); }
  // Takes the lock when no other thread holds it (or this thread already does) and
  // reports whether it did; a True result must be matched by a Release.
  bool TryAcquire() { return FSection.try_lock(); }

  void Enter() { Acquire(); }
  void Leave() { Release(); }

  // Lockable, so std::scoped_lock and std::unique_lock accept it as well.
  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return TryAcquire(); }

private:
  std::recursive_mutex FSection;
};

// Holds a critical section from construction to the end of the scope.
class TvrxLock {
public:
  explicit TvrxLock(TvrxCriticalSection& aLock) : FLock(aLock) { FLock.Acquire(); }
  explicit TvrxLock(const std::unique_ptr<TvrxCriticalSection>& aLock) : TvrxLock(*aLock) {}
  TvrxLock(const TvrxLock&) = delete;
  TvrxLock& operator=(const TvrxLock&) = delete;
  ~TvrxLock() { FLock.Release(); }

private:
  TvrxCriticalSection& FLock;
};

namespace detail {

// The address shown in the duplicate error: a pointer's target, a smart pointer's
// target, an integer's value.
template <class T>
uintptr_t ItemAddress(const T& aItem) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(aItem);
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    return static_cast<uintptr_t>(aItem);
  else if constexpr (requires { aItem.get(); })
    return reinterpret_cast<uintptr_t>(aItem.get());
  else
    return 0;
}

std::string DuplicateItemMessage(uintptr_t aAddress);
[[noreturn]] void RaiseListIndexError(int aIndex);

}  // namespace detail

template <class T>
class TvrxThreadList {
public:
  using ItemType = T;

  TvrxThreadList() = default;
  TvrxThreadList(const TvrxThreadList&) = delete;
  TvrxThreadList& operator=(const TvrxThreadList&) = delete;
  virtual ~TvrxThreadList() {
    TvrxLock lock(FLock);
    FList.clear();
  }

  // Acquires the lock and hands out the inner list; call UnlockList afterwards, also
  // when an error occurs in between.
  std::vector<T>& LockList() {
    FLock.Acquire();
    CloseHoles();
    ++FHandedOut;
    return FList;
  }
  void UnlockList() {
    if (FHandedOut > 0) --FHandedOut;
    DropCount();
    ListChanged();
    FLock.Release();
  }

  // Appends the item unless the list holds it already: then dupIgnore does nothing
  // and dupError raises EListError.
  void Add(const T& aItem) {
    TvrxLock lock(FLock);
    if (FDuplicates != dupAccept && Holds(aItem)) {
      if (FDuplicates == dupError)
        throw EListError(detail::DuplicateItemMessage(detail::ItemAddress(aItem)));
      return;
    }
    FList.push_back(aItem);
    Counted(aItem, +1);
    ListChanged();
  }
  // The key is not kept: the list works without a key dictionary.
  template <class K>
  void AddKey(const T& aItem, const K& /*aKey*/) {
    Add(aItem);
  }

  void Delete(int aIndex) {
    TvrxLock lock(FLock);
    CloseHoles();
    if (aIndex < 0 || aIndex >= int(FList.size())) detail::RaiseListIndexError(aIndex);
    Counted(FList[size_t(aIndex)], -1);
    FList.erase(FList.begin() + aIndex);
    ListChanged();
  }
  template <class K>
  void DeleteKey(int aIndex, const K& /*aKey*/) {
    Delete(aIndex);
  }
  // No key dictionary exists: always the empty item (nil).
  template <class K>
  T GetValue(const K& /*aKey*/) const {
    return T{};
  }

  void Remove(const T& aItem) { RemoveItem(aItem, FromBeginning); }
  // Removes the first entry equal to the item, counted from the given end.
  void RemoveItem(const T& aItem, TDirection aDirection) {
    TvrxLock lock(FLock);
    CloseHoles();
    if (aDirection == FromBeginning) {
      auto it = std::find(FList.begin(), FList.end(), aItem);
      if (it == FList.end()) return;
      FList.erase(it);
    } else {
      auto it = std::find(FList.rbegin(), FList.rend(), aItem);
      if (it == FList.rend()) return;
      FList.erase(std::next(it).base());
    }
    Counted(aItem, -1);
    ListChanged();
  }

  // Empties the list; what the items point to is left alone (descendants that own
  // their items free them in their override).
  virtual void Clear() {
    TvrxLock lock(FLock);
    FList.clear();
    DropCount();
    ListChanged();
  }

  // Taken under the lock: reading the vector while another thread changes it would be
  // a data race.
  bool IsEmpty() const {
    TvrxLock lock(FLock);
    return ItemCount() == 0;
  }
  int Count() const {
    TvrxLock lock(FLock);
    return int(ItemCount());
  }
  bool Contains(const T& aItem) const {
    TvrxLock lock(FLock);
    return std::find(FList.begin(), FList.end(), aItem) != FList.end();
  }

  TDuplicates Duplicates() const {
    TvrxLock lock(FLock);
    return FDuplicates;
  }
  void SetDuplicates(TDuplicates aValue) {
    TvrxLock lock(FLock);
    FDuplicates = aValue;
  }
  TvrxThreadListType ListType() const { return tdlOnlyThread; }
  void SetListType(TvrxThreadListType /*aValue*/) { FListType = tdlOnlyThread; }

protected:
  // Hooks for descendants that keep an index beside FList, or leave holes in FList
  // for a while (a removed entry replaced by a marker that no search can match, so
  // that removals do not move the entries behind it). Each runs under the lock.
  // The number of items: FList's size less its holes.
  virtual size_t ItemCount() const { return FList.size(); }
  // FList is about to be handed out or changed by position: close its holes.
  virtual void CloseHoles() {}
  // FList was changed by an operation of this class or, after LockList, perhaps by
  // its holder.
  virtual void ListChanged() {}

  std::vector<T> FList;
  mutable TvrxCriticalSection FLock;
  TDuplicates FDuplicates = dupIgnore;
  TvrxThreadListType FListType = tdlOnlyThread;

private:
  // Below this length a scan is as quick as the count and needs no memory.
  static constexpr size_t CountFrom = 32;
  static constexpr bool Hashable = requires(const T& aItem) { std::hash<T>{}(aItem); };
  using TCounts = std::conditional_t<Hashable, std::unordered_map<T, size_t>, std::monostate>;
  // How often each item is in FList; trusted only while Valid and of FList's length
  // (a descendant that changes FList itself leaves it behind, and is caught so).
  struct TCount {
    TCounts Items;
    size_t Total = 0;
    bool Valid = false;
  };

  bool Holds(const T& aItem) {
    if constexpr (Hashable) {
      if (FHandedOut == 0 && FList.size() >= CountFrom) {
        if (!FCount.Valid || FCount.Total != FList.size()) {
          FCount.Items.clear();
          for (const T& item : FList) ++FCount.Items[item];
          FCount.Total = FList.size();
          FCount.Valid = true;
        }
        return FCount.Items.count(aItem) != 0;
      }
    }
    return std::find(FList.begin(), FList.end(), aItem) != FList.end();
  }
  // The count can no longer be trusted: its entries go with it, since they are
  // copies of the items (shared pointers among them) and would keep alive what the
  // list has let go, up to the longest the list ever was.
  void DropCount() {
    if constexpr (Hashable) {
      FCount.Items.clear();
      FCount.Total = 0;
    }
    FCount.Valid = false;
  }
  void Counted(const T& aItem, int aDelta) {
    if constexpr (Hashable) {
      if (!FCount.Valid) return;
      if (aDelta > 0) {
        ++FCount.Items[aItem];
        ++FCount.Total;
      } else if (auto it = FCount.Items.find(aItem); it != FCount.Items.end()) {
        if (--it->second == 0) FCount.Items.erase(it);
        --FCount.Total;
      }
    }
  }

  TCount FCount;
  int FHandedOut = 0;
};

// Holds a thread list locked for a scope: `TvrxLockedList l(list); for (auto& x : *l)`.
template <class T>
class TvrxLockedList {
public:
  explicit TvrxLockedList(TvrxThreadList<T>& aList) : FOwner(aList), FList(aList.LockList()) {}
  TvrxLockedList(const TvrxLockedList&) = delete;
  TvrxLockedList& operator=(const TvrxLockedList&) = delete;
  ~TvrxLockedList() { FOwner.UnlockList(); }

  std::vector<T>& operator*() const { return FList; }
  std::vector<T>* operator->() const { return &FList; }

private:
  TvrxThreadList<T>& FOwner;
  std::vector<T>& FList;
};

class TvrxThreadSafeInteger {
public:
  // Add or subtract 1 and return the new value.
  int64_t Inc();
  int64_t Dec();
  int64_t Value() const;

private:
  mutable TvrxCriticalSection FLock;
  int64_t FValue = 0;
};

// A string list whose every operation runs under its lock. Strings are compared
// without regard to ASCII letter case, as the platform's string list does by default;
// IndexOfName looks at the part before the first "=".
class TvrxThreadSafeStringList {
public:
  int Add(const std::string& S);
  void Clear();
  void Delete(int Index);
  int IndexOf(std::string_view S) const;
  int IndexOfName(std::string_view Name) const;
  int Count() const;
  std::string Get(int Index) const;
  std::vector<std::string> ToVector() const;

private:
  mutable TvrxCriticalSection FLock;
  std::vector<std::string> FStrings;
};

}  // namespace vrx
