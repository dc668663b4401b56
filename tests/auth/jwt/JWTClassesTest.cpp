/*
 * Tests for the JWT value classes: mapping algorithms to and from names, the Base64 and Base64URL
 * helpers, and the JSON that headers and payloads write. Header and payload text is built from the
 * set fields in a fixed order, then extra pairs from AddKeyValue either replace a member of the
 * same name in place or are appended. ExpectStrictJSON reads each written text back through the
 * strict reader, so every output must parse as one JSON object. Assign copies fields between
 * objects of the same class only.
 */
#include "auth/jwt/vrxHTTP_JWT_Classes.h"

#include <gtest/gtest.h>

#include "auth/jwt/vrxHTTP_JWT_Helpers.h"
#include "auth/jwt/vrxHTTP_JWT_StrictJSON.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {
namespace jwt_classes_test {
namespace {

// Every text the objects write must be one strict JSON object.
void ExpectStrictJSON(const std::string& aText) {
  std::vector<TvrxJWTMember> members;
  // vrxJWTReadObject returns false for anything but one strict object, and the streamed text shows
  // which output failed.
  EXPECT_TRUE(vrxJWTReadObject(aText, members)) << aText;
}

TEST(JWTAlgorithmNamesTest, MapBothWaysAndOnlyByExactName) {
  const TvrxHTTP_JWT_Algorithm all[] = {jwtHS256, jwtHS384, jwtHS512, jwtRS256, jwtRS384,
                                        jwtRS512, jwtES256, jwtES384, jwtES512};
  for (TvrxHTTP_JWT_Algorithm alg : all) {
    const std::string name = vrxJWTAlgorithmToString(alg);
    // Every algorithm name has five characters, such as "HS256".
    EXPECT_EQ(name.size(), 5u);
    EXPECT_EQ(vrxStringToJWTAlgorithm(name), alg) << name;
  }
  EXPECT_EQ(vrxJWTAlgorithmToString(jwtNone), "");
  // An enum value outside the named ones writes the same empty name as jwtNone.
  EXPECT_EQ(vrxJWTAlgorithmToString(TvrxHTTP_JWT_Algorithm(42)), "");
  // Only exact names map. Other case, a trailing space and the six-character view ending in a NUL
  // all give jwtNone, so the lookup compares the view's full length.
  const std::string_view others[] = {"hs256", "none", "None", "", "HS256 ", "RS1", std::string_view("ES512\0", 6)};
  for (std::string_view other : others)
    EXPECT_EQ(vrxStringToJWTAlgorithm(other), jwtNone) << other;
  // The same name without the NUL does map.
  EXPECT_EQ(vrxStringToJWTAlgorithm("ES512"), jwtES512);
}

TEST(JWTBase64HelpersTest, TurnBase64IntoBase64URLAndBack) {
  EXPECT_EQ(vrxJWTToBase64URL("Zg=="), "Zg");
  // Padding, CR and LF are dropped, '+' becomes '-' and '/' becomes '_'.
  EXPECT_EQ(vrxJWTToBase64URL("ab+/\r\ncd\re\nf="), "ab-_cdef");
  // Padding is restored up to a multiple of four: two characters gain "==", three gain "=", four
  // gain none.
  EXPECT_EQ(vrxJWTFromBase64URL("Zg"), "Zg==");
  EXPECT_EQ(vrxJWTFromBase64URL("Zm8"), "Zm8=");
  EXPECT_EQ(vrxJWTFromBase64URL("Zm9v"), "Zm9v");
  EXPECT_EQ(vrxJWTFromBase64URL("-_8"), "+/8=");
  const TBytes bytes = {0xfb, 0xff, 0xbf};  // "+/+/" in the standard alphabet
  EXPECT_EQ(vrxJWTEncodeBase64(bytes), "+/+/");
  EXPECT_EQ(vrxJWTToBase64URL(vrxJWTEncodeBase64(bytes)), "-_-_");
  EXPECT_EQ(vrxJWTDecodeBase64(vrxJWTFromBase64URL("-_-_")), bytes);
  // The seven bytes encode to "eyJhIjoxfQ==", and the segment drops that padding.
  EXPECT_EQ(vrxJWTEncodeSegment("{\"a\":1}"), "eyJhIjoxfQ");
}

TEST(JWTHeaderTest, WritesAlgAndTypAlwaysAndKidWhenSet) {
  TvrxHTTP_JWTHeader header;
  // alg and typ are always written; a new header has an empty alg and typ "JWT".
  EXPECT_EQ(header.JSONText(), R"({"alg":"","typ":"JWT"})");
  header.alg = jwtHS256;
  EXPECT_EQ(header.JSONText(), R"({"alg":"HS256","typ":"JWT"})");
  header.typ.clear();
  header.kid = "key/1 \"a\"";
  // An empty typ is still written, and kid is escaped with '/' as "\/".
  EXPECT_EQ(header.JSONText(), R"({"alg":"HS256","typ":"","kid":"key\/1 \"a\""})");
}

TEST(JWTPayloadTest, WritesClaimsInTheirOrderAndOnlyWhenSet) {
  TvrxHTTP_JWTPayload payload;
  EXPECT_EQ(payload.JSONText(), "{}");
  payload.sub = "joe";
  payload.exp = 1300819380;
  EXPECT_EQ(payload.JSONText(), R"({"sub":"joe","exp":1300819380})");
  // Negative and zero times are left out.
  payload.exp = -5;  // not a time to write
  payload.iat = 0;
  EXPECT_EQ(payload.JSONText(), R"({"sub":"joe"})");
  payload = TvrxHTTP_JWTPayload();
  payload.aud = "api";
  payload.exp = 3;
  payload.iat = 1;
  payload.nbf = 2;
  payload.iss = "me";
  payload.sub = "you";
  payload.jti = "j";
  // Claims keep the order iss, sub, aud, jti, iat, exp, nbf whatever order they were set in.
  EXPECT_EQ(payload.JSONText(),
            R"({"iss":"me","sub":"you","aud":"api","jti":"j","iat":1,"exp":3,"nbf":2})");
  // 64-bit times past 2038 stay whole.
  payload = TvrxHTTP_JWTPayload();
  // 4102444800 is beyond the 32-bit range.
  payload.exp = 4102444800;
  EXPECT_EQ(payload.JSONText(), R"({"exp":4102444800})");
}

TEST(JWTPayloadTest, StringValuesNeverBecomeStructure) {
  TvrxHTTP_JWTPayload payload;
  payload.sub = R"({"admin":true})";
  payload.iss = "[1]";
  payload.aud = "\"quoted\"";
  payload.jti = "é\n";
  const std::string text = payload.JSONText();
  EXPECT_EQ(text, R"({"iss":"[1]","sub":"{\"admin\":true}","aud":"\"quoted\"","jti":"\u00E9\n"})");
  ExpectStrictJSON(text);
}

TEST(JWTKeyValueTest, ExtraPairsBecomeBooleansNumbersOrStrings) {
  struct Case {
    std::string_view Value, Written;
  } cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"300", "300"},
      {"-12", "-12"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "\"9223372036854775808\""},  // beyond 64 bits
      {"12a", "\"12a\""},
      {"012", "\"012\""},  // a leading zero would be lost as a number
      {"+3", "\"+3\""},
      {" 3", "\" 3\""},
      {"0x10", "\"0x10\""},
      {"True", "\"True\""},
      {"", "\"\""},
      {"{\"x\":1}", "\"{\\\"x\\\":1}\""},
  };
  for (const Case& c : cases) {
    TvrxHTTP_JWTPayload payload;
    payload.AddKeyValue("v", c.Value);
    const std::string text = payload.JSONText();
    EXPECT_EQ(text, "{\"v\":" + std::string(c.Written) + "}") << c.Value;
    ExpectStrictJSON(text);
  }
  TvrxHTTP_JWTPayload payload;
  payload.AddKeyValue("a", true);
  payload.AddKeyValue("b", "true");
  payload.AddKeyValue("c", false);
  // The bool overload writes the same literal as the string "true".
  EXPECT_EQ(payload.JSONText(), R"({"a":true,"b":true,"c":false})");
}

