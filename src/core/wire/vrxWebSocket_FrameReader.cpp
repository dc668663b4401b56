#include "core/wire/vrxWebSocket_FrameReader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vrx {

namespace {

struct TViolationInfo {
  int Code;
  const char* Text;
};

// Indexed by TwsViolation.
constexpr TViolationInfo kViolations[] = {
    {1002, "Unfragmented message after continuation frame with FIN"},
    {1002, "OpCode error, received opText after Continuation not finished"},
    {1002, "OpCode error, received opBinary after Continuation not finished"},
    {1002, "Invalid Control OptCode"},
    {1002, "Invalid value of RSV while no Extension Negotiated"},
    {1002, "Invalid value of RSV"},
    {1002, "Invalid value of RSV on a continuation frame"},
    {1002, "Invalid value of RSV on a control frame"},
    {1002, "Control Message must not be fragmented"},
    {1002, "Message is not masked"},
    {1002, "Message is masked"},
    {1002, "Control frames are only allowed to have payload up to and including 125 octets"},
    {1002, "Invalid payload length"},
    {1009, "Message too big"},
    {1002, "Invalid Payload length for close code"},
    {1002, "Invalid close code"},
    {1007, "Invalid UTF8 message"},
    {1002, "Error Deflating Frame"},
    {1009, "Message too big"},
};
static_assert(std::size(kViolations) == size_t(TwsViolation::InflateTooBig) + 1, "one entry per violation");

}  // namespace

int ViolationCloseCode(TwsViolation aViolation) { return kViolations[size_t(aViolation)].Code; }
const char* ViolationText(TwsViolation aViolation) { return kViolations[size_t(aViolation)].Text; }

size_t TvrxWSFrameReader::ReceiveData(uint8_t* aData, size_t aLength, size_t aEnough) {
  size_t used = 0;
  while (used < aLength && used < aEnough && FState != TState::Stopped) {
    const size_t whole = ReadWholeMessage(aData + used, aLength - used);
    used += whole ? whole : ReadFrame(aData + used, aLength - used);
  }
  return used;
}

// Most messages are one short frame that arrives whole: this reads such a frame in one
// go, without the step-by-step state of the general path, and unmasks its payload as it
// copies it into the memory the event takes. Anything else, including every frame the
// general path would refuse, is left to it (returns 0), so the checks stay in one place.
size_t TvrxWSFrameReader::ReadWholeMessage(uint8_t* aData, size_t aLength) {
  if (FState != TState::Header || FHeaderLen != 0 || FMsgOpen || aLength < 2) return 0;
  const uint8_t first = aData[0];
  const uint8_t op = first & 0x0F;
  // FIN set, no reserved bit, text or binary
  if ((first & 0xF0) != kwsFin || (op != uint8_t(TwsFrameOp::Text) && op != uint8_t(TwsFrameOp::Binary)))
    return 0;
  const uint8_t second = aData[1];
  const bool masked = (second & kwsMaskBit) != 0;
  if (masked ? FOptions.MasksForbidden : FOptions.MasksRequired) return 0;
  const uint8_t len7 = second & 0x7F;
  size_t header = 2;
  size_t length = len7;
  if (len7 == 127) return 0;
  if (len7 == 126) {
    if (aLength < 4) return 0;
    length = (size_t(aData[2]) << 8) | aData[3];
    header = 4;
  }
  const uint8_t* key = aData + header;
  if (masked) header += 4;
  if (aLength - 2 < header - 2 + length || length > FOptions.MaxMessageBytes) return 0;

  // The frame's own fields are left alone: they are read only while a frame's payload
  // is due (StartFrame sets them all), which a whole message never leaves behind.
  FMsgOp = TwsFrameOp(op);
  FMsgCompressed = false;
  FLargestFrame = std::max<uint64_t>(FLargestFrame, length);
  ClearMessage();
  const bool text = FMsgOp == TwsFrameOp::Text;
  // An unmasked text is checked for ASCII as it is copied: only one with other bytes
  // goes through the UTF-8 validator.
  bool ascii = false;
  const auto gather = [&](auto& aBuffer) {
    if (length > 0) {
      uint8_t* room = aBuffer.Room(length, length);
      if (masked)
        MaskCopy(room, aData + header, length, key);
      else if (text)
        ascii = vrxCopyASCII(room, aData + header, length);
      else
        std::memcpy(room, aData + header, length);
      aBuffer.Commit(length);
    }
    return aBuffer.View();
  };
  const std::string_view payload = text ? gather(FText) : gather(FBinary);
  if (text && !ascii) {
    FUTF8.Reset();
    // refused at once: the frame is the whole message, which must not end inside a
    // sequence either; the message counts as open when it is refused, as when it is
    // refused at the end of its last frame
    if (!FUTF8.Feed(payload) || !FUTF8.IsComplete())
      return FMsgOpen = true, Fail(TwsViolation::InvalidUTF8), header + length;
  }
  // Taken by the event (TakeText/TakeBinary) as a gathered message: moved, not copied.
  DeliverMessage(payload, payload, true);
  return header + length;
}

