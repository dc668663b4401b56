// The TLS client handler against a Python ssl server with a test CA made at test
// start: trust through the CA file, refusals, host checks, SNI, versions, client
// certificates with an encrypted key, and close_notify on an orderly close.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/net/HTTP.h"
#include "platform/net/SSLOpenSSL.h"
#include "../../common/NetPeers.h"

namespace vrx {
namespace tls_test {
namespace {

// A GET of /tls over a fresh TLS handler: "<version>|<client CN>|<SNI>".
std::string TlsInfo(const test::TNetPeers& aPeers, const std::string& aHost, const TIdSSLOptions& aOptions,
                    const std::string& aPassword = "") {
  TIdHTTP http;
  auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
  tls->SSLOptions = aOptions;
  tls->OnGetPassword = [&](std::string& aValue) { aValue = aPassword; };
  http.SetIOHandler(tls);
  http.ReadTimeout = 5000;
  return http.Get("https://" + aHost + ":" + std::to_string(aPeers.Port("https")) + "/tls");
}

TEST(TLSClient, TrustVerificationHostsAndVersions) {
  test::TNetPeers peers("--tls");
  TIdSSLOptions trusted;
  trusted.RootCertFile = peers.Text("ca");
  EXPECT_EQ(TlsInfo(peers, "localhost", trusted), "TLSv1.3|none|localhost");
  // An IP address is checked against the certificate's IP entry and sent as no SNI.
  EXPECT_EQ(TlsInfo(peers, "127.0.0.1", trusted), "TLSv1.3|none|none");

  TIdSSLOptions narrowed = trusted;
  narrowed.MaxVersion = 0x0303;
  EXPECT_EQ(TlsInfo(peers, "localhost", narrowed), "TLSv1.2|none|localhost");

  TIdSSLOptions systemStore;  // the test CA is in no system store
  try {
    TlsInfo(peers, "localhost", systemStore);
    ADD_FAILURE() << "an unknown CA was trusted";
  } catch (const EIdOSSLConnectError& e) {
    EXPECT_NE(e.Message().find("certificate verify failed"), std::string::npos) << e.Message();
  }
  TIdSSLOptions unchecked;
  unchecked.VerifyPeer = false;
  EXPECT_EQ(TlsInfo(peers, "localhost", unchecked), "TLSv1.3|none|localhost");

  TIdSSLOptions withClientCert = trusted;
  withClientCert.CertFile = peers.Text("clientcert");
  withClientCert.KeyFile = peers.Text("clientkey");
  EXPECT_EQ(TlsInfo(peers, "localhost", withClientCert, peers.Text("keypassword")),
            "TLSv1.3|vrx test client|localhost");
  EXPECT_THROW(TlsInfo(peers, "localhost", withClientCert, "wrong"), EIdOSSLLoadingKeyError);
  TIdSSLOptions missingCA = trusted;
  missingCA.RootCertFile = peers.Text("dir") + "/missing.pem";
  EXPECT_THROW(TlsInfo(peers, "localhost", missingCA), EIdOSSLLoadingRootCertError);
}

TEST(TLSClient, ACertificateForAnotherNameIsRefused) {
  test::TNetPeers peers("--tls");
  TIdSSLOptions trusted;
  trusted.RootCertFile = peers.Text("ca");
  TIdHTTP http;
  auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
  tls->SSLOptions = trusted;
  http.SetIOHandler(tls);
  http.ReadTimeout = 5000;
  try {
    http.Get("https://localhost:" + std::to_string(peers.Port("https_other")) + "/tls");
    ADD_FAILURE() << "a certificate for other.test was taken for localhost";
  } catch (const EIdOSSLConnectError& e) {
    EXPECT_NE(e.Message().find("mismatch"), std::string::npos) << e.Message();
  }
  // The same handler then reaches the right server: the check follows the host.
  EXPECT_EQ(http.Get("https://localhost:" + std::to_string(peers.Port("https")) + "/tls"), "TLSv1.3|none|localhost");
}

TEST(TLSClient, AnOrderlyCloseSendsCloseNotifyAndAResetPeerMakesWritesRaise) {
  signal(SIGPIPE, SIG_DFL);
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx, (dir + "/server.pem").c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM), 1);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  listen(listener, 4);
  // Bounded: accept and reads give up after a few seconds should the client fail.
  timeval bound{5, 0};
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int serverResult = -1;
  std::thread server([&] {
    // This server writes with OpenSSL's plain socket BIO: its signals stay here.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (int round = 0; round < 2; ++round) {
      const int h = accept(listener, nullptr, nullptr);
      if (h < 0) return;
      setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, h);
      if (SSL_accept(ssl) == 1 && round == 0) {
        char b[16];
        const int r = SSL_read(ssl, b, sizeof b);
        serverResult = SSL_get_error(ssl, r);
      }
      if (round == 1) {
        linger hard{1, 0};  // reset, no orderly close
        setsockopt(h, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      SSL_free(ssl);
      close(h);
    }
  });
  TIdTCPClient client;
  auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
  tls->SSLOptions.RootCertFile = peers.Text("ca");
  client.SetIOHandler(tls);
  client.Host = "localhost";
  client.Port = ntohs(a.sin_port);
  client.ConnectTimeout = 5000;
  client.Connect();
  EXPECT_FALSE(tls->SSLProtocolVersion().empty());
  client.Disconnect();
  // The second connection is reset by the server: writes raise (and raise no SIGPIPE).
  client.Connect();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THROW(for (int i = 0; i < 100; ++i) client.IOHandler()->Write(std::string(16384, 'w')), EIdException);
  client.Disconnect();
  server.join();
  EXPECT_EQ(serverResult, SSL_ERROR_ZERO_RETURN) << "the server saw no close_notify";
  close(listener);
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace tls_test
}  // namespace vrx
