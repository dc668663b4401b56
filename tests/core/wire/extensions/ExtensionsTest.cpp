/*
 * Tests the WebSocket compression container TvrxWSExtensions and its permessage-deflate and
 * x-webkit-deflate-frame members: handshake offers and answers, the RSV1 mark on frames, and
 * compressed payloads. The Pair helper enables both sides, lets the server decode the client's
 * offer and then the client decode the server's answer, so later Send calls run with the agreed
 * parameters. Send follows the frame path: EncodeHeader marks the first frame byte, WriteStream
 * compresses, the receiver's DecodeHeader reads that byte and ReadStream inflates. Payload tests
 * cover fixed byte sequences, seeded random round trips, corrupt and oversized input, and a Python
 * zlib script run as a subprocess peer.
 */
#include "core/wire/extensions/vrxWebSocket_Extensions.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace vrx {
namespace extensions_test {
namespace {

// Each int is narrowed to one char, so 0xF2 becomes the single byte F2 whether char is signed or
// not.
std::string Bytes(std::initializer_list<int> aBytes) {
  std::string s;
  for (int b : aBytes) s.push_back(char(b));
  return s;
}

// Lowercase, two digits per byte, high nibble first, so "Hi" gives "4869"; byte comparisons go
// through it so failures print readable text.
std::string Hex(const std::string& aData) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : aData) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// The inverse of Hex: reads two digits at a time and drops an odd trailing digit, so "486" gives
// only "H"; std::stoi throws on a pair that is not hex.
std::string Unhex(const std::string& aHex) {
  std::string s;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) s.push_back(char(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  return s;
}

// A client and a server container that negotiated with each other.
struct Pair {
  // Client runs in appClient mode and Server in appServer mode; a deflater without a mode refuses
  // to work (see WithoutModeNothingIsCompressed).
  TvrxWSExtensions Client, Server;
  std::string Offer, Answer;

  // The no-context-takeover flags are set on the client only, so the server learns them only from
  // the offer it decodes.
  explicit Pair(bool aClientNoTakeOver = false, bool aServerNoTakeOver = false) {
    Client.SetMode(appClient);
    Server.SetMode(appServer);
    for (TvrxWSExtensions* e : {&Client, &Server}) e->PerMessage_Deflate().SetEnabled(true);
    Client.PerMessage_Deflate().SetClientNoContextTakeOver(aClientNoTakeOver);
    Client.PerMessage_Deflate().SetServerNoContextTakeOver(aServerNoTakeOver);
    // Offer before answer: the server writes its header lines only after it has decoded the offer,
    // so its answer reflects that offer.
    Offer = Negotiate(Client, Server);
    Answer = Negotiate(Server, Client);
  }
  // Writes aFrom's header lines and lets aTo decode them; returns the first value.
  static std::string Negotiate(TvrxWSExtensions& aFrom, TvrxWSExtensions& aTo) {
    // WriteHeader appends whole header lines; the prefix is cut off each one and the values are
    // joined with ", ", as a single header would list them, e.g. lines ending "a" and "b" give "a,
    // b".
    std::vector<std::string> lines;
    aFrom.WriteHeader(lines);
    const std::string prefix = "Sec-WebSocket-Extensions: ";
    std::string value;
    for (const std::string& line : lines) {
      value += (value.empty() ? "" : ", ") + line.substr(prefix.size());
    }
    aTo.DecodeExtensions(value);
    return value;
  }
  // One message from aFrom to aTo, as the frame writer and reader pass it.
  static std::string Send(TvrxWSExtensions& aFrom, TvrxWSExtensions& aTo, std::string aText,
                          std::string* aWire = nullptr) {
    // 0x81 is FIN plus the text opcode with RSV1 clear; a sender with an active extension turns it
    // into 0xC1.
    uint8_t first = 0x81;
    aFrom.EncodeHeader(first);
    aFrom.WriteStream(aText);
    // Copied after compression and before decoding, so callers see the exact payload bytes that
    // went on the wire.
    if (aWire) *aWire = aText;
    // The receiver must see the header byte before ReadStream, because RSV1 decides whether it
    // inflates; with 0x81 the text passes through unchanged.
    aTo.DecodeHeader(first);
    aTo.ReadStream(aText);
    return aText;
  }
};

// ---------------------------------------------------------------------------------
// Offers and answers

TEST(DeflateNegotiation, DefaultClientOfferAndServerAnswer) {
  // With default settings the client offers client_max_window_bits without a value, and the server
  // answers with 15, the value it will use.
  Pair p;
  EXPECT_EQ(p.Offer, "permessage-deflate; client_max_window_bits");
  EXPECT_EQ(p.Answer, "permessage-deflate;client_max_window_bits=15");
  EXPECT_TRUE(p.Server.ExtensionNegotiated());
  EXPECT_TRUE(p.Client.ExtensionNegotiated());
  EXPECT_EQ(p.Server.List(), std::vector<std::string>{"permessage-deflate"});
}

// Client bits of 15 are written as a bare name and other values as name=value; in these cases
// server_max_window_bits appears only when it is not 15.
TEST(DeflateNegotiation, ClientOfferNamesEachParameterOnce) {
  struct Case { int clientBits; bool clientNoTakeOver; int serverBits; bool serverNoTakeOver; const char* offer; };
  const Case cases[] = {
      {10, false, 15, false, "permessage-deflate; client_max_window_bits=10"},
      {15, true, 12, true,
       "permessage-deflate; client_max_window_bits;client_no_context_takeover;"
       "server_max_window_bits=12;server_no_context_takeover"},
  };
  for (const Case& c : cases) {
    TvrxWSExtensions e;
    e.SetMode(appClient);
    auto& pmd = e.PerMessage_Deflate();
    pmd.SetEnabled(true);
    pmd.SetClientMaxWindowBits(c.clientBits);
    pmd.SetClientNoContextTakeOver(c.clientNoTakeOver);
    pmd.SetServerMaxWindowBits(c.serverBits);
    pmd.SetServerNoContextTakeOver(c.serverNoTakeOver);
    std::vector<std::string> lines;
    e.WriteHeader(lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("Sec-WebSocket-Extensions: ") + c.offer);
  }
}

// Per the table, the answer keeps the offer's parameter order, drops spaces, lowercases the
// extension name, strips quotes from values and leaves out unknown parameters, and the server
// takes the offered bit counts.
TEST(DeflateNegotiation, ServerAnswersOffersInTheirOrderAndTakesTheirValues) {
  struct Case { const char* offer; const char* answer; int serverBits; int clientBits; };
  const Case cases[] = {
      {"permessage-deflate; client_no_context_takeover; serv_max_window_bits=12",
       "permessage-deflate;client_no_context_takeover;serv_max_window_bits=12", 12, 15},
      {"permessage-deflate; server_max_window_bits=10",
       "permessage-deflate;server_max_window_bits=10", 10, 15},
      {"permessage-deflate; client_max_window_bits=\"9\"",
       "permessage-deflate;client_max_window_bits=9", 15, 9},
      // The older client form repeats the parameter: answered once, its value kept.
      {"permessage-deflate; client_max_window_bits;client_max_window_bits=10",
       "permessage-deflate;client_max_window_bits=10", 15, 10},
      {"PerMessage-Deflate; x_unknown=1", "permessage-deflate", 15, 15},
  };
  for (const Case& c : cases) {
    TvrxWSExtensions server;
    server.SetMode(appServer);
    server.PerMessage_Deflate().SetEnabled(true);
    // Decoding both parses the offer and activates the extension; the answer exists only once
    // WriteHeader is called.
    server.DecodeExtensions(c.offer);
    ASSERT_TRUE(server.ExtensionNegotiated()) << c.offer;
    std::vector<std::string> lines;
    server.WriteHeader(lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("Sec-WebSocket-Extensions: ") + c.answer) << c.offer;
    EXPECT_EQ(server.PerMessage_Deflate().ServerMaxWindowBits(), c.serverBits) << c.offer;
    EXPECT_EQ(server.PerMessage_Deflate().ClientMaxWindowBits(), c.clientBits) << c.offer;
  }
}

// Window sizes of 16 and 7 raise Exception, and a non-integer value raises EConvertError; each
// case checks both the class name and the message text.
TEST(DeflateNegotiation, BadWindowSizesRaise) {
  struct Case { const char* offer; const char* className; const char* message; };
  const Case cases[] = {
      {"permessage-deflate; client_max_window_bits=16", "Exception", "Invalid Value for WindowBits 16"},
      {"permessage-deflate; server_max_window_bits=7", "Exception", "Invalid Value for WindowBits 7"},
      {"permessage-deflate; client_max_window_bits=x", "EConvertError", "'x' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    TvrxWSExtensions server;
    server.SetMode(appServer);
    server.PerMessage_Deflate().SetEnabled(true);
    try {
      server.DecodeExtensions(c.offer);
      ADD_FAILURE() << c.offer;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.className);
      EXPECT_EQ(e.Message(), c.message);
    }
    // A failed decode leaves the client window at its default of 15.
    EXPECT_EQ(server.PerMessage_Deflate().ClientMaxWindowBits(), 15);
  }
  // The deflate-frame setter checks the same range and keeps 15 after refusing 16.
  TvrxWSExtension_DeflateFrame frame;
  EXPECT_THROW(frame.SetWindowBits(16), Exception);
  EXPECT_EQ(frame.WindowBits(), 15);
}

// The table fixes which extension is taken for each offer and its order; WriteHeader writes one
// answer line per active extension.
TEST(DeflateNegotiation, ChoosesBetweenTheTwoExtensions) {
  struct Case { bool pmd, frame; const char* value; bool pmdActive, frameActive; size_t lines; };
  const Case cases[] = {
      {true, true, "x-webkit-deflate-frame, permessage-deflate", true, true, 2},
      {false, true, "permessage-deflate", false, false, 0},
      {false, true, "x-webkit-deflate-frame, foo", false, false, 0},
      {false, true, "foo, x-webkit-deflate-frame", false, true, 1},
      {true, true, "permessage-deflate, x-webkit-deflate-frame", true, false, 1},
  };
  for (const Case& c : cases) {
    TvrxWSExtensions server;
    server.SetMode(appServer);
    server.PerMessage_Deflate().SetEnabled(c.pmd);
    server.DeflateFrame().SetEnabled(c.frame);
    server.DecodeExtensions(c.value);
    EXPECT_EQ(server.PerMessage_Deflate().Active(), c.pmdActive) << c.value;
    EXPECT_EQ(server.DeflateFrame().Active(), c.frameActive) << c.value;
    // ExtensionNegotiated is true whenever either extension is active.
    EXPECT_EQ(server.ExtensionNegotiated(), c.pmdActive || c.frameActive) << c.value;
    std::vector<std::string> lines;
    server.WriteHeader(lines);
    EXPECT_EQ(lines.size(), c.lines) << c.value;
  }
}

// Assign copies the mode and all settings but not the Active state, so a copy must negotiate again
// before it compresses.
TEST(DeflateNegotiation, AssignCopiesSettingsButNotNegotiation) {
  TvrxWSExtensions source;
  source.SetMode(appServer);
  source.PerMessage_Deflate().SetEnabled(true);
  source.PerMessage_Deflate().SetServerMaxWindowBits(11);
  source.PerMessage_Deflate().SetClientNoContextTakeOver(true);
  source.DeflateFrame().SetWindowBits(9);
  source.DecodeExtensions("permessage-deflate");
  ASSERT_TRUE(source.PerMessage_Deflate().Active());
  TvrxWSExtensions copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Mode(), appServer);
  EXPECT_EQ(copy.PerMessage_Deflate().Mode(), appServer);
  EXPECT_TRUE(copy.PerMessage_Deflate().Enabled());
  EXPECT_FALSE(copy.PerMessage_Deflate().Active());
  EXPECT_EQ(copy.PerMessage_Deflate().ServerMaxWindowBits(), 11);
  EXPECT_TRUE(copy.PerMessage_Deflate().ClientNoContextTakeOver());
  EXPECT_EQ(copy.DeflateFrame().WindowBits(), 9);
}

// ---------------------------------------------------------------------------------
// RSV1 and payloads

TEST(DeflatePayload, CompressesTheRfc7692HelloExamples) {
  // Two expected payloads: the first Hello in 7 bytes, and a 5-byte second Hello that refers back
  // to the first message's history.
  const std::string first = Bytes({0xF2, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00});
  const std::string shared = Bytes({0xF2, 0x00, 0x11, 0x00, 0x00});
  struct Case { bool noTakeOver; std::string second; };
  // Pair(false, noTakeOver) puts server_no_context_takeover in the offer; when it is set the
  // server resets its compressor for each message, so the second Hello is sent as the same bytes
  // as the first.
  for (const Case& c : {Case{false, shared}, Case{true, first}}) {
    Pair p(false, c.noTakeOver);
    std::string wire;
    EXPECT_EQ(Pair::Send(p.Server, p.Client, "Hello", &wire), "Hello");
    EXPECT_EQ(Hex(wire), Hex(first));
    EXPECT_EQ(Pair::Send(p.Server, p.Client, "Hello", &wire), "Hello");
    EXPECT_EQ(Hex(wire), Hex(c.second)) << c.noTakeOver;
  }
}

// Each case gets a fresh inflater, and the payloads within a case share its history, so a second
// payload decodes only after the first.
TEST(DeflatePayload, DecompressesEveryRfc7692PayloadForm) {
  struct Case { const char* name; std::vector<std::string> payloads; };
  const Case cases[] = {
      {"compressed", {Bytes({0xF2, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00})}},
      {"sliding window",
       {Bytes({0xF2, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00}), Bytes({0xF2, 0x00, 0x11, 0x00, 0x00})}},
      {"stored block", {Bytes({0x00, 0x05, 0x00, 0xFA, 0xFF, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00})}},
      {"final block", {Bytes({0xF3, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x00}),
                       Bytes({0xF2, 0x00, 0x11, 0x00, 0x00})}},
      {"final block without the empty block", {Bytes({0xF3, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00})}},
      // A sender that ends each message's stream with a final empty stored block
      // (01 00 00 FF FF) and removes the 00 00 FF FF of it as the tail.
      {"empty final stored block, its tail removed",
       {Bytes({0xF2, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01}),
        Bytes({0xF2, 0x00, 0x11, 0x00, 0x00})}},
      {"stored data, then an empty final stored block, its tail removed",
       {Bytes({0x00, 0x05, 0x00, 0xFA, 0xFF, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01})}},
      {"two blocks",
       {Bytes({0xF2, 0x48, 0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xCA, 0xC9, 0xC9, 0x07, 0x00})}},
  };
  for (const Case& c : cases) {
    TvrxWSExtension_PerMessage_Deflate pmd;
    pmd.SetMode(appClient);
    // Taken by value because InflateFrame replaces its argument in place.
    for (std::string payload : c.payloads) {
      pmd.InflateFrame(payload);
      EXPECT_EQ(payload, "Hello") << c.name;
    }
  }
}

TEST(DeflatePayload, RoundTripsInBothDirectionsWithAndWithoutTakeOver) {
  // A fixed seed keeps the messages the same on every run; every third message is random bytes
  // that barely compress, and the others use four letters and compress well.
  std::mt19937 rng(7);
  for (bool noTakeOver : {false, true}) {
    Pair p(noTakeOver, noTakeOver);
    for (int i = 0; i < 40; ++i) {
      std::string msg = "{\"op\":\"trade\",\"seq\":" + std::to_string(i) + ",\"data\":\"";
      size_t n = rng() % 3000;
      for (size_t k = 0; k < n; ++k) msg.push_back(char(i % 3 == 0 ? rng() : 'a' + rng() % 4));
      msg += "\"}";
      std::string wire;
      // The direction alternates, so the client's and the server's compressors each keep their own
      // history across messages.
      TvrxWSExtensions& from = i % 2 ? p.Client : p.Server;
      TvrxWSExtensions& to = i % 2 ? p.Server : p.Client;
      EXPECT_EQ(Pair::Send(from, to, msg, &wire), msg);
      ASSERT_GE(wire.size(), 1u);
      // The sender strips the four tail bytes, so a payload never ends with 00 00 FF FF.
      EXPECT_FALSE(wire.size() >= 4 && wire.compare(wire.size() - 4, 4, Bytes({0, 0, 0xFF, 0xFF})) == 0);
    }
  }
}

// A no-context-takeover flag set on one side alone, and not agreed in the handshake:
// the peer keeps its history, so this side must still decode messages that refer
// back to earlier ones.
TEST(DeflatePayload, FlagsSetOnOneSideOnlyStillRoundTrip) {
  // Only the configured side sets the flags, so the peer keeps its history and this side must
  // decode messages that refer back to earlier ones.
  struct Case { const char* name; bool server; bool clientNoTakeOver; bool serverNoTakeOver; };
  const Case cases[] = {
      {"server sets client_no_context_takeover", true, true, false},
      {"server sets server_no_context_takeover", true, false, true},
      {"server sets both", true, true, true},
  };
  for (const Case& c : cases) {
    TvrxWSExtensions client, server;
    client.SetMode(appClient);
    server.SetMode(appServer);
    for (TvrxWSExtensions* e : {&client, &server}) e->PerMessage_Deflate().SetEnabled(true);
    TvrxWSExtensions& configured = c.server ? server : client;
    configured.PerMessage_Deflate().SetClientNoContextTakeOver(c.clientNoTakeOver);
    configured.PerMessage_Deflate().SetServerNoContextTakeOver(c.serverNoTakeOver);
    // Offer first, then answer, as in Pair.
    Pair::Negotiate(client, server);
    Pair::Negotiate(server, client);
    const std::string msg = "{\"op\":\"ticker\",\"symbol\":\"BTCUSDT\",\"price\":\"64000.5\"}";
    // Three rounds each way, so the second and third messages can refer back to the earlier ones.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Pair::Send(client, server, msg), msg) << c.name << " client->server " << i;
      EXPECT_EQ(Pair::Send(server, client, msg), msg) << c.name << " server->client " << i;
    }
  }
}

