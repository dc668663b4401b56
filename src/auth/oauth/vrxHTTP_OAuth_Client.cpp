#include "auth/oauth/vrxHTTP_OAuth_Client.h"

#include "connections/server/vrxWebSocket_ServerDecision.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "http/vrxHTTP_Helpers.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vrx {

// ---- options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth_AuthorizationServer, TPersistent, {
  AuthURL = s->AuthURL;
  TokenURL = s->TokenURL;
  Scope = s->Scope;
})

std::string TvrxHTTPOAuth_AuthorizationServer::GetScopeUnEncoded() const {
  std::string result;
  for (const std::string& line : Scope) {
    const std::string scope = Trim(line);
    result = result.empty() ? scope : result + " " + scope;
  }
  return result;
}

std::string TvrxHTTPOAuth_AuthorizationServer::GetScope() const { return vrxURLPathEncode(GetScopeUnEncoded()); }

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth_LocalServerOptions, TPersistent, {
  IP = s->IP;
  RedirectURL = s->RedirectURL;
  Port = s->Port;
  SSL = s->SSL;
  SSLOptions.Assign(s->SSLOptions);
  LogOptions.Assign(s->LogOptions);
})

std::string TvrxHTTPOAuth_LocalServerOptions::GetURL() const {
  if (!RedirectURL.empty()) return RedirectURL;
  return std::string(SSL ? "https://" : "http://") + IP + ":" + std::to_string(GetListenPort());
}

// ---- the browser ----

namespace {

// Closes the descriptors of posix_spawn's file actions in every case.
struct TSpawnActions {
  TSpawnActions() { posix_spawn_file_actions_init(&Actions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&Actions); }
  posix_spawn_file_actions_t Actions;
};

// A program started from here begins with no signal blocked: a thread of ours may block
// the stop signals to take them itself, and a child would inherit that mask.
struct TSpawnAttributes {
  TSpawnAttributes() {
    posix_spawnattr_init(&Attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&Attributes, &none);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&Attributes); }
  posix_spawnattr_t Attributes;
};

}  // namespace

