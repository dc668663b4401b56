#include "apis/streams/discord/vrxWebSocket_API_Discord.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Random.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "http/vrxHTTP_Client.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vrx {

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSDiscordBot_Options, TPersistent, {
  Token = s->Token;
  BotName = s->BotName;
  BotURL = s->BotURL;
})

VRX_ASSIGN_OR_PARENT(TvrxWSDiscord_Options, TPersistent, {
  Bot = s->Bot;
  FBotOptions.Assign(s->FBotOptions);
  Version = s->Version;
  ClientId = s->ClientId;
  ClientSecret = s->ClientSecret;
  Intents = s->Intents;
  APIHost = s->APIHost;
})

// ---- Life ----

TvrxWS_API_Discord::TvrxWS_API_Discord(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {
  // The READY event's session id, with the token, resumes the session and replays its
  // events to whoever holds it; its name holds none of the words the traffic log hides
  // by themselves.
  static const bool registered = (vrxAddLogSecretNames({"session_id"}), true);
  (void)registered;
}

TvrxWS_API_Discord::~TvrxWS_API_Discord() = default;

void TvrxWS_API_Discord::BeforeDestroy() {
  // A look-up under way in the activating thread ends now, not at its deadline.
  FRequests.Cancel();
  // No connection delivers into this object while it takes itself apart.
  LeaveComponents();
  StopIdentifyDelay();
  FHelloTimer.Stop();
  TComponentPtr<TvrxHTTPComponentClient_OAuth2> oauth;
  {
    std::lock_guard lock(FOAuth2Lock);
    oauth = std::move(FOAuth2);
  }
  // Its listener and timer threads end before this object goes: they call into it.
  if (oauth) oauth->Stop();
  oauth.reset();
  TvrxWSAPI_client::BeforeDestroy();
}

TvrxHTTPComponentClient_OAuth2& TvrxWS_API_Discord::OAuth2() {
  std::lock_guard lock(FOAuth2Lock);
  if (!FOAuth2) {
    FOAuth2 = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();
    FOAuth2->OnAfterAccessToken = [this](TComponent*, const std::string& Access_Token, const std::string&,
                                         const std::string&, const std::string&, const std::string&, const std::string&,
                                         bool&) { AccessTokenArrived(Access_Token, false); };
    FOAuth2->OnAfterRefreshToken = [this](TComponent*, const std::string& Access_Token, const std::string&,
                                          const std::string&, const std::string&, const std::string&,
                                          const std::string&, bool&) { AccessTokenArrived(Access_Token, true); };
  }
  return *FOAuth2;
}

std::string TvrxWS_API_Discord::BrowserText() const {
  const TvrxWSDiscordBot_Options& bot = FDiscordOptions.BotOptions();
  return vrxDiscordBrowserText(bot.BotName, bot.BotURL, FDiscordOptions.Version);
}

std::string TvrxWS_API_Discord::RESTURL(const std::string& aPath) const {
  return "https://" + FDiscordOptions.APIHost + "/api" + aPath;
}

void TvrxWS_API_Discord::WriteText(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

// ---- HTTP: the gateway look-up and the REST calls ----

std::string TvrxWS_API_Discord::DoHTTPRequest(const std::string& aMethod, const std::string& aURL,
                                              const std::string* aBody, bool aBot, const char* aStep) {
  TvrxIdHTTP http;
  vrxAPIPrepareHTTP(*this, http);
  http.Request().UserAgent = BrowserText();
  http.Request().CustomHeaders.Clear();
  if (aBot) {
    http.Request().CustomHeaders.Add("Authorization: Bot " + FDiscordOptions.BotOptions().Token);
    http.Request().ContentType = "application/json";
  }
  const std::string body = aBody ? *aBody : std::string();
  const auto send = [&] {
    if (aMethod == "POST") return http.Post(aURL, body);
    if (aMethod == "PUT") return http.Put(aURL, body);
    if (aMethod == "PATCH") return http.Patch(aURL, body);
    if (aMethod == "DELETE") return http.Delete(aURL);
    return http.Get(aURL);
  };
  // A gateway that trickles its answer would hold the activation, and whoever ends it.
  if (aStep) return FRequests.Run(http, vrxAPIRequestDeadlineMs(*this), aStep, send);
  return send();
}

std::string TvrxWS_API_Discord::Request(const char* aMethod, const std::string& aPath, const std::string* aBody) {
  return DoHTTPRequest(aMethod, RESTURL(aPath), aBody, true, nullptr);
}

std::string TvrxWS_API_Discord::GET_Request(const std::string& aPath) { return Request("GET", aPath, nullptr); }

std::string TvrxWS_API_Discord::DELETE_Request(const std::string& aPath) { return Request("DELETE", aPath, nullptr); }

std::string TvrxWS_API_Discord::POST_Request(const std::string& aPath, const std::string& aMessage) {
  return Request("POST", aPath, &aMessage);
}

std::string TvrxWS_API_Discord::PUT_Request(const std::string& aPath, const std::string& aMessage) {
  return Request("PUT", aPath, &aMessage);
}

std::string TvrxWS_API_Discord::PATCH_Request(const std::string& aPath, const std::string& aMessage) {
  return Request("PATCH", aPath, &aMessage);
}

std::string TvrxWS_API_Discord::GatewayLookUp() {
  const bool bot = FDiscordOptions.Bot;
  const std::string answer = DoHTTPRequest("GET", RESTURL(bot ? "/gateway/bot" : "/gateway"), nullptr, bot,
                                            "gateway look-up");
  TvrxJSON json;
  json.Read(answer);
  std::string_view url;
  TvrxJSONtype type;
  const std::string text =
      json.LastRead() == jrWhole && json.FindText("url", url, &type) && type == vrxJSONString ? vrxJSONUnescape(url)
                                                                                               : std::string();
  // The identify carries the token: never over a plain connection, nor to a URL that
  // could reshape the request line.
  if (!vrxDiscordIsGatewayURL(text)) throw TvrxWSException(S_ERROR_DISCORD_GATEWAY_URL);
  return text;
}

void TvrxWS_API_Discord::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  FRequests.Reset(vrxAPIActivationCount(*this));
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return;
  // "If your app can resume, open a new connection using resume_gateway_url";
  // otherwise the looked-up URL, for a new session.
  std::string url = FSession.ResumeURL();
  if (url.empty()) url = GatewayLookUp();
  client->SetURL(vrxDiscordGatewayURL(url, FDiscordOptions.Version));
}

void TvrxWS_API_Discord::DoCancelBeforeConnect() { FRequests.Cancel(vrxAPIActivationCount(*this)); }

// ---- Connection events ----

void TvrxWS_API_Discord::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  FSession.Connected(Connection);
  TvrxWSAPI_client::DoEventConnect(Connection);
  // Nothing is sent before the gateway's hello: it starts the session (identify or
  // resume), once per connection. A gateway that never says hello is left.
  if (!RawMessages) StartHelloWait(Connection);
}

