// Plugs a connection's negotiated extensions (permessage-deflate,
// x-webkit-deflate-frame) into the frame reader and writer.
//
// Threading: the extensions keep compression state per connection, so the caller
// runs reading and writing under the connection's main lock (the same lock that
// keeps frames whole); this class takes no lock of its own.
#pragma once

#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx {

class TvrxWSExtensionsHook final : public IvrxWSReadCompression, public IvrxWSWriteCompression {
public:
  explicit TvrxWSExtensionsHook(TvrxWSExtensions& aExtensions) : FExtensions(aExtensions) {}

  bool IsNegotiated() const override { return FExtensions.ExtensionNegotiated(); }
  // Both directions: x-webkit-deflate-frame reads and writes frames compressed alone.
  bool IsPerFrame() const override { return FExtensions.CompressesFrames(); }
  // Zlib errors give Failed with their message; output over aMaxBytes gives TooBig.
  TwsInflateResult Inflate(std::string& aPayload, uint64_t aMaxBytes, std::string& aError) override;

  bool IsActive() const override { return FExtensions.Compression(); }
  bool Deflate(std::string& aPayload, std::string& aError) override;

private:
  TvrxWSExtensions& FExtensions;
};

}  // namespace vrx
