// The sans-I/O endpoint's own rules beyond the conformance table: what it writes
// for messages sent with compression and in parts, and how closing ends output.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>

#include "core/wire/vrxWebSocket_ExtensionsHook.h"
#include "core/wire/vrxWebSocket_Pings.h"
#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx {
namespace web_socket_protocol_test {
namespace {

using namespace std::string_literals;

// Marks what it "compressed" so the test can see which payloads went through it.
class TFakeDeflate final : public IvrxWSWriteCompression {
public:
  bool IsActive() const override { return true; }
  bool Deflate(std::string& aPayload, std::string& aError) override {
    if (aPayload == "fail") return aError = "boom", false;
    aPayload = "Z(" + aPayload + ")";
    return true;
  }
};

struct TFrameSeen {
  uint8_t FirstByte;
  std::string Payload;
  bool operator==(const TFrameSeen&) const = default;
};

std::vector<TFrameSeen> Frames(const std::string& aBytes) {  // unmasked frames only
  std::vector<TFrameSeen> out;
  for (size_t p = 0; p < aBytes.size();) {
    size_t len = uint8_t(aBytes[p + 1]) & 0x7F, h = p + 2;
    out.push_back({uint8_t(aBytes[p]), aBytes.substr(h, len)});
    p = h + len;
  }
  return out;
}

TEST(ProtocolSend, CompressesOnlyWholeOneFrameMessages) {
  TvrxWSWireProtocol protocol;
  TFakeDeflate deflate;
  protocol.SetWriteCompression(&deflate);
  protocol.SendData(TwsFrameOp::Text, "whole");
  protocol.SendData(TwsFrameOp::Text, "abcdef", true, true, 4);  // cut by size
  protocol.SendData(TwsFrameOp::Binary, "p1", true, false);      // written in parts
  protocol.SendData(TwsFrameOp::Binary, "p2", false, true);
  protocol.SendPing("ping");
  const std::vector<TFrameSeen> expected = {
      {0xC1, "Z(whole)"}, {0x01, "abcd"}, {0x80, "ef"}, {0x02, "p1"}, {0x80, "p2"}, {0x89, "ping"}};
  EXPECT_EQ(Frames(protocol.DataToSend()), expected);
}

TEST(ProtocolSend, ReportsAFailedCompressionAndWritesNothing) {
  TvrxWSWireProtocol protocol;
  TFakeDeflate deflate;
  protocol.SetWriteCompression(&deflate);
  EXPECT_EQ(protocol.SendData(TwsFrameOp::Text, "fail"), TwsSendResult::CompressionFailed);
  EXPECT_EQ(protocol.CompressionError(), "boom");
  EXPECT_FALSE(protocol.HasDataToSend());
}

TEST(ProtocolSend, RefusesControlPayloadsOver125Bytes) {
  TvrxWSWireProtocol protocol;
  EXPECT_EQ(protocol.SendPing(std::string(126, 'x')), TwsSendResult::Refused);
  EXPECT_EQ(protocol.SendClose(1000, std::string(124, 'x')), TwsSendResult::Refused);
  EXPECT_FALSE(protocol.IsCloseSent());
  EXPECT_FALSE(protocol.HasDataToSend());
}

TEST(ProtocolClose, OwnCloseIsNotRepeatedWhenThePeerAnswers) {
  TvrxWSWireProtocol protocol;
  EXPECT_EQ(protocol.SendClose(4000), TwsSendResult::Sent);
  EXPECT_EQ(protocol.DataToSend(), "\x88\x02\x0F\xA0"s);
  EXPECT_EQ(protocol.SendData(TwsFrameOp::Text, "late"), TwsSendResult::Closed);
  std::string answer = "\x88\x02\x0F\xA0"s;
  protocol.ReceiveData(answer);
  EXPECT_TRUE(protocol.IsCloseReceived());
  EXPECT_FALSE(protocol.HasDataToSend());
  ASSERT_EQ(protocol.EventsReceived().size(), 1u);
}

TEST(ProtocolClose, ViolationWritesNoCloseWithoutCleanDisconnect) {
  TvrxWSProtocolOptions options;
  options.CleanDisconnect = false;
  TvrxWSWireProtocol protocol(options);
  std::string bad = "\x83\x00"s;  // reserved opcode
  protocol.ReceiveData(bad);
  EXPECT_FALSE(protocol.HasDataToSend());
  const auto events = protocol.EventsReceived();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, TwsEventKind::Violation);
  EXPECT_EQ(events[0].Data, "Invalid Control OptCode");
  // A received close is still answered: RFC 6455 5.5.1 does not depend on the setting.
  TvrxWSWireProtocol other(options);
  std::string close = "\x88\x00"s;
  other.ReceiveData(close);
  EXPECT_EQ(other.DataToSend(), "\x88\x02\x03\xE8"s);
}

// RFC 6455 5.1: "A client MUST close a connection if it detects a masked frame";
// a server keeps refusing unmasked frames.
TEST(FrameReader, EachSideRefusesFramesMaskedTheWrongWay) {
  const struct {
    const char* Name;
    bool Server;
    std::string Input;
    const char* Text;
  } cases[] = {
      {"masked frame at a client", false, "\x81\x81\x01\x02\x03\x04\x79"s, "Message is masked"},
      {"unmasked frame at a server", true, "\x81\x01x"s, "Message is not masked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSProtocolOptions options;
    options.Masked = !c.Server;
    options.Reader.MasksRequired = c.Server;
    options.Reader.MasksForbidden = !c.Server;
    TvrxWSWireProtocol protocol(options);
    std::string input = c.Input;
    protocol.ReceiveData(input);
    const auto events = protocol.EventsReceived();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, TwsEventKind::Violation);
    EXPECT_EQ(events[0].Code, 1002);
    EXPECT_EQ(events[0].Data, c.Text);
    EXPECT_TRUE(protocol.IsInputStopped());
  }
}

TEST(FrameReader, MaskedHelloOneByteAtATime) {
  TvrxWSProtocolOptions options;
  options.Reader.MasksRequired = true;
  TvrxWSWireProtocol protocol(options);
  std::string frame = "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s;
  for (size_t i = 0; i < frame.size(); ++i) {
    EXPECT_TRUE(protocol.EventsReceived().empty()) << i;
    protocol.ReceiveData(reinterpret_cast<uint8_t*>(frame.data()) + i, 1);
  }
  const auto events = protocol.EventsReceived();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Data, "Hello");
}

}  // namespace
}  // namespace web_socket_protocol_test
}  // namespace vrx

