/*
 * Exercises the WebSocket component's event routing, delivery modes, protocol matching, API
 * attachment and supervision timers, using in-memory connections and test doubles. Each test
 * builds a client or server component, optionally gives it sub-protocols or an API as owned
 * children, calls a DoNotify method directly as a reading thread would, and checks which handler
 * ran through a line log or counters. Asynchronous modes are drained by pumping
 * TThread::CheckSynchronize from the test thread, which plays the main thread. Timer tests poll
 * with WaitFor and read the counters TTestClient exposes.
 */
#include "WSTestDoubles.h"

#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "platform/net/IOHandlerMemory.h"
#include "platform/rtl/Threads.h"
#include "../../common/TestHex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace vrx::test {
namespace ws_component_test {
namespace {

// Records which receiver raised which event.
struct TLog {
  // Each entry is "<who>:<event>", with the text appended for messages; tests compare the whole
  // vector, so both order and count matter.
  std::vector<std::string> Lines;
  // Overwrites all seven handlers of c with lambdas that capture this, so the log must outlive any
  // delivery to c; binding the same component again replaces the earlier binding.
  void Bind(TvrxWSComponent_Base& c, const std::string& who) {
    c.OnConnect = [this, who](const TvrxWSConnectionPtr&) { Lines.push_back(who + ":connect"); };
    c.OnDisconnect = [this, who](const TvrxWSConnectionPtr&, int32_t) { Lines.push_back(who + ":disconnect"); };
    c.OnMessage = [this, who](const TvrxWSConnectionPtr&, const std::string& t) {
      Lines.push_back(who + ":message:" + t);
    };
    c.OnBinary = [this, who](const TvrxWSConnectionPtr&, const TvrxBytesStream&) {
      Lines.push_back(who + ":binary");
    };
    // The payload, opcode and final flag are ignored: only the fact that a fragment arrived is
    // logged.
    c.OnFragmented = [this, who](const TvrxWSConnectionPtr&, const TvrxBytesStream&, TOpcode, bool) {
      Lines.push_back(who + ":fragment");
    };
    c.OnError = [this, who](const TvrxWSConnectionPtr&, const std::string&) { Lines.push_back(who + ":error"); };
    c.OnException = [this, who](const TvrxWSConnectionPtr&, const Exception&) {
      Lines.push_back(who + ":exception");
    };
  }
};

// Client API double: every text offered to IsInternalMessage is recorded and refused with false,
// so it is never swallowed as internal and routing goes on; GetURL returns the URL field, which
// RegisterAPI copies onto the client.
class TTestAPI : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  std::vector<std::string> Internal;
  std::string URL;
  bool IsInternalMessage(const std::string& Text) override {
    Internal.push_back(Text);
    return false;
  }
  std::string GetURL() override { return URL; }
};

// Server API double that answers every default HTTP request with 404 and reports it handled; file
// responses do nothing. Used to attach to a server, or to be refused by a client.
class TServerAPI : public TvrxWSAPI_server {
public:
  using TvrxWSAPI_server::TvrxWSAPI_server;
  bool DoHTTPRequestDefault(const TvrxHTTPRequest&, TvrxHTTPResponse& R) override {
    R.Code = 404;
    return true;
  }
  void DoHTTPResponseFile(const TvrxHTTPRequest&, TvrxHTTPResponse&) override {}
};

// These values index both KindName and TRouteCase::Expected, so all three must keep the same
// order, and the routing loop relies on them being contiguous.
enum TKind { kConnect, kDisconnect, kMessage, kBinary, kFragment, kError, kException };
const char* KindName[] = {"connect", "disconnect", "message", "binary", "fragment", "error", "exception"};

// Fires one kind of notification on c as a reading thread would, first filling in the connection
// state that kind reads: the text "hi" for a message, the error text for an error; an exception
// gets both a text and a thrown exception.
void Notify(TvrxWSComponent& c, const TvrxWSConnectionPtr& conn, TKind k) {
  switch (k) {
    case kConnect: return c.DoNotifyConnect(conn);
    case kDisconnect: return c.DoNotifyDisconnect(conn);
    case kMessage: conn->MsgReceived = "hi"; return c.DoNotifyMessage(conn);
    case kBinary: return c.DoNotifyBinary(conn);
    case kFragment: return c.DoNotifyFragmented(conn, TvrxBytesStream(), opText, false);
    case kError: conn->SetMsgError("bad"); return c.DoNotifyError(conn);
    case kException: return c.DoException(conn, "boom", std::make_exception_ptr(TvrxWSException("boom")));
  }
}

// One row of the routing table: whether an API is attached, whether that API is in raw-message
// mode, and which protocol the connection agreed.
struct TRouteCase {
  const char* Name;
  bool WithAPI;
  bool RawMessages;
  std::string Protocol;  // agreed by the connection
  // Expected receivers per kind, in the order connect..exception.
  std::vector<std::string> Expected;
};

// For every case and every kind a fresh client is built with one sub-protocol "chat,news" and
// optionally an API, one notification fires, and the log must hold exactly the expected single
// line, or nothing when the expected receiver is empty.
TEST(WSComponentRouting, EachNotificationReachesTheRightReceiver) {
  // "CHAT" reaching proto shows that matching ignores case; in "unmatched protocol" an attached
  // API takes nothing, and of all kinds only the disconnect still falls back to the client's own
  // event.
  const std::vector<TRouteCase> cases = {
      {"own events", false, false, "", {"client", "client", "client", "client", "client", "client", "client"}},
      {"API takes all", true, false, "", {"api", "api", "api", "api", "api", "api", "api"}},
      {"raw messages", true, true, "", {"client", "client", "client", "client", "client", "client", "client"}},
      {"sub-protocol", true, false, "CHAT", {"proto", "proto", "proto", "proto", "proto", "proto", "proto"}},
      {"unmatched protocol", true, false, "other", {"", "client", "", "", "", "", ""}},
  };
  for (const TRouteCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    for (int k = kConnect; k <= kException; ++k) {
      SCOPED_TRACE(KindName[k]);
      // Rebuilt per kind so that state left by one notification, such as a held-back disconnected
      // connection, cannot affect the next check.
      auto client = TComponent::Create<TTestClient>();
      auto* proto = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
      proto->Protocol = "chat,news";
      client->RegisterProtocol(proto);
      TLog log;
      log.Bind(*client, "client");
      log.Bind(*proto, "proto");
      TTestAPI* api = nullptr;
      if (tc.WithAPI) {
        api = TComponent::CreateOwned<TTestAPI>(client.get());
        api->RawMessages = tc.RawMessages;
        log.Bind(*api, "api");
        // Handlers are bound before SetClient, so the API can log from its very first delivery.
        api->SetClient(client.get());
      }
      auto conn = std::make_shared<TMemoryConnection>();
      conn->Protocol = tc.Protocol;
      Notify(*client, conn, TKind(k));
      std::vector<std::string> expected;
      // Built the way TLog writes it; for kMessage with receiver "api" it becomes
      // "api:message:hi".
      if (!tc.Expected[k].empty()) expected.push_back(tc.Expected[k] + ":" + KindName[k] + (k == kMessage ? ":hi" : ""));
      EXPECT_EQ(log.Lines, expected);
    }
  }
}

// In raw-message mode the API's IsInternalMessage sees each text first; because TTestAPI returns
// false, the client's own OnMessage still gets the same text.
TEST(WSComponentRouting, WithRawMessagesTheAPISeesEveryTextFirst) {
  auto client = TComponent::Create<TTestClient>();
  auto* api = TComponent::CreateOwned<TTestAPI>(client.get());
  api->RawMessages = true;
  api->SetClient(client.get());
  TLog log;
  log.Bind(*client, "client");
  auto conn = std::make_shared<TMemoryConnection>();
  conn->MsgReceived = "t1";
  client->DoNotifyMessage(conn);
  EXPECT_EQ(api->Internal, std::vector<std::string>{"t1"});
  EXPECT_EQ(log.Lines, std::vector<std::string>{"client:message:t1"});
}

// Two sub-protocols share the name "chat" and a third carries the broker protocol; the
// connection's agreed protocol decides which single receiver gets the disconnect.
TEST(WSComponentRouting, DisconnectGoesToTheFirstMatchThenToTheBrokerThenToTheComponent) {
  struct Case {
    const char* Protocol;  // agreed by the connection
    const char* Expected;
  };
  // "chat" matches both first and second, yet only first is told, so the walk stops at its first
  // match; a protocol nobody registered falls back to the client.
  const Case cases[] = {
      {"chat", "first:disconnect"},
      {"g.Broker.VRXWebSockets.NET,chat2", "broker:disconnect"},
      {"other", "client:disconnect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Protocol);
    auto client = TComponent::Create<TTestClient>();
    auto* first = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
    auto* second = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
    auto* broker = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
    first->Protocol = second->Protocol = "chat";
    broker->Protocol = vrxBrokerProtocol;
    // The order of these SetClient calls sets the order the walk visits them in, which the "chat"
    // row depends on.
    for (auto* p : {first, second, broker}) p->SetClient(client.get());
    TLog log;
    log.Bind(*client, "client");
    log.Bind(*first, "first");
    log.Bind(*second, "second");
    log.Bind(*broker, "broker");
    auto conn = std::make_shared<TMemoryConnection>();
    conn->Protocol = c.Protocol;
    client->DoNotifyDisconnect(conn);
    EXPECT_EQ(log.Lines, std::vector<std::string>{c.Expected});
    // Whoever took it, the client's held-back rule keeps the object for its thread.
    EXPECT_EQ(client->HeldConnection(), conn);
    EXPECT_FALSE(conn->Freed());
  }
}

// An API taking the disconnect does not free the connection: the client holds it back and frees it
// only when the next connection is dropped and takes its place.
TEST(WSComponentRouting, AnAPIsDisconnectKeepsTheClientsHeldBackConnection) {
  auto client = TComponent::Create<TTestClient>();
  auto* api = TComponent::CreateOwned<TTestAPI>(client.get());
  api->SetClient(client.get());
  int disconnects = 0;
  api->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { ++disconnects; };
  auto first = std::make_shared<TMemoryConnection>();
  client->DoNotifyDisconnect(first);
  EXPECT_EQ(disconnects, 1);
  // Delivered in the reading thread, which is still inside the connection.
  EXPECT_FALSE(first->Freed());
  // The second drop replaces the held connection, which releases the first one.
  client->DoNotifyDisconnect(std::make_shared<TMemoryConnection>());
  EXPECT_TRUE(first->Freed());
}

// On a server the dropped connection is neither freed nor held: it is put on a clean-up list and
// freed only by the clean-up run.
TEST(WSComponentRouting, AServerAPIsDisconnectGoesThroughTheCleanUpList) {
  auto server = TComponent::Create<TTestServer>();
  auto* api = TComponent::CreateOwned<TServerAPI>(server.get());
  api->SetServer(server.get());
  auto conn = std::make_shared<TMemoryConnection>();
  server->DoNotifyConnect(conn);
  server->DoNotifyDisconnect(conn);
  EXPECT_FALSE(conn->Freed());
  EXPECT_EQ(server->ConnectionsToFreeCount(), 1);
  // Starting and then stopping the clean-up leaves the listed connection freed once the stop
  // returns.
  server->DoStartConnectionsFree();
  server->DoStopConnectionsFree();
  EXPECT_TRUE(conn->Freed());
}

// In asynchronous mode a handshake raised on a connection thread runs OnHandshake on the main
// thread and blocks until it ends, so the header it adds is already in the response when
// DoNotifyHandshake returns.
TEST(WSComponentHandshake, DeferredModesRunTheHandlerInTheMainThreadAndWait) {
  auto server = TComponent::Create<TTestServer>();
  server->SetNotifyEvents(neAsynchronous);
  bool inMain = false;
  server->OnHandshake = [&](const TvrxWSConnectionPtr&, TvrxStringList& headers) {
    inMain = TThread::IsMainThread();
    headers.push_back("X-Test: 1");
  };
  auto conn = std::make_shared<TMemoryConnection>();
  std::atomic<bool> done{false};
  TvrxStringList seen;
  // Plays the connection's reading thread; seen is only read by the test after join, so no lock is
  // needed.
  std::thread connection([&] {
    server->DoNotifyHandshake(conn);
    seen = conn->HeadersResponse();
    done = true;
  });
  while (!done) TThread::CheckSynchronize(10);
  connection.join();
  EXPECT_TRUE(inMain);
  EXPECT_EQ(seen, TvrxStringList{"X-Test: 1"});
}

// A text sub-protocol over raw TCP hands the received bytes on as text: that text
// is valid UTF-8 (bytes that are not become U+FFFD). A binary sub-protocol keeps
// the bytes as they came.
TEST(WSComponentRouting, RawTCPBytesHandedOnAsTextAreValidUTF8) {
  // The same bytes go through a text and a binary sub-protocol; with RFC6455 off the client
  // handles the connection as raw TCP.
  for (TwsProtocolMessage type : {msgText, msgBinary}) {
    SCOPED_TRACE(type == msgText ? "text protocol" : "binary protocol");
    auto client = TComponent::Create<TTestClient>();
    client->Specifications().RFC6455 = false;
    auto* proto = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
    proto->Protocol = "chat";
    proto->MsgType = type;
    proto->SetClient(client.get());
    std::vector<std::string> texts, binaries;
    proto->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) { texts.push_back(aText); };
    proto->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      binaries.emplace_back(aData.Bytes().begin(), aData.Bytes().end());
    };
    auto conn = std::make_shared<TMemoryConnection>();
    conn->Protocol = "chat";
    conn->MsgBinaryReceived().WriteText("a\xFF" "b\xC3\xA9");
    // Raw TCP data always enters through DoNotifyBinary; the matched protocol's MsgType decides
    // whether OnMessage or OnBinary receives it.
    client->DoNotifyBinary(conn);
    if (type == msgText) {
      EXPECT_EQ(texts, std::vector<std::string>{"a\xEF\xBF\xBD" "b\xC3\xA9"});
      EXPECT_TRUE(binaries.empty());
    } else {
      EXPECT_EQ(binaries, std::vector<std::string>{"a\xFF" "b\xC3\xA9"});
      EXPECT_TRUE(texts.empty());
    }
  }
}

