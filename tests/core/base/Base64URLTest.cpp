#include "core/base/vrxBase_Encoding.h"

#include <gtest/gtest.h>

namespace vrx {
namespace base64_url_test {
namespace {

TBytes B(std::string_view s) {
  return TBytes(s.begin(), s.end());
}

TEST(Base64URLTest, EncodesWithTheURLAlphabetAndNoPadding) {
  struct Case {
    std::string_view Bytes, Text;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"\xfb\xff", "-_8"},     // "+/8=" in the standard alphabet
      {"\xff\xfe\xfd", "__79"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    EXPECT_EQ(vrxEncodeBase64URL(B(c.Bytes)), c.Text);
    TBytes decoded;
    ASSERT_TRUE(vrxDecodeBase64URL(c.Text, decoded));
    EXPECT_EQ(decoded, B(c.Bytes));
  }
}

TEST(Base64URLTest, EveryByteStringRoundTripsThroughItsOneText) {
  for (size_t length = 0; length < 70; ++length) {
    TBytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 37 + length);
    TBytes decoded;
    ASSERT_TRUE(vrxDecodeBase64URL(vrxEncodeBase64URL(bytes), decoded));
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(Base64URLTest, RefusesEveryOtherTextAndLeavesTheOutputAlone) {
  const std::string_view refused[] = {
      "Zg==",    // padding
      "Zg=",     // padding
      "Z",       // length 1 mod 4 holds no byte
      "Zm9vY",   // the same after whole groups
      "+_8",     // standard alphabet
      "-/8",     // standard alphabet
      "Zm 9v",   // blank
      "Zm9v\n",  // line break
      "Zh",      // "f" with a trailing bit set
      "Zm9",     // "fo" is "Zm8": the last character's low bits must be zero
      "Zm\xc3\xa9",
  };
  for (std::string_view text : refused) {
    SCOPED_TRACE(std::string(text));
    TBytes out = B("kept");
    EXPECT_FALSE(vrxDecodeBase64URL(text, out));
    EXPECT_EQ(out, B("kept"));
  }
}

}  // namespace
}  // namespace base64_url_test
}  // namespace vrx
