// The x-webkit-deflate-frame extension: every frame compressed on its own with raw
// deflate, history always kept, one window size for both directions. Its offer and
// answer carry no parameters.
#pragma once

#include "core/wire/extensions/vrxWebSocket_Extension_Base.h"

namespace vrx {

class TvrxWSExtension_DeflateFrame : public TvrxWSExtension_Base {
public:
  TvrxWSExtension_DeflateFrame();

  int WindowBits() const { return FWindowBits; }
  void SetWindowBits(int aValue);

  std::string GetName() const override { return "x-webkit-deflate-frame"; }
  // Accepts any item that mentions the extension's name; parameters are ignored.
  bool DecodeExtension(const std::string& aValue) override;
  void Assign(const TvrxWSExtension_Base& aSource) override;
  void DeflateFrame(std::string& aStream) override;
  void InflateFrame(std::string& aStream) override;

private:
  int FWindowBits = 15;
  TvrxZDeflater FDeflater;
  TvrxZInflater FInflater;
};

}  // namespace vrx
