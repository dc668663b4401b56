#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vrx {
namespace log_intercept_test {
namespace {

namespace fs = std::filesystem;

class LogInterceptTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vrxlogXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    path = (dir / "traffic.log").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string ReadLog() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> lines;
    std::string text = ReadLog();
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }

  std::shared_ptr<TvrxIdLogFileClient> OpenLog() {
    auto log = std::make_shared<TvrxIdLogFileClient>();
    log->FileName = path;
    log->SetActive(true);
    return log;
  }

  fs::path dir;
  std::string path;
};

const std::regex kEntry(R"((Sent|Recv) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d: (.*))");

TEST_F(LogInterceptTest, EveryWayInWritesOneStampedLine) {
  auto log = OpenLog();
  log->LogSendDecodedString("abc");
  log->LogSendString("def");
  log->LogRecvDecodedString("ghi");
  log->LogRecvString("jkl");
  std::string sent = "mno", received = "pqr";
  log->Send(sent);  // the intercept slot as an IO handler uses it
  log->Receive(received);
  // Received bytes that are no HTTP go out at a line end, or when the connection ends.
  log->Disconnect();

  const std::string text = ReadLog();
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  std::vector<std::string> entries = Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "Stat Disconnected");
  entries.pop_back();
  const char* expected[][2] = {{"Sent", "abc"}, {"Sent", "def"}, {"Recv", "ghi"},
                               {"Recv", "jkl"}, {"Sent", "mno"}, {"Recv", "pqr"}};
  ASSERT_EQ(entries.size(), std::size(expected)) << text;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(entries[i], m, kEntry)) << entries[i];
    EXPECT_EQ(m[1], expected[i][0]);
    EXPECT_EQ(m[2], expected[i][1]);
  }
  EXPECT_EQ(sent, "mno");  // a logger leaves the traffic alone
}

TEST_F(LogInterceptTest, TheFileIsCreatedReadableByItsOwnerOnly) {
  mode_t old = umask(0);  // even a permissive umask must not widen the mode
  auto log = OpenLog();
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogInterceptTest, AnInactiveLoggerWritesNothingAndABadPathRaises) {
  TvrxIdLogFileClient log;
  log.FileName = path;
  std::string data = "x";
  log.Send(data);
  log.LogSendDecodedString("y");
  EXPECT_FALSE(fs::exists(path));

  log.FileName = (dir / "missing" / "x.log").string();
  EXPECT_THROW(log.SetActive(true), EInOutError);
  EXPECT_FALSE(log.Active());
}

TEST_F(LogInterceptTest, ConcurrentWritersNeverInterleave) {
  auto log = OpenLog();
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string payload = std::string(300, char('a' + t));
      for (int i = 0; i < kLines; ++i) {
        if (i % 2) log->LogSendDecodedString(payload);
        else log->LogRecvString(payload);
      }
    });
  }
  for (auto& th : threads) th.join();

  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), size_t(kThreads * kLines));
  for (const std::string& e : entries) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(e, m, kEntry)) << e.substr(0, 80);
    const std::string data = m[2];
    EXPECT_EQ(data, std::string(300, data[0]));
  }
}

TEST_F(LogInterceptTest, ServerConnectionsShareOneFile) {
  TvrxIdLogFileServer server;
  server.FileName = path;
  server.SetActive(true);
  auto a = server.Accept();
  auto b = server.Accept();
  // Bytes that are no HTTP go out at line ends, in both directions.
  std::string one = "one\n", two = "two\n";
  a->Send(one);
  b->Receive(two);
  a->Connect();
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_NE(entries[0].find(": one"), std::string::npos);
  EXPECT_NE(entries[1].find(": two"), std::string::npos);
  EXPECT_EQ(entries[2], "Stat Connected");

  std::string secret = "GET / HTTP/1.1\r\nAuthorization: Basic dTpw\r\n";
  a->Send(secret);
  EXPECT_EQ(ReadLog().find("dTpw"), std::string::npos);
}

