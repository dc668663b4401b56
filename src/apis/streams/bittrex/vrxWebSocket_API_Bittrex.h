// TvrxWS_API_Bittrex: the exchange's streams, a classic SignalR hub ("c3") on
// TvrxWS_API_SignalR, which negotiates, connects, starts and reads the hub frames.
// Protocol texts: see vrxWebSocket_API_Bittrex_Protocol.h.
//
// Attaching the API points the client at the service (wss, TLS 1.2) and its hub path.
// Subscriptions and authentication are invocations whose results come back as
// OnBittrexSubscribed, OnBittrexUnSubscribed, OnBittrexAuthenticated or
// OnBittrexError. Every invocation of a hub push is handled: "heartbeat" raises
// OnBittrexHeartBeat, "authenticationExpiring" authenticates again, any other method
// with one argument has its payload inflated and raised as OnBittrexMessage. A
// payload that is not Base64 or deflate data raises OnBittrexError and the connection
// goes on; one that inflates past Bittrex.MaxMessageBytes raises OnBittrexError, is
// not delivered, and the connection is closed with 1009 (message too big).
//
// Traffic logs show the arguments of authenticate invocations as "***".
//
// Threading: as TvrxWS_API_SignalR: hub events in the client's read thread, writes
// from any thread. IsAuthenticated blocks its caller until the read thread hands over
// the hub's answer; called from the read thread (an event handler of this API) it can
// only time out.
#pragma once

#include "apis/streams/bittrex/vrxWebSocket_API_Bittrex_Protocol.h"
#include "apis/streams/signalr/vrxWebSocket_API_SignalR.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vrx {

class TvrxWSBittrex_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBittrex_Options)
  void Assign(const TPersistent& aSource) override;

  std::string ApiKey;
  std::string ApiSecret;
  // The largest inflated payload taken; the WebSocket limit by default.
  int64_t MaxMessageBytes = 64ll * 1024 * 1024;
};

using TvrxWSBittrexConnectEvent = std::function<void(TComponent* Sender)>;
using TvrxWSBittrexSubscribedEvent = std::function<void(TComponent* Sender, const std::string& Channel)>;
using TvrxWSBittrexUnSubscribedEvent = std::function<void(TComponent* Sender, const std::string& Channel)>;
// CallBack: the hub method ("trade", "orderBook", ...); PayLoad: the inflated JSON text.
using TvrxWSBittrexMessageEvent =
    std::function<void(TComponent* Sender, const std::string& CallBack, const std::string& PayLoad)>;
using TvrxWSBittrexAuthenticatedEvent = std::function<void(TComponent* Sender)>;
using TvrxWSBittrexHeartBeatEvent = std::function<void(TComponent* Sender)>;
using TvrxWSBittrexErrorEvent = std::function<void(TComponent* Sender, const std::string& Error)>;
using TvrxWSBittrexDisconnectEvent = std::function<void(TComponent* Sender, int32_t aCloseCode)>;

class TvrxWS_API_Bittrex : public TvrxWS_API_SignalR {
public:
  explicit TvrxWS_API_Bittrex(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Bittrex"; }

  TvrxWSBittrex_Options& Bittrex() { return FBittrex; }
  void SetBittrex(const TvrxWSBittrex_Options& aValue) { FBittrex.Assign(aValue); }

  // ---- Subscriptions (nothing without an attached client) ----
  void SubscribeBalance();
  void UnSubscribeBalance();
  void SubscribeHeartBeat();
  void UnSubscribeHeartBeat();
  void SubscribeCandle(const std::string& aMarket, TvrxWSBittrexCandleInterval aInterval);
  void UnSubscribeCandle(const std::string& aMarket, TvrxWSBittrexCandleInterval aInterval);
  void SubscribeDeposit();
  void UnSubscribeDeposit();
  void SubscribeMarketSummaries();
  void UnSubscribeMarketSummaries();
  void SubscribeMarketSummary(const std::string& aMarket);
  void UnSubscribeMarketSummary(const std::string& aMarket);
  void SubscribeOrder();
  void UnSubscribeOrder();
  void SubscribeOrderBook(const std::string& aMarket, TvrxWSBittrexOrderBookDepth aDepth);
  void UnSubscribeOrderBook(const std::string& aMarket, TvrxWSBittrexOrderBookDepth aDepth);
  void SubscribeTickers();
  void UnSubscribeTickers();
  void SubscribeTicker(const std::string& aMarket);
  void UnSubscribeTicker(const std::string& aMarket);
  void SubscribeTrade(const std::string& aMarket);
  void UnSubscribeTrade(const std::string& aMarket);

  // Writes the authenticate invocation signed with ApiKey and ApiSecret.
  void Authenticate();
  // Asks the hub and waits up to aTimeOutMs for its answer; false on time-out and
  // without a client.
  bool IsAuthenticated(uint32_t aTimeOutMs);

  std::string GetURL() override;

  // ---- Hub events of the base ----
  void DoEventSignalRConnect(const std::string& aMessageId, const std::string& aData) override;
  void DoEventSignalRMessage(const std::string& aMessageId, const std::string& aData) override;
  void DoEventSignalRResult(const std::string& aInvocationId, const std::string& aResult,
                            const std::string& aError) override;
  void DoEventSignalRError(const std::string& aError) override;
  void DoEventSignalRDisconnect(int32_t aCloseCode) override;

  // ---- Events (each raises its event when assigned) ----
  virtual void DoEventBittrexConnect();
  virtual void DoEventBittrexSubscribed(const std::string& aChannel);
  virtual void DoEventBittrexUnSubscribed(const std::string& aChannel);
  virtual void DoEventBittrexMessage(const std::string& aCallBack, const std::string& aPayLoad);
  virtual void DoEventBittrexError(const std::string& aError);
  virtual void DoEventBittrexDisconnect(int32_t aCloseCode);
  virtual void DoEventBittrexAuthenticated();
  virtual void DoEventBittrexHeartBeat();

  TvrxWSBittrexConnectEvent OnBittrexConnect;
  TvrxWSBittrexSubscribedEvent OnBittrexSubscribed;
  TvrxWSBittrexUnSubscribedEvent OnBittrexUnSubscribed;
  TvrxWSBittrexMessageEvent OnBittrexMessage;
  TvrxWSBittrexAuthenticatedEvent OnBittrexAuthenticated;
  TvrxWSBittrexHeartBeatEvent OnBittrexHeartBeat;
  TvrxWSBittrexErrorEvent OnBittrexError;
  TvrxWSBittrexDisconnectEvent OnBittrexDisconnect;

protected:
  // The clock of the authentication time stamp (Unix milliseconds) and its UUID.
  virtual int64_t UnixMs();
  virtual std::string NewUuid();

private:
  void Subscription(const char* aMethod, const std::string& aChannel);
  // False when the rest of the push must not be delivered.
  bool HandlePush(const TvrxBittrexPush& aPush);

  TvrxWSBittrex_Options FBittrex;
  // The result and push documents belong to the read thread.
  TvrxJSON FResult;
  TvrxJSON FPush;

  // The answer to IsAuthenticated, handed over by the read thread.
  std::mutex FAuthLock;
  std::condition_variable FAuthAnswered;
  bool FAnswered = false;
  bool FAuthenticated = false;
};

}  // namespace vrx
