/*
 * Exercises the keyed item queues, the named and grouped queue lists, queued messages and the
 * connection and channel registries built on them. Items are shared pointers, so tests check both
 * which items remain and whether a dropped item was freed. Expected contents are usually written
 * as the concatenated IDs that IDs() produces. Several tests run readers and writers on threads at
 * once and check only counts and lookups after the joins. The registries are instantiated with
 * FakeConnection, which supplies only a Guid().
 */
#include "core/base/vrxWebSocket_Classes_Queues.h"
#include "core/base/vrxWebSocket_Classes_Registries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

namespace vrx {
namespace queues_test {
namespace {

// Order defaults to 0, so only the sorting and lookup tests need to set it.
TvrxQueueItemPtr Item(std::string aID, int64_t aOrder = 0) {
  auto item = std::make_shared<TvrxQueueItemBase>();
  item->ID = std::move(aID);
  item->Order = aOrder;
  return item;
}

// The item carries the name of its queue beside its ID; named lists file each item under that
// name.
std::shared_ptr<TvrxQueueNameItemBase> NamedItem(std::string aQueue, std::string aID) {
  auto item = std::make_shared<TvrxQueueNameItemBase>();
  item->Queue = std::move(aQueue);
  item->ID = std::move(aID);
  return item;
}

// Walks by GetItemByIndex, so every check through it also exercises indexing; single-letter IDs
// make the order readable as text such as "bcd".
std::string IDs(TvrxQueueBase& aQueue) {
  std::string s;
  for (int i = 0; i < aQueue.Count(); ++i) s += aQueue.GetItemByIndex(i)->ID;
  return s;
}

// ---------------------------------------------------------------------------------
// Plain queues

TEST(Queues, FifoQueueDropsItsOldestItemWhenFull) {
  // With a limit of 3, four adds drop "a" and leave "bcd"; a limit of 0 means no limit and keeps
  // all four.
  struct Case { int maxItems; const char* kept; };
  for (Case c : {Case{3, "bcd"}, Case{0, "abcd"}}) {
    TvrxFIFOQueue q;
    q.SetOwnObjects(true);
    q.SetMaxItems(c.maxItems);
    // Holds "a" weakly, so expired() shows whether the queue released the only strong reference
    // after the item was moved in.
    std::weak_ptr<TvrxQueueItemBase> first;
    for (const char* id : {"a", "b", "c", "d"}) {
      auto item = Item(id);
      if (first.expired() && std::string(id) == "a") first = item;
      q.AddItem(std::move(item));
    }
    EXPECT_EQ(IDs(q), c.kept);
    // Only with the limit of 3 is "a" dropped and freed; otherwise the queue still holds it.
    EXPECT_EQ(first.expired(), c.maxItems == 3) << "the dropped item is freed";
  }
}

// Trace: after a, b, x1 the queue is full; deleting a and adding c gives "bxc"; x2 drops b; d
// drops x1, the oldest even though x2 shares its ID. GetItem then returns x2.
TEST(Queues, FifoQueueDropsTheOldestRemainingItem) {
  TvrxFIFOQueue q;
  q.SetMaxItems(3);
  auto x1 = Item("x", 1), x2 = Item("x", 2);
  for (const auto& item : {Item("a"), Item("b"), x1}) q.AddItem(item);
  q.DeleteItem(std::string_view("a"));
  q.AddItem(Item("c"));
  EXPECT_EQ(IDs(q), "bxc") << "not full after a removal";
  q.AddItem(x2);
  EXPECT_EQ(IDs(q), "xcx");
  q.AddItem(Item("d"));
  EXPECT_EQ(IDs(q), "cxd") << "the older x went first";
  EXPECT_EQ(q.GetItem("x"), x2);
}

TEST(Queues, SortByOrderInBothDirections) {
  TvrxQueue q;
  for (int64_t order : {3, 1, 2}) q.AddItem(Item(std::to_string(order), order));
  // true sorts by ascending Order and false by descending; the IDs are the orders as text.
  q.SortByOrder(true);
  EXPECT_EQ(IDs(q), "123");
  q.SortByOrder(false);
  EXPECT_EQ(IDs(q), "321");
}

TEST(Queues, IndexAndIdentityLookups) {
  TvrxQueueBase q;
  q.AddItem(Item("x", 1));
  q.AddItem(Item("y"));
  q.AddItem(Item("x", 2));
  // Count() is one past the last valid index, so it returns null just like -1 does.
  EXPECT_EQ(q.GetItemByIndex(q.Count()), nullptr);
  EXPECT_EQ(q.GetItemByIndex(-1), nullptr);
  EXPECT_FALSE(q.DeleteItem(-1));
  EXPECT_FALSE(q.DeleteItem(3));
  // With a duplicate ID the first item added is found, here Order 1.
  EXPECT_EQ(q.GetItem("x")->Order, 1);
  EXPECT_EQ(q.GetItem("X"), nullptr) << "IDs are compared exactly";
  // Two items share the ID: only the first goes.
  EXPECT_TRUE(q.DeleteItem("x"));
  EXPECT_EQ(q.GetItem("x")->Order, 2);
  // Index 0 is now "y", the x with Order 1 being gone.
  EXPECT_TRUE(q.DeleteItem(0));
  EXPECT_EQ(IDs(q), "x");
  EXPECT_FALSE(q.DeleteItem("nope"));
}

// Removals leave holes that are closed later; lookups by ID, by index and the
// order of the items must never show it.
TEST(Queues, MixedRemovalsKeepTheOrderOfTheRemainingItems) {
  // "index" deletes by position among the live items, "id" deletes the first item with that ID,
  // and "add" appends.
  struct Step { const char* op; const char* arg; const char* after; };
  TvrxQueueBase q;
  for (const char* id : {"a", "b", "x", "c", "x", "d", "e", "x"}) q.AddItem(Item(id));
  for (Step s : {Step{"index", "0", "bxcxdex"},     // front
                 Step{"index", "6", "bxcxde"},      // back
                 Step{"id", "x", "bcxde"},          // the first of three
                 Step{"index", "2", "bcde"},        // middle, the second x
                 Step{"id", "d", "bce"},
                 Step{"add", "x", "bcex"},
                 Step{"id", "b", "cex"}}) {
    const std::string op = s.op;
    if (op == "add") {
      q.AddItem(Item(s.arg));
    } else {
      // The explicit string_view selects the by-ID overload and stoi the by-position one.
      EXPECT_TRUE(op == "id" ? q.DeleteItem(std::string_view(s.arg)) : q.DeleteItem(std::stoi(s.arg)));
    }
    EXPECT_EQ(IDs(q), s.after) << s.op << " " << s.arg;
  }
  // Gives direct access to the queue's underlying list; its size shows the holes were removed, not
  // merely hidden.
  TvrxLockedList list(q);
  ASSERT_EQ(list->size(), 3u) << "the handed-out list has no holes";
  EXPECT_EQ(list->front()->ID, "c");
}

// The same against a plain list, over enough removals to close the holes many times.
TEST(Queues, LongRunsOfRemovalsAgreeWithAPlainList) {
  // Random operations are mirrored on a vector; the fixed seed makes every run repeat.
  TvrxFIFOQueue q;
  q.SetMaxItems(300);
  std::vector<TvrxQueueItemPtr> model;
  std::mt19937 rng(11);
  int next = 0;
  for (int step = 0; step < 6000; ++step) {
    // 0 to 3 add, 4 deletes by ID, 5 deletes the front, 6 the back and 7 a random index; an empty
    // model forces an add, so every index delete has a target.
    const unsigned op = rng() % 8;
    if (op < 4 || model.empty()) {
      // IDs from a small set: many share one.
      auto item = Item(std::to_string(rng() % 40), next++);
      // The model already holds 300, so the queue will drop its oldest item; the model drops its
      // front to match.
      if (model.size() == 300) model.erase(model.begin());
      model.push_back(item);
      q.AddItem(item);
    } else if (op == 4) {
      const std::string id = std::to_string(rng() % 40);
      auto it = std::find_if(model.begin(), model.end(), [&](const auto& i) { return i->ID == id; });
      // Succeeds exactly when the model has the ID, and both remove the first match.
      EXPECT_EQ(q.DeleteItem(std::string_view(id)), it != model.end());
      if (it != model.end()) model.erase(it);
    } else {
      const int index = op == 5 ? 0 : op == 6 ? int(model.size()) - 1 : int(rng() % model.size());
      EXPECT_TRUE(q.DeleteItem(index));
      model.erase(model.begin() + index);
    }
    ASSERT_EQ(q.Count(), int(model.size())) << step;
    // Count is checked every step; the full comparison runs every 97th step and whenever fewer
    // than 3 items remain, where the nearly empty cases occur.
    if (step % 97 == 0 || model.size() < 3) {
      for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(q.GetItemByIndex(int(i)), model[i]) << step;
      for (int id = 0; id < 40; ++id) {
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const auto& i) { return i->ID == std::to_string(id); });
        // Must be the first item with that ID, the same object, or null.
        ASSERT_EQ(q.GetItem(std::to_string(id)), it == model.end() ? nullptr : *it) << step;
      }
    }
  }
  // Dereferencing the temporary locked list gives the underlying list, which is compared with the
  // model element by element.
  EXPECT_EQ(*TvrxLockedList(q), model) << "the handed-out list has no holes";
}

// A change made through the plain list operations is seen by the keyed ones.
TEST(Queues, ChangesThroughThePlainListReachTheKeyedLookups) {
  TvrxQueueBase q;
  for (int i = 0; i < 40; ++i) q.AddItem(Item(std::to_string(i)));
  // Removes "0" through "29", leaving ten live items, "30" to "39".
  for (int i = 0; i < 30; ++i) q.DeleteItem(std::string_view(std::to_string(i)));  // holes
  auto extra = Item("extra");
  {
    TvrxLockedList list(q);
    ASSERT_EQ(list->size(), 10u);
    list->erase(list->begin());  // "30"
    list->push_back(extra);
  }
  // The keyed index follows edits made through the list, both the erase and the push_back.
  EXPECT_EQ(q.GetItem("30"), nullptr);
  EXPECT_EQ(q.GetItem("extra"), extra);
  // Two "31" now exist; deleting by ID removes the older one and leaves the new one last.
  q.Add(Item("31"));  // a second "31", behind the first
  EXPECT_TRUE(q.DeleteItem(std::string_view("31")));
  EXPECT_EQ(q.GetItemByIndex(q.Count() - 1)->ID, "31");
  // Holes never count as items, even when nullptr is asked for.
  EXPECT_FALSE(q.Contains(nullptr)) << "a hole is no item";
  q.Remove(extra);
  EXPECT_EQ(q.GetItem("extra"), nullptr);
  // Trace: 10 items, -1 +1 in the list, +1 -1 around "31", then -1 for extra, gives 9.
  EXPECT_EQ(q.Count(), 9);
}

TEST(Queues, AnItemHandedOutStaysValidAfterItsRemoval) {
  TvrxQueueBase q;
  q.SetOwnObjects(true);
  q.AddItem(Item("k", 42));
  // The shared pointer keeps the item alive even though the queue owns its objects and is cleared.
  TvrxQueueItemPtr held = q.GetItem("k");
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(held->Order, 42);
}

// ---------------------------------------------------------------------------------
// Named queues

TEST(Queues, NamedQueuesKeepOneItemPerIdAndQueue) {
  TvrxQueueNameListBase list;
  // A second item with the same queue and ID is refused; the same ID in another queue, or another
  // ID in the same queue, is accepted.
  EXPECT_TRUE(list.AddItem(NamedItem("news", "1")));
  EXPECT_FALSE(list.AddItem(NamedItem("news", "1")));
  EXPECT_TRUE(list.AddItem(NamedItem("sport", "1")));
  EXPECT_TRUE(list.AddItem(NamedItem("news", "2")));
  EXPECT_EQ(list.Count(), 3);
  // Names are listed newest first, so "sport" comes before "news".
  EXPECT_EQ(list.GetQueuesDelimitedText(), "sport,news");

  // True for an existing queue even though the ID is absent; false only for an unknown queue.
  EXPECT_TRUE(list.DeleteItem("news", "nobody"));
  EXPECT_FALSE(list.DeleteItem("weather", "1"));
  // Removes ID "1" from every queue, leaving only "2" in news.
  list.DeleteItem("1");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetQueueByName("news")->GetItem("2")->ID, "2");
}

