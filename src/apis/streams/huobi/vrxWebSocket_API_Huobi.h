// The Huobi streaming API (TvrxWS_API_Huobi) on a WebSocket client: the market stream
// ("/ws") or the account stream ("/ws/v1") of the service's host, every received
// message a gzip-compressed binary frame holding one JSON text.
//
// Received: each binary frame is inflated (at most Huobi.MaxMessageBytes), then the
// service's "ping" is answered with a "pong" carrying the same value, "ch" updates
// raise OnHuobiUpdate, "status" answers OnHuobiSubscribed, OnHuobiUnSubscribed or
// OnHuobiError, and an "auth" answer sets Authenticated. A frame that is not gzip
// data, or that inflates past the limit, raises OnException with the zlib error and
// closes the connection (1007, 1009): nothing of it is delivered. Text frames are not
// the service's and go to OnMessage as they came.
//
// Sent: subscriptions, requests and the signed authentication, every inserted value
// JSON-escaped so that a symbol or a key can never add a member. The account
// operations (GetAccounts ... GetOrdersDetail) authenticate first; they run only on a
// client connected to the account endpoint, since the service authenticates that
// connection alone, and raise EvrxHuobiEndpoint elsewhere rather than hand the key and
// its signature to the market stream.
//
// Threading: received frames are handled one at a time where the client delivers its
// binary notifications; the public operations run on the caller's thread and write
// through the client's WriteData. Authenticated may be read from any thread.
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

enum TvrxWSHuobiPeriods : uint8_t {
  hup1Min, hup5Min, hup15Min, hup30Min, hup60Min, hup1Day, hup1Mon, hup1Week, hup1Year
};
enum TvrxWSHuobiDepths : uint8_t { hudStep0, hudStep1, hudStep2, hudStep3, hudStep4, hudStep5 };

std::string vrxHuobiPeriodText(TvrxWSHuobiPeriods aPeriod);
std::string vrxHuobiDepthText(TvrxWSHuobiDepths aDepth);

// An operation of the account stream on a connection to another endpoint.
VRX_DECLARE_EXCEPTION(EvrxHuobiEndpoint, Exception);
// A binary frame that is not gzip data or inflates past MaxMessageBytes (what
// OnException is given).
VRX_DECLARE_EXCEPTION(EvrxHuobiPayload, Exception);
inline constexpr const char* S_ERROR_HUOBI_ACCOUNT_ENDPOINT =
    "Huobi account operations need a connection to the account endpoint \"/ws/v1\"";
inline constexpr const char* S_ERROR_HUOBI_NOT_GZIP = "Huobi message is not gzip data: ";
inline constexpr const char* S_ERROR_HUOBI_TOO_BIG = "Huobi message inflates past MaxMessageBytes";
inline constexpr const char* kvrxHuobiAccountPath = "/ws/v1";
inline constexpr const char* kvrxHuobiMarketPath = "/ws";

// ---- Texts (pure, any thread) ----

// The request id made when none is given: the UTC time of aUnixMs as
// "yyyymmddhhnnsszzz" (17 digits).
std::string vrxHuobiRequestId(int64_t aUnixMs);
// {"ping": yyyymmddhhnnss} of aUnixMs (UTC), the 14 digits as a JSON number.
std::string vrxHuobiPingText(int64_t aUnixMs);
// {"sub"|"unsub"|"req": "<topic>", "id": "<id>"}; aVerb is one of those three.
std::string vrxHuobiTopicText(std::string_view aVerb, std::string_view aTopic, std::string_view aId);
// {"op": "<op>", "cid": "<id>", "topic": "<topic>"}: the account stream's "sub" and
// "req" messages.
std::string vrxHuobiOpText(std::string_view aOp, std::string_view aTopic, std::string_view aId);
inline std::string vrxHuobiOpSubText(std::string_view aTopic, std::string_view aId) {
  return vrxHuobiOpText("sub", aTopic, aId);
}

struct TvrxHuobiAuthentication {
  std::string Timestamp;    // UTC "yyyy-mm-ddThh:nn:ss"
  std::string SigningText;  // the four lines that are signed
  std::string Signature;    // Base64 of the HMAC-SHA256 of SigningText under the secret
  std::string Text;         // the "auth" message
};
// The authentication for a connection to aHost (the account endpoint's host, lower
// case in the signed text) at aUnixMs: the signed text is
// "GET\n<host>\n/ws/v1\nAccessKeyId=<key>&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=<T>"
// with the values percent-encoded (":" as "%3A").
TvrxHuobiAuthentication vrxHuobiAuthentication(std::string_view aKey, std::string_view aSecret, std::string_view aHost,
                                               int64_t aUnixMs);

enum TvrxHuobiPayloadStatus : uint8_t { hupsOk, hupsNotGzip, hupsTooBig };
// Inflates one gzip member into aText. Past aMaxBytes of output (0: no bound) the
// result is hupsTooBig, found before more than aMaxBytes + 64 KiB are held; data that
// is no complete gzip member (or is followed by other bytes) is hupsNotGzip. aText
// is empty on failure, aDetail says what was wrong.
TvrxHuobiPayloadStatus vrxHuobiInflate(std::string_view aData, int64_t aMaxBytes, std::string& aText,
                                       std::string& aDetail);

