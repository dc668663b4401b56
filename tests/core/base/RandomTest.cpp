#include "core/base/vrxBase_Random.h"

#include <gtest/gtest.h>

#include <set>

namespace vrx {
namespace {

TEST(vrxNewGuidTextTest, Has32UpperCaseHexDigitsAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string g = vrxNewGuidText();
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(g.find_first_not_of("0123456789ABCDEF"), std::string::npos) << g;
    EXPECT_EQ(g[12], '4') << "version 4 GUID";
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(vrxRandomBytesTest, GivesTheCountAskedForAndNotAllZero) {
  EXPECT_TRUE(vrxRandomBytes(0).empty());
  TBytes b = vrxRandomBytes(64);
  ASSERT_EQ(b.size(), 64u);
  EXPECT_NE(std::count(b.begin(), b.end(), 0), 64);
}

}  // namespace
}  // namespace vrx
