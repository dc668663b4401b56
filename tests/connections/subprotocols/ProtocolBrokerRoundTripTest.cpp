// A client component and a server component of ours, joined by stream-bound
// connections over the in-memory transport, talk through the broker: envelopes in
// both directions, a broadcast, an acknowledged message resent until the client
// acknowledges it, a binary envelope, and the client's close.
#include <gtest/gtest.h>

#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "platform/net/IOHandlerMemory.h"
#include "ProtocolTestDoubles.h"

namespace vrx {
namespace protocol_broker_round_trip_test {
namespace {

using test::TListServer;
using Lines = std::vector<std::string>;

// A connection whose opening handshake is already done.
class TLinkConnection final : public TvrxWSConnection_Indy {
protected:
  void DoHandshake() override {}
};

// A client component over one connection, with no supervision of its own.
class TLinkClient : public TvrxWSComponent_WSClient {
public:
  using TvrxWSComponent_WSClient::TvrxWSComponent_WSClient;
  std::shared_ptr<TLinkConnection> Connection;

  void WriteData(const std::string& aText, int32_t aSize, TwsStreaming aStreaming) override {
    Connection->WriteData(aText, aSize, aStreaming);
  }
  void WriteData(const TvrxBytesStream& aStream, int32_t aSize, TwsStreaming aStreaming) override {
    Connection->WriteData(aStream, aSize, aStreaming);
  }
  std::string WriteAndWaitData(const std::string& aText, int32_t aTimeOut) override {
    return Connection->WriteAndWaitData(aText, aTimeOut);
  }
  void SetURL(const std::string&) override {}
  bool GetActive() override { return Connection != nullptr; }

protected:
  void OnHeartBeatTimeoutEvent(TvrxTimer*) override {}
  void OnHeartBeatTimeoutExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnHeartBeatEvent(TvrxTimer*) override {}
  void OnHeartBeatExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnWatchDogExceptionEvent(TvrxTimer*, const Exception&) override {}
};

// The inner protocol of the server: echoes texts, sends one message that must be
// acknowledged ("ack:<id>" acknowledges), and logs binaries.
class TChat : public TvrxWSProtocol_Acknowledgment_Server_Base {
public:
  explicit TChat(TComponent* aOwner) : TvrxWSProtocol_Acknowledgment_Server_Base(aOwner) {
    Protocol = "chat";
    OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& t) {
      if (t.rfind("ack:", 0) == 0) return AckMessages().Delete(t.substr(4));
      WriteData(c, "echo:" + t);
      auto m = std::make_shared<TvrxWSAckMessage>();
      m->ID = "m1";
      m->Text = "please acknowledge";
      m->Connection = c;
      AckMessages().Add(m);
      WriteData(c, m->Text);
    };
    OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& d) {
      Binaries.push_back(TListServer::Text(d));
    };
  }
  Lines Binaries;
  void OnAckMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) override {
    WriteData(Connection, Text);
  }
};

// Hands what a connection reads to its component, as the reading threads do.
void BindToComponent(TvrxWSConnection& aConnection, TvrxWSComponent* aComponent) {
  aConnection.OnMessage = [aComponent](const TvrxWSConnectionPtr& c, const std::string& t) {
    c->MsgReceived = t;
    aComponent->DoNotifyMessage(c);
  };
  aConnection.OnBinary = [aComponent](const TvrxWSConnectionPtr& c, const TvrxBytesStream& d) {
    // The connection hands over its own MsgBinaryReceived; a copy is for other streams.
    if (&d != &c->MsgBinaryReceived()) c->MsgBinaryReceived() = d;
    aComponent->DoNotifyBinary(c);
  };
}

struct TRoundTrip {
  TComponentPtr<TListServer> Server = TComponent::Create<TListServer>();
  TvrxWSProtocol_Broker_Server* Broker = TComponent::CreateOwned<TvrxWSProtocol_Broker_Server>(Server.get());
  TChat* Chat = TComponent::CreateOwned<TChat>(Server.get());
  TComponentPtr<TLinkClient> Client = TComponent::Create<TLinkClient>();
  TvrxWSProtocol_Client* ClientBroker = TComponent::CreateOwned<TvrxWSProtocol_Client>(Client.get());
  std::shared_ptr<TIdIOHandlerMemory> ServerEnd, ClientEnd;
  std::shared_ptr<TLinkConnection> ServerConnection = std::make_shared<TLinkConnection>();
  std::shared_ptr<TLinkConnection> ClientConnection = std::make_shared<TLinkConnection>();
  std::shared_ptr<int64_t> Now = std::make_shared<int64_t>(0);
  // What the client's broker protocol received, envelopes unwrapped: "id|text".
  Lines Received;

