#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx {

TvrxWSWireProtocol::TvrxWSWireProtocol(const TvrxWSProtocolOptions& aOptions)
    : FOptions(aOptions), FReader(*this, aOptions.Reader) {}

size_t TvrxWSWireProtocol::ReceiveData(uint8_t* aData, size_t aLength) {
  FReader.Options() = FOptions.Reader;
  return FReader.ReceiveData(aData, aLength);
}

std::vector<TvrxWSEvent> TvrxWSWireProtocol::EventsReceived() {
  std::vector<TvrxWSEvent> events;
  events.swap(FEvents);
  return events;
}

std::string TvrxWSWireProtocol::DataToSend() {
  std::string out;
  out.swap(FOutput);
  return out;
}

TwsSendResult TvrxWSWireProtocol::SendData(TwsFrameOp aOp, std::string_view aPayload,
                                       bool aStartsMessage, bool aEndsMessage,
                                       size_t aFragmentBytes) {
  if (FCloseSent) return TwsSendResult::Closed;
  const auto parts = PlanDataFrames(aOp, aStartsMessage, aEndsMessage, aPayload.size(), aFragmentBytes);
  // Parts of a message written in several calls or frames go uncompressed and
  // unmarked: a compressed message must be one deflate stream. An empty message goes
  // plain too: the extensions leave it empty, and an empty payload marked RSV1 is no
  // deflate data at all (the peer's inflater takes the appended 00 00 FF FF as the
  // start of a stored block and reads the next message into it).
  const bool compress = FWriteCompression && FWriteCompression->IsActive() && parts.size() == 1 &&
                        aStartsMessage && aEndsMessage && !aPayload.empty();
  if (compress) {
    std::string payload(aPayload);
    if (!FWriteCompression->Deflate(payload, FCompressionError))
      return TwsSendResult::CompressionFailed;
    AppendFrame(FOutput, aOp, payload, FOptions.Masked, false, true);
    return TwsSendResult::Sent;
  }
  for (const auto& part : parts)
    AppendFrame(FOutput, part.Op, aPayload.substr(part.Offset, part.Length), FOptions.Masked,
                part.NotFinal);
  return TwsSendResult::Sent;
}

TwsSendResult TvrxWSWireProtocol::SendControl(TwsFrameOp aOp, std::string_view aPayload) {
  if (FCloseSent) return TwsSendResult::Closed;
  if (!AppendFrame(FOutput, aOp, aPayload, FOptions.Masked)) return TwsSendResult::Refused;
  return TwsSendResult::Sent;
}

TwsSendResult TvrxWSWireProtocol::SendPing(std::string_view aPayload) {
  return SendControl(TwsFrameOp::Ping, aPayload);
}

TwsSendResult TvrxWSWireProtocol::SendPong(std::string_view aPayload) {
  return SendControl(TwsFrameOp::Pong, aPayload);
}

TwsSendResult TvrxWSWireProtocol::SendClose(int aCode, std::string_view aReason) {
  const auto result = SendControl(TwsFrameOp::Close, EncodeClosePayload(aCode, aReason));
  if (result == TwsSendResult::Sent) FCloseSent = true;
  return result;
}

void TvrxWSWireProtocol::OnReadMessage(TwsFrameOp aOp, std::string_view /*aPayload*/) {
  // Taken, not copied: the event holds the reader's buffer.
  FEvents.push_back({TwsEventKind::Message, aOp, FReader.TakeMessage()});
}

void TvrxWSWireProtocol::OnReadFragment(TwsFrameOp aOp, std::string_view aPayload, bool aMore) {
  FEvents.push_back({TwsEventKind::Fragment, aOp, std::string(aPayload), aMore});
}

void TvrxWSWireProtocol::OnReadPing(std::string_view aPayload) {
  // 5.5.2: "Upon receipt of a Ping frame, an endpoint MUST send a Pong frame in
  // response" carrying the same application data (5.5.3).
  const bool answered = SendPong(aPayload) == TwsSendResult::Sent;
  FEvents.push_back({TwsEventKind::Ping, TwsFrameOp::Ping, std::string(aPayload), false, 0, answered});
}

void TvrxWSWireProtocol::OnReadPong(std::string_view aPayload) {
  FEvents.push_back({TwsEventKind::Pong, TwsFrameOp::Pong, std::string(aPayload)});
}

void TvrxWSWireProtocol::OnReadClose(int aCode, std::string_view aReason) {
  FCloseReceived = true;
  // 5.5.1: "If an endpoint receives a Close frame and did not previously send a
  // Close frame, the endpoint MUST send a Close frame in response."
  const bool answered = SendClose(kwsCloseAnswerCode) == TwsSendResult::Sent;
  FEvents.push_back({TwsEventKind::Close, TwsFrameOp::Close, std::string(aReason), false, aCode, answered});
}

void TvrxWSWireProtocol::OnReadViolation(TwsViolation aViolation, std::string_view aDetail) {
  const int code = ViolationCloseCode(aViolation);
  const bool answered = FOptions.CleanDisconnect && SendClose(code) == TwsSendResult::Sent;
  std::string text = ViolationText(aViolation);
  if (!aDetail.empty()) text += ": " + std::string(aDetail);
  FEvents.push_back({TwsEventKind::Violation, TwsFrameOp::Close, std::move(text), false, code, answered});
}

}  // namespace vrx
