// TvrxIdHTTP and the REST base against the real peers: TLS from the library's
// options, proxies from its proxy options, the traffic log without secrets, the
// token step, and the REST base's results and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <new>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

#include "http/vrxHTTP_API.h"
#include "http/vrxHTTP_Client.h"
#include "../common/NetPeers.h"
#include "../common/ScriptedHTTPServer.h"

namespace vrx {
namespace http_client_test {
namespace {

using test::TNetPeers;

class HTTPComponents : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Peers = new TNetPeers("--tls --proxies"); }
  static void TearDownTestSuite() {
    delete Peers;
    Peers = nullptr;
  }
  static std::string Https(const std::string& aPath, const std::string& aHost = "localhost") {
    return "https://" + aHost + ":" + std::to_string(Peers->Port("https")) + aPath;
  }
  static TNetPeers* Peers;
};
TNetPeers* HTTPComponents::Peers = nullptr;

TEST_F(HTTPComponents, TLSFollowsTheLibrarysOptions) {
  TvrxIdHTTP http;
  http.ReadTimeout = 5000;
  // verification is on by default: the test CA is unknown to the system store
  EXPECT_THROW(http.Get(Https("/tls")), EIdOSSLConnectError);
  TvrxTCPTLS_Options options;
  options.RootCertFile = Peers->Text("ca");
  http.SetTLSOptions(options);
  EXPECT_EQ(http.Get(Https("/tls")), "TLSv1.3|none|localhost");
  EXPECT_EQ(http.Get("HTTPS://localhost:" + std::to_string(Peers->Port("https")) + "/tls"), "TLSv1.3|none|localhost");
  http.TLSOptions().Version = tls1_2;
  EXPECT_EQ(http.Get(Https("/tls")), "TLSv1.2|none|localhost");
  // a redirect from http to https gets its TLS session
  http.HandleRedirects = true;
  EXPECT_EQ(http.Get(Peers->Url("/redirect-to?url=" + Https("/tls"))), "TLSv1.2|none|localhost");
  TvrxIdHTTP unchecked;
  unchecked.ReadTimeout = 5000;
  unchecked.TLSOptions().VerifyCertificate = false;
  EXPECT_EQ(unchecked.Get(Https("/tls")), "TLSv1.3|none|localhost");
  // client certificate with its key password from the options
  TvrxIdHTTP withCert;
  withCert.ReadTimeout = 5000;
  withCert.TLSOptions().RootCertFile = Peers->Text("ca");
  withCert.TLSOptions().CertFile = Peers->Text("clientcert");
  withCert.TLSOptions().KeyFile = Peers->Text("clientkey");
  withCert.TLSOptions().Password = Peers->Text("keypassword");
  EXPECT_EQ(withCert.Get(Https("/tls")), "TLSv1.3|vrx test client|localhost");
}

TEST_F(HTTPComponents, ProxyOptionsCarryPlainAndTLSRequests) {
  struct TCase {
    TwsProxy Type;
    std::string Port, User, Password;
  };
  const TCase cases[] = {
      {pxyHTTP, "tinyproxy_auth", Peers->Text("proxyuser"), Peers->Text("proxypassword")},
      {pxySocks5, "microsocks_auth", Peers->Text("socksuser"), Peers->Text("sockspassword")},
      {pxySocks4A, "socks", "", ""},
      {pxySocks4, "socks", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Port);
    TvrxIdHTTP http;
    http.ReadTimeout = 5000;
    http.TLSOptions().RootCertFile = Peers->Text("ca");
    TvrxHTTPProxy_Options proxy;
    proxy.Enabled = true;
    proxy.Host = "127.0.0.1";
    proxy.Port = Peers->Port(c.Port);
    proxy.ProxyType = c.Type;
    proxy.Username = c.User;
    proxy.Password = c.Password;
    http.SetProxy(proxy);
    EXPECT_EQ(http.Get(Https("/tls")), "TLSv1.3|none|localhost");
    EXPECT_EQ(http.Get(Peers->Url("/auth")), "none|none|none");
  }
}

TEST_F(HTTPComponents, TheTrafficLogKeepsNoSecrets) {
  const std::string path = Peers->Text("dir") + "/http.log";
  TvrxIdHTTP http;
  http.ReadTimeout = 5000;
  http.Log = true;
  http.LogOptions().FileName = path;
  http.Request().CustomHeaders.Add("Authorization: Bearer top-secret-token");
  http.Request().CustomHeaders.Add("X-MBX-APIKEY: secret-api-key");
  http.Get(Peers->Url("/echo?symbol=BTC&signature=secret-signature"));
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("symbol=BTC"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("top-secret-token"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("secret-api-key"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("secret-signature"), std::string::npos) << log.str();
  // The values of the request's credential lines, and the token step's, stay hidden
  // where a line names them with another name, or an answer carries them bare.
  http.Request().CustomHeaders.Clear();
  http.Request().CustomHeaders.Add("KC-API-PASSPHRASE: bare-pass-phrase");
  http.SetAuthToken("bare-step-token", "Bearer", 0);
  EXPECT_EQ(http.Get(Peers->Url("/auth")), "Bearer bare-step-token|none|none");
  EXPECT_EQ(http.Get(Peers->Url("/status?body=bare-pass-phrase")), "bare-pass-phrase");
  std::ifstream again(path);
  std::stringstream all;
  all << again.rdbuf();
  EXPECT_NE(all.str().find("/status?body="), std::string::npos) << all.str();
  for (const char* secret : {"bare-pass-phrase", "bare-step-token"})
    EXPECT_EQ(all.str().find(secret), std::string::npos) << secret << "\n" << all.str();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A peer that ends its head lines with a bare LF and echoes a credential in a body it
// writes in two parts, cut inside the secret (the first part past the log's head
// limit): the log ends the head where the client's reader ends it and writes the
// body whole, so the secret is hidden and no entry shows a piece of it.
TEST(HTTPClientLog, ABareLFAnswerShowsNoPieceOfASecret) {
  const std::string secret = "S3cretValue42";
  const std::string body = "{\"pad\":\"" + std::string(66000, 'p') + "\",\"echo\":\"" + secret + "\"}";
  const size_t cut = body.find(secret) + 6;
  const std::string head =
      "HTTP/1.1 200 OK\nContent-Type: application/json\nContent-Length: " + std::to_string(body.size()) + "\n\n";
  test::TScriptedHTTPServer server({{{{head + body.substr(0, cut), 0}, {body.substr(cut), 300}}}});
  char dir[] = "/tmp/vrxhttplogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/http.log";
  {
    TvrxIdHTTP http;
    http.ReadTimeout = 20000;
    http.Log = true;
    http.LogOptions().FileName = path;
    http.Request().CustomHeaders.Add("KC-API-PASSPHRASE: " + secret);
    EXPECT_EQ(http.Get(server.Url("/echo")), body);
  }
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  std::filesystem::remove_all(dir);
  EXPECT_NE(log.str().find("HTTP/1.1 200 OK\nContent-Type"), std::string::npos) << "the head was not logged";
  for (const char* piece : {"S3cret", "Value42"})
    EXPECT_EQ(log.str().find(piece), std::string::npos) << piece << " in\n" << log.str().substr(0, 400);
}

TEST_F(HTTPComponents, DefaultsAndTheTokenStep) {
  TvrxIdHTTP http;
  EXPECT_EQ(http.ReadTimeout, 60000);
  EXPECT_EQ(http.Version(), "2023.2.0");
  const std::string request = http.Get(Peers->Url("/echo"));
  EXPECT_NE(request.find("\r\nUser-Agent: Mozilla/5.0 (vrxWebSockets 2023.2.0)\r\n"), std::string::npos);
  http.Request().CustomHeaders.Add("Authorization: Basic old");
  http.Request().CustomHeaders.Add("AUTHORIZATIONS-X: also goes");
  http.Request().CustomHeaders.Add("X-Keep: yes");
  http.SetAuthToken("tok", "Bearer", 0);
  const std::string head = http.Get(Peers->Url("/echo"));
  EXPECT_NE(head.find("\r\nX-Keep: yes\r\nAuthorization: Bearer tok\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Basic old"), std::string::npos) << head;
  EXPECT_EQ(head.find("also goes"), std::string::npos) << head;
  // The token went into that head only; the caller's lines are as the caller set them.
  EXPECT_EQ(http.Request().CustomHeaders.Lines,
            (std::vector<std::string>{"Authorization: Basic old", "AUTHORIZATIONS-X: also goes", "X-Keep: yes"}));
  // A token error is kept for the request waiting for a token: the reporting thread
  // (a token component's listener or timer) gets no exception.
  EXPECT_NO_THROW(http.OnAuthTokenErrorEvent(nullptr, "invalid_grant", "expired", ""));
}

// ---- the token step with a token component ----

// A token component that answers as told: at once inside Start (as the JSON Web Token
// client does), from another thread after a while (as the OAuth 2 client's listener
// does), with an error, or never.
class TScriptedTokenComponent : public TvrxHTTPComponentClientAuthToken_Base {
public:
  enum TMode { mAtOnce, mLater, mError, mNever };
  TScriptedTokenComponent(TMode aMode, int32_t aRefreshTokenAfter = 0)
      : TvrxHTTPComponentClientAuthToken_Base(nullptr), FMode(aMode), FRefreshTokenAfter(aRefreshTokenAfter) {}
  ~TScriptedTokenComponent() override {
    if (FThread.joinable()) FThread.join();
  }

  void Start() override {
    const int n = ++Starts;
    const std::string token = "t" + std::to_string(n);
    switch (FMode) {
      case mAtOnce: DoEventAuthToken("Bearer", token, ""); break;
      case mError: DoEventAuthTokenError("invalid_client", "Client authentication failed.", ""); break;
      case mNever: break;
      case mLater:
        if (FThread.joinable()) FThread.join();
        FThread = std::thread([this, token] {
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          DoEventAuthToken("Bearer", token, "{\"access_token\":\"" + token + "\",\"expires_in\":3600}");
        });
        break;
    }
  }
  int32_t GetRefreshTokenAfter() const override { return FRefreshTokenAfter; }
  // A token without an answer lives as a JSON Web Token does, one with an answer as
  // the answer's "expires_in" says.
  int64_t GetTokenLifetime(const std::string& aData) const override {
    return aData.empty() ? FRefreshTokenAfter : TvrxHTTPComponentClientAuthToken_Base::GetTokenLifetime(aData);
  }

  std::atomic<int> Starts{0};

private:
  TMode FMode;
  int32_t FRefreshTokenAfter;
  std::thread FThread;
};

TEST_F(HTTPComponents, TheTokenStepWaitsForTheComponentsAnswer) {
  struct TCase {
    const char* Name;
    TScriptedTokenComponent::TMode Mode;
    bool AsOAuth;
    int32_t ReadTimeout;
    const char* Seen;   // what the server saw, or nullptr when the request fails
    const char* Error;  // the start of the failure's text
  };
  const TCase cases[] = {
      {"at once, as JWT", TScriptedTokenComponent::mAtOnce, false, 30000, "Bearer t1|none|none", nullptr},
      {"later, as OAuth", TScriptedTokenComponent::mLater, true, 30000, "Bearer t1|none|none", nullptr},
      {"an error", TScriptedTokenComponent::mError, true, 30000, nullptr,
       "Error invalid_client. Client authentication failed."},
      {"none in time", TScriptedTokenComponent::mNever, true, 200, nullptr,
       "No token arrived from the token component within 200 ms."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedTokenComponent component(c.Mode, 60);
    TvrxHTTPClient http;
    std::vector<std::string> events;
    http.OnAuthToken = [&](TComponent* aSender, const std::string& aType, const std::string& aToken,
                           const std::string&) {
      EXPECT_EQ(aSender, &component);
      events.push_back(aType + " " + aToken);
    };
    http.OnAuthTokenError = [&](TComponent*, const std::string& aError, const std::string&, const std::string&) {
      events.push_back("error " + aError);
    };
    (c.AsOAuth ? http.Authentication().Token.OAuth : http.Authentication().Token.JWT) = &component;
    http.Authentication().Token.ReadTimeout = c.ReadTimeout;
    http.Request().CustomHeaders.Add("Authorization: Basic old");
    const auto begin = std::chrono::steady_clock::now();
    if (c.Seen) {
      EXPECT_EQ(http.Get(Peers->Url("/auth")), c.Seen);
      // The stored token serves the next request without asking the component again.
      EXPECT_EQ(http.Get(Peers->Url("/auth")), c.Seen);
      EXPECT_EQ(component.Starts, 1);
      EXPECT_EQ(events, std::vector<std::string>{"Bearer t1"});
    } else {
      try {
        http.Get(Peers->Url("/auth"));
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.Message()).rfind(c.Error, 0), 0u) << e.Message();
      }
      EXPECT_EQ(http.ResponseCode(), 0) << "nothing may be sent without the token";
    }
    // A slow token wakes the request when it comes, not at the end of its wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
  }
}

TEST_F(HTTPComponents, AJSONWebTokenIsUsedForItsRefreshTime) {
  // RefreshTokenAfter 0: a new token for every request.
  TScriptedTokenComponent component(TScriptedTokenComponent::mAtOnce, 0);
  TvrxIdHTTP http;
  http.Authentication().Token.JWT = &component;
  EXPECT_EQ(http.Get(Peers->Url("/auth")), "Bearer t1|none|none");
  EXPECT_EQ(http.Get(Peers->Url("/auth")), "Bearer t2|none|none");
  EXPECT_EQ(component.Starts, 2);
  // Neither component: no line is touched.
  TvrxIdHTTP plain;
  plain.Request().CustomHeaders.Add("Authorization: Basic keep");
  EXPECT_EQ(plain.Get(Peers->Url("/auth")), "Basic keep|none|none");
}

// A token component on a clock the test moves: each Start reports a new token whose
// answer says it lives ExpiresIn seconds.
class TClockedTokenComponent : public TvrxHTTPComponentClientAuthToken_Base {
public:
  explicit TClockedTokenComponent(int aExpiresIn) : TvrxHTTPComponentClientAuthToken_Base(nullptr), FExpiresIn(aExpiresIn) {}
  void Start() override {
    const std::string token = "t" + std::to_string(++Starts);
    DoEventAuthToken("Bearer", token,
                     R"({"access_token":")" + token + R"(","expires_in":)" + std::to_string(FExpiresIn) + "}");
  }
  std::chrono::steady_clock::time_point DoGetSteadyTime() const override { return FStart + Elapsed; }
  // The token handed out now: the held one, or the one a new Start reports.
  std::string Token() {
    TvrxAuthToken token;
    auto wait = std::make_shared<TvrxAuthTokenWait>();
    if (AcquireToken(wait, token)) return token.Token;
    return wait->Wait(0) ? wait->Token().Token : std::string();
  }

  std::chrono::milliseconds Elapsed{0};
  int Starts = 0;

private:
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  int FExpiresIn;
};

// A token is not handed out to its last instant: its lifetime began at the provider
// before the answer arrived, a provider that expires on whole seconds may end it up
// to a second early, and the request that carries it takes time too. A margin of a
// few seconds is kept; for a short lifetime a second and a quarter of the lifetime,
// so that a 2 s token still serves for half a second and a 1 s token serves only the
// requests that waited for it. The clock is the component's own, moved by the test.
TEST(HTTPTokenHandOut, AHeldTokenGoesOutOnlyUntilAMarginBeforeItsExpiry) {
  struct TCase {
    int ExpiresIn;
    int LastHeldMs;   // still handed out; -1: not even at once
    int FirstNewMs;   // a new token asked for
  };
  const TCase cases[] = {{3600, 3594999, 3595000}, {20, 14999, 15000}, {10, 6499, 6500},
                         {3, 1249, 1250},          {2, 499, 500},      {1, -1, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ExpiresIn);
    TClockedTokenComponent component(c.ExpiresIn);
    EXPECT_EQ(component.Token(), "t1");
    if (c.LastHeldMs >= 0) {
      component.Elapsed = std::chrono::milliseconds(c.LastHeldMs);
      EXPECT_EQ(component.Token(), "t1");
    }
    component.Elapsed = std::chrono::milliseconds(c.FirstNewMs);
    EXPECT_EQ(component.Token(), "t2");
    EXPECT_EQ(component.Starts, 2);
  }
}

TEST_F(HTTPComponents, TheTokenGoesOnlyWhereNobodyElseReadsIt) {
  TScriptedTokenComponent component(TScriptedTokenComponent::mAtOnce, 3600);
  TvrxIdHTTP http;
  http.Authentication().Token.OAuth = &component;
  // Plain HTTP to another machine: refused before the component is asked.
  try {
    http.Get("http://example.invalid/auth");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()), "A bearer token goes only to https URLs or to this machine: "
                                        "http://example.invalid/auth");
  }
  EXPECT_EQ(component.Starts, 0);
  // Over TLS it goes.
  http.TLSOptions().RootCertFile = Peers->Text("ca");
  EXPECT_EQ(http.Get(Https("/auth")), "Bearer t1|none|none");
  // A redirect to another origin (the second server) loses it.
  http.HandleRedirects = true;
  const std::string other = "http://127.0.0.1:" + std::to_string(Peers->Port("http2")) + "/auth";
  EXPECT_EQ(http.Get(Peers->Url("/redirect_to?url=" + other)), "none|none|none");
  EXPECT_EQ(http.Get(Peers->Url("/redirect_to?url=/auth")), "Bearer t1|none|none");
}

// One client object: a token that expired, then one that was cleared, then a plain
// request to another machine (through a loopback proxy that answers itself, so nothing
// leaves this machine). No Authorization line may go out with any of them.
TEST_F(HTTPComponents, ADroppedTokenNeverGoesOutAgain) {
  test::TScriptedHTTPServer server({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
  TvrxIdHTTP http;
  http.ReadTimeout = 5000;
  http.Request().CustomHeaders.Add("X-Keep: yes");
  auto sent = [&](size_t aIndex) {
    const std::vector<std::string> requests = server.Requests();
    return aIndex < requests.size() ? requests[aIndex] : std::string("nothing");
  };
  const double second = 1.0 / 86400;
  http.SetAuthToken("tok", "Bearer", vrxNow() + 3600 * second);
  EXPECT_EQ(http.Get(server.Url("/a")), "ok");
  EXPECT_NE(sent(0).find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos) << sent(0);
  // expired
  http.SetAuthToken("tok", "Bearer", vrxNow() - second);
  EXPECT_EQ(http.Get(server.Url("/b")), "ok");
  // cleared
  http.SetAuthToken("tok2", "Bearer", 0);
  EXPECT_EQ(http.Get(server.Url("/c")), "ok");
  EXPECT_NE(sent(2).find("\r\nAuthorization: Bearer tok2\r\n"), std::string::npos) << sent(2);
  http.SetAuthToken("", "", 0);
  EXPECT_EQ(http.Get(server.Url("/d")), "ok");
  // a plain request to another machine
  http.ProxyParams.ProxyServer = "127.0.0.1";
  http.ProxyParams.ProxyPort = server.Port();
  EXPECT_EQ(http.Get("http://192.0.2.2/e"), "ok");
  EXPECT_EQ(sent(4).rfind("GET http://192.0.2.2/e HTTP/1.1\r\n", 0), 0u) << sent(4);
  for (size_t i : {1, 3, 4}) EXPECT_EQ(sent(i).find("Authorization"), std::string::npos) << i << ": " << sent(i);
  EXPECT_EQ(http.Request().CustomHeaders.Lines, std::vector<std::string>{"X-Keep: yes"});
  // With a token again, that request is refused before anything is sent.
  http.SetAuthToken("tok3", "Bearer", 0);
  EXPECT_THROW(http.Get("http://192.0.2.2/f"), Exception);
  EXPECT_EQ(server.Connections(), 5);
}

// ---- the REST base ----

class TRestClient : public TvrxHTTPAPI_client {
public:
  using TvrxHTTPAPI_client::TvrxHTTPAPI_client;
  using TvrxHTTPAPI_client::DoRequest;
  void SetLog(const std::string& aFileName) {
    FLog = true;
    FLogFileName = aFileName;
  }
};

TEST_F(HTTPComponents, RestCallsSendTheirLinesAndBodies) {
  TRestClient rest(nullptr);
  EXPECT_EQ(rest.TLSOptions().Version, tls1_2);
  const TvrxStringList headers = {"X-MBX-APIKEY: key", "Content-Type: application/json"};
  const std::string body = "{\"price\":\"1.5\",\"note\":\"\xC3\xA9\"}";
  struct TCase {
    const char* Method;
    std::function<std::string()> Call;
  };
  const TCase cases[] = {
      {"GET", [&] { return rest.Get(Peers->Url("/echo?a=1"), &headers); }},
      {"POST", [&] { return rest.Post(Peers->Url("/echo?a=1"), body, &headers); }},
      {"PUT", [&] { return rest.Put(Peers->Url("/echo?a=1"), body, &headers); }},
      {"PATCH", [&] { return rest.Patch(Peers->Url("/echo?a=1"), body, &headers); }},
      {"DELETE", [&] { return rest.Delete(Peers->Url("/echo?a=1"), &headers, body); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Method);
    const std::string seen = c.Call();
    EXPECT_EQ(seen.rfind(std::string(c.Method) + " /echo?a=1 HTTP/1.1\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("\r\nX-MBX-APIKEY: key\r\nContent-Type: application/json\r\n"), std::string::npos) << seen;
    if (std::string(c.Method) != "GET") {
      EXPECT_EQ(seen.substr(seen.size() - body.size()), body);
    }
  }
  // TLS with the client's options
  rest.TLSOptions().RootCertFile = Peers->Text("ca");
  EXPECT_EQ(rest.Get(Https("/tls")), "TLSv1.2|none|localhost");
}

TEST_F(HTTPComponents, RestErrorsGoToTheHandlerOrRaise) {
  TRestClient rest(nullptr);
  const std::string expected = "HTTP/1.1 400 Bad Request. {\"code\":-1121,\"msg\":\"Invalid symbol.\"}";
  try {
    rest.Get(Peers->Url("/error"));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), expected);
    EXPECT_EQ(e.ErrorCode(), 400);
  }
  std::vector<std::string> reported;
  rest.OnHTTPAPIException = [&](TComponent* aSender, const Exception& E) {
    EXPECT_EQ(aSender, &rest);
    reported.push_back(std::string(E.ClassName()) + ": " + E.Message());
  };
  EXPECT_EQ(rest.Get(Peers->Url("/error")), "");
  int gone;
  {
    TNetPeers::TFreePort port;
    gone = port.Port;
  }
  EXPECT_EQ(rest.Post("http://127.0.0.1:" + std::to_string(gone) + "/", "x"), "");
  const TvrxStringList injected = {"X-A: b\r\nX-Injected: 1"};
  EXPECT_EQ(rest.Get(Peers->Url("/echo"), &injected), "");
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0], "EIdHTTPProtocolException: " + expected);
  EXPECT_EQ(reported[1].rfind("EIdSocketError: ", 0), 0u) << reported[1];
  EXPECT_EQ(reported[2].rfind("EIdHTTPRequestError: ", 0), 0u) << reported[2];
}

// After a failure the caller can still tell what the service said and when to come
// back; a later success clears it. Credentials echoed in an error body never reach
// the error text.
TEST_F(HTTPComponents, RestErrorsStayReadableAfterTheCall) {
  TRestClient rest(nullptr);
  rest.OnHTTPAPIException = [](TComponent*, const Exception&) {};
  EXPECT_EQ(rest.Get(Peers->Url("/limited")), "");
  TvrxHTTPAPIError error = rest.LastError();
  EXPECT_EQ(error.Status, 429);
  EXPECT_EQ(error.RetryAfter, "7");
  EXPECT_EQ(error.Body, R"({"code":-1003,"msg":"Too many requests.","signature":"s3cr3t"})");
  EXPECT_EQ(error.Message.find("s3cr3t"), std::string::npos) << error.Message;
  EXPECT_NE(error.Message.find("Too many requests."), std::string::npos) << error.Message;

  rest.OnHTTPAPIException = nullptr;
  try {
    rest.Get(Peers->Url("/limited"));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.RetryAfter(), "7");
    EXPECT_EQ(std::string(e.Message()).find("s3cr3t"), std::string::npos);
  }

  EXPECT_NE(rest.Get(Peers->Url("/echo")), "");
  error = rest.LastError();
  EXPECT_EQ(error.Status, 0);
  EXPECT_EQ(error.Body, "");
  EXPECT_EQ(error.RetryAfter, "");

  int gone;
  {
    TNetPeers::TFreePort port;
    gone = port.Port;
  }
  EXPECT_THROW(rest.Get("http://127.0.0.1:" + std::to_string(gone) + "/"), Exception);
  error = rest.LastError();
  EXPECT_EQ(error.Status, 0);
  EXPECT_NE(error.Message, "");
}

// A REST request follows no redirect; one answered with a redirect raises with the
// status and the Location, so an order that may not have been placed never reads as
// done.
TEST_F(HTTPComponents, RestRedirectsAreErrorsWithTheirLocation) {
  for (const char* status : {"302 Found", "307 Temporary Redirect"}) {
    SCOPED_TRACE(status);
    test::TScriptedHTTPServer server({{{{std::string("HTTP/1.1 ") + status +
                                             "\r\nLocation: https://192.0.2.2/api/order\r\nContent-Length: 5\r\n\r\nmoved",
                                         0}}}});
    TRestClient rest(nullptr);
    try {
      rest.Post(server.Url("/api/order"), "{\"qty\":1}");
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), std::stoi(status));
      EXPECT_NE(e.Message().find("https://192.0.2.2/api/order"), std::string::npos) << e.Message();
    }
    std::vector<std::string> reported;
    rest.OnHTTPAPIException = [&](TComponent*, const Exception& E) { reported.push_back(E.Message()); };
    EXPECT_EQ(rest.Post(server.Url("/api/order"), "{\"qty\":1}"), "");
    EXPECT_EQ(reported.size(), 1u);
    const TvrxHTTPAPIError error = rest.LastError();
    EXPECT_EQ(error.Status, std::stoi(status));
    EXPECT_EQ(error.Location, "https://192.0.2.2/api/order");
    EXPECT_EQ(error.Body, "moved");
    EXPECT_EQ(server.Connections(), 2) << "nothing followed the redirect";
  }
}

