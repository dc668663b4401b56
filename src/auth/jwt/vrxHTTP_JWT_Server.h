// The JSON Web Token server: checks the bearer tokens that clients present. The
// WebSocket and HTTP servers hold it in their JWT authentication options and call
// IsJWTTokenValid with a request's header lines, or with a token they have already
// taken from the request; False makes the server refuse the request.
//
// A check runs these stages, each with an event that may skip, veto or overrule it:
//   OnJWTBeforeRequest            (request form) Cancel lets the request pass unchecked
//   bearer token                  the one Authorization field with the Bearer scheme;
//                                 none, or two fields, is False with no further event
//   OnJWTBeforeValidateToken      Cancel refuses the token, with no further event
//   read                          three strict base64url segments, strict JSON, one of
//                                 the nine algorithms (see vrxHTTP_JWT_Token.h); a fault
//                                 goes to OnJWTException
//   OnJWTBeforeValidateSignature  may replace the key of the token's family
//   signature                     family switched off: "<HS|RS|ES> Algorithm not
//                                 supported"; no match: "Invalid signature"; a key that
//                                 cannot be used goes to OnJWTException
//   claims                        "iat", "nbf", "exp" and, when set, Audience and Issuer
//                                 (see vrxHTTP_JWT_Validator.h)
//   OnJWTAfterValidateToken       sees the error text and may overrule Valid
// An exception anywhere after OnJWTBeforeValidateToken goes to OnJWTException and is
// not raised further; the result is then False unless the claims had passed.
//
// Threading: the options and events are set up by one thread before the servers
// start. After that any number of connection threads may check tokens at once: a
// check only reads the options and keeps nothing between calls. The events run in
// the checking thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "auth/jwt/vrxHTTP_JWT_Validator.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/socket/vrxSocket_Options.h"
#include "core/websocket/vrxWebSocket_Classes.h"
#include "http/vrxHTTP_Classes.h"

namespace vrx {

// Which claims are checked. LeewaySeconds is the clock difference allowed for "iat"
// and "nbf" ("exp" has none); Audience and Issuer, when set, must be the token's
// "aud" (or one of its list) and "iss".
class TvrxHTTP_JWT_Server_Validations_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Server_Validations_Options)
  void Assign(const TPersistent& aSource) override;

  bool Expiration = true;
  bool Issued = true;
  bool NotBefore = true;
  int64_t LeewaySeconds = 0;
  std::string Audience;
  std::string Issuer;
};

class TvrxHTTP_JWT_Server_Algorithm_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Server_Algorithm_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = true;
};

class TvrxHTTP_JWT_Server_HS_Options : public TvrxHTTP_JWT_Server_Algorithm_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Server_HS_Options)
  void Assign(const TPersistent& aSource) override;

  std::string Secret;
};

// RS and ES: the lines of a PEM public key; its text is the lines joined, each ended
// by a line break (vrxJWTKeyText).
class TvrxHTTP_JWT_Server_RS_Options : public TvrxHTTP_JWT_Server_Algorithm_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Server_RS_Options)
  void Assign(const TPersistent& aSource) override;

  void SetPublicKey(const TvrxStringList& aValue) { PublicKey = aValue; }

  TvrxStringList PublicKey;
};

class TvrxHTTP_JWT_Server_ES_Options : public TvrxHTTP_JWT_Server_Algorithm_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Server_ES_Options)
  void Assign(const TPersistent& aSource) override;

  void SetPublicKey(const TvrxStringList& aValue) { PublicKey = aValue; }

  TvrxStringList PublicKey;
};

class TvrxHTTP_JWT_Server_Algorithms_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Server_Algorithms_Options)
  void Assign(const TPersistent& aSource) override;

  void SetES(const TvrxHTTP_JWT_Server_ES_Options& aValue) { ES.Assign(aValue); }
  void SetHS(const TvrxHTTP_JWT_Server_HS_Options& aValue) { HS.Assign(aValue); }
  void SetRS(const TvrxHTTP_JWT_Server_RS_Options& aValue) { RS.Assign(aValue); }

  TvrxHTTP_JWT_Server_ES_Options ES;
  TvrxHTTP_JWT_Server_HS_Options HS;
  TvrxHTTP_JWT_Server_RS_Options RS;
};

