#include "http/vrxHTTP_Client.h"

#include "platform/rtl/SysUtils.h"

namespace vrx {

void TvrxHttpLogFile::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHttpLogFile*>(&aSource))
    FileName = s->FileName;
  else
    TPersistent::Assign(aSource);
}

void TvrxHTTPAuthentication_Token::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTPAuthentication_Token*>(&aSource))
    ReadTimeout = s->ReadTimeout;
  else
    TPersistent::Assign(aSource);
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

void TvrxIdHTTP::OnAuthTokenEvent(TComponent* /*Sender*/, const std::string& TokenType, const std::string& Token,
                                  const std::string& /*Data*/) {
  FAuthTokenType = TokenType;
  FAuthToken = Token;
}

void TvrxIdHTTP::OnAuthTokenErrorEvent(TComponent* /*Sender*/, const std::string& Error,
                                       const std::string& ErrorDescription, const std::string& /*Data*/) {
  throw Exception("Error " + Error + ". " + ErrorDescription);
}

void TvrxIdHTTP::SetAuthToken(const std::string& aToken, const std::string& aTokenType, TDateTime aExpiry) {
  FAuthToken = aToken;
  FAuthTokenType = aTokenType;
  FAuthTokenExpiry = aExpiry;
}

void TvrxIdHTTP::DoTokenAuthorization() {
  if (FAuthToken.empty()) return;
  auto& lines = Request().CustomHeaders.Lines;
  for (size_t i = lines.size(); i-- > 0;)
    if (SameText(lines[i].substr(0, 13), "authorization")) lines.erase(lines.begin() + std::ptrdiff_t(i));
  lines.push_back("Authorization: " + FAuthTokenType + " " + FAuthToken);
}

void TvrxIdHTTP::DoRequest(const std::string& aMethod, const std::string& aURL, const std::string* aSource,
                           std::string* aResponse, const TIgnoreReplies& aIgnoreReplies) {
  DoTokenAuthorization();
  ApplyLog();
  TIdHTTP::DoRequest(aMethod, aURL, aSource, aResponse, aIgnoreReplies);
}

void TvrxIdHTTP::ApplyLog() {
  if (Log) {
    if (!FLogIntercept) {
      auto log = std::make_shared<TvrxIdLogFileClient>();
      log->FileName = FLogOptions.FileName;
      log->SetActive(true);
      FLogIntercept = std::move(log);
    }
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

}  // namespace vrx
