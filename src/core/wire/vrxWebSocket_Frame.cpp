#include "core/wire/vrxWebSocket_Frame.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/base/vrxBase_Random.h"

namespace vrx {

bool IsKnownFrameOp(uint8_t aOp) {
  return aOp <= 0x2 || (aOp >= 0x8 && aOp <= 0xA);
}

const char* FrameOpName(TwsFrameOp aOp) {
  switch (aOp) {
    case TwsFrameOp::Continuation: return "continuation";
    case TwsFrameOp::Text: return "text";
    case TwsFrameOp::Binary: return "binary";
    case TwsFrameOp::Close: return "close";
    case TwsFrameOp::Ping: return "ping";
    case TwsFrameOp::Pong: return "pong";
  }
  return "none";
}

uint8_t EncodeFrameHeader(TwsFrameOp aOp, bool aNotFinal, bool aRsv1) {
  uint8_t b = uint8_t(aOp) & 0x0F;
  if (!aNotFinal) b |= kwsFin;
  if (aRsv1) b |= kwsRsv1;
  return b;
}

size_t EncodePayloadLength(uint8_t* aOut, uint64_t aLength, bool aMasked) {
  const uint8_t mask = aMasked ? kwsMaskBit : 0;
  if (aLength <= 125) {
    aOut[0] = uint8_t(aLength) | mask;
    return 1;
  }
  if (aLength <= 0xFFFF) {
    aOut[0] = 126 | mask;
    aOut[1] = uint8_t(aLength >> 8);
    aOut[2] = uint8_t(aLength);
    return 3;
  }
  aOut[0] = 127 | mask;
  for (int i = 0; i < 8; ++i) aOut[1 + i] = uint8_t(aLength >> (56 - 8 * i));
  return 9;
}

std::string EncodePayloadLength(uint64_t aLength, bool aMasked) {
  uint8_t buf[9];
  return std::string(reinterpret_cast<char*>(buf), EncodePayloadLength(buf, aLength, aMasked));
}

size_t FrameHeaderSize(uint8_t aSecondByte) {
  const uint8_t len7 = aSecondByte & 0x7F;
  size_t size = 2;
  if (len7 == 126) size += 2;
  else if (len7 == 127) size += 8;
  if (aSecondByte & kwsMaskBit) size += 4;
  return size;
}

namespace {

// Two 64-bit words that the compiler keeps in one vector register (SSE2 on x86-64,
// NEON on ARM), so a block of 64 bytes takes four XORs.
using TMaskVector = uint64_t __attribute__((vector_size(16)));

// aOut may be aIn (in place): every block goes through a local copy.
inline void MaskBytes(uint8_t* aOut, const uint8_t* aIn, size_t aLength, const uint8_t aKey[4], size_t aOffset) {
  // The key rotated to the payload position, repeated to fill a 64-bit word; the
  // byte loop at the end reuses it because the key period (4) divides 8.
  const size_t o = aOffset & 3;
  uint8_t k[8];
  for (size_t i = 0; i < 4; ++i) k[i] = k[i + 4] = aKey[(o + i) & 3];
  uint64_t word;
  std::memcpy(&word, k, 8);
  const TMaskVector key = {word, word};
  size_t i = 0;
  for (; i + 64 <= aLength; i += 64) {
    TMaskVector v0, v1, v2, v3;
    std::memcpy(&v0, aIn + i, 16);
    std::memcpy(&v1, aIn + i + 16, 16);
    std::memcpy(&v2, aIn + i + 32, 16);
    std::memcpy(&v3, aIn + i + 48, 16);
    v0 ^= key; v1 ^= key; v2 ^= key; v3 ^= key;
    std::memcpy(aOut + i, &v0, 16);
    std::memcpy(aOut + i + 16, &v1, 16);
    std::memcpy(aOut + i + 32, &v2, 16);
    std::memcpy(aOut + i + 48, &v3, 16);
  }
  for (; i + 8 <= aLength; i += 8) {
    uint64_t v;
    std::memcpy(&v, aIn + i, 8);
    v ^= word;
    std::memcpy(aOut + i, &v, 8);
  }
  // Here i is a multiple of 8, so the key's first four bytes line up with it.
  if (i + 4 <= aLength) {
    uint32_t v, key4;
    std::memcpy(&v, aIn + i, 4);
    std::memcpy(&key4, k, 4);
    v ^= key4;
    std::memcpy(aOut + i, &v, 4);
    i += 4;
  }
  for (; i < aLength; ++i) aOut[i] = aIn[i] ^ k[i & 7];
}

}  // namespace

void MaskPayload(uint8_t* aData, size_t aLength, const uint8_t aKey[4], size_t aOffset) {
  MaskBytes(aData, aData, aLength, aKey, aOffset);
}

void MaskCopy(uint8_t* aOut, const uint8_t* aData, size_t aLength, const uint8_t aKey[4], size_t aOffset) {
  MaskBytes(aOut, aData, aLength, aKey, aOffset);
}

namespace {

// Masked payload bytes are staged in blocks of this size on the stack and appended
// from there: the block stays in the first-level cache, so the payload is read once
// and written once, with no zero-filled room in between.
constexpr size_t kMaskStageBytes = 4096;

// Unmasked payloads up to this size are sent as one block with their header.
constexpr size_t kSmallFrameBytes = 128;

struct TvrxMaskKeyPool {
  static constexpr size_t kBlockBytes = 4096;
  uint8_t Bytes[kBlockBytes];
  size_t Pos = kBlockBytes;

