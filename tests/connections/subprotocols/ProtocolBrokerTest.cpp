// Broker envelopes (exact bytes, what a reader refuses) and the broker's dispatch to
// its inner protocols through a server component's routing.
#include <gtest/gtest.h>

#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"
#include "ProtocolTestDoubles.h"

namespace vrx {
namespace protocol_broker_test {
namespace {

using test::TListServer;
using test::TMemoryConnection;
using test::WrittenTexts;

// Turns an Exception into "ClassName: Message" and returns "nothing" when the call does not throw.
// Exceptions of other types pass through.
template <class F>
std::string Raised(F&& aCall) {
  try {
    aCall();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "nothing";
}

// A text envelope is three decimal digits giving the name length, then the name, then the payload.
// For example, "004chathello" reads as name "chat" and text "hello". In "001a002xy" only the first
// three digits count, so digits in the payload stay. The length is counted in UTF-16 units: a
// two-byte UTF-8 character counts as one and a four-byte one as two, which gives 3 for that name.
// A length that ends inside a four-byte character is refused. Error messages quote the first three
// bytes, or fewer when the text is shorter.
TEST(BrokerEnvelope, TextEnvelopesReadOrRefused) {
  const struct {
    const char* Name;
    std::string Wire;
    std::string ID, Text, Error;
  } cases[] = {
      {"name and payload", "004chathello", "chat", "hello", ""},
      {"name only", "004chat", "chat", "", ""},
      {"no name", "000hello", "", "hello", ""},
      {"payload with digits", "001a002xy", "a", "002xy", ""},
      {"name counted in UTF-16 units", "003\xC3\xA9\xF0\x9F\x98\x80!", "\xC3\xA9\xF0\x9F\x98\x80", "!", ""},
      // short
      {"empty", "", "", "", "EConvertError: '' is not a valid integer value"},
      {"two digits", "04", "", "", "EConvertError: '04' is not a valid integer value"},
      // name length not three digits
      {"letters", "abcdef", "", "", "EConvertError: 'abc' is not a valid integer value"},
      {"sign", "+04chat", "", "", "EConvertError: '+04' is not a valid integer value"},
      {"blank", " 04chat", "", "", "EConvertError: ' 04' is not a valid integer value"},
      {"hexadecimal", "0x4chat", "", "", "EConvertError: '0x4' is not a valid integer value"},
      {"non-ASCII digit", "0\xD9\xA1" "4chat", "", "", "EConvertError: '0\xD9\xA1' is not a valid integer value"},
      // name length past the end of the text
      {"past the end", "010chat", "", "", "TvrxWSException: Broker message name length 010 beyond the text"},
      {"inside a character", "001\xF0\x9F\x98\x80x", "", "",
       "TvrxWSException: Broker message name length 001 beyond the text"},
  };
  // Each case starts from "before" fields, so a refused read can be seen to leave them untouched.
  // A successful read must write back the same bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSBrokerMessage envelope;
    envelope.ID = "before";
    envelope.Text = "before";
    const std::string error = Raised([&] { envelope.Read(c.Wire); });
    if (!c.Error.empty()) {
      EXPECT_EQ(error, c.Error);
      EXPECT_EQ(envelope.ID, "before") << "a failed read leaves the fields alone";
      continue;
    }
    EXPECT_EQ(error, "nothing");
    EXPECT_EQ(envelope.ID, c.ID);
    EXPECT_EQ(envelope.Text, c.Text);
    EXPECT_EQ(envelope.Write(), c.Wire) << "written back byte for byte";
  }
}

// The three-digit field holds at most 999. A 1000-character name raises an error instead of being
// cut short.
TEST(BrokerEnvelope, NameThatDoesNotFitThreeDigitsIsNotWritten) {
  TvrxWSBrokerMessage envelope;
  envelope.ID = std::string(999, 'n');
  EXPECT_EQ(envelope.Write().substr(0, 3), "999");
  envelope.ID += "n";
  EXPECT_EQ(Raised([&] { envelope.Write(); }), "TvrxWSException: Broker message name too long: 1000 characters");
}

// A binary envelope is ten decimal digits, then the name, then the payload. After a read the
// stream holds only the payload. A refused read leaves the stream exactly as it was, even for
// lengths far past its end.
TEST(BrokerEnvelope, BinaryEnvelopesReadOrRefused) {
  const struct {
    const char* Name;
    std::string Wire;
    std::string ID, Payload, Error;
  } cases[] = {
      {"name and payload", "0000000003abcXY", "abc", "XY", ""},
      {"no name: the digits go too", "0000000000XY", "", "XY", ""},
      {"name only", "0000000002ab", "ab", "", ""},
      // short
      {"empty", "", "", "", "EReadError: Stream read error"},
      {"nine digits", "000000000", "", "", "EReadError: Stream read error"},
      // name length not ten digits
      {"letter", "000000000aXY", "", "", "EConvertError: '000000000a' is not a valid integer value"},
      {"blank", " 000000003abc", "", "", "EConvertError: ' 000000003' is not a valid integer value"},
      // name length past the end of the stream
      {"past the end", "0000000009abc", "", "", "EReadError: Stream read error"},
      {"largest length", "9999999999abc", "", "", "EReadError: Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSBrokerBinary envelope;
    TvrxStringStream stream(c.Wire);
    const std::string error = Raised([&] { envelope.Read(stream); });
    if (!c.Error.empty()) {
      EXPECT_EQ(error, c.Error);
      EXPECT_EQ(TListServer::Text(stream), c.Wire) << "a failed read leaves the stream alone";
      continue;
    }
    EXPECT_EQ(error, "nothing");
    EXPECT_EQ(envelope.ID, c.ID);
    EXPECT_EQ(TListServer::Text(stream), c.Payload);
    // The payload is left at position 0, ready to be read from its start.
    EXPECT_EQ(stream.Position(), 0);
    // The case with no name skips the write-back check.
    if (c.ID.empty()) continue;
    envelope.Write(stream);
    EXPECT_EQ(TListServer::Text(stream), c.Wire);
  }
}

// A sub-protocol behind the broker that logs what reaches it.
class TInner : public TvrxWSProtocol_Server_Base {
public:
  // Each instance logs what reaches it under its own name. The broker-event overrides show where
  // in the connect and disconnect order each inner protocol is called.
  TInner(TComponent* aOwner, std::vector<std::string>& aLog, std::string aName)
      : TvrxWSProtocol_Server_Base(aOwner), FLog(aLog), FName(std::move(aName)) {
    OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& t) { FLog.push_back(FName + ":" + t); };
    OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& d) {
      FLog.push_back(FName + ":binary:" + TListServer::Text(d));
    };
  }
  void DoBrokerConnect(const TvrxWSConnectionPtr&) override { FLog.push_back(FName + ":broker-connect"); }
  void DoBrokerBeforeDisconnect(const TvrxWSConnectionPtr&) override { FLog.push_back(FName + ":before-disconnect"); }
  void DoBrokerDisconnect(const TvrxWSConnectionPtr&) override { FLog.push_back(FName + ":broker-disconnect"); }

private:
  // A reference to the fixture's Log, which is declared first so that it is destroyed last.
  std::vector<std::string>& FLog;
  std::string FName;
};

// A server with a broker; the broker logs its own events.
struct TBrokerFixture {
  std::vector<std::string> Log;  // outlives the protocols that write to it
  TComponentPtr<TListServer> Server = TComponent::Create<TListServer>();
  TvrxWSProtocol_Broker_Server* Broker = TComponent::CreateOwned<TvrxWSProtocol_Broker_Server>(Server.get());
  std::shared_ptr<TMemoryConnection> Connection;