// A real Indy connection whose handshake does nothing, so frames can be read straight from the
// in-memory pipe as on an open link.
class TStreamConnection final : public TvrxWSConnection_Indy {
protected:
  void DoHandshake() override {}
};

// What ends a stream-bound connection decides the code OnDisconnect gets: the
// peer's code, 1005 for a close without one, the violation's code for a violation.
TEST(WSComponentRouting, OnDisconnectGetsThePeersCodeOr1005OrTheViolationsCode) {
  // Each Input is one frame the client reads from the server, and Code is the value OnDisconnect
  // must receive for it.
  const struct {
    const char* Name;
    std::string Input;  // what the client reads from the server
    int32_t Code;
  } cases[] = {
      {"close with a code", Hex("88 02 0F A0"), 4000},
      {"close without a code", Hex("88 00"), 1005},
      {"reserved opcode", Hex("83 00"), 1002},
      {"text that is not UTF-8", Hex("81 02 C3 28"), 1007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Two connected memory handlers: whatever is written to peer is read on local.
    auto [local, peer] = TIdIOHandlerMemory::Pair();
    auto connection = std::make_shared<TStreamConnection>();
    connection->Transport = trpRFC6455;
    connection->SetEnabled(true);
    // Zero time-outs keep reading and closing from waiting, and with disconnect exceptions off a
    // protocol violation ends the connection without throwing out of ReadData.
    connection->ReadTimeOut = 0;
    connection->CloseWaitTimeOut = 0;
    connection->RaiseDisconnectExceptions = false;
    connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(local));
    auto client = TComponent::Create<TTestClient>();
    std::vector<int32_t> codes;
    client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) { codes.push_back(aCode); };
    peer->Write(c.Input);
    // Empty body: keeps polling until the source has nothing more, so every written byte is
    // buffered before the single ReadData.
    while (local->CheckForDataOnSource(0)) {
    }
    connection->ReadData(false);
    // One read must already have ended the connection in every case, so the code is fixed before
    // the client is notified.
    ASSERT_TRUE(connection->Disconnected());
    client->DoNotifyDisconnect(connection);
    EXPECT_EQ(codes, std::vector<int32_t>{c.Code});
  }
}

