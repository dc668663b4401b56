// APIs and sub-protocol objects that the user creates and frees on their own, destroyed
// by the test thread while a loopback connection floods them: the destruction returns
// only when no delivery into the object is running, none reaches it afterwards, and
// the connection goes on delivering to whatever is attached next. A handler may also
// detach or destroy its own object without waiting for itself.
//
// Inner protocols behind a broker get the same guarantee from the broker.
//
// The objects count into members of their own, so a delivery into a freed object is
// a heap-use-after-free under AddressSanitizer and a race under ThreadSanitizer.
#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"
#include "connections/vrxWebSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrx {
namespace attached_object_lifetime_test {
namespace {

using TGone = std::shared_ptr<std::atomic<bool>>;

// What the attached objects and the components' own handlers received.
struct TTally {
  std::mutex Lock;
  std::condition_variable Changed;
  int Seen = 0;  // deliveries into attached objects since the last Restart
  int Late = 0;  // deliveries into an object whose destruction had returned
  std::atomic<int> Unwrapped{0};  // deliveries through a broker into an object that had lost it
  std::vector<std::string> Ends;

  void Delivered(const std::string& aText, bool aGone) {
    {
      std::lock_guard lock(Lock);
      ++Seen;
      if (aGone) ++Late;
      if (aText.rfind("end", 0) == 0) Ends.push_back(aText);
    }
    Changed.notify_all();
  }
  void Restart() {
    std::lock_guard lock(Lock);
    Seen = 0;
  }
  bool WaitSeen(int aCount) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Seen >= aCount; });
  }
  bool WaitEnd(const std::string& aEnd) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return std::find(Ends.begin(), Ends.end(), aEnd) != Ends.end(); });
  }
  bool WaitEnds(size_t aCount) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Ends.size() >= aCount; });
  }
  int LateCount() {
    std::lock_guard lock(Lock);
    return Late;
  }
};

// Counts into its own member before reporting: a late delivery touches freed memory.
// Atomic, since a server's connection threads deliver at once.
template <class TBase>
class TCounting : public TBase {
public:
  TCounting(TComponent* aOwner, TTally& aTally, TGone aGone) : TBase(aOwner), FGone(std::move(aGone)) {
    this->OnMessage = [this, &aTally](const TvrxWSConnectionPtr&, const std::string& aText) {
      ++FCount;
      aTally.Delivered(aText, FGone->load());
    };
  }
  ~TCounting() override { FCount = -1; }

private:
  TGone FGone;
  std::atomic<int> FCount{0};
};

using TCountingAPI = TCounting<TvrxWSAPI_client>;

class TCountingClientProtocol : public TCounting<TvrxWSProtocol_Client> {
public:
  TCountingClientProtocol(TComponent* aOwner, TTally& aTally, TGone aGone)
      : TCounting(aOwner, aTally, std::move(aGone)) {
    Protocol = "chat";
  }
};

class TCountingServerProtocol : public TCounting<TvrxWSProtocol_Server> {
public:
  TCountingServerProtocol(TComponent* aOwner, TTally& aTally, TGone aGone)
      : TCounting(aOwner, aTally, std::move(aGone)) {
    Protocol = "chat";
  }
};

// Behind a broker: reached through envelopes named "chat". The link to the broker is
// read on every delivery, as a handler that answers through the broker reads it.
class TCountingInnerProtocol : public TCounting<TvrxWSProtocol_Server_Base> {
public:
  TCountingInnerProtocol(TComponent* aOwner, TTally& aTally, TGone aGone)
      : TCounting(aOwner, aTally, std::move(aGone)) {
    Protocol = "chat";
    auto counting = OnMessage;
    OnMessage = [this, counting, &aTally](const TvrxWSConnectionPtr& c, const std::string& aText) {
      if (!Broker()) ++aTally.Unwrapped;
      counting(c, aText);
    };
  }
};

constexpr int kRounds = 12;
constexpr int kFlood = 3000;
// Deliveries to wait for before destroying: well inside the flood.
constexpr int kMidBurst = 40;

// A loopback server that answers "flood <n> <tag>" with n texts and then "end <tag>",
// over plain connections and over the sub-protocol "chat".
struct TFloodServer {
  TComponentPtr<TvrxWebSocketServer> Server = TComponent::Create<TvrxWebSocketServer>();

