// The HTTP client against a server scripted byte for byte on loopback: an answer that
// never ends meets its deadline, an answer that is not what was asked for (a protocol
// switch, a redirect not followed, a coding nothing decodes) is no success, and over
// TLS a body that ends with the connection needs the peer's close_notify.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/net/HTTP.h"
#include "platform/net/SSLOpenSSL.h"
#include "../../common/HostileServer.h"
#include "../../common/PeerProcess.h"
#include "../../common/ScriptedHTTPServer.h"

#ifndef VRX_TEST_CA_DIR
#define VRX_TEST_CA_DIR ""
#endif

namespace vrx {
namespace http_hostile_test {
namespace {

using test::Dribble;
using test::TScriptedAnswer;
using test::TScriptedHTTPServer;
using test::TScriptStep;

std::vector<TScriptStep> Then(std::vector<TScriptStep> aFirst, const std::vector<TScriptStep>& aNext) {
  aFirst.insert(aFirst.end(), aNext.begin(), aNext.end());
  return aFirst;
}

std::string Repeated(const std::string& aText, int aTimes) {
  std::string out;
  for (int i = 0; i < aTimes; ++i) out += aText;
  return out;
}

TEST(HTTPHostileServer, AnAnswerThatNeverEndsMeetsItsDeadline) {
  // Every byte comes well within ReadTimeout; the whole answer would take 10 s or more.
  struct TCase {
    const char* Name;
    std::vector<TScriptStep> Steps;
  };
  const TCase cases[] = {
      {"a head a byte at a time", Dribble("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n", 50)},
      {"a body a byte at a time",
       Then({{"HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n", 0}}, Dribble(std::string(200, 'b'), 50))},
      {"interim answers a byte at a time", Dribble(Repeated("HTTP/1.1 100 Continue\r\n\r\n", 9), 50)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedHTTPServer server({{c.Steps, TScriptedAnswer::seClose}});
    TIdHTTP http;
    // Once the deadline is nearer than ReadTimeout, every wait ends at the deadline.
    http.ReadTimeout = 2000;
    http.ResponseTimeoutMs = 2500;
    const auto start = std::chrono::steady_clock::now();
    try {
      http.Get(server.Url("/slow"));
      ADD_FAILURE() << "no exception";
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(e.Message(), "The response did not complete within 2500 ms.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  }
}

// A server that accepts and never reads: the request cannot go out, and its writes
// end at ReadTimeout, or at the request's deadline when that comes first, where the
// write waited for room without end and the deadline started only after it.
TEST(HTTPHostileServer, ARequestThatTheServerNeverReadsMeetsItsDeadline) {
  const struct {
    const char* Name;
    int32_t ReadTimeout;
    int32_t ResponseTimeoutMs;
    const char* Message;
  } cases[] = {
      {"a write waits no longer than ReadTimeout", 300, 300000, "Write timed out."},
      {"nor past the request's deadline", 0, 500, "The response did not complete within 500 ms."},
  };
  // More than loopback's send and receive buffers take together.
  const std::string body(32 * 1024 * 1024, 'p');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::THostileServer server([](test::THostileServer::TPeer&) {});
    TIdHTTP http;
    http.ReadTimeout = c.ReadTimeout;
    http.ResponseTimeoutMs = c.ResponseTimeoutMs;
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
      try {
        http.Post("http://127.0.0.1:" + std::to_string(server.Port()) + "/upload", body);
        return "answered";
      } catch (const EIdReadTimeout& e) {
        return e.Message();
      } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
      }
    });
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the request was still being written after 20 s";
      http.Abort();
    }
    EXPECT_EQ(outcome.get(), c.Message);
  }
}

// A server that answers a request head at once and closes with its body unread, so
// that the kernel resets the connection under the client's writes.
class TAnswerAndResetServer {
public:
  explicit TAnswerAndResetServer(std::string aAnswer) : FAnswer(std::move(aAnswer)) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(FListener, reinterpret_cast<sockaddr*>(&a), len);
    listen(FListener, 4);
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TAnswerAndResetServer() {
    FStop = true;
    FThread.join();
    close(FListener);
  }
  int Port() const { return FPort; }

private:
  void Serve() {
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int h = accept(FListener, nullptr, nullptr);
      if (h < 0) continue;
      test::THostileServer::TPeer peer(h, FStop);
      if (!peer.ReadHead().empty()) peer.Write(FAnswer);
      close(h);
    }
  }
  std::string FAnswer;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A server that refuses a body from its head (413, 401) and reads no more of it: the
// client reports the answer, whatever it does after (resets the connection, half-closes
// and stops reading, or just stops reading), where it wrote on to a reset or to its
// write time-out and never saw the status.
TEST(HTTPHostileServer, AnAnswerThatComesWhileTheBodyIsSentIsReported) {
  const std::string refusal = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\nConnection: close\r\n\r\ntoo much";
  enum TAfter { Reset, HalfClose, StopReading };
  const struct {
    const char* Name;
    TAfter After;
    std::string Answer;
    int32_t Status;
  } cases[] = {
      {"413, then a reset", Reset, refusal, 413},
      {"401, then a reset", Reset,
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n", 401},
      {"413, then a half-close", HalfClose, refusal, 413},
      {"413, then no more reads", StopReading, refusal, 413},
  };
  for (const auto& c : cases) {
    // Within the socket buffers, beyond them, and well beyond them.
    for (const size_t size : {size_t(100) * 1000, size_t(4) << 20, size_t(32) << 20}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(size) + " bytes");
      const std::string body(size, 'p');
      std::unique_ptr<TAnswerAndResetServer> resetting;
      std::unique_ptr<test::THostileServer> holding;
      int port = 0;
      if (c.After == Reset) {
        resetting = std::make_unique<TAnswerAndResetServer>(c.Answer);
        port = resetting->Port();
      } else {
        holding = std::make_unique<test::THostileServer>([&](test::THostileServer::TPeer& aPeer) {
          if (aPeer.ReadHead().empty()) return;
          aPeer.Write(c.Answer);
          if (c.After == HalfClose) shutdown(aPeer.Handle(), SHUT_WR);
          aPeer.Hold();
        });
        port = holding->Port();
      }
      TIdHTTP http;
      http.ReadTimeout = 15000;
      auto outcome = std::async(std::launch::async, [&]() -> std::string {
        try {
          http.Post("http://127.0.0.1:" + std::to_string(port) + "/upload", body);
          return "answered";
        } catch (const EIdHTTPProtocolException& e) {
          return std::to_string(e.ErrorCode());
        } catch (const std::exception& e) {
          return std::string("other: ") + e.what();
        }
      });
      if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the request was still being written after 30 s";
        http.Abort();
      }
      EXPECT_EQ(outcome.get(), std::to_string(c.Status));
    }
  }
}

// ResponseTimeoutMs bounds the request from the first byte of its connect, whatever the
// scheme: a TLS server or a CONNECT proxy that never answers its handshake ends the
// request at the deadline, with ReadTimeout off, as a plain server that never answers
// does.
TEST(HTTPHostileServer, TheResponseDeadlineRunsFromTheConnectWhateverTheScheme) {
  enum TWay { Plain, TLS, Proxy };
  const struct {
    const char* Name;
    TWay Way;
  } cases[] = {{"plain", Plain}, {"TLS", TLS}, {"through a CONNECT proxy", Proxy}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::THostileServer silent([](test::THostileServer::TPeer& aPeer) { aPeer.Hold(); });
    TIdHTTP http;
    http.ReadTimeout = 0;
    http.ResponseTimeoutMs = 1500;
    std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    if (c.Way != Plain) http.SetIOHandler(std::make_shared<TIdSSLIOHandlerSocketOpenSSL>());
    if (c.Way == TLS) url = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    if (c.Way == Proxy) {
      http.ProxyParams.ProxyServer = "127.0.0.1";
      http.ProxyParams.ProxyPort = silent.Port();
      url = "https://example.invalid/";
    }
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
      try {
        http.Get(url);
        return "answered";
      } catch (const EIdReadTimeout& e) {
        return e.Message();
      } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
      }
    });
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the request went on past its deadline";
      http.Abort();
    }
    EXPECT_EQ(outcome.get(), "The response did not complete within 1500 ms.");
  }
}

