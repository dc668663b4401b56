// Our HTTP server over TLS with our OAuth 2 authorization server or our OAuth 2
// provider server, for the interop tests that hold independent clients (oauthlib,
// oauth4webapi, curl, Chromium) against it. Listens on 127.0.0.1 and prints one JSON
// line with its port, then one line per event. Reads commands from its standard
// input until it closes: "advance <seconds>" moves the components' clock forward
// (answered with {"advanced": seconds}); "stats" answers what the components keep
// ({"requests": n, "pending": n, "sign_ins": n}).
//
// Options:
//   --tls-cert F --tls-key F           the server's certificate (required)
//   --port N                           the port (default: any free one)
//   --app name,redirect,id,secret      an application (an empty secret: a public client)
//   --user name=password               a user of the sign-in page (kept as a salted hash)
//   --provider name,id,secret,authorize,token,scope,url,callback
//                                      provider mode: sign in through that provider
//   --ca F                             the CA the provider server trusts
//   --private PATH                     provider mode: the private endpoint
// Every other GET answers "hello <path>" to whoever passed the server's checks (a
// valid bearer token of the authorization server; a token for the provider server's
// private endpoint); GET /frame?<path> (authorization server) answers a page of this origin
// that frames <path> and writes into its title whether the frame could be shown.
#include "auth/oauth/vrxHTTP_OAuth2_Server.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Provider.h"
#include "connections/vrxWebSocket.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "platform/net/URI.h"
#include "ToolLines.h"

#include <atomic>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace vrx;
using vrx::test::Json;
using vrx::test::Out;

