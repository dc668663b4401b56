#include "auth/oauth/vrxHTTP_OAuth2_Client.h"

#include "auth/oauth/vrxHTTP_OAuth2_Helpers.h"
#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "core/base/vrxBase_Encoding.h"
#include "http/vrxHTTP_Const.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <map>

namespace vrx {

namespace {

// ---- texts ----
// What the browser shows after the redirect: never a token, a code or a text of the
// authorization server.
const char* const kBrowserSuccess = "The operation was successful, you can close your browser now.";
const char* const kBrowserFailure = "The authorization failed, you can close your browser now.";
const char* const kBrowserCodeTaken = "The authorization code was received, you can close your browser now.";
const char* const kBrowserNoAuthorization = "No authorization is under way.";
const char* const kBrowserDuplicate = "The redirect carries a parameter twice.";
const char* const kBrowserOtherState = "The redirect does not belong to the authorization under way.";
// Error events.
const char* const kInvalidRequest = "invalid_request";
const char* const kInvalidResponse = "invalid_response";
const char* const kTokenURLNotHTTPS = "The token URL must use https.";
const char* const kNoCode = "The redirect carries no code.";
const char* const kTimerException = "TimerException";
const char* const kNoRefreshTokenHeld = "The component holds no refresh token for this grant.";
const char* const kRefreshStopped = "The token component was stopped while the refresh was under way.";
const char* const kRefreshOfReplacedGrant = "A new grant began while the refresh was under way.";

// The run whose token answer this thread reports (AcceptTokenAnswer), for the check
// the hand-out makes under its own lock (IsTokenReportCurrent).
struct TOAuth2ReportRun {
  const TvrxHTTPComponentClient_OAuth2* Component;
  uint64_t Run;
};
thread_local const TOAuth2ReportRun* tOAuth2ReportRun = nullptr;
// The component whose refresh failure this thread reports to the token base
// (IsRefreshErrorReport), for the one DoEventAuthTokenError call of that report.
thread_local const TvrxHTTPComponentClient_OAuth2* tOAuth2RefreshError = nullptr;
struct TRefreshErrorScope {
  const TvrxHTTPComponentClient_OAuth2* Outer = tOAuth2RefreshError;
  explicit TRefreshErrorScope(const TvrxHTTPComponentClient_OAuth2* aComponent) { tOAuth2RefreshError = aComponent; }
  ~TRefreshErrorScope() { tOAuth2RefreshError = Outer; }
};

// The timer takes whole milliseconds in 32 bits.
constexpr int64_t kMaxTimerSeconds = 2147483;
constexpr int32_t kTokenReadTimeoutMs = 10000;

bool IsHTTPSURL(const std::string& aURL) { return UpperCase(aURL.substr(0, 5)) == "HTTPS"; }

std::string WithStatus(const std::string& aDescription, int32_t aStatus) {
  const std::string status = "HTTP status " + std::to_string(aStatus);
  return aDescription.empty() ? status : aDescription + " (" + status + ")";
}

}  // namespace

// ---- options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2_Options, TPersistent, {
  ClientId = s->ClientId;
  ClientSecret = s->ClientSecret;
  Username = s->Username;
  Password = s->Password;
  GrantType = s->GrantType;
})

std::string TvrxHTTPOAuth2_Options::State() {
  if (FState.empty()) FState = vrxNewGuidText();
  return FState;
}

VRX_ASSIGN_OR_PARENT(TvrxHTTPClient_Options, TPersistent, {
  LogOptions.Assign(s->LogOptions);
  TLSOptions.Assign(s->TLSOptions);
  TokenRequestTimeoutMs = s->TokenRequestTimeoutMs;
})

// ---- the component ----

TvrxHTTPComponentClient_OAuth2::TvrxHTTPComponentClient_OAuth2(TComponent* aOwner)
    : TvrxHTTPComponentClient_OAuth(aOwner) {}

TvrxHTTPComponentClient_OAuth2::~TvrxHTTPComponentClient_OAuth2() = default;

void TvrxHTTPComponentClient_OAuth2::BeforeDestroy() {
  FGate->Close();
  // The consumers' waits end and no new one begins; then the request under way ends
  // (destruction waits on no provider), and the consumers inside, the one that ran
  // that request among them, leave before anything is freed.
  CloseTokenHandOut();
  EndRun(true);
  WaitForTokenUsers();
  std::unique_ptr<TvrxTimer> timer;
  {
    std::lock_guard lock(FTimerLock);
    timer = std::move(FTimer);
  }
  // Waits for a refresh under way.
  vrxFreeThread(timer);
  TvrxHTTPComponentClient_OAuth::BeforeDestroy();
}

void TvrxHTTPComponentClient_OAuth2::Start() { DoStart(); }

void TvrxHTTPComponentClient_OAuth2::Stop() {
  // The requests under way end first, so that the listener's threads (a redirect
  // exchanging its code) are free when the listener stops.
  EndRun();
  DropTokens("Stopped", "The token component was stopped.");
  TvrxHTTPComponentClient_OAuth::Stop();
}

void TvrxHTTPComponentClient_OAuth2::EndRun(bool aClose) {
  std::lock_guard timer(FTimerLock);
  {
    std::lock_guard lock(FLock);
    ++FRun;
    if (aClose) FClosed = true;
    FPendingState.clear();
    FCodeVerifier.clear();
    // Abort only closes the connection: the request's thread raises and unwinds.
    for (TvrxIdHTTP* http : FRequests) http->Abort();
  }
  if (FTimer) FTimer->SetEnabled(false);
}

bool TvrxHTTPComponentClient_OAuth2::IsTokenReportCurrent() const {
  const TOAuth2ReportRun* report = tOAuth2ReportRun;
  return !report || report->Component != this || IsCurrentRun(report->Run);
}

