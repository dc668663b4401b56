// The OAuth 2 client (RFC 6749): obtains access tokens by the authorization-code
// grant (through the user's browser and the local redirect listener) or by the
// client-credentials grant, keeps them fresh with the refresh token on its timer,
// and reports every token through OnAuthToken and every failure through
// OnAuthTokenError.
//
// Authorization code: Start checks AuthURL, TokenURL and ClientId, starts the
// listener, makes a new state (OAuth2Options.State, a GUID from OpenSSL's generator)
// and a PKCE verifier (S256), and sends the browser to the authorization URL
// (OnBeforeAuthorizeCode may change it, or take the browser's part itself by setting
// Handled). The redirect must be a GET of the redirect URI's path (another method
// there gets 405, another path 404), carry no parameter twice and carry the state of
// the authorization under way, which it uses up. A redirect with another state (or
// none), a second redirect with the used state, or a redirect while none is under
// way is answered 400, raises no event and changes nothing: the authorization goes
// on waiting for its own redirect. A matching redirect with an error ends the flow
// (OnErrorAuthorizeCode, OnAuthTokenError) and stops the listener; a matching one
// with a code is exchanged for a token (OnAfterAuthorizeCode, then the token request
// below, then OnHTTPResponse with the browser's answer, a short plain text that
// never shows the token or the code; a text the handler sets there goes out as
// text/html). The listener keeps running afterwards until Stop.
//
// Client credentials: Start sends the token request at once, in the caller's thread
// (a consumer's token hand-out calls Start on its "token request" thread, so that
// the consumer waits only its own time for the answer).
//
// Token requests: POST to TokenURL (only https; another scheme is refused with an
// error event), form fields each percent-encoded, Username and Password (when
// Username is set) as HTTP Basic credentials in the RFC 6749 2.3.1 form (then the
// one client authentication of the request: client_secret stays out of the form),
// TLS and log options from HTTPClientOptions, 10 s read time-out, and a deadline for the whole
// request (HTTPClientOptions.TokenRequestTimeoutMs: connect, TLS, answer), so that a
// provider that sends a byte now and then holds nobody long. An answer may be
// kMaxOAuth2AnswerBytes long. Only a 2xx JSON answer whose access_token and
// token_type (of any kind: a service may issue "Bot" tokens) can go into a header
// line (kMaxOAuth2TokenChars at most) is a token (OnAfterAccessToken, then
// OnAuthToken with that type unless handled); anything else raises
// OnErrorAccessToken and OnAuthTokenError with the server's error and description
// (or "invalid_request" and the answer's text) and the HTTP status. Texts from the
// server (error, description, the raw answer) are redacted before they reach an
// error event: by the name rules of the traffic logs, and every secret the request
// carried wherever it appears.
//
// Refresh: with a refresh token, the first token of a grant is refreshed after half
// its life when it lives longer than 60 s (a shorter one is not refreshed), every
// later one 30 s (at most half its life) before it expires, on the
// "OAuth2 Timer" thread (OnBeforeRefreshToken, OnAfterRefreshToken, OnAuthToken).
// A refresh asks for the scope the grant's first answer granted (its "scope", or the
// scope asked for when it names none), never for more: a provider may grant less
// than AuthorizationServerOptions asks for, and refuses a refresh that asks for more
// (RFC 6749 6). A refresh of a grant begun without an answer of its own (Refresh
// with a token from elsewhere) names no scope, which is the scope granted.
// A failed refresh is reported once (OnErrorRefreshToken and OnAuthTokenError, or
// OnAuthTokenError "TimerException" for a failure without an answer) and leaves no
// timer running (only the failure of the grant's current token does: one of an
// earlier grant leaves the grant's timer alone). A lifetime beyond a year is taken
// as a year.
//
// Refreshes are one flight per grant, keyed by what failed. Many consumers share one
// grant, and a provider may end the old access token when it refreshes (this
// library's server does): every consumer whose request was under way then gets a
// 401, and if each refreshed, each refresh would end the token the one before it
// brought. So a refresh names what it replaces, and is sent only while that is still
// the grant's current token:
// - RefreshRefused (the HTTP client's RefreshToken after a 401) names the access
//   token that was refused; Refresh names the refresh token the caller holds, which
//   stands for the access token current when it is called. A timer tick names the
//   access token current when it ticks.
// - When the grant's current access token is already another (a refresh or a new
//   grant came since), nothing is sent: the caller's wait gets the current token.
// - One refresh runs at a time (FRefreshLock, the timer's too), and each belongs to
//   the grant it began in (FFlight): a caller that comes while it runs waits for it
//   and takes its answer, its failure too, rather than sending one of its own. Only
//   a caller that comes after a failed refresh tries again.
// - The refresh token presented is always the grant's current one (FRefreshToken).
//   A token the caller names that the grant no longer holds was replaced: it is
//   never sent. Without a current one nothing is sent (the caller's wait hears why):
//   a grant whose answer carried none, a new grant under way (Start clears it), or
//   one whose refresh Stop cut off (the provider may have spent the token, and may
//   revoke the grant when it sees it again). Only before the first Start is the
//   token given to Refresh sent (one kept from an earlier session).
// - A refresh's answer counts for its grant only: when a new grant began meanwhile it
//   is dropped (no event), and its waiters hear so. A refresh's failure ends the
//   waits that depend on it (its caller's and those that waited for it), never the
//   waits of a token request or sign-in under way (the token base's request waits).
// State under FLock: the grant (FGrant, FGrantStep), its refresh token, the token it
// reported last (FCurrent: type, access token, answer), the scope it was granted,
// and the refresh under way (FFlight: its grant, whether it is over and how it
// failed). No event runs under FLock; FRefreshLock is held across the refresh's
// request and events (recursive: a handler may refresh again, from the new token).
//
// Stop ends every flow at once: a token or refresh request under way is aborted,
// the token handed out to consumers (see the token base) is forgotten and their
// waits end with an error, and an answer that comes after Stop, or a call that began
// before it (a timer tick or a Refresh waiting for the refresh under way), raises no
// event, sends nothing and starts no timer.
//
// Every Before and After event has a Handled parameter: a Before handler that sets
// it skips the step (nothing is sent, the browser is not opened), an After handler
// skips OnAuthToken and the refresh timer. The grant holds the answer's refresh
// token before the After event (Handled or not): a handler that refreshes at once
// (from OnAuthToken, say) refreshes with the token just issued.
//
// Threading: events run in the caller of Start (client credentials, which is the
// "token request" thread when a consumer's hand-out started it,
// OnBeforeAuthorizeCode, configuration errors), in the listener's connection thread
// (the redirect and its token request) and in the timer thread (refreshes). Set the
// options and events up before Start. The grant's state (pending authorization,
// refresh token, timer) is guarded; no event runs under that lock. Do not free the
// component from inside one of its events.
#pragma once

