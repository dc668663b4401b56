// The KuCoin streaming APIs: TvrxWS_API_Kucoin (spot and margin topics) and
// TvrxWS_API_Kucoin_Futures (futures topics) over one base, TvrxWS_API_Kucoin_Base
// (filter style: RawMessages is set, and every message the service sends reaches
// the WebSocket client's own OnMessage).
//
// Connection token: before every connect, a reconnect by the watchdog included, the
// base asks the service's REST side for a token: "/api/v1/bullet-private", signed as
// the REST clients sign (vrxHTTP_API_Kucoin_Signing.h), when ApiKey and ApiSecret
// are set, else "/api/v1/bullet-public". The answer's first instance server gives
// the client's URL (its endpoint with "?token=" and the token) and the heart-beat
// (its "pingInterval" in whole seconds less one, on only above 2 seconds). An answer
// without an endpoint changes nothing; a failed request, or an endpoint that is not
// "wss://" with a host (the token would go in clear, or to a reshaped request line),
// raises out of DoBeforeConnect (the client reports it and does not connect). The
// request ends within the client's handshake time-out, and a deactivation or
// destruction ends it at once.
//
// Session: the service opens each connection with a "welcome" message and takes
// subscriptions only after it. Subscribe and unsubscribe messages written before
// the welcome are held and sent, in order, when it comes; held messages are dropped
// with the connection. Message ids count from 1 on each connection, and the
// heart-beat's tick sends the service's JSON ping ({"id":..., "type":"ping"}), which
// the service answers with a pong, once the welcome came (a WebSocket ping before).
//
// Threading: the token request runs in the thread that activates the client. The
// id counter, the welcome flag and the held messages are guarded by one lock, so
// the subscribe methods may run on any thread while the read thread sees the
// welcome; no write happens under that lock but the flush of held messages, which
// keeps their order. The REST client behind REST_API serves one thread at a time.
#pragma once

#include "apis/rest/kucoin/vrxHTTP_API_Kucoin.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "apis/streams/common/vrxWebSocket_API_Requests.h"
#include "apis/streams/kucoin/vrxWebSocket_API_Kucoin_Messages.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

inline constexpr const char* S_ERROR_KUCOIN_ENDPOINT = "The token answer gave no wss:// endpoint.";

// Logging of the REST client behind REST_API.
class TvrxWSKucoinRestLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSKucoinRestLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

// Logging of the token request (Enabled, FileName) and of REST_API (REST).
class TvrxWSKucoinLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSKucoinLog_Options)
  void Assign(const TPersistent& aSource) override;
  void SetREST(const TvrxWSKucoinRestLog_Options& aValue) { REST.Assign(aValue); }

  bool Enabled = false;
  std::string FileName;
  TvrxWSKucoinRestLog_Options REST;
};

// The streaming hosts, used before the first token gives the instance server, and
// the REST endpoints of the token request and of REST_API.
class TvrxWSKucoin_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSKucoin_Endpoints)
  void Assign(const TPersistent& aSource) override;
  void SetREST(const TvrxHTTPKucoin_Endpoints& aValue) { REST.Assign(aValue); }

  std::string Spot = "ws-api-spot.kucoin.com";
  std::string SpotSandBox = "ws-api-sandbox.kucoin.com";
  std::string Futures = "ws-api-futures.kucoin.com";
  std::string FuturesSandBox = "ws-api-sandbox-futures.kucoin.com";
  TvrxHTTPKucoin_Endpoints REST;
};

class TvrxWSKucoin_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSKucoin_Options)
  // Copies every setting, the log options (with REST) and endpoints included.
  void Assign(const TPersistent& aSource) override;
  void SetHTTPLogOptions(const TvrxWSKucoinLog_Options& aValue) { HTTPLogOptions.Assign(aValue); }
  void SetEndpoints(const TvrxWSKucoin_Endpoints& aValue) { Endpoints.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  std::string ApiVersion = "2";
  std::string ApiPassphrase;
  TvrxWSKucoinLog_Options HTTPLogOptions;
  bool SandBox = false;
  TvrxWSKucoin_Endpoints Endpoints;
};

using TvrxWSKucoinHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TvrxWS_API_Kucoin_Base : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Kucoin_Base(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Kucoin_Base"; }

  TvrxWSKucoin_Options& Kucoin() { return FKucoin; }
  void SetKucoin(const TvrxWSKucoin_Options& aValue) { FKucoin.Assign(aValue); }

  // A request made through REST_API failed (only those: a failed token request
  // raises). Sender is this API.
  TvrxWSKucoinHTTPExceptionEvent OnKucoinHTTPException;

  // Milliseconds since 1970-01-01 UTC for the token request's signature.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  // True once the service's welcome came on the current connection.
  bool Welcomed() const;

  // ---- Hooks ----
  // The token request (see the header), then the id counter from 0.
  void DoBeforeConnect() override;
  // Ends the token request under way (and refuses another in this activation).
  void DoCancelBeforeConnect() override;
  // Answers false: nothing is consumed; the welcome releases the held messages.
  bool IsInternalMessage(const std::string& Text) override;
  // With RawMessages cleared the texts come this way: the welcome is seen here too.
  void DoNotifyMessage(const TvrxWSConnectionPtr& Connection) override;
  // Drops the session: held messages, the welcome.
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  // After the welcome: writes the service's JSON ping and answers true.
  bool DoKeepAlive() override;

  // The REST endpoint of the token request.
  virtual std::string GetRESTURL() = 0;
  // Appends the five signature lines (timestamp from Clock).
  virtual void DoSignRequest(const std::string& aVerb, const std::string& aPath, const std::string& aBody,
                             TvrxStringList& aHeaders);
  // One subscribe or unsubscribe message (aType) for channel aChannel of aGroup;
  // returns its id, or 0 when no client is attached or the channel is outside its
  // enumeration (nothing is written then).
  virtual int32_t DoWritePublic(const std::string& aType, TwsKucoinChannelsType aGroup, int aChannel,
                                const std::string& aArgument, bool aAck);
  virtual int32_t DoWritePrivate(const std::string& aType, TwsKucoinChannelsType aGroup, int aChannel,
                                 const std::string& aArgument, bool aAck);
  virtual void DoEventKucoinHTTPException(const Exception& E);

protected:
  void BeforeDestroy() override;

  // The token request's HTTP call: posts to aURL with aHeaders and returns the
  // answer's body; raises on failure, at the client's handshake time-out, and when
  // the activation is ended meanwhile.
  virtual std::string DoRequestToken(const std::string& aURL, const TvrxStringList& aHeaders);
  // Copies the API's credentials, switches, endpoints and REST log into aREST.
  void CopyToREST(TvrxHTTP_API_Kucoin& aREST);
  // The attached client's TLS version, handler and OpenSSL API into aREST.
  void CopyTLSToREST(TvrxHTTP_API_Kucoin& aREST);

private:
  int32_t DoWrite(const std::string& aType, TwsKucoinChannelsType aGroup, int aChannel, const std::string& aArgument,
                  bool aAck, bool aPrivate);
  // The welcome came: the held messages go out in order, then later writes go
  // straight out.
  void ReleaseHeld();
  void ReadMessage(std::string_view aText);
  void WriteText(const std::string& aText);

  TvrxWSKucoin_Options FKucoin;
  // ---- the session, under FSessionLock ----
  mutable std::mutex FSessionLock;
  int64_t FMessageId = 0;
  bool FWelcomed = false;
  std::vector<std::string> FHeld;
  // Read by the read thread only.
  TvrxJSON FMessage;
  // The token request of the activation, for DoCancelBeforeConnect.
  TvrxAPIRequests FRequests;
};

class TvrxWS_API_Kucoin : public TvrxWS_API_Kucoin_Base {
public:
  using TvrxWS_API_Kucoin_Base::TvrxWS_API_Kucoin_Base;
  const char* ClassName() const override { return "TvrxWS_API_Kucoin"; }

  // The spot REST client, made on first use; every read copies the credentials,
  // switches, endpoints and REST log options in.
  TvrxHTTP_API_Kucoin_Rest& REST_API();

  // "wss://" + the spot streaming host + "/endpoint".
  std::string GetURL() override;
  std::string GetRESTURL() override;

  virtual int32_t DoSubscribePublic(TwsKucoinSpotPublicChannels aChannel, const std::string& aArgument, bool aAck);
  virtual int32_t DoUnSubscribePublic(TwsKucoinSpotPublicChannels aChannel, const std::string& aArgument, bool aAck);
  virtual int32_t DoSubscribePrivate(TwsKucoinSpotPrivateChannels aChannel, const std::string& aArgument, bool aAck);
  virtual int32_t DoUnSubscribePrivate(TwsKucoinSpotPrivateChannels aChannel, const std::string& aArgument,
                                       bool aAck);