// Failures that are no Exception (of the C++ library, or anything thrown) reach the
// handler as well, and without a handler leave the call unchanged.
TEST(RestBase, FailuresOfAnyKindGoToTheHandler) {
  const struct {
    const char* Name;
    std::function<void()> Fail;
    std::string Reported;
  } cases[] = {
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, "Exception: std::bad_alloc"},
      {"std::out_of_range", [] { throw std::out_of_range("stoll"); }, "Exception: stoll"},
      {"anything else", [] { throw 42; }, "Exception: Unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRestClient rest(nullptr);
    const auto send = [&](TvrxIdHTTP&) -> std::string {
      c.Fail();
      return "never";
    };
    EXPECT_ANY_THROW(rest.DoRequest(send, nullptr));
    std::vector<std::string> reported;
    rest.OnHTTPAPIException = [&](TComponent*, const Exception& E) {
      reported.push_back(std::string(E.ClassName()) + ": " + E.Message());
    };
    EXPECT_EQ(rest.DoRequest(send, nullptr), "");
    EXPECT_EQ(reported, std::vector<std::string>{c.Reported});
  }
}

// "expires_in" as a JSON number or a string holding one: whole seconds, 0 for expired,
// -1 for no number at all (a lone sign among them: no number is not an expired token).
TEST(TokenAnswer, ExpiresInIsReadAsWholeSecondsOrNone) {
  const struct {
    const char* Answer;
    int64_t Seconds;
  } cases[] = {
      {R"({"expires_in":3600})", 3600}, {R"({"expires_in":"60"})", 60},  {R"({"expires_in":1.5})", 1},
      {R"({"expires_in":-5})", 0},      {R"({"expires_in":"-0.5"})", 0}, {R"({"expires_in":"-"})", -1},
      {R"({"expires_in":"-abc"})", -1}, {R"({"expires_in":"soon"})", -1}, {R"({"expires_in":true})", -1},
      {R"({"access_token":"t"})", -1},  {"not JSON", -1},
      // any JSON number, in a string or not, by the JSON number rules
      {R"({"expires_in":1e1})", 10},    {R"({"expires_in":"1e1"})", 10}, {R"({"expires_in":1.0E1})", 10},
      {R"({"expires_in":-1e1})", 0},    {R"({"expires_in":5e-1})", 0},   {R"({"expires_in":"5e-1"})", 0},
      {R"({"expires_in":"1e"})", -1},   {R"({"expires_in":"+10"})", -1}, {R"({"expires_in":"010"})", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(vrxTokenAnswerExpiresIn(c.Answer), c.Seconds) << c.Answer;
}

}  // namespace
}  // namespace http_client_test
}  // namespace vrx
