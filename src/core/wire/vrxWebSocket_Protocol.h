// Sans-I/O RFC 6455 endpoint: the frame reader plus the answers the protocol
// requires, and the frame writer for outgoing messages.
//
// Call order: `ReceiveData` with the bytes that arrived, then `EventsReceived` to
// take what they produced and `DataToSend` to take the bytes to write (pongs, the
// close answer, the close of a violation). The send operations append their frames
// to the same output. The connection bound to a socket drives this object; the
// conformance suite drives it directly, so both see the same behaviour.
//
// Rules it applies:
// - 5.5.2: every ping is answered by a pong with the same payload. With
//   AnswerLatestPingOnly (set by an owner whose earlier output has not left yet), a
//   pong still at the end of the output is replaced by the answer to the next ping
//   (5.5.3: "an endpoint MAY elect to send a Pong frame for only the most recently
//   processed Ping frame"), so a flood of pings costs one pong.
// - 5.5.1: every received close is answered by a close frame (1000) unless this
//   side has already sent one; afterwards nothing more is read or sent.
// - A violation sends a close frame with its code when `CleanDisconnect` is set.
// - Unsolicited pongs are only reported.
// - 5.4: the fragments of one message are not interleaved with those of another.
//   From the first frame of our message that leaves without FIN until its final
//   frame, the message is open (IsSendMessageOpen): a call that starts another data
//   message gets MessageOpen and writes nothing; control frames (ping, pong, close)
//   still go out between the fragments. The owner decides what to do with
//   MessageOpen (a connection makes that writer wait until the message ends).
//   A part that continues a message goes only inside a message that its own writer
//   opened (SendData's aWriter): with no message open, or inside another writer's,
//   it gets NoMessageOpen and writes nothing, so a stray continuation never reaches
//   the peer (which must fail such a frame) and never splices into another message.
//
// Sending data: each SendData call appends all frames of its part at once, so a
// message sent whole (also when it is cut by a fragment size) is never split by
// other output. Compression (RFC 7692) applies only to a whole message given in one
// call, never to an empty one (an empty payload under RSV1 is no deflate data: the
// peer's inflater takes the appended 00 00 FF FF as the start of a stored block and
// reads the next message into it). Parts of a message sent in several calls go plain
// and unmarked, because a compressed message must be one deflate stream.
//
// Threading: not thread-safe. The owner serialises ReceiveData, the send
// operations and DataToSend (a connection does it under its main lock), so
// compression order is wire order, which context take-over needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/vrxWebSocket_FrameReader.h"

namespace vrx {

enum class TwsEventKind : uint8_t { Message, Fragment, Ping, Pong, Close, Violation };

struct TvrxWSEvent {
  TwsEventKind Kind;
  TwsFrameOp Op = TwsFrameOp::Text;    // Message, Fragment: the message opcode
  std::string Data;                    // payload, close reason or violation text
  TBytes Bytes;                        // instead of Data: the payload of a binary Message
  bool More = false;                   // Fragment: frames of its message follow
  int Code = 0;                        // Close: received code; Violation: code sent
  bool Answered = false;               // Ping: a pong went out; Close, Violation: our close did

