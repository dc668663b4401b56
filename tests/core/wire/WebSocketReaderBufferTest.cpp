// What the frame reader keeps in memory: a payload read straight into the message
// buffer lands once, a received message is handed on without a copy when the handler
// takes it, its container serves the next message once given back, and memory kept
// for a large message goes after a run of much smaller ones or when the connection
// is idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/wire/vrxWebSocket_FrameReader.h"
#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx {
namespace web_socket_reader_buffer_test {
namespace {

// A binary message of aLength bytes in frames of aFrameBytes (one frame when 0).
std::string Message(size_t aLength, size_t aFrameBytes, bool aMasked = false) {
  std::string payload(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) payload[i] = char(i * 7);
  std::string out;
  const size_t step = aFrameBytes ? aFrameBytes : aLength;
  for (size_t at = 0; at == 0 || at < aLength; at += step) {
    const size_t n = std::min(step, aLength - at);
    AppendFrame(out, at == 0 ? TwsFrameOp::Binary : TwsFrameOp::Continuation,
                std::string_view(payload).substr(at, n), aMasked, at + n < aLength);
  }
  return out;
}

// Takes each message (as the wire protocol does) unless Look is set; with fragments
// delivered it remembers where the last frame of the message lay.
class TReaderHandler final : public IvrxWSFrameReaderHandler {
public:
  TvrxWSFrameReader* Reader = nullptr;
  bool Look = false;
  std::vector<TBytes> Taken;
  std::vector<size_t> Sizes;
  const char* LastFrameData = nullptr;
  size_t LastFrameSize = 0;

  void OnReadMessage(TwsFrameOp, std::string_view aPayload) override {
    Sizes.push_back(aPayload.size());
    if (!Look) Reader->TakeBinary(Taken.emplace_back());
  }
  void OnReadFragment(TwsFrameOp, std::string_view aPayload, bool) override {
    LastFrameData = aPayload.data();
    LastFrameSize = aPayload.size();
  }
  void OnReadPing(std::string_view) override {}
  void OnReadPong(std::string_view) override {}
  void OnReadClose(int, std::string_view) override {}
  void OnReadViolation(TwsViolation, std::string_view) override {}
};

void Feed(TvrxWSFrameReader& aReader, std::string aInput, size_t aPiece) {
  for (size_t at = 0; at < aInput.size(); at += aPiece)
    aReader.ReceiveData(reinterpret_cast<uint8_t*>(aInput.data()) + at, std::min(aPiece, aInput.size() - at));
}

// As a connection reading a socket: headers through ReceiveData, payloads straight
// into the message buffer in reads of at most aRead bytes. Returns where each direct
// read wrote.
std::vector<const uint8_t*> FeedDirect(TvrxWSFrameReader& aReader, std::string aInput, size_t aRead) {
  std::vector<const uint8_t*> writes;
  auto* bytes = reinterpret_cast<uint8_t*>(aInput.data());
  for (size_t pos = 0; pos < aInput.size();) {
    size_t room = 0;
    if (uint8_t* at = aReader.PayloadRoom(room)) {
      const size_t n = std::min({room, aRead, aInput.size() - pos});
      std::memcpy(at, bytes + pos, n);
      writes.push_back(at);
      aReader.PayloadReceived(n);
      pos += n;
    } else {
      pos += aReader.ReadFrame(bytes + pos, aInput.size() - pos);
    }
  }
  return writes;
}

struct TReader {
  TReaderHandler Handler;
  TvrxWSFrameReader Reader{Handler, {}};
  TReader() { Handler.Reader = &Reader; }
};

// The payload is read straight into the buffer the event then takes: one message
// buffer, sized from the frame's header, no copy after the read.
TEST(FrameReaderBuffer, ADirectlyReadPayloadIsTheTakenMessage) {
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "unmasked");
    TReader r;
    r.Reader.Options().MasksForbidden = false;
    const size_t length = 300 << 10;
    const auto writes = FeedDirect(r.Reader, Message(length, 0, masked), 64 << 10);
    ASSERT_EQ(r.Handler.Taken.size(), 1u);
    const TBytes& taken = r.Handler.Taken[0];
    ASSERT_EQ(taken.size(), length);
    ASSERT_GE(writes.size(), 2u);
    for (size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i], writes[0] + i * (64 << 10)) << "one buffer";
    EXPECT_EQ(taken.data(), writes[0]) << "the buffer itself, moved";
    bool same = true;
    for (size_t i = 0; i < length; ++i) same = same && taken[i] == uint8_t(i * 7);
    EXPECT_TRUE(same) << "bytes arrived changed";
    EXPECT_LT(r.Reader.BufferCapacity(), 64u) << "the reader no longer holds it";
  }
}

