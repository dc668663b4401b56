// Component ownership and free notification, as the run-time library's component
// class offers them.
//
// A component created with an owner is owned by it: the owner destroys the components
// it owns, last created first, when it is destroyed itself. Components without an
// owner are held by a TComponentPtr. Destruction runs the virtual BeforeDestroy first,
// so a class can stop its threads and unhook its events while its virtual functions
// still dispatch to the most derived class.
//
// Free notification: a component that keeps a reference to another calls
// FreeNotification(other); when either is destroyed, the other's Notification runs
// with opRemove so that it can clear its reference.
//
// Holds: a call into a component that its own handlers may destroy holds the
// component (TComponentHold) for the call's duration. Who holds: a delivery into an
// API or sub-protocol (the route's use), the main thread's raising of a deferred
// record, a disconnect's raise-then-free step, a call through a client's gate (a
// lifecycle command, a read pass; vrxBase_Gate.h). A TComponentPtr released under a hold
// runs BeforeDestroy at once (the component stops, leaves what it is registered with
// and unlinks its free notifications before the release returns) and keeps only the
// memory: it is freed when the last of the holds that keep it ends, on that thread. The
// code of the call that runs after its handler then walks live members of a component
// that says csDestroying, instead of freed memory.
// Which holds count: the releasing thread's own, and those of the threads whose
// synchronised work it runs right now (TThread::Synchronize): such a thread waits,
// inside its hold, for the very handler that releases the component, and goes on in
// the component's code once the handler returns. So the outermost hold of each such
// thread and of the releasing one keep the memory, and the release's waits for its other
// users (BeforeDestroy) do not wait for that thread (Count below). A release on any
// other thread waits in BeforeDestroy for the calls it must wait for and frees at once.
//
// Thread safety: ownership and notification lists are not guarded; components are
// created and destroyed by one thread at a time, as their owners decide. The state
// flags (HasState) may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vrx {

enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
};

enum class TOperation { opInsert, opRemove };

class TComponent;

struct TComponentDeleter {
  void operator()(TComponent* aComponent) const;
};

template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

// Keeps aComponent's memory for this thread while the hold lives (see above). aTag
// marks what the hold stands for (a route's use), for Count.
class TComponentHold {
public:
  explicit TComponentHold(const TComponent* aComponent, const void* aTag = nullptr)
      : FComponent(aComponent), FTag(aTag), FPrevious(tInnermost) {
    tInnermost = this;
  }
  ~TComponentHold();
  TComponentHold(const TComponentHold&) = delete;
  TComponentHold& operator=(const TComponentHold&) = delete;

  // The holds of aComponent marked aTag that a release on this thread does not wait
  // for: this thread's and those of the threads whose synchronised work it runs now.
  static int Count(const TComponent* aComponent, const void* aTag);
  // This thread's innermost hold (null: none), lent to the thread that runs its
  // synchronised work.
  static TComponentHold* Innermost() { return tInnermost; }

private:
  friend struct TComponentDeleter;
  // Constant-initialised, so other files reach it without a TLS wrapper call.
  static inline thread_local TComponentHold* tInnermost = nullptr;
  const TComponent* const FComponent;
  const void* const FTag;
  TComponentHold* const FPrevious;
  TComponent* FRelease = nullptr;  // released under this (outermost) hold: freed at its end
};

class TComponent {
public:
  explicit TComponent(TComponent* aOwner = nullptr);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  TComponent* GetOwner() const { return FOwner; }
  uint32_t ComponentState() const { return FComponentState.load(); }
  // May be asked from any thread: a component's threads ask whether it is being
  // destroyed while its owner's thread destroys it.
  bool HasState(TComponentStateFlag aFlag) const { return (FComponentState.load() & aFlag) != 0; }
  void SetDesigning(bool aValue);
  void SetLoading(bool aValue);

  void FreeNotification(TComponent* aComponent);
  void RemoveFreeNotification(TComponent* aComponent);

  // Destroys a component that this component owns, or does nothing when it owns none
  // such. Returns whether it was found.
  bool FreeComponent(TComponent* aComponent);
  int ComponentCount() const { return int(FComponents.size()); }

  // Creates a component owned by aOwner (which must not be null) and returns it.
  template <class T, class... Args>
  static T* CreateOwned(TComponent* aOwner, Args&&... aArgs) {
    TComponentPtr<T> p(new T(aOwner, std::forward<Args>(aArgs)...));
    T* raw = p.get();
    aOwner->InsertComponent(TComponentPtr<TComponent>(p.release()));
    return raw;
  }

  // Creates a component without owner.
  template <class T, class... Args>
  static TComponentPtr<T> Create(Args&&... aArgs) {
    return TComponentPtr<T>(new T(nullptr, std::forward<Args>(aArgs)...));
  }

protected:
  // Runs once, before the destructor, while virtual calls still reach this class.
  virtual void BeforeDestroy() {}
  virtual void Notification(TComponent* aComponent, TOperation aOperation) {}

private:
  friend struct TComponentDeleter;
  void InsertComponent(TComponentPtr<TComponent> aComponent);
  void RunBeforeDestroy();
  // Tells the components linked for free notification that this one goes, and
  // unlinks them; from a release whose free is left to a hold, so that they are told
  // before the release returns, on the releasing thread.
  void DetachFreeNotifies();

  TComponent* FOwner;
  std::atomic<uint32_t> FComponentState{0};
  bool FBeforeDestroyDone = false;
  std::vector<TComponentPtr<TComponent>> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

}  // namespace vrx
