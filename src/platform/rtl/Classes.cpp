#include "platform/rtl/Classes.h"

#include "platform/rtl/Threads.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vrx {

namespace {
// Components released under holds of more than one thread (a handler's thread and the
// threads whose synchronised work it runs): how many of those holds are still to end.
// Never destroyed: holds may end while the process ends.
struct TSharedReleases {
  std::mutex Lock;
  std::unordered_map<const TComponent*, size_t> Keepers;
};
TSharedReleases& SharedReleases() {
  union TStorage {
    TSharedReleases Value;
    TStorage() : Value() {}
    ~TStorage() {}
  };
  static TStorage storage;
  return storage.Value;
}

}  // namespace

void TComponentDeleter::operator()(TComponent* aComponent) const {
  if (!aComponent) return;
  // The outermost hold of this thread and of each thread that waits for it: the
  // memory lasts until the last of them ends.
  auto OutermostOf = [aComponent](TComponentHold* aInnermost, const TComponent*) {
    TComponentHold* outermost = nullptr;
    for (TComponentHold* h = aInnermost; h; h = h->FPrevious)
      if (h->FComponent == aComponent) outermost = h;
    return outermost;
  };
  std::vector<TComponentHold*> keepers;
  if (TComponentHold* own = OutermostOf(TComponentHold::tInnermost, aComponent)) keepers.push_back(own);
  for (TComponentHold* served : TThread::ServedHolds())
    if (TComponentHold* theirs = OutermostOf(served, aComponent)) keepers.push_back(theirs);
  aComponent->RunBeforeDestroy();
  if (keepers.empty()) {
    delete aComponent;
    return;
  }
  aComponent->DetachFreeNotifies();
  if (keepers.size() > 1) {
    std::lock_guard lock(SharedReleases().Lock);
    SharedReleases().Keepers[aComponent] = keepers.size();
  }
  for (TComponentHold* h : keepers) h->FRelease = aComponent;
}

TComponentHold::~TComponentHold() {
  tInnermost = FPrevious;
  if (!FRelease) return;
  {
    TSharedReleases& shared = SharedReleases();
    std::lock_guard lock(shared.Lock);
    if (auto it = shared.Keepers.find(FRelease); it != shared.Keepers.end()) {
      if (--it->second > 0) return;
      shared.Keepers.erase(it);
    }
  }
  delete FRelease;
}

int TComponentHold::Count(const TComponent* aComponent, const void* aTag) {
  int count = 0;
  auto countIn = [&](const TComponentHold* aInnermost) {
    for (const TComponentHold* h = aInnermost; h; h = h->FPrevious)
      if (h->FComponent == aComponent && h->FTag == aTag) ++count;
  };
  countIn(tInnermost);
  for (const TComponentHold* served : TThread::ServedHolds()) countIn(served);
  return count;
}

TComponent::TComponent(TComponent* aOwner) : FOwner(aOwner) {}

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  // Owned components go first, last created first, so that they can still reach
  // their owner from their own BeforeDestroy.
  while (!FComponents.empty()) {
    TComponentPtr<TComponent> child = std::move(FComponents.back());
    FComponents.pop_back();
    child.reset();
  }
  DetachFreeNotifies();
}

void TComponent::DetachFreeNotifies() {
  // One entry at a time from the live list: a Notification handler may free another
  // component of this list, whose destructor then takes itself out of it.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    auto& list = other->FFreeNotifies;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    other->Notification(this, TOperation::opRemove);
  }
}

void TComponent::RunBeforeDestroy() {
  if (FBeforeDestroyDone) return;
  FBeforeDestroyDone = true;
  FComponentState |= csDestroying;
  BeforeDestroy();
}

void TComponent::SetDesigning(bool aValue) {
  if (aValue)
    FComponentState.fetch_or(csDesigning);
  else
    FComponentState.fetch_and(~uint32_t(csDesigning));
}

void TComponent::SetLoading(bool aValue) {
  if (aValue)
    FComponentState.fetch_or(csLoading);
  else
    FComponentState.fetch_and(~uint32_t(csLoading));
}

void TComponent::FreeNotification(TComponent* aComponent) {
  if (!aComponent || aComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), aComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(aComponent);
  auto& other = aComponent->FFreeNotifies;
  if (std::find(other.begin(), other.end(), this) == other.end()) other.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* aComponent) {
  if (!aComponent) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), aComponent), FFreeNotifies.end());
  auto& other = aComponent->FFreeNotifies;
  other.erase(std::remove(other.begin(), other.end(), this), other.end());
}

void TComponent::InsertComponent(TComponentPtr<TComponent> aComponent) {
  FComponents.push_back(std::move(aComponent));
}

bool TComponent::FreeComponent(TComponent* aComponent) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [&](const TComponentPtr<TComponent>& p) { return p.get() == aComponent; });
  if (it == FComponents.end()) return false;
  TComponentPtr<TComponent> victim = std::move(*it);
  FComponents.erase(it);
  victim.reset();
  return true;
}

}  // namespace vrx
