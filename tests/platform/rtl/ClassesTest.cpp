#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

namespace vrx {
namespace classes_test {
namespace {

// Holds a component that it frees as soon as the watched component goes.
class TKeeper : public TComponent {
public:
  using TComponent::TComponent;
  TComponentPtr<TComponent> FHeld;
  int FRemoved = 0;

protected:
  void Notification(TComponent*, TOperation aOperation) override {
    if (aOperation != TOperation::opRemove) return;
    ++FRemoved;
    FHeld.reset();
  }
};

// A component told of another's destruction may free a third component that the dying
// one still has to notify; that one must then drop out of the list, not be called.
TEST(FreeNotificationTest, AHandlerMayFreeAComponentStillToBeNotified) {
  auto keeper = TComponent::Create<TKeeper>();
  keeper->FHeld = TComponent::Create<TKeeper>();
  auto* held = static_cast<TKeeper*>(keeper->FHeld.get());
  auto dying = TComponent::Create<TComponent>();
  dying->FreeNotification(keeper.get());
  dying->FreeNotification(held);
  dying.reset();
  EXPECT_EQ(keeper->FRemoved, 1);
  EXPECT_EQ(keeper->FHeld, nullptr);
}

}  // namespace
}  // namespace classes_test
}  // namespace vrx