// A value a connection adds (an event stream's id and post token) is hidden in every
// connection's log for as long as that connection lives, however many other
// connections open and close meanwhile; it goes when its connection ends. Found with
// a live stream's id pushed out of a bounded set by 600 other streams.
TEST_F(LogInterceptTest, AConnectionsValueStaysWhileItLivesWhateverOthersAdd) {
  TvrxIdLogFileServer server;
  server.FileName = path;
  server.SetActive(true);
  const auto stream = std::dynamic_pointer_cast<TvrxIdLogFileBase>(server.Accept());
  ASSERT_TRUE(stream);
  stream->Connect();
  const std::string id = "c0ffee00-5eed-4bad-9e11-000000000001";
  stream->AddSecret(id);
  for (int i = 0; i < 2000; ++i) {
    const auto other = std::dynamic_pointer_cast<TvrxIdLogFileBase>(server.Accept());
    other->Connect();
    other->AddSecret("c0ffee00-5eed-4bad-9e11-" + std::to_string(100000000000 + i));
    other->AddSecret("post-token-" + std::to_string(100000000000 + i));
    other->Disconnect();
  }
  const auto reader = server.Accept();
  const std::string body = "{\"id\":\"" + id + "\"}";
  std::string post = "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  reader->Receive(post);
  ASSERT_NE(ReadLog().find("{\"id\":\"***\"}"), std::string::npos) << ReadLog();
  EXPECT_EQ(server.Secrets()->Size(), 1u) << "the values of the connections that ended stay";
  stream->Disconnect();
  EXPECT_EQ(server.Secrets()->Size(), 0u);
}

TEST(RedactLogSecrets, HidesCredentialsAndKeepsTheRest) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic dTpw\r\nX: y\r\n",
       "GET / HTTP/1.1\r\nHost: a\r\nAuthorization: ***\r\nX: y\r\n"},
      {"CONNECT h:1 HTTP/1.1\r\nproxy-authorization: Basic abc\r\n\r\n",
       "CONNECT h:1 HTTP/1.1\r\nproxy-authorization: ***\r\n\r\n"},
      {"Sent 2024-01-01 00:00:00: Authorization: Bearer t\r\n",
       "Sent 2024-01-01 00:00:00: Authorization: ***\r\n"},
      {"AUTHORIZATION:Bearer x\nnext", "AUTHORIZATION: ***\nnext"},
      {"Authorization: a: Authorization: b\r\nok", "Authorization: ***\r\nok"},
      {"X-Not-Authorization: keep", "X-Not-Authorization: keep"},
      {"text about authorization: keep", "text about authorization: keep"},
      {"GET /vrx/auth/url/user/secret HTTP/1.1", "GET /vrx/auth/url/*** HTTP/1.1"},
      {"GET /VRX/AUTH/SESSION/0123abcd?x=1 HTTP/1.1", "GET /VRX/AUTH/SESSION/***?x=1 HTTP/1.1"},
      {"GET /vrx/req/auth/session/u/p HTTP/1.1\r\n", "GET /vrx/req/auth/session/*** HTTP/1.1\r\n"},
      {"GET /vrx/auth/url/ HTTP/1.1", "GET /vrx/auth/url/ HTTP/1.1"},
      {"Authorization:", "Authorization: ***"},
      {"", ""},
      {"plain \x01\xff binary", "plain \x01\xff binary"},
      // API keys, signatures and pass phrases of the service clients
      {"GET / HTTP/1.1\r\nX-MBX-APIKEY: k1\r\nKC-API-PASSPHRASE: p\r\nCB-ACCESS-SIGN: s\r\nX: y\r\n",
       "GET / HTTP/1.1\r\nX-MBX-APIKEY: ***\r\nKC-API-PASSPHRASE: ***\r\nCB-ACCESS-SIGN: ***\r\nX: y\r\n"},
      {"GET /a?symbol=X&signature=abc&api_key=k HTTP/1.1\r\n", "GET /a?symbol=X&signature=***&api_key=*** HTTP/1.1\r\n"},
      {"POST /t?access_token=t#f HTTP/1.1", "POST /t?access_token=*** HTTP/1.1"},
      {"GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhl\r\n", "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhl\r\n"},
      {"GET /?q=signature HTTP/1.1", "GET /?q=signature HTTP/1.1"},
      // the watchdog probe's path: "/" and a 32-digit secret
      {"GET /0123456789ABCDEF0123456789abcdef HTTP/1.1\r\n", "GET /*** HTTP/1.1\r\n"},
      {"Recv x: GET /0123456789ABCDEF0123456789ABCDEF?a=1 HTTP/1.1", "Recv x: GET /***?a=1 HTTP/1.1"},
      {"GET /0123456789ABCDEF0123456789ABCDE HTTP/1.1", "GET /0123456789ABCDEF0123456789ABCDE HTTP/1.1"},
      {"GET /0123456789ABCDEF0123456789ABCDEF0 HTTP/1.1", "GET /0123456789ABCDEF0123456789ABCDEF0 HTTP/1.1"},
      {"GET /0123456789ABCDEF0123456789ABCDEF/x HTTP/1.1", "GET /0123456789ABCDEF0123456789ABCDEF/x HTTP/1.1"},
      // JSON members of stream logins and REST bodies: string values with a credential name
      {R"({"op":"login","args":[{"apiKey":"k1","passphrase" : "p\"q","sign":"s=","timestamp":"1"}]})",
       R"({"op":"login","args":[{"apiKey":"***","passphrase" : "***","sign":"***","timestamp":"1"}]})"},
      {R"({"listenKey":"abc","e":"trade","token":""})", R"({"listenKey":"***","e":"trade","token":""})"},
      // an array under a credential name goes whole; null carries nothing
      {R"({"expires":1700000000,"signature":null,"key":["a"]})", R"({"expires":1700000000,"signature":null,"key":"***"})"},
      {R"(["apiKey","signature"])", R"(["apiKey","signature"])"},
      {R"({"note":"the token is","x":"y"})", R"({"note":"the token is","x":"y"})"},
            // OAuth 2: the redirect's code and state, a token request's form body, a token answer
      {"GET /cb?code=c0de&state=57a7e&scope=read HTTP/1.1", "GET /cb?code=***&state=***&scope=read HTTP/1.1"},
      {"POST /token HTTP/1.1\r\n\r\ncode=c0de&grant_type=authorization_code&code_verifier=v3r",
       "POST /token HTTP/1.1\r\n\r\ncode=***&grant_type=authorization_code&code_verifier=***"},
      // a text (a unit: a form body read on its own) starts its first field
      {"refresh_token=r1&client_secret=s2&client_id=app", "refresh_token=***&client_secret=***&client_id=app"},
      {"password=pw&id=1", "password=***&id=1"},
      {"\nrefresh_token=r1&client_secret=s2&client_id=app", "\nrefresh_token=***&client_secret=***&client_id=app"},
      {"{\"access_token\":\"a.b\",\"token_type\":\"Bearer\",\"expires_in\":60,\"refresh_token\": \"r\\\"x\"}",
       "{\"access_token\":\"***\",\"token_type\":\"Bearer\",\"expires_in\":60,\"refresh_token\": \"***\"}"},
      {"{\"scope\":[\"a\",\"b\"],\"id_token\":\"j\",\"state\":\"kept\",\"code\":-1121}",
       "{\"scope\":[\"a\",\"b\"],\"id_token\":\"***\",\"state\":\"kept\",\"code\":-1121}"},
      {"{\"token\":\"\"} {\"token\":\"open", "{\"token\":\"\"} {\"token\":\"***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vrxRedactLogSecrets(c.in), c.out) << c.in;
  }
}