  // Each returns the message's id (0 without a client); aAck asks the service to
  // answer with an "ack".
  int32_t SubscribeSymbolTicker(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeSymbolTicker(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeAllSymbolsTicker(bool aAck = true);
  int32_t UnSubscribeAllSymbolsTicker(bool aAck = true);
  int32_t SubscribeSymbolSnapshot(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeSymbolSnapshot(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeMarketSnapshot(const std::string& aMarket, bool aAck = true);
  int32_t UnSubscribeMarketSnapshot(const std::string& aMarket, bool aAck = true);
  int32_t SubscribeLevel2MarketData(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeLevel2MarketData(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeLevel2_5BestAskBid(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeLevel2_5BestAskBid(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeLevel2_50BestAskBid(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeLevel2_50BestAskBid(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeKlines(const std::string& aSymbol, TvrxWSKucoinKlines aKlines, bool aAck = true);
  int32_t UnSubscribeKlines(const std::string& aSymbol, TvrxWSKucoinKlines aKlines, bool aAck = true);
  int32_t SubscribeMatchExecutionData(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeMatchExecutionData(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeIndexPrice(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeIndexPrice(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeMarkPrice(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeMarkPrice(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeOrderBookChanged(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeOrderBookChanged(const std::string& aSymbol, bool aAck = true);
  // Private topics (a private token: ApiKey and ApiSecret set).
  int32_t SubscribeTradeOrders(bool aAck = true);
  int32_t UnSubscribeTradeOrders(bool aAck = true);
  int32_t SubscribeAccountBalance(bool aAck = true);
  int32_t UnSubscribeAccountBalance(bool aAck = true);
  int32_t SubscribePositionStatus(bool aAck = true);
  int32_t UnSubscribePositionStatus(bool aAck = true);
  int32_t SubscribeMarginTradeOrders(const std::string& aCurrency, bool aAck = true);
  int32_t UnSubscribeMarginTradeOrders(const std::string& aCurrency, bool aAck = true);
  int32_t SubscribeStopOrder(bool aAck = true);
  int32_t UnSubscribeStopOrder(bool aAck = true);

  virtual void OnHTTPAPIExceptionEvent(TComponent* Sender, const Exception& E);

private:
  TvrxAPIRESTClient<TvrxHTTP_API_Kucoin_Rest> FREST;
};

class TvrxWS_API_Kucoin_Futures : public TvrxWS_API_Kucoin_Base {
public:
  using TvrxWS_API_Kucoin_Base::TvrxWS_API_Kucoin_Base;
  const char* ClassName() const override { return "TvrxWS_API_Kucoin_Futures"; }

  // The futures REST client, made on first use; every read copies the credentials,
  // switches, endpoints and REST log options in.
  TvrxHTTP_API_Kucoin_Futures_Rest& REST_API();

  // "wss://" + the futures streaming host + "/endpoint".
  std::string GetURL() override;
  std::string GetRESTURL() override;

  virtual int32_t DoSubscribePublic(TwsKucoinFuturesPublicChannels aChannel, const std::string& aArgument,
                                    bool aAck);
  virtual int32_t DoUnSubscribePublic(TwsKucoinFuturesPublicChannels aChannel, const std::string& aArgument,
                                      bool aAck);
  virtual int32_t DoSubscribePrivate(TwsKucoinFuturesPrivateChannels aChannel, const std::string& aArgument,
                                     bool aAck);
  virtual int32_t DoUnSubscribePrivate(TwsKucoinFuturesPrivateChannels aChannel, const std::string& aArgument,
                                       bool aAck);

  int32_t SubscribeSymbolTickerV2(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeSymbolTickerV2(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeSymbolTicker(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeSymbolTicker(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeLevel2MarketData(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeLevel2MarketData(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeExecutionData(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeExecutionData(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeLevel2_5BestAskBid(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeLevel2_5BestAskBid(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeLevel2_50BestAskBid(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeLevel2_50BestAskBid(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeContractMarketData(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeContractMarketData(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeSystemAnnouncements(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeSystemAnnouncements(const std::string& aSymbol, bool aAck = true);
  int32_t SubscribeTransactionStatistics(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribeTransactionStatistics(const std::string& aSymbol, bool aAck = true);
  // Private topics (a private token: ApiKey and ApiSecret set).
  int32_t SubscribeTradeOrders(bool aAck = true);
  int32_t UnSubscribeTradeOrders(bool aAck = true);
  int32_t SubscribeStopOrder(bool aAck = true);
  int32_t UnSubscribeStopOrder(bool aAck = true);
  int32_t SubscribeAccountBalance(bool aAck = true);
  int32_t UnSubscribeAccountBalance(bool aAck = true);
  int32_t SubscribePositionChange(const std::string& aSymbol, bool aAck = true);
  int32_t UnSubscribePositionChange(const std::string& aSymbol, bool aAck = true);

  virtual void OnHTTPAPIExceptionEvent(TComponent* Sender, const Exception& E);

private:
  TvrxAPIRESTClient<TvrxHTTP_API_Kucoin_Futures_Rest> FREST;
};

}  // namespace vrx
