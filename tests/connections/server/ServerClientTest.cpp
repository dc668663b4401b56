// Our client and our listening server over loopback: both sending 64 MiB at once, a
// registered sub-protocol negotiated and echoed, and the broker carrying envelopes
// both ways, a broadcast, an acknowledged message resent until the client
// acknowledges it, and a binary envelope.
#include "connections/vrxWebSocket.h"
#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"
#include "connections/subprotocols/vrxWebSocket_Protocol_Broker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vrx {
namespace server_client_test {
namespace {

using Lines = std::vector<std::string>;

// The copy into a string lets payloads of any size be compared with ==.
std::string Text(const TvrxBytesStream& aData) { return std::string(aData.Bytes().begin(), aData.Bytes().end()); }

// Things one side received, waited for under a lock.
struct TInbox {
  std::mutex Lock;
  std::condition_variable Changed;
  Lines Items;
  // Called from the components' threads; the test thread waits in WaitFor.
  void Add(std::string aItem) {
    {
      std::lock_guard lock(Lock);
      Items.push_back(std::move(aItem));
    }
    // Notifying after the lock is released keeps the woken waiter from blocking on it at once.
    Changed.notify_all();
  }
  // The items once there are aCount of them (all of them after the wait otherwise).
  Lines WaitFor(size_t aCount, int aMs = 20000) {
    std::unique_lock lock(Lock);
    // The wait ends on the count or on the timeout; either way the caller gets what is there, and
    // the size checks tell the two apart.
    Changed.wait_for(lock, std::chrono::milliseconds(aMs), [&] { return Items.size() >= aCount; });
    // The exchange empties the inbox, so the next WaitFor counts only new items. More than aCount
    // items come back if they arrived together.
    return std::exchange(Items, {});
  }
};

// Port 0 leaves the choice of port to the system. URLOf reads the port back from the first
// binding, so it is called only after SetActive.
TComponentPtr<TvrxWebSocketServer> LoopbackServer() {
  auto server = TComponent::Create<TvrxWebSocketServer>();
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  return server;
}

std::string URLOf(TvrxWebSocketServer& aServer, const std::string& aPath = "/") {
  return "ws://127.0.0.1:" + std::to_string(aServer.Bindings()[0].Port) + aPath;
}

TEST(ServerAndClient, BothSending64MiBAtOnceBothComplete) {
  auto server = LoopbackServer();
  TInbox atServer, atClient;
  std::mutex lock;
  std::condition_variable connected;
  TvrxWSConnectionPtr serverSide;
  server->OnConnect = [&](const TvrxWSConnectionPtr& c) {
    std::lock_guard l(lock);
    // Set on the server's thread under the lock; the test thread waits for it below before using
    // it.
    serverSide = c;
    connected.notify_all();
  };
  server->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& d) { atServer.Add(Text(d)); };
  server->SetActive(true);
  auto client = TComponent::Create<TvrxWebSocketClient>();
  client->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& d) { atClient.Add(Text(d)); };
  client->SetURL(URLOf(*server));
  ASSERT_TRUE(client->Connect(5000));
  {
    std::unique_lock l(lock);
    ASSERT_TRUE(connected.wait_for(l, std::chrono::seconds(5), [&] { return serverSide != nullptr; }));
  }

  auto payload = [](char aSeed) {
    // 64 << 20 is 67,108,864 bytes. Every 4096th byte is marked with the seed plus its block
    // number, e.g. byte 8192 of the client's payload is 'c' + 2, so a misplaced or lost block
    // changes the copy.
    std::string bytes(64u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = char(aSeed + i / 4096);
    return bytes;
  };
  const std::string fromClient = payload('c'), fromServer = payload('s');
  // The server writes on its own thread while the client writes on this one, so both large sends
  // are in flight together.
  std::thread serverWriter([&] { serverSide->WriteData(TvrxBytesStream(TBytes(fromServer.begin(), fromServer.end()))); });
  client->WriteData(TvrxBytesStream(TBytes(fromClient.begin(), fromClient.end())));
  serverWriter.join();
  // Each side gets up to 60 s for the whole 64 MiB message.
  const Lines gotServer = atServer.WaitFor(1, 60000), gotClient = atClient.WaitFor(1, 60000);
  ASSERT_EQ(gotServer.size(), 1u);
  ASSERT_EQ(gotClient.size(), 1u);
  // A comparison inside EXPECT_TRUE keeps gtest from printing two 64 MiB strings on failure.
  EXPECT_TRUE(gotServer[0] == fromClient) << "the server's copy differs";
  EXPECT_TRUE(gotClient[0] == fromServer) << "the client's copy differs";
  client->Disconnect(2000);
}

// The inner protocol of the broker: echoes texts, sends one message that must be
// acknowledged ("ack:<id>" acknowledges it), keeps binaries.
class TChat : public TvrxWSProtocol_Acknowledgment_Server_Base {
public:
  explicit TChat(TComponent* aOwner) : TvrxWSProtocol_Acknowledgment_Server_Base(aOwner) {
    Protocol = "chat";
    OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& t) {
      // An "ack:" text only removes the pending message of that id; it is neither echoed nor
      // answered.
      if (t.rfind("ack:", 0) == 0) return AckMessages().Delete(t.substr(4));
      WriteData(c, "echo:" + t);
      auto m = std::make_shared<TvrxWSAckMessage>();
      m->ID = "m1";
      m->Text = "please acknowledge";
      m->Connection = c;
      // The message is kept under id "m1" with its connection until it is acknowledged, and is
      // also sent at once.
      AckMessages().Add(m);
      WriteData(c, m->Text);
    };
    OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& d) { Binaries.Add(Text(d)); };
  }
  TInbox Binaries;
  // Called for each message due again; writing its text is the resend the test waits for.
  void OnAckMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) override {
    WriteData(Connection, Text);
  }
};

