// The OAuth client base: its options, the local redirect listener's life, Start's
// configuration checks, and the browser start (with a stand-in "xdg-open" put first
// on PATH, so that no real browser opens).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "OAuthTestSupport.h"

namespace vrx {
namespace o_auth_client_base_test {
namespace {

using test::TEventLog;
using test::TNetPeers;
using test::WaitUntil;

TEST(OAuthOptions, ScopeRedirectURIAndCopies) {
  TvrxHTTPOAuth_AuthorizationServer server;
  server.Scope = {"", "read", "  write\t", "", "admin"};
  EXPECT_EQ(server.GetScopeUnEncoded(), "read write  admin");
  EXPECT_EQ(server.GetScope(), "read%20write%20%20admin");
  TvrxHTTPOAuth_AuthorizationServer copy;
  copy.Assign(server);
  EXPECT_EQ(copy.Scope, server.Scope);

  TvrxHTTPOAuth_LocalServerOptions local;
  EXPECT_EQ(local.GetURL(), "http://127.0.0.1:8080");
  local.SSL = true;
  local.SSLOptions.Port = 8443;
  EXPECT_EQ(local.GetURL(), "https://127.0.0.1:8443");
  EXPECT_EQ(local.GetListenPort(), 8443);
  local.RedirectURL = "https://app.example/cb";
  EXPECT_EQ(local.GetURL(), "https://app.example/cb");
  TvrxHTTPOAuth_LocalServerOptions localCopy;
  localCopy.Assign(local);
  EXPECT_EQ(localCopy.GetURL(), "https://app.example/cb");
  EXPECT_EQ(localCopy.SSLOptions.Port, 8443);

  TvrxHTTPOAuth2_Options options;
  options.ClientId = "app";
  options.Username = "u";
  options.GrantType = auth2ClientCredentials;
  const std::string state = options.State();
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(options.State(), state);
  TvrxHTTPOAuth2_Options optionsCopy;
  optionsCopy.Assign(options);
  EXPECT_EQ(optionsCopy.ClientId, "app");
  EXPECT_EQ(optionsCopy.GrantType, auth2ClientCredentials);
  EXPECT_NE(optionsCopy.State(), state) << "the state is not copied";
}

TEST(OAuthListener, StartsOnceWithOneBindingAndStops) {
  auto client = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();
  TNetPeers::TFreePort port;
  client->LocalServerOptions().Port = port.Port;
  client->DoStartLocalServer();
  client->DoStartLocalServer();
  ASSERT_NE(client->HTTPServer(), nullptr);
  EXPECT_TRUE(client->LocalServerActive());
  ASSERT_EQ(client->HTTPServer()->Bindings().size(), 1u);
  EXPECT_EQ(client->HTTPServer()->Bindings()[0].IP, "127.0.0.1");
  EXPECT_EQ(client->HTTPServer()->Bindings()[0].Port, port.Port);
  // Only the redirect path is served: no document, no favicon.
  for (const char* path : {"/favicon.ico", "/vrx.js", "/other"})
    EXPECT_EQ(test::BrowserGet("http://127.0.0.1:" + std::to_string(port.Port) + path, "").Status, 404) << path;
  // Without an authorization under way the redirect path changes nothing.
  const test::TBrowserAnswer stray =
      test::BrowserGet("http://127.0.0.1:" + std::to_string(port.Port) + "/?code=c&state=s", "");
  EXPECT_EQ(stray.Status, 400);
  EXPECT_EQ(stray.Body, "No authorization is under way.");
  client->Stop();
  EXPECT_FALSE(client->LocalServerActive());
  client->DoStartLocalServer();
  EXPECT_EQ(client->HTTPServer()->Bindings().size(), 1u);
  EXPECT_TRUE(client->LocalServerActive());
}

TEST(OAuthListener, AnotherProgramOnThePortFailsTheStart) {
  auto first = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();
  auto second = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();
  TNetPeers::TFreePort port;
  first->LocalServerOptions().Port = port.Port;
  second->LocalServerOptions().Port = port.Port;
  first->DoStartLocalServer();
  second->OAuth2Options().ClientId = "app";
  second->AuthorizationServerOptions().AuthURL = "https://127.0.0.1:1/authorize";
  second->AuthorizationServerOptions().TokenURL = "https://127.0.0.1:1/token";
  EXPECT_ANY_THROW(second->Start());
  EXPECT_FALSE(second->LocalServerActive());
  EXPECT_TRUE(first->LocalServerActive());
}

TEST(OAuthListener, StartChecksItsSettingsInOrder) {
  struct TCase {
    const char* AuthURL;
    const char* TokenURL;
    const char* ClientId;
    const char* Error;
  };
  const TCase cases[] = {
      {"", "", "", "Authentication URL must not be empty."},
      {"https://as/authorize", "", "", "Token URL must not be empty."},
      {"https://as/authorize", "https://as/token", "", "Client ID must not be empty."},
  };
  for (const TCase& c : cases) {
    auto client = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();
    TNetPeers::TFreePort port;
    client->LocalServerOptions().Port = port.Port;
    client->AuthorizationServerOptions().AuthURL = c.AuthURL;
    client->AuthorizationServerOptions().TokenURL = c.TokenURL;
    client->OAuth2Options().ClientId = c.ClientId;
    try {
      client->Start();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.Message()), c.Error);
    }
    EXPECT_FALSE(client->LocalServerActive()) << c.Error;
  }
}

// A stand-in "xdg-open" first on PATH for the life of the object: a shell script with
// the given body, which sees the URL as "$1".
class TFakeOpener {
public:
  explicit TFakeOpener(const std::string& aBody) {
    char folder[] = "/tmp/vrxopenerXXXXXX";
    FFolder = mkdtemp(folder);
    if (!aBody.empty()) {
      const std::string script = FFolder + "/xdg-open";
      std::ofstream(script) << "#!/bin/sh\n" << aBody << "\n";
      chmod(script.c_str(), 0700);
    }
    FPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // No opener at all: PATH holds only the empty folder.
    setenv("PATH", aBody.empty() ? FFolder.c_str() : (FFolder + ":" + FPath).c_str(), 1);
  }
  ~TFakeOpener() {
    setenv("PATH", FPath.c_str(), 1);
    std::filesystem::remove_all(FFolder);
  }
  const std::string& Folder() const { return FFolder; }
  std::string Read(const std::string& aName) const {
    std::ifstream in(FFolder + "/" + aName);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  std::string FFolder;
  std::string FPath;
};

// A component with every setting in place, its browser left to vrxOpenWebBrowser.
struct TBrowserProbe {
  TEventLog Log;
  // The component goes first: its threads use the log until then.
  TComponentPtr<TvrxHTTPComponentClient_OAuth2> Client = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();
  TBrowserProbe() {
    TNetPeers::TFreePort port;
    Client->LocalServerOptions().Port = port.Port;
    Client->AuthorizationServerOptions().AuthURL = "https://127.0.0.1:9/authorize";
    Client->AuthorizationServerOptions().TokenURL = "https://127.0.0.1:9/token";
    Client->OAuth2Options().ClientId = "app";
    Client->OnErrorAuthorizeCode = [this](TComponent*, const std::string& Error, const std::string& Description,
                                          const std::string&, const std::string&, const std::string&) {
      Log.Add("ErrorAuthorizeCode " + Error + "|" + Description);
    };
    Client->OnAuthTokenError = [this](TComponent*, const std::string& Error, const std::string& Description,
                                      const std::string&) { Log.Add("AuthTokenError " + Error + "|" + Description); };
  }
};

TEST(OAuthBrowser, TheURLIsOneArgumentAndNoShellReadsIt) {
  TFakeOpener opener("printf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"");
  TBrowserProbe probe;
  const std::string hostile = "https://as.test/authorize?x=$(touch%20pwned)&y=`touch pwned`;touch pwned|a b";
  probe.Client->OnBeforeAuthorizeCode = [&](TComponent*, std::string& URL, bool&) {
    EXPECT_NE(URL.find("code_challenge_method=S256"), std::string::npos) << URL;
    URL = hostile;
  };
  probe.Client->Start();
  ASSERT_TRUE(WaitUntil([&] { return !opener.Read("args").empty(); }));
  EXPECT_EQ(opener.Read("args"), "1\n" + hostile + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(opener.Folder() + "/pwned"));
  // The opener ended well: the authorization waits for its redirect.
  EXPECT_TRUE(probe.Client->LocalServerActive());
  EXPECT_TRUE(probe.Log.Lines().empty());
}

// A program that ends while an opener it started still runs (a desktop opener may
// run as long as the browser): the thread that waits for the opener is the
// process-wide joiner's, and the end of the process waits for it no more than for
// the opener.
[[noreturn]] void ExitWhileTheBrowserIsOpen(const std::string& aFolder) {
  // The test's own pipes stay here: the opener, which outlives this process, would
  // hold them open.
  for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::string why;
  if (!vrxOpenWebBrowser("https://as.test/authorize", &why, [](int) {})) std::_Exit(2);
  if (!WaitUntil([&] { return std::filesystem::exists(aFolder + "/started"); })) std::_Exit(3);
  const char line[] = "main returns while the browser is open\n";
  [[maybe_unused]] const ssize_t written = ::write(2, line, sizeof line - 1);
  std::exit(0);
}

TEST(OAuthBrowser, AProgramEndsAtOnceWhileTheBrowserItOpenedStillRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TFakeOpener opener("touch \"$(dirname \"$0\")/started\"; exec 2>/dev/null; sleep 20");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(ExitWhileTheBrowserIsOpen(opener.Folder()), ::testing::ExitedWithCode(0),
              "main returns while the browser is open");
  // Generous for a fresh process under a sanitizer; a wait for the opener takes 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(OAuthBrowser, NoBrowserEndsTheFlowWithAnError) {
  struct TCase {
    const char* Name;
    const char* Opener;  // the stand-in's body; empty: no opener on PATH
    const char* URL;     // what OnBeforeAuthorizeCode makes of the URL; empty: unchanged
    const char* Error;
  };
  const TCase cases[] = {
      {"no opener on the machine", "", "",
       "ErrorAuthorizeCode WebBrowser cannot be opened.|xdg-open cannot be started: No such file or directory."},
      {"an opener that finds no browser", "echo 'xdg-open: no method available' >&2; exit 3", "",
       "ErrorAuthorizeCode WebBrowser cannot be opened.|The browser opener ended with status 3."},
      {"a URL that is no web address", "exit 0", "file:///etc/passwd",
       "ErrorAuthorizeCode WebBrowser cannot be opened.|Only http and https URLs are opened in the browser."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeOpener opener(c.Opener);
    TBrowserProbe probe;
    if (*c.URL) probe.Client->OnBeforeAuthorizeCode = [&](TComponent*, std::string& URL, bool&) { URL = c.URL; };
    EXPECT_NO_THROW(probe.Client->Start());
    ASSERT_TRUE(probe.Log.WaitFor("AuthTokenError"));
    EXPECT_EQ(probe.Log.Find("ErrorAuthorizeCode"), c.Error);
    EXPECT_EQ(probe.Log.Count("AuthTokenError"), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !probe.Client->LocalServerActive(); }));
  }
}

}  // namespace
}  // namespace o_auth_client_base_test
}  // namespace vrx
