// The transport-neutral server driven the way a transport drives it: connections over
// the in-memory IO handler pair handed to it, their header lists filled, the status
// of each request checked with what was written (nothing, for a status the transport
// answers itself). Then authentication in its order and its refusal, connections that
// go on to their handshake, writes to many while connections come and go, and the
// activation.
#include "connections/server/vrxWebSocket_Server_BaseServer.h"
#include "core/base/vrxBase_Encoding.h"
#include "platform/net/IOHandlerMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

namespace vrx {
namespace neutral_server_test {
namespace {

// A sub-protocol that answers posts with what it was given.
class TEchoProtocol : public TvrxWSProtocol_Server {
public:
  using TvrxWSProtocol_Server::TvrxWSProtocol_Server;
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
    case trpFlash: return "flash";
    default: return "other";
  }
}

struct Fixture {
  TComponentPtr<TvrxWSServer_Base> Server = TComponent::Create<TvrxWSServer_Base>();
  std::mutex Lock;
  std::vector<std::string> Events;

  Fixture() {
    Server->Authentication().AuthUsers = {"user1=pw"};
    Server->OnConnect = [this](const TvrxWSConnectionPtr& c) {
      Add(std::string("connect:") + TransportName(c->Transport.load()));
    };
    Server->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) { Add("disconnect"); };
    Server->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("message:" + aText); };
  }
  void ChatOn() {
    auto* chat = TComponent::CreateOwned<TEchoProtocol>(Server.get());
    chat->Protocol = "chat";
    chat->SetServer(Server.get());
  }
  void Add(const std::string& aEvent) {
    std::lock_guard lock(Lock);
    Events.push_back(aEvent);
  }
  void AuthenticationOn() {
    Server->Authentication().Enabled = true;
    Server->Authentication().Basic.Enabled = true;
  }
  std::string EventsText() {
    std::lock_guard lock(Lock);
    std::string text;
    for (const std::string& e : Events) text += (text.empty() ? "" : ";") + e;
    return text;
  }
};

// A peer a transport took in and handed to the server; the test plays the peer.
struct Peer {
  Fixture& F;
  std::shared_ptr<TIdIOHandlerMemory> Local, Remote;
  TvrxWSConnectionServer_BasePtr Connection = std::make_shared<TvrxWSConnectionServer_Base>();

  explicit Peer(Fixture& aFixture) : F(aFixture) {
    std::tie(Local, Remote) = TIdIOHandlerMemory::Pair({"127.0.0.1", 50001, "127.0.0.1", 8080, Id_IPv4});
    Connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(Local));
    F.Server->AddConnection(Connection);
    Connection->ReadTimeOut = 0;
  }
  int Request(const TvrxStringList& aLines) {
    Connection->HeadersRequest() = aLines;
    return F.Server->DoRequest(Connection);
  }
  std::string Written() {
    std::string out;
    while (Remote->CheckForDataOnSource(0)) {
    }
    Remote->ReadBuffered(out, -1);
    return out;
  }
};

