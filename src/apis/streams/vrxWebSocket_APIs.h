// The published component classes of the client APIs. Each derives from its API's
// working class and adds nothing but its name: construction, destruction and every
// operation are the working class's. Created without an owner, an API object is
// freed by its creator.
#pragma once

#include "apis/streams/binance/vrxWebSocket_API_Binance.h"
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore.h"

namespace vrx {

// Publishes Client, SignalRCore, RawMessages, Version and the eleven hub events of
// TvrxWS_API_SignalRCore.
class TvrxWSAPI_SignalRCore : public TvrxWS_API_SignalRCore {
public:
  using TvrxWS_API_SignalRCore::TvrxWS_API_SignalRCore;
  const char* ClassName() const override { return "TvrxWSAPI_SignalRCore"; }
};

// Publishes Client, Version, Binance and OnBinanceHTTPException of TvrxWS_API_Binance.
class TvrxWSAPI_Binance : public TvrxWS_API_Binance {
public:
  using TvrxWS_API_Binance::TvrxWS_API_Binance;
  const char* ClassName() const override { return "TvrxWSAPI_Binance"; }
};

// Publishes Client, Version, Binance, FuturesContracts and OnBinanceHTTPException of
// TvrxWS_API_Binance_Futures.
class TvrxWSAPI_Binance_Futures : public TvrxWS_API_Binance_Futures {
public:
  using TvrxWS_API_Binance_Futures::TvrxWS_API_Binance_Futures;
  const char* ClassName() const override { return "TvrxWSAPI_Binance_Futures"; }
};

}  // namespace vrx
