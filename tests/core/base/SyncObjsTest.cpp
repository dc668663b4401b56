/*
 * Exercises the thread-safe containers and locks. For TvrxThreadList the tests cover duplicate
 * policies, the recursive lock behind LockList and TvrxLockedList, removal from either end, and
 * key methods that do nothing. They also check the item count kept beside long lists against every
 * kind of change, including edits made directly by the lock holder. Smaller tests check that the
 * critical section is recursive, that the integer's Inc and Dec return the new value, and that the
 * string list looks names up regardless of letter case.
 */
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace vrx {
namespace sync_objs_test {
namespace {

struct TItem {
  int Id = 0;
};

std::string AddressText(const void* p) {
  char buf[32];
  // The pointer is printed in upper-case hex without leading zeros, the form the expected error
  // message embeds.
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

TEST(TvrxThreadListTest, DuplicatePolicies) {
  TItem a;
  struct Case {
    TDuplicates Policy;
    int CountAfterTwoAdds;
    bool Raises;
  } cases[] = {{dupIgnore, 1, false}, {dupAccept, 2, false}, {dupError, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Policy));
    TvrxThreadList<TItem*> list;
    list.SetDuplicates(c.Policy);
    list.Add(&a);
    if (c.Raises) {
      try {
        list.Add(&a);
        ADD_FAILURE() << "no error";
      } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "List does not allow duplicates ($0" + AddressText(&a) + ")");
      }
    } else {
      list.Add(&a);
    }
    EXPECT_EQ(list.Count(), c.CountAfterTwoAdds);
    // The lock was released on the error path: another thread can take it.
    std::thread other([&] {
      auto& v = list.LockList();
      EXPECT_EQ(int(v.size()), c.CountAfterTwoAdds);
      list.UnlockList();
    });
    other.join();
  }
}

TEST(TvrxThreadListTest, DefaultPolicyIsIgnoreAndSharedPointersCompareByIdentity) {
  TvrxThreadList<std::shared_ptr<TItem>> list;
  EXPECT_EQ(list.Duplicates(), dupIgnore);
  auto a = std::make_shared<TItem>(), b = std::make_shared<TItem>();
  list.Add(a);
  list.Add(b);
  // The third Add is ignored because it is the same pointer; b counts separately even though its
  // content equals a's.
  list.Add(a);
  EXPECT_EQ(list.Count(), 2);
}

TEST(TvrxThreadListTest, KeysAreIgnoredAndListTypeStaysOnlyThread) {
  TItem a;
  TvrxThreadList<TItem*> list;
  list.AddKey(&a, std::string("key"));
  EXPECT_EQ(list.Count(), 1);
  // Keys are not stored, so the lookup finds nothing although the item was added.
  EXPECT_EQ(list.GetValue(std::string("key")), nullptr);
  list.SetListType(tdlOnlyDictionary);
  EXPECT_EQ(list.ListType(), tdlOnlyThread);
  // The key does not match, yet index 0 is still deleted: only the index is used.
  list.DeleteKey(0, std::string("other"));
  EXPECT_TRUE(list.IsEmpty());
}

TEST(TvrxThreadListTest, LockedListCanBeUsedAgainOnTheSameThread) {
  TItem a, b;
  TvrxThreadList<TItem*> list;
  auto& inner = list.LockList();
  list.Add(&a);  // recursive lock: must not block
  // Pushing straight into the locked vector skips the duplicate check, giving 2.
  inner.push_back(&b);
  list.UnlockList();
  EXPECT_EQ(list.Count(), 2);
}

TEST(TvrxThreadListTest, RemoveItemSearchesFromTheGivenEnd) {
  TItem a, b;
  TvrxThreadList<TItem*> list;
  list.SetDuplicates(dupAccept);
  for (TItem* p : {&a, &b, &a, &b}) list.Add(p);
  // In a, b, a, b the search from the end removes index 2; the later Remove searches from the
  // start and removes index 1.
  list.RemoveItem(&a, FromEnd);
  EXPECT_EQ(*TvrxLockedList(list), (std::vector<TItem*>{&a, &b, &b}));
  list.Remove(&b);
  EXPECT_EQ(*TvrxLockedList(list), (std::vector<TItem*>{&a, &b}));
  list.Remove(nullptr);  // absent: nothing
  EXPECT_EQ(list.Count(), 2);
}

// Long lists refusing duplicates keep a count of their items beside the list; it
// must follow every way the list changes.
TEST(TvrxThreadListTest, LongListsRefuseDuplicatesAfterEveryKindOfChange) {
  std::vector<TItem> items(100);
  TvrxThreadList<TItem*> list;
  for (auto& item : items) list.Add(&item);
  // The default ignore policy drops this repeat, so the count stays 100.
  list.Add(&items[10]);
  EXPECT_EQ(list.Count(), 100);
  list.Remove(&items[50]);
  list.Add(&items[50]);
  EXPECT_EQ(list.Count(), 100) << "a removed item may come back";
  list.Delete(0);
  list.Add(&items[0]);
  list.Add(&items[0]);
  EXPECT_EQ(list.Count(), 100);
  TItem outsider;
  {
    TvrxLockedList locked(list);
    locked->push_back(&outsider);
    list.Add(&outsider);  // the holder's change is seen at once
    // After the block the count is 100 - 1 + 1 = 100, with items[1] gone and outsider in.
    locked->erase(locked->begin());  // items[1]
  }
  list.Add(&outsider);
  EXPECT_EQ(list.Count(), 100);
  list.Add(&items[1]);
  EXPECT_EQ(list.Count(), 101) << "what the holder took out may come back";
  list.SetDuplicates(dupError);
  // items[2] is present, so the error policy now raises.
  EXPECT_THROW(list.Add(&items[2]), EListError);
  list.Clear();
  list.Add(&items[2]);
  EXPECT_EQ(list.Count(), 1);
}

// A server collects ended connections in a long list and its clean-up takes them
// out through the locked list; the count beside the list must not keep them alive.
TEST(TvrxThreadListTest, ItemsTakenOutOfALongListAreNoLongerHeld) {
  const struct {
    const char* Name;
    std::function<void(TvrxThreadList<std::shared_ptr<TItem>>&)> TakeOut;
  } ways[] = {
      {"by the holder of the locked list", [](auto& aList) { TvrxLockedList(aList)->clear(); }},
      {"by Clear", [](auto& aList) { aList.Clear(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    TvrxThreadList<std::shared_ptr<TItem>> list;
    std::vector<std::weak_ptr<TItem>> watched;
    for (int i = 0; i < 100; ++i) {
      auto item = std::make_shared<TItem>();
      watched.push_back(item);
      list.Add(item);
    }
    // lock() yields a second shared_ptr to the same item, which is still recognised as a
    // duplicate.
    list.Add(watched[5].lock());  // a duplicate: the long list counts its items
    ASSERT_EQ(list.Count(), 100);
    way.TakeOut(list);
    EXPECT_TRUE(list.IsEmpty());
    // Every item expiring shows that neither the list nor its count still holds a reference.
    EXPECT_TRUE(std::all_of(watched.begin(), watched.end(), [](const auto& w) { return w.expired(); }));
  }
}

TEST(TvrxThreadListTest, DeleteOutOfRangeRaisesAndReleasesTheLock) {
  TItem a;
  TvrxThreadList<TItem*> list;
  list.Add(&a);
  EXPECT_THROW(list.Delete(1), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  // If a throwing Delete had kept the lock, this thread would block forever.
  std::thread other([&] { list.Delete(0); });
  other.join();
  EXPECT_TRUE(list.IsEmpty());
}

TEST(TvrxThreadListTest, ConcurrentAddsLoseNothingAndAddNoDuplicates) {
  constexpr int kThreads = 8, kItems = 500;
  std::vector<TItem> items(kItems);
  // At the end, unique must hold 500 and all must hold 8 × 500 = 4000.
  TvrxThreadList<TItem*> unique;  // dupIgnore: every thread adds the same items
  TvrxThreadList<TItem*> all;
  all.SetDuplicates(dupAccept);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (auto& item : items) {
        unique.Add(&item);
        all.Add(&item);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(unique.Count(), kItems);
  EXPECT_EQ(all.Count(), kThreads * kItems);
}

TEST(TvrxCriticalSectionTest, IsRecursiveAndTryAcquireFailsWhileAnotherThreadHoldsIt) {
  TvrxCriticalSection cs;
  cs.Acquire();
  EXPECT_TRUE(cs.TryAcquire());  // the holder may take it again
  // Two holds were taken, so one Release leaves the section held and the other thread's TryAcquire
  // fails.
  cs.Release();
  bool otherGot = true;
  std::thread([&] { otherGot = cs.TryAcquire(); }).join();
  EXPECT_FALSE(otherGot);
  cs.Release();
  std::thread([&] {
    otherGot = cs.TryAcquire();
    if (otherGot) cs.Release();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(TvrxThreadSafeIntegerTest, IncAndDecReturnTheNewValueUnderContention) {
  TvrxThreadSafeInteger n;
  EXPECT_EQ(n.Inc(), 1);
  EXPECT_EQ(n.Inc(), 2);
  EXPECT_EQ(n.Dec(), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) n.Inc();
    });
  for (auto& t : threads) t.join();
  // 1 left from the first steps plus 4 × 1000 gives 4001.
  EXPECT_EQ(n.Value(), 4001);
}

TEST(TvrxThreadSafeStringListTest, LookupsIgnoreLetterCase) {
  TvrxThreadSafeStringList list;
  EXPECT_EQ(list.Add("Alpha"), 0);
  EXPECT_EQ(list.Add("Host=example"), 1);
  EXPECT_EQ(list.IndexOf("ALPHA"), 0);
  // IndexOf matches whole entries, while IndexOfName matches only the part before '=', here
  // "Host".
  EXPECT_EQ(list.IndexOf("host"), -1);
  EXPECT_EQ(list.IndexOfName("HOST"), 1);
  list.Delete(0);
  // Deleting index 0 moves the remaining entry up to index 0.
  EXPECT_EQ(list.IndexOfName("host"), 0);
  EXPECT_THROW(list.Delete(5), EListError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace sync_objs_test
}  // namespace vrx