// WriteStream compresses the whole content even though the position is at the end (5), replaces
// the content and rewinds the position to 0.
TEST(DeflatePayload, ByteStreamsAreReplacedAndRewound) {
  Pair p;
  TvrxStringStream stream("Hello");
  stream.SetPosition(5);
  p.Server.WriteStream(stream);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(Hex(stream.DataString()), "f248cdc9c90700");
  // 0xC1 has RSV1 set, so ReadStream inflates the stream in place and also rewinds it.
  p.Client.DecodeHeader(0xC1);
  p.Client.ReadStream(stream);
  EXPECT_EQ(stream.DataString(), "Hello");
  EXPECT_EQ(stream.Position(), 0);
}

// An empty message deflates to a single zero byte, which inflates back to empty.
TEST(DeflatePayload, EmptyMessages) {
  TvrxWSExtension_PerMessage_Deflate pmd;
  pmd.SetMode(appServer);
  std::string s;
  pmd.DeflateFrame(s);
  EXPECT_EQ(s, std::string(1, '\0'));
  pmd.InflateFrame(s);
  EXPECT_EQ(s, "");

  Pair p;
  std::string empty;
  // The container's WriteStream leaves an empty message empty instead of compressing it.
  p.Server.WriteStream(empty);
  EXPECT_EQ(empty, "");
}

