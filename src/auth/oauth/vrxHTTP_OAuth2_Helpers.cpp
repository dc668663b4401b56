#include "auth/oauth/vrxHTTP_OAuth2_Helpers.h"

#include "auth/jwt/vrxHTTP_JWT_StrictJSON.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxBase_Random.h"
#include "http/vrxHTTP_Classes.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>

namespace vrx {

namespace {

// RFC 7636 4.1: 32 octets give the 43-character verifier its 256 bits of entropy.
constexpr size_t kVerifierBytes = 32;
// Later refreshes come this long before the token expires.
constexpr int64_t kRefreshMarginSeconds = 30;
// The first token of a grant is refreshed only when it lives longer than this.
constexpr int64_t kMinRefreshedFirstLifetimeSeconds = 60;

}  // namespace

std::string vrxOAuth2NewCodeVerifier() { return vrxEncodeBase64URL(vrxRandomBytes(kVerifierBytes)); }

std::string vrxOAuth2CodeChallenge(std::string_view aVerifier) {
  // 4.2: code_challenge = BASE64URL-ENCODE(SHA256(ASCII(code_verifier)))
  return vrxEncodeBase64URL(vrxSHA256Text(aVerifier));
}

std::string vrxOAuth2EncodeFields(const TvrxOAuth2Fields& aFields) {
  std::string text;
  for (const auto& [name, value] : aFields) {
    if (!text.empty()) text += '&';
    text.append(vrxURLEncode(name)).append("=").append(vrxURLEncode(value));
  }
  return text;
}

std::string vrxOAuth2DecodeFormValue(std::string_view aValue) {
  std::string text(aValue);
  std::replace(text.begin(), text.end(), '+', ' ');
  return TIdURI::URLDecode(text);
}

std::string vrxOAuth2AddQuery(const std::string& aURL, const TvrxOAuth2Fields& aFields) {
  // RFC 6749 3.1: the endpoint's own query "MUST be retained when adding additional
  // query parameters"; a fragment cannot be part of it.
  std::string url = aURL.substr(0, aURL.find('#'));
  const size_t query = url.find('?');
  const char joint = query == std::string::npos ? '?' : (query + 1 == url.size() || url.back() == '&') ? '\0' : '&';
  if (joint) url += joint;
  return url + vrxOAuth2EncodeFields(aFields);
}

const char* vrxOAuth2AnswerFaultText(TvrxOAuth2AnswerFault aFault) {
  switch (aFault) {
    case TvrxOAuth2AnswerFault::None: return "";
    case TvrxOAuth2AnswerFault::NotJSON: return "The token answer is not a JSON object.";
    case TvrxOAuth2AnswerFault::NoAccessToken: return "The token answer holds no access_token.";
    case TvrxOAuth2AnswerFault::InvalidTokenType:
      return "The token answer's token_type is missing or cannot go into a header line.";
    case TvrxOAuth2AnswerFault::InvalidToken: return "The access token cannot go into a header line.";
    case TvrxOAuth2AnswerFault::InvalidMember: return "The token answer has a member of the wrong type or twice.";
  }
  return "";
}

TvrxOAuth2AnswerFault vrxOAuth2ReadTokenAnswer(std::string_view aBody, TvrxOAuth2TokenAnswer& aAnswer) {
  aAnswer = TvrxOAuth2TokenAnswer();
  std::vector<TvrxJWTMember> members;
  if (!vrxJWTReadObject(aBody, members)) return TvrxOAuth2AnswerFault::NotJSON;
  struct TField {
    const char* Name;
    std::string* Target;
    bool Numeric;
  };
  const TField fields[] = {{"access_token", &aAnswer.AccessToken, false},
                           {"token_type", &aAnswer.TokenType, false},
                           {"expires_in", &aAnswer.ExpiresIn, true},
                           {"refresh_token", &aAnswer.RefreshToken, false},
                           {"scope", &aAnswer.Scope, false}};
  for (const TField& field : fields) {
    const auto count = std::count_if(members.begin(), members.end(),
                                     [&](const TvrxJWTMember& m) { return m.Name == field.Name; });
    if (count > 1) return TvrxOAuth2AnswerFault::InvalidMember;
    const TvrxJWTMember* member = vrxJWTFindMember(members, field.Name);
    if (!member || member->Kind == vrxJSONNull) continue;
    if (member->Kind == vrxJSONString)
      *field.Target = member->Text;
    else if (field.Numeric && member->Kind == vrxJSONNumber)
      *field.Target = member->Raw;
    else if (field.Target == &aAnswer.Scope)
      continue;  // informative only: a scope list in another form does not spoil the token
    else
      return field.Target == &aAnswer.AccessToken ? TvrxOAuth2AnswerFault::NoAccessToken
                                                   : TvrxOAuth2AnswerFault::InvalidMember;
  }
  if (aAnswer.AccessToken.empty()) return TvrxOAuth2AnswerFault::NoAccessToken;
  // The type and the token go to the consumer as they came (services issue their own
  // types and token alphabets); only what would split or bend the header line that
  // carries them is refused.
  if (!vrxIsHeaderTokenText(aAnswer.TokenType)) return TvrxOAuth2AnswerFault::InvalidTokenType;
  if (!vrxIsHeaderTokenText(aAnswer.AccessToken)) return TvrxOAuth2AnswerFault::InvalidToken;
  return TvrxOAuth2AnswerFault::None;
}

bool vrxIsHeaderTokenText(std::string_view aText) {
  if (aText.empty() || aText.size() > kMaxOAuth2TokenChars) return false;
  for (const char c : aText)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

bool vrxOAuth2ReadErrorAnswer(std::string_view aBody, std::string& aError, std::string& aDescription,
                              std::string& aURI) {
  aError.clear();
  aDescription.clear();
  aURI.clear();
  std::vector<TvrxJWTMember> members;
  if (!vrxJWTReadObject(aBody, members)) return false;
  const TvrxJWTMember* error = vrxJWTFindMember(members, "error");
  if (!error || error->Kind != vrxJSONString || error->Text.empty()) return false;
  aError = error->Text;
  if (const TvrxJWTMember* m = vrxJWTFindMember(members, "error_description"); m && m->Kind == vrxJSONString)
    aDescription = m->Text;
  if (const TvrxJWTMember* m = vrxJWTFindMember(members, "error_uri"); m && m->Kind == vrxJSONString)
    aURI = m->Text;
  return true;
}

int64_t vrxOAuth2ExpiresInSeconds(std::string_view aExpiresIn) {
  // One reading of "expires_in" for the refresh timer and the token hand-out.
  return std::max<int64_t>(vrxTokenLifetimeOfNumber(aExpiresIn), 0);
}

int64_t vrxOAuth2RefreshDelay(int64_t aExpiresIn, bool aFirstToken) {
  if (aExpiresIn <= 0) return 0;
  if (aFirstToken && aExpiresIn <= kMinRefreshedFirstLifetimeSeconds) return 0;
  const int64_t delay = aFirstToken ? aExpiresIn / 2 : aExpiresIn - std::min(kRefreshMarginSeconds, aExpiresIn / 2);
  return std::max<int64_t>(delay, 1);
}

}  // namespace vrx