// Found by reading the log's output with the readers that take the values: a URL
// reader takes user information after any two slashes or backslashes, the server's
// form reader runs a value to the next '&' ('#', ';' and blanks are its own), a post
// names its event stream by the stream's id, a challenge carries credentials in its
// parameters or as a token68.
TEST(RedactLogSecrets, ValuesAreHiddenAsFarAsTheirReadersTakeThem) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      // user information with no scheme, after backslashes, in a JSON string
      {"HTTP/1.1 302 Found\r\nLocation: //user:SECRET@host/x\r\n", "HTTP/1.1 302 Found\r\nLocation: //***@host/x\r\n"},
      {"go to http:\\\\user:SECRET@host/x", "go to http:\\\\***@host/x"},
      {"go to http:/\\user:SECRET@host/x", "go to http:/\\***@host/x"},
      {R"({"next":"https:\/\/user:SECRET@host\/x"})", R"({"next":"https:\/\/***@host\/x"})"},
      {"GET /a//b/c@d HTTP/1.1", "GET /a//b/c@d HTTP/1.1"},
      // a form or query value up to the next '&'
      {"password=SEC#RET&id=1", "password=***&id=1"},
      {"password=SEC RET;x=1&id=1", "password=***&id=1"},
      {"client_secret=ab+1\tcd&client_id=app", "client_secret=***&client_id=app"},
      {"GET /cb?code=c0#de&x=1 HTTP/1.1\r\n", "GET /cb?code=***&x=1 HTTP/1.1\r\n"},
      {"GET /cb?state=s t HTTP/1.1\r\n", "GET /cb?state=*** HTTP/1.1\r\n"},
      // a fallback stream's id in a post's path
      {"POST /vrx/xhr/{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} HTTP/1.1\r\n", "POST /vrx/xhr/*** HTTP/1.1\r\n"},
      // challenges: parameters that may carry a credential, token68s; realm, scope and
      // error stay
      {"WWW-Authenticate: Bearer realm=\"api\", token=\"SECRET\", error=\"invalid_token\"\r\n",
       "WWW-Authenticate: Bearer realm=\"api\", token=\"***\", error=\"invalid_token\"\r\n"},
      {"www-authenticate: Negotiate oYH1MIHyoAMKAQ==\r\nX: y\r\n", "www-authenticate: Negotiate ***\r\nX: y\r\n"},
      {"Proxy-Authenticate: Digest realm=\"p\", nonce=abc123, opaque=\"o\\\"x\"\r\n",
       "Proxy-Authenticate: Digest realm=\"p\", nonce=***, opaque=\"***\"\r\n"},
      {"WWW-Authenticate: Basic realm=\"a\", Custom session = s1, scope=read\r\n",
       "WWW-Authenticate: Basic realm=\"a\", Custom session = ***, scope=read\r\n"},
      {"WWW-Authenticate: Bearer realm=\"a\",\r\n  token=\"SECRET\"\r\n",
       "WWW-Authenticate: Bearer realm=\"a\",\r\n  token=\"***\"\r\n"},
      {"WWW-Authenticate: Basic", "WWW-Authenticate: Basic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vrxRedactLogSecrets(c.in), c.out) << c.in;
  }
}

// A registered value shorter than the floor against false hits is still hidden beside
// the name it was sent under, in the log as in any text.
TEST_F(LogInterceptTest, AShortSecretIsHiddenBesideItsName) {
  auto log = OpenLog();
  log->AddSecret("ab+1", "client_secret");
  log->LogRecvDecodedString("error: client_secret=ab%2B1 refused; ab+1 alone stays");
  log->LogRecvDecodedString(R"({"error":"invalid_client","seen":{"client_secret":"ab\u002b1"}})");
  const std::string text = ReadLog();
  EXPECT_NE(text.find("client_secret=*** refused; ab+1 alone stays"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("seen":{"client_secret":"***"})"), std::string::npos) << text;
}

TEST(LogRedaction, CookiesAuthenticationArgumentsAndJSONInsideJSONStringsAreHidden) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      // cookie lines carry sessions (a hub's, a sign-in's)
      {"GET /hub HTTP/1.1\r\nCookie: .AspNetCore.Session=abc; theme=dark\r\nX: y\r\n",
       "GET /hub HTTP/1.1\r\nCookie: ***\r\nX: y\r\n"},
      {"HTTP/1.1 200 OK\r\nset-cookie: ARRAffinity=f00; Path=/\r\n", "HTTP/1.1 200 OK\r\nset-cookie: ***\r\n"},
      // an authentication operation's argument array: key, expiry and signature unnamed
      {R"({"op":"authKeyExpires","args":["key1",1700000000,"0a1b"]})", R"({"op":"authKeyExpires","args":["***"]})"},
      {R"({"op": "auth", "args": ["key1",1700000000,"0a1b"]})", R"({"op": "auth", "args": ["***"]})"},
      {R"({"args":["key1",1,"s]\"x"],"op":"auth"})", R"({"args":["***"],"op":"auth"})"},
      {R"({"success":true,"request":{"op":"authKeyExpires","args":["key1",1,"0a1b"]}})",
       R"({"success":true,"request":{"op":"authKeyExpires","args":["***"]}})"},
      {R"({"op":"auth","args":["key1",1,"0a1)", R"({"op":"auth","args":["***"])"},
      {R"({"op":"subscribe","args":["trade:XBTUSD"]})", R"({"op":"subscribe","args":["trade:XBTUSD"]})"},
      {R"({"op":"login","args":[{"apiKey":"k1","timestamp":"1"}]})",
       R"({"op":"login","args":[{"apiKey":"***","timestamp":"1"}]})"},
      // JSON carried in a JSON string: a subscription identifier
      {R"({"identifier":"{\"channel\":\"DealsChannel\",\"users\":[{\"api_key\":\"k1\",\"signature\":\"s1\"}]}","command":"subscribe"})",
       R"({"identifier":"{\"channel\":\"DealsChannel\",\"users\":[{\"api_key\":\"***\",\"signature\":\"***\"}]}","command":"subscribe"})"},
      {R"({"identifier":"{\"token\": \"a\\\"b\\\\\",\"x\":\"y\"}"})", R"({"identifier":"{\"token\": \"***\",\"x\":\"y\"}"})"},
      {R"({"identifier":"{\"channel\":\"key\",\"x\":\"y\"}"})", R"({"identifier":"{\"channel\":\"key\",\"x\":\"y\"}"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vrxRedactLogSecrets(c.in), c.out) << c.in;
  }
}

TEST(LogRedaction, NamesAddedByAServiceAreHiddenInHeadersQueriesAndMembers) {
  // Added names stay for the whole process: each run of the test (--gtest_repeat)
  // adds a header name of its own, so that it can see the name take effect.
  static int runs = 0;
  const std::string header = "X-Auth-Nonce-" + std::to_string(++runs);
  EXPECT_EQ(vrxRedactLogSecrets(header + ": 1\r\n"), header + ": 1\r\n");
  vrxAddLogSecretNames({header, "authSig"});
  EXPECT_EQ(vrxRedactLogSecrets(LowerCase(header) + ": 1\r\n"), LowerCase(header) + ": ***\r\n");
  EXPECT_EQ(vrxRedactLogSecrets("GET /a?authSig=ff HTTP/1.1"), "GET /a?authSig=*** HTTP/1.1");
  EXPECT_EQ(vrxRedactLogSecrets(R"({"event":"auth","authSig":"ff"})"), R"({"event":"auth","authSig":"***"})");
  // Exact names only: a longer name holding one is not hidden.
  EXPECT_EQ(vrxRedactLogSecrets(R"({"authSigned":true,"authSigX":"v"})"), R"({"authSigned":true,"authSigX":"v"})");
}

TEST_F(LogInterceptTest, SecretsNeverReachTheFile) {
  auto log = OpenLog();
  log->LogSendDecodedString("GET /vrx/auth/url/bob/hunter2 HTTP/1.1\r\nAuthorization: Basic Ym9iOmh1bnRlcjI=");
  std::string received = "HTTP/1.1 200 OK\r\nProxy-Authorization: Basic Ym9iOmh1bnRlcjI=\r\n";
  log->Receive(received);
  const std::string text = ReadLog();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("Ym9i"), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization: ***"), std::string::npos);
}

// The sending side is read as the receiving side is: a body sent in blocks and an
// answer sent in partial writes go to the log as whole units. Found with a POST over
// a write block whose refresh token straddled two writes, and an echo server whose
// partial writes cut an access token: each write was an entry of its own.
TEST_F(LogInterceptTest, WritesOfEverySizeAreLoggedAsWholeUnits) {
  const std::string secret = "SECRETxq55zz";
  const std::string form = "grant_type=refresh_token&refresh_token=" + secret + "&client_id=app";
  const std::string json = "{\"token_type\":\"Bearer\",\"access_token\":\"" + secret + "\"}";
  const size_t half = json.find(secret) + 4;
  auto hex = [](size_t aSize) {
    std::ostringstream out;
    out << std::hex << aSize;
    return out.str();
  };
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"a client's request", "POST /token HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(form.size()) +
                                 "\r\n\r\n" + form},
      {"a server's chunked answer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(half) + "\r\n" +
                                        json.substr(0, half) + "\r\n" + hex(json.size() - half) + "\r\n" +
                                        json.substr(half) + "\r\n0\r\n\r\n"},
      {"a server's answer", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json},
  };
  for (const auto& c : cases) {
    for (size_t write = 1; write <= c.Bytes.size(); ++write) {
      SCOPED_TRACE(::testing::Message() << c.Name << ", writes of " << write);
      fs::remove(path);
      auto log = OpenLog();
      for (size_t at = 0; at < c.Bytes.size(); at += write) {
        std::string piece = c.Bytes.substr(at, write);
        log->Send(piece);
      }
      log->Disconnect();
      // No piece of the secret of four bytes or more, in any entry.
      const std::string text = ReadLog();
      for (size_t at = 0; at + 4 <= secret.size(); ++at)
        ASSERT_EQ(text.find(secret.substr(at, 4)), std::string::npos) << text;
    }
  }
}

// A request either side completes tells the other side how its answer is framed: the
// answer to a HEAD that a server sends has no body, so the next answer's head is a
// unit of its own, and its body is hidden whole.
TEST_F(LogInterceptTest, AServerFramesItsAnswersByTheRequestsItRead) {
  auto log = OpenLog();
  std::string requests = "HEAD /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n";
  log->Receive(requests);
  const std::string json = "{\"access_token\":\"SECRETtok42\"}";
  std::string answers = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " +
                        std::to_string(json.size()) + "\r\n\r\n" + json;
  for (size_t at = 0; at < answers.size(); at += 7) {
    std::string piece = answers.substr(at, 7);
    log->Send(piece);
  }
  const std::string text = ReadLog();
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("\"access_token\":\"***\""), std::string::npos) << text;
}

}  // namespace
}  // namespace log_intercept_test
}  // namespace vrx
