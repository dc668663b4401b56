// The published component classes of the client APIs. Each derives from its API's
// working class and adds nothing but its name: construction, destruction and every
// operation are the working class's. Created without an owner, an API object is
// freed by its creator.
#pragma once

#include "apis/streams/kraken/vrxWebSocket_API_Kraken.h"
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore.h"

namespace vrx {

// Publishes Client, SignalRCore, RawMessages, Version and the eleven hub events of
// TvrxWS_API_SignalRCore.
class TvrxWSAPI_SignalRCore : public TvrxWS_API_SignalRCore {
public:
  using TvrxWS_API_SignalRCore::TvrxWS_API_SignalRCore;
  const char* ClassName() const override { return "TvrxWSAPI_SignalRCore"; }
};

// Publishes Client, Kraken, RawMessages, Version, OnConnect, OnKrakenConnect,
// OnKrakenSystemStatus, OnKrakenSubscribed, OnKrakenUnSubscribed,
// OnKrakenSubscriptionError, OnKrakenData, OnDisconnect and OnKrakenHTTPException of
// TvrxWS_API_Kraken.
class TvrxWSAPI_Kraken : public TvrxWS_API_Kraken {
public:
  using TvrxWS_API_Kraken::TvrxWS_API_Kraken;
  const char* ClassName() const override { return "TvrxWSAPI_Kraken"; }
};

// Publishes Client, Kraken, RawMessages, Version, OnConnect, OnKrakenFuturesConnect,
// OnKrakenFuturesSubscribed, OnKrakenFuturesUnSubscribed, OnKrakenFuturesError,
// OnKrakenData, OnDisconnect and OnKrakenHTTPException of TvrxWS_API_Kraken_Futures.
class TvrxWSAPI_Kraken_Futures : public TvrxWS_API_Kraken_Futures {
public:
  using TvrxWS_API_Kraken_Futures::TvrxWS_API_Kraken_Futures;
  const char* ClassName() const override { return "TvrxWSAPI_Kraken_Futures"; }
};

}  // namespace vrx
