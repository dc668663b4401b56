/*
 * Checks a received JSON Web Token in stages: vrxJWTGetBearerToken takes the token from the single
 * Authorization line of a request head, and Validate reads the text into a token, checks its
 * signature with the key of its algorithm family, then checks its time, audience and issuer
 * claims. A failed check appends a fixed text from kErrorTexts to the caller's error string
 * instead of stopping, so one call can report several claims. A token that cannot be read, or one
 * whose algorithm is in none of the three families, raises Exception.
 */
#include "auth/jwt/vrxHTTP_JWT_Validator.h"

#include <charconv>
#include <chrono>
#include <iterator>

#include "auth/jwt/vrxHTTP_JWT_Signers.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

// Indexed by TvrxJWTError, so the order must match the enum's; the claim texts end in a blank so
// that appended ones run on as one line.
constexpr const char* kErrorTexts[] = {
    "HS Algorithm not supported",
    "RS Algorithm not supported",
    "ES Algorithm not supported",
    "Invalid signature",
    "Invalid iat value. ",
    "Invalid nbf value. ",
    "Invalid exp value. ",
    "Invalid aud value. ",
    "Invalid iss value. ",
};
// Fails the build when an enum member is added without a text, or a text without a member.
static_assert(std::size(kErrorTexts) == size_t(TvrxJWTError::Count), "one text per error");

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && IsBlank(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && IsBlank(aText.back())) aText.remove_suffix(1);
  return aText;
}

// The value of a "Name: value" line whose field name is aName.
bool FieldValue(std::string_view aLine, std::string_view aName, std::string_view& aValue) {
  // The size test comes first so that aLine[aName.size()] stays in range; a name that is only a
  // prefix, as in "Authorization-X: v", fails on the missing colon.
  if (aLine.size() <= aName.size() || aLine[aName.size()] != ':' || !vrxStartsText(aLine, aName)) return false;
  aValue = TrimBlanks(aLine.substr(aName.size() + 1));
  return true;
}

// A NumericDate (RFC 7519 2): a JSON number of seconds. A fraction is rounded to the
// safe side of its check: up for "nbf" and "iat" (aUp; a token is not taken early),
// down for "exp" (a token is not taken late: one whose "exp" is 534.5 has expired at
// 534, since the clock's 534 may be 534.9). Exponent forms and values beyond 64 bits
// are refused.
bool ReadNumericDate(const TvrxJWTMember& aMember, bool aUp, int64_t& aSeconds) {
  if (aMember.Kind != vrxJSONNumber) return false;
  std::string_view text = aMember.Raw;
  // An exponent form is refused rather than evaluated, so "1e3" never reads as 1000.
  if (text.find_first_of("eE") != std::string_view::npos) return false;
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  // Only the part before the point is parsed; it fails when empty (".5"), with a leading '+', or
  // beyond int64_t, and the end check refuses any trailing character.
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), aSeconds);
  if (ec != std::errc() || end != whole.data() + whole.size()) return false;
  // Only nonzero digits make a fraction: "534.000" is whole, "534.5" is not.
  const bool fraction =
      point != std::string_view::npos && text.find_first_not_of('0', point + 1) != std::string_view::npos;
  if (!fraction) return true;
  // The whole part is the fraction rounded towards zero: up for a negative number,
  // down for a positive one.
  const bool negative = whole.front() == '-';
  if (aUp && !negative) {
    if (aSeconds == INT64_MAX) return false;
    ++aSeconds;
  } else if (!aUp && negative) {
    if (aSeconds == INT64_MIN) return false;
    --aSeconds;
  }
  return true;
}

// aClaim > aNow + aLeeway, without overflow.
bool IsLater(int64_t aClaim, int64_t aNow, int64_t aLeeway) {
  // Comparing first keeps the unsigned difference exact: aClaim = INT64_MAX with aNow = -1 gives
  // 2^63, which fits in uint64_t. aLeeway is never negative, as ValidateClaims clamps it.
  return aClaim > aNow && uint64_t(aClaim) - uint64_t(aNow) > uint64_t(aLeeway);
}

void Append(std::string& aError, TvrxJWTError aWhich) {
  aError += vrxJWTErrorText(aWhich);
}

}  // namespace

int64_t vrxJWTUnixNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TvrxJWTBearer vrxJWTGetBearerToken(const TvrxHeaderLines& aHeaders, std::string& aToken) {
  std::string_view found;
  int count = 0;
  for (const std::string& line : aHeaders) {
    std::string_view value;
    if (!FieldValue(line, "Authorization", value)) continue;
    // Counted over every line, so a second Authorization field is refused even when the first held
    // a Bearer token.
    if (++count > 1) return TvrxJWTBearer::Duplicate;
    found = value;
  }
  constexpr std::string_view kScheme = "Bearer";
  // The scheme must be followed by a blank: a bare "Bearer" and "Bearerx" both give None.
  if (count == 0 || !vrxStartsText(found, kScheme) || found.size() == kScheme.size() ||
      !IsBlank(found[kScheme.size()]))
    return TvrxJWTBearer::None;
  const std::string_view token = TrimBlanks(found.substr(kScheme.size()));
  if (token.empty()) return TvrxJWTBearer::None;
  aToken.assign(token);
  return TvrxJWTBearer::Token;
}

