#include "http/vrxHTTP_Client.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"
#include "http/vrxHTTP_Helpers.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>

namespace vrx {

void TvrxHttpLogFile::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHttpLogFile*>(&aSource))
    FileName = s->FileName;
  else
    TPersistent::Assign(aSource);
}

void TvrxHTTPAuthentication_Token::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTPAuthentication_Token*>(&aSource)) {
    OAuth = s->OAuth;
    JWT = s->JWT;
    ReadTimeout = s->ReadTimeout;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxIdHTTPAuthentication_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxIdHTTPAuthentication_Options*>(&aSource))
    Token.Assign(s->Token);
  else
    TPersistent::Assign(aSource);
}

TvrxIdHTTP::TvrxIdHTTP() {
  Request().UserAgent = "Mozilla/5.0 (vrxWebSockets 2023.2.0)";
}

TvrxIdHTTP::~TvrxIdHTTP() {
  SetIntercept(nullptr);
  FLogIntercept.reset();
}

void TvrxIdHTTP::DoGetSSLPassword(std::string& aPassword) { aPassword = FTLSOptions.Password; }

std::string TvrxIdHTTP::AuthToken() const {
  std::lock_guard lock(FTokenLock);
  return FAuthToken;
}

std::string TvrxIdHTTP::AuthTokenType() const {
  std::lock_guard lock(FTokenLock);
  return FAuthTokenType;
}

void TvrxIdHTTP::StoreToken(const std::string& aToken, const std::string& aTokenType, TClock::time_point aExpiry,
                            bool aFromComponent) {
  std::lock_guard lock(FTokenLock);
  FAuthToken = aToken;
  FAuthTokenType = aTokenType;
  FAuthTokenExpiry = aExpiry;
  FAuthTokenFromComponent = aFromComponent;
  FTokenFailed = false;
}

void TvrxIdHTTP::OnAuthTokenEvent(TComponent* Sender, const std::string& TokenType, const std::string& Token,
                                  const std::string& Data) {
  if (Token.empty()) {
    OnAuthTokenErrorEvent(Sender, "OAuth Error", "Token is empty", std::string());
    return;
  }
  // The component tells how long its token lives: a JSON Web Token for
  // RefreshTokenAfter seconds (0: for one request), an OAuth 2 token until the
  // "expires_in" of its answer, so that a token whose refresh failed is not sent
  // after it expired.
  TvrxHTTPComponentClientAuthToken_Base* component = TokenComponent();
  const bool fromComponent = component && Sender == component;
  const int64_t lifetime = fromComponent ? component->GetTokenLifetime(Data) : vrxTokenAnswerExpiresIn(Data);
  TClock::time_point expiry{};
  if (lifetime >= 0) expiry = TClock::now() + vrxTokenHandOutTime(lifetime);
  StoreToken(Token, TokenType, expiry, fromComponent);
}

void TvrxIdHTTP::OnAuthTokenErrorEvent(TComponent* /*Sender*/, const std::string& Error,
                                       const std::string& ErrorDescription, const std::string& /*Data*/) {
  std::lock_guard lock(FTokenLock);
  FTokenFailed = true;
  FTokenError = "Error " + Error + ". " + ErrorDescription;
}

void TvrxIdHTTP::SetAuthToken(const std::string& aToken, const std::string& aTokenType, TDateTime aExpiry) {
  TClock::time_point expiry{};
  if (aExpiry != 0) {
    const double seconds = (aExpiry - vrxNow()) * 86400.0;
    expiry = TClock::now() + std::chrono::milliseconds(int64_t(std::clamp(seconds, -1.0e9, 1.0e9) * 1000));
  }
  std::lock_guard lock(FTokenLock);
  FAuthToken = aToken;
  FAuthTokenType = aTokenType;
  FAuthTokenExpiry = expiry;
}

TvrxHTTPComponentClientAuthToken_Base* TvrxIdHTTP::TokenComponent() {
  const TvrxHTTPAuthentication_Token& options = FAuthentication.Token;
  return options.OAuth ? options.OAuth : options.JWT;
}

bool TvrxIdHTTP::TakeTokenAnswer(TvrxHTTPComponentClientAuthToken_Base& aComponent, TvrxAuthTokenWait& aWait) {
  if (!aWait.Wait(0)) return false;
  if (aWait.Failed())
    OnAuthTokenErrorEvent(&aComponent, aWait.Error(), aWait.ErrorDescription(), std::string());
  else
    OnAuthTokenEvent(&aComponent, aWait.Token().TokenType, aWait.Token().Token, aWait.Token().Data);
  return true;
}

