// The Binance market and user-data streams on a WebSocket client: the spot API
// (TvrxWS_API_Binance) and the USD-M or COIN-M futures API
// (TvrxWS_API_Binance_Futures) over one base (TvrxWS_API_Binance_Base).
//
// Filter style: RawMessages is set from the start, so every text of the service
// reaches the user through the client's OnMessage (its own connect and disconnect
// events too); the API only watches the texts for the end of its listen key
// (IsInternalMessage), and a text it does not understand passes untouched.
//
// Subscriptions: SUBSCRIBE and UNSUBSCRIBE requests name one stream and carry an id
// counted from 1 after each connect; the operations return it, so the service's
// answer (same id, in OnMessage) can be matched. Symbols are written in lower case,
// as the service names its streams.
//
// User-data stream (Binance.UserStream with an ApiKey): before each connect a listen
// key is asked for over HTTPS (key header, no signature) and the connection goes to
// "/ws/<key>" or "/stream?streams=<key>"; a "UserStream" timer keeps the key alive
// every ten minutes. A key the service ends (its listenKeyExpired event, or a
// keep-alive answered with -1125) is asked for again and subscribed on the open
// connection, and the next connect uses it. A disconnect deletes, forgets or keeps
// the key (ListenKeyOnDisconnect) and stops the timer. Listen-key calls carry the
// client's TLS options and proxy and a 10 s read time-out; their failures go to
// OnBinanceHTTPException only (". " and the service's answer appended to an HTTP
// error), with the key hidden in error texts and HTTP logs. Asking for a key (on
// connect or on a renewal) ends within the client's handshake time-out, and a
// deactivation or destruction ends it at once: that raises out of the connect
// (EvrxAPIRequestCancelled), as the user ended it, and is reported nowhere.
//
// Threading: DoBeforeConnect and the Subscribe operations run in the caller's thread,
// IsInternalMessage and DoNotifyDisconnect in the client's read thread, the
// keep-alive in the "UserStream" timer's thread. The listen key and the timer are
// guarded by locks of their own; no lock is held while a request runs or an event
// handler is called. Ids come from an atomic counter.
#pragma once

#include "apis/rest/binance/vrxHTTP_API_Binance.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "apis/streams/common/vrxWebSocket_API_Requests.h"
#include "apis/streams/common/vrxWebSocket_API_Timer.h"
#include "core/base/vrxBase_Classes.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

inline constexpr const char* S_BINANCE_ERROR_LISTENKEY_EMPTY = "ListenKey cannot be empty.";

enum TwsBinanceStreams : uint8_t {
  bncAggregateTrade, bncTrade, bncKline, bncMiniTicker, bncAllMiniTickers, bncTicker, bncAllMarketTickers,
  bncBookTicker, bncAllBookTickers, bncPartialBookDepth, bncDiffDepth, bncMarkPrice, bncAllMarketMarkPrice,
  bncLiquidationOrder, bncAllMarketLiquidationOrder
};
enum TvrxWSBinanceChartIntervals : uint8_t {
  bci1m, bci3m, bci5m, bci15m, bci30m, bci1h, bci2h, bci4h, bci6h, bci8h, bci12h, bci1d, bci3d, bci1w, bci1Mo
};
enum TvrxWSBinanceDepthLevels : uint8_t { bde5, bde10, bde20 };
enum TvrxWSBinanceFuturesContracts : uint8_t { bfcUSDT, bfcCOIN };
enum TvrxWSBinanceListenKeyMethod : uint8_t { blkmGetListenKey, blkmDeleteListenKey, blkmRefreshListenKey };
enum TvrxWSBinanceListenKeyOnDisconnect : uint8_t { blkodDeleteListenKey, blkodClearListenKey, blkodDoNothing };

// ---- Pure parts (no connection): stream names, requests, message classification ----

