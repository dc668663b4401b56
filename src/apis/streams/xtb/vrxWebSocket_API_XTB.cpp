/*
 * Drives one account's session over two WebSocket connections: the component's own client carries
 * JSON commands and their replies, and a second client, made on first need with the same host,
 * port and TLS settings, carries the streaming subscriptions. Replies on the command connection
 * are sorted by vrxXTBClassify, and a successful login's streamSessionId is stored so that stream
 * commands can name it; until it is set, every stream write is dropped. Stream texts written
 * before the stream is up wait in FWaiting with a deadline and are sent, in order, from the
 * stream's connect event. FStreamLock guards all stream state, and FStreamUsers counts threads
 * using the stream outside the lock so that BeforeDestroy can wait for them.
 */
#include "apis/streams/xtb/vrxWebSocket_API_XTB.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "connections/client/vrxWebSocket_Client.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <charconv>
#include <cmath>
#include <iterator>

namespace vrx {

namespace {

// Decimal text of an integer, used for the values that TMembers writes as bare JSON numbers.
std::string Number(int64_t aValue) { return std::to_string(aValue); }

// The members of an object, in the order written: {"a":1,"b":"x"} without its braces.
class TMembers {
public:
 TMembers& Text(std::string_view aName, std::string_view aValue) { return Raw(aName, vrxJSONQuoted(aValue)); }
 TMembers& Int(std::string_view aName, int64_t aValue) { return Raw(aName, Number(aValue)); }
 // Throws through vrxXTBNumberText when the value is NaN or infinite, so nothing is written for
 // that command.
 TMembers& Float(std::string_view aName, double aValue) { return Raw(aName, vrxXTBNumberText(aValue)); }
 TMembers& Bool(std::string_view aName, bool aValue) { return Raw(aName, aValue ? "true" : "false"); }
 // aJSON goes in exactly as given, so the caller must pass valid JSON text; a name given twice is
 // written twice.
 TMembers& Raw(std::string_view aName, std::string_view aJSON) {
   std::string member = vrxJSONQuoted(aName) + ":";
   member += aJSON;
   // A comma goes before every member but the first: Text("a","x") then Int("b",1) gives
   // "a":"x","b":1 (with the names quoted).
   FText += (FText.empty() ? "" : ",") + member;
   return *this;
  }
  // Member text without braces, the form WriteArguments expects; Object() wraps the same text in
  // braces for a nested value.
  const std::string& Get() const { return FText; }
  std::string Object() const { return "{" + FText + "}"; }

private:
  std::string FText;
};

// The text of a JSON member as the service sent it: a string unescaped, anything
// else (number, true, false, null) as its literal.
std::string XTBMemberText(const TvrxJSON& aDoc, std::string_view aName, bool& aFound) {
  std::string_view value;
  TvrxJSONtype type = vrxJSONNull;
  // FindText reports the member's JSON type through the pointer; a missing member leaves aFound
  // false and yields an empty string.
  aFound = aDoc.FindText(aName, value, &type);
  if (!aFound) return {};
  // Because a literal is returned as its text, a boolean true and the string "true" both come back
  // as true, which is what the status test compares against.
  return type == vrxJSONString ? vrxJSONUnescape(value) : std::string(value);
}

// One span serves twice: as the deadline of a queued stream text and as the age after which an
// unfinished open attempt is replaced.
constexpr auto kStreamWait = std::chrono::milliseconds(TvrxWS_API_XTB::kStreamConnectTimeoutMs);

}  // namespace

// ---- Values ----

int32_t vrxXTBPeriodMinutes(TvrxWSXTBPeriod aValue) {
  static constexpr int32_t kMinutes[] = {1, 5, 15, 30, 60, 240, 1440, 10080, 43200};
  // The period's ordinal picks its minutes, so ordinal 5 gives 240; any ordinal past the table,
  // including a negative one that wraps when cast to size_t, gives 0.
  return size_t(aValue) < std::size(kMinutes) ? kMinutes[aValue] : 0;
}

int64_t vrxXTBTimeMs(TDateTime aValue) {
  // Goes through the Unix-seconds text, so any fraction of a second is lost; if the text does not
  // parse, from_chars leaves value at 0 and the result is 0.
  const std::string seconds = vrxDateTimeToUnixText(aValue, false);
  int64_t value = 0;
  std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  // Seconds to milliseconds: 12 seconds give 12000.
  return value * 1000;
}

std::string vrxXTBNumberText(double aValue) {
  // JSON has no literal for NaN or infinity, so such a value is refused by throwing rather than
  // written.
  if (!std::isfinite(aValue)) throw EvrxRESTValue("Not a number JSON can carry: " + std::to_string(aValue));
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back to the same double, such as
  // "2.5"; 64 bytes hold any such text.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), aValue);
  return std::string(buffer, result.ptr);
}

TvrxXTBAnswer vrxXTBClassify(std::string_view aText) {
  TvrxXTBAnswer answer;
  TvrxJSON doc;
  doc.Read(aText);
  // An array, or text that did not read as one whole document, leaves the answer as
  // default-constructed, which the caller passes on as an ordinary message.
  if (doc.GetIsArray() || doc.LastRead() != jrWhole) return answer;
  bool found = false;
  const std::string status = XTBMemberText(doc, "status", found);
  // A reply is recognised only by its status member; without one, the text is not treated as a
  // reply.
  if (!found && !doc.GetNode("status")) return answer;
  // A true status that carries a streamSessionId is taken as the login reply; any other true
  // status is a plain reply to a command.
  if (found && status == "true") {
    answer.StreamSessionId = XTBMemberText(doc, "streamSessionId", found);
    answer.Kind = found ? TvrxXTBAnswerKind::Login : TvrxXTBAnswerKind::Message;
    return answer;
  }
  // A status other than true, or a status node whose text could not be read, counts as an error; a
  // missing code or description comes back empty.
  answer.Kind = TvrxXTBAnswerKind::Error;
  answer.Code = XTBMemberText(doc, "errorCode", found);
  answer.Description = XTBMemberText(doc, "errorDescr", found);
  return answer;
}

VRX_ASSIGN_OR_PARENT(TvrxWSXTB_Options, TPersistent, *this = *s;)

// ---- API ----

TvrxWS_API_XTB::TvrxWS_API_XTB(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {
  // The stream session id opens the account's streams to whoever holds it, like a
  // token; its name holds none of the words the traffic log hides by themselves.
  static const bool registered = (vrxAddLogSecretNames({"streamSessionId"}), true);
  (void)registered;
}

TvrxWS_API_XTB::~TvrxWS_API_XTB() = default;

// The order matters: after leaving the component graph, FClosing stops new stream users
// (DoWriteStreamData, OnStreamConnect and DoEventDisconnect check it), then the wait lets the
// current users finish before the stream is taken out.
void TvrxWS_API_XTB::BeforeDestroy() {
  // No connection delivers into this object while it takes itself apart.
  LeaveComponents();
  TComponentPtr<TvrxWSClient> stream;
  {
    std::unique_lock lock(FStreamLock);
    FClosing = true;
    // Threads that took the connection for a write or a start finish that call first.
    FStreamIdle.wait(lock, [this] { return FStreamUsers == 0; });
    stream = std::move(FClientStream);
    FWaiting.clear();
  }
  // Freed outside the lock: the connection waits for its handlers that are running,
  // and those take the lock.
  stream.reset();
  TvrxWSAPI_client::BeforeDestroy();
}

std::string TvrxWS_API_XTB::StreamSessionId() const {
  std::lock_guard lock(FStreamLock);
  return FStreamSessionId;
}

// Null until a stream write or a keep-alive has created the stream connection.
TvrxWSClient* TvrxWS_API_XTB::ClientStream() const {
  std::lock_guard lock(FStreamLock);
  return FClientStream.get();
}

// Endpoint followed by "/demo" or "/real", chosen by the Demo option.
std::string TvrxWS_API_XTB::GetURL() { return FXTB.Endpoint + (FXTB.Demo ? "/demo" : "/real"); }

void TvrxWS_API_XTB::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  vrxAPIDefaultHeartBeat(*this, 15);
}

// Pings the command connection every time; the stream is pinged only when it is up.
bool TvrxWS_API_XTB::DoKeepAlive() {
  DoWriteCommand("ping");
  bool up = false;
  {
    std::lock_guard lock(FStreamLock);
    // StreamLocked creates the stream component when none exists yet, though only its up flag is
    // read here.
    if (!FClosing && StreamLocked()) up = FStreamUp;
  }
  if (up) SubscribePing();
  // Always reports success to the caller.
  return true;
}

void TvrxWS_API_XTB::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  TvrxWSAPI_client::DoEventConnect(Connection);
  // Logs in by itself only when both user and password are set; otherwise the caller must call
  // Login.
  if (!FXTB.User.empty() && !FXTB.Password.empty()) DoLogin();
}

