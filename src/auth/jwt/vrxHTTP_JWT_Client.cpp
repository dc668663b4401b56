#include "auth/jwt/vrxHTTP_JWT_Client.h"

#include "auth/jwt/vrxHTTP_JWT_Helpers.h"
#include "auth/jwt/vrxHTTP_JWT_Token.h"
#include "auth/jwt/vrxHTTP_JWT_Validator.h"
#include "core/base/vrxBase_Helpers.h"

#include <charconv>

namespace vrx {

namespace {

constexpr const char* kTokenType = "Bearer";
constexpr const char* kError = "JWT Error";
constexpr const char* kErrorEmptyToken = "JWT Token cannot be empty.";
// A token signed with RefreshTokenAfter fails the hand-out rule only when the clock
// turned a second between its signing and the check; it is signed again, this often.
constexpr int kSignAttempts = 3;

// A NumericDate claim as written by this client (whole seconds; a fraction counts
// down); false for anything else (a string, an exponent form, beyond 64 bits).
bool ReadWholeSeconds(const TvrxJWTMember* aClaim, int64_t& aSeconds) {
  if (!aClaim || aClaim->Kind != vrxJSONNumber) return false;
  const std::string_view raw = aClaim->Raw;
  const std::string_view whole = raw.substr(0, raw.find('.'));
  if (raw.find_first_of("eE") != std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), aSeconds);
  return error == std::errc() && end == whole.data() + whole.size();
}

TBytes ToBytes(const std::string& aText) {
  return TBytes(aText.begin(), aText.end());
}

// The signing input, ".", and the base64url of the signature.
std::string CompactToken(const TBytes& aInput, const TBytes& aSignature) {
  std::string token(aInput.begin(), aInput.end());
  token += '.';
  token += vrxEncodeBase64URL(aSignature);
  return token;
}

}  // namespace

void TvrxHTTP_JWT_Client_HS_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Client_HS_Options*>(&aSource)) {
    Secret = s->Secret;
  } else {
    TvrxHTTP_JWT_Client_Algorithm_Options::Assign(aSource);
  }
}

void TvrxHTTP_JWT_Client_RS_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Client_RS_Options*>(&aSource)) {
    PrivateKey = s->PrivateKey;
  } else {
    TvrxHTTP_JWT_Client_Algorithm_Options::Assign(aSource);
  }
}

void TvrxHTTP_JWT_Client_ES_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Client_ES_Options*>(&aSource)) {
    PrivateKey = s->PrivateKey;
  } else {
    TvrxHTTP_JWT_Client_Algorithm_Options::Assign(aSource);
  }
}

void TvrxHTTP_JWT_Client_Algorithms_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Client_Algorithms_Options*>(&aSource)) {
    ES.Assign(s->ES);
    HS.Assign(s->HS);
    RS.Assign(s->RS);
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxHTTP_JWT_Client_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Client_Options*>(&aSource)) {
    *this = *s;
  } else {
    TPersistent::Assign(aSource);
  }
}

TvrxHTTPComponentClient_JWT::TvrxHTTPComponentClient_JWT(TComponent* aOwner)
    : TvrxHTTPComponentClientAuthToken_Base(aOwner),
      FJWTHMAC(std::make_unique<TvrxHTTP_JWT_HMAC>()),
      FJWTRSA(std::make_unique<TvrxHTTP_JWT_RSA>()),
      FJWTES(std::make_unique<TvrxHTTP_JWT_ES>()) {}

std::string TvrxHTTPComponentClient_JWT::Sign() {
  // The claims of this token go into a copy: the options stay as the caller set them,
  // and two threads signing at once never write the same object.
  TvrxHTTP_JWTPayload payload = FJWTOptions.Payload;
  const int64_t refresh = FJWTOptions.RefreshTokenAfter;
  if (refresh > 0) {
    const int64_t now = DoGetUnixTime();
    payload.iat = now;
    payload.exp = now <= INT64_MAX - refresh ? now + refresh : INT64_MAX;
  }
  // An extra pair may add members, never replace one the client writes: an "alg"
  // pair would make the token claim an algorithm it was not signed with, an "exp"
  // pair would outlive the refresh period the consumer relies on.
  const std::string header = FJWTOptions.Header.PairReplacingAField();
  if (!header.empty())
    throw Exception("The extra header pair \"" + header + "\" would replace a member the client sets itself.");
  const std::string claim = payload.PairReplacingAField();
  if (!claim.empty())
    throw Exception("The extra payload pair \"" + claim + "\" would replace a claim the client sets itself.");
  const TvrxHTTP_JWT_Algorithm alg = FJWTOptions.Header.alg;
  if (vrxJWTIsHMAC(alg)) return DoSignTokenHS(payload);
  if (vrxJWTIsRSA(alg)) return DoSignTokenRS(payload);
  if (vrxJWTIsES(alg)) return DoSignTokenES(payload);
  return std::string();
}

void TvrxHTTPComponentClient_JWT::Start() {
  std::string token, why;
  try {
    // The token goes to the waiting consumers by the rule of every hand-out
    // (IsHandedOut). A fixed "exp" only comes nearer: when it fails the rule now, the
    // configuration can make no token that may go out, which is an error of its own.
    for (int attempt = 1;; ++attempt) {
      token = Sign();
      if (token.empty() || IsHandedOut(token, DoGetUnixTime(), &why)) break;
      if (FJWTOptions.RefreshTokenAfter <= 0 || attempt == kSignAttempts) {
        DoEventAuthTokenError(kError, why, "");
        return;
      }
    }
  } catch (const std::exception& e) {
    DoEventAuthTokenError(kError, e.what(), "");
    return;
  }
  if (token.empty())
    DoEventAuthTokenError(kError, kErrorEmptyToken, "");
  else
    DoEventAuthToken(kTokenType, token, "");
}