// The stream's name: the symbol in lower case, "@", the stream's kind and Param as
// given ("btcusdt@kline_1M", "btcusdt@depth10@100ms"); the market-wide streams take
// neither ("!ticker@arr"). A value outside the enumeration gives an empty name.
std::string vrxBinanceStreamName(TwsBinanceStreams aStream, const std::string& aSymbol, const std::string& aParam);
// {"method": "SUBSCRIBE", "params":["<name>"], "id": <id>} (or UNSUBSCRIBE), the
// name JSON-escaped.
std::string vrxBinanceSubscriptionText(bool aSubscribe, const std::string& aName, int32_t aId);
// {"method": "LIST_SUBSCRIPTIONS", "id": <id>}.
std::string vrxBinanceListSubscriptionsText(int32_t aId);
// True for the service's listenKeyExpired event: a JSON object whose "e" is
// "listenKeyExpired", as a raw stream sends it or inside a combined stream's "data".
bool vrxBinanceIsListenKeyExpired(const std::string& aText);
// aText with every listen key of a stream path replaced by "***": the names after
// "/ws/" and in a "streams=" list (separated by "/") that are long runs of letters and
// digits. A stream name has an "@" or a "!", a listen key neither, and the key opens
// the account's user data to whoever reads it. A traffic log rule.
std::string vrxBinanceRedactListenKeys(std::string_view aText);

class TvrxWSBinanceRestLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBinanceRestLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

// The HTTP log of the listen-key requests, and (REST) of the REST client.
class TvrxWSBinanceLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBinanceLog_Options)
  // Copies Enabled and FileName; REST keeps its own values.
  void Assign(const TPersistent& aSource) override;
  void SetREST(const TvrxWSBinanceRestLog_Options& aValue) { REST.Assign(aValue); }

  bool Enabled = false;
  std::string FileName;
  TvrxWSBinanceRestLog_Options REST;
};

// The stream hosts by role ("wss", host and port, no path; production defaults), and
// the REST hosts of the listen keys and of REST_API.
class TvrxWSBinance_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBinance_Endpoints)
  void Assign(const TPersistent& aSource) override;
  void SetREST(const TvrxHTTPBinance_Endpoints& aValue) { REST.Assign(aValue); }

  std::string Stream = "wss://stream.binance.com:9443";
  std::string StreamTestNet = "wss://testnet.binance.vision";
  std::string StreamUS = "wss://stream.binance.us:9443";
  std::string FuturesUSDT = "wss://fstream.binance.com";
  std::string FuturesCOIN = "wss://dstream.binance.com";
  std::string FuturesUSDTTestNet = "wss://stream.binancefuture.com";
  std::string FuturesCOINTestNet = "wss://dstream.binancefuture.com";
  TvrxHTTPBinance_Endpoints REST;
};

class TvrxWSBinance_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBinance_Options)
  // Copies every option; the HTTP log options through their own Assign (their REST
  // part stays).
  void Assign(const TPersistent& aSource) override;
  void SetHTTPLogOptions(const TvrxWSBinanceLog_Options& aValue) { HTTPLogOptions.Assign(aValue); }
  void SetEndpoints(const TvrxWSBinance_Endpoints& aValue) { Endpoints.Assign(aValue); }

  std::string ApiKey;
  std::string ApiSecret;
  bool BinanceUS = false;
  TvrxWSBinanceListenKeyOnDisconnect ListenKeyOnDisconnect = blkodDeleteListenKey;
  TvrxWSBinanceLog_Options HTTPLogOptions;
  bool TestNet = false;
  bool UseCombinedStreams = false;
  bool UserStream = true;
  TvrxWSBinance_Endpoints Endpoints;
};

using TvrxWSBinanceHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TvrxWS_API_Binance_Base : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Binance_Base(TComponent* aOwner);
  ~TvrxWS_API_Binance_Base() override;
  const char* ClassName() const override { return "TvrxWS_API_Binance_Base"; }

  TvrxWSBinance_Options& Binance() { return FBinance; }
  void SetBinance(const TvrxWSBinance_Options& aValue) { FBinance.Assign(aValue); }
  // The current listen key; empty while there is none.
  std::string ListenKey() const;

  // Every failure of a listen-key request or of the keep-alive timer, and of the REST
  // client while assigned. Sender is the API; E is not the handler's to keep.
  TvrxWSBinanceHTTPExceptionEvent OnBinanceHTTPException;

  // ---- Hooks of the client ----
  // Ids from 1, the endpoint into the client, then the user-data stream (its failure
  // raises, and the client does not connect).
  void DoBeforeConnect() override;
  // Ends the request for a listen key under way (and refuses another until the next
  // activation).
  void DoCancelBeforeConnect() override;
  // True for the service's expiry event, after a new listen key was asked for; the
  // client raises its OnMessage for every text either way.
  bool IsInternalMessage(const std::string& Text) override;
  // The listen key as ListenKeyOnDisconnect says, the timer stopped, then the base.
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;

  // ---- Endpoints of the concrete APIs ----
  // The HTTPS endpoint of the listen-key requests, and their path.
  virtual std::string GetRESTURL() = 0;
  virtual std::string GetListenKeyPath() = 0;

  virtual std::string GetDepthLevelText(TvrxWSBinanceDepthLevels aDepth);
  virtual std::string GetIntervalText(TvrxWSBinanceChartIntervals aInterval);
  virtual std::string GetStreamName(TwsBinanceStreams aStream, const std::string& aSymbol, const std::string& aParam);
  // Write the request and return its id; 0 (nothing written) without a client.
  virtual int32_t DoSubscribe(TwsBinanceStreams aStream, const std::string& aSymbol, const std::string& aParam);
  virtual int32_t DoUnSubscribe(TwsBinanceStreams aStream, const std::string& aSymbol, const std::string& aParam);
  // At most one keep-alive timer runs; a running one gives way to the new one.
  virtual void DoStartUserStreamTimer();
  virtual void DoStopUserStreamTimer();
  virtual void DoEventBinanceHTTPException(const Exception& E);

  int32_t GetNextId();
  // With UserStream and an ApiKey: a listen key (raising "ListenKey cannot be
  // empty." when none came) and the client's URL with it.
  void DoUserStream();
  // One listen-key request; its failure goes to the event and the result is empty,
  // but a request the user's deactivation ended raises EvrxAPIRequestCancelled.
  std::string DoListenKeyRequest(TvrxWSBinanceListenKeyMethod aMethod);
  std::string GetListenKey();
  void DoDeleteListenKey();
  void OnUserStreamTimerEvent(TvrxTimer* Sender);
  void OnUserStreamTimerExceptionEvent(TvrxTimer* Sender, const Exception& E);

protected:
  void BeforeDestroy() override;
  // The stream endpoint with "/stream" or "/ws".
  std::string StreamSuffix() const { return FBinance.UseCombinedStreams ? "/stream" : "/ws"; }
  // The REST client's settings from this API's options (credentials, switches,
  // endpoints, the REST log switch).
  void CopyToREST(TvrxHTTP_API_Binance& aREST);
  // True while a keep-alive timer runs.
  bool UserStreamTimerRunning();

  // The keep-alive period of the listen key.
  int32_t FUserStreamIntervalMs = 600000;

