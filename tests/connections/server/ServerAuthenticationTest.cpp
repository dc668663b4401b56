// Server authentication: the user check, Basic credentials, the session store on an
// injected clock, the chain of methods with its handlers and token components, and the
// session request and 401 answers over the in-memory IO handler pair.
#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "core/base/vrxBase_Encoding.h"
#include "platform/net/IOHandlerMemory.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace vrx {
namespace server_authentication_test {
namespace {

// The list mixes a password holding ":" and "=", an entry with an empty password, one with an
// empty name, a line with no "=", and a second entry for user1. The cases pin how
// vrxIsUserAuthorized treats each of these shapes, not only the plain match.
TEST(UserCheck, OnlyAKnownUserWithItsExactPasswordIsAccepted) {
  const TvrxStringList users{"user1=secret", "Admin=Pa:ss=x", "open=", "=nameless", "broken line", "user1=second"};
  struct Case {
    const char* user;
    const char* password;
    bool accepted;
  } cases[] = {
      {"user1", "secret", true},
      {"USER1", "secret", true},         // names without regard to letter case
      {"user1", "SECRET", false},        // passwords exactly
      {"user1", "secre", false},         // no prefix
      {"user1", "secret ", false},       // no suffix
      {"user1", "second", false},        // the first line of a name counts
      {"admin", "Pa:ss=x", true},        // the password is everything after the first "="
      {"open", "", true},                // a user configured without a password
      {"nobody", "", false},             // a missing user never matches an empty password
      {"nobody", "secret", false},
      {"", "nameless", false},           // no empty user
      {"", "", false},
      {"broken line", "", false},
  };
  // Each case is checked on its own, and the streamed "user/password" names the failing case in
  // the gtest output.
  for (const Case& c : cases)
    EXPECT_EQ(vrxIsUserAuthorized(users, c.user, c.password), c.accepted) << c.user << "/" << c.password;
  // An empty list accepts nobody, not even a name and password that the list above would accept.
  EXPECT_FALSE(vrxIsUserAuthorized({}, "user1", "secret"));
}

// vrxSplitBasicCredentials takes the already decoded text. Only the first colon splits, so a name
// can never hold a colon but a password can.
TEST(BasicCredentials, SplitAtTheFirstColon) {
  struct Case {
    const char* text;
    bool ok;
    const char* user;
    const char* password;
  } cases[] = {
      {"user:pass", true, "user", "pass"},
      {"user:pa:ss", true, "user", "pa:ss"},  // RFC 7617: the password may hold colons
      {"user:", true, "user", ""},
      {":pass", true, "", "pass"},
      {"userpass", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Both outputs start empty for every case, so the failing cases only show that a failed split
    // leaves them empty, not that it clears them.
    std::string user, password;
    EXPECT_EQ(vrxSplitBasicCredentials(c.text, user, password), c.ok) << c.text;
    EXPECT_EQ(user, c.user) << c.text;
    EXPECT_EQ(password, c.password) << c.text;
  }
}

// The store reads time only through the injected lambda, which captures now by reference, so
// moving now moves the store's clock without sleeping.
TEST(SessionStore, AnIdServesOnceAndOnlyWithinItsTimeToLive) {
  int64_t now = 1000;
  TvrxWSSessionStore store([&] { return now; });
  // Traced: B is added at 1000 with a lifetime of 500. At 1499 it is still held, and at 1500 it
  // has expired, so an id lives in the half-open window [1000, 1500).
  store.TimeToLiveMs = 500;
  std::string user, password;
  EXPECT_TRUE(store.Add("A", "user1", "pw"));
  // A duplicate id is refused even for another user, and the first entry is kept: the Take below
  // returns user1/pw.
  EXPECT_FALSE(store.Add("A", "other", "x")) << "an id is issued once";
  EXPECT_FALSE(store.Add("", "user1", "pw"));
  EXPECT_TRUE(store.Take("A", user, password));
  EXPECT_EQ(user + "/" + password, "user1/pw");
  // A successful Take removes the id, so one id serves at most one connection.
  EXPECT_FALSE(store.Take("A", user, password)) << "a second use";

  EXPECT_TRUE(store.Add("B", "user1", "pw"));
  now += 499;
  EXPECT_TRUE(store.Contains("B"));
  now += 1;
  EXPECT_FALSE(store.Take("B", user, password)) << "expired";
  EXPECT_FALSE(store.Take("never issued", user, password));
  // A was taken and B expired, so neither is counted any more.
  EXPECT_EQ(store.Count(), 0u);
}

// Found with one signed-in user asking for ids until the store was full: every other
// user's unused id went. A user beyond its share gives up its own oldest id, and a
// full store refuses the newcomer.
TEST(SessionStore, AUserBeyondItsShareLosesItsOwnOldestIdAndAFullStoreRefuses) {
  // The clock starts at 0, so every id added here reaches its end once now equals TimeToLiveMs.
  int64_t now = 0;
  TvrxWSSessionStore store([&] { return now; });
  store.MaxSessions = 4;
  store.MaxSessionsPerUser = 2;
  std::string user, password;
  EXPECT_TRUE(store.Add("B1", "bob", ""));
  EXPECT_TRUE(store.Add("M1", "mallory", ""));
  EXPECT_TRUE(store.Add("M2", "mallory", ""));
  // "MALLORY" counts against the same share as "mallory", so names are compared without regard to
  // letter case. This third id exceeds MaxSessionsPerUser 2, and M1, that user's oldest, is
  // dropped.
  EXPECT_TRUE(store.Add("M3", "MALLORY", ""));
  EXPECT_FALSE(store.Contains("M1")) << "the user's own oldest went";
  EXPECT_TRUE(store.Contains("B1")) << "never another user's";
  // B1, M2 and M3 remain.
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_TRUE(store.Add("C1", "carol", ""));
  // With carol's id the store holds four, MaxSessions, so dave is refused rather than anyone's id
  // being evicted.
  EXPECT_FALSE(store.Add("D1", "dave", "")) << "full: the newcomer is refused";
  EXPECT_TRUE(store.Contains("B1"));
  EXPECT_TRUE(store.Take("C1", user, password));
  EXPECT_TRUE(store.Add("D1", "dave", "")) << "a taken session frees its place";
  // Every id was added at 0, so adding the store's own TimeToLiveMs puts all of them on the expiry
  // boundary traced above.
  now += store.TimeToLiveMs;
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_TRUE(store.Add("B2", "bob", "")) << "expired ones free their places";
}

// A token component: accepts the bearer token it was made with.
class TTokenServer : public TvrxHTTPComponentServerAuthToken_Base {
public:
  // The base gets a null owner. Token is the only bearer value this component accepts.
  explicit TTokenServer(std::string aToken) : TvrxHTTPComponentServerAuthToken_Base(nullptr), Token(std::move(aToken)) {}
  bool IsRequestTokenValid(const TvrxWSConnectionPtr&, const TvrxHeaderLines& aHeaders) override {
    ++Asked;
    // The bearer value must equal Token exactly.
    return vrxGetBearerToken(aHeaders) == Token;
  }
  std::string Token;
  int Asked = 0;
};

// This returns a whole header line, so a case can list it beside the request line as one of the
// header lines.
std::string Basic(const std::string& aCredentials) {
  return "Authorization: Basic " + vrxEncodeBase64(aCredentials);
}

// Options is declared before Auth, so it is constructed first. The cases change Options after Auth
// exists and expect the change to take effect, so every case builds a fresh fixture.
struct ChainFixture {
  TvrxWSAuthenticationServer_Options Options;
  TvrxWSServerAuthentication Auth{Options};
  TTokenServer JWT{"jwt-token"}, OAuth2{"oauth-token"};
  std::vector<std::string> Calls;
  ChainFixture() {
    Options.Enabled = true;
    // Only the master switch and the users are set here; each method stays at its default until a
    // case switches it on.
    Options.AuthUsers = {"user1=pw", "user2=a:b"};
  }
  // The first handler records what the chain reached, vetoes the user "vetoed" and accepts an
  // empty user. The second records the scheme and data and accepts only the "Token" scheme, as
  // "token-user".
  void Handlers(bool aAuthentication, bool aUnknown) {
    if (aAuthentication)
      Auth.OnAuthentication = [this](const TvrxWSConnectionPtr&, const std::string& aUser, const std::string& aPassword,
                                     bool& Authenticated) {
        // The verdict is recorded before this handler changes it, so "yes" for vetoed:pw shows the
        // user list had already accepted it.
        Calls.push_back("auth:" + aUser + "/" + aPassword + "/" + (Authenticated ? "yes" : "no"));
        if (aUser == "vetoed") Authenticated = false;
        // With no credentials the user arrives empty, so this line is what lets "no credentials:
        // the application decides" succeed.
        if (aUser.empty()) Authenticated = true;
      };
    if (aUnknown)
      Auth.OnUnknownAuthentication = [this](const TvrxWSConnectionPtr&, const std::string& aScheme,
                                            const std::string& aData, std::string& aUser, std::string&,
                                            bool& Authenticated) {
        Calls.push_back("unknown:" + aScheme + "|" + aData);
        if (aScheme == "Token") {
          aUser = "token-user";
          Authenticated = true;
        }
      };
  }
};

struct ChainCase {
  const char* name;
  std::function<void(ChainFixture&)> setup;
  TvrxHeaderLines headers;
  bool authenticated;
  TwsAuthentication type;
  // Expected as the record holds it, e.g. "USER1" keeps the case it was sent in.
  std::string user;     // the record's User afterwards
  std::string calls;    // the handler calls, joined by ";"
};

TEST(AuthenticationChain, EachMethodDecidesInItsTurn) {
  const std::string get = "GET /chat HTTP/1.1";
  auto basicOn = [](ChainFixture& f) { f.Options.Basic.Enabled = true; };
  auto urlOn = [](ChainFixture& f) { f.Options.URL.Enabled = true; };
  auto tokens = [](ChainFixture& f) {
    f.Options.OAuth.OAuth2 = &f.OAuth2;
    f.Options.JWT.JWT = &f.JWT;
  };
  auto both = [](ChainFixture& f) { f.Handlers(true, true); };
  const ChainCase cases[] = {
      {"Basic", basicOn, {get, Basic("user1:pw")}, true, authBasic, "user1", ""},
      {"Basic, the name in upper case", basicOn, {get, Basic("USER1:pw")}, true, authBasic, "USER1", ""},
      {"Basic, the password in another case", basicOn, {get, Basic("user1:PW")}, false, authBasic, "user1", ""},
      {"Basic, a password holding a colon", basicOn, {get, Basic("user2:a:b")}, true, authBasic, "user2", ""},
      {"Basic, a user that does not exist and no password", basicOn, {get, Basic("ghost:")}, false, authBasic,
       "ghost", ""},
      {"Basic without a colon asks nobody",
       [&](ChainFixture& f) { basicOn(f); f.Handlers(true, false); }, {get, Basic("user1")}, false, authNone, "", ""},
      {"Basic that is not Base64", basicOn, {get, "Authorization: Basic %%%"}, false, authNone, "", ""},
      {"Basic, the application's handler has the last word",
       [&](ChainFixture& f) { basicOn(f); f.Handlers(true, false); f.Options.AuthUsers.push_back("vetoed=pw"); },
       {get, Basic("vetoed:pw")}, false, authBasic, "vetoed", "auth:vetoed/pw/yes"},
      {"Basic while switched off goes to the unknown schemes", both, {get, Basic("user1:pw")}, false, authNone, "",
       "unknown:Basic|dXNlcjE6cHc="},
      {"URL", urlOn, {"GET /vrx/auth/url/user1/pw HTTP/1.1"}, true, authURL, "user1", ""},
      {"URL, a wrong password", urlOn, {"GET /vrx/auth/url/user1/nope HTTP/1.1"}, false, authURL, "user1", ""},
      {"URL without a password keeps the record", urlOn, {"GET /vrx/auth/url/user1 HTTP/1.1"}, false, authNone, "",
       ""},
      {"URL elsewhere in the path is no URL authentication", [&](ChainFixture& f) { urlOn(f); f.Handlers(true, false); },
       {"GET /x/vrx/auth/url/user1/pw HTTP/1.1"}, true, authNone, "", "auth://no"},
      {"a bearer token one component accepts", tokens, {get, "Authorization: Bearer jwt-token"}, true, authJWT, "",
       ""},
      {"the first component that accepts", tokens, {get, "Authorization: Bearer oauth-token"}, true, authOAuth2, "",
       ""},
      {"a token no component accepts goes on", [&](ChainFixture& f) { tokens(f); both(f); },
       {get, "Authorization: Bearer forged"}, false, authNone, "", "unknown:Bearer|forged"},
      {"an unknown scheme the handler accepts", both, {get, "Authorization: Token abc def"}, true, authNone,
       "token-user", "unknown:Token|abc def"},
      {"an unknown scheme without a handler", nullptr, {get, "Authorization: Token abc"}, false, authNone, "", ""},
      {"no credentials: the application decides", both, {get}, true, authNone, "", "auth://no"},
      {"no credentials and no handler", nullptr, {get}, false, authNone, "", ""},
  };
  for (const ChainCase& c : cases) {
    ChainFixture f;
    // A null setup keeps the defaults: no method switched on and no handlers, so only Enabled and
    // the user list are set.
    if (c.setup) c.setup(f);
    // The connection has no TCP connection. DoAuthentication gets only the header lines, and the
    // test reads the outcome back from the connection's record.
    auto connection = std::make_shared<TvrxWSConnectionServer>();
    EXPECT_EQ(f.Auth.DoAuthentication(*connection, c.headers), c.authenticated) << c.name;
    const TvrxWSConnectionAuthentication& record = connection->Authentication();
    // The returned verdict and the record's Authenticated must agree.
    EXPECT_EQ(record.Authenticated, c.authenticated) << c.name;
    EXPECT_EQ(record.AuthType, c.type) << c.name;
    EXPECT_EQ(record.User, c.user) << c.name;
    std::string calls;
    // Calls are joined with ";", so a case with none expects "".
    for (const std::string& call : f.Calls) calls += (calls.empty() ? "" : ";") + call;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// A server connection on one end of a pair; the test reads its answers at the other.
struct Link {
  // Pair yields two joined in-memory handlers: the server connection writes on Local, and the test
  // reads the bytes at Peer.
  std::shared_ptr<TIdIOHandlerMemory> Local, Peer;
  TvrxWSConnectionServerPtr Connection = std::make_shared<TvrxWSConnectionServer>();
  Link() {
    std::tie(Local, Peer) = TIdIOHandlerMemory::Pair();
    Connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(Local));
  }
  std::string Answer() {
    std::string out;
    // The loop pulls in whatever has arrived, without waiting, until nothing more comes.
    // ReadBuffered(-1) then takes every buffered byte.
    while (Peer->CheckForDataOnSource(0)) {
    }
    Peer->ReadBuffered(out, -1);
    return out;
  }
};

TEST(SessionRequest, AnAcceptedUserGetsAnIdThatOpensOneConnectionInItsTimeToLive) {
  int64_t now = 0;
  ChainFixture f;
  f.Options.Session.Enabled = true;
  // The clock is swapped in after construction, so ids issued from here on expire on the test's
  // own time.
  f.Auth.SessionStore().SetClock([&] { return now; });

  Link request;
  // The answer's last line is this protocol list, after the id, as the regex below requires.
  request.Connection->Protocol = "chat,news";
  f.Auth.DoSessionRequest(*request.Connection, {"GET /vrx/req/auth/session/user1/pw HTTP/1.1"});
  const std::string answer = request.Answer();
  std::smatch m;
  // The answer must end with a blank line, 32 upper-case hex digits, a blank line and the
  // protocols. The id is captured for opening connections.
  ASSERT_TRUE(std::regex_search(answer, m, std::regex("\r\n\r\n([0-9A-F]{32})\r\n\r\nchat,news\r\n$"))) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Content-Type: text/plain\r\n"), std::string::npos);
  const std::string id = m[1];

  auto open = [&](const std::string& aId) {
    auto connection = std::make_shared<TvrxWSConnectionServer>();
    const bool ok = f.Auth.DoAuthentication(*connection, {"GET /vrx/auth/session/" + aId + " HTTP/1.1"});
    if (ok) {
      // An opened connection carries the user of the session request and the id it used.
      EXPECT_EQ(connection->Authentication().User + "/" + connection->Authentication().SessionID(), "user1/" + aId);
    }
    return ok;
  };
  EXPECT_TRUE(open(id));
  EXPECT_FALSE(open(id)) << "a second connection with the same id";
  // An empty id never serves.
  EXPECT_FALSE(open("")) << "no id";

  Link late;
  f.Auth.DoSessionRequest(*late.Connection, {"GET /vrx/req/auth/session/user1/pw HTTP/1.1"});
  // DoSessionRequest also stores the issued id in the requesting connection's record, so the test
  // needs no parsing here.
  const std::string lateId = late.Connection->Authentication().SessionID();
  // Both ids were issued at 0. Moving now to TimeToLiveMs reaches the boundary at which the store
  // treats them as expired.
  now += f.Auth.SessionStore().TimeToLiveMs;
  EXPECT_FALSE(open(lateId)) << "expired";
  EXPECT_NE(lateId, id);

  Link refused;
  f.Auth.DoSessionRequest(*refused.Connection, {"GET /vrx/req/auth/session/user1/wrong HTTP/1.1"});
  EXPECT_EQ(refused.Answer().substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
  // The first id was taken, the late one expired, and the refused user never got one.
  EXPECT_EQ(f.Auth.SessionStore().Count(), 0u) << "no session for a refused user";

  // A full store hands out no id that would not serve.
  f.Auth.SessionStore().MaxSessions = 1;
  // With MaxSessions 1 the first request fills the store. The second is answered 404 instead of
  // with an id the store would not keep.
  Link first, second;
  f.Auth.DoSessionRequest(*first.Connection, {"GET /vrx/req/auth/session/user1/pw HTTP/1.1"});
  EXPECT_EQ(first.Answer().substr(0, 17), "HTTP/1.1 200 OK\r\n");
  f.Auth.DoSessionRequest(*second.Connection, {"GET /vrx/req/auth/session/user1/pw HTTP/1.1"});
  EXPECT_EQ(second.Answer().substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
}

TEST(Unauthorized, TheAnswerChallengesForBasicOnlyWhenBasicIsOn) {
  ChainFixture f;
  Link plain;
  f.Auth.DoHTTPUnauthorized(*plain.Connection);
  // Without Basic the answer carries no WWW-Authenticate line, and its header order is fixed
  // exactly.
  EXPECT_EQ(plain.Answer(),
            "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nServer: vrxWebSockets 2023.2.0\r\n"
            "Content-Length: 0\r\n\r\n");
  f.Options.Basic.Enabled = true;
  Link basic;
  f.Auth.DoHTTPUnauthorized(*basic.Connection);
  // With Basic on, the challenge names the server's name and version as its realm.
  EXPECT_NE(basic.Answer().find("\r\nWWW-Authenticate: Basic realm=\"vrxWebSockets 2023.2.0\"\r\n"), std::string::npos);
}

}  // namespace
}  // namespace server_authentication_test
}  // namespace vrx