#include "auth/oauth/vrxHTTP_OAuth_Client.h"
#include "core/base/vrxBase_Classes.h"
#include "http/vrxHTTP_Client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

enum TvrxOAuth2GrantTypes { auth2Code, auth2ClientCredentials };

class TvrxHTTPOAuth2_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPOAuth2_Options)
  // Copies ClientId, ClientSecret, Username, Password and GrantType, not State.
  void Assign(const TPersistent& aSource) override;

  // The state of the next authorization: a new GUID when it is empty.
  std::string State();
  void SetState(const std::string& aValue) { FState = aValue; }

  std::string ClientId;
  std::string ClientSecret;
  TvrxOAuth2GrantTypes GrantType = auth2Code;
  // HTTP Basic credentials of the token and refresh requests, when Username is set
  // (client_secret_basic: the client id and secret); no password grant.
  std::string Password;
  std::string Username;

private:
  std::string FState;
};

// The TLS and log options of OAuth 2 token requests (also used by the OAuth 2
// provider server).
class TvrxHTTPClient_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPClient_Options)
  void Assign(const TPersistent& aSource) override;

  void SetLogOptions(const TvrxHttpLogFile& aValue) { LogOptions.Assign(aValue); }
  void SetTLSOptions(const TPersistent& aValue) { TLSOptions.Assign(aValue); }

  TvrxHttpLogFile LogOptions;
  TvrxIdHTTPTLS_Options TLSOptions;
  // Milliseconds a token or refresh request may take in all (connect, TLS, answer);
  // 0 or less: the default.
  int32_t TokenRequestTimeoutMs = kDefaultTokenRequestTimeoutMs;
  static constexpr int32_t kDefaultTokenRequestTimeoutMs = 30000;
};

