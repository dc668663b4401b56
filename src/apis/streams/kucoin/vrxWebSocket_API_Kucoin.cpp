/*
 * Two KuCoin streaming clients share one connection routine. Before each connect it posts to the
 * REST side for a token, signed when both ApiKey and ApiSecret are set. It then points the
 * WebSocket client at the endpoint in the answer and resets the per-connection session. Every
 * received text goes through ReadMessage, and a welcome there releases the subscribe messages
 * written before it. The message id counter, the welcome flag and the held list are shared by the
 * caller threads and the read thread, always under FSessionLock. The spot and futures classes add
 * only their URLs, their REST client and their channel groups, and a macro turns each topic into a
 * Subscribe/UnSubscribe pair.
 */
#include "apis/streams/kucoin/vrxWebSocket_API_Kucoin.h"

#include "apis/rest/kucoin/vrxHTTP_API_Kucoin_Signing.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <algorithm>

namespace vrx {

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSKucoinRestLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSKucoinLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSKucoin_Endpoints, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSKucoin_Options, TPersistent, *this = *s;)

// ---- Base ----

TvrxWS_API_Kucoin_Base::TvrxWS_API_Kucoin_Base(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {
  // Both read paths call ReadMessage: IsInternalMessage on this raw path, and DoNotifyMessage when
  // the flag is cleared. So the welcome is seen either way.
  RawMessages = true;
}

void TvrxWS_API_Kucoin_Base::BeforeDestroy() {
  // A token request under way in the activating thread ends now, not at its deadline.
  FRequests.Cancel();
  TvrxWSAPI_client::BeforeDestroy();
}

// Under the lock because ReleaseHeld sets the flag on the read thread, while DoBeforeConnect and
// DoNotifyDisconnect clear it.
bool TvrxWS_API_Kucoin_Base::Welcomed() const {
  std::lock_guard lock(FSessionLock);
  return FWelcomed;
}

void TvrxWS_API_Kucoin_Base::DoSignRequest(const std::string& aVerb, const std::string& aPath,
                                           const std::string& aBody, TvrxStringList& aHeaders) {
  // The timestamp comes from the replaceable Clock. The signing helper appends its header lines to
  // aHeaders, which DoRequestToken then sends as custom headers.
  vrxKucoinSignLines(aHeaders, aVerb, aPath, aBody, vrxKucoinTimestamp(Clock()),
                     {FKucoin.ApiKey, FKucoin.ApiSecret, FKucoin.ApiPassphrase, FKucoin.ApiVersion});
}

std::string TvrxWS_API_Kucoin_Base::DoRequestToken(const std::string& aURL, const TvrxStringList& aHeaders) {
  // A fresh HTTP object for each token request, logged by HTTPLogOptions' own switch and file, not
  // by its REST sub-options.
  TvrxIdHTTP http;
  vrxAPIPrepareHTTP(*this, http);
  http.Log = FKucoin.HTTPLogOptions.Enabled;
  http.LogOptions().FileName = FKucoin.HTTPLogOptions.FileName;
  http.Request().UserAgent = http.Version();
  http.Request().Accept = "application/json";
  http.Request().ContentType = "application/x-www-form-urlencoded";
  http.Request().CustomHeaders.Lines = aHeaders;
  // A service that trickles its answer would hold the activation, and whoever ends it.
  return FRequests.Run(http, vrxAPIRequestDeadlineMs(*this), "token request", [&] { return http.Post(aURL, ""); });
}

// Takes the same activation count that DoBeforeConnect passes to Reset before it makes its
// request.
void TvrxWS_API_Kucoin_Base::DoCancelBeforeConnect() { FRequests.Cancel(vrxAPIActivationCount(*this)); }

void TvrxWS_API_Kucoin_Base::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  // Reset comes after the parent's preparation and before the token request, so the request runs
  // under this activation.
  FRequests.Reset(vrxAPIActivationCount(*this));
  // A private token needs both halves of the key; with either missing the public
  // one serves the public topics.
  const bool signedToken = !FKucoin.ApiKey.empty() && !FKucoin.ApiSecret.empty();
  // For example, ApiKey set but ApiSecret empty gives "/api/v1/bullet-public", posted unsigned
  // with an empty header list.
  const std::string path = signedToken ? "/api/v1/bullet-private" : "/api/v1/bullet-public";
  TvrxStringList headers;
  if (signedToken) DoSignRequest("POST", path, "", headers);
  // The path is appended to the REST base. With SandBox on, the spot client posts to its
  // SpotSandBox REST endpoint plus the path.
  const std::string answer = DoRequestToken(GetRESTURL() + path, headers);
  TvrxJSON document;
  const TvrxKucoinBullet bullet = vrxKucoinReadBullet(document, answer);
  // The URL carries the token: never over a plain connection.
  if (bullet.HasEndpoint && !vrxAPIIsSecureStreamURL(bullet.Endpoint)) throw TvrxWSException(S_ERROR_KUCOIN_ENDPOINT);
  TvrxWSComponent_WSClient* client = Client();
  // With no endpoint in the answer, or no client attached, URL and heart-beat stay unchanged, but
  // the session below is still reset.
  if (bullet.HasEndpoint && client) {
    client->SetURL(vrxKucoinStreamURL(bullet));
    if (bullet.HasPingInterval) {
      // Not connected yet: the heart-beat starts with the connection, on these values.
      client->StopHeartBeatTimeout();
      client->DoStopHeartBeat();
      const int32_t seconds = vrxKucoinHeartBeatSeconds(bullet.PingIntervalMs);
      // A negative helper result is clamped to 0. The heart-beat runs only above 2 seconds, so a
      // result of 2 keeps Interval 2 with the heart-beat off.
      client->HeartBeat().Interval = std::max(seconds, 0);
      client->HeartBeat().Enabled = seconds > 2;
    }
  }
  // Reset last, after the token succeeded: the first DoWrite of this connection gets id 1, and
  // texts held from an earlier connection are dropped.
  std::lock_guard lock(FSessionLock);
  FMessageId = 0;
  FWelcomed = false;
  FHeld.clear();
}