TEST(Queues, QueueNamesAreListedAsDelimitedText) {
  TvrxQueueNameListBase list;
  EXPECT_EQ(list.GetQueuesDelimitedText(), "");
  // Asking for a missing name creates an empty queue; alone, the empty name is written as a pair
  // of quotes.
  list.GetQueueByName("");
  EXPECT_EQ(list.GetQueuesDelimitedText(), "\"\"");
  for (const char* name : {"plain", "with blank", "a,b", "say \"hi\""}) {
    EXPECT_EQ(list.GetQueueByName(name)->Count(), 0);
  }
  // Names with blanks, commas or quotes are quoted, with inner quotes doubled; the oldest queue,
  // the empty name, is the last field and is left blank after the final comma.
  EXPECT_EQ(list.GetQueuesDelimitedText(), "\"say \"\"hi\"\"\",\"a,b\",\"with blank\",plain,");
}

// ---------------------------------------------------------------------------------
// Cached queues and grouped lists

TEST(Queues, GroupsAreNamedByThePrefixOfTheIds) {
  struct Case { int groupLevel; size_t groups; };
  // The group level is how many leading ID characters name the group: level 1 gives "a" and "b",
  // level 0 gives a single group named "", and level 2 gives three.
  for (Case c : {Case{1, 2}, Case{0, 1}, Case{2, 3}}) {
    TvrxCacheQueueListBase list;
    list.SetGroupLevel(c.groupLevel);
    for (const char* id : {"a1", "a2", "b1"}) list.AddItem(Item(id));
    TvrxLockedList<std::shared_ptr<TvrxCacheQueue>> groups(list);
    EXPECT_EQ(groups->size(), c.groups) << c.groupLevel;
    if (c.groupLevel == 0) {
      EXPECT_EQ(groups->front()->QueueName(), "");
    }
    if (c.groupLevel == 1) {
      EXPECT_EQ(groups->front()->Count(), 2);
    }
  }
}

