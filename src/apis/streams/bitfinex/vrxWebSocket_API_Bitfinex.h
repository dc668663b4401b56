// The Bitfinex version 2 stream on a WebSocket client (TvrxWS_API_Bitfinex).
//
// Event style. Control messages are JSON objects with a member "event"; channel data
// are JSON arrays ([chanId, ...], the heart-beat [chanId,"hb"] included), which reach
// OnBitfinexUpdate as they came, unparsed. Events read, by exact name:
// - "subscribed": OnBitfinexSubscribed with the channel, its id and either the
//   symbol and pair (ticker, trades, book) or the key (candles);
// - "unsubscribed", "auth", "unauth": their events with status and channel id ("auth"
//   also with the code and message of a refusal);
// - "info": with a "code", OnBitfinexInfoMsg (code and "msg"); else with a "version",
//   OnBitfinexConnect. Code 20051 ("Stop/Restart Websocket Server (please
//   reconnect)") then ends this connection and, once it is gone and the restart delay
//   has passed, activates the client again. 20060/20061 (maintenance begins / ends) are only reported: the channel
//   ids are the caller's, so subscribing again after 20061 is the caller's too;
// - "ping" with a "cid": answered {"event":"pong", "ts":<Unix ms>, "cid":<cid>}, no
//   event;
// - "error": OnBitfinexError with status, channel id, code and "msg";
// - "pong" and "conf" (the answers to Ping and Configuration): OnMessage, so the
//   caller sees them;
// - any other event: nothing.
// Everything else (objects without "event", texts that are not JSON) reaches OnMessage
// unchanged; with RawMessages set every text does.
//
// Requests are text templates with every inserted text JSON-escaped and numbers as
// numbers. The API signs nothing: Authenticate sends the key, payload, nonce and
// signature the caller computed ("authSig" is hidden in traffic logs with the key).
//
// Threading: received texts are handled where the client delivers them (the read
// thread, or the main thread when events are queued or synchronised), one at a time;
// the operations write from the caller's thread through the client, which serialises
// writes. The reconnect after 20051 ends the connection from a one-shot thread and
// activates the client through its own one-shot thread (Start), from a timer thread
// once the restart delay has passed.
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/base/vrxBase_OnceTimer.h"
#include "core/component/vrxWebSocket_API.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vrx {

inline constexpr const char* kvrxBitfinexEndpoint = "wss://api.bitfinex.com/ws/2/";
// The info code by which the service asks its clients to reconnect.
inline constexpr const char* kvrxBitfinexRestartCode = "20051";

// Scoped: the published header gathers every service's enumerations.
enum class TvrxWSBitfinexPrecision : uint8_t { P0, P1, P2, P3 };
enum class TvrxWSBitfinexFrequency : uint8_t { F0, F1 };

// ---- Pure parts ----

std::string vrxBitfinexPrecisionText(TvrxWSBitfinexPrecision aValue);  // "P0" .. "P3"
std::string vrxBitfinexFrequencyText(TvrxWSBitfinexFrequency aValue);  // "F0", "F1"
// The local time of day of aUnixMs as the number hhnnsszzz (no leading zeros: a JSON
// number).
int64_t vrxBitfinexPingCid(int64_t aUnixMs);
// {"event":"ping", "cid":<aCid>}
std::string vrxBitfinexPingText(int64_t aCid);
// {"event":"pong", "ts":<aUnixMs>, "cid":<aCid>}: aCid is JSON text (a number, or a
// string with its quotes).
std::string vrxBitfinexPongText(int64_t aUnixMs, const std::string& aCid);
// {"event": "subscribe", "channel": "book", "symbol": "<symbol>", "prec": "P0", "freq": "F0", "len": "25"}
std::string vrxBitfinexOrderBookText(const std::string& aSymbol, TvrxWSBitfinexPrecision aPrecision,
                                     TvrxWSBitfinexFrequency aFrequency, int32_t aLength);