void TvrxWS_API_XTB::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  // When the command connection drops, the stream is stopped too, and its queue is dropped.
  TvrxWSAPI_client::DoEventDisconnect(Connection, Code);
  TvrxWSClient* stream = nullptr;
  {
    std::lock_guard lock(FStreamLock);
    if (FClosing || !FClientStream) return;
    stream = FClientStream.get();
    FStreamUp = false;
    FStreamOpening = false;
    FWaiting.clear();
    // Counted as a user so that BeforeDestroy waits until Stop has returned.
    ++FStreamUsers;
  }
  // In the background: this thread may be the command connection's reader, and the
  // stream connection's closing handshake is no reason to hold it.
  stream->Stop();
  ReleaseStream();
}

void TvrxWS_API_XTB::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // With RawMessages set, every text goes to the plain message event and nothing is classified.
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
    return;
  }
  const TvrxXTBAnswer answer = vrxXTBClassify(Text);
  switch (answer.Kind) {
    case TvrxXTBAnswerKind::None: TvrxWSAPI_client::DoEventMessage(Connection, Text); break;
    case TvrxXTBAnswerKind::Login: DoEventXTBConnect(answer.StreamSessionId); break;
    case TvrxXTBAnswerKind::Message: DoEventXTBMessage(Text); break;
    case TvrxXTBAnswerKind::Error: DoEventXTBError(answer, Text); break;
  }
}