TEST(ServerAndClient, SubProtocolsAndTheBrokerBetweenOurComponents) {
  auto server = LoopbackServer();
  // Both protocol components are owned by the server. The broker is the server's sub-protocol, and
  // chat is registered inside the broker.
  auto* broker = TComponent::CreateOwned<TvrxWSProtocol_Broker_Server>(server.get());
  auto* chat = TComponent::CreateOwned<TChat>(server.get());
  server->RegisterProtocol(broker);
  broker->RegisterProtocol(chat);
  // The clock lives in a shared atomic that the lambda holds by copy, so the store can read it
  // from its own thread.
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  chat->AckMessages().SetClock([now] { return now->load(); });
  TvrxWSAckServer_Options acknowledgment;
  acknowledgment.Enabled = true;
  chat->SetAcknowledgment(acknowledgment);
  // A plain sub-protocol of the server component: its events are the server's own.
  server->OnMessage = [](const TvrxWSConnectionPtr& c, const std::string& t) { c->WriteData("echo.v1:" + t); };
  server->RegisterProtocol("echo.v1");
  server->SetActive(true);

  // A client of the plain sub-protocol.
  auto plain = TComponent::Create<TvrxWebSocketClient>();
  TInbox atPlain;
  plain->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& t) { atPlain.Add(t); };
  plain->RegisterProtocol("echo.v1");
  plain->SetURL(URLOf(*server, "/plain"));
  ASSERT_TRUE(plain->Connect(5000));
  plain->WriteData("hi");
  EXPECT_EQ(atPlain.WaitFor(1), Lines{"echo.v1:hi"});

  // A client of the broker.
  auto client = TComponent::Create<TvrxWebSocketClient>();
  auto* clientBroker = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
  // The client speaks the broker protocol itself and unwraps each envelope in OnMessage.
  clientBroker->Protocol = vrxBrokerProtocol;
  client->RegisterProtocol(clientBroker);
  TInbox atClient;
  clientBroker->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& t) {
    TvrxWSBrokerMessage envelope;
    envelope.Read(t);
    // As received, the envelope's ID reads ".chat", as the expectations show.
    atClient.Add(envelope.ID + "|" + envelope.Text);
  };
  client->SetURL(URLOf(*server, "/broker"));
  ASSERT_TRUE(client->Connect(5000));
  auto send = [&](const std::string& aText) {
    TvrxWSBrokerMessage envelope;
    envelope.ID = "chat";
    envelope.Text = aText;
    client->WriteData(envelope.Write());
  };

  send("hello");
  // One message yields two texts: the echo and the message to acknowledge.
  EXPECT_EQ(atClient.WaitFor(2), (Lines{".chat|echo:hello", ".chat|please acknowledge"}));
  chat->Broadcast("to everyone");
  EXPECT_EQ(atClient.WaitFor(1), Lines{".chat|to everyone"});

  // Not acknowledged: resent once the time-out has passed, until the client answers.
  now->fetch_add(241000);
  chat->AckMessages().OnTimerEvent(nullptr);
  EXPECT_EQ(atClient.WaitFor(1), Lines{".chat|please acknowledge"});
  send("ack:m1");
  // The acknowledgment travels asynchronously, so the count is polled for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && chat->AckMessages().Count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(chat->AckMessages().Count(), 0);

  TvrxStringStream data("\x01\x02\x03");
  TvrxWSBrokerBinary envelope;
  // "CHAT" still reaches the chat component, so a binary envelope's id matches regardless of
  // letter case.
  envelope.ID = "CHAT";
  // Write wraps the stream in place, and the same stream is then sent.
  envelope.Write(data);
  client->WriteData(data);
  EXPECT_EQ(chat->Binaries.WaitFor(1), Lines{"\x01\x02\x03"});

  client->Disconnect(2000);
  plain->Disconnect(2000);
}

}  // namespace
}  // namespace server_client_test
}  // namespace vrx
