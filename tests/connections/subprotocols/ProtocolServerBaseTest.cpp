// The sub-protocol server bases: what broadcasts and writes hand to the server (with
// and without a broker), the connection filter, subscriptions with their events and
// masks, and acknowledgments kept per live connection.
#include <gtest/gtest.h>

#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"
#include "ProtocolTestDoubles.h"

#include <thread>

namespace vrx {
namespace protocol_server_base_test {
namespace {

using test::TListServer;
using test::TMemoryConnection;
using test::WrittenTexts;
using Lines = std::vector<std::string>;

struct TServerFixture {
  TComponentPtr<TListServer> Server = TComponent::Create<TListServer>();

  template <class T>
  T* Protocol(const std::string& aName, const std::string& aGuid = "") {
    auto* p = TComponent::CreateOwned<T>(Server.get());
    p->Protocol = aName;
    p->Guid = aGuid;
    p->SetServer(Server.get());
    return p;
  }
  TvrxWSProtocol_Broker_Server* Broker() {
    auto* b = TComponent::CreateOwned<TvrxWSProtocol_Broker_Server>(Server.get());
    b->SetServer(Server.get());
    return b;
  }
};

TEST(ProtocolServerBase, BroadcastGoesToTheServerWithTheProtocolsFilter) {
  const struct {
    const char* Name;
    std::string Guid;
    bool Broker;
    std::string Channel, Data, ChannelSent, ProtocolSent;
  } cases[] = {
      {"plain", "", false, "", "hello", "", "chat"},
      {"with a Guid", "g1", false, "", "hello", "", "g1.chat"},
      {"through the broker", "", true, "", "005.chathello", "", vrxBrokerProtocol},
      {"through the broker with a Guid", "g1", true, "", "007g1.chathello", "", vrxBrokerProtocol},
      {"to a channel", "g1", false, "news", "hello", "g1_news", "g1.chat"},
      {"to a channel named as it is", "g1", false, "_news", "hello", "_news", "g1.chat"},
      {"to channels", "g1", true, "a,_b", "007g1.chathello", "g1.chat_a,_b", vrxBrokerProtocol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerFixture f;
    auto* chat = f.Protocol<TvrxWSProtocol_Server_Base>("chat", c.Guid);
    if (c.Broker) f.Broker()->RegisterProtocol(chat);
    chat->Broadcast("hello", c.Channel, "x1,x2", "i1");
    ASSERT_EQ(f.Server->Sent.size(), 1u);
    const TListServer::TSent& sent = f.Server->Sent[0];
    EXPECT_EQ(sent.Data, c.Data);
    EXPECT_EQ(sent.Channel, c.ChannelSent);
    EXPECT_EQ(sent.Protocol, c.ProtocolSent);
    EXPECT_EQ(sent.Exclude, "x1,x2");
    EXPECT_EQ(sent.Include, "i1");

    TvrxStringStream data("XY");
    chat->Broadcast(data, c.Channel, "", "");
    ASSERT_EQ(f.Server->Sent.size(), 2u);
    EXPECT_TRUE(f.Server->Sent[1].Binary);
    EXPECT_EQ(f.Server->Sent[1].Data, c.Broker ? "000000000" + std::to_string(c.Guid.size() + 5) + c.Guid + ".chatXY"
                                               : std::string("XY"));
  }
}

TEST(ProtocolServerBase, ChannelBroadcastReachesTheSubscribersOfThisProtocolOnly) {
  TServerFixture f;
  auto* chat = f.Protocol<TvrxWSProtocol_Subscription_Server_Base>("chat", "g1");
  auto* other = f.Protocol<TvrxWSProtocol_Subscription_Server_Base>("chat", "g2");
  auto a = f.Server->Accept("g1.chat"), b = f.Server->Accept("g1.chat"), c = f.Server->Accept("g2.chat");
  chat->Subscribe(a, "news");
  other->Subscribe(c, "news");
  chat->Broadcast("headline", "news");
  EXPECT_EQ(WrittenTexts(*a), Lines{"headline"});
  EXPECT_TRUE(WrittenTexts(*b).empty()) << "not subscribed";
  EXPECT_TRUE(WrittenTexts(*c).empty()) << "the other protocol's channel of the same name";
}

TEST(ProtocolServerBase, FilterAndGetConnections) {
  TServerFixture f;
  auto* chat = f.Protocol<TvrxWSProtocol_Server_Base>("chat", "g1");
  auto a = f.Server->Accept("CHAT"), b = f.Server->Accept("chat"), closed = f.Server->Accept("chat");
  auto other = f.Server->Accept("news");
  closed->SetEnabled(false);
  b->DoSubscribe("g1_news");
  const std::string ga = a->Guid(), gb = b->Guid();
  const struct {
    const char* Name;
    std::string Channel, Exclude, Include;
    std::vector<std::shared_ptr<TMemoryConnection>> Expected;
  } cases[] = {
      {"every open connection of the protocol", "", "", "", {a, b}},
      {"excluded", "", ga, "", {b}},
      {"included", "", "", gb, {b}},
      {"included and excluded", "", gb, gb, {}},
      {"in the include list with another", "", "", ga + "," + gb, {a, b}},
      {"subscribed to the channel", "news", "", "", {b}},
      {"channel named as it is", "_news", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TvrxWSConnectionPtr> found;
    chat->DoGetConnections(c.Channel, c.Exclude, c.Include, found);
    EXPECT_EQ(found, std::vector<TvrxWSConnectionPtr>(c.Expected.begin(), c.Expected.end()));
  }
  EXPECT_FALSE(chat->DoFilterConnection(nullptr, "", {}, {}));
  EXPECT_FALSE(chat->DoFilterConnection(other, "", {}, {}));
}

TEST(ProtocolServerBase, WriteDataWrapsForBrokerConnectionsOnly) {
  TServerFixture f;
  auto* broker = f.Broker();
  auto* chat = f.Protocol<TvrxWSProtocol_Server_Base>("chat");
  auto direct = f.Server->Accept("chat");
  auto brokered = f.Server->Accept(vrxBrokerProtocol);
  EXPECT_TRUE(chat->WriteData(direct, "plain"));
  EXPECT_FALSE(chat->WriteData(TvrxWSConnectionPtr(), "none"));
  broker->RegisterProtocol(chat);
  EXPECT_TRUE(chat->WriteData(direct, "still plain"));
  EXPECT_TRUE(chat->WriteData(brokered, "wrapped"));
  EXPECT_TRUE(chat->WriteData(brokered->Guid(), "by guid"));
  EXPECT_TRUE(chat->WriteData(direct->Guid(), "by guid, plain"));
  chat->WriteData(brokered, TvrxStringStream("XY"));
  EXPECT_EQ(WrittenTexts(*direct), (Lines{"plain", "still plain", "by guid, plain"}));
  EXPECT_EQ(WrittenTexts(*brokered), (Lines{"005.chatwrapped", "005.chatby guid", "0000000005.chatXY"}));
  EXPECT_TRUE(f.Server->Sent.empty()) << "connections the registry knows are written to directly";
}

TEST(ProtocolServerBase, WriteDataByUnknownGuidFallsBackToTheServer) {
  for (bool serverResult : {false, true}) {
    SCOPED_TRACE(serverResult);
    TServerFixture f;
    f.Server->UnknownGuidResult = serverResult;
    auto* chat = f.Protocol<TvrxWSProtocol_Server_Base>("chat");
    EXPECT_EQ(chat->WriteData("nobody", "plain"), serverResult);
    f.Broker()->RegisterProtocol(chat);
    EXPECT_EQ(chat->WriteData("nobody", "wrapped"), serverResult);
    ASSERT_EQ(f.Server->Sent.size(), 2u);
    EXPECT_EQ(f.Server->Sent[1].Data, "005.chatwrapped");
    EXPECT_EQ(f.Server->Sent[1].Guid, "nobody");
  }
  TvrxWSProtocol_Server_Base alone(nullptr);
  EXPECT_FALSE(alone.WriteData("g", "no server"));
}

// A subscription protocol whose events and checks are logged.
struct TSubscriptionFixture : TServerFixture {
  TvrxWSProtocol_Subscription_Server_Base* Chat = Protocol<TvrxWSProtocol_Subscription_Server_Base>("chat", "g");
  Lines Log;
  std::string Refused;

  TSubscriptionFixture() {
    Chat->OnBeforeSubscription = [this](const TvrxWSConnectionPtr&, const std::string& s, bool& accept) {
      Log.push_back("check:" + s);
      if (s == Refused) accept = false;
    };
    Chat->OnSubscription = [this](const TvrxWSConnectionPtr&, const std::string& s) { Log.push_back("sub:" + s); };
    Chat->OnUnSubscription = [this](const TvrxWSConnectionPtr&, const std::string& s) {
      Log.push_back("unsub:" + s);
    };
    Chat->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) { Log.push_back("disconnect"); };
  }
  Lines Subscribed(const TvrxWSConnectionPtr& aConnection) { return aConnection->Subscriptions(); }
};

TEST(SubscriptionServerBase, EachResolvedChannelIsCheckedAndSubscribedOnItsOwn) {
  const struct {
    const char* Name;
    bool Mask;
    std::string Request, Refused;
    Lines Log, Channels;
  } cases[] = {
      {"mask over known channels", true, "news.*", "",
       {"check:news.b", "sub:news.b", "check:news.a", "sub:news.a"}, {"g_news.b", "g_news.a"}},
      {"one of them refused", true, "news.*", "news.b",
       {"check:news.b", "check:news.a", "sub:news.a"}, {"g_news.a"}},
      {"mask matching nothing", true, "sport.*", "",
       {"check:sport.*", "sub:sport.*"}, {"g_sport.*"}},
      {"no masks", false, "news.*", "", {"check:news.*", "sub:news.*"}, {"g_news.*"}},
      {"a list", false, "a,b", "b", {"check:a", "sub:a", "check:b"}, {"g_a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSubscriptionFixture f;
    f.Chat->UseMatchesMask = c.Mask;
    auto known = f.Server->Accept("g.chat");
    f.Chat->Subscribe(known, "news.a");
    f.Chat->Subscribe(known, "news.b");
    f.Chat->Subscribe(known, "other");
    f.Log.clear();
    f.Refused = c.Refused;
    auto conn = f.Server->Accept("g.chat");
    f.Chat->Subscribe(conn, c.Request);
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Subscribed(conn), c.Channels);
  }
}

// With the default (empty) Guid the channel "admin" lives on the connections as
// "_admin": a client that could ask for "_admin" itself would pass a check that
// refuses "admin" and then hear the "admin" broadcasts.
TEST(SubscriptionServerBase, ClientsNeverNameAnInternalChannel) {
  const struct {
    std::string Guid, Request;
    Lines Log, Channels;
  } cases[] = {
      {"", "admin", {"check:admin"}, {}},
      {"", "_admin", {}, {}},
      {"", "lobby,_admin", {"check:lobby", "sub:lobby"}, {"_lobby"}},
      {"", "__admin", {}, {}},
      {"g", "_g_admin", {}, {}},
      {"g", "_admin", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Guid + "/" + c.Request);
    TSubscriptionFixture f;
    f.Chat->Guid = c.Guid;
    f.Refused = "admin";
    auto staff = f.Server->Accept(c.Guid.empty() ? "chat" : c.Guid + ".chat");
    auto client = f.Server->Accept(c.Guid.empty() ? "chat" : c.Guid + ".chat");
    staff->DoSubscribe(f.Chat->ChannelName("admin"));
    f.Chat->Subscribe(client, c.Request);
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Subscribed(client), c.Channels);
    f.Chat->Broadcast("secret", "admin");
    EXPECT_EQ(WrittenTexts(*staff), Lines{"secret"});
    EXPECT_TRUE(WrittenTexts(*client).empty());
    // Nor can a client leave a channel the server put it in under its internal name.
    f.Chat->UnSubscribe(staff, f.Chat->ChannelName("admin"));
    EXPECT_EQ(f.Subscribed(staff), Lines{f.Chat->ChannelName("admin")});
  }
}

// Every protocol of a broker speaks to the same broker connections: the channel names
// keep them apart, with or without Guids.
TEST(SubscriptionServerBase, ProtocolsUnderOneBrokerNeverShareAChannel) {
  for (const std::string guid : {"", "g"}) {
    SCOPED_TRACE(guid);
    TServerFixture f;
    auto* broker = f.Broker();
    auto* chat = f.Protocol<TvrxWSProtocol_Subscription_Server_Base>("chat", guid);
    auto* staff = f.Protocol<TvrxWSProtocol_Subscription_Server_Base>("staff", guid);
    broker->RegisterProtocol(chat);
    broker->RegisterProtocol(staff);
    auto guest = f.Server->Accept(vrxBrokerProtocol), member = f.Server->Accept(vrxBrokerProtocol);
    chat->Subscribe(guest, "lobby");
    staff->Subscribe(member, "lobby");
    staff->Broadcast("staff only", "lobby");
    chat->Broadcast("all", "lobby");
    const std::string prefix = std::to_string(guid.size() + 5);
    EXPECT_EQ(WrittenTexts(*guest), Lines{"00" + prefix + guid + ".chatall"});
    EXPECT_EQ(WrittenTexts(*member), Lines{"00" + std::to_string(guid.size() + 6) + guid + ".staffstaff only"});
  }
}

TEST(SubscriptionServerBase, DisconnectLeavesEveryChannelOnceBeforeTheDisconnectEvent) {
  TSubscriptionFixture f;
  auto conn = f.Server->Accept("g.chat");
  auto stays = f.Server->Accept("g.chat");
  f.Chat->Subscribe(conn, "a,b");
  f.Chat->Subscribe(stays, "a");
  f.Chat->UnSubscribe(conn, "b");
  f.Chat->UnSubscribe(conn, "b");
  f.Chat->Subscribe(conn, "c");
  f.Log.clear();
  f.Server->Drop(conn);
  EXPECT_EQ(f.Log, (Lines{"unsub:a", "unsub:c", "disconnect"}));
  EXPECT_TRUE(f.Subscribed(conn).empty());
  std::vector<TvrxWSConnectionPtr> left;
  f.Chat->Subscriptions().GetConnections("a", left);
  EXPECT_EQ(left, std::vector<TvrxWSConnectionPtr>{stays});
  EXPECT_EQ(f.Chat->Subscriptions().Count(), 1);
}

TEST(SubscriptionServerBase, BrokerConnectionsLeaveTheirChannelsToo) {
  TSubscriptionFixture f;
  f.Broker()->RegisterProtocol(f.Chat);
  auto conn = f.Server->Accept(vrxBrokerProtocol);
  f.Chat->Subscribe(conn, "a");
  f.Chat->Broadcast("to a", "a");
  f.Server->Drop(conn);
  EXPECT_EQ(WrittenTexts(*conn), Lines{"006g.chatto a"});
  EXPECT_EQ(f.Chat->Subscriptions().Count(), 0);
}

TEST(SubscriptionServerBase, DeferredSubscriptionsReachTheMainThreadNewestFirst) {
  TSubscriptionFixture f;
  f.Chat->SetNotifyEvents(neAsynchronous);
  auto conn = f.Server->Accept("g.chat");
  std::thread reader([&] {
    f.Chat->Subscribe(conn, "a");
    f.Chat->Subscribe(conn, "b");
  });
  reader.join();
  EXPECT_EQ(f.Log, (Lines{"check:a", "check:b"}));
  while (TThread::CheckSynchronize()) {
  }
  EXPECT_EQ(f.Log, (Lines{"check:a", "check:b", "sub:b", "sub:a"}));
  EXPECT_EQ(f.Chat->Subscriptions().Count(), 2);
}

// An acknowledging protocol that resends over the connection.
class TAckChat : public TvrxWSProtocol_Acknowledgment_Server_Base {
public:
  using TvrxWSProtocol_Acknowledgment_Server_Base::TvrxWSProtocol_Acknowledgment_Server_Base;
  // Sends a message the peer must acknowledge.
  void Send(const TvrxWSConnectionPtr& Connection, const std::string& aID, const std::string& aText) {
    auto m = std::make_shared<TvrxWSAckMessage>();
    m->ID = aID;
    m->Text = aText;
    m->Connection = Connection;
    AckMessages().Add(m);
    WriteData(Connection, aText);
  }
  void OnAckMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) override {
    WriteData(Connection, Text);
  }
};

TEST(AcknowledgmentServerBase, DefaultsAndTimerStartedWhenAttachedInCode) {
  TServerFixture f;
  auto* chat = TComponent::CreateOwned<TAckChat>(f.Server.get());
  EXPECT_FALSE(chat->Acknowledgment().Enabled);
  EXPECT_EQ(chat->Acknowledgment().Interval, 300);
  EXPECT_EQ(chat->Acknowledgment().Timeout, 240);
  chat->SetServer(f.Server.get());
  EXPECT_FALSE(chat->AckMessages().Started()) << "not enabled";

  TvrxWSAckServer_Options options;
  options.Enabled = true;
  options.Interval = 5;
  options.Timeout = 7;
  chat->SetAcknowledgment(options);
  EXPECT_TRUE(chat->AckMessages().Started());
  EXPECT_EQ(chat->AckMessages().Interval, 5);
  EXPECT_EQ(chat->AckMessages().Timeout, 7);
  chat->SetServer(nullptr);
  EXPECT_FALSE(chat->AckMessages().Started());

  auto* later = TComponent::CreateOwned<TAckChat>(f.Server.get());
  later->Acknowledgment().Enabled = true;
  later->SetServer(f.Server.get());
  EXPECT_TRUE(later->AckMessages().Started());
}

TEST(AcknowledgmentServerBase, UnacknowledgedMessagesAreResentUntilAcknowledgedOrDisconnected) {
  TServerFixture f;
  auto* chat = f.Protocol<TAckChat>("chat");
  auto now = std::make_shared<int64_t>(0);
  chat->AckMessages().SetClock([now] { return *now; });
  auto a = f.Server->Accept("chat"), b = f.Server->Accept("chat");
  chat->Send(a, "1", "to a");
  chat->Send(b, "2", "to b");
  *now += 301000;
  chat->AckMessages().OnTimerEvent(nullptr);
  EXPECT_EQ(WrittenTexts(*a), (Lines{"to a", "to a"}));
  EXPECT_EQ(WrittenTexts(*b), (Lines{"to b", "to b"}));
  chat->AckMessages().Delete("1");  // a's acknowledgment
  f.Server->Drop(b);
  EXPECT_EQ(chat->AckMessages().Count(), 0) << "b's message went with b";
  *now += 301000;
  chat->AckMessages().OnTimerEvent(nullptr);
  EXPECT_EQ(WrittenTexts(*a).size(), 2u);
}

TEST(AcknowledgmentServerBase, FailingTickIsReportedAsAnExceptionWithoutConnection) {
  TServerFixture f;
  auto* chat = f.Protocol<TAckChat>("chat");
  std::string seen;
  chat->OnException = [&](const TvrxWSConnectionPtr& c, const Exception& e) {
    seen = (c ? "with a connection: " : "") + e.Message();
  };
  // What the "Ack Timer" does with an exception its tick raised.
  chat->AckMessages().OnTimerExceptionEvent(nullptr, Exception("resend failed"));
  EXPECT_EQ(seen, "resend failed");
}

}  // namespace
}  // namespace protocol_server_base_test
}  // namespace vrx