TEST(Queues, CachedLookupsForgetDeletedItems) {
  TvrxCacheQueue q;
  // A cache of 2 for three items means the lookups of a, b, c and then a again evict entries; a
  // deleted a must not come back from the cache.
  q.SetCacheSize(2);
  for (const char* id : {"a", "b", "c"}) q.AddItem(Item(id));
  for (const char* id : {"a", "b", "c", "a"}) ASSERT_NE(q.GetItem(id), nullptr) << id;
  EXPECT_TRUE(q.DeleteItem("a"));
  EXPECT_EQ(q.GetItem("a"), nullptr);
  EXPECT_FALSE(q.DeleteItem("a"));
  EXPECT_EQ(q.Count(), 2);
  EXPECT_EQ(q.GetItemByIndex(0)->ID, "b");
}

TEST(Queues, FullListKeepsInsertionOrderBesideTheGroups) {
  // The flat list keeps insertion order across groups, so index 0 is "b2" even though its group
  // was created after "a".
  TvrxCacheQueueFullList list;
  list.SetCacheSize(1);
  for (const char* id : {"b2", "a1", "b1"}) list.AddItem(Item(id));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItemByIndex(0)->ID, "b2");
  EXPECT_EQ(list.GetItem("b1")->ID, "b1");
  EXPECT_TRUE(list.DeleteItem("b2"));
  EXPECT_FALSE(list.DeleteItem("b2"));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetItemByIndex(0)->ID, "a1");
  EXPECT_EQ(list.GetItem("b2"), nullptr);
}

