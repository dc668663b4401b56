// RFC 6455 frame reader: a resumable state machine from received bytes to messages.
//
// Sans-I/O: the caller hands in whatever bytes have arrived (`ReceiveData`, or one
// step at a time with `ReadFrame`), and the reader reports through the handler
// interface. It never waits for bytes: a frame may arrive in any number of pieces
// and the events are the same as when it arrives whole. The input buffer is
// unmasked in place; a one-frame message that arrived whole with a short header is
// unmasked as it is copied into the memory its event takes.
//
// Payloads land once: while a data frame's payload is due, the caller may read the
// bytes straight into the message buffer (`PayloadRoom`, then `PayloadReceived`),
// which is sized for the frame's announced length when the header arrives. A
// gathered message leaves in the container its event uses (std::string for text,
// TBytes for binary: `TakeText`, `TakeBinary`), and the caller gives that container
// back after the event (`GiveBack`) so that its memory serves the next message; the
// messages of one socket read, all taken before any comes back, come back as spares
// (see TvrxWSGatherBuffer), so small messages need no new memory each.
//
// Memory kept between messages: up to kwsKeptBufferBytes always; more (the size of
// the last large message) while messages keep filling at least half of it. After
// kwsSmallMessagesBeforeRelease messages in a row that are much smaller, or when the
// caller says the connection is idle (`ReleaseBuffers`), it goes, so a connection
// that once received 64 MiB does not hold 64 MiB for ever.
//
// It checks every rule of RFC 6455 section 5 (masking for the side the options
// name, RSV1 per RFC 7692, or on any data frame under an extension that compresses
// frames), reassembles fragmented messages, validates UTF-8 of
// texts across fragments and close reasons, and reports each rejection once as a violation with its close code;
// after a violation or a received close it ignores further input. Answering pings
// and closes is the caller's business (see TvrxWSWireProtocol).
//
// Threading: one reader per connection, used by the connection's reading thread
// only. Handler calls happen inside ReadFrame/ReceiveData, in that thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/wire/vrxWebSocket_Frame.h"
#include "core/wire/vrxWebSocket_GatherBuffer.h"
#include "core/wire/vrxWebSocket_UTF8.h"

#include <vector>

namespace vrx {

// One value per distinct rejection; ViolationCloseCode/ViolationText give the close
// code sent and the text reported for it.
enum class TwsViolation : uint8_t {
  ContinuationWithoutMessage,
  TextInsideFragmented,
  BinaryInsideFragmented,
  ReservedOpcode,
  ReservedBitsWithoutExtension,
  ReservedBits,
  Rsv1OnContinuation,
  Rsv1OnControl,
  ControlFragmented,
  NotMasked,
  Masked,
  ControlTooLong,
  LengthOutOfRange,
  MessageTooBig,
  CloseLength,
  CloseCode,
  InvalidUTF8,
  InflateFailed,
  InflateTooBig,
};
int ViolationCloseCode(TwsViolation aViolation);
const char* ViolationText(TwsViolation aViolation);

using TBytes = std::vector<uint8_t>;

constexpr uint64_t kwsDefaultMaxMessageBytes = 64ull * 1024 * 1024;
// Message memory the reader keeps for the next message whatever the messages' sizes.
constexpr size_t kwsKeptBufferBytes = 1024 * 1024;
// Messages in a row, each under half of the memory kept beyond kwsKeptBufferBytes,
// after which that memory goes.
constexpr size_t kwsSmallMessagesBeforeRelease = 16;
// Largest room a direct read is offered in memory not yet initialised: the buffer
// grows in such steps as bytes arrive, not by a frame's announced length at once.
constexpr size_t kwsDirectReadStepBytes = 256 * 1024;

struct TvrxWSFrameReaderOptions {
  bool MasksRequired = false;     // server side: every client frame must be masked
  bool MasksForbidden = false;    // client side: no server frame may be masked
  bool DeliverFragments = false;  // report each data frame as a fragment
  bool DeliverMessages = true;    // report each complete message
  bool ValidateUTF8 = false;      // refuse bad text at the first bad frame, not at FIN
  uint64_t MaxMessageBytes = kwsDefaultMaxMessageBytes;  // buffered payload; over: 1009
};

enum class TwsInflateResult { Ok, Failed, TooBig };

// Decompression of a message whose first frame carried RSV1 (RFC 7692), or, under an
// extension that compresses every frame on its own (x-webkit-deflate-frame), of each
// frame that carried it. The implementation owns the locking its compression state
// needs.
class IvrxWSReadCompression {
public:
  virtual ~IvrxWSReadCompression() = default;
  // An extension using RSV1 was negotiated, so RSV1 on a message's first frame is legal.
  virtual bool IsNegotiated() const = 0;
  // The negotiated extension compresses frames, not messages: RSV1 may mark any data
  // frame, continuation frames included, and each marked frame is inflated alone.
  virtual bool IsPerFrame() const { return false; }
  // Replaces aPayload with its inflated form, refusing output beyond aMaxBytes.
  virtual TwsInflateResult Inflate(std::string& aPayload, uint64_t aMaxBytes,
                                   std::string& aError) = 0;
};

class IvrxWSFrameReaderHandler {
public:
  virtual ~IvrxWSFrameReaderHandler() = default;
  // A complete text or binary message (inflated; texts are valid UTF-8). To keep
  // it beyond the call, take it with the reader's TakeText or TakeBinary rather than
  // copying aPayload: a gathered message then changes hands without a copy.
  virtual void OnReadMessage(TwsFrameOp aOp, std::string_view aPayload) = 0;
  // One data frame's payload; aOp is the message's opcode, aMore true while
  // frames of the message follow. A compressed message comes as one fragment (a
  // frame compressed on its own comes inflated, as its own fragment).
  virtual void OnReadFragment(TwsFrameOp aOp, std::string_view aPayload, bool aMore) = 0;
  virtual void OnReadPing(std::string_view aPayload) = 0;
  virtual void OnReadPong(std::string_view aPayload) = 0;
  // A valid close frame; aCode 1005 when it carried no code. Input ends here.
  virtual void OnReadClose(int aCode, std::string_view aReason) = 0;
  // A protocol violation; input ends here. aDetail adds the cause (inflate errors).
  virtual void OnReadViolation(TwsViolation aViolation, std::string_view aDetail) = 0;
};

class TvrxWSFrameReader {
public:
  TvrxWSFrameReader(IvrxWSFrameReaderHandler& aHandler, const TvrxWSFrameReaderOptions& aOptions)
      : FHandler(aHandler), FOptions(aOptions) {}