std::string TvrxHTTPComponentClient_JWT::DoSignTokenHS(const TvrxHTTP_JWTPayload& aPayload) {
  DoApplyOpenSSLOptions();
  const TBytes key = ToBytes(FJWTOptions.Algorithms.HS.Secret);
  const TBytes input = vrxJWTSigningInput(FJWTOptions.Header, aPayload);
  TBytes signature;
  switch (FJWTOptions.Header.alg) {
    case jwtHS256: signature = FJWTHMAC->SignHMAC256(input, key); break;
    case jwtHS384: signature = FJWTHMAC->SignHMAC384(input, key); break;
    case jwtHS512: signature = FJWTHMAC->SignHMAC512(input, key); break;
    default: break;
  }
  return CompactToken(input, signature);
}

std::string TvrxHTTPComponentClient_JWT::DoSignTokenRS(const TvrxHTTP_JWTPayload& aPayload) {
  DoApplyOpenSSLOptions();
  const TBytes key = ToBytes(vrxJWTKeyText(FJWTOptions.Algorithms.RS.PrivateKey));
  const TBytes input = vrxJWTSigningInput(FJWTOptions.Header, aPayload);
  TBytes signature;
  switch (FJWTOptions.Header.alg) {
    case jwtRS256: signature = FJWTRSA->SignRSA256(input, key); break;
    case jwtRS384: signature = FJWTRSA->SignRSA384(input, key); break;
    case jwtRS512: signature = FJWTRSA->SignRSA512(input, key); break;
    default: break;
  }
  return CompactToken(input, signature);
}

std::string TvrxHTTPComponentClient_JWT::DoSignTokenES(const TvrxHTTP_JWTPayload& aPayload) {
  DoApplyOpenSSLOptions();
  const TBytes key = ToBytes(vrxJWTKeyText(FJWTOptions.Algorithms.ES.PrivateKey));
  const TBytes input = vrxJWTSigningInput(FJWTOptions.Header, aPayload);
  TBytes signature;
  switch (FJWTOptions.Header.alg) {
    case jwtES256: signature = FJWTES->SignES256(input, key); break;
    case jwtES384: signature = FJWTES->SignES384(input, key); break;
    case jwtES512: signature = FJWTES->SignES512(input, key); break;
    default: break;
  }
  return CompactToken(input, signature);
}

bool TvrxHTTPComponentClient_JWT::IsTokenFresh(const TvrxAuthToken& aToken) const {
  return IsHandedOut(aToken.Token, DoGetUnixTime(), nullptr);
}

bool TvrxHTTPComponentClient_JWT::IsHandedOut(const std::string& aToken, int64_t aNow, std::string* aWhy) const {
  TvrxJWTToken token;
  if (vrxJWTReadToken(aToken, token) != TvrxJWTFault::None) {
    if (aWhy) *aWhy = "The token cannot be read back.";
    return false;
  }
  const TvrxJWTMember* exp = vrxJWTFindMember(token.Claims, "exp");
  if (!exp) return true;
  int64_t expires = 0;
  if (!ReadWholeSeconds(exp, expires)) {
    if (aWhy) *aWhy = "The token's \"exp\" claim is no number of seconds.";
    return false;
  }
  // The clock reads whole seconds: the true time may be up to one second later than
  // it says, so "exp" must lie at least a second ahead for the token not to be
  // expired, and a margin more for a server that reads it a moment later (one that
  // takes "exp" equal to its own now as expired, RFC 7519 4.1.4). A token whose whole
  // lifetime ("exp" - "iat") is shorter than that only has to be unexpired.
  int64_t lifetime = 0, issued = 0;
  const bool margin = !ReadWholeSeconds(vrxJWTFindMember(token.Claims, "iat"), issued) ||
                      __builtin_sub_overflow(expires, issued, &lifetime) ||
                      lifetime >= kHandOutSeconds;
  const int64_t needed = margin ? kHandOutSeconds : 1;
  if (aNow < expires && uint64_t(expires) - uint64_t(aNow) >= uint64_t(needed)) return true;
  if (aWhy)
    *aWhy = "The token's \"exp\" (" + std::to_string(expires) + ") is past or less than " + std::to_string(needed) +
            " s ahead of the client's clock (" + std::to_string(aNow) +
            "): every token of this configuration would expire before its use.";
  return false;
}

int64_t TvrxHTTPComponentClient_JWT::DoGetUnixTime() const {
  return vrxJWTUnixNow();
}

void TvrxHTTPComponentClient_JWT::DoApplyOpenSSLOptions() {
  const TvrxSocketOpenSSL_Options& options = FJWTOptions.OpenSSL_Options;
  switch (options.LibPath) {
    case oslpNone: break;
    case oslpDefaultFolder: vrxSetOpenSSLLibPath(vrxGetResourcePath()); break;
    case oslpCustomPath: vrxSetOpenSSLLibPath(options.LibPathCustom); break;
  }
}

}  // namespace vrx
