#include "auth/oauth/vrxHTTP_OAuth2_Server.h"

#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"
#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxWebSocket_Resources.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "http/vrxHTTP_Const.h"
#include "platform/net/HTTPServer.h"
#include "platform/net/Resolve.h"
#include "platform/rtl/SysUtils.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace vrx {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// ---- texts ----
// Error pages (the authorize endpoint and the sign-in).
const char* const kNotFound = "Not Found";
const char* const kUnknownClient = "The application is not known to this server.";
const char* const kRedirectNotRegistered = "The redirect URI is not the one registered for this application.";
const char* const kRepeatedParameter = "A parameter of the request is given twice, or it has too many parameters.";
const char* const kSignInByPost = "The sign-in form is sent by POST.";
const char* const kNotSignIn = "The form is no sign-in.";
const char* const kSignInUnknown = "This sign-in is not known or has expired. Start again from the application.";
const char* const kSignInRefused = "The user name or password was not accepted.";
const char* const kMethodNotAllowed = "Method Not Allowed";
// Errors sent back to the client (RFC 6749 4.1.2.1, 5.2). The descriptions name the
// fault and never repeat a value the client sent or the server keeps.
const char* const kServerInvalidRequest = "invalid_request";
const char* const kInvalidClient = "invalid_client";
const char* const kInvalidGrant = "invalid_grant";
const char* const kInvalidScope = "invalid_scope";
const char* const kUnauthorizedClient = "unauthorized_client";
const char* const kUnsupportedGrantType = "unsupported_grant_type";
const char* const kUnsupportedResponseType = "unsupported_response_type";
const char* const kOnlyCode = "Only the response type code is supported.";
const char* const kBadScope = "The scope is not a list of scope tokens.";
const char* const kOnlyS256 = "The code challenge method must be S256.";
const char* const kBadChallenge = "The code challenge is not valid.";
const char* const kChallengeRequired = "A public client must send a PKCE code challenge.";
const char* const kNotForm = "The body must be application/x-www-form-urlencoded.";
const char* const kNoGrantType = "The grant_type is missing.";
const char* const kTwoMethods = "The client authenticates in more than one way, or its credentials cannot be read.";
const char* const kClientRefused = "Client authentication failed.";
const char* const kServerNoCode = "The code is missing.";
const char* const kCodeUnknown = "The authorization code is not valid.";
const char* const kCodeUsed = "The authorization code was used before; what it gave is revoked.";
const char* const kCodeExpired = "The authorization code has expired.";
const char* const kRedirectDiffers = "The redirect_uri differs from the one of the authorization request.";
const char* const kVerifierMissing = "The code_verifier is missing.";
const char* const kVerifierWrong = "The code_verifier does not match the code challenge.";
const char* const kVerifierUnexpected = "The authorization request sent no code challenge.";
const char* const kNoRefreshToken = "The refresh_token is missing.";
const char* const kRefreshUnknown = "The refresh token is not valid.";
const char* const kScopeDiffers = "The scope asks for more than was granted.";
const char* const kPublicNoCredentials = "A public client cannot use the client credentials grant.";
const char* const kTokenByPost = "The token endpoint takes POST requests only.";
const char* const kFieldTooLong = "A parameter of the request is longer than 2048 bytes.";
const char* const kRefreshExpired = "The refresh token has expired.";
const char* const kRefreshReused = "The refresh token was used before; the grant is revoked.";
const char* const kTemporarilyUnavailable = "temporarily_unavailable";
const char* const kTooManyPending = "Too many sign-ins are under way; try again later.";
const char* const kTooManyGrants = "The client holds as many live tokens as it may; try again later.";

// The sign-in page and the error pages: no other site may show them in a frame (a
// page that overlays them could take the user's clicks), and nothing keeps them.
const std::vector<std::string>& PageHeaders() {
  static const std::vector<std::string> headers = {"Content-Security-Policy: frame-ancestors 'none'",
                                                   "X-Frame-Options: DENY", "Cache-Control: no-store"};
  return headers;
}

const char* const kHTMLType = "text/html; charset=utf-8";
const char* const kJSONType = "application/json; charset=utf-8";

// Fills the placeholders "{%name%}" of a template in one pass, so that a value never
// becomes a placeholder of its own.
std::string FillTemplate(const std::string& aTemplate, const std::map<std::string, std::string>& aValues) {
  std::string out;
  size_t at = 0;
  for (size_t open; (open = aTemplate.find("{%", at)) != std::string::npos;) {
    const size_t close = aTemplate.find("%}", open + 2);
    if (close == std::string::npos) break;
    const auto value = aValues.find(aTemplate.substr(open + 2, close - open - 2));
    out.append(aTemplate, at, open - at);
    if (value != aValues.end()) out += value->second;
    else out.append(aTemplate, open, close + 2 - open);
    at = close + 2;
  }
  return out.append(aTemplate, at, std::string::npos);
}

