/*
 * Builds and reads the exchange's stream messages and runs one API per market, plus a facade that
 * selects among them. The free functions make request and authentication texts and classify
 * replies by the spot or contract rules. The base class writes through the attached client and
 * authenticates on each connect when an ApiKey is set. It also turns on a 20 s heart-beat, unless
 * the user enabled one, and each tick sends a ping. Each received text is routed: "data" pushes go
 * to OnBybitData, and the rest go to the market's DoBybitMessage and, when unclassified, on to
 * OnMessage. The facade creates market APIs lazily under a recursive lock and copies its options
 * into each one.
 */
#include "apis/streams/bybit/vrxWebSocket_API_Bybit.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/websocket/vrxWebSocket_Classes.h"

namespace vrx {

// ---- Pure parts ----

std::string vrxBybitRequestText(const std::string& aReqId, const std::string& aOp, const std::string& aArgs) {
  // Carries exactly one argument. For example, id "ab", op "subscribe" and args "trade.BTCUSDT"
  // give {"req_id": "ab", "op": "subscribe","args": ["trade.BTCUSDT"]}.
  return "{\"req_id\": \"" + vrxJSONEscape(aReqId) + "\", \"op\": \"" + vrxJSONEscape(aOp) + "\",\"args\": [\"" +
         vrxJSONEscape(aArgs) + "\"]}";
}

// The seconds are widened to 64 bits before multiplying, so a large int32 cannot overflow. For
// example, now 1000 with 10 seconds gives 11000.
int64_t vrxBybitAuthExpires(int64_t aNowMs, int32_t aSeconds) { return aNowMs + int64_t(aSeconds) * 1000; }

std::string vrxBybitAuthText(const std::string& aApiKey, const std::string& aSecret, int64_t aExpires) {
  const std::string expires = std::to_string(aExpires);
  // The signed payload is "GET/realtime" followed by the decimal expiry; for example, expiry 11000
  // signs "GET/realtime11000".
  const std::string signature = vrxHMACSHA256Text("GET/realtime" + expires, aSecret, false);
  // The expiry is written unquoted, as a JSON number. The key is escaped; the hex signature needs
  // no escaping.
  return "{\"op\": \"auth\", \"args\": [\"" + vrxJSONEscape(aApiKey) + "\"," + expires + ",\"" + signature + "\"]}";
}

namespace {

// "success" as a Boolean: 1 true, 0 false, -1 absent or of another kind.
int SuccessOf(const TvrxJSON& aDoc) {
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  // A string "true" or a missing member gives -1, not 1.
  if (!aDoc.FindText("success", value, &type) || type != vrxJSONBoolean) return -1;
  // Once the type is Boolean, any value other than "true" counts as false.
  return value == "true" ? 1 : 0;
}

TvrxBybitMessageKind OpKind(const std::string& aOp) {
  // Any op other than these three, such as "pong", maps to bmkNone.
  if (aOp == "subscribe") return bmkSubscribe;
  if (aOp == "unsubscribe") return bmkUnSubscribe;
  if (aOp == "auth") return bmkAuthentication;
  return bmkNone;
}

}  // namespace

TvrxBybitMessage vrxBybitClassify(std::string_view aText, bool aFutures) {
  TvrxBybitMessage m;
  TvrxJSON doc;
  doc.Read(aText);
  // A default message (bmkNone, empty fields) is returned for arrays and texts that did not parse
  // whole.
  if (doc.GetIsArray() || doc.LastRead() != jrWhole) return m;
  // Any "data" member, whatever its type, makes the text a push before op or success are looked
  // at.
  if (doc.GetNode("data")) {
    m.Kind = bmkData;
    return m;
  }
  std::string op, type;
  const int success = SuccessOf(doc);
  // An "op" that is an object or array still counts as present, but op then stays empty.
  const bool hasOp = vrxAPIScalarText(doc, "op", op) || doc.GetNode("op");
  if (aFutures) {
    // On contract streams a top-level "op" is never read as a reply, so such a text stays None.
    if (hasOp) return m;
    const TvrxJSON* request = doc.FindChild("request");
    std::string requestOp;
    // Contract replies echo the request, and its op decides the kind. The checks run in order: the
    // echoed op, then type "error", then success false. A request with no readable op, or a text
    // matching none of these, stays None.
    if (request && vrxAPIScalarText(*request, "op", requestOp)) {
      m.Kind = OpKind(requestOp);
    } else if (vrxAPIScalarText(doc, "type", type) && type == "error") {
      m.Kind = bmkError;
    } else if (success == 0) {
      m.Kind = bmkError;
    } else if (request) {
      return m;
    }
  } else if (hasOp) {
    // On spot the top-level op decides the kind, so an object-valued op yields None.
    m.Kind = OpKind(op);
  } else if (vrxAPIScalarText(doc, "type", type) && type == "error") {
    m.Kind = bmkError;
  }
  if (m.Kind == bmkNone) return m;
  // The fields are read whatever the kind, and members that are absent leave them empty.
  vrxAPIScalarText(doc, "req_id", m.ReqId);
  // Success is true only for a Boolean true; absent means false.
  m.Success = success == 1;
  // Error is filled only on an explicit false, while ErrorMessage below takes "ret_msg" whenever
  // it is present.
  if (success == 0) vrxAPIScalarText(doc, "ret_msg", m.Error);
  vrxAPIScalarText(doc, "ret_code", m.ErrorCode);
  vrxAPIScalarText(doc, "ret_msg", m.ErrorMessage);
  return m;
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSBybitLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSBybit_Endpoints, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSBybit_Options, TPersistent, *this = *s;)

// ---- Base ----

TvrxWS_API_Bybit_Base::TvrxWS_API_Bybit_Base(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {}

std::string TvrxWS_API_Bybit_Base::StreamOrigin() {
  // Only the host; each market's GetURL appends its own path.
  return FBybit.TestNet ? FBybit.Endpoints.TestNet : FBybit.Endpoints.Production;
}

void TvrxWS_API_Bybit_Base::Ping() {
  // The ping carries no req_id, and nothing is sent without a client.
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData("{\"op\": \"ping\"}");
}

void TvrxWS_API_Bybit_Base::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return;
  TvrxWSHeartBeat_Options& heartBeat = client->HeartBeat();
  // A heart-beat the user already enabled keeps its own interval; only a disabled one is set to 20
  // and enabled.
  if (!heartBeat.Enabled) {
    heartBeat.Interval = 20;
    heartBeat.Enabled = true;
  }
}

bool TvrxWS_API_Bybit_Base::DoKeepAlive() {
  // The keep-alive is this ping, sent on every heart-beat tick.
  Ping();
  return true;
}

void TvrxWS_API_Bybit_Base::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  TvrxWSAPI_client::DoEventConnect(Connection);
  // The authentication is written right after the base connect handling, on the connection just
  // opened.
  DoAuthentication(Connection);
}

