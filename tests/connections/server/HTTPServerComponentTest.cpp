// The published HTTP server in the console's place: the handlers the console binds to
// its WebSocket server bind the same way, and both servers answer an HTTP request no
// part of them serves; its own properties.
#include "connections/vrxWebSocket.h"
#include "../../common/SlowReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrx {
namespace http_server_component_test {
namespace {

// What the console's server mode does with its server: seven handlers, events in the
// server's own threads, one binding, a port, activation.
template <class TServer>
struct TConsoleServer {
  // aSetUp sets what else a test needs before the server starts.
  explicit TConsoleServer(const std::function<void(TServer&)>& aSetUp = nullptr) {
    Server = TComponent::Create<TServer>();
    Server->SetNotifyEvents(neNoSync);
    Server->OnTCPConnect = [this](const TvrxWSConnectionPtr&, bool&) { ++TCPConnects; };
    Server->OnDisconnect = [](const TvrxWSConnectionPtr&, int32_t) {};
    Server->OnError = [](const TvrxWSConnectionPtr&, const std::string&) {};
    Server->OnException = [](const TvrxWSConnectionPtr&, const Exception&) {};
    Server->OnMessage = [](const TvrxWSConnectionPtr& c, const std::string& aText) { c->WriteData(aText); };
    Server->OnBinary = [](const TvrxWSConnectionPtr&, const TvrxBytesStream&) {};
    Server->OnUnknownProtocol = [](const TvrxWSConnectionPtr&, bool& aAccept) { aAccept = false; };
    Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    Server->SetPort(0);
    if (aSetUp) aSetUp(*Server);
    Server->SetActive(true);
  }
  ~TConsoleServer() { Server->SetActive(false); }

  // The whole answer to one request; the server closes after it.
  std::string Ask(const std::string& aRequest) {
    std::unique_ptr<TIdTCPClient> client = Open();
    client->IOHandler()->Write(aRequest);
    return ReadAnswer(*client);
  }

  // aFrom: the loopback address the client connects from (127.0.0.0/8 is all this host).
  std::unique_ptr<TIdTCPClient> Open(const std::string& aFrom = std::string()) {
    auto client = std::make_unique<TIdTCPClient>();
    client->Host = "127.0.0.1";
    client->BoundIP = aFrom;
    client->Port = Server->Bindings()[0].Port;
    client->ReadTimeout = 5000;
    client->Connect();
    return client;
  }

  std::string Ask(const std::string& aRequest, const std::string& aFrom) {
    std::unique_ptr<TIdTCPClient> client = Open(aFrom);
    client->IOHandler()->Write(aRequest);
    return ReadAnswer(*client);
  }

  // What the server sent until it closed, or until it was silent for 5 s.
  static std::string ReadAnswer(TIdTCPClient& aClient) {
    std::string answer;
    while (aClient.IOHandler()->CheckForDataOnSource(5000)) {
    }
    aClient.IOHandler()->ReadBuffered(answer, -1);
    return answer;
  }