bool TvrxHTTPComponentClient_OAuth2::IsRefreshErrorReport() const {
  if (tOAuth2RefreshError != this) return false;
  // Asked once: a report that a handler of this one makes is its own.
  tOAuth2RefreshError = nullptr;
  return true;
}

bool TvrxHTTPComponentClient_OAuth2::StartWaitsOnPeer() const {
  return FOAuth2Options.GrantType == auth2ClientCredentials;
}

bool TvrxHTTPComponentClient_OAuth2::SendsClientSecretInBody() const {
  // RFC 6749 2.3.1: "The client MUST NOT use more than one authentication method in
  // each request." With Username set the Basic credentials authenticate the client,
  // and the secret stays out of the body.
  return !FOAuth2Options.ClientSecret.empty() && FOAuth2Options.Username.empty();
}

bool TvrxHTTPComponentClient_OAuth2::IsCurrentRun(uint64_t aRun) const {
  std::lock_guard lock(FLock);
  return aRun == FRun;
}

uint64_t TvrxHTTPComponentClient_OAuth2::CurrentRun() const {
  std::lock_guard lock(FLock);
  return FRun;
}

void TvrxHTTPComponentClient_OAuth2::DoStart() {
  {
    std::lock_guard lock(FLock);
    FRefreshToken.clear();
    FCurrent = TvrxAuthToken();
    FGrantedScope.clear();
    ++FGrant;
    ++FGrantStep;
  }
  try {
    if (FOAuth2Options.GrantType == auth2ClientCredentials) {
      // No redirect comes for this grant: no listener is opened for it.
      int32_t status = 0;
      std::string text, body;
      DoRequestAccessToken(std::string(), status, text, body);
      return;
    }
    DoStartLocalServer();
    DoAuthorizeCode();
  } catch (...) {
    {
      std::lock_guard lock(FLock);
      FPendingState.clear();
      FCodeVerifier.clear();
    }
    DoStopLocalServer();
    throw;
  }
}

void TvrxHTTPComponentClient_OAuth2::DoAuthorizeCode() {
  if (AuthorizationServerOptions().AuthURL.empty()) throw Exception(S_ERROR_AUTHENTICATION_URL_IS_EMPTY);
  if (AuthorizationServerOptions().TokenURL.empty()) throw Exception(S_ERROR_TOKEN_URL_IS_EMPTY);
  if (FOAuth2Options.ClientId.empty()) throw Exception(S_ERROR_CLIENT_ID_IS_EMPTY);
  FOAuth2Options.SetState(std::string());
  const std::string state = FOAuth2Options.State();
  uint64_t authorization;
  {
    std::lock_guard lock(FLock);
    FPendingState = state;
    FCodeVerifier = vrxOAuth2NewCodeVerifier();
    FCodeRun = FRun;
    authorization = ++FAuthorization;
  }
  std::string url = GetAuthorizeCodeURL();
  if (!DoEventBeforeAuthorizeCode(url)) return;
  std::string why;
  std::shared_ptr<TGate> gate = FGate;
  const bool opened = vrxOpenWebBrowser(url, &why, [gate, authorization](int aExitStatus) {
    gate->Call([&](TvrxHTTPComponentClient_OAuth& c) {
      static_cast<TvrxHTTPComponentClient_OAuth2&>(c).BrowserEnded(authorization, aExitStatus);
    });
  });
  // No browser is no hang: the flow ends and its consumer hears why.
  if (!opened) BrowserEnded(authorization, -1, why);
}

void TvrxHTTPComponentClient_OAuth2::BrowserEnded(uint64_t aAuthorization, int aExitStatus, const std::string& aWhy) {
  if (aExitStatus == 0) return;
  std::string state;
  {
    std::lock_guard lock(FLock);
    // The browser's end matters only while its authorization waits for the redirect.
    if (aAuthorization != FAuthorization || FPendingState.empty()) return;
    state.swap(FPendingState);
    FCodeVerifier.clear();
  }
  DoStopLocalServer();
  const std::string why =
      !aWhy.empty() ? aWhy : "The browser opener ended with status " + std::to_string(aExitStatus) + ".";
  DoEventErrorAuthorizeCode(S_ERROR_CANNOT_OPEN_WEBBROWSER, why, std::string(), state, std::string());
}

std::string TvrxHTTPComponentClient_OAuth2::BeginAuthorization(const std::string& aState) {
  FOAuth2Options.SetState(aState);
  {
    std::lock_guard lock(FLock);
    FPendingState = aState;
    FCodeVerifier = vrxOAuth2NewCodeVerifier();
    FCodeRun = FRun;
    ++FAuthorization;
  }
  return GetAuthorizeCodeURL();
}

std::string TvrxHTTPComponentClient_OAuth2::GetAuthorizeCodeURL() {
  std::string state, verifier;
  {
    std::lock_guard lock(FLock);
    state = FPendingState;
    verifier = FCodeVerifier;
  }
  TvrxOAuth2Fields fields = {{"response_type", "code"}};
  if (!FOAuth2Options.ClientId.empty()) fields.emplace_back("client_id", FOAuth2Options.ClientId);
  const std::string redirect = LocalServerOptions().GetURL();
  if (!redirect.empty()) fields.emplace_back("redirect_uri", redirect);
  const std::string scope = AuthorizationServerOptions().GetScopeUnEncoded();
  if (!scope.empty()) fields.emplace_back("scope", scope);
  fields.emplace_back("state", state);
  // RFC 7636: the code is worth nothing to whoever intercepts the redirect.
  fields.emplace_back("code_challenge", vrxOAuth2CodeChallenge(verifier));
  fields.emplace_back("code_challenge_method", "S256");
  return vrxOAuth2AddQuery(AuthorizationServerOptions().AuthURL, fields);
}