// A look-up that races with a removal must not leave the removed item in the
// cache, and two look-ups that miss at once must not cache it twice.
TEST(Queues, ConcurrentLookupsNeverReviveRemovedItems) {
  // Each writer owns its keys, so only its own add and delete can change them; readers only look
  // up, to race with the cache.
  constexpr int Writers = 4, Keys = 3;
  auto key = [](int w, int k) { return "w" + std::to_string(w) + "k" + std::to_string(k); };
  TvrxCacheQueueList list;
  list.SetCacheSize(4);
  // Level 0 puts every key in one group, so all threads contend for one cache.
  list.SetGroupLevel(0);
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        for (int w = 0; w < Writers; ++w) {
          for (int k = 0; k < Keys; ++k) list.GetItem(key(w, k));
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < Writers; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 3000; ++round) {
        const std::string id = key(w, round % Keys);
        list.AddItem(Item(id));
        // Right after its own add the writer must find the item, and right after its own delete it
        // must miss; anything else is counted as stale.
        if (!list.GetItem(id)) ++stale;
        list.DeleteItem(id);
        if (list.GetItem(id)) ++stale;
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(Queues, ConcurrentRequestsForAMissingNameCreateOneQueue) {
  TvrxQueueNameListBase names;
  TvrxCacheQueueListBase groups;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread adds its own ID ten times to each of 20 names; the repeats are refused,
        // leaving 8 items per queue.
        names.AddItem(NamedItem("q" + std::to_string(i % 20), std::to_string(t)));
        // Every ID is unique, and the test expects one group per leading digit.
        groups.AddItem(Item(std::to_string(i % 10) + "-" + std::to_string(t) + "-" + std::to_string(i)));
      }
    });
  }
  for (auto& t : threads) t.join();
  // The TvrxThreadList base counts queues, while Count counts items across all queues.
  EXPECT_EQ(names.TvrxThreadList::Count(), 20);
  EXPECT_EQ(names.Count(), 20 * 8) << "each thread is once in each queue";
  EXPECT_EQ(groups.TvrxThreadList::Count(), 10);
  EXPECT_EQ(groups.Count(), 8 * 200);
}

