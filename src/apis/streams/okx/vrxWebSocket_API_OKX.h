// The OKX streaming API, fifth generation (TvrxWS_API_OKX) on a WebSocket client: the
// public, private or business endpoint (production or demo trading), a login right after the
// connection is up when a key and a secret are set, orders placed, amended and
// cancelled over the stream, subscriptions to every channel, and the received
// messages sorted into typed events.
//
// The service closes a connection that stays quiet for 30 s; its keep-alive is the
// text "ping" (answered "pong"), sent on every heart-beat tick (15 s unless the
// program chose its own interval); the "pong" raises no event.
//
// Every text put into a request is written by the JSON writer (escaped), so an
// instrument name can never add a member. Prices and sizes go out as plain decimal
// texts of the caller's value ("0.1", "25000.5"); a value that ten decimals would
// change is refused with EvrxRESTValue before anything is written.
//
// The service confirms a subscription with {"event": "subscribe", "arg": {...}}; the
// forms "subscribed" and "args" are read as well.
//
// Threading: received texts are handled one at a time where the client's
// notifications run; orders and subscriptions on the caller's thread; every write goes
// through the client's WriteData.
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx {

enum TvrxWSOKXInstrumentTypes : uint8_t { okxitSpot, okxitMargin, okxitSwap, okxitFutures, okxitOption, okxitAny };
enum TvrxWSOKXOrderType : uint8_t { okxotMarket, okxotLimit, okxotPostOnly, okxotFok, okxotIoc, okxotOptimalLimitIoc };
enum TvrxWSOKXOrderSide : uint8_t { okxosBuy, okxosSell };
enum TvrxWSOKXPositionSide : uint8_t { okxpsDefault, okxpsLong, okxpsShort };
enum TvrxWSOKXTradeMode : uint8_t { okxtmDefault, okxtmIsolated, okxtmCross, okxtmCash };
enum TvrxOKXQuantityType : uint8_t { okxqtDefault, okxqtBaseCcy, okxqtQuoteCcy };
enum TvrxWSOKXRequest : uint8_t { okxrSubscribe, okxrUnsubscribe };
enum TvrxWSOKXChannels : uint8_t {
  okxcInstruments, okxcTickers, okxcOpenInterest, okxcTrades, okxcEstimatedPrices, okxcMarkPrice, okxcPriceLimit,
  okxcOptSummary, okxcFundingRate, okxcIndexTickers, okxcStatus, okxcPublicStructureBlockTrades, okxcBlockTickers,
  okxcAccount, okxcPositions, okxcBalanceAndPosition, okxcOrders, okxcOrdersAlgo, okxcAdvanceAlgo,
  okxcLiquidationWarning, okxcAccountGreeks, okxcRfqs, okxcQuotes, okxcPrivateStructureBlockTrades,
  okxcGridOrdersSpot, okxcGridOrdersContract, okxcGridPositions, okxcGridSubOrders
};
enum TvrxWSOKXCandlesticks : uint8_t {
  okxCandle1m, okxCandle3m, okxCandle5m, okxCandle15m, okxCandle30m, okxCandle1H, okxCandle2H, okxCandle4H,
  okxCandle6H, okxCandle12H, okxCandle1D, okxCandle2D, okxCandle3D, okxCandle5D, okxCandle1W, okxCandle1Month,
  okxCandle3Months, okxCandle6Months, okxCandle1Y, okxCandle6Hutc, okxCandle12Hutc, okxCandle1Dutc, okxCandle2Dutc,
  okxCandle3Dutc, okxCandle5Dutc, okxCandle1Wutc, okxCandle1Mutc, okxCandle3Mutc, okxCandle1Yutc
};
enum TvrxWSOKXMarkPriceCandlesticks : uint8_t {
  okxMarkPriceCandle1m, okxMarkPriceCandle3m, okxMarkPriceCandle5m, okxMarkPriceCandle15m, okxMarkPriceCandle30m,
  okxMarkPriceCandle1H, okxMarkPriceCandle2H, okxMarkPriceCandle4H, okxMarkPriceCandle6H, okxMarkPriceCandle12H,
  okxMarkPriceCandle1D, okxMarkPriceCandle2D, okxMarkPriceCandle3D, okxMarkPriceCandle5D, okxMarkPriceCandle1W,
  okxMarkPriceCandle1Month, okxMarkPriceCandle3Months, okxMarkPriceCandle6Months, okxMarkPriceCandle1Y,
  okxMarkPriceCandle6Hutc, okxMarkPriceCandle12Hutc, okxMarkPriceCandle1Dutc, okxMarkPriceCandle2Dutc,
  okxMarkPriceCandle3Dutc, okxMarkPriceCandle5Dutc, okxMarkPriceCandle1Wutc, okxMarkPriceCandle1Mutc,
  okxMarkPriceCandle3Mutc, okxMarkPriceCandle1Yutc
};
enum TvrxWSOKXIndexCandlesticks : uint8_t {
  okxIndexCandle1m, okxIndexCandle3m, okxIndexCandle5m, okxIndexCandle15m, okxIndexCandle30m, okxIndexCandle1H,
  okxIndexCandle2H, okxIndexCandle4H, okxIndexCandle6H, okxIndexCandle12H, okxIndexCandle1D, okxIndexCandle2D,
  okxIndexCandle3D, okxIndexCandle5D, okxIndexCandle1W, okxIndexCandle1Month, okxIndexCandle3Months,
  okxIndexCandle6Months, okxIndexCandle1Y, okxIndexCandle6Hutc, okxIndexCandle12Hutc, okxIndexCandle1Dutc,
  okxIndexCandle2Dutc, okxIndexCandle3Dutc, okxIndexCandle5Dutc, okxIndexCandle1Wutc, okxIndexCandle1Mutc,
  okxIndexCandle3Mutc, okxIndexCandle1Yutc
};
enum TvrxWSOKXOrderBook : uint8_t { okxobBooks, okxobBooks5, okxobBooks50_l2_tbt, okxobBooks_l2_tbt };

// The wire texts; a value outside its enumeration gives "".
std::string vrxOKXInstrumentTypeToString(TvrxWSOKXInstrumentTypes aValue);
std::string vrxOKXOrderTypeToString(TvrxWSOKXOrderType aValue);
std::string vrxOKXChannelToString(TvrxWSOKXChannels aValue);
std::string vrxOKXCandleToString(TvrxWSOKXCandlesticks aValue);
std::string vrxOKXMarkPriceCandleToString(TvrxWSOKXMarkPriceCandlesticks aValue);
std::string vrxOKXIndexCandleToString(TvrxWSOKXIndexCandlesticks aValue);
std::string vrxOKXOrderBookToString(TvrxWSOKXOrderBook aValue);
// The channels the service serves only on its business endpoint: the candle channels
// of every kind and the algo orders channel.
bool vrxOKXIsBusinessChannel(std::string_view aChannel);
// OnOKXError's message (followed by the channel) for a business channel asked of the
// public or private endpoint; nothing is sent.
inline constexpr const char* S_OKX_BUSINESS_CHANNEL =
    "Served only on the business endpoint (set OKX.IsBusiness): ";
// The shortest plain decimal text of aValue ("0.1", "2", "25000.5"); refused
// (EvrxRESTValue) when ten decimals would change it or it is not finite.
std::string vrxOKXNumberText(double aValue);
// The service's signature: Base64 of the HMAC-SHA256 of aTimestamp + aMethod +
// aPath + aBody under aSecret's bytes.
std::string vrxOKXSignature(std::string_view aTimestamp, std::string_view aMethod, std::string_view aPath,
                            std::string_view aBody, std::string_view aSecret);
// The login request for aTimeMs's whole seconds (signed "GET" "/users/self/verify").
std::string vrxOKXLoginText(const std::string& aApiKey, const std::string& aPassphrase,
                            const std::string& aApiSecret, int64_t aTimeMs);
// A subscription request: with aKey3 set three pairs, else with aKey2 set two, else
// with aValue1 set one, else the channel alone.
std::string vrxOKXSubscriptionText(TvrxWSOKXRequest aRequest, const std::string& aChannel,
                                   const std::string& aKey1, const std::string& aValue1,
                                   const std::string& aKey2 = "", const std::string& aValue2 = "",
                                   const std::string& aKey3 = "", const std::string& aValue3 = "");

enum TvrxOKXMessageKind : uint8_t {
  okmNone, okmPong, okmSubscribed, okmUnsubscribed, okmError, okmLogin, okmEvent, okmData
};
// What a received text is: the text "pong", an event ("event" member) of one of the
// kinds, data ("data" member without "event"), or none (the API's OnMessage).
struct TvrxOKXMessage {
  TvrxOKXMessageKind Kind = okmNone;
  std::string Type;     // the event's name, or a data message's channel (its "op" without a channel)
  std::string Channel;  // subscribed, unsubscribed
  std::string InstId;   // subscribed, unsubscribed
  std::string Code;     // error, login
  std::string Msg;      // error, login
};
TvrxOKXMessage vrxOKXClassify(std::string_view aText);

// The service's origins ("wss://", host and port; the path follows): production and
// demo trading by default; a test points them at its stand-in.
class TvrxWSOKX_Endpoints : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSOKX_Endpoints)
  void Assign(const TPersistent& aSource) override;

  std::string Production = "wss://ws.okx.com:8443";
  std::string Demo = "wss://wspap.okx.com:8443";
};