using TvrxOnAuth2AfterAuthorizeCode =
    std::function<void(TComponent* Sender, const std::string& Code, const std::string& State,
                       const std::string& Scope, const std::string& RawParams, bool& Handled)>;
using TvrxOnAuth2BeforeAuthorizeCode = std::function<void(TComponent* Sender, std::string& URL, bool& Handled)>;
using TvrxOnAuth2ErrorAuthorizeCode =
    std::function<void(TComponent* Sender, const std::string& Error, const std::string& Error_Description,
                       const std::string& Error_URI, const std::string& State, const std::string& RawParams)>;
using TvrxOnAuth2BeforeAccessToken =
    std::function<void(TComponent* Sender, std::string& URL, std::string& Parameters, bool& Handled)>;
using TvrxOnAuth2AfterAccessToken = std::function<void(
    TComponent* Sender, const std::string& Access_Token, const std::string& Token_Type, const std::string& Expires_In,
    const std::string& Refresh_Token, const std::string& Scope, const std::string& RawParams, bool& Handled)>;
using TvrxOnAuth2ErrorAccessToken =
    std::function<void(TComponent* Sender, const std::string& Error, const std::string& Error_Description,
                       const std::string& Error_URI, const std::string& RawParams)>;
using TvrxOnAuth2BeforeRefreshToken = TvrxOnAuth2BeforeAccessToken;
using TvrxOnAuth2AfterRefreshToken = TvrxOnAuth2AfterAccessToken;
using TvrxOnAuth2ErrorRefreshToken = TvrxOnAuth2ErrorAccessToken;
using TvrxOnAuth2HTTPResponse = std::function<void(TComponent* Sender, int32_t& Code, std::string& Text)>;

class TvrxHTTPComponentClient_OAuth2 : public TvrxHTTPComponentClient_OAuth {
public:
  explicit TvrxHTTPComponentClient_OAuth2(TComponent* aOwner);
  ~TvrxHTTPComponentClient_OAuth2() override;

  TvrxHTTPOAuth2_Options& OAuth2Options() { return FOAuth2Options; }
  void SetOAuth2Options(const TvrxHTTPOAuth2_Options& aValue) { FOAuth2Options.Assign(aValue); }
  TvrxHTTPClient_Options& HTTPClientOptions() { return FHTTPClientOptions; }
  void SetHTTPClientOptions(const TvrxHTTPClient_Options& aValue) { FHTTPClientOptions.Assign(aValue); }