void TvrxWS_API_Discord::StartHelloWait(const TvrxWSConnectionPtr& aConnection) {
  std::weak_ptr<TvrxWSConnection> connection = aConnection;
  FHelloTimer.Start(HelloTimeoutMs(), [this, connection] { HelloTimedOut(connection.lock()); }, "DiscordHello");
}

void TvrxWS_API_Discord::HelloTimedOut(const TvrxWSConnectionPtr& aConnection) {
  if (!aConnection || FSession.Connection() != aConnection || FSession.HelloSeen()) return;
  // As the official client does: the session is not kept, and the link ends normally.
  FSession.Forget();
  DoEventError(aConnection, S_ERROR_DISCORD_NO_HELLO);
  EndConnection(1000);
}

int32_t TvrxWS_API_Discord::HelloTimeoutMs() { return kvrxDiscordHelloTimeoutMs; }

void TvrxWS_API_Discord::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  StopIdentifyDelay();
  FHelloTimer.Stop();
  FSession.TakeConnection();
  if (vrxDiscordIsFatalCloseCode(Code)) {
    FSession.Forget();
    DoEventError(Connection, std::string(S_ERROR_DISCORD_FATAL_CLOSE) + std::to_string(Code) + " " +
                                 vrxDiscordCloseCodeText(Code) + ".");
  }
  TvrxWSAPI_client::DoEventDisconnect(Connection, Code);
}

bool TvrxWS_API_Discord::IsFinalCloseCode(int32_t Code) { return vrxDiscordIsFatalCloseCode(Code); }