  // The broker's own events are logged with a "broker:" prefix, and its errors with "error:".
  TBrokerFixture() {
    Broker->SetServer(Server.get());
    Broker->OnConnect = [this](const TvrxWSConnectionPtr&) { Log.push_back("broker:connect"); };
    Broker->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) { Log.push_back("broker:disconnect"); };
    Broker->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& t) { Log.push_back("broker:" + t); };
    Broker->OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& d) {
      Log.push_back("broker:binary:" + TListServer::Text(d));
    };
    Broker->OnError = [this](const TvrxWSConnectionPtr&, const std::string& e) { Log.push_back("error:" + e); };
  }
  // Registering with the broker also registers the protocol with the broker's server, as the
  // lifetime test checks. A Guid makes "<Guid>.<Protocol>" a name that selects only this protocol.
  TInner* Inner(const std::string& aLogName, const std::string& aProtocol, const std::string& aGuid = "") {
    auto* p = TComponent::CreateOwned<TInner>(Server.get(), Log, aLogName);
    p->Protocol = aProtocol;
    p->Guid = aGuid;
    Broker->RegisterProtocol(p);
    return p;
  }
  void Connect() { Connection = Server->Accept(vrxBrokerProtocol); }
  // A text from the peer, routed by the server component as a reading thread does.
  std::vector<std::string> Receive(const std::string& aText) {
    Log.clear();
    Connection->MsgReceived = aText;
    Server->DoNotifyMessage(Connection);
    return Log;
  }
  // The connection's binary buffer is cleared first, so bytes from an earlier call cannot stay in
  // front of the new ones.
  std::vector<std::string> ReceiveBinary(const std::string& aBytes) {
    Log.clear();
    Connection->MsgBinaryReceived().Clear();
    Connection->MsgBinaryReceived().WriteText(aBytes);
    Server->DoNotifyBinary(Connection);
    return Log;
  }
};