void TvrxWS_API_XTB::DoEventXTBConnect(const std::string& aStreamSessionId) {
  {
    std::lock_guard lock(FStreamLock);
    // Stored before the event runs, so a handler that subscribes from OnXTBConnect already sends
    // the new id.
    FStreamSessionId = aStreamSessionId;
  }
  if (OnXTBConnect) OnXTBConnect(this, aStreamSessionId);
}

void TvrxWS_API_XTB::DoEventXTBError(const TvrxXTBAnswer& aAnswer, const std::string& aText) {
  if (OnXTBError) OnXTBError(this, aAnswer.Code, aAnswer.Description, aText);
}

void TvrxWS_API_XTB::DoEventXTBMessage(const std::string& aText) {
  if (OnXTBMessage) OnXTBMessage(this, aText);
}

// ---- Command connection ----

void TvrxWS_API_XTB::DoWriteData(const std::string& aText) {
  // With no client attached, the text is silently discarded.
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_XTB::DoWriteCommand(const std::string& aCommand) {
  // "ping" becomes {"command":"ping"}.
  DoWriteData("{\"command\":" + vrxJSONQuoted(aCommand) + "}");
}

// aMembers must be member text without braces, as TMembers::Get returns it.
void TvrxWS_API_XTB::WriteArguments(const std::string& aCommand, const std::string& aMembers) {
  DoWriteData("{\"command\":" + vrxJSONQuoted(aCommand) + ",\"arguments\":{" + aMembers + "}}");
}

void TvrxWS_API_XTB::DoLogin() {
  // Writes {"command":"login","arguments":{"userId":…,"password":…}}; a successful reply carries
  // the stream session id.
  WriteArguments("login", TMembers().Text("userId", FXTB.User).Text("password", FXTB.Password).Get());
}

void TvrxWS_API_XTB::Login() { DoLogin(); }
void TvrxWS_API_XTB::Logout() { DoWriteCommand("logout"); }
void TvrxWS_API_XTB::GetAllSymbols() { DoWriteCommand("getAllSymbols"); }
void TvrxWS_API_XTB::GetCalendar() { DoWriteCommand("getCalendar"); }
void TvrxWS_API_XTB::GetCurrentUserData() { DoWriteCommand("getCurrentUserData"); }
void TvrxWS_API_XTB::GetMarginLevel() { DoWriteCommand("getMarginLevel"); }
void TvrxWS_API_XTB::GetServerTime() { DoWriteCommand("getServerTime"); }
void TvrxWS_API_XTB::GetStepRules() { DoWriteCommand("getStepRules"); }
void TvrxWS_API_XTB::GetVersion() { DoWriteCommand("getVersion"); }
void TvrxWS_API_XTB::Ping() { DoWriteCommand("ping"); }

void TvrxWS_API_XTB::GetChartLastRequest(const std::string& aSymbol, TvrxWSXTBPeriod aPeriod, TDateTime aStart) {
  TMembers info;
  info.Int("period", vrxXTBPeriodMinutes(aPeriod)).Int("start", vrxXTBTimeMs(aStart)).Text("symbol", aSymbol);
  // The chart arguments are nested one level further, inside an "info" object.
  WriteArguments("getChartLastRequest", TMembers().Raw("info", info.Object()).Get());
}

void TvrxWS_API_XTB::GetChartRangeRequest(const std::string& aSymbol, TvrxWSXTBPeriod aPeriod, TDateTime aStart,
                                          TDateTime aEnd, int32_t aTicks) {
  TMembers info;
  info.Int("period", vrxXTBPeriodMinutes(aPeriod))
      .Int("start", vrxXTBTimeMs(aStart))
      .Int("end", vrxXTBTimeMs(aEnd))
      .Text("symbol", aSymbol)
      .Int("ticks", aTicks);
  WriteArguments("getChartRangeRequest", TMembers().Raw("info", info.Object()).Get());
}

void TvrxWS_API_XTB::GetCommissionDef(const std::string& aSymbol, double aVolume) {
  WriteArguments("getCommissionDef", TMembers().Text("symbol", aSymbol).Float("volume", aVolume).Get());
}

void TvrxWS_API_XTB::GetIbsHistory(TDateTime aStart, TDateTime aEnd) {
  WriteArguments("getIbsHistory", TMembers().Int("start", vrxXTBTimeMs(aStart)).Int("end", vrxXTBTimeMs(aEnd)).Get());
}

void TvrxWS_API_XTB::GetMarginTrade(const std::string& aSymbol, double aVolume) {
  WriteArguments("getMarginTrade", TMembers().Text("symbol", aSymbol).Float("volume", aVolume).Get());
}

void TvrxWS_API_XTB::GetNews(TDateTime aStart, TDateTime aEnd) {
  WriteArguments("getNews", TMembers()
                                .Int("start", vrxXTBTimeMs(aStart))
                                .Int("end", aEnd == 0 ? 0 : vrxXTBTimeMs(aEnd))
                                .Get());
}

void TvrxWS_API_XTB::GetProfitCalculation(double aClosePrice, TvrxWSXTBCmd aCmd, double aOpenPrice,
                                          const std::string& aSymbol, double aVolume) {
  WriteArguments("getProfitCalculation", TMembers()
                                             .Float("closePrice", aClosePrice)
                                             .Int("cmd", aCmd)
                                             .Float("openPrice", aOpenPrice)
                                             .Text("symbol", aSymbol)
                                             .Float("volume", aVolume)
                                             .Get());
}

void TvrxWS_API_XTB::GetSymbol(const std::string& aSymbol) {
  WriteArguments("getSymbol", TMembers().Text("symbol", aSymbol).Get());
}

void TvrxWS_API_XTB::GetTickPrices(const std::string& aSymbol, int32_t aLevel, TDateTime aTimestamp) {
  WriteArguments("getTickPrices", TMembers()
                                      .Int("level", aLevel)
                                      .Raw("symbols", "[" + vrxJSONQuoted(aSymbol) + "]")
                                      .Int("timestamp", vrxXTBTimeMs(aTimestamp))
                                      .Get());
}

void TvrxWS_API_XTB::GetTradeRecords(int64_t aOrder) {
  // A single order is sent as a one-element "orders" array.
  WriteArguments("getTradeRecords", TMembers().Raw("orders", "[" + Number(aOrder) + "]").Get());
}

void TvrxWS_API_XTB::GetTrades(bool aOpenedOnly) {
  WriteArguments("getTrades", TMembers().Bool("openedOnly", aOpenedOnly).Get());
}

void TvrxWS_API_XTB::GetTradesHistory(TDateTime aStart, TDateTime aEnd) {
  WriteArguments("getTradesHistory", TMembers()
                                         .Int("start", vrxXTBTimeMs(aStart))
                                         .Int("end", aEnd == 0 ? 0 : vrxXTBTimeMs(aEnd))
                                         .Get());
}

void TvrxWS_API_XTB::GetTradingHours(const std::string& aSymbol) {
  WriteArguments("getTradingHours", TMembers().Raw("symbols", "[" + vrxJSONQuoted(aSymbol) + "]").Get());
}

void TvrxWS_API_XTB::TradeTransaction(TvrxWSXTBCmd aCmd, const std::string& aCustomContent, TDateTime aExpiration,
                                      int32_t aOffset, int64_t aOrder, double aPrice, double aStopLoss,
                                      const std::string& aSymbol, double aTakeProfit, TvrxWSXTBType aType,
                                      double aVolume) {
  TMembers info;
  info.Int("cmd", aCmd)
      .Text("customComment", aCustomContent)
      .Int("expiration", vrxXTBTimeMs(aExpiration))
      .Int("offset", aOffset)
      .Int("order", aOrder)
      .Float("price", aPrice)
      .Float("sl", aStopLoss)
      .Text("symbol", aSymbol)
      .Float("tp", aTakeProfit)
      .Int("type", aType)
      .Float("volume", aVolume);
  WriteArguments("tradeTransaction", TMembers().Raw("tradeTransInfo", info.Object()).Get());
}

void TvrxWS_API_XTB::TradeTransactionStatus(int64_t aOrder) {
  WriteArguments("tradeTransactionStatus", TMembers().Int("order", aOrder).Get());
}

// ---- Stream connection ----

TvrxWSClient* TvrxWS_API_XTB::StreamLocked() {
  // The caller must hold FStreamLock; the stream is created once and then reused until
  // BeforeDestroy takes it.
  if (FClientStream) return FClientStream.get();
  TComponentPtr<TvrxWSClient> stream = TComponent::Create<TvrxWSClient>();
  if (TvrxWSComponent_WSClient* client = Client()) {
    stream->Host = client->Host;
    stream->Port = client->Port;
    stream->TLS = client->TLS;
    stream->TLSOptions().Assign(client->TLSOptions());
    stream->SetNotifyEvents(client->NotifyEvents());
    stream->WatchDog().Assign(client->WatchDog());
    if (auto* ws = dynamic_cast<TvrxWSClient*>(client)) {
      // The stream's parameters are the command client's with "Stream" appended.
      stream->Options().SetParameters(ws->Options().GetParameters() + "Stream");
    }
  }
  // A host that never answers ends the attempt in time, not at the system's limit.
  stream->ConnectTimeout = kStreamConnectTimeoutMs;
  // The handlers capture this, which BeforeDestroy relies on by freeing the stream before the
  // object goes.
  stream->OnConnect = [this](const TvrxWSConnectionPtr&) { OnStreamConnect(); };
  stream->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) { OnStreamDown(); };
  stream->OnMessage = [this](const TvrxWSConnectionPtr& aConnection, const std::string& aText) {
    OnClientStreamMessageEvent(aConnection, aText);
  };
  // A failure before the connection is up ends the attempt; what waits is dropped.
  stream->OnError = [this](const TvrxWSConnectionPtr&, const std::string&) { OnStreamFailed(); };
  stream->OnException = [this](const TvrxWSConnectionPtr&, const Exception&) { OnStreamFailed(); };
  FClientStream = std::move(stream);
  return FClientStream.get();
}