namespace vrx {
namespace web_socket_protocol_test {
namespace {

// The events and the bytes written for aInput fed in pieces of aPiece bytes. With
// aDirect, data payloads are written straight into the message buffer where the reader
// says (PayloadRoom), as a connection reading a socket does, and everything else
// (headers, control payloads) goes through ReceiveData one byte at a time.
// aReader replaces the reader options named here.
std::vector<std::string> Outcome(const std::string& aInput, size_t aPiece, bool aServer, bool aDirect = false,
                                 const TvrxWSFrameReaderOptions* aReader = nullptr) {
  TvrxWSProtocolOptions options;
  options.Reader.MasksRequired = aServer;
  options.Reader.MasksForbidden = !aServer;
  options.Reader.ValidateUTF8 = true;
  options.Reader.MaxMessageBytes = 4096;
  options.Reader.DeliverFragments = true;
  if (aReader) options.Reader = *aReader;
  TvrxWSWireProtocol protocol(options);
  std::string input = aInput;
  std::vector<std::string> seen;
  auto* bytes = reinterpret_cast<uint8_t*>(input.data());
  for (size_t pos = 0; pos < input.size();) {
    size_t n = std::min(aPiece, input.size() - pos);
    size_t room = 0;
    uint8_t* at = aDirect ? protocol.Reader().PayloadRoom(room) : nullptr;
    if (at) {
      n = std::min(n, room);
      std::memcpy(at, bytes + pos, n);
      protocol.ReceivePayload(n);
    } else {
      if (aDirect) n = 1;
      protocol.ReceiveData(bytes + pos, n);
    }
    pos += n;
    for (const auto& e : protocol.EventsReceived())
      seen.push_back(std::to_string(int(e.Kind)) + "/" + std::to_string(e.Code) + "/" + std::string(e.Payload()));
  }
  seen.push_back(protocol.DataToSend());
  return seen;
}

// Frames with random first bytes (reserved bits and opcodes included), masked or
// not, and random bit flips: the reader must neither crash nor depend on how the
// bytes are cut, nor on whether payloads are read straight into the message buffer.
TEST(FrameReader, RandomInputGivesTheSameOutcomeForEveryCut) {
  std::mt19937 rng(12345);
  const uint8_t ops[] = {0x1, 0x2, 0x0, 0x9, 0xA, 0x8, 0x3};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const int frames = 1 + int(rng() % 6);
    for (int f = 0; f < frames; ++f) {
      std::string payload(rng() % 300, '\0');
      for (auto& ch : payload) ch = char(rng() % 4 ? 'a' + rng() % 26 : rng());
      const size_t at = input.size();
      AppendFrame(input, TwsFrameOp::Binary, payload, rng() % 2 == 0);
      input[at] = char(ops[rng() % 7] | (rng() % 3 ? 0x80 : 0) | (rng() % 10 == 0 ? 0x40 : 0));
    }
    if (rng() % 4 == 0) input[rng() % input.size()] ^= char(1 << (rng() % 8));
    for (bool server : {true, false}) {
      const auto whole = Outcome(input, input.size() + 1, server);
      EXPECT_EQ(Outcome(input, 1, server), whole) << round;
      EXPECT_EQ(Outcome(input, 7, server), whole) << round;
      EXPECT_EQ(Outcome(input, 7, server, true), whole) << round;
      EXPECT_EQ(Outcome(input, input.size(), server, true), whole) << round;
    }
  }
}

// A one-frame message that arrives whole is read in one go; arriving in pieces it takes
// the step-by-step path. Both must give the same events (payloads, violations, where
// input stops) for every kind of frame near the short path's limits, under each option
// that changes what the reader reports.
TEST(FrameReader, AWholeShortMessageReadsAsInPieces) {
  const auto frame = [](uint8_t aFirst, std::string aPayload, bool aMasked) {
    std::string out;
    AppendFrame(out, TwsFrameOp::Binary, aPayload, aMasked);
    out[0] = char(aFirst);
    return out;
  };
  const std::string bytes300(300, '\x5A');
  const struct {
    const char* Name;
    std::string Input;  // for a server; a client gets the same frames unmasked
    bool WrongSide = false;  // a client gets them masked, a server unmasked
  } cases[] = {
      {"masking the receiver refuses", frame(0x82, "ab", true), true},
      {"binary 20", frame(0x82, std::string(20, '\x01'), true)},
      {"empty text and binary", frame(0x81, "", true) + frame(0x82, "", true)},
      {"125, 126 and 300 bytes", frame(0x82, bytes300.substr(0, 125), true) + frame(0x82, bytes300.substr(0, 126), true) +
                                     frame(0x82, bytes300, true)},
      {"over the message limit", frame(0x82, bytes300, true)},
      {"valid text", frame(0x81, "h\xC3\xA9llo \xE2\x82\xAC", true)},
      {"invalid text", frame(0x81, "ab\xFF", true) + frame(0x82, "after", true)},
      {"text ending inside a character", frame(0x81, "ab\xE2\x82", true)},
      {"reserved bit", frame(0xC2, "x", true)},
      {"reserved opcode", frame(0x83, "x", true)},
      {"binary inside a fragmented text", frame(0x01, "ab", true) + frame(0x82, "cd", true)},
      {"text inside a fragmented binary", frame(0x02, "ab", true) + frame(0x81, "cd", true)},
      {"ping between messages", frame(0x82, "a", true) + frame(0x89, "p", true) + frame(0x81, "b", true)},
      {"messages then close", frame(0x82, "a", true) + frame(0x88, "\x03\xE8", true) + frame(0x82, "b", true)},
      {"16-bit length under 126", std::string("\x82\xFE\x00\x03\x00\x00\x00\x00xyz", 11)},
  };
  for (const auto& c : cases) {
    for (bool server : {true, false}) {
      std::string input = c.Input;
      if (server == c.WrongSide) {
        // the same frames unmasked, as a client receives them
        std::string plain;
        for (size_t at = 0; at < input.size();) {
          const size_t header = FrameHeaderSize(uint8_t(input[at + 1]));
          const size_t len7 = uint8_t(input[at + 1]) & 0x7F;
          const size_t length = len7 == 126 ? (uint8_t(input[at + 2]) << 8 | uint8_t(input[at + 3])) : len7;
          std::string payload = input.substr(at + header, length);
          if (uint8_t(input[at + 1]) & kwsMaskBit)
            MaskPayload(reinterpret_cast<uint8_t*>(payload.data()), length,
                        reinterpret_cast<const uint8_t*>(input.data() + at + header - 4));
          plain += input.substr(at, 1) + char(input[at + 1] & 0x7F) + input.substr(at + 2, header - 6) + payload;
          at += header + length;
        }
        input = plain;
      }
      for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(std::string(c.Name) + (server ? ", server" : ", client") + ", variant " +
                     std::to_string(variant));
        TvrxWSFrameReaderOptions reader;
        reader.MasksRequired = server;
        reader.MasksForbidden = !server;
        reader.ValidateUTF8 = variant & 1;
        reader.DeliverFragments = variant & 2;
        reader.MaxMessageBytes = std::string(c.Name) == "over the message limit" ? 299 : 4096;
        const auto whole = Outcome(input, input.size(), server, false, &reader);
        EXPECT_EQ(Outcome(input, 1, server, false, &reader), whole);
        EXPECT_EQ(Outcome(input, 5, server, false, &reader), whole);
      }
    }
  }
}

}  // namespace
}  // namespace web_socket_protocol_test
}  // namespace vrx

