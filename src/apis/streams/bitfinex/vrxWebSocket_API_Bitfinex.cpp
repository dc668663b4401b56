/*
 * Builds the texts this API writes to the service (subscribe, unsubscribe, auth, conf, ping and
 * pong), sorts each incoming text into a message kind with vrxBitfinexClassify, and DoEventMessage
 * hands each kind to its own event. An info message whose code is kvrxBitfinexRestartCode starts a
 * reconnect. DoReconnect marks the connection, closes it and defers the client's watchdog. The
 * matching DoNotifyDisconnect then has StartRestartTimer start the client again after a delay from
 * TvrxBitfinexRestartDelay, which doubles while connections keep dying early. FReconnectLock
 * guards the marked connection, the wait and the activation snapshot, so a restart only runs if
 * the caller has not connected or disconnected in between.
 */
#include "apis/streams/bitfinex/vrxWebSocket_API_Bitfinex.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"

#include "connections/client/vrxWebSocket_Client.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_OnceTimer.h"
#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <ctime>

namespace vrx {

namespace {

// The credential members of the authentication: "authSig" holds none of the words
// the redaction knows by itself; "apiKey" is named so the intent stays when the
// shared list changes.
struct TBitfinexLogSecrets {
  // Adds both member names to the log redaction once; the API constructor holds the only instance
  // as a function-local static.
  TBitfinexLogSecrets() { vrxAddLogSecretNames({"authSig", "apiKey"}); }
};

// An integer member; 0 when absent or not an integer the event can carry.
int32_t MemberInt(const TvrxJSON& aDoc, std::string_view aName) {
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  // Only a number or a string is read; a string is unescaped first, so "chanId":"10" gives 10 like
  // "chanId":10, and text that is not an integer falls back to 0 through StrToIntDef.
  if (!aDoc.FindText(aName, value, &type) || (type != vrxJSONNumber && type != vrxJSONString)) return 0;
  return StrToIntDef(type == vrxJSONString ? vrxJSONUnescape(value) : std::string(value), 0);
}

// The cid as JSON text for the pong: a number as it came, anything else as a string.
std::string CidJSON(const TvrxJSON& aDoc) {
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  // A numeric cid is echoed byte for byte in the pong; any other value goes through
  // vrxAPIMemberText and is quoted, e.g. abc becomes "abc".
  if (aDoc.FindText("cid", value, &type) && type == vrxJSONNumber) return std::string(value);
  return vrxJSONQuoted(vrxAPIMemberText(aDoc, "cid"));
}

using TKind = TvrxBitfinexMessageKind;

// Fills m from the event's name; any name not listed here leaves the kind Ignored, so nothing
// reaches the user for it.
void ReadEvent(const TvrxJSON& aDoc, const std::string& aEvent, TvrxBitfinexMessage& m) {
  if (aEvent == "subscribed") {
    m.Kind = TKind::Subscribed;
    m.Channel = vrxAPIMemberText(aDoc, "channel");
    m.ChanId = MemberInt(aDoc, "chanId");
    // A subscription answer names either a symbol with its pair or a key; with neither, all three
    // stay empty.
    if (vrxAPIHasMember(aDoc, "symbol")) {
      m.Symbol = vrxAPIMemberText(aDoc, "symbol");
      m.Pair = vrxAPIMemberText(aDoc, "pair");
    } else if (vrxAPIHasMember(aDoc, "key")) {
      m.Key = vrxAPIMemberText(aDoc, "key");
    }
  } else if (aEvent == "unsubscribed" || aEvent == "unauth") {
    m.Kind = aEvent == "unauth" ? TKind::Unauth : TKind::UnSubscribed;
    m.Status = vrxAPIMemberText(aDoc, "status");
    m.ChanId = MemberInt(aDoc, "chanId");
  } else if (aEvent == "auth" || aEvent == "error") {
    m.Kind = aEvent == "auth" ? TKind::Auth : TKind::Error;
    m.Status = vrxAPIMemberText(aDoc, "status");
    m.ChanId = MemberInt(aDoc, "chanId");
    m.Code = vrxAPIMemberText(aDoc, "code");
    // The code is kept both as text and as a number, and a code that is not an integer gives
    // CodeNumber 0.
    m.CodeNumber = MemberInt(aDoc, "code");
    m.Msg = vrxAPIMemberText(aDoc, "msg");
  } else if (aEvent == "info") {
    // An info with a code goes to the info event. One with a version is the greeting after a
    // connect, and one with neither is dropped.
    if (vrxAPIHasMember(aDoc, "code")) {
      m.Kind = TKind::Info;
      m.Code = vrxAPIMemberText(aDoc, "code");
      // The service's member is "msg"; "message" is read where it is missing.
      m.Msg = vrxAPIHasMember(aDoc, "msg") ? vrxAPIMemberText(aDoc, "msg") : vrxAPIMemberText(aDoc, "message");
    } else if (vrxAPIHasMember(aDoc, "version")) {
      m.Kind = TKind::Connect;
      m.Version = vrxAPIMemberText(aDoc, "version");
    } else {
      m.Kind = TKind::Ignored;
    }
  } else if (aEvent == "ping") {
    // A ping without a cid gets no pong.
    if (vrxAPIHasMember(aDoc, "cid")) {
      m.Kind = TKind::Ping;
      m.Cid = CidJSON(aDoc);
    } else {
      m.Kind = TKind::Ignored;
    }
  } else if (aEvent == "pong" || aEvent == "conf") {
    // Pong and conf answers pass to the client's OnMessage as they came.
    m.Kind = TKind::Answer;
  } else {
    m.Kind = TKind::Ignored;
  }
}

std::string SubscribeText(const char* aChannel, const char* aMember, const std::string& aValue) {
  // Only aValue is quoted; aChannel and aMember go in as written, so callers pass literals.
  return std::string("{\"event\": \"subscribe\", \"channel\": \"") + aChannel + "\", \"" + aMember +
         "\": " + vrxJSONQuoted(aValue) + "}";
}

std::string UnSubscribeText(const char* aChannel, int32_t aChanId) {
  return std::string("{\"event\": \"unsubscribe\", \"channel\": \"") + aChannel +
         "\", \"chanId\": " + std::to_string(aChanId) + "}";
}

}  // namespace

// ---- Pure parts ----

std::string vrxBitfinexPrecisionText(TvrxWSBitfinexPrecision aValue) {
  switch (aValue) {
    case TvrxWSBitfinexPrecision::P0: return "P0";
    case TvrxWSBitfinexPrecision::P1: return "P1";
    case TvrxWSBitfinexPrecision::P2: return "P2";
    case TvrxWSBitfinexPrecision::P3: return "P3";
  }
  // Reached only for a value outside the enumeration.
  return "P0";
}

std::string vrxBitfinexFrequencyText(TvrxWSBitfinexFrequency aValue) {
  // Any value but F1 gives F0.
  return aValue == TvrxWSBitfinexFrequency::F1 ? "F1" : "F0";
}

// The cid is the local wall-clock time as digits HHMMSSmmm: 13:05:09.123 gives
// ((13*100+5)*100+9)*1000+123 = 130509123.
int64_t vrxBitfinexPingCid(int64_t aUnixMs) {
  const std::time_t seconds = std::time_t(aUnixMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return ((int64_t(local.tm_hour) * 100 + local.tm_min) * 100 + local.tm_sec) * 1000 + aUnixMs % 1000;
}

std::string vrxBitfinexPingText(int64_t aCid) { return "{\"event\":\"ping\", \"cid\":" + std::to_string(aCid) + "}"; }

std::string vrxBitfinexPongText(int64_t aUnixMs, const std::string& aCid) {
  // aCid is inserted as JSON text, already quoted or numeric as CidJSON made it.
  return "{\"event\":\"pong\", \"ts\":" + std::to_string(aUnixMs) + ", \"cid\":" + aCid + "}";
}

std::string vrxBitfinexOrderBookText(const std::string& aSymbol, TvrxWSBitfinexPrecision aPrecision,
                                     TvrxWSBitfinexFrequency aFrequency, int32_t aLength) {
  // The service documents "len" as a string ("1", "25", "100", "250").
  return "{\"event\": \"subscribe\", \"channel\": \"book\", \"symbol\": " + vrxJSONQuoted(aSymbol) + ", \"prec\": \"" +
         vrxBitfinexPrecisionText(aPrecision) + "\", \"freq\": \"" + vrxBitfinexFrequencyText(aFrequency) +
         "\", \"len\": \"" + std::to_string(aLength) + "\"}";
}

TvrxBitfinexMessage vrxBitfinexClassify(std::string_view aText) {
  TvrxBitfinexMessage m;
  // A text opening with "[" is a channel update and is passed on without being parsed.
  if (!aText.empty() && aText.front() == '[') {
    m.Kind = TKind::Update;
    return m;
  }
  TvrxJSON doc;
  doc.Read(aText);
  // An array, a text that does not read as one whole JSON value, or one without "event" returns m
  // as constructed, which DoEventMessage hands to OnMessage.
  if (doc.GetIsArray() || doc.LastRead() != jrWhole || !vrxAPIHasMember(doc, "event")) return m;
  ReadEvent(doc, vrxAPIMemberText(doc, "event"), m);
  return m;
}

void TvrxBitfinexRestartDelay::Connected(int64_t aNowMs) { FConnectedMs = aNowMs; }

// An idle period of at least kvrxBitfinexSteadyConnectionMs since the last connect resets the row.
// The base is clamped to 0..max and doubled once per earlier restart in the row. With base 1000
// and max 8000, successive calls give 1000, 2000, 4000, 8000, 8000, because FInRow stops growing
// once the ceiling is reached. A negative max gives 0.
int32_t TvrxBitfinexRestartDelay::Next(int64_t aNowMs, int32_t aBaseMs, int32_t aMaxMs) {
  if (aNowMs - FConnectedMs >= kvrxBitfinexSteadyConnectionMs) FInRow = 0;
  const int64_t ceiling = std::max(aMaxMs, 0);
  int64_t delay = std::clamp<int64_t>(aBaseMs, 0, ceiling);
  // The loop stops at the ceiling, so doubling an int32 value cannot overflow the int64.
  for (int32_t i = 0; i < FInRow && delay < ceiling; ++i) delay = std::min(delay * 2, ceiling);
  if (delay < ceiling) ++FInRow;
  return int32_t(delay);
}

// ---- The API ----

TvrxWS_API_Bitfinex::TvrxWS_API_Bitfinex(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {
  // The static is built once, on the first construction, and the redaction names stay for the
  // whole process.
  static TBitfinexLogSecrets secrets;
}

void TvrxWS_API_Bitfinex::BeforeDestroy() {
  // No connection delivers into this object, and no timer starts its client, while it
  // takes itself apart.
  LeaveComponents();
  // Stopped before the base tears down, so a pending restart cannot call Start on a client being
  // freed.
  FRestartTimer.Stop();
  TvrxWSAPI_client::BeforeDestroy();
}

// The endpoint as set, with no path appended.
std::string TvrxWS_API_Bitfinex::GetURL() { return Endpoint; }

void TvrxWS_API_Bitfinex::DoWriteData(const std::string& aText) {
  // Without a client the text is dropped and nothing is reported.
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_Bitfinex::Ping() { DoWriteData(vrxBitfinexPingText(vrxBitfinexPingCid(Now()))); }

void TvrxWS_API_Bitfinex::Configuration(int32_t aFlags) {
  // The flags are written as a decimal number.
  DoWriteData("{\"event\": \"conf\", \"flags\": " + std::to_string(aFlags) + "}");
}

void TvrxWS_API_Bitfinex::Authenticate(const std::string& aAPIKey, const std::string& aAuthPayload,
                                       const std::string& aAuthNonce, const std::string& aAuthSig) {
  // The credentials go into the text as given; "apiKey" and "authSig" are among the redacted log
  // names.
  DoWriteData("{\"apiKey\": " + vrxJSONQuoted(aAPIKey) +
              ", \"event\": \"auth\", \"authPayload\": " + vrxJSONQuoted(aAuthPayload) +
              ", \"authNonce\": " + vrxJSONQuoted(aAuthNonce) + ", \"authSig\": " + vrxJSONQuoted(aAuthSig) + " }");
}

void TvrxWS_API_Bitfinex::UnAuthenticate() { DoWriteData("{\"event\": \"unauth\"}"); }

void TvrxWS_API_Bitfinex::SubscribeTicker(const std::string& aSymbol) {
  DoWriteData(SubscribeText("ticker", "symbol", aSymbol));
}
void TvrxWS_API_Bitfinex::UnSubscribeTicker(int32_t aChanId) { DoWriteData(UnSubscribeText("ticker", aChanId)); }
void TvrxWS_API_Bitfinex::SubscribeTrades(const std::string& aSymbol) {
  DoWriteData(SubscribeText("trades", "symbol", aSymbol));
}
void TvrxWS_API_Bitfinex::UnSubscribeTrades(int32_t aChanId) { DoWriteData(UnSubscribeText("trades", aChanId)); }
void TvrxWS_API_Bitfinex::SubscribeOrderBook(const std::string& aSymbol, TvrxWSBitfinexPrecision aPrecision,
                                             TvrxWSBitfinexFrequency aFrequency, int32_t aLength) {
  DoWriteData(vrxBitfinexOrderBookText(aSymbol, aPrecision, aFrequency, aLength));
}
void TvrxWS_API_Bitfinex::UnSubscribeOrderBook(int32_t aChanId) { DoWriteData(UnSubscribeText("book", aChanId)); }
void TvrxWS_API_Bitfinex::SubscribeRawOrderBook(const std::string& aSymbol) {
  // The raw book names precision R0 and carries neither frequency nor length.
  DoWriteData("{\"event\": \"subscribe\", \"channel\": \"book\", \"symbol\": " + vrxJSONQuoted(aSymbol) +
              ", \"prec\": \"R0\"}");
}
// The raw book uses the "book" channel, so its unsubscribe text is the same.
void TvrxWS_API_Bitfinex::UnSubscribeRawOrderBook(int32_t aChanId) { UnSubscribeOrderBook(aChanId); }
void TvrxWS_API_Bitfinex::SubscribeCandles(const std::string& aKey) {
  DoWriteData(SubscribeText("candles", "key", aKey));
}
void TvrxWS_API_Bitfinex::UnSubscribeCandles(int32_t aChanId) { DoWriteData(UnSubscribeText("candles", aChanId)); }

void TvrxWS_API_Bitfinex::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // With RawMessages every text reaches OnMessage unsorted. No ping gets a pong and no restart
  // code reconnects.
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
    return;
  }
  const TvrxBitfinexMessage m = vrxBitfinexClassify(Text);
  switch (m.Kind) {
    case TKind::None:
    case TKind::Answer: TvrxWSAPI_client::DoEventMessage(Connection, Text); break;
    case TKind::Update: DoEventUpdate(Text); break;
    case TKind::Subscribed: DoEventSubscribed(m.Channel, m.ChanId, m.Symbol, m.Pair, m.Key); break;
    case TKind::UnSubscribed: DoEventUnSubscribed(m.Status, m.ChanId); break;
    case TKind::Auth: DoEventAuth(m.Status, m.ChanId, m.CodeNumber, m.Msg); break;
    case TKind::Unauth: DoEventUnauth(m.Status, m.ChanId); break;
    case TKind::Info:
      DoEventInfoMsg(m.Code, m.Msg);
      // The user's info event runs first; a restart code then starts the reconnect on the
      // connection that sent it.
      if (m.Code == kvrxBitfinexRestartCode) DoReconnect(Connection);
      break;
    case TKind::Connect: DoEventBitfinexConnect(m.Version); break;
    // Answered at once, with this side's time and the cid echoed.
    case TKind::Ping: DoWriteData(vrxBitfinexPongText(Now(), m.Cid)); break;
    case TKind::Error: DoEventError(m.Status, m.ChanId, m.CodeNumber, m.Msg); break;
    case TKind::Ignored: break;
  }
}

// ---- Reconnect at the service's request ----

void TvrxWS_API_Bitfinex::DoReconnect(const TvrxWSConnectionPtr& aConnection) {
  // Without a client or a connection nothing is marked, and no restart follows.
  if (!Client() || !aConnection) return;
  {
    std::lock_guard lock(FReconnectLock);
    // FReconnecting is weak, so the mark does not keep the old connection alive. It is compared
    // with lock() when the disconnect arrives.
    FReconnecting = aConnection;
    const int64_t now = vrxMonotonicMs();
    FRestartWaitMs = FRestartDelay.Next(now, RestartDelayMs, RestartMaxDelayMs);
    // The client's watchdog, armed or not, waits as long.
    Client()->DeferReconnect(now + FRestartWaitMs);
    // A Disconnect or Connect of the caller from now on cancels the reconnect.
    auto* client = dynamic_cast<TvrxWSClient*>(Client());
    // The activation count at this moment; the restart runs only if it still matches, so any
    // Connect or Disconnect made later by the caller cancels it.
    FRestartActivations = client ? client->Activations() : 0;
  }
  // Our close frame goes out whatever the client's CleanDisconnect says: the service
  // sees an orderly goodbye, and the link goes after it.
  EndAside(
      [aConnection] {
        aConnection->Close(1000);
        // The close frame goes first, then the link is dropped, both with code 1000.
        aConnection->Disconnect(1000);
      },
      "BitfinexReconnect");
}

void TvrxWS_API_Bitfinex::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  {
    std::lock_guard lock(FReconnectLock);
    // The connect time lets Next reset the row once a connection has lasted long enough.
    FRestartDelay.Connected(vrxMonotonicMs());
  }
  TvrxWSAPI_client::DoNotifyConnect(Connection);
}

void TvrxWS_API_Bitfinex::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  bool reconnect = false;
  int32_t waitMs = 0;
  uint64_t activations = 0;
  {
    std::lock_guard lock(FReconnectLock);
    // Only the disconnect of the marked connection restarts. The mark is cleared so a second
    // notice for it cannot start twice, and disconnects of other connections leave the mark alone.
    if (Connection && FReconnecting.lock() == Connection) {
      FReconnecting.reset();
      reconnect = true;
      waitMs = FRestartWaitMs;
      activations = FRestartActivations;
    }
  }
  TvrxWSAPI_client::DoNotifyDisconnect(Connection);
  // The base is told of the disconnect first, and the restart is scheduled outside the lock.
  if (reconnect) StartRestartTimer(waitMs, activations);
}