void TvrxWS_API_XTB::DropExpiredLocked(TClock::time_point aNow) {
  while (!FWaiting.empty() && FWaiting.front().Deadline <= aNow) FWaiting.pop_front();
}

void TvrxWS_API_XTB::ReleaseStream() {
  {
    std::lock_guard lock(FStreamLock);
    --FStreamUsers;
  }
  // Notified after the lock is released so that the waiter can take it at once.
  FStreamIdle.notify_all();
}

void TvrxWS_API_XTB::OnClientStreamMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  DoEventXTBMessage(Text);
}

void TvrxWS_API_XTB::OnStreamConnect() {
  // Runs where the stream connection delivers its events; the connection lives until
  // this handler has returned (its destruction waits for it), so no use is counted.
  TvrxWSClient* stream = nullptr;
  {
    std::lock_guard lock(FStreamLock);
    if (FClosing || !FClientStream) return;
    FStreamUp = true;
    FStreamOpening = false;
    DropExpiredLocked(TClock::now());
    // FFlushing keeps to one flusher at a time; while it is set, DoWriteStreamData queues even
    // when the stream is up, so no direct write overtakes a queued one.
    if (FWaiting.empty() || FFlushing) return;
    FFlushing = true;
    stream = FClientStream.get();
  }
  // Each round takes everything queued so far and writes it outside the lock; texts queued during
  // the writing are sent in the next round, keeping their order.
  for (;;) {
    std::deque<TWaiting> batch;
    {
      std::lock_guard lock(FStreamLock);
      batch.swap(FWaiting);
      // The loop ends when nothing is left, or when the stream has closed or gone down since the
      // last round.
      if (batch.empty() || FClosing || !FStreamUp) {
        FFlushing = false;
        return;
      }
    }
    for (const TWaiting& w : batch) stream->WriteData(w.Text);
  }
}

