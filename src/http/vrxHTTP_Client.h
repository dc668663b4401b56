// TvrxIdHTTP: the one HTTP client class of the system. It is the network library's
// HTTP client with the library's own settings on top:
// - TLS from TLSOptions whenever a request's URL is https (the scheme is compared in
//   upper case): certificate, key and key password, root certificate file, peer and
//   host verification (on unless VerifyCertificate is cleared) and the versions that
//   vrxTLSVersionRange gives for Version;
// - a proxy from Proxy (HTTP CONNECT or SOCKS 4, 4A, 5) under plain and TLS requests;
// - a traffic log (Log, LogOptions.FileName), whose file never shows credentials;
// - the token step (DoTokenAuthorization, first in every request): with a token
//   component set in Authentication.Token (the OAuth 2 client, else the JSON Web
//   Token client), a request takes the component's token through its hand-out
//   (AcquireToken): the token the component holds while it lives, else the answer of
//   the one token request the component runs for all requests that wait, waited for
//   up to Token.ReadTimeout ms (woken as soon as it comes). The component's
//   handlers stay as the user bound them. A token set with SetAuthToken is used
//   while it lives, before the component is asked. The token then replaces the request's
//   Authorization lines in the head of that request only: it is never written into
//   Request().CustomHeaders, so a token that expired or was cleared goes out with no
//   later request. No token in time, or a token error, fails the request
//   (Exception "Error <Error>. <ErrorDescription>" for an error). The token goes only
//   to https URLs or to the loopback interface (a plain request elsewhere is refused
//   before anything is started or sent, and every head that would carry the token is
//   checked again), and never to another origin after a redirect (the network
//   library's rule for Authorization lines).
//
// The transport is chosen before every connection of a request, its redirects
// included, so a redirect from http to https gets its TLS session and the host
// check follows each host.
//
// Callers create one object per request, set what they need (ReadTimeout,
// Request().UserAgent, CustomHeaders, HandleRedirects, TLSOptions, Log, Proxy), run
// one request and free it. One object serves one thread at a time; its token is
// guarded, so that AuthToken may be read from any thread. Many objects on many
// threads may share one token component.
#pragma once

#include "http/vrxHTTP_Classes.h"
#include "core/base/vrxBase_Gate.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "core/socket/vrxSocket_Options.h"
#include "platform/net/HTTP.h"
#include "platform/net/SSLOpenSSL.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

class TvrxIdHTTPTLS_Options : public TvrxTCPTLS_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxIdHTTPTLS_Options)
};

class TvrxHttpLogFile : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHttpLogFile)
  void Assign(const TPersistent& aSource) override;

  std::string FileName;
};

// The token components of a client and how long a request waits for a token. OAuth
// is an OAuth 2 client, JWT a JSON Web Token client (both of the auth layer, held
// through their token base); neither is owned, and Assign copies the references.
class TvrxHTTPAuthentication_Token : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPAuthentication_Token)
  void Assign(const TPersistent& aSource) override;

  TvrxHTTPComponentClientAuthToken_Base* OAuth = nullptr;
  TvrxHTTPComponentClientAuthToken_Base* JWT = nullptr;
  int32_t ReadTimeout = 60000;  // milliseconds
};

class TvrxIdHTTPAuthentication_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxIdHTTPAuthentication_Options)
  void Assign(const TPersistent& aSource) override;

  TvrxHTTPAuthentication_Token Token;
};

class TvrxIdHTTP : public TIdHTTP {
public:
  TvrxIdHTTP();
  ~TvrxIdHTTP() override;

  std::string Version() const { return "2023.2.0"; }

  // Setting an option object copies the values in.
  TvrxIdHTTPTLS_Options& TLSOptions() { return FTLSOptions; }
  void SetTLSOptions(const TPersistent& aValue) { FTLSOptions.Assign(aValue); }
  TvrxHttpLogFile& LogOptions() { return FLogOptions; }
  void SetLogOptions(const TvrxHttpLogFile& aValue) { FLogOptions.Assign(aValue); }
  TvrxIdHTTPAuthentication_Options& Authentication() { return FAuthentication; }
  void SetAuthentication(const TvrxIdHTTPAuthentication_Options& aValue) { FAuthentication.Assign(aValue); }
  TvrxHTTPProxy_Options& Proxy() { return FProxy; }
  void SetProxy(const TPersistent& aValue) { FProxy.Assign(aValue); }

  bool Log = false;
  // A secret value the traffic log hides wherever it appears (an API key, a client
  // secret, a code); the request's own credentials and token are added by the
  // client. SetLogSecrets shares the values of a caller that holds them.
  // aName: the field or scheme word it is sent under (see TvrxLogSecrets::Add).
  void AddLogSecret(std::string_view aValue, std::string_view aName = {}) { FLogSecrets->Add(aValue, aName); }
  void SetLogSecrets(std::shared_ptr<TvrxLogSecrets> aSecrets);

