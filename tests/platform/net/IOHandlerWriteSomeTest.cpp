// WriteSome, the write with a time-out that an outgoing buffer uses: over the
// in-memory pair (everything at once), over a socket pair whose kernel buffers fill
// up (partial writes, time-outs, a close that wakes a blocked writer), over the
// socket IO handler to a peer that does not read, and through a TLS session (whole
// records).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../../common/NetPeers.h"
#include "../../common/TestSocketPairIOHandler.h"
#include "platform/net/IOHandlerMemory.h"
#include "platform/net/IOHandlerSocket.h"
#include "platform/net/SSLOpenSSL.h"

namespace vrx {
namespace io_handler_write_some_test {
namespace {

class TSentRecorder : public TIdConnectionIntercept {
public:
  std::string Sent;
  void Send(std::string& aBuffer) override { Sent += aBuffer; }
};

TEST(IOHandlerWriteSome, AHandlerWithoutTimeOutsWritesEverythingAndTheInterceptSeesIt) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  auto recorder = std::make_shared<TSentRecorder>();
  a->SetIntercept(recorder);
  a->WriteBufferOpen();  // WriteSome bypasses this thread's write buffer
  EXPECT_EQ(a->WriteSome("hello", 0), 5u);
  EXPECT_EQ(a->WriteSome("", 0), 0u);
  EXPECT_EQ(a->PendingForPeer(), 5u);
  EXPECT_EQ(recorder->Sent, "hello");
  a->WriteBufferClose();
  a->FailWriteAt(1);
  EXPECT_THROW(a->WriteSome("x", 0), EIdSocketError);
  a->Close();
  EXPECT_THROW(a->WriteSome("x", 0), EIdNotConnected);
}

TEST(IOHandlerWriteSome, AFullSocketTakesPartOfTheBytesThenNothingUntilThePeerReads) {
  auto [a, b] = test::TTestSocketPairIOHandler::Pair(64 * 1024);
  const std::string block(4 * 1024 * 1024, 'x');
  size_t written = a->WriteSome(block, 0);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  while (size_t n = a->WriteSome(std::string_view(block).substr(written), 0)) written += n;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(a->WriteSome("y", 50), 0u) << "the socket is full";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  std::string got;
  while (got.size() < written) {
    b->CheckForDataOnSource(1000);
    b->ReadBuffered(got, -1);
  }
  EXPECT_EQ(got, block.substr(0, written));
  EXPECT_GT(a->WriteSome("y", 1000), 0u) << "room again once the peer read";
}

TEST(IOHandlerWriteSome, ClosingTheHandlerWakesAWriterBlockedOnAFullSocket) {
  auto [a, b] = test::TTestSocketPairIOHandler::Pair(64 * 1024);
  std::atomic<bool> ended{false};
  std::thread writer([&, a = a] {
    const std::string block(1024 * 1024, 'x');
    try {
      for (;;) a->WriteSome(block, -1);
    } catch (const EIdException&) {
    }
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ended.load()) << "the writer waits for room";
  a->Close();
  writer.join();
  EXPECT_TRUE(ended.load());
}

TEST(IOHandlerWriteSome, TheSocketHandlerStopsAtAFullSendBufferWithinItsTimeOut) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  TIdIOHandlerSocket client;
  client.Host = "127.0.0.1";
  client.Port = ntohs(a.sin_port);
  client.WriteTimeout = 60000;  // not WriteSome's: its caller bounds each wait
  client.Open();
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  const std::string block(1024 * 1024, 'z');
  size_t written = 0, calls = 0;
  while (size_t n = client.WriteSome(block, 0)) {
    written += n;
    ASSERT_LT(++calls, 1000u) << "the peer reads nothing; the buffers must fill";
  }
  EXPECT_GT(written, 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.WriteSome(block, 50), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  std::string got(written, '\0');
  size_t have = 0;
  while (have < written) {
    const ssize_t n = recv(peer, got.data() + have, written - have, 0);
    ASSERT_GT(n, 0);
    have += size_t(n);
  }
  EXPECT_EQ(got.find_first_not_of('z'), std::string::npos);
  EXPECT_GT(client.WriteSome("after", 1000), 0u);
  close(peer);
  close(listener);
}

// A TLS record once begun must be finished with the same bytes, so through a session
// WriteSome writes everything, encrypted.
TEST(IOHandlerWriteSome, ThroughTLSTheWholeBlockGoesEncrypted) {
  test::TNetPeers peers("--tls");
  TIdSSLIOHandlerSocketOpenSSL tls;
  tls.SSLOptions.RootCertFile = peers.Text("ca");
  tls.Host = "localhost";
  tls.Port = peers.Port("https");
  tls.ReadTimeout = 5000;
  tls.Open();
  const std::string request = "GET /tls HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(tls.WriteSome(request, 0), request.size());
  std::string answer;
  try {
    for (;;) tls.ReadBytes(answer, 1);
  } catch (const EIdException&) {
  }
  EXPECT_NE(answer.find("TLSv1.3|none|localhost"), std::string::npos) << answer;
}

}  // namespace
}  // namespace io_handler_write_some_test
}  // namespace vrx