size_t TvrxWSFrameReader::ReadFrame(uint8_t* aData, size_t aLength) {
  if (aLength == 0) return 0;
  switch (FState) {
    case TState::Header: return ReadHeader(aData, aLength);
    case TState::Payload: return ReadPayload(aData, aLength);
    case TState::Stopped: break;
  }
  return 0;
}

size_t TvrxWSFrameReader::ReadHeader(uint8_t* aData, size_t aLength) {
  // Whole header in the input: parse it where it lies.
  if (FHeaderLen == 0 && aLength >= 2) {
    const size_t size = FrameHeaderSize(aData[1]);
    if (aLength >= size) {
      StartFrame(aData);
      return size;
    }
  }
  // Otherwise gather it across calls.
  size_t used = 0;
  size_t need = FHeaderLen < 2 ? 2 : FrameHeaderSize(FHeader[1]);
  while (used < aLength && FHeaderLen < need) {
    FHeader[FHeaderLen++] = aData[used++];
    if (FHeaderLen == 2) need = FrameHeaderSize(FHeader[1]);
  }
  if (FHeaderLen == need) {
    FHeaderLen = 0;
    StartFrame(FHeader);
  }
  return used;
}

// Checks of the first header byte, one label per rejection.
bool TvrxWSFrameReader::CheckFirstByte(uint8_t aByte) {
  const uint8_t op = aByte & 0x0F;
  const bool control = IsControlFrameOp(op);
  // reserved opcode
  if (!IsKnownFrameOp(op)) return Fail(TwsViolation::ReservedOpcode), false;
  // continuation without an open message
  if (op == 0 && !FMsgOpen) return Fail(TwsViolation::ContinuationWithoutMessage), false;
  // new data message while one is open
  if (op == 1 && FMsgOpen) return Fail(TwsViolation::TextInsideFragmented), false;
  if (op == 2 && FMsgOpen) return Fail(TwsViolation::BinaryInsideFragmented), false;
  // RSV2 and RSV3: no extension of ours defines them
  const uint8_t rsv = aByte & kwsRsvMask;
  // The extensions are asked only about a frame with a reserved bit set.
  if (rsv && !(FCompression && FCompression->IsNegotiated()))
    return Fail(TwsViolation::ReservedBitsWithoutExtension), false;
  if (rsv & 0x30) return Fail(TwsViolation::ReservedBits), false;
  // RFC 7692 6.1: RSV1 marks the first frame of a compressed message only; under an
  // extension that compresses frames, any data frame
  if ((rsv & kwsRsv1) && control) return Fail(TwsViolation::Rsv1OnControl), false;
  if ((rsv & kwsRsv1) && op == 0 && !FCompression->IsPerFrame())
    return Fail(TwsViolation::Rsv1OnContinuation), false;
  // RFC 6455 5.5: "Control frames themselves MUST NOT be fragmented"
  if (control && !(aByte & kwsFin)) return Fail(TwsViolation::ControlFragmented), false;
  return true;
}

