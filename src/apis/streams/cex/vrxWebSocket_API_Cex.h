// The CEX.IO stream on a WebSocket client (TvrxWS_API_Cex).
//
// Event style: every message of the service is a JSON object whose member "e" names
// the event or the request it answers. "ping" is answered with {"e": "pong"} and
// raises nothing; "auth" confirms (OnCexAuthenticated) or refuses (OnCexError with
// data.error) the sign-in; "connected" starts a session and resets the request
// counter (OnCexConnect); "disconnected" and "disconnecting" end it; every other
// event (tickers, order books, answers to requests) reaches OnCexMessage with the
// event name and the whole text. A text without "e" (or not JSON) reaches OnMessage
// as it came. With RawMessages set every text goes to OnMessage only.
//
// Requests carry an "oid" of "<Unix seconds>_<number>_<event>"; the number comes from
// a counter that two threads never read the same value from, so concurrent requests
// keep apart in the answers. Requests are written by the JSON writer: pairs, ids,
// symbols escaped, amounts and prices the caller's decimal texts exactly as given
// (the service reads them as decimals; a binary double would round them), so a
// request is valid JSON whatever the caller passes. The operations whose members sit
// beside the pair need both symbols of the pair and refuse the call without them
// (EvrxWSCexRequest), and a text that is no plain decimal is refused
// (EvrxRESTValue): nothing is written then and no number is used.
//
// Authenticate writes {"e": "auth", "auth": {"key": ..., "signature": ...,
// "timestamp": <TS>}}, the signature the hex HMAC-SHA256 of TS + key under the
// secret; the user calls it (typically from OnCexConnect). Keep-alive: at each
// heart-beat tick the API writes {"e": "ping", "time": <TS>}.
//
// Threading: received texts are handled where the client delivers them (the read
// thread, or the main thread when events are queued or synchronised), one at a time;
// requests write from the caller's thread, pings from the heart-beat timer, all
// through the client, which serialises writes.
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx {

class TvrxJSON;

inline constexpr const char* kvrxCexStreamEndpoint = "wss://ws.cex.io";

// A request that cannot be written as the service reads it (a pair symbol missing).
VRX_DECLARE_EXCEPTION(EvrxWSCexRequest, Exception);

enum TvrxWSCexOrderType : uint8_t { cxoBuy, cxoSell };
enum TvrxWSCexPeriods : uint8_t {
  cxp1Min,
  cxp3Min,
  cxp5Min,
  cxp15Min,
  cxp30Min,
  cxp1Hour,
  cxp2Hour,
  cxp4Hour,
  cxp6Hour,
  cxp12Hour,
  cxp1Day,
  cxp3Day,
  cxp1Week
};

// ---- Pure parts ----

// "buy"/"sell"; "1m" ... "1w"; "" outside the enumerations.
std::string vrxCexOrderTypeToString(TvrxWSCexOrderType aValue);
std::string vrxCexPeriodToString(TvrxWSCexPeriods aValue);

// The hex HMAC-SHA256 of the decimal aTimestamp followed by aApiKey, under aSecret.
std::string vrxCexSignature(int64_t aTimestamp, const std::string& aApiKey, const std::string& aSecret);
// {"e": "auth", "auth": {"key": "<key>","signature": "<signature>","timestamp": <TS>}}.
std::string vrxCexAuthText(const std::string& aApiKey, const std::string& aSecret, int64_t aTimestamp);
// {"e": "<aEvent>","rooms": ["<aRoom>"]} for "subscribe" and "unsubscribe".
std::string vrxCexRoomText(const std::string& aEvent, const std::string& aRoom);
// {"e": "ping", "time": <TS>}.
std::string vrxCexPingText(int64_t aTimestamp);
// {"e": "init-ohlcv","i": "<period>","rooms": ["pair-<pair1>-<pair2>"]}.
std::string vrxCexChartText(TvrxWSCexPeriods aPeriod, const std::string& aPair1, const std::string& aPair2);

// Adds a request's own members to aInto: the "data" object beside the pair when
// both symbols are given, else the request's top level.
using TvrxCexExtra = std::function<void(TvrxJSON& aInto)>;
// {"e":"<e>",["data":...,]"oid":"<TS>_<aNumber>_<e>"}: with both symbols, "data"
// is the pair array for "ticker" and {"pair":[...],<extra>} for any other event;
// without them the extra's members stand between "e" and "oid".
std::string vrxCexRequestText(const std::string& aEvent, const std::string& aPair1, const std::string& aPair2,
                              const TvrxCexExtra& aExtra, int64_t aTimestamp, int64_t aNumber);

// A decimal text as a JSON number: a plain decimal (vrxRESTDecimalText) without
// leading zeros; anything else raises EvrxRESTValue.
std::string vrxCexNumberText(std::string_view aText);
// aInto gets the member aName holding aDecimal unquoted, digit for digit
// (vrxCexNumberText).
void vrxCexAddNumber(TvrxJSON& aInto, std::string_view aName, std::string_view aDecimal);

// What a received text means to the API.
enum class TvrxCexMessageKind : uint8_t {
  None,           // no "e": to OnMessage as it came
  Ping,           // answered with a pong
  Authenticated,
  AuthError,      // Text1: data.error
  Connected,
  Disconnected,
  Disconnecting,  // Text1: reason, Text2: time
  Message         // Event: the event
};
struct TvrxCexMessage {
  TvrxCexMessageKind Kind = TvrxCexMessageKind::None;
  std::string Event;
  std::string Text1;
  std::string Text2;
};
TvrxCexMessage vrxCexClassify(std::string_view aText);

class TvrxWSCex_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSCex_Options)
  void Assign(const TPersistent& aSource) override;

  // The user's credentials; the system holds none of its own.
  std::string ApiKey;
  std::string ApiSecret;
  // The stream origin ("wss://" and host; "/ws" is appended): the service's by
  // default, a deployment or a test points it elsewhere.
  std::string Endpoint = kvrxCexStreamEndpoint;
};