// ---- token requests ----

TvrxHTTPComponentClient_OAuth2::TTokenReply TvrxHTTPComponentClient_OAuth2::PostTokenRequest(
    const std::string& aURL, const std::string& aParameters, uint64_t aRun, bool* aSent) {
  TvrxIdHTTP http;
  TTokenReply reply;
  reply.Secrets = std::make_shared<TvrxLogSecrets>();
  http.SetLogSecrets(reply.Secrets);
  if (!FOAuth2Options.Username.empty()) {
    // RFC 6749 2.3.1: the client id and password are form-encoded before they go
    // into the Basic credentials.
    http.Request().BasicAuthentication = true;
    http.Request().Username = vrxURLEncode(FOAuth2Options.Username);
    http.Request().Password = vrxURLEncode(FOAuth2Options.Password);
  }
  http.Request().Accept = "application/json";
  http.Request().ContentType = "application/x-www-form-urlencoded";
  http.SetTLSOptions(FHTTPClientOptions.TLSOptions);
  http.Log = !FHTTPClientOptions.LogOptions.FileName.empty();
  http.SetLogOptions(FHTTPClientOptions.LogOptions);
  // The request's secrets, which its log and the error events hide wherever they
  // appear, each under the name it is sent with (so that a short one is still found
  // beside it). A provider repeats what it read decoded, as its form parser gave it,
  // and then in an encoding of its own (a JSON string, an HTML page, a query): the
  // matcher reads those encodings, so each value is registered once, decoded.
  reply.Secrets->Add(FOAuth2Options.ClientSecret, "client_secret");
  reply.Secrets->Add(FOAuth2Options.Password, "password");
  for (size_t at = 0; at < aParameters.size();) {
    const size_t end = std::min(aParameters.find('&', at), aParameters.size());
    const std::string_view field = std::string_view(aParameters).substr(at, end - at);
    const size_t eq = field.find('=');
    static constexpr std::string_view kSecretFields[] = {"code", "refresh_token", "code_verifier", "client_secret",
                                                         "password"};
    if (eq != std::string_view::npos &&
        std::find(std::begin(kSecretFields), std::end(kSecretFields), field.substr(0, eq)) != std::end(kSecretFields))
      reply.Secrets->Add(vrxOAuth2DecodeFormValue(field.substr(eq + 1)), field.substr(0, eq));
    at = end + 1;
  }
  http.ReadTimeout = kTokenReadTimeoutMs;
  const int32_t total = FHTTPClientOptions.TokenRequestTimeoutMs;
  http.RequestTimeoutMs = total > 0 ? total : TvrxHTTPClient_Options::kDefaultTokenRequestTimeoutMs;
  http.MaxResponseBytes = kMaxOAuth2AnswerBytes;
  {
    // Stop aborts what it finds here; a request of a run that Stop ended never starts.
    std::lock_guard lock(FLock);
    if (aRun != FRun || FClosed) throw EIdHTTPAborted("Request aborted.");
    FRequests.push_back(&http);
  }
  struct TUnregister {
    TvrxHTTPComponentClient_OAuth2& Self;
    TvrxIdHTTP* Http;
    ~TUnregister() {
      std::lock_guard lock(Self.FLock);
      Self.FRequests.erase(std::remove(Self.FRequests.begin(), Self.FRequests.end(), Http), Self.FRequests.end());
    }
  } unregister{*this, &http};
  reply.Sent = true;
  if (aSent) *aSent = true;
  try {
    reply.Body = http.Post(aURL, aParameters);
    reply.Status = http.ResponseCode();
  } catch (const EIdHTTPProtocolException& e) {
    reply.Status = e.ErrorCode();
    reply.Body = e.ErrorMessage();
  } catch (Exception& e) {
    // A failure's text may quote what the provider sent.
    e.SetMessage(reply.Secrets->Hide(e.Message()));
    throw;
  }
  reply.Answered = true;
  return reply;
}

bool TvrxHTTPComponentClient_OAuth2::DoRequestAccessToken(const std::string& aCode, int32_t& aStatus,
                                                          std::string& aText, std::string& aBody) {
  aStatus = 0;
  aText.clear();
  aBody.clear();
  const bool credentials = FOAuth2Options.GrantType == auth2ClientCredentials;
  std::string verifier;
  uint64_t run;
  {
    std::lock_guard lock(FLock);
    // A code belongs to the run of its authorization.
    run = credentials ? FRun : FCodeRun;
    if (!credentials) verifier.swap(FCodeVerifier);
  }
  TvrxOAuth2Fields fields;
  if (credentials) {
    fields.emplace_back("grant_type", "client_credentials");
    const std::string scope = AuthorizationServerOptions().GetScopeUnEncoded();
    if (!scope.empty()) fields.emplace_back("scope", scope);
  } else {
    fields.emplace_back("grant_type", "authorization_code");
    fields.emplace_back("code", aCode);
    const std::string redirect = LocalServerOptions().GetURL();
    if (!redirect.empty()) fields.emplace_back("redirect_uri", redirect);
  }
  if (!FOAuth2Options.ClientId.empty()) fields.emplace_back("client_id", FOAuth2Options.ClientId);
  if (SendsClientSecretInBody()) fields.emplace_back("client_secret", FOAuth2Options.ClientSecret);
  if (!verifier.empty()) fields.emplace_back("code_verifier", verifier);
  std::string parameters = vrxOAuth2EncodeFields(fields);
  std::string url = AuthorizationServerOptions().TokenURL;
  if (!DoEventBeforeAccessToken(url, parameters)) return false;
  if (!IsHTTPSURL(url)) {
    aStatus = 500;
    aText = kBrowserFailure;
    ReportError(false, kInvalidRequest, kTokenURLNotHTTPS, std::string(), std::string(), run);
    return false;
  }
  TTokenReply reply;
  try {
    reply = PostTokenRequest(url, parameters, run);
  } catch (...) {
    // Token failures are reported, never raised: a provider's answer cannot make
    // Start (or the listener's thread) fail.
    aStatus = 500;
    aText = kBrowserFailure;
    aBody = vrxRedactLogSecrets(vrxExceptionText(std::current_exception()));
    ReportError(false, kInvalidRequest, aBody, std::string(), std::string(), run);
    return false;
  }
  aStatus = reply.Status;
  aBody = reply.Body;
  const bool accepted = AcceptTokenAnswer(reply, false, std::string(), run);
  aText = accepted ? kBrowserSuccess : kBrowserFailure;
  return accepted;
}

