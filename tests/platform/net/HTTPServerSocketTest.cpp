// The listening HTTP server over loopback sockets, against clients that stop reading:
// an answer leaves from its stream a block at a time with a deadline on every write,
// and a body's budget charge ends when its handler is done, not when its answer has
// been read; a form body is held once, never beside a copy of itself.
#include <gtest/gtest.h>

#include "platform/net/HTTPServer.h"
#include "platform/net/ServerSSLOpenSSL.h"
#include "../../common/HeapInUse.h"
#include "../../common/NetPeers.h"
#include "../../common/SlowReader.h"
#include "../../common/WaitUntil.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vrx {
namespace http_server_socket_test {
namespace {

using test::WaitUntil;

using test::DialSmallWindow;
using test::SendAll;
using test::TCountingStream;

struct THTTPServerFixture {
  THTTPServerFixture() {
    Server.Bindings.push_back({"127.0.0.1", 0, Id_IPv4});
    Server.OnDisconnect = [this](TIdContext&) { ++Disconnects; };
    Server.OnException = [this](TIdContext&, std::exception_ptr) { ++Exceptions; };
  }
  ~THTTPServerFixture() { Server.SetActive(false); }
  int Port() { return Server.Bindings.at(0).Port; }

  TIdHTTPServer Server;
  std::atomic<int> Disconnects{0};
  std::atomic<int> Exceptions{0};
};

// A client that asks for a large answer and reads none of it costs the server one block
// and the socket's buffers, and its connection ends once a write stood still for the
// write time-out.
TEST(HTTPServerSocket, ASlowReaderHoldsOneBlockOfItsAnswerAndIsDroppedAtTheWriteDeadline) {
  constexpr int64_t kAnswerBytes = 96ll * 1024 * 1024;
  std::atomic<int64_t> served{0};
  THTTPServerFixture f;
  f.Server.WriteTimeOutMs = 300;
  f.Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& aResponse) {
    aResponse.ContentStream = std::make_shared<TCountingStream>(kAnswerBytes, served);
  };
  f.Server.SetActive(true);
  const int client = DialSmallWindow(f.Port());
  ASSERT_GE(client, 0);
  SendAll(client, "GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  // Either the stalled write ends the connection, or (the fault) the server has taken
  // the whole answer out of its stream to hold it.
  EXPECT_TRUE(WaitUntil([&] { return f.Disconnects > 0 || served == kAnswerBytes; }));
  EXPECT_EQ(f.Disconnects.load(), 1);
  // Loopback buffers take a few MiB at most; the answer is far larger.
  EXPECT_LT(served.load(), 24ll * 1024 * 1024);
  EXPECT_EQ(f.Exceptions.load(), 1);  // the dropped answer is reported
  close(client);
}

// The same client over TLS: the write deadline holds through the session as on a plain
// socket. A wait that timed out ends the write (the session is not tried again with a
// fresh wait), and the block after a record the socket took gets no deadline of its
// own: the connection ends once the writes stood still for the setting, not twice that.
TEST(HTTPServerSocket, ATLSClientThatReadsNothingIsDroppedAtTheWriteDeadline) {
  constexpr int32_t kWriteTimeOutMs = 3000;
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  std::atomic<int64_t> served{0};
  THTTPServerFixture f;
  auto tls = std::make_shared<TIdServerIOHandlerSSLOpenSSL>();
  tls->SSLOptions.CertFile = dir + "/server.pem";
  tls->SSLOptions.KeyFile = dir + "/server.key";
  f.Server.IOHandler = tls;
  f.Server.OnConnect = [](TIdContext& aContext) {
    dynamic_cast<TIdSSLIOHandlerSocketBase&>(*aContext.Connection()->IOHandler()).StartSSL();
  };
  f.Server.WriteTimeOutMs = kWriteTimeOutMs;
  f.Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& aResponse) {
    aResponse.ContentStream = std::make_shared<TCountingStream>(96ll * 1024 * 1024, served);
  };
  f.Server.SetActive(true);
  const int client = DialSmallWindow(f.Port());
  ASSERT_GE(client, 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, client);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const std::string request = "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(SSL_write(ssl, request.data(), int(request.size())), int(request.size()));
  const auto start = std::chrono::steady_clock::now();
  // Bounded well past the fault's time (two to two and a half times the setting).
  EXPECT_TRUE(WaitUntil([&] { return f.Disconnects > 0; }, 4 * kWriteTimeOutMs));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(f.Disconnects.load(), 1);
  EXPECT_LT(took.count(), kWriteTimeOutMs * 9 / 5) << "the write deadline ran past its setting";
  EXPECT_LT(served.load(), 24ll * 1024 * 1024);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  close(client);
}

// A client that reads its answer steadily but slowly, a block now and then, so that no
// write ever stands still for the write time-out: it reads below the answer's minimum
// rate and is dropped, its thread free, within the time-out of falling behind, whatever
// it took before.
TEST(HTTPServerSocket, AClientThatReadsBelowTheAnswerRateIsDropped) {
  std::atomic<int64_t> served{0};
  THTTPServerFixture f;
  f.Server.WriteTimeOutMs = 2000;
  f.Server.AnswerMinBytesPerSec = 4 * 1024 * 1024;
  // A small send buffer on the server's side: the writes move as the client reads.
  f.Server.OnConnect = [](TIdContext& aContext) {
    const int room = 4096;
    const int h = dynamic_cast<TIdIOHandlerSocket&>(*aContext.Connection()->IOHandler()).Handle();
    setsockopt(h, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  };
  f.Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& aResponse) {
    aResponse.ContentStream = std::make_shared<TCountingStream>(1024ll * 1024 * 1024, served);
  };
  f.Server.SetActive(true);
  const int client = DialSmallWindow(f.Port());
  ASSERT_GE(client, 0);
  SendAll(client, "GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  // About 400 KiB a second, a tenth of the rate, for at most 15 s (the fault: all of it).
  int64_t read = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (f.Disconnects == 0 && std::chrono::steady_clock::now() < end) {
    char buffer[8192];
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      const ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      read += n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool dropped = std::chrono::steady_clock::now() < end;
  EXPECT_TRUE(dropped) << "still served after " << read << " bytes";
  EXPECT_TRUE(WaitUntil([&] { return f.Disconnects > 0; }, 5000));
  EXPECT_EQ(f.Disconnects.load(), 1);
  close(client);
}

// Clients that read a large answer steadily, each above the answer's minimum rate,
// plain and over TLS. The kernel signals room to the server's writes only once a third
// of its send buffer drained, far less often than the write time-out for such readers;
// they are kept as long as they read, whatever that signal says, and each is dropped
// once it stops (its receive buffer full, its unread bytes waiting there). A reader is
// seen only when its kernel acknowledges, which it does once its window reopens: after
// it read a good part of its receive buffer (see platform/net/ProgressClock.h). The
// slower readers so read through smaller buffers, for what they take to show within
// the test's short time-out; the fastest reads through the system's. Over TLS a reader
// takes a record only once it read the one before: full records kept the slowest
// reader's count still for 27 s, and it was dropped.
TEST(HTTPServerSocket, ClientsThatReadSteadilyAboveTheMinimumRateAreKeptAndDroppedOnceTheyStop) {
  VRX_SKIP_PACED_TEST_UNDER_TSAN();
  constexpr int32_t kWriteTimeOutMs = 3000;
  const struct {
    const char* Name;
    bool TLS;
    int ReceiveBuffer;  // 0: the system's
    int64_t BytesPerSec;
  } cases[] = {
      {"600 B/s through a small window", false, 1024, 600},
      {"20 KB/s", false, 16 * 1024, 20 * 1000},
      {"190 KB/s", false, 0, 190 * 1000},
      {"TLS, 600 B/s through a small window", true, 1024, 600},
      {"TLS, 20 KB/s", true, 16 * 1024, 20 * 1000},
      {"TLS, 190 KB/s", true, 0, 190 * 1000},
  };
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  std::atomic<int64_t> served{0};
  // One server for the plain clients, one for the TLS ones.
  THTTPServerFixture servers[2];
  for (const bool withTLS : {false, true}) {
    THTTPServerFixture& f = servers[withTLS];
    if (withTLS) {
      auto tls = std::make_shared<TIdServerIOHandlerSSLOpenSSL>();
      tls->SSLOptions.CertFile = dir + "/server.pem";
      tls->SSLOptions.KeyFile = dir + "/server.key";
      f.Server.IOHandler = tls;
      f.Server.OnConnect = [](TIdContext& aContext) {
        dynamic_cast<TIdSSLIOHandlerSocketBase&>(*aContext.Connection()->IOHandler()).StartSSL();
      };
    }
    f.Server.WriteTimeOutMs = kWriteTimeOutMs;
    ASSERT_EQ(f.Server.AnswerMinBytesPerSec, 500);
    f.Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& aResponse) {
      aResponse.ContentStream = std::make_shared<TCountingStream>(4ll * 1024 * 1024 * 1024, served);
    };
    f.Server.SetActive(true);
  }
  const std::string request = "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<int> clients;
  std::vector<std::unique_ptr<test::TTLSClient>> sessions;
  std::vector<std::unique_ptr<test::TSteadyReader>> readers;
  for (const auto& c : cases) {
    const int client = test::DialWithWindow(servers[c.TLS].Port(), c.ReceiveBuffer);
    ASSERT_GE(client, 0) << c.Name;
    clients.push_back(client);
    test::TSteadyReader::TRead read;
    if (c.TLS) {
      sessions.push_back(std::make_unique<test::TTLSClient>(client, request));
      ASSERT_TRUE(sessions.back()->Open) << c.Name;
      read = sessions.back()->ReadFunction();
    } else {
      SendAll(client, request);
    }
    readers.push_back(std::make_unique<test::TSteadyReader>(client, c.BytesPerSec, read));
  }
  // Three write time-outs of steady reading: every one is still served.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kWriteTimeOutMs));
  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_FALSE(readers[i]->Ended()) << readers[i]->Read();
    // It took at least half of what its pace allows in that time.
    EXPECT_GE(readers[i]->Read(), cases[i].BytesPerSec * 3 * kWriteTimeOutMs / 1000 / 2);
  }
  EXPECT_EQ(servers[0].Disconnects + servers[1].Disconnects, 0)
      << "plain " << servers[0].Disconnects << ", TLS " << servers[1].Disconnects;
  for (auto& reader : readers) reader->Stop();
  // Stopped, each is dropped once its receive buffer is full and nothing moves for the
  // write time-out (bounded far beyond that).
  EXPECT_TRUE(WaitUntil([&] { return servers[0].Disconnects + servers[1].Disconnects == int(std::size(cases)); },
                        20 * kWriteTimeOutMs));
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // The server's bytes wait where the client left them: it took them, unread.
    EXPECT_GT(test::UnreadBytes(clients[i]), 0);
  }
  readers.clear();
  sessions.clear();
  ERR_clear_error();
  for (const int client : clients) close(client);
}

