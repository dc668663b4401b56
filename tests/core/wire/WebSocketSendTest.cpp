// The wire protocol's send side as tables: calls in, bytes out. RFC 6455 5.4's order
// of fragments (a message sent in parts keeps every other data message out until its
// final part; control frames may go between), and which whole messages are
// compressed before they are cut (RFC 7692).
#include <gtest/gtest.h>

#include <vector>

#include "../../common/TestHex.h"
#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx {
namespace web_socket_send_test {
namespace {

using test::Hex;

// Marks what it "compressed" so that the table shows which payloads went through it.
class TFakeDeflate final : public IvrxWSWriteCompression {
public:
  bool IsActive() const override { return true; }
  bool Deflate(std::string& aPayload, std::string& aError) override {
    if (aPayload == "fail") return aError = "boom", false;
    aPayload = "Z(" + aPayload + ")";
    return true;
  }
};

// One call of the send side. Kind: 't' text, 'b' binary, 'p' ping, 'q' pong, 'x' close.
struct TCall {
  char Kind;
  std::string Payload;
  bool Starts = true;
  bool Ends = true;
  size_t Fragment = 0;
  TwsSendResult Expected = TwsSendResult::Sent;
  TwsSendCompression Compression = TwsSendCompression::OneFrame;
  uint64_t Writer = 0;
};

struct TSendCase {
  const char* Name;
  std::vector<TCall> Calls;
  std::string Wire;       // every byte written, in order
  bool OpenAfter = false;  // IsSendMessageOpen after the last call
  bool Compression = false;
};

TwsSendResult Send(TvrxWSWireProtocol& aProtocol, const TCall& aCall) {
  switch (aCall.Kind) {
    case 't':
    case 'b':
      return aProtocol.SendData(aCall.Kind == 't' ? TwsFrameOp::Text : TwsFrameOp::Binary, aCall.Payload,
                                aCall.Starts, aCall.Ends, aCall.Fragment, aCall.Compression, nullptr, aCall.Writer);
    case 'p': return aProtocol.SendPing(aCall.Payload);
    case 'q': return aProtocol.SendPong(aCall.Payload);
    default: return aProtocol.SendClose(1000, aCall.Payload);
  }
}

void RunCases(const std::vector<TSendCase>& aCases) {
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.Name);
    TvrxWSWireProtocol protocol;
    TFakeDeflate deflate;
    if (c.Compression) protocol.SetWriteCompression(&deflate);
    std::string wire;
    for (size_t i = 0; i < c.Calls.size(); ++i) {
      EXPECT_EQ(Send(protocol, c.Calls[i]), c.Calls[i].Expected) << "call " << i;
      wire += protocol.DataToSend();
    }
    EXPECT_EQ(wire, c.Wire);
    EXPECT_EQ(protocol.IsSendMessageOpen(), c.OpenAfter);
  }
}

constexpr auto kOpen = TwsSendResult::MessageOpen;
constexpr auto kClosed = TwsSendResult::Closed;
constexpr auto kNoneOpen = TwsSendResult::NoMessageOpen;
constexpr auto kSent = TwsSendResult::Sent;
constexpr auto kPlain = TwsSendCompression::OneFrame;

TEST(ProtocolSendOrder, AMessageSentInPartsKeepsOtherDataMessagesOutUntilItsFinalPart) {
  RunCases({
      {"another message waits for the open one",
       {{'t', "ab", true, false}, {'b', "x", true, true, 0, kOpen}, {'t', "cd", false, true}, {'b', "x"}},
       Hex("01 02") + "ab" + Hex("80 02") + "cd" + Hex("82 01") + "x"},
      {"a middle part keeps the message open",
       {{'t', "a", true, false}, {'t', "b", false, false}, {'t', "new", true, true, 0, kOpen}},
       Hex("01 01") + "a" + Hex("00 01") + "b", true},
      {"a message cut into fragments in one call leaves nothing open",
       {{'t', "abcde", true, true, 2}, {'b', "x"}},
       Hex("01 02") + "ab" + Hex("00 02") + "cd" + Hex("80 01") + "e" + Hex("82 01") + "x"},
      {"the remaining parts cut in one call end the message",
       {{'b', "ab", true, false}, {'b', "cde", false, true, 2}, {'t', "x"}},
       Hex("02 02") + "ab" + Hex("00 02") + "cd" + Hex("80 01") + "e" + Hex("81 01") + "x"},
      {"an empty first part opens the message too",
       {{'b', "", true, false}, {'t', "x", true, true, 0, kOpen}, {'b', "", false, true}},
       Hex("02 00 80 00")},
  });
}

