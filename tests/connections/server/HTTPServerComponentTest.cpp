// The published HTTP server in the console's place: the handlers the console binds to
// its WebSocket server bind the same way, and both servers answer an HTTP request no
// part of them serves; its own properties.
#include "connections/vrxWebSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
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
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = Server->Bindings()[0].Port;
    client.ReadTimeout = 5000;
    client.Connect();
    client.IOHandler()->Write(aRequest);
    std::string answer;
    while (client.IOHandler()->CheckForDataOnSource(5000)) {
    }
    client.IOHandler()->ReadBuffered(answer, -1);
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
  std::string answer = server.Ask("POST /api?x=1 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_EQ(answer.substr(0, 22), "HTTP/1.1 201 Created\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 17), "\r\n\r\nPOST x=1 body");
  // One request per connection, even where the client and KeepAlive would allow more.
  server.Server->SetKeepAlive(true);
  answer = server.Ask("GET /other HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 404 ");
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);

  server.Server->Authentication().Enabled = true;
  server.Server->Authentication().Basic.Enabled = true;
  server.Server->Authentication().AuthUsers = {"user=secret"};
  answer = server.Ask("GET /api HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 401 ");
  EXPECT_NE(answer.find("WWW-Authenticate: Basic realm=\"vrxWebSockets 2023.2.0\"\r\n"), std::string::npos);
  // user:secret
  answer = server.Ask("GET /api HTTP/1.1\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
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
  for (const std::string& value : values) server.Ask("GET /x HTTP/1.1\r\nAuthorization: " + value + "\r\n\r\n");
  std::lock_guard guard(lock);
  EXPECT_EQ(heard, values);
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
}

}  // namespace
}  // namespace http_server_component_test
}  // namespace vrx
