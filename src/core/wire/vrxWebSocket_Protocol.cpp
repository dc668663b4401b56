#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx {

TvrxWSWireProtocol::TvrxWSWireProtocol(const TvrxWSProtocolOptions& aOptions)
    : FOptions(aOptions), FReader(*this, aOptions.Reader) {}

size_t TvrxWSWireProtocol::ReceiveData(uint8_t* aData, size_t aLength, size_t aEnough) {
  FReader.Options() = FOptions.Reader;
  return FReader.ReceiveData(aData, aLength, aEnough);
}

std::vector<TvrxWSEvent> TvrxWSWireProtocol::EventsReceived() {
  std::vector<TvrxWSEvent> events;
  events.swap(FEvents);
  return events;
}

void TvrxWSWireProtocol::EventsReceived(std::vector<TvrxWSEvent>& aEvents) {
  aEvents.clear();
  aEvents.swap(FEvents);
}

void TvrxWSWireProtocol::ReceivePayload(size_t aBytes) {
  FReader.Options() = FOptions.Reader;
  FReader.PayloadReceived(aBytes);
}

std::string TvrxWSWireProtocol::DataToSend() {
  size_t pong;
  return DataToSend(pong);
}

std::string TvrxWSWireProtocol::DataToSend(size_t& aPongBytes) {
  aPongBytes = FPongTailBytes;
  FPongTailBytes = 0;
  // Moved, not swapped: the memory changes hands without a copy of the short-string buffer.
  std::string out = std::move(FOutput);
  FOutput.clear();
  return out;
}

void TvrxWSWireProtocol::RecycleOutput(std::string&& aMemory) {
  if (!FOutput.empty() || aMemory.capacity() <= FOutput.capacity() || aMemory.capacity() > kwsKeptOutputBytes)
    return;
  FOutput = std::move(aMemory);
  FOutput.clear();
}

void TvrxWSWireProtocol::ReleaseOutput() {
  if (FOutput.empty()) std::string().swap(FOutput);
}

TwsSendResult TvrxWSWireProtocol::SendData(TwsFrameOp aOp, std::string_view aPayload,
                                           bool aStartsMessage, bool aEndsMessage,
                                           size_t aFragmentBytes, TwsSendCompression aCompression,
                                           size_t* aPayloadLeftOut, uint64_t aWriter) {
  if (aPayloadLeftOut) *aPayloadLeftOut = 0;
  if (FCloseSent) return TwsSendResult::Closed;
  // 5.4: "the fragments of one message MUST NOT be interleaved between the fragments
  // of another message"; control frames may go between them (5.5).
  if (aStartsMessage && FSendMessageOpen) return TwsSendResult::MessageOpen;
  // 5.4: a continuation frame belongs to the message its writer began. With none
  // open the peer must fail the connection; inside another writer's message it would
  // splice foreign bytes into that message.
  if (!aStartsMessage && (!FSendMessageOpen || FSendMessageWriter != aWriter)) return TwsSendResult::NoMessageOpen;
  // Parts of a message written in several calls go uncompressed and unmarked: a
  // compressed message must be one deflate stream. An empty message goes plain too
  // (see the header).
  const bool oneFrame = aFragmentBytes == 0 || aFragmentBytes >= aPayload.size();
  const bool compress = FWriteCompression && FWriteCompression->IsActive() && aStartsMessage &&
                        aEndsMessage && !aPayload.empty() &&
                        (oneFrame || aCompression == TwsSendCompression::WholeMessage);
  // A message compressed in one-frame mode stays one frame even when deflate made it
  // longer than the fragment size; in whole-message mode the compressed bytes are cut,
  // except under an extension that compresses frames: its peer inflates each frame
  // alone, so a message that fits one frame stays one there too.
  const bool keepOneFrame =
      compress && (aCompression == TwsSendCompression::OneFrame || (oneFrame && FWriteCompression->IsPerFrame()));
  const size_t cut = keepOneFrame ? 0 : aFragmentBytes;
  // A peer of an extension that compresses frames inflates each frame alone: the
  // message is cut first and each frame compressed.
  if (compress && cut != 0 && cut < aPayload.size() && FWriteCompression->IsPerFrame())
    return SendCompressedFrames(aOp, aPayload, aStartsMessage, aEndsMessage, cut, aWriter);
  std::string deflated;
  std::string_view payload = aPayload;
  if (compress) {
    deflated.assign(aPayload);
    if (!FWriteCompression->Deflate(deflated, FCompressionError))
      return TwsSendResult::CompressionFailed;
    payload = deflated;
  }
  FPongTailBytes = 0;
  FSendMessageOpen = !aEndsMessage;
  FSendMessageWriter = aWriter;
  if (cut != 0 && cut < payload.size()) {
    const auto parts = PlanDataFrames(aOp, aStartsMessage, aEndsMessage, payload.size(), cut);
    for (size_t i = 0; i < parts.size(); ++i)
      AppendFrame(FOutput, parts[i].Op, payload.substr(parts[i].Offset, parts[i].Length), FOptions.Masked,
                  parts[i].NotFinal, compress && i == 0);
    return TwsSendResult::Sent;
  }
  // One frame (what PlanDataFrames plans for it, without its list).
  const TwsFrameOp op = aStartsMessage ? aOp : TwsFrameOp::Continuation;
  if (aPayloadLeftOut && !compress && !FOptions.Masked && payload.size() >= kwsSendInPlaceMinBytes) {
    // The frame as it is, minus the end of its payload, which the caller writes.
    uint8_t header[kwsMaxHeaderBytes];
    header[0] = EncodeFrameHeader(op, !aEndsMessage);
    const size_t headerLen = 1 + EncodePayloadLength(header + 1, payload.size(), false);
    FOutput.append(reinterpret_cast<const char*>(header), headerLen);
    FOutput.append(payload.substr(0, kwsSendPayloadHeadBytes));
    *aPayloadLeftOut = payload.size() - kwsSendPayloadHeadBytes;
    return TwsSendResult::Sent;
  }
  AppendFrame(FOutput, op, payload, FOptions.Masked, !aEndsMessage, compress);
  return TwsSendResult::Sent;
}

