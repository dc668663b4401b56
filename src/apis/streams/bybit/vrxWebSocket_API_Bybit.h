// The Bybit streams on a WebSocket client: one API per market over a common base
// (TvrxWS_API_Bybit_Base): spot (TvrxWS_API_Bybit_Spot, version 3 stream) and the
// contract markets (TvrxWS_API_Bybit_Futures: inverse futures, USDT perpetual and
// inverse perpetual), and the facade TvrxWS_API_Bybit that holds one API per market
// and hands the client to the one BybitClient selects.
//
// Event style: the API reads every text. A text with a "data" member is a topic push
// (OnBybitData with the whole text); otherwise the market's rules turn replies into
// OnBybitSubscribe, OnBybitUnSubscribe, OnBybitAuthentication and OnBybitError, and
// anything else (pongs, texts that are not JSON) reaches OnMessage as it came. With
// RawMessages set every text goes to OnMessage only.
//
// Requests: {"req_id": "<id>", "op": "<op>","args": ["<topic>"]} with a new 32-digit id,
// the topic JSON-escaped; each operation returns the id it wrote, or "" without a
// client. With an ApiKey the API authenticates right after each connect:
// {"op": "auth", "args": ["<key>",<expires>,"<signature>"]}, where expires is the Unix
// time in milliseconds SignatureExpires seconds ahead and the signature the hex
// HMAC-SHA256 of "GET/realtime" + expires under the secret. Keep-alive: the API's own
// {"op": "ping"} at every heart-beat tick (20 s unless the user set the heart-beat).
//
// Each market API offers its REST client as REST_API, made on first use with the
// API's credentials, test-network switch and log options copied in at every read.
//
// Threading: the hooks run where the client delivers (the read thread, or the main
// thread when events are queued or synchronised); subscriptions are written from the
// caller's thread, pings from the heart-beat timer, all through the client, which
// serialises writes. The facade's market APIs are guarded by a lock; changing the
// market is refused while the selected API's client is active.
#pragma once

#include "apis/rest/bybit/vrxHTTP_API_Bybit.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/component/vrxWebSocket_API.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vrx {

// Changing the facade's market while its API is connected.
inline constexpr const char* S_BYBIT_ERROR_CLIENT_ACTIVE = "Bybit client cannot change while connected.";
// OnBybitError's message (followed by the topic) for a public topic asked of a private
// stream, which serves only the account's topics; nothing is sent.
inline constexpr const char* S_BYBIT_PUBLIC_TOPIC_ON_PRIVATE =
    "The private stream serves only account topics; use an API without an API key for public topics: ";

enum TvrxWSBybitClient : uint8_t { bybSpot, bybInversePerpetual, bybUSDTPerpetual, bybInverseFutures };

// ---- Pure parts ----

// {"req_id": "<id>", "op": "<op>","args": ["<args>"]}, op and args JSON-escaped.
std::string vrxBybitRequestText(const std::string& aReqId, const std::string& aOp, const std::string& aArgs);
// The expiry of an authentication: aNowMs + aSeconds * 1000.
int64_t vrxBybitAuthExpires(int64_t aNowMs, int32_t aSeconds);
// {"op": "auth", "args": ["<key>",<expires>,"<signature>"]}, the signature the hex
// HMAC-SHA256 of "GET/realtime" + expires under aSecret.
std::string vrxBybitAuthText(const std::string& aApiKey, const std::string& aSecret, int64_t aExpires);

// What a received text means to an API.
enum TvrxBybitMessageKind : uint8_t {
  bmkNone, bmkData, bmkSubscribe, bmkUnSubscribe, bmkAuthentication, bmkError
};
struct TvrxBybitMessage {
  TvrxBybitMessageKind Kind = bmkNone;
  std::string ReqId;         // subscribe, unsubscribe: "req_id"
  bool Success = false;      // subscribe, unsubscribe, authentication: "success"
  std::string Error;         // "ret_msg" when "success" is false
  std::string ErrorCode;     // error: "ret_code"
  std::string ErrorMessage;  // error: "ret_msg"
};
// The spot stream's rules (aFutures false) or the contract streams' (true).
TvrxBybitMessage vrxBybitClassify(std::string_view aText, bool aFutures);

class TvrxWSBybitLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBybitLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

// The stream hosts ("wss://" and host, no path): production defaults; a deployment
// or a test points them elsewhere. REST: the hosts of the REST_API clients.
class TvrxWSBybit_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBybit_Endpoints)
  void Assign(const TPersistent& aSource) override;
  void SetREST(const TvrxHTTPBybit_Endpoints& aValue) { REST.Assign(aValue); }

  std::string Production = "wss://stream.bybit.com";
  std::string TestNet = "wss://stream-testnet.bybit.com";
  TvrxHTTPBybit_Endpoints REST;
};

class TvrxWSBybit_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBybit_Options)
  void Assign(const TPersistent& aSource) override;
  void SetHTTPLogOptions(const TvrxWSBybitLog_Options& aValue) { HTTPLogOptions.Assign(aValue); }
  void SetEndpoints(const TvrxWSBybit_Endpoints& aValue) { Endpoints.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  TvrxWSBybitLog_Options HTTPLogOptions;
  // Seconds an authentication stays valid.
  int32_t SignatureExpires = 10;
  bool TestNet = false;
  TvrxWSBybit_Endpoints Endpoints;
};

using TvrxWSBybitAuthenticationEvent = std::function<void(TComponent* Sender, bool aSuccess,
                                                          const std::string& aError, const std::string& aRawMessage)>;
using TvrxWSBybitDataEvent = std::function<void(TComponent* Sender, const std::string& aData)>;
using TvrxWSBybitErrorEvent = std::function<void(TComponent* Sender, const std::string& aErrorCode,
                                                 const std::string& aErrorMessage, const std::string& aRawMessage)>;
using TvrxWSBybitSubscribeEvent = std::function<void(TComponent* Sender, const std::string& aReqId, bool aSuccess,
                                                     const std::string& aError, const std::string& aRawMessage)>;