namespace vrx {
namespace web_socket_protocol_test {
namespace {

TEST(PendingPings, APongRemovesTheOldestMatchingPingOnly) {
  TvrxThreadListQueuePings pings;
  pings.AddPing("a", 1.0);
  pings.AddPing("b", 2.0);
  pings.AddPing("b", 3.0);
  EXPECT_TRUE(pings.MatchPong("b"));
  EXPECT_EQ(pings.Count(), 2);
  EXPECT_FALSE(pings.MatchPong("c"));  // unsolicited: nothing removed
  EXPECT_EQ(pings.Count(), 2);
  auto& list = pings.LockList();
  EXPECT_EQ(list[0]->Text(), "a");
  EXPECT_EQ(list[1]->Date(), 3.0);
  pings.UnlockList();
}

}  // namespace
}  // namespace web_socket_protocol_test
}  // namespace vrx

namespace vrx {
namespace web_socket_protocol_test {
namespace {

// A client and a server endpoint whose permessage-deflate was negotiated.
struct TDeflatePair : testing::Test {
  TvrxWSExtensions ClientExt, ServerExt;
  TvrxWSExtensionsHook ClientHook{ClientExt}, ServerHook{ServerExt};
  TvrxWSWireProtocol Client{ClientOptions()}, Server{ServerOptions()};

