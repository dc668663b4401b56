// The API's token request and negotiation through our HTTP client against the hub
// fixture on 127.0.0.1 (real loopback), directly and through HTTP and SOCKS proxies,
// and the client's TLS options on an HTTPS peer.
#include "SignalRCoreTestSupport.h"
#include "SignalRHubFixture.h"
#include "../../../common/NetPeers.h"

#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore_Negotiate.h"
#include "core/websocket/vrxWebSocket_Classes.h"
#include "platform/net/HTTP.h"

#include <gtest/gtest.h>

#include <memory>

namespace vrx::test {
namespace signal_r_core_negotiate_interop_test {
namespace {

using Lines = std::vector<std::string>;

struct TNegotiation {
  std::string Method, Path, Query, Authorization, Answer;
};

std::vector<TNegotiation> Negotiations(const std::string& aLog) {
  TvrxJSON doc;
  doc.Read(aLog);
  std::vector<TNegotiation> out;
  IvrxObjectJSON list = doc.GetNode("negotiations");
  for (int i = 0; list && i < list->GetCount(); ++i) {
    IvrxObjectJSON item = list->GetItem(i);
    auto text = [&](const char* aName) {
      IvrxObjectJSON node = item->GetNode(aName);
      return node ? node->GetValue().AsString() : std::string();
    };
    out.push_back({text("method"), text("path"), text("query"), text("authorization"), text("answer")});
  }
  return out;
}

// A client aimed at the fixture with the API attached.
struct THubClient {
  TSignalRHubFixture Hub;
  THubSession S;
  explicit THubClient(const std::string& aHub) {
    S.Client->Host = "127.0.0.1";
    S.Client->Port = Hub.Port;
    S.API->SignalRCore().Hub = aHub;
  }
  TvrxWSSignalRCore_Authentication& Auth() { return S.API->SignalRCore().Authentication; }
  std::string Base() const { return "ws://127.0.0.1:" + std::to_string(Hub.Port); }
};

TEST(SignalRCoreNegotiateInterop, VersionZeroCarriesTheIdAndVersionOneTheToken) {
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    THubClient h("chat");
    h.S.API->SignalRCore().NegotiateVersion = version;
    h.S.Client->SetActiveValue(true);
    const auto n = Negotiations(h.Hub.Log());
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].Method, "POST");
    EXPECT_EQ(n[0].Path, "/chat/negotiate");
    EXPECT_EQ(n[0].Query, version ? "?negotiateVersion=1" : "");
    const TvrxSignalRCoreNegotiation answer = vrxSignalRCoreReadNegotiation(n[0].Answer);
    EXPECT_EQ(answer.ConnectionToken.empty(), version == 0);
    ASSERT_FALSE(answer.WebSocketId().empty());
    EXPECT_EQ(h.S.Client->URL, h.Base() + "/chat?id=" + answer.WebSocketId());
    EXPECT_EQ(h.S.API->ConnectionId(), answer.WebSocketId());
  }
}

