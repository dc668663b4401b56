// UTF-8 validation and the opening-handshake keys.
#include <gtest/gtest.h>

#include "core/wire/vrxWebSocket_Keys.h"
#include "core/wire/vrxWebSocket_UTF8.h"
#include "../../common/TestHex.h"

namespace vrx {
namespace web_socket_text_and_keys_test {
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

// ASCII is skipped 64, 16 and 8 bytes at a time: a sequence after a run of every
// length across those steps, with more ASCII behind it, is still checked byte by byte.
TEST(UTF8, ChecksWhatFollowsAnASCIIRunOfAnyLength) {
  const struct { const char* Bytes; bool Valid; } tails[] = {
      {"CE BA", true}, {"F0 9F 98 80", true}, {"FF", false}, {"C3 28", false}, {"80", false}, {"ED A0 80", false},
  };
  for (size_t run = 0; run <= 150; ++run) {
    for (const auto& t : tails) {
      const std::string bytes = std::string(run, 'a') + Hex(t.Bytes) + std::string(40, 'b');
      EXPECT_EQ(IsValidUTF8(bytes), t.Valid) << "run " << run << ", then " << t.Bytes;
    }
  }
}

// The copy that checks for ASCII on the way works in blocks of 64, 32 and 16 bytes
// with an overlapping last block: every length across those steps, with one byte of
// 0x80 or more at every place, copies exactly the bytes it was given (nothing before
// or after them is written) and sees the one byte that is not ASCII.
TEST(UTF8, CopyingSeesEveryByteThatIsNotASCII) {
  for (size_t length = 0; length <= 300; ++length) {
    std::string source(length, 'x');
    for (size_t i = 0; i < length; ++i) source[i] = char(0x20 + (i * 7) % 0x5F);
    for (size_t high = 0; high <= length; ++high) {  // high == length: all ASCII
      for (const uint8_t value : {uint8_t(0x80), uint8_t(0xFF)}) {
        std::string bytes = source;
        if (high < length) bytes[high] = char(value);
        std::string target(length + 64, '#');
        const bool ascii = vrxCopyASCII(reinterpret_cast<uint8_t*>(target.data()) + 32,
                                        reinterpret_cast<const uint8_t*>(bytes.data()), length);
        ASSERT_EQ(ascii, high == length) << "length " << length << ", byte " << int(value) << " at " << high;
        ASSERT_EQ(target.substr(32, length), bytes) << "length " << length;
        ASSERT_EQ(target.substr(0, 32) + target.substr(32 + length), std::string(64, '#')) << "length " << length;
        if (high == length) break;
      }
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

TEST(UTF8, OpenTailHoldsOnlyTheStartOfACharacterThatCanStillComplete) {
  const struct { const char* Bytes; size_t Open; } cases[] = {
      {"", 0}, {"61 62", 0}, {"C3 A9", 0}, {"F0 9F 98 80", 0},
      {"61 C3", 1}, {"61 E2", 1}, {"61 E2 82", 2}, {"F0", 1}, {"F0 9F", 2}, {"61 F0 9F 98", 3},
      {"E0 A0", 2}, {"F4 8F BF", 3},
      {"61 80", 0},     // a stray continuation byte completes nothing
      {"80 80 80", 0},  // no lead byte within reach
      {"C3 28", 0},     // already broken: nothing to wait for
      {"E0 80", 0},     // overlong, however it ends
      {"ED A0", 0},     // a surrogate, however it ends
      {"F4 90", 0},     // above U+10FFFF
      {"F5", 0}, {"FF", 0}, {"C0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    EXPECT_EQ(vrxUTF8OpenTailBytes(Hex(c.Bytes)), c.Open);
  }
}

// Every way of cutting a text into reads gives back whole characters only, and the
// pieces add up to the text.
TEST(UTF8, CarryingTheOpenTailKeepsEveryPieceValid) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::string carry, joined;
    for (std::string_view read : {std::string_view(text).substr(0, cut), std::string_view(text).substr(cut)}) {
      std::string data = carry + std::string(read);
      const size_t open = vrxUTF8OpenTailBytes(data);
      carry = data.substr(data.size() - open);
      data.resize(data.size() - open);
      EXPECT_TRUE(IsValidUTF8(data)) << "cut at " << cut;
      joined += data;
    }
    EXPECT_EQ(carry, "");
    EXPECT_EQ(joined, text);
  }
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
}  // namespace web_socket_text_and_keys_test
}  // namespace vrx