TvrxStringList Upgrade(const std::string& aTarget, TvrxStringList aExtra = {}) {
  TvrxStringList lines{"GET " + aTarget + " HTTP/1.1", "Host: 127.0.0.1:8080", "Upgrade: websocket",
                       "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                       "Sec-WebSocket-Version: 13"};
  lines.insert(lines.end(), aExtra.begin(), aExtra.end());
  return lines;
}

TvrxStringList Get(const std::string& aTarget, TvrxStringList aExtra = {}) {
  TvrxStringList lines{"GET " + aTarget + " HTTP/1.1", "Host: 127.0.0.1:8080"};
  lines.insert(lines.end(), aExtra.begin(), aExtra.end());
  return lines;
}

// A post whose body lines follow the empty line of the header list.
TvrxStringList Post(const std::string& aTarget, TvrxStringList aBody, TvrxStringList aExtra = {}) {
  TvrxStringList lines{"POST " + aTarget + " HTTP/1.1", "Host: 127.0.0.1:8080"};
  lines.insert(lines.end(), aExtra.begin(), aExtra.end());
  lines.emplace_back();
  lines.insert(lines.end(), aBody.begin(), aBody.end());
  return lines;
}

const std::string kBasic = "Authorization: Basic " + vrxEncodeBase64("user1:pw");

// A request from a page on evil.example:8080, a name now pointed at this machine
// (DNS rebinding): Host and Origin agree, and neither names this server.
TvrxStringList Rebound(TvrxStringList aLines) {
  aLines[1] = "Host: evil.example:8080";
  aLines.insert(aLines.begin() + 2, "Origin: http://evil.example:8080");
  return aLines;
}
const std::string kEventStream = "Accept: text/event-stream";

struct RequestCase {
  const char* name;
  std::function<void(Fixture&)> setup;
  TvrxStringList request;
  int status;
  std::string written;  // a regular expression the written bytes must match from their start
  std::string events;
};

TEST(NeutralServer, EachRequestGetsItsStatusAndOnlyServedOnesAreAnswered) {
  auto authOn = [](Fixture& f) { f.AuthenticationOn(); };
  auto sseOn = [](Fixture& f) { f.Server->FallBack().ServerSentEvents.Enabled = true; };
  auto sessionsOn = [](Fixture& f) { f.Server->Authentication().Enabled = true; };
  auto chatOn = [](Fixture& f) { f.ChatOn(); };
  auto acceptRaw = [](Fixture& f) {
    f.Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& aAccept) { aAccept = true; };
  };
  const std::string nothing = "$";
  const std::string eventStream =
      "HTTP/1\\.1 200 OK\r\nContent-Type: text/event-stream\r\n(.*\r\n)*\r\n"
      "retry: 3000000\r\n\r\ndata: [0-9A-F]{32}\r\n\r\ndata: [0-9A-F]{32}\r\n\r\n"
      "event: vrx-post-token\r\ndata: [0-9A-F]{64}\r\n\r\n$";
  const std::string policy = "<cross-domain-policy><allow-access-from domain=\"\\*\" to-ports=\"\\*\" />"
                             "</cross-domain-policy>";
  const RequestCase cases[] = {
      {"an HTTP request that matches nothing", nullptr, Get("/nothing"), 404, nothing, ""},
      {"a post that matches nothing", nullptr, Post("/form", {"a=1"}), 404, nothing, ""},
      {"a script, without a charset", nullptr, Get("/vrxWebSockets.js"), 200,
       "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Content-Type: text/javascript\r\n", ""},
      {"the test page, with a charset", [](Fixture& f) { f.Server->Options().HTMLFiles = true; },
       Get("/vrxWebSockets.html"), 200, "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Content-Type: text/html; charset=utf-8\r\n",
       ""},
      {"a script nobody has", nullptr, Get("/app.js"), 404, nothing, ""},
      {"a favicon", nullptr, Get("/favicon.ico"), 404, nothing, ""},
      {"a session request", sessionsOn, Get("/vrx/req/auth/session/user1/pw"), 200,
       "HTTP/1\\.1 200 OK\r\n(.*\r\n)*\r\n[0-9A-F]{32}\r\n", ""},
      {"a session request with a wrong password", sessionsOn, Get("/vrx/req/auth/session/user1/no"), 404, nothing,
       ""},
      {"an upgrade", nullptr, Upgrade("/chat"), 101, nothing, ""},
      {"an upgrade to the session path is an upgrade",
       [](Fixture& f) { f.Server->Authentication().Enabled = f.Server->Authentication().AllowNonAuth = true; },
       Upgrade("/vrx/req/auth/session/user1/pw"), 101, nothing, ""},
      {"an upgrade with credentials", authOn, Upgrade("/chat", {kBasic}), 101, nothing, ""},
      {"an upgrade without credentials", authOn, Upgrade("/chat"), 404, nothing, ""},
      {"an upgrade without credentials where that is allowed",
       [](Fixture& f) {
         f.AuthenticationOn();
         f.Server->Authentication().AllowNonAuth = true;
       },
       Upgrade("/chat"), 101, nothing, ""},
      {"a protocol post, its body from the lines after the empty one", chatOn,
       Post("/vrx/protocol/chat/a/b", {"line 1", "line 2"}), 200,
       "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Content-Type: text/html\r\n(.*\r\n)*\r\necho a/b line 1\r\nline 2$", ""},
      {"a protocol post that also asks for an event stream",
       [](Fixture& f) {
         f.ChatOn();
         f.Server->FallBack().ServerSentEvents.Enabled = true;
       },
       Post("/vrx/protocol/chat/a", {"hi"}, {kEventStream}), 200, "HTTP/1\\.1 200 OK\r\n(.*\r\n)*\r\necho a hi$",
       ""},
      {"a protocol post nobody serves", chatOn, Post("/vrx/protocol/news/a", {"hi"}), 404, nothing, ""},
      {"a protocol post without credentials",
       [](Fixture& f) {
         f.ChatOn();
         f.AuthenticationOn();
       }, Post("/vrx/protocol/chat/a", {"hi"}), 404, nothing, ""},
      {"an XHR post for no connection", nullptr, Post("/vrx/xhr/0123456789ABCDEF0123456789ABCDEF", {"hi"}), 404,
       nothing, ""},
      {"an event stream", sseOn, Get("/", {kEventStream}), 200, eventStream, "connect:sse"},
      {"an event stream while the fallback is off", nullptr, Get("/", {kEventStream}), 404, nothing, ""},
      {"an event stream for a page of another site", sseOn, Get("/", {kEventStream, "Origin: http://evil.example"}),
       403, nothing, ""},
      {"an event-stream line in a body steers nothing", sseOn, Post("/x", {kEventStream}), 404, nothing, ""},
      {"an upgrade from a page under a name that is not the server's", nullptr, Rebound(Upgrade("/chat")), 403,
       nothing, ""},
      {"an event stream with two Origin lines", sseOn,
       Get("/", {kEventStream, "Origin: http://127.0.0.1:8080", "Origin: http://evil.example"}), 400, nothing, ""},
      {"a post whose body holds Origin lines", chatOn,
       Post("/vrx/protocol/chat/a", {"Origin: http://evil.example", "Origin: x\r"}), 200,
       "HTTP/1\\.1 200 OK\r\n", ""},
      {"an event stream from a page under a name that is not the server's", sseOn,
       Rebound(Get("/", {kEventStream})), 403, nothing, ""},
      {"an event stream from a page under the name of a binding",
       [](Fixture& f) {
         f.Server->FallBack().ServerSentEvents.Enabled = true;
         f.Server->Bindings().NewBinding("evil.example", 8080);
       },
       Rebound(Get("/", {kEventStream})), 200, eventStream, "connect:sse"},
      {"the policy request, without a line end",
       [](Fixture& f) { f.Server->FallBack().Flash.Enabled = true; },
       {std::string("<policy-file-request/>\0", 23)}, 200, policy + std::string(1, '\0') + "$", ""},
      {"the policy request while Flash is off", nullptr, {"<policy-file-request/>"}, 404, nothing, ""},
      {"raw bytes nobody accepts", nullptr, {"{\"message\":\"hi\"}"}, 404, nothing, ""},
      {"raw bytes accepted", acceptRaw, {"{\"message\":\"hi\"}"}, 101, nothing, "connect:tcp"},
      {"raw bytes accepted but not authenticated",
       [&](Fixture& f) {
         acceptRaw(f);
         f.AuthenticationOn();
       },
       {"{\"message\":\"hi\"}"}, 404, nothing, ""},
  };
  for (const RequestCase& c : cases) {
    Fixture f;
    if (c.setup) c.setup(f);
    Peer peer(f);
    EXPECT_EQ(peer.Request(c.request), c.status) << c.name;
    const std::string written = peer.Written();
    EXPECT_TRUE(std::regex_search(written, std::regex(c.written), std::regex_constants::match_continuous))
        << c.name << ":\n" << written;
    EXPECT_EQ(f.EventsText(), c.events) << c.name;
  }
}