// A URL the client refuses is named in its error text without its user information.
TEST(HTTPHostileServer, ARefusedURLsPasswordIsNotInTheErrorText) {
  const struct {
    const char* URL;
    const char* Message;
  } cases[] = {
      {"http://user:SECRET@127.0.0.1:99999/", "Invalid URL \"http://***@127.0.0.1:99999/\"."},
      {"http://user:SE@CRET@/x", "The URL \"http://***@/x\" has no host."},
      {"https://:SECRET@h h/", "Invalid host in URL \"https://***@h h/\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    TIdHTTP http;
    try {
      http.Get(c.URL);
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPRequestError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

// An owner that goes aborts its request: a connect the server never takes ends at once,
// not at its time-out, so the owner's thread is not held for it. A listener whose
// accept queue is full drops the connect's SYN, as a host that does not answer does.
TEST(HTTPHostileServer, AbortEndsAConnectUnderWay) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // The one connection the queue takes, never accepted.
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), len), 0);
  TIdHTTP http;
  http.ConnectTimeout = 60000;
  http.ReadTimeout = 60000;
  auto outcome = std::async(std::launch::async, [&]() -> std::string {
    try {
      http.Get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
      return "answered";
    } catch (const EIdHTTPAborted& e) {
      return e.Message();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  http.Abort();
  const bool ended = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  close(filler);
  close(listener);
  ASSERT_TRUE(ended) << "the connect went on after the abort";
  EXPECT_EQ(outcome.get(), "Request aborted.");
}

// RequestTimeoutMs bounds the whole request, the TLS handshake as well as the answer,
// however long ReadTimeout and ResponseTimeoutMs would let each part take.
TEST(HTTPHostileServer, AWholeRequestMeetsItsOwnDeadline) {
  struct TCase {
    const char* Name;
    std::vector<TScriptStep> Steps;
    const char* Scheme;
  };
  const TCase cases[] = {
      // a plain server never answers the ClientHello
      {"a TLS handshake that never ends", {}, "https"},
      {"a body a byte at a time",
       Then({{"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n", 0}}, Dribble(std::string(400, 'b'), 100)), "http"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedHTTPServer server({{c.Steps, TScriptedAnswer::seHold}});
    TIdHTTP http;
    if (std::string(c.Scheme) == "https") http.SetIOHandler(std::make_shared<TIdSSLIOHandlerSocketOpenSSL>());
    http.ReadTimeout = 30000;
    http.ResponseTimeoutMs = 60000;
    http.RequestTimeoutMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(http.Get(server.Url("/slow", c.Scheme)), EIdException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  }
  // The answer's deadline says which limit it was.
  TScriptedHTTPServer server({{Then({{"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n", 0}},
                                    Dribble(std::string(400, 'b'), 100)),
                               TScriptedAnswer::seHold}});
  TIdHTTP http;
  http.RequestTimeoutMs = 1500;
  try {
    http.Get(server.Url("/slow"));
    ADD_FAILURE() << "no exception";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.Message(), "The request did not complete within 1500 ms.");
  }
}

TEST(HTTPHostileServer, AnAnswerThatIsNotWhatWasAskedForIsNoSuccess) {
  {
    // A protocol switch nobody asked for, the connection held open.
    TScriptedHTTPServer server(
        {{{{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 0}},
          TScriptedAnswer::seHold}});
    TIdHTTP http;
    http.ReadTimeout = 5000;
    EXPECT_THROW(http.Get(server.Url("/plain")), EIdHTTPResponseError);
    EXPECT_EQ(http.ResponseCode(), 0) << "no status a caller could take for an answer";
  }
  {
    // Redirects not followed: to a host this test never contacts, and without Location.
    TScriptedHTTPServer server(
        {{{{"HTTP/1.1 307 Temporary Redirect\r\nLocation: https://192.0.2.2/order\r\nContent-Length: 5\r\n\r\nmoved", 0}}},
         {{{"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", 0}}}});
    TIdHTTP http;
    http.ReadTimeout = 5000;
    try {
      http.Post(server.Url("/order"), "qty=1");
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 307);
      EXPECT_EQ(e.Message(),
                "HTTP/1.1 307 Temporary Redirect (redirect to \"https://192.0.2.2/order\" not followed)");
      EXPECT_EQ(e.ErrorMessage(), "moved");
    }
    EXPECT_EQ(http.Response().Location, "https://192.0.2.2/order");
    http.HandleRedirects = true;
    try {
      http.Get(server.Url("/nowhere"));
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 302);
      EXPECT_EQ(e.Message(), "HTTP/1.1 302 Found (a redirect without Location, not followed)");
    }
    // Listed among the ignored replies, the redirect is the answer.
    http.HandleRedirects = false;
    EXPECT_EQ(http.Get(server.Url("/nowhere"), {302}), "");
    EXPECT_EQ(http.ResponseCode(), 302);
    EXPECT_EQ(server.Connections(), 3);
  }
  {
    // A coding nothing here decodes: its bytes would pass for the body.
    TScriptedHTTPServer server(
        {{{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\n\x1f\x8b\r\n0\r\n\r\n", 0}}}});
    TIdHTTP http;
    http.ReadTimeout = 5000;
    EXPECT_THROW(http.Get(server.Url("/coded")), EIdHTTPResponseError);
  }
}

struct TTestCA {
  std::string CAFile, CertFile, KeyFile;
};

// The fixture kit's test CA and its localhost certificate, made once per build tree.
const TTestCA& TestCA() {
  static const TTestCA ca = [] {
    std::string args;
    if (*VRX_TEST_CA_DIR) args = std::string("--dir ") + VRX_TEST_CA_DIR;
    test::TPeerProcess p(test::TPeerProcess::Python("interop/services/tls_material.py", args));
    return TTestCA{p.Text("ca"), p.Text("cert"), p.Text("key")};
  }();
  return ca;
}

TEST(HTTPHostileServer, OverTLSABodyEndedByTheConnectionNeedsCloseNotify) {
  const TTestCA& ca = TestCA();
  const TScriptedHTTPServer::TTLSFiles files{ca.CertFile, ca.KeyFile};
  const std::string untilClose = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nthe whole body";
  const std::string byLength = "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\nthe whole body";
  struct TCase {
    const char* Name;
    std::string Answer;
    TScriptedAnswer::TEnd End;
    bool Complete;
  };
  const TCase cases[] = {
      {"until close, with close_notify", untilClose, TScriptedAnswer::seClose, true},
      {"until close, cut without close_notify", untilClose, TScriptedAnswer::seCloseWithoutNotify, false},
      {"by length, closed without close_notify", byLength, TScriptedAnswer::seCloseWithoutNotify, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedHTTPServer server({{{{c.Answer, 0}}, c.End}}, &files);
    TIdHTTP http;
    auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
    tls->SSLOptions.RootCertFile = ca.CAFile;
    http.SetIOHandler(tls);
    http.ReadTimeout = 5000;
    const std::string url = server.Url("/body", "https", "localhost");
    if (c.Complete)
      EXPECT_EQ(http.Get(url), "the whole body");
    else
      EXPECT_THROW(http.Get(url), EIdHTTPResponseError);
  }
}

}  // namespace
}  // namespace http_hostile_test
}  // namespace vrx
