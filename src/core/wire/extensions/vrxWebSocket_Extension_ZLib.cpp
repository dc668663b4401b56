#include "core/wire/extensions/vrxWebSocket_Extension_ZLib.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vrx {

namespace detail {

struct TvrxZStream {
  z_stream Z{};
  bool Deflating = false;
  ~TvrxZStream() {
    if (Deflating) {
      deflateEnd(&Z);
    } else {
      inflateEnd(&Z);
    }
  }
};

}  // namespace detail

namespace {

// RFC 7692 7.2.1: the sender removes these four octets, the receiver appends them.
constexpr unsigned char SyncTail[4] = {0x00, 0x00, 0xFF, 0xFF};
constexpr size_t MinChunk = 16 * 1024;
// A working buffer that grew past this for one large message is released again, so
// an idle connection does not keep the memory of its largest message.
constexpr size_t KeepBufferBytes = 256 * 1024;
// Deflate streams a message may end before more than one per KiB counts as abuse.
constexpr size_t MinStreamEnds = 16;

std::string ZMessage(const z_stream& aZ, int aResult) {
  if (aZ.msg) return aZ.msg;
  return zError(aResult);
}

// zlib refuses 8 window bits for raw deflate streams (it silently uses 9 for
// wrapped ones). A peer's zlib compressor told to use 8 bits uses 9 as well, so the
// inflater takes 9 too: a larger window only ever accepts more distances.
int ZWindowBits(int aBits) { return -std::max(aBits, 9); }

void TrimBuffer(std::string& aBuffer) {
  if (aBuffer.capacity() > KeepBufferBytes) {
    std::string().swap(aBuffer);
  }
}

thread_local std::string tlsOut;

}  // namespace

// ---------------------------------------------------------------------------------
// TvrxZDeflater

TvrxZDeflater::TvrxZDeflater() = default;
TvrxZDeflater::~TvrxZDeflater() = default;

void TvrxZDeflater::Open(const TvrxDeflateSettings& aSettings) {
  Close();
  auto s = std::make_unique<detail::TvrxZStream>();
  int r = deflateInit2(&s->Z, aSettings.Level, Z_DEFLATED, ZWindowBits(aSettings.WindowBits),
                       aSettings.MemLevel, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) throw EZCompressionError(zError(r));
  s->Deflating = true;
  FStream = std::move(s);
  FSettings = aSettings;
  FUsed = false;
}

void TvrxZDeflater::Close() {
  FStream.reset();
  FUsed = false;
}

void TvrxZDeflater::Reset() {
  if (FStream && FUsed) {
    deflateReset(&FStream->Z);
  }
  FUsed = false;
}

void TvrxZDeflater::Compress(std::string& aData, const TvrxDeflateSettings& aSettings,
                             bool aContextTakeOver) {
  if (!FStream || !(FSettings == aSettings)) {
    Open(aSettings);
  } else if (!aContextTakeOver) {
    Reset();
  }
  // The sync flush of an empty message gives 00 00 00 FF FF (an empty stored block),
  // 00 once the tail is removed. zlib emits nothing for a second flush without input,
  // so the byte is written here; the stream stays byte-aligned either way.
  if (aData.empty()) {
    aData.assign(1, '\0');
    return;
  }
  // zlib counts input in 32 bits; no WebSocket message of ours comes near that.
  if (aData.size() > UINT32_MAX) throw EZCompressionError("message too large to compress");
  z_stream& z = FStream->Z;
  std::string& out = tlsOut;
  out.resize(std::max(MinChunk, aData.size() / 2 + 64));
  z.next_in = reinterpret_cast<Bytef*>(aData.data());
  z.avail_in = static_cast<uInt>(aData.size());
  size_t produced = 0;
  FUsed = true;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(out.size() - produced);
    int r = deflate(&z, Z_SYNC_FLUSH);
    produced = out.size() - z.avail_out;
    // Z_BUF_ERROR only says that no progress was possible: everything was flushed.
    if (r != Z_OK && r != Z_BUF_ERROR) {
      Close();
      throw EZCompressionError(ZMessage(z, r));
    }
    if (z.avail_out != 0) break;
  }
  if (produced >= 4 && std::memcmp(out.data() + produced - 4, SyncTail, 4) == 0) {
    produced -= 4;
  }
  aData.assign(out.data(), produced);
  TrimBuffer(out);
}

// ---------------------------------------------------------------------------------
// TvrxZInflater

TvrxZInflater::TvrxZInflater() = default;
TvrxZInflater::~TvrxZInflater() = default;