void TvrxWS_API_Bybit_Base::DoAuthentication(const TvrxWSConnectionPtr& Connection) {
  // Without an ApiKey, or without a connection, nothing is sent and no authentication event
  // follows.
  if (FBybit.ApiKey.empty() || !Connection) return;
  // An empty Clock falls back to vrxRESTUnixMs. Setting Clock lets tests fix the expiry.
  const int64_t expires = vrxBybitAuthExpires(Clock ? Clock() : vrxRESTUnixMs(), FBybit.SignatureExpires);
  // Written straight to the connection rather than through the client.
  Connection->WriteData(vrxBybitAuthText(FBybit.ApiKey, FBybit.ApiSecret, expires));
}

std::string TvrxWS_API_Bybit_Base::DoWriteRequest(const std::string& aOp, const std::string& aArgs) {
  TvrxWSComponent_WSClient* client = Client();
  // Without a client, an empty id is returned and nothing is written.
  if (!client) return {};
  // A fresh id per request lets callers match OnBybitSubscribe and OnBybitUnSubscribe replies
  // through their ReqId.
  const std::string reqId = vrxNewGuidText();
  client->WriteData(vrxBybitRequestText(reqId, aOp, aArgs));
  return reqId;
}

std::string TvrxWS_API_Bybit_Base::DoTopicRequest(const std::string& aOp, const std::string& aTopic) {
  // The private path answers a public topic with an error of its own at best: the
  // caller learns here, with the way out, and nothing goes on the wire.
  if (IsPrivateStream() && !IsAccountTopic(aTopic)) {
    // The code and raw-message arguments are empty; the message ends with the refused topic.
    if (OnBybitError) OnBybitError(this, "", S_BYBIT_PUBLIC_TOPIC_ON_PRIVATE + aTopic, "");
    return {};
  }
  return DoWriteRequest(aOp, aTopic);
}

