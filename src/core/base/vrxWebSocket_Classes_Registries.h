// The server's registries: its connections by Guid, and the channel subscriptions
// that broadcasts and sub-protocols address; and the channel list a connection
// keeps of its own subscriptions.
//
// The registries hold connections weakly: registering never keeps a connection
// alive, and a look-up gives a shared reference, or null once the connection was
// freed. They work with any connection class that lives in a std::shared_ptr and
// has `std::string Guid() const`; the aliases below name them for TvrxWSConnection.
//
// Threading: as their queues (vrxWebSocket_Classes_Queues.h); any thread may
// register, subscribe, look up and remove at any time.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/vrxWebSocket_Classes_Queues.h"

namespace vrx {

// One registered connection; its ID is the connection's Guid.
template <class TConnection, class TBase = TvrxQueueItemBase>
class TvrxQueueItemConnectionT : public TBase {
public:
  using TConnectionPtr = std::shared_ptr<TConnection>;

  // Null when none was set or the connection was freed.
  TConnectionPtr Connection() const { return FConnection.lock(); }
  // Stores the connection and, when it is not null, takes its Guid as ID. Call it
  // before the item is added to a registry.
  void SetConnection(const TConnectionPtr& aValue) {
    FConnection = aValue;
    if (aValue) this->ID = aValue->Guid();
  }

private:
  std::weak_ptr<TConnection> FConnection;
};

// One subscription: Queue is the channel, ID the connection's Guid.
template <class TConnection>
using TvrxQueueItemChannelT = TvrxQueueItemConnectionT<TConnection, TvrxQueueNameItemBase>;

// Connections by Guid: items grouped by the first GroupLevel characters of the
// Guid, with a look-up cache of CacheSize per group.
template <class TConnection>
class TvrxCacheQueueListConnectionsT : public TvrxCacheQueueList {
public:
  using TItem = TvrxQueueItemConnectionT<TConnection>;
  using TConnectionPtr = std::shared_ptr<TConnection>;

  explicit TvrxCacheQueueListConnectionsT(TComponent* aOwner = nullptr) : TvrxCacheQueueList(aOwner) {}

  // Registers the connection under its Guid.
  void AddConnection(const TConnectionPtr& aConnection) {
    auto item = std::make_shared<TItem>();
    item->SetConnection(aConnection);
    AddItem(std::move(item));
  }
  // The connection registered under the Guid, or null.
  TConnectionPtr GetConnection(std::string_view aGuid) {
    auto item = std::dynamic_pointer_cast<TItem>(GetItem(aGuid));
    return item ? item->Connection() : nullptr;
  }
};

// Channel subscriptions: one named queue per channel.
template <class TConnection>
class TvrxQueueListChannelsT : public TvrxQueueNameListBase {
public:
  using TItem = TvrxQueueItemChannelT<TConnection>;
  using TConnectionPtr = std::shared_ptr<TConnection>;

  // Subscribes the connection to the channel; false when it is subscribed already.
  bool Subscribe(std::string_view aChannel, const TConnectionPtr& aConnection) {
    auto item = std::make_shared<TItem>();
    item->Queue = std::string(aChannel);
    item->SetConnection(aConnection);
    return AddItem(std::move(item));
  }
  // Appends the connections subscribed to the channel, the latest subscription
  // first; connections already freed are left out. A channel that has no queue yet
  // gets an empty one.
  void GetConnections(std::string_view aChannel, std::vector<TConnectionPtr>& aList) {
    GetQueueByName(aChannel)->ForEachItem(
        [&aList](const TvrxQueueItemPtr& aItem) {
          auto item = std::dynamic_pointer_cast<TItem>(aItem);
          if (TConnectionPtr connection = item ? item->Connection() : nullptr) aList.push_back(connection);
        },
        true);
  }
  // Appends the subscriptions of the connection with that Guid, one per channel,
  // from the last channel to the first. Only the channels that hold the Guid are
  // visited.
  void GetChannels(std::string_view aID, std::vector<std::shared_ptr<TItem>>& aList) {
    TvrxLock lock(this->FLock);
    for (const auto& queue : this->QueuesHolding(aID)) {
      if (auto item = queue->template GetItemAs<TItem>(aID)) aList.push_back(item);
    }
  }
};

// A connection's own channel list: the channel names in the order they were added,
// each once whatever its letter case (ASCII, as SameText compares), added, found and
// removed in constant time. It has no lock of its own: the connection guards it.
class TvrxSubscriptionList {
public:
  // False when a channel of that name is there already.
  bool Add(const std::string& aChannel);
  // False when there is no channel of that name.
  bool Remove(std::string_view aChannel);
  bool Contains(std::string_view aChannel) const;
  // In the order they were added.
  std::vector<std::string> Names() const { return {FNames.begin(), FNames.end()}; }
  size_t Count() const { return FNames.size(); }

private:
  std::list<std::string> FNames;
  // Keyed by the upper-cased name.
  detail::TvrxTextMap<std::list<std::string>::iterator> FByName;
};

class TvrxWSConnection;
using TvrxQueueItemConnection = TvrxQueueItemConnectionT<TvrxWSConnection>;
using TvrxQueueItemChannel = TvrxQueueItemChannelT<TvrxWSConnection>;
using TvrxCacheQueueListConnections = TvrxCacheQueueListConnectionsT<TvrxWSConnection>;
using TvrxQueueListChannels = TvrxQueueListChannelsT<TvrxWSConnection>;

}  // namespace vrx
