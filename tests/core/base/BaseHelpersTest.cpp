#include "core/base/vrxBase_Helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace vrx {
namespace base_helpers_test {
namespace {

#include "KnownAnswers.inc"

TBytes B(const std::string& s) {
  return TBytes(s.begin(), s.end());
}

std::string Hex(const TBytes& b) {
  return vrxBytesToHex(b, true);
}

TEST(DigestTest, MatchesPythonHashlib) {
  for (const auto& c : kDigestCases) {
    SCOPED_TRACE(c.Message.substr(0, 20));
    EXPECT_EQ(Hex(vrxSHA1(B(c.Message))), c.Sha1);
    EXPECT_EQ(Hex(vrxSHA256(B(c.Message))), c.Sha256);
    EXPECT_EQ(Hex(vrxSHA256Text(c.Message)), c.Sha256);
    EXPECT_EQ(Hex(vrxHashSHA256(c.Message)), c.Sha256);
    EXPECT_EQ(Hex(vrxSHA384(B(c.Message))), c.Sha384);
    EXPECT_EQ(Hex(vrxHashSHA384(c.Message)), c.Sha384);
    EXPECT_EQ(Hex(vrxSHA512(B(c.Message))), c.Sha512);
    EXPECT_EQ(Hex(vrxHashSHA512(c.Message)), c.Sha512);
    EXPECT_EQ(vrxMD5HexOfHex(Hex(B(c.Message))), c.Md5);
  }
}

TEST(HmacTest, MatchesPythonHmacWithKeysUsedAsBytes) {
  for (const auto& c : kHmacCases) {
    SCOPED_TRACE(c.Message.substr(0, 20) + " / key " + Hex(B(c.Key)).substr(0, 20));
    EXPECT_EQ(vrxHMACSHA256(c.Message, B(c.Key), false), c.Sha256Hex);
    EXPECT_EQ(vrxHMACSHA256(c.Message, B(c.Key), true), c.Sha256B64);
    EXPECT_EQ(vrxHMACSHA256Text(c.Message, c.Key, false), c.Sha256Hex);
    EXPECT_EQ(vrxHashHMACSHA256(c.Message, B(c.Key), true), c.Sha256B64);
    EXPECT_EQ(vrxHMACSHA512(B(c.Message), B(c.Key), false), c.Sha512Hex);
    EXPECT_EQ(vrxHMACSHA512(B(c.Message), B(c.Key), true), c.Sha512B64);
    EXPECT_EQ(vrxHashHMACSHA512(B(c.Message), B(c.Key), false), c.Sha512Hex);
  }
}

TEST(HmacTest, Rfc4231Vectors) {
  struct Case {
    TBytes Key;
    std::string Data, Sha256, Sha512;
  } cases[] = {
      {TBytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1"
       "702e696c203a126854"},
      {B("Jefe"), "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6"
       "b4b636e070a38bce737"},
      {TBytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0"
       "aec8b915a985d786598"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vrxHMACSHA256(c.Data, c.Key, false), c.Sha256);
    EXPECT_EQ(vrxHMACSHA512(B(c.Data), c.Key, false), c.Sha512);
  }
}

TEST(HmacTest, OutputForms) {
  std::string hex = vrxHMACSHA256("abc", B("any"), false);
  EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{64}")));
  std::string b64 = vrxHMACSHA256("abc", B("any"), true);
  EXPECT_EQ(b64.size(), 44u);
  EXPECT_EQ(b64.back(), '=');
  EXPECT_EQ(vrxDecodeBase64ToBytes(b64), vrxHexToBytes(hex));
}

TEST(Base64Test, MatchesPythonBase64BothWays) {
  for (const auto& c : kBase64Cases) {
    EXPECT_EQ(vrxEncodeBase64Bytes(B(c.Bytes)), c.Text);
    EXPECT_EQ(vrxEncodeBase64(c.Bytes, false), c.Text);
    EXPECT_EQ(vrxDecodeBase64ToBytes(c.Text), B(c.Bytes));
    EXPECT_EQ(vrxDecodeBase64(c.Text), c.Bytes);
  }
}

TEST(Base64Test, MalformedInputDecodesWhatItCanWithoutFailing) {
  struct Case {
    std::string Text, Bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},  // line breaks skipped
      {"Zm9vYg", "foob"},          // padding missing
      {"Zm9vY", "foo"},            // a lone last character holds no byte
      {"Zm9v=YmFy", "foo"},        // stops at the pad
      {"!!!!", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vrxDecodeBase64(c.Text), c.Bytes) << c.Text;
}

TEST(Base64Test, StreamAndByteForms) {
  TvrxBytesStream s;
  s.WriteText("<");
  vrxDecodeBase64Stream("Zm9v", s);
  EXPECT_EQ(vrxStreamToString(s), "<foo");
  TBytes b{1, 2};
  vrxDecodeBase64Bytes("YmFy", b);
  EXPECT_EQ(b, B("bar"));
}

TEST(HexToBase64Test, GivesTheRfc6455AcceptKey) {
  std::string sha1Hex = vrxSHA1HexText("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  std::string key = vrxHexToBase64(sha1Hex);
  EXPECT_EQ(key, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(key.size(), 28u);
}

TEST(HexTest, Conversions) {
  EXPECT_EQ(vrxStringToHex("A\n\xC3\xA9\xE2\x82\xAC"), "410AE920AC");  // A, LF, é, €
  EXPECT_EQ(vrxHexToBytes("00fFa5"), (TBytes{0x00, 0xFF, 0xA5}));
  EXPECT_EQ(vrxHexToBytes("41424"), B("AB"));  // odd last digit ignored
  EXPECT_EQ(vrxHexToChars("41E9"), "A\xC3\xA9");
  EXPECT_THROW(vrxHexToBytes("4G"), EConvertError);
  EXPECT_THROW(vrxHexToChars("zz"), EConvertError);
  EXPECT_THROW(vrxMD5HexOfHex("0x"), EConvertError);
}

TEST(URLEncodeTest, EncodesUTF8BytesAsPythonQuoteDoes) {
  for (const auto& c : kURLEncodeCases) EXPECT_EQ(vrxURLEncode(c.Text), c.Encoded) << c.Text;
  EXPECT_EQ(vrxURLEncode("a b/\xC3\xA9~"), "a%20b%2F%C3%A9~");
}

TEST(JSONEscapeTest, EscapesPerUTF16Unit) {
  struct Case {
    std::string Text, Escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\"/\\", "\\\"\\/\\\\"},
      {std::string("\x00\x01\x1F\x7F", 4), "\\u0000\\u0001\\u001F\\u007F"},
      {"\xC3\xA9", "\\u00E9"},
      {"\xE2\x82\xAC", "\\u20AC"},
      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},  // beyond the basic plane: two surrogates
      {"a\xFF" "b", "a\\uFFFDb"},             // not UTF-8: replacement character
      {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},  // encoded surrogate is not valid UTF-8
      // 0xF8-0xFF never lead a sequence; F8 and FC would otherwise decode to U+10000
      // and U+100000
      {"\xF8\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
      {"\xFC\x80\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(vrxJSONEscape(c.Text), c.Escaped);
}

// Decoding undoes what the escaping wrote, once: an escaped backslash before a quote
// stays a backslash, and what is no escape stays as it stands.
TEST(HTMLEscapeTest, LeavesNoCharacterThatEndsAValueOrStartsMarkup) {
  EXPECT_EQ(vrxHTMLEscape("<a href=\"x\" title='y'>&amp;</a> caf\xC3\xA9"),
            "&lt;a href=&quot;x&quot; title=&apos;y&apos;&gt;&amp;amp;&lt;/a&gt; caf\xC3\xA9");
}

TEST(JSONEscapeTest, UnescapeDecodesEachEscapeOnce) {
  struct Case {
    std::string Escaped, Text;
  } cases[] = {
      {"plain", "plain"},
      {"\\b\\t\\n\\f\\r\\\"\\/\\\\", "\b\t\n\f\r\"/\\"},
      {"\\\\\\\"", "\\\""},                          // \\ then \" : a backslash and a quote
      {"{\\\"a\\\":\\\"x\\\\\\\"y\\\"}", "{\"a\":\"x\\\"y\"}"},  // JSON text inside a string
      {"\\u00e9\\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      {"\\uD83Dx", "\xEF\xBF\xBDx"},                 // lone high surrogate
      {"\\uDE00", "\xEF\xBF\xBD"},                   // lone low surrogate
      {"\\q\\u12", "\\q\\u12"},                      // no escape: kept
      {"end\\", "end\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(vrxJSONUnescape(c.Escaped), c.Text) << c.Escaped;
  const std::string text = "say \"hi\" / \\ \xC3\xA9 \xF0\x9F\x98\x80 \x01";
  EXPECT_EQ(vrxJSONUnescape(vrxJSONEscape(text)), text);
}

TEST(JSONEscapeTest, UnescapeDecodesWhatEscapeWrites) {
  struct Case {
    std::string Escaped, Text;
  } cases[] = {
      {R"(say \"hi\" a\\b \/)", "say \"hi\" a\\b /"},
      {R"(\b\t\n\f\r)", "\b\t\n\f\r"},
      {R"(\u00e9\u20AC)", "\xC3\xA9\xE2\x82\xAC"},
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},            // a surrogate pair is one character
      {R"(\uD83Dx \uDE00)", "\xEF\xBF\xBDx \xEF\xBF\xBD"},  // lone surrogates: U+FFFD
      {R"(\q \u12 end\)", R"(\q \u12 end\)"},              // no escape: kept as it stands
  };
  for (const auto& c : cases) EXPECT_EQ(vrxJSONUnescape(c.Escaped), c.Text) << c.Escaped;
  const std::string text = "line \"one\"\n\x01 \xC3\xA9 \xF0\x9F\x98\x80 /\\";
  EXPECT_EQ(vrxJSONUnescape(vrxJSONEscape(text)), text);
}

// Bytes handed on as text become valid UTF-8: each byte that starts no valid
// sequence (overlong, surrogate, beyond U+10FFFF, cut short) becomes U+FFFD.
TEST(BytesAndTextTest, DecodeUTF8ReplacesWhatIsNotUTF8) {
  const struct {
    std::string Bytes, Text;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3\x28", "\xEF\xBF\xBD("},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xE2\x82", "end\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(vrxDecodeUTF8(c.Bytes), c.Text);
}

TEST(BytesAndTextTest, Conversions) {
  EXPECT_EQ(vrxStringToBytes("\xC3\xA9"), (TBytes{0xC3, 0xA9}));
  EXPECT_EQ(vrxStringToUTF8Bytes("ab"), B("ab"));
  EXPECT_EQ(vrxBytesToString(B("x\xC3\xA9")), "x\xC3\xA9");
  EXPECT_EQ(vrxStringToByteArray("A\xC3\xA9\xE2\x82\xAC"), (TBytes{0x41, 0xE9, 0xAC}));
  TBytes dest{1};
  vrxAppendBytes(TBytes{2, 3}, dest);
  vrxAppendBytes(TBytes{}, dest);
  EXPECT_EQ(dest, (TBytes{1, 2, 3}));
  TBytes to(3, 0);
  vrxMoveBytes(dest.data(), to.data(), 2);
  vrxMoveBytes(dest.data(), to.data() + 2, 0);
  EXPECT_EQ(to, (TBytes{1, 2, 0}));
}

TEST(BytesAndTextTest, ReplaceAndContains) {
  EXPECT_EQ(vrxReplaceAll("aXbXXc", "X", "--"), "a--b----c");
  EXPECT_EQ(vrxReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(vrxReplaceAll("Abc", "a", "z"), "Abc");  // letter case counts
  EXPECT_EQ(vrxReplaceAll("abc", "", "z"), "abc");
  EXPECT_TRUE(vrxContainsText("Upgrade: WebSocket", "upgrade: websocket"));
  EXPECT_FALSE(vrxContainsText("abc", "abcd"));
  EXPECT_FALSE(vrxContainsText("abc", ""));
}

TEST(StreamHelpersTest, KeepLastAndStreamToBytes) {
  struct Case {
    int64_t Count;
    std::string Left;
  } cases[] = {{4, "6789"}, {0, ""}, {10, "0123456789"}, {50, "0123456789"}, {-3, ""}};
  for (const auto& c : cases) {
    TvrxStringStream s("0123456789");
    vrxStreamKeepLast(s, c.Count);
    EXPECT_EQ(s.DataString(), c.Left);
    EXPECT_EQ(s.Position(), s.Size());
  }
  TvrxBytesStream s(B("hello"));
  EXPECT_EQ(vrxStreamToBytes(s), B("hello"));
  EXPECT_THROW(vrxStreamToBytes(s), EReadError);  // position is at the end now
  s.SetPosition(3);
  EXPECT_EQ(vrxStreamToString(s), "hello");
}

TEST(FreeAndNilTest, EmptiesThePointerBeforeTheObjectDies) {
  struct TProbe {
    std::unique_ptr<TProbe>* Holder = nullptr;
    bool* SawEmpty = nullptr;
    ~TProbe() { *SawEmpty = (*Holder == nullptr); }
  };
  bool sawEmpty = false;
  auto p = std::make_unique<TProbe>();
  p->Holder = &p;
  p->SawEmpty = &sawEmpty;
  vrxFreeAndNil(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(sawEmpty);
  vrxFreeAndNil(p);  // freeing nil does nothing
  std::shared_ptr<int> s = std::make_shared<int>(1);
  vrxFree(s);
  EXPECT_EQ(s, nullptr);
}

TEST(TimeTest, TimeStampAndUnixText) {
  EXPECT_TRUE(std::regex_match(vrxTimeStampUTC(0), std::regex("20[0-9]{6}T[0-9]{6}Z")));
  // 2023-01-15 09:30:05 UTC = 1673775005.
  TDateTime dt = vrxUnixToDateTime(1673775005);
  EXPECT_EQ(vrxDateTimeToUnixText(dt, true), "1673775005");
  EXPECT_EQ(vrxTimeStampUTC(vrxNow()).size(), 16u);
  // A local time converted to UTC and back through the Unix text agrees with now.
  int64_t nowUnix = std::stoll(vrxDateTimeToUnixText(vrxNow(), false));
  int64_t utcUnix = std::stoll(vrxDateTimeToUnixText(vrxNowUTC(), true));
  EXPECT_LE(std::llabs(nowUnix - utcUnix), 2);
}

TEST(TimeTest, MSecsAndTicks) {
  // 1899-12-30 is day 693594 counted from 0001-01-01 as day 1.
  EXPECT_EQ(vrxDateTimeToMSecs(0.0), 693594LL * 86400000);
  EXPECT_EQ(vrxDateTimeToMSecs(1.5), 693595LL * 86400000 + 43200000);
  EXPECT_EQ(vrxTickDiff(4294967290u, 5), 10u);
  EXPECT_EQ(vrxTickDiff(100, 350), 250u);
  uint32_t t0 = vrxTickCount();
  EXPECT_LT(vrxTickDiff(t0, vrxTickCount()), 5000u);
}

TEST(ResourcePathTest, IsTheExecutablesFolder) {
  std::string path = vrxGetResourcePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), '/');
  vrxSetOpenSSLLibPath(path);
  EXPECT_EQ(vrxGetOpenSSLLibPath(), path);
}

}  // namespace
}  // namespace base_helpers_test
}  // namespace vrx