// A loopback client from aLocal (any 127.x.y.z is this host's) that sends aRequest
// and reads the answer to its end; empty when the connect failed.
std::string AskFrom(const char* aLocal, int aPort, const std::string& aRequest) {
  const int h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, aLocal, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(uint16_t(aPort));
  std::string answer;
  if (bind(h, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      connect(h, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    timeval tv{10, 0};
    setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SendAll(h, aRequest);
    char buffer[4096];
    for (ssize_t n; (n = recv(h, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
  }
  close(h);
  return answer;
}

// The session id an answer sets; empty without one.
std::string SessionCookie(const std::string& aAnswer) {
  const size_t at = aAnswer.find("Set-Cookie: IDHTTPSESSIONID=");
  return at == std::string::npos ? std::string() : aAnswer.substr(at + 28, 32);
}

// Clients from many addresses, each within its cap, fill the session store with
// sessions they never use again (a page that stores a value on a first visit): a
// newcomer still gets a session, and a signed-in client that keeps coming back keeps
// its own.
TEST(HTTPServerSocket, AStoreFilledFromManyAddressesStillGivesANewcomerASession) {
  THTTPServerFixture f;
  f.Server.SessionState = true;
  f.Server.AutoStartSession = true;
  f.Server.SessionList().MaxSessions = 20;
  f.Server.SessionList().MaxSessionsPerAddress = 2;
  f.Server.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
    if (aRequest.Session->Value("visits").empty()) aRequest.Session->SetValue("visits", aRequest.RemoteIP);
    aResponse.ContentText = aRequest.Session->Value("visits");
  };
  f.Server.SetActive(true);
  const std::string visit = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  const std::string user = SessionCookie(AskFrom("127.0.2.1", f.Port(), visit + "\r\n"));
  ASSERT_FALSE(user.empty());
  const std::string again = visit + "Cookie: IDHTTPSESSIONID=" + user + "\r\n\r\n";
  EXPECT_EQ(SessionCookie(AskFrom("127.0.2.1", f.Port(), again)), "") << "its session, no new one";
  for (int a = 1; a <= 15; ++a)
    for (int i = 0; i < 2; ++i)
      AskFrom(("127.0.1." + std::to_string(a)).c_str(), f.Port(), visit + "\r\n");
  EXPECT_EQ(f.Server.SessionList().Count(), 20u);
  EXPECT_FALSE(SessionCookie(AskFrom("127.0.3.1", f.Port(), visit + "\r\n")).empty()) << "the newcomer";
  const std::string answer = AskFrom("127.0.2.1", f.Port(), again);
  EXPECT_EQ(answer.substr(answer.size() - 9), "127.0.2.1") << "the signed-in client keeps its session";
}

// The session cookie of a session begun over TLS is Secure, so that a plain request to
// the same host never carries its id; one begun over plain HTTP is not.
TEST(HTTPServerSocket, TheSessionCookieIsSecureOverTLSOnly) {
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  for (const bool withTLS : {true, false}) {
    SCOPED_TRACE(withTLS ? "TLS" : "plain");
    THTTPServerFixture f;
    if (withTLS) {
      auto tls = std::make_shared<TIdServerIOHandlerSSLOpenSSL>();
      tls->SSLOptions.CertFile = dir + "/server.pem";
      tls->SSLOptions.KeyFile = dir + "/server.key";
      f.Server.IOHandler = tls;
      f.Server.OnConnect = [](TIdContext& aContext) {
        dynamic_cast<TIdSSLIOHandlerSocketBase&>(*aContext.Connection()->IOHandler()).StartSSL();
      };
    }
    f.Server.SessionState = true;
    f.Server.AutoStartSession = true;
    f.Server.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
      aRequest.Session->SetValue("user", "ann");
      aResponse.ContentText = "ok";
    };
    f.Server.SetActive(true);
    const int client = DialSmallWindow(f.Port());
    ASSERT_GE(client, 0);
    timeval tv{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    std::string answer;
    char buffer[4096];
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    if (withTLS) {
      ctx = SSL_CTX_new(TLS_client_method());
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, client);
      ASSERT_EQ(SSL_connect(ssl), 1);
      ASSERT_EQ(SSL_write(ssl, request.data(), int(request.size())), int(request.size()));
      for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      ERR_clear_error();
    } else {
      SendAll(client, request);
      for (ssize_t n; (n = recv(client, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
    }
    close(client);
    const size_t at = answer.find("Set-Cookie: IDHTTPSESSIONID=");
    ASSERT_NE(at, std::string::npos) << answer;
    const std::string cookie = answer.substr(at, answer.find("\r\n", at) - at);
    EXPECT_EQ(cookie.substr(cookie.find(';')),
              withTLS ? "; Path=/; HttpOnly; SameSite=Lax; Secure" : "; Path=/; HttpOnly; SameSite=Lax");
  }
}

// A client that posts a body and then reads none of its answer: the body's charge is
// back in the budget once the handler is done, so the same address can upload again
// while the answer waits for its reader.
TEST(HTTPServerSocket, ABodysChargeEndsWhenItsHandlerIsDoneNotWhenItsAnswerIsRead) {
  constexpr int64_t kAnswerBytes = 96ll * 1024 * 1024;
  std::atomic<int64_t> served{0};
  THTTPServerFixture f;
  f.Server.MaxPostBytesInFlightPerAddress = 1000;
  f.Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
    if (aRequest.Document == "/big")
      aResponse.ContentStream = std::make_shared<TCountingStream>(kAnswerBytes, served);
    else
      aResponse.ContentText = "small";
  };
  f.Server.SetActive(true);
  const std::string post = "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b');
  const int stalled = DialSmallWindow(f.Port());
  ASSERT_GE(stalled, 0);
  SendAll(stalled, post);
  // The answer is under way (and soon stalled): the handler is done with the body.
  ASSERT_TRUE(WaitUntil([&] { return served > 0; }));
  EXPECT_EQ(f.Server.PostBytesHeld("127.0.0.1"), 0);
  const int next = DialSmallWindow(f.Port());
  ASSERT_GE(next, 0);
  SendAll(next, "POST /small HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'c'));
  char answer[13] = {};
  EXPECT_EQ(recv(next, answer, 12, MSG_WAITALL), 12);
  EXPECT_STREQ(answer, "HTTP/1.1 200");
  close(next);
  close(stalled);
}

// A form body held in memory costs the server what it is charged, measured by the
// allocator's own count: while the client stalls half-way (no stream buffer grown by
// doubling, no second copy gathered for the form), and once its handler is done and
// the answer waits for a client that reads nothing (no decoded form left behind).
TEST(HTTPServerSocket, AFormBodyIsHeldOnceAndNoLongerThanItsBody) {
  if (test::HeapInUse() < 0) GTEST_SKIP() << "no count of the allocator's bytes here";
  constexpr int64_t kBody = 6ll * 1024 * 1024;
  constexpr int64_t kFirst = 2ll * 1024 * 1024 + 256 * 1024;
  constexpr int64_t kSlack = 1024 * 1024;
  const std::string body = "field=" + std::string(size_t(kBody) - 6, 'v');
  std::atomic<int64_t> served{0};
  std::atomic<bool> seenWhole{false};
  THTTPServerFixture f;
  f.Server.MaxPostBytesInFlightPerAddress = kBody;
  f.Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
    // What handlers read stays as it was: the decoded field and the body's bytes.
    std::string read(size_t(kBody) + 1, '\0');
    aRequest.PostStream->read(read.data(), std::streamsize(read.size()));
    read.resize(size_t(aRequest.PostStream->gcount()));
    seenWhole = aRequest.Params.size() == 1 && aRequest.Params[0].size() == size_t(kBody) &&
                aRequest.Params[0].compare(0, 7, "field=v") == 0 && read == body;
    aResponse.ContentStream = std::make_shared<TCountingStream>(96ll * 1024 * 1024, served);
  };
  f.Server.SetActive(true);
  const int client = DialSmallWindow(f.Port());
  ASSERT_GE(client, 0);
  const int64_t before = test::HeapInUse();
  SendAll(client, "POST /form HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(kBody) + "\r\n\r\n" + body.substr(0, size_t(kFirst)));
  ASSERT_TRUE(WaitUntil([&] { return f.Server.PostBytesHeld("127.0.0.1") == kFirst; }));
  const int64_t stalled = test::HeapInUse() - before;
  EXPECT_LE(stalled, kFirst + kSlack) << "a stalled body of " << kFirst << " bytes holds " << stalled;
  SendAll(client, body.substr(size_t(kFirst)));
  ASSERT_TRUE(WaitUntil([&] { return served > 0; }));
  EXPECT_TRUE(seenWhole);
  ASSERT_TRUE(WaitUntil([&] { return f.Server.PostBytesHeld("127.0.0.1") == 0; }));
  const int64_t answering = test::HeapInUse() - before;
  EXPECT_LE(answering, kSlack) << "a request whose answer waits holds " << answering;
  close(client);
}

// What the server decodes from a form stays within a small multiple of the body's bytes,
// measured by the allocator's own count when the handler starts: a form of tiny fields
// beyond the cap on fields is refused before one is decoded (a string for every two
// bytes sent would cost twenty times the body), a form of as many fields as the cap
// takes is decoded.
TEST(HTTPServerSocket, WhatAFormIsDecodedIntoStaysWithinASmallMultipleOfItsBytes) {
  if (test::HeapInUse() < 0) GTEST_SKIP() << "no count of the allocator's bytes here";
  constexpr size_t kBody = 1000 * 1000;
  struct TCase {
    const char* Name;
    std::string Body;
    const char* Status;
  };
  std::string tiny;
  for (size_t i = 0; i < kBody / 2; ++i) tiny += "a&";
  std::string capped;
  for (size_t i = 0; i < 1000; ++i) capped += "f=" + std::string(kBody / 1000 - 3, 'v') + "&";
  const TCase cases[] = {
      {"500,000 tiny fields", tiny, "HTTP/1.1 413 "},
      {"as many fields as the cap takes", capped, "HTTP/1.1 200 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<int64_t> atHandler{-1};
    THTTPServerFixture f;
    f.Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& aResponse) {
      atHandler = test::HeapInUse();
      aResponse.ContentText = "done";
    };
    f.Server.SetActive(true);
    const int client = DialSmallWindow(f.Port());
    ASSERT_GE(client, 0);
    const int64_t before = test::HeapInUse();
    SendAll(client, "POST /form HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: " + std::to_string(c.Body.size()) + "\r\n\r\n" + c.Body);
    char answer[14] = {};
    EXPECT_EQ(recv(client, answer, 13, MSG_WAITALL), 13);
    EXPECT_STREQ(answer, c.Status);
    if (atHandler >= 0) {
      // The body once in its stream, once decoded, and the fields' strings.
      EXPECT_LE(atHandler - before, int64_t(2 * kBody + 256 * 1024)) << "held when the handler starts";
    }
    close(client);
  }
}

// A client that sends much of its body at once and then a byte now and then, never
// pausing for the idle time-out: what it sent early earns no time for later, and its
// body ends with 408 once it fell below the minimum rate for PostTimeOutMs.
TEST(HTTPServerSocket, ABodyThatSlowsDownEndsAt408WhateverItSentBefore) {
  THTTPServerFixture f;
  f.Server.PostTimeOutMs = 1500;
  f.Server.PostMinBytesPerSec = 500;
  f.Server.PostIdleTimeOutMs = 60000;
  f.Server.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& aResponse) {
    aResponse.ContentText = "whole";
  };
  f.Server.SetActive(true);
  const int client = DialSmallWindow(f.Port());
  ASSERT_GE(client, 0);
  // 400,000 bytes would have earned 800 s at 500 bytes a second.
  SendAll(client, "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n" + std::string(400000, 'a'));
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answer.empty() && std::chrono::steady_clock::now() < end) {
    SendAll(client, "a");
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.assign(buffer, size_t(n));
  }
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 408 ");
  close(client);
}

}  // namespace
}  // namespace http_server_socket_test
}  // namespace vrx
