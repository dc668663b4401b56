// The APIs of Kraken's streams, attached to a WebSocket client: the spot API
// TvrxWS_API_Kraken (WebSockets version 1: public channels, private channels with
// the token of the spot REST client, orders over the stream) and the futures feed API
// TvrxWS_API_Kraken_Futures (public feeds, private feeds signed with the feed's
// challenge), over one base that classifies received texts and keeps the connection
// alive with the service's application ping.
//
// Received texts (event style): an object with an "event" member is a service event
// and raises the API's typed events; any other text (the channel data, which the
// services send as arrays or objects without "event") raises OnKrakenData unchanged.
// An event this API has no event for (order answers such as addOrderStatus, the
// service's error and alert messages) reaches OnMessage unchanged, so an order's
// txid or refusal is never lost. With RawMessages set every text goes to OnMessage.
//
// Threading: received texts are handled one at a time in the thread NotifyEvents
// chooses; subscribe, order and ping operations may be called from any thread (the
// client serialises writes). The token of private channels and the futures challenge
// are kept under a lock, read by callers and written by the read thread and the
// connect events; the token request (a REST call) runs in the caller's thread with
// no lock of the API held. Events are raised with no lock held.
#pragma once

#include "apis/rest/kraken/vrxHTTP_API_Kraken.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "apis/streams/kraken/vrxWebSocket_API_Kraken_Messages.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vrx {

// Endpoints: a test or another deployment writes the client's URL after attaching.
inline constexpr const char* kvrxKrakenWSPublicURL = "wss://ws.kraken.com";
inline constexpr const char* kvrxKrakenWSAuthURL = "wss://ws-auth.kraken.com";
inline constexpr const char* kvrxKrakenWSBetaURL = "wss://beta-ws.kraken.com";
inline constexpr const char* kvrxKrakenFuturesWSURL = "wss://futures.kraken.com/ws/v1";
inline constexpr const char* kvrxKrakenFuturesDemoWSURL = "wss://demo-futures.kraken.com/ws/v1";

inline constexpr const char* S_KRAKEN_CHALLENGE_EMPTY = "Challenge is empty.";

class TvrxWSKrakenLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSKrakenLog_Options)
  void Assign(const TPersistent& aSource) override;

  // Log the HTTP traffic of REST_API to FileName.
  bool Enabled = false;
  std::string FileName;
};

class TvrxWSKraken_Options_Base : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSKraken_Options_Base)
  // Credentials and log options.
  void Assign(const TPersistent& aSource) override;
  void SetHTTPLogOptions(const TvrxWSKrakenLog_Options& aValue) { HTTPLogOptions.Assign(aValue); }

  std::string ApiKey;
  // The private key as the Base64 text the service issues.
  std::string ApiSecret;
  TvrxWSKrakenLog_Options HTTPLogOptions;
};

class TvrxWSKraken_Options : public TvrxWSKraken_Options_Base {
public:
  VRX_PERSISTENT_CLASS(TvrxWSKraken_Options)
  // Beta, then the credentials and log options.
  void Assign(const TPersistent& aSource) override;

  bool Beta = false;
};

class TvrxWSKrakenFutures_Options : public TvrxWSKraken_Options_Base {
public:
  VRX_PERSISTENT_CLASS(TvrxWSKrakenFutures_Options)
  // Demo, then the credentials and log options.
  void Assign(const TPersistent& aSource) override;

  // The demo feed, and the demo endpoint of REST_API.
  bool Demo = false;
};

using TvrxWSKrakenHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;
using TvrxWSKrakenDataEvent = std::function<void(TComponent* Sender, const std::string& aData)>;
using TvrxWSKrakenConnectEvent = std::function<void(TComponent* Sender, const std::string& ConnectionId,
                                                    const std::string& Status, const std::string& Version)>;
using TvrxWSKrakenSystemStatusEvent = TvrxWSKrakenConnectEvent;
using TvrxWSKrakenSubscribedEvent =
    std::function<void(TComponent* Sender, int64_t ChannelId, const std::string& Pair, const std::string& Subscription,
                       const std::string& ChannelName, int64_t ReqID)>;
