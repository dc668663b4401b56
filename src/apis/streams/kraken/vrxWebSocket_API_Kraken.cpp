/*
 * Runs the Kraken spot and futures streams on a WebSocket client and copies their options. Each
 * received text goes through the base. Raw mode, or text the JSON reader rejects, reaches the
 * message event unchanged. Text with no "event" member becomes OnKrakenData. Anything else goes to
 * the subclass's DoReadEvent, and whatever it leaves unhandled falls back to the message event.
 * The spot API fetches a WebSockets token through its REST client on first use and caches it under
 * FTokenLock until the next connect. The futures API asks for a challenge after the greeting,
 * holds private subscriptions until it arrives, then signs and sends them.
 */
#include "apis/streams/kraken/vrxWebSocket_API_Kraken.h"

#include "apis/rest/kraken/vrxHTTP_API_Kraken_Signing.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxSocket_Classes_Indy.h"

namespace vrx {

// ---- Options ----

void TvrxWSKrakenLog_Options::Assign(const TPersistent& aSource) {
  // Only a source of this exact options type is copied member by member; any other source goes to
  // TPersistent::Assign and its rule for foreign types.
  if (auto* s = dynamic_cast<const TvrxWSKrakenLog_Options*>(&aSource)) {
    Enabled = s->Enabled;
    FileName = s->FileName;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxWSKraken_Options_Base::Assign(const TPersistent& aSource) {
  // Matches any options derived from the base, so spot and futures options can exchange
  // credentials even though their own switches (Beta, Demo) are not copied across.
  if (auto* s = dynamic_cast<const TvrxWSKraken_Options_Base*>(&aSource)) {
    ApiKey = s->ApiKey;
    ApiSecret = s->ApiSecret;
    // The log options are copied through their own Assign, so Enabled and FileName move together.
    HTTPLogOptions.Assign(s->HTTPLogOptions);
  } else {
    TPersistent::Assign(aSource);
  }
}

// The switch and then every option of the base: an options object handed to the
// API's setter brings its credentials along.
void TvrxWSKraken_Options::Assign(const TPersistent& aSource) {
  // Beta is taken only from spot options. The base Assign that follows still copies the
  // credentials from any base-derived source, or hands an unrelated source to TPersistent::Assign.
  if (auto* s = dynamic_cast<const TvrxWSKraken_Options*>(&aSource)) Beta = s->Beta;
  TvrxWSKraken_Options_Base::Assign(aSource);
}

void TvrxWSKrakenFutures_Options::Assign(const TPersistent& aSource) {
  // Same order as the spot options: Demo only from futures options, then the shared credentials
  // and log options.
  if (auto* s = dynamic_cast<const TvrxWSKrakenFutures_Options*>(&aSource)) Demo = s->Demo;
  TvrxWSKraken_Options_Base::Assign(aSource);
}

namespace {

// The log options of a Kraken REST client from the API's, by the rule of the REST
// clients: both values when the switches differ, nothing otherwise.
void CopyLog(const TvrxWSKrakenLog_Options& aFrom, TvrxHTTPKrakenLog_Options& aTo) {
  // Example: API Enabled=true and REST Enabled=false copies both values; if both are true, the
  // REST client keeps its own FileName even when the API's differs.
  if (aFrom.Enabled == aTo.Enabled) return;
  aTo.Enabled = aFrom.Enabled;
  aTo.FileName = aFrom.FileName;
}

}  // namespace

// ---- Base ----

TvrxWS_API_Kraken_Base::TvrxWS_API_Kraken_Base(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {}

bool TvrxWS_API_Kraken_Base::DoKeepAlive() {
  // Each heart-beat tick writes the service's own ping text, with the id from vrxKrakenPingReqId,
  // through DoWriteData.
  DoPing();
  return true;
}

void TvrxWS_API_Kraken_Base::DoWriteData(const std::string& Text) {
  // Without an attached client the text is dropped silently; every send in this file goes through
  // here.
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(Text);
}

void TvrxWS_API_Kraken_Base::DoPing() { DoWriteData(vrxKrakenPingText(vrxKrakenPingReqId())); }

void TvrxWS_API_Kraken_Base::DoEventHTTPException(const Exception& E) {
  if (OnKrakenHTTPException) OnKrakenHTTPException(this, E);
}

void TvrxWS_API_Kraken_Base::DoEventData(const std::string& Text) {
  if (OnKrakenData) OnKrakenData(this, Text);
}

void TvrxWS_API_Kraken_Base::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // RawMessages skips all parsing, so no Kraken event fires and the text goes straight to the
  // message event.
  if (RawMessages) return TvrxWSAPI_client::DoEventMessage(Connection, Text);
  FJSON.Read(Text);
  // A text the reader stopped inside, or one that is not valid JSON, reaches the
  // message event as it came (text that is no JSON at all stays data, as before).
  if (IsFaultyJSONRead(FJSON.LastRead())) return TvrxWSAPI_client::DoEventMessage(Connection, Text);
  std::string_view event;
  // A text whose "event" is neither a text nor a child node is plain channel data, for example an
  // update array. An "event" that is a child node passes this test and reaches DoReadEvent with an
  // empty name.
  if (!FJSON.FindText("event", event) && !FJSON.FindChild("event")) return DoEventData(Text);
  // DoReadEvent returns false for shapes it does not know, and those still reach the generic
  // message event.
  if (!DoReadEvent(vrxJSONUnescape(event), Text)) TvrxWSAPI_client::DoEventMessage(Connection, Text);
}

// ---- Spot ----

TvrxWS_API_Kraken::TvrxWS_API_Kraken(TComponent* aOwner) : TvrxWS_API_Kraken_Base(aOwner) {}

TvrxHTTP_API_Kraken_Rest& TvrxWS_API_Kraken::REST_API() {
  TvrxHTTPAPIExceptionEvent route;
  // The exception route is left empty unless OnKrakenHTTPException is assigned, so REST failures
  // are forwarded only when someone listens.
  if (OnKrakenHTTPException)
    route = [this](TComponent* Sender, const Exception& E) { OnHTTPAPIExceptionEvent(Sender, E); };
  // FREST.Get is given the credential and log copier, the exception route and the TLS copier for
  // the REST client it returns.
  return FREST.Get(
      [this](TvrxHTTP_API_Kraken_Rest& aRest) {
        aRest.KrakenOptions().ApiKey = FKraken.ApiKey;
        aRest.KrakenOptions().ApiSecret = FKraken.ApiSecret;
        CopyLog(FKraken.HTTPLogOptions, aRest.KrakenOptions().LogOptions);
      },
      route, [this](TvrxHTTP_API_Kraken_Rest& aRest) { vrxAPICopyClientTLS(*this, aRest); });
}

std::string TvrxWS_API_Kraken::WebSocketsToken() const {
  // Returns a copy under the lock, because GetToken and DoEventConnect may write the token from
  // other threads.
  std::lock_guard lock(FTokenLock);
  return FWebSocketsToken;
}

void TvrxWS_API_Kraken::DoBeforeConnect() {
  TvrxWS_API_Kraken_Base::DoBeforeConnect();
  // The client's timers are stopped before an activation: the options can change.
  if (TvrxWSComponent_WSClient* client = Client(); client && !client->HeartBeat().Enabled) {
    client->HeartBeat().Interval = 30;
    client->HeartBeat().Enabled = true;
  }
}

std::string TvrxWS_API_Kraken::GetURL() {
  // Picking the URL also pins the client's TLS version to 1.2 as a side effect.
  if (TvrxWSComponent_WSClient* client = Client()) client->TLSOptions().Version = tls1_2;
  // Beta wins over the key: with Beta set, the public/authenticated choice below is never made.
  if (FKraken.Beta) return kvrxKrakenWSBetaURL;
  // An empty ApiKey selects the public endpoint and any key the authenticated one.
  return FKraken.ApiKey.empty() ? kvrxKrakenWSPublicURL : kvrxKrakenWSAuthURL;
}

void TvrxWS_API_Kraken::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  // A new connection fetches its own token, and its first status is its greeting;
  // both are reset before OnConnect, whose handler may already subscribe.
  {
    std::lock_guard lock(FTokenLock);
    FWebSocketsToken.clear();
  }
  FFirstStatus = true;
  TvrxWS_API_Kraken_Base::DoEventConnect(Connection);
}

void TvrxWS_API_Kraken::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  // Also reset on disconnect, so the first status of the next connection is again taken as its
  // greeting.
  FFirstStatus = true;
  TvrxWS_API_Kraken_Base::DoEventDisconnect(Connection, Code);
}

bool TvrxWS_API_Kraken::DoReadEvent(const std::string& EventName, const std::string& Text) {
  // The message is read from the JSON the base already parsed in DoEventMessage, not from Text.
  const TvrxKrakenSpotMessage m = vrxKrakenReadSpotEvent(EventName, JSON());
  switch (m.Kind) {
    case kskHeartbeat:
    case kskPong:
    // Heartbeats, pongs and other subscription statuses are consumed without an event.
    case kskSubscriptionOther:
      return true;
    case kskPing:
      // The pong is built from the received ping's full text.
      DoWriteData(vrxKrakenPongText(Text));
      return true;
    case kskSubscriptionError:
      DoEventSubscriptionError(m.ErrorMessage, m.Pair, m.Subscription, m.ReqId);
      return true;
    case kskSubscribed:
      DoEventSubscribed(m.ChannelId, m.Pair, m.Subscription, m.ChannelName, m.ReqId);
      return true;
    case kskUnSubscribed:
      DoEventUnSubscribed(m.ChannelId, m.Pair, m.Subscription, m.ReqId);
      return true;
    case kskSystemStatus: {
      // exchange(false) yields true only for the first status after a connect or disconnect.
      // Example: statuses A then B on one connection raise OnKrakenConnect for A and
      // OnKrakenSystemStatus for B.
      if (FFirstStatus.exchange(false))
        DoEventKrakenConnect(m.ConnectionId, m.Status, m.Version);
      else
        DoEventSystemStatus(m.ConnectionId, m.Status, m.Version);
      return true;
    }
    case kskOther:
      // Unknown events return false, which sends the text on to the message event.
      break;
  }
  return false;
}

std::string TvrxWS_API_Kraken::GetToken() {
  {
    std::lock_guard lock(FTokenLock);
    if (!FWebSocketsToken.empty()) return FWebSocketsToken;
  }
  // The REST call runs without the lock: its failure event may run user code.
  const std::string answer = REST_API().GetWebSocketsToken();
  // An empty REST answer yields an empty token without raising anything here.
  if (answer.empty()) return {};
  TvrxJSON doc;
  doc.Read(answer);
  // The error member is looked up only when the whole answer parsed as JSON; a partial read counts
  // as no error member and yields an empty token.
  IvrxObjectJSON error = doc.LastRead() == jrWhole ? doc.GetNode("error") : nullptr;
  if (!error) return {};
  // An "error" value of "[]" (an empty array) means success; any other value is raised through
  // DoException with that text.
  if (error->GetValue().AsString() != "[]") {
    DoException(nullptr, error->GetValue().AsString(), nullptr);
    return {};
  }
  const TvrxJSON* result = doc.FindChild("result");
  std::string_view token;
  if (!result) {
    // An answer with no errors but no "result" is raised with the whole answer text.
    DoException(nullptr, answer, nullptr);
    return {};
  }
  // A result without a "token" text yields an empty token and nothing is cached.
  if (!result->FindText("token", token)) return {};
  std::lock_guard lock(FTokenLock);
  // Stored unescaped, so later callers get the cached value without another REST call until the
  // next connect clears it.
  FWebSocketsToken = vrxJSONUnescape(token);
  return FWebSocketsToken;
}

void TvrxWS_API_Kraken::OnHTTPAPIExceptionEvent(TComponent*, const Exception& E) { DoEventHTTPException(E); }

void TvrxWS_API_Kraken::DoSubscribePublic(const std::string& Event, const TvrxStringList& Pairs,
                                          const std::string& Name, int32_t Interval, int32_t Depth, int64_t ReqId) {
  DoWriteData(vrxKrakenSubscribePublicText(Event, Pairs, Name, Interval, Depth, ReqId));
}

void TvrxWS_API_Kraken::DoSubscribePrivate(const std::string& Event, const std::string& Name, int64_t ReqId) {
  // On a failed fetch the token is empty, and the subscription text is built with it.
  const std::string token = GetToken();
  DoWriteData(vrxKrakenSubscribePrivateText(Event, Name, token, ReqId));
}

void TvrxWS_API_Kraken::SubscribeTicker(const TvrxStringList& aPairs, int64_t aReqId) {
  DoSubscribePublic("subscribe", aPairs, "ticker", 0, 0, aReqId);
}
void TvrxWS_API_Kraken::UnSubscribeTicker(const TvrxStringList& aPairs, int64_t aReqId) {
  DoSubscribePublic("unsubscribe", aPairs, "ticker", 0, 0, aReqId);
}
void TvrxWS_API_Kraken::SubscribeOHLC(const TvrxStringList& aPairs, TvrxWSKrakenInterval aInterval, int64_t aReqId) {
  // The interval goes as minutes; the depth stays 0 because only book subscriptions carry one.
  DoSubscribePublic("subscribe", aPairs, "ohlc", vrxKrakenIntervalMinutes(aInterval), 0, aReqId);
}
void TvrxWS_API_Kraken::UnSubscribeOHLC(const TvrxStringList& aPairs, TvrxWSKrakenInterval aInterval,
                                        int64_t aReqId) {
  DoSubscribePublic("unsubscribe", aPairs, "ohlc", vrxKrakenIntervalMinutes(aInterval), 0, aReqId);
}
void TvrxWS_API_Kraken::SubscribeTrade(const TvrxStringList& aPairs, int64_t aReqId) {
  DoSubscribePublic("subscribe", aPairs, "trade", 0, 0, aReqId);
}
void TvrxWS_API_Kraken::UnSubscribeTrade(const TvrxStringList& aPairs, int64_t aReqId) {
  DoSubscribePublic("unsubscribe", aPairs, "trade", 0, 0, aReqId);
}
void TvrxWS_API_Kraken::SubscribeBook(const TvrxStringList& aPairs, TvrxWSKrakenDepth aDepth, int64_t aReqId) {
  // Only book subscriptions pass a depth, taken from vrxKrakenDepthNumber.
  DoSubscribePublic("subscribe", aPairs, "book", 0, vrxKrakenDepthNumber(aDepth), aReqId);
}
void TvrxWS_API_Kraken::UnSubscribeBook(const TvrxStringList& aPairs, TvrxWSKrakenDepth aDepth, int64_t aReqId) {
  DoSubscribePublic("unsubscribe", aPairs, "book", 0, vrxKrakenDepthNumber(aDepth), aReqId);
}
void TvrxWS_API_Kraken::SubscribeSpread(const TvrxStringList& aPairs, int64_t aReqId) {
  DoSubscribePublic("subscribe", aPairs, "spread", 0, 0, aReqId);
}
void TvrxWS_API_Kraken::UnSubscribeSpread(const TvrxStringList& aPairs, int64_t aReqId) {
  DoSubscribePublic("unsubscribe", aPairs, "spread", 0, 0, aReqId);
}
void TvrxWS_API_Kraken::SubscribeAll(const TvrxStringList& aPairs, int64_t aReqId) {
  // The channel name "*" covers every channel for the pairs.
  DoSubscribePublic("subscribe", aPairs, "*", 0, 0, aReqId);
}
void TvrxWS_API_Kraken::UnSubscribeAll(const TvrxStringList& aPairs, int64_t aReqId) {
  DoSubscribePublic("unsubscribe", aPairs, "*", 0, 0, aReqId);
}
// Unsubscribes by the channel id that OnKrakenSubscribed reported, without pairs or a token.
void TvrxWS_API_Kraken::UnSubscribe(int64_t aChannelId) { DoWriteData(vrxKrakenUnsubscribeChannelText(aChannelId)); }
void TvrxWS_API_Kraken::SubscribeOwnTrades(int64_t aReqId) { DoSubscribePrivate("subscribe", "ownTrades", aReqId); }
void TvrxWS_API_Kraken::UnSubscribeOwnTrades(int64_t aReqId) {
  DoSubscribePrivate("unsubscribe", "ownTrades", aReqId);
}
void TvrxWS_API_Kraken::SubscribeOpenOrders(int64_t aReqId) { DoSubscribePrivate("subscribe", "openOrders", aReqId); }
void TvrxWS_API_Kraken::UnSubscribeOpenOrders(int64_t aReqId) {
  DoSubscribePrivate("unsubscribe", "openOrders", aReqId);
}

void TvrxWS_API_Kraken::AddOrder(const TvrxWSKrakenOrder& aOrder, int64_t aReqId) {
  // The values are checked first, so a refused value costs no token request.
  vrxKrakenAddOrderText(aOrder, std::string_view(), aReqId, FormatCurrency);
  // GetToken returns the cached token or fetches one; the order text is then built again with it.
  const std::string token = GetToken();
  DoWriteData(vrxKrakenAddOrderText(aOrder, token, aReqId, FormatCurrency));
}

void TvrxWS_API_Kraken::CancelOrder(const std::string& aOrderId, int64_t aReqId) {
  // Cancelling needs the same token as AddOrder; it is fetched once per connection and then
  // reused.
  const std::string token = GetToken();
  DoWriteData(vrxKrakenCancelOrderText(token, aOrderId, aReqId));
}

void TvrxWS_API_Kraken::DoEventSystemStatus(const std::string& ConnectionId, const std::string& Status,
                                            const std::string& Version) {
  // The handlers in this group are optional, and an unassigned one makes the event a no-op.
  if (OnKrakenSystemStatus) OnKrakenSystemStatus(this, ConnectionId, Status, Version);
}

void TvrxWS_API_Kraken::DoEventKrakenConnect(const std::string& ConnectionId, const std::string& Status,
                                             const std::string& Version) {
  if (OnKrakenConnect) OnKrakenConnect(this, ConnectionId, Status, Version);
}

void TvrxWS_API_Kraken::DoEventSubscribed(int64_t ChannelId, const std::string& Pair, const std::string& Subscription,
                                          const std::string& ChannelName, int64_t ReqID) {
  if (OnKrakenSubscribed) OnKrakenSubscribed(this, ChannelId, Pair, Subscription, ChannelName, ReqID);
}

void TvrxWS_API_Kraken::DoEventUnSubscribed(int64_t ChannelId, const std::string& Pair,
                                            const std::string& Subscription, int64_t ReqID) {
  if (OnKrakenUnSubscribed) OnKrakenUnSubscribed(this, ChannelId, Pair, Subscription, ReqID);
}

void TvrxWS_API_Kraken::DoEventSubscriptionError(const std::string& ErrorMessage, const std::string& Pair,
                                                 const std::string& Subscription, int64_t ReqID) {
  if (OnKrakenSubscriptionError) OnKrakenSubscriptionError(this, ErrorMessage, Pair, Subscription, ReqID);
}

// ---- Futures ----

TvrxWS_API_Kraken_Futures::TvrxWS_API_Kraken_Futures(TComponent* aOwner) : TvrxWS_API_Kraken_Base(aOwner) {
  // The challenge that a private subscription carries next to its signature, the
  // service's answer that hands it out, and the account the private feeds name.
  vrxAddLogSecretNames({"original_challenge"});
  // Redactors for the challenge answer and the account name are registered once per instance,
  // before any connection can log.
  vrxAddLogRedactor(vrxKrakenFuturesRedactChallenge, {});
  vrxAddLogRedactor(vrxKrakenFuturesRedactAccount, {});
}

TvrxHTTP_API_Kraken_Futures_Rest& TvrxWS_API_Kraken_Futures::REST_API() {
  TvrxHTTPAPIExceptionEvent route;
  if (OnKrakenHTTPException)
    route = [this](TComponent* Sender, const Exception& E) { OnHTTPAPIExceptionEvent(Sender, E); };
  return FREST.Get(
      [this](TvrxHTTP_API_Kraken_Futures_Rest& aRest) {
        aRest.KrakenOptions().ApiKey = FKraken.ApiKey;
        aRest.KrakenOptions().ApiSecret = FKraken.ApiSecret;
        // Unlike the spot client, the futures REST client also gets the Demo switch so it talks to
        // the same environment as the stream.
        aRest.KrakenOptions().Demo = FKraken.Demo;
        CopyLog(FKraken.HTTPLogOptions, aRest.KrakenOptions().LogOptions);
      },
      route, [this](TvrxHTTP_API_Kraken_Futures_Rest& aRest) { vrxAPICopyClientTLS(*this, aRest); });
}

std::string TvrxWS_API_Kraken_Futures::Challenge() const {
  // A copy under FChallengeLock, since DoReadEvent writes the challenge on the receiving thread.
  std::lock_guard lock(FChallengeLock);
  return FChallenge;
}

std::string TvrxWS_API_Kraken_Futures::GetURL() {
  if (TvrxWSComponent_WSClient* client = Client()) client->TLSOptions().Version = tls1_2;
  // Demo selects the demo stream URL; the TLS version is pinned as in the spot API.
  return FKraken.Demo ? kvrxKrakenFuturesDemoWSURL : kvrxKrakenFuturesWSURL;
}

void TvrxWS_API_Kraken_Futures::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  // Each connection asks for and signs its own challenge.
  {
    std::lock_guard lock(FChallengeLock);
    FChallenge.clear();
  }
  TvrxWS_API_Kraken_Base::DoEventConnect(Connection);
}

