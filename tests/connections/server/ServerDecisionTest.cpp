// The decision on a server connection's first request, over the in-memory IO handler
// pair: a table of requests in, answers out and events raised; then the paths that
// need more than one connection or go on to the connection's reader (XHR posts to an
// event stream, the handshake after an accepted upgrade, raw TCP, the watchdog probe)
// and the documents' placeholders.
#include "connections/server/vrxWebSocket_ServerDecision.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxWebSocket_Resources.h"
#include "platform/net/IOHandlerMemory.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>

namespace vrx {
namespace server_decision_test {
namespace {

// A server component without a listener: the test lists its connections.
class TServer : public TvrxWSComponent_Server {
public:
  using TvrxWSComponent_Server::TvrxWSComponent_Server;

  // The broadcast and write overrides do nothing, and the writes report false; the decision writes
  // through each connection.
  void Broadcast(const std::string&, const std::string&, const std::string&, const TvrxStringList&,
                 const TvrxStringList&) override {}
  void Broadcast(const TvrxBytesStream&, const std::string&, const std::string&, const TvrxStringList&,
                 const TvrxStringList&, int32_t, TwsStreaming) override {}
  bool WriteData(const std::string&, const std::string&) override { return false; }
  bool WriteData(const std::string&, const TvrxBytesStream&, int32_t, TwsStreaming) override { return false; }
  // Returns the list with FLock held; every caller must call UnLockList afterwards.
  std::vector<TvrxWSConnectionPtr>& LockList() override {
    FLock.lock();
    return List;
  }
  void UnLockList() override { FLock.unlock(); }

  // Client adds every connection here, so the decision can find an event stream by its Guid.
  std::vector<TvrxWSConnectionPtr> List;

protected:
  void OnHeartBeatTimeoutEvent(TvrxTimer*) override {}
  void OnHeartBeatTimeoutExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnHeartBeatEvent(TvrxTimer*) override {}
  void OnHeartBeatExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnWatchDogExceptionEvent(TvrxTimer*, const Exception&) override {}

private:
  std::mutex FLock;
};

// A sub-protocol that answers posts with what it was given.
class TEchoProtocol : public TvrxWSProtocol_Server {
public:
  using TvrxWSProtocol_Server::TvrxWSProtocol_Server;
  // In "a protocol post", /vrx/protocol/chat/a/b with body "hi" answers "echo a/b hi", so
  // aDocument is the path after the protocol's name.
  std::string DoHTTPRequest(const TvrxWSConnectionPtr&, const std::string& aDocument,
                            const std::string& aBody) override {
    return "echo " + aDocument + " " + aBody;
  }
};

const char* TransportName(TwsTransport aTransport) {
  switch (aTransport) {
    case trpSSE: return "sse";
    case trpTCP: return "tcp";
    case trpRFC6455: return "ws";
    case trpHTTP: return "http";
    default: return "other";
  }
}

struct Fixture {
  TComponentPtr<TServer> Server = TComponent::Create<TServer>();
  TvrxWSOptionsServer Options;
  TvrxWSAuthenticationServer_Options Auth;
  TvrxWSFallBack_Options FallBack;
  // Decision is built from the four members above it. Setups change them afterwards and expect the
  // change to hold.
  TvrxWSServerDecision Decision{*Server, Options, Auth, FallBack};
  // The server's further names, copied into each connection (ServerHostNames).
  std::string HostNames;
  std::vector<std::string> Events;

  Fixture() {
    Auth.AuthUsers = {"user1=pw"};
    Server->OnConnect = [this](const TvrxWSConnectionPtr& c) {
      Events.push_back(std::string("connect:") + TransportName(c->Transport.load()));
    };
    Server->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) {
      Events.push_back("message:" + aText);
    };
    Server->OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      Events.push_back("binary:" + std::string(aData.Bytes().begin(), aData.Bytes().end()));
    };
  }
  void AuthenticationOn() {
    Auth.Enabled = true;
    Auth.Basic.Enabled = true;
  }
  std::string EventsText() const {
    std::string text;
    for (const std::string& e : Events) text += (text.empty() ? "" : ";") + e;
    return text;
  }
};

// A connection the server accepted: listed, its hooks bound as the listening server
// binds them. The test plays the client at the other end.
struct Client {
  Fixture& F;
  std::shared_ptr<TIdIOHandlerMemory> Local, Peer;
  TvrxWSConnectionServerPtr Connection = std::make_shared<TvrxWSConnectionServer>();

