// TvrxWS_API_FXCM: the FXCM trading service, whose streaming side is a Socket.IO
// server (TvrxWS_API_SocketIO, filter style: price and table updates are Socket.IO
// events on the client's OnMessage, "42[\"EUR/USD\",\"{...}\"]", "42[\"Order\",...]").
//
// The access token goes into the handshake URL and, through the Socket.IO
// Parameters option that each handshake overwrites, into the WebSocket URL, both times
// percent-encoded. The service's REST operations are plain HTTPS requests to the same
// host, authorised by "Authorization: Bearer " + the socket's id + the access token,
// and return the answer's text; HTTP failures raise to the caller. The socket's id is
// the handshake's session id (Socket.IO 2, which the service runs) or the id of a
// Socket.IO 3/4 namespace answer ("40{\"sid\":...}"); before either is known the
// bearer is the token alone.
//
// The token and the socket id never show in logs or error texts: "access_token" is a
// token name and "sid" is added to the redaction's names.
//
// Threading: REST operations run in the caller's thread and read the session id
// under the Socket.IO API's lock; IsInternalMessage runs in the read thread.
#pragma once

#include "apis/streams/socketio/vrxWebSocket_API_SocketIO.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace vrx {

enum TvrxWSFXCMHTTPMethods : uint8_t { httpGET, httpPOST };

enum TvrxWSFXCMTableModels : uint8_t {
  tmoOffer,
  tmoOpenPosition,
  tmoClosedPosition,
  tmoOrder,
  tmoAccount,
  tmoSummary,
  tmoLeverageProfile,
  tmoProperties
};

enum TvrxWSFXCMTimeFrame : uint8_t {
  tmfMin1,
  tmfMin5,
  tmfMin15,
  tmfMin30,
  tmfHour1,
  tmfHour2,
  tmfHour3,
  tmfHour4,
  tmfHour6,
  tmfHour8,
  tmfDay1,
  tmfWeek1,
  tmfMonth1
};

enum TvrxWSFXCMTradingMethod : uint8_t {
  tmeOpenTrade,
  tmeCloseTrade,
  tmeChangeOrder,
  tmeDeleteOrder,
  tmeCreateEntryOrder,
  tmeSimpleEco,
  tmeAddToOco,
  tmeRemoveFromOco,
  tmeEditOco,
  tmeChangeTradeStopLimit,
  tmeChangeOrderStopLimit,
  tmeCloseAllForSymbol
};

// The wire texts: "Offer", ...; "m1", ..., "M1"; "/trading/open_trade", ...
const char* vrxFXCMTableModelText(TvrxWSFXCMTableModels aModel);
const char* vrxFXCMTimeFrameText(TvrxWSFXCMTimeFrame aTimeFrame);
const char* vrxFXCMTradingMethodPath(TvrxWSFXCMTradingMethod aMethod);

class TvrxWSFXCM_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSFXCM_Options)
  // Copies AccessToken and the two host names; Demo stays as it is.
  void Assign(const TPersistent& aSource) override;

  std::string AccessToken;
  bool Demo = false;
  // The service's hosts (a port may follow after ":"); Demo chooses DemoHost.
  std::string Host = "api.fxcm.com";
  std::string DemoHost = "api-demo.fxcm.com";
};

class TvrxWS_API_FXCM : public TvrxWS_API_SocketIO {
public:
  explicit TvrxWS_API_FXCM(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_FXCM"; }

  TvrxWSFXCM_Options& FXCM() { return FFXCM; }
  void SetFXCM(const TvrxWSFXCM_Options& aValue) { FFXCM.Assign(aValue); }

  // ---- REST operations (the caller's thread; the answer's text) ----
  std::string GetSymbols();
  std::string SubscribeMarketData(const std::string& aBase, const std::string& aQuote);
  std::string UnSubscribeMarketData(const std::string& aBase, const std::string& aQuote);
  std::string SubscribeTradingTables(TvrxWSFXCMTableModels aModel);
  std::string UnSubscribeTradingTables(TvrxWSFXCMTableModels aModel);
  std::string SnapshotTradingTables(TvrxWSFXCMTableModels aModel);
  // "symbol=<base/quote, percent-encoded>&visible=true|false" as the form body of a
  // POST, the method the service documents for it.
  std::string UpdateSubscriptions(const std::string& aBase, const std::string& aQuote, bool aVisible);
  // aParams: the form body as the service documents it for the method.
  std::string TradingOrder(TvrxWSFXCMTradingMethod aMethod, const std::string& aParams);
  std::string GetHistoricalData(int32_t aOfferId, TvrxWSFXCMTimeFrame aTimeFrame, int32_t aCount);

  // "wss://" + the production or demo host.
  std::string GetURL() override;
  // The Socket.IO handshake URL with the access token (see the header comment).
  std::string GetHandShakeURL() override;
  // Takes the socket id from a namespace answer that begins exactly 40{"sid":
  // (consumed here, raising OnAfterConnect the first time on a connection); any other
  // text goes to the Socket.IO filter.
  bool IsInternalMessage(const std::string& Text) override;
  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;

protected:
  // One HTTPS request to the service: the bearer line, "request" as user agent, JSON
  // accepted, a form body for POST. Raises on failure.
  virtual std::string DoHTTPRequest(const std::string& aPath, const std::string& aParams,
                                    TvrxWSFXCMHTTPMethods aMethod);

private:
  std::string RESTBaseURL();

  TvrxWSFXCM_Options FFXCM;
  // The read thread's document for namespace answers.
  TvrxJSON FAnswer;
  // The connection's socket id answer was taken (and OnAfterConnect raised for it).
  std::atomic<bool> FSidTaken{false};
};

}  // namespace vrx
