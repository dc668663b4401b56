#include "apis/streams/bittrex/vrxWebSocket_API_Bittrex.h"

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/base/vrxBase_Random.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <chrono>

namespace vrx {

namespace {

// RFC 6455 7.4.1: 1009 "a message that is too big for it to process".
constexpr int32_t kCloseMessageTooBig = 1009;

}  // namespace

void TvrxWSBittrex_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSBittrex_Options*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

TvrxWS_API_Bittrex::TvrxWS_API_Bittrex(TComponent* aOwner) : TvrxWS_API_SignalR(aOwner) {
  SignalR().UserAgent = "Mozilla/5.0";
  SignalR().Hubs = {kvrxBittrexHub};
  // The key, time stamp, UUID and signature of an authentication travel as unnamed
  // arguments, which the named-member rules of the logs cannot see.
  vrxAddLogRedactor(vrxBittrexRedactLog, {});
}

int64_t TvrxWS_API_Bittrex::UnixMs() { return vrxRESTUnixMs(); }

std::string TvrxWS_API_Bittrex::NewUuid() { return vrxBittrexUuid(vrxNewGuidText()); }

// The service's hub sits at "/signalr", which the base adds to the client's path.
std::string TvrxWS_API_Bittrex::GetURL() {
  if (TvrxWSComponent_WSClient* client = Client()) client->TLSOptions().Version = tls1_2;
  return "wss://" + std::string(kvrxBittrexSocketHost) + "/";
}

// ---- Writing ----

void TvrxWS_API_Bittrex::Subscription(const char* aMethod, const std::string& aChannel) {
  if (Client()) WriteData(vrxBittrexSubscriptionText(aMethod, aChannel));
}

void TvrxWS_API_Bittrex::SubscribeBalance() { Subscription("Subscribe", "balance"); }
void TvrxWS_API_Bittrex::UnSubscribeBalance() { Subscription("Unsubscribe", "balance"); }
void TvrxWS_API_Bittrex::SubscribeHeartBeat() { Subscription("Subscribe", "heartbeat"); }
void TvrxWS_API_Bittrex::UnSubscribeHeartBeat() { Subscription("Unsubscribe", "heartbeat"); }
void TvrxWS_API_Bittrex::SubscribeCandle(const std::string& aMarket, TvrxWSBittrexCandleInterval aInterval) {
  Subscription("Subscribe", "candle_" + aMarket + "_" + vrxBittrexCandleIntervalText(aInterval));
}
void TvrxWS_API_Bittrex::UnSubscribeCandle(const std::string& aMarket, TvrxWSBittrexCandleInterval aInterval) {
  Subscription("Unsubscribe", "candle_" + aMarket + "_" + vrxBittrexCandleIntervalText(aInterval));
}
void TvrxWS_API_Bittrex::SubscribeDeposit() { Subscription("Subscribe", "deposit"); }
void TvrxWS_API_Bittrex::UnSubscribeDeposit() { Subscription("Unsubscribe", "deposit"); }
void TvrxWS_API_Bittrex::SubscribeMarketSummaries() { Subscription("Subscribe", "market_summaries"); }
void TvrxWS_API_Bittrex::UnSubscribeMarketSummaries() { Subscription("Unsubscribe", "market_summaries"); }
void TvrxWS_API_Bittrex::SubscribeMarketSummary(const std::string& aMarket) {
  Subscription("Subscribe", "market_summary_" + aMarket);
}
void TvrxWS_API_Bittrex::UnSubscribeMarketSummary(const std::string& aMarket) {
  Subscription("Unsubscribe", "market_summary_" + aMarket);
}
void TvrxWS_API_Bittrex::SubscribeOrder() { Subscription("Subscribe", "order"); }
void TvrxWS_API_Bittrex::UnSubscribeOrder() { Subscription("Unsubscribe", "order"); }
void TvrxWS_API_Bittrex::SubscribeOrderBook(const std::string& aMarket, TvrxWSBittrexOrderBookDepth aDepth) {
  Subscription("Subscribe", "orderbook_" + aMarket + "_" + vrxBittrexOrderBookDepthText(aDepth));
}
void TvrxWS_API_Bittrex::UnSubscribeOrderBook(const std::string& aMarket, TvrxWSBittrexOrderBookDepth aDepth) {
  Subscription("Unsubscribe", "orderbook_" + aMarket + "_" + vrxBittrexOrderBookDepthText(aDepth));
}
void TvrxWS_API_Bittrex::SubscribeTickers() { Subscription("Subscribe", "tickers"); }
void TvrxWS_API_Bittrex::UnSubscribeTickers() { Subscription("Unsubscribe", "tickers"); }
void TvrxWS_API_Bittrex::SubscribeTicker(const std::string& aMarket) { Subscription("Subscribe", "ticker_" + aMarket); }
void TvrxWS_API_Bittrex::UnSubscribeTicker(const std::string& aMarket) {
  Subscription("Unsubscribe", "ticker_" + aMarket);
}
void TvrxWS_API_Bittrex::SubscribeTrade(const std::string& aMarket) { Subscription("Subscribe", "trade_" + aMarket); }
void TvrxWS_API_Bittrex::UnSubscribeTrade(const std::string& aMarket) {
  Subscription("Unsubscribe", "trade_" + aMarket);
}

void TvrxWS_API_Bittrex::Authenticate() {
  if (!Client()) return;
  WriteData(vrxBittrexAuthentication(FBittrex.ApiKey, FBittrex.ApiSecret, UnixMs(), NewUuid()).Text);
}

bool TvrxWS_API_Bittrex::IsAuthenticated(uint32_t aTimeOutMs) {
  if (!Client()) return false;
  {
    // Cleared before the question leaves: the fastest answer still counts.
    std::lock_guard lock(FAuthLock);
    FAnswered = false;
    FAuthenticated = false;
  }
  WriteData(vrxBittrexIsAuthenticatedText());
  std::unique_lock lock(FAuthLock);
  if (!FAuthAnswered.wait_for(lock, std::chrono::milliseconds(aTimeOutMs), [this] { return FAnswered; })) return false;
  return FAuthenticated;
}

// ---- Hub events ----

void TvrxWS_API_Bittrex::DoEventSignalRConnect(const std::string&, const std::string&) { DoEventBittrexConnect(); }

void TvrxWS_API_Bittrex::DoEventSignalRMessage(const std::string&, const std::string& aData) {
  if (aData.empty()) return;
  for (const TvrxBittrexPush& push : vrxBittrexReadPush(FPush, aData))
    if (!HandlePush(push)) return;
}

bool TvrxWS_API_Bittrex::HandlePush(const TvrxBittrexPush& aPush) {
  if (aPush.Method == "authenticationExpiring") {
    Authenticate();
    return true;
  }
  if (aPush.Method == "heartbeat") {
    DoEventBittrexHeartBeat();
    return true;
  }
  if (aPush.ArgumentCount != 1) return true;
  std::string payload, detail;
  switch (vrxBittrexDecodePayload(aPush.Argument, FBittrex.MaxMessageBytes, payload, detail)) {
    case btxpOk:
      DoEventBittrexMessage(aPush.Method, payload);
      return true;
    case btxpNotBase64:
      DoEventBittrexError(S_ERROR_BITTREX_PAYLOAD_BASE64 + aPush.Method);
      return true;
    case btxpCorrupt:
      DoEventBittrexError(S_ERROR_BITTREX_PAYLOAD_INFLATE + aPush.Method + " (" + detail + ")");
      return true;
    case btxpTooBig:
      // A payload beyond any bound we take: the service and we no longer agree on what
      // a message is, so the connection ends rather than going on without it.
      DoEventBittrexError(S_ERROR_BITTREX_PAYLOAD_TOO_BIG + aPush.Method);
      if (TvrxWSConnectionPtr connection = CurrentConnection()) connection->Close(kCloseMessageTooBig);
      return false;
  }
  return true;
}

void TvrxWS_API_Bittrex::DoEventSignalRResult(const std::string& aInvocationId, const std::string& aResult,
                                             const std::string& aError) {
  const TvrxBittrexResult result = vrxBittrexReadResult(FResult, aInvocationId, aResult, aError);
  switch (result.Kind) {
    case btxrNone: return;
    case btxrIsAuthenticated: {
      {
        std::lock_guard lock(FAuthLock);
        FAnswered = true;
        FAuthenticated = result.Authenticated;
      }
      FAuthAnswered.notify_all();
      return;
    }
    case btxrAuthenticated: return DoEventBittrexAuthenticated();
    case btxrSubscribed: return DoEventBittrexSubscribed(result.Channel);
    case btxrUnSubscribed: return DoEventBittrexUnSubscribed(result.Channel);
    case btxrError: return DoEventBittrexError(result.Error);
  }
}

void TvrxWS_API_Bittrex::DoEventSignalRError(const std::string& aError) { DoEventBittrexError(aError); }

void TvrxWS_API_Bittrex::DoEventSignalRDisconnect(int32_t aCloseCode) { DoEventBittrexDisconnect(aCloseCode); }

// ---- Events ----

void TvrxWS_API_Bittrex::DoEventBittrexConnect() {
  if (OnBittrexConnect) OnBittrexConnect(this);
}

void TvrxWS_API_Bittrex::DoEventBittrexSubscribed(const std::string& aChannel) {
  if (OnBittrexSubscribed) OnBittrexSubscribed(this, aChannel);
}

void TvrxWS_API_Bittrex::DoEventBittrexUnSubscribed(const std::string& aChannel) {
  if (OnBittrexUnSubscribed) OnBittrexUnSubscribed(this, aChannel);
}

void TvrxWS_API_Bittrex::DoEventBittrexMessage(const std::string& aCallBack, const std::string& aPayLoad) {
  if (OnBittrexMessage) OnBittrexMessage(this, aCallBack, aPayLoad);
}

void TvrxWS_API_Bittrex::DoEventBittrexError(const std::string& aError) {
  if (OnBittrexError) OnBittrexError(this, aError);
}

void TvrxWS_API_Bittrex::DoEventBittrexDisconnect(int32_t aCloseCode) {
  if (OnBittrexDisconnect) OnBittrexDisconnect(this, aCloseCode);
}

void TvrxWS_API_Bittrex::DoEventBittrexAuthenticated() {
  if (OnBittrexAuthenticated) OnBittrexAuthenticated(this);
}

void TvrxWS_API_Bittrex::DoEventBittrexHeartBeat() {
  if (OnBittrexHeartBeat) OnBittrexHeartBeat(this);
}

}  // namespace vrx