  void Take(uint8_t aKey[4]) {
    if (Pos + 4 > kBlockBytes) {
      vrxRandomFill(Bytes, kBlockBytes);
      Pos = 0;
    }
    std::memcpy(aKey, Bytes + Pos, 4);
    Pos += 4;
  }
};

// Its own function, so that the stack block is taken only by frames that are masked.
[[gnu::noinline]] void AppendMasked(std::string& aOut, std::string_view aPayload, const uint8_t aKey[4]) {
  uint8_t stage[kMaskStageBytes];
  const auto* in = reinterpret_cast<const uint8_t*>(aPayload.data());
  // Blocks are a multiple of 4 bytes long, so every block starts at key offset 0.
  for (size_t at = 0; at < aPayload.size(); at += kMaskStageBytes) {
    const size_t n = std::min(kMaskStageBytes, aPayload.size() - at);
    MaskCopy(stage, in + at, n, aKey);
    aOut.append(reinterpret_cast<const char*>(stage), n);
  }
}

}  // namespace

void NewMaskKey(uint8_t aKey[4]) {
  // On the heap, made on first use: a thread-local pool itself would sit in the
  // static TLS block of every thread of the process (zeroed, so resident, at each
  // thread's start), masking or not.
  static thread_local std::unique_ptr<TvrxMaskKeyPool> pool;
  if (!pool) pool = std::make_unique<TvrxMaskKeyPool>();
  pool->Take(aKey);
}

bool AppendFrame(std::string& aOut, TwsFrameOp aOp, std::string_view aPayload, bool aMasked,
                 bool aNotFinal, bool aRsv1, const uint8_t* aKey) {
  if (IsControlFrameOp(aOp) && (aPayload.size() > kwsMaxControlPayload || aNotFinal))
    return false;
  uint8_t header[kwsMaxHeaderBytes];
  header[0] = EncodeFrameHeader(aOp, aNotFinal, aRsv1);
  size_t headerLen = 1 + EncodePayloadLength(header + 1, aPayload.size(), aMasked);
  uint8_t key[4];
  if (aMasked) {
    if (aKey) std::memcpy(key, aKey, 4);
    else NewMaskKey(key);
    std::memcpy(header + headerLen, key, 4);
    headerLen += 4;
  }
  if (!aMasked && aPayload.size() <= kSmallFrameBytes) {
    // A short frame is put together on the stack and appended at once: one append
    // instead of a reserve and two.
    char frame[kwsMaxHeaderBytes + kSmallFrameBytes];
    std::memcpy(frame, header, headerLen);
    if (!aPayload.empty()) std::memcpy(frame + headerLen, aPayload.data(), aPayload.size());
    aOut.append(frame, headerLen + aPayload.size());
    return true;
  }
  aOut.reserve(aOut.size() + headerLen + aPayload.size());
  aOut.append(reinterpret_cast<const char*>(header), headerLen);
  if (aMasked)
    AppendMasked(aOut, aPayload, key);
  else
    aOut.append(aPayload);
  return true;
}

bool IsValidCloseCode(int aCode) {
  return (aCode >= 1000 && aCode <= 1003) || (aCode >= 1007 && aCode <= 1014) ||
         (aCode >= 3000 && aCode <= 4999);
}

std::string EncodeClosePayload(int aCode, std::string_view aReason) {
  if (aCode < 0) return {};
  std::string out;
  out.reserve(2 + aReason.size());
  out.push_back(char(uint8_t(aCode >> 8)));
  out.push_back(char(uint8_t(aCode)));
  out.append(aReason);
  return out;
}

TwsCloseParse ParseClosePayload(std::string_view aPayload, int& aCode, std::string& aReason) {
  aReason.clear();
  if (aPayload.empty()) {
    aCode = 1005;
    return TwsCloseParse::Empty;
  }
  aCode = 0;
  // a 1-byte payload cannot hold a status code
  if (aPayload.size() == 1) return TwsCloseParse::BadLength;
  aCode = uint8_t(aPayload[0]) * 256 + uint8_t(aPayload[1]);
  if (!IsValidCloseCode(aCode)) return TwsCloseParse::BadCode;
  aReason.assign(aPayload.substr(2));
  return TwsCloseParse::Ok;
}

std::vector<TvrxWSFramePart> PlanDataFrames(TwsFrameOp aMessageOp, bool aStartsMessage,
                                            bool aEndsMessage, size_t aLength,
                                            size_t aFragmentBytes) {
  std::vector<TvrxWSFramePart> parts;
  const TwsFrameOp firstOp = aStartsMessage ? aMessageOp : TwsFrameOp::Continuation;
  if (aFragmentBytes == 0 || aFragmentBytes >= aLength) {
    parts.push_back({firstOp, !aEndsMessage, 0, aLength});
    return parts;
  }
  for (size_t offset = 0; offset < aLength; offset += aFragmentBytes) {
    const size_t len = std::min(aFragmentBytes, aLength - offset);
    const bool last = offset + len == aLength;
    parts.push_back({offset == 0 ? firstOp : TwsFrameOp::Continuation,
                     !(last && aEndsMessage), offset, len});
  }
  return parts;
}

}  // namespace vrx