TEST(SignalRCoreNegotiateInterop, BearerTokensRequestedSetOrGivenByARedirectReachTheHub) {
  struct Case {
    const char* Name;
    const char* Hub;
    std::function<void(THubClient&)> Setup;
    size_t Negotiations;
  };
  const std::vector<Case> cases = {
      {"set token", "secure",
       [](THubClient& h) {
         h.Auth().Enabled = true;
         h.Auth().Authentication = srcaSetToken;
         h.Auth().SetToken.Token = "secret-token";
       },
       1},
      {"requested token", "secure",
       [](THubClient& h) {
         h.Auth().Enabled = true;
         h.Auth().Username = "user";
         h.Auth().Password = "pass";
       },
       1},
      {"redirect with an access token", "redirect", [](THubClient&) {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THubClient h(c.Hub);
    c.Setup(h);
    h.S.Client->SetActiveValue(true);
    const auto n = Negotiations(h.Hub.Log());
    ASSERT_EQ(n.size(), c.Negotiations + (h.Auth().Enabled && h.Auth().Authentication == srcaRequestToken));
    EXPECT_EQ(n.back().Path, "/secure/negotiate");
    EXPECT_EQ(n.back().Authorization, "Bearer secret-token");
    const std::string id = vrxSignalRCoreReadNegotiation(n.back().Answer).WebSocketId();
    EXPECT_EQ(h.S.Client->URL, h.Base() + "/secure?id=" + id + "&access_token=secret-token");
  }
}

TEST(SignalRCoreNegotiateInterop, FailuresOfTheHubEndTheActivation) {
  struct Case {
    const char* Name;
    const char* Hub;
    std::string User;  // a requested token for this user, "" for none
    std::string Message;
    int Status;  // an HTTP status the HTTP client raises, 0 for none
    Lines Events;
  };
  const std::vector<Case> cases = {
      {"the hub refuses", "negerror", "", "Negotiation refused by the hub.", 0, {}},
      {"no WebSockets", "nows", "", "The hub does not offer the WebSockets transport.", 0, {}},
      {"a redirect loop", "redirectloop", "", "Negotiate redirection limit exceeded.", 0, {}},
      // An HTTP status keeps its exception kind and code; its text says which request
      // failed and, where a user can act, what to check.
      {"no such hub", "nohub", "", "/nohub/negotiate was answered HTTP/1.1 404 Not Found. No hub at this path: check the hub path.", 404, {}},
      {"a wrong token", "secure", "", "/secure/negotiate was answered HTTP/1.1 401 Unauthorized. Check the hub's authentication settings.", 401, {}},
      {"refused credentials", "chat", "intruder", " was answered HTTP/1.1 401 Unauthorized. Check the user name and password.", 401, {}},
      {"an answer without the token member", "chat", "nofield", "Operation aborted", 0,
       {R"(error:{"access":"no token member here"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THubClient h(c.Hub);
    if (!c.User.empty()) {
      h.Auth().Enabled = true;
      h.Auth().Username = c.User;
    }
    try {
      h.S.Client->SetActiveValue(true);
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Status) << e.Message();
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
      EXPECT_EQ(e.Message().rfind(c.User.empty() ? "Hub negotiation failed: POST http://127.0.0.1:"
                                                 : "Hub token request failed: POST http://127.0.0.1:", 0), 0u)
          << e.Message();
    } catch (const Exception& e) {
      EXPECT_EQ(c.Status, 0) << e.Message();
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(h.S.Client->URL, "");
    EXPECT_EQ(h.S.Events.Take(), c.Events);
  }
}

// The API whose client has a proxy set.
TEST(SignalRCoreNegotiateInterop, TheNegotiationGoesThroughTheClientsProxy) {
  TNetPeers peers("--proxies");
  TNetPeers::TFreePort dead;
  struct Case {
    const char* Name;
    TwsProxy Type;
    int Port;
    bool Works;
  };
  const Case cases[] = {
      {"tinyproxy", pxyHTTP, 0, true},
      {"SOCKS 5", pxySocks5, peers.Port("socks"), true},
      {"a proxy that is not there", pxyHTTP, dead.Port, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THubClient h("chat");
    // An HTTP proxy tunnels the request; this one tunnels to the hub only.
    std::unique_ptr<TTinyProxy> tinyproxy;
    if (c.Port == 0) tinyproxy = std::make_unique<TTinyProxy>(h.Hub.Port);
    TvrxSocketProxy_Options proxy;
    proxy.Enabled = true;
    proxy.Host = "127.0.0.1";
    proxy.Port = tinyproxy ? tinyproxy->Port : c.Port;
    proxy.ProxyType = c.Type;
    h.S.API->Proxy = &proxy;
    if (c.Works) {
      h.S.Client->SetActiveValue(true);
      EXPECT_EQ(Negotiations(h.Hub.Log()).size(), 1u);
      EXPECT_NE(h.S.Client->URL, "");
    } else {
      EXPECT_ANY_THROW(h.S.Client->SetActiveValue(true));
      EXPECT_EQ(Negotiations(h.Hub.Log()).size(), 0u);
    }
    const std::string hubPort = std::to_string(h.Hub.Port);
    if (c.Type == pxySocks5) {
      EXPECT_NE(peers.ReadFile("socks_log").find("port=" + hubPort), std::string::npos);
    }
    if (tinyproxy) {
      EXPECT_NE(tinyproxy->LogText().find("127.0.0.1:" + hubPort), std::string::npos) << tinyproxy->LogText();
    }
  }
}

TEST(SignalRCoreNegotiateInterop, TheNegotiationUsesTheClientsTLSOptions) {
  TNetPeers peers("--tls");
  for (bool withCA : {false, true}) {
    SCOPED_TRACE(withCA);
    THubSession s;
    s.Client->Host = "127.0.0.1";
    s.Client->Port = peers.Port("https");
    s.Client->TLS = true;
    s.API->SignalRCore().Hub = "chat";
    if (withCA) s.Client->TLSOptions().RootCertFile = peers.Text("ca");
    try {
      s.Client->SetActiveValue(true);
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      // The peer answered over a verified TLS session: it has no hub.
      EXPECT_TRUE(withCA) << e.Message();
      EXPECT_EQ(e.ErrorCode(), 404);
    } catch (const Exception& e) {
      EXPECT_FALSE(withCA) << e.Message();
    }
  }
}

}  // namespace
}  // namespace signal_r_core_negotiate_interop_test
}  // namespace vrx::test