// Matching ignores letter case, accepts the protocol's Guid as a prefix and accepts an offered
// comma list; a different Guid prefix does not match.
TEST(WSComponentRouting, ProtocolNamesMatchWithGuidPrefixAndInAnyLetterCase) {
  auto client = TComponent::Create<TTestClient>();
  // Built without an owner and never registered: it exists only to be matched against.
  TvrxWSProtocol p(nullptr);
  p.Protocol = "chat,news";
  p.Guid = "g1";
  EXPECT_TRUE(client->IsProtocolMatch("NEWS", p));
  EXPECT_TRUE(client->IsProtocolMatch("g1.Chat", p));
  EXPECT_TRUE(client->IsProtocolMatch("G1.CHAT,NEWS", p));
  EXPECT_FALSE(client->IsProtocolMatch("g2.chat", p));
}

// The broker name comes first and each item of a protocol object gets its Guid as prefix, so Guid
// "g" with "chat,news" gives "g.chat,g.news"; unregistering the broker removes just that name.
TEST(WSComponentRouting, GetProtocolsListsTheBrokerFirstAndPrefixesGuids) {
  auto client = TComponent::Create<TTestClient>();
  auto* a = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
  a->Protocol = "chat,news";
  a->Guid = "g";
  a->SetClient(client.get());
  // A plain name is registered here, without any protocol object behind it.
  client->RegisterProtocol(vrxBrokerProtocol);
  EXPECT_EQ(client->GetProtocols(), std::string(vrxBrokerProtocol) + ",g.chat,g.news");
  client->UnRegisterProtocol(vrxBrokerProtocol);
  EXPECT_EQ(client->GetProtocols(), "g.chat,g.news");
}