bool TvrxHTTPComponentClient_OAuth2::AcceptTokenAnswer(const TTokenReply& aReply, bool aRefresh,
                                                       const std::string& aRefreshToken, uint64_t aRun,
                                                       uint64_t aGrant) {
  // An answer that comes after Stop is nobody's.
  if (!IsCurrentRun(aRun)) return false;
  if (aReply.Status < 200 || aReply.Status > 299) {
    ReportFailedReply(aReply, aRefresh, aRun);
    return false;
  }
  TvrxOAuth2TokenAnswer answer;
  TvrxOAuth2AnswerFault fault;
  try {
    fault = vrxOAuth2ReadTokenAnswer(aReply.Body, answer);
  } catch (const std::exception&) {
    // Out of memory, say: still a failed answer, reported as such.
    fault = TvrxOAuth2AnswerFault::NotJSON;
  }
  if (fault != TvrxOAuth2AnswerFault::None) {
    ReportError(aRefresh, kInvalidResponse, WithStatus(vrxOAuth2AnswerFaultText(fault), aReply.Status),
                std::string(), std::string(), aRun);
    return false;
  }
  const int64_t expiresIn = vrxOAuth2ExpiresInSeconds(answer.ExpiresIn);
  // The grant takes the answer's refresh token before any event is raised: a handler
  // (OnAuthToken, say) may refresh at once, on this thread or another, and must find
  // the token the provider just issued, not the one it just spent. The step taken
  // here is what the timer is started for below: a refresh that a handler made
  // meanwhile (or a new grant, or Stop) has taken a later one, and this answer's
  // timer would only undo it.
  std::string refreshToken;
  uint64_t step = 0;  // 0: the answer changes nothing of the grant
  // The scope this grant asked for, which an answer that names none was granted.
  const std::string asked = aRefresh ? std::string() : AuthorizationServerOptions().GetScopeUnEncoded();
  {
    std::lock_guard lock(FLock);
    if (aRun != FRun) return false;
    // A new grant begins with a token answer that is no refresh. A refresh of a grant
    // that another has replaced meanwhile counts for nobody: its token is neither
    // held nor handed out (the new grant's sign-in may be under way), and its waiters
    // hear so (RunRefresh).
    const uint64_t grant = aRefresh ? aGrant : ++FGrant;
    if (grant != FGrant) return false;
    {
      FCurrent = TvrxAuthToken{answer.TokenType, answer.AccessToken, aReply.Body};
      if (!aRefresh) FGrantedScope = answer.Scope.empty() ? asked : answer.Scope;
      // A refresh answer without a refresh token leaves the one used; one with another
      // token spends it (a provider that rotates its refresh tokens refuses it from
      // now on, and Refresh uses the new one whatever token it is given).
      FRefreshToken = aRefresh && answer.RefreshToken.empty() ? aRefreshToken : answer.RefreshToken;
      FExpiresIn = int32_t(std::min<int64_t>(expiresIn, INT32_MAX));
      refreshToken = FRefreshToken;
      step = ++FGrantStep;
    }
  }
  // The After handler may stop the component, or another thread may: the report's
  // check under the hand-out's lock then keeps the token from being held.
  const TOAuth2ReportRun reportRun{this, aRun};
  struct TReportRunScope {
    const TOAuth2ReportRun* Outer = tOAuth2ReportRun;
    explicit TReportRunScope(const TOAuth2ReportRun& aRun) { tOAuth2ReportRun = &aRun; }
    ~TReportRunScope() { tOAuth2ReportRun = Outer; }
  } scope(reportRun);
  const bool go = aRefresh ? DoEventAfterRefreshToken(answer.AccessToken, answer.TokenType, answer.ExpiresIn,
                                                      answer.RefreshToken, answer.Scope, aReply.Body)
                           : DoEventAfterAccessToken(answer.AccessToken, answer.TokenType, answer.ExpiresIn,
                                                     answer.RefreshToken, answer.Scope, aReply.Body);
  if (!go || step == 0) return true;
  StartTimer(refreshToken.empty() ? 0 : vrxOAuth2RefreshDelay(expiresIn, !aRefresh), aRun, step);
  return true;
}

void TvrxHTTPComponentClient_OAuth2::ReportFailedReply(const TTokenReply& aReply, bool aRefresh, uint64_t aRun) {
  // Whatever the server wrote may echo the request (a client_secret among it): each
  // text is redacted by the log rules and cleared of the request's secrets.
  auto redact = [&](const std::string& aText) {
    const std::string text = vrxRedactLogSecrets(aText);
    return aReply.Secrets ? aReply.Secrets->Hide(text) : text;
  };
  std::string error, description, uri;
  bool read = false;
  try {
    read = vrxOAuth2ReadErrorAnswer(aReply.Body, error, description, uri);
  } catch (const std::exception&) {
  }
  if (read) {
    ReportError(aRefresh, redact(error), WithStatus(redact(description), aReply.Status), redact(uri),
                redact(aReply.Body), aRun);
    return;
  }
  ReportError(aRefresh, kInvalidRequest, WithStatus(redact(Trim(aReply.Body)), aReply.Status), std::string(),
              std::string(), aRun);
}

