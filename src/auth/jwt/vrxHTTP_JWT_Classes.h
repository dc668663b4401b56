// The header and payload (claims) of a JSON Web Token as objects that write
// themselves as JSON, and the common base of the three signers.
//
// JSONText is rebuilt from the fields and the extra pairs on every read; nothing is
// cached. Every text value is written as a JSON string, escaped, whatever it holds
// (a value that looks like JSON never becomes part of the document's structure).
//
// Threading: an object is used by one thread at a time; reading JSONText does not
// change the object, so a header or payload that nobody changes may be read by
// several threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt/vrxHTTP_JWT_Types.h"
#include "platform/rtl/Persistent.h"

namespace vrx {

class TvrxJSON;

class TvrxHTTP_JWTBase_JSON : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWTBase_JSON)

  // Extra members, written after the fields in the order added: "true" and "false"
  // become JSON Booleans, a decimal integer that fits 64 bits ("-12", "300") a JSON
  // number, anything else a string. A name already written (a field's, or an earlier
  // pair's) has its member replaced in place.
  void AddKeyValue(std::string_view aKey, std::string_view aValue);
  void AddKeyValue(std::string_view aKey, const char* aValue) { AddKeyValue(aKey, std::string_view(aValue)); }
  void AddKeyValue(std::string_view aKey, bool aValue);
  void ClearKeyValues() { FKeyValue.clear(); }
  // The extra pairs as "name=value" lines.
  const std::vector<std::string>& GetKeyValues() const { return FKeyValue; }

  // The name of the first extra pair that would replace a member the object's own
  // fields write; empty when none does.
  std::string PairReplacingAField() const;

  std::string GetJSONText() const;
  std::string JSONText() const { return GetJSONText(); }

protected:
  // Writes the object's own fields into the empty document.
  virtual void DoWriteJSON(TvrxJSON& aJSON) const {}

  // Adds or replaces a member holding aText as an escaped JSON string.
  static void WriteString(TvrxJSON& aJSON, std::string_view aName, std::string_view aText);

private:
  std::vector<std::string> FKeyValue;
};

class TvrxHTTP_JWTHeader : public TvrxHTTP_JWTBase_JSON {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWTHeader)

  TvrxHTTP_JWT_Algorithm alg = jwtNone;
  std::string kid;
  std::string typ = "JWT";

  // From another header: alg, typ and kid (the extra pairs stay as they are).
  void Assign(const TPersistent& aSource) override;

protected:
  // "alg" (always, "" for jwtNone), "typ" (always), "kid" (when not empty).
  void DoWriteJSON(TvrxJSON& aJSON) const override;
};

class TvrxHTTP_JWTPayload : public TvrxHTTP_JWTBase_JSON {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP_JWTPayload)

  std::string aud;
  int64_t exp = 0;  // Unix seconds, like iat and nbf
  int64_t iat = 0;
  int64_t nbf = 0;
  std::string iss;
  std::string sub;
  std::string jti;

  // From another payload: the seven claims (the extra pairs stay as they are).
  void Assign(const TPersistent& aSource) override;

protected:
  // "iss", "sub", "aud", "jti" when not empty, then "iat", "exp", "nbf" when above 0.
  void DoWriteJSON(TvrxJSON& aJSON) const override;
};

// The common base of TvrxHTTP_JWT_HMAC, TvrxHTTP_JWT_RSA and TvrxHTTP_JWT_ES.
class TvrxHTTP_JWT_Base {
public:
  virtual ~TvrxHTTP_JWT_Base() = default;
};

}  // namespace vrx