// Replaces the value that follows each aMark in aText (up to the first of aEnds) with
// "***".
std::string RedactAfter(std::string aText, std::string_view aMark, std::string_view aEnds) {
  for (size_t at = aText.find(aMark); at != std::string::npos; at = aText.find(aMark, at)) {
    at += aMark.size();
    const size_t end = std::min(aText.find_first_of(aEnds, at), aText.size());
    aText.replace(at, end - at, "***");
  }
  return aText;
}

// A sign-in page's request id is what its form posts back: in the page and in the
// form it is hidden from traffic logs, like a password.
std::string RedactSignInIds(std::string_view aText) {
  std::string text(aText);
  // A form body is a unit of its own, which the log's rules see after a line end.
  if (text.find("request_type=sign-in") != std::string::npos)
    for (const char* mark : {"&id=", "\nid="}) text = RedactAfter(std::move(text), mark, "& \r\n");
  return RedactAfter(std::move(text), "name=\"id\" value=\"", "\"");
}

// Secrets that a request or an answer of aConnection carries: its traffic log hides
// them wherever they appear again (an answer's Location, a later request).
void AddLogSecrets(const TvrxWSConnectionPtr& aConnection, std::initializer_list<std::string_view> aValues) {
  auto* connection = dynamic_cast<TvrxWSConnection_Abstract*>(aConnection.get());
  if (!connection) return;
  for (std::string_view value : aValues) connection->AddLogSecret(value);
}

void RegisterSecretNames() {
  static std::once_flag once;
  std::call_once(once, [] {
    vrxAddLogRedactor(RedactSignInIds, {"id"});
  });
}

}  // namespace

// ---- the common base ----

TvrxHTTPComponentServer_OAuth2_Base::TvrxHTTPComponentServer_OAuth2_Base(TComponent* aOwner)
    : TvrxHTTPComponentServer_OAuth(aOwner) {
  RegisterSecretNames();
}

bool TvrxHTTPComponentServer_OAuth2_Base::DoProcessHTTP(const TvrxWSConnectionPtr& aConnection,
                                                        const TvrxHeaderLines& aHeaders) {
  if (vrxGetRequestPath(aHeaders) != "favicon.ico") return false;
  WriteErrorPage(aConnection, 404, kNotFound);
  return true;
}

TDateTime TvrxHTTPComponentServer_OAuth2_Base::DoGetNow() const { return vrxNowUTC(); }

bool TvrxHTTPComponentServer_OAuth2_Base::DoEventBeforeRequest(const TvrxWSConnectionPtr& aConnection,
                                                               const TvrxHeaderLines& aHeaders) {
  bool cancel = false;
  if (OnOAuth2BeforeRequest) OnOAuth2BeforeRequest(this, aConnection, aHeaders, cancel);
  return cancel;
}

void TvrxHTTPComponentServer_OAuth2_Base::WriteAnswer(const TvrxWSConnectionPtr& aConnection, int aCode,
                                                      const std::string& aContentType, const std::string& aBody,
                                                      const std::vector<std::string>& aHeaders) {
  auto* connection = dynamic_cast<TvrxWSConnection_Abstract*>(aConnection.get());
  if (!connection) throw Exception("The connection cannot carry an HTTP answer.");
  connection->WriteBytes(
      BuildResponseHTTPContent(aCode, TIdHTTPResponseInfo::StatusText(aCode), aBody, aContentType, aHeaders));
}

void TvrxHTTPComponentServer_OAuth2_Base::WriteErrorPage(const TvrxWSConnectionPtr& aConnection, int aCode,
                                                         const std::string& aText) {
  const std::string text = vrxHTMLEscape(aText);
  WriteAnswer(aConnection, aCode, kHTMLType,
              "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + text +
                  "</title></head><body><p>" + text + "</p></body></html>",
              PageHeaders());
}

void TvrxHTTPComponentServer_OAuth2_Base::WriteRedirect(const TvrxWSConnectionPtr& aConnection,
                                                        const std::string& aLocation,
                                                        const std::vector<std::string>& aHeaders) {
  std::vector<std::string> headers = {"Location: " + aLocation, "Cache-Control: no-store"};
  headers.insert(headers.end(), aHeaders.begin(), aHeaders.end());
  WriteAnswer(aConnection, 302, std::string(), std::string(), headers);
}

TvrxHeaderLines TvrxHTTPComponentServer_OAuth2_Base::ConnectionHeaders(const TvrxWSConnectionPtr& aConnection) {
  auto* connection = dynamic_cast<TvrxWSConnection_Base_Indy*>(aConnection.get());
  return connection ? connection->HeadersRequest() : TvrxHeaderLines();
}

// ---- the authorization server ----