bool TvrxWSFrameReader::CheckLength(const uint8_t* aHeader, uint64_t& aLength) {
  const uint8_t len7 = aHeader[1] & 0x7F;
  // RFC 6455 5.5: control payloads of 125 bytes at most
  if (IsControlFrameOp(aHeader[0] & 0x0F) && len7 > kwsMaxControlPayload)
    return Fail(TwsViolation::ControlTooLong), false;
  aLength = len7;
  if (len7 == 126) {
    aLength = (uint64_t(aHeader[2]) << 8) | aHeader[3];
  } else if (len7 == 127) {
    aLength = 0;
    for (int i = 0; i < 8; ++i) aLength = (aLength << 8) | aHeader[2 + i];
    // RFC 6455 5.2: "the most significant bit MUST be 0"
    if (aLength >> 63) return Fail(TwsViolation::LengthOutOfRange), false;
  }
  return true;
}

void TvrxWSFrameReader::StartFrame(const uint8_t* aHeader) {
  if (!CheckFirstByte(aHeader[0])) return;
  const bool masked = (aHeader[1] & kwsMaskBit) != 0;
  // unmasked frame where masks are required
  if (!masked && FOptions.MasksRequired) return Fail(TwsViolation::NotMasked);
  // RFC 6455 5.1: "A client MUST close a connection if it detects a masked frame"
  if (masked && FOptions.MasksForbidden) return Fail(TwsViolation::Masked);
  uint64_t length;
  if (!CheckLength(aHeader, length)) return;
  const auto op = TwsFrameOp(aHeader[0] & 0x0F);
  const bool control = IsControlFrameOp(op);
  if (!control) {
    // checked before anything is allocated; the buffered part counts
    const uint64_t buffered = op == TwsFrameOp::Continuation ? MessageLength() : 0;
    if (length > FOptions.MaxMessageBytes - std::min<uint64_t>(buffered, FOptions.MaxMessageBytes))
      return Fail(TwsViolation::MessageTooBig);
    const bool rsv1 = (aHeader[0] & kwsRsv1) != 0;
    const bool perFrame = FCompression && FCompression->IsPerFrame();
    if (op != TwsFrameOp::Continuation) {
      FMsgOp = op;
      FMsgOpen = true;
      FMsgCompressed = rsv1 && !perFrame;
      ClearMessage();
      FUTF8.Reset();
    }
    FFrameCompressed = rsv1 && perFrame;
    FFrameStart = MessageLength();
    FLargestFrame = std::max(FLargestFrame, length);
  } else {
    FControlBuf.clear();
  }
  FFrameOp = op;
  FFrameFin = (aHeader[0] & kwsFin) != 0;
  FFrameMasked = masked;
  if (masked) std::memcpy(FKey, aHeader + FrameHeaderSize(aHeader[1]) - 4, 4);
  FFrameLength = FFrameLeft = length;
  if (length > 0) {
    FState = TState::Payload;
    return;
  }
  FState = TState::Header;
  if (control) EndOfControlFrame({});
  else EndOfDataFrame({}, FFrameOp != TwsFrameOp::Continuation && FFrameFin);
}

size_t TvrxWSFrameReader::ReadPayload(uint8_t* aData, size_t aLength) {
  const size_t n = size_t(std::min<uint64_t>(aLength, FFrameLeft));
  const uint64_t offset = FFrameLength - FFrameLeft;
  const std::string_view chunk(reinterpret_cast<const char*>(aData), n);
  if (IsControlFrameOp(FFrameOp)) {
    if (FFrameMasked) MaskPayload(aData, n, FKey, size_t(offset & 3));
    FFrameLeft -= n;
    const bool complete = FFrameLeft == 0;
    if (complete) FState = TState::Header;
    if (complete && offset == 0) return EndOfControlFrame(chunk), n;
    FControlBuf.append(chunk);
    if (complete) EndOfControlFrame(FControlBuf);
    return n;
  }
  // A one-frame message that arrived whole is handed over from the input itself.
  if (n == FFrameLeft && offset == 0 && FFrameFin && FFrameOp != TwsFrameOp::Continuation && !FMsgCompressed &&
      !FFrameCompressed) {
    if (FFrameMasked) MaskPayload(aData, n, FKey);
    FFrameLeft = 0;
    FState = TState::Header;
    return EndOfDataFrame(chunk, true), n;
  }
  // Otherwise the bytes are unmasked as they are copied into the message buffer.
  uint8_t* room = GathersBinary() ? FBinary.Room(n, size_t(FFrameLeft)) : FText.Room(n, size_t(FFrameLeft));
  if (FFrameMasked)
    MaskCopy(room, aData, n, FKey, size_t(offset & 3));
  else
    std::memcpy(room, aData, n);
  TakePayload(n, true);
  return n;
}