  TComponentPtr<TServer> Server;
  std::atomic<int> TCPConnects{0};
};

template <class TServer>
class ConsoleServers : public ::testing::Test {};
using TServers = ::testing::Types<TvrxWebSocketServer, TvrxWebSocketHTTPServer>;
TYPED_TEST_SUITE(ConsoleServers, TServers);

TYPED_TEST(ConsoleServers, AnswerAnUnservedGetWith404AndClose) {
  TConsoleServer<TypeParam> server;
  const std::string answer = server.Ask("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(server.TCPConnects.load(), 1);
  EXPECT_EQ(server.Server->Version(), "2023.2.0");
}

// Both servers read a request head as one reader does: HTTP/1.1 without one Host field,
// or a control byte in a field value or the target, is answered 400 and never served.
TYPED_TEST(ConsoleServers, HeadsNoServerHereReadsAreAnswered400) {
  const char* const heads[] = {
      "GET /index.html HTTP/1.1\r\n\r\n",
      "GET /index.html HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n",
      "GET /index.html HTTP/1.1\r\nHost: a\r\nX-A: a\x0b" "b\r\n\r\n",
      "GET /index.html HTTP/1.1\r\nHost: a\r\nX-A: a\x7f" "b\r\n\r\n",
      "GET /index.html\x7f HTTP/1.1\r\nHost: a\r\n\r\n",
  };
  for (const char* head : heads) {
    TConsoleServer<TypeParam> server;
    EXPECT_EQ(server.Ask(head).substr(0, 13), "HTTP/1.1 400 ") << head;
  }
}

// Both servers answer these requests alike: a path that decodes to a NUL byte, a
// target in no request-target form and an absolute target of another scheme or with
// user information are refused, an absolute target is its path, a length with leading zeros is the
// length it spells.
TYPED_TEST(ConsoleServers, AnswerTheseRequestsAlike) {
  const struct {
    const char* Request;
    const char* Status;
  } cases[] = {
      {"GET /%00 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /a%00.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET a/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET http://127.0.0.1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 "},
      {"GET ftp://127.0.0.1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET http://u:p@127.0.0.1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0000000000000000000000003\r\n\r\nabc",
       "HTTP/1.1 404 "},
  };
  TConsoleServer<TypeParam> server;
  for (const auto& c : cases) EXPECT_EQ(server.Ask(c.Request).substr(0, 13), c.Status) << c.Request;
}

// A server API that answers /api with what was posted to it.
class TEchoAPI : public TvrxWSAPI_server {
public:
  using TvrxWSAPI_server::TvrxWSAPI_server;
  bool DoHTTPRequestDefault(const TvrxHTTPRequest& Request, TvrxHTTPResponse& Response) override {
    if (Request.Document != "/api") return false;
    Response.Code = 201;
    Response.Content = Request.Method + " " + Request.QueryParams + " " + Request.Content;
    Response.ContentType = "text/plain";
    return true;
  }
  void DoHTTPResponseFile(const TvrxHTTPRequest&, TvrxHTTPResponse&) override {}
};

TEST(HTTPServerAPI, TheAttachedServerAPIAnswersAfterAuthentication) {
  TConsoleServer<TvrxWebSocketHTTPServer> server;
  auto* api = TComponent::CreateOwned<TEchoAPI>(server.Server.get());
  api->SetServer(server.Server.get());
  std::string answer = server.Ask("POST /api?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_EQ(answer.substr(0, 22), "HTTP/1.1 201 Created\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 17), "\r\n\r\nPOST x=1 body");
  // One request per connection, even where the client and KeepAlive would allow more.
  server.Server->SetKeepAlive(true);
  answer = server.Ask("GET /other HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 404 ");
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);