void TvrxWS_API_Discord::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  if (RawMessages) return TvrxWSAPI_client::DoEventMessage(Connection, Text);
  FJSON.Clear();
  FJSON.Read(Text);
  TvrxDiscordMessage message;
  if (FJSON.LastRead() != jrWhole || !vrxDiscordReadMessage(FJSON, message))
    return TvrxWSAPI_client::DoEventMessage(Connection, Text);
  DoOpCode(std::string(message.OpText), Text);
}

// ---- Gateway payloads ----

void TvrxWS_API_Discord::DoOpCode(const std::string& OpCode, const std::string& RawData) {
  TvrxDiscordMessage message;
  if (!vrxDiscordReadMessage(FJSON, message)) return;
  // The operation is the one named by the caller (a descendant may hand on another
  // than the payload's "op"); text that is no number raises EConvertError.
  message.OpCode = StrToInt(OpCode);
  // "Cache the most recent non-null s value for heartbeats, and to pass when
  // Resuming": only a dispatch carries one.
  if (message.OpCode == disDispatch && message.HasSeq) FSession.ReadSequence(message.Seq);
  switch (message.OpCode) {
    case disDispatch:
      if (message.EventName == "READY") {
        FSession.Ready(vrxJSONUnescape(message.SessionId), vrxJSONUnescape(message.ResumeURL));
        DoEventDiscordReady(RawData);
      } else if (message.EventName == "RESUMED") {
        DoEventDiscordResumed(RawData);
      } else if (!message.EventName.empty()) {
        DoEventDiscordDispatch(std::string(message.EventName), RawData);
      }
      break;
    case disHeartBeat:
      // "Upon receiving the event, your app should immediately send back another
      // Heartbeat event"; once a second at most, or a reflecting gateway loops.
      if (FSession.TakeBeatRequest(vrxMonotonicMs())) Ping();
      break;
    case disReconnect: EndConnection(kvrxDiscordResumeCloseCode); break;
    case disInvalidSession:
      if (message.Resumable && FSession.CanResume() && Resume()) break;
      // "wait a random amount of time—between 1 and 5 seconds—then send a fresh
      // Identify".
      FSession.Forget();
      StartIdentifyDelay(InvalidSessionDelayMs());
      break;
    case disHello:
      HeartBeatSetUp(message.HeartBeatIntervalMs);
      if (FSession.TakeHello()) {
        FHelloTimer.Stop();
        // A held session is resumed; a declined resume forgets it, and a new one starts.
        if (!(FSession.HasSessionId() && Resume())) SessionStart();
      }
      break;
    case disHeartBeatACK: FSession.Acknowledged(); break;
    default: break;
  }
  DoEventDiscord(vrxDiscordEventOf(message.OpCode), RawData);
}

void TvrxWS_API_Discord::HeartBeatSetUp(int64_t aIntervalMs) {
  TvrxWSComponent_WSClient* client = Client();
  if (!client || aIntervalMs <= 1 || client->HeartBeat().Enabled) return;
  // Whole seconds, not below one: a beat a little early is fine, a zero interval is not.
  const int64_t seconds = std::clamp<int64_t>(aIntervalMs / 1000, 1, std::numeric_limits<int32_t>::max());
  vrxAPIPushHeartBeat(*this, int32_t(seconds), client->HeartBeat().Timeout);
}

void TvrxWS_API_Discord::SessionStart() {
  if (FDiscordOptions.Bot) return Identify(FDiscordOptions.BotOptions().Token);
  StartAuthorization();
}

void TvrxWS_API_Discord::StartAuthorization() {
  TvrxHTTPComponentClient_OAuth2& oauth = OAuth2();
  oauth.OAuth2Options().ClientId = FDiscordOptions.ClientId;
  oauth.OAuth2Options().ClientSecret = FDiscordOptions.ClientSecret;
  oauth.AuthorizationServerOptions().AuthURL = RESTURL("/oauth2/authorize");
  oauth.AuthorizationServerOptions().TokenURL = RESTURL("/oauth2/token");
  oauth.AuthorizationServerOptions().Scope = {"connections"};
  FSession.AwaitToken();
  oauth.Start();
}

void TvrxWS_API_Discord::AccessTokenArrived(const std::string& aToken, bool aRefresh) {
  FSession.SetAccessToken(aToken);
  if (!aRefresh && FSession.TakeAwaitedToken()) Identify(aToken);
}