  TRoundTrip() {
    Broker->SetServer(Server.get());
    Broker->RegisterProtocol(Chat);
    Chat->AckMessages().SetClock([now = Now] { return *now; });
    TvrxWSAckServer_Options acknowledgment;
    acknowledgment.Enabled = true;  // resend after 240 s, looked at every 300 s
    Chat->SetAcknowledgment(acknowledgment);
    ClientBroker->Protocol = vrxBrokerProtocol;
    Client->RegisterProtocol(ClientBroker);
    ClientBroker->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& t) {
      TvrxWSBrokerMessage envelope;
      envelope.Read(t);
      Received.push_back(envelope.ID + "|" + envelope.Text);
    };

    std::tie(ServerEnd, ClientEnd) = TIdIOHandlerMemory::Pair();
    for (auto* link : {&ServerConnection, &ClientConnection}) {
      TLinkConnection& c = **link;
      c.Transport = trpRFC6455;
      c.Protocol = vrxBrokerProtocol;  // as the opening handshake agreed
      c.ReadTimeOut = 0;
      c.CloseWaitTimeOut = 50;
      c.SetEnabled(true);
    }
    ClientConnection->Masked = true;
    ServerConnection->SetTCPConnection(std::make_shared<TIdTCPConnection>(ServerEnd));
    ClientConnection->SetTCPConnection(std::make_shared<TIdTCPConnection>(ClientEnd));
    BindToComponent(*ServerConnection, Server.get());
    BindToComponent(*ClientConnection, Client.get());
    Client->Connection = ClientConnection;
    Server->Accept(ServerConnection);
  }
  ~TRoundTrip() {
    ServerConnection->OnMessage = nullptr;
    ClientConnection->OnMessage = nullptr;
  }

  // Each side reads what the other wrote, until nothing is left in flight.
  void Exchange() {
    for (int round = 0; round < 10; ++round) {
      bool moved = false;
      while (ServerEnd->CheckForDataOnSource(0)) moved = true;
      if (moved) ServerConnection->ReadData(true);
      bool back = false;
      while (ClientEnd->CheckForDataOnSource(0)) back = true;
      if (back) ClientConnection->ReadData(false);
      if (!moved && !back) return;
    }
  }
  // The client sends an envelope for the inner protocol "chat".
  void ClientSends(const std::string& aText) {
    TvrxWSBrokerMessage envelope;
    envelope.ID = "chat";
    envelope.Text = aText;
    Client->WriteData(envelope.Write(), 0, stmNone);
    Exchange();
  }
  Lines Take() { return std::exchange(Received, {}); }
};

TEST(BrokerRoundTrip, EnvelopesBroadcastAndAcknowledgmentBetweenOurComponents) {
  TRoundTrip t;
  t.ClientSends("hello");
  EXPECT_EQ(t.Take(), (Lines{".chat|echo:hello", ".chat|please acknowledge"}));

  t.Chat->Broadcast("to everyone");
  t.Exchange();
  EXPECT_EQ(t.Take(), Lines{".chat|to everyone"});

  // Not acknowledged: resent once the time-out has passed, until the client answers.
  *t.Now += 241000;
  t.Chat->AckMessages().OnTimerEvent(nullptr);
  t.Exchange();
  EXPECT_EQ(t.Take(), Lines{".chat|please acknowledge"});
  t.ClientSends("ack:m1");
  *t.Now += 241000;
  t.Chat->AckMessages().OnTimerEvent(nullptr);
  t.Exchange();
  EXPECT_TRUE(t.Take().empty());
  EXPECT_EQ(t.Chat->AckMessages().Count(), 0);

  TvrxStringStream data("\x01\x02\x03");
  TvrxWSBrokerBinary envelope;
  envelope.ID = "CHAT";
  envelope.Write(data);
  t.Client->WriteData(data, 0, stmNone);
  t.Exchange();
  EXPECT_EQ(t.Chat->Binaries, Lines{"\x01\x02\x03"});
}

TEST(BrokerRoundTrip, MessagesAwaitingAcknowledgmentGoWithTheirConnection) {
  TRoundTrip t;
  t.ClientSends("hello");
  EXPECT_EQ(t.Chat->AckMessages().Count(), 1);
  t.ClientConnection->Close();
  t.Exchange();
  EXPECT_TRUE(t.ServerConnection->Disconnected()) << "the server answered the close";
  t.Server->Drop(t.ServerConnection);
  EXPECT_EQ(t.Chat->AckMessages().Count(), 0);
}

}  // namespace
}  // namespace protocol_broker_round_trip_test
}  // namespace vrx