void TvrxHTTPComponentClient_OAuth2::ReportError(bool aRefresh, const std::string& aError,
                                                 const std::string& aDescription, const std::string& aURI,
                                                 const std::string& aRawParams, uint64_t aRun) {
  if (!IsCurrentRun(aRun)) return;
  if (aRefresh) {
    {
      // What those that waited for this refresh are told.
      std::lock_guard lock(FLock);
      if (FFlight && !FFlight->Done && FFlight->Error.empty()) {
        FFlight->Error = aError;
        FFlight->Description = aDescription;
      }
    }
    FRefreshReported = true;
    DoEventErrorRefreshToken(aError, aDescription, aURI, aRawParams);
  } else {
    DoEventErrorAccessToken(aError, aDescription, aURI, aRawParams);
  }
}

// ---- refresh ----

void TvrxHTTPComponentClient_OAuth2::Refresh(const std::string& aRefreshToken) {
  // The call belongs to the run it began in, taken before it waits for the refresh
  // under way: one that Stop ended while it waited gives up, so that nothing is sent
  // and nothing raised for a run that is over.
  RunRefresh(std::string(), aRefreshToken, nullptr, CurrentRun());
}

void TvrxHTTPComponentClient_OAuth2::RefreshRefused(const std::string& aAccessToken, const std::string& aRefreshToken,
                                                    const TvrxAuthTokenWaitPtr& aWait) {
  RunRefresh(aAccessToken, aRefreshToken, aWait, CurrentRun());
}

void TvrxHTTPComponentClient_OAuth2::RunRefresh(const std::string& aRefused, const std::string& aRefreshToken,
                                                const TvrxAuthTokenWaitPtr& aWait, uint64_t aRun) {
  // What the caller saw when it asked: the refresh under way (whose answer, or
  // failure, is its own), and the access token its refresh replaces. A refresh token
  // that the grant no longer holds was replaced since the caller read it: the grant
  // has a newer access token than the caller's.
  TRefreshFlightPtr joined;
  std::string key;
  bool behind = false;
  {
    std::lock_guard lock(FLock);
    if (aRun != FRun) return;
    if (FFlight && !FFlight->Done && FFlight->Grant == FGrant) joined = FFlight;
    if (!aRefused.empty())
      key = aRefused;
    else if (FRefreshToken.empty() || aRefreshToken == FRefreshToken)
      key = FCurrent.Token;
    else
      behind = true;
  }
  // A caller with no refresh of its grant to wait for that would send nothing gets
  // its answer at once, not after a refresh of another grant (or a handler's).
  if (!joined && TakeRefreshShortcut(aRefused, aRefreshToken, key, behind, aWait)) return;
  std::lock_guard refresh(FRefreshLock);
  std::string token;
  uint64_t grant;
  TvrxAuthToken current;
  std::string error, description;
  TRefreshFlightPtr flight, outer;
  {
    std::lock_guard lock(FLock);
    if (aRun != FRun) return;
    if (joined && joined->Done && joined->Failed) {
      // The refresh this call waited for failed: its failure is this call's too.
      error = joined->Error;
      description = joined->Description;
    } else if (behind || (!FCurrent.Token.empty() && FCurrent.Token != key)) {
      current = FCurrent;
    } else {
      token = FRefreshToken;
      // Before the first grant, a refresh token from elsewhere (kept from an earlier
      // session) is the caller's to give; after it, only the grant's own is sent.
      if (token.empty() && FGrant == 0 && aRefused.empty()) token = aRefreshToken;
      if (token.empty()) {
        error = kInvalidRequest;
        description = kNoRefreshTokenHeld;
      } else {
        grant = FGrant;
        flight = std::make_shared<TRefreshFlight>();
        flight->Grant = grant;
        outer = FFlight;
        FFlight = flight;
      }
    }
  }
  if (!flight) {
    // Nothing sent: the caller gets the grant's newer token, or why there is none.
    if (aWait && !current.Token.empty()) aWait->AnswerToken(current);
    else if (aWait && !error.empty()) aWait->AnswerError(error, description);
    return;
  }
  // The flight ends whatever happens: its outcome stays with it for those that
  // waited, and the refresh it ran inside of (a handler's refresh) is under way again.
  TRefreshEnd end = TRefreshEnd::Failed;
  struct TLand {
    TvrxHTTPComponentClient_OAuth2& Self;
    const TRefreshFlightPtr& Flight;
    const TRefreshFlightPtr& Outer;
    const TRefreshEnd& End;
    ~TLand() {
      std::lock_guard lock(Self.FLock);
      Flight->Done = true;
      Flight->Failed = End == TRefreshEnd::Failed;
      // A failure that told nothing: an answer that counts for nobody.
      if (Flight->Failed && Flight->Error.empty()) {
        Flight->Error = kInvalidRequest;
        Flight->Description = Flight->Grant != Self.FGrant ? kRefreshOfReplacedGrant : kRefreshStopped;
      }
      if (Self.FFlight == Flight) Self.FFlight = Outer;
    }
  };
  {
    TLand land{*this, flight, outer, end};
    try {
      end = DoRefresh(token, aRun, grant);
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(FLock);
        if (flight->Error.empty()) {
          flight->Error = kInvalidRequest;
          flight->Description = vrxRedactLogSecrets(e.what());
        }
        error = flight->Error;
        description = flight->Description;
      }
      if (aWait) aWait->AnswerError(error, description);
      throw;
    }
  }
  if (!aWait) return;
  if (end == TRefreshEnd::Failed) {
    {
      std::lock_guard lock(FLock);
      error = flight->Error;
      description = flight->Description;
    }
    aWait->AnswerError(error, description);
  } else if (end == TRefreshEnd::Token) {
    {
      std::lock_guard lock(FLock);
      current = FCurrent;
    }
    if (!current.Token.empty()) aWait->AnswerToken(current);
  }
}