struct TvrxHTTPComponentServer_OAuth2::TTokenGrant {
  // A token answer (5.1), written member by member, each value escaped.
  struct TTokenAnswer {
    std::string AccessToken;
    int32_t ExpiresIn = 0;
    std::string RefreshToken;
    std::string Scope;

    std::string JSON() const {
      std::string text = "{\"access_token\":\"" + vrxJSONEscape(AccessToken) +
                         "\",\"token_type\":\"Bearer\",\"expires_in\":" + std::to_string(ExpiresIn);
      if (!RefreshToken.empty()) text += ",\"refresh_token\":\"" + vrxJSONEscape(RefreshToken) + "\"";
      if (!Scope.empty()) text += ",\"scope\":\"" + vrxJSONEscape(Scope) + "\"";
      return text + "}";
    }
  };

  int Status = 400;
  std::string Error;
  std::string Description;
  TvrxHTTPOAuth2RequestPtr Request;
  TTokenAnswer Answer;
};

TvrxHTTPComponentServer_OAuth2::TvrxHTTPComponentServer_OAuth2(TComponent* aOwner)
    : TvrxHTTPComponentServer_OAuth2_Base(aOwner) {}

bool TvrxHTTPComponentServer_OAuth2::DoProcessHTTP(const TvrxWSConnectionPtr& aConnection,
                                                   const TvrxHeaderLines& aHeaders) {
  if (TvrxHTTPComponentServer_OAuth2_Base::DoProcessHTTP(aConnection, aHeaders)) return true;
  if (DoEventBeforeRequest(aConnection, aHeaders)) return true;
  std::string method, path, query;
  if (aHeaders.empty() || !vrxOAuth2RequestTarget(aHeaders[0], method, path, query)) return false;
  const bool authorize = FOAuth2Options.Authorization.Enabled && path == FOAuth2Options.Authorization.URL;
  const bool token = FOAuth2Options.Token.Enabled && path == FOAuth2Options.Token.URL;
  if (!authorize && !token) return false;
  if (token) {
    if (method == "POST") {
      DoToken(aConnection, aHeaders);
    } else {
      std::vector<std::string> headers = vrxOAuth2NoStoreHeaders();
      headers.emplace_back("Allow: POST");
      WriteAnswer(aConnection, 405, kJSONType, vrxOAuth2ErrorJSON(kServerInvalidRequest, kTokenByPost), headers);
    }
    return true;
  }
  TvrxOAuth2Fields fields;
  if (method == "GET") {
    if (!vrxOAuth2ParseForm(query, fields)) {
      WriteErrorPage(aConnection, 400, kRepeatedParameter);
    } else if (vrxOAuth2FieldValue(fields, "request_type") == "sign-in") {
      // A password in a query would stay in histories, logs and Referer fields.
      WriteErrorPage(aConnection, 405, kSignInByPost);
    } else {
      DoAuthorize(aConnection, fields);
    }
  } else if (method == "POST") {
    if (!vrxOAuth2ParseForm(vrxOAuth2RequestBody(aHeaders), fields))
      WriteErrorPage(aConnection, 400, kRepeatedParameter);
    else if (!vrxOAuth2FieldsWithinLimit(fields))
      WriteErrorPage(aConnection, 400, kFieldTooLong);
    else if (vrxOAuth2FieldValue(fields, "request_type") != "sign-in")
      WriteErrorPage(aConnection, 400, kNotSignIn);
    else {
      AddLogSecrets(aConnection, {vrxOAuth2FieldValue(fields, "password"), vrxOAuth2FieldValue(fields, "id")});
      DoSignIn(aConnection, fields);
    }
  } else {
    WriteAnswer(aConnection, 405, "text/plain; charset=utf-8", kMethodNotAllowed, {"Allow: GET, POST"});
  }
  return true;
}

bool TvrxHTTPComponentServer_OAuth2::IsGuardedRequest(const TvrxHeaderLines& aHeaders) {
  std::string method, path, query;
  if (aHeaders.empty() || !vrxOAuth2RequestTarget(aHeaders[0], method, path, query)) return false;
  return (FOAuth2Options.Authorization.Enabled && path == FOAuth2Options.Authorization.URL) ||
         (FOAuth2Options.Token.Enabled && path == FOAuth2Options.Token.URL);
}

// ---- authorize ----