bool vrxOpenWebBrowser(const std::string& aURL, std::string* aError, std::function<void(int)> aOnExit) {
  auto fail = [&](const std::string& aText) {
    if (aError) *aError = aText;
    return false;
  };
  TIdURIParts parts;
  // Only web addresses: a "file:" or a "javascript:" URL (or a text the opener would
  // read as an option) opens nothing.
  if (!IdSplitURI(aURL, parts) || (parts.Scheme != "http" && parts.Scheme != "https") || !parts.HasAuthority)
    return fail("Only http and https URLs are opened in the browser.");
  // The opener must not write into this program's standard output (the console's
  // event lines go there); its error output stays visible.
  TSpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.Actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string url = aURL;
  char* argv[] = {program.data(), url.data(), nullptr};
  pid_t pid = 0;
  // The URL is one argument of the program: no shell ever reads it.
  TSpawnAttributes attributes;
  const int error = posix_spawnp(&pid, program.c_str(), &actions.Actions, &attributes.Attributes, argv, environ);
  if (error != 0) return fail(program + " cannot be started: " + std::strerror(error) + ".");
  // The opener is waited for in every case (no process is left behind as a zombie);
  // a desktop opener may run as long as the browser it started, so no component can
  // wait for that thread: the process-wide joiner owns it.
  TThread::RunJoinedLater(
      [pid, onExit = std::move(aOnExit)] {
        int status = 0;
        pid_t ended;
        do {
          ended = waitpid(pid, &status, 0);
        } while (ended < 0 && errno == EINTR);
        if (!onExit) return;
        onExit(ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      },
      "Browser");
  return true;
}

// ---- the listener ----

// The redirect listener: the WebSocket and HTTP server that tells its component when
// a connection's request was answered, the moment a deferred stop may come.
//
// It is a plain HTTP server for one path: the server's own documents, WebSocket
// upgrades, event streams and posts are none of its business (any page the user
// opens could reach them on the loopback interface), so they get 404.
class TvrxHTTPComponentClient_OAuth::TRedirectListener : public TvrxWSHTTPServer {
public:
  TRedirectListener(TComponent* aOwner, TvrxHTTPComponentClient_OAuth& aClient)
      : TvrxWSHTTPServer(aOwner), FClient(aClient) {
    Decision().OnBuiltInDocuments = [](TvrxWSConnectionServer&, const std::string&, bool, int*) { return false; };
  }

  bool IsOwnThread() { return GetTCPServer().IsConnectionThread(); }

protected:
  TvrxWSRequestOutcome DoDecideFirstRequest(TIdContext& aContext, const TvrxWSConnectionServerPtr& N,
                                            const TvrxWSServerRequest& aRequest) override {
    const TvrxHeaderLines& head = aRequest.Headers;
    if (aRequest.Kind == TwsRequestKind::HTTP && aRequest.Refusal == TwsRequestRefusal::None &&
        (vrxIsWebSocketUpgrade(head) || vrxIsEventStreamRequest(head) || vrxIsXHRRequest(head) ||
         vrxIsProtocolPOST(head) || vrxIsAuthSessionRequest(head))) {
      N->WriteBytes(BuildResponseHTTPContent(404, "Not Found", std::string_view(), std::string_view(), {}));
      return {404, false, std::string()};
    }
    return TvrxWSHTTPServer::DoDecideFirstRequest(aContext, N, aRequest);
  }
  void DoDisconnect(TIdContext& aContext) override {
    TvrxWSHTTPServer::DoDisconnect(aContext);
    FClient.ListenerRequestDone();
  }

private:
  TvrxHTTPComponentClient_OAuth& FClient;
};

TvrxHTTPComponentClient_OAuth::TvrxHTTPComponentClient_OAuth(TComponent* aOwner)
    : TvrxHTTPComponentClientAuthToken_Base(aOwner), FGate(std::make_shared<TGate>(this)) {}

TvrxHTTPComponentClient_OAuth::~TvrxHTTPComponentClient_OAuth() = default;

void TvrxHTTPComponentClient_OAuth::BeforeDestroy() {
  FGate->Close();
  // Their work passes the closed gate: none of them waits for anything now.
  FOneShots.JoinAll();
  {
    std::lock_guard lock(FServerLock);
    if (FHTTPServer && FHTTPServer->Active()) {
      FHTTPServer->SetActive(false);
      FHTTPServer->Bindings().clear();
    }
    FListener = nullptr;
  }
  FHTTPServer.reset();
  TvrxHTTPComponentClientAuthToken_Base::BeforeDestroy();
}

TvrxHTTPComponentClient_OAuth::TRedirectListener* TvrxHTTPComponentClient_OAuth::OwnListener() const {
  TRedirectListener* listener = FListener.load();
  return listener && listener->IsOwnThread() ? listener : nullptr;
}

void TvrxHTTPComponentClient_OAuth::DoStartLocalServer() {
  // From inside the listener it is running; a stop asked for before is void now.
  if (OwnListener()) {
    ++FStartCount;
    return;
  }
  std::lock_guard lock(FServerLock);
  ++FStartCount;
  if (!FHTTPServer) {
    FHTTPServer = TComponent::Create<TRedirectListener>(*this);
    FHTTPServer->OnCommandGet = [this](TIdContext& c, TIdHTTPRequestInfo& q, TIdHTTPResponseInfo& r) {
      if (!AnswerBesideRedirect(q, r)) OnHTTPCommandGetEvent(c, q, r);
    };
    FHTTPServer->OnCommandOther = [this](TIdContext&, TIdHTTPRequestInfo& q, TIdHTTPResponseInfo& r) {
      AnswerBesideRedirect(q, r);
    };
    FListener = FHTTPServer.get();
  }
  FHTTPServer->LogFile().Enabled = FLocalServerOptions.LogOptions.Enabled;
  FHTTPServer->LogFile().FileName = FLocalServerOptions.LogOptions.FileName;
  if (FHTTPServer->Active()) return;
  const TvrxHTTPOAuth_LocalServerOptions& options = FLocalServerOptions;
  FHTTPServer->SetPort(options.Port);
  FHTTPServer->SetSSL(options.SSL);
  FHTTPServer->SetSSLOptions(options.SSLOptions);
  // Exactly one binding, whatever a stop before left behind.
  TIdSocketHandle binding;
  binding.IP = options.IP;
  binding.Port = options.GetListenPort();
  if (options.IP.find(':') != std::string::npos) binding.IPVersion = Id_IPv6;
  FHTTPServer->Bindings().assign(1, binding);
  FHTTPServer->SetActive(true);
}

void TvrxHTTPComponentClient_OAuth::DoStopLocalServer() {
  if (OwnListener()) {
    // This thread still has to answer its request: the listener goes once it has.
    std::lock_guard lock(FStopLock);
    FStopThread = std::this_thread::get_id();
    FStopStartCount = FStartCount;
    return;
  }
  std::lock_guard lock(FServerLock);
  if (!FHTTPServer || !FHTTPServer->Active()) return;
  FHTTPServer->SetActive(false);
  FHTTPServer->Bindings().clear();
}

void TvrxHTTPComponentClient_OAuth::ListenerRequestDone() {
  uint64_t startCount;
  {
    std::lock_guard lock(FStopLock);
    if (FStopThread != std::this_thread::get_id()) return;
    FStopThread = std::thread::id();
    startCount = FStopStartCount;
  }
  std::shared_ptr<TGate> gate = FGate;
  FOneShots.Run(
      [gate, startCount] {
        gate->Call([startCount](TvrxHTTPComponentClient_OAuth& c) {
          std::lock_guard lock(c.FServerLock);
          // A start since the stop was asked for wants the listener running.
          if (c.FStartCount == startCount) c.DoStopLocalServer();
        });
      },
      "OAuthListenerStop");
}

void TvrxHTTPComponentClient_OAuth::Stop() { DoStopLocalServer(); }

TvrxWSHTTPServer* TvrxHTTPComponentClient_OAuth::HTTPServer() const { return FListener.load(); }

bool TvrxHTTPComponentClient_OAuth::LocalServerActive() {
  std::lock_guard lock(FServerLock);
  return FHTTPServer && FHTTPServer->Active();
}

bool TvrxHTTPComponentClient_OAuth::AnswerBesideRedirect(const TIdHTTPRequestInfo& aRequest,
                                                         TIdHTTPResponseInfo& aResponse) const {
  if (aRequest.Document != RedirectPath()) {
    aResponse.ResponseNo = 404;
    return true;
  }
  // The redirect is a GET (RFC 6749 4.1.2); a HEAD or a POST that a page sends with
  // a guessed state must neither end nor disturb the authorization under way.
  if (aRequest.Command == "GET") return false;
  aResponse.ResponseNo = 405;
  aResponse.CustomHeaders.Add("Allow: GET");
  return true;
}

std::string TvrxHTTPComponentClient_OAuth::RedirectPath() const {
  TIdURIParts parts;
  if (!IdSplitURI(FLocalServerOptions.GetURL(), parts) || parts.Path.empty()) return "/";
  return TIdURI::URLDecode(parts.Path);
}

}  // namespace vrx
