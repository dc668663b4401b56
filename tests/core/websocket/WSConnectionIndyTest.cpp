// The stream-bound WebSocket connection over the in-memory IO handler pair: exact
// bytes of the writers, the read loop with frames cut anywhere, both close
// directions, pings with the pending list, violations, other transports, HTTP
// answers and the decoded traffic log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/log/vrxWebSocket_Classes_IndyLog.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "platform/net/IOHandlerMemory.h"
#include "../../common/TestHex.h"

namespace vrx {
namespace ws_connection_indy_test {
namespace {

using test::Hex;

class TTestConnection final : public TvrxWSConnection_Indy {
public:
  int Handshakes = 0;
  using TvrxWSConnection_Indy::DoWriteBinary;
  using TvrxWSConnection_Indy::DoWriteText;
  using TvrxWSConnection_Indy::WriteBlock;

protected:
  void DoHandshake() override { ++Handshakes; }
};

// A connection bound to one end of a pair; the test plays the peer on the other.
struct Link {
  std::shared_ptr<TIdIOHandlerMemory> Local, Peer;
  std::shared_ptr<TTestConnection> Connection = std::make_shared<TTestConnection>();
  std::vector<std::string> Events;

  explicit Link(bool aServer = true, TwsTransport aTransport = trpRFC6455) {
    std::tie(Local, Peer) = TIdIOHandlerMemory::Pair();
    Connection->Transport = aTransport;
    Connection->Masked = !aServer;
    Connection->ReadTimeOut = 0;
    Connection->CloseWaitTimeOut = 50;
    Connection->SetEnabled(true);
    Connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(Local));
    Connection->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) {
      Events.push_back("text:" + aText);
    };
    Connection->OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      Events.push_back("binary:" + std::string(aData.Bytes().begin(), aData.Bytes().end()));
    };
    Connection->OnFragmented = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData, TOpcode,
                                      bool aMore) {
      Events.push_back("fragment:" + std::string(aData.Bytes().begin(), aData.Bytes().end()) + (aMore ? "+" : ""));
    };
  }
  // The peer sends aBytes; the connection's read loop runs once, as the read thread
  // does when input is buffered.
  void Feed(std::string_view aBytes, bool aServer = true) {
    Peer->Write(aBytes);
    while (Local->CheckForDataOnSource(0)) {
    }
    Connection->ReadData(aServer);
  }
  std::string Written() {
    std::string out;
    while (Peer->CheckForDataOnSource(0)) {
    }
    Peer->ReadBuffered(out, -1);
    return out;
  }
};

// A masked frame as a client sends it (key 01 02 03 04).
std::string Masked(uint8_t aFirst, std::string_view aPayload) {
  std::string out{char(aFirst), char(0x80 | aPayload.size())};
  const char key[4] = {1, 2, 3, 4};
  out.append(key, 4);
  for (size_t i = 0; i < aPayload.size(); ++i) out.push_back(char(aPayload[i] ^ key[i % 4]));
  return out;
}