// A container given back serves the next message of its size: its bytes are written
// where the previous message's were, without new memory.
TEST(FrameReaderBuffer, AGivenBackBufferServesTheNextMessage) {
  const struct {
    const char* Name;
    size_t FrameBytes;  // the messages' frames (0: one frame)
  } cases[] = {{"one frame", 0}, {"frames of 4 KiB", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TReader r;
    const size_t length = 1 << 20;
    FeedDirect(r.Reader, Message(length, c.FrameBytes), 256 << 10);
    ASSERT_EQ(r.Handler.Taken.size(), 1u);
    const uint8_t* first = r.Handler.Taken[0].data();
    r.Reader.GiveBack(std::move(r.Handler.Taken[0]));
    const auto writes = FeedDirect(r.Reader, Message(length, c.FrameBytes), 256 << 10);
    ASSERT_EQ(r.Handler.Taken.size(), 2u);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], first);
    EXPECT_EQ(r.Handler.Taken[1].data(), first);
  }
}

// Memory kept after a message: up to 1 MiB always, the last large message's size
// while messages stay large, released after a run of much smaller messages or when
// the connection is idle.
TEST(FrameReaderBuffer, KeepsMemoryForLargeMessagesUntilSmallOnesOrIdleness) {
  const size_t big = 4 << 20;
  const struct {
    const char* Name;
    size_t SmallMessages;  // 20-byte messages after the large one
    bool Idle;
    bool Kept;
  } cases[] = {
      {"right after the large message", 0, false, true},
      {"after fewer small messages than the limit", kwsSmallMessagesBeforeRelease - 1, false, true},
      {"after a run of small messages", kwsSmallMessagesBeforeRelease, false, false},
      {"when idle", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TReader r;
    Feed(r.Reader, Message(big, 64 << 10), 16 << 10);
    r.Reader.GiveBack(std::move(r.Handler.Taken.back()));
    for (size_t i = 0; i < c.SmallMessages; ++i) {
      Feed(r.Reader, Message(20, 0), 64);
      r.Reader.GiveBack(std::move(r.Handler.Taken.back()));
    }
    if (c.Idle) r.Reader.ReleaseBuffers();
    if (c.Kept)
      EXPECT_GE(r.Reader.BufferCapacity(), big);
    else
      EXPECT_LE(r.Reader.BufferCapacity(), kwsKeptBufferBytes);
  }
}

// The same rules when nobody takes the messages (only fragments delivered, or a
// handler that only looks): the memory stays with the reader and is counted there.
TEST(FrameReaderBuffer, MessagesNotTakenCountToo) {
  for (bool onlyFragments : {false, true}) {
    SCOPED_TRACE(onlyFragments ? "fragments only" : "looked at");
    TReaderHandler handler;
    handler.Look = true;
    TvrxWSFrameReaderOptions options;
    options.DeliverFragments = onlyFragments;
    options.DeliverMessages = !onlyFragments;
    TvrxWSFrameReader reader(handler, options);
    Feed(reader, Message(2 << 20, 0), 16 << 10);
    EXPECT_GE(reader.BufferCapacity(), size_t(2 << 20));
    for (size_t i = 0; i < kwsSmallMessagesBeforeRelease; ++i) Feed(reader, Message(20, 4), 64);
    EXPECT_LE(reader.BufferCapacity(), kwsKeptBufferBytes);
  }
}

// A gathered message is the reader's buffer moved out: the container the handler
// takes holds the very bytes the last fragment was read into. A one-frame message
// read whole from the input is copied out of the input.
TEST(FrameReaderBuffer, ATakenMessageIsTheReadersBufferMoved) {
  TReaderHandler handler;
  TvrxWSFrameReaderOptions options;
  options.DeliverFragments = true;
  TvrxWSFrameReader reader(handler, options);
  handler.Reader = &reader;
  const size_t length = 300 << 10;
  Feed(reader, Message(length, 64 << 10), 4096);
  ASSERT_EQ(handler.Taken.size(), 1u);
  const TBytes& taken = handler.Taken[0];
  ASSERT_EQ(taken.size(), length);
  EXPECT_EQ(reinterpret_cast<const char*>(taken.data()) + length - handler.LastFrameSize, handler.LastFrameData);

  std::string input = Message(5, 0);
  reader.ReceiveData(reinterpret_cast<uint8_t*>(input.data()), input.size());
  ASSERT_EQ(handler.Taken.size(), 2u);
  EXPECT_EQ(handler.Taken[1], (TBytes{0x00, 0x07, 0x0E, 0x15, 0x1C}));
}

// The messages of one read are all taken before any comes back, as a connection's
// pass does: given back, their containers serve the next read's messages, each its own,
// rather than only some of them being kept and the rest of each read taking new memory
// (freed again after the events). A stream of small messages is read in 64 KiB.
TEST(FrameReaderBuffer, TheContainersOfOneReadServeTheNextRead) {
  const struct {
    size_t Messages, Length;
  } cases[] = {{8, 300}, {(64 << 10) / 302, 300}, {(64 << 10) / 258, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Messages) + " messages of " + std::to_string(c.Length));
    TReader r;
    std::string input;
    for (size_t i = 0; i < c.Messages; ++i) input += Message(c.Length, 0);
    std::vector<const uint8_t*> first;
    for (int read = 0; read < 3; ++read) {
      SCOPED_TRACE(read);
      Feed(r.Reader, input, input.size());
      ASSERT_EQ(r.Handler.Taken.size(), c.Messages);
      std::vector<const uint8_t*> memory;
      for (TBytes& taken : r.Handler.Taken) {
        EXPECT_EQ(taken.size(), c.Length);
        EXPECT_EQ(taken[c.Length - 1], uint8_t((c.Length - 1) * 7));
        memory.push_back(taken.data());
        r.Reader.GiveBack(std::move(taken));
      }
      r.Handler.Taken.clear();
      EXPECT_GE(r.Reader.BufferCapacity(), c.Messages * c.Length) << "every container kept";
      std::sort(memory.begin(), memory.end());
      EXPECT_EQ(std::unique(memory.begin(), memory.end()), memory.end()) << "each message its own container";
      if (read == 0)
        first = memory;
      else
        EXPECT_EQ(memory, first) << "the same containers again";
    }
    r.Reader.ReleaseBuffers();
    EXPECT_LT(r.Reader.BufferCapacity(), 64u) << "spares go when the connection is idle";
  }
}