// A protocol list written with blanks after its commas offers plain names (a quoted
// item is no protocol token) and matches each of them.
TEST(WSComponentRouting, ItemsOfAProtocolListAreTrimmed) {
  // Blanks around the items of the protocol's own list are trimmed both when listing and when
  // matching.
  auto client = TComponent::Create<TTestClient>();
  auto* p = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
  p->Protocol = "chat, superchat";
  p->SetClient(client.get());
  EXPECT_EQ(client->GetProtocols(), "chat,superchat");
  EXPECT_TRUE(client->IsProtocolMatch("superchat", *p));
  EXPECT_TRUE(client->IsProtocolMatch("chat", *p));
  // Blanks on the offered side are not trimmed, so " superchat" does not match.
  EXPECT_FALSE(client->IsProtocolMatch(" superchat", *p));
  p->Guid = "g";
  // Changed after registration and still seen by GetProtocols, so the list is read from the object
  // each time; blank and empty items are dropped.
  p->Protocol = " chat ,  news ,";
  EXPECT_EQ(client->GetProtocols(), "g.chat,g.news") << "empty items are dropped";
  EXPECT_TRUE(client->IsProtocolMatch("g.news", *p));
}

// Messages are routed on reading threads while the application may still register
// sub-protocols: a registration that grows the list must not pull it from under a
// walk in progress (before, the walk read freed memory once the list reallocated).
TEST(WSComponentRouting, RegisteringProtocolsWhileMessagesAreRoutedIsSafe) {
  // A reader thread keeps routing "chat" messages while the test thread grows the list by 300
  // names; it must not crash and every registration must count.
  auto client = TComponent::Create<TTestClient>();
  auto* chat = TComponent::CreateOwned<TvrxWSProtocol_Client>(client.get());
  chat->Protocol = "chat";
  client->RegisterProtocol(chat);
  std::atomic<int> routed{0};
  chat->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string&) { ++routed; };
  std::atomic<bool> done{false};
  std::thread reader([&] {
    auto conn = std::make_shared<TMemoryConnection>();
    conn->Protocol = "chat";
    conn->MsgReceived = "hi";
    while (!done.load()) client->DoNotifyMessage(conn);
  });
  // Register only once routing runs, and keep routing while the list grows.
  while (routed.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 300; ++i) client->RegisterProtocol("p" + std::to_string(i));
  done = true;
  reader.join();
  // The "chat" object plus the 300 names "p0".."p299" give 301.
  EXPECT_EQ(client->Protocols().size(), 301u);
}

