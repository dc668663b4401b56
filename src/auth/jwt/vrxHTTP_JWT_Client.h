// The JSON Web Token client: makes a signed token from its options and hands it out
// as a bearer token through the token events of its base.
//
// The component has no timer and no thread. A token is made when somebody calls
// Start (or Sign); with RefreshTokenAfter above 0 each token gets fresh "iat" (now)
// and "exp" (now + RefreshTokenAfter) claims, and its consumer asks for a new one
// after that many seconds.
//
// Signing works on a copy of JWTOptions.Payload: the claims set for a token never
// land in the options, so the caller's payload stays as the caller set it.
//
// Consumers that need a token for a request take it through the hand-out of the
// base (AcquireToken): one signing serves every request that waits for it, and the
// token is handed out again for RefreshTokenAfter seconds, but only until a margin
// before its "exp" by the clock that set it; the new token that Start hands to the
// waiting requests follows the same rule (IsHandedOut).
//
// Threading: the options are set up by one thread. After that Sign and Start may run
// on several threads at once (an HTTP client's request thread and a WebSocket
// client's connecting thread, say): they only read the options, and the signers,
// created with the component, keep no state. Start's events run in the thread that
// called Start, before it returns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "auth/jwt/vrxHTTP_JWT_Classes.h"
#include "auth/jwt/vrxHTTP_JWT_Signers.h"
#include "core/socket/vrxSocket_Options.h"
#include "http/vrxHTTP_Classes.h"

namespace vrx {

class TvrxHTTP_JWT_Client_Algorithm_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Client_Algorithm_Options)
};

class TvrxHTTP_JWT_Client_HS_Options : public TvrxHTTP_JWT_Client_Algorithm_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Client_HS_Options)
  void Assign(const TPersistent& aSource) override;

  std::string Secret;
};

// RS and ES: the lines of a PEM private key; its text is the lines joined, each
// ended by a line break (vrxJWTKeyText).
class TvrxHTTP_JWT_Client_RS_Options : public TvrxHTTP_JWT_Client_Algorithm_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Client_RS_Options)
  void Assign(const TPersistent& aSource) override;

  void SetPrivateKey(const TvrxStringList& aValue) { PrivateKey = aValue; }

  TvrxStringList PrivateKey;
};

class TvrxHTTP_JWT_Client_ES_Options : public TvrxHTTP_JWT_Client_Algorithm_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Client_ES_Options)
  void Assign(const TPersistent& aSource) override;

  void SetPrivateKey(const TvrxStringList& aValue) { PrivateKey = aValue; }

  TvrxStringList PrivateKey;
};

class TvrxHTTP_JWT_Client_Algorithms_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Client_Algorithms_Options)
  void Assign(const TPersistent& aSource) override;

  void SetES(const TvrxHTTP_JWT_Client_ES_Options& aValue) { ES.Assign(aValue); }
  void SetHS(const TvrxHTTP_JWT_Client_HS_Options& aValue) { HS.Assign(aValue); }
  void SetRS(const TvrxHTTP_JWT_Client_RS_Options& aValue) { RS.Assign(aValue); }

  TvrxHTTP_JWT_Client_ES_Options ES;
  TvrxHTTP_JWT_Client_HS_Options HS;
  TvrxHTTP_JWT_Client_RS_Options RS;
};

// Assign and the Header and Payload setters copy whole objects, extra pairs
// included: a copy that kept its own extra claims would sign other tokens than its
// source.
class TvrxHTTP_JWT_Client_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWT_Client_Options)
  void Assign(const TPersistent& aSource) override;

  void SetAlgorithms(const TvrxHTTP_JWT_Client_Algorithms_Options& aValue) { Algorithms.Assign(aValue); }
  void SetHeader(const TvrxHTTP_JWTHeader& aValue) { Header = aValue; }
  void SetOpenSSL_Options(const TvrxSocketOpenSSL_Options& aValue) { OpenSSL_Options.Assign(aValue); }
  void SetPayload(const TvrxHTTP_JWTPayload& aValue) { Payload = aValue; }

  TvrxHTTP_JWT_Client_Algorithms_Options Algorithms;
  TvrxHTTP_JWTHeader Header;
  TvrxSocketOpenSSL_Options OpenSSL_Options;
  TvrxHTTP_JWTPayload Payload;
  int32_t RefreshTokenAfter = 0;  // seconds; 0 leaves "iat" and "exp" as set
};

