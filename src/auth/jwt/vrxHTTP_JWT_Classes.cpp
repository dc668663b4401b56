#include "auth/jwt/vrxHTTP_JWT_Classes.h"

#include <charconv>

#include "auth/jwt/vrxHTTP_JWT_Helpers.h"
#include "core/base/vrxJSON.h"

namespace vrx {

namespace {

// Adds a member, or replaces a member of that name whole: the document's own
// AddPair would keep the old member's kind, so a text put over a number would be
// written as a bare word.
template <class T>
void PutMember(TvrxJSON& aJSON, const std::string& aName, T aValue) {
  if (aJSON.GetNode(aName)) {
    TvrxJSON scratch;
    aJSON.SetNode(aName, scratch.AddPair(aName, aValue));
  } else {
    aJSON.AddPair(aName, aValue);
  }
}

// A decimal integer in its one canonical form ("12", "-3", not "012", "+3", " 3",
// "0x10"), so that writing it as a number keeps every character of the value.
bool IsCanonicalInt64(std::string_view aText, int64_t& aValue) {
  const char* end = aText.data() + aText.size();
  auto [ptr, ec] = std::from_chars(aText.data(), end, aValue);
  return ec == std::errc() && ptr == end && std::to_string(aValue) == aText;
}

}  // namespace

void TvrxHTTP_JWTBase_JSON::AddKeyValue(std::string_view aKey, std::string_view aValue) {
  std::string line(aKey);
  line += '=';
  line += aValue;
  FKeyValue.push_back(std::move(line));
}

void TvrxHTTP_JWTBase_JSON::AddKeyValue(std::string_view aKey, bool aValue) {
  AddKeyValue(aKey, aValue ? std::string_view("true") : std::string_view("false"));
}

void TvrxHTTP_JWTBase_JSON::WriteString(TvrxJSON& aJSON, std::string_view aName, std::string_view aText) {
  // Quoted here: the document writes a text that starts with a quotation mark as it
  // stands, and one that starts with "{" or "[" as embedded JSON.
  PutMember(aJSON, vrxJSONEscape(aName), "\"" + vrxJSONEscape(aText) + "\"");
}

std::string TvrxHTTP_JWTBase_JSON::PairReplacingAField() const {
  if (FKeyValue.empty()) return {};
  TvrxJSON json;
  DoWriteJSON(json);
  for (const std::string& line : FKeyValue) {
    const std::string name = line.substr(0, line.find('='));
    if (json.GetNode(vrxJSONEscape(name))) return name;
  }
  return {};
}

std::string TvrxHTTP_JWTBase_JSON::GetJSONText() const {
  TvrxJSON json;
  DoWriteJSON(json);
  for (const std::string& line : FKeyValue) {
    const size_t eq = line.find('=');
    const std::string_view whole = line;
    const std::string_view name = whole.substr(0, eq);
    const std::string_view value = eq == std::string::npos ? std::string_view() : whole.substr(eq + 1);
    int64_t number;
    if (value == "true" || value == "false")
      PutMember(json, vrxJSONEscape(name), value == "true");
    else if (IsCanonicalInt64(value, number))
      PutMember(json, vrxJSONEscape(name), number);
    else
      WriteString(json, name, value);
  }
  return json.Text();
}

void TvrxHTTP_JWTHeader::Assign(const TPersistent& aSource) {
  if (const auto* source = dynamic_cast<const TvrxHTTP_JWTHeader*>(&aSource)) {
    alg = source->alg;
    typ = source->typ;
    kid = source->kid;
    return;
  }
  TvrxHTTP_JWTBase_JSON::Assign(aSource);
}

void TvrxHTTP_JWTHeader::DoWriteJSON(TvrxJSON& aJSON) const {
  WriteString(aJSON, "alg", vrxJWTAlgorithmToString(alg));
  WriteString(aJSON, "typ", typ);
  if (!kid.empty()) WriteString(aJSON, "kid", kid);
}

void TvrxHTTP_JWTPayload::Assign(const TPersistent& aSource) {
  if (const auto* source = dynamic_cast<const TvrxHTTP_JWTPayload*>(&aSource)) {
    aud = source->aud;
    exp = source->exp;
    iat = source->iat;
    iss = source->iss;
    sub = source->sub;
    nbf = source->nbf;
    jti = source->jti;
    return;
  }
  TvrxHTTP_JWTBase_JSON::Assign(aSource);
}

void TvrxHTTP_JWTPayload::DoWriteJSON(TvrxJSON& aJSON) const {
  if (!iss.empty()) WriteString(aJSON, "iss", iss);
  if (!sub.empty()) WriteString(aJSON, "sub", sub);
  if (!aud.empty()) WriteString(aJSON, "aud", aud);
  if (!jti.empty()) WriteString(aJSON, "jti", jti);
  if (iat > 0) aJSON.AddPair("iat", iat);
  if (exp > 0) aJSON.AddPair("exp", exp);
  if (nbf > 0) aJSON.AddPair("nbf", nbf);
}

}  // namespace vrx
