// The HTTP server's request handling over an in-memory connection: a table of
// requests with what the command handler must see or the status they are refused
// with; keep-alive; the answer writer's guard against handlers that would split the
// head; the session list's time-out and bound.
#include <gtest/gtest.h>

#include "platform/net/HTTPServer.h"
#include "platform/net/IOHandlerMemory.h"
#include "HTTPRequestCases.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace vrx {
namespace http_server_test {
namespace {

struct TSeen {
  std::string Command, Document, QueryParams, User, Password, Body;
  std::vector<std::string> Params;
};

class HTTPServerCoreTest : public ::testing::Test {
protected:
  HTTPServerCoreTest() {
    auto pair = TIdIOHandlerMemory::Pair();
    FClient = pair.first;
    FContext = std::make_shared<TIdContext>(std::make_shared<TIdTCPConnection>(pair.second), TIdSocketHandle{});
    auto command = [this](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
      TSeen seen{aRequest.Command, aRequest.Document, aRequest.QueryParams, aRequest.AuthUsername,
                 aRequest.AuthPassword, std::string(), aRequest.Params};
      Hosts.push_back(aRequest.Host);
      if (aRequest.PostStream)
        seen.Body.assign(std::istreambuf_iterator<char>(*aRequest.PostStream), std::istreambuf_iterator<char>());
      Seen.push_back(seen);
      aResponse.ContentText = "ok";
      aResponse.ContentType = "text/plain";
      if (OnAnswer) OnAnswer(aResponse);
    };
    Core.OnCommandGet = command;
    Core.OnCommandOther = command;
    Core.HeadTimeOutMs = 500;
    Core.PostIdleTimeOutMs = 500;
  }

  // Sends aRequest, runs one request and gives back what the client received.
  std::string Run(const std::string& aRequest, bool* aKeepAlive = nullptr, int32_t* aStatus = nullptr) {
    FClient->Write(aRequest);
    const bool keepAlive = Core.DoExecuteHTTP(*FContext, aStatus);
    if (aKeepAlive) *aKeepAlive = keepAlive;
    return Received();
  }
  // What the client has received so far.
  std::string Received() {
    std::string answer;
    while (FClient->CheckForDataOnSource(50)) {
    }
    FClient->ReadBuffered(answer, -1);
    return answer;
  }

