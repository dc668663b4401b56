// The published component classes of the client APIs. Each derives from its API's
// working class and adds nothing but its name: construction, destruction and every
// operation are the working class's. Created without an owner, an API object is
// freed by its creator.
#pragma once

#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore.h"
#include "apis/streams/signalr/vrxWebSocket_API_SignalR.h"
#include "apis/streams/bittrex/vrxWebSocket_API_Bittrex.h"

namespace vrx {

// Publishes Client, SignalRCore, RawMessages, Version and the eleven hub events of
// TvrxWS_API_SignalRCore.
class TvrxWSAPI_SignalRCore : public TvrxWS_API_SignalRCore {
public:
  using TvrxWS_API_SignalRCore::TvrxWS_API_SignalRCore;
  const char* ClassName() const override { return "TvrxWSAPI_SignalRCore"; }
};

// Publishes Client, SignalR, RawMessages, Version and OnSignalRConnect,
// OnSignalRMessage, OnSignalRKeepAlive, OnSignalRResult, OnSignalRError,
// OnSignalRDisconnect of TvrxWS_API_SignalR.
class TvrxWSAPI_SignalR : public TvrxWS_API_SignalR {
public:
  using TvrxWS_API_SignalR::TvrxWS_API_SignalR;
  const char* ClassName() const override { return "TvrxWSAPI_SignalR"; }
};

// Publishes Client, SignalR, Bittrex, RawMessages, Version and OnBittrexConnect,
// OnBittrexSubscribed, OnBittrexUnSubscribed, OnBittrexMessage,
// OnBittrexAuthenticated, OnBittrexHeartBeat, OnBittrexError, OnBittrexDisconnect of
// TvrxWS_API_Bittrex.
class TvrxWSAPI_Bittrex : public TvrxWS_API_Bittrex {
public:
  using TvrxWS_API_Bittrex::TvrxWS_API_Bittrex;
  const char* ClassName() const override { return "TvrxWSAPI_Bittrex"; }
};

}  // namespace vrx
