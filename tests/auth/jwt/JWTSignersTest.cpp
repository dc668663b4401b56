/*
 * Tests the low-level JWT signing and checking functions against published known answers: each
 * answer verifies, any changed byte fails, and deterministic HMAC and RSA signatures are
 * reproduced exactly. Other tests cover the per-hash named operations, the PEM key forms accepted,
 * strict base64url text for MACs, conversion between DER and fixed-width raw ECDSA signatures, and
 * the exact message raised for each unusable key. Keys are read from test files through Key, and
 * text is turned into bytes through Bytes.
 */
#include "auth/jwt/vrxHTTP_JWT_Signers.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "JWTTestSupport.h"
#include "auth/jwt/vrxHTTP_JWT_Keys.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {
namespace jwt_signers_test {
namespace {

using test::Bytes;
using test::Key;

// The payload of RFC 7515 A.1 to A.3 and RFC 7519 3.1: {"iss":"joe",CRLF "exp":...}
constexpr std::string_view kJoePayload =
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
// The payload of RFC 7520 4: a line of text, not JSON.
constexpr std::string_view kFrodoPayload =
    "SXTigJlzIGEgZGFuZ2Vyb3VzIGJ1c2luZXNzLCBGcm9kbywgZ29pbmcgb3V0IHlvdXIgZG9vci4gWW91IHN0ZXAgb250byB0aGUgcm9hZCwgYW5kI"
    "GlmIHlvdSBkb24ndCBrZWVwIHlvdXIgZmVldCwgdGhlcmXigJlzIG5vIGtub3dpbmcgd2hlcmUgeW91IG1pZ2h0IGJlIHN3ZXB0IG9mZiB0by4";

// Decodes base64url text into raw bytes held in a string, for secrets published in encoded form; a
// decode failure is reported by EXPECT_TRUE but does not stop the test.
std::string Base64URLBytes(std::string_view aText) {
  TBytes bytes;
  EXPECT_TRUE(vrxDecodeBase64URL(aText, bytes));
  return std::string(bytes.begin(), bytes.end());
}

// One published signature with the keys to reproduce and check it; SigningKey stays empty where
// only a public key is available, and such entries are skipped when reproducing.
struct TKnownAnswer {
  const char* Name;
  TvrxHTTP_JWT_Algorithm Algorithm;
  std::string_view Header;
  std::string_view Payload;
  std::string_view Signature;
  std::string SigningKey;  // secret or PEM private key; empty: the published key is public only
  std::string CheckingKey;
};

// Built anew on each call because the keys are read from files through Key.
std::vector<TKnownAnswer> KnownAnswers() {
  // The decoded secret bytes serve both as the signing key and as the checking key.
  const std::string a1Secret =
      Base64URLBytes("AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  const std::string frodoSecret = Base64URLBytes("hJtMLR7aPP6jdPbdhVAZoqgtlrN8OZW-Ehmg5cyOtCr");
  return {
      // The header holds CR LF: the signature covers the segments as received.
      {"RFC 7515 A.1 and RFC 7519 3.1 (HS256)", jwtHS256, "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9", kJoePayload,
       "dBytkGrV7XUM-uB69V58vsaQZE0r9z_pB2iCFRQUiHi", a1Secret, a1Secret},
      {"RFC 7515 A.2 (RS256)", jwtRS256, "eyJhbGciOiJSUzI1NiJ9", kJoePayload,
       "cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujGbds9uJdbF9C"
       "UAr7t1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6"
       "_dO--xi12jzDwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp"
       "0igcN_IoypGlUPQGe77Rw",
       Key("rfc7515-a2-rsa.pem"), Key("rfc7515-a2-rsa.pub.pem")},
      {"RFC 7515 A.2 (RS256, PKCS#1 public key)", jwtRS256, "eyJhbGciOiJSUzI1NiJ9", kJoePayload,
       "cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujGbds9uJdbF9C"
       "UAr7t1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6"
       "_dO--xi12jzDwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp"
       "0igcN_IoypGlUPQGe77Rw",
       "", Key("rfc7515-a2-rsa.pkcs1.pub.pem")},
      {"RFC 7515 A.3 (ES256)", jwtES256, "eyJhbGciOiJFUzI1NiJ9", kJoePayload,
       "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q", "",
       Key("rfc7515-a3-p256.pub.pem")},
      {"RFC 7515 A.4 (ES512)", jwtES512, "eyJhbGciOiJFUzUxMiJ9", "UGF5bG9hZA",
       "AdwMgeerwtHoh-l192l60hp9wAHZFVJbLfD_UxMi70cwnZOYaRI1bKPWROc-mZZqwqT2SI-KGDKB34XO0aw_7XdtAG8GaSwFKdCAPZgoXD2Y"
       "BJZCPEX3xKpRwcdOO8KpEHwJjyqOgzDO7iKvU8vcnwNrmxYbSW9ERBXukOXolLzeO_Jn",
       "", Key("rfc7515-a4-p521.pub.pem")},
      {"RFC 7520 4.1 (RS256)", jwtRS256,
       "eyJhbGciOiJSUzI1NiIsImtpZCI6ImJpbGJvLmJhZ2dpbnNAaG9iYml0b24uZXhhbXBsZSJ9", kFrodoPayload,
       "MRjdkly7_-oTPTS3AXP41iQIGKa80A0ZmTuV5MEaHoxnW2e5CZ5NlKtainoFmKZopdHM1O2U4mwzJdQx996ivp83xuglII7PNDi84wnB-BDk"
       "oBwA78185hX-Es4JIwmDLJK3lfWRa-XtL0RnltuYv746iYTh_qHRD68BNt1uSNCrUCTJDt5aAE6x8wW1Kt9eRo4QPocSadnHXFxnt8Is9UzpE"
       "RV0ePPQdLuW3IS_de3xyIrDaLGdjluPxUAhb6L2aXic1U12podGU0KLUQSE_oI-ZnmKJ3F4uOZDnd6QZWJushZ41Axf_fcIe8u9ipH84ogor"
       "ee7vjbU5y18kDquDg",
       Key("rfc7520-rsa.pem"), Key("rfc7520-rsa.pub.pem")},
      {"RFC 7520 4.3 (ES512)", jwtES512,
       "eyJhbGciOiJFUzUxMiIsImtpZCI6ImJpbGJvLmJhZ2dpbnNAaG9iYml0b24uZXhhbXBsZSJ9", kFrodoPayload,
       "AE_R_YZCChjn4791jSQCrdPZCNYqHXCTZH0-JZGYNlaAjP2kqaluUIIUnC9qvbu9Plon7KRTzoNEuT4Va2cmL1eJAQy3mtPBu_u_sDDyYjnAM"
       "DxXPn7XrT0lw-kvAD890jl8e2puQens_IEKBpHABlsbEPX6sFY8OcGDqoRuBomu9xQ2",
       "", Key("rfc7520-p521.pub.pem")},
      {"RFC 7520 4.4 (HS256)", jwtHS256,
       "eyJhbGciOiJIUzI1NiIsImtpZCI6IjAxOGMwYWU1LTRkOWItNDcxYi1iZmQ2LWVlZjMxNGJjNzAzNyJ9", kFrodoPayload,
       "s0k0JDnxwgCFLxNgqO1u24ZdVLRPlGKkNOS5u1Ct0a5", frodoSecret, frodoSecret},
  };
}

// Flipping the low bit of one payload character, or swapping one signature character between 'A'
// and 'B', must be enough to make each answer fail.
TEST(JWTKnownAnswerTest, PublishedSignaturesVerifyAndAnyChangedByteFails) {
  for (const TKnownAnswer& c : KnownAnswers()) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(vrxJWTValidate(c.Algorithm, c.Header, c.Payload, c.Signature, c.CheckingKey));
    std::string payload(c.Payload);
    payload[3] ^= 1;
    EXPECT_FALSE(vrxJWTValidate(c.Algorithm, c.Header, payload, c.Signature, c.CheckingKey));
    std::string signature(c.Signature);
    // Choosing 'B' when the character is already 'A' guarantees that the signature really changes.
    signature[5] = signature[5] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(vrxJWTValidate(c.Algorithm, c.Header, c.Payload, signature, c.CheckingKey));
  }
}

TEST(JWTKnownAnswerTest, DeterministicSignaturesAreReproducedByteForByte) {
  for (const TKnownAnswer& c : KnownAnswers()) {
    // ECDSA signing is randomised, so ES answers and public-only entries cannot be reproduced byte
    // for byte.
    if (c.SigningKey.empty() || vrxJWTIsES(c.Algorithm)) continue;  // ECDSA signatures are randomised
    SCOPED_TRACE(c.Name);
    const std::string input = std::string(c.Header) + "." + std::string(c.Payload);
    // The signing input is the two encoded segments joined by a dot, exactly as received, so
    // header bytes such as CR LF are covered as they stand.
    EXPECT_EQ(vrxEncodeBase64URL(vrxJWTSign(c.Algorithm, Bytes(input), Bytes(c.SigningKey))), c.Signature);
  }
}

TEST(JWTKnownAnswerTest, NamedOperationsMatchTheirAlgorithm) {
  TvrxHTTP_JWT_HMAC hmac;
  const TBytes value = Bytes("eyJhbGciOiJIUzI1NiJ9.e30"), secret = Bytes("k");
  // MAC lengths follow the hash size: 32, 48 and 64 bytes.
  EXPECT_EQ(hmac.SignHMAC256(value, secret).size(), 32u);
  EXPECT_EQ(hmac.SignHMAC384(value, secret).size(), 48u);
  EXPECT_EQ(hmac.SignHMAC512(value, secret).size(), 64u);
  const std::string s384 = vrxEncodeBase64URL(hmac.SignHMAC384(value, secret));
  EXPECT_TRUE(hmac.ValidateHMAC384("eyJhbGciOiJIUzI1NiJ9", "e30", s384, "k"));
  // A 384-bit MAC must fail both the 256-bit and the 512-bit checks, so each named method is bound
  // to its own hash.
  EXPECT_FALSE(hmac.ValidateHMAC256("eyJhbGciOiJIUzI1NiJ9", "e30", s384, "k"));
  EXPECT_FALSE(hmac.ValidateHMAC512("eyJhbGciOiJIUzI1NiJ9", "e30", s384, "k"));

  TvrxHTTP_JWT_RSA rsa;
  const std::string priv = Key("rsa2048.pem"), pub = Key("rsa2048.pub.pem");
  const std::string r512 = vrxEncodeBase64URL(rsa.SignRSA512(value, Bytes(priv)));
  EXPECT_TRUE(rsa.ValidateRSA512("eyJhbGciOiJIUzI1NiJ9", "e30", r512, pub));
  // The PKCS#1 form of the public key verifies as well as the SubjectPublicKeyInfo form.
  EXPECT_TRUE(rsa.ValidateRSA512("eyJhbGciOiJIUzI1NiJ9", "e30", r512, Key("rsa2048.pkcs1.pub.pem")));
  EXPECT_FALSE(rsa.ValidateRSA384("eyJhbGciOiJIUzI1NiJ9", "e30", r512, pub));
}

TEST(JWTKeyFormTest, PKCS8AndTraditionalPrivateKeysSignAlike) {
  const TBytes value = Bytes("e30.e30");
  const TBytes pkcs8 = vrxJWTSign(jwtRS256, value, Bytes(Key("rsa2048.pem")));
  // RSA PKCS#1 v1.5 signing is deterministic, so both private key forms must give identical bytes.
  EXPECT_EQ(vrxJWTSign(jwtRS256, value, Bytes(Key("rsa2048.traditional.pem"))), pkcs8);
  // Text around the PEM block, as key files from other tools carry it.
  EXPECT_EQ(vrxJWTSign(jwtRS256, value, Bytes("Bag Attributes\n" + Key("rsa2048.pem") + "\n")), pkcs8);
  // ES signatures are randomised, so the traditional EC key form is tested by verifying its output
  // rather than comparing bytes.
  const TBytes es = vrxJWTSign(jwtES256, value, Bytes(Key("p256.traditional.pem")));
  EXPECT_TRUE(vrxJWTValidate(jwtES256, "e30", "e30", vrxEncodeBase64URL(es), Key("p256.pub.pem")));
}

TEST(JWTHMACTest, AcceptsOnlyTheUnpaddedURLSafeTextOfTheMAC) {
  TvrxHTTP_JWT_HMAC hmac;
  // Find a MAC whose Base64 needs "+" or "/" so that both alphabets differ.
  for (int i = 0;; ++i) {
    const std::string payload = vrxEncodeBase64URL("{\"n\":" + std::to_string(i) + "}");
    const TBytes mac = hmac.SignHMAC256(Bytes("e30." + payload), Bytes("secret"));
    // A 32-byte MAC gives 44 standard characters with one '=', and 43 characters in unpadded
    // base64url.
    const std::string standard = vrxEncodeBase64Bytes(mac);  // 44 characters, one "="
    if (standard.find_first_of("+/") == std::string::npos) continue;
    const std::string url = vrxEncodeBase64URL(mac);
    EXPECT_TRUE(hmac.ValidateHMAC256("e30", payload, url, "secret"));
    EXPECT_FALSE(hmac.ValidateHMAC256("e30", payload, url + "=", "secret"));
    EXPECT_FALSE(hmac.ValidateHMAC256("e30", payload, standard, "secret"));
    // Dropping the padding still leaves standard-alphabet characters, which must be refused.
    EXPECT_FALSE(hmac.ValidateHMAC256("e30", payload, standard.substr(0, 43), "secret"));
    EXPECT_FALSE(hmac.ValidateHMAC256("e30", payload, url.substr(0, 42), "secret"));  // a prefix of the MAC
    EXPECT_FALSE(hmac.ValidateHMAC256("e30", payload, "", "secret"));
    break;
  }
  // Short secrets still work: peers use them.
  const std::string shortKeyed = vrxEncodeBase64URL(hmac.SignHMAC256(Bytes("e30.e30"), Bytes("k")));
  EXPECT_TRUE(hmac.ValidateHMAC256("e30", "e30", shortKeyed, "k"));
}

// DER of an ECDSA signature with the given numbers (minimal big-endian bytes).
TBytes Der(const TBytes& aR, const TBytes& aS) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(aR.data(), int(aR.size()), nullptr), BN_bin2bn(aS.data(), int(aS.size()), nullptr));
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  TBytes out(der, der + length);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

TEST(JWTECDSAFormTest, NumbersAreRightAlignedInFixedWidthHalves) {
  // A 31-byte R and a 1-byte S test left padding; 32 bytes of 0xFF fill a half exactly; 33 bytes
  // of 0x7F are too wide for a 32-byte half.
  const TBytes r31(31, 0xAB), s1 = {0x05}, full(32, 0xFF), tooWide(33, 0x7F);
  TBytes raw;
  ASSERT_TRUE(detail::ECDSADerToRaw(Der(r31, s1), 32, raw));
  ASSERT_EQ(raw.size(), 64u);
  // With R of 31 bytes in a 32-byte half, one zero byte comes first. With S of 1 byte, 31 zeros
  // precede 0x05 at index 63.
  EXPECT_EQ(raw[0], 0);  // one leading zero byte before a 31-byte R
  EXPECT_EQ(TBytes(raw.begin() + 1, raw.begin() + 32), r31);
  EXPECT_EQ(TBytes(raw.begin() + 32, raw.begin() + 63), TBytes(31, 0));
  EXPECT_EQ(raw[63], 0x05);
  TBytes der;
  // Converting back must give the same DER, so padding is stripped again on the way out.
  ASSERT_TRUE(detail::ECDSARawToDer(raw, 32, der));
  EXPECT_EQ(der, Der(r31, s1));

  ASSERT_TRUE(detail::ECDSADerToRaw(Der(full, full), 32, raw));
  EXPECT_EQ(raw, TBytes(64, 0xFF));
  // A number wider than its half is refused, never written at a negative offset.
  EXPECT_FALSE(detail::ECDSADerToRaw(Der(tooWide, s1), 32, raw));
  // A DER sequence cut short after its first integer tag must be refused.
  EXPECT_FALSE(detail::ECDSADerToRaw(TBytes{0x30, 0x02, 0x02}, 32, raw));
  // Only the exact raw size converts: DER, one byte more or less, another curve's size.
  const TBytes derText = Der(full, full);
  // DER of two 32-byte 0xFF numbers needs a sign byte on each: 2 + 2 × (2 + 33) = 72 bytes, not
  // the 64 raw bytes.
  EXPECT_FALSE(detail::ECDSARawToDer(derText, 32, der));
  EXPECT_FALSE(detail::ECDSARawToDer(TBytes(65, 1), 32, der));
  EXPECT_FALSE(detail::ECDSARawToDer(TBytes(63, 1), 32, der));
  // 132 bytes is the raw size for P-521, so another curve's size is refused too.
  EXPECT_FALSE(detail::ECDSARawToDer(TBytes(132, 1), 32, der));
}

TEST(JWTECDSAFormTest, SignaturesHaveTheFixedSizeOfTheirCurveAndVerify) {
  struct Case {
    TvrxHTTP_JWT_Algorithm Algorithm;
    const char* Key;
    size_t Size;
  } cases[] = {{jwtES256, "p256", 64}, {jwtES384, "p384", 96}, {jwtES512, "p521", 132}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    const std::string priv = Key(std::string(c.Key) + ".pem"), pub = Key(std::string(c.Key) + ".pub.pem");
    int shortNumbers = 0;  // R or S with a leading zero byte: the padding path
    for (int i = 0; i < 64; ++i) {
      const std::string payload = vrxEncodeBase64URL("{\"i\":" + std::to_string(i) + "}");
      const TBytes sig = vrxJWTSign(c.Algorithm, Bytes("e30." + payload), Bytes(priv));
      ASSERT_EQ(sig.size(), c.Size);
      // Counts halves whose first byte is zero, i.e. numbers that had to be left-padded.
      shortNumbers += (sig[0] == 0) + (sig[c.Size / 2] == 0);
      ASSERT_TRUE(vrxJWTValidate(c.Algorithm, "e30", payload, vrxEncodeBase64URL(sig), pub));
    }
    // P-521 numbers have 521 bits: the first of their 66 bytes is 0 or 1.
    if (c.Algorithm == jwtES512) {
      // About half of the P-521 halves start with 0, so across the 128 halves a zero is near
      // certain; the other curves are not held to this.
      EXPECT_GT(shortNumbers, 0);
    }
  }
}

TEST(JWTECDSAFormTest, DERAndWrongLengthSignaturesNeverVerify) {
  const std::string priv = Key("p256.pem"), pub = Key("p256.pub.pem");
  const TBytes raw = vrxJWTSign(jwtES256, Bytes("e30.e30"), Bytes(priv));
  ASSERT_TRUE(vrxJWTValidate(jwtES256, "e30", "e30", vrxEncodeBase64URL(raw), pub));
  TBytes der;
  ASSERT_TRUE(detail::ECDSARawToDer(raw, 32, der));
  // The DER form of a valid signature must still fail, because only the raw form is accepted.
  EXPECT_FALSE(vrxJWTValidate(jwtES256, "e30", "e30", vrxEncodeBase64URL(der), pub));
  TBytes longer = raw;
  longer.insert(longer.begin(), 0);  // 65 bytes: R with a leading zero
  EXPECT_FALSE(vrxJWTValidate(jwtES256, "e30", "e30", vrxEncodeBase64URL(longer), pub));
  TBytes odd = raw;
  // A trailing zero gives 65 bytes, which is also refused.
  odd.push_back(0);
  EXPECT_FALSE(vrxJWTValidate(jwtES256, "e30", "e30", vrxEncodeBase64URL(odd), pub));
}

// Every key that must not be used, with the text of its refusal.
TEST(JWTKeyRefusalTest, UnusableKeysRaiseTheirReason) {
  const std::string rsaPub = Key("rsa2048.pub.pem");
  struct Case {
    const char* Name;
    bool Sign;
    TvrxHTTP_JWT_Algorithm Algorithm;
    std::string Key;
    const char* Text;
  } cases[] = {
      {"empty HMAC secret, signing", true, jwtHS256, "", "HMAC secret must not be empty."},
      {"empty HMAC secret, checking", false, jwtHS512, "", "HMAC secret must not be empty."},
      {"RSA public key as HMAC secret, signing", true, jwtHS256, rsaPub, "HMAC secret must not be a PEM key."},
      {"RSA public key as HMAC secret, checking", false, jwtHS256, rsaPub, "HMAC secret must not be a PEM key."},
      {"EC public key as HMAC secret", false, jwtHS384, Key("p256.pub.pem"), "HMAC secret must not be a PEM key."},
      {"empty private key", true, jwtRS256, "", "Unable to load private key"},
      {"empty public key", false, jwtRS256, "", "Cannot Load Public Key."},
      {"not a PEM key", true, jwtES256, "secret", "Unable to load private key"},
      {"public key for signing", true, jwtRS256, rsaPub, "Unable to load private key"},
      {"encrypted PKCS#8 key", true, jwtRS256, Key("rsa2048.encrypted.pem"), "Unable to load private key"},
      {"encrypted legacy PEM key", true, jwtRS256, Key("rsa2048.encrypted-legacy.pem"), "Unable to load private key"},
      {"RSA-1024, signing", true, jwtRS256, Key("rsa1024.pem"), "RSA key must have at least 2048 bits."},
      {"RSA-1024, checking", false, jwtRS512, Key("rsa1024.pub.pem"), "RSA key must have at least 2048 bits."},
      {"EC key for RS, signing", true, jwtRS256, Key("p256.pem"), "Unable to extract private key"},
      {"EC key for RS, checking", false, jwtRS256, Key("p256.pub.pem"), "Cannot Load Public Key."},
      {"Ed25519 key for RS", false, jwtRS256, Key("ed25519.pub.pem"), "Cannot Load Public Key."},
      {"RSA key for ES, signing", true, jwtES256, Key("rsa2048.pem"), "Unable to get EC Key"},
      {"RSA key for ES, checking", false, jwtES256, rsaPub, "Cannot get EC_KEY."},
      {"Ed25519 key for ES", true, jwtES256, Key("ed25519.pem"), "Unable to get EC Key"},
      {"P-521 key with ES256, signing", true, jwtES256, Key("p521.pem"),
       "EC key is not on the curve of the algorithm."},
      {"P-521 key with ES256, checking", false, jwtES256, Key("p521.pub.pem"),
       "EC key is not on the curve of the algorithm."},
      {"P-256 key with ES512", false, jwtES512, Key("p256.pub.pem"), "EC key is not on the curve of the algorithm."},
      {"P-384 key with ES256", true, jwtES256, Key("p384.pem"), "EC key is not on the curve of the algorithm."},
      {"secp256k1 key with ES256", false, jwtES256, Key("secp256k1.pub.pem"),
       "EC key is not on the curve of the algorithm."},
  };
  // Each case must throw Exception with exactly its message; the "AAAA" signature is only filler,
  // because the key is refused first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      if (c.Sign)
        vrxJWTSign(c.Algorithm, Bytes("e30.e30"), Bytes(c.Key));
      else
        vrxJWTValidate(c.Algorithm, "e30", "e30", "AAAA", c.Key);
      // Reached only if no exception was thrown.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Text);
    }
  }
}

}  // namespace
}  // namespace jwt_signers_test
}  // namespace vrx