  explicit Client(Fixture& aFixture, const TIdSocketBinding& aBinding = {"127.0.0.1", 50001, "127.0.0.1", 8080, Id_IPv4})
      : F(aFixture) {
    std::tie(Local, Peer) = TIdIOHandlerMemory::Pair(aBinding);
    Connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(Local));
    // Reads do not wait, and a request head has 300 ms, so a short or closed request ends quickly.
    Connection->ReadTimeOut = 0;
    Connection->RequestHeadTimeOutMs = 300;
    // Copied once, so the fixture's HostNames must be set before the Client is made; case setups
    // run before it.
    Connection->ServerHostNames = F.HostNames;
    // The hooks store what was received in the connection, then have the server raise its event,
    // so Events shows what the application would see.
    Connection->OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& aText) {
      c->MsgReceived = aText;
      F.Server->DoNotifyMessage(c);
    };
    Connection->OnBinary = [this](const TvrxWSConnectionPtr& c, const TvrxBytesStream& aData) {
      c->MsgBinaryReceived() = aData;
      F.Server->DoNotifyBinary(c);
    };
    Connection->OnUpdate = [this](const TvrxWSConnectionPtr& c, int32_t aType) {
      // Only an update of type 1 on an enabled connection counts as a connect, so a refused
      // connection is never announced.
      if (aType == 1 && c->Enabled()) F.Server->DoNotifyConnect(c);
    };
    F.Server->List.push_back(Connection);
  }
  // The whole request is written before DoFirstRequest runs, so it reads from bytes already
  // buffered.
  TvrxWSRequestOutcome Send(const std::string& aBytes) {
    Peer->Write(aBytes);
    return F.Decision.DoFirstRequest(Connection);
  }
  std::string Answer() {
    std::string out;
    while (Peer->CheckForDataOnSource(0)) {
    }
    Peer->ReadBuffered(out, -1);
    return out;
  }
};

// The Host line matches the default server binding, and no Origin line is sent.
std::string Upgrade(const std::string& aTarget, const std::string& aExtra = "") {
  return "GET " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + aExtra + "\r\n";
}

std::string Get(const std::string& aTarget, const std::string& aExtra = "") {
  return "GET " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + aExtra + "\r\n";
}

