// The base of the WebSocket compression extensions.
//
// An extension object belongs to one connection: the connection copies it from its
// component's settings (Assign), the handshake code negotiates it (GetHeaderExtension,
// DecodeExtension), and the frame writer and reader use it for the RSV1 bit
// (EncodeHeader, DecodeHeader) and the payloads (DeflateFrame, InflateFrame).
//
// Threading: not guarded. The payload operations keep compression history, so the
// connection runs them one at a time (writes under its main lock, reads in its
// reading thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/wire/extensions/vrxWebSocket_Extension_ZLib.h"
#include "core/base/vrxWebSocket_Types.h"

namespace vrx {

// RSV1 of the first byte of a frame: set on the first frame of a compressed message.
inline constexpr uint8_t ExtensionRSV1 = 0x40;

class TvrxWSExtension_Base {
public:
  TvrxWSExtension_Base() = default;
  virtual ~TvrxWSExtension_Base() = default;
  TvrxWSExtension_Base(const TvrxWSExtension_Base&) = delete;
  TvrxWSExtension_Base& operator=(const TvrxWSExtension_Base&) = delete;

  // Negotiated for this connection.
  bool Active() const { return FActive; }
  void SetActive(bool aValue) { FActive = aValue; }
  // The user allows the extension.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  TwsApplicationMode Mode() const { return FMode; }
  virtual void SetMode(TwsApplicationMode aValue) { FMode = aValue; }
  // Bound of one inflated message (0: none); a larger one raises EZMessageTooBig.
  int64_t MaxMessageBytes() const { return FMaxMessageBytes; }
  void SetMaxMessageBytes(int64_t aValue) { FMaxMessageBytes = aValue; }
  // RSV1 of the message being read, as DecodeHeader stored it.
  bool MessageCompressed() const { return FMessageCompressed; }

  // "Sec-WebSocket-Extensions: " and this side's offer or answer.
  virtual std::string GetHeaderExtension();
  // Reads one extension item of a received header value; true when it names this
  // extension and its parameters were accepted.
  virtual bool DecodeExtension(const std::string& aValue) { return false; }
  virtual void DecodeHeader(uint8_t aByte) { FMessageCompressed = (aByte & ExtensionRSV1) != 0; }
  virtual void EncodeHeader(uint8_t& aByte) { aByte |= ExtensionRSV1; }
  virtual std::string GetName() const = 0;
  // Copies the user's settings (never Active or MessageCompressed) from an extension;
  // a descendant copies its own settings only from its own class.
  virtual void Assign(const TvrxWSExtension_Base& aSource);

  // Compress or decompress one payload in place. Raise EZCompressionError or
  // EZDecompressionError (EZMessageTooBig past MaxMessageBytes).
  virtual void DeflateFrame(std::string& aStream) = 0;
  virtual void InflateFrame(std::string& aStream) = 0;

protected:
  // Window bits are 8 to 15; anything else raises "Invalid Value for WindowBits %d"
  // and leaves the old value.
  static void CheckWindowBits(int aValue);

  std::string FHeaderExtension;
  bool FMessageCompressed = false;

private:
  bool FActive = false;
  bool FEnabled = false;
  TwsApplicationMode FMode = appNone;
  int64_t FMaxMessageBytes = DefaultMaxMessageBytes;
};

}  // namespace vrx