  TFloodServer() {
    Server->SetPort(0);
    Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    Server->OnMessage = [](const TvrxWSConnectionPtr& c, const std::string& aText) {
      if (aText.rfind("flood ", 0) != 0) return;
      const size_t blank = aText.find(' ', 6);
      const int count = std::stoi(aText.substr(6, blank - 6));
      for (int i = 0; i < count; ++i) c->WriteData("m" + std::to_string(i));
      c->WriteData("end " + aText.substr(blank + 1));
    };
  }
  ~TFloodServer() { Server->SetActive(false); }
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(Server->Bindings()[0].Port) + "/"; }
};

TComponentPtr<TvrxWebSocketClient> ConnectedClient(TFloodServer& aServer, TTally& aTally) {
  auto client = TComponent::Create<TvrxWebSocketClient>();
  client->OnMessage = [&aTally](const TvrxWSConnectionPtr&, const std::string& aText) {
    if (aText.rfind("end", 0) != 0) return;
    std::lock_guard lock(aTally.Lock);
    aTally.Ends.push_back(aText);
    aTally.Changed.notify_all();
  };
  client->SetURL(aServer.URL());
  return client;
}

std::string Flood(int aCount, const std::string& aTag) { return "flood " + std::to_string(aCount) + " " + aTag; }

// Every client sends aCount texts from a thread of its own; the caller joins them.
std::vector<std::thread> SendFromEach(std::vector<TComponentPtr<TvrxWebSocketClient>>& aClients, int aCount,
                                      const std::string& aText) {
  std::vector<std::thread> senders;
  for (auto& client : aClients)
    senders.emplace_back([&client, aCount, aText] {
      for (int i = 0; i < aCount; ++i) client->WriteData(aText);
    });
  return senders;
}

// Each round attaches a fresh object, floods the client, and destroys the object from
// this thread once it is receiving. The last flood's end proves the connection kept
// delivering after every destruction.
TEST(AttachedObjectLifetime, ObjectsOfAClientDestroyedMidBurstAreNeverReachedAgain) {
  struct TCase {
    const char* Name;
    bool Protocol;
  };
  for (const TCase& c : {TCase{"client API", false}, TCase{"client sub-protocol", true}}) {
    SCOPED_TRACE(c.Name);
    TFloodServer server;
    server.Server->RegisterProtocol("chat");
    server.Server->SetActive(true);
    TTally tally;
    auto client = ConnectedClient(server, tally);
    // The sub-protocol must be offered in the handshake: the first object is there before it.
    auto attach = [&](TGone aGone) -> TComponentPtr<TComponent> {
      if (!c.Protocol) {
        auto api = TComponent::Create<TCountingAPI>(tally, std::move(aGone));
        api->SetClient(client.get());
        return TComponentPtr<TComponent>(api.release());
      }
      auto protocol = TComponent::Create<TCountingClientProtocol>(tally, std::move(aGone));
      protocol->SetClient(client.get());
      return TComponentPtr<TComponent>(protocol.release());
    };
    TGone gone = std::make_shared<std::atomic<bool>>(false);
    TComponentPtr<TComponent> attached = attach(gone);
    ASSERT_TRUE(client->Connect(5000));
    for (int round = 0; round < kRounds; ++round) {
      if (round > 0) attached = attach(gone = std::make_shared<std::atomic<bool>>(false));
      tally.Restart();
      client->WriteData(Flood(kFlood, std::to_string(round)));
      ASSERT_TRUE(tally.WaitSeen(kMidBurst)) << "round " << round;
      attached.reset();
      gone->store(true);
    }
    // Nothing is attached between rounds of a sub-protocol, so the final end needs an object.
    attached = attach(gone = std::make_shared<std::atomic<bool>>(false));
    client->WriteData(Flood(1, "final"));
    EXPECT_TRUE(tally.WaitEnd("end final"));
    EXPECT_EQ(tally.LateCount(), 0);
    client->Disconnect(2000);
  }
}

// Three connections deliver to one sub-protocol object of the server on their own
// threads; destroying it waits for all of them.
TEST(AttachedObjectLifetime, AServerSubProtocolDestroyedWhileSeveralConnectionsDeliver) {
  TFloodServer server;
  TTally tally;
  TGone gone = std::make_shared<std::atomic<bool>>(false);
  auto protocol = TComponent::Create<TCountingServerProtocol>(tally, gone);
  protocol->SetServer(server.Server.get());
  server.Server->SetActive(true);
  std::vector<TComponentPtr<TvrxWebSocketClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(ConnectedClient(server, tally));
    clients.back()->RegisterProtocol("chat");
    ASSERT_TRUE(clients.back()->Connect(5000));
  }
  auto sendAll = [&](int aCount, const std::string& aText) { return SendFromEach(clients, aCount, aText); };
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {
      protocol = TComponent::Create<TCountingServerProtocol>(tally, gone = std::make_shared<std::atomic<bool>>(false));
      protocol->SetServer(server.Server.get());
    }
    tally.Restart();
    std::vector<std::thread> senders = sendAll(kFlood / 3, "m");
    EXPECT_TRUE(tally.WaitSeen(kMidBurst)) << "round " << round;
    protocol.reset();
    gone->store(true);
    for (std::thread& t : senders) t.join();
  }
  protocol = TComponent::Create<TCountingServerProtocol>(tally, gone = std::make_shared<std::atomic<bool>>(false));
  protocol->SetServer(server.Server.get());
  for (std::thread& t : sendAll(1, "end")) t.join();
  EXPECT_TRUE(tally.WaitEnds(3)) << "every connection still delivers";
  EXPECT_EQ(tally.LateCount(), 0);
  for (auto& client : clients) client->Disconnect(2000);
}