// What spares keep is bounded in number and in bytes, however many messages one
// read brings and however large they are.
TEST(FrameReaderBuffer, SparesAreBounded) {
  for (const size_t length : {size_t(100), size_t(4000), size_t(16 << 10)}) {
    SCOPED_TRACE(length);
    TReader r;
    std::string input;
    for (size_t i = 0; i < 600; ++i) input += Message(length, 0);
    Feed(r.Reader, input, input.size());
    ASSERT_EQ(r.Handler.Taken.size(), 600u);
    for (TBytes& taken : r.Handler.Taken) r.Reader.GiveBack(std::move(taken));
    r.Handler.Taken.clear();
    EXPECT_LE(r.Reader.BufferCapacity(), kwsSpareBytes + (16 << 10) + 2 * length);
  }
}

// A message's payload that names it (aNumber) from its first byte to its last, so that
// bytes of any other message, or left over from one, show.
std::string Numbered(size_t aNumber, size_t aLength, bool aASCII) {
  std::string payload = "#" + std::to_string(aNumber) + ":";
  while (payload.size() < aLength) payload += aASCII ? std::string(1, char('a' + aNumber % 26)) : "\xC3\xA9";
  payload.resize(aLength);
  // a character cut at the end would make it invalid text
  if (!payload.empty() && uint8_t(payload.back()) == 0xC3) payload.back() = 'z';
  return payload;
}

