#include "core/base/vrxBase_Helpers.h"
#include "core/wire/extensions/vrxWebSocket_Extension_DeflateFrame.h"

namespace vrx {

TvrxWSExtension_DeflateFrame::TvrxWSExtension_DeflateFrame() { FHeaderExtension = GetName(); }

void TvrxWSExtension_DeflateFrame::SetWindowBits(int aValue) {
  CheckWindowBits(aValue);
  FWindowBits = aValue;
}

bool TvrxWSExtension_DeflateFrame::DecodeExtension(const std::string& aValue) {
  return vrxContainsText(aValue, GetName());
}

void TvrxWSExtension_DeflateFrame::Assign(const TvrxWSExtension_Base& aSource) {
  TvrxWSExtension_Base::Assign(aSource);
  if (auto* src = dynamic_cast<const TvrxWSExtension_DeflateFrame*>(&aSource)) {
    SetMode(src->Mode());
    FWindowBits = src->FWindowBits;
  }
}

void TvrxWSExtension_DeflateFrame::DeflateFrame(std::string& aStream) {
  // zlib's default level with the smallest memory level, as deployed peers of this
  // extension expect small per-frame state.
  FDeflater.Compress(aStream, TvrxDeflateSettings{-1, FWindowBits, 1}, true);
}

void TvrxWSExtension_DeflateFrame::InflateFrame(std::string& aStream) {
  // A 32 KiB window decodes every stream of a smaller one identically, including a
  // zlib peer that compresses with 9 bits where 8 were agreed.
  FInflater.Decompress(aStream, 15, true, MaxMessageBytes());
}

}  // namespace vrx
