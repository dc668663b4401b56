// The published component classes of the client APIs. Each derives from its API's
// working class and adds nothing but its name: construction, destruction and every
// operation are the working class's. Created without an owner, an API object is
// freed by its creator.
#pragma once

#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore.h"
#include "apis/streams/pusher/vrxWebSocket_API_Pusher.h"
#include "apis/streams/bitstamp/vrxWebSocket_API_Bitstamp.h"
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

// Publishes Client, Pusher, RawMessages, Version, OnConnect, OnDisconnect, OnMessage,
// OnError, OnException, OnPusherConnect, OnPusherError, OnPusherEvent,
// OnPusherSubscribe and OnPusherAuthentication of TvrxWS_API_Pusher.
class TvrxWSAPI_Pusher : public TvrxWS_API_Pusher {
public:
  using TvrxWS_API_Pusher::TvrxWS_API_Pusher;
  const char* ClassName() const override { return "TvrxWSAPI_Pusher"; }
};

// Publishes Client, RawMessages, Version, OnConnect, OnDisconnect, OnMessage, OnError
// and OnException of TvrxWS_API_Bitstamp (the second-generation feed).
class TvrxWSAPI_Bitstamp : public TvrxWS_API_Bitstamp {
public:
  using TvrxWS_API_Bitstamp::TvrxWS_API_Bitstamp;
  const char* ClassName() const override { return "TvrxWSAPI_Bitstamp"; }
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
