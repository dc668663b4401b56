#include "platform/rtl/Classes.h"

#include <algorithm>

namespace vrx {

void TComponentDeleter::operator()(TComponent* aComponent) const {
  if (!aComponent) return;
  TComponentHold* outermost = nullptr;
  for (TComponentHold* h = TComponentHold::tInnermost; h; h = h->FPrevious)
    if (h->FComponent == aComponent) outermost = h;
  aComponent->RunBeforeDestroy();
  if (outermost)
    outermost->FRelease = aComponent;
  else
    delete aComponent;
}

TComponentHold::~TComponentHold() {
  tInnermost = FPrevious;
  delete FRelease;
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
