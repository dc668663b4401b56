#include "auth/oauth/vrxHTTP_OAuth2_Server_Records.h"

#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "core/base/vrxBase_Random.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "platform/net/HTTPServer.h"
#include "platform/rtl/SysUtils.h"

#include <cmath>

namespace vrx {

namespace {

constexpr double kSecondsPerDay = 86400.0;
const char* const kApplicationNotAssigned = "Application is not Assigned.";

bool HasLineBreak(std::string_view aText) {
  return aText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string vrxOAuth2LongIdentifier() { return LowerCase(vrxNewGuidText() + vrxNewGuidText()); }

std::string vrxOAuth2ShortIdentifier() { return LowerCase(vrxNewGuidText()); }

// ---- tokens ----

std::string TvrxHTTPOAuth2AccessToken::AccessToken() {
  std::lock_guard lock(FLock);
  if (FAccessToken.empty()) FAccessToken = vrxOAuth2LongIdentifier();
  return FAccessToken;
}

void TvrxHTTPOAuth2AccessToken::SetAccessToken(const std::string& aValue) {
  std::lock_guard lock(FLock);
  FAccessToken = aValue;
}

std::string TvrxHTTPOAuth2AccessToken::RefreshToken() {
  std::lock_guard lock(FLock);
  if (FRefreshToken.empty()) FRefreshToken = vrxOAuth2LongIdentifier();
  return FRefreshToken;
}

void TvrxHTTPOAuth2AccessToken::SetRefreshToken(const std::string& aValue) {
  std::lock_guard lock(FLock);
  FRefreshToken = aValue;
}

std::string TvrxHTTPOAuth2AccessToken::AccessTokenIfAny() const {
  std::lock_guard lock(FLock);
  return FAccessToken;
}

std::string TvrxHTTPOAuth2AccessToken::RefreshTokenIfAny() const {
  std::lock_guard lock(FLock);
  return FRefreshToken;
}

TDateTime TvrxHTTPOAuth2AccessToken::Expires() const {
  std::lock_guard lock(FLock);
  return FExpires;
}

void TvrxHTTPOAuth2AccessToken::SetExpires(TDateTime aValue) {
  std::lock_guard lock(FLock);
  FExpires = aValue;
}

int32_t TvrxHTTPOAuth2AccessToken::ExpiresIn(TDateTime aNow) const {
  const TDateTime expires = Expires();
  if (expires <= aNow) return -1;
  // Half a millisecond absorbs the rounding of date-time arithmetic: a token made
  // to live 3600 s tells 3600 s at once, not 3599.
  return int32_t(std::min(std::floor((expires - aNow) * kSecondsPerDay + 0.0005), double(INT32_MAX)));
}

void TvrxHTTPOAuth2AccessToken::NewToken(TDateTime aExpires) {
  std::lock_guard lock(FLock);
  FAccessToken.clear();
  FRefreshToken.clear();
  FExpires = aExpires;
}

void TvrxHTTPOAuth2AccessToken::RefreshToken(TDateTime aExpires) {
  std::lock_guard lock(FLock);
  FAccessToken.clear();
  FExpires = aExpires;
}

// ---- requests ----

TvrxHTTPOAuth2Request::TvrxHTTPOAuth2Request() { ID = vrxOAuth2LongIdentifier(); }

std::string TvrxHTTPOAuth2Request::AuthorizationCode() {
  std::lock_guard lock(FCodeLock);
  if (FAuthorizationCode.empty()) FAuthorizationCode = vrxOAuth2ShortIdentifier();
  return FAuthorizationCode;
}

std::string TvrxHTTPOAuth2Request::AuthorizationCodeIfAny() const {
  std::lock_guard lock(FCodeLock);
  return FAuthorizationCode;
}

void TvrxHTTPOAuth2Request::NewToken(TDateTime aNow) {
  if (!App) throw Exception(kApplicationNotAssigned);
  FToken.NewToken(aNow + App->ExpiresIn / kSecondsPerDay);
}

void TvrxHTTPOAuth2Request::RefreshToken(TDateTime aNow) {
  if (!App) throw Exception(kApplicationNotAssigned);
  FToken.RefreshToken(aNow + App->ExpiresIn / kSecondsPerDay);
}

TvrxHTTPOAuth2RequestPtr TvrxHTTPOAuth2Requests::GetRequestByAuthorizationCode(const std::string& aCode) {
  TvrxHTTPOAuth2RequestPtr found;
  if (aCode.empty()) return found;
  // Requests without a code are passed over: no code is made for them here.
  ForEachItem([&](const TvrxQueueItemPtr& aItem) {
    auto request = std::static_pointer_cast<TvrxHTTPOAuth2Request>(aItem);
    const std::string code = request->AuthorizationCodeIfAny();
    if (!found && !code.empty() && vrxSecretEquals(code, aCode)) found = request;
  });
  return found;
}

TvrxHTTPOAuth2RequestPtr TvrxHTTPOAuth2Requests::GetRequestByRefreshToken(const std::string& aRefreshToken) {
  TvrxHTTPOAuth2RequestPtr found;
  if (aRefreshToken.empty()) return found;
  ForEachItem([&](const TvrxQueueItemPtr& aItem) {
    auto request = std::static_pointer_cast<TvrxHTTPOAuth2Request>(aItem);
    const std::string token = request->Token().RefreshTokenIfAny();
    if (!found && !token.empty() && vrxSecretEquals(token, aRefreshToken)) found = request;
  });
  return found;
}

// ---- provider answers ----

std::string TvrxHTTPOAuth2ProviderResponse::ResponseText() const {
  std::vector<std::string> headers;
  for (const std::string& line : FCustomHeaders)
    if (!HasLineBreak(line)) headers.push_back(line);
  if (!RedirectURL.empty()) {
    if (HasLineBreak(RedirectURL)) return std::string();
    return BuildResponseHTTPRedirect(RedirectURL, headers);
  }
  if (ErrorCode > 0) {
    // The text of an error answer is shown as text, never read as markup.
    return BuildResponseHTTPContent(ErrorCode, TIdHTTPResponseInfo::StatusText(ErrorCode), Content,
                                    "text/plain; charset=utf-8", {});
  }
  if (Content.empty()) return std::string();
  const std::string type = HasLineBreak(ContentType) ? std::string("text/html; charset=utf-8") : ContentType;
  headers.emplace_back("Cache-Control: no-store");
  return BuildResponseHTTPContent(200, "OK", Content, type, headers);
}

bool TvrxHTTPOAuth2ProviderResponse::DoResponse() {
  const std::string text = ResponseText();
  auto* connection = dynamic_cast<TvrxWSConnection_Abstract*>(Connection.get());
  if (text.empty() || !connection) return false;
  connection->WriteBytes(text);
  return true;
}

// ---- options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2Server_Authorization, TPersistent, {
  Enabled = s->Enabled;
  URL = s->URL;
})

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2Server_Token, TPersistent, {
  Enabled = s->Enabled;
  URL = s->URL;
})

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2Server_Options, TPersistent, {
  Authorization.Assign(s->Authorization);
  Token.Assign(s->Token);
})

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2ServerCookies_Options, TPersistent, {
  CookieName = s->CookieName;
  Domain = s->Domain;
  Enabled = s->Enabled;
  HttpOnly = s->HttpOnly;
  MaxAge = s->MaxAge;
  SameSite = s->SameSite;
  Secure = s->Secure;
})

VRX_ASSIGN_OR_PARENT(TvrxHTTPOAuth2ServerProvider_Options, TPersistent, {
  Cookies.Assign(s->Cookies);
  HTTPClientOptions.Assign(s->HTTPClientOptions);
})

}  // namespace vrx