using TvrxWSKrakenUnSubscribedEvent = std::function<void(TComponent* Sender, int64_t ChannelId, const std::string& Pair,
                                                         const std::string& Subscription, int64_t ReqID)>;
using TvrxWSKrakenSubscriptionError =
    std::function<void(TComponent* Sender, const std::string& ErrorMessage, const std::string& Pair,
                       const std::string& Subscription, int64_t ReqID)>;
using TvrxWSKrakenFuturesConnectEvent = std::function<void(TComponent* Sender, const std::string& Version)>;
using TvrxWSKrakenFuturesSubscribedEvent =
    std::function<void(TComponent* Sender, const std::string& Feed, const std::string& ProductId)>;
using TvrxWSKrakenFuturesUnSubscribedEvent = TvrxWSKrakenFuturesSubscribedEvent;
using TvrxWSKrakenFuturesErrorEvent = std::function<void(TComponent* Sender, const std::string& Error)>;

class TvrxWS_API_Kraken_Base : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Kraken_Base(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Kraken_Base"; }

  // The mask of prices and volumes in order messages: "0." and one "0" per decimal;
  // a value it would change is refused (EvrxRESTValue), nothing is rounded.
  std::string FormatCurrency = "0.000000";

  TvrxWSKrakenHTTPExceptionEvent OnKrakenHTTPException;
  TvrxWSKrakenDataEvent OnKrakenData;

  // Writes the application ping.
  void Ping() { DoPing(); }
  // The ping on each heart-beat tick instead of a WebSocket ping.
  bool DoKeepAlive() override;

  // Handles an event message whose "event" is aEventName (the document holds aText);
  // false when this API has no event for it (the text then goes to OnMessage).
  virtual bool DoReadEvent(const std::string& EventName, const std::string& Text) = 0;
  // A text message on the attached client; nothing without one.
  virtual void DoWriteData(const std::string& Text);
  virtual void DoPing();
  virtual void DoEventHTTPException(const Exception& E);
  virtual void DoEventData(const std::string& Text);
  // The classification of a received text (see the top of the file).
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

protected:
  // The document of the message being handled.
  const TvrxJSON& JSON() const { return FJSON; }

private:
  TvrxJSON FJSON;
};

