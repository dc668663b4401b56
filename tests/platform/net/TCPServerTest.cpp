// The listening TCP server over real loopback sockets: IPv4 and IPv6 bindings, a
// thread per connection with its small stack, limits that close instead of queueing,
// the pool, deactivation that wakes blocked connection threads, and the TLS server
// handler (certificates, client certificates, versions, ALPN) against a plain
// OpenSSL client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/net/ServerSSLOpenSSL.h"
#include "platform/net/TCPServer.h"
#include "../../common/NetPeers.h"
#include "../../common/WaitUntil.h"

namespace vrx {
namespace tcp_server_test {
namespace {

using test::WaitUntil;

// A blocking loopback client socket; -1 when the connect failed.
int Dial(int aPort, bool aIPv6 = false) {
  // sockaddr_storage holds either address family; len tells connect how much of it is filled in,
  // 28 bytes for IPv6 and 16 for IPv4.
  const int h = socket(aIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  socklen_t len;
  if (aIPv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(uint16_t(aPort));
    len = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(uint16_t(aPort));
    len = sizeof *v4;
  }
  if (connect(h, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    close(h);
    return -1;
  }
  // The 5 s receive timeout bounds every later recv on this socket. Receive then returns what it
  // has instead of hanging when the server never answers.
  timeval tv{5, 0};
  setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return h;
}

// What the peer sends until it closes or aCount bytes came (5 s at most).
std::string Receive(int aHandle, size_t aCount) {
  std::string out;
  char buffer[4096];
  while (out.size() < aCount) {
    // Each recv asks for at most what is still missing, so bytes past aCount stay in the socket. n
    // == 0 (peer closed) and n < 0 (timeout or error) both end the loop with what came so far. A
    // connection the server closes at once therefore yields an empty string.
    const ssize_t n = recv(aHandle, buffer, std::min(sizeof buffer, aCount - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  return out;
}

// Binding a port-0 socket to ::1 shows whether the host has an IPv6 loopback, so the IPv6 binding
// can be left out where it does not exist.
bool HasIPv6Loopback() {
  const int h = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = h >= 0 && bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (h >= 0) close(h);
  return ok;
}

// Echoes what arrives; records the thread and stack of each connection.
struct TEchoServer {
  TIdTCPServer Server;
  std::mutex Lock;
  // A set of distinct thread ids, so a thread that served several connections counts once.
  std::set<std::thread::id> Threads;
  // One entry per connection; 0 when the thread's attributes could not be read.
  std::vector<size_t> Stacks;
  // Incremented on connection threads while the test thread reads it, hence atomic.
  std::atomic<int> Disconnects{0};

  TEchoServer() {
    Server.OnConnect = [this](TIdContext&) {
      pthread_attr_t attributes;
      size_t stack = 0;
      // pthread_getattr_np describes the running thread, including the stack size it was created
      // with; the attributes object is destroyed only after a successful call.
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
      }
      // OnConnect runs at the same time on several connection threads, so the set and the vector
      // are guarded.
      std::lock_guard lock(Lock);
      Threads.insert(std::this_thread::get_id());
      Stacks.push_back(stack);
    };
    Server.OnExecute = [](TIdContext& aContext) {
      TIdIOHandler& io = *aContext.Connection()->IOHandler();
      // Waits at most 100 ms, and only when nothing is already buffered, so an idle connection
      // does not keep the handler in a read without limit.
      if (io.InputBufferIsEmpty()) io.CheckForDataOnSource(100);
      std::string bytes;
      io.ReadBuffered(bytes, -1);
      // An empty read writes nothing back, so an idle poll sends no bytes to the client.
      if (!bytes.empty()) io.Write(bytes);
    };
    Server.OnDisconnect = [this](TIdContext&) { ++Disconnects; };
  }
  // at() throws for a binding that does not exist; Port(1) throws when no IPv6 binding was added.
  int Port(size_t aIndex = 0) { return Server.Bindings.at(aIndex).Port; }
};

TEST(TCPServer, ServesIPv4AndIPv6BindingsEachConnectionOnItsOwnSmallStackThread) {
  TEchoServer echo;
  const bool v6 = HasIPv6Loopback();
  // Port 0 lets the system pick a free port for each binding.
  echo.Server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
  if (v6) echo.Server.Bindings.push_back({"::1", 0, Id_IPv6});
  echo.Server.SetActive(true);
  ASSERT_NE(echo.Port(0), 0);  // the system's choice is written back

  std::vector<int> clients;
  // Three IPv4 clients, plus one IPv6 client where the loopback exists: 3 or 4 connections, all
  // open at the same time.
  for (int i = 0; i < 3; ++i) clients.push_back(Dial(echo.Port(0)));
  if (v6) clients.push_back(Dial(echo.Port(1), true));
  for (size_t i = 0; i < clients.size(); ++i) {
    ASSERT_GE(clients[i], 0);
    const std::string text = "hello " + std::to_string(i);
    ASSERT_EQ(send(clients[i], text.data(), text.size(), 0), ssize_t(text.size()));
    EXPECT_EQ(Receive(clients[i], text.size()), text);
  }
  {
    std::lock_guard lock(echo.Lock);
    // All clients are still connected here, so each one must have had a thread of its own: 3 or 4
    // distinct ids.
    EXPECT_EQ(echo.Threads.size(), clients.size());
    for (size_t stack : echo.Stacks) EXPECT_EQ(stack, kIdConnectionStackBytes);
  }
  for (int h : clients) close(h);
  // Contexts go away on the connection threads after the clients close, so the test polls rather
  // than checking once.
  ASSERT_TRUE(WaitUntil([&] { return echo.Server.ContextCount() == 0; }));
  // One OnDisconnect per client, whether it came over IPv4 or IPv6.
  EXPECT_EQ(echo.Disconnects.load(), int(clients.size()));
  echo.Server.SetActive(false);
}

TEST(TCPServer, ABindingInUseFailsTheActivationAndLeavesNothingListening) {
  TEchoServer first;
  first.Server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
  first.Server.SetActive(true);

  TEchoServer second;
  second.Server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
  // The second binding takes the port the first server already listens on. It fails after this
  // server's first binding has opened, and that binding must be rolled back.
  second.Server.Bindings.push_back({"127.0.0.1", first.Port(), Id_IPv4});
  EXPECT_THROW(second.Server.SetActive(true), EIdCouldNotBindSocket);
  EXPECT_FALSE(second.Server.Active());
  // The system's choice of port was written back before the failure, so the test can dial the port
  // the rolled-back binding had.
  ASSERT_NE(second.Port(0), 0);
  EXPECT_EQ(Dial(second.Port(0)), -1) << "the binding that opened was closed again";
}

// A connection over the limit is closed at once instead of waiting for a place.
TEST(TCPServer, ConnectionsBeyondTheLimitsAreClosedNotQueued) {
  struct TCase {
    const char* Name;
    std::function<void(TIdTCPServer&)> Limit;
  };
  const std::vector<TCase> cases = {
      {"MaxConnections", [](TIdTCPServer& s) { s.MaxConnections = 2; }},
      {"pool MaxThreads",
       [](TIdTCPServer& s) {
         // A pool whose MaxThreads caps concurrent connections at two, the same as MaxConnections
         // does in the first case.
         auto pool = std::make_shared<TIdSchedulerOfThreadPool>();
         pool->MaxThreads = 2;
         s.Scheduler = pool;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEchoServer echo;
    echo.Server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
    c.Limit(echo.Server);
    echo.Server.SetActive(true);
    // Two connections fill both places. Each is confirmed by an echo, so the server counts both
    // before the third dial.
    const int a = Dial(echo.Port()), b = Dial(echo.Port());
    ASSERT_EQ(send(a, "a", 1, 0), 1);
    ASSERT_EQ(Receive(a, 1), "a");
    ASSERT_EQ(send(b, "b", 1, 0), 1);
    ASSERT_EQ(Receive(b, 1), "b");
    // The kernel completes a connection before the server accepts it, so connect succeeds even
    // over the limit; the refusal shows only as a close.
    const int over = Dial(echo.Port());
    ASSERT_GE(over, 0);
    // MSG_NOSIGNAL and the unchecked result: the server may already have closed, and sending into
    // a closed connection would otherwise raise SIGPIPE.
    send(over, "c", 1, MSG_NOSIGNAL);
    EXPECT_EQ(Receive(over, 1), "") << "closed without an answer";
    close(over);
    close(a);
    // The connection's context goes first; its thread stays busy (and counts against
    // the pool's MaxThreads) until it has let go of the connection. The place is
    // free once both have ended.
    ASSERT_TRUE(WaitUntil([&] {
      // With no scheduler set (the MaxConnections case) only the context count matters. The 1 left
      // is connection b.
      return echo.Server.ContextCount() == 1 && (!echo.Server.Scheduler || echo.Server.Scheduler->ActiveYarns() == 1);
    }));
    // A place is free again.
    const int later = Dial(echo.Port());
    ASSERT_EQ(send(later, "d", 1, 0), 1);
    EXPECT_EQ(Receive(later, 1), "d");
    close(later);
    close(b);
    echo.Server.SetActive(false);
  }
}

TEST(TCPServer, PoolThreadsWaitForLaterConnections) {
  TEchoServer echo;
  echo.Server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
  auto pool = std::make_shared<TIdSchedulerOfThreadPool>();
  // SetPoolSize makes the threads in advance: two exist right after activation, before any
  // connection arrives.
  pool->SetPoolSize(2);
  echo.Server.Scheduler = pool;
  echo.Server.SetActive(true);
  EXPECT_EQ(pool->ThreadCount(), 2u);
  for (int i = 0; i < 6; ++i) {
    const int h = Dial(echo.Port());
    ASSERT_EQ(send(h, "x", 1, 0), 1);
    ASSERT_EQ(Receive(h, 1), "x");
    close(h);
    // Waiting until no thread is busy makes each connection start on an idle pool thread, so six
    // connections one after another need no third thread.
    ASSERT_TRUE(WaitUntil([&] { return pool->ActiveYarns() == 0; }));
  }
  EXPECT_EQ(pool->ThreadCount(), 2u);
  std::lock_guard lock(echo.Lock);
  EXPECT_LE(echo.Threads.size(), 2u) << "later connections ran on the pool's threads";
  echo.Server.SetActive(false);
  // Deactivation ends the pool's threads, leaving none behind.
  EXPECT_EQ(pool->ThreadCount(), 0u);
}

TEST(TCPServer, DeactivationWakesBlockedThreadsAndEveryConnectionEnds) {
  TIdTCPServer server;
  server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
  std::atomic<int> disconnects{0}, exceptions{0};
  std::string failure;
  std::mutex lock;
  server.OnExecute = [](TIdContext& aContext) {
    TIdIOHandler& io = *aContext.Connection()->IOHandler();
    std::string bytes;
    io.ReadBytes(bytes, 1);  // waits without a limit
    // Throwing from OnExecute drives the OnException path with a known message.
    if (bytes == "!") throw EIdException("handler failed");
  };
  server.OnDisconnect = [&](TIdContext&) { ++disconnects; };
  // The exception comes as an exception_ptr; rethrowing it is how its message is read.
  server.OnException = [&](TIdContext&, std::exception_ptr e) {
    ++exceptions;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      // The handler runs on a connection thread while the test thread reads failure later.
      std::lock_guard l(lock);
      failure = x.what();
    }
  };
  server.SetActive(true);
  const int port = server.Bindings[0].Port;
  // A handler's failure is reported and the connection still ends with its
  // disconnect step; a peer that leaves is no failure.
  const int failing = Dial(port);
  send(failing, "!", 1, 0);
  // The server closes the failing connection, so the read ends empty instead of waiting for the 5
  // s timeout.
  EXPECT_EQ(Receive(failing, 1), "");
  const int leaving = Dial(port);
  // A client that closes before sending reaches the server as end of stream. It counts as a
  // disconnect but not as an exception, so after both clients disconnects is 2 and exceptions is
  // 1.
  close(leaving);
  ASSERT_TRUE(WaitUntil([&] { return disconnects.load() == 2; }));
  EXPECT_EQ(exceptions.load(), 1);
  EXPECT_EQ(failure, "handler failed");

  std::vector<int> idle;
  // Four idle clients leave four connection threads blocked in ReadBytes with no limit, and only
  // deactivation can end them.
  for (int i = 0; i < 4; ++i) idle.push_back(Dial(port));
  ASSERT_TRUE(WaitUntil([&] { return server.ContextCount() == 4; }));
  const auto start = std::chrono::steady_clock::now();
  server.SetActive(false);
  // The 15 s bound shows that the blocked reads were woken. Dial's 5 s timeout applies only on the
  // client side and does not end reads on the server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(server.ContextCount(), 0u);
  // 2 earlier connections plus 4 idle ones = 6: every connection ran OnDisconnect, including those
  // ended by deactivation.
  EXPECT_EQ(disconnects.load(), 6);
  for (int h : idle) {
    EXPECT_EQ(Receive(h, 1), "");
    close(h);
  }
  // The listening socket is closed too, so a new connect is refused.
  EXPECT_EQ(Dial(port), -1);
}

TEST(TCPServer, AConnectionThreadCannotStopItsOwnServer) {
  TIdTCPServer server;
  server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
  std::atomic<int> refused{0};
  // Deactivation called from the connection's own thread is expected to throw EIdException and
  // leave the server active; each refusal is counted.
  server.OnConnect = [&](TIdContext&) {
    try {
      server.SetActive(false);
    } catch (const EIdException&) {
      ++refused;
    }
  };
  server.SetActive(true);
  const int h = Dial(server.Bindings[0].Port);
  ASSERT_TRUE(WaitUntil([&] { return refused.load() == 1; }));
  EXPECT_TRUE(server.Active());
  close(h);
  server.SetActive(false);
}

// ---- TLS ----

struct TTlsClient {
  // An empty CertFile sends no client certificate, and a MaxVersion of 0 leaves OpenSSL's default
  // maximum in place.
  std::string CAFile, CertFile, KeyFile, KeyPassword;
  uint16_t MaxVersion = 0;
  std::vector<std::string> ALPN;
};

// How often a server asked a client without a certificate for one.
std::atomic<int> gCertificateRequests{0};

// "<version>|<alpn>" of a handshake with a plain OpenSSL client, or "error".
std::string TlsHandshake(int aPort, const TTlsClient& aClient) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // OpenSSL calls this only when the server requests a certificate and the context has none set.
  // Returning 0 sends none, so the count shows whether the server asked.
  SSL_CTX_set_client_cert_cb(ctx, [](SSL*, X509**, EVP_PKEY**) {
    ++gCertificateRequests;
    return 0;
  });
  // Only the test CA is trusted and the peer must verify, so a server certificate that does not
  // chain to it ends the handshake in error.
  SSL_CTX_load_verify_locations(ctx, aClient.CAFile.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (aClient.MaxVersion) SSL_CTX_set_max_proto_version(ctx, aClient.MaxVersion);
  if (!aClient.CertFile.empty()) {
    // OpenSSL's default password callback uses this userdata as the passphrase of the encrypted
    // key.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(aClient.KeyPassword.c_str()));
    SSL_CTX_use_certificate_file(ctx, aClient.CertFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, aClient.KeyFile.c_str(), SSL_FILETYPE_PEM);
  }
  std::string protos;
  // The ALPN wire format puts a length byte before each name. {"x", "chat.v1"} becomes 1, 'x', 7,
  // "chat.v1": 10 bytes.
  for (const std::string& p : aClient.ALPN) protos += char(p.size()) + p;
  if (!protos.empty())
    SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(protos.data()), unsigned(protos.size()));
  const int h = Dial(aPort);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, h);
  SSL_set_tlsext_host_name(ssl, "localhost");
  std::string result = "error";
  // TLS 1.3 reports a refused client certificate with the first read.
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, "ping", 4) == 4) {
    char buffer[8];
    // The echo server returns the 4 bytes, so the session carries data both ways before the result
    // is built.
    if (SSL_read(ssl, buffer, 4) == 4) {
      const unsigned char* alpn = nullptr;
      unsigned alpnLength = 0;
      // When nothing was selected, alpn stays null with length 0, which leaves an empty part after
      // the '|'.
      SSL_get0_alpn_selected(ssl, &alpn, &alpnLength);
      result = std::string(SSL_get_version(ssl)) + "|" + std::string(reinterpret_cast<const char*>(alpn), alpnLength);
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // Clears OpenSSL's per-thread error queue so errors from a failed handshake do not linger into
  // later OpenSSL calls.
  ERR_clear_error();
  close(h);
  return result;
}

class TLSServer : public ::testing::Test {
protected:
  void SetUp() override {
    // The plain client below writes with write(2): a refused handshake must not end
    // the test program.
    signal(SIGPIPE, SIG_IGN);
    // The directory holding the test certificates and keys that the peer provides.
    Dir = Peers.Text("dir");
    Handler = std::make_shared<TIdServerIOHandlerSSLOpenSSL>();
    Handler->SSLOptions.CertFile = Dir + "/server.pem";
    Handler->SSLOptions.KeyFile = Dir + "/server.key";
    Handler->SSLOptions.RootCertFile = Dir + "/ca.pem";
    // The handler is shared: tests change its SSLOptions between deactivation and the next
    // activation.
    Echo.Server.IOHandler = Handler;
    Echo.Server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
    // The TLS session starts in the connection's own thread.
    Echo.Server.OnConnect = [](TIdContext& aContext) {
      dynamic_cast<TIdSSLIOHandlerSocketBase&>(*aContext.Connection()->IOHandler()).StartSSL();
    };
  }
  // Trusts the test CA only, with no client certificate, default versions and no ALPN.
  TTlsClient Client() const { return {Dir + "/ca.pem", "", "", "", 0, {}}; }

  test::TNetPeers Peers{"--tls"};
  std::string Dir;
  std::shared_ptr<TIdServerIOHandlerSSLOpenSSL> Handler;
  TEchoServer Echo;
};

TEST_F(TLSServer, CertificatesThatDoNotLoadFailTheActivation) {
  struct TCase {
    const char* Name;
    std::string Cert, Key;
  };
  const std::vector<TCase> cases = {
      {"no certificate", "", ""},
      {"missing file", Dir + "/nothing.pem", Dir + "/server.key"},
      {"not a certificate", Dir + "/server.key", Dir + "/server.key"},
      {"key of another certificate", Dir + "/server.pem", Dir + "/other.key"},
      {"encrypted key, no password", Dir + "/client.pem", Dir + "/client.key"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Handler->SSLOptions.CertFile = c.Cert;
    Handler->SSLOptions.KeyFile = c.Key;
    // Each case must fail at activation, where the files are loaded, and leave the server inactive
    // so the next case can try again.
    EXPECT_THROW(Echo.Server.SetActive(true), EIdOpenSSLError);
    EXPECT_FALSE(Echo.Server.Active());
  }
  Handler->SSLOptions.CertFile = Dir + "/client.pem";
  Handler->SSLOptions.KeyFile = Dir + "/client.key";
  // With a password callback set, the encrypted client key loads and activation succeeds.
  Handler->OnGetPassword = [&](std::string& aPassword) { aPassword = Peers.Text("keypassword"); };
  EXPECT_NO_THROW(Echo.Server.SetActive(true));
}

TEST_F(TLSServer, VersionsClientCertificatesAndALPN) {
  // Picks the last offered name that matches. An untouched aChosen selects no protocol, as the
  // "x"-only case shows.
  Handler->OnALPNSelect = [](const std::vector<std::string>& aOffered, std::string& aChosen) {
    for (const std::string& p : aOffered)
      if (p == "chat.v1" || p == "h2-not-offered") aChosen = p;
  };
  Echo.Server.SetActive(true);
  const int port = Echo.Port();
  TTlsClient plain = Client();
  // With no limits on either side the handshake reaches TLS 1.3.
  EXPECT_EQ(TlsHandshake(port, plain), "TLSv1.3|");
  TTlsClient tls12 = plain;
  tls12.MaxVersion = TLS1_2_VERSION;
  EXPECT_EQ(TlsHandshake(port, tls12), "TLSv1.2|");
  TTlsClient alpn = plain;
  alpn.ALPN = {"x", "chat.v1"};
  EXPECT_EQ(TlsHandshake(port, alpn), "TLSv1.3|chat.v1");
  alpn.ALPN = {"x"};
  EXPECT_EQ(TlsHandshake(port, alpn), "TLSv1.3|") << "nothing chosen: no protocol";
  Echo.Server.SetActive(false);

  // Narrowed to TLS 1.3: a TLS 1.2 client is refused.
  Handler->SSLOptions.MinVersion = TLS1_3_VERSION;
  Echo.Server.SetActive(true);
  // The server's minimum is above the client's maximum, so no version is shared and the handshake
  // fails.
  EXPECT_EQ(TlsHandshake(Echo.Port(), tls12), "error");
  EXPECT_EQ(TlsHandshake(Echo.Port(), plain), "TLSv1.3|");
  Echo.Server.SetActive(false);

  // Client certificates required: a client without one is refused.
  Handler->SSLOptions.VerifyPeer = true;
  Handler->SSLOptions.VerifyFailIfNoPeerCert = true;
  Echo.Server.SetActive(true);
  // VerifyFailIfNoPeerCert refuses a client that sends no certificate; under TLS 1.3 this shows at
  // the first read.
  EXPECT_EQ(TlsHandshake(Echo.Port(), plain), "error");
  TTlsClient withCert = plain;
  withCert.CertFile = Dir + "/client.pem";
  withCert.KeyFile = Dir + "/client.key";
  withCert.KeyPassword = Peers.Text("keypassword");
  EXPECT_EQ(TlsHandshake(Echo.Port(), withCert), "TLSv1.3|");
  Echo.Server.SetActive(false);
}

// A server asks its clients for certificates only when told to: a client that has one
// would otherwise be prompted (a browser shows a dialog) by every server.
TEST_F(TLSServer, ClientCertificatesAreAskedForOnlyWhenVerifyPeerIsSet) {
  Echo.Server.SetActive(true);
  // The counter is a global shared by every test, so it is reset before counting.
  gCertificateRequests = 0;
  EXPECT_EQ(TlsHandshake(Echo.Port(), Client()), "TLSv1.3|");
  EXPECT_EQ(gCertificateRequests.load(), 0);
  Echo.Server.SetActive(false);
  Handler->SSLOptions.VerifyPeer = true;
  Echo.Server.SetActive(true);
  EXPECT_EQ(TlsHandshake(Echo.Port(), Client()), "TLSv1.3|");
  // VerifyPeer alone requests a certificate but does not require one, so the handshake without one
  // still succeeds.
  EXPECT_EQ(gCertificateRequests.load(), 1);
  Echo.Server.SetActive(false);
}

}  // namespace
}  // namespace tcp_server_test
}  // namespace vrx