TEST(DeflatePayload, UncompressedMessagesPassThrough) {
  Pair p;
  std::string text = "plain";
  // RSV1 is clear in 0x81, so the client leaves the text as it came.
  p.Client.DecodeHeader(0x81);
  p.Client.ReadStream(text);
  EXPECT_EQ(text, "plain");
  uint8_t first = 0x81;
  TvrxWSExtensions none;
  // A container with no mode and no enabled extension leaves the header byte as it is; the
  // negotiated server sets RSV1.
  none.EncodeHeader(first);
  EXPECT_EQ(first, 0x81);
  p.Server.EncodeHeader(first);
  EXPECT_EQ(first, 0xC1);
}

// Both objects use 10 window bits and persist across messages, so their history carries from one
// message to the next; runs of one letter must come out smaller than they went in.
TEST(DeflatePayload, DeflateFrameRoundTripsWithItsOwnSettings) {
  TvrxWSExtension_DeflateFrame a, b;
  a.SetWindowBits(10);
  b.SetWindowBits(10);
  for (int i = 0; i < 5; ++i) {
    std::string msg(1000 + i * 700, char('x' + i % 2));
    std::string wire = msg;
    a.DeflateFrame(wire);
    EXPECT_LT(wire.size(), msg.size());
    b.InflateFrame(wire);
    EXPECT_EQ(wire, msg);
  }
}