// Always false, so the service's message, the welcome included, still reaches the user.
bool TvrxWS_API_Kucoin_Base::IsInternalMessage(const std::string& Text) {
  ReadMessage(Text);
  return false;
}

void TvrxWS_API_Kucoin_Base::DoNotifyMessage(const TvrxWSConnectionPtr& Connection) {
  // A null connection skips the reading but still notifies the parent.
  if (Connection) ReadMessage(Connection->MsgReceived);
  TvrxWSAPI_client::DoNotifyMessage(Connection);
}

void TvrxWS_API_Kucoin_Base::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  {
    std::lock_guard lock(FSessionLock);
    FWelcomed = false;
    FHeld.clear();
  }
  TvrxWSAPI_client::DoNotifyDisconnect(Connection);
}

bool TvrxWS_API_Kucoin_Base::DoKeepAlive() {
  // Before the welcome the service takes no message of ours: the WebSocket ping
  // keeps the link meanwhile.
  if (!Welcomed()) return false;
  // The ping text is built from Clock and written without the session lock.
  WriteText(vrxKucoinPingText(Clock()));
  return true;
}

void TvrxWS_API_Kucoin_Base::ReadMessage(std::string_view aText) {
  // FMessage is reused for every text and touched only by the read thread. Any kind other than the
  // welcome changes nothing here.
  if (vrxKucoinReadMessage(FMessage, aText) == kmkWelcome) ReleaseHeld();
}

void TvrxWS_API_Kucoin_Base::ReleaseHeld() {
  // Written outside the lock, a batch at a time; writers that come meanwhile join
  // the next batch, and only an empty list lets them write straight out, so the
  // messages leave in the order they were made.
  for (;;) {
    // Example: held A and B are swapped out and written. Meanwhile a DoWrite of C still sees
    // FWelcomed false and holds C, so the next pass writes C. The pass after that finds the list
    // empty and sets the flag. A repeated welcome only sets the flag again.
    std::vector<std::string> batch;
    {
      std::lock_guard lock(FSessionLock);
      if (FHeld.empty()) {
        FWelcomed = true;
        return;
      }
      batch.swap(FHeld);
    }
    for (const std::string& text : batch) WriteText(text);
  }
}

