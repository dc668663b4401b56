// A setting that a user may change while a component runs (a watchdog's, a
// heart-beat's, a time-out), read by the component's threads as they go: an atomic
// value that reads and assigns like the plain value it stands for, and copies like
// one, so option objects that hold it stay value types with their Assign and their
// defaulted copies.
//
// Each read and each write is whole, and orders nothing else (relaxed): a reader
// acts on the value it reads, and a change that must be seen before something else
// happens (a watchdog switched off before Disconnect) reaches the component's threads
// through the locks and waits of that call. A group of settings changed one after
// another may be seen half changed for a moment; each setting is read where it is
// used.
//
// Threading: any thread may read or write at any time.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace vrx {

template <class T>
class TvrxSetting {
  static_assert(std::is_trivially_copyable_v<T> && std::atomic<T>::is_always_lock_free);

public:
  constexpr TvrxSetting(T aValue = T()) noexcept : FValue(aValue) {}
  TvrxSetting(const TvrxSetting& aOther) noexcept : FValue(aOther.Get()) {}
  TvrxSetting& operator=(const TvrxSetting& aOther) noexcept {
    Set(aOther.Get());
    return *this;
  }
  TvrxSetting& operator=(T aValue) noexcept {
    Set(aValue);
    return *this;
  }
  operator T() const noexcept { return Get(); }

  T Get() const noexcept { return FValue.load(std::memory_order_relaxed); }
  void Set(T aValue) noexcept { FValue.store(aValue, std::memory_order_relaxed); }

private:
  std::atomic<T> FValue;
};

// The same for a text (a host name): each read and each write is whole, under the
// setting's own lock.
class TvrxTextSetting {
public:
  TvrxTextSetting(std::string aValue = std::string()) : FValue(std::move(aValue)) {}
  TvrxTextSetting(const TvrxTextSetting& aOther) : FValue(aOther.Get()) {}
  TvrxTextSetting& operator=(const TvrxTextSetting& aOther) {
    if (this != &aOther) Set(aOther.Get());
    return *this;
  }
  TvrxTextSetting& operator=(std::string aValue) {
    Set(std::move(aValue));
    return *this;
  }
  operator std::string() const { return Get(); }

  std::string Get() const {
    std::lock_guard lock(FLock);
    return FValue;
  }
  void Set(std::string aValue) {
    std::lock_guard lock(FLock);
    FValue = std::move(aValue);
  }
  bool empty() const {
    std::lock_guard lock(FLock);
    return FValue.empty();
  }

private:
  mutable std::mutex FLock;
  std::string FValue;
};

}  // namespace vrx
