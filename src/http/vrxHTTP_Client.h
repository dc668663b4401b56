// TvrxIdHTTP: the one HTTP client class of the system. It is the network library's
// HTTP client with the library's own settings on top:
// - TLS from TLSOptions whenever a request's URL is https (the scheme is compared in
//   upper case): certificate, key and key password, root certificate file, peer and
//   host verification (on unless VerifyCertificate is cleared) and the versions that
//   vrxTLSVersionRange gives for Version;
// - a proxy from Proxy (HTTP CONNECT or SOCKS 4, 4A, 5) under plain and TLS requests;
// - a traffic log (Log, LogOptions.FileName), whose file never shows credentials;
// - the token step: a stored token replaces the request's Authorization lines.
//
// The transport is chosen before every connection of a request, its redirects
// included, so a redirect from http to https gets its TLS session and the host
// check follows each host.
//
// Callers create one object per request, set what they need (ReadTimeout,
// Request().UserAgent, CustomHeaders, HandleRedirects, TLSOptions, Log, Proxy), run
// one request and free it. One object serves one thread at a time.
#pragma once

#include "http/vrxHTTP_Classes.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/socket/vrxSocket_Classes_Indy.h"
#include "core/socket/vrxSocket_Options.h"
#include "platform/net/HTTP.h"
#include "platform/net/SSLOpenSSL.h"

#include <memory>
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

// How long a request waits for a token from a token component.
class TvrxHTTPAuthentication_Token : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPAuthentication_Token)
  void Assign(const TPersistent& aSource) override;

  int32_t ReadTimeout = 60000;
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

  // The token and its scheme word; empty when none.
  const std::string& AuthToken() const { return FAuthToken; }
  const std::string& AuthTokenType() const { return FAuthTokenType; }

  // The TLS handler's password request: TLSOptions.Password.
  virtual void DoGetSSLPassword(std::string& aPassword);
  // Handlers for a token component's events: the token is stored; an error raises
  // Exception "Error <Error>. <ErrorDescription>".
  virtual void OnAuthTokenEvent(TComponent* Sender, const std::string& TokenType, const std::string& Token,
                                const std::string& Data);
  virtual void OnAuthTokenErrorEvent(TComponent* Sender, const std::string& Error,
                                     const std::string& ErrorDescription, const std::string& Data);
  virtual void SetAuthToken(const std::string& aToken, const std::string& aTokenType, TDateTime aExpiry);
  // With a stored token, every custom line whose first 13 characters are
  // "authorization" (any case) gives way to "Authorization: <type> <token>".
  virtual void DoTokenAuthorization();

protected:
  void DoRequest(const std::string& aMethod, const std::string& aURL, const std::string* aSource,
                 std::string* aResponse, const TIgnoreReplies& aIgnoreReplies) override;
  void DoPrepareIOHandler(const std::string& aURL) override;

private:
  void ApplyLog();
  void ConfigureTLSHandler();
  void ApplyProxy(TIdIOHandlerSocket& aHandler);

  std::shared_ptr<TIdSSLIOHandlerSocketOpenSSL> FTLSHandler;
  std::shared_ptr<TvrxIdLogFileClient> FLogIntercept;
  TvrxHttpLogFile FLogOptions;
  TvrxIdHTTPTLS_Options FTLSOptions;
  std::string FAuthToken;
  std::string FAuthTokenType;
  TDateTime FAuthTokenExpiry = 0;
  TvrxIdHTTPAuthentication_Options FAuthentication;
  TvrxHTTPProxy_Options FProxy;
  std::shared_ptr<TIdIOHandlerStack> FProxyIOHandler;
  std::shared_ptr<TIdConnectThroughHttpProxy> FProxyHTTP;
  std::shared_ptr<TIdSocksInfo> FProxySocks;
};

}  // namespace vrx