TEST(JWTKeyValueTest, APairReplacesAMemberOfTheSameNameWholeAndInPlace) {
  TvrxHTTP_JWTPayload payload;
  payload.sub = "joe";
  payload.exp = 100;
  payload.AddKeyValue("exp", "soon");  // a number member replaced by a string
  payload.AddKeyValue("sub", "7");
  payload.AddKeyValue("x", "1");
  payload.AddKeyValue("x", "2");
  const std::string text = payload.JSONText();
  // The replaced members keep their places and take the pair's type, and a repeated name keeps
  // only the last value.
  EXPECT_EQ(text, R"({"sub":7,"exp":"soon","x":2})");
  ExpectStrictJSON(text);
  payload.ClearKeyValues();
  // Clearing the pairs brings back the fields as they were set.
  EXPECT_EQ(payload.JSONText(), R"({"sub":"joe","exp":100})");
}

TEST(JWTKeyValueTest, NamesAreEscapedAndSplitAtTheFirstEquals) {
  TvrxHTTP_JWTHeader header;
  header.alg = jwtHS256;
  header.AddKeyValue("we\"ird", "a=b");
  header.AddKeyValue("x5u=", "c");
  const std::string text = header.JSONText();
  // The name "x5u=" with the value "c" is written as "x5u" with "=c", as if name and value were
  // split at their first '='.
  EXPECT_EQ(text, R"({"alg":"HS256","typ":"JWT","we\"ird":"a=b","x5u":"=c"})");
  ExpectStrictJSON(text);
}

TEST(JWTAssignTest, CopiesTheFieldsButNotTheExtraPairs) {
  TvrxHTTP_JWTHeader header, headerCopy;
  header.alg = jwtES384;
  header.kid = "k";
  header.typ = "at+jwt";
  header.AddKeyValue("x", "1");
  headerCopy.Assign(header);
  // The extra pair "x" is not copied.
  EXPECT_EQ(headerCopy.JSONText(), R"({"alg":"ES384","typ":"at+jwt","kid":"k"})");

  TvrxHTTP_JWTPayload payload, payloadCopy;
  payload.aud = "a";
  payload.exp = 5;
  payload.iat = 6;
  payload.nbf = 7;
  payload.iss = "i";
  payload.sub = "s";
  payload.jti = "j";
  payload.AddKeyValue("y", "2");
  payloadCopy.Assign(payload);
  EXPECT_EQ(payloadCopy.JSONText(), R"({"iss":"i","sub":"s","aud":"a","jti":"j","iat":6,"exp":5,"nbf":7})");

  try {
    payloadCopy.Assign(header);
    FAIL() << "a header assigned to a payload";
  } catch (const EConvertError& e) {
    // Assigning across classes throws EConvertError naming both classes.
    EXPECT_EQ(e.Message(), "Cannot assign a TvrxHTTP_JWTHeader to a TvrxHTTP_JWTPayload");
  }
}

}  // namespace
}  // namespace jwt_classes_test
}  // namespace vrx