class TvrxWSOKX_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSOKX_Options)
  void Assign(const TPersistent& aSource) override;
  void SetEndpoints(const TvrxWSOKX_Endpoints& aValue) { Endpoints.Assign(aValue); }

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  bool IsDemo = false;
  bool IsPrivate = false;
  // The service's business endpoint, the one that serves the candle channels and the
  // algo orders channel (after a login, with the credentials above); it wins over
  // IsPrivate.
  bool IsBusiness = false;
  std::string Passphrase;
  TvrxWSOKX_Endpoints Endpoints;
};

class TvrxWSOKX_Order {
public:
  virtual ~TvrxWSOKX_Order() = default;
  // The order request; gives the order a request id (32 hex digits) when it has none.
  virtual std::string Write();

  bool BanAmend = false;
  std::string Ccy;
  std::string ClOrdId;
  std::string Id;
  std::string InstId;
  TvrxWSOKXInstrumentTypes InstType = okxitSpot;
  TvrxWSOKXOrderType OrdType = okxotMarket;
  TvrxWSOKXPositionSide PosSide = okxpsDefault;
  double Px = 0;
  bool ReduceOnly = false;
  TvrxWSOKXOrderSide Side = okxosBuy;
  double Sz = 0;
  std::string Tag;
  TvrxWSOKXTradeMode TdMode = okxtmDefault;
  TvrxOKXQuantityType TgtCcy = okxqtDefault;
};