// ---------------------------------------------------------------------------------
// Queued messages

TEST(Queues, QueuedMessagesKeepACopyOfTheLastStreamAndAreFreedWithTheirList) {
  auto message = std::make_unique<TvrxQueueObject>();
  EXPECT_EQ(message->OpCode, opText);
  EXPECT_EQ(message->Size, 0);
  TvrxStringStream first("first"), second("second");
  // The copy taken by SetStream holds the whole text despite position 3, and later writes to the
  // stream do not reach it.
  second.SetPosition(3);
  message->SetStream(first);
  message->SetStream(second);
  second.WriteText("XYZ");
  EXPECT_EQ(message->Stream, "second");

  TvrxQueueList list;
  // The list takes raw pointers; FreeObjects deletes them and empties the list.
  list.Add(message.release());
  list.Add(new TvrxQueueObject);
  EXPECT_EQ(list.Count(), 2);
  list.FreeObjects();
  EXPECT_EQ(list.Count(), 0);
  list.Add(new TvrxQueueObject);  // freed by the destructor (the leak checker sees it)
}

// ---------------------------------------------------------------------------------
// Registries

struct FakeConnection {
  std::string FGuid;
  std::string Guid() const { return FGuid; }
};
using FakePtr = std::shared_ptr<FakeConnection>;
using Connections = TvrxCacheQueueListConnectionsT<FakeConnection>;
using Channels = TvrxQueueListChannelsT<FakeConnection>;

FakePtr Connection(const std::string& aGuid) { return std::make_shared<FakeConnection>(FakeConnection{aGuid}); }

TEST(Registries, ConnectionsAreFoundByGuidUntilRemovedOrFreed) {
  Connections registry;
  registry.SetCacheSize(2);
  FakePtr a = Connection("A1B2"), b = Connection("A1C3");
  registry.AddConnection(a);
  // SetConnection copies the connection's Guid into the item's ID.
  auto item = std::make_shared<TvrxQueueItemConnectionT<FakeConnection>>();
  item->SetConnection(b);
  EXPECT_EQ(item->ID, "A1C3");
  registry.AddItem(item);
  EXPECT_EQ(registry.GetConnection("A1B2"), a);
  EXPECT_EQ(registry.GetConnection("A1C3"), b);
  EXPECT_EQ(registry.GetConnection("FFFF"), nullptr);

  EXPECT_TRUE(registry.DeleteItem("A1B2"));
  EXPECT_EQ(registry.GetConnection("A1B2"), nullptr);
  EXPECT_EQ(a->Guid(), "A1B2") << "the connection itself is not freed";

  // The registry does not keep the connection alive: once the last owner lets go, the lookup
  // misses, but the entry still counts.
  b.reset();
  EXPECT_EQ(registry.GetConnection("A1C3"), nullptr) << "a freed connection is not handed out";
  EXPECT_EQ(registry.Count(), 1);
}

TEST(Registries, ChannelSubscriptions) {
  Channels channels;
  FakePtr a = Connection("A"), b = Connection("B"), c = Connection("C");
  EXPECT_TRUE(channels.Subscribe("news", a));
  // Subscribing the same connection twice to one channel is refused.
  EXPECT_FALSE(channels.Subscribe("news", a));
  EXPECT_TRUE(channels.Subscribe("news", b));
  EXPECT_TRUE(channels.Subscribe("news", c));
  EXPECT_TRUE(channels.Subscribe("sport", a));

  std::vector<FakePtr> found;
  channels.GetConnections("news", found);
  // Connections come back newest subscription first, as do A's channels below.
  EXPECT_EQ(found, (std::vector<FakePtr>{c, b, a}));

  std::vector<std::shared_ptr<TvrxQueueItemChannelT<FakeConnection>>> subs;
  channels.GetChannels("A", subs);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]->Queue, "sport");
  EXPECT_EQ(subs[1]->Queue, "news");

  found.clear();
  // Asking for an unknown channel creates it, which is why "empty" appears in the names.
  channels.GetConnections("empty", found);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(channels.GetQueuesDelimitedText(), "empty,sport,news");

  EXPECT_TRUE(channels.DeleteItem("news", "B"));
  // Removes A from every channel; only c in news remains, hence a count of 1.
  channels.DeleteItem("A");
  found.clear();
  channels.GetConnections("news", found);
  EXPECT_EQ(found, (std::vector<FakePtr>{c}));
  EXPECT_EQ(channels.Count(), 1);
}