class TvrxWS_API_Kraken : public TvrxWS_API_Kraken_Base {
public:
  explicit TvrxWS_API_Kraken(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Kraken"; }

  TvrxWSKraken_Options& Kraken() { return FKraken; }
  void SetKraken(const TvrxWSKraken_Options& aValue) { FKraken.Assign(aValue); }
  // The spot REST client, made on first use; each use copies the credentials and the
  // log options in and routes its failures to OnKrakenHTTPException when assigned.
  TvrxHTTP_API_Kraken_Rest& REST_API();
  // The token of the private channels this connection uses ("" until fetched).
  std::string WebSocketsToken() const;
  bool FirstStatus() const { return FFirstStatus.load(); }

  TvrxWSKrakenSystemStatusEvent OnKrakenSystemStatus;
  TvrxWSKrakenConnectEvent OnKrakenConnect;
  TvrxWSKrakenSubscribedEvent OnKrakenSubscribed;
  TvrxWSKrakenSubscriptionError OnKrakenSubscriptionError;
  TvrxWSKrakenUnSubscribedEvent OnKrakenUnSubscribed;

  // ---- Hooks ----
  // Turns a disabled heart-beat on with 30 s (an enabled one keeps its interval).
  void DoBeforeConnect() override;
  // The beta endpoint, else the authenticated one when an API key is set, else the
  // public one; the client is held to TLS 1.2.
  std::string GetURL() override;
  bool DoReadEvent(const std::string& EventName, const std::string& Text) override;

  // ---- Subscriptions (a request id is sent when above 0) ----
  void SubscribeTicker(const TvrxStringList& aPairs, int64_t aReqId = 0);
  void UnSubscribeTicker(const TvrxStringList& aPairs, int64_t aReqId = 0);
  void SubscribeOHLC(const TvrxStringList& aPairs, TvrxWSKrakenInterval aInterval, int64_t aReqId = 0);
  void UnSubscribeOHLC(const TvrxStringList& aPairs, TvrxWSKrakenInterval aInterval, int64_t aReqId = 0);
  void SubscribeTrade(const TvrxStringList& aPairs, int64_t aReqId = 0);
  void UnSubscribeTrade(const TvrxStringList& aPairs, int64_t aReqId = 0);
  void SubscribeBook(const TvrxStringList& aPairs, TvrxWSKrakenDepth aDepth, int64_t aReqId = 0);
  void UnSubscribeBook(const TvrxStringList& aPairs, TvrxWSKrakenDepth aDepth, int64_t aReqId = 0);
  void SubscribeSpread(const TvrxStringList& aPairs, int64_t aReqId = 0);
  void UnSubscribeSpread(const TvrxStringList& aPairs, int64_t aReqId = 0);
  void SubscribeAll(const TvrxStringList& aPairs, int64_t aReqId = 0);
  void UnSubscribeAll(const TvrxStringList& aPairs, int64_t aReqId = 0);
  void UnSubscribe(int64_t aChannelId);
  // Private channels: the token is fetched first (GetToken).
  void SubscribeOwnTrades(int64_t aReqId = 0);
  void UnSubscribeOwnTrades(int64_t aReqId = 0);
  void SubscribeOpenOrders(int64_t aReqId = 0);
  void UnSubscribeOpenOrders(int64_t aReqId = 0);

  // ---- Orders (with the token) ----
  // A price or volume that FormatCurrency would change raises EvrxRESTValue before
  // anything is written.
  void AddOrder(const TvrxWSKrakenOrder& aOrder, int64_t aReqId = 0);
  void CancelOrder(const std::string& aOrderId, int64_t aReqId = 0);

  virtual void OnHTTPAPIExceptionEvent(TComponent* Sender, const Exception& E);
  virtual void DoSubscribePublic(const std::string& Event, const TvrxStringList& Pairs, const std::string& Name,
                                 int32_t Interval, int32_t Depth, int64_t ReqId);
  virtual void DoSubscribePrivate(const std::string& Event, const std::string& Name, int64_t ReqId);
  virtual void DoEventSystemStatus(const std::string& ConnectionId, const std::string& Status,
                                   const std::string& Version);
  virtual void DoEventKrakenConnect(const std::string& ConnectionId, const std::string& Status,
                                    const std::string& Version);
  virtual void DoEventSubscribed(int64_t ChannelId, const std::string& Pair, const std::string& Subscription,
                                 const std::string& ChannelName, int64_t ReqID);
  virtual void DoEventUnSubscribed(int64_t ChannelId, const std::string& Pair, const std::string& Subscription,
                                   int64_t ReqID);
  virtual void DoEventSubscriptionError(const std::string& ErrorMessage, const std::string& Pair,
                                        const std::string& Subscription, int64_t ReqID);

protected:
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  // The token of this connection: fetched through REST_API once (again while none
  // could be taken out of an answer). An answer without a token is reported through
  // OnException and leaves the token empty.
  std::string GetToken();

private:
  TvrxWSKraken_Options FKraken;
  TvrxAPIRESTClient<TvrxHTTP_API_Kraken_Rest> FREST;
  std::atomic<bool> FFirstStatus{true};
  mutable std::mutex FTokenLock;
  std::string FWebSocketsToken;
};

class TvrxWS_API_Kraken_Futures : public TvrxWS_API_Kraken_Base {
public:
  explicit TvrxWS_API_Kraken_Futures(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Kraken_Futures"; }

  TvrxWSKrakenFutures_Options& Kraken() { return FKraken; }
  void SetKraken(const TvrxWSKrakenFutures_Options& aValue) { FKraken.Assign(aValue); }
  // The futures REST client, made on first use; copies credentials, Demo and the log
  // options in on each use.
  TvrxHTTP_API_Kraken_Futures_Rest& REST_API();
  // The last challenge of this connection ("" until the feed sent one).
  std::string Challenge() const;

  TvrxWSKrakenFuturesConnectEvent OnKrakenFuturesConnect;
  TvrxWSKrakenFuturesSubscribedEvent OnKrakenFuturesSubscribed;
  TvrxWSKrakenFuturesErrorEvent OnKrakenFuturesError;
  TvrxWSKrakenFuturesUnSubscribedEvent OnKrakenFuturesUnSubscribed;

  // ---- Hooks ----
  // The demo feed or the live feed; the client is held to TLS 1.2.
  std::string GetURL() override;
  bool DoReadEvent(const std::string& EventName, const std::string& Text) override;

  // ---- Public feeds ----
  void SubscribeTicker(const TvrxStringList& aProductIds);
  void UnSubscribeTicker(const TvrxStringList& aProductIds);
  void SubscribeTrade(const TvrxStringList& aProductIds);
  void UnSubscribeTrade(const TvrxStringList& aProductIds);
  void SubscribeHeartbeat();
  void UnSubscribeHeartbeat();
  void SubscribeTickerLite(const TvrxStringList& aProductIds);
  void UnSubscribeTickerLite(const TvrxStringList& aProductIds);
  void SubscribeBook(const TvrxStringList& aProductIds);
  void UnSubscribeBook(const TvrxStringList& aProductIds);
  // ---- Private feeds (signed with the connection's challenge) ----
  void SubscribeOpenOrdersVerbose();
  void UnSubscribeOpenOrdersVerbose();
  void SubscribeOpenPositions();
  void UnSubscribeOpenPositions();
  void SubscribeAccountLog();
  void UnSubscribeAccountLog();
  void SubscribeFills();
  void UnSubscribeFills();
  void SubscribeOpenOrders();
  void UnSubscribeOpenOrders();
  void SubscribeAccountBalanceAndMargins();
  void UnSubscribeAccountBalanceAndMargins();
  void SubscribeNotifications();
  void UnSubscribeNotifications();

  virtual void OnHTTPAPIExceptionEvent(TComponent* Sender, const Exception& E);
  virtual void DoSubscribePublic(const std::string& Event, const std::string& Feed, const TvrxStringList& ProductIds);
  // Signed with the connection's challenge; one asked for before the challenge came
  // waits for it and goes out when it comes (dropped if the connection ends first).
  // Without an API key: OnKrakenFuturesError, and nothing is sent.
  virtual void DoSubscribePrivate(const std::string& Event, const std::string& Feed, const TvrxStringList& ProductIds);
  virtual void DoEventKrakenFuturesConnect(const std::string& Version);
  virtual void DoEventSubscribed(const std::string& Feed, const std::string& ProductId);
  virtual void DoEventUnSubscribed(const std::string& Feed, const std::string& ProductId);
  // OnKrakenFuturesError; the component's error event keeps its own name.
  virtual void DoEventError(const std::string& Error);
  using TvrxWS_API_Kraken_Base::DoEventError;

protected:
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  // {"event":"challenge","api_key":...}
  void DoRequestChallenge();
  // The challenge signed with the API secret; "" (after OnKrakenFuturesError) when no
  // challenge has come yet.
  std::string GetSignedChallenge(const std::string& aChallenge);

private:
  void WritePrivate(const std::string& aEvent, const std::string& aFeed, const std::string& aChallenge);

  TvrxWSKrakenFutures_Options FKraken;
  TvrxAPIRESTClient<TvrxHTTP_API_Kraken_Futures_Rest> FREST;
  mutable std::mutex FChallengeLock;
  std::string FChallenge;
  // Private (event, feed) requests waiting for this connection's challenge.
  std::vector<std::pair<std::string, std::string>> FHeldPrivate;
};

}  // namespace vrx