TwsSendResult TvrxWSWireProtocol::SendCompressedFrames(TwsFrameOp aOp, std::string_view aPayload,
                                                       bool aStartsMessage, bool aEndsMessage, size_t aCut,
                                                       uint64_t aWriter) {
  const auto parts = PlanDataFrames(aOp, aStartsMessage, aEndsMessage, aPayload.size(), aCut);
  // All compressed before any is written: a failure writes nothing.
  std::vector<std::string> frames(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    frames[i].assign(aPayload.substr(parts[i].Offset, parts[i].Length));
    if (!FWriteCompression->Deflate(frames[i], FCompressionError)) return TwsSendResult::CompressionFailed;
  }
  FPongTailBytes = 0;
  FSendMessageOpen = !aEndsMessage;
  FSendMessageWriter = aWriter;
  for (size_t i = 0; i < parts.size(); ++i)
    AppendFrame(FOutput, parts[i].Op, frames[i], FOptions.Masked, parts[i].NotFinal, true);
  return TwsSendResult::Sent;
}

TwsSendResult TvrxWSWireProtocol::SendControl(TwsFrameOp aOp, std::string_view aPayload) {
  if (FCloseSent) return TwsSendResult::Closed;
  if (!AppendFrame(FOutput, aOp, aPayload, FOptions.Masked)) return TwsSendResult::Refused;
  FPongTailBytes = 0;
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
  // Taken, not copied: the event, built in place, holds the reader's buffer.
  TvrxWSEvent& event = FEvents.emplace_back();
  event.Kind = TwsEventKind::Message;
  event.Op = aOp;
  try {
    if (aOp == TwsFrameOp::Binary)
      FReader.TakeBinary(event.Bytes);
    else
      FReader.TakeText(event.Data);
  } catch (...) {
    // No empty message is left behind for the caller to raise.
    FEvents.pop_back();
    throw;
  }
}

inline void TvrxWSWireProtocol::HandBack(TvrxWSEvent& aEvent) {
  if (aEvent.Kind != TwsEventKind::Message) return;
  if (aEvent.Op == TwsFrameOp::Binary)
    FReader.GiveBack(std::move(aEvent.Bytes));
  else
    FReader.GiveBack(std::move(aEvent.Data));
}

void TvrxWSWireProtocol::GiveBack(TvrxWSEvent& aEvent) {
  if (aEvent.Kind != TwsEventKind::Message) return;
  HandBack(aEvent);
  // What the reader does not keep is freed here, not with the event. Swapped out: a
  // std::string assigned an empty one keeps its memory.
  TBytes().swap(aEvent.Bytes);
  std::string().swap(aEvent.Data);
}

void TvrxWSWireProtocol::GiveBack(std::vector<TvrxWSEvent>& aEvents) {
  for (TvrxWSEvent& event : aEvents) HandBack(event);
  aEvents.clear();
}

void TvrxWSWireProtocol::OnReadFragment(TwsFrameOp aOp, std::string_view aPayload, bool aMore) {
  FEvents.push_back({TwsEventKind::Fragment, aOp, std::string(aPayload), {}, aMore});
}

void TvrxWSWireProtocol::OnReadPing(std::string_view aPayload) {
  // 5.5.2: "Upon receipt of a Ping frame, an endpoint MUST send a Pong frame in
  // response" carrying the same application data (5.5.3). With AnswerLatestPingOnly,
  // an answer still waiting at the end of the output gives way to this one.
  if (FOptions.AnswerLatestPingOnly && FPongTailBytes > 0) {
    FOutput.resize(FOutput.size() - FPongTailBytes);
    for (auto it = FEvents.rbegin(); it != FEvents.rend(); ++it)
      if (it->Kind == TwsEventKind::Ping) {
        it->Answered = false;
        break;
      }
  }
  const size_t before = FOutput.size();
  const bool answered = SendPong(aPayload) == TwsSendResult::Sent;
  if (answered) FPongTailBytes = FOutput.size() - before;
  FEvents.push_back({TwsEventKind::Ping, TwsFrameOp::Ping, std::string(aPayload), {}, false, 0, answered});
}

void TvrxWSWireProtocol::OnReadPong(std::string_view aPayload) {
  FEvents.push_back({TwsEventKind::Pong, TwsFrameOp::Pong, std::string(aPayload), {}});
}

void TvrxWSWireProtocol::OnReadClose(int aCode, std::string_view aReason) {
  FCloseReceived = true;
  // 5.5.1: "If an endpoint receives a Close frame and did not previously send a
  // Close frame, the endpoint MUST send a Close frame in response."
  const bool answered = SendClose(kwsCloseAnswerCode) == TwsSendResult::Sent;
  FEvents.push_back({TwsEventKind::Close, TwsFrameOp::Close, std::string(aReason), {}, false, aCode, answered});
}

void TvrxWSWireProtocol::OnReadViolation(TwsViolation aViolation, std::string_view aDetail) {
  const int code = ViolationCloseCode(aViolation);
  const bool answered = FOptions.CleanDisconnect && SendClose(code) == TwsSendResult::Sent;
  std::string text = ViolationText(aViolation);
  if (!aDetail.empty()) text += ": " + std::string(aDetail);
  FEvents.push_back({TwsEventKind::Violation, TwsFrameOp::Close, std::move(text), {}, false, code, answered});
}

}  // namespace vrx
