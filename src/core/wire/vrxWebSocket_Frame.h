// RFC 6455 frame codec: header bytes, payload lengths, masking, close payloads.
//
// Pure functions without I/O or shared state, except the masking-key pool, which is
// per thread. Both the frame writer of a connection and the frame reader use them,
// so the wire layout lives in this one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// Opcodes as they appear in the low four bits of the first frame byte.
enum class TwsFrameOp : uint8_t {
  Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA
};

constexpr uint8_t kwsFin = 0x80;
constexpr uint8_t kwsRsv1 = 0x40;
constexpr uint8_t kwsRsvMask = 0x70;
constexpr uint8_t kwsMaskBit = 0x80;
// RFC 6455 5.5: "All control frames MUST have a payload length of 125 bytes or less".
constexpr size_t kwsMaxControlPayload = 125;
// Longest header: 2 bytes, 8 extended length bytes, 4 key bytes.
constexpr size_t kwsMaxHeaderBytes = 14;

// True for close, ping and pong (opcodes with the high bit of the nibble set).
constexpr bool IsControlFrameOp(uint8_t aOp) { return (aOp & 0x08) != 0; }
constexpr bool IsControlFrameOp(TwsFrameOp aOp) { return IsControlFrameOp(uint8_t(aOp)); }
// Opcodes RFC 6455 defines; every other one is reserved.
bool IsKnownFrameOp(uint8_t aOp);
const char* FrameOpName(TwsFrameOp aOp);

// First byte: FIN unless aNotFinal, RSV1 when asked (a compressed message), opcode.
uint8_t EncodeFrameHeader(TwsFrameOp aOp, bool aNotFinal, bool aRsv1 = false);

// Length bytes for aLength (1, 3 or 9 bytes), mask bit set on the first when
// aMasked. Returns the number of bytes written to aOut (room for 9 needed).
size_t EncodePayloadLength(uint8_t* aOut, uint64_t aLength, bool aMasked);
std::string EncodePayloadLength(uint64_t aLength, bool aMasked);

// Header size announced by the first two header bytes.
size_t FrameHeaderSize(uint8_t aSecondByte);

// XORs aData with the 4-byte key, aOffset being the position of aData[0] in the
// payload (so a payload can be unmasked in pieces). Works a machine word at a time.
void MaskPayload(uint8_t* aData, size_t aLength, const uint8_t aKey[4], size_t aOffset = 0);
// The same while copying aData to aOut (the ranges must not overlap): one pass over
// the bytes instead of a copy and a second pass.
void MaskCopy(uint8_t* aOut, const uint8_t* aData, size_t aLength, const uint8_t aKey[4], size_t aOffset = 0);

// Four key bytes from a per-thread pool of CSPRNG output, refilled in blocks so a
// frame costs no call into the random generator. Raises Exception when the
// generator fails.
void NewMaskKey(uint8_t aKey[4]);

// Appends one complete frame to aOut: header, length, key (when masked) and the
// (masked) payload, so a frame leaves in one write. aOut grows once, by the frame's
// size, and no byte of it is written twice (no zero-fill before the copy; a masked
// payload is masked as it is copied). aKey overrides the random key (tests). Returns
// false and appends nothing for a control frame that breaks RFC 6455 5.5 (payload
// over 125 bytes or not final).
bool AppendFrame(std::string& aOut, TwsFrameOp aOp, std::string_view aPayload, bool aMasked,
                 bool aNotFinal = false, bool aRsv1 = false, const uint8_t* aKey = nullptr);

// Close payloads (RFC 6455 5.5.1, 7.4).
// Valid codes on the wire: 1000-1003, 1007-1014, 3000-4999.
bool IsValidCloseCode(int aCode);
// The code as 2 bytes, most significant first, then the UTF-8 reason; a negative
// code gives an empty payload (and drops the reason).
std::string EncodeClosePayload(int aCode, std::string_view aReason = {});

enum class TwsCloseParse { Ok, Empty, BadLength, BadCode, BadReason };
// Splits and checks a received close payload. Empty payloads give Empty and code
// 1005 ("no status received", never sent on the wire).
TwsCloseParse ParseClosePayload(std::string_view aPayload, int& aCode, std::string& aReason);

// How one message is cut into frames. aStartsMessage false means the first frame
// continues a message begun by an earlier call; aEndsMessage false leaves the
// last frame without FIN. aFragmentBytes 0 (or not below aLength) keeps the part
// in one frame.
struct TvrxWSFramePart {
  TwsFrameOp Op;
  bool NotFinal;
  size_t Offset;
  size_t Length;
};
std::vector<TvrxWSFramePart> PlanDataFrames(TwsFrameOp aMessageOp, bool aStartsMessage,
                                            bool aEndsMessage, size_t aLength,
                                            size_t aFragmentBytes);

}  // namespace vrx
