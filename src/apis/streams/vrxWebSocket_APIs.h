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
#include "apis/streams/bybit/vrxWebSocket_API_Bybit.h"
#include "apis/streams/discord/vrxWebSocket_API_Discord.h"
#include "apis/streams/kucoin/vrxWebSocket_API_Kucoin.h"
#include "apis/streams/threecommas/vrxWebSocket_API_ThreeCommas.h"
#include "apis/streams/kraken/vrxWebSocket_API_Kraken.h"
#include "apis/streams/socketio/vrxWebSocket_API_SocketIO.h"
#include "apis/streams/fxcm/vrxWebSocket_API_FXCM.h"
#include "apis/streams/binance/vrxWebSocket_API_Binance.h"
#include "apis/streams/bitmex/vrxWebSocket_API_Bitmex.h"
#include "apis/streams/coinbase/vrxWebSocket_API_Coinbase.h"
#include "apis/streams/ftx/vrxWebSocket_API_FTX.h"
#include "apis/streams/okx/vrxWebSocket_API_OKX.h"
#include "apis/streams/bitfinex/vrxWebSocket_API_Bitfinex.h"
#include "apis/streams/blockchain/vrxWebSocket_API_Blockchain.h"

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

// Publishes Client, Bybit, BybitClient, RawMessages, Version and OnConnect,
// OnDisconnect, OnBybitAuthentication, OnBybitData, OnBybitError, OnBybitSubscribe,
// OnBybitUnSubscribe, OnBybitHTTPException of TvrxWS_API_Bybit.
class TvrxWSAPI_Bybit : public TvrxWS_API_Bybit {
public:
  using TvrxWS_API_Bybit::TvrxWS_API_Bybit;
  const char* ClassName() const override { return "TvrxWSAPI_Bybit"; }
};

// Publishes Client, DiscordOptions, RawMessages, Version, OnConnect,
// OnDiscordBeforeReconnect, OnDiscordReady, OnDiscordResumed, OnDiscordDispatch,
// OnDiscordEvent and OnDisconnect of TvrxWS_API_Discord.
class TvrxWSAPI_Discord : public TvrxWS_API_Discord {
public:
  using TvrxWS_API_Discord::TvrxWS_API_Discord;
  const char* ClassName() const override { return "TvrxWSAPI_Discord"; }
};

// Publishes Client, Kucoin, Version and OnKucoinHTTPException of TvrxWS_API_Kucoin
// (RawMessages stays set: the service's messages reach the client's OnMessage).
class TvrxWSAPI_Kucoin : public TvrxWS_API_Kucoin {
public:
  using TvrxWS_API_Kucoin::TvrxWS_API_Kucoin;
  const char* ClassName() const override { return "TvrxWSAPI_Kucoin"; }
};

// Publishes Client, Kucoin, Version and OnKucoinHTTPException of
// TvrxWS_API_Kucoin_Futures.
class TvrxWSAPI_Kucoin_Futures : public TvrxWS_API_Kucoin_Futures {
public:
  using TvrxWS_API_Kucoin_Futures::TvrxWS_API_Kucoin_Futures;
  const char* ClassName() const override { return "TvrxWSAPI_Kucoin_Futures"; }
};