void TvrxWS_API_Bybit_Base::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // Raw mode skips classification, so no Bybit event fires.
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
    return;
  }
  // Classified here only to split off data pushes and unknown texts; the market's DoBybitMessage
  // classifies the same text again for its reply events.
  const TvrxBybitMessage m = vrxBybitClassify(Text, IsContractStream());
  if (m.Kind == bmkData) {
    DoEventBybitData(Text);
    return;
  }
  // Every text without "data" is the market's to read, also one that no rule of ours
  // knows (a descendant may read more).
  DoBybitMessage(Text);
  // Pongs and texts the API does not read reach the component's OnMessage as they came.
  if (m.Kind == bmkNone) TvrxWSAPI_client::DoEventMessage(Connection, Text);
}

void TvrxWS_API_Bybit_Base::DoDispatch(const TvrxBybitMessage& aMessage, const std::string& aText) {
  // Each hook fires its handler only when one is assigned; bmkNone raises nothing.
  switch (aMessage.Kind) {
    case bmkSubscribe: DoEventBybitSubscribe(aMessage, aText); break;
    case bmkUnSubscribe: DoEventBybitUnSubscribe(aMessage, aText); break;
    case bmkAuthentication: DoEventBybitAuthentication(aMessage, aText); break;
    case bmkError: DoEventBybitError(aMessage, aText); break;
    case bmkData: DoEventBybitData(aText); break;
    case bmkNone: break;
  }
}

void TvrxWS_API_Bybit_Base::OnHTTPExceptionEvent(TComponent* Sender, const Exception& E) {
  (void)Sender;
  // Sender is dropped; the virtual hook lets descendants handle REST exceptions.
  DoEventBybitHTTPException(E);
}

void TvrxWS_API_Bybit_Base::DoEventBybitSubscribe(const TvrxBybitMessage& aMessage, const std::string& aText) {
  if (OnBybitSubscribe) OnBybitSubscribe(this, aMessage.ReqId, aMessage.Success, aMessage.Error, aText);
}

void TvrxWS_API_Bybit_Base::DoEventBybitUnSubscribe(const TvrxBybitMessage& aMessage, const std::string& aText) {
  if (OnBybitUnSubscribe) OnBybitUnSubscribe(this, aMessage.ReqId, aMessage.Success, aMessage.Error, aText);
}

void TvrxWS_API_Bybit_Base::DoEventBybitAuthentication(const TvrxBybitMessage& aMessage, const std::string& aText) {
  if (OnBybitAuthentication) OnBybitAuthentication(this, aMessage.Success, aMessage.Error, aText);
}

void TvrxWS_API_Bybit_Base::DoEventBybitError(const TvrxBybitMessage& aMessage, const std::string& aText) {
  if (OnBybitError) OnBybitError(this, aMessage.ErrorCode, aMessage.ErrorMessage, aText);
}

void TvrxWS_API_Bybit_Base::DoEventBybitData(const std::string& aText) {
  if (OnBybitData) OnBybitData(this, aText);
}