std::string Post(const std::string& aTarget, const std::string& aBody, const std::string& aExtra = "") {
  return "POST " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + aExtra +
         "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

// The exact head of every bodiless answer, in the order the decision writes it.
std::string Status(int aCode, const std::string& aReason, const std::string& aExtra = "") {
  return "HTTP/1.1 " + std::to_string(aCode) + " " + aReason + "\r\nConnection: close\r\n" + aExtra +
         "Server: vrxWebSockets 2023.2.0\r\nContent-Length: 0\r\n\r\n";
}

const std::string kBasic = "Authorization: Basic " + vrxEncodeBase64("user1:pw") + "\r\n";

// A request from a page on evil.example:8080, a name now pointed at this machine
// (DNS rebinding): Host and Origin agree, and neither names this server.
std::string Rebound(std::string aRequest) {
  aRequest.replace(aRequest.find("Host: 127.0.0.1:8080"), 20, "Host: evil.example:8080\r\nOrigin: http://evil.example:8080");
  return aRequest;
}

struct DecisionCase {
  const char* name;
  std::function<void(Fixture&)> setup;
  std::string request;
  int status;
  bool proceed;
  std::string answer;  // a regular expression the answer must match from its start ("$": to its end)
  std::string events;
};

TEST(ServerDecision, EachRequestGetsItsAnswerAndItsEvents) {
  auto authOn = [](Fixture& f) { f.AuthenticationOn(); };
  auto sseOn = [](Fixture& f) { f.FallBack.ServerSentEvents.Enabled = true; };
  auto sseAndAuth = [](Fixture& f) {
    f.FallBack.ServerSentEvents.Enabled = true;
    f.AuthenticationOn();
  };
  const std::string notFound = Status(404, "Not Found");
  const std::string unauthorized = Status(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"vrxWebSockets 2023.2.0\"\r\n");
  // Every regex metacharacter is escaped and "$" is appended, so the answer must equal aText
  // exactly.
  auto exactly = [](const std::string& aText) {
    return std::regex_replace(aText, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "$";
  };
  // An event stream must answer 200 with text/event-stream, then a retry line, two data lines of
  // 32 hex digits, and a vrx-post-token event of 64 hex digits.
  const std::string eventStream =
      "HTTP/1\\.1 200 OK\r\nContent-Type: text/event-stream\r\n(.*\r\n)*\r\n"
      "retry: 3000000\r\n\r\ndata: [0-9A-F]{32}\r\n\r\ndata: [0-9A-F]{32}\r\n\r\n"
      "event: vrx-post-token\r\ndata: [0-9A-F]{64}\r\n\r\n$";
  // Notes: a body with an event-stream line is no event stream; a single Origin of another site is
  // refused 403; an absolute target with another scheme or no host is 400; two Origin lines are
  // 400 even when one matches; a bare CR or a NUL in a value is 400; an upgrade without Origin
  // passes whatever its Host says.
  const DecisionCase cases[] = {
      {"an HTTP request that matches nothing", nullptr, Get("/nothing"), 404, false, exactly(notFound), ""},
      {"a POST that matches nothing, body read and dropped", nullptr, Post("/form", "a=1"), 404, false,
       exactly(notFound), ""},
      {"a document under any directory in any letter case", nullptr, Get("/some/dir/VRXWEBSOCKETS.JS"), 200, false,
       "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Content-Type: text/javascript; charset=utf-8\r\n(.*\r\n)*\r\n/\\*\n"
       " \\* vrxWebSockets\\.js - ",
       ""},
      {"a script while scripts are off", [](Fixture& f) { f.Options.JavascriptFiles = false; },
       Get("/vrxWebSockets.js"), 404, false, exactly(notFound), ""},
      {"the test page while HTML files are off", nullptr, Get("/vrxWebSockets.html"), 404, false, exactly(notFound),
       ""},
      {"a script nobody has", nullptr, Get("/app.js"), 404, false, exactly(notFound), ""},
      {"a favicon", nullptr, Get("/favicon.ico"), 404, false, exactly(notFound), ""},
      {"a session request while sessions are off", nullptr, Get("/vrx/req/auth/session/user1/pw"), 404, false,
       exactly(notFound), ""},
      {"a session request", [](Fixture& f) { f.Auth.Enabled = f.Auth.Session.Enabled = true; },
       Get("/vrx/req/auth/session/user1/pw"), 200, false,
       "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Content-Type: text/plain\r\n(.*\r\n)*\r\n[0-9A-F]{32}\r\n\r\n\r\n$", ""},
      {"a session request with a wrong password", [](Fixture& f) { f.Auth.Enabled = f.Auth.Session.Enabled = true; },
       Get("/vrx/req/auth/session/user1/nope"), 404, false, exactly(notFound), ""},
      {"an upgrade while authentication is off", nullptr, Upgrade("/chat"), 101, true, "$", ""},
      {"an upgrade with Basic credentials", authOn, Upgrade("/chat", kBasic), 101, true, "$", ""},
      {"an upgrade without credentials", authOn, Upgrade("/chat"), 401, false, exactly(unauthorized), ""},
      {"an upgrade whose credentials come in its body", authOn,
       Upgrade("/chat", "Content-Length: " + std::to_string(kBasic.size()) + "\r\n") + kBasic, 401, false,
       exactly(unauthorized), ""},
      {"an event stream while the fallback is off", nullptr, Get("/", "Accept: text/event-stream\r\n"), 404, false,
       exactly(notFound), ""},
      {"an event stream", sseOn, Get("/", "Accept: text/event-stream\r\n"), 200, true, eventStream, "connect:sse"},
      {"an event stream with credentials", sseAndAuth, Get("/", "Accept: text/event-stream\r\n" + kBasic), 200, true,
       eventStream, "connect:sse"},
      {"an event stream without credentials", sseAndAuth, Get("/", "Accept: text/event-stream\r\n"), 401, false,
       exactly(unauthorized), ""},
      {"an event stream for a page of another site", sseOn,
       Get("/", "Accept: text/event-stream\r\nOrigin: http://evil.example\r\n"), 403, false,
       exactly(Status(403, "Forbidden")), ""},
      {"an event-stream line in a body", sseOn, Post("/x", "Accept: text/event-stream\r\n"), 404, false,
       exactly(notFound), ""},
      {"an upgrade from a page under a name that is not the server's", nullptr, Rebound(Upgrade("/chat")), 403,
       false, exactly(Status(403, "Forbidden")), ""},
      {"an event stream from a page under a name that is not the server's", sseOn,
       Rebound(Get("/", "Accept: text/event-stream\r\n")), 403, false, exactly(Status(403, "Forbidden")), ""},
      {"a protocol post from a page under a name that is not the server's", nullptr,
       Rebound(Post("/vrx/protocol/chat/a", "hi")), 403, false, exactly(Status(403, "Forbidden")), ""},
      {"a document for a page under a name that is not the server's", nullptr, Rebound(Get("/vrxWebSockets.js")),
       403, false, exactly(Status(403, "Forbidden")), ""},
      {"an event stream from a page under a name the server allows",
       [](Fixture& f) {
         // "*.example" makes evil.example one of the server's names, so the rebound stream is
         // opened.
         f.FallBack.ServerSentEvents.Enabled = true;
         f.HostNames = "*.example";
       },
       Rebound(Get("/", "Accept: text/event-stream\r\n")), 200, true, eventStream, "connect:sse"},
      {"an upgrade with an absolute target", nullptr, Upgrade("http://127.0.0.1:8080/chat"), 101, true, "$", ""},
      {"an upgrade whose absolute target has another scheme", nullptr, Upgrade("ftp://127.0.0.1:8080/chat"), 400,
       false, exactly(Status(400, "Bad Request")), ""},
      {"an upgrade whose absolute target names no host", nullptr, Upgrade("ws://:8080/chat"), 400, false,
       exactly(Status(400, "Bad Request")), ""},
      {"an upgrade with two Origin lines", nullptr,
       Upgrade("/chat", "Origin: http://127.0.0.1:8080\r\nOrigin: http://evil.example\r\n"), 400, false,
       exactly(Status(400, "Bad Request")), ""},
      {"an event stream with two Origin lines", sseOn,
       Get("/", "Accept: text/event-stream\r\nOrigin: http://127.0.0.1:8080\r\nOrigin: http://evil.example\r\n"),
       400, false, exactly(Status(400, "Bad Request")), ""},
      {"a protocol post with two Origin lines", nullptr,
       Post("/vrx/protocol/chat/a", "hi", "Origin: http://evil.example\r\nOrigin: http://127.0.0.1:8080\r\n"), 400,
       false, exactly(Status(400, "Bad Request")), ""},
      {"a bare CR inside a value", nullptr, Get("/vrxWebSockets.js", "X-A: 1\r2\r\n"), 400, false,
       exactly(Status(400, "Bad Request")), ""},
      {"a NUL inside a value", sseOn, Get("/", "Accept: text/event-stream\r\nX-A: 1" + std::string(1, '\0') + "2\r\n"),
       400, false, exactly(Status(400, "Bad Request")), ""},
      {"an upgrade from a program under any name", nullptr,
       "GET /chat HTTP/1.1\r\nHost: evil.example:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       101, true, "$", ""},
      {"a protocol post", nullptr, Post("/vrx/protocol/chat/a/b", "hi"), 200, false,
       "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Content-Type: text/html\r\n(.*\r\n)*\r\necho a/b hi$", ""},
      {"a protocol post without credentials", authOn, Post("/vrx/protocol/chat/a", "hi"), 401, false,
       exactly(unauthorized), ""},
      {"a protocol post nobody serves", nullptr, Post("/vrx/protocol/news/a", "hi"), 404, false, exactly(notFound),
       ""},
      {"an XHR post for no connection", nullptr, Post("/vrx/xhr/0123456789ABCDEF0123456789ABCDEF", "hi"), 404, false,
       exactly(notFound), ""},
      {"the policy request while Flash is off", nullptr, std::string("<policy-file-request/>\0", 23), 0, false, "$",
       ""},
      {"the policy request",
       [](Fixture& f) {
         f.FallBack.Flash.Enabled = true;
         // The domain holds each XML-special character, and the expected policy shows each one
         // escaped, followed by a NUL and CRLF.
         f.FallBack.Flash.Domain = "a\"b<c>&'";
       },
       std::string("<policy-file-request/>\0", 23), 200, false,
       exactly("<cross-domain-policy><allow-access-from domain=\"a&quot;b&lt;c&gt;&amp;&apos;\" "
               "to-ports=\"*\" /></cross-domain-policy>" + std::string(1, '\0') + "\r\n"),
       ""},
      {"an HTTP request that matches nothing, taken as raw TCP",
       [](Fixture& f) { f.Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& a) { a = true; }; },
       Get("/nothing"), 101, true, "$", "connect:tcp"},
      {"an HTTP request that matches nothing, refused as raw TCP",
       [](Fixture& f) { f.Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& a) { a = false; }; },
       Get("/nothing"), 404, false, exactly(notFound), ""},
      {"raw bytes nobody accepts", nullptr, "{\"message\":\"hi\"}\n", 0, false, "$", ""},
      {"raw bytes accepted", [](Fixture& f) { f.Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& a) { a = true; }; },
       "{\"message\":\"hi\"}\n", 101, true, "$", "connect:tcp"},
      {"raw bytes accepted but not authenticated",
       [](Fixture& f) {
         // With authentication on, raw bytes carry no credentials: even when accepted they end
         // with status 0, no answer and no event.
         f.AuthenticationOn();
         f.Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& a) { a = true; };
       },
       "{\"message\":\"hi\"}\n", 0, false, "$", ""},
      {"a length beside chunked coding", nullptr,
       "POST /vrx/xhr/1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411, false,
       exactly(Status(411, "Length Required")), ""},
      {"a length that is no number", nullptr, "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1e3\r\n\r\n", 400, false,
       exactly(Status(400, "Bad Request")), ""},
      {"a length above the limit", [](Fixture& f) { f.Decision.MaxRequestBodyBytes = 10; },
       "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n", 413, false, exactly(Status(413, "Content Too Large")), ""},
  };
  for (const DecisionCase& c : cases) {
    Fixture f;
    // Every case's server has the "chat" protocol, so /vrx/protocol/chat posts reach
    // TEchoProtocol.
    auto* chat = TComponent::CreateOwned<TEchoProtocol>(f.Server.get());
    chat->Protocol = "chat";
    chat->SetServer(f.Server.get());
    if (c.setup) c.setup(f);
    Client client(f);
    const TvrxWSRequestOutcome outcome = client.Send(c.request);
    EXPECT_EQ(outcome.Status, c.status) << c.name;
    EXPECT_EQ(outcome.Proceed, c.proceed) << c.name;
    const std::string answer = client.Answer();
    // Searched from the start only: a whole document would take libstdc++'s regex
    // deeper into recursion than a thread's stack allows.
    EXPECT_TRUE(std::regex_search(answer, std::regex(c.answer), std::regex_constants::match_continuous))
        << c.name << ":\n" << answer;
    EXPECT_EQ(f.EventsText(), c.events) << c.name;
  }
}