void TvrxWS_API_Kraken_Futures::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  // The base handles the disconnect first; then the challenge and the held queue are cleared
  // together under one lock.
  TvrxWS_API_Kraken_Base::DoEventDisconnect(Connection, Code);
  std::lock_guard lock(FChallengeLock);
  FChallenge.clear();
  // Held requests were for that connection's challenge.
  FHeldPrivate.clear();
}

bool TvrxWS_API_Kraken_Futures::DoReadEvent(const std::string& EventName, const std::string&) {
  // The text itself is not needed: every event is read from the parsed JSON.
  const TvrxKrakenFuturesMessage m = vrxKrakenReadFuturesEvent(EventName, JSON());
  switch (m.Kind) {
    case kfkHeartbeat:
      return true;
    case kfkSubscribed:
      DoEventSubscribed(m.Feed, m.ProductId);
      return true;
    case kfkUnSubscribed:
      DoEventUnSubscribed(m.Feed, m.ProductId);
      return true;
    case kfkError:
      DoEventError(m.Message);
      return true;
    case kfkChallenge:
      // A challenge answer without a message, or with an empty one, is ignored, and held requests
      // stay held.
      if (m.HasMessage && !m.Message.empty()) {
        std::vector<std::pair<std::string, std::string>> held;
        {
          std::lock_guard lock(FChallengeLock);
          FChallenge = m.Message;
          // The queue is swapped out under the lock and written after it is released, so the
          // writes and any error handler run without holding FChallengeLock.
          held.swap(FHeldPrivate);
        }
        // The private requests made while the challenge was on its way, in their order.
        for (const auto& [event, feed] : held) WritePrivate(event, feed, m.Message);
      }
      return true;
    case kfkInfo:
      DoEventKrakenFuturesConnect(m.Version);
      // Only with a key is a challenge asked for, once the service's info greeting has arrived and
      // OnKrakenFuturesConnect has run.
      if (!FKraken.ApiKey.empty()) DoRequestChallenge();
      return true;
    case kfkOther:
      break;
  }
  return false;
}