void TvrxWS_API_Bybit_Base::DoEventBybitHTTPException(const Exception& E) {
  if (OnBybitHTTPException) OnBybitHTTPException(this, E);
}

// ---- Markets ----

std::string TvrxWS_API_Bybit_Spot::GetURL() {
  // Same test as IsPrivateStream, so a key always means the private path and the refusal of public
  // topics.
  return StreamOrigin() + (Bybit().ApiKey.empty() ? "/spot/public/v3" : "/spot/private/v3");
}

bool TvrxWS_API_Bybit_Spot::IsAccountTopic(const std::string& aTopic) const {
  // Exact matches only: "order" is an account topic, "trade.BTCUSDT" is not.
  return aTopic == "outboundAccountInfo" || aTopic == "order" || aTopic == "stopOrder" || aTopic == "ticketInfo";
}

void TvrxWS_API_Bybit_Spot::DoBybitMessage(const std::string& aText) {
  DoDispatch(vrxBybitClassify(aText, false), aText);
}

std::string TvrxWS_API_Bybit_Spot::SubscribeKLine(const std::string& aSymbol, TvrxBybitKLineIntervalSpot aInterval) {
  // For example, symbol BTCUSDT gives "kline.<interval text>.BTCUSDT".
  return DoSubscribe("kline." + vrxBybitKLineIntervalSpotToString(aInterval) + "." + aSymbol);
}
std::string TvrxWS_API_Bybit_Spot::UnSubscribeKLine(const std::string& aSymbol,
                                                    TvrxBybitKLineIntervalSpot aInterval) {
  return DoUnSubscribe("kline." + vrxBybitKLineIntervalSpotToString(aInterval) + "." + aSymbol);
}

void TvrxWS_API_Bybit_Futures::DoBybitMessage(const std::string& aText) {
  DoDispatch(vrxBybitClassify(aText, true), aText);
}

// One path serves both public and private topics, so no topic is refused here.
std::string TvrxWS_API_Bybit_Inverse_Futures::GetURL() { return StreamOrigin() + "/realtime"; }

std::string TvrxWS_API_Bybit_Inverse_Futures::SubscribeKLineV2(const std::string& aSymbol,
                                                               TvrxBybitKLineIntervalFutures aInterval) {
  return DoSubscribe("klineV2." + vrxBybitKLineIntervalFuturesToString(aInterval) + "." + aSymbol);
}
std::string TvrxWS_API_Bybit_Inverse_Futures::UnSubscribeKLineV2(const std::string& aSymbol,
                                                                 TvrxBybitKLineIntervalFutures aInterval) {
  return DoUnSubscribe("klineV2." + vrxBybitKLineIntervalFuturesToString(aInterval) + "." + aSymbol);
}

std::string TvrxWS_API_Bybit_Perpetual::SubscribeKLine(const std::string& aSymbol,
                                                       TvrxBybitKLineIntervalFutures aInterval) {
  // KLineTopic supplies the prefix: "candle." on USDT, "klineV2." on inverse perpetual.
  return DoSubscribe(KLineTopic() + vrxBybitKLineIntervalFuturesToString(aInterval) + "." + aSymbol);
}
std::string TvrxWS_API_Bybit_Perpetual::UnSubscribeKLine(const std::string& aSymbol,
                                                         TvrxBybitKLineIntervalFutures aInterval) {
  return DoUnSubscribe(KLineTopic() + vrxBybitKLineIntervalFuturesToString(aInterval) + "." + aSymbol);
}

std::string TvrxWS_API_Bybit_USDT_Perpetual::GetURL() {
  // Picks the path by key, matching IsPrivateStream below.
  return StreamOrigin() + (Bybit().ApiKey.empty() ? "/realtime_public" : "/realtime_private");
}

bool TvrxWS_API_Bybit_USDT_Perpetual::IsAccountTopic(const std::string& aTopic) const {
  return aTopic == "position" || aTopic == "execution" || aTopic == "order" || aTopic == "stop_order" ||
         aTopic == "wallet";
}