  // The token and its scheme word; empty when none.
  std::string AuthToken() const;
  std::string AuthTokenType() const;

  // The TLS handler's password request: TLSOptions.Password.
  virtual void DoGetSSLPassword(std::string& aPassword);
  // What the token step does with a token component's answer, in the request's
  // thread (Sender: the component). A token is stored (expiring after the component's
  // GetTokenLifetime for Data); an empty one goes on as an error. An error is kept
  // for the request, which raises it; neither raises here.
  virtual void OnAuthTokenEvent(TComponent* Sender, const std::string& TokenType, const std::string& Token,
                                const std::string& Data);
  virtual void OnAuthTokenErrorEvent(TComponent* Sender, const std::string& Error,
                                     const std::string& ErrorDescription, const std::string& Data);
  // aExpiry 0: the token does not expire.
  virtual void SetAuthToken(const std::string& aToken, const std::string& aTokenType, TDateTime aExpiry);
  // The token step (see the header comment): an expired token is dropped; with a
  // token component and no token the component is started and waited for; then, with
  // a token, "Authorization: <type> <token>" goes into the head of the request under
  // way in place of every custom line whose first 13 characters are "authorization"
  // (any case); the custom lines themselves are left as they are.
  virtual void DoTokenAuthorization();

protected:
  // The token component of Authentication.Token: OAuth when set, else JWT.
  TvrxHTTPComponentClientAuthToken_Base* TokenComponent();
  // Hands an answered wait of aComponent to the handlers above; false (nothing
  // called) when aWait has no answer yet.
  bool TakeTokenAnswer(TvrxHTTPComponentClientAuthToken_Base& aComponent, TvrxAuthTokenWait& aWait);

  void DoRequest(const std::string& aMethod, const std::string& aURL, const std::string* aSource,
                 std::string* aResponse, const TIgnoreReplies& aIgnoreReplies) override;
  void DoPrepareIOHandler(const std::string& aURL) override;
  // The token step's line for the request under way; raises for a target that may
  // not receive a bearer token.
  std::string DoRequestAuthorization(const std::string& aURL) const override;

private:
  void ApplyLog();
  void AddRequestSecrets();
  void ConfigureTLSHandler();
  void ApplyProxy(TIdIOHandlerSocket& aHandler);

  std::shared_ptr<TIdSSLIOHandlerSocketOpenSSL> FTLSHandler;
  std::shared_ptr<TvrxIdLogFileClient> FLogIntercept;
  std::shared_ptr<TvrxLogSecrets> FLogSecrets = std::make_shared<TvrxLogSecrets>();
  TvrxHttpLogFile FLogOptions;
  TvrxIdHTTPTLS_Options FTLSOptions;
  // "<type> <token>" for the request under way (the request's thread only); empty
  // between requests.
  std::string FRequestAuthorization;
  // ---- the token, under FTokenLock ----
  using TClock = std::chrono::steady_clock;
  void StoreToken(const std::string& aToken, const std::string& aTokenType, TClock::time_point aExpiry,
                  bool aFromComponent);
  mutable std::mutex FTokenLock;
  std::string FAuthToken;
  std::string FAuthTokenType;
  TClock::time_point FAuthTokenExpiry{};  // the epoch: none
  // The token came from the token component, whose token then takes its place
  // (a refreshed one); a token set with SetAuthToken is used while it lives.
  bool FAuthTokenFromComponent = false;
  bool FTokenFailed = false;
  std::string FTokenError;
  TvrxIdHTTPAuthentication_Options FAuthentication;
  TvrxHTTPProxy_Options FProxy;
  std::shared_ptr<TIdIOHandlerStack> FProxyIOHandler;
  std::shared_ptr<TIdConnectThroughHttpProxy> FProxyHTTP;
  std::shared_ptr<TIdSocksInfo> FProxySocks;
};

// The published HTTP client: TvrxIdHTTP with its own token events, raised after the
// inherited handling in the thread of the request (or of RefreshToken) that took
// the component's answer (Sender: the component that reported), and RefreshToken.
class TvrxHTTPClient : public TvrxIdHTTP {
public:
  // Asks the OAuth 2 component of Authentication.Token for a new token in place of
  // the one this client holds (AuthToken, the one a server refused after a 401), in
  // this thread (the component's RefreshRefused; aToken, a refresh token, keys the
  // refresh when this client holds none): when the component holds another one
  // already, that one comes without a request. The answer reaches this client's
  // handlers. Nothing without an OAuth component.
  void RefreshToken(const std::string& aToken);

  void OnAuthTokenEvent(TComponent* Sender, const std::string& TokenType, const std::string& Token,
                        const std::string& Data) override;
  void OnAuthTokenErrorEvent(TComponent* Sender, const std::string& Error, const std::string& ErrorDescription,
                             const std::string& Data) override;

  TvrxOnAuthToken OnAuthToken;
  TvrxOnAuthTokenError OnAuthTokenError;
};

}  // namespace vrx
