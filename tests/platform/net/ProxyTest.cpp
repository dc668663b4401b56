// Through real proxies: tinyproxy (HTTP CONNECT, with and without Basic credentials),
// microsocks (SOCKS 5, with and without user and password) and a small SOCKS 4/4A/5
// fixture that logs what it was asked; TLS runs inside each tunnel with the host
// checked, and redirects keep the https rule.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/HTTP.h"
#include "platform/net/SSLOpenSSL.h"
#include "platform/net/TransparentProxy.h"
#include "../../common/NetPeers.h"

namespace vrx {
namespace proxy_test {
namespace {

using test::TNetPeers;

class Proxies : public ::testing::Test {
protected:
  // The peers start once for the whole suite, so every test shares their ports, credentials and
  // the SOCKS fixture's log; only Socks4And4ASendAddressOrName uses the "socks" port, which is why
  // its log holds exactly that test's three requests.
  static void SetUpTestSuite() { Peers = new TNetPeers("--tls --proxies"); }
  static void TearDownTestSuite() {
    // Peers is set back to null so nothing after teardown can reach the deleted peers.
    delete Peers;
    Peers = nullptr;
  }
  // A GET through aProxy, over TLS with the test CA when aTLS.
  static std::string GetThrough(std::shared_ptr<TIdCustomTransparentProxy> aProxy, bool aTLS, const std::string& aHost) {
    TIdHTTP http;
    http.ReadTimeout = 5000;
    std::shared_ptr<TIdIOHandlerSocket> io;
    if (aTLS) {
      auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
      tls->SSLOptions.RootCertFile = Peers->Text("ca");
      io = tls;
    } else {
      io = std::make_shared<TIdIOHandlerStack>();
    }
    // aProxy is moved in, so the caller's pointer is left empty.
    io->TransparentProxy = std::move(aProxy);
    http.SetIOHandler(io);
    const std::string server = aTLS ? "https" : "http";
    return http.Get(server + "://" + aHost + ":" + std::to_string(Peers->Port(server)) + (aTLS ? "/tls" : "/auth"));
  }
  // Credentials are set only when asked, so the same helper can also make a request that the
  // authenticating proxy answers with 407.
  static std::shared_ptr<TIdConnectThroughHttpProxy> Http(const std::string& aPort, bool aCredentials) {
    auto p = std::make_shared<TIdConnectThroughHttpProxy>();
    p->Host = "127.0.0.1";
    p->Port = Peers->Port(aPort);
    if (aCredentials) {
      p->Username = Peers->Text("proxyuser");
      p->Password = Peers->Text("proxypassword");
    }
    p->SetEnabled(true);
    return p;
  }
  static std::shared_ptr<TIdSocksInfo> Socks(const std::string& aPort, TSocksVersion aVersion, std::string aUser = "",
                                             std::string aPassword = "") {
    auto p = std::make_shared<TIdSocksInfo>();
    p->Host = "127.0.0.1";
    p->Port = Peers->Port(aPort);
    p->Version = aVersion;
    p->Username = aUser;
    p->Password = aPassword;
    // Any non-empty user switches to username and password authentication, even for SOCKS 4; there
    // it only fills the user field that shows in the fixture's log as user=ident.
    p->Authentication = aUser.empty() ? saNoAuthentication : saUsernamePassword;
    return p;
  }
  static TNetPeers* Peers;
};
TNetPeers* Proxies::Peers = nullptr;

// A proxy's answer to CONNECT ends where every reader of HTTP/1 here ends a head (a bare
// LF ends a line), and the tunnel's first bytes behind it stay for the next layer.
TEST(HttpProxyAnswer, TheHeadEndsWhereTheSharedFramingEndsItAndTheTunnelKeepsItsBytes) {
  struct TCase {
    const char* Name;
    std::string Answer;
    bool Opens;
  };
  const TCase cases[] = {
      {"CR LF line ends", "HTTP/1.1 200 Connection established\r\n\r\n", true},
      {"bare LF line ends", "HTTP/1.1 200 OK\nVia: p\n\n", true},
      {"mixed line ends", "HTTP/1.0 200 OK\r\nVia: p\n\r\n", true},
      {"a refusal with bare LF", "HTTP/1.1 407 Proxy Authentication Required\n\n", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // "tunnel" follows the proxy's answer, so the test can show that MakeConnection read no
    // further than the end of the head.
    const std::string bytes = c.Answer + "tunnel";
    ASSERT_EQ(write(pair[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // The channel gives up 2 s from now, so a parse that waits for more bytes fails instead of
    // hanging.
    TIdSocketChannel channel(pair[0], IdMonotonicMs() + 2000);
    TIdConnectThroughHttpProxy proxy;
    proxy.Host = "127.0.0.1";
    proxy.Port = 3128;
    if (c.Opens) {
      EXPECT_NO_THROW(proxy.MakeConnection(channel, "example.com", 443, Id_IPv4));
      char rest[16] = {};
      // MSG_DONTWAIT returns 6 only if the six tunnel bytes are still in the socket; a reader that
      // buffered past the head would leave nothing, and recv would fail at once. At most 15 bytes
      // are read, so rest stays zero-terminated for EXPECT_STREQ.
      EXPECT_EQ(recv(pair[0], rest, sizeof rest - 1, MSG_DONTWAIT), 6);
      EXPECT_STREQ(rest, "tunnel");
    } else {
      // Even with bare LF endings the 407 head is recognised as a complete answer and raised as a
      // proxy error.
      EXPECT_THROW(proxy.MakeConnection(channel, "example.com", 443, Id_IPv4), EIdHttpProxyError);
    }
    close(pair[0]);
    close(pair[1]);
  }
}

TEST_F(Proxies, HttpConnectWithAndWithoutCredentials) {
  EXPECT_EQ(GetThrough(Http("tinyproxy", false), true, "localhost"), "TLSv1.3|none|localhost");
  // A plain request also goes through the CONNECT tunnel, with no TLS inside it.
  EXPECT_EQ(GetThrough(Http("tinyproxy", false), false, "127.0.0.1"), "none|none|none");
  EXPECT_EQ(GetThrough(Http("tinyproxy_auth", true), true, "localhost"), "TLSv1.3|none|localhost");
  // A try block is used instead of EXPECT_THROW so the message can be checked for the proxy's 407
  // status.
  try {
    GetThrough(Http("tinyproxy_auth", false), true, "localhost");
    ADD_FAILURE() << "no exception";
  } catch (const EIdHttpProxyError& e) {
    EXPECT_NE(e.Message().find("407"), std::string::npos) << e.Message();
  }
}

TEST_F(Proxies, Socks5WithAndWithoutPasswordAndWithAHostName) {
  EXPECT_EQ(GetThrough(Socks("microsocks", svSocks5), true, "localhost"), "TLSv1.3|none|localhost");
  EXPECT_EQ(GetThrough(Socks("microsocks", svSocks5), false, "127.0.0.1"), "none|none|none");
  const std::string user = Peers->Text("socksuser"), password = Peers->Text("sockspassword");
  EXPECT_EQ(GetThrough(Socks("microsocks_auth", svSocks5, user, password), true, "localhost"),
            "TLSv1.3|none|localhost");
  // A wrong password and missing credentials both end in the same authentication error.
  EXPECT_THROW(GetThrough(Socks("microsocks_auth", svSocks5, user, "wrong"), true, "localhost"), EIdSocksAuthError);
  EXPECT_THROW(GetThrough(Socks("microsocks_auth", svSocks5), true, "localhost"), EIdSocksAuthError);
}

TEST_F(Proxies, Socks4And4ASendAddressOrName) {
  EXPECT_EQ(GetThrough(Socks("socks", svSocks4, "ident"), true, "localhost"), "TLSv1.3|none|localhost");
  EXPECT_EQ(GetThrough(Socks("socks", svSocks4A), true, "localhost"), "TLSv1.3|none|localhost");
  EXPECT_EQ(GetThrough(Socks("socks", svSocks5), true, "localhost"), "TLSv1.3|none|localhost");
  const std::string port = std::to_string(Peers->Port("https"));
  EXPECT_EQ(Peers->ReadFile("socks_log"), "socks4 host=127.0.0.1 port=" + port + " user=ident\n" +
                                              "socks4a host=localhost port=" + port + " user=\n" +
                                              "socks5 atyp=3 host=localhost port=" + port + "\n");
}

TEST_F(Proxies, ClassicProxyParametersForPlainAndTLSRequests) {
  TIdHTTP http;
  http.ReadTimeout = 5000;
  http.ProxyParams.ProxyServer = "127.0.0.1";
  // Unlike GetThrough, the proxy comes from ProxyParams, and the same http object serves both
  // requests.
  http.ProxyParams.ProxyPort = Peers->Port("tinyproxy_auth");
  http.ProxyParams.ProxyUsername = Peers->Text("proxyuser");
  http.ProxyParams.ProxyPassword = Peers->Text("proxypassword");
  // A plain request goes to the proxy with the absolute URL; the proxy strips its own line.
  EXPECT_EQ(http.Get(Peers->Url("/auth")), "none|none|none");
  auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
  tls->SSLOptions.RootCertFile = Peers->Text("ca");
  // Swapping in the TLS handler keeps the proxy settings, so the second request is tunnelled and
  // then encrypted.
  http.SetIOHandler(tls);
  EXPECT_EQ(http.Get("https://localhost:" + std::to_string(Peers->Port("https")) + "/tls"), "TLSv1.3|none|localhost");
}

TEST_F(Proxies, RedirectsNeverLeaveTLSAndCheckEachHost) {
  TIdHTTP http;
  http.ReadTimeout = 5000;
  http.HandleRedirects = true;
  auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
  tls->SSLOptions.RootCertFile = Peers->Text("ca");
  http.SetIOHandler(tls);
  const std::string https = "https://localhost:" + std::to_string(Peers->Port("https"));
  const std::string https2 = "https://127.0.0.1:" + std::to_string(Peers->Port("https2"));
  // A redirect to another https server goes through, with a fresh handshake to 127.0.0.1.
  EXPECT_EQ(http.Get(https + "/redirect-to?url=" + https2 + "/tls"), "TLSv1.3|none|none");
  // A redirect from https to a plain http URL is refused with a redirect error instead of being
  // followed.
  EXPECT_THROW(http.Get(https + "/redirect-to?url=" + Peers->Url("/auth")), EIdHTTPRedirectError);
  const std::string other = "https://localhost:" + std::to_string(Peers->Port("https_other"));
  // Even on https and localhost, the redirect target's own TLS handshake fails, so each hop is
  // checked on its own rather than trusted from the first.
  EXPECT_THROW(http.Get(https + "/redirect-to?url=" + other + "/tls"), EIdOSSLConnectError);
}

}  // namespace
}  // namespace proxy_test
}  // namespace vrx
