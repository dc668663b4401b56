// One end sends, the other receives, with each compression extension and the
// receiver's input cut at random places: every message and every ping arrives
// unchanged and in order, and the pongs that answer the pings come back unchanged.
//
// The input drives a script (FuzzedDataProvider): the offer, the direction, whether
// a message cut into fragments is compressed whole, how the wire is cut; then a list
// of steps: a text (valid UTF-8, else it goes as binary), a binary message, a ping,
// or a message sent in parts with a ping between them.
#include <fuzzer/FuzzedDataProvider.h>

#include "WireSupport.h"
#include "core/wire/vrxWebSocket_UTF8.h"

using namespace vrx;
using namespace vrx::fuzz;

namespace {

// Feeds aBytes to aEnd cut as asked and collects its events.
std::vector<std::string> Deliver(TvrxWSWireProtocol& aEnd, const std::string& aBytes, int aWay, uint32_t aSeed) {
  std::vector<std::string> events;
  size_t pos = 0;
  for (size_t n : CutInput(aBytes.size(), aWay, aSeed)) {
    std::string piece = aBytes.substr(pos, n);
    pos += n;
    FUZZ_CHECK(aEnd.ReceiveData(piece) == n);
    for (const TvrxWSEvent& e : aEnd.EventsReceived()) events.push_back(EventText(e));
  }
  return events;
}

TvrxWSEvent Expected(TwsEventKind aKind, TwsFrameOp aOp, std::string aData) {
  TvrxWSEvent e{aKind, aOp, {}, {}};
  if (aKind == TwsEventKind::Message && aOp == TwsFrameOp::Binary)
    e.Bytes.assign(aData.begin(), aData.end());
  else
    e.Data = std::move(aData);
  e.Answered = aKind == TwsEventKind::Ping;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  FuzzedDataProvider in(aData, aSize);
  const size_t offer = in.ConsumeIntegralInRange<size_t>(0, kOfferCount - 1);
  const bool fromClient = in.ConsumeBool();
  const auto mode = in.ConsumeBool() ? TwsSendCompression::WholeMessage : TwsSendCompression::OneFrame;
  const int way = in.ConsumeIntegralInRange(0, kCutWays - 1);
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();

  TCompressionPair compression(offer);
  TvrxWSWireProtocol sender(EndOptions(!fromClient)), receiver(EndOptions(fromClient));
  if (compression.Active()) {
    sender.SetWriteCompression(fromClient ? &compression.ClientHook : &compression.ServerHook);
    receiver.SetReadCompression(fromClient ? &compression.ServerHook : &compression.ClientHook);
  }

  std::vector<std::string> expected, pongs;
  auto sendMessage = [&](TwsFrameOp aOp, const std::string& aPayload) {
    const size_t fragment = in.ConsumeIntegralInRange<size_t>(0, 300);
    FUZZ_CHECK(sender.SendData(aOp, aPayload, true, true, fragment, mode) == TwsSendResult::Sent);
    expected.push_back(EventText(Expected(TwsEventKind::Message, aOp, aPayload)));
  };
  auto sendPing = [&] {
    const std::string payload = in.ConsumeRandomLengthString(kwsMaxControlPayload);
    FUZZ_CHECK(sender.SendPing(payload) == TwsSendResult::Sent);
    expected.push_back(EventText(Expected(TwsEventKind::Ping, TwsFrameOp::Ping, payload)));
    pongs.push_back(EventText(Expected(TwsEventKind::Pong, TwsFrameOp::Pong, payload)));
  };
  // A connection takes the sender's bytes after its writes and hands their memory back
  // for the next ones (RecycleOutput): here after every other step, so that output also
  // gathers over several steps. Memory handed back must never bring old bytes along.
  std::string wire;
  size_t step = 0;
  auto takeOutput = [&] {
    size_t pongBytes = 0;
    std::string out = sender.DataToSend(pongBytes);
    wire += out;
    sender.RecycleOutput(std::move(out));
  };
  while (in.remaining_bytes() > 0) {
    if (step++ % 2) takeOutput();
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        const std::string text = in.ConsumeRandomLengthString(2000);
        sendMessage(IsValidUTF8(text) ? TwsFrameOp::Text : TwsFrameOp::Binary, text);
        break;
      }
      case 1: sendMessage(TwsFrameOp::Binary, in.ConsumeRandomLengthString(2000)); break;
      case 2: sendPing(); break;
      case 3: {
        // A message in parts: its frames go plain, a ping may go between them.
        const std::string first = in.ConsumeRandomLengthString(500), second = in.ConsumeRandomLengthString(500);
        FUZZ_CHECK(sender.SendData(TwsFrameOp::Binary, first, true, false) == TwsSendResult::Sent);
        FUZZ_CHECK(sender.IsSendMessageOpen());
        FUZZ_CHECK(sender.SendData(TwsFrameOp::Text, "x") == TwsSendResult::MessageOpen);
        // A part of another writer never goes into this message.
        FUZZ_CHECK(sender.SendData(TwsFrameOp::Binary, "y", false, true, 0, TwsSendCompression::OneFrame, nullptr, 1) ==
                   TwsSendResult::NoMessageOpen);
        if (in.ConsumeBool()) sendPing();
        FUZZ_CHECK(sender.SendData(TwsFrameOp::Binary, second, false, true,
                                   in.ConsumeIntegralInRange<size_t>(0, 100)) == TwsSendResult::Sent);
        expected.push_back(EventText(Expected(TwsEventKind::Message, TwsFrameOp::Binary, first + second)));
        break;
      }
    }
  }
  FUZZ_CHECK(sender.SendClose(1000, "bye") == TwsSendResult::Sent);
  const TvrxWSEvent close{TwsEventKind::Close, TwsFrameOp::Close, "bye", {}, false, 1000, true};
  expected.push_back(EventText(close));

  takeOutput();
  FUZZ_CHECK(!sender.HasDataToSend());
  FUZZ_CHECK(Deliver(receiver, wire, way, seed) == expected);
  // The pongs, then the answer to our close, come back to the sender.
  const TvrxWSEvent closeAnswer{TwsEventKind::Close, TwsFrameOp::Close, "", {}, false, kwsCloseAnswerCode, false};
  pongs.push_back(EventText(closeAnswer));
  FUZZ_CHECK(Deliver(sender, receiver.DataToSend(), way, seed) == pongs);
  return 0;
}