bool TvrxHTTPComponentClient_OAuth2::TakeRefreshShortcut(const std::string& aRefused, const std::string& aRefreshToken,
                                                         const std::string& aKey, bool aBehind,
                                                         const TvrxAuthTokenWaitPtr& aWait) {
  TvrxAuthToken current;
  {
    std::lock_guard lock(FLock);
    if (aBehind || (!FCurrent.Token.empty() && FCurrent.Token != aKey)) {
      current = FCurrent;
    } else if (!FRefreshToken.empty() || (FGrant == 0 && aRefused.empty() && !aRefreshToken.empty())) {
      return false;  // a refresh to send
    }
  }
  if (!aWait) return true;
  if (!current.Token.empty()) aWait->AnswerToken(current);
  else aWait->AnswerError(kInvalidRequest, kNoRefreshTokenHeld);
  return true;
}

TvrxHTTPComponentClient_OAuth2::TRefreshEnd TvrxHTTPComponentClient_OAuth2::DoRefresh(
    const std::string& aRefreshToken, uint64_t aRun, uint64_t aGrant) {
  FRefreshReported = false;
  // A refresh that fails leaves no timer running: the next one would only fail again
  // (with the same token), and a consumer that needs a token asks for a new grant.
  struct TStopTimerUnlessDone {
    TvrxHTTPComponentClient_OAuth2& Self;
    const std::string& Token;
    uint64_t Run;
    uint64_t Grant;
    bool Done = false;
    ~TStopTimerUnlessDone() {
      if (!Done) Self.StopTimerAfterFailure(Token, Run, Grant);
    }
  } stopTimer{*this, aRefreshToken, aRun, aGrant};
  if (!IsCurrentRun(aRun)) return TRefreshEnd::Failed;
  std::string scope;
  {
    std::lock_guard lock(FLock);
    if (aGrant == FGrant) scope = FGrantedScope;
  }
  TvrxOAuth2Fields fields = {{"grant_type", "refresh_token"}, {"refresh_token", aRefreshToken}};
  // RFC 6749 6: never a scope beyond the one granted (none: the one granted).
  if (!scope.empty()) fields.emplace_back("scope", scope);
  if (!FOAuth2Options.ClientId.empty()) fields.emplace_back("client_id", FOAuth2Options.ClientId);
  if (SendsClientSecretInBody()) fields.emplace_back("client_secret", FOAuth2Options.ClientSecret);
  std::string parameters = vrxOAuth2EncodeFields(fields);
  std::string url = AuthorizationServerOptions().TokenURL;
  if (!DoEventBeforeRefreshToken(url, parameters)) {
    // The handler took the refresh over: nothing failed.
    stopTimer.Done = true;
    return TRefreshEnd::Handled;
  }
  if (!IsHTTPSURL(url)) {
    ReportError(true, kInvalidRequest, kTokenURLNotHTTPS, std::string(), std::string(), aRun);
    return TRefreshEnd::Failed;
  }
  bool sent = false;
  TTokenReply reply;
  try {
    reply = PostTokenRequest(url, parameters, aRun, &sent);
  } catch (...) {
    // Stop cut the refresh off after it went out: the provider may have spent the
    // token (and may revoke the grant when it sees it again).
    if (sent && !IsCurrentRun(aRun)) ForgetRefreshToken(aRefreshToken, aGrant);
    throw;
  }
  if (!IsCurrentRun(aRun)) {
    ForgetRefreshToken(aRefreshToken, aGrant);
    return TRefreshEnd::Failed;
  }
  stopTimer.Done = AcceptTokenAnswer(reply, true, aRefreshToken, aRun, aGrant);
  return stopTimer.Done ? TRefreshEnd::Token : TRefreshEnd::Failed;
}

void TvrxHTTPComponentClient_OAuth2::ForgetRefreshToken(const std::string& aRefreshToken, uint64_t aGrant) {
  std::lock_guard lock(FLock);
  if (aGrant == FGrant && FRefreshToken == aRefreshToken) FRefreshToken.clear();
}

void TvrxHTTPComponentClient_OAuth2::OnTimerEvent(TvrxTimer* /*Sender*/) {
  // The tick belongs to the run that started the timer: one that Stop ended while the
  // tick waited for the refresh under way gives up.
  uint64_t run;
  {
    std::lock_guard lock(FTimerLock);
    run = FTimerRun;
    if (FTimer) FTimer->SetEnabled(false);
  }
  // The tick replaces the access token current now: when the refresh under way (a
  // consumer's) replaces it first, the tick sends nothing (that refresh's answer
  // started the timer anew).
  std::string current, token;
  {
    std::lock_guard lock(FLock);
    if (run != FRun || FRefreshToken.empty()) return;
    current = FCurrent.Token;
    token = FRefreshToken;
  }
  try {
    RunRefresh(current, token, nullptr, run);
  } catch (const std::exception& e) {
    // Reported once: a failure the refresh events told of already (a handler that
    // raised while reporting it) is not told again; one after Stop (the request it
    // aborted) is told to nobody.
    if (FRefreshReported || !IsCurrentRun(run)) return;
    try {
      OnTimerExceptionEvent(nullptr, Exception(vrxRedactLogSecrets(e.what())));
    } catch (...) {
    }
  }
}

void TvrxHTTPComponentClient_OAuth2::OnTimerExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  // A refresh's failure: the waits of a token request under way go on.
  TRefreshErrorScope refreshError(this);
  DoEventAuthTokenError(kTimerException, E.Message(), std::string());
}

