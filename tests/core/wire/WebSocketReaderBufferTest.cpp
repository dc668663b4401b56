// What the frame reader keeps in memory: a received message is handed on without
// a copy when the handler takes it, and a buffer grown for a large message is given
// back once that message is delivered.
#include <gtest/gtest.h>

#include "core/wire/vrxWebSocket_FrameReader.h"

namespace vrx {
namespace {

// A binary message of aLength bytes in frames of aFrameBytes (one frame when 0).
std::string Message(size_t aLength, size_t aFrameBytes) {
  std::string payload(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) payload[i] = char(i * 7);
  std::string out;
  const size_t step = aFrameBytes ? aFrameBytes : aLength;
  for (size_t at = 0; at == 0 || at < aLength; at += step) {
    const size_t n = std::min(step, aLength - at);
    AppendFrame(out, at == 0 ? TwsFrameOp::Binary : TwsFrameOp::Continuation,
                std::string_view(payload).substr(at, n), false, at + n < aLength);
  }
  return out;
}

// Looks at each message, or takes it when Take is set; with fragments delivered it
// remembers where the last frame of the message lay.
class TReaderHandler final : public IvrxWSFrameReaderHandler {
public:
  TvrxWSFrameReader* Reader = nullptr;
  bool Take = false;
  std::vector<std::string> Taken;
  std::vector<size_t> Sizes;
  const char* LastFrameData = nullptr;
  size_t LastFrameSize = 0;

  void OnReadMessage(TwsFrameOp, std::string_view aPayload) override {
    Sizes.push_back(aPayload.size());
    if (Take) Taken.push_back(Reader->TakeMessage());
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

// A connection that once received a 64 MiB message must not keep 64 MiB: a buffer
// over 1 MiB goes once its message is delivered; a smaller one stays for reuse.
TEST(FrameReaderBuffer, IsGivenBackAfterAMessageOverOneMiB) {
  const struct {
    const char* Name;
    size_t Length, FrameBytes;
    bool OnlyFragments;
    bool Kept;
  } cases[] = {
      {"100 KiB in frames", 100 << 10, 16 << 10, false, true},
      {"2 MiB in frames", 2 << 20, 64 << 10, false, false},
      {"2 MiB in one frame", 2 << 20, 0, false, false},
      {"2 MiB frame delivered as a fragment only", 2 << 20, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TReaderHandler handler;
    TvrxWSFrameReaderOptions options;
    options.DeliverFragments = c.OnlyFragments;
    options.DeliverMessages = !c.OnlyFragments;
    TvrxWSFrameReader reader(handler, options);
    Feed(reader, Message(c.Length, c.FrameBytes), 16 << 10);
    if (!c.OnlyFragments) {
      EXPECT_EQ(handler.Sizes, std::vector<size_t>{c.Length});
    }
    if (c.Kept) {
      EXPECT_GE(reader.BufferCapacity(), c.Length);
    } else {
      EXPECT_LE(reader.BufferCapacity(), kwsKeptBufferBytes);
    }
  }
}

// The handler takes a gathered message as the reader's own buffer, moved out: the
// string it gets holds the very bytes the last fragment was read into.
TEST(FrameReaderBuffer, ATakenMessageIsTheReadersBufferMoved) {
  TReaderHandler handler;
  TvrxWSFrameReaderOptions options;
  options.DeliverFragments = true;
  TvrxWSFrameReader reader(handler, options);
  handler.Reader = &reader;
  handler.Take = true;
  const size_t length = 300 << 10;
  Feed(reader, Message(length, 64 << 10), 4096);
  ASSERT_EQ(handler.Taken.size(), 1u);
  const std::string& taken = handler.Taken[0];
  ASSERT_EQ(taken.size(), length);
  EXPECT_EQ(taken.data() + length - handler.LastFrameSize, handler.LastFrameData);
  EXPECT_LT(reader.BufferCapacity(), length) << "the reader no longer holds it";

  // A one-frame message read whole from the input is copied out of the input.
  std::string input = Message(5, 0);
  reader.ReceiveData(reinterpret_cast<uint8_t*>(input.data()), input.size());
  ASSERT_EQ(handler.Taken.size(), 2u);
  EXPECT_EQ(handler.Taken[1], std::string("\x00\x07\x0E\x15\x1C", 5));
}

}  // namespace
}  // namespace vrx