  TIdHTTPServerCore Core;
  std::vector<TSeen> Seen;
  std::vector<std::string> Hosts;  // the Host of each request the handler saw
  std::function<void(TIdHTTPResponseInfo&)> OnAnswer;

private:
  std::shared_ptr<TIdIOHandlerMemory> FClient;
  TIdContextPtr FContext;
};

// A head of aBytes bytes, line ends and the empty line counted: aStart (a request line
// and the start of a field line), the field's value, the empty line.
std::string HeadOf(const std::string& aStart, size_t aBytes) {
  return aStart + std::string(aBytes - aStart.size() - 4, 'a') + "\r\n\r\n";
}

TEST_F(HTTPServerCoreTest, RequestsReachTheHandlerDecoded) {
  struct TCase {
    const char* Name;
    std::string Request;
    TSeen Expected;
  } cases[] = {
      {"path and query", "GET /a%20b/c%2Fd?x=1&y=a+b%26 HTTP/1.1\r\nHost: h\r\n\r\n",
       {"GET", "/a b/c/d", "x=1&y=a+b%26", "", "", "", {"x=1", "y=a b&"}}},
      {"absolute target", "GET http://h:81/p/q?z HTTP/1.1\r\nHost: h\r\n\r\n", {"GET", "/p/q", "z", "", "", "", {"z"}}},
      {"absolute target without a path", "GET HTTP://u@other:82?z HTTP/1.1\r\nHost: h\r\n\r\n",
       {"GET", "/", "z", "", "", "", {"z"}}},
      {"form media type in other letters",
       "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: Application/X-WWW-Form-URLEncoded\r\nContent-Length: 3\r\n\r\na=1",
       {"POST", "/f", "", "", "", "a=1", {"a=1"}}},
      {"a head of MaxHeaderBytes", HeadOf("GET /m HTTP/1.1\r\nHost: h\r\nX-A: ", 16 * 1024),
       {"GET", "/m", "", "", "", "", {}}},
      {"a length with leading zeros", "DELETE /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0000000000000000000000003\r\n\r\nabc",
       {"DELETE", "/x", "", "", "", "abc", {}}},
      {"form body", "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 14\r\n\r\n"
                    "a=1&b=%C3%A4+c",
       {"POST", "/f", "", "", "", "a=1&b=%C3%A4+c", {"a=1", "b=\xC3\xA4 c"}}},
      {"Basic password with colons", "GET / HTTP/1.0\r\nAuthorization: Basic dXNlcjpwdzpjb2xvbg==\r\n\r\n",
       {"GET", "/", "", "user", "pw:colon", "", {}}},
      {"Basic that is no Base64", "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic %%%%\r\n\r\n", {"GET", "/", "", "", "", "", {}}},
      {"bytes above 0x7F in a value, a tab", "GET / HTTP/1.1\r\nHost: h\r\nX-A: caf\xC3\xA9\tb\r\n\r\n",
       {"GET", "/", "", "", "", "", {}}},
      {"other method with body", "DELETE /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", {"DELETE", "/x", "", "", "", "abc", {}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Seen.clear();
    const std::string answer = Run(c.Request);
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Command, c.Expected.Command);
    EXPECT_EQ(Seen[0].Document, c.Expected.Document);
    EXPECT_EQ(Seen[0].QueryParams, c.Expected.QueryParams);
    EXPECT_EQ(Seen[0].User, c.Expected.User);
    EXPECT_EQ(Seen[0].Password, c.Expected.Password);
    EXPECT_EQ(Seen[0].Body, c.Expected.Body);
    EXPECT_EQ(Seen[0].Params, c.Expected.Params);
  }
  // The request's host: its Host field, or the authority of an absolute-form target,
  // which overrides the field (RFC 9112 3.2.2).
  const std::pair<std::string, std::string> hosts[] = {
      {"GET /p HTTP/1.1\r\nHost: h:80\r\n\r\n", "h:80"},
      {"GET http://h:81/p/q?z HTTP/1.1\r\nHost: h\r\n\r\n", "h:81"},
      {"GET HTTP://u@other:82?z HTTP/1.1\r\nHost: h\r\n\r\n", "other:82"},
  };
  for (const auto& [request, host] : hosts) {
    Hosts.clear();
    Run(request);
    EXPECT_EQ(Hosts, std::vector<std::string>{host}) << request;
  }
}

// Each refused request on a connection of its own: a refusal ends the connection.
TEST(HTTPServerCoreRefusals, EachRefusalIsAnsweredOnAFreshConnection) {
  const std::pair<std::string, int32_t> cases[] = {
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 400},
      {"GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: one\r\n two\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A : one\r\n\r\n", 400},
      {"GET /a%00.txt HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 411},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 3\r\n\r\nabc", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      // RFC 9112 3.2: one Host field, or none in HTTP/1.0; and no control byte in a
      // target or a field value (VT, DEL), as other readers refuse them.
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: a\x0b" "b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: a\x7f" "b\r\n\r\n", 400},
      {"GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET /a\xff HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET /?a&b&&c&d&e HTTP/1.1\r\nHost: h\r\n\r\n", 414},
      {"POST /?a&b HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\n\r\nc&d&e", 413},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      // One byte beyond MaxHeaderBytes (1024), line ends and the empty line counted.
      {HeadOf("GET / HTTP/1.1\r\nHost: h\r\nX-A: ", 1025), 431},
      // RFC 9112 3.2: a target in none of the request target forms.
      {"GET a/x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET h:80 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: a\r\n", 408},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", 408},
  };
  // request smuggling: two framings, or lengths that disagree, are refused (RFC 9112 6.3)
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request.substr(0, 60));
    auto pair = TIdIOHandlerMemory::Pair();
    TIdContext context(std::make_shared<TIdTCPConnection>(pair.second), TIdSocketHandle{});
    TIdHTTPServerCore core;
    core.MaxHeaderBytes = 1024;
    core.MaxPostBytes = 100;
    core.MaxParams = 4;
    core.HeadTimeOutMs = 300;
    core.PostIdleTimeOutMs = 300;
    core.KeepAlive = true;
    bool reached = false;
    core.OnCommandGet = core.OnCommandOther = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo&) {
      reached = true;
    };
    pair.first->Write(request);
    int32_t status = 0;
    EXPECT_FALSE(core.DoExecuteHTTP(context, &status));
    EXPECT_EQ(status, expected);
    EXPECT_FALSE(reached);
    std::string answer;
    while (pair.first->CheckForDataOnSource(20)) {
    }
    pair.first->ReadBuffered(answer, -1);
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + std::to_string(expected) + " ");
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  }
}