void TvrxHTTPComponentServer_OAuth2::DoAuthorize(const TvrxWSConnectionPtr& aConnection,
                                                 const TvrxOAuth2Fields& aQuery) {
  if (aQuery.empty()) return WriteErrorPage(aConnection, 404, kNotFound);
  const std::string clientId = vrxOAuth2FieldValue(aQuery, "client_id");
  const TvrxHTTPOAuthAppPtr app = clientId.empty() ? nullptr : GetAppByClientId(clientId);
  if (!app) return WriteErrorPage(aConnection, 404, kUnknownClient);
  // 4.1.2.1: with a redirect URI that is not the client's, the user is told here and
  // the browser goes nowhere: no code or error ever reaches a URI of someone else.
  const std::string redirect = vrxOAuth2FieldValue(aQuery, "redirect_uri");
  if (redirect.empty() || redirect != app->RedirectURI) return WriteErrorPage(aConnection, 400, kRedirectNotRegistered);
  const bool withinLimit = vrxOAuth2FieldsWithinLimit(aQuery);
  // An overlong state is not sent back either.
  std::string state = vrxOAuth2FieldValue(aQuery, "state");
  if (state.size() > kvrxOAuth2MaxFieldBytes) state.clear();
  auto refuse = [&](const char* aError, const char* aDescription) {
    TvrxOAuth2Fields fields = {{"error", aError}, {"error_description", aDescription}};
    if (!state.empty()) fields.emplace_back("state", state);
    WriteRedirect(aConnection, vrxOAuth2AddQuery(redirect, fields));
  };
  if (!withinLimit) return refuse(kServerInvalidRequest, kFieldTooLong);
  const std::string responseType = vrxOAuth2FieldValue(aQuery, "response_type");
  if (responseType != "code") return refuse(kUnsupportedResponseType, kOnlyCode);
  const std::string scope = vrxOAuth2FieldValue(aQuery, "scope");
  if (!vrxOAuth2IsScopeText(scope)) return refuse(kInvalidScope, kBadScope);
  const std::string challenge = vrxOAuth2FieldValue(aQuery, "code_challenge");
  const bool hasMethod = vrxOAuth2HasField(aQuery, "code_challenge_method");
  if (!challenge.empty() || hasMethod) {
    // RFC 7636 4.2: "plain" (also what an absent method means) would show the
    // verifier to whoever sees the authorization request.
    if (vrxOAuth2FieldValue(aQuery, "code_challenge_method") != "S256") return refuse(kServerInvalidRequest, kOnlyS256);
    if (!vrxOAuth2IsPKCEText(challenge)) return refuse(kServerInvalidRequest, kBadChallenge);
  } else if (app->IsPublic()) {
    return refuse(kServerInvalidRequest, kChallengeRequired);
  }

  const TDateTime now = DoGetNow();
  auto request = std::make_shared<TvrxHTTPOAuth2Request>();
  request->App = app;
  request->Client_Id = clientId;
  request->Redirect_URI = redirect;
  request->Response_Type = responseType;
  request->Scope = scope;
  request->State = state;
  request->CodeChallenge = challenge;
  request->Deadline = now + kCodeLifetimeSeconds / kSecondsPerDay;
  PurgeRequests(now);
  // A full table refuses this request; the pages and codes others hold stay theirs.
  const std::string source = IdAddressKey(aConnection ? aConnection->IP() : std::string());
  if (!FRequests.AddPending(request, source)) return refuse(kTemporarilyUnavailable, kTooManyPending);
  const std::string page = DoSignInPage(request);
  if (page.empty()) {
    FRequests.DeleteItem(request->ID);
    return WriteErrorPage(aConnection, 404, kNotFound);
  }
  WriteAnswer(aConnection, 200, kHTMLType, page, PageHeaders());
}

std::string TvrxHTTPComponentServer_OAuth2::DoSignInPage(const TvrxHTTPOAuth2RequestPtr& aRequest) {
  std::string html;
  try {
    html = vrxGetResourceString(VRX_HTML_OAUTH2_AUTHORIZATION);
  } catch (const EResNotFound&) {
  }
  html = FillTemplate(html, {{"app.name", vrxHTMLEscape(aRequest->App->AppName())},
                             {"app.scope", vrxHTMLEscape(aRequest->Scope)},
                             {"request.id", vrxHTMLEscape(aRequest->ID)}});
  if (OnOAuth2BeforeDispatchPage) OnOAuth2BeforeDispatchPage(this, aRequest, html);
  return html;
}

// ---- sign-in ----