// The 8-bit window is set after the handshake; as the test name says, 8 bits compress with nine,
// and the client must still decode the result.
TEST(DeflatePayload, EightWindowBitsCompressWithNine) {
  Pair p;
  p.Server.PerMessage_Deflate().SetServerMaxWindowBits(8);
  std::string msg;
  for (int i = 0; i < 2000; ++i) msg += std::to_string(i * 7919 % 1000);
  EXPECT_EQ(Pair::Send(p.Server, p.Client, msg), msg);
}

// Without SetMode neither direction works, and each direction raises its own error class.
TEST(DeflatePayload, WithoutModeNothingIsCompressed) {
  TvrxWSExtension_PerMessage_Deflate pmd;
  std::string s = "Hello";
  EXPECT_THROW(pmd.DeflateFrame(s), EZCompressionError);
  EXPECT_THROW(pmd.InflateFrame(s), EZDecompressionError);
}

// ---------------------------------------------------------------------------------
// Bad payloads

// Hello in a final block, then aCount empty final blocks (03 00).
std::string EmptyFinalBlocks(size_t aCount) {
  // 100000 empty final blocks add 200000 bytes of input after the Hello.
  std::string s = Bytes({0xF3, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00});
  for (size_t i = 0; i < aCount; ++i) s += Bytes({0x03, 0x00});
  return s;
}