std::string TvrxWS_API_Bybit_Inverse_Perpetual::GetURL() { return StreamOrigin() + "/realtime"; }

// ---- Facade ----

TvrxWS_API_Bybit::TvrxWS_API_Bybit(TComponent* aOwner) : TvrxWS_API_Bybit_Base(aOwner) { SetBybitClient(bybSpot); }

// The market APIs are freed with the facade.
TvrxWS_API_Bybit::~TvrxWS_API_Bybit() { DoFreeClients(); }

TvrxWSBybitClient TvrxWS_API_Bybit::BybitClient() const {
  std::lock_guard lock(FLock);
  return FBybitClient;
}

void TvrxWS_API_Bybit::DoFreeClients() {
  std::lock_guard lock(FLock);
  // Resetting under the recursive lock lets SetBybitClient call this while it already holds FLock.
  FSpot.reset();
  FInversePerpetual.reset();
  FUSDTPerpetual.reset();
  FInverseFutures.reset();
}

void TvrxWS_API_Bybit::SetBybitClient(TvrxWSBybitClient aValue) {
  std::lock_guard lock(FLock);
  for (TvrxWS_API_Bybit_Base* api : std::initializer_list<TvrxWS_API_Bybit_Base*>{
           FSpot.get(), FInversePerpetual.get(), FUSDTPerpetual.get(), FInverseFutures.get()}) {
    // Any of the four with an active client aborts before anything changes.
    if (api && api->Client() && api->Client()->Active()) throw Exception(S_BYBIT_ERROR_CLIENT_ACTIVE);
  }
  FBybitClient = aValue;
  // Even a market API of the same kind is freed and remade, then initialised through its accessor.
  DoFreeClients();
  switch (aValue) {
    case bybSpot: SPOT()->Initialize(); break;
    case bybInversePerpetual: INVERSE_PERPETUAL()->Initialize(); break;
    case bybUSDTPerpetual: USDT_PERPETUAL()->Initialize(); break;
    case bybInverseFutures: INVERSE_FUTURES()->Initialize(); break;
  }
}

template <class T>
T* TvrxWS_API_Bybit::Market(TComponentPtr<T>& aSlot) {
  std::lock_guard lock(FLock);
  // Handlers are copied only at creation, so later changes to the facade's handlers do not reach
  // an existing market API. RawMessages, the options, Clock and the client are copied on every
  // read.
  if (!aSlot) {
    aSlot = TComponent::Create<T>();
    aSlot->OnConnect = OnConnect;
    aSlot->OnDisconnect = OnDisconnect;
    aSlot->OnBybitAuthentication = OnBybitAuthentication;
    aSlot->OnBybitData = OnBybitData;
    aSlot->OnBybitError = OnBybitError;
    aSlot->OnBybitSubscribe = OnBybitSubscribe;
    aSlot->OnBybitUnSubscribe = OnBybitUnSubscribe;
  }
  aSlot->RawMessages = RawMessages;
  aSlot->SetBybit(Bybit());
  aSlot->Clock = Clock;
  aSlot->SetClient(Client());
  return aSlot.get();
}

// Each accessor creates the API if needed and re-registers it with the facade's client.
TvrxWS_API_Bybit_Spot* TvrxWS_API_Bybit::SPOT() { return Market(FSpot); }
TvrxWS_API_Bybit_Inverse_Futures* TvrxWS_API_Bybit::INVERSE_FUTURES() { return Market(FInverseFutures); }
TvrxWS_API_Bybit_USDT_Perpetual* TvrxWS_API_Bybit::USDT_PERPETUAL() { return Market(FUSDTPerpetual); }
TvrxWS_API_Bybit_Inverse_Perpetual* TvrxWS_API_Bybit::INVERSE_PERPETUAL() { return Market(FInversePerpetual); }

}  // namespace vrx