  void SetCompression(IvrxWSReadCompression* aCompression) { FCompression = aCompression; }
  TvrxWSFrameReaderOptions& Options() { return FOptions; }

  // One step: a frame header (or the part of it that is there) or one payload
  // chunk. Returns the number of bytes consumed (0 only for empty input).
  size_t ReadFrame(uint8_t* aData, size_t aLength);
  // Steps until the input is used up or the reader stopped, or (aEnough) until a step
  // ends at or past aEnough bytes: the caller then raises the messages read so far
  // while their bytes are still in the cache, and feeds the rest after. Returns bytes
  // consumed.
  size_t ReceiveData(uint8_t* aData, size_t aLength, size_t aEnough = SIZE_MAX);

  // Direct reads: while a data frame's payload is due, returns where its next bytes go
  // in the message buffer and, in aBytes, how many may go there (the rest of the frame;
  // a step of at most kwsDirectReadStepBytes where the buffer was never that large);
  // nullptr when no data payload is due (feed bytes through ReceiveData then).
  uint8_t* PayloadRoom(size_t& aBytes);
  // A data frame's payload is due: PayloadRoom would give room.
  bool IsPayloadDue() const { return FState == TState::Payload && !IsControlFrameOp(FFrameOp) && FFrameLeft > 0; }
  // aBytes (at most the room) were written where PayloadRoom said: read them as
  // ReceiveData would.
  void PayloadReceived(size_t aBytes);
  // The largest data frame payload whose header was read since the last call, which
  // resets it. The caller sizes its reads by it: such a payload's rest is best read
  // through PayloadRoom, not into an input buffer.
  uint64_t TakeLargestFrameBytes() { return std::exchange(FLargestFrame, 0); }

  // A close frame or a violation ended the input.
  bool IsStopped() const { return FState == TState::Stopped; }
  // Between frames with no partial header buffered.
  bool IsIdle() const { return FState == TState::Header && FHeaderLen == 0; }
  // A fragmented data message is open (its FIN frame has not arrived).
  bool IsMessageOpen() const { return FMsgOpen; }
  // Inside OnReadMessage: the message as an owned container, once, moved into aInto
  // (whose memory goes). A message gathered in the reader's buffer is moved out of it
  // (no copy); a one-frame message read where it lay in the caller's input is copied
  // from there into the memory kept for messages, as is a compressed binary message
  // (inflated into text memory).
  void TakeText(std::string& aInto);
  void TakeBinary(TBytes& aInto);
  // A taken container, back once its event is over: kept as memory for the next
  // message as the rule in the header says, or freed.
  void GiveBack(std::string&& aText);
  void GiveBack(TBytes&& aBytes);
  // Frees the message memory unless a message is being gathered (an idle connection).
  void ReleaseBuffers();
  // Bytes reserved for gathering messages (the message buffers' capacity and their spares').
  size_t BufferCapacity() const { return FText.Capacity() + FBinary.Capacity(); }

private:
  enum class TState : uint8_t { Header, Payload, Stopped };