void TvrxWS_API_Bitfinex::StartRestartTimer(int32_t aDelayMs, uint64_t aActivations) {
  // Any restart still pending is stopped, so at most one is armed.
  FRestartTimer.Stop();
  // Through the client's own one-shot thread: this may run inside the old link's
  // teardown, which an activation in this thread would free under it.
  auto start = [this, aActivations] {
    auto* client = dynamic_cast<TvrxWSClient*>(Client());
    // A client that is not a TvrxWSClient, or whose activation count moved, is not started.
    if (client && client->Activations() == aActivations) client->Start();
  };
  if (aDelayMs <= 0) return start();
  FRestartTimer.Start(aDelayMs, start, "BitfinexRestart");
}

// ---- Events ----

void TvrxWS_API_Bitfinex::DoEventBitfinexConnect(const std::string& aVersion) {
  // Each event here is raised only when a handler is assigned, with this API as Sender.
  if (OnBitfinexConnect) OnBitfinexConnect(this, aVersion);
}
void TvrxWS_API_Bitfinex::DoEventAuth(const std::string& aStatus, int32_t aChanId, int32_t aCode,
                                      const std::string& aMsg) {
  if (OnBitfinexAuth) OnBitfinexAuth(this, aStatus, aChanId, aCode, aMsg);
}
void TvrxWS_API_Bitfinex::DoEventUnauth(const std::string& aStatus, int32_t aChanId) {
  if (OnBitfinexUnauth) OnBitfinexUnauth(this, aStatus, aChanId);
}
void TvrxWS_API_Bitfinex::DoEventInfoMsg(const std::string& aCode, const std::string& aMsg) {
  if (OnBitfinexInfoMsg) OnBitfinexInfoMsg(this, aCode, aMsg);
}
void TvrxWS_API_Bitfinex::DoEventSubscribed(const std::string& aChannel, int32_t aChanId, const std::string& aSymbol,
                                            const std::string& aPair, const std::string& aKey) {
  if (OnBitfinexSubscribed) OnBitfinexSubscribed(this, aChannel, aChanId, aSymbol, aPair, aKey);
}
void TvrxWS_API_Bitfinex::DoEventUnSubscribed(const std::string& aStatus, int32_t aChanId) {
  if (OnBitfinexUnSubscribed) OnBitfinexUnSubscribed(this, aStatus, aChanId);
}
void TvrxWS_API_Bitfinex::DoEventUpdate(const std::string& aText) {
  if (OnBitfinexUpdate) OnBitfinexUpdate(this, aText);
}
void TvrxWS_API_Bitfinex::DoEventError(const std::string& aStatus, int32_t aChanId, int32_t aCode,
                                       const std::string& aMsg) {
  if (OnBitfinexError) OnBitfinexError(this, aStatus, aChanId, aCode, aMsg);
}

}  // namespace vrx