void TvrxHTTPComponentServer_OAuth2::DoSignIn(const TvrxWSConnectionPtr& aConnection, const TvrxOAuth2Fields& aForm) {
  const std::string id = vrxOAuth2FieldValue(aForm, "id");
  const TvrxHTTPOAuth2RequestPtr request = id.empty() ? nullptr : FRequests.GetRequest(id);
  if (!request) return WriteErrorPage(aConnection, 404, kSignInUnknown);
  const std::string user = vrxOAuth2FieldValue(aForm, "username");
  const std::string password = vrxOAuth2FieldValue(aForm, "password");
  const std::string address = aConnection ? aConnection->IP() : std::string();
  // Failed sign-ins for this name or from this address make the next ones wait, before
  // anything is checked: guessing slows down, nobody is locked out. Each attempt waits
  // for its own slot, so attempts sent side by side queue up.
  if (const int32_t delay = FSignInThrottle.ReserveDelayMs(user, address, DoGetNow()); delay > 0)
    DoSignInDelay(delay);
  TDateTime now = DoGetNow();
  {
    TvrxLock lock(FRequests.Lock());
    const bool pending = request->CurrentState == oat2RequestAuthorization;
    if (pending && request->Deadline < now) {
      FRequests.DeleteItem(request->ID);
      return WriteErrorPage(aConnection, 404, kSignInUnknown);
    }
    if (++request->SignInAttempts > kSignInAttempts) return WriteErrorPage(aConnection, 404, kSignInUnknown);
  }
  bool authenticated = false;
  if (OnOAuth2Authentication) OnOAuth2Authentication(aConnection, request, user, password, authenticated);
  now = DoGetNow();
  if (!authenticated) {
    // A wrong password changes nothing but the counts: whoever holds the page's id
    // cannot take back what its sign-in gave without the user's password.
    FSignInThrottle.Failed(user, address, now);
    if (request->SignInAttempts >= kSignInAttempts) {
      TvrxLock lock(FRequests.Lock());
      if (request->CurrentState == oat2RequestAuthorization) FRequests.DeleteItem(request->ID);
    }
    return WriteErrorPage(aConnection, 404, kSignInRefused);
  }
  FSignInThrottle.Succeeded(user);
  bool first;
  {
    // The page's code goes to one sign-in: the state changes under the lock every
    // reader of the list takes, so whoever finds the request by its code sees its user.
    TvrxLock lock(FRequests.Lock());
    first = request->CurrentState == oat2RequestAuthorization && request->Deadline >= now;
    if (first) {
      request->CurrentState = oat2AuthorizationCode;
      request->AuthorizationCode();
      FRequests.UpdateKeys(request);
      request->Deadline = now + kCodeLifetimeSeconds / kSecondsPerDay;
      request->Authentication().User = user;
    }
  }
  if (!first) {
    // The user signed in on this page before: whatever that sign-in gave is taken back.
    FRequests.DeleteItem(request->ID);
    TvrxOAuth2Fields fields = {{"error", kServerInvalidRequest}};
    if (!request->State.empty()) fields.emplace_back("state", request->State);
    return WriteRedirect(aConnection, vrxOAuth2AddQuery(request->Redirect_URI, fields));
  }
  // Once per grant, and never for a replay: the hash costs a good part of a second of
  // CPU. It is kept before the code leaves, so whoever redeems the code finds it.
  std::string hash = DoHashPassword(password);
  {
    TvrxLock lock(FRequests.Lock());
    request->Authentication().PasswordHash = std::move(hash);
  }
  TvrxOAuth2Fields fields = {{"code", request->AuthorizationCode()}};
  AddLogSecrets(aConnection, {fields.front().second});
  if (!request->State.empty()) fields.emplace_back("state", request->State);
  WriteRedirect(aConnection, vrxOAuth2AddQuery(request->Redirect_URI, fields));
}

std::string TvrxHTTPComponentServer_OAuth2::DoHashPassword(const std::string& aPassword) {
  return vrxHashPassword(aPassword, PasswordHashIterations);
}

void TvrxHTTPComponentServer_OAuth2::DoSignInDelay(int32_t aMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
}

// ---- token endpoint ----