void TvrxIdHTTP::DoTokenAuthorization() {
  FRequestAuthorization.clear();
  TvrxHTTPComponentClientAuthToken_Base* component = TokenComponent();
  std::string token, type;
  bool fromComponent = false;
  {
    std::lock_guard lock(FTokenLock);
    if (FAuthTokenExpiry != TClock::time_point{} && TClock::now() >= FAuthTokenExpiry) {
      FAuthToken.clear();
      FAuthTokenExpiry = TClock::time_point{};
    }
    token = FAuthToken;
    type = FAuthTokenType;
    fromComponent = FAuthTokenFromComponent;
    // Only this request's answer counts.
    FTokenFailed = false;
  }
  if (component && (token.empty() || fromComponent)) {
    // The component's token: the one it holds (refreshed, it may be newer than the
    // one this client used last), or the answer of the one request it runs for every
    // request that waits now.
    // Inside the component until its answer is taken: a component destroyed meanwhile
    // ends this wait and waits for this thread to leave.
    TvrxAuthTokenUse use(*component);
    if (!use.Entered()) throw Exception("The token component was destroyed.");
    TvrxAuthToken held;
    auto wait = std::make_shared<TvrxAuthTokenWait>();
    if (component->AcquireToken(wait, held)) {
      if (held.Token != token || held.TokenType != type)
        OnAuthTokenEvent(component, held.TokenType, held.Token, held.Data);
    } else {
      const int32_t timeout = FAuthentication.Token.ReadTimeout;
      // The JSON Web Token client answers inside AcquireToken's Start, the OAuth 2
      // client from its "token request" thread (client credentials) or later from its
      // listener or timer thread; the answer wakes the wait.
      wait->Wait(timeout);
      component->RemoveTokenWait(wait);
      if (!TakeTokenAnswer(*component, *wait))
        throw Exception("No token arrived from the token component within " + std::to_string(timeout) + " ms.");
    }
    std::lock_guard lock(FTokenLock);
    if (FTokenFailed) throw Exception(FTokenError);
    if (FAuthToken.empty()) throw Exception("The token component gave no token.");
    token = FAuthToken;
    type = FAuthTokenType;
  }
  // For this request only: the caller's header lines stay as the caller set them, so
  // a token dropped later never goes out again with them.
  FRequestAuthorization = token.empty() ? std::string() : type + " " + token;
}

std::string TvrxIdHTTP::DoRequestAuthorization(const std::string& aURL) const {
  if (FRequestAuthorization.empty()) return {};
  // Asked for every head that would carry the line, redirects included.
  if (!vrxIsBearerTokenTarget(aURL))
    throw Exception("A bearer token goes only to https URLs or to this machine: " + vrxRedactLogSecrets(aURL));
  return FRequestAuthorization;
}

void TvrxIdHTTP::DoRequest(const std::string& aMethod, const std::string& aURL, const std::string* aSource,
                           std::string* aResponse, const TIgnoreReplies& aIgnoreReplies) {
  // Checked before a component is started: a request that could not carry its token
  // must not open a browser either.
  if ((TokenComponent() || !AuthToken().empty()) && !vrxIsBearerTokenTarget(aURL))
    throw Exception("A bearer token goes only to https URLs or to this machine: " +
                    vrxRedactLogSecrets(aURL));
  struct TForgetAuthorization {
    std::string& Value;
    ~TForgetAuthorization() { Value.clear(); }
  } forget{FRequestAuthorization};
  FRequestAuthorization.clear();
  DoTokenAuthorization();
  ApplyLog();
  TIdHTTP::DoRequest(aMethod, aURL, aSource, aResponse, aIgnoreReplies);
}

void TvrxIdHTTP::SetLogSecrets(std::shared_ptr<TvrxLogSecrets> aSecrets) {
  if (!aSecrets) return;
  FLogSecrets = std::move(aSecrets);
  if (FLogIntercept) FLogIntercept->SetSecrets(FLogSecrets);
}

void TvrxIdHTTP::AddRequestSecrets() {
  // The request's own credentials: Basic ones, the token step's, a token or a key in
  // a header line (a service's API key, pass phrase or signature header). Registered
  // whether or not the log is on: the error texts of a caller that shares these
  // values (SetLogSecrets) hide them too.
  const TIdHTTPRequest& request = Request();
  AddLogSecret(request.Password, "password");
  AddLogSecret(ProxyParams.ProxyPassword, "password");
  if (request.BasicAuthentication) AddLogSecret(vrxEncodeBase64(request.Username + ":" + request.Password), "Basic");
  auto addCredential = [this](std::string_view aValue) {
    const size_t blank = aValue.find(' ');
    if (blank == std::string_view::npos) AddLogSecret(aValue);
    else AddLogSecret(aValue.substr(blank + 1), aValue.substr(0, blank));
  };
  addCredential(FRequestAuthorization);
  for (const std::string& line : request.CustomHeaders.Lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (SameText(name, "authorization"))
      addCredential(value);
    else if (vrxRedactLogSecrets(line) != line)  // a line the name rules hide
      AddLogSecret(value);
  }
}

void TvrxIdHTTP::ApplyLog() {
  AddRequestSecrets();
  if (Log) {
    if (!FLogIntercept) {
      auto log = std::make_shared<TvrxIdLogFileClient>();
      log->FileName = FLogOptions.FileName;
      log->SetSecrets(FLogSecrets);
      log->SetActive(true);
      FLogIntercept = std::move(log);
    }
    // The log frames the answer as far as the answer reader takes it.
    FLogIntercept->SetMaxHeadBytes(MaxHeaderBytes);
    SetIntercept(FLogIntercept);
  } else if (FLogIntercept || Intercept()) {
    SetIntercept(nullptr);
    FLogIntercept.reset();
  }
}