// As a connection's read steps drive the wire protocol: the messages of each read
// become events, are raised, and all their containers go back in one call before the
// next read. Random reads (fixed seed) of texts, ASCII or not, binaries, empty ones,
// sizes that grow past the container a message reuses, fragmented messages and pings
// between them, cut anywhere: every event holds exactly its own message's bytes, and
// the events are gone once given back.
TEST(FrameReaderBuffer, ContainersGivenBackPerReadHoldOnlyTheirOwnMessage) {
  std::mt19937 rng(20261214);
  TvrxWSProtocolOptions options;
  options.Reader.MasksForbidden = true;
  TvrxWSWireProtocol protocol(options);
  std::vector<TvrxWSEvent> events;
  size_t number = 0, checked = 0;
  for (int read = 0; read < 80; ++read) {
    std::string input;
    std::vector<std::string> expected;
    const size_t count = 1 + rng() % 300;
    for (size_t i = 0; i < count; ++i) {
      const size_t length = rng() % 6 == 0 ? rng() % 3000 : rng() % 400;
      const unsigned kind = rng() % 8;
      const std::string payload = Numbered(++number, kind == 4 ? 0 : length, kind != 1);
      if (kind == 0) {
        AppendFrame(input, TwsFrameOp::Binary, payload, false);
        expected.push_back("binary " + payload);
        continue;
      }
      if (kind == 2 && payload.size() > 1) {
        const size_t half = payload.size() / 2;
        AppendFrame(input, TwsFrameOp::Text, std::string_view(payload).substr(0, half), false, true);
        AppendFrame(input, TwsFrameOp::Ping, "p", false);
        AppendFrame(input, TwsFrameOp::Continuation, std::string_view(payload).substr(half), false);
      } else {
        if (kind == 3) AppendFrame(input, TwsFrameOp::Ping, "p", false);
        AppendFrame(input, TwsFrameOp::Text, payload, false);
      }
      expected.push_back("text " + payload);
    }
    // one read step, or two with the cut anywhere (a message then arrives in pieces)
    const size_t cut = rng() % 2 ? input.size() : rng() % (input.size() + 1);
    std::vector<std::string> seen;
    for (const auto& [at, n] : {std::pair(size_t(0), cut), std::pair(cut, input.size() - cut)}) {
      protocol.ReceiveData(reinterpret_cast<uint8_t*>(input.data()) + at, n);
      protocol.EventsReceived(events);
      for (const TvrxWSEvent& event : events)
        if (event.Kind == TwsEventKind::Message)
          seen.push_back((event.Op == TwsFrameOp::Binary ? "binary " : "text ") + std::string(event.Payload()));
      protocol.GiveBack(events);
      EXPECT_TRUE(events.empty());
    }
    ASSERT_EQ(seen.size(), expected.size()) << "read " << read;
    for (size_t i = 0; i < seen.size(); ++i, ++checked)
      ASSERT_EQ(seen[i], expected[i]) << "read " << read << ", message " << i;
    EXPECT_LE(protocol.Reader().BufferCapacity(), 2 * kwsSpareBytes + 4 * 6000);
  }
  EXPECT_EQ(checked, number);
  EXPECT_FALSE(protocol.IsInputStopped());
}

// The memory rules hold for texts, whose containers are given back a read at a time:
// spares are bounded in number, every container of a read within the limits serves
// the next read, and memory kept for a large message goes after a run of much smaller
// ones or when the connection is idle (a text buffer's memory too: a std::string
// assigned an empty one keeps it).
TEST(FrameReaderBuffer, ContainersGivenBackPerReadKeepTheMemoryRules) {
  const size_t big = 4 << 20;
  const struct {
    const char* Name;
    size_t First;  // the first read's one message, 0 for none
    size_t Messages, Length;  // the second read's messages
    bool Idle;  // the connection goes idle after the second read
    size_t AtLeast, AtMost;  // what the reader keeps after the second read
  } cases[] = {
      {"a read's containers kept", 0, 200, 100, false, 200 * 100, 2 * 200 * 100},
      {"spares bounded in number", 0, 1000, 100, false, 0, (kwsSpareContainers + 1) * 2 * 100},
      {"large memory kept after fewer small messages than the limit", big, kwsSmallMessagesBeforeRelease - 1, 20,
       false, big, SIZE_MAX},
      {"large memory gone after a run of small messages", big, kwsSmallMessagesBeforeRelease, 20, false, 0,
       kwsKeptBufferBytes},
      {"large memory gone when idle", big, 0, 0, true, 0, kwsKeptBufferBytes},
      {"small containers gone when idle", 0, 200, 100, true, 0, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSProtocolOptions options;
    options.Reader.MasksForbidden = true;
    TvrxWSWireProtocol protocol(options);
    std::vector<TvrxWSEvent> events;
    std::string input;
    if (c.First > 0) {
      AppendFrame(input, TwsFrameOp::Text, std::string(c.First, 'L'), false);
      protocol.ReceiveData(input);
      protocol.EventsReceived(events);
      ASSERT_EQ(events.size(), 1u);
      protocol.GiveBack(events);
      input.clear();
    }
    for (size_t i = 0; i < c.Messages; ++i) AppendFrame(input, TwsFrameOp::Text, Numbered(i, c.Length, true), false);
    protocol.ReceiveData(input);
    protocol.EventsReceived(events);
    ASSERT_EQ(events.size(), c.Messages);
    protocol.GiveBack(events);
    if (c.Idle) protocol.Reader().ReleaseBuffers();
    EXPECT_GE(protocol.Reader().BufferCapacity(), c.AtLeast);
    EXPECT_LE(protocol.Reader().BufferCapacity(), c.AtMost);
  }
}

}  // namespace
}  // namespace web_socket_reader_buffer_test
}  // namespace vrx