private:
  // What one listen-key request gave: the result, the HTTP status and body of an
  // error answer, and the failure to report (after every lock is released).
  struct TListenKeyAnswer {
    std::string Result;
    int32_t Status = 0;
    std::string Body;
    std::exception_ptr Failure;
  };
  TListenKeyAnswer ListenKeyRequest(TvrxWSBinanceListenKeyMethod aMethod, const std::string& aKey);
  void Report(const std::exception_ptr& aFailure);
  // The client's URL for the next connect: the endpoint with aKey.
  void WriteUserStreamURL(const std::string& aKey);
  // A new key for one the service ended: asked for, subscribed on the open
  // connection and written into the client's URL; a failure is reported.
  void RenewUserStream();
  void SetListenKey(std::string aKey);

  TvrxWSBinance_Options FBinance;
  std::atomic<int32_t> FId{0};
  mutable std::mutex FKeyLock;
  std::string FListenKey;
  // The keep-alive; closed while the API is destroyed, so no timer starts any more.
  TvrxAPITimer FTimer;
  // Requests for a listen key, for DoCancelBeforeConnect.
  TvrxAPIRequests FRequests;
};

// The spot streams.
class TvrxWS_API_Binance : public TvrxWS_API_Binance_Base {
public:
  explicit TvrxWS_API_Binance(TComponent* aOwner);
  ~TvrxWS_API_Binance() override;
  const char* ClassName() const override { return "TvrxWS_API_Binance"; }

  // US with test network: Exception "Method Not supported by Binance.US".
  std::string GetURL() override;
  std::string GetRESTURL() override;
  std::string GetListenKeyPath() override { return "/api/v3/userDataStream"; }

  // The spot REST client with this API's current settings (made on first use).
  TvrxHTTP_API_Binance_Rest& REST_API();
  // The REST_API writer: the API owns aRest from now on and copies its settings into
  // it at every read; the client held before is handed back (empty if none was made).
  std::unique_ptr<TvrxHTTP_API_Binance_Rest> SetREST_API(std::unique_ptr<TvrxHTTP_API_Binance_Rest> aRest) {
    return FREST.Set(std::move(aRest));
  }
  virtual void OnHTTPExceptionEvent(TComponent* Sender, const Exception& E);

  int32_t SubscribeAggregateTrades(const std::string& aSymbol);
  int32_t UnSubscribeAggregateTrades(const std::string& aSymbol);
  int32_t SubscribeTrades(const std::string& aSymbol);
  int32_t UnSubscribeTrades(const std::string& aSymbol);
  int32_t SubscribeKLine(const std::string& aSymbol, TvrxWSBinanceChartIntervals aInterval);
  int32_t UnSubscribeKLine(const std::string& aSymbol, TvrxWSBinanceChartIntervals aInterval);
  int32_t SubscribeMiniTicker(const std::string& aSymbol);
  int32_t UnSubscribeMiniTicker(const std::string& aSymbol);
  int32_t SubscribeAllMiniTickers();
  int32_t UnSubscribeAllMiniTickers();
  int32_t SubscribeTicker(const std::string& aSymbol);
  int32_t UnSubscribeTicker(const std::string& aSymbol);
  int32_t SubscribeAllMarketTickers();
  int32_t UnSubscribeAllMarketTickers();
  int32_t SubscribeBookTicker(const std::string& aSymbol);
  int32_t UnSubscribeBookTicker(const std::string& aSymbol);
  int32_t SubscribeAllBookTickers();
  int32_t UnSubscribeAllBookTickers();
  // aUpdateSpeed is appended as given ("@100ms"; empty: the service's default).
  int32_t SubscribePartialBookDepth(const std::string& aSymbol, TvrxWSBinanceDepthLevels aDepth,
                                    const std::string& aUpdateSpeed);
  // A stream subscribed with a speed is ended by naming the same speed.
  int32_t UnSubscribePartialBookDepth(const std::string& aSymbol, TvrxWSBinanceDepthLevels aDepth,
                                      const std::string& aUpdateSpeed = "");
  int32_t SubscribeDiffDepth(const std::string& aSymbol);
  int32_t UnSubscribeDiffDepth(const std::string& aSymbol);
  int32_t ListSubscriptions();

private:
  TvrxAPIRESTClient<TvrxHTTP_API_Binance_Rest> FREST;
};