// Three broker connections deliver envelopes to one inner protocol on their own
// threads; destroying it waits for all of them, and until then it keeps its broker.
TEST(AttachedObjectLifetime, AnInnerProtocolOfABrokerDestroyedWhileBrokerConnectionsDeliver) {
  TFloodServer server;
  TTally tally;
  auto broker = TComponent::Create<TvrxWSProtocol_Broker_Server>();
  broker->SetServer(server.Server.get());
  auto attach = [&](TGone aGone) {
    auto inner = TComponent::Create<TCountingInnerProtocol>(tally, std::move(aGone));
    broker->RegisterProtocol(inner.get());
    return inner;
  };
  TGone gone = std::make_shared<std::atomic<bool>>(false);
  TComponentPtr<TCountingInnerProtocol> inner = attach(gone);
  server.Server->SetActive(true);
  std::vector<TComponentPtr<TvrxWebSocketClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(ConnectedClient(server, tally));
    clients.back()->RegisterProtocol(vrxBrokerProtocol);
    ASSERT_TRUE(clients.back()->Connect(5000));
  }
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) inner = attach(gone = std::make_shared<std::atomic<bool>>(false));
    tally.Restart();
    std::vector<std::thread> senders = SendFromEach(clients, kFlood / 3, "004chatm");
    EXPECT_TRUE(tally.WaitSeen(kMidBurst)) << "round " << round;
    inner.reset();
    gone->store(true);
    for (std::thread& t : senders) t.join();
  }
  inner = attach(gone = std::make_shared<std::atomic<bool>>(false));
  for (std::thread& t : SendFromEach(clients, 1, "004chatend")) t.join();
  EXPECT_TRUE(tally.WaitEnds(3)) << "every broker connection still delivers";
  EXPECT_EQ(tally.LateCount(), 0);
  EXPECT_EQ(tally.Unwrapped.load(), 0) << "an answer would have gone out without its envelope";
  for (auto& client : clients) client->Disconnect(2000);
}

// A handler that detaches or destroys its own API must not wait for itself; the
// messages behind it reach the client's own handler.
TEST(AttachedObjectLifetime, AHandlerDetachesOrDestroysItsOwnAPI) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroys" : "detaches");
    TFloodServer server;
    server.Server->SetActive(true);
    TTally tally;
    auto client = ConnectedClient(server, tally);
    ASSERT_TRUE(client->Connect(5000));
    std::mutex holderLock;
    TComponentPtr<TCountingAPI> holder =
        TComponent::Create<TCountingAPI>(tally, std::make_shared<std::atomic<bool>>(false));
    TCountingAPI* api = holder.get();
    std::atomic<bool> done{false};
    auto counting = api->OnMessage;
    api->OnMessage = [&, counting](const TvrxWSConnectionPtr& c, const std::string& aText) {
      counting(c, aText);
      if (done.exchange(true)) return;
      if (!destroy) return api->SetClient(nullptr);
      // Taken out under the lock, freed outside it: the lambda is gone afterwards.
      TComponentPtr<TCountingAPI> self;
      {
        std::lock_guard lock(holderLock);
        self = std::move(holder);
      }
      self.reset();
    };
    api->SetClient(client.get());
    client->WriteData(Flood(kFlood, "own"));
    EXPECT_TRUE(tally.WaitEnd("end own"));
    EXPECT_TRUE(done.load());
    {
      std::lock_guard lock(tally.Lock);
      EXPECT_EQ(tally.Seen, 1) << "only the first message reached the API";
    }
    EXPECT_EQ(client->API(), nullptr);
    client->Disconnect(2000);
    std::lock_guard lock(holderLock);
    holder.reset();
  }
}

}  // namespace
}  // namespace attached_object_lifetime_test
}  // namespace vrx
