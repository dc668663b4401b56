// The published component classes of the client APIs. Each derives from its API's
// working class and adds nothing but its name: construction, destruction and every
// operation are the working class's. Created without an owner, an API object is
// freed by its creator. The comment above each class lists what it publishes, its
// events in their published order; what a class does not publish stays reachable
// as a member of its working class.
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
#include "apis/streams/huobi/vrxWebSocket_API_Huobi.h"
#include "apis/streams/okx/vrxWebSocket_API_OKX.h"
#include "apis/streams/cex/vrxWebSocket_API_Cex.h"
#include "apis/streams/xtb/vrxWebSocket_API_XTB.h"
#include "apis/streams/bitfinex/vrxWebSocket_API_Bitfinex.h"
#include "apis/streams/blockchain/vrxWebSocket_API_Blockchain.h"

namespace vrx {

// Publishes, in this order, OnSignalRCoreBeforeConnect, OnSignalRCoreConnect,
// OnSignalRCoreInvocation, OnSignalRCoreStreamInvocation, OnSignalRCoreStreamItem,
// OnSignalRCoreCompletion, OnSignalRCoreCancelInvocation, OnSignalRCoreKeepAlive,
// OnSignalRCoreError, OnSignalRCoreClose, OnSignalRCoreDisconnect, Client,
// SignalRCore (TvrxWSSignalRCore_Options), RawMessages and Version.
class TvrxWSAPI_SignalRCore : public TvrxWS_API_SignalRCore {
public:
  using TvrxWS_API_SignalRCore::TvrxWS_API_SignalRCore;
  const char* ClassName() const override { return "TvrxWSAPI_SignalRCore"; }
};

// Publishes Client, Version, Pusher (TvrxWSPusher_Options), RawMessages and the
// events OnConnect, OnDisconnect, OnMessage, OnError, OnException, OnPusherConnect,
// OnPusherError, OnPusherEvent, OnPusherSubscribe, OnPusherAuthentication.
class TvrxWSAPI_Pusher : public TvrxWS_API_Pusher {
public:
  using TvrxWS_API_Pusher::TvrxWS_API_Pusher;
  const char* ClassName() const override { return "TvrxWSAPI_Pusher"; }
};

// The second-generation feed. Publishes Client, Version, RawMessages and the events
// OnConnect, OnDisconnect, OnMessage, OnError, OnException.
class TvrxWSAPI_Bitstamp : public TvrxWS_API_Bitstamp {
public:
  using TvrxWS_API_Bitstamp::TvrxWS_API_Bitstamp;
  const char* ClassName() const override { return "TvrxWSAPI_Bitstamp"; }
};

// Publishes Client, Version, SignalR (TvrxWSSignalR_Options), RawMessages and the
// events OnSignalRConnect, OnSignalRMessage, OnSignalRKeepAlive, OnSignalRResult,
// OnSignalRError, OnSignalRDisconnect.
class TvrxWSAPI_SignalR : public TvrxWS_API_SignalR {
public:
  using TvrxWS_API_SignalR::TvrxWS_API_SignalR;
  const char* ClassName() const override { return "TvrxWSAPI_SignalR"; }
};

// Publishes Client, Version, SignalR (TvrxWSSignalR_Options), Bittrex
// (TvrxWSBittrex_Options), RawMessages and the events OnBittrexConnect,
// OnBittrexSubscribed, OnBittrexUnSubscribed, OnBittrexMessage,
// OnBittrexAuthenticated, OnBittrexHeartBeat, OnBittrexError, OnBittrexDisconnect.
class TvrxWSAPI_Bittrex : public TvrxWS_API_Bittrex {
public:
  using TvrxWS_API_Bittrex::TvrxWS_API_Bittrex;
  const char* ClassName() const override { return "TvrxWSAPI_Bittrex"; }
};

// Publishes Client, Version, Bybit (TvrxWSBybit_Options), BybitClient
// (TvrxWSBybitClient), RawMessages and the events OnConnect, OnBybitAuthentication,
// OnBybitSubscribe, OnBybitUnSubscribe, OnBybitData, OnBybitError,
// OnBybitHTTPException, OnDisconnect.
class TvrxWSAPI_Bybit : public TvrxWS_API_Bybit {
public:
  using TvrxWS_API_Bybit::TvrxWS_API_Bybit;
  const char* ClassName() const override { return "TvrxWSAPI_Bybit"; }
};

// Publishes Client, Version, DiscordOptions (TvrxWSDiscord_Options), RawMessages and
// the events OnConnect, OnDiscordBeforeReconnect, OnDiscordReady, OnDiscordResumed,
// OnDiscordDispatch, OnDiscordEvent, OnDisconnect.
class TvrxWSAPI_Discord : public TvrxWS_API_Discord {
public:
  using TvrxWS_API_Discord::TvrxWS_API_Discord;
  const char* ClassName() const override { return "TvrxWSAPI_Discord"; }
};

// Publishes Client, Version, Kucoin (TvrxWSKucoin_Options) and the event
// OnKucoinHTTPException. RawMessages is not published: the constructor sets it, so
// the service's messages reach the client's OnMessage.
class TvrxWSAPI_Kucoin : public TvrxWS_API_Kucoin {
public:
  using TvrxWS_API_Kucoin::TvrxWS_API_Kucoin;
  const char* ClassName() const override { return "TvrxWSAPI_Kucoin"; }
};

// Publishes Client, Version, Kucoin (TvrxWSKucoin_Options) and the event
// OnKucoinHTTPException. RawMessages is not published: the constructor sets it.
class TvrxWSAPI_Kucoin_Futures : public TvrxWS_API_Kucoin_Futures {
public:
  using TvrxWS_API_Kucoin_Futures::TvrxWS_API_Kucoin_Futures;
  const char* ClassName() const override { return "TvrxWSAPI_Kucoin_Futures"; }
};

// Publishes Client, Version, ThreeCommas (TvrxWSThreeCommas_Options), RawMessages and
// the events OnConnect, OnThreeCommasConnect, OnThreeCommasConfirmSubscription,
// OnThreeCommasRejectSubscription, OnThreeCommasMessage, OnThreeCommasPing,
// OnThreeCommasHTTPException, OnDisconnect.
class TvrxWSAPI_ThreeCommas : public TvrxWS_API_ThreeCommas {
public:
  using TvrxWS_API_ThreeCommas::TvrxWS_API_ThreeCommas;
  const char* ClassName() const override { return "TvrxWSAPI_ThreeCommas"; }
};

// Publishes Client, Version, Kraken (TvrxWSKraken_Options), RawMessages and the
// events OnConnect, OnKrakenConnect, OnKrakenSystemStatus, OnKrakenSubscribed,
// OnKrakenUnSubscribed, OnKrakenSubscriptionError, OnKrakenData, OnDisconnect,
// OnKrakenHTTPException.
class TvrxWSAPI_Kraken : public TvrxWS_API_Kraken {
public:
  using TvrxWS_API_Kraken::TvrxWS_API_Kraken;
  const char* ClassName() const override { return "TvrxWSAPI_Kraken"; }
};

// Publishes Client, Version, Kraken (TvrxWSKrakenFutures_Options), RawMessages and the
// events OnConnect, OnKrakenFuturesConnect, OnKrakenFuturesSubscribed,
// OnKrakenFuturesUnSubscribed, OnKrakenFuturesError, OnKrakenData, OnDisconnect,
// OnKrakenHTTPException.
class TvrxWSAPI_Kraken_Futures : public TvrxWS_API_Kraken_Futures {
public:
  using TvrxWS_API_Kraken_Futures::TvrxWS_API_Kraken_Futures;
  const char* ClassName() const override { return "TvrxWSAPI_Kraken_Futures"; }
};

// Publishes Client, Version, SocketIO (TvrxWSSocketIO_Options) and the events
// OnHTTPConnectionSSL, OnHTTPRequest, OnAfterConnect. RawMessages is not published:
// the constructor sets it, so every text reaches the client's OnMessage.
class TvrxWSAPI_SocketIO : public TvrxWS_API_SocketIO {
public:
  using TvrxWS_API_SocketIO::TvrxWS_API_SocketIO;
  const char* ClassName() const override { return "TvrxWSAPI_SocketIO"; }
};

// Publishes Client, Version, SocketIO (TvrxWSSocketIO_Options), FXCM
// (TvrxWSFXCM_Options), RawMessages and the events OnConnect, OnDisconnect,
// OnMessage, OnError, OnException, OnHTTPConnectionSSL.
class TvrxWSAPI_FXCM : public TvrxWS_API_FXCM {
public:
  using TvrxWS_API_FXCM::TvrxWS_API_FXCM;
  const char* ClassName() const override { return "TvrxWSAPI_FXCM"; }
};

// Publishes Client, Version, Binance (TvrxWSBinance_Options) and the event
// OnBinanceHTTPException. RawMessages is not published: the constructor sets it.
class TvrxWSAPI_Binance : public TvrxWS_API_Binance {
public:
  using TvrxWS_API_Binance::TvrxWS_API_Binance;
  const char* ClassName() const override { return "TvrxWSAPI_Binance"; }
};

// Publishes Client, Version, Binance (TvrxWSBinance_Options), FuturesContracts
// (TvrxWSBinanceFuturesContracts) and the event OnBinanceHTTPException. RawMessages is
// not published: the constructor sets it.
class TvrxWSAPI_Binance_Futures : public TvrxWS_API_Binance_Futures {
public:
  using TvrxWS_API_Binance_Futures::TvrxWS_API_Binance_Futures;
  const char* ClassName() const override { return "TvrxWSAPI_Binance_Futures"; }
};

// Publishes Client, Version, Bitmex (TvrxWSBitmex_Options), RawMessages and the
// events OnConnect, OnBitmexConnect, OnBitmexSubscribed, OnBitmexUnsubscribed,
// OnBitmexMessage, OnBitmexAuthenticated, OnBitmexError, OnDisconnect,
// OnBitmexHTTPException.
class TvrxWSAPI_Bitmex : public TvrxWS_API_Bitmex {
public:
  using TvrxWS_API_Bitmex::TvrxWS_API_Bitmex;
  const char* ClassName() const override { return "TvrxWSAPI_Bitmex"; }
};

// Publishes Client, Version, Coinbase (TvrxWSCoinbase_Options), RawMessages and the
// events OnConnect, OnCoinbaseSubscriptions, OnCoinbaseMessage, OnCoinbaseError,
// OnCoinbaseHTTPException, OnDisconnect.
class TvrxWSAPI_Coinbase : public TvrxWS_API_Coinbase {
public:
  using TvrxWS_API_Coinbase::TvrxWS_API_Coinbase;
  const char* ClassName() const override { return "TvrxWSAPI_Coinbase"; }
};

// Publishes Client, Version, FTX (TvrxWSFTX_Options), RawMessages and the events
// OnConnect, OnFTXSubscribed, OnFTXUnsubscribed, OnFTXMessage, OnFTXError,
// OnFTXHTTPException, OnDisconnect.
class TvrxWSAPI_FTX : public TvrxWS_API_FTX {
public:
  using TvrxWS_API_FTX::TvrxWS_API_FTX;
  const char* ClassName() const override { return "TvrxWSAPI_FTX"; }
};

// Publishes Client, Version, OKX (TvrxWSOKX_Options), RawMessages and the events
// OnConnect, OnOKXConnect, OnOKXSubscribed, OnOKXUnsubscribed, OnOKXMessage,
// OnOKXError, OnDisconnect.
class TvrxWSAPI_OKX : public TvrxWS_API_OKX {
public:
  using TvrxWS_API_OKX::TvrxWS_API_OKX;
  const char* ClassName() const override { return "TvrxWSAPI_OKX"; }
};

// Publishes Client, Version, RawMessages, Cex, OnConnect, OnCexConnect,
// OnCexSubscribed, OnCexMessage, OnCexAuthenticated, OnCexError, OnCexDisconnecting,
// OnCexDisconnect and OnDisconnect of TvrxWS_API_Cex.
class TvrxWSAPI_Cex : public TvrxWS_API_Cex {
public:
  using TvrxWS_API_Cex::TvrxWS_API_Cex;
  const char* ClassName() const override { return "TvrxWSAPI_Cex"; }
};

// Publishes Client, Version, RawMessages, OnConnect, OnDisconnect, OnError,
// OnException, OnHuobiSubscribed, OnHuobiUnSubscribed, OnHuobiUpdate and OnHuobiError
// of TvrxWS_API_Huobi.
class TvrxWSAPI_Huobi : public TvrxWS_API_Huobi {
public:
  using TvrxWS_API_Huobi::TvrxWS_API_Huobi;
  const char* ClassName() const override { return "TvrxWSAPI_Huobi"; }
};

// Publishes Client, Version, RawMessages, XTB, OnConnect, OnXTBConnect, OnXTBMessage,
// OnXTBError and OnDisconnect of TvrxWS_API_XTB.
class TvrxWSAPI_XTB : public TvrxWS_API_XTB {
public:
  using TvrxWS_API_XTB::TvrxWS_API_XTB;
  const char* ClassName() const override { return "TvrxWSAPI_XTB"; }
};

// Publishes Client, Version, RawMessages, OnConnect, OnDisconnect, OnMessage, OnError,
// OnException, OnBitfinexConnect, OnBitfinexAuth, OnBitfinexUnauth,
// OnBitfinexInfoMsg, OnBitfinexSubscribed, OnBitfinexUnSubscribed, OnBitfinexUpdate
// and OnBitfinexError of TvrxWS_API_Bitfinex.
class TvrxWSAPI_Bitfinex : public TvrxWS_API_Bitfinex {
public:
  using TvrxWS_API_Bitfinex::TvrxWS_API_Bitfinex;
  const char* ClassName() const override { return "TvrxWSAPI_Bitfinex"; }
};

// Publishes Client, Version, RawMessages, OnConnect, OnDisconnect, OnMessage, OnError,
// OnException, OnBlockchainNewBlock, OnBlockchainNewTransaction and OnBlockchainPong
// of TvrxWS_API_Blockchain.
class TvrxWSAPI_Blockchain : public TvrxWS_API_Blockchain {
public:
  using TvrxWS_API_Blockchain::TvrxWS_API_Blockchain;
  const char* ClassName() const override { return "TvrxWSAPI_Blockchain"; }
};

}  // namespace vrx