// A delivering thread keeps the route snapshot it took last: every change of an API,
// on any component, and a delivery made from inside another must still reach the API
// attached at that moment.
TEST(WSComponentRouting, EachDeliveryReachesTheAPIAttachedAtThatMoment) {
  // Shared by all the APIs, in delivery order, as "<api>:<text>".
  std::vector<std::string> got;
  // The API is owned by aClient, so it goes with the component, and SetClient replaces whatever
  // API was attached before.
  auto attach = [&](TTestClient& aClient, const std::string& aName) {
    auto* api = TComponent::CreateOwned<TTestAPI>(&aClient);
    api->OnMessage = [&got, aName](const TvrxWSConnectionPtr&, const std::string& t) {
      got.push_back(aName + ":" + t);
    };
    api->SetClient(&aClient);
    return api;
  };
  // A fresh connection with no agreed protocol, so the message goes to the attached API.
  auto deliver = [](TvrxWSComponent& aClient, const std::string& aText) {
    auto conn = std::make_shared<TMemoryConnection>();
    conn->MsgReceived = aText;
    aClient.DoNotifyMessage(conn);
  };
  auto c1 = TComponent::Create<TTestClient>();
  auto c2 = TComponent::Create<TTestClient>();
  TTestAPI* a1 = attach(*c1, "a1");
  attach(*c2, "a2");
  deliver(*c1, "1");
  deliver(*c2, "2");
  deliver(*c1, "3");
  // Another API on the component last delivered to.
  a1->SetClient(nullptr);
  TTestAPI* a3 = attach(*c1, "a3");
  deliver(*c1, "4");
  // A component made after another is gone, maybe at its address.
  c2.reset();
  auto c4 = TComponent::Create<TTestClient>();
  attach(*c4, "a4");
  deliver(*c4, "5");
  // From inside a delivery: both components' APIs change, so the routes the outer
  // delivery still stands in are no longer any table's, then the inner component is
  // delivered to (ASan: the outer routes must outlive it).
  a3->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& t) {
    got.push_back("a3:" + t);
    if (t != "6") return;
    attach(*c1, "a6");
    attach(*c4, "a5");
    deliver(*c4, "7");
    got.push_back("a3:after");
  };
  deliver(*c1, "6");
  deliver(*c1, "8");
  deliver(*c4, "9");
  EXPECT_EQ(got, (std::vector<std::string>{"a1:1", "a2:2", "a1:3", "a3:4", "a4:5", "a3:6", "a5:7", "a3:after", "a6:8",
                                           "a5:9"}));
}

