#include "core/wire/vrxWebSocket_ExtensionsHook.h"

#include <limits>

#include "core/wire/extensions/vrxWebSocket_Extension_ZLib.h"

namespace vrx {

TwsInflateResult TvrxWSExtensionsHook::Inflate(std::string& aPayload, uint64_t aMaxBytes,
                                               std::string& aError) {
  // The reader calls this only for messages whose first frame carried RSV1.
  FExtensions.DecodeHeader(kwsRsv1);
  FExtensions.SetMaxMessageBytes(int64_t(std::min<uint64_t>(aMaxBytes, std::numeric_limits<int64_t>::max())));
  try {
    FExtensions.ReadStream(aPayload);
    return TwsInflateResult::Ok;
  } catch (const EZMessageTooBig& e) {
    aError = e.Message();
    return TwsInflateResult::TooBig;
  } catch (const Exception& e) {
    aError = e.Message();
    return TwsInflateResult::Failed;
  }
}

bool TvrxWSExtensionsHook::Deflate(std::string& aPayload, std::string& aError) {
  try {
    FExtensions.WriteStream(aPayload);
    return true;
  } catch (const Exception& e) {
    aError = e.Message();
    return false;
  }
}

}  // namespace vrx
