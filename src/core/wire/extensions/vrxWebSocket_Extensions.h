// The compression extensions of one WebSocket connection.
//
// Call order: the connection copies the component's settings (Assign) and sets Mode;
// a client writes its offer (WriteHeader) and reads the server's answer
// (DecodeExtensions); a server reads the offer (DecodeExtensions) and writes its
// answer (WriteHeader). Then the frame writer marks compressed messages (EncodeHeader)
// and compresses them (WriteStream); the frame reader stores RSV1 of each message
// (DecodeHeader) and decompresses it (ReadStream).
//
// Threading: belongs to one connection, which runs the payload operations one at a
// time; not guarded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/vrxBase_Streams.h"
#include "core/wire/extensions/vrxWebSocket_Extension_DeflateFrame.h"
#include "core/wire/extensions/vrxWebSocket_Extension_PerMessageDeflate.h"

namespace vrx {

class TvrxWSExtensions {
public:
  TvrxWSExtensions() = default;
  TvrxWSExtensions(const TvrxWSExtensions&) = delete;
  TvrxWSExtensions& operator=(const TvrxWSExtensions&) = delete;
  virtual ~TvrxWSExtensions() = default;

  // Mode, then both extensions' settings; never what was negotiated.
  virtual void Assign(const TvrxWSExtensions& aSource);

  TvrxWSExtension_DeflateFrame& DeflateFrame() { return FDeflateFrame; }
  const TvrxWSExtension_DeflateFrame& DeflateFrame() const { return FDeflateFrame; }
  void SetDeflateFrame(const TvrxWSExtension_DeflateFrame& aValue) { FDeflateFrame.Assign(aValue); }
  TvrxWSExtension_PerMessage_Deflate& PerMessage_Deflate() { return FPerMessage_Deflate; }
  const TvrxWSExtension_PerMessage_Deflate& PerMessage_Deflate() const { return FPerMessage_Deflate; }
  void SetPerMessage_Deflate(const TvrxWSExtension_PerMessage_Deflate& aValue) {
    FPerMessage_Deflate.Assign(aValue);
  }

  TwsApplicationMode Mode() const { return FMode; }
  void SetMode(TwsApplicationMode aValue);
  // Bound of one inflated message for both extensions (0: none).
  void SetMaxMessageBytes(int64_t aValue);

  // Whether an extension became active when the last header value was decoded.
  bool ExtensionNegotiated() const { return FExtensionNegotiated; }
  bool Compression() const { return FPerMessage_Deflate.Active() || FDeflateFrame.Active(); }
  // The extension in use compresses every frame on its own (x-webkit-deflate-frame,
  // when permessage-deflate was not chosen as well), not every message.
  bool CompressesFrames() const { return FDeflateFrame.Active() && !FPerMessage_Deflate.Active(); }
  // Names of the active extensions, permessage-deflate first.
  const std::vector<std::string>& List();

  // Appends the extension header lines: a client's enabled extensions, a server's
  // active ones; permessage-deflate first.
  void WriteHeader(std::vector<std::string>& aHeaders);
  // Reads the value of a received "Sec-WebSocket-Extensions" header (offer or answer).
  // Raises what the extensions raise for a bad window size.
  void DecodeExtensions(const std::string& aValue);

  void DecodeHeader(uint8_t aByte);
  void EncodeHeader(uint8_t& aByte);
  // Compress or decompress one message in place; an empty one is left as it is.
  void WriteStream(std::string& aStream);
  void ReadStream(std::string& aStream);
  // The same for a byte stream: its whole content is replaced and it is rewound.
  void WriteStream(TvrxBytesStream& aStream);
  void ReadStream(TvrxBytesStream& aStream);

private:
  bool FExtensionNegotiated = false;
  TvrxWSExtension_DeflateFrame FDeflateFrame;
  TvrxWSExtension_PerMessage_Deflate FPerMessage_Deflate;
  std::vector<std::string> FList;
  TwsApplicationMode FMode = appNone;
};

}  // namespace vrx