void TvrxHTTPComponentServer_OAuth2::DoToken(const TvrxWSConnectionPtr& aConnection,
                                             const TvrxHeaderLines& aHeaders) {
  auto answerError = [&](int aStatus, const std::string& aError, const std::string& aDescription) {
    std::vector<std::string> headers = vrxOAuth2NoStoreHeaders();
    // 5.2: a failed client authentication is answered 401 with a challenge.
    if (aStatus == 401) headers.push_back("WWW-Authenticate: Basic realm=\"" + std::string(kvrxAuthenticationRealm) + "\"");
    WriteAnswer(aConnection, aStatus, kJSONType, vrxOAuth2ErrorJSON(aError, aDescription), headers);
  };
  if (!vrxOAuth2IsMediaType(vrxOAuth2HeaderValue(aHeaders, "Content-Type"), "application/x-www-form-urlencoded"))
    return answerError(400, kServerInvalidRequest, kNotForm);
  TvrxOAuth2Fields form;
  if (!vrxOAuth2ParseForm(vrxOAuth2RequestBody(aHeaders), form))
    return answerError(400, kServerInvalidRequest, kRepeatedParameter);
  if (!vrxOAuth2FieldsWithinLimit(form)) return answerError(400, kServerInvalidRequest, kFieldTooLong);
  const std::string grantType = vrxOAuth2FieldValue(form, "grant_type");
  if (grantType.empty()) return answerError(400, kServerInvalidRequest, kNoGrantType);
  if (grantType != "authorization_code" && grantType != "refresh_token" && grantType != "client_credentials")
    return answerError(400, kUnsupportedGrantType, std::string());
  // From here on the grant is known: its After event follows every answer, the
  // refusals included, so that an application sees each use of its grant.
  TTokenGrant grant;
  auto raiseAfter = [&](const std::string& aText) {
    const TvrxHTTPOAuth2AfterAccessTokenEvent& event =
        grantType == "refresh_token" ? OnOAuth2AfterRefreshToken : OnOAuth2AfterAccessToken;
    if (event) event(this, aConnection, grant.Request, aText);
  };
  auto refuse = [&](int aStatus, const std::string& aError, const std::string& aDescription) {
    answerError(aStatus, aError, aDescription);
    raiseAfter(vrxOAuth2ErrorJSON(aError, aDescription));
  };
  const TvrxOAuth2ClientCredentials credentials = vrxOAuth2ReadClientCredentials(aHeaders, form);
  AddLogSecrets(aConnection, {credentials.ClientSecret, vrxOAuth2FieldValue(form, "code"),
                              vrxOAuth2FieldValue(form, "refresh_token"), vrxOAuth2FieldValue(form, "code_verifier")});
  if (!credentials.Valid) return refuse(400, kServerInvalidRequest, kTwoMethods);
  const TvrxHTTPOAuthAppPtr app = credentials.ClientId.empty() ? nullptr : GetAppByClientId(credentials.ClientId);
  // Nothing tells a wrong secret from an unknown client, and nothing of the stored
  // secret is ever written back.
  const bool clientPassed = app && (app->IsPublic() ? credentials.ClientSecret.empty()
                                                    : vrxSecretEquals(credentials.ClientSecret, app->ClientSecret));
  if (!clientPassed) return refuse(401, kInvalidClient, kClientRefused);

  if (grantType == "authorization_code") DoAuthorizationCodeGrant(form, app, grant);
  else if (grantType == "refresh_token") DoRefreshTokenGrant(form, app, grant);
  else DoClientCredentialsGrant(form, app, grant);
  if (!grant.Error.empty()) return refuse(grant.Status, grant.Error, grant.Description);
  AddLogSecrets(aConnection, {grant.Answer.AccessToken, grant.Answer.RefreshToken});
  const std::string text = grant.Answer.JSON();
  WriteAnswer(aConnection, 200, kJSONType, text, vrxOAuth2NoStoreHeaders());
  raiseAfter(text);
}

void TvrxHTTPComponentServer_OAuth2::DoAuthorizationCodeGrant(const TvrxOAuth2Fields& aForm,
                                                              const TvrxHTTPOAuthAppPtr& aApp, TTokenGrant& aGrant) {
  auto fail = [&](const char* aDescription) {
    aGrant.Error = kInvalidGrant;
    aGrant.Description = aDescription;
  };
  const std::string code = vrxOAuth2FieldValue(aForm, "code");
  if (code.empty()) {
    aGrant.Error = kServerInvalidRequest;
    aGrant.Description = kServerNoCode;
    return;
  }
  const std::string redirect = vrxOAuth2FieldValue(aForm, "redirect_uri");
  const std::string verifier = vrxOAuth2FieldValue(aForm, "code_verifier");
  const TDateTime now = DoGetNow();
  TvrxLock lock(FRequests.Lock());
  const TvrxHTTPOAuth2RequestPtr request = FRequests.GetRequestByAuthorizationCode(code);
  // 4.1.3: the code must have been issued to the client that authenticated.
  if (!request || request->Client_Id != aApp->ClientId) return fail(kCodeUnknown);
  if (request->CurrentState == oat2AccessToken) {
    // 4.1.2: "If an authorization code is used more than once, the authorization
    // server MUST deny the request and SHOULD revoke (when possible) all tokens
    // previously issued based on that authorization code."
    FRequests.DeleteItem(request->ID);
    return fail(kCodeUsed);
  }
  if (request->CurrentState != oat2AuthorizationCode) return fail(kCodeUnknown);
  if (request->Deadline < now) {
    FRequests.DeleteItem(request->ID);
    return fail(kCodeExpired);
  }
  if (redirect != request->Redirect_URI) return fail(kRedirectDiffers);
  if (!request->CodeChallenge.empty()) {
    if (verifier.empty()) return fail(kVerifierMissing);
    if (!vrxOAuth2CheckCodeVerifier(verifier, request->CodeChallenge)) return fail(kVerifierWrong);
  } else if (!verifier.empty()) {
    return fail(kVerifierUnexpected);
  }
  request->CurrentState = oat2AccessToken;
  request->NewToken(now);
  aGrant.Request = request;
  aGrant.Answer.AccessToken = request->Token().AccessToken();
  aGrant.Answer.ExpiresIn = request->App->ExpiresIn;
  if (request->App->RefreshToken) {
    aGrant.Answer.RefreshToken = request->Token().RefreshToken();
    request->RefreshExpires = now + FOAuth2Options.RefreshTokenLifetime / kSecondsPerDay;
  }
  aGrant.Answer.Scope = request->Scope;
  FRequests.UpdateKeys(request);
}