  // The payload, wherever it is held.
  std::string_view Payload() const {
    if (Kind == TwsEventKind::Message && Op == TwsFrameOp::Binary)
      return std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    return Data;
  }
};

// The code of the close frame that answers a received close.
inline constexpr int kwsCloseAnswerCode = 1000;
// Payloads from this size on may be left out of the output (SendData's
// aPayloadLeftOut); the output then keeps the first kwsSendPayloadHeadBytes of them,
// so that the header never leaves as a packet of its own.
inline constexpr size_t kwsSendInPlaceMinBytes = 32 * 1024;
inline constexpr size_t kwsSendPayloadHeadBytes = 4 * 1024;
// The largest output memory RecycleOutput keeps (small messages; see the send buffer).
inline constexpr size_t kwsKeptOutputBytes = 1024;

// Compression of outgoing whole messages (RFC 7692). The implementation owns the
// locking its compression state needs.
class IvrxWSWriteCompression {
public:
  virtual ~IvrxWSWriteCompression() = default;
  virtual bool IsActive() const = 0;
  // Every frame is compressed on its own (x-webkit-deflate-frame), not the message.
  virtual bool IsPerFrame() const { return false; }
  // Replaces aPayload with its compressed form; false (with aError) on failure.
  virtual bool Deflate(std::string& aPayload, std::string& aError) = 0;
};

struct TvrxWSProtocolOptions {
  TvrxWSFrameReaderOptions Reader;
  bool Masked = false;           // client side: frames sent are masked
  bool CleanDisconnect = true;   // a violation is announced with a close frame
  bool AnswerLatestPingOnly = false;  // a pong not yet taken gives way to the next one
};

// Sent: the frames are in DataToSend. Closed: our close went out, nothing more is
// sent. Refused: a control payload over 125 bytes. CompressionFailed: see
// CompressionError. MessageOpen: another of our messages is open (RFC 6455 5.4);
// nothing was written, send again once it has ended. NoMessageOpen: a part that
// continues a message while no message of its writer is open; nothing was written.
enum class TwsSendResult { Sent, Closed, Refused, CompressionFailed, MessageOpen, NoMessageOpen };

// Which whole messages SendData compresses while compression is active.
// OneFrame: only a message that leaves in one frame; one cut by a fragment size goes
// plain. WholeMessage: also a message cut by a fragment size: compressed once, then
// cut, RSV1 on its first frame only (RFC 7692 6: an endpoint "MUST NOT set the
// Per-Message Compressed bit of control frames and non-first fragments"); under an
// extension that compresses frames (IsPerFrame), cut first, then every frame
// compressed on its own and marked.
enum class TwsSendCompression : uint8_t { OneFrame, WholeMessage };

class TvrxWSWireProtocol final : private IvrxWSFrameReaderHandler {
public:
  explicit TvrxWSWireProtocol(const TvrxWSProtocolOptions& aOptions = {});

  void SetReadCompression(IvrxWSReadCompression* aCompression) { FReader.SetCompression(aCompression); }
  void SetWriteCompression(IvrxWSWriteCompression* aCompression) { FWriteCompression = aCompression; }
  TvrxWSProtocolOptions& Options() { return FOptions; }
  TvrxWSFrameReader& Reader() { return FReader; }

  // Consumes the bytes (unmasking them in place); input after a close or a
  // violation is ignored. Returns the number of bytes used: all of them, or, with
  // aEnough, those up to the end of the frame step that reached aEnough (see
  // TvrxWSFrameReader::ReceiveData); the rest is for the next call.
  size_t ReceiveData(uint8_t* aData, size_t aLength, size_t aEnough = SIZE_MAX);
  size_t ReceiveData(std::string& aData) {
    return ReceiveData(reinterpret_cast<uint8_t*>(aData.data()), aData.size());
  }
  // Direct reads (see TvrxWSFrameReader::PayloadRoom): aBytes of payload were written
  // where Reader().PayloadRoom said; read as ReceiveData would.
  void ReceivePayload(size_t aBytes);
  // A binary Message's payload comes in Bytes (the container a byte stream takes over
  // without a copy), every other payload in Data. Hand a Message's container back
  // with GiveBack once it is done with, so that its memory serves the next message.
  std::vector<TvrxWSEvent> EventsReceived();
  // The same into aEvents, whose memory (its earlier events are dropped) then holds
  // the next events: an owner that keeps the vector allocates nothing per message.
  void EventsReceived(std::vector<TvrxWSEvent>& aEvents);
  void GiveBack(TvrxWSEvent& aEvent);
  // Every Message's container in aEvents back at once, and the list emptied (what the
  // reader does not keep is freed with it).
  void GiveBack(std::vector<TvrxWSEvent>& aEvents);
  std::string DataToSend();
  // The same, and in aPongBytes the size of the pong answering a ping at its end (0
  // when it ends otherwise): an owner that has not written that pong yet may replace
  // it by a newer one (RFC 6455 5.5.3).
  std::string DataToSend(size_t& aPongBytes);
  bool HasDataToSend() const { return !FOutput.empty(); }
  // Hands back the memory of an output taken earlier (emptied here): the next frames
  // are built in it, so small messages allocate nothing. Kept up to
  // kwsKeptOutputBytes; ReleaseOutput frees it (an idle connection).
  void RecycleOutput(std::string&& aMemory);
  void ReleaseOutput();

