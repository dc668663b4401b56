// Runs the conformance cases over the in-memory transport: the sans-I/O endpoint
// is fed the peer's bytes whole, one byte at a time and in random pieces, as
// server and as client, and must give the same events and written frames each time.
#include <gtest/gtest.h>

#include <random>

#include "ConformanceCases.h"
#include "ConformanceWire.h"
#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx::conformance {
namespace conformance_test {
namespace {

std::string EventText(const TvrxWSEvent& e) {
  const std::string op = e.Op == TwsFrameOp::Text ? "text" : "binary";
  switch (e.Kind) {
    case TwsEventKind::Message: return op + ":" + Describe(e.Payload());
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
  explicit TPeerDeflate(bool aPerFrame) : FPerFrame(aPerFrame) {}
  bool IsNegotiated() const override { return true; }
  bool IsPerFrame() const override { return FPerFrame; }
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

private:
  const bool FPerFrame;
};

struct TOutcome {
  std::vector<std::string> Events;
  std::vector<std::string> Written;
};

TOutcome RunInMemory(const TCase& aCase, bool aServer, const std::vector<size_t>& aPieces) {
  TvrxWSProtocolOptions options;
  options.Masked = !aServer;
  options.Reader.MasksRequired = aServer;
  options.Reader.MasksForbidden = !aServer;
  options.Reader.ValidateUTF8 = aCase.Settings.ValidateUTF8;
  options.Reader.MaxMessageBytes = aCase.Settings.MaxMessageBytes;
  options.Reader.DeliverFragments = aCase.Settings.Fragments != TFragments::OnlyBuffer;
  options.Reader.DeliverMessages = aCase.Settings.Fragments != TFragments::OnlyFragmented;
  TvrxWSWireProtocol protocol(options);
  TPeerDeflate deflate(aCase.Settings.PerFrame);
  if (aCase.Settings.Compression) protocol.SetReadCompression(&deflate);

  const std::string input = EncodePeerInput(aCase, aServer);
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
}  // namespace conformance_test

void PrintTo(const TCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

namespace conformance_test {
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
}  // namespace conformance_test
}  // namespace vrx::conformance
