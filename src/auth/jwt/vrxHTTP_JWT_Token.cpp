#include "auth/jwt/vrxHTTP_JWT_Token.h"

#include <algorithm>
#include <iterator>

#include "auth/jwt/vrxHTTP_JWT_Helpers.h"
#include "auth/jwt/vrxHTTP_JWT_Signers.h"

namespace vrx {

namespace {

constexpr const char* kFaultTexts[] = {
    "",
    "JWT is invalid, cannot be splitted.",
    "JWT is invalid, a segment is not base64url.",
    "JWT is invalid, its header is not a JSON object.",
    "JWT is invalid, its payload is not a JSON object.",
    "JWT is invalid, a member name occurs twice.",
    "JWT is invalid, its header has critical extensions.",
    "JWT cannot be validated",
};
static_assert(std::size(kFaultTexts) == size_t(TvrxJWTFault::Count), "one text per fault");

bool DecodeSegment(std::string_view aSegment, std::string& aText) {
  TBytes bytes;
  if (!vrxDecodeBase64URL(aSegment, bytes)) return false;
  aText.assign(bytes.begin(), bytes.end());
  return true;
}

bool HasDuplicateNames(const std::vector<TvrxJWTMember>& aMembers) {
  std::vector<std::string_view> names;
  names.reserve(aMembers.size());
  for (const TvrxJWTMember& member : aMembers) names.push_back(member.Name);
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

const char* vrxJWTFaultText(TvrxJWTFault aFault) {
  return kFaultTexts[size_t(aFault)];
}

TvrxJWTFault vrxJWTReadToken(std::string_view aText, TvrxJWTToken& aToken) {
  const size_t dot1 = aText.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : aText.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || aText.find('.', dot2 + 1) != std::string_view::npos)
    return TvrxJWTFault::NotThreeParts;
  aToken = TvrxJWTToken();
  aToken.Header = aText.substr(0, dot1);
  aToken.Payload = aText.substr(dot1 + 1, dot2 - dot1 - 1);
  aToken.Signature = aText.substr(dot2 + 1);
  TBytes signature;
  if (!DecodeSegment(aToken.Header, aToken.HeaderJSON) || !DecodeSegment(aToken.Payload, aToken.PayloadJSON) ||
      !vrxDecodeBase64URL(aToken.Signature, signature))
    return TvrxJWTFault::NotBase64URL;
  if (!vrxJWTReadObject(aToken.HeaderJSON, aToken.HeaderMembers)) return TvrxJWTFault::HeaderNotJSON;
  if (!vrxJWTReadObject(aToken.PayloadJSON, aToken.Claims)) return TvrxJWTFault::PayloadNotJSON;
  if (HasDuplicateNames(aToken.HeaderMembers) || HasDuplicateNames(aToken.Claims))
    return TvrxJWTFault::DuplicateMember;
  if (vrxJWTFindMember(aToken.HeaderMembers, "crit")) return TvrxJWTFault::CriticalHeader;
  const TvrxJWTMember* alg = vrxJWTFindMember(aToken.HeaderMembers, "alg");
  if (alg && alg->Kind == vrxJSONString) aToken.Algorithm = vrxStringToJWTAlgorithm(alg->Text);
  if (aToken.Algorithm == jwtNone) return TvrxJWTFault::UnknownAlgorithm;
  const TvrxJWTMember* kid = vrxJWTFindMember(aToken.HeaderMembers, "kid");
  if (kid && kid->Kind == vrxJSONString) aToken.Kid = kid->Text;
  return TvrxJWTFault::None;
}

TBytes vrxJWTSigningInput(const TvrxHTTP_JWTHeader& aHeader, const TvrxHTTP_JWTPayload& aPayload) {
  const std::string input = vrxJWTEncodeSegment(aHeader.JSONText()) + "." + vrxJWTEncodeSegment(aPayload.JSONText());
  return TBytes(input.begin(), input.end());
}

std::string vrxJWTSignToken(const TvrxHTTP_JWTHeader& aHeader, const TvrxHTTP_JWTPayload& aPayload,
                            const TBytes& aKey) {
  if (aHeader.alg == jwtNone) return std::string();
  const TBytes input = vrxJWTSigningInput(aHeader, aPayload);
  const TBytes signature = vrxJWTSign(aHeader.alg, input, aKey);
  std::string token(input.begin(), input.end());
  token += '.';
  token += vrxEncodeBase64URL(signature);
  return token;
}

}  // namespace vrx
