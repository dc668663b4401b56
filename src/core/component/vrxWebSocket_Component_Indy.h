// The WebSocket client component as bound to the stream transport: it holds the
// throttle settings that the client applies as a throttling intercept.
#pragma once

#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxWebSocket_Classes_IndyLog.h"

#include <memory>

namespace vrx {

// The client component's throttle settings, applied by the client as a throttling
// intercept. Not thread-safe: set up before connecting.
class TvrxWSComponent_Client_Indy : public TvrxWSComponent_WSClient {
public:
  using TvrxWSComponent_WSClient::TvrxWSComponent_WSClient;
  TvrxWSThrottle& Throttle();
  void SetThrottle(const TvrxWSThrottle& aValue) { Throttle().Assign(aValue); }

private:
  std::unique_ptr<TvrxWSThrottle> FThrottle;
};

}  // namespace vrx
