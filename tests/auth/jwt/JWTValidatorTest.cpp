#include "auth/jwt/vrxHTTP_JWT_Validator.h"

#include <gtest/gtest.h>

#include "JWTTestSupport.h"
#include "auth/jwt/vrxHTTP_JWT_Keys.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {
namespace jwt_validator_test {
namespace {

using test::Key;
using test::MakeToken;
using test::Segment;

constexpr int64_t kNow = 1700000000;
constexpr std::string_view kSecret = "shared-secret";
constexpr std::string_view kHS256 = R"({"alg":"HS256","typ":"JWT"})";

std::string HS256(std::string_view aPayload) {
  return MakeToken(kHS256, aPayload, jwtHS256, kSecret);
}

std::string Claims(std::string_view aName, int64_t aValue) {
  return "{\"sub\":\"joe\",\"" + std::string(aName) + "\":" + std::to_string(aValue) + "}";
}

TvrxJWTValidator Validator() {
  TvrxJWTValidator validator;
  validator.HS.Key = kSecret;
  validator.RS.Key = Key("rsa2048.pub.pem");
  validator.ES.Key = Key("p256.pub.pem");
  return validator;
}

// What a server does with a request head: its bearer token, then the whole check.
// The outcome is "valid", the rejection texts, or the text of the fault raised.
std::string Check(const TvrxHeaderLines& aHead, const TvrxJWTValidator& aValidator, int64_t aNow = kNow) {
  std::string token;
  switch (vrxJWTGetBearerToken(aHead, token)) {
    case TvrxJWTBearer::None: return "no bearer token";
    case TvrxJWTBearer::Duplicate: return "two Authorization fields";
    case TvrxJWTBearer::Token: break;
  }
  TvrxJWTToken parsed;
  std::string error;
  try {
    return aValidator.Validate(token, aNow, parsed, error) ? "valid" : error;
  } catch (const Exception& e) {
    return e.Message();
  }
}

TvrxHeaderLines Head(const std::string& aToken) {
  return {"GET /feed HTTP/1.1", "Host: 127.0.0.1", "Authorization: Bearer " + aToken};
}

// The attacks and faults a token check must refuse, one row each, all through the
// same path as a server's request.
TEST(JWTRefusalTest, EveryKnownAttackIsRefusedForItsOwnReason) {
  const std::string rsaPub = Key("rsa2048.pub.pem");
  const std::string good = HS256(Claims("exp", kNow + 60));
  const std::string goodES = MakeToken(R"({"alg":"ES256"})", "{}", jwtES256, Key("p256.pem"));
  const std::string esInput = goodES.substr(0, goodES.rfind('.'));
  TBytes esRaw;
  ASSERT_TRUE(vrxDecodeBase64URL(goodES.substr(goodES.rfind('.') + 1), esRaw));
  TBytes esDer;
  ASSERT_TRUE(detail::ECDSARawToDer(esRaw, 32, esDer));
  TBytes es65 = esRaw;
  es65.insert(es65.begin(), 0);

  struct Case {
    const char* Name;
    TvrxHeaderLines Head;
    std::function<void(TvrxJWTValidator&)> Setup;
    std::string Outcome;
  } cases[] = {
      {"alg none, unsigned", Head(Segment(R"({"alg":"none"})") + "." + Segment("{}") + "."), nullptr,
       "JWT cannot be validated"},
      {"alg none with an HMAC signature", Head(MakeToken(R"({"alg":"none"})", "{}", jwtHS256, kSecret)), nullptr,
       "JWT cannot be validated"},
      {"alg in lower case", Head(MakeToken(R"({"alg":"hs256"})", "{}", jwtHS256, kSecret)), nullptr,
       "JWT cannot be validated"},
      {"no alg", Head(MakeToken(R"({"typ":"JWT"})", "{}", jwtHS256, kSecret)), nullptr, "JWT cannot be validated"},
      {"alg not a string", Head(MakeToken(R"({"alg":256})", "{}", jwtHS256, kSecret)), nullptr,
       "JWT cannot be validated"},
      {"empty secret", Head(good), [](TvrxJWTValidator& v) { v.HS.Key.clear(); }, "HMAC secret must not be empty."},
      // The classic confusion: an RS server whose public key also serves as HS secret.
      {"HS256 keyed with the RSA public key PEM", Head(MakeToken(kHS256, "{}", jwtHS256, "x")),
       [&](TvrxJWTValidator& v) { v.HS.Key = rsaPub; }, "HMAC secret must not be a PEM key."},
      {"HS256 keyed with the RSA public key PEM through kid",
       Head(MakeToken(R"({"alg":"HS256","kid":"rsa-1"})", "{}", jwtHS256, "x")),
       [&](TvrxJWTValidator& v) {
         v.ResolveKey = [&](const TvrxJWTToken& t, std::string& k) { if (t.Kid == "rsa-1") k = rsaPub; };
       },
       "HMAC secret must not be a PEM key."},
      {"padded header segment", Head(Segment(kHS256) + "==." + good.substr(good.find('.') + 1)), nullptr,
       "JWT is invalid, a segment is not base64url."},
      {"padded signature segment", Head(good + "="), nullptr, "JWT is invalid, a segment is not base64url."},
      {"blank inside the token", Head(good.substr(0, 10) + " " + good.substr(10)), nullptr,
       "JWT is invalid, a segment is not base64url."},
      {"DER ES256 signature", Head(esInput + "." + vrxEncodeBase64URL(esDer)), nullptr, "Invalid signature"},
      {"65-byte ES256 signature", Head(esInput + "." + vrxEncodeBase64URL(es65)), nullptr, "Invalid signature"},
      {"RSA-1024 key", Head(MakeToken(R"({"alg":"RS256"})", "{}", jwtRS256, Key("rsa2048.pem"))),
       [](TvrxJWTValidator& v) { v.RS.Key = Key("rsa1024.pub.pem"); }, "RSA key must have at least 2048 bits."},
      {"P-521 key used with ES256", Head(goodES), [](TvrxJWTValidator& v) { v.ES.Key = Key("p521.pub.pem"); },
       "EC key is not on the curve of the algorithm."},
      {"exp equal to now", Head(HS256(Claims("exp", kNow))), nullptr, "Invalid exp value. "},
      {"exp in the past", Head(HS256(Claims("exp", kNow - 1))), nullptr, "Invalid exp value. "},
      {"nbf in the future", Head(HS256(Claims("nbf", kNow + 1))), nullptr, "Invalid nbf value. "},
      {"iat in the future", Head(HS256(Claims("iat", kNow + 1))), nullptr, "Invalid iat value. "},
      {"iat and nbf in the future",
       Head(HS256("{\"iat\":" + std::to_string(kNow + 9) + ",\"nbf\":" + std::to_string(kNow + 9) + "}")), nullptr,
       "Invalid iat value. Invalid nbf value. "},
      {"exp as text", Head(HS256(R"({"exp":"9999999999"})")), nullptr, "Invalid exp value. "},
      {"aud of another service", Head(HS256(R"({"aud":"billing"})")),
       [](TvrxJWTValidator& v) { v.Audience = "feed"; }, "Invalid aud value. "},
      {"aud missing", Head(HS256("{}")), [](TvrxJWTValidator& v) { v.Audience = "feed"; }, "Invalid aud value. "},
      {"iss of another issuer", Head(HS256(R"({"iss":"mallory"})")),
       [](TvrxJWTValidator& v) { v.Issuer = "auth.example"; }, "Invalid iss value. "},
      {"two Authorization fields",
       {"GET / HTTP/1.1", "Authorization: Bearer " + good, "Authorization: Bearer " + good}, nullptr,
       "two Authorization fields"},
      {"three dots", Head(good + ".e30"), nullptr, "JWT is invalid, cannot be splitted."},
      {"one dot", Head(good.substr(0, good.rfind('.'))), nullptr, "JWT is invalid, cannot be splitted."},
      {"alg twice", Head(MakeToken(R"({"alg":"HS256","alg":"none"})", "{}", jwtHS256, kSecret)), nullptr,
       "JWT is invalid, a member name occurs twice."},
      {"alg twice, once escaped", Head(MakeToken(R"({"alg":"HS256","a\u006cg":"RS256"})", "{}", jwtHS256, kSecret)),
       nullptr, "JWT is invalid, a member name occurs twice."},
      {"exp twice", Head(HS256("{\"exp\":1,\"exp\":" + std::to_string(kNow + 60) + "}")), nullptr,
       "JWT is invalid, a member name occurs twice."},
      {"crit header", Head(MakeToken(R"({"alg":"HS256","crit":["exp"]})", "{}", jwtHS256, kSecret)), nullptr,
       "JWT is invalid, its header has critical extensions."},
      {"header with a comment", Head(MakeToken("{\"alg\":\"HS256\"}#", "{}", jwtHS256, kSecret)), nullptr,
       "JWT is invalid, its header is not a JSON object."},
      {"payload an array", Head(HS256("[1]")), nullptr, "JWT is invalid, its payload is not a JSON object."},
      {"payload not UTF-8", Head(HS256("{\"sub\":\"\xC3\x28\"}")), nullptr,
       "JWT is invalid, its payload is not a JSON object."},
      {"HS switched off", Head(good), [](TvrxJWTValidator& v) { v.HS.Enabled = false; }, "HS Algorithm not supported"},
      {"another secret", Head(good), [](TvrxJWTValidator& v) { v.HS.Key = "other-secret"; }, "Invalid signature"},
      {"RS256 token signed with another key",
       Head(MakeToken(R"({"alg":"RS256"})", "{}", jwtRS256, Key("rfc7520-rsa.pem"))), nullptr, "Invalid signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxJWTValidator validator = Validator();
    if (c.Setup) c.Setup(validator);
    EXPECT_EQ(Check(c.Head, validator), c.Outcome);
  }
  // The same path accepts the unchanged token.
  EXPECT_EQ(Check(Head(good), Validator()), "valid");
  EXPECT_EQ(Check(Head(goodES), Validator()), "valid");
}

TEST(JWTClaimsTest, TimesAudienceAndIssuerAtTheirBounds) {
  struct Case {
    const char* Name;
    std::string Payload;
    std::function<void(TvrxJWTValidator&)> Setup;
    std::string Outcome;
  } cases[] = {
      {"no claims", "{}", nullptr, "valid"},
      {"exp one second ahead", Claims("exp", kNow + 1), nullptr, "valid"},
      {"exp now, check off", Claims("exp", kNow), [](TvrxJWTValidator& v) { v.Expiration = false; }, "valid"},
      {"exp now with leeway: leeway is for iat and nbf", Claims("exp", kNow),
       [](TvrxJWTValidator& v) { v.LeewaySeconds = 30; }, "Invalid exp value. "},
      {"nbf now", Claims("nbf", kNow), nullptr, "valid"},
      {"nbf inside the leeway", Claims("nbf", kNow + 5), [](TvrxJWTValidator& v) { v.LeewaySeconds = 5; }, "valid"},
      {"nbf past the leeway", Claims("nbf", kNow + 6), [](TvrxJWTValidator& v) { v.LeewaySeconds = 5; },
       "Invalid nbf value. "},
      {"nbf future, check off", Claims("nbf", kNow + 6), [](TvrxJWTValidator& v) { v.NotBefore = false; }, "valid"},
      {"iat now", Claims("iat", kNow), nullptr, "valid"},
      {"iat inside the leeway", Claims("iat", kNow + 2), [](TvrxJWTValidator& v) { v.LeewaySeconds = 2; }, "valid"},
      {"iat future, check off", Claims("iat", kNow + 9), [](TvrxJWTValidator& v) { v.Issued = false; }, "valid"},
      {"negative leeway counts as none", Claims("nbf", kNow + 1), [](TvrxJWTValidator& v) { v.LeewaySeconds = -9; },
       "Invalid nbf value. "},
      {"exp past 2038", Claims("exp", 4102444800), nullptr, "valid"},
      {"exp at the 64-bit limit", Claims("exp", INT64_MAX), nullptr, "valid"},
      {"nbf at the 64-bit limit with a huge leeway", Claims("nbf", INT64_MAX),
       [](TvrxJWTValidator& v) { v.LeewaySeconds = INT64_MAX; }, "valid"},
      {"exp beyond 64 bits", R"({"exp":9223372036854775808})", nullptr, "Invalid exp value. "},
      // A fraction goes to the safe side of each check: the clock's kNow may be kNow.9.
      {"exp a fraction after now", "{\"exp\":" + std::to_string(kNow) + ".5}", nullptr, "Invalid exp value. "},
      {"exp a fraction after the next second", "{\"exp\":" + std::to_string(kNow + 1) + ".001}", nullptr, "valid"},
      {"exp a fraction below zero", R"({"exp":-0.5})", nullptr, "Invalid exp value. "},
      {"exp a fraction at the 64-bit floor", R"({"exp":-9223372036854775808.5})", nullptr, "Invalid exp value. "},
      {"nbf a fraction after now", "{\"nbf\":" + std::to_string(kNow) + ".5}", nullptr, "Invalid nbf value. "},
      {"nbf a fraction before now", "{\"nbf\":" + std::to_string(kNow - 1) + ".5}", nullptr, "valid"},
      {"iat a fraction after now", "{\"iat\":" + std::to_string(kNow) + ".25}", nullptr, "Invalid iat value. "},
      {"exp in exponent form", R"({"exp":1.7e9})", nullptr, "Invalid exp value. "},
      {"exp true", R"({"exp":true})", nullptr, "Invalid exp value. "},
      {"exp null", R"({"exp":null})", nullptr, "Invalid exp value. "},
      {"iat an object", R"({"iat":{}})", nullptr, "Invalid iat value. "},
      {"aud matches", R"({"aud":"feed"})", [](TvrxJWTValidator& v) { v.Audience = "feed"; }, "valid"},
      {"aud array holds it", R"({"aud":["billing","feed"]})", [](TvrxJWTValidator& v) { v.Audience = "feed"; },
       "valid"},
      {"aud array without it", R"({"aud":["billing"]})", [](TvrxJWTValidator& v) { v.Audience = "feed"; },
       "Invalid aud value. "},
      {"aud array of other things", R"({"aud":[["feed"]]})", [](TvrxJWTValidator& v) { v.Audience = "feed"; },
       "Invalid aud value. "},
      {"aud differs in letter case", R"({"aud":"Feed"})", [](TvrxJWTValidator& v) { v.Audience = "feed"; },
       "Invalid aud value. "},
      {"aud not asked for", R"({"aud":"billing"})", nullptr, "valid"},
      {"aud escaped", R"({"aud":"f\u0065ed"})", [](TvrxJWTValidator& v) { v.Audience = "feed"; }, "valid"},
      {"iss matches", R"({"iss":"auth.example"})", [](TvrxJWTValidator& v) { v.Issuer = "auth.example"; }, "valid"},
      {"iss not a string", R"({"iss":["auth.example"]})", [](TvrxJWTValidator& v) { v.Issuer = "auth.example"; },
       "Invalid iss value. "},
      {"every check fails",
       "{\"iat\":" + std::to_string(kNow + 1) + ",\"nbf\":" + std::to_string(kNow + 1) + ",\"exp\":1,\"aud\":\"x\"}",
       [](TvrxJWTValidator& v) {
         v.Audience = "feed";
         v.Issuer = "auth.example";
       },
       "Invalid iat value. Invalid nbf value. Invalid exp value. Invalid aud value. Invalid iss value. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxJWTValidator validator = Validator();
    if (c.Setup) c.Setup(validator);
    EXPECT_EQ(Check(Head(HS256(c.Payload)), validator), c.Outcome);
  }
}

TEST(JWTBearerTest, OnlyTheOneAuthorizationFieldCounts) {
  struct Case {
    const char* Name;
    TvrxHeaderLines Head;
    TvrxJWTBearer Result;
    std::string Token;
  } cases[] = {
      {"plain", {"GET / HTTP/1.1", "Authorization: Bearer abc.def.ghi"}, TvrxJWTBearer::Token, "abc.def.ghi"},
      {"letter case of name and scheme", {"GET / HTTP/1.1", "authorization: bearer abc"}, TvrxJWTBearer::Token, "abc"},
      {"blanks and tabs", {"GET / HTTP/1.1", "Authorization:\tBearer   abc \t"}, TvrxJWTBearer::Token, "abc"},
      {"no blank after the colon", {"GET / HTTP/1.1", "Authorization:Bearer abc"}, TvrxJWTBearer::Token, "abc"},
      {"none", {"GET / HTTP/1.1", "Host: x"}, TvrxJWTBearer::None, ""},
      {"empty head", {}, TvrxJWTBearer::None, ""},
      {"Basic scheme", {"GET / HTTP/1.1", "Authorization: Basic dXNlcjpwdw=="}, TvrxJWTBearer::None, ""},
      {"scheme without token", {"GET / HTTP/1.1", "Authorization: Bearer "}, TvrxJWTBearer::None, ""},
      {"scheme run into the token", {"GET / HTTP/1.1", "Authorization: Bearerabc"}, TvrxJWTBearer::None, ""},
      {"another field's name", {"GET / HTTP/1.1", "Proxy-Authorization: Bearer abc"}, TvrxJWTBearer::None, ""},
      {"mentioned in another field",
       {"GET / HTTP/1.1", "X-Note: Authorization: Bearer abc", "Referer: http://h/?Authorization: Bearer abc"},
       TvrxJWTBearer::None, ""},
      {"in the request line", {"GET /Authorization: Bearer abc HTTP/1.1"}, TvrxJWTBearer::None, ""},
      {"two fields",
       {"GET / HTTP/1.1", "Authorization: Bearer abc", "Authorization: Bearer def"}, TvrxJWTBearer::Duplicate, ""},
      {"two fields, other scheme first",
       {"GET / HTTP/1.1", "Authorization: Basic eA==", "AUTHORIZATION: Bearer def"}, TvrxJWTBearer::Duplicate, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string token;
    EXPECT_EQ(vrxJWTGetBearerToken(c.Head, token), c.Result);
    EXPECT_EQ(token, c.Token);
  }
}

TEST(JWTResolveKeyTest, KidPicksAKeyAsOpaqueText) {
  TvrxJWTValidator validator = Validator();
  validator.ES.Key.clear();
  std::vector<std::string> seen;
  validator.ResolveKey = [&](const TvrxJWTToken& aToken, std::string& aKey) {
    seen.push_back(aToken.Kid);
    if (aToken.Kid == "p384-main") aKey = Key("p384.pub.pem");
  };
  const std::string token = MakeToken(R"({"alg":"ES384","kid":"p384-main"})", "{}", jwtES384, Key("p384.pem"));
  EXPECT_EQ(Check(Head(token), validator), "valid");
  // A kid that reads like a path is only text: no key, so nothing loads.
  const std::string path = MakeToken(R"({"alg":"ES384","kid":"..\/keys\/p384.pub.pem"})", "{}", jwtES384,
                                     Key("p384.pem"));
  EXPECT_EQ(Check(Head(path), validator), "Cannot Load Public Key.");
  EXPECT_EQ(seen, (std::vector<std::string>{"p384-main", "../keys/p384.pub.pem"}));
}

TEST(JWTTokenReadTest, KeepsTheSegmentsAsReceivedAndTheirDecodedTexts) {
  const std::string header = "{\"typ\":\"JWT\",\r\n \"alg\":\"HS256\"}";
  const std::string token = MakeToken(header, R"({"sub":"\u00e9"})", jwtHS256, kSecret);
  TvrxJWTToken parsed;
  ASSERT_EQ(vrxJWTReadToken(token, parsed), TvrxJWTFault::None);
  EXPECT_EQ(parsed.Header + "." + parsed.Payload + "." + parsed.Signature, token);
  EXPECT_EQ(parsed.HeaderJSON, header);
  EXPECT_EQ(parsed.PayloadJSON, R"({"sub":"\u00e9"})");
  EXPECT_EQ(parsed.Algorithm, jwtHS256);
  ASSERT_EQ(parsed.Claims.size(), 1u);
  EXPECT_EQ(parsed.Claims[0].Text, "\xC3\xA9");
}

TEST(JWTSignTokenTest, WritesThreeURLSafeSegmentsAndChangesNothing) {
  TvrxHTTP_JWTHeader header;
  header.alg = jwtHS256;
  TvrxHTTP_JWTPayload payload;
  payload.sub = "1234567890?>>";  // Base64 of this needs "+" or "/"
  payload.iat = kNow;
  const std::string before = payload.JSONText();
  const std::string token = vrxJWTSignToken(header, payload, test::Bytes(kSecret));
  EXPECT_EQ(token.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(token.substr(0, token.find('.')), Segment(R"({"alg":"HS256","typ":"JWT"})"));
  EXPECT_EQ(payload.JSONText(), before);
  EXPECT_EQ(Check(Head(token), Validator()), "valid");
  header.alg = jwtNone;
  EXPECT_EQ(vrxJWTSignToken(header, payload, test::Bytes(kSecret)), "");
}

}  // namespace
}  // namespace jwt_validator_test
}  // namespace vrx