  static TvrxWSProtocolOptions ClientOptions() {
    TvrxWSProtocolOptions o;
    o.Masked = true;
    o.Reader.MasksForbidden = true;
    return o;
  }
  static TvrxWSProtocolOptions ServerOptions() {
    TvrxWSProtocolOptions o;
    o.Reader.MasksRequired = true;
    o.Reader.MaxMessageBytes = 100000;
    return o;
  }
  void SetUp() override {
    ClientExt.PerMessage_Deflate().SetEnabled(true);
    ClientExt.SetMode(appClient);
    ServerExt.PerMessage_Deflate().SetEnabled(true);
    ServerExt.SetMode(appServer);
    ServerExt.DecodeExtensions("permessage-deflate; client_max_window_bits");
    ClientExt.DecodeExtensions("permessage-deflate; client_max_window_bits=15");
    ASSERT_TRUE(ServerExt.ExtensionNegotiated());
    ASSERT_TRUE(ClientExt.ExtensionNegotiated());
    Client.SetWriteCompression(&ClientHook);
    Server.SetReadCompression(&ServerHook);
  }
  std::vector<TvrxWSEvent> Deliver() {
    std::string wire = Client.DataToSend();
    Server.ReceiveData(wire);
    return Server.EventsReceived();
  }
};

TEST_F(TDeflatePair, MessagesSurviveCompressionWithContextTakeOver) {
  for (const std::string& text : std::vector<std::string>{"Hello", "Hello", std::string(5000, 'z'), ""}) {
    ASSERT_EQ(Client.SendData(TwsFrameOp::Text, text), TwsSendResult::Sent);
    const auto events = Deliver();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Data, text);
  }
}

// An empty payload under RSV1 is no deflate data: an independent inflater reads the
// 00 00 FF FF it appends as the start of a stored block and swallows the next message.
TEST_F(TDeflatePair, AnEmptyMessageGoesPlain) {
  ASSERT_EQ(Client.SendData(TwsFrameOp::Text, ""), TwsSendResult::Sent);
  std::string wire = Client.DataToSend();
  ASSERT_EQ(wire.size(), 6u);
  EXPECT_EQ(uint8_t(wire[0]), 0x81) << "FIN, text, no RSV1";
  EXPECT_EQ(uint8_t(wire[1]), 0x80) << "masked, empty";
}

TEST_F(TDeflatePair, AMessageInflatingPastTheLimitCloses1009) {
  Client.SendData(TwsFrameOp::Binary, std::string(200000, 'a'));
  const auto events = Deliver();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, TwsEventKind::Violation);
  EXPECT_EQ(events[0].Code, 1009);
}

TEST_F(TDeflatePair, FragmentedPartsGoUncompressed) {
  Client.SendData(TwsFrameOp::Text, "abcdefgh", true, true, 3);
  std::string wire = Client.DataToSend();
  EXPECT_EQ(uint8_t(wire[0]), 0x01);  // no RSV1
  Server.ReceiveData(wire);
  const auto events = Server.EventsReceived();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Data, "abcdefgh");
}