// A walk over the sub-protocols goes on over the routes it started with after a
// handler changed them and delivered to another component (ASan: they must outlive
// that delivery).
TEST(WSComponentRouting, AWalkOverSubProtocolsKeepsItsRoutesThroughADeliveryInside) {
  // c1 walks two sub-protocols; chat's handler grows c1's list and delivers to c2 from inside the
  // walk, which must end over its first routes without calling news.
  auto c1 = TComponent::Create<TTestClient>();
  auto c2 = TComponent::Create<TTestClient>();
  std::vector<std::string> got;
  auto* api = TComponent::CreateOwned<TTestAPI>(c2.get());
  api->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& t) { got.push_back("api:" + t); };
  api->SetClient(c2.get());
  auto* chat = TComponent::CreateOwned<TvrxWSProtocol_Client>(c1.get());
  chat->Protocol = "chat";
  c1->RegisterProtocol(chat);
  auto* news = TComponent::CreateOwned<TvrxWSProtocol_Client>(c1.get());
  news->Protocol = "news";
  c1->RegisterProtocol(news);
  auto conn = std::make_shared<TMemoryConnection>();
  conn->Protocol = "chat";
  chat->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& t) {
    got.push_back("chat:" + t);
    c1->RegisterProtocol("extra");
    auto other = std::make_shared<TMemoryConnection>();
    other->MsgReceived = "inner";
    c2->DoNotifyMessage(other);
  };
  conn->MsgReceived = "outer";
  c1->DoNotifyMessage(conn);
  EXPECT_EQ(got, (std::vector<std::string>{"chat:outer", "api:inner"}));
  // "chat", "news" and the name "extra" added inside the handler.
  EXPECT_EQ(c1->Protocols().size(), 3u);
}

// A server API is refused with an exception and the client's API stays unset; a client API's URL
// is copied at once, the link is set on both sides, and detaching clears the client's API again.
TEST(WSComponentClient, RegisteringAServerAPIFailsAndAnAPIURLIsTakenAtOnce) {
  auto client = TComponent::Create<TTestClient>();
  TServerAPI server(nullptr);
  try {
    client->RegisterAPI(&server);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error API: TvrxWSAPI_server not supported.");
  }
  EXPECT_EQ(client->API(), nullptr);
  TTestAPI api(nullptr);
  api.URL = "ws://example.test/hub";
  client->RegisterAPI(&api);
  EXPECT_EQ(client->URL, "ws://example.test/hub");
  EXPECT_EQ(api.Client(), client.get());
  api.SetClient(nullptr);
  EXPECT_EQ(client->API(), nullptr);
}