using Lines = std::vector<std::string>;

// Both "chat" protocols match by name, and chat2, registered last, is called first. Letter case is
// ignored, and "g1.chat" reaches only the one with Guid g1. A name nobody has, and an empty text,
// log nothing, not even an error. With an empty name, the broker's own OnMessage gets the whole
// text, digits included. For binaries the ten digits are stripped before the broker's OnBinary.
TEST(Broker, DispatchesByNameLastRegisteredFirst) {
  TBrokerFixture f;
  f.Inner("chat", "chat", "g1");
  f.Inner("news", "news");
  f.Inner("chat2", "chat");
  f.Connect();
  const struct {
    const char* Name;
    std::string Wire;
    Lines Expected;
  } cases[] = {
      {"by name", "004chathello", {"chat2:hello", "chat:hello"}},
      {"letter case ignored", "004CHAThello", {"chat2:hello", "chat:hello"}},
      {"by Guid and name", "007g1.chathello", {"chat:hello"}},
      {"another protocol", "004newsflash", {"news:flash"}},
      {"nobody's name", "005otherhello", {}},
      {"no name: the broker's own event with the whole text", "000hello", {"broker:000hello"}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(f.Receive(c.Wire), c.Expected);
  }
  EXPECT_EQ(f.ReceiveBinary("0000000004newsXY"), (Lines{"news:binary:XY"}));
  EXPECT_EQ(f.ReceiveBinary("0000000000XY"), (Lines{"broker:binary:XY"}));
}

// Bad envelopes and exceptions thrown by an inner handler both reach the broker's OnError as
// "Error reading Broker Message: <message>.".
TEST(Broker, BadEnvelopeOrFailingHandlerIsReportedAsBrokerError) {
  TBrokerFixture f;
  TInner* chat = f.Inner("chat", "chat");
  f.Connect();
  EXPECT_EQ(f.Receive("abchello"),
            (Lines{"error:Error reading Broker Message: 'abc' is not a valid integer value."}));
  EXPECT_EQ(f.Receive("009chat"),
            (Lines{"error:Error reading Broker Message: Broker message name length 009 beyond the text."}));
  EXPECT_EQ(f.ReceiveBinary("0000000099chat"), (Lines{"error:Error reading Broker Message: Stream read error."}));
  chat->OnMessage = [](const TvrxWSConnectionPtr&, const std::string&) { throw Exception("handler failed"); };
  EXPECT_EQ(f.Receive("004chathello"), (Lines{"error:Error reading Broker Message: handler failed."}));
}

// On connect, the inner protocols are called in reverse order of registration, then the broker's
// own event. On disconnect, each inner before-disconnect runs, then the broker's disconnect, then
// each inner disconnect.
TEST(Broker, ConnectAndDisconnectReachEveryInnerProtocolAroundTheBrokersOwnEvents) {
  TBrokerFixture f;
  f.Inner("a", "a");
  f.Inner("b", "b");
  f.Connect();
  EXPECT_EQ(f.Log, (Lines{"b:broker-connect", "a:broker-connect", "broker:connect"}));
  f.Log.clear();
  f.Server->Drop(f.Connection);
  EXPECT_EQ(f.Log, (Lines{"b:before-disconnect", "a:before-disconnect", "broker:disconnect", "b:broker-disconnect",
                          "a:broker-disconnect"}));
}

// Unregistering clears both the Broker and the Server of the inner protocol. Freeing an inner
// protocol removes it from the broker. Freeing the broker clears Broker on the inner protocols
// still on the server.
TEST(Broker, RegistrationFollowsTheInnerProtocolsLifetime) {
  TBrokerFixture f;
  TInner* chat = f.Inner("chat", "chat");
  EXPECT_EQ(chat->Broker(), f.Broker);
  EXPECT_EQ(chat->Server(), f.Server.get()) << "registered with the broker's server as well";
  EXPECT_EQ(f.Server->GetProtocols(), std::string(vrxBrokerProtocol) + ",chat");
  f.Broker->UnRegisterProtocol(chat);
  EXPECT_EQ(chat->Broker(), nullptr);
  EXPECT_EQ(chat->Server(), nullptr);
  EXPECT_TRUE(f.Broker->InnerProtocols().empty());

  TInner* news = f.Inner("news", "news");
  f.Server->FreeComponent(news);
  EXPECT_TRUE(f.Broker->InnerProtocols().empty());
  f.Inner("news", "news");
  f.Server->FreeComponent(f.Broker);
  f.Broker = nullptr;
  EXPECT_EQ(static_cast<TInner*>(f.Server->Protocols().back())->Broker(), nullptr);
}

// second, registered last, is called first. Its handler removes first and registers eight new
// protocols, yet the message reaches only second. For the next message, second has no handler and
// first is gone, so exactly the eight late ones log it.
TEST(Broker, DispatchWalksACopyOfTheInnerList) {
  TBrokerFixture f;
  TInner* first = f.Inner("first", "chat");
  TInner* second = f.Inner("second", "chat");
  std::vector<TInner*> added;
  second->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& t) {
    f.Log.push_back("second:" + t);
    // Changing the broker's registrations from a handler: the message under way
    // goes to none of the protocols added meanwhile, and to none that left: a
    // protocol out of the broker gets nothing more from it. (The server's own list
    // is left alone: the server component expects it fixed during traffic.)
    first->SetBroker(nullptr);
    for (int i = 0; i < 8; ++i) {
      added.push_back(TComponent::CreateOwned<TInner>(f.Server.get(), f.Log, "late"));
      added.back()->Protocol = "chat";
      added.back()->SetBroker(f.Broker);
    }
  };
  f.Connect();
  EXPECT_EQ(f.Receive("004chathi"), (Lines{"second:hi"}));
  second->OnMessage = nullptr;
  EXPECT_EQ(f.Receive("004chatagain").size(), 8u);
}

// A handler may free its own inner protocol: the broker does not wait for the
// delivery it is in, and the message goes on to the next match.
TEST(Broker, AHandlerMayFreeItsOwnInnerProtocol) {
  // second is called first and frees itself; the message still goes on to first, and the broker
  // keeps one inner protocol.
  TBrokerFixture f;
  f.Inner("first", "chat");
  TInner* second = f.Inner("second", "chat");
  second->OnMessage = [&f, second](const TvrxWSConnectionPtr&, const std::string& t) {
    f.Log.push_back("second:" + t);
    f.Server->FreeComponent(second);
  };
  f.Connect();
  EXPECT_EQ(f.Receive("004chathi"), (Lines{"second:hi", "first:hi"}));
  EXPECT_EQ(f.Broker->InnerProtocols().size(), 1u);
  EXPECT_EQ(f.Receive("004chatagain"), (Lines{"first:again"}));
}

}  // namespace
}  // namespace protocol_broker_test
}  // namespace vrx