  // DoStart; configuration errors and listener failures raise here.
  void Start() override;
  // Stops the listener and the timer; a redirect that comes later finds no
  // authorization under way.
  void Stop() override;
  // The refresh request, in the caller's thread (see "Refreshes" above), keyed by
  // aRefreshToken: the grant's current refresh token asks for a new token in place of
  // the current access token (or takes the answer of the refresh under way); any
  // other sends nothing, as the grant has moved on since the caller read it. Before
  // the first Start, aRefreshToken is sent as it is. Failures without an answer (no
  // connection, TLS) raise here.
  void Refresh(const std::string& aRefreshToken) override;
  // The refresh after a server refused aAccessToken (a 401), keyed by that token:
  // aWait gets the grant's current token at once when it is another, else the answer
  // of the one refresh that replaces it (this call's, or the one under way), or why
  // there is none. With an empty aAccessToken, as Refresh(aRefreshToken).
  void RefreshRefused(const std::string& aAccessToken, const std::string& aRefreshToken,
                      const TvrxAuthTokenWaitPtr& aWait) override;
  // For a server that takes the authorization's redirect itself (the OAuth 2
  // provider server): the authorization URL of a new authorization with state aState
  // and a new PKCE verifier; no listener is started and no browser opened. The code
  // that comes back goes to ExchangeCode.
  std::string BeginAuthorization(const std::string& aState);
  // The token request with aCode and the verifier of BeginAuthorization (see
  // DoRequestAccessToken), in the caller's thread.
  bool ExchangeCode(const std::string& aCode, int32_t& aStatus, std::string& aText, std::string& aBody) {
    return DoRequestAccessToken(aCode, aStatus, aText, aBody);
  }
  // The refresh token of the current grant (empty when none) and whether the timer
  // waits for the next refresh.
  std::string RefreshTokenValue() const;
  bool RefreshTimerActive() const;

  void OnHTTPCommandGetEvent(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                             TIdHTTPResponseInfo& AResponseInfo) override;

  // ---- published events ----
  TvrxOnAuth2AfterAuthorizeCode OnAfterAuthorizeCode;
  TvrxOnAuth2BeforeAuthorizeCode OnBeforeAuthorizeCode;
  TvrxOnAuth2ErrorAuthorizeCode OnErrorAuthorizeCode;
  TvrxOnAuth2BeforeAccessToken OnBeforeAccessToken;
  TvrxOnAuth2AfterAccessToken OnAfterAccessToken;
  TvrxOnAuth2ErrorAccessToken OnErrorAccessToken;
  TvrxOnAuth2BeforeRefreshToken OnBeforeRefreshToken;
  TvrxOnAuth2AfterRefreshToken OnAfterRefreshToken;
  TvrxOnAuth2ErrorRefreshToken OnErrorRefreshToken;
  TvrxOnAuth2HTTPResponse OnHTTPResponse;

protected:
  void BeforeDestroy() override;
  // False for a token of a run that Stop ended.
  bool IsTokenReportCurrent() const override;
  // True for the failure of a refresh being reported in this thread.
  bool IsRefreshErrorReport() const override;
  // True for the client credentials grant, whose Start posts the token request.
  bool StartWaitsOnPeer() const override;

