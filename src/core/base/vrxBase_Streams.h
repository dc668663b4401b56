// The system's own stream classes: an in-memory byte stream with a position.
//
// TvrxBytesStream serves where a memory stream is expected (length prefixes, Base64
// into a stream, the stream helpers). A read that asks for more than is left after the
// position raises EReadError "Stream read error" when it goes through ReadBuffer; Read
// returns what it could. Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace vrx {

using TBytes = std::vector<uint8_t>;

VRX_DECLARE_EXCEPTION(EStreamError, Exception);
VRX_DECLARE_EXCEPTION(EReadError, EStreamError);

class TvrxBytesStream {
public:
  TvrxBytesStream() = default;
  // Holds the given bytes, positioned at 0.
  explicit TvrxBytesStream(const TBytes& aBytes) : FData(aBytes) {}
  explicit TvrxBytesStream(TBytes&& aBytes) : FData(std::move(aBytes)) {}
  // Moves hand the bytes over (the virtual destructor would otherwise turn every move
  // into a copy).
  TvrxBytesStream(const TvrxBytesStream&) = default;
  TvrxBytesStream(TvrxBytesStream&&) noexcept = default;
  TvrxBytesStream& operator=(const TvrxBytesStream&) = default;
  TvrxBytesStream& operator=(TvrxBytesStream&&) noexcept = default;
  virtual ~TvrxBytesStream() = default;

  int64_t Size() const { return int64_t(FData.size()); }
  // Growing fills with zero bytes; shrinking moves the position back to the new end.
  void SetSize(int64_t aSize);
  int64_t Position() const { return FPosition; }
  // Any position from 0 on; beyond the end a write fills the gap with zero bytes.
  void SetPosition(int64_t aPosition);
  void Clear();

  // Copies up to aCount bytes from the position on and returns how many it copied.
  int64_t Read(void* aBuffer, int64_t aCount);
  // Exactly aCount bytes, or EReadError.
  void ReadBuffer(void* aBuffer, int64_t aCount);
  // Writes at the position, growing the stream as needed.
  void Write(const void* aBuffer, int64_t aCount);
  void WriteBytes(const TBytes& aBytes) { Write(aBytes.data(), int64_t(aBytes.size())); }
  void WriteText(std::string_view aText) { Write(aText.data(), int64_t(aText.size())); }

  // The whole content, whatever the position.
  const TBytes& Bytes() const { return FData; }
  // The content moved out (no copy); the stream is left empty at position 0.
  TBytes TakeBytes() {
    TBytes taken = std::move(FData);
    FData = TBytes();
    FPosition = 0;
    return taken;
  }

private:
  TBytes FData;
  int64_t FPosition = 0;
};

// A stream made from text holds its UTF-8 bytes and gives them back as text.
class TvrxStringStream : public TvrxBytesStream {
public:
  TvrxStringStream() = default;
  explicit TvrxStringStream(std::string_view aText) : TvrxBytesStream(TBytes(aText.begin(), aText.end())) {}
  std::string DataString() const { return std::string(Bytes().begin(), Bytes().end()); }
};

}  // namespace vrx