// x-webkit-deflate-frame negotiated instead: its peers inflate every frame alone.
struct TDeflateFramePair : TDeflatePair {
  void SetUp() override {
    for (TvrxWSExtensions* e : {&ClientExt, &ServerExt}) e->DeflateFrame().SetEnabled(true);
    ClientExt.SetMode(appClient);
    ServerExt.SetMode(appServer);
    ServerExt.DecodeExtensions("x-webkit-deflate-frame");
    ClientExt.DecodeExtensions("x-webkit-deflate-frame");
    ASSERT_TRUE(ServerExt.CompressesFrames());
    Server.SetWriteCompression(&ServerHook);
    Client.SetReadCompression(&ClientHook);
  }
};

// A whole message cut by a fragment size leaves as frames that are each compressed
// and marked: an independent inflater (one raw zlib stream for the connection, as the
// extension keeps its history) reads every frame on its own into its part.
TEST_F(TDeflateFramePair, AWholeMessageCutIntoFramesIsCompressedFrameByFrame) {
  std::string message;
  while (message.size() < 3000) message += "frame " + std::to_string(message.size() % 7) + "; ";
  message.resize(3000);
  ASSERT_EQ(Server.SendData(TwsFrameOp::Binary, message, true, true, 1000, TwsSendCompression::WholeMessage),
            TwsSendResult::Sent);
  std::string wire = Server.DataToSend();
  const std::vector<TFrameSeen> frames = Frames(wire);
  ASSERT_EQ(frames.size(), 3u);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const uint8_t op = i == 0 ? 0x02 : 0x00;
    EXPECT_EQ(frames[i].FirstByte, (i == 2 ? 0x80 : 0x00) | 0x40 | op) << "RSV1 on every frame";
    std::string in = frames[i].Payload + "\x00\x00\xff\xff"s;
    std::string out(2000, '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    EXPECT_EQ(out, message.substr(i * 1000, 1000));
  }
  inflateEnd(&z);
  Client.ReceiveData(wire);
  const auto events = Client.EventsReceived();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Payload(), message);
}

// A message that fits the fragment size but whose deflated bytes do not (bytes that do
// not compress grow a little) stays one compressed frame: cut after deflating, its later
// frames would reach a peer that inflates every frame alone as pieces of one stream.
// Found by the round-trip fuzz target with random payloads.
TEST_F(TDeflateFramePair, AWholeMessageThatFitsOneFrameStaysOneFrameWhenDeflateMakesItLonger) {
  std::string message(100, '\0');  // short lengths: Frames reads 7-bit lengths only
  uint32_t state = 12345;          // fixed: the same bytes on every run
  for (char& c : message) {
    state = state * 1103515245u + 12345u;
    c = char(state >> 24);
  }
  ASSERT_EQ(Server.SendData(TwsFrameOp::Binary, message, true, true, message.size(),
                            TwsSendCompression::WholeMessage),
            TwsSendResult::Sent);
  std::string wire = Server.DataToSend();
  const std::vector<TFrameSeen> frames = Frames(wire);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].FirstByte, 0x80 | 0x40 | 0x02);
  Client.ReceiveData(wire);
  const auto events = Client.EventsReceived();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, TwsEventKind::Message);
  EXPECT_EQ(events[0].Payload(), message);
}

}  // namespace
}  // namespace web_socket_protocol_test
}  // namespace vrx