uint8_t* TvrxWSFrameReader::PayloadRoom(size_t& aBytes) {
  aBytes = 0;
  if (FState != TState::Payload || IsControlFrameOp(FFrameOp) || FFrameLeft == 0) return nullptr;
  const size_t left = size_t(FFrameLeft);
  const size_t ready = GathersBinary() ? FBinary.ReadyRoom() : FText.ReadyRoom();
  // Memory already initialised takes the whole rest at once; new memory grows in steps.
  aBytes = left <= ready ? left : std::max(ready, std::min(left, kwsDirectReadStepBytes));
  return GathersBinary() ? FBinary.Room(aBytes, left) : FText.Room(aBytes, left);
}

void TvrxWSFrameReader::PayloadReceived(size_t aBytes) {
  if (FState != TState::Payload || IsControlFrameOp(FFrameOp)) return;
  const size_t n = size_t(std::min<uint64_t>(aBytes, FFrameLeft));
  if (n > 0) TakePayload(n, false);
}

void TvrxWSFrameReader::TakePayload(size_t aBytes, bool aUnmasked) {
  const bool binary = GathersBinary();
  uint8_t* at = binary ? FBinary.Data() + FBinary.Length() : FText.Data() + FText.Length();
  const uint64_t offset = FFrameLength - FFrameLeft;
  if (FFrameMasked && !aUnmasked) MaskPayload(at, aBytes, FKey, size_t(offset & 3));
  FFrameLeft -= aBytes;
  const bool complete = FFrameLeft == 0;
  if (complete) FState = TState::Header;
  const std::string_view chunk(reinterpret_cast<const char*>(at), aBytes);
  if (FMsgOp == TwsFrameOp::Text && !FMsgCompressed && !FFrameCompressed && !FUTF8.Feed(chunk) &&
      FOptions.ValidateUTF8)
    return Fail(TwsViolation::InvalidUTF8);
  if (binary)
    FBinary.Commit(aBytes);
  else
    FText.Commit(aBytes);
  if (complete) EndOfDataFrame(MessageView().substr(FFrameStart), false);
}

void TvrxWSFrameReader::EndOfControlFrame(std::string_view aPayload) {
  switch (FFrameOp) {
    case TwsFrameOp::Ping: return FHandler.OnReadPing(aPayload);
    case TwsFrameOp::Pong: return FHandler.OnReadPong(aPayload);
    default: break;
  }
  int code;
  std::string reason;
  switch (ParseClosePayload(aPayload, code, reason)) {
    // a 1-byte payload cannot hold a code
    case TwsCloseParse::BadLength: return Fail(TwsViolation::CloseLength);
    // reserved or unassigned code
    case TwsCloseParse::BadCode: return Fail(TwsViolation::CloseCode);
    default: break;
  }
  // RFC 6455 5.5.1: the reason is UTF-8
  if (!IsValidUTF8(reason)) return Fail(TwsViolation::InvalidUTF8);
  FState = TState::Stopped;
  FHandler.OnReadClose(code, reason);
}

// aDirect: aFramePayload is the whole message and lies in the caller's input.
void TvrxWSFrameReader::EndOfDataFrame(std::string_view aFramePayload, bool aDirect) {
  const bool text = FMsgOp == TwsFrameOp::Text && !FMsgCompressed;
  if (FFrameCompressed) {
    // Gathered like any frame, and now inflated where it lies: the frame is one
    // deflate payload of its own.
    if (!InflateFrame()) return;
    aFramePayload = MessageView().substr(FFrameStart);
    aDirect = false;
    if (text) FUTF8.Feed(aFramePayload);
  }
  if (aDirect && text) FUTF8.Feed(aFramePayload);
  // text that is not UTF-8: at once when validating per frame, else at FIN
  if (text && FUTF8.IsFailed() && (FOptions.ValidateUTF8 || FFrameFin))
    return Fail(TwsViolation::InvalidUTF8);
  if (FFrameFin) return EndOfMessage(aFramePayload, aDirect);
  // A compressed message is one deflate stream: its frames cannot be inflated alone.
  if (FOptions.DeliverFragments && !FMsgCompressed) {
    FHandler.OnReadFragment(FMsgOp, aFramePayload, true);
    if (!FOptions.DeliverMessages) ClearMessage();
  }
}