class TvrxHTTPComponentClient_JWT : public TvrxHTTPComponentClientAuthToken_Base {
public:
  // The signers are made here, once: nothing is created later on a signing thread.
  explicit TvrxHTTPComponentClient_JWT(TComponent* aOwner);

  TvrxHTTP_JWT_Client_Options& JWTOptions() { return FJWTOptions; }
  const TvrxHTTP_JWT_Client_Options& JWTOptions() const { return FJWTOptions; }
  void SetJWTOptions(const TvrxHTTP_JWT_Client_Options& aValue) { FJWTOptions.Assign(aValue); }

  // A token from the current options; "" when Header.alg is jwtNone. Raises what the
  // signer raises (see vrxHTTP_JWT_Signers.h), and an Exception when an extra pair of
  // the header or payload would replace a member the client writes itself ("alg",
  // "typ", a "kid" that is set, a claim that is set, "iat" and "exp" while
  // RefreshTokenAfter sets them): the token would not say what was signed for.
  std::string Sign();
  // Signs and reports: OnAuthToken ("Bearer", token, "") or OnAuthTokenError ("JWT
  // Error", "JWT Token cannot be empty." or the failure's message, ""). A token that
  // may not be handed out (IsHandedOut: a Payload.exp past or too near, with
  // RefreshTokenAfter 0) is such a failure, with a text that says why: every token of
  // that configuration would be as old. Never raises a signing failure; an exception
  // of an event handler reaches the caller.
  void Start() override;
  // JWTOptions.RefreshTokenAfter: a consumer asks for a new token after that many
  // seconds.
  int32_t GetRefreshTokenAfter() const override { return FJWTOptions.RefreshTokenAfter; }
  // A token is handed out for RefreshTokenAfter seconds; with 0, to the requests
  // that wait for it only.
  int64_t GetTokenLifetime(const std::string& /*aData*/) const override {
    return std::max<int64_t>(FJWTOptions.RefreshTokenAfter, 0);
  }
  // A held token is handed out by the rule of IsHandedOut.
  bool IsTokenFresh(const TvrxAuthToken& aToken) const override;
  static constexpr int64_t kHandOutMarginSeconds = 1;
  // The hand-out rule, the same for a new token (Start, which answers the waiting
  // consumers) and a held one: a token with an "exp" claim goes out only while "exp"
  // lies kHandOutSeconds or more ahead of aNow by DoGetUnixTime, the clock "exp" was
  // set by (a second for the clock's resolution, kHandOutMarginSeconds for the way to
  // the server), or, for a token whose lifetime ("exp" - "iat") is shorter than that,
  // while it has not expired. What holds: a token that lives kHandOutSeconds or more
  // leaves with more than kHandOutMarginSeconds to go before its exp, so it reaches a
  // server in time unless the way there takes longer than that. A shorter-lived one
  // (RefreshTokenAfter 1) leaves only before its exp by the whole-second clock, which
  // may be at most a second before it: it can reach a server at or after its exp, and
  // no rule with that clock and that lifetime can keep it from doing so (the second
  // is all it has). aWhy (when given) receives the reason of a refusal.
  bool IsHandedOut(const std::string& aToken, int64_t aNow, std::string* aWhy) const;
  static constexpr int64_t kHandOutSeconds = 1 + kHandOutMarginSeconds;

protected:
  // Each returns the complete token of its family for the header and the payload
  // (the copy with this token's claims).
  virtual std::string DoSignTokenHS(const TvrxHTTP_JWTPayload& aPayload);
  virtual std::string DoSignTokenRS(const TvrxHTTP_JWTPayload& aPayload);
  virtual std::string DoSignTokenES(const TvrxHTTP_JWTPayload& aPayload);
  // The current time in Unix seconds, for "iat" and "exp".
  virtual int64_t DoGetUnixTime() const;

private:
  // The library location of OpenSSL_Options. OpenSSL is linked at build time, so
  // the location is recorded for whoever asks and the symbolic-link switches have
  // nothing to act on.
  void DoApplyOpenSSLOptions();

  std::unique_ptr<TvrxHTTP_JWT_HMAC> FJWTHMAC;
  std::unique_ptr<TvrxHTTP_JWT_RSA> FJWTRSA;
  std::unique_ptr<TvrxHTTP_JWT_ES> FJWTES;
  TvrxHTTP_JWT_Client_Options FJWTOptions;
};

}  // namespace vrx