// A handler's stream (a file, say) takes the body's bytes outside the budget, but a
// form's fields are still gathered in memory beside it: they are charged, so a form
// beyond what is free gets 503 wherever its bytes go, while an opaque body of the same
// size goes to the handler's stream. A parameter naming another type, or the type in
// other letters, does not change what the body is.
TEST(HTTPServerCoreBodies, AFormGatheredBesideAHandlersStreamIsChargedToTheBudget) {
  const std::string form = "a=" + std::string(198, 'v');
  const struct {
    const char* Name;
    const char* ContentType;
    int64_t Budget;
    int32_t Status;
    size_t Params;  // fields the handler sees
  } cases[] = {
      {"a form beyond the budget", "application/x-www-form-urlencoded", 150, 503, 0},
      {"a form naming another type beyond it", "application/x-www-form-urlencoded; x=multipart/form-data", 150, 503, 0},
      {"a form in other letters beyond it", "Application/X-WWW-Form-Urlencoded", 150, 503, 0},
      {"an opaque body beyond it", "text/plain; x=application/x-www-form-urlencoded", 150, 200, 0},
      {"a form within it", "application/x-www-form-urlencoded", 200, 200, 1},
      {"a form in other letters within it", "APPLICATION/x-www-form-urlencoded", 200, 200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto pair = TIdIOHandlerMemory::Pair();
    TIdContext context(std::make_shared<TIdTCPConnection>(pair.second), TIdSocketHandle{});
    TIdHTTPServerCore core;
    core.MaxPostBytesInFlightPerAddress = c.Budget;
    core.PostIdleTimeOutMs = 300;
    auto stored = std::make_shared<std::stringstream>();
    int doneWith = 0;
    core.OnCreatePostStream = [&](TIdContext&, const TIdHeaderList&, TIdPostStreamPtr& aStream) { aStream = stored; };
    core.OnDoneWithPostStream = [&](TIdContext&, TIdHTTPRequestInfo&, bool&) { ++doneWith; };
    size_t params = 0;
    int64_t heldAtHandler = -1;
    core.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo&) {
      params = aRequest.Params.size();
      heldAtHandler = core.PostBytesHeld(aRequest.RemoteIP);
    };
    pair.first->Write(std::string("POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: ") + c.ContentType +
                      "\r\nContent-Length: 200\r\n\r\n" + form);
    int32_t status = 0;
    core.DoExecuteHTTP(context, &status);
    EXPECT_EQ(status, c.Status);
    EXPECT_EQ(params, c.Params);
    EXPECT_EQ(doneWith, 1) << "the handler's stream is given back however the request ends";
    if (c.Params) {
      EXPECT_EQ(heldAtHandler, 200) << "the gathered form is charged while it is held";
    }
    EXPECT_EQ(core.PostBytesHeld(""), 0);
  }
}

TEST_F(HTTPServerCoreTest, KeepAliveCarriesTheNextRequestOnlyWhenBothSidesWantIt) {
  bool keepAlive = false;
  Run("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n", &keepAlive);
  EXPECT_FALSE(keepAlive);  // KeepAlive is off
  Core.KeepAlive = true;
  const std::string answer = Run("GET /2 HTTP/1.1\r\nHost: h\r\n\r\nGET /3 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", &keepAlive);
  EXPECT_TRUE(keepAlive);
  EXPECT_NE(answer.find("Connection: keep-alive\r\n"), std::string::npos);
  Run("", &keepAlive);
  EXPECT_FALSE(keepAlive);
  Run("GET /4 HTTP/1.0\r\n\r\n", &keepAlive);
  EXPECT_FALSE(keepAlive);
  ASSERT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Seen[2].Document, "/3");
}