// The USD-M or COIN-M futures streams.
class TvrxWS_API_Binance_Futures : public TvrxWS_API_Binance_Base {
public:
  explicit TvrxWS_API_Binance_Futures(TComponent* aOwner);
  ~TvrxWS_API_Binance_Futures() override;
  const char* ClassName() const override { return "TvrxWS_API_Binance_Futures"; }

  TvrxWSBinanceFuturesContracts FuturesContracts = bfcUSDT;

  // Binance US: Exception "Method Not supported by Binance.US"; a contracts value
  // outside the enumeration gives empty endpoints.
  std::string GetURL() override;
  std::string GetRESTURL() override;
  std::string GetListenKeyPath() override;

  // The futures REST client with this API's current settings and contracts.
  TvrxHTTP_API_Binance_Futures_Rest& REST_API();
  // The REST_API writer, as the spot API's.
  std::unique_ptr<TvrxHTTP_API_Binance_Futures_Rest> SetREST_API(
      std::unique_ptr<TvrxHTTP_API_Binance_Futures_Rest> aRest) {
    return FREST.Set(std::move(aRest));
  }
  virtual void OnHTTPExceptionEvent(TComponent* Sender, const Exception& E);

  int32_t SubscribeAggregateTrades(const std::string& aSymbol);
  int32_t UnSubscribeAggregateTrades(const std::string& aSymbol);
  int32_t SubscribeKLine(const std::string& aSymbol, TvrxWSBinanceChartIntervals aInterval);
  int32_t UnSubscribeKLine(const std::string& aSymbol, TvrxWSBinanceChartIntervals aInterval);
  int32_t SubscribeMiniTicker(const std::string& aSymbol);
  int32_t UnSubscribeMiniTicker(const std::string& aSymbol);
  int32_t SubscribeAllMiniTickers();
  int32_t UnSubscribeAllMiniTickers();
  int32_t SubscribeTicker(const std::string& aSymbol);
  int32_t UnSubscribeTicker(const std::string& aSymbol);
  int32_t SubscribeAllMarketTickers();
  int32_t UnSubscribeAllMarketTickers();
  int32_t SubscribeBookTicker(const std::string& aSymbol);
  int32_t UnSubscribeBookTicker(const std::string& aSymbol);
  int32_t SubscribeAllBookTickers();
  int32_t UnSubscribeAllBookTickers();
  int32_t SubscribePartialBookDepth(const std::string& aSymbol, TvrxWSBinanceDepthLevels aDepth,
                                    const std::string& aUpdateSpeed);
  // A stream subscribed with a speed is ended by naming the same speed.
  int32_t UnSubscribePartialBookDepth(const std::string& aSymbol, TvrxWSBinanceDepthLevels aDepth,
                                      const std::string& aUpdateSpeed = "");
  // The speed follows "depth" ("btcusdt@depth@100ms").
  int32_t SubscribeDiffDepth(const std::string& aSymbol, const std::string& aUpdateSpeed);
  int32_t UnSubscribeDiffDepth(const std::string& aSymbol, const std::string& aUpdateSpeed = "");
  int32_t SubscribeMarkPrice(const std::string& aSymbol, const std::string& aUpdateSpeed);
  int32_t UnSubscribeMarkPrice(const std::string& aSymbol, const std::string& aUpdateSpeed = "");
  // "!markPrice@arr"; both arguments are ignored.
  int32_t SubscribeMarkPriceAllMarket(const std::string& aSymbol, const std::string& aUpdateSpeed);
  int32_t UnSubscribeMarkPriceAllMarket(const std::string& aSymbol);
  int32_t SubscribeLiquidationOrders(const std::string& aSymbol);
  int32_t UnSubscribeLiquidationOrders(const std::string& aSymbol);
  int32_t SubscribeAllMarketLiquidationOrders();
  int32_t UnSubscribeAllMarketLiquidationOrders();

private:
  TvrxAPIRESTClient<TvrxHTTP_API_Binance_Futures_Rest> FREST;
};

}  // namespace vrx
