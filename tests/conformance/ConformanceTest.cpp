// Runs the conformance cases over the in-memory transport: the sans-I/O endpoint
// is fed the peer's bytes whole, one byte at a time and in random pieces, as
// server and as client, and must give the same events and written frames each time.
#include <gtest/gtest.h>

#include <random>

#include "ConformanceCases.h"
#include "core/vrxWebSocket_Protocol.h"

namespace vrx::conformance {
namespace {

std::string EncodePeerFrame(const TFrame& aFrame, bool aMasked, uint32_t aSeed) {
  std::string out(1, char(aFrame.FirstByte));
  const uint64_t length = aFrame.DeclaredLength.value_or(aFrame.Payload.size());
  const uint8_t maskBit = aMasked ? 0x80 : 0;
  if (length <= 125) {
    out.push_back(char(length | maskBit));
  } else if (length <= 0xFFFF && !aFrame.DeclaredLength) {
    out.push_back(char(126 | maskBit));
    out.push_back(char(length >> 8));
    out.push_back(char(length));
  } else {
    out.push_back(char(127 | maskBit));
    for (int i = 7; i >= 0; --i) out.push_back(char(length >> (8 * i)));
  }
  const uint8_t key[4] = {uint8_t(aSeed), uint8_t(aSeed >> 8), 0xA5, uint8_t(aSeed * 31)};
  if (aMasked) out.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < aFrame.Payload.size(); ++i)
    out.push_back(char(aFrame.Payload[i] ^ (aMasked ? key[i % 4] : 0)));
  return out;
}

// Decodes what the endpoint wrote; frames from a client must be masked, from a
// server unmasked.
std::vector<std::string> DecodeWritten(const std::string& aBytes, bool aExpectMasked) {
  std::vector<std::string> frames;
  size_t p = 0;
  auto byte = [&](size_t i) { return uint8_t(aBytes[i]); };
  while (p + 2 <= aBytes.size()) {
    const uint8_t op = byte(p) & 0x0F;
    const bool masked = byte(p + 1) & 0x80;
    EXPECT_EQ(masked, aExpectMasked) << "mask bit of a written frame";
    uint64_t len = byte(p + 1) & 0x7F;
    size_t h = p + 2;
    if (len == 126) { len = (uint64_t(byte(h)) << 8) | byte(h + 1); h += 2; }
    else if (len == 127) { len = 0; for (int i = 0; i < 8; ++i) len = (len << 8) | byte(h + i); h += 8; }
    uint8_t key[4] = {};
    if (masked) { for (int i = 0; i < 4; ++i) key[i] = byte(h + i); h += 4; }
    std::string payload = aBytes.substr(h, size_t(len));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= char(key[i % 4]);
    p = h + size_t(len);
    static const char* names[16] = {"cont", "text", "binary", "", "", "", "", "", "close", "pong?", "pong"};
    if (op == 0x8) {
      frames.push_back(payload.size() >= 2 ? "close:" + std::to_string(uint8_t(payload[0]) * 256 + uint8_t(payload[1]))
                                           : "close:");
    } else {
      frames.push_back(std::string(op == 0x9 ? "ping" : names[op]) + ":" + Describe(payload));
    }
  }
  EXPECT_EQ(p, aBytes.size()) << "written bytes end inside a frame";
  return frames;
}

std::string EventText(const TvrxWSEvent& e) {
  const std::string op = e.Op == TwsFrameOp::Text ? "text" : "binary";
  switch (e.Kind) {
    case TwsEventKind::Message: return op + ":" + Describe(e.Data);
    case TwsEventKind::Fragment: return "fragment:" + op + ":" + Describe(e.Data) + (e.More ? ":more" : ":fin");
    case TwsEventKind::Ping: return "ping:" + Describe(e.Data);
    case TwsEventKind::Pong: return "pong:" + Describe(e.Data);
    case TwsEventKind::Close: return "close:" + std::to_string(e.Code) + ":" + Describe(e.Data);
    case TwsEventKind::Violation: return "violation:" + std::to_string(e.Code);
  }
  return "?";
}

class TPeerDeflate final : public IvrxWSReadCompression {
public:
  bool IsNegotiated() const override { return true; }
  TwsInflateResult Inflate(std::string& aPayload, uint64_t aMaxBytes, std::string& aError) override {
    std::string out;
    bool tooBig;
    if (!conformance::Inflate(aPayload, aMaxBytes, out, tooBig)) {
      aError = "corrupt";
      return tooBig ? TwsInflateResult::TooBig : TwsInflateResult::Failed;
    }
    aPayload = std::move(out);
    return TwsInflateResult::Ok;
  }
};

struct TOutcome {
  std::vector<std::string> Events;
  std::vector<std::string> Written;
};

TOutcome RunInMemory(const TCase& aCase, bool aServer, const std::vector<size_t>& aPieces) {
  TvrxWSProtocolOptions options;
  options.Masked = !aServer;
  options.Reader.MasksRequired = aServer;
  options.Reader.ValidateUTF8 = aCase.Settings.ValidateUTF8;
  options.Reader.MaxMessageBytes = aCase.Settings.MaxMessageBytes;
  options.Reader.DeliverFragments = aCase.Settings.Fragments != TFragments::OnlyBuffer;
  options.Reader.DeliverMessages = aCase.Settings.Fragments != TFragments::OnlyFragmented;
  TvrxWSWireProtocol protocol(options);
  TPeerDeflate deflate;
  if (aCase.Settings.Compression) protocol.SetReadCompression(&deflate);

  std::string input;
  uint32_t seed = 1;
  for (const auto& frame : aCase.Input)
    input += EncodePeerFrame(frame, aServer && !aCase.UnmaskedInput, seed++);
  TOutcome outcome;
  std::string written;
  size_t pos = 0, piece = 0;
  while (pos < input.size()) {
    const size_t n = std::min(input.size() - pos, aPieces.empty() ? input.size() : aPieces[piece++ % aPieces.size()]);
    std::string chunk = input.substr(pos, n);
    pos += n;
    protocol.ReceiveData(chunk);
    for (const auto& e : protocol.EventsReceived()) outcome.Events.push_back(EventText(e));
    written += protocol.DataToSend();
  }
  outcome.Written = DecodeWritten(written, !aServer);
  return outcome;
}

std::vector<size_t> RandomPieces(uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  std::vector<size_t> pieces;
  for (int i = 0; i < 64; ++i) pieces.push_back(1 + rng() % 23);
  return pieces;
}

}  // namespace