  server.Server->Authentication().Enabled = true;
  server.Server->Authentication().Basic.Enabled = true;
  server.Server->Authentication().AuthUsers = {"user=secret"};
  answer = server.Ask("GET /api HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 401 ");
  EXPECT_NE(answer.find("WWW-Authenticate: Basic realm=\"vrxWebSockets 2023.2.0\"\r\n"), std::string::npos);
  // user:secret
  answer = server.Ask("GET /api HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 201 ");
}

// Every "Authorization" scheme but a bearer token that a token component checks goes
// to OnUnknownAuthentication, Basic included: the application may take those
// credentials itself (otherwise they are decoded as usual).
TEST(HTTPServerAuthentication, OnUnknownAuthenticationHearsEveryScheme) {
  std::mutex lock;
  std::vector<std::string> heard;
  TConsoleServer<TvrxWebSocketHTTPServer> server([&](TvrxWebSocketHTTPServer& s) {
    s.OnUnknownAuthentication = [&](const TvrxWSConnectionPtr&, const std::string& aType, const std::string& aData,
                                    std::string&, std::string&, bool&) {
      std::lock_guard guard(lock);
      heard.push_back(aType + " " + aData);
    };
  });
  const std::vector<std::string> values = {"Basic dXNlcjpzZWNyZXQ=", "Digest username=\"u\"", "Bearer t0ken"};
  for (const std::string& value : values) server.Ask("GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: " + value + "\r\n\r\n");
  std::lock_guard guard(lock);
  EXPECT_EQ(heard, values);
}

// A request that will be refused is answered from its head: the client that declares
// a large body and holds it back gets its answer at once, and the server never holds
// that body. The body here is held back for good, so an answer that waited for it
// would never come.
TYPED_TEST(ConsoleServers, RefusedPostsAreAnsweredBeforeTheirBody) {
  TConsoleServer<TypeParam> server([](TypeParam& s) {
    s.Authentication().Enabled = true;
    s.Authentication().Basic.Enabled = true;
    s.Authentication().AuthUsers = {"user=secret"};
  });
  for (const char* path : {"/vrx/xhr/0123", "/vrx/protocol/chat"}) {
    const std::string answer =
        server.Ask(std::string("POST ") + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: 900000\r\n\r\n" + std::string(16, 'x'));
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 401 ") << path;
  }
}

TEST(HTTPServerBodies, RequestsNothingWouldReadAreAnsweredFromTheirHead) {
  const struct {
    const char* Head;
    const char* Status;
    bool Basic;
  } cases[] = {
      // authentication refused
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n", "HTTP/1.1 401 ", true},
      {"PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n", "HTTP/1.1 401 ", true},
      {"POST /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjp3cm9uZw==\r\nContent-Length: 1000000\r\n",
       "HTTP/1.1 401 ", true},
      // no step of the server reads a body
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n", "HTTP/1.1 404 ", false},
      {"PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n", "HTTP/1.1 501 ", false},
      {"DELETE /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n", "HTTP/1.1 501 ", false},
      // above MaxPostBytes
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 67108865\r\n", "HTTP/1.1 413 ", false},
  };
  for (bool basic : {false, true}) {
    TConsoleServer<TvrxWebSocketHTTPServer> server([&](TvrxWebSocketHTTPServer& s) {
      s.Authentication().Enabled = basic;
      s.Authentication().Basic.Enabled = basic;
      s.Authentication().AuthUsers = {"user=secret"};
      // A handler that would read a body: only the credentials refuse the request.
      if (basic) s.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&) {};
    });
    for (const auto& c : cases) {
      if (c.Basic != basic) continue;
      const std::string answer = server.Ask(std::string(c.Head) + "\r\n" + std::string(16, 'x'));
      EXPECT_EQ(answer.substr(0, 13), c.Status) << c.Head;
      EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << c.Head;
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.Head;
    }
  }
}

// Bodies held in memory share one budget, charged by the bytes that arrived: a body
// that cannot fit what is free gets 503 unread, a length announced costs nothing by
// itself, and the budget comes back when a request ends.
TEST(HTTPServerBodies, BodiesInMemoryShareOneBudget) {
  TConsoleServer<TvrxWebSocketHTTPServer> server([](TvrxWebSocketHTTPServer& s) {
    s.SetMaxPostBytesInFlight(1000);
    s.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
      aResponse.ContentText = "got " + std::to_string(aRequest.ContentLength);
      aResponse.ContentType = "text/plain";
    };
  });
  EXPECT_EQ(server.Server->MaxPostBytes(), 64 * 1024 * 1024);
  auto post = [](int aLength) {
    return "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(aLength) + "\r\n\r\n" + std::string(aLength, 'b');
  };
  // The interim answer goes out once the head passed.
  std::unique_ptr<TIdTCPClient> holder = server.Open();
  holder->IOHandler()->Write("POST /a HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 800\r\n\r\n");
  std::string interim;
  for (int i = 0; i < 50 && interim.find("\r\n\r\n") == std::string::npos; ++i) {
    holder->IOHandler()->CheckForDataOnSource(100);
    std::string more;
    holder->IOHandler()->ReadBuffered(more, -1);
    interim += more;
  }
  ASSERT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  // Announced, nothing sent: the budget is whole.
  EXPECT_EQ(server.Ask(post(1000)).substr(0, 13), "HTTP/1.1 200 ");
  holder->IOHandler()->Write(std::string(700, 'a'));
  // Once the server has the 700 bytes, 300 are free.
  std::string refused;
  for (int i = 0; i < 200 && refused.substr(0, 13) != "HTTP/1.1 503 "; ++i) {
    refused = server.Ask(post(800));
    if (refused.substr(0, 13) != "HTTP/1.1 503 ") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(refused.substr(0, 13), "HTTP/1.1 503 ");
  EXPECT_EQ(server.Ask(post(300)).substr(0, 13), "HTTP/1.1 200 ");
  holder->IOHandler()->Write(std::string(100, 'a'));
  const std::string held = TConsoleServer<TvrxWebSocketHTTPServer>::ReadAnswer(*holder);
  EXPECT_EQ(held.substr(0, 13), "HTTP/1.1 200 ");
  EXPECT_EQ(held.substr(held.size() - 7), "got 800");
  EXPECT_EQ(server.Ask(post(1000)).substr(0, 13), "HTTP/1.1 200 ");
}

// A client that announces large bodies and then sends a byte now and then: it holds
// no more of the budget than it sent, the others' uploads go through while it
// trickles, and each of its bodies ends with 408 at its deadline although no pause is
// as long as the idle time-out.
TEST(HTTPServerBodies, TricklingClientsHoldNeitherTheBudgetNorTheirConnections) {
  constexpr int kTricklers = 4;
  TConsoleServer<TvrxWebSocketHTTPServer> server([](TvrxWebSocketHTTPServer& s) {
    s.SetMaxPostBytesInFlight(kTricklers * 1000);
    s.SetPostTimeOutMs(1500);
    s.SetPostMinBytesPerSec(500);
    s.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
      aResponse.ContentText = "got " + std::to_string(aRequest.ContentLength);
      aResponse.ContentType = "text/plain";
    };
  });
  std::atomic<int> started{0};
  std::vector<std::string> answers(kTricklers);
  std::vector<std::thread> tricklers;
  for (int k = 0; k < kTricklers; ++k) {
    tricklers.emplace_back([&, k] {
      std::unique_ptr<TIdTCPClient> client = server.Open();
      TIdIOHandler& io = *client->IOHandler();
      io.Write("POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n");
      ++started;
      // One byte every 100 ms, for at most 30 s, until the server answers or leaves.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      try {
        while (std::chrono::steady_clock::now() < end && io.Connected()) {
          io.Write("x");
          if (io.CheckForDataOnSource(100)) break;
        }
      } catch (const EIdException&) {
        // The server closed while a byte was on its way; its answer came before.
      }
      try {
        while (io.CheckForDataOnSource(500)) {
        }
      } catch (const EIdException&) {
        // Reset after the answer: what arrived before stays buffered.
      }
      io.ReadBuffered(answers[k], -1);
    });
  }
  while (started.load() < kTricklers) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The tricklers' heads announce the whole budget; their bytes are a few dozen.
  for (int i = 0; i < 3; ++i) {
    const std::string answer =
        server.Ask("POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'u'));
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 200 ") << i;
  }
  for (std::thread& t : tricklers) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 408 ") << answer;
}