void TvrxHTTPComponentServer_OAuth2::DoRefreshTokenGrant(const TvrxOAuth2Fields& aForm,
                                                         const TvrxHTTPOAuthAppPtr& aApp, TTokenGrant& aGrant) {
  const std::string refreshToken = vrxOAuth2FieldValue(aForm, "refresh_token");
  if (refreshToken.empty()) {
    aGrant.Error = kServerInvalidRequest;
    aGrant.Description = kNoRefreshToken;
    return;
  }
  auto fail = [&](const char* aDescription) {
    aGrant.Error = kInvalidGrant;
    aGrant.Description = aDescription;
  };
  const TDateTime now = DoGetNow();
  TvrxLock lock(FRequests.Lock());
  const TvrxHTTPOAuth2RequestPtr request = FRequests.GetRequestByRefreshToken(refreshToken);
  if (!request) {
    // RFC 9700 4.14.2: a rotated refresh token presented again was copied; the server
    // cannot tell the client from the copier, so the grant goes for both.
    const TvrxHTTPOAuth2RequestPtr reused = FRequests.GetRequestByRetiredRefreshToken(refreshToken);
    if (reused && reused->Client_Id == aApp->ClientId) {
      FRequests.DeleteItem(reused->ID);
      return fail(kRefreshReused);
    }
  }
  if (!request || request->CurrentState != oat2AccessToken || request->Client_Id != aApp->ClientId)
    return fail(kRefreshUnknown);
  if (request->RefreshExpires <= now) {
    FRequests.DeleteItem(request->ID);
    return fail(kRefreshExpired);
  }
  // 6: an omitted (or empty) scope is the scope granted before; one asked for may be
  // narrower, its tokens in any order (3.3), but "MUST NOT include any scope not
  // originally granted". The new token is answered with the scope asked for; the
  // grant keeps what was granted, so that a later refresh may ask for it all again.
  std::string scope = vrxOAuth2FieldValue(aForm, "scope");
  if (scope.empty()) {
    scope = request->Scope;
  } else if (!vrxOAuth2IsScopeText(scope) || !vrxOAuth2IsScopeWithin(scope, request->Scope)) {
    aGrant.Error = kInvalidScope;
    aGrant.Description = kScopeDiffers;
    return;
  }
  std::string retired;
  if (aApp->IsPublic()) {
    // A public client's refresh token is rotated: a new one in the answer.
    request->NewToken(now);
    aGrant.Answer.RefreshToken = request->Token().RefreshToken();
    retired = refreshToken;
  } else {
    request->RefreshToken(now);
  }
  aGrant.Request = request;
  aGrant.Answer.AccessToken = request->Token().AccessToken();
  aGrant.Answer.ExpiresIn = request->App->ExpiresIn;
  aGrant.Answer.Scope = scope;
  FRequests.UpdateKeys(request, retired);
}

void TvrxHTTPComponentServer_OAuth2::DoClientCredentialsGrant(const TvrxOAuth2Fields& aForm,
                                                              const TvrxHTTPOAuthAppPtr& aApp, TTokenGrant& aGrant) {
  // 4.4: "The client credentials grant type MUST only be used by confidential
  // clients."
  if (aApp->IsPublic()) {
    aGrant.Error = kUnauthorizedClient;
    aGrant.Description = kPublicNoCredentials;
    return;
  }
  const std::string scope = vrxOAuth2FieldValue(aForm, "scope");
  if (!vrxOAuth2IsScopeText(scope)) {
    aGrant.Error = kInvalidScope;
    aGrant.Description = kBadScope;
    return;
  }
  const TDateTime now = DoGetNow();
  auto request = std::make_shared<TvrxHTTPOAuth2Request>();
  request->App = aApp;
  request->Client_Id = aApp->ClientId;
  request->Redirect_URI = aApp->RedirectURI;
  request->Scope = scope;
  request->CurrentState = oat2AccessToken;
  request->NewToken(now);
  // 4.4.3: "A refresh token SHOULD NOT be included."
  aGrant.Request = request;
  aGrant.Answer.AccessToken = request->Token().AccessToken();
  aGrant.Answer.ExpiresIn = aApp->ExpiresIn;
  aGrant.Answer.Scope = scope;
  PurgeRequests(now);
  if (!FRequests.AddClientGrant(request, now)) {
    aGrant.Status = 503;
    aGrant.Error = kTemporarilyUnavailable;
    aGrant.Description = kTooManyGrants;
    aGrant.Request = nullptr;
    aGrant.Answer = {};
  }
}

