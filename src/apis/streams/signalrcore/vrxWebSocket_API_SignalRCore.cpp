/*
 * Implements a client for a SignalR Core hub on top of the attached WebSocket client. Before each
 * connection, DoBeforeConnect gets a bearer token, negotiates over HTTP (following hub redirects)
 * and builds the WebSocket URL. Once connected, the API writes the handshake and starts a
 * supervision timer that enforces the handshake and server time-outs and sends pings. Incoming
 * text goes into a record reader, is parsed one record at a time and is dispatched by type to
 * readers that fill event records. State shared between the activating, read and timer threads
 * lives under FStateLock or in atomics. Completions that a caller waits for are passed to that
 * caller through FWaiters and FWaitWake.
 */
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "apis/streams/common/vrxWebSocket_API_Requests.h"
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore_Negotiate.h"
#include "connections/client/vrxWebSocket_Client.h"
#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Random.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "http/vrxHTTP_Client.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <chrono>

namespace vrx {

namespace {

// A member's value as plain text: a string decoded, anything else as its JSON text.
std::string PlainValue(TvrxJSON& aDoc, const char* aName) {
  // A missing member gives an empty string, the same result as an empty string value.
  IvrxObjectJSON node = aDoc.GetNode(aName);
  if (!node) return std::string();
  const std::string value = node->GetValue().AsString();
  // Only string nodes are unescaped; any other kind comes back as its JSON text, so a numeric type
  // of 7 reads as "7".
  return node->GetJSONType() == vrxJSONString ? vrxJSONUnescape(value) : value;
}

}  // namespace

// ---- Options ----

void TvrxWSSignalRCore_Authentication_RequestToken::Assign(const TPersistent& aSource) {
  // The whole object is copied only when the source is of this class or derives from it; any other
  // source goes to TPersistent::Assign.
  if (auto* s = dynamic_cast<const TvrxWSSignalRCore_Authentication_RequestToken*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

void TvrxWSSignalRCore_Authentication_SetToken::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSSignalRCore_Authentication_SetToken*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

// The plain copy carries the nested RequestToken and SetToken members along with the top-level
// settings.
void TvrxWSSignalRCore_Authentication::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSSignalRCore_Authentication*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

// One assignment copies the hub, the protocol, every time-out and the nested authentication.
void TvrxWSSignalRCore_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSSignalRCore_Options*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

// ---- Life ----

TvrxWS_API_SignalRCore::TvrxWS_API_SignalRCore(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {
  // The hub's WebSocket URL carries the connection's secret as "id", which the upgrade
  // request's line shows; the access token beside it is hidden by its name.
  vrxAddLogRedactor(vrxSignalRCoreRedactConnectionToken, {"get", "id"});
}

TvrxWS_API_SignalRCore::~TvrxWS_API_SignalRCore() = default;

void TvrxWS_API_SignalRCore::BeforeDestroy() {
  // No connection delivers into this object while it takes itself apart.
  LeaveComponents();
  // The timer's callback captures this, so it is stopped before the base class tears anything
  // down.
  DoStopSupervision();
  TvrxWSAPI_client::BeforeDestroy();
}

// Virtual so that the time-out arithmetic can run on another clock.
int64_t TvrxWS_API_SignalRCore::NowMs() { return vrxMonotonicMs(); }

std::string TvrxWS_API_SignalRCore::GetHub() const { return vrxSignalRCoreHubPath(FSignalRCore.Hub); }

std::string TvrxWS_API_SignalRCore::ConnectionId() const {
  // Read under the lock because the read thread, the activating thread and ReConnect all write
  // this field.
  std::lock_guard lock(FStateLock);
  return FConnectionId;
}

std::string TvrxWS_API_SignalRCore::CurrentToken() const {
  std::lock_guard lock(FStateLock);
  return FToken;
}

void TvrxWS_API_SignalRCore::SetToken(const std::string& aToken) {
  // A token goes into a header line and the WebSocket URL: control characters could
  // split the one or forge parts of the other.
  if (vrxSignalRCoreHasControlChars(aToken)) {
    // The error event is raised here because EvrxSignalRCoreAbort ends the activation without a
    // report of its own.
    ReportError(S_ERROR_SIGNALR_TOKEN_CONTROL);
    throw EvrxSignalRCoreAbort("Operation aborted");
  }
  // The lock is taken only after the check, so a rejected token leaves the previous one in place.
  std::lock_guard lock(FStateLock);
  FToken = aToken;
}

void TvrxWS_API_SignalRCore::ReConnect(const std::string& aConnectionId) {
  {
    std::lock_guard lock(FStateLock);
    FConnectionId = aConnectionId;
    // With negotiation off, the next DoBeforeConnect skips DoNegotiate and DoBuildURL uses this
    // id. DoNotifyDisconnect turns negotiation back on.
    FNegotiate = false;
  }
  // Activating the client runs DoBeforeConnect, which builds the URL from the id stored above.
  if (Client()) Client()->SetActiveValue(true);
}

void TvrxWS_API_SignalRCore::ReportError(const std::string& aText, const std::string& aRawMessage) {
  TSignalRCore_Error error;
  error.Error = aText;
  error._RawMessage = aRawMessage;
  DoEventSignalRCoreError(error);
}

// ---- Before connect: token, negotiation, URL ----

void TvrxWS_API_SignalRCore::DoBeforeConnect() {
  bool negotiate;
  {
    std::lock_guard lock(FStateLock);
    // These flags are cleared so that a previous Close, or a hub's refusal, does not block
    // reconnects of this new connection.
    FUserClosed = false;
    FNoReconnect = false;
    negotiate = FNegotiate;
  }
  // The request tracker is keyed by the activation count, which DoCancelBeforeConnect passes as
  // well, so a cancel reaches only this activation's requests.
  FRequests.Reset(vrxAPIActivationCount(*this));
  // The token comes first: the negotiation POST carries it as a bearer header, read through
  // CurrentToken.
  if (FSignalRCore.Authentication.Enabled) DoAuthentication();
  if (negotiate) DoNegotiate();
  // The URL is built last because it needs the negotiated id and any redirected hub.
  DoBuildURL();
  TvrxWSAPI_client::DoBeforeConnect();
}

void TvrxWS_API_SignalRCore::DoAuthentication() {
  // Any setting other than srcaRequestToken takes the set-token path.
  if (FSignalRCore.Authentication.Authentication == srcaRequestToken)
    DoRequestToken();
  else
    DoSetToken();
}

// An empty Token is stored as empty, and PostRequest then sends no Authorization header.
void TvrxWS_API_SignalRCore::DoSetToken() { SetToken(FSignalRCore.Authentication.SetToken.Token); }

void TvrxWS_API_SignalRCore::DoRequestToken() {
  const TvrxWSSignalRCore_Authentication& auth = FSignalRCore.Authentication;
  // Each field is a "name=value" string made from the configured field names, for example
  // "username=" followed by Username.
  const std::vector<std::string> form = {auth.RequestToken.PostFieldUsername + "=" + auth.Username,
                                         auth.RequestToken.PostFieldPassword + "=" + auth.Password};
  const std::string answer = DoHTTPRequest(auth.RequestToken.URL, &form);
  std::string token;
  // The token is read from the member named by PostFieldToken. When it is missing, the whole
  // answer becomes the error text.
  if (!vrxSignalRCoreReadMember(answer, auth.RequestToken.PostFieldToken, token)) {
    ReportError(answer);
    throw EvrxSignalRCoreAbort("Operation aborted");
  }
  SetToken(token);
}

std::string TvrxWS_API_SignalRCore::HubHTTPURL() const {
  std::lock_guard lock(FStateLock);
  // A hub named by a negotiation redirect takes precedence over the client's own host. Without a
  // client, only the hub path is returned.
  if (!FHubURL.empty()) return FHubURL;
  if (!Client()) return GetHub();
  return vrxSignalRCoreHTTPURL(Client()->TLS, Client()->Host, Client()->Port, GetHub());
}

void TvrxWS_API_SignalRCore::DoNegotiate() {
  std::string hubURL = HubHTTPURL();
  std::string redirectedURL;
  // redirects counts the redirects already followed. Answers at redirects 0 to 4 may redirect, so
  // 5 redirects are followed; a further "url" at redirects 5 raises. At most 6 negotiate requests
  // are made.
  for (int redirects = 0;; ++redirects) {
    const std::string answer = DoHTTPRequest(vrxSignalRCoreNegotiateURL(hubURL, FSignalRCore.NegotiateVersion), nullptr);
    const TvrxSignalRCoreNegotiation n = vrxSignalRCoreReadNegotiation(answer);
    if (!n.IsJSON) throw TvrxWSException(S_ERROR_SIGNALR_NEGOTIATE_ANSWER);
    // A redirect is checked before any error or transport, so those members of a redirecting
    // answer are ignored.
    if (!n.Url.empty()) {
      // A hub may send the client on to another one, with the token for it.
      if (redirects >= 5) throw TvrxWSException(S_ERROR_SIGNALR_REDIRECT_LIMIT);
      // The first six characters are compared case-insensitively. A downgrade from https to http
      // is refused; a step from http up to https is allowed.
      if (UpperCase(hubURL.substr(0, 6)) == "HTTPS:" && UpperCase(n.Url.substr(0, 6)) != "HTTPS:")
        throw TvrxWSException(S_ERROR_SIGNALR_REDIRECT_TO_PLAIN);
      // The redirect's access token replaces the current one, even when it is empty, and is sent
      // with the next negotiate request.
      SetToken(n.AccessToken);
      // redirectedURL is committed to FHubURL only when a negotiation finally succeeds.
      hubURL = redirectedURL = n.Url;
      continue;
    }
    if (n.HasError) throw TvrxWSException(n.Error);
    if (!n.OffersWebSockets) throw TvrxWSException(S_ERROR_SIGNALR_NO_WEBSOCKETS);
    std::lock_guard lock(FStateLock);
    // An answer without an id leaves FConnectionId as it was.
    if (!n.WebSocketId().empty()) FConnectionId = n.WebSocketId();
    if (!redirectedURL.empty()) FHubURL = redirectedURL;
    return;
  }
}

void TvrxWS_API_SignalRCore::DoBuildURL() {
  // The state is copied under the lock so that the event handler below runs with no lock held.
  std::string id, token, redirected;
  {
    std::lock_guard lock(FStateLock);
    id = FConnectionId;
    token = FToken;
    redirected = FHubURL;
  }
  // With no hub path and no redirect, or with no client, the client keeps whatever URL it already
  // has.
  if ((FSignalRCore.Hub.empty() && redirected.empty()) || !Client()) return;
  // The handler may rewrite the id through its reference; the result is stored back under the
  // lock.
  DoEventSignalRCoreBeforeConnect(id);
  {
    std::lock_guard lock(FStateLock);
    FConnectionId = id;
  }
  // A redirect's access token goes along like one of our own.
  const bool withToken = FSignalRCore.Authentication.Enabled || !redirected.empty();
  // HubHTTPURL takes FStateLock itself, so this call must stay outside the locked block.
  Client()->SetURL(vrxSignalRCoreWebSocketURL(HubHTTPURL(), id, withToken,
                                              FSignalRCore.Authentication.RequestToken.QueryFieldToken, token));
}

const TvrxSocketProxy_Options* TvrxWS_API_SignalRCore::GetClientProxy() { return vrxAPIClientProxy(*this); }

// Cancels only the requests registered under the current activation count.
void TvrxWS_API_SignalRCore::DoCancelBeforeConnect() { FRequests.Cancel(vrxAPIActivationCount(*this)); }

std::string TvrxWS_API_SignalRCore::DoHTTPRequest(const std::string& aPath, const std::vector<std::string>* aForm) {
  std::string url = aPath;
  // The prefix test also matches "HTTPS", so absolute URLs of either scheme are used as they are.
  // Relative paths are expanded against the client's TLS setting, host and port.
  if (UpperCase(aPath.substr(0, 4)) != "HTTP" && Client())
    url = vrxSignalRCoreHTTPURL(Client()->TLS, Client()->Host, Client()->Port, aPath);
  TvrxIdHTTP http;
  vrxAPIPrepareHTTP(*this, http, GetClientProxy());
  // The per-wait read time-out alone lets a hub that sends a byte now and then hold
  // the activating thread for ever: the whole request gets the handshake's deadline.
  try {
    // The deadline covers the whole request, not each read, and the label names the request in the
    // tracker's reports.
    return FRequests.Run(http, vrxAPIRequestDeadlineMs(*this), aForm ? "token request" : "negotiation",
                         [&] { return PostRequest(http, url, aForm); });
  } catch (const EvrxAPIRequestCancelled&) {
    // A cancel from DoCancelBeforeConnect surfaces as this exception, which fails the activation.
    throw TvrxWSException(S_ERROR_SIGNALR_PREPARE_CANCELLED);
  } catch (const EIdHTTPProtocolException& e) {
    // A bare "404 Not Found" does not tell which request failed or what to change;
    // the exception keeps its kind and status for callers that test them. After a
    // redirect the request named is the one that was answered.
    const std::string answered = http.Request().URL.empty() ? url : http.Request().URL;
    throw EIdHTTPProtocolException(
        vrxSignalRCoreRequestFailure(aForm != nullptr, answered, e.ErrorCode(), e.Message()), e.ErrorCode(),
        e.ErrorMessage(), e.ResponseHeaders());
  }
}

// The request itself, its settings made and its deadline watched.
std::string TvrxWS_API_SignalRCore::PostRequest(TvrxIdHTTP& aHTTP, const std::string& aURL,
                                                const std::vector<std::string>* aForm) {
  // The token request's body is the user name and password, which a 307 or 308 would
  // post again to wherever the answer points: that request follows no redirect.
  aHTTP.HandleRedirects = aForm == nullptr;
  aHTTP.Request().UserAgent = "vrxWebSockets 2023.2.0";
  const std::string token = CurrentToken();
  // The bearer header is added only when a token is set, so the first token request goes without
  // one.
  if (!token.empty()) aHTTP.Request().CustomHeaders.Add("Authorization: Bearer " + token);
  if (aForm) return aHTTP.Post(aURL, *aForm);
  // The negotiation posts an empty body.
  return aHTTP.Post(aURL, std::string());
}

// ---- Connection events ----

void TvrxWS_API_SignalRCore::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  const int64_t now = NowMs();
  {
    std::lock_guard lock(FStateLock);
    // The connection is stored first; DoSuperviseHub returns at once while it is expired.
    FConnection = Connection;
  }
  // Clearing the reader drops any piece left from an earlier connection.
  FReader.Clear();
  // Both timestamps start at the connect time, so the first tick measures from now and not from
  // zero.
  FConnectedAtMs = now;
  FLastReceivedMs = now;
  // This is set before the handshake is written and the timer starts, so the first record with no
  // type is taken as the handshake answer.
  FHandshakePending = true;
  DoWriteHandshake();
  DoStartSupervision();
  TvrxWSAPI_client::DoNotifyConnect(Connection);
}

void TvrxWS_API_SignalRCore::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  // The timer is stopped first so that no tick ends or pings the connection that is going away.
  DoStopSupervision();
  FReader.Clear();
  FHandshakePending = false;
  bool reconnect;
  {
    // Cleared before the watchdog can start, so a reconnect never sees the old id.
    std::lock_guard lock(FStateLock);
    // A reconnect is wanted unless Close was called or the hub's close record did not allow one.
    reconnect = !FUserClosed && !FNoReconnect;
    // Negotiation is turned back on, which undoes a ReConnect for every later activation.
    FNegotiate = true;
    FConnectionId.clear();
    FToken.clear();
    FHubURL.clear();
    FConnection.reset();
  }
  // Without a connection, the event gets code 0 and an empty reason.
  const int32_t code = Connection ? Connection->CloseCode() : 0;
  const std::string reason = Connection ? Connection->CloseReason() : std::string();
  // The base class runs the usual handling, watchdog included, when a reconnect is wanted, when no
  // client is attached, or when RawMessages is set.
  if (reconnect || !Client() || RawMessages) {
    TvrxWSAPI_client::DoNotifyDisconnect(Connection);
  } else {
    // As the base does, but the watchdog stays off.
    Client()->StopHeartBeatTimeout();
    Client()->DoStopHeartBeat();
    Client()->DoStopWatchDog();
    TvrxWSAPI::DoNotifyDisconnect(Connection);
  }
  // Raised after the state is cleared, so a handler that reads ConnectionId sees it empty.
  DoEventSignalRCoreDisconnect(code, reason);
}

void TvrxWS_API_SignalRCore::DoNotifyError(const TvrxWSConnectionPtr& Connection) {
  ReportError(Connection ? Connection->MsgError() : std::string());
}

void TvrxWS_API_SignalRCore::DoNotifyException(const TvrxWSConnectionPtr& Connection) {
  ReportError(Connection ? Connection->MsgException : std::string());
}

// Answers the client's heart-beat with a hub ping record and returns true in every case.
bool TvrxWS_API_SignalRCore::DoKeepAlive() {
  DoWritePing();
  return true;
}

// ---- Receiving ----

void TvrxWS_API_SignalRCore::DoNotifyMessage(const TvrxWSConnectionPtr& Connection) {
  if (!Connection) return;
  // Any message counts as traffic, even one that completes no record.
  FLastReceivedMs = NowMs();
  // The reader appends the text; Next then yields each record that ends in a separator and keeps
  // the rest.
  FReader.Feed(Connection->MsgReceived);
  std::string record;
  // A handler may destroy this API (its memory lasts until the delivery returns): the
  // records behind it are not raised.
  while (!IsGoingAway() && FReader.Next(record)) HandleRecord(Connection, record);
  if (IsGoingAway()) return;
  // The cast gives a signed comparison with the option. With the default of 64 MiB, a 70 MiB piece
  // without a separator is dropped and the connection is ended.
  if (int64_t(FReader.PendingBytes()) > FSignalRCore.MaxMessageBytes) {
    // Without its separator the record has no end the API could wait for.
    FReader.Clear();
    ReportError(S_ERROR_SIGNALR_MESSAGE_TOO_LARGE);
    // EndConnection disconnects on another thread, so this delivery returns first.
    EndConnection();
  }
}

void TvrxWS_API_SignalRCore::HandleRecord(const TvrxWSConnectionPtr& Connection, const std::string& aRecord) {
  // A record cut short would still read as far as it goes (an invocation without its
  // arguments); it is reported and dispatches nothing, as does what follows the cut.
  if (!vrxSignalRCoreRecordComplete(aRecord)) return ReportError(S_ERROR_SIGNALR_RECORD_INCOMPLETE);
  // FMessage is reused for each record and is cleared so that no member survives from the one
  // before.
  FMessage.Clear();
  FMessage.Read(aRecord);
  // Brackets that match are not yet a record the reader took whole: a fault inside a
  // value or nesting past its limit leaves a shorter record (a result without its
  // deepest levels), and a record that is not valid JSON (a missing comma, say) is
  // read otherwise by the hub.
  if (FMessage.LastRead() != jrWhole) return ReportError(S_ERROR_SIGNALR_RECORD_INCOMPLETE);
  TwsSignalRCoreMessages type;
  std::string typeText;
  if (!vrxSignalRCoreMessageType(FMessage, type, typeText)) {
    // One bad record costs only itself; the others of the text are still handled.
    ReportError(S_ERROR_SIGNALR_MESSAGE_TYPE + PlainValue(FMessage, "type"), FMessage.Text());
    return;
  }
  switch (type) {
    case srcmUndefined:
      // exchange makes the handshake answer a one-time case. Later records without a type go to
      // the base handler.
      if (FHandshakePending.exchange(false)) return DoReadHandshake();
      return TvrxWSAPI_client::DoNotifyMessage(Connection);
    case srcmInvocation: return DoReadInvocation();
    case srcmStreamItem: return DoReadStreamItem();
    case srcmCompletion: return DoReadCompletion();
    case srcmStreamInvocation: return DoReadStreamInvocation();
    case srcmCancelInvocation: return DoReadCancelInvocation();
    // A ping only raises the event; FLastReceivedMs was already updated in DoNotifyMessage.
    case srcmPing: return DoEventSignalRCoreKeepAlive();
    case srcmClose: return DoReadClose();
  }
}

void TvrxWS_API_SignalRCore::DoReadHandshake() {
  // The presence of an "error" member decides the outcome, whatever its value.
  if (FMessage.GetNode("error")) {
    TSignalRCore_Error record;
    record.Error = PlainValue(FMessage, "error");
    record._RawMessage = FMessage.Text();
    DoEventSignalRCoreError(record);
    return;
  }
  TSignalRCore_Connect record;
  // The id is escaped with vrxJSONEscape, as a timed-out completion's id is too.
  record.ConnectionId = vrxJSONEscape(ConnectionId());
  record._RawMessage = FMessage.Text();
  DoEventSignalRCoreConnect(record);
}

void TvrxWS_API_SignalRCore::DoReadClose() {
  TSignalRCore_Close record;
  record.Error = vrxSignalRCoreMessageValue(FMessage, "error");
  TvrxJSONtype kind;
  // A reconnect is allowed only by the JSON boolean true. A missing member, or the string "true",
  // leaves AllowReconnect false.
  record.AllowReconnect = vrxSignalRCoreMessageValue(FMessage, "allowReconnect", &kind) == "true" &&
                          kind == vrxJSONBoolean;
  record._RawMessage = FMessage.Text();
  {
    // The hub decides whether a reconnect makes sense once it has closed.
    std::lock_guard lock(FStateLock);
    // DoNotifyDisconnect reads this flag to decide whether the watchdog may run.
    FNoReconnect = !record.AllowReconnect;
  }
  DoEventSignalRCoreClose(record);
}

namespace {

// Shared by plain and stream invocations, which carry the same members.
TSignalRCore_Invocation ReadInvocation(TvrxJSON& aDoc) {
  TSignalRCore_Invocation record;
  record.Target = vrxSignalRCoreMessageValue(aDoc, "target");
  record.Arguments = vrxSignalRCoreMessageValue(aDoc, "arguments");
  record.InvocationId = vrxSignalRCoreMessageValue(aDoc, "invocationId");
  record.Headers = vrxSignalRCoreMessageValue(aDoc, "headers");
  record._RawMessage = aDoc.Text();
  return record;
}

}  // namespace

void TvrxWS_API_SignalRCore::DoReadInvocation() { DoEventSignalRCoreInvocation(ReadInvocation(FMessage)); }

void TvrxWS_API_SignalRCore::DoReadStreamInvocation() {
  DoEventSignalRCoreStreamInvocation(ReadInvocation(FMessage));
}

void TvrxWS_API_SignalRCore::DoReadStreamItem() {
  TSignalRCore_StreamItem record;
  record.InvocationId = vrxSignalRCoreMessageValue(FMessage, "invocationId");
  // ItemType receives the JSON kind of the item, so a handler can tell the string "1" from the
  // number 1.
  record.Item = vrxSignalRCoreMessageValue(FMessage, "item", &record.ItemType);
  record.Headers = vrxSignalRCoreMessageValue(FMessage, "headers");
  record._RawMessage = FMessage.Text();
  DoEventSignalRCoreStreamItem(record);
}

void TvrxWS_API_SignalRCore::DoReadCompletion() {
  TSignalRCore_Completion record;
  TvrxJSONtype idType, errorType;
  record.InvocationId = vrxSignalRCoreMessageValue(FMessage, "invocationId", &idType);
  record.Result = vrxSignalRCoreMessageValue(FMessage, "result", &record.ResultType);
  record.Error = vrxSignalRCoreMessageValue(FMessage, "error", &errorType);
  // A hub's writer may spell an absent member as null: no id, no error (not the text
  // "null", which a handler would take for an error message).
  if (idType == vrxJSONNull) record.InvocationId.clear();
  if (errorType == vrxJSONNull) record.Error.clear();
  record.Headers = vrxSignalRCoreMessageValue(FMessage, "headers");
  {
    // A completion goes either to a waiter or to the event, never to both.
    std::lock_guard lock(FWaitLock);
    auto it = FWaiters.find(record.InvocationId);
    // Completions without an id, of ids nobody waits for, or repeated for a waiter already done
    // raise OnSignalRCoreCompletion.
    if (it != FWaiters.end() && !it->second->Done) {
      it->second->Completion = std::move(record);
      it->second->Done = true;
      // Notified while the lock is held, so the waiter cannot miss the change to Done.
      FWaitWake.notify_all();
      return;
    }
  }
  DoEventSignalRCoreCompletion(record);
}

void TvrxWS_API_SignalRCore::DoReadCancelInvocation() {
  TSignalRCore_CancelInvocation record;
  record.InvocationId = vrxSignalRCoreMessageValue(FMessage, "invocationId");
  record.Headers = vrxSignalRCoreMessageValue(FMessage, "headers");
  record._RawMessage = FMessage.Text();
  DoEventSignalRCoreCancelInvocation(record);
}

// ---- Writing ----

void TvrxWS_API_SignalRCore::WriteData(const std::string& aText) {
  // With no client, nothing is sent and FLastSentMs stays unchanged.
  if (!Client()) return;
  std::string text;
  text.reserve(aText.size() + 1);
  text.append(aText).push_back(vrxSignalRCoreRecordSeparator);
  // Every write pushes back the next keep-alive ping.
  FLastSentMs = NowMs();
  Client()->WriteData(text);
}

void TvrxWS_API_SignalRCore::DoWriteHandshake() {
  WriteData(vrxSignalRCoreHandshakeText(FSignalRCore.Protocol, FSignalRCore.Version));
}

void TvrxWS_API_SignalRCore::DoWritePing() { WriteData(vrxSignalRCorePingText()); }

void TvrxWS_API_SignalRCore::DoWriteClose(const std::string& aError) {
  {
    std::lock_guard lock(FStateLock);
    // Set before the close record leaves, so the disconnect caused by the hub's answer already
    // finds it.
    FUserClosed = true;
  }
  WriteData(vrxSignalRCoreCloseText(aError));
}

void TvrxWS_API_SignalRCore::DoWriteInvocation(const std::string& aTarget, const std::string& aArguments,
                                               const std::string& aInvocationId) {
  WriteData(vrxSignalRCoreInvocationText(aTarget, aArguments, aInvocationId, false));
}

void TvrxWS_API_SignalRCore::DoWriteStreamInvocation(const std::string& aTarget, const std::string& aArguments,
                                                     const std::string& aInvocationId) {
  WriteData(vrxSignalRCoreInvocationText(aTarget, aArguments, aInvocationId, true));
}

void TvrxWS_API_SignalRCore::DoWriteCancelInvocation(const std::string& aInvocationId) {
  WriteData(vrxSignalRCoreCancelInvocationText(aInvocationId));
}

void TvrxWS_API_SignalRCore::Invoke(const std::string& aTarget, const std::vector<Variant>& aArguments,
                                    const std::string& aInvocationId) {
  DoWriteInvocation(aTarget, GetArgumentsJSON(aArguments), aInvocationId);
}

void TvrxWS_API_SignalRCore::InvokeStream(const std::string& aTarget, const std::vector<Variant>& aArguments,
                                          const std::string& aInvocationId) {
  DoWriteStreamInvocation(aTarget, GetArgumentsJSON(aArguments), aInvocationId);
}

bool TvrxWS_API_SignalRCore::InvokeAndWait(const std::string& aTarget, const std::vector<Variant>& aArguments,
                                           const std::string& aInvocationId, TSignalRCore_Completion& aCompletion,
                                           uint32_t aTimeOutMs) {
  return DoInvokeAndWait(aTarget, GetArgumentsJSON(aArguments), aInvocationId, aCompletion, aTimeOutMs);
}

bool TvrxWS_API_SignalRCore::InvokeStreamAndWait(const std::string& aTarget, const std::vector<Variant>& aArguments,
                                                 const std::string& aInvocationId,
                                                 TSignalRCore_Completion& aCompletion, uint32_t aTimeOutMs) {
  return DoInvokeStreamAndWait(aTarget, GetArgumentsJSON(aArguments), aInvocationId, aCompletion, aTimeOutMs);
}

bool TvrxWS_API_SignalRCore::DoInvokeAndWait(const std::string& aTarget, const std::string& aArguments,
                                             const std::string& aInvocationId, TSignalRCore_Completion& aCompletion,
                                             uint32_t aTimeOutMs) {
  // Without an id the hub would send no completion to wait for.
  const std::string id = aInvocationId.empty() ? vrxNewGuidText() : aInvocationId;
  return WaitForCompletion(
      id, [&] { DoWriteInvocation(aTarget, aArguments, id); }, aCompletion, aTimeOutMs);
}

bool TvrxWS_API_SignalRCore::DoInvokeStreamAndWait(const std::string& aTarget, const std::string& aArguments,
                                                   const std::string& aInvocationId,
                                                   TSignalRCore_Completion& aCompletion, uint32_t aTimeOutMs) {
  const std::string id = aInvocationId.empty() ? vrxNewGuidText() : aInvocationId;
  return WaitForCompletion(
      id, [&] { DoWriteStreamInvocation(aTarget, aArguments, id); }, aCompletion, aTimeOutMs);
}

bool TvrxWS_API_SignalRCore::WaitForCompletion(const std::string& aInvocationId, const std::function<void()>& aWrite,
                                               TSignalRCore_Completion& aCompletion, uint32_t aTimeOutMs) {
  // The output is reset, so a caller never reads fields left from an earlier call.
  aCompletion = TSignalRCore_Completion();
  auto waiter = std::make_shared<TWaiter>();
  {
    std::lock_guard lock(FWaitLock);
    // A second wait on an id already waited for raises before anything is written.
    if (!FWaiters.emplace(aInvocationId, waiter).second) throw EArgumentException(S_ERROR_SIGNALR_WAIT_ID);
  }
  // The waiter is in place before the invocation leaves, so the fastest completion
  // still finds it.
  bool done = false;
  try {
    aWrite();
    std::unique_lock lock(FWaitLock);
    // The predicate is checked under FWaitLock, the same lock DoReadCompletion holds when it sets
    // Done. It returns true whenever Done is set, even at the deadline. With aTimeOutMs 0, it
    // succeeds only if the completion already came.
    done = FWaitWake.wait_for(lock, std::chrono::milliseconds(aTimeOutMs), [&] { return waiter->Done; });
    // The waiter is removed in the same lock hold, so a late completion finds no waiter and goes
    // to the event.
    FWaiters.erase(aInvocationId);
  } catch (...) {
    std::lock_guard lock(FWaitLock);
    // A failed write also removes the waiter before the exception goes on.
    FWaiters.erase(aInvocationId);
    throw;
  }
  if (done) {
    aCompletion = std::move(waiter->Completion);
    // A hub error returns false but leaves the full completion in aCompletion.
    return aCompletion.Error.empty();
  }
  // On a time-out, the hub is told to stop the invocation and the caller gets a local error
  // completion.
  DoWriteCancelInvocation(aInvocationId);
  aCompletion.InvocationId = vrxJSONEscape(aInvocationId);
  aCompletion.Error = S_ERROR_SIGNALR_TIMEOUT_INVOCATION;
  return false;
}

void TvrxWS_API_SignalRCore::CancelInvocation(const std::string& aInvocationId) {
  DoWriteCancelInvocation(aInvocationId);
}

void TvrxWS_API_SignalRCore::StreamItem(const std::string& aInvocationId, const std::string& aItem,
                                        TvrxJSONtype aType) {
  // The value is converted before the write, so a conversion failure sends nothing.
  WriteData(vrxSignalRCoreStreamItemText(aInvocationId, vrxSignalRCoreValueJSON(aItem, aType)));
}

void TvrxWS_API_SignalRCore::CompletionResult(const std::string& aInvocationId, const std::string& aResult,
                                              TvrxJSONtype aType) {
  WriteData(vrxSignalRCoreCompletionResultText(aInvocationId, vrxSignalRCoreValueJSON(aResult, aType)));
}

void TvrxWS_API_SignalRCore::CompletionError(const std::string& aInvocationId, const std::string& aError) {
  WriteData(vrxSignalRCoreCompletionErrorText(aInvocationId, aError));
}

void TvrxWS_API_SignalRCore::Ping() { DoWritePing(); }

void TvrxWS_API_SignalRCore::Close(const std::string& aError) { DoWriteClose(aError); }

// ---- Supervision ----

int32_t TvrxWS_API_SignalRCore::SuperviseTickMs() const {
  // The tick is a quarter of the shortest interval, clamped. The defaults give 15000 / 4 = 3750,
  // clamped to 1000. A 20 ms handshake time-out gives 5, raised to 10.
  const int32_t shortest = std::min({FSignalRCore.KeepAliveIntervalMs, FSignalRCore.ServerTimeoutMs,
                                     FSignalRCore.HandshakeTimeoutMs});
  return std::clamp(shortest / 4, 10, 1000);
}

void TvrxWS_API_SignalRCore::DoStartSupervision() {
  // The callback reads the clock through NowMs, the same virtual clock DoNotifyConnect used.
  FTimer.Start("SignalRCoreHub", SuperviseTickMs(), [this](TvrxTimer*) { DoSuperviseHub(NowMs()); });
}

void TvrxWS_API_SignalRCore::DoStopSupervision() { FTimer.Stop(); }

void TvrxWS_API_SignalRCore::DoSuperviseHub(int64_t aNowMs) {
  {
    std::lock_guard lock(FStateLock);
    // No connection means there is nothing to supervise.
    if (FConnection.expired()) return;
  }
  // While the handshake is pending, only its deadline is checked; no ping is sent and server
  // silence is not checked.
  if (FHandshakePending.load()) {
    if (aNowMs - FConnectedAtMs.load() >= FSignalRCore.HandshakeTimeoutMs) {
      ReportError(S_ERROR_SIGNALR_HANDSHAKE_TIMEOUT);
      EndConnection();
    }
    return;
  }
  // For example, with FLastReceivedMs at 9000 and now at 40000, the 31000 ms of silence reach the
  // default 30000 and end the connection.
  if (aNowMs - FLastReceivedMs.load() >= FSignalRCore.ServerTimeoutMs) {
    ReportError(S_ERROR_SIGNALR_SERVER_TIMEOUT);
    EndConnection();
    return;
  }
  // The ping is sent only after KeepAliveIntervalMs without any write.
  if (aNowMs - FLastSentMs.load() >= FSignalRCore.KeepAliveIntervalMs) DoWritePing();
}

void TvrxWS_API_SignalRCore::EndConnection() {
  TvrxWSConnectionPtr connection;
  {
    std::lock_guard lock(FStateLock);
    connection = FConnection.lock();
    // The weak pointer is cleared, so a second call finds nothing to end and the timer stops
    // acting.
    FConnection.reset();
  }
  if (!connection) return;
  // Not from this thread: ending the connection runs the disconnect, which stops the
  // supervision timer this may be running on.
  EndAside([connection] { connection->Disconnect(); }, "SignalRCoreEnd");
}

// ---- Events ----

void TvrxWS_API_SignalRCore::DoEventSignalRCoreBeforeConnect(std::string& aConnectionId) {
  // The handler may replace the id through its reference.
  if (OnSignalRCoreBeforeConnect) OnSignalRCoreBeforeConnect(this, aConnectionId);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreConnect(const TSignalRCore_Connect& aConnect) {
  if (OnSignalRCoreConnect) OnSignalRCoreConnect(this, aConnect);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreInvocation(const TSignalRCore_Invocation& aInvocation) {
  if (OnSignalRCoreInvocation) OnSignalRCoreInvocation(this, aInvocation);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreStreamInvocation(const TSignalRCore_Invocation& aInvocation) {
  if (OnSignalRCoreStreamInvocation) OnSignalRCoreStreamInvocation(this, aInvocation);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreStreamItem(const TSignalRCore_StreamItem& aStreamItem) {
  if (!OnSignalRCoreStreamItem) return;
  bool cancel = false;
  OnSignalRCoreStreamItem(this, aStreamItem, cancel);
  // A cancel is written only for an item that has an id to name.
  if (cancel && !aStreamItem.InvocationId.empty()) DoWriteCancelInvocation(aStreamItem.InvocationId);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreCompletion(const TSignalRCore_Completion& aCompletion) {
  if (OnSignalRCoreCompletion) OnSignalRCoreCompletion(this, aCompletion);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreKeepAlive() {
  if (OnSignalRCoreKeepAlive) OnSignalRCoreKeepAlive(this);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreCancelInvocation(const TSignalRCore_CancelInvocation& aCancel) {
  if (OnSignalRCoreCancelInvocation) OnSignalRCoreCancelInvocation(this, aCancel);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreError(const TSignalRCore_Error& aError) {
  if (OnSignalRCoreError) OnSignalRCoreError(this, aError);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreDisconnect(int32_t aCloseCode, const std::string& aCloseReason) {
  if (OnSignalRCoreDisconnect) OnSignalRCoreDisconnect(this, aCloseCode, aCloseReason);
}

void TvrxWS_API_SignalRCore::DoEventSignalRCoreClose(const TSignalRCore_Close& aClose) {
  if (OnSignalRCoreClose) OnSignalRCoreClose(this, aClose);
}

}  // namespace vrx