// The challenge request carries the API key only; the secret is used later, to sign the answer.
void TvrxWS_API_Kraken_Futures::DoRequestChallenge() { DoWriteData(vrxKrakenFuturesChallengeText(FKraken.ApiKey)); }

std::string TvrxWS_API_Kraken_Futures::GetSignedChallenge(const std::string& aChallenge) {
  // An empty challenge raises OnKrakenFuturesError and gives an empty signature.
  if (aChallenge.empty()) {
    DoEventError(S_KRAKEN_CHALLENGE_EMPTY);
    return {};
  }
  // The signature comes from vrxKrakenSignChallenge over the challenge with ApiSecret.
  return vrxKrakenSignChallenge(aChallenge, FKraken.ApiSecret);
}

void TvrxWS_API_Kraken_Futures::OnHTTPAPIExceptionEvent(TComponent*, const Exception& E) { DoEventHTTPException(E); }

void TvrxWS_API_Kraken_Futures::DoSubscribePublic(const std::string& Event, const std::string& Feed,
                                                  const TvrxStringList& ProductIds) {
  DoWriteData(vrxKrakenFuturesPublicText(Event, Feed, ProductIds));
}

// The product ids are not used: a private message is built from the event and feed only.
void TvrxWS_API_Kraken_Futures::DoSubscribePrivate(const std::string& Event, const std::string& Feed,
                                                   const TvrxStringList&) {
  // Without a key no challenge is ever asked for: the feed would refuse the request.
  if (FKraken.ApiKey.empty()) {
    DoEventError(S_KRAKEN_CHALLENGE_EMPTY);
    return;
  }
  std::string challenge;
  {
    std::lock_guard lock(FChallengeLock);
    challenge = FChallenge;
    // Until the connection's challenge came, the request waits for it: one sent with
    // empty challenge members is refused by the feed.
    if (challenge.empty()) {
      // The request is queued as an (event, feed) pair and is sent by DoReadEvent when the
      // challenge arrives.
      FHeldPrivate.emplace_back(Event, Feed);
      return;
    }
  }
  WritePrivate(Event, Feed, challenge);
}