// An API destroyed while attached detaches itself, so the client never keeps a dangling API.
TEST(WSComponentClient, DestroyingAnAttachedAPIClearsTheClientsReference) {
  auto client = TComponent::Create<TTestClient>();
  {
    auto api = TComponent::Create<TTestAPI>();
    api->SetClient(client.get());
    EXPECT_EQ(client->API(), api.get());
  }
  EXPECT_EQ(client->API(), nullptr);
}

// In both modes OnDisconnect sees the connection still alive; neNoSync also sets
// FreeConnectionOnDestroy and holds the connection back until the next drop, while neAsynchronous
// frees it once the queued event has run.
TEST(WSComponentDelivery, DisconnectFreesTheConnectionAfterTheEventInEveryMode) {
  for (TwsNotifyEvent mode : {neNoSync, neAsynchronous}) {
    auto client = TComponent::Create<TTestClient>();
    client->SetNotifyEvents(mode);
    EXPECT_EQ(client->FreeConnectionOnDestroy, mode == neNoSync);
    bool freedDuringEvent = true;
    auto conn = std::make_shared<TMemoryConnection>();
    client->OnDisconnect = [&](const TvrxWSConnectionPtr& c, int32_t) { freedDuringEvent = c->Freed(); };
    client->DoNotifyDisconnect(conn);
    // Runs the queued disconnect event of the asynchronous mode.
    TThread::CheckSynchronize();
    EXPECT_FALSE(freedDuringEvent);
    if (mode == neNoSync) {
      // Held back until the next drop: the reading thread may still be inside it.
      EXPECT_FALSE(conn->Freed());
      EXPECT_EQ(client->HeldConnection(), conn);
      client->DoNotifyDisconnect(std::make_shared<TMemoryConnection>());
    }
    EXPECT_TRUE(conn->Freed());
  }
}

// While queuing is on nothing is delivered; turning it off replays the held texts first and then
// the binaries, so the binary that arrived first is logged last.
TEST(WSComponentDelivery, HeldMessagesReplayMessagesBeforeBinaries) {
  auto client = TComponent::Create<TTestClient>();
  TLog log;
  log.Bind(*client, "c");
  client->SetQueueMessages(true);
  auto conn = std::make_shared<TMemoryConnection>();
  client->DoNotifyBinary(conn);
  conn->MsgReceived = "1";
  client->DoNotifyMessage(conn);
  conn->MsgReceived = "2";
  client->DoNotifyMessage(conn);
  EXPECT_TRUE(log.Lines.empty());
  client->SetQueueMessages(false);
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"c:message:1", "c:message:2", "c:binary"}));
}

// Messages raised on another thread in asynchronous mode wait for the main thread: nothing runs at
// join, and pumping delivers both in arrival order.
TEST(WSComponentDelivery, AsynchronousRunnerDeliversAllPendingInOrder) {
  auto client = TComponent::Create<TTestClient>();
  client->SetNotifyEvents(neAsynchronous);
  TLog log;
  log.Bind(*client, "c");
  std::thread reader([&] {
    auto conn = std::make_shared<TMemoryConnection>();
    conn->MsgReceived = "a";
    client->DoNotifyMessage(conn);
    conn->MsgReceived = "b";
    client->DoNotifyMessage(conn);
  });
  reader.join();
  EXPECT_TRUE(log.Lines.empty());
  // Empty body: pumps until CheckSynchronize reports that nothing ran.
  while (TThread::CheckSynchronize()) {
  }
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"c:message:a", "c:message:b"}));
}

// An exception with an empty message is reported with the text handed to DoException instead; a
// null connection is accepted.
TEST(WSComponentDelivery, ExceptionWithEmptyMessageShowsTheErrorText) {
  auto client = TComponent::Create<TTestClient>();
  std::string seen;
  client->OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) { seen = e.Message(); };
  client->DoException(nullptr, "fallback", std::make_exception_ptr(Exception("")));
  EXPECT_EQ(seen, "fallback");
}

// ---- Supervision timers ----