class TvrxHTTP_JWT_Server_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Server_Options)
  void Assign(const TPersistent& aSource) override;

  void SetAlgorithms(const TvrxHTTP_JWT_Server_Algorithms_Options& aValue) { Algorithms.Assign(aValue); }
  void SetValidations(const TvrxHTTP_JWT_Server_Validations_Options& aValue) { Validations.Assign(aValue); }

  TvrxHTTP_JWT_Server_Algorithms_Options Algorithms;
  TvrxHTTP_JWT_Server_Validations_Options Validations;
};

// aConnection is the connection of the request, or empty when there is none.
// aHeader and aPayload are the decoded JSON texts of the token's first two segments.
using TvrxHTTPJWTBeforeRequestEvent = std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& aConnection,
                                                         const TvrxHeaderLines& aHeaders, bool& Cancel)>;
using TvrxHTTPJWTBeforeValidateTokenEvent = std::function<void(
    TComponent* Sender, const TvrxWSConnectionPtr& aConnection, const std::string& aToken, bool& Cancel)>;
using TvrxHTTPJWTBeforeValidateSignatureEvent =
    std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& aConnection, const std::string& aHeader,
                       const std::string& aPayload, std::string& Secret)>;
using TvrxHTTPJWTAfterValidateTokenEvent =
    std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& aConnection, const std::string& aToken,
                       const std::string& aHeader, const std::string& aPayload, const std::string& aError,
                       bool& Valid)>;
using TvrxHTTPJWTExceptionEvent =
    std::function<void(TComponent* Sender, const TvrxWSConnectionPtr& aConnection, const Exception& E)>;

class TvrxHTTPComponentServer_JWT : public TvrxHTTPComponentServerAuthToken_Base {
public:
  explicit TvrxHTTPComponentServer_JWT(TComponent* aOwner) : TvrxHTTPComponentServerAuthToken_Base(aOwner) {}

  TvrxHTTP_JWT_Server_Options& JWTOptions() { return FJWTOptions; }
  const TvrxHTTP_JWT_Server_Options& JWTOptions() const { return FJWTOptions; }
  void SetJWTOptions(const TvrxHTTP_JWT_Server_Options& aValue) { FJWTOptions.Assign(aValue); }

  // The request form: the bearer token of the head's one Authorization field,
  // checked by the token form. OnJWTBeforeRequest setting Cancel makes it True.
  bool IsJWTTokenValid(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders);
  // The token form: every stage from OnJWTBeforeValidateToken on (see above).
  bool IsJWTTokenValid(const TvrxWSConnectionPtr& aConnection, const std::string& aToken);
  // The servers' token check: the request form above.
  bool IsRequestTokenValid(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) override {
    return IsJWTTokenValid(aConnection, aHeaders);
  }
  // Form, algorithm and signature only: no claims, no events but
  // OnJWTBeforeValidateSignature, and faults and key errors raise Exception. aError
  // gets "... Algorithm not supported" when the family is switched off and stays
  // empty when the signature does not match.
  bool Validate(const std::string& aJWT, std::string& aHeader, std::string& aPayload, std::string& aError);

  TvrxHTTPJWTBeforeRequestEvent OnJWTBeforeRequest;
  TvrxHTTPJWTAfterValidateTokenEvent OnJWTAfterValidateToken;
  TvrxHTTPJWTBeforeValidateTokenEvent OnJWTBeforeValidateToken;
  TvrxHTTPJWTExceptionEvent OnJWTException;
  TvrxHTTPJWTBeforeValidateSignatureEvent OnJWTBeforeValidateSignature;

protected:
  // The current time in Unix seconds, for the claims.
  virtual int64_t DoGetUnixTime() const;

private:
  // A validator set up from the options, its key resolver raising
  // OnJWTBeforeValidateSignature for aConnection.
  TvrxJWTValidator MakeValidator(const TvrxWSConnectionPtr& aConnection);
  // Reads aToken (a fault raises Exception) and checks its signature.
  bool DoValidateToken(const std::string& aToken, const TvrxJWTValidator& aValidator, TvrxJWTToken& aParsed,
                       std::string& aError);

  TvrxHTTP_JWT_Server_Options FJWTOptions;
};

}  // namespace vrx
