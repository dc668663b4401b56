// UTF-8 validation and the opening-handshake keys.
#include <gtest/gtest.h>

#include "core/wire/vrxWebSocket_Keys.h"
#include "core/wire/vrxWebSocket_UTF8.h"
#include "../../common/TestHex.h"

namespace vrx {
namespace {

using test::Hex;

TEST(UTF8, AcceptsAndRefusesTheTableWholeAndInEveryCut) {
  const struct { const char* Bytes; bool Valid; } cases[] = {
      {"", true}, {"48 65 6C 6C 6F", true}, {"CE BA E1 BD B9 CF 83 CE BC CE B5", true},
      {"F0 9F 98 80", true}, {"EF BF BF", true}, {"F4 8F BF BF", true}, {"ED 9F BF", true},
      {"C3 28", false},        // bad continuation
      {"ED A0 80", false},     // surrogate
      {"F5 80 80 80", false},  // above U+10FFFF
      {"F4 90 80 80", false},  // above U+10FFFF
      {"C0 80", false}, {"E0 80 80", false}, {"F0 80 80 80", false},  // overlong
      {"80", false}, {"FE", false}, {"FF", false},
      {"E2 82", false},        // cut short
      {"F4", false},           // a lone lead byte at the end is not a character
      {"41 42 43 44 45 46 47 48 49 C3", false},  // cut short after an ASCII run
      {"41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 FF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    const std::string bytes = Hex(c.Bytes);
    EXPECT_EQ(IsValidUTF8(bytes), c.Valid);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      TvrxUTF8Validator v;
      v.Feed(std::string_view(bytes).substr(0, cut));
      v.Feed(std::string_view(bytes).substr(cut));
      EXPECT_EQ(v.IsComplete(), c.Valid) << "cut at " << cut;
    }
  }
}

TEST(UTF8, ReportsAFailureBeforeTheTextEnds) {
  TvrxUTF8Validator v;
  EXPECT_TRUE(v.Feed(Hex("61 F0 9F")));  // open sequence: not yet wrong
  EXPECT_FALSE(v.IsComplete());
  EXPECT_FALSE(v.Feed(Hex("28")));
  EXPECT_TRUE(v.IsFailed());
  EXPECT_FALSE(v.Feed("abc"));  // stays failed
}

TEST(AcceptKey, MatchesTheRfcExample) {
  EXPECT_EQ(vrxGetAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The worked example of draft-hixie-thewebsocketprotocol-76, section 1.3.
TEST(Hixie76, AnswersTheDraftExample) {
  uint32_t number, spaces;
  ASSERT_TRUE(Hixie76KeyNumber("4 @1  46546xW%0l 1 5", number, spaces));
  EXPECT_EQ(number, 4146546015u);
  EXPECT_EQ(spaces, 5u);
  ASSERT_TRUE(Hixie76KeyNumber("12998 5 Y3 1  .P00", number, spaces));
  EXPECT_EQ(number, 1299853100u);
  EXPECT_EQ(spaces, 5u);
  std::string answer;
  ASSERT_TRUE(Hixie76Answer("4 @1  46546xW%0l 1 5", "12998 5 Y3 1  .P00", "^n:ds[4U", answer));
  EXPECT_EQ(answer, "8jKS'y:G*Co,Wxa-");
}

TEST(Hixie76, RefusesAKeyWithoutSpaces) {
  uint32_t number, spaces;
  EXPECT_FALSE(Hixie76KeyNumber("12345", number, spaces));
  std::string answer;
  EXPECT_FALSE(Hixie76Answer("1 2", "12345", "abcdefgh", answer));
}

TEST(Hixie76, NumbersWrapAt32Bits) {
  uint32_t number, spaces;
  ASSERT_TRUE(Hixie76KeyNumber("99999999999 ", number, spaces));
  EXPECT_EQ(number, uint32_t(99999999999ull));
}

}  // namespace
}  // namespace vrx