TEST(WSComponentTimers, HeartBeatPingsAtItsIntervalAndAPongKeepsTheLinkUp) {
  // AutoPong makes the memory connection answer every ping, so no time-out fires while at least
  // two beats are counted and two writes recorded.
  auto client = TComponent::Create<TTestClient>();
  client->Connection = std::make_shared<TMemoryConnection>();
  client->Connection->AutoPong = true;
  client->IsActive = true;
  // The time-out ticks between heart-beats; should a late one meet the next ping
  // before its pong, it still judges the ping it was armed for (TTestClient).
  client->HeartBeat().Enabled = true;
  client->HeartBeat().Interval = 2;
  client->HeartBeat().Timeout = 1;
  client->DoStartHeartBeat();
  ASSERT_TRUE(WaitFor([&] { return client->HeartBeats >= 2; }, 10000));
  EXPECT_EQ(client->TimeOuts, 0);
  EXPECT_GE(client->Connection->Written().size(), 2u);
  client->DoStopHeartBeat();
  EXPECT_FALSE(client->HeartBeatActive());
}

// No AutoPong here, so the ping goes unanswered: the time-out drops the client, the watchdog
// reconnects it, and once connected the watchdog stops itself.
TEST(WSComponentTimers, TimeOutFiresWithoutPongAndWatchDogReconnects) {
  auto client = TComponent::Create<TTestClient>();
  client->Connection = std::make_shared<TMemoryConnection>();
  client->IsActive = true;
  // Time-out and heart-beat ticks must not coincide: a second heart-beat tick racing
  // the time-out would arm another time-out that drops the reconnected client again.
  client->HeartBeat().Enabled = true;
  client->HeartBeat().Interval = 2;
  client->HeartBeat().Timeout = 1;
  client->WatchDog().Enabled = true;
  client->WatchDog().Interval = 1;
  client->DoStartHeartBeat();
  ASSERT_TRUE(WaitFor([&] { return client->TimeOuts >= 1; }));
  ASSERT_TRUE(WaitFor([&] { return client->Reconnects >= 1; }));
  EXPECT_TRUE(client->IsActive);
  EXPECT_TRUE(WaitFor([&] { return !client->WatchDogActive(); }));
}

// Interval zero leaves the heart-beat stopped even though it is enabled.
TEST(WSComponentTimers, HeartBeatIntervalZeroNeverStarts) {
  auto client = TComponent::Create<TTestClient>();
  client->HeartBeat().Enabled = true;
  client->HeartBeat().Interval = 0;
  client->DoStartHeartBeat();
  EXPECT_FALSE(client->HeartBeatActive());
}

// A stopped heart-beat starts again and goes on counting beats past the count it had when stopped.
TEST(WSComponentTimers, HeartBeatRunsAgainAfterStop) {
  auto client = TComponent::Create<TTestClient>();
  client->Connection = std::make_shared<TMemoryConnection>();
  client->Connection->AutoPong = true;
  client->HeartBeat().Enabled = true;
  client->HeartBeat().Interval = 1;
  client->DoStartHeartBeat();
  ASSERT_TRUE(WaitFor([&] { return client->HeartBeats >= 1; }));
  client->DoStopHeartBeat();
  int before = client->HeartBeats;
  client->DoStartHeartBeat();
  EXPECT_TRUE(WaitFor([&] { return client->HeartBeats > before; }));
}

// The watchdog stops itself from its own tick; it stays with the component, runs
// again on a start, and goes with the component: no thread of it is left behind.
TEST(WSComponentTimers, WatchDogStopsItselfAfterItsAttempts) {
  // Running threads before the component exists, compared after it is destroyed so no watchdog
  // thread may outlive it.
  const int threads = TThread::RunningThreads();
  auto client = TComponent::Create<TTestClient>();
  client->IsActive = true;  // stays "connected": ticks only count
  client->WatchDog().Enabled = true;
  client->WatchDog().Interval = 1;
  // After two ticks the watchdog stops itself; with the attempt count reset to zero a new start
  // ticks again, and the total can reach 3 only with a tick from the second run.
  client->WatchDog().Attempts = 2;
  client->DoStartWatchDog();
  ASSERT_TRUE(WaitFor([&] { return !client->WatchDogActive(); }));
  EXPECT_EQ(client->WatchDogAttempts(), 2);
  client->SetWatchDogAttempts(0);
  client->DoStartWatchDog();
  EXPECT_TRUE(WaitFor([&] { return client->WatchDogTicks >= 3; }));
  // Destroying the client while its watchdog may still run must also end the watchdog's thread.
  client.reset();
  EXPECT_EQ(TThread::RunningThreads(), threads);
}

}  // namespace
}  // namespace ws_component_test
}  // namespace vrx::test