void TvrxHTTPComponentClient_OAuth2::StartTimer(int64_t aSeconds, uint64_t aRun, uint64_t aStep) {
  std::lock_guard lock(FTimerLock);
  {
    // Checked under the timer's lock, which Stop holds while it ends the run.
    std::lock_guard grant(FLock);
    if (aRun != FRun || aStep != FGrantStep) return;
  }
  if (aSeconds <= 0 || aSeconds > kMaxTimerSeconds) {
    if (FTimer) FTimer->SetEnabled(false);
    return;
  }
  if (!FTimer) {
    FTimer = std::make_unique<TvrxTimer>();
    FTimer->SetDebugName("OAuth2 Timer");
    FTimer->OnTimer = [this](TvrxTimer* t) { OnTimerEvent(t); };
    FTimer->OnException = [this](TvrxTimer* t, const Exception& e) { OnTimerExceptionEvent(t, e); };
  }
  if (FTimer->Enabled()) FTimer->SetEnabled(false);
  FTimerRun = aRun;
  FTimer->SetInterval(int32_t(aSeconds * 1000));
  FTimer->SetEnabled(true);
}

void TvrxHTTPComponentClient_OAuth2::StopTimer() {
  std::lock_guard lock(FTimerLock);
  if (FTimer) FTimer->SetEnabled(false);
}

void TvrxHTTPComponentClient_OAuth2::StopTimerAfterFailure(const std::string& aRefreshToken, uint64_t aRun,
                                                           uint64_t aGrant) {
  std::lock_guard timer(FTimerLock);
  {
    // Only the failure of the grant's current token ends the grant's refreshes: a
    // refresh of an ended run, of an earlier grant or with a token the grant no
    // longer holds says nothing of the grant as it is now.
    std::lock_guard lock(FLock);
    if (aRun != FRun || aGrant != FGrant || aRefreshToken != FRefreshToken) return;
    // An answer whose events are still under way (this refresh was made from one of
    // its handlers) starts no timer after this.
    ++FGrantStep;
  }
  if (FTimer) FTimer->SetEnabled(false);
}

std::string TvrxHTTPComponentClient_OAuth2::RefreshTokenValue() const {
  std::lock_guard lock(FLock);
  return FRefreshToken;
}

bool TvrxHTTPComponentClient_OAuth2::RefreshTimerActive() const {
  std::lock_guard lock(FTimerLock);
  return FTimer && FTimer->Enabled();
}

// ---- the redirect ----

void TvrxHTTPComponentClient_OAuth2::AnswerBrowser(TIdHTTPResponseInfo& aResponse, int32_t aStatus,
                                                   const std::string& aText, bool aHTML) {
  aResponse.ResponseNo = aStatus;
  // The component's texts go as plain text, so that nothing in them is read as
  // markup.
  aResponse.ContentType = aHTML ? "text/html" : "text/plain";
  aResponse.CharSet = "utf-8";
  aResponse.ContentText = aText;
}

void TvrxHTTPComponentClient_OAuth2::OnHTTPCommandGetEvent(TIdContext& /*AContext*/, TIdHTTPRequestInfo& ARequestInfo,
                                                           TIdHTTPResponseInfo& AResponseInfo) {
  // The listener takes its redirect path only (no favicon, no other document).
  if (ARequestInfo.Document != RedirectPath()) {
    AResponseInfo.ResponseNo = 404;
    return;
  }
  std::map<std::string, std::string> values;
  std::map<std::string, int> counts;
  std::string rawParams;
  for (const std::string& param : ARequestInfo.Params) {
    if (!rawParams.empty()) rawParams += "\r\n";
    rawParams += param;
    const size_t eq = param.find('=');
    const std::string name = param.substr(0, eq);
    values[name] = eq == std::string::npos ? std::string() : param.substr(eq + 1);
    ++counts[name];
  }
  // A code or state given twice could be read two ways; the authorization server
  // never sends that.
  for (const char* name : {"code", "state", "error"}) {
    if (counts[name] > 1) {
      AnswerBrowser(AResponseInfo, 400, kBrowserDuplicate);
      return;
    }
  }
  const std::string& code = values["code"];
  const std::string& state = values["state"];
  const std::string& error = values["error"];
  std::string expected;
  {
    std::lock_guard lock(FLock);
    expected = FPendingState;
  }
  if (expected.empty()) {
    AnswerBrowser(AResponseInfo, 400, kBrowserNoAuthorization);
    return;
  }
  // Another state is no redirect of this authorization: a page the user happens to
  // visit can send one (an image tag will do), so it is refused without a word to
  // the consumer, and the authorization goes on waiting for its own redirect.
  if (!vrxSecretEquals(state, expected)) {
    AnswerBrowser(AResponseInfo, 400, kBrowserOtherState);
    return;
  }
  uint64_t run;
  {
    // The state is used up here: one redirect per authorization.
    std::lock_guard lock(FLock);
    if (FPendingState != expected) {
      AnswerBrowser(AResponseInfo, 400, kBrowserNoAuthorization);
      return;
    }
    FPendingState.clear();
    run = FCodeRun;
    if (!error.empty() || code.empty()) FCodeVerifier.clear();
  }
  if (!error.empty() || code.empty()) {
    DoEventErrorAuthorizeCode(error.empty() ? kInvalidRequest : error,
                              error.empty() ? kNoCode : values["error_description"], values["error_uri"], state,
                              rawParams);
    DoStopLocalServer();
    AnswerBrowser(AResponseInfo, error.empty() ? 400 : 200, kBrowserFailure);
    return;
  }
  // The token request follows whatever the handler sets: the code is worth nothing
  // without this client's PKCE verifier.
  DoEventAfterAuthorizeCode(code, state, values["scope"], rawParams);
  int32_t status = 0;
  std::string text, body;
  DoRequestAccessToken(code, status, text, body);
  // Stop came while the code was exchanged: the flow is over, no event follows.
  if (!IsCurrentRun(run)) {
    AnswerBrowser(AResponseInfo, 503, kBrowserFailure);
    return;
  }
  if (status == 0) {
    // OnBeforeAccessToken took the request over.
    status = 200;
    text = kBrowserCodeTaken;
  }
  const std::string ownText = text;
  DoEventHTTPResponse(status, text);
  // A text the handler wrote is its page; the component's own texts are plain.
  AnswerBrowser(AResponseInfo, status, text, text != ownText);
}