// The channels of a connection are found without visiting every channel; changes
// made to a channel's queue directly must still be seen.
TEST(Registries, ChannelsOfAConnectionFollowEveryWayOfSubscribing) {
  Channels channels;
  FakePtr a = Connection("A"), b = Connection("B");
  auto names = [&](const std::string& aGuid) {
    std::vector<std::shared_ptr<TvrxQueueItemChannelT<FakeConnection>>> subs;
    channels.GetChannels(aGuid, subs);
    std::string s;
    for (const auto& sub : subs) s += sub->Queue + ";";
    return s;
  };
  for (const char* channel : {"c1", "c2", "c3", "c4"}) channels.Subscribe(channel, a);
  channels.Subscribe("c2", b);
  EXPECT_EQ(names("A"), "c4;c3;c2;c1;");
  EXPECT_TRUE(channels.DeleteItem("c3", "A"));
  EXPECT_EQ(names("A"), "c4;c2;c1;");

  // Edits made through a channel's own queue must also update the per-connection lookup; the
  // directly added c3 is reported first.
  channels.GetQueueByName("c1")->DeleteItem(std::string_view("A"));
  auto direct = std::make_shared<TvrxQueueItemChannelT<FakeConnection>>();
  direct->Queue = "c3";
  direct->SetConnection(a);
  channels.GetQueueByName("c3")->AddItem(direct);
  EXPECT_EQ(names("A"), "c4;c3;c2;");

  channels.DeleteItem("A");
  EXPECT_EQ(names("A"), "");
  EXPECT_EQ(names("B"), "c2;");
  EXPECT_EQ(channels.Count(), 1);
  // After A's removal it can subscribe again.
  EXPECT_TRUE(channels.Subscribe("c4", a));
  EXPECT_EQ(names("A"), "c4;");

  // Clear also forgets B's channels, and new subscriptions work afterwards.
  channels.Clear();
  EXPECT_EQ(names("B"), "");
  EXPECT_TRUE(channels.Subscribe("c9", b));
  EXPECT_EQ(names("B"), "c9;");
}

TEST(Registries, AConnectionsOwnChannelListKeepsItsOrder) {
  // Names compare without regard to case but keep the case they were added with; a name added
  // again goes to the end.
  TvrxSubscriptionList list;
  for (const char* channel : {"A", "b", "C", "d"}) EXPECT_TRUE(list.Add(channel));
  EXPECT_FALSE(list.Add("a"));
  EXPECT_TRUE(list.Remove("B"));
  EXPECT_FALSE(list.Remove("b"));
  EXPECT_TRUE(list.Add("b"));
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"A", "C", "d", "b"}));
  EXPECT_TRUE(list.Remove("a"));
  EXPECT_TRUE(list.Remove("B"));
  EXPECT_TRUE(list.Contains("c"));
  EXPECT_FALSE(list.Contains("a"));
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"C", "d"}));
}

TEST(Registries, ConcurrentSubscribersAreNeitherLostNorRepeated) {
  Channels channels;
  constexpr int Threads = 6, PerThread = 100;
  std::vector<FakePtr> all;
  for (int i = 0; i < Threads * PerThread; ++i) all.push_back(Connection("G" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) {
        const FakePtr& conn = all[size_t(t * PerThread + i)];
        channels.Subscribe("room", conn);
        channels.Subscribe("room", conn);
        channels.Subscribe("odd" + std::to_string(i % 2), conn);
        // i = 0, 3, …, 99 is (100 + 2) / 3 = 34 connections per thread removed from every channel,
        // so 66 each stay in room.
        if (i % 3 == 0) channels.DeleteItem(conn->Guid());
        std::vector<FakePtr> seen;
        channels.GetConnections("room", seen);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<FakePtr> room;
  channels.GetConnections("room", room);
  std::set<std::string> guids;
  for (const FakePtr& c : room) guids.insert(c->Guid());
  EXPECT_EQ(guids.size(), room.size()) << "no connection twice";
  EXPECT_EQ(int(room.size()), Threads * (PerThread - (PerThread + 2) / 3));
  // Each remaining connection is in room and in one odd channel, so it has two subscriptions.
  EXPECT_EQ(channels.Count(), 2 * int(room.size()));
}

}  // namespace
}  // namespace queues_test
}  // namespace vrx