void TvrxZInflater::Open(int aWindowBits) {
  Close();
  auto s = std::make_unique<detail::TvrxZStream>();
  int r = inflateInit2(&s->Z, ZWindowBits(aWindowBits));
  if (r != Z_OK) throw EZDecompressionError(zError(r));
  FStream = std::move(s);
  FWindowBits = aWindowBits;
}

void TvrxZInflater::Close() {
  FStream.reset();
  FUsed = false;
}

void TvrxZInflater::Reset() { Restart(false); }

// Starts a new deflate stream; with aKeepWindow the bytes inflated so far stay
// available as history (a peer may end a message with a final block and still
// refer back to it in its next message).
void TvrxZInflater::Restart(bool aKeepWindow) {
  if (!FStream) return;
  z_stream& z = FStream->Z;
  if (!aKeepWindow) {
    inflateReset(&z);
    FUsed = false;
    return;
  }
  std::string window(size_t(1) << 15, '\0');
  uInt len = 0;
  inflateGetDictionary(&z, reinterpret_cast<Bytef*>(window.data()), &len);
  inflateReset(&z);
  if (len > 0) {
    inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()), len);
  }
}

void TvrxZInflater::Decompress(std::string& aData, int aWindowBits, bool aContextTakeOver,
                               int64_t aMaxBytes) {
  if (!FStream || FWindowBits != aWindowBits) {
    Open(aWindowBits);
  } else if (!aContextTakeOver && FUsed) {
    Restart(false);
  }
  FUsed = true;
  // One byte past the bound is room enough to tell that the bound was passed.
  const size_t cap = aMaxBytes > 0 ? size_t(aMaxBytes) + 1 : SIZE_MAX;
  const size_t payloadSize = aData.size();
  z_stream& z = FStream->Z;
  std::string& out = tlsOut;
  out.resize(std::min(std::max(MinChunk, payloadSize * 4), cap));

  // Every failure gives the caller its payload back unchanged and drops the history.
  auto fail = [&](auto aError) {
    aData.resize(payloadSize);
    Restart(false);
    TrimBuffer(out);
    throw aError;
  };
  if (payloadSize > UINT32_MAX - sizeof SyncTail) fail(EZMessageTooBig("Compressed message too large"));
  aData.append(reinterpret_cast<const char*>(SyncTail), sizeof SyncTail);
  z.next_in = reinterpret_cast<Bytef*>(aData.data());
  z.avail_in = static_cast<uInt>(aData.size());
  size_t produced = 0;
  bool ended = false;
  // A new stream after a final block costs a copy of the whole window, so a payload
  // of empty final blocks (2 bytes each) would buy 64 KiB of work per 2 bytes. A
  // sender ends a stream once per flush at most; more than one end per KiB of
  // payload is refused.
  size_t streamEndsLeft = MinStreamEnds + payloadSize / 1024;
  // Whether the last call that made progress stopped between blocks. A further call
  // without input would hide it: zlib leaves its between-blocks state on entry.
  bool betweenBlocks = false;
  while (z.avail_in > 0 || produced == out.size()) {
    if (produced == out.size()) {
      if (out.size() >= cap) fail(EZMessageTooBig("Inflated message exceeds the maximum message size"));
      out.resize(std::min(out.size() * 2, cap));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT32_MAX));
    const uInt before = z.avail_out;
    const int r = inflate(&z, Z_SYNC_FLUSH);
    produced += before - z.avail_out;
    if (r == Z_STREAM_END) {
      // RFC 7692 7.2.3.4: a sender may flush with a final block; what follows it
      // (normally an empty stored block) continues with the same history. A final
      // block that ends the payload needs no appended tail; nor does one that ends
      // with the tail, as a final empty stored block does when the sender removed
      // its 00 00 FF FF: the stream's end with no input left is the message's end.
      ended = z.avail_in == sizeof SyncTail || z.avail_in == 0;
      if (ended) {
        Restart(true);
        break;
      }
      if (streamEndsLeft-- == 0) fail(EZDecompressionError("too many deflate streams in one message"));
      Restart(true);
      continue;
    }
    if (r == Z_BUF_ERROR && z.avail_in == 0) break;
    if (r != Z_OK) fail(EZDecompressionError(ZMessage(z, r)));
    betweenBlocks = (z.data_type & 128) != 0;
  }
  if (produced >= cap) fail(EZMessageTooBig("Inflated message exceeds the maximum message size"));
  if (!ended && !betweenBlocks) {
    // After the appended empty stored block a complete message leaves the inflater
    // waiting for the next block header; anywhere else the payload was cut short.
    fail(EZDecompressionError("incomplete compressed data"));
  }
  aData.assign(out.data(), produced);
  TrimBuffer(out);
}

}  // namespace vrx