void TvrxWS_API_Kucoin_Base::WriteText(const std::string& aText) {
  // Without an attached client the text is dropped.
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

int32_t TvrxWS_API_Kucoin_Base::DoWrite(const std::string& aType, TwsKucoinChannelsType aGroup, int aChannel,
                                        const std::string& aArgument, bool aAck, bool aPrivate) {
  // Both early returns come before the counter moves, so a refused message uses no id.
  if (!Client()) return 0;
  std::string topic;
  if (!vrxKucoinTopic(aGroup, aChannel, aArgument, topic)) return 0;
  std::string text;
  int64_t id;
  {
    // The id is taken and the text built under the lock, so held texts queue in id order. The id
    // is returned narrowed to int32_t.
    std::lock_guard lock(FSessionLock);
    id = ++FMessageId;
    text = vrxKucoinTopicMessageText(id, aType, topic, aPrivate, aAck);
    if (!FWelcomed) {
      FHeld.push_back(std::move(text));
      return int32_t(id);
    }
  }
  WriteText(text);
  return int32_t(id);
}

// The public and private writers differ only in the private flag handed to the message builder.
int32_t TvrxWS_API_Kucoin_Base::DoWritePublic(const std::string& aType, TwsKucoinChannelsType aGroup, int aChannel,
                                              const std::string& aArgument, bool aAck) {
  return DoWrite(aType, aGroup, aChannel, aArgument, aAck, false);
}

int32_t TvrxWS_API_Kucoin_Base::DoWritePrivate(const std::string& aType, TwsKucoinChannelsType aGroup, int aChannel,
                                               const std::string& aArgument, bool aAck) {
  return DoWrite(aType, aGroup, aChannel, aArgument, aAck, true);
}

void TvrxWS_API_Kucoin_Base::DoEventKucoinHTTPException(const Exception& E) {
  // Nothing happens without a handler. The sender passed is this API, not the REST client that
  // failed.
  if (OnKucoinHTTPException) OnKucoinHTTPException(this, E);
}

// Overwrites the REST client's credentials, switches and endpoints on every call. REST_API passes
// this through FREST.Get.
void TvrxWS_API_Kucoin_Base::CopyToREST(TvrxHTTP_API_Kucoin& aREST) {
  TvrxHTTPKucoin_Options& o = aREST.KucoinOptions();
  o.ApiKey = FKucoin.ApiKey;
  o.ApiSecret = FKucoin.ApiSecret;
  o.ApiPassphrase = FKucoin.ApiPassphrase;
  o.ApiVersion = FKucoin.ApiVersion;
  o.SandBox = FKucoin.SandBox;
  o.Endpoints = FKucoin.Endpoints.REST;
  // As the REST client's own rule: a new file name travels with a change of the
  // switch.
  const TvrxWSKucoinRestLog_Options& log = FKucoin.HTTPLogOptions.REST;
  // Example: changing only REST.FileName while Enabled stays false reaches the REST client only
  // once Enabled next changes.
  if (o.LogOptions.Enabled != log.Enabled) {
    o.LogOptions.Enabled = log.Enabled;
    o.LogOptions.FileName = log.FileName;
  }
}

void TvrxWS_API_Kucoin_Base::CopyTLSToREST(TvrxHTTP_API_Kucoin& aREST) { vrxAPICopyClientTLS(*this, aREST); }

// ---- Spot ----

TvrxHTTP_API_Kucoin_Rest& TvrxWS_API_Kucoin::REST_API() {
  // An empty route is passed when no handler is set. The route and both copy callbacks are handed
  // to FREST.Get.
  TvrxHTTPAPIExceptionEvent route;
  if (OnKucoinHTTPException)
    route = [this](TComponent* Sender, const Exception& E) { OnHTTPAPIExceptionEvent(Sender, E); };
  return FREST.Get([this](TvrxHTTP_API_Kucoin_Rest& r) { CopyToREST(r); }, route,
                   [this](TvrxHTTP_API_Kucoin_Rest& r) { CopyTLSToREST(r); });
}

// Sender is dropped: DoEventKucoinHTTPException reports this API instead.
void TvrxWS_API_Kucoin::OnHTTPAPIExceptionEvent(TComponent* /*Sender*/, const Exception& E) {
  DoEventKucoinHTTPException(E);
}

std::string TvrxWS_API_Kucoin::GetURL() {
  const TvrxWSKucoin_Endpoints& e = Kucoin().Endpoints;
  return "wss://" + (Kucoin().SandBox ? e.SpotSandBox : e.Spot) + "/endpoint";
}

std::string TvrxWS_API_Kucoin::GetRESTURL() {
  const TvrxHTTPKucoin_Endpoints& e = Kucoin().Endpoints.REST;
  return Kucoin().SandBox ? e.SpotSandBox : e.Spot;
}

int32_t TvrxWS_API_Kucoin::DoSubscribePublic(TwsKucoinSpotPublicChannels aChannel, const std::string& aArgument,
                                             bool aAck) {
  // The group constant tells vrxKucoinTopic which enumeration the int channel belongs to. A
  // channel outside it makes DoWrite return 0.
  return DoWritePublic("subscribe", kctSpotPublic, aChannel, aArgument, aAck);
}
int32_t TvrxWS_API_Kucoin::DoUnSubscribePublic(TwsKucoinSpotPublicChannels aChannel, const std::string& aArgument,
                                               bool aAck) {
  return DoWritePublic("unsubscribe", kctSpotPublic, aChannel, aArgument, aAck);
}
int32_t TvrxWS_API_Kucoin::DoSubscribePrivate(TwsKucoinSpotPrivateChannels aChannel, const std::string& aArgument,
                                              bool aAck) {
  return DoWritePrivate("subscribe", kctSpotPrivate, aChannel, aArgument, aAck);
}
int32_t TvrxWS_API_Kucoin::DoUnSubscribePrivate(TwsKucoinSpotPrivateChannels aChannel, const std::string& aArgument,
                                                bool aAck) {
  return DoWritePrivate("unsubscribe", kctSpotPrivate, aChannel, aArgument, aAck);
}

// Params carries aAck, so the bodies can pass it on. For example, the Klines line defines
// SubscribeKlines(aSymbol, aKlines, aAck), which calls DoSubscribePublic(kccpcKlines, aSymbol +
// "_" + the klines text, aAck).
#define VRX_KUCOIN_PAIR(Class, Name, Kind, Channel, Params, Argument)                              \
  int32_t Class::Subscribe##Name Params { return DoSubscribe##Kind(Channel, Argument, aAck); }     \
  int32_t Class::UnSubscribe##Name Params { return DoUnSubscribe##Kind(Channel, Argument, aAck); }

VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, SymbolTicker, Public, kccpcSymbolTicker, (const std::string& aSymbol, bool aAck),
                aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, AllSymbolsTicker, Public, kccpcAllSymbolsTicker, (bool aAck), "all")
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, SymbolSnapshot, Public, kccpcSymbolSnapshot,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, MarketSnapshot, Public, kccpcMarketSnapshot,
                (const std::string& aMarket, bool aAck), aMarket)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, Level2MarketData, Public, kccpcLevel2MarketData,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, Level2_5BestAskBid, Public, kccpcLevel2_5BestAskBid,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, Level2_50BestAskBid, Public, kccpcLevel2_50BestAskBid,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, Klines, Public, kccpcKlines,
                (const std::string& aSymbol, TvrxWSKucoinKlines aKlines, bool aAck),
                aSymbol + "_" + vrxKucoinKlinesText(aKlines))
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, MatchExecutionData, Public, kccpcMatchExecutionData,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, IndexPrice, Public, kccpcIndexPrice, (const std::string& aSymbol, bool aAck),
                aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, MarkPrice, Public, kccpcMarkPrice, (const std::string& aSymbol, bool aAck),
                aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, OrderBookChanged, Public, kccpcOrderBookChange,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, TradeOrders, Private, kccucTradeOrders, (bool aAck), "")
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, AccountBalance, Private, kccucAccountBalance, (bool aAck), "")
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, PositionStatus, Private, kccucPositionStatus, (bool aAck), "")
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, MarginTradeOrders, Private, kccucMarginTradeOrders,
                (const std::string& aCurrency, bool aAck), aCurrency)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin, StopOrder, Private, kccucStopOrder, (bool aAck), "")