TEST_F(HTTPServerCoreTest, AnswersCannotBeSplitByHandlersAndHeadHasNoBody) {
  OnAnswer = [](TIdHTTPResponseInfo& r) {
    r.CustomHeaders.Add("X-Evil: a\r\nSet-Cookie: injected=1");
    r.CustomHeaders.Add("Content-Length: 999");
    r.CustomHeaders.Add("X-Fine: yes");
    r.ResponseText = "OK\r\nX-Injected: 1";
    r.ContentType = "text/plain\r\nX-Injected: 2";
  };
  std::string answer = Run("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(answer.find("injected"), std::string::npos);
  EXPECT_EQ(answer.find("Injected"), std::string::npos);
  EXPECT_EQ(answer.find("999"), std::string::npos);
  EXPECT_NE(answer.find("\r\nX-Fine: yes\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - 6), "\r\n\r\nok");
  answer = Run("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(answer.find("Content-Length: 2\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");
}

TEST_F(HTTPServerCoreTest, FailingStepsAreAnsweredBeforeTheyAreReported) {
  const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
  const std::function<void()> raise = [] { throw EIdException("step failed"); };
  struct TCase {
    const char* Name;
    std::function<void()> Setup;
    int32_t Status;
  } cases[] = {
      {"no place for the body", [&] { Core.OnCreatePostStream = [&](auto&, auto&, auto&) { raise(); }; }, 500},
      {"a handler that raised", [&] { OnAnswer = [&](auto&) { raise(); }; }, 500},
      {"a body its handler cannot decode", [&] { Core.OnDoneWithPostStream = [&](auto&, auto&, auto&) { raise(); }; },
       400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Core.OnCreatePostStream = nullptr;
    Core.OnDoneWithPostStream = nullptr;
    OnAnswer = nullptr;
    c.Setup();
    int32_t status = 0;
    std::string answer;
    EXPECT_THROW(answer = Run(post, nullptr, &status), EIdException);
    EXPECT_EQ(status, c.Status);
    answer = Received();
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + std::to_string(c.Status) + " ");
  }
}

// The server's request reader and the shared definition of HTTP/1 framing read the
// same requests from every stream of the table (or the server refuses where the
// definition reads on), whatever the reads cut: a bare LF
// ends a line and a head for both, and a field line that another reader would split
// or name differently (a CR, LF or NUL in it, a blank before its colon) is refused,
// never served.
TEST(HTTPServerRequestReader, ServesWhatTheSharedFramingReadsWithReadsCutAnywhere) {
  using namespace http_request_cases;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TReading expected = ReadWithSharedDefinition(c.Input);
    for (const std::vector<size_t>& cuts : WaysToCut(c.Input.size())) {
      const TReading served = ReadWithServer(c.Input, cuts);
      const bool agree = SameOrRefused(served, expected);
      EXPECT_TRUE(agree) << ::testing::PrintToString(served) << "\nexpected " << ::testing::PrintToString(expected)
                         << "\ncut at " << (cuts.empty() ? 0 : cuts[0]) << " into " << cuts.size() + 1;
      if (!agree) break;
    }
  }
  // The smuggled requests of the table, as the shared definition sees them.
  const TReading smuggled = ReadWithSharedDefinition(kCases[3].Input);
  ASSERT_EQ(smuggled.Requests.size(), 1u);
  EXPECT_EQ(smuggled.Requests[0].Body, kHidden);
  EXPECT_EQ(ReadWithSharedDefinition(kCases[4].Input).Requests.size(), 2u);
  EXPECT_TRUE(ReadWithSharedDefinition(kCases[5].Input).Refused);
}

// A full list gives the newcomer room by ending an idle session, one never used again
// first, the least recently used first; a session in use (held by a request or by the
// application) is never ended for it, and an address at its cap is refused.
TEST(HTTPSessionListTest, AFullListEndsAnIdleSessionForANewcomerNeverOneInUse) {
  TIdHTTPSessionList list;
  std::vector<std::string> ended;
  list.OnSessionEnd = [&](TIdHTTPSession& s) { ended.push_back(s.SessionID); };
  list.MaxSessions = 3;
  list.MaxSessionsPerAddress = 2;
  TIdHTTPSessionPtr a = list.CreateSession("10.0.0.1");
  TIdHTTPSessionPtr b = list.CreateSession("10.0.0.1");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->SessionID.size(), 32u);
  EXPECT_NE(a->SessionID, b->SessionID);
  EXPECT_EQ(list.CreateSession("10.0.0.1"), nullptr) << "a third of one address";
  TIdHTTPSessionPtr c = list.CreateSession("10.0.0.2");
  ASSERT_TRUE(c);
  EXPECT_EQ(list.CreateSession("10.0.0.3"), nullptr) << "full, and every session is in use";
  EXPECT_TRUE(ended.empty());
  // a and b come back; c never does. Once nobody holds them, c goes first.
  EXPECT_EQ(list.GetSession(a->SessionID), a);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(list.GetSession(b->SessionID), b);
  const std::string idA = a->SessionID, idB = b->SessionID, idC = c->SessionID;
  a.reset();
  b.reset();
  c.reset();
  const TIdHTTPSessionPtr d = list.CreateSession("10.0.0.3");
  ASSERT_TRUE(d);
  EXPECT_EQ(ended, std::vector<std::string>{idC}) << "the session never used again";
  // Then the least recently used of those that came back.
  const TIdHTTPSessionPtr e = list.CreateSession("10.0.0.4");
  ASSERT_TRUE(e);
  EXPECT_EQ(ended, (std::vector<std::string>{idC, idA}));
  EXPECT_EQ(list.GetSession(idA), nullptr);
  EXPECT_NE(list.GetSession(idB), nullptr);
  EXPECT_EQ(list.Count(), 3u);
  list.SessionTimeOutMs = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  list.PurgeStaleSessions();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(ended.size(), 5u);
  list.Clear();
  EXPECT_EQ(ended.size(), 5u);
}

// Anonymous clients that fill the list and each come back (their sessions used again,
// more recently than a signed-in user's) end their own sessions for a newcomer, never
// the signed-in user's, however long it was idle; the address that holds the most goes
// first; when only signed-in sessions are idle, the newcomer is refused.
TEST(HTTPSessionListTest, AFullListNeverEndsASignedInSessionForANewcomer) {
  TIdHTTPSessionList list;
  std::vector<std::string> ended;
  list.OnSessionEnd = [&](TIdHTTPSession& s) { ended.push_back(s.RemoteHost); };
  list.MaxSessions = 4;
  list.MaxSessionsPerAddress = 2;
  // Each new session's id; the session is held by nobody but the list.
  const auto create = [&](const char* aFrom) {
    const TIdHTTPSessionPtr s = list.CreateSession(aFrom);
    return s ? s->SessionID : std::string();
  };
  const std::string user = create("10.0.0.9");
  ASSERT_FALSE(user.empty());
  list.GetSession(user)->SetSignedIn(true);
  // The flood: 10.0.0.1 twice, 10.0.0.2 once, each session used again after the user's
  // (each use on a later millisecond of the list's clock than the one before).
  for (const char* from : {"10.0.0.2", "10.0.0.1", "10.0.0.1"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string id = create(from);
    ASSERT_FALSE(id.empty()) << from;
    EXPECT_TRUE(list.GetSession(id));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(list.Count(), 4u);
  // The address that holds the most, then the least recently used.
  const std::string third = create("10.0.0.3");
  ASSERT_FALSE(third.empty());
  EXPECT_TRUE(list.GetSession(third));
  const std::string fourth = create("10.0.0.4");
  ASSERT_FALSE(fourth.empty());
  EXPECT_EQ(ended, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  ASSERT_TRUE(list.GetSession(user)) << "the signed-in session";
  // The newcomers sign in too; one anonymous session is left, then none.
  list.GetSession(third)->SetSignedIn(true);
  list.GetSession(fourth)->SetSignedIn(true);
  const std::string fifth = create("10.0.0.5");
  ASSERT_FALSE(fifth.empty());
  EXPECT_EQ(ended, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.1"}));
  list.GetSession(fifth)->SetSignedIn(true);
  EXPECT_TRUE(create("10.0.0.6").empty()) << "nothing may go";
  EXPECT_EQ(ended.size(), 3u);
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_TRUE(list.GetSession(user));
}

// The cap per address counts a host once whichever of its addresses it comes from:
// an IPv6 host picks any address of its /64, and a dual-stack listener sees an IPv4
// client in its mapped form.
TEST(HTTPSessionListTest, TheCapPerAddressCountsOneHostOnce) {
  struct TCase { const char* Name; const char* First; const char* Second; bool SameHost; };
  const TCase cases[] = {
      {"another address in the /64", "2001:db8:1:2::1", "2001:db8:1:2:ffff:1:2:3", true},
      {"the /64 spelt out in full", "2001:db8:1:2::1", "2001:0db8:0001:0002:0:0:0:9", true},
      {"another /64", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"an IPv4 address and its mapped form", "192.0.2.1", "::ffff:192.0.2.1", true},
      {"two IPv4 addresses", "192.0.2.1", "192.0.2.2", false},
  };
  for (const TCase& c : cases) {
    TIdHTTPSessionList list;
    list.MaxSessionsPerAddress = 1;
    ASSERT_TRUE(list.CreateSession(c.First)) << c.Name;
    EXPECT_EQ(list.CreateSession(c.Second) == nullptr, c.SameHost) << c.Name;
  }
}

// With AutoStartSession a request without a cookie gets a session to store values in;
// only one that stored something is kept and named in a cookie.
TEST_F(HTTPServerCoreTest, StartedSessionsAreKeptOnlyWhenSomethingIsStored) {
  Core.SessionState = true;
  Core.AutoStartSession = true;
  Core.SessionList().MaxSessionsPerAddress = 2;
  int started = 0;
  Core.OnSessionStart = [&](TIdHTTPSession&) { ++started; };
  Core.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
    ASSERT_TRUE(aRequest.Session);
    if (aRequest.Document == "/sign-in") aRequest.Session->SetValue("user", "ann");
    aResponse.ContentText = aRequest.Session->Value("user");
  };
  for (int i = 0; i < 5; ++i) {
    const std::string answer = Run("GET /anonymous HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 200 ");
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos);
  }
  EXPECT_EQ(Core.SessionList().Count(), 0u);
  EXPECT_EQ(started, 0);
  std::string answer = Run("GET /sign-in HTTP/1.1\r\nHost: h\r\n\r\n");
  const size_t at = answer.find("Set-Cookie: IDHTTPSESSIONID=");
  ASSERT_NE(at, std::string::npos);
  const std::string id = answer.substr(at + 28, 32);
  EXPECT_EQ(Core.SessionList().Count(), 1u);
  EXPECT_EQ(started, 1);
  // The address's last room, then none: the signed-in session stays.
  EXPECT_NE(Run("GET /sign-in HTTP/1.1\r\nHost: h\r\n\r\n").find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(Run("GET /sign-in HTTP/1.1\r\nHost: h\r\n\r\n").find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(Core.SessionList().Count(), 2u);
  answer = Run("GET /anonymous HTTP/1.1\r\nHost: h\r\nCookie: IDHTTPSESSIONID=" + id + "\r\n\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 3), "ann");
  EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos);
}

TEST(HTTPServerMIMETypes, CommonExtensionsInAnyLetterCase) {
  EXPECT_EQ(TIdHTTPServerCore::MIMEType("/a/b/index.HTML"), "text/html");
  EXPECT_EQ(TIdHTTPServerCore::MIMEType("app.js"), "text/javascript");
  EXPECT_EQ(TIdHTTPServerCore::MIMEType("x.tar.gz"), "application/gzip");
  EXPECT_EQ(TIdHTTPServerCore::MIMEType("dir.d/noext"), "application/octet-stream");
  EXPECT_EQ(TIdHTTPServerCore::MIMEType(".png/file"), "application/octet-stream");
}

}  // namespace
}  // namespace http_server_test
}  // namespace vrx