  // A text or binary message, or a part of one. aStartsMessage false continues the
  // message that aWriter began by an earlier call (NoMessageOpen when none of its is
  // open); aEndsMessage false leaves it open;
  // aFragmentBytes above 0 cuts this part into frames of that many bytes.
  // aCompression: which whole messages are compressed (see TwsSendCompression).
  // aPayloadLeftOut: when given, a large payload that goes as it is (unmasked,
  // uncompressed, one frame) is not copied into the output: the output ends with the
  // frame's header and the first kwsSendPayloadHeadBytes of the payload, and
  // *aPayloadLeftOut says how many bytes of aPayload's end the caller writes itself,
  // right after the output (0: the whole frame is in the output).
  // aWriter: who sends (a connection passes its writing thread); the parts of one
  // message come from one writer.
  TwsSendResult SendData(TwsFrameOp aOp, std::string_view aPayload, bool aStartsMessage = true,
                         bool aEndsMessage = true, size_t aFragmentBytes = 0,
                         TwsSendCompression aCompression = TwsSendCompression::OneFrame,
                         size_t* aPayloadLeftOut = nullptr, uint64_t aWriter = 0);
  // Refused (Refused) when the payload is longer than 125 bytes.
  TwsSendResult SendPing(std::string_view aPayload);
  TwsSendResult SendPong(std::string_view aPayload);
  // aCode below 0 sends an empty close payload. The first close only.
  TwsSendResult SendClose(int aCode, std::string_view aReason = {});

  bool IsCloseSent() const { return FCloseSent; }
  // Our data message is open: a frame without FIN went out, its final frame not yet.
  bool IsSendMessageOpen() const { return FSendMessageOpen; }
  // The writer of the open message (SendData's aWriter); meaningful while one is open.
  uint64_t SendMessageWriter() const { return FSendMessageWriter; }
  bool IsCloseReceived() const { return FCloseReceived; }
  // No more input is read: a close arrived or a violation was found.
  bool IsInputStopped() const { return FReader.IsStopped(); }
  // The error text of the last failed compression.
  const std::string& CompressionError() const { return FCompressionError; }

private:
  // A Message's container back to the reader (the others have none); the event keeps
  // what the reader did not take.
  void HandBack(TvrxWSEvent& aEvent);
  void OnReadMessage(TwsFrameOp aOp, std::string_view aPayload) override;
  void OnReadFragment(TwsFrameOp aOp, std::string_view aPayload, bool aMore) override;
  void OnReadPing(std::string_view aPayload) override;
  void OnReadPong(std::string_view aPayload) override;
  void OnReadClose(int aCode, std::string_view aReason) override;
  void OnReadViolation(TwsViolation aViolation, std::string_view aDetail) override;

  TwsSendResult SendControl(TwsFrameOp aOp, std::string_view aPayload);
  // A whole message cut into frames of aCut bytes, each compressed on its own (IsPerFrame).
  TwsSendResult SendCompressedFrames(TwsFrameOp aOp, std::string_view aPayload, bool aStartsMessage,
                                     bool aEndsMessage, size_t aCut, uint64_t aWriter);

  TvrxWSProtocolOptions FOptions;
  TvrxWSFrameReader FReader;
  IvrxWSWriteCompression* FWriteCompression = nullptr;
  std::vector<TvrxWSEvent> FEvents;
  std::string FOutput;
  size_t FPongTailBytes = 0;  // the pong answering a ping, at the end of FOutput
  std::string FCompressionError;
  bool FCloseSent = false;
  bool FCloseReceived = false;
  bool FSendMessageOpen = false;
  uint64_t FSendMessageWriter = 0;
};

}  // namespace vrx
