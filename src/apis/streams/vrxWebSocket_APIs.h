// The published component classes of the client APIs. Each derives from its API's
// working class and adds nothing but its name: construction, destruction and every
// operation are the working class's. Created without an owner, an API object is
// freed by its creator.
#pragma once

#include "apis/streams/discord/vrxWebSocket_API_Discord.h"
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore.h"

namespace vrx {

// Publishes Client, SignalRCore, RawMessages, Version and the eleven hub events of
// TvrxWS_API_SignalRCore.
class TvrxWSAPI_SignalRCore : public TvrxWS_API_SignalRCore {
public:
  using TvrxWS_API_SignalRCore::TvrxWS_API_SignalRCore;
  const char* ClassName() const override { return "TvrxWSAPI_SignalRCore"; }
};

// Publishes Client, DiscordOptions, RawMessages, Version, OnConnect,
// OnDiscordBeforeReconnect, OnDiscordReady, OnDiscordResumed, OnDiscordDispatch,
// OnDiscordEvent and OnDisconnect of TvrxWS_API_Discord.
class TvrxWSAPI_Discord : public TvrxWS_API_Discord {
public:
  using TvrxWS_API_Discord::TvrxWS_API_Discord;
  const char* ClassName() const override { return "TvrxWSAPI_Discord"; }
};

}  // namespace vrx