TEST(DeflatePayload, TruncatedOrCorruptPayloadsAreErrors) {
  std::string big;
  // About 500 small JSON-like records compress well; a payload over 20 bytes keeps the cut-down
  // cases meaningful.
  for (int i = 0; i < 500; ++i) big += "{\"price\":" + std::to_string(i * 31 % 977) + "},";
  TvrxWSExtension_PerMessage_Deflate sender;
  sender.SetMode(appServer);
  std::string wire = big;
  sender.DeflateFrame(wire);
  ASSERT_GT(wire.size(), 20u);

  struct Case { const char* name; std::string payload; };
  // Every case must raise EZDecompressionError and leave the payload string as it was.
  const Case cases[] = {
      {"cut in the middle", wire.substr(0, wire.size() / 2)},
      {"last byte missing", wire.substr(0, wire.size() - 1)},
      {"reserved block type", Bytes({0xFF, 0xFF, 0xFF})},
      {"distance before the start", Bytes({0x02, 0x00, 0x11, 0x00, 0x00})},
      {"stored length mismatch", Bytes({0x00, 0x05, 0x00, 0xFB, 0xFF, 0x48})},
      // Each empty final block ends a deflate stream, and every new stream costs the
      // copy of the whole window: 2 bytes of input for 64 KiB of work.
      {"endless empty final blocks", EmptyFinalBlocks(100000)},
  };
  for (const Case& c : cases) {
    TvrxWSExtension_PerMessage_Deflate receiver;
    receiver.SetMode(appClient);
    std::string payload = c.payload;
    EXPECT_THROW(receiver.InflateFrame(payload), EZDecompressionError) << c.name;
    EXPECT_EQ(payload, c.payload) << c.name;
    // The receiver stays usable for a later, sound message.
    std::string hello = Bytes({0xF2, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00});
    // The same receiver is reused, so a failure must not leave it unable to inflate later
    // messages.
    receiver.InflateFrame(hello);
    EXPECT_EQ(hello, "Hello") << c.name;
  }
}

