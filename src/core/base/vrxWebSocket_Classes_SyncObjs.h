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
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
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
    return FList;
  }
  void UnlockList() { FLock.Release(); }

  // Appends the item unless the list holds it already: then dupIgnore does nothing
  // and dupError raises EListError.
  void Add(const T& aItem) {
    TvrxLock lock(FLock);
    if (FDuplicates != dupAccept && std::find(FList.begin(), FList.end(), aItem) != FList.end()) {
      if (FDuplicates == dupError)
        throw EListError(detail::DuplicateItemMessage(detail::ItemAddress(aItem)));
      return;
    }
    FList.push_back(aItem);
  }
  // The key is not kept: the list works without a key dictionary.
  template <class K>
  void AddKey(const T& aItem, const K& /*aKey*/) {
    Add(aItem);
  }

  void Delete(int aIndex) {
    TvrxLock lock(FLock);
    if (aIndex < 0 || aIndex >= int(FList.size())) detail::RaiseListIndexError(aIndex);
    FList.erase(FList.begin() + aIndex);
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
    if (aDirection == FromBeginning) {
      auto it = std::find(FList.begin(), FList.end(), aItem);
      if (it != FList.end()) FList.erase(it);
    } else {
      auto it = std::find(FList.rbegin(), FList.rend(), aItem);
      if (it != FList.rend()) FList.erase(std::next(it).base());
    }
  }

  // Empties the list; what the items point to is left alone (descendants that own
  // their items free them in their override).
  virtual void Clear() {
    TvrxLock lock(FLock);
    FList.clear();
  }

  // Taken under the lock: reading the vector while another thread changes it would be
  // a data race.
  bool IsEmpty() const {
    TvrxLock lock(FLock);
    return FList.empty();
  }
  int Count() const {
    TvrxLock lock(FLock);
    return int(FList.size());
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
  std::vector<T> FList;
  mutable TvrxCriticalSection FLock;
  TDuplicates FDuplicates = dupIgnore;
  TvrxThreadListType FListType = tdlOnlyThread;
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
