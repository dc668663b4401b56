/*
 * Tests the run-time library conversions: integer and float parsing and the syntax each accepts,
 * the exception text of a failed conversion, general-format float printing, Variant conversions,
 * and the command-line switch lookup. The 64-bit integer test uses no table of expected values for
 * its generated texts. Instead it reads each text twice, once as it is and once behind a leading
 * blank, and the second reading is the reference for the first.
 */
#include "platform/rtl/CmdLine.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vrx {
namespace sys_utils_test {
namespace {

TEST(StrToInt, AcceptsTheRunTimeLibrarySyntaxAndRejectsTheRest) {
  struct Case { const char* text; bool ok; int32_t value; };
  // '$' and "0x" prefixes read hexadecimal. A leading blank is skipped but a trailing one is
  // refused, and 2147483648 is one past the 32-bit maximum.
  const Case cases[] = {
      {"0", true, 0},          {"8080", true, 8080},     {"-12", true, -12},
      {"+7", true, 7},         {"$1F", true, 31},        {"0x10", true, 16},
      {"2147483647", true, 2147483647}, {"2147483648", false, 0},
      {"", false, 0},          {"abc", false, 0},        {" 1", true, 1},
      {"1 ", false, 0},        {"12a", false, 0},        {"-", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = -1;
    // The value is checked only for texts that read successfully.
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Plain digit texts take a shorter road than texts with blanks, signs or hexadecimal.
// Every text here is read as it is and again behind a leading blank, which always goes
// the general way: both must agree on every length, every boundary of the 64-bit
// range, and a non-digit at each position (including the bytes just below and above
// the digits and bytes with the high bit set).
TEST(StrToInt64, PlainDigitsReadAsTheGeneralReaderReadsThem) {
  // The bounds of the 64-bit range and one past each, values beyond the unsigned 64-bit maximum,
  // and leading zeros that push a text past 19 digits.
  std::vector<std::string> texts = {
      "9223372036854775807", "9223372036854775808", "9999999999999999999", "18446744073709551615",
      "18446744073709551616", "00000000000000000001", "0000000000000000000", "1000000000000000000",
      "-9223372036854775808", "-9223372036854775809"};
  for (size_t length = 1; length <= 21; ++length) {
    std::string digits;
    // Digits 1 to 9 in a pattern that shifts with the length. Length 2 gives (0+2)%9=2 → '3' and
    // (7+2)%9=0 → '1', so "31"; lengths up to 21 run past the 19 digits of the largest value.
    for (size_t i = 0; i < length; ++i) digits += char('1' + (i * 7 + length) % 9);
    texts.push_back(digits);
    for (size_t at = 0; at < length; ++at)
      for (const char bad : {'/', ':', ' ', '+', '-', 'x', 'a', '\0', '\x80', '\xB9', '\xF0'}) {
        std::string text = digits;
        text[at] = bad;
        texts.push_back(text);
      }
  }
  for (const std::string& text : texts) {
    int64_t plain = -1, general = -1;
    const bool plainOk = TryStrToInt64(text, plain);
    // The leading blank sends the text down the general road, so success and value must match the
    // plain reading.
    EXPECT_EQ(plainOk, TryStrToInt64(" " + text, general)) << text;
    if (plainOk) {
      EXPECT_EQ(plain, general) << text;
    }
  }
  struct Case { const char* text; bool ok; int64_t value; };
  // Fixed values checked directly, including 20 digits that still fit because of their leading
  // zeros.
  const Case cases[] = {
      {"1700000000123", true, 1700000000123},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"9999999999999999999", false, 0},
      {"00000000000000000042", true, 42},
      {"12345678", true, 12345678},
      {"123456789", true, 123456789},
  };
  for (const Case& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(StrToInt, RaisesEConvertErrorWithTheRunTimeLibraryText) {
  try {
    StrToInt("abc");
    FAIL();
  } catch (const Exception& e) {
    // ClassName reports the run-time class, so this checks the exact class, not only the Exception
    // base.
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST(StrToFloat, AcceptsOneSignAndDigitsOnly) {
  struct Case { const char* text; bool ok; double value; };
  // A leading '.' and exponents are accepted. Two signs, nan, inf, a bare sign and trailing
  // characters are refused.
  const Case cases[] = {
      {"1.5", true, 1.5}, {"-2", true, -2},   {"+0.25", true, 0.25}, {".5", true, 0.5},
      {"1e3", true, 1000}, {"+-1", false, 0}, {"-+1", false, 0},   {"nan", false, 0},
      {"inf", false, 0},  {"-inf", false, 0}, {"", false, 0},      {"+", false, 0},
      {"1.5x", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(FloatToStr, WritesGeneralFormat) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {1.5, "1.5"},       {0, "0"},           {-2.25, "-2.25"},   {100, "100"},
      {0.1, "0.1"},       {1e-5, "0.00001"},  {1e-6, "1E-6"},     {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},     {1.0 / 3, "0.333333333333333"},        {2.5e20, "2.5E20"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
}

TEST(Variant, ConvertsLikeTheRunTimeLibrary) {
  // An empty Variant reads as "" and as 0.
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant(int64_t(1) << 40).AsString(), "1099511627776");
  EXPECT_EQ(Variant(true).AsString(), "true");
  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  EXPECT_THROW(Variant("x").AsInteger(), EConvertError);
}

TEST(FindCmdLineSwitch, IgnoresCaseAndTakesTheValueFromNextOrAppended) {
  // Switches start with '-'; a value comes from the next argument, after a ':', or directly
  // appended to the name.
  const char* argv[] = {"prog", "-SERVER", "-server.port", "4000", "-server.ip:127.0.0.1", "-flag", "-x", "-nameVALUE"};
  SetCommandLine(8, argv);
  std::string value;
  EXPECT_TRUE(FindCmdLineSwitch("server"));
  EXPECT_TRUE(FindCmdLineSwitch("server.port", value));
  EXPECT_EQ(value, "4000");
  EXPECT_TRUE(FindCmdLineSwitch("Server.IP", value));
  EXPECT_EQ(value, "127.0.0.1");
  EXPECT_TRUE(FindCmdLineSwitch("flag", value));
  EXPECT_EQ(value, "");  // the next parameter is a switch, not a value
  EXPECT_TRUE(FindCmdLineSwitch("name", value));
  EXPECT_EQ(value, "VALUE");  // appended directly
  EXPECT_FALSE(FindCmdLineSwitch("serv"));
  EXPECT_FALSE(FindCmdLineSwitch("missing", value));
  // A count of 0 leaves no arguments, so later tests do not see these switches.
  SetCommandLine(0, argv);
}

}  // namespace
}  // namespace sys_utils_test
}  // namespace vrx