void TvrxWS_API_XTB::OnStreamDown() {
  std::lock_guard lock(FStreamLock);
  FStreamUp = false;
  FStreamOpening = false;
  FWaiting.clear();
}

void TvrxWS_API_XTB::OnStreamFailed() {
  std::lock_guard lock(FStreamLock);
  // Once the stream is up, an error neither ends it nor drops its queue; only a failure during the
  // open attempt does.
  if (FStreamUp) return;
  FStreamOpening = false;
  FWaiting.clear();
}

void TvrxWS_API_XTB::DoWriteStreamData(const std::string& aText) {
  TvrxWSClient* stream = nullptr;
  bool direct = false;
  bool open = false;
  {
    std::lock_guard lock(FStreamLock);
    // With no session id yet, or while closing, the text is dropped and nothing is queued.
    if (FStreamSessionId.empty() || FClosing) return;
    stream = StreamLocked();
    const TClock::time_point now = TClock::now();
    DropExpiredLocked(now);
    // Written at once only when nothing is ahead of it; otherwise it is queued so that order is
    // kept.
    if (FStreamUp && !FFlushing && FWaiting.empty()) {
      direct = true;
    } else {
      FWaiting.push_back({aText, now + kStreamWait});
      // An attempt that has not come up in its time is given up: a new one starts.
      if (!FStreamUp && (!FStreamOpening || now - FOpenStarted >= kStreamWait)) {
        FStreamOpening = true;
        FOpenStarted = now;
        open = true;
      }
    }
    // Counted so that BeforeDestroy cannot free the stream while the write or Start runs outside
    // the lock.
    ++FStreamUsers;
  }
  if (direct) stream->WriteData(aText);
  // The connect runs on a thread of the stream connection's own; what waits is sent
  // from its connect event.
  if (open) stream->Start();
  ReleaseStream();
}