// ---- token checks ----

namespace {

// An authorization nobody can use any more: a pending one past its time, or one whose
// access token has expired and whose refresh token is missing or expired.
bool IsSpent(const TvrxHTTPOAuth2Request& aRequest, TDateTime aNow) {
  if (aRequest.CurrentState != oat2AccessToken) return aRequest.Deadline < aNow;
  const bool refreshable = !aRequest.Token().RefreshTokenIfAny().empty() && aRequest.RefreshExpires > aNow;
  return aRequest.Token().ExpiresIn(aNow) <= 0 && !refreshable;
}

}  // namespace

void TvrxHTTPComponentServer_OAuth2::PurgeRequests(TDateTime aNow) {
  {
    // A pass visits every authorization: once a second at most, never per check.
    std::lock_guard lock(FPurgeLock);
    if (aNow >= FLastPurge && aNow < FLastPurge + 1 / kSecondsPerDay) return;
    FLastPurge = aNow;
  }
  // The walk takes the requests' lock for one batch at a time, so that the checks and
  // grants of other connections go on between batches. A request that moves while the
  // lock is free may be passed over; the next pass finds it.
  constexpr int kBatch = 256;
  std::vector<std::string> spent;
  for (int at = 0;; at += kBatch) {
    TvrxLock lock(FRequests.Lock());
    const int count = FRequests.Count();
    if (at >= count) break;
    for (int index = at; index < std::min(count, at + kBatch); ++index) {
      const auto request = std::dynamic_pointer_cast<TvrxHTTPOAuth2Request>(FRequests.GetItem(index));
      if (request && IsSpent(*request, aNow)) spent.push_back(request->ID);
    }
  }
  for (const std::string& id : spent) {
    TvrxLock lock(FRequests.Lock());
    if (const TvrxHTTPOAuth2RequestPtr request = FRequests.GetRequest(id); request && IsSpent(*request, aNow))
      FRequests.DeleteItem(id);
  }
}

bool TvrxHTTPComponentServer_OAuth2::IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection,
                                                        const TvrxHeaderLines& aHeaders) {
  const std::string authorization = vrxOAuth2HeaderValue(aHeaders, "Authorization");
  if (!vrxStartsText(authorization, "Bearer ")) return false;
  const std::string token(vrxTrimBlanks(std::string_view(authorization).substr(7)));
  if (token.empty()) return false;
  return IsOAuth2TokenValid(aConnection, token);
}

bool TvrxHTTPComponentServer_OAuth2::IsOAuth2TokenValid(const TvrxWSConnectionPtr& aConnection,
                                                        const std::string& aToken) {
  if (DoEventBeforeRequest(aConnection, ConnectionHeaders(aConnection))) return true;
  if (aToken.empty()) return false;
  const TDateTime now = DoGetNow();
  PurgeRequests(now);
  TvrxHTTPOAuth2RequestPtr found;
  {
    TvrxLock lock(FRequests.Lock());
    found = FRequests.GetRequestByAccessToken(aToken);
    if (found && (found->CurrentState != oat2AccessToken || found->Token().ExpiresIn(now) <= 0)) found = nullptr;
  }
  if (!found) return false;
  bool valid = true;
  if (OnOAuth2AfterValidateAccessToken) OnOAuth2AfterValidateAccessToken(this, aConnection, found, valid);
  return valid;
}

bool TvrxHTTPComponentServer_OAuth2::AddToken(const std::string& aAppName, const std::string& aToken,
                                              TDateTime aExpires, const std::string& aRefreshToken) {
  const TvrxHTTPOAuthAppPtr app = GetApp(aAppName);
  if (!app || aToken.empty() || aExpires <= DoGetNow()) return false;
  auto request = std::make_shared<TvrxHTTPOAuth2Request>();
  request->App = app;
  request->Client_Id = app->ClientId;
  request->Redirect_URI = app->RedirectURI;
  request->CurrentState = oat2AccessToken;
  request->Token().SetAccessToken(aToken);
  request->Token().SetRefreshToken(aRefreshToken);
  request->Token().SetExpires(aExpires);
  if (!aRefreshToken.empty())
    request->RefreshExpires = DoGetNow() + FOAuth2Options.RefreshTokenLifetime / kSecondsPerDay;
  FRequests.AddItem(request);
  return true;
}

bool TvrxHTTPComponentServer_OAuth2::RemoveToken(const std::string& aToken) {
  if (aToken.empty()) return false;
  TvrxLock lock(FRequests.Lock());
  const TvrxHTTPOAuth2RequestPtr request = FRequests.GetRequestByAccessToken(aToken);
  return request && FRequests.DeleteItem(request->ID);
}

}  // namespace vrx