TEST(NeutralServer, AuthenticatesInItsOwnOrderAndClearsTheHeaderListOfARefusal) {
  Fixture f;
  f.AuthenticationOn();
  // URL credentials come before a Basic line, which would refuse this one.
  Peer byURL(f);
  const std::string wrongBasic = "Authorization: Basic " + vrxEncodeBase64("user1:wrong");
  EXPECT_EQ(byURL.Request(Upgrade("/vrx/auth/url/user1/pw", {wrongBasic})), 101);
  EXPECT_EQ(byURL.Connection->Authentication().AuthType, authURL);

  // No step for other schemes: the handler decides with an empty user.
  std::vector<std::string> asked;
  f.Server->OnAuthentication = [&](const TvrxWSConnectionPtr&, const std::string& aUser, const std::string&,
                                   bool& aAuthenticated) {
    asked.push_back(aUser);
    aAuthenticated = true;
  };
  f.Server->OnUnknownProtocol = nullptr;
  Peer bearer(f);
  EXPECT_EQ(bearer.Request(Upgrade("/chat", {"Authorization: Bearer abc"})), 101);
  EXPECT_EQ(asked, std::vector<std::string>{""});

  f.Server->OnAuthentication = nullptr;
  Peer refused(f);
  EXPECT_EQ(refused.Request(Upgrade("/chat", {wrongBasic})), 404);
  EXPECT_TRUE(refused.Connection->HeadersRequest().empty()) << "nothing of it reaches the transport's answer";
  EXPECT_EQ(refused.Written(), "");

  // A handler's own close code: the handshake answers and closes with it, and the
  // connection is never announced.
  f.Server->OnAuthentication = [](const TvrxWSConnectionPtr& c, const std::string&, const std::string&, bool& a) {
    a = false;
    std::dynamic_pointer_cast<TvrxWSConnectionServer>(c)->SetAuthenticationCloseCode(4001);
  };
  Peer closed(f);
  EXPECT_EQ(closed.Request(Upgrade("/chat")), 101);
  closed.Connection->ReadData(true);
  const std::string written = closed.Written();
  EXPECT_EQ(written.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
  EXPECT_NE(written.find("\x88\x02\x0f\xa1", 0, 4), std::string::npos) << "close frame with 4001";
  EXPECT_EQ(f.EventsText(), "");
}

TEST(NeutralServer, AnUpgradeOpensOnItsFirstReadAndLeavesTheListWhenItsLinkEnds) {
  Fixture f;
  Peer peer(f);
  ASSERT_EQ(peer.Request(Upgrade("/chat")), 101);
  peer.Connection->ReadData(true);
  ASSERT_EQ(peer.Written().substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
  EXPECT_EQ(f.EventsText(), "connect:ws");
  EXPECT_EQ(f.Server->GetConnectionByGuid(peer.Connection->Guid()), peer.Connection);

  f.Server->Broadcast("to all", "", "", {}, {});
  EXPECT_EQ(peer.Written(), std::string("\x81\x06to all", 8));
  EXPECT_TRUE(f.Server->WriteData(peer.Connection->Guid(), "to one"));
  EXPECT_EQ(peer.Written(), std::string("\x81\x06to one", 8));

  // An XHR post speaks only for an event stream, never for this connection.
  Peer post(f);
  EXPECT_EQ(post.Request(Post("/vrx/xhr/" + peer.Connection->Guid(), {"forged"})), 404);

  f.Server->DoDisconnect(peer.Connection);
  EXPECT_EQ(f.EventsText(), "connect:ws;disconnect");
  EXPECT_EQ(f.Server->GetConnectionByGuid(peer.Connection->Guid()), nullptr);
  EXPECT_EQ(f.Server->Count(), 1) << "the post's connection is the transport's to end";
  f.Server->FreeConnections();
  EXPECT_EQ(f.Server->Count(), 0);
  EXPECT_TRUE(post.Connection->Freed());
}

// Where requests without credentials are let in, wrong credentials are as good as
// none: a post that names the stream's user with a wrong password, or none, does not
// speak for the stream.
TEST(NeutralServer, OnlyGoodCredentialsOfItsUserSpeakForASignedInStream) {
  Fixture f;
  f.AuthenticationOn();
  f.Server->Authentication().AllowNonAuth = true;
  f.Server->FallBack().ServerSentEvents.Enabled = true;
  Peer stream(f);
  ASSERT_EQ(stream.Request(Get("/", {kEventStream, kBasic})), 200);
  ASSERT_TRUE(stream.Connection->Authentication().Authenticated);
  const std::string path = "/vrx/xhr/" + stream.Connection->Guid();
  Peer wrong(f), anonymous(f), own(f);
  EXPECT_EQ(wrong.Request(Post(path, {"forged"}, {"Authorization: Basic " + vrxEncodeBase64("user1:wrong")})), 404);
  EXPECT_EQ(anonymous.Request(Post(path, {"anonymous"})), 404);
  EXPECT_EQ(own.Request(Post(path, {"own"}, {kBasic})), 200);
  EXPECT_EQ(f.EventsText(), "connect:sse;message:own");
}

// A stream opens once: a transport that hands an open stream's connection another
// event-stream request gets a refusal, and the stream is neither announced again nor
// handed a new post token (its posts read the token while it would be replaced).
TEST(NeutralServer, AnOpenStreamIsNotOpenedAgain) {
  Fixture f;
  f.AuthenticationOn();
  f.Server->FallBack().ServerSentEvents.Enabled = true;
  Peer stream(f);
  ASSERT_EQ(stream.Request(Get("/", {kEventStream, kBasic})), 200);
  ASSERT_NE(stream.Written().find("event: vrx-post-token\r\n"), std::string::npos);
  EXPECT_EQ(stream.Request(Get("/", {kEventStream, kBasic})), 404);
  EXPECT_EQ(stream.Written(), "");
  EXPECT_EQ(f.EventsText(), "connect:sse");
}

// Found with transports that hand the server posts to one stream from several threads
// at once: each post's text reaches the handler once, and one poster's texts in the
// order it handed them.
TEST(NeutralServer, ConcurrentPostsToOneStreamAreEachRaisedOnceInTheirOrder) {
  Fixture f;
  f.Server->FallBack().ServerSentEvents.Enabled = true;
  Peer stream(f);
  ASSERT_EQ(stream.Request(Get("/", {kEventStream})), 200);
  f.Events.clear();
  constexpr int kPosters = 8, kPosts = 60;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPosts; ++i) {
        Peer post(f);
        EXPECT_EQ(post.Request(Post("/vrx/xhr/" + stream.Connection->Guid(),
                                    {std::to_string(p) + "-" + std::to_string(i)})),
                  200);
      }
    });
  for (std::thread& t : posters) t.join();
  std::lock_guard lock(f.Lock);
  std::map<std::string, int> seen;
  std::vector<int> last(kPosters, -1);
  for (const std::string& e : f.Events) {
    ASSERT_EQ(e.rfind("message:", 0), 0u) << e;
    const std::string text = e.substr(8);
    EXPECT_EQ(++seen[text], 1) << text;
    const size_t dash = text.find('-');
    const int poster = std::stoi(text.substr(0, dash)), number = std::stoi(text.substr(dash + 1));
    EXPECT_GT(number, last[size_t(poster)]) << text;
    last[size_t(poster)] = number;
  }
  EXPECT_EQ(seen.size(), size_t(kPosters * kPosts));
}

