// Our JSON Web Token signing and checking driven over stdin/stdout, so that
// independent JWT libraries can be held against it token for token.
//
// Usage: vrx_jwt_tool
//
// Each request and each reply is a list of named fields: [4 bytes count] then per
// field [4 bytes length][name][4 bytes length][value], lengths big-endian. Requests:
//   op=sign: alg, key (secret or PEM private key), optional typ and kid, and the
//       claims iss, sub, aud, jti, iat, exp, nbf (absent or empty: not set)
//       -> token, or error (the exception's text)
//   op=verify: token, hs, rs, es (the keys; a family without one is switched off),
//       now, and optional leeway, audience, issuer
//       -> valid ("1" or "0"), error (the rejections), exception (a fault's text),
//          header and payload (the decoded texts)
// Exits on end of input.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "auth/vrxHTTP_JWT_Helpers.h"
#include "auth/vrxHTTP_JWT_Token.h"
#include "auth/vrxHTTP_JWT_Validator.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace vrx;
using TFields = std::map<std::string, std::string>;

bool ReadU32(uint32_t& aValue) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, stdin) != 4) return false;
  aValue = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return true;
}

bool ReadText(std::string& aText) {
  uint32_t length;
  if (!ReadU32(length)) return false;
  aText.resize(length);
  return length == 0 || std::fread(aText.data(), 1, length, stdin) == length;
}

bool ReadRequest(TFields& aFields) {
  uint32_t count;
  if (!ReadU32(count)) return false;
  aFields.clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name, value;
    if (!ReadText(name) || !ReadText(value)) return false;
    aFields[name] = value;
  }
  return true;
}

void PutU32(std::string& aOut, uint32_t aValue) {
  for (int shift = 24; shift >= 0; shift -= 8) aOut.push_back(char(aValue >> shift));
}

void Reply(const TFields& aFields) {
  std::string out;
  PutU32(out, uint32_t(aFields.size()));
  for (const auto& [name, value] : aFields) {
    PutU32(out, uint32_t(name.size()));
    out += name;
    PutU32(out, uint32_t(value.size()));
    out += value;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::string Field(const TFields& aFields, const std::string& aName) {
  auto it = aFields.find(aName);
  return it == aFields.end() ? std::string() : it->second;
}

int64_t Number(const TFields& aFields, const std::string& aName) {
  const std::string text = Field(aFields, aName);
  return text.empty() ? 0 : StrToInt64(text);
}

TFields Sign(const TFields& aRequest) {
  TvrxHTTP_JWTHeader header;
  header.alg = vrxStringToJWTAlgorithm(Field(aRequest, "alg"));
  if (aRequest.count("typ")) header.typ = Field(aRequest, "typ");
  header.kid = Field(aRequest, "kid");
  TvrxHTTP_JWTPayload payload;
  payload.iss = Field(aRequest, "iss");
  payload.sub = Field(aRequest, "sub");
  payload.aud = Field(aRequest, "aud");
  payload.jti = Field(aRequest, "jti");
  payload.iat = Number(aRequest, "iat");
  payload.exp = Number(aRequest, "exp");
  payload.nbf = Number(aRequest, "nbf");
  const std::string key = Field(aRequest, "key");
  try {
    return {{"token", vrxJWTSignToken(header, payload, TBytes(key.begin(), key.end()))}};
  } catch (const Exception& e) {
    return {{"error", e.Message()}};
  }
}

TFields Verify(const TFields& aRequest) {
  TvrxJWTValidator validator;
  auto family = [&](TvrxJWTValidator::TFamily& aFamily, const char* aName) {
    aFamily.Key = Field(aRequest, aName);
    aFamily.Enabled = !aFamily.Key.empty();
  };
  family(validator.HS, "hs");
  family(validator.RS, "rs");
  family(validator.ES, "es");
  validator.LeewaySeconds = Number(aRequest, "leeway");
  validator.Audience = Field(aRequest, "audience");
  validator.Issuer = Field(aRequest, "issuer");
  TvrxJWTToken token;
  std::string error;
  TFields reply;
  try {
    const bool valid = validator.Validate(Field(aRequest, "token"), Number(aRequest, "now"), token, error);
    reply["valid"] = valid ? "1" : "0";
  } catch (const Exception& e) {
    reply["valid"] = "0";
    reply["exception"] = e.Message();
  }
  reply["error"] = error;
  reply["header"] = token.HeaderJSON;
  reply["payload"] = token.PayloadJSON;
  return reply;
}

}  // namespace

int main() {
  TFields request;
  while (ReadRequest(request)) {
    const std::string op = Field(request, "op");
    if (op == "sign")
      Reply(Sign(request));
    else if (op == "verify")
      Reply(Verify(request));
    else
      Reply({{"error", "unknown op"}});
  }
  return 0;
}