// ---- Futures ----

TvrxHTTP_API_Kucoin_Futures_Rest& TvrxWS_API_Kucoin_Futures::REST_API() {
  TvrxHTTPAPIExceptionEvent route;
  // Same routing as the spot REST_API, but for the futures REST client.
  if (OnKucoinHTTPException)
    route = [this](TComponent* Sender, const Exception& E) { OnHTTPAPIExceptionEvent(Sender, E); };
  return FREST.Get([this](TvrxHTTP_API_Kucoin_Futures_Rest& r) { CopyToREST(r); }, route,
                   [this](TvrxHTTP_API_Kucoin_Futures_Rest& r) { CopyTLSToREST(r); });
}

void TvrxWS_API_Kucoin_Futures::OnHTTPAPIExceptionEvent(TComponent* /*Sender*/, const Exception& E) {
  DoEventKucoinHTTPException(E);
}

std::string TvrxWS_API_Kucoin_Futures::GetURL() {
  const TvrxWSKucoin_Endpoints& e = Kucoin().Endpoints;
  // The futures hosts, chosen by the same SandBox switch as the REST base below.
  return "wss://" + (Kucoin().SandBox ? e.FuturesSandBox : e.Futures) + "/endpoint";
}

std::string TvrxWS_API_Kucoin_Futures::GetRESTURL() {
  const TvrxHTTPKucoin_Endpoints& e = Kucoin().Endpoints.REST;
  return Kucoin().SandBox ? e.FuturesSandBox : e.Futures;
}