void TvrxWS_API_XTB::DoSubscribe(const std::string& aName) {
  // "Balance" becomes {"command":"getBalance", "streamSessionId":…}; the stop command carries no
  // session id.
  DoWriteStreamData("{\"command\":" + vrxJSONQuoted("get" + aName) +
                    ", \"streamSessionId\":" + vrxJSONQuoted(StreamSessionId()) + "}");
}

void TvrxWS_API_XTB::DoUnSubscribe(const std::string& aName) {
  DoWriteStreamData("{\"command\":" + vrxJSONQuoted("stop" + aName) + "}");
}

void TvrxWS_API_XTB::SubscribeBalance() { DoSubscribe("Balance"); }
void TvrxWS_API_XTB::UnSubscribeBalance() { DoUnSubscribe("Balance"); }
void TvrxWS_API_XTB::SubscribeKeepAlive() { DoSubscribe("KeepAlive"); }
void TvrxWS_API_XTB::UnSubscribeKeepAlive() { DoUnSubscribe("KeepAlive"); }
void TvrxWS_API_XTB::SubscribeNews() { DoSubscribe("News"); }
void TvrxWS_API_XTB::UnSubscribeNews() { DoUnSubscribe("News"); }
void TvrxWS_API_XTB::SubscribeProfits() { DoSubscribe("Profits"); }
void TvrxWS_API_XTB::UnSubscribeProfits() { DoUnSubscribe("Profits"); }
void TvrxWS_API_XTB::SubscribeTrades() { DoSubscribe("Trades"); }
void TvrxWS_API_XTB::UnSubscribeTrades() { DoUnSubscribe("Trades"); }
void TvrxWS_API_XTB::SubscribeTradeStatus() { DoSubscribe("TradeStatus"); }
void TvrxWS_API_XTB::UnSubscribeTradeStatus() { DoUnSubscribe("TradeStatus"); }

