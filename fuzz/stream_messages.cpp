// The message dispatchers of the streaming service APIs, fed the way the WebSocket
// client's read thread feeds them.
//
// Input: an entry byte (which API of the table: byte % entries), a kind byte (bit i
// set: message i is binary; messages after the eighth are text), then the messages,
// separated by the byte 0xFF (which UTF-8 text never holds).
//
// Each input gets a fresh API object with every event assigned to a handler that
// reads what it is given, and no client: the API's writes go nowhere. The API hears
// what a connection of the client would tell it: the connect, each message (a text
// through the connection's received text, a binary through its received bytes), the
// disconnect.
//
// Properties:
// - no crash, hang or leak (ASan, UBSan, libFuzzer's time-out);
// - an exception that leaves a dispatcher is one of the system's, which the client
//   reports as an error; any other (an index out of range, a bad conversion) is a
//   fault of the dispatcher and stops the run.
//
// Each service adds its APIs to the table below, one line per API: the name, how to
// make the API (its events assigned, its timers kept off), and how the client feeds
// it. New lines go at the end, so that the entry byte of a checked-in input keeps
// choosing the API it was made for.
#include "FuzzSupport.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace vrx;

namespace {

// Where the handlers put what they read, so that every byte handed to them is
// touched (ASan sees a freed or cut record) and no read is optimised away.
volatile size_t gSink = 0;

void Touch(std::string_view aText) {
  gSink = gSink + aText.size();
  if (!aText.empty()) gSink = gSink + uint8_t(aText.front()) + uint8_t(aText.back());
}

// A connection of no transport: what is written to it goes nowhere.
class TFuzzConnection : public TvrxWSConnection {
protected:
  void DoWriteText(const std::string&, int32_t, TwsStreaming) override {}
  void DoWriteBinary(const std::string&, int32_t, TwsStreaming) override {}
  bool GetConnected() const override { return !Disconnected(); }
  std::string GetPeerIP() const override { return "127.0.0.1"; }
  std::string GetLocalIP() const override { return "127.0.0.1"; }
  int32_t GetLocalPort() const override { return 0; }
  int32_t GetPeerPort() const override { return 0; }
  TwsIPVersion GetIPVersion() const override { return ipV4; }
};

// The seven events every component has.
void AssignComponentEvents(TvrxWSComponent_Base& aAPI) {
  aAPI.OnConnect = [](const TvrxWSConnectionPtr&) {};
  aAPI.OnDisconnect = [](const TvrxWSConnectionPtr&, int32_t) {};
  aAPI.OnMessage = [](const TvrxWSConnectionPtr&, const std::string& aText) { Touch(aText); };
  aAPI.OnBinary = [](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) { gSink = gSink + size_t(aData.Size()); };
  aAPI.OnFragmented = [](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData, TOpcode, bool) {
    gSink = gSink + size_t(aData.Size());
  };
  aAPI.OnError = [](const TvrxWSConnectionPtr&, const std::string& aError) { Touch(aError); };
  aAPI.OnException = [](const TvrxWSConnectionPtr&, const Exception& E) { Touch(E.Message()); };
}

// ---- How the client feeds an API of each style ----

using TFeed = void (*)(TvrxWSAPI_client& aAPI, const TvrxWSConnectionPtr& aConnection, bool aBinary);

// Event and hub style (RawMessages clear): the API's notify operations.
void Notify(TvrxWSAPI_client& aAPI, const TvrxWSConnectionPtr& aConnection, bool aBinary) {
  FUZZ_CHECK(!aAPI.RawMessages);
  if (aBinary)
    aAPI.DoNotifyBinary(aConnection);
  else
    aAPI.DoNotifyMessage(aConnection);
}

// Filter style (RawMessages set): each text through IsInternalMessage, whose answer
// the client does not use; binaries reach only the client's own events.
void Filter(TvrxWSAPI_client& aAPI, const TvrxWSConnectionPtr& aConnection, bool aBinary) {
  FUZZ_CHECK(aAPI.RawMessages);
  if (!aBinary) aAPI.IsInternalMessage(aConnection->MsgReceived);
}

// ---- The APIs ----

// The hub client without its supervision timer: a timer thread per input would cost
// more than the input, and its ticks follow the clock, not the messages. A small
// message limit lets inputs reach the check for a record without its separator.
class TFuzzSignalRCore : public TvrxWSAPI_SignalRCore {
public:
  using TvrxWSAPI_SignalRCore::TvrxWSAPI_SignalRCore;

protected:
  void DoStartSupervision() override {}
};

TComponentPtr<TvrxWSAPI_client> MakeSignalRCore() {
  auto api = TComponent::Create<TFuzzSignalRCore>();
  api->SignalRCore().MaxMessageBytes = 1024;
  AssignComponentEvents(*api);
  api->OnSignalRCoreBeforeConnect = [](TComponent*, std::string& aConnectionId) { Touch(aConnectionId); };
  api->OnSignalRCoreConnect = [](TComponent*, const TSignalRCore_Connect& r) {
    Touch(r.ConnectionId);
    Touch(r._RawMessage);
  };
  api->OnSignalRCoreInvocation = [](TComponent*, const TSignalRCore_Invocation& r) {
    for (const std::string* s : {&r.Target, &r.Arguments, &r.InvocationId, &r.Headers, &r._RawMessage}) Touch(*s);
  };
  api->OnSignalRCoreStreamInvocation = api->OnSignalRCoreInvocation;
  api->OnSignalRCoreStreamItem = [](TComponent*, const TSignalRCore_StreamItem& r, bool&) {
    for (const std::string* s : {&r.InvocationId, &r.Item, &r.Headers, &r._RawMessage}) Touch(*s);
  };
  api->OnSignalRCoreCompletion = [](TComponent*, const TSignalRCore_Completion& r) {
    for (const std::string* s : {&r.InvocationId, &r.Result, &r.Error, &r.Headers}) Touch(*s);
  };
  api->OnSignalRCoreCancelInvocation = [](TComponent*, const TSignalRCore_CancelInvocation& r) {
    for (const std::string* s : {&r.InvocationId, &r.Headers, &r._RawMessage}) Touch(*s);
  };
  api->OnSignalRCoreKeepAlive = [](TComponent*) {};
  api->OnSignalRCoreError = [](TComponent*, const TSignalRCore_Error& r) {
    Touch(r.Error);
    Touch(r._RawMessage);
  };
  api->OnSignalRCoreClose = [](TComponent*, const TSignalRCore_Close& r) {
    Touch(r.Error);
    Touch(r._RawMessage);
  };
  api->OnSignalRCoreDisconnect = [](TComponent*, int32_t, const std::string& aReason) { Touch(aReason); };
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakePusher() {
  auto api = TComponent::Create<TvrxWSAPI_Pusher>();
  AssignComponentEvents(*api);
  api->OnPusherConnect = [](TComponent*, const std::string& aSocketId, int32_t) { Touch(aSocketId); };
  api->OnPusherError = [](TComponent*, int32_t, const std::string& aMsg) { Touch(aMsg); };
  api->OnPusherSubscribe = [](TComponent*, const std::string& aChannel, const std::string& aData) {
    Touch(aChannel);
    Touch(aData);
  };
  api->OnPusherEvent = [](TComponent*, const std::string& aEvent, const std::string& aChannel,
                          const std::string& aData) {
    for (const std::string* s : {&aEvent, &aChannel, &aData}) Touch(*s);
  };
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeBitstamp() {
  auto api = TComponent::Create<TvrxWSAPI_Bitstamp>();
  AssignComponentEvents(*api);
  return api;
}

// The classic hub client and the exchange on it; their keep-alive timer starts only
// for a negotiated time-out, which no input brings (there is no negotiation). A small
// payload bound lets inputs reach the refusal of a payload that inflates past it.
void AssignSignalREvents(TvrxWS_API_SignalR& aAPI) {
  AssignComponentEvents(aAPI);
  aAPI.OnSignalRConnect = [](TComponent*, const std::string& aId, const std::string& aData) {
    Touch(aId);
    Touch(aData);
  };
  aAPI.OnSignalRMessage = aAPI.OnSignalRConnect;
  aAPI.OnSignalRKeepAlive = [](TComponent*) {};
  aAPI.OnSignalRResult = [](TComponent*, const std::string& aId, const std::string& aResult,
                            const std::string& aError) {
    for (const std::string* s : {&aId, &aResult, &aError}) Touch(*s);
  };
  aAPI.OnSignalRError = [](TComponent*, const std::string& aError) { Touch(aError); };
  aAPI.OnSignalRDisconnect = [](TComponent*, int32_t) {};
}

TComponentPtr<TvrxWSAPI_client> MakeSignalR() {
  auto api = TComponent::Create<TvrxWSAPI_SignalR>();
  AssignSignalREvents(*api);
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeBittrex() {
  auto api = TComponent::Create<TvrxWSAPI_Bittrex>();
  api->Bittrex().MaxMessageBytes = 4096;
  AssignSignalREvents(*api);
  api->OnBittrexConnect = [](TComponent*) {};
  api->OnBittrexSubscribed = [](TComponent*, const std::string& aChannel) { Touch(aChannel); };
  api->OnBittrexUnSubscribed = api->OnBittrexSubscribed;
  api->OnBittrexMessage = [](TComponent*, const std::string& aCallBack, const std::string& aPayLoad) {
    Touch(aCallBack);
    Touch(aPayLoad);
  };
  api->OnBittrexAuthenticated = [](TComponent*) {};
  api->OnBittrexHeartBeat = [](TComponent*) {};
  api->OnBittrexError = [](TComponent*, const std::string& aError) { Touch(aError); };
  api->OnBittrexDisconnect = [](TComponent*, int32_t) {};
  return api;
}

// The Bybit market APIs with a key, so the connect writes the authentication (to a
// connection of no transport); the spot API reads replies by the spot stream's rules,
// the USDT perpetual API by the contract streams'.
void AssignBybitEvents(TvrxWS_API_Bybit_Base& aAPI) {
  AssignComponentEvents(aAPI);
  aAPI.Bybit().ApiKey = "fuzz-key";
  aAPI.Bybit().ApiSecret = "fuzz-secret";
  aAPI.OnBybitAuthentication = [](TComponent*, bool, const std::string& aError, const std::string& aRaw) {
    Touch(aError);
    Touch(aRaw);
  };
  aAPI.OnBybitData = [](TComponent*, const std::string& aData) { Touch(aData); };
  aAPI.OnBybitError = [](TComponent*, const std::string& aCode, const std::string& aMsg, const std::string& aRaw) {
    for (const std::string* s : {&aCode, &aMsg, &aRaw}) Touch(*s);
  };
  aAPI.OnBybitSubscribe = [](TComponent*, const std::string& aReqId, bool, const std::string& aError,
                             const std::string& aRaw) {
    for (const std::string* s : {&aReqId, &aError, &aRaw}) Touch(*s);
  };
  aAPI.OnBybitUnSubscribe = aAPI.OnBybitSubscribe;
}

TComponentPtr<TvrxWSAPI_client> MakeBybitSpot() {
  auto api = TComponent::Create<TvrxWS_API_Bybit_Spot>();
  AssignBybitEvents(*api);
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeBybitContract() {
  auto api = TComponent::Create<TvrxWS_API_Bybit_USDT_Perpetual>();
  AssignBybitEvents(*api);
  return api;
}

// The gateway client without the threads a message can start: the delayed identify
// after an invalid session and the one-shot thread that ends a connection.
class TFuzzDiscord : public TvrxWSAPI_Discord {
public:
  using TvrxWSAPI_Discord::TvrxWSAPI_Discord;

protected:
  void EndConnection(int32_t) override {}
  void StartIdentifyDelay(int32_t) override {}
};

TComponentPtr<TvrxWSAPI_client> MakeDiscord() {
  auto api = TComponent::Create<TFuzzDiscord>();
  api->DiscordOptions().BotOptions().Token = "bot-token";
  AssignComponentEvents(*api);
  api->OnDiscordEvent = [](TComponent*, TvrxWSDiscordEvents aEvent, const std::string& aRaw) {
    gSink = gSink + aEvent;
    Touch(aRaw);
  };
  api->OnDiscordReady = [](TComponent*, const std::string& aRaw) { Touch(aRaw); };
  api->OnDiscordResumed = api->OnDiscordReady;
  api->OnDiscordDispatch = [](TComponent*, const std::string& aEvent, const std::string& aRaw) {
    Touch(aEvent);
    Touch(aRaw);
  };
  api->OnDiscordBeforeReconnect = [](TComponent*, std::string& aToken, std::string& aSessionId, int64_t& aSeq,
                                     bool&) {
    Touch(aToken);
    Touch(aSessionId);
    gSink = gSink + size_t(aSeq);
  };
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeKraken() {
  auto api = TComponent::Create<TvrxWSAPI_Kraken>();
  AssignComponentEvents(*api);
  api->OnKrakenData = [](TComponent*, const std::string& aData) { Touch(aData); };
  api->OnKrakenConnect = [](TComponent*, const std::string& aId, const std::string& aStatus,
                            const std::string& aVersion) {
    for (const std::string* s : {&aId, &aStatus, &aVersion}) Touch(*s);
  };
  api->OnKrakenSystemStatus = api->OnKrakenConnect;
  api->OnKrakenSubscribed = [](TComponent*, int64_t, const std::string& aPair, const std::string& aName,
                               const std::string& aChannel, int64_t) {
    for (const std::string* s : {&aPair, &aName, &aChannel}) Touch(*s);
  };
  api->OnKrakenUnSubscribed = [](TComponent*, int64_t, const std::string& aPair, const std::string& aName, int64_t) {
    Touch(aPair);
    Touch(aName);
  };
  api->OnKrakenSubscriptionError = [](TComponent*, const std::string& aError, const std::string& aPair,
                                      const std::string& aName, int64_t) {
    for (const std::string* s : {&aError, &aPair, &aName}) Touch(*s);
  };
  return api;
}

// The KuCoin spot and futures APIs share the base's reading of the service's
// messages (the welcome that releases held subscriptions); one line covers both.
TComponentPtr<TvrxWSAPI_client> MakeKucoin() {
  auto api = TComponent::Create<TvrxWSAPI_Kucoin>();
  AssignComponentEvents(*api);
  api->OnKucoinHTTPException = [](TComponent*, const Exception& E) { Touch(E.Message()); };
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeThreeCommas() {
  auto api = TComponent::Create<TvrxWSAPI_ThreeCommas>();
  AssignComponentEvents(*api);
  api->OnThreeCommasMessage = [](TComponent*, const std::string& aType, const std::string& aRaw) {
    Touch(aType);
    Touch(aRaw);
  };
  api->OnThreeCommasConfirmSubscription = [](TComponent*, const std::string& aChannel, const std::string& aRaw) {
    Touch(aChannel);
    Touch(aRaw);
  };
  api->OnThreeCommasRejectSubscription = api->OnThreeCommasConfirmSubscription;
  api->OnThreeCommasPing = [](TComponent*, const std::string& aRaw) { Touch(aRaw); };
  api->OnThreeCommasConnect = api->OnThreeCommasPing;
  api->OnThreeCommasHTTPException = [](TComponent*, const Exception& E) { Touch(E.Message()); };
  return api;
}

// With a key set, the feed's info message makes the API ask for a challenge.
TComponentPtr<TvrxWSAPI_client> MakeKrakenFutures() {
  auto api = TComponent::Create<TvrxWSAPI_Kraken_Futures>();
  api->Kraken().ApiKey = "key";
  api->Kraken().ApiSecret = "c2VjcmV0";
  AssignComponentEvents(*api);
  api->OnKrakenData = [](TComponent*, const std::string& aData) { Touch(aData); };
  api->OnKrakenFuturesConnect = [](TComponent*, const std::string& aVersion) { Touch(aVersion); };
  api->OnKrakenFuturesSubscribed = [](TComponent*, const std::string& aFeed, const std::string& aProduct) {
    Touch(aFeed);
    Touch(aProduct);
  };
  api->OnKrakenFuturesUnSubscribed = api->OnKrakenFuturesSubscribed;
  api->OnKrakenFuturesError = [](TComponent*, const std::string& aError) { Touch(aError); };
  return api;
}

// Socket.IO in one generation, as the client feeds it (its open packets and namespace
// answers included).
template <TwsSocketIOAPI Generation, bool Polling>
TComponentPtr<TvrxWSAPI_client> MakeSocketIO() {
  auto api = TComponent::Create<TvrxWSAPI_SocketIO>();
  api->SocketIO().API = Generation;
  api->SocketIO().Polling = Polling;
  api->SocketIO().SetNamespace("/chat");
  AssignComponentEvents(*api);
  api->OnAfterConnect = [](TComponent*) {};
  return api;
}

// The handshake reader of the Socket.IO API: the polling body of the generation's
// Engine.IO revision, or the oldest generation's answer. Each message is one answer.
class TFuzzSocketIOHandShake : public TvrxWSAPI_SocketIO {
public:
  using TvrxWSAPI_SocketIO::TvrxWSAPI_SocketIO;
  using TvrxWSAPI_SocketIO::DoReadHandShake;
};

template <TwsSocketIOAPI Generation>
TComponentPtr<TvrxWSAPI_client> MakeSocketIOHandShake() {
  auto api = TComponent::Create<TFuzzSocketIOHandShake>();
  api->SocketIO().API = Generation;
  AssignComponentEvents(*api);
  api->OnAfterConnect = [](TComponent*) {};
  return api;
}

void HandShake(TvrxWSAPI_client& aAPI, const TvrxWSConnectionPtr& aConnection, bool aBinary) {
  auto* api = dynamic_cast<TFuzzSocketIOHandShake*>(&aAPI);
  FUZZ_CHECK(api);
  if (!aBinary && api->DoReadHandShake(aConnection->MsgReceived)) Touch(api->SessionId());
}

TComponentPtr<TvrxWSAPI_client> MakeFXCM() {
  auto api = TComponent::Create<TvrxWSAPI_FXCM>();
  api->SocketIO().Polling = false;
  AssignComponentEvents(*api);
  return api;
}

// The Binance streams' filter (spot and futures share it) with a user stream asked for
// but no API key: the expiry event is recognised without a listen-key request, which
// would reach for the network.
TComponentPtr<TvrxWSAPI_client> MakeBinance() {
  auto api = TComponent::Create<TvrxWSAPI_Binance>();
  AssignComponentEvents(*api);
  api->Binance().UserStream = true;
  api->OnBinanceHTTPException = [](TComponent*, const Exception& E) { Touch(E.Message()); };
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeBitmex() {
  auto api = TComponent::Create<TvrxWSAPI_Bitmex>();
  AssignComponentEvents(*api);
  api->OnBitmexAuthenticated = [](TComponent*) {};
  api->OnBitmexConnect = [](TComponent*, const std::string& aMessage) { Touch(aMessage); };
  api->OnBitmexError = api->OnBitmexConnect;
  api->OnBitmexMessage = [](TComponent*, TwsBitmexTopics aTopic, const std::string& aMessage) {
    Touch(vrxBitmexTopicToString(aTopic));
    Touch(aMessage);
  };
  api->OnBitmexSubscribed = [](TComponent*, const std::string& aChannel) { Touch(aChannel); };
  api->OnBitmexUnsubscribed = api->OnBitmexSubscribed;
  api->OnBitmexHTTPException = [](TComponent*, const Exception& E) { Touch(E.Message()); };
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeCoinbase() {
  auto api = TComponent::Create<TvrxWSAPI_Coinbase>();
  AssignComponentEvents(*api);
  api->OnCoinbaseSubscriptions = [](TComponent*, const std::string& aChannels, const std::string& aProductIds,
                                    const std::string& aRaw) {
    Touch(aChannels);
    Touch(aProductIds);
    Touch(aRaw);
  };
  api->OnCoinbaseMessage = [](TComponent*, const std::string& aType, const std::string& aRaw) {
    Touch(aType);
    Touch(aRaw);
  };
  api->OnCoinbaseError = [](TComponent*, const std::string& aError, const std::string& aReason,
                            const std::string& aRaw) {
    Touch(aError);
    Touch(aReason);
    Touch(aRaw);
  };
  api->OnCoinbaseHTTPException = [](TComponent*, const Exception& E) { Touch(E.Message()); };
  return api;
}

// The FTX stream with credentials, so the connect takes the login path.
TComponentPtr<TvrxWSAPI_client> MakeFTX() {
  auto api = TComponent::Create<TvrxWSAPI_FTX>();
  AssignComponentEvents(*api);
  api->FTX().ApiKey = "fuzz-key";
  api->FTX().ApiSecret = "fuzz-secret";
  api->OnFTXSubscribed = [](TComponent*, const std::string& aChannel, const std::string& aMarket,
                            const std::string& aRaw) { Touch(aChannel + aMarket + aRaw); };
  api->OnFTXUnsubscribed = api->OnFTXSubscribed;
  api->OnFTXMessage = [](TComponent*, const std::string& aType, const std::string& aRaw) { Touch(aType + aRaw); };
  api->OnFTXError = [](TComponent*, const std::string& aCode, const std::string& aMsg, const std::string& aRaw) {
    Touch(aCode + aMsg + aRaw);
  };
  return api;
}

// The OKX stream with credentials, so the connect takes the login path.
TComponentPtr<TvrxWSAPI_client> MakeOKX() {
  auto api = TComponent::Create<TvrxWSAPI_OKX>();
  AssignComponentEvents(*api);
  api->OKX().ApiKey = "fuzz-key";
  api->OKX().ApiSecret = "fuzz-secret";
  api->OnOKXConnect = [](TComponent*, const std::string& aMsg, const std::string& aCode, const std::string& aRaw) {
    Touch(aMsg + aCode + aRaw);
  };
  api->OnOKXSubscribed = [](TComponent*, const std::string& aChannel, const std::string& aInstId,
                            const std::string& aRaw) { Touch(aChannel + aInstId + aRaw); };
  api->OnOKXUnsubscribed = api->OnOKXSubscribed;
  api->OnOKXMessage = [](TComponent*, const std::string& aType, const std::string& aRaw) { Touch(aType + aRaw); };
  api->OnOKXError = [](TComponent*, const std::string& aCode, const std::string& aMsg, const std::string& aRaw) {
    Touch(aCode + aMsg + aRaw);
  };
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeCex() {
  auto api = TComponent::Create<TvrxWSAPI_Cex>();
  AssignComponentEvents(*api);
  api->Cex().ApiKey = "fuzz-key";
  api->Cex().ApiSecret = "fuzz-secret";
  api->OnCexAuthenticated = [](TComponent*) {};
  api->OnCexConnect = api->OnCexAuthenticated;
  api->OnCexDisconnect = api->OnCexAuthenticated;
  api->OnCexDisconnecting = [](TComponent*, const std::string& aReason, const std::string& aTime) {
    Touch(aReason + aTime);
  };
  api->OnCexError = [](TComponent*, const std::string& aError) { Touch(aError); };
  api->OnCexMessage = [](TComponent*, const std::string& aEvent, const std::string& aMsg) { Touch(aEvent + aMsg); };
  api->OnCexSubscribed = [](TComponent*, const std::string& aChannel) { Touch(aChannel); };
  return api;
}

// The Huobi stream with a small inflation limit, so that inputs reach it, and
// credentials (the account operations are not called: there is no client).
TComponentPtr<TvrxWSAPI_client> MakeHuobi() {
  auto api = TComponent::Create<TvrxWSAPI_Huobi>();
  AssignComponentEvents(*api);
  api->Huobi().Key = "fuzz-key";
  api->Huobi().Secret = "fuzz-secret";
  api->Huobi().MaxMessageBytes = 4096;
  api->OnHuobiError = [](TComponent*, const std::string& aId, const std::string& aCode, const std::string& aMsg,
                         const std::string& aTs) { Touch(aId + aCode + aMsg + aTs); };
  api->OnHuobiSubscribed = [](TComponent*, const std::string& aTopic, const std::string& aTs) { Touch(aTopic + aTs); };
  api->OnHuobiUnSubscribed = api->OnHuobiSubscribed;
  api->OnHuobiUpdate = [](TComponent*, const std::string& aData) { Touch(aData); };
  return api;
}

// The service sends gzip frames only, whose checksum a mutated input rarely keeps:
// here each text is compressed first and handed over as the binary frame the service
// would send, so that the inputs reach the message classification. Binary messages go
// as they are.
void Gzipped(TvrxWSAPI_client& aAPI, const TvrxWSConnectionPtr& aConnection, bool aBinary) {
  FUZZ_CHECK(!aAPI.RawMessages);
  if (!aBinary) {
    const std::string& text = aConnection->MsgReceived;
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    TBytes packed(deflateBound(&z, uLong(text.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    const int r = deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    FUZZ_CHECK(r == Z_STREAM_END);
    aConnection->MsgBinaryReceived() = TvrxBytesStream(std::move(packed));
  }
  aAPI.DoNotifyBinary(aConnection);
}

// The XTB API with credentials, so the connect takes the login path; a login answer
// sets the session the subscriptions would use.
TComponentPtr<TvrxWSAPI_client> MakeXTB() {
  auto api = TComponent::Create<TvrxWSAPI_XTB>();
  AssignComponentEvents(*api);
  api->XTB().User = "fuzz-user";
  api->XTB().Password = "fuzz-password";
  api->OnXTBConnect = [](TComponent*, const std::string& aSession) { Touch(aSession); };
  api->OnXTBMessage = [](TComponent*, const std::string& aRaw) { Touch(aRaw); };
  api->OnXTBError = [](TComponent*, const std::string& aCode, const std::string& aDescr, const std::string& aRaw) {
    Touch(aCode + aDescr + aRaw);
  };
  return api;
}

// The Bitfinex stream without a client: the service's restart request finds no
// client to reconnect, so no thread starts.
TComponentPtr<TvrxWSAPI_client> MakeBitfinex() {
  auto api = TComponent::Create<TvrxWSAPI_Bitfinex>();
  AssignComponentEvents(*api);
  api->OnBitfinexConnect = [](TComponent*, const std::string& aVersion) { Touch(aVersion); };
  api->OnBitfinexAuth = [](TComponent*, const std::string& aStatus, int32_t aChanId, int32_t aCode,
                           const std::string& aMsg) { Touch(aStatus + aMsg + std::to_string(aChanId + aCode)); };
  api->OnBitfinexError = api->OnBitfinexAuth;
  api->OnBitfinexUnauth = [](TComponent*, const std::string& aStatus, int32_t aChanId) {
    Touch(aStatus + std::to_string(aChanId));
  };
  api->OnBitfinexUnSubscribed = api->OnBitfinexUnauth;
  api->OnBitfinexInfoMsg = [](TComponent*, const std::string& aCode, const std::string& aMsg) { Touch(aCode + aMsg); };
  api->OnBitfinexSubscribed = [](TComponent*, const std::string& aChannel, int32_t aChanId, const std::string& aSymbol,
                                 const std::string& aPair, const std::string& aKey) {
    Touch(aChannel + aSymbol + aPair + aKey + std::to_string(aChanId));
  };
  api->OnBitfinexUpdate = [](TComponent*, const std::string& aData) { Touch(aData); };
  return api;
}

TComponentPtr<TvrxWSAPI_client> MakeBlockchain() {
  auto api = TComponent::Create<TvrxWSAPI_Blockchain>();
  AssignComponentEvents(*api);
  api->OnBlockchainNewBlock = [](TComponent*, const std::string& aBlock) { Touch(aBlock); };
  api->OnBlockchainNewTransaction = api->OnBlockchainNewBlock;
  api->OnBlockchainPong = [](TComponent*) {};
  return api;
}

struct TEntry {
  const char* Name;
  TComponentPtr<TvrxWSAPI_client> (*Make)();
  TFeed Feed;
};

// One line per API; append only (see the top of the file).
const TEntry kEntries[] = {
    {"signalrcore", MakeSignalRCore, Notify},
    {"pusher", MakePusher, Notify},
    {"bitstamp", MakeBitstamp, Notify},
    {"signalr", MakeSignalR, Notify},
    {"bittrex", MakeBittrex, Notify},
    {"bybit_spot", MakeBybitSpot, Notify},
    {"bybit_contract", MakeBybitContract, Notify},
    {"discord", MakeDiscord, Notify},
    {"kucoin", MakeKucoin, Filter},
    {"threecommas", MakeThreeCommas, Notify},
    {"kraken", MakeKraken, Notify},
    {"krakenfutures", MakeKrakenFutures, Notify},
    {"socketio", MakeSocketIO<ioAPI4, true>, Filter},
    {"socketio-eio3", MakeSocketIO<ioAPI2, false>, Filter},
    {"socketio-0.9", MakeSocketIO<ioAPI0, true>, Filter},
    {"socketio-handshake-eio3", MakeSocketIOHandShake<ioAPI1>, HandShake},
    {"socketio-handshake-eio4", MakeSocketIOHandShake<ioAPI3>, HandShake},
    {"socketio-handshake-0.9", MakeSocketIOHandShake<ioAPI0>, HandShake},
    {"fxcm", MakeFXCM, Filter},
    {"binance", MakeBinance, Filter},
    {"bitmex", MakeBitmex, Notify},
    {"coinbase", MakeCoinbase, Notify},
    {"ftx", MakeFTX, Notify},
    {"okx", MakeOKX, Notify},
    {"cex", MakeCex, Notify},
    {"huobi", MakeHuobi, Notify},
    {"huobi-gzipped", MakeHuobi, Gzipped},
    {"xtb", MakeXTB, Notify},
    {"bitfinex", MakeBitfinex, Notify},
    {"blockchain", MakeBlockchain, Notify},
};
constexpr size_t kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

// Runs one notification as the client's read thread does: the system's exceptions
// are the client's to report; anything else escapes and stops the run.
template <class F>
void AsClient(F&& aNotify) {
  try {
    aNotify();
  } catch (const Exception& E) {
    Touch(E.Message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return 0;
  const TEntry& entry = kEntries[aData[0] % kEntryCount];
  const uint8_t binaryMask = aData[1];
  const std::string_view rest(reinterpret_cast<const char*>(aData + 2), aSize - 2);

  TComponentPtr<TvrxWSAPI_client> api = entry.Make();
  auto connection = std::make_shared<TFuzzConnection>();
  AsClient([&] { api->DoNotifyConnect(connection); });
  size_t index = 0;
  for (size_t pos = 0; pos <= rest.size(); ++index) {
    const size_t end = std::min(rest.find('\xff', pos), rest.size());
    const std::string_view message = rest.substr(pos, end - pos);
    pos = end + 1;
    const bool binary = index < 8 && (binaryMask >> index & 1);
    if (binary) {
      connection->MsgBinaryReceived() = TvrxBytesStream(TBytes(message.begin(), message.end()));
      connection->MsgBinaryReceived().SetPosition(0);
    } else {
      connection->MsgReceived.assign(message);
    }
    AsClient([&] { entry.Feed(*api, connection, binary); });
  }
  connection->SetCloseCode(1000);
  AsClient([&] { api->DoNotifyDisconnect(connection); });
  return 0;
}