int32_t TvrxWS_API_Kucoin_Futures::DoSubscribePublic(TwsKucoinFuturesPublicChannels aChannel,
                                                     const std::string& aArgument, bool aAck) {
  // The futures groups, kctFuturesPublic and kctFuturesPrivate, select the futures channel
  // enumerations for the topic lookup.
  return DoWritePublic("subscribe", kctFuturesPublic, aChannel, aArgument, aAck);
}
int32_t TvrxWS_API_Kucoin_Futures::DoUnSubscribePublic(TwsKucoinFuturesPublicChannels aChannel,
                                                       const std::string& aArgument, bool aAck) {
  return DoWritePublic("unsubscribe", kctFuturesPublic, aChannel, aArgument, aAck);
}
int32_t TvrxWS_API_Kucoin_Futures::DoSubscribePrivate(TwsKucoinFuturesPrivateChannels aChannel,
                                                      const std::string& aArgument, bool aAck) {
  return DoWritePrivate("subscribe", kctFuturesPrivate, aChannel, aArgument, aAck);
}
int32_t TvrxWS_API_Kucoin_Futures::DoUnSubscribePrivate(TwsKucoinFuturesPrivateChannels aChannel,
                                                        const std::string& aArgument, bool aAck) {
  return DoWritePrivate("unsubscribe", kctFuturesPrivate, aChannel, aArgument, aAck);
}

// Futures pairs. The private topics without a symbol pass an empty argument, as the spot ones do.
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, SymbolTickerV2, Public, kcfpcSymbolTickerV2,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, SymbolTicker, Public, kcfpcSymbolTicker,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, Level2MarketData, Public, kcfpcLevel2MarketData,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, ExecutionData, Public, kcfpcExecutionData,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, Level2_5BestAskBid, Public, kcfpcLevel2_5BestAskBid,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, Level2_50BestAskBid, Public, kcfpcLevel2_50BestAskBid,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, ContractMarketData, Public, kcfpcContractMarketData,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, SystemAnnouncements, Public, kcfpcSystemAnnouncements,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, TransactionStatistics, Public, kcfpcTransactionStatistics,
                (const std::string& aSymbol, bool aAck), aSymbol)
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, TradeOrders, Private, kcfucTradeOrders, (bool aAck), "")
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, StopOrder, Private, kcfucStopOrder, (bool aAck), "")
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, AccountBalance, Private, kcfucAccountBalance, (bool aAck), "")
VRX_KUCOIN_PAIR(TvrxWS_API_Kucoin_Futures, PositionChange, Private, kcfucPositionChange,
                (const std::string& aSymbol, bool aAck), aSymbol)

#undef VRX_KUCOIN_PAIR

}  // namespace vrx