using TvrxWSBybitUnSubscribeEvent = TvrxWSBybitSubscribeEvent;
using TvrxWSBybitHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TvrxWS_API_Bybit_Base : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Bybit_Base(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Bybit_Base"; }

  TvrxWSBybit_Options& Bybit() { return FBybit; }
  void SetBybit(const TvrxWSBybit_Options& aValue) { FBybit.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC for the authentication's expiry.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  TvrxWSBybitAuthenticationEvent OnBybitAuthentication;
  TvrxWSBybitDataEvent OnBybitData;
  TvrxWSBybitErrorEvent OnBybitError;
  TvrxWSBybitSubscribeEvent OnBybitSubscribe;
  TvrxWSBybitUnSubscribeEvent OnBybitUnSubscribe;
  TvrxWSBybitHTTPExceptionEvent OnBybitHTTPException;

  // {"op": "ping"} through the client; nothing without one.
  void Ping();
  virtual void Initialize() {}

  void DoBeforeConnect() override;
  bool DoKeepAlive() override;

protected:
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  virtual void OnHTTPExceptionEvent(TComponent* Sender, const Exception& E);
  virtual void DoEventBybitSubscribe(const TvrxBybitMessage& aMessage, const std::string& aText);
  virtual void DoEventBybitUnSubscribe(const TvrxBybitMessage& aMessage, const std::string& aText);
  virtual void DoEventBybitAuthentication(const TvrxBybitMessage& aMessage, const std::string& aText);
  virtual void DoEventBybitError(const TvrxBybitMessage& aMessage, const std::string& aText);
  // The market's reading of every text without "data" (its replies, pongs, texts
  // that are not JSON); nothing in the base.
  virtual void DoBybitMessage(const std::string& aText) {}
  // True for the contract streams, whose replies echo the request.
  virtual bool IsContractStream() const { return false; }
  virtual void DoEventBybitData(const std::string& aText);
  virtual void DoEventBybitHTTPException(const Exception& E);
  // Raises the event of a classified reply.
  void DoDispatch(const TvrxBybitMessage& aMessage, const std::string& aText);

  std::string DoWriteRequest(const std::string& aOp, const std::string& aArgs);
  // A (un)subscription's request and its id; "" and OnBybitError, with nothing sent, for
  // a public topic on a private stream.
  std::string DoSubscribe(const std::string& aTopic) { return DoTopicRequest("subscribe", aTopic); }
  std::string DoUnSubscribe(const std::string& aTopic) { return DoTopicRequest("unsubscribe", aTopic); }
  std::string DoTopicRequest(const std::string& aOp, const std::string& aTopic);
  // True when the market's connection is its private stream (one for the account's
  // topics only); the markets whose one path serves both say false.
  virtual bool IsPrivateStream() { return false; }
  // True for a topic of the account, the ones a private stream serves.
  virtual bool IsAccountTopic(const std::string& aTopic) const { return false; }
  void DoAuthentication(const TvrxWSConnectionPtr& Connection);
  // The market's stream origin by TestNet.
  std::string StreamOrigin();
  // REST_API of a market: made on first use (the client's TLS options copied in
  // then), the API's settings copied in at every read.
  template <class TRest>
  TRest& RESTClient(TvrxAPIRESTClient<TRest>& aHolder);

private:
  TvrxWSBybit_Options FBybit;
};

class TvrxWS_API_Bybit_Spot : public TvrxWS_API_Bybit_Base {
public:
  using TvrxWS_API_Bybit_Base::TvrxWS_API_Bybit_Base;
  const char* ClassName() const override { return "TvrxWS_API_Bybit_Spot"; }

  // "/spot/private/v3" with an ApiKey, else "/spot/public/v3".
  std::string GetURL() override;
  TvrxHTTP_API_Bybit_Spot& REST_API() { return RESTClient(FREST); }

protected:
  bool IsPrivateStream() override { return !Bybit().ApiKey.empty(); }
  bool IsAccountTopic(const std::string& aTopic) const override;

public:

  std::string SubscribeDepth(const std::string& aSymbol) { return DoSubscribe("orderbook.40." + aSymbol); }
  std::string UnSubscribeDepth(const std::string& aSymbol) { return DoUnSubscribe("orderbook.40." + aSymbol); }
  std::string SubscribeTrade(const std::string& aSymbol) { return DoSubscribe("trade." + aSymbol); }
  std::string UnSubscribeTrade(const std::string& aSymbol) { return DoUnSubscribe("trade." + aSymbol); }
  std::string SubscribeKLine(const std::string& aSymbol, TvrxBybitKLineIntervalSpot aInterval);
  std::string UnSubscribeKLine(const std::string& aSymbol, TvrxBybitKLineIntervalSpot aInterval);
  std::string SubscribeTickers(const std::string& aSymbol) { return DoSubscribe("tickers." + aSymbol); }
  std::string UnSubscribeTickers(const std::string& aSymbol) { return DoUnSubscribe("tickers." + aSymbol); }
  std::string SubscribeBookTicker(const std::string& aSymbol) { return DoSubscribe("bookticker." + aSymbol); }
  std::string UnSubscribeBookTicker(const std::string& aSymbol) { return DoUnSubscribe("bookticker." + aSymbol); }
  std::string SubscribeOutboundAccountInfo() { return DoSubscribe("outboundAccountInfo"); }
  std::string UnSubscribeOutboundAccountInfo() { return DoUnSubscribe("outboundAccountInfo"); }
  std::string SubscribeOrder() { return DoSubscribe("order"); }
  std::string UnSubscribeOrder() { return DoUnSubscribe("order"); }
  std::string SubscribeStopOrder() { return DoSubscribe("stopOrder"); }
  std::string UnSubscribeStopOrder() { return DoUnSubscribe("stopOrder"); }
  std::string SubscribeTicketInfo() { return DoSubscribe("ticketInfo"); }
  std::string UnSubscribeTicketInfo() { return DoUnSubscribe("ticketInfo"); }

protected:
  void DoBybitMessage(const std::string& aText) override;

private:
  TvrxAPIRESTClient<TvrxHTTP_API_Bybit_Spot> FREST;
};

class TvrxWS_API_Bybit_Futures : public TvrxWS_API_Bybit_Base {
public:
  using TvrxWS_API_Bybit_Base::TvrxWS_API_Bybit_Base;
  const char* ClassName() const override { return "TvrxWS_API_Bybit_Futures"; }

  // The service's 25-level book ("orderBookL2_25") and its 200-level book sent every
  // 100 ms ("orderBook_200.100ms").
  std::string SubscribeOrderBookL2_25(const std::string& aSymbol) { return DoSubscribe("orderBookL2_25." + aSymbol); }
  std::string UnSubscribeOrderBookL2_25(const std::string& aSymbol) {
    return DoUnSubscribe("orderBookL2_25." + aSymbol);
  }
  std::string SubscribeOrderBookL2_200(const std::string& aSymbol) {
    return DoSubscribe("orderBook_200.100ms." + aSymbol);
  }
  std::string UnSubscribeOrderBookL2_200(const std::string& aSymbol) {
    return DoUnSubscribe("orderBook_200.100ms." + aSymbol);
  }
  std::string SubscribeTrade(const std::string& aSymbol) { return DoSubscribe("trade." + aSymbol); }
  std::string UnSubscribeTrade(const std::string& aSymbol) { return DoUnSubscribe("trade." + aSymbol); }
  std::string SubscribeInstrumentInfo(const std::string& aSymbol) {
    return DoSubscribe("instrument_info.100ms." + aSymbol);
  }
  std::string UnSubscribeInstrumentInfo(const std::string& aSymbol) {
    return DoUnSubscribe("instrument_info.100ms." + aSymbol);
  }
  std::string SubscribeLiquidation() { return DoSubscribe("liquidation"); }
  std::string UnSubscribeLiquidation() { return DoUnSubscribe("liquidation"); }
  std::string SubscribePosition() { return DoSubscribe("position"); }
  std::string UnSubscribePosition() { return DoUnSubscribe("position"); }
  std::string SubscribeExecution() { return DoSubscribe("execution"); }
  std::string UnSubscribeExecution() { return DoUnSubscribe("execution"); }
  std::string SubscribeOrder() { return DoSubscribe("order"); }
  std::string UnSubscribeOrder() { return DoUnSubscribe("order"); }
  std::string SubscribeStopOrder() { return DoSubscribe("stop_order"); }
  std::string UnSubscribeStopOrder() { return DoUnSubscribe("stop_order"); }
  std::string SubscribeWallet() { return DoSubscribe("wallet"); }
  std::string UnSubscribeWallet() { return DoUnSubscribe("wallet"); }

protected:
  void DoBybitMessage(const std::string& aText) override;
  bool IsContractStream() const override { return true; }
};

class TvrxWS_API_Bybit_Inverse_Futures : public TvrxWS_API_Bybit_Futures {
public:
  using TvrxWS_API_Bybit_Futures::TvrxWS_API_Bybit_Futures;
  const char* ClassName() const override { return "TvrxWS_API_Bybit_Inverse_Futures"; }

  // "/realtime".
  std::string GetURL() override;
  TvrxHTTP_API_Bybit_Inverse_Futures& REST_API() { return RESTClient(FREST); }

  std::string SubscribeInsurance() { return DoSubscribe("insurance"); }
  std::string UnSubscribeInsurance() { return DoUnSubscribe("insurance"); }
  std::string SubscribeKLineV2(const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval);
  std::string UnSubscribeKLineV2(const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval);

private:
  TvrxAPIRESTClient<TvrxHTTP_API_Bybit_Inverse_Futures> FREST;
};

// The k-line and per-symbol liquidation topics of the perpetual markets.
class TvrxWS_API_Bybit_Perpetual : public TvrxWS_API_Bybit_Futures {
public:
  using TvrxWS_API_Bybit_Futures::TvrxWS_API_Bybit_Futures;

  TvrxHTTP_API_Bybit_USDT_Perpetual& REST_API() { return RESTClient(FREST); }

  std::string SubscribeKLine(const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval);
  std::string UnSubscribeKLine(const std::string& aSymbol, TvrxBybitKLineIntervalFutures aInterval);
  std::string SubscribeLiquidation(const std::string& aSymbol) { return DoSubscribe("liquidation." + aSymbol); }
  std::string UnSubscribeLiquidation(const std::string& aSymbol) { return DoUnSubscribe("liquidation." + aSymbol); }

protected:
  // The k-line topic's prefix: the USDT paths call it "candle.", the coin-margined
  // path "klineV2." (and refuses "candle.").
  virtual std::string KLineTopic() const { return "candle."; }

private:
  TvrxAPIRESTClient<TvrxHTTP_API_Bybit_USDT_Perpetual> FREST;
};

class TvrxWS_API_Bybit_USDT_Perpetual : public TvrxWS_API_Bybit_Perpetual {
public:
  using TvrxWS_API_Bybit_Perpetual::TvrxWS_API_Bybit_Perpetual;
  const char* ClassName() const override { return "TvrxWS_API_Bybit_USDT_Perpetual"; }
  // "/realtime_private" with an ApiKey, else "/realtime_public".
  std::string GetURL() override;

protected:
  bool IsPrivateStream() override { return !Bybit().ApiKey.empty(); }
  bool IsAccountTopic(const std::string& aTopic) const override;
};

class TvrxWS_API_Bybit_Inverse_Perpetual : public TvrxWS_API_Bybit_Perpetual {
public:
  using TvrxWS_API_Bybit_Perpetual::TvrxWS_API_Bybit_Perpetual;
  const char* ClassName() const override { return "TvrxWS_API_Bybit_Inverse_Perpetual"; }
  // "/realtime".
  std::string GetURL() override;

protected:
  std::string KLineTopic() const override { return "klineV2."; }
};

class TvrxWS_API_Bybit : public TvrxWS_API_Bybit_Base {
public:
  explicit TvrxWS_API_Bybit(TComponent* aOwner);
  ~TvrxWS_API_Bybit() override;
  const char* ClassName() const override { return "TvrxWS_API_Bybit"; }

  TvrxWSBybitClient BybitClient() const;
  // Frees the four market APIs and makes the selected one, registered with the
  // facade's client. Refused (S_BYBIT_ERROR_CLIENT_ACTIVE) while a market API's client
  // is active: its connection's notifications would reach a freed object.
  virtual void SetBybitClient(TvrxWSBybitClient aValue);

  // The market APIs, made on first use with the facade's event handlers; every read
  // copies RawMessages and the Bybit options in and registers the API with the
  // facade's client.
  TvrxWS_API_Bybit_Spot* SPOT();
  TvrxWS_API_Bybit_Inverse_Futures* INVERSE_FUTURES();
  TvrxWS_API_Bybit_USDT_Perpetual* USDT_PERPETUAL();
  TvrxWS_API_Bybit_Inverse_Perpetual* INVERSE_PERPETUAL();

protected:
  virtual void DoFreeClients();

private:
  template <class T>
  T* Market(TComponentPtr<T>& aSlot);

  mutable std::recursive_mutex FLock;
  TvrxWSBybitClient FBybitClient = bybSpot;
  TComponentPtr<TvrxWS_API_Bybit_Spot> FSpot;
  TComponentPtr<TvrxWS_API_Bybit_Inverse_Futures> FInverseFutures;
  TComponentPtr<TvrxWS_API_Bybit_USDT_Perpetual> FUSDTPerpetual;
  TComponentPtr<TvrxWS_API_Bybit_Inverse_Perpetual> FInversePerpetual;
};

// ---- REST_API ----

template <class TRest>
TRest& TvrxWS_API_Bybit_Base::RESTClient(TvrxAPIRESTClient<TRest>& aHolder) {
  const bool first = !aHolder.Assigned();
  TvrxWSComponent_WSClient* client = Client();
  TvrxHTTPAPIExceptionEvent event;
  if (OnBybitHTTPException)
    event = [this](TComponent* Sender, const Exception& E) { OnHTTPExceptionEvent(Sender, E); };
  return aHolder.Get(
      [&](TRest& aRest) {
        if (first && client) aRest.TLSOptions().Assign(client->TLSOptions());
        TvrxHTTPBybit_Options& o = aRest.BybitOptions();
        o.ApiKey = FBybit.ApiKey;
        o.ApiSecret = FBybit.ApiSecret;
        o.TestNet = FBybit.TestNet;
        o.Endpoints.Assign(FBybit.Endpoints.REST);
        if (o.LogOptions.Enabled != FBybit.HTTPLogOptions.Enabled) {
          o.LogOptions.Enabled = FBybit.HTTPLogOptions.Enabled;
          o.LogOptions.FileName = FBybit.HTTPLogOptions.FileName;
        }
      },
      event);
}

}  // namespace vrx
