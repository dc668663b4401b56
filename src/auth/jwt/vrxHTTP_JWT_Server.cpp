#include "auth/jwt/vrxHTTP_JWT_Server.h"

#include "auth/jwt/vrxHTTP_JWT_Helpers.h"

namespace vrx {

void TvrxHTTP_JWT_Server_Validations_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Server_Validations_Options*>(&aSource)) {
    *this = *s;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxHTTP_JWT_Server_Algorithm_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Server_Algorithm_Options*>(&aSource)) {
    Enabled = s->Enabled;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxHTTP_JWT_Server_HS_Options::Assign(const TPersistent& aSource) {
  TvrxHTTP_JWT_Server_Algorithm_Options::Assign(aSource);
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Server_HS_Options*>(&aSource)) Secret = s->Secret;
}

void TvrxHTTP_JWT_Server_RS_Options::Assign(const TPersistent& aSource) {
  TvrxHTTP_JWT_Server_Algorithm_Options::Assign(aSource);
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Server_RS_Options*>(&aSource)) PublicKey = s->PublicKey;
}

void TvrxHTTP_JWT_Server_ES_Options::Assign(const TPersistent& aSource) {
  TvrxHTTP_JWT_Server_Algorithm_Options::Assign(aSource);
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Server_ES_Options*>(&aSource)) PublicKey = s->PublicKey;
}

void TvrxHTTP_JWT_Server_Algorithms_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Server_Algorithms_Options*>(&aSource)) {
    ES.Assign(s->ES);
    HS.Assign(s->HS);
    RS.Assign(s->RS);
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxHTTP_JWT_Server_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxHTTP_JWT_Server_Options*>(&aSource)) {
    Validations.Assign(s->Validations);
    Algorithms.Assign(s->Algorithms);
  } else {
    TPersistent::Assign(aSource);
  }
}

bool TvrxHTTPComponentServer_JWT::IsJWTTokenValid(const TvrxWSConnectionPtr& aConnection,
                                                  const TvrxHeaderLines& aHeaders) {
  if (OnJWTBeforeRequest) {
    bool cancel = false;
    OnJWTBeforeRequest(this, aConnection, aHeaders, cancel);
    if (cancel) return true;
  }
  // Only the one Authorization field counts: a token mentioned in another field is
  // not presented, and of two Authorization fields a proxy in front of us may have
  // read the other one.
  std::string token;
  if (vrxJWTGetBearerToken(aHeaders, token) != TvrxJWTBearer::Token) return false;
  return IsJWTTokenValid(aConnection, token);
}

bool TvrxHTTPComponentServer_JWT::IsJWTTokenValid(const TvrxWSConnectionPtr& aConnection, const std::string& aToken) {
  if (OnJWTBeforeValidateToken) {
    bool cancel = false;
    OnJWTBeforeValidateToken(this, aConnection, aToken, cancel);
    if (cancel) return false;
  }
  bool result = false;
  try {
    const TvrxJWTValidator validator = MakeValidator(aConnection);
    TvrxJWTToken parsed;
    std::string error;
    result = DoValidateToken(aToken, validator, parsed, error);
    if (!result && error.empty()) error = vrxJWTErrorText(TvrxJWTError::InvalidSignature);
    if (result) result = validator.ValidateClaims(parsed, DoGetUnixTime(), error);
    if (OnJWTAfterValidateToken) {
      bool valid = result;
      OnJWTAfterValidateToken(this, aConnection, aToken, parsed.HeaderJSON, parsed.PayloadJSON, error, valid);
      result = valid;
    }
  } catch (const Exception& e) {
    if (OnJWTException) OnJWTException(this, aConnection, e);
  } catch (const std::exception& e) {
    if (OnJWTException) OnJWTException(this, aConnection, Exception(e.what()));
  }
  return result;
}

bool TvrxHTTPComponentServer_JWT::Validate(const std::string& aJWT, std::string& aHeader, std::string& aPayload,
                                           std::string& aError) {
  aError.clear();
  const TvrxJWTValidator validator = MakeValidator(nullptr);
  TvrxJWTToken parsed;
  const bool result = DoValidateToken(aJWT, validator, parsed, aError);
  aHeader = parsed.HeaderJSON;
  aPayload = parsed.PayloadJSON;
  return result;
}

int64_t TvrxHTTPComponentServer_JWT::DoGetUnixTime() const {
  return vrxJWTUnixNow();
}

TvrxJWTValidator TvrxHTTPComponentServer_JWT::MakeValidator(const TvrxWSConnectionPtr& aConnection) {
  const TvrxHTTP_JWT_Server_Algorithms_Options& algorithms = FJWTOptions.Algorithms;
  const TvrxHTTP_JWT_Server_Validations_Options& validations = FJWTOptions.Validations;
  TvrxJWTValidator validator;
  validator.HS = {algorithms.HS.Enabled, algorithms.HS.Secret};
  validator.RS = {algorithms.RS.Enabled, vrxJWTKeyText(algorithms.RS.PublicKey)};
  validator.ES = {algorithms.ES.Enabled, vrxJWTKeyText(algorithms.ES.PublicKey)};
  validator.Expiration = validations.Expiration;
  validator.Issued = validations.Issued;
  validator.NotBefore = validations.NotBefore;
  validator.LeewaySeconds = validations.LeewaySeconds;
  validator.Audience = validations.Audience;
  validator.Issuer = validations.Issuer;
  if (OnJWTBeforeValidateSignature) {
    validator.ResolveKey = [this, aConnection](const TvrxJWTToken& aToken, std::string& aKey) {
      OnJWTBeforeValidateSignature(this, aConnection, aToken.HeaderJSON, aToken.PayloadJSON, aKey);
    };
  }
  return validator;
}

bool TvrxHTTPComponentServer_JWT::DoValidateToken(const std::string& aToken, const TvrxJWTValidator& aValidator,
                                                  TvrxJWTToken& aParsed, std::string& aError) {
  const TvrxJWTFault fault = vrxJWTReadToken(aToken, aParsed);
  if (fault != TvrxJWTFault::None) throw Exception(vrxJWTFaultText(fault));
  return aValidator.ValidateSignature(aParsed, aError);
}

}  // namespace vrx