void PrintTo(const TCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

namespace {

class Conformance : public testing::TestWithParam<TCase> {};

TEST_P(Conformance, SameOutcomeForEveryCutAndSide) {
  const TCase& c = GetParam();
  for (bool server : {true, false}) {
    if ((c.Side == TSide::ServerOnly && !server) || (c.Side == TSide::ClientOnly && server)) continue;
    const struct { const char* Name; std::vector<size_t> Pieces; } cuts[] = {
        {"whole", {}}, {"one byte at a time", {1}}, {"random pieces", RandomPieces(7)}, {"pieces of 3", {3}}};
    for (const auto& cut : cuts) {
      SCOPED_TRACE(std::string(server ? "server, " : "client, ") + cut.Name);
      const TOutcome outcome = RunInMemory(c, server, cut.Pieces);
      EXPECT_EQ(outcome.Events, c.Events);
      EXPECT_EQ(outcome.Written, c.Written);
    }
  }
}

std::string CaseName(const testing::TestParamInfo<TCase>& aInfo) {
  std::string name;
  for (char ch : aInfo.param.Name) name.push_back(std::isalnum(uint8_t(ch)) ? ch : '_');
  return name + "_" + std::to_string(aInfo.index);
}

INSTANTIATE_TEST_SUITE_P(RFC6455, Conformance, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace vrx::conformance