// One client address holds at most its share of the budget, however many connections
// it opens; other addresses keep the rest, and the share comes back with the body.
TEST(HTTPServerBodies, OneAddressHoldsAtMostItsShare) {
  TConsoleServer<TvrxWebSocketHTTPServer> server([](TvrxWebSocketHTTPServer& s) {
    s.SetMaxPostBytesInFlight(4000);
    s.SetMaxPostBytesInFlightPerAddress(1000);
    s.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
      aResponse.ContentText = "got " + std::to_string(aRequest.ContentLength);
      aResponse.ContentType = "text/plain";
    };
  });
  EXPECT_EQ(TComponent::Create<TvrxWebSocketHTTPServer>()->MaxPostBytesInFlightPerAddress(), 64 * 1024 * 1024);
  auto post = [](int aLength) {
    return "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(aLength) + "\r\n\r\n" + std::string(aLength, 'b');
  };
  const std::string flooder = "127.0.0.2";
  std::unique_ptr<TIdTCPClient> holder = server.Open(flooder);
  holder->IOHandler()->Write("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(900, 'a'));
  // Once the server has the 900 bytes, the address has 100 left. No other body from
  // that address may be under way before then: while it held its bytes, the holder's
  // own head or bytes would not fit.
  for (int i = 0; i < 600 && server.Server->PostBytesHeld(flooder) < 900; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(server.Server->PostBytesHeld(flooder), 900);
  EXPECT_EQ(server.Server->PostBytesHeld("::ffff:" + flooder), 900) << "one key for both forms";
  EXPECT_EQ(server.Ask(post(500), flooder).substr(0, 13), "HTTP/1.1 503 ");
  EXPECT_EQ(server.Ask(post(100), flooder).substr(0, 13), "HTTP/1.1 200 ");
  EXPECT_EQ(server.Ask(post(1000), "127.0.0.1").substr(0, 13), "HTTP/1.1 200 ") << "another address";
  holder->IOHandler()->Write(std::string(100, 'a'));
  const std::string held = TConsoleServer<TvrxWebSocketHTTPServer>::ReadAnswer(*holder);
  EXPECT_EQ(held.substr(held.size() - 8), "got 1000");
  EXPECT_EQ(server.Ask(post(1000), flooder).substr(0, 13), "HTTP/1.1 200 ");
}

// A client that asks for a large answer and reads none of it costs the server one
// block of it and the socket's buffers; the answer is dropped once a write stood still
// for the server's WriteTimeOut, as a WebSocket connection's would be.
TEST(HTTPServerAnswers, ASlowReaderHoldsOneBlockAndIsDroppedAtTheWriteTimeOut) {
  constexpr int64_t kAnswerBytes = 96ll * 1024 * 1024;
  std::atomic<int64_t> served{0};
  std::atomic<int> failures{0};
  TConsoleServer<TvrxWebSocketHTTPServer> server([&](TvrxWebSocketHTTPServer& s) {
    s.Options().WriteTimeOut = 300;
    s.OnException = [&](const TvrxWSConnectionPtr&, const Exception&) { ++failures; };
    s.OnError = [&](const TvrxWSConnectionPtr&, const std::string&) { ++failures; };
    s.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& aResponse) {
      aResponse.ContentStream = std::make_shared<test::TCountingStream>(kAnswerBytes, served);
    };
  });
  const int client = test::DialSmallWindow(server.Server->Bindings()[0].Port);
  ASSERT_GE(client, 0);
  test::SendAll(client, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Either the stalled write is given up, or (the fault) the whole answer was taken out
  // of its stream to be held.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (failures == 0 && served < kAnswerBytes && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(failures.load(), 0);
  EXPECT_LT(served.load(), 24ll * 1024 * 1024);
  close(client);
}

// The posts the server reads beside its request handling (XHR and sub-protocol posts)
// are held in memory like any body and charged the same way: while one address's post
// is under way, its share is taken by the bytes that arrived, and an upload of that
// address that no longer fits gets 503.
TEST(HTTPServerBodies, PostsReadBesideTheRequestHandlingShareTheBudget) {
  TConsoleServer<TvrxWebSocketHTTPServer> server([](TvrxWebSocketHTTPServer& s) {
    s.SetMaxPostBytesInFlightPerAddress(1000);
    s.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& aResponse) {
      aResponse.ContentText = "got";
    };
  });
  for (const std::string path : {"/vrx/xhr/0123456789ABCDEF0123456789ABCDEF", "/vrx/protocol/none/x"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<TIdTCPClient> holder = server.Open();
    holder->IOHandler()->Write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 900\r\n\r\n" +
                               std::string(800, 'x'));
    for (int i = 0; i < 600 && server.Server->PostBytesHeld("127.0.0.1") < 800; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(server.Server->PostBytesHeld("127.0.0.1"), 800);
    EXPECT_EQ(server.Ask("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 500\r\n\r\n" + std::string(500, 'b')).substr(0, 13),
              "HTTP/1.1 503 ");
    // The post whole: answered (no such connection or sub-protocol), and its share back.
    holder->IOHandler()->Write(std::string(100, 'x'));
    EXPECT_EQ(TConsoleServer<TvrxWebSocketHTTPServer>::ReadAnswer(*holder).substr(0, 13), "HTTP/1.1 404 ");
    for (int i = 0; i < 600 && server.Server->PostBytesHeld("127.0.0.1") > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Server->PostBytesHeld("127.0.0.1"), 0);
  }
}

// A server that stores uploads in files takes a form whose parameter names the
// upload type as the form it is: held in memory for its fields and charged to the
// budget (503 beyond what is free), never stored in a file and gathered beside it too.
TEST(HTTPServerBodies, AFormNamingTheUploadTypeIsAFormNeverAlsoAFile) {
  char folder[] = "/tmp/vrx_upload_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::mutex lock;
  std::vector<std::string> seen;  // fields and stream kinds the handler saw
  TConsoleServer<TvrxWebSocketHTTPServer> server([&](TvrxWebSocketHTTPServer& s) {
    s.SetMaxPostBytesInFlightPerAddress(1000);
    s.HTTPUploadFiles().StreamType = pstFileStream;
    s.HTTPUploadFiles().SaveDirectory = folder;
    s.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
      std::lock_guard guard(lock);
      seen.push_back(std::to_string(aRequest.Params.size()) +
                     (dynamic_cast<std::stringstream*>(aRequest.PostStream.get()) ? " in memory" : " elsewhere"));
      aResponse.ContentText = "got";
    };
  });
  const auto post = [](size_t aLength) {
    return "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded; x=multipart/form-data\r\n"
           "Content-Length: " + std::to_string(aLength) + "\r\n\r\na=" + std::string(aLength - 2, 'v');
  };
  EXPECT_EQ(server.Ask(post(1500)).substr(0, 13), "HTTP/1.1 503 ");
  EXPECT_EQ(server.Ask(post(500)).substr(0, 13), "HTTP/1.1 200 ");
  EXPECT_EQ(server.Server->PostBytesHeld("127.0.0.1"), 0);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, std::vector<std::string>{"1 in memory"});
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 0u);
  std::filesystem::remove_all(folder);
}

TEST(HTTPServerProperties, DocumentRootDropsOneTrailingDelimiterButKeepsTheRootFolder) {
  auto server = TComponent::Create<TvrxWebSocketHTTPServer>();
  for (const auto& [given, read] : {std::pair<std::string, std::string>{"/srv/www/", "/srv/www"},
                                    {"C:\\www\\", "C:\\www"}, {"/srv/www", "/srv/www"}, {"/", "/"}, {"", ""}}) {
    server->SetDocumentRoot(given);
    EXPECT_EQ(server->DocumentRoot(), read) << given;
  }
  EXPECT_EQ(server->ReadEmptySource, 0);
  EXPECT_EQ(server->ReadStartSSL, 10);
  EXPECT_FALSE(server->SessionState());
  EXPECT_FALSE(server->AutoStartSession());
  EXPECT_EQ(server->MaxPostBytesInFlight(), 256 * 1024 * 1024);
}

}  // namespace
}  // namespace http_server_component_test
}  // namespace vrx
