// The base of the OAuth client components: where the authorization server is
// (AuthorizationServerOptions), where the local listener that receives the browser's
// redirect runs (LocalServerOptions), the listener itself, and the browser start.
// Tokens leave only through the token events of the base class.
//
// The listener is the library's WebSocket and HTTP server, used for plain GET
// requests of the redirect path only: such a GET reaches OnHTTPCommandGetEvent,
// which a descendant implements; another method on that path gets 405 with
// "Allow: GET", anything else 404 (the server's own documents, WebSocket upgrades and
// event streams included).
// It is made on the first DoStartLocalServer and lives until the component goes.
//
// Stopping: DoStopLocalServer stops the listener at once, except when it is called
// from one of the listener's own connection threads (a redirect handler that ends
// the flow): the listener then finishes answering that request and is stopped by a
// short-lived thread afterwards, unless a start asked for it again meanwhile.
//
// Browser: vrxOpenWebBrowser starts the desktop's URL opener ("xdg-open") with the
// URL as its one argument, without a shell; only http and https URLs are opened.
//
// Threading: the options belong to the thread that sets the component up and are
// read by Start and by the listener's threads while the listener runs. Starting and
// stopping the listener are serialised by the component; the GET handler runs in the
// listener's connection threads, several at once.
#pragma once

#include "connections/server/vrxWebSocket_HTTPServer.h"
#include "core/base/vrxBase_Gate.h"
#include "http/vrxHTTP_Classes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vrx {

class TvrxHTTPOAuth_AuthorizationServer : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuth_AuthorizationServer)
  void Assign(const TPersistent& aSource) override;

  void SetScope(const TvrxStringList& aValue) { Scope = aValue; }
  // The scope lines, each trimmed, joined by blanks: empty lines before the first
  // non-empty one vanish, a later empty line adds a further blank.
  std::string GetScopeUnEncoded() const;
  // GetScopeUnEncoded through vrxURLPathEncode.
  std::string GetScope() const;

  std::string AuthURL;   // the authorization endpoint (the browser goes there)
  TvrxStringList Scope;  // one scope per line
  std::string TokenURL;  // the token endpoint
};

class TvrxHTTPOAuthLogFile : public TvrxTCPLogFile {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuthLogFile)
};

class TvrxHTTPOAuthSSL_Options : public TvrxWSSSL_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuthSSL_Options)
};

class TvrxHTTPOAuth_LocalServerOptions : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuth_LocalServerOptions)
  void Assign(const TPersistent& aSource) override;

  void SetLogOptions(const TvrxTCPLogFile& aValue) { LogOptions.Assign(aValue); }
  void SetSSLOptions(const TvrxWSSSL_Options& aValue) { SSLOptions.Assign(aValue); }
  // The redirect URI: RedirectURL when set, else "http://" (or "https://" with SSL),
  // IP, ":" and the port the listener binds (SSLOptions.Port with SSL, else Port).
  std::string GetURL() const;
  // The port the listener binds.
  int32_t GetListenPort() const { return SSL ? SSLOptions.Port : Port; }

  std::string IP = "127.0.0.1";
  TvrxHTTPOAuthLogFile LogOptions;
  int32_t Port = 8080;
  std::string RedirectURL;
  bool SSL = false;
  TvrxHTTPOAuthSSL_Options SSLOptions;
};

// Opens aURL in the user's browser (see the header comment). False, at once, when
// the URL is not http or https or the opener cannot be started (aError says why).
// aOnExit, when given, receives the opener's exit status (-1 when a signal ended it)
// from a thread ("Browser") that waits for the opener to end (the process-wide joiner owns it).
bool vrxOpenWebBrowser(const std::string& aURL, std::string* aError = nullptr,
                       std::function<void(int aExitStatus)> aOnExit = {});

class TvrxHTTPComponentClient_OAuth : public TvrxHTTPComponentClientAuthToken_Base {
public:
  explicit TvrxHTTPComponentClient_OAuth(TComponent* aOwner);
  ~TvrxHTTPComponentClient_OAuth() override;

  TvrxHTTPOAuth_AuthorizationServer& AuthorizationServerOptions() { return FAuthorizationServerOptions; }
  void SetAuthorizationServerOptions(const TvrxHTTPOAuth_AuthorizationServer& aValue) {
    FAuthorizationServerOptions.Assign(aValue);
  }
  TvrxHTTPOAuth_LocalServerOptions& LocalServerOptions() { return FLocalServerOptions; }
  void SetLocalServerOptions(const TvrxHTTPOAuth_LocalServerOptions& aValue) { FLocalServerOptions.Assign(aValue); }

  // The listener's GET handler (the redirect), in a listener connection thread.
  virtual void OnHTTPCommandGetEvent(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                     TIdHTTPResponseInfo& AResponseInfo) = 0;
  // Makes the listener on first use and copies the log settings into it; an idle
  // listener then gets exactly one binding (IP and the listen port) and starts.
  // Raises what the server raises (a port in use, a certificate that does not load).
  virtual void DoStartLocalServer();
  // Stops the listener (see the header comment); nothing when it is not running.
  virtual void DoStopLocalServer();
  void Start() override = 0;
  void Stop() override;

  // The listener, or null before the first start; its Bindings show the port bound.
  TvrxWSHTTPServer* HTTPServer() const;
  bool LocalServerActive();

protected:
  void BeforeDestroy() override;
  // The path of the redirect URI ("/" when it has none): the one path the listener
  // takes.
  std::string RedirectPath() const;
  // The listener's answer to a request that is no redirect: 404 beside the redirect
  // path, 405 (with "Allow: GET") for another method on it; false for a GET of the
  // redirect path, which goes to OnHTTPCommandGetEvent.
  bool AnswerBesideRedirect(const TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) const;

  // The way into this component from the short-lived threads it starts (the deferred
  // listener stop, the browser watcher); closed first in BeforeDestroy.
  using TGate = detail::TvrxClientGate<TvrxHTTPComponentClient_OAuth>;
  std::shared_ptr<TGate> FGate;

private:
  // The deferred listener stops, joined in BeforeDestroy: none outlives the component.
  TOneShotThreads FOneShots;
  class TRedirectListener;
  // The listener when the caller is one of its connection threads, else null.
  TRedirectListener* OwnListener() const;
  // A connection thread's request was answered: a stop that thread asked for goes now.
  void ListenerRequestDone();

  TComponentPtr<TRedirectListener> FHTTPServer;
  std::atomic<TRedirectListener*> FListener{nullptr};  // FHTTPServer, readable without the lock
  // Making, starting and stopping the listener. Never taken on a listener connection
  // thread: another thread may hold it while it waits for the listener's threads.
  std::recursive_mutex FServerLock;
  std::atomic<uint64_t> FStartCount{0};  // DoStartLocalServer calls
  // The stop a connection thread asked for: that thread, and FStartCount then.
  std::mutex FStopLock;
  std::thread::id FStopThread;
  uint64_t FStopStartCount = 0;
  TvrxHTTPOAuth_AuthorizationServer FAuthorizationServerOptions;
  TvrxHTTPOAuth_LocalServerOptions FLocalServerOptions;
};

}  // namespace vrx
