// The OAuth 2 client's wire rules: PKCE, form and query texts, token and error
// answers, the bearer token syntax and the refresh times.
#include <gtest/gtest.h>

#include <set>

#include "auth/oauth/vrxHTTP_OAuth2_Helpers.h"
#include "http/vrxHTTP_Classes.h"

namespace vrx {
namespace o_auth2_helpers_test {
namespace {

// The first check is the known verifier and challenge pair from the RFC's appendix; after it,
// twenty fresh verifiers must each have 43 characters, use only the unreserved alphabet, and all
// differ.
TEST(OAuth2PKCE, TheChallengeIsTheRFCsAndVerifiersAreFresh) {
  // RFC 7636 Appendix B.
  EXPECT_EQ(vrxOAuth2CodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A set holds each verifier once, so the size check at the end fails if any two of the twenty
  // draws repeat.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string verifier = vrxOAuth2NewCodeVerifier();
    // 43 characters is the shortest verifier the PKCE rules allow.
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
              std::string::npos);
    seen.insert(verifier);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(OAuth2Texts, EveryNameAndValueIsEncodedOnItsOwn) {
  const TvrxOAuth2Fields fields = {{"redirect_uri", "http://127.0.0.1:8080/cb?a=1&b=2"},
                                   {"scope", "read write"},
                                   {"client_secret", "s3cret +/=:%"},
                                   {"state", "\xC3\xA9"}};
  // Names and values are escaped one by one, so '&', '=' and '?' inside a value cannot split a
  // field. A space becomes %20 rather than '+', '+' itself becomes %2B, and each byte of a
  // multibyte value gets its own escape.
  EXPECT_EQ(vrxOAuth2EncodeFields(fields),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2Fcb%3Fa%3D1%26b%3D2&scope=read%20write"
            "&client_secret=s3cret%20%2B%2F%3D%3A%25&state=%C3%A9");
  const TvrxOAuth2Fields one = {{"response_type", "code"}};
  struct TCase {
    const char* URL;
    const char* Expected;
  };
  // Appending keeps an existing query and joins with '&', never writes a second '?' after a bare
  // trailing one, and drops a fragment.
  const TCase cases[] = {
      {"https://as.test/authorize", "https://as.test/authorize?response_type=code"},
      // RFC 6749 3.1: the endpoint's own query stays
      {"https://as.test/authorize?tenant=x", "https://as.test/authorize?tenant=x&response_type=code"},
      {"https://as.test/authorize?", "https://as.test/authorize?response_type=code"},
      {"https://as.test/authorize#frag", "https://as.test/authorize?response_type=code"},
  };
  for (const TCase& c : cases) EXPECT_EQ(vrxOAuth2AddQuery(c.URL, one), c.Expected) << c.URL;
}

TEST(OAuth2Answers, AnyTokenThatFitsAHeaderLineIsAToken) {
  using F = TvrxOAuth2AnswerFault;
  struct TCase {
    const char* Body;
    F Fault;
    const char* Token;
    const char* ExpiresIn;
  };
  // Only the fault is checked for bodies that fail; a good body also fixes the token and the
  // expiry text. ExpiresIn stays text: a JSON number 3600 and a string "60" both come through as
  // digits, and a missing member gives "". Any token type without spaces or control characters
  // passes, whatever its case.
  const TCase cases[] = {
      {R"({"access_token":"a.b-c_d~e+f/g==","token_type":"Bearer","expires_in":3600,"refresh_token":"r"})", F::None,
       "a.b-c_d~e+f/g==", "3600"},
      {R"({"access_token":"t","token_type":"bearer","expires_in":"60"})", F::None, "t", "60"},
      // a JSON escape is decoded before the token is checked
      {R"({"access_token":"a\/b","token_type":"Bearer"})", F::None, "a/b", ""},
      {R"({"access_token":"t","token_type":"Bearer","scope":["a","b"]})", F::None, "t", ""},
      // a service's own type and token alphabet (RFC 6749 A.12, A.13)
      {R"({"access_token":"t","token_type":"mac"})", F::None, "t", ""},
      {R"({"access_token":"bot!x#y=z","token_type":"Bot"})", F::None, "bot!x#y=z", ""},
      {R"({"access_token":"=abc","token_type":"Bearer"})", F::None, "=abc", ""},
      {R"({"access_token":"t"})", F::InvalidTokenType, "", ""},
      {R"({"access_token":"t","token_type":""})", F::InvalidTokenType, "", ""},
      {R"({"access_token":"t","token_type":"Bearer x"})", F::InvalidTokenType, "", ""},
      {R"({"access_token":"t","token_type":"Bearer\r\nX-Injected: 1"})", F::InvalidTokenType, "", ""},
      {R"({"token_type":"Bearer"})", F::NoAccessToken, "", ""},
      {R"({"access_token":"","token_type":"Bearer"})", F::NoAccessToken, "", ""},
      {R"({"access_token":42,"token_type":"Bearer"})", F::NoAccessToken, "", ""},
      // what could split or bend the Authorization line
      {R"({"access_token":"t\r\nX-Injected: 1","token_type":"Bearer"})", F::InvalidToken, "", ""},
      {R"({"access_token":"two words","token_type":"Bearer"})", F::InvalidToken, "", ""},
      {R"({"access_token":"t\tu","token_type":"Bearer"})", F::InvalidToken, "", ""},
      {R"({"access_token":"t\u007f","token_type":"Bearer"})", F::InvalidToken, "", ""},
      {R"({"access_token":"t\u00e9","token_type":"Bearer"})", F::InvalidToken, "", ""},
      {R"({"access_token":"a","access_token":"b","token_type":"Bearer"})", F::InvalidMember, "", ""},
      {R"({"access_token":"t","token_type":"Bearer","expires_in":true})", F::InvalidMember, "", ""},
      {R"({"access_token":"t","token_type":"Bearer","refresh_token":7})", F::InvalidMember, "", ""},
      {"access_token=t&token_type=Bearer", F::NotJSON, "", ""},
      {R"({"access_token":"t","token_type":"Bearer"} trailing)", F::NotJSON, "", ""},
      {"", F::NotJSON, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    TvrxOAuth2TokenAnswer answer;
    EXPECT_EQ(vrxOAuth2ReadTokenAnswer(c.Body, answer), c.Fault);
    // After a fault the answer's fields are not compared, so nothing here fixes what a failed read
    // leaves in them.
    if (c.Fault != F::None) continue;
    EXPECT_EQ(answer.AccessToken, c.Token);
    EXPECT_EQ(answer.ExpiresIn, c.ExpiresIn);
  }
  EXPECT_STREQ(vrxOAuth2AnswerFaultText(F::InvalidToken), "The access token cannot go into a header line.");
  // A token, or a type, longer than a header line may be is none.
  auto answerWith = [](const std::string& aToken, const std::string& aType) {
    return R"({"access_token":")" + aToken + R"(","token_type":")" + aType + R"("})";
  };
  // The limit is inclusive: a token of exactly kMaxOAuth2TokenChars passes, one more character
  // makes it InvalidToken, and a type of that extra length makes it InvalidTokenType.
  const std::string longest(kMaxOAuth2TokenChars, 'a');
  TvrxOAuth2TokenAnswer answer;
  EXPECT_EQ(vrxOAuth2ReadTokenAnswer(answerWith(longest, "Bearer"), answer), F::None);
  EXPECT_EQ(vrxOAuth2ReadTokenAnswer(answerWith(longest + "a", "Bearer"), answer), F::InvalidToken);
  EXPECT_EQ(vrxOAuth2ReadTokenAnswer(answerWith("t", longest + "a"), answer), F::InvalidTokenType);
}

TEST(OAuth2Answers, ErrorAnswersGiveTheirThreeMembers) {
  std::string error, description, uri;
  // JSON escapes in the description are decoded, so the quotes come back without backslashes.
  EXPECT_TRUE(vrxOAuth2ReadErrorAnswer(
      R"({"error":"invalid_grant","error_description":"Code used \"twice\"","error_uri":"https://as/e"})", error,
      description, uri));
  EXPECT_EQ(error, "invalid_grant");
  EXPECT_EQ(description, "Code used \"twice\"");
  EXPECT_EQ(uri, "https://as/e");
  // Each of these returns false: a body without an "error" member, an "error" that is not a
  // string, and a body that is not JSON.
  EXPECT_FALSE(vrxOAuth2ReadErrorAnswer(R"({"message":"nope"})", error, description, uri));
  EXPECT_FALSE(vrxOAuth2ReadErrorAnswer(R"({"error":5})", error, description, uri));
  EXPECT_FALSE(vrxOAuth2ReadErrorAnswer("<html>Bad Gateway</html>", error, description, uri));
  // The failed reads leave error empty, although the first call had set it to invalid_grant.
  EXPECT_EQ(error, "");
}

TEST(OAuth2Refresh, FirstAtHalfTheLifeThenAMarginBeforeTheEnd) {
  struct TCase {
    int64_t ExpiresIn;
    bool First;
    int64_t Delay;
  };
  // A first token waits half its life, halved in whole seconds: 3600 gives 1800 and 61 gives 30. A
  // later token of 3600 comes 30 s before the end (3570), and one of 2 comes at 1. A delay of 0
  // means no refresh; it is what a first token of 60 s or less gets, and what a lifetime of 0
  // gets.
  const TCase cases[] = {
      {3600, true, 1800}, {3600, false, 3570}, {120, false, 90}, {61, true, 30}, {60, false, 30},
      {2, false, 1},      {1, false, 1},       {0, true, 0},
      // a first token that lives 60 s or less is not refreshed; later ones are
      {60, true, 0},      {2, true, 0},        {1, true, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(vrxOAuth2RefreshDelay(c.ExpiresIn, c.First), c.Delay) << c.ExpiresIn << (c.First ? " first" : "");
  struct TText {
    const char* Text;
    int64_t Seconds;
  };
  // 31536000 seconds is 365 days; every larger lifetime is cut to it.
  const int64_t year = kMaxTokenLifetimeSeconds;
  // Only JSON number syntax counts, and anything else gives 0: leading zeros, a leading '+', a
  // space, a bare '.', or a second point. Fractions round toward zero, so "3600.5" gives 3600 and
  // "15e-1" (1.5) gives 1. Negative numbers give 0.
  const TText texts[] = {{"3600", 3600}, {"", 0}, {"-5", 0}, {"3600.5", 3600}, {"1.5", 1}, {"0.5", 0}, {".5", 0}, {"1.5.5", 0}, {"0", 0},
                         // every JSON number, and nothing that is none
                         {"1e3", 1000}, {"1E3", 1000}, {"1e+3", 1000}, {"1.5e1", 15}, {"15e-1", 1}, {"5e-1", 0},
                         {"-1e1", 0}, {"0.0001e5", 10}, {"1e-99999999999999999999", 0}, {"1.", 0}, {"0003600", 0},
                         {"+1", 0}, {" 1", 0}, {"1e", 0}, {"0x10", 0}, {"Infinity", 0},
                         // a lifetime beyond a year is a year, whatever the number's length
                         {"31536000", year}, {"31536001", year}, {"9999999999", year},
                         {"99999999999999999999", year}, {"1e9", year}, {"1e99999999999999999999", year},
                         {"1234567890123456789e-12", 1234567}, {"0000000000000000000000000007", 0}};
  for (const TText& t : texts) EXPECT_EQ(vrxOAuth2ExpiresInSeconds(t.Text), t.Seconds) << t.Text;
  // The exponent counts in full however many digits stand before it: a token answer
  // may be a megabyte long, and so may its number.
  const std::string tenToThe1040000 = "1" + std::string(1040000, '0');
  // 10^1040000 times 10^-1039995 is 10^5, which is 100000 seconds and below the cap. With
  // e-1000000000 the value is far below one, so the result is 0.
  EXPECT_EQ(vrxOAuth2ExpiresInSeconds(tenToThe1040000 + "e-1039995"), 100000);
  EXPECT_EQ(vrxOAuth2ExpiresInSeconds(tenToThe1040000 + "e-1000000000"), 0);
}

}  // namespace
}  // namespace o_auth2_helpers_test
}  // namespace vrx