  // A whole one-frame message at the start of the input, read at once; 0 if there is none.
  size_t ReadWholeMessage(uint8_t* aData, size_t aLength);
  size_t ReadHeader(uint8_t* aData, size_t aLength);
  size_t ReadPayload(uint8_t* aData, size_t aLength);
  void StartFrame(const uint8_t* aHeader);
  bool CheckFirstByte(uint8_t aByte);
  bool CheckLength(const uint8_t* aHeader, uint64_t& aLength);
  void EndOfControlFrame(std::string_view aPayload);
  // aBytes of the frame's payload now lie in the message buffer after its bytes,
  // unmasked when aUnmasked.
  void TakePayload(size_t aBytes, bool aUnmasked);
  void EndOfDataFrame(std::string_view aFramePayload, bool aDirect);
  void EndOfMessage(std::string_view aFramePayload, bool aDirect);
  // A message that passed its checks, aMessage (aGathered: in a message buffer, else
  // in the input) to the handler; aFramePayload is its last frame's payload.
  void DeliverMessage(std::string_view aFramePayload, std::string_view aMessage, bool aGathered);
  bool InflateMessage();
  // Inflates the frame just read, which lies at the end of the message buffer from
  // FFrameStart, in place (the frame was compressed on its own).
  bool InflateFrame();
  bool Inflated(TwsInflateResult aResult, const std::string& aError);
  // Which buffer the open message gathers in: binary messages sent plain in TBytes,
  // texts and compressed messages (inflated as text memory) in std::string.
  bool GathersBinary() const { return FMsgOp == TwsFrameOp::Binary && !FMsgCompressed; }
  size_t MessageLength() const { return GathersBinary() ? FBinary.Length() : FText.Length(); }
  std::string_view MessageView() const { return GathersBinary() ? FBinary.View() : FText.View(); }
  void ClearMessage();
  // Counts a delivered message of aLength bytes against the memory kept; false when
  // the memory is to go (too many much smaller messages in a row).
  bool KeepAfter(size_t aLength, size_t aOfferedCapacity);
  void Fail(TwsViolation aViolation, std::string_view aDetail = {});

  IvrxWSFrameReaderHandler& FHandler;
  TvrxWSFrameReaderOptions FOptions;
  IvrxWSReadCompression* FCompression = nullptr;

  TState FState = TState::Header;
  uint8_t FHeader[kwsMaxHeaderBytes];
  size_t FHeaderLen = 0;

  // the frame being read
  TwsFrameOp FFrameOp = TwsFrameOp::Continuation;
  bool FFrameFin = false;
  bool FFrameMasked = false;
  bool FFrameCompressed = false;  // compressed on its own (IsPerFrame)
  uint8_t FKey[4] = {};
  uint64_t FFrameLength = 0;
  uint64_t FFrameLeft = 0;
  uint64_t FLargestFrame = 0;  // see TakeLargestFrameBytes

  // the data message being read; control frames in between leave it untouched
  bool FMsgOpen = false;
  bool FMsgCompressed = false;
  TwsFrameOp FMsgOp = TwsFrameOp::Text;
  TvrxWSGatherBuffer<std::string> FText;
  TvrxWSGatherBuffer<TBytes> FBinary;
  size_t FFrameStart = 0;  // where the current frame's bytes begin in the message buffer
  // the message OnReadMessage is given, while it runs; in a message buffer or in the input
  std::string_view FDelivering;
  bool FDeliveringGathered = false;
  bool FTaken = false;  // the handler took the message it was given
  size_t FSmallMessages = 0;  // delivered in a row, each much smaller than the memory kept
  TvrxUTF8Validator FUTF8;

  std::string FControlBuf;
};

// The hand-over runs once per message: inline, so that the wire protocol's event and
// the connection's give-back loop reach the gather buffers without calls.

inline void TvrxWSFrameReader::TakeText(std::string& aInto) {
  // A message read where it lay in the input is copied into the kept memory.
  if (!(FDeliveringGathered && !GathersBinary())) {
    FText.Clear();
    FText.Append(FDelivering);
  }
  FText.TakeInto(aInto);
  FDelivering = {};
  FDeliveringGathered = false;
  FTaken = true;
}

inline void TvrxWSFrameReader::TakeBinary(TBytes& aInto) {
  if (!(FDeliveringGathered && GathersBinary())) {
    FBinary.Clear();
    FBinary.Append(FDelivering);
  }
  FBinary.TakeInto(aInto);
  FDelivering = {};
  FDeliveringGathered = false;
  FTaken = true;
}

inline void TvrxWSFrameReader::GiveBack(std::string&& aText) {
  const size_t capacity = aText.capacity();
  if (!KeepAfter(aText.size(), capacity)) return ReleaseBuffers();
  // A message already gathering there keeps its buffer.
  FText.GiveBack(std::move(aText), FMsgOpen && !GathersBinary());
}

inline void TvrxWSFrameReader::GiveBack(TBytes&& aBytes) {
  const size_t capacity = aBytes.capacity();
  if (!KeepAfter(aBytes.size(), capacity)) return ReleaseBuffers();
  FBinary.GiveBack(std::move(aBytes), FMsgOpen && GathersBinary());
}

inline bool TvrxWSFrameReader::KeepAfter(size_t aLength, size_t aOfferedCapacity) {
  const size_t kept = std::max(aOfferedCapacity, BufferCapacity());
  if (kept <= kwsKeptBufferBytes || aLength >= kept / 2) {
    FSmallMessages = 0;
    return true;
  }
  if (++FSmallMessages < kwsSmallMessagesBeforeRelease) return true;
  FSmallMessages = 0;
  return false;
}

}  // namespace vrx