TEST(DeflatePayload, InflatedSizeIsBoundedByTheMaximumMessageSize) {
  // The limit is 1 MiB: exactly 1 MiB is accepted, one byte more is refused, and 64 MiB of zeros
  // is refused with EZMessageTooBig.
  const int64_t limit = 1 << 20;
  struct Case { size_t plainBytes; bool accepted; };
  for (Case c : {Case{size_t(limit), true}, Case{size_t(limit) + 1, false}, Case{size_t(64) << 20, false}}) {
    TvrxWSExtension_PerMessage_Deflate sender, receiver;
    sender.SetMode(appServer);
    receiver.SetMode(appClient);
    receiver.SetMaxMessageBytes(limit);
    std::string payload(c.plainBytes, '\0');
    sender.DeflateFrame(payload);
    // Zeros shrink more than 100 to 1, so a small payload must expand far past the limit.
    ASSERT_LT(payload.size(), c.plainBytes / 100);
    if (c.accepted) {
      receiver.InflateFrame(payload);
      EXPECT_EQ(payload.size(), c.plainBytes);
    } else {
      EXPECT_THROW(receiver.InflateFrame(payload), EZMessageTooBig) << c.plainBytes;
    }
  }
}

// ---------------------------------------------------------------------------------
// Python's zlib as the peer