  virtual void OnTimerEvent(TvrxTimer* Sender);
  virtual void OnTimerExceptionEvent(TvrxTimer* Sender, const Exception& E);
  // The token request with aCode (none for client credentials): aStatus and aText
  // are the HTTP status and the text for the browser (0 and empty when nothing was
  // sent), aBody the answer. True for a 2xx answer.
  virtual bool DoRequestAccessToken(const std::string& aCode, int32_t& aStatus, std::string& aText,
                                    std::string& aBody);
  // The authorization URL of the authorization under way.
  virtual std::string GetAuthorizeCodeURL();
  virtual void DoAuthorizeCode();
  virtual void DoStart();
  // Each Before and After dispatcher returns true when the handler did not set
  // Handled; the After ones then raise OnAuthToken.
  virtual bool DoEventBeforeAuthorizeCode(std::string& URL);
  virtual bool DoEventAfterAuthorizeCode(const std::string& Code, const std::string& State, const std::string& Scope,
                                         const std::string& RawParams);
  virtual bool DoEventBeforeAccessToken(std::string& URL, std::string& Parameters);
  virtual bool DoEventAfterAccessToken(const std::string& Access_Token, const std::string& Token_Type,
                                       const std::string& Expires_In, const std::string& Refresh_Token,
                                       const std::string& Scope, const std::string& RawParams);
  virtual void DoEventErrorAccessToken(const std::string& Error, const std::string& Error_Description,
                                       const std::string& Error_URI, const std::string& RawParams);
  virtual bool DoEventBeforeRefreshToken(std::string& URL, std::string& Parameters);
  virtual bool DoEventAfterRefreshToken(const std::string& Access_Token, const std::string& Token_Type,
                                        const std::string& Expires_In, const std::string& Refresh_Token,
                                        const std::string& Scope, const std::string& RawParams);
  virtual void DoEventErrorRefreshToken(const std::string& Error, const std::string& Error_Description,
                                        const std::string& Error_URI, const std::string& RawParams);
  virtual void DoEventHTTPResponse(int32_t& Code, std::string& Text);
  void DoEventErrorAuthorizeCode(const std::string& Error, const std::string& Error_Description,
                                 const std::string& Error_URI, const std::string& State,
                                 const std::string& RawParams);

private:
  // The dispatchers shared by the access and refresh triples.
  bool RaiseBeforeToken(const TvrxOnAuth2BeforeAccessToken& aEvent, std::string& URL, std::string& Parameters);
  bool RaiseAfterToken(const TvrxOnAuth2AfterAccessToken& aEvent, const std::string& Access_Token,
                       const std::string& Token_Type, const std::string& Expires_In,
                       const std::string& Refresh_Token, const std::string& Scope, const std::string& RawParams);
  // aRefresh: the failure is a refresh's (see IsRefreshErrorReport).
  void RaiseErrorToken(const TvrxOnAuth2ErrorAccessToken& aEvent, const std::string& Error,
                       const std::string& Error_Description, const std::string& Error_URI,
                       const std::string& RawParams, bool aRefresh = false);
  // What a token or refresh request came to.
  struct TTokenReply {
    bool Sent = false;       // a request went out (false: handled, or refused)
    int32_t Status = 0;      // the HTTP status; 500 for a failure without an answer
    std::string Body;        // the answer, or the failure's message
    bool Answered = false;   // an HTTP answer came (with Status and Body)
    // The secrets the request carried, hidden in what the server's texts show.
    std::shared_ptr<TvrxLogSecrets> Secrets;
  };
  // Flows: every token and refresh request belongs to the run it started in (FRun);
  // Stop begins a new run, and what a request of an earlier run comes to is dropped.
  bool IsCurrentRun(uint64_t aRun) const;
  uint64_t CurrentRun() const;
  // Whether the token and refresh requests carry client_secret in their form: only
  // when no Basic credentials (Username) authenticate the client.
  bool SendsClientSecretInBody() const;
  // Sends aParameters to aURL with the client's credentials and options; answers and
  // HTTP error statuses come back in the reply, other failures raise (a request of
  // an earlier run, or one Stop aborts, with EIdHTTPAborted).
  // aSent (when given) is set once the request goes out.
  TTokenReply PostTokenRequest(const std::string& aURL, const std::string& aParameters, uint64_t aRun,
                               bool* aSent = nullptr);
  // Reads a token answer (of a refresh of grant aGrant with aRefreshToken); false
  // (after the error events) when it is none, or when it counts for nobody (Stop, or
  // a refresh of a grant that another replaced).
  bool AcceptTokenAnswer(const TTokenReply& aReply, bool aRefresh, const std::string& aRefreshToken, uint64_t aRun,
                         uint64_t aGrant = 0);
  // The error events for a reply that is no token.
  void ReportFailedReply(const TTokenReply& aReply, bool aRefresh, uint64_t aRun);
  // The error events, unless aRun has ended.
  void ReportError(bool aRefresh, const std::string& aError, const std::string& aDescription,
                   const std::string& aURI, const std::string& aRawParams, uint64_t aRun);
  // The refresh under way of a grant: its outcome for those that waited for it.
  struct TRefreshFlight {
    uint64_t Grant = 0;
    bool Done = false;
    bool Failed = false;  // over without a new token (handled: neither)
    std::string Error, Description;
  };
  using TRefreshFlightPtr = std::shared_ptr<TRefreshFlight>;
  // Refresh, RefreshRefused and the timer's tick (aRefused: the access token refused,
  // or current at the tick; "" keys the refresh by aRefreshToken), in run aRun.
  void RunRefresh(const std::string& aRefused, const std::string& aRefreshToken, const TvrxAuthTokenWaitPtr& aWait,
                  uint64_t aRun);
  // RunRefresh's answer for a caller that waits for no refresh of its grant: true
  // (aWait answered) when it would send nothing (aKey replaced, or no refresh token).
  bool TakeRefreshShortcut(const std::string& aRefused, const std::string& aRefreshToken, const std::string& aKey,
                           bool aBehind, const TvrxAuthTokenWaitPtr& aWait);
  // The refresh request with aRefreshToken: whether it brought a token, failed (after
  // the error events, or dropped: Stop, a replaced grant) or a Before handler took it
  // over.
  enum class TRefreshEnd { Token, Failed, Handled };
  TRefreshEnd DoRefresh(const std::string& aRefreshToken, uint64_t aRun, uint64_t aGrant);
  // Forgets aRefreshToken when it is still grant aGrant's: its refresh was cut off
  // after it went out, and the provider may have spent it.
  void ForgetRefreshToken(const std::string& aRefreshToken, uint64_t aGrant);
  // Starts the timer for aSeconds (stops it for 0) unless aRun has ended or the
  // grant has gone past step aStep (FGrantStep); StopTimer stops it.
  void StartTimer(int64_t aSeconds, uint64_t aRun, uint64_t aStep);
  void StopTimer();
  // Stops the timer after a refresh with aRefreshToken failed, when that token is
  // still the current one of grant aGrant in run aRun.
  void StopTimerAfterFailure(const std::string& aRefreshToken, uint64_t aRun, uint64_t aGrant);
  // Begins a new run and aborts the requests under way (Stop, destruction); with
  // aClose (destruction) no request starts any more.
  void EndRun(bool aClose = false);
  // The browser's answer to the redirect (see OnHTTPCommandGetEvent).
  void AnswerBrowser(TIdHTTPResponseInfo& aResponse, int32_t aStatus, const std::string& aText, bool aHTML = false);
  // The opener of authorization aAuthorization ended with aExitStatus (or could not
  // start, aWhy saying why): anything but 0 ends that authorization if it still waits.
  void BrowserEnded(uint64_t aAuthorization, int aExitStatus, const std::string& aWhy = std::string());

