// What the API does before each connect, with its HTTP answers given by the test:
// the token, the negotiation (redirects, refusals) and the hub's WebSocket URL.
#include "SignalRCoreTestSupport.h"

#include "../../../common/ServiceFixtures.h"

#include "core/websocket/vrxWebSocket_Classes.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace signal_r_core_before_connect_test {
namespace {

using Lines = std::vector<std::string>;
// Splices into the fake negotiation answers the one transport list that names WebSockets with the
// Text format. Without it the API refuses the answer, as the "no WebSockets transport" failure
// case shows.
const std::string kWebSockets = R"("availableTransports":[{"transport":"WebSockets","transferFormats":["Text"]}])";

// Builds a negotiation answer with no negotiateVersion and no connectionToken, so the connection
// id itself becomes the WebSocket id. For example, V0("c1") yields {"connectionId":"c1",...}, and
// the expected URLs end in ?id=c1.
std::string V0(const std::string& aId) { return R"({"connectionId":")" + aId + R"(",)" + kWebSockets + "}"; }

// Gives each case a fresh session whose client points at hub.test:8080 with the path /other. A
// case can then tell whether the hub's path replaced the client's path or whether the URL stayed
// as it was set.
struct TPrepared {
  THubSession Session;
  TPrepared() {
    Session.Client->Host = "hub.test";
    Session.Client->Port = 8080;
    Session.Client->URL = "ws://hub.test:8080/other";
  }
  TTestSignalRCore& API() { return *Session.API; }
  // Returns the API's SignalRCore options by reference, so changes made by a Setup lambda are the
  // settings the activation later reads.
  TvrxWSSignalRCore_Options& Options() { return Session.API->SignalRCore(); }
};

// Each case changes the options, activates the client once and compares three things: every HTTP
// request the API made, the client's final URL and the events recorded during activation.
TEST(SignalRCoreBeforeConnect, TheNegotiationAndTheURLFollowTheHubAndTheClient) {
  struct Case {
    const char* Name;
    std::function<void(TPrepared&)> Setup;
    Lines Requests;  // "url|bearer|form"
    std::string URL;
    Lines Events;
  };
  // Each expected request is "url|bearer|form". An empty bearer or form field means none was sent;
  // the form is recorded as name=value; pairs with the values raw.
  const std::vector<Case> cases = {
      {"hub chat: the client's path is not used",
       [](TPrepared& p) { p.Options().Hub = "chat"; },
       {"http://hub.test:8080/chat/negotiate?negotiateVersion=1||"},
       "ws://hub.test:8080/chat?id=c1",
       {"beforeconnect:c1"}},
      {"negotiation version 0 asks without a version",
       [](TPrepared& p) {
         // Version 0 drops the negotiateVersion query entirely, while the WebSocket URL still gets
         // ?id= from the connection id.
         p.Options().Hub = "chat";
         p.Options().NegotiateVersion = 0;
       },
       {"http://hub.test:8080/chat/negotiate||"},
       "ws://hub.test:8080/chat?id=c1",
       {"beforeconnect:c1"}},
      {"hub /chat/ and TLS",
       [](TPrepared& p) {
         // The hub path is kept as given, including its trailing slash, so the WebSocket URL reads
         // /chat/?id=c1. TLS switches the negotiation to https and the hub URL to wss.
         p.Options().Hub = "/chat/";
         p.Session.Client->TLS = true;
       },
       {"https://hub.test:8080/chat/negotiate?negotiateVersion=1||"},
       "wss://hub.test:8080/chat/?id=c1",
       {"beforeconnect:c1"}},
      {"no hub: the URL stays, the negotiation still runs",
       [](TPrepared&) {},
       {"http://hub.test:8080/negotiate?negotiateVersion=1||"},
       "ws://hub.test:8080/other",
       {}},
      {"a set token goes to every request and into the URL",
       [](TPrepared& p) {
         // With a set token, "t+k" goes raw into the bearer field of the negotiation. In the URL
         // it is percent-encoded as t%2Bk, because a raw "+" would read as a blank.
         p.Options().Hub = "chat";
         p.Options().Authentication.Enabled = true;
         p.Options().Authentication.Authentication = srcaSetToken;
         p.Options().Authentication.SetToken.Token = "t+k";
       },
       {"http://hub.test:8080/chat/negotiate?negotiateVersion=1|t+k|"},
       "ws://hub.test:8080/chat?id=c1&access_token=t%2Bk",
       {"beforeconnect:c1"}},
      {"an empty set token still names the field",
       [](TPrepared& p) {
         // No token is assigned here, yet the URL still ends in access_token= with an empty value,
         // and the bearer field stays empty.
         p.Options().Hub = "chat";
         p.Options().Authentication.Enabled = true;
         p.Options().Authentication.Authentication = srcaSetToken;
       },
       {"http://hub.test:8080/chat/negotiate?negotiateVersion=1||"},
       "ws://hub.test:8080/chat?id=c1&access_token=",
       {"beforeconnect:c1"}},
      {"a requested token",
       [](TPrepared& p) {
         // Authentication is enabled without srcaSetToken, so the API first requests a token at
         // /account/token. The Answer below returns {"token":"tok"} for that path, and "tok" then
         // becomes both the negotiation's bearer and the URL's access_token.
         p.Options().Hub = "chat";
         p.Options().Authentication.Enabled = true;
         p.Options().Authentication.Username = "u s";
         p.Options().Authentication.Password = "p&w";
       },
       {"/account/token||username=u s;password=p&w;", "http://hub.test:8080/chat/negotiate?negotiateVersion=1|tok|"},
       "ws://hub.test:8080/chat?id=c1&access_token=tok",
       {"beforeconnect:c1"}},
      {"a before-connect handler that empties the id",
       [](TPrepared& p) {
         p.Options().Hub = "chat";
         // The handler empties the id, so no ?id= is appended and the URL is just the hub path.
         // With the handler replaced, the case expects no events.
         p.API().OnSignalRCoreBeforeConnect = [](TComponent*, std::string& id) { id.clear(); };
       },
       {"http://hub.test:8080/chat/negotiate?negotiateVersion=1||"},
       "ws://hub.test:8080/chat",
       {}},
      {"an id set by the handler is percent-encoded",
       [](TPrepared& p) {
         p.Options().Hub = "chat";
         // Whatever id the handler leaves is percent-encoded: the blank becomes %20 and "&"
         // becomes %26, so it cannot start a new query field.
         p.API().OnSignalRCoreBeforeConnect = [](TComponent*, std::string& id) { id = "a b&c"; };
       },
       {"http://hub.test:8080/chat/negotiate?negotiateVersion=1||"},
       "ws://hub.test:8080/chat?id=a%20b%26c",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new TPrepared per case keeps the requests, URL and events of one case from leaking into
    // the next.
    TPrepared p;
    c.Setup(p);
    // The Answer is installed after Setup, so no case can override it. The token path gets a token
    // object; every other request gets the version-0 answer for "c1".
    p.API().Answer = [](const std::string& aPath, const std::vector<std::string>*) {
      return aPath == "/account/token" ? std::string(R"({"token":"tok"})") : V0("c1");
    };
    // Activation runs the token request, the negotiation and the before-connect step before
    // returning, which is why the results can be checked right after.
    p.Session.Client->SetActiveValue(true);
    EXPECT_EQ(p.API().Requests, c.Requests);
    EXPECT_EQ(p.Session.Client->URL, c.URL);
    EXPECT_EQ(p.Session.Events.Take(), c.Events);
  }
}

// The first answer redirects to another origin with its own accessToken. Every later answer is a
// version-1 negotiation whose connectionToken differs from its connectionId.
TEST(SignalRCoreBeforeConnect, ARedirectIsFollowedWithItsTokenAndAtMostFiveTimes) {
  TPrepared p;
  p.Options().Hub = "chat";
  int answers = 0;
  p.API().Answer = [&](const std::string& aPath, const std::vector<std::string>*) {
    if (++answers == 1) return std::string(R"({"url":"http://other.test:9/client/?hub=chat","accessToken":"rt"})");
    return std::string(R"({"negotiateVersion":1,"connectionId":"id","connectionToken":"ct",)") + kWebSockets + "}";
  };
  p.Session.Client->SetActiveValue(true);
  // The redirect URL gets "negotiate" inserted before its query, and negotiateVersion is appended
  // with "&" after hub=chat. The second request carries the redirect's token "rt" as its bearer.
  EXPECT_EQ(p.API().Requests,
            (Lines{"http://hub.test:8080/chat/negotiate?negotiateVersion=1||",
                   "http://other.test:9/client/negotiate?hub=chat&negotiateVersion=1|rt|"}));
  // The connection token of version 1, not the id; the redirect's token in the URL.
  EXPECT_EQ(p.Session.Client->URL, "ws://other.test:9/client/?hub=chat&id=ct&access_token=rt");

  // Here every answer redirects again. The expected count is 6: the first request plus five
  // followed redirects, after which the limit exception ends the activation.
  TPrepared loop;
  loop.Options().Hub = "chat";
  loop.API().Answer = [](const std::string&, const std::vector<std::string>*) {
    return std::string(R"({"url":"http://hub.test:8080/chat","accessToken":"again"})");
  };
  try {
    loop.Session.Client->SetActiveValue(true);
    ADD_FAILURE() << "no exception";
  } catch (const TvrxWSException& e) {
    EXPECT_EQ(e.Message(), "Negotiate redirection limit exceeded.");
  }
  EXPECT_EQ(loop.API().Requests.size(), 6u);
}

// Each answer is given to every request. The check is that activation throws with the expected
// text, leaves the client's URL untouched and records the listed events.
TEST(SignalRCoreBeforeConnect, FailuresEndTheActivationWithTheirText) {
  struct Case {
    const char* Name;
    bool TLS;
    std::string Answer;
    std::string Token;  // set token, "" for none
    std::string Message;
    Lines Events;
  };
  // Refusals, missing transports, non-JSON and an https-to-http redirect throw their own message
  // with no events. A bearer token holding control characters, whether it came from a redirect or
  // was set, is reported as an error event and ends in "Operation aborted".
  const std::vector<Case> cases = {
      {"the hub refuses", false, R"({"error":"Hub \"chat\" is closed"})", "", "Hub \"chat\" is closed", {}},
      {"no WebSockets transport", false,
       R"({"connectionId":"x","availableTransports":[{"transport":"LongPolling"}]})", "",
       "The hub does not offer the WebSockets transport.", {}},
      {"no transports at all", false, R"({"connectionId":"x"})", "", "The hub does not offer the WebSockets transport.",
       {}},
      {"not JSON", false, "<html>502</html>", "", "The negotiation answer is not a JSON object.", {}},
      {"https to http", true, R"({"url":"http://plain.test/chat","accessToken":"a"})", "",
       "Negotiate redirection from https to http refused.", {}},
      {"a redirect token with a line break", false, R"({"url":"http://x.test/chat","accessToken":"a\r\nX: 1"})", "",
       "Operation aborted", {"error:The bearer token holds control characters."}},
      {"a set token with a line break", false, V0("x"), "a\nb", "Operation aborted",
       {"error:The bearer token holds control characters."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPrepared p;
    p.Options().Hub = "chat";
    p.Session.Client->TLS = c.TLS;
    // Authentication is turned on only when the case names a set token; an empty Token means none
    // is configured.
    if (!c.Token.empty()) {
      p.Options().Authentication.Enabled = true;
      p.Options().Authentication.Authentication = srcaSetToken;
      p.Options().Authentication.SetToken.Token = c.Token;
    }
    // The lambda captures c by reference, which holds because c outlives the activation within
    // this iteration.
    p.API().Answer = [&](const std::string&, const std::vector<std::string>*) { return c.Answer; };
    try {
      p.Session.Client->SetActiveValue(true);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(p.Session.Client->URL, "ws://hub.test:8080/other");
    EXPECT_EQ(p.Session.Events.Take(), c.Events);
  }
}

// PostFieldToken is "jwt", so the answer's "token" field is not the one read and the token counts
// as missing. The API reports the raw answer as an error and throws EvrxSignalRCoreAbort.
TEST(SignalRCoreBeforeConnect, ATokenAnswerWithoutTheTokenIsReportedAndAborts) {
  TPrepared p;
  p.Options().Hub = "chat";
  p.Options().Authentication.Enabled = true;
  p.Options().Authentication.RequestToken.PostFieldToken = "jwt";
  p.API().Answer = [](const std::string&, const std::vector<std::string>*) {
    return std::string(R"({"token":"not the field","note":"a \"quote\""})");
  };
  EXPECT_THROW(p.Session.Client->SetActiveValue(true), EvrxSignalRCoreAbort);
  // The error event carries the answer as it came: plain text, not JSON-escaped.
  EXPECT_EQ(p.Session.Events.Take(), Lines{R"(error:{"token":"not the field","note":"a \"quote\""})"});
  // Only the token request went out; no negotiation follows a failed token request.
  EXPECT_EQ(p.API().Requests.size(), 1u);
}

TEST(SignalRCoreBeforeConnect, TheTokenRequestPostsTheCredentialsToNoRedirectTarget) {
  // Two origins (two ports on loopback): the token service sends the POST on with a
  // status that keeps method and body.
  TRestFixture tokens(false), elsewhere(false);
  // If the client followed the redirect, this fixture's answer would give it a token and the
  // activation could go on.
  elsewhere.Answer("POST", "/token", 200, R"({"token":"stolen"})");
  // Both statuses tell a client to repeat the POST with the same method and body, so following
  // either would resend the credentials.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    // Resetting the token fixture makes its request list hold only this iteration's POST.
    tokens.Command(R"({"cmd": "reset"})");
    // The Location header points at the other fixture, so a followed redirect would leave the
    // token service's origin.
    tokens.Answer("POST", "/account/token", status, "", {{"Location", elsewhere.URL("/token")}});
    TPrepared p;
    p.Options().Hub = "chat";
    p.Options().Authentication.Enabled = true;
    p.Options().Authentication.Username = "user";
    p.Options().Authentication.Password = "secret-password";
    p.Options().Authentication.RequestToken.URL = tokens.URL("/account/token");
    // The redirect is not followed, so the token request fails and the activation throws.
    EXPECT_THROW(p.Session.Client->SetActiveValue(true), Exception);
    ASSERT_EQ(tokens.Requests(1).size(), 1u);
    // The body sent over the wire is form-encoded with "&" between fields, unlike the test's own
    // ";"-separated record format.
    EXPECT_EQ(tokens.Requests()[0].Body, "username=user&password=secret-password");
    EXPECT_TRUE(elsewhere.Requests(0, 0).empty()) << "the password went on to another origin";
  }
}

// Assign is expected to copy nested authentication fields as well as top-level ones.
TEST(SignalRCoreOptions, AssignCopiesEverySetting) {
  TvrxWSSignalRCore_Options a;
  a.Hub = "chat";
  a.NegotiateVersion = 0;
  a.KeepAliveIntervalMs = 1;
  a.Authentication.Enabled = true;
  a.Authentication.Authentication = srcaSetToken;
  a.Authentication.SetToken.Token = "tok";
  a.Authentication.RequestToken.QueryFieldToken = "t";
  TvrxWSSignalRCore_Options b;
  b.Assign(a);
  EXPECT_EQ(b.Hub, "chat");
  EXPECT_EQ(b.NegotiateVersion, 0);
  EXPECT_EQ(b.KeepAliveIntervalMs, 1);
  EXPECT_EQ(b.Authentication.Authentication, srcaSetToken);
  EXPECT_EQ(b.Authentication.SetToken.Token, "tok");
  EXPECT_EQ(b.Authentication.RequestToken.QueryFieldToken, "t");
  // Assigning from an options object of another type is refused with EConvertError instead of
  // copying nothing.
  TvrxWSTLS_Options other;
  EXPECT_THROW(b.Assign(other), EConvertError);
}

}  // namespace
}  // namespace signal_r_core_before_connect_test
}  // namespace vrx::test