void TvrxIdHTTP::DoPrepareIOHandler(const std::string& aURL) {
  if (UpperCase(aURL.substr(0, 5)) == "HTTPS") {
    if (!FTLSHandler) FTLSHandler = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
    ConfigureTLSHandler();
    SetIOHandler(FTLSHandler);
    if (FProxy.Enabled) ApplyProxy(*FTLSHandler);
    else FTLSHandler->TransparentProxy.reset();
    return;
  }
  // A plain request drops the TLS handler; a later https request makes a new one.
  SetIOHandler(nullptr);
  FTLSHandler.reset();
  if (FProxy.Enabled) {
    if (!FProxyIOHandler) FProxyIOHandler = std::make_shared<TIdIOHandlerStack>();
    ApplyProxy(*FProxyIOHandler);
    SetIOHandler(FProxyIOHandler);
  }
}

void TvrxIdHTTP::ConfigureTLSHandler() {
  TIdSSLOptions& ssl = FTLSHandler->SSLOptions;
  const TvrxTLSVersionRange range = vrxTLSVersionRange(FTLSOptions.Version);
  ssl.MinVersion = range.Min;
  ssl.MaxVersion = range.Max;
  ssl.RootCertFile = FTLSOptions.RootCertFile;
  ssl.CertFile = FTLSOptions.CertFile;
  ssl.KeyFile = FTLSOptions.KeyFile;
  ssl.VerifyPeer = FTLSOptions.VerifyCertificate;
  ssl.VerifyDepth = FTLSOptions.VerifyDepth;
  FTLSHandler->PassThrough = false;
  FTLSHandler->OnGetPassword = [this](std::string& aPassword) { DoGetSSLPassword(aPassword); };
}

void TvrxIdHTTP::ApplyProxy(TIdIOHandlerSocket& aHandler) {
  if (FProxy.ProxyType == pxyHTTP) {
    if (!FProxyHTTP) FProxyHTTP = std::make_shared<TIdConnectThroughHttpProxy>();
    FProxyHTTP->Host = FProxy.Host;
    FProxyHTTP->Port = FProxy.Port;
    FProxyHTTP->Username = FProxy.Username;
    FProxyHTTP->Password = FProxy.Password;
    FProxyHTTP->SetEnabled(FProxy.Enabled);
    aHandler.TransparentProxy = FProxyHTTP;
    FProxySocks.reset();
    return;
  }
  if (!FProxySocks) FProxySocks = std::make_shared<TIdSocksInfo>();
  FProxySocks->Host = FProxy.Host;
  FProxySocks->Port = FProxy.Port;
  FProxySocks->Authentication = FProxy.Username.empty() ? saNoAuthentication : saUsernamePassword;
  FProxySocks->Username = FProxy.Username;
  FProxySocks->Password = FProxy.Password;
  FProxySocks->Version = FProxy.ProxyType == pxySocks4 ? svSocks4 : FProxy.ProxyType == pxySocks4A ? svSocks4A : svSocks5;
  aHandler.TransparentProxy = FProxySocks;
  FProxyHTTP.reset();
}

// ---- TvrxHTTPClient ----

void TvrxHTTPClient::RefreshToken(const std::string& aToken) {
  TvrxHTTPComponentClientAuthToken_Base* oauth = Authentication().Token.OAuth;
  if (!oauth) return;
  // The refresh runs in this thread: its answer is here when Refresh returns (none
  // when a handler took the refresh over).
  TvrxAuthTokenUse use(*oauth);
  if (!use.Entered()) throw Exception("The token component was destroyed.");
  // The refresh names the token this client holds, the one a server refused: when
  // the component holds a newer one (another client's refresh brought it), that one
  // comes back and nothing is sent.
  const std::string refused = AuthToken();
  auto wait = std::make_shared<TvrxAuthTokenWait>();
  oauth->RefreshRefused(refused, aToken, wait);
  TakeTokenAnswer(*oauth, *wait);
}

void TvrxHTTPClient::OnAuthTokenEvent(TComponent* Sender, const std::string& TokenType, const std::string& Token,
                                      const std::string& Data) {
  TvrxIdHTTP::OnAuthTokenEvent(Sender, TokenType, Token, Data);
  // An empty token went on to the error handling, and its event.
  if (!Token.empty() && OnAuthToken) OnAuthToken(Sender, TokenType, Token, Data);
}

void TvrxHTTPClient::OnAuthTokenErrorEvent(TComponent* Sender, const std::string& Error,
                                           const std::string& ErrorDescription, const std::string& Data) {
  TvrxIdHTTP::OnAuthTokenErrorEvent(Sender, Error, ErrorDescription, Data);
  if (OnAuthTokenError) OnAuthTokenError(Sender, Error, ErrorDescription, Data);
}

}  // namespace vrx