class PythonPeer : public ::testing::Test {
protected:
  // Runs deflate_peer.py on aItems and returns its output items.
  static std::vector<std::string> Run(const char* aMode, bool aTakeOver,
                                      const std::vector<std::string>& aItems) {
    // CTest runs the tests of this program in parallel processes: unique file names.
    const std::string base = ::testing::TempDir() + "vrx_deflate_" + std::to_string(getpid()) + "_" + aMode;
    // The input file holds one hex line per item, and the script writes its output items in the
    // same form.
    const std::string in = base + "_in.txt", out = base + "_out.txt";
    {
      std::ofstream f(in);
      for (const std::string& item : aItems) f << Hex(item) << "\n";
    }
    // The script path is built from VRX_TEST_DATA; its arguments are the mode, 1 or 0 for context
    // takeover, and the input and output paths.
    std::string cmd = std::string("/usr/bin/python3 ") + VRX_TEST_DATA + "/core/wire/extensions/deflate_peer.py " +
                      aMode + (aTakeOver ? " 1 " : " 0 ") + in + " " + out;
    // A nonzero exit is recorded as a failure but does not stop the test, so whatever output
    // exists is still read and both files are still removed.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::string> result;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) result.push_back(Unhex(line));
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
  }

  // Seed 11 makes every call return the same list, which the tests rely on when they compare
  // against a second call.
  static std::vector<std::string> Messages() {
    std::mt19937 rng(11);
    std::vector<std::string> result;
    for (int i = 0; i < 30; ++i) {
      std::string m = "{\"e\":\"depthUpdate\",\"s\":\"BTCUSDT\",\"b\":[";
      // Message 10 carries 20000 entries, so at least one message is far larger than the rest;
      // when i % 7 is 3, a run of one repeated random byte is added.
      size_t n = i == 10 ? 20000 : rng() % 400;
      for (size_t k = 0; k < n; ++k) m += "[\"" + std::to_string(rng() % 100000) + "\",\"0.5\"],";
      if (i % 7 == 3) m += std::string(rng() % 5000, char(rng()));
      result.push_back(m + "]}");
    }
    return result;
  }
};

TEST_F(PythonPeer, DecompressesWhatWeCompress) {
  for (bool takeOver : {true, false}) {
    TvrxWSExtension_PerMessage_Deflate pmd;
    pmd.SetMode(appServer);
    // server_no_context_takeover is the inverse of takeOver, and the script is run with the same
    // takeover flag so both sides keep or drop history alike.
    pmd.SetServerNoContextTakeOver(!takeOver);
    std::vector<std::string> payloads;
    for (std::string m : Messages()) {
      pmd.DeflateFrame(m);
      payloads.push_back(m);
    }
    EXPECT_EQ(Run("decompress", takeOver, payloads), Messages()) << takeOver;
  }
}

// Python's zlib ending every message with a final empty stored block (a sync flush,
// then the end of the stream, at level 0), the last four bytes removed.
TEST_F(PythonPeer, WeDecompressItsMessagesThatEndTheirStream) {
  for (bool takeOver : {true, false}) {
    TvrxWSExtension_PerMessage_Deflate pmd;
    pmd.SetMode(appClient);
    pmd.SetServerNoContextTakeOver(!takeOver);
    // In compress-final mode, as the test's comment describes, each message closes its stream, so
    // each payload must end with the byte 01.
    const std::vector<std::string> payloads = Run("compress-final", takeOver, Messages());
    ASSERT_EQ(payloads.size(), Messages().size());
    std::vector<std::string> plain;
    for (std::string p : payloads) {
      ASSERT_EQ(uint8_t(p.back()), 0x01) << "a final stored block's header ends the payload";
      pmd.InflateFrame(p);
      plain.push_back(p);
    }
    EXPECT_EQ(plain, Messages()) << takeOver;
  }
}

TEST_F(PythonPeer, WeDecompressWhatItCompresses) {
  for (bool takeOver : {true, false}) {
    TvrxWSExtension_PerMessage_Deflate pmd;
    pmd.SetMode(appClient);
    // The client inflater uses the server_no_context_takeover setting to decide whether to drop
    // its history between messages, so it must match what the script was told.
    pmd.SetServerNoContextTakeOver(!takeOver);
    std::vector<std::string> payloads = Run("compress", takeOver, Messages());
    ASSERT_EQ(payloads.size(), Messages().size());
    std::vector<std::string> plain;
    for (std::string p : payloads) {
      pmd.InflateFrame(p);
      plain.push_back(p);
    }
    EXPECT_EQ(plain, Messages()) << takeOver;
  }
}

}  // namespace
}  // namespace extensions_test
}  // namespace vrx