using TvrxWSCexAuthenticatedEvent = std::function<void(TComponent* Sender)>;
using TvrxWSCexConnectEvent = std::function<void(TComponent* Sender)>;
using TvrxWSCexDisconnectEvent = std::function<void(TComponent* Sender)>;
using TvrxWSCexDisconnectingEvent =
    std::function<void(TComponent* Sender, const std::string& aReason, const std::string& aTime)>;
using TvrxWSCexErrorEvent = std::function<void(TComponent* Sender, const std::string& aError)>;
using TvrxWSCexMessageEvent =
    std::function<void(TComponent* Sender, const std::string& aEvent, const std::string& aMsg)>;
using TvrxWSCexSubscribedEvent = std::function<void(TComponent* Sender, const std::string& aChannel)>;

class TvrxWS_API_Cex : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Cex(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Cex"; }

  TvrxWSCex_Options& Cex() { return FCex; }
  void SetCex(const TvrxWSCex_Options& aValue) { FCex.Assign(aValue); }

  // Milliseconds since 1970-01-01 UTC; the messages carry its whole seconds.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  TvrxWSCexAuthenticatedEvent OnCexAuthenticated;
  TvrxWSCexConnectEvent OnCexConnect;
  TvrxWSCexDisconnectEvent OnCexDisconnect;
  TvrxWSCexDisconnectingEvent OnCexDisconnecting;
  TvrxWSCexErrorEvent OnCexError;
  TvrxWSCexMessageEvent OnCexMessage;
  // Kept for the published event list; the service sends nothing that raises it.
  TvrxWSCexSubscribedEvent OnCexSubscribed;

  void Ping() { DoPing(); }
  void Authenticate() { DoAuthenticate(); }
  void SubscribeTickers() { DoSubscribe("tickers"); }
  void UnSubscribeTickers() { DoUnSubscribe("tickers"); }
  void SubscribePair(const std::string& aSymbolPair1, const std::string& aSymbolPair2) {
    DoSubscribe("pair-" + aSymbolPair1 + "-" + aSymbolPair2);
  }
  void UnSubscribePair(const std::string& aSymbolPair1, const std::string& aSymbolPair2) {
    DoUnSubscribe("pair-" + aSymbolPair1 + "-" + aSymbolPair2);
  }
  void SubscribeChart(TvrxWSCexPeriods aPeriod, const std::string& aSymbolPair1, const std::string& aSymbolPair2);
  void GetTicker(const std::string& aSymbolPair1, const std::string& aSymbolPair2);
  void GetBalance();
  void SubscribeOrderBook(const std::string& aSymbolPair1, const std::string& aSymbolPair2, bool aSubscribe,
                          int32_t aDepth);
  void UnSubscribeOrderBook(const std::string& aSymbolPair1, const std::string& aSymbolPair2);
  void GetOpenOrders(const std::string& aSymbolPair1, const std::string& aSymbolPair2);
  // aAmount and aPrice: decimal texts ("0.00012", "241.9477"), sent digit for digit.
  void PlaceOrder(const std::string& aSymbolPair1, const std::string& aSymbolPair2, const std::string& aAmount,
                  const std::string& aPrice, TvrxWSCexOrderType aType);
  void CancelReplaceOrder(const std::string& aOrderId, const std::string& aSymbolPair1,
                          const std::string& aSymbolPair2, const std::string& aAmount, const std::string& aPrice,
                          TvrxWSCexOrderType aType);
  void GetOrderRequest(const std::string& aOrderId);
  void CancelOrderRequest(const std::string& aOrderId);
  void GetArchivedOrders(const std::string& aSymbolPair1, const std::string& aSymbolPair2, int32_t aLimit);
  // aEOPrice and aStopLossPrice: decimal texts, as PlaceOrder's price.
  void OpenPosition(const std::string& aSymbolPair1, const std::string& aSymbolPair2, const std::string& aSymbol,
                    int32_t aAmount, int32_t aLeverage, bool aAnySlippage, const std::string& aEOPrice,
                    const std::string& aStopLossPrice);
  // aId: the position's number, written as a JSON number (refused when it is none).
  void GetPosition(const std::string& aId);
  void GetOpenPositions(const std::string& aSymbolPair1, const std::string& aSymbolPair2);
  void ClosePosition(const std::string& aId, const std::string& aSymbolPair1, const std::string& aSymbolPair2);

  // Endpoint + "/ws".
  std::string GetURL() override;
  bool DoKeepAlive() override;

protected:
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  // One classified message of the service (Text: as received).
  virtual void DoReadEvent(const TvrxCexMessage& aMessage, const std::string& aText);
  // Writes aText through the client; nothing without one.
  virtual void DoWriteData(const std::string& aText);
  virtual void DoPing();
  virtual void DoAuthenticate();
  virtual void DoSubscribe(const std::string& aRoom);
  virtual void DoUnSubscribe(const std::string& aRoom);
  // Takes the next request number and writes the request (vrxCexRequestText).
  virtual void DoRequest(const std::string& aEvent, const std::string& aPair1, const std::string& aPair2,
                         const TvrxCexExtra& aExtra);
  virtual void DoEventCexConnect();
  virtual void DoEventSubscribed(const std::string& aChannel);
  virtual void DoEventCexMessage(const std::string& aEvent, const std::string& aText);
  virtual void DoEventAuthenticated();
  // The service's refusal; the component's DoEventError (a connection's error) stays.
  using TvrxWSAPI_client::DoEventError;
  virtual void DoEventError(const std::string& aError);
  virtual void DoEventDisconnecting(const std::string& aReason, const std::string& aTime);
  virtual void DoEventCexDisconnect();

  // Whole seconds of Clock.
  int64_t NowSeconds() const;

private:
  // Raises EvrxWSCexRequest unless both symbols are given.
  static void NeedPair(const char* aEvent, const std::string& aPair1, const std::string& aPair2);

  TvrxWSCex_Options FCex;
  // The number in the next request's "oid" minus one; reset by "connected".
  std::atomic<int64_t> FRequestNum{0};
};

}  // namespace vrx
