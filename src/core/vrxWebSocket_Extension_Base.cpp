#include "core/vrxWebSocket_Extension_Base.h"

#include <algorithm>

namespace vrx {

std::string TvrxWSExtension_Base::GetHeaderExtension() {
  return "Sec-WebSocket-Extensions: " + FHeaderExtension;
}

void TvrxWSExtension_Base::Assign(const TvrxWSExtension_Base& aSource) {
  FEnabled = aSource.FEnabled;
  FMaxMessageBytes = aSource.FMaxMessageBytes;
}

void TvrxWSExtension_Base::CheckWindowBits(int aValue) {
  if (aValue < 8 || aValue > 15) {
    throw Exception("Invalid Value for WindowBits " + std::to_string(aValue));
  }
}

namespace detail {

bool ContainsText(std::string_view aText, std::string_view aSubText) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
  auto it = std::search(aText.begin(), aText.end(), aSubText.begin(), aSubText.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return it != aText.end() || aSubText.empty();
}

}  // namespace detail

}  // namespace vrx