void TvrxWS_API_Kraken_Futures::WritePrivate(const std::string& aEvent, const std::string& aFeed,
                                             const std::string& aChallenge) {
  const std::string signature = GetSignedChallenge(aChallenge);
  // Every private message carries the key, the challenge and its signature together.
  DoWriteData(vrxKrakenFuturesPrivateText(aEvent, aFeed, FKraken.ApiKey, aChallenge, signature));
}

void TvrxWS_API_Kraken_Futures::SubscribeTicker(const TvrxStringList& aProductIds) {
  DoSubscribePublic("subscribe", "ticker", aProductIds);
}
void TvrxWS_API_Kraken_Futures::UnSubscribeTicker(const TvrxStringList& aProductIds) {
  DoSubscribePublic("unsubscribe", "ticker", aProductIds);
}
void TvrxWS_API_Kraken_Futures::SubscribeTrade(const TvrxStringList& aProductIds) {
  DoSubscribePublic("subscribe", "trade", aProductIds);
}
void TvrxWS_API_Kraken_Futures::UnSubscribeTrade(const TvrxStringList& aProductIds) {
  DoSubscribePublic("unsubscribe", "trade", aProductIds);
}
// The heartbeat feed takes an empty product list.
void TvrxWS_API_Kraken_Futures::SubscribeHeartbeat() { DoSubscribePublic("subscribe", "heartbeat", {}); }
void TvrxWS_API_Kraken_Futures::UnSubscribeHeartbeat() { DoSubscribePublic("unsubscribe", "heartbeat", {}); }
void TvrxWS_API_Kraken_Futures::SubscribeTickerLite(const TvrxStringList& aProductIds) {
  DoSubscribePublic("subscribe", "ticker_lite", aProductIds);
}
void TvrxWS_API_Kraken_Futures::UnSubscribeTickerLite(const TvrxStringList& aProductIds) {
  DoSubscribePublic("unsubscribe", "ticker_lite", aProductIds);
}
void TvrxWS_API_Kraken_Futures::SubscribeBook(const TvrxStringList& aProductIds) {
  DoSubscribePublic("subscribe", "book", aProductIds);
}
void TvrxWS_API_Kraken_Futures::UnSubscribeBook(const TvrxStringList& aProductIds) {
  DoSubscribePublic("unsubscribe", "book", aProductIds);
}
void TvrxWS_API_Kraken_Futures::SubscribeOpenOrdersVerbose() {
  DoSubscribePrivate("subscribe", "open_orders_verbose", {});
}
void TvrxWS_API_Kraken_Futures::UnSubscribeOpenOrdersVerbose() {
  DoSubscribePrivate("unsubscribe", "open_orders_verbose", {});
}
void TvrxWS_API_Kraken_Futures::SubscribeOpenPositions() { DoSubscribePrivate("subscribe", "open_positions", {}); }
void TvrxWS_API_Kraken_Futures::UnSubscribeOpenPositions() {
  DoSubscribePrivate("unsubscribe", "open_positions", {});
}
void TvrxWS_API_Kraken_Futures::SubscribeAccountLog() { DoSubscribePrivate("subscribe", "account_log", {}); }
void TvrxWS_API_Kraken_Futures::UnSubscribeAccountLog() { DoSubscribePrivate("unsubscribe", "account_log", {}); }
void TvrxWS_API_Kraken_Futures::SubscribeFills() { DoSubscribePrivate("subscribe", "fills", {}); }
void TvrxWS_API_Kraken_Futures::UnSubscribeFills() { DoSubscribePrivate("unsubscribe", "fills", {}); }
void TvrxWS_API_Kraken_Futures::SubscribeOpenOrders() { DoSubscribePrivate("subscribe", "open_orders", {}); }
void TvrxWS_API_Kraken_Futures::UnSubscribeOpenOrders() { DoSubscribePrivate("unsubscribe", "open_orders", {}); }
void TvrxWS_API_Kraken_Futures::SubscribeAccountBalanceAndMargins() {
  DoSubscribePrivate("subscribe", "account_balances_and_margins", {});
}
void TvrxWS_API_Kraken_Futures::UnSubscribeAccountBalanceAndMargins() {
  DoSubscribePrivate("unsubscribe", "account_balances_and_margins", {});
}
void TvrxWS_API_Kraken_Futures::SubscribeNotifications() {
  DoSubscribePrivate("subscribe", "notifications_auth", {});
}
void TvrxWS_API_Kraken_Futures::UnSubscribeNotifications() {
  DoSubscribePrivate("unsubscribe", "notifications_auth", {});
}

void TvrxWS_API_Kraken_Futures::DoEventKrakenFuturesConnect(const std::string& Version) {
  if (OnKrakenFuturesConnect) OnKrakenFuturesConnect(this, Version);
}

void TvrxWS_API_Kraken_Futures::DoEventSubscribed(const std::string& Feed, const std::string& ProductId) {
  if (OnKrakenFuturesSubscribed) OnKrakenFuturesSubscribed(this, Feed, ProductId);
}

void TvrxWS_API_Kraken_Futures::DoEventUnSubscribed(const std::string& Feed, const std::string& ProductId) {
  if (OnKrakenFuturesUnSubscribed) OnKrakenFuturesUnSubscribed(this, Feed, ProductId);
}

void TvrxWS_API_Kraken_Futures::DoEventError(const std::string& Error) {
  // Besides service errors, this event receives the empty-challenge and missing-key errors raised
  // locally.
  if (OnKrakenFuturesError) OnKrakenFuturesError(this, Error);
}

}  // namespace vrx