// What a received text means to the API.
enum class TvrxBitfinexMessageKind : uint8_t {
  None,          // to OnMessage as it came
  Update,        // a channel array
  Subscribed,
  UnSubscribed,
  Auth,
  Unauth,
  Info,          // an info message with a code
  Connect,       // the welcome: an info message with a version
  Ping,          // the service's ping with a cid: answered
  Error,
  Answer,        // "pong", "conf": to OnMessage
  Ignored        // read and dropped
};
struct TvrxBitfinexMessage {
  TvrxBitfinexMessageKind Kind = TvrxBitfinexMessageKind::None;
  std::string Channel;
  int32_t ChanId = 0;
  std::string Symbol, Pair, Key;  // subscribed
  std::string Status;             // unsubscribed, auth, unauth, error
  std::string Code;               // info (as text), auth and error (see CodeNumber)
  int32_t CodeNumber = 0;
  std::string Msg;                // info, auth, error
  std::string Version;            // connect
  std::string Cid;                // ping: the cid as JSON text
};
TvrxBitfinexMessage vrxBitfinexClassify(std::string_view aText);

// A connection that lasted this long ends a row of restart requests.
inline constexpr int64_t kvrxBitfinexSteadyConnectionMs = 60000;

// The wait before each reconnect the service asks for: an endpoint that asks on every
// connect must not get a connection storm. aBaseMs, doubled on each request in a row,
// up to aMaxMs; a connection that lasted kvrxBitfinexSteadyConnectionMs starts the row
// again. Times are monotonic milliseconds. Not guarded: its owner holds a lock.
class TvrxBitfinexRestartDelay {
public:
  // A connection opened at aNowMs.
  void Connected(int64_t aNowMs);
  // The service asked for a reconnect at aNowMs: the wait before it.
  int32_t Next(int64_t aNowMs, int32_t aBaseMs, int32_t aMaxMs);

private:
  int32_t FInRow = 0;
  int64_t FConnectedMs = 0;
};

using TvrxWSBitfinexAuthEvent = std::function<void(TComponent* Sender, const std::string& Status, int32_t ChanId,
                                                   int32_t Code, const std::string& Msg)>;
using TvrxWSBitfinexConnectEvent = std::function<void(TComponent* Sender, const std::string& Version)>;
// Msg: the service's text of the error ("msg").
using TvrxWSBitfinexErrorEvent = std::function<void(TComponent* Sender, const std::string& Status, int32_t ChanId,
                                                    int32_t Code, const std::string& Msg)>;
using TvrxWSBifinexInfoMessageEvent =
    std::function<void(TComponent* Sender, const std::string& Code, const std::string& Msg)>;
using TvrxWSBitfinexSubscribedEvent =
    std::function<void(TComponent* Sender, const std::string& Channel, int32_t ChanId, const std::string& Symbol,
                       const std::string& Pair, const std::string& Key)>;
using TvrxWSBitfinexUnauthEvent = std::function<void(TComponent* Sender, const std::string& Status, int32_t ChanId)>;
using TvrxWSBitfinexUnSubscribedEvent =
    std::function<void(TComponent* Sender, const std::string& Status, int32_t ChanId)>;
using TvrxWSBitfinexUpdate = std::function<void(TComponent* Sender, const std::string& Data)>;