const char* vrxJWTErrorText(TvrxJWTError aError) {
  return kErrorTexts[size_t(aError)];
}

bool TvrxJWTValidator::ValidateSignature(const TvrxJWTToken& aToken, std::string& aError) const {
  const TFamily* family;
  TvrxJWTError disabled;
  if (vrxJWTIsHMAC(aToken.Algorithm)) {
    family = &HS;
    disabled = TvrxJWTError::HSNotSupported;
  } else if (vrxJWTIsRSA(aToken.Algorithm)) {
    family = &RS;
    disabled = TvrxJWTError::RSNotSupported;
  } else if (vrxJWTIsES(aToken.Algorithm)) {
    family = &ES;
    disabled = TvrxJWTError::ESNotSupported;
  } else {
    // An algorithm in no family is a fault of the token, raised rather than appended.
    throw Exception(vrxJWTFaultText(TvrxJWTFault::UnknownAlgorithm));
  }
  if (!family->Enabled) {
    Append(aError, disabled);
    return false;
  }
  // A copy, so that ResolveKey can swap the key for this call without changing the family's.
  std::string key = family->Key;
  if (ResolveKey) ResolveKey(aToken, key);
  return vrxJWTValidate(aToken.Algorithm, aToken.Header, aToken.Payload, aToken.Signature, key);
}

bool TvrxJWTValidator::ValidateClaims(const TvrxJWTToken& aToken, int64_t aNow, std::string& aError) const {
  const int64_t leeway = LeewaySeconds > 0 ? LeewaySeconds : 0;
  bool valid = true;
  auto fail = [&](TvrxJWTError aWhich) {
    Append(aError, aWhich);
    valid = false;
  };
  int64_t seconds;
  // A missing claim passes; a present one that is not a plain number fails, and later checks still
  // run.
  if (Issued) {
    if (const TvrxJWTMember* iat = vrxJWTFindMember(aToken.Claims, "iat"))
      if (!ReadNumericDate(*iat, true, seconds) || IsLater(seconds, aNow, leeway)) fail(TvrxJWTError::InvalidIat);
  }
  if (NotBefore) {
    if (const TvrxJWTMember* nbf = vrxJWTFindMember(aToken.Claims, "nbf"))
      if (!ReadNumericDate(*nbf, true, seconds) || IsLater(seconds, aNow, leeway)) fail(TvrxJWTError::InvalidNbf);
  }
  if (Expiration) {
    // RFC 7519 4.1.4: "the current date/time MUST be before the expiration date/time".
    if (const TvrxJWTMember* exp = vrxJWTFindMember(aToken.Claims, "exp"))
      if (!ReadNumericDate(*exp, false, seconds) || aNow >= seconds) fail(TvrxJWTError::InvalidExp);
  }
  if (!Audience.empty()) {
    const TvrxJWTMember* aud = vrxJWTFindMember(aToken.Claims, "aud");
    bool match = false;
    if (aud && aud->Kind == vrxJSONString) {
      match = aud->Text == Audience;
    } else if (aud && aud->Kind == vrxJSONList && aud->AllStrings) {
      // An array passes when any item matches; one holding a non-string item fails whole.
      for (const std::string& item : aud->Strings) match = match || item == Audience;
    }
    if (!match) fail(TvrxJWTError::InvalidAud);
  }
  if (!Issuer.empty()) {
    const TvrxJWTMember* iss = vrxJWTFindMember(aToken.Claims, "iss");
    if (!iss || iss->Kind != vrxJSONString || iss->Text != Issuer) fail(TvrxJWTError::InvalidIss);
  }
  return valid;
}

bool TvrxJWTValidator::Validate(std::string_view aText, int64_t aNow, TvrxJWTToken& aToken,
                                std::string& aError) const {
  const TvrxJWTFault fault = vrxJWTReadToken(aText, aToken);
  if (fault != TvrxJWTFault::None) throw Exception(vrxJWTFaultText(fault));
  if (!ValidateSignature(aToken, aError)) {
    // A family switched off has already written its text, so "Invalid signature" is added only
    // when the signature itself failed; the claims are not checked after either.
    if (aError.empty()) Append(aError, TvrxJWTError::InvalidSignature);
    return false;
  }
  return ValidateClaims(aToken, aNow, aError);
}

}  // namespace vrx