TEST(WSConnectionIndy, WritersGiveExactFrames) {
  const struct {
    const char* Name;
    bool Binary;
    std::string Data;
    int32_t Size;
    TwsStreaming Streaming;
    std::string Expected;
  } cases[] = {
      {"one text frame", false, "Hello", 0, stmNone, Hex("81 05") + "Hello"},
      {"size equal to the length", false, "Hello", 5, stmNone, Hex("81 05") + "Hello"},
      {"text in fragments of 4", false, "0123456789", 4, stmNone,
       Hex("01 04") + "0123" + Hex("00 04") + "4567" + Hex("80 02") + "89"},
      {"multi-byte text cut by bytes", false, "\xC3\xA9\xC3\xA9", 3, stmNone,
       Hex("01 03 C3 A9 C3 80 01 A9")},
      {"first part", false, "ab", 0, stmFirst, Hex("01 02") + "ab"},
      {"middle part", false, "cd", 0, stmContinue, Hex("00 02") + "cd"},
      {"last part", false, "ef", 0, stmLast, Hex("80 02") + "ef"},
      {"remaining parts cut", false, "abcde", 2, stmContinueAndLast,
       Hex("00 02") + "ab" + Hex("00 02") + "cd" + Hex("80 01") + "e"},
      {"remaining part whole", false, "abc", 0, stmContinueAndLast, Hex("80 03") + "abc"},
      {"binary frame", true, Hex("00 FF"), 0, stmNone, Hex("82 02 00 FF")},
      {"binary in fragments", true, "abcde", 2, stmNone, Hex("02 02") + "ab" + Hex("00 02") + "cd" + Hex("80 01") + "e"},
      {"binary first part", true, "x", 0, stmFirst, Hex("02 01") + "x"},
      {"length 125", true, std::string(125, 'a'), 0, stmNone, Hex("82 7D") + std::string(125, 'a')},
      {"length 126", true, std::string(126, 'a'), 0, stmNone, Hex("82 7E 00 7E") + std::string(126, 'a')},
      {"length 65535", true, std::string(65535, 'a'), 0, stmNone, Hex("82 7E FF FF") + std::string(65535, 'a')},
      {"length 65536", true, std::string(65536, 'a'), 0, stmNone,
       Hex("82 7F 00 00 00 00 00 01 00 00") + std::string(65536, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Link link;
    // A later part continues a message this thread opened: an empty first part.
    const bool later = c.Streaming == stmContinue || c.Streaming == stmLast || c.Streaming == stmContinueAndLast;
    if (later) link.Connection->DoWriteText("", 0, stmFirst);
    if (c.Binary)
      link.Connection->DoWriteBinary(c.Data, c.Size, c.Streaming);
    else
      link.Connection->DoWriteText(c.Data, c.Size, c.Streaming);
    EXPECT_EQ(link.Written(), (later ? Hex("01 00") : std::string()) + c.Expected);
  }
}

TEST(WSConnectionIndy, ClientFramesAreMaskedAndNothingGoesOutBeforeTheHandshake) {
  Link client(false);
  client.Connection->WriteData("Hello");
  const std::string frame = client.Written();
  ASSERT_EQ(frame.size(), 11u);
  EXPECT_EQ(frame.substr(0, 2), Hex("81 85"));
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(char(frame[6 + i] ^ frame[2 + i % 4]), "Hello"[i]);

  Link early;
  early.Connection->SetEnabled(false);
  early.Connection->WriteData("x");
  EXPECT_EQ(early.Written(), "");
}

TEST(WSConnectionIndy, DeflateCompressesWholeMessagesOnly) {
  Link link;
  auto& ext = link.Connection->Extensions();
  ext.SetMode(appServer);
  ext.PerMessage_Deflate().SetEnabled(true);
  ext.DecodeExtensions("permessage-deflate");
  ASSERT_TRUE(ext.Compression());
  const std::string text(300, 'a');
  link.Connection->WriteData(text);
  const std::string whole = link.Written();
  EXPECT_EQ(uint8_t(whole[0]), 0xC1) << "FIN, RSV1, text";
  EXPECT_LT(whole.size(), text.size());
  link.Connection->WriteData("abcd", 2);
  EXPECT_EQ(link.Written(), Hex("01 02") + "ab" + Hex("80 02") + "cd") << "parts are sent plain";
  link.Connection->Ping("p");
  EXPECT_EQ(link.Written(), Hex("89 01") + "p");
  // A binary message with a fragment size is compressed once, before it is cut,
  // and marked on its first frame only.
  link.Connection->WriteBinary(std::string(1000, 'b'), 4);
  const std::string frames = link.Written();
  EXPECT_EQ(uint8_t(frames[0]), 0x42);
  EXPECT_EQ(uint8_t(frames[6]), 0x00);
  // Nothing to deflate: an empty message goes plain, never as RSV1 without data.
  link.Connection->WriteBinary(std::string(), 4);
  EXPECT_EQ(link.Written(), Hex("82 00"));
  link.Connection->WriteData("");
  EXPECT_EQ(link.Written(), Hex("81 00"));
}

TEST(WSConnectionIndy, ReadLoopGivesTheSameEventsForEveryCut) {
  const std::string input = Masked(0x81, "Hello") + Masked(0x82, std::string("\x00\xFF", 2)) +
                            Masked(0x01, "Hel") + Masked(0x89, "p") + Masked(0x80, "lo") + Masked(0x81, "");
  const std::vector<std::string> expected = {"text:Hello", std::string("binary:\x00\xFF", 9), "text:Hello", "text:"};
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    SCOPED_TRACE(cut);
    Link link;
    link.Feed(input.substr(0, cut));
    link.Feed(input.substr(cut));
    EXPECT_EQ(link.Events, expected);
    EXPECT_EQ(link.Written(), Hex("8A 01") + "p");
  }
  Link oneByte;
  for (char b : input) oneByte.Feed(std::string(1, b));
  EXPECT_EQ(oneByte.Events, expected);
}

// A read loop that waits for its bytes (ReadTimeOut > 0, as a reading thread's) reads
// small messages into a block of its own and feeds the reader from there; a block
// that comes back full hands the rest of the stream to the input buffer. Frames cut
// by the peer's writes, by the block's end and by the switch arrive whole and in order.
TEST(WSConnectionIndy, AWaitingReadLoopGivesTheSameEventsWhereverTheBytesAreCut) {
  std::string input;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string text(size_t(i % 23), char('a' + i % 26));
    input += Masked(0x81, text);
    expected.push_back("text:" + text);
    if (i == 17) input += Masked(0x89, "p");
  }
  const std::string big(700, 'B');  // longer than the block: its payload is due after it
  std::string bigFrame = {char(0x82), char(0xFE), char(big.size() >> 8), char(big.size() & 0xFF), 1, 2, 3, 4};
  for (size_t i = 0; i < big.size(); ++i) bigFrame.push_back(char(big[i] ^ (i % 4 + 1)));
  input += bigFrame + Masked(0x01, "Hel") + Masked(0x80, "lo");
  expected.push_back("binary:" + big);
  expected.push_back("text:Hello");
  for (size_t piece : {size_t(7), size_t(100), size_t(511), size_t(512), size_t(513), input.size()}) {
    SCOPED_TRACE(piece);
    Link link;
    link.Connection->ReadTimeOut = 1;
    for (size_t at = 0; at < input.size(); at += piece) {
      link.Peer->Write(input.substr(at, piece));
      link.Connection->ReadData(true);
    }
    EXPECT_EQ(link.Events, expected);
    EXPECT_EQ(link.Written(), Hex("8A 01") + "p");
    EXPECT_EQ(link.Connection->RecBytes.load(), int64_t(input.size())) << "every byte counted once";
  }
}