// Raw TCP connections (open without a handshake) come and go on one thread while
// others broadcast, ping and drop everything, and each connect event broadcasts from
// inside the handler: the list lock is held only to pick the targets, so this ends,
// and the sanitizers see every connection stay valid while it is written to.
TEST(NeutralServer, WritesToManyWhileConnectionsComeAndGo) {
  Fixture f;
  f.Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& aAccept) { aAccept = true; };
  std::atomic<int> broadcasts{0};
  f.Server->OnConnect = [&](const TvrxWSConnectionPtr&) { f.Server->Broadcast("hello", "", "", {}, {}); };
  std::atomic<bool> done{false};
  std::thread transport([&] {
    std::vector<std::unique_ptr<Peer>> open;
    for (int i = 0; i < 150; ++i) {
      open.push_back(std::make_unique<Peer>(f));
      EXPECT_EQ(open.back()->Request({"raw"}), 101);
      if (open.size() > 4) {
        f.Server->DoDisconnect(open.front()->Connection);
        open.erase(open.begin());
      }
    }
    for (auto& p : open) f.Server->DoDisconnect(p->Connection);
    done = true;
  });
  std::thread writer([&] {
    do {
      f.Server->Broadcast("x", "", "", {}, {});
      ++broadcasts;
    } while (!done);
  });
  std::thread dropper([&] {
    do {
      f.Server->Ping("p");
      f.Server->DisconnectAll();
      std::this_thread::yield();
    } while (!done);
  });
  transport.join();
  writer.join();
  dropper.join();
  EXPECT_EQ(f.Server->Count(), 0);
  EXPECT_GT(broadcasts.load(), 0);
}