  TvrxHTTPOAuth2_Options FOAuth2Options;
  TvrxHTTPClient_Options FHTTPClientOptions;
  // The grant's state, under FLock.
  mutable std::mutex FLock;
  std::string FRefreshToken;
  // The grant's last token as reported (empty Token: none yet), the scope it was
  // granted, and its refresh under way (null: none).
  TvrxAuthToken FCurrent;
  std::string FGrantedScope;
  TRefreshFlightPtr FFlight;
  // Grants begun (Start, a token answer that is no refresh): a refresh belongs to the
  // grant whose token it used, and changes nothing of a later one.
  uint64_t FGrant = 0;
  // Changes of the grant's state (a new grant, a token answer taken, the failure of
  // the current refresh token): the timer is started only for the latest.
  uint64_t FGrantStep = 0;
  int32_t FExpiresIn = 0;
  std::string FPendingState;  // the state of the authorization under way; used once
  std::string FCodeVerifier;  // its PKCE verifier
  uint64_t FAuthorization = 0;  // authorizations started, for the browser's late answer
  uint64_t FRun = 0;            // see IsCurrentRun
  uint64_t FCodeRun = 0;        // the run of FCodeVerifier's authorization
  bool FClosed = false;         // destruction began: no request starts
  std::vector<TvrxIdHTTP*> FRequests;  // token and refresh requests under way
  // One refresh at a time (recursive: a refresh event may ask for a refresh).
  std::recursive_mutex FRefreshLock;
  bool FRefreshReported = false;  // the refresh under way told of its failure; under FRefreshLock
  mutable std::mutex FTimerLock;
  std::unique_ptr<TvrxTimer> FTimer;
  uint64_t FTimerRun = 0;  // the run that started FTimer; under FTimerLock
};

}  // namespace vrx
