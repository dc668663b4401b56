// The frame reader as either end, with and without each compression extension.
//
// Input: a mode byte, a cut seed, then the peer's bytes. Mode: bit 0 server (else
// client); bits 1-3 the negotiated offer (WireSupport.h); bit 4 deliver fragments;
// bit 5 deliver messages; bit 6 validate UTF-8 frame by frame; bit 7 a small message
// limit (1000 bytes, else 64 KiB).
//
// Properties:
// - the bytes fed whole, one at a time and in random pieces give the same events and
//   the same frames written, and, when no violation stopped the reader, consume the
//   same number of bytes; so do random pieces whose data payloads are written straight
//   into the message buffer (PayloadRoom, as a connection reading a socket does), the
//   headers and control payloads going through the reader step by step; the cut runs
//   hand each piece's messages back to the reader afterwards, as a connection's pass
//   does, so that their containers (spares) serve the next messages, and the events
//   stay the same; and so do random pieces fed in bounded steps (ReceiveData with
//   aEnough), the rest of each piece fed after its messages were handed back, as a
//   connection's read steps do;
// - nothing is reported after a close or a violation;
// - every text message is valid UTF-8 and no message is larger than the limit;
// - what the endpoint writes (pongs, close answers) is read by the other end without
//   a violation, and is the same however the input was cut (masks aside).
#include <algorithm>
#include <cstring>

#include "WireSupport.h"
#include "core/wire/vrxWebSocket_UTF8.h"

using namespace vrx;
using namespace vrx::fuzz;