void TvrxWSFrameReader::EndOfMessage(std::string_view aFramePayload, bool aDirect) {
  if (FMsgCompressed) {
    if (!InflateMessage()) return;
    aFramePayload = FText.View();
    // RFC 6455 8.1: the inflated text must be UTF-8
    if (FMsgOp == TwsFrameOp::Text && !IsValidUTF8(FText.View())) return Fail(TwsViolation::InvalidUTF8);
  } else if (FMsgOp == TwsFrameOp::Text && !FUTF8.IsComplete()) {
    // text ending inside a UTF-8 sequence
    return Fail(TwsViolation::InvalidUTF8);
  }
  // An inflated message always lies in the text buffer, even when its one frame was direct.
  const bool gathered = !aDirect || FMsgCompressed;
  DeliverMessage(aFramePayload, gathered ? MessageView() : aFramePayload, gathered);
}

inline void TvrxWSFrameReader::DeliverMessage(std::string_view aFramePayload, std::string_view aMessage,
                                              bool aGathered) {
  FMsgOpen = false;
  const size_t length = aMessage.size();
  if (FOptions.DeliverFragments) FHandler.OnReadFragment(FMsgOp, aFramePayload, false);
  FTaken = false;
  if (FOptions.DeliverMessages) {
    FDelivering = aMessage;
    FDeliveringGathered = aGathered;
    FHandler.OnReadMessage(FMsgOp, aMessage);
    FDelivering = {};
    FDeliveringGathered = false;
  }
  ClearMessage();
  // A taken message comes back through GiveBack, which counts it then.
  if (!FTaken && !KeepAfter(length, 0)) ReleaseBuffers();
}

void TvrxWSFrameReader::ClearMessage() {
  FText.Clear();
  FBinary.Clear();
}

void TvrxWSFrameReader::ReleaseBuffers() {
  FText.ReleaseSpares();
  FBinary.ReleaseSpares();
  if (!(FMsgOpen && !GathersBinary())) FText.Release();
  if (!(FMsgOpen && GathersBinary())) FBinary.Release();
  FSmallMessages = 0;
}

bool TvrxWSFrameReader::InflateMessage() {
  std::string error;
  const TwsInflateResult result = FCompression->Inflate(FText.Exact(), FOptions.MaxMessageBytes, error);
  FText.Sync();
  return Inflated(result, error);
}

bool TvrxWSFrameReader::InflateFrame() {
  std::string frame(MessageView().substr(FFrameStart));
  std::string error;
  // The earlier frames of the message count against its limit.
  const uint64_t room = FOptions.MaxMessageBytes - std::min<uint64_t>(FFrameStart, FOptions.MaxMessageBytes);
  if (!Inflated(FCompression->Inflate(frame, room, error), error)) return false;
  if (GathersBinary()) {
    FBinary.Truncate(FFrameStart);
    FBinary.Append(frame);
  } else {
    FText.Truncate(FFrameStart);
    FText.Append(frame);
  }
  return true;
}

bool TvrxWSFrameReader::Inflated(TwsInflateResult aResult, const std::string& aError) {
  switch (aResult) {
    case TwsInflateResult::Ok: return true;
    // inflated payload over the message limit
    case TwsInflateResult::TooBig: return Fail(TwsViolation::InflateTooBig), false;
    // truncated or corrupt deflate data
    case TwsInflateResult::Failed: break;
  }
  Fail(TwsViolation::InflateFailed, aError);
  return false;
}

void TvrxWSFrameReader::Fail(TwsViolation aViolation, std::string_view aDetail) {
  FState = TState::Stopped;
  // Input ends here: nothing more is gathered.
  FText.Release();
  FBinary.Release();
  FHandler.OnReadViolation(aViolation, aDetail);
}

}  // namespace vrx
