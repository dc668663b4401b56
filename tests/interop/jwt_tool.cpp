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
//   op=component-sign: the JWT client component; alg, key, refresh (seconds) and
//       the claims iss, sub, aud, jti -> token (from OnAuthToken), or error (the
//       description of OnAuthTokenError)
//   op=component-verify: the JWT server component, given a request head with
//       "Authorization: Bearer <token>"; the fields of op=verify -> valid, error
//       (as OnJWTAfterValidateToken sees it), exception (from OnJWTException),
//       header and payload
// Exits on end of input.
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "auth/jwt/vrxHTTP_JWT_Client.h"
#include "auth/jwt/vrxHTTP_JWT_Helpers.h"
#include "auth/jwt/vrxHTTP_JWT_Server.h"
#include "auth/jwt/vrxHTTP_JWT_Token.h"
#include "auth/jwt/vrxHTTP_JWT_Validator.h"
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

TvrxStringList Lines(const std::string& aText) {
  TvrxStringList lines;
  std::istringstream in(aText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TFields ComponentSign(const TFields& aRequest) {
  auto client = TComponent::Create<TvrxHTTPComponentClient_JWT>();
  TvrxHTTP_JWT_Client_Options& options = client->JWTOptions();
  options.Header.alg = vrxStringToJWTAlgorithm(Field(aRequest, "alg"));
  options.Payload.iss = Field(aRequest, "iss");
  options.Payload.sub = Field(aRequest, "sub");
  options.Payload.aud = Field(aRequest, "aud");
  options.Payload.jti = Field(aRequest, "jti");
  options.RefreshTokenAfter = int32_t(Number(aRequest, "refresh"));
  const std::string key = Field(aRequest, "key");
  options.Algorithms.HS.Secret = key;
  options.Algorithms.RS.PrivateKey = Lines(key);
  options.Algorithms.ES.PrivateKey = Lines(key);
  TFields reply;
  client->OnAuthToken = [&](TComponent*, const std::string&, const std::string& aToken, const std::string&) {
    reply["token"] = aToken;
  };
  client->OnAuthTokenError = [&](TComponent*, const std::string&, const std::string& aDescription,
                                 const std::string&) { reply["error"] = aDescription; };
  client->Start();
  return reply;
}

// The server component with the clock of the request.
class TToolServer : public TvrxHTTPComponentServer_JWT {
public:
  using TvrxHTTPComponentServer_JWT::TvrxHTTPComponentServer_JWT;
  int64_t Now = 0;

protected:
  int64_t DoGetUnixTime() const override { return Now; }
};

TFields ComponentVerify(const TFields& aRequest) {
  auto server = TComponent::Create<TToolServer>();
  server->Now = Number(aRequest, "now");
  TvrxHTTP_JWT_Server_Options& options = server->JWTOptions();
  options.Algorithms.HS.Secret = Field(aRequest, "hs");
  options.Algorithms.HS.Enabled = !options.Algorithms.HS.Secret.empty();
  options.Algorithms.RS.PublicKey = Lines(Field(aRequest, "rs"));
  options.Algorithms.RS.Enabled = !options.Algorithms.RS.PublicKey.empty();
  options.Algorithms.ES.PublicKey = Lines(Field(aRequest, "es"));
  options.Algorithms.ES.Enabled = !options.Algorithms.ES.PublicKey.empty();
  options.Validations.LeewaySeconds = Number(aRequest, "leeway");
  options.Validations.Audience = Field(aRequest, "audience");
  options.Validations.Issuer = Field(aRequest, "issuer");
  TFields reply{{"error", ""}, {"header", ""}, {"payload", ""}};
  server->OnJWTAfterValidateToken = [&](TComponent*, const TvrxWSConnectionPtr&, const std::string&,
                                        const std::string& aHeader, const std::string& aPayload,
                                        const std::string& aError, bool&) {
    reply["header"] = aHeader;
    reply["payload"] = aPayload;
    reply["error"] = aError;
  };
  server->OnJWTException = [&](TComponent*, const TvrxWSConnectionPtr&, const Exception& E) {
    reply["exception"] = E.Message();
  };
  const TvrxHeaderLines head = {"GET /feed HTTP/1.1", "Host: 127.0.0.1",
                                "Authorization: Bearer " + Field(aRequest, "token")};
  reply["valid"] = server->IsJWTTokenValid(nullptr, head) ? "1" : "0";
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
    else if (op == "component-sign")
      Reply(ComponentSign(request));
    else if (op == "component-verify")
      Reply(ComponentVerify(request));
    else
      Reply({{"error", "unknown op"}});
  }
  return 0;
}
