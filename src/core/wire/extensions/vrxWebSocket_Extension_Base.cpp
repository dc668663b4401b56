/*
 * Shared extension behaviour: builds the Sec-WebSocket-Extensions header line from
 * FHeaderExtension, copies the user settings common to all extensions, and checks window-bit
 * values.
 */
#include "core/wire/extensions/vrxWebSocket_Extension_Base.h"


namespace vrx {

std::string TvrxWSExtension_Base::GetHeaderExtension() {
  return "Sec-WebSocket-Extensions: " + FHeaderExtension;
}

void TvrxWSExtension_Base::Assign(const TvrxWSExtension_Base& aSource) {
  FEnabled = aSource.FEnabled;
  FMaxMessageBytes = aSource.FMaxMessageBytes;
}

void TvrxWSExtension_Base::CheckWindowBits(int aValue) {
  // Setters call this before storing, so a rejected value throws and leaves the previous setting
  // in place.
  if (aValue < 8 || aValue > 15) {
    throw Exception("Invalid Value for WindowBits " + std::to_string(aValue));
  }
}

}  // namespace vrx
