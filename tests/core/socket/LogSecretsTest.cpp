// The secret values a log and the error texts hide: found in every encoding a peer
// repeats them in (a table of the forms common writers produce), a short value beside
// the name it was sent under, and nothing else touched.
#include "core/log/vrxSocket_LogSecrets.h"

#include "../../common/SecretEncodings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vrx {
namespace log_secrets_test {
namespace {

// Secrets that hold what each encoding changes: the HTML signs, "+", "/" and "=" of
// base64, blanks, a backslash and a quote, text that is not ASCII (also outside the
// basic plane, a surrogate pair in JSON).
const std::vector<std::string> kSecrets = {
    "Sx7&k<q>z9wQ", "rT+/9Qz=Lm8wKp", "pass word 123", "rt+/\xC3\xA9t\xC3\xA9==", "k\xF0\x9F\x94\x91y-secret-1",
    "a\\b\"c/d'e%f",
};

TEST(LogSecrets, FindsEveryValueInEveryEncodingAPeerRepeatsItIn) {
  TvrxLogSecrets secrets;
  for (const std::string& secret : kSecrets) secrets.Add(secret);
  for (const test::TSecretEncoding& encoding : test::SecretEncodings()) {
    SCOPED_TRACE(encoding.Name);
    for (const std::string& secret : kSecrets) {
      const std::string form = encoding.Encode(secret);
      EXPECT_EQ(secrets.Hide("said: " + form + " (end)"), "said: *** (end)") << form;
      // Where it stands in a text does not matter: at its start, its end, twice.
      EXPECT_EQ(secrets.Hide(form + form), "******") << form;
      std::string inPlace = "Recv: " + form;
      secrets.HideIn(inPlace, 6);
      EXPECT_EQ(inPlace, "Recv: ***") << form;
    }
  }
}

TEST(LogSecrets, AShortValueIsHiddenBesideTheNameItWasSentUnder) {
  TvrxLogSecrets secrets;
  secrets.Add("ab+1", "client_secret");
  secrets.Add("xyz");  // no name: too short to be told from ordinary text
  const struct {
    const char* Text;
    const char* Hidden;
  } cases[] = {
      {"invalid client_secret=ab+1 given", "invalid client_secret=*** given"},
      {"invalid client_secret=ab%2b1&x=1", "invalid client_secret=***&x=1"},
      {"invalid client_secret=ab 1", "invalid client_secret=***"},
      {R"({"seen":{"client_secret":"ab+1"}})", R"({"seen":{"client_secret":"***"}})"},
      {R"({"client_secret": "ab\u002b1"})", R"({"client_secret": "***"})"},
      {"&lt;p&gt;client_secret=ab&#43;1&lt;/p&gt;", "&lt;p&gt;client_secret=***&lt;/p&gt;"},
      {"ab+1 and xyz stand alone", "ab+1 and xyz stand alone"},
      {"client_id=ab+1", "client_id=ab+1"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets.Hide(c.Text), c.Hidden) << c.Text;
}

TEST(LogSecrets, TextWithoutAValueIsLeftAsItIs) {
  TvrxLogSecrets secrets;
  secrets.Add("Sx7&k<q>z9wQ");
  secrets.Add("s3cret-value");
  // Encodings everywhere, values nearly there, a unit cut short at the end.
  const std::string texts[] = {
      "a&amp;b &lt; %41%4 \\u0041 \\uD83D + &#38; &#x26 &bogus; \\",
      "Sx7&k<q>z9w s3cret-valu s3cret%2dvalu Sx7&amp;k&lt;q&gt;z9wX_",
      "%", "&", "\\u00", "&#", "&#x110000;", "&#99999999999;",
  };
  for (const std::string& text : texts) EXPECT_EQ(secrets.Hide(text), text);
  // One more character makes the near miss a value.
  EXPECT_EQ(secrets.Hide("Sx7&amp;k&lt;q&gt;z9wQ_"), "***_");
  EXPECT_EQ(secrets.Hide("s3cret%2dvalue"), "***");
}

// Components add values from their threads while their logs and error texts hide
// with them from others: a value counts from the moment its Add returns.
TEST(LogSecrets, AValueAddedWhileOtherThreadsHideCountsAtOnce) {
  TvrxLogSecrets secrets;
  std::atomic<bool> stop{false};
  std::vector<std::thread> hiders;
  for (int t = 0; t < 3; ++t)
    hiders.emplace_back([&] {
      while (!stop) EXPECT_EQ(secrets.Hide("x value-100000 y").substr(0, 2), "x ");
    });
  for (int i = 0; i < 200; ++i) {
    const std::string value = "value-" + std::to_string(100000 + i);
    secrets.Add(value);
    EXPECT_EQ(secrets.Hide("x " + value + " y"), "x *** y");
  }
  stop = true;
  for (std::thread& t : hiders) t.join();
}

}  // namespace
}  // namespace log_secrets_test
}  // namespace vrx