// ---- event dispatchers ----

bool TvrxHTTPComponentClient_OAuth2::DoEventBeforeAuthorizeCode(std::string& URL) {
  bool handled = false;
  if (OnBeforeAuthorizeCode) OnBeforeAuthorizeCode(this, URL, handled);
  return !handled;
}

bool TvrxHTTPComponentClient_OAuth2::DoEventAfterAuthorizeCode(const std::string& Code, const std::string& State,
                                                               const std::string& Scope,
                                                               const std::string& RawParams) {
  bool handled = false;
  if (OnAfterAuthorizeCode) OnAfterAuthorizeCode(this, Code, State, Scope, RawParams, handled);
  return !handled;
}

bool TvrxHTTPComponentClient_OAuth2::RaiseBeforeToken(const TvrxOnAuth2BeforeAccessToken& aEvent, std::string& URL,
                                                      std::string& Parameters) {
  bool handled = false;
  if (aEvent) aEvent(this, URL, Parameters, handled);
  return !handled;
}

bool TvrxHTTPComponentClient_OAuth2::RaiseAfterToken(const TvrxOnAuth2AfterAccessToken& aEvent,
                                                     const std::string& Access_Token, const std::string& Token_Type,
                                                     const std::string& Expires_In, const std::string& Refresh_Token,
                                                     const std::string& Scope, const std::string& RawParams) {
  bool handled = false;
  if (aEvent) aEvent(this, Access_Token, Token_Type, Expires_In, Refresh_Token, Scope, RawParams, handled);
  if (handled) return false;
  DoEventAuthToken(Token_Type, Access_Token, RawParams);
  return true;
}

void TvrxHTTPComponentClient_OAuth2::RaiseErrorToken(const TvrxOnAuth2ErrorAccessToken& aEvent,
                                                     const std::string& Error, const std::string& Error_Description,
                                                     const std::string& Error_URI, const std::string& RawParams,
                                                     bool aRefresh) {
  if (aEvent) aEvent(this, Error, Error_Description, Error_URI, RawParams);
  // Set after the user's handler ran: a report that handler makes is its own.
  TRefreshErrorScope refreshError(aRefresh ? this : tOAuth2RefreshError);
  DoEventAuthTokenError(Error, Error_Description, RawParams);
}

bool TvrxHTTPComponentClient_OAuth2::DoEventBeforeAccessToken(std::string& URL, std::string& Parameters) {
  return RaiseBeforeToken(OnBeforeAccessToken, URL, Parameters);
}

bool TvrxHTTPComponentClient_OAuth2::DoEventAfterAccessToken(const std::string& Access_Token,
                                                             const std::string& Token_Type,
                                                             const std::string& Expires_In,
                                                             const std::string& Refresh_Token,
                                                             const std::string& Scope, const std::string& RawParams) {
  return RaiseAfterToken(OnAfterAccessToken, Access_Token, Token_Type, Expires_In, Refresh_Token, Scope, RawParams);
}

void TvrxHTTPComponentClient_OAuth2::DoEventErrorAccessToken(const std::string& Error,
                                                             const std::string& Error_Description,
                                                             const std::string& Error_URI,
                                                             const std::string& RawParams) {
  RaiseErrorToken(OnErrorAccessToken, Error, Error_Description, Error_URI, RawParams);
}

bool TvrxHTTPComponentClient_OAuth2::DoEventBeforeRefreshToken(std::string& URL, std::string& Parameters) {
  return RaiseBeforeToken(OnBeforeRefreshToken, URL, Parameters);
}

bool TvrxHTTPComponentClient_OAuth2::DoEventAfterRefreshToken(const std::string& Access_Token,
                                                              const std::string& Token_Type,
                                                              const std::string& Expires_In,
                                                              const std::string& Refresh_Token,
                                                              const std::string& Scope,
                                                              const std::string& RawParams) {
  return RaiseAfterToken(OnAfterRefreshToken, Access_Token, Token_Type, Expires_In, Refresh_Token, Scope, RawParams);
}

void TvrxHTTPComponentClient_OAuth2::DoEventErrorRefreshToken(const std::string& Error,
                                                              const std::string& Error_Description,
                                                              const std::string& Error_URI,
                                                              const std::string& RawParams) {
  RaiseErrorToken(OnErrorRefreshToken, Error, Error_Description, Error_URI, RawParams, true);
}

void TvrxHTTPComponentClient_OAuth2::DoEventHTTPResponse(int32_t& Code, std::string& Text) {
  if (OnHTTPResponse) OnHTTPResponse(this, Code, Text);
}

void TvrxHTTPComponentClient_OAuth2::DoEventErrorAuthorizeCode(const std::string& Error,
                                                               const std::string& Error_Description,
                                                               const std::string& Error_URI,
                                                               const std::string& State,
                                                               const std::string& RawParams) {
  if (OnErrorAuthorizeCode) OnErrorAuthorizeCode(this, Error, Error_Description, Error_URI, State, RawParams);
  DoEventAuthTokenError(Error, Error_Description, RawParams);
}

}  // namespace vrx