class TvrxWS_API_Bitfinex : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Bitfinex(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Bitfinex"; }

  // Milliseconds since 1970-01-01 UTC: the cid of Ping (as local time of day) and the
  // "ts" of the answer to the service's ping.
  TvrxRESTClock Clock = vrxRESTUnixMs;
  // The stream URL: the service's by default, a deployment or a test points it
  // elsewhere. Read when the API is attached to a client (set it before).
  std::string Endpoint = kvrxBitfinexEndpoint;
  // The wait before the reconnect after 20051, and its ceiling (TvrxBitfinexRestartDelay).
  int32_t RestartDelayMs = 1000;
  int32_t RestartMaxDelayMs = 60000;

  TvrxWSBitfinexAuthEvent OnBitfinexAuth;
  TvrxWSBitfinexConnectEvent OnBitfinexConnect;
  TvrxWSBitfinexErrorEvent OnBitfinexError;
  TvrxWSBifinexInfoMessageEvent OnBitfinexInfoMsg;
  TvrxWSBitfinexSubscribedEvent OnBitfinexSubscribed;
  TvrxWSBitfinexUnauthEvent OnBitfinexUnauth;
  TvrxWSBitfinexUnSubscribedEvent OnBitfinexUnSubscribed;
  TvrxWSBitfinexUpdate OnBitfinexUpdate;

  // Each writes through the attached client; nothing without one.
  void Ping();
  // aFlags: the sum of the service's configuration flags (8 decimals as strings, 32
  // times as strings, 32768 time stamps in milliseconds, 65536 sequence numbers,
  // 131072 book checksums).
  void Configuration(int32_t aFlags);
  void Authenticate(const std::string& aAPIKey, const std::string& aAuthPayload, const std::string& aAuthNonce,
                    const std::string& aAuthSig);
  void UnAuthenticate();
  // aSymbol: "tBTCUSD" (a trading pair), "fUSD" (a funding currency).
  void SubscribeTicker(const std::string& aSymbol);
  void UnSubscribeTicker(int32_t aChanId);
  void SubscribeTrades(const std::string& aSymbol);
  void UnSubscribeTrades(int32_t aChanId);
  void SubscribeOrderBook(const std::string& aSymbol, TvrxWSBitfinexPrecision aPrecision,
                          TvrxWSBitfinexFrequency aFrequency, int32_t aLength);
  void UnSubscribeOrderBook(int32_t aChanId);
  void SubscribeRawOrderBook(const std::string& aSymbol);
  void UnSubscribeRawOrderBook(int32_t aChanId);
  // aKey: "trade:1m:tBTCUSD".
  void SubscribeCandles(const std::string& aKey);
  void UnSubscribeCandles(int32_t aChanId);

  // Endpoint.
  std::string GetURL() override;
  // A connection ended after the service asked for a reconnect is followed by a new
  // activation of the client.
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;

protected:
  void BeforeDestroy() override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  virtual void DoWriteData(const std::string& aText);
  // The service asked for a reconnect: ends aConnection (not from this thread: ending
  // it waits for the read thread, which may be this one); DoNotifyDisconnect then
  // activates the client again. Nothing without a client.
  virtual void DoReconnect(const TvrxWSConnectionPtr& aConnection);

  virtual void DoEventBitfinexConnect(const std::string& aVersion);
  virtual void DoEventAuth(const std::string& aStatus, int32_t aChanId, int32_t aCode, const std::string& aMsg);
  virtual void DoEventUnauth(const std::string& aStatus, int32_t aChanId);
  virtual void DoEventInfoMsg(const std::string& aCode, const std::string& aMsg);
  virtual void DoEventSubscribed(const std::string& aChannel, int32_t aChanId, const std::string& aSymbol,
                                 const std::string& aPair, const std::string& aKey);
  virtual void DoEventUnSubscribed(const std::string& aStatus, int32_t aChanId);
  virtual void DoEventUpdate(const std::string& aText);
  // The service's refusal; the component's DoEventError (a connection's error) stays.
  using TvrxWSAPI_client::DoEventError;
  virtual void DoEventError(const std::string& aStatus, int32_t aChanId, int32_t aCode, const std::string& aMsg);

private:
  int64_t Now() const { return Clock ? Clock() : vrxRESTUnixMs(); }

  // Activates the client after aDelayMs (at once for 0), unless it was activated or
  // deactivated since its activation count was aActivations.
  void StartRestartTimer(int32_t aDelayMs, uint64_t aActivations);

  std::mutex FReconnectLock;
  // The connection ended at the service's request; read thread and one-shot thread.
  std::weak_ptr<TvrxWSConnection> FReconnecting;
  TvrxBitfinexRestartDelay FRestartDelay;
  int32_t FRestartWaitMs = 0;
  uint64_t FRestartActivations = 0;
  TvrxOnceTimer FRestartTimer;
};

}  // namespace vrx