namespace {

struct TOutcome {
  std::vector<std::string> Events;
  std::string Written;
  size_t Consumed = 0;
  bool Stopped = false;
  bool Violation = false;
};

// The other end reads what this one wrote; it must find no violation. Its events are
// what was written, without the random masks of a client's frames.
std::string ReadWritten(bool aServer, std::string aWritten) {
  TvrxWSWireProtocol peer(EndOptions(!aServer));
  FUZZ_CHECK(peer.ReceiveData(aWritten) == aWritten.size());
  FUZZ_CHECK(peer.Reader().IsIdle() || peer.IsInputStopped());
  std::string events;
  for (const TvrxWSEvent& e : peer.EventsReceived()) {
    FUZZ_CHECK(e.Kind != TwsEventKind::Violation);
    events += EventText(e) + "\n";
  }
  return events;
}

// Feeds aPiece as a connection reading payloads straight into the message does;
// returns the bytes consumed.
size_t FeedDirect(TvrxWSWireProtocol& aEnd, uint8_t* aPiece, size_t aLength) {
  size_t used = 0;
  while (used < aLength && !aEnd.IsInputStopped()) {
    size_t room = 0;
    if (uint8_t* at = aEnd.Reader().PayloadRoom(room)) {
      FUZZ_CHECK(room > 0);
      const size_t n = std::min(room, aLength - used);
      std::memcpy(at, aPiece + used, n);
      aEnd.ReceivePayload(n);
      used += n;
      continue;
    }
    const size_t n = aEnd.Reader().ReadFrame(aPiece + used, aLength - used);
    if (n == 0) break;
    used += n;
  }
  return used;
}

// aEnough (not 0): each piece is fed in steps bounded by it.
TOutcome Run(uint8_t aMode, const std::vector<size_t>& aPieces, const uint8_t* aData, size_t aSize,
             bool aDirect = false, bool aGiveBack = false, size_t aEnough = 0) {
  const bool server = aMode & 0x01;
  TvrxWSProtocolOptions options = EndOptions(server);
  options.Reader.DeliverFragments = aMode & 0x10;
  options.Reader.DeliverMessages = aMode & 0x20;
  options.Reader.ValidateUTF8 = aMode & 0x40;
  options.Reader.MaxMessageBytes = (aMode & 0x80) ? 1000 : 65536;
  TvrxWSWireProtocol end(options);
  TCompressionPair compression((aMode >> 1) & 0x07);
  if (compression.Active()) end.SetReadCompression(server ? &compression.ServerHook : &compression.ClientHook);

  TOutcome outcome;
  std::string written;
  bool ended = false;
  size_t pos = 0;
  for (size_t n : aPieces) {
    // A copy per piece: the reader unmasks in place, and each run needs the original.
    std::vector<uint8_t> piece(aData + pos, aData + pos + n);
    pos += n;
    const auto takeEvents = [&] {
      std::vector<TvrxWSEvent> events = end.EventsReceived();
      for (const TvrxWSEvent& e : events) {
        FUZZ_CHECK(!ended);  // nothing after a close or a violation
        if (e.Kind == TwsEventKind::Close || e.Kind == TwsEventKind::Violation) ended = true;
        if (e.Kind == TwsEventKind::Violation) outcome.Violation = true;
        if (e.Kind == TwsEventKind::Message) {
          FUZZ_CHECK(e.Payload().size() <= options.Reader.MaxMessageBytes);
          if (e.Op == TwsFrameOp::Text) FUZZ_CHECK(IsValidUTF8(e.Payload()));
        }
        outcome.Events.push_back(EventText(e));
      }
      if (aGiveBack)
        for (TvrxWSEvent& e : events) end.GiveBack(e);
      written += end.DataToSend();
    };
    if (aEnough) {
      // As a connection's read steps: a step takes at least aEnough bytes, or all that
      // is left, unless the reader stopped (the rest then counts as used).
      for (size_t used = 0; used < piece.size();) {
        const size_t left = piece.size() - used;
        size_t n = end.ReceiveData(piece.data() + used, left, aEnough);
        FUZZ_CHECK(n <= left);
        if (end.IsInputStopped()) n = left;
        FUZZ_CHECK(n == left || n >= aEnough);
        used += n;
        outcome.Consumed += n;
        takeEvents();
      }
      continue;
    }
    outcome.Consumed += aDirect ? FeedDirect(end, piece.data(), piece.size()) : end.ReceiveData(piece.data(), piece.size());
    takeEvents();
  }
  outcome.Written = ReadWritten(server, written);
  outcome.Stopped = end.IsInputStopped();
  FUZZ_CHECK(outcome.Stopped == ended);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return 0;
  const uint8_t mode = aData[0];
  const uint32_t seed = aData[1];
  aData += 2;
  aSize -= 2;

  const TOutcome whole = Run(mode, CutInput(aSize, 0, seed), aData, aSize);
  for (int way = 1; way < kCutWays; ++way) {
    const TOutcome cut = Run(mode, CutInput(aSize, way, seed), aData, aSize, false, true);
    FUZZ_CHECK(cut.Events == whole.Events);
    FUZZ_CHECK(cut.Written == whole.Written);
    FUZZ_CHECK(cut.Stopped == whole.Stopped);
    if (!whole.Violation) FUZZ_CHECK(cut.Consumed == whole.Consumed);
  }
  const TOutcome direct = Run(mode, CutInput(aSize, kCutWays - 1, seed), aData, aSize, true, true);
  FUZZ_CHECK(direct.Events == whole.Events);
  FUZZ_CHECK(direct.Written == whole.Written);
  FUZZ_CHECK(direct.Stopped == whole.Stopped);
  if (!whole.Violation) FUZZ_CHECK(direct.Consumed == whole.Consumed);
  const TOutcome stepped = Run(mode, CutInput(aSize, kCutWays - 1, seed), aData, aSize, false, true, 1 + seed % 40);
  FUZZ_CHECK(stepped.Events == whole.Events);
  FUZZ_CHECK(stepped.Written == whole.Written);
  FUZZ_CHECK(stepped.Stopped == whole.Stopped);
  if (!whole.Stopped) FUZZ_CHECK(stepped.Consumed == whole.Consumed);
  if (!whole.Stopped) FUZZ_CHECK(whole.Consumed == aSize);
  return 0;
}
