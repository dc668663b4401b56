/*
 * Creates the throttle settings on first access; later calls return that same object.
 */
#include "core/component/vrxWebSocket_Component_Indy.h"

namespace vrx {

TvrxWSThrottle& TvrxWSComponent_Client_Indy::Throttle() {
  if (!FThrottle) FThrottle = std::make_unique<TvrxWSThrottle>();
  return *FThrottle;
}

}  // namespace vrx
