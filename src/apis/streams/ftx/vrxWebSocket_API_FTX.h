// The FTX streaming API (TvrxWS_API_FTX) on a WebSocket client: the global or US
// stream endpoint, a login right after the connection is up when a key and a secret
// are set, the service's own ping ({"op": "ping"}) on every heart-beat tick (15 s
// unless the program chose its own interval), subscriptions to seven channels and the
// received messages sorted by their "type" into five events. REST_API offers the
// service's REST client with the API's credentials.
//
// The service closed in November 2022; the API is kept for its interface and is
// exercised against a local stand-in written from the archived documentation.
//
// Every text put into a message is written by the JSON writer (escaped), so a market
// name can never add a member. Subscriptions are not remembered: after a reconnection
// the login goes out again, the program repeats its subscriptions.
//
// Threading: received texts are handled one at a time where the client's
// notifications run; subscriptions and Ping on the caller's thread; every write goes
// through the client's WriteData. REST_API is made once under its holder's lock.
#pragma once

#include "apis/rest/ftx/vrxHTTP_API_FTX.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx {

enum TvrxWSFTXRequest : uint8_t { ftrSubscribe, ftrUnsubscribe };
enum TvrxWSFTXChannels : uint8_t {
  ftcTicker, ftcMarkets, ftcTrades, ftcOrderbook, ftcOrderbookGrouped, ftcFills, ftcOrders
};

std::string vrxFTXRequestToString(TvrxWSFTXRequest aValue);
std::string vrxFTXChannelToString(TvrxWSFTXChannels aValue);
// The subscription message; "market" only with a market, "grouping" (a number) only
// for the grouped order book with a market.
std::string vrxFTXSubscriptionText(TvrxWSFTXRequest aRequest, TvrxWSFTXChannels aChannel,
                                   const std::string& aMarket, int32_t aGrouping);
// The login message for aTimeMs's whole seconds ("...000"): the hex HMAC-SHA256 of
// time + "websocket_login" under the secret; "subaccount" (percent-encoded) only
// when set.
std::string vrxFTXLoginText(const std::string& aApiKey, const std::string& aApiSecret,
                            const std::string& aSubAccount, int64_t aTimeMs);

enum TvrxFTXMessageKind : uint8_t { fmkNone, fmkSubscribed, fmkUnsubscribed, fmkError, fmkPong, fmkMessage };
// What a received text is: none (no JSON object, or no "type": the API's OnMessage),
// or the kind its "type" names with the members its event carries.
struct TvrxFTXMessage {
  TvrxFTXMessageKind Kind = fmkNone;
  std::string Type;
  std::string Channel;  // subscribed, unsubscribed
  std::string Market;   // subscribed, unsubscribed
  std::string Code;     // error
  std::string Msg;      // error
};
TvrxFTXMessage vrxFTXClassify(std::string_view aText);

class TvrxWSFTXLog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSFTXLog_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

// The stream origins ("wss://" and host; the path "/ws" follows) and the REST
// client's: the service's addresses by default; a test points them at its stand-in.
class TvrxWSFTX_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSFTX_Endpoints)
  void Assign(const TPersistent& aSource) override;
  void SetREST(const TvrxHTTPFTX_Endpoints& aValue) { REST.Assign(aValue); }

  std::string Global = "wss://ftx.com";
  std::string US = "wss://ftx.us";
  TvrxHTTPFTX_Endpoints REST;
};

class TvrxWSFTX_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSFTX_Options)
  // Copies the credentials, SubAccount, FtxUS and the endpoints; HTTPLogOptions stays.
  void Assign(const TPersistent& aSource) override;
  void SetHTTPLogOptions(const TvrxWSFTXLog_Options& aValue) { HTTPLogOptions.Assign(aValue); }
  void SetEndpoints(const TvrxWSFTX_Endpoints& aValue) { Endpoints.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  bool FtxUS = false;
  TvrxWSFTXLog_Options HTTPLogOptions;
  std::string SubAccount;
  TvrxWSFTX_Endpoints Endpoints;
};

using TvrxWSFTXSubscribedEvent = std::function<void(TComponent* Sender, const std::string& aChannel,
                                                    const std::string& aMarket, const std::string& aRawMessage)>;
using TvrxWSFTXUnsubscribedEvent = TvrxWSFTXSubscribedEvent;
using TvrxWSFTXMessageEvent =
    std::function<void(TComponent* Sender, const std::string& aType, const std::string& aRawMessage)>;
using TvrxWSFTXErrorEvent = std::function<void(TComponent* Sender, const std::string& aCode,
                                               const std::string& aMessage, const std::string& aRawMessage)>;
using TvrxWSFTXHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TvrxWS_API_FTX : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_FTX(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_FTX"; }

  TvrxWSFTX_Options& FTX() { return FFTX; }
  void SetFTX(const TvrxWSFTX_Options& aValue) { FFTX.Assign(aValue); }
  // The REST client, made on first use; every read copies the credentials, FtxUS and
  // the log switch in and routes its failures to OnFTXHTTPException when assigned.
  TvrxHTTP_API_FTX_Rest& REST_API();

  // Milliseconds since 1970-01-01 UTC for the login time.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  TvrxWSFTXErrorEvent OnFTXError;
  TvrxWSFTXMessageEvent OnFTXMessage;
  TvrxWSFTXSubscribedEvent OnFTXSubscribed;
  TvrxWSFTXUnsubscribedEvent OnFTXUnsubscribed;
  TvrxWSFTXHTTPExceptionEvent OnFTXHTTPException;

  void SubscribeTicker(const std::string& aMarket) { DoSubscription(ftrSubscribe, ftcTicker, aMarket, 0); }
  void UnSubscribeTicker(const std::string& aMarket) { DoSubscription(ftrUnsubscribe, ftcTicker, aMarket, 0); }
  void SubscribeMarkets() { DoSubscription(ftrSubscribe, ftcMarkets, "", 0); }
  void UnSubscribeMarkets() { DoSubscription(ftrUnsubscribe, ftcMarkets, "", 0); }
  void SubscribeTrades(const std::string& aMarket) { DoSubscription(ftrSubscribe, ftcTrades, aMarket, 0); }
  void UnSubscribeTrades(const std::string& aMarket) { DoSubscription(ftrUnsubscribe, ftcTrades, aMarket, 0); }
  void SubscribeOrderbooks(const std::string& aMarket) { DoSubscription(ftrSubscribe, ftcOrderbook, aMarket, 0); }
  void UnSubscribeOrderbooks(const std::string& aMarket) {
    DoSubscription(ftrUnsubscribe, ftcOrderbook, aMarket, 0);
  }
  void SubscribeGroupedOrderbooks(const std::string& aMarket, int32_t aGrouping) {
    DoSubscription(ftrSubscribe, ftcOrderbookGrouped, aMarket, aGrouping);
  }
  void UnSubscribeGroupedOrderbooks(const std::string& aMarket, int32_t aGrouping) {
    DoSubscription(ftrUnsubscribe, ftcOrderbookGrouped, aMarket, aGrouping);
  }
  void SubscribeFills() { DoSubscription(ftrSubscribe, ftcFills, "", 0); }
  void UnSubscribeFills() { DoSubscription(ftrUnsubscribe, ftcFills, "", 0); }
  void SubscribeOrders() { DoSubscription(ftrSubscribe, ftcOrders, "", 0); }
  void UnSubscribeOrders() { DoSubscription(ftrUnsubscribe, ftcOrders, "", 0); }
  void Ping() { DoPing(); }

  // "/ws" on the US origin with FtxUS, else on the global one; the client speaks TLS 1.2.
  std::string GetURL() override;
  // A heart-beat that is off is switched on at 15 s; one the program set keeps its interval.
  void DoBeforeConnect() override;
  // Each heart-beat tick sends the service's ping instead of a WebSocket ping.
  bool DoKeepAlive() override;

protected:
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  virtual void DoReadMessage(const TvrxFTXMessage& aMessage, const std::string& aText);
  virtual void OnHTTPExceptionEvent(TComponent* Sender, const Exception& E);
  virtual void DoWriteData(const std::string& aText);
  virtual void DoSubscription(TvrxWSFTXRequest aRequest, TvrxWSFTXChannels aChannel, const std::string& aMarket,
                              int32_t aGrouping);
  virtual void DoLogin();
  virtual void DoPing();
  virtual void DoEventFTXSubscribed(const TvrxFTXMessage& aMessage, const std::string& aText);
  virtual void DoEventFTXUnsubscribed(const TvrxFTXMessage& aMessage, const std::string& aText);
  virtual void DoEventFTXMessage(const std::string& aType, const std::string& aText);
  virtual void DoEventFTXError(const TvrxFTXMessage& aMessage, const std::string& aText);
  virtual void DoEventFTXHTTPException(const Exception& E);

private:
  TvrxWSFTX_Options FFTX;
  TvrxAPIRESTClient<TvrxHTTP_API_FTX_Rest> FREST;
};

}  // namespace vrx