TEST(ServerDecision, XHRPostsSpeakOnlyForAnOpenEventStream) {
  Fixture f;
  f.FallBack.ServerSentEvents.Enabled = true;
  Client stream(f);
  // The stream gets a Guid that posts can address. The socket's ReadData(true) completes its
  // handshake, so it is an enabled WebSocket connection too.
  ASSERT_EQ(stream.Send(Get("/", "Accept: text/event-stream\r\n")).Status, 200);
  Client socket(f);
  ASSERT_TRUE(socket.Send(Upgrade("/chat")).Proceed);
  socket.Connection->ReadData(true);
  ASSERT_TRUE(socket.Connection->Enabled());
  // Events from opening the two connections are cleared, so only the posts' messages are compared.
  f.Events.clear();

  Client post(f);
  // The body holds an escaped newline and header-like text, and it is still delivered once as a
  // single message.
  const std::string body = "{\"message\":\"line 1\\nAuthorization: Basic x\"}";
  EXPECT_EQ(post.Send(Post("/vrx/xhr/" + stream.Connection->Guid(), body)).Status, 200);
  EXPECT_EQ(post.Answer().substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(f.EventsText(), "message:" + body) << "the body arrives once, as a message of the stream";

  Client injection(f);
  // The socket's Guid is refused 404, so only event-stream connections take XHR posts.
  EXPECT_EQ(injection.Send(Post("/vrx/xhr/" + socket.Connection->Guid(), "forged")).Status, 404);
  EXPECT_EQ(f.EventsText(), "message:" + body) << "never into a WebSocket connection";

  Client rebound(f);
  EXPECT_EQ(rebound.Send(Rebound(Post("/vrx/xhr/" + stream.Connection->Guid(), "rebound"))).Status, 403);
  EXPECT_EQ(f.EventsText(), "message:" + body) << "never from a page under a name that is not the server's";

  // Once authentication is on, a post to a stream opened before it still needs its own
  // credentials.
  f.AuthenticationOn();
  Client anonymous(f);
  EXPECT_EQ(anonymous.Send(Post("/vrx/xhr/" + stream.Connection->Guid(), "anonymous")).Status, 401);
  Client signedIn(f);
  EXPECT_EQ(signedIn.Send(Post("/vrx/xhr/" + stream.Connection->Guid(), "signed", kBasic)).Status, 200);
  EXPECT_EQ(f.EventsText(), "message:" + body + ";message:signed");
}

// The bytes that close a WebSocket connection as a text frame (1007) are refused as a
// post's body too: the application gets text, or nothing.
TEST(ServerDecision, APostThatIsNoUTF8TextIsRefusedAndRaisesNothing) {
  Fixture f;
  f.FallBack.ServerSentEvents.Enabled = true;
  auto* chat = TComponent::CreateOwned<TEchoProtocol>(f.Server.get());
  chat->Protocol = "chat";
  chat->SetServer(f.Server.get());
  Client stream(f);
  ASSERT_EQ(stream.Send(Get("/", "Accept: text/event-stream\r\n")).Status, 200);
  f.Events.clear();
  struct Case {
    std::string path, body;
    int status;
  } cases[] = {
      {"/vrx/xhr/" + stream.Connection->Guid(), "caf\xC3\xA9", 200},
      {"/vrx/xhr/" + stream.Connection->Guid(), "caf\xC3", 400},            // cut sequence
      {"/vrx/xhr/" + stream.Connection->Guid(), "\xED\xA0\x80", 400},      // a surrogate
      {"/vrx/xhr/" + stream.Connection->Guid(), "\xC0\xAF", 400},          // overlong "/"
      {"/vrx/protocol/chat/doc", "ok", 200},
      {"/vrx/protocol/chat/doc", "\xFF", 400},
  };
  for (const Case& c : cases) {
    Client post(f);
    EXPECT_EQ(post.Send(Post(c.path, c.body)).Status, c.status) << c.path;
  }
  EXPECT_EQ(f.EventsText(), "message:caf\xC3\xA9");
}

TEST(ServerDecision, AnAcceptedUpgradeGoesOnToItsHandshakeAndARefusedOneIsNeverAnnounced) {
  Fixture f;
  f.AuthenticationOn();
  Client accepted(f);
  ASSERT_TRUE(accepted.Send(Upgrade("/chat", kBasic)).Proceed);
  // ReadData(true) runs the handshake after the decision's Proceed, writing the 101 and announcing
  // the connection.
  accepted.Connection->ReadData(true);
  EXPECT_EQ(accepted.Answer().substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
  EXPECT_EQ(f.EventsText(), "connect:ws");
  EXPECT_EQ(accepted.Connection->Authentication().User, "user1");

  // An absolute-form target: the handshake completes for its path and query.
  f.Events.clear();
  Client absolute(f);
  ASSERT_TRUE(absolute.Send(Upgrade("ws://127.0.0.1:8080/chat?room=1", kBasic)).Proceed);
  absolute.Connection->ReadData(true);
  EXPECT_EQ(absolute.Answer().substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
  // The absolute target's scheme and host are dropped, and the connection keeps its path and
  // query.
  EXPECT_EQ(absolute.Connection->URL(), "/chat?room=1");
  EXPECT_EQ(f.EventsText(), "connect:ws");

  // A handler that refuses with its own close code: the client sees the handshake
  // and then that code; the application sees nothing.
  f.Events.clear();
  // The handler is set through the decision; the request carries no credentials, and the handler
  // refuses and sets a close code.
  f.Decision.Authentication().OnAuthentication = [](const TvrxWSConnectionPtr& c, const std::string&,
                                                    const std::string&, bool& Authenticated) {
    Authenticated = false;
    std::dynamic_pointer_cast<TvrxWSConnectionServer>(c)->SetAuthenticationCloseCode(4001);
  };
  Client refused(f);
  const TvrxWSRequestOutcome outcome = refused.Send(Upgrade("/chat"));
  // A refusal with a close code still proceeds, with an error, so the client can complete the
  // handshake and then receive that code.
  EXPECT_TRUE(outcome.Proceed);
  EXPECT_EQ(outcome.Error, "Authentication Denied");
  refused.Connection->ReadData(true);
  const std::string answer = refused.Answer();
  EXPECT_EQ(answer.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
  // 0x88 is a final close frame and 0x02 its payload length; 0x0f 0xa1 is 4001 in network byte
  // order.
  EXPECT_EQ(answer.substr(answer.size() - 4), std::string("\x88\x02\x0f\xa1", 4)) << "close 4001";
  EXPECT_EQ(f.EventsText(), "");
}

// A token component that keeps every path holding "private" to requests with the
// line "X-Token: good", and answers the others 401 itself, as the OAuth 2 provider
// server does. Like it, it reads only an origin-form target ("GET /path"): a target
// in another form that reached it would pass unguarded.
class TPrivatePaths : public TvrxHTTPComponentServerAuthToken_Base {
public:
  using TvrxHTTPComponentServerAuthToken_Base::TvrxHTTPComponentServerAuthToken_Base;
  // Traced on "GET /private/chat HTTP/1.1": the space is at 3, target 4, line[4] is '/' and
  // "private" follows, so it is guarded. With no space, npos + 1 wraps to 0 and the target > 0
  // test fails.
  bool IsGuardedRequest(const TvrxHeaderLines& aHeaders) override {
    if (aHeaders.empty()) return false;
    const std::string& line = aHeaders[0];
    const size_t target = line.find(' ') + 1;
    return target > 0 && target < line.size() && line[target] == '/' &&
           line.find("private", target) != std::string::npos;
  }
  // The component writes its own 401 only when aAnswer is set, and returns true for a guarded
  // request without the token line.
  bool IsPrivateRequestRefused(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders,
                               bool aAnswer) override {
    if (!IsGuardedRequest(aHeaders)) return false;
    for (const std::string& line : aHeaders)
      if (line == "X-Token: good") return false;
    if (aAnswer) std::dynamic_pointer_cast<TvrxWSConnectionServer>(aConnection)->WriteBytes(Status(401, "Private"));
    return true;
  }
};

// Every way a request can ask for a private path meets the path's check before it is
// handed on, whatever other credentials let it in: an upgrade, an event stream, the
// posts, a session request, a document.
TEST(ServerDecision, APrivatePathNeedsItsTokenOnEveryWayIn) {
  const std::string token = "X-Token: good\r\n";
  struct TCase {
    const char* Name;
    std::string Request;
    int Status;  // without the token
    int WithToken;
    const char* EventsWithToken;  // the connection handed on keeps its own transport
  };
  const std::string stream = "Accept: text/event-stream\r\n";
  // With the token, an XHR post finds no stream and a session request finds no user "private", so
  // both end 404. Absolute targets are cut to their path before the check, so they are guarded
  // too.
  const TCase cases[] = {
      {"an upgrade", Upgrade("/private/chat", kBasic), 401, 101, ""},
      {"an upgrade of another path", Upgrade("/chat", kBasic), 101, 101, ""},
      {"an event stream", Get("/private/feed", stream + kBasic), 401, 200, "connect:sse"},
      {"a protocol post", Post("/vrx/protocol/chat/private", "hi", kBasic), 401, 200, ""},
      {"an XHR post", Post("/vrx/xhr/private", "hi", kBasic), 401, 404, ""},
      {"a session request", Get("/vrx/req/auth/session/private/pw"), 401, 404, ""},
      {"a document", Get("/private/vrxWebSockets.js", kBasic), 401, 200, ""},
      {"an upgrade with an absolute target", Upgrade("ws://127.0.0.1:8080/private/chat", kBasic), 401, 101, ""},
      {"an event stream with an absolute target", Get("http://127.0.0.1:8080/private/feed", stream + kBasic), 401,
       200, "connect:sse"},
      {"a document with an absolute target", Get("http://127.0.0.1:8080/private/vrxWebSockets.js", kBasic), 401,
       200, ""},
  };
  for (const TCase& c : cases) {
    for (const bool withToken : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (withToken ? ", with the token" : ""));
      Fixture f;
      f.AuthenticationOn();
      f.Auth.Session.Enabled = true;
      f.FallBack.ServerSentEvents.Enabled = true;
      auto* chat = TComponent::CreateOwned<TEchoProtocol>(f.Server.get());
      chat->Protocol = "chat";
      chat->SetServer(f.Server.get());
      auto privatePaths = TComponent::Create<TPrivatePaths>();
      f.Auth.OAuth.OAuth2Provider = privatePaths.get();
      Client client(f);
      std::string request = c.Request;
      // The token goes in as the line right after the request line, before any body.
      if (withToken) request.insert(request.find("\r\n") + 2, token);
      const TvrxWSRequestOutcome outcome = client.Send(request);
      EXPECT_EQ(outcome.Status, withToken ? c.WithToken : c.Status);
      if (withToken) {
        EXPECT_EQ(f.EventsText(), c.EventsWithToken);
      }
      // A refused private path shows only the component's answer: no second answer from the
      // decision, no proceeding and no event.
      if (!withToken && c.Status == 401) {
        EXPECT_EQ(client.Answer(), Status(401, "Private"));
        EXPECT_FALSE(outcome.Proceed);
        EXPECT_EQ(f.EventsText(), "");
      }
    }
  }
  // On the plain binding beside TLS a private path is refused, token or not.
  Fixture f;
  f.AuthenticationOn();
  auto privatePaths = TComponent::Create<TPrivatePaths>();
  f.Auth.OAuth.OAuth2Provider = privatePaths.get();
  Client plain(f);
  // On the plain binding beside TLS a private path is answered 403 even with the token.
  plain.Connection->ServerPlainBinding = true;
  EXPECT_EQ(plain.Send(Get("/vrx/req/auth/session/private/pw", token)).Status, 403);
}

// Raw bytes, and an HTTP request that matches nothing, taken as raw TCP: the reader
// gets every byte the client sent.
TEST(ServerDecision, AnAcceptedRawTCPConnectionKeepsEveryByteForItsReader) {
  // The inputs are non-HTTP bytes, a GET with an extra header and a POST with a body; each must
  // reach the reader whole.
  for (const std::string& bytes : {std::string("{\"message\":\"hi\"}\n"), Get("/nothing", "X-A: 1\r\n"),
                                   Post("/form", "a=1&b=2")}) {
    SCOPED_TRACE(bytes);
    Fixture f;
    f.Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& Accept) { Accept = true; };
    Client raw(f);
    ASSERT_EQ(raw.Send(bytes).Status, 101);
    EXPECT_TRUE(raw.Connection->Enabled());
    EXPECT_EQ(raw.Connection->Transport.load(), trpTCP);
    // The decision leaves every byte in Local's input buffer, so the raw reader starts from the
    // first byte.
    EXPECT_EQ(raw.Local->InputBufferSize(), bytes.size());
    raw.Connection->ReadData(false);
    // ReadData(false) delivers the buffered bytes to the connection's OnBinary, raised after the
    // connect.
    EXPECT_EQ(f.EventsText(), "connect:tcp;binary:" + bytes);
  }
}

TEST(ServerDecision, TheWatchDogProbeIsInternalOnlyWithTheRunningServersSecret) {
  Fixture f;
  f.AuthenticationOn();
  TvrxWSWatchDogServer_Options watchDog;
  watchDog.Enabled = true;
  watchDog.Monitor.Enabled = true;
  f.Server->SetWatchDog(watchDog);
  // Before SetWatchDogMonitorSecret the secret path is an ordinary upgrade, and it needs
  // credentials.
  const std::string secret = "0123456789ABCDEF0123456789ABCDEF";

  Client beforeStart(f);
  EXPECT_EQ(beforeStart.Send(Upgrade("/" + secret)).Status, 401) << "no secret while the server is not running";
  f.Decision.SetWatchDogMonitorSecret(secret);
  Client probe(f);
  EXPECT_TRUE(probe.Send(Upgrade("/" + secret)).Proceed);
  // The probe passes without credentials and is marked internal.
  EXPECT_TRUE(probe.Connection->IsInternal());
  probe.Connection->ReadData(true);
  EXPECT_EQ(probe.Answer().substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
  EXPECT_EQ(f.EventsText(), "") << "the probe raises no events";
  Client stranger(f);
  // Other paths still need credentials once the secret is set.
  EXPECT_EQ(stranger.Send(Upgrade("/another")).Status, 401);
}

TEST(ServerDecision, AClientThatLeavesBeforeItsAnswerEndsItsRequestQuietly) {
  Fixture f;
  f.FallBack.ServerSentEvents.Enabled = true;
  for (const std::string& request : {Get("/vrxWebSockets.js"), Get("/", "Accept: text/event-stream\r\n")}) {
    Client client(f);
    client.Peer->Write(request);
    // The peer closes before the decision runs: the request is buffered, but its answer can no
    // longer be sent.
    client.Peer->Close();
    const TvrxWSRequestOutcome outcome = f.Decision.DoFirstRequest(client.Connection);
    EXPECT_FALSE(outcome.Proceed) << request;
    EXPECT_FALSE(outcome.Error.empty()) << request;
  }
}

TEST(ServerDecision, DocumentsAreFilledInWithTheAddressTheClientReachedNeverWithItsHostField) {
  Fixture f;
  f.Options.HTMLFiles = true;
  // Bound to [::1]:8443 with ServerSSL, the placeholders become https and wss URLs with the
  // bracketed address; the Host field evil.example appears nowhere.
  Client v6(f, {"::1", 50001, "::1", 8443, Id_IPv6});
  v6.Connection->ServerSSL = true;
  ASSERT_EQ(v6.Send("GET /vrxWebSockets.html HTTP/1.1\r\nHost: evil.example\r\n\r\n").Status, 200);
  const std::string page = v6.Answer();
  EXPECT_NE(page.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_NE(page.find("src=\"https://[::1]:8443/vrxWebSockets.js\""), std::string::npos) << page;
  EXPECT_NE(page.find("value=\"wss://[::1]:8443/\""), std::string::npos);
  EXPECT_EQ(page.find("evil.example"), std::string::npos);
  EXPECT_EQ(page.find("{%"), std::string::npos);

  Client v4(f);
  // Returns true for a document it has; with the last argument false, a missing one returns false
  // and writes nothing.
  EXPECT_TRUE(f.Decision.WriteHTTPDocument(*v4.Connection, "vrxWebSockets.html", "text/html", false));
  EXPECT_NE(v4.Answer().find("http://127.0.0.1:8080/vrxWebSockets.js"), std::string::npos);
  EXPECT_FALSE(f.Decision.WriteHTTPDocument(*v4.Connection, "missing.html", "text/html", false));
  EXPECT_EQ(v4.Answer(), "") << "no 404 unless asked for";
}

// Found with a request line that names one document a thousand times: each document
// goes out once, so the answer is as large as the documents, whatever the line says.
TEST(ServerDecision, ADocumentNamedManyTimesIsAnsweredOnce) {
  Fixture f;
  f.Options.HTMLFiles = true;
  for (const std::string name : {"vrxWebSockets.html", "VrxWebSockets.js"}) {
    auto answer = [&](const std::string& aNames) {
      Client client(f);
      // The head limit is raised because the line names 1001 documents: 1001 × 18 characters plus
      // 1000 commas is about 19 KB for the HTML name.
      client.Connection->MaxRequestHeadBytes = 64 * 1024;
      EXPECT_EQ(client.Send(Get("/" + aNames)).Status, 200) << name;
      return client.Answer();
    };
    std::string names = name;
    for (int i = 0; i < 1000; ++i) names += "," + name;
    const std::string once = answer(name);
    ASSERT_NE(once.find("Content-Length: "), std::string::npos);
    // The long answer must equal the single one byte for byte, Content-Length included.
    EXPECT_EQ(answer(names), once) << name;
  }
}

// The bundle puts the event-source script first, then the Flash script, then the library, each
// followed by CRLF, with only the enabled fallbacks included.
TEST(ServerDecision, TheLibraryComesAfterTheScriptsOfTheEnabledFallbacks) {
  const std::string library = vrxGetResourceString("VRX_JS_VRXWEBSOCKETS");
  const std::string flash = vrxGetResourceString("VRX_JS_VRXWEBSOCKETSFLASH");
  const std::string events = vrxGetResourceString("VRX_JS_VRXWEBSOCKETSEVENTSOURCE");
  struct Case {
    bool flash, sse;
    std::string body;
  } cases[] = {
      {false, false, library + "\r\n"},
      {true, false, flash + "\r\n" + library + "\r\n"},
      {true, true, events + "\r\n" + flash + "\r\n" + library + "\r\n"},
  };
  // The bundle's name in any letter case, and with a query a page adds to get past
  // caches, names the same bundle.
  for (const char* path : {"/js/vrxWebSockets.js", "/x/VRXWEBSOCKETS.JS", "/vrxWebSockets.js?v=1",
                           "/vrxwebsockets.js?a=/b.css#top"}) {
    for (const Case& c : cases) {
      Fixture f;
      f.FallBack.Flash.Enabled = c.flash;
      f.FallBack.ServerSentEvents.Enabled = c.sse;
      Client client(f);
      ASSERT_EQ(client.Send(Get(path)).Status, 200) << path;
      const std::string answer = client.Answer();
      // Only the body after the blank line is compared.
      EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body) << path << " " << c.flash << c.sse;
    }
  }
}

// A client that says it does not accept an event stream (weight 0) is not sent one.
TEST(ServerDecision, AnEventStreamOfWeightZeroIsNotOpened) {
  Fixture f;
  f.FallBack.ServerSentEvents.Enabled = true;
  Client refused(f);
  // A weight of 0 gets the 404 of a request that matches nothing, and no connect; a weight of 0.5
  // is accepted.
  EXPECT_EQ(refused.Send(Get("/", "Accept: text/event-stream;q=0\r\n")).Status, 404);
  EXPECT_EQ(f.EventsText(), "");
  Client accepted(f);
  EXPECT_EQ(accepted.Send(Get("/", "Accept: text/event-stream;q=0.5\r\n")).Status, 200);
}

}  // namespace
}  // namespace server_decision_test
}  // namespace vrx