enum TvrxHuobiMessageKind : uint8_t {
  humNone,          // nothing to do: not JSON, an answer to a request, an unknown shape
  humPing,          // answer with Pong
  humUpdate,        // "ch"
  humError,         // "status": "error"
  humSubscribed,    // "status": "ok" with "subbed"
  humUnSubscribed,  // "status": "ok" with "unsubbed"
  humAuth,          // "op": "auth"
  humAccount        // the account stream's "op" "notify", "req", "sub" or "unsub": to OnMessage as it came
};
// What one inflated text is, with the members its event carries (texts unescaped;
// an absent member gives "").
struct TvrxHuobiMessage {
  TvrxHuobiMessageKind Kind = humNone;
  std::string Pong;    // humPing: {"pong": <the ping's value as it was sent>}, or for the
                       // account stream's {"op": "ping", "ts": n}: {"op": "pong", "ts": n}
  std::string Status;  // humError
  std::string Code;    // humError: "err-code"
  std::string Msg;     // humError: "err-msg"
  std::string Topic;   // humSubscribed, humUnSubscribed
  std::string Ts;      // humError, humSubscribed, humUnSubscribed
  bool AuthOk = false; // humAuth: "err-code" is the number 0
};
TvrxHuobiMessage vrxHuobiClassify(std::string_view aText);

// ---- Options ----

class TvrxWSHuobi_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSHuobi_Options)
  void Assign(const TPersistent& aSource) override;

  // The user's access key id and secret; the system holds none of its own.
  std::string Key;
  std::string Secret;
  // The service's host; the endpoints are "wss://" + Host + "/ws" (market data) and
  // + "/ws/v1" (account, with Account set).
  std::string Host = "api.huobi.pro";
  bool Account = false;
  // The largest inflated message taken; the WebSocket limit by default.
  int64_t MaxMessageBytes = 64ll * 1024 * 1024;
};

using TvrxWSHuobiErrorEvent =
    std::function<void(TComponent* Sender, const std::string& Id, const std::string& Code, const std::string& Msg,
                       const std::string& Ts)>;
using TvrxWSHuobiSubscribedEvent =
    std::function<void(TComponent* Sender, const std::string& Topic, const std::string& Ts)>;
using TvrxWSHuobiUnSubscribedEvent = TvrxWSHuobiSubscribedEvent;
using TvrxWSHuobiUpdateEvent = std::function<void(TComponent* Sender, const std::string& Data)>;

class TvrxWS_API_Huobi : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Huobi(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_Huobi"; }
  // The component's DoEventError (a connection's error text) beside the service's.
  using TvrxWSAPI_client::DoEventError;

  TvrxWSHuobi_Options& Huobi() { return FHuobi; }
  void SetHuobi(const TvrxWSHuobi_Options& aValue) { FHuobi.Assign(aValue); }
  // True once the service accepted the last authentication of this connection.
  bool Authenticated() const { return FAuthenticated.load(); }

  // Milliseconds since 1970-01-01 UTC: request ids, pings and the authentication time.
  TvrxRESTClock Clock = vrxRESTUnixMs;

  TvrxWSHuobiErrorEvent OnHuobiError;
  TvrxWSHuobiSubscribedEvent OnHuobiSubscribed;
  TvrxWSHuobiUnSubscribedEvent OnHuobiUnSubscribed;
  TvrxWSHuobiUpdateEvent OnHuobiUpdate;

  void Ping();
  void SubscribeKLine(const std::string& aSymbol, TvrxWSHuobiPeriods aPeriod);
  void UnSubscribeKLine(const std::string& aSymbol, TvrxWSHuobiPeriods aPeriod);
  void SubscribeMarketDepth(const std::string& aSymbol, TvrxWSHuobiDepths aDepth);
  void UnSubscribeMarketDepth(const std::string& aSymbol, TvrxWSHuobiDepths aDepth);
  void SubscribeTradeDetail(const std::string& aSymbol);
  void UnSubscribeTradeDetail(const std::string& aSymbol);
  void SubscribeMarketDetail(const std::string& aSymbol);
  void UnSubscribeMarketDetail(const std::string& aSymbol);
  void SubscribeMarketTickers();
  void UnSubscribeMarketTickers();
  // Account stream: the authentication, then the operation's own message at once
  // (without waiting for the answer). Raise EvrxHuobiEndpoint when the attached
  // client is not connected to "/ws/v1"; send nothing without a client.
  void GetAccounts(const std::string& aId);
  void GetOrders(const std::string& aSymbol, const std::string& aId);
  void GetAccountsList(const std::string& aId);
  void GetOrdersList(const std::string& aId);
  void GetOrdersDetail(const std::string& aId);

  // "wss://" + Host + "/ws", or "/ws/v1" with Huobi.Account.
  std::string GetURL() override;
  // Each heart-beat tick sends Ping instead of a WebSocket ping.
  bool DoKeepAlive() override;

protected:
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) override;

  virtual void DoSubscribe(const std::string& aTopic, const std::string& aId);
  virtual void DoUnSubscribe(const std::string& aTopic, const std::string& aId);
  virtual void DoRequest(const std::string& aTopic, const std::string& aId);
  virtual void DoEventSubscribed(const TvrxHuobiMessage& aMessage);
  virtual void DoEventUnSubscribed(const TvrxHuobiMessage& aMessage);
  virtual void DoEventUpdate(const std::string& aText);
  virtual void DoEventError(const TvrxHuobiMessage& aMessage);

  virtual void DoWriteData(const std::string& aText);
  virtual void DoWriteOpSub(const std::string& aTopic, const std::string& aId);
  // The account stream's request {"op": "req", ...}: it knows no {"req": ...}.
  virtual void DoWriteOpReq(const std::string& aTopic, const std::string& aId);
  // Sends the authentication; false (nothing sent) without a client.
  virtual bool DoAuthenticate();
  virtual void DoReadMessage(const TvrxWSConnectionPtr& Connection, const std::string& aText);

private:
  std::string NewId(const std::string& aId);
  int64_t Now() const;

  TvrxWSHuobi_Options FHuobi;
  std::atomic<bool> FAuthenticated{false};
};

}  // namespace vrx