// Publishes Client, ThreeCommas, RawMessages, Version, OnConnect,
// OnThreeCommasConnect, OnThreeCommasConfirmSubscription,
// OnThreeCommasRejectSubscription, OnThreeCommasMessage, OnThreeCommasPing,
// OnThreeCommasHTTPException and OnDisconnect of TvrxWS_API_ThreeCommas.
class TvrxWSAPI_ThreeCommas : public TvrxWS_API_ThreeCommas {
public:
  using TvrxWS_API_ThreeCommas::TvrxWS_API_ThreeCommas;
  const char* ClassName() const override { return "TvrxWSAPI_ThreeCommas"; }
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

// Publishes Client, SocketIO, RawMessages, Version, OnConnect, OnDisconnect,
// OnMessage, OnError, OnException, OnAfterConnect, OnHTTPRequest and
// OnHTTPConnectionSSL of TvrxWS_API_SocketIO.
class TvrxWSAPI_SocketIO : public TvrxWS_API_SocketIO {
public:
  using TvrxWS_API_SocketIO::TvrxWS_API_SocketIO;
  const char* ClassName() const override { return "TvrxWSAPI_SocketIO"; }
};

// Publishes OnConnect, OnDisconnect, OnMessage, OnError, OnException, Client,
// SocketIO, FXCM, OnHTTPConnectionSSL, RawMessages and Version of TvrxWS_API_FXCM.
class TvrxWSAPI_FXCM : public TvrxWS_API_FXCM {
public:
  using TvrxWS_API_FXCM::TvrxWS_API_FXCM;
  const char* ClassName() const override { return "TvrxWSAPI_FXCM"; }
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

// Publishes Client, Bitmex, RawMessages, Version, OnConnect, OnDisconnect and the
// BitMEX events (OnBitmexAuthenticated, OnBitmexConnect, OnBitmexError,
// OnBitmexMessage, OnBitmexSubscribed, OnBitmexUnsubscribed, OnBitmexHTTPException)
// of TvrxWS_API_Bitmex.
class TvrxWSAPI_Bitmex : public TvrxWS_API_Bitmex {
public:
  using TvrxWS_API_Bitmex::TvrxWS_API_Bitmex;
  const char* ClassName() const override { return "TvrxWSAPI_Bitmex"; }
};

// Publishes Client, Coinbase, RawMessages, Version, OnConnect, OnDisconnect,
// OnCoinbaseError, OnCoinbaseMessage, OnCoinbaseSubscriptions and
// OnCoinbaseHTTPException of TvrxWS_API_Coinbase.
class TvrxWSAPI_Coinbase : public TvrxWS_API_Coinbase {
public:
  using TvrxWS_API_Coinbase::TvrxWS_API_Coinbase;
  const char* ClassName() const override { return "TvrxWSAPI_Coinbase"; }
};

// Publishes Client, Version, RawMessages, FTX, REST_API, OnConnect, OnDisconnect,
// OnMessage, OnFTXError, OnFTXMessage, OnFTXSubscribed, OnFTXUnsubscribed and
// OnFTXHTTPException of TvrxWS_API_FTX.
class TvrxWSAPI_FTX : public TvrxWS_API_FTX {
public:
  using TvrxWS_API_FTX::TvrxWS_API_FTX;
  const char* ClassName() const override { return "TvrxWSAPI_FTX"; }
};

// Publishes Client, Version, RawMessages, OKX, OnConnect, OnDisconnect, OnMessage,
// OnOKXConnect, OnOKXSubscribed, OnOKXUnsubscribed, OnOKXMessage and OnOKXError of
// TvrxWS_API_OKX.
class TvrxWSAPI_OKX : public TvrxWS_API_OKX {
public:
  using TvrxWS_API_OKX::TvrxWS_API_OKX;
  const char* ClassName() const override { return "TvrxWSAPI_OKX"; }
};

// Publishes Client, RawMessages, Version, OnConnect, OnDisconnect, OnMessage, OnError,
// OnException, OnBitfinexConnect, OnBitfinexAuth, OnBitfinexUnauth,
// OnBitfinexInfoMsg, OnBitfinexSubscribed, OnBitfinexUnSubscribed, OnBitfinexUpdate
// and OnBitfinexError of TvrxWS_API_Bitfinex.
class TvrxWSAPI_Bitfinex : public TvrxWS_API_Bitfinex {
public:
  using TvrxWS_API_Bitfinex::TvrxWS_API_Bitfinex;
  const char* ClassName() const override { return "TvrxWSAPI_Bitfinex"; }
};

// Publishes Client, RawMessages, Version, OnConnect, OnDisconnect, OnMessage, OnError,
// OnException, OnBlockchainNewBlock, OnBlockchainNewTransaction and OnBlockchainPong
// of TvrxWS_API_Blockchain.
class TvrxWSAPI_Blockchain : public TvrxWS_API_Blockchain {
public:
  using TvrxWS_API_Blockchain::TvrxWS_API_Blockchain;
  const char* ClassName() const override { return "TvrxWSAPI_Blockchain"; }
};

}  // namespace vrx