namespace {

std::atomic<double> gClockOffset{0};

template <class T>
class TToolClock : public T {
public:
  using T::T;

protected:
  TDateTime DoGetNow() const override { return T::DoGetNow() + gClockOffset.load(); }
};

// The framing page: same origin as the framed path, so that its script can tell a
// shown frame (its document readable) from one the browser refused.
std::string FramePage(const std::string& aPath) {
  return "<!doctype html><html><head><title>pending</title></head><body><iframe id=\"f\" src=\"" +
         vrxHTMLEscape(aPath) +
         "\"></iframe><script>document.getElementById(\"f\").onload = function () {"
         " var d = null; try { d = this.contentDocument; } catch (e) {}"
         " document.title = d && d.querySelector(\"form, p\") ? \"framed\" : \"blocked\"; };</script></body></html>";
}

// A page of this origin that lets itself be framed: the control of the framing test.
const char* const kFramable = "<!doctype html><html><body><p>framable</p></body></html>";

void Answer(const TvrxWSConnectionPtr& aConnection, const std::string& aBody) {
  if (auto* c = dynamic_cast<TvrxWSConnection_Base_Indy*>(aConnection.get()))
    c->SendResponseHTTP(aBody, "text/html; charset=utf-8", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto server = TComponent::Create<TvrxWebSocketHTTPServer>();
  auto oauth = TComponent::Create<TToolClock<TvrxHTTPComponentServer_OAuth2>>();
  auto provider = TComponent::Create<TToolClock<TvrxHTTPComponentServer_OAuth2_Provider>>();
  int port = 0;
  server->HeartBeat().Enabled = false;
  std::map<std::string, std::string> users;  // name -> salted hash
  std::string privatePath;
  bool providerMode = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--tls-cert") server->SSLOptions().CertFile = next();
    else if (a == "--port") port = std::stoi(next());
    else if (a == "--tls-key") server->SSLOptions().KeyFile = next();
    else if (a == "--app") {
      const std::vector<std::string> f = vrxSplitDelimited(next());
      oauth->Apps().AddApp(f.at(0), f.at(1), f.at(2), f.at(3), 3600, true);
    } else if (a == "--user") {
      const std::string pair = next();
      const size_t eq = pair.find('=');
      // Test passwords: few PBKDF2 rounds.
      users[pair.substr(0, eq)] = vrxHashPassword(pair.substr(eq + 1), 1000);
    } else if (a == "--provider") {
      const std::vector<std::string> f = vrxSplitDelimited(next());
      provider->RegisterProvider(f.at(0), f.at(1), f.at(2), f.at(3), f.at(4), f.at(5), f.at(6), f.at(7));
      providerMode = true;
    } else if (a == "--ca") {
      provider->OAuth2Options().HTTPClientOptions.TLSOptions.RootCertFile = next();
    } else if (a == "--private") {
      privatePath = next();
    }
  }
  server->SetPort(port);
  server->SetSSL(true);
  server->Authentication().Enabled = true;
  if (providerMode) server->Authentication().OAuth.OAuth2Provider = provider.get();
  else server->Authentication().OAuth.OAuth2 = oauth.get();
  server->Bindings().push_back({"127.0.0.1", port, Id_IPv4});

  oauth->PasswordHashIterations = 1000;
  oauth->OnOAuth2Authentication = [&users](const TvrxWSConnectionPtr&, const TvrxHTTPOAuth2RequestPtr& aRequest,
                                           const std::string& aUser, const std::string& aPassword,
                                           bool& Authenticated) {
    const auto user = users.find(aUser);
    Authenticated = user != users.end() && vrxCheckPassword(aPassword, user->second);
    Out("{\"event\":\"authentication\",\"user\":" + Json(aUser) + ",\"accepted\":" +
        (Authenticated ? "true" : "false") + ",\"app\":" + Json(aRequest->App->AppName()) + "}");
  };
  oauth->OnOAuth2AfterAccessToken = [](TComponent*, const TvrxWSConnectionPtr&, const TvrxHTTPOAuth2RequestPtr& aRequest,
                                       const std::string&) {
    Out("{\"event\":\"access-token\",\"client\":" + Json(aRequest ? aRequest->Client_Id : "") + "}");
  };
  oauth->OnOAuth2AfterRefreshToken = [](TComponent*, const TvrxWSConnectionPtr&, const TvrxHTTPOAuth2RequestPtr& aRequest,
                                        const std::string&) {
    Out("{\"event\":\"refresh-token\",\"client\":" + Json(aRequest ? aRequest->Client_Id : "") + "}");
  };
  oauth->OnOAuth2BeforeRequest = [](TComponent*, const TvrxWSConnectionPtr& aConnection,
                                    const TvrxHeaderLines& aHeaders, bool& Cancel) {
    std::string method, path, query;
    if (!aConnection || aHeaders.empty() || !vrxOAuth2RequestTarget(aHeaders[0], method, path, query)) return;
    if (path == "/frame") {
      Answer(aConnection, FramePage(TIdURI::URLDecode(query)));
      Cancel = true;
    } else if (path == "/framable") {
      Answer(aConnection, kFramable);
      Cancel = true;
    }
  };
  provider->OnOAuth2IsPrivateEndpoint = [&privatePath](TComponent*, const std::string& aEndpoint, bool& IsPrivate) {
    IsPrivate = !privatePath.empty() && aEndpoint == privatePath;
  };
  provider->OnOAuth2ProviderTokenValid = [&privatePath](TComponent*, const TvrxWSConnectionPtr&,
                                                        const TvrxHTTPOAuth2ProviderTokenPtr& aToken,
                                                        TvrxHTTPOAuth2ProviderResponse& Response) {
    Out("{\"event\":\"provider-token\",\"provider\":" + Json(aToken->Provider->ProviderName()) +
        ",\"scope\":" + Json(aToken->Scope) + "}");
    Response.RedirectURL = privatePath.empty() ? "/" : privatePath;
  };
  server->OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
    aResponse.ContentType = "text/plain";
    aResponse.ContentText = "hello " + aRequest.Document;
  };
  server->OnException = [](const TvrxWSConnectionPtr&, const Exception& e) {
    Out("{\"event\":\"exception\",\"text\":" + Json(e.Message()) + "}");
  };

  try {
    server->SetActive(true);
  } catch (const std::exception& e) {
    Out("{\"error\":" + Json(e.what()) + "}");
    return 1;
  }
  Out("{\"ports\":[" + std::to_string(server->Bindings()[0].Port) + "]}");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("advance ", 0) == 0) {
      const double seconds = std::stod(line.substr(8));
      gClockOffset.store(gClockOffset.load() + seconds / 86400.0);
      Out("{\"advanced\":" + line.substr(8) + "}");
    } else if (line == "stats") {
      // What the components keep: authorizations (pending ones) and sign-ins under way.
      int signIns = 0;
      provider->Providers().ForEachItem([&signIns](const TvrxQueueItemPtr& aItem) {
        signIns += static_cast<TvrxHTTPOAuthProvider&>(*aItem).Clients().Count();
      });
      Out("{\"requests\":" + std::to_string(oauth->Requests().Count()) + ",\"pending\":" +
          std::to_string(oauth->Requests().PendingCount()) + ",\"sign_ins\":" + std::to_string(signIns) + "}");
    }
  }
  server->SetActive(false);
  return 0;
}