// 5.4: a continuation frame with no message open is a protocol error at the peer, and
// one inside another writer's message splices foreign bytes into it: both are refused
// and write nothing.
TEST(ProtocolSendOrder, AContinuationGoesOnlyInsideTheMessageItsOwnWriterOpened) {
  RunCases({
      {"a last part with nothing open",
       {{'t', "cd", false, true, 0, kNoneOpen}, {'t', "x"}},
       Hex("81 01") + "x"},
      {"a middle part with nothing open",
       {{'b', "cd", false, false, 0, kNoneOpen}, {'b', "x"}},
       Hex("82 01") + "x"},
      {"a part after the message ended",
       {{'t', "ab", true, false}, {'t', "cd", false, true}, {'t', "ef", false, true, 0, kNoneOpen}},
       Hex("01 02") + "ab" + Hex("80 02") + "cd"},
      {"another writer's part inside an open message",
       {{'t', "ab", true, false, 0, kSent, kPlain, 1},
        {'t', "XX", false, false, 0, kNoneOpen, kPlain, 2},
        {'t', "YY", false, true, 0, kNoneOpen, kPlain, 2},
        {'t', "cd", false, true, 0, kSent, kPlain, 1}},
       Hex("01 02") + "ab" + Hex("80 02") + "cd"},
      {"another writer's part cut by a fragment size inside an open message",
       {{'b', "ab", true, false, 0, kSent, kPlain, 1}, {'b', "XXXX", false, true, 2, kNoneOpen, kPlain, 2}},
       Hex("02 02") + "ab", true},
      {"each writer continues its own message after the other's ended",
       {{'t', "a", true, false, 0, kSent, kPlain, 1}, {'t', "b", false, true, 0, kSent, kPlain, 1},
        {'t', "c", true, false, 0, kSent, kPlain, 2}, {'t', "d", false, true, 0, kSent, kPlain, 2}},
       Hex("01 01") + "a" + Hex("80 01") + "b" + Hex("01 01") + "c" + Hex("80 01") + "d"},
  });
}

// 5.4: "An endpoint MUST be capable of handling control frames in the middle of a
// fragmented message."
TEST(ProtocolSendOrder, ControlFramesGoBetweenTheParts) {
  RunCases({
      {"a ping and a pong between the parts of a text",
       {{'t', "ab", true, false}, {'p', "p"}, {'q', "q"}, {'t', "cd", false, true}},
       Hex("01 02") + "ab" + Hex("89 01") + "p" + Hex("8A 01") + "q" + Hex("80 02") + "cd"},
      {"our close ends the open message for good",
       {{'t', "ab", true, false}, {'x', ""}, {'t', "cd", false, true, 0, kClosed}, {'b', "x", true, true, 0, kClosed}},
       Hex("01 02") + "ab" + Hex("88 02 03 E8"), true},
  });
}

TEST(ProtocolSendCompression, WholeMessagesAreCompressedOnceBeforeTheyAreCut) {
  constexpr auto kWhole = TwsSendCompression::WholeMessage;
  RunCases({
      {"cut after compression, RSV1 on the first frame only",
       {{'b', "abcdef", true, true, 4, TwsSendResult::Sent, kWhole}},
       Hex("42 04") + "Z(ab" + Hex("00 04") + "cdef" + Hex("80 01") + ")", false, true},
      {"the fragment size counts compressed bytes",
       {{'t', "abcd", true, true, 5, TwsSendResult::Sent, kWhole}},
       Hex("41 05") + "Z(abc" + Hex("80 02") + "d)", false, true},
      {"one-frame mode keeps a message that fits one frame whole after compression",
       {{'t', "abcd", true, true, 5}},
       Hex("C1 07") + "Z(abcd)", false, true},
      {"without a fragment size one compressed frame",
       {{'b', "ab", true, true, 0, TwsSendResult::Sent, kWhole}},
       Hex("C2 05") + "Z(ab)", false, true},
      {"an empty message goes plain",
       {{'b', "", true, true, 4, TwsSendResult::Sent, kWhole}},
       Hex("82 00"), false, true},
      {"parts of a message go plain",
       {{'b', "ab", true, false, 0, TwsSendResult::Sent, kWhole}, {'b', "cd", false, true, 0, TwsSendResult::Sent, kWhole}},
       Hex("02 02") + "ab" + Hex("80 02") + "cd", false, true},
      {"one-frame mode sends a cut message plain",
       {{'b', "abcdef", true, true, 4}},
       Hex("02 04") + "abcd" + Hex("80 02") + "ef", false, true},
      {"a failed compression writes nothing and opens nothing",
       {{'b', "fail", true, true, 2, TwsSendResult::CompressionFailed, kWhole}, {'t', "x"}},
       Hex("C1 04") + "Z(x)", false, true},
  });
}

}  // namespace
}  // namespace web_socket_send_test
}  // namespace vrx