// A masked frame of any length.
std::string MaskedFrame(uint8_t aFirst, std::string_view aPayload) {
  std::string out{char(aFirst)};
  const uint64_t n = aPayload.size();
  if (n < 126) {
    out.push_back(char(0x80 | n));
  } else if (n < 65536) {
    out += {char(0x80 | 126), char(n >> 8), char(n & 0xFF)};
  } else {
    out.push_back(char(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(char((n >> shift) & 0xFF));
  }
  const char key[4] = {5, 6, 7, 8};
  out.append(key, 4);
  for (size_t i = 0; i < n; ++i) out.push_back(char(aPayload[i] ^ key[i % 4]));
  return out;
}

// A stream of small messages is read through the input buffer in wide reads; the
// header of a large frame makes them narrow again, so that the frame's rest is read
// straight into its message. Whatever size the reads have when a frame starts, and
// wherever the peer's writes cut the stream, every message arrives whole and in
// order: a large one after a run of small ones (its start inside a wide read), one
// that fits in a wide read, one just under the size read directly, a fragmented one,
// and small ones after each.
TEST(WSConnectionIndy, MessagesArriveWholeWhileReadsWidenAndNarrow) {
  std::string input;
  std::vector<std::string> expected;
  int next = 0;
  const auto payload = [&](size_t aSize) {
    std::string text(aSize, ' ');
    for (size_t i = 0; i < aSize; ++i) text[i] = char('a' + (i * 7 + size_t(next)) % 26);
    ++next;
    return text;
  };
  const auto smallRun = [&](int aCount) {
    for (int i = 0; i < aCount; ++i) {
      const std::string text = payload(size_t(40 + (i * 37) % 360));
      input += MaskedFrame(0x81, text);
      expected.push_back("text:" + text);
    }
  };
  const auto one = [&](uint8_t aFirst, size_t aSize) {
    const std::string data = payload(aSize);
    input += MaskedFrame(aFirst, data);
    expected.push_back((aFirst == 0x81 ? "text:" : "binary:") + data);
  };
  smallRun(400);
  one(0x82, 100 * 1024);
  smallRun(300);
  one(0x82, 40 * 1024);
  smallRun(5);
  one(0x81, 16 * 1024 - 1);
  smallRun(300);
  const std::string first = payload(70 * 1024), last = payload(30 * 1024);
  input += MaskedFrame(0x02, first) + MaskedFrame(0x89, "p") + MaskedFrame(0x80, last);
  expected.push_back("binary:" + first + last);
  smallRun(100);

  for (size_t piece : {size_t(1000), size_t(16 * 1024 - 1), size_t(16 * 1024 + 1), size_t(64 * 1024 + 3),
                       size_t(200 * 1024), input.size()}) {
    SCOPED_TRACE(piece);
    Link link;
    link.Connection->ReadTimeOut = 1;
    bool wide = false;
    for (size_t at = 0; at < input.size(); at += piece) {
      link.Peer->Write(input.substr(at, piece));
      link.Connection->ReadData(true);
      wide = wide || link.Local->MaxReadRoomBytes.load() > 16 * 1024;
    }
    EXPECT_TRUE(wide) << "the small messages were read wide";
    ASSERT_EQ(link.Events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(link.Events[i] == expected[i]) << "message " << i;
    EXPECT_EQ(link.Written(), Hex("8A 01") + "p");
    EXPECT_EQ(link.Connection->RecBytes.load(), int64_t(input.size())) << "every byte counted once";
  }
}

TEST(WSConnectionIndy, FragmentModesDeliverFragments) {
  const std::string input = Masked(0x01, "Hel") + Masked(0x80, "lo");
  const struct {
    TwsFragmentedMessages Mode;
    std::vector<std::string> Events;
  } cases[] = {{frgOnlyBuffer, {"text:Hello"}},
               {frgOnlyFragmented, {"fragment:Hel+", "fragment:lo"}},
               {frgAll, {"fragment:Hel+", "fragment:lo", "text:Hello"}}};
  for (const auto& c : cases) {
    Link link;
    link.Connection->FragmentedMessages = c.Mode;
    link.Feed(input);
    EXPECT_EQ(link.Events, c.Events);
  }
}

TEST(WSConnectionIndy, HandshakeStepRunsOncePerReadWhileNotEnabled) {
  Link link;
  link.Connection->SetEnabled(false);
  link.Feed("GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(link.Connection->Handshakes, 1);
  EXPECT_TRUE(link.Events.empty());
}

TEST(WSConnectionIndy, ReceivedCloseIsAnsweredWhateverCleanDisconnectSays) {
  for (bool clean : {true, false}) {
    SCOPED_TRACE(clean);
    Link link;
    link.Connection->CleanDisconnect = clean;
    link.Feed(Masked(0x88, Hex("03 E9") + "bye"));
    EXPECT_EQ(link.Written(), Hex("88 02 03 E8"));
    EXPECT_EQ(link.Connection->CloseCode(), 1001);
    EXPECT_EQ(link.Connection->CloseReason(), "bye");
    EXPECT_TRUE(link.Connection->Disconnected());
    EXPECT_FALSE(link.Local->Opened()) << "link dropped";
  }
}

TEST(WSConnectionIndy, CloseSendsTheCodeAndReadsOnUntilThePeerCloses) {
  const struct {
    int32_t Code;
    std::string Frame;
  } cases[] = {{1000, Hex("88 02 03 E8")}, {4000, Hex("88 02 0F A0")}};
  for (const auto& c : cases) {
    Link link;
    link.Connection->Close(c.Code);
    EXPECT_EQ(link.Written(), c.Frame);
    EXPECT_TRUE(link.Connection->Disconnected());
    EXPECT_TRUE(link.Local->Opened());
    link.Feed(Masked(0x81, "late") + Masked(0x88, Hex("03 E8")));
    EXPECT_TRUE(link.Events.empty()) << "data after our close is dropped";
    EXPECT_EQ(link.Written(), "") << "no second close";
    EXPECT_FALSE(link.Local->Opened());
  }
  Link tcp(true, trpTCP);
  tcp.Connection->Close();
  EXPECT_FALSE(tcp.Local->Opened()) << "raw TCP closes at once";
  EXPECT_EQ(tcp.Written(), "");
}

// A close on a link that is already going has nothing left to write to: what it asks
// for is under way, and it raises nothing. Before, a user's Close that met the link's
// drop raised "Error writing message Not Connected.". A write that fails on a link that
// stays is still an error.
TEST(WSConnectionIndy, ACloseOnALinkAlreadyGoingRaisesNothing) {
  const struct {
    const char* Name;
    std::function<void(Link&)> Go;
    bool Raises;
  } cases[] = {
      {"dropped here", [](Link& l) { l.Connection->DisconnectPeer(false); }, false},
      {"its socket closed", [](Link& l) { l.Local->Close(); }, false},
      {"a write that fails", [](Link& l) { l.Local->FailWriteAt(1); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Link link;
    c.Go(link);
    std::string error;
    try {
      link.Connection->Close(1001);
    } catch (const TvrxWSException& e) {
      error = e.Message();
    }
    EXPECT_EQ(!error.empty(), c.Raises) << error;
    EXPECT_TRUE(link.Connection->Disconnected());
  }
}

TEST(WSConnectionIndy, DisconnectWaitsForThePeersCloseOnlyWithCleanDisconnect) {
  Link plain;
  plain.Connection->CleanDisconnect = false;
  plain.Connection->Disconnect();
  EXPECT_EQ(plain.Written(), "");
  EXPECT_FALSE(plain.Local->Opened());

  Link clean;
  std::thread peer([&] {
    std::string got;
    while (got.size() < 4) {
      clean.Peer->CheckForDataOnSource(100);
      clean.Peer->ReadBuffered(got, -1);
    }
    clean.Peer->Write(Masked(0x88, Hex("03 E8")));
  });
  clean.Connection->CloseWaitTimeOut = 5000;
  clean.Connection->Disconnect();
  peer.join();
  EXPECT_FALSE(clean.Local->Opened());
  EXPECT_TRUE(clean.Connection->Disconnected());

  Link silent;  // a peer that never answers: the wait ends after CloseWaitTimeOut
  silent.Connection->Disconnect(1001);
  EXPECT_EQ(silent.Written(), Hex("88 02 03 E9"));
  EXPECT_FALSE(silent.Local->Opened());
}

TEST(WSConnectionIndy, ViolationClosesWithItsCodeAndRaisesWhenAsked) {
  const struct {
    const char* Name;
    std::string Input;
    int Code;
    std::string Text;
  } violations[] = {
      {"unmasked frame at a server", Hex("81 01") + "x", 1002, "Message is not masked"},
      {"invalid UTF-8", Masked(0x81, Hex("C3 28")), 1007, "Invalid UTF8 message"},
      {"reserved opcode", Masked(0x83, "x"), 1002, ""},
  };
  for (const auto& v : violations)
    for (bool clean : {true, false})
      for (bool raise : {true, false}) {
        SCOPED_TRACE(std::string(v.Name) + (clean ? " clean" : "") + (raise ? " raise" : ""));
        Link link;
        link.Connection->CleanDisconnect = clean;
        link.Connection->RaiseDisconnectExceptions = raise;
        bool raised = false;
        try {
          link.Feed(v.Input);
        } catch (const TvrxWSException& e) {
          raised = true;
          if (!v.Text.empty()) {
            EXPECT_NE(std::string(e.Message()).find(v.Text), std::string::npos) << e.Message();
          }
        }
        EXPECT_EQ(raised, raise);
        const std::string code{char(v.Code >> 8), char(v.Code & 0xFF)};
        EXPECT_EQ(link.Written(), clean ? Hex("88 02") + code : "");
        EXPECT_FALSE(link.Local->Opened());
        EXPECT_EQ(link.Connection->CloseCode(), v.Code);
        // A second disconnect neither writes nor raises.
        EXPECT_NO_THROW(link.Connection->DoDisconnect("again", 1002));
        EXPECT_EQ(link.Written(), "");
      }
}

TEST(WSConnectionIndy, PongsAnswerPendingPingsAndUnsolicitedOnesAreIgnored) {
  Link link;
  link.Connection->Ping("a");
  link.Connection->Ping("b");
  EXPECT_EQ(link.Written(), Hex("89 01") + "a" + Hex("89 01") + "b");
  EXPECT_EQ(link.Connection->QueuePingList().Count(), 2);
  link.Feed(Masked(0x8A, "b"));
  EXPECT_EQ(link.Connection->Pong(), "b");
  EXPECT_EQ(link.Connection->QueuePingList().Count(), 1);
  link.Feed(Masked(0x8A, "zz"));
  EXPECT_FALSE(link.Connection->Disconnected());
  EXPECT_EQ(link.Connection->Pong(), "b");
  EXPECT_GT(link.Connection->LastPong(), 0);
  EXPECT_THROW(link.Connection->Ping(std::string(126, 'x')), TvrxWSException);
  EXPECT_EQ(link.Written(), "");

  Link sse(true, trpSSE);
  sse.Connection->Ping("1");
  const std::string answer = sse.Written();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n", 0), 0u);
  EXPECT_NE(answer.find("\r\n\r\nevent: Ping\r\ndata: 1\r\n\r\n"), std::string::npos);
  EXPECT_EQ(sse.Connection->QueuePingList().Count(), 0);
  sse.Connection->WriteData("hello");
  EXPECT_EQ(sse.Written(), "data: hello\r\n\r\n") << "the stream header goes out once";
  // A ping text is data of the server's own event, never a field of its own.
  sse.Connection->Ping("x\nid: 9");
  EXPECT_EQ(sse.Written(), "event: Ping\r\ndata: x\r\ndata: id: 9\r\n\r\n");

  Link tcp(true, trpTCP);
  tcp.Connection->Ping("hb");
  EXPECT_EQ(tcp.Written(), "hb");
  EXPECT_EQ(tcp.Connection->QueuePingList().Count(), 0);
}

TEST(WSConnectionIndy, OtherTransportsReadAndWriteThroughTheSameConnection) {
  Link hixie(true, trpHixie76);
  hixie.Connection->Specification = spHixie76;
  hixie.Feed(Hex("00 48 69 FF 00 FF FF 00"));
  EXPECT_EQ(hixie.Events, (std::vector<std::string>{"text:Hi", "text:"}));
  EXPECT_EQ(hixie.Written(), Hex("FF 00"));
  hixie.Connection->WriteData("ok");
  EXPECT_EQ(hixie.Written(), Hex("00") + "ok" + Hex("FF"));

  Link tcp(true, trpTCP);
  tcp.Connection->TCPEndOfFrameScanBuffer = eofScanAllBytes;
  tcp.Connection->AddTCPEndOfFrame('\r');
  tcp.Connection->AddTCPEndOfFrame('\n');
  tcp.Feed("a\r\nb\r\nc");
  EXPECT_EQ(tcp.Events, (std::vector<std::string>{"binary:a\r\n", "binary:b\r\n"}));
  tcp.Feed("\r\n");
  EXPECT_EQ(tcp.Events.back(), "binary:c\r\n");
  tcp.Connection->WriteData("raw");
  EXPECT_EQ(tcp.Written(), "raw");

  Link h2(true, trpRFC8441);
  h2.Feed("anything");
  EXPECT_TRUE(h2.Events.empty());
  EXPECT_EQ(h2.Connection->GetInputBufferSize(), 0);
}

// Raw TCP connections that share a budget for their partial messages: each is charged
// what arrived without its marker, gives it back as its messages end, and the one
// whose bytes do not fit is dropped with nothing of the chunk delivered.
TEST(WSConnectionIndy, RawConnectionsShareOneBudgetForTheirPartialMessages) {
  auto budget = std::make_shared<TvrxByteBudget>(10);
  const auto raw = [&] {
    auto link = std::make_unique<Link>(true, trpTCP);
    link->Connection->TCPEndOfFrameScanBuffer = eofScanAllBytes;
    link->Connection->AddTCPEndOfFrame('\n');
    link->Connection->PartialMessageBudget = budget;
    return link;
  };
  auto a = raw();
  auto b = raw();
  a->Feed("123456");
  b->Feed("abcd");
  EXPECT_EQ(budget->Held(), 10);
  a->Feed("7\nxy");
  EXPECT_EQ(a->Events, std::vector<std::string>{"binary:1234567\n"});
  EXPECT_EQ(budget->Held(), 6);
  EXPECT_THROW(b->Feed("e\nfghijklmn"), TvrxWSException);
  EXPECT_TRUE(b->Events.empty());
  EXPECT_FALSE(b->Local->Opened());
  a->Feed("z\n");
  EXPECT_EQ(a->Events.back(), "binary:xyz\n");
  b.reset();
  EXPECT_EQ(budget->Held(), 0);
  // Within the budget nothing changes: every connection keeps its own message limit.
  a->Feed("0123456789\n");
  EXPECT_EQ(a->Events.back(), "binary:0123456789\n");
  a.reset();
  EXPECT_EQ(budget->Held(), 0);
}

// A text writer sends only UTF-8: anything else is refused before a byte goes out and
// the link stays; a message in parts is checked across them (a character may be cut
// between two parts); a raw TCP link takes any bytes, and binary is bytes anyway.
TEST(WSConnectionIndy, TextThatIsNotUTF8IsRefusedBeforeItIsSent) {
  struct TPart {
    std::string Text;
    TwsStreaming Streaming;
  };
  const struct {
    const char* Name;
    TwsTransport Transport;
    std::vector<TPart> Parts;
    std::string Written;  // what went out
    int Refused;          // how many parts were refused
  } cases[] = {
      {"UTF-8 text", trpRFC6455, {{"h\xC3\xA9", stmNone}}, Hex("81 03") + "h\xC3\xA9", 0},
      {"bytes FF FE", trpRFC6455, {{"a\xFF\xFE", stmNone}}, "", 1},
      {"a cut sequence", trpRFC6455, {{"a\xC3", stmNone}}, "", 1},
      {"an encoded surrogate", trpRFC6455, {{"\xED\xA0\x80", stmNone}}, "", 1},
      {"a character cut between two parts", trpRFC6455, {{"a\xC3", stmFirst}, {"\xA9", stmLast}},
       Hex("01 02") + "a\xC3" + Hex("80 01") + "\xA9", 0},
      {"a bad byte in the second part", trpRFC6455, {{"a", stmFirst}, {"\xFF", stmContinue}, {"b", stmLast}},
       Hex("01 01") + "a" + Hex("80 01") + "b", 1},
      {"a last part that leaves a character open", trpRFC6455, {{"a", stmFirst}, {"\xC3", stmLast}},
       Hex("01 01") + "a", 1},
      {"hixie-76", trpHixie76, {{"\xFF", stmNone}, {"ok", stmNone}}, Hex("00") + "ok" + Hex("FF"), 1},
      {"raw TCP", trpTCP, {{"a\xFF\xFE", stmNone}}, "a\xFF\xFE", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Link link(true, c.Transport);
    if (c.Transport == trpHixie76) link.Connection->Specification = spHixie76;
    int refused = 0;
    for (const TPart& part : c.Parts) {
      try {
        link.Connection->WriteData(part.Text, 0, part.Streaming);
      } catch (const EvrxWSTextNotUTF8& e) {
        EXPECT_EQ(e.Message(), "Error writing message The text is not valid UTF-8.");
        ++refused;
      }
    }
    EXPECT_EQ(refused, c.Refused);
    EXPECT_EQ(link.Written(), c.Written);
    EXPECT_FALSE(link.Connection->Disconnected());
  }
  Link binary;
  binary.Connection->WriteData(TvrxBytesStream(TBytes{0xFF, 0xFE}));
  EXPECT_EQ(binary.Written(), Hex("82 02 FF FE"));
}

TEST(WSConnectionIndy, Hixie76TextThatIsNotUTF8DropsTheLink) {
  Link hixie(true, trpHixie76);
  hixie.Connection->Specification = spHixie76;
  hixie.Connection->RaiseDisconnectExceptions = false;
  hixie.Feed(Hex("00 48 69 FF 00 C3 28 FF 00 48 FF"));
  EXPECT_EQ(hixie.Events, (std::vector<std::string>{"text:Hi"}));
  EXPECT_TRUE(hixie.Connection->Disconnected());
  EXPECT_FALSE(hixie.Local->Opened());
  EXPECT_EQ(hixie.Connection->CloseCode(), 1007);
  EXPECT_EQ(hixie.Written(), "") << "hixie-76 has no close code to send";
}

TEST(WSConnectionIndy, HttpAnswersAreOneBlockWithALength) {
  Link link;
  link.Connection->SendResponseHTTP(std::string("Hello"), "text/plain");
  EXPECT_EQ(link.Written(),
            "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/plain\r\n"
            "Server: vrxWebSockets 2023.2.0\r\nContent-Length: 5\r\n\r\nHello");
  link.Connection->AltSvc = "Alt-Svc: h2=\":443\"";
  link.Connection->SendResponseHTTP(std::string(""), "text/plain");
  EXPECT_NE(link.Written().find("Content-Type: text/plain\r\nAlt-Svc: h2=\":443\"\r\n"), std::string::npos);
  link.Connection->SendResponseHTTPStatus(404, "Not Found");
  EXPECT_EQ(link.Written(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  const TvrxStringList headers = {"X-A: 1"};
  link.Connection->SendResponseHTTPRedirect("/next", &headers);
  EXPECT_EQ(link.Written(),
            "HTTP/1.1 302 Moved Temporarily\r\nConnection: close\r\nLocation: /next\r\nX-A: 1\r\n"
            "Server: vrxWebSockets 2023.2.0\r\nContent-Length: 0\r\n\r\n");
  link.Connection->Transport = trpHTTP2;
  link.Connection->SendResponseHTTPStatus(200, "OK");
  EXPECT_EQ(link.Written(), "");
}

TEST(WSConnectionIndy, WriteFailuresAndAddresses) {
  Link link;
  EXPECT_EQ(link.Connection->IP(), "127.0.0.1");
  EXPECT_EQ(link.Connection->Port(), 50001);
  EXPECT_EQ(link.Connection->LocalPort(), 8080);
  link.Local->FailWriteAt(1);
  try {
    link.Connection->WriteData("x");
    FAIL() << "no exception";
  } catch (const TvrxWSException& e) {
    // One full stop: the socket error's text brings its own.
    EXPECT_EQ(e.Message(), "Error writing message Socket Error # 32 Broken pipe.");
  }
  link.Connection->WriteData("y");
  EXPECT_EQ(link.Written(), Hex("81 01") + "y") << "the lock and buffer were released";
  EXPECT_TRUE(link.Connection->Active());
  link.Local->FailReadAt(1);
  EXPECT_FALSE(link.Connection->Disconnected());
}

// A log file of this test's own: ctest runs the tests of this program side by side,
// each in its own process, and a shared name would mix their logs.
std::string TempLogName(const std::string& aBase) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + aBase + "_" + (test ? test->name() : "none") + "_" + std::to_string(::getpid()) + ".log";
}

std::string ReadFile(const std::string& aName) {
  std::ifstream in(aName, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WSConnectionIndy, DecodedTrafficLog) {
  const std::string name = TempLogName("wsindy_client");
  std::remove(name.c_str());
  {
    Link client(false);
    auto log = std::make_shared<TvrxWSIdLogFileClient>();
    log->FileName = name;
    log->UnMaskFrames = true;
    log->SetActive(true);
    client.Local->SetIntercept(log);
    // The opening request goes out through the frame writers' path: still logged.
    client.Connection->WriteBlock("GET /chat HTTP/1.1\r\nUpgrade: websocket\r\n\r\n");
    client.Connection->WriteData("hello");
    log->SetActive(false);
  }
  const std::string text = ReadFile(name);
  EXPECT_NE(text.find(": [text] hello\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(Hex("81 85")), std::string::npos) << "masked bytes are not logged";
  EXPECT_NE(text.find(": GET /chat HTTP/1.1\r\nUpgrade: websocket\r\n\r\n\r\n"), std::string::npos)
      << "the opening request is not logged";
  std::remove(name.c_str());

  const std::string serverName = TempLogName("wsindy_server");
  std::remove(serverName.c_str());
  {
    TvrxWSIdLogFileServer server;
    server.FileName = serverName;
    server.UnMaskFrames = true;
    server.SetActive(true);
    Link link;
    link.Local->SetIntercept(server.Accept());
    link.Connection->SetTCPConnection(link.Connection->GetTCPConnection());
    link.Feed(Masked(0x81, "hi"));
  }
  const std::string serverText = ReadFile(serverName);
  EXPECT_NE(serverText.find("127.0.0.1:50001 <<-- "), std::string::npos) << serverText;
  EXPECT_NE(serverText.find(": [text] hi\r\n"), std::string::npos) << serverText;
  std::remove(serverName.c_str());
  EXPECT_EQ(GetOpCodeText(opNone), "none");
  EXPECT_EQ(GetOpCodeText(opContinuation), "continuation");
}

// Both decoded logs write a message whole, the payloads of its frames joined and its
// frame headers apart, whatever its fragments or streamed parts: found with a token
// sent in 7-byte fragments (each fragment an entry) and a server whose log wrote the
// frame bytes it sent, headers inside the text, so that no rule knew the name.
TEST(WSConnectionIndy, DecodedLogsWriteEachMessageWhole) {
  const std::string secret = "FRAGSECRETzq9";
  const std::string message = "{\"user\":\"alice\",\"token\":\"" + secret + "\"}";
  const std::string clientName = TempLogName("wsindy_parts_client");
  const std::string serverName = TempLogName("wsindy_parts_server");
  std::remove(clientName.c_str());
  std::remove(serverName.c_str());
  size_t messages = 0;
  {
    Link client(false);
    auto log = std::make_shared<TvrxWSIdLogFileClient>();
    log->FileName = clientName;
    log->UnMaskFrames = true;
    log->SetActive(true);
    client.Local->SetIntercept(log);
    TvrxWSIdLogFileServer serverLog;
    serverLog.FileName = serverName;
    serverLog.UnMaskFrames = true;
    serverLog.SetActive(true);
    Link server;
    server.Local->SetIntercept(serverLog.Accept());
    server.Connection->SetTCPConnection(server.Connection->GetTCPConnection());
    server.Connection->WriteBlock("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
    for (Link* link : {&client, &server}) {
      for (size_t size = 1; size <= message.size(); ++size) link->Connection->WriteData(message, int32_t(size));
      // Streamed parts, the value cut in the middle; a ping between them.
      const size_t cut = message.find(secret) + 5;
      link->Connection->WriteData(message.substr(0, cut), 0, stmFirst);
      link->Connection->Ping("p");
      link->Connection->WriteData(message.substr(cut), 0, stmLast);
      link->Written();
    }
    messages = message.size() + 1;
  }
  for (const std::string& name : {clientName, serverName}) {
    SCOPED_TRACE(name);
    const std::string text = ReadFile(name);
    for (size_t at = 0; at + 4 <= secret.size(); ++at)
      ASSERT_EQ(text.find(secret.substr(at, 4)), std::string::npos) << text;
    size_t whole = 0;
    for (size_t at = text.find("[text] {\"user\":\"alice\",\"token\":\"***\"}\r\n"); at != std::string::npos;
         at = text.find("[text] {\"user", at + 1))
      ++whole;
    EXPECT_EQ(whole, messages) << text;
    EXPECT_NE(text.find("[ping] p\r\n"), std::string::npos) << text;
    std::remove(name.c_str());
  }
}

// However the connection delivers a message (whole, only its fragments, both), the
// decoded log writes it once, whole, its fragments joined. Found with fragments
// delivered alone, which the log never wrote.
TEST(WSConnectionIndy, TheDecodedLogWritesAReceivedMessageOnceInEveryFragmentMode) {
  const std::string secret = "FRAGSECRETzq9";
  const std::string input = Masked(0x01, "{\"token\":\"" + secret.substr(0, 5)) + Masked(0x89, "p") +
                            Masked(0x80, secret.substr(5) + "\"}\n") + Masked(0x81, "{\"n\":1}");
  for (const TwsFragmentedMessages mode : {frgOnlyBuffer, frgOnlyFragmented, frgAll}) {
    SCOPED_TRACE(int(mode));
    const std::string name = TempLogName("wsindy_fragment_modes");
    std::remove(name.c_str());
    {
      TvrxWSIdLogFileServer server;
      server.FileName = name;
      server.UnMaskFrames = true;
      server.SetActive(true);
      Link link;
      link.Local->SetIntercept(server.Accept());
      link.Connection->SetTCPConnection(link.Connection->GetTCPConnection());
      link.Connection->FragmentedMessages = mode;
      link.Feed(input);
    }
    const std::string text = ReadFile(name);
    for (size_t at = 0; at + 4 <= secret.size(); ++at)
      ASSERT_EQ(text.find(secret.substr(at, 4)), std::string::npos) << text;
    for (const char* entry : {": [text] {\"token\":\"***\"}\n\r\n", ": [text] {\"n\":1}\r\n", ": [ping] p\r\n"}) {
      const size_t at = text.find(entry);
      ASSERT_NE(at, std::string::npos) << entry << " in " << text;
      EXPECT_EQ(text.find(entry, at + 1), std::string::npos) << entry << " twice in " << text;
    }
    std::remove(name.c_str());
  }
}

// A text event that closes the connection: the messages after it in the same read are
// dropped, whether the decoded traffic log is on (it still logs them, as received) or
// off; each takes its own way from the reader to the event.
TEST(WSConnectionIndy, ATextEventThatClosesDropsTheRestOfItsRead) {
  for (bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "decoded log" : "no log");
    const std::string name = TempLogName("wsindy_close_in_event");
    std::remove(name.c_str());
    {
      TvrxWSIdLogFileServer server;
      server.FileName = name;
      server.UnMaskFrames = true;
      server.SetActive(logged);
      Link link;
      if (logged) {
        link.Local->SetIntercept(server.Accept());
        link.Connection->SetTCPConnection(link.Connection->GetTCPConnection());
      }
      link.Connection->OnMessage = [&link](const TvrxWSConnectionPtr& aConnection, const std::string& aText) {
        link.Events.push_back("text:" + aText);
        if (aText == "stop") aConnection->Close(1000);
      };
      link.Feed(Masked(0x81, "a") + Masked(0x81, "stop") + Masked(0x81, "b") + Masked(0x82, "c") +
                Masked(0x81, "d"));
      EXPECT_EQ(link.Events, (std::vector<std::string>{"text:a", "text:stop"}));
      EXPECT_TRUE(link.Connection->Disconnected());
      EXPECT_EQ(link.Written(), Hex("88 02 03 E8"));
    }
    const std::string text = ReadFile(name);
    if (logged) {
      // Each message is written at once, in order. Plain text without a line end may
      // end in a hidden name's first part ("a" of Authorization, "stop" of password,
      // "c" of Cookie): the start of the message after it is hidden, as it may go on.
      size_t at = 0;
      for (const char* entry : {": [text] a\r\n", ": [text] ***\r\n", ": [text] ***\r\n", ": [binary] c\r\n",
                                ": [text] ***\r\n"}) {
        at = text.find(entry, at);
        ASSERT_NE(at, std::string::npos) << entry << " in " << text;
        ++at;
      }
    } else {
      EXPECT_EQ(text, "");
    }
    std::remove(name.c_str());
  }
}

// Whatever way the bytes are cut, the raw log reads the same heads and headers; bytes
// that are no HTTP (a raw TCP link) go out at their line ends, never where a read
// ended.
TEST(WSRawLogReader, ReadsHeadsAndFrameHeadersAcrossEveryCut) {
  const std::string proxied = "CONNECT h:443 HTTP/1.1\r\n\r\n";
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string frames = Hex("81 85 01 02 03 04") + "abcde" + Hex("02 FE 01 00 0A 0B 0C 0D") +
                             std::string(256, 'x') + Hex("88 02 03 E8") + Hex("01 7F 00 00 00 00 00 01 00 00") +
                             std::string(65536, 'y');
  const std::vector<std::string> expected = {proxied,
                                             head,
                                             "[frame] FIN text masked 5 bytes",
                                             "[frame] binary masked 256 bytes",
                                             "[frame] FIN close 2 bytes",
                                             "[frame] text 65536 bytes"};
  const std::string all = proxied + head + frames;
  for (size_t cut : {size_t(1), size_t(3), size_t(7), size_t(29), size_t(1000), all.size()}) {
    SCOPED_TRACE(cut);
    TvrxWSRawLogReader reader;
    std::vector<std::string> lines;
    for (size_t at = 0; at < all.size(); at += cut)
      for (std::string& l : reader.Feed(std::string_view(all).substr(at, cut))) lines.push_back(std::move(l));
    EXPECT_EQ(lines, expected);
  }
  TvrxWSRawLogReader tcp;
  EXPECT_EQ(tcp.Feed("{\"user\":\"a\",\"pass"), std::vector<std::string>{});
  EXPECT_EQ(tcp.Feed("word\":\"s3cr3t\"}\nnext"), std::vector<std::string>{"{\"user\":\"a\",\"password\":\"s3cr3t\"}\n"});
  EXPECT_EQ(tcp.Finish(), std::vector<std::string>{"next"});
  tcp.Reset();
  EXPECT_EQ(tcp.Feed("HTTP/1.1 101 OK\r\n\r\n" + Hex("81 00")),
            (std::vector<std::string>{"HTTP/1.1 101 OK\r\n\r\n", "[frame] FIN text 0 bytes"}));
}

// A head longer than the readers take is no head the log can end: it is hidden, with
// what follows it, never written in pieces (a piece could hold a secret without its
// name). Found with a head of a bit more than the raw log's old 16 KiB cut, whose
// Authorization value fell across the cut.
TEST(WSRawLogReader, AHeadPastTheReadersBoundIsHiddenWithTheRest) {
  const std::string head = "GET / HTTP/1.1\r\nX-Pad: " + std::string(kMaxLogHeadBytes, 'p') +
                           "\r\nAuthorization: Bearer RAWSECRET9\r\n\r\n";
  for (size_t cut : {size_t(1000), size_t(16384), head.size()}) {
    SCOPED_TRACE(cut);
    TvrxWSRawLogReader reader;
    std::vector<std::string> lines;
    const std::string all = head + Hex("81 00");
    for (size_t at = 0; at < all.size(); at += cut)
      for (std::string& l : reader.Feed(std::string_view(all).substr(at, cut))) lines.push_back(std::move(l));
    EXPECT_EQ(lines, std::vector<std::string>{"***"});
  }
  TvrxWSRawLogReader raised;
  raised.SetMaxHeadBytes(2 * kMaxLogHeadBytes);
  EXPECT_EQ(raised.Feed(head), std::vector<std::string>{head});
}

// The lines a client's log (decoded, or raw without aUnMaskFrames) shows for what went
// through it while aRun drove the client.
std::string ClientLogOf(const std::function<void(Link&, TvrxWSIdLogFileClient&)>& aRun, bool aUnMaskFrames = true) {
  const std::string name = TempLogName("wsindy_close");
  std::remove(name.c_str());
  {
    Link client(false);
    client.Connection->RaiseDisconnectExceptions = false;
    auto log = std::make_shared<TvrxWSIdLogFileClient>();
    log->FileName = name;
    log->UnMaskFrames = aUnMaskFrames;
    log->SetActive(true);
    client.Local->SetIntercept(log);
    aRun(client, *log);
    log->SetActive(false);
  }
  std::string text = ReadFile(name);
  std::remove(name.c_str());
  return text;
}

// The raw log (UnMaskFrames off) shows heads and frame headers, never a payload: a
// masked frame carries its key, so its bytes are as good as the text.
TEST(WSConnectionIndy, RawTrafficLogShowsFrameHeadersOnly) {
  const std::string text = ClientLogOf(
      [](Link& aClient, TvrxWSIdLogFileClient& aLog) {
        aLog.Connect();
        aClient.Connection->WriteBlock("GET /chat HTTP/1.1\r\nHost: h\r\nCookie: s=1\r\n\r\n");
        aClient.Connection->WriteData("secret-password");
        // What the read thread hands the intercept.
        std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + Hex("81 0C") +
                             "secret-token" + Hex("89 00");
        aLog.Receive(answer);
      },
      false);
  EXPECT_NE(text.find(": GET /chat HTTP/1.1\r\nHost: h\r\nCookie: ***\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": [frame] FIN text masked 15 bytes\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": HTTP/1.1 101 Switching Protocols\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": [frame] FIN text 12 bytes\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": [frame] FIN ping 0 bytes\r\n"), std::string::npos) << text;
  for (const char* secret : {"secret-", "\x81\x8f", "\x81\x0c"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// Close frames appear in the traffic log like every other frame: our own close,
// our answer to the peer's close and the close of a violation.
TEST(WSConnectionIndy, CloseFramesWeSendAreLogged) {
  const struct {
    const char* Name;
    std::function<void(Link&)> Run;
    std::string Line;
  } cases[] = {
      {"our close", [](Link& l) { l.Connection->Close(4000); }, ": [close] " + Hex("0F A0") + "\r\n"},
      {"our close without a code", [](Link& l) { l.Connection->Close(-1); }, ": [close] \r\n"},
      {"our close on disconnect", [](Link& l) { l.Connection->Disconnect(1001); }, ": [close] " + Hex("03 E9") + "\r\n"},
      {"answer to the peer's close", [](Link& l) { l.Feed(Hex("88 00"), false); }, ": [close] " + Hex("03 E8") + "\r\n"},
      {"close of a violation", [](Link& l) { l.Feed(Hex("83 00"), false); }, ": [close] " + Hex("03 EA") + "\r\n"},
      {"pong answer", [](Link& l) { l.Feed(Hex("89 01") + "p", false); }, ": [pong] p\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string text = ClientLogOf([&](Link& l, TvrxWSIdLogFileClient&) { c.Run(l); });
    EXPECT_NE(text.find(c.Line), std::string::npos) << text;
    EXPECT_EQ(text.find(c.Line), text.rfind(c.Line)) << "logged once: " << text;
  }
  // After our close the peer's ping gets no pong, and the log shows none.
  const std::string late = ClientLogOf([](Link& l, TvrxWSIdLogFileClient&) {
    l.Connection->Close();
    l.Feed(Hex("89 01") + "p", false);
  });
  EXPECT_EQ(late.find("[pong]"), std::string::npos) << late;
}

TEST(WSConnectionIndy, Hixie76KeysRaiseOnAKeyWithoutSpaces) {
  uint32_t number = 0, spaces = 0;
  EXPECT_NO_THROW(vrxHixie76KeyNumber("1 2", number, spaces));
  EXPECT_EQ(number, 12u);
  EXPECT_EQ(spaces, 1u);
  try {
    vrxHixie76KeyNumber("123", number, spaces);
    FAIL();
  } catch (const TvrxWSException& e) {
    EXPECT_EQ(e.Message(), "Error decoding sec-webSocket-key.");
  }
  EXPECT_THROW(vrxHixie76Answer("1 2", "34", "abcdefgh"), TvrxWSException);
  EXPECT_EQ(vrxHixie76Answer("1 2", "3 4", "abcdefgh").size(), 16u);
}

}  // namespace
}  // namespace ws_connection_indy_test
}  // namespace vrx
