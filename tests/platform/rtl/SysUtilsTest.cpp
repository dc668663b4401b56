#include "platform/rtl/CmdLine.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

#include <gtest/gtest.h>

namespace vrx {
namespace sys_utils_test {
namespace {

TEST(StrToInt, AcceptsTheRunTimeLibrarySyntaxAndRejectsTheRest) {
  struct Case { const char* text; bool ok; int32_t value; };
  const Case cases[] = {
      {"0", true, 0},          {"8080", true, 8080},     {"-12", true, -12},
      {"+7", true, 7},         {"$1F", true, 31},        {"0x10", true, 16},
      {"2147483647", true, 2147483647}, {"2147483648", false, 0},
      {"", false, 0},          {"abc", false, 0},        {" 1", true, 1},
      {"1 ", false, 0},        {"12a", false, 0},        {"-", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = -1;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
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
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST(StrToFloat, AcceptsOneSignAndDigitsOnly) {
  struct Case { const char* text; bool ok; double value; };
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
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant(int64_t(1) << 40).AsString(), "1099511627776");
  EXPECT_EQ(Variant(true).AsString(), "true");
  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  EXPECT_THROW(Variant("x").AsInteger(), EConvertError);
}

TEST(FindCmdLineSwitch, IgnoresCaseAndTakesTheValueFromNextOrAppended) {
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
  SetCommandLine(0, argv);
}

}  // namespace
}  // namespace sys_utils_test
}  // namespace vrx