TEST(NeutralServer, ActivationMakesASecretAndRunsTheTimersOnly) {
  Fixture f;
  f.Server->HeartBeat().Enabled = true;
  f.Server->HeartBeat().Interval = 3600;
  f.Server->WatchDog().Enabled = true;
  f.Server->WatchDog().Interval = 3600;
  f.Server->WatchDog().Monitor.Enabled = true;
  Peer peer(f);
  f.Server->SetActive(true);
  EXPECT_TRUE(f.Server->Active());
  const std::string secret = f.Server->WatchDogMonitorSecret();
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9A-F]{32}"))) << secret;
  EXPECT_TRUE(f.Server->HeartBeatActive());
  EXPECT_TRUE(f.Server->ConnectionsFreeActive());
  EXPECT_TRUE(f.Server->WatchDogActive());
  // The probe's request, with its secret, skips authentication and raises nothing.
  f.AuthenticationOn();
  EXPECT_EQ(peer.Request(Upgrade("/" + secret)), 101);
  EXPECT_TRUE(peer.Connection->IsInternal());

  f.Server->SetActive(false);
  EXPECT_FALSE(f.Server->Active());
  EXPECT_EQ(f.Server->WatchDogMonitorSecret(), "");
  EXPECT_FALSE(f.Server->HeartBeatActive());
  EXPECT_FALSE(f.Server->ConnectionsFreeActive());
  EXPECT_FALSE(f.Server->WatchDogActive());
  EXPECT_EQ(f.Server->Count(), 1) << "connections stay the transport's";

  // Read from a stored form: Active applies once loading ends.
  f.Server->BeginLoad();
  f.Server->SetActive(true);
  EXPECT_FALSE(f.Server->HeartBeatActive());
  f.Server->EndLoad();
  EXPECT_TRUE(f.Server->Active());
  EXPECT_TRUE(f.Server->HeartBeatActive());
  EXPECT_NE(f.Server->WatchDogMonitorSecret(), secret);
}

}  // namespace
}  // namespace neutral_server_test
}  // namespace vrx