std::string TvrxWS_API_Discord::SessionToken() const {
  return FDiscordOptions.Bot ? FDiscordOptions.BotOptions().Token : FSession.AccessToken();
}

void TvrxWS_API_Discord::Identify(const std::string& aToken) {
  WriteText(vrxDiscordIdentifyText(aToken, BrowserText(), FDiscordOptions.Intents));
}

bool TvrxWS_API_Discord::Resume() {
  std::string token = SessionToken();
  std::string sessionId;
  int64_t seq;
  FSession.ResumeState(sessionId, seq);
  if (!DoEventDiscordBeforeReconnect(token, sessionId, seq)) {
    // The next hello starts a new session.
    FSession.Forget();
    return false;
  }
  FSession.MarkResumed();
  WriteText(vrxDiscordResumeText(token, sessionId, seq));
  return true;
}

void TvrxWS_API_Discord::IdentifyAgain(const TvrxWSConnectionPtr& aConnection) {
  if (!aConnection || FSession.Connection() != aConnection) return;
  const std::string token = SessionToken();
  if (FDiscordOptions.Bot || !token.empty()) return Identify(token);
  StartAuthorization();
}

// ---- Keep-alive ----

void TvrxWS_API_Discord::Ping() { WriteText(FSession.HeartBeat()); }

bool TvrxWS_API_Discord::DoKeepAlive() {
  // "If a client does not receive a heartbeat ACK between its attempts at sending
  // heartbeats ... terminate the connection with any close code besides 1000 or 1001,
  // then reconnect and attempt to Resume". Without message handling (RawMessages)
  // no acknowledgement is ever seen, so none is waited for.
  if (!RawMessages && !FSession.BeatAnswered()) {
    EndConnection(kvrxDiscordResumeCloseCode);
    return true;
  }
  Ping();
  return true;
}

void TvrxWS_API_Discord::EndConnection(int32_t aCloseCode) {
  TvrxWSConnectionPtr connection = FSession.TakeConnection();
  if (!connection) return;
  // Our close frame goes out whatever the client's CleanDisconnect says: its code tells
  // the gateway to keep the session. The link then goes (after the peer's close when
  // CleanDisconnect is set): a zombie may never answer. Not in this thread: a
  // disconnect waits for the read thread, which may be the caller.
  EndAside(
      [connection, aCloseCode] {
        connection->Close(aCloseCode);
        connection->Disconnect(aCloseCode);
      },
      "DiscordReconnect");
}

// ---- The identify after an invalid session ----

int32_t TvrxWS_API_Discord::InvalidSessionDelayMs() {
  uint32_t random;
  vrxRandomFill(&random, sizeof(random));
  return 1000 + int32_t(random % 4001);
}

void TvrxWS_API_Discord::StartIdentifyDelay(int32_t aDelayMs) {
  std::weak_ptr<TvrxWSConnection> connection = FSession.Connection();
  FIdentifyTimer.Start(aDelayMs, [this, connection] { IdentifyAgain(connection.lock()); }, "DiscordIdentify");
}

void TvrxWS_API_Discord::StopIdentifyDelay() { FIdentifyTimer.Stop(); }

// ---- Events ----

void TvrxWS_API_Discord::DoEventDiscord(TvrxWSDiscordEvents Event, const std::string& RawData) {
  if (OnDiscordEvent) OnDiscordEvent(this, Event, RawData);
}

void TvrxWS_API_Discord::DoEventDiscordReady(const std::string& RawData) {
  if (OnDiscordReady) OnDiscordReady(this, RawData);
}

void TvrxWS_API_Discord::DoEventDiscordResumed(const std::string& RawData) {
  if (OnDiscordResumed) OnDiscordResumed(this, RawData);
}

void TvrxWS_API_Discord::DoEventDiscordDispatch(const std::string& Event, const std::string& RawData) {
  if (OnDiscordDispatch) OnDiscordDispatch(this, Event, RawData);
}

bool TvrxWS_API_Discord::DoEventDiscordBeforeReconnect(std::string& Token, std::string& Session_Id, int64_t& Seq) {
  bool reconnect = !Token.empty() && !Session_Id.empty() && Seq > 0;
  if (OnDiscordBeforeReconnect) OnDiscordBeforeReconnect(this, Token, Session_Id, Seq, reconnect);
  return reconnect;
}

}  // namespace vrx
