/*
 * Implements the list error messages, the locked counter and the string list; each operation holds
 * its object's own recursive lock from start to end.
 */
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"

#include <cstdio>

namespace vrx {

namespace detail {

std::string DuplicateItemMessage(uintptr_t aAddress) {
  // Two hex digits per byte plus the terminator, so the widest address fits untruncated.
  char hex[2 * sizeof(uintptr_t) + 1];
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(aAddress));
  // The hex follows "$0": address 0x1A2B gives "($01A2B)".
  return std::string("List does not allow duplicates ($0") + hex + ")";
}

void RaiseListIndexError(int aIndex) {
  throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
}

}  // namespace detail

int64_t TvrxThreadSafeInteger::Inc() {
  TvrxLock lock(FLock);
  return ++FValue;
}

int64_t TvrxThreadSafeInteger::Dec() {
  TvrxLock lock(FLock);
  return --FValue;
}

int64_t TvrxThreadSafeInteger::Value() const {
  TvrxLock lock(FLock);
  return FValue;
}

int TvrxThreadSafeStringList::Add(const std::string& S) {
  TvrxLock lock(FLock);
  FStrings.push_back(S);
  // The new string's index: appending to an empty list returns 0.
  return int(FStrings.size()) - 1;
}

void TvrxThreadSafeStringList::Clear() {
  TvrxLock lock(FLock);
  FStrings.clear();
}

void TvrxThreadSafeStringList::Delete(int Index) {
  TvrxLock lock(FLock);
  if (Index < 0 || Index >= int(FStrings.size())) detail::RaiseListIndexError(Index);
  FStrings.erase(FStrings.begin() + Index);
}

int TvrxThreadSafeStringList::IndexOf(std::string_view S) const {
  TvrxLock lock(FLock);
  for (size_t i = 0; i < FStrings.size(); ++i)
    if (SameText(FStrings[i], S)) return int(i);
  return -1;
}

int TvrxThreadSafeStringList::IndexOfName(std::string_view Name) const {
  TvrxLock lock(FLock);
  for (size_t i = 0; i < FStrings.size(); ++i) {
    std::string_view s = FStrings[i];
    size_t eq = s.find('=');
    // A string without "=" never matches, and only the text before the first "=" is compared:
    // "Host=a=b" matches the name "host".
    if (eq != std::string_view::npos && SameText(s.substr(0, eq), Name)) return int(i);
  }
  return -1;
}

int TvrxThreadSafeStringList::Count() const {
  TvrxLock lock(FLock);
  return int(FStrings.size());
}

std::string TvrxThreadSafeStringList::Get(int Index) const {
  TvrxLock lock(FLock);
  if (Index < 0 || Index >= int(FStrings.size())) detail::RaiseListIndexError(Index);
  return FStrings[Index];
}

std::vector<std::string> TvrxThreadSafeStringList::ToVector() const {
  TvrxLock lock(FLock);
  return FStrings;
}

}  // namespace vrx
