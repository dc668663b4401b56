// Raw deflate and inflate streams for the WebSocket compression extensions.
//
// Each object is one direction of one connection: a TvrxZDeflater compresses the
// messages we send, a TvrxZInflater decompresses the messages we receive. The zlib
// stream lives as long as the object, so context take-over (RFC 7692 7.2.3) is the
// stream's own sliding window: a message may refer back to the bytes of earlier
// messages without a preset dictionary being rebuilt for every payload. Without
// take-over the stream is reset before each message.
//
// Message framing follows RFC 7692 7.2.1: a message is compressed with a sync flush
// and the trailing 00 00 FF FF is removed; the receiver appends it again before
// inflating.
//
// Threading: an object is used by one thread at a time (the connection serialises
// its writes and reads one connection's frames in one thread); it holds no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace vrx {

// The zlib stream errors of the run-time library: callers wrap them into their own
// protocol errors ("Error Inflating Frame: %s", "Error Deflating Frame: %s").
VRX_DECLARE_EXCEPTION(EZLibError, Exception);
VRX_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
VRX_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);
// The inflated message would pass the maximum message size; a WebSocket endpoint
// closes with 1009 (message too big) for it rather than 1007 or 1002.
VRX_DECLARE_EXCEPTION(EZMessageTooBig, EZDecompressionError);

// Default bound of one inflated message, the same as the WebSocket maximum
// message size.
inline constexpr int64_t DefaultMaxMessageBytes = int64_t(64) * 1024 * 1024;

namespace detail {
struct TvrxZStream;
}

struct TvrxDeflateSettings {
  int Level = 1;         // 1: best speed; -1: zlib's default level
  int WindowBits = 15;   // 8..15; 8 is deflated with 9, which zlib requires
  int MemLevel = 9;      // 1..9
  bool operator==(const TvrxDeflateSettings&) const = default;
};

class TvrxZDeflater {
public:
  TvrxZDeflater();
  ~TvrxZDeflater();
  TvrxZDeflater(const TvrxZDeflater&) = delete;
  TvrxZDeflater& operator=(const TvrxZDeflater&) = delete;

  // Replaces aData with its compressed form: raw deflate, sync-flushed, without the
  // final 00 00 FF FF. An empty message becomes the single byte 00. With
  // aContextTakeOver false the message does not refer to earlier messages.
  // Settings that differ from the previous call start a new stream.
  // Raises EZCompressionError when zlib refuses the settings or fails.
  void Compress(std::string& aData, const TvrxDeflateSettings& aSettings,
                bool aContextTakeOver);
  // Forgets the history of earlier messages (the next message starts afresh).
  void Reset();

private:
  void Open(const TvrxDeflateSettings& aSettings);
  void Close();
  std::unique_ptr<detail::TvrxZStream> FStream;
  TvrxDeflateSettings FSettings;
  bool FUsed = false;
};

class TvrxZInflater {
public:
  TvrxZInflater();
  ~TvrxZInflater();
  TvrxZInflater(const TvrxZInflater&) = delete;
  TvrxZInflater& operator=(const TvrxZInflater&) = delete;

  // Replaces aData (one received message, without the 00 00 FF FF tail) with its
  // decompressed form. A message may end its deflate stream with a final block, also
  // an empty stored one whose LEN/NLEN the sender removed as the tail. aMaxBytes bounds the output (0: no bound): a larger result
  // raises EZMessageTooBig before more than aMaxBytes + 64 KiB are held. A payload
  // that is corrupt, that stops inside a deflate block, or that ends more deflate
  // streams (final blocks) than one per KiB beyond the first 16, raises
  // EZDecompressionError; aData is then left unchanged and the history is
  // dropped, since the peer's compressor and ours no longer agree.
  void Decompress(std::string& aData, int aWindowBits, bool aContextTakeOver,
                  int64_t aMaxBytes);
  void Reset();

private:
  void Open(int aWindowBits);
  void Close();
  void Restart(bool aKeepWindow);
  std::unique_ptr<detail::TvrxZStream> FStream;
  int FWindowBits = 0;
  bool FUsed = false;
};

}  // namespace vrx