void TvrxWS_API_XTB::SubscribeCandles(const std::string& aSymbol) {
  DoWriteStreamData("{\"command\":\"getCandles\", \"streamSessionId\":" + vrxJSONQuoted(StreamSessionId()) +
                    ", \"symbol\": " + vrxJSONQuoted(aSymbol) + "}");
}

void TvrxWS_API_XTB::UnSubscribeCandles(const std::string& aSymbol) {
  DoWriteStreamData("{\"command\":\"stopCandles\", \"symbol\": " + vrxJSONQuoted(aSymbol) + "}");
}

void TvrxWS_API_XTB::SubscribeTickPrices(const std::string& aSymbol, int32_t aMinArrivalTime, int32_t aMaxLevel) {
  TMembers m;
  m.Text("command", "getTickPrices").Text("streamSessionId", StreamSessionId()).Text("symbol", aSymbol);
  // Either limit is sent only when it is positive; zero or less leaves the member out.
  if (aMinArrivalTime > 0) m.Int("minArrivalTime", aMinArrivalTime);
  if (aMaxLevel > 0) m.Int("maxLevel", aMaxLevel);
  DoWriteStreamData(m.Object());
}

void TvrxWS_API_XTB::UnSubscribeTickPrices(const std::string& aSymbol) {
  DoWriteStreamData("{\"command\":\"stopTickPrices\", \"symbol\": " + vrxJSONQuoted(aSymbol) + "}");
}

void TvrxWS_API_XTB::SubscribePing() {
  // Sent from DoKeepAlive while the stream is up.
  DoWriteStreamData("{\"command\":\"ping\", \"streamSessionId\":" + vrxJSONQuoted(StreamSessionId()) + "}");
}

}  // namespace vrx