using TvrxWSOKXConnectEvent = std::function<void(TComponent* Sender, const std::string& aMessage,
                                                 const std::string& aCode, const std::string& aRawMessage)>;
using TvrxWSOKXSubscribedEvent = std::function<void(TComponent* Sender, const std::string& aChannel,
                                                    const std::string& aInstId, const std::string& aRawMessage)>;
using TvrxWSOKXUnsubscribedEvent = TvrxWSOKXSubscribedEvent;
using TvrxWSOKXMessageEvent =
    std::function<void(TComponent* Sender, const std::string& aType, const std::string& aRawMessage)>;
using TvrxWSOKXErrorEvent = std::function<void(TComponent* Sender, const std::string& aCode,
                                               const std::string& aMessage, const std::string& aRawMessage)>;
using TvrxWSOKXHTTPExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TvrxWS_API_OKX : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_OKX(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_OKX"; }

  TvrxWSOKX_Options& OKX() { return FOKX; }
  void SetOKX(const TvrxWSOKX_Options& aValue) { FOKX.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC for the login time stamp.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  TvrxWSOKXConnectEvent OnOKXConnect;
  TvrxWSOKXSubscribedEvent OnOKXSubscribed;
  TvrxWSOKXUnsubscribedEvent OnOKXUnsubscribed;
  TvrxWSOKXMessageEvent OnOKXMessage;
  TvrxWSOKXErrorEvent OnOKXError;

  // ---- Orders (each returns the request id) ----
  std::string PlaceOrder(TvrxWSOKX_Order& aOrder);
  std::string PlaceMarketOrder(TvrxWSOKXOrderSide aSide, const std::string& aInstId, TvrxWSOKXTradeMode aTdMode,
                               double aSz);
  std::string PlaceLimitOrder(TvrxWSOKXOrderSide aSide, const std::string& aInstId, TvrxWSOKXTradeMode aTdMode,
                              double aSz, double aPx);
  std::string CancelOrder(const std::string& aInstId, const std::string& aOrdId, const std::string& aClOrdId);
  std::string AmendOrder(const std::string& aInstId, const std::string& aOrdId, const std::string& aClOrdId,
                         bool aCxlOnFail, double aNewSz, double aNewPx);

  // ---- Channels ----
  void SubscribeInstruments(TvrxWSOKXInstrumentTypes aInstType);
  void UnSubscribeInstruments(TvrxWSOKXInstrumentTypes aInstType);
  void SubscribeTicker(const std::string& aInstId);
  void UnSubscribeTicker(const std::string& aInstId);
  void SubscribeOpenInterest(const std::string& aInstId);
  void UnSubscribeOpenInterest(const std::string& aInstId);
  void SubscribeCandlestick(const std::string& aInstId, TvrxWSOKXCandlesticks aInterval);
  void UnSubscribeCandlestick(const std::string& aInstId, TvrxWSOKXCandlesticks aInterval);
  void SubscribeTrades(const std::string& aInstId);
  void UnSubscribeTrades(const std::string& aInstId);
  void SubscribeEstimatedPrices(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly,
                                const std::string& aInstId);
  void UnSubscribeEstimatedPrices(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly,
                                  const std::string& aInstId);
  void SubscribeMarkPrice(const std::string& aInstId);
  void UnSubscribeMarkPrice(const std::string& aInstId);
  void SubscribeMarkPriceCandlestick(const std::string& aInstId, TvrxWSOKXMarkPriceCandlesticks aInterval);
  void UnSubscribeMarkPriceCandlestick(const std::string& aInstId, TvrxWSOKXMarkPriceCandlesticks aInterval);
  void SubscribePriceLimit(const std::string& aInstId);
  void UnSubscribePriceLimit(const std::string& aInstId);
  void SubscribeOrderBook(const std::string& aInstId, TvrxWSOKXOrderBook aDepth);
  void UnSubscribeOrderBook(const std::string& aInstId, TvrxWSOKXOrderBook aDepth);
  void SubscribeOptionSummary(const std::string& aUly);
  void UnSubscribeOptionSummary(const std::string& aUly);
  void SubscribeFundingRate(const std::string& aInstId);
  void UnSubscribeFundingRate(const std::string& aInstId);
  void SubscribeIndexCandlestick(const std::string& aInstId, TvrxWSOKXIndexCandlesticks aInterval);
  void UnSubscribeIndexCandlestick(const std::string& aInstId, TvrxWSOKXIndexCandlesticks aInterval);
  void SubscribeIndexTicker(const std::string& aInstId);
  void UnSubscribeIndexTicker(const std::string& aInstId);
  void SubscribeStatus();
  void UnSubscribeStatus();
  void SubscribePublicStructureBlockTrades();
  void UnSubscribePublicStructureBlockTrades();
  void SubscribeBlockTickers(const std::string& aInstId);
  void UnSubscribeBlockTickers(const std::string& aInstId);
  void SubscribeAccount(const std::string& aCcy);
  void UnSubscribeAccount(const std::string& aCcy);
  void SubscribePositions(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly, const std::string& aInstId);
  void UnSubscribePositions(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly,
                            const std::string& aInstId);
  void SubscribeBalanceAndPosition();
  void UnSubscribeBalanceAndPosition();
  void SubscribeOrders(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly, const std::string& aInstId);
  void UnSubscribeOrders(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly, const std::string& aInstId);
  void SubscribeOrdersAlgo(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly, const std::string& aInstId);
  void UnSubscribeOrdersAlgo(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly,
                             const std::string& aInstId);
  void SubscribeAdvanceAlgo(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly, const std::string& aInstId);
  void UnSubscribeAdvanceAlgo(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly,
                              const std::string& aInstId);
  void SubscribePositionRisk(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly,
                             const std::string& aInstId);
  void UnSubscribePositionRisk(TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly,
                               const std::string& aInstId);
  void SubscribeAccountGreeks(const std::string& aCcy);
  void UnSubscribeAccountGreeks(const std::string& aCcy);
  void SubscribeRfqs();
  void UnSubscribeRfqs();
  void SubscribeQuotes();
  void UnSubscribeQuotes();
  void SubscribePrivateStructureBlockTrades();
  void UnSubscribePrivateStructureBlockTrades();
  void SubscribeSpotGridAlgoOrders(TvrxWSOKXInstrumentTypes aInstType, const std::string& aInstId,
                                   const std::string& aAlgoId);
  void UnSubscribeSpotGridAlgoOrders(TvrxWSOKXInstrumentTypes aInstType, const std::string& aInstId,
                                     const std::string& aAlgoId);
  void SubscribeContactGridAlgoOrders(TvrxWSOKXInstrumentTypes aInstType, const std::string& aInstId,
                                      const std::string& aAlgoId);
  void UnSubscribeContactGridAlgoOrders(TvrxWSOKXInstrumentTypes aInstType, const std::string& aInstId,
                                        const std::string& aAlgoId);
  void SubscribeGridPositions(const std::string& aAlgoId);
  void UnSubscribeGridPositions(const std::string& aAlgoId);
  void SubscribeGridSubOrders(const std::string& aAlgoId);
  void UnSubscribeGridSubOrders(const std::string& aAlgoId);

  // "/ws/v5/business" with IsBusiness, else "/ws/v5/private" with IsPrivate, else
  // "/ws/v5/public", on the demo origin with "?brokerId=9999" when IsDemo is set.
  std::string GetURL() override;
  // A heart-beat that is off is switched on at 15 s; one the program set keeps its interval.
  void DoBeforeConnect() override;
  // Each heart-beat tick sends the service's keep-alive, the text "ping".
  bool DoKeepAlive() override;

protected:
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  virtual void DoReadEvent(const TvrxOKXMessage& aMessage, const std::string& aText);
  virtual void DoReadData(const TvrxOKXMessage& aMessage, const std::string& aText);
  virtual void DoWriteData(const std::string& aText);
  virtual void DoWriteSubscription(TvrxWSOKXRequest aRequest, const std::string& aChannel,
                                   const std::string& aValue1, const std::string& aKey1 = "",
                                   const std::string& aKey2 = "", const std::string& aValue2 = "",
                                   const std::string& aKey3 = "", const std::string& aValue3 = "");
  virtual void DoLogin();
  virtual void DoEventOKXSubscribed(const TvrxOKXMessage& aMessage, const std::string& aText);
  virtual void DoEventOKXUnsubscribed(const TvrxOKXMessage& aMessage, const std::string& aText);
  virtual void DoEventOKXMessage(const std::string& aType, const std::string& aText);
  virtual void DoEventOKXError(const TvrxOKXMessage& aMessage, const std::string& aText);
  virtual void DoEventOKXConnect(const TvrxOKXMessage& aMessage, const std::string& aText);

private:
  // "instType" with the type, then the first of (aKey2, aValue2) or (aKey3, aValue3)
  // whose value is set (with aAlways, the second pair even when its value is empty).
  void TypedSubscription(TvrxWSOKXRequest aRequest, TvrxWSOKXChannels aChannel, TvrxWSOKXInstrumentTypes aInstType,
                         const char* aKey2, const std::string& aValue2, const char* aKey3,
                         const std::string& aValue3, bool aAlways);
  void OneKey(TvrxWSOKXRequest aRequest, const std::string& aChannel, const char* aKey, const std::string& aValue);

  TvrxWSOKX_Options FOKX;
};

}  // namespace vrx
