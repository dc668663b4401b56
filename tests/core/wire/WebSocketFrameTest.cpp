// Frame writer layout, masking, fragment planning and close payloads.
#include <gtest/gtest.h>

#include <cstring>

#include "core/wire/vrxWebSocket_Frame.h"
#include "../../common/TestHex.h"

namespace vrx {
namespace web_socket_frame_test {
namespace {

using test::Hex;

// Masking key of the RFC 6455 section 5.7 examples; each masked byte in the table is the payload
// byte XOR this key, for example 'H' 0x48 ^ 0x37 = 0x7f and 'e' 0x65 ^ 0xfa = 0x9f.
const uint8_t kRfcKey[4] = {0x37, 0xFA, 0x21, 0x3D};

// NotFinal clears the FIN bit, so the first fragment of "Hel" starts with 0x01 where a whole text
// frame starts with 0x81.
struct TWriterCase {
  const char* Name;
  TwsFrameOp Op;
  std::string Payload;
  bool Masked;
  bool NotFinal;
  std::string Expected;  // hex of the whole frame, or of its first bytes for long payloads
};

TEST(FrameWriter, WritesTheFramesOfTheTable) {
  const TWriterCase cases[] = {
      // RFC 6455 section 5.7
      {"unmasked text", TwsFrameOp::Text, "Hello", false, false, "81 05 48 65 6c 6c 6f"},
      {"masked text", TwsFrameOp::Text, "Hello", true, false, "81 85 37 fa 21 3d 7f 9f 4d 51 58"},
      {"first fragment", TwsFrameOp::Text, "Hel", false, true, "01 03 48 65 6c"},
      {"last fragment", TwsFrameOp::Continuation, "lo", false, false, "80 02 6c 6f"},
      {"unmasked ping", TwsFrameOp::Ping, "Hello", false, false, "89 05 48 65 6c 6c 6f"},
      {"masked pong", TwsFrameOp::Pong, "Hello", true, false, "8a 85 37 fa 21 3d 7f 9f 4d 51 58"},
      {"256 bytes", TwsFrameOp::Binary, std::string(256, 'x'), false, false, "82 7E 01 00"},
      {"64 KiB", TwsFrameOp::Binary, std::string(65536, 'x'), false, false, "82 7F 00 00 00 00 00 01 00 00"},
      // the three length forms at their edges
      {"125 bytes", TwsFrameOp::Binary, std::string(125, 'x'), false, false, "82 7D"},
      {"126 bytes", TwsFrameOp::Binary, std::string(126, 'x'), false, false, "82 7E 00 7E"},
      {"65535 bytes", TwsFrameOp::Binary, std::string(65535, 'x'), false, false, "82 7E FF FF"},
      {"65535 bytes masked", TwsFrameOp::Binary, std::string(65535, 'x'), true, false, "82 FE FF FF 37 fa 21 3d"},
      {"65536 bytes masked", TwsFrameOp::Binary, std::string(65536, 'x'), true, false,
       "82 FF 00 00 00 00 00 01 00 00 37 fa 21 3d"},
      {"empty text", TwsFrameOp::Text, "", false, false, "81 00"},
      {"empty masked text", TwsFrameOp::Text, "", true, false, "81 80 37 fa 21 3d"},
      {"close 1000", TwsFrameOp::Close, Hex("03 E8"), false, false, "88 02 03 E8"},
      {"close 4000", TwsFrameOp::Close, Hex("0F A0"), false, false, "88 02 0F A0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string out;
    // The remaining arguments are, in order, masking, NotFinal, a flag left false here, and the
    // fixed key, so masked output is the same on every run.
    ASSERT_TRUE(AppendFrame(out, c.Op, c.Payload, c.Masked, c.NotFinal, false, kRfcKey));
    const std::string expected = Hex(c.Expected);
    // Long payloads list only their header, so only the leading bytes are compared; for 256 bytes,
    // 0x7E selects the 16-bit length 0x0100.
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // either the whole frame was given, or its header and the payload follows
    EXPECT_TRUE(out.size() == expected.size() || out.size() == expected.size() + c.Payload.size());
  }
}

// 70000 bytes needs the 64-bit length form, so the header is 2 + 8 + 4 key bytes = 14 and the
// masked body starts at offset 14; i * 13 keeps the bytes from repeating in step with the 4-byte
// key.
TEST(FrameWriter, MasksLongPayloadsLikeTheBytewiseRule) {
  std::string payload(70000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 13);
  std::string out;
  AppendFrame(out, TwsFrameOp::Binary, payload, true, false, false, kRfcKey);
  const std::string body = out.substr(14);
  ASSERT_EQ(body.size(), payload.size());
  for (size_t i = 0; i < payload.size(); ++i)
    ASSERT_EQ(uint8_t(body[i]), uint8_t(payload[i] ^ kRfcKey[i % 4])) << i;
}

// The last check shows that a refused frame appends nothing, so out must be cleared after the one
// call that succeeds.
TEST(FrameWriter, RefusesControlFramesOver125BytesOrFragmented) {
  std::string out;
  EXPECT_TRUE(AppendFrame(out, TwsFrameOp::Ping, std::string(125, 'p'), false));
  out.clear();
  EXPECT_FALSE(AppendFrame(out, TwsFrameOp::Ping, std::string(126, 'p'), false));
  EXPECT_FALSE(AppendFrame(out, TwsFrameOp::Close, std::string(200, 'c'), true));
  EXPECT_FALSE(AppendFrame(out, TwsFrameOp::Pong, "x", false, true));
  EXPECT_TRUE(out.empty());
}

// The byte is FIN 0x80 | RSV1 0x40 | opcode: Text with RSV1 set gives 0xC1, while true in the
// second argument clears FIN and leaves Binary as 0x02.
TEST(FrameWriter, SetsRsv1OnlyWhenAsked) {
  EXPECT_EQ(EncodeFrameHeader(TwsFrameOp::Text, false, true), 0xC1);
  EXPECT_EQ(EncodeFrameHeader(TwsFrameOp::Binary, true), 0x02);
  EXPECT_EQ(EncodeFrameHeader(TwsFrameOp::Ping, false), 0x89);
}

// In place and while copying; lengths past two 64-byte blocks, so the block, word
// and byte steps all meet every key offset.
TEST(Masking, UnmasksInPiecesAtEveryOffsetAndLength) {
  // Each message is masked in two calls, the second continuing at key offset cut; stepping cut by
  // 3 reaches every offset mod 4.
  const uint8_t key[4] = {0x01, 0x80, 0xFE, 0x3C};
  for (size_t len = 0; len < 160; ++len) {
    for (size_t cut = 0; cut <= len; cut += 3) {
      std::string data(len, '\0');
      for (size_t i = 0; i < len; ++i) data[i] = char(i * 7 + 1);
      std::string masked = data;
      auto* p = reinterpret_cast<uint8_t*>(masked.data());
      MaskPayload(p, cut, key, 0);
      MaskPayload(p + cut, len - cut, key, cut);
      // Both halves together must equal a single bytewise XOR over the whole buffer.
      for (size_t i = 0; i < len; ++i) ASSERT_EQ(uint8_t(masked[i]), uint8_t(data[i] ^ key[i % 4]));
      std::string copied(len, '\0');
      auto* in = reinterpret_cast<const uint8_t*>(data.data());
      auto* out = reinterpret_cast<uint8_t*>(copied.data());
      // MaskCopy over the same two pieces must produce exactly the bytes MaskPayload wrote in
      // place.
      MaskCopy(out, in, cut, key, 0);
      MaskCopy(out + cut, in + cut, len - cut, key, cut);
      ASSERT_EQ(copied, masked) << "length " << len << ", cut at " << cut;
      // Masking is its own inverse, so a second pass over the whole length restores the original
      // data.
      MaskPayload(p, len, key, 0);
      ASSERT_EQ(masked, data);
    }
  }
}

// Two independent 4-byte keys match by chance about once in 2^32 draws, so more than one match in
// 2000 pairs means keys repeat.
TEST(Masking, KeysChangeFromFrameToFrame) {
  uint8_t a[4], b[4];
  int same = 0;
  for (int i = 0; i < 2000; ++i) {  // crosses several pool refills
    NewMaskKey(a);
    NewMaskKey(b);
    same += std::memcmp(a, b, 4) == 0;
  }
  EXPECT_LT(same, 2);
}

// A Fragment of 0 keeps each part as one frame; only a part that Starts carries the message op,
// and only the last frame of a part that Ends is final.
TEST(FramePlan, CutsMessagesByBytesAndStreamingForm) {
  struct TCase {
    const char* Name;
    bool Starts, Ends;
    size_t Length, Fragment;
    std::vector<std::tuple<TwsFrameOp, bool, size_t>> Frames;  // op, not final, length
  };
  using O = TwsFrameOp;
  // An empty message still yields one zero-length final frame, and a fragment size equal to the
  // length yields no second frame.
  const TCase cases[] = {
      {"whole message", true, true, 10, 0, {{O::Text, false, 10}}},
      {"fragment size equal to length", true, true, 10, 10, {{O::Text, false, 10}}},
      {"10 bytes by 4", true, true, 10, 4, {{O::Text, true, 4}, {O::Continuation, true, 4}, {O::Continuation, false, 2}}},
      {"first part", true, false, 5, 0, {{O::Text, true, 5}}},
      {"middle part", false, false, 5, 0, {{O::Continuation, true, 5}}},
      {"last part", false, true, 5, 0, {{O::Continuation, false, 5}}},
      {"rest cut by 2", false, true, 5, 2,
       {{O::Continuation, true, 2}, {O::Continuation, true, 2}, {O::Continuation, false, 1}}},
      {"empty message", true, true, 0, 4, {{O::Text, false, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto parts = PlanDataFrames(TwsFrameOp::Text, c.Starts, c.Ends, c.Length, c.Fragment);
    ASSERT_EQ(parts.size(), c.Frames.size());
    size_t offset = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].Op, std::get<0>(c.Frames[i]));
      EXPECT_EQ(parts[i].NotFinal, std::get<1>(c.Frames[i]));
      EXPECT_EQ(parts[i].Length, std::get<2>(c.Frames[i]));
      // Frames must tile the part with no gaps: each offset is the sum of the lengths before it,
      // e.g. 0, 4, 8 for 10 bytes by 4.
      EXPECT_EQ(parts[i].Offset, offset);
      offset += parts[i].Length;
    }
  }
}

TEST(ClosePayload, EncodesAndChecksCodes) {
  EXPECT_EQ(EncodeClosePayload(1000), Hex("03 E8"));
  EXPECT_EQ(EncodeClosePayload(4000, "ok"), Hex("0F A0") + "ok");
  // A negative code yields an empty payload and drops the reason.
  EXPECT_EQ(EncodeClosePayload(-1, "dropped"), "");
  int code;
  std::string reason;
  EXPECT_EQ(ParseClosePayload(Hex("03 E9") + "bye", code, reason), TwsCloseParse::Ok);
  EXPECT_EQ(code, 1001);
  EXPECT_EQ(reason, "bye");
  // An empty payload parses as Empty and reports 1005.
  EXPECT_EQ(ParseClosePayload("", code, reason), TwsCloseParse::Empty);
  EXPECT_EQ(code, 1005);
  // A single byte cannot hold a code, so it is BadLength; 0x03ED is 1005, which is rejected as
  // BadCode.
  EXPECT_EQ(ParseClosePayload("\x03", code, reason), TwsCloseParse::BadLength);
  EXPECT_EQ(ParseClosePayload(Hex("03 ED") + "x", code, reason), TwsCloseParse::BadCode);
  // 1004, 1005, 1006 and 1015 are invalid inside the 1000 range, 3000 through 4999 are accepted,
  // and 2999 and 5000 lie just outside those edges.
  for (int valid : {1000, 1003, 1007, 1014, 3000, 4999}) EXPECT_TRUE(IsValidCloseCode(valid)) << valid;
  for (int bad : {999, 1004, 1005, 1006, 1015, 2999, 5000}) EXPECT_FALSE(IsValidCloseCode(bad)) << bad;
}

}  // namespace
}  // namespace web_socket_frame_test
}  // namespace vrx
