/*
 * Builds stream names and the JSON subscription texts for the service's WebSocket API, and keeps
 * the user data stream's listen key alive for spot and futures clients. Before a connect, the base
 * class sets the client's URL. When a user stream is wanted and an API key is set, it first POSTs
 * for a listen key and puts it into that URL. A timer then PUTs keep-alives. An expiry event read
 * from the stream, or a keep-alive answered with the unknown-key code, leads to RenewUserStream,
 * which fetches a new key and subscribes to it on the open connection. The key is shared by the
 * activating thread, the read thread and the timer under FKeyLock, and listen keys are hidden in
 * every text that reaches the log.
 */
#include "apis/streams/binance/vrxWebSocket_API_Binance.h"

#include "apis/rest/binance/vrxHTTP_API_Binance_Signing.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "http/vrxHTTP_Client.h"

#include <array>
#include <cctype>

namespace vrx {

namespace {

// The service's answer to a keep-alive of a key it no longer knows.
constexpr int64_t kListenKeyUnknown = -1125;

// Indexed by TvrxWSBinanceChartIntervals; the static_assert below ties the array's size to the
// enum's last member, so an interval added without its text fails to compile.
constexpr std::array<const char*, 15> kIntervalTexts = {"1m", "3m", "5m",  "15m", "30m", "1h", "2h", "4h",
                                                        "6h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
// Indexed by TvrxWSBinanceDepthLevels; the text is put straight after "depth", before any update
// speed the caller passes.
constexpr std::array<const char*, 3> kDepthTexts = {"5", "10", "20"};
static_assert(kIntervalTexts.size() == bci1Mo + 1);
static_assert(kDepthTexts.size() == bde20 + 1);

// One row of the stream table: whether the name needs a symbol, and the text that names the
// stream.
struct TStreamKind {
  bool PerSymbol;    // Symbol + "@" + Kind + Param; else Kind alone
  const char* Kind;
};
// Two rows share "depth": partial depth and diff depth differ only by the parameter the caller
// appends, such as a level text like "10".
constexpr std::array<TStreamKind, 15> kStreams = {{
    {true, "aggTrade"},          // bncAggregateTrade
    {true, "trade"},             // bncTrade
    {true, "kline_"},            // bncKline
    {true, "miniTicker"},        // bncMiniTicker
    {false, "!miniTicker@arr"},  // bncAllMiniTickers
    {true, "ticker"},            // bncTicker
    {false, "!ticker@arr"},      // bncAllMarketTickers
    {true, "bookTicker"},        // bncBookTicker
    {false, "!bookTicker"},      // bncAllBookTickers
    {true, "depth"},             // bncPartialBookDepth
    {true, "depth"},             // bncDiffDepth
    {true, "markPrice"},         // bncMarkPrice
    {false, "!markPrice@arr"},   // bncAllMarketMarkPrice
    {true, "forceOrder"},        // bncLiquidationOrder
    {false, "!forceOrder@arr"},  // bncAllMarketLiquidationOrder
}};
// Each row's position must equal its TwsBinanceStreams value, since vrxBinanceStreamName indexes
// the table by that value; this check only catches a wrong count, not rows in the wrong order.
static_assert(kStreams.size() == bncAllMarketLiquidationOrder + 1);

// Lowers ASCII letters only, without depending on the locale; every other byte, UTF-8 included,
// passes through unchanged.
std::string LowerCaseASCII(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return aText;
}

// The "code" of a JSON error answer; 0 when it has none.
int64_t ServiceCode(const std::string& aBody) {
  // Only a body that was read whole is searched; a cut-off or non-JSON body gives no node and so
  // 0.
  TvrxJSON answer;
  answer.Read(aBody);
  IvrxObjectJSON code = answer.LastRead() == jrWhole ? answer.GetNode("code") : nullptr;
  if (!code) return 0;
  // If the code can't be read as an integer and that read throws, the answer counts as having no
  // code.
  try {
    return code->GetValue().AsInt64();
  } catch (const Exception&) {
    return 0;
  }
}

// An expiry needs "e" to be a string equal to "listenKeyExpired"; a number or an object there
// doesn't count.
bool IsExpiryEvent(TvrxJSON& aEvent) {
  IvrxObjectJSON type = aEvent.GetNode("e");
  return type && type->GetJSONType() == vrxJSONString && type->GetValue().AsString() == "listenKeyExpired";
}

}  // namespace

// ---- Pure parts ----

std::string vrxBinanceStreamName(TwsBinanceStreams aStream, const std::string& aSymbol, const std::string& aParam) {
  // An enum value past the table gives an empty name instead of reading past the array.
  if (aStream >= kStreams.size()) return {};
  // For example bncKline with "BTCUSDT" and "1h" gives "btcusdt@kline_1h".
  const TStreamKind& kind = kStreams[aStream];
  // Market-wide streams such as "!ticker@arr" ignore both the symbol and the parameter.
  if (!kind.PerSymbol) return kind.Kind;
  // The service names every symbol stream in lower case; "BTCUSDT@trade" is no stream.
  return LowerCaseASCII(aSymbol) + "@" + kind.Kind + aParam;
}

// The name is JSON-escaped; true, "btcusdt@trade" and 7 give {"method": "SUBSCRIBE",
// "params":["btcusdt@trade"], "id": 7}. The id lets the caller match the service's reply.
std::string vrxBinanceSubscriptionText(bool aSubscribe, const std::string& aName, int32_t aId) {
  return std::string("{\"method\": \"") + (aSubscribe ? "SUBSCRIBE" : "UNSUBSCRIBE") + "\", \"params\":[\"" +
         vrxJSONEscape(aName) + "\"], \"id\": " + std::to_string(aId) + "}";
}

// Same shape without params; the reply's result array may include a listen key, which
// vrxBinanceRedactListenKeys hides.
std::string vrxBinanceListSubscriptionsText(int32_t aId) {
  return "{\"method\": \"LIST_SUBSCRIPTIONS\", \"id\": " + std::to_string(aId) + "}";
}

namespace {

// Hides the keys among the strings of the arrays named aMember ("params": [...]): a
// user data stream is subscribed by its listen key, and the service lists it back.
void RedactListenKeysInArrays(std::string& aText, std::string_view aMember, size_t aKeyChars) {
  // Searching again from at + 1 moves past this match, so every array named aMember in the text is
  // visited.
  for (size_t at = aText.find(aMember); at != std::string::npos; at = aText.find(aMember, at + 1)) {
    size_t i = at + aMember.size();
    while (i < aText.size() && (aText[i] == ' ' || aText[i] == ':')) ++i;
    // Anything other than spaces and a colon before '[' means this match is no array, and it is
    // passed over.
    if (i >= aText.size() || aText[i] != '[') continue;
    // A ']' inside a string doesn't end the array, because the inner loop moves i to that string's
    // closing quote.
    for (++i; i < aText.size() && aText[i] != ']'; ++i) {
      if (aText[i] != '"') continue;
      // Only the leading run of letters and digits is measured: a key is alphanumeric, while
      // "btcusdt@trade" stops at '@' after 7 characters and is kept.
      const size_t name = i + 1;
      size_t end = name;
      while (end < aText.size() && std::isalnum(static_cast<unsigned char>(aText[end]))) ++end;
      // A run of at least aKeyChars characters becomes "***", and end is moved to just after it
      // because the text is now shorter; a 60-character key shrinks the text by 57.
      if (end - name >= aKeyChars) {
        aText.replace(name, end - name, "***");
        end = name + 3;
      }
      // Past the rest of the string.
      while (end < aText.size() && aText[end] != '"') end += aText[end] == '\\' ? 2 : 1;
      // i lands on the closing quote and the loop's ++i steps past it; an unclosed string ends the
      // scan at the text's end.
      i = end;
    }
  }
}

}  // namespace

std::string vrxBinanceRedactListenKeys(std::string_view aText) {
  // The service's keys are 60 characters; names of symbols and streams are far shorter.
  static constexpr size_t kKeyChars = 32;
  // Works on a copy. Three places are scanned: params arrays of subscriptions, result arrays of
  // list answers, and the stream part of a URL.
  std::string out(aText);
  RedactListenKeysInArrays(out, "\"params\"", kKeyChars);
  RedactListenKeysInArrays(out, "\"result\"", kKeyChars);
  // In a URL the key follows "/ws/" or "streams=", so a raw stream path or a combined query is
  // hidden the same way.
  for (std::string_view start : {"/ws/", "streams="}) {
    for (size_t pos = out.find(start); pos != std::string::npos; pos = out.find(start, pos + 1)) {
      // Walks a combined list name by name: in "streams=btcusdt@trade/<key>" the first name is
      // kept at 7 characters, and after the '/' the key is replaced.
      for (size_t name = pos + start.size();;) {
        size_t end = name;
        while (end < out.size() && std::isalnum(static_cast<unsigned char>(out[end]))) ++end;
        if (end - name >= kKeyChars) {
          out.replace(name, end - name, "***");
          end = name + 3;
        }
        // The next name of a combined list, past anything else this one holds.
        while (end < out.size() && out[end] != '/' && out[end] != ' ' && out[end] != '&' && out[end] != '#' &&
               out[end] != '?' && out[end] != '\r' && out[end] != '\n')
          ++end;
        // Only a '/' leads to another name; the end of the text, a space, '&', '#', '?' or a line
        // break ends the list.
        if (end >= out.size() || out[end] != '/') break;
        name = end + 1;
      }
    }
  }
  return out;
}

bool vrxBinanceIsListenKeyExpired(const std::string& aText) {
  // Nearly every text is market data: only a text that names the event is read.
  if (aText.find("listenKeyExpired") == std::string::npos) return false;
  TvrxJSON event;
  event.Read(aText);
  if (event.LastRead() != jrWhole) return false;  // a text cut short is no event
  if (IsExpiryEvent(event)) return true;
  // A combined stream wraps the event: {"stream": "<key>", "data": {...}}.
  IvrxObjectJSON data = event.GetNode("data");
  // Only an object under "data" is checked, so a "data" that is a string or an array is no expiry.
  return data && data->GetJSONType() == vrxJSONObject && IsExpiryEvent(*data->GetJSONObject());
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSBinanceRestLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSBinanceLog_Options, TPersistent, Enabled = s->Enabled; FileName = s->FileName;)
VRX_ASSIGN_OR_PARENT(TvrxWSBinance_Endpoints, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSBinance_Options, TPersistent, {
  ApiKey = s->ApiKey;
  ApiSecret = s->ApiSecret;
  HTTPLogOptions.Assign(s->HTTPLogOptions);
  TestNet = s->TestNet;
  UserStream = s->UserStream;
  BinanceUS = s->BinanceUS;
  ListenKeyOnDisconnect = s->ListenKeyOnDisconnect;
  UseCombinedStreams = s->UseCombinedStreams;
  Endpoints.Assign(s->Endpoints);
})

// ---- The base ----

TvrxWS_API_Binance_Base::TvrxWS_API_Binance_Base(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {
  RawMessages = true;
  // The user data stream's URL carries the listen key, which the upgrade request's
  // line shows.
  vrxAddLogRedactor(vrxBinanceRedactListenKeys, {"streams"});
}

TvrxWS_API_Binance_Base::~TvrxWS_API_Binance_Base() = default;

void TvrxWS_API_Binance_Base::BeforeDestroy() {
  // A request for a key under way (the activating thread's, or the read thread's
  // renewal) ends now, not at its deadline.
  FRequests.Cancel();
  // No connection delivers into this object while it takes itself apart.
  LeaveComponents();
  // The timer's handler works on this object: it ends before the object goes, also
  // when no disconnect stopped it.
  FTimer.Close();
  DoStopUserStreamTimer();
  // The parent's teardown runs last, after the requests, the connections and the timer that could
  // call back into this object have been ended.
  TvrxWSAPI_client::BeforeDestroy();
}

// Returns a copy under FKeyLock, because the read thread, the timer and the activating thread all
// read and write the key.
std::string TvrxWS_API_Binance_Base::ListenKey() const {
  std::lock_guard lock(FKeyLock);
  return FListenKey;
}

void TvrxWS_API_Binance_Base::SetListenKey(std::string aKey) {
  // The key names the user data stream in its URL, in the renewal's subscription and
  // in the service's list of subscriptions: the client's log hides it wherever it
  // stands.
  if (TvrxWSComponent_WSClient* client = Client()) client->AddLogSecret(aKey);
  // The log secret is registered outside the lock; only storing the key needs FKeyLock.
  std::lock_guard lock(FKeyLock);
  FListenKey = std::move(aKey);
}

// Ids start at 1 after each connect because DoBeforeConnect sets FId to 0, so a 0 from DoSubscribe
// means nothing was sent.
int32_t TvrxWS_API_Binance_Base::GetNextId() { return ++FId; }

// An out-of-range level gives an empty text, so the name becomes "<symbol>@depth" followed by
// aUpdateSpeed alone.
std::string TvrxWS_API_Binance_Base::GetDepthLevelText(TvrxWSBinanceDepthLevels aDepth) {
  return aDepth < kDepthTexts.size() ? kDepthTexts[aDepth] : "";
}

// An out-of-range interval gives an empty text, leaving the name ending in "kline_".
std::string TvrxWS_API_Binance_Base::GetIntervalText(TvrxWSBinanceChartIntervals aInterval) {
  return aInterval < kIntervalTexts.size() ? kIntervalTexts[aInterval] : "";
}

std::string TvrxWS_API_Binance_Base::GetStreamName(TwsBinanceStreams aStream, const std::string& aSymbol,
                                                   const std::string& aParam) {
  return vrxBinanceStreamName(aStream, aSymbol, aParam);
}

// Returns the request id for matching the service's reply, or 0 with nothing written when there is
// no client.
int32_t TvrxWS_API_Binance_Base::DoSubscribe(TwsBinanceStreams aStream, const std::string& aSymbol,
                                             const std::string& aParam) {
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return 0;
  const int32_t id = GetNextId();
  client->WriteData(vrxBinanceSubscriptionText(true, GetStreamName(aStream, aSymbol, aParam), id));
  return id;
}

// To match the stream it ends, the name must be built from the same arguments as its subscription.
int32_t TvrxWS_API_Binance_Base::DoUnSubscribe(TwsBinanceStreams aStream, const std::string& aSymbol,
                                               const std::string& aParam) {
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return 0;
  const int32_t id = GetNextId();
  client->WriteData(vrxBinanceSubscriptionText(false, GetStreamName(aStream, aSymbol, aParam), id));
  return id;
}

// Listen-key and REST failures reach the user only through this event; without a handler they go
// no further from here.
void TvrxWS_API_Binance_Base::DoEventBinanceHTTPException(const Exception& E) {
  if (OnBinanceHTTPException) OnBinanceHTTPException(this, E);
}

// Turns a stored failure back into an exception so the handler gets an Exception; a std::exception
// is wrapped by its what() text, and other types are not caught here.
void TvrxWS_API_Binance_Base::Report(const std::exception_ptr& aFailure) {
  if (!aFailure) return;
  try {
    std::rethrow_exception(aFailure);
  } catch (const Exception& e) {
    DoEventBinanceHTTPException(e);
  } catch (const std::exception& e) {
    DoEventBinanceHTTPException(Exception(e.what()));
  }
}

// ---- Connect ----

void TvrxWS_API_Binance_Base::DoBeforeConnect() {
  // FRequests is reset to the current activation count, the same count DoCancelBeforeConnect
  // cancels by.
  TvrxWSAPI_client::DoBeforeConnect();
  FRequests.Reset(vrxAPIActivationCount(*this));
  FId = 0;
  // The plain stream URL is set first; DoUserStream may replace it with one that carries the
  // listen key.
  if (TvrxWSComponent_WSClient* client = Client()) {
    client->SetURL(GetURL());
    // The API key and secret are registered so the client's log hides them.
    client->AddLogSecret(FBinance.ApiKey);
    client->AddLogSecret(FBinance.ApiSecret);
  }
  // Throws when a user stream is wanted but no key came back.
  DoUserStream();
}

// Cancels requests of the current activation, such as the listen-key POST that DoBeforeConnect may
// be waiting on.
void TvrxWS_API_Binance_Base::DoCancelBeforeConnect() { FRequests.Cancel(vrxAPIActivationCount(*this)); }

void TvrxWS_API_Binance_Base::DoUserStream() {
  // Without the user stream option or an API key, no key is asked for and the URL stays the plain
  // stream URL.
  if (!FBinance.UserStream || FBinance.ApiKey.empty()) return;
  std::string key = GetListenKey();
  // An empty key means the request failed, which has already been reported, or the answer had no
  // listenKey.
  if (key.empty()) throw Exception(S_BINANCE_ERROR_LISTENKEY_EMPTY);
  SetListenKey(key);
  WriteUserStreamURL(key);
}

void TvrxWS_API_Binance_Base::WriteUserStreamURL(const std::string& aKey) {
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return;
  // With combined streams the key becomes a query value (GetURL() + "?streams=" + key); otherwise
  // it is a path segment (GetURL() + "/" + key).
  client->SetURL(GetURL() + (FBinance.UseCombinedStreams ? "?streams=" : "/") + aKey);
}

// ---- Listen keys ----

TvrxWS_API_Binance_Base::TListenKeyAnswer TvrxWS_API_Binance_Base::ListenKeyRequest(
    TvrxWSBinanceListenKeyMethod aMethod, const std::string& aKey) {
  // Every failure except cancellation is caught into the answer, so each caller decides what to
  // report; Status and Body are filled only from an HTTP protocol error.
  TListenKeyAnswer answer;
  try {
    const std::string url = GetRESTURL() + GetListenKeyPath();
    TvrxIdHTTP http;
    // The client's TLS options (its trust and host check) and proxy, and a bounded wait.
    vrxAPIPrepareHTTP(*this, http);
    // Only without a client; otherwise the TLS settings come from vrxAPIPrepareHTTP's copy of the
    // client's options.
    if (!Client()) http.TLSOptions().Version = tls1_2;
    const TvrxWSBinanceLog_Options& log = FBinance.HTTPLogOptions;
    // The HTTP log file is used only when enabled; the secrets registered below keep the API key,
    // the secret and the listen key out of it.
    if (log.Enabled) {
      http.LogOptions().FileName = log.FileName;
      http.Log = true;
    }
    // The header list is assigned, not appended, so the request carries this one custom header.
    http.Request().CustomHeaders.Lines = {std::string(kvrxBinanceAPIKeyHeader) + ": " + FBinance.ApiKey};
    for (std::string_view secret : {std::string_view(FBinance.ApiKey), std::string_view(FBinance.ApiSecret), std::string_view(aKey)})
      http.AddLogSecret(secret);
    // Encoded for the query of DELETE and PUT; the POST doesn't use it, since it asks for a new
    // key.
    const std::string keyQuery = "?listenKey=" + vrxURLEncode(aKey);
    switch (aMethod) {
      case blkmGetListenKey: {
        // A service that trickles its answer would hold the activation (or the read
        // thread, on a renewal), and whoever ends it.
        const std::string body = FRequests.Run(http, vrxAPIRequestDeadlineMs(*this), "listen-key request",
                                               [&] { return http.Post(url, ""); });
        TvrxJSON json;
        json.Read(body);
        // A body that isn't whole JSON or has no listenKey leaves Result empty, which callers take
        // as no key.
        if (IvrxObjectJSON key = json.LastRead() == jrWhole ? json.GetNode("listenKey") : nullptr)
          answer.Result = key->GetValue().AsString();
        break;
      }
      // The DELETE (a disconnect, in the read thread) and the keep-alive (its timer)
      // are no steps of an activation: a deactivation must not cancel them, the DELETE
      // is what a disconnect sends. A trickling answer must still not hold the
      // disconnect or the timer's stop, so the whole request gets the same bound.
      case blkmDeleteListenKey:
        http.RequestTimeoutMs = vrxAPIRequestDeadlineMs(*this);
        // Result is the raw body; DoListenKeyRequest counts exactly "{}" as a successful delete.
        answer.Result = http.Delete(url + keyQuery, "");
        break;
      case blkmRefreshListenKey:
        http.RequestTimeoutMs = vrxAPIRequestDeadlineMs(*this);
        // The PUT's body is not read: only its failure matters, and the timer reads Status and
        // Body from that failure.
        http.Put(url + keyQuery, "");
        break;
    }
  } catch (const EvrxAPIRequestCancelled&) {
    // The user ended the activation: no failure of the service to report.
    throw;
  } catch (EIdHTTPProtocolException& e) {
    // Status and Body let the timer check the service's error code; the stored message gets the
    // service's text added, with secrets hidden.
    answer.Status = e.ErrorCode();
    answer.Body = e.ErrorMessage();
    e.SetMessage(vrxRedactLogSecrets(e.Message() + ". " + e.ErrorMessage()));
    // e was caught by reference, so the stored failure carries the message that was just changed.
    answer.Failure = std::current_exception();
  } catch (Exception& e) {
    e.SetMessage(vrxRedactLogSecrets(e.Message()));
    answer.Failure = std::current_exception();
  } catch (const std::exception& e) {
    // Wrapped in an Exception so Report's handler always receives that type.
    answer.Failure = std::make_exception_ptr(Exception(e.what()));
  }
  return answer;
}

// Reads the current key, sends the request, updates the key or the timer from the answer, then
// reports any failure; only a GET can return a non-empty text.
std::string TvrxWS_API_Binance_Base::DoListenKeyRequest(TvrxWSBinanceListenKeyMethod aMethod) {
  const std::string key = ListenKey();
  TListenKeyAnswer answer = ListenKeyRequest(aMethod, key);
  switch (aMethod) {
    case blkmGetListenKey:
      // A new key starts or restarts the keep-alive timer; an empty one leaves the timer as it is.
      if (!answer.Result.empty()) DoStartUserStreamTimer();
      break;
    case blkmDeleteListenKey: {
      // A key that another thread renewed meanwhile stays.
      std::lock_guard lock(FKeyLock);
      // Only an answer of exactly "{}" counts as deleted, and the key is cleared only if it is
      // still the one that was sent.
      if (answer.Result == "{}" && FListenKey == key) FListenKey.clear();
      answer.Result.clear();
      break;
    }
    case blkmRefreshListenKey:
      answer.Result.clear();
      break;
  }
  Report(answer.Failure);
  return answer.Result;
}

std::string TvrxWS_API_Binance_Base::GetListenKey() { return DoListenKeyRequest(blkmGetListenKey); }

void TvrxWS_API_Binance_Base::DoDeleteListenKey() { DoListenKeyRequest(blkmDeleteListenKey); }

void TvrxWS_API_Binance_Base::RenewUserStream() {
  try {
    // On failure GetListenKey has already reported the cause; the empty key then throws and is
    // reported again by the catch below.
    std::string key = GetListenKey();
    if (key.empty()) throw Exception(S_BINANCE_ERROR_LISTENKEY_EMPTY);
    SetListenKey(key);
    // The URL is updated so that a later connect uses the new key.
    WriteUserStreamURL(key);
    // The open connection takes the new key as one more stream (nothing is written
    // without a connection).
    if (TvrxWSComponent_WSClient* client = Client())
      client->WriteData(vrxBinanceSubscriptionText(true, key, GetNextId()));
  } catch (const EvrxAPIRequestCancelled&) {
    // The connection is being ended: nothing to renew, nothing to report.
  } catch (...) {
    // The read thread and the timer report it here: the text that brought the expiry
    // still reaches OnMessage, and the next keep-alive still runs.
    Report(std::current_exception());
  }
}

// ---- Keep-alive ----

void TvrxWS_API_Binance_Base::DoStartUserStreamTimer() {
  // A renewal from the keep-alive itself keeps its timer: it goes on with the new key.
  FTimer.Restart(
      "UserStream", FUserStreamIntervalMs, [this](TvrxTimer* Sender) { OnUserStreamTimerEvent(Sender); },
      [this](TvrxTimer* Sender, const Exception& E) { OnUserStreamTimerExceptionEvent(Sender, E); });
}

void TvrxWS_API_Binance_Base::DoStopUserStreamTimer() { FTimer.Stop(); }

bool TvrxWS_API_Binance_Base::UserStreamTimerRunning() { return FTimer.Running(); }

// Each tick PUTs the current key. Only an HTTP error whose JSON code is kListenKeyUnknown leads to
// a renewal, so other failures are just reported and the next tick tries again.
void TvrxWS_API_Binance_Base::OnUserStreamTimerEvent(TvrxTimer* Sender) {
  TListenKeyAnswer answer = ListenKeyRequest(blkmRefreshListenKey, ListenKey());
  Report(answer.Failure);
  // Status stays 0 unless the request raised an HTTP protocol error, so a transport failure never
  // triggers a renewal.
  if (answer.Status != 0 && ServiceCode(answer.Body) == kListenKeyUnknown) RenewUserStream();
}

// Failures thrown out of a tick reach the same handler as the request failures.
void TvrxWS_API_Binance_Base::OnUserStreamTimerExceptionEvent(TvrxTimer* Sender, const Exception& E) {
  DoEventBinanceHTTPException(E);
}

// ---- Messages and disconnect ----

bool TvrxWS_API_Binance_Base::IsInternalMessage(const std::string& Text) {
  // Only a listenKeyExpired event counts as internal; a renewal follows only when a user stream
  // with an API key is configured.
  if (!vrxBinanceIsListenKeyExpired(Text)) return false;
  if (FBinance.UserStream && !FBinance.ApiKey.empty()) RenewUserStream();
  return true;
}

void TvrxWS_API_Binance_Base::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  // The keep-alive stops first (a tick under way is waited for): a keep-alive that
  // reached the service after the DELETE would find no key, and its answer would have
  // the tick ask for a new one for a stream that is gone.
  DoStopUserStreamTimer();
  // Skipped while destroying and when there is no key; otherwise ListenKeyOnDisconnect chooses
  // between a DELETE on the service, clearing the key locally, or leaving it as it is.
  if (!IsDestroying() && !ListenKey().empty()) {
    switch (FBinance.ListenKeyOnDisconnect) {
      case blkodDeleteListenKey: DoDeleteListenKey(); break;
      case blkodClearListenKey: SetListenKey({}); break;
      case blkodDoNothing: break;
    }
  }
  DoStopUserStreamTimer();
  TvrxWSAPI_client::DoNotifyDisconnect(Connection);
}

// ---- REST client ----

void TvrxWS_API_Binance_Base::CopyToREST(TvrxHTTP_API_Binance& aREST) {
  // Passed as the setup callback in REST_API; it copies the credentials, network choice and REST
  // endpoints to the REST client.
  TvrxHTTPBinance_Options& o = aREST.BinanceOptions();
  o.ApiKey = FBinance.ApiKey;
  o.ApiSecret = FBinance.ApiSecret;
  o.TestNet = FBinance.TestNet;
  o.BinanceUS = FBinance.BinanceUS;
  o.Endpoints.Assign(FBinance.Endpoints.REST);
  const TvrxWSBinanceRestLog_Options& log = FBinance.HTTPLogOptions.REST;
  // Log settings are copied only when the enabled flag differs, so while the flag matches, the
  // REST client keeps its own file name.
  if (o.LogOptions.Enabled != log.Enabled) {
    o.LogOptions.Enabled = log.Enabled;
    o.LogOptions.FileName = log.FileName;
  }
}

// ---- Spot ----

TvrxWS_API_Binance::TvrxWS_API_Binance(TComponent* aOwner) : TvrxWS_API_Binance_Base(aOwner) {}

TvrxWS_API_Binance::~TvrxWS_API_Binance() = default;

// There is no US test network, so that pair throws; otherwise the US host wins, then the test net,
// then the main host, and StreamSuffix() is appended.
std::string TvrxWS_API_Binance::GetURL() {
  const TvrxWSBinance_Options& o = Binance();
  if (o.BinanceUS && o.TestNet) throw Exception(S_BINANCE_ERROR_NOT_SUPPORTED_BINANCE_US);
  const std::string& host = o.BinanceUS ? o.Endpoints.StreamUS : o.TestNet ? o.Endpoints.StreamTestNet : o.Endpoints.Stream;
  return host + StreamSuffix();
}

// Same choice as GetURL, for the REST base that the listen-key requests use.
std::string TvrxWS_API_Binance::GetRESTURL() {
  const TvrxWSBinance_Options& o = Binance();
  if (o.BinanceUS && o.TestNet) throw Exception(S_BINANCE_ERROR_NOT_SUPPORTED_BINANCE_US);
  if (o.BinanceUS) return o.Endpoints.REST.US;
  return o.TestNet ? o.Endpoints.REST.SpotTestNet : o.Endpoints.REST.Spot;
}

// The route forwards REST failures to OnBinanceHTTPException and stays empty when no handler is
// set at the time of the call.
TvrxHTTP_API_Binance_Rest& TvrxWS_API_Binance::REST_API() {
  TvrxHTTPAPIExceptionEvent route;
  if (OnBinanceHTTPException) route = [this](TComponent* Sender, const Exception& E) { OnHTTPExceptionEvent(Sender, E); };
  return FREST.Get([this](TvrxHTTP_API_Binance_Rest& aREST) { CopyToREST(aREST); }, route,
                   [this](TvrxHTTP_API_Binance_Rest& aREST) { vrxAPICopyClientTLS(*this, aREST); });
}

void TvrxWS_API_Binance::OnHTTPExceptionEvent(TComponent* Sender, const Exception& E) {
  DoEventBinanceHTTPException(E);
}

// Each subscription method returns the request id, or 0 without a client; the symbol is lowered
// when the name is built.
int32_t TvrxWS_API_Binance::SubscribeAggregateTrades(const std::string& aSymbol) {
  return DoSubscribe(bncAggregateTrade, aSymbol, "");
}
int32_t TvrxWS_API_Binance::UnSubscribeAggregateTrades(const std::string& aSymbol) {
  return DoUnSubscribe(bncAggregateTrade, aSymbol, "");
}
int32_t TvrxWS_API_Binance::SubscribeTrades(const std::string& aSymbol) { return DoSubscribe(bncTrade, aSymbol, ""); }
int32_t TvrxWS_API_Binance::UnSubscribeTrades(const std::string& aSymbol) {
  return DoUnSubscribe(bncTrade, aSymbol, "");
}
// The interval text follows "kline_", for example "btcusdt@kline_15m".
int32_t TvrxWS_API_Binance::SubscribeKLine(const std::string& aSymbol, TvrxWSBinanceChartIntervals aInterval) {
  return DoSubscribe(bncKline, aSymbol, GetIntervalText(aInterval));
}
int32_t TvrxWS_API_Binance::UnSubscribeKLine(const std::string& aSymbol, TvrxWSBinanceChartIntervals aInterval) {
  return DoUnSubscribe(bncKline, aSymbol, GetIntervalText(aInterval));
}
int32_t TvrxWS_API_Binance::SubscribeMiniTicker(const std::string& aSymbol) {
  return DoSubscribe(bncMiniTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance::UnSubscribeMiniTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bncMiniTicker, aSymbol, "");
}
// All-market streams take neither a symbol nor a parameter.
int32_t TvrxWS_API_Binance::SubscribeAllMiniTickers() { return DoSubscribe(bncAllMiniTickers, "", ""); }
int32_t TvrxWS_API_Binance::UnSubscribeAllMiniTickers() { return DoUnSubscribe(bncAllMiniTickers, "", ""); }
int32_t TvrxWS_API_Binance::SubscribeTicker(const std::string& aSymbol) { return DoSubscribe(bncTicker, aSymbol, ""); }
int32_t TvrxWS_API_Binance::UnSubscribeTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bncTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance::SubscribeAllMarketTickers() { return DoSubscribe(bncAllMarketTickers, "", ""); }
int32_t TvrxWS_API_Binance::UnSubscribeAllMarketTickers() { return DoUnSubscribe(bncAllMarketTickers, "", ""); }
int32_t TvrxWS_API_Binance::SubscribeBookTicker(const std::string& aSymbol) {
  return DoSubscribe(bncBookTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance::UnSubscribeBookTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bncBookTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance::SubscribeAllBookTickers() { return DoSubscribe(bncAllBookTickers, "", ""); }
int32_t TvrxWS_API_Binance::UnSubscribeAllBookTickers() { return DoUnSubscribe(bncAllBookTickers, "", ""); }
// The parameter is the level text followed by aUpdateSpeed as given; level "10" with an empty
// speed gives "btcusdt@depth10".
int32_t TvrxWS_API_Binance::SubscribePartialBookDepth(const std::string& aSymbol, TvrxWSBinanceDepthLevels aDepth,
                                                      const std::string& aUpdateSpeed) {
  return DoSubscribe(bncPartialBookDepth, aSymbol, GetDepthLevelText(aDepth) + aUpdateSpeed);
}
int32_t TvrxWS_API_Binance::UnSubscribePartialBookDepth(const std::string& aSymbol, TvrxWSBinanceDepthLevels aDepth,
                                                        const std::string& aUpdateSpeed) {
  return DoUnSubscribe(bncPartialBookDepth, aSymbol, GetDepthLevelText(aDepth) + aUpdateSpeed);
}
// Spot diff depth takes no speed, so its name is "<symbol>@depth".
int32_t TvrxWS_API_Binance::SubscribeDiffDepth(const std::string& aSymbol) {
  return DoSubscribe(bncDiffDepth, aSymbol, "");
}
int32_t TvrxWS_API_Binance::UnSubscribeDiffDepth(const std::string& aSymbol) {
  return DoUnSubscribe(bncDiffDepth, aSymbol, "");
}

// Returns the request id; the answer lists the subscribed streams and may hold the listen key,
// which the log hides.
int32_t TvrxWS_API_Binance::ListSubscriptions() {
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return 0;
  const int32_t id = GetNextId();
  client->WriteData(vrxBinanceListSubscriptionsText(id));
  return id;
}

// ---- Futures ----

TvrxWS_API_Binance_Futures::TvrxWS_API_Binance_Futures(TComponent* aOwner) : TvrxWS_API_Binance_Base(aOwner) {}

TvrxWS_API_Binance_Futures::~TvrxWS_API_Binance_Futures() = default;

// Futures have no US endpoints; the contract type picks the USDT or COIN host, each with a
// test-net counterpart, and any other value gives an empty URL.
std::string TvrxWS_API_Binance_Futures::GetURL() {
  const TvrxWSBinance_Options& o = Binance();
  if (o.BinanceUS) throw Exception(S_BINANCE_ERROR_NOT_SUPPORTED_BINANCE_US);
  switch (FuturesContracts) {
    case bfcUSDT: return (o.TestNet ? o.Endpoints.FuturesUSDTTestNet : o.Endpoints.FuturesUSDT) + StreamSuffix();
    case bfcCOIN: return (o.TestNet ? o.Endpoints.FuturesCOINTestNet : o.Endpoints.FuturesCOIN) + StreamSuffix();
  }
  return {};
}

// Both contract types use the same test-net REST endpoint.
std::string TvrxWS_API_Binance_Futures::GetRESTURL() {
  const TvrxHTTPBinance_Endpoints& rest = Binance().Endpoints.REST;
  const bool testNet = Binance().TestNet;
  switch (FuturesContracts) {
    case bfcUSDT: return testNet ? rest.FuturesTestNet : rest.FuturesUSDT;
    case bfcCOIN: return testNet ? rest.FuturesTestNet : rest.FuturesCOIN;
  }
  return {};
}

// bfcUSDT uses the /fapi listen-key path and bfcCOIN the /dapi one; US is refused here as well.
std::string TvrxWS_API_Binance_Futures::GetListenKeyPath() {
  if (Binance().BinanceUS) throw Exception(S_BINANCE_ERROR_NOT_SUPPORTED_BINANCE_US);
  switch (FuturesContracts) {
    case bfcUSDT: return "/fapi/v1/listenKey";
    case bfcCOIN: return "/dapi/v1/listenKey";
  }
  return {};
}

TvrxHTTP_API_Binance_Futures_Rest& TvrxWS_API_Binance_Futures::REST_API() {
  TvrxHTTPAPIExceptionEvent route;
  if (OnBinanceHTTPException) route = [this](TComponent* Sender, const Exception& E) { OnHTTPExceptionEvent(Sender, E); };
  // Beyond the shared options, the contract type is mapped onto the REST client: bfcCOIN becomes
  // bfchCOIN, and any other value becomes bfchUSDT.
  return FREST.Get(
      [&](TvrxHTTP_API_Binance_Futures_Rest& aREST) {
        CopyToREST(aREST);
        aREST.FuturesContracts = FuturesContracts == bfcCOIN ? bfchCOIN : bfchUSDT;
      },
      route, [this](TvrxHTTP_API_Binance_Futures_Rest& aREST) { vrxAPICopyClientTLS(*this, aREST); });
}

void TvrxWS_API_Binance_Futures::OnHTTPExceptionEvent(TComponent* Sender, const Exception& E) {
  DoEventBinanceHTTPException(E);
}

// The futures client has the spot streams except plain trades, and adds mark price and liquidation
// streams.
int32_t TvrxWS_API_Binance_Futures::SubscribeAggregateTrades(const std::string& aSymbol) {
  return DoSubscribe(bncAggregateTrade, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeAggregateTrades(const std::string& aSymbol) {
  return DoUnSubscribe(bncAggregateTrade, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::SubscribeKLine(const std::string& aSymbol, TvrxWSBinanceChartIntervals aInterval) {
  return DoSubscribe(bncKline, aSymbol, GetIntervalText(aInterval));
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeKLine(const std::string& aSymbol,
                                                     TvrxWSBinanceChartIntervals aInterval) {
  return DoUnSubscribe(bncKline, aSymbol, GetIntervalText(aInterval));
}
int32_t TvrxWS_API_Binance_Futures::SubscribeMiniTicker(const std::string& aSymbol) {
  return DoSubscribe(bncMiniTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeMiniTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bncMiniTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::SubscribeAllMiniTickers() { return DoSubscribe(bncAllMiniTickers, "", ""); }
int32_t TvrxWS_API_Binance_Futures::UnSubscribeAllMiniTickers() { return DoUnSubscribe(bncAllMiniTickers, "", ""); }
int32_t TvrxWS_API_Binance_Futures::SubscribeTicker(const std::string& aSymbol) {
  return DoSubscribe(bncTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bncTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::SubscribeAllMarketTickers() { return DoSubscribe(bncAllMarketTickers, "", ""); }
int32_t TvrxWS_API_Binance_Futures::UnSubscribeAllMarketTickers() {
  return DoUnSubscribe(bncAllMarketTickers, "", "");
}
int32_t TvrxWS_API_Binance_Futures::SubscribeBookTicker(const std::string& aSymbol) {
  return DoSubscribe(bncBookTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeBookTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bncBookTicker, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::SubscribeAllBookTickers() { return DoSubscribe(bncAllBookTickers, "", ""); }
int32_t TvrxWS_API_Binance_Futures::UnSubscribeAllBookTickers() { return DoUnSubscribe(bncAllBookTickers, "", ""); }
int32_t TvrxWS_API_Binance_Futures::SubscribePartialBookDepth(const std::string& aSymbol,
                                                              TvrxWSBinanceDepthLevels aDepth,
                                                              const std::string& aUpdateSpeed) {
  return DoSubscribe(bncPartialBookDepth, aSymbol, GetDepthLevelText(aDepth) + aUpdateSpeed);
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribePartialBookDepth(const std::string& aSymbol,
                                                                TvrxWSBinanceDepthLevels aDepth,
                                                                const std::string& aUpdateSpeed) {
  return DoUnSubscribe(bncPartialBookDepth, aSymbol, GetDepthLevelText(aDepth) + aUpdateSpeed);
}
// Unlike spot, futures diff depth appends an update speed straight after "depth".
int32_t TvrxWS_API_Binance_Futures::SubscribeDiffDepth(const std::string& aSymbol, const std::string& aUpdateSpeed) {
  return DoSubscribe(bncDiffDepth, aSymbol, aUpdateSpeed);
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeDiffDepth(const std::string& aSymbol,
                                                         const std::string& aUpdateSpeed) {
  return DoUnSubscribe(bncDiffDepth, aSymbol, aUpdateSpeed);
}
int32_t TvrxWS_API_Binance_Futures::SubscribeMarkPrice(const std::string& aSymbol, const std::string& aUpdateSpeed) {
  return DoSubscribe(bncMarkPrice, aSymbol, aUpdateSpeed);
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeMarkPrice(const std::string& aSymbol,
                                                         const std::string& aUpdateSpeed) {
  return DoUnSubscribe(bncMarkPrice, aSymbol, aUpdateSpeed);
}
int32_t TvrxWS_API_Binance_Futures::SubscribeMarkPriceAllMarket(const std::string&, const std::string&) {
  return DoSubscribe(bncAllMarketMarkPrice, "", "");
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeMarkPriceAllMarket(const std::string&) {
  return DoUnSubscribe(bncAllMarketMarkPrice, "", "");
}
// The per-symbol liquidation stream is named "<symbol>@forceOrder".
int32_t TvrxWS_API_Binance_Futures::SubscribeLiquidationOrders(const std::string& aSymbol) {
  return DoSubscribe(bncLiquidationOrder, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeLiquidationOrders(const std::string& aSymbol) {
  return DoUnSubscribe(bncLiquidationOrder, aSymbol, "");
}
int32_t TvrxWS_API_Binance_Futures::SubscribeAllMarketLiquidationOrders() {
  return DoSubscribe(bncAllMarketLiquidationOrder, "", "");
}
int32_t TvrxWS_API_Binance_Futures::UnSubscribeAllMarketLiquidationOrders() {
  return DoUnSubscribe(bncAllMarketLiquidationOrder, "", "");
}

}  // namespace vrx
